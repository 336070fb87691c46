// The text that describes the map cell under the cursor: material, dig reservation, content, and
// in the detail view (a Control key held) mining difficulty and drop chances; the biome area, the
// fluid, a help line, and the fog-of-war note as a second text.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct selection_state;

// Writes tooltip_texts[2] and [3] of the selection record; from_game_pass: called from the game pass.
void tile_tooltip_build(selection_state* selection, u8 from_game_pass);
// ":<key>:<text>" for an item or class record name ("item/ore/iron.item" looks up IRON, CLS_IRON,
// then ITEM_IRON); empty when none has a localized text. out always ends terminated.
void tooltip_icon_label(const char* record_name, localization_manager* const* manager, char* out,
                        u64 out_size);
// The record's stored hash against km_hash of the text.
u8 named_record_name_equals(const hashed_name* record, const char* text);
