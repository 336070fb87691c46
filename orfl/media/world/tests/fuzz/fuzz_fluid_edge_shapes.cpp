// Fuzz target: up to eight edge-shape files as the archive lists them (one count byte, then per
// file a name byte - fluid type in bits 4-6, neighbour pattern in bits 0-3, bit 7 a name that
// matches nothing - a u16 length and its bytes). Every layer taken must lie inside its file, past
// the header, and match the first in size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "orfl/media/world/fluid_gfx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const u32 count = data[0] % 8 + 1;
    u64 at = 1;
    // Each file lives in a block of exactly its size, so any overread is caught.
    std::vector<std::vector<u8>> files(count);
    std::vector<std::string> paths(count);
    std::vector<archive_index_entry> entries(count);
    for (u32 i = 0; i < count && at + 3 <= size; ++i) {
        const u8 name = data[at];
        u16 length;
        std::memcpy(&length, data + at + 1, 2);
        at += 3;
        const u64 take = length < size - at ? length : size - at;
        files[i].assign(data + at, data + at + take);
        at += take;
        const u32 m = name & 15, t = (name >> 4) & 7;
        char path[96];
        std::snprintf(path, sizeof path, "map/fluid/sdf/fluid_gen/%s%u%u%u%u_%u.data.img",
                      (name & 0x80) ? "x_" : "", (m >> 3) & 1, (m >> 2) & 1, (m >> 1) & 1, m & 1,
                      (name & 0x80) ? t + 8 : t);
        paths[i] = path;
        entries[i] = archive_index_entry{};
        entries[i].path = paths[i].c_str();
        entries[i].size = files[i].size();
        entries[i].data = files[i].empty() ? nullptr : files[i].data();
    }
    const fluid_edge_shapes shapes = fluid_gfx_collect_edge_shapes(entries.data(), count);
    const u64 layers = shapes.pixels.size();
    if (shapes.formats.size() != layers || shapes.sizes.size() != layers || layers > count) __builtin_trap();
    for (u64 l = 0; l < layers; ++l) {
        const u8* p = (const u8*)shapes.pixels[l];
        bool inside = false;
        for (u32 i = 0; i < count; ++i) {
            const u8* begin = files[i].data();
            if (!files[i].empty() && p == begin + 72 && 72 + (u64)shapes.sizes[l] == files[i].size())
                inside = true;
        }
        if (!inside || shapes.sizes[l] == 0 || shapes.sizes[l] != shapes.sizes[0]) __builtin_trap();
        if (shapes.width == 0 || shapes.height == 0) __builtin_trap();
    }
    return 0;
}
