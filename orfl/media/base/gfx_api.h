// The component builders handed to the game library, and the export that hands them over.
#pragma once

#include "api/outside_types.h"

// Component keys: the low half of core_name_hash of the component's name.
u16 gfx_component_key(const char* component_name);

// n bytes from the caller's arena, zeroed; null and the arena unchanged when they do not fit.
u8* gfx_api_arena_alloc(gfx_api_arena* arena, u32 n);
u8* gfx_api_arena_alloc_4(gfx_api_arena* arena);
u8* gfx_api_arena_alloc_12(gfx_api_arena* arena);

// Each fills `out` and returns it. A builder whose block does not fit in the arena returns null
// and leaves `out` all zero, so a caller that ignores the result hands on no component.
component_entry* gfx_api_debugobject_3(component_entry* out, gfx_api_arena* arena);
component_entry* gfx_api_debugobject_7(component_entry* out, gfx_api_arena* arena);
component_entry* gfx_api_dummy_component(component_entry* out, gfx_api_arena* arena);
component_entry* gfx_api_dummy_component_2(component_entry* out, gfx_api_arena* arena);
component_entry* gfx_api_dummy_component_3(component_entry* out, gfx_api_arena* arena);
component_entry* gfx_api_dynamic(component_entry* out, gfx_api_arena* arena);
component_entry* gfx_api_model(component_entry* out, gfx_api_arena* arena, const char* model_name);
component_entry* gfx_api_anim2d(component_entry* out, gfx_api_arena* arena, const char* set_name,
                                const char* clip_name);
component_entry* gfx_api_attach(component_entry* out, gfx_api_arena* arena, u16 first, u32 second,
                                u16 attach_value, const char* bone_name);
component_entry* gfx_api_color(component_entry* out, gfx_api_arena* arena, const u8* colour, u8 colour_slot);
component_entry* gfx_api_point_light(component_entry* out, gfx_api_arena* arena, f32 radius, f32 intensity,
                                     const char* flicker_curve);
component_entry* gfx_api_transform_position(component_entry* out, gfx_api_arena* arena, const f32* vector);
component_entry* gfx_api_transform_offset(component_entry* out, gfx_api_arena* arena, const f32* vector);
component_entry* gfx_api_transform_scale(component_entry* out, gfx_api_arena* arena, const f32* vector);
component_entry* gfx_api_transform_rotation(component_entry* out, gfx_api_arena* arena,
                                            const f32* quaternion);

// The builder table in slot order.
gfx_api gfx_api_make_table();

// Binds the game library's main and game-entity tables and hands it the builders. Ends the start
// with a message when "game" is not loaded or has no set_gfx_api.
KM_EXPORT void init_gfx_api();
