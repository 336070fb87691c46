// Visible region of the map and the two visibility collectors that the LIGHT and MODEL systems
// call each frame to learn which lights and which model entities take part.
#pragma once

#include <cstddef>

#include "core/array.h"
#include "km_sys/types.h"

struct media_entity_render_part;

// A rectangle of map cells and of the 16 x 16-cell blocks holding them; all zero is empty.
struct tile_rectangle {
    u32 first_column, last_column, first_row, last_row;
    f32 first_column_f, last_column_f, first_row_f, last_row_f;
    f32 lowest_z, highest_z;
    u32 width, height;
    u32 first_block_column, last_block_column, first_block_row, last_block_row;
    u32 width_blocks, height_blocks;
    u32 map_width, map_height;
};
static_assert(sizeof(tile_rectangle) == 80);

// A point light as the LIGHT system keeps it, hands it to the filter and uploads it unchanged.
struct point_light_record {
    f32 x, y, z;
    f32 intensity;
    f32 gpu_x, gpu_y, gpu_z; // copies of the four above, refreshed by every update
    f32 gpu_intensity;
    f32 radius;
    f32 created_radius;
    u32 id_word;    // bits 0-15 entity, 16-25 flicker curve, 26-31 shadow mode
    u32 frame_word; // bits 0-15 flicker phase, 16-31 first shadow slot + 1 during an upload
    u32 padding0;
    u32 enabled; // 0 = off
    u32 padding1, padding2;
};
static_assert(sizeof(point_light_record) == 64);

constexpr u32 LIGHT_SHADOW_BUDGET = 16;

struct light_collector_state {
    tile_rectangle* view;
    core_array<u16> shadow_casters;
    core_array<u8> shadow_layer_counts;
    core_array<tile_rectangle> shadow_views;
    media_entity_render_part* media;
    // The map's cell array (no map while it is null) and the debug menu's UI entities, drawn with
    // the main view; both live in parts of the state above this library.
    u32* const* map_cells;
    const core_array<u16>* frame_entities;
};

struct light_visibility_query {
    light_collector_state* state;
    const point_light_record* point_lights;
    u64 point_light_count;
    const void* spot_lights;
    u64 spot_light_count;
    u16* visible;
    u64 visible_capacity;
    u32* visible_count;
    u16* casters;
    u8* caster_layers;
    u64 caster_capacity;
    u32* caster_count;
};

// One draw list: `list_count` runs of entity ids.
struct model_draw_list {
    u16** lists;
    u64* lengths;
    u64 list_count;
};

constexpr u32 MODEL_DRAW_LIST_COUNT = 20;
constexpr u32 DRAW_LIST_OVERWORLD_SHADOW = 16;
constexpr u32 DRAW_LIST_MAIN = 17;
constexpr u32 DRAW_LIST_UNUSED = 18;
constexpr u32 DRAW_LIST_SELECTABLE = 19;

// Owns what one draw list points into.
struct model_collector_work {
    core_array<u16*> lists;
    core_array<u64> lengths;
    core_array<u16> ids;
};

struct model_collector_state {
    light_collector_state* light;
    core_array<model_draw_list> draw_lists;
    core_array<model_collector_work> work;
};

struct model_visibility_query {
    model_collector_state* state;
    model_draw_list** out_lists;
    u64* out_count;
};

// Cells (and blocks) seen from a box, grown by `margin`, cut by `limit` when given.
void tile_rect_from_box(tile_rectangle* out, const f32 minimum[3], const f32 maximum[3], u32 map_width,
                        u32 map_height, f32 margin, const tile_rectangle* limit);
void light_visibility_collector(light_visibility_query* query);
void model_visibility_collector(model_visibility_query* query);

// Sizes the draw lists and their work records (world creation).
void model_collector_state_init(model_collector_state* state, light_collector_state* light);
void model_collector_state_free(model_collector_state* state);
void light_collector_state_free(light_collector_state* state);
