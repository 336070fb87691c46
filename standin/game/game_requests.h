// The game's side of the presentation's requests (PLAYFRONT_MSG_GAME_REQUEST): the game thread takes
// each posted record over, frees it and answers it in its next sync frame.
#pragma once

#include "api/messages.h"
#include "core/bus.h"
#include "km_sys/types.h"

class sync_frame_writer;

// Subscribes the calling thread's mailbox to the requests. The game thread is the only subscriber:
// the record a message names is freed by whoever takes it.
KM_EXPORT void standin_game_requests_subscribe();
// Takes one message over: a request's record is read, freed and its answer queued. False for any
// other message.
KM_EXPORT bool standin_game_requests_take(const bus_message* message);
// The verdict later answers carry (1 accepted, 0 refused); 1 at start.
KM_EXPORT void standin_game_requests_set_verdict(u8 accepted);
// Requests taken, answers written into frames, and the last record taken (header and payload, at
// most `capacity` bytes copied; returns its full size).
KM_EXPORT void standin_game_requests_counts(u64* taken, u64* answered);
KM_EXPORT u64 standin_game_requests_last(u8* out, u64 capacity);
// Move and attack orders among the requests taken, the characters the last move named and the game
// entity the last attack named.
struct standin_game_orders {
    u64 moves;
    u64 move_units;
    u64 attacks;
    u64 attack_target;
};
void standin_game_requests_orders(standin_game_orders* out);
// The counts and the orders for the game's summary line; with `at_bound`
// (standin/common/summary_line.h) false when the requests' lock could not be had.
bool game_requests_summary(u64* taken, u64* answered, standin_game_orders* orders, bool at_bound);
// The cell the first move order named; false before any.
bool game_requests_move_target(i32 cell[2]);

// Writes the queued answers into the frame (one SYNC_COMMAND_RESULTS item); false when none wait.
bool game_requests_write_answers(sync_frame_writer& writer);
bool game_requests_waiting();
