// ANIM2D_SYSTEM update as a task graph on real worker threads gives the same matrices, uploads
// and events as the serial update.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "core/reactor.h"
#include "core/task.h"
#include "orfl/media/entity_render/model_files.h"
#include "orfl/media/tests/support/anim2d_test_env.h"

namespace {

// A linear graph runs on four threads that take indices in turn; the wait joins them.
struct worker_graph {
    // The graph's description, read by all four threads; it belongs to the caller, and only
    // execute_linear and wait_graph touch it.
    const task_linear_description* description = nullptr;
    // Shared cursor: each fetch_add hands out one index to exactly one thread, so every index from
    // 0 to count - 1 runs once, whichever thread takes it.
    std::atomic<u64> next{0};
    std::vector<std::thread> threads;
};

// Counts execute_linear calls; the test zeroes it before the threaded run and expects one graph
// for each of the 30 updates.
int g_graphs = 0;

void* execute_linear(const task_linear_description* d) {
    g_graphs++;
    // Heap-allocated so the handle outlives this call; wait_graph joins the threads and then
    // deletes it.
    worker_graph* g = new worker_graph;
    g->description = d;
    for (int t = 0; t < 4; ++t)
        g->threads.emplace_back([g] {
            // fetch_add returns the value before the increment, so a thread stops as soon as the
            // index it drew reaches count; the second argument to the function is always 0 here.
            for (u64 i; (i = g->next.fetch_add(1)) < g->description->count;)
                g->description->function(g->description->data, 0, i);
        });
    return g;
}

void wait_graph(void* handle) {
    worker_graph* g = (worker_graph*)handle;
    // All threads must finish before the delete, because each still reads g->next and
    // g->description until its loop ends.
    for (std::thread& t : g->threads)
        t.join();
    delete g;
}

// Binds the worker graph and a task manager into the core for one scope.
struct task_workers {
    // The saved API, core and manager are restored in the destructor, so the doubles installed
    // here end with the scope.
    task_api saved_api = g_task_api;
    core_context* saved_core = g_core;
    core_context local{};
    int manager = 0;
    task_workers() {
        // With no core present, the member `local` stands in for it; the destructor later sets
        // g_core back to the saved value, which may be null.
        if (g_core == nullptr) g_core = &local;
        saved_manager = g_core->task_manager;
        // Gives the core a non-null task manager: the address of the dummy int.
        g_core->task_manager = &manager;
        g_task_api.task_graph_execute_linear = (decltype(g_task_api.task_graph_execute_linear))execute_linear;
        g_task_api.task_graph_wait = (decltype(g_task_api.task_graph_wait))wait_graph;
    }
    ~task_workers() {
        // The manager is restored through g_core before g_core itself is restored, because g_core
        // may still point at `local`.
        g_core->task_manager = saved_manager;
        g_core = saved_core;
        g_task_api = saved_api;
    }
    // Although it is declared after the constructor, its default initializer runs before the
    // constructor body, so the body's write is not overwritten.
    void* saved_manager = nullptr;
};

// A 32-bone chain whose every bone turns and moves, with events on two frames.
std::vector<u8> busy_file() {
    model_file_model m = anim2d_chain_model("busy", 32);
    model_file_clip clip;
    clip.name = "go";
    clip.frames = 12;
    clip.duration = 1.5f;
    for (u16 b = 0; b < 32; ++b) {
        clip.tracks.push_back(anim2d_x_track(b, 12, 0.1f * (b + 1)));
        model_file_track turn;
        turn.kind = 12;
        turn.bone = b;
        for (int f = 0; f < 12; ++f) {
            // Each bone turns at its own rate: bone 7 (7 % 5 + 1 = 3) at frame 4 gives a = 0.05 *
            // 4 * 3 = 0.6; the four values have unit length because sin² + cos² = 1.
            const f32 a = 0.05f * f * (b % 5 + 1);
            turn.values.insert(turn.values.end(), {0.0f, std::sin(a), 0.0f, std::cos(a)});
        }
        clip.tracks.push_back(turn);
    }
    m.clips.push_back(clip);
    m.events.push_back({"go", "hit", "busy.bone7", 3, 8});
    m.events.push_back({"go", "tick", "", 5, 5});
    return anim2d_file({m});
}

struct run_result {
    std::vector<world_matrix> model, skin;
    std::vector<std::tuple<u16, u64, u64>> events; // entity, event name, start or stop
    std::vector<u8> bones_buffer;
};

run_result run(bool tasks) {
    anim2d_test_env env;
    env.add_file("busy.model", busy_file());
    // 64 bytes give 512 bits, which is enough for the 400-entity capacity; 0x55 sets alternate
    // bits.
    std::vector<u8> bits(64, 0x55); // every second entity visible
    const u8* visible = bits.data();
    anim2d_test_system s(env, 400, 32, &visible);
    for (u16 id = 0; id < 300; ++id) {
        // Parameters cycle across ids: the float runs from 0.5 to 0.99 every 50 ids, and the two
        // flags follow id % 3 and id % 2.
        anim2d_play_request q = anim2d_request("go", 0.5f + 0.01f * (id % 50), id % 3, id % 2);
        if (id % 7 == 0) q.speed = -q.speed;
        q.random_start = id % 4 == 0;
        s.bind(id, "busy", q);
        // Even ids start at staggered times, for example id 10 at 0.5.
        if (id % 2 == 0) anim2d_component_system_set_time(s.sys(), id, 0.05 * id);
    }
    // Drops events raised while binding, so only the updates' events are compared.
    anim2d_raised().clear();
    // Workers are installed only after binding, so only the 30 updates go through the task graph;
    // the unique_ptr restores the core when run returns.
    std::unique_ptr<task_workers> workers(tasks ? new task_workers : nullptr);
    for (int frame = 0; frame < 30; ++frame) {
        // The tick fraction steps 0.0, 0.1, …, 1.0 and repeats every 11 frames.
        anim2d_component_system_set_tick_fraction(s.sys(), 0.1f * (frame % 11));
        s.update(0.033);
    }
    run_result out;
    out.model.assign(s.ctx()->model.begin(), s.ctx()->model.end());
    out.skin.assign(s.ctx()->skin.begin(), s.ctx()->skin.end());
    for (const anim2d_raised_event& e : anim2d_raised())
        out.events.push_back({e.record.entity, modelblob_read<u64>(e.record.event, 120), e.hash});
    // Threads raise events in no fixed order, so both runs are sorted before comparison.
    std::sort(out.events.begin(), out.events.end());
    out.bones_buffer = env.buffer("bones_ssbo")->bytes;
    return out;
}

TEST(Anim2dThreads, TaskGraphMatchesTheSerialUpdate) {
    const run_result serial = run(false);
    g_graphs = 0;
    const run_result threaded = run(true);
    EXPECT_EQ(g_graphs, 30); // one graph per update
    ASSERT_EQ(serial.model.size(), threaded.model.size());
    // 64 bytes per matrix (16 floats); memcmp demands bit-identical results, which is stricter
    // than a float tolerance.
    EXPECT_EQ(std::memcmp(serial.model.data(), threaded.model.data(), serial.model.size() * 64), 0);
    EXPECT_EQ(std::memcmp(serial.skin.data(), threaded.skin.data(), serial.skin.size() * 64), 0);
    EXPECT_EQ(serial.bones_buffer, threaded.bones_buffer);
    // Guards against the two runs matching only because neither raised any event.
    EXPECT_FALSE(serial.events.empty());
    EXPECT_EQ(serial.events, threaded.events);
}

} // namespace
