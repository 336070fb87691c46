// The debug menu's presentation side over entity and ui calls of the test's own: the kit's
// configuration and crash items, drawing as UI entities, the settings file, and the remote switches
// of the sync stream.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "core/tests/support/testkit.h"
#include "orfl/media/tests/support/long_home.h"
#include "km_sys/filesystem.h"
#include "km_sys/hash.h"
#include "media/camera.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "orfl/media/dev_tools/debuginator_ui.h"
#include "standin/debug_menu/debug_menu.h"

// The "playfront-unstable" string switch; set_unstable in the settings tests sets and clears it,
// and debuginator_ui_is_unstable follows its value there.
COMMAND_OPTION_STATIC(test_option_unstable, 0, "playfront-unstable", "test unstable switch", 0, 1,
                      COMMAND_OPTION_STRING);

namespace {

// The low 16 bits of the name's hash, the form component_key is compared in.
constexpr u16 key(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}

// A copy of one entry's bytes taken during the create call, so tests can check it after the
// drawing function has returned; an entry with null data keeps no bytes.
struct entry_copy {
    u16 key;
    std::vector<u8> bytes;
};
// ids start at 200, so the first entity a test draws is 200; template_hashes has one value per
// record, and managers has one per create call.
struct world_log {
    u16 next_id = 200;
    std::vector<std::vector<entry_copy>> created;
    std::vector<std::pair<u32, u16>> bits; // (mask, entity)
    std::vector<std::pair<u16, std::string>> texts;
    std::vector<u64> template_hashes; // per record
    std::vector<entity_manager*> managers;
};
world_log g_log;

// Logs the manager and every record's template hash, then flattens the entries of all records into
// one list for this creation, and returns sequential ids.
u16 create_entity(entity_manager* manager, const entity_create_record* records, u32 count, i64) {
    std::vector<entry_copy> entries;
    g_log.managers.push_back(manager);
    for (u32 r = 0; r < count; ++r)
        g_log.template_hashes.push_back(records[r].template_hash);
    for (u32 r = 0; r < count; ++r)
        for (u16 i = 0; i < records[r].entry_count; ++i) {
            const component_entry& e = records[r].entries[i];
            const u8* data = (const u8*)e.data;
            entries.push_back(
                {e.component_key, data ? std::vector<u8>(data, data + e.size) : std::vector<u8>()});
        }
    g_log.created.push_back(entries);
    return g_log.next_id++;
}
// Only the font and bitflag systems are found; the struct handed back is zeroed.
bool get_system(entity_manager*, const hashed_name* name, entity_component_system* out) {
    std::memset((void*)out, 0, sizeof(*out));
    return std::strcmp(name->name, "UI_FONT_SYSTEM") == 0 || std::strcmp(name->name, "BITFLAG_SYSTEM") == 0;
}
void set_bit(entity_component_system*, u32 mask, u16 entity) {
    g_log.bits.push_back({mask, entity});
}
void set_text(font_component_system*, u16 entity, u32, u32, const char* text) {
    g_log.texts.push_back({entity, text});
}

// Reads a T at a byte offset through memcpy, so no alignment is needed; the caller must know the
// entry holds offset + sizeof(T) bytes.
template <class T> T read_as(const entry_copy& e, u64 offset = 0) {
    T value;
    std::memcpy(&value, e.bytes.data() + offset, sizeof value);
    return value;
}

class DebuginatorUi : public testing::Test {
  protected:
    // The debuginator layer root is set to 9, which each drawn entity's FAMILY_SET_PARENT entry
    // then carries. presentation is set after debuginator_ui_create.
    void SetUp() override {
        saved_entity_ = g_entity_api;
        saved_ui_ = g_ui_api;
        g_entity_api.entity_entity_manager_create_entity = create_entity;
        g_entity_api.entity_entity_manager_get_system = get_system;
        g_entity_api.bitflag_component_system_set_bit = set_bit;
        g_ui_api.font_component_system_set_entity_text = set_text;
        g_log = world_log{};
        state_ = new media_state();
        state_->ui_world.manager = (entity_manager*)&g_log;
        state_->ui_layer_roots[MEDIA_UI_LAYER_DEBUGINATOR] = 9;
        debuginator_ui_create(&menu_);
        menu_.presentation = state_;
    }
    void TearDown() override {
        debuginator_ui_destroy(&menu_);
        delete state_;
        g_entity_api = saved_entity_;
        g_ui_api = saved_ui_;
    }
    entity_api saved_entity_;
    ui_api saved_ui_;
    media_state* state_ = nullptr;
    debug_menu_state menu_{};
};

// Each crash item's variable holds its number 0 to 7 in title order. debuginator_ui_crash_action
// acts on that number, as run_crash below shows with 7 for abort.
TEST_F(DebuginatorUi, CreationAddsTheEightCrashActionsUnderACollapsedFolder) {
    ASSERT_NE(menu_.context, nullptr);
    // The outer CRASH folder starts collapsed; the folder inside it does not.
    EXPECT_TRUE(standin_debug_menu_folder_collapsed(menu_.context, "GameGFX/CRASH"));
    EXPECT_FALSE(standin_debug_menu_folder_collapsed(menu_.context, "GameGFX/CRASH/SERIOUSLY IT'LL CRASH"));
    const char* const titles[] = {"Assert",
                                  "Divide by zero",
                                  "Null pointer dereference",
                                  "Memory write",
                                  "Memory write random",
                                  "Trash the stack",
                                  "Null function call",
                                  "abort"};
    for (uintptr_t i = 0; i < 8; ++i) {
        const std::string path = std::string("GameGFX/CRASH/SERIOUSLY IT'LL CRASH/OR ASSERT/") + titles[i];
        const i32 index = standin_debug_menu_find(menu_.context, path.c_str());
        ASSERT_GE(index, 0) << path;
        debug_menu_item_view item{};
        ASSERT_TRUE(standin_debug_menu_item(menu_.context, (u32)index, &item));
        EXPECT_EQ(item.kind, DEBUG_MENU_ACTION) << path;
        EXPECT_EQ(item.value_count, 0u);
        EXPECT_STREQ(item.description, "There's a reason for everything...");
        EXPECT_EQ((uintptr_t)item.variable, i) << path;
    }
    // The kit's own items came first; the configured screen is 600 high; the menu sits left, closed.
    EXPECT_GE(standin_debug_menu_find(menu_.context, "Debuginator/Settings/Alignment"), 0);
    EXPECT_EQ(debug_menu_screen_height(menu_.context), 600.0f);
    EXPECT_EQ(debuginator_ui_menu_width(&menu_), 0.0f);
}

// A left menu's width is 500 × openness (1.0 → 500, 0.5 → 250); once the menu is right-aligned,
// the width is 0 whatever the openness.
TEST_F(DebuginatorUi, MenuWidthIsZeroOnTheRightSide) {
    standin_debug_menu_set_layout(menu_.context, 1, 1.0f);
    EXPECT_EQ(debuginator_ui_menu_width(&menu_), 500.0f);
    standin_debug_menu_set_layout(menu_.context, 1, 0.5f);
    EXPECT_EQ(debuginator_ui_menu_width(&menu_), 250.0f);
    // Chosen through the kit's own alignment item: "Right" is -1.
    ASSERT_TRUE(standin_debug_menu_choose(menu_.context, "Debuginator/Settings/Alignment", 1));
    EXPECT_FALSE(debug_menu_is_left_aligned(menu_.context));
    EXPECT_EQ(debuginator_ui_menu_width(&menu_), 0.0f);
}

TEST_F(DebuginatorUi, TextIsAUiEntityFlippedIntoTheDebuginatorLayer) {
    const f32 at[2] = {10.0f, 20.0f};
    const u8 colour[4] = {1, 2, 3, 4};
    // An empty string creates no entity and adds nothing to frame_entities.
    debuginator_ui_draw_text("", at, colour, nullptr, &menu_);
    EXPECT_TRUE(g_log.created.empty());
    EXPECT_EQ(menu_.frame_entities.count, 0u);

    debuginator_ui_draw_text("Hello", at, colour, nullptr, &menu_);
    ASSERT_EQ(g_log.created.size(), 1u);
    const std::vector<entry_copy>& e = g_log.created[0];
    // Five entries, in order: font text, parent, position, size, colour.
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].key, key("UI_FONT_RAW_TEXT"));
    ASSERT_EQ(e[0].bytes.size(), 24u);
    // The font entry starts with km_hash of "default", and the 16 bytes after it are zero.
    EXPECT_EQ(read_as<u64>(e[0]), km_hash("default", 7));
    EXPECT_EQ(read_as<u64>(e[0], 8) | read_as<u64>(e[0], 16), 0u);
    EXPECT_EQ(e[1].key, key("FAMILY_SET_PARENT"));
    // Parent is the debuginator layer root set in SetUp.
    EXPECT_EQ(read_as<u16>(e[1]), 9);
    EXPECT_EQ(e[2].key, key("UI_BOUNDS_POSITION"));
    EXPECT_EQ(read_as<f32>(e[2]), 10.0f);
    EXPECT_EQ(read_as<f32>(e[2], 4), 573.0f); // 600 - 20 - 7
    EXPECT_EQ(read_as<u32>(e[2], 8), 3u);
    EXPECT_EQ(e[3].key, key("UI_BOUNDS_SIZE"));
    EXPECT_EQ(e[4].key, key("COLOR"));
    // Colour is the four given bytes plus an index byte; text uses index 0, rectangles 0 to 2.
    EXPECT_EQ(e[4].bytes, (std::vector<u8>{1, 2, 3, 4, 0}));
    ASSERT_EQ(g_log.bits.size(), 1u);
    // The new entity 200 gets mask 1 through the bitflag system.
    EXPECT_EQ(g_log.bits[0], (std::pair<u32, u16>{1, 200}));
    ASSERT_EQ(g_log.texts.size(), 1u);
    EXPECT_EQ(g_log.texts[0], (std::pair<u16, std::string>{200, "Hello"}));
    // Each drawn entity is remembered in frame_entities.
    ASSERT_EQ(menu_.frame_entities.count, 1u);
    EXPECT_EQ(menu_.frame_entities.data[0], 200);

    // Without a presentation state nothing is drawn.
    menu_.presentation = nullptr;
    debuginator_ui_draw_text("Hello", at, colour, nullptr, &menu_);
    const f32 size[2] = {5.0f, 5.0f};
    debuginator_ui_draw_rect(at, size, colour, &menu_);
    // Neither call created an entity once presentation was null.
    EXPECT_EQ(g_log.created.size(), 1u);
}

TEST_F(DebuginatorUi, RectangleIsAUiEntityWithThreeColourEntries) {
    const f32 at[2] = {10.0f, 20.0f};
    const f32 size[2] = {40.0f, 30.0f};
    const u8 colour[4] = {9, 8, 7, 6};
    debuginator_ui_draw_rect(at, size, colour, &menu_);
    ASSERT_EQ(g_log.created.size(), 1u);
    const std::vector<entry_copy>& e = g_log.created[0];
    // Eight entries: widget render with no data, parent, position, size, three colours, bitflag.
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[0].key, key("UI_WIDGET_RENDER"));
    EXPECT_TRUE(e[0].bytes.empty());
    EXPECT_EQ(read_as<u16>(e[1]), 9);
    EXPECT_EQ(read_as<f32>(e[2]), 10.0f);
    EXPECT_EQ(read_as<f32>(e[2], 4), 550.0f); // 600 - 20 - 30
    EXPECT_EQ(read_as<f32>(e[3]), 40.0f);
    EXPECT_EQ(read_as<f32>(e[3], 4), 30.0f);
    for (u8 i = 0; i < 3; ++i) {
        EXPECT_EQ(e[4 + i].key, key("COLOR"));
        EXPECT_EQ(e[4 + i].bytes, (std::vector<u8>{9, 8, 7, 6, i}));
    }
    EXPECT_EQ(e[7].key, key("BITFLAG"));
    EXPECT_EQ(read_as<u64>(e[7]), 0x800000u);
    EXPECT_EQ(read_as<u64>(e[7], 8), 0x800000u);
    // A rectangle sets no text.
    EXPECT_TRUE(g_log.texts.empty());
    ASSERT_EQ(menu_.frame_entities.count, 1u);
}

TEST_F(DebuginatorUi, SpawnAtCursorCreatesTheNamedEntityOnTheTileUnderTheCursor) {
    camera_init(&state_->camera, nullptr);
    camera_set_viewport(&state_->camera, 1600, 900);
    camera_set_world_size(&state_->camera, 100, 60);
    state_->camera.eye[0] = 30.0f;
    state_->camera.eye[1] = 20.0f;
    state_->camera.eye[2] = 100.0f;
    camera_update_matrices(&state_->camera);
    // gfx_manager only needs to differ from the UI manager, since create_entity logs which manager
    // it got.
    state_->gfx_manager = (entity_manager*)&menu_;
    // The base's last two values match the pixel the ray below is cast from.
    debug_overlay_base base{state_, menu_.context, &state_->camera, 800, 450};
    debug_menu_item_ref* item =
        debug_menu_add_item(menu_.context, nullptr, "GameGFX/Spn/dwarf", "", debuginator_ui_spawn_at_cursor,
                            &base, nullptr, nullptr, 0, 0);
    const i32 pixel[2] = {800, 450};
    f32 z4[3], z0[3], zm[3];
    // The expected tile comes from the same camera ray; z0 is the hit the spawned position is
    // compared with.
    camera_screen_ray_hit_plane(&state_->camera, pixel, z4, z0, zm);
    ASSERT_TRUE(standin_debug_menu_choose(menu_.context, "GameGFX/Spn/dwarf", 0));
    ASSERT_EQ(g_log.created.size(), 1u);
    EXPECT_EQ(g_log.managers[0], state_->gfx_manager);
    // Two records: the position, then the entity named by the path after "GameGFX/Spn/".
    ASSERT_EQ(g_log.template_hashes, (std::vector<u64>{0, km_hash("dwarf", 5)}));
    ASSERT_EQ(g_log.created[0].size(), 1u);
    const entry_copy& position = g_log.created[0][0];
    EXPECT_EQ(position.key, key("TRANSFORM_POSITION"));
    // x and y are the hit rounded up, and z is 0.1.
    EXPECT_EQ(read_as<f32>(position), std::ceil(z0[0]));
    EXPECT_EQ(read_as<f32>(position, 4), std::ceil(z0[1]));
    EXPECT_EQ(read_as<f32>(position, 8), 0.1f);

    // With the map far from the eye the tile under the cursor lies outside it: nothing is made.
    state_->camera.eye[0] = -500.0f;
    camera_update_matrices(&state_->camera);
    // Called directly with &menu_ as the last argument; no creation follows.
    debuginator_ui_spawn_at_cursor(item, nullptr, nullptr, &menu_);
    EXPECT_EQ(g_log.created.size(), 1u);
}

// Each character is 10 wide and every size is 25 high. word_wrap gives one row whose length is the
// text length plus 1 ("" → 1, "abcde" → 6).
TEST(DebuginatorText, SizeIsTenPerCharacterByTwentyFiveAndNothingWraps) {
    const struct {
        const char* text;
        f32 width;
        u32 row_length;
    } cases[] = {{"", 0.0f, 1}, {"abcde", 50.0f, 6}, {"x", 10.0f, 2}};
    for (const auto& c : cases) {
        const debug_menu_vec2 size = debuginator_ui_text_size(c.text, nullptr);
        EXPECT_EQ(size.x, c.width) << c.text;
        EXPECT_EQ(size.y, 25.0f);
        u32 rows = 0, lengths[4] = {};
        debuginator_ui_word_wrap(c.text, nullptr, 100.0f, &rows, lengths, 4);
        EXPECT_EQ(rows, 1u);
        EXPECT_EQ(lengths[0], c.row_length) << c.text;
    }
}

TEST(DebuginatorText, LogLineCarriesThePrefix) {
    testkit::print_capture capture;
    debuginator_ui_log("hello there");
    EXPECT_TRUE(capture.contains("Debuginator: hello there")) << capture.text();
}

// Bytes compare as unsigned: 'z' sorts before 0xC3, which would be negative as a signed char. A
// prefix sorts before the longer string, and equal strings are not less.
TEST(DebuginatorText, CstringLessComparesBytesUnsigned) {
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {{"abc", "abd", true}, {"abd", "abc", false}, {"abc", "abc", false},  {"ab", "abc", true},
                 {"abc", "ab", false}, {"", "a", true},       {"z", "\xC3\xA9", true}};
    for (auto c : cases)
        EXPECT_EQ(cstring_less(&c.a, &c.b), c.less) << c.a << " < " << c.b;
}

// ---- crash actions ----

void run_crash(uintptr_t test) {
    // The crash number rides in the item's first field, where the crash items keep it.
    debug_menu_item_ref item{(void*)test, nullptr};
    debuginator_ui_crash_action(&item, nullptr, nullptr, nullptr);
}

TEST(DebuginatorCrash, AssertDivideTrashAndUnknownNumbersDoNothing) {
    // 0, 1 and 5 (assert, divide by zero, trash the stack) return, as do numbers past 7.
    for (uintptr_t test : {0u, 1u, 5u, 8u, 1000u})
        run_crash(test);
    SUCCEED();
}

using DebuginatorCrashDeathTest = testing::Test;

TEST_F(DebuginatorCrashDeathTest, AbortEndsTheProcess) {
    // 7 is the abort item.
    EXPECT_DEATH(run_crash(7), "");
}

TEST_F(DebuginatorCrashDeathTest, FaultTestsEndTheProcessBySignal) {
    // 2, 3, 4 and 6 are the null dereference, the two memory writes and the null function call.
    for (uintptr_t test : {2u, 3u, 4u, 6u})
        EXPECT_DEATH(run_crash(test), "") << test;
}

// ---- settings file ----

std::string golden(const char* name) {
    return testkit::read_file(std::string(KM_GOLDEN_DIR) + "/" + name);
}

class DebuginatorSettings : public DebuginatorUi {
  protected:
    // Home is a fresh temp dir with a trailing slash; the home path is read back so that file_
    // names the file the save writes.
    void SetUp() override {
        DebuginatorUi::SetUp();
        filesystem_set_home_path((dir_.path() + "/").c_str());
        char home[1024];
        ASSERT_GT(filesystem_get_home_path(home, sizeof home), 0);
        filesystem_create_directories_in_path(home);
        file_ = std::string(home) + "debuginator_settings.json";
    }
    void TearDown() override {
        // Clears the switch and the home path so later tests see neither.
        set_unstable(nullptr);
        filesystem_set_home_path("");
        DebuginatorUi::TearDown();
    }
    void set_unstable(const char* value) {
        // The option is reset to not given first; a null value leaves it that way.
        command_option_set_value_list(&test_option_unstable, COMMAND_OPTION_NOT_GIVEN);
        if (value == nullptr) return;
        const char* values[1] = {value};
        command_option_set_values_cstr(&test_option_unstable, values, 1);
    }
    testkit::temp_dir dir_{"km_debuginator"};
    std::string file_;
};

TEST_F(DebuginatorSettings, WithNothingChosenTheFileHoldsOnlyItsFrame) {
    ASSERT_TRUE(debuginator_ui_save_settings(menu_.context));
    EXPECT_EQ(testkit::read_file(file_), golden("debuginator_settings_empty.json"));
    // 28 bytes: the 20-byte opening and the 8-byte closing seen in the long-lines test, with no
    // setting lines.
    EXPECT_EQ(testkit::read_file(file_).size(), 28u);
    // No temporary file is left beside it.
    EXPECT_FALSE(testkit::file_exists(file_ + ".tmp"));
}

// Only items with a chosen value are written, so Untouched is absent; the quote in the path and
// the backslash and tab in the chosen title must appear escaped.
TEST_F(DebuginatorSettings, ChosenValuesAreWrittenEscaped) {
    u8 logging = 0, untouched = 0, quote = 0;
    static const char* const titles[2] = {"zero", "back\\slash\ttab"};
    static const u8 values[2] = {0, 1};
    debug_menu_add_bool_item(menu_.context, "Game/Systems/Claim/Logging", "", &logging);
    debug_menu_add_item(
        menu_.context, nullptr, "GameGFX/Quote \"q\"", "",
        [](debug_menu_item_ref* item, const void* v, const char*, void*) {
            *(u8*)item->user_data = *(const u8*)v;
        },
        &quote, titles, values, 2, 1);
    debug_menu_add_bool_item(menu_.context, "GameGFX/Untouched", "", &untouched);
    ASSERT_TRUE(standin_debug_menu_choose(menu_.context, "Game/Systems/Claim/Logging", 1));
    ASSERT_TRUE(standin_debug_menu_choose(menu_.context, "GameGFX/Quote \"q\"", 1));
    EXPECT_EQ(quote, 1);
    ASSERT_TRUE(debuginator_ui_save_settings(menu_.context));
    EXPECT_EQ(testkit::read_file(file_), golden("debuginator_settings_escaped.json"));
}

TEST_F(DebuginatorSettings, LongLinesAreWrittenWholeAndOnce) {
    // 40 lines of about 150 bytes (over the 1024 inline bytes) and one line of 2100 bytes (over
    // both the 512-byte line and the first heap block's share of it).
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back("Game/Long/" + std::to_string(100 + i) + "/" + std::string(120, 'a' + i % 26));
    paths.push_back("Game/Huge/" + std::string(2100, 'h'));
    std::vector<u8> bytes(paths.size(), 0);
    for (size_t i = 0; i < paths.size(); ++i) {
        debug_menu_add_bool_item(menu_.context, paths[i].c_str(), "", &bytes[i]);
        ASSERT_TRUE(standin_debug_menu_choose(menu_.context, paths[i].c_str(), 1));
    }
    ASSERT_TRUE(debuginator_ui_save_settings(menu_.context));
    std::string expected = "{\n    \"settings\": {\n";
    for (size_t i = 0; i < paths.size(); ++i)
        expected += "        \"" + paths[i] + "\": \"True\"" + (i + 1 < paths.size() ? ",\n" : " \n");
    expected += "    }\n}\n";
    EXPECT_EQ(testkit::read_file(file_), expected);
}

TEST_F(DebuginatorSettings, UnstableRunsWriteNoFile) {
    set_unstable("true");
    EXPECT_TRUE(debuginator_ui_is_unstable());
    EXPECT_FALSE(debuginator_ui_save_settings(menu_.context));
    EXPECT_FALSE(testkit::file_exists(file_));
    set_unstable("false");
    EXPECT_FALSE(debuginator_ui_is_unstable());
    EXPECT_TRUE(debuginator_ui_save_settings(menu_.context));
    EXPECT_TRUE(testkit::file_exists(file_));
}

// A save whose writes fail (here the process may write no byte to a file) reports why and keeps
// the old file whole; nothing of the new one is left beside it.
TEST_F(DebuginatorSettings, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    ASSERT_TRUE(testkit::write_file(file_, "old settings"));
    // The save runs in a child whose file size limit is 0, so writing any byte fails. The child
    // passes only if the save returned false and printed "settings not saved".
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_FSIZE, 0, [this] {
        testkit::print_capture capture;
        return !debuginator_ui_save_settings(menu_.context) && capture.contains("settings not saved");
    })) << "the failed save was not reported";
    EXPECT_EQ(testkit::read_file(file_), "old settings");
    // The folder listing should count ".", ".." and the settings file.
    const std::string folder = file_.substr(0, file_.rfind('/') + 1);
    EXPECT_EQ(filesystem_list_directory_files(folder.c_str(), nullptr, false, nullptr, nullptr, 0), 3u)
        << "only . .. and the settings file";
}

// A link planted at the name the file's temporary once had is neither followed nor truncated.
// The file is written under the longest home the launcher takes; under a home longer than any
// path it is not, and the log says why.
TEST_F(DebuginatorSettings, IsWrittenUnderTheLongestHomeAndSaysWhenItsPathIsTooLong) {
    // A home over 2047 characters long is still accepted and written to.
    filesystem_set_home_path(deep_folder(dir_.path(), 2047).c_str());
    char home[FILESYSTEM_PATH_SIZE];
    ASSERT_GT(filesystem_get_home_path(home, sizeof home), 2047);
    filesystem_create_directories_in_path(home);
    ASSERT_TRUE(debuginator_ui_save_settings(menu_.context));
    EXPECT_EQ(testkit::read_file(std::string(home) + "debuginator_settings.json"),
              golden("debuginator_settings_empty.json"));

    testkit::print_capture capture;
    // While this documents folder 4080 deep exists, the save fails and logs the too-long reason.
    const long_documents_folder documents(dir_.path(), 4080);
    EXPECT_FALSE(debuginator_ui_save_settings(menu_.context));
    EXPECT_TRUE(capture.contains("settings not saved: the home folder's path is too long")) << capture.text();
}

// A symlink at file_ + ".tmp" points at another file; after the save that file keeps its text, and
// the settings file holds the empty frame.
TEST_F(DebuginatorSettings, APlantedLinkBesideTheFileIsNotFollowed) {
    const std::string victim = dir_.path() + "/victim";
    ASSERT_TRUE(testkit::write_file(victim, "victim"));
    ASSERT_EQ(symlink(victim.c_str(), (file_ + ".tmp").c_str()), 0);
    ASSERT_TRUE(debuginator_ui_save_settings(menu_.context));
    EXPECT_EQ(testkit::read_file(victim), "victim");
    EXPECT_EQ(testkit::read_file(file_), golden("debuginator_settings_empty.json"));
}

TEST(DebuginatorSettingLine, ALineThatDoesNotFitLeavesTheBufferAsItWas) {
    debuginator_settings_buffer buffer;
    small_vector_init(&buffer);
    // A line is 16 bytes (eight spaces, four quotes, ": " and ",\n") plus the key and the value.
    const std::string key_text(990, 'k');
    // 990 + 16 + 1 = 1007 bytes, still inline.
    ASSERT_TRUE(debuginator_ui_save_setting(key_text.c_str(), "v", &buffer));
    const u32 used = small_vector_size(&buffer);
    EXPECT_EQ(used, 1007u);
    // 17 bytes of room left: a 23-byte line does not fit.
    EXPECT_FALSE(debuginator_ui_save_setting("kkkkkk", "v", &buffer));
    // A refused line leaves the size as it was and does not move the buffer to the heap.
    EXPECT_EQ(small_vector_size(&buffer), used);
    EXPECT_FALSE(small_vector_is_heap(&buffer));
}

// ---- remote switches ----

u32 g_callback_calls = 0;
// Counts calls and copies the chosen byte into the owner's byte at user_data.
void counting_set(debug_menu_item_ref* item, const void* value, const char*, void*) {
    g_callback_calls++;
    *(u8*)item->user_data = *(const u8*)value;
}

// The memset zeroes the record first, so strncpy with size − 1 always leaves a terminator in both
// text fields.
debug_remote_bool_item record(const char* path, u8* value, u32 flags = 0,
                              debug_remote_bool_change_fn on_change = counting_set) {
    debug_remote_bool_item r;
    std::memset(&r, 0, sizeof r);
    r.flags = flags;
    std::strncpy(r.path, path, sizeof r.path - 1);
    std::strncpy(r.description, "remote", sizeof r.description - 1);
    r.value = value;
    r.on_change = on_change;
    return r;
}

// The records placed 4 bytes into a payload, as the sync stream holds them.
std::vector<u8> payload(const std::vector<debug_remote_bool_item>& records) {
    // The first 4 bytes stay zero; add() passes the address just past them.
    std::vector<u8> bytes(4 + records.size() * sizeof(debug_remote_bool_item));
    for (size_t i = 0; i < records.size(); ++i)
        std::memcpy(bytes.data() + 4 + i * sizeof(debug_remote_bool_item), &records[i], sizeof records[i]);
    return bytes;
}

class RemoteItems : public testing::Test {
  protected:
    void SetUp() override { menu_ = debug_menu_create(); }
    void TearDown() override { debug_menu_destroy(menu_); }
    // length is in bytes, counted from the first record.
    void add(const std::vector<u8>& bytes, i32 length) {
        debuginator_ui_add_remote_bool_items((const debug_remote_bool_item*)(bytes.data() + 4), length,
                                             menu_);
    }
    debug_menu_context* menu_ = nullptr;
};

// A record is added only if all of its 664 bytes lie within length, and zero or negative lengths
// add nothing. The record with flags 1 is skipped, so C becomes the third item only at 2656.
TEST_F(RemoteItems, OnlyWholeRecordsWithinTheLengthAreAdded) {
    u8 a = 0, b = 0, c = 0;
    const std::vector<u8> bytes = payload(
        {record("Game/A", &a), record("Game/B", &b), record("Game/Skipped", &c, 1), record("Game/C", &c)});
    const struct {
        i32 length;
        u32 items;
    } cases[] = {{0, 0}, {-664, 0}, {663, 0}, {664, 1}, {1328, 2}, {1991, 2}, {1992, 2}, {2656, 3}};
    for (const auto& k : cases) {
        // A fresh menu per case keeps counts from adding up across cases.
        debug_menu_destroy(menu_);
        menu_ = debug_menu_create();
        add(bytes, k.length);
        EXPECT_EQ(standin_debug_menu_item_count(menu_), k.items) << k.length;
    }
    EXPECT_LT(standin_debug_menu_find(menu_, "Game/Skipped"), 0);
}

// A record with a null value or a null on_change is dropped.
TEST_F(RemoteItems, RecordsWithoutValueOrCallbackAreSkipped) {
    u8 a = 0;
    add(payload({record("Game/NoValue", nullptr), record("Game/NoCallback", &a, 0, nullptr),
                 record("Game/A", &a)}),
        3 * 664);
    EXPECT_EQ(standin_debug_menu_item_count(menu_), 1u);
    EXPECT_GE(standin_debug_menu_find(menu_, "Game/A"), 0);
}

// Unterminated texts are read only up to their field sizes: 128 bytes for the path, 512 for the
// description.
TEST_F(RemoteItems, TextsAreReadWithinTheirFields) {
    u8 a = 0;
    debug_remote_bool_item r = record("", &a);
    std::memset(r.path, 'p', sizeof r.path);               // no terminator
    std::memset(r.description, 'd', sizeof r.description); // none here either
    add(payload({r}), 664);
    debug_menu_item_view item{};
    ASSERT_TRUE(standin_debug_menu_item(menu_, 0, &item));
    EXPECT_EQ(std::string(item.path), std::string(128, 'p'));
    EXPECT_EQ(std::string(item.description), std::string(512, 'd'));
}

// The owner's byte sets both the default and the selection. A saved "False" for Game/Saved
// overrides only the selection, and hot_index follows the selection.
TEST_F(RemoteItems, ASetByteBecomesTheDefaultAndTheChoiceUnlessSaved) {
    u8 on = 1, off = 0, saved = 1;
    standin_debug_menu_set_saved_value(menu_, "Game/Saved", "False");
    add(payload({record("Game/On", &on), record("Game/Off", &off), record("Game/Saved", &saved)}), 3 * 664);
    const struct {
        const char* path;
        i32 default_index, selected;
    } cases[] = {{"Game/On", 1, 1}, {"Game/Off", 0, 0}, {"Game/Saved", 1, 0}};
    for (const auto& c : cases) {
        debug_menu_item_state state{};
        ASSERT_TRUE(standin_debug_menu_item_state(menu_, c.path, &state)) << c.path;
        EXPECT_EQ(state.edit_type, DEBUG_MENU_EDIT_BOOL) << c.path;
        EXPECT_EQ(state.default_index, c.default_index) << c.path;
        EXPECT_EQ(state.selected_index, c.selected) << c.path;
        EXPECT_EQ(state.hot_index, c.selected) << c.path;
    }
    debug_menu_item_view item{};
    ASSERT_TRUE(standin_debug_menu_item(menu_, 0, &item));
    ASSERT_EQ(item.value_count, 2u);
    EXPECT_STREQ(item.titles[0], "False");
    EXPECT_STREQ(item.titles[1], "True");
}

// The second add of the same paths adds no items. Choosing calls the record's own on_change, which
// writes the owner's byte.
TEST_F(RemoteItems, TheSamePayloadTwiceKeepsOneItemPerPathAndChoicesReachTheOwner) {
    u8 a = 0, b = 1;
    const std::vector<u8> bytes =
        payload({record("Game/A", &a), record("Game/B", &b, 0, debug_remote_bool_item_set_value)});
    add(bytes, 1328);
    add(bytes, 1328);
    EXPECT_EQ(standin_debug_menu_item_count(menu_), 2u);
    g_callback_calls = 0;
    ASSERT_TRUE(standin_debug_menu_choose(menu_, "Game/A", 1));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(g_callback_calls, 1u);
    ASSERT_TRUE(standin_debug_menu_choose(menu_, "Game/B", 0));
    EXPECT_EQ(b, 0);
}

// The list's own allocator: counts what it hands out and takes back.
struct counting_allocator {
    u32 allocations = 0, frees = 0;
    std::vector<void*> live;
};
// Counts and keeps each block, so the test can free whatever the list still holds.
void* list_alloc(void* user, u64 size) {
    counting_allocator* a = (counting_allocator*)user;
    a->allocations++;
    void* block = ::operator new(size);
    a->live.push_back(block);
    return block;
}
void list_free(void* user, void* block) {
    counting_allocator* a = (counting_allocator*)user;
    a->frees++;
    for (size_t i = 0; i < a->live.size(); ++i)
        if (a->live[i] == block) a->live.erase(a->live.begin() + (long)i);
    ::operator delete(block);
}

// Capacity starts at 1 and doubles to 2, then 4, as items are added.
TEST(RemoteItemList, DoublesWhenFullAndClearingKeepsTheStorage) {
    counting_allocator allocator;
    debug_remote_bool_item_list* list =
        debug_remote_bool_item_list_create(1, list_alloc, list_free, &allocator);
    u8 values[3] = {0, 1, 0};
    const struct {
        const char* path;
        u32 capacity;
    } steps[] = {{"Game/One", 1}, {"Game/Two", 2}, {"Game/Three", 4}};
    for (u32 i = 0; i < 3; ++i) {
        debug_remote_bool_item_list_add(list, steps[i].path, "d", &values[i]);
        EXPECT_EQ(list->count, i + 1);
        EXPECT_EQ(list->capacity, steps[i].capacity) << steps[i].path;
    }
    EXPECT_STREQ(list->items[0].path, "Game/One"); // copied across both growths
    u32 length = 0;
    const debug_remote_bool_item* items = debug_remote_bool_item_list_items(list, &length);
    // Three records of 664 bytes each make 1992.
    EXPECT_EQ(length, 1992u);
    EXPECT_EQ(items[2].value, &values[2]);
    EXPECT_EQ((void*)items[2].on_change, (void*)debug_remote_bool_item_set_value);
    // After a clear, the next add reuses the capacity of 4 and allocates nothing.
    const u32 allocations = allocator.allocations;
    debug_remote_bool_item_list_clear(list);
    debug_remote_bool_item_list_add_with_callback(list, "Game/Again", "d", &values[0], counting_set);
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(list->capacity, 4u);
    EXPECT_EQ(allocator.allocations, allocations);
    EXPECT_STREQ(list->items[0].path, "Game/Again");
    EXPECT_EQ((void*)list->items[0].on_change, (void*)counting_set);
    // A path longer than its field is cut within it.
    debug_remote_bool_item_list_add(list, std::string(300, 'x').c_str(), "d", &values[0]);
    // 127 characters plus the terminator fill the 128-byte field.
    EXPECT_EQ(std::strlen(list->items[1].path), 127u);
    // Iterates a copy, since list_free erases from live.
    for (void* block : std::vector<void*>(allocator.live))
        list_free(&allocator, block);
}

TEST(RemoteItemList, SetValueWritesTheOwnersByte) {
    u8 owner = 0;
    const u8 one = 1;
    debug_menu_item_ref item{&owner, nullptr};
    // Writes the chosen byte into the byte user_data points at.
    debug_remote_bool_item_set_value(&item, &one, "True", nullptr);
    EXPECT_EQ(owner, 1);
}

} // namespace
