// World setup: sizes the id maps, builds the worlds, sends the saved volumes, installs handlers,
// filters and the debug-menu items, registers the property functions and marks the world ready.
#include "orfl/media/gamegfx/world_setup.h"

#include <cstring>

#include "api/outside_api.h"
#include "core/bus.h"
#include "core/containers.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "media/audio.h"
#include "media/render_resources.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/gamegfx/gamegfx.h"
#include "orfl/media/gamegfx/interpolation.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/property/ui_property.h"
#include "api/debug_menu.h"

// gamegfx_debug_values_reset below writes fog of war 1, autosave interval 300 and hovered block -1
// back into this global.
debug_shared_settings g_debug_shared_settings = {1, 0, {0, 0}, -1, {0, 0, 0, 0, 0, 0, 0, 0}, 300, 0};

void gamegfx_debug_values_reset(gamegfx_debug_values* v) {
    // Every field not set below stays 0, which leaves the remaining toggles off. The four light
    // values of -1 mean no override, as their menu descriptions say.
    std::memset(v, 0, sizeof(*v));
    v->show_haze = 1;
    v->show_global_fog = 1;
    v->show_vegetation = 1;
    v->show_map = 1;
    v->show_map_foreground = 1;
    v->show_maptiles = 1;
    v->show_models = 1;
    v->show_clouds = 1;
    v->show_fluids = 1;
    v->show_tooltips = 1;
    v->enable_music = 1;
    v->show_ui = 1;
    v->mouse_light_z = 7.0f;
    v->exposure_compensation = 2.0f;
    v->tonemapping = 2;
    v->color_blindness = 0;
    v->ambient_light = -1.0f;
    v->building_global_light = -1.0f;
    v->content_global_light = -1.0f;
    v->global_global_light = -1.0f;
    v->debug_pbr = 0;
    v->camera_speed = 1.0f;
    // The shared settings are one global, so resetting any state's values also resets these for
    // every reader of g_debug_shared_settings.
    g_debug_shared_settings.fog_of_war = 1;
    g_debug_shared_settings.block_paths = 0;
    g_debug_shared_settings.hovered_block = -1;
    std::memset(g_debug_shared_settings.tile_rect, 0, sizeof(g_debug_shared_settings.tile_rect));
    g_debug_shared_settings.autosave_interval = 300;
    g_debug_shared_settings.fluid_spawn_type = 0;
}

// ---- audio volumes ----

static void post_volume(u32 message_id, const char* name, f32 volume) {
    // Value-initialised so the payload past the name is zero. The name goes at offset 0, cut to
    // fit 95 bytes with its terminator, and the four bytes of the f32 volume go at offset 96.
    bus_message message{};
    message.message_id = message_id;
    sys_snprintf((char*)message.payload, 95, "%s", name);
    std::memcpy(message.payload + 96, &volume, 4);
    gamegfx_post(&message);
}

// Reads a key value on the UI master by the km_hash of its name and treats it as a percentage: a
// stored 80 gives 0.8. It needs state->ui_key_values and state->ui_master to be set.
static f32 ui_master_value(media_state* state, const char* key) {
    property_value value{};
    g_entity_api.key_value_component_system_get_value(state->ui_key_values, state->ui_master,
                                                      km_hash(key, std::strlen(key)), &value);
    return (f32)property_value_to_u64(&value) * 0.01f;
}

// ---- debug-menu items ----

static const char* const k_z_titles[] = {"-25.0", "-15.0", "-7.5", "-1.0", "0.0",
                                         "0.5",   "1.0",   "2.0",  "5.0",  "7.0"};
// Each title array and its value array are parallel, and the count passed with them in
// add_debug_items must equal their length, which is 10 here.
static const f32 k_z_values[] = {-25.0f, -15.0f, -7.5f, -1.0f, 0.0f, 0.5f, 1.0f, 2.0f, 5.0f, 7.0f};
static const char* const k_exposure_titles[] = {"-1.0", "-0.5", "0.0", "0.5", "1.0", "1.5", "2.0"};
static const f32 k_exposure_values[] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
static const char* const k_tonemap_titles[] = {"ACES", "ACES(modified)", "Reinhard"};
static const u32 k_tonemap_values[] = {0, 1, 2};
static const char* const k_blind_titles[] = {"Normal",
                                             "Achromatopsia (0%)",
                                             "Blue Cone Monochromacy (0%)",
                                             "Deuteranomaly (4.63%)",
                                             "Deuteranopia (1.27%)",
                                             "Protanomaly (1.08%)",
                                             "Protanopia (1.01%)",
                                             "Tritanomaly (0%)",
                                             "Tritanopia (0%)"};
// The value picked in the color-blindness menu runs 0 to 8, in the same order as
// MEDIA_COLOR_BLINDNESS_TEXTURES.
static const u32 k_blind_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
static const char* const k_ambient_titles[] = {"-1.0", "0.0", "0.01", "0.02", "0.03", "0.04", "0.05", "0.1"};
static const f32 k_ambient_values[] = {-1.0f, 0.0f, 0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.1f};
static const char* const k_building_titles[] = {"-1.0", "0.0", "0.01", "0.02", "0.03", "0.05", "0.1", "0.2",
                                                "0.3",  "0.5", "0.7",  "0.9",  "1",    "1.5",  "3"};
static const f32 k_building_values[] = {-1.0f, 0.0f, 0.01f, 0.02f, 0.03f, 0.05f, 0.1f, 0.2f,
                                        0.3f,  0.5f, 0.7f,  0.9f,  1.0f,  1.5f,  3.0f};
static const char* const k_content_titles[] = {"-1.0", "0.0", "0.1", "0.2", "0.3", "0.5",
                                               "0.7",  "0.9", "1",   "1.5", "3"};
static const f32 k_content_values[] = {-1.0f, 0.0f, 0.1f, 0.2f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f, 1.5f, 3.0f};
static const char* const k_fluid_titles[] = {"Empty",          "Water", "Lava",  "Tar", "Slime",
                                             "Polluted Water", "Honey", "Magma", "Beer"};
static const u32 k_fluid_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
static const char* const k_pbr_titles[] = {
    "Off", "Normal(combined)", "Albedo",          "Emissive",   "Roughness", "Metalness",
    "AO",  "Normal(model)",    "Normal(texture)", "Environment"};
static const u32 k_pbr_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
static const char* const k_speed_titles[] = {"0.01", "0.025", "0.05", "0.075", "0.1",
                                             "0.15", "0.2",   "0.3",  "1.0"};
static const f32 k_speed_values[] = {0.01f, 0.025f, 0.05f, 0.075f, 0.1f, 0.15f, 0.2f, 0.3f, 1.0f};
static const char* const k_autosave_titles[] = {"1", "5", "30", "60", "180", "300"};
static const u32 k_autosave_values[] = {1, 5, 30, 60, 180, 300};
static const char* const k_tester_paths[] = {
    "Game/Systems/AI Behavior/Logging", "Game/Systems/AI Utility/Logging", "Game/Systems/Claim/Logging",
    "Game/Systems/Death/Logging",       "Game/Systems/Inventory/Logging",  "Game/Systems/Movement/Logging",
    "Game/Systems/Production/Logging",  "Game/Systems/Sensor/Logging",     "Game/Systems/Toolbelt/Logging",
    "Game/Systems/Job Broker/Logging"};
static const char* const k_tester_values[] = {"True", "True", "True", "True", "True",
                                              "True", "True", "True", "True", "True"};

// Adds every debug-menu item of the presentation world. Each item is given the address of a field
// in state->debug or in the shared global, which binds the menu to those fields.
static void add_debug_items(media_state* state, debug_menu_context* ctx) {
    gamegfx_debug_values& d = state->debug;
    debug_shared_settings& s = g_debug_shared_settings;
    auto flag = [&](const char* path, const char* description, u8* variable) {
        debug_menu_add_bool_item(ctx, path, description, variable);
    };
    // Numeric items go through gamegfx_debug_set_float and choice items through
    // gamegfx_debug_set_index; the two differ only in that setter.
    auto number = [&](const char* path, const char* description, void* variable, const char* const* titles,
                      const void* values, u32 count) {
        debug_menu_add_item(ctx, 0, path, description, gamegfx_debug_set_float, variable, titles, values,
                            count, 4);
    };
    auto choice = [&](const char* path, const char* description, void* variable, const char* const* titles,
                      const void* values, u32 count) {
        debug_menu_add_item(ctx, 0, path, description, gamegfx_debug_set_index, variable, titles, values,
                            count, 4);
    };
    flag("GameGFX/Trailer mode", "Enables/disables trailer mode", &d.trailer_mode);
    flag("GameGFX/Light/Fog of War", "Enables/disables Fog of War", &s.fog_of_war);
    flag("GameGFX/Light/Fog of War debug mode", "Enables/disables Fog of War debug mode",
         &d.fog_of_war_debug);
    flag("GameGFX/Light/Show world depth", "Enables/disables world depth view", &d.show_world_depth);
    flag("GameGFX/Light/Show haze only", "Enables/disables haze only view", &d.show_haze_only);
    flag("GameGFX/Light/Show haze", "Enables/disables haze", &d.show_haze);
    flag("GameGFX/Light/Show Global Fog", "Enables/disables global fog", &d.show_global_fog);
    flag("GameGFX/Audio/Show Presence", "Enables/disables presence viz.", &d.show_presence);
    flag("GameGFX/Light/Show world stencil", "Enables/disables world stencil view", &d.show_world_stencil);
    flag("GameGFX/Light/Lightstreaks", "Enables/disables lightstreaks", &d.lightstreaks);
    flag("GameGFX/Light/Show Mouse Light", "Enables/disables light by mouse cursor", &d.show_mouse_light);
    number("GameGFX/Light/Mouse Light Z value", "Sets the Z coordinate of the mouse light", &d.mouse_light_z,
           k_z_titles, k_z_values, 10);
    number("GameGFX/Light/Exposure compensation", "Sets exposure compensation", &d.exposure_compensation,
           k_exposure_titles, k_exposure_values, 7);
    choice("GameGFX/Light/Tonemapping algorithm", "Sets tonemapping algorithm", &d.tonemapping,
           k_tonemap_titles, k_tonemap_values, 3);
    choice("GameGFX/Light/Color blindness", "Sets color blindness debug mode", &d.color_blindness,
           k_blind_titles, k_blind_values, 9);
    flag("GameGFX/Light/Mouse Light Animate", "Enables/disables mouse light animation",
         &d.mouse_light_animate);
    number("GameGFX/Light/Ambient Light", "Sets the Ambient Light (-1.0f == no override)", &d.ambient_light,
           k_ambient_titles, k_ambient_values, 8);
    number("GameGFX/Light/Building Global Light",
           "Sets the intensity for Building global lights (-1.0f == no override)", &d.building_global_light,
           k_building_titles, k_building_values, 15);
    number("GameGFX/Light/Content Global Light",
           "Sets the intensity for Content global lights (-1.0f == no override)", &d.content_global_light,
           k_content_titles, k_content_values, 11);
    // Uses the content title and value tables with count 11, like the item above.
    number("GameGFX/Light/Global Global Light",
           "Sets the intensity for other global lights (-1.0f == no override)", &d.global_global_light,
           k_content_titles, k_content_values, 11);
    flag("GameGFX/Map/Show vegetation", "Enables/disables vegetation rendering", &d.show_vegetation);
    flag("GameGFX/Map/Show map", "Enables/disables map rendering", &d.show_map);
    flag("GameGFX/Map/Show map foreground", "Enables/disables map foreground rendering",
         &d.show_map_foreground);
    flag("GameGFX/Map/Ignore map lod", "Disables camera based lodding", &d.ignore_map_lod);
    flag("GameGFX/Map/Show maptiles", "Enables/disables maptiles rendering", &d.show_maptiles);
    flag("Game/Systems/Movement/Block paths", "Enables/disables graph block debuglines", &s.block_paths);
    flag("GameGFX/Render/Show models", "Enables/disables model rendering", &d.show_models);
    flag("GameGFX/Render/Show clouds", "Enables/disables clouds", &d.show_clouds);
    flag("GameGFX/Render/Show fluids", "Enables/disables fluid rendering", &d.show_fluids);
    flag("GameGFX/Render/Draw wireframe", "Enables/disables wireframe rendering", &d.draw_wireframe);
    flag("GameGFX/Render/Debug fluids", "Enables/disables debug fluid rendering", &d.debug_fluids);
    flag("GameGFX/Render/Debug fluids SDF", "Enables/disables debug fluid SDF rendering",
         &d.debug_fluids_sdf);
    choice("GameGFX/Debug/Fluid spawn type", "Set fluid type to spawn with debug command",
           &s.fluid_spawn_type, k_fluid_titles, k_fluid_values, 9);
    flag("GameGFX/Render/Show tooltips", "Enables/disables tooltips", &d.show_tooltips);
    flag("GameGFX/Render/Debug mipmap levels", "Enables/disables mipmap level rendering",
         &d.debug_mipmap_levels);
    flag("GameGFX/Render/Debug light count", "Enables/disables light count", &d.debug_light_count);
    flag("GameGFX/Render/Debug lights", "Enables/disables lights", &d.debug_lights);
    // The Debug lights line list is bound to the same flag as the menu item, then added with no
    // lines and a count of 0.
    g_entity_api.debugline_component_system_init_lines(state->debug_lines, "GameGFX/Render/Debug lights",
                                                       &d.debug_lights);
    g_entity_api.debugline_component_system_add_lines(state->debug_lines, "GameGFX/Render/Debug lights",
                                                      nullptr, 0);
    flag("GameGFX/Render/Debug color grading", "Enables/disables color grading", &d.debug_color_grading);
    flag("GameGFX/Render/Debug histogram", "Enables/disables rendering of histogram", &d.debug_histogram);
    flag("GameGFX/Render/Debug exposure", "Enables/disables exposure modification", &d.debug_exposure);
    flag("GameGFX/Render/Debug clearcolor", "Enables/disables clearcolor to magenta", &d.debug_clearcolor);
    flag("GameGFX/Render/Show map grid", "Enables/disables forced rendering of map grid", &d.show_map_grid);
    choice("GameGFX/Render/Debug PBR", "Sets PBR debug mode", &d.debug_pbr, k_pbr_titles, k_pbr_values, 10);
    flag("GameGFX/Camera/Force artist zoom", "Enables/disables forced zoom level for artist",
         &d.force_artist_zoom);
    flag("GameGFX/Camera/Unrestricted camera", "Enables/disables unrestricted camera",
         &d.unrestricted_camera);
    flag("GameGFX/Camera/Quick start zoom", "Makes initial zoom fast", &d.quick_start_zoom);
    number("GameGFX/Camera/Speed", "Camera speed, 1 = default", &d.camera_speed, k_speed_titles,
           k_speed_values, 9);
    flag("GameGFX/Game/Show gamestate debug msg", "Enables/disables showing gamestate debug texts",
         &d.show_gamestate_debug_msg);
    flag("GameGFX/Game/Log game sync msgs", "Enables/disables logging game->gfx sync stuff",
         &d.log_game_sync_msgs);
    flag("GameGFX/Audio/Enable music", "Enables/disables background music", &d.enable_music);
    flag("GameGFX/Bad graphics framerate", "Enable brannock GPU simulation mode.", &d.bad_graphics_framerate);
    flag("Game/Enable teleport command", "Enables/disables teleport command", &d.enable_teleport_command);
    flag("GameGFX/Game/Skip 10 GFX Frames",
         "For when you don't care about seeing every single game frame visualized", &d.skip_10_gfx_frames);
    flag("UI/Show UI/Yes this will really hide the UI", "Enables/disables UI rendering", &d.show_ui);
    // The Game tester preset sets all ten logging paths to True; 10 is the length of both arrays.
    debug_menu_add_preset_item(ctx, "Game/Presets/Game tester", k_tester_paths, k_tester_values, 0, 10);
    choice("Game/Gamestate/Autosave interval", "Sets the autosave interval, in seconds", &s.autosave_interval,
           k_autosave_titles, k_autosave_values, 6);
}

// ---- property functions ----

// ---- the setup ----

// The uploads of the world creation go into this frame's transfer pass.
static void begin_setup_frame(render_device* device) {
    // Opens the transfer pass that create_render_resources ends, so the uploads of every step in
    // between, world creation included, fall inside it.
    g_render_api.render_render_device_prepare(device);
    g_render_api.render_render_device_begin_renderpass(device, nullptr, PASS_TRANSFER);
}

// Id maps and bit sets for every entity id.
static void size_id_maps(media_state* state) {
    // 65535 entries cover ids 1 to 0xFFFE, matching MEDIA_ID_MAP_SIZE. The maps are resized before
    // media_world_create is handed gfx_by_game.data, so it gets the pointer after the resize.
    bit_array_resize(&state->interpolated_bits, 65535, 0);
    bit_array_resize(&state->cull_dirty_bits, 65535, 0);
    core_array_resize(&state->gfx_by_game, 65535);
    core_array_resize(&state->game_by_gfx, 65535);
}

static void send_saved_volumes(media_state* state) {
    // Sends one bus volume and four VCA volumes, each read from a percentage on the UI master.
    // This has to come after world creation, once the UI key values and master are set.
    post_volume(FACILITATOR_MSG_AUDIO_BUS_VOLUME, "bus:/", ui_master_value(state, "OPTION_AUDIO_MASTER"));
    post_volume(FACILITATOR_MSG_AUDIO_VCA_VOLUME, "vca:/Gameplay_Sfx",
                ui_master_value(state, "OPTION_AUDIO_SFX"));
    post_volume(FACILITATOR_MSG_AUDIO_VCA_VOLUME, "vca:/UI", ui_master_value(state, "OPTION_AUDIO_UI"));
    post_volume(FACILITATOR_MSG_AUDIO_VCA_VOLUME, "vca:/Ambience",
                ui_master_value(state, "OPTION_AUDIO_AMBIENCE"));
    post_volume(FACILITATOR_MSG_AUDIO_VCA_VOLUME, "vca:/Music", ui_master_value(state, "OPTION_AUDIO_MUSIC"));
}

static void install_component_handlers(media_state* state) {
    // Fixed position and rotation components go to handlers with the state as user data, keyed by
    // FIXED_POSITION_KEY and FIXED_ROTATION_KEY.
    transform_component_system_register_component_handler(state->transform, state, gamegfx_on_fixed_position,
                                                          FIXED_POSITION_KEY);
    transform_component_system_register_component_handler(state->transform, state, gamegfx_on_fixed_rotation,
                                                          FIXED_ROTATION_KEY);
    // Light and model visibility are filtered through collectors held in the state.
    light_component_system_set_visibility_filter(state->light, &state->light_collector,
                                                 light_visibility_collector);
    model_component_system_set_visibility_filter(state->model, &state->model_collector,
                                                 model_visibility_collector);
    // gamegfx_on_set_gfx_key_value is listened for by event name on state->events, with the state
    // as its user pointer.
    g_entity_api.event_component_system_register_listener(state->events, "ORFL_EVENT_SET_GFX_KEY_VALUE",
                                                          state, gamegfx_on_set_gfx_key_value);
}

static void reset_camera_and_snapshots(media_state* state) {
    camera_set_viewport(&state->camera, 500, 720);
    // Both snapshots are reset, so the previous and current transforms start from the same state.
    transform_snapshot_reset(&state->snapshot_previous);
    transform_snapshot_reset(&state->snapshot_current);
}

// Render resources; the set-up frame ends here.
static void create_render_resources(media_state* state, render_device* device) {
    // Requests are gathered, bound to render targets and then released. Ending the transfer pass
    // and presenting closes the frame begun in begin_setup_frame.
    render_resource_requests resources{};
    media_request_render_buffers(state, &resources);
    media_bind_render_targets(state, &resources);
    render_resource_requests_destroy(&resources);
    g_render_api.render_render_device_end_renderpass(device, PASS_TRANSFER);
    g_render_api.render_render_device_present(device);
}

static void init_tools_and_interaction(media_state* state, debug_menu_context* ctx) {
    // Bound first. The tools below that read state->debug_menu.context get the same context as
    // ctx, which was read from it.
    debuginator_ui_bind(&state->debug_menu, state);
    debug_overlays_init(&state->debug_overlays, state, ctx);
    debug_text_panel_create(&state->debug_panel, state, ctx);
    preview_entity_init(&state->preview, state, ctx);
    command_ui_init(&state->command_ui, state, state->debug_menu.context);
    state->tooltip.media = state;
    selection_debug_init(&state->selection, state, state->debug_menu.context);
    filter_ui_model_init(&state->filter_model, state);
}

// The order argument ranks the handlers: lower ones see the input first and may consume it.
static void add_input_handlers(media_state* state) {
    // Registered in any order and ranked by the last argument: preview 0, camera 1, the state's
    // camera handler 2, selection 3, command UI 4, UI input first pass 7, debug overlays 14, debug
    // menu 15, UI input second pass 16.
    media_add_frame_handler(state, &state->debug_overlays, debug_overlays_on_input, 14);
    media_add_frame_handler(state, &state->preview, preview_entity_on_input, 0);
    media_add_frame_handler(state, &state->camera, camera_on_input, 1);
    media_add_frame_handler(state, &state->debug_menu, debuginator_ui_on_input, 15);
    media_add_frame_handler(state, &state->command_ui, command_ui_on_input, 4);
    media_add_frame_handler(state, &state->selection, selection_on_input, 3);
    media_add_frame_handler(state, state, gamegfx_camera_input_handler, 2);
}

static void add_debug_menu_items(media_state* state, debug_menu_context* ctx) {
    add_debug_items(state, ctx);
    // The camera is given the addresses of the two menu flags.
    camera_bind_debug_switches(&state->debug.unrestricted_camera, &state->debug.force_artist_zoom);
}

// Music, unless turned off in the menu or by the game library's option (not given counts as on).
static void start_music(media_state* state) {
    // Both conditions must hold; enable_music starts at 1 after a reset.
    if (state->debug.enable_music && gamegfx_option_bool("game-music", true)) {
        media_post_audio_event(gamegfx_get_config(state), "event:/music/Music_Temp", 0, 0.0f);
    }
}

void gamegfx_world_setup(media_state* state) {
    // With no gfx the device is null, and that null is what every render call below receives.
    render_device* device = state->gfx ? state->gfx->device : nullptr;
    begin_setup_frame(device);
    size_id_maps(state);
    // 65535 is the size of the id maps just resized, passed along with the gfx_by_game data.
    media_world_create(state, 65535, state->gfx_by_game.data, state->game_database,
                       state->debug_menu.context);
    send_saved_volumes(state);
    install_component_handlers(state);
    reset_camera_and_snapshots(state);
    create_render_resources(state, device);

    // Read only after world creation, which was given the same context.
    debug_menu_context* ctx = state->debug_menu.context;
    init_tools_and_interaction(state, ctx);
    add_input_handlers(state);
    add_debug_menu_items(state, ctx);

    // The command set goes into both worlds; the inventory filter's set, which reads what the
    // feedback listeners set up, only into the UI world.
    const property_set_target on_gfx{state, ENTITY_WORLD_GFX, &state->gfx_property_context};
    const property_set_target on_ui{state, ENTITY_WORLD_UI, &state->ui_property_context};
    // The command set is registered on each world's property system, with a target naming that
    // world and its property context.
    property_register_set(state->property, PROPERTY_SET_COMMAND, on_gfx);
    property_register_set(state->ui_property, PROPERTY_SET_COMMAND, on_ui);
    start_music(state);
    world_feedback_register_listeners(state);
    property_register_set(state->ui_property, PROPERTY_SET_INVENTORY_FILTER, on_ui);

    // Set last, once every step above has run.
    state->world_ready = 1;
}
