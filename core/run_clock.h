// The time a waiting thread waited, for waits with a bound. The thread that advances the clock counts
// each of its own steps as the real time it took while that stays within a second or so of the wait
// it asked for: a thread woken late (a busy machine, a timer slack) still spent that time waiting, so
// a bound ends in about its own length of real time. A longer gap only a pause makes (the process
// stopped or frozen by any means, a debugger holding it): it counts as the wait asked for, so no pause
// brings a bound closer. The thread must not wait on anything another thread may hold for long.
#pragma once

#include <atomic>

#include "km_sys/types.h"

// How much longer than its wait a step may take and still count whole: past this it was a pause.
constexpr u64 RUN_CLOCK_LATE_WAKE_US = 1000000;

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
// Advances the clock (by the advancing thread) by the time since its last step, or by `asked_ms`
// (what the thread's wait in that step asked for) when the step took over RUN_CLOCK_LATE_WAKE_US
// more. The clock's time.
u64 run_clock_advance(run_clock* clock, u64 asked_ms);
inline u64 run_clock_now(const run_clock* clock) {
    return clock->ms.load(std::memory_order_relaxed);
}
// The same at a given monotonic time, in microseconds.
void run_clock_start_at(run_clock* clock, u64 steady_us);
u64 run_clock_advance_to(run_clock* clock, u64 steady_us, u64 asked_ms);
