// Stand-in for the vegetation rebuild until that system lands: it records its call.
#include "orfl/media/world_rebuild.h"

#include "orfl/media/fakes/fake_log.h"

void vegetation_component_system_rebuild_entities(vegetation_component_system*) {
    fake_log("vegetation_component_system_rebuild_entities");
}
