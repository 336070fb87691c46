// Module start-up, the window loop and the crash dialog.
#include "media/media_module.h"

#include <atomic>
#include <cstring>

#include "api/messages.h"
#include "api/outside_api.h"
#include "core/array.h"
#include "core/bus.h"
#include "core/command_option.h"
#include "core/reactor.h"
#include "core/run_clock.h"
#include "km_sys/assertion.h"
#include "km_sys/debugger.h"
#include "km_sys/format.h"
#include "km_sys/print.h"

namespace {

gfx_plugin plugin_table;

constexpr u32 WAIT_FOREVER = BUS_WAIT_FOREVER;

constexpr u64 DEFAULT_WIDTH = 1280;
constexpr u64 DEFAULT_HEIGHT = 1024;
// Sizes travel on as u16 (resize messages) and u32 (render context); larger ones are refused.
constexpr u64 MAX_WINDOW_SIZE = 65535;

const char* const media_dependencies[] = {"window", "render", "entity", "ui",   "texture",
                                          "audio",  "font",   "image",  nullptr};

std::atomic<u8> crash_dialog_shown{0};

COMMAND_OPTION_STATIC(media_option_fullscreen, 0, "media-fullscreen", "Set window to fullscreen", 0, 1,
                      COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(media_option_width, 0, "media-width", "Set width for window", 0, 1,
                      COMMAND_OPTION_UNSIGNED);
COMMAND_OPTION_STATIC(media_option_height, 0, "media-height", "Set height for window", 0, 1,
                      COMMAND_OPTION_UNSIGNED);
COMMAND_OPTION_STATIC(media_option_x, 'x', "media-x", "Set x coordinate for window", 0, 1,
                      COMMAND_OPTION_SIGNED);
COMMAND_OPTION_STATIC(media_option_y, 'y', "media-y", "Set y coordinate for window", 0, 1,
                      COMMAND_OPTION_SIGNED);

// A window size option: its value when it lies in 1..65535, else reported and the default kept.
// A text that is no number reads as not given; the parse has reported it.
u64 read_size_option(const command_option_handle* option, const char* name, u64 fallback) {
    u64 value = 0;
    if (!command_option_try_get_uint(option, &value)) return fallback;
    if (value >= 1 && value <= MAX_WINDOW_SIZE) return value;
    const char* text = nullptr;
    command_option_try_get_string(option, &text);
    sys_perrorf("%s: '%s' is not a size from 1 to 65535; using %lu\n", name, text != nullptr ? text : "",
                fallback);
    return fallback;
}

u64 read_word(const void* object, u64 offset) {
    u64 word;
    std::memcpy(&word, (const u8*)object + offset, sizeof(word));
    return word;
}

// The exit code a quit carries in its first four payload bytes: 0 in a plain quit, another value
// from a module that ends the run as a failure.
i32 quit_exit_code(const bus_message& quit) {
    i32 code;
    std::memcpy(&code, quit.payload, sizeof(code));
    return code;
}

// A failed start: say why, stop every thread and report failure to the launcher.
i32 fail_start(const char* what) {
    sys_perrorf("media: could not create the %s; quitting\n", what);
    bus_message quit{};
    quit.message_id = CORE_MSG_QUIT;
    message_bus_post(&g_core->bus, &quit);
    return 1;
}

} // namespace

void media_init(const gfx_plugin* plugin, u64, u8, const char* const** dependencies) {
    plugin_table = *plugin;
    media_gfx_plugin = &plugin_table;
    g_core->entry = media_main;

    mailbox* box = message_bus_get_mailbox(&g_core->bus);
    bus_message templates[3] = {};
    templates[0].message_id = FACILITATOR_MSG_CONFIG;
    templates[1].message_id = MEDIA_MSG_GFX_DONE;
    templates[2].message_id = MEDIA_MSG_SET_CURSOR;
    mailbox_subscribe_range(box, templates, templates + 3, BUS_MATCH_ID);

    reactor_spawn_worker(g_core, gfx_func, nullptr, "gfx");
    reactor_spawn_worker(g_core, audio_func, nullptr, "audio");

    if (dependencies != nullptr) *dependencies = media_dependencies;

    if (!command_option_is_set(&core_option_console) && !sys_is_debugger_present())
        sys_assert_add_callback(media_crash_dialog, nullptr);
}

i32 media_fini(void) {
    return 0;
}

void media_read_window_settings(media_window_settings* out) {
    out->width = read_size_option(&media_option_width, "media-width", DEFAULT_WIDTH);
    out->height = read_size_option(&media_option_height, "media-height", DEFAULT_HEIGHT);
    out->x = 0;
    out->y = 0;
    const bool has_x = command_option_try_get_int(&media_option_x, &out->x);
    const bool has_y = command_option_try_get_int(&media_option_y, &out->y);
    out->centred = (has_x || has_y) ? 0 : 1;
    out->mode = 2;
    const char* mode = nullptr;
    if (command_option_try_get_string(&media_option_fullscreen, &mode) && mode != nullptr) {
        if (std::strcmp(mode, "windowed") == 0)
            out->mode = 0;
        else if (std::strcmp(mode, "fullscreen") == 0)
            out->mode = 1;
    }
}

i32 media_main(i32, char**) {
    mailbox* box = message_bus_get_mailbox(&g_core->bus);
    core_array<bus_message> batch{};

    // Waiting for the configuration; a quit or a finished render thread ends the run here.
    void* facilitator = nullptr;
    u64 config_words[3] = {};
    u32 config_value = 0;
    while (facilitator == nullptr) {
        mailbox_wait(box, &batch, WAIT_FOREVER);
        for (u32 i = 0; i < batch.count; ++i) {
            const bus_message& m = batch.data[i];
            if (m.message_id == MEDIA_MSG_GFX_DONE || m.message_id == CORE_MSG_QUIT) {
                const i32 exit_code = m.message_id == CORE_MSG_QUIT ? quit_exit_code(m) : 0;
                array_free(&batch);
                return exit_code;
            }
            if (m.message_id == FACILITATOR_MSG_CONFIG) {
                facilitator = (void*)(uintptr_t)read_word(m.payload, 0);
                config_words[0] = read_word(m.payload, 8);
                config_words[1] = read_word(m.payload, 16);
                std::memcpy(&config_value, m.payload + 24, sizeof(config_value));
            }
        }
    }

    // Opening.
    const facilitator_gamecore* object = (const facilitator_gamecore*)facilitator;
    const window_ctx_create_record context_record{(u64)(uintptr_t)object->archive};
    window_ctx* context = g_window_api.window_window_ctx_create(&context_record);
    if (context == nullptr) {
        array_free(&batch);
        return fail_start("window context");
    }

    media_window_settings settings;
    media_read_window_settings(&settings);
    localization_manager* localization = object->localization;
    window_create_record window_record{};
    window_record.title =
        g_localization_api.localization_localization_manager_localize_no_params(localization, "GAME_TITLE");
    window_record.mode = settings.mode;
    window_record.centred = settings.centred;
    window_record.x = settings.x;
    window_record.y = settings.y;
    window_record.width = settings.width;
    window_record.height = settings.height;
    window_handle* window = g_window_api.window_window_create(context, &window_record);
    if (window == nullptr) {
        g_window_api.window_window_ctx_destroy(context);
        array_free(&batch);
        return fail_start("window");
    }

    render_ctx_create_record render_record{};
    render_record.width = (u32)settings.width;
    render_record.height = (u32)settings.height;
    render_record.reserved_minus_one = -1;
    render_record.config_word_1 = config_words[0];
    render_record.config_value = config_value;
    render_record.reserved_zero = 0;
    render_record.engine_name = "Kilnmark";
    render_record.engine_version = 0x400000;
    render_record.config_word_2 = config_words[1];
    render_record.window = window;
    render_record.native_window = g_window_api.window_window_get_native(window);
    render_ctx* render = g_render_api.render_render_ctx_create(&render_record);
    if (render == nullptr) {
        g_window_api.window_post_destroy_message(window);
        g_window_api.window_window_idle(window);
        g_window_api.window_window_ctx_destroy(context);
        array_free(&batch);
        return fail_start("render context");
    }

    bus_message handover{};
    handover.message_id = MEDIA_MSG_RENDER_CONTEXT;
    const u64 render_word = (u64)(uintptr_t)render;
    std::memcpy(handover.payload, &render_word, sizeof(render_word));
    message_bus_post(&g_core->bus, &handover);
    g_window_api.window_set_cursor(window, "hand");

    // Pumping until the render thread has finished with the render context. A quit is the render
    // thread's to act on; here only its exit code is kept, the first one that is not 0. A render
    // thread that has not stopped within the shut-down's bound of the quit (longer while a file of
    // the run is still being written) does not hold the process: the run ends with the quit's code,
    // the contexts left to the thread that may still use them.
    bool finished = false;
    i32 exit_code = 0;
    bool quit_heard = false;
    reactor_shutdown_wait wait;
    wait.bounded_exit_code = &exit_code;
    u64 quit_at = 0, looked_at = 0;
    run_clock clock;
    run_clock_start(&clock);
    while (!finished) {
        // After the quit the loop only waits for the render thread: steps of 10 ms leave the
        // processor to the threads it waits for, and a timer slack stretches them less.
        const u32 step_ms = quit_heard ? 10 : 1;
        mailbox_wait(box, &batch, step_ms);
        run_clock_advance(&clock, step_ms);
        g_window_api.window_window_idle(window);
        for (u32 i = 0; i < batch.count; ++i) {
            const bus_message& m = batch.data[i];
            if (m.message_id == MEDIA_MSG_GFX_DONE) {
                g_window_api.window_post_destroy_message(window);
                g_window_api.window_window_idle(window);
                finished = true;
            } else if (m.message_id == MEDIA_MSG_SET_CURSOR && !finished) {
                // The name must end inside the payload.
                char name[sizeof(m.payload) + 1];
                std::memcpy(name, m.payload, sizeof(m.payload));
                name[sizeof(m.payload)] = 0;
                g_window_api.window_set_cursor(window, name);
            } else if (m.message_id == CORE_MSG_QUIT) {
                if (exit_code == 0) exit_code = quit_exit_code(m);
                if (!quit_heard) quit_at = looked_at = run_clock_now(&clock);
                quit_heard = true;
            }
        }
        if (finished || !quit_heard) continue;
        const u64 now = run_clock_now(&clock);
        const u64 waited = now - quit_at;
        const bool goes_on = reactor_shutdown_wait_goes_on(g_core, &wait, waited, now - looked_at);
        looked_at = now;
        if (!goes_on) {
            // The end is bounded by now (the wait's look past the bound): nothing said from here
            // holds the run, and what was written of a file the wait gave up on goes first.
            reactor_give_up_writes(g_core->shutdown_limit_ms, waited);
            sys_perrorf("media: the render thread 'gfx' did not stop within %lu ms of the quit; the run ends "
                        "with exit code %i\n",
                        waited, exit_code);
            array_free(&batch);
            return exit_code;
        }
    }

    g_render_api.render_render_ctx_destroy(render);
    g_window_api.window_window_ctx_destroy(context);
    array_free(&batch);
    return exit_code;
}

void media_crash_format(char caption[MEDIA_CRASH_CAPTION_SIZE], char text[MEDIA_CRASH_TEXT_SIZE],
                        const char* condition, const char* file, u32 line, const char* report) {
    const u64 caption_length =
        sys_snprintf(caption, MEDIA_CRASH_CAPTION_SIZE - 1, "%s: The game has crashed.", "orfl");
    caption[caption_length] = 0;
    const u64 length = sys_snprintf(
        text, MEDIA_CRASH_TEXT_SIZE - 1,
        "```Error: %s\n\nAssertion failed: %s\n\nFile: %s\nLine: %i\n\nWe would love to see this error "
        "message, "
        "so we can have a chance to fix the problem. \n\nIf you want to help us with this, please press "
        "CTRL+C to "
        "copy this text, then send it to %s or join us on Discord and show us there: <%s> ```\n\n",
        report != nullptr ? report : "<unspecified>", condition != nullptr ? condition : "",
        file != nullptr ? file : "", (i32)line, "crash-reports@example.invalid",
        "https://example.invalid/community");
    text[length] = 0;
    // A cut text still ends with its closing fence.
    if (length > 4090) {
        text[4091] = '`';
        text[4092] = '`';
        text[4093] = '`';
        text[4094] = 0;
    }
}

void media_crash_dialog(void*, const char* condition, const char* file, u32 line, const char* report) {
    if (crash_dialog_shown.exchange(1) != 0) return;
    char caption[MEDIA_CRASH_CAPTION_SIZE];
    char text[MEDIA_CRASH_TEXT_SIZE];
    media_crash_format(caption, text, condition, file, line, report);
    // Before the window module is bound there is no box to show: the text is printed instead.
    if (g_window_api.window_show_message_box != nullptr)
        g_window_api.window_show_message_box(nullptr, caption, text, 0);
    else
        sys_perrorf("%s\n%s", caption, text);
}

void media_crash_dialog_rearm() {
    crash_dialog_shown.store(0);
}
