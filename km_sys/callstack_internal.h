// What the crash filter takes from the call-stack code; inside km_sys only.
#pragma once

#include <stdint.h>

#include "km_sys/assertion.h"
#include "km_sys/types.h"

// Copies size bytes from an address that may not be mapped, without faulting; false when they
// cannot all be read.
bool km_sys_read_memory(uintptr_t address, void* out, u64 size);
// Walks the stack of a signal context (a ucontext_t); retarget lets the walk point the context at
// the faulting frame's caller for the unwinder and put it back afterwards.
u64 km_sys_callstack_walk_context(uintptr_t* addresses, u64 capacity, const void* context, bool retarget);
// Walks the stack of the calling function, from its own frame on (the walker's is left out); the
// addresses lie inside the calls. Uses no heap.
u64 km_sys_callstack_walk_caller(uintptr_t* addresses, u64 capacity);
// Names a frame without the heap.
void km_sys_callstack_describe_plain(uintptr_t address, callstack_frame* frame);
// Names, source files and lines; done (when given) counts the frames finished.
void km_sys_callstack_describe(const uintptr_t* addresses, u64 count, callstack_frame* frames,
                               volatile u64* done);
