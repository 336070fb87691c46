// The map tile system's update_cells over every block of a 512 x 512 map (each block built once)
// against a bare loop over the same cells: per block, slot and cell one PCG32 draw and the slot's
// neighbour tests through the same clamped 3 x 3 block neighbourhood. Both run in alternating
// batches; "ratio" is bare time / our time (goal: at least 1 / 3). Buffer writes go to a no-op.
// A second benchmark records one frame of the map's tiles.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "bench_support.h"
#include "km_sys/hash.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/world/map_tiles.h"
#include "orfl/media/entity_render/visibility.h"
#include "render_recording.h"
#include "standin/common/map_tile_items.h"

// Every entity reports a model of five zero words and layout 0, whatever the system and id passed.
void model_component_system_get_entity_model(model_component_system*, u16, u32 out[5], u8* layout) {
    std::memset(out, 0, 20);
    if (layout != nullptr) *layout = 0;
}
// Every model reports no buffers: both handles 0, no offset table and a count of 0.
void model_component_system_get_model_buffers(model_component_system*, u32, u64* index, u64* vertex,
                                              const u64** offsets, u64* count) {
    *index = *vertex = 0;
    *offsets = nullptr;
    *count = 0;
}

namespace {

using clock_type = std::chrono::steady_clock;
// Blocks are 16 x 16 cells, so the 512-cell side gives 32 blocks per row and 32 x 32 = 1024 blocks
// in all.
constexpr u32 kSide = 512;
constexpr u32 kBlocks = (kSide / 16) * (kSide / 16);

// Returns the nanoseconds of one call of f on the steady clock; callers put their repeat loop
// inside f.
template <class F> double time_batch(F&& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

// Bare floor: the draws and the neighbour tests alone, with the same solid rule.
struct bare {
    const map_record* map;
    // Material indices at or above this bound never count as solid.
    u32 materials;

    // x and y are relative to the centre block and may run from -1 to 16; the block is picked per
    // axis (below 0 → 0, above 15 → 2, else 1) and the coordinate wrapped with (v + 16) & 15, so x
    // = -1 reads column 15 of the left block and x = 16 column 0 of the right one. A cell is solid
    // when bit 21 is set and its low five bits are a material from 1 to materials - 1.
    bool solid(const u32* const n[3][3], i32 x, i32 y) const {
        const i32 by = y < 0 ? 0 : (y > 15 ? 2 : 1);
        const i32 bx = x < 0 ? 0 : (x > 15 ? 2 : 1);
        const u32 w = n[by][bx][((y + 16) & 15) * 16 + ((x + 16) & 15)];
        return (w & (1u << 21)) != 0 && (w & 31) != 0 && (w & 31) < materials;
    }
    u64 run() const {
        // Per slot, two neighbour offsets that must both be non-solid: slots 0 to 3 repeat one
        // orthogonal neighbour, 4 to 7 name two orthogonal ones, 8 to 11 repeat one diagonal.
        static const i8 empty[12][2][2] = {{{0, -1}, {0, -1}},   {{0, 1}, {0, 1}},  {{-1, 0}, {-1, 0}},
                                           {{1, 0}, {1, 0}},     {{-1, 0}, {0, 1}}, {{1, 0}, {0, 1}},
                                           {{-1, 0}, {0, -1}},   {{1, 0}, {0, -1}}, {{1, -1}, {1, -1}},
                                           {{-1, -1}, {-1, -1}}, {{1, 1}, {1, 1}},  {{-1, 1}, {-1, 1}}};
        // Used only for slots 8 to 11, whose two orthogonal neighbours must be solid; slot 8, for
        // example, needs (1, -1) empty and (1, 0) and (0, -1) solid. The zero rows are never read.
        static const i8 full[12][2][2] = {{},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {},
                                          {{1, 0}, {0, -1}},
                                          {{-1, 0}, {0, -1}},
                                          {{1, 0}, {0, 1}},
                                          {{-1, 0}, {0, 1}}};
        u64 sum = 0;
        const i32 per_row = (i32)map->blocks_per_row, rows = (i32)map->block_rows;
        for (u32 b = 0; b < map->block_count; ++b) {
            const i32 bx = (i32)(b % per_row), by = (i32)(b / per_row);
            const u32* n[3][3];
            for (i32 dy = -1; dy <= 1; ++dy)
                for (i32 dx = -1; dx <= 1; ++dx) {
                    // Neighbours are clamped to the map, so an edge block stands in for its
                    // missing neighbour: for block 0, dx = -1 and dy = -1 both clamp to 0 and
                    // point back at block 0 itself.
                    const i32 y = by + dy < 0 ? 0 : (by + dy >= rows ? rows - 1 : by + dy);
                    const i32 x = bx + dx < 0 ? 0 : (bx + dx >= per_row ? per_row - 1 : bx + dx);
                    // Each block's 256 cells are read as one contiguous run starting at block
                    // index * 256.
                    n[dy + 1][dx + 1] = map->cells + ((u64)y * per_row + x) * 256;
                }
            // The seed depends only on the block index, so each block's draws are the same on
            // every run and in any block order.
            u64 state = (u64)b * 6364136223846793005ull + 0x371297B4E43DB562ull;
            for (u32 s = 0; s < 12; ++s)
                for (i32 y = 0; y < 16; ++y)
                    for (i32 x = 0; x < 16; ++x) {
                        // PCG32 output step: the output is made from the state before the advance,
                        // then the state moves on by one multiply and add.
                        const u64 old = state;
                        state = old * 6364136223846793005ull + 247;
                        const u32 xs = (u32)(((old >> 18u) ^ old) >> 27u);
                        const u32 rot = (u32)(old >> 59u);
                        // (-rot) & 31 keeps the left shift within 0 to 31, so rot = 0 gives xs
                        // unchanged rather than a shift by 32.
                        const u32 r = (xs >> rot) | (xs << ((-rot) & 31));
                        // The draw above is taken for every cell, matched or not, as the system is
                        // measured doing; only the sum depends on the tests.
                        bool m = solid(n, x, y) && !solid(n, x + empty[s][0][0], y + empty[s][0][1]) &&
                                 !solid(n, x + empty[s][1][0], y + empty[s][1][1]);
                        if (m && s >= 8)
                            m = solid(n, x + full[s][0][0], y + full[s][0][1]) &&
                                solid(n, x + full[s][1][0], y + full[s][1][1]);
                        // Summing the low byte of matched draws makes the result depend on both
                        // the draws and the tests, so neither can be dropped by the optimiser.
                        sum += m ? r & 0xFF : 0;
                    }
        }
        return sum;
    }
};

// A 512 x 512 map of rolling caves with its tile blocks, the render calls saved and restored.
struct tiles_world {
    // Copied before the hooks are replaced; the destructor puts it back.
    render_api saved = g_render_api;
    // Zero-filled, so every cell the field below leaves alone is empty and not solid.
    std::vector<u32> cells = std::vector<u32>((u64)kSide * kSide);
    map_record map{};
    // Four rows of 680 bytes, one per material, and a 208-byte database record, filled below.
    std::vector<u8> rows = std::vector<u8>(4 * 680, 0), database = std::vector<u8>(208, 0);
    std::vector<u8> file;
    std::vector<map_tile_item_view> views;
    entity_component_system record{};
    map_tiles_context* c = nullptr;

    tiles_world() {
        // Installed before the system is created, so every buffer it makes gets handle 1 and every
        // upload costs only the call itself.
        g_render_api.render_render_thread_create_buffer = [](render_thread*,
                                                             const render_buffer_desc*) -> u64 { return 1; };
        g_render_api.render_render_thread_write_buffer = [](render_thread*, u64, const void* data, u64 size,
                                                            u64) {
            benchmark::DoNotOptimize(data);
            benchmark::DoNotOptimize(size);
        };
        g_render_api.render_render_thread_destroy_buffer = [](render_thread*, u64) {};

        // Rolling caves: material 1 to 3 where a smooth field is positive.
        map.cells = cells.data();
        map.width = map.height = kSide;
        map.blocks_per_row = map.block_rows = kSide / 16;
        map.block_count = kBlocks;
        map.cell_count = kSide * kSide;
        for (u32 y = 0; y < kSide; ++y)
            for (u32 x = 0; x < kSide; ++x) {
                const double f = std::sin(x * 0.05) * std::cos(y * 0.07) + std::sin((x + y) * 0.02);
                // Material 1 to 3 comes from 40-cell bands: x = 85, y = 10 gives (2 + 0) % 3 + 1 =
                // 3, and bit 21 is set with it so the cell counts as solid.
                if (f > 0) cells[map_cell_index(&map, x, y)] = (1 + (x / 40 + y / 40) % 3) | 1u << 21;
            }

        const char* names[4] = {"air", "rock", "dirt", "ice"};
        std::vector<map_tile_item_desc> items;
        for (u32 m = 0; m < 4; ++m) {
            const u64 h = km_hash(names[m], std::strlen(names[m]));
            // Each material's name hash goes at byte 56 of its row; air gets a row but no items.
            std::memcpy(rows.data() + m * 680 + 56, &h, 8);
            if (m == 0) continue;
            // Rock, dirt and ice each get 12 slots of 3 variants, 108 items in all, named by slot
            // * 3 + variant, so slot 2 variant 1 of rock is "tiles/rock7"; the last field is the
            // slot.
            for (u32 s = 0; s < 12; ++s)
                for (u32 t = 0; t < 3; ++t)
                    items.push_back(
                        {std::string("tiles/") + names[m] + std::to_string(s * 3 + t), {h}, t + 1, 0, 0, s});
        }
        const u8* rows_at = rows.data();
        const u64 material_count = 4;
        // The database holds the address of the rows at byte 144 and the material count at byte
        // 200.
        std::memcpy(database.data() + 144, &rows_at, 8);
        std::memcpy(database.data() + 200, &material_count, 8);
        file = map_tile_items_write(items);

        archive_index_entry entry{};
        entry.size = file.size();
        entry.data = file.data();
        // The four hashes are in the same order as the names above.
        const u64 hashes[4] = {km_hash("air", 3), km_hash("rock", 4), km_hash("dirt", 4), km_hash("ice", 3)};
        map_tiles_read_items(&entry, 1, hashes, 4, &views);

        world_system_config config{};
        // Only this pointer's value is passed on; the render hooks installed above ignore their
        // thread argument.
        config.thread = (render_thread*)0x10;
        map_tiles_component_system_create(&record, &config, nullptr);
        c = (map_tiles_context*)record.context;
        map_tiles_set_items(c, views, 4);
        const map_record* p = &map;
        // Entity 5 gets a map component whose 8 bytes are the address of map; the benchmarks pass
        // the same id 5 to update_cells and render.
        component_entry e{MAP_KEY, 8, 0, &p};
        component_create_record r{};
        r.entity_id = 5;
        r.entries = &e;
        r.entry_count = 1;
        record.create_components(&record, &r, 1);
    }
    ~tiles_world() {
        // The system is destroyed while the no-op hooks are still installed, so any render call it
        // makes here still goes to them.
        map_tiles_component_system_destroy(&record);
        g_render_api = saved;
    }
};

void BM_MapTilesUpdateCells(benchmark::State& state) {
    tiles_world w;
    map_tiles_context* c = w.c;
    entity_component_system& record = w.record;
    const map_record& map = w.map;
    // All 1024 block indices, so each update_cells call rebuilds the whole map.
    std::vector<u32> all(kBlocks);
    for (u32 i = 0; i < kBlocks; ++i)
        all[i] = i;
    // 4 matches the material count written into the database, so both sides apply the same solid
    // rule.
    const bare floor{&map, 4};
    // One untimed build first, so the tile count can be read and every timed call starts from
    // built blocks.
    map_tiles_component_system_update_cells((map_tiles_component_system*)&record, 5, all.data(), kBlocks);
    u64 tiles = 0;
    // A block's counts fill from the front, so counting stops at the first zero.
    for (const tile_block_state& s : c->maps[0].blocks)
        for (u32 k = 0; k < MAP_TILE_BLOCK_MODELS && s.counts[k] != 0; ++k)
            tiles += s.counts[k];

    // Each iteration times two passes of our side, then two of the bare loop, so drift over the
    // run falls on both.
    constexpr int kBatch = 2;
    double ours = 0, ref = 0;
    for (auto _ : state) {
        ours += time_batch([&] {
            for (int i = 0; i < kBatch; ++i)
                map_tiles_component_system_update_cells((map_tiles_component_system*)&record, 5, all.data(),
                                                        kBlocks);
        });
        ref += time_batch([&] {
            for (int i = 0; i < kBatch; ++i)
                benchmark::DoNotOptimize(floor.run());
        });
    }
    // Times are in nanoseconds per pass: 40e6 ns of ours over 10 iterations is 40e6 / 20 / 1e6 = 2
    // ms; a ratio of 0.5 means the bare loop took half our time.
    const double total = double(kBatch * state.iterations());
    state.counters["ratio"] = ref / ours;
    state.counters["ours_ms"] = ours / total / 1e6;
    state.counters["bare_ms"] = ref / total / 1e6;
    state.counters["tiles"] = (double)tiles;
}
BENCHMARK(BM_MapTilesUpdateCells)->Unit(benchmark::kMillisecond);

// The commands of the opaque tiles over the whole map: per block with tiles its origin, per model
// its word and its draw, the instance buffer bound before the first draw.
void bare_tiles(const map_tiles_context* c, const map_tiles_map_record& m) {
    const render_api& api = g_render_api;
    render_pipeline* pipeline = c->pipelines[0];
    // Pipeline 0 and the index buffer are set once for the whole frame.
    api.render_render_thread_set_pipeline(c->thread, pipeline, 0);
    api.render_render_thread_set_buffer(c->thread, &c->index_buffer, 0, nullptr, 1);
    const map_record* map = m.map;
    bool bound = false;
    for (u32 b = 0; b < map->block_count; ++b) {
        const tile_block_state& s = m.blocks[b];
        // Blocks whose first count is 0 have no tiles and issue no commands.
        if (s.counts[0] == 0) continue;
        // The block's first cell packs x in the low 16 bits and y in the high 16: with 32 blocks
        // per row, block 33 gives x = 16, y = 16, so 0x00100010.
        const u32 origin = (b % map->blocks_per_row) * 16 | (b / map->blocks_per_row) * 16 << 16;
        api.render_render_thread_write_constants(c->thread, pipeline, 1, &origin, 4, 4);
        u32 first = s.offset;
        for (u32 k = 0; k < MAP_TILE_BLOCK_MODELS && s.counts[k] != 0; ++k) {
            const map_tile_model& t = c->models[s.models[k]];
            // The model's entity value with bit 15 and bit 14 set from its two flags.
            const u32 word = t.entity | (t.flag15 ? 0x8000u : 0) | (t.flag14 ? 0x4000u : 0);
            api.render_render_thread_write_constants(c->thread, pipeline, 1, &word, 4, 8);
            // The three vertex streams and the map's instance buffer are bound once, before the
            // first draw; at most four stream offsets are passed, matching the four buffers.
            if (!bound) {
                const u64 buffers[4] = {c->vertex_buffer, c->vertex_buffer, c->vertex_buffer, m.buffer};
                api.render_render_thread_set_buffer(c->thread, buffers, 0, c->stream_offsets.data(),
                                                    c->stream_offsets.size() < 4 ? c->stream_offsets.size()
                                                                                 : 4);
                bound = true;
            }
            // Each model draws counts[k] instances from first, which starts at the block's offset
            // and moves on per model: offset 100 with counts 3 and 5 gives first instances 100 and
            // 103.
            api.render_render_thread_draw_indexed(c->thread, t.draw[0], s.counts[k], t.draw[2],
                                                  (i32)t.draw[3], first);
            first += s.counts[k];
        }
    }
}

// One frame of the 512 x 512 map's opaque tiles recorded through the system against the bare loop
// making the same calls; "ratio" is the bare median / ours (goal: at least 1 / 1.5), "commands"
// the frame's command count and "differ" 1 when the two recordings differ.
void BM_MapTilesRecordFrame(benchmark::State& state) {
    tiles_world w;
    std::vector<u32> all(kBlocks);
    for (u32 i = 0; i < kBlocks; ++i)
        all[i] = i;
    // The blocks are built before any recording, so the build's uploads do not enter the recorded
    // frame.
    map_tiles_component_system_update_cells((map_tiles_component_system*)&w.record, 5, all.data(), kBlocks);
    // The pipelines come from the render module, absent here: any non-null one records the same.
    if (w.c->pipelines[0] == nullptr) w.c->pipelines[0] = (render_pipeline*)0x20;
    record_render_calls(&g_render_api);
    tile_rectangle view{};
    // The view covers all 32 x 32 blocks of the map.
    view.width_blocks = view.height_blocks = kSide / 16;
    time_recordings(
        state,
        [&] { map_tiles_component_system_render((map_tiles_component_system*)&w.record, 1, &view, 0, 0); },
        [&] { bare_tiles(w.c, w.c->maps[0]); });
}
BENCHMARK(BM_MapTilesRecordFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
