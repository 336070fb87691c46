// The debug-menu kit, headless: the contract in api/debug_menu.h, and hooks through which tests
// choose values. Bools are written directly, every other item goes through its change callback, as
// a user's choice would.
#pragma once

#include "api/debug_menu.h"
#include "km_sys/types.h"

// A context in memory of its own, for tests. debug_menu_destroy prints one line,
// STANDIN debug_menu: items=<n> top="<folder>=<count>;...", the items counted per top-level folder
// (a path without '/' is its own) in first-seen order.
debug_menu_context* debug_menu_create(void);

// ---- hooks for tests ----
// Alignment 1 (left) or -1 (right), and how far the menu is open (clamped to 0..1).
void standin_debug_menu_set_layout(debug_menu_context* context, i32 alignment, f32 openness);
enum debug_menu_item_kind : u8 { DEBUG_MENU_BOOL = 1, DEBUG_MENU_VALUES = 2, DEBUG_MENU_PRESET = 3 };

struct debug_menu_item_view {
    const char* path;
    const char* description;
    u8 kind;
    void* variable;
    u32 value_count;
    u32 value_size;
    const char* const* titles;
    const void* values;
    const char* const* preset_paths;
    const char* const* preset_values;
};

// Actions (items with no values) are items of this kind.
constexpr u8 DEBUG_MENU_ACTION = 4;
// The indices and the edit type of the item at `path`; false when there is none.
struct debug_menu_item_state {
    u8 edit_type;
    i32 default_index;
    i32 selected_index;
    i32 hot_index;
    void* user_data;
};
bool standin_debug_menu_item_state(const debug_menu_context* context, const char* path,
                                   debug_menu_item_state* out);
// Whether the folder at `path` exists and is collapsed.
bool standin_debug_menu_folder_collapsed(const debug_menu_context* context, const char* path);
bool standin_debug_menu_folder_exists(const debug_menu_context* context, const char* path);
// A saved setting for a path, as a host would hand the kit its settings file.
void standin_debug_menu_set_saved_value(debug_menu_context* context, const char* path, const char* value);

u32 standin_debug_menu_item_count(const debug_menu_context* context);
// Item by registration index, or false past the end.
bool standin_debug_menu_item(const debug_menu_context* context, u32 index, debug_menu_item_view* out);
// Index of the item with this path, or -1.
i32 standin_debug_menu_find(const debug_menu_context* context, const char* path);
// A bool item gets `value` written; a value item takes value number `value` through its callback
// (which one becomes the selected index); an action runs its callback with no value.
bool standin_debug_menu_choose(debug_menu_context* context, const char* path, u32 value);
