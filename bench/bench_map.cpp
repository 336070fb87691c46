// The map system's block uploads against a bare copy: every block of a 512 x 512 map is reported
// changed (update_cells), then the frame's update and the next frame's update run, which writes the
// blocks again. The anchor copies the same 64-byte rows to the same offsets twice. Writes land in
// a host buffer in both. "ratio" is the anchor's time / ours (the goal: at least 1 / 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "media/render_resources.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/world/map.h"
#include "standin/common/game_database.h"
#include "standin/common/map_rows.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr u32 kSide = 512;

std::vector<std::vector<u8>> g_buffers;

u64 create_buffer(render_thread*, const render_buffer_desc* desc) {
    g_buffers.emplace_back(desc->size, 0);
    for (u64 i = 0; i < desc->piece_count; ++i)
        std::memcpy(g_buffers.back().data(), desc->pieces[i], desc->piece_sizes[i]);
    return g_buffers.size();
}
// The rows are copied as the anchor copies them (a fixed 64-byte copy), so the two sides differ by
// the system's own work only.
void write_buffer(render_thread*, u64 buffer, const void* data, u64 size, u64 offset) {
    u8* target = g_buffers[buffer - 1].data() + offset;
    if (size == 64)
        std::memcpy(target, data, 64);
    else
        std::memcpy(target, data, size);
}
void destroy_buffer(render_thread*, u64) {}

void BM_MapBlockUploads(benchmark::State& state) {
    const render_api saved = g_render_api;
    g_render_api.render_render_thread_create_buffer = create_buffer;
    g_render_api.render_render_thread_write_buffer = write_buffer;
    g_render_api.render_render_thread_destroy_buffer = destroy_buffer;

    // A database of 20 materials and 10 contents, so cells are checked against both counts.
    game_database_builder builder;
    game_database_map_rows rows;
    for (int i = 0; i < 20; ++i)
        rows.add_material(("material" + std::to_string(i)).c_str());
    for (int i = 0; i < 10; ++i)
        rows.add_content(("content" + std::to_string(i)).c_str());
    game_database* db = builder.database();
    rows.apply(db);

    map_record map{};
    std::vector<u32> cells((u64)kSide * kSide), blocks((kSide / 16) * (kSide / 16));
    for (u64 i = 0; i < cells.size(); ++i)
        cells[i] = (u32)(i * 2654435761u);
    map.cells = cells.data();
    map.blocks = blocks.data();
    map.width = map.height = kSide;
    map.blocks_per_row = map.block_rows = kSide / 16;
    map.block_count = (u32)blocks.size();
    map.cell_count = (u32)cells.size();
    std::vector<u32> changed(blocks.size());
    for (u32 b = 0; b < changed.size(); ++b)
        changed[b] = b;

    world_system_config config{};
    config.game_database = db;
    const u8 reserved = 0;
    entity_component_system record{};
    map_component_system_create(&record, &config, &reserved);
    const map_record* data[2] = {&map, nullptr};
    component_entry entry{MAP_COMPONENT_KEY, 16, 0, data};
    component_create_record created{};
    created.entity_id = 1;
    created.entries = &entry;
    created.entry_count = 1;
    record.create_components(&record, &created, 1);
    record.update(&record, 0);
    record.update(&record, 0);
    std::vector<u8> target((u64)kSide * kSide * 4);

    double ours = 0, ref = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        map_component_system_update_cells((map_component_system*)&record, 1, changed.data(),
                                          (u32)changed.size());
        record.update(&record, 0);
        record.update(&record, 0);
        ours += std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();

        t0 = clock_type::now();
        for (int pass = 0; pass < 2; ++pass)
            for (u32 b : changed) {
                const u32 bx = b % (kSide / 16), by = b / (kSide / 16);
                for (u32 r = 0; r < 16; ++r)
                    std::memcpy(target.data() + (((u64)by * 16 + r) * kSide + bx * 16) * 4,
                                cells.data() + (u64)b * 256 + r * 16, 64);
            }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        ref += std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
    }
    state.counters["ratio"] = ref / ours;
    state.counters["ours_us"] = ours / 1000.0 / double(state.iterations());
    state.counters["copy_us"] = ref / 1000.0 / double(state.iterations());
    map_component_system_destroy(&record);
    g_render_api = saved;
    g_buffers.clear();
}

} // namespace

BENCHMARK(BM_MapBlockUploads)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_MAIN();
