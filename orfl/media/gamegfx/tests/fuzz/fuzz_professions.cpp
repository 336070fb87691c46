// Fuzz target: one profession file as the archive would hand it over. Only records inside the
// file are read, texts stay within their fields, and the group never grows past its lists.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orfl/media/gamegfx/professions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes live in a block of exactly their size, so any overread is caught.
    std::vector<u8> file(data, data + size);
    profession_modifiers p;
    profession_modifiers_init(&p);
    const u64 taken = profession_add_file(&p, file.empty() ? nullptr : file.data(), file.size());
    if (taken != 0 && size < PROFESSION_FILE_HEADER_SIZE + taken * PROFESSION_RECORD_SIZE) __builtin_trap();
    if (p.definitions.count > taken * 7) __builtin_trap();
    profession_build_group(&p);
    if (p.modifier_count > PROFESSION_GROUP_LIST_CAPACITY || p.source_count > PROFESSION_GROUP_LIST_CAPACITY)
        __builtin_trap();
    profession_modifiers_free(&p);
    return 0;
}
