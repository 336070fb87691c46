// The value each reader of a presentation option assumes when the option is not given; the
// settings file leaves an option out while it holds this value.
#pragma once

#include "km_sys/types.h"

// The plug-in's options (registered by the core, orfl/media/gamegfx/options.h).
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_SIZE_X = 325;
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_SIZE_Y = 0;
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_POS_X = 0;
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_LEFT_SIZE_X = 325;
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_LEFT_SIZE_Y = 0;
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_LEFT_POS_X = 0;
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_ALERTS_SIZE = 32;
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_ALERTS_TYPE = 0;
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_DWARVES_SIZE = 32;
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_DWARVES_TYPE = 0;
constexpr u64 PLAYFRONT_DEFAULT_OUTLINER_DWARVES_ICON = 0;
constexpr u64 PLAYFRONT_DEFAULT_MSAA = 2;
constexpr u64 PLAYFRONT_DEFAULT_RESOLUTION_SCALING = 100;
constexpr u64 PLAYFRONT_DEFAULT_UI_SCALING = 100;
constexpr bool PLAYFRONT_DEFAULT_BLOOM = true;
constexpr u64 PLAYFRONT_DEFAULT_AUDIO_VOLUME = 100;
constexpr bool PLAYFRONT_DEFAULT_MUTE_WHEN_FOCUS_LOST = false;
constexpr bool PLAYFRONT_DEFAULT_PAUSE_WHEN_FOCUS_LOST = false;
constexpr bool PLAYFRONT_DEFAULT_SAVE_ENERGY_WHEN_FOCUS_LOST = false;

// The settings-screen switches (registered in base, gamegfx_base.h).
constexpr bool PLAYFRONT_DEFAULT_TUTORIAL = true;
constexpr bool PLAYFRONT_DEFAULT_ALWAYS_SHOW_DWARF_NAMES = true;
constexpr bool PLAYFRONT_DEFAULT_SHOW_DWARF_NAMES = true;
constexpr bool PLAYFRONT_DEFAULT_BUILDMENU_TEXT = false;
constexpr bool PLAYFRONT_DEFAULT_OVERWORLD_PAUSE = false;
constexpr bool PLAYFRONT_DEFAULT_ARACHNOPHOBIA = false;
constexpr bool PLAYFRONT_DEFAULT_GFX_DEBUGNAMES = false;
constexpr bool PLAYFRONT_DEFAULT_UI_DEBUGNAMES = false;
constexpr bool PLAYFRONT_DEFAULT_UNSTABLE = false;
