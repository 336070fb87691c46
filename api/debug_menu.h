// The debug-menu kit as the presentation uses it: items named by slash-separated paths, each bound
// to a variable of its owner. The kit is linked statically, not bound through a function table.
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

// Ends the context; the memory given to debug_menu_create stays the caller's.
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
// The screen height the kit lays its items out for, as configured.
f32 debug_menu_screen_height(const debug_menu_context* context);
