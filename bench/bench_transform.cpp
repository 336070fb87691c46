// The transform system's update of 10,000 and 65,535 queued entities against a bare loop doing the
// same matrix math over the same arrays (the same present-bit tests, the same rotation product
// through mat4_multiply). Both are timed in alternating batches within each benchmark; re-queuing the
// entities happens outside the timed parts. "ratio" is bare time / our time (above 1: we are
// faster; the goal is at least 1 / 1.2 = 0.83). "differ" counts matrices that are not bit-equal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "media/media_math.h"
#include "orfl/media/entity_render/transform.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr u16 kCapacity = 65535;

template <class F> double time_batch(F&& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

f32 value(u64 i) {
    return (f32)((i * 2654435761u >> 7) % 2001) / 1000.0f - 1.0f;
}

// The bare loop: the rebuild of one entity written out by hand.
void bare_rebuild(const transform_arrays* a, u16 id, f32* m) {
    static const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m, identity, sizeof(identity));
    const u8 flags = a->flags.data[id];
    if (flags & TRANSFORM_HAS_SCALE) {
        const vector3 s = a->scales.data[id];
        m[0] *= s.x, m[1] *= s.x, m[2] *= s.x;
        m[4] *= s.y, m[5] *= s.y, m[6] *= s.y;
        m[8] *= s.z, m[9] *= s.z, m[10] *= s.z;
    }
    if (flags & TRANSFORM_HAS_OFFSET) {
        const vector3 o = a->offsets.data[id];
        m[12] += o.x, m[13] += o.y, m[14] += o.z;
    }
    if (flags & TRANSFORM_HAS_ROTATION) {
        const quaternion q = a->rotations.data[id];
        const f32 x = q.x, y = q.y, z = q.z, w = q.w;
        const f32 r[16] = {1 - 2 * (y * y + z * z),
                           2 * (x * y + w * z),
                           2 * (x * z - w * y),
                           0,
                           2 * (x * y - w * z),
                           1 - 2 * (x * x + z * z),
                           2 * (y * z + w * x),
                           0,
                           2 * (x * z + w * y),
                           2 * (y * z - w * x),
                           1 - 2 * (x * x + y * y),
                           0,
                           0,
                           0,
                           0,
                           1};
        mat4_multiply(m, r, m);
    }
    if ((flags & TRANSFORM_HAS_FLIP_X) && a->flip_x.data[id] != 0) m[0] = -m[0], m[1] = -m[1], m[2] = -m[2];
    if (flags & TRANSFORM_HAS_POSITION) {
        const vector3 p = a->positions.data[id];
        m[12] += p.x, m[13] += p.y, m[14] += p.z;
    }
}

void BM_TransformUpdate(benchmark::State& state) {
    const u64 n = (u64)state.range(0);
    entity_component_system record{};
    transform_component_system_create(kCapacity, &record);
    transform_component_system* system = (transform_component_system*)&record;
    std::vector<u16> ids(n);
    std::vector<vector3> scales(n), offsets(n), positions(n);
    std::vector<quaternion> rotations(n);
    std::vector<u8> flips(n);
    for (u64 i = 0; i < n; ++i) {
        // Spread over the whole id range, in an order that is not sequential.
        ids[i] = (u16)((i * 40507u) % kCapacity);
        scales[i] = {1 + value(i), 1 + value(i + 1), 1 + value(i + 2)};
        offsets[i] = {value(i + 3), value(i + 4), value(i + 5)};
        positions[i] = {10 * value(i + 6), 10 * value(i + 7), value(i + 8)};
        rotations[i] = {value(i + 9), value(i + 10), value(i + 11), value(i + 12)};
        flips[i] = (u8)(i & 1);
    }
    transform_component_system_set_scales(system, ids.data(), n, scales.data());
    transform_component_system_set_offsets(system, ids.data(), n, offsets.data());
    transform_component_system_set_rotations(system, ids.data(), n, rotations.data());
    transform_component_system_set_flip_x(system, ids.data(), n, flips.data());
    const transform_arrays* a = (const transform_arrays*)record.context;
    std::vector<f32> bare(16 * (u64)kCapacity);
    double ours = 0, ref = 0;
    u64 rebuilt = 0;
    for (auto _ : state) {
        // Queue every entity again (untimed); the position write is the frame's usual one.
        transform_component_system_set_positions(system, ids.data(), n, positions.data());
        ours += time_batch([&] { record.update(&record, 0.016); });
        benchmark::ClobberMemory();
        ref += time_batch([&] {
            for (u64 i = 0; i < n; ++i)
                bare_rebuild(a, ids[i], &bare[16 * (u64)ids[i]]);
        });
        benchmark::ClobberMemory();
        rebuilt += n;
    }
    u64 differ = 0;
    const world_matrix* matrices = transform_component_system_get_matrices(system);
    for (u64 i = 0; i < n; ++i)
        differ += std::memcmp(matrices[ids[i]].m, &bare[16 * (u64)ids[i]], 64) != 0;
    state.counters["ratio"] = ref / ours;
    state.counters["ours_ns"] = ours / double(rebuilt);
    state.counters["ref_ns"] = ref / double(rebuilt);
    state.counters["differ"] = double(differ);
    transform_component_system_destroy(&record);
}
BENCHMARK(BM_TransformUpdate)->Arg(10000)->Arg(65535);

} // namespace

BENCHMARK_MAIN();
