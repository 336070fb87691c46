// Pan and zoom of a UI canvas inside its frame: the "ui_canvas" input response. Drags, the wheel,
// the camera keys and the keypad plus and minus keys start or retarget "lerp" transitions of the
// canvas's position and scale.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "api/ui_canvas_response.h"
#include "km_sys/types.h"
#include "media/media_input.h"

// Handed to the pan starter of the UI property functions.
struct canvas_pan_context {
    const f32* scale;              // canvas scale (2)
    const f32* parent_extent;      // (2)
    const f32* extent;             // canvas extent (2)
    transition_record* running[2]; // "ui_canvas_x", "ui_canvas_y", or null
    f32 duration;
    const f32* position; // canvas position (2)
    const char* chains[2];
    const ui_canvas_response_context* response;
    u16 entity;
};

// Handed to the zoom starter of the UI property functions.
struct canvas_zoom_context {
    const f32* parent_extent;
    const f32* extent;
    transition_record* running; // "ui_canvas_zoom", or null
    f32 duration;
    const f32* scale;
    const ui_canvas_response_context* response;
    u16 entity;
};

// The presentation's starters of its UI property functions: pan by delta, and zoom one step
// returning the target scale.
struct ui_canvas_starters {
    void (*pan)(const canvas_pan_context* context, const f32 delta[2], u8 additive, const f32* factor);
    f32 (*zoom)(const canvas_zoom_context* context, f32 delta, u8 additive);
};
// The presentation hands them over before it registers the response; until then a pan or zoom
// starts nothing (a zoom keeps the canvas's scale).
void ui_canvas_set_starters(const ui_canvas_starters* starters);

// True when the input was consumed; then out[0] is 1, and for pointer records of kind 1 (or 0 with
// option bit 2) out[1] is 8 while the button is down, else 0.
bool ui_canvas_input_response(const ui_canvas_response_context* context, u8 out[2]);
