// Gathering of the named render resources and the two global descriptors of the presentation world.
#include "media/render_resources.h"

#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"

namespace {

// Binding numbers already classified for one pipeline, and the records one descriptor is created
// or updated from.
typedef small_vector<u32, 256> seen_set;
typedef small_vector<render_binding_write, 256> write_list;

// Pipelines are found by the hash of these names. "map" feeds descriptor_set_2 and
// "postfx_swapchain" feeds descriptor_set_4.
const char MAP_PIPELINE[] = "map";
const char FINAL_PIPELINE[] = "postfx_swapchain";

// Both helpers give null while the runtime has no gfx context, so later lookups see a null device
// or thread rather than reading through a null context.
render_device* device_of(const media_runtime* runtime) {
    return runtime->gfx != nullptr ? runtime->gfx->device : nullptr;
}
render_thread* thread_of(const media_runtime* runtime) {
    return runtime->gfx != nullptr ? runtime->gfx->thread : nullptr;
}

// The record of a system as the hooks take it.
template <class T> const entity_component_system* record_of(T* system) {
    // The runtime keeps each system as the address of its entity_component_system record, so this
    // cast is all the hooks need.
    return (const entity_component_system*)system;
}

// Linear scan. It returns false only on a binding's first sighting and records it then, so a
// binding number repeated across the eight arrays is classified once.
bool seen_before(seen_set* seen, u32 binding) {
    const u32* data = small_vector_data(seen);
    const u32 n = small_vector_size(seen);
    for (u32 i = 0; i < n; ++i) {
        if (data[i] == binding) return true;
    }
    small_vector_push(seen, binding);
    return false;
}

render_binding_write write_template(u32 binding) {
    render_binding_write w;
    // Zeroing leaves every handle empty. Then each pass slot is set to RENDER_NO_PASS, so only the
    // slot add_pass writes names a pass.
    std::memset(&w, 0, sizeof(w));
    for (u32& pass : w.passes)
        pass = RENDER_NO_PASS;
    w.binding = binding;
    return w;
}

// The binding's name, bounded by its 64-byte field.
struct bounded_name {
    char text[65];
};
bounded_name name_of(const render_binding_info* info) {
    bounded_name n;
    // The 64-byte field need not hold a terminator, so the copy adds one at index 64.
    std::memcpy(n.text, info->name, 64);
    n.text[64] = 0;
    return n;
}

const char* after_prefix(const char* text, const char* prefix) {
    const u64 n = std::strlen(prefix);
    // Gives the text after the prefix, or null when it does not match: "depth_buffer_main" with
    // "depth_buffer_" yields "main".
    return std::strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

// One record per images entry of that exact name, in list order.
void add_images(write_list* out, const render_binding_write& base, const char* name,
                const render_resource_requests* requests) {
    // When no entry matches, the binding gets no record at all.
    for (u32 i = 0; i < requests->images.count; ++i) {
        const render_image_entry* e = &requests->images.data[i];
        if (std::strcmp(small_string_cstr(&e->name), name) != 0) continue;
        render_binding_write w = base;
        w.image = e->handle;
        w.element = (u32)e->element;
        small_vector_push(out, w);
    }
}

// The buffer entries named `name`, in list order: all of them, or only the first.
void add_buffers(write_list* out, const render_binding_write& base, const char* name,
                 const render_resource_requests* requests, bool first_only) {
    // Creation passes first_only, so the first entry of a name wins. Re-binding takes every entry
    // of that name.
    for (u32 i = 0; i < requests->buffers.count; ++i) {
        const render_resource_entry* e = &requests->buffers.data[i];
        if (std::strcmp(small_string_cstr(&e->name), name) != 0) continue;
        render_binding_write w = base;
        w.buffer = e->handle;
        small_vector_push(out, w);
        if (first_only) return;
    }
}

void add_pass(write_list* out, render_binding_write w, render_device* device, u32 slot, const char* pass) {
    // The pass is looked up on the device by the name left after the prefix, and only the given
    // slot is filled.
    w.passes[slot] = g_render_api.render_render_device_get_renderpass_index(device, pass);
    small_vector_push(out, w);
}

// The records of one binding at descriptor creation.
void classify_for_creation(const media_runtime* runtime, const render_binding_info* info,
                           const render_resource_requests* requests, write_list* out) {
    const bounded_name name = name_of(info);
    const render_binding_write base = write_template(info->binding);
    const char* rest = nullptr;
    // The swapchain image gets one record per array element, each marked swapchain, with no
    // resource from the requests.
    if (std::strcmp(name.text, "swapchain_image") == 0) {
        for (u32 e = 0; e < info->array_count; ++e) {
            render_binding_write w = base;
            w.element = e;
            w.swapchain = 1;
            small_vector_push(out, w);
        }
    } else if (info->image) {
        // Texture prefixes are tested in this order. "ms_depth_buffer_x" does not start with
        // "depth_buffer_", so it still reaches its own branch.
        if ((rest = after_prefix(name.text, "color_image_")) != nullptr) {
            add_pass(out, base, device_of(runtime), RENDER_SLOT_COLOR, rest);
        } else {
            add_images(out, base, name.text, requests);
        }
    } else if (info->texture) {
        if ((rest = after_prefix(name.text, "color_buffer_")) != nullptr) {
            add_pass(out, base, device_of(runtime), RENDER_SLOT_COLOR, rest);
        } else if ((rest = after_prefix(name.text, "depth_buffer_")) != nullptr) {
            add_pass(out, base, device_of(runtime), RENDER_SLOT_DEPTH, rest);
        } else if ((rest = after_prefix(name.text, "stencil_buffer_")) != nullptr) {
            add_pass(out, base, device_of(runtime), RENDER_SLOT_STENCIL, rest);
        } else if ((rest = after_prefix(name.text, "ms_depth_buffer_")) != nullptr) {
            add_pass(out, base, device_of(runtime), RENDER_SLOT_MS_DEPTH, rest);
        } else if ((rest = after_prefix(name.text, "ms_stencil_buffer_")) != nullptr) {
            add_pass(out, base, device_of(runtime), RENDER_SLOT_MS_STENCIL, rest);
        } else {
            add_images(out, base, name.text, requests);
        }
    } else if (info->sampler) {
        render_binding_write w = base;
        // The sampler is fetched from the device by the hash of the full binding name.
        w.sampler = g_render_api.render_render_device_get_sampler(device_of(runtime),
                                                                  km_hash(name.text, std::strlen(name.text)));
        small_vector_push(out, w);
    } else {
        // Any binding that is not an image, texture or sampler is read as a buffer and takes the
        // first entry of its name.
        add_buffers(out, base, name.text, requests, true);
    }
}

// The records of one binding at re-binding: only names the hooks reported again.
void classify_for_rebind(const render_binding_info* info, const render_resource_requests* requests,
                         write_list* out) {
    const bounded_name name = name_of(info);
    const render_binding_write base = write_template(info->binding);
    // Prefixed pass targets and samplers are not looked up again here. A texture or image binding
    // gets records only when the requests carry an image of exactly its name.
    if (info->texture) {
        add_images(out, base, name.text, requests);
    } else if (info->image) {
        if (std::strcmp(name.text, "swapchain_image") != 0) add_images(out, base, name.text, requests);
    } else {
        // Everything that is neither texture nor image goes to the buffer lookup, taking each
        // entry of that name.
        add_buffers(out, base, name.text, requests, false);
    }
}

typedef void (*classify_fn)(const media_runtime* runtime, const render_binding_info* info,
                            const render_resource_requests* requests, write_list* out);

// Gives the rebind classifier the same signature as the creation one, so gather can take either.
void classify_rebind_adapter(const media_runtime*, const render_binding_info* info,
                             const render_resource_requests* requests, write_list* out) {
    classify_for_rebind(info, requests, out);
}

// Walks the eight binding arrays of the pipeline: set 0 only, each binding number once, at its
// first appearance.
void gather(const media_runtime* runtime, render_pipeline* pipeline, const render_resource_requests* requests,
            classify_fn classify, write_list* out) {
    render_pipeline_properties properties;
    // The properties are zeroed, so any binding array the query leaves unset reads as null and is
    // skipped.
    std::memset(&properties, 0, sizeof(properties));
    g_render_api.render_pipeline_get_properties(pipeline, &properties);
    seen_set seen;
    small_vector_init(&seen);
    for (u32 a = 0; a < 8; ++a) {
        const render_binding_info* bindings = properties.bindings[a];
        if (bindings == nullptr) continue;
        for (u64 i = 0; i < properties.counts[a]; ++i) {
            const render_binding_info* info = &bindings[i];
            // Only set 0 is gathered, because the descriptors are created and updated for set 0.
            if (info->set != 0) continue;
            if (seen_before(&seen, info->binding)) continue;
            classify(runtime, info, requests, out);
        }
    }
    small_vector_destroy(&seen);
}

render_pipeline* find_named(const media_runtime* runtime, const char* name) {
    // Returns the first loaded pipeline whose name hash equals the hash of the name.
    return media_find_pipeline(runtime, km_hash(name, std::strlen(name)));
}

// Creates one descriptor from `name`; 0 (and a log line) when no loaded pipeline bears the name.
u64 create_descriptor(const media_runtime* runtime, const char* name,
                      const render_resource_requests* requests) {
    render_pipeline* pipeline = find_named(runtime, name);
    if (pipeline == nullptr) {
        KM_LOG("GFX", "MEDIA-GFX", "no pipeline \"%s\" is loaded: its descriptor is not created\n", name);
        return 0;
    }
    write_list writes;
    small_vector_init(&writes);
    // The descriptor is created even when no record was gathered.
    gather(runtime, pipeline, requests, classify_for_creation, &writes);
    const u64 descriptor = g_render_api.render_render_thread_create_descriptor(
        thread_of(runtime), pipeline, 0, small_vector_data(&writes), small_vector_size(&writes));
    small_vector_destroy(&writes);
    return descriptor;
}

void rebind_descriptor(const media_runtime* runtime, const char* name, u64 descriptor,
                       const render_resource_requests* requests) {
    // A pipeline missing at creation left the descriptor at 0, and this check keeps it from ever
    // being updated.
    if (descriptor == 0) return; // never created: nothing to update
    render_pipeline* pipeline = find_named(runtime, name);
    if (pipeline == nullptr) return;
    write_list writes;
    small_vector_init(&writes);
    gather(runtime, pipeline, requests, classify_rebind_adapter, &writes);
    // Nothing is sent to the render thread when no name matched.
    if (small_vector_size(&writes) != 0) {
        g_render_api.render_render_thread_update_descriptor(thread_of(runtime), descriptor, pipeline, 0,
                                                            small_vector_data(&writes),
                                                            small_vector_size(&writes));
    }
    small_vector_destroy(&writes);
}

} // namespace

render_pipeline* media_find_pipeline(const media_runtime* runtime, u64 name_hash) {
    // Null entries are skipped and the first matching pipeline is returned. There is none without
    // a gfx context.
    const gfx_context* gfx = runtime->gfx;
    if (gfx == nullptr) return nullptr;
    for (u64 i = 0; i < gfx->pipeline_count; ++i) {
        render_pipeline* p = gfx->pipelines[i];
        if (p != nullptr && g_render_api.render_pipeline_get_name_hash(p) == name_hash) return p;
    }
    return nullptr;
}

void media_request_render_buffers(const media_runtime* runtime, render_resource_requests* requests) {
    // The per-frame buffers go in before any system's entries. Creation takes the first entry of a
    // name, so these win over a same-named buffer a system adds later.
    render_resource_requests_add_buffer(requests, "per_frame_ubo", runtime->per_frame_ubo);
    render_resource_requests_add_buffer(requests, "per_frame_writable_ssbo",
                                        runtime->per_frame_writable_ssbo);
    render_resource_requests_add_buffer(requests, "per_frame_gpu_only_ssbo",
                                        runtime->per_frame_gpu_only_ssbo);

    const entity_api& entity = g_entity_api;
    const ui_api& ui = g_ui_api;
    // Dereferenced without a check: render_hooks must be set before requests are gathered.
    const media_render_hooks& own = *runtime->render_hooks;
    own.model(record_of(runtime->model), requests);
    entity.color_component_system_request_required_resources(record_of(runtime->colors), requests);
    entity.particle_component_system_request_required_resources(record_of(runtime->particles), requests);
    own.light(record_of(runtime->light), requests);
    own.anim2d(record_of(runtime->anim2d), requests);
    own.attach(record_of(runtime->attach), requests);
    entity.family_component_system_get_render_requirements(record_of(runtime->family), requests);
    // The bitflag and texture systems are already held as entity_component_system records, so they
    // need no cast.
    entity.bitflag_component_system_get_render_requirements(runtime->bitflags, requests);
    own.postfx(record_of(runtime->postfx), requests);
    own.map(record_of(runtime->map_system), requests);
    own.global_light(record_of(runtime->global_light), requests);
    own.sprite_animation(record_of(runtime->sprite_animation), requests);
    entity.texture_component_system_get_render_requirements(runtime->textures, requests);
    own.fluid(record_of(runtime->fluid), requests);

    // The UI world's systems add their entries to the same lists, behind the gfx world's.
    ui.bounds_component_system_request_required_resources(record_of(runtime->ui_bounds), requests);
    entity.color_component_system_request_required_resources(runtime->ui_colors, requests);
    ui.widget_render_component_system_request_required_resources(record_of(runtime->ui_widget_render),
                                                                 requests);
    ui.font_component_system_request_required_resources(record_of(runtime->ui_fonts), requests);
    entity.family_component_system_get_render_requirements(record_of(runtime->ui_family), requests);
    entity.bitflag_component_system_get_render_requirements(runtime->ui_bitflags, requests);
    entity.texture_component_system_get_render_requirements(runtime->ui_textures, requests);
    ui.style_component_system_request_required_resources(runtime->ui_style, requests);
    ui.spline_component_system_request_required_resources(runtime->ui_spline, requests);

    g_texture_api.texture_texture_manager_get_render_requirements(runtime->texture_manager_handle, requests);
}

// Each descriptor gets only the records of its own pipeline: the two pipelines' set-0 layouts
// need not agree, so the final pass does not inherit the world's records.
void media_bind_render_targets(media_runtime* runtime, const render_resource_requests* requests) {
    // Each one stays 0 when its pipeline is not loaded.
    runtime->descriptor_set_2 = create_descriptor(runtime, MAP_PIPELINE, requests);
    runtime->descriptor_set_4 = create_descriptor(runtime, FINAL_PIPELINE, requests);
}

void media_rebind_render_resources(const media_runtime* runtime) {
    // Zero-initialised, so both arrays keep null data until some hook adds an entry.
    render_resource_requests requests{};
    const media_render_hooks& own = *runtime->render_hooks;
    // Only the texture manager and these five systems are asked again. Anything else keeps the
    // records it got at creation.
    g_texture_api.texture_texture_manager_update(runtime->texture_manager_handle, &requests);
    own.map(record_of(runtime->map_system), &requests);
    own.global_light(record_of(runtime->global_light), &requests);
    own.postfx(record_of(runtime->postfx), &requests);
    own.fluid(record_of(runtime->fluid), &requests);
    g_entity_api.particle_component_system_request_required_resources(record_of(runtime->particles),
                                                                      &requests);
    // The normal frame: nobody reported anything and nothing was allocated.
    if (requests.buffers.data == nullptr && requests.images.data == nullptr) return;
    // Storage can exist with no entries. Then nothing is rebound, but the lists are still
    // destroyed below.
    if (requests.buffers.count != 0 || requests.images.count != 0) {
        rebind_descriptor(runtime, MAP_PIPELINE, runtime->descriptor_set_2, &requests);
        rebind_descriptor(runtime, FINAL_PIPELINE, runtime->descriptor_set_4, &requests);
    }
    // Frees each name's block and both arrays.
    render_resource_requests_destroy(&requests);
}
