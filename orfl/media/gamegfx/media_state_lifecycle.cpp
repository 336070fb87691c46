// The media state's life: construction, the fixed-order teardown, the refresh after the asset
// archives changed, and the per-frame input handler list.
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "api/outside_api.h"
#include "core/reactor.h"
#include "media/audio_system.h"
#include "media/media_module.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/entity_render/attach.h"
#include "orfl/media/entity_render/bounding.h"
#include "orfl/media/entity_render/debugobject.h"
#include "orfl/media/entity_render/light.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/entity_render/postfx.h"
#include "orfl/media/entity_render/sprite_animation.h"
#include "orfl/media/entity_render/transform.h"
#include "orfl/media/ui/savegame_list.h"
#include "orfl/media/world/paperdoll.h"
#include "orfl/media/world/rope.h"
#include "orfl/media/world/fluid_gfx.h"
#include "orfl/media/world/global_light.h"
#include "orfl/media/world/map.h"
#include "orfl/media/world/map_tiles.h"
#include "orfl/media/world/vegetation.h"
#include "orfl/media/world/world_rebuild.h"

// The two rebuild calls media_on_archives_changed makes once a model reload reports a change:
// vegetation first, then map tiles.
media_world_rebuild_calls g_media_world_rebuild = {vegetation_component_system_rebuild_entities,
                                                   map_tiles_component_system_rebuild_entities};

// ---- the archive-change registration ----
//
// The facilitator keeps a registration for good, so it holds a key rather than the state: a key is
// never handed out twice, and the state's teardown retires it. A notice runs under the lock, so the
// teardown waits for one that is under way and nothing reaches a state that has ended.

namespace {

// Maps each handed-out key to its live state. The mutex guards both the list and the key counter,
// and every open, close and notice takes it.
struct archive_link_table {
    std::mutex mutex;
    std::vector<std::pair<u64, media_state*>> live;
    // Keys start at 1, so 0 is free to mean "no link": media_state_destroy skips the close for a
    // state whose link is 0.
    u64 next_key = 1;
};

// A function-local static, so the table is built on first use from any of the three entry points.
archive_link_table& archive_links() {
    static archive_link_table table;
    return table;
}

// The callback given to the facilitator. The key comes back as the opaque user pointer and is
// matched against the live list. A key that was closed finds no entry, and the notice does
// nothing.
void archive_notice(void* key, u8 phase) {
    archive_link_table& table = archive_links();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (const auto& [k, state] : table.live) {
        if (k == (u64)(uintptr_t)key) {
            // This runs while the lock is held, so archive_link_close in media_state_destroy
            // blocks until this call returns.
            media_on_archives_changed(state, phase);
            return;
        }
    }
}

// The key is taken and the entry added under one lock, so two states opening at once never get the
// same key.
u64 archive_link_open(media_state* state) {
    archive_link_table& table = archive_links();
    std::lock_guard<std::mutex> lock(table.mutex);
    const u64 key = table.next_key++;
    table.live.emplace_back(key, state);
    return key;
}

// Removes the single entry for the key, if there is one. Closing an unknown key or closing twice
// does nothing.
void archive_link_close(u64 key) {
    archive_link_table& table = archive_links();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (size_t i = 0; i < table.live.size(); ++i) {
        if (table.live[i].first == key) {
            table.live.erase(table.live.begin() + (std::ptrdiff_t)i);
            return;
        }
    }
}

// The archive handle is the facilitator object's first word.
void* archive_of(const gfx_context* gfx) {
    // A missing context or facilitator yields a null archive, which then goes into the entity
    // manager config unchanged.
    if (gfx == nullptr || gfx->config == nullptr) return nullptr;
    void* archive;
    // memcpy reads the leading pointer-sized bytes as a pointer without alignment or aliasing
    // concerns.
    std::memcpy(&archive, gfx->config, sizeof(archive));
    return archive;
}

} // namespace

// ---- construction ----

media_state* media_state_construct(media_state* state, gfx_context* gfx) {
    // Every field starts at zero, so handles, counts and links that no later step sets read as
    // empty. Teardown relies on that to skip what was never made.
    std::memset((void*)state, 0, sizeof(*state));
    state->gfx = gfx;
    // Binding comes after gfx is stored; it installs the render hooks, the pass step and the
    // pending-enable list on the state itself.
    media_state_bind_runtime(state);
    media_input_state_init(&state->input); // pointer 0x7FFFFFFF, cursor "hand", no screenshot
    tooltip_state_init(&state->tooltip);
    selection_state_construct(&state->selection);
    lobby_state_init(&state->lobby);
    // The camera gets the key binding tables, which are still zeroed by the memset at this point.
    camera_init(&state->camera, state->key_bindings);
    state->preview_texture_name = "save_preview_0";
    // Both managers share one config: the core's task manager when the core exists, otherwise
    // null, plus the archive read from the facilitator.
    const entity_manager_config config{g_core != nullptr ? g_core->task_manager : nullptr, archive_of(gfx),
                                       0};
    // Without the create entry point both managers stay null, and every later unregister and
    // destroy call skips them.
    if (g_entity_api.entity_entity_manager_create != nullptr) {
        state->gfx_manager = g_entity_api.entity_entity_manager_create(&config);
        state->second_manager = g_entity_api.entity_entity_manager_create(&config);
    }
    // The link is opened even without a facilitator, so destroy always has a key to close.
    state->archive_link = archive_link_open(state);
    if (gfx != nullptr && gfx->config != nullptr)
        facilitator_add_change_callback(gfx->config, archive_notice, (void*)(uintptr_t)state->archive_link);
    return state;
}

// ---- teardown ----

namespace {

// The common signature the destroy tables use. Functions taking a const record are adapted through
// destroy_const.
typedef void (*system_destroy_fn)(entity_component_system* record);

// A zeroed record, with no name hash and no context, counts as never created. Only the debug_name
// systems are checked this way.
bool record_created(const entity_component_system* record) {
    return record->name.hash != 0 || record->context != nullptr;
}

// The module copies what it needs of the record; it cannot change it.
void unregister(entity_manager* manager, const entity_component_system* record) {
    if (manager == nullptr || g_entity_api.entity_entity_manager_unregister_system == nullptr) return;
    g_entity_api.entity_entity_manager_unregister_system(manager, record);
}

// A null destroy entry, for example an API pointer that was never filled, is skipped.
void destroy_system(system_destroy_fn function, entity_component_system* record) {
    if (function != nullptr) function(record);
}

// Wraps the audio destroy so it fits the system_destroy_fn table entries of both the gfx and the
// UI worlds.
void audio_destroy(entity_component_system* record) {
    audio_component_system_destroy(record);
}

// A few destroy functions take the record as read-only; the record keeps no stale context.
template <void (*function)(const entity_component_system*)>
void destroy_const(entity_component_system* record) {
    function(record);
    record->context = nullptr;
}

// Unloads by index from the texture manager, which media_state_destroy destroys later. It does
// nothing when the manager or the unload entry point is missing.
void unload_textures(media_state* state) {
    texture_manager* manager = state->texture_manager_handle;
    const auto unload = g_texture_api.texture_texture_manager_unload_texture_raw;
    if (manager == nullptr || unload == nullptr) return;
    const u32 fixed[] = {state->tex_brdf_lut,   state->tex_irradiance,    state->tex_environment,
                         state->tex_cracks,     state->tex_color_grading, state->tex_clouds,
                         state->tex_global_fog, state->tex_mouse_hover,   state->tex_highlight};
    // The nine fixed textures and every map-order entry are unloaded whatever their value; only
    // the color-blindness entries skip a zero index.
    for (u32 index : fixed)
        unload(manager, index);
    for (u32 index : state->tex_color_blindness)
        if (index != 0) unload(manager, index);
    for (u32 index : state->tex_map_order)
        unload(manager, index);
}

// Every system is first unregistered from its manager, and only then are any destroyed, so no
// manager still lists a record while it is being destroyed.
void teardown_gfx_systems(media_state* state) {
    media_gfx_systems& g = state->gfx_world;
    media_data_systems& d = state->data_world;
    const entity_api& e = g_entity_api;
    entity_manager* gm = state->gfx_manager;
    // debug_name is handled alone, and only if its record looks created; the other records go
    // through the lists below unchecked.
    if (record_created(&g.debug_name)) {
        unregister(gm, &g.debug_name);
        destroy_system(e.debug_name_system_destroy, &g.debug_name);
    }
    const entity_component_system* order[] = {&g.key_value, &g.rope,         &g.vegetation,
                                              &g.string,    &g.id,           &g.bounding,
                                              &g.tag,       &g.global_light, &g.map_tiles,
                                              &g.map,       &g.postfx,       &g.light,
                                              &g.camera,    &g.color,        &g.model,
                                              &g.debugline, &g.debugobject,  &g.attach,
                                              &g.transform, &g.anim2d,       &g.family,
                                              &g.bitflag,   &g.event,        &g.property,
                                              &g.spawn,     &g.audio,        &g.sprite_animation,
                                              &g.texture,   &g.transition,   &g.fluid,
                                              &g.paperdoll, &g.particle,     &g.block_cull};
    for (const entity_component_system* record : order)
        unregister(gm, record);
    // The data-world systems belong to the second manager, not the gfx manager.
    unregister(state->second_manager, &d.modifier);
    unregister(state->second_manager, &d.classification);
    unregister(state->second_manager, &d.name);

    // The destroy order is close to, but not the same as, the unregister order; for example,
    // transition is destroyed fourth here but unregistered near the end above.
    const std::pair<system_destroy_fn, entity_component_system*> destroys[] = {
        {e.key_value_component_system_destroy, &g.key_value},
        {destroy_const<rope_component_system_destroy>, &g.rope},
        {destroy_const<vegetation_component_system_destroy>, &g.vegetation},
        {e.transition_component_system_destroy, &g.transition},
        {e.string_component_system_destroy, &g.string},
        {e.id_component_system_destroy, &g.id},
        {destroy_const<bounding_component_system_destroy>, &g.bounding},
        {e.tag_component_system_destroy, &g.tag},
        {destroy_const<global_light_component_system_destroy>, &g.global_light},
        {destroy_const<map_tiles_component_system_destroy>, &g.map_tiles},
        {destroy_const<map_component_system_destroy>, &g.map},
        {postfx_component_system_destroy, &g.postfx},
        {light_component_system_destroy, &g.light},
        {e.camera_component_system_destroy, &g.camera},
        {e.color_component_system_destroy, &g.color},
        {model_component_system_destroy, &g.model},
        {e.debugline_component_system_destroy, &g.debugline},
        {destroy_const<debugobject_component_system_destroy>, &g.debugobject},
        {attach_component_system_destroy, &g.attach},
        {anim2d_component_system_destroy, &g.anim2d},
        {destroy_const<transform_component_system_destroy>, &g.transform},
        {e.family_component_system_destroy, &g.family},
        {e.bitflag_component_system_destroy, &g.bitflag},
        {e.event_component_system_destroy, &g.event},
        {e.property_component_system_destroy, &g.property},
        {e.spawn_component_system_destroy, &g.spawn},
        {destroy_const<sprite_animation_component_system_destroy>, &g.sprite_animation},
        {audio_destroy, &g.audio},
        {e.texture_component_system_destroy, &g.texture},
        {destroy_const<fluid_gfx_component_system_destroy>, &g.fluid},
        {destroy_const<paperdoll_component_system_destroy>, &g.paperdoll},
        {e.particle_component_system_destroy, &g.particle},
        {e.block_cull_component_system_destroy, &g.block_cull},
        {e.modifier_system_destroy, &d.modifier},
        {e.classification_component_system_destroy, &d.classification},
        {g_game_entity_api.name_system_destroy, &d.name},
    };
    for (const auto& [function, record] : destroys)
        destroy_system(function, record);
    // Zeroing both worlds leaves debug_name looking uncreated, so a repeated teardown skips it.
    std::memset((void*)&state->gfx_world, 0, sizeof(state->gfx_world));
    std::memset((void*)&state->data_world, 0, sizeof(state->data_world));
}

void release_render_objects(media_state* state) {
    // A state without a gfx context passes null thread and device. Only non-zero handles reach the
    // destroy calls, so nothing is sent for such a state.
    render_thread* thread = state->gfx != nullptr ? state->gfx->thread : nullptr;
    render_device* device = state->gfx != nullptr ? state->gfx->device : nullptr;
    const auto destroy_buffer = g_render_api.render_render_thread_destroy_buffer;
    const auto destroy_descriptor = g_render_api.render_render_thread_destroy_descriptor;
    const auto destroy_sampler = g_render_api.render_render_device_destroy_sampler;
    // Only what was made: a state without a world holds none.
    for (u64* buffer :
         {&state->per_frame_ubo, &state->per_frame_writable_ssbo, &state->per_frame_gpu_only_ssbo}) {
        // The handle is cleared even when the destroy entry point is missing, so a second call
        // finds nothing to release.
        if (*buffer != 0 && destroy_buffer != nullptr) destroy_buffer(thread, *buffer);
        *buffer = 0;
    }
    for (u64* descriptor : {&state->descriptor_set_2, &state->descriptor_set_4}) {
        if (*descriptor != 0 && destroy_descriptor != nullptr) destroy_descriptor(thread, *descriptor);
        *descriptor = 0;
    }
    for (u64& sampler : state->samplers) {
        if (sampler != 0 && destroy_sampler != nullptr) destroy_sampler(device, sampler);
        sampler = 0;
    }
}

void free_members(media_state* state) {
    // Walks the key binding tables from the last down to the first. Counting down from the count
    // with t - 1 stays clear of unsigned wraparound at 0.
    for (u32 t = KEY_BINDING_TABLE_COUNT; t > 0; --t)
        fixed_string32_array_destroy(&state->key_bindings[t - 1]);
    array_free(&state->frame_handlers);
    model_collector_state_free(&state->model_collector);
    light_collector_state_free(&state->light_collector);
    array_free(&state->links.pending_ui_enables);
    debug_text_panel_destroy(&state->debug_panel);
    preview_entity_destroy(&state->preview);
    savegame_list_release(state);
    tooltip_state_release(&state->tooltip);
    array_free(&state->debug_overlays.profiling_entities);
    // Passing null for both clears whatever debug switches the camera was bound to.
    camera_bind_debug_switches(nullptr, nullptr);
    // The game interaction UI's records (the presentation's teardown may have freed the filter
    // model already; freeing it again finds it empty).
    filter_ui_model_destroy(&state->filter_model);
    outliner_lists_release(state->outliner_lists);
    lobby_state_release(&state->lobby);
}

// Unlike the gfx teardown, this also destroys the UI world's own manager after its systems, then
// clears the whole UI world and the ui_manager alias.
void teardown_ui_systems(media_state* state) {
    media_ui_systems& u = state->ui_world.systems;
    const entity_api& e = g_entity_api;
    const ui_api& ui = g_ui_api;
    entity_manager* um = state->ui_world.manager;
    if (record_created(&u.debug_name)) {
        unregister(um, &u.debug_name);
        destroy_system(e.debug_name_system_destroy, &u.debug_name);
    }
    const entity_component_system* order[] = {
        &u.transition,  &u.debugline, &u.style,    &u.spline, &u.string, &u.widget_render,
        &u.color,       &u.bounds,    &u.family,   &u.font,   &u.input,  &u.bitflag,
        &u.id,          &u.texture,   &u.property, &u.event,  &u.edit,   &u.layout,
        &u.screenspace, &u.key_value, &u.audio};
    for (const entity_component_system* record : order)
        unregister(um, record);
    const std::pair<system_destroy_fn, entity_component_system*> destroys[] = {
        {e.transition_component_system_destroy, &u.transition},
        {e.debugline_component_system_destroy, &u.debugline},
        {ui.style_component_system_destroy, &u.style},
        {ui.spline_component_system_destroy, &u.spline},
        {e.string_component_system_destroy, &u.string},
        {ui.widget_render_component_system_destroy, &u.widget_render},
        {e.color_component_system_destroy, &u.color},
        {ui.bounds_component_system_destroy, &u.bounds},
        {e.family_component_system_destroy, &u.family},
        {ui.font_component_system_destroy, &u.font},
        {ui.input_component_system_destroy, &u.input},
        {e.bitflag_component_system_destroy, &u.bitflag},
        {e.id_component_system_destroy, &u.id},
        {e.texture_component_system_destroy, &u.texture},
        {e.property_component_system_destroy, &u.property},
        {ui.edit_component_system_destroy, &u.edit},
        {e.event_component_system_destroy, &u.event},
        {ui.layout_component_system_destroy, &u.layout},
        {e.key_value_component_system_destroy, &u.key_value},
        {audio_destroy, &u.audio},
        {ui.screenspace_component_system_destroy, &u.screenspace},
    };
    for (const auto& [function, record] : destroys)
        destroy_system(function, record);
    // The manager is destroyed only after every UI system has been unregistered and destroyed.
    if (um != nullptr && e.entity_entity_manager_destroy != nullptr) e.entity_entity_manager_destroy(um);
    std::memset((void*)&state->ui_world, 0, sizeof(state->ui_world));
    state->ui_manager = nullptr;
}

} // namespace

// Tears down in a fixed order: link, textures, gfx systems, render objects, members, selection,
// texture manager, UI world, then the second and gfx managers.
void media_state_destroy(media_state* state) {
    // No archive notice reaches the state from here on, and none is still running.
    if (state->archive_link != 0) archive_link_close(state->archive_link);
    // With the key set to 0, a repeated destroy skips the close.
    state->archive_link = 0;

    // Texture indices are unloaded while the texture manager still exists; the manager itself goes
    // only after the members and the selection are freed.
    unload_textures(state);
    teardown_gfx_systems(state);
    release_render_objects(state);
    free_members(state);
    selection_state_destroy(&state->selection);
    if (state->texture_manager_handle != nullptr && g_texture_api.texture_texture_manager_destroy != nullptr)
        g_texture_api.texture_texture_manager_destroy(state->texture_manager_handle);
    state->texture_manager_handle = nullptr;
    teardown_ui_systems(state);
    const auto destroy_manager = g_entity_api.entity_entity_manager_destroy;
    if (destroy_manager != nullptr) {
        // The second manager is destroyed before the gfx manager. Both are cleared even if the
        // destroy entry point is missing.
        if (state->second_manager != nullptr) destroy_manager(state->second_manager);
        if (state->gfx_manager != nullptr) destroy_manager(state->gfx_manager);
    }
    state->second_manager = nullptr;
    state->gfx_manager = nullptr;
}

// ---- archive change ----

void media_on_archives_changed(media_state* state, u8 phase) {
    // Only phase 0 does work: textures reload, then the model system, then particles.
    if (phase != 0) return; // before the change: nothing to do yet
    if (state->texture_manager_handle != nullptr &&
        g_texture_api.texture_texture_manager_reload_textures != nullptr)
        g_texture_api.texture_texture_manager_reload_textures(state->texture_manager_handle);
    // Vegetation and map tiles are rebuilt only when the model reload returns non-zero.
    if (model_component_system_reload_if_changed(state->model) != 0) {
        g_media_world_rebuild.vegetation(state->vegetation);
        g_media_world_rebuild.map_tiles(state->map_tiles);
    }
    if (state->particles != nullptr && g_entity_api.particle_component_system_reload != nullptr)
        g_entity_api.particle_component_system_reload(state->particles);
}

// ---- input handlers ----

void frame_handler_list_sort(media_frame_handler* first, media_frame_handler* last) {
    while (first < last) {
        std::swap(first[0], first[(last - first) / 2]);
        const u32 pivot = first->order;
        media_frame_handler* left_end = first; // last slot of the left part
        for (media_frame_handler* e = first + 1; e <= last; ++e) {
            if (e->order < pivot) std::swap(*++left_end, *e);
        }
        std::swap(*first, *left_end);
        // Recurses on the left part only. The loop continues on the right part, so each level of
        // recursion works on the left side of a split.
        if (left_end > first) frame_handler_list_sort(first, left_end - 1);
        first = left_end + 1;
    }
}

// Appends the handler, sorts the whole list ascending by order, then reverses it, leaving the list
// in descending order. Example: orders 1, 5 and 3 end up as 5, 3, 1.
void media_add_frame_handler(media_state* state, void* object, media_frame_handler_fn handler, u32 order) {
    const media_frame_handler entry{object, handler, order};
    core_array_push(&state->frame_handlers, &entry);
    media_frame_handler* data = state->frame_handlers.data;
    const u32 count = state->frame_handlers.count;
    // count is at least 1 after the push, so last is a valid element.
    frame_handler_list_sort(data, data + count - 1);
    for (u32 i = 0, j = count - 1; i < j; ++i, --j)
        std::swap(data[i], data[j]);
}

// Destroys each entry's small vector before freeing the array that holds them.
void fixed_string32_array_destroy(key_binding_table* table) {
    for (u32 i = 0; i < table->count; ++i)
        small_vector_destroy(&table->data[i]);
    array_free(table);
}
