// Drawing passes, culling refresh and screenshots.
#include "orfl/media/gamegfx/draw_passes.h"

#include <cerrno>
#include <cstring>

#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/chrono.h"
#include "km_sys/compress.h"
#include "km_sys/filesystem.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/replace/replace_progress.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/gamegfx/plugin.h"
#include "orfl/media/world/world_render.h"

// ---- culling refresh ----

void gamegfx_culling_refresh(media_state* state) {
    const u8* enabled = g_entity_api.entity_entity_manager_get_enabled_entities(state->gfx_manager);
    const family_info* family = g_entity_api.family_component_system_get_family_info(state->family, 0, 0);
    core_array<u16>* list = &state->cull_dirty_entities;
    small_vector<u16, 512> collected;
    small_vector_init(&collected);
    u32 begin = 0;
    u32 end = list->count;
    // Each walk covers the entries appended by the previous one, so grandchildren follow.
    while (begin < end && family != nullptr && enabled != nullptr) {
        for (u32 i = begin; i < end; ++i) {
            const u16 first = family[list->data[i]].first_child;
            u16 child = first;
            // A ring never has more members than there are ids; the bound stops a broken one.
            for (u32 steps = 0; child != 0 && steps < 65535; ++steps) {
                const bool drawn =
                    model_component_system_get_model_object(state->model, child, nullptr) != nullptr;
                if (enabled[child] && (drawn || light_component_system_has_light(state->light, child))) {
                    small_vector_push(&collected, child);
                }
                child = family[child].next;
                if (child == first) break;
            }
        }
        const u32 n = small_vector_size(&collected);
        if (n == 0) break;
        const u16* data = small_vector_data(&collected);
        core_array_push_range(list, data, data + n);
        small_vector_resize(&collected, 0);
        begin = end;
        end = list->count;
    }
    if (small_vector_is_heap(&collected)) core_free(collected.heap.data);
    g_entity_api.block_cull_component_system_update_entities(state->block_cull, list->data, list->count);
    for (u32 i = 0; i < list->count; ++i) {
        const u16 id = list->data[i];
        if ((u64)(id >> 3) < state->cull_dirty_bits.count)
            state->cull_dirty_bits.data[id >> 3] &= (u8) ~(1u << (id & 7));
    }
    list->count = 0;
}

// ---- drawing passes ----

static render_pipeline* find_pipeline(const media_state* state, u64 name_hash) {
    const gfx_context* gfx = state->gfx;
    if (gfx == nullptr) return nullptr;
    for (u64 i = 0; i < gfx->pipeline_count; ++i) {
        if (g_render_api.render_pipeline_get_name_hash(gfx->pipelines[i]) == name_hash)
            return gfx->pipelines[i];
    }
    return nullptr;
}

void gamegfx_draw_passes(media_state* state, const f32 clear_colour[4]) {
    render_device* device = state->gfx ? state->gfx->device : nullptr;
    render_thread* thread = state->gfx ? state->gfx->thread : nullptr;
    const gamegfx_debug_values& d = state->debug;
    const bool cave = state->watching_overworld == 0;
    const f32 z = state->camera.eye[2];
    const u8 wire = d.draw_wireframe;
    const u8 fg = d.show_map_foreground;
    const bool near_tiles = z < 500.0f || d.ignore_map_lod;
    const bool near_vegetation = z < 300.0f || d.ignore_map_lod;
    const tile_rectangle* rect = &state->tile_rect;

    // Shadows.
    const light_collector_state& lights = state->light_collector;
    if (lights.shadow_layer_counts.count != 0) {
        const u32 pass = cave ? PASS_SHADOW : PASS_SHADOW_HIRES;
        g_render_api.render_render_device_begin_renderpass(device, clear_colour, pass);
        static const u64 shadow_pipeline_hash = km_hash("model_static_shadow", 19);
        render_pipeline* pipeline = find_pipeline(state, shadow_pipeline_hash);
        u32 layer = 0;
        for (u32 c = 0; c < lights.shadow_layer_counts.count; ++c) {
            const tile_rectangle* view =
                cave && c < lights.shadow_views.count ? &lights.shadow_views.data[c] : nullptr;
            for (u32 l = 0; l < lights.shadow_layer_counts.data[c]; ++l) {
                if (layer > 0)
                    g_render_api.render_render_device_next_renderpass_layer(device, clear_colour, pass,
                                                                            layer);
                g_render_api.render_render_thread_write_constants(thread, pipeline, 1, &layer, 4, 0);
                if (!cave) {
                    if (d.show_models) model_component_system_render(state->model, 16, 0);
                } else {
                    if (d.show_models) model_component_system_render(state->model, layer, 0);
                    if (d.show_maptiles && near_tiles)
                        map_tiles_component_system_render(state->map_tiles, 4, view, 0, layer);
                    if (d.show_map) map_component_system_render(state->map_system, 4, view, 0, fg, layer);
                    if (d.show_vegetation && near_vegetation) {
                        vegetation_component_system_render(state->vegetation, 4, view, 0, layer);
                    }
                }
                layer += 1;
            }
        }
        g_render_api.render_render_device_end_renderpass(device, pass);
    }

    // Selectable overworld entities.
    if (!cave) {
        g_render_api.render_render_device_begin_renderpass(device, clear_colour, PASS_SELECT);
        if (d.show_models) model_component_system_render(state->model, 19, wire);
        g_render_api.render_render_device_end_renderpass(device, PASS_SELECT);
    }

    // World.
    g_render_api.render_render_device_begin_renderpass(device, clear_colour, PASS_WORLD);
    if (cave && d.show_map) map_component_system_render(state->map_system, 0, rect, wire, fg, 0);
    if (d.show_models) model_component_system_render(state->model, 17, wire);
    if (cave) {
        if (d.show_maptiles && z < 500.0f)
            map_tiles_component_system_render(state->map_tiles, 1, rect, wire, 0);
        if (d.show_map) map_component_system_render(state->map_system, near_tiles ? 1 : 3, rect, wire, fg, 0);
        if (d.show_map_grid) {
            map_component_system_render(state->map_system, 5, rect, wire, fg, 0);
        }
        if (d.show_maptiles && near_tiles)
            map_tiles_component_system_render(state->map_tiles, 2, rect, wire, 0);
        if (d.show_vegetation && near_vegetation)
            vegetation_component_system_render(state->vegetation, 1, rect, wire, 0);
        sprite_animation_component_system_render(state->sprite_animation, 0);
    }
    g_entity_api.particle_component_system_render(state->particles, 0);
    debugobject_component_system_render(state->debugobject);
    g_entity_api.debugline_component_system_render(state->debug_lines);
    g_render_api.render_render_device_end_renderpass(device, PASS_WORLD);

    // UI.
    static const f32 transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    g_render_api.render_render_device_begin_renderpass(device, transparent, PASS_UI);
    if (d.show_ui) {
        g_ui_api.widget_render_component_system_render(state->ui_widget_render, 0);
        g_ui_api.font_component_system_render(state->ui_fonts, 0);
        g_entity_api.debugline_component_system_render(state->ui_debug_lines);
    }
    g_render_api.render_render_device_end_renderpass(device, PASS_UI);

    // Post-processing, then its present into the swap chain.
    g_render_api.render_render_device_begin_renderpass(device, transparent, PASS_POSTFX);
    postfx_run_passes(state->postfx);
    g_render_api.render_render_device_end_renderpass(device, PASS_POSTFX);
    const u64 swapchain =
        g_render_api.render_render_device_begin_renderpass(device, transparent, PASS_SWAPCHAIN);
    postfx_component_system_present(state->postfx, swapchain, 0);
    g_render_api.render_render_device_end_renderpass(device, PASS_SWAPCHAIN);
}

// ---- screenshots ----

u64 gamegfx_screenshot_path(char* buffer, u64 capacity, i64 time) {
    if (capacity == 0) return 0;
    buffer[0] = 0;
    const u32 room = capacity > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)capacity;
    const i32 home = filesystem_get_home_path(buffer, room);
    // Without the home folder the file would land wherever the process runs: no path.
    if (home <= 0 || (u64)home >= room) {
        buffer[0] = 0;
        return 0;
    }
    char stamp[64];
    const u64 n = sys_time_tostring(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", time);
    stamp[n < sizeof(stamp) ? n : sizeof(stamp) - 1] = 0;
    // The whole name or none: a cut one would be another file, or a folder's name. A name that
    // fills what is left has no room for its terminator.
    const u64 left = room - (u64)home;
    const u64 added = sys_snprintf(buffer + home, left, "screenshot/orefall_%s.png", stamp);
    if (added >= left) {
        buffer[0] = 0;
        return 0;
    }
    buffer[home + added] = 0;
    return (u64)home + added;
}

// Why the image module did not save: its result carries no reason, so the errno its failing call
// left, else whether what it left under the name it was given can be opened for writing at all
// (without waiting on a pipe or following a link put in its place).
static const char* save_failure_reason(const char* path, int error) {
    if (error == 0) error = filesystem_file_check_writable(path);
    return error != 0 && error != ENOENT ? std::strerror(error) : "the image module refused the picture";
}

bool gamegfx_take_screenshot(media_state* state) {
    render_device* device = state->gfx ? state->gfx->device : nullptr;
    render_thread* thread = state->gfx ? state->gfx->thread : nullptr;
    g_render_api.render_render_device_wait_idle(device);
    const u64 buffer = postfx_component_system_get_screenshot_buffer(state->postfx);
    u64 size = 0;
    const void* bytes = g_render_api.render_render_thread_access_buffer(thread, buffer, &size);
    // The picture is the render size the post-processing drew at, which differs from the window
    // when the resolution is scaled.
    u32 w = 0;
    u32 h = 0;
    postfx_component_system_get_screenshot_size(state->postfx, &w, &h);
    const u64 needed = (u64)w * h * 4;
    // Said with the sizes asked for: a render size too large for the device, or for a buffer's
    // 32-bit size, leaves no buffer at all.
    if (buffer == 0 && w != 0 && h != 0) {
        sys_printf_logtype("PLAYFRONT", "screenshot refused: no buffer of %lu bytes could be had for %ux%u\n",
                           (u64)needed, w, h);
        return false;
    }
    if (needed > 0xFFFFFFFFull) {
        sys_printf_logtype("PLAYFRONT",
                           "screenshot refused: %ux%u needs %lu bytes, more than an image holds\n", w, h,
                           (u64)needed);
        return false;
    }
    // A buffer smaller than that picture would be read past its end.
    if (bytes == nullptr || w == 0 || h == 0 || size < needed) {
        sys_printf_logtype("PLAYFRONT", "screenshot refused: buffer holds %lu bytes, %ux%u needs %lu\n",
                           bytes != nullptr ? (u64)size : 0ull, w, h, (u64)needed);
        return false;
    }
    u8* copy = (u8*)sys_malloc(size);
    if (copy == nullptr) {
        sys_printf_logtype("PLAYFRONT", "screenshot refused: no memory for %lu bytes\n", (u64)size);
        return false;
    }
    std::memcpy(copy, bytes, size);

    char wanted[FILESYSTEM_PATH_SIZE];
    if (gamegfx_screenshot_path(wanted, sizeof(wanted), sys_time_now()) == 0) {
        if (filesystem_get_home_path(wanted, sizeof(wanted)) == 0)
            sys_printf_logtype("PLAYFRONT", "screenshot not saved: no home folder\n");
        else
            sys_printf_logtype("PLAYFRONT",
                               "screenshot not saved: its path under the home folder is longer "
                               "than %u bytes\n",
                               (u32)sizeof(wanted) - 1);
        sys_free(copy);
        return false;
    }
    // The image is written under a random name of its own in the screenshot folder, which no other
    // run or user can foresee, and is given the screenshot's name only once whole: a run cut
    // mid-write, or a save that fails, leaves nothing under that name. The name keeps the
    // extension, by which an image module may pick the format. The folder is made first: one that
    // cannot be made says why, rather than the missing folder a later step finds.
    const i32 reason = filesystem_create_directories_checked(wanted);
    if (reason != 0) {
        sys_printf_logtype("PLAYFRONT", "screenshot not saved: %s (%s)\n", wanted, std::strerror(reason));
        sys_free(copy);
        return false;
    }
    char writing[FILESYSTEM_PATH_SIZE];
    const u64 folder = (u64)(std::strrchr(wanted, '/') + 1 - wanted);
    // Never longer than the wanted path, whose file name is longer than the random one; a cut name
    // would still be refused rather than written.
    const u64 length = sys_snprintf(writing, sizeof(writing) - 1, "%.*s.kmshot-%016lx.png", (int)folder,
                                    wanted, crypto_get_rand64());
    writing[length] = 0;
    if (length >= sizeof(writing) - 1) {
        sys_printf_logtype("PLAYFRONT", "screenshot not saved: %s (%s)\n", wanted,
                           std::strerror(ENAMETOOLONG));
        sys_free(copy);
        return false;
    }

    image_description image{};
    const u32 words[14] = {3, w, h, 1, w, h, 1, 0, 0, 0, 0, 1, 0, 0};
    std::memcpy(image.words, words, sizeof(words));
    image.pixels = copy;
    image.byte_count = (u32)needed;
    image.zero = 0;
    // A write the shut-down gives up before the image has its name is said under the name the
    // user would look for.
    km_replace_progress_name(writing, wanted);
    errno = 0;
    bool saved = g_image_api.image_save(&image, writing);
    const int error = errno;
    km_replace_progress_name(writing, nullptr);
    if (!saved) {
        sys_printf_logtype("PLAYFRONT", "screenshot not saved: %s (%s)\n", wanted,
                           save_failure_reason(writing, error));
    } else {
        // Screenshots taken in the same second, by this run or another, each keep their own file:
        // a name taken gives way to the next free one.
        char path[FILESYSTEM_PATH_SIZE];
        const i32 unnamed = filesystem_move_file_new(writing, wanted, path, sizeof(path));
        saved = unnamed == 0;
        if (!saved)
            sys_printf_logtype("PLAYFRONT", "screenshot not saved: %s (%s)\n", wanted,
                               std::strerror(unnamed));
    }
    if (!saved) filesystem_delete_file(writing);
    sys_free(copy);
    return saved;
}
