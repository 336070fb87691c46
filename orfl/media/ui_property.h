// UI property functions: values of the property language and the functions the presentation
// registers with it.
#pragma once

#include "api/outside_types.h"
#include "core/bus.h"
#include "km_sys/types.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/property/property_value.h"
#include "orfl/media/property/transition_curves.h"

struct media_state;

// The game database's record-type descriptor named "biome_record", or null.
const void* db_find_biome_record_type(const void* database);
// Record count of a record-type descriptor (u32 at byte 88).
u32 db_record_type_count(const void* descriptor);
