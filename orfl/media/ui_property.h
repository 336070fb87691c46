// UI property functions: values of the property language and the functions the presentation
// registers with it.
#pragma once

#include "api/outside_types.h"
#include "core/bus.h"
#include "km_sys/types.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"

struct media_state;

enum property_type : u16 {
    PROPERTY_ANY = 0,
    PROPERTY_NONE = 1,
    PROPERTY_ENTITY = 2,
    PROPERTY_U64 = 3,
    PROPERTY_I64 = 4,
    PROPERTY_F32 = 5,
    PROPERTY_F64 = 6,
    PROPERTY_FIXED32 = 7,
    PROPERTY_FIXED64 = 8,
    PROPERTY_BOOL = 9,
    PROPERTY_TYPED_POINTER = 10,
    PROPERTY_TEXT = 11,
};

// World tags of entity-id values.
constexpr u32 ENTITY_WORLD_UI = 252;
constexpr u32 ENTITY_WORLD_GFX = 19494;
constexpr u32 ENTITY_WORLD_GAME = 107654;

void property_value_set_entities(property_value* out, const u16* ids, u32 world, u64 count);
u64 property_value_to_name_hash(const property_value* value);
const char* property_value_get_string(const property_value* value);
u16 property_value_get_entity(const property_value* value, u32 world);
f32 property_value_to_f32(const property_value* value);
u64 property_value_to_u64(const property_value* value);
// The game database's record-type descriptor named "biome_record", or null.
const void* db_find_biome_record_type(const void* database);
// Record count of a record-type descriptor (u32 at byte 88).
u32 db_record_type_count(const void* descriptor);

// The curves of the transition systems. "quad" and "ease_in_quad" share transition_curve_quad.
void transition_curve_lerp(transition_curve_call* call);
void transition_curve_quad(transition_curve_call* call);
void transition_curve_quad_inv(transition_curve_call* call);
void transition_curve_ease_out_quad(transition_curve_call* call);
void transition_curve_ease_in_out_quad(transition_curve_call* call);
void transition_curve_ease_in_out_quartic(transition_curve_call* call);
void transition_curve_progress_bar(transition_curve_call* call);
void transition_curve_progress_bar_no_wrap(transition_curve_call* call);
void transition_curve_timed_trigger(transition_curve_call* call);
void transition_curve_conditional_trigger(transition_curve_call* call);
void transition_curve_loop_trigger(transition_curve_call* call);
