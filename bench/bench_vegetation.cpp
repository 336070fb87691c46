// VEGETATION's check of every built block of a 256 x 256 map (each block handed to update_cells
// again, nothing changed) against a bare loop over the same cells that does each instance word's
// footprint test: categories, solidity and materials of every footprint cell, straight from the
// map. Render calls go to empty functions. "ratio" is bare time / our time (above 1/3 meets the
// goal of staying within 3x).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/map_sync.h"
#include "orfl/media/transform_keys.h"
#include "orfl/media/world/vegetation.h"
#include "standin/common/vegetation_items.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr u32 kSize = 256;
constexpr u32 SOLID = 1u << 21;

std::vector<u8> g_items;
u64 g_buffer_size = 0;

struct world {
    std::vector<u32> cells;
    map_record map{};
    std::vector<std::array<u8, 680>> rows;
    std::array<u8, 216> database{};
    entity_component_system record{};
};

void make_world(world& w) {
    w.cells.assign(kSize * kSize, 0);
    w.map.cells = w.cells.data();
    w.map.width = w.map.height = kSize;
    w.map.blocks_per_row = w.map.block_rows = kSize / 16;
    w.map.block_count = w.map.blocks_per_row * w.map.block_rows;
    w.map.cell_count = kSize * kSize;
    // Rolling ground: stone below a height that changes every few columns, soil above, and caves.
    for (u32 y = 0; y < kSize; ++y)
        for (u32 x = 0; x < kSize; ++x) {
            const u32 ground = 8 + (x * 7 % 13) + (x / 16 % 3) * 16 * ((y / 48) % 2) + (y / 32) * 32;
            const bool cave = ((x / 5 + y / 3) % 7) == 0;
            const bool solid = (y % 32) >= (ground % 32) && !cave;
            w.cells[map_cell_index(&w.map, x, y)] = solid ? (1 | SOLID) : 2;
        }
    for (const char* name : {"none", "stone", "soil"}) {
        std::array<u8, 680> row{};
        hashed_name h{};
        std::strncpy(h.name, name, sizeof(h.name) - 1);
        h.hash = km_hash(name, std::strlen(name));
        std::memcpy(row.data(), &h, sizeof(h));
        w.rows.push_back(row);
    }
    const u8* rows = w.rows[0].data();
    const u64 count = w.rows.size();
    std::memcpy(w.database.data() + 144, &rows, 8);
    std::memcpy(w.database.data() + 200, &count, 8);

    g_items = vegetation_items_file({
        {.model = "grass", .materials = {"stone"}, .weight = 3, .kind = 0, .categories = 0x02},
        {.model = "bush",
         .materials = {"stone"},
         .weight = 2,
         .kind = 0,
         .width = 3,
         .height = 2,
         .categories = 0x04},
        {.model = "vine", .weight = 2, .kind = 1, .height = 3, .categories = 0x08},
        {.model = "root", .weight = 1, .kind = 3, .height = 2, .categories = 0x10},
        {.model = "crystal", .weight = 1, .kind = 4, .light = 3, .width = 2, .height = 2},
        {.model = "spore", .weight = 1, .kind = 5},
        {.model = "corner", .weight = 1, .kind = 12, .categories = 0x40},
    });
    g_render_api.render_render_thread_create_buffer = [](render_thread*, const render_buffer_desc* d) -> u64 {
        g_buffer_size = d->size;
        return 1;
    };
    g_render_api.render_render_thread_write_buffer = [](render_thread*, u64, const void*, u64, u64) {};
    g_ozk_api.ozk_archive_index_directory = [](ozk_archive*, const char*, u32, archive_index_entry* out,
                                               u64 capacity) -> u64 {
        if (out && capacity) {
            *out = {};
            out->size = g_items.size();
            out->data = g_items.data();
        }
        return 1;
    };
    world_system_config config{};
    config.archive = &w;
    config.game_database = w.database.data();
    const u8 reserved = 0;
    vegetation_component_system_create(&w.record, &config, &reserved);
    const map_record* pointer = &w.map;
    component_entry entry{MAP_KEY, 16, 0, &pointer};
    component_create_record created{};
    created.entity_id = 1;
    created.entries = &entry;
    created.entry_count = 1;
    w.record.create_components(&w.record, &created, 1);
}

u8 free_of(u32 v, u32 material_count) {
    const u32 material = v & 31;
    if (material == 0 || material >= material_count || ((v >> 5) & 31) != 0) return 0;
    if ((!(v & SOLID) && ((v >> 19) & 3) >= 2) || ((v >> 17) & 3) >= 2) return 0xF9;
    return 0xFF;
}

// Each stored word's footprint test, reading the map's cells directly.
u64 bare_check(const vegetation_context* c, const map_record* map) {
    u64 staying = 0;
    const vegetation_map_record& r = c->maps[0];
    for (u32 b = 0; b < map->block_count; ++b) {
        const vegetation_block_state& s = r.blocks[b];
        const u32 bx = b % map->blocks_per_row, by = b / map->blocks_per_row;
        u32 at = s.offset / 4;
        for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && s.counts[k]; ++k) {
            const vegetation_model& m = c->models[s.models[k]];
            for (u32 n = 0; n < s.counts[k]; ++n, ++at) {
                const u32 p = r.copy[at] & 0x1FF;
                const int ox = (int)(p % 17) - m.anchor_x, oy = (int)(p / 17) - m.anchor_y;
                bool fits = ox >= 0 && oy >= 0;
                u8 cats = m.categories;
                for (u32 row = 0; fits && row < m.height; ++row)
                    for (u32 col = 0; fits && col < m.width; ++col) {
                        const u32 v = map->cells[map_cell_index(map, bx * 16 + ox + col, by * 16 + oy + row)];
                        cats &= free_of(v, c->material_count);
                        const u32 i = row * m.width + col;
                        const bool solid = (m.footprint[i / 8] >> (i & 7)) & 1;
                        fits = cats != 0 && ((v >> 21) & 1) == (u32)solid;
                        if (fits && (solid || m.kind == 5) && m.materials[0] != 255) {
                            bool found = false;
                            for (u32 j = 0; j < 32 && m.materials[j]; ++j)
                                found |= m.materials[j] == (v & 31);
                            fits = found;
                        }
                    }
                staying += fits;
            }
        }
    }
    return staying;
}

void BM_VegetationCheckAllBlocks(benchmark::State& state) {
    const auto saved_render = g_render_api;
    const auto saved_ozk = g_ozk_api;
    world w;
    make_world(w);
    vegetation_context* c = (vegetation_context*)w.record.context;
    for (u32 i = 0; i <= w.map.block_count; ++i)
        w.record.update(&w.record, 0.016);
    std::vector<u32> blocks(w.map.block_count);
    for (u32 b = 0; b < blocks.size(); ++b)
        blocks[b] = b;
    u64 words = 0;
    for (const auto& s : c->maps[0].blocks)
        for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && s.counts[k]; ++k)
            words += s.counts[k];
    double ours = 0, bare = 0;
    u64 staying = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        vegetation_component_system_update_cells((vegetation_component_system*)&w.record, 1, blocks.data(),
                                                 (u32)blocks.size());
        ours += std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
        t0 = clock_type::now();
        staying = bare_check(c, &w.map);
        benchmark::DoNotOptimize(staying);
        bare += std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
    }
    state.counters["ratio"] = bare / ours;
    state.counters["words"] = double(words);
    state.counters["staying"] = double(staying);
    vegetation_component_system_destroy(&w.record);
    g_render_api = saved_render;
    g_ozk_api = saved_ozk;
}

} // namespace

BENCHMARK(BM_VegetationCheckAllBlocks)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_MAIN();
