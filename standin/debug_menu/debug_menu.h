// The debug-menu kit: items named by slash-separated paths, each bound to a variable of its owner.
// Headless: tests choose values through the hooks; bools are written directly, every other item
// goes through its change callback, as a user's choice would.
#pragma once

#include "km_sys/types.h"

struct debug_menu_context;
struct debug_menu_item;

// What a change callback gets of its item: the user data given at registration (the variable),
// and the item itself for the kit's item operations.
struct debug_menu_item_ref {
    void* user_data;
    debug_menu_item* item;
};
// Called with the item and the chosen value's bytes.
typedef void (*debug_menu_change_fn)(debug_menu_item_ref* item, const void* value);
// The full form: also the chosen value's title and the configuration's user data. An action
// (no values) gets no value and no title.
typedef void (*debug_menu_on_change_fn)(debug_menu_item_ref* item, const void* value, const char* title,
                                        void* app_user_data);

struct debug_menu_vec2 {
    f32 x, y;
};
typedef void (*debug_menu_draw_text_fn)(const char* text, const f32* position, const u8* colour,
                                        const void* font, void* user_data);
typedef void (*debug_menu_draw_rect_fn)(const f32* position, const f32* size, const u8* colour,
                                        void* user_data);
typedef void (*debug_menu_word_wrap_fn)(const char* text, const void* font, f32 max_width, u32* row_count,
                                        u32* row_lengths, u32 row_lengths_capacity);
typedef debug_menu_vec2 (*debug_menu_text_size_fn)(const char* text, const void* font);
typedef void (*debug_menu_log_fn)(const char* text);
typedef void (*debug_menu_play_sound_fn)(void* user_data);
typedef void (*debug_menu_item_changed_fn)(debug_menu_item_ref* item, void* user_data);
// Settings: called once per item off its default with (full path, chosen title, user); false stops.
typedef bool (*debug_menu_save_fn)(const char* key, const char* value, void* user);

struct debug_menu_config {
    u8 create_default_items;
    u8 notifications_enabled;
    u8 sort_items_alphabetically;
    i32 alignment; // 1 left, -1 right
    void* memory_arena;
    u64 memory_arena_capacity;
    void* app_user_data;
    debug_menu_draw_text_fn draw_text;
    debug_menu_draw_rect_fn draw_rect;
    debug_menu_word_wrap_fn word_wrap;
    debug_menu_text_size_fn text_size;
    debug_menu_log_fn log;
    debug_menu_play_sound_fn play_sound;
    debug_menu_item_changed_fn on_item_changed;
    debug_menu_vec2 size;
    debug_menu_vec2 screen_resolution;
    debug_menu_vec2 notification_position;
};

// The memory a caller gives debug_menu_create for a context.
constexpr u64 DEBUG_MENU_CONTEXT_SIZE = 33248;
// Edit types of an item; bool items use DEBUG_MENU_EDIT_BOOL.
enum : u8 { DEBUG_MENU_EDIT_ARRAY = 0, DEBUG_MENU_EDIT_PRESET = 1, DEBUG_MENU_EDIT_BOOL = 4 };

void debug_menu_default_config(debug_menu_config* config);
// Builds the context in `memory` (DEBUG_MENU_CONTEXT_SIZE bytes) and returns it; with the
// default-items switch on it adds its own items under "Debuginator/". debug_menu_destroy ends it
// without freeing the memory, which stays the caller's.
debug_menu_context* debug_menu_create(const debug_menu_config* config, void* memory);
// The full form: folders along the path are made as needed; a path added again is set up again.
debug_menu_item_ref* debug_menu_add_item(debug_menu_context* context, debug_menu_item_ref* parent,
                                         const char* path, const char* description,
                                         debug_menu_on_change_fn on_change, void* user_data,
                                         const char* const* titles, const void* values, u32 value_count,
                                         u32 value_size);
// The setting saved for the path, or "" when there is none.
const char* debug_menu_saved_value(const debug_menu_context* context, const char* path);
// The top of the folder tree, and a folder's child folder by its whole title (null when none).
debug_menu_item_ref* debug_menu_root(debug_menu_context* context);
debug_menu_item_ref* debug_menu_child_folder(debug_menu_context* context, debug_menu_item_ref* folder,
                                             const char* title);
void debug_menu_set_collapsed(debug_menu_context* context, debug_menu_item_ref* folder, bool collapsed);
// Folders and title joined with '/'; a path that does not fit is cut to *capacity - 1 characters,
// and *capacity receives the full length plus one.
void debug_menu_item_full_path(const debug_menu_context* context, const debug_menu_item_ref* item,
                               char* buffer, u32* capacity);
// Calls `save` for every item whose chosen value differs from its default, in registration order.
bool debug_menu_save_settings(const debug_menu_context* context, debug_menu_save_fn save, void* user);
// The context's bool value titles ("False", "True") and values (0, 1).
const char* const* debug_menu_bool_titles(const debug_menu_context* context);
const u8* debug_menu_bool_values(const debug_menu_context* context);
void debug_menu_item_set_edit_type(debug_menu_item_ref* item, u8 edit_type);
void debug_menu_item_set_default_index(debug_menu_item_ref* item, i32 index);
// Sets both the selected and the highlighted value index.
void debug_menu_item_set_value_index(debug_menu_item_ref* item, i32 index);

debug_menu_context* debug_menu_create(void);
// Prints one line, STANDIN debug_menu: items=<n> top="<folder>=<count>;...", the items counted per
// top-level folder (a path without '/' is its own) in first-seen order.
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
// Screen height as configured (600 unless the configuration said otherwise).
f32 standin_debug_menu_screen_height(const debug_menu_context* context);

u32 standin_debug_menu_item_count(const debug_menu_context* context);
// Item by registration index, or false past the end.
bool standin_debug_menu_item(const debug_menu_context* context, u32 index, debug_menu_item_view* out);
// Index of the item with this path, or -1.
i32 standin_debug_menu_find(const debug_menu_context* context, const char* path);
// A bool item gets `value` written; a value item takes value number `value` through its callback
// (which one becomes the selected index); an action runs its callback with no value.
bool standin_debug_menu_choose(debug_menu_context* context, const char* path, u32 value);
