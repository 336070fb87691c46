// UI property functions: values of the property language and the functions the presentation
// registers with it.
#pragma once

#include "api/outside_types.h"
#include "core/bus.h"
#include "km_sys/types.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/property/transition_curves.h"
#include "orfl/media/world/game_database.h"

struct media_property_part;
