// Profession modifiers: the profession records of the game's archive become modifier definitions
// (level, speed, critical success and failure, experience gain, production, damage per second)
// and one aggregate group "ALL_PROFESSIONS", handed to the entity module's MODIFIER system.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "api/profession_records.h"
#include "core/array.h"
#include "km_sys/types.h"

// A profession file: u64 record count, 8 further bytes, then the records.
constexpr u64 PROFESSION_FILE_HEADER_SIZE = 16;
constexpr u64 PROFESSION_RECORD_SIZE = 1256;
// Fields of a profession record, by byte.
constexpr u32 PROFESSION_NAME = 0; // text, up to the has-critical flag
constexpr u32 PROFESSION_HAS_CRITICAL = 193;
constexpr u32 PROFESSION_HAS_SPEED = 194;
constexpr u32 PROFESSION_FIRST_ATTRIBUTE = 200;  // 64-byte text
constexpr u32 PROFESSION_SECOND_ATTRIBUTE = 264; // 64-byte text
constexpr u32 PROFESSION_ATTRIBUTE_FIELD = 64;
constexpr u32 PROFESSION_EXTRA_DEPENDENCIES = 328; // four {hashed_name, u32 weight, 4 bytes}
constexpr u32 PROFESSION_EXTRA_DEPENDENCY_SIZE = 72;
constexpr u32 PROFESSION_EXTRA_DEPENDENCY_COUNT = 4;

// Which of the seven modifiers of a profession a definition is.
enum profession_modifier_kind : u8 {
    PROFESSION_LEVEL,
    PROFESSION_SPEED,
    PROFESSION_CRIT_SUCCESS,
    PROFESSION_CRIT_FAILURE,
    PROFESSION_XP_GAIN,
    PROFESSION_PRODUCTION,
    PROFESSION_DPS,
};

struct profession_modifiers {
    core_array<profession_modifier_definition> definitions;
    core_array<u8> kinds;              // one profession_modifier_kind per definition
    profession_modifier_group* groups; // room for eight, one used
    u32 modifier_count;                // entries of the group's first list
    u32 source_count;                  // entries of its second list
    u64 dropped;                       // group entries past a full list
};

void profession_modifiers_init(profession_modifiers* out);
void profession_modifiers_free(profession_modifiers* p);
// The definitions of one 1256-byte record, appended; texts are read within their fields.
void profession_add_record(profession_modifiers* p, const u8* record);
// A whole file of `size` bytes. Takes only the records that lie inside it and returns their
// number; a count beyond the file is logged.
u64 profession_add_file(profession_modifiers* p, const void* data, u64 size);
// Fills the group record from the definitions; a list stops at its 256 entries (logged).
void profession_build_group(profession_modifiers* p);

// Reads every file under "database/profession/" of the archive, builds the definitions and the
// group, and creates the MODIFIER system into `out`. The buffers are released before it returns
// (MODIFIER copies them).
void media_profession_modifiers_create(ozk_archive* archive, entity_manager* manager, void* localization,
                                       entity_component_system* out);
