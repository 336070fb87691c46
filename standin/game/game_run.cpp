// The game's main run: configuration, hand-over of the main object and the world, the scenario,
// one screenshot key, and the quit.
#include "standin/game/game_run.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

#include "api/messages.h"
#include "api/outside_types.h"
#include "core/bus.h"
#include "core/module.h"
#include "core/reactor.h"
#include "facilitator/facilitator.h"
#include "facilitator/gamecore.h"
#include "km_sys/print.h"
#include "standin/common/test_hook.h"
#include "standin/common/work_count.h"
#include "standin/game/click_wait.h"
#include "standin/game/game_archive.h"
#include "standin/game/game_requests.h"
#include "standin/game/game_facilitator.h"
#include "standin/game/game_world.h"
#include "standin/render/render_hooks.h"
#include "standin/ui/ui_hooks.h"
#include "standin/window/window_hooks.h"

namespace {

// Mouse record kinds: the primary button, the secondary button, a move.
constexpr u32 MOUSE_PRIMARY = 0, MOUSE_SECONDARY = 2, MOUSE_MOVE = 4;
constexpr i32 KEY_PRINTSCREEN = 54;
constexpr u32 POLL_MS = 5;

// The world record of GAME_MSG_0001 is read up to its 27th word.
static_assert(sizeof(game_database) >= 27 * 8);

// The game owns the object for the whole process: the presentation keeps the pointer, and its
// change listeners stay registered on it.
facilitator_gamecore g_facilitator;
game_run_report g_report;
u64 g_held_here; // reads the current held tick has been held for since its click (presentation's thread)
// How long the game waits for the presentation's progress; set before the configuration is posted.
std::atomic<u64> g_watchdog_ms{GAME_RUN_WATCHDOG_MS};
// What the watchdog and the clicks' waits count: the time the watchdog's thread ran, advanced by
// it at each poll, so that a run paused by any means, or starved on a busy machine, is not ended for
// the time it stood.
run_clock g_clock;
// How the run ended (a game_run_end): set once, by the worker or the watchdog's thread.
std::atomic<u32> g_end{GAME_RUN_NOT_ENDED};
// What the watchdog hears from the worker: the configuration was posted; progress the presentation
// made that the sync counts do not show (the world handed over); the midway reload is under way,
// whose own build is not the presentation's time, and within it the reload waits in the
// presentation's listeners, which is. Only the reload's own build is exempt: the exemption ends
// with the reload, whatever change notices come later.
std::atomic<bool> g_configured{false};
std::atomic<u64> g_worker_progress{0};
std::atomic<bool> g_reloading{false};
std::atomic<bool> g_in_presentation_listeners{false};
// A test hook (STANDIN_GAME_RELOAD_BUILD_MS): the reload's own build takes that much longer, in its
// part that the presentation's frames are held for (after the facilitator's own listener).
u64 g_reload_build_extra_ms = 0;

// Stand around the presentation's archive listeners in the facilitator's list (the facilitator's
// own comes first): a reload waiting between them waits for the presentation.
void presentation_listeners_begin(void*, u8 phase) {
    if (phase == 0 && g_reloading && g_reload_build_extra_ms != 0)
        threadlocal_sleep((i32)std::min<u64>(g_reload_build_extra_ms, 0x7FFFFFFF));
    g_in_presentation_listeners = true;
}
void presentation_listeners_end(void*, u8) {
    g_in_presentation_listeners = false;
}

// The stand-ins whose work (standin/common/work_count.h) shows the presentation making progress:
// its draws, loads and creations.
constexpr const char* WORK_MODULES[] = {"render", "entity", "texture"};
using work_counts = standin_work_count_fn * [std::size(WORK_MODULES)];

// Looked up once, as the watchdog starts (the modules are loaded by then); null where a module has
// none.
void find_work_counts(core_context* core, work_counts& out) {
    for (size_t i = 0; i < std::size(WORK_MODULES); ++i)
        out[i] = (standin_work_count_fn*)library_find_function(&core->libraries, WORK_MODULES[i],
                                                               "standin_work_count");
}

u64 work_done(const work_counts& counts) {
    u64 total = 0;
    for (standin_work_count_fn* count : counts)
        total += count != nullptr ? count() : 0;
    return total;
}

// Ends the run as `end` unless it has ended already; true when this call ended it.
bool end_run(game_run_end end) {
    u32 expected = GAME_RUN_NOT_ENDED;
    return g_end.compare_exchange_strong(expected, end);
}

bool run_ended() {
    return g_end.load() != GAME_RUN_NOT_ENDED;
}

void post_word(core_context* core, u32 id, u64 word) {
    bus_message m;
    std::memset(&m, 0, sizeof(m));
    m.message_id = id;
    std::memcpy(m.payload, &word, sizeof(word));
    message_bus_post(&core->bus, &m);
}

// The quit carries the exit code the run ends with (0: it went as planned).
void post_quit(core_context* core, i32 exit_code = 0) {
    post_word(core, CORE_MSG_QUIT, (u64)(u32)exit_code);
}

// The screenshot key, pressed in the window module as a player would: its idle delivers it.
bool press_screenshot_key(core_context* core) {
    typedef void inject_fn(const bus_message* message);
    auto inject = (inject_fn*)library_find_function(&core->libraries, "window", "standin_window_inject");
    if (inject == nullptr) return false;
    bus_message key;
    std::memset(&key, 0, sizeof(key));
    key.message_id = WINDOW_MSG_KEY;
    std::memcpy(key.payload, &KEY_PRINTSCREEN, sizeof(KEY_PRINTSCREEN));
    key.payload[4] = 1; // pressed
    key.payload[5] = 1; // input active
    inject(&key);
    return true;
}

// One mouse record as the window delivers it: kind, pressed, the pointer, input active.
bus_message mouse_record(u32 kind, u8 pressed, i32 x, i32 y) {
    bus_message m;
    std::memset(&m, 0, sizeof(m));
    m.message_id = WINDOW_MSG_MOUSE;
    std::memcpy(m.payload, &kind, 4);
    m.payload[4] = pressed;
    std::memcpy(m.payload + 13, &x, 4);
    std::memcpy(m.payload + 17, &y, 4);
    m.payload[25] = 1;
    return m;
}

using inject_fn = void(const bus_message* message);

inject_fn* window_inject(core_context* core) {
    return (inject_fn*)library_find_function(&core->libraries, "window", "standin_window_inject");
}

// The size of the view the player sees: the window's, the reference size before there is one.
void view_size(core_context* core, i32* width, i32* height) {
    *width = GAME_RUN_VIEW_WIDTH;
    *height = GAME_RUN_VIEW_HEIGHT;
    auto summary = (standin_window_get_summary_fn*)library_find_function(&core->libraries, "window",
                                                                         "standin_window_get_summary");
    if (summary == nullptr) return;
    standin_window_summary s{};
    summary(&s);
    if (s.width == 0 || s.height == 0 || s.width > 65535 || s.height > 65535) return;
    *width = (i32)s.width;
    *height = (i32)s.height;
}

// The player's mouse: a box dragged from corner to corner of the view selects the walkers in it,
// then a click of the secondary button at the order point orders them there. Returns the records
// injected, 0 without a window.
u64 play_mouse(core_context* core) {
    inject_fn* inject = window_inject(core);
    if (inject == nullptr) return 0;
    i32 width, height, order[2];
    view_size(core, &width, &height);
    game_run_order_point(width, height, order);
    const bus_message records[] = {
        mouse_record(MOUSE_MOVE, 0, 1, 1),
        mouse_record(MOUSE_PRIMARY, 1, 1, 1),
        mouse_record(MOUSE_MOVE, 0, width / 2, height / 2),
        mouse_record(MOUSE_MOVE, 0, width - 2, height - 2),
        mouse_record(MOUSE_PRIMARY, 0, width - 2, height - 2),
        mouse_record(MOUSE_MOVE, 0, order[0], order[1]),
        mouse_record(MOUSE_SECONDARY, 1, order[0], order[1]),
        mouse_record(MOUSE_SECONDARY, 0, order[0], order[1]),
    };
    for (const bus_message& m : records)
        inject(&m);
    return sizeof(records) / sizeof(records[0]);
}

// The enemy the move brought stands under the order point: the secondary button there attacks
// it. Returns the records injected.
u64 play_attack(core_context* core) {
    inject_fn* inject = window_inject(core);
    if (inject == nullptr) return 0;
    i32 width, height, order[2];
    view_size(core, &width, &height);
    game_run_order_point(width, height, order);
    const i32 x = order[0], y = order[1];
    const bus_message records[] = {mouse_record(MOUSE_MOVE, 0, x, y), mouse_record(MOUSE_SECONDARY, 1, x, y),
                                   mouse_record(MOUSE_SECONDARY, 0, x, y)};
    for (const bus_message& m : records)
        inject(&m);
    return sizeof(records) / sizeof(records[0]);
}

click_wait g_move_wait, g_attack_wait; // presentation's thread

using play_fn = u64(core_context* core);

// Plays a due click once the view is at rest and shows what it aims at; it is played at most once.
// Returns whether it still waits, which holds back the tick its order is needed by. A click that
// cannot aim in the window, or has waited as long as the watchdog waits for progress, is given up:
// never played, the run still ends, and the game's line counts it.
bool play_when_shown(core_context* core, click_wait* wait, std::atomic<u64>* records, bool due, bool at_rest,
                     bool shown, play_fn* play) {
    if (!due || *records != 0 || wait->given_up) return false; // spares the window's size
    i32 width, height;
    view_size(core, &width, &height);
    const bool can_aim = click_can_aim(width, height);
    switch (click_wait_step(wait, *records != 0, due, can_aim, at_rest, shown, run_clock_now(&g_clock),
                            g_watchdog_ms)) {
    case click_step::PLAY:
        *records = play(core);
        return false;
    case click_step::WAITS:
        return true;
    case click_step::GIVE_UP:
        ++g_report.clicks_given_up;
        if (!can_aim)
            sys_perrorf("game: a view of %i x %i has no room for the drag box and the order point; the click "
                        "is given up\n",
                        width, height);
        else
            sys_perrorf(
                "game: the presentation did not show what a click aims at within %lu ms; the click is "
                "given up\n",
                (u64)g_watchdog_ms);
        return false;
    case click_step::IDLE:
        break;
    }
    return false;
}

// False without the UI module, or while the view is not the main view onto the map.
bool read_view(core_context* core, shown_view* out) {
    auto counts =
        (standin_ui_counts_get_fn*)library_find_function(&core->libraries, "ui", "standin_ui_counts_get");
    if (counts == nullptr) return false;
    standin_ui_counts c{};
    counts(&c);
    std::memcpy(out->matrix, c.view_matrix, sizeof(out->matrix));
    out->width = c.view_width;
    out->height = c.view_height;
    out->frames = c.views;
    return c.views != 0 && c.view_overworld == 0 && c.view_width != 0 && c.view_height != 0;
}

// Whether the view has come to rest over the map: the map was taken in by an earlier read, and the
// view has not changed over the last GAME_RUN_VIEW_STILL_FRAMES frames. Called once per read.
view_rest g_view_rest; // presentation's thread
bool view_still(core_context* core, u64 ticks_taken, shown_view* view) {
    const bool over_map = ticks_taken > STANDIN_SCENARIO_MAP_TICK && read_view(core, view);
    return view_rest_observe(&g_view_rest, over_map ? view : nullptr);
}

// Whether the order point of the view shows a point of the map plane that `aims` accepts.
bool order_point_shows(core_context* core, const shown_view& view, bool (*aims)(f64 x, f64 y)) {
    i32 width, height, order[2];
    view_size(core, &width, &height);
    if ((u32)width != view.width || (u32)height != view.height) return false;
    game_run_order_point(width, height, order);
    f64 ground[2];
    return ground_under(view, order[0], order[1], ground) && aims(ground[0], ground[1]);
}

bool over_cave_floor(f64 x, f64 y) {
    // Far off the map either way: nothing to round.
    if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9)) return false;
    return standin_game_cave_floor((i64)std::floor(x), (i64)std::floor(y));
}

// Whether the tick is held back for an order not heard yet: while its click waits, then for at most
// GAME_RUN_HOLD_READS reads after it was played. Counts the read when it is.
bool hold_for(bool click_waits, u64 records_played, u64 orders_heard) {
    if (orders_heard != 0) return false;
    if (!click_waits && (records_played == 0 || g_held_here >= GAME_RUN_HOLD_READS)) return false;
    if (!click_waits) ++g_held_here;
    ++g_report.held_reads;
    return true;
}

// For the test hooks of the reload (STANDIN_GAME_RELOAD_WHILE_PRESENT_HANGS,
// STANDIN_GAME_PRESENT_HANGS_AFTER_RELOAD): the presentation hangs in its next frame's present, for
// good; returns once it does (or the run has ended).
void hang_the_presentation(core_context* core) {
    auto hang = (standin_render_hang_next_present_fn*)library_find_function(
        &core->libraries, "render", "standin_render_hang_next_present");
    auto hangs = (standin_render_present_hangs_fn*)library_find_function(&core->libraries, "render",
                                                                         "standin_render_present_hangs");
    if (hang == nullptr || hangs == nullptr) return;
    hang();
    while (!hangs() && !run_ended())
        threadlocal_sleep(1);
}

} // namespace

const game_run_report* game_run_get_report() {
    g_report.end = (game_run_end)g_end.load();
    return &g_report;
}

bool game_run_before_tick(u32 tick) {
    core_context* core = g_core;
    if (core == nullptr || g_report.configured == 0) return true;
    if (g_report.screenshot_keys == 0 && tick >= GAME_RUN_SCREENSHOT_AFTER && press_screenshot_key(core))
        g_report.screenshot_keys++;
    // Ticks the presentation has taken in by an earlier read, so it has drawn them since.
    const u64 taken = standin_game_ticks_taken();
    shown_view view{};
    const bool still = view_still(core, taken, &view);
    const bool move_waits = play_when_shown(
        core, &g_move_wait, &g_report.mouse_records, tick >= GAME_RUN_INPUT_AFTER, still,
        taken >= GAME_RUN_INPUT_AFTER && order_point_shows(core, view, over_cave_floor), play_mouse);
    const u32 enemy_tick = standin_game_enemy_tick();
    const bool attack_waits = play_when_shown(
        core, &g_attack_wait, &g_report.attack_records, enemy_tick != 0, still,
        taken > enemy_tick && order_point_shows(core, view, standin_game_enemy_over), play_attack);
    standin_game_orders orders{};
    standin_game_requests_orders(&orders);
    const bool held =
        (tick == GAME_RUN_MOVE_HELD_TICK && hold_for(move_waits, g_report.mouse_records, orders.moves)) ||
        (tick == GAME_RUN_ATTACK_HELD_TICK &&
         hold_for(attack_waits, g_report.attack_records, orders.attacks));
    if (!held) g_held_here = 0;
    return !held;
}

const char* game_run_end_name(game_run_end end) {
    switch (end) {
    case GAME_RUN_SCENARIO_DONE:
        return "scenario";
    case GAME_RUN_QUIT_BEFORE_CONFIG:
        return "quit_before_config";
    case GAME_RUN_WATCHDOG:
        return "watchdog";
    case GAME_RUN_QUIT_HEARD:
        return "quit";
    default:
        return "none";
    }
}

// The game core record: the one the run hands the presentation as its configuration.
KM_EXPORT void* main_main_get_core(game_main*) {
    return &g_facilitator;
}

u32 game_main_run(void*) {
    core_context* core = g_core;
    mailbox* box = message_bus_get_mailbox(&core->bus);
    bus_message answer;
    std::memset(&answer, 0, sizeof(answer));
    answer.message_id = GAME_MSG_0003;
    mailbox_subscribe(box, &answer, BUS_MATCH_ID);
    standin_game_requests_subscribe();
    reactor_worker_wait_start(core);

    if (standin_hook_u64("STANDIN_GAME_QUIT_BEFORE_CONFIG", 0) != 0) {
        end_run(GAME_RUN_QUIT_BEFORE_CONFIG);
        post_quit(core);
        return 0;
    }

    // The entity templates the scenario spawns from, before anything is spawned.
    g_report.templates =
        standin_game_define_templates((standin_game_define_template_fn*)library_find_function(
            &core->libraries, "entity", "standin_entity_define_template"))
            ? 1
            : 0;
    g_watchdog_ms = standin_hook_u64("STANDIN_GAME_WATCHDOG_MS", GAME_RUN_WATCHDOG_MS);
    g_reload_build_extra_ms = standin_hook_u64("STANDIN_GAME_RELOAD_BUILD_MS", 0);
    std::memset((void*)&g_facilitator, 0, sizeof(g_facilitator));
    game_facilitator_create(&g_facilitator);
    facilitator_add_change_callback(&g_facilitator, presentation_listeners_begin, nullptr);
    post_word(core, FACILITATOR_MSG_CONFIG, (u64)(uintptr_t)&g_facilitator);
    g_report.configured = 1;
    g_configured = true;
    post_word(core, GAME_MSG_0002, (u64)(uintptr_t)standin_game_main_handle());
    u64 reads_at_end = 0; // read calls when the scenario had been consumed, 0 before
    core_array<bus_message> batch{};
    while (!run_ended()) {
        mailbox_wait(box, &batch, POLL_MS);
        for (u32 i = 0; i < batch.count; ++i) {
            const u32 id = batch.data[i].message_id;
            if (standin_game_requests_take(&batch.data[i])) continue;
            if (id == CORE_MSG_QUIT) {
                end_run(GAME_RUN_QUIT_HEARD);
            } else if (id == GAME_MSG_0003 && !g_report.world_sent) {
                post_word(core, GAME_MSG_0001, (u64)(uintptr_t)standin_game_database());
                g_report.world_sent = 1;
                g_worker_progress++;
                // A worker held for good (as on a lock the presentation keeps): only the watchdog
                // ends the run.
                while (standin_hook_u64("STANDIN_GAME_HOLD_WORKER", 0) != 0)
                    threadlocal_sleep(1000);
            }
        }
        if (run_ended()) break;

        standin_game_sync_progress sync;
        standin_game_sync_snapshot(&sync);
        if (!g_report.reload_done && sync.frames_consumed >= GAME_RUN_RELOAD_AFTER) {
            if (standin_hook_u64("STANDIN_GAME_RELOAD_WHILE_PRESENT_HANGS", 0) != 0) {
                hang_the_presentation(core);
                sys_perrorf("game: the midway reload begins while the presentation hangs in a frame (asked "
                            "by a test hook)\n");
            }
            if (standin_hook_u64("STANDIN_GAME_PRESENT_HANGS_IN_RELOAD", 0) != 0) {
                auto hang = (standin_render_hang_next_pipeline_fn*)library_find_function(
                    &core->libraries, "render", "standin_render_hang_next_pipeline");
                if (hang != nullptr) hang();
                sys_perrorf(
                    "game: the midway reload begins; the presentation will hang as its listener makes "
                    "the pipelines again (asked by a test hook)\n");
            }
            // Every listener the presentation has registers before its first frame.
            facilitator_add_change_callback(&g_facilitator, presentation_listeners_end, nullptr);
            g_reloading = true;
            game_facilitator_reload(&g_facilitator);
            g_report.reload_done = 1;
            g_worker_progress++;
            g_reloading = false;
            if (standin_hook_u64("STANDIN_GAME_PRESENT_HANGS_AFTER_RELOAD", 0) != 0) {
                sys_perrorf(
                    "game: the midway reload is done; the presentation hangs in its next frame (asked "
                    "by a test hook)\n");
                hang_the_presentation(core);
            }
        }
        if (sync.ticks_written == STANDIN_SCENARIO_TICKS && sync.frames_pending == 0) {
            if (reads_at_end == 0) reads_at_end = sync.read_calls;
            if (sync.read_calls >= reads_at_end + GAME_RUN_FRAME_BOUND && end_run(GAME_RUN_SCENARIO_DONE)) {
                post_quit(core);
                break;
            }
        }
    }
    array_free(&batch);
    return 0;
}

u32 game_watchdog_run(void*) {
    core_context* core = g_core;
    // Made before the release, so that no quit passes it by.
    mailbox* box = message_bus_get_mailbox(&core->bus);
    reactor_worker_wait_start(core);
    work_counts counts;
    find_work_counts(core, counts);
    run_clock_start(&g_clock);
    u64 consumed_at = run_clock_now(&g_clock), worked_at = consumed_at;
    u64 last_consumed = 0, last_reads = 0, last_noted = 0, last_work = work_done(counts);
    core_array<bus_message> batch{};
    bool quit = false;
    while (!quit && !run_ended()) {
        mailbox_wait(box, &batch, POLL_MS);
        const u64 now = run_clock_advance(&g_clock, POLL_MS);
        for (u32 i = 0; i < batch.count; ++i)
            quit = quit || batch.data[i].message_id == CORE_MSG_QUIT;
        // Consumption: the configuration not posted yet, a reload under way, the world handed over;
        // frames consumed; with nothing pending (the scenario consumed, or a tick held for the
        // player), frames read. Work: the stand-ins saw the presentation draw, load or create. Both
        // read without a lock, so that a presentation thread that holds one cannot hold the
        // watchdog.
        u64 reads, consumed, pending;
        standin_game_sync_watch(&reads, &consumed, &pending);
        const u64 noted = g_worker_progress.load(), work = work_done(counts);
        const bool own_build = g_reloading.load() && !g_in_presentation_listeners.load();
        if (!g_configured.load() || own_build || noted != last_noted || consumed != last_consumed ||
            (pending == 0 && reads != last_reads))
            consumed_at = worked_at = now;
        if (work != last_work) worked_at = now;
        last_noted = noted;
        last_consumed = consumed;
        last_reads = reads;
        last_work = work;
        const u64 watchdog_ms = g_watchdog_ms;
        const u64 work_bound_ms = game_run_work_bound_ms(watchdog_ms);
        const bool stopped = now - worked_at > watchdog_ms;
        if (quit || (!stopped && now - consumed_at <= work_bound_ms) || !end_run(GAME_RUN_WATCHDOG)) continue;
        // The quit goes first: a standard error that nobody reads may hold the message for good.
        post_quit(core, GAME_RUN_WATCHDOG_EXIT_CODE);
        if (stopped)
            sys_perrorf("game: the presentation consumed nothing for %lu ms; quitting\n", watchdog_ms);
        else
            sys_perrorf("game: the presentation worked but consumed no frame for %lu ms; quitting\n",
                        work_bound_ms);
    }
    array_free(&batch);
    return 0;
}
