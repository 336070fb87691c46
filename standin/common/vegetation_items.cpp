/*
 * Builds vegetation item files: a 16-byte header holding the count in its first 8 bytes, then one
 * zero-filled 792-byte block per item.
 */
#include "standin/common/vegetation_items.h"

#include <algorithm>
#include <cstring>

#include "km_sys/hash.h"

std::vector<u8> vegetation_item_bytes(const vegetation_item_fields& item) {
    std::vector<u8> out(792, 0);
    // Up to 255 bytes per model name, so bytes 255 and 511 stay zero even after a long name.
    std::memcpy(out.data(), item.model.data(), std::min<size_t>(item.model.size(), 255));
    std::memcpy(out.data() + 256, item.second_model.data(), std::min<size_t>(item.second_model.size(), 255));
    for (size_t i = 0; i < item.materials.size() && i < 32; ++i) {
        // Materials are stored only as km_hash values, eight bytes each from byte 512; any past 32
        // are dropped.
        const u64 hash = km_hash(item.materials[i].data(), item.materials[i].size());
        std::memcpy(out.data() + 512 + 8 * i, &hash, 8);
    }
    std::memcpy(out.data() + 768, &item.weight, 4);
    std::memcpy(out.data() + 772, &item.kind, 4);
    std::memcpy(out.data() + 776, &item.light, 4);
    out[780] = item.width;
    out[781] = item.height;
    out[782] = item.random19;
    out[783] = item.random20;
    out[784] = (u8)item.layer;
    out[785] = item.categories;
    return out;
}

std::vector<u8> vegetation_items_file(const std::vector<vegetation_item_fields>& items, u64 claimed) {
    // A claimed count other than ~0 is written as given, whatever number of items follows.
    const u64 count = claimed != ~0ull ? claimed : items.size();
    std::vector<u8> out(16, 0);
    std::memcpy(out.data(), &count, 8);
    for (const vegetation_item_fields& item : items) {
        const std::vector<u8> bytes = vegetation_item_bytes(item);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}
