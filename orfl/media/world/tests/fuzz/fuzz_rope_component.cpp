// Fuzz target: the bytes are one ROPE component entry as an entity definition hands it over (any
// size, any values), on a rope entity pinned where bytes 8 to 19 say. The rope is made, stepped,
// disabled, enabled and destroyed on a small map with solid cells; no read goes past the entry,
// the per-point lists stay in step, and every segment entity made is destroyed again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orfl/media/world/tests/rope_test_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const u16 entry_size = size > 0xFFFF ? 0xFFFF : (u16)size;
    // The bytes live in a block of exactly the entry's size, so any overread is caught.
    std::vector<u8> entry(data, data + entry_size);
    rope_component expected{};
    if (entry_size != 0)
        std::memcpy(&expected, entry.data(), entry_size < sizeof(expected) ? entry_size : sizeof(expected));

    rope_env env;
    env.id_limit = 400;
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 32; ++x)
            if ((x * 7 + y * 3) % 5 == 0) env.set_cell(x, y, (x + y) % 2 == 0 ? 1u << 21 : 2u << 19);
    f32 pin[3];
    std::memcpy(pin, expected.unread, sizeof(pin));
    const u16 rope_entity = 9;
    env.set_world(rope_entity, vector3{pin[0], pin[1], pin[2]});
    env.set_position(rope_entity, vector3{pin[2], pin[1], pin[0]});

    env.create_with(rope_entity, entry.empty() ? nullptr : entry.data(), entry_size);
    env.post_create();
    const rope_context* c = env.context();
    if (c->pending.count != 0 || c->records.count != c->rope_entities.count || c->records.count > 1)
        __builtin_trap();
    const bool fits = expected.point_count != 0 && expected.point_count <= env.id_limit - 99;
    if (c->records.count != (fits ? 1u : 0u)) __builtin_trap();
    if (fits) {
        const rope_record& r = env.record(0);
        if (std::memcmp(&r.component, &expected, sizeof(expected)) != 0) __builtin_trap();
        const u32 n = small_vector_size(&r.segment_entities);
        if (n != expected.point_count || small_vector_size(&r.previous_positions) != n ||
            small_vector_size(&r.anchors) != n || small_vector_size(&r.damping) != n)
            __builtin_trap();
    }
    for (int i = 0; i < 3; ++i)
        env.update();
    env.enable({rope_entity}, 0);
    env.update();
    env.enable({rope_entity}, 1);
    env.update();
    env.destroy({rope_entity});
    if (c->records.count != 0 || c->rope_entities.count != 0) __builtin_trap();
    u64 destroyed = 0;
    for (const std::vector<u16>& call : env.destroyed)
        destroyed += call.size();
    if (destroyed != env.created.size()) __builtin_trap();
    return 0;
}
