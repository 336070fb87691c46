/*
 * Writes one zero-filled record of SPRITE_ANIMATION_FILE_SIZE bytes, each field at a fixed offset
 * in its own width; byte 19 and bytes from 24 on stay zero.
 */
#include "standin/common/sprite_animation_file.h"

#include <cstring>

namespace {

template <class T> void put(std::vector<u8>& out, u64 offset, T value) {
    std::memcpy(out.data() + offset, &value, sizeof(value));
}

} // namespace

std::vector<u8> sprite_animation_file(const sprite_animation_file_desc& desc) {
    std::vector<u8> out(SPRITE_ANIMATION_FILE_SIZE, 0);
    put(out, 0, desc.hash_slot);
    put(out, 8, desc.frames_per_second);
    put(out, 12, desc.start_time);
    put(out, 16, desc.columns);
    put(out, 17, desc.rows);
    put(out, 18, desc.frame_count);
    put(out, 20, desc.end_mode);
    return out;
}
