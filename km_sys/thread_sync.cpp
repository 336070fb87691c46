// Thread-local slots, locks, conditions, barrier and atomic counters over pthreads. Printing
// locks its sinks with these, so nothing here prints.
#include "km_sys/thread.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "km_sys/memory.h"

// A pthread key with no destructor registered, so a value still in the slot when a thread ends is
// not released through this slot.
struct thread_tls {
    pthread_key_t key;
};

struct thread_mutex {
    pthread_mutex_t mutex;
};

struct thread_cond {
    pthread_cond_t cond;
};

struct thread_rwlock {
    pthread_rwlock_t lock;
};

// Accessed only through the GCC __atomic builtins below; reading or writing value directly would
// lose the ordering the functions give.
struct thread_atomic {
    i32 value;
};

struct thread_atomic64 {
    i64 value;
};

namespace {

// pthread_cond_timedwait takes an absolute deadline on the condition's clock, so this must use the
// same CLOCK_MONOTONIC that thread_cond_create sets. One carry is enough: tv_nsec starts below 1e9
// and the added part is below 1e9. Example: now 5 s 900000000 ns plus 250 ms gives 5 s 1150000000
// ns, carried to 6 s 150000000 ns.
timespec deadline_after(u32 milliseconds) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += milliseconds / 1000;
    now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

} // namespace

// Thread-local slots.

KM_SYS_API thread_tls* thread_tls_create(void) {
    // Null when either the allocation or the key creation fails; on key failure the record is
    // freed first.
    auto* tls = static_cast<thread_tls*>(sys_malloc(sizeof(thread_tls)));
    if (!tls) return nullptr;
    if (pthread_key_create(&tls->key, nullptr) != 0) {
        sys_free(tls);
        return nullptr;
    }
    return tls;
}

// Deleting the key runs no destructors, and values other threads still hold in it can no longer be
// reached through this slot.
KM_SYS_API void thread_tls_destroy(thread_tls* tls) {
    pthread_key_delete(tls->key);
    sys_free(tls);
}

KM_SYS_API void* thread_tls_get(thread_tls* tls) {
    return pthread_getspecific(tls->key);
}

// Gives 1 on success and 0 on any failure, not the pthread error code.
KM_SYS_API i32 thread_tls_set(thread_tls* tls, void* value) {
    return pthread_setspecific(tls->key, value) == 0 ? 1 : 0;
}

// Recursive mutex.

KM_SYS_API thread_mutex* thread_mutex_create(void) {
    auto* mutex = static_cast<thread_mutex*>(sys_malloc(sizeof(thread_mutex)));
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive: the owning thread may lock again without blocking, and each lock needs its own
    // unlock before another thread can take it.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return mutex;
}

KM_SYS_API void thread_mutex_destroy(thread_mutex* mutex) {
    pthread_mutex_destroy(&mutex->mutex);
    sys_free(mutex);
}

KM_SYS_API void thread_mutex_lock(thread_mutex* mutex) {
    pthread_mutex_lock(&mutex->mutex);
}

KM_SYS_API void thread_mutex_unlock(thread_mutex* mutex) {
    pthread_mutex_unlock(&mutex->mutex);
}

// Also true when the calling thread already holds the mutex; that call raises the lock count and
// needs a matching unlock.
KM_SYS_API bool thread_mutex_try_lock(thread_mutex* mutex) {
    return pthread_mutex_trylock(&mutex->mutex) == 0;
}

// Condition variables, timed on the monotonic clock so wall-clock changes do not matter.

KM_SYS_API thread_cond* thread_cond_create(void) {
    auto* cond = static_cast<thread_cond*>(sys_malloc(sizeof(thread_cond)));
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // The clock must match deadline_after; with the default wall clock, a monotonic deadline would
    // end the wait at the wrong time.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&cond->cond, &attributes);
    pthread_condattr_destroy(&attributes);
    return cond;
}

KM_SYS_API void thread_cond_destroy(thread_cond* cond) {
    pthread_cond_destroy(&cond->cond);
    sys_free(cond);
}

KM_SYS_API void thread_cond_wake(thread_cond* cond) {
    pthread_cond_signal(&cond->cond);
}

KM_SYS_API void thread_cond_wake_all(thread_cond* cond) {
    pthread_cond_broadcast(&cond->cond);
}

KM_SYS_API i32 thread_cond_wait(thread_cond* cond, thread_mutex* mutex) {
    // A 1 may also follow a spurious wake-up, so callers test their condition again in a loop, as
    // thread_barrier_wait does.
    return pthread_cond_wait(&cond->cond, &mutex->mutex) == 0 ? 1 : 0;
}

KM_SYS_API i32 thread_cond_wait_time(thread_cond* cond, thread_mutex* mutex, u32 milliseconds) {
    // Zero on time-out and on any other error alike. A zero time-out gives a deadline of now,
    // which has passed by the time of the wait.
    const timespec deadline = deadline_after(milliseconds);
    return pthread_cond_timedwait(&cond->cond, &mutex->mutex, &deadline) == 0 ? 1 : 0;
}

// Reader-writer lock. Writers are preferred so a steady stream of readers cannot starve
// them; this is safe because the lock is not recursive.

KM_SYS_API thread_rwlock* thread_rwlock_create(void) {
    auto* lock = static_cast<thread_rwlock*>(sys_malloc(sizeof(thread_rwlock)));
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    // With this kind, a thread that takes a read lock again while a writer waits blocks behind
    // that writer, so read locks must not be nested.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock->lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    return lock;
}

KM_SYS_API void thread_rwlock_destroy(thread_rwlock* lock) {
    pthread_rwlock_destroy(&lock->lock);
    sys_free(lock);
}

KM_SYS_API void thread_rwlock_read_lock(thread_rwlock* lock) {
    pthread_rwlock_rdlock(&lock->lock);
}
// Both unlock functions make the same call; pthreads tracks which mode is held, so the split only
// documents the caller's intent.
KM_SYS_API void thread_rwlock_read_unlock(thread_rwlock* lock) {
    pthread_rwlock_unlock(&lock->lock);
}
KM_SYS_API void thread_rwlock_write_lock(thread_rwlock* lock) {
    pthread_rwlock_wrlock(&lock->lock);
}
KM_SYS_API void thread_rwlock_write_unlock(thread_rwlock* lock) {
    pthread_rwlock_unlock(&lock->lock);
}

KM_SYS_API bool thread_rwlock_try_read_lock(thread_rwlock* lock) {
    return pthread_rwlock_tryrdlock(&lock->lock) == 0;
}

KM_SYS_API bool thread_rwlock_try_write_lock(thread_rwlock* lock) {
    return pthread_rwlock_trywrlock(&lock->lock) == 0;
}

// Barrier.

KM_SYS_API thread_barrier* thread_barrier_create(i32 threads) {
    // With a target of 1 or less, every wait completes a round at once and returns without
    // blocking.
    auto* barrier = static_cast<thread_barrier*>(sys_malloc(sizeof(thread_barrier)));
    barrier->mutex = thread_mutex_create();
    barrier->condition = thread_cond_create();
    barrier->arrived = 0;
    barrier->target = threads;
    barrier->round = 0;
    return barrier;
}

KM_SYS_API void thread_barrier_destroy(thread_barrier* barrier) {
    thread_cond_destroy(barrier->condition);
    thread_mutex_destroy(barrier->mutex);
    sys_free(barrier);
}

// Example with target 3: A and B arrive (arrived 1, 2) and wait with round 0 saved; C makes 3,
// resets arrived, sets round 1 and wakes all. If C waits again before A wakes, arrived becomes 1
// and C waits on round 1, while A still sees 1 != 0 and leaves.
KM_SYS_API void thread_barrier_wait(thread_barrier* barrier) {
    thread_mutex_lock(barrier->mutex);
    ++barrier->arrived;
    if (barrier->arrived < barrier->target) {
        // Wait for the end of this round; the round number tells a real release from a
        // spurious wake-up and from the next round's arrivals.
        const u32 round = barrier->round;
        while (barrier->round == round)
            thread_cond_wait(barrier->condition, barrier->mutex);
    } else {
        // Reset before the wake so the next round counts from zero; woken threads never touch
        // arrived again. Should round wrap from its maximum to 0, it still changes, so the release
        // is still seen.
        barrier->arrived = 0;
        ++barrier->round;
        thread_cond_wake_all(barrier->condition);
    }
    thread_mutex_unlock(barrier->mutex);
}

// Atomics. Read-modify-write operations are sequentially consistent; loads acquire.

KM_SYS_API thread_atomic* thread_atomic_create(void) {
    auto* atomic = static_cast<thread_atomic*>(sys_malloc(sizeof(thread_atomic)));
    __atomic_store_n(&atomic->value, 0, __ATOMIC_SEQ_CST);
    return atomic;
}

KM_SYS_API void thread_atomic_destroy(thread_atomic* atomic) {
    sys_free(atomic);
}

KM_SYS_API i32 thread_atomic_get(thread_atomic* atomic) {
    // Acquire load: writes made before a sequentially consistent update of the value are visible
    // once that update is read.
    return __atomic_load_n(&atomic->value, __ATOMIC_ACQUIRE);
}

KM_SYS_API i32 thread_atomic_set(thread_atomic* atomic, i32 value) {
    // Exchange: returns the value held before the store, not the new one.
    return __atomic_exchange_n(&atomic->value, value, __ATOMIC_SEQ_CST);
}

KM_SYS_API i32 thread_atomic_compare_and_swap(thread_atomic* atomic, i32 new_value, i32 expected) {
    // On failure the builtin writes the current value into expected; on success expected already
    // equals the value found. So the result is always the found value, and success means result ==
    // expected. Example: value 5, (7, 5) stores 7 and returns 5; then (9, 4) returns 7 and changes
    // nothing.
    __atomic_compare_exchange_n(&atomic->value, &expected, new_value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}

KM_SYS_API i32 thread_atomic_increment(thread_atomic* atomic) {
    // Returns the new value, so the first increment after create gives 1. The builtins wrap on
    // overflow in two's complement.
    return __atomic_add_fetch(&atomic->value, 1, __ATOMIC_SEQ_CST);
}

KM_SYS_API i32 thread_atomic_decrement(thread_atomic* atomic) {
    return __atomic_sub_fetch(&atomic->value, 1, __ATOMIC_SEQ_CST);
}

KM_SYS_API i32 thread_atomic_add(thread_atomic* atomic, i32 n) {
    return __atomic_add_fetch(&atomic->value, n, __ATOMIC_SEQ_CST);
}

KM_SYS_API i32 thread_atomic_sub(thread_atomic* atomic, i32 n) {
    return __atomic_sub_fetch(&atomic->value, n, __ATOMIC_SEQ_CST);
}

KM_SYS_API thread_atomic64* thread_atomic64_create(void) {
    auto* atomic = static_cast<thread_atomic64*>(sys_malloc(sizeof(thread_atomic64)));
    __atomic_store_n(&atomic->value, 0, __ATOMIC_SEQ_CST);
    return atomic;
}

KM_SYS_API void thread_atomic64_destroy(thread_atomic64* atomic) {
    sys_free(atomic);
}

KM_SYS_API i64 thread_atomic64_get(thread_atomic64* atomic) {
    return __atomic_load_n(&atomic->value, __ATOMIC_ACQUIRE);
}

KM_SYS_API i64 thread_atomic64_set(thread_atomic64* atomic, i64 value) {
    return __atomic_exchange_n(&atomic->value, value, __ATOMIC_SEQ_CST);
}

// Same protocol as the 32-bit compare_and_swap: the returned value equals expected only when the
// swap happened.
KM_SYS_API i64 thread_atomic64_compare_and_swap(thread_atomic64* atomic, i64 new_value, i64 expected) {
    __atomic_compare_exchange_n(&atomic->value, &expected, new_value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}

KM_SYS_API i64 thread_atomic64_increment(thread_atomic64* atomic) {
    return __atomic_add_fetch(&atomic->value, 1, __ATOMIC_SEQ_CST);
}

KM_SYS_API i64 thread_atomic64_decrement(thread_atomic64* atomic) {
    return __atomic_sub_fetch(&atomic->value, 1, __ATOMIC_SEQ_CST);
}

KM_SYS_API i64 thread_atomic64_add(thread_atomic64* atomic, i64 n) {
    return __atomic_add_fetch(&atomic->value, n, __ATOMIC_SEQ_CST);
}

KM_SYS_API i64 thread_atomic64_sub(thread_atomic64* atomic, i64 n) {
    return __atomic_sub_fetch(&atomic->value, n, __ATOMIC_SEQ_CST);
}
