// The outliner over the entity stand-in's family and id systems and an entity manager: the six
// lists built from the placement options or the default placement, the current view applied to
// the panels, and the placements stored back into the options.
#include <gtest/gtest.h>

#include "core/tests/support/testkit.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/ui/outliner.h"
#include "orfl/media/tests/support/outliner_options.h"

namespace {

using namespace chain_test;

// Section indices in the table order.
enum { ALERTS, DWARVES, CAVE_MISSIONS, BUILDINGS, OW_MISSIONS, OW_LOCATIONS };

// Builds a UI tree in a calloc'd media state, so watching_overworld and the outliner lists start
// at zero. It then runs outliner_refresh and reads back the lists, the panels' child rings and the
// saved option texts.
class Outliner : public StandinProperty {
  protected:
    void SetUp() override {
        StandinProperty::SetUp();
        // Placement options are cleared both here and in TearDown, so saved texts never leak
        // between tests.
        outliner_options_ensure();
        outliner_options_clear();
        state_ = (media_state*)std::calloc(1, sizeof(media_state));
        media_ui_systems& u = state_->ui_world.systems;
        g_entity_api.family_component_system_create(nullptr, &u.family);
        g_entity_api.id_component_system_create(nullptr, &u.id);
        state_->ui_family = (family_component_system*)&u.family;
        const entity_manager_config config{};
        state_->ui_manager = g_entity_api.entity_entity_manager_create(&config);
        // master -> {a spacer -> OUTLINER_LEFT, OUTLINER_RIGHT, the six sections}; the sections
        // are made in reverse table order, so their ids do not follow the table.
        master_ = create("UI_MASTER", 0);
        // The spacer puts OUTLINER_LEFT one level below the master while OUTLINER_RIGHT hangs
        // directly from it, so both panels have to be found below the master at any depth.
        const u16 spacer = create("SPACER", master_);
        left_ = create("OUTLINER_LEFT", spacer);
        right_ = create("OUTLINER_RIGHT", master_);
        for (u32 i = OUTLINER_SECTION_COUNT; i > 0; --i)
            sections_[i - 1] = create(outliner_sections[i - 1], master_);
        state_->ui_world.master = master_;
        // The created entities are committed before any test calls refresh.
        g_entity_api.entity_entity_manager_commit_pending(state_->ui_manager, 0);
    }
    void TearDown() override {
        // The lists are released before the manager and systems are destroyed, in the reverse
        // order of SetUp.
        outliner_lists_release(state_->outliner_lists);
        media_ui_systems& u = state_->ui_world.systems;
        g_entity_api.entity_entity_manager_destroy(state_->ui_manager);
        g_entity_api.id_component_system_destroy(&u.id);
        g_entity_api.family_component_system_destroy(&u.family);
        std::free(state_);
        outliner_options_clear();
        StandinProperty::TearDown();
    }
    u16 create(const char* name, u16 parent) {
        entity_create_record record{};
        // Creates one entity and gives it the name and hash_of(name) as its id. It is linked under
        // the parent with relation kind 2 unless the parent is 0, which marks the root.
        const u16 id = g_entity_api.entity_entity_manager_create_entity(state_->ui_manager, &record, 1, 0);
        hashed_name n{};
        std::strcpy(n.name, name);
        n.hash = hash_of(name);
        g_entity_api.id_component_system_set_ids(&state_->ui_world.systems.id, &id, &n, 1);
        if (parent != 0) g_entity_api.family_component_system_set_relation(state_->ui_family, id, parent, 2);
        return id;
    }
    void refresh(u8 save_first = 0) {
        outliner_refresh(state_, save_first);
        // Committing after the refresh means the enabled flags and links that children() reads
        // include what the refresh changed.
        g_entity_api.entity_entity_manager_commit_pending(state_->ui_manager, 0);
    }
    std::string name_of(u16 id) {
        for (u32 i = 0; i < OUTLINER_SECTION_COUNT; ++i)
            if (sections_[i] == id) return outliner_sections[i];
        // Any entity that is not a section shows as '#' plus its id.
        return "#" + std::to_string(id);
    }
    // The panel's children in order, hidden ones marked with a '-'.
    std::vector<std::string> children(u16 panel) {
        const family_info* f = g_entity_api.family_component_system_get_family_info(state_->ui_family, 0, 0);
        const u8* enabled = g_entity_api.entity_entity_manager_get_enabled_entities(state_->ui_manager);
        std::vector<std::string> out;
        const u16 first = f[panel].first_child;
        // The walk follows next from the first child. It stops at 0, when the ring returns to the
        // first child, or after 21 entries, so a broken ring cannot loop forever.
        for (u16 c = first; c != 0;) {
            out.push_back((enabled[c] ? "" : "-") + name_of(c));
            c = f[c].next;
            if (c == first || out.size() > 20) break;
        }
        return out;
    }
    std::vector<std::string> list(u64 k) {
        const outliner_list& l = state_->outliner_lists[k];
        const char* const* names = small_vector_data(&l);
        return std::vector<std::string>(names, names + small_vector_size(&l));
    }

    media_state* state_ = nullptr;
    u16 master_ = 0, left_ = 0, right_ = 0;
    u16 sections_[OUTLINER_SECTION_COUNT]{};
};

typedef std::vector<std::string> names;

// The cave view has lists 0, 1 and 2, meaning left, right and hidden; the overworld view has lists
// 3, 4 and 5. Hidden sections sit under the right panel disabled, as the '-' entries show.
TEST_F(Outliner, WithoutSavedPlacementsTheDefaultsApply) {
    refresh();
    EXPECT_EQ(list(0), names{"CAVE_MISSIONS"});
    EXPECT_EQ(list(1), (names{"ALERTS", "DWARVES", "BUILDINGS", "OW_LOCATIONS"}));
    EXPECT_EQ(list(2), names{"OW_MISSIONS"});
    EXPECT_EQ(list(3), names{"OW_MISSIONS"});
    EXPECT_EQ(list(4), (names{"ALERTS", "DWARVES", "BUILDINGS", "OW_LOCATIONS"}));
    EXPECT_EQ(list(5), names{"CAVE_MISSIONS"});
    EXPECT_EQ(children(left_), names{"CAVE_MISSIONS"});
    EXPECT_EQ(children(right_), (names{"ALERTS", "DWARVES", "BUILDINGS", "OW_LOCATIONS", "-OW_MISSIONS"}));

    state_->watching_overworld = 1;
    refresh();
    EXPECT_EQ(children(left_), names{"OW_MISSIONS"});
    EXPECT_EQ(children(right_), (names{"ALERTS", "DWARVES", "BUILDINGS", "OW_LOCATIONS", "-CAVE_MISSIONS"}));
}

TEST_F(Outliner, SavingTheDefaultArrangementWritesItsPlacementTexts) {
    refresh();
    refresh(1);
    // Each text is the cave part and the overworld part, separated by 'O'. A letter names the list
    // and the number is the position: ALERTS is "R0OR0", while CAVE_MISSIONS is "L0OD0", left in
    // the cave and hidden in the overworld.
    const char* expected[OUTLINER_SECTION_COUNT] = {"R0OR0", "R1OR1", "L0OD0", "R2OR2", "D0OL0", "R3OR3"};
    for (u64 i = 0; i < OUTLINER_SECTION_COUNT; ++i)
        EXPECT_EQ(outliner_option_text(i), expected[i]) << outliner_sections[i];
    // Read back, the texts give the same lists.
    EXPECT_EQ(list(1), (names{"ALERTS", "DWARVES", "BUILDINGS", "OW_LOCATIONS"}));
    EXPECT_EQ(list(3), names{"OW_MISSIONS"});
}

TEST_F(Outliner, PlacementTextsAreReadLeniently) {
    struct row {
        const char* text;       // ALERTS' option
        std::vector<u64> lists; // the lists that hold ALERTS
    };
    // "D9ODOD" traces as D9 giving list 2, then the overworld part "DOD", whose two D's each add
    // list 5.
    const row cases[] = {
        {"L0OL0", {0, 3}}, {"R1", {1}},           // nowhere in the overworld
        {"L2R0", {0, 1}},                         // twice in one view
        {"xyzL 5Q", {0}},                         // other characters pass
        {"", {}},                                 // no letter: nowhere
        {"OD3", {5}},      {"D9ODOD", {2, 5, 5}}, // a letter without digits has key 0
    };
    for (const row& c : cases) {
        outliner_options_clear();
        outliner_option_set(ALERTS, c.text);
        refresh();
        std::vector<u64> holding;
        for (u64 k = 0; k < OUTLINER_LIST_COUNT; ++k)
            for (const std::string& n : list(k))
                if (n == "ALERTS") holding.push_back(k);
        EXPECT_EQ(holding, c.lists) << c.text;
    }
}

TEST_F(Outliner, ASectionInBothPanelsOfAViewEndsUnderTheLaterOne) {
    outliner_option_set(ALERTS, "L2R0");
    refresh();
    EXPECT_EQ(children(left_), (names{"CAVE_MISSIONS"}));
    EXPECT_EQ(children(right_), (names{"ALERTS", "DWARVES", "BUILDINGS", "OW_LOCATIONS", "-OW_MISSIONS"}));
    // Key 2 sorts before CAVE_MISSIONS' default key, so ALERTS leads list 0 even though its entity
    // ends under the right panel.
    EXPECT_EQ(list(0), (names{"ALERTS", "CAVE_MISSIONS"}));
}

TEST_F(Outliner, ASectionInNoListOfTheViewKeepsItsEntityAndSavesAnEmptyPart) {
    outliner_option_set(ALERTS, "L3");
    refresh();
    // ALERTS is placed only in the cave's left list.
    EXPECT_EQ(children(left_), (names{"ALERTS", "CAVE_MISSIONS"}));
    state_->watching_overworld = 1;
    refresh();
    EXPECT_EQ(children(left_), (names{"ALERTS", "OW_MISSIONS"})); // untouched by the overworld view
    refresh(1);
    // ALERTS is first in list 0, which gives "L0". The overworld part after 'O' is empty, because
    // ALERTS is in no overworld list.
    EXPECT_EQ(outliner_option_text(ALERTS), "L0O");
    // The empty part reads back as no list of that view.
    refresh();
    EXPECT_EQ(list(0).front(), "ALERTS");
    for (u64 k = 3; k < OUTLINER_LIST_COUNT; ++k) {
        const names held = list(k);
        EXPECT_EQ(std::count(held.begin(), held.end(), "ALERTS"), 0) << k;
    }
}

TEST_F(Outliner, SavedPositionsComeBeforeDefaultsAndTiesGoByEntity) {
    // BUILDINGS' cave key 999 beats DWARVES' default 1000. Its overworld key 1001 equals DWARVES'
    // overworld default, so that tie goes by entity id.
    outliner_option_set(BUILDINGS, "R999OR1001");
    outliner_option_set(OW_LOCATIONS, "R5OR5");
    outliner_option_set(ALERTS, "R5OR5");
    refresh();
    // Default keys: DWARVES 1000 and 1001, CAVE_MISSIONS 1002 and 1003, OW_MISSIONS 1004 and 1005.
    // Equal keys go by entity id, and OW_LOCATIONS' id is below ALERTS', BUILDINGS' below DWARVES'.
    ASSERT_LT(sections_[OW_LOCATIONS], sections_[ALERTS]);
    ASSERT_LT(sections_[BUILDINGS], sections_[DWARVES]);
    EXPECT_EQ(list(1), (names{"OW_LOCATIONS", "ALERTS", "BUILDINGS", "DWARVES"}));
    EXPECT_EQ(list(4), (names{"OW_LOCATIONS", "ALERTS", "BUILDINGS", "DWARVES"}));
    EXPECT_EQ(children(right_), (names{"OW_LOCATIONS", "ALERTS", "BUILDINGS", "DWARVES", "-OW_MISSIONS"}));
}

TEST_F(Outliner, UpdateWithTheCaveLayoutStoresItForBothViews) {
    refresh();
    // The player moved ALERTS to the left panel of the cave view.
    small_vector_push(&state_->outliner_lists[0], outliner_sections[ALERTS]);
    small_vector_assign(&state_->outliner_lists[1], small_vector_data(&state_->outliner_lists[1]) + 1, 3);
    refresh(1);
    // ALERTS is now index 1 of list 0, which gives "L1"; the overworld part is saved from the
    // overworld lists as before, "R0".
    EXPECT_EQ(outliner_option_text(ALERTS), "L1OR0");
    EXPECT_EQ(list(0), (names{"CAVE_MISSIONS", "ALERTS"}));
    EXPECT_EQ(children(left_), (names{"CAVE_MISSIONS", "ALERTS"}));
}

TEST_F(Outliner, MissingEntitiesAreRecordedButNotHandedOn) {
    // Without the UI tree nothing is found: the lists fill, no entity is touched.
    state_->ui_world.master = 0;
    const u64 relation_before = hooks_.counter("relation_set");
    refresh();
    EXPECT_EQ(list(1).size(), 4u);
    EXPECT_EQ(hooks_.counter("relation_set"), relation_before);
}

TEST_F(Outliner, RowsSortByKeyThenEntity) {
    std::vector<outliner_section_row> rows;
    u32 seed = 12345;
    // The LCG gives keys 0 to 49 and entities 0 to 6, so ties are frequent. The section names
    // within a tie can differ, which is why only the key and the entity are compared.
    for (u32 i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        rows.push_back({(seed >> 8) % 50, (u16)((seed >> 20) % 7), outliner_sections[i % 6]});
    }
    // Already sorted and reversed inputs too.
    for (u32 i = 0; i < 3000; ++i)
        rows.push_back({3000u - i, 1, outliner_sections[0]});
    std::vector<outliner_section_row> expected = rows;
    const auto less = [](const outliner_section_row& a, const outliner_section_row& b) {
        return a.sort_key != b.sort_key ? a.sort_key < b.sort_key : a.section_entity < b.section_entity;
    };
    std::stable_sort(expected.begin(), expected.end(), less);
    // The sort takes pointers to the first and the last row, both inclusive, as the single-row
    // call with &one and &one shows.
    outliner_rows_sort(rows.data(), rows.data() + rows.size() - 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].sort_key, expected[i].sort_key) << i;
        ASSERT_EQ(rows[i].section_entity, expected[i].section_entity) << i;
    }
    outliner_section_row one{7, 1, nullptr};
    outliner_rows_sort(&one, &one);
    EXPECT_EQ(one.sort_key, 7u);
}

// ---- fuzz seeds ----

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(OutlinerPlacementFuzzCorpus, SeedsAndTheirCutsReplayClean) {
    // Each outliner seed and its cut copies go through the placement fuzz entry point. No seed may
    // return nonzero, and at least five must be present.
    const testkit::corpus_replay replay =
        testkit::replay_corpus(KM_OUTLINER_CORPUS_DIR, LLVMFuzzerTestOneInput, {0, 1, testkit::CUT_HALF});
    EXPECT_EQ(replay.nonzero, std::vector<std::string>{});
    EXPECT_GE(replay.seeds, 5u);
}

} // namespace
