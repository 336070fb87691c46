// The loaded modules as the reports see them: which module holds an address, its build id and the
// exported name there, read from the module's own headers and tables without the loader's lock
// (which a thread in dlopen holds while a library's constructors run) or the heap.
//
// A static library that km_sys links, and its tests with it, to compare its answers with the
// loader's; it adds no export.
#pragma once

#include <link.h>
#include <stdint.h>
#include <sys/types.h>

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

// Copies size bytes through the system, which reports an address that is not mapped instead of
// faulting on it: the bytes copied, or -1 with errno set.
ssize_t km_sys_copy_memory(uintptr_t address, void* out, u64 size);
// Copies size bytes from an address that may not be mapped, without faulting; false when they
// cannot all be read.
bool km_sys_read_memory(uintptr_t address, void* out, u64 size);
// The loaded module that holds an address; false when none holds it (an address in a gap
// between a module's segments is no module's, as dladdr answers).
bool km_sys_module_at(uintptr_t address, callstack_module* module);
// The module's file name: its path from the last '/' on.
const char* km_sys_module_file_name(const callstack_module& module);
// The addresses of the module's segments: from the start of its first, rounded down to its
// alignment, to the end of its last. False where its program headers are not mapped.
bool km_sys_module_span(const callstack_module& module, uintptr_t* low, uintptr_t* high);
// The build id the module carries in its mapped notes and its length; 0 where it has none.
u64 km_sys_module_build_id(const callstack_module& module, const u8** bits);
// The exported symbol whose code holds the address, the one dladdr names (the nearest that starts
// at or below it); null when none holds it. Reads the module's memory, which a module unloaded
// meanwhile no longer has: a report calls it where a fault is caught.
const char* km_sys_exported_symbol_at(const callstack_module& module, uintptr_t address);
