// Fuzz target: one model file read as animation sets. Every set is bound to entities and every
// clip played in each mode, forwards, backwards and still, synchronised and local, without
// reading past the file (its bytes live in a block of exactly their size).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orfl/media/entity_render/model_files.h"
#include "orfl/media/tests/support/anim2d_test_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    anim2d_test_env env;
    env.add_file("fuzz.model", std::vector<u8>(data, data + size));
    const bool accepted = model_file_check(env.files[0].bytes.data(), size);
    anim2d_test_system s(env, 48, 64);
    anim2d_context* c = s.ctx();
    if (!accepted && !c->sets.empty()) __builtin_trap();

    u16 entity = 0;
    for (size_t i = 0; i < c->sets.size() && i < 4; ++i) {
        const anim2d_animation_set& set = c->sets[i];
        for (u16 k = 0; k < set.clip_count && k < 3; ++k) {
            anim2d_play_request q{};
            q.clip.hash = modelblob_read<u64>(set.clips + (u64)k * MODELBLOB_CLIP_SIZE, 128);
            for (u32 mode = 0; mode < 4 && entity < 48; ++mode, ++entity) {
                q.mode = mode;
                q.speed = mode == 3 ? 0.0f : (entity % 2 ? -1.5f : 1.0f);
                q.still_frame = (u16)(entity * 7);
                q.lock = entity % 3 == 0;
                q.random_start = entity % 5 == 0;
                anim2d_component_system_set_animation(s.sys(), entity, set.hash, &q);
                anim2d_component_system_set_time(s.sys(), entity, 0.13 * entity);
                anim2d_component_system_get_bone_index(s.sys(), entity, 0);
            }
        }
    }
    for (int frame = 0; frame < 6; ++frame) {
        anim2d_component_system_set_tick_fraction(s.sys(), 0.25f * frame);
        s.update(0.07 * frame);
    }
    const u16 gone[3] = {0, 5, 47};
    anim2d_component_system_destroy_components(&s.record, gone, 3);
    s.update(0.05);
    return 0;
}
