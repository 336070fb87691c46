// Stand-in for the model reload and the tile and vegetation rebuilds until those systems land:
// each records its call; the reload answers what the test set.
#include "orfl/media/world_rebuild.h"

#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/fakes/world_rebuild_fake.h"

u8 g_fake_models_changed = 0;

u8 model_component_system_reload_if_changed(model_component_system*) {
    fake_log("model_component_system_reload_if_changed");
    return g_fake_models_changed;
}

void vegetation_component_system_rebuild_entities(vegetation_component_system*) {
    fake_log("vegetation_component_system_rebuild_entities");
}

void map_tiles_component_system_rebuild_entities(map_tiles_component_system*) {
    fake_log("map_tiles_component_system_rebuild_entities");
}
