// What the presentation hands the runtime's record: its systems' render resource hooks, its step of
// each pass and the list of UI entities the next game pass enables.
#include "media/frame_passes.h"
#include "media/render_resources.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/ui/hover_tooltip.h"
#include "orfl/media/ui/tooltip_entities.h"
#include "orfl/media/world/world_render.h"

namespace {

// The presentation's step of each pass: the hovered entity, then the tooltip entities.
void pass_ui(void* user, f64 frame_seconds, i32 pointer_x, i32 pointer_y, u8 pointer_active, i32 width,
             i32 height, const char* const* names, u64 count) {
    media_state* state = (media_state*)user;
    hover_tooltip_update(&state->selection, names, count);
    tooltip_entities_update(&state->tooltip, frame_seconds, pointer_x, pointer_y, pointer_active, width,
                            height, names, count);
}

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

} // namespace

void media_state_bind_runtime(media_state* state) {
    state->render_hooks = &OWN_RENDER_HOOKS;
    state->presentation_ui = pass_ui;
    state->presentation = state;
    state->pending_enables = &state->links.pending_ui_enables;
}
