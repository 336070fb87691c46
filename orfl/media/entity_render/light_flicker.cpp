// Flicker curve files: each file's records are taken only when its header's count fits the file,
// every name is hashed within its field, and the list is kept sorted by hash.
#include "orfl/media/entity_render/light.h"

#include <algorithm>
#include <cstring>

#include "km_sys/hash.h"
#include "km_sys/print.h"

u64 light_flicker_read(core_array<light_flicker_record>* curves, const void* data, u64 size,
                       const char* path) {
    const char* shown = path != nullptr ? path : "(unnamed)";
    if (data == nullptr || size < LIGHT_FLICKER_HEADER_SIZE) {
        sys_printf("light: flicker file %s is shorter than its header; skipped\n", shown);
        return 0;
    }
    u64 header;
    std::memcpy(&header, data, sizeof(header));
    // The count is the header's low 57 bits, read as a signed number.
    const i64 count = (i64)(header << 7) >> 7;
    const u64 room = (size - LIGHT_FLICKER_HEADER_SIZE) / sizeof(light_flicker_record);
    if (count < 0 || (u64)count > room || (u64)count > 0xFFFFFFFFull - curves->count) {
        sys_printf("light: flicker file %s claims %li curves but holds room for %lu; skipped\n", shown, count,
                   room);
        return 0;
    }
    const u32 first = curves->count;
    core_array_resize(curves, first + (u32)count);
    const u8* records = (const u8*)data + LIGHT_FLICKER_HEADER_SIZE;
    for (u32 i = 0; i < (u32)count; ++i) {
        light_flicker_record& r = curves->data[first + i];
        std::memcpy(&r, records + (u64)i * sizeof(light_flicker_record), sizeof(r));
        r.hash = km_hash(r.name, strnlen(r.name, sizeof(r.name)));
    }
    return (u64)count;
}

void light_flicker_sort(core_array<light_flicker_record>* curves) {
    if (curves->count < 2) return;
    std::sort(curves->data, curves->data + curves->count,
              [](const light_flicker_record& a, const light_flicker_record& b) { return a.hash < b.hash; });
}

light_flicker_entry light_flicker_entry_of(const light_flicker_record& curve) {
    // The shaders read values 6 and 7, and 10 and 11, the other way round.
    static const u8 order[14] = {0, 1, 2, 3, 4, 5, 7, 6, 8, 9, 11, 10, 12, 13};
    light_flicker_entry entry;
    std::memset(&entry, 0, sizeof(entry));
    for (u32 i = 0; i < 14; ++i)
        entry.words[i] = curve.values[order[i]];
    return entry;
}
