// The hover tooltip's text: the entity under the cursor and its two tooltip chains, or the map
// cell's description when nothing is hovered.
#pragma once

#include "km_sys/types.h"

struct selection_state;

// hover_selection: the media state's selection record. query_names: the queries the calling pass
// has just issued (null and 0 from the GAME pass).
void hover_tooltip_update(void* hover_selection, const char* const* query_names, u64 query_count);

// The map cell's texts (2 and 3 of the selection record); from_game_pass: called from the GAME pass.
void tile_tooltip_build(selection_state* selection, u8 from_game_pass);
