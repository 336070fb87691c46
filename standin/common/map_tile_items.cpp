/*
 * Lays the items out one after another behind a 16-byte head. Each item field sits at a fixed
 * offset, and the zero-filled output is left zero for every byte not written.
 */
#include "standin/common/map_tile_items.h"

#include <cstring>

std::vector<u8> map_tile_items_write(const std::vector<map_tile_item_desc>& items) {
    std::vector<u8> out(16 + items.size() * 528, 0);
    const u64 count = items.size();
    std::memcpy(out.data(), &count, 8);
    for (size_t i = 0; i < items.size(); ++i) {
        const map_tile_item_desc& d = items[i];
        u8* item = out.data() + 16 + i * 528;
        // At most 255 bytes are copied, so byte 255 stays zero and ends the name.
        std::memcpy(item, d.model.data(), d.model.size() < 255 ? d.model.size() : 255);
        for (size_t h = 0; h < d.material_hashes.size() && h < 32; ++h)
            std::memcpy(item + 256 + h * 8, &d.material_hashes[h], 8);
        std::memcpy(item + 512, &d.weight, 4);
        item[516] = d.flag15;
        item[517] = d.flag14;
        std::memcpy(item + 520, &d.slot, 4);
    }
    return out;
}
