// The command UI: the armed player command, its request record, the order markers and the requests
// that wait for the game's answer. One per media_state.
#pragma once

#include "api/game_data.h"
#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"

// media_state.h still carries the frame's earlier command record under the name below; this record
// takes its own name until that one is gone, so both can be seen in one source file.
#include "media/media_state.h"
#define command_ui_state command_ui_record

struct media_state;

// A posted request that waits for the game's answer.
struct pending_command {
    const void* command; // the game's command record
    u64 record;          // address of the posted request record
};

// Three 16.16 numbers of a preview item's position.
struct command_preview_position {
    i32 x, y, z;
};
struct command_preview_floats {
    f32 a, b, c;
};

// The order markers: one presentation entity per preview item, and the buffers the game fills.
struct command_ui_markers {
    media_state* media;
    core_array<u16> entities;
    core_array<u64> marker_hashes; // the entity file hash each marker was created from
    core_array<u16> preview_ids;
    core_array<command_preview_position> positions;
    core_array<command_preview_floats> preview_floats;
    core_array<u64> entity_file_hashes;
    core_array<u8> flags;
};

struct command_ui_state {
    media_state* media;
    const void* command; // the game's command record (144 bytes), null when none is armed
    u8 valid;
    game_request_record* record; // the armed request (owned)
    // Views into the armed record's payload, one of them set by target kind (1, 5, 2, 6).
    i32* cell;
    u16* entity;
    i32* cells;
    u64* order; // value count, then the property values
    const void* recipe;
    const void* building;
    core_array<u8> texts; // display text at 0, second text at 4096
    u8 alt_down;
    u8 repeat;
    u8 first_corner_fixed;
    command_ui_markers markers;
    core_array<pending_command> pending;
};

void command_ui_set_active_command(command_ui_state* ui, const void* command, const property_value* args,
                                   u64 count);
bool command_ui_has_valid_target(command_ui_state* ui);
void command_ui_destroy_markers(command_ui_markers* markers);
// Frees everything the command UI holds; the marker entities go with their world.
void command_ui_release(command_ui_state* ui);
