// Test hooks of the task stand-in (exports prefixed standin_task_), by signature.
#pragma once

#include "km_sys/types.h"

// A manager whose linear graphs run on `workers` threads of its own (0: inline); destroyed with
// task_task_manager_destroy, which joins the threads.
typedef void* standin_task_manager_create_threaded_fn(u32 workers);
