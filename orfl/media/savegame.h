// The save browser: the list of saved games, its sort order and the preview picture of the chosen
// save. The property functions of the load-game screen read and drive it.
#pragma once

#include <cstddef>

#include "core/small_string.h"
#include "km_sys/types.h"

struct media_state;

// A new colony's set-up as the game library keeps it in a save.
struct colony_setup {
    u64 marker;
    u64 size;
    u8 reserved[80];
    char colony_name[64];   // NUL-terminated inside the field when the save is sound
    char mountain_name[64]; // likewise
    u8 classification_choices[4096];
    u8 flag;
    u8 padding[7];
};
static_assert(sizeof(colony_setup) == 4328);
static_assert(offsetof(colony_setup, colony_name) == 96);
static_assert(offsetof(colony_setup, mountain_name) == 160);

// One saved game. The UI sees it as a SAVEGAME_INFO typed pointer.
struct savegame_entry {
    u64 modified_time;
    small_string modified_text;
    small_string name; // file name without ".2.save"
    u64 played_seconds;
    small_string played_text;
    u64 simulated_seconds;
    small_string simulated_text;
    small_string version_text;
    colony_setup setup;
    small_string invalid_reason; // empty when this build accepts the save
};

// The list's view: one pointer per entry in display order, valid until the next refresh.
struct savegame_view {
    savegame_entry* const* entries;
    u32 count;
};

savegame_view savegame_list_view(media_state* state);
// Rebuilds the list from the save folder and sorts it with the stored column and direction.
void savegame_list_refresh(media_state* state);
// Drops the shown preview and loads the named save's picture under the other preview name.
void savegame_preview_load(media_state* state, const char* save_name);
// A new column sorts in its natural direction; the same column again reverses it.
void savegame_sort_toggle(media_state* state, u32 column);

// Fakes only: what the calls above were asked, and the view they hand out.
struct savegame_fake_log {
    u32 refreshes;
    u32 preview_loads;
    const char* last_preview_name; // the caller's text, valid during the call only
    u32 sort_toggles;
    u32 last_sort_column;
    savegame_view view;
};
extern savegame_fake_log g_savegame_fake;
