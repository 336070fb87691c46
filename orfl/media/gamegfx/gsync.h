// The sync pass: applies the game's sync frames to the presentation world, paced by the time the
// frame banks.
#pragma once

#include "api/sync_stream.h"
#include "km_sys/types.h"

struct media_state;

// User record of the read callback: the state and the frame's time since start (16.16 seconds).
struct gsync_read_user {
    media_state* state;
    i64 time;
};

// The callback handed to main_main_read_sync_data; returns the frames consumed.
u64 gsync_read_callback(void* user, const sync_frame* const* frames, u64 count);
u64 gsync_apply_frames(media_state* state, i64 time, const sync_frame* const* frames, u64 count);

// Sizes the id maps (65535 zeroed entries each), the membership bits of the two entity lists and
// both snapshots; the world setup runs it once. The teardown frees them with the map arrays.
void gsync_state_init(media_state* state);
void gsync_state_free(media_state* state);

// Time one pass needs in the bank.
constexpr f64 GSYNC_STEP_SECONDS = 0.1;
