// The entity world the game shares with the presentation through its game state: classification,
// modifier and filter systems and a tag system made by the entity module, and the game's own job
// broker.
#pragma once

#include "api/game_data.h"
#include "km_sys/types.h"

// Makes the world once and points the state at it; without the entity module the state keeps a
// null world (the game shares none).
void game_entity_world_fill(game_state_record* state);
// Destroys the systems and clears the state's pointer; safe to call again.
void game_entity_world_release();
// Calls the presentation made into the shared world: the modifier system's and the job broker's.
u64 game_entity_world_reads();
