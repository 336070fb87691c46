#include "standin/game/click_wait.h"

#include <cmath>
#include <cstring>

#include "standin/game/game_run.h"

bool view_rest_observe(view_rest* rest, const shown_view* view) {
    if (view == nullptr) {
        rest->still_frames = 0;
        return false;
    }
    if (view->frames != rest->last.frames) {
        const bool same = std::memcmp(view->matrix, rest->last.matrix, sizeof(view->matrix)) == 0 &&
                          view->width == rest->last.width && view->height == rest->last.height;
        rest->still_frames = same ? rest->still_frames + 1 : 0;
        rest->last = *view;
    }
    return rest->still_frames >= GAME_RUN_VIEW_STILL_FRAMES;
}

// As the presentation casts its rays: the plane's points (x, y, 1) reach clip space through the
// matrix's columns 0, 1 and 3 (rows 0, 1 and 3), so the inverse of that 3 x 3 map takes the pixel's
// device point back onto the plane.
bool ground_under(const shown_view& v, i32 x, i32 y, f64 out[2]) {
    const f32* m = v.matrix;
    const f64 a = m[0], b = m[4], c = m[12], d = m[1], e = m[5], f = m[13], g = m[3], h = m[7], i = m[15];
    const f64 nx = 2.0 * x / v.width - 1.0, ny = 2.0 * y / v.height - 1.0;
    // The adjugate stands for the inverse: the common factor cancels in the division below.
    const f64 p[3] = {(e * i - f * h) * nx + (c * h - b * i) * ny + (b * f - c * e),
                      (f * g - d * i) * nx + (a * i - c * g) * ny + (c * d - a * f),
                      (d * h - e * g) * nx + (b * g - a * h) * ny + (a * e - b * d)};
    if (!(std::fabs(p[2]) > 1e-12)) return false;
    out[0] = p[0] / p[2];
    out[1] = p[1] / p[2];
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

void game_run_order_point(i32 width, i32 height, i32 out[2]) {
    const f64 scale = (f64)height / GAME_RUN_VIEW_HEIGHT;
    out[0] = (i32)std::lround(width * 0.5 + (GAME_RUN_ORDER_X - GAME_RUN_VIEW_WIDTH * 0.5) * scale);
    out[1] = (i32)std::lround(height * 0.5 + (GAME_RUN_ORDER_Y - GAME_RUN_VIEW_HEIGHT * 0.5) * scale);
}

bool click_can_aim(i32 width, i32 height) {
    if (width < 4 || height < 4) return false;
    i32 order[2];
    game_run_order_point(width, height, order);
    return order[0] >= 0 && order[0] < width && order[1] >= 0 && order[1] < height;
}

click_step click_wait_step(click_wait* wait, bool played, bool due, bool can_aim, bool at_rest, bool shown,
                           u64 now_ms, u64 watchdog_ms) {
    if (played || wait->given_up || !due) return click_step::IDLE;
    // The window keeps its size: a click that cannot aim now never will.
    if (!can_aim) {
        wait->given_up = true;
        return click_step::GIVE_UP;
    }
    if (at_rest && shown) return click_step::PLAY;
    if (wait->since_ms == 0) wait->since_ms = now_ms;
    if (now_ms - wait->since_ms <= watchdog_ms) return click_step::WAITS;
    wait->given_up = true;
    return click_step::GIVE_UP;
}
