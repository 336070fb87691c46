// Fuzz target: up to four colour-grading files as the archive would hand them over (one count
// byte, then per file a u16 length and its bytes). A combined texture must describe exactly the
// pixels it hands over, one equal share per file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orfl/media/world/map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const u32 count = data[0] % 4 + 1;
    u64 at = 1;
    // Each file lives in a block of exactly its size, so any overread is caught.
    std::vector<std::vector<u8>> files(count);
    std::vector<archive_index_entry> entries(count);
    for (u32 i = 0; i < count && at + 2 <= size; ++i) {
        u16 length;
        std::memcpy(&length, data + at, 2);
        at += 2;
        const u64 take = length < size - at ? length : size - at;
        files[i].assign(data + at, data + at + take);
        at += take;
        entries[i] = archive_index_entry{};
        entries[i].size = files[i].size();
        entries[i].data = files[i].empty() ? nullptr : files[i].data();
    }
    map_color_grading out;
    if (!map_color_grading_combine(entries.data(), count, &out)) return 0;
    u32 total;
    u64 address;
    std::memcpy(&total, out.header + 64, 4);
    std::memcpy(&address, out.header + 56, 8);
    if (total != out.pixels.size() || address != (u64)(uintptr_t)out.pixels.data()) __builtin_trap();
    if (out.pixels.size() % count != 0) __builtin_trap();
    return 0;
}
