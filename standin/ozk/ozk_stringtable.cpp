// String tables of the ozk stand-in, in its own form: u64 count, count u64 offsets, then the text.
// String i is the zero-terminated text at the text's start + offset i. A table is handed out only
// when every string ends inside the file's bytes.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "api/outside_types.h"
#include "core/module.h"

namespace {
std::atomic<u8> g_unchecked;
}

KM_EXPORT u8 ozk_access_stringtable(const archive_index_entry* entry, ozk_string_table* out) {
    if (out == nullptr) return 0;
    *out = {};
    if (entry == nullptr || entry->data == nullptr || entry->size < 8) return 0;
    const u8* bytes = (const u8*)entry->data;
    if ((uintptr_t)bytes % alignof(u64) != 0) return 0;
    u64 count = 0;
    std::memcpy(&count, bytes, 8);
    const u64* offsets = (const u64*)(bytes + 8);
    if (g_unchecked.load() != 0) {
        // As a module that trusts the file would: whatever the header says.
        out->count = count;
        out->offsets = offsets;
        out->base = (const char*)((uintptr_t)bytes + 8 + count * 8);
        return 1;
    }
    if (count > (entry->size - 8) / 8) return 0;
    const char* base = (const char*)(bytes + 8 + count * 8);
    const u64 text_size = entry->size - 8 - count * 8;
    for (u64 i = 0; i < count; ++i) {
        if (offsets[i] >= text_size) return 0;
        if (std::memchr(base + offsets[i], 0, text_size - offsets[i]) == nullptr) return 0;
    }
    out->count = count;
    out->offsets = offsets;
    out->base = base;
    return 1;
}

// Tests: 1 hands tables out as their header says, unchecked, so a caller's own bounds are tried.
KM_EXPORT void standin_ozk_set_stringtable_unchecked(u8 unchecked) {
    g_unchecked = unchecked;
}
