// The presentation's work as a stand-in sees it, for the game's watchdog: how often it was asked
// for what only a presentation making progress asks for (a draw, a load, a creation), never for
// what the presentation's other threads keep doing while it is stuck (the audio thread's update,
// the window's idle). Kept in an atomic, so that the watchdog reads it without a lock that a
// presentation thread may hold for good.
//
// A stand-in that counts exports
//     u64 standin_work_count(void)
// which the game looks up in each such module.
#pragma once

#include "km_sys/types.h"

typedef u64 standin_work_count_fn();
