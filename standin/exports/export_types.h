// Put in front of every stand-in source: the typed exports of the outside modules' contract, so a
// stand-in's export whose type differs from its slot fails to compile instead of being called
// through the wrong type.
#pragma once

#include "api/outside_types.h"

#define KM_API_LIST "api/outside_api.def"
#define KM_API_DECLARE_EXPORTS
#include "core/api_table.h"
