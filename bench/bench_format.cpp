// sys_snprintf against the C library's snprintf, stb_sprintf and fmt::format_to_n on the same
// output text: a whole log line (prefix and a message of mixed conversions) and single
// conversions. Each benchmark times our call and its anchor interleaved, in batches, and prints
// ratio = anchor time / our time (above 1: we are faster). The goals: the log line, which every
// printed message pays, at least 1 against every anchor; a single conversion at least 1 against
// the C library and at least 1 / 2 against stb_sprintf and fmt (one value is mostly the fixed cost
// of a call).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define STB_SPRINTF_IMPLEMENTATION
#include "stb_sprintf.h"

#include "km_sys/format.h"
#include "km_sys/print.h"

namespace {

// Each timed batch makes this many back-to-back calls of one side, so every clock read covers 64
// calls and the per-call figure divides by the summed call count.
constexpr int kBatch = 64;
// All calls write into g_out of this size; the log line needs well under 512 bytes, so no side
// truncates.
constexpr u64 kBuffer = 512;

// Inputs are read through volatile globals so that no call is folded at compile time.
volatile i64 g_time_us = 3723000001ll; // 01:02:03.000001
const char* volatile g_tag = "PLAYFRONT-GSYNC";
volatile u32 g_line = 214;
const char* volatile g_file = "gamegfx_sync.cpp";
const char* volatile g_name = "unit_cavalry_heavy";
// 1024.125 has an exact binary value, so every formatter's three decimals agree on "1024.125".
volatile double g_x = 1024.125;
volatile double g_y = -3.25;
// Negative, so the signed conversions must print a minus sign.
volatile i32 g_count = -123456;
// Above the largest i32, so %u only matches the anchors if the value is read as unsigned.
volatile u32 g_unsigned = 3000000000u;
volatile u32 g_hex = 0xdeadbeefu;
// Needs more than 32 bits, so %lu must take the full 64-bit argument.
volatile u64 g_bytes = 1234567890123ull;
const char* volatile g_text = "hello, formatted world";

// One output buffer shared by every call; each call overwrites it, and text_of reads it straight
// after the call it measures.
char g_out[kBuffer];

// The log line: our %T is the anchors' explicit clock picture of the same microseconds.
u64 ours_log() {
    // Our length bound is kBuffer - 1, as for fmt, which spends the last byte on its terminator.
    return sys_snprintf(
        g_out, kBuffer - 1, "%T|%-15s|%4u:%-30s entity %s at %f,%f: %i items, flags %x, %lu bytes\n",
        (i64)g_time_us, (const char*)g_tag, (u32)g_line, (const char*)g_file, (const char*)g_name,
        (double)g_x, (double)g_y, (i32)g_count, (u32)g_hex, (u64)g_bytes);
}

struct clock_parts {
    const char* sign;
    long long h, m, s, us;
};
// Splits signed microseconds into sign, hours, minutes, seconds and microseconds, e.g. 3723000001
// gives secs 3723, then h 1, m 2, s 3, us 1. The magnitude is taken as 0 - (u64)t so the most
// negative i64 is still handled.
clock_parts split(i64 t) {
    const u64 mag = t < 0 ? 0 - (u64)t : (u64)t;
    const u64 secs = mag / 1000000;
    return {t < 0 ? "-" : "", (long long)(secs / 3600), (long long)(secs / 60 % 60), (long long)(secs % 60),
            (long long)(mag % 1000000)};
}

// Shared by the C library and stb_sprintf so both parse one identical format; %.3f stands in for
// our %f, and compare refuses to run unless the texts match.
#define ANCHOR_LOG_FORMAT                                                                                    \
    "%s%02lld:%02lld:%02lld.%06lld|%-15s|%4u:%-30s entity %s at %.3f,%.3f: %i items, flags %x, %lu bytes\n"

u64 libc_log() {
    const clock_parts c = split(g_time_us);
    return (u64)snprintf(g_out, kBuffer, ANCHOR_LOG_FORMAT, c.sign, c.h, c.m, c.s, c.us, (const char*)g_tag,
                         (u32)g_line, (const char*)g_file, (const char*)g_name, (double)g_x, (double)g_y,
                         (i32)g_count, (u32)g_hex, (unsigned long)g_bytes);
}

u64 stb_log() {
    const clock_parts c = split(g_time_us);
    return (u64)stbsp_snprintf(g_out, kBuffer, ANCHOR_LOG_FORMAT, c.sign, c.h, c.m, c.s, c.us,
                               (const char*)g_tag, (u32)g_line, (const char*)g_file, (const char*)g_name,
                               (double)g_x, (double)g_y, (i32)g_count, (u32)g_hex, (unsigned long)g_bytes);
}

// The fmt spec mirrors the printf widths: {:<15} for %-15s, {:>4} for %4u, {:<30} for %-30s and
// {:02}/{:06} for the zero-padded clock fields.
u64 fmt_log() {
    const clock_parts c = split(g_time_us);
    const auto r = fmt::format_to_n(
        g_out, kBuffer - 1,
        "{}{:02}:{:02}:{:02}.{:06}|{:<15}|{:>4}:{:<30} entity {} at {:.3f},{:.3f}: {} items, flags {:x}, "
        "{} bytes\n",
        c.sign, c.h, c.m, c.s, c.us, (const char*)g_tag, (u32)g_line, (const char*)g_file,
        (const char*)g_name, (double)g_x, (double)g_y, (i32)g_count, (u32)g_hex, (u64)g_bytes);
    *r.out = 0;
    // r.size is the length the whole text needs, which equals what was written because the buffer
    // is never too small here.
    return r.size;
}

// Single conversions.
u64 ours_i() {
    return sys_snprintf(g_out, kBuffer - 1, "%i", (i32)g_count);
}
u64 libc_i() {
    return (u64)snprintf(g_out, kBuffer, "%i", (i32)g_count);
}
u64 stb_i() {
    return (u64)stbsp_snprintf(g_out, kBuffer, "%i", (i32)g_count);
}
u64 fmt_i() {
    const auto r = fmt::format_to_n(g_out, kBuffer - 1, "{}", (i32)g_count);
    *r.out = 0;
    return r.size;
}

u64 ours_u() {
    return sys_snprintf(g_out, kBuffer - 1, "%u", (u32)g_unsigned);
}
u64 libc_u() {
    return (u64)snprintf(g_out, kBuffer, "%u", (u32)g_unsigned);
}
u64 stb_u() {
    return (u64)stbsp_snprintf(g_out, kBuffer, "%u", (u32)g_unsigned);
}
u64 fmt_u() {
    const auto r = fmt::format_to_n(g_out, kBuffer - 1, "{}", (u32)g_unsigned);
    *r.out = 0;
    return r.size;
}

u64 ours_x() {
    return sys_snprintf(g_out, kBuffer - 1, "%x", (u32)g_hex);
}
u64 libc_x() {
    return (u64)snprintf(g_out, kBuffer, "%x", (u32)g_hex);
}
u64 stb_x() {
    return (u64)stbsp_snprintf(g_out, kBuffer, "%x", (u32)g_hex);
}
u64 fmt_x() {
    const auto r = fmt::format_to_n(g_out, kBuffer - 1, "{:x}", (u32)g_hex);
    *r.out = 0;
    return r.size;
}

u64 ours_f() {
    return sys_snprintf(g_out, kBuffer - 1, "%f", (double)g_x);
}
u64 libc_f() {
    return (u64)snprintf(g_out, kBuffer, "%.3f", (double)g_x);
}
u64 stb_f() {
    return (u64)stbsp_snprintf(g_out, kBuffer, "%.3f", (double)g_x);
}
u64 fmt_f() {
    const auto r = fmt::format_to_n(g_out, kBuffer - 1, "{:.3f}", (double)g_x);
    *r.out = 0;
    return r.size;
}

u64 ours_s() {
    return sys_snprintf(g_out, kBuffer - 1, "%s", (const char*)g_text);
}
u64 libc_s() {
    return (u64)snprintf(g_out, kBuffer, "%s", (const char*)g_text);
}
u64 stb_s() {
    return (u64)stbsp_snprintf(g_out, kBuffer, "%s", (const char*)g_text);
}
u64 fmt_s() {
    const auto r = fmt::format_to_n(g_out, kBuffer - 1, "{}", (const char*)g_text);
    *r.out = 0;
    return r.size;
}

using call = u64 (*)();

// Runs one call and returns exactly the n bytes it reports, so a wrong length shows up as a text
// mismatch.
std::string text_of(call f) {
    const u64 n = f();
    return std::string(g_out, n);
}

// Times our call and the anchor alternately, in batches, and reports both and their ratio.
void compare(benchmark::State& state, call ours, call anchor) {
    // The texts are checked before timing, so a ratio is only ever reported for calls that produce
    // identical output.
    const std::string expected = text_of(ours);
    if (text_of(anchor) != expected) {
        // The anchor is formatted once more here only to quote its text in the error.
        state.SkipWithError(("different text: \"" + text_of(anchor) + "\" vs \"" + expected + "\"").c_str());
        return;
    }
    using clock = std::chrono::steady_clock;
    double ours_ns = 0, anchor_ns = 0;
    u64 calls = 0;
    // Flips each iteration so our call and the anchor take turns running first, and neither side
    // always gets the warmer caches.
    bool ours_first = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            // On pass 0 this runs ours when ours_first is set, and on pass 1 the other side; each
            // iteration times each side exactly once.
            const bool run_ours = (pass == 0) == ours_first;
            const call f = run_ours ? ours : anchor;
            const auto t0 = clock::now();
            for (int i = 0; i < kBatch; ++i)
                benchmark::DoNotOptimize(f());
            const auto t1 = clock::now();
            const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
            (run_ours ? ours_ns : anchor_ns) += ns;
        }
        ours_first = !ours_first;
        // Counts the calls per side, not both sides together.
        calls += kBatch;
        // Marks memory as observed, so the writes to g_out are not treated as dead.
        benchmark::ClobberMemory();
    }
    state.counters["ours_ns"] = ours_ns / (double)calls;
    state.counters["anchor_ns"] = anchor_ns / (double)calls;
    // Per-call times divide by calls; the ratio uses the totals, since both sides made the same
    // number of calls.
    state.counters["ratio"] = anchor_ns / ours_ns;
}

// Defines a benchmark function that compares one pair of calls and registers it under the given
// name.
#define COMPARE(name, ours, anchor)                                                                          \
    void name(benchmark::State& state) {                                                                     \
        compare(state, ours, anchor);                                                                        \
    }                                                                                                        \
    BENCHMARK(name)

COMPARE(LogLine_vs_libc, ours_log, libc_log);
COMPARE(LogLine_vs_stb, ours_log, stb_log);
COMPARE(LogLine_vs_fmt, ours_log, fmt_log);
COMPARE(Int_vs_libc, ours_i, libc_i);
COMPARE(Int_vs_stb, ours_i, stb_i);
COMPARE(Int_vs_fmt, ours_i, fmt_i);
COMPARE(Unsigned_vs_libc, ours_u, libc_u);
COMPARE(Unsigned_vs_stb, ours_u, stb_u);
COMPARE(Unsigned_vs_fmt, ours_u, fmt_u);
COMPARE(Hex_vs_libc, ours_x, libc_x);
COMPARE(Hex_vs_stb, ours_x, stb_x);
COMPARE(Hex_vs_fmt, ours_x, fmt_x);
COMPARE(Float_vs_libc, ours_f, libc_f);
COMPARE(Float_vs_stb, ours_f, stb_f);
COMPARE(Float_vs_fmt, ours_f, fmt_f);
COMPARE(String_vs_libc, ours_s, libc_s);
COMPARE(String_vs_stb, ours_s, stb_s);
COMPARE(String_vs_fmt, ours_s, fmt_s);

} // namespace

BENCHMARK_MAIN();
