// Alternate signal stacks and the exception barrier of thread entries.
#include "km_sys/guard/thread_guard.h"

#include <cxxabi.h>
#include <sys/mman.h>

#include <exception>

#include "km_sys/assertion.h"

// Returns null without mapping anything when the thread already has an enabled alternate stack of
// at least kKmSignalStackSize, so a big enough stack set up by the thread's creator is kept;
// previous is then left unchanged.
void* km_signal_stack_install(stack_t* previous) {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kKmSignalStackSize)
        return nullptr;
    void* memory =
        mmap(nullptr, kKmSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = kKmSignalStackSize;
    // If installing fails, the new mapping is released so that a null return always means nothing
    // is owned.
    if (sigaltstack(&stack, previous) != 0) {
        munmap(memory, kKmSignalStackSize);
        return nullptr;
    }
    return memory;
}

km_signal_stack::~km_signal_stack() {
    if (!memory_) return;
    // The replaced stack is restored before unmapping, so the thread never has an installed signal
    // stack pointing at unmapped memory.
    sigaltstack(&previous_, nullptr);
    munmap(memory_, kKmSignalStackSize);
}

namespace {

__attribute__((noinline)) void report_exception(const char* name, const char* what) {
    sys_assert_handler("no exception leaves a thread", __FILE__, __LINE__, nullptr,
                       "Thread %s ended by an exception: %s", name ? name : "", what);
}

} // namespace

u32 km_thread_guard_run(const char* name, thread_function function, void* argument) {
    // Declared before the try, so the stack stays installed while the catch handlers report, and
    // its destructor also runs during a forced unwind.
    const km_signal_stack signal_stack;
    try {
        return function(argument);
    } catch (abi::__forced_unwind&) {
        // pthread_exit and cancellation end the thread by unwinding it: they must pass.
        throw;
    } catch (const std::exception& exception) {
        report_exception(name, exception.what());
    } catch (...) {
        report_exception(name, "(not a std::exception)");
    }
    return 0;
}
