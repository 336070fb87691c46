// Writes the item lists of the archive's "map/vegetation/" directory: a u64 item count, 8 zero
// bytes, then 792-byte items. Shared by the tests and the game stand-in's archive.
#pragma once

#include <string>
#include <vector>

#include "km_sys/types.h"

struct vegetation_item_fields {
    std::string model = {};                  // cut to 255 bytes
    std::string second_model = {};           // empty: none
    std::vector<std::string> materials = {}; // material names, hashed with km_hash; at most 32 kept
    u32 weight = 1;
    u32 kind = 0;
    u32 light = 0;
    u8 width = 1, height = 1;
    u8 random19 = 0, random20 = 0;
    i8 layer = 0;
    u8 categories = 0xFF;
};

// One 792-byte item.
std::vector<u8> vegetation_item_bytes(const vegetation_item_fields& item);
// An item list holding the items in order; `claimed` overrides the count word when not ~0.
std::vector<u8> vegetation_items_file(const std::vector<vegetation_item_fields>& items, u64 claimed = ~0ull);
