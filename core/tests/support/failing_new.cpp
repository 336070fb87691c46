// The global operator new of test programs that make allocations fail on purpose (failing_new).
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <new>

#include "core/tests/support/testkit.h"

namespace {
// Allocations this thread may still make while a failing_new lives; unarmed otherwise.
thread_local bool t_armed = false;
thread_local u64 t_left = 0;
} // namespace

namespace testkit {

failing_new::failing_new(u64 successes) {
    t_left = successes;
    t_armed = true;
}

failing_new::~failing_new() {
    t_armed = false;
}

void expect_no_memory_results(std::initializer_list<no_memory_case> cases) {
    for (const no_memory_case& c : cases) {
        bool held = false;
        try {
            held = c.holds();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.call << " let " << e.what() << " out";
            continue;
        }
        EXPECT_TRUE(held) << c.call;
    }
}

} // namespace testkit

#if !KM_TEST_SANITIZED
// The unaligned forms; the nothrow ones of the library call these, and the library's operator
// delete frees with free().
void* operator new(std::size_t size) {
    if (t_armed) {
        if (t_left == 0) throw std::bad_alloc();
        --t_left;
    }
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}
#endif
