// The MODIFIER system's creation record and the profession modifier records it carries: the
// presentation builds them from the archive's profession files, the entity module keeps copies.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "km_sys/types.h"

struct profession_source_block {
    hashed_name source;
    hashed_name rule;
    hashed_name dependencies[16];
    hashed_name key_values[16];
    u32 weights[16]; // 16.16, weight i belongs to dependency i
};
static_assert(sizeof(profession_source_block) == 2240);

struct profession_modifier_definition {
    hashed_name name;
    hashed_name label;      // "m_profession"
    hashed_name profession; // the profession's name in lower case
    u32 value;              // 30
    u8 flag_a;              // 1; 0 for the critical-failure modifier
    u8 zero_a;
    u8 flag_b; // 1 for speed, critical success and failure, experience gain
    u8 zero_b;
    profession_source_block blocks[4];
};
static_assert(sizeof(profession_modifier_definition) == 9160);
static_assert(offsetof(profession_modifier_definition, value) == 192);
static_assert(offsetof(profession_modifier_definition, blocks) == 200);

struct profession_group_modifier {
    hashed_name name;
    u32 weight; // 16.16
    u8 zero[4];
};
static_assert(sizeof(profession_group_modifier) == 72);

struct profession_group_source {
    hashed_name name;
    u32 flags;
    u8 zero_a[4];
    hashed_name source;
    u32 weight; // 16.16
    u8 zero_b[4];
};
static_assert(sizeof(profession_group_source) == 144);

constexpr u32 PROFESSION_GROUP_LIST_CAPACITY = 256;

struct profession_modifier_group {
    hashed_name name;
    u8 zero_a[584];
    u32 value; // 10
    u8 zero_b[516];
    profession_group_modifier modifiers[PROFESSION_GROUP_LIST_CAPACITY];
    profession_group_source sources[PROFESSION_GROUP_LIST_CAPACITY];
};
static_assert(sizeof(profession_modifier_group) == 56464);
static_assert(offsetof(profession_modifier_group, value) == 648);
static_assert(offsetof(profession_modifier_group, modifiers) == 1168);
static_assert(offsetof(profession_modifier_group, sources) == 19600);

// The MODIFIER system's creation record.
struct modifier_system_config {
    entity_manager* manager;
    u32 zero_a;
    u32 zero_b;
    ozk_archive* archive;
    void* localization;
    u64 zero_words[5];
    const profession_modifier_group* groups;
    u64 group_count;
    const profession_modifier_definition* definitions;
    u64 definition_count;
    const u32* levels;
    u64 level_count;
    u64 tail[2];
};
static_assert(sizeof(modifier_system_config) == 136);
