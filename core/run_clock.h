// The time a waiting thread ran, for waits with a bound. The thread that advances the clock counts
// each of its own steps at most as long as the wait it asked for in that step: time it was not
// running (the process stopped or frozen by any means, a debugger holding it, a machine too busy to
// run it) never counts, so no pause brings a bound closer, while a thread that waits runs and
// reaches its bound. The thread must not wait on anything another thread may hold for long.
#pragma once

#include <atomic>

#include "km_sys/types.h"

// Milliseconds counted from the monotonic clock's time at the start. One thread advances it after
// each of its waits; any thread may read it.
struct run_clock {
    std::atomic<u64> ms{0};
    u64 last_steady_us = 0; // the advancing thread's own
    u64 counted_us = 0;     // the advancing thread's own
    u64 start_ms = 0;
};

// Starts the clock at the monotonic clock's time.
void run_clock_start(run_clock* clock);
// Advances the clock (by the advancing thread) by the time since its last step, at most `asked_ms`:
// what the thread's wait in that step asked for. The clock's time.
u64 run_clock_advance(run_clock* clock, u64 asked_ms);
inline u64 run_clock_now(const run_clock* clock) {
    return clock->ms.load(std::memory_order_relaxed);
}
// The same at a given monotonic time, in microseconds.
void run_clock_start_at(run_clock* clock, u64 steady_us);
u64 run_clock_advance_to(run_clock* clock, u64 steady_us, u64 asked_ms);
