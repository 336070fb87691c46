// Fuzz target: one "map/map_tiles/" entry as the archive hands it over, with three known
// materials. Only bytes inside the entry are read; every kept item has a name that ends inside
// its field, a slot below 12 and only known materials, and the choice tables built from them stay
// inside their bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orfl/media/world/map_tiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes live in a block of exactly their size, so any overread is caught.
    std::vector<u8> bytes(data, data + size);
    archive_index_entry entry{};
    entry.size = size;
    entry.data = bytes.empty() ? nullptr : bytes.data();
    const u64 materials[3] = {11, 22, 33};
    std::vector<map_tile_item_view> items;
    map_tiles_read_items(&entry, 1, materials, 3, &items);
    for (const map_tile_item_view& v : items) {
        if (v.bytes < bytes.data() || v.bytes + MAP_TILE_ITEM_SIZE > bytes.data() + bytes.size())
            __builtin_trap();
        if (v.slot >= MAP_TILE_SLOTS || std::memchr(v.bytes, 0, 256) == nullptr) __builtin_trap();
        for (u32 k = 0; k < v.material_count; ++k)
            if (v.materials[k] >= 3) __builtin_trap();
    }
    map_tiles_context context{};
    map_tiles_set_items(&context, items, 3);
    for (const tile_choice_table& t : context.choices) {
        u64 sum = 0;
        for (const tile_choice_entry& e : t.entries) {
            if (e.model >= context.models.size()) __builtin_trap();
            sum += e.weight;
        }
        if (sum != t.total) __builtin_trap();
    }
    return 0;
}
