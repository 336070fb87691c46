// Stand-in for the media runtime and render front until that subsystem lands: each operation
// records its call and keeps the least state the presentation core relies on.
#include <cmath>
#include <cstring>

#include "core/containers.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/text.h"
#include "media/media_state.h"
#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/outside_api.h"
#include "orfl/media/entity_render.h"
#include "orfl/media/plugin.h"
#include "orfl/media/world_render.h"

// ---- the shared record of calls ----

static std::vector<std::string>& log_storage() {
    static std::vector<std::string> entries;
    return entries;
}
void fake_log(const char* name) {
    log_storage().push_back(name);
}
void fake_log(const std::string& name) {
    log_storage().push_back(name);
}
std::vector<std::string>& fake_log_entries() {
    return log_storage();
}
void fake_log_clear() {
    log_storage().clear();
    fake_posted_messages().clear();
}
std::vector<bus_message>& fake_posted_messages() {
    static std::vector<bus_message> messages;
    return messages;
}

// ---- module start ----

static gfx_plugin g_runtime_plugin;
static const char* const g_media_dependencies[] = {"window", "render", "entity", "ui",   "texture",
                                                   "audio",  "font",   "image",  nullptr};

i32 media_main(i32, char**) {
    fake_log("media_main");
    return 0;
}

void media_init(u64, u8, const char* const** dependencies) {
    fake_log("media_init");
    gamegfx_get_plugin(&g_runtime_plugin);
    if (g_core != nullptr) g_core->entry = media_main;
    if (dependencies != nullptr) *dependencies = g_media_dependencies;
}

i32 media_fini(void) {
    fake_log("media_fini");
    return 0;
}

// ---- state ----

// Each entity-module system pointer in the state points at the record its create function filled.
struct media_fake_world {
    entity_component_system records[32];
    void (*destroy[32])(entity_component_system* record);
    u32 count;
};

static entity_component_system* fake_system(media_fake_world* world) {
    return world->count < 32 ? &world->records[world->count++] : nullptr;
}

void media_state_construct(media_state* state, gfx_context* gfx) {
    fake_log("media_state_construct");
    std::memset((void*)state, 0, sizeof(*state));
    state->gfx = gfx;
    entity_manager_config config{g_core ? g_core->task_manager : nullptr, nullptr, 0};
    if (g_entity_api.entity_entity_manager_create != nullptr) {
        state->gfx_manager = g_entity_api.entity_entity_manager_create(&config);
        state->second_manager = g_entity_api.entity_entity_manager_create(&config);
        state->ui_manager = g_entity_api.entity_entity_manager_create(&config);
    }
    state->camera.speed = 1.0f;
    state->camera.input_active = 1;
    state->tooltip.enabled = 1;
    state->tooltip.state = state;
}

// Side records of the fake (system records), keyed by state.
static struct {
    media_state* state;
    media_fake_world* world;
} g_fake_worlds[16];

static media_fake_world* fake_world_of(media_state* state) {
    for (auto& s : g_fake_worlds) {
        if (s.state == state) return s.world;
    }
    for (auto& s : g_fake_worlds) {
        if (s.state == nullptr) {
            s.state = state;
            s.world = (media_fake_world*)sys_malloc(sizeof(media_fake_world));
            std::memset((void*)s.world, 0, sizeof(media_fake_world));
            return s.world;
        }
    }
    return nullptr;
}

static void fake_world_release(media_state* state) {
    for (auto& s : g_fake_worlds) {
        if (s.state == state) {
            for (u32 i = s.world->count; i > 0; --i) {
                if (s.world->destroy[i - 1] != nullptr) s.world->destroy[i - 1](&s.world->records[i - 1]);
            }
            sys_free(s.world);
            s.state = nullptr;
            s.world = nullptr;
        }
    }
}

typedef void (*system_create_fn)(const void* config, entity_component_system* out);

// Creates one system through its module and registers it with the manager; the state keeps the
// address of the record, which is what the module's functions take.
typedef void (*system_destroy_fn)(entity_component_system* record);

static entity_component_system* make_system(media_state* state, system_create_fn create,
                                            entity_manager* manager, system_destroy_fn destroy = nullptr) {
    media_fake_world* world = fake_world_of(state);
    entity_component_system* record = world ? fake_system(world) : nullptr;
    if (record == nullptr) return nullptr;
    world->destroy[world->count - 1] = destroy;
    std::memset((void*)record, 0, sizeof(*record));
    if (create != nullptr) {
        entity_manager* config_manager = manager;
        create(&config_manager, record);
    }
    if (manager != nullptr && g_entity_api.entity_entity_manager_register_system != nullptr) {
        g_entity_api.entity_entity_manager_register_system(manager, record);
    }
    return record;
}

void media_world_create(media_state* state, u32 entity_count, u16*, void* game_database,
                        debug_menu_context*) {
    fake_log("media_world_create");
    (void)entity_count;
    (void)game_database;
    entity_manager* gm = state->gfx_manager;
    entity_manager* um = state->ui_manager;
    const entity_api& e = g_entity_api;
    const ui_api& u = g_ui_api;
    state->tags = (tag_component_system*)make_system(state, e.tag_component_system_create, gm,
                                                     e.tag_component_system_destroy);
    state->family = (family_component_system*)make_system(state, e.family_component_system_create, gm,
                                                          e.family_component_system_destroy);
    state->events = (event_component_system*)make_system(state, e.event_component_system_create, gm,
                                                         e.event_component_system_destroy);
    state->key_values = (key_value_component_system*)make_system(state, e.key_value_component_system_create,
                                                                 gm, e.key_value_component_system_destroy);
    state->camera_system = (camera_component_system*)make_system(state, e.camera_component_system_create, gm,
                                                                 e.camera_component_system_destroy);
    state->block_cull = (block_cull_component_system*)make_system(state, e.block_cull_component_system_create,
                                                                  gm, e.block_cull_component_system_destroy);
    state->colors = (color_component_system*)make_system(state, e.color_component_system_create, gm,
                                                         e.color_component_system_destroy);
    state->particles = (particle_component_system*)make_system(state, e.particle_component_system_create, gm,
                                                               e.particle_component_system_destroy);
    state->debug_lines = (debugline_component_system*)make_system(state, e.debugline_component_system_create,
                                                                  gm, e.debugline_component_system_destroy);
    state->property = (property_component_system*)make_system(state, e.property_component_system_create, gm,
                                                              e.property_component_system_destroy);
    state->ui_key_values = (key_value_component_system*)make_system(
        state, e.key_value_component_system_create, um, e.key_value_component_system_destroy);
    state->ui_events = (event_component_system*)make_system(state, e.event_component_system_create, um,
                                                            e.event_component_system_destroy);
    state->ui_input = (input_component_system*)make_system(state, u.input_component_system_create, um,
                                                           u.input_component_system_destroy);
    state->ui_screenspace = (screenspace_component_system*)make_system(
        state, u.screenspace_component_system_create, um, u.screenspace_component_system_destroy);
    state->ui_widget_render = (widget_render_component_system*)make_system(
        state, u.widget_render_component_system_create, um, u.widget_render_component_system_destroy);
    {
        media_fake_world* world = fake_world_of(state);
        entity_component_system* fonts = world ? fake_system(world) : nullptr;
        if (fonts != nullptr) {
            std::memset((void*)fonts, 0, sizeof(*fonts));
            entity_manager* config_manager = um;
            if (u.font_component_system_create != nullptr)
                u.font_component_system_create(&config_manager, fonts, nullptr);
            world->destroy[world->count - 1] = u.font_component_system_destroy;
            if (um != nullptr && e.entity_entity_manager_register_system != nullptr) {
                e.entity_entity_manager_register_system(um, fonts);
            }
        }
        state->ui_fonts = (font_component_system*)fonts;
    }
    state->ui_debug_lines = (debugline_component_system*)make_system(
        state, e.debugline_component_system_create, um, e.debugline_component_system_destroy);
    state->ui_property = (property_component_system*)make_system(state, e.property_component_system_create,
                                                                 um, e.property_component_system_destroy);

    // The presentation's own systems, from their fakes, registered with the gfx manager.
    typedef void (*fake_create_fn)(const char* name, entity_component_system* out);
    auto own = [&](fake_create_fn create, const char* name) -> entity_component_system* {
        media_fake_world* world = fake_world_of(state);
        entity_component_system* record = world ? fake_system(world) : nullptr;
        if (record == nullptr) return nullptr;
        std::memset((void*)record, 0, sizeof(*record));
        create(name, record);
        world->destroy[world->count - 1] =
            create == entity_render_fake_create ? entity_render_fake_destroy : world_render_fake_destroy;
        if (gm != nullptr && e.entity_entity_manager_register_system != nullptr) {
            e.entity_entity_manager_register_system(gm, record);
        }
        return record;
    };
    state->anim2d = (anim2d_component_system*)own(entity_render_fake_create, "ANIM2D_SYSTEM");
    state->attach = (attach_component_system*)own(entity_render_fake_create, "ATTACH_SYSTEM");
    state->debugobject = (debugobject_component_system*)own(entity_render_fake_create, "DEBUGOBJECT_SYSTEM");
    state->light = (light_component_system*)own(entity_render_fake_create, "LIGHT_SYSTEM");
    state->model = (model_component_system*)own(entity_render_fake_create, "MODEL_SYSTEM");
    state->postfx = (postfx_component_system*)own(entity_render_fake_create, "POSTFX_SYSTEM");
    state->sprite_animation =
        (sprite_animation_component_system*)own(entity_render_fake_create, "SPRITE_ANIMATION_SYSTEM");
    state->transform = (transform_component_system*)own(entity_render_fake_create, "TRANSFORM_SYSTEM");
    state->fluid = (fluid_gfx_component_system*)own(world_render_fake_create, "FLUID_GFX_SYSTEM");
    state->map_system = (map_component_system*)own(world_render_fake_create, "MAP_SYSTEM");
    state->map_tiles = (map_tiles_component_system*)own(world_render_fake_create, "MAP_TILES_SYSTEM");
    state->vegetation = (vegetation_component_system*)own(world_render_fake_create, "VEGETATION_SYSTEM");
    state->global_light =
        (global_light_component_system*)own(world_render_fake_create, "GLOBAL_LIGHT_SYSTEM");
    entity_component_system* paperdoll = own(world_render_fake_create, "PAPERDOLL_SYSTEM");
    if (paperdoll != nullptr) paperdoll_fake_set_callback(paperdoll, media_paperdoll_callback, state);

    if (g_entity_api.entity_entity_manager_create_entity != nullptr && state->ui_manager != nullptr) {
        entity_create_record record{};
        state->ui_master = g_entity_api.entity_entity_manager_create_entity(state->ui_manager, &record, 1, 0);
    }

    // Texture handles: distinct small numbers, "Normal" colour blindness has none.
    u32 next = 1;
    u32* fixed[] = {&state->tex_brdf_lut,   &state->tex_irradiance,    &state->tex_environment,
                    &state->tex_cracks,     &state->tex_color_grading, &state->tex_clouds,
                    &state->tex_global_fog, &state->tex_mouse_hover,   &state->tex_highlight};
    for (u32* handle : fixed)
        *handle = next++;
    state->tex_color_blindness[0] = 0;
    for (u32 i = 1; i < 9; ++i)
        state->tex_color_blindness[i] = 100 + i;
    for (u32 i = 0; i < 15; ++i)
        state->tex_map_order[i] = 200 + i;

    std::memset((void*)&state->tile_rect, 0, sizeof(state->tile_rect));
    state->light_collector.view = &state->tile_rect;
    state->light_collector.media = state;
    model_collector_state_init(&state->model_collector, &state->light_collector);
}

void media_paperdoll_callback(void* user, const u16* ids, const void* const* blocks, u64 count) {
    fake_log("media_paperdoll_callback");
    (void)user;
    (void)ids;
    (void)blocks;
    (void)count;
}

void media_state_destroy(media_state* state) {
    fake_log("media_state_destroy");
    model_collector_state_free(&state->model_collector);
    light_collector_state_free(&state->light_collector);
    array_free(&state->frame_handlers);
    if (g_entity_api.entity_entity_manager_destroy != nullptr) {
        if (state->ui_manager) g_entity_api.entity_entity_manager_destroy(state->ui_manager);
        if (state->second_manager) g_entity_api.entity_entity_manager_destroy(state->second_manager);
        if (state->gfx_manager) g_entity_api.entity_entity_manager_destroy(state->gfx_manager);
    }
    state->ui_manager = state->second_manager = state->gfx_manager = nullptr;
    fake_world_release(state);
}

void media_request_render_buffers(media_state* state, core_array<render_resource_entry>* list) {
    fake_log("media_request_render_buffers");
    (void)list;
    render_thread* thread = state->gfx ? state->gfx->thread : nullptr;
    if (g_render_api.render_render_thread_create_buffer != nullptr) {
        state->per_frame_ubo = g_render_api.render_render_thread_create_buffer(thread, "per_frame_ubo", 1344);
        state->per_frame_writable_ssbo =
            g_render_api.render_render_thread_create_buffer(thread, "per_frame_writable_ssbo", 2176);
        g_render_api.render_render_thread_create_buffer(thread, "per_frame_gpu_only_ssbo", 16);
    }
    state->descriptor_set_2 = 0x202;
    state->descriptor_set_4 = 0x404;
}

void media_bind_render_targets(media_state*, core_array<render_resource_entry>*) {
    fake_log("media_bind_render_targets");
}

void media_per_frame_pass(media_state*, f64, f64, i64) {
    fake_log("media_per_frame_pass");
}

void media_game_pass(media_state* state) {
    fake_log("media_game_pass");
    if (g_entity_api.entity_entity_manager_commit_pending != nullptr) {
        if (state->gfx_manager) g_entity_api.entity_entity_manager_commit_pending(state->gfx_manager, 0);
        if (state->ui_manager) g_entity_api.entity_entity_manager_commit_pending(state->ui_manager, 0);
    }
}

void media_despawn_family(media_state*) {
    fake_log("media_despawn_family");
}

// The handler list runs from the highest order down; equal orders keep their adding order.
void media_add_frame_handler(media_state* state, void* object, media_frame_handler_fn handler, u32 order) {
    fake_log("media_add_frame_handler");
    media_frame_handler entry{object, handler, order};
    core_array_push(&state->frame_handlers, &entry);
    media_frame_handler* h = state->frame_handlers.data;
    for (u32 i = state->frame_handlers.count - 1; i > 0 && h[i - 1].order < h[i].order; --i) {
        media_frame_handler t = h[i - 1];
        h[i - 1] = h[i];
        h[i] = t;
    }
}

bool media_offer_input(media_state* state, const bus_message* message) {
    for (u32 i = 0; i < state->frame_handlers.count; ++i) {
        const media_frame_handler& h = state->frame_handlers.data[i];
        if (h.handler != nullptr && h.handler(h.object, message)) return true;
    }
    return false;
}

// Input kinds of the fake window messages: u32 at payload 0.
constexpr u32 FAKE_INPUT_SCREENSHOT = 0x5C000001u; // + 0, 1, 2 for the three screenshot kinds

void media_handle_screenshot_input(media_state* state, const bus_message* message) {
    fake_log("media_handle_screenshot_input");
    u32 kind = 0;
    std::memcpy(&kind, message->payload, 4);
    if (kind >= FAKE_INPUT_SCREENSHOT && kind < FAKE_INPUT_SCREENSHOT + 3) {
        state->screenshot_request = kind - FAKE_INPUT_SCREENSHOT + 1;
        return;
    }
    media_offer_input(state, message);
}

static void post(u32 id, const void* payload, u64 size) {
    bus_message message{};
    message.message_id = id;
    std::memcpy(message.payload, payload, size < 128 ? size : 128);
    gamegfx_post(&message);
}

u64 media_post_audio_event(void*, const char* event_name, u32, f32) {
    fake_log(std::string("media_post_audio_event ") + event_name);
    u8 payload[128] = {};
    sys_strncpy((char*)payload, event_name, 95);
    post(FACILITATOR_MSG_AUDIO_TRIGGER, payload, sizeof(payload));
    static u64 instance = 0;
    return ++instance;
}

void media_post_audio_listener(void*, const f32 position[3]) {
    fake_log("media_post_audio_listener");
    post(FACILITATOR_MSG_AUDIO_LISTENER, position, 12);
}

void media_post_audio_global_parameter(void*, const char* name, f32 value, u8 flag) {
    fake_log("media_post_audio_global_parameter");
    u8 payload[128] = {};
    sys_strncpy((char*)payload, name, 95);
    const u64 hash = km_hash(name, std::strlen(name));
    std::memcpy(payload + 96, &hash, 8);
    std::memcpy(payload + 104, &value, 4);
    payload[108] = flag;
    post(FACILITATOR_MSG_AUDIO_GLOBAL_PARAMETER, payload, sizeof(payload));
}

// ---- camera ----

// Matrices are a stand-in projection: matrix k is (k + 1) times the identity with the current
// point as translation, enough to see each one land where it belongs.
static void camera_recompute(camera_state* camera) {
    for (u32 k = 0; k < 6; ++k) {
        f32* m = camera->matrices[k];
        std::memset(m, 0, 64);
        m[0] = m[5] = m[10] = (f32)(k + 1);
        m[15] = 1.0f;
        m[12] = camera->current[0];
        m[13] = camera->current[1];
        m[14] = camera->current[2];
    }
}

void camera_set_world_size(camera_state* camera, u32 width, u32 height) {
    fake_log("camera_set_world_size");
    camera->map_width = width;
    camera->map_height = height;
    camera->current[0] = camera->target[0] = camera->centre[0] = (f32)width * 0.5f;
    camera->current[1] = camera->target[1] = camera->centre[1] = (f32)height * 0.5f;
    camera->bounds[0] = (f32)width;
    camera->bounds[1] = (f32)height;
    camera->bounds[2] = 0.0f;
    camera->bounds[3] = 0.0f;
    camera_recompute(camera);
}

void camera_set_viewport(camera_state* camera, u32 width, u32 height) {
    fake_log("camera_set_viewport");
    camera->viewport_width = width;
    camera->viewport_height = height;
    camera_recompute(camera);
}

void camera_update(camera_state* camera, f64 dt, const void* world_matrices, u8 tooltip_showing) {
    fake_log("camera_update");
    camera->update_count++;
    camera->last_dt = dt;
    camera->last_world_matrices = world_matrices;
    camera->last_tooltip = tooltip_showing;
    f32 step = (f32)(dt * 10.0) * camera->speed;
    if (step > 1.0f) step = 1.0f;
    for (int i = 0; i < 3; ++i)
        camera->current[i] += (camera->target[i] - camera->current[i]) * step;
    camera_recompute(camera);
}

// A tilted view: one pixel is 1/16 cell, and a higher point lies further up the screen.
f32* camera_screen_point_at_z(camera_state* camera, f32 out[3], const u32 screen[2], f32 height) {
    if (camera->viewport_width == 0 || camera->viewport_height == 0) return out;
    out[0] = camera->current[0] + ((f32)screen[0] - (f32)camera->viewport_width * 0.5f) / 16.0f;
    out[1] =
        camera->current[1] + ((f32)screen[1] - (f32)camera->viewport_height * 0.5f) / 16.0f - height * 0.5f;
    out[2] = height;
    return out;
}

void camera_set_input_active(camera_state* camera, u8 active) {
    fake_log("camera_set_input_active");
    camera->input_active = active;
}

bool camera_on_input(void* object, const bus_message*) {
    fake_log("camera_on_input");
    (void)object;
    return false;
}
