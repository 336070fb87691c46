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
#include "media/ui_canvas.h"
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
    entity_component_system records[40];
    void (*destroy[40])(entity_component_system* record);
    u32 count;
};

static entity_component_system* fake_system(media_fake_world* world) {
    return world->count < 40 ? &world->records[world->count++] : nullptr;
}

// ---- key bindings ----

static u64 action_hash(const char* name) {
    return km_hash(name, std::strlen(name));
}

// The default bindings the camera and the screenshot request need, without modifiers: W A S D and
// the arrow keys move the camera, PRINTSCREEN (54) asks for a screenshot.
static void keybind_fake_build(key_binding_table tables[KEY_BINDING_TABLE_COUNT]) {
    for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t) {
        array_init(&tables[t]);
        core_array_resize(&tables[t], MEDIA_KEY_CODE_COUNT);
        std::memset((void*)tables[t].data, 0, MEDIA_KEY_CODE_COUNT * sizeof(key_binding_entry));
    }
    static const struct {
        u32 key;
        const char* action;
    } defaults[] = {
        {19, "GAME_INPUT_CAMERA_DOWN_0"},  {65, "GAME_INPUT_CAMERA_DOWN_1"}, {4, "GAME_INPUT_CAMERA_RIGHT_0"},
        {63, "GAME_INPUT_CAMERA_RIGHT_1"}, {23, "GAME_INPUT_CAMERA_UP_0"},   {66, "GAME_INPUT_CAMERA_UP_1"},
        {1, "GAME_INPUT_CAMERA_LEFT_0"},   {64, "GAME_INPUT_CAMERA_LEFT_1"}, {54, "GAME_INPUT_SCREENSHOT"}};
    for (const auto& d : defaults)
        small_vector_push(&tables[0].data[d.key], action_hash(d.action));
}

static void keybind_fake_free(key_binding_table tables[KEY_BINDING_TABLE_COUNT]) {
    for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t) {
        for (u32 i = 0; i < tables[t].count; ++i)
            small_vector_destroy(&tables[t].data[i]);
        array_free(&tables[t]);
    }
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
    keybind_fake_build(state->key_bindings);
    camera_init(&state->camera, state->key_bindings);
    state->tooltip.enabled = 1;
    state->tooltip.state = state;
    // Render front: no pointer message yet.
    state->pointer_x = 0x7FFFFFFF;
    state->pointer_y = 0x7FFFFFFF;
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
    // Render front: the UI family the despawn walks, and the three per-frame buffers.
    state->ui_family = (family_component_system*)make_system(state, e.family_component_system_create, um,
                                                             e.family_component_system_destroy);
    if (g_render_api.render_render_thread_create_buffer != nullptr) {
        render_thread* thread = state->gfx ? state->gfx->thread : nullptr;
        state->per_frame_ubo = g_render_api.render_render_thread_create_buffer(thread, "per_frame_ubo", 1344);
        state->per_frame_writable_ssbo =
            g_render_api.render_render_thread_create_buffer(thread, "per_frame_writable_ssbo", 2176);
        state->per_frame_gpu_only_ssbo =
            g_render_api.render_render_thread_create_buffer(thread, "per_frame_gpu_only_ssbo", 16);
    }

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

    // The canvas pan and zoom answers the UI entity files' "ui_canvas" response (option byte 8).
    if (g_ui_api.input_component_system_register_input_responses != nullptr && state->ui_input != nullptr) {
        typedef bool (*response_fn)(const ui_canvas_response_context*, u8 out[2]);
        typedef void (*register_fn)(input_component_system*, const response_fn*, const char* const*,
                                    const u8*, u64);
        static const response_fn responses[1] = {ui_canvas_input_response};
        static const char* const names[1] = {"ui_canvas"};
        static const u8 flags[1] = {8};
        ((register_fn)g_ui_api.input_component_system_register_input_responses)(state->ui_input, responses,
                                                                                names, flags, 1);
    }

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
    array_free(&state->pending_ui_enables);
    keybind_fake_free(state->key_bindings);
    camera_bind_debug_switches(nullptr, nullptr);
    if (g_entity_api.entity_entity_manager_destroy != nullptr) {
        if (state->ui_manager) g_entity_api.entity_entity_manager_destroy(state->ui_manager);
        if (state->second_manager) g_entity_api.entity_entity_manager_destroy(state->second_manager);
        if (state->gfx_manager) g_entity_api.entity_entity_manager_destroy(state->gfx_manager);
    }
    state->ui_manager = state->second_manager = state->gfx_manager = nullptr;
    fake_world_release(state);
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

// Each of the four window messages is handed on in its own slot; a key message brings the
// actions bound to its code without modifiers.
bool media_offer_input(media_state* state, const bus_message* message) {
    // Window messages 1 to 4 are message 1, message 2, key and mouse; the handlers take them in the
    // order message 1, key, message 2, mouse.
    static const u32 slots[4] = {0, 2, 1, 3};
    const u32 number = message->message_id - 0xD5CE0001u;
    if (number >= 4) return false;
    const u32 slot = slots[number];
    const u8* payload[4] = {};
    payload[slot] = message->payload;
    media_action_list actions{nullptr, 0, nullptr};
    if (slot == 1) {
        const i32 code = input_read_i32(message->payload, KEY_RECORD_CODE);
        const key_binding_table* table = &state->key_bindings[0];
        if (code >= 0 && (u32)code < MEDIA_KEY_CODE_COUNT && (u32)code < table->count) {
            const key_binding_entry* entry = &table->data[code];
            actions = {small_vector_data(entry), small_vector_size(entry), message->payload};
        }
    }
    for (u32 i = 0; i < state->frame_handlers.count; ++i) {
        const media_frame_handler& h = state->frame_handlers.data[i];
        if (h.handler != nullptr &&
            h.handler(h.object, payload[0], payload[1], payload[2], payload[3], &actions))
            return true;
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
