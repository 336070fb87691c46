// What the media runtime and the presentation plug-in it drives share: the render context the
// "gfx" thread hands to the plug-in, the plug-in's callbacks, and the runtime's record, which the
// presentation's state holds and which the runtime's passes and render front work on.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "media/camera.h"
#include "media/media_input.h"
#include "media/window_input.h"

struct mailbox;
struct bus_message;
struct media_state;
struct media_render_hooks;

// The presentation's own component systems: opaque here, the runtime hands their records to the
// presentation's render hooks only.
struct anim2d_component_system;
struct attach_component_system;
struct fluid_gfx_component_system;
struct global_light_component_system;
struct light_component_system;
struct map_component_system;
struct model_component_system;
struct postfx_component_system;
struct sprite_animation_component_system;

struct gfx_context {
    render_device* device;
    void* config; // payload word 0 of FACILITATOR_MSG_CONFIG
    render_thread* thread;
    render_pipeline** pipelines;
    u64 pipeline_count;
};

// The UI layers the canvas keeps, one root entity each; the presentation names them.
constexpr u32 MEDIA_UI_LAYER_COUNT = 17;
constexpr u32 MEDIA_UI_LAYER_TOOLTIP = 12;
constexpr u32 MEDIA_UI_LAYER_DEBUG = 14;
constexpr u32 MEDIA_UI_LAYER_DEBUGINATOR = 15;

// The presentation's step of each pass: its hover and tooltip entities, given the pointer and the
// render size in UI units (an unknown pointer position stays 0x7FFFFFFF) and the pass's queries
// (none in the game pass).
typedef void (*media_pass_ui_fn)(void* user, f64 frame_seconds, i32 pointer_x, i32 pointer_y,
                                 u8 pointer_active, i32 width, i32 height, const char* const* names,
                                 u64 count);

// The runtime's own record: what it owns and reads frame after frame. Each system pointer is the
// address of the entity_component_system record its create function filled (null until the
// presentation's world creation sets it).
struct media_runtime {
    gfx_context* gfx;
    entity_manager* gfx_manager;
    entity_manager* ui_manager;

    // gfx world systems the passes and the render front read
    family_component_system* family;
    camera_component_system* camera_system;
    color_component_system* colors;
    particle_component_system* particles;
    property_component_system* property;
    entity_component_system* bitflags;
    entity_component_system* textures;
    anim2d_component_system* anim2d;
    attach_component_system* attach;
    light_component_system* light;
    model_component_system* model;
    postfx_component_system* postfx;
    sprite_animation_component_system* sprite_animation;
    fluid_gfx_component_system* fluid;
    map_component_system* map_system;
    global_light_component_system* global_light;
    // UI world systems
    property_component_system* ui_property;
    screenspace_component_system* ui_screenspace;
    widget_render_component_system* ui_widget_render;
    font_component_system* ui_fonts;
    bounds_component_system* ui_bounds;
    entity_component_system* ui_colors;
    family_component_system* ui_family;
    entity_component_system* ui_bitflags;
    entity_component_system* ui_textures;
    entity_component_system* ui_style;
    entity_component_system* ui_spline;
    u32 ui_capacity; // entities of the UI world; 0: the whole id space

    key_binding_table key_bindings[KEY_BINDING_TABLE_COUNT]; // one per modifier set
    camera_state camera;

    u64 per_frame_ubo;
    u64 per_frame_writable_ssbo;
    u64 per_frame_gpu_only_ssbo;
    u64 descriptor_set_2; // the world descriptor, from "map"; 0 until created
    u64 descriptor_set_4; // the final-pass descriptor, from "postfx_swapchain"; 0 until created
    texture_manager* texture_manager_handle;
    const media_render_hooks* render_hooks; // the presentation systems' resource hooks

    u32 render_width;
    u32 render_height;
    u64 ui_scale; // percent; 0 counts as 100
    u16 ui_layer_roots[MEDIA_UI_LAYER_COUNT];
    u64 per_frame_gfx_query;
    u64 per_frame_ui_query;
    u64 game_gfx_query;
    u64 game_ui_query;

    media_input_state input; // pointer position, screenshot request, cursor name
    core_array<media_input_handler> frame_handlers;

    // UI entities the next game pass enables (the presentation's spawn listener fills the array).
    core_array<u16>* pending_enables;
    media_pass_ui_fn presentation_ui; // null: none
    void* presentation;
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
