// Key bindings: the names of the window module's virtual keys, the default bindings of every
// input action (with the French keyboard variant), the text form of a binding and the builders of
// the tables that turn a key in a modifier state into input actions.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "media/media_input.h"
#include "orfl/media/base/gamegfx_base.h"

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

// The key names, indexed by key code (0..110).
extern const char* const key_names[MEDIA_KEY_CODE_COUNT];

// The longest key-binding text: "CTRL_SHIFT_" and the longest key name, terminated.
constexpr u32 KEYBIND_TEXT_SIZE = 64;
// Writes the text of a binding ("CTRL_", then "SHIFT_", then the key's name); false, with an
// empty text, when the key code has no name.
bool keybind_text_format(u64 binding, char (&out)[KEYBIND_TEXT_SIZE]);
// Reads a key-binding text: "CTRL_" is recognised first, then "SHIFT_", then the rest must be a
// key name. The prefixes found are reported whether or not a name matched; true when one did.
bool keybind_text_parse(const char* text, u32* modifiers, u32* key_code);

// The binding the table gives `action`: the last slot holding it, scanning the modifier states 0
// to 3 and in each the key codes 0 to 110. False when no slot holds it.
bool keybind_find_binding(const key_binding_table tables[KEY_BINDING_TABLE_COUNT], u64 action, u64* binding);

// Brings each of the four tables to 111 slots and appends the default bindings; the camera and
// command keys follow the French layout when the localization manager's language is exactly
// "fr-FR". `localization` is the place that holds the manager's handle (null or empty: default
// layout). The tables are expected empty, as freshly zeroed ones are.
void keybind_defaults_build(key_binding_table tables[KEY_BINDING_TABLE_COUNT],
                            localization_manager* const* localization);
// Moves the 31 rebindable actions to the keys their options name. Returns the default binding of
// the row whose option is the query's (whatever that option holds), or 0 without one.
u64 keybind_bindings_build(key_binding_table tables[KEY_BINDING_TABLE_COUNT],
                           localization_manager* const* localization, const keybind_record* query);
// Frees the storage of four tables built on the stack.
void keybind_tables_destroy(key_binding_table tables[KEY_BINDING_TABLE_COUNT]);
