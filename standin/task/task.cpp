// Stand-in of the `task` module. A manager made by task_task_manager_create runs graphs inline on
// the calling thread: a linear graph calls its function once per index before it returns, so a
// wait has nothing left to do. Tests can make a manager with real worker threads
// (standin_task_manager_create_threaded): its linear graphs run on those threads and a wait blocks
// until every index has run.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/task.h"
#include "km_sys/guard/thread_guard.h"
#include "km_sys/types.h"

namespace {

// One linear graph in flight on a threaded manager.
struct linear_graph {
    task_linear_description description;
    u64 next = 0; // the next index to hand out (under the manager's lock)
    std::mutex mutex;
    std::condition_variable finished;
    u64 done = 0; // indices that have run (under the graph's lock)
};

struct task_manager {
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable work;
    std::deque<linear_graph*> queue; // graphs with indices not yet handed out
    bool stopping = false;
};

// Every inline graph has finished by the time a handle is handed out; the handle only has to be
// non-null.
u8 s_finished_graph;

u32 worker_loop(void* argument) {
    task_manager* manager = static_cast<task_manager*>(argument);
    for (;;) {
        linear_graph* graph;
        u64 index;
        {
            std::unique_lock<std::mutex> lock(manager->mutex);
            manager->work.wait(lock, [&] { return manager->stopping || !manager->queue.empty(); });
            if (manager->queue.empty()) return 0;
            graph = manager->queue.front();
            index = graph->next++;
            // Once every index is handed out the graph leaves the queue: its waiter may free it as
            // soon as the last index has run.
            if (graph->next >= graph->description.count) manager->queue.pop_front();
        }
        const task_linear_description& d = graph->description;
        d.function(d.data, 0, index);
        std::lock_guard<std::mutex> lock(graph->mutex);
        if (++graph->done == d.count) graph->finished.notify_all();
    }
}

} // namespace

KM_EXPORT void* task_task_manager_create(void*) {
    return new task_manager();
}

KM_EXPORT void task_task_manager_destroy(void* manager) {
    task_manager* m = (task_manager*)manager;
    if (m == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->stopping = true;
    }
    m->work.notify_all();
    for (std::thread& t : m->workers)
        t.join();
    delete m;
}

KM_EXPORT void* task_graph_create(void*) {
    return &s_finished_graph;
}

KM_EXPORT void task_graph_destroy(void*) {}

KM_EXPORT void* task_graph_execute(void*) {
    return &s_finished_graph;
}

KM_EXPORT void* task_graph_execute_linear(const task_linear_description* description) {
    task_manager* manager = (task_manager*)description->task_manager;
    if (manager == nullptr || manager->workers.empty() || description->count == 0) {
        for (u64 i = 0; i < description->count; ++i)
            description->function(description->data, 0, i);
        return &s_finished_graph;
    }
    linear_graph* graph = new linear_graph();
    graph->description = *description;
    {
        std::lock_guard<std::mutex> lock(manager->mutex);
        manager->queue.push_back(graph);
    }
    manager->work.notify_all();
    return graph;
}

KM_EXPORT void* task_graph_execute_one(void*) {
    return &s_finished_graph;
}

KM_EXPORT void task_graph_execute_single_threaded_and_wait(void*) {}

// Returns once every index of the graph has run; a threaded graph's handle is then released.
KM_EXPORT void task_graph_wait(void* graph) {
    if (graph == nullptr || graph == &s_finished_graph) return;
    linear_graph* g = (linear_graph*)graph;
    {
        std::unique_lock<std::mutex> lock(g->mutex);
        g->finished.wait(lock, [&] { return g->done == g->description.count; });
    }
    delete g;
}

KM_EXPORT void task_graph_increment_linear(void*) {}

// ---- hooks for tests ----

// A manager whose linear graphs run on `workers` threads of its own (0: inline, as the default).
KM_EXPORT void* standin_task_manager_create_threaded(u32 workers) {
    task_manager* manager = new task_manager();
    // Engine code runs on these threads: they get what every km_sys thread has around its entry.
    for (u32 i = 0; i < workers; ++i)
        manager->workers.emplace_back(km_thread_guard_run, "task worker", worker_loop, manager);
    return manager;
}
