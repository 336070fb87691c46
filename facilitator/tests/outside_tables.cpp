// The outside tables the facilitator calls through; the tests bind the ones they load.
#include "api/outside_api.h"

#define KM_API_LIST "api/outside_api.def"
#define KM_API_DEFINE_GLOBALS
#include "core/api_table.h"
