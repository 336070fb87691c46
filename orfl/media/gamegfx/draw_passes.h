// Drawing passes, the culling refresh and screenshots: the pieces of the frame that record the
// visible world and write the requested image.
#pragma once

#include "km_sys/types.h"

struct media_state;

// Hands the block-cull system every listed entity with its drawn or lit descendants, then empties
// the list and its membership bits.
void gamegfx_culling_refresh(media_state* state);
// Records the shadow, select, world, ui, postfx and swapchain passes.
void gamegfx_draw_passes(media_state* state, const f32 clear_colour[4]);
// Writes the post-processing screenshot buffer to <home>screenshot/orefall_<local time>.png.
// False (with a log line) when the buffer is too small for the window or the save fails.
bool gamegfx_take_screenshot(media_state* state);
// The screenshot path for a given time; its length, or 0 (empty text) when the home path is
// unknown or the whole path does not fit the buffer (FILESYSTEM_PATH_SIZE holds it under any home
// the launcher accepts).
u64 gamegfx_screenshot_path(char* buffer, u64 capacity, i64 time);
