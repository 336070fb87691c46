// The stand-ins' summary lines, "STANDIN <name>: key=value ...", one per stand-in at exit. They
// are the stand-ins' report to whoever runs them, not the system's log: written straight to
// standard output, so that every run prints them (--silent takes the print callbacks away) and a
// static destructor that runs after the callbacks are gone prints them the same way.
//
// A run that ends by the shut-down's bound unloads nothing and runs no destructor: the launcher
// calls each module's export
//     const char* standin_summary_at_bound(void)
// instead, which prints the module's lines from what is safe to read while the threads that did
// not end still run, and returns null, or the names of the lines it leaves out (the launcher's log
// says them).
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "km_sys/thread.h"

__attribute__((format(printf, 1, 2))) inline void standin_summary_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

// At an end by the bound, where a thread that did not end may hold a lock for good, a lock is tried
// for a while (`try_lock` returns whether it took it) and never waited for: half a second, as a
// thread that still runs holds such a lock for moments only. True once it was taken.
template <class Try> bool standin_summary_try(Try&& try_lock) {
    for (int tries = 0; tries < 500; ++tries) {
        if (try_lock()) return true;
        usleep(1000);
    }
    return false;
}

// The lock over what a summary line counts (a std::mutex, or any lock with lock, try_lock and
// unlock): taken at the module's end, tried at an end by the bound.
template <class Mutex> class standin_summary_lock {
  public:
    standin_summary_lock(Mutex& mutex, bool at_bound) : mutex_(mutex) {
        if (!at_bound) {
            mutex_.lock();
            held_ = true;
            return;
        }
        held_ = standin_summary_try([this] { return mutex_.try_lock(); });
    }
    ~standin_summary_lock() {
        if (held_) mutex_.unlock();
    }
    bool held() const { return held_; }
    standin_summary_lock(const standin_summary_lock&) = delete;
    standin_summary_lock& operator=(const standin_summary_lock&) = delete;

  private:
    Mutex& mutex_;
    bool held_ = false;
};

// A km_sys lock (the command options' recursive one, say) as such a lock; none where null.
struct standin_summary_thread_mutex {
    thread_mutex* mutex;
    void lock() {
        if (mutex != nullptr) thread_mutex_lock(mutex);
    }
    bool try_lock() { return mutex == nullptr || thread_mutex_try_lock(mutex); }
    void unlock() {
        if (mutex != nullptr) thread_mutex_unlock(mutex);
    }
};
