// The tables of the outside modules and the exports that fill them, one per table, named after the
// library whose handle they take.
#include "api/outside_api.h"

#include "core/module.h"

#define KM_API_LIST "api/outside_api.def"
#define KM_API_DEFINE_GLOBALS
#include "core/api_table.h"

#define KM_API_TABLE_BEGIN(table)                                                                            \
    KM_EXPORT void initialize_pointers_##table(shared_shared* library) {                                     \
        table##_api_bind(&g_##table##_api, library);                                                         \
    }
#include "api/outside_api.def"
