// Hooks of the game stand-in's command check (main_is_valid_command), shared with tests.
#pragma once

#include "km_sys/types.h"

// What the next checks answer: the verdict, the cells with their flags, texts written into the
// result (null: left alone) and the preview items. Everything is copied when set.
struct standin_command_check_script {
    u8 valid;
    const i32* cells; // x, y pairs
    const u8* cell_flags;
    u64 cell_count;
    const char* text;
    const char* second_text;
    const i32* positions; // three 16.16 values per item
    const u64* entity_file_hashes;
    const u8* flags;
    u64 item_count;
};

// What the checks were handed.
struct standin_command_check_calls {
    u64 calls;
    const void* last_request;
    f32 last_time;
    u8 last_alt;
    u64 last_cell_capacity;
    u64 last_preview_capacity;
};

extern "C" {
// A null script brings back the default: valid for every request; a "build" reports the cells of
// its rectangle (at most 64 x 64) as buildable; no preview.
typedef void standin_game_set_command_check_fn(const standin_command_check_script* script);
typedef void standin_game_command_check_calls_fn(standin_command_check_calls* out);
}
