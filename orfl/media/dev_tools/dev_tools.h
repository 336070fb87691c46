// Presentation development tools: debug menu, overlays, text panel, preview entity, script bitcode.
#pragma once

#include "api/debug_remote.h"
#include "api/outside_types.h"
#include "core/array.h"
#include "facilitator/facilitator.h"
#include "facilitator/gamecore.h"
#include "facilitator/session_cache.h"
#include "km_sys/types.h"
#include "media/media_input.h"

struct media_property_part;
struct debug_menu_context;
struct camera_state;
struct map_record;
struct bus_message;
struct media_ui_part;

struct debug_menu_state {
    debug_menu_context* context;    // in a block of DEBUG_MENU_CONTEXT_SIZE bytes
    media_ui_part* presentation;    // whose UI the draw callbacks use; null draws nothing
    core_array<u16> frame_entities; // every UI entity the draw callbacks made
    void* arena;                    // the kit's arena, freed with the context
};

// What the debug menu's cursor actions read: written by debug_overlay_bind and
// debug_overlay_track_mouse.
struct debug_overlay_base {
    media_ui_part* state;
    debug_menu_context* context;
    camera_state* camera;
    u32 cursor_x, cursor_y;
};

// The developer overlays (profiling, render info, map tile and block info, query counts). Every
// entity field is 0 while its entity does not exist.
struct debug_overlay_state {
    debug_overlay_base base;
    u16 tile_marker;  // gfx entity manager
    u16 block_marker; // gfx entity manager
    u16 render_info_text, tile_info_background, tile_info_text, block_info_text, query_info_text;
    u32 mouse_x, mouse_y;
    media_property_part* state;
    core_array<u16> profiling_entities; // per pass its bar and text, then the total text
    const map_record* map;              // null until the first map arrives
    debug_menu_context* menu;
    u8 show_tile_info, show_block_info, show_profiling, show_render_info, show_query_info;
};

// Lines of text by category beside the debug menu; line entities are pooled per category.
struct debug_text_panel {
    core_array<u64> categories; // km_hash of each category name, in order of first use
    core_array<core_array<u16>> text_entities;
    core_array<core_array<u16>> background_entities;
    core_array<u64> used_lines;
    media_property_part* state;
    debug_menu_context* menu;
    f32 cursor_y;
    u16 text_root;
    u16 background_root;
};

// The preview spawner's state; the chosen animation is shared by the whole module.
struct preview_entity_state {
    core_array<u16> spawned; // gfx entities, in spawn order
    media_property_part* state;
    u8 enabled; // "GameGFX/Render/Spawn preview entity"
    debug_menu_context* menu;
};
constexpr u32 PREVIEW_ANIMATION_COUNT = 23;
extern const char* const preview_animation_names[PREVIEW_ANIMATION_COUNT];
extern const char* preview_animation;         // the chosen one, "idle" at start
extern const char* preview_applied_animation; // the one last started

void debuginator_ui_create(debug_menu_state* menu);
void debuginator_ui_destroy(debug_menu_state* menu);
void debuginator_ui_bind(debug_menu_state* menu, media_ui_part* state);
void debuginator_ui_update(debug_menu_state* menu, u32 width, u32 height);
void debuginator_ui_render(debug_menu_state* menu, f64 dt, i64 time);
u8 debuginator_ui_on_input(void* object, const u8* message_1, const u8* key, const u8* message_2,
                           const u8* mouse, const media_action_list* actions);
// Adds one bool item per whole record within `byte_length` bytes (records need not be aligned).
void debuginator_ui_add_remote_bool_items(const debug_remote_bool_item* items, i32 byte_length,
                                          debug_menu_context* context);

void debug_overlays_init(debug_overlay_state* overlays, media_property_part* state,
                         debug_menu_context* context);
void debug_overlays_update(debug_overlay_state* overlays, f64 dt, i64 time);
u8 debug_overlays_on_input(void* object, const u8* message_1, const u8* key, const u8* message_2,
                           const u8* mouse, const media_action_list* actions);
void debug_overlay_bind(debug_overlay_base* base, camera_state* camera, media_property_part* state,
                        debug_menu_context* context);
// Keeps the cursor of a mouse-move record (kind 4); never consumes the input.
u8 debug_overlay_track_mouse(debug_overlay_base* base, const u8* mouse);
// Entry `index` of the game database's "fluid_record" list; 0 when there is no such type or entry.
u64 database_get_fluid_record(const void* database, u64 index);

void debug_text_panel_create(debug_text_panel* panel, media_property_part* state,
                             debug_menu_context* context);
void debug_text_panel_layout(debug_text_panel* panel, f64 dt, i64 time);
void debug_text_panel_clear(debug_text_panel* panel, const char* category);
void debug_text_panel_add_line(debug_text_panel* panel, const char* category, const char* text, u64 size);
void debug_text_panel_destroy(debug_text_panel* panel);

void preview_entity_init(preview_entity_state* preview, media_property_part* state,
                         debug_menu_context* context);
void preview_entity_update(preview_entity_state* preview, f64 dt, i64 time);
u8 preview_entity_on_input(void* object, const u8* message_1, const u8* key, const u8* message_2,
                           const u8* mouse, const media_action_list* actions);
// The mouse part of the handler: true when a spawn was attempted and preview.txt could be read.
bool preview_entity_spawn(preview_entity_state* preview, const u8* mouse);
void preview_entity_destroy(preview_entity_state* preview);
