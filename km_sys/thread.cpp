// Threads over pthreads. Starting and ending a thread is logged and profiled, so this part sits
// above printing; the locks and counters printing needs are in thread_sync.cpp, below it.
#include "km_sys/thread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "km_sys/guard/thread_guard.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "km_sys/text.h"

namespace {

// Name room of the start record and the handle: 31 characters and the terminator.
constexpr u64 kThreadNameSize = 32;

} // namespace

struct thread_thread {
    pthread_t handle;
    char name[kThreadNameSize];
};

namespace {

// Linux keeps 15 bytes of a thread name (16 with the terminator).
constexpr u64 kSystemThreadNameSize = 16;

struct thread_start_record {
    thread_function function;
    void* argument;
    char name[kThreadNameSize];
};

// The processors this process may use, taken when km_sys is loaded. New threads choose from
// this set, not from their creator's mask: a pinned thread would otherwise pass its own pin on
// to every thread it starts.
cpu_set_t g_process_processors;
bool g_process_processors_known = false;

__attribute__((constructor)) void take_process_processors() {
    CPU_ZERO(&g_process_processors);
    g_process_processors_known =
        sched_getaffinity(0, sizeof(g_process_processors), &g_process_processors) == 0 &&
        CPU_COUNT(&g_process_processors) > 0;
}

// The k-th processor (k taken modulo their count) among those this process may run on.
bool pick_processor(u64 cpu, cpu_set_t* set) {
    cpu_set_t allowed = g_process_processors;
    if (!g_process_processors_known && sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
    const int count = CPU_COUNT(&allowed);
    if (count <= 0) return false;
    int wanted = static_cast<int>((cpu % 64) % static_cast<u64>(count));
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (!CPU_ISSET(i, &allowed)) continue;
        if (wanted-- == 0) {
            CPU_ZERO(set);
            CPU_SET(i, set);
            return true;
        }
    }
    return false;
}

// The thread's life inside its guard (signal stack, exception barrier).
u32 run_thread(void* parameter) {
    const thread_start_record& record = *static_cast<const thread_start_record*>(parameter);
    char system_name[kSystemThreadNameSize];
    sys_strncpy(system_name, record.name, sizeof(system_name));
    pthread_setname_np(pthread_self(), system_name);

    scope_begin("thread_entry");
    const u32 result = record.function(record.argument);
    KM_LOG("KM_SYS", "KM_SYS", "Thread %s about to exit\n", record.name);
    scope_end();
    return result;
}

void* thread_entry(void* parameter) {
    thread_start_record record;
    memcpy(&record, parameter, sizeof(record));
    sys_free(parameter);
    const u32 result = km_thread_guard_run(record.name, run_thread, &record);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

} // namespace

// Threads.

KM_SYS_API thread_thread* thread_thread_create(thread_function function, void* argument, const char* name,
                                               u64 cpu) {
    if (!name) name = "";
    KM_LOG("KM_SYS", "KM_SYS", "Thread %s being created\n", name);

    auto* record = static_cast<thread_start_record*>(sys_malloc(sizeof(thread_start_record)));
    auto* thread = static_cast<thread_thread*>(sys_malloc(sizeof(thread_thread)));
    if (!record || !thread) {
        sys_free(record);
        sys_free(thread);
        return nullptr;
    }
    record->function = function;
    record->argument = argument;
    sys_strncpy(record->name, name, sizeof(record->name));
    memcpy(thread->name, record->name, sizeof(thread->name));

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Pin before the thread starts, so it never runs on another processor. Without a processor
    // the thread may use every processor of the process, whatever its creator is pinned to.
    cpu_set_t set;
    bool pinned = false;
    if (cpu != ~0ull)
        pinned = pick_processor(cpu, &set);
    else if (g_process_processors_known)
        set = g_process_processors, pinned = true;
    if (pinned) pthread_attr_setaffinity_np(&attributes, sizeof(set), &set);
    int error = pthread_create(&thread->handle, &attributes, thread_entry, record);
    pthread_attr_destroy(&attributes);
    // A processor that went away since start-up: the thread runs unpinned rather than not at all.
    if (error == EINVAL && pinned) error = pthread_create(&thread->handle, nullptr, thread_entry, record);
    if (error != 0) {
        sys_free(record);
        sys_free(thread);
        return nullptr;
    }
    return thread;
}

KM_SYS_API u32 thread_thread_join(thread_thread* thread) {
    void* result = nullptr;
    pthread_join(thread->handle, &result);
    sys_free(thread);
    return static_cast<u32>(reinterpret_cast<uintptr_t>(result));
}

KM_SYS_API bool thread_thread_try_join(thread_thread* thread, u32* exit_code) {
    void* result = nullptr;
    if (pthread_tryjoin_np(thread->handle, &result) != 0) return false;
    sys_free(thread);
    if (exit_code != nullptr) *exit_code = static_cast<u32>(reinterpret_cast<uintptr_t>(result));
    return true;
}

KM_SYS_API const char* thread_thread_get_name(const thread_thread* thread) {
    return thread->name;
}

KM_SYS_API void thread_thread_destroy(thread_thread* thread) {
    // There is no safe way to kill a thread here: a running thread is detached and runs on;
    // an ended one is released.
    pthread_detach(thread->handle);
    sys_free(thread);
}

KM_SYS_API u32 thread_util_hardware_concurrency(void) {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<u32>(count) : 1u;
}

KM_SYS_API void threadlocal_sleep(i32 milliseconds) {
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    timespec remaining = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

KM_SYS_API void threadlocal_yield(void) {
    sched_yield();
}

KM_SYS_API void threadlocal_exit(i32 exit_code) {
    pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<u32>(exit_code))));
}
