// Selection through its input handler over a small entity world: clicks (and stepping through a
// stack), drag boxes of player characters, the cancel action, the drag that completes after lost
// releases, and the debug lines. What is selected is read from the CURRENTLY_SELECTED tags that
// the selection chains leave, and from the record's own list.
#include <algorithm>

#include "km_sys/shared.h"
#include "orfl/media/ui/tests/pick_world.h"
#include "standin/window/window_hooks.h"

namespace {

using namespace pick_test;

// Mouse message kinds written into the record's kind field; kind 2, used near the end, is one the
// selection handler passes on.
constexpr u32 BUTTON = 0;
constexpr u32 MOVE = 4;

class Selection : public PickWorld {
  protected:
    // The null check makes the load happen once for the whole suite; the library handle and the
    // looked-up function stay in the static members below.
    static void SetUpTestSuite() {
        PickWorld::SetUpTestSuite();
        if (window_ == nullptr) {
            window_ = shared_shared_create("window", true, nullptr);
            ASSERT_NE(window_, nullptr) << "window stand-in beside the test";
            initialize_pointers_window(window_);
            set_button_ = (standin_window_set_mouse_button_fn*)shared_shared_load_function(
                window_, "standin_window_set_mouse_button");
        }
    }
    void SetUp() override {
        PickWorld::SetUp();
        ASSERT_NE(set_button_, nullptr);
        // Report the button as up at the start of every test, since the lost-release test changes
        // it.
        set_button_(0, 0);
        selection_debug_init(&state_->selection, state_, state_->debug_menu.context);
        // Clears these four tags so a test starts with no entity carrying them, whatever the
        // shared world left from an earlier test.
        for (const char* name :
             {"SELECTABLE", "PLAYER_CHARACTER", "CURRENTLY_SELECTED", "ABOUT_TO_BE_SELECTED"})
            g_entity_api.tag_component_system_clear_tagged_entities_hash(state_->tags, name_hash(name));
    }

    // The window pixel over the world point (x, y, z).
    std::pair<i32, i32> pixel_of(f32 x, f32 y, f32 z = 6.0f) {
        // The depth defaults to 6, the height the box queries below also use; the projected pixel
        // is rounded to the nearest whole pixel, so 12.6 becomes 13.
        const f32 point[3] = {x, y, z};
        f32 pixel[2];
        camera_project_point(&state_->camera, point, pixel);
        return {(i32)std::lround(pixel[0]), (i32)std::lround(pixel[1])};
    }
    // A mouse message at the pixel, offered as the input pass does (the cursor stored first).
    u8 mouse(u32 kind, u8 pressed, std::pair<i32, i32> pixel) {
        // The record is zero-filled, so any byte not written at the named offsets reads as zero;
        // kind and coordinates are copied as four bytes each and pressed as one.
        u8 record[25] = {};
        std::memcpy(record + MOUSE_RECORD_KIND, &kind, 4);
        record[MOUSE_RECORD_PRESSED] = pressed;
        std::memcpy(record + MOUSE_RECORD_X, &pixel.first, 4);
        std::memcpy(record + MOUSE_RECORD_Y, &pixel.second, 4);
        // Storing the pointer mirrors the input pass and also makes cursor() return this pixel for
        // a later click().
        state_->input.pointer_x = pixel.first;
        state_->input.pointer_y = pixel.second;
        // An empty action list, so only the mouse record is offered.
        const media_action_list none{nullptr, 0, nullptr};
        return selection_on_input(&state_->selection, nullptr, nullptr, nullptr, record, &none);
    }
    std::pair<i32, i32> cursor() { return {state_->input.pointer_x, state_->input.pointer_y}; }
    // Press and release where the cursor is.
    u8 click() {
        // The press is expected to be taken; the release's result is returned for the caller to
        // check.
        const auto at = cursor();
        EXPECT_EQ(mouse(BUTTON, 1, at), 1u);
        return mouse(BUTTON, 0, at);
    }
    u8 cancel(u8 pressed) {
        const u64 action = name_hash("GAME_INPUT_CANCEL");
        // A five-byte key record whose last byte carries pressed, offered with the single cancel
        // action.
        u8 key[5] = {27, 0, 0, 0, pressed};
        const media_action_list actions{&action, 1, key};
        return selection_on_input(&state_->selection, nullptr, key, nullptr, nullptr, &actions);
    }
    std::vector<u16> tagged_with(const char* tag) {
        const u16* ids = nullptr;
        const u32 n =
            g_entity_api.tag_component_system_query_tagged_entities_hash(state_->tags, name_hash(tag), &ids);
        // Sorted so that comparisons do not depend on query order; with n of zero the range is
        // empty.
        std::vector<u16> out(ids, ids + n);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<u16> selected() { return tagged_with("CURRENTLY_SELECTED"); }
    // Kept in the record's own order; tests that compare it with selected() sort it first.
    std::vector<u16> listed() {
        const u16* ids = small_vector_data(&state_->selection.selected);
        return std::vector<u16>(ids, ids + small_vector_size(&state_->selection.selected));
    }
    // Both tags are needed for a drag box to take the entity; a box with only SELECTABLE is left
    // out.
    u16 character_at(f32 x, f32 y) {
        const u16 id = box_at({x, y, 0.5f});
        tag("SELECTABLE", {id});
        tag("PLAYER_CHARACTER", {id});
        return id;
    }
    std::vector<u16> sorted(std::vector<u16> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Static, so every test in the suite shares the one window handle and button setter.
    static inline shared_shared* window_ = nullptr;
    static inline standin_window_set_mouse_button_fn* set_button_ = nullptr;
};

TEST_F(Selection, ClicksSelectTheBestPickAndClearOtherwise) {
    struct row {
        const char* what;
        bool something_under;
        // Values 1 and 2 select that many of the elsewhere entities; 3 selects the entity under
        // the cursor itself.
        u32 selected_before; // 0, 1 or 2 entities elsewhere; 3: the one under the cursor
        // The release's result: a click on empty ground is passed on unless two entities were
        // selected before it.
        u8 consumed;
        bool under_selected_after;
        u32 others_selected_after;
    } rows[] = {
        {"empty ground, nothing selected", false, 0, 0, false, 0},
        {"empty ground, one selected", false, 1, 0, false, 0},
        {"empty ground, several selected", false, 2, 1, false, 0},
        {"an entity, nothing selected", true, 0, 1, true, 0},
        {"an entity, another selected", true, 1, 1, true, 0},
        {"an entity, several selected", true, 2, 1, true, 0},
        {"the only pick, already selected", true, 3, 1, true, 0},
    };
    const u16 under = box_on_ray(1.0f);
    const u16 elsewhere[2] = {box_at({10, 10, 0}), box_at({12, 10, 0})};
    tag("SELECTABLE", {elsewhere[0], elsewhere[1]});
    for (const row& r : rows) {
        // Each row starts from an empty selection, and toggling SELECTABLE on under decides
        // whether the click finds anything, though the entity stays in the world.
        selection_deselect_all(&state_->selection);
        if (r.something_under)
            tag("SELECTABLE", {under});
        else
            g_entity_api.tag_component_system_untag_entities_hash(state_->tags, name_hash("SELECTABLE"),
                                                                  &under, 1);
        if (r.selected_before == 3) selection_select(&state_->selection, &under, 1);
        if (r.selected_before == 1 || r.selected_before == 2)
            selection_select(&state_->selection, elsewhere, r.selected_before);
        EXPECT_EQ(click(), r.consumed) << r.what;
        const std::vector<u16> now = selected();
        EXPECT_EQ(std::count(now.begin(), now.end(), under), r.under_selected_after ? 1 : 0) << r.what;
        // Whatever is tagged beyond the entity under the cursor counts as another selected entity,
        // which every row expects to be none.
        EXPECT_EQ(now.size() - (r.under_selected_after ? 1 : 0), r.others_selected_after) << r.what;
        // The record's list must hold exactly the tagged entities after each click.
        EXPECT_EQ(sorted(listed()), now) << r.what;
        EXPECT_EQ(state_->selection.drag_active, 0) << r.what;
    }
}

TEST_F(Selection, ClickingAgainStepsThroughAStackAndWrapsAround) {
    const u16 e1 = box_on_ray(3.0f), e2 = box_on_ray(2.0f), e3 = box_on_ray(1.0f);
    tag("SELECTABLE", {e1, e2, e3});
    selection_select(&state_->selection, &e2, 1);
    // Starting from e2 selected, each click moves to the next entity in the stack and returns to
    // e3 after e2, so one id is selected at a time.
    for (u16 expected : {e3, e1, e2, e3}) {
        EXPECT_EQ(click(), 1u);
        EXPECT_EQ(selected(), std::vector<u16>{expected});
        EXPECT_EQ(listed(), std::vector<u16>{expected});
    }
}

TEST_F(Selection, ADragBoxSelectsThePlayerCharactersInsideIt) {
    const u16 in_a = character_at(22, 22), in_b = character_at(28, 26);
    const u16 out_of_box = character_at(40, 40);
    // Selectable and inside the box, yet not a player character, so the drag leaves it out; before
    // is replaced by the drag result.
    const u16 not_a_character = box_at({25, 25, 0.5f});
    tag("SELECTABLE", {not_a_character});
    const u16 before = box_at({5, 5, 0});
    selection_select(&state_->selection, &before, 1);

    EXPECT_EQ(mouse(BUTTON, 1, pixel_of(20, 20)), 1u);
    EXPECT_EQ(state_->selection.drag_active, 1);
    EXPECT_EQ(mouse(MOVE, 0, pixel_of(30, 30)), 1u);
    // While dragging, the characters inside are marked and the box outline is drawn.
    EXPECT_EQ(tagged_with("ABOUT_TO_BE_SELECTED"), sorted({in_a, in_b}));
    // Four frustum lines outline the box while it is dragged; after the release none remain.
    EXPECT_EQ(hooks_.debuglines_added(state_->debug_lines, SELECTION_LINES_FRUSTUM), 4u);
    EXPECT_EQ(mouse(BUTTON, 0, pixel_of(30, 30)), 1u);
    EXPECT_EQ(selected(), sorted({in_a, in_b}));
    EXPECT_EQ(sorted(listed()), sorted({in_a, in_b}));
    EXPECT_TRUE(tagged_with("ABOUT_TO_BE_SELECTED").empty());
    EXPECT_EQ(hooks_.debuglines_added(state_->debug_lines, SELECTION_LINES_FRUSTUM), 0u);
    EXPECT_EQ(state_->selection.drag_active, 0);
    (void)out_of_box;

    // A box with no character in it clears the selection.
    EXPECT_EQ(mouse(BUTTON, 1, pixel_of(50, 5)), 1u);
    EXPECT_EQ(mouse(BUTTON, 0, pixel_of(60, 12)), 1u);
    EXPECT_TRUE(selected().empty());
    EXPECT_TRUE(listed().empty());
}

TEST_F(Selection, ADragNarrowerThanOneUnitIsAClick) {
    const u16 target = box_at({32.5f, 40.5f, 0.5f});
    tag("SELECTABLE", {target});
    // This character lies inside the narrow box, but because the release is handled as a click,
    // only the entity under the release is picked.
    character_at(32.8f, 33); // inside the narrow box, but a click does not look for characters
    EXPECT_EQ(mouse(BUTTON, 1, pixel_of(32.5f, 30.0f)), 1u);
    // 0.5 wide, 10.5 high: the release picks what lies under it.
    aim(32.5f, 40.5f);
    // After aim, cursor() holds the pixel over the target, which is where the release is sent.
    const std::pair<i32, i32> release = cursor();
    EXPECT_EQ(mouse(BUTTON, 0, release), 1u);
    EXPECT_EQ(selected(), std::vector<u16>{target});
}

TEST_F(Selection, WhileTheOverworldIsWatchedAPressIsAClickAndMotionPassesOn) {
    const u16 shown = spawn_presentation_only(0);
    tag("SELECTABLE", {shown});
    state_->watching_overworld = 1;
    state_->overworld_pick = shown;
    // In the overworld, motion is passed on, and a press selects the overworld pick at once
    // without starting a drag.
    EXPECT_EQ(mouse(MOVE, 0, cursor()), 0u);
    EXPECT_EQ(mouse(BUTTON, 1, cursor()), 1u);
    EXPECT_EQ(state_->selection.drag_active, 0);
    EXPECT_EQ(selected(), std::vector<u16>{shown});
    state_->watching_overworld = 0;
    // Motion in the cave view is consumed with or without a drag; nothing without a game state.
    EXPECT_EQ(mouse(MOVE, 0, cursor()), 1u);
    state_->game_state_complete = 0;
    EXPECT_EQ(mouse(MOVE, 0, cursor()), 0u);
    EXPECT_EQ(mouse(BUTTON, 1, cursor()), 0u);
    // Other mouse kinds are not the selection's.
    state_->game_state_complete = 1;
    // With the game state restored, kind 2 is still not taken.
    EXPECT_EQ(mouse(2, 1, cursor()), 0u);
}

TEST_F(Selection, EnteringTheOverworldEndsADragAtTheNextMouseMessage) {
    character_at(22, 22);
    EXPECT_EQ(mouse(BUTTON, 1, pixel_of(20, 20)), 1u);
    EXPECT_EQ(mouse(MOVE, 0, pixel_of(30, 30)), 1u);
    state_->watching_overworld = 1;
    // The first mouse message after entering the overworld ends the drag and is passed on.
    EXPECT_EQ(mouse(MOVE, 0, pixel_of(31, 31)), 0u);
    EXPECT_EQ(state_->selection.drag_active, 0);
    // Running the lost-release passes afterwards selects nothing: the ended drag is dropped, not
    // completed, though a character lay in its box.
    for (u32 i = 0; i < SELECTION_LOST_RELEASE_PASSES; ++i)
        selection_drag_update(&state_->selection);
    EXPECT_TRUE(selected().empty());
    state_->watching_overworld = 0;
}

TEST_F(Selection, CancelClearsASelectionOnPressOnly) {
    EXPECT_EQ(cancel(1), 0u); // nothing selected: passed on
    const u16 a = box_at({10, 10, 0});
    selection_select(&state_->selection, &a, 1);
    // A release leaves the selection alone and is passed on; only a press with something selected
    // is consumed.
    EXPECT_EQ(cancel(0), 0u); // a release does nothing
    EXPECT_EQ(selected(), std::vector<u16>{a});
    EXPECT_EQ(cancel(1), 1u);
    EXPECT_TRUE(selected().empty());
    EXPECT_TRUE(listed().empty());
}

TEST_F(Selection, ADragWhoseReleaseWasLostCompletesOnTheFifthPassWithTheButtonUp) {
    const u16 a = character_at(22, 22);
    EXPECT_EQ(mouse(BUTTON, 1, pixel_of(20, 20)), 1u);
    EXPECT_EQ(mouse(MOVE, 0, pixel_of(30, 30)), 1u);
    // While the window says the button is held, passes do not count.
    set_button_(0, 1);
    // While the window reports the button held, the release counter stays at zero however many
    // passes run.
    for (u32 i = 0; i < 10; ++i)
        selection_drag_update(&state_->selection);
    EXPECT_EQ(state_->selection.drag_release_count, 0u);
    set_button_(0, 0);
    // Counting from 1 gives one pass fewer than the limit; the drag stays active and nothing is
    // selected until the pass after the loop.
    for (u32 i = 1; i < SELECTION_LOST_RELEASE_PASSES; ++i) {
        selection_drag_update(&state_->selection);
        EXPECT_EQ(state_->selection.drag_active, 1) << i;
        EXPECT_TRUE(selected().empty()) << i;
    }
    selection_drag_update(&state_->selection);
    EXPECT_EQ(state_->selection.drag_active, 0);
    EXPECT_EQ(state_->selection.drag_release_count, 0u);
    // The completed drag selects the character inside it and clears the about-to-be-selected
    // marks.
    EXPECT_EQ(selected(), std::vector<u16>{a});
    EXPECT_TRUE(tagged_with("ABOUT_TO_BE_SELECTED").empty());

    // A lost release over a box too small is dropped without a click.
    selection_deselect_all(&state_->selection);
    const u16 under = box_on_ray(1.0f);
    tag("SELECTABLE", {under});
    // A press with no motion makes a box under one unit; when its release is lost, the drag ends
    // without a click, so under stays unselected.
    EXPECT_EQ(mouse(BUTTON, 1, cursor()), 1u);
    for (u32 i = 0; i < SELECTION_LOST_RELEASE_PASSES; ++i)
        selection_drag_update(&state_->selection);
    EXPECT_EQ(state_->selection.drag_active, 0);
    EXPECT_TRUE(selected().empty());
}

TEST_F(Selection, TheBoxQueryRefusesBoxesUnderOneUnitAndCapsAtMax) {
    std::vector<u16> characters;
    // Six characters along y 25 at x 21 to 26, all inside the 20 to 30 box.
    for (u32 i = 0; i < 6; ++i)
        characters.push_back(character_at(21.0f + (f32)i, 25.0f));
    struct row {
        vector3 start, end;
        u64 max;
        u8 box_ok;
        u64 count;
    } rows[] = {
        {{20, 20, 6}, {30, 30, 6}, 64, 1, 6},    {{30, 30, 6}, {20, 20, 6}, 64, 1, 6},
        {{20, 20, 6}, {30, 30, 6}, 4, 1, 4},     {{20, 20, 6}, {20.9f, 30, 6}, 64, 0, 0},
        {{20, 20, 6}, {30, 20.5f, 6}, 64, 0, 0}, {{40, 40, 6}, {50, 50, 6}, 64, 1, 0},
    };
    for (const row& r : rows) {
        u16 out[64];
        // Starting at 7 shows the query writes box_ok in every row, accepted or refused.
        u8 box_ok = 7;
        EXPECT_EQ(selection_query_box(&state_->selection, out, r.max, &r.start, &r.end, &box_ok), r.count);
        EXPECT_EQ(box_ok, r.box_ok);
    }
}

TEST_F(Selection, SelectCopiesTheIdsAlsoFromItsOwnList) {
    const u16 ids[3] = {box_at({10, 10, 0}), box_at({11, 10, 0}), box_at({12, 10, 0})};
    selection_select(&state_->selection, ids, 3);
    // The ids come from the list being replaced, yet the result is exactly the last two, so they
    // are read before the list is overwritten.
    selection_select(&state_->selection, small_vector_data(&state_->selection.selected) + 1, 2);
    EXPECT_EQ(listed(), (std::vector<u16>{ids[1], ids[2]}));
}

TEST_F(Selection, DebugLinesFrustumOnFromTheStartAndSelectedBoxesEveryFrame) {
    EXPECT_EQ(*hooks_.debuglines_flag(state_->debug_lines, SELECTION_LINES_FRUSTUM), 1);
    EXPECT_EQ(*hooks_.debuglines_flag(state_->debug_lines, SELECTION_LINES_SELECTED), 0);
    EXPECT_EQ(*hooks_.debuglines_flag(state_->debug_lines, SELECTION_LINES_BOUNDING), 0);
    const u16 a = box_on_ray(1.0f);
    selection_select(&state_->selection, &a, 1);
    // Selected boxes are drawn on each update; the second update gives the same count, since the
    // lines are reset every frame, and bounding lines stay at zero while their flag is off.
    selection_debug_update(&state_->selection, 0.016, 0);
    const u64 drawn = hooks_.debuglines_added(state_->debug_lines, SELECTION_LINES_SELECTED);
    EXPECT_GT(drawn, 0u);
    selection_debug_update(&state_->selection, 0.016, 0);
    EXPECT_EQ(hooks_.debuglines_added(state_->debug_lines, SELECTION_LINES_SELECTED),
              drawn); // reset each frame
    EXPECT_EQ(hooks_.debuglines_added(state_->debug_lines, SELECTION_LINES_BOUNDING), 0u);
}

} // namespace
