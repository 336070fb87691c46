// The preview spawner over outside calls of the test's own: the name from preview.txt, its
// companions, the tile under the cursor, the messages, the switch and the key events.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/tests/support/testkit.h"
#include "orfl/media/tests/support/long_home.h"
#include "km_sys/filesystem.h"
#include "km_sys/hash.h"
#include "media/camera.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/dev_tools/dev_tools.h"
#include "orfl/media/base/property_value.h"
#include "standin/debug_menu/debug_menu.h"

namespace {

// The position comes from the first record, and one template hash and flag come from each of the
// other three records.
struct spawn_seen {
    f32 x, y, z;
    u64 hashes[3];
    u8 flags[3];
};
struct outside_log {
    // Paths that access_file reports as present. They are matched exactly, with forward slashes.
    std::set<std::string> archive_files;
    std::vector<spawn_seen> spawns;
    std::vector<std::vector<u16>> destroyed;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<property_value> events;
    std::vector<u64> event_hashes;
    // Spawned ids are handed out upward, starting at 500.
    u16 next_id = 500;
};
// Reset in each SetUp. Its address also stands in for the entity manager, the event system and the
// asset archive.
outside_log g_out;

// Expects four records. The first record's first entry carries the position as three floats, and
// records 1 to 3 name the entity and its companions. The bound on count keeps the loop inside
// records when fewer arrive.
u16 create_entity(entity_manager*, const entity_create_record* records, u32 count, i64) {
    spawn_seen s{};
    EXPECT_EQ(count, 4u);
    const f32* position = (const f32*)records[0].entries[0].data;
    s.x = position[0];
    s.y = position[1];
    s.z = position[2];
    for (u32 i = 1; i < 4 && i < count; ++i) {
        s.hashes[i - 1] = records[i].template_hash;
        s.flags[i - 1] = records[i].flag;
    }
    g_out.spawns.push_back(s);
    return g_out.next_id++;
}
void destroy_entities(entity_manager*, const u16* ids, u64 count) {
    g_out.destroyed.emplace_back(ids, ids + count);
}
u8 access_file(ozk_archive*, const char* path, archive_index_entry*) {
    return g_out.archive_files.count(path) != 0 ? 1 : 0;
}
void message_box(window_handle*, const char* caption, const char* text, u32) {
    g_out.messages.push_back({caption, text});
}
void trigger_hash(event_component_system*, u64 hash, const property_value* args, u64 count) {
    // Each event carries exactly one argument, and this stub records only args[0].
    EXPECT_EQ(count, 1u);
    g_out.event_hashes.push_back(hash);
    g_out.events.push_back(args[0]);
}

u64 hash_of(const std::string& text) {
    return km_hash(text.c_str(), text.size());
}

class PreviewEntity : public testing::Test {
  protected:
    void SetUp() override {
        // Copies of all three API tables are taken before the stubs are installed, and TearDown
        // restores them whole.
        saved_entity_ = g_entity_api;
        saved_ozk_ = g_ozk_api;
        saved_window_ = g_window_api;
        g_entity_api.entity_entity_manager_create_entity = create_entity;
        g_entity_api.entity_entity_manager_destroy_entities = destroy_entities;
        g_entity_api.event_component_system_trigger_event_hash = trigger_hash;
        g_ozk_api.ozk_archive_access_file = access_file;
        g_window_api.window_show_message_box = message_box;
        g_out = outside_log{};
        filesystem_set_home_path((home_.path() + "/").c_str());
        char home[1024];
        ASSERT_GT(filesystem_get_home_path(home, sizeof(home)), 0);
        home_path_ = home;
        filesystem_create_directories_in_path(home);

        state_ = new media_state();
        state_->gfx_manager = (entity_manager*)&g_out;
        state_->events = (event_component_system*)&g_out;
        config_[0] = &g_out; // the asset archive is the configuration's first word
        gfx_.config = config_;
        state_->gfx = &gfx_;
        // Presses are taken only while this is set, as PressesThatDoNotSpawnGoOn shows.
        state_->game_state_complete = 1;
        state_->map.width = 100;
        state_->map.height = 60;
        camera_init(&state_->camera, nullptr);
        // The viewport is 1600 × 900, the world is 100 × 60 tiles, and the eye is above (30, 20).
        // point_at(800, 450) aims at the centre of the screen.
        camera_set_viewport(&state_->camera, 1600, 900);
        camera_set_world_size(&state_->camera, 100, 60);
        state_->camera.eye[0] = 30.0f;
        state_->camera.eye[1] = 20.0f;
        state_->camera.eye[2] = 100.0f;
        camera_update_matrices(&state_->camera);
        point_at(800, 450);
        menu_ = debug_menu_create();
        preview_ = &state_->preview;
        preview_entity_init(preview_, state_, menu_);
        // The preview animation globals are set to known values, so the animation test starts from
        // "idle" with nothing applied.
        preview_animation = "idle";
        preview_applied_animation = "";
    }
    void TearDown() override {
        preview_entity_destroy(preview_);
        debug_menu_destroy(menu_);
        delete state_;
        g_entity_api = saved_entity_;
        g_ozk_api = saved_ozk_;
        g_window_api = saved_window_;
    }
    // The cursor at a pixel; the tile under it as the camera maps it.
    void point_at(i32 x, i32 y) {
        state_->input.pointer_x = x;
        state_->input.pointer_y = y;
        const i32 pixel[2] = {x, y};
        f32 z4[3], z0[3], zm[3];
        camera_screen_ray_hit_plane(&state_->camera, pixel, z4, z0, zm);
        // The cast to i64 truncates toward zero, so a hit at 29.7 gives tile 29. The spawn tests
        // compare positions against this.
        tile_[0] = (f32)(i64)z0[0];
        tile_[1] = (f32)(i64)z0[1];
    }
    // Builds the 32-byte mouse event with the kind in the first four bytes and the pressed state
    // at byte 4. Kind 2 pressed spawns, while kind 4, a move, does not. Returns whether the
    // preview consumed the event.
    bool press(u32 kind = 2, u8 pressed = 1) {
        u8 mouse[32] = {};
        std::memcpy(mouse, &kind, 4);
        mouse[4] = pressed;
        return preview_entity_on_input(preview_, nullptr, nullptr, nullptr, mouse, nullptr) != 0;
    }
    void write_preview(const std::string& text) {
        ASSERT_TRUE(testkit::write_file(home_path_ + "preview.txt", text));
    }

    entity_api saved_entity_;
    ozk_api saved_ozk_;
    window_api saved_window_;
    testkit::temp_dir home_{"km_preview"};
    std::string home_path_;
    void* config_[4] = {};
    gfx_context gfx_{};
    media_state* state_ = nullptr;
    debug_menu_context* menu_ = nullptr;
    preview_entity_state* preview_ = nullptr;
    f32 tile_[2] = {};
};

TEST_F(PreviewEntity, SpawnsTheNamedEntityWithItsCompanionsOnTheTile) {
    g_out.archive_files = {"fx/torch.entity"};
    // The file uses a backslash and CRLF line endings. Only the first line is used, and its
    // backslash becomes the forward slash that the archive knows.
    write_preview("fx\\torch.entity\r\nsecond line.entity\n");
    preview_->enabled = 1;
    EXPECT_TRUE(press());
    ASSERT_EQ(g_out.spawns.size(), 1u);
    const spawn_seen& s = g_out.spawns[0];
    EXPECT_FLOAT_EQ(s.x, tile_[0]);
    EXPECT_FLOAT_EQ(s.y, tile_[1]);
    // Spawns are placed at height 2.
    EXPECT_FLOAT_EQ(s.z, 2.0f);
    EXPECT_EQ(s.hashes[0], hash_of("fx/torch.entity"));
    // The companions are named by adding _fx and _ux before the extension, and they are marked
    // with flag 1, unlike the main entity.
    EXPECT_EQ(s.hashes[1], hash_of("fx/torch_fx.entity"));
    EXPECT_EQ(s.hashes[2], hash_of("fx/torch_ux.entity"));
    EXPECT_EQ(s.flags[0], 0);
    EXPECT_EQ(s.flags[1], 1);
    EXPECT_EQ(s.flags[2], 1);
    ASSERT_EQ(preview_->spawned.count, 1u);
    EXPECT_EQ(preview_->spawned.data[0], 500);
    EXPECT_TRUE(g_out.messages.empty());

    // Switched off: the next frame destroys every preview entity.
    preview_->enabled = 0;
    // One update with the switch off destroys all spawned ids in a single call and empties the
    // list.
    preview_entity_update(preview_, 0.0, 0);
    ASSERT_EQ(g_out.destroyed.size(), 1u);
    EXPECT_EQ(g_out.destroyed[0], std::vector<u16>{500});
    EXPECT_EQ(preview_->spawned.count, 0u);
}

TEST_F(PreviewEntity, MissingFilesAndNamesAreShownInMessages) {
    preview_->enabled = 1;
    // No preview.txt: the press goes on to the next handler.
    EXPECT_FALSE(press());
    ASSERT_EQ(g_out.messages.size(), 1u);
    EXPECT_EQ(g_out.messages[0].first, "Unable to open file");
    EXPECT_EQ(g_out.messages[0].second,
              "'Spawn preview entity' is enabled, but cannot open file: '" + home_path_ + "preview.txt'");

    struct row {
        const char* file;
        const char* text;
    } rows[] = {
        {"ghost.entity", "Unable to find entity called 'ghost.entity', check spelling and that file exists"},
        {"ghost.model",
         "Unable to find entity called 'ghost.model', check spelling and that file exists (file "
         "DOES NOT end with '.entity', is this correct?)"},
    };
    for (const row& r : rows) {
        g_out.messages.clear();
        write_preview(r.file);
        // A name the archive lacks still consumes the press, unlike a missing file.
        EXPECT_TRUE(press()) << r.file; // consumed
        ASSERT_EQ(g_out.messages.size(), 1u);
        EXPECT_EQ(g_out.messages[0].first, "Unable to spawn entity");
        EXPECT_EQ(g_out.messages[0].second, r.text);
    }
    EXPECT_TRUE(g_out.spawns.empty());

    // Only the first 2047 bytes are read: a longer name is tested cut, never past the buffer.
    g_out.messages.clear();
    write_preview(std::string(5000, 'n'));
    EXPECT_TRUE(press());
    ASSERT_EQ(g_out.messages.size(), 1u);
    EXPECT_NE(g_out.messages[0].second.find("'" + std::string(2047, 'n') + "'"), std::string::npos);
}

// Under the longest home the launcher takes, the message names the file by its whole path.
TEST_F(PreviewEntity, TheMissingFileIsNamedWholeUnderTheLongestHome) {
    // Builds a home path longer than 2047 characters, and the check below confirms its length.
    filesystem_set_home_path(deep_folder(home_.path(), 2047).c_str());
    char home[FILESYSTEM_PATH_SIZE];
    ASSERT_GT(filesystem_get_home_path(home, sizeof(home)), 2047);
    preview_->enabled = 1;
    EXPECT_FALSE(press());
    ASSERT_EQ(g_out.messages.size(), 1u);
    EXPECT_EQ(g_out.messages[0].second, "'Spawn preview entity' is enabled, but cannot open file: '" +
                                            std::string(home) + "preview.txt'");
}

TEST_F(PreviewEntity, PressesThatDoNotSpawnGoOn) {
    g_out.archive_files = {"a.entity"};
    write_preview("a.entity");
    // Switch off, a release, a move, no game state, a tile off the map.
    EXPECT_FALSE(press());
    preview_->enabled = 1;
    EXPECT_FALSE(press(2, 0));
    EXPECT_FALSE(press(4));
    state_->game_state_complete = 0;
    EXPECT_FALSE(press());
    state_->game_state_complete = 1;
    // Setting the width to the tile's column puts that tile just off the map.
    state_->map.width = (u32)tile_[0]; // the tile is one past the last column
    EXPECT_FALSE(press());
    EXPECT_TRUE(g_out.spawns.empty());
    EXPECT_TRUE(g_out.messages.empty());
}

TEST_F(PreviewEntity, KeyPressesWithBoundActionsBecomeOneEvent) {
    u8 key[16] = {};
    // Byte 4 is the pressed state.
    key[4] = 1;
    const u64 one[1] = {hash_of("GAME_INPUT_SCREENSHOT")};
    const u64 two[2] = {hash_of("A"), hash_of("B")};
    // A list with one action sends its hash by value. A list with two actions sends a pointer to
    // its array with count 2. A list with no actions, a release, or a press without game state
    // sends nothing.
    const media_action_list single{one, 1, key}, pair{two, 2, key}, none{two, 0, key};
    EXPECT_TRUE(preview_entity_on_input(preview_, nullptr, key, nullptr, nullptr, &single));
    EXPECT_TRUE(preview_entity_on_input(preview_, nullptr, key, nullptr, nullptr, &pair));
    EXPECT_FALSE(preview_entity_on_input(preview_, nullptr, key, nullptr, nullptr, &none));
    key[4] = 0;
    EXPECT_FALSE(preview_entity_on_input(preview_, nullptr, key, nullptr, nullptr, &single));
    key[4] = 1;
    state_->game_state_complete = 0;
    EXPECT_FALSE(preview_entity_on_input(preview_, nullptr, key, nullptr, nullptr, &single));
    ASSERT_EQ(g_out.events.size(), 2u);
    EXPECT_EQ(g_out.event_hashes[0], hash_of("ORFL_EVENT_UNHANDLED_KEYBOARD_INPUT"));
    EXPECT_EQ(g_out.events[0].type, PROPERTY_U64);
    EXPECT_EQ(g_out.events[0].count, 1);
    EXPECT_EQ(g_out.events[0].payload, one[0]);
    EXPECT_EQ(g_out.events[1].count, 2);
    EXPECT_EQ(g_out.events[1].payload, (u64)(uintptr_t)two);
}

TEST_F(PreviewEntity, TheChosenAnimationIsAppliedOnceWhileSwitchedOn) {
    // Menu entry 22 of the animation list is "walk". Choosing it changes the name at once, but it
    // is applied only while the spawner is on.
    ASSERT_TRUE(standin_debug_menu_choose(menu_, "GameGFX/Render/Preview animation", 22));
    EXPECT_STREQ(preview_animation, "walk");
    preview_entity_update(preview_, 0.0, 0);
    EXPECT_STREQ(preview_applied_animation, ""); // switched off: nothing applied
    ASSERT_TRUE(standin_debug_menu_choose(menu_, "GameGFX/Render/Spawn preview entity", 1));
    EXPECT_EQ(preview_->enabled, 1);
    preview_entity_update(preview_, 0.0, 0);
    EXPECT_STREQ(preview_applied_animation, "walk");
    // The 12th and 13th names are the same text.
    EXPECT_STREQ(preview_animation_names[11], "jump_forward");
    EXPECT_STREQ(preview_animation_names[12], "jump_forward");
}

} // namespace
