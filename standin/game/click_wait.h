// When the game's scripted clicks are played: a click aims at what the view shows, so it waits until
// the view has come to rest over the map and the order point shows what it aims at; a click that
// cannot aim, or that waits as long as the watchdog waits for progress, is given up. Both waits count
// the run's clock (core/run_clock.h), which leaves out the time the watchdog's thread was not running.
#pragma once

#include "core/run_clock.h"
#include "km_sys/types.h"

// The view as the presentation last handed it to the UI module: world to clip space (column-major),
// for a view of that size, and the number of views handed so far (one a frame).
struct shown_view {
    f32 matrix[16];
    u32 width, height;
    u64 frames;
};

// Whether the view has come to rest: the frames since it last changed.
struct view_rest {
    shown_view last{};
    u64 still_frames = 0;
};

// Takes in the view of one read (null while there is no view over the map, which starts the count
// again); true once the view has stayed the same over GAME_RUN_VIEW_STILL_FRAMES frames. A read
// that finds no new frame counts nothing.
bool view_rest_observe(view_rest* rest, const shown_view* view);

// The point of the map plane (z = 0) under pixel (x, y) of the view; false where the plane is not
// seen.
bool ground_under(const shown_view& v, i32 x, i32 y, f64 out[2]);

// The order point in a view of that size (scaled from the reference view).
void game_run_order_point(i32 width, i32 height, i32 out[2]);

// Whether the clicks can aim in a view of that size: the drag box, from (1, 1) to (width - 2,
// height - 2), spans pixels both ways, and the order point lies in the view.
bool click_can_aim(i32 width, i32 height);

// A scripted click that waits until the presentation shows what it aims at.
struct click_wait {
    u64 since_ms = 0; // when it began to wait, 0 before
    bool given_up = false;
};

enum class click_step : u8 {
    IDLE,    // not due, played already, or given up before
    WAITS,   // due, and holds back the tick its order is needed by
    PLAY,    // due and shown: play it now
    GIVE_UP, // due, and it cannot aim or has waited as long as the watchdog: give it up now
};

// One read of a click: `due` once its tick has come, `can_aim` for the view's size, `at_rest` from
// view_rest_observe, `shown` when the order point shows what it aims at. A click is played only
// when the view is at rest and shows its aim; once it is played or given up it stays idle.
click_step click_wait_step(click_wait* wait, bool played, bool due, bool can_aim, bool at_rest, bool shown,
                           u64 now_ms, u64 watchdog_ms);
