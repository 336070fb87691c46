// The presentation world: every component system of the presentation, game-data and UI entity
// managers, the texture manager, per-frame buffers, samplers and fixed textures, the UI layers and
// the names the entity module must know. Made once per media state, when the game announces its
// world; the media state's teardown takes it apart.
#include <cmath>
#include <cstring>
#include <vector>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/command_option.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "km_sys/text.h"
#include "media/audio_system.h"
#include "media/media_module.h"
#include "orfl/media/media_state.h"
#include "orfl/media/professions.h"
#include "orfl/media/spawn_listener.h"
#include "media/ui_canvas.h"
#include "orfl/media/world_callbacks.h"
#include "orfl/media/world_names.h"
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/entity_render/attach.h"
#include "orfl/media/entity_render/bounding.h"
#include "orfl/media/entity_render/debugobject.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/ui/settings.h"
#include "orfl/media/entity_render/light.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/dev_tools/particle_editor.h"
#include "orfl/media/entity_render/postfx.h"
#include "orfl/media/entity_render/sprite_animation.h"
#include "orfl/media/entity_render/transform.h"
#include "orfl/media/property/ui_property.h"
#include "orfl/media/world/paperdoll.h"
#include "orfl/media/world/rope.h"
#include "orfl/media/world/fluid_gfx.h"
#include "orfl/media/world/global_light.h"
#include "orfl/media/world/map.h"
#include "orfl/media/world/map_tiles.h"
#include "orfl/media/world/vegetation.h"
#include "orfl/media/world/world_system.h"
#include "orfl/media/property/transition_curves.h"
#include "orfl/media/world/world_rebuild.h"

namespace {

// The static_assert below ties both constants to core_name_hash, so if the hash changes the build
// stops instead of the world hashes given to property, audio, spawn and context functions drifting
// apart.
constexpr u32 GFX_WORLD = 19494; // core_name_hash("GFX")
constexpr u32 UI_WORLD = 252;    // core_name_hash("UI")
static_assert(core_name_hash("GFX") == GFX_WORLD && core_name_hash("UI") == UI_WORLD);
// Both words of the edit-text entity's BITFLAG payload hold this mask; two u64 words give the 16
// bytes that entry declares.
constexpr u64 UI_LAYER_FLAGS = 0xFC00;

// Hashes exactly the characters before the terminator. Texture loads, audio function names, camera
// actions, debug line lists and UI layer paths are all keyed by this value.
u64 text_hash(const char* text) {
    return km_hash(text, std::strlen(text));
}

// A name into a fixed field, cut to fit and terminated; the field's rest stays as it was (zero).
void copy_text(char* out, u64 capacity, const char* text) {
    // strnlen bounds the copy so one byte is always left for the terminator, which makes capacity
    // at least 1 a precondition. For example, capacity 8 and "distance_xy_fn" copy seven bytes and
    // set out[7] = 0; a shorter text is copied whole.
    const u64 n = strnlen(text, capacity - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Keeps only the low 16 bits of the name hash. These keys identify components in
// entity_create_record entries such as DEBUG_NAME, FAMILY_INDESTRUCTIBLE and BITFLAG.
u16 component_key(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}

// Every creation step calls this right after creating a system. With a null manager the record may
// still have been created, but it is not registered anywhere.
void register_system(entity_manager* manager, const entity_component_system* record) {
    if (manager != nullptr) g_entity_api.entity_entity_manager_register_system(manager, record);
}

// ---- the transition curves ----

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

// Each MEDIA_TRANSITION_CURVES entry is registered under its name, and its function field indexes
// CURVE_FUNCTIONS, so that field must stay below the table's eleven entries. Both the UI and the
// gfx transition systems get the same set.
void register_curves(entity_component_system* transition) {
    for (const media_transition_curve& curve : MEDIA_TRANSITION_CURVES) {
        g_entity_api.transition_component_system_register_callback(
            (transition_component_system*)transition, curve.name, nullptr, CURVE_FUNCTIONS[curve.function]);
    }
}

// ---- samplers ----

struct sampler_row {
    const char* name;
    // filter and address are copied into all three axes of the render sampler description, while
    // flags supplies a separate value for each axis.
    u32 filter;
    u32 address;
    u8 flags[3];
};
// Row i becomes state->samplers[i]; the order here is the order of those slots.
const sampler_row SAMPLERS[MEDIA_SAMPLER_COUNT] = {
    {"linear_sampler", 1, 0, {1, 0, 0}},        {"linear_clamp_sampler", 1, 2, {1, 0, 0}},
    {"nearest_clamp_sampler", 0, 2, {0, 0, 0}}, {"depth_sampler_pcf", 1, 3, {0, 1, 1}},
    {"depth_sampler_nearest", 0, 3, {0, 0, 1}},
};

// Loaded in this order into the nine state fields listed in create_samplers_and_fixed_textures, so
// the two lists must stay in step.
const char* const FIXED_TEXTURES[9] = {
    "gfx_data/brdf_lut.r16g16.img", "gfx_data/irradiance.hdr.img",   "gfx_data/environment.hdr.img",
    "map/misc/cracks.height.img",   "gfx_data/color_grading.3d.img", "map/misc/clouds.dif.img",
    "map/misc/global_fog.dif.img",  "map/misc/mouse_hover.ui.img",   "map/misc/highlight.dif.img",
};

// Hashed in this order into camera_system_config.actions. There are two bindings per direction.
const char* const CAMERA_ACTIONS[8] = {
    "GAME_INPUT_CAMERA_UP_0",    "GAME_INPUT_CAMERA_UP_1",    "GAME_INPUT_CAMERA_DOWN_0",
    "GAME_INPUT_CAMERA_DOWN_1",  "GAME_INPUT_CAMERA_LEFT_0",  "GAME_INPUT_CAMERA_LEFT_1",
    "GAME_INPUT_CAMERA_RIGHT_0", "GAME_INPUT_CAMERA_RIGHT_1",
};

// The facilitator object: archive handle first, the localization manager at its fixed place.
void* facilitator_archive(const gfx_context* gfx) {
    // Gives the first pointer-sized word of the configuration object. memcpy reads it without
    // requiring config to be aligned for a pointer. A null context or null config gives null.
    if (gfx == nullptr || gfx->config == nullptr) return nullptr;
    void* archive;
    std::memcpy(&archive, gfx->config, sizeof(archive));
    return archive;
}
localization_manager* const* facilitator_localization(const gfx_context* gfx) {
    if (gfx == nullptr || gfx->config == nullptr) return nullptr;
    // Returns the address of the slot, not the manager. The key-binding builders receive this
    // slot, while every system receives the manager that media_world_create reads from it once.
    return (localization_manager* const*)((const u8*)gfx->config + FACILITATOR_LOCALIZATION_OFFSET);
}

// Word `index` of the game's world record.
const void* world_word(const void* game_world, u32 index) {
    // Reads the 8-byte word at byte offset index * 8; index 19, for example, reads bytes 152 to
    // 159. A null record gives null rather than being read.
    if (game_world == nullptr) return nullptr;
    const void* word;
    std::memcpy(&word, (const u8*)game_world + (u64)index * 8, sizeof(word));
    return word;
}

// The typed system pointers other parts use point at the records the state holds.
void link_system_pointers(media_state* state) {
    // Only addresses of records are stored here, so this can run before any system exists. It must
    // run first because later steps configure systems through these pointers (state->attach,
    // state->ui_input, state->events, state->property).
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

    // The links block is the user data for block cull, the screenspace providers, the spawn
    // listeners and the paperdoll callback. Its ui_manager and ui_layers entries are filled later,
    // by create_ui_world and create_ui_layers.
    media_world_links& links = state->links;
    links.state = state;
    links.gfx_manager = state->gfx_manager;
    links.tags = state->tags;
    links.ui_property = state->ui_property;
    links.ui_key_values = state->ui_key_values;
    links.ui_family = state->ui_family;
    links.attach = state->attach;
    links.model = state->model;
    links.light = state->light;
    // These are the two id maps' data pointers as they are at this moment, not references to the
    // map objects.
    links.game_by_gfx = state->game_by_gfx.data;
    links.gfx_by_game = state->gfx_by_game.data;
    links.map = &state->map;
    // camera.eye is an array, so this stores a pointer to its first element rather than a copy of
    // the position.
    links.camera_eye = state->camera.eye;
    // Points at a field inside tile_rect. create_collectors_and_textures zeroes that rectangle
    // afterwards but never moves it, so the pointer stays valid.
    links.visible_area = &state->tile_rect.first_column_f;
}

// Vegetation hands its lights over in the global light's item layout; the two types are kept apart.
u32 vegetation_add_lights(const entity_component_system* lights, const vegetation_light_item* items,
                          u64 count, u32 block) {
    // Builds one light_item per incoming item from its value, x and y. A count of zero gives an
    // empty vector and passes zero on.
    std::vector<light_item> copy(count);
    for (u64 i = 0; i < count; ++i)
        copy[i] = light_item{items[i].value, items[i].x, items[i].y};
    // The global light's return value goes back to vegetation unchanged.
    return global_light_component_system_add_lights(lights, copy.data(), count, block);
}
void vegetation_remove_light_items(const entity_component_system* lights, u32 light_id, const u32* items,
                                   u64 count) {
    // Removal needs no conversion because only ids cross over.
    global_light_component_system_remove_light_items(lights, light_id, items, count);
}
// create_bounding_and_vegetation installs this table before it creates the vegetation system.
const vegetation_light_calls VEGETATION_LIGHTS{vegetation_add_lights, vegetation_remove_light_items};

u16 create_entity(entity_manager* manager, const entity_create_record* records, u32 count) {
    // With no manager no entity is made, and 0 is returned as the id; callers store that 0 as the
    // master, edit-text or layer id.
    if (manager == nullptr) return 0;
    return g_entity_api.entity_entity_manager_create_entity(manager, records, count, 0);
}

} // namespace

// Audio value for the gfx world: the planar distance from the camera eye to the entity's
// translation (matrix elements 12 and 13) plus the record's offset. For example, an entity at (10,
// 4) with the eye at (7, 0) and no offset gives dx 3, dy 4, result 5.
f32 distance_xy_fn(void* user, const audio_record* record, u16 entity) {
    const media_state* state = (const media_state*)user;
    f32 tx = 0.0f, ty = 0.0f;
    // Without attach matrices the entity is treated as if it stood at the origin.
    if (state->attach_world_matrices != nullptr) {
        tx = state->attach_world_matrices[entity].m[12];
        ty = state->attach_world_matrices[entity].m[13];
    }
    const f32 dx = tx - state->camera.eye[0] + record->offset[0];
    const f32 dy = ty - state->camera.eye[1] + record->offset[1];
    return std::sqrt(dx * dx + dy * dy);
}

// Audio value read from the entity's KV_ACTIVITY entry in the gfx key-value system. The name is
// hashed again on every call.
f32 kv_activity_fn(void* user, const audio_record*, u16 entity) {
    media_state* state = (media_state*)user;
    property_value value{};
    g_entity_api.key_value_component_system_get_value(state->key_values, entity, text_hash("KV_ACTIVITY"),
                                                      &value);
    // A value of type 0 means the key holds nothing, which gives 0; any other type goes through
    // property_value_to_f32.
    return value.type == 0 ? 0.0f : property_value_to_f32(&value);
}

namespace {
// The world creation's steps, in the order media_world_create calls them, and what they share.
struct world_build {
    const entity_api& e;
    const ui_api& ui;
    media_state* state;
    u16* gfx_by_game;
    void* game_world;
    debug_menu_context* debug_menu;
    gfx_context* gfx;
    render_thread* thread;
    render_device* device;
    void* archive;
    // The localization slot itself, kept for the key-binding builders.
    localization_manager* const* localization_place;
    // The manager read once from that slot, or null if there is no slot.
    localization_manager* localization;
    // entity_count clamped to 0xFFFF, e.g. 70000 becomes 65535. Most gfx systems are sized with
    // it, while the UI systems use 0xFFFF directly.
    u16 capacity;
    entity_manager* gm;
    // The second manager; the classification, modifier and name systems are registered with it.
    entity_manager* dm;
    media_gfx_systems& g;
    media_data_systems& d;
    media_ui_world& uw;
    media_ui_systems& u;
    // Made by the steps for the ones after them.
    texture_manager* tm = nullptr;
    // Filled in create_gfx_base_systems and read again by the UI property system, which is why
    // they live in the build rather than on one step's stack.
    const char* pass_names[MEDIA_PROPERTY_PASS_COUNT] = {};
    u8 pass_flags[MEDIA_PROPERTY_PASS_COUNT] = {};
    // The world systems copy what they keep of the configuration during their create call.
    world_system_config world_config{};
    // Its address is the third argument to the map, map tiles, vegetation and fluid creates.
    u8 reserved = 0;
    // Stays 1.0 unless read_ui_scale finds the option. It feeds ui_system_config and the sizes of
    // the UI layers.
    f32 scale = 1.0f;
    // Null until create_ui_world, so every UI step must run after that one.
    entity_manager* um = nullptr;
    // Set in create_ui_master and reused for the edit-text entity's DEBUG_NAME entry.
    u16 debug_name_key = 0;

    void build_key_bindings();
    void remember_game_world();
    void create_collectors_and_textures();
    void create_per_frame_buffers();
    void create_gfx_debug_names();
    void create_gfx_base_systems();
    void create_transforms_and_debug_objects();
    void create_gfx_debug_lines();
    void create_anim2d_and_attach();
    void create_gfx_colors();
    void create_lights();
    void create_gfx_textures();
    void create_models_and_postfx();
    void create_world_systems();
    void create_tags();
    void create_bounding_and_vegetation();
    void create_block_cull();
    void create_gfx_key_values();
    void create_camera_system();
    void create_particles();
    void create_game_data_systems();
    void set_up_particle_editor();
    void read_ui_scale();
    void create_ui_world();
    void create_ui_debug_names();
    void create_ui_master();
    void create_ui_family();
    void create_edit_text_entity();
    void create_ui_base_systems();
    void create_ui_module_systems();
    void set_up_ui_input();
    void create_ui_layers();
    void register_game_events_and_spawn();
    void create_sprite_animation_and_gfx_audio();
    void create_transitions_fluid_and_paperdoll();
    void create_samplers_and_fixed_textures();
    void add_ui_input_handlers();
    void register_property_queries();
    void create_tooltips_and_tiles();
};
} // namespace

// Key bindings.
void world_build::build_key_bindings() {
    // Defaults are built before the bindings, and both get the localization slot rather than the
    // manager.
    keybind_defaults_build(state->key_bindings, localization_place);
    keybind_bindings_build(state->key_bindings, localization_place, nullptr);
}

// The game's world record and its entity id map.
void world_build::remember_game_world() {
    state->game_database = game_world;
    // The caller's id array is kept by pointer, not copied, so it must outlive the media state's
    // use of it.
    state->id_map = gfx_by_game;
}

// Visibility collectors and the texture manager.
void world_build::create_collectors_and_textures() {
    // The rectangle is cleared before the light collector keeps a pointer to it.
    std::memset((void*)&state->tile_rect, 0, sizeof(state->tile_rect));
    state->light_collector.view = &state->tile_rect;
    state->light_collector.media = state;
    state->light_collector.map_cells = &state->map.cells;
    state->light_collector.frame_entities = &state->debug_menu.frame_entities;
    // Runs after the light collector's fields are set, because the model collector is initialized
    // with it.
    model_collector_state_init(&state->model_collector, &state->light_collector);
    const texture_manager_config textures{
        archive, thread, "texture_indirection_ssbo", "textures", "textures_3d", 8191, 512};
    state->texture_manager_handle = g_texture_api.texture_texture_manager_create(&textures);
    // Every later step that needs textures (texture systems, models, postfx, particles, the UI
    // world, fixed textures) shares this one manager.
    tm = state->texture_manager_handle;
}

// Per-frame buffers.
void world_build::create_per_frame_buffers() {
    {
        // Static, so the initial-data pointer given to the render thread stays valid after the
        // step returns.
        static const u8 zeros[16] = {};
        const void* const gpu_only_data[1] = {zeros};
        const u32 gpu_only_flags[1] = {0};
        const u32 gpu_only_sizes[1] = {16};
        const render_buffer_desc ubo{4, 4, 1344, 0, nullptr, nullptr, nullptr, 0};
        const render_buffer_desc writable{5, 4, 2176, 0, nullptr, nullptr, nullptr, 0};
        // Only this buffer gets initial data: a single 16-byte block of zeros described by the
        // data, flags and sizes arrays.
        const render_buffer_desc gpu_only{5, 1, 16, 0, gpu_only_data, gpu_only_flags, gpu_only_sizes, 1};
        state->per_frame_ubo = g_render_api.render_render_thread_create_buffer(thread, &ubo);
        state->per_frame_writable_ssbo = g_render_api.render_render_thread_create_buffer(thread, &writable);
        state->per_frame_gpu_only_ssbo = g_render_api.render_render_thread_create_buffer(thread, &gpu_only);
    }
}

// DEBUG_NAME (gfx), only on request.
void world_build::create_gfx_debug_names() {
    // The record is zeroed whether or not the option asks for the system, so without it DEBUG_NAME
    // stays an all-zero, unregistered record.
    std::memset((void*)&g.debug_name, 0, sizeof(g.debug_name));
    if (gamegfx_option_true("playfront-gfx-debugnames")) {
        const debug_name_system_config config{capacity, 0, 0, "media", gm};
        e.debug_name_system_create(&config, &g.debug_name);
        register_system(gm, &g.debug_name);
    }
}

// FAMILY, PROPERTY, STRING, EVENT, ID and BITFLAG of the presentation world.
void world_build::create_gfx_base_systems() {
    {
        // The gfx family gets the game-to-gfx id map and a parent buffer, but no order buffer and
        // no root entity, unlike the UI family.
        const family_system_config config{capacity, 0, 0, gm, gfx_by_game, thread, "entity_parent_ssbo",
                                          nullptr,  0, 0, 0};
        e.family_component_system_create(&config, &g.family);
        register_system(gm, &g.family);
    }
    // Copied into the build's own arrays because the UI property system is later handed the same
    // lists.
    for (u32 i = 0; i < MEDIA_PROPERTY_PASS_COUNT; ++i) {
        pass_names[i] = MEDIA_PROPERTY_PASSES[i].name;
        pass_flags[i] = MEDIA_PROPERTY_PASSES[i].flag;
    }
    {
        const property_system_config config{capacity,  0,          0,          gm,
                                            GFX_WORLD, pass_names, pass_flags, MEDIA_PROPERTY_PASS_COUNT};
        e.property_component_system_create(&config, &g.property);
        register_system(gm, &g.property);
    }
    {
        const char* names[MEDIA_GFX_STRING_COUNT];
        u8 flags[MEDIA_GFX_STRING_COUNT];
        for (u32 i = 0; i < MEDIA_GFX_STRING_COUNT; ++i) {
            names[i] = MEDIA_GFX_STRINGS[i].name;
            flags[i] = MEDIA_GFX_STRINGS[i].flag;
        }
        // Takes g.property, so PROPERTY must be created before STRING.
        const string_system_config config{
            gm, localization, 0xFFFF, 2, 0, names, flags, 2, 0, 0, MEDIA_GFX_STRINGS_SECOND, g.property};
        e.string_component_system_create(&config, &g.string);
        register_system(gm, &g.string);
    }
    {
        const event_system_config config{2048, capacity, 0, gm};
        e.event_component_system_create(&config, &g.event);
        register_system(gm, &g.event);
    }
    {
        // Takes the family record, so FAMILY must exist before ID.
        const id_system_config config{gm, capacity, g.family};
        e.id_component_system_create(&config, &g.id);
        register_system(gm, &g.id);
    }
    {
        const bitflag_system_config config{gm, capacity, 0, 0, 1, thread, "entity_bitflag_ssbo"};
        e.bitflag_component_system_create(&config, &g.bitflag);
        register_system(gm, &g.bitflag);
    }
}

void world_build::create_transforms_and_debug_objects() {
    // TRANSFORM is created here because the rope later copies this record.
    transform_component_system_create(capacity, &g.transform);
    register_system(gm, &g.transform);
    debugobject_component_system_create(gfx, capacity, &g.debugobject);
    register_system(gm, &g.debugobject);
}

void world_build::create_gfx_debug_lines() {
    {
        const debugline_system_config config{thread, device, text_hash("debuglinelist")};
        e.debugline_component_system_create(&config, &g.debugline);
        register_system(gm, &g.debugline);
    }
}

void world_build::create_anim2d_and_attach() {
    {
        // The model collector keeps id lists rather than a per-entity bit set of the world view,
        // so there is no set to hand over: every entity counts as visible.
        anim2d_create_info info{};
        info.manager = gm;
        info.thread = thread;
        info.archive = (ozk_archive*)archive;
        // Sized to 0xFFFF rather than the clamped entity count.
        info.capacity = 0xFFFF;
        info.matrices_per_entity = 1;
        info.bones_buffer_name = "bones_ssbo";
        info.offsets_buffer_name = "bone_offset_ssbo";
        info.visible = nullptr;
        anim2d_component_system_create(&info, &g.anim2d);
        register_system(gm, &g.anim2d);
    }
    {
        attach_component_system_create_info info{};
        info.manager = gm;
        info.capacity = capacity;
        info.thread = thread;
        // The id map pointer is stored as an integer next to the hash of "GAME".
        info.kept_a = (u64)(uintptr_t)gfx_by_game;
        info.kept_b = core_name_hash("GAME");
        info.debug_menu = debug_menu;
        attach_component_system_create(&info, &g.attach);
        register_system(gm, &g.attach);
    }
    // The world matrices are fetched only when the attach system has set its name. Otherwise
    // attach_world_matrices is not assigned here, and both distance_xy_fn and the gfx audio system
    // depend on its value.
    if (g.attach.name.hash != 0)
        state->attach_world_matrices = attach_component_system_get_world_matrices(state->attach);
}

void world_build::create_gfx_colors() {
    {
        const color_system_config config{thread, capacity, 4, "color_ssbo", 0};
        e.color_component_system_create(&config, &g.color);
        // COLOR is registered with the gfx manager, while its GPU buffer name marks it as the gfx
        // one next to the UI world's ui_color_ssbo.
        register_system(gm, &g.color);
    }
}

void world_build::create_lights() {
    {
        light_component_system_init init{};
        init.manager = gm;
        init.thread = thread;
        init.archive = (ozk_archive*)archive;
        init.point_light_capacity = 1024;
        init.spot_light_capacity = 128;
        init.lights_per_group = 64;
        init.unused = 0;
        init.light_pipeline = "lights";
        init.shadow_capacity = 16;
        init.cluster_width = 128;
        init.cluster_height = 128;
        init.cluster_depth = 5;
        light_component_system_create(&init, &g.light);
        register_system(gm, &g.light);
    }
}

// TEXTURE is made here and registered after PARTICLE.
void world_build::create_gfx_textures() {
    {
        // The texture system shares the manager tm and reads g.property, so it follows both.
        const texture_system_config config{capacity,           5,       0,  thread,
                                           "gfx_texture_ssbo", nullptr, tm, g.property};
        // There is no register call here; create_particles registers this record right after
        // PARTICLE.
        e.texture_component_system_create(&config, &g.texture);
    }
}

void world_build::create_models_and_postfx() {
    {
        // model_world_pipeline_table fills both arrays. views holds one entry per view for each
        // base pipeline.
        u64 bases[MODEL_WORLD_BASE_PIPELINES];
        u64 views[MODEL_WORLD_VIEWS * MODEL_WORLD_BASE_PIPELINES];
        model_world_pipeline_table(bases, views);
        model_system_config config{};
        config.unused = gm;
        config.texture_system = &g.texture;
        config.gfx = gfx;
        config.archive = (ozk_archive*)archive;
        config.capacity = capacity;
        config.view_count = MODEL_WORLD_VIEWS;
        config.base_pipelines = bases;
        config.base_pipeline_count = MODEL_WORLD_BASE_PIPELINES;
        config.view_pipelines = views;
        config.view_pipeline_count = MODEL_WORLD_VIEWS * MODEL_WORLD_BASE_PIPELINES;
        config.debug_menu = debug_menu;
        model_component_system_create(&config, &g.model);
        register_system(gm, &g.model);
        // Gives the model record to attach through state->attach, which link_system_pointers
        // pointed at g.attach, so ATTACH must come before MODEL.
        attach_component_system_set_model_system(state->attach, &g.model);
    }
    {
        // Static, so the bloom_steps pointer stored in init stays valid beyond this call.
        static const u32 bloom_steps[6] = {0, 1, 2, 2, 3, 5};
        postfx_component_system_init init{};
        init.thread = thread;
        init.entities = gm;
        init.archive = (ozk_archive*)archive;
        init.textures = tm;
        init.switches = POSTFX_BLOOM | POSTFX_LIGHT_STREAKS;
        init.group_width = 8;
        init.group_height = 8;
        init.downsample_factor = 4;
        init.streak_count = 4;
        init.streak_iterations = 3;
        init.bloom_steps = bloom_steps;
        init.bloom_step_count = 6;
        init.unused = 0;
        init.preview_width = 256;
        init.preview_height = 256;
        postfx_component_system_create(&init, &g.postfx);
        register_system(gm, &g.postfx);
    }
}

// MAP, MAP_TILES, GLOBAL_LIGHT and ROPE.
void world_build::create_world_systems() {
    // Set once here and kept in the build, because vegetation and fluid are later created from the
    // same configuration.
    world_config = world_system_config{thread, gm, tm, archive, game_world, 0xFFFF, {}};
    map_component_system_create(&g.map, &world_config, &reserved);
    register_system(gm, &g.map);
    // After MODEL and MAP: the tiles look the model system up.
    map_tiles_component_system_create(&g.map_tiles, &world_config, &reserved);
    register_system(gm, &g.map_tiles);
    // Passed by address; the create call reads the value 32 from it.
    const u64 light_items_per_block = 32;
    global_light_component_system_create(&g.global_light, &world_config, &light_items_per_block);
    register_system(gm, &g.global_light);
    {
        // After TRANSFORM and ATTACH: the rope keeps copies of their records.
        rope_settings settings;
        // Cleared first so that every field not assigned below is zero.
        std::memset((void*)&settings, 0, sizeof(settings));
        settings.attach_system = g.attach;
        settings.transform_system = g.transform;
        settings.manager = gm;
        settings.map_grid = &state->map;
        rope_component_system_create(&g.rope, &settings);
        register_system(gm, &g.rope);
    }
}

void world_build::create_tags() {
    {
        // Tag names and their count come from the MEDIA_TAG_NAMES table.
        const tag_system_config config{capacity, 0, 0, MEDIA_TAG_NAMES, MEDIA_TAG_COUNT, gm};
        e.tag_component_system_create(&config, &g.tag);
        register_system(gm, &g.tag);
    }
}

void world_build::create_bounding_and_vegetation() {
    {
        // The three systems the bounding system refers to by name. Attach, model and debug lines
        // are all created earlier, so all three exist at this point.
        hashed_name links[3];
        hashed_name_init(&links[0], "ATTACH_SYSTEM");
        hashed_name_init(&links[1], "MODEL_SYSTEM");
        hashed_name_init(&links[2], "DEBUGLINE_SYSTEM");
        bounding_component_system_create_info info{};
        info.capacity = capacity;
        info.manager = gm;
        info.archive = (ozk_archive*)archive;
        info.systems = links;
        info.system_count = 3;
        bounding_component_system_create(&info, &g.bounding);
        register_system(gm, &g.bounding);
    }
    // Lit plants light the mountain through the global light, which exists by now.
    vegetation_set_light_calls(&VEGETATION_LIGHTS);
    // Reuses world_config from create_world_systems, so this step must follow that one.
    vegetation_component_system_create(&g.vegetation, &world_config, &reserved);
    register_system(gm, &g.vegetation);
}

void world_build::create_block_cull() {
    {
        // Takes the links block and the block cull position callback. The links are already filled
        // by link_system_pointers.
        const block_cull_system_config config{capacity, 1024, &state->links, media_block_cull_positions};
        e.block_cull_component_system_create(&config, &g.block_cull);
        register_system(gm, &g.block_cull);
    }
}

// KEY_VALUE of the presentation world, with every name's default.
void world_build::create_gfx_key_values() {
    {
        // One default per name, in the order of MEDIA_KEY_VALUE_NAMES, which the system receives
        // alongside.
        property_value defaults[MEDIA_KEY_VALUE_COUNT];
        for (u32 i = 0; i < MEDIA_KEY_VALUE_COUNT; ++i)
            defaults[i] = media_key_value_default(MEDIA_KEY_VALUE_NAMES[i]);
        key_value_system_config config;
        // Cleared so that every field not named below is zero.
        std::memset((void*)&config, 0, sizeof(config));
        config.manager = gm;
        config.capacity = capacity;
        config.one = 1;
        config.name_count = MEDIA_KEY_VALUE_COUNT;
        config.names = MEDIA_KEY_VALUE_NAMES;
        config.defaults = defaults;
        e.key_value_component_system_create(&config, &g.key_value);
        register_system(gm, &g.key_value);
    }
}

void world_build::create_camera_system() {
    {
        camera_system_config config;
        std::memset((void*)&config, 0, sizeof(config));
        config.archive = archive;
        config.key_bindings = state->key_bindings;
        for (u32 i = 0; i < 8; ++i)
            config.actions[i] = text_hash(CAMERA_ACTIONS[i]);
        config.action_count = 8;
        // Passes addresses inside state->debug, not copies of their values.
        config.speed_factor = &state->debug.camera_speed;
        config.unrestricted = &state->debug.unrestricted_camera;
        e.camera_component_system_create(&config, &g.camera);
        register_system(gm, &g.camera);
    }
}

// PARTICLE; TEXTURE is registered right after it.
void world_build::create_particles() {
    {
        // Takes the shared texture manager along with five GPU buffer names and two pipeline
        // names.
        const particle_system_config config{archive,
                                            thread,
                                            tm,
                                            {2048, 1048576, 512, 16, 16, 48},
                                            {"particle_system_type_ssbo", "particle_system_instance_ssbo",
                                             "particle_system_gpu_instance_ssbo", "particles_ssbo",
                                             "particle_draw_ssbo"},
                                            "particles",
                                            "particles_standard",
                                            64,
                                            0};
        e.particle_component_system_create(&config, &g.particle);
        register_system(gm, &g.particle);
        // TEXTURE, created in create_gfx_textures, is registered here so that it comes after
        // PARTICLE in the manager.
        register_system(gm, &g.texture);
    }
}

// The game-data systems.
void world_build::create_game_data_systems() {
    {
        // Words 19 and 26 of the game's world record; both are null when there is no record.
        const classification_system_config config{
            dm, 0, 0, 0, world_word(game_world, 19), world_word(game_world, 26), localization};
        e.classification_component_system_create(&config, &d.classification);
        register_system(dm, &d.classification);
    }
    // Uses the localization manager read at the start, which may be null.
    media_profession_modifiers_create((ozk_archive*)archive, dm, localization, &d.modifier);
    register_system(dm, &d.modifier);
    {
        const name_system_config config{dm, 0, archive};
        // The game library's table is bound only when a game runs.
        if (g_game_entity_api.name_system_create != nullptr)
            g_game_entity_api.name_system_create(&config, &d.name);
        // Registered even when the game library's create is absent; in that case this step leaves
        // the record as it was.
        register_system(dm, &d.name);
    }
}

// Particle editor.
void world_build::set_up_particle_editor() {
    // The editor gets a single mode, "Particle", with its select, field and save callbacks, and
    // the state as its context.
    state->particle_editor.context = state;
    state->particle_editor.modes[0] = "Particle";
    state->particle_editor.select[0] = particle_editor_select_type;
    state->particle_editor.fields[0] = particle_editor_field;
    state->particle_editor.save[0] = particle_editor_save;
    state->particle_editor.mode_count = 1;
}

// UI scale.
void world_build::read_ui_scale() {
    {
        command_option_handle handle;
        command_option_find(&handle, "playfront-ui-scaling");
        u64 value = 0;
        // The scale changes only if the option exists, is set and parses as an unsigned number.
        if (handle.option != nullptr && command_option_is_set(&handle) &&
            command_option_try_get_uint(&handle, &value)) {
            // Clamps to 50..200 and inverts: 125 gives 0.8; 20 is raised to 50, giving 2.0; 300 is
            // lowered to 200, giving 0.5.
            const u64 clamped = value < 50 ? 50 : value > 200 ? 200 : value;
            scale = 100.0f / (f32)clamped;
        }
    }
    // Written in every case, so the state holds 1.0 when the option is absent.
    state->ui_scale_factor = scale;
}

// The UI world.
void world_build::create_ui_world() {
    uw.gfx = gfx;
    uw.textures = tm;
    uw.archive = (ozk_archive*)archive;
    uw.localization = localization;
    uw.type_hash = UI_WORLD;
    uw.particle_editor = &state->particle_editor;
    {
        // Uses the core task manager when g_core exists, and null otherwise.
        const entity_manager_config config{g_core != nullptr ? g_core->task_manager : nullptr, archive, 0};
        uw.manager = e.entity_entity_manager_create(&config);
    }
    um = uw.manager;
    state->ui_manager = um;
    // Copied into the links too, which were filled before this manager existed.
    state->links.ui_manager = um;
}

// DEBUG_NAME (UI), only on request.
void world_build::create_ui_debug_names() {
    // Zeroed whether or not the option asks for it, as with the gfx DEBUG_NAME.
    std::memset((void*)&u.debug_name, 0, sizeof(u.debug_name));
    if (gamegfx_option_true("playfront-ui-debugnames")) {
        const debug_name_system_config config{0xFFFF, 0, 0, "ui", um};
        e.debug_name_system_create(&config, &u.debug_name);
        register_system(um, &u.debug_name);
    }
}

// The UI master entity.
void world_build::create_ui_master() {
    // Computed once here and reused by create_edit_text_entity.
    debug_name_key = component_key("DEBUG_NAME");
    {
        // The master carries only a DEBUG_NAME component with the master name. It is id 0 when
        // there is no UI manager.
        const component_entry entry{debug_name_key, 0, 0, (void*)MEDIA_UI_MASTER_NAME};
        const entity_create_record record{&entry, 1, {}, nullptr, 0, 0, {}};
        uw.master = create_entity(um, &record, 1);
        state->ui_master = uw.master;
    }
}

// FAMILY of the UI world, rooted at the master entity.
void world_build::create_ui_family() {
    {
        // The UI family is rooted at uw.master, so the master entity must exist before it. It has
        // both parent and order buffers and no id map.
        const family_system_config config{
            0xFFFF, 0, 0, um, nullptr, thread, "ui_parent_ssbo", "ui_order_ssbo", uw.master, 0, 0};
        e.family_component_system_create(&config, &u.family);
        register_system(um, &u.family);
    }
}

// The edit-text entity.
void world_build::create_edit_text_entity() {
    {
        // 16 bytes, matching the size field of the BITFLAG entry below. Static, so the payload
        // keeps a fixed address.
        static const u64 bit_flags[2] = {UI_LAYER_FLAGS, UI_LAYER_FLAGS};
        const component_entry entries[3] = {
            {debug_name_key, 0, 0, (void*)MEDIA_UI_EDIT_TEXT_NAME},
            {component_key("FAMILY_INDESTRUCTIBLE"), 0, 0, nullptr},
            {component_key("BITFLAG"), 16, 0, (void*)bit_flags},
        };
        // Three component entries and one record; the indestructible FAMILY entry carries no
        // payload.
        const entity_create_record record{entries, 3, {}, nullptr, 0, 0, {}};
        uw.edit_text = create_entity(um, &record, 1);
        state->ui_edit_text = uw.edit_text;
    }
}

// PROPERTY, TRANSITION, STRING and DEBUGLINE of the UI world.
void world_build::create_ui_base_systems() {
    {
        // Reuses pass_names and pass_flags from create_gfx_base_systems, with the UI world hash.
        const property_system_config config{0xFFFF,   0,          0,          um,
                                            UI_WORLD, pass_names, pass_flags, MEDIA_PROPERTY_PASS_COUNT};
        e.property_component_system_create(&config, &u.property);
        register_system(um, &u.property);
    }
    {
        const transition_system_config config{um, 0xFFFF};
        e.transition_component_system_create(&config, &u.transition);
        register_system(um, &u.transition);
        // The curves are registered after the system is created, because register_curves needs the
        // created record.
        register_curves(&u.transition);
    }
    {
        const char* names[MEDIA_UI_STRING_COUNT];
        u8 flags[MEDIA_UI_STRING_COUNT];
        for (u32 i = 0; i < MEDIA_UI_STRING_COUNT; ++i) {
            names[i] = MEDIA_UI_STRINGS[i].name;
            flags[i] = MEDIA_UI_STRINGS[i].flag;
        }
        const string_system_config config{
            um, localization, 0xFFFF, MEDIA_UI_STRING_COUNT, 0, names, flags, 0, 0, 0, nullptr, u.property};
        e.string_component_system_create(&config, &u.string);
        register_system(um, &u.string);
    }
    {
        // A separate list name from the gfx debug lines, which use debuglinelist.
        const debugline_system_config config{thread, device, text_hash("debuglinelist2d")};
        e.debugline_component_system_create(&config, &u.debugline);
        register_system(um, &u.debugline);
    }
}

// The ui module's systems, and the entity module's of the UI world between them.
void world_build::create_ui_module_systems() {
    // Every ui-module system in this step is created from this one configuration. It carries scale
    // and uw.edit_text, so read_ui_scale and create_edit_text_entity must run earlier.
    const ui_system_config shared{0xFFFF,  gfx,        um,    uw.master,    1,       tm, localization,
                                  archive, debug_menu, scale, uw.edit_text, UI_WORLD};
    // Creates the system from the shared configuration, then registers it with the UI manager.
    auto ui_system = [&](void (*create)(const void*, entity_component_system*),
                         entity_component_system* record) {
        create(&shared, record);
        register_system(um, record);
    };
    ui_system(ui.bounds_component_system_create, &u.bounds);
    {
        const color_system_config config{thread, 0xFFFF, 4, "ui_color_ssbo", 0xFFFFFFFFu};
        e.color_component_system_create(&config, &u.color);
        register_system(um, &u.color);
    }
    {
        const event_system_config config{2048, 0xFFFF, 0, um};
        e.event_component_system_create(&config, &u.event);
        register_system(um, &u.event);
    }
    {
        const bitflag_system_config config{um, 0xFFFF, 0, 0, 4, thread, "ui_bitflag_ssbo"};
        e.bitflag_component_system_create(&config, &u.bitflag);
        register_system(um, &u.bitflag);
    }
    ui_system(ui.widget_render_component_system_create, &u.widget_render);
    {
        const u64 font_capacity = 262144;
        // The font system additionally receives a capacity, passed by address.
        ui.font_component_system_create(&shared, &u.font, &font_capacity);
        register_system(um, &u.font);
    }
    ui_system(ui.input_component_system_create, &u.input);
    ui_system(ui.layout_component_system_create, &u.layout);
    {
        const id_system_config config{um, 0xFFFF, u.family};
        e.id_component_system_create(&config, &u.id);
        register_system(um, &u.id);
    }
    {
        const texture_system_config config{0xFFFF,    4, 0, thread, "ui_texture_ssbo", "ui_uv_scale_ssbo", tm,
                                           u.property};
        e.texture_component_system_create(&config, &u.texture);
        register_system(um, &u.texture);
    }
    ui_system(ui.style_component_system_create, &u.style);
    ui_system(ui.spline_component_system_create, &u.spline);
    ui_system(ui.edit_component_system_create, &u.edit);
    {
        screenspace_system_config config;
        std::memset((void*)&config, 0, sizeof(config));
        // The screenspace configuration embeds a copy of the shared settings.
        config.shared = shared;
        const screenspace_position_fn positions[2] = {ui_entity_ctx_to_pos, ui_entity_kvs_to_pos};
        const screenspace_view_index_fn view_indices[2] = {ui_entity_view_index,
                                                           ui_entity_view_index_key_value};
        // Each provider pair gets its name from the media tables, its function, and the links
        // block as user data.
        for (u32 i = 0; i < MEDIA_POSITION_PROVIDER_COUNT; ++i) {
            hashed_name_init(&config.positions[i].name, MEDIA_POSITION_PROVIDERS[i]);
            config.positions[i].function = positions[i];
            config.positions[i].user = &state->links;
            hashed_name_init(&config.view_indices[i].name, MEDIA_VIEW_INDEX_PROVIDERS[i]);
            config.view_indices[i].function = view_indices[i];
            config.view_indices[i].user = &state->links;
        }
        config.position_count = MEDIA_POSITION_PROVIDER_COUNT;
        config.view_index_count = MEDIA_POSITION_PROVIDER_COUNT;
        ui.screenspace_component_system_create(&config, &u.screenspace);
        register_system(um, &u.screenspace);
    }
    {
        key_value_system_config config;
        // Cleared so that the names, defaults and other unset fields are zero; unlike the gfx key
        // values, no names are given.
        std::memset((void*)&config, 0, sizeof(config));
        config.manager = um;
        config.capacity = 0xFFFF;
        config.one = 1;
        config.flag = 1;
        e.key_value_component_system_create(&config, &u.key_value);
        register_system(um, &u.key_value);
    }
    {
        audio_component_system_config config;
        std::memset((void*)&config, 0, sizeof(config));
        config.unread0 = 0xFFFF;
        config.world_id = UI_WORLD;
        config.id_base = 0x3FFFFFFFFFFFFFFFull;
        // The UI audio system is attached to the UI event and property systems created above.
        config.event_system = u.event;
        config.property_system = u.property;
        config.archive = (ozk_archive*)archive;
        audio_component_system_create(&config, &u.audio);
        register_system(um, &u.audio);
    }
}

// The canvas's pan and zoom starters are the UI property functions'.
const ui_canvas_starters CANVAS_STARTERS = {property_chain_lerp_args, property_chain_lerp_scale};

// Key remapper and the canvas response.
void world_build::set_up_ui_input() {
    // The canvas starters are installed before the canvas input response is registered.
    ui_canvas_set_starters(&CANVAS_STARTERS);
    // Reaches the input system through state->ui_input, which link_system_pointers set to u.input.
    ui.input_component_system_set_key_remapper(state->ui_input, state->key_bindings);
    {
        const ui_input_response_fn responses[1] = {ui_canvas_input_response};
        const char* const names[1] = {MEDIA_INPUT_RESPONSE.name};
        const u8 flags[1] = {MEDIA_INPUT_RESPONSE.flag};
        // One response, with the name and flag taken from MEDIA_INPUT_RESPONSE.
        ui.input_component_system_register_input_responses(state->ui_input, responses, names, flags, 1);
    }
}

// UI layers, sized to the render size.
void world_build::create_ui_layers() {
    {
        render_statistics statistics;
        std::memset((void*)&statistics, 0, sizeof(statistics));
        g_render_api.render_render_device_get_statistics(device, &statistics);
        // The window size is multiplied by the UI scale; for example, 1920 wide at scale 0.8 gives
        // 1536.
        const f32 width = (f32)statistics.window_width * scale;
        const f32 height = (f32)statistics.window_height * scale;
        for (u32 layer = 0; layer < MEDIA_UI_LAYER_COUNT; ++layer) {
            media_ui_layer_components components;
            // Builds each layer's component entries under the master entity, sized to that width
            // and height.
            media_ui_layer_components_build(&components, layer, uw.master, width, height);
            char path[256];
            media_ui_layer_entity_path(path, layer);
            // The first record holds the layer's components, and the second names the entity by
            // the hash of its layer path.
            const entity_create_record records[2] = {
                {components.entries, 5, {}, nullptr, 0, 0, {}},
                {nullptr, 0, {}, nullptr, text_hash(path), 1, {}},
            };
            const u16 id = create_entity(um, records, 2);
            state->ui_layer_roots[layer] = id;
            // The layer id is kept both in the state and in the links block.
            state->links.ui_layers[layer] = id;
        }
    }
}

// Game events on both event systems, and SPAWN with one listener per event.
void world_build::register_game_events_and_spawn() {
    // Every game event is registered on both event systems under the same name.
    for (const char* name : MEDIA_GAME_EVENTS) {
        e.event_component_system_register_event(state->events, name);
        e.event_component_system_register_event(state->ui_events, name);
    }
    {
        spawn_listener_record listeners[MEDIA_GAME_EVENT_COUNT];
        for (u32 i = 0; i < MEDIA_GAME_EVENT_COUNT; ++i) {
            spawn_listener_record& l = listeners[i];
            // Each listener record is cleared first, so the rest of its name field is zero.
            std::memset((void*)&l, 0, sizeof(l));
            l.user = &state->links;
            l.listener = media_spawn_listener;
            // copy_text cuts a name that is too long to fit the field.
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
        config.events = g.event;
        // SPAWN is created with the gfx event record and registered with the gfx manager.
        e.spawn_component_system_create(&config, &g.spawn);
        register_system(gm, &g.spawn);
    }
}

// SPRITE_ANIMATION and AUDIO (gfx).
void world_build::create_sprite_animation_and_gfx_audio() {
    {
        sprite_animation_component_system_init init{};
        init.capacity = capacity;
        init.device = device;
        init.thread = thread;
        init.archive = (ozk_archive*)archive;
        init.entities = gm;
        sprite_animation_component_system_create(&init, &g.sprite_animation);
        register_system(gm, &g.sprite_animation);
    }
    {
        audio_value_function functions[2];
        // Cleared so that copy_text leaves zeros after each name.
        std::memset((void*)functions, 0, sizeof(functions));
        const char* const function_names[2] = {"distance_xy_fn", "kv_activity_fn"};
        const audio_value_fn function_bodies[2] = {distance_xy_fn, kv_activity_fn};
        for (u32 i = 0; i < 2; ++i) {
            copy_text(functions[i].name, sizeof(functions[i].name), function_names[i]);
            functions[i].name_hash = text_hash(function_names[i]);
            functions[i].function = function_bodies[i];
            // The state is each function's user data, which distance_xy_fn and kv_activity_fn cast
            // back.
            functions[i].user = state;
        }
        audio_component_system_config config;
        std::memset((void*)&config, 0, sizeof(config));
        config.unread0 = capacity;
        config.world_id = GFX_WORLD;
        config.id_base = 0x7FFFFFFFFFFFFFFFull;
        // May be null when attach had no name; distance_xy_fn guards that case itself.
        config.world_matrices = (const f32(*)[16])state->attach_world_matrices;
        config.event_system = g.event;
        config.property_system = g.property;
        config.archive = (ozk_archive*)archive;
        config.event_names = MEDIA_AUDIO_EVENTS;
        config.event_count = MEDIA_AUDIO_EVENT_COUNT;
        config.functions = functions;
        config.function_count = 2;
        audio_component_system_create(&config, &g.audio);
        register_system(gm, &g.audio);
    }
}

// TRANSITION (gfx), FLUID_GFX, PAPERDOLL.
void world_build::create_transitions_fluid_and_paperdoll() {
    {
        const transition_system_config config{gm, capacity};
        e.transition_component_system_create(&config, &g.transition);
        register_system(gm, &g.transition);
        // The gfx transitions get the same curve set as the UI transitions.
        register_curves(&g.transition);
    }
    // Reuses world_config from create_world_systems.
    fluid_gfx_component_system_create(&g.fluid, &world_config, &reserved);
    register_system(gm, &g.fluid);
    {
        // Paperdoll components run as spawn commands under their entity once the batch is made.
        paperdoll_config config{};
        config.manager = gm;
        config.archive = archive;
        config.capacity = capacity;
        // paperdoll_spawn_commands is called with the links block as its user data.
        config.callback = paperdoll_spawn_commands;
        config.user = &state->links;
        paperdoll_component_system_create(&config, &g.paperdoll);
        register_system(gm, &g.paperdoll);
    }
}

// Samplers and the fixed, colour-blindness and order-marker textures.
void world_build::create_samplers_and_fixed_textures() {
    for (u32 i = 0; i < MEDIA_SAMPLER_COUNT; ++i) {
        const sampler_row& row = SAMPLERS[i];
        render_sampler_desc desc;
        std::memset((void*)&desc, 0, sizeof(desc));
        // Cut to fit the description's name field, like the other fixed-size names in this file.
        copy_text(desc.name, sizeof(desc.name), row.name);
        for (u32 k = 0; k < 3; ++k) {
            desc.filter[k] = row.filter;
            desc.address[k] = row.address;
            desc.flags[k] = row.flags[k];
        }
        state->samplers[i] = g_render_api.render_render_device_create_sampler(device, &desc);
    }
    u32* const fixed[9] = {&state->tex_brdf_lut,   &state->tex_irradiance,    &state->tex_environment,
                           &state->tex_cracks,     &state->tex_color_grading, &state->tex_clouds,
                           &state->tex_global_fog, &state->tex_mouse_hover,   &state->tex_highlight};
    for (u32 i = 0; i < 9; ++i)
        *fixed[i] = g_texture_api.texture_texture_manager_load_texture_raw(tm, text_hash(FIXED_TEXTURES[i]));
    for (u32 i = 0; i < MEDIA_COLOR_BLINDNESS_COUNT; ++i) {
        const char* path = MEDIA_COLOR_BLINDNESS_TEXTURES[i];
        // An empty path gives texture 0 without any load.
        state->tex_color_blindness[i] =
            path[0] == 0 ? 0 : g_texture_api.texture_texture_manager_load_texture_raw(tm, text_hash(path));
    }
    {
        u64 hashes[MEDIA_ORDER_MARKER_COUNT];
        for (u32 i = 0; i < MEDIA_ORDER_MARKER_COUNT; ++i)
            hashes[i] = text_hash(MEDIA_ORDER_MARKER_TEXTURES[i]);
        // A single call loads every order-marker texture into state->tex_map_order.
        g_texture_api.texture_texture_manager_load_textures_raw(tm, hashes, state->tex_map_order,
                                                                MEDIA_ORDER_MARKER_COUNT, 1);
    }
}

// The UI input system's two places in the input handler list.
void world_build::add_ui_input_handlers() {
    // The UI input system is added twice, at positions 7 and 16 of the frame handler list, with
    // its first and second pass.
    media_add_frame_handler(state, state->ui_input, media_ui_input_first_pass, 7);
    media_add_frame_handler(state, state->ui_input, media_ui_input_second_pass, 16);
}

// Query tags and the context property functions of both worlds; the two event systems connected.
void world_build::register_property_queries() {
    // Both worlds' property systems get the same tag evaluation.
    e.property_component_system_register_query_tag_evaluation(state->property, nullptr, media_query_pass_tag);
    e.property_component_system_register_query_tag_evaluation(state->ui_property, nullptr,
                                                              media_query_pass_tag);
    media_register_context_property_functions(state, state->property, GFX_WORLD, 1);
    media_register_context_property_functions(state, state->ui_property, UI_WORLD, 1);
    // Connects the gfx event system to the UI one.
    e.event_component_system_connect_systems(&g.event, &u.event);
}

// The tooltip entities, and the map tiles' entities now that every system exists.
void world_build::create_tooltips_and_tiles() {
    // Placed under the tooltip layer's root, so this must follow create_ui_layers.
    tooltip_entities_create(&state->tooltip, &uw, "entity/ui/tooltip_bg.entity",
                            "entity/ui/tooltip_text.entity",
                            state->ui_layer_roots[UI_LAYER_INTERFACE_TOOLTIP]);
    map_tiles_component_system_rebuild_entities(state->map_tiles);
}

// Builds the whole presentation world for one media state; entity_count is clamped to 0xFFFF, and
// gfx_by_game and game_world are kept by pointer.
void media_world_create(media_state* state, u32 entity_count, u16* gfx_by_game, void* game_world,
                        debug_menu_context* debug_menu) {
    gfx_context* gfx = state->gfx;
    // Null when there is no gfx context or configuration; the localization manager is then null as
    // well.
    localization_manager* const* localization_place = facilitator_localization(gfx);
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
    // Runs before every step, because the steps reach systems through the pointers it sets.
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
    // Runs between the ui-module systems and the input setup.
    property_register_ui_sets(state, 1);
    b.set_up_ui_input();
    b.create_ui_layers();
    // Runs after the UI layers exist and before the game events and SPAWN are set up.
    settings_write(state, 0);
    b.register_game_events_and_spawn();
    b.create_sprite_animation_and_gfx_audio();
    b.create_transitions_fluid_and_paperdoll();
    b.create_samplers_and_fixed_textures();
    // Comes after the UI systems exist, since both passes reach them through state->ui_input.
    b.add_ui_input_handlers();
    b.register_property_queries();
    // The last step, so the tiles and tooltips find every system they need.
    b.create_tooltips_and_tiles();
}
