// Stand-in for the media runtime and render front until that subsystem lands: each operation
// records its call and keeps the least state the presentation core relies on.
#include <cmath>
#include <cstring>

#include "core/containers.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/text.h"
#include "media/media_module.h"
#include "media/media_state.h"
#include "media/spawn_listener.h"
#include "media/world_callbacks.h"
#include "media/world_names.h"
#include "media/ui_canvas.h"
#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/outside_api.h"
#include "orfl/media/entity_render.h"
#include "orfl/media/key_bindings.h"
#include "orfl/media/ui_property.h"
#include "orfl/media/world_render.h"

// ---- the shared record of calls ----

static std::vector<std::string>& log_storage() {
    static std::vector<std::string> entries;
    return entries;
}
// Each overload stores its own copy of the name, so the log keeps the order in which calls were
// made.
void fake_log(const char* name) {
    log_storage().push_back(name);
}
void fake_log(const std::string& name) {
    log_storage().push_back(name);
}
// Hands back the live vector by reference, so callers can read the record, change it or clear it
// directly.
std::vector<std::string>& fake_log_entries() {
    return log_storage();
}
// Empties both the name log and the posted-message list, so after this call neither holds anything
// from an earlier run.
void fake_log_clear() {
    log_storage().clear();
    fake_posted_messages().clear();
}
std::vector<bus_message>& fake_posted_messages() {
    static std::vector<bus_message> messages;
    return messages;
}

// ---- state ----

// Each entity-module system pointer in the state points at the record its create function filled.
constexpr u32 MEDIA_FAKE_SYSTEM_CAPACITY = 48;
// Records are handed out in creation order: destroy[i] belongs to records[i], and count is how
// many of the 48 slots are taken.
struct media_fake_world {
    entity_component_system records[MEDIA_FAKE_SYSTEM_CAPACITY];
    void (*destroy[MEDIA_FAKE_SYSTEM_CAPACITY])(entity_component_system* record);
    u32 count;
};

// Takes the next free record and increments count, so count - 1 is the index of the slot just
// taken. Once all 48 slots are taken it returns nullptr and leaves count at 48.
static entity_component_system* fake_system(media_fake_world* world) {
    return world->count < MEDIA_FAKE_SYSTEM_CAPACITY ? &world->records[world->count++] : nullptr;
}

// ---- key bindings ----

static void key_binding_tables_free(key_binding_table tables[KEY_BINDING_TABLE_COUNT]) {
    // Each element's small vector is destroyed before array_free releases the storage that holds
    // those elements.
    for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t) {
        for (u32 i = 0; i < tables[t].count; ++i)
            small_vector_destroy(&tables[t].data[i]);
        array_free(&tables[t]);
    }
}

// The memset leaves every pointer, count and array in the state zero or empty. Anything the steps
// below skip, such as the managers when the entity API lacks its create function, stays null, and
// later code checks for that.
void media_state_construct(media_state* state, gfx_context* gfx) {
    fake_log("media_state_construct");
    std::memset((void*)state, 0, sizeof(*state));
    state->gfx = gfx;
    // The task manager comes from g_core only when g_core is set; otherwise the config carries a
    // null task manager.
    entity_manager_config config{g_core ? g_core->task_manager : nullptr, nullptr, 0};
    if (g_entity_api.entity_entity_manager_create != nullptr) {
        state->gfx_manager = g_entity_api.entity_entity_manager_create(&config);
        state->second_manager = g_entity_api.entity_entity_manager_create(&config);
        state->ui_manager = g_entity_api.entity_entity_manager_create(&config);
    }
    // The layout follows the language of the facilitator's localization manager, when the
    // configuration has come; the default layout otherwise.
    localization_manager* const* localization =
        gfx != nullptr && gfx->config != nullptr
            ? (localization_manager* const*)((const u8*)gfx->config + FACILITATOR_LOCALIZATION_OFFSET)
            : nullptr;
    // The localization pointer is read at a fixed byte offset inside gfx->config.
    // keybind_defaults_build gets nullptr when either gfx or its config is missing.
    keybind_defaults_build(state->key_bindings, localization);
    // This runs after keybind_defaults_build because camera_init takes the tables that call has
    // just filled.
    camera_init(&state->camera, state->key_bindings);
    media_input_state_init(&state->input);
    state->tooltip.enabled = 1;
    state->tooltip.state = state;
}

// Side records of the fake (system records), keyed by state.
static struct {
    // There are sixteen slots, each pairing a state with its side record, so at most sixteen
    // states can hold records at the same time.
    media_state* state;
    media_fake_world* world;
} g_fake_worlds[16];

// Returns the existing record for the state if there is one. Otherwise it claims the first empty
// slot with a freshly zeroed heap record, so the record appears on first use. It returns nullptr
// when all sixteen slots belong to other states.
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

// Runs each record's destroy function in reverse creation order, skipping null ones, then frees
// the side record and empties the slot for reuse. With count 3, for example, it calls destroy[2],
// then destroy[1], then destroy[0].
static void fake_world_release(media_state* state) {
    for (auto& s : g_fake_worlds) {
        if (s.state == state) {
            // Counting i down from count to 1 and indexing with i - 1 lets the loop reach slot 0
            // without wrapping the unsigned counter.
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

// Takes a slot, zeroes it, lets the module's create function fill it, and registers it with the
// manager when both exist. The slot is taken even if create is null. It returns nullptr when the
// state has no side record or no free slot, and the caller's typed field is then null.
static entity_component_system* make_system(media_state* state, system_create_fn create,
                                            entity_manager* manager, system_destroy_fn destroy = nullptr) {
    media_fake_world* world = fake_world_of(state);
    entity_component_system* record = world ? fake_system(world) : nullptr;
    if (record == nullptr) return nullptr;
    // count - 1 is valid here because fake_system has just incremented count for this record.
    world->destroy[world->count - 1] = destroy;
    std::memset((void*)record, 0, sizeof(*record));
    if (create != nullptr) {
        // The config handed to create is the address of a local copy of the manager pointer, so
        // create reads the manager through one level of indirection.
        entity_manager* config_manager = manager;
        create(&config_manager, record);
    }
    if (manager != nullptr && g_entity_api.entity_entity_manager_register_system != nullptr) {
        g_entity_api.entity_entity_manager_register_system(manager, record);
    }
    return record;
}

// Builds the systems in a fixed order: ten on the gfx manager, then the UI-manager systems, then
// the presentation's own systems, spawn and paperdoll. At most 34 of the 48 slots are used.
// Because release runs in reverse, that order is also the teardown order.
void media_world_create(media_state* state, u32 entity_count, u16*, void* game_database,
                        debug_menu_context*) {
    fake_log("media_world_create");
    (void)entity_count;
    (void)game_database;
    entity_manager* gm = state->gfx_manager;
    entity_manager* um = state->ui_manager;
    const entity_api& e = g_entity_api;
    const ui_api& u = g_ui_api;
    // Each result is cast to its typed system pointer and is null whenever no slot could be taken.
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
    // The UI family rings, which the spawn listener and the family despawn walk.
    state->ui_family = (family_component_system*)make_system(state, e.family_component_system_create, um,
                                                             e.family_component_system_destroy);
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
        // Fonts are built by hand because their create function takes a third argument. The slot's
        // destroy function is set even when create is absent, and the zeroed record is still
        // registered.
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
        // ui_fonts stays null when no slot was free.
        state->ui_fonts = (font_component_system*)fonts;
    }
    state->ui_debug_lines = (debugline_component_system*)make_system(
        state, e.debugline_component_system_create, um, e.debugline_component_system_destroy);
    state->ui_property = (property_component_system*)make_system(state, e.property_component_system_create,
                                                                 um, e.property_component_system_destroy);
    // Render front: the three per-frame buffers.
    if (g_render_api.render_render_thread_create_buffer != nullptr) {
        // The three buffers are made only when the render API has its create function; otherwise
        // their fields stay null from the construct memset. The thread is null when the state has
        // no gfx context.
        render_thread* thread = state->gfx ? state->gfx->thread : nullptr;
        state->per_frame_ubo = g_render_api.render_render_thread_create_buffer(thread, "per_frame_ubo", 1344);
        state->per_frame_writable_ssbo =
            g_render_api.render_render_thread_create_buffer(thread, "per_frame_writable_ssbo", 2176);
        state->per_frame_gpu_only_ssbo =
            g_render_api.render_render_thread_create_buffer(thread, "per_frame_gpu_only_ssbo", 16);
    }

    // The presentation's own systems, from their fakes, registered with the gfx manager.
    typedef void (*fake_create_fn)(const char* name, entity_component_system* out);
    // Every presentation system is registered with the gfx manager. Its destroy function is chosen
    // by comparing the create pointer: entity_render_fake_create gets entity_render_fake_destroy,
    // and any other create gets world_render_fake_destroy.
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
    // world_render_fake_create picks what to build by these exact names, and
    // world_render_fake_destroy matches the name stored in the record the same way. A misspelt
    // name builds nothing and destroys nothing.
    state->fluid = (fluid_gfx_component_system*)own(world_render_fake_create, "FLUID_GFX_SYSTEM");
    state->map_system = (map_component_system*)own(world_render_fake_create, "MAP_SYSTEM");
    state->map_tiles = (map_tiles_component_system*)own(world_render_fake_create, "MAP_TILES_SYSTEM");
    state->vegetation = (vegetation_component_system*)own(world_render_fake_create, "VEGETATION_SYSTEM");
    state->global_light =
        (global_light_component_system*)own(world_render_fake_create, "GLOBAL_LIGHT_SYSTEM");
    // What the world callbacks read; the id maps are sized before the world is made.
    media_world_links& links = state->links;
    // This block must follow system creation because it copies the system pointers as they are
    // now. The id maps are likewise captured by their current data pointers.
    links.state = state;
    links.gfx_manager = gm;
    links.ui_manager = um;
    links.tags = state->tags;
    links.ui_property = state->ui_property;
    links.ui_key_values = state->ui_key_values;
    links.ui_family = state->ui_family;
    links.attach = state->attach;
    links.model = state->model;
    links.light = state->light;
    links.game_by_gfx = state->game_by_gfx.data;
    links.gfx_by_game = state->gfx_by_game.data;
    links.map = &state->map;
    links.camera_eye = state->camera.eye;
    // This points into tile_rect, which is zeroed again at the end of this function; the address
    // stays the same.
    links.visible_area = &state->tile_rect.first_column_f;

    // SPAWN: one listener per game event, each with the world links as its user pointer.
    if (e.spawn_component_system_create != nullptr) {
        media_fake_world* world = fake_world_of(state);
        entity_component_system* record = world ? fake_system(world) : nullptr;
        if (record != nullptr) {
            std::memset((void*)record, 0, sizeof(*record));
            world->destroy[world->count - 1] = e.spawn_component_system_destroy;
            // The listener array is heap memory that lives only until create returns, and it is
            // freed right after. world_hashes and property_systems are locals, so they live only
            // within this block.
            spawn_listener_record* listeners =
                (spawn_listener_record*)sys_malloc(sizeof(spawn_listener_record) * MEDIA_GAME_EVENT_COUNT);
            for (u32 i = 0; i < MEDIA_GAME_EVENT_COUNT; ++i) {
                spawn_listener_record& l = listeners[i];
                std::memset((void*)&l, 0, sizeof(l));
                l.user = &links;
                l.listener = media_spawn_listener;
                const char* name = MEDIA_GAME_EVENTS[i];
                // At most sizeof(event_name) - 1 bytes are copied into the zeroed record, so the
                // name always ends in a zero byte and longer names are cut short.
                std::memcpy(l.event_name, name, strnlen(name, sizeof(l.event_name) - 1));
            }
            const u32 world_hashes[2] = {ENTITY_WORLD_UI, ENTITY_WORLD_GFX};
            property_component_system* const property_systems[2] = {state->property, state->ui_property};
            spawn_system_config config;
            std::memset((void*)&config, 0, sizeof(config));
            config.listeners = listeners;
            config.listener_count = MEDIA_GAME_EVENT_COUNT;
            config.world_hashes = world_hashes;
            config.world_count = 2;
            config.property_systems = property_systems;
            config.property_count = 2;
            // The event system record is copied by value when it exists; otherwise config.events
            // stays zeroed.
            if (state->events != nullptr) config.events = *(const entity_component_system*)state->events;
            e.spawn_component_system_create(&config, record);
            sys_free(listeners);
            if (gm != nullptr && e.entity_entity_manager_register_system != nullptr)
                e.entity_entity_manager_register_system(gm, record);
        }
    }

    // This comes after the links are filled because the callback's user pointer is &state->links.
    // No callback is set when no slot was free.
    entity_component_system* paperdoll = own(world_render_fake_create, "PAPERDOLL_SYSTEM");
    if (paperdoll != nullptr) paperdoll_fake_set_callback(paperdoll, paperdoll_spawn_commands, &state->links);

    // The canvas pan and zoom answers the UI entity files' "ui_canvas" response (option byte 8).
    if (g_ui_api.input_component_system_register_input_responses != nullptr && state->ui_input != nullptr) {
        // The registration function is called through a cast to this exact signature: parallel
        // arrays of responses, names and flags, plus their count.
        typedef bool (*response_fn)(const ui_canvas_response_context*, u8 out[2]);
        typedef void (*register_fn)(input_component_system*, const response_fn*, const char* const*,
                                    const u8*, u64);
        // The arrays are static, so they stay valid after this call returns. There is one entry:
        // the "ui_canvas" response with flag value 8.
        static const response_fn responses[1] = {ui_canvas_input_response};
        static const char* const names[1] = {"ui_canvas"};
        static const u8 flags[1] = {8};
        ((register_fn)g_ui_api.input_component_system_register_input_responses)(state->ui_input, responses,
                                                                                names, flags, 1);
    }

    // One UI master entity is made from a single empty creation record, and only when both the API
    // function and the UI manager exist; otherwise ui_master keeps its zero from construct.
    if (g_entity_api.entity_entity_manager_create_entity != nullptr && state->ui_manager != nullptr) {
        entity_create_record record{};
        state->ui_master = g_entity_api.entity_entity_manager_create_entity(state->ui_manager, &record, 1, 0);
    }

    // Texture handles: distinct small numbers, "Normal" colour blindness has none.
    u32 next = 1;
    // The handles get 1 through 9 in the order listed, from tex_brdf_lut = 1 up to tex_highlight =
    // 9.
    u32* fixed[] = {&state->tex_brdf_lut,   &state->tex_irradiance,    &state->tex_environment,
                    &state->tex_cracks,     &state->tex_color_grading, &state->tex_clouds,
                    &state->tex_global_fog, &state->tex_mouse_hover,   &state->tex_highlight};
    for (u32* handle : fixed)
        *handle = next++;
    // Entry 0 gets 0 and entries 1 to 8 get 101 to 108. The map order handles below run from 200
    // to 214.
    state->tex_color_blindness[0] = 0;
    for (u32 i = 1; i < 9; ++i)
        state->tex_color_blindness[i] = 100 + i;
    for (u32 i = 0; i < 15; ++i)
        state->tex_map_order[i] = 200 + i;

    // model_collector_state_init takes the light collector, so the light collector's view and
    // media pointers are set before it.
    std::memset((void*)&state->tile_rect, 0, sizeof(state->tile_rect));
    state->light_collector.view = &state->tile_rect;
    state->light_collector.media = state;
    model_collector_state_init(&state->model_collector, &state->light_collector);
}

// Frees the collectors, the arrays and the key binding tables, then destroys the UI, second and
// gfx managers in that order. Only after that does fake_world_release run each system's destroy
// function.
void media_state_destroy(media_state* state) {
    fake_log("media_state_destroy");
    model_collector_state_free(&state->model_collector);
    light_collector_state_free(&state->light_collector);
    array_free(&state->frame_handlers);
    array_free(&state->links.pending_ui_enables);
    key_binding_tables_free(state->key_bindings);
    camera_bind_debug_switches(nullptr, nullptr);
    if (g_entity_api.entity_entity_manager_destroy != nullptr) {
        if (state->ui_manager) g_entity_api.entity_entity_manager_destroy(state->ui_manager);
        if (state->second_manager) g_entity_api.entity_entity_manager_destroy(state->second_manager);
        if (state->gfx_manager) g_entity_api.entity_entity_manager_destroy(state->gfx_manager);
    }
    // All three managers are nulled, even when the destroy function was absent, so no later code
    // sees a manager that may be gone.
    state->ui_manager = state->second_manager = state->gfx_manager = nullptr;
    fake_world_release(state);
}

// The handler list runs from the highest order down; equal orders keep their adding order.
void media_add_frame_handler(media_state* state, void* object, media_frame_handler_fn handler, u32 order) {
    // The new entry is appended, then moved left while the entry before it has a lower order. For
    // example, with orders 5, 3, 3, adding 4 gives 5, 3, 3, 4, then 5, 3, 4, 3, then 5, 4, 3, 3,
    // and it stops at 5.
    fake_log("media_add_frame_handler");
    media_frame_handler entry{object, handler, order};
    core_array_push(&state->frame_handlers, &entry);
    media_frame_handler* h = state->frame_handlers.data;
    // count - 1 cannot wrap because the push has just made count at least 1. Equal orders fail the
    // comparison, so a new entry stays after existing entries of the same order.
    for (u32 i = state->frame_handlers.count - 1; i > 0 && h[i - 1].order < h[i].order; --i) {
        media_frame_handler t = h[i - 1];
        h[i - 1] = h[i];
        h[i] = t;
    }
}
