// The core containers against the standard library: appending to a growable array, and assigning
// short texts (which the 20-byte string keeps inline up to 18 characters, the standard string only
// up to 15). Both sides run in alternating batches; "ratio" is standard time / our time
// (above 1: we are faster). The goals: at least 1 for every array size and for texts of up to 18
// characters; at least 1 / 1.5 for the 64-character text, which both keep on the heap.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/containers.h"
#include "core/small_string.h"

namespace {

using clock_type = std::chrono::steady_clock;

template <class F> double time_batch(u64 calls, F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < calls; ++i)
        f(i);
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void report(benchmark::State& state, double ours, double ref, u64 calls) {
    state.counters["ratio"] = ref / ours;
    state.counters["ours_ns"] = ours / double(calls);
    state.counters["ref_ns"] = ref / double(calls);
}

// Fills an empty array with n elements, then releases it.
void BM_ArrayPush(benchmark::State& state) {
    const u32 n = (u32)state.range(0);
    constexpr u64 calls = 64;
    double ours = 0;
    double ref = 0;
    for (auto _ : state) {
        ours += time_batch(calls, [&](u64) {
            core_array<u32> a = {};
            for (u32 i = 0; i < n; ++i)
                core_array_push(&a, i);
            benchmark::DoNotOptimize(a.data);
            array_free(&a);
        });
        ref += time_batch(calls, [&](u64) {
            std::vector<u32> v;
            for (u32 i = 0; i < n; ++i)
                v.push_back(i);
            benchmark::DoNotOptimize(v.data());
        });
    }
    report(state, ours, ref, calls * state.iterations());
}
BENCHMARK(BM_ArrayPush)->Arg(16)->Arg(1000)->Arg(100000);

// Copies one of two texts of the given length into a fresh string, then releases it.
void BM_StringAssign(benchmark::State& state) {
    const size_t length = (size_t)state.range(0);
    const std::string texts[2] = {std::string(length, 'a'), std::string(length, 'b')};
    small_string sources[2];
    small_string_init_cstr(&sources[0], texts[0].c_str());
    small_string_init_cstr(&sources[1], texts[1].c_str());
    constexpr u64 calls = 4096;
    double ours = 0;
    double ref = 0;
    for (auto _ : state) {
        ours += time_batch(calls, [&](u64 i) {
            small_string s;
            small_string_copy_construct(&s, &sources[i & 1]);
            benchmark::DoNotOptimize(small_string_cstr(&s));
            small_string_destroy(&s);
        });
        ref += time_batch(calls, [&](u64 i) {
            std::string s(texts[i & 1]);
            benchmark::DoNotOptimize(s.data());
        });
    }
    small_string_destroy(&sources[0]);
    small_string_destroy(&sources[1]);
    report(state, ours, ref, calls * state.iterations());
}
BENCHMARK(BM_StringAssign)->Arg(8)->Arg(15)->Arg(18)->Arg(64);

} // namespace

BENCHMARK_MAIN();
