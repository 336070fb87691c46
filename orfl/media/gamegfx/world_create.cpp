// The presentation's worlds: every component system of the presentation, game-data and UI entity
// managers, the texture manager, per-frame buffers, samplers and fixed textures, the UI layers and
// the names the entity module must know. Made once per media state, when the game announces its
// world; the media state's teardown takes it apart. This file runs the steps in order and holds the
// ones that join the worlds; each world's own steps are in world_create_<world>.cpp.
#include <cstring>

#include "api/outside_api.h"
#include "media/media_module.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/spawn_listener.h"
#include "orfl/media/gamegfx/world_callbacks.h"
#include "orfl/media/gamegfx/world_names.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/ui/settings.h"
#include "orfl/media/dev_tools/particle_editor.h"
#include "orfl/media/property/transition_curves.h"
#include "orfl/media/property/ui_property.h"
#include "orfl/media/world/map_tiles.h"
#include "orfl/media/gamegfx/world_build.h"

namespace {

// The facilitator object: archive handle first, the localization manager at its fixed place.
void* facilitator_archive(const gfx_context* gfx) {
    // Without a gfx context or its config there is no facilitator, so both lookups give null and
    // the build continues without an archive or localization.
    if (gfx == nullptr || gfx->config == nullptr) return nullptr;
    void* archive;
    // memcpy reads the handle from the start of the config without requiring pointer alignment
    // there.
    std::memcpy(&archive, gfx->config, sizeof(archive));
    return archive;
}
localization_manager* const* facilitator_localization(const gfx_context* gfx) {
    if (gfx == nullptr || gfx->config == nullptr) return nullptr;
    // Returns the slot's address, not the manager. media_world_create reads the manager from it
    // once, while build_key_bindings passes the slot itself on.
    return (localization_manager* const*)((const u8*)gfx->config + FACILITATOR_LOCALIZATION_OFFSET);
}

// The typed system pointers other parts use point at the records the state holds.
void link_system_pointers(media_state* state) {
    // Only takes addresses of records inside the state, so it can run before any system exists;
    // media_world_create calls it before the first step.
    media_gfx_systems& g = state->gfx_world;
    media_ui_systems& u = state->ui_world.systems;
    state->tags = (tag_component_system*)&g.tag;
    state->family = (family_component_system*)&g.family;
    state->events = (event_component_system*)&g.event;
    state->key_values = (key_value_component_system*)&g.key_value;
    state->camera_system = (camera_component_system*)&g.camera;
    state->block_cull = (block_cull_component_system*)&g.block_cull;
    state->colors = (color_component_system*)&g.color;
    state->particles = (particle_component_system*)&g.particle;
    state->debug_lines = (debugline_component_system*)&g.debugline;
    state->property = (property_component_system*)&g.property;
    state->bitflags = &g.bitflag;
    state->textures = &g.texture;
    state->anim2d = (anim2d_component_system*)&g.anim2d;
    state->attach = (attach_component_system*)&g.attach;
    state->debugobject = (debugobject_component_system*)&g.debugobject;
    state->light = (light_component_system*)&g.light;
    state->model = (model_component_system*)&g.model;
    state->postfx = (postfx_component_system*)&g.postfx;
    state->sprite_animation = (sprite_animation_component_system*)&g.sprite_animation;
    state->transform = (transform_component_system*)&g.transform;
    state->fluid = (fluid_gfx_component_system*)&g.fluid;
    state->map_system = (map_component_system*)&g.map;
    state->map_tiles = (map_tiles_component_system*)&g.map_tiles;
    state->vegetation = (vegetation_component_system*)&g.vegetation;
    state->global_light = (global_light_component_system*)&g.global_light;

    // The game library's name system, made with the game-data systems.
    state->name_system = &state->data_world.name;

    state->ui_key_values = (key_value_component_system*)&u.key_value;
    state->ui_events = (event_component_system*)&u.event;
    state->ui_input = (input_component_system*)&u.input;
    state->ui_screenspace = (screenspace_component_system*)&u.screenspace;
    state->ui_widget_render = (widget_render_component_system*)&u.widget_render;
    state->ui_fonts = (font_component_system*)&u.font;
    state->ui_debug_lines = (debugline_component_system*)&u.debugline;
    state->ui_property = (property_component_system*)&u.property;
    state->ui_bounds = (bounds_component_system*)&u.bounds;
    state->ui_colors = &u.color;
    state->ui_family = (family_component_system*)&u.family;
    state->ui_bitflags = &u.bitflag;
    state->ui_textures = &u.texture;
    state->ui_style = &u.style;
    state->ui_spline = &u.spline;

    media_world_links& links = state->links;
    // links becomes the user pointer of the world callbacks and of every spawn listener, so it has
    // to hold these pointers before any of them is handed out.
    links.state = state;
    // The manager pointer is copied by value, so state->gfx_manager must already be set when this
    // runs.
    links.gfx_manager = state->gfx_manager;
    links.tags = state->tags;
    links.ui_property = state->ui_property;
    links.ui_key_values = state->ui_key_values;
    links.ui_family = state->ui_family;
    links.attach = state->attach;
    links.model = state->model;
    links.light = state->light;
    // The raw data pointers of the id maps are stored, so those arrays must not move while links
    // is in use.
    links.game_by_gfx = state->game_by_gfx.data;
    links.gfx_by_game = state->gfx_by_game.data;
    links.map = &state->map;
    links.camera_eye = state->camera.eye;
    // visible_area points at tile_rect's first_column_f, and readers take the area from that field
    // onward.
    links.visible_area = &state->tile_rect.first_column_f;
}

} // namespace

namespace world_creation {

// Indexed by media_transition_curve::function, so the order of this table must match the function
// numbers that MEDIA_TRANSITION_CURVES uses.
const transition_curve_fn CURVE_FUNCTIONS[] = {
    transition_curve_lerp,
    transition_curve_quad,
    transition_curve_quad_inv,
    transition_curve_ease_out_quad,
    transition_curve_ease_in_out_quad,
    transition_curve_ease_in_out_quartic,
    transition_curve_progress_bar,
    transition_curve_progress_bar_no_wrap,
    transition_curve_timed_trigger,
    transition_curve_conditional_trigger,
    transition_curve_loop_trigger,
};

void register_curves(entity_component_system* transition) {
    // Each named curve is registered with no user pointer and the curve function its index
    // selects.
    for (const media_transition_curve& curve : MEDIA_TRANSITION_CURVES) {
        g_entity_api.transition_component_system_register_callback(
            (transition_component_system*)transition, curve.name, nullptr, CURVE_FUNCTIONS[curve.function]);
    }
}

// Key bindings.
void world_build::build_key_bindings() {
    // The defaults are built before the bindings; both get the localization slot, which is null
    // without a facilitator.
    keybind_defaults_build(state->key_bindings, localization_place);
    keybind_bindings_build(state->key_bindings, localization_place, nullptr);
}

// The game's world record and its entity id map.
void world_build::remember_game_world() {
    // The state keeps only the pointers; nothing is copied.
    state->game_database = game_world;
    state->id_map = gfx_by_game;
}

// Particle editor.
void world_build::set_up_particle_editor() {
    state->particle_editor.context = state;
    // A single editor mode in slot 0, with callbacks from the particle editor; mode_count must
    // match the number of slots filled.
    state->particle_editor.modes[0] = "Particle";
    state->particle_editor.select[0] = particle_editor_select_type;
    state->particle_editor.fields[0] = particle_editor_field;
    state->particle_editor.save[0] = particle_editor_save;
    state->particle_editor.mode_count = 1;
}

// Game events on both event systems, and SPAWN with one listener per event.
void world_build::register_game_events_and_spawn() {
    // Every game event is registered on both the gfx and the UI event systems.
    for (const char* name : MEDIA_GAME_EVENTS) {
        e.event_component_system_register_event(state->events, name);
        e.event_component_system_register_event(state->ui_events, name);
    }
    {
        spawn_listener_record listeners[MEDIA_GAME_EVENT_COUNT];
        for (u32 i = 0; i < MEDIA_GAME_EVENT_COUNT; ++i) {
            spawn_listener_record& l = listeners[i];
            // Zeroed first, so the name field's bytes past the copied text stay 0 and unset fields
            // are null.
            std::memset((void*)&l, 0, sizeof(l));
            l.user = &state->links;
            l.listener = media_spawn_listener;
            // copy_text cuts names longer than the field and always terminates them.
            copy_text(l.event_name, sizeof(l.event_name), MEDIA_GAME_EVENTS[i]);
        }
        const u32 world_hashes[2] = {UI_WORLD, GFX_WORLD};
        property_component_system* const property_systems[2] = {state->property, state->ui_property};
        spawn_system_config config;
        std::memset((void*)&config, 0, sizeof(config));
        config.archive = archive;
        config.listeners = listeners;
        config.listener_count = MEDIA_GAME_EVENT_COUNT;
        config.world_hashes = world_hashes;
        config.world_count = 2;
        config.property_systems = property_systems;
        config.property_count = 2;
        // Assigns the gfx event system record itself, not a pointer to it.
        config.events = g.event;
        e.spawn_component_system_create(&config, &g.spawn);
        // register_system skips a null manager, so without gm the spawn system is created but not
        // registered.
        register_system(gm, &g.spawn);
    }
}

// Query tags and the context property functions of both worlds; the two event systems connected.
void world_build::register_property_queries() {
    // Both property systems use the same classifier with no user pointer.
    e.property_component_system_register_query_tag_evaluation(state->property, nullptr, media_query_pass_tag);
    e.property_component_system_register_query_tag_evaluation(state->ui_property, nullptr,
                                                              media_query_pass_tag);
    // Each world's property system gets the context property functions under its own world hash.
    media_register_context_property_functions(state, state->property, GFX_WORLD, 1);
    media_register_context_property_functions(state, state->ui_property, UI_WORLD, 1);
    // Connects the two event systems after register_game_events_and_spawn has registered every
    // game event on both.
    e.event_component_system_connect_systems(&g.event, &u.event);
}

// The tooltip entities, and the map tiles' entities now that every system exists.
void world_build::create_tooltips_and_tiles() {
    // The tooltip entities go under the interface tooltip layer root, so this step must follow
    // create_ui_layers.
    tooltip_entities_create(&state->tooltip, &uw, "entity/ui/tooltip_bg.entity",
                            "entity/ui/tooltip_text.entity",
                            state->ui_layer_roots[UI_LAYER_INTERFACE_TOOLTIP]);
    map_tiles_component_system_rebuild_entities(state->map_tiles);
}

} // namespace world_creation

using world_creation::world_build;

void media_world_create(media_state* state, u32 entity_count, u16* gfx_by_game, void* game_world,
                        debug_menu_context* debug_menu) {
    // A null gfx context is allowed: the thread, device, archive and localization then all become
    // null.
    gfx_context* gfx = state->gfx;
    localization_manager* const* localization_place = facilitator_localization(gfx);
    // Aggregate initialization follows world_build's field order, and the fields after u keep
    // their defaults. entity_count is clamped to 0xFFFF to fit the u16 capacity: 70000 becomes
    // 65535, while 300 stays 300.
    world_build b{g_entity_api,
                  g_ui_api,
                  state,
                  gfx_by_game,
                  game_world,
                  debug_menu,
                  gfx,
                  gfx != nullptr ? gfx->thread : nullptr,
                  gfx != nullptr ? gfx->device : nullptr,
                  facilitator_archive(gfx),
                  localization_place,
                  localization_place != nullptr ? *localization_place : nullptr,
                  (u16)(entity_count < 0xFFFF ? entity_count : 0xFFFF),
                  state->gfx_manager,
                  state->second_manager,
                  state->gfx_world,
                  state->data_world,
                  state->ui_world,
                  state->ui_world.systems};
    // Runs before every step because the steps use the typed pointers in the state; e.g.
    // register_game_events_and_spawn uses state->events and state->ui_events.
    link_system_pointers(state);

    b.build_key_bindings();
    b.remember_game_world();
    b.create_collectors_and_textures();
    b.create_per_frame_buffers();
    b.create_gfx_debug_names();
    b.create_gfx_base_systems();
    b.create_transforms_and_debug_objects();
    b.create_gfx_debug_lines();
    b.create_anim2d_and_attach();
    b.create_gfx_colors();
    b.create_lights();
    b.create_gfx_textures();
    b.create_models_and_postfx();
    b.create_world_systems();
    b.create_tags();
    b.create_bounding_and_vegetation();
    b.create_block_cull();
    b.create_gfx_key_values();
    b.create_camera_system();
    b.create_particles();
    b.create_game_data_systems();
    b.set_up_particle_editor();
    b.read_ui_scale();
    b.create_ui_world();
    b.create_ui_debug_names();
    b.create_ui_master();
    b.create_ui_family();
    b.create_edit_text_entity();
    b.create_ui_base_systems();
    b.create_ui_module_systems();
    // The UI property sets are registered once the UI module systems exist and before UI input is
    // set up.
    property_register_ui_sets(state, 1);
    b.set_up_ui_input();
    b.create_ui_layers();
    // settings_write runs after the UI layers exist and before the game events and spawn system
    // are registered.
    settings_write(state, 0);
    b.register_game_events_and_spawn();
    b.create_sprite_animation_and_gfx_audio();
    b.create_transitions_fluid_and_paperdoll();
    b.create_samplers_and_fixed_textures();
    // UI input handlers are added only after the transitions, samplers and fixed textures are
    // made, and the property queries after the handlers.
    b.add_ui_input_handlers();
    b.register_property_queries();
    // The tooltips and tile entities come last.
    b.create_tooltips_and_tiles();
}
