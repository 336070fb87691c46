// The presentation's side of the debug menu kit: its configuration, the callbacks through which
// the kit draws as UI entities, the crash-test actions, the settings file and the remote switches
// other modules send. The lifecycle and frame hooks are declared in orfl/media/dev_tools/dev_tools.h.
#pragma once

#include "api/debug_remote.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/dev_tools/dev_tools.h"
#include "api/debug_menu.h"

constexpr u64 DEBUGINATOR_ARENA_SIZE = 8388608;
constexpr const char* DEBUGINATOR_SETTINGS_FILE = "debuginator_settings.json";

// Kit callbacks.
void debuginator_ui_draw_text(const char* text, const f32* position, const u8* colour, const void* font,
                              void* user_data);
void debuginator_ui_draw_rect(const f32* position, const f32* size, const u8* colour, void* user_data);
void debuginator_ui_word_wrap(const char* text, const void* font, f32 max_width, u32* row_count,
                              u32* row_lengths, u32 row_lengths_capacity);
debug_menu_vec2 debuginator_ui_text_size(const char* text, const void* font);
void debuginator_ui_log(const char* text);
// The crash-test items' action: the item's user data (0..7) selects the test.
void debuginator_ui_crash_action(debug_menu_item_ref* item, const void* value, const char* title,
                                 void* app_user_data);

// The settings lines: 1024 bytes inline, then heap blocks.
typedef small_vector<u8, 1024> debuginator_settings_buffer;
// Writes "debuginator_settings.json" in the home folder through a temporary file and a rename;
// false (old file kept, a log line) when it could not, or when the run is unstable (nothing written).
bool debuginator_ui_save_settings(const debug_menu_context* context);
// Appends one JSON line for (key, value); false, nothing appended, when it does not fit.
bool debuginator_ui_save_setting(const char* key, const char* value, void* buffer);
// Empties the buffer into a heap block of `capacity` bytes.
void byte_buffer_move_to_heap(debuginator_settings_buffer* buffer, u32 capacity);

// How far the menu reaches into the screen from the left edge.
f32 debuginator_ui_menu_width(const debug_menu_state* menu);
// The option playfront-unstable given with the value "true".
bool debuginator_ui_is_unstable();
// An item action whose user data is a debug overlay base: spawns the entity named by the item's
// path (after its first 12 characters) on the map tile under the cursor.
void debuginator_ui_spawn_at_cursor(debug_menu_item_ref* item, const void* value, const char* title,
                                    void* app_user_data);
bool cstring_less(const char** a, const char** b);

// The remote switches' records and list operations: api/debug_remote.h.
