// The save browser's preview picture and its choice of sort column.
#pragma once

#include "km_sys/types.h"

struct media_ui_part;

constexpr const char* SAVEGAME_PREVIEW_NAMES[2] = {"save_preview_0", "save_preview_1"};

// Drops the shown preview and loads the named save's picture under the other preview name.
void savegame_preview_load(media_ui_part* state, const char* save_name);
// A new column sorts in its natural direction; the same column again reverses it.
void savegame_sort_toggle(media_ui_part* state, u32 column);
