// The audio component system's lookup: an event that names no audio record, evaluated over a
// database of 256 records, against a bare strided scan of the same records' name-hash words (the
// floor of a linear scan). Both run in alternating batches over the same array; "ratio" is scan
// time / our time (goal: at least 1 / 1.2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "km_sys/hash.h"
#include "media/audio_system.h"
#include "standin/common/audio_database.h"

namespace {

using clock_type = std::chrono::steady_clock;

template <class F> double time_batch(u64 calls, F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < calls; ++i)
        f(i);
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void BM_AudioEventWithoutRecord(benchmark::State& state) {
    const u32 n = (u32)state.range(0);
    std::vector<audio_record> records(n);
    for (u32 i = 0; i < n; ++i) {
        const std::string name = "ORFL_EVENT_" + std::to_string(i);
        audio_db_record_init(&records[i], name.c_str());
        audio_db_set_event(&records[i].default_block, "event:/sfx/x");
    }
    const std::vector<u8> file = audio_db_file(records.data(), records.size());
    audio_component_context context;
    std::memset((void*)&context, 0, sizeof(context));
    const u16 placeholder = 0;
    core_array_push(&context.instances.links, placeholder);
    audio_database_load(&context.records, file.data(), file.size());

    // Two event names that no record carries, alternated.
    const u64 missing[2] = {km_hash("ORFL_EVENT_NONE", 15), km_hash("anim_event_start", 16)};
    constexpr u64 calls = 256;
    double ours = 0;
    double ref = 0;
    u64 found = 0;
    for (auto _ : state) {
        ours += time_batch(calls, [&](u64 i) { audio_on_event(&context, missing[i & 1], nullptr, 0); });
        ref += time_batch(calls, [&](u64 i) {
            const u64 hash = missing[i & 1];
            const audio_record* r = context.records.data;
            for (u32 k = 0; k < context.records.count; ++k)
                found += r[k].name.hash == hash;
            benchmark::DoNotOptimize(found);
        });
    }
    const double total = double(calls * state.iterations());
    state.counters["ratio"] = ref / ours;
    state.counters["ours_ns"] = ours / total;
    state.counters["ref_ns"] = ref / total;
    array_free(&context.records);
    array_free(&context.instances.links);
}
BENCHMARK(BM_AudioEventWithoutRecord)->Arg(256);

} // namespace

BENCHMARK_MAIN();
