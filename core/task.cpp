#include "core/task.h"

#include "core/module.h"
#include "km_sys/shared.h"

task_api g_task_api = {};

const char* const task_api_names[10] = {
    "task_task_manager_create",
    "task_task_manager_destroy",
    "task_graph_create",
    "task_graph_destroy",
    "task_graph_execute",
    "task_graph_execute_linear",
    "task_graph_execute_one",
    "task_graph_execute_single_threaded_and_wait",
    "task_graph_wait",
    "task_graph_increment_linear",
};

// Fills the slots in table order, by exact export name; a missing export leaves its slot null.
KM_EXPORT void initialize_pointers_task(shared_shared* library) {
    task_api* api = &g_task_api;
    api->task_task_manager_create = (task_fn)shared_shared_load_function(library, task_api_names[0]);
    api->task_task_manager_destroy = (task_fn)shared_shared_load_function(library, task_api_names[1]);
    api->task_graph_create = (task_fn)shared_shared_load_function(library, task_api_names[2]);
    api->task_graph_destroy = (task_fn)shared_shared_load_function(library, task_api_names[3]);
    api->task_graph_execute = (task_fn)shared_shared_load_function(library, task_api_names[4]);
    api->task_graph_execute_linear =
        (task_graph_execute_linear_fn)shared_shared_load_function(library, task_api_names[5]);
    api->task_graph_execute_one = (task_fn)shared_shared_load_function(library, task_api_names[6]);
    api->task_graph_execute_single_threaded_and_wait = (task_fn)shared_shared_load_function(library, task_api_names[7]);
    api->task_graph_wait = (task_graph_wait_fn)shared_shared_load_function(library, task_api_names[8]);
    api->task_graph_increment_linear = (task_fn)shared_shared_load_function(library, task_api_names[9]);
}
