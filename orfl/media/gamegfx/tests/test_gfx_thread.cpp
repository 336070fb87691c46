// Plays the "gfx" thread headless: the plug-in's slots in their order, the game's handle and
// database, then a scripted run of sync frames in which entities appear, glide and go, and a
// screenshot request that leaves a window-sized PNG in the home folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/bus.h"
#include "km_sys/filesystem.h"
#include "orfl/media/gamegfx/tests/frame_test_env.h"
#include "orfl/media/tests/support/transform_view.h"
#include "standin/common/sync_writer.h"
#include "standin/game/game_world.h"

using frame_test::FrameTest;

namespace {

// The game's side of the sync stream: frames wait here until the presentation consumes them.
// The game runs at ten ticks a second: every 0.1 s of the frame time handed in releases the next
// scripted tick into the pending frames.
struct scripted_game {
    std::mutex mutex;
    std::deque<std::vector<u8>> script_payloads;
    std::deque<std::vector<sync_item>> script_items;
    std::deque<std::vector<u8>> payloads;
    std::deque<std::vector<sync_item>> items;
    f64 clock = 0.0;
    u64 reads = 0;
};
scripted_game g_game;

void queue_frame(sync_frame_writer& writer) {
    const sync_frame* f = writer.frame();
    std::lock_guard<std::mutex> lock(g_game.mutex);
    g_game.script_items.emplace_back(f->items, f->items + f->item_count);
    const u64 size = writer.payload_size();
    g_game.script_payloads.emplace_back(f->payload_base, f->payload_base + size);
    writer.clear();
}

// Hands every waiting frame to the callback and keeps those it did not consume.
u64 read_sync_data(game_main*, f64 dt, void* user, u64 (*callback)(void*, const sync_frame* const*, u64)) {
    std::lock_guard<std::mutex> lock(g_game.mutex);
    g_game.reads++;
    g_game.clock += dt;
    while (g_game.clock >= 0.1 && !g_game.script_items.empty()) {
        g_game.clock -= 0.1;
        g_game.items.push_back(std::move(g_game.script_items.front()));
        g_game.payloads.push_back(std::move(g_game.script_payloads.front()));
        g_game.script_items.pop_front();
        g_game.script_payloads.pop_front();
    }
    // No time is banked for ticks not scripted yet: the scenario is queued while the presentation
    // already runs, and banked time would release many ticks into one pass whenever the queueing
    // thread got ahead of the frames, so what the test sees would follow the thread timing.
    if (g_game.script_items.empty() && g_game.clock > 0.1) g_game.clock = 0.1;
    std::vector<sync_frame> frames;
    for (size_t i = 0; i < g_game.items.size(); ++i) {
        frames.push_back({g_game.items[i].data(), (u32)g_game.items[i].size(), g_game.payloads[i].data()});
    }
    std::vector<const sync_frame*> pointers;
    for (const sync_frame& f : frames)
        pointers.push_back(&f);
    const u64 consumed = callback(user, pointers.data(), pointers.size());
    for (u64 i = 0; i < consumed && !g_game.items.empty(); ++i) {
        g_game.items.pop_front();
        g_game.payloads.pop_front();
    }
    return consumed;
}

// PRINTSCREEN pressed with no modifier key down: a full screenshot.
bus_message printscreen_key() {
    bus_message m{};
    m.message_id = 0xD5CE0003u;
    const i32 code = 54;
    std::memcpy(m.payload, &code, 4);
    m.payload[4] = 1;
    return m;
}

class GfxThreadTest : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        gamegfx_destroy(state_); // the thread makes its own
        state_ = nullptr;
        g_main_api.main_main_read_sync_data = read_sync_data;
        std::lock_guard<std::mutex> lock(g_game.mutex);
        g_game.script_items.clear();
        g_game.script_payloads.clear();
        g_game.items.clear();
        g_game.payloads.clear();
        g_game.clock = 0.0;
        char pattern[] = "/tmp/pf_gfx_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = std::string(pattern) + "/";
        filesystem_set_home_path(root_.c_str());
        char home[1024];
        ASSERT_GT(filesystem_get_home_path(home, sizeof(home)), 0);
        home_ = home;
    }
    void TearDown() override {
        std::filesystem::remove_all(root_);
        FrameTest::TearDown();
    }
    std::string root_, home_;
};

TEST_F(GfxThreadTest, ScenarioEntitiesAppearGlideAndGo) {
    gfx_plugin plugin{};
    gamegfx_get_plugin(&plugin);
    mailbox* game_box = message_bus_get_mailbox(&g_core->bus);
    bus_message answer{};
    answer.message_id = GAME_MSG_0003;
    mailbox_subscribe(game_box, &answer, BUS_MATCH_ID);

    std::atomic<int> stage{0}; // 1: subscribed, 2: world ready
    std::atomic<bool> stop{false};
    std::vector<f32> x_of_first;            // gfx-thread samples of game entity 1's position
    std::set<u16> seen_entities;            // gfx ids game entity 1..3 had
    std::vector<std::array<u16, 4>> mapped; // per frame: gfx ids of game ids 1..3
    bool shot_taken = false;

    std::thread gfx([&] {
        mailbox* box = message_bus_get_mailbox(&g_core->bus);
        plugin.subscribe(box);
        stage = 1;
        plugin.setup_device(gfx_.device);
        hook<void(u32, u32)>("standin_render_set_window_size")(320, 200);
        media_state* state = plugin.create(&gfx_);
        ASSERT_NE(state, nullptr);
        core_array<bus_message> batch{};
        i64 time = 0;
        for (int frame = 0; frame < 5000 && !stop; ++frame) {
            mailbox_poll(box, &batch);
            for (u32 i = 0; i < batch.count; ++i) {
                if (batch.data[i].message_id == CORE_MSG_QUIT) continue;
                plugin.on_message(state, &batch.data[i]);
            }
            batch.count = 0;
            // The post-processing system makes its screenshot buffer at the render size itself.
            if (state->world_ready && stage < 2) stage = 2;
            const u32 requested = state->input.screenshot_kind;
            plugin.frame(state, 0.02, time);
            if (requested != 0 && state->input.screenshot_kind == 0) shot_taken = true;
            time += 0x10000 / 50;
            if (state->gfx_by_game.count == 65535) {
                std::array<u16, 4> ids{};
                for (u16 g = 1; g <= 3; ++g)
                    ids[g] = state->gfx_by_game.data[g];
                mapped.push_back(ids);
                if (ids[1] != 0) {
                    x_of_first.push_back(
                        transform_component_system_get_positions(state->transform)[ids[1]].x);
                    seen_entities.insert(ids[1]);
                }
            }
        }
        array_free(&batch);
        plugin.destroy(state);
    });

    while (stage < 1)
        std::this_thread::yield();
    bus_message m{};
    m.message_id = GAME_MSG_0002;
    const u64 main_handle = 0x6A11;
    std::memcpy(m.payload, &main_handle, 8);
    message_bus_post(&g_core->bus, &m);
    m.message_id = GAME_MSG_0001;
    std::memset(m.payload, 0, 8);
    message_bus_post(&g_core->bus, &m);
    while (stage < 2)
        std::this_thread::yield();

    // The scenario: three entities appear, move one cell per tick for twenty ticks, two go at tick
    // 21 and the last at tick 25; the rest are empty ticks. Two hundred frames in all.
    sync_frame_writer writer;
    const u64 no_templates[4] = {0, 0, 0, 0};
    for (int tick = 0; tick < 200; ++tick) {
        if (tick == 0) {
            for (u16 g = 1; g <= 3; ++g)
                writer.entity_create(g, no_templates, no_templates, 0);
        }
        if (tick <= 20) {
            const u16 ids[3] = {1, 2, 3};
            gamefp positions[3][3];
            for (int i = 0; i < 3; ++i) {
                positions[i][0] = (gamefp)((10 + tick) * GAMEFP_ONE);
                positions[i][1] = (gamefp)((5 + i) * GAMEFP_ONE);
                positions[i][2] = 0;
            }
            // A tick first closes the previous one, then sends the new positions.
            if (tick > 0) writer.transforms_commit();
            writer.entity_positions(ids, positions, 3);
        }
        if (tick == 21) {
            const u16 ids[2] = {2, 3};
            writer.entity_despawn(ids, 2);
        }
        if (tick == 25) {
            const u16 id = 1;
            writer.entity_despawn(&id, 1);
        }
        if (tick == 10) {
            bus_message shot = printscreen_key();
            message_bus_post(&g_core->bus, &shot);
        }
        writer.none();
        queue_frame(writer);
    }
    // Let the presentation work through all of it (one tick per 0.1 s of frame time).
    for (int wait = 0; wait < 60000; ++wait) {
        {
            std::lock_guard<std::mutex> lock(g_game.mutex);
            if (g_game.items.empty() && g_game.script_items.empty()) break;
        }
        usleep(1000);
    }
    stop = true;
    gfx.join();

    // Exactly one answer to the main handle.
    core_array<bus_message> received{};
    mailbox_poll(game_box, &received);
    u32 answers = 0;
    for (u32 i = 0; i < received.count; ++i)
        answers += received.data[i].message_id == GAME_MSG_0003;
    array_free(&received);
    EXPECT_EQ(answers, 1u);

    // Appear: all three were mapped; go: none is mapped at the end.
    bool all_three = false;
    for (const auto& ids : mapped)
        all_three |= ids[1] != 0 && ids[2] != 0 && ids[3] != 0;
    EXPECT_TRUE(all_three);
    ASSERT_FALSE(mapped.empty());
    EXPECT_EQ(mapped.back()[1], 0);
    EXPECT_EQ(mapped.back()[2], 0);
    EXPECT_EQ(mapped.back()[3], 0);
    // Glide: between ticks the position takes values that no tick sent (ticks are whole cells).
    u32 between = 0;
    for (f32 x : x_of_first)
        between += x > 10.0f && x < 30.0f && x != (f32)(int)x;
    EXPECT_GT(between, 0u) << [&] {
        std::string s;
        for (size_t i = 0; i < x_of_first.size() && i < 60; ++i)
            s += std::to_string(x_of_first[i]) + " ";
        return s;
    }();
    EXPECT_EQ(seen_entities.size(), 1u);

    // The screenshot: one PNG of the window's size.
    EXPECT_TRUE(shot_taken);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(home_ + "screenshot")) {
        for (const auto& entry : std::filesystem::directory_iterator(home_ + "screenshot"))
            files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    FILE* f = std::fopen(files[0].c_str(), "rb");
    u8 head[24] = {};
    ASSERT_EQ(std::fread(head, 1, 24, f), 24u);
    std::fclose(f);
    EXPECT_EQ(std::memcmp(head + 1, "PNG", 3), 0);
    const u32 w = (u32)head[16] << 24 | (u32)head[17] << 16 | (u32)head[18] << 8 | head[19];
    const u32 h = (u32)head[20] << 24 | (u32)head[21] << 16 | (u32)head[22] << 8 | head[23];
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 200u);
}

} // namespace

namespace {

// The same thread against the game stand-in's own scenario (a map, four walkers, a game state
// created, completed and destroyed), bound the way the module entry binds the game library.
TEST_F(GfxThreadTest, GameStandInScenarioPlaysThrough) {
    const char* const* dependencies = nullptr;
    ASSERT_TRUE(library_load_one(&context_.libraries, "game", 0, &dependencies));
    shared_shared* game = library_find(&context_.libraries, "game");
    main_api_bind(&g_main_api, game);
    auto main_handle = (standin_game_main_handle_fn*)library_find_function(&context_.libraries, "game",
                                                                           "standin_game_main_handle");
    auto database = (standin_game_database_fn*)library_find_function(&context_.libraries, "game",
                                                                     "standin_game_database");
    auto stats = (standin_game_sync_stats_fn*)library_find_function(&context_.libraries, "game",
                                                                    "standin_game_sync_stats");
    auto reset = (standin_game_scenario_reset_fn*)library_find_function(&context_.libraries, "game",
                                                                        "standin_game_scenario_reset");
    ASSERT_TRUE(main_handle && database && stats && reset);
    reset();

    gfx_plugin plugin{};
    gamegfx_get_plugin(&plugin);
    mailbox* game_box = message_bus_get_mailbox(&g_core->bus);
    bus_message answer{};
    answer.message_id = GAME_MSG_0003;
    mailbox_subscribe(game_box, &answer, BUS_MATCH_ID);

    std::atomic<int> stage{0};
    bool appeared = false, glided = false, shot_taken = false;
    std::array<u16, 5> last_mapped{};
    u64 frames_run = 0;

    std::thread gfx([&] {
        mailbox* box = message_bus_get_mailbox(&g_core->bus);
        plugin.subscribe(box);
        stage = 1;
        plugin.setup_device(gfx_.device);
        hook<void(u32, u32)>("standin_render_set_window_size")(200, 120);
        media_state* state = plugin.create(&gfx_);
        core_array<bus_message> batch{};
        i64 time = 0;
        f32 last_x = 0.0f;
        u64 last_consumed = 0;
        for (int frame = 0; frame < 4000; ++frame) {
            mailbox_poll(box, &batch);
            for (u32 i = 0; i < batch.count; ++i) {
                if (batch.data[i].message_id != CORE_MSG_QUIT) plugin.on_message(state, &batch.data[i]);
            }
            batch.count = 0;
            if (state->world_ready && stage < 2) {
                bus_message shot = printscreen_key();
                plugin.on_message(state, &shot);
                stage = 2;
            }
            const u32 requested = state->input.screenshot_kind;
            plugin.frame(state, 0.02, time);
            time += 0x10000 / 50;
            ++frames_run;
            if (requested != 0 && state->input.screenshot_kind == 0) shot_taken = true;
            if (state->gfx_by_game.count != 65535) continue;
            for (u16 g = 1; g <= 4; ++g)
                last_mapped[g] = state->gfx_by_game.data[g];
            appeared |= last_mapped[1] && last_mapped[2] && last_mapped[3];
            // Movement in a frame that applied no sync frame is the blend between two ticks.
            const u64 consumed = stats()->frames_consumed;
            if (last_mapped[1] != 0) {
                const f32 x = transform_component_system_get_positions(state->transform)[last_mapped[1]].x;
                if (consumed == last_consumed && x != last_x && last_x != 0.0f) glided = true;
                last_x = x;
            }
            last_consumed = consumed;
            if (stats()->ticks_written == STANDIN_SCENARIO_TICKS && stats()->frames_pending == 0) break;
        }
        array_free(&batch);
        plugin.destroy(state);
    });
    while (stage < 1)
        std::this_thread::yield();
    bus_message m{};
    m.message_id = GAME_MSG_0002;
    void* handle = main_handle();
    std::memcpy(m.payload, &handle, 8);
    message_bus_post(&g_core->bus, &m);
    m.message_id = GAME_MSG_0001;
    void* db = database();
    std::memcpy(m.payload, &db, 8);
    message_bus_post(&g_core->bus, &m);
    gfx.join();

    EXPECT_EQ(stats()->ticks_written, STANDIN_SCENARIO_TICKS);
    EXPECT_EQ(stats()->frames_pending, 0u);
    EXPECT_TRUE(appeared);
    EXPECT_TRUE(glided);
    for (u16 g = 1; g <= 4; ++g)
        EXPECT_EQ(last_mapped[g], 0) << g;
    core_array<bus_message> received{};
    mailbox_poll(game_box, &received);
    u32 answers = 0;
    for (u32 i = 0; i < received.count; ++i)
        answers += received.data[i].message_id == GAME_MSG_0003;
    array_free(&received);
    EXPECT_EQ(answers, 1u);
    EXPECT_TRUE(shot_taken);
    u32 pngs = 0;
    if (std::filesystem::exists(home_ + "screenshot")) {
        for (const auto& entry : std::filesystem::directory_iterator(home_ + "screenshot")) {
            FILE* f = std::fopen(entry.path().c_str(), "rb");
            u8 head[24] = {};
            const size_t n = std::fread(head, 1, 24, f);
            std::fclose(f);
            const u32 w = (u32)head[16] << 24 | (u32)head[17] << 16 | (u32)head[18] << 8 | head[19];
            const u32 h = (u32)head[20] << 24 | (u32)head[21] << 16 | (u32)head[22] << 8 | head[23];
            pngs += n == 24 && w == 200 && h == 120;
        }
    }
    EXPECT_EQ(pngs, 1u);
    RecordProperty("frames", std::to_string(frames_run));
}

} // namespace
