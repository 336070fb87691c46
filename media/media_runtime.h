// What the media runtime and the presentation plug-in it drives share: the render context the
// "gfx" thread hands to the plug-in, and the plug-in's callbacks. The presentation's state is the
// plug-in's own; the runtime only hands it back.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "media/camera.h"
#include "media/frame_passes.h"
#include "media/media_input.h"
#include "media/window_input.h"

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

// The runtime's own record: render handles, the per-frame buffers and descriptors, the render size,
// the UI layer roots, the passes' queries, input state, key bindings, camera and frame handlers. The
// presentation's state holds it as its base.
struct media_runtime {
    gfx_context* gfx;
    entity_manager* gfx_manager;
    entity_manager* ui_manager;

    key_binding_table key_bindings[KEY_BINDING_TABLE_COUNT]; // one per modifier set
    camera_state camera;

    u64 per_frame_ubo;
    u64 per_frame_writable_ssbo;
    u64 per_frame_gpu_only_ssbo;
    u64 descriptor_set_2; // the world descriptor, from "map"
    u64 descriptor_set_4; // the final-pass descriptor, from "postfx_swapchain"
    texture_manager* texture_manager_handle;

    u32 render_width;
    u32 render_height;
    u16 ui_layer_roots[MEDIA_UI_LAYER_COUNT];
    u64 per_frame_gfx_query;
    u64 per_frame_ui_query;
    u64 game_gfx_query;
    u64 game_ui_query;

    media_input_state input; // pointer position, screenshot request, cursor name
    core_array<media_input_handler> frame_handlers;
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
