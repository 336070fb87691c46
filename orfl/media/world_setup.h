// World setup: turns a fresh media state into a working presentation world once the game's
// database arrives, and the debug-menu values that the frame reads.
#pragma once

#include <cstddef>

#include "km_sys/types.h"

struct media_state;

// Debug values the game library reads in place; its address is handed over with the main handle.
struct debug_shared_settings {
    u8 fog_of_war;  // "GameGFX/Light/Fog of War"
    u8 block_paths; // "Game/Systems/Movement/Block paths"
    u8 reserved[2];
    i32 hovered_block;     // -1 when none
    u32 tile_rect[8];      // as bytes 1104..1135 of the per-frame constants
    u32 autosave_interval; // "Game/Gamestate/Autosave interval", seconds
    u32 fluid_spawn_type;  // "GameGFX/Debug/Fluid spawn type"
};
static_assert(sizeof(debug_shared_settings) == 48);
static_assert(offsetof(debug_shared_settings, hovered_block) == 4);
static_assert(offsetof(debug_shared_settings, tile_rect) == 8);
static_assert(offsetof(debug_shared_settings, autosave_interval) == 40);
static_assert(offsetof(debug_shared_settings, fluid_spawn_type) == 44);

extern debug_shared_settings g_debug_shared_settings;

// The presentation's own debug-menu variables (the four shared ones live above).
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

// Runs once per state, from the GAME_MSG_0001 handling; sets world_ready last.
void gamegfx_world_setup(media_state* state);
// The initial values of every debug variable (the shared record included).
void gamegfx_debug_values_reset(gamegfx_debug_values* values);
