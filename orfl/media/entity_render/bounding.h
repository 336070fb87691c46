// BOUNDING_SYSTEM: ray, frustum, box and segment queries against the box attribute of each
// entity's model, moved by the entity's world matrix. It keeps only its links to the model,
// attachment and debug line systems; the entity module never calls it.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/vector_types.h"

struct model_object;
struct modelblob_model;

// Spans center - half_size to center + half_size on each axis.
struct aabb3d {
    vector3 center;
    vector3 half_size;
};
static_assert(sizeof(aabb3d) == 24);

// Points origin + t * direction for t >= 0; the direction need not be of unit length.
struct ray {
    vector3 origin;
    vector3 direction;
};
static_assert(sizeof(ray) == 24);

// A point p is inside when normal . p + d > 0; frustum planes face inwards.
struct plane {
    vector3 normal;
    f32 d;
};
static_assert(sizeof(plane) == 16);

struct segment {
    vector3 start;
    vector3 end;
};
static_assert(sizeof(segment) == 24);

struct bounding_component_system_create_info {
    u16 capacity;
    u8 pad[6];
    entity_manager* manager;
    ozk_archive* archive;
    const hashed_name* systems; // the systems to link: ATTACH_SYSTEM, MODEL_SYSTEM, DEBUGLINE_SYSTEM
    u64 system_count;
};
static_assert(sizeof(bounding_component_system_create_info) == 40);

// An entity's world box as the queries read it: the model box's center moved by the world matrix,
// and the model box's half sizes. has_box is all ones when the entity has a box, else 0.
struct bounding_world_box {
    f32 center[3];
    u32 has_box;
    f32 half_size[3];
    u32 unused;
};
static_assert(sizeof(bounding_world_box) == 32);

// The context the record points at.
struct bounding_context {
    entity_component_system model;       // all zero when not linked
    entity_component_system debug_lines; // all zero when not linked
    world_matrix* world;                 // ATTACH's array, one per entity id; null when not linked
    u64 zero;
    ozk_archive* archive;
    u16 capacity;
    // The world boxes, one per entity id, kept between queries: each query first redoes those of
    // the ids whose world matrix or model changed since the last (all of them when it cannot tell).
    bounding_world_box* boxes;
    const id_change_log* world_changes; // ATTACH's; null when not linked
    const id_change_log* model_changes; // MODEL's; null when not linked
    u64 world_seen, model_seen;         // the generations the boxes are up to date with
    bool boxes_ready;
};

// Line colours of the segment query.
constexpr u32 BOUNDING_SEGMENT_COLOR = 0xffffff00u;
constexpr u32 BOUNDING_TOUCHED_COLOR = 0xff00ff00u;
constexpr u32 BOUNDING_UNTOUCHED_COLOR = 0xff0000ffu;

KM_EXPORT void bounding_component_system_create(const bounding_component_system_create_info* info,
                                                entity_component_system* out);
KM_EXPORT void bounding_component_system_destroy(const entity_component_system* record);

// Six f32 (center x, y, z, half size x, y, z) in the model's own space; 0 when there is no box
// (or, for the model object form, when no model system is linked).
KM_EXPORT signed char
bounding_component_system_get_aabb3d_from_model_object(const entity_component_system* record,
                                                       const model_object* object, float* out);
KM_EXPORT signed char
bounding_component_system_get_aabb3d_from_modelblob_model(const entity_component_system* record,
                                                          const modelblob_model* model,
                                                          const unsigned char* blob, float* out);

// Hits among the ids; the first `max` are written (in input order) to the outputs that are not null.
KM_EXPORT u64 bounding_component_system_ray_intersections(const entity_component_system* record,
                                                          const ray* query, const u16* ids, u64 id_count,
                                                          u16* out_ids, float* out_t, vector3* out_points,
                                                          u64 max);
// Ids whose box is not wholly outside any plane; the first `max` are written in input order.
KM_EXPORT u64 bounding_component_system_frustum_intersections(const entity_component_system* record,
                                                              const plane* planes, u64 plane_count,
                                                              const u16* ids, u64 id_count, u16* out_ids,
                                                              u64 max);
// Rows of (id, box) overlap bits for the ids that overlap at least one box; `out` receives their
// positions in the id list. out needs room for id_count entries, out_bits for id_count x box_count bits.
KM_EXPORT u64 bounding_component_system_aabb3_intersections_with_stride(const entity_component_system* record,
                                                                        const aabb3d* boxes, u64 box_count,
                                                                        u64 box_stride, const u16* ids,
                                                                        u64 id_count, u64 id_stride, u16* out,
                                                                        unsigned char* out_bits);
KM_EXPORT u64 bounding_component_system_aabb3_intersections(const entity_component_system* record,
                                                            const aabb3d* boxes, u64 box_count,
                                                            const u16* ids, u64 id_count, u16* out,
                                                            unsigned char* out_bits);
// Draws the segments and every listed entity's box, green when a segment touches it.
KM_EXPORT void bounding_component_system_segment_intersections_debuglines(
    const entity_component_system* record, const segment* segments, u64 segment_count, const u16* ids,
    u64 id_count, const char* set_name);

// The model system's view of a table entry: its model record, and its file's base in out_blob.
const void* model_object_get_blob_model(model_component_system* system, const model_object* object,
                                        u64* out_blob);
