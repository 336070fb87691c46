// Light churn in one map's light pools: lights of 1 to 8 items are added to pseudo-random blocks
// and, once a block holds 6 lights, its oldest light is removed, against a bare loop that keeps a
// std::vector of items and one of {id, count} per block and does the same adds and removes. Both
// sides are driven alike: the caller keeps the ids it was given per block and removes a light by its
// id alone, so the bare loop, like the pools, reaches the block through the id, finds the light in
// the block's list and numbers a new light with the smallest number its block does not use (the ids
// are the interface's; a bare loop handed the block and the item count would skip that work). Both
// run the same sequence in alternating batches; "ratio" is bare time / our time (goal: at least
// 1 / 1.5). "refused" counts adds our pools turned down (must be 0), "differ" the blocks whose items
// or ids end unlike the bare loop's, "top_kib" how far bump allocation reached.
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
    struct light {
        u32 id;
        u32 count;
    };
    std::vector<std::vector<light_item>> items = std::vector<std::vector<light_item>>(kBlocks);
    std::vector<std::vector<light>> lights = std::vector<std::vector<light>>(kBlocks);
    std::vector<std::deque<u32>> ids = std::vector<std::deque<u32>>(kBlocks);

    void remove(u32 id) {
        const u32 block = id / LIGHTS_PER_BLOCK;
        std::vector<light>& list = lights[block];
        u32 first = 0;
        auto at = list.begin();
        while (at->id != id)
            first += (at++)->count;
        std::vector<light_item>& run = items[block];
        run.erase(run.begin() + first, run.begin() + first + at->count);
        list.erase(at);
    }
    u32 add(const light_item* source, u32 count, u32 block) {
        std::vector<light>& list = lights[block];
        u64 used = block == 0 ? 1 : 0;
        for (const light& l : list)
            used |= 1ull << (l.id % 64);
        const u32 id = block * LIGHTS_PER_BLOCK + (u32)__builtin_ctzll(~used);
        items[block].insert(items[block].end(), source, source + count);
        list.push_back({id, count});
        return id;
    }
    void run(const std::vector<step>& steps, const light_item* source) {
        for (const step& s : steps) {
            std::deque<u32>& kept = ids[s.block];
            if (kept.size() == kLightsKept) {
                remove(kept.front());
                kept.pop_front();
            }
            kept.push_back(add(source, s.count, s.block));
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
        if (run.count != want.size() ||
            (run.count != 0 &&
             std::memcmp(light_map_items(&a.lights, block), want.data(), run.count * 8) != 0) ||
            a.ids[block] != b.ids[block])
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
