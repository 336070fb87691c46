// The time the process ran, for waits with a bound: a process stopped by job control (Ctrl-Z,
// SIGSTOP) and continued must not find every bound passed, while one that waits or is starved on a
// busy machine still reaches its bound.
#pragma once

#include <atomic>

#include "km_sys/types.h"

// The monotonic clock less the time the process stood stopped, in milliseconds. One thread advances
// it at each poll by the step it saw; any thread may read it. A step longer than
// RUN_CLOCK_MAX_STEP_MS counts whole, unless the process was continued from a stop (a SIGCONT came)
// during it: then only RUN_CLOCK_MAX_STEP_MS of it counts.
struct run_clock {
    std::atomic<u64> ms{0};
    u64 last_steady_ms = 0; // the advancing thread's own
    u64 continues = 0;      // the process's continue count at the last step
};
constexpr u64 RUN_CLOCK_MAX_STEP_MS = 250;

// Starts the clock at the monotonic clock's time.
void run_clock_start(run_clock* clock);
// Advances the clock to the monotonic clock's time (by the advancing thread); the clock's time.
u64 run_clock_advance(run_clock* clock);
inline u64 run_clock_now(const run_clock* clock) {
    return clock->ms.load(std::memory_order_relaxed);
}
// The same at a given monotonic time and continue count.
void run_clock_start_at(run_clock* clock, u64 steady_ms, u64 continues);
u64 run_clock_advance_to(run_clock* clock, u64 steady_ms, u64 continues);
