// Call stacks: backtrace for the walk, the loaded modules' own tables for places and exported
// names, libdw (given those modules' files) for the other names and for source file and line.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

// backtrace loads the unwinder's library on its first call, through the loader and its lock, which
// a thread in dlopen holds while the library's constructors run: a report must not wait for it, so
// that first call is made when km_sys itself is loaded.
__attribute__((constructor)) void load_the_unwinder() {
    void* frame[1];
    backtrace(frame, 1);
}

// The CRC a debug link gives for its file (the one of zlib and of the usual tools).
constexpr auto kCrcTable = [] {
    struct table {
        u32 entries[256];
    } made = {};
    for (u32 i = 0; i < 256; ++i) {
        u32 value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = value & 1 ? 0xedb88320u ^ (value >> 1) : value >> 1;
        made.entries[i] = value;
    }
    return made;
}();

bool file_crc(int fd, u32* crc) {
    u32 value = 0xffffffffu;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0)
        for (ssize_t i = 0; i < got; ++i)
            value = kCrcTable.entries[(value ^ static_cast<u8>(buffer[i])) & 0xff] ^ (value >> 8);
    *crc = ~value;
    return got == 0;
}

// A debug file found for a module: libdw may use it when it is not the module's own file and was
// made from the same build, as its build id says, or, for a module without one, as the CRC its
// debug link gives says. The opened file, or -1.
struct debug_file_check {
    struct stat main;
    const u8* build_id;
    u64 build_id_size;
    GElf_Word crc;
};

int open_matching_debug_file(const debug_file_check& check, const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat found;
    bool same = false;
    if (fstat(fd, &found) != 0 || !S_ISREG(found.st_mode) ||
        (found.st_dev == check.main.st_dev && found.st_ino == check.main.st_ino)) {
        same = false;
    } else if (check.build_id_size > 0) {
        Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
        const void* bits = nullptr;
        same = elf && dwelf_elf_gnu_build_id(elf, &bits) == static_cast<ssize_t>(check.build_id_size) &&
               memcmp(bits, check.build_id, check.build_id_size) == 0;
        if (elf) elf_end(elf);
    } else {
        u32 crc = 0;
        same = check.crc != 0 && file_crc(fd, &crc) && crc == check.crc;
    }
    if (same && lseek(fd, 0, SEEK_SET) == 0) return fd;
    close(fd);
    return -1;
}

// Looks for the module's debug file by its debug link (or, without one, by its file's name with
// ".debug") where the usual search does, along the symbol path: for an empty entry, the module's
// folder; for a relative one, that folder inside the module's; for an absolute one, that folder,
// then followed by the module's folder with one leading folder less each time. A file found there
// that another build made is passed over. The opened file and its name, or -1.
int find_debug_link_file(const debug_file_check& check, const char* file_name, const char* debug_link,
                         char** debuginfo_name) {
    const char* slash = strrchr(file_name, '/');
    const int folder_length = slash ? static_cast<int>(slash - file_name) : 1;
    const char* folder = slash ? file_name : ".";
    const char* base_name = slash ? slash + 1 : file_name;
    const bool link_given = debug_link != nullptr;
    char invented[512];
    if (!link_given) {
        if (sys_snprintf(invented, sizeof(invented), "%s.debug", base_name) >= sizeof(invented) - 1)
            return -1;
        debug_link = invented;
    }
    const char* link_slash = strrchr(debug_link, '/');
    const char* link_base = link_slash ? link_slash + 1 : debug_link;

    char path[4096];
    const auto try_at = [&](const char* in, int in_length, const char* name) {
        if (sys_snprintf(path, sizeof(path), "%.*s/%s", in_length, in, name) >= sizeof(path) - 1) return -1;
        const int fd = open_matching_debug_file(check, path);
        if (fd >= 0 && !(*debuginfo_name = strdup(path))) {
            close(fd);
            return -1;
        }
        return fd;
    };
    char symbol_path[kSymbolPathSize];
    build_symbol_path(symbol_path);
    char inner[4096];
    int fd = -1;
    for (char* rest = symbol_path; rest && fd < 0;) {
        char* entry = rest;
        rest = strchr(rest, ':');
        if (rest) *rest++ = '\0';
        if (entry[0] == '+' || entry[0] == '-') ++entry;
        if (entry[0] == '\0') {
            fd = try_at(folder, folder_length, debug_link);
        } else if (entry[0] != '/') {
            const u64 length = sys_snprintf(inner, sizeof(inner), "%.*s/%s", folder_length, folder, entry);
            if (length >= sizeof(inner) - 1) continue;
            fd = try_at(inner, static_cast<int>(length), debug_link);
            if (fd < 0 && !link_given) fd = try_at(inner, static_cast<int>(length), base_name);
        } else {
            const int entry_length = static_cast<int>(strlen(entry));
            fd = try_at(entry, entry_length, debug_link);
            if (fd < 0 && link_base != debug_link) fd = try_at(entry, entry_length, link_base);
            if (!slash || file_name[0] != '/') continue;
            for (const char* sub = file_name; fd < 0 && sub && sub < slash; sub = strchr(sub + 1, '/')) {
                const u64 length =
                    sys_snprintf(inner, sizeof(inner), "%s%.*s", entry, static_cast<int>(slash - sub), sub);
                if (length >= sizeof(inner) - 1) continue;
                fd = try_at(inner, static_cast<int>(length), debug_link);
                if (fd < 0 && !link_given) fd = try_at(inner, static_cast<int>(length), base_name);
            }
        }
    }
    return fd;
}

// libdw's standard search for a separate debug file ends, where none is found on this machine, by
// asking debuginfod servers: that loads their client library through the loader (whose lock a
// thread in dlopen holds while the library's constructors run) and goes to the network, neither
// of which a report may wait for. So only files on this machine that the module's build made are
// given: found by the build id, which that search checks, or by the debug link, checked here. The
// file shared by several modules (an alternate file) is found by its build id alone.
int find_local_debuginfo(Dwfl_Module* module, void** userdata, const char* module_name, Dwarf_Addr base,
                         const char* file_name, const char* debug_link, GElf_Word crc,
                         char** debuginfo_name) {
    const int found = dwfl_build_id_find_debuginfo(module, userdata, module_name, base, file_name, debug_link,
                                                   crc, debuginfo_name);
    if (found >= 0 || !file_name) return found;
    // The module's own debug link, which the lookup of its debug file is given (an alternate
    // file's lookup is given another name and no CRC).
    Dwarf_Addr bias = 0;
    Elf* main_elf = dwfl_module_getelf(module, &bias);
    GElf_Word main_crc = 0;
    const char* main_link = main_elf ? dwelf_elf_gnu_debuglink(main_elf, &main_crc) : nullptr;
    const bool own = debug_link ? main_link && strcmp(main_link, debug_link) == 0 && main_crc == crc
                                : main_elf && !main_link;
    if (!own) return -1;
    debug_file_check check = {};
    if (stat(file_name, &check.main) != 0) check.main = {};
    GElf_Addr note_address = 0;
    const int size = dwfl_module_build_id(module, &check.build_id, &note_address);
    check.build_id_size = size > 0 ? static_cast<u64>(size) : 0;
    check.crc = crc;
    return find_debug_link_file(check, file_name, debug_link, debuginfo_name);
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

// Whether the module's debug information has its table of address ranges, or may: only where it
// surely has none is each unit asked in turn. The lookup fails for other reasons too (memory
// running out, where libdw may take seconds over each unit).
bool has_address_table(Dwfl_Module* module) {
    Dwarf_Addr bias = 0;
    Dwarf* dwarf = dwfl_module_getdwarf(module, &bias);
    Dwarf_Aranges* ranges = nullptr;
    size_t count = 0;
    return !dwarf || dwarf_getaranges(dwarf, &ranges, &count) != 0 || count > 0;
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

void describe_frame(const km_sys_symbols& symbols, uintptr_t address, callstack_frame* frame) {
    Dwfl* const dwfl = symbols.dwfl;
    const bool debug_output = symbols.debug_output;
    memset(frame, 0, sizeof(*frame));
    Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, address) : nullptr;

    const char* name = nullptr;
    callstack_module holder;
    if (km_sys_module_at(address, &holder)) name = km_sys_exported_symbol_at(holder, address);
    // Hidden functions are not in the dynamic symbol table; the full table knows them.
    if (!name && module) name = dwfl_module_addrname(module, address);
    if (!name) {
        symbol_debug_output(debug_output, "no symbol", address);
        sys_strncpy(frame->symbol, kFailedLookup, sizeof(frame->symbol));
        return;
    }
    if (!undecorate(name, frame->symbol, sizeof(frame->symbol))) return;

    // libdw's own answer to memory running out while it reads the debug information is to end the
    // process; the caller may give one of its own.
    Dwarf_Addr bias = 0;
    Dwarf* dwarf = module && symbols.out_of_memory ? dwfl_module_getdwarf(module, &bias) : nullptr;
    if (dwarf) dwarf_new_oom_handler(dwarf, symbols.out_of_memory);
    Dwfl_Line* line = module ? dwfl_module_getsrc(module, address) : nullptr;
    Dwarf_Addr line_address = 0;
    int line_number = 0;
    const char* file = nullptr;
    if (line) {
        file = dwfl_lineinfo(line, &line_address, &line_number, nullptr, nullptr, nullptr);
    } else if (module && !has_address_table(module)) {
        file = line_without_address_table(module, address, &line_address, &line_number);
    }
    if (!file) return;
    sys_strncpy(frame->file, shorten_source_path(file), sizeof(frame->file));
    frame->line = static_cast<u32>(line_number);
    frame->column = static_cast<u32>(address - line_address);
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
        const ssize_t copied = km_sys_copy_memory(address, bytes, size);
        return copied >= 0 ? copied != static_cast<ssize_t>(size) : errno == EFAULT;
    };
    return !known_unreadable(pc, 9) && !known_unreadable(sp, sizeof(uintptr_t));
}

int find_address(void* const* walk, int count, uintptr_t address) {
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<uintptr_t>(walk[i]) == address) return i;
    return -1;
}

// Gives libdw the modules that hold the addresses. Its own list of them (dwfl_linux_proc_report)
// is read from /proc through a stdio stream, and opening one takes the lock of the list of all
// streams, which a thread in fflush(NULL) holds for as long as it waits for a stream that another
// thread keeps locked. A module met again is the one already given.
void report_modules(Dwfl* dwfl, const uintptr_t* addresses, u64 count) {
    for (u64 i = 0; i < count; ++i) {
        callstack_module module;
        uintptr_t low = 0;
        uintptr_t high = 0;
        if (km_sys_module_at(addresses[i], &module) && km_sys_module_span(module, &low, &high))
            dwfl_report_module(dwfl, module.path, low, high);
    }
}

// The path of the file mapped at `start`, as /proc/self/maps gives it, read with plain system
// calls; false where no file is mapped there.
bool mapped_file_path(uintptr_t start, char* path, u64 capacity) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char lines[4096];
    u64 filled = 0;
    bool found = false;
    ssize_t got = 0;
    while (!found && (got = read(fd, lines + filled, sizeof(lines) - filled)) > 0) {
        filled += static_cast<u64>(got);
        char* line = lines;
        // "<start>-<end> <access> <offset> <device> <inode>   <path>", one mapping a line.
        for (char* end; !found && (end = static_cast<char*>(memchr(line, '\n', lines + filled - line)));
             line = end + 1) {
            *end = '\0';
            char* rest = nullptr;
            const char* slash = strchr(line, '/');
            found = strtoull(line, &rest, 16) == start && rest[0] == '-' && slash &&
                    sys_strncpy(path, slash, capacity) < capacity - 1;
        }
        // A line longer than the whole room is passed over.
        filled = line == lines && filled == sizeof(lines) ? 0 : static_cast<u64>(lines + filled - line);
        memmove(lines, line, filled);
    }
    close(fd);
    return found;
}

// libdw's callback that finds a module's file: opened with plain system calls, without waiting
// on a named pipe. The program is read through /proc/self/exe, the file it runs from even where
// its name now leads elsewhere; its debug files are looked for beside the name that link gives. A
// module the loader found by a relative path (which a change of folder since may have made wrong)
// is looked for where the process's map of its memory says. A file whose build id is not the
// loaded module's (a library rebuilt since it was loaded) is not used: its names would be another
// build's.
int open_module_file(Dwfl_Module*, void**, const char*, Dwarf_Addr base, char** file_name, Elf** elf) {
    callstack_module module;
    if (!km_sys_module_at(base, &module)) return -1;
    const bool program = !module.map->l_name || !module.map->l_name[0];
    char found_path[4096];
    const char* path = module.map->l_name;
    if (program) {
        const ssize_t length = readlink("/proc/self/exe", found_path, sizeof(found_path) - 1);
        if (length <= 0) return -1;
        found_path[length] = '\0';
        path = found_path;
    } else if (path[0] != '/') {
        if (!mapped_file_path(module.base, found_path, sizeof(found_path))) return -1;
        path = found_path;
    }
    const int fd = open(program ? "/proc/self/exe" : path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat file = {};
    Elf* opened =
        fstat(fd, &file) == 0 && S_ISREG(file.st_mode) ? elf_begin(fd, ELF_C_READ_MMAP, nullptr) : nullptr;
    const u8* loaded_bits = nullptr;
    const u64 loaded_size = km_sys_module_build_id(module, &loaded_bits);
    const void* file_bits = nullptr;
    const ssize_t file_size = opened ? dwelf_elf_gnu_build_id(opened, &file_bits) : -1;
    const bool same = opened && (loaded_size == 0 || (file_size == static_cast<ssize_t>(loaded_size) &&
                                                      memcmp(file_bits, loaded_bits, loaded_size) == 0));
    char* name = same ? strdup(path) : nullptr;
    if (!name) {
        if (opened) elf_end(opened);
        close(fd);
        return -1;
    }
    *file_name = name;
    *elf = opened;
    return fd;
}

} // namespace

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
u64 km_sys_callstack_walk_context(uintptr_t* addresses, u64 capacity, const void* context, bool retarget,
                                  volatile u64* found_so_far) {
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
                if (found_so_far) *found_so_far = filled;
            }
            // Past the frame, the unwinder went on by itself; stopped at it, the frame has no
            // unwind tables.
            if (found + 1 < count || filled >= capacity) break;
        } else {
            addresses[filled++] = step == 0 || pc == 0 ? pc : pc - 1;
            if (found_so_far) *found_so_far = filled;
        }

        uintptr_t caller_pc = 0;
        uintptr_t caller_sp = 0;
        uintptr_t caller_fp = fp;
        callstack_module module;
        if (step == 0 && !km_sys_module_at(pc, &module)) {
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

// Names a frame without the heap (the heap may be what failed) or the loader's lock: the exported
// symbol's raw name, else the module and the offset inside it, else the bare address.
void km_sys_callstack_describe_plain(uintptr_t address, callstack_frame* frame) {
    memset(frame, 0, sizeof(*frame));
    callstack_module module;
    const char* name = nullptr;
    if (!km_sys_module_at(address, &module)) {
        km_sys_callstack_describe_address(address, frame);
    } else if ((name = km_sys_exported_symbol_at(module, address)) != nullptr) {
        sys_strncpy(frame->symbol, name, sizeof(frame->symbol));
    } else {
        sys_snprintf(frame->symbol, sizeof(frame->symbol), "%s+0x%lx", km_sys_module_file_name(module),
                     static_cast<u64>(address - module.base));
    }
}

void km_sys_callstack_describe_address(uintptr_t address, callstack_frame* frame) {
    memset(frame, 0, sizeof(*frame));
    sys_snprintf(frame->symbol, sizeof(frame->symbol), "0x%lx", static_cast<u64>(address));
}

void km_sys_symbols_begin(km_sys_symbols* symbols, const uintptr_t* addresses, u64 count,
                          Dwarf_OOM out_of_memory) {
    symbols->out_of_memory = out_of_memory;
    symbols->debug_output = getenv("DBGTOOLS_SYMBOL_DEBUG_OUTPUT") != nullptr;
    build_symbol_path(symbols->path);
    symbols->path_pointer = symbols->path;
    symbols->callbacks = {open_module_file, find_local_debuginfo, nullptr, &symbols->path_pointer};
    symbols->dwfl = dwfl_begin(&symbols->callbacks);
    if (symbols->dwfl) {
        dwfl_report_begin(symbols->dwfl);
        report_modules(symbols->dwfl, addresses, count);
        if (dwfl_report_end(symbols->dwfl, nullptr, nullptr) != 0) {
            dwfl_end(symbols->dwfl);
            symbols->dwfl = nullptr;
        }
    }
    if (!symbols->dwfl) symbol_debug_output(symbols->debug_output, "no module list", 0);
}

void km_sys_symbols_describe(const km_sys_symbols& symbols, uintptr_t address, callstack_frame* frame) {
    describe_frame(symbols, address, frame);
}

void km_sys_symbols_end(km_sys_symbols* symbols) {
    if (symbols->dwfl) dwfl_end(symbols->dwfl);
    symbols->dwfl = nullptr;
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
    const u64 count = context ? km_sys_callstack_walk_context(addresses, room, context, false, nullptr)
                              : km_sys_callstack_walk_caller(addresses, room);
    km_sys_symbols symbols;
    km_sys_symbols_begin(&symbols, addresses, count, nullptr);
    for (u64 i = 0; i < count; ++i)
        km_sys_symbols_describe(symbols, addresses[i], &frames[i]);
    km_sys_symbols_end(&symbols);
    return count;
}
