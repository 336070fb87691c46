// The transform system's per-entity values, as tests read them after a pass.
#pragma once

#include "orfl/media/entity_render/transform.h"

struct transform_view {
    vector3* positions;
    quaternion* rotations;
    vector3* scales;
    u8* flip_x;
};

inline transform_view transform_view_of(transform_component_system* system) {
    return {transform_component_system_get_positions(system),
            transform_component_system_get_rotations(system), transform_component_system_get_scales(system),
            transform_component_system_get_flip_x(system)};
}
