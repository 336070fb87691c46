/*
 * Test helpers that read a library's ELF file straight from disk. mapped_file maps the whole file
 * read-only and unmaps it on destruction, and each helper walks the section or program headers of
 * that mapping. dladdr turns an address into the library's path and load base, and
 * elf_local_symbol adds that base to a symbol's file value.
 */
#include "orfl/media/gamegfx/tests/elf_symbols.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// On any failure data stays null and every helper checks it first; the descriptor is closed right
// after mapping, since the mapping outlives it.
struct mapped_file {
    const unsigned char* data = nullptr;
    size_t size = 0;
    explicit mapped_file(const char* path) {
        const int fd = open(path, O_RDONLY);
        if (fd < 0) return;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data = (const unsigned char*)p;
                size = (size_t)st.st_size;
            }
        }
        close(fd);
    }
    ~mapped_file() {
        if (data != nullptr) munmap((void*)data, size);
    }
    const Elf64_Ehdr* header() const { return (const Elf64_Ehdr*)data; }
    const Elf64_Shdr* sections() const { return (const Elf64_Shdr*)(data + header()->e_shoff); }
};

} // namespace

void* elf_local_symbol(const void* any_address, const char* name) {
    Dl_info info;
    if (dladdr(any_address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    mapped_file file(info.dli_fname);
    if (file.data == nullptr) return nullptr;
    const Elf64_Shdr* sections = file.sections();
    // Scans each SHT_SYMTAB section, whose sh_link names its string table; the first defined
    // symbol with a matching name wins.
    for (uint16_t i = 0; i < file.header()->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_SYMTAB) continue;
        const Elf64_Sym* symbols = (const Elf64_Sym*)(file.data + sections[i].sh_offset);
        const char* strings = (const char*)(file.data + sections[sections[i].sh_link].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t s = 0; s < count; ++s) {
            if (std::strcmp(strings + symbols[s].st_name, name) == 0 && symbols[s].st_shndx != SHN_UNDEF) {
                return (char*)info.dli_fbase + symbols[s].st_value;
            }
        }
    }
    return nullptr;
}

bool elf_binds_symbolically(const std::string& path) {
    mapped_file file(path.c_str());
    if (file.data == nullptr) return false;
    const Elf64_Shdr* sections = file.sections();
    for (uint16_t i = 0; i < file.header()->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNAMIC) continue;
        const Elf64_Dyn* entries = (const Elf64_Dyn*)(file.data + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Dyn);
        // Dynamic entries end at DT_NULL; either a DT_SYMBOLIC tag or the DF_SYMBOLIC bit in
        // DT_FLAGS counts.
        for (size_t e = 0; e < count && entries[e].d_tag != DT_NULL; ++e) {
            if (entries[e].d_tag == DT_SYMBOLIC) return true;
            if (entries[e].d_tag == DT_FLAGS && (entries[e].d_un.d_val & DF_SYMBOLIC) != 0) return true;
        }
    }
    return false;
}

bool elf_wants_executable_stack(const std::string& path) {
    mapped_file file(path.c_str());
    // An unreadable file, like one with no PT_GNU_STACK header, reports true.
    if (file.data == nullptr) return true;
    const Elf64_Phdr* segments = (const Elf64_Phdr*)(file.data + file.header()->e_phoff);
    for (uint16_t i = 0; i < file.header()->e_phnum; ++i) {
        if (segments[i].p_type == PT_GNU_STACK) return (segments[i].p_flags & PF_X) != 0;
    }
    return true;
}

std::string elf_library_of(const void* address) {
    Dl_info info;
    // An empty string when dladdr finds no loaded object or no file name.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}
