// The presentation world: its component systems, the texture manager, per-frame buffers, samplers
// and fixed textures.
#include <cmath>
#include <cstring>
#include <vector>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "media/audio_system.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/world_callbacks.h"
#include "orfl/media/gamegfx/world_names.h"
#include "orfl/media/base/gamegfx_base.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/base/option_defaults.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/entity_render/attach.h"
#include "orfl/media/entity_render/bounding.h"
#include "orfl/media/entity_render/debugobject.h"
#include "orfl/media/entity_render/light.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/entity_render/postfx.h"
#include "orfl/media/entity_render/sprite_animation.h"
#include "orfl/media/entity_render/transform.h"
#include "orfl/media/world/fluid_gfx.h"
#include "orfl/media/world/global_light.h"
#include "orfl/media/world/map.h"
#include "orfl/media/world/map_tiles.h"
#include "orfl/media/world/paperdoll.h"
#include "orfl/media/world/rope.h"
#include "orfl/media/world/vegetation.h"
#include "orfl/media/world/world_system.h"
#include "orfl/media/gamegfx/world_build.h"

namespace {

// ---- samplers ----

struct sampler_row {
    // Copied into the sampler description's fixed-size name with copy_text.
    const char* name;
    // One value for all three axes: the sampler loop writes it to each of desc.filter[0..2].
    u32 filter;
    u32 address;
    // Unlike filter and address, these are set per axis: flags[k] goes to desc.flags[k].
    u8 flags[3];
};
// One row per sampler, created in row order into state->samplers[i], so a row's position is the
// sampler's index in the media state.
const sampler_row SAMPLERS[MEDIA_SAMPLER_COUNT] = {
    {"linear_sampler", 1, 0, {1, 0, 0}},        {"linear_clamp_sampler", 1, 2, {1, 0, 0}},
    {"nearest_clamp_sampler", 0, 2, {0, 0, 0}}, {"depth_sampler_pcf", 1, 3, {0, 1, 1}},
    {"depth_sampler_nearest", 0, 3, {0, 0, 1}},
};

// Each path is hashed with text_hash and loaded raw in create_samplers_and_fixed_textures; entry i
// lands in the i-th pointer of its `fixed` table, so the two orders must stay matched (brdf_lut
// first, highlight last).
const char* const FIXED_TEXTURES[9] = {
    "gfx_data/brdf_lut.r16g16.img", "gfx_data/irradiance.hdr.img",   "gfx_data/environment.hdr.img",
    "map/misc/cracks.height.img",   "gfx_data/color_grading.3d.img", "map/misc/clouds.dif.img",
    "map/misc/global_fog.dif.img",  "map/misc/mouse_hover.ui.img",   "map/misc/highlight.dif.img",
};

// Hashed in this order into the camera config's actions; the count 8 is written out separately
// there and must match this array.
const char* const CAMERA_ACTIONS[8] = {
    "GAME_INPUT_CAMERA_UP_0",    "GAME_INPUT_CAMERA_UP_1",    "GAME_INPUT_CAMERA_DOWN_0",
    "GAME_INPUT_CAMERA_DOWN_1",  "GAME_INPUT_CAMERA_LEFT_0",  "GAME_INPUT_CAMERA_LEFT_1",
    "GAME_INPUT_CAMERA_RIGHT_0", "GAME_INPUT_CAMERA_RIGHT_1",
};

// Vegetation hands its lights over in the global light's item layout; the two types are kept apart.
u32 vegetation_add_lights(const entity_component_system* lights, const vegetation_light_item* items,
                          u64 count, u32 block) {
    // A fresh array is built per call and freed on return; each vegetation item is rebuilt field
    // by field (value, x, y) instead of reinterpreting the memory. With count 0 the vector is
    // empty and zero items are passed on.
    std::vector<light_item> copy(count);
    for (u64 i = 0; i < count; ++i)
        copy[i] = light_item{items[i].value, items[i].x, items[i].y};
    // The global light's result is handed back to vegetation unchanged.
    return global_light_component_system_add_lights(lights, copy.data(), count, block);
}
void vegetation_remove_light_items(const entity_component_system* lights, u32 light_id, const u32* items,
                                   u64 count) {
    // Removal needs no conversion: the items are plain u32 ids, passed straight through.
    global_light_component_system_remove_light_items(lights, light_id, items, count);
}
// Has static storage, so the table handed to vegetation_set_light_calls stays valid after world
// creation returns.
const vegetation_light_calls VEGETATION_LIGHTS{vegetation_add_lights, vegetation_remove_light_items};

} // namespace

// Audio value function registered as "distance_xy_fn"; `user` is the media_state set in
// create_sprite_animation_and_gfx_audio. It returns the distance in the x-y plane from the camera
// eye to the entity's position plus the record's offset; z is ignored.
f32 distance_xy_fn(void* user, const audio_record* record, u16 entity) {
    const media_state* state = (const media_state*)user;
    // Without attach matrices the entity counts as sitting at the origin, so only the offset and
    // the eye decide the distance.
    f32 tx = 0.0f, ty = 0.0f;
    if (state->attach_world_matrices != nullptr) {
        // Elements 12 and 13 of the entity's world matrix are taken as its x and y; the u16 entity
        // indexes the matrix array directly.
        tx = state->attach_world_matrices[entity].m[12];
        ty = state->attach_world_matrices[entity].m[13];
    }
    // dx = entity x + offset x − eye x. Example: entity (10, 5), eye (4, 1), offset (0, −1) gives
    // dx 6, dy 3.
    const f32 dx = tx - state->camera.eye[0] + record->offset[0];
    const f32 dy = ty - state->camera.eye[1] + record->offset[1];
    // Continuing the example, sqrt(36 + 9) ≈ 6.71; the result is never negative.
    return std::sqrt(dx * dx + dy * dy);
}

// Audio value function registered as "kv_activity_fn": reads the entity's KV_ACTIVITY value from
// the state's key-value system as an f32.
f32 kv_activity_fn(void* user, const audio_record*, u16 entity) {
    media_state* state = (media_state*)user;
    // Zero-initialised, so type stays 0 unless the lookup fills the value in.
    property_value value{};
    g_entity_api.key_value_component_system_get_value(state->key_values, entity,
                                                      world_creation::text_hash("KV_ACTIVITY"), &value);
    // A value of type 0 yields 0.0f; any other type goes through property_value_to_f32.
    return value.type == 0 ? 0.0f : property_value_to_f32(&value);
}

namespace world_creation {

// Visibility collectors and the texture manager.
void world_build::create_collectors_and_textures() {
    // The collector's view starts as an all-zero rectangle until something writes a real one.
    std::memset((void*)&state->tile_rect, 0, sizeof(state->tile_rect));
    // The light collector holds pointers into the media state, not copies, so later changes to the
    // tile rectangle, map cells and frame entities are seen directly.
    state->light_collector.view = &state->tile_rect;
    state->light_collector.media = state;
    state->light_collector.map_cells = &state->map.cells;
    state->light_collector.frame_entities = &state->debug_menu.frame_entities;
    // The model collector is given the light collector's address, so the light collector's fields
    // are filled first.
    model_collector_state_init(&state->model_collector, &state->light_collector);
    // Names the indirection buffer and the 2-D and 3-D texture pipelines; the two numeric limits
    // are passed through as given.
    const texture_manager_config textures{
        archive, thread, "texture_indirection_ssbo", "textures", "textures_3d", 8191, 512};
    state->texture_manager_handle = g_texture_api.texture_texture_manager_create(&textures);
    // Kept in `tm` as well: the texture system, post-effects, world config, particles and fixed
    // textures all take it, so this method must run before them.
    tm = state->texture_manager_handle;
}

// Per-frame buffers.
void world_build::create_per_frame_buffers() {
    {
        // Static, so the initial-data pointer below refers to storage that lives for the whole
        // program rather than this block.
        static const u8 zeros[16] = {};
        const void* const gpu_only_data[1] = {zeros};
        const u32 gpu_only_flags[1] = {0};
        const u32 gpu_only_sizes[1] = {16};
        // The third field is the buffer size; these two buffers get no initial data, shown by the
        // null pointers and zero count.
        const render_buffer_desc ubo{4, 4, 1344, 0, nullptr, nullptr, nullptr, 0};
        const render_buffer_desc writable{5, 4, 2176, 0, nullptr, nullptr, nullptr, 0};
        // The only buffer given initial contents: one block of 16 zero bytes, matching its size of
        // 16.
        const render_buffer_desc gpu_only{5, 1, 16, 0, gpu_only_data, gpu_only_flags, gpu_only_sizes, 1};
        state->per_frame_ubo = g_render_api.render_render_thread_create_buffer(thread, &ubo);
        state->per_frame_writable_ssbo = g_render_api.render_render_thread_create_buffer(thread, &writable);
        state->per_frame_gpu_only_ssbo = g_render_api.render_render_thread_create_buffer(thread, &gpu_only);
    }
}

// DEBUG_NAME (gfx), only on request.
void world_build::create_gfx_debug_names() {
    // Cleared first so that, with the option off, g.debug_name stays all zero and is never
    // registered.
    std::memset((void*)&g.debug_name, 0, sizeof(g.debug_name));
    // Reads the gfx debug-names option, falling back to its default when unset.
    if (gamegfx_option_bool(&playfront_option_gfx_debugnames, PLAYFRONT_DEFAULT_GFX_DEBUGNAMES)) {
        const debug_name_system_config config{capacity, 0, 0, "media", gm};
        e.debug_name_system_create(&config, &g.debug_name);
        register_system(gm, &g.debug_name);
    }
}

// FAMILY, PROPERTY, STRING, EVENT, ID and BITFLAG of the presentation world.
void world_build::create_gfx_base_systems() {
    {
        // Created before ID: the id system takes g.family in its config.
        const family_system_config config{capacity, 0, 0, gm, gfx_by_game, thread, "entity_parent_ssbo",
                                          nullptr,  0, 0, 0};
        e.family_component_system_create(&config, &g.family);
        register_system(gm, &g.family);
    }
    // MEDIA_PROPERTY_PASSES is split into parallel name and flag arrays, the form the property
    // config takes, with the same count.
    for (u32 i = 0; i < MEDIA_PROPERTY_PASS_COUNT; ++i) {
        pass_names[i] = MEDIA_PROPERTY_PASSES[i].name;
        pass_flags[i] = MEDIA_PROPERTY_PASSES[i].flag;
    }
    {
        // PROPERTY must exist before STRING, TEXTURE and AUDIO, which take g.property in their
        // configs.
        const property_system_config config{capacity,  0,          0,          gm,
                                            GFX_WORLD, pass_names, pass_flags, MEDIA_PROPERTY_PASS_COUNT};
        e.property_component_system_create(&config, &g.property);
        register_system(gm, &g.property);
    }
    {
        // Same split as the passes: parallel name and flag arrays built from MEDIA_GFX_STRINGS.
        const char* names[MEDIA_GFX_STRING_COUNT];
        u8 flags[MEDIA_GFX_STRING_COUNT];
        for (u32 i = 0; i < MEDIA_GFX_STRING_COUNT; ++i) {
            names[i] = MEDIA_GFX_STRINGS[i].name;
            flags[i] = MEDIA_GFX_STRINGS[i].flag;
        }
        // Takes g.property, so this depends on the property system created just above.
        const string_system_config config{
            gm, localization, 0xFFFF, 2, 0, names, flags, 2, 0, 0, MEDIA_GFX_STRINGS_SECOND, g.property};
        e.string_component_system_create(&config, &g.string);
        register_system(gm, &g.string);
    }
    {
        // AUDIO later takes g.event, so EVENT is created ahead of it.
        const event_system_config config{2048, capacity, 0, gm};
        e.event_component_system_create(&config, &g.event);
        register_system(gm, &g.event);
    }
    {
        // Takes g.family, hence after FAMILY.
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
    // TRANSFORM is later copied into the rope settings, so it must exist before
    // create_world_systems.
    transform_component_system_create(capacity, &g.transform);
    register_system(gm, &g.transform);
    debugobject_component_system_create(gfx, capacity, &g.debugobject);
    register_system(gm, &g.debugobject);
}

void world_build::create_gfx_debug_lines() {
    {
        // Bounding later links to this system by the name "DEBUGLINE_SYSTEM", so it must be
        // registered before bounding.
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
        // A fixed 0xFFFF entities rather than the shared `capacity`.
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
        // The gfx-by-game pointer is stored as an integer, paired with the hash of "GAME".
        info.kept_a = (u64)(uintptr_t)gfx_by_game;
        info.kept_b = core_name_hash("GAME");
        info.debug_menu = debug_menu;
        attach_component_system_create(&info, &g.attach);
        register_system(gm, &g.attach);
    }
    // World matrices are fetched only when the attach system ended up with a nonzero name hash;
    // otherwise attach_world_matrices keeps its earlier value, which distance_xy_fn and the audio
    // config must tolerate.
    if (g.attach.name.hash != 0)
        state->attach_world_matrices = attach_component_system_get_world_matrices(state->attach);
}

void world_build::create_gfx_colors() {
    {
        const color_system_config config{thread, capacity, 4, "color_ssbo", 0};
        e.color_component_system_create(&config, &g.color);
        register_system(gm, &g.color);
    }
}

void world_build::create_lights() {
    {
        light_component_system_init init{};
        init.manager = gm;
        init.thread = thread;
        init.archive = (ozk_archive*)archive;
        // Point and spot light counts, group size, shadow count and cluster grid dimensions are
        // passed through as given.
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
        // Created here because MODEL takes &g.texture; it is registered only in create_particles,
        // right after PARTICLE, so the registration order is PARTICLE then TEXTURE.
        const texture_system_config config{capacity,           5,       0,  thread,
                                           "gfx_texture_ssbo", nullptr, tm, g.property};
        e.texture_component_system_create(&config, &g.texture);
    }
}

void world_build::create_models_and_postfx() {
    {
        u64 bases[MODEL_WORLD_BASE_PIPELINES];
        u64 views[MODEL_WORLD_VIEWS * MODEL_WORLD_BASE_PIPELINES];
        // Fills both tables: one entry per base pipeline, and views × base pipelines entries for
        // the per-view variants.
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
        // ATTACH was created before MODEL, so it is given the model system only now.
        attach_component_system_set_model_system(state->attach, &g.model);
    }
    {
        // Static so the pointer stored in init stays valid beyond this block; its count of 6 is
        // repeated in bloom_step_count.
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
    // Stored in a member so the same config is reused by vegetation and fluid, which are created
    // in later methods.
    world_config = world_system_config{thread, gm, tm, archive, game_world, 0xFFFF, {}};
    map_component_system_create(&g.map, &world_config, &reserved);
    register_system(gm, &g.map);
    // After MODEL and MAP: the tiles look the model system up.
    map_tiles_component_system_create(&g.map_tiles, &world_config, &reserved);
    register_system(gm, &g.map_tiles);
    const u64 light_items_per_block = 32;
    // Global light gets its items-per-block value of 32 where the other world systems get
    // &reserved.
    global_light_component_system_create(&g.global_light, &world_config, &light_items_per_block);
    register_system(gm, &g.global_light);
    {
        // After TRANSFORM and ATTACH: the rope keeps copies of their records.
        rope_settings settings;
        // Zeroed so any field not set below is zero.
        std::memset((void*)&settings, 0, sizeof(settings));
        // The rope takes copies of the attach and transform records, so both must already be
        // created.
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
        const tag_system_config config{capacity, 0, 0, MEDIA_TAG_NAMES, MEDIA_TAG_COUNT, gm};
        e.tag_component_system_create(&config, &g.tag);
        register_system(gm, &g.tag);
    }
}

void world_build::create_bounding_and_vegetation() {
    {
        // Bounding finds its three partner systems by hashed name; ATTACH, MODEL and DEBUGLINE are
        // all registered before this runs.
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
    vegetation_component_system_create(&g.vegetation, &world_config, &reserved);
    register_system(gm, &g.vegetation);
}

void world_build::create_block_cull() {
    {
        // Block culling reads entity positions through media_block_cull_positions, with the media
        // links as its data.
        const block_cull_system_config config{capacity, 1024, &state->links, media_block_cull_positions};
        e.block_cull_component_system_create(&config, &g.block_cull);
        register_system(gm, &g.block_cull);
    }
}

// KEY_VALUE of the presentation world, with every name's default.
void world_build::create_gfx_key_values() {
    {
        // One default per key name, index-aligned with MEDIA_KEY_VALUE_NAMES.
        property_value defaults[MEDIA_KEY_VALUE_COUNT];
        for (u32 i = 0; i < MEDIA_KEY_VALUE_COUNT; ++i)
            defaults[i] = media_key_value_default(MEDIA_KEY_VALUE_NAMES[i]);
        key_value_system_config config;
        // Zeroed so fields not set below are zero.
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
        // Each camera action name is hashed in table order; the count of 8 matches CAMERA_ACTIONS.
        for (u32 i = 0; i < 8; ++i)
            config.actions[i] = text_hash(CAMERA_ACTIONS[i]);
        config.action_count = 8;
        // Pointers, not values, so the camera sees later changes to the debug speed and
        // unrestricted settings.
        config.speed_factor = &state->debug.camera_speed;
        config.unrestricted = &state->debug.unrestricted_camera;
        e.camera_component_system_create(&config, &g.camera);
        register_system(gm, &g.camera);
    }
}

// PARTICLE; TEXTURE is registered right after it.
void world_build::create_particles() {
    {
        // Takes the texture manager, so it runs after create_collectors_and_textures; the limit
        // numbers are passed through as given.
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
        // TEXTURE, created earlier, is registered here so that it follows PARTICLE.
        register_system(gm, &g.texture);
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
        // Zeroed so each fixed-size name buffer is cleared before copy_text writes into it.
        std::memset((void*)functions, 0, sizeof(functions));
        const char* const function_names[2] = {"distance_xy_fn", "kv_activity_fn"};
        const audio_value_fn function_bodies[2] = {distance_xy_fn, kv_activity_fn};
        // Each function gets its name, the hash of that same name, its body and the media state as
        // `user`; both bodies cast `user` back to media_state.
        for (u32 i = 0; i < 2; ++i) {
            copy_text(functions[i].name, sizeof(functions[i].name), function_names[i]);
            functions[i].name_hash = text_hash(function_names[i]);
            functions[i].function = function_bodies[i];
            functions[i].user = state;
        }
        audio_component_system_config config;
        std::memset((void*)&config, 0, sizeof(config));
        config.unread0 = capacity;
        config.world_id = GFX_WORLD;
        config.id_base = 0x7FFFFFFFFFFFFFFFull;
        // Null when attach had no name (see create_anim2d_and_attach); the array is viewed as rows
        // of 16 floats.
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
        // Curves are registered right after TRANSITION itself is registered.
        register_curves(&g.transition);
    }
    // FLUID_GFX reuses the stored world config from create_world_systems.
    fluid_gfx_component_system_create(&g.fluid, &world_config, &reserved);
    register_system(gm, &g.fluid);
    {
        // Paperdoll components run as spawn commands under their entity once the batch is made.
        paperdoll_config config{};
        config.manager = gm;
        config.archive = archive;
        config.capacity = capacity;
        // Paperdoll hands its batches to paperdoll_spawn_commands, with the media links as its
        // data.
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
        copy_text(desc.name, sizeof(desc.name), row.name);
        // Filter and address are the same on all three axes; flags differ per axis.
        for (u32 k = 0; k < 3; ++k) {
            desc.filter[k] = row.filter;
            desc.address[k] = row.address;
            desc.flags[k] = row.flags[k];
        }
        // Sampler handles are stored by table index, in SAMPLERS order.
        state->samplers[i] = g_render_api.render_render_device_create_sampler(device, &desc);
    }
    // Index-aligned with FIXED_TEXTURES: the loaded id for path i is written through pointer i.
    u32* const fixed[9] = {&state->tex_brdf_lut,   &state->tex_irradiance,    &state->tex_environment,
                           &state->tex_cracks,     &state->tex_color_grading, &state->tex_clouds,
                           &state->tex_global_fog, &state->tex_mouse_hover,   &state->tex_highlight};
    for (u32 i = 0; i < 9; ++i)
        *fixed[i] = g_texture_api.texture_texture_manager_load_texture_raw(tm, text_hash(FIXED_TEXTURES[i]));
    for (u32 i = 0; i < MEDIA_COLOR_BLINDNESS_COUNT; ++i) {
        const char* path = MEDIA_COLOR_BLINDNESS_TEXTURES[i];
        // An empty path is not loaded; its slot gets 0 instead.
        state->tex_color_blindness[i] =
            path[0] == 0 ? 0 : g_texture_api.texture_texture_manager_load_texture_raw(tm, text_hash(path));
    }
    {
        u64 hashes[MEDIA_ORDER_MARKER_COUNT];
        for (u32 i = 0; i < MEDIA_ORDER_MARKER_COUNT; ++i)
            hashes[i] = text_hash(MEDIA_ORDER_MARKER_TEXTURES[i]);
        // All order-marker hashes are loaded in one call, with the ids written into tex_map_order
        // in the same order.
        g_texture_api.texture_texture_manager_load_textures_raw(tm, hashes, state->tex_map_order,
                                                                MEDIA_ORDER_MARKER_COUNT, 1);
    }
}

} // namespace world_creation
