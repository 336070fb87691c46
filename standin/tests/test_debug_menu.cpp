// The debug-menu kit: bool items are kept with their path, description and variable, one item per
// path, and a choice writes the variable the owner handed in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standin/debug_menu/debug_menu.h"

namespace {

// Items are read back by index, in the order they were added. A choice writes 1 for any non-zero
// value and 0 for zero.
TEST(DebugMenuStandin, BoolItemsAreKeptAndChosenThroughTheirVariable) {
    debug_menu_context* menu = debug_menu_create();
    u8 bones = 0, pipeline = 1, other = 0;
    debug_menu_add_bool_item(menu, "Media/Attach/Debug bones and joints", nullptr, &bones);
    debug_menu_add_bool_item(menu, "Media/Model Component System/Pipelines/_model", "opaque models",
                             &pipeline);
    ASSERT_EQ(standin_debug_menu_item_count(menu), 2u);

    debug_menu_item_view item{};
    // Index 1 is the second item added.
    ASSERT_TRUE(standin_debug_menu_item(menu, 1, &item));
    EXPECT_STREQ(item.path, "Media/Model Component System/Pipelines/_model");
    EXPECT_STREQ(item.description, "opaque models");
    EXPECT_EQ(item.kind, DEBUG_MENU_BOOL);
    EXPECT_EQ(item.variable, &pipeline);
    ASSERT_TRUE(standin_debug_menu_item(menu, 0, &item));
    // A null description reads back as the empty string.
    EXPECT_STREQ(item.description, ""); // none given
    // Index 2 equals the count, so it is out of range.
    EXPECT_FALSE(standin_debug_menu_item(menu, 2, &item));

    // A choice writes 1 or 0 into the owner's byte; an unknown path writes nothing.
    EXPECT_TRUE(standin_debug_menu_choose(menu, "Media/Attach/Debug bones and joints", 7));
    // The 7 passed in is stored as 1.
    EXPECT_EQ(bones, 1);
    EXPECT_TRUE(standin_debug_menu_choose(menu, "Media/Model Component System/Pipelines/_model", 0));
    EXPECT_EQ(pipeline, 0);
    EXPECT_FALSE(standin_debug_menu_choose(menu, "Media/Attach/Nothing", 1));

    // The same path again binds the newer variable in the one item.
    debug_menu_add_bool_item(menu, "Media/Attach/Debug bones and joints", nullptr, &other);
    // Re-adding a path does not add an item: the count stays at 2.
    EXPECT_EQ(standin_debug_menu_item_count(menu), 2u);
    EXPECT_EQ(standin_debug_menu_find(menu, "Media/Attach/Debug bones and joints"), 0);
    // The choice now writes into `other`, the variable bound last.
    EXPECT_TRUE(standin_debug_menu_choose(menu, "Media/Attach/Debug bones and joints", 1));
    EXPECT_EQ(other, 1);

    // Without a menu nothing is kept and nothing breaks.
    debug_menu_add_bool_item(nullptr, "Media/Attach/Debug bones and joints", nullptr, &bones);
    // A null menu counts as zero items.
    EXPECT_EQ(standin_debug_menu_item_count(nullptr), 0u);
    debug_menu_destroy(menu);
}

// The context is built in caller-owned memory of DEBUG_MENU_CONTEXT_SIZE bytes. With
// create_default_items on, it starts with one item of its own, the Left/Right alignment choice.
TEST(DebugMenuStandin, ContextBuiltInGivenMemoryWithTheKitsOwnItems) {
    debug_menu_config config;
    debug_menu_default_config(&config);
    EXPECT_EQ(config.create_default_items, 1);
    EXPECT_EQ(config.alignment, 1);
    // Its height comes back from debug_menu_screen_height.
    config.screen_resolution = {800.0f, 600.0f};
    std::vector<u8> memory(DEBUG_MENU_CONTEXT_SIZE);
    debug_menu_context* menu = debug_menu_create(&config, memory.data());
    // The context sits at the start of the given buffer.
    ASSERT_EQ((void*)menu, (void*)memory.data());
    EXPECT_EQ(debug_menu_screen_height(menu), 600.0f);
    ASSERT_EQ(standin_debug_menu_item_count(menu), 1u);
    debug_menu_item_view item{};
    ASSERT_TRUE(standin_debug_menu_item(menu, 0, &item));
    EXPECT_STREQ(item.path, "Debuginator/Settings/Alignment");
    EXPECT_STREQ(item.titles[0], "Left");
    EXPECT_STREQ(item.titles[1], "Right");
    EXPECT_TRUE(debug_menu_is_left_aligned(menu));
    // Choice 1 is the second title, "Right", so the menu is no longer left aligned.
    ASSERT_TRUE(standin_debug_menu_choose(menu, "Debuginator/Settings/Alignment", 1));
    EXPECT_FALSE(debug_menu_is_left_aligned(menu));
    debug_menu_destroy(menu);

    // The same memory is used again after destroy. With defaults off, no item is created.
    config.create_default_items = 0;
    menu = debug_menu_create(&config, memory.data());
    EXPECT_EQ(standin_debug_menu_item_count(menu), 0u);
    debug_menu_destroy(menu);
}

u32 g_action_calls = 0;
// Starts non-null so the test can see the action set it to null.
const void* g_action_value = &g_action_calls;
// Counts its calls and keeps the value it was given. An action item is chosen with no title.
void action(debug_menu_item_ref*, const void* value, const char* title, void*) {
    g_action_calls++;
    g_action_value = value;
    EXPECT_EQ(title, nullptr);
}

// Adding an item by path creates a folder for each part of the path except the last. The last part
// is the item itself.
TEST(DebugMenuStandin, FoldersFollowThePathsAndActionsRunWithoutAValue) {
    debug_menu_context* menu = debug_menu_create();
    debug_menu_item_ref* item =
        debug_menu_add_item(menu, nullptr, "Tools/Crash/Now", "d", action, nullptr, nullptr, nullptr, 0, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(standin_debug_menu_folder_exists(menu, "Tools"));
    EXPECT_TRUE(standin_debug_menu_folder_exists(menu, "Tools/Crash"));
    EXPECT_FALSE(standin_debug_menu_folder_exists(menu, "Tools/Crash/Now"));
    // Added again under the same path: the same item, set up again.
    EXPECT_EQ(
        debug_menu_add_item(menu, nullptr, "Tools/Crash/Now", "d2", action, nullptr, nullptr, nullptr, 0, 0),
        item);
    // The second add returned the first item, so the count stays at 1.
    EXPECT_EQ(standin_debug_menu_item_count(menu), 1u);

    debug_menu_item_ref* folder = debug_menu_child_folder(menu, debug_menu_root(menu), "Tools");
    ASSERT_NE(folder, nullptr);
    // Folder lookup needs the whole title; the prefix "Cra" matches nothing.
    EXPECT_EQ(debug_menu_child_folder(menu, folder, "Cra"), nullptr); // whole titles only
    folder = debug_menu_child_folder(menu, folder, "Crash");
    ASSERT_NE(folder, nullptr);
    debug_menu_set_collapsed(menu, folder, true);
    // Collapsing "Tools/Crash" leaves its parent "Tools" open.
    EXPECT_TRUE(standin_debug_menu_folder_collapsed(menu, "Tools/Crash"));
    EXPECT_FALSE(standin_debug_menu_folder_collapsed(menu, "Tools"));

    char buffer[512];
    u32 capacity = sizeof buffer;
    debug_menu_item_full_path(menu, item, buffer, &capacity);
    EXPECT_STREQ(buffer, "Tools/Crash/Now");
    char small[6];
    capacity = sizeof small;
    // Six bytes hold "Tools" and its terminator. The capacity then reads 16: the 15 characters of
    // "Tools/Crash/Now" plus one.
    debug_menu_item_full_path(menu, item, small, &capacity);
    EXPECT_STREQ(small, "Tools");
    EXPECT_EQ(capacity, 16u);

    // Reset here, because the earlier adds could have run nothing but the count must be exact.
    g_action_calls = 0;
    ASSERT_TRUE(standin_debug_menu_choose(menu, "Tools/Crash/Now", 0));
    EXPECT_EQ(g_action_calls, 1u);
    // An action is run with a null value.
    EXPECT_EQ(g_action_value, nullptr);
    // An action item saves the empty string.
    EXPECT_STREQ(debug_menu_saved_value(menu, "Tools/Crash/Now"), "");
    debug_menu_destroy(menu);
}

// Appends "key=value". It returns false once three lines are held: true after the first and
// second, false after the third.
bool collect(const char* key, const char* value, void* user) {
    auto* lines = (std::vector<std::string>*)user;
    lines->push_back(std::string(key) + "=" + value);
    return lines->size() < 3; // refuses the third line
}

// Only items whose variable differs from its value when added are saved, as True or False, in the
// order they were added.
TEST(DebugMenuStandin, SavedSettingsAreTheItemsOffTheirDefault) {
    debug_menu_context* menu = debug_menu_create();
    u8 on = 1, off = 0, third = 0, fourth = 0;
    debug_menu_add_bool_item(menu, "A/On", "", &on);
    debug_menu_add_bool_item(menu, "A/Off", "", &off);
    debug_menu_add_bool_item(menu, "A/Third", "", &third);
    debug_menu_add_bool_item(menu, "A/Fourth", "", &fourth);
    std::vector<std::string> lines;
    // Nothing differs yet, so collect is never called and the walk returns true.
    EXPECT_TRUE(debug_menu_save_settings(menu, collect, &lines));
    EXPECT_TRUE(lines.empty());
    ASSERT_TRUE(standin_debug_menu_choose(menu, "A/On", 0));
    ASSERT_TRUE(standin_debug_menu_choose(menu, "A/Off", 1));
    EXPECT_TRUE(debug_menu_save_settings(menu, collect, &lines));
    // On went 1 to 0 and Off went 0 to 1; Third and Fourth still match their start.
    EXPECT_EQ(lines, (std::vector<std::string>{"A/On=False", "A/Off=True"}));
    // A callback that refuses stops the walk with false.
    ASSERT_TRUE(standin_debug_menu_choose(menu, "A/Third", 1));
    ASSERT_TRUE(standin_debug_menu_choose(menu, "A/Fourth", 1));
    lines.clear();
    // Four items now differ. collect refuses on the third, so Fourth is never reached and the save
    // returns false.
    EXPECT_FALSE(debug_menu_save_settings(menu, collect, &lines));
    EXPECT_EQ(lines.size(), 3u);
    debug_menu_destroy(menu);
}

} // namespace
