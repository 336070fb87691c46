// The presentation plug-in: subscriptions, render passes, state creation and teardown, and the
// dispatch of the messages the "gfx" thread receives.
#include "orfl/media/gamegfx/plugin.h"

#include <cstring>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "core/reactor.h"
#include "km_sys/compress.h"
#include "km_sys/format.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/gamegfx/gsync.h"
#include "orfl/media/gamegfx/map_sync.h"
#include "orfl/media/gamegfx/options.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/gamegfx/world_setup.h"

// ---- table ----

gfx_plugin* gamegfx_get_plugin(gfx_plugin* table) {
    // Fills the caller's table with the six entry points and returns that same table.
    table->subscribe = gamegfx_subscribe;
    table->setup_device = gamegfx_register_renderpasses;
    table->create = gamegfx_create;
    table->destroy = gamegfx_destroy;
    table->frame = gamegfx_frame;
    table->on_message = gamegfx_on_message;
    return table;
}

void gamegfx_subscribe(mailbox* box) {
    bus_message message{};
    message.message_id = GAME_MSG_0002;
    // GAME_MSG_0002 is subscribed with match flags 0, while every window message below is matched
    // by id.
    mailbox_subscribe(box, &message, 0);
    const u32 window_ids[] = {WINDOW_MSG_MOUSE,   WINDOW_MSG_INPUT_1, WINDOW_MSG_KEY,
                              WINDOW_MSG_INPUT_2, WINDOW_MSG_FOCUS,   WINDOW_MSG_RESIZE};
    for (u32 id : window_ids) {
        message.message_id = id;
        mailbox_subscribe(box, &message, BUS_MATCH_ID);
    }
}

// ---- render passes ----

static const renderpass_binding g_list1[] = {{0, 7, 0}};
static const renderpass_binding g_list2[] = {{0, 7, 0}, {1, 7, 0}};
static const renderpass_binding g_list4[] = {{0, 7, 0}, {1, 7, 0}, {2, 7, 0}, {3, 7, 0}};
static const renderpass_binding g_list_postfx[] = {{0, 7, 0}, {1, 7, 0}, {5, 7, 0}, {6, 7, 0}, {4, 7, 0}};
static const renderpass_binding g_list_swapchain[] = {{0, 7, 0}, {1, 7, 0}, {5, 4, 0}, {7, 4, 0}, {8, 4, 0}};

// Expands to the list pointer and its element count, filling a row's bindings and binding_count
// together.
#define BINDINGS(list) list, sizeof(list) / sizeof(list[0])

// The caller must pass room for exactly ten descriptors. Each row is copied field by field into a
// zeroed descriptor, in index order.
void gamegfx_fill_renderpasses(renderpass_descriptor passes[10]) {
    std::memset(passes, 0, sizeof(renderpass_descriptor) * 10);
    struct row {
        const char* name;
        u32 a, b, kind, width, height, c, colour;
        u8 d;
        u32 percent;
        u8 e, f;
        const renderpass_binding* bindings;
        u64 binding_count;
    };
    u64 samples = gamegfx_option_uint(&playfront_option_msaa, PLAYFRONT_DEFAULT_MSAA);
    // The MSAA option is raised to at least 2. An option of 0 or 1 gives 2 samples; 4 stays 4.
    if (samples < 2) samples = 2;
    const u64 scaling =
        gamegfx_option_uint(&playfront_option_resolution_scaling, PLAYFRONT_DEFAULT_RESOLUTION_SCALING);
    const row rows[10] = {
        {"transfer", 0, 0, 8, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, nullptr, 0},
        {"compute", 0, 0, 4, 0, 0, 0, 0xFFFF00FFu, 0, 0, 0, 0, BINDINGS(g_list1)},
        {"shadow", 0x4F, 0, 2, 512, 512, 16, 0xFF7F7F7Fu, 0, 0, 0, 0, BINDINGS(g_list2)},
        {"shadow_hires", 0x4F, 0, 2, 2048, 2048, 0, 0xFF505050u, 0, 0, 0, 0, BINDINGS(g_list2)},
        {"select", 0x51, 33, 3, 0, 0, 0, 0xFFFF7F7Fu, 1, 25, 0, 0, BINDINGS(g_list2)},
        {"world", 0x51, 50, 3, 0, 0, 0, 0xFF00FF00u, 1, (u32)scaling, 0, 0, BINDINGS(g_list4)},
        {"mapmode", 0x51, 1, 3, 0, 0, 0, 0xFF7FFF00u, 1, 25, 0, 0, BINDINGS(g_list4)},
        {"ui", 0x50, 16, 1, 0, 0, 0, 0xFFFF0000u, 1, 0, 0, 0, BINDINGS(g_list2)},
        {"postfx", 0, 0, 4, 0, 0, 0, 0xFF00FFFFu, 0, 0, 0, 0, BINDINGS(g_list_postfx)},
        {"swapchain", 0, 0, 4, 0, 0, 0, 0xFF0096FFu, 0, 0, 1, 1, BINDINGS(g_list_swapchain)},
    };
    for (u32 i = 0; i < 10; ++i) {
        renderpass_descriptor& p = passes[i];
        const row& r = rows[i];
        // The size limit is one byte short of the buffer, so a name longer than the buffer is cut.
        sys_snprintf(p.name, sizeof(p.name) - 1, "%s", r.name);
        p.word_a = r.a;
        p.word_b = r.b;
        p.kind = r.kind;
        // Only the world pass gets the sample count; every other pass gets 0.
        p.samples = i == PASS_WORLD ? samples : 0;
        p.width = r.width;
        p.height = r.height;
        p.word_c = r.c;
        p.colour = r.colour;
        p.flag_d = r.d;
        p.percent = r.percent;
        p.flag_e = r.e;
        p.flag_f = r.f;
        p.bindings = r.bindings;
        p.binding_count = r.binding_count;
    }
}

void gamegfx_register_renderpasses(render_device* device) {
    renderpass_descriptor passes[10];
    gamegfx_fill_renderpasses(passes);
    // Registers all ten passes in one call, in the order of the rows.
    g_render_api.render_render_device_register_renderpass(device, passes, 10);
}

// ---- state ----

media_state* gamegfx_create(gfx_context* context) {
    // A failed allocation returns null before any initialisation runs.
    media_state* state = (media_state*)sys_malloc(sizeof(media_state));
    if (state == nullptr) return nullptr;
    return gamegfx_state_init(state, context);
}

media_state* gamegfx_state_init(media_state* state, gfx_context* context) {
    // Construction zeroes the whole record, the presentation's own fields included (they now lie
    // in the libraries' parts as well as here), and sets none of them.
    media_state_construct(state, context);
    // These defaults have to come after construction, which zeroes the whole record.
    state->game_speed = 0x10000;
    state->show_cursor_light = 1;
    state->window_focused = 1;
    debuginator_ui_create(&state->debug_menu);
    state->resolution_scale =
        gamegfx_option_uint(&playfront_option_resolution_scaling, PLAYFRONT_DEFAULT_RESOLUTION_SCALING);
    // The stored UI scale is the option held in 50 to 200 percent. For example, an option of 300
    // is stored as 200.
    state->ui_scale = playfront_ui_scaling();
    const u32 seed = crypto_get_rand32();
    state->noise_rng.increment = 3;
    // Seeds the PCG state from a random 32-bit value. With increment 3, a seed of 0 would give the
    // state 3 * PCG32_MULTIPLIER + 3.
    state->noise_rng.state = ((u64)seed + 3) * PCG32_MULTIPLIER + 3;
    gamegfx_debug_values_reset(&state->debug);
    state->self = state;
    return state;
}

void gamegfx_destroy(media_state* state) {
    // A null state is ignored. Otherwise the state is torn down before its memory is freed.
    if (state == nullptr) return;
    gamegfx_state_teardown(state);
    sys_free(state);
}

// Frees the presentation's own members before media_state_destroy tears down the shared state. The
// filter model is destroyed here first and again inside that teardown.
void gamegfx_state_teardown(media_state* state) {
    array_free(&state->cull_dirty_entities);
    array_free(&state->cull_dirty_bits);
    gsync_state_free(state);
    command_ui_release(&state->command_ui);
    filter_ui_model_destroy(&state->filter_model);
    debuginator_ui_destroy(&state->debug_menu);
    media_state_destroy(state);
}

void gamegfx_set_preview_image(void* main_handle, const void* data, u64 size) {
    g_main_api.main_main_set_preview_image((game_main*)main_handle, data, size);
}

// ---- messages ----

void gamegfx_open_device_frame(media_state* state) {
    // Marks the device frame as open, then prepares the device and begins the transfer pass.
    state->device_prepared = 1;
    render_device* device = state->gfx ? state->gfx->device : nullptr;
    g_render_api.render_render_device_prepare(device);
    g_render_api.render_render_device_begin_renderpass(device, nullptr, PASS_TRANSFER);
}

// Reads 8 bytes from the given byte offset of the payload. memcpy works whatever the alignment of
// that offset.
static u64 payload_word(const bus_message* message, u32 byte) {
    u64 word;
    std::memcpy(&word, message->payload + byte, 8);
    return word;
}

void gamegfx_on_message(media_state* state, const bus_message* message) {
    // Once the world is ready, a frame that is not yet open is opened before any message is
    // handled.
    if (state->device_prepared == 0 && state->world_ready == 1) gamegfx_open_device_frame(state);
    const u32 id = message->message_id;
    game_main* main = (game_main*)state->main_handle;
    switch (id) {
    case GAME_MSG_0002: {
        // Payload word 0 becomes the main handle. The local main is read again so the call below
        // uses the new handle, not the one read before the switch.
        state->main_handle = (void*)(uintptr_t)payload_word(message, 0);
        main = (game_main*)state->main_handle;
        g_main_api.main_main_set_debuginator_shared_settings(main, &g_debug_shared_settings);
        bus_message answer{};
        answer.message_id = GAME_MSG_0003;
        gamegfx_post(&answer);
        return;
    }
    case GAME_MSG_0001: {
        // One world per state: a second announcement would build over the systems already there.
        if (state->world_ready) {
            KM_LOG("GFX", "GAMEGFX", "a second game world was announced while one exists; ignored\n");
            return;
        }
        // The world is built only after the database pointer is stored; the property systems are
        // then registered with main and with the database, and the device frame is opened.
        state->game_database = (void*)(uintptr_t)payload_word(message, 0);
        gamegfx_world_setup(state);
        postfx_component_system_set_preview_callback(state->postfx, state->main_handle,
                                                     gamegfx_set_preview_image);
        g_main_api.main_main_register_property_main(main, state->property);
        g_main_api.main_main_register_property_main(main, state->ui_property);
        g_main_api.main_main_register_property_database(main, state->property);
        g_main_api.main_main_register_property_database(main, state->ui_property);
        gamegfx_open_device_frame(state);
        return;
    }
    case GAME_MSG_0004: {
        const property_value argument{};
        // The payload word at byte 96 is taken as an event hash and triggered on the UI event
        // system with an empty argument.
        g_entity_api.event_component_system_trigger_event_hash(state->ui_events, payload_word(message, 96),
                                                               &argument, 0);
        return;
    }
    case WINDOW_MSG_RESIZE:
        return;
    case WINDOW_MSG_FOCUS: {
        // Payload byte 0 holds the new focus state.
        state->window_focused = message->payload[0];
        if (state->window_focused == 0) {
            camera_set_input_active(&state->camera, 0);
            // UI input locks are cleared only once the world is ready; a pause is requested only
            // when the option allows it and the game state is complete.
            if (state->world_ready) g_ui_api.input_component_system_clear_locks(state->ui_input);
            if (gamegfx_option_bool(&playfront_option_pause_when_focus_lost,
                                    PLAYFRONT_DEFAULT_PAUSE_WHEN_FOCUS_LOST) &&
                state->game_state_complete) {
                gamegfx_post_pause_request(state);
            }
        }
        return;
    }
    default:
        break;
    }
    // This range check depends on the numeric order of the window message ids. RESIZE and FOCUS
    // have already returned above.
    if (id >= WINDOW_MSG_INPUT_1 && id <= WINDOW_MSG_MOUSE) {
        media_handle_screenshot_input(state, message);
        return;
    }
    // Every message not handled above goes to the lobby.
    lobby_state_on_event(&state->lobby, message);
}
