// The rope system ("ROPE_SYSTEM"): every presentation entity with a ROPE component becomes a chain of
// points, one segment entity per point. Point 0 follows the rope entity's world position; the
// others hang under gravity, keep their rest distance and rest on solid map cells (the update).
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/vector_types.h"

struct map_record;

// Component key of the rope component (low 16 bits of the name hash of "ROPE").
constexpr u16 ROPE_COMPONENT_KEY = 45058;
// A rope's points are entities of one manager: never more than the ids it hands out (1 to 0xFFFE).
constexpr u32 ROPE_MAX_POINTS = 0xFFFE;

// The ROPE component's data. Entries shorter than this are read as far as they go, the rest is 0.
struct rope_component {
    u32 point_count;
    f32 segment_length; // rest distance between neighbouring points; one map cell is one unit
    u8 unread[16];
    u64 segment_definition; // entity definition every segment entity is made from
};
static_assert(sizeof(rope_component) == 32);

struct rope_settings {
    entity_component_system attach_system;    // a copy of ATTACH's record: world matrices
    entity_component_system transform_system; // a copy of TRANSFORM's record: positions and scales
    entity_manager* manager;                  // where segment entities are made
    const map_record* map_grid;               // the cells points rest on; may hold no map
};

// One rope. The four per-point vectors hold one entry per segment entity once they are made.
struct rope_record {
    rope_component component;
    small_vector<u16, 128> segment_entities;
    small_vector<vector3, 128> previous_positions;
    small_vector<u16, 128> anchors; // entity pinning the point, 0 for a free point
    small_vector<f32, 128> damping;
    u8 enabled;
};

struct rope_context {
    core_array<u16> rope_entities; // entry i owns records entry i
    core_array<u16> pending;       // ropes whose segment entities the next post_create makes
    core_array<rope_record> records;
    entity_component_system attach_system;
    entity_component_system transform_system;
    entity_manager* manager;
    const map_record* map_grid;
    bool said_bad_component; // log lines are given once per system
    bool said_no_entity;
};

// Fills `out`; the context is null when it could not be allocated.
void rope_component_system_create(entity_component_system* out, const rope_settings* settings);
// Frees the records and the context (not the segment entities); a null context is accepted.
void rope_component_system_destroy(const entity_component_system* record);

// Entity module callbacks.
const u16* rope_get_component_types(const entity_component_system* record, u64* out_count);
void rope_create_components(const entity_component_system* record, const component_create_record* records,
                            u64 count);
void rope_post_create(const entity_component_system* record);
void rope_destroy_components(const entity_component_system* record, const u16* ids, u64 count);
void rope_set_enabled(const entity_component_system* record, const u16* ids, u64 count, u64 pass_through,
                      const u8* flag);
// One fixed step of every enabled rope; the frame time is not used.
void rope_update(const entity_component_system* record, f64 frame_seconds);

// Whether the cell under (x, y) stops rope points: bits 19-20 hold 2, or bit 21 (solid) is set.
// Points outside the map, and every point while there is no map, are in open air.
bool rope_cell_blocks(const map_record* map, f32 x, f32 y);
