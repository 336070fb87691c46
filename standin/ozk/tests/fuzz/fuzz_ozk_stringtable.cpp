// String table files come from the archive: a table is handed out only when all of it lies in the
// file's bytes, and a refused one leaves nothing behind. The strings are then read the way the
// script bitcode code reads them, so ASan catches any that runs past the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/outside_types.h"

extern "C" u8 ozk_access_stringtable(const archive_index_entry* entry, ozk_string_table* out);

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file bytes live in a block of exactly their size, so any overread is caught.
    std::vector<u8> file(data, data + size);
    archive_index_entry entry{};
    entry.path = "fuzz/table";
    entry.size = file.size();
    entry.data = file.data();

    ozk_string_table table;
    std::memset(&table, 0xa5, sizeof(table));
    if (ozk_access_stringtable(&entry, &table) == 0) {
        if (table.count != 0 || table.offsets != nullptr || table.base != nullptr)
            fail("refused table left behind");
        return 0;
    }

    const uintptr_t begin = (uintptr_t)file.data(), end = begin + file.size();
    const uintptr_t offsets = (uintptr_t)table.offsets, base = (uintptr_t)table.base;
    if (offsets < begin || offsets > end || (end - offsets) / sizeof(u64) < table.count)
        fail("offsets outside the bytes");
    if (base < begin || base > end) fail("text outside the bytes");
    for (u64 i = 0; i < table.count; ++i) {
        u64 offset;
        std::memcpy(&offset, table.offsets + i, sizeof(offset));
        if (offset >= end - base) fail("string starts past the end");
        // A reader that trusts the table: no bound of its own.
        const char* text = table.base + offset;
        const size_t length = std::strlen(text);
        if (length >= end - base - offset) fail("string ends past the end");
    }
    return 0;
}
