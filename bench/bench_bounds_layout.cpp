// BOUNDS_SET_X called through the entry the entity module keeps for it, with a prepared call
// record (ours), against bounds_component_system_set_x called directly (the anchor). Both reach
// the ui stand-in's bounds system, loaded beside the program, in alternating batches; "ratio" is
// anchor time / our time (the goal: above 1/3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "api/outside_api.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/base/property_value.h"
#include "standin/entity/standin_entity.h"

namespace {

using clock_type = std::chrono::steady_clock;
// The entity whose x is written on both sides; x() reads element 4 * ENTITY, that is 28, of the
// bounds array.
constexpr u16 ENTITY = 7;
// Calls per batch; each benchmark iteration runs one batch of each side, so the per-call times
// divide by CALLS times the iteration count.
constexpr u64 CALLS = 1000;

// Built once; ready stays false, and the benchmark skips, if either module cannot be opened or the
// BOUNDS_SET_X entry cannot be read back.
struct world {
    entity_component_system property{};
    media_ui_world ui{};
    property_chain_entry entry{};
    property_value self{};
    property_value args[1]{};
    property_value result{};
    property_chain_call call{};
    bool ready = false;

    world() {
        shared_shared* entity = shared_shared_create("entity", true, nullptr);
        shared_shared* ui_module = shared_shared_create("ui", true, nullptr);
        // Nothing below may run without both handles, since the pointer tables are filled from
        // them.
        if (entity == nullptr || ui_module == nullptr) return;
        initialize_pointers_entity(entity);
        initialize_pointers_ui(ui_module);
        g_entity_api.property_component_system_create(nullptr, &property);
        g_ui_api.bounds_component_system_create(nullptr, &ui.systems.bounds);
        ui.type_hash = ENTITY_WORLD_UI;
        // The UI widget set's row, registered as the registrars register it, and read back.
        const property_set& set = PROPERTY_SET_UI_WIDGET;
        // Only the row named BOUNDS_SET_X is registered, with &ui as its user data, so its handler
        // works on the same bounds system that direct() uses.
        for (u32 i = 0; i < set.count; ++i) {
            const property_set_row& row = set.rows[i];
            if (std::strcmp(row.name, "BOUNDS_SET_X") != 0) continue;
            const property_chain_entry e{
                row.self_type, ENTITY_WORLD_UI, row.name, row.result_type, ENTITY_WORLD_UI, &ui, row.handler};
            g_entity_api.property_component_system_register_property_chain_entries(
                (property_component_system*)&property, &e, 1);
        }
        // The timed handler is the one read back from the entity module's kept entries, not
        // row.handler taken straight from the set.
        auto entries = (standin_entity_property_entries_fn*)shared_shared_load_function(
            entity, "standin_entity_property_entries");
        u64 n = 0;
        const property_chain_entry* kept =
            entries != nullptr ? entries((property_component_system*)&property, &n) : nullptr;
        // The last entry with that name wins; with no match, entry keeps its value-initialized
        // null handler and the constructor returns before ready is set.
        for (u64 i = 0; i < n; ++i)
            if (std::strcmp(kept[i].name, "BOUNDS_SET_X") == 0) entry = kept[i];
        if (entry.handler == nullptr) return;
        u16 id = ENTITY;
        // self names the single entity ENTITY of type ENTITY_WORLD_UI.
        property_value_set_entities(&self, &id, ENTITY_WORLD_UI, 1);
        args[0].type = PROPERTY_F32;
        args[0].count = 1;
        // The call record is filled once here; each timed call only rewrites args[0].payload, so
        // setup stays out of the measurement.
        call.user_data = entry.user_data;
        call.self = self;
        call.result = &result;
        call.args = args;
        call.arg_count = 1;
        ready = true;
    }

    bounds_component_system* bounds() { return (bounds_component_system*)&ui.systems.bounds; }
    f32 x() { return g_ui_api.bounds_component_system_get_bounds(bounds())[4u * ENTITY]; }

    void through_entry(f32 v) {
        // The float's bytes are copied into the payload rather than converted.
        std::memcpy(&args[0].payload, &v, sizeof(v));
        entry.handler(&call);
    }
    void direct(f32 v) { g_ui_api.bounds_component_system_set_x(bounds(), ENTITY, v); }
};

template <class F> double time_batch(F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < CALLS; ++i)
        f((f32)i);
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void BM_BoundsSetXThroughItsEntryAgainstDirect(benchmark::State& state) {
    static world w;
    if (!w.ready) {
        state.SkipWithError("entity or ui stand-in not found beside the program");
        return;
    }
    // 12.5 is written through the entry and 3.0 directly, each then read back; the second,
    // different value shows the direct call writes too, so both sides reach the same storage.
    w.through_entry(12.5f);
    const bool set_through_entry = w.x() == 12.5f;
    w.direct(3.0f);
    if (!set_through_entry || w.x() != 3.0f) {
        state.SkipWithError("the two sides disagree");
        return;
    }
    double ours = 0, ref = 0;
    // The two sides alternate inside every iteration, so drift in machine speed falls on both.
    for (auto _ : state) {
        ours += time_batch([&](f32 v) { w.through_entry(v); });
        ref += time_batch([&](f32 v) { w.direct(v); });
    }
    // For example, 3000 ns for our batches against 1000 ns for the anchor's gives 0.33, just under
    // the goal.
    state.counters["ratio"] = ref / ours;
    state.counters["ours_ns"] = ours / double(CALLS * state.iterations());
    state.counters["ref_ns"] = ref / double(CALLS * state.iterations());
}
BENCHMARK(BM_BoundsSetXThroughItsEntryAgainstDirect)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
