#include "core/run_clock.h"

#include "km_sys/chrono.h"

namespace {

u64 steady_ms() {
    return (u64)(chrono_now() / (KM_CHRONO_FREQUENCY / 1000));
}

} // namespace

void run_clock_start_at(run_clock* clock, u64 steady_ms, u64 continues) {
    clock->last_steady_ms = steady_ms;
    clock->continues = continues;
    clock->ms.store(steady_ms, std::memory_order_relaxed);
}

u64 run_clock_advance_to(run_clock* clock, u64 steady_ms, u64 continues) {
    u64 step = steady_ms > clock->last_steady_ms ? steady_ms - clock->last_steady_ms : 0;
    // Only a stop the process was continued from is time it did not run; a step it waited through
    // or was kept from running (a busy machine, a lock held elsewhere) is its own time.
    if (continues != clock->continues && step > RUN_CLOCK_MAX_STEP_MS) step = RUN_CLOCK_MAX_STEP_MS;
    clock->last_steady_ms = steady_ms;
    clock->continues = continues;
    const u64 now = run_clock_now(clock) + step;
    clock->ms.store(now, std::memory_order_relaxed);
    return now;
}

void run_clock_start(run_clock* clock) {
    // The count first: a stop that ends after it is seen by the first step.
    const u64 continues = chrono_continue_count();
    run_clock_start_at(clock, steady_ms(), continues);
}

u64 run_clock_advance(run_clock* clock) {
    const u64 now = steady_ms();
    return run_clock_advance_to(clock, now, chrono_continue_count());
}
