// CHILD_WITH_ID_RECURSIVE on a 10,000-entity tree (a complete 4-ary tree in the entity stand-in's
// family and id systems; the id sought sits on the last entity of the depth-first order, so the
// whole tree is walked), called through a prepared call record, against a plain recursive
// depth-first walk of the same tables (the anchor), which hashes the same text once too. The two
// run in alternating batches; "ratio" is anchor time / our time (goal: at least 1 / 1.5; ours
// keeps a stack of its own and bounds its visits, so a broken family can neither loop nor
// overflow the call stack).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/property/ui_property.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr u32 ENTITIES = 10000;
constexpr const char* NEEDLE = "needle";

// The anchor: entity, its subtree, then its next sibling, by recursion.
u16 walk(const family_info* rows, const hashed_name* ids, u16 e, u64 hash) {
    if (ids[e].hash == hash) return e;
    const u16 first = rows[e].first_child;
    for (u16 c = first; c != 0;) {
        const u16 found = walk(rows, ids, c, hash);
        if (found != 0) return found;
        c = rows[c].next;
        if (c == first) break;
    }
    return 0;
}

struct world {
    entity_manager* manager = nullptr;
    entity_component_system family{}, ids{};
    world_property_context context{};
    property_value needle_arg{};
    u16 last = 0;
    bool ready = false;

    world() {
        shared_shared* library = shared_shared_create("entity", true, nullptr);
        if (library == nullptr) return;
        initialize_pointers_entity(library);
        manager = g_entity_api.entity_entity_manager_create(nullptr);
        g_entity_api.family_component_system_create(nullptr, &family);
        g_entity_api.id_component_system_create(nullptr, &ids);
        g_entity_api.entity_entity_manager_register_system(manager, &family);
        g_entity_api.entity_entity_manager_register_system(manager, &ids);
        for (u32 i = 1; i <= ENTITIES; ++i) {
            const u16 id = g_entity_api.entity_entity_manager_create_entity(manager, nullptr, 0, 0);
            if (id != i) return;
            if (i > 1)
                g_entity_api.family_component_system_set_relation((family_component_system*)&family, id,
                                                                  (u16)((i - 2) / 4 + 1), 2);
        }
        // Every entity has an id; the last in depth-first order has the one sought.
        const family_info* rows =
            g_entity_api.family_component_system_get_family_info((family_component_system*)&family, 0, 0);
        last = 1;
        while (rows[last].first_child != 0)
            last = rows[rows[last].first_child].previous;
        for (u16 i = 1; i <= ENTITIES; ++i) {
            hashed_name id{};
            const char* text = i == last ? NEEDLE : "other";
            std::memcpy(id.name, text, std::strlen(text));
            id.hash = km_hash(text, std::strlen(text));
            g_entity_api.id_component_system_set_ids(&ids, &i, &id, 1);
        }
        context.world = ENTITY_WORLD_UI;
        context.manager = manager;
        context.family = (family_component_system*)&family;
        context.ids = &ids;
        needle_arg.type = PROPERTY_TEXT;
        needle_arg.count = 1;
        needle_arg.payload = (u64)(uintptr_t)NEEDLE;
        ready = true;
    }

    u16 ours() {
        property_value result{};
        property_chain_call call{};
        call.user_data = &context;
        property_value_set_entities(&call.self, &ROOT, ENTITY_WORLD_UI, 1);
        call.result = &result;
        call.args = &needle_arg;
        call.arg_count = 1;
        property_fn_CHILD_WITH_ID_RECURSIVE(&call);
        return (u16)result.payload;
    }

    u16 anchor() {
        const family_info* rows =
            g_entity_api.family_component_system_get_family_info((family_component_system*)&family, 0, 0);
        const hashed_name* table = nullptr;
        g_entity_api.id_component_system_get_ids(&ids, &table);
        return walk(rows, table, ROOT, km_hash(NEEDLE, std::strlen(NEEDLE)));
    }

    static constexpr u16 ROOT = 1;
};

template <class F> double time_batch(u64 calls, F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void BM_ChildWithIdRecursiveAgainstRecursiveWalk(benchmark::State& state) {
    static world w;
    if (!w.ready) {
        state.SkipWithError("entity stand-in not found beside the program");
        return;
    }
    if (w.ours() != w.last || w.anchor() != w.last) {
        state.SkipWithError("the two walks disagree");
        return;
    }
    constexpr u64 calls = 8;
    double ours = 0, ref = 0;
    for (auto _ : state) {
        ours += time_batch(calls, [&] { benchmark::DoNotOptimize(w.ours()); });
        ref += time_batch(calls, [&] { benchmark::DoNotOptimize(w.anchor()); });
    }
    state.counters["ratio"] = ref / ours;
    state.counters["ours_us"] = ours / double(calls * state.iterations()) / 1000.0;
    state.counters["ref_us"] = ref / double(calls * state.iterations()) / 1000.0;
}
BENCHMARK(BM_ChildWithIdRecursiveAgainstRecursiveWalk)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
