// The tooltip panel of the UI world: a background, a text area inside it and up to three line
// entities. Each frame it picks the text to show (a UI element's tooltip, the armed command's texts,
// or the hovered entity's or map tile's texts), shows the lines and places the panel.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "core/small_string.h"
#include "km_sys/types.h"
#include "orfl/media/ui/family_search.h"

struct media_ui_part;
struct media_ui_world;

// One line entity and the text its font component was last given.
struct tooltip_line {
    small_string line_text;
    u16 line_entity;
    u8 line_enabled;
};
static_assert(sizeof(tooltip_line) == 24);

// Unset cursor position of the hover timer.
constexpr i32 TOOLTIP_NO_POSITION = 0x7FFFFFFF;

struct tooltip_state {
    media_ui_world* ui_world;
    f64 detail_delay; // seconds before the lines after the first show
    f64 hover_time;
    u16 background_entity;
    u16 text_area_entity; // 0: the panel has no text area
    u64 line_file_hash;
    property_value tooltip_owner; // the UI element shown last; all zero: none
    f32 text_x, text_y;
    f32 pad_right, pad_bottom;
    u8 enabled; // the debug-menu switch, copied by the frame
    u8 shown;   // the background panel is enabled
    media_ui_part* media;
    i32 last_x, last_y; // where the hover timer started; TOOLTIP_NO_POSITION: none
    small_string cached_texts[2];
    core_array<tooltip_line> lines; // only grows
};

// Initial values: everything empty, delay 0.5 s, enabled, no position.
void tooltip_state_init(tooltip_state* tooltip);
// Frees the texts and the line list (the entities go with the UI world).
void tooltip_state_release(tooltip_state* tooltip);

void tooltip_entities_create(tooltip_state* tooltip, media_ui_world* ui_world, const char* background_file,
                             const char* line_file, u16 layer_entity);
// `tooltip` is the tooltip_state; positions and sizes in UI units.
void tooltip_entities_update(void* tooltip, f64 dt, i32 cursor_x, i32 cursor_y, u8 input_active, i32 ui_width,
                             i32 ui_height, const char* const* query_names, u64 query_count);

void tooltip_line_enable(tooltip_line* line, media_ui_world* ui_world);
void tooltip_line_disable(tooltip_line* line, media_ui_world* ui_world);
void tooltip_line_copy_construct(tooltip_line* destination, const tooltip_line* source);
u8 property_value_equals(const property_value* a, const property_value* b);

inline void core_element_assign(tooltip_line* destination, const tooltip_line* source) {
    tooltip_line_copy_construct(destination, source);
}
inline void core_element_destroy(tooltip_line* line) {
    small_string_destroy(&line->line_text);
}
