// mat4_multiply and mat4_transform_vec4 against Eigen's Matrix4f and Vector4f over the same 4096
// matrices. Both are timed in alternating batches within each benchmark; "ratio" is Eigen time /
// our time (above 1: we are faster; the goal is at least 1). "differ" counts results that are not
// bit-equal to Eigen's (ours keep the specified order of operations; the goal is 0).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <chrono>
#include <cstring>
#include <vector>

#include "media/media_math.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr u64 kCount = 4096;

template <class F> double time_batch(F&& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

f32 value(u64 i) {
    return (f32)((i * 2654435761u >> 7) % 2001) / 1000.0f - 1.0f;
}

struct data_set {
    std::vector<Eigen::Matrix4f, Eigen::aligned_allocator<Eigen::Matrix4f>> ea, eb, eout;
    std::vector<Eigen::Vector4f, Eigen::aligned_allocator<Eigen::Vector4f>> ev, evout;
    std::vector<f32> a, b, out, v, vout;
    data_set()
        : ea(kCount), eb(kCount), eout(kCount), ev(kCount), evout(kCount), a(16 * kCount), b(16 * kCount),
          out(16 * kCount), v(4 * kCount), vout(4 * kCount) {
        for (u64 i = 0; i < 16 * kCount; ++i) {
            a[i] = value(i);
            b[i] = value(i + 977 * kCount);
        }
        for (u64 i = 0; i < 4 * kCount; ++i)
            v[i] = value(i + 31 * kCount);
        // Eigen's default storage is column-major too: the same 16 floats.
        for (u64 m = 0; m < kCount; ++m) {
            std::memcpy(ea[m].data(), &a[16 * m], 64);
            std::memcpy(eb[m].data(), &b[16 * m], 64);
            std::memcpy(ev[m].data(), &v[4 * m], 16);
        }
    }
};

void report(benchmark::State& state, double ours, double ref, u64 calls, u64 differ) {
    state.counters["ratio"] = ref / ours;
    state.counters["ours_ns"] = ours / double(calls);
    state.counters["ref_ns"] = ref / double(calls);
    state.counters["differ"] = double(differ);
}

void BM_Mat4Multiply(benchmark::State& state) {
    data_set d;
    double ours = 0, ref = 0;
    u64 calls = 0;
    for (auto _ : state) {
        ours += time_batch([&] {
            for (u64 m = 0; m < kCount; ++m)
                mat4_multiply(&d.out[16 * m], &d.a[16 * m], &d.b[16 * m]);
        });
        benchmark::ClobberMemory();
        ref += time_batch([&] {
            for (u64 m = 0; m < kCount; ++m)
                d.eout[m].noalias() = d.ea[m] * d.eb[m];
        });
        benchmark::ClobberMemory();
        calls += kCount;
    }
    u64 differ = 0;
    for (u64 m = 0; m < kCount; ++m)
        differ += std::memcmp(&d.out[16 * m], d.eout[m].data(), 64) != 0;
    report(state, ours, ref, calls, differ);
}

void BM_Mat4TransformVec4(benchmark::State& state) {
    data_set d;
    double ours = 0, ref = 0;
    u64 calls = 0;
    for (auto _ : state) {
        ours += time_batch([&] {
            for (u64 m = 0; m < kCount; ++m)
                mat4_transform_vec4(&d.vout[4 * m], &d.a[16 * m], &d.v[4 * m]);
        });
        benchmark::ClobberMemory();
        ref += time_batch([&] {
            for (u64 m = 0; m < kCount; ++m)
                d.evout[m].noalias() = d.ea[m] * d.ev[m];
        });
        benchmark::ClobberMemory();
        calls += kCount;
    }
    u64 differ = 0;
    for (u64 m = 0; m < kCount; ++m)
        differ += std::memcmp(&d.vout[4 * m], d.evout[m].data(), 16) != 0;
    report(state, ours, ref, calls, differ);
}

} // namespace

BENCHMARK(BM_Mat4Multiply);
BENCHMARK(BM_Mat4TransformVec4);
BENCHMARK_MAIN();
