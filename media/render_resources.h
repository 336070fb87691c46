// Render resources of the presentation world: the component systems report their GPU resources
// by name, and the world descriptor ("map") and the final-pass descriptor ("postfx_swapchain")
// are built from those names and from the bindings the render module reports for the two
// pipelines. Every frame the resources that some systems create anew are bound again.
#pragma once

#include "api/outside_types.h"
#include "api/render_records.h"
#include "core/render_resource_list.h"
#include "km_sys/types.h"
#include "media/media_runtime.h"

struct texture_manager;

// An image or texture by name; `element` is the array element of the binding it fills.
struct render_image_entry {
    small_string name;
    u64 handle;
    u64 element;
};
static_assert(sizeof(render_image_entry) == 40);

inline void core_element_construct(render_image_entry* e) {
    small_string_init(&e->name);
    e->handle = 0;
    e->element = 0;
}
inline void core_element_destroy(render_image_entry* e) {
    small_string_destroy(&e->name);
}

// What the hooks append to. Both lists start empty (all zero).
struct render_resource_requests {
    core_array<render_resource_entry> buffers;
    core_array<render_image_entry> images;
};

void render_resource_requests_add_buffer(render_resource_requests* requests, const char* name, u64 handle);
void render_resource_requests_add_image(render_resource_requests* requests, const char* name, u64 handle,
                                        u64 element);
// Releases every name's heap text, then the images list, then the buffers list; both end empty.
void render_resource_requests_destroy(render_resource_requests* requests);

// The hook form every component system offers.
typedef void (*render_requirements_fn)(const entity_component_system* system,
                                       render_resource_requests* requests);

// The hooks of the presentation's own systems, handed to the runtime by the presentation.
struct media_render_hooks {
    render_requirements_fn model;
    render_requirements_fn light;
    render_requirements_fn anim2d;
    render_requirements_fn attach;
    render_requirements_fn postfx;
    render_requirements_fn map;
    render_requirements_fn global_light;
    render_requirements_fn sprite_animation;
    render_requirements_fn fluid;
};

// The render front works on the runtime's record: the render side of its gfx context, the
// per-frame buffers, the two descriptors and the records of the systems that own GPU resources.

// Appends the three per-frame buffers, then asks every system of both worlds and the texture
// manager, in a fixed order.
void media_request_render_buffers(const media_runtime* runtime, render_resource_requests* requests);
// Creates the world descriptor from "map" and the final-pass descriptor from "postfx_swapchain".
// A pipeline that is not loaded gets a log line and no descriptor (its handle stays 0).
void media_bind_render_targets(media_runtime* runtime, const render_resource_requests* requests);
// The per-frame re-binding: the texture manager and five hooks report what they created anew;
// nothing reaches the render module when nobody reports anything.
void media_rebind_render_resources(const media_runtime* runtime);

// The first loaded pipeline of the gfx context whose name hashes to `name_hash`, or null.
render_pipeline* media_find_pipeline(const media_runtime* runtime, u64 name_hash);
