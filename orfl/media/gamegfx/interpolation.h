// Positions and rotations of game-driven entities at the previous and the current sync tick, and
// the per-frame blend between them.
#pragma once

#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/vector_types.h"

struct media_state;
struct transform_component_system;
struct component_entry;

// Indexed by gfx entity id; 65535 entries after a reset (none for 0xFFFF).
struct transform_snapshot {
    core_array<vector3> positions;
    core_array<quaternion> rotations;
};

constexpr u32 SNAPSHOT_ENTRY_COUNT = 65535;

void transform_snapshot_reset(transform_snapshot* snapshot);
void transform_snapshot_free(transform_snapshot* snapshot);
// Blends every listed entity by tick_blend and sets its transform.
void gamegfx_interpolate_transforms(media_state* state);
// Component handlers of FIXED_POSITION and FIXED_ROTATION (user data: the media state).
void gamegfx_on_fixed_position(const transform_component_system* transform, void* state, u16 entity,
                               const component_entry* entry);
void gamegfx_on_fixed_rotation(const transform_component_system* transform, void* state, u16 entity,
                               const component_entry* entry);
