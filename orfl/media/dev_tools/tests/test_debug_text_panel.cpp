// The debug text panel over entity, ui and render calls of the test's own: pooled line entities,
// placement, the 101-line limit and the shared cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/bus.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/dev_tools/dev_tools.h"
#include "standin/debug_menu/debug_menu.h"

namespace {

// One logged family_component_system_set_relation call; in these tests an attach has kind 2, and a
// clear detaches with kind 1 and parent 0.
struct relation {
    u16 child, parent;
    u32 kind;
};
// One logged set_pos or set_bounds call; set_pos records w and h as 0.
struct bounds {
    u16 entity;
    f32 x, y, w, h;
};
// Everything the panel's calls reach. SetUp resets it before the panel is created, so the panel's
// two roots take ids 100 and 101 and the first line's entities start at 102.
struct world_log {
    u16 next_id = 100;
    u32 created = 0;
    std::vector<std::vector<u16>> created_keys;
    std::vector<f32> created_x; // x of each UI_BOUNDS_POSITION given at creation
    std::vector<relation> relations;
    std::vector<bounds> positions, sizes;
    std::vector<std::pair<u16, std::string>> texts;
    // What get_statistics reports as the window height; the layout test changes it per row.
    u32 window_height = 600;
};
// A single global, because each logging function gets only an opaque system pointer; SetUp points
// those pointers at g_log, and the functions never read through them.
world_log g_log;

// Logs the component keys of every record in one creation and the x (the first f32) of any
// UI_BOUNDS_POSITION entry, then returns the next id, so ids follow creation order.
u16 create_entity(entity_manager*, const entity_create_record* records, u32 count, i64) {
    g_log.created++;
    std::vector<u16> keys;
    for (u32 r = 0; r < count; ++r)
        for (u16 i = 0; i < records[r].entry_count; ++i) {
            const component_entry& e = records[r].entries[i];
            keys.push_back(e.component_key);
            // The key is compared as the low 16 bits of the name hash, the form component_key
            // holds.
            if (e.component_key == (u16)(core_name_hash("UI_BOUNDS_POSITION") & 0xFFFF))
                g_log.created_x.push_back(*(const f32*)e.data);
        }
    g_log.created_keys.push_back(keys);
    return g_log.next_id++;
}
// Only UI_FONT_SYSTEM is reported as found; any other lookup fails, and the returned struct is
// zeroed either way.
bool get_system(entity_manager*, const hashed_name* name, entity_component_system* out) {
    std::memset((void*)out, 0, sizeof(*out));
    return std::strcmp(name->name, "UI_FONT_SYSTEM") == 0;
}
void set_relation(family_component_system*, u16 child, u16 parent, u32 kind) {
    g_log.relations.push_back({child, parent, kind});
}
void set_pos(bounds_component_system*, u16 entity, f32 x, f32 y) {
    g_log.positions.push_back({entity, x, y, 0, 0});
}
void set_bounds(bounds_component_system*, u16 entity, f32 x, f32 y, f32 w, f32 h) {
    g_log.sizes.push_back({entity, x, y, w, h});
}
void set_text(font_component_system*, u16 entity, u32, u32, const char* text) {
    g_log.texts.push_back({entity, text});
}
// Fills only window_height; the rest of *out is left as the caller had it.
void get_statistics(render_device*, render_statistics* out) {
    out->window_height = g_log.window_height;
}

class DebugTextPanel : public testing::Test {
  protected:
    // Saves all three api tables before replacing their hooks, so TearDown can put them back. The
    // state's pointers and the debug layer root must be in place before debug_text_panel_create
    // runs, because creation makes the two roots at once.
    void SetUp() override {
        saved_entity_ = g_entity_api;
        saved_ui_ = g_ui_api;
        saved_render_ = g_render_api;
        g_entity_api.entity_entity_manager_create_entity = create_entity;
        g_entity_api.entity_entity_manager_get_system = get_system;
        g_entity_api.family_component_system_set_relation = set_relation;
        g_ui_api.bounds_component_system_set_pos = set_pos;
        g_ui_api.bounds_component_system_set_bounds = set_bounds;
        g_ui_api.font_component_system_set_entity_text = set_text;
        g_render_api.render_render_device_get_statistics = get_statistics;
        g_log = world_log{};
        state_ = new media_state();
        state_->ui_world.manager = (entity_manager*)&g_log;
        state_->family = (family_component_system*)&g_log;
        state_->ui_bounds = (bounds_component_system*)&g_log;
        state_->gfx = &gfx_;
        state_->ui_layer_roots[14] = 7; // the debug layer
        menu_ = debug_menu_create();
        panel_ = &state_->debug_panel;
        debug_text_panel_create(panel_, state_, menu_);
    }
    // The panel is destroyed before the menu and the state it was created over.
    void TearDown() override {
        debug_text_panel_destroy(panel_);
        debug_menu_destroy(menu_);
        delete state_;
        g_entity_api = saved_entity_;
        g_ui_api = saved_ui_;
        g_render_api = saved_render_;
    }
    void add(const char* category, const std::string& line) {
        // The length counts the terminating zero, so "abc" is passed as 4.
        debug_text_panel_add_line(panel_, category, line.c_str(), line.size() + 1);
    }

    entity_api saved_entity_;
    ui_api saved_ui_;
    render_api saved_render_;
    gfx_context gfx_{};
    media_state* state_ = nullptr;
    debug_menu_context* menu_ = nullptr;
    debug_text_panel* panel_ = nullptr;
};

TEST_F(DebugTextPanel, RootsThenLinesOfTextOverRectanglesStackingDownwards) {
    EXPECT_EQ(panel_->background_root, 100);
    EXPECT_EQ(panel_->text_root, 101);
    add("gamestate", "abc");
    add("gamestate", "de");
    // Per line a rectangle (7 entries) and a text (3 entries).
    ASSERT_EQ(g_log.created, 6u);
    EXPECT_EQ(g_log.created_keys[2].size(), 7u);
    EXPECT_EQ(g_log.created_keys[3].size(), 3u);
    EXPECT_EQ(g_log.texts.size(), 2u);
    EXPECT_EQ(g_log.texts[0].first, 103);
    EXPECT_EQ(g_log.texts[0].second, "abc");
    // A line of 3 characters (length 4) is 40 wide; the rectangle sits 3 below its text.
    const bounds expected[] = {
        {102, 0, -3, 40, 20}, {103, 0, 0, 40, 20}, {104, 0, -23, 30, 20}, {105, 0, -20, 30, 20}};
    // Each line logs its rectangle first, then its text. The first line is 102/103 at y -3 and 0.
    // The second is one 20-high row lower, at -23 and -20, and 30 wide for "de" (length 3).
    ASSERT_EQ(g_log.sizes.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(g_log.sizes[i].entity, expected[i].entity) << i;
        EXPECT_FLOAT_EQ(g_log.sizes[i].y, expected[i].y) << i;
        EXPECT_FLOAT_EQ(g_log.sizes[i].w, expected[i].w) << i;
    }
    // Rectangles hang under background_root (100) and texts under text_root (101).
    const relation attached[] = {{102, 100, 2}, {103, 101, 2}, {104, 100, 2}, {105, 101, 2}};
    ASSERT_EQ(g_log.relations.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(g_log.relations[i].child, attached[i].child) << i;
        EXPECT_EQ(g_log.relations[i].parent, attached[i].parent) << i;
        EXPECT_EQ(g_log.relations[i].kind, attached[i].kind) << i;
    }
}

TEST_F(DebugTextPanel, RefillsReuseThePoolAndStopAfter101Lines) {
    for (int i = 0; i < 102; ++i)
        add("gamestate", "line");
    const u32 made = g_log.created;
    EXPECT_EQ(made, 2u + 2u * 101u); // the 102nd line is dropped
    // Three clear-and-refill rounds of 100 lines each must create nothing new, since every line
    // reuses a pooled pair.
    for (int fill = 0; fill < 3; ++fill) {
        debug_text_panel_clear(panel_, "gamestate");
        for (int i = 0; i < 100; ++i)
            add("gamestate", "again");
    }
    EXPECT_EQ(g_log.created, made);
    // A clear detaches every pooled entity, texts first.
    g_log.relations.clear();
    debug_text_panel_clear(panel_, "gamestate");
    // All 101 pairs are detached. Entries 0 to 100 are the texts, starting at 103, and entries
    // from 101 on are the rectangles, starting at 102.
    ASSERT_EQ(g_log.relations.size(), 2u * 101u);
    EXPECT_EQ(g_log.relations[0].child, 103);
    EXPECT_EQ(g_log.relations[0].kind, 1u);
    EXPECT_EQ(g_log.relations[0].parent, 0);
    EXPECT_EQ(g_log.relations[101].child, 102);
    // Clearing a category that never had a line changes nothing.
    g_log.relations.clear();
    debug_text_panel_clear(panel_, "never");
    EXPECT_TRUE(g_log.relations.empty());
}

// Clearing "a" returns the shared cursor to the top even though "b" still holds a line; a
// 300-character line is shown as its first 255.
TEST_F(DebugTextPanel, TheCursorIsSharedAndLongLinesAreCut) {
    add("a", "x");
    add("b", "y");
    debug_text_panel_clear(panel_, "a");
    g_log.sizes.clear();
    add("a", std::string(300, 'z'));
    // One rectangle and one text for the new line; sizes[1] is the text.
    ASSERT_EQ(g_log.sizes.size(), 2u);
    EXPECT_FLOAT_EQ(g_log.sizes[1].y, 0.0f); // back at the top though "b" still shows a line
    EXPECT_EQ(g_log.texts.back().second, std::string(255, 'z'));
}

TEST_F(DebugTextPanel, RootsStandRightOfAnOpenLeftMenu) {
    // One row per case: menu alignment and openness, window height, and the expected text root
    // position. The rows give x = 20 + 500 × openness for alignment 1 and 20 for -1, and y =
    // height − 30 (600 → 570).
    struct row {
        i32 alignment;
        f32 openness;
        u32 height;
        f32 x, y;
    } rows[] = {
        {1, 0.5f, 600, 270.0f, 570.0f},
        {1, 0.0f, 600, 20.0f, 570.0f},
        {-1, 1.0f, 600, 20.0f, 570.0f},
        {1, 1.0f, 25, 520.0f, (f32)(u32)(25u - 30u)}, // unsigned: never a negative y
    };
    // positions is cleared each round, so only this layout's two root moves are checked,
    // background root first.
    for (const row& r : rows) {
        standin_debug_menu_set_layout(menu_, r.alignment, r.openness);
        g_log.window_height = r.height;
        g_log.positions.clear();
        debug_text_panel_layout(panel_, 0.0, 0);
        ASSERT_EQ(g_log.positions.size(), 2u);
        EXPECT_EQ(g_log.positions[0].entity, 100);
        EXPECT_EQ(g_log.positions[1].entity, 101);
        EXPECT_FLOAT_EQ(g_log.positions[1].x, r.x) << r.alignment << " " << r.openness;
        EXPECT_FLOAT_EQ(g_log.positions[1].y, r.y) << r.height;
    }
    // New lines start right of the menu too (rectangle and text).
    standin_debug_menu_set_layout(menu_, 1, 1.0f);
    add("gamestate", "q");
    // created_x holds the two roots' x, then the new rectangle's and text's x. Both are 500, the
    // open menu's width, without the 20 the roots add.
    ASSERT_EQ(g_log.created_x.size(), 4u);
    EXPECT_FLOAT_EQ(g_log.created_x[2], 500.0f);
    EXPECT_FLOAT_EQ(g_log.created_x[3], 500.0f);
}

} // namespace
