// The per-frame pass and the game pass that keep the gfx and UI worlds moving between the
// game-state sync and the drawing of a frame, and the family despawn that clears the UI when the
// game state is destroyed. They work on the runtime's record.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "media/media_runtime.h"

extern const char* const media_per_frame_queries[3];
extern const char* const media_game_queries[3];

// The game block the despawn lets go of: four heap blocks freed (each slot left null), then the
// whole block cleared.
struct media_game_block {
    void** arrays[4]; // a null slot is passed over
    void* block;      // null: none
    u64 size;
};

// Sizes the UI layers, issues the per-frame queries, runs the presentation's step and both worlds,
// then re-binds the render resources.
void media_per_frame_pass(media_runtime* runtime, f64 frame_seconds, f64 game_seconds, i64 time_since_start);
void media_game_pass(media_runtime* runtime);
// `game` may be null.
void media_despawn_family(media_runtime* runtime, const media_game_block* game);
