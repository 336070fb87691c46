// Key bindings: the tables that turn a key in a modifier state into input actions, and their
// builders. The live tables are a member of the media state.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "media/media_input.h"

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

// Key codes of the window module's virtual keys that the defaults name.
enum virtual_key : u32 {
    VIRTUAL_KEY_A = 1, // VIRTUAL_KEY_A + n is the n-th letter
    VIRTUAL_KEY_1 = 27,
    VIRTUAL_KEY_ENTER = 37,
    VIRTUAL_KEY_ESCAPE = 38,
    VIRTUAL_KEY_TAB = 40,
    VIRTUAL_KEY_SPACEBAR = 41,
    VIRTUAL_KEY_F1 = 42,
    VIRTUAL_KEY_PRINTSCREEN = 54,
    VIRTUAL_KEY_DELETE = 60,
    VIRTUAL_KEY_RIGHT = 63,
    VIRTUAL_KEY_LEFT = 64,
    VIRTUAL_KEY_DOWN = 65,
    VIRTUAL_KEY_UP = 66,
    VIRTUAL_KEY_PAD_MINUS = 70,
    VIRTUAL_KEY_PAD_ENTER = 72,
    VIRTUAL_KEY_COMMA = 83,
    VIRTUAL_KEY_OEM_1 = 85,
    VIRTUAL_KEY_OEM_2 = 86,
};

// Brings each of the four tables to 111 slots and appends the default bindings; the camera and
// command keys follow the French layout when the localization manager's language is "fr-FR".
// `localization` is the place that holds the manager's handle (null or empty: default layout).
void keybind_defaults_build(key_binding_table tables[KEY_BINDING_TABLE_COUNT],
                            localization_manager* const* localization);
// Moves the rebindable actions to the keys their options name; returns the default binding of
// the queried row, or 0.
u64 keybind_bindings_build(key_binding_table tables[KEY_BINDING_TABLE_COUNT],
                           localization_manager* const* localization, const keybind_record* query);

// Writes the settings; with open 0 the settings file is not opened.
struct media_state;
void settings_write(media_state* state, u8 open);
