// Stand-in of the `task` module. Task graphs run inline on the calling thread: a linear graph
// calls its function once per index before it returns, so a wait has nothing left to do.
#include "core/task.h"
#include "km_sys/memory.h"
#include "km_sys/types.h"

namespace {

struct task_manager {
    u64 reserved;
};

// Every graph has finished by the time a handle is handed out; the handle only has to be non-null.
u8 s_finished_graph;

} // namespace

KM_EXPORT void* task_task_manager_create(void*) {
    task_manager* manager = (task_manager*)sys_malloc(sizeof(task_manager));
    manager->reserved = 0;
    return manager;
}

KM_EXPORT void task_task_manager_destroy(void* manager) {
    sys_free(manager);
}

KM_EXPORT void* task_graph_create(void*) {
    return &s_finished_graph;
}

KM_EXPORT void task_graph_destroy(void*) {}

KM_EXPORT void* task_graph_execute(void*) {
    return &s_finished_graph;
}

KM_EXPORT void* task_graph_execute_linear(const task_linear_description* description) {
    for (u64 i = 0; i < description->count; ++i)
        description->function(description->data, 0, i);
    return &s_finished_graph;
}

KM_EXPORT void* task_graph_execute_one(void*) {
    return &s_finished_graph;
}

KM_EXPORT void task_graph_execute_single_threaded_and_wait(void*) {}

KM_EXPORT void task_graph_wait(void*) {}

KM_EXPORT void task_graph_increment_linear(void*) {}
