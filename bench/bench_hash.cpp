// km_hash against the reference MetroHash64, one-shot and incremental, on name-sized inputs and
// 1 MiB, with the same bytes and seed. Both are timed in alternating batches within each benchmark;
// "ratio" is reference time / our time (above 1: we are faster). The goal: at least 0.95 at every
// size, one-shot and incremental; it is the same algorithm reading its input in place, so it keeps
// the reference's speed.
#include <benchmark/benchmark.h>
#include <metrohash/metrohash64.h>

#include <chrono>
#include <vector>

#include "km_sys/hash.h"

namespace {

using clock_type = std::chrono::steady_clock;

template <class F> double time_batch(u64 calls, F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < calls; ++i)
        f(i);
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

std::vector<u8> make_data(u64 size) {
    std::vector<u8> v(size + 64);
    for (u64 i = 0; i < v.size(); ++i)
        v[i] = u8(i * 2654435761u >> 13);
    return v;
}

// Small inputs start at a few different offsets so neither side sees one fixed address.
u64 batch_calls(u64 size) {
    return size >= (1u << 20) ? 4 : 2048;
}

void report(benchmark::State& state, double ours, double ref, u64 calls, u64 size) {
    state.counters["ratio"] = ref / ours;
    state.counters["ours_ns"] = ours / double(calls);
    state.counters["ref_ns"] = ref / double(calls);
    state.counters["ours_GBps"] = double(size) * double(calls) / ours;
    state.counters["ref_GBps"] = double(size) * double(calls) / ref;
}

void BM_OneShot(benchmark::State& state) {
    const u64 size = u64(state.range(0));
    const std::vector<u8> data = make_data(size);
    const u64 calls = batch_calls(size);
    double ours = 0, ref = 0;
    u64 total = 0, sink = 0;
    for (auto _ : state) {
        ours += time_batch(calls, [&](u64 i) {
            const u64 h = km_hash_s(data.data() + (i & 7), size, sink & 1);
            sink += h;
        });
        ref += time_batch(calls, [&](u64 i) {
            u64 h;
            MetroHash64::Hash(data.data() + (i & 7), size, reinterpret_cast<u8*>(&h), sink & 1);
            sink += h;
        });
        total += calls;
    }
    benchmark::DoNotOptimize(sink);
    report(state, ours, ref, total, size);
}

void BM_Incremental(benchmark::State& state) {
    const u64 size = u64(state.range(0));
    const std::vector<u8> data = make_data(size);
    const u64 calls = batch_calls(size);
    const u64 piece = size > 13 ? 13 : size; // fed in two pieces: an odd head and the rest
    double ours = 0, ref = 0;
    u64 total = 0, sink = 0;
    for (auto _ : state) {
        ours += time_batch(calls, [&](u64 i) {
            km_hash_state st;
            km_hash_init(&st, 0);
            km_hash_increment(&st, data.data() + (i & 7), piece);
            km_hash_increment(&st, data.data() + (i & 7) + piece, size - piece);
            sink += km_hash_finalize(&st);
        });
        ref += time_batch(calls, [&](u64 i) {
            MetroHash64 m(0);
            m.Update(data.data() + (i & 7), piece);
            m.Update(data.data() + (i & 7) + piece, size - piece);
            u64 h;
            m.Finalize(reinterpret_cast<u8*>(&h));
            sink += h;
        });
        total += calls;
    }
    benchmark::DoNotOptimize(sink);
    report(state, ours, ref, total, size);
}

} // namespace

BENCHMARK(BM_OneShot)->Arg(8)->Arg(28)->Arg(32)->Arg(56)->Arg(1 << 20);
BENCHMARK(BM_Incremental)->Arg(8)->Arg(56)->Arg(1 << 20);
BENCHMARK_MAIN();
