// The map in the sync stream and the post-sync update that hands changed blocks on.
#include <algorithm>
#include <cstring>

#include "media/render_resources.h"
#include "core/reactor.h"
#include "km_sys/memory.h"
#include "orfl/media/gamegfx/map_sync.h"
#include "orfl/media/gamegfx/post_sync.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "orfl/media/world/fluid_gfx.h"
#include "orfl/media/world/global_light.h"
#include "standin/common/game_database.h"

namespace {

// Game requests the presentation has posted so far.
u64 posted_requests() {
    u64 n = 0;
    for (const bus_message& m : fake_posted_messages())
        n += m.message_id == PLAYFRONT_MSG_GAME_REQUEST ? 1 : 0;
    return n;
}

constexpr u32 AREA = 1u << 22;

struct map_builder {
    u32 width, height;
    std::vector<u32> cells;
    std::vector<u32> blocks;
    std::vector<u8> biomes = std::vector<u8>(256 * 736);
    map_builder(u32 w, u32 h) : width(w), height(h), cells((u64)w * h), blocks((w / 16) * (h / 16)) {}
    u32& cell(u32 x, u32 y) {
        return cells[((y / 16) * (width / 16) + x / 16) * 256 + (y % 16) * 16 + (x % 16)];
    }
    void biome(u32 entry, u64 id, u64 first_word) {
        std::memcpy(&biomes[entry * 736 + 64], &id, 8);
        std::memcpy(&biomes[entry * 736], &first_word, 8);
    }
    void write(sync_frame_writer& w) const {
        w.map_new(width, height, cells.data(), blocks.data(), 0x77, biomes.data());
    }
};

TEST(MapRecord, CellIndexFollowsTheBlockOrder) {
    map_record map{};
    map.width = 64;
    map.height = 32;
    map.blocks_per_row = 4;
    map.block_rows = 2;
    EXPECT_EQ(map_cell_index(&map, 17, 3), 305u);
    EXPECT_EQ(map_cell_index(&map, 0, 16), 4u * 256);
    EXPECT_EQ(map_cell_index(&map, 63, 31), 8u * 256 - 1);
}

TEST_F(GsyncTest, NewMapFillsTheRecordAndFramesTheCamera) {
    map_builder m(64, 32);
    m.cell(17, 20) = AREA | 5; // block (1, 1)
    m.cell(30, 31) = AREA;     // same block
    m.blocks[3] = 0xB10C;
    sync_frame_writer w;
    m.write(w);
    apply(w);
    const map_record& map = state_->map;
    EXPECT_EQ(map.width, 64u);
    EXPECT_EQ(map.blocks_per_row, 4u);
    EXPECT_EQ(map.block_rows, 2u);
    EXPECT_EQ(map.block_count, 8u);
    EXPECT_EQ(map.cell_count, 2048u);
    EXPECT_EQ(map.cells[map_cell_index(&map, 17, 20)], AREA | 5);
    EXPECT_EQ(map.blocks[3], 0xB10Cu);
    EXPECT_EQ(map.extra_word, 0x77u);
    const f32 expected[4] = {16, 16, 32, 32};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(state_->camera.bounds[i], expected[i]) << i;
    u32 per_row = 0, rows = 0;
    EXPECT_TRUE(hooks_.block_cull_grid(state_->block_cull, &per_row, &rows));
    EXPECT_EQ(per_row, 4u);
    EXPECT_EQ(rows, 2u);
    // The map entity carries the map record.
    ASSERT_NE(state_->map_entity, 0);
    // The map system made the map's cell buffer: every cell word, row by row (without a
    // database no material or content index names a row, so those fields are empty).
    // (The first request of the system names its placeholders; the next one names the map's.)
    u64 map_buffer = 0;
    for (int i = 0; i < 2; ++i) {
        render_resource_requests requests{};
        map_component_system_request_required_resources((const entity_component_system*)state_->map_system,
                                                        &requests);
        for (u32 k = 0; k < requests.buffers.count; ++k)
            if (std::strcmp(small_string_cstr(&requests.buffers.data[k].name), "map_ssbo") == 0)
                map_buffer = requests.buffers.data[k].handle;
        render_resource_requests_destroy(&requests);
    }
    auto read =
        (u64(*)(u64, void*, u64))shared_shared_load_function(render_library_, "standin_render_read_buffer");
    std::vector<u32> cells(map.cell_count);
    EXPECT_EQ(read(map_buffer, cells.data(), cells.size() * 4), map.cell_count * 4ull);
    EXPECT_EQ(cells[20 * map.width + 17], AREA);
    ASSERT_EQ(hooks_.trigger_count(), 1u);
    EXPECT_EQ(hooks_.trigger_at(0)->hash, name_hash("ORFL_EVENT_SCENARIO_LOADING_COMPLETE"));
    // The outliner was refreshed: its lists hold the default placement.
    ASSERT_EQ(small_vector_size(&state_->outliner_lists[0]), 1u);
    EXPECT_STREQ(small_vector_data(&state_->outliner_lists[0])[0], "CAVE_MISSIONS");
    // The option is not set: no pause request.
    EXPECT_EQ(posted_requests(), 0u);
}

TEST_F(GsyncTest, NewMapWithoutFlaggedCellsLeavesTheBoundsEmpty) {
    map_builder m(32, 48);
    sync_frame_writer w;
    m.write(w);
    apply(w);
    const f32 expected[4] = {32, 48, 0, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(state_->camera.bounds[i], expected[i]) << i;
}

TEST_F(GsyncTest, BiomeEntriesPointAtTheirDatabaseRecords) {
    game_database_builder db;
    const game_biome_record* forest = db.add_biome("forest");
    db.add_biome("desert");
    state_->game_database = db.database();
    map_builder m(16, 16);
    m.biome(0, forest->id, 0x1111);
    m.biome(1, 0x999, 0x2222); // no such record
    m.biome(2, 0, 0x3333);     // empty entry: left as sent
    sync_frame_writer w;
    m.write(w);
    apply(w);
    const void* first[3];
    for (int i = 0; i < 3; ++i)
        std::memcpy(&first[i], state_->map.biomes[i], 8);
    EXPECT_EQ(first[0], forest);
    EXPECT_EQ(first[1], nullptr);
    EXPECT_EQ((u64)(uintptr_t)first[2], 0x3333u);
}

TEST_F(GsyncTest, MapSizesThatCannotBeHeldAreDropped) {
    map_builder good(16, 16);
    sync_frame_writer first;
    good.write(first);
    apply(first);
    ASSERT_EQ(state_->map.width, 16u);
    struct row {
        u32 width, height;
    } rows[] = {{0, 16}, {16, 0}, {24, 16}, {16, 17}, {0x10000, 0x10000}, {0x4000, 0x4010}};
    for (const row& r : rows) {
        // Only the size words: a dropped map reads nothing further.
        u32 words[2] = {r.width, r.height};
        sync_frame_writer w;
        w.raw(SYNC_MAP_NEW, words, sizeof(words));
        w.game_speed(3); // the frame goes on, then the pass ends as after a kept map
        sync_frame_writer next;
        next.game_speed(4);
        const sync_frame* frames[2] = {w.frame(), next.frame()};
        state_->sync_bank = 0.1;
        EXPECT_EQ(gsync_apply_frames(state_, 0, frames, 2), 1u) << r.width << "x" << r.height;
        EXPECT_EQ(state_->game_speed, 3u);
        EXPECT_EQ(state_->map.width, 16u);
    }
}

TEST_F(GsyncTest, ANewMapReplacesTheOldArrays) {
    map_builder a(16, 16), b(32, 32);
    a.cell(0, 0) = 1;
    b.cell(31, 31) = 2;
    sync_frame_writer w1, w2;
    a.write(w1);
    b.write(w2);
    apply(w1);
    apply(w2); // the first map's arrays are freed (the leak check would see them otherwise)
    EXPECT_EQ(state_->map.cell_count, 1024u);
    EXPECT_EQ(state_->map.cells[map_cell_index(&state_->map, 31, 31)], 2u);
}

TEST_F(GsyncTest, MapBlocksCopyInPlaceAndRecordTheChange) {
    std::vector<u32> cells(256);
    for (u32 i = 0; i < 256; ++i)
        cells[i] = 1000 + i;
    sync_frame_writer before;
    before.map_block(0x05, 1, cells.data()); // no map yet: dropped
    apply(before);
    EXPECT_EQ(state_->changed_blocks.count, 0u);

    map_builder m(64, 32);
    sync_frame_writer w;
    m.write(w);
    apply(w);
    sync_frame_writer blocks;
    blocks.map_block(0x15, 5, cells.data());
    blocks.map_block(0x01, 8, cells.data()); // past the 8 blocks: dropped
    blocks.map_block(0x01, 0xFFFFFFFF, cells.data());
    apply(blocks);
    EXPECT_EQ(state_->map.cells[5 * 256], 1000u);
    EXPECT_EQ(state_->map.cells[5 * 256 + 255], 1255u);
    EXPECT_EQ(state_->map.cells[6 * 256], 0u);
    ASSERT_EQ(state_->changed_blocks.count, 1u);
    EXPECT_EQ(state_->changed_blocks.data[0], 0x00150005u);
}

// ---- pause request ----

TEST_F(GsyncTest, PauseRequestIsBuiltForTheCommandsTargetKind) {
    // A running core and a mailbox in the game's place, which takes each record over.
    core_context context{};
    core_context_init(&context);
    g_core = &context;
    mailbox* box = message_bus_get_mailbox(&context.bus);
    bus_message subscription{};
    subscription.message_id = PLAYFRONT_MSG_GAME_REQUEST;
    mailbox_subscribe(box, &subscription, BUS_MATCH_ID);
    struct row {
        u32 kind;
        u64 payload_size;
    } rows[] = {{0, 0}, {1, 8}, {4, 128}, {5, 2}, {6, 24}};
    for (const row& r : rows) {
        game_database_builder db;
        db.add_command("set_game_speed_pause", r.kind);
        static game_database* current;
        current = db.database();
        g_main_api.main_main_get_database = [](game_main*) -> void* { return current; };
        state_->game_request_id = 42;
        state_->game_request_target = (void*)(uintptr_t)0x7777;
        gamegfx_post_pause_request(state_);
        core_array<bus_message> batch{};
        mailbox_poll(box, &batch);
        ASSERT_EQ(batch.count, 1u);
        u64 address;
        std::memcpy(&address, batch.data[0].payload, 8);
        array_free(&batch);
        game_request_record* request = (game_request_record*)(uintptr_t)address;
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->command, name_hash("set_game_speed_pause"));
        EXPECT_EQ(request->target, 0x7777u);
        EXPECT_EQ(request->request_id, 42);
        EXPECT_EQ(request->payload_size, r.payload_size);
        const u8* payload = (const u8*)request + 48;
        EXPECT_EQ(request->payload, r.payload_size ? (u64)(uintptr_t)payload : 0u);
        if (r.kind == 1) {
            i32 cell[2];
            std::memcpy(cell, payload, 8);
            EXPECT_EQ(cell[0], 0x7FFFFFFF);
            EXPECT_EQ(cell[1], 0x7FFFFFFF);
        }
        if (r.kind == 6) {
            u64 count;
            property_value value;
            std::memcpy(&count, payload, 8);
            std::memcpy(&value, payload + 8, 16);
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(value.type, 9);
            EXPECT_EQ(value.payload, 1u);
        }
        sys_free(request); // the game's part
    }
    g_main_api.main_main_get_database = nullptr;
    core_context_destroy(&context);
    g_core = nullptr;
}

TEST_F(GsyncTest, NoPauseRequestWithoutTheCommand) {
    game_database_builder db;
    db.add_command("something_else", 6);
    static game_database* current;
    current = db.database();
    g_main_api.main_main_get_database = [](game_main*) -> void* { return current; };
    const u64 before = posted_requests();
    gamegfx_post_pause_request(state_);
    EXPECT_EQ(posted_requests(), before);
    g_main_api.main_main_get_database = nullptr;
}

// ---- post-sync update ----

class PostSyncTest : public GsyncTest {
  protected:
    void SetUp() override {
        GsyncTest::SetUp();
        static game_state_record game{};
        state_->game_state = &game;
        map_builder m(64, 64);
        sync_frame_writer w;
        m.write(w);
        apply(w);
        state_->changed_blocks.count = 0;
        fake_log_clear();
    }
    void change(u32 block, u32 flags) { core_array_push(&state_->changed_blocks, block | (flags << 16)); }
    fluid_gfx_context* fluid() {
        return (fluid_gfx_context*)((entity_component_system*)state_->fluid)->context;
    }
    // Fluid of type 2, amount 7 (fluid byte 0x27) in every cell of the block.
    void flood(u32 block) {
        for (u32 k = 0; k < 256; ++k)
            state_->map.cells[block * 256 + k] |= 0x3A000000u;
    }
    // The fluid system's fluid bytes of the block (4 blocks per row).
    std::vector<u8> fluid_block(u32 block) {
        std::vector<u8> out;
        const fluid_map_entry& m = fluid()->maps.at(0);
        for (u32 y = 0; y < 16; ++y)
            for (u32 x = 0; x < 16; ++x)
                out.push_back(m.previous.at((block / 4 * 16 + y) * 64 + block % 4 * 16 + x));
        return out;
    }
    std::vector<std::string> render_log() {
        auto log_count = (u64(*)())shared_shared_load_function(render_library_, "standin_render_log_count");
        auto log_entry = (bool (*)(u64, char*, u64))shared_shared_load_function(render_library_,
                                                                                "standin_render_log_entry");
        std::vector<std::string> out;
        for (u64 i = 0; i < log_count(); ++i) {
            char entry[128] = {};
            if (log_entry(i, entry, sizeof entry)) out.push_back(entry);
        }
        return out;
    }
};

TEST_F(PostSyncTest, ChangesRouteByTheirFlagsOncePerBlock) {
    change(3, 0x01);
    change(7, 0x00);
    change(3, 0x10);
    change(9, 0x04);
    state_->fluid_step = 1;
    // The global light is the real one: its map's queue is emptied so that what the light list
    // queues shows.
    global_light_context* light =
        (global_light_context*)((entity_component_system*)state_->global_light)->context;
    ASSERT_EQ(light->maps.size(), 1u);
    global_light_map_record* light_map = light->maps[0];
    light_map->queue.clear();
    std::memset(light_map->queued.data, 0, light_map->queued.count);
    auto clear_log = (void (*)())shared_shared_load_function(render_library_, "standin_render_clear_log");
    auto log_count = (u64(*)())shared_shared_load_function(render_library_, "standin_render_log_count");
    auto log_entry =
        (bool (*)(u64, char*, u64))shared_shared_load_function(render_library_, "standin_render_log_entry");
    // The fluid system's map is live (its first update took the whole map); blocks 3, 7 and 9 then
    // fill with fluid, of which only block 3 is reported to it.
    ASSERT_EQ(fluid()->maps.size(), 1u);
    fluid_gfx_component_system_update_cells(state_->fluid, nullptr, 0, 0);
    ASSERT_EQ(fluid()->maps[0].initialise_pending, 0);
    for (u32 block : {3u, 7u, 9u})
        flood(block);
    clear_log();
    gamegfx_post_sync_update(state_);
    u64 map_row_writes = 0;
    for (u64 i = 0; i < log_count(); ++i) {
        char entry[128] = {};
        if (!log_entry(i, entry, sizeof entry)) continue;
        const u64 n = std::strlen(entry);
        if (std::strncmp(entry, "write_buffer", 12) == 0 && n > 3 && std::strcmp(entry + n - 3, " 64") == 0)
            map_row_writes++;
    }
    EXPECT_EQ(fluid_block(3), std::vector<u8>(256, 0x27));
    EXPECT_EQ(fluid_block(7), std::vector<u8>(256, 0));
    EXPECT_EQ(fluid_block(9), std::vector<u8>(256, 0));
    // Blocks 3 and 9 of the 4 x 4-block map with their neighbours inside it.
    std::vector<u32> queued;
    for (const global_light_block_pos& p : light_map->queue)
        queued.push_back(p.row * 4u + p.column);
    EXPECT_EQ(queued, (std::vector<u32>{2, 3, 6, 7, 4, 5, 8, 9, 10, 12, 13, 14}));
    // MAP writes the 16 rows of each block at once, and block 3 only once.
    EXPECT_EQ(map_row_writes, 3u * 16);
    // The step flag reached the fluids: their whole map went up.
    const std::string step_upload = "write_buffer #" + std::to_string(fluid()->maps[0].buffer) + " 4096";
    const std::vector<std::string> log = render_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), step_upload), 1);
    EXPECT_EQ(state_->changed_blocks.count, 0u);
    EXPECT_EQ(state_->fluid_step, 0);
    // The world systems are real and log nothing of their own here.
    EXPECT_TRUE(fake_log_entries().empty());
}

TEST_F(PostSyncTest, WithoutChangesOnlyTheFluidsHearAndTheStepClears) {
    auto clear_log = (void (*)())shared_shared_load_function(render_library_, "standin_render_clear_log");
    // The first call takes the fluid map whole; the second, with the step flag, uploads it.
    ASSERT_EQ(fluid()->maps.size(), 1u);
    const std::string upload = "write_buffer #" + std::to_string(fluid()->maps[0].buffer) + " 4096";
    clear_log();
    gamegfx_post_sync_update(state_);
    EXPECT_EQ(render_log(), std::vector<std::string>{upload});
    EXPECT_EQ(fluid()->maps[0].initialise_pending, 0);
    state_->fluid_step = 1;
    clear_log();
    gamegfx_post_sync_update(state_);
    EXPECT_EQ(render_log(), std::vector<std::string>{upload});
    EXPECT_EQ(state_->fluid_step, 0);
    clear_log();
    gamegfx_post_sync_update(state_);
    EXPECT_TRUE(render_log().empty());
    EXPECT_TRUE(fake_log_entries().empty());
}

TEST_F(PostSyncTest, BeforeAGameStateNothingIsCalled) {
    state_->game_state = nullptr;
    change(1, 0x1F);
    state_->fluid_step = 1;
    gamegfx_post_sync_update(state_);
    EXPECT_TRUE(fake_log_entries().empty());
    EXPECT_EQ(state_->changed_blocks.count, 0u);
    EXPECT_EQ(state_->fluid_step, 0);
}

TEST_F(PostSyncTest, CameraBoundsGrowOnlyFromBlocksOutsideThem) {
    f32* b = state_->camera.bounds;
    const f32 start[4] = {16, 16, 48, 48};
    std::memcpy(b, start, sizeof(start));
    state_->map.cells[map_cell_index(&state_->map, 20, 20)] = AREA; // block 5: inside
    state_->map.cells[map_cell_index(&state_->map, 2, 60)] = AREA;  // block 12: outside
    change(5, 0x08);
    gamegfx_post_sync_update(state_);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b[i], start[i]);
    change(12, 0x08);
    gamegfx_post_sync_update(state_);
    const f32 grown[4] = {2, 16, 48, 60};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b[i], grown[i]) << i;
}

} // namespace
