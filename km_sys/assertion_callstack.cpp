// Call stacks: backtrace for the walk, dladdr and the ELF symbol table for names, libdw
// for source file and line.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include "km_sys/assertion.h"
#include "km_sys/print.h"
#include "km_sys/text.h"

namespace {

// More return addresses than any caller asks for, so a signal context can be found in them.
constexpr int kMaxWalk = 512;
constexpr char kFailedLookup[] = "<failed function lookup>";
constexpr char kSourceTreeName[] = "kilnmark";

constexpr u64 kSymbolPathSize = 8192;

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
    if (!line) return;
    Dwarf_Addr line_address = 0;
    int line_number = 0;
    const char* file = dwfl_lineinfo(line, &line_address, &line_number, nullptr, nullptr, nullptr);
    if (!file) return;
    sys_strncpy(frame->file, shorten_source_path(file), sizeof(frame->file));
    frame->line = static_cast<u32>(line_number);
    frame->column = static_cast<u32>(address - line_address);
}

} // namespace

KM_SYS_API void* callstack_symbols_find_dbghelp(void) {
    // libdw is linked into this library, so it is always there; hand out its module handle.
    void* handle = dlopen("libdw.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle;
}

// Not inlined: the first frame of a walk without context is this function's own.
KM_SYS_API __attribute__((noinline)) u64 callstack_get(callstack_frame* frames, u64 capacity,
                                                       const void* context) {
    if (!frames || capacity == 0) return 0;
    void* walk[kMaxWalk];
    int count = backtrace(walk, kMaxWalk);
    if (count <= 0) return 0;

    // Return addresses point behind the call; the instruction of a signal context is exact.
    // Without a context the walk starts at this function's own frame: whatever the unwinder
    // put before it (a sanitizer's wrapper of backtrace, say) is dropped.
    int first = 0;
    const void* own_return = __builtin_return_address(0);
    for (int i = 1; i < count; ++i) {
        if (walk[i] == own_return) {
            first = i - 1;
            break;
        }
    }
    bool exact_first = false;
    uintptr_t fallback[2];
    int fallback_count = 0;
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        const uintptr_t pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
        int found = -1;
        for (int i = 0; i < count; ++i) {
            if (reinterpret_cast<uintptr_t>(walk[i]) == pc) {
                found = i;
                break;
            }
        }
        if (found >= 0) {
            first = found;
            exact_first = true;
        } else {
            // The walk could not pass the faulting frame (a call through a null pointer, say):
            // report the faulting instruction and the caller's return address.
            fallback[fallback_count++] = pc;
            if (pc < 255) {
                const uintptr_t sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
                fallback[fallback_count++] = *reinterpret_cast<const uintptr_t*>(sp) - 1;
            }
        }
    }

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

    u64 filled = 0;
    if (fallback_count) {
        for (int i = 0; i < fallback_count && filled < capacity; ++i)
            describe_frame(dwfl, fallback[i], &frames[filled++], debug_output);
    } else {
        for (int i = first; i < count && filled < capacity; ++i) {
            uintptr_t address = reinterpret_cast<uintptr_t>(walk[i]);
            if (!(exact_first && i == first) && address > 0) address -= 1;
            describe_frame(dwfl, address, &frames[filled++], debug_output);
        }
    }
    if (dwfl) dwfl_end(dwfl);
    return filled;
}
