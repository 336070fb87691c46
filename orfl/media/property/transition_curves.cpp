// Transition curves and the canvas pan and zoom starters.
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/transition_curves.h"

#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "media/ui_canvas.h"
#include "orfl/media/base/property_value.h"

namespace {

using media_values::f32_value;

// Upper bound of every zoom target, and also the cap on its lower bound. When the fit scale is
// above 2.5, for example 3, the allowed range collapses to exactly 2.5 and every zoom lands there.
constexpr f32 kMaxCanvasScale = 2.5f;
constexpr f32 kZoomStep = 0.2f;

// Builds a one-element bool value with the byte in payload. type_hash stays 0 because of the
// value-initialisation.
property_value bool_value(u8 b) {
    property_value out{};
    out.type = PROPERTY_BOOL;
    out.count = 1;
    out.payload = b;
    return out;
}

// Moves value_a to value_c along the shape e(u): whole values are copied outside the span, and
// only f32 and f64 values are blended inside it.
template <typename Shape> void eased(transition_curve_call* call, Shape shape) {
    transition_record* r = call->transition;
    if (r == nullptr) return;
    // The negated test also sends a NaN time here. Before the span, output shows value_a and done
    // is not set.
    if (!(r->time > r->start_time)) {
        r->output = r->value_a;
        return;
    }
    // Also catches end_time <= start_time, because any time past start_time lands here. That keeps
    // the division below away from a zero span.
    if (r->time >= r->end_time) {
        r->output = r->value_c;
        r->done = 1;
        return;
    }
    // Here start_time < time < end_time, so u is strictly between 0 and 1. Example: start 0, end
    // 2, time 0.5 gives u = 0.25, and the quad shape then gives e = 0.0625.
    const f32 u = (r->time - r->start_time) / (r->end_time - r->start_time);
    const f32 e = shape(u);
    // The type of value_a picks the branch, and value_c is read with the same getter. For any
    // other type, output is left as it was while inside the span.
    if (r->value_a.type == PROPERTY_F32) {
        const f32 a = property_value_get_f32(&r->value_a);
        const f32 c = property_value_get_f32(&r->value_c);
        // Example: a = 10, c = 20, e = 0.25 gives (20 - 10) * 0.25 + 10 = 12.5. An e at or beyond
        // 0 or 1 returns the end value exactly.
        const f32 v = e <= 0.0f ? a : e >= 1.0f ? c : (c - a) * e + a;
        r->output = f32_value(v);
    } else if (r->value_a.type == PROPERTY_F64) {
        const f64 a = property_value_get_f64(&r->value_a);
        const f64 c = property_value_get_f64(&r->value_c);
        // Only the weight is widened from f32. The endpoints and the blend are in f64.
        const f64 w = (f64)e;
        const f64 v = w <= 0.0 ? a : w >= 1.0 ? c : (c - a) * w + a;
        // Built field by field: the payload holds the raw bits of the f64, copied with memcpy.
        r->output.type = PROPERTY_F64;
        r->output.count = 1;
        r->output.type_hash = 0;
        std::memcpy(&r->output.payload, &v, sizeof(v));
    }
}

// Blends from value_b, the value the bar shows, to value_a, its target, using the same timing
// tests as eased. It never sets done, so the transition does not end on its own.
void curve_progress(transition_curve_call* call, bool wraps) {
    transition_record* r = call->transition;
    if (r == nullptr) return;
    f32 b = property_value_to_f32(&r->value_b);
    const f32 a = property_value_to_f32(&r->value_a);
    f32 t = r->time;
    // restart is not cleared here, so each call made while it is set puts time back at 0. That
    // sends the first branch below to value_b whenever start_time is 0 or more.
    if (wraps && r->restart != 0) {
        // The target fell below what the bar shows (it wrapped): start again from empty.
        if (b > a) {
            r->value_b = f32_value(0.0f);
            b = 0.0f;
        }
        r->time = 0.0f;
        t = 0.0f;
    }
    if (!(t > r->start_time)) {
        r->output = r->value_b;
    } else if (t >= r->end_time) {
        r->output = r->value_a;
    } else {
        const f32 u = (t - r->start_time) / (r->end_time - r->start_time);
        // Example: b = 0, a = 50, u = 0.4 gives (50 - 0) * 0.4 + 0 = 20.
        const f32 v = u <= 0.0f ? b : u >= 1.0f ? a : (a - b) * u + b;
        r->output = f32_value(v);
    }
}

// Requires a non-null transition; every caller checks for one first. The same byte goes to output,
// done and result, so a trigger that fires also ends its transition.
void trigger(transition_curve_call* call, u8 b) {
    transition_record* r = call->transition;
    r->output = bool_value(b);
    r->done = b;
    call->result = b;
}

// x when low <= x, capped at high; low otherwise.
f32 clamp_into(f32 x, f32 low, f32 high) {
    // The negated test also maps NaN to low. Examples: clamp_into(-30, -100, 0) is -30,
    // clamp_into(5, -100, 0) is 0, and clamp_into(-150, -100, 0) is -100.
    if (!(low <= x)) return low;
    return x < high ? x : high;
}

// A running transition takes the new target from the value it shows now, its time restarting.
void redirect(transition_record* r, f32 duration, f32 target) {
    // start_time is left as it was, so the new span runs from it up to duration, counted from time
    // 0. Starting value_a at the current output avoids a jump on screen.
    r->time = 0.0f;
    r->word = 0;
    r->end_time = duration;
    r->value_a = r->output;
    r->value_c = f32_value(target);
    r->restart = 1;
    r->restart_flag = 1;
}

void add_lerp(const ui_canvas_response_context* response, u16 entity, const char* id, f32 duration,
              const char* chain, f32 from, f32 to) {
    // Without a response or its transition list, nothing is added. The new transition runs from
    // time 0 to duration, from `from` to `to`, both as f32 values.
    if (response == nullptr || response->transitions == nullptr) return;
    transition_desc desc{};
    desc.curve = media_text_hash("lerp");
    desc.id = media_text_hash(id);
    desc.start_time = 0.0f;
    desc.end_time = duration;
    desc.one = 1.0f;
    desc.chain = chain;
    desc.from = f32_value(from);
    desc.to = f32_value(to);
    g_entity_api.transition_component_system_add_transition(response->transitions, entity, &desc);
}

// Both tables are indexed by axis: 0 is x, 1 is y. The chains are used only where
// context->chains[i] is null.
const char* const kPanIds[2] = {"ui_canvas_x", "ui_canvas_y"};
const char* const kPanChains[2] = {"BOUNDS_SET_X(ARG('0'))", "BOUNDS_SET_Y(ARG('0'))"};

} // namespace

void transition_curve_lerp(transition_curve_call* call) {
    eased(call, [](f32 u) { return u; });
}

void transition_curve_quad(transition_curve_call* call) {
    eased(call, [](f32 u) { return u * u; });
}

void transition_curve_quad_inv(transition_curve_call* call) {
    eased(call, [](f32 u) {
        const f32 d = (u - 0.5f) + u - 0.5f;
        return 1.0f - d * d;
    });
}

void transition_curve_ease_out_quad(transition_curve_call* call) {
    eased(call, [](f32 u) { return (2.0f - u) * u; });
}

void transition_curve_ease_in_out_quad(transition_curve_call* call) {
    eased(call, [](f32 u) { return u < 0.5f ? 2.0f * u * u : (4.0f - 2.0f * u) * u - 1.0f; });
}

void transition_curve_ease_in_out_quartic(transition_curve_call* call) {
    eased(call, [](f32 u) {
        if (u < 0.5f) return ((u * u) * u) * (8.0f * u);
        const f32 w = u - 1.0f;
        return 1.0f - ((w * w) * w) * (8.0f * w);
    });
}

void transition_curve_progress_bar(transition_curve_call* call) {
    curve_progress(call, true);
}

void transition_curve_progress_bar_no_wrap(transition_curve_call* call) {
    curve_progress(call, false);
}

void transition_curve_timed_trigger(transition_curve_call* call) {
    if (call->transition == nullptr) return;
    trigger(call, !(call->transition->end_time > call->transition->time) ? 1 : 0);
}

void transition_curve_conditional_trigger(transition_curve_call* call) {
    if (call->transition == nullptr) return;
    trigger(call, (call->transition->value_a.payload & 0xFF) != 0 ? 1 : 0);
}

void transition_curve_loop_trigger(transition_curve_call* call) {
    if (call->transition == nullptr) return;
    // done is left alone: the loop never ends by itself.
    call->transition->output = bool_value(1);
}

void property_chain_lerp_args(const canvas_pan_context* context, const f32 delta[2], u8 additive,
                              const f32* factor) {
    if (context == nullptr || delta == nullptr || context->scale == nullptr ||
        context->parent_extent == nullptr || context->extent == nullptr || context->position == nullptr)
        return;
    for (int i = 0; i < 2; ++i) {
        f32 d = delta[i];
        // A zero delta skips its axis entirely, even in additive mode and even when a transition
        // is running for it.
        if (d == 0.0f) continue;
        // range is negative when the canvas is larger than the parent, and multiplying by the
        // scale gives how far the canvas may move. Example: parent 800, extent 1000, scale 2 gives
        // -400, so positions are clamped into [-400, 0]. A canvas that fits gives 0 and is pinned
        // there.
        const f32 range = context->parent_extent[i] - context->extent[i];
        const f32 start_scaled = range * context->scale[i];
        // factor changes only the bound of the target. The start is still bounded by the current
        // scale.
        const f32 target_scaled = range * (factor != nullptr ? *factor : context->scale[i]);
        const f32 low_start = start_scaled < 0.0f ? start_scaled : 0.0f;
        const f32 low_target = target_scaled < 0.0f ? target_scaled : 0.0f;
        transition_record* running = context->running[i];
        if (running != nullptr) {
            // Additive pans add to the running target, not to the displayed position, so quick
            // repeated pans accumulate.
            if (additive) d += property_value_to_f32(&running->value_c);
            redirect(running, context->duration, clamp_into(d, low_target, 0.0f));
            continue;
        }
        // Example: position -500 with low_start -400 starts at -400. An additive delta of 100 then
        // gives a target of -300.
        const f32 start = clamp_into(context->position[i], low_start, 0.0f);
        if (additive) d += start;
        const f32 target = clamp_into(d, low_target, 0.0f);
        const char* chain = context->chains[i] != nullptr ? context->chains[i] : kPanChains[i];
        add_lerp(context->response, context->entity, kPanIds[i], context->duration, chain, start, target);
    }
}

f32 property_chain_lerp_scale(const canvas_zoom_context* context, f32 delta, u8 additive) {
    // With a missing pointer nothing is started and 1.0 is returned.
    if (context == nullptr || context->parent_extent == nullptr || context->extent == nullptr ||
        context->scale == nullptr)
        return 1.0f;
    // The smallest scale still fills the parent; y decides only when strictly larger.
    f32 fit = context->parent_extent[0] / context->extent[0];
    // Example: parent 800x600 and extent 400x400 give fit 2 and fit_y 1.5, so the lower bound is
    // 2.
    const f32 fit_y = context->parent_extent[1] / context->extent[1];
    if (fit_y > fit) fit = fit_y;
    const f32 low = fit < kMaxCanvasScale ? fit : kMaxCanvasScale;
    f32 d = additive ? delta * kZoomStep : delta;
    // Additive steps stack on the running target value_c, not on the scale shown.
    if (context->running != nullptr) {
        if (additive) d += property_value_to_f32(&context->running->value_c);
        const f32 target = clamp_into(d, low, kMaxCanvasScale);
        redirect(context->running, context->duration, target);
        return target;
    }
    // Only the x scale is read as the canvas's current scale.
    const f32 start = clamp_into(context->scale[0], low, kMaxCanvasScale);
    if (additive) d += start;
    const f32 target = clamp_into(d, low, kMaxCanvasScale);
    add_lerp(context->response, context->entity, "ui_canvas_zoom", context->duration,
             "BOUNDS_SET_SCALE(ARG('0'))", start, target);
    return target;
}
