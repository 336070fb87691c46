// Stand-in for the tile rebuild until that system lands: it records its call.
#include "orfl/media/world_rebuild.h"

#include "orfl/media/fakes/fake_log.h"

void map_tiles_component_system_rebuild_entities(map_tiles_component_system*) {
    fake_log("map_tiles_component_system_rebuild_entities");
}
