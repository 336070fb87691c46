// A map snapshot for the world systems' tests: w x h cells in the presentation's block order,
// cell (x, y) holding fill(x, y), and block b's word 1000 + b.
#pragma once

#include <vector>

#include "api/outside_types.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/world/map.h"
#include "orfl/media/world/world_system.h"

struct test_map {
    map_record record{};
    std::vector<u32> cells, blocks;
    test_map(u32 w, u32 h, u32 (*fill)(u32, u32)) {
        record.width = w;
        record.height = h;
        record.blocks_per_row = w / 16;
        record.block_rows = h / 16;
        record.block_count = (w / 16) * (h / 16);
        record.cell_count = w * h;
        cells.assign((u64)w * h, 0);
        blocks.assign(record.block_count, 0);
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x)
                cells[map_cell_index(&record, x, y)] = fill(x, y);
        for (u32 b = 0; b < record.block_count; ++b)
            blocks[b] = 1000 + b;
        record.cells = cells.data();
        record.blocks = blocks.data();
    }
    void set(u32 x, u32 y, u32 word) { cells[map_cell_index(&record, x, y)] = word; }
};

// Hands `system` the creation of one entity with a MAP component whose data points at `snapshot`.
// The configuration the map and fluid tests create their systems with: stand-in handles that
// the recording doubles never follow, and the given database.
inline world_system_config test_world_config(void* database) {
    world_system_config config{};
    config.thread = (render_thread*)0x10;
    config.textures = (texture_manager*)0x20;
    config.archive = (void*)0x30;
    config.game_database = database;
    config.capacity = 0xFFFF;
    return config;
}

inline void test_map_create_entity(const entity_component_system* system, u16 entity,
                                   const map_record* snapshot) {
    const map_record* word[2] = {snapshot, nullptr};
    component_entry entry{MAP_COMPONENT_KEY, 16, 0, word};
    component_create_record created{};
    created.entity_id = entity;
    created.entries = &entry;
    created.entry_count = 1;
    system->create_components(system, &created, 1);
}
