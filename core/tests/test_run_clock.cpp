// The run's clock: the monotonic clock less the time the process stood stopped. A long step counts
// whole unless the process was continued from a stop during it.
#include <gtest/gtest.h>

#include <signal.h>

#include "core/run_clock.h"
#include "km_sys/thread.h"

namespace {

constexpr u64 START_MS = 50000;

// Steps as the advancing thread sees them: the monotonic time passed and the continues that came.
struct step {
    const char* what;
    u64 steady_step_ms;
    u64 continues;
    u64 counted_ms;
};

TEST(RunClock, ALongStepCountsWholeUnlessTheProcessWasContinuedDuringIt) {
    static_assert(RUN_CLOCK_MAX_STEP_MS == 250);
    const step steps[] = {
        {"a poll", 5, 0, 5},
        {"a step at the bound", 250, 0, 250},
        {"a worker held 20 s, not stopped", 20000, 0, 20000},
        {"starved 1 s on a busy machine", 1000, 0, 1000},
        {"stopped for a minute, continued", 60000, 1, 250},
        {"a poll after the stop", 5, 0, 5},
        {"a short step a continue came in", 100, 1, 100},
        {"stopped twice in one step", 30000, 2, 250},
        {"then held 2 s: the continues before do not count", 2000, 0, 2000},
        {"no time passed", 0, 0, 0},
    };
    run_clock clock;
    u64 steady = START_MS, continues = 3, expected = START_MS;
    run_clock_start_at(&clock, steady, continues);
    EXPECT_EQ(run_clock_now(&clock), START_MS);
    for (const step& s : steps) {
        steady += s.steady_step_ms;
        continues += s.continues;
        expected += s.counted_ms;
        EXPECT_EQ(run_clock_advance_to(&clock, steady, continues), expected) << s.what;
        EXPECT_EQ(run_clock_now(&clock), expected) << s.what;
    }
    // A monotonic time behind the last one counts nothing.
    EXPECT_EQ(run_clock_advance_to(&clock, steady - 10, continues), expected);
}

// With the process's own clock and count: a pause of 400 ms counts whole; one a SIGCONT came in
// counts the bound only.
TEST(RunClock, ASigcontDuringALongStepLeavesItOut) {
    run_clock clock;
    run_clock_start(&clock);
    u64 before = run_clock_now(&clock);
    threadlocal_sleep(401); // whole milliseconds: the clock may count one less
    EXPECT_GE(run_clock_advance(&clock) - before, 400u);
    before = run_clock_now(&clock);
    raise(SIGCONT);
    threadlocal_sleep(400);
    EXPECT_EQ(run_clock_advance(&clock) - before, RUN_CLOCK_MAX_STEP_MS);
}

} // namespace
