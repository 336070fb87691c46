// What the media runtime and the presentation plug-in it drives share: the render context the
// "gfx" thread hands to the plug-in, and the plug-in's callbacks. The presentation's state is the
// plug-in's own; the runtime only hands it back.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct mailbox;
struct bus_message;
struct media_state;

struct gfx_context {
    render_device* device;
    void* config; // payload word 0 of FACILITATOR_MSG_CONFIG
    render_thread* thread;
    render_pipeline** pipelines;
    u64 pipeline_count;
};

// The callbacks through which the "gfx" thread drives the presentation.
struct gfx_plugin {
    void (*subscribe)(mailbox* box);
    void (*setup_device)(render_device* device);
    media_state* (*create)(gfx_context* context);
    void (*destroy)(media_state* state);
    void (*frame)(media_state* state, f64 dt, i64 time);
    void (*on_message)(media_state* state, const bus_message* message);
};
