// Hands the map blocks that changed during the sync pull to the world systems, once per frame.
#pragma once

#include "km_sys/types.h"

struct media_state;

void gamegfx_post_sync_update(media_state* state);
void gamegfx_grow_camera_bounds(media_state* state, const u32* block_indices, u32 count);
