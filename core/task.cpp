#include "core/task.h"

#include "core/module.h"
#include "km_sys/shared.h"

#define KM_API_LIST "core/task_api.def"
#define KM_API_DEFINE_GLOBALS
#include "core/api_table.h"

// Fills the slots by exact export name; a missing export leaves its slot null.
KM_EXPORT void initialize_pointers_task(shared_shared* library) {
    task_api_bind(&g_task_api, library);
}
