// The game stand-in's scripted scenario through the real sync pass: entities appear, glide and go.
#include "facilitator/facilitator.h"
#include "orfl/media/gamegfx/interpolation.h"
#include "orfl/media/gamegfx/post_sync.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "orfl/media/world/global_light.h"
#include "orfl/media/world/map_tiles.h"
#include "orfl/media/world/vegetation.h"
#include "standin/game/game_archive.h"
#include "standin/game/game_world.h"

namespace {

TEST_F(GsyncTest, ScenarioEntitiesAppearGlideAndGo) {
    shared_shared* game = shared_shared_create("game", true, nullptr);
    ASSERT_NE(game, nullptr);
    auto read = (decltype(g_main_api.main_main_read_sync_data))shared_shared_load_function(
        game, "main_main_read_sync_data");
    auto database = (standin_game_database_fn*)shared_shared_load_function(game, "standin_game_database");
    auto main_handle =
        (standin_game_main_handle_fn*)shared_shared_load_function(game, "standin_game_main_handle");
    auto stats = (standin_game_sync_stats_fn*)shared_shared_load_function(game, "standin_game_sync_stats");
    auto reset =
        (standin_game_scenario_reset_fn*)shared_shared_load_function(game, "standin_game_scenario_reset");
    ASSERT_TRUE(read && database && main_handle && stats && reset);
    reset();
    state_->game_database = database();
    state_->main_handle = main_handle();
    state_->sync_bank = 0;

    const f64 dt = 1.0 / 30;
    u32 most_mapped = 0;
    u32 widest_map = 0;
    u32 glides = 0; // frames in which a walker moved without a sync pass
    f32 last_x = 0;
    bool had_game = false;
    for (u32 frame = 0; frame < STANDIN_SCENARIO_TICKS + 20; ++frame) {
        state_->sync_bank += dt;
        state_->tick_blend = std::min(1.25, state_->tick_blend + 10 * dt);
        const u64 consumed_before = stats()->frames_consumed;
        gsync_read_user user{state_, (i64)(frame * dt * 65536)};
        read((game_main*)state_->main_handle, dt, &user, gsync_read_callback);
        gamegfx_post_sync_update(state_);
        gamegfx_interpolate_transforms(state_);
        had_game = had_game || state_->game_state != nullptr;
        widest_map = std::max(widest_map, state_->map.width);
        u32 mapped = 0;
        for (u16 id = STANDIN_SCENARIO_FIRST_ID; id <= STANDIN_SCENARIO_ENTITY_COUNT; ++id)
            mapped += state_->gfx_by_game.data[id] != 0;
        most_mapped = std::max(most_mapped, mapped);
        const u16 walker = state_->gfx_by_game.data[1];
        if (walker != 0) {
            const f32 x = transform()->positions[walker].x;
            if (stats()->frames_consumed == consumed_before && x != last_x) ++glides;
            last_x = x;
        }
    }
    EXPECT_TRUE(had_game);
    EXPECT_EQ(most_mapped, 4u);
    EXPECT_GT(glides, 50u);
    EXPECT_EQ(stats()->ticks_written, STANDIN_SCENARIO_TICKS);
    EXPECT_EQ(stats()->frames_pending, 0u);
    // The game state went, and every entity with it.
    EXPECT_EQ(state_->game_state, nullptr);
    for (u16 id = STANDIN_SCENARIO_FIRST_ID; id <= STANDIN_SCENARIO_ENTITY_COUNT; ++id)
        EXPECT_EQ(state_->gfx_by_game.data[id], 0);
    u16 all[16];
    EXPECT_EQ(g_entity_api.entity_entity_manager_calc_all_entities(state_->gfx_manager, all, 16), 0u);
    EXPECT_EQ(widest_map, 64u);
    // The map went with the game state: its arrays freed, its record cleared.
    EXPECT_EQ(state_->map.width, 0u);
    EXPECT_EQ(state_->map.cells, nullptr);
    EXPECT_EQ(state_->map.blocks, nullptr);
    reset();
    shared_shared_destroy(game);
}

// The scenario's world made as a run makes it: the game's database, and an archive of the ozk
// stand-in holding the files the game mounts.
class ScenarioWorldTest : public GsyncTest {
  protected:
    void SetUp() override {
        game_ = shared_shared_create("game", true, nullptr);
        ozk_ = shared_shared_create("ozk", true, nullptr);
        ASSERT_NE(game_, nullptr);
        ASSERT_NE(ozk_, nullptr);
        saved_ozk_ = g_ozk_api;
        initialize_pointers_ozk(ozk_);
        auto create = (ozk_archive * (*)(const ozk_archive_create_info*))
            shared_shared_load_function(ozk_, "ozk_archive_create");
        auto mount = (standin_game_mount_fn*)shared_shared_load_function(ozk_, "standin_ozk_mount");
        auto mount_files =
            (standin_game_mount_files_fn*)shared_shared_load_function(game_, "standin_game_mount_files");
        read_ = (decltype(read_))shared_shared_load_function(game_, "main_main_read_sync_data");
        stats_ = (standin_game_sync_stats_fn*)shared_shared_load_function(game_, "standin_game_sync_stats");
        reset_ = (standin_game_scenario_reset_fn*)shared_shared_load_function(game_,
                                                                              "standin_game_scenario_reset");
        auto database =
            (standin_game_database_fn*)shared_shared_load_function(game_, "standin_game_database");
        ASSERT_TRUE(create && mount && mount_files && read_ && stats_ && reset_ && database);
        const ozk_archive_create_info nothing{};
        archive_ = create(&nothing);
        ASSERT_GT(mount_files(archive_, mount), 0u);
        reset_();
        facilitator_.archive = archive_;
        gfx_.config = &facilitator_;
        gfx_.thread = (render_thread*)&thread_token_;
        game_world_ = database();
        GsyncTest::SetUp();
        state_->game_database = game_world_;
        state_->sync_bank = 0;
    }
    void TearDown() override {
        if (state_ != nullptr) GsyncTest::TearDown();
        array_free(&facilitator_.change_callbacks);
        if (reset_ != nullptr) reset_();
        if (archive_ != nullptr)
            ((void (*)(ozk_archive*))shared_shared_load_function(ozk_, "ozk_archive_destroy"))(archive_);
        g_ozk_api = saved_ozk_;
        if (ozk_ != nullptr) shared_shared_destroy(ozk_);
        if (game_ != nullptr) shared_shared_destroy(game_);
    }
    // Frames of 1/30 s, each reading what the game offers and updating the world's systems, until
    // the game has written `ticks` ticks.
    void play_until(u64 ticks) {
        const f64 dt = 1.0 / 30;
        for (u32 frame = 0; frame < 4 * ticks && stats_()->ticks_written < ticks; ++frame) {
            state_->sync_bank += dt;
            gsync_read_user user{state_, (i64)(frame * dt * 65536)};
            read_(nullptr, dt, &user, gsync_read_callback);
            gamegfx_post_sync_update(state_);
            g_entity_api.entity_entity_manager_update(state_->gfx_manager, dt, user.time);
        }
    }

    shared_shared* game_ = nullptr;
    shared_shared* ozk_ = nullptr;
    ozk_api saved_ozk_{};
    ozk_archive* archive_ = nullptr;
    facilitator_gamecore facilitator_{};
    int thread_token_ = 0;
    decltype(g_main_api.main_main_read_sync_data) read_ = nullptr;
    standin_game_sync_stats_fn* stats_ = nullptr;
    standin_game_scenario_reset_fn* reset_ = nullptr;
};

u32 tile_instances(const tile_block_state& block) {
    u32 n = 0;
    for (u32 k = 0; k < MAP_TILE_BLOCK_MODELS && block.counts[k] != 0; ++k)
        n += block.counts[k];
    return n;
}

// Halfway through the scenario every block of its 4 x 4 block map is built by the tiles and the
// plants, and the lit plants hold lights of the global light.
TEST_F(ScenarioWorldTest, TheMapIsBuiltWholeByTheTilesAndThePlants) {
    play_until(100);
    ASSERT_NE(state_->map_entity, 0);
    const map_tiles_context* tiles = (const map_tiles_context*)state_->gfx_world.map_tiles.context;
    const vegetation_context* plants = (const vegetation_context*)state_->gfx_world.vegetation.context;
    ASSERT_NE(tiles, nullptr);
    ASSERT_NE(plants, nullptr);
    ASSERT_EQ(tiles->maps.size(), 1u);
    ASSERT_EQ(plants->maps.size(), 1u);
    const map_tiles_map_record& t = tiles->maps[0];
    const vegetation_map_record& v = plants->maps[0];
    ASSERT_EQ(t.blocks.size(), 16u);
    ASSERT_EQ(v.blocks.size(), 16u);
    EXPECT_EQ(t.pending, 0u);
    for (u8 bits : t.not_built)
        EXPECT_EQ(bits, 0u);
    EXPECT_EQ(v.cursor, ~0ull);
    for (u8 bits : v.not_built)
        EXPECT_EQ(bits, 0u);

    // The cave is blocks 5, 6, 9 and 10; granite fills their last four rows. Each granite top cell
    // under open soil has a ledge (16 a block) and each granite cell beside an empty cell a wall:
    // the cave's outer sides, 4 a block. At tick 30 block 5 turned to open granite: it lost its
    // tiles, and block 6 gained walls on its left.
    const u32 expected[16] = {0, 0, 0, 0, 0, 0, 16 + 4 + 4, 0, 0, 16 + 4, 16 + 4, 0, 0, 0, 0, 0};
    for (u32 b = 0; b < 16; ++b)
        EXPECT_EQ(tile_instances(t.blocks[b]), expected[b]) << "block " << b;

    // Plants grow in the cave only; block 5 lost them all.
    const u64 glowcap = km_hash(STANDIN_GAME_PLANT_MODELS[1], std::strlen(STANDIN_GAME_PLANT_MODELS[1]));
    u32 lit_blocks = 0;
    for (u32 b = 0; b < 16; ++b) {
        const vegetation_block_state& block = v.blocks[b];
        const bool cave = b == 6 || b == 9 || b == 10;
        EXPECT_EQ(block.counts[0] != 0, cave) << "block " << b;
        bool lit = false;
        for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && block.counts[k] != 0; ++k)
            lit = lit || plants->models[block.models[k]].name_hash == glowcap;
        // A block whose plants hold a glowing cap handed its lights to the global light.
        if (lit) {
            EXPECT_NE(block.light_id, 0u) << "block " << b;
        }
        lit_blocks += lit;
    }
    EXPECT_GT(lit_blocks, 0u);
}

} // namespace
