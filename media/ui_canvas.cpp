/*
 * Turns pointer and key input on a canvas entity into pans and zooms. After each zoom it moves the
 * canvas so that a chosen canvas point lands on a chosen frame point. Each call first collects the
 * canvas's running transitions by hashed name and reads the bounds of the canvas and its frame
 * into a canvas_view. The pointer path or the key path then calls pan, zoom and recentre with that
 * view. Pan and zoom go through the starters installed by ui_canvas_set_starters. Position changes
 * either retarget a running axis transition in place or add a new lerp transition lasting one time
 * step.
 */
#include "media/ui_canvas.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "km_sys/hash.h"
#include "media/media_outside.h"

namespace {

// The duration of every pan, zoom and position transition this file starts or retargets.
constexpr f32 kTimeStep = 0.01f;
constexpr i32 kKeyPadPlus = 71;
constexpr i32 kKeyPadMinus = 70;
// Active transitions that fit the stack list; more than this needs an allocation that can fail.
constexpr u32 kInlineTransitions = 8;
// Property chains for x and y, passed to the pan starter and to new axis transitions.
const char* const kChains[2] = {"BOUNDS_SET_X(ARG('0'))", "BOUNDS_SET_Y(ARG('0'))"};
// Loaded with acquire in pan and zoom and stored with release by ui_canvas_set_starters, so
// another thread can install the starters.
std::atomic<const ui_canvas_starters*> g_starters{nullptr};

u64 hash_text(const char* text) {
    return km_hash(text, std::strlen(text));
}

// Hashes of the transition names, the curve and the eight camera actions, compared against ids on
// each call.
struct canvas_names {
    u64 lerp, x, y, zoom;
    u64 actions[8];
};

const canvas_names& names() {
    // Computed once on first use; C++11 makes the initialisation of a function-local static
    // thread-safe.
    static const canvas_names n = [] {
        canvas_names r{};
        r.lerp = hash_text("lerp");
        r.x = hash_text("ui_canvas_x");
        r.y = hash_text("ui_canvas_y");
        r.zoom = hash_text("ui_canvas_zoom");
        // Order matters: the action at index k pans by kKeyPan[k].
        const char* const actions[8] = {"GAME_INPUT_CAMERA_UP_0",    "GAME_INPUT_CAMERA_UP_1",
                                        "GAME_INPUT_CAMERA_LEFT_0",  "GAME_INPUT_CAMERA_LEFT_1",
                                        "GAME_INPUT_CAMERA_DOWN_0",  "GAME_INPUT_CAMERA_DOWN_1",
                                        "GAME_INPUT_CAMERA_RIGHT_0", "GAME_INPUT_CAMERA_RIGHT_1"};
        for (int i = 0; i < 8; ++i)
            r.actions[i] = hash_text(actions[i]);
        return r;
    }();
    return n;
}

// Pan vector of each camera action, in the order of canvas_names::actions.
const f32 kKeyPan[8][2] = {{0, -50}, {0, -50}, {50, 0}, {50, 0}, {0, 50}, {0, 50}, {-50, 0}, {-50, 0}};

property_value f32_value(f32 v) {
    property_value p{};
    p.type = 5;
    p.count = 1;
    std::memcpy(&p.payload, &v, sizeof(v));
    return p;
}

// x when lo <= x, then capped at 0; lo otherwise.
f32 clamp_to_frame(f32 x, f32 lo) {
    // The negated test also sends a NaN x to lo. Example with lo -240: -400 gives -240, 66.7 gives
    // 0, and -66.7 stays.
    if (!(lo <= x)) return lo;
    return x > 0.0f ? 0.0f : x;
}

// A NaN x fails both tests and is returned unchanged.
f32 clamp_range(f32 x, f32 lo, f32 hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

// One call's snapshot of the canvas: its bounds and its frame's, plus its running zoom and axis
// transitions, each null when none is running.
struct canvas_view {
    const ui_canvas_response_context* ctx;
    u16 parent;
    f32 position[2], scale[2], extent[2], parent_extent[2], rect[4];
    transition_record* zoom;
    transition_record* axis[2];
};

// Codes outside [0, MEDIA_KEY_CODE_COUNT) never reach the window query and count as up.
bool key_down(i32 code) {
    return code >= 0 && (u32)code < MEDIA_KEY_CODE_COUNT && media_window_is_virtual_key_down((u32)code) != 0;
}

void pan(const canvas_view& v, const f32 delta[2]) {
    // The context points into the view's arrays, so it is valid only during the starter's call.
    // The delta is passed as additive with no factor.
    canvas_pan_context p{};
    p.scale = v.scale;
    p.parent_extent = v.parent_extent;
    p.extent = v.extent;
    p.running[0] = v.axis[0];
    p.running[1] = v.axis[1];
    p.duration = kTimeStep;
    p.position = v.position;
    p.chains[0] = kChains[0];
    p.chains[1] = kChains[1];
    p.response = v.ctx;
    p.entity = v.ctx->entity;
    const ui_canvas_starters* starters = g_starters.load(std::memory_order_acquire);
    if (starters != nullptr) starters->pan(&p, delta, 1, nullptr);
}

// Returns the scale the zoom ends on. Without starters this is the current x scale, and recentring
// still runs with it.
f32 zoom(const canvas_view& v, f32 direction) {
    canvas_zoom_context z{};
    z.parent_extent = v.parent_extent;
    z.extent = v.extent;
    z.running = v.zoom;
    z.duration = kTimeStep;
    z.scale = v.scale;
    z.response = v.ctx;
    z.entity = v.ctx->entity;
    const ui_canvas_starters* starters = g_starters.load(std::memory_order_acquire);
    return starters != nullptr ? starters->zoom(&z, direction, 1) : v.scale[0];
}

// Moves the canvas towards a position target after a zoom to scale f.
void apply_position_target(const canvas_view& v, const f32 target[2], f32 f) {
    const canvas_names& n = names();
    for (int a = 0; a < 2; ++a) {
        // lo, at the new scale f, bounds the target, while lo_start, at the current scale, bounds
        // the starting value. Example: (200 - 400) x 1.2 gives -240, and a non-negative product
        // gives 0.
        const f32 d = v.parent_extent[a] - v.extent[a];
        const f32 lo = d * f < 0.0f ? d * f : 0.0f;
        const f32 lo_start = d * v.scale[a] < 0.0f ? d * v.scale[a] : 0.0f;
        const f32 t = clamp_to_frame(target[a], lo);
        // A target of 0, also one clamped to 0 by a canvas no larger than its frame, leaves the axis.
        if (target[a] == 0.0f || t == 0.0f) continue;
        transition_record* running = v.axis[a];
        // Restarting from the current output continues from where the canvas is now, not from the
        // old start.
        if (running != nullptr) {
            running->time = 0.0f;
            running->word = 0;
            running->end_time = kTimeStep;
            running->value_a = running->output;
            running->value_c = f32_value(t);
            running->restart = 1;
            running->restart_flag = 1;
        } else {
            // A new transition starts from the current position, clamped at the current scale, and
            // lasts one time step.
            transition_desc desc{};
            desc.curve = n.lerp;
            desc.id = a == 0 ? n.x : n.y;
            desc.start_time = 0.0f;
            desc.end_time = kTimeStep;
            desc.one = 1.0f;
            desc.chain = kChains[a];
            desc.from = f32_value(clamp_to_frame(v.position[a], lo_start));
            desc.to = f32_value(t);
            media_transitions_add(v.ctx->transitions, v.ctx->entity, &desc);
        }
    }
}

// Re-centring after a zoom to f: (u, v) is the canvas point, as fractions of its bounds, that is to
// land on (px, py) of the frame.
void recentre(const canvas_view& v, f32 f, f32 u, f32 w, f32 px, f32 py) {
    // A zero scale would divide by zero, so nothing moves then.
    if (f == 0.0f) return;
    // Example: px 40, u 0.25, f 1.2 and extent 400 give (40 - 120) / 1.2, about -66.7.
    const f32 t[2] = {(px - u * f * v.extent[0]) / f, (py - w * f * v.extent[1]) / f};
    apply_position_target(v, t, f);
}

// A size of zero or less, or NaN, yields 0 instead of a 0 / 0 fraction.
f32 fraction(f32 x, f32 size) {
    return size > 0.0f ? x / size : 0.0f;
}

} // namespace

void ui_canvas_set_starters(const ui_canvas_starters* starters) {
    // Only the pointer is stored, so the starters must outlive every response that may load them.
    // This release store pairs with the acquire loads in pan and zoom.
    g_starters.store(starters, std::memory_order_release);
}

bool ui_canvas_input_response(const ui_canvas_response_context* ctx, u8 out[2]) {
    const canvas_names& n = names();
    canvas_view v{};
    v.ctx = ctx;
    const u16 e = ctx->entity;

    // The canvas's running transitions, by name.
    const u64 count = media_transitions_get_active(ctx->transitions, e, nullptr, 0);
    transition_record* inline_list[kInlineTransitions];
    std::unique_ptr<transition_record*[]> heap_list;
    transition_record** list = inline_list;
    if (count > kInlineTransitions) {
        // Without memory for the list the input is left to the other handlers.
        heap_list.reset(new (std::nothrow) transition_record*[count]);
        if (heap_list == nullptr) return false;
        list = heap_list.get();
    }
    // The second call fills the list. The loop checks both counts so that a larger answer cannot
    // read past the list.
    const u64 got = count == 0 ? 0 : media_transitions_get_active(ctx->transitions, e, list, count);
    for (u64 i = 0; i < got && i < count; ++i) {
        transition_record* r = list[i];
        // Null entries are skipped. When several records share a name, the last one wins.
        if (r == nullptr) continue;
        if (r->id == n.zoom) v.zoom = r;
        if (r->id == n.x) v.axis[0] = r;
        if (r->id == n.y) v.axis[1] = r;
    }

    // The frame is the canvas's family parent, and its extent bounds the position targets.
    v.parent = media_family_parent(ctx->family, e);
    media_bounds_position(ctx->bounds, e, v.position);
    media_bounds_scale(ctx->bounds, e, v.scale);
    media_bounds_extent(ctx->bounds, e, v.extent);
    media_bounds_extent(ctx->bounds, v.parent, v.parent_extent);
    media_bounds_rect(ctx->bounds, e, v.rect);
    const f32* b = v.rect;
    const f32* E = v.parent_extent;

    // A key record among the actions selects the key path. Otherwise the mouse record is used, and
    // with neither the input is not consumed.
    const u8* key = ctx->actions != nullptr ? ctx->actions->key_record : nullptr;
    if (key == nullptr) {
        // Pointer input.
        const u8* m = ctx->mouse;
        if (m == nullptr) return false;
        const u32 kind = input_read_u32(m, MOUSE_RECORD_KIND);
        const i32 dx = input_read_i32(m, MOUSE_RECORD_DX);
        const i32 dy = input_read_i32(m, MOUSE_RECORD_DY);
        const i32 x = input_read_i32(m, MOUSE_RECORD_X);
        const i32 y = input_read_i32(m, MOUSE_RECORD_Y);
        if (kind == MOUSE_KIND_MOVE) {
            if (dx != 0 || dy != 0) {
                // The previous pointer position is x - dx, formed in 64 bits so the subtraction
                // cannot overflow. Converting both points keeps the delta in canvas-local units.
                // Both axes divide by the x scale.
                f32 px = (f32)((i64)x - dx), py = (f32)((i64)y - dy);
                f32 cx = (f32)x, cy = (f32)y;
                media_bounds_global_to_local(ctx->bounds, ctx->family, e, &px, &py);
                media_bounds_global_to_local(ctx->bounds, ctx->family, e, &cx, &cy);
                const f32 delta[2] = {(cx - px) / v.scale[0], (cy - py) / v.scale[0]};
                pan(v, delta);
            }
        } else if (kind == MOUSE_KIND_PRESS || (kind == 0 && (ctx->options & 4) != 0)) {
            out[1] = m[MOUSE_RECORD_PRESSED] != 0 ? 8 : 0;
        } else if (kind == MOUSE_KIND_WHEEL) {
            // Only the wheel's sign counts: zero or more gives +1, and a negative value gives -1.
            const f32 f = zoom(v, input_read_i32(m, MOUSE_RECORD_WHEEL) >= 0 ? 1.0f : -1.0f);
            // The pointer in canvas-local terms, clamped to the bounds size, gives the fractions.
            // The same pointer in frame-local terms, clamped to the frame, gives the point those
            // fractions should land on.
            f32 lx = (f32)x, ly = (f32)y;
            media_bounds_global_to_local(ctx->bounds, ctx->family, e, &lx, &ly);
            lx = clamp_range(lx, 0.0f, b[2]);
            ly = clamp_range(ly, 0.0f, b[3]);
            f32 px = (f32)x, py = (f32)y;
            media_bounds_global_to_local(ctx->bounds, ctx->family, v.parent, &px, &py);
            px = clamp_range(px, 0.0f, E[0]);
            py = clamp_range(py, 0.0f, E[1]);
            recentre(v, f, fraction(lx, b[2]), fraction(ly, b[3]), px, py);
        }
        // Once a mouse record is present, the input is consumed whatever its kind.
        out[0] = 1;
        return true;
    }

    // Keys: camera actions pan, the keypad plus and minus keys (polled) zoom.
    const i32 code = input_read_i32(key, KEY_RECORD_CODE);
    bool handled = false;
    f32 sum[2] = {0.0f, 0.0f};
    // A bound camera action counts as handled even while its key is up. Only a down key adds its
    // pan vector, and an action listed twice adds it twice.
    for (int k = 0; k < 8; ++k)
        for (u64 i = 0; i < ctx->actions->count; ++i)
            if (ctx->actions->actions[i] == n.actions[k]) {
                handled = true;
                if (key_down(code)) {
                    sum[0] += kKeyPan[k][0];
                    sum[1] += kKeyPan[k][1];
                }
            }
    if (sum[0] != 0.0f || sum[1] != 0.0f) pan(v, sum);

    // A keypad event is handled even when the two keys cancel each other out.
    if (code == kKeyPadPlus || code == kKeyPadMinus) handled = true;
    f32 zoom_sum = 0.0f;
    // Both keypad keys are polled on every key event, so a held key zooms even on events that are
    // not handled.
    if (key_down(kKeyPadPlus)) zoom_sum += 1.0f;
    if (key_down(kKeyPadMinus)) zoom_sum -= 1.0f;
    if (zoom_sum != 0.0f) {
        const f32 f = zoom(v, zoom_sum);
        // The frame centre, in frame-local terms, is the point that stays fixed. Its canvas
        // fraction subtracts the bounds offset and divides by the bounds size. Example: centre
        // 100, offset -50 and size 400 give 0.375.
        const f32 cx = E[0] * 0.5f, cy = E[1] * 0.5f;
        const f32 u = fraction(clamp_range(cx - b[0], 0.0f, b[2]), b[2]);
        const f32 w = fraction(clamp_range(cy - b[1], 0.0f, b[3]), b[3]);
        recentre(v, f, u, w, cx, cy);
    }
    if (!handled) return false;
    out[0] = 1;
    return true;
}
