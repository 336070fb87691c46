// What tests read back from the ui stand-in (standin_ui_counts_get).
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct standin_ui_counts {
    u64 clear_locks, widget_renders, font_renders, views;
    u32 view_overworld;
    f32 view_matrix[16];
    u64 view_ui_scale;
    u32 view_width, view_height;
    u64 bounds_sets;      // bounds_component_system_set_width_height
    u64 inputs_processed; // input_component_system_process_input
    u64 responses_called; // input responses run by process_input
};

typedef void standin_ui_counts_get_fn(standin_ui_counts* out);

// One call of bounds_component_system_contain_inside_parent_bounds as it arrived.
struct standin_ui_contain_call {
    const void* bounds_system;
    u16 entity;
    f32 horizontal_margin, vertical_margin;
};

extern "C" {
// Sets what the bounds getters report for one entity of a BOUNDS system record (null: the store
// shared by calls without a system); each array may be null to keep it. rect: x, y, width,
// height; the others two f32 each. New entities have scale 1 and all else 0.
typedef void standin_ui_bounds_set_fn(const void* bounds_system, u16 entity, const f32* rect,
                                      const f32* position, const f32* scale, const f32* extent);
// Makes process_input of an INPUT system record, on the given pass, run the input response
// registered under `name` for `entity`, with the bounds, family and transition systems given
// (name null: none; then process_input answers the result set by standin_ui_set_input_result).
typedef void standin_ui_input_target_fn(const void* input_system, const char* name, u16 entity, u8 pass,
                                        struct bounds_component_system* bounds,
                                        family_component_system* family,
                                        struct transition_component_system* transitions);
typedef void standin_ui_set_input_result_fn(u8 consumed);
// Runs the response registered under `name` directly with a context: 1 or 0 as it returned,
// 2 when there is none by that name. out may be null.
typedef u8 standin_ui_call_response_fn(const void* input_system, const char* name,
                                       const ui_canvas_response_context* context, u8 out[2]);
// The option byte registered with a response, 0 when there is none.
typedef u8 standin_ui_response_flags_fn(const void* input_system, const char* name);
// The last mouse position that input_component_system_last_mouse_xy reports for an INPUT record
// (null: the store shared by calls without one); 0, 0 at start.
typedef void standin_ui_set_last_mouse_fn(const void* input_system, i32 x, i32 y);
// The width font_component_system_set_max_width last gave the entity (0 at start).
typedef f32 standin_ui_font_max_width_fn(u16 entity);
// The contain-inside-parent calls since the last reset: copies at most capacity, returns the count.
typedef u64 standin_ui_contain_calls_fn(standin_ui_contain_call* out, u64 capacity);
}

// Widget state a ui system record keeps for one entity (standin_ui_widget_get; edit flags from an
// EDIT record, the spline from a SPLINE record, relayouts from a BOUNDS record).
struct standin_ui_widget {
    u32 edit_flags;    // the last flags set, 0 when none were
    u8 has_spline;     // set_spline was called
    u64 spline_points; // points of the last set_spline
    f32 spline[8];     // its first eight floats
    u64 relayouts;     // update_entity_and_children calls
};

extern "C" {
// Gives an entity of a FONT record its text as code points (count of them).
typedef void standin_ui_set_entity_text32_fn(const void* font_system, u16 entity, const u32* code_points,
                                             u64 count);
// What the record keeps for the entity; 0 when it keeps nothing.
typedef u8 standin_ui_widget_get_fn(const void* system, u16 entity, standin_ui_widget* out);
// Forgets every lock, text, flag, spline and relayout.
typedef void standin_ui_widget_reset_fn();
}

extern "C" {
// The layout system: places a child at a cell of a grid (what get_child_index then reports;
// unplaced children report (-1, -1)), and reads the cell size set for a grid (false: none).
typedef void standin_ui_layout_place_fn(const entity_component_system* layout, u16 grid, u16 entity, i32 x,
                                        i32 y);
typedef bool standin_ui_layout_size_fn(const entity_component_system* layout, u16 entity, i32* out);
}

extern "C" {
// The UI entity that input_component_system_get_current_mouse_over_entity reports for an INPUT
// record (0: none).
typedef void standin_ui_set_mouse_over_fn(const void* input_system, u16 entity);
}

extern "C" {
// What get_current_tooltip reports while standin_ui_set_tooltip_active is on: the element's id and
// its own text (copied; null: the element has none).
typedef void standin_ui_set_tooltip_element_fn(u16 entity, const char* text);
// Calls of font_component_system_set_entity_text since the last widget reset, and the size the
// last one passed.
typedef u64 standin_ui_entity_text_sets_fn(u32* last_size);
}
