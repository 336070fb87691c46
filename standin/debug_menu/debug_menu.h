// The debug-menu kit: items named by slash-separated paths, each bound to a variable of its owner.
// Headless: tests choose values through the hooks; bools are written directly, every other item
// goes through its change callback, as a user's choice would.
#pragma once

#include "km_sys/types.h"

struct debug_menu_context;

// What a change callback gets of its item: the user data given at registration (the variable).
struct debug_menu_item_ref {
    void* user_data;
};
// Called with the item and the chosen value's bytes.
typedef void (*debug_menu_change_fn)(debug_menu_item_ref* item, const void* value);

debug_menu_context* debug_menu_create(void);
void debug_menu_destroy(debug_menu_context* context);

void debug_menu_add_bool_item(debug_menu_context* context, const char* path, const char* description,
                              u8* variable);
void debug_menu_add_item(debug_menu_context* context, u32 parent, const char* path, const char* description,
                         debug_menu_change_fn on_change, void* variable, const char* const* titles,
                         const void* values, u32 value_count, u32 value_size);
void debug_menu_add_preset_item(debug_menu_context* context, const char* path, const char* const* item_paths,
                                const char* const* values, u32 zero, u32 count);

// True when the menu sits on the left side (alignment 1; -1 is the right side).
bool debug_menu_is_left_aligned(const debug_menu_context* context);
// The menu's width (500) times how far it is open (0 closed, 1 open).
f32 debug_menu_current_width(const debug_menu_context* context);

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

u32 standin_debug_menu_item_count(const debug_menu_context* context);
// Item by registration index, or false past the end.
bool standin_debug_menu_item(const debug_menu_context* context, u32 index, debug_menu_item_view* out);
// Index of the item with this path, or -1.
i32 standin_debug_menu_find(const debug_menu_context* context, const char* path);
// A bool item gets `value` written; a value item takes value number `value` through its callback.
bool standin_debug_menu_choose(debug_menu_context* context, const char* path, u32 value);
