// The curves of the transition systems, and the starters of a UI canvas's pan and zoom
// transitions.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct canvas_pan_context;
struct canvas_zoom_context;

// Each writes the transition's output (and sets done where the curve ends it). Two names share
// one curve: "quad" and "ease_in_quad" are both transition_curve_quad.
void transition_curve_lerp(transition_curve_call* call);
void transition_curve_quad(transition_curve_call* call);
void transition_curve_quad_inv(transition_curve_call* call);
void transition_curve_ease_out_quad(transition_curve_call* call);
void transition_curve_ease_in_out_quad(transition_curve_call* call);
void transition_curve_ease_in_out_quartic(transition_curve_call* call);
void transition_curve_progress_bar(transition_curve_call* call);
void transition_curve_progress_bar_no_wrap(transition_curve_call* call);
// The triggers also leave their bool in call->result.
void transition_curve_timed_trigger(transition_curve_call* call);
void transition_curve_conditional_trigger(transition_curve_call* call);
void transition_curve_loop_trigger(transition_curve_call* call);

// Pans the canvas along x and y by delta (added to the running or current target when additive),
// redirecting a running "ui_canvas_x"/"ui_canvas_y" transition or adding one. A factor replaces
// the scale in the lower bound of the target.
void property_chain_lerp_args(const canvas_pan_context* context, const f32 delta[2], u8 additive,
                              const f32* factor);
// Zooms the canvas by delta (one step is 0.2 when additive) within [min(fit, 2.5), 2.5]; returns
// the target scale.
f32 property_chain_lerp_scale(const canvas_zoom_context* context, f32 delta, u8 additive);
