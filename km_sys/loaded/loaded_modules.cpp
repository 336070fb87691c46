// The loaded modules' own headers and tables, read without the loader's lock or the heap.
#include "km_sys/loaded/loaded_modules.h"

#include <elf.h>
#include <errno.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

ssize_t km_sys_copy_memory(uintptr_t address, void* out, u64 size) {
    iovec local = {out, size};
    iovec remote = {reinterpret_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
}

bool km_sys_read_memory(uintptr_t address, void* out, u64 size) {
    return km_sys_copy_memory(address, out, size) == static_cast<ssize_t>(size);
}

// The loader's lock-free lookup (the unwinder's), then the module's own program headers.
bool km_sys_module_at(uintptr_t address, callstack_module* module) {
    dl_find_object found;
    if (_dl_find_object(reinterpret_cast<void*>(address), &found) != 0 || !found.dlfo_link_map) return false;
    const link_map* map = found.dlfo_link_map;
    const uintptr_t base = reinterpret_cast<uintptr_t>(found.dlfo_map_start);
    const u64 size = reinterpret_cast<uintptr_t>(found.dlfo_map_end) - base;
    // The first segment maps the start of the file, headers and all, in what the usual linkers
    // write; where it does not, the whole range counts.
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(base);
    module->segments = nullptr;
    module->segment_count = 0;
    if (size >= sizeof(*header) && memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
        header->e_phentsize == sizeof(ElfW(Phdr)) && header->e_phoff <= size &&
        header->e_phnum <= (size - header->e_phoff) / sizeof(ElfW(Phdr))) {
        const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(base + header->e_phoff);
        bool inside = false;
        for (u32 i = 0; i < header->e_phnum && !inside; ++i)
            inside = segments[i].p_type == PT_LOAD &&
                     address - map->l_addr - segments[i].p_vaddr < segments[i].p_memsz;
        if (!inside) return false;
        module->segments = segments;
        module->segment_count = header->e_phnum;
    }
    // The program has no name of its own in the loader's list: dladdr gives it the one it was
    // started by.
    module->path = map->l_name && map->l_name[0] ? map->l_name : program_invocation_name;
    module->base = base;
    module->map = map;
    return true;
}

const char* km_sys_module_file_name(const callstack_module& module) {
    const char* slash = strrchr(module.path, '/');
    return slash ? slash + 1 : module.path;
}

// Rounded down as libdw rounds it, so that the module's load bias there is the loader's.
bool km_sys_module_span(const callstack_module& module, uintptr_t* low, uintptr_t* high) {
    bool found = false;
    for (u32 i = 0; i < module.segment_count; ++i) {
        const ElfW(Phdr)& segment = module.segments[i];
        if (segment.p_type != PT_LOAD) continue;
        if (!found) *low = *high = module.map->l_addr + (segment.p_vaddr & -segment.p_align);
        found = true;
        const uintptr_t end = module.map->l_addr + segment.p_vaddr + segment.p_memsz;
        if (end > *high) *high = end;
    }
    return found;
}

u64 km_sys_module_build_id(const callstack_module& module, const u8** bits) {
    for (u32 i = 0; i < module.segment_count; ++i) {
        const ElfW(Phdr)& segment = module.segments[i];
        if (segment.p_type != PT_NOTE) continue;
        const u64 align = segment.p_align == 8 ? 8 : 4;
        const auto padded = [align](u64 size) { return (size + align - 1) & ~(align - 1); };
        const uintptr_t start = module.map->l_addr + segment.p_vaddr;
        for (uintptr_t at = start; at + sizeof(ElfW(Nhdr)) <= start + segment.p_filesz;) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const uintptr_t name = at + sizeof(*note);
            const uintptr_t description = name + padded(note->n_namesz);
            at = description + padded(note->n_descsz);
            if (at > start + segment.p_filesz) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == sizeof(ELF_NOTE_GNU) &&
                memcmp(reinterpret_cast<const void*>(name), ELF_NOTE_GNU, sizeof(ELF_NOTE_GNU)) == 0) {
                *bits = reinterpret_cast<const u8*>(description);
                return note->n_descsz;
            }
        }
    }
    return 0;
}

namespace {

// Where a pointer of a module's dynamic section points: the loader has made them absolute, but
// leaves them as offsets from the load address where the section is read-only (the vDSO's).
uintptr_t dynamic_pointer(const link_map* map, ElfW(Addr) value) {
    return value < map->l_addr ? value + map->l_addr : value;
}

} // namespace

// Read from the module's own tables, as the loader's dladdr reads them.
const char* km_sys_exported_symbol_at(const callstack_module& module, uintptr_t address) {
    const link_map* map = module.map;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    u64 names_size = 0;
    const Elf32_Word* gnu_hash = nullptr;
    const Elf32_Word* hash = nullptr;
    for (const ElfW(Dyn)* entry = map->l_ld; entry && entry->d_tag != DT_NULL; ++entry) {
        const uintptr_t pointer = dynamic_pointer(map, entry->d_un.d_ptr);
        if (entry->d_tag == DT_SYMTAB) symbols = reinterpret_cast<const ElfW(Sym)*>(pointer);
        if (entry->d_tag == DT_STRTAB) names = reinterpret_cast<const char*>(pointer);
        if (entry->d_tag == DT_STRSZ) names_size = entry->d_un.d_val;
        if (entry->d_tag == DT_GNU_HASH) gnu_hash = reinterpret_cast<const Elf32_Word*>(pointer);
        if (entry->d_tag == DT_HASH) hash = reinterpret_cast<const Elf32_Word*>(pointer);
    }
    if (!symbols || !names) return nullptr;

    const ElfW(Sym)* best = nullptr;
    // only_exported where the table also lists the module's own symbols (the GNU hash table lists
    // exported ones alone).
    const auto consider = [&](const ElfW(Sym) & symbol, bool only_exported) {
        if (only_exported) {
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            if ((binding != STB_GLOBAL && binding != STB_WEAK) || visibility != STV_DEFAULT) return;
        }
        if ((symbol.st_shndx == SHN_UNDEF && symbol.st_value == 0) || symbol.st_shndx == SHN_ABS ||
            ELF64_ST_TYPE(symbol.st_info) == STT_TLS || symbol.st_name >= names_size)
            return;
        const uintptr_t start = map->l_addr + symbol.st_value;
        const bool start_only = symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0;
        if (address < start || !((start_only && address == start) || address - start < symbol.st_size))
            return;
        if (!best || best->st_value < symbol.st_value) best = &symbol;
    };
    if (gnu_hash) {
        // Buckets, the first symbol they cover, the filter's size; the filter, the buckets, then
        // one word for each covered symbol, its lowest bit set on the last of a bucket's chain.
        const Elf32_Word bucket_count = gnu_hash[0];
        const Elf32_Word first = gnu_hash[1];
        const auto* buckets = reinterpret_cast<const Elf32_Word*>(
            reinterpret_cast<const ElfW(Addr)*>(gnu_hash + 4) + gnu_hash[2]);
        const Elf32_Word* chains = buckets + bucket_count;
        for (Elf32_Word bucket = 0; bucket < bucket_count; ++bucket) {
            if (buckets[bucket] < first) continue;
            for (Elf32_Word index = buckets[bucket];; ++index) {
                consider(symbols[index], false);
                if (chains[index - first] & 1u) break;
            }
        }
    } else {
        // Without a hash table nothing says how many there are: the names generally follow them.
        const ElfW(Sym)* end = hash ? symbols + hash[1] : reinterpret_cast<const ElfW(Sym)*>(names);
        for (const ElfW(Sym)* symbol = symbols; symbol < end; ++symbol)
            consider(*symbol, true);
    }
    return best ? names + best->st_name : nullptr;
}
