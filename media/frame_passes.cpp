// The per-frame pass, the game pass and the family despawn.
#include "media/frame_passes.h"

#include <cstring>

#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/memory.h"
#include "media/render_resources.h"

const char* const media_per_frame_queries[3] = {"PER_FRAME_ENUMERATE", "PER_FRAME_SET_ENABLED", "PER_FRAME"};
const char* const media_game_queries[3] = {"GAME_ENUMERATE", "GAME_SET_ENABLED", "GAME"};

namespace {

// The UI works in a virtual resolution: the frame's pixels times 100 / UI scale.
f64 ui_factor(const media_runtime* runtime) {
    return runtime->ui_scale != 0 ? 100.0 / (f64)runtime->ui_scale : 1.0;
}

// Truncated toward zero and held inside i32: the pointer's "unknown" value 0x7FFFFFFF times a
// factor above 1 does not fit.
i32 to_ui(f64 value, f64 factor) {
    const f64 v = value * factor;
    if (v >= 2147483647.0) return 0x7FFFFFFF;
    if (v <= -2147483648.0) return (i32)0x80000000u;
    return (i32)v;
}

// The unknown pointer position is no coordinate: it goes over unconverted at any scale.
i32 pointer_to_ui(i32 value, f64 factor) {
    return value == 0x7FFFFFFF ? value : to_ui(value, factor);
}

void update_presentation_ui(media_runtime* runtime, f64 frame_seconds, const char* const* names, u64 count) {
    if (runtime->presentation_ui == nullptr) return;
    const f64 factor = ui_factor(runtime);
    const media_input_state& input = runtime->input;
    runtime->presentation_ui(runtime->presentation, frame_seconds, pointer_to_ui(input.pointer_x, factor),
                             pointer_to_ui(input.pointer_y, factor), input.pointer_active,
                             to_ui(runtime->render_width, factor), to_ui(runtime->render_height, factor),
                             names, count);
}

void commit_both(media_runtime* runtime) {
    g_entity_api.entity_entity_manager_commit_pending(runtime->gfx_manager, 0);
    g_entity_api.entity_entity_manager_commit_pending(runtime->ui_manager, 0);
}

} // namespace

void media_per_frame_pass(media_runtime* runtime, f64 frame_seconds, f64 game_seconds, i64 time) {
    render_statistics statistics;
    std::memset(&statistics, 0, sizeof(statistics));
    g_render_api.render_render_device_get_statistics(runtime->gfx != nullptr ? runtime->gfx->device : nullptr,
                                                     &statistics);
    runtime->render_width = statistics.window_width;
    runtime->render_height = statistics.window_height;

    const f64 factor = ui_factor(runtime);
    const f32 width = (f32)(runtime->render_width * factor);
    const f32 height = (f32)(runtime->render_height * factor);
    const f32* bounds = g_ui_api.bounds_component_system_get_bounds(runtime->ui_bounds);
    // A UI module that keeps no bounds array has nothing to compare against or to size.
    for (u32 layer = 0; layer < MEDIA_UI_LAYER_COUNT && bounds != nullptr; ++layer) {
        const u16 root = runtime->ui_layer_roots[layer];
        const f32* b = bounds + (u64)root * 4;
        if (b[2] != width || b[3] != height) {
            g_ui_api.bounds_component_system_set_width_height(runtime->ui_bounds, root, width, height);
        }
    }

    runtime->per_frame_gfx_query =
        g_entity_api.property_component_system_issue_queries(runtime->property, media_per_frame_queries, 3);
    runtime->per_frame_ui_query = g_entity_api.property_component_system_issue_queries(
        runtime->ui_property, media_per_frame_queries, 3);

    update_presentation_ui(runtime, frame_seconds, media_per_frame_queries, 3);

    g_entity_api.camera_component_system_set_explicit_delta(runtime->camera_system, frame_seconds);
    // The gfx world runs on game time (0 while paused), the UI on the plain frame time.
    g_entity_api.entity_entity_manager_update(runtime->gfx_manager, game_seconds, time);
    g_entity_api.entity_entity_manager_update(runtime->ui_manager, frame_seconds, time);

    if (runtime->render_hooks != nullptr) media_rebind_render_resources(runtime);
}

void media_game_pass(media_runtime* runtime) {
    core_array<u16>* pending = runtime->pending_enables;
    if (pending != nullptr && pending->count != 0) {
        const u8 enable = 1;
        g_entity_api.entity_entity_manager_enable_entities(runtime->ui_manager, pending->data, pending->count,
                                                           0, &enable);
        pending->count = 0;
    }
    runtime->game_gfx_query =
        g_entity_api.property_component_system_issue_queries(runtime->property, media_game_queries, 3);
    commit_both(runtime);
    g_ui_api.screenspace_component_system_set_view(runtime->ui_screenspace, 0xFFFFFFFFu, nullptr, 100, 0, 0);
    g_entity_api.entity_entity_manager_commit_pending(runtime->ui_manager, 0);
    runtime->game_ui_query =
        g_entity_api.property_component_system_issue_queries(runtime->ui_property, media_game_queries, 3);
    commit_both(runtime);
    update_presentation_ui(runtime, 0.0, nullptr, 0);
}

void media_despawn_family(media_runtime* runtime, const media_game_block* game) {
    const family_info* family =
        g_entity_api.family_component_system_get_family_info(runtime->ui_family, 0, 0);
    // The family rows come from the entity module; a ring that never closes, or an id past the
    // world's capacity, ends the walk instead of running forever or reading past the rows.
    const u32 capacity = runtime->ui_capacity != 0 ? runtime->ui_capacity : 65536;
    small_vector<u16, 1024> children;
    small_vector_init(&children);
    for (u32 layer = 0; layer < MEDIA_UI_LAYER_COUNT && family != nullptr; ++layer) {
        const u16 root = runtime->ui_layer_roots[layer];
        if (root == 0 || layer == MEDIA_UI_LAYER_TOOLTIP || layer == MEDIA_UI_LAYER_DEBUG ||
            layer == MEDIA_UI_LAYER_DEBUGINATOR || root >= capacity) {
            continue;
        }
        const u16 first = family[root].first_child;
        u16 child = first;
        for (u32 steps = 0; child != 0 && child < capacity && steps < capacity; ++steps) {
            small_vector_push(&children, child);
            child = family[child].next;
            if (child == first) break;
        }
    }
    if (small_vector_size(&children) != 0) {
        g_entity_api.entity_entity_manager_destroy_entities(runtime->ui_manager, small_vector_data(&children),
                                                            small_vector_size(&children));
        g_entity_api.entity_entity_manager_commit_pending(runtime->ui_manager, 0);
    }
    small_vector_destroy(&children);

    if (game == nullptr) return;
    for (void** array : game->arrays) {
        if (array == nullptr) continue;
        sys_free(*array);
        *array = nullptr;
    }
    if (game->block != nullptr) std::memset(game->block, 0, game->size);
}
