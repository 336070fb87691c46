// TRANSFORM_SYSTEM: the local transform components of every entity of the presentation world
// (scale, offset, rotation, horizontal flip, position) as arrays indexed by entity id, and each
// entity's local matrix, rebuilt only after one of its components was written.
//
// Every operation but the creation takes the record the creation filled (cast to
// transform_component_system*, as the presentation core holds it).
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/vector_types.h"

// Present bits of an entity's flag byte: the component takes part in the matrix.
enum transform_present_bits : u8 {
    TRANSFORM_HAS_SCALE = 0x01,
    TRANSFORM_HAS_OFFSET = 0x02,
    TRANSFORM_HAS_ROTATION = 0x04,
    TRANSFORM_HAS_POSITION = 0x08,
    TRANSFORM_HAS_FLIP_X = 0x10,
    TRANSFORM_QUEUED = 0x20,
};

struct transform_handler_entry {
    u16 component_key;
    transform_component_handler handler;
    void* user;
};

// The system's context. Members 1 to 7 hold one element per entity id below the capacity.
struct transform_arrays {
    core_array<vector3> scales;
    core_array<vector3> offsets;
    core_array<quaternion> rotations;
    core_array<u8> flip_x;
    core_array<vector3> positions;
    core_array<world_matrix> matrices;
    core_array<u8> flags;
    core_array<transform_handler_entry> handlers;
    core_array<u16> queue;
    core_array<u16> changed;
    u32 capacity;
};

void transform_arrays_init(transform_arrays* arrays, u16 capacity);

void transform_component_system_create(u16 capacity, entity_component_system* out);
void transform_component_system_destroy(const entity_component_system* record);

vector3* transform_component_system_get_scales(transform_component_system* system);
vector3* transform_component_system_get_offsets(transform_component_system* system);
quaternion* transform_component_system_get_rotations(transform_component_system* system);
u8* transform_component_system_get_flip_x(transform_component_system* system);
vector3* transform_component_system_get_positions(transform_component_system* system);
world_matrix* transform_component_system_get_matrices(transform_component_system* system);
// The entities whose matrices the last update rebuilt, in rebuild order; valid until the next update.
const u16* transform_component_system_get_changed(transform_component_system* system, u64* out_count);
void transform_component_system_set_offsets(transform_component_system* system, const u16* ids, u64 count,
                                            const vector3* values);

// Entity module callbacks.
const u16* transform_component_system_get_component_types(const entity_component_system* system,
                                                          u64* out_count);
void transform_component_system_update(const entity_component_system* system, f64 frame_seconds);
void transform_component_system_create_components(const entity_component_system* system,
                                                  const component_create_record* records, u64 count);
void transform_component_system_destroy_components(const entity_component_system* system, const u16* ids,
                                                   u64 count);
