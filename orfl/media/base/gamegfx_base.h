// The presentation's settings-screen options, its key-binding and outliner placement options, the
// table of rebindable input actions and the hashed names the media runtime reads. All of it is
// built once while the module loads.
#pragma once

#include "api/outside_types.h"
#include "core/command_option.h"
#include "km_sys/types.h"

// The source these options are registered from (with each option's fixed line).
#define GAMEGFX_BASE_OPTION_FILE "orfl/media/gamegfx_base"

// Read through their handles at world creation; every other option is found by name.
extern command_option_handle playfront_option_ui_debugnames;
extern command_option_handle playfront_option_gfx_debugnames;

// One rebindable action: the settings-screen key value that shows its binding, the action and
// its key-binding option.
struct keybind_record {
    const char* label;
    hashed_name action;
    const char* option;
};
constexpr u32 KEYBIND_RECORD_COUNT = 31;
// The rebindable actions in their fixed order; every walk goes from row 0 to row 30.
extern const keybind_record keybind_table[KEYBIND_RECORD_COUNT];

// A key binding: the key code (0..110) in the low half, the modifier flags in the high half.
constexpr u32 KEY_MODIFIER_NONE = 0;
constexpr u32 KEY_MODIFIER_SHIFT = 1;
constexpr u32 KEY_MODIFIER_CTRL = 2;
inline u64 key_binding_make(u32 modifiers, u32 key_code) {
    return ((u64)modifiers << 32) | key_code;
}
inline u32 key_binding_key(u64 binding) {
    return (u32)binding;
}
inline u32 key_binding_modifiers(u64 binding) {
    return (u32)(binding >> 32);
}

// SPAWN_POS_X, _Y, _Z, OFFSET_X, _Y, _Z: the key values the position provider reads in one go.
extern const u64 spawn_position_keys[6];
// The bool key value CURRENTLY_IN_OVERWORLD.
extern const u64 currently_in_overworld_hash;
// The game event the spawn listener reacts to.
extern const hashed_name orfl_event_spawn_gfx_entity;
