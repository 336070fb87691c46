// The few outside-module calls of the camera and the UI canvas, kept behind plain functions so that
// this code also runs against test doubles. media_outside.cpp forwards them to the bound tables.
#pragma once

#include "km_sys/types.h"

struct transition_component_system;
struct bounds_component_system;
struct family_component_system;
struct transition_record;
struct transition_desc;

// Window module: non-zero while the virtual key is held.
u8 media_window_is_virtual_key_down(u32 key);

// Entity module: the running transitions of an entity. With a null list only the count is returned;
// otherwise at most `capacity` record pointers are written and the count is returned.
u64 media_transitions_get_active(transition_component_system* system, u16 entity, transition_record** list,
                                 u64 capacity);
void media_transitions_add(transition_component_system* system, u16 entity, const transition_desc* desc);
// Entity module: the parent of an entity in its family (0 when it has none).
u16 media_family_parent(family_component_system* system, u16 entity);

// UI module bounds, per entity.
void media_bounds_position(bounds_component_system* system, u16 entity, f32 out[2]);
void media_bounds_scale(bounds_component_system* system, u16 entity, f32 out[2]);
void media_bounds_extent(bounds_component_system* system, u16 entity, f32 out[2]);
void media_bounds_rect(bounds_component_system* system, u16 entity, f32 out[4]); // x, y, width, height
void media_bounds_global_to_local(bounds_component_system* system, family_component_system* family,
                                  u16 entity, f32* x, f32* y);
