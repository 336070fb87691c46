// compress / decompress against calling LZ4 directly, on the same input and level. Each
// benchmark times our call and the anchor alternately and prints ratio = anchor median / our
// median (1 means no overhead; the goal is above 0.98, under 2 % overhead).
#include <benchmark/benchmark.h>

#define LZ4_DISABLE_DEPRECATE_WARNINGS
#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/bench_support.h"
#include "km_sys/compress.h"

namespace {

// Data that compresses about as well as game state and text do: words with some noise.
std::vector<char> make_input(size_t size) {
    // Each byte comes from this text, at an index that shifts by one every 61 bytes, so the
    // repetition is not a single period.
    static const char kWords[] = "unit cavalry heavy position 1024.125 health 87 flags 0x3f owner player_2 ";
    std::vector<char> out(size);
    // A fixed seed makes the input the same on every run.
    u32 noise = 12345;
    for (size_t i = 0; i < size; ++i) {
        noise = noise * 1103515245u + 12345u;
        // The top five bits are zero about once in 32 steps, and then a pseudo-random byte
        // replaces the text byte.
        out[i] =
            (noise >> 27) == 0 ? static_cast<char>(noise >> 8) : kWords[(i + i / 61) % (sizeof(kWords) - 1)];
    }
    return out;
}

// One input with its LZ4 output at the default level and at high-compression level 9; out is sized
// by LZ4_compressBound, so it holds any compressed result and the whole decompressed input.
struct data_set {
    std::vector<char> input;
    std::vector<char> packed;
    std::vector<char> packed_hc;
    std::vector<char> out;
    explicit data_set(size_t size)
        : input(make_input(size)), out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size)))) {
        // Each packed buffer is grown to the bound, filled, then shrunk to the size LZ4 returned,
        // so the decompress benchmarks get exactly the compressed bytes.
        packed.resize(out.size());
        packed.resize(static_cast<size_t>(LZ4_compress_default(
            input.data(), packed.data(), static_cast<int>(size), static_cast<int>(packed.size()))));
        packed_hc.resize(out.size());
        packed_hc.resize(static_cast<size_t>(LZ4_compress_HC(
            input.data(), packed_hc.data(), static_cast<int>(size), static_cast<int>(packed_hc.size()), 9)));
    }
};

// The three sets are built on the first call; any size other than the small or medium one gets the
// 1 MiB set.
data_set& set_for(size_t size) {
    static data_set small(1024), medium(64 * 1024), large(1024 * 1024);
    return size == small.input.size() ? small : size == medium.input.size() ? medium : large;
}

using call = u64 (*)(data_set&);

// Level 1 is timed against LZ4_compress_default and level 2 against LZ4 HC level 9.
u64 ours_compress(data_set& d) {
    return compress(d.out.data(), d.out.size(), d.input.data(), d.input.size(), 1);
}
u64 lz4_compress(data_set& d) {
    return static_cast<u64>(LZ4_compress_default(
        d.input.data(), d.out.data(), static_cast<int>(d.input.size()), static_cast<int>(d.out.size())));
}
u64 ours_compress_hc(data_set& d) {
    return compress(d.out.data(), d.out.size(), d.input.data(), d.input.size(), 2);
}
u64 lz4_compress_hc(data_set& d) {
    return static_cast<u64>(LZ4_compress_HC(d.input.data(), d.out.data(), static_cast<int>(d.input.size()),
                                            static_cast<int>(d.out.size()), 9));
}
// Both decompress sides read the default-level data, so they decode identical input into out.
u64 ours_decompress(data_set& d) {
    return decompress(d.out.data(), d.out.size(), d.packed.data(), d.packed.size(), 1);
}
u64 lz4_decompress(data_set& d) {
    return static_cast<u64>(LZ4_decompress_safe(
        d.packed.data(), d.out.data(), static_cast<int>(d.packed.size()), static_cast<int>(d.out.size())));
}
// The fast form is given the decompressed size, the input's, instead of the buffer sizes.
u64 ours_decompress_fast(data_set& d) {
    return decompress_fast(d.out.data(), d.packed.data(), d.input.size(), 1);
}
u64 lz4_decompress_fast(data_set& d) {
    return LZ4_decompress_fast(d.packed.data(), d.out.data(), static_cast<int>(d.input.size())) >= 0;
}

// Our call and the anchor timed alternately; reports the median time of each and their ratio.
void compare(benchmark::State& state, call ours, call anchor) {
    // The benchmark argument picks one of set_for's three sets.
    data_set& d = set_for(static_cast<size_t>(state.range(0)));
    // The returned run count and medians are read from time_alternately's result.
    const alternate_medians t = time_alternately(
        state, [&] { return ours(d); }, [&] { return anchor(d); });
    const u64 calls = t.runs;
    const double ours_median = t.ours_ns;
    const double anchor_median = t.anchor_ns;
    state.counters["ours_ns"] = ours_median;
    state.counters["anchor_ns"] = anchor_median;
    state.counters["ratio"] = anchor_median / ours_median;
    // Bytes are counted twice per run, once for our call and once for the anchor's.
    state.SetBytesProcessed(static_cast<int64_t>(calls * 2 * d.input.size()));
}

// Each use defines a benchmark function and registers it for 1 KiB, 64 KiB and 1 MiB, exactly the
// sizes set_for holds, with at least 0.5 s per size.
#define COMPARE(name, ours, anchor)                                                                          \
    void name(benchmark::State& state) {                                                                     \
        compare(state, ours, anchor);                                                                        \
    }                                                                                                        \
    BENCHMARK(name)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->MinTime(0.5)

COMPARE(Compress_vs_LZ4, ours_compress, lz4_compress);
COMPARE(CompressHC9_vs_LZ4, ours_compress_hc, lz4_compress_hc);
COMPARE(Decompress_vs_LZ4, ours_decompress, lz4_decompress);
COMPARE(DecompressFast_vs_LZ4, ours_decompress_fast, lz4_decompress_fast);

} // namespace

BENCHMARK_MAIN();
