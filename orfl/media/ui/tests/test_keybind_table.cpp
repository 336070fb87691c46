// The presentation's options and the table of rebindable actions, as registered at load.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "core/command_option.h"
#include "km_sys/hash.h"
#include "orfl/media/base/gamegfx_base.h"
#include "orfl/media/base/name_constants.h"
#include "core/tests/support/testkit.h"

namespace {

using testkit::hash_of;

// Returns null when no option of that name is registered.
const command_option* option_named(const char* name) {
    command_option_handle handle{};
    command_option_find(&handle, name);
    return handle.option;
}

// One expected registration: the option name, the source line recorded for it, its value type and
// its description.
struct expected_option {
    const char* name;
    u32 line;
    u32 type;
    const char* description;
};

TEST(GamegfxBaseOptions, EveryOptionHasItsLineTypeAndOneValue) {
    std::vector<expected_option> rows = {
        {"playfront-ui-debugnames", 53, COMMAND_OPTION_BOOL, "Enables/disables debugnames for ui entities"},
        {"playfront-gfx-debugnames", 61, COMMAND_OPTION_BOOL, "Enables/disables debugnames for gfx entities"},
        {"playfront-tutorial", 68, COMMAND_OPTION_BOOL, "Enables/disables tutorial"},
        {"playfront-show-dwarf-names", 75, COMMAND_OPTION_BOOL,
         "Enables/disables showing dwarf names when zoomed out"},
        {"playfront-always-show-dwarf-names", 82, COMMAND_OPTION_BOOL,
         "Enables/disables showing dwarf names always"},
        {"playfront-buildmenu-text", 89, COMMAND_OPTION_BOOL,
         "Enables/disables showing text for Build Menu entries"},
        {"playfront-overworld-pause", 96, COMMAND_OPTION_BOOL, "Enables/disables autopause for Overworld"},
        {"playfront-arachnophobia", 103, COMMAND_OPTION_BOOL, "Spiders"},
        {"playfront-unstable", 110, COMMAND_OPTION_BOOL, ""},
        {"playfront-ol-alerts", 144, COMMAND_OPTION_STRING, "---"},
        {"playfront-ol-dwarves", 145, COMMAND_OPTION_STRING, "---"},
        {"playfront-ol-cave_missions", 146, COMMAND_OPTION_STRING, "---"},
        {"playfront-ol-buildings", 147, COMMAND_OPTION_STRING, "---"},
        {"playfront-ol-ow_missions", 148, COMMAND_OPTION_STRING, "---"},
        {"playfront-ol-ow_locations", 149, COMMAND_OPTION_STRING, "---"},
    };
    // The key-binding options in registration order, lines 113 to 143 (set-priority before attack).
    const char* keys[] = {"pause",
                          "speed1",
                          "speed2",
                          "speed3",
                          "command-cancel",
                          "command-mine",
                          "command-place-tile",
                          "command-infrastructure",
                          "command-room",
                          "command-destroy",
                          "command-move-to",
                          "command-set-prio",
                          "command-attack",
                          "dwarfelopedia",
                          "overworld",
                          "research",
                          "logbook",
                          "ledger",
                          "jobbroker",
                          "recruitment",
                          "camera-up-0",
                          "camera-up-1",
                          "camera-down-0",
                          "camera-down-1",
                          "camera-left-0",
                          "camera-left-1",
                          "camera-right-0",
                          "camera-right-1",
                          "screenshot",
                          "screenshot-world",
                          "screenshot-ui"};
    // The names are built in full before any c_str is taken, so the pointers stored in rows stay
    // valid; adding to the vector after taking them could move the strings.
    std::vector<std::string> key_names;
    for (u32 i = 0; i < 31; ++i)
        key_names.push_back(std::string("playfront-key-") + keys[i]);
    for (u32 i = 0; i < 31; ++i)
        rows.push_back({key_names[i].c_str(), 113 + i, COMMAND_OPTION_STRING, "---"});
    ASSERT_EQ(rows.size(), 46u);
    for (const expected_option& row : rows) {
        const command_option* node = option_named(row.name);
        ASSERT_NE(node, nullptr) << row.name;
        EXPECT_EQ(node->line, row.line) << row.name;
        EXPECT_EQ(node->value_type, row.type) << row.name;
        EXPECT_STREQ(node->file, "orfl/media/gamegfx_base") << row.name;
        EXPECT_STREQ(node->description, row.description) << row.name;
        EXPECT_EQ(node->arg_count, 1u) << row.name;
        EXPECT_EQ(node->short_name, 0) << row.name;
        EXPECT_EQ(node->prefix, 0) << row.name;
        EXPECT_EQ(node->attached_value, 0) << row.name;
        EXPECT_EQ(node->required, 0) << row.name;
        // No default is registered: an option nobody gave holds nothing.
        EXPECT_EQ(node->values, COMMAND_OPTION_NOT_GIVEN) << row.name;
    }
    // Exactly these 46 come from this source.
    u32 from_source = 0;
    // Walks the global option list and counts the nodes whose recorded file matches this source,
    // so any extra option registered from it fails the count.
    for (const command_option* node = command_option_list_head(); node != nullptr; node = node->next)
        if (node->file != nullptr && std::strcmp(node->file, "orfl/media/gamegfx_base") == 0) ++from_source;
    EXPECT_EQ(from_source, 46u);
}

// The table puts attack at index 11 and set-priority at 12, the reverse of the order in which
// their options are registered.
TEST(GamegfxBaseOptions, KeyBindingRowsNameTheirLabelActionAndOption) {
    struct row {
        u32 index;
        const char* label;
        const char* action;
        const char* option;
    } rows[] = {
        {0, "OPTION_KEY_PAUSE", "GAME_INPUT_SPEED_PAUSE", "playfront-key-pause"},
        {7, "OPTION_COMMAND_BUILD_INFRASTRUCTURE", "GAME_INPUT_COMMAND_BUILD_INFRASTRUCTURE",
         "playfront-key-command-infrastructure"},
        {11, "OPTION_COMMAND_ATTACK", "GAME_INPUT_COMMAND_ATTACK", "playfront-key-command-attack"},
        {12, "OPTION_COMMAND_SET_PRIO", "GAME_INPUT_COMMAND_SET_PRIO", "playfront-key-command-set-prio"},
        {18, "OPTION_WINDOW_JOBBROKER", "GAME_INPUT_WINDOW_JOB_BROKER", "playfront-key-jobbroker"},
        {22, "OPTION_CAMERA_DOWN_0", "GAME_INPUT_CAMERA_DOWN_0", "playfront-key-camera-down-0"},
        {30, "OPTION_SCREENSHOT_UI", "GAME_INPUT_SCREENSHOT_UI", "playfront-key-screenshot-ui"},
    };
    for (const row& r : rows) {
        const keybind_record& k = keybind_table[r.index];
        EXPECT_STREQ(k.label, r.label) << r.index;
        EXPECT_STREQ(k.action.name, r.action) << r.index;
        EXPECT_EQ(k.action.hash, hash_of(r.action)) << r.index;
        EXPECT_STREQ(k.option, r.option) << r.index;
    }
    // Every row: the name zero-padded to 56 bytes, its option registered, labels distinct.
    std::map<std::string, u32> labels;
    for (u32 i = 0; i < KEYBIND_RECORD_COUNT; ++i) {
        const keybind_record& k = keybind_table[i];
        const u64 n = std::strlen(k.action.name);
        // Every byte after the name, up to the size of the name field, must be zero.
        for (u64 b = n; b < sizeof(k.action.name); ++b)
            EXPECT_EQ(k.action.name[b], 0) << i;
        EXPECT_EQ(k.action.hash, hash_of(k.action.name)) << i;
        EXPECT_NE(option_named(k.option), nullptr) << k.option;
        labels[k.label]++;
    }
    // The map's size equals the row count only when no two rows share a label.
    EXPECT_EQ(labels.size(), (size_t)KEYBIND_RECORD_COUNT);
}

TEST(GamegfxBaseOptions, MediaRuntimeNamesInTheirOrder) {
    const char* spawn[6] = {"SPAWN_POS_X", "SPAWN_POS_Y", "SPAWN_POS_Z", "OFFSET_X", "OFFSET_Y", "OFFSET_Z"};
    // The six spawn keys are checked position by position, so a change in their order fails the
    // test.
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(spawn_position_keys[i], hash_of(spawn[i])) << spawn[i];
    EXPECT_EQ(currently_in_overworld_hash, hash_of("CURRENTLY_IN_OVERWORLD"));
    EXPECT_STREQ(orfl_event_spawn_gfx_entity.name, "ORFL_EVENT_SPAWN_GFX_ENTITY");
    EXPECT_EQ(orfl_event_spawn_gfx_entity.hash, hash_of("ORFL_EVENT_SPAWN_GFX_ENTITY"));
    // The camera's list goes up, left, down, right; the table's rows up, down, left, right.
    EXPECT_EQ(g_camera_input_actions.hash[2], hash_of("GAME_INPUT_CAMERA_LEFT_0"));
    // Index 22 in the table is down-0, while the camera's own list holds left-0 at index 2.
    EXPECT_STREQ(keybind_table[22].action.name, "GAME_INPUT_CAMERA_DOWN_0");
}

} // namespace
