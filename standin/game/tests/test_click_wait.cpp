// When the game's scripted clicks are played: only once the view the presentation hands the UI
// module has stayed the same over three frames and shows what the click aims at; a click that cannot
// aim in its window, or waits as long as the watchdog, is given up once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/game/click_wait.h"
#include "standin/game/game_run.h"

namespace {

constexpr u64 WATCHDOG_MS = 10000;
constexpr u64 START_MS = 1000;

// A view of the reference size whose matrix differs by `shift` (a camera that moves).
shown_view view_at(u64 frames, f32 shift, u32 width = 320, u32 height = 200) {
    shown_view v{};
    v.matrix[0] = v.matrix[5] = v.matrix[10] = v.matrix[15] = 1.0f;
    v.matrix[12] = shift;
    v.width = width;
    v.height = height;
    v.frames = frames;
    return v;
}

// One read: the view (null for none over the map), then the move's step, due and shown as given.
struct read {
    const char* what;
    bool has_view;
    shown_view view;
    click_step expected;
};

// The view comes down onto the map (a new matrix each frame), then rests: the click waits while
// it moves, through two frames at rest, through reads that bring no new frame, and is played at
// the third frame at rest; a move or a read with no view over the map starts the count again.
TEST(ClickWait, AViewThatStillMovesHoldsTheClickAndOneAtRestForThreeFramesPlaysIt) {
    const std::vector<std::vector<read>> runs = {
        {
            {"first view", true, view_at(1, 9.0f), click_step::WAITS},
            {"moved", true, view_at(2, 8.0f), click_step::WAITS},
            {"moved", true, view_at(3, 7.0f), click_step::WAITS},
            {"at rest 1 frame", true, view_at(4, 7.0f), click_step::WAITS},
            {"at rest 2 frames", true, view_at(5, 7.0f), click_step::WAITS},
            {"no new frame", true, view_at(5, 7.0f), click_step::WAITS},
            {"no new frame again", true, view_at(5, 7.0f), click_step::WAITS},
            {"at rest 3 frames", true, view_at(6, 7.0f), click_step::PLAY},
        },
        {
            {"first view", true, view_at(1, 7.0f), click_step::WAITS},
            {"at rest 1 frame", true, view_at(2, 7.0f), click_step::WAITS},
            {"at rest 2 frames", true, view_at(3, 7.0f), click_step::WAITS},
            {"moved again", true, view_at(4, 6.5f), click_step::WAITS},
            {"at rest 1 frame", true, view_at(5, 6.5f), click_step::WAITS},
            {"at rest 2 frames", true, view_at(6, 6.5f), click_step::WAITS},
            {"no view over the map", false, {}, click_step::WAITS},
            {"at rest 1 frame after", true, view_at(7, 6.5f), click_step::WAITS},
            {"resized", true, view_at(8, 6.5f, 640, 400), click_step::WAITS},
            {"at rest 1 frame", true, view_at(9, 6.5f, 640, 400), click_step::WAITS},
            {"at rest 2 frames", true, view_at(10, 6.5f, 640, 400), click_step::WAITS},
            {"at rest 3 frames", true, view_at(11, 6.5f, 640, 400), click_step::PLAY},
        },
    };
    static_assert(GAME_RUN_VIEW_STILL_FRAMES == 3);
    for (u64 run = 0; run < runs.size(); ++run) {
        view_rest rest;
        click_wait wait;
        u64 now = START_MS;
        bool played = false;
        for (const read& r : runs[run]) {
            const bool at_rest = view_rest_observe(&rest, r.has_view ? &r.view : nullptr);
            const click_step step =
                click_wait_step(&wait, played, true, true, at_rest, true, now++, WATCHDOG_MS);
            EXPECT_EQ((int)step, (int)r.expected) << "run " << run << ": " << r.what;
            played = played || step == click_step::PLAY;
        }
        EXPECT_TRUE(played) << "run " << run;
        // Played once: later reads leave it alone.
        EXPECT_EQ((int)click_wait_step(&wait, played, true, true, true, true, now, WATCHDOG_MS),
                  (int)click_step::IDLE);
    }
}

// A view at rest whose order point does not show the aim holds the click as a moving one does.
TEST(ClickWait, AViewAtRestThatDoesNotShowTheAimHoldsTheClick) {
    view_rest rest;
    click_wait wait;
    for (u64 frame = 1; frame <= 10; ++frame) {
        const shown_view view = view_at(frame, 1.0f);
        const bool at_rest = view_rest_observe(&rest, &view);
        EXPECT_EQ(at_rest, frame >= 4) << frame;
        EXPECT_EQ(
            (int)click_wait_step(&wait, false, true, true, at_rest, false, START_MS + frame, WATCHDOG_MS),
            (int)click_step::WAITS)
            << frame;
    }
}

// A click is given up once: at once when it cannot aim, or after waiting longer than the watchdog;
// a click not yet due neither waits nor is given up.
TEST(ClickWait, AClickThatCannotAimOrWaitsPastTheWatchdogIsGivenUpOnce) {
    {
        click_wait wait;
        EXPECT_EQ((int)click_wait_step(&wait, false, false, false, true, true, START_MS, WATCHDOG_MS),
                  (int)click_step::IDLE)
            << "not due";
        EXPECT_EQ((int)click_wait_step(&wait, false, true, false, true, true, START_MS, WATCHDOG_MS),
                  (int)click_step::GIVE_UP)
            << "cannot aim, though the view is at rest and shows the aim";
        EXPECT_EQ((int)click_wait_step(&wait, false, true, true, true, true, START_MS + 1, WATCHDOG_MS),
                  (int)click_step::IDLE)
            << "given up before";
    }
    {
        click_wait wait;
        EXPECT_EQ((int)click_wait_step(&wait, false, true, true, false, true, START_MS, WATCHDOG_MS),
                  (int)click_step::WAITS);
        EXPECT_EQ(
            (int)click_wait_step(&wait, false, true, true, false, true, START_MS + WATCHDOG_MS, WATCHDOG_MS),
            (int)click_step::WAITS);
        EXPECT_EQ((int)click_wait_step(&wait, false, true, true, false, true, START_MS + WATCHDOG_MS + 1,
                                       WATCHDOG_MS),
                  (int)click_step::GIVE_UP);
        EXPECT_EQ((int)click_wait_step(&wait, false, true, true, true, true, START_MS + WATCHDOG_MS + 2,
                                       WATCHDOG_MS),
                  (int)click_step::IDLE);
    }
}

// A click that waits across a minute's pause of the watchdog's thread is not given up for it (a step
// that long counts only the poll it asked for), and one that then waits as long as the watchdog is.
TEST(ClickWait, TimeTheWatchdogsThreadWasNotRunningDoesNotCount) {
    constexpr u64 POLL_MS = 5;
    run_clock clock;
    u64 steady_us = 50000000;
    run_clock_start_at(&clock, steady_us);
    const u64 start = run_clock_now(&clock);
    click_wait wait;
    const auto step = [&] {
        return click_wait_step(&wait, false, true, true, false, true, run_clock_now(&clock), WATCHDOG_MS);
    };
    EXPECT_EQ((int)step(), (int)click_step::WAITS);
    steady_us += 60000000; // paused for a minute within one poll
    EXPECT_EQ(run_clock_advance_to(&clock, steady_us, POLL_MS), start + POLL_MS);
    EXPECT_EQ((int)step(), (int)click_step::WAITS);
    // Then polled every 5 ms: each step counts whole, until the wait passes the watchdog.
    while (run_clock_now(&clock) - start <= WATCHDOG_MS) {
        EXPECT_EQ((int)step(), (int)click_step::WAITS) << run_clock_now(&clock);
        steady_us += POLL_MS * 1000;
        run_clock_advance_to(&clock, steady_us, POLL_MS);
    }
    EXPECT_EQ(run_clock_now(&clock), start + WATCHDOG_MS + POLL_MS);
    EXPECT_EQ((int)step(), (int)click_step::GIVE_UP);
}

// The order point scales about the view's centre by the height (hand-worked from the reference
// point 145, 120 of a 320 x 200 view); a click aims only where the drag box from (1, 1) to
// (width - 2, height - 2) spans pixels and the order point lies in the view.
TEST(ClickWait, TheClicksAimOnlyWhereTheDragBoxAndTheOrderPointFit) {
    const struct {
        i32 width, height;
        i32 x, y; // the order point
        bool aims;
    } rows[] = {
        {320, 200, 145, 120, true},      {640, 400, 290, 240, true},
        {1280, 1024, 563, 614, true},    {4, 4, 2, 2, true},
        {3, 200, -14, 120, false},       {320, 3, 160, 2, false},
        {2, 65535, -4914, 39321, false}, {10, 1000, -70, 600, false},
        {65535, 2, 32767, 1, false},
    };
    for (const auto& r : rows) {
        i32 order[2];
        game_run_order_point(r.width, r.height, order);
        EXPECT_EQ(order[0], r.x) << r.width << " x " << r.height;
        EXPECT_EQ(order[1], r.y) << r.width << " x " << r.height;
        EXPECT_EQ(click_can_aim(r.width, r.height), r.aims) << r.width << " x " << r.height;
    }
}

} // namespace
