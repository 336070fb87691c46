// The game database's player-command records, read by the command UI and by the command property
// functions.
#pragma once

#include <cstddef>

#include "km_sys/types.h"

// One 144-byte player command of the game's database (read only).
struct player_command_record {
    const char* name;
    u64 name_hash;
    u64 loc_hash;
    const char* delayed_tooltip; // null: no delayed tooltip
    const char* tooltip_chain;   // chain text that yields the tooltip
    u64 recipe_hash;             // name hash of the recipe a build command makes
    const char* subcategory;     // null: none
    u8 reserved_56[24];
    u64 default_marker;
    u8 reserved_88[12];
    u8 marker_smoothing;
    u8 reserved_101[2];
    u8 work_in_progress;
    u8 reserved_104[8];
    u32 target_kind;
    u8 reserved_116[28];
};
static_assert(sizeof(player_command_record) == 144);
static_assert(offsetof(player_command_record, loc_hash) == 16 &&
              offsetof(player_command_record, default_marker) == 80 &&
              offsetof(player_command_record, work_in_progress) == 103 &&
              offsetof(player_command_record, target_kind) == 112);
