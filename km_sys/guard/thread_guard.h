// What every thread that runs engine code needs around its entry function, whoever started it:
// an alternate signal stack with room for the crash filter (a stack overflow leaves it no other,
// and a sanitizer's own per-thread one is too small), and no C++ exception leaving the entry.
//
// A static library that km_sys and the modules starting threads of their own link; it adds no
// export (its users link km_sys, whose assertion report it calls).
#pragma once

#include <signal.h>
#include <stddef.h>

#include "km_sys/thread.h"
#include "km_sys/types.h"

constexpr size_t kKmSignalStackSize = 256 * 1024;

// Maps a signal stack of kKmSignalStackSize for the calling thread and installs it, unless one at
// least that large is in place. Returns the memory mapped (null when none was), and the stack it
// replaced in previous (when given).
void* km_signal_stack_install(stack_t* previous);

// A signal stack for the object's life: the one it replaced is put back and its memory unmapped
// when the object goes, also when the thread ends through pthread_exit. A sanitizer unmaps what
// is installed when its thread ends, so the stack must not outlive the entry.
class km_signal_stack {
  public:
    km_signal_stack() : memory_(km_signal_stack_install(&previous_)) {}
    ~km_signal_stack();
    km_signal_stack(const km_signal_stack&) = delete;
    km_signal_stack& operator=(const km_signal_stack&) = delete;

  private:
    stack_t previous_ = {};
    void* memory_;
};

// Runs function(argument) on a signal stack of its own. An exception that would leave it is
// reported as an assertion naming the thread and the exception (which ends the process); should
// the report return (a debugger is attached), the result is 0.
u32 km_thread_guard_run(const char* name, thread_function function, void* argument);
