#include "core/run_clock.h"

#include "km_sys/chrono.h"

namespace {

u64 steady_us() {
    return (u64)(chrono_now() / (KM_CHRONO_FREQUENCY / 1000000));
}

} // namespace

void run_clock_start_at(run_clock* clock, u64 steady_us) {
    clock->last_steady_us = steady_us;
    clock->counted_us = 0;
    clock->start_ms = steady_us / 1000;
    clock->ms.store(clock->start_ms, std::memory_order_relaxed);
}

u64 run_clock_advance_to(run_clock* clock, u64 steady_us, u64 asked_ms) {
    u64 step = steady_us > clock->last_steady_us ? steady_us - clock->last_steady_us : 0;
    // Far longer than the wait asked for: the process was paused, and only the wait counts.
    if (step > asked_ms * 1000 + RUN_CLOCK_LATE_WAKE_US) step = asked_ms * 1000;
    clock->last_steady_us = steady_us;
    // Kept in microseconds: steps of a millisecond or less would otherwise lose their fractions.
    clock->counted_us += step;
    const u64 now = clock->start_ms + clock->counted_us / 1000;
    clock->ms.store(now, std::memory_order_relaxed);
    return now;
}

void run_clock_start(run_clock* clock) {
    run_clock_start_at(clock, steady_us());
}

u64 run_clock_advance(run_clock* clock, u64 asked_ms) {
    return run_clock_advance_to(clock, steady_us(), asked_ms);
}
