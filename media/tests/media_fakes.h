// Test doubles of the outside calls of the camera and the UI canvas, with what they were asked.
#pragma once

#include <vector>

#include "media/ui_canvas.h"

struct media_fake_state {
    u8 keys_down[256];
    std::vector<u32> keys_asked;

    std::vector<transition_record*> active; // returned by the active-transition query
    std::vector<std::pair<u16, transition_desc>> added;

    u16 parent; // family parent of every entity
    // Per entity id (0..7): position, scale, extent, bounds rectangle, and the origin that
    // global_to_local subtracts.
    f32 position[8][2];
    f32 scale[8][2];
    f32 extent[8][2];
    f32 rect[8][4];
    f32 origin[8][2];

    struct pan_call {
        canvas_pan_context context;
        f32 delta[2];
        u8 additive;
        const f32* factor;
    };
    struct zoom_call {
        canvas_zoom_context context;
        f32 delta;
        u8 additive;
    };
    std::vector<pan_call> pans;
    std::vector<zoom_call> zooms;
    f32 zoom_result;
};

extern media_fake_state g_media_fake;
void media_fake_reset();
