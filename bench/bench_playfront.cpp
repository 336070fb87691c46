// playfront's small hot paths against their floors, timed in alternating batches in one run;
// "ratio" is anchor time / our time (above 1: we are faster).
//  - hashed_name_init against km_hash plus a bounded copy of the same text into a zeroed record
//    (goal: at least 0.9; it is that same work);
//  - a call through a game-entity forwarder of playfront.so against calling the game stand-in's
//    function by its address, with 2 and with 11 arguments (goal: at least 0.75; the forwarder
//    adds one load and one jump to a call of about 2 ns).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "api/hashed_name.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "standin/game/game_test_api.h"

namespace {

using clock_type = std::chrono::steady_clock;

template <class F> double time_batch(u64 calls, F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < calls; ++i)
        f(i);
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void report(benchmark::State& state, double ours, double anchor, u64 calls) {
    state.counters["ratio"] = anchor / ours;
    state.counters["ours_ns"] = ours / double(calls);
    state.counters["anchor_ns"] = anchor / double(calls);
}

constexpr u64 BATCH = 4096;

void BM_HashedNameInit(benchmark::State& state) {
    const u64 length = u64(state.range(0));
    // A few different texts of the same length, so neither side sees one fixed input.
    std::vector<std::string> texts;
    for (int t = 0; t < 8; ++t) {
        std::string s;
        for (u64 i = 0; i < length; ++i)
            s.push_back(char('a' + (i * 7 + t) % 26));
        texts.push_back(s);
    }
    hashed_name out;
    double ours = 0, anchor = 0;
    u64 total = 0, sink = 0;
    for (auto _ : state) {
        ours += time_batch(BATCH, [&](u64 i) {
            hashed_name_init(&out, texts[i & 7].c_str());
            benchmark::DoNotOptimize(out);
            sink += out.hash;
        });
        anchor += time_batch(BATCH, [&](u64 i) {
            const char* text = texts[i & 7].c_str();
            const u64 n = std::strlen(text);
            const u64 kept = n < sizeof(out.name) - 1 ? n : sizeof(out.name) - 1;
            std::memcpy(out.name, text, kept);
            std::memset(out.name + kept, 0, sizeof(out.name) - kept);
            out.hash = km_hash(text, n);
            benchmark::DoNotOptimize(out);
            sink += out.hash;
        });
        total += BATCH;
    }
    benchmark::DoNotOptimize(sink);
    report(state, ours, anchor, total);
}
BENCHMARK(BM_HashedNameInit)->Arg(8)->Arg(28)->Arg(56)->Arg(100);

std::string bin_dir() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    path[n > 0 ? n : 0] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/') + 1);
}

// playfront.so and the game stand-in, with playfront's game-entity table bound to the game.
struct loaded_pair {
    void* playfront = nullptr;
    void* game = nullptr;
    bool ok = false;
    loaded_pair() {
        game = dlopen((bin_dir() + "game.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        playfront = dlopen((bin_dir() + "playfront.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (game == nullptr || playfront == nullptr) return;
        auto bind = (void (*)(shared_shared*))dlsym(playfront, "initialize_pointers_game_entity");
        shared_shared* handle = shared_shared_get_loaded_library("game", false);
        if (bind == nullptr || handle == nullptr) return;
        bind(handle);
        shared_shared_destroy(handle);
        ok = true;
    }
};

loaded_pair& pair() {
    static loaded_pair p;
    return p;
}

void BM_ForwarderTwoArguments(benchmark::State& state) {
    if (!pair().ok) {
        state.SkipWithError("playfront.so or game.so did not load");
        return;
    }
    const char* name = "faction_system_get_faction_entity_for_entity";
    auto* volatile forwarder =
        (faction_system_get_faction_entity_for_entity_fn*)dlsym(pair().playfront, name);
    auto* volatile direct = (faction_system_get_faction_entity_for_entity_fn*)dlsym(pair().game, name);
    double ours = 0, anchor = 0;
    u64 total = 0, sink = 0;
    for (auto _ : state) {
        auto* f = forwarder;
        auto* d = direct;
        ours += time_batch(BATCH, [&](u64 i) { sink += f(nullptr, (u16)i); });
        anchor += time_batch(BATCH, [&](u64 i) { sink += d(nullptr, (u16)i); });
        total += BATCH;
    }
    benchmark::DoNotOptimize(sink);
    report(state, ours, anchor, total);
}
BENCHMARK(BM_ForwarderTwoArguments);

void BM_ForwarderElevenArguments(benchmark::State& state) {
    if (!pair().ok) {
        state.SkipWithError("playfront.so or game.so did not load");
        return;
    }
    const char* name = "faction_system_get_enemies";
    auto* volatile forwarder = (faction_system_get_enemies_fn*)dlsym(pair().playfront, name);
    auto* volatile direct = (faction_system_get_enemies_fn*)dlsym(pair().game, name);
    const u64 filter[2] = {1, 2};
    double ours = 0, anchor = 0;
    u64 total = 0, sink = 0;
    for (auto _ : state) {
        auto* f = forwarder;
        auto* d = direct;
        ours += time_batch(BATCH, [&](u64 i) {
            sink += f(nullptr, (u16)i, 1.5, (u32)i, 2.5, i, 0.5f, filter, (i32)i, 3.5, i);
        });
        anchor += time_batch(BATCH, [&](u64 i) {
            sink += d(nullptr, (u16)i, 1.5, (u32)i, 2.5, i, 0.5f, filter, (i32)i, 3.5, i);
        });
        total += BATCH;
    }
    benchmark::DoNotOptimize(sink);
    report(state, ours, anchor, total);
}
BENCHMARK(BM_ForwarderElevenArguments);

} // namespace

BENCHMARK_MAIN();
