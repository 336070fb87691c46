// What the ui module's input processing passes on: the presentation's action list, and the context
// it hands an input response it runs (ui_input_response_fn), as the UI canvas's response reads it.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct bounds_component_system;
struct family_component_system;
struct transition_component_system;

// The actions bound to the key of a key message; empty for every other message. The presentation's
// input handlers get it, and the ui module passes it on to its responses.
struct media_action_list {
    const u64* actions;
    u64 count;
    const u8* key_record; // payload of the key message, or null
};

// What the ui module hands the response.
struct ui_canvas_response_context {
    u16 entity;                               // the canvas
    u8 options;                               // bit 2: kind-0 pointer records report their button state too
    const u8* mouse;                          // mouse record or null
    const media_action_list* actions;         // or null
    bounds_component_system* bounds;          // the ui module's bounds system
    family_component_system* family;          // the UI world's family system
    transition_component_system* transitions; // the UI world's transition system
};
