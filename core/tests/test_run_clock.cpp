// The run's clock: the time its advancing thread waited. Each step counts the real time it took
// while that is within a second of the wait the thread asked for in it (a thread woken late still
// waited), and only the wait when the step took longer, which only a pause makes.
#include <gtest/gtest.h>

#include <chrono>

#include "core/run_clock.h"
#include "core/tests/support/testkit.h"
#include "km_sys/thread.h"

namespace {

constexpr u64 START_US = 50000000;

// Steps as the advancing thread sees them: the monotonic time passed and the wait it asked for.
struct step {
    const char* what;
    u64 steady_step_us;
    u64 asked_ms;
    u64 counted_us;
};

TEST(RunClock, AStepCountsItsRealTimeUnlessItWasAPause) {
    const step steps[] = {
        {"a poll", 5000, 5, 5000},
        {"a poll a little late", 5080, 5, 5080},
        {"a wait a message cut short", 1200, 5, 1200},
        {"a wait of 10 ms under a timer slack of 50 ms", 60000, 10, 60000},
        {"starved a second on a busy machine", 1000000, 1, 1000000},
        {"as late as a step may be", 1001000, 1, 1001000},
        {"a step a microsecond longer: a pause", 1001001, 1, 1000},
        {"stopped for a minute and continued", 60000000, 5, 5000},
        {"every thread held 15 s by a debugger, no continue signal", 15000000, 10, 10000},
        {"stopped for two seconds during a wait of 250 ms", 2250000, 250, 250000},
        {"a wait of 250 ms that took it", 250000, 250, 250000},
        {"no time passed", 0, 5, 0},
    };
    run_clock clock;
    u64 steady = START_US, counted = 0;
    run_clock_start_at(&clock, steady);
    EXPECT_EQ(run_clock_now(&clock), START_US / 1000);
    for (const step& s : steps) {
        steady += s.steady_step_us;
        counted += s.counted_us;
        EXPECT_EQ(run_clock_advance_to(&clock, steady, s.asked_ms), START_US / 1000 + counted / 1000)
            << s.what;
        EXPECT_EQ(run_clock_now(&clock), START_US / 1000 + counted / 1000) << s.what;
    }
    // A monotonic time behind the last one counts nothing.
    EXPECT_EQ(run_clock_advance_to(&clock, steady - 10, 5), START_US / 1000 + counted / 1000);
}

// Waits of a millisecond, shorter or longer than asked: their fractions add up rather than being
// lost, so waits of 1 ms that each take 1.06 ms reach a bound in its own length of real time.
TEST(RunClock, ShortStepsAddUpTheirFractions) {
    run_clock clock;
    u64 steady = START_US;
    run_clock_start_at(&clock, steady);
    for (int i = 0; i < 1000; ++i) {
        steady += 600;
        run_clock_advance_to(&clock, steady, 1);
    }
    EXPECT_EQ(run_clock_now(&clock), START_US / 1000 + 600);
    for (int i = 0; i < 1000; ++i) {
        steady += 1060;
        run_clock_advance_to(&clock, steady, 1);
    }
    EXPECT_EQ(run_clock_now(&clock), START_US / 1000 + 1660);
}

// On the process's own clock: a thread that waits reaches its time, never ahead of the monotonic
// clock, and a step far longer than its wait counts the wait only.
TEST(RunClock, AWaitingThreadReachesItsTimeAndALongStepCountsItsWait) {
    run_clock clock;
    run_clock_start(&clock);
    const u64 start = run_clock_now(&clock);
    const auto began = std::chrono::steady_clock::now();
    while (run_clock_now(&clock) - start < 100) {
        threadlocal_sleep(5);
        run_clock_advance(&clock, 5);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
    const u64 before = run_clock_now(&clock);
    threadlocal_sleep(1100);
    EXPECT_LE(run_clock_advance(&clock, 10) - before, 10u);
}

// The tests' own waits count real time too: a condition that takes 20 ms to look at is looked at a
// few times within 100 ms, not a hundred times, as counting each poll as a millisecond would.
TEST(WaitUntil, CountsRealTimeNotItsPolls) {
    int looks = 0;
    EXPECT_FALSE(testkit::wait_until(
        [&] {
            ++looks;
            threadlocal_sleep(20);
            return false;
        },
        100));
    EXPECT_LE(looks, 7);
}

} // namespace
