// What the crash filter takes from the call-stack code; inside km_sys only.
#pragma once

#include <elfutils/libdwfl.h>
#include <link.h>
#include <stdint.h>

#include "km_sys/assertion.h"
#include "km_sys/loaded/loaded_modules.h"
#include "km_sys/types.h"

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
// A symbol lookup through libdw, given the modules of a set of addresses; it uses the heap. Its
// files are those of the loaded modules and their debug files on this machine that the same build
// made.
constexpr u64 kSymbolPathSize = 8192;
struct km_sys_symbols {
    Dwfl* dwfl; // null where libdw could not begin: frames then get their exported names alone
    Dwfl_Callbacks callbacks;
    char* path_pointer;
    char path[kSymbolPathSize];
    bool debug_output;
    Dwarf_OOM out_of_memory; // null: libdw's own, which ends the process
};
// out_of_memory (when given) is called, and must not return, where libdw runs out of memory.
void km_sys_symbols_begin(km_sys_symbols* symbols, const uintptr_t* addresses, u64 count,
                          Dwarf_OOM out_of_memory);
// Names a frame, with its source file and line where they are found.
void km_sys_symbols_describe(const km_sys_symbols& symbols, uintptr_t address, callstack_frame* frame);
void km_sys_symbols_end(km_sys_symbols* symbols);
