// The binding of the outside `task` module: task graphs that spread a per-frame update over
// threads. Every deliverable fills its own table when the loader finds both it and `task` loaded.
#pragma once

#include "km_sys/types.h"

struct shared_shared;

// A run of `count` tasks: function(data, unused, index) once for every index below count.
struct task_linear_description {
    void* task_manager;
    void (*function)(void* data, u64 unused, u64 index);
    void* data;
    u64 count;
    u64 flags;  // zero
};

typedef void* (*task_graph_execute_linear_fn)(const task_linear_description* description);
typedef void (*task_graph_wait_fn)(void* graph);
// Slots nothing in this system calls keep the untyped form.
typedef void* (*task_fn)();

// Slots are called by name; nothing indexes the table as a whole.
struct task_api {
    task_fn task_task_manager_create;
    task_fn task_task_manager_destroy;
    task_fn task_graph_create;
    task_fn task_graph_destroy;
    task_fn task_graph_execute;
    task_graph_execute_linear_fn task_graph_execute_linear;
    task_fn task_graph_execute_one;
    task_fn task_graph_execute_single_threaded_and_wait;
    task_graph_wait_fn task_graph_wait;
    task_fn task_graph_increment_linear;
};
static_assert(sizeof(task_api) == 10 * sizeof(void*));

// This deliverable's table; every slot null until the task library is bound.
extern task_api g_task_api;

// The export names in slot order.
extern const char* const task_api_names[10];
