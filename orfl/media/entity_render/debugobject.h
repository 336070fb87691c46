// DEBUGOBJECT_SYSTEM: wire shapes (star, line, triangle, circle, wheel, square, sphere, box) drawn
// at entities that carry a DEBUGOBJECT component, one instanced draw per shape in use.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/vector_types.h"

struct gfx_context;

constexpr u16 DEBUGOBJECT_COMPONENT_KEY = 49247;
constexpr u32 DEBUGOBJECT_SHAPE_COUNT = 8;
constexpr u32 DEBUGOBJECT_VERTEX_COUNT = 390;

struct debugobject_context {
    gfx_context* gfx;
    u32 capacity;
    core_array<u8> has_object; // one bit per entity id
    core_array<u16> active[DEBUGOBJECT_SHAPE_COUNT];
    core_array<u16> disabled[DEBUGOBJECT_SHAPE_COUNT];
    u64 vertex_buffer;
    u64 instance_buffer;
    render_pipeline* pipeline;
    u32 vertex_count[DEBUGOBJECT_SHAPE_COUNT];
    u32 first_vertex[DEBUGOBJECT_SHAPE_COUNT];
};

// Writes the line-list vertices of all eight shapes (DEBUGOBJECT_VERTEX_COUNT of them) and each
// shape's count and first vertex.
void debugobject_build_shapes(vector3* vertices, u32 counts[DEBUGOBJECT_SHAPE_COUNT],
                              u32 firsts[DEBUGOBJECT_SHAPE_COUNT]);

void debugobject_init(debugobject_context* context, gfx_context* gfx, u16 capacity);
void debugobject_component_system_create(gfx_context* gfx, u16 capacity, entity_component_system* out);
void debugobject_component_system_destroy(const entity_component_system* record);

// Entity module callbacks.
const u16* debugobject_component_system_get_component_types(const entity_component_system* system,
                                                            u64* out_count);
void debugobject_component_system_update(const entity_component_system* system, f64 frame_seconds);
void debugobject_component_system_create_components(const entity_component_system* system,
                                                    const component_create_record* records, u64 count);
void debugobject_component_system_destroy_components(const entity_component_system* system, const u16* ids,
                                                     u64 count);
void debugobject_component_system_set_enabled(const entity_component_system* system, const u16* ids,
                                              u64 count, u64 unused, const u8* flag);
