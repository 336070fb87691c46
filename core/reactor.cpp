#include "core/reactor.h"

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "core/command_option.h"
#include "core/module.h"
#include "core/run_clock.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/replace/replace_progress.h"
#include "km_sys/thread.h"

core_context* g_core = nullptr;

COMMAND_OPTION(reactor_option_threads, 't', "threads", "Sets number of threads in worker pool", 0, 1,
               COMMAND_OPTION_UNSIGNED);

namespace {

constexpr i32 POLL_MS = 10;

// A worker that never reaches its barrier, or never ends, must not stall the process for good.
u32 s_start_limit_ms = 10000;
constexpr u64 SHUTDOWN_LIMIT_MS = 10000;

struct worker_start {
    reactor_thread_fn function;
    void* argument;
    core_context* context;
};

// Runs the worker's function and keeps the counters truthful when it returns: a worker that ends
// before the release never reached its barrier, so it counts as arrived (the entry call would
// otherwise wait for it forever).
u32 worker_entry(void* argument) {
    worker_start start;
    std::memcpy(&start, argument, sizeof(start));
    sys_free(argument);
    const u32 result = start.function(start.argument);
    if (thread_atomic_get(start.context->workers_go) == 0)
        thread_atomic_increment(start.context->workers_arrived);
    thread_atomic_increment(start.context->workers_ended);
    return result;
}

u32 started_worker_count(const core_context* context) {
    u32 n = 0;
    for (u32 i = 0; i < context->workers.count; ++i)
        n += context->workers.data[i] != nullptr;
    return n;
}

// A write given up: the name its user knows, and how long it was quiet.
struct given_up_write {
    char target[4096];
    u64 quiet_ms;
};

// The end guard of this copy of the core library: the copy that made the record (core_context_init)
// keeps its code loaded until the process ends. Each call restarts the bound.
struct end_guard {
    std::atomic<u64> bound_ms{0};
    std::atomic<i32> code{0};
    std::atomic<u64> waited_ms{0}; // after the quit, at the last call
    std::atomic<u64> calls{0};
    std::atomic<bool> started{false};
};
end_guard g_end_guard;

[[noreturn]] void guard_the_end() {
    run_clock clock;
    run_clock_start(&clock);
    u64 seen = g_end_guard.calls.load();
    u64 from = run_clock_now(&clock);
    u64 moves = km_replace_progress_moves();
    u64 moved_at = from;
    for (;;) {
        threadlocal_sleep(POLL_MS);
        const u64 now = run_clock_advance(&clock, POLL_MS);
        const u64 calls = g_end_guard.calls.load();
        if (calls != seen) {
            seen = calls;
            from = now;
        }
        const u64 moved = km_replace_progress_moves();
        if (moved != moves) {
            moves = moved;
            moved_at = now;
        }
        const u64 bound = g_end_guard.bound_ms.load();
        if (now - from < bound) continue;
        // No wait has looked for a bound (a print holds it, or the end is slow): the end is due, but
        // a write that still moves, or landed within the bound, is not cut while the quit is less
        // than the write wait's bounds ago.
        const u64 after_quit = g_end_guard.waited_ms.load() + (now - from);
        if (now - moved_at < bound && after_quit < bound * REACTOR_WRITE_WAIT_BOUNDS) continue;
        break;
    }
    // Nothing is said here, where any print may wait for good; what was written of a file still in
    // flight is removed all the same.
    while (km_replace_progress_give_up(nullptr, 0, nullptr)) {
    }
    _exit(g_end_guard.code.load());
}

void start_end_guard(core_context* context, i32 exit_code) {
    g_end_guard.bound_ms = context->shutdown_limit_ms;
    g_end_guard.code = exit_code;
    g_end_guard.waited_ms = context->shutdown_waited_ms;
    g_end_guard.calls++;
    if (g_end_guard.started.exchange(true)) return;
    // Not a km_sys thread: its start is logged, and that line may wait for good. Without a thread for
    // it the end goes on unguarded.
    try {
        std::thread(guard_the_end).detach();
    } catch (const std::system_error&) {
    }
}

} // namespace

void reactor_end_within_a_bound(core_context* context, i32 exit_code) {
    if (context->end_within_a_bound != nullptr) context->end_within_a_bound(context, exit_code);
}

void reactor_give_up_writes(u64 bound_ms, u64 waited_ms) {
    // Every temporary file goes before anything is said: a print may wait for good.
    core_array<given_up_write> writes{};
    given_up_write entry;
    u32 count = 0;
    while (km_replace_progress_entry(count, nullptr, 0, nullptr))
        ++count;
    for (u32 i = 0;
         i < count && km_replace_progress_give_up(entry.target, sizeof(entry.target), &entry.quiet_ms); ++i)
        core_array_push(&writes, &entry);
    for (u32 i = 0; i < writes.count; ++i) {
        const given_up_write& w = writes.data[i];
        if (w.quiet_ms >= bound_ms)
            sys_printf("Shut-down: the write of '%s' made no progress for %lu ms; given up, the file under "
                       "that name is left as it was\n",
                       w.target, w.quiet_ms);
        else
            sys_printf("Shut-down: the write of '%s' still moved %lu ms after the quit; given up, the file "
                       "under that name is left as it was\n",
                       w.target, waited_ms);
    }
    array_free(&writes);
}

void reactor_set_wait_limits(core_context* context, u32 start_ms, u32 shutdown_ms) {
    s_start_limit_ms = start_ms;
    context->shutdown_limit_ms = shutdown_ms;
}

bool reactor_shutdown_wait_goes_on(core_context* context, reactor_shutdown_wait* wait, u64 waited_ms,
                                   u64 step_ms) {
    const u64 bound = context->shutdown_limit_ms;
    // Handed on, whichever way this wait ends: the next one goes on from here, and the end guard
    // counts the write wait's bounds from it.
    context->shutdown_waited_ms = waited_ms;
    u64 ends = 0;
    km_replace_progress_watch(step_ms, &ends);
    if (context->shutdown_ends_seen != ~0ull && ends != context->shutdown_ends_seen)
        context->shutdown_since_end_ms = 0;
    else if (context->shutdown_since_end_ms != ~0ull)
        context->shutdown_since_end_ms += step_ms;
    context->shutdown_ends_seen = ends;
    const u64 since_end = context->shutdown_since_end_ms;
    if (waited_ms < bound) return true;
    // From here nothing this wait or its caller says may hold the run: the end is bounded first.
    if (wait->bounded_exit_code != nullptr) reactor_end_within_a_bound(context, *wait->bounded_exit_code);
    if (waited_ms >= bound * REACTOR_WRITE_WAIT_BOUNDS) return false;
    char target[4096];
    u64 quiet = 0;
    bool moving = false;
    for (u32 i = 0; !moving && km_replace_progress_entry(i, target, sizeof(target), &quiet); ++i)
        moving = quiet < bound;
    const bool landed = since_end < bound;
    if (!moving && !landed) return false;
    if (!wait->said) {
        if (moving)
            sys_printf("Shut-down: '%s' is still being written %lu ms after the quit; waiting for its write, "
                       "at most %lu ms after the quit\n",
                       target, waited_ms, bound * REACTOR_WRITE_WAIT_BOUNDS);
        else
            sys_printf("Shut-down: a file was written %lu ms after the quit; waiting for its thread to stop, "
                       "at most %lu ms more\n",
                       waited_ms - since_end, bound - since_end);
        wait->said = true;
    }
    return true;
}

core_context* core_context_init(core_context* context) {
    context->entry_library = nullptr;
    message_bus_init(&context->bus);
    array_init(&context->libraries);
    array_init(&context->workers);
    context->next_cpu = 0;
    context->entry = nullptr;
    context->first_argument = 0;
    context->task_manager = nullptr;
    context->thread_list_mutex = thread_mutex_create();
    context->workers_spawned = thread_atomic_create();
    context->workers_arrived = thread_atomic_create();
    context->workers_go = thread_atomic_create();
    context->option_mutex = thread_mutex_create();
    context->starting = 1;
    context->workers_ended = thread_atomic_create();
    context->argument_files = nullptr;
    context->shutdown_waited_ms = 0;
    context->shutdown_limit_ms = SHUTDOWN_LIMIT_MS;
    context->end_within_a_bound = start_end_guard;
    context->shutdown_ends_seen = ~0ull;
    context->shutdown_since_end_ms = ~0ull;
    message_bus_get_mailbox(&context->bus);
    return context;
}

bool core_context_destroy(core_context* context, const i32* bounded_exit_code) {
    // Workers never released (no entry call was made): release them, or the joins below would wait
    // for them forever. Workers still running are asked to end: the entry call is over, and one
    // that returned without a quit (a tool's) leaves them running. The quit message is repeated
    // while waiting, for a worker that only makes its mailbox once released.
    const bool release_here = context->workers.count != 0 && thread_atomic_get(context->workers_go) == 0;
    if (release_here) {
        sys_printf("Shut-down: releasing %u worker thread(s) that never got an entry call\n",
                   context->workers.count);
        context->starting = 0;
        thread_atomic_increment(context->workers_go);
    }
    bus_message quit;
    std::memset(&quit, 0, sizeof(quit));
    quit.message_id = CORE_MSG_QUIT;

    // Joins the threads that have ended; one that does not end in time is left running, and with
    // it everything it may still touch (locks, libraries, bus). The bound counts the time the entry
    // call already waited for a thread after a quit.
    const u32 started = started_worker_count(context);
    const u64 spent = context->shutdown_waited_ms;
    run_clock clock;
    run_clock_start(&clock);
    const u64 start = run_clock_now(&clock);
    u64 next_quit = 0, step = 0, waited = spent;
    reactor_shutdown_wait wait;
    wait.bounded_exit_code = bounded_exit_code;
    for (;;) {
        u32 running = 0;
        for (u32 i = 0; i < context->workers.count; ++i) {
            thread_thread* worker = context->workers.data[i];
            if (worker != nullptr && thread_thread_try_join(worker, nullptr))
                context->workers.data[i] = nullptr;
            running += context->workers.data[i] != nullptr;
        }
        waited = spent + run_clock_now(&clock) - start;
        if (running == 0 || !reactor_shutdown_wait_goes_on(context, &wait, waited, step)) break;
        if (waited >= next_quit) {
            message_bus_post(&context->bus, &quit);
            next_quit = waited + 100;
        }
        threadlocal_sleep(POLL_MS);
        const u64 before = run_clock_now(&clock);
        step = run_clock_advance(&clock, POLL_MS) - before;
    }
    u32 running = 0;
    for (u32 i = 0; i < context->workers.count; ++i)
        running += context->workers.data[i] != nullptr;
    if (running != 0) reactor_give_up_writes(context->shutdown_limit_ms, waited);
    for (u32 i = 0; i < context->workers.count; ++i) {
        if (context->workers.data[i] == nullptr) continue;
        sys_printf("Shut-down: worker thread '%s' did not end\n",
                   thread_thread_get_name(context->workers.data[i]));
    }
    if (running != 0) {
        sys_printf("Shut-down: %u of %u worker thread(s) did not end within %lu ms; leaving them and the "
                   "modules in place\n",
                   running, started, context->shutdown_limit_ms);
        for (u32 i = 0; i < context->workers.count; ++i) {
            if (context->workers.data[i]) thread_thread_destroy(context->workers.data[i]);
            context->workers.data[i] = nullptr;
        }
        array_free(&context->workers);
        return false;
    }

    command_option_forget_argument_files(context);
    thread_mutex_destroy(context->option_mutex);
    context->option_mutex = nullptr;
    thread_atomic_destroy(context->workers_go);
    context->workers_go = nullptr;
    thread_atomic_destroy(context->workers_arrived);
    context->workers_arrived = nullptr;
    thread_atomic_destroy(context->workers_spawned);
    context->workers_spawned = nullptr;
    thread_mutex_destroy(context->thread_list_mutex);
    context->thread_list_mutex = nullptr;
    thread_atomic_destroy(context->workers_ended);
    context->workers_ended = nullptr;

    for (u32 i = 0; i < context->workers.count; ++i) {
        if (context->workers.data[i]) thread_thread_destroy(context->workers.data[i]);
    }
    array_free(&context->workers);

    library_unload_all(&context->libraries);
    message_bus_destroy(&context->bus);
    return true;
}

void reactor_spawn_worker(core_context* context, reactor_thread_fn function, void* argument,
                          const char* name) {
    thread_mutex_lock(context->thread_list_mutex);
    thread_atomic_increment(context->workers_spawned);
    worker_start* start = (worker_start*)sys_malloc(sizeof(worker_start));
    start->function = function;
    start->argument = argument;
    start->context = context;
    thread_thread* thread = thread_thread_create(worker_entry, start, name, context->next_cpu);
    if (!thread) {
        // It will never reach the barrier: do not let the entry call wait for it.
        sys_free(start);
        thread_atomic_decrement(context->workers_spawned);
        sys_printf("Worker thread %s could not be started\n", name ? name : "");
    }
    core_array_push(&context->workers, &thread);
    u32 processors = thread_util_hardware_concurrency();
    if (processors == 0) processors = 1;
    context->next_cpu = (context->next_cpu + 1) % processors;
    thread_mutex_unlock(context->thread_list_mutex);
}

void reactor_worker_wait_start(core_context* context) {
    thread_atomic_increment(context->workers_arrived);
    while (thread_atomic_get(context->workers_go) == 0)
        threadlocal_sleep(POLL_MS);
}

i32 reactor_run_entry(core_context* context, i32 argc, char** argv) {
    run_clock clock;
    run_clock_start(&clock);
    const u64 start = run_clock_now(&clock);
    while (thread_atomic_get(context->workers_arrived) < thread_atomic_get(context->workers_spawned)) {
        if (run_clock_now(&clock) - start >= s_start_limit_ms) {
            sys_printf(
                "Start-up: %i of %i worker thread(s) reached the start barrier; releasing them anyway\n",
                thread_atomic_get(context->workers_arrived), thread_atomic_get(context->workers_spawned));
            break;
        }
        threadlocal_sleep(POLL_MS);
        run_clock_advance(&clock, POLL_MS);
    }
    context->starting = 0;
    thread_atomic_increment(context->workers_go);
    return context->entry(argc, argv);
}

u64 reactor_worker_count_for(u64 processors) {
    return processors > 3 ? processors - 2 : 1;
}

u64 reactor_worker_count() {
    u64 threads = 0;
    if (command_option_try_get_uint(&reactor_option_threads, &threads)) return threads;
    return reactor_worker_count_for(thread_util_hardware_concurrency());
}
