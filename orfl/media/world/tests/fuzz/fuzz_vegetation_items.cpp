// Vegetation item lists from the archive: any bytes, as one index entry of that size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "km_sys/hash.h"
#include "orfl/media/world/vegetation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const u64 materials[3] = {0, km_hash("stone", 5), km_hash("soil", 4)};
    archive_index_entry entry{};
    entry.size = size;
    entry.data = data;
    std::vector<vegetation_model> models;
    vegetation_read_items(&entry, 1, materials, 3, &models);
    for (const vegetation_model& m : models) {
        if (m.width == 0 || m.height == 0 || m.width > 17 || m.height > 17) __builtin_trap();
        if (m.footprint.size() != (m.width * m.height + 7u) / 8) __builtin_trap();
    }
    return 0;
}
