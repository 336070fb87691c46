// Fuzz target: one sprite animation file as the archive would hand it over. Reading must refuse
// anything shorter than a record and any layout that cannot be played; advancing a sprite over the
// record as it stands (read or refused) must end, never divide by zero, and keep the frame inside
// the animation.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orfl/media/entity_render/sprite_animation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file bytes live in a block of exactly their size, so any overread is caught.
    std::vector<u8> file(data, data + size);
    sprite_animation_record record;
    std::memset(&record, 0, sizeof(record));
    const bool accepted = sprite_animation_read_file(&record, "fuzz.sprite", file.data(), file.size());
    if (accepted && size < sizeof(record)) __builtin_trap();
    if (!accepted && size >= sizeof(record)) std::memcpy(&record, file.data(), sizeof(record));
    if (accepted && !sprite_animation_is_playable(&record)) __builtin_trap();

    const f32 steps[] = {0.016f, 0.5f, 1e30f, -3.0f, INFINITY, NAN, 1e-30f};
    const f32 speeds[] = {1.0f, 0.0f, -1.0f, 1e20f, NAN};
    for (const f32 speed : speeds) {
        sprite_state state;
        std::memset(&state, 0, sizeof(state));
        state.component.speed = speed;
        for (const f32 step : steps) {
            sprite_uv_rect rect;
            const bool ended = sprite_animation_advance(&record, &state, step, &rect);
            if (ended) break;
            if (sprite_animation_is_playable(&record) && state.frame >= record.frame_count) __builtin_trap();
        }
    }
    return 0;
}
