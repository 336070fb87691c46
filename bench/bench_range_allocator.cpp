// gpu_range_allocator against the C library's malloc/free: the same sequence of one million mixed
// requests (a random slot of 4096 is filled when empty, emptied when full; sizes 1 to 4096 bytes),
// timed in alternating batches. "ratio" is malloc time / our time (above 1: we are faster; the goal
// is at least 1, with "failed", the requests refused, at 0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "orfl/media/entity_render/gpu_range_allocator.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr u32 kOps = 1u << 20;
constexpr u32 kSlots = 4096;

struct op {
    u32 slot;
    u32 size; // bytes to allocate into an empty slot; the slot's own size when it is freed
};

// The slot sequence is fixed, so which ops allocate and which free is the same on every replay.
std::vector<op> make_ops(u32 max_size) {
    std::vector<op> ops(kOps);
    u64 state = 0x853c49e6748fea9bull;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (u32)(state >> 33);
    };
    for (op& o : ops)
        o = {next() % kSlots, 1 + next() % max_size};
    return ops;
}

template <class F> double time_batch(F&& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void run(benchmark::State& state, u64 unit) {
    const std::vector<op> ops = make_ops(4096);
    std::vector<u64> offsets(kSlots);
    std::vector<u32> sizes(kSlots);
    std::vector<void*> blocks(kSlots);
    double ours = 0, ref = 0;
    u64 calls = 0, failed = 0;
    for (auto _ : state) {
        gpu_range_allocator a;
        gpu_range_allocator_init(&a, unit);
        std::fill(sizes.begin(), sizes.end(), 0u);
        ours += time_batch([&] {
            for (const op& o : ops) {
                if (sizes[o.slot] == 0) {
                    offsets[o.slot] = gpu_range_allocator_alloc(&a, o.size, GPU_RANGE_NONE);
                    sizes[o.slot] = o.size;
                } else {
                    gpu_range_allocator_free(&a, offsets[o.slot], sizes[o.slot]);
                    sizes[o.slot] = 0;
                }
            }
        });
        benchmark::DoNotOptimize(offsets.data());
        for (u32 s = 0; s < kSlots; ++s)
            failed += sizes[s] != 0 && offsets[s] == GPU_RANGE_NONE;
        gpu_range_allocator_destroy(&a);

        std::fill(sizes.begin(), sizes.end(), 0u);
        ref += time_batch([&] {
            for (const op& o : ops) {
                if (sizes[o.slot] == 0) {
                    blocks[o.slot] = std::malloc(o.size);
                    sizes[o.slot] = o.size;
                } else {
                    std::free(blocks[o.slot]);
                    sizes[o.slot] = 0;
                }
            }
        });
        benchmark::DoNotOptimize(blocks.data());
        for (u32 s = 0; s < kSlots; ++s)
            if (sizes[s] != 0) std::free(blocks[s]);
        calls += kOps;
    }
    state.counters["ratio"] = ref / ours;
    state.counters["ours_ns"] = ours / double(calls);
    state.counters["malloc_ns"] = ref / double(calls);
    state.counters["failed"] = double(failed);
}

void BM_RangeAllocatorUnit8(benchmark::State& state) {
    run(state, 8);
}
void BM_RangeAllocatorUnit256(benchmark::State& state) {
    run(state, 256);
}

} // namespace

BENCHMARK(BM_RangeAllocatorUnit8)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RangeAllocatorUnit256)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
