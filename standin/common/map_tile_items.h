// Writes the data of one "map/map_tiles/" archive entry: a u64 item count, 8 unused bytes, then
// 528-byte tile items.
#pragma once

#include <string>
#include <vector>

#include "km_sys/types.h"

struct map_tile_item_desc {
    std::string model;                // tile model name; cut to 255 bytes
    std::vector<u64> material_hashes; // hashes of material names; at most 32 are kept
    u32 weight;
    u8 flag15, flag14;
    u32 slot;
};

std::vector<u8> map_tile_items_write(const std::vector<map_tile_item_desc>& items);
