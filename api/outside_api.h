// The function tables playfront keeps for the outside modules, generated from outside_api.def.
#pragma once

#include "api/outside_types.h"

#define KM_API_LIST "api/outside_api.def"
#include "core/api_table.h"
