// The binding of the outside `task` module: task graphs that spread a per-frame update over
// threads. Every deliverable fills its own table when the loader finds both it and `task` loaded.
#pragma once

#include "km_sys/types.h"

// A run of `count` tasks: function(data, unused, index) once for every index below count.
struct task_linear_description {
    void* task_manager;
    void (*function)(void* data, u64 unused, u64 index);
    void* data;
    u64 count;
    u64 flags; // zero
};

// g_task_api (every slot null until the task library is bound), its names in slot order
// task_api_names, and task_api_bind.
#define KM_API_LIST "core/task_api.def"
#include "core/api_table.h"
