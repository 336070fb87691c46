// Writes sprite animation files in the layout the sprite animation system reads: one 88-byte record
// per file (u64 hash slot, f32 frames per second, f32 start time, u8 columns, u8 rows, u8 frame
// count, one byte, u32 end mode, 64 further bytes). Shared by the tests and the game stand-in.
#pragma once

#include <vector>

#include "km_sys/types.h"

struct sprite_animation_file_desc {
    f32 frames_per_second = 10.0f;
    f32 start_time = 0.0f;
    u8 columns = 1;
    u8 rows = 1;
    u8 frame_count = 1;
    u32 end_mode = 0;  // 1 remove the sprite at the end, 2 also destroy its entity, other values repeat
    u64 hash_slot = 0; // replaced by the reader with the hash of the file's name
};

constexpr u64 SPRITE_ANIMATION_FILE_SIZE = 88;

std::vector<u8> sprite_animation_file(const sprite_animation_file_desc& desc);
