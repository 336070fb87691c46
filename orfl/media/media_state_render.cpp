// The render front and the frame passes on the media state: each call hands the passes a view of
// the state's members and takes back what they wrote.
#include <cstring>

#include "core/array.h"
#include "media/frame_passes.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/media_state.h"
#include "orfl/media/world/world_render.h"
#include "orfl/media/ui/hover_tooltip.h"
#include "orfl/media/ui/tooltip_entities.h"
#include "media/render_resources.h"

namespace {

// The presentation's step of each pass: the hovered entity, then the tooltip entities.
void pass_ui(void* user, f64 frame_seconds, i32 pointer_x, i32 pointer_y, u8 pointer_active, i32 width,
             i32 height, const char* const* names, u64 count) {
    // The cast relies on frame_front_of storing the state itself as the presentation pointer next
    // to pass_ui, so `user` is the state only for fronts built there.
    media_state* state = (media_state*)user;
    // The hovered entity is updated before the tooltip entities, and both read the same name list
    // and count.
    hover_tooltip_update(&state->selection, names, count);
    tooltip_entities_update(&state->tooltip, frame_seconds, pointer_x, pointer_y, pointer_active, width,
                            height, names, count);
}

// Every render front points at this one table. The initialization is positional, so the order of
// the nine callbacks must match the field order of media_render_hooks.
const media_render_hooks OWN_RENDER_HOOKS = {
    model_component_system_request_required_resources,
    light_component_system_request_required_resources,
    anim2d_component_system_request_required_resources,
    attach_component_system_request_required_resources,
    postfx_component_system_request_required_resources,
    map_component_system_request_required_resources,
    global_light_component_system_request_required_resources,
    sprite_animation_component_system_request_required_resources,
    fluid_gfx_component_system_request_required_resources,
};

media_render_front render_front_of(media_state* state) {
    media_render_front front;
    // Zeroing first leaves every member not assigned below as null or zero, including the device,
    // thread and pipelines when the state has no gfx context.
    std::memset((void*)&front, 0, sizeof(front));
    const gfx_context* gfx = state->gfx;
    // Without a gfx context the front has no device and a pipeline count of 0, but the buffers,
    // descriptors and systems below are still filled in.
    if (gfx != nullptr) {
        front.device = gfx->device;
        front.thread = gfx->thread;
        front.pipelines = gfx->pipelines;
        front.pipeline_count = gfx->pipeline_count;
    }
    front.per_frame_ubo = state->per_frame_ubo;
    front.per_frame_writable_ssbo = state->per_frame_writable_ssbo;
    front.per_frame_gpu_only_ssbo = state->per_frame_gpu_only_ssbo;
    // Descriptor sets 2 and 4 of the state serve as the world and final descriptors;
    // media_bind_render_targets is the only wrapper that copies them back.
    front.world_descriptor = state->descriptor_set_2;
    front.final_descriptor = state->descriptor_set_4;
    front.textures = state->texture_manager_handle;
    front.hooks = &OWN_RENDER_HOOKS;

    // Each component system is handed over as a const generic entity_component_system view. The
    // bitflags, textures, UI colors, style and spline go in with their own types.
    front.model = (const entity_component_system*)state->model;
    front.color = (const entity_component_system*)state->colors;
    front.particle = (const entity_component_system*)state->particles;
    front.light = (const entity_component_system*)state->light;
    front.anim2d = (const entity_component_system*)state->anim2d;
    front.attach = (const entity_component_system*)state->attach;
    front.family = (const entity_component_system*)state->family;
    front.bitflag = state->bitflags;
    front.postfx = (const entity_component_system*)state->postfx;
    front.map = (const entity_component_system*)state->map_system;
    front.global_light = (const entity_component_system*)state->global_light;
    front.sprite_animation = (const entity_component_system*)state->sprite_animation;
    front.texture = state->textures;
    front.fluid = (const entity_component_system*)state->fluid;

    front.ui_bounds = (const entity_component_system*)state->ui_bounds;
    front.ui_color = state->ui_colors;
    front.ui_widget_render = (const entity_component_system*)state->ui_widget_render;
    front.ui_font = (const entity_component_system*)state->ui_fonts;
    front.ui_family = (const entity_component_system*)state->ui_family;
    front.ui_bitflag = state->ui_bitflags;
    front.ui_texture = state->ui_textures;
    front.ui_style = state->ui_style;
    front.ui_spline = state->ui_spline;
    return front;
}

// The pass's view of the state; `render` must outlive the pass.
media_frame_front frame_front_of(media_state* state, media_render_front* render) {
    media_frame_front front;
    // Zeroed like the render front, so members the state has no source for, such as map_arrays and
    // game_block, start as null.
    std::memset((void*)&front, 0, sizeof(front));
    front.device = state->gfx != nullptr ? state->gfx->device : nullptr;
    front.render_width = state->render_width;
    front.render_height = state->render_height;
    front.pointer_x = state->input.pointer_x;
    front.pointer_y = state->input.pointer_y;
    front.pointer_active = state->input.pointer_active;
    front.ui_scale = state->ui_scale;
    // The layer roots are copied by value, so the pass cannot change the state's roots through
    // this front.
    std::memcpy(front.layer_roots, state->ui_layer_roots, sizeof(front.layer_roots));
    // The four query results are copied in here and written back by take_back after the pass.
    front.per_frame_gfx_result = state->per_frame_gfx_query;
    front.per_frame_ui_result = state->per_frame_ui_query;
    front.game_gfx_result = state->game_gfx_query;
    front.game_ui_result = state->game_ui_query;
    // The pass gets the state's own array, but only the count comes back. The pass can shorten the
    // pending list, while the array stays owned by the state.
    front.pending_enables = state->links.pending_ui_enables.data;
    front.pending_enable_count = state->links.pending_ui_enables.count;
    front.gfx_manager = state->gfx_manager;
    front.ui_manager = state->ui_manager;
    front.gfx_property = state->property;
    front.ui_property = state->ui_property;
    front.ui_bounds = state->ui_bounds;
    front.ui_family = state->ui_family;
    front.ui_screenspace = state->ui_screenspace;
    front.gfx_camera = state->camera_system;
    // pass_ui receives `presentation` as its user pointer, which is why the state goes there.
    front.presentation_ui = pass_ui;
    front.presentation = state;
    front.render = render;
    front.ui_capacity = state->ui_capacity;
    return front;
}

// Only the render size, the four query results and the pending-enable count are copied back; any
// other change the pass makes to the front is dropped.
void take_back(media_state* state, const media_frame_front* front) {
    state->render_width = front->render_width;
    state->render_height = front->render_height;
    state->per_frame_gfx_query = front->per_frame_gfx_result;
    state->per_frame_ui_query = front->per_frame_ui_result;
    state->game_gfx_query = front->game_gfx_result;
    state->game_ui_query = front->game_ui_result;
    state->links.pending_ui_enables.count = front->pending_enable_count;
}

} // namespace

void media_request_render_buffers(media_state* state, render_resource_requests* requests) {
    // Each wrapper builds a fresh front from the current state, so members the state changed since
    // the last call are picked up.
    media_render_front front = render_front_of(state);
    media_request_render_buffers(&front, requests);
}

void media_bind_render_targets(media_state* state, const render_resource_requests* requests) {
    media_render_front front = render_front_of(state);
    media_bind_render_targets(&front, requests);
    // The bind may replace the world and final descriptors, so both are stored back into
    // descriptor sets 2 and 4.
    state->descriptor_set_2 = front.world_descriptor;
    state->descriptor_set_4 = front.final_descriptor;
}

void media_rebind_render_resources(media_state* state) {
    media_render_front front = render_front_of(state);
    // Nothing is taken back here: the rebind only reads the front.
    media_rebind_render_resources(&front);
}

void media_per_frame_pass(media_state* state, f64 dt, f64 game_dt, i64 time) {
    media_render_front render = render_front_of(state);
    // The render front is a local that is built first, and the frame front keeps its address. Both
    // live until the pass returns, which meets frame_front_of's requirement.
    media_frame_front front = frame_front_of(state, &render);
    media_per_frame_pass(&front, dt, game_dt, time);
    // take_back runs only after the pass, so the state sees the pass's size, queries and pending
    // count at once.
    take_back(state, &front);
}

void media_game_pass(media_state* state) {
    media_render_front render = render_front_of(state);
    media_frame_front front = frame_front_of(state, &render);
    media_game_pass(&front);
    take_back(state, &front);
}

// The game block is the map record: its cell and block arrays and the two words between them are
// heap blocks that the despawn frees before it clears the record.
void media_despawn_family(media_state* state) {
    media_render_front render = render_front_of(state);
    media_frame_front front = frame_front_of(state, &render);
    map_record* map = &state->map;
    // The four pointers are collected in the order cells, the two reserved words, blocks.
    // front.map_arrays receives the addresses of these local slots, which stay valid only until
    // this function returns.
    void* arrays[4] = {map->cells, map->reserved_words[0], map->reserved_words[1], map->blocks};
    for (u32 i = 0; i < 4; ++i)
        front.map_arrays[i] = &arrays[i];
    // The whole map record is handed over as the game block, together with its byte size.
    front.game_block = map;
    front.game_block_size = sizeof(*map);
    media_despawn_family(&front);
    take_back(state, &front);
}
