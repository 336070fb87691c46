// Points a map record at cells the test owns, with the sizes and block counts the sync pass gives
// a map of width x height cells (both multiples of 16); its other fields are left as they are.
#pragma once

#include "km_sys/types.h"
#include "orfl/media/world/map_record.h"

inline void test_map_record_init(map_record* map, u32* cells, u32 width, u32 height) {
    map->cells = cells;
    map->width = width;
    map->height = height;
    map->blocks_per_row = width / 16;
    map->block_rows = height / 16;
    map->block_count = map->blocks_per_row * map->block_rows;
    map->cell_count = width * height;
}
