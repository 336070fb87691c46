// The presentation's copy of the game map: cells in 16 x 16 blocks, one word per block, and the
// game's biome table; filled by the sync pass, read by the world systems and the UI.
#pragma once

#include <cstddef>

#include "api/sync_stream.h"
#include "km_sys/types.h"

struct map_record {
    u32* cells;
    void* reserved_words[2];
    u32* blocks;
    u32 width, height;
    u32 blocks_per_row, block_rows;
    u32 block_count, cell_count;
    u8 biomes[SYNC_BIOME_ENTRY_COUNT][SYNC_BIOME_ENTRY_SIZE];
    u32 extra_word;
};
static_assert(offsetof(map_record, blocks) == 24);
static_assert(offsetof(map_record, width) == 32);
static_assert(offsetof(map_record, cell_count) == 52);
static_assert(offsetof(map_record, biomes) == 56);

// The index of cell (x, y) in the cell array.
inline u64 map_cell_index(const map_record* map, u32 x, u32 y) {
    return ((u64)(y / 16) * map->blocks_per_row + x / 16) * 256 + (y % 16) * 16 + (x % 16);
}
