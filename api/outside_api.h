// The function tables playfront keeps for the outside modules, generated from outside_api.def, and
// the binding exports that fill them: initialize_pointers_<table>(library), named after the library
// whose handle they take.
#pragma once

#include "api/outside_types.h"

#define KM_API_LIST "api/outside_api.def"
#include "core/api_table.h"

#define KM_API_TABLE_BEGIN(table) KM_EXPORT void initialize_pointers_##table(shared_shared* library);
#include "api/outside_api.def"
