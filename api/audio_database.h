// The audio database file that the audio component system reads: a u64 record count, 8 bytes not
// read, then the 35712-byte records. The game library writes such files into its archive.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "km_sys/types.h"

struct audio_statement {
    hashed_name target; // parameter, "bus:/..." or "vca:/..."; hash 0 ends the list
    f32 constant;
    char chain[316]; // empty: the constant, or the value function
    u64 function_hash;
    u8 is_bus; // set at load
    u8 is_vca;
    u8 padding[6];
};
static_assert(sizeof(audio_statement) == 400);
static_assert(offsetof(audio_statement, chain) == 68 && offsetof(audio_statement, function_hash) == 384);
static_assert(offsetof(audio_statement, is_bus) == 392);

struct audio_block {
    char event_path[104]; // empty: no event
    audio_statement statements[4];
};
static_assert(sizeof(audio_block) == 1704);

struct audio_key {
    hashed_name name; // hash 0 ends the list of keys
    char chain[256];
};
static_assert(sizeof(audio_key) == 320);

// A key must have this value. A value of more than one element keeps its elements inline in the
// 8 payload bytes (a pointer stored in a file is never followed); when they do not fit, the
// condition never holds.
struct audio_condition {
    hashed_name key; // hash 0: empty condition
    property_value value;
};
static_assert(sizeof(audio_condition) == 80);

struct audio_case {
    audio_condition conditions[4];
    audio_block block;
};
static_assert(sizeof(audio_case) == 2024);

struct audio_record {
    hashed_name name;
    u8 unread0[8];
    f32 offset[3];
    u8 persistent;
    u8 stop_flag;
    u8 unread1[258];
    audio_block default_block;
    audio_key keys[4];
    audio_case cases[16];
};
static_assert(sizeof(audio_record) == 35712);
static_assert(offsetof(audio_record, offset) == 72 && offsetof(audio_record, persistent) == 84);
static_assert(offsetof(audio_record, default_block) == 344 && offsetof(audio_record, keys) == 2048);
static_assert(offsetof(audio_record, cases) == 3328);

constexpr u64 AUDIO_DB_HEADER_SIZE = 16;
