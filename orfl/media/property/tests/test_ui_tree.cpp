// The tree functions registered into the entity stand-in and run by its chain evaluation, over a
// small UI tree made through the stand-in's entity manager, family, id and key-value systems (and
// the ui stand-in's layout system for the grid functions).
#include <cstring>
#include <string>
#include <vector>

#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "standin/ui/ui_hooks.h"

namespace {

using namespace chain_test;

// Pairs a chain name with its handler so SetUp can register each table in one loop, and so the
// last test can call every handler of a table directly, in table order.
struct named_handler {
    const char* name;
    property_chain_function handler;
};

// The world functions, registered with the world's context as user data.
const named_handler WORLD_FUNCTIONS[] = {
    {"PARENT", property_fn_PARENT},
    {"TOP_PARENT", property_fn_TOP_PARENT},
    {"FIRST_CHILD", property_fn_FIRST_CHILD},
    {"LAST_CHILD", property_fn_LAST_CHILD},
    {"NEXT_SIBLING", property_fn_NEXT_SIBLING},
    {"IS_LAST_CHILD", property_fn_IS_LAST_CHILD},
    {"CHILD_COUNT", property_fn_CHILD_COUNT},
    {"HAS_ID", property_fn_HAS_ID},
    {"ID_STRING", property_fn_ID_STRING},
    {"SET_ID", property_fn_SET_ID},
    {"CLEAR_ID", property_fn_CLEAR_ID},
    {"CHILD_WITH_ID", property_fn_CHILD_WITH_ID},
    {"HAS_CHILD_WITH_ID", property_fn_HAS_CHILD_WITH_ID},
    {"CHILD_WITH_ID_RECURSIVE", property_fn_CHILD_WITH_ID_RECURSIVE},
    {"HAS_CHILD_WITH_ID_RECURSIVE", property_fn_HAS_CHILD_WITH_ID_RECURSIVE},
    {"PARENT_WITH_ID", property_fn_PARENT_WITH_ID},
    {"SIBLING_WITH_ID", property_fn_SIBLING_WITH_ID},
    {"SET_PARENT", property_fn_SET_PARENT},
    {"SWAP_PREV_SIBLING", property_fn_SWAP_PREV_SIBLING},
    {"SWAP_NEXT_SIBLING", property_fn_SWAP_NEXT_SIBLING},
};
// The UI-only functions, registered with the UI world block as user data.
const named_handler UI_FUNCTIONS[] = {
    {"SPAWN_CHILD_ENTITY", property_fn_SPAWN_CHILD_ENTITY}, {"DESTROY_SELF", property_fn_DESTROY_SELF},
    {"DESTROY_PARENT", property_fn_DESTROY_PARENT},         {"SET_CELLS", property_fn_SET_CELLS},
    {"GRIDBOX_INDEX", property_fn_GRIDBOX_INDEX},
};

// Builds an entity value of the UI world holding the single id given; tests use it both as self
// and as an argument, and compare results through ids_of against one-element vectors.
property_value ui(u16 id) {
    return entities(ENTITY_WORLD_UI, {id});
}

/* The world:            1
                    /    |    \
              2 menu  3 target  4
                 |
             5 target
   and 6 alone. Ids come from the stand-in's manager in creation order. */
class UiTree : public StandinProperty {
  protected:
    void SetUp() override {
        StandinProperty::SetUp();
        static shared_shared* ui_library = nullptr;
        if (ui_library == nullptr) {
            ui_library = shared_shared_create("ui", true, nullptr);
            ASSERT_NE(ui_library, nullptr);
            initialize_pointers_ui(ui_library);
            // place_ and size_ come from the ui library, while alive_ and last_create_ come from
            // library_, the entity library set up by the base fixture.
            place_ = (standin_ui_layout_place_fn*)shared_shared_load_function(ui_library,
                                                                              "standin_ui_layout_place");
            size_ =
                (standin_ui_layout_size_fn*)shared_shared_load_function(ui_library, "standin_ui_layout_size");
            alive_ = (standin_entity_alive_fn*)shared_shared_load_function(library_, "standin_entity_alive");
            last_create_ = (standin_entity_last_create_fn*)shared_shared_load_function(
                library_, "standin_entity_last_create");
        }
        // These checks run on every SetUp, because the pointers they check are loaded only on the
        // first one.
        ASSERT_NE(place_, nullptr);
        ASSERT_NE(alive_, nullptr);
        // Every system is created with a null config. Only the family and id systems are
        // registered with the manager; the key-value and layout systems are reached only through
        // block_.
        manager_ = g_entity_api.entity_entity_manager_create(nullptr);
        g_entity_api.family_component_system_create(nullptr, &family_);
        g_entity_api.id_component_system_create(nullptr, &ids_);
        g_entity_api.key_value_component_system_create(nullptr, &key_values_);
        g_ui_api.layout_component_system_create(nullptr, &layout_);
        g_entity_api.entity_entity_manager_register_system(manager_, &family_);
        g_entity_api.entity_entity_manager_register_system(manager_, &ids_);

        // context_ is the user data for the world functions and block_ for the UI functions, so
        // both must be filled before the registrations below that pass their addresses.
        context_.world = ENTITY_WORLD_UI;
        context_.manager = manager_;
        context_.family = family();
        context_.ids = &ids_;
        context_.property = ps();
        block_.manager = manager_;
        block_.type_hash = ENTITY_WORLD_UI;
        block_.systems.family = family_;
        block_.systems.key_value = key_values_;
        block_.systems.property = system_;
        block_.systems.layout = layout_;
        // The two tables are registered the same way and differ only in the user data: &context_
        // for the world functions, &block_ for the UI functions.
        for (const named_handler& f : WORLD_FUNCTIONS)
            add(f.name, f.handler, PROPERTY_ENTITY, ENTITY_WORLD_UI, &context_);
        for (const named_handler& f : UI_FUNCTIONS)
            add(f.name, f.handler, PROPERTY_ENTITY, ENTITY_WORLD_UI, &block_);

        // The six entities must come out as ids 1 to 6 in creation order; every expected id in the
        // tests depends on this, and the ASSERT stops SetUp at the first mismatch.
        for (u16 i = 0; i < 6; ++i)
            ASSERT_EQ(create(), i + 1);
        // The order of these calls fixes the ring of 1's children as 2, 3, 4, which the navigation
        // cases read back as first child 2 and last child 4.
        parent(2, 1);
        parent(3, 1);
        parent(4, 1);
        parent(5, 2);
        // Two entities share "target" at different depths, 3 as a child of 1 and 5 as a grandchild
        // under 2, so the search cases can tell direct, recursive and depth-first lookups apart.
        set_id(2, "menu");
        set_id(3, "target");
        set_id(5, "target");
    }
    // The systems go in the reverse of their creation order, but the manager, created first, is
    // destroyed last.
    void TearDown() override {
        g_ui_api.layout_component_system_destroy(&layout_);
        g_entity_api.key_value_component_system_destroy(&key_values_);
        g_entity_api.id_component_system_destroy(&ids_);
        g_entity_api.family_component_system_destroy(&family_);
        g_entity_api.entity_entity_manager_destroy(manager_);
        StandinProperty::TearDown();
    }

    // The family API takes its own system type, so the generic storage is cast on each use.
    family_component_system* family() { return (family_component_system*)&family_; }
    // Rows are indexed by entity id and read fresh on every call, so checks see the tree as it is
    // after each change.
    const family_info* rows() { return g_entity_api.family_component_system_get_family_info(family(), 0, 0); }
    // The id table is indexed by entity id; row 0 is read by the SET_ID test to check that entity
    // 0 is left untouched.
    const hashed_name* id_rows() {
        const hashed_name* t = nullptr;
        g_entity_api.id_component_system_get_ids(&ids_, &t);
        return t;
    }
    u16 create() { return g_entity_api.entity_entity_manager_create_entity(manager_, nullptr, 0, 0); }
    void parent(u16 child, u16 p) {
        g_entity_api.family_component_system_set_relation(family(), child, p, 2);
    }
    // The copy stops one byte short of the buffer, and the zero-initialised record keeps the name
    // terminated; the hash, however, covers the whole text. This is the same cut-but-hash-all rule
    // the SET_ID test expects from the handler.
    void set_id(u16 e, const char* text) {
        hashed_name id{};
        std::strncpy(id.name, text, sizeof(id.name) - 1);
        id.hash = km_hash(text, std::strlen(text));
        g_entity_api.id_component_system_set_ids(&ids_, &e, &id, 1);
    }
    // Walks the sibling ring from first_child along next, stopping at a 0 link, on returning to
    // the first child, or after 16 entries, so a broken ring cannot loop for ever. For entity 1 it
    // yields 2, 3, 4, then next of 4 is 2 again and the walk stops.
    std::vector<u16> children(u16 e) {
        std::vector<u16> out;
        const u16 first = rows()[e].first_child;
        for (u16 c = first; c != 0 && out.size() < 16;) {
            out.push_back(c);
            c = rows()[c].next;
            if (c == first) break;
        }
        return out;
    }
    // Destroys and enable changes stay pending until this runs, so tests commit before reading
    // alive or enabled state.
    void commit() { g_entity_api.entity_entity_manager_commit_pending(manager_, 0); }

    // A call record straight to a handler, for values the registration would not let through.
    property_value call(property_chain_function fn, void* user, const property_value& self,
                        std::vector<property_value> args = {}, u64* bytes = nullptr) {
        // The result record is only written by the handler. The args vector is a by-value
        // parameter, so args.data() stays valid for the whole call, and arg_count is cut to a u8.
        property_value result{};
        property_chain_call c{};
        c.user_data = user;
        c.scratch = scratch_;
        c.scratch_capacity = scratch_size_;
        c.self = self;
        c.result = &result;
        c.args = args.empty() ? nullptr : args.data();
        c.arg_count = (u8)args.size();
        // The handler's return value is the number of scratch bytes it used; it is handed back
        // through bytes when asked for.
        const u64 n = fn(&c);
        if (bytes != nullptr) *bytes = n;
        return result;
    }

    // These are static inline so they outlive each fixture instance and keep the functions loaded
    // once in SetUp.
    static inline standin_ui_layout_place_fn* place_ = nullptr;
    static inline standin_ui_layout_size_fn* size_ = nullptr;
    static inline standin_entity_alive_fn* alive_ = nullptr;
    static inline standin_entity_last_create_fn* last_create_ = nullptr;
    entity_manager* manager_ = nullptr;
    entity_component_system family_{}, ids_{}, key_values_{}, layout_{};
    // Both live in the fixture because their addresses are registered as user data and must stay
    // valid for the whole test.
    world_property_context context_{};
    media_ui_world block_{};
};

// One chain run on self and the single id it should give; 0 stands for nothing found.
struct entity_case {
    const char* chain;
    u16 self;
    u16 expected;
};

// The ring wraps, so NEXT_SIBLING of the last child 4 is the first child 2. A root's PARENT is 0,
// while TOP_PARENT of a root or of the lone 6 is the entity itself. Dotted chains apply each
// function to the last result: from 1, FIRST_CHILD gives 2, then NEXT_SIBLING gives 3 and then 4.
TEST_F(UiTree, NavigationFollowsTheRings) {
    const entity_case cases[] = {
        {"PARENT", 2, 1},        {"PARENT", 1, 0},
        {"TOP_PARENT", 5, 1},    {"TOP_PARENT", 1, 1},
        {"TOP_PARENT", 6, 6},    {"FIRST_CHILD", 1, 2},
        {"FIRST_CHILD", 6, 0},   {"LAST_CHILD", 1, 4},
        {"LAST_CHILD", 2, 5},    {"LAST_CHILD", 4, 0},
        {"NEXT_SIBLING", 2, 3},  {"NEXT_SIBLING", 4, 2},
        {"PARENT.PARENT", 5, 1}, {"FIRST_CHILD.NEXT_SIBLING.NEXT_SIBLING", 1, 4},
    };
    for (const entity_case& c : cases) {
        property_value out{};
        eval(c.chain, ui(c.self), &out);
        // Results keep the entity type and the UI world even when they hold 0.
        EXPECT_EQ(out.type, PROPERTY_ENTITY) << c.chain << " of " << c.self;
        EXPECT_EQ(out.type_hash, ENTITY_WORLD_UI) << c.chain << " of " << c.self;
        EXPECT_EQ(ids_of(out), std::vector<u16>{c.expected}) << c.chain << " of " << c.self;
    }
}

// IS_LAST_CHILD is true for 4 and 5, the last children of 1 and 2, and false for 6, which has no
// parent.
TEST_F(UiTree, IsLastChildAndChildCount) {
    const struct {
        u16 self;
        bool last;
    } lasts[] = {{4, true}, {5, true}, {2, false}, {3, false}, {6, false}};
    for (const auto& c : lasts) {
        property_value out{};
        eval("IS_LAST_CHILD", ui(c.self), &out);
        EXPECT_EQ(out.type, PROPERTY_BOOL);
        EXPECT_EQ(out.payload, c.last ? 1u : 0u) << c.self;
    }
    property_value out{};
    eval("CHILD_COUNT", ui(1), &out);
    EXPECT_EQ(out.type, PROPERTY_U64);
    EXPECT_EQ(out.payload, 3u);
    // One of the three children disabled: two count.
    const u16 three = 3;
    // A 0 flag disables entity 3. After the commit, CHILD_COUNT of 1 counts only the two enabled
    // children, and a childless entity still gives a U64 0.
    const u8 off = 0;
    g_entity_api.entity_entity_manager_enable_entities(manager_, &three, 1, 0, &off);
    commit();
    eval("CHILD_COUNT", ui(1), &out);
    EXPECT_EQ(out.payload, 2u);
    eval("CHILD_COUNT", ui(5), &out);
    EXPECT_EQ(out.type, PROPERTY_U64);
    EXPECT_EQ(out.payload, 0u);
}

// A ring broken by a 0 link: the count ends at the break instead of walking row 0 for ever.
family_info g_broken[8];
// Stands in for the family info getter, ignoring its arguments and always returning g_broken.
const family_info* broken_rows(family_component_system*, u64, u64) {
    return g_broken;
}
// Here 1's ring holds 2 and then 3, and 3's link is 0. CHILD_COUNT stops there with 2, and
// CHILD_WITH_ID over the same rows also stops and gives 0.
TEST_F(UiTree, ChildCountStopsAtABrokenRing) {
    std::memset(g_broken, 0, sizeof(g_broken));
    g_broken[1].first_child = 2;
    g_broken[2] = {1, 0, 3, 3, 0};
    g_broken[3] = {1, 0, 2, 0, 0}; // next should lead back to 2
    // The swap covers only the two direct calls; the real getter is back before the checks and
    // before TearDown reads family rows.
    const auto saved = g_entity_api.family_component_system_get_family_info;
    g_entity_api.family_component_system_get_family_info = broken_rows;
    const property_value out = call(property_fn_CHILD_COUNT, &context_, ui(1));
    const property_value found = call(property_fn_CHILD_WITH_ID, &context_, ui(1), {text_value("none")});
    g_entity_api.family_component_system_get_family_info = saved;
    EXPECT_EQ(out.type, PROPERTY_U64);
    EXPECT_EQ(out.payload, 2u);
    EXPECT_EQ(ids_of(found), std::vector<u16>{0});
}

// CHILD_WITH_ID looks at direct children only. The recursive search includes the entity itself and
// goes depth-first, so 5 under the first child 2 is found before 3. PARENT_WITH_ID starts at the
// parent, and SIBLING_WITH_ID scans the parent's ring from its first child, so even 3 finds
// itself.
TEST_F(UiTree, SearchesById) {
    const entity_case cases[] = {
        {"CHILD_WITH_ID('target')", 1, 3},
        {"CHILD_WITH_ID('menu')", 1, 2},
        {"CHILD_WITH_ID('nothing')", 1, 0},
        {"CHILD_WITH_ID('target')", 6, 0},
        // A grandchild under the first child comes before the second child.
        {"CHILD_WITH_ID_RECURSIVE('target')", 1, 5},
        {"CHILD_WITH_ID_RECURSIVE('menu')", 2, 2}, // the entity itself
        {"CHILD_WITH_ID_RECURSIVE('nothing')", 1, 0},
        {"PARENT_WITH_ID('menu')", 5, 2},
        {"PARENT_WITH_ID('target')", 5, 0}, // never the entity itself
        {"PARENT_WITH_ID('target')", 3, 0},
        {"SIBLING_WITH_ID('target')", 3, 3}, // the entity itself when no earlier sibling has the id
        {"SIBLING_WITH_ID('target')", 4, 3},
        {"SIBLING_WITH_ID('menu')", 4, 2},
        {"SIBLING_WITH_ID('target')", 6, 0}, // no parent: nothing
    };
    for (const entity_case& c : cases) {
        property_value out{};
        eval(c.chain, ui(c.self), &out);
        EXPECT_EQ(out.type_hash, ENTITY_WORLD_UI) << c.chain;
        EXPECT_EQ(ids_of(out), std::vector<u16>{c.expected}) << c.chain << " of " << c.self;
    }
    // HAS_ID gives false for 1, which was never given an id.
    const struct {
        const char* chain;
        u16 self;
        bool found;
    } bools[] = {
        {"HAS_CHILD_WITH_ID('menu')", 1, true},
        {"HAS_CHILD_WITH_ID('menu')", 5, false},
        {"HAS_CHILD_WITH_ID('target')", 2, true},
        {"HAS_CHILD_WITH_ID_RECURSIVE('menu')", 2, true}, // its own id counts
        {"HAS_CHILD_WITH_ID_RECURSIVE('target')", 1, true},
        {"HAS_CHILD_WITH_ID_RECURSIVE('target')", 4, false},
        {"HAS_ID('target')", 5, true},
        {"HAS_ID('menu')", 5, false},
        {"HAS_ID('menu')", 1, false},
    };
    for (const auto& c : bools) {
        property_value out{};
        eval(c.chain, ui(c.self), &out);
        EXPECT_EQ(out.type, PROPERTY_BOOL) << c.chain;
        EXPECT_EQ(out.payload, c.found ? 1u : 0u) << c.chain << " of " << c.self;
    }
}

// 300 levels, each with a second child still to visit: more entities wait than the 256 the
// search holds without allocating.
TEST_F(UiTree, DeepTreesSpillTheSearchStackToTheHeap) {
    // Starting at the lone 6, each level gets a deeper child and then a leaf. Because the deeper
    // child is parented first, a depth-first search takes it before the leaf, and the leaf waits.
    u16 level = 6;
    std::vector<u16> waiting;
    for (int depth = 0; depth < 300; ++depth) {
        const u16 deeper = create();
        const u16 leaf = create();
        parent(deeper, level);
        parent(leaf, level);
        waiting.push_back(leaf);
        level = deeper;
    }
    set_id(level, "bottom");
    set_id(waiting.front(), "last");
    set_id(waiting.back(), "bottom"); // after the bottom entity in depth-first order
    property_value out{};
    // Reaching the first level's leaf 'last' means every waiting leaf is held at once, 300 in all,
    // past the 256 the search holds without allocating.
    eval("CHILD_WITH_ID_RECURSIVE('last')", ui(6), &out);
    EXPECT_EQ(ids_of(out), std::vector<u16>{waiting.front()});
    // The bottom entity is found before the deepest leaf that shares its id, since both hang under
    // the last level and the bottom one was parented first.
    eval("CHILD_WITH_ID_RECURSIVE('bottom')", ui(6), &out);
    EXPECT_EQ(ids_of(out), std::vector<u16>{level});
    // A miss walks the whole subtree of 601 entities and gives false.
    eval("HAS_CHILD_WITH_ID_RECURSIVE('nowhere')", ui(6), &out);
    EXPECT_EQ(out.payload, 0u);
}

// For a list, HAS_ID is true only when every id matches: {3, 5} gives true, {3, 2} false. A u64
// argument is compared as the hash itself. A self of another world, a non-entity value or an empty
// list all give false.
TEST_F(UiTree, HasIdLooksAtEveryIdOfAListAndAnswersFalseForOtherValues) {
    const std::vector<u16> both_targets = {3, 5};
    const std::vector<u16> mixed = {3, 2};
    // This is the hash set_id stores for "target", over its 6 bytes.
    const u64 target = km_hash("target", 6);
    const struct {
        property_value self;
        property_value name;
        bool expected;
    } cases[] = {
        {entities(ENTITY_WORLD_UI, both_targets), text_value("target"), true},
        {entities(ENTITY_WORLD_UI, mixed), text_value("target"), false},
        {entities(ENTITY_WORLD_UI, both_targets), u64_value(target), true}, // a hash works too
        {entities(ENTITY_WORLD_GFX, {3}), text_value("target"), false},     // another world
        {u64_value(3), text_value("target"), false},
        {entities(ENTITY_WORLD_UI, {}), text_value("target"), false}, // empty
    };
    for (const auto& c : cases) {
        const property_value out = call(property_fn_HAS_ID, &context_, c.self, {c.name});
        EXPECT_EQ(out.type, PROPERTY_BOOL);
        EXPECT_EQ(out.payload, c.expected ? 1u : 0u);
    }
}

// SET_ID returns the self value. ID_STRING gives back only 55 of the 60 characters. HAS_ID with
// the full text matches because the stored hash covers all 60, while the 55-character prefix
// hashes differently and fails.
TEST_F(UiTree, SetIdCutsTheTextButHashesAllOfIt) {
    const std::string sixty(60, 'x');
    const std::string prefix(55, 'x');
    property_value out{};
    eval("SET_ID(ARG('0'))", ui(6), &out, {text_value(sixty.c_str())});
    EXPECT_EQ(ids_of(out), std::vector<u16>{6}); // the self value
    eval("ID_STRING", ui(6), &out);
    EXPECT_EQ(text_of(out), prefix);
    eval("HAS_ID(ARG('0'))", ui(6), &out, {text_value(sixty.c_str())});
    EXPECT_EQ(out.payload, 1u);
    eval("HAS_ID(ARG('0'))", ui(6), &out, {text_value(prefix.c_str())});
    EXPECT_EQ(out.payload, 0u);

    // With 3's id cleared, CHILD_WITH_ID('target') from 1 finds nothing, because 5 is a
    // grandchild, and ID_STRING gives empty text.
    eval("CLEAR_ID", ui(3), &out);
    EXPECT_EQ(ids_of(out), std::vector<u16>{3});
    eval("CHILD_WITH_ID('target')", ui(1), &out);
    EXPECT_EQ(ids_of(out), std::vector<u16>{0});
    eval("ID_STRING", ui(3), &out);
    EXPECT_EQ(text_of(out), "");

    // The entity 0 keeps its all-zero row.
    eval("SET_ID('zero')", ui(0), &out);
    // SET_ID on entity 0 leaves both its hash and its name zero.
    EXPECT_EQ(id_rows()[0].hash, 0u);
    EXPECT_EQ(id_rows()[0].name[0], 0);
}

// SET_PARENT returns none and appends 6 after 5 in 2's ring. A swap on an only child leaves its
// ring as it was.
TEST_F(UiTree, TreeChangesGoThroughTheFamilySystem) {
    property_value out{};
    // An only child has nobody to change places with.
    eval("SWAP_PREV_SIBLING", ui(5), &out);
    EXPECT_EQ(children(2), (std::vector<u16>{5}));
    eval("SET_PARENT(ARG('0'))", ui(6), &out, {ui(2)});
    EXPECT_EQ(out.type, PROPERTY_NONE);
    EXPECT_EQ(rows()[6].parent, 2);
    EXPECT_EQ(children(2), (std::vector<u16>{5, 6}));

    // Traced from 2, 3, 4: swapping 2 with its next gives 3, 2, 4; swapping it with its previous
    // gives 2, 3, 4; swapping 3 with its next gives 2, 4, 3. Swapping the first child 2 with its
    // previous wraps to the last, giving 3, 4, 2, and swapping the last child 2 with its next
    // wraps back to 2, 4, 3.
    const struct {
        const char* chain;
        u16 self;
        std::vector<u16> order; // the children of 1 afterwards
    } steps[] = {
        {"SWAP_NEXT_SIBLING", 2, {3, 2, 4}},
        {"SWAP_PREV_SIBLING", 2, {2, 3, 4}},
        {"SWAP_NEXT_SIBLING", 3, {2, 4, 3}},
        {"SWAP_PREV_SIBLING", 2, {3, 4, 2}}, // the first child with the last one
        {"SWAP_NEXT_SIBLING", 2, {2, 4, 3}}, // and back
    };
    for (const auto& s : steps) {
        eval(s.chain, ui(s.self), &out);
        EXPECT_EQ(out.type, PROPERTY_NONE);
        EXPECT_EQ(children(1), s.order) << s.chain << " of " << s.self;
        // Each child's next must point back through previous, which checks that a swap updates
        // both link directions.
        for (u16 c : s.order)
            EXPECT_EQ(rows()[rows()[c].next].previous, c) << "ring links agree";
    }
    // Of two children, either swap changes which one comes first.
    eval("SWAP_NEXT_SIBLING", ui(5), &out);
    // With two children, swapping 5 with its next puts 6 first, and the same swap again restores
    // 5, 6.
    EXPECT_EQ(children(2), (std::vector<u16>{6, 5}));
    eval("SWAP_NEXT_SIBLING", ui(5), &out);
    EXPECT_EQ(children(2), (std::vector<u16>{5, 6}));
}

// The two templates are chain arguments, while the evaluation's own arguments, a key hash and 5,
// become a key-value pair on the child. The child takes id 7, after the six made in SetUp, and is
// parented under 2.
TEST_F(UiTree, SpawnChildEntityMakesOneChildWithTheEvaluationsKeyValues) {
    const u64 key = km_hash("count", 5);
    property_value out{};
    eval("SPAWN_CHILD_ENTITY('ui/one.entity', 'ui/two.entity')", ui(2), &out, {u64_value(key), u64_value(5)});
    const std::vector<u16> spawned = ids_of(out);
    ASSERT_EQ(spawned.size(), 1u);
    const u16 child = spawned[0];
    EXPECT_EQ(out.type_hash, ENTITY_WORLD_UI);
    EXPECT_EQ(child, 7);
    EXPECT_EQ(rows()[child].parent, 2);
    const standin_entity_create_call* made = last_create_(manager_);
    // Three create records are made: a first one with template hash 0, then one per template, each
    // hashed over the template's 13 characters.
    EXPECT_EQ(made->record_count, 3u);
    EXPECT_EQ(made->first_keys[0], 27197);
    EXPECT_EQ(made->template_hashes[0], 0u);
    EXPECT_EQ(made->template_hashes[1], km_hash("ui/one.entity", 13));
    EXPECT_EQ(made->template_hashes[2], km_hash("ui/two.entity", 13));
    property_value value{};
    // The pair given to the evaluation is read back from the child as a U64 of 5.
    g_entity_api.key_value_component_system_get_value((key_value_component_system*)&key_values_, child, key,
                                                      &value);
    EXPECT_EQ(value.type, PROPERTY_U64);
    EXPECT_EQ(value.payload, 5u);
}

// Pairs are read two at a time from the evaluation arguments: a key that is no u64 is skipped
// together with its value, and a last key without a value is skipped as well.
TEST_F(UiTree, SpawnChildEntitySkipsKeysThatAreNoU64AndAKeyWithoutValue) {
    const u64 lone = km_hash("lone", 4);
    const u64 kept = km_hash("kept", 4);
    property_value out{};
    // A definition of another type gives a part without definition; pairs: (text, 1) skipped,
    // (kept, 9) set, lone without a value skipped.
    eval("SPAWN_CHILD_ENTITY(ARG('1'))", ui(1), &out,
         {text_value("key"), u64_value(1), u64_value(kept), u64_value(9), u64_value(lone)});
    const u16 child = ids_of(out).at(0);
    ASSERT_NE(child, 0);
    // Two records: the first one plus one for the single definition. The u64 definition is taken
    // as the template hash itself.
    EXPECT_EQ(last_create_(manager_)->record_count, 2u);
    EXPECT_EQ(last_create_(manager_)->template_hashes[1], 1u); // ARG('1') is the u64 1
    property_value value{};
    g_entity_api.key_value_component_system_get_value((key_value_component_system*)&key_values_, child, kept,
                                                      &value);
    EXPECT_EQ(value.payload, 9u);
    value = property_value{};
    g_entity_api.key_value_component_system_get_value((key_value_component_system*)&key_values_, child, lone,
                                                      &value);
    // The skipped lone key has no value on the child, and the read gives PROPERTY_ANY instead of a
    // set value.
    EXPECT_EQ(value.type, PROPERTY_ANY);
    // A bool definition still spawns a child, but its record carries template hash 0.
    const property_value other = call(property_fn_SPAWN_CHILD_ENTITY, &block_, ui(1), {bool_value(true)});
    EXPECT_NE(ids_of(other).at(0), 0);
    EXPECT_EQ(last_create_(manager_)->template_hashes[1], 0u);
}

// Each case rebuilds the fixture so an earlier destroy cannot carry over; only the static library
// state is kept. No argument or true destroys, false destroys nothing, and a u64 counts levels up
// from self: 0 is 5 itself, 2 is 1, and 3 goes past the root. The alive checks expect the children
// of a destroyed entity to stay alive.
TEST_F(UiTree, DestroyFunctionsPickTheEntityByLevels) {
    const struct {
        const char* chain;
        std::vector<property_value> args;
        u16 self;
        u16 destroyed; // 0: nothing
    } cases[] = {
        {"DESTROY_SELF", {}, 5, 5},
        {"DESTROY_SELF(ARG('0'))", {bool_value(false)}, 5, 0},
        {"DESTROY_SELF(ARG('0'))", {bool_value(true)}, 5, 5},
        {"DESTROY_PARENT", {}, 5, 2},
        {"DESTROY_PARENT(ARG('0'))", {bool_value(false)}, 5, 0},
        {"DESTROY_PARENT(ARG('0'))", {bool_value(true)}, 5, 2},
        {"DESTROY_PARENT(ARG('0'))", {u64_value(2)}, 5, 1},
        {"DESTROY_PARENT(ARG('0'))", {u64_value(0)}, 5, 5},
        {"DESTROY_PARENT(ARG('0'))", {u64_value(3)}, 5, 0}, // past the root
        {"DESTROY_PARENT", {}, 6, 0},
        {"DESTROY_SELF", {}, 0, 0},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        property_value out{};
        eval(c.chain, ui(c.self), &out, c.args);
        EXPECT_EQ(out.type, PROPERTY_NONE);
        // The destroy is pending until the commit, so alive_ is read only afterwards.
        commit();
        for (u16 id = 1; id <= 6; ++id)
            EXPECT_EQ(alive_(manager_, id), id != c.destroyed) << c.chain << " of " << c.self << ": " << id;
    }
}

// After the commit, the destroyed 4 reads as disabled; the next create reuses id 4 and, once
// committed, it is enabled again. It has no parent, so 1 now counts only 2 and 3.
TEST_F(UiTree, DestroyingThenDisablingLeavesAReusedIdEnabled) {
    property_value out{};
    eval("DESTROY_SELF", ui(4), &out);
    commit();
    EXPECT_FALSE(alive_(manager_, 4));
    EXPECT_EQ(g_entity_api.entity_entity_manager_get_enabled_entities(manager_)[4], 0);
    // The freed id comes back for the next entity, enabled.
    EXPECT_EQ(create(), 4);
    commit();
    EXPECT_EQ(g_entity_api.entity_entity_manager_get_enabled_entities(manager_)[4], 1);
    eval("CHILD_COUNT", ui(1), &out);
    EXPECT_EQ(out.payload, 2u);
}

TEST_F(UiTree, GridFunctionsUseTheLayoutSystem) {
    property_value out{};
    // The f32 3.7 gives 3 columns and the text "4" gives 4 rows, as size_ reads back.
    eval("SET_CELLS(ARG('0'), ARG('1'))", ui(2), &out, {f32_value(3.7f), text_value("4")});
    EXPECT_EQ(out.type, PROPERTY_NONE);
    i32 size[2] = {0, 0};
    ASSERT_TRUE(size_(&layout_, 2, size));
    EXPECT_EQ(size[0], 3);
    EXPECT_EQ(size[1], 4);

    // These place 5 at (1, 2) in grid 2 and at (7, 8) in grid 4, as the cases below read back:
    // with no argument or with two arguments the parent 2 is used, and with one argument the grid
    // given.
    place_(&layout_, 2, 5, 1, 2);
    place_(&layout_, 4, 5, 7, 8);
    const struct {
        const char* chain;
        std::vector<property_value> args;
        i32 x, y;
    } cases[] = {
        {"GRIDBOX_INDEX", {}, 1, 2},                                 // the parent
        {"GRIDBOX_INDEX(ARG('0'))", {ui(4)}, 7, 8},                  // the given grid
        {"GRIDBOX_INDEX(ARG('0'), ARG('1'))", {ui(4), ui(4)}, 1, 2}, // two: the parent again
    };
    for (const auto& c : cases) {
        // The cell is two i32 written into scratch, so 8 bytes are reported and the payload points
        // at them.
        const u64 bytes = eval(c.chain, ui(5), &out, c.args);
        EXPECT_EQ(bytes, 8u) << c.chain;
        EXPECT_EQ(out.type, PROPERTY_TYPED_POINTER);
        EXPECT_EQ(out.type_hash, 0xa29bcd8u);
        ASSERT_NE(out.payload, 0u);
        const i32* cell = (const i32*)(uintptr_t)out.payload;
        EXPECT_EQ(cell[0], c.x) << c.chain;
        EXPECT_EQ(cell[1], c.y) << c.chain;
    }
    // Less scratch than the cell needs: nothing written there.
    scratch_size_ = 4;
    u64 bytes = 99;
    out = call(property_fn_GRIDBOX_INDEX, &block_, ui(5), {}, &bytes);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(out.type, PROPERTY_NONE);
}

TEST_F(UiTree, AGfxRegistrationWorksOnGfxEntities) {
    // A copy of the UI context switched to the GFX world: PARENT of GFX entity 5 gives 2, tagged
    // with the GFX world.
    world_property_context gfx = context_;
    gfx.world = ENTITY_WORLD_GFX;
    property_value out = call(property_fn_PARENT, &gfx, entities(ENTITY_WORLD_GFX, {5}));
    EXPECT_EQ(out.type_hash, ENTITY_WORLD_GFX);
    EXPECT_EQ(ids_of(out), std::vector<u16>{2});
    // A UI entity is no entity of this world: read as 0, whose parent is 0.
    out = call(property_fn_PARENT, &gfx, ui(5));
    EXPECT_EQ(ids_of(out), std::vector<u16>{0});
    // Without user data nothing is followed.
    out = call(property_fn_CHILD_WITH_ID_RECURSIVE, nullptr, ui(1), {text_value("target")});
    EXPECT_EQ(ids_of(out), std::vector<u16>{0});
    out = call(property_fn_DESTROY_SELF, nullptr, ui(1));
    EXPECT_EQ(out.type, PROPERTY_NONE);
}

// The record has no result pointer and, for the world functions, no scratch. Every world function
// except SET_PARENT runs in table order with the text argument, so CLEAR_ID runs after SET_ID and
// leaves 4's hash at 0.
TEST_F(UiTree, ACallWithoutResultRecordStillHasItsEffect) {
    const char* text = "quiet";
    property_value arg = text_value(text);
    property_chain_call c{};
    c.user_data = &context_;
    c.self = ui(4);
    c.args = &arg;
    c.arg_count = 1;
    for (const named_handler& f : WORLD_FUNCTIONS)
        if (std::strcmp(f.name, "SET_PARENT") != 0) f.handler(&c);
    EXPECT_EQ(id_rows()[4].hash, 0u); // CLEAR_ID ran after SET_ID
    // The UI functions run with block_ and the scratch; DESTROY_SELF among them removes 4, which
    // shows once the commit applies it.
    c.user_data = &block_;
    c.scratch = scratch_;
    c.scratch_capacity = scratch_size_;
    for (const named_handler& f : UI_FUNCTIONS)
        f.handler(&c);
    commit();
    EXPECT_FALSE(alive_(manager_, 4));
}

} // namespace
