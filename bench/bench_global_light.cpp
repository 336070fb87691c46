// Light churn in one map's light pools: lights of 1 to 8 items are added to pseudo-random blocks
// and, once a block holds 6 lights, its oldest light is removed, against a bare loop that keeps a
// std::vector of items per block (and the item counts of its lights) and does the same adds and
// removes. Both run the same sequence in alternating batches; "ratio" is bare time / our time
// (goal: at least 1 / 1.5). "refused" counts adds our pools turned down (must be 0), "differ" the
// blocks whose items end unlike the bare loop's, "top_kib" how far bump allocation reached.
// A removal through the pools reaches its block only through the light id, which is read from the
// deque first, and then needs the block's light list before its items can move; the bare loop
// reaches its block's vector straight from the step. Ours therefore waits on two more dependent
// loads per removal, which bounds the ratio while the items stay in the shared pool.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "orfl/media/world/light_pools.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr u32 kBlocks = 1024;
constexpr u32 kLightsKept = 6;

template <class F> double time_batch(F&& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

struct step {
    u32 block;
    u32 count;
};

std::vector<step> make_steps(u32 n) {
    std::vector<step> steps(n);
    u64 state = 0x853c49e6748fea9bull;
    for (step& s : steps) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const u32 r = (u32)(state >> 33);
        s.block = r % kBlocks;
        s.count = 1 + (r >> 16) % 8;
    }
    return steps;
}

light_item items_for(u32 i) {
    return light_item{i, (u16)i, (u16)(i >> 16)};
}

struct ours {
    light_map_lights lights;
    std::vector<std::deque<u32>> ids = std::vector<std::deque<u32>>(kBlocks);
    u64 refused = 0;
    ours() { light_map_lights_init(&lights, kBlocks, 128); }
    void run(const std::vector<step>& steps, const light_item* source) {
        for (const step& s : steps) {
            std::deque<u32>& kept = ids[s.block];
            if (kept.size() == kLightsKept) {
                light_map_remove_light_items(&lights, kept.front(), nullptr, 0);
                kept.pop_front();
            }
            const u32 id = light_map_add_lights(&lights, source, s.count, s.block);
            if (id == 0) {
                ++refused;
                continue;
            }
            kept.push_back(id);
        }
    }
};

struct bare {
    std::vector<std::vector<light_item>> items = std::vector<std::vector<light_item>>(kBlocks);
    std::vector<std::deque<u32>> counts = std::vector<std::deque<u32>>(kBlocks);
    void run(const std::vector<step>& steps, const light_item* source) {
        for (const step& s : steps) {
            std::vector<light_item>& block = items[s.block];
            std::deque<u32>& kept = counts[s.block];
            if (kept.size() == kLightsKept) {
                block.erase(block.begin(), block.begin() + kept.front());
                kept.pop_front();
            }
            block.insert(block.end(), source, source + s.count);
            kept.push_back(s.count);
        }
    }
};

void BM_LightChurn(benchmark::State& state) {
    const std::vector<step> steps = make_steps((u32)state.range(0));
    std::vector<light_item> source;
    for (u32 i = 0; i < 8; ++i)
        source.push_back(items_for(i));
    ours a;
    bare b;
    double mine = 0, ref = 0;
    for (auto _ : state) {
        mine += time_batch([&] { a.run(steps, source.data()); });
        ref += time_batch([&] { b.run(steps, source.data()); });
    }
    u64 differ = 0;
    for (u32 block = 0; block < kBlocks; ++block) {
        const light_run& run = a.lights.blocks[block].items;
        const std::vector<light_item>& want = b.items[block];
        if (run.count != want.size() || (run.count != 0 && std::memcmp(light_map_items(&a.lights, block),
                                                                       want.data(), run.count * 8) != 0))
            ++differ;
    }
    const double total = double(steps.size() * state.iterations());
    state.counters["ratio"] = ref / mine;
    state.counters["ours_ns"] = mine / total;
    state.counters["bare_ns"] = ref / total;
    state.counters["refused"] = (double)a.refused;
    state.counters["differ"] = (double)differ;
    state.counters["top_kib"] = (double)a.lights.items.top / 1024.0;
}
BENCHMARK(BM_LightChurn)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
