// What the crash filter takes from the call-stack code; inside km_sys only.
#pragma once

#include <link.h>
#include <stdint.h>

#include "km_sys/assertion.h"
#include "km_sys/types.h"

// A loaded module: its path as the loader gives it (the program's, the name it was started by),
// where its first segment is mapped, the loader's record of it, and its program headers where
// that segment maps them (null otherwise).
struct callstack_module {
    const char* path;
    uintptr_t base;
    const link_map* map;
    const ElfW(Phdr) * segments;
    u32 segment_count;
};

// Copies size bytes from an address that may not be mapped, without faulting; false when they
// cannot all be read.
bool km_sys_read_memory(uintptr_t address, void* out, u64 size);
// The loaded module that holds an address, found without the loader's lock (which a thread in
// dlopen holds while the library's constructors run) or the heap; false when none holds it.
bool km_sys_module_at(uintptr_t address, callstack_module* module);
// The module's file name: its path from the last '/' on.
const char* km_sys_module_file_name(const callstack_module& module);
// Walks the stack of a signal context (a ucontext_t); retarget lets the walk point the context at
// the faulting frame's caller for the unwinder and put it back afterwards. found_so_far (when
// given) counts the addresses filled as the walk goes, for a caller that may cut it short.
u64 km_sys_callstack_walk_context(uintptr_t* addresses, u64 capacity, const void* context, bool retarget,
                                  volatile u64* found_so_far);
// Walks the stack of the calling function, from its own frame on (the walker's is left out); the
// addresses lie inside the calls. Uses no heap.
u64 km_sys_callstack_walk_caller(uintptr_t* addresses, u64 capacity);
// Names a frame without the heap or the loader's lock.
void km_sys_callstack_describe_plain(uintptr_t address, callstack_frame* frame);
// Names a frame by its bare address.
void km_sys_callstack_describe_address(uintptr_t address, callstack_frame* frame);
// Names, source files and lines; done (when given) counts the frames finished.
void km_sys_callstack_describe(const uintptr_t* addresses, u64 count, callstack_frame* frames,
                               volatile u64* done);
