// What the benchmark programs share: timing our call and its anchor alternately in one run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

struct alternate_medians {
    double ours_ns;
    double anchor_ns;
    size_t runs; // calls of each
};

// Runs `ours` and `anchor` once per iteration each, switching which goes first, and gives the
// median time of each: medians keep a call preempted on a shared machine from skewing the ratio.
template <class Ours, class Anchor>
alternate_medians time_alternately(benchmark::State& state, Ours&& ours, Anchor&& anchor) {
    using clock = std::chrono::steady_clock;
    std::vector<double> ours_ns, anchor_ns;
    bool ours_first = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool run_ours = (pass == 0) == ours_first;
            const auto t0 = clock::now();
            if (run_ours) {
                benchmark::DoNotOptimize(ours());
            } else {
                benchmark::DoNotOptimize(anchor());
            }
            const auto t1 = clock::now();
            (run_ours ? ours_ns : anchor_ns)
                .push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
        benchmark::ClobberMemory();
        ours_first = !ours_first;
    }
    const auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const size_t runs = ours_ns.size();
    return {median(ours_ns), median(anchor_ns), runs};
}
