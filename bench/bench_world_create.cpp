// Creating and destroying the presentation's per-entity component systems for 65,535 entities
// (transforms, 2D animation with one matrix per entity, attachments, bounding boxes), against
// allocating the same arrays cleared by the system and never touched: fresh pages mapped and
// unmapped, as calloc gets them the first time (in a loop the heap would hand back freed blocks
// and clear them). Both are timed alternately; "ratio" is the anchor's median time / ours (goal:
// at least 0.67).
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include "bench/bench_support.h"
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/entity_render/attach.h"
#include "orfl/media/entity_render/bounding.h"
#include "orfl/media/entity_render/transform.h"
#include "orfl/media/entity_render/vector_types.h"

namespace {

constexpr u16 kCapacity = 0xFFFF;

// Per-entity element sizes of each system's arrays, and how many elements past the capacity.
struct array_size {
    u64 element;
    u64 extra;
};
constexpr array_size kArrays[] = {
    // transforms: scales, offsets, rotations, flip_x, positions, matrices, flags
    {sizeof(vector3), 0},
    {sizeof(vector3), 0},
    {sizeof(quaternion), 0},
    {1, 0},
    {sizeof(vector3), 0},
    {sizeof(world_matrix), 0},
    {1, 0},
    // 2D animation: slots, records, model and skinning matrices
    {2, 0},
    {4, 0},
    {sizeof(world_matrix), 0},
    {sizeof(world_matrix), 0},
    // attachments: world matrices, entries, queued, done, walk list
    {sizeof(world_matrix), 1},
    {4, 0},
    {1, 0},
    {1, 0},
    {2, 16},
    // bounding: world boxes
    {sizeof(bounding_world_box), 0},
};
constexpr u64 kArrayCount = sizeof(kArrays) / sizeof(kArrays[0]);

u64 create_and_destroy() {
    entity_component_system transform{}, anim2d{}, attach{}, bounding{};
    transform_component_system_create(kCapacity, &transform);
    anim2d_create_info anim{};
    anim.capacity = kCapacity;
    anim.matrices_per_entity = 1;
    anim2d_component_system_create(&anim, &anim2d);
    attach_component_system_create_info links{};
    links.capacity = kCapacity;
    attach_component_system_create(&links, &attach);
    bounding_component_system_create_info boxes{};
    boxes.capacity = kCapacity;
    bounding_component_system_create(&boxes, &bounding);
    const u64 made = (transform.context != nullptr) + (anim2d.context != nullptr) +
                     (attach.context != nullptr) + (bounding.context != nullptr);
    bounding_component_system_destroy(&bounding);
    attach_component_system_destroy(&attach);
    anim2d_component_system_destroy(&anim2d);
    transform_component_system_destroy(&transform);
    return made;
}

u64 map_and_unmap() {
    void* blocks[kArrayCount];
    u64 made = 0;
    for (u64 i = 0; i < kArrayCount; ++i) {
        const u64 bytes = (kCapacity + kArrays[i].extra) * kArrays[i].element;
        blocks[i] = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        made += blocks[i] != MAP_FAILED;
    }
    benchmark::DoNotOptimize(blocks);
    for (u64 i = 0; i < kArrayCount; ++i)
        if (blocks[i] != MAP_FAILED) munmap(blocks[i], (kCapacity + kArrays[i].extra) * kArrays[i].element);
    return made;
}

void BM_WorldSystemsCreateDestroy_vs_FreshPages(benchmark::State& state) {
    const alternate_medians t = time_alternately(state, create_and_destroy, map_and_unmap);
    state.counters["ours_us"] = t.ours_ns / 1000;
    state.counters["anchor_us"] = t.anchor_ns / 1000;
    state.counters["ratio"] = t.anchor_ns / t.ours_ns;
}
BENCHMARK(BM_WorldSystemsCreateDestroy_vs_FreshPages)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
