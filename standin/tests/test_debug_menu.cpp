// The debug-menu kit: bool items are kept with their path, description and variable, one item per
// path, and a choice writes the variable the owner handed in.
#include <gtest/gtest.h>

#include <cstring>

#include "standin/debug_menu/debug_menu.h"

namespace {

TEST(DebugMenuStandin, BoolItemsAreKeptAndChosenThroughTheirVariable) {
    debug_menu_context* menu = debug_menu_create();
    u8 bones = 0, pipeline = 1, other = 0;
    debug_menu_add_bool_item(menu, "Media/Attach/Debug bones and joints", nullptr, &bones);
    debug_menu_add_bool_item(menu, "Media/Model Component System/Pipelines/_model", "opaque models",
                             &pipeline);
    ASSERT_EQ(standin_debug_menu_item_count(menu), 2u);

    debug_menu_item_view item{};
    ASSERT_TRUE(standin_debug_menu_item(menu, 1, &item));
    EXPECT_STREQ(item.path, "Media/Model Component System/Pipelines/_model");
    EXPECT_STREQ(item.description, "opaque models");
    EXPECT_EQ(item.kind, DEBUG_MENU_BOOL);
    EXPECT_EQ(item.variable, &pipeline);
    ASSERT_TRUE(standin_debug_menu_item(menu, 0, &item));
    EXPECT_STREQ(item.description, ""); // none given
    EXPECT_FALSE(standin_debug_menu_item(menu, 2, &item));

    // A choice writes 1 or 0 into the owner's byte; an unknown path writes nothing.
    EXPECT_TRUE(standin_debug_menu_choose(menu, "Media/Attach/Debug bones and joints", 7));
    EXPECT_EQ(bones, 1);
    EXPECT_TRUE(standin_debug_menu_choose(menu, "Media/Model Component System/Pipelines/_model", 0));
    EXPECT_EQ(pipeline, 0);
    EXPECT_FALSE(standin_debug_menu_choose(menu, "Media/Attach/Nothing", 1));

    // The same path again binds the newer variable in the one item.
    debug_menu_add_bool_item(menu, "Media/Attach/Debug bones and joints", nullptr, &other);
    EXPECT_EQ(standin_debug_menu_item_count(menu), 2u);
    EXPECT_EQ(standin_debug_menu_find(menu, "Media/Attach/Debug bones and joints"), 0);
    EXPECT_TRUE(standin_debug_menu_choose(menu, "Media/Attach/Debug bones and joints", 1));
    EXPECT_EQ(other, 1);

    // Without a menu nothing is kept and nothing breaks.
    debug_menu_add_bool_item(nullptr, "Media/Attach/Debug bones and joints", nullptr, &bones);
    EXPECT_EQ(standin_debug_menu_item_count(nullptr), 0u);
    debug_menu_destroy(menu);
}

} // namespace
