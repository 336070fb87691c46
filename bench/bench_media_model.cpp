// The model system's update: N visible model entities listed by the visibility filter in each of
// 20 views, turned into indirect draw commands (at most 65535 a frame) and uploaded in one write,
// against a bare loop that writes the same commands from the same lists and slots and copies them
// the same way. Both run in alternating batches; "ratio" is bare time / our time (goal: at least
// 1 / 1.5). "differ" counts commands that are not equal to the bare loop's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "orfl/media/entity_render/model.h"
#include "orfl/media/tests/support/model_test_env.h"
#include "orfl/media/entity_render/visibility.h"
#include "standin/common/model_file.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Each of the 20 views lists the same entities, so one update considers up to 20 times the visible
// count.
constexpr u32 kViews = 20;

template <class F> double time_batch(F&& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

// One shared id list 0 to visible - 1; every view holds one list pointing at it with length
// visible.
struct visible_lists {
    std::vector<u16> ids;
    std::vector<u16*> lists;
    std::vector<u64> lengths;
    std::vector<model_draw_list> views;

    // Hands back all 20 views whatever the query asks; state is the visible_lists pointer
    // registered with the filter below.
    static void filter(model_visibility_query* query) {
        visible_lists* self = (visible_lists*)query->state;
        *query->out_lists = self->views.data();
        *query->out_count = self->views.size();
    }
};

void BM_ModelUpdate(benchmark::State& state) {
    const u32 visible = (u32)state.range(0);
    model_test_env env;
    env.add_pipeline("model_static");
    env.add_pipeline("model_static_shadow");
    env.files = {{"bench.model", model_file({model_file_simple_geometry("crate", "model_static", 8,
                                                                        {0, 1, 2, 2, 3, 0, 4, 5, 6})})}};
    // Per-view pipeline names: view 17 uses model_static, every other view the shadow pipeline.
    std::vector<std::string> table(kViews, "model_static_shadow");
    table[17] = "model_static";
    model_test_system models;
    models.create(env, kViews, {"model_static"}, table, 65535);
    for (u32 e = 0; e < visible; ++e)
        models.set_model("crate", (u16)e);

    visible_lists lists;
    lists.ids.resize(visible);
    for (u32 e = 0; e < visible; ++e)
        lists.ids[e] = (u16)e;
    // lists and lengths are sized in full before the views take addresses of their elements, so
    // those addresses do not move afterwards.
    lists.lists.assign(kViews, lists.ids.data());
    lists.lengths.assign(kViews, visible);
    for (u32 v = 0; v < kViews; ++v)
        lists.views.push_back({&lists.lists[v], &lists.lengths[v], 1});
    model_component_system_set_visibility_filter(models.system(), &lists, visible_lists::filter);

    model_system_context* c = models.context();
    std::vector<model_draw_command> bare(MODEL_MAX_COMMANDS);
    std::vector<u8> upload(MODEL_MAX_COMMANDS * MODEL_COMMAND_SIZE);
    auto bare_loop = [&]() {
        u32 written = 0;
        // Stops once MODEL_MAX_COMMANDS are written; with 3000 visible the 20 views give 60000
        // candidates, while with 65535 the first view alone fills the cap if every slot passes.
        for (u32 v = 0; v < kViews && written < MODEL_MAX_COMMANDS; ++v) {
            const model_draw_list& view = lists.views[v];
            for (u64 l = 0; l < view.list_count; ++l) {
                for (u64 i = 0; i < view.lengths[l] && written < MODEL_MAX_COMMANDS; ++i) {
                    const u16 id = view.lists[l][i];
                    const model_entity_slot& slot = c->slots[id];
                    const model_object* m = slot.model;
                    // Slots that are disabled, have no model or use a disabled base pipeline give
                    // no command.
                    if (slot.enabled == 0 || m == nullptr || c->enabled_pipelines[m->base_pipeline] == 0)
                        continue;
                    // The command holds index count, one instance, first index, vertex offset and
                    // the entity id.
                    bare[written++] = {m->index_count, 1, m->first_index, m->vertex_offset, id};
                }
            }
        }
        // One copy of all written commands, matching our side's single upload.
        std::memcpy(upload.data(), bare.data(), (u64)written * MODEL_COMMAND_SIZE);
        benchmark::DoNotOptimize(upload.data());
        return written;
    };

    constexpr int kBatch = 8;
    double ours = 0, ref = 0;
    for (auto _ : state) {
        ours += time_batch([&] {
            for (int i = 0; i < kBatch; ++i)
                models.update();
        });
        ref += time_batch([&] {
            for (int i = 0; i < kBatch; ++i)
                bare_loop();
        });
    }
    // Run once more after timing so bare holds a fresh frame; it is then compared byte by byte
    // with the commands left by the last update.
    const u32 written = bare_loop();
    u64 differ = 0;
    for (u32 i = 0; i < written; ++i)
        differ += std::memcmp(&bare[i], &c->commands[i], MODEL_COMMAND_SIZE) != 0;
    // Eight passes per side per iteration; nanoseconds / 1000 gives microseconds per pass.
    const double total = double(kBatch * state.iterations());
    state.counters["ratio"] = ref / ours;
    state.counters["ours_us"] = ours / total / 1000.0;
    state.counters["bare_us"] = ref / total / 1000.0;
    state.counters["commands"] = written;
    state.counters["differ"] = (double)differ;
}
BENCHMARK(BM_ModelUpdate)->Arg(65535)->Arg(3000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
