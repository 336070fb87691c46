// The plug-in's table, subscriptions, render passes and message dispatch; the world setup's debug
// items, property registrations, volumes and input handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/hashed_name.h"
#include "core/bus.h"
#include "core/reactor.h"
#include "km_sys/assertion.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "media/media_module.h"
#include "orfl/media/gamegfx/spawn_listener.h"
#include "orfl/media/gamegfx/world_callbacks.h"
#include "orfl/media/gamegfx/world_names.h"
#include "api/hashed_name.h"
#include "orfl/media/gamegfx/gamegfx.h"
#include "orfl/media/gamegfx/tests/frame_test_env.h"
#include "orfl/media/property/ui_property.h"
#include "orfl/media/gamegfx/world_setup.h"
#include "standin/common/game_database.h"
#include "standin/debug_menu/debug_menu.h"
#include "standin/entity/standin_entity.h"
#include "core/tests/support/testkit.h"

using frame_test::FrameTest;
using frame_test::g_main;
using frame_test::option_override;

namespace {

// gamegfx_get_plugin fills a zeroed table in place and returns the same pointer. That is what lets
// the runtime start test further down pass its result straight into media_init.
TEST(GfxPlugin, TableHoldsTheSixCallbacksInSlotOrder) {
    gfx_plugin table{};
    EXPECT_EQ(gamegfx_get_plugin(&table), &table);
    EXPECT_EQ(table.subscribe, &gamegfx_subscribe);
    EXPECT_EQ(table.setup_device, &gamegfx_register_renderpasses);
    EXPECT_EQ(table.create, &gamegfx_create);
    EXPECT_EQ(table.destroy, &gamegfx_destroy);
    EXPECT_EQ(table.frame, &gamegfx_frame);
    EXPECT_EQ(table.on_message, &gamegfx_on_message);
}

// gamegfx_subscribe appends seven entries after whatever the fixture already subscribed. Each
// check indexes from that earlier count, so the test holds however many subscriptions existed
// before.
TEST_F(FrameTest, SubscribesToTheGameGroupThenSixWindowIds) {
    mailbox* box = message_bus_get_mailbox(&g_core->bus);
    const u32 before = box->subscriptions.count;
    gamegfx_subscribe(box);
    ASSERT_EQ(box->subscriptions.count, before + 7);
    // Expected ids in append order; entry before + i is compared with ids[i], so the order is
    // checked as well as the set.
    const u32 ids[7] = {0xA4860002u, 0xD5CE0004u, 0xD5CE0001u, 0xD5CE0003u,
                        0xD5CE0002u, 0xD5CE0007u, 0xD5CE0006u};
    // The first appended entry has flags 0 and the six after it carry BUS_MATCH_ID; this split is
    // the group-then-ids shape the test name refers to.
    const u8 flags[7] = {0,           BUS_MATCH_ID, BUS_MATCH_ID, BUS_MATCH_ID, BUS_MATCH_ID, BUS_MATCH_ID,
                         BUS_MATCH_ID};
    for (u32 i = 0; i < 7; ++i) {
        EXPECT_EQ(box->subscriptions.data[before + i].message.message_id, ids[i]) << i;
        EXPECT_EQ(box->subscriptions.data[before + i].flags, flags[i]) << i;
    }
}

// The ten descriptors as the pass table lists them.
TEST_F(FrameTest, RegistersTheTenPassesAsTheTableGivesThem) {
    // The descriptors go to the fixture's device, which records each one so the hooks below can
    // read them back by index.
    gamegfx_register_renderpasses(gfx_.device);
    // hook<Signature>(name) fetches a test function by name and calls it; exactly ten passes must
    // exist before any row is compared.
    ASSERT_EQ(hook<u64()>("standin_render_pass_count")(), 10u);
    // One expected descriptor in field order; the lettered words and flags are compared as raw
    // values with no meaning assumed.
    struct row {
        const char* name;
        u32 a, b, kind;
        u64 samples;
        u32 width, height, c, colour;
        u8 d;
        u32 percent;
        u8 e, f;
        std::vector<std::pair<u64, u32>> bindings;
    };
    // Binding lists shared by several rows, each pair being (index, mask). Every list uses mask 7
    // except the swapchain list, whose last three bindings use mask 4.
    const std::vector<std::pair<u64, u32>> l1 = {{0, 7}}, l2 = {{0, 7}, {1, 7}},
                                           l4 = {{0, 7}, {1, 7}, {2, 7}, {3, 7}},
                                           lp = {{0, 7}, {1, 7}, {5, 7}, {6, 7}, {4, 7}},
                                           ls = {{0, 7}, {1, 7}, {5, 4}, {7, 4}, {8, 4}};
    // Row i must match pass i. Row 5, world, expects samples 2 and percent 100, which the option
    // tests below read back as passes[5].
    const row rows[10] = {
        {"transfer", 0, 0, 8, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, {}},
        {"compute", 0, 0, 4, 0, 0, 0, 0, 0xFFFF00FFu, 0, 0, 0, 0, l1},
        {"shadow", 0x4F, 0, 2, 0, 512, 512, 16, 0xFF7F7F7Fu, 0, 0, 0, 0, l2},
        {"shadow_hires", 0x4F, 0, 2, 0, 2048, 2048, 0, 0xFF505050u, 0, 0, 0, 0, l2},
        {"select", 0x51, 33, 3, 0, 0, 0, 0, 0xFFFF7F7Fu, 1, 25, 0, 0, l2},
        {"world", 0x51, 50, 3, 2, 0, 0, 0, 0xFF00FF00u, 1, 100, 0, 0, l4},
        {"mapmode", 0x51, 1, 3, 0, 0, 0, 0, 0xFF7FFF00u, 1, 25, 0, 0, l4},
        {"ui", 0x50, 16, 1, 0, 0, 0, 0, 0xFFFF0000u, 1, 0, 0, 0, l2},
        {"postfx", 0, 0, 4, 0, 0, 0, 0, 0xFF00FFFFu, 0, 0, 0, 0, lp},
        {"swapchain", 0, 0, 4, 0, 0, 0, 0, 0xFF0096FFu, 0, 0, 1, 1, ls},
    };
    for (u32 i = 0; i < 10; ++i) {
        renderpass_descriptor p{};
        // ASSERT so that a missing pass stops the test instead of comparing the fields of an
        // unfilled descriptor.
        ASSERT_TRUE(hook<bool(u64, renderpass_descriptor*)>("standin_render_pass")(i, &p));
        const row& r = rows[i];
        EXPECT_STREQ(p.name, r.name);
        EXPECT_EQ(p.word_a, r.a) << r.name;
        EXPECT_EQ(p.word_b, r.b) << r.name;
        EXPECT_EQ(p.kind, r.kind) << r.name;
        EXPECT_EQ(p.samples, r.samples) << r.name;
        EXPECT_EQ(p.width, r.width) << r.name;
        EXPECT_EQ(p.height, r.height) << r.name;
        EXPECT_EQ(p.word_c, r.c) << r.name;
        EXPECT_EQ(p.colour, r.colour) << r.name;
        EXPECT_EQ(p.flag_d, r.d) << r.name;
        EXPECT_EQ(p.percent, r.percent) << r.name;
        EXPECT_EQ(p.flag_e, r.e) << r.name;
        EXPECT_EQ(p.flag_f, r.f) << r.name;
        // ASSERT and not EXPECT, because the loop below indexes r.bindings up to p.binding_count
        // and would run past the vector on a mismatch.
        ASSERT_EQ(p.binding_count, r.bindings.size()) << r.name;
        for (u64 k = 0; k < p.binding_count; ++k) {
            EXPECT_EQ(p.bindings[k].index, r.bindings[k].first) << r.name;
            EXPECT_EQ(p.bindings[k].mask, r.bindings[k].second) << r.name;
            // The third field of every binding must be zero for every pass.
            EXPECT_EQ(p.bindings[k].zero, 0u);
        }
        // Every byte not listed is zero.
        EXPECT_EQ(std::memcmp(p.pad2, "\0\0\0\0\0\0", 6), 0);
    }
}

// Each block keeps its option_override only inside its braces, so each case starts with no
// override left over from the case before.
TEST_F(FrameTest, OptionValuesAreLimited) {
    struct {
        const char* option;
        const char* value;
    } cases[] = {{"playfront-ui-scaling", "400"}, {"playfront-ui-scaling", "10"}, {"playfront-msaa", "1"}};
    {
        // A ui-scaling of 400 comes out as 200, and the next block shows 10 raised to 50; for
        // these inputs the accepted range is 50..200.
        option_override o(cases[0].option, cases[0].value);
        ASSERT_TRUE(o.found());
        media_state* s = gamegfx_create(&gfx_);
        EXPECT_EQ(s->ui_scale, 200u);
        gamegfx_destroy(s);
    }
    {
        option_override o(cases[1].option, cases[1].value);
        media_state* s = gamegfx_create(&gfx_);
        // The lower limit: 10 is raised to 50.
        EXPECT_EQ(s->ui_scale, 50u);
        gamegfx_destroy(s);
    }
    {
        // msaa 1 still gives the world pass (index 5) two samples.
        option_override o(cases[2].option, cases[2].value);
        ASSERT_TRUE(o.found());
        renderpass_descriptor passes[10];
        // gamegfx_fill_renderpasses writes the ten descriptors into a caller's array without a
        // device, so an option's effect can be read directly.
        gamegfx_fill_renderpasses(passes);
        EXPECT_EQ(passes[5].samples, 2u);
    }
}

// A text that is no number reads as not given: each reader takes its default, not the 0 or the
// leading digits a conversion would give.
TEST_F(FrameTest, OptionTextsThatAreNoNumbersGiveTheDefaults) {
    // Every case is text a plain conversion would partly accept, for example "150%" as 150 or "-4"
    // as a negative count. All of them must produce the defaults instead.
    const struct {
        const char* option;
        const char* value;
    } cases[] = {{"playfront-ui-scaling", "abc"},
                 {"playfront-ui-scaling", "150%"},
                 {"playfront-resolution-scaling", "50x"},
                 {"playfront-resolution-scaling", ""},
                 {"playfront-msaa", "8x"},
                 {"playfront-msaa", "-4"}};
    for (const auto& c : cases) {
        // SCOPED_TRACE labels each failure with the option and its text, because the same
        // expectations run six times.
        SCOPED_TRACE(std::string(c.option) + "=" + c.value);
        option_override o(c.option, c.value);
        ASSERT_TRUE(o.found());
        // Both readers are tested for each case: the state created here for the two scale fields,
        // and the filled pass table for samples and percent.
        media_state* s = gamegfx_create(&gfx_);
        EXPECT_EQ(s->ui_scale, 100u);
        EXPECT_EQ(s->resolution_scale, 100u);
        gamegfx_destroy(s);
        renderpass_descriptor passes[10];
        gamegfx_fill_renderpasses(passes);
        EXPECT_EQ(passes[5].samples, 2u);
        // The world pass percent follows resolution scaling, so an unreadable text leaves it at
        // the default of 100.
        EXPECT_EQ(passes[5].percent, 100u);
    }
}

// The fixture's state_ has been created but has handled no message; these are the values that
// creation alone leaves.
TEST_F(FrameTest, StateStartsAsTheInitialisationSays) {
    EXPECT_EQ(state_->game_speed, 0x10000u);
    EXPECT_EQ(state_->show_cursor_light, 1);
    EXPECT_EQ(state_->window_focused, 1);
    EXPECT_EQ(state_->ui_scale, 100u);
    EXPECT_EQ(state_->resolution_scale, 100u);
    EXPECT_EQ(state_->noise_rng.increment, 3u);
    EXPECT_EQ(state_->self, state_);
    EXPECT_EQ(state_->world_ready, 0);
    EXPECT_EQ(state_->main_handle, nullptr);
    // The debug menu context exists from creation on, which is why the item-order test below skips
    // the menu's own items first.
    EXPECT_NE(state_->debug_menu.context, nullptr);
}

// The payload of GAME_MSG_0002 becomes main_handle. The handling must then register the shared
// settings exactly once and post exactly one GAME_MSG_0003 reply.
TEST_F(FrameTest, MainHandleIsAnsweredOnceWithAnEmptyMessage) {
    message(GAME_MSG_0002, 0xABCDEF);
    EXPECT_EQ(state_->main_handle, (void*)0xABCDEF);
    ASSERT_EQ(g_main.settings.size(), 1u);
    EXPECT_EQ(g_main.settings[0], &g_debug_shared_settings);
    u32 answers = 0;
    // Counts every posted GAME_MSG_0003 and checks that each one's 128-byte payload is all zero.
    for (const bus_message& m : fake_posted_messages()) {
        if (m.message_id != GAME_MSG_0003) continue;
        ++answers;
        const u8 zero[128] = {};
        EXPECT_EQ(std::memcmp(m.payload, zero, 128), 0);
    }
    EXPECT_EQ(answers, 1u);
}

// With the main handle set but the world not ready, 0xD5CE0006 opens no device frame.
TEST_F(FrameTest, DeviceFrameOpensOnlyOnceTheWorldIsReady) {
    message(GAME_MSG_0002, 1);
    message(0xD5CE0006u);
    // entries(prefix) returns the fake log lines with that prefix; there is no prepare yet because
    // world_ready is still 0.
    EXPECT_TRUE(entries("render: prepare").empty());
    // GAME_MSG_0001 runs the world setup, which opens and closes its own frame, and then the
    // message handling opens one more: two prepares in all.
    message(GAME_MSG_0001, 0);
    EXPECT_EQ(state_->world_ready, 1);
    EXPECT_EQ(state_->device_prepared, 1);
    // Setup's own frame, then the one the message handling opens.
    EXPECT_EQ(entries("render: prepare").size(), 2u);
    state_->device_prepared = 0; // as after a present
    fake_log_clear();
    // With device_prepared cleared, the first of these two messages prepares the device and sets
    // the flag. The second finds the flag set, so prepare and the transfer-pass begin each appear
    // once.
    message(0xD5CE0006u);
    message(0xD5CE0006u);
    EXPECT_EQ(entries("render: prepare").size(), 1u);
    EXPECT_EQ(entries("render: begin_renderpass 0 none").size(), 1u);
}

// start_world runs the whole world setup. Both the main property list and the database list
// receive state_->property first and state_->ui_property second.
TEST_F(FrameTest, GameDatabaseRegistersTheGameFunctionsInBothWorlds) {
    start_world();
    ASSERT_EQ(g_main.property_main.size(), 2u);
    EXPECT_EQ(g_main.property_main[0], state_->property);
    EXPECT_EQ(g_main.property_main[1], state_->ui_property);
    ASSERT_EQ(g_main.property_database.size(), 2u);
    EXPECT_EQ(g_main.property_database[0], state_->property);
    EXPECT_EQ(g_main.property_database[1], state_->ui_property);
}

// Byte 0 of the focus payload is 1 for focus gained and 0 for focus lost.
TEST_F(FrameTest, FocusMessages) {
    start_world();
    // The camera starts inactive; the last input message decides. Gaining focus leaves it alone.
    EXPECT_EQ(state_->camera.input_active, 0);
    // Turned on by hand so the test can show that gaining focus leaves it as it is.
    camera_set_input_active(&state_->camera, 1);
    bus_message m{};
    m.message_id = WINDOW_MSG_FOCUS;
    m.payload[0] = 1;
    gamegfx_on_message(state_, &m);
    EXPECT_EQ(state_->window_focused, 1);
    EXPECT_EQ(state_->camera.input_active, 1);
    standin_ui_counts counts{};
    hook<void(standin_ui_counts*)>("standin_ui_counts_get")(&counts);
    // Gaining focus clears no UI locks.
    EXPECT_EQ(counts.clear_locks, 0u);

    // Snapshot of the posted messages, so the test can show that a focus loss without the pause
    // option posts nothing.
    const size_t posted = fake_posted_messages().size();
    m.payload[0] = 0;
    // game_state_complete is set before the loss; the pause test below sets it the same way before
    // it counts requests.
    state_->game_state_complete = 1;
    gamegfx_on_message(state_, &m);
    EXPECT_EQ(state_->window_focused, 0);
    EXPECT_EQ(state_->camera.input_active, 0);
    hook<void(standin_ui_counts*)>("standin_ui_counts_get")(&counts);
    // Losing focus turns camera input off and clears the UI locks exactly once.
    EXPECT_EQ(counts.clear_locks, 1u);
    // No pause option: no request.
    EXPECT_EQ(fake_posted_messages().size(), posted);
}

// Losing the focus asks the game to pause only when playfront-pause-when-focus-lost is given as true
// (the option the settings screen sets by name).
TEST_F(FrameTest, FocusLossPausesWhenThePauseOptionIsTrue) {
    // The world is started first; then a database holding only the pause command is served through
    // g_main_api.
    start_world();
    game_database_builder db;
    db.add_command("set_game_speed_pause", 0);
    // Declared static so the lambda below needs no capture; only a captureless lambda converts to
    // the plain function pointer the api field holds.
    static game_database* current;
    current = db.database();
    g_main_api.main_main_get_database = [](game_main*) -> void* { return current; };
    state_->game_state_complete = 1;
    // An absent option and "false" both post nothing; "true" posts one request per focus loss.
    const struct {
        const char* value; // null: not given
        size_t requests;
    } cases[] = {{nullptr, 0}, {"false", 0}, {"true", 1}};
    for (const auto& c : cases) {
        // Kept in a unique_ptr so the override exists only when a value is given, and ends with
        // the iteration.
        std::unique_ptr<option_override> option;
        if (c.value != nullptr)
            option = std::make_unique<option_override>("playfront-pause-when-focus-lost", c.value);
        const size_t before = fake_posted_messages().size();
        bus_message m{};
        m.message_id = WINDOW_MSG_FOCUS;
        // Each iteration first gains and then loses focus, so every case starts focused and only
        // the loss is under test.
        m.payload[0] = 1;
        gamegfx_on_message(state_, &m);
        m.payload[0] = 0;
        gamegfx_on_message(state_, &m);
        size_t requests = 0;
        // Only messages posted after 'before' are scanned, so requests from earlier iterations are
        // not counted again.
        for (size_t i = before; i < fake_posted_messages().size(); ++i) {
            const bus_message& posted = fake_posted_messages()[i];
            if (posted.message_id != PLAYFRONT_MSG_GAME_REQUEST) continue;
            ++requests;
            u64 address;
            // The first eight payload bytes carry the address of the request record.
            std::memcpy(&address, posted.payload, 8);
            const game_request_record* request = (const game_request_record*)(uintptr_t)address;
            // The command is km_hash of the name with its length, 20 characters.
            EXPECT_EQ(request->command, km_hash("set_game_speed_pause", 20));
            sys_free((void*)request); // no one in the test takes the record over
        }
        EXPECT_EQ(requests, c.requests) << (c.value != nullptr ? c.value : "not given");
    }
}

// Lobby messages reach the state's lobby part: entering sets the name, and adding a member appends
// the user id.
TEST_F(FrameTest, OtherMessagesReachTheLobby) {
    start_world();
    u64 name = 0;
    // The eight copied bytes are "lobby-1" plus its terminating zero, so the name arrives in the
    // payload as a C string.
    std::memcpy(&name, "lobby-1", 8);
    message(0x99960004u, name); // lobby entered
    message(0x99960006u, 0x42); // member added
    // GAME_MSG_0003 after the lobby messages must leave the lobby name and member list unchanged.
    message(GAME_MSG_0003);
    EXPECT_STREQ(small_string_cstr(&state_->lobby.lobby_name), "lobby-1");
    ASSERT_EQ(state_->lobby.users.count, 1u);
    EXPECT_EQ(state_->lobby.users.data[0], 0x42u);
}

// ---- world setup ----

// The 56 items in registration order with their kinds (b bool, v values, p preset).
const std::vector<std::pair<std::string, char>> k_items = {
    // The selection's debug-line sets come first (its set-up runs before the world's items).
    {"GameGFX/Game/Show bounding volumes", 'b'},
    {"GameGFX/Game/Show selection volumes", 'b'},
    {"GameGFX/Game/Show selection frustum", 'b'},
    {"GameGFX/Trailer mode", 'b'},
    {"GameGFX/Light/Fog of War", 'b'},
    {"GameGFX/Light/Fog of War debug mode", 'b'},
    {"GameGFX/Light/Show world depth", 'b'},
    {"GameGFX/Light/Show haze only", 'b'},
    {"GameGFX/Light/Show haze", 'b'},
    {"GameGFX/Light/Show Global Fog", 'b'},
    {"GameGFX/Audio/Show Presence", 'b'},
    {"GameGFX/Light/Show world stencil", 'b'},
    {"GameGFX/Light/Lightstreaks", 'b'},
    {"GameGFX/Light/Show Mouse Light", 'b'},
    {"GameGFX/Light/Mouse Light Z value", 'v'},
    {"GameGFX/Light/Exposure compensation", 'v'},
    {"GameGFX/Light/Tonemapping algorithm", 'v'},
    {"GameGFX/Light/Color blindness", 'v'},
    {"GameGFX/Light/Mouse Light Animate", 'b'},
    {"GameGFX/Light/Ambient Light", 'v'},
    {"GameGFX/Light/Building Global Light", 'v'},
    {"GameGFX/Light/Content Global Light", 'v'},
    {"GameGFX/Light/Global Global Light", 'v'},
    {"GameGFX/Map/Show vegetation", 'b'},
    {"GameGFX/Map/Show map", 'b'},
    {"GameGFX/Map/Show map foreground", 'b'},
    {"GameGFX/Map/Ignore map lod", 'b'},
    {"GameGFX/Map/Show maptiles", 'b'},
    {"Game/Systems/Movement/Block paths", 'b'},
    {"GameGFX/Render/Show models", 'b'},
    {"GameGFX/Render/Show clouds", 'b'},
    {"GameGFX/Render/Show fluids", 'b'},
    {"GameGFX/Render/Draw wireframe", 'b'},
    {"GameGFX/Render/Debug fluids", 'b'},
    {"GameGFX/Render/Debug fluids SDF", 'b'},
    {"GameGFX/Debug/Fluid spawn type", 'v'},
    {"GameGFX/Render/Show tooltips", 'b'},
    {"GameGFX/Render/Debug mipmap levels", 'b'},
    {"GameGFX/Render/Debug light count", 'b'},
    {"GameGFX/Render/Debug lights", 'b'},
    {"GameGFX/Render/Debug color grading", 'b'},
    {"GameGFX/Render/Debug histogram", 'b'},
    {"GameGFX/Render/Debug exposure", 'b'},
    {"GameGFX/Render/Debug clearcolor", 'b'},
    {"GameGFX/Render/Show map grid", 'b'},
    {"GameGFX/Render/Debug PBR", 'v'},
    {"GameGFX/Camera/Force artist zoom", 'b'},
    {"GameGFX/Camera/Unrestricted camera", 'b'},
    {"GameGFX/Camera/Quick start zoom", 'b'},
    {"GameGFX/Camera/Speed", 'v'},
    {"GameGFX/Game/Show gamestate debug msg", 'b'},
    {"GameGFX/Game/Log game sync msgs", 'b'},
    {"GameGFX/Audio/Enable music", 'b'},
    {"GameGFX/Bad graphics framerate", 'b'},
    {"Game/Enable teleport command", 'b'},
    {"GameGFX/Game/Skip 10 GFX Frames", 'b'},
    {"UI/Show UI/Yes this will really hide the UI", 'b'},
    {"Game/Presets/Game tester", 'p'},
    {"Game/Gamestate/Autosave interval", 'v'},
};

// Matches the world's items in order against k_items and tallies their kinds: 46 bool, 12 value
// and 1 preset.
TEST_F(FrameTest, WorldSetupAddsTheFiftyNineItemsInOrder) {
    start_world();
    debug_menu_context* ctx = state_->debug_menu.context;
    // World creation came first: ATTACH adds its item there (MODEL adds one per pipeline it
    // found, and here the render thread has loaded none). The tools set up beside the world setup
    // (the preview spawner, the command interface...) add their own items among these.
    // The menu's own items (the kit's and the crash tests) were added when the state was made.
    u32 first_index = 0;
    // Skips leading items whose path starts with Debuginator/ or GameGFX/CRASH/ (rfind at position
    // 0 is a prefix test). The next item must be the attach item.
    debug_menu_item_view first{};
    while (standin_debug_menu_item(ctx, first_index, &first) &&
           (std::string(first.path).rfind("Debuginator/", 0) == 0 ||
            std::string(first.path).rfind("GameGFX/CRASH/", 0) == 0))
        ++first_index;
    // Checks that world creation added its item before any item of the setup's own.
    EXPECT_EQ(std::string(first.path), "Media/Attach/Debug bones and joints");
    std::set<std::string> own;
    for (const auto& item : k_items)
        own.insert(item.first);
    // Keeps only the items named in k_items, because other tools insert their own items between
    // them; the kept items must still follow k_items' order.
    std::vector<debug_menu_item_view> items;
    for (u32 i = first_index + 1; i < standin_debug_menu_item_count(ctx); ++i) {
        debug_menu_item_view item{};
        ASSERT_TRUE(standin_debug_menu_item(ctx, i, &item));
        if (own.count(item.path) != 0) items.push_back(item);
    }
    // The sizes are asserted first so that k_items[i] below is always in range.
    ASSERT_EQ(items.size(), k_items.size());
    u32 bools = 0, values = 0, presets = 0;
    for (u32 i = 0; i < items.size(); ++i) {
        const debug_menu_item_view& item = items[i];
        EXPECT_EQ(std::string(item.path), k_items[i].first) << i;
        // Maps the table's letter to a menu kind: b is bool, v is values, and any other letter is
        // preset.
        const u8 kind = k_items[i].second == 'b'   ? DEBUG_MENU_BOOL
                        : k_items[i].second == 'v' ? DEBUG_MENU_VALUES
                                                   : DEBUG_MENU_PRESET;
        EXPECT_EQ(item.kind, kind) << item.path;
        bools += item.kind == DEBUG_MENU_BOOL;
        values += item.kind == DEBUG_MENU_VALUES;
        presets += item.kind == DEBUG_MENU_PRESET;
    }
    // These totals come from the menu's own kinds, so they also confirm the letters in k_items.
    EXPECT_EQ(bools, 46u);
    EXPECT_EQ(values, 12u);
    EXPECT_EQ(presets, 1u);
}

// Initial values, descriptions and value lists of a sample of items, and what choosing writes.
TEST_F(FrameTest, ItemsStartWithTheirValuesAndWriteTheChosenOne) {
    start_world();
    debug_menu_context* ctx = state_->debug_menu.context;
    struct bool_case {
        const char* path;
        const char* description;
        u8 initial;
    } bools[] = {
        {"GameGFX/Light/Fog of War", "Enables/disables Fog of War", 1},
        {"GameGFX/Light/Show haze", "Enables/disables haze", 1},
        {"GameGFX/Trailer mode", "Enables/disables trailer mode", 0},
        {"GameGFX/Bad graphics framerate", "Enable brannock GPU simulation mode.", 0},
        {"UI/Show UI/Yes this will really hide the UI", "Enables/disables UI rendering", 1},
        {"GameGFX/Audio/Enable music", "Enables/disables background music", 1},
    };
    // A bool item stores a u8 at item.variable; that byte must equal the initial value.
    for (const bool_case& c : bools) {
        debug_menu_item_view item{};
        // standin_debug_menu_find returns an i32 index, which is cast to u32 for the item lookup.
        ASSERT_TRUE(standin_debug_menu_item(ctx, (u32)standin_debug_menu_find(ctx, c.path), &item)) << c.path;
        EXPECT_STREQ(item.description, c.description);
        EXPECT_EQ(*(u8*)item.variable, c.initial) << c.path;
    }
    // The initial value is read as f32 or u32 according to is_float. choose indexes the titles,
    // and chosen_bits is the variable's four bytes after choosing. For example, Mouse Light Z
    // value at index 2 has title "-7.5" and stores 0xC0F00000, the f32 bits of -7.5. Autosave
    // interval at index 2 stores the u32 30.
    struct value_case {
        const char* path;
        u32 count;
        f32 initial_f32;
        u32 initial_u32;
        bool is_float;
        u32 choose;
        const char* title;
        u32 chosen_bits;
    } values[] = {
        {"GameGFX/Light/Mouse Light Z value", 10, 7.0f, 0, true, 2, "-7.5", 0xC0F00000u},
        {"GameGFX/Light/Exposure compensation", 7, 2.0f, 0, true, 1, "-0.5", 0xBF000000u},
        {"GameGFX/Light/Tonemapping algorithm", 3, 0, 2, false, 1, "ACES(modified)", 1},
        {"GameGFX/Light/Color blindness", 9, 0, 0, false, 8, "Tritanopia (0%)", 8},
        {"GameGFX/Light/Building Global Light", 15, -1.0f, 0, true, 14, "3", 0x40400000u},
        {"GameGFX/Light/Global Global Light", 11, -1.0f, 0, true, 8, "1", 0x3F800000u},
        {"GameGFX/Camera/Speed", 9, 1.0f, 0, true, 0, "0.01", 0x3C23D70Au},
        {"Game/Gamestate/Autosave interval", 6, 0, 300, false, 2, "30", 30},
        {"GameGFX/Debug/Fluid spawn type", 9, 0, 0, false, 5, "Polluted Water", 5},
        {"GameGFX/Render/Debug PBR", 10, 0, 0, false, 9, "Environment", 9},
    };
    for (const value_case& c : values) {
        const i32 index = standin_debug_menu_find(ctx, c.path);
        debug_menu_item_view item{};
        ASSERT_TRUE(standin_debug_menu_item(ctx, (u32)index, &item)) << c.path;
        EXPECT_EQ(item.value_count, c.count) << c.path;
        // Every tested value item is four bytes wide, so the memcpy below reads floats and
        // integers alike as a u32 bit pattern.
        EXPECT_EQ(item.value_size, 4u);
        if (c.is_float) {
            EXPECT_EQ(*(f32*)item.variable, c.initial_f32) << c.path;
        } else {
            EXPECT_EQ(*(u32*)item.variable, c.initial_u32) << c.path;
        }
        EXPECT_STREQ(item.titles[c.choose], c.title) << c.path;
        ASSERT_TRUE(standin_debug_menu_choose(ctx, c.path, c.choose));
        u32 bits;
        // Copied with memcpy instead of a pointer cast, so f32 and u32 variables are compared the
        // same way, as bits.
        std::memcpy(&bits, item.variable, 4);
        EXPECT_EQ(bits, c.chosen_bits) << c.path;
    }
    // The shared record follows the items that the game reads.
    ASSERT_TRUE(standin_debug_menu_choose(ctx, "GameGFX/Light/Fog of War", 0));
    // Turning Fog of War off shows in g_debug_shared_settings. The autosave and fluid spawn values
    // there come from the choices made in the loop above: 30 and 5.
    EXPECT_EQ(g_debug_shared_settings.fog_of_war, 0);
    EXPECT_EQ(g_debug_shared_settings.autosave_interval, 30u);
    EXPECT_EQ(g_debug_shared_settings.fluid_spawn_type, 5u);
    debug_menu_item_view preset{};
    ASSERT_TRUE(
        standin_debug_menu_item(ctx, (u32)standin_debug_menu_find(ctx, "Game/Presets/Game tester"), &preset));
    // The preset holds ten path/value pairs; the first and last paths are checked, and the last
    // value is "True".
    ASSERT_EQ(preset.value_count, 10u);
    EXPECT_STREQ(preset.preset_paths[0], "Game/Systems/AI Behavior/Logging");
    EXPECT_STREQ(preset.preset_paths[9], "Game/Systems/Job Broker/Logging");
    EXPECT_STREQ(preset.preset_values[9], "True");
}

// One recorded call: the target system and a copy of its entries, taken inside the call so the
// caller's array is not needed afterwards.
struct registration {
    property_component_system* system;
    std::vector<property_chain_entry> entries;
};
std::vector<registration> g_registrations;
// Installed in place of g_entity_api's registration function while the world starts; it appends
// each call in order.
void record_registration(property_component_system* system, const property_chain_entry* entries, u64 count) {
    g_registrations.push_back({system, std::vector<property_chain_entry>(entries, entries + count)});
}

TEST_F(FrameTest, WorldSetupRegistersThirtyThreePropertyFunctions) {
    g_registrations.clear();
    // Saved and put back around start_world, so later tests get the original registration
    // function.
    auto saved = g_entity_api.property_component_system_register_property_chain_entries;
    g_entity_api.property_component_system_register_property_chain_entries = record_registration;
    start_world();
    g_entity_api.property_component_system_register_property_chain_entries = saved;
    // The world creation's seven UI tables come first: 55 + 2 + 3 + 54 + 9 + 8 + 15 functions;
    // then the eleven media sets into GFX with the GFX world's own five, and the media sets into UI.
    ASSERT_EQ(g_registrations.size(), 7u + 16u + 11u + 3u);
    // 37 calls in all. First the 7 UI tables into ui_property, then 11 media sets and 5 GFX world
    // sets into property, then the 11 media sets again into ui_property, and finally 3 more calls.
    const u64 ui_sizes[7] = {55, 2, 3, 54, 9, 8, 15};
    const u64 media_sizes[11] = {11, 8, 25, 8, 9, 22, 3, 2, 3, 2, 10};
    const u64 gfx_world_sizes[5] = {54, 9, 8, 15, 3};
    for (u32 t = 0; t < 7; ++t) {
        EXPECT_EQ(g_registrations[t].system, state_->ui_property) << t;
        EXPECT_EQ(g_registrations[t].entries.size(), ui_sizes[t]) << t;
    }
    // Calls 7..22 go into state_->property: the first 11 have media_sizes and the last 5 have
    // gfx_world_sizes.
    for (u32 t = 0; t < 16; ++t) {
        EXPECT_EQ(g_registrations[7 + t].system, state_->property) << t;
        EXPECT_EQ(g_registrations[7 + t].entries.size(), t < 11 ? media_sizes[t] : gfx_world_sizes[t - 11])
            << t;
    }
    for (u32 t = 0; t < 11; ++t) {
        EXPECT_EQ(g_registrations[23 + t].system, state_->ui_property) << t;
        EXPECT_EQ(g_registrations[23 + t].entries.size(), media_sizes[t]) << t;
    }
    // The world sets carry their world's context, filled from the created systems.
    EXPECT_EQ(g_registrations[3].entries[0].user_data, &state_->ui_property_context);
    // Call 3, the 54-entry UI set, and call 18, the first GFX world set, carry pointers to the
    // state's two property contexts.
    EXPECT_EQ(g_registrations[7 + 11].entries[0].user_data, &state_->gfx_property_context);
    // The contexts are compared against fixed values; the UI world value 252 appears again below
    // as the self type hash of the filter list.
    EXPECT_EQ(state_->ui_property_context.world, 252u);
    EXPECT_EQ(state_->ui_property_context.property, state_->ui_property);
    EXPECT_EQ(state_->ui_property_context.manager, state_->ui_manager);
    EXPECT_EQ(state_->gfx_property_context.world, 19494u);
    EXPECT_EQ(state_->gfx_property_context.property, state_->property);
    EXPECT_EQ(state_->gfx_property_context.manager, state_->gfx_manager);
    EXPECT_NE(state_->gfx_property_context.manager, nullptr);
    // Removing the first 34 calls leaves the last three: commands into property, commands into
    // ui_property, and filters into ui_property. That is 3 × 11 = 33 functions.
    g_registrations.erase(g_registrations.begin(), g_registrations.begin() + 34);
    EXPECT_EQ(g_registrations[0].system, state_->property);
    EXPECT_EQ(g_registrations[1].system, state_->ui_property);
    EXPECT_EQ(g_registrations[2].system, state_->ui_property);
    u64 total = 0;
    for (const registration& r : g_registrations)
        total += r.entries.size();
    EXPECT_EQ(total, 33u);
    const char* commands[11] = {"NAME",        "LOC_HASH",    "SET_ACTIVE_COMMAND", "GET_ACTIVE_COMMAND",
                                "HASH",        "SUBCATEGORY", "DELAYED_TOOLTIP",    "COMMAND_COST",
                                "CMD_TOOLTIP", "CMD_RECIPE",  "CMD_IS_WIP"};
    const char* filters[11] = {"INVENTORY_FILTER_UI_GET_LIST",
                               "FILTER_UI_IS_STATE",
                               "TAG",
                               "IS_STATE",
                               "IS_CATEGORY",
                               "IS_LEAF",
                               "TOGGLE_MINIMIZED",
                               "IS_MINIMIZED",
                               "COPY_FILTER_SETTINGS",
                               "PASTE_FILTER_SETTINGS",
                               "CAN_PASTE_FILTER_SETTINGS"};
    // Both command sets use the same eleven names in the same order, each with the state's
    // media_property_part as user_data.
    for (u32 w = 0; w < 2; ++w) {
        ASSERT_EQ(g_registrations[w].entries.size(), 11u);
        for (u32 i = 0; i < 11; ++i) {
            const property_chain_entry& e = g_registrations[w].entries[i];
            EXPECT_STREQ(e.name, commands[i]);
            EXPECT_EQ(e.user_data, static_cast<media_property_part*>(state_));
        }
    }
    ASSERT_EQ(g_registrations[2].entries.size(), 11u);
    for (u32 i = 0; i < 11; ++i)
        EXPECT_STREQ(g_registrations[2].entries[i].name, filters[i]);
    // Types: PLAYER_COMMAND pointers and their results (hash of the type name by the core rule).
    const property_chain_entry& name = g_registrations[0].entries[0];
    // Type codes are compared as raw numbers; each type hash is core_name_hash of the type's name.
    EXPECT_EQ(name.self_type, 10);
    EXPECT_EQ(name.self_type_hash, core_name_hash("PLAYER_COMMAND"));
    EXPECT_EQ(name.result_type, 11);
    const property_chain_entry& recipe = g_registrations[0].entries[9];
    EXPECT_EQ(recipe.result_type, 10);
    EXPECT_EQ(recipe.result_type_hash, core_name_hash("RECIPE"));
    const property_chain_entry& set_active = g_registrations[0].entries[2];
    EXPECT_EQ(set_active.self_type, 0);
    EXPECT_EQ(set_active.result_type, 1);
    const property_chain_entry& list = g_registrations[2].entries[0];
    EXPECT_EQ(list.self_type, 2);
    EXPECT_EQ(list.self_type_hash, 252u);
    EXPECT_EQ(list.user_data, static_cast<media_property_part*>(state_));
    // Not every filter entry carries user data: FILTER_UI_IS_STATE has none, while the list entry
    // and TOGGLE_MINIMIZED carry the state.
    EXPECT_EQ(g_registrations[2].entries[1].user_data, nullptr); // FILTER_UI_IS_STATE
    EXPECT_EQ(g_registrations[2].entries[6].user_data,
              static_cast<media_property_part*>(state_)); // TOGGLE_MINIMIZED
    EXPECT_EQ(g_registrations[2].entries[2].result_type_hash, core_name_hash("KM_TAG"));
}

// Key store read by record_get_value; each test fills it before start_world.
std::vector<std::pair<u64, u64>> g_key_values; // key hash -> u64 value
// Zeroes the output, then sets type 3, count 1 and the stored value for a matching key. A key not
// in the store leaves the value all zero, and for a key listed twice the last entry wins.
void record_get_value(key_value_component_system*, u16, u64 key, property_value* out) {
    std::memset(out, 0, sizeof(*out));
    for (const auto& kv : g_key_values) {
        if (kv.first == key) {
            out->type = 3;
            out->count = 1;
            out->payload = kv.second;
        }
    }
}

using testkit::hash_of;

// Each saved volume is a percentage, and the value sent is volume / 100: for example 80 becomes
// 0.8 and 25 becomes 0.25.
TEST_F(FrameTest, WorldSetupSendsTheFiveSavedVolumes) {
    g_key_values = {{hash_of("OPTION_AUDIO_MASTER"), 80},
                    {hash_of("OPTION_AUDIO_SFX"), 50},
                    {hash_of("OPTION_AUDIO_UI"), 100},
                    {hash_of("OPTION_AUDIO_AMBIENCE"), 0},
                    {hash_of("OPTION_AUDIO_MUSIC"), 25}};
    auto saved = g_entity_api.key_value_component_system_get_value;
    g_entity_api.key_value_component_system_get_value = record_get_value;
    start_world();
    g_entity_api.key_value_component_system_get_value = saved;
    struct expected {
        u32 id;
        const char* name;
        f32 volume;
    } want[5] = {{0x0F3F0007u, "bus:/", 0.8f},
                 {0x0F3F0008u, "vca:/Gameplay_Sfx", 0.5f},
                 {0x0F3F0008u, "vca:/UI", 1.0f},
                 {0x0F3F0008u, "vca:/Ambience", 0.0f},
                 {0x0F3F0008u, "vca:/Music", 0.25f}};
    // Keeps only the two volume message ids, in the order they were posted.
    std::vector<bus_message> volumes;
    for (const bus_message& m : fake_posted_messages()) {
        if (m.message_id == 0x0F3F0007u || m.message_id == 0x0F3F0008u) volumes.push_back(m);
    }
    ASSERT_EQ(volumes.size(), 5u);
    for (u32 i = 0; i < 5; ++i) {
        // The master volume goes under 0x0F3F0007 with the name bus:/, and the other four under
        // 0x0F3F0008 with vca: names.
        EXPECT_EQ(volumes[i].message_id, want[i].id);
        EXPECT_STREQ((const char*)volumes[i].payload, want[i].name);
        f32 v;
        // Payload layout: the name as a C string from byte 0, zeros from its end up to byte 96,
        // the f32 volume at 96..99, and zeros from 100 to 127.
        std::memcpy(&v, volumes[i].payload + 96, 4);
        EXPECT_FLOAT_EQ(v, want[i].volume) << want[i].name;
        for (u32 b = 100; b < 128; ++b)
            EXPECT_EQ(volumes[i].payload[b], 0) << b;
        for (u32 b = (u32)std::strlen(want[i].name); b < 96; ++b)
            EXPECT_EQ(volumes[i].payload[b], 0) << b;
    }
}

// The handler list is kept sorted by order, highest first, and input is offered in that order.
TEST_F(FrameTest, WorldSetupAddsSevenInputHandlersRunFromTheHighestOrder) {
    start_world();
    // The world creation's two UI input places (16 and 7) and the setup's seven.
    ASSERT_EQ(state_->frame_handlers.count, 9u);
    // Orders 16 and 7 are the two UI input places from world creation, both on ui_input; the other
    // seven handlers come from the setup.
    const u32 orders[9] = {16, 15, 14, 7, 4, 3, 2, 1, 0};
    const void* objects[9] = {state_->ui_input, &state_->debug_menu, &state_->debug_overlays,
                              state_->ui_input, &state_->command_ui, &state_->selection,
                              state_,           &state_->camera,     &state_->preview};
    for (u32 i = 0; i < 9; ++i) {
        EXPECT_EQ(state_->frame_handlers.data[i].order, orders[i]) << i;
        EXPECT_EQ(state_->frame_handlers.data[i].object, objects[i]) << i;
    }
    // The handler function pointers are compared through void* casts; the entries not listed are
    // checked only by order and object.
    EXPECT_EQ((void*)state_->frame_handlers.data[0].handler, (void*)media_ui_input_second_pass);
    EXPECT_EQ((void*)state_->frame_handlers.data[1].handler, (void*)debuginator_ui_on_input);
    EXPECT_EQ((void*)state_->frame_handlers.data[3].handler, (void*)media_ui_input_first_pass);
    EXPECT_EQ((void*)state_->frame_handlers.data[6].handler, (void*)gamegfx_camera_input_handler);
    EXPECT_EQ((void*)state_->frame_handlers.data[7].handler, (void*)camera_on_input);
}

TEST_F(FrameTest, WorldSetupSizesTheMapsAndBitSetsAndEndsReady) {
    start_world();
    // The sizes are asserted first so the loops below never read past either array.
    ASSERT_EQ(state_->gfx_by_game.count, 65535u);
    ASSERT_EQ(state_->game_by_gfx.count, 65535u);
    ASSERT_EQ(state_->interpolated_bits.count, 8192u);
    ASSERT_EQ(state_->cull_dirty_bits.count, 8192u);
    // The OR of the two entries is zero only if both are zero, so one check covers both arrays at
    // each index.
    for (u32 i = 0; i < 65535; ++i)
        ASSERT_EQ(state_->gfx_by_game.data[i] | state_->game_by_gfx.data[i], 0);
    for (u32 i = 0; i < 8192; ++i)
        ASSERT_EQ(state_->interpolated_bits.data[i] | state_->cull_dirty_bits.data[i], 0);
    // The camera viewport comes out as 500 × 720 after the setup.
    EXPECT_EQ(state_->camera.viewport_width, 500u);
    EXPECT_EQ(state_->camera.viewport_height, 720u);
    EXPECT_EQ(state_->world_ready, 1);
    EXPECT_NE(state_->per_frame_ubo, 0u);
    // The setup's frame is closed: transfer pass ended and presented; then the tools were set up.
    const i64 end = index_of("render: end_renderpass 0");
    const i64 present = index_of("render: present");
    EXPECT_TRUE(end >= 0 && present > end);
    EXPECT_EQ(state_->debug_panel.state, state_);
    EXPECT_EQ(state_->command_ui.media, state_);
}

// listen_to_audio is called before start_world so that the trigger posted during the setup is
// captured.
TEST_F(FrameTest, MusicStartsUnlessTheMenuTurnsItOff) {
    listen_to_audio();
    start_world();
    const std::vector<bus_message> music = audio_posts(FACILITATOR_MSG_AUDIO_TRIGGER);
    ASSERT_EQ(music.size(), 1u);
    EXPECT_STREQ((const char*)music[0].payload, "event:/music/Music_Temp");
    // A second state, with music turned off before it handles its world message, must post no
    // music trigger.
    media_state* quiet = gamegfx_create(&gfx_);
    quiet->debug.enable_music = 0;
    bus_message m{};
    m.message_id = GAME_MSG_0001;
    gamegfx_on_message(quiet, &m);
    EXPECT_TRUE(audio_posts(FACILITATOR_MSG_AUDIO_TRIGGER).empty());
    gamegfx_destroy(quiet);
}

} // namespace

namespace {

// The event hash sits at payload byte 96. Handling GAME_MSG_0004 must raise exactly one trigger,
// with that hash and count 0.
TEST_F(FrameTest, EventMessageRaisesTheUiEventByItsHash) {
    start_world();
    typedef u64 count_fn();
    typedef const standin_entity_trigger* at_fn(u64);
    // The count is read first, so the new trigger is the one at index 'before'.
    const u64 before = hook<count_fn>("standin_entity_trigger_count")();
    bus_message m{};
    m.message_id = GAME_MSG_0004;
    const u64 event = hash_of("ORFL_EVENT_SOMETHING");
    std::memcpy(m.payload + 96, &event, 8);
    gamegfx_on_message(state_, &m);
    ASSERT_EQ(hook<count_fn>("standin_entity_trigger_count")(), before + 1);
    const standin_entity_trigger* t = hook<at_fn>("standin_entity_trigger_at")(before);
    EXPECT_EQ(t->hash, event);
    EXPECT_EQ(t->count, 0u);
}

// The buffer is 16 bytes, and a write is refused when offset plus size exceeds 16. 32 at 0 (end
// 32) and 8 at 12 (end 20) are refused; 4 at 12 ends exactly at 16 and is written.
TEST_F(FrameTest, RenderStandInRefusesWritesPastABuffer) {
    const u8 bytes[32] = {1, 2, 3};
    const u64 buffer =
        hook<u64(const char*, const void*, u64)>("standin_render_add_buffer")("small", nullptr, 16);
    g_render_api.render_render_thread_write_buffer(gfx_.thread, buffer, bytes, 32, 0);
    g_render_api.render_render_thread_write_buffer(gfx_.thread, buffer, bytes, 8, 12);
    g_render_api.render_render_thread_write_buffer(gfx_.thread, buffer, bytes, 4, 12);
    EXPECT_EQ(hook<u64()>("standin_render_refused_writes")(), 2u);
    u8 back[16];
    ASSERT_EQ(hook<u64(u64, void*, u64)>("standin_render_read_buffer")(buffer, back, 16), 16u);
    // Only bytes 12..15 were written, with 1, 2, 3 and the source's fourth byte, 0; the rest of
    // the buffer is still zero.
    const u8 expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0};
    EXPECT_EQ(std::memcmp(back, expected, 16), 0);
}

} // namespace

namespace {

// The start names the eight modules and starts the render and audio threads; its entry, the window
// loop, ends with 0 on a quit that comes before any configuration.
TEST_F(FrameTest, RuntimeStartNamesTheEightModulesAndAnEntryEndingWithZeroOnAQuit) {
    // media_init fills this with a list of module names ending in null.
    const char* const* dependencies = nullptr;
    // The entry is cleared first, so the check below shows that media_init set it.
    g_core->entry = nullptr;
    gfx_plugin plugin{};
    media_init(gamegfx_get_plugin(&plugin), 0, 0, &dependencies);
    // media_crash_dialog is taken off the assertion callbacks right after media_init, for the rest
    // of the test.
    sys_assert_remove_callback(media_crash_dialog, nullptr);
    ASSERT_NE(dependencies, nullptr);
    const char* expected[8] = {"window", "render", "entity", "ui", "texture", "audio", "font", "image"};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_STREQ(dependencies[i], expected[i]);
    // The list ends with null right after the eight names.
    EXPECT_EQ(dependencies[8], nullptr);
    // Two workers: the render and audio threads the start creates.
    EXPECT_EQ(g_core->workers.count, 2u);
    ASSERT_EQ(g_core->entry, media_main);
    bus_message quit{};
    quit.message_id = CORE_MSG_QUIT;
    // The quit is posted before the entry is called, so the window loop meets it before any
    // configuration and returns 0.
    message_bus_post(&g_core->bus, &quit);
    EXPECT_EQ(g_core->entry(0, nullptr), 0);
}

// The orders of the handlers that were offered the message, in offer order; take_if_three fills
// it.
std::vector<u32> g_offered;
// Message 2 arrives in its own slot; the other three are null and no key brings actions.
u8 take_if_three(void* object, const u8* message_1, const u8* key, const u8* message_2, const u8* mouse,
                 const media_action_list* actions) {
    // The object pointer carries the handler's order, as registered in the test below.
    const u32 order = (u32)(uintptr_t)object;
    g_offered.push_back(order);
    EXPECT_TRUE(message_1 == nullptr && key == nullptr && mouse == nullptr);
    EXPECT_NE(message_2, nullptr);
    EXPECT_EQ(actions->count, 0u);
    // Only the order-3 handler takes the message, and a nonzero return stops the walk.
    return order == 3;
}

TEST_F(FrameTest, InputGoesFromTheHighestOrderDownUntilTaken) {
    // Registered out of order. The walk must still go 15, 14, 3 and never reach 1 or 0.
    for (u32 order : {1u, 15u, 3u, 0u, 14u})
        media_add_frame_handler(state_, (void*)(uintptr_t)order, take_if_three, order);
    // world_ready is set by hand without starting a world, so no world handlers are in the list.
    state_->world_ready = 1;
    bus_message m{};
    m.message_id = 0xD5CE0002u;
    g_offered.clear();
    media_handle_screenshot_input(state_, &m);
    EXPECT_EQ(g_offered, (std::vector<u32>{15, 14, 3}));
}

// What record_key saw: the key pointer, a copy of the action list and the list's key record.
struct key_seen {
    const u8* key = nullptr;
    std::vector<u64> actions;
    const u8* key_record = nullptr;
};
// Copies the actions so they can be compared after the call, and returns 1 so no lower handler
// runs.
u8 record_key(void* object, const u8*, const u8* key, const u8*, const u8*,
              const media_action_list* actions) {
    key_seen* seen = (key_seen*)object;
    seen->key = key;
    seen->actions.assign(actions->actions, actions->actions + actions->count);
    seen->key_record = actions->key_record;
    return 1;
}

// The camera reads the state's binding tables; a key message brings the actions bound to its code
// (defaults: B is key 2, E key 5 has none), and a code outside 0..110 brings none. The list always
// points at the key message.
TEST_F(FrameTest, KeyMessagesCarryTheirBoundActions) {
    // Checked before the world starts: the camera holds the same binding-table pointer from
    // creation on.
    EXPECT_EQ(state_->camera.key_bindings, state_->key_bindings);
    start_world(); // the world builds the bindings
    key_seen seen;
    // Order 20 is above every handler the world adds (16 at most), so this handler sees each key
    // first.
    media_add_frame_handler(state_, &seen, record_key, 20);
    // Action names are hashed together with their lengths: 21, 22 and 29 characters.
    const u64 screenshot = km_hash("GAME_INPUT_SCREENSHOT", 21);
    const u64 up = km_hash("GAME_INPUT_CAMERA_UP_0", 22);
    const u64 build_room = km_hash("GAME_INPUT_COMMAND_BUILD_ROOM", 29);
    // Codes 54, 23 and 2 bring one action each, code 5 has no binding, and 111 and -1 lie outside
    // 0..110 and bring none.
    struct key_case {
        i32 code;
        std::vector<u64> actions;
    } cases[] = {{54, {screenshot}}, {23, {up}}, {2, {build_room}}, {5, {}}, {111, {}}, {-1, {}}};
    for (const key_case& c : cases) {
        bus_message m{};
        m.message_id = 0xD5CE0003u;
        // The key code goes in payload byte 0.
        std::memcpy(m.payload, &c.code, 4);
        // Reset for every case, so a case that reached no handler would show null pointers and not
        // the previous case's.
        seen = key_seen{};
        media_handle_screenshot_input(state_, &m);
        EXPECT_EQ(seen.key, m.payload) << c.code;
        EXPECT_EQ(seen.actions, c.actions) << c.code;
        EXPECT_EQ(seen.key_record, m.payload) << c.code;
    }
}

// World creation gives the SPAWN system one listener per game event with the world links as user;
// a UI spawn on the popup layer (9) is held back and shows at the next game pass.
TEST_F(FrameTest, GameEventSpawnsReachTheWorldLinksAndShowAtTheNextGamePass) {
    // World creation must give the SPAWN system its listeners, and the world links must point back
    // at the state.
    start_world();
    hashed_name name;
    hashed_name_init(&name, "SPAWN_SYSTEM");
    entity_component_system spawn{};
    ASSERT_TRUE(g_entity_api.entity_entity_manager_get_system(state_->gfx_manager, &name, &spawn));
    // 159 listeners on the SPAWN system, one per game event.
    EXPECT_EQ(hook<u64(const entity_component_system*)>("standin_entity_spawn_listener_count")(&spawn), 159u);
    EXPECT_EQ(state_->links.state, state_);

    spawn_record record{};
    // A popup template on descriptor 9 in world 252, the UI world value seen in the property
    // contexts.
    record.template_hash = km_hash("entity/ui/popup.entity", 22);
    record.descriptor = 9;
    record.world = 252;
    typedef u64 spawn_fn(const entity_component_system*, const char*, const spawn_record*,
                         const property_value*, u64);
    typedef const standin_entity_enable_call* last_enable_fn(entity_manager*);
    // One spawn through the alert menu event; the hook returns the number spawned.
    ASSERT_EQ(hook<spawn_fn>("standin_entity_spawn")(&spawn, "ORFL_EVENT_ALERT_MENU", &record, nullptr, 0),
              1u);
    // The spawned id is queued, and its enable call is made with flag 0, so it stays hidden for
    // now.
    ASSERT_EQ(state_->links.pending_ui_enables.count, 1u);
    const u16 id = state_->links.pending_ui_enables.data[0];
    const standin_entity_enable_call* held =
        hook<last_enable_fn>("standin_entity_last_enable")(state_->ui_manager);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->ids[0], id);
    EXPECT_EQ(held->flag, 0);

    // The next game pass empties the queue and enables the same single id with flag 1.
    media_game_pass(state_);
    EXPECT_EQ(state_->links.pending_ui_enables.count, 0u);
    const standin_entity_enable_call* shown =
        hook<last_enable_fn>("standin_entity_last_enable")(state_->ui_manager);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->count, 1u);
    EXPECT_EQ(shown->ids[0], id);
    EXPECT_EQ(shown->flag, 1);
}

// The per-frame pass hands both entity managers the time since start (2.25 s in 16.16) with their
// own time steps: game time for the presentation world, frame time for the UI.
TEST_F(FrameTest, PerFramePassGivesBothManagersTheTimeSinceStart) {
    // Compares the last update of each entity manager before and after one per-frame pass.
    start_world();
    typedef const standin_entity_update_call* last_update_fn(entity_manager*);
    auto last_update = hook<last_update_fn>("standin_entity_last_update");
    const u64 gfx_before = last_update(state_->gfx_manager)->count;
    const u64 ui_before = last_update(state_->ui_manager)->count;
    // Arguments: 0.02 frame seconds, 0.0 game seconds, and 0x24000 as time since start, which is
    // 2.25 s in 16.16 (2 × 65536 + 16384). The UI gets the frame seconds and the presentation
    // world gets the game seconds.
    media_per_frame_pass(state_, 0.02, 0.0, 0x24000);
    const standin_entity_update_call* gfx = last_update(state_->gfx_manager);
    const standin_entity_update_call* ui = last_update(state_->ui_manager);
    // Each manager must be updated exactly once by the pass.
    EXPECT_EQ(gfx->count, gfx_before + 1);
    EXPECT_EQ(ui->count, ui_before + 1);
    EXPECT_EQ(gfx->time, 0x24000);
    EXPECT_EQ(ui->time, 0x24000);
    EXPECT_EQ(gfx->seconds, 0.0);
    EXPECT_EQ(ui->seconds, 0.02);
}

// The manager the language query was asked about, recorded by french.
localization_manager* g_asked_manager = nullptr;
// Replaces the language query: it records the manager and answers with fr-FR.
const char* french(localization_manager* manager) {
    g_asked_manager = manager;
    return "fr-FR";
}

// A world made after the configuration takes its key layout from the localization manager at byte
// 104 of the facilitator: in French, camera up is Z (key 26) and W (23) cancels a command.
TEST_F(FrameTest, KeyLayoutFollowsTheFacilitatorsLocalizationManager) {
    const localization_api saved = g_localization_api;
    g_localization_api.localization_localization_manager_get_language_country_code = french;
    // A fake manager pointer written at byte 104 of the facilitator, where world creation reads
    // its localization manager.
    const u64 manager = 0x10C;
    std::memcpy(facilitator_ + 104, &manager, 8);
    // Pointing config at the facilitator makes this a world created after the configuration.
    gfx_.config = facilitator_;
    g_asked_manager = nullptr;
    media_state* state = gamegfx_create(&gfx_);
    ASSERT_NE(state, nullptr);
    // gfx_by_game is sized to 65535 before media_world_create takes its data pointer, matching the
    // world that start_world makes.
    core_array_resize(&state->gfx_by_game, 65535);
    media_world_create(state, 65535, state->gfx_by_game.data, nullptr, nullptr);
    // The query is restored once the world exists, since the bindings were built during creation.
    g_localization_api = saved;
    EXPECT_EQ(g_asked_manager, (localization_manager*)0x10C);
    // key_binding_lists(table, code, action) tells whether the code's list holds the action. In
    // the French layout, code 26 is camera up, and code 23 cancels a command and is not camera up.
    EXPECT_TRUE(key_binding_lists(&state->key_bindings[0], 26, km_hash("GAME_INPUT_CAMERA_UP_0", 22)));
    EXPECT_TRUE(key_binding_lists(&state->key_bindings[0], 23, km_hash("GAME_INPUT_COMMAND_CANCEL", 25)));
    EXPECT_FALSE(key_binding_lists(&state->key_bindings[0], 23, km_hash("GAME_INPUT_CAMERA_UP_0", 22)));
    gamegfx_destroy(state);
}

} // namespace
