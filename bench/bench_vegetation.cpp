// VEGETATION's check of every built block of a 256 x 256 map (each block handed to update_cells
// again, nothing changed) against a bare loop over the same cells that does each instance word's
// footprint test: categories, solidity and materials of every footprint cell, straight from the
// map. Render calls go to empty functions. "ratio" is bare time / our time (above 1/3 meets the
// goal of staying within 3x). A second benchmark records one frame of a 512 x 512 map's plants.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "bench_support.h"
#include "render_recording.h"
#include "km_sys/hash.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/entity_render/visibility.h"
#include "orfl/media/world/vegetation.h"
#include "standin/common/vegetation_items.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Side of the first benchmark's map in cells; at 16 cells per block it gives 16 x 16 = 256 blocks.
constexpr u32 kSize = 256;
// Bit 21 of a map cell marks it solid. The cell's low 5 bits hold its material index, and bits 5
// to 9 must be zero for the cell to take plants.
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

void make_world(world& w, u32 side) {
    w.cells.assign(side * side, 0);
    w.map.cells = w.cells.data();
    w.map.width = w.map.height = side;
    w.map.blocks_per_row = w.map.block_rows = side / 16;
    w.map.block_count = w.map.blocks_per_row * w.map.block_rows;
    w.map.cell_count = side * side;
    // Rolling ground: stone below a height that changes every few columns, soil above, and caves.
    for (u32 y = 0; y < side; ++y)
        for (u32 x = 0; x < side; ++x) {
            // Example: at x = 0, y = 10 the ground is 8, so 10 >= 8. The cave test gives (0 + 3) %
            // 7 = 3, so there is no cave and the cell becomes solid stone.
            const u32 ground = 8 + (x * 7 % 13) + (x / 16 % 3) * 16 * ((y / 48) % 2) + (y / 32) * 32;
            const bool cave = ((x / 5 + y / 3) % 7) == 0;
            const bool solid = (y % 32) >= (ground % 32) && !cave;
            // Solid cells get material 1 ("stone") plus the solid bit. All other cells get
            // material 2 ("soil") without it.
            w.cells[map_cell_index(&w.map, x, y)] = solid ? (1 | SOLID) : 2;
        }
    // One 680-byte row per material, in index order, so the cells' material numbers 0, 1 and 2
    // match the rows. Each row starts with the name and its km_hash.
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
    // The database block carries the row array's address at byte 144 and the row count at byte
    // 200.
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
    // The stub records the last requested buffer size and hands back handle 1, so the system never
    // touches a real device.
    g_render_api.render_render_thread_create_buffer = [](render_thread*, const render_buffer_desc* d) -> u64 {
        g_buffer_size = d->size;
        return 1;
    };
    g_render_api.render_render_thread_write_buffer = [](render_thread*, u64, const void*, u64, u64) {};
    // Serves one entry whose data is the item file above. With no output room it still reports a
    // count of 1.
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
    // Reads the item file through the archive stub above. That is why the stubs are installed
    // before this call.
    vegetation_component_system_create(&w.record, &config, &reserved);
    const map_record* pointer = &w.map;
    // The entry carries the address of a pointer to the map, not the map itself. `pointer` must
    // stay alive until create_components returns.
    component_entry entry{MAP_KEY, 16, 0, &pointer};
    component_create_record created{};
    created.entity_id = 1;
    created.entries = &entry;
    created.entry_count = 1;
    w.record.create_components(&w.record, &created, 1);
}

// Gives the category mask a cell allows. 0 means nothing grows there: material 0, a material past
// the table, or any of bits 5 to 9 set. 0xF9 clears categories 0x02 and 0x04 (grass and bush),
// while vine's 0x08 stays. 0xFF allows every category.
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
        // The block's byte offset divided by 4 is the index of its first instance word in `copy`.
        // Words follow in model order, `counts[k]` per model.
        u32 at = s.offset / 4;
        // A block's model list ends at the first zero count.
        for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && s.counts[k]; ++k) {
            const vegetation_model& m = c->models[s.models[k]];
            for (u32 n = 0; n < s.counts[k]; ++n, ++at) {
                // The low 9 bits locate the instance on a 17-wide grid. For example, p = 40 gives
                // x = 6, y = 2, before the model's anchor is subtracted.
                const u32 p = r.copy[at] & 0x1FF;
                const int ox = (int)(p % 17) - m.anchor_x, oy = (int)(p / 17) - m.anchor_y;
                bool fits = ox >= 0 && oy >= 0;
                u8 cats = m.categories;
                for (u32 row = 0; fits && row < m.height; ++row)
                    for (u32 col = 0; fits && col < m.width; ++col) {
                        const u32 v = map->cells[map_cell_index(map, bx * 16 + ox + col, by * 16 + oy + row)];
                        // Categories narrow over the footprint. One cell that allows none of the
                        // model's categories fails the whole instance.
                        cats &= free_of(v, c->material_count);
                        const u32 i = row * m.width + col;
                        const bool solid = (m.footprint[i / 8] >> (i & 7)) & 1;
                        // Each footprint bit must equal the cell's solid bit: solid where the bit
                        // is set, open where it is clear.
                        fits = cats != 0 && ((v >> 21) & 1) == (u32)solid;
                        // Materials are checked only on solid footprint cells, or on every cell
                        // for kind 5. A first material of 255 accepts any material.
                        if (fits && (solid || m.kind == 5) && m.materials[0] != 255) {
                            bool found = false;
                            // The list ends at a zero entry or after 32 entries.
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
    // The stubs replace global function tables, so the old tables are put back at the end.
    const auto saved_render = g_render_api;
    const auto saved_ozk = g_ozk_api;
    world w;
    make_world(w, kSize);
    vegetation_context* c = (vegetation_context*)w.record.context;
    // One update per block plus one more before timing. update_cells then rechecks blocks that
    // already hold their words.
    for (u32 i = 0; i <= w.map.block_count; ++i)
        w.record.update(&w.record, 0.016);
    std::vector<u32> blocks(w.map.block_count);
    for (u32 b = 0; b < blocks.size(); ++b)
        blocks[b] = b;
    u64 words = 0;
    // The total instance word count is reported as "words". It stays fixed across iterations
    // because the map never changes.
    for (const auto& s : c->maps[0].blocks)
        for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && s.counts[k]; ++k)
            words += s.counts[k];
    double ours = 0, bare = 0;
    u64 staying = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        vegetation_component_system_update_cells((vegetation_component_system*)&w.record, 1, blocks.data(),
                                                 (u32)blocks.size());
        // Both sides are timed by hand and summed, so "ratio" is the bare loop's total over ours
        // across the 50 iterations.
        ours += std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
        t0 = clock_type::now();
        // The result of the last iteration is what is reported as "staying".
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

namespace {

// The commands of one layer over the whole map: per block with plants its origin, per model of
// the layer its entity and its draw, the instance buffer bound before the first draw.
void bare_layer(const vegetation_context* c, const vegetation_map_record& r, render_pipeline* pipeline,
                int pass) {
    const render_api& api = g_render_api;
    // The pipeline is set once per layer, ahead of every block's constants.
    api.render_render_thread_set_pipeline(c->thread, pipeline, 0);
    const map_record* map = r.map;
    bool bound = false;
    for (u32 b = 0; b < map->block_count; ++b) {
        const vegetation_block_state& s = r.blocks[b];
        // A zero first count means the block holds no plants, so it gets neither an origin nor
        // draws.
        if (s.counts[0] == 0) continue;
        // Packs the block's cell origin as x in the low 16 bits and y in the high ones. For
        // example, block 33 of a 32-wide row gives 16 | 16 << 16 = 0x00100010.
        const u32 origin = (b % map->blocks_per_row) * 16 | (b / map->blocks_per_row) * 16 << 16;
        api.render_render_thread_write_constants(c->thread, pipeline, 1, &origin, 4, 4);
        u32 instance = s.offset / 4;
        for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && s.counts[k] != 0; ++k) {
            const vegetation_model& m = c->models[s.models[k]];
            const bool own = m.layer == pass;
            // In pass 0, a model of another layer ends the block's list. In later passes, such a
            // model is skipped unless it has a second entity, and its instances are still counted
            // past.
            if (!own && (pass == 0 || m.second_entity == 0)) {
                if (pass == 0) break;
                instance += s.counts[k];
                continue;
            }
            const u32 entity = own ? m.entity : m.second_entity;
            const vegetation_draw_record& d = own ? m.draw : m.second_draw;
            api.render_render_thread_write_constants(c->thread, pipeline, 1, &entity, 4, 8);
            // The vertex streams and the map's instance buffer are bound once per layer, only when
            // a layer's first draw comes.
            if (!bound) {
                u64 buffers[4] = {c->vertex_buffer, c->vertex_buffer, c->vertex_buffer, r.buffer};
                api.render_render_thread_set_buffer(c->thread, buffers, 0, c->stream_offsets.data(),
                                                    c->stream_offsets.size());
                bound = true;
            }
            // The first instance is the running word index, so each draw reads its model's own run
            // of words.
            api.render_render_thread_draw_indexed(c->thread, d.index_count, s.counts[k], d.first_index,
                                                  d.vertex_offset, instance);
            instance += s.counts[k];
        }
    }
}

// One frame of a 512 x 512 map's plants (opaque and blended layer) recorded through the system
// against the bare loop making the same calls; "ratio" is the bare median / ours (goal: at least
// 1 / 1.5), "commands" the frame's command count and "differ" 1 when the two recordings differ.
void BM_VegetationRecordFrame(benchmark::State& state) {
    const auto saved_render = g_render_api;
    const auto saved_ozk = g_ozk_api;
    constexpr u32 side = 512;
    world w;
    make_world(w, side);
    vegetation_context* c = (vegetation_context*)w.record.context;
    for (u32 i = 0; i <= w.map.block_count; ++i)
        w.record.update(&w.record, 0.016);
    // The models' entities come from the entity module, absent here: any layout records the same.
    c->layout = 0;
    // From here on, render calls append to the shared recording instead of going to the stubs.
    record_render_calls(&g_render_api);
    tile_rectangle view{};
    // The view spans every block of the map: 32 x 32 for a side of 512.
    view.width_blocks = view.height_blocks = side / 16;
    const vegetation_map_record& r = c->maps[0];
    time_recordings(
        state,
        [&] { vegetation_component_system_render((vegetation_component_system*)&w.record, 1, &view, 0, 0); },
        [&] {
            // The bare side binds the index buffer first, as one buffer command ahead of both
            // layers.
            g_render_api.render_render_thread_set_buffer(c->thread, &c->index_buffer, 0, nullptr, 1);
            bare_layer(c, r, c->opaque, 0);
            bare_layer(c, r, c->alphablend, 1);
        });
    // Destroy runs before the tables are restored, so its render calls still land in the
    // recording.
    vegetation_component_system_destroy(&w.record);
    g_render_api = saved_render;
    g_ozk_api = saved_ozk;
}

} // namespace

BENCHMARK(BM_VegetationRecordFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
