// FILTER over 1,000 GFX ids with a two-link chain: the chain compiled once per FILTER call and run
// as a record per element (ours), against handing the same text to the entity module for every
// element with evaluate_chain_string_args (the anchor). Both run in the entity stand-in, in
// alternating batches; "ratio" is anchor time / our time (goal: at least 1; compiling the chain
// once must cost less than evaluating its text for every element).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/shared.h"
#include "orfl/media/property/chain_strings.h"
#include "orfl/media/property/ui_property.h"

namespace {

using clock_type = std::chrono::steady_clock;
// The chain reads each element's id and keeps it when the id is greater than ARG('0'); with ids 1
// to 1000 and ARG('0') set to 500 below, ids 501 to 1000 pass, so both sides must keep exactly
// ELEMENTS / 2.
constexpr const char* CHAIN = "ID.GT(ARG('0'))";
constexpr u64 ELEMENTS = 1000;

property_value u64_value(u64 x) {
    property_value v{};
    v.type = PROPERTY_U64;
    v.count = 1;
    v.payload = x;
    return v;
}

// A self holding exactly one value yields its low 16 bits as the id; any other count yields 0.
u64 fn_id(property_chain_call* call) {
    *call->result = u64_value(call->self.count == 1 ? call->self.payload & 0xFFFF : 0);
    return 0;
}
// True only with exactly one argument and self strictly above it, so a missing argument filters
// every element out.
u64 fn_gt(property_chain_call* call) {
    property_value v{};
    v.type = PROPERTY_BOOL;
    v.count = 1;
    v.payload = call->arg_count == 1 && call->self.payload > call->args[0].payload;
    *call->result = v;
    return 0;
}

struct world {
    entity_component_system system{};
    // Bytes handed to FILTER as its user data, both in the registered entry and in each filter()
    // call.
    alignas(8) u8 context[112]{};
    std::vector<u16> ids = std::vector<u16>(ELEMENTS);
    std::vector<u8> scratch = std::vector<u8>(8192);
    property_value list{};
    property_value args[2];
    bool ready = false;

    world() {
        // A missing entity module leaves ready false, and the benchmark then skips instead of
        // failing.
        shared_shared* library = shared_shared_create("entity", true, nullptr);
        if (library == nullptr) return;
        initialize_pointers_entity(library);
        g_entity_api.property_component_system_create(nullptr, &system);
        property_component_system* ps = (property_component_system*)&system;
        const u32 gfx = ENTITY_WORLD_GFX;
        // The world GFX kind goes at offset 0 and the property system's address at offset 80 of
        // the context.
        std::memcpy(context, &gfx, 4);
        std::memcpy(context + 80, &ps, 8);
        // ID is looked up on GFX entities and gives a U64, and GT is looked up on that U64 and
        // gives a bool, which is what lets the chain text resolve link by link.
        const property_chain_entry entries[3] = {
            {PROPERTY_ENTITY, ENTITY_WORLD_GFX, "ID", PROPERTY_U64, 0, nullptr, fn_id},
            {PROPERTY_U64, 0, "GT", PROPERTY_BOOL, 0, nullptr, fn_gt},
            {0, 0, "FILTER", 0, 0, context, property_fn_FILTER},
        };
        g_entity_api.property_component_system_register_property_chain_entries(ps, entries, 3);
        for (u64 i = 0; i < ELEMENTS; ++i)
            ids[i] = (u16)(i + 1);
        property_value_set_entities(&list, ids.data(), ENTITY_WORLD_GFX, ELEMENTS);
        args[0].type = PROPERTY_TEXT;
        args[0].count = 1;
        args[0].payload = (u64)(uintptr_t)CHAIN;
        args[1] = u64_value(ELEMENTS / 2);
        ready = true;
    }

    // One FILTER call over all 1000 ids, with the chain text as its first argument and the
    // threshold as its second; the kept count comes back in result.count.
    u64 filter() {
        property_value result{};
        property_chain_call call{};
        call.user_data = context;
        call.scratch = scratch.data();
        call.scratch_capacity = scratch.size();
        call.self = list;
        call.result = &result;
        call.args = args;
        call.arg_count = 2;
        property_fn_FILTER(&call);
        return result.count;
    }

    // Each element is wrapped as a one-entity list and evaluated from the chain text, with only
    // the threshold passed, so it becomes ARG('0'). Kept ids go into scratch, 2000 bytes at most,
    // which fits its 8192.
    u64 per_element_text() {
        property_component_system* ps = (property_component_system*)&system;
        u16* kept = (u16*)scratch.data();
        u64 n = 0;
        alignas(16) u8 nested[4096];
        for (u64 i = 0; i < ELEMENTS; ++i) {
            property_value element{};
            property_value_set_entities(&element, &ids[i], ENTITY_WORLD_GFX, 1);
            property_value result{};
            g_entity_api.property_component_system_evaluate_chain_string_args(
                ps, CHAIN, &element, &result, &args[1], 1, nested, sizeof(nested));
            if ((u8)result.payload != 0) kept[n++] = ids[i];
        }
        return n;
    }
};

template <class F> double time_batch(u64 calls, F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void BM_FilterCompiledOnceAgainstTextPerElement(benchmark::State& state) {
    // Built once and shared by every run, so setup is never timed.
    static world w;
    if (!w.ready) {
        state.SkipWithError("entity stand-in not found beside the program");
        return;
    }
    // Both sides must agree on 500 kept ids before any timing, or the comparison means nothing.
    if (w.filter() != ELEMENTS / 2 || w.per_element_text() != ELEMENTS / 2) {
        state.SkipWithError("the two sides disagree");
        return;
    }
    constexpr u64 calls = 4;
    double ours = 0, ref = 0;
    for (auto _ : state) {
        ours += time_batch(calls, [&] { benchmark::DoNotOptimize(w.filter()); });
        ref += time_batch(calls, [&] { benchmark::DoNotOptimize(w.per_element_text()); });
    }
    state.counters["ratio"] = ref / ours;
    // Totals span calls × iterations FILTER passes; dividing by that count and then by 1000 gives
    // microseconds per pass.
    state.counters["ours_us"] = ours / double(calls * state.iterations()) / 1000.0;
    state.counters["ref_us"] = ref / double(calls * state.iterations()) / 1000.0;
}
BENCHMARK(BM_FilterCompiledOnceAgainstTextPerElement)->Unit(benchmark::kMicrosecond);

} // namespace

// Supplies main, which runs the benchmark registered above.
BENCHMARK_MAIN();
