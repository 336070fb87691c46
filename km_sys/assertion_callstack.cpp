// Call stacks: backtrace for the walk, dladdr and the ELF symbol table for names, libdw
// for source file and line.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <errno.h>
#include <execinfo.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include "km_sys/assertion.h"
#include "km_sys/callstack_internal.h"
#include "km_sys/format.h"
#include "km_sys/print.h"
#include "km_sys/text.h"

namespace {

// More return addresses than any caller asks for, so a signal context can be found in them.
constexpr int kMaxWalk = 512;
constexpr char kFailedLookup[] = "<failed function lookup>";
constexpr char kSourceTreeName[] = "kilnmark";

constexpr u64 kSymbolPathSize = 8192;
// Frames the walk from a signal context steps over by hand before it gives up.
constexpr int kMaxHandSteps = 64;

// Where libdw looks for separate debug files: its usual places, ".", then the folders of
// _NT_SYMBOL_PATH and _NT_ALTERNATE_SYMBOL_PATH (';'-separated) when set; at most 8191 characters.
void build_symbol_path(char* path) {
    u64 length = sys_strncpy(path, ":.debug:/usr/lib/debug:.", kSymbolPathSize);
    static const char* const kVariables[] = {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH"};
    for (const char* name : kVariables) {
        const char* value = getenv(name);
        if (!value || !value[0]) continue;
        length += sys_strncpy(path + length, ":", kSymbolPathSize - length);
        const u64 start = length;
        length += sys_strncpy(path + length, value, kSymbolPathSize - length);
        sys_strreplace(path + start, ';', ':');
    }
}

// With DBGTOOLS_SYMBOL_DEBUG_OUTPUT set, symbol lookup problems are printed.
void symbol_debug_output(bool enabled, const char* what, uintptr_t address) {
    if (enabled)
        sys_perrorf("callstack: %s at 0x%lx: %s\n", what, static_cast<u64>(address), dwfl_errmsg(-1));
}

// Keeps only the part of a path inside the engine's source tree.
const char* shorten_source_path(const char* path) {
    const char* found = strstr(path, kSourceTreeName);
    if (!found) return path;
    const char* rest = found + sizeof(kSourceTreeName); // the word and its separator
    const size_t available = strlen(found);
    return available >= sizeof(kSourceTreeName) ? rest : found + available;
}

// Demangles into the record's symbol; false when a mangled name does not demangle.
// Plain C names need no undecoration and count as done.
bool undecorate(const char* name, char* symbol, u64 capacity) {
    if (name[0] != '_' || name[1] != 'Z') {
        sys_strncpy(symbol, name, capacity);
        return true;
    }
    int status = -1;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !plain) {
        free(plain);
        sys_strncpy(symbol, name, capacity);
        return false;
    }
    sys_strncpy(symbol, plain, capacity);
    free(plain);
    return true;
}

// The unit that holds an address is found through .debug_aranges, which some compilers (clang)
// do not write: then each unit's own ranges are asked. Only reports come here, so the scan's cost
// does not matter.
const char* line_without_address_table(Dwfl_Module* module, Dwarf_Addr address, Dwarf_Addr* line_address,
                                       int* line_number) {
    Dwarf_Addr bias = 0;
    for (Dwarf_Die* unit = dwfl_module_nextcu(module, nullptr, &bias); unit;
         unit = dwfl_module_nextcu(module, unit, &bias)) {
        if (dwarf_haspc(unit, address - bias) <= 0) continue;
        Dwarf_Line* line = dwarf_getsrc_die(unit, address - bias);
        if (!line || dwarf_lineno(line, line_number) != 0 || dwarf_lineaddr(line, line_address) != 0)
            return nullptr;
        *line_address += bias;
        return dwarf_linesrc(line, nullptr, nullptr);
    }
    return nullptr;
}

void describe_frame(Dwfl* dwfl, uintptr_t address, callstack_frame* frame, bool debug_output) {
    memset(frame, 0, sizeof(*frame));
    Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, address) : nullptr;

    const char* name = nullptr;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) && info.dli_sname) name = info.dli_sname;
    // Hidden functions are not in the dynamic symbol table; the full table knows them.
    if (!name && module) name = dwfl_module_addrname(module, address);
    if (!name) {
        symbol_debug_output(debug_output, "no symbol", address);
        sys_strncpy(frame->symbol, kFailedLookup, sizeof(frame->symbol));
        return;
    }
    if (!undecorate(name, frame->symbol, sizeof(frame->symbol))) return;

    Dwfl_Line* line = module ? dwfl_module_getsrc(module, address) : nullptr;
    Dwarf_Addr line_address = 0;
    int line_number = 0;
    const char* file = nullptr;
    if (line) {
        file = dwfl_lineinfo(line, &line_address, &line_number, nullptr, nullptr, nullptr);
    } else if (module) {
        file = line_without_address_table(module, address, &line_address, &line_number);
    }
    if (!file) return;
    sys_strncpy(frame->file, shorten_source_path(file), sizeof(frame->file));
    frame->line = static_cast<u32>(line_number);
    frame->column = static_cast<u32>(address - line_address);
}

// Copies through the system call, which reports an unmapped address instead of faulting on it: a
// crash walk follows pointers it cannot trust. The bytes copied, or -1 with errno set.
ssize_t copy_through_system(uintptr_t address, void* out, u64 size) {
    iovec local = {out, size};
    iovec remote = {reinterpret_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
}

bool read_word(uintptr_t address, uintptr_t* value) {
    return km_sys_read_memory(address, value, sizeof(*value));
}

// The unwinder reads the code at an address it finds no unwind tables for (to tell a signal
// return, 9 bytes), and the stack above the stack pointer. After a call through a stray pointer
// there is no code at the address: such a frame is passed by hand, never given to the unwinder.
// Only memory known to be unreadable holds the unwinder back: where the system refuses the check
// itself (a sandbox may forbid the call), it goes on as it did without the check.
bool unwinder_can_read(uintptr_t pc, uintptr_t sp) {
    const auto known_unreadable = [](uintptr_t address, u64 size) {
        u8 bytes[16];
        const ssize_t copied = copy_through_system(address, bytes, size);
        return copied >= 0 ? copied != static_cast<ssize_t>(size) : errno == EFAULT;
    };
    return !known_unreadable(pc, 9) && !known_unreadable(sp, sizeof(uintptr_t));
}

int find_address(void* const* walk, int count, uintptr_t address) {
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<uintptr_t>(walk[i]) == address) return i;
    return -1;
}

} // namespace

bool km_sys_read_memory(uintptr_t address, void* out, u64 size) {
    return copy_through_system(address, out, size) == static_cast<ssize_t>(size);
}

// The addresses of a walk from a signal context: the faulting instruction itself, then return
// addresses less one, so that each falls inside the call that made it. Uses no heap.
//
// The unwinder passes the signal frame and goes on from the context's registers. Where it cannot
// pass the faulting frame (a call through a null or stray pointer never entered its target; code
// without unwind tables) or must not be given it (no code to read at the address), the caller is
// found by hand: after a call that never began, the return address is at the stack pointer;
// otherwise the frame pointer chain is followed. When the
// context is the signal frame's own and may be changed (retarget), it is pointed at that caller
// for the unwinder's next attempt and put back afterwards.
u64 km_sys_callstack_walk_context(uintptr_t* addresses, u64 capacity, const void* context, bool retarget) {
    if (!addresses || capacity == 0 || !context) return 0;
    const greg_t* saved = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
    greg_t* registers = retarget ? const_cast<greg_t*>(saved) : nullptr;
    const greg_t saved_ip = saved[REG_RIP];
    const greg_t saved_sp = saved[REG_RSP];
    const greg_t saved_fp = saved[REG_RBP];
    uintptr_t pc = static_cast<uintptr_t>(saved_ip);
    uintptr_t sp = static_cast<uintptr_t>(saved_sp);
    uintptr_t fp = static_cast<uintptr_t>(saved_fp);
    void* walk[kMaxWalk];
    u64 filled = 0;
    for (int step = 0; step < kMaxHandSteps && filled < capacity; ++step) {
        const int count = unwinder_can_read(pc, sp) ? backtrace(walk, kMaxWalk) : 0;
        const int found = find_address(walk, count, pc);
        if (found >= 0) {
            for (int i = found; i < count && filled < capacity; ++i) {
                const uintptr_t address = reinterpret_cast<uintptr_t>(walk[i]);
                addresses[filled++] = (step == 0 && i == found) || address == 0 ? address : address - 1;
            }
            // Past the frame, the unwinder went on by itself; stopped at it, the frame has no
            // unwind tables.
            if (found + 1 < count || filled >= capacity) break;
        } else {
            addresses[filled++] = step == 0 || pc == 0 ? pc : pc - 1;
        }

        uintptr_t caller_pc = 0;
        uintptr_t caller_sp = 0;
        uintptr_t caller_fp = fp;
        Dl_info info;
        if (step == 0 && !dladdr(reinterpret_cast<void*>(pc), &info)) {
            if (!read_word(sp, &caller_pc)) break;
            caller_sp = sp + sizeof(uintptr_t);
        } else {
            // A frame pointer below the stack pointer, unaligned or not growing is not one.
            if (fp < sp || (fp & 7) || !read_word(fp, &caller_fp) ||
                !read_word(fp + sizeof(uintptr_t), &caller_pc))
                break;
            caller_sp = fp + 2 * sizeof(uintptr_t);
            if (caller_fp != 0 && caller_fp <= fp) caller_fp = 0;
        }
        if (caller_pc == 0) break;
        pc = caller_pc;
        sp = caller_sp;
        fp = caller_fp;
        if (registers) {
            registers[REG_RIP] = static_cast<greg_t>(pc);
            registers[REG_RSP] = static_cast<greg_t>(sp);
            registers[REG_RBP] = static_cast<greg_t>(fp);
        }
    }
    if (registers) {
        registers[REG_RIP] = saved_ip;
        registers[REG_RSP] = saved_sp;
        registers[REG_RBP] = saved_fp;
    }
    return filled;
}

// Names a frame without the heap (the heap may be what failed): the dynamic symbol's raw name,
// else the module and the offset inside it, else the bare address.
void km_sys_callstack_describe_plain(uintptr_t address, callstack_frame* frame) {
    memset(frame, 0, sizeof(*frame));
    Dl_info info;
    const bool known = dladdr(reinterpret_cast<void*>(address), &info) != 0;
    if (known && info.dli_sname) {
        sys_strncpy(frame->symbol, info.dli_sname, sizeof(frame->symbol));
    } else if (known && info.dli_fname) {
        const char* slash = strrchr(info.dli_fname, '/');
        sys_snprintf(frame->symbol, sizeof(frame->symbol), "%s+0x%lx", slash ? slash + 1 : info.dli_fname,
                     static_cast<u64>(address - reinterpret_cast<uintptr_t>(info.dli_fbase)));
    } else {
        sys_snprintf(frame->symbol, sizeof(frame->symbol), "0x%lx", static_cast<u64>(address));
    }
}

// Names, source files and lines through libdw; done (when given) counts the frames finished, so
// that a caller whose lookup is cut short knows which frames hold their full description.
void km_sys_callstack_describe(const uintptr_t* addresses, u64 count, callstack_frame* frames,
                               volatile u64* done) {
    const bool debug_output = getenv("DBGTOOLS_SYMBOL_DEBUG_OUTPUT") != nullptr;
    char symbol_path[kSymbolPathSize];
    build_symbol_path(symbol_path);
    char* symbol_path_pointer = symbol_path;
    const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                      &symbol_path_pointer};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (dwfl) {
        dwfl_report_begin(dwfl);
        if (dwfl_linux_proc_report(dwfl, getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
            dwfl_end(dwfl);
            dwfl = nullptr;
        }
    }
    if (!dwfl) symbol_debug_output(debug_output, "no module list", 0);

    for (u64 i = 0; i < count; ++i) {
        callstack_frame frame;
        describe_frame(dwfl, addresses[i], &frame, debug_output);
        frames[i] = frame;
        if (done) *done = i + 1;
    }
    if (dwfl) dwfl_end(dwfl);
}

KM_SYS_API void* callstack_symbols_find_dbghelp(void) {
    // libdw is linked into this library, so it is always there; hand out its module handle.
    void* handle = dlopen("libdw.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle;
}

// Not inlined: its own frame is the one the walk leaves out.
__attribute__((noinline)) u64 km_sys_callstack_walk_caller(uintptr_t* addresses, u64 capacity) {
    const u64 room = capacity < u64(kMaxWalk) ? capacity : u64(kMaxWalk);
    void* walk[kMaxWalk];
    const int walked = backtrace(walk, kMaxWalk);
    // The walk starts at the caller's frame: this function's own and whatever the unwinder put
    // before it (a sanitizer's wrapper of backtrace, say) are dropped. Return addresses point
    // behind the call.
    int first = 0;
    const void* own_return = __builtin_return_address(0);
    for (int i = 1; i < walked; ++i) {
        if (walk[i] == own_return) {
            first = i;
            break;
        }
    }
    u64 count = 0;
    for (int i = first; i < walked && count < room; ++i) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(walk[i]);
        addresses[count++] = address > 0 ? address - 1 : address;
    }
    return count;
}

// Not inlined: the first frame of a walk without context is this function's own.
KM_SYS_API __attribute__((noinline)) u64 callstack_get(callstack_frame* frames, u64 capacity,
                                                       const void* context) {
    if (!frames || capacity == 0) return 0;
    const u64 room = capacity < u64(kMaxWalk) ? capacity : u64(kMaxWalk);
    uintptr_t addresses[kMaxWalk];
    // The caller's context is only read.
    const u64 count = context ? km_sys_callstack_walk_context(addresses, room, context, false)
                              : km_sys_callstack_walk_caller(addresses, room);
    km_sys_callstack_describe(addresses, count, frames, nullptr);
    return count;
}
