// What the media state asks of its vegetation and tile systems after the asset archives
// changed.
#pragma once

#include "km_sys/types.h"

struct vegetation_component_system;
struct map_tiles_component_system;

void vegetation_component_system_rebuild_entities(vegetation_component_system* system);
void map_tiles_component_system_rebuild_entities(map_tiles_component_system* system);

// The two rebuilds an archive change with new models asks for, in this order; tests watch them here.
struct media_world_rebuild_calls {
    void (*vegetation)(vegetation_component_system* system);
    void (*map_tiles)(map_tiles_component_system* system);
};
extern media_world_rebuild_calls g_media_world_rebuild;
