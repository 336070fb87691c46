// The game stand-in's scripted scenario through the real sync pass: entities appear, glide and go.
#include "orfl/media/interpolation.h"
#include "orfl/media/post_sync.h"
#include "orfl/media/tests/gsync_fixture.h"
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
    // The bank starts empty and gains dt each frame, so the read decides how many ticks to
    // consume.
    state_->sync_bank = 0;

    const f64 dt = 1.0 / 30;
    u32 most_mapped = 0;
    u32 widest_map = 0;
    u32 glides = 0; // frames in which a walker moved without a sync pass
    f32 last_x = 0;
    bool had_game = false;
    // The loop runs 20 frames past the scenario's ticks so the frames that remove the game state
    // are read too.
    for (u32 frame = 0; frame < STANDIN_SCENARIO_TICKS + 20; ++frame) {
        state_->sync_bank += dt;
        // Grows by 10 * dt, a third per frame, capped at 1.25.
        state_->tick_blend = std::min(1.25, state_->tick_blend + 10 * dt);
        const u64 consumed_before = stats()->frames_consumed;
        // Time is the frame's seconds times 65536: frame 30 at dt 1/30 gives 65536.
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
        // A glide is a frame where the walker's x changed although the read consumed no new frame,
        // so the change came from interpolation.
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
    // The gfx manager holds no entities at all once the game state is gone.
    EXPECT_EQ(g_entity_api.entity_entity_manager_calc_all_entities(state_->gfx_manager, all, 16), 0u);
    EXPECT_EQ(widest_map, 64u);
    // The map went with the game state: its arrays freed, its record cleared.
    EXPECT_EQ(state_->map.width, 0u);
    EXPECT_EQ(state_->map.cells, nullptr);
    EXPECT_EQ(state_->map.blocks, nullptr);
    reset();
    shared_shared_destroy(game);
}

} // namespace
