// What the media state asks of its vegetation and tile systems after the asset archives changed
// (the models reload through model.h).
#pragma once

#include "km_sys/types.h"

struct vegetation_component_system;
struct map_tiles_component_system;

void vegetation_component_system_rebuild_entities(vegetation_component_system* system);
void map_tiles_component_system_rebuild_entities(map_tiles_component_system* system);
