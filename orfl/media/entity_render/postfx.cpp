/*
 * Keeps the post-processing images and buffers, recreates them when the render size changes, and
 * records the compute passes and the presentation that use them. resize_buffers sets
 * resources_changed each time it replaces a handle. request_required_resources publishes every
 * handle under fixed names only while that flag is set, then clears it, so each new image reaches
 * the passes through the next request. postfx_run_passes records preworld, downsample, bloom,
 * light streaks, histogram and world in that order, with write-read barriers between them. present
 * then draws into the swapchain and runs the 60-frame preview cycle. All state sits in one
 * postfx_context held in the record, and every render call first checks that its g_render_api slot
 * is bound.
 */
#include "orfl/media/entity_render/postfx.h"
#include "orfl/media/entity_render/render_buffer.h"

#include <cstring>

#include "api/outside_api.h"
#include "api/render_records.h"
#include "core/array.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "media/render_resources.h"
#include "api/hashed_name.h"

namespace {

// present advances preview_counter modulo this period. Each wrap to 0 dispatches the preview pass.
constexpr u32 PREVIEW_PERIOD = 60;
// With a period of 60, the read-back comes half a period after the dispatch at counter 0.
constexpr u32 PREVIEW_READ_AT = 30; // frames after the preview pass, without waiting for the device
// present compares only the low 32 bits of swapchain_value with this. On a match it returns before
// drawing and before the preview counter moves.
constexpr u32 NO_SWAPCHAIN = 0xFFFFFFFFu;

// Image and buffer fields are render handles, with 0 for none. render_width/height hold the
// clamped size (at least 4), half_width/height hold the halved requested size (at least 1), and
// output_width/height are stored as given.
struct postfx_context {
    render_thread* thread;
    entity_manager* entities;
    ozk_archive* archive;
    texture_manager* textures;
    u32 switches;
    u8 resources_changed;
    u8 preview_rendered; // no preview is handed over before one was asked of the GPU
    u64 downsample_image;
    u64 pingpong_image[2];
    u64 result_image;
    u64 world_image;
    u64 preworld_image;
    u64 screenshot_buffer;
    u64 readback_buffer;
    u64 preview_buffer;
    u32 output_width, output_height;
    u32 render_width, render_height;
    u32 half_width, half_height;
    u32 preview_width, preview_height;
    u32 group_width, group_height;
    u32 downsample_factor;
    u32 streak_count, streak_iterations;
    u32 preview_counter; // 0 .. 59
    void* preview_user;
    postfx_preview_callback preview;
    small_vector<u32, 8> bloom_steps;
};

// The record is read as an entity_component_system. A null record gives a null context, and the
// entry points return on that.
postfx_context* context_of(const void* record) {
    return record != nullptr ? (postfx_context*)((const entity_component_system*)record)->context : nullptr;
}

// Ceiling division, so partial tiles still get a group: for example, 1920 by 16 gives 120 and 1921
// by 16 gives 121. The caller must not pass a group of 0, which create ensures for every stored
// group size and factor.
u32 groups(u32 size, u32 group) {
    return size / group + (size % group != 0 ? 1u : 0u);
}

// ---- render calls; a slot the render module does not offer is skipped ----

u64 create_image(postfx_context* c, u32 usage, u32 format, u32 width, u32 height) {
    // Gives handle 0 when the slot is unbound. resize_buffers stores that 0 like any handle.
    if (g_render_api.render_render_thread_create_texture == nullptr) return 0;
    render_texture_desc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.usage = usage;
    desc.format = format;
    desc.type = 4;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.counts[0] = 1;
    desc.counts[1] = 1;
    desc.bytes[0] = 0;
    desc.bytes[1] = 1;
    return g_render_api.render_render_thread_create_texture(c->thread, &desc);
}

// The handle is set to 0 even when the destroy slot is unbound, so the field never keeps a handle
// that was already given up.
void destroy_image(postfx_context* c, u64* image) {
    if (*image != 0 && g_render_api.render_render_thread_destroy_texture != nullptr)
        g_render_api.render_render_thread_destroy_texture(c->thread, *image);
    *image = 0;
}

// Host-visible storage buffers: kind 6, memory 3, and each buffer's usage flags.
u64 create_postfx_buffer(postfx_context* c, u32 usage, u64 size) {
    return render_buffer_create(c->thread, 6, 3, size, usage);
}

void destroy_postfx_buffer(postfx_context* c, u64* buffer) {
    if (*buffer != 0 && g_render_api.render_render_thread_destroy_buffer != nullptr)
        g_render_api.render_render_thread_destroy_buffer(c->thread, *buffer);
    *buffer = 0;
}

// Looks the pipeline up by name and selects it; null (and nothing selected) when it is missing.
render_pipeline* use_pipeline(postfx_context* c, const char* name) {
    if (g_render_api.render_render_thread_get_pipeline == nullptr) return nullptr;
    render_pipeline* pipeline =
        g_render_api.render_render_thread_get_pipeline(c->thread, km_hash(name, std::strlen(name)));
    if (pipeline != nullptr && g_render_api.render_render_thread_set_pipeline != nullptr)
        g_render_api.render_render_thread_set_pipeline(c->thread, pipeline, 0);
    return pipeline;
}

// Pushes `size` bytes of `data` as the selected pipeline's constants, starting at offset 0.
void write_constants(postfx_context* c, render_pipeline* pipeline, const void* data, u32 size) {
    if (g_render_api.render_render_thread_write_constants != nullptr)
        g_render_api.render_render_thread_write_constants(c->thread, pipeline, 4, data, size, 0);
}

void dispatch_groups(postfx_context* c, u32 x, u32 y, u32 z) {
    if (g_render_api.render_render_thread_dispatch != nullptr)
        g_render_api.render_render_thread_dispatch(c->thread, x, y, z);
}

// Placed between dispatches so that one pass's image writes are finished before the next pass
// reads them.
void barrier(postfx_context* c) {
    if (g_render_api.render_render_thread_insert_write_read_barrier != nullptr)
        g_render_api.render_render_thread_insert_write_read_barrier(c->thread, 4, 4);
}

// The output size is only stored, for present. The render size is clamped to at least 4, so images
// are never empty: create's call with zeros makes 4×4 world images and 1×1 half-size images. The
// context starts zeroed, so the first call always creates both groups.
void resize_buffers(postfx_context* c, u32 output_width, u32 output_height, u32 render_width,
                    u32 render_height) {
    c->output_width = output_width;
    c->output_height = output_height;

    const u32 w = render_width > 4 ? render_width : 4;
    const u32 h = render_height > 4 ? render_height : 4;
    if (w != c->render_width || h != c->render_height) {
        destroy_image(c, &c->world_image);
        destroy_image(c, &c->preworld_image);
        destroy_postfx_buffer(c, &c->screenshot_buffer);
        c->render_width = w;
        c->render_height = h;
        c->world_image = create_image(c, 4, 16, w, h);
        c->preworld_image = create_image(c, 4, 50, w, h);
        // 4 bytes per pixel of the clamped size: 1280×720 gives 3,686,400 bytes. The u64 cast
        // keeps w*h*4 from overflowing 32 bits.
        c->screenshot_buffer = create_postfx_buffer(c, 16, (u64)w * h * 4);
        c->resources_changed = 1;
    }

    // Halves of the sizes as given, not of the raised ones.
    const u32 hw = render_width / 2 > 1 ? render_width / 2 : 1;
    const u32 hh = render_height / 2 > 1 ? render_height / 2 : 1;
    // Separate from the clamp above: a width of 5 keeps w at 5 but gives hw 2, and a width of 3
    // gives hw 1.
    if (hw != c->half_width || hh != c->half_height) {
        destroy_image(c, &c->downsample_image);
        destroy_image(c, &c->pingpong_image[0]);
        destroy_image(c, &c->pingpong_image[1]);
        destroy_image(c, &c->result_image);
        c->half_width = hw;
        c->half_height = hh;
        c->downsample_image = create_image(c, 2, 50, hw, hh);
        c->pingpong_image[0] = create_image(c, 2, 16, hw, hh);
        c->pingpong_image[1] = create_image(c, 2, 16, hw, hh);
        c->result_image = create_image(c, 2, 16, hw, hh);
        c->resources_changed = 1;
    }

    // The preview buffer is made once, when a preview size was configured, and never resized. If
    // creation returned 0, the next resize tries again.
    if (c->preview_width != 0 && c->preview_height != 0 && c->preview_buffer == 0) {
        c->preview_buffer = create_postfx_buffer(c, 16, (u64)c->preview_width * c->preview_height * 4);
        if (c->preview_buffer != 0) c->resources_changed = 1;
    }
}

} // namespace

// The context is zeroed, so every handle starts at 0 and every stored size at 0. This is what lets
// resize_buffers create each image on the first call.
void postfx_component_system_create(const postfx_component_system_init* init, entity_component_system* out) {
    component_system_record_init(out, "POSTFX_SYSTEM");

    postfx_context* c = (postfx_context*)core_alloc(sizeof(postfx_context));
    if (c == nullptr) return;
    std::memset((void*)c, 0, sizeof(*c));
    c->thread = init->thread;
    c->entities = init->entities;
    c->archive = init->archive;
    c->textures = init->textures;
    c->switches = init->switches;
    c->preview_width = init->preview_width;
    c->preview_height = init->preview_height;
    // A group or block of 0 would divide by zero: one is the least there is.
    c->group_width = init->group_width != 0 ? init->group_width : 1;
    c->group_height = init->group_height != 0 ? init->group_height : 1;
    c->downsample_factor = init->downsample_factor != 0 ? init->downsample_factor : 1;
    c->streak_count = init->streak_count;
    c->streak_iterations = init->streak_iterations;
    // Without steps the bloom loop runs zero iterations even when POSTFX_BLOOM is set.
    if (init->bloom_steps != nullptr)
        small_vector_assign(&c->bloom_steps, init->bloom_steps, init->bloom_step_count);
    out->context = c;

    // The output size stays 0 until a real resize, so present dispatches zero groups until then.
    resize_buffers(c, 0, 0, 0, 0);
    // The read-back buffer has a fixed 64 bytes and is not touched by resizing.
    c->readback_buffer = create_postfx_buffer(c, 0x33, 64);
}

// Every handle is released before the context memory, because the destroy helpers read the thread
// from the context. The record is then left pointing at nothing.
void postfx_component_system_destroy(entity_component_system* record) {
    postfx_context* c = context_of(record);
    if (c == nullptr) return;
    destroy_image(c, &c->world_image);
    destroy_image(c, &c->preworld_image);
    destroy_postfx_buffer(c, &c->screenshot_buffer);
    destroy_postfx_buffer(c, &c->readback_buffer);
    destroy_postfx_buffer(c, &c->preview_buffer);
    destroy_image(c, &c->downsample_image);
    destroy_image(c, &c->pingpong_image[0]);
    destroy_image(c, &c->pingpong_image[1]);
    destroy_image(c, &c->result_image);
    small_vector_destroy(&c->bloom_steps);
    core_release(c, sizeof(*c));
    record->context = nullptr;
}

// Replaces the whole switch set. postfx_run_passes reads it on its next call.
void postfx_component_system_set_flags(postfx_component_system* system, u32 flags) {
    postfx_context* c = context_of(system);
    if (c != nullptr) c->switches = flags;
}

void postfx_component_system_resize(postfx_component_system* system, u32 width, u32 height, u32 scaled_width,
                                    u32 scaled_height) {
    postfx_context* c = context_of(system);
    if (c != nullptr) resize_buffers(c, width, height, scaled_width, scaled_height);
}

// Both ping-pong images go under the same two names, told apart by index 0 and 1. Buffers are
// listed even when their handle is 0, as preview_buffer is without a preview size. Clearing the
// flag keeps later calls silent until a resize replaces a handle.
void postfx_component_system_request_required_resources(const entity_component_system* system,
                                                        render_resource_requests* requests) {
    postfx_context* c = context_of(system);
    if (c == nullptr || c->resources_changed == 0) return;
    render_resource_requests_add_image(requests, "world_image", c->world_image, 0);
    render_resource_requests_add_image(requests, "world_texture", c->world_image, 0);
    render_resource_requests_add_image(requests, "preworld_image", c->preworld_image, 0);
    render_resource_requests_add_image(requests, "preworld_texture", c->preworld_image, 0);
    render_resource_requests_add_buffer(requests, "screenshot_ssbo", c->screenshot_buffer);
    render_resource_requests_add_buffer(requests, "u32_readback_ssbo", c->readback_buffer);
    render_resource_requests_add_buffer(requests, "preview_ssbo", c->preview_buffer);
    render_resource_requests_add_image(requests, "downsample_image", c->downsample_image, 0);
    render_resource_requests_add_image(requests, "downsample_texture", c->downsample_image, 0);
    render_resource_requests_add_image(requests, "pingpong_image", c->pingpong_image[0], 0);
    render_resource_requests_add_image(requests, "pingpong_texture", c->pingpong_image[0], 0);
    render_resource_requests_add_image(requests, "pingpong_image", c->pingpong_image[1], 1);
    render_resource_requests_add_image(requests, "pingpong_texture", c->pingpong_image[1], 1);
    render_resource_requests_add_image(requests, "downsample_result_image", c->result_image, 0);
    render_resource_requests_add_image(requests, "downsample_result_texture", c->result_image, 0);
    c->resources_changed = 0;
}

// Every pass whose pipeline the render module lacks is skipped whole, with its barriers.
void postfx_run_passes(postfx_component_system* system) {
    postfx_context* c = context_of(system);
    if (c == nullptr) return;
    // gx/gy cover the clamped render size. hx/hy cover half of it, computed from render_width
    // rather than half_width.
    const u32 gx = groups(c->render_width, c->group_width);
    const u32 gy = groups(c->render_height, c->group_height);
    const u32 hx = groups(c->render_width / 2, c->group_width);
    const u32 hy = groups(c->render_height / 2, c->group_height);

    if (use_pipeline(c, "postfx_preworld") != nullptr) {
        dispatch_groups(c, gx, gy, 1);
        barrier(c);
    }
    if (use_pipeline(c, "postfx_downsample") != nullptr) {
        // The downsample pass covers the half-size grid in blocks of downsample_factor groups per
        // axis: hx 60 with factor 4 gives 15 groups.
        dispatch_groups(c, groups(hx, c->downsample_factor), groups(hy, c->downsample_factor), 1);
        barrier(c);
    }
    // Each bloom step gets one dispatch, with constants {ping-pong parity, step value, first flag,
    // last flag}. Three steps give {0,s0,1,0}, {1,s1,0,0} and {0,s2,0,1}. The loop only starts
    // when n is at least 1, so n - 1 never wraps.
    if ((c->switches & POSTFX_BLOOM) != 0) {
        render_pipeline* bloom = use_pipeline(c, "postfx_bloom");
        const u32 n = small_vector_size(&c->bloom_steps);
        const u32* steps = small_vector_data(&c->bloom_steps);
        for (u32 i = 0; bloom != nullptr && i < n; ++i) {
            const u32 values[4] = {i & 1, steps[i], i == 0 ? 1u : 0u, i == n - 1 ? 1u : 0u};
            write_constants(c, bloom, values, sizeof(values));
            dispatch_groups(c, hx, hy, 1);
            barrier(c);
        }
    }
    // Each streak runs streak_iterations dispatches, with constants {parity, streak index,
    // iteration, last-iteration flag}. Two streaks of three iterations give six dispatches, and
    // the parity restarts at 0 for each streak.
    if ((c->switches & POSTFX_LIGHT_STREAKS) != 0) {
        render_pipeline* streak = use_pipeline(c, "postfx_lightstreak");
        const u32 m = c->streak_iterations;
        for (u32 j = 0; streak != nullptr && j < c->streak_count; ++j) {
            for (u32 k = 0; k < m; ++k) {
                const u32 values[4] = {k & 1, j, k, k == m - 1 ? 1u : 0u};
                write_constants(c, streak, values, sizeof(values));
                dispatch_groups(c, hx, hy, 1);
                barrier(c);
            }
        }
    }
    // This barrier is issued even when bloom and streaks were switched off, so the histogram
    // always reads after whatever pass ran last.
    barrier(c);
    if (use_pipeline(c, "postfx_finalize_histogram") != nullptr) {
        // A single group finishes the histogram.
        dispatch_groups(c, 1, 1, 1);
        barrier(c);
    }
    if (use_pipeline(c, "postfx_world") != nullptr) dispatch_groups(c, gx, gy, 1);
}

// The swapchain value is cut to 32 bits, and those 4 bytes become the swapchain pass's only
// constant.
void postfx_component_system_present(postfx_component_system* system, u64 swapchain_value,
                                     render_pipeline* pipeline) {
    postfx_context* c = context_of(system);
    if (c == nullptr) return;
    const u32 v = (u32)swapchain_value;
    if (v == NO_SWAPCHAIN) return;

    // A caller's pipeline is selected directly; otherwise postfx_swapchain is looked up by name.
    // If neither exists, nothing is drawn, but the preview cycle below still runs.
    if (pipeline != nullptr) {
        if (g_render_api.render_render_thread_set_pipeline != nullptr)
            g_render_api.render_render_thread_set_pipeline(c->thread, pipeline, 0);
    } else {
        pipeline = use_pipeline(c, "postfx_swapchain");
    }
    if (pipeline != nullptr) {
        write_constants(c, pipeline, &v, sizeof(v));
        // The swapchain pass covers the output size, not the render size.
        dispatch_groups(c, groups(c->output_width, c->group_width), groups(c->output_height, c->group_height),
                        1);
    }

    // Without a preview buffer the counter stays still.
    if (c->preview_buffer == 0) return;
    // The counter is advanced before it is tested. Starting from 0, the first preview dispatch
    // comes on the 60th present and each read-back 30 presents after a dispatch.
    c->preview_counter = (c->preview_counter + 1) % PREVIEW_PERIOD;
    if (c->preview_counter == 0) {
        if (use_pipeline(c, "postfx_preview") != nullptr) {
            dispatch_groups(c, groups(c->preview_width, c->group_width),
                            groups(c->preview_height, c->group_height), 1);
            // Once set, the flag stays set, so each later period reads back at counter 30.
            c->preview_rendered = 1;
        }
        // Nothing is read back on the frame the preview is dispatched.
        return;
    }
    // A hand-over needs a callback, counter 30, and at least one earlier preview dispatch.
    if (c->preview == nullptr || c->preview_counter != PREVIEW_READ_AT || c->preview_rendered == 0) return;
    if (g_render_api.render_render_thread_access_buffer == nullptr) return;
    // 4 bytes per preview pixel: a 256×144 preview gives 147,456 bytes.
    const u64 bytes = (u64)c->preview_width * c->preview_height * 4;
    u64 size = 0;
    const void* pixels = g_render_api.render_render_thread_access_buffer(c->thread, c->preview_buffer, &size);
    // Never hand over fewer bytes than a whole preview: the receiver reads all of them.
    if (pixels == nullptr || size < bytes) return;
    c->preview(c->preview_user, pixels, bytes);
}

// Replaces both values together. A null callback stops further hand-overs.
void postfx_component_system_set_preview_callback(postfx_component_system* system, void* user,
                                                  postfx_preview_callback callback) {
    postfx_context* c = context_of(system);
    if (c == nullptr) return;
    c->preview_user = user;
    c->preview = callback;
}

u64 postfx_component_system_get_screenshot_buffer(postfx_component_system* system) {
    postfx_context* c = context_of(system);
    return c != nullptr ? c->screenshot_buffer : 0;
}

// Reports the clamped render size, which is the size the screenshot buffer was made for. Both
// output pointers must be valid; with a null context they get 0.
void postfx_component_system_get_screenshot_size(postfx_component_system* system, u32* width, u32* height) {
    postfx_context* c = context_of(system);
    *width = c != nullptr ? c->render_width : 0;
    *height = c != nullptr ? c->render_height : 0;
}

u64 postfx_component_system_get_readback_buffer(postfx_component_system* system) {
    postfx_context* c = context_of(system);
    return c != nullptr ? c->readback_buffer : 0;
}
