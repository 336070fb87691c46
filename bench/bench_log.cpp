// A log line whose type is switched off: goal under 50 ns per line. Timed interleaved with the
// same line printed to a sink that discards it, for comparison. Counters: ours_ns (the line
// switched off), enabled_ns, goal_ratio = 50 ns / ours_ns (above 1: the goal holds) and
// ratio = enabled_ns / ours_ns.
#include <benchmark/benchmark.h>

#include <chrono>

#include "km_sys/print.h"

namespace {

constexpr int kBatch = 64;
constexpr double kGoalNs = 50.0;

volatile u64 g_sink_bytes = 0;
void discard(void*, const char*, u64 length, bool) {
    g_sink_bytes = g_sink_bytes + length;
}

const char* volatile g_name = "unit_cavalry_heavy";
volatile double g_x = 1024.125;
volatile i32 g_count = 42;

void line_off() {
    KM_LOG("GFX", "PLAYFRONT-GFX", "entity %s at %f: %i items\n", (const char*)g_name, (double)g_x,
           (i32)g_count);
}

void line_on() {
    KM_LOG("MEDIA", "MEDIA", "entity %s at %f: %i items\n", (const char*)g_name, (double)g_x, (i32)g_count);
}

void DisabledLogLine(benchmark::State& state) {
    sys_printf_add_callback(discard, nullptr);
    // A realistic set of switched-off types, so the search has some depth.
    const char* off[] = {"GFX", "KM_SYS", "TETHER", "HERALD", "GSYNC", "FACILITATOR", "AUDIO", "UI"};
    for (const char* t : off)
        sys_printf_enable_logtype(t, false);

    using clock = std::chrono::steady_clock;
    double off_ns = 0, on_ns = 0;
    u64 calls = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < kBatch; ++i)
            line_off();
        auto t1 = clock::now();
        for (int i = 0; i < kBatch; ++i)
            line_on();
        auto t2 = clock::now();
        off_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        on_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
        calls += kBatch;
    }
    state.counters["ours_ns"] = off_ns / (double)calls;
    state.counters["enabled_ns"] = on_ns / (double)calls;
    state.counters["goal_ratio"] = kGoalNs * (double)calls / off_ns;
    state.counters["ratio"] = on_ns / off_ns;

    for (const char* t : off)
        sys_printf_enable_logtype(t, true);
    sys_printf_remove_callback(discard);
}
BENCHMARK(DisabledLogLine);

} // namespace

BENCHMARK_MAIN();
