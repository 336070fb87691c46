// Stand-in for the tile and vegetation rebuilds until those systems land: each records its call.
#include "orfl/media/world_rebuild.h"

#include "orfl/media/fakes/fake_log.h"

void vegetation_component_system_rebuild_entities(vegetation_component_system*) {
    fake_log("vegetation_component_system_rebuild_entities");
}

void map_tiles_component_system_rebuild_entities(map_tiles_component_system*) {
    fake_log("map_tiles_component_system_rebuild_entities");
}
