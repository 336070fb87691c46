// The game's main run on its own worker thread: it hands the presentation its facilitator object,
// its main object and its world, then lets the presentation play the scenario, takes one screenshot
// through the window module and ends the run.
#pragma once

#include <atomic>

#include "km_sys/types.h"

// How the run ended.
enum game_run_end : u32 {
    GAME_RUN_NOT_ENDED = 0,
    GAME_RUN_SCENARIO_DONE, // the scenario was consumed and the frame bound passed: the game quit
    GAME_RUN_QUIT_BEFORE_CONFIG,
    GAME_RUN_WATCHDOG,   // the presentation stopped consuming: the game quit
    GAME_RUN_QUIT_HEARD, // someone else ended the run
};

// Atomics: at an end by the shut-down's bound the summary reads them while the threads that write
// them may still run.
struct game_run_report {
    std::atomic<u8> templates{0};  // the entity module took the scenario's templates
    std::atomic<u8> configured{0}; // the configuration was posted
    std::atomic<u8> world_sent{0}; // GAME_MSG_0001 was posted
    // Written on the presentation's thread (in the game's sync read), read at exit.
    std::atomic<u64> screenshot_keys{0};
    std::atomic<u64> mouse_records{
        0}; // mouse records of the selection and the move injected through the window
    std::atomic<u64> attack_records{0}; // those of the attack
    std::atomic<u64> held_reads{0}; // reads that got no new tick while the game waited for the player's order
    // Clicks never played: they could not aim, or what they aim at was not shown in time.
    std::atomic<u64> clicks_given_up{0};
    std::atomic<u8> reload_done{0}; // the midway reload was tried
    std::atomic<game_run_end> end{GAME_RUN_NOT_ENDED};
};

// Reads between the scenario's last consumed frame and the quit.
constexpr u64 GAME_RUN_FRAME_BOUND = 30;
// The player plays at ticks of the scenario, pressed as the game writes a tick (on the
// presentation's thread), so that a busy machine shifts no input against the scenario. The game
// writes a tick each read while the presentation takes the waiting ticks in only at its sync steps,
// so a click also waits until the presentation has consumed the ticks it aims at, and a frame has
// been drawn since: the player clicks at what the view shows.
// The tick the screenshot key is pressed at (entities are on the map by then).
constexpr u64 GAME_RUN_SCREENSHOT_AFTER = 60;
// The tick the player's mouse plays at, once ticks 0 to 69 (walker 4 came at 60) are shown: a drag
// box over the whole view selects the walkers in it, then the secondary button orders them to the
// cell under the order point.
constexpr u64 GAME_RUN_INPUT_AFTER = 70;
// Frames consumed before the game rewrites its sound archive and runs the asset build (with a run
// folder only): midway through the scenario.
constexpr u64 GAME_RUN_RELOAD_AFTER = 100;
// The attack is clicked once the tick the enemy appeared in is shown.
// When the presentation takes the map in, its view comes down onto it from high above, at a pace
// set by the frame times as the presentation filters them (on a busy machine far slower than the
// clock). The move and the attack, clicked at one point of the view, meet the same cell only once
// the view is down. So a click waits until the view the presentation hands the UI module has stayed
// the same for this many frames, and until the order point shows what it aims at: the cave's open
// floor for the move, the enemy for the attack.
constexpr u64 GAME_RUN_VIEW_STILL_FRAMES = 3;
// The game waits for the player's orders, as a turn would: the tick a walker of the move leaves
// is held back until the move has been heard, the tick the enemy leaves until the attack has been,
// each while its click waits for the presentation and then for at most GAME_RUN_HOLD_READS reads (a
// presentation that never orders still ends). A click waits for the presentation as long as the
// watchdog waits for progress; then it is given up, never played, and the game's line counts it as
// clicks_given_up. So is a click that cannot aim: a window too narrow or too low for the drag box
// or the order point (click_can_aim), given up as soon as it is due.
constexpr u32 GAME_RUN_MOVE_HELD_TICK = 100;
constexpr u32 GAME_RUN_ATTACK_HELD_TICK = 150;
constexpr u64 GAME_RUN_HOLD_READS = 600;
// Where the move and the attack are clicked, over the cave's open soil, in a view of the reference
// size; other sizes scale about the view's centre by their height (the camera's vertical field of
// view is fixed, the horizontal one follows the aspect).
constexpr i32 GAME_RUN_VIEW_WIDTH = 320, GAME_RUN_VIEW_HEIGHT = 200;
constexpr i32 GAME_RUN_ORDER_X = 145, GAME_RUN_ORDER_Y = 120;
// Milliseconds without progress of any kind before the watchdog ends the run
// (STANDIN_GAME_WATCHDOG_MS overrides it): no frame consumed (nor the world handed over, nor with
// no frame pending a frame read) and no work of the presentation's that the stand-ins see (a draw,
// a load, a creation), so that a presentation that is starting, slow or starved plays on. One that
// keeps working but consumes no frame is ended after GAME_RUN_WORK_BOUND_FACTOR times as long, so
// that no run lives for ever. Both are counted on the watchdog's run_clock, which leaves out the
// time the run stood paused.
constexpr u64 GAME_RUN_WATCHDOG_MS = 10000;
constexpr u64 GAME_RUN_WORK_BOUND_FACTOR = 6;
// The longer bound for a watchdog's time: the largest number where the product would overflow.
constexpr u64 game_run_work_bound_ms(u64 watchdog_ms) {
    return watchdog_ms > ~0ull / GAME_RUN_WORK_BOUND_FACTOR ? ~0ull
                                                            : watchdog_ms * GAME_RUN_WORK_BOUND_FACTOR;
}
// The process exit code of a run the watchdog ended: it did not play through, so it is no success
// (0), and it is told apart from a failed start of the window (1) and the launcher's refusals (255).
constexpr i32 GAME_RUN_WATCHDOG_EXIT_CODE = 3;

// The worker body; spawned at the game library's start. With STANDIN_GAME_QUIT_BEFORE_CONFIG=1 it
// quits at once, before any configuration; with STANDIN_GAME_HOLD_WORKER=1 it stops for good once
// it has handed over the world, as a worker held on a lock would. Test hooks of the midway reload:
// STANDIN_GAME_RELOAD_WHILE_PRESENT_HANGS=1 begins it while the presentation hangs in a frame,
// STANDIN_GAME_PRESENT_HANGS_IN_RELOAD=1 makes the presentation hang in its listener that makes the
// pipelines again once the archives changed, STANDIN_GAME_PRESENT_HANGS_AFTER_RELOAD=1 makes it hang
// in its first frame after the reload, and STANDIN_GAME_RELOAD_BUILD_MS=N makes the reload's own
// build take N ms longer while the presentation's frames are held for it.
u32 game_main_run(void* argument);
// The watchdog's body, on a thread of its own beside the worker, so that a worker held for good
// still has its run ended: it advances the run's clock, watches the presentation's progress and
// ends the run with GAME_RUN_WATCHDOG_EXIT_CODE when there is none for the watchdog's time, or no
// frame consumed for the longer bound (game_run_work_bound_ms).
u32 game_watchdog_run(void* argument);
const game_run_report* game_run_get_report();
// Called in the game's sync read before tick `tick` is written: plays the player's input due then.
// False when the tick is held back for now.
bool game_run_before_tick(u32 tick);
const char* game_run_end_name(game_run_end end);
