// World setup: turns a fresh media state into a working presentation world once the game's
// database arrives, and the debug-menu values that the frame reads.
#pragma once

#include <cstddef>

#include "km_sys/types.h"
#include "orfl/media/ui/media_ui_part.h"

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

// Runs once per state, from the GAME_MSG_0001 handling; sets world_ready last.
void gamegfx_world_setup(media_state* state);
// The initial values of every debug variable (the shared record included).
void gamegfx_debug_values_reset(gamegfx_debug_values* values);
