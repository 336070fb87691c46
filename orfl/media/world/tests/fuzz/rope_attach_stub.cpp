// ATTACH's world matrices for the rope tests and fuzz target: the record's context is the array.
#include "orfl/media/entity_render/entity_render.h"

world_matrix* attach_component_system_get_world_matrices(attach_component_system* system) {
    return (world_matrix*)((const entity_component_system*)system)->context;
}
