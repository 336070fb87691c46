// The sync pass's side of the presentation's copy of the game map (world/map_record.h): loading
// it from the stream, freeing it, and the pause request sent with it.
#pragma once

#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/world/map_record.h"

struct media_state;

// Largest map taken from the stream, in cells; a larger one is refused rather than allocated.
constexpr u64 MAP_MAX_CELLS = 1ull << 26;

// Fills the record from a SYNC_MAP_NEW payload whose size fields were checked; frees the arrays of
// the map it replaces.
void map_snapshot_load(map_record* map, const u8* payload, const void* game_database);
void map_snapshot_free(map_record* map);

// Asks the game to pause ("set_game_speed_pause" with the bool true); also used when the window
// loses focus. Does nothing when the database has no such command.
void gamegfx_post_pause_request(media_state* state);
