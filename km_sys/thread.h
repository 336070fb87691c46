// Threads, thread-local slots, locks, conditions, barrier and atomic counters.
// Every object is an opaque heap record made by its _create and freed by its _destroy,
// so modules can share them across library boundaries.
#pragma once

#include "km_sys/types.h"

typedef struct thread_thread thread_thread;
typedef struct thread_tls thread_tls;
typedef struct thread_mutex thread_mutex;
typedef struct thread_cond thread_cond;
typedef struct thread_rwlock thread_rwlock;
typedef struct thread_atomic thread_atomic;
typedef struct thread_atomic64 thread_atomic64;
typedef struct thread_barrier thread_barrier;

typedef u32 (*thread_function)(void* argument);

// Threads. cpu == ~0ull means no affinity; otherwise the thread is pinned to (cpu % 64),
// taken modulo the processors present. An exception that would leave the function is reported
// as an assertion, which ends the process.
KM_SYS_API thread_thread* thread_thread_create(thread_function function, void* argument, const char* name,
                                               u64 cpu);
// Waits for the end of the thread, frees the handle and returns the exit code.
KM_SYS_API u32 thread_thread_join(thread_thread* thread);
// Joins the thread if it has ended: true, the handle freed and the exit code in *exit_code (when
// not null). False, with nothing changed, while it runs: a bounded wait polls it.
KM_SYS_API bool thread_thread_try_join(thread_thread* thread, u32* exit_code);
// The name the thread was started with (its first 31 bytes), so that a wait can say which thread
// it waits for.
KM_SYS_API const char* thread_thread_get_name(const thread_thread* thread);
// Frees the handle; a thread that still runs is detached (it is not killed).
KM_SYS_API void thread_thread_destroy(thread_thread* thread);
KM_SYS_API u32 thread_util_hardware_concurrency(void);
KM_SYS_API void threadlocal_sleep(i32 milliseconds);
KM_SYS_API void threadlocal_yield(void);
KM_SYS_API void threadlocal_exit(i32 exit_code) __attribute__((noreturn));

// Thread-local slots.
KM_SYS_API thread_tls* thread_tls_create(void);
KM_SYS_API void thread_tls_destroy(thread_tls* tls);
KM_SYS_API void* thread_tls_get(thread_tls* tls);
KM_SYS_API i32 thread_tls_set(thread_tls* tls, void* value);

// Recursive mutex.
KM_SYS_API thread_mutex* thread_mutex_create(void);
KM_SYS_API void thread_mutex_destroy(thread_mutex* mutex);
KM_SYS_API void thread_mutex_lock(thread_mutex* mutex);
KM_SYS_API void thread_mutex_unlock(thread_mutex* mutex);
KM_SYS_API bool thread_mutex_try_lock(thread_mutex* mutex);

// Condition variable, used with a thread_mutex held once by the waiter.
KM_SYS_API thread_cond* thread_cond_create(void);
KM_SYS_API void thread_cond_destroy(thread_cond* cond);
KM_SYS_API void thread_cond_wake(thread_cond* cond);
KM_SYS_API void thread_cond_wake_all(thread_cond* cond);
KM_SYS_API i32 thread_cond_wait(thread_cond* cond, thread_mutex* mutex);
// Zero when the time-out passed.
KM_SYS_API i32 thread_cond_wait_time(thread_cond* cond, thread_mutex* mutex, u32 milliseconds);

// Reader-writer lock (not recursive).
KM_SYS_API thread_rwlock* thread_rwlock_create(void);
KM_SYS_API void thread_rwlock_destroy(thread_rwlock* lock);
KM_SYS_API void thread_rwlock_read_lock(thread_rwlock* lock);
KM_SYS_API void thread_rwlock_read_unlock(thread_rwlock* lock);
KM_SYS_API void thread_rwlock_write_lock(thread_rwlock* lock);
KM_SYS_API void thread_rwlock_write_unlock(thread_rwlock* lock);
KM_SYS_API bool thread_rwlock_try_read_lock(thread_rwlock* lock);
KM_SYS_API bool thread_rwlock_try_write_lock(thread_rwlock* lock);

// Reusable barrier: the thread that completes a round releases it and resets it.
struct thread_barrier {
    thread_mutex* mutex;
    thread_cond* condition;
    i32 arrived;
    i32 target;
    u32 round; // completed rounds: tells a release from a spurious wake-up
};
KM_SYS_API thread_barrier* thread_barrier_create(i32 threads);
KM_SYS_API void thread_barrier_destroy(thread_barrier* barrier);
KM_SYS_API void thread_barrier_wait(thread_barrier* barrier);

// Atomic counters, created with value 0. Read-modify-write operations are sequentially
// consistent; compare_and_swap takes the new value before the expected one and returns
// the value found.
KM_SYS_API thread_atomic* thread_atomic_create(void);
KM_SYS_API void thread_atomic_destroy(thread_atomic* atomic);
KM_SYS_API i32 thread_atomic_get(thread_atomic* atomic);
KM_SYS_API i32 thread_atomic_set(thread_atomic* atomic, i32 value);
KM_SYS_API i32 thread_atomic_compare_and_swap(thread_atomic* atomic, i32 new_value, i32 expected);
KM_SYS_API i32 thread_atomic_increment(thread_atomic* atomic);
KM_SYS_API i32 thread_atomic_decrement(thread_atomic* atomic);
KM_SYS_API i32 thread_atomic_add(thread_atomic* atomic, i32 n);
KM_SYS_API i32 thread_atomic_sub(thread_atomic* atomic, i32 n);

KM_SYS_API thread_atomic64* thread_atomic64_create(void);
KM_SYS_API void thread_atomic64_destroy(thread_atomic64* atomic);
KM_SYS_API i64 thread_atomic64_get(thread_atomic64* atomic);
KM_SYS_API i64 thread_atomic64_set(thread_atomic64* atomic, i64 value);
KM_SYS_API i64 thread_atomic64_compare_and_swap(thread_atomic64* atomic, i64 new_value, i64 expected);
KM_SYS_API i64 thread_atomic64_increment(thread_atomic64* atomic);
KM_SYS_API i64 thread_atomic64_decrement(thread_atomic64* atomic);
KM_SYS_API i64 thread_atomic64_add(thread_atomic64* atomic, i64 n);
KM_SYS_API i64 thread_atomic64_sub(thread_atomic64* atomic, i64 n);
