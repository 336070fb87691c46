// The hover tooltip's texts: the entity that picking ranks first, its two chains (through the
// entity stand-in's string system, whose texts the tests set), what a change of entity or a chain
// without a text leaves, the map cell's builder when nothing is hovered, and the overworld view.
#include <string>

#include "orfl/media/tests/support/call_log.h"
#include "orfl/media/ui/hover_tooltip.h"
#include "orfl/media/ui/tests/pick_world.h"

namespace {

using namespace pick_test;

const char* const k_frame_queries[3] = {"PER_FRAME_ENUMERATE", "PER_FRAME_SET_ENABLED", "PER_FRAME"};

class Hover : public PickWorld {
  protected:
    // Each chain function is looked up by name in the loaded library, and the assert stops the
    // test before any of the three could be called through a null pointer.
    void SetUp() override {
        PickWorld::SetUp();
        auto f = [](const char* name) { return shared_shared_load_function(library_, name); };
        set_chain_ = (standin_entity_set_string_chain_fn*)f("standin_entity_set_string_chain");
        chain_calls_ = (standin_entity_string_chain_calls_fn*)f("standin_entity_string_chain_calls");
        reset_chains_ = (standin_entity_reset_string_chains_fn*)f("standin_entity_reset_string_chains");
        ASSERT_TRUE(set_chain_ && chain_calls_ && reset_chains_);
        // Chains are reset, and the SELECTABLE and PLAYER_CHARACTER tags cleared, so that texts
        // and tags from an earlier test cannot change which entity is hovered here.
        reset_chains_();
        for (const char* name : {"SELECTABLE", "PLAYER_CHARACTER"})
            g_entity_api.tag_component_system_clear_tagged_entities_hash(state_->tags, name_hash(name));
    }
    void TearDown() override {
        reset_chains_();
        PickWorld::TearDown();
    }
    void chain(u16 entity, const char* name, const char* text) {
        set_chain_(&state_->gfx_world.string, entity, name, text);
    }
    // Slots 0 and 1 hold the hovered entity's two chain texts, and slots 2 and 3 hold the map
    // cell's texts, as the tests below use them.
    std::string text(u32 i) { return small_string_cstr(&state_->selection.tooltip_texts[i]); }
    // Both passes run the same update, and the only difference is the query list: three names
    // here, none in game_pass.
    void frame_pass() { hover_tooltip_update(&state_->selection, k_frame_queries, 3); }
    void game_pass() { hover_tooltip_update(&state_->selection, nullptr, 0); }
    // Writes slots 2 and 3 directly, with the terminating zero (strlen + 1), so a test can see
    // whether a pass empties them or leaves them as set.
    void set_cell_texts(const char* a, const char* b) {
        small_string_assign_range(&state_->selection.tooltip_texts[2], a, (u32)std::strlen(a) + 1);
        small_string_assign_range(&state_->selection.tooltip_texts[3], b, (u32)std::strlen(b) + 1);
    }

    standin_entity_set_string_chain_fn* set_chain_ = nullptr;
    standin_entity_string_chain_calls_fn* chain_calls_ = nullptr;
    standin_entity_reset_string_chains_fn* reset_chains_ = nullptr;
};

// The crate sits at 2.0 along the ray and the dwarf at 0.6; only the dwarf is tagged
// PLAYER_CHARACTER, and the dwarf is expected to be hovered.
TEST_F(Hover, TheCharacterRankedFirstIsHoveredAndOnlyItsChainsAreRead) {
    const u16 crate = box_on_ray(2.0f);
    const u16 dwarf = box_on_ray(0.6f);
    tag("SELECTABLE", {crate, dwarf});
    tag("PLAYER_CHARACTER", {dwarf});
    chain(crate, "tooltip_0", "Crate");
    chain(dwarf, "tooltip_0", "Urist, a dwarf of many talents"); // longer than the inline room
    chain(dwarf, "tooltip_1", "Hungry");
    frame_pass();
    EXPECT_EQ(state_->selection.hovered_entity, dwarf);
    EXPECT_EQ(text(0), "Urist, a dwarf of many talents");
    EXPECT_EQ(text(1), "Hungry");
    // chain_calls_ returns the number of chain reads and fills last with the most recent one; a
    // count of 2 shows the crate's chain was never read, and the last read was the dwarf's
    // tooltip_1 with one id.
    standin_string_chain_call last{};
    EXPECT_EQ(chain_calls_(&last), 2u);
    EXPECT_EQ(last.entity, dwarf);
    EXPECT_STREQ(last.chain, "tooltip_1");
    EXPECT_EQ(last.id_count, 1u);
}

TEST_F(Hover, TextsFollowTheEntityAndAChainWithoutTextKeepsItsLastOne) {
    const u16 a = box_on_ray(1.0f);
    // box_on_ray places a box on the current aim's ray, so aiming between the two calls puts a and
    // b at different spots; re-aiming later moves the hover from one to the other.
    aim(40.5f, 40.5f);
    const u16 b = box_on_ray(1.0f);
    tag("SELECTABLE", {a, b});
    chain(a, "tooltip_0", "A zero");
    chain(a, "tooltip_1", "A one");
    chain(b, "tooltip_0", "B zero");
    aim(32.5f, 32.5f);
    frame_pass();
    EXPECT_EQ(text(0), "A zero");
    EXPECT_EQ(text(1), "A one");
    // b's second chain yields nothing: never a's text.
    aim(40.5f, 40.5f);
    frame_pass();
    EXPECT_EQ(state_->selection.hovered_entity, b);
    EXPECT_EQ(text(0), "B zero");
    EXPECT_EQ(text(1), "");
    // Back on a, whose second chain stops yielding: a keeps its last text 1 while it stays hovered.
    aim(32.5f, 32.5f);
    frame_pass();
    // The pass just above refreshed a's text 1 to "A one"; now tooltip_1 yields nothing while
    // tooltip_0 changes, so the next pass should update only text 0.
    chain(a, "tooltip_1", nullptr);
    chain(a, "tooltip_0", "A zero again");
    frame_pass();
    EXPECT_EQ(text(0), "A zero again");
    EXPECT_EQ(text(1), "A one");
}

TEST_F(Hover, NothingHoveredEmptiesTheEntityTexts) {
    const u16 a = box_on_ray(1.0f);
    tag("SELECTABLE", {a});
    chain(a, "tooltip_0", "A zero");
    chain(a, "tooltip_1", "A one");
    frame_pass();
    ASSERT_EQ(state_->selection.hovered_entity, a);
    fake_log_clear();
    // Nothing was placed on this ray, so the hovered entity drops to 0 and both entity texts must
    // be emptied rather than left at a's values.
    aim(10.5f, 10.5f);
    frame_pass();
    EXPECT_EQ(state_->selection.hovered_entity, 0);
    EXPECT_EQ(text(0), "");
    EXPECT_EQ(text(1), "");
}

TEST_F(Hover, TheQueriesOfThePassReachTheChains) {
    const u16 a = box_on_ray(1.0f);
    tag("SELECTABLE", {a});
    standin_string_chain_call last{};
    frame_pass();
    chain_calls_(&last);
    // Pointer equality, not string equality: the frame pass must forward k_frame_queries itself,
    // and the game pass must forward nullptr with a count of 0.
    EXPECT_EQ(last.query_names, k_frame_queries);
    EXPECT_EQ(last.query_count, 3u);
    game_pass();
    chain_calls_(&last);
    EXPECT_EQ(last.query_names, nullptr);
    EXPECT_EQ(last.query_count, 0u);
}

TEST_F(Hover, WhileTheOverworldIsWatchedTheCellTextsAreEmptyAndNeverBuilt) {
    state_->watching_overworld = 1;
    state_->overworld_pick = 0;
    // Both kinds of pass are checked, and before each one the cell texts are refilled and the fake
    // log cleared, so an empty log shows that the pass made no faked call.
    for (u32 pass = 0; pass < 2; ++pass) {
        set_cell_texts("Granite", "Explored");
        fake_log_clear();
        if (pass == 0)
            frame_pass();
        else
            game_pass();
        EXPECT_EQ(text(2), "");
        EXPECT_EQ(text(3), "");
        EXPECT_TRUE(fake_log_entries().empty());
    }
    // A hovered overworld entity gets its chains; the cell texts are still emptied.
    const u16 shown = spawn_presentation_only(0);
    tag("SELECTABLE", {shown});
    state_->overworld_pick = shown;
    chain(shown, "tooltip_0", "Outpost");
    set_cell_texts("Granite", "Explored");
    frame_pass();
    EXPECT_EQ(state_->selection.hovered_entity, shown);
    EXPECT_EQ(text(0), "Outpost");
    EXPECT_EQ(text(2), "");
    state_->watching_overworld = 0;
}

// Outside the overworld, with an entity hovered, the cell slots keep what was written and the pass
// logs no call.
TEST_F(Hover, AnEntityStaysHoveredWithItsCellTextsUntouched) {
    const u16 a = box_on_ray(1.0f);
    tag("SELECTABLE", {a});
    set_cell_texts("Granite", "Explored");
    fake_log_clear();
    frame_pass();
    EXPECT_EQ(text(2), "Granite");
    EXPECT_EQ(text(3), "Explored");
    EXPECT_TRUE(fake_log_entries().empty());
}

TEST_F(Hover, TheGameStateGoingForgetsTheHoveredEntityAndAllFourTexts) {
    game_state_record game{};
    sync_frame_writer create;
    // The address of the local record serves as the game-state handle in the create message.
    create.gamestate_create((u64)(uintptr_t)&game);
    apply(create);
    const u16 a = box_on_ray(1.0f);
    tag("SELECTABLE", {a});
    chain(a, "tooltip_0", "A zero");
    frame_pass();
    ASSERT_EQ(state_->selection.hovered_entity, a);
    set_cell_texts("Granite", "Explored");
    // The area modifier text is set as well, so the test can show that removing the game state
    // leaves it alone while the four tooltip slots are emptied.
    small_string_assign_range(&state_->selection.area_modifier_text, "Damp", 5);
    sync_frame_writer destroy;
    destroy.gamestate_destroy(0);
    apply(destroy);
    EXPECT_EQ(state_->selection.hovered_entity, 0);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(text(i), "") << i;
    EXPECT_STREQ(small_string_cstr(&state_->selection.area_modifier_text), "Damp");
}

} // namespace
