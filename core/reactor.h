// The core context: one record per process tying the deliverables together, and the named worker
// threads that modules start behind a start barrier. Outside modules read this record, so the
// order and size of its fields are part of the interface.
#pragma once

#include <cstddef>

#include "core/array.h"
#include "core/bus.h"
#include "km_sys/types.h"

struct shared_shared;
struct thread_thread;
struct thread_mutex;
struct thread_atomic;

// The entry callback: argument count and vector as the process received them; returns the exit code.
typedef i32 (*core_entry_fn)(i32 argc, char** argv);
// A worker's function; its result is the thread's exit code.
typedef u32 (*reactor_thread_fn)(void* argument);

struct core_context {
    const char* entry_library; // owned by boot; null until the entry library loads
    message_bus bus;
    core_array<shared_shared*> libraries; // load order
    core_array<thread_thread*> workers;   // start order; null entry for a thread that failed to start
    u64 next_cpu;                         // processor of the next worker
    core_entry_fn entry;                  // a later store replaces an earlier one
    u32 first_argument;                   // index of the first word after the options, in the
                                          // vector the entry callback receives
    void* task_manager;                   // placed by an outside module, if any
    thread_mutex* thread_list_mutex;      // guards workers and next_cpu
    thread_atomic* workers_spawned;
    thread_atomic* workers_arrived;
    thread_atomic* workers_go;  // 1 from the entry call on: releases the workers
    thread_mutex* option_mutex; // taken by every command-option operation
    u8 starting;                // 1 until the entry call
    // Appended behind the shared fields (their offsets stay as they are): workers whose function
    // has returned, so shut-down can tell a worker that will never end from one that has.
    thread_atomic* workers_ended;
    // The argument files the run's parses read, as the first parse placed them (the parser's own
    // record, command_option_forget_argument_files); null until a parse reads one.
    void* argument_files;
    // Run-clock milliseconds already waited after a quit for threads to stop, as the last look of a
    // wait (reactor_shutdown_wait_goes_on) left them, whether that wait gave up or ended: the next
    // wait's bound counts them, so the run ends within one bound of the quit. What that look knew of
    // the file writes is handed on the same way (shutdown_ends_seen, shutdown_since_end_ms).
    u64 shutdown_waited_ms;
    // The shut-down's bound (reactor_set_wait_limits): read by every module's copy of the core
    // library, so each waits the same.
    u64 shutdown_limit_ms;
    // The end guard (reactor_end_within_a_bound) of the copy of the core library that made the
    // record: the one no unload reaches, so that a guard a module asks for outlives the module.
    void (*end_within_a_bound)(core_context* context, i32 exit_code);
    // The file replaces the process had ended by the last look of a wait after the quit (~0: no look
    // yet), and the waiting threads' time since a look saw one end (~0: none seen): a thread that
    // stops just after its write landed is waited for by the next wait too.
    u64 shutdown_ends_seen;
    u64 shutdown_since_end_ms;
};
static_assert(offsetof(core_context, entry_library) == 0);
static_assert(offsetof(core_context, bus) == 8);
static_assert(offsetof(core_context, libraries) == 40);
static_assert(offsetof(core_context, workers) == 56);
static_assert(offsetof(core_context, next_cpu) == 72);
static_assert(offsetof(core_context, entry) == 80);
static_assert(offsetof(core_context, first_argument) == 88);
static_assert(offsetof(core_context, task_manager) == 96);
static_assert(offsetof(core_context, thread_list_mutex) == 104);
static_assert(offsetof(core_context, workers_spawned) == 112);
static_assert(offsetof(core_context, workers_arrived) == 120);
static_assert(offsetof(core_context, workers_go) == 128);
static_assert(offsetof(core_context, option_mutex) == 136);
static_assert(offsetof(core_context, starting) == 144);
static_assert(offsetof(core_context, workers_ended) == 152);
static_assert(offsetof(core_context, argument_files) == 160);
static_assert(offsetof(core_context, shutdown_waited_ms) == 168);
static_assert(offsetof(core_context, shutdown_limit_ms) == 176);
static_assert(offsetof(core_context, end_within_a_bound) == 184);
static_assert(offsetof(core_context, shutdown_ends_seen) == 192);
static_assert(offsetof(core_context, shutdown_since_end_ms) == 200);
static_assert(sizeof(core_context) == 208);

// This deliverable's core pointer: set by boot at start and by each module's shared_init.
// Every deliverable has its own copy (hidden visibility); all point at the one record.
extern core_context* g_core;

// Fills a zeroed or fresh record (starting = 1) and creates the calling thread's mailbox. The copy
// of the core library that calls it must outlive every module: its end guard serves them all.
core_context* core_context_init(core_context* context);
// Shut-down: workers joined, option and thread locks destroyed, libraries unloaded in load order,
// message bus destroyed. False when a worker did not end in time (each is named): then it is left
// running and the record, its locks, libraries and bus stay as they are (the record must not be
// freed), and the process must end without running what a live thread may still use.
// With `bounded_exit_code`, the end of the process is bounded with that code from the moment its
// wait passes the shut-down's bound (reactor_shutdown_wait), before anything is said.
bool core_context_destroy(core_context* context, const i32* bounded_exit_code = nullptr);

// Starts one named worker pinned to the next processor in turn.
void reactor_spawn_worker(core_context* context, reactor_thread_fn function, void* argument,
                          const char* name);
// The start barrier: every worker calls it first thing; returns once the entry call releases it.
void reactor_worker_wait_start(core_context* context);
// Waits for every started worker at its barrier, releases them and calls the entry callback.
i32 reactor_run_entry(core_context* context, i32 argc, char** argv);
// Threads a worker pool should use: the option `threads` when given, else processors - 2, at least 1.
u64 reactor_worker_count();
// The same rule for a given processor count when `threads` is not given.
u64 reactor_worker_count_for(u64 processors);

// Bounds of the waits that would otherwise never end (a worker that never reaches its barrier,
// a worker that never ends at shut-down). Defaults: 10 s at start, 10 s at shut-down. They count
// the waiting thread's own time (core/run_clock.h): time it was not running is left out. The
// shut-down's is kept in the context, the start's in the copy of the core library that starts the
// workers.
void reactor_set_wait_limits(core_context* context, u32 start_ms, u32 shutdown_ms);

// Past the shut-down's bound, a wait after the quit goes on while a file of the run is still being
// written (its bytes moved within the last bound), up to this many bounds in all (60 s by default):
// a file a slow disk takes in is not cut, one whose write stopped is given up.
constexpr u64 REACTOR_WRITE_WAIT_BOUNDS = 6;
// A wait after the quit for threads that have not stopped, as its looks left it. What it knows of
// the time and the file writes is the context's, so the next wait goes on from it.
struct reactor_shutdown_wait {
    bool said = false; // the wait past the bound was said in the log
    // The code the process ends with should its end take one more bound after a look past the bound
    // (reactor_end_within_a_bound); null: the caller goes on after the wait, and nothing is bounded.
    const i32* bounded_exit_code = nullptr;
};
// Past the shut-down's bound the end itself is bounded: a standard stream that takes no more bytes
// (a pipe nobody reads), or a stream's or the log's lock that a thread that did not end holds, would
// otherwise keep the last messages waiting for good. Ends the process with `exit_code` once one more
// bound of the guard's own time has passed since the last call, the temporary files of the writes
// still in flight removed: every look of a wait that goes on past the bound calls it again, so the
// bound counts from where the last wait gives up. Past that bound the guard still goes on while a
// file write moves (or one landed within the bound), until the write wait's bounds after the quit
// (`shutdown_waited_ms` at the call, and the guard's time since): a print that holds the waiting
// thread never cuts a write the wait would have waited for. The guard prints nothing and takes no
// lock a stream may hold. It runs in the copy of the core library that made the record (one thread
// per process); a record without one bounds nothing.
void reactor_end_within_a_bound(core_context* context, i32 exit_code);
// One look: `waited_ms` of the waiting thread's own time since the quit, `step_ms` of it since its
// last look. True while the wait goes on: within the bound, or past it while a file write still
// moves or one landed within the last bound (its thread may stop next), which the first such look
// says in the log. Each look sets `waited_ms` down as the context's `shutdown_waited_ms`, and what it
// saw of the writes beside it, so a wait that ends hands all it knew on: a landing the last wait saw,
// or one since, keeps the next going for the rest of its bound. Each look past the bound first
// bounds the end (`bounded_exit_code`).
bool reactor_shutdown_wait_goes_on(core_context* context, reactor_shutdown_wait* wait, u64 waited_ms,
                                   u64 step_ms);
// The end of a wait after the quit that gives up: every file write still in flight is given up, its
// temporary file removed, and then named, with how long it was quiet (`bound_ms` or more) or that it
// still moved `waited_ms` after the quit. Only those in flight now: a stalled thread may begin others.
void reactor_give_up_writes(u64 bound_ms, u64 waited_ms);
