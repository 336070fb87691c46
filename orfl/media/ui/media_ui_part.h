// The part of the presentation's state the UI library reads, on top of the entity render's, and
// the records of the state's worlds it reads through it.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/media_entity_render_part.h"
#include "orfl/media/ui/command_ui.h"
#include "orfl/media/ui/outliner.h"
#include "orfl/media/ui/savegame_list.h"
#include "orfl/media/ui/selection.h"
#include "orfl/media/world/map_record.h"

struct particle_editor_state;

// The component-system records of the presentation ("gfx") entity manager, one per system; a
// record that was never created is all zero.
struct media_gfx_systems {
    entity_component_system anim2d, attach, audio, bitflag, block_cull, bounding, camera, color, debug_name,
        debugline, debugobject, event, family, fluid, global_light, id, key_value, light, map, map_tiles,
        model, postfx, property, rope, spawn, sprite_animation, string, tag, texture, transform, paperdoll,
        particle, transition, vegetation;
};
struct media_ui_systems {
    entity_component_system audio, bitflag, bounds, color, debug_name, debugline, edit, event, family, font,
        id, input, key_value, layout, property, screenspace, string, style, spline, texture, transition,
        widget_render;
};

// The UI world as the UI systems and the tooltips see it.
struct media_ui_world {
    gfx_context* gfx;
    texture_manager* textures;
    ozk_archive* archive;
    localization_manager* localization;
    entity_manager* manager;
    media_ui_systems systems;
    u16 master;
    u16 edit_text;
    u32 type_hash;                          // core_name_hash("UI"), 252
    particle_editor_state* particle_editor; // the development tools' editor
};
// The presentation's own debug-menu variables (the shared ones are debug_shared_settings, in the
// core's world_setup.h).
struct gamegfx_debug_values {
    u8 trailer_mode;
    u8 fog_of_war_debug;
    u8 show_world_depth;
    u8 show_haze_only;
    u8 show_haze;
    u8 show_global_fog;
    u8 show_presence;
    u8 show_world_stencil;
    u8 lightstreaks;
    u8 show_mouse_light;
    u8 mouse_light_animate;
    u8 show_vegetation;
    u8 show_map;
    u8 show_map_foreground;
    u8 ignore_map_lod;
    u8 show_maptiles;
    u8 show_models;
    u8 show_clouds;
    u8 show_fluids;
    u8 draw_wireframe;
    u8 debug_fluids;
    u8 debug_fluids_sdf;
    u8 show_tooltips;
    u8 debug_mipmap_levels;
    u8 debug_light_count;
    u8 debug_lights;
    u8 debug_color_grading;
    u8 debug_histogram;
    u8 debug_exposure;
    u8 debug_clearcolor;
    u8 show_map_grid;
    u8 force_artist_zoom;
    u8 unrestricted_camera;
    u8 quick_start_zoom;
    u8 show_gamestate_debug_msg;
    u8 log_game_sync_msgs;
    u8 enable_music;
    u8 bad_graphics_framerate;
    u8 enable_teleport_command;
    u8 skip_10_gfx_frames;
    u8 show_ui;
    f32 mouse_light_z;
    f32 exposure_compensation;
    u32 tonemapping;
    u32 color_blindness;
    f32 ambient_light;
    f32 building_global_light;
    f32 content_global_light;
    f32 global_global_light;
    u32 debug_pbr;
    f32 camera_speed;
};

struct media_ui_part : media_entity_render_part {
    event_component_system* events;
    debugline_component_system* debug_lines;
    key_value_component_system* ui_key_values;
    u16 ui_master;
    // The records the system pointers point into (world creation fills them; all zero before).
    media_gfx_systems gfx_world;
    media_ui_world ui_world;
    outliner_list outliner_lists[OUTLINER_LIST_COUNT]; // the outliner's arrangement (outliner.h)
    // The save browser (savegame_list.h): the preview picture, then the list.
    u16 preview_texture_handle; // 0: none loaded
    const char* preview_texture_name;
    core_array<savegame_entry> savegame_entries; // in listing order
    core_array<savegame_entry*> savegame_view;   // in display order
    u32 savegame_sort_column;
    u8 savegame_sort_reverse;
    map_record map;
    u32 tex_map_order[15];
    command_ui_state command_ui;
    selection_state selection;
    void* main_handle;
    void* game_database;
    u8 game_state_complete;
    u16 overworld_pick;
    void* game_request_target;
    u16 game_request_id;
    core_array<u16> cull_dirty_entities;
    core_array<u8> cull_dirty_bits;
    gamegfx_debug_values debug;
    core_array<u16> game_by_gfx;
    void* game_state; // the game's state object, null when no game runs
};
