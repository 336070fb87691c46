// What the command UI's own files share.
#pragma once

#include "api/outside_types.h"
#include "api/sync_stream.h"
#include "km_sys/types.h"

struct media_ui_part;
struct map_record;

// Cell-word bit of a cell that counts at the near plane.
constexpr u32 COMMAND_CELL_NEAR = 1u << 21;
// Size of one building record of the game database.
constexpr u64 GAME_BUILDING_RECORD_SIZE = 12448;
// The debug-line set of the command UI (created by the frame's set-up when the system exists).
constexpr const char* COMMAND_DEBUG_LINES = "GameGFX/Game/Show command debug";

u64 command_hash(const char* text);
// Single values of an order: an i64, and a 16.16 number (its upper four bytes 0).
property_value command_i64_value(i64 x);
property_value command_fixed_value(gamefp x);
// The empty target of an order: a game entity value with id 0.
property_value command_empty_target();
// A presentation entity's context value (flag 1); all zero without a property system.
property_value command_context_of(media_ui_part* media, u16 entity);
// Truncated toward zero and held inside i32 (NaN gives 0).
i32 command_truncate(f64 value);
// The cell word of a cell inside the map.
u32 command_map_cell(const map_record* map, i32 x, i32 y);
