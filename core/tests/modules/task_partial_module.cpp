// A task library that lacks task_graph_execute_one.
#include "km_sys/types.h"

namespace {
// Each export that returns a pointer returns this one byte's address, a non-null handle that
// nothing here reads or writes.
u8 s_token;
}

KM_EXPORT void* task_task_manager_create(void*) {
    return &s_token;
}
// The destroy, wait and increment exports ignore their argument.
KM_EXPORT void task_task_manager_destroy(void*) {}
KM_EXPORT void* task_graph_create(void*) {
    return &s_token;
}
KM_EXPORT void task_graph_destroy(void*) {}
KM_EXPORT void* task_graph_execute(void*) {
    return &s_token;
}
KM_EXPORT void* task_graph_execute_linear(void*) {
    return &s_token;
}
KM_EXPORT void task_graph_execute_single_threaded_and_wait(void*) {}
KM_EXPORT void task_graph_wait(void*) {}
KM_EXPORT void task_graph_increment_linear(void*) {}
