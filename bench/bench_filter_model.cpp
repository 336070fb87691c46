// The inventory filter model's rebuild with 20 open panels over 500 leaves (10 classifications of
// 50 modifiers each, in the entity stand-in's systems; every panel resolves to a game entity of
// its own, some of whose modifiers are blocked), in the steady state where the rows exist and
// only the states are refreshed, against a plain loop over one flat array of the same rows making
// the same filter queries and category states (the anchor). The two run in alternating batches;
// "ratio" is anchor time / our time (goal: at least 1 / 1.2 = 0.83).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "orfl/media/ui/filter_model.h"
#include "standin/entity/standin_entity.h"

namespace {

using clock_type = std::chrono::steady_clock;
// 20 panels over 10 classes of 50 modifiers; the model's master list should then hold 10 * 51 =
// 510 rows, one category row and 50 leaves per class.
constexpr u32 PANELS = 20;
constexpr u32 CLASSES = 10;
constexpr u32 PER_CLASS = 50;

// kind 0 marks a category row; a leaf's state is 1 if its tag is allowed, and a category's is 0
// when none, 1 when all, 2 when only some of its leaves are.
struct flat_row {
    hashed_name tag;
    u8 kind;
    u8 state;
};

struct world {
    entity_component_system ui_property{}, classifications{}, modifiers{}, filters{};
    game_entity_world game_world{};
    game_state_record game{};
    media_state* state = nullptr;
    std::vector<std::string> names;
    // Row i of panel p sits at p * per_panel + i.
    std::vector<flat_row> flat; // PANELS copies of the rows
    bool ready = false;

    world() {
        // Leaves ready false, so the benchmark skips instead of failing.
        shared_shared* library = shared_shared_create("entity", true, nullptr);
        if (library == nullptr) return;
        initialize_pointers_entity(library);
        auto f = [&](const char* name) { return shared_shared_load_function(library, name); };
        auto classify = (standin_entity_classification_add_fn*)f("standin_entity_classification_add");
        auto define = (standin_entity_modifier_define_fn*)f("standin_entity_modifier_define");
        auto set_context = (standin_entity_set_context_fn*)f("standin_entity_set_context");
        auto filter_create = (void (*)(const void*, entity_component_system*))f("filter_system_create");
        auto toggle =
            (void (*)(entity_component_system*, u16, const hashed_name*))f("filter_system_toggle_filter");
        if (classify == nullptr || define == nullptr || set_context == nullptr || toggle == nullptr) return;
        g_entity_api.property_component_system_create(nullptr, &ui_property);
        g_entity_api.classification_component_system_create(nullptr, &classifications);
        g_entity_api.modifier_system_create(nullptr, &modifiers);
        filter_create(nullptr, &filters);
        // Each modifier is defined under its class's hash; names keeps the order c * 50 + m, which
        // the blocking loop below indexes.
        for (u32 c = 0; c < CLASSES; ++c) {
            const std::string cname = "class_" + std::to_string(c);
            classify(&classifications, cname.c_str(), 1);
            const u64 chash = km_hash(cname.data(), cname.size());
            for (u32 m = 0; m < PER_CLASS; ++m) {
                const std::string mname = "modifier_" + std::to_string(c) + "_" + std::to_string(m);
                const standin_modifier_definition d{mname.c_str(), 0, &chash, 1, nullptr, nullptr};
                define(&modifiers, &d);
                names.push_back(mname);
            }
        }
        game_world = {&classifications, &modifiers, &filters, nullptr, nullptr};
        game.entity_world = &game_world;
        // calloc leaves the whole media_state zeroed except the property system and filter model
        // set next.
        state = (media_state*)std::calloc(1, sizeof(media_state));
        state->ui_property = (property_component_system*)&ui_property;
        filter_ui_model_init(&state->filter_model, state);
        // Panel p has context id 100 + p, and its value names game entity p, the same number given
        // to toggle and to the anchor's query.
        for (u16 p = 1; p <= PANELS; ++p) {
            property_value v{};
            v.type = 2;
            v.count = 1;
            v.type_hash = 107654; // a game entity
            v.payload = p;
            set_context((property_component_system*)&ui_property, (u16)(100 + p), &v);
            // Every seventh modifier after the panel's number is blocked for its entity.
            for (u32 i = p; i < names.size(); i += 7) {
                // The tag starts zeroed, then gets the name's bytes and the same km_hash used for
                // the classes.
                hashed_name tag{};
                std::memcpy(tag.name, names[i].data(), names[i].size());
                tag.hash = km_hash(names[i].data(), names[i].size());
                toggle(&filters, p, &tag);
            }
            property_value list{};
            // The list is fetched for every context in panel order; agree() reads active_instances
            // by that same index.
            filter_ui_get_list(&state->filter_model, (u16)(100 + p), &list);
        }
        // This first rebuild creates the rows, so the timed rebuilds only refresh states.
        filter_ui_model_rebuild(&state->filter_model, &game);
        const core_array<filter_row>& master = state->filter_model.master_rows;
        // The flat array copies the master rows' tag and kind once per panel, with every state
        // reset to 0.
        for (u32 p = 0; p < PANELS; ++p)
            for (u32 i = 0; i < master.count; ++i)
                flat.push_back({master.data[i].tag, master.data[i].kind, 0});
        // Ready only when the master list has the expected 510 rows.
        ready = master.count == CLASSES * (PER_CLASS + 1);
    }

    void ours() { filter_ui_model_rebuild(&state->filter_model, &game); }

    void anchor() {
        const u32 per_panel = (u32)(flat.size() / PANELS);
        for (u32 p = 0; p < PANELS; ++p) {
            flat_row* rows = flat.data() + (u64)p * per_panel;
            flat_row* category = nullptr;
            u32 seen = 0, allowed = 0;
            for (u32 i = 0; i < per_panel; ++i) {
                // Leaves query the filter for entity p + 1 and add their result to the running
                // counts of the current category.
                if (rows[i].kind != 0) {
                    rows[i].state =
                        g_entity_api.filter_system_is_tag_allowed(&filters, (u16)(p + 1), &rows[i].tag);
                    ++seen;
                    allowed += rows[i].state;
                    continue;
                }
                // A category's state is settled when the next category row begins; for example, 43
                // allowed of 50 seen gives 2.
                if (category != nullptr) category->state = allowed == 0 ? 0 : allowed == seen ? 1 : 2;
                category = &rows[i];
                seen = allowed = 0;
            }
            // The last category of each panel has no row after it, so it is settled here.
            if (category != nullptr) category->state = allowed == 0 ? 0 : allowed == seen ? 1 : 2;
        }
    }

    // Both hold the same states.
    bool agree() {
        // Both run once first, so each side's states are filled before they are compared.
        ours();
        anchor();
        const u32 per_panel = (u32)(flat.size() / PANELS);
        for (u32 p = 0; p < PANELS; ++p) {
            // Instance p must have 510 rows whose states match flat block p row by row.
            const filter_ui_instance* instance = state->filter_model.active_instances.data[p];
            if (instance->rows.count != per_panel) {
                std::fprintf(stderr, "panel %u: %u rows, not %u\n", p, instance->rows.count, per_panel);
                return false;
            }
            for (u32 i = 0; i < per_panel; ++i)
                if (instance->rows.data[i].state != flat[(u64)p * per_panel + i].state) {
                    std::fprintf(stderr, "panel %u row %u: state %u, not %u\n", p, i,
                                 instance->rows.data[i].state, flat[(u64)p * per_panel + i].state);
                    return false;
                }
        }
        return true;
    }
};

template <class F> double time_batch(u64 calls, F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void BM_FilterRebuildAgainstFlatLoop(benchmark::State& state) {
    // Static, so the module loading and first rebuild happen once for all runs.
    static world w;
    if (!w.ready) {
        state.SkipWithError("entity stand-in not found beside the program");
        return;
    }
    // Timing only starts once the two sides give the same states.
    if (!w.agree()) {
        state.SkipWithError("the model and the flat loop disagree");
        return;
    }
    constexpr u64 calls = 4;
    double ours = 0, ref = 0;
    for (auto _ : state) {
        ours += time_batch(calls, [&] { w.ours(); });
        ref += time_batch(calls, [&] { w.anchor(); });
        // Keeps the anchor's writes to the flat rows from being treated as unused.
        benchmark::ClobberMemory();
    }
    state.counters["ratio"] = ref / ours;
    // Nanoseconds per rebuild, divided by 1000 to give microseconds.
    state.counters["ours_us"] = ours / double(calls * state.iterations()) / 1000.0;
    state.counters["ref_us"] = ref / double(calls * state.iterations()) / 1000.0;
}
BENCHMARK(BM_FilterRebuildAgainstFlatLoop)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
