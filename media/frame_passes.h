// The per-frame pass and the game pass that keep the gfx and UI worlds moving between the
// game-state sync and the drawing of a frame, and the family despawn that clears the UI when the
// game state is destroyed.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct media_render_front;

// The presentation's step of each pass: its hover and tooltip entities, given the pointer and the
// render size in UI units (an unknown pointer position stays 0x7FFFFFFF) and the pass's queries
// (none in the game pass).
typedef void (*media_pass_ui_fn)(void* user, f64 frame_seconds, i32 pointer_x, i32 pointer_y,
                                 u8 pointer_active, i32 width, i32 height, const char* const* names,
                                 u64 count);

// The UI layers the canvas keeps, one root entity each; the presentation names them.
constexpr u32 MEDIA_UI_LAYER_COUNT = 17;
constexpr u32 MEDIA_UI_LAYER_TOOLTIP = 12;
constexpr u32 MEDIA_UI_LAYER_DEBUG = 14;
constexpr u32 MEDIA_UI_LAYER_DEBUGINATOR = 15;

// What the passes read and write of the media state.
struct media_frame_front {
    render_device* device;
    u32 render_width;
    u32 render_height;
    i32 pointer_x; // window coordinates; 0x7FFFFFFF until the first pointer message
    i32 pointer_y;
    u8 pointer_active;
    u64 ui_scale; // percent; 0 counts as 100
    u16 layer_roots[MEDIA_UI_LAYER_COUNT];

    u64 per_frame_gfx_result;
    u64 per_frame_ui_result;
    u64 game_gfx_result;
    u64 game_ui_result;

    u16* pending_enables; // filled by the spawn listener, emptied by the game pass
    u32 pending_enable_count;

    entity_manager* gfx_manager;
    entity_manager* ui_manager;
    property_component_system* gfx_property;
    property_component_system* ui_property;
    bounds_component_system* ui_bounds;
    family_component_system* ui_family;
    screenspace_component_system* ui_screenspace;
    camera_component_system* gfx_camera;
    media_pass_ui_fn presentation_ui; // null: none
    void* presentation;

    // The game block's four map arrays (heap blocks) and the whole block they live in.
    void* game_block;
    u64 game_block_size;
    void** map_arrays[4];

    media_render_front* render; // re-bound at the end of every per-frame pass
    u32 ui_capacity;            // entity capacity of the UI world (bounds the family walk)
};

extern const char* const media_per_frame_queries[3];
extern const char* const media_game_queries[3];

void media_per_frame_pass(media_frame_front* front, f64 frame_seconds, f64 game_seconds,
                          i64 time_since_start);
void media_game_pass(media_frame_front* front);
void media_despawn_family(media_frame_front* front);
