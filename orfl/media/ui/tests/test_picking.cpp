// Picking over a small entity world: blocks around the cursor cell, the filter and priority tags,
// family subtrees (a disabled entity ends the walk), the distance limit, fog of war, the sort key
// and the overworld answer; the subtree walk and the sort on their own; and an ordinary pick
// allocates nothing.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>

#include "orfl/media/ui/tests/pick_world.h"

// Heap blocks the presentation takes while a counter is armed (calls from this program reach these
// first; the real ones do the work).
namespace {
std::atomic<bool> g_counting{false};
std::atomic<u64> g_heap_calls{0};
template <class F> F real(const char* name) {
    static F f = (F)dlsym(RTLD_NEXT, name);
    return f;
}
} // namespace

void* sys_malloc(u64 bytes) {
    if (g_counting) g_heap_calls++;
    return real<void* (*)(u64)>("sys_malloc")(bytes);
}
void* sys_realloc(void* block, u64 bytes) {
    if (g_counting) g_heap_calls++;
    return real<void* (*)(void*, u64)>("sys_realloc")(block, bytes);
}

namespace {

using namespace pick_test;

class Picking : public PickWorld {
  protected:
    void SetUp() override {
        PickWorld::SetUp();
        original_query_ = g_entity_api.block_cull_component_system_query_blocks;
        g_entity_api.block_cull_component_system_query_blocks = record_query;
        queries().clear();
    }
    void TearDown() override {
        g_entity_api.block_cull_component_system_query_blocks = original_query_;
        PickWorld::TearDown();
    }
    struct block_query {
        u32 x, y, w, h;
        bool operator==(const block_query&) const = default;
    };
    static std::vector<block_query>& queries() {
        static std::vector<block_query> q;
        return q;
    }
    static inline decltype(g_entity_api.block_cull_component_system_query_blocks) original_query_ = nullptr;
    static void record_query(block_cull_component_system* system, u32 x, u32 y, u32 w, u32 h, u16** lists,
                             u64* lengths) {
        queries().push_back({x, y, w, h});
        original_query_(system, x, y, w, h, lists, lengths);
    }
};

TEST_F(Picking, BlocksAroundTheCursorCellTwoAtTheMapEdges) {
    // 4 blocks a row: block 0 and block 3 are edges.
    struct row {
        f32 x, y;
        block_query expected;
    } rows[] = {
        {5.5f, 5.5f, {0, 0, 2, 2}},   {20.5f, 40.5f, {0, 1, 3, 3}}, {40.5f, 20.5f, {1, 0, 3, 3}},
        {60.5f, 60.5f, {2, 2, 2, 2}}, {63.5f, 0.5f, {2, 0, 2, 2}},  {16.5f, 47.5f, {0, 1, 3, 3}},
    };
    for (const row& r : rows) {
        aim(r.x, r.y);
        queries().clear();
        pick();
        ASSERT_EQ(queries().size(), 1u) << r.x << "," << r.y;
        EXPECT_EQ(queries()[0], r.expected) << r.x << "," << r.y;
    }
}

TEST_F(Picking, EntitiesOutsideTheQueriedBlocksAreNeverTested) {
    aim(5.5f, 5.5f);
    // The box lies under the ray, but the culling places it in block (3, 3).
    const u16 far_away = box_on_ray(1.0f, false);
    place(far_away, {60.0f, 60.0f, 1.0f});
    g_entity_api.block_cull_component_system_update_entities(state_->block_cull, &far_away, 1);
    place(far_away, on_ray(1.0f));
    tag("SELECTABLE", {far_away});
    EXPECT_TRUE(pick().empty());
    const u16 near = box_on_ray(1.0f);
    tag("SELECTABLE", {near});
    EXPECT_EQ(pick(), std::vector<u16>{near});
}

TEST_F(Picking, NothingBeforeTheGameStateIsReadyOrOffTheMap) {
    const u16 e = box_on_ray(1.0f);
    tag("SELECTABLE", {e});
    ASSERT_EQ(pick(), std::vector<u16>{e});
    u16 out[2] = {0xBEEF, 0xBEEF};
    state_->game_state_complete = 0;
    EXPECT_EQ(selection_pick_entities(&state_->selection, out, 2, name_hash("SELECTABLE"), 0), 0u);
    EXPECT_EQ(out[0], 0xBEEF); // untouched
    state_->game_state_complete = 1;
    aim(-20.0f, 30.0f);
    EXPECT_EQ(selection_pick_entities(&state_->selection, out, 2, name_hash("SELECTABLE"), 0), 0u);
    // Before the first mouse message the cursor is nowhere.
    state_->input.pointer_x = state_->input.pointer_y = INPUT_POINTER_UNKNOWN;
    EXPECT_EQ(selection_pick_entities(&state_->selection, out, 2, name_hash("SELECTABLE"), 0), 0u);
    EXPECT_EQ(out[0], 0xBEEF);
}

TEST_F(Picking, FogOfWarHidesWhatLiesOverUnexploredCells) {
    const u16 e = box_on_ray(1.0f);
    tag("SELECTABLE", {e});
    struct row {
        u8 fog;
        bool explored;
        bool found;
    } rows[] = {{1, false, false}, {1, true, true}, {0, false, true}, {0, true, true}};
    for (const row& r : rows) {
        g_fog_settings[0] = r.fog;
        set_cell(32, 32, SOLID | (r.explored ? EXPLORED : 0));
        EXPECT_EQ(pick().size(), r.found ? 1u : 0u) << (int)r.fog << r.explored;
    }
}

TEST_F(Picking, TheRayEndsAtTheMapOverSolidCellsAndAtMinusFiftyOverOpenOnes) {
    const u16 below = box_on_ray(-3.0f); // wholly below the map plane
    const u16 deep = box_on_ray(-60.0f); // below z = -50
    const u16 above = box_on_ray(0.25f); // reaches down through the map plane
    tag("SELECTABLE", {below, deep, above});
    set_cell(32, 32, EXPLORED | SOLID);
    EXPECT_EQ(pick(), std::vector<u16>{above});
    set_cell(32, 32, EXPLORED);
    EXPECT_EQ(pick(), (std::vector<u16>{above, below}));
}

TEST_F(Picking, NearestFirstAndThePriorityTagBeforeEverythingNearer) {
    const u16 low = box_on_ray(-1.0f);
    const u16 high = box_on_ray(2.0f);
    const u16 middle = box_on_ray(0.6f);
    set_cell(32, 32, EXPLORED); // open: the ray reaches them all
    tag("SELECTABLE", {low, high, middle});
    EXPECT_EQ(pick(), (std::vector<u16>{high, middle, low}));
    tag("PLAYER_CHARACTER", {low});
    EXPECT_EQ(pick(), (std::vector<u16>{low, high, middle}));
    // Without a priority tag the character is just the farthest.
    EXPECT_EQ(pick(name_hash("SELECTABLE"), 0), (std::vector<u16>{high, middle, low}));
    // max 1: the best alone.
    EXPECT_EQ(pick(name_hash("SELECTABLE"), name_hash("PLAYER_CHARACTER"), 1), std::vector<u16>{low});
}

TEST_F(Picking, AHitFarFromTheEntitysOwnPositionCountsAsFarther) {
    // Both boxes are met by the ray; the second one a little nearer, but 0.4 off its centre: the key
    // adds |dx| + |dy| (about 0.4 for it, almost 0 for the first), so it ranks second.
    const u16 centred = box_on_ray(1.0f);
    vector3 p = on_ray(1.1f);
    p.x += 0.4f;
    const u16 off_centre = box_at(p);
    tag("SELECTABLE", {centred, off_centre});
    EXPECT_EQ(pick(), (std::vector<u16>{centred, off_centre}));
}

TEST_F(Picking, APartIsReportedAsItsNearestTaggedAncestor) {
    // The root is tagged and placed away from the ray; an untagged part of a part lies on it.
    vector3 aside = on_ray(1.0f);
    aside.x += 5.0f;
    const u16 root = box_at(aside);
    const u16 middle = box_at(aside, false, root);
    const u16 part = box_on_ray(1.0f, false, middle);
    tag("SELECTABLE", {root});
    EXPECT_EQ(pick(), std::vector<u16>{root});
    // A tagged middle is nearer than the root.
    tag("SELECTABLE", {middle});
    EXPECT_EQ(pick(), std::vector<u16>{middle});
    (void)part;
}

TEST_F(Picking, TheAncestorKeepsTheDistanceOfItsFirstHitInCandidateOrder) {
    // The root's own box is on the ray below its part; the part (nearer) comes later in candidate
    // order, so the root keeps its own, longer distance and ranks behind a nearer entity.
    const u16 root = box_on_ray(-2.0f);
    box_on_ray(2.0f, false, root);
    const u16 other = box_on_ray(0.0f);
    set_cell(32, 32, EXPLORED);
    tag("SELECTABLE", {root, other});
    EXPECT_EQ(pick(), (std::vector<u16>{other, root}));
}

TEST_F(Picking, ADisabledEntityEndsTheWalkOfItsSubtree) {
    vector3 aside = on_ray(1.0f);
    aside.x += 5.0f;
    const u16 root = box_at(aside);
    const u16 first = box_at(aside, false, root); // first child, off the ray
    const u16 second = box_on_ray(1.0f, false, root);
    tag("SELECTABLE", {root});
    EXPECT_EQ(pick(), std::vector<u16>{root});
    disable(first);
    EXPECT_TRUE(pick().empty());
    // A candidate of its own is tested all the same.
    tag("SELECTABLE", {second});
    g_entity_api.block_cull_component_system_update_entities(state_->block_cull, &second, 1);
    EXPECT_EQ(pick(), std::vector<u16>{second});
}

TEST_F(Picking, UntaggedEntitiesWithoutATaggedAncestorAreNotPickedButTheMapPathTakesAllWithFilterZero) {
    const u16 loose = box_on_ray(1.0f);
    EXPECT_TRUE(pick().empty());
    EXPECT_EQ(pick(0, 0), std::vector<u16>{loose});
}

TEST_F(Picking, WhileTheOverworldIsWatchedTheFramesEntityIsTheAnswer) {
    const u16 e = box_on_ray(1.0f);
    tag("SELECTABLE", {e});
    state_->watching_overworld = 1;
    state_->overworld_pick = 0;
    EXPECT_TRUE(pick().empty());
    const u16 shown = spawn_presentation_only(0);
    state_->overworld_pick = shown;
    EXPECT_TRUE(pick().empty()); // not tagged
    tag("SELECTABLE", {shown});
    queries().clear();
    EXPECT_EQ(pick(), std::vector<u16>{shown});
    EXPECT_TRUE(queries().empty()); // no blocks, no ray
    state_->watching_overworld = 0;
}

TEST_F(Picking, AnOrdinaryPickAllocatesNothing) {
    std::vector<u16> ids;
    for (u32 i = 0; i < 300; ++i) {
        vector3 p = on_ray(1.0f);
        p.x += (f32)(i % 30) * 0.5f - 7.0f;
        p.y += (f32)(i / 30) * 0.5f - 2.0f;
        ids.push_back(box_at(p));
    }
    tag("SELECTABLE", ids);
    tag("PLAYER_CHARACTER", {ids[5], ids[77]});
    u16 out[16];
    selection_pick_entities(&state_->selection, out, 16, name_hash("SELECTABLE"),
                            name_hash("PLAYER_CHARACTER"));
    g_heap_calls = 0;
    g_counting = true;
    const u64 n = selection_pick_entities(&state_->selection, out, 16, name_hash("SELECTABLE"),
                                          name_hash("PLAYER_CHARACTER"));
    g_counting = false;
    EXPECT_GT(n, 0u);
    EXPECT_EQ(g_heap_calls.load(), 0u);
}

TEST_F(Picking, MoreCandidatesThanTheInlineRoomStillPickAndFreeTheirHeap) {
    // 1100 boxes on one stack: the lists move to the heap (and the sanitizer sees them freed).
    std::vector<u16> ids;
    set_cell(32, 32, EXPLORED);
    for (u32 i = 0; i < 1100; ++i)
        ids.push_back(box_on_ray(3.0f - (f32)i * 0.04f));
    tag("SELECTABLE", ids);
    g_heap_calls = 0;
    g_counting = true;
    const std::vector<u16> got = pick(name_hash("SELECTABLE"), 0, 3);
    g_counting = false;
    EXPECT_GT(g_heap_calls.load(), 0u);
    EXPECT_EQ(got, (std::vector<u16>{ids[0], ids[1], ids[2]}));
}

// ---- the walk and the sort on their own ----

struct visit_log {
    std::vector<u16> seen;
    u16 stop_at = 0;
};
bool log_visit(void* user, u16 entity) {
    visit_log* log = (visit_log*)user;
    log->seen.push_back(entity);
    return entity != log->stop_at;
}

TEST(FamilyWalk, PreOrderChildrenBeforeYoungerSiblingsAndAStopEndsItAll) {
    // 1 has children 2, 3, 4 (a ring); 2 has 5, 6; 4 has 7. Record: parent, first child, previous,
    // next, unused.
    std::vector<family_info> rows(16, family_info{});
    auto link = [&](u16 parent, std::vector<u16> children) {
        rows[parent].first_child = children[0];
        for (u64 i = 0; i < children.size(); ++i) {
            rows[children[i]].parent = parent;
            rows[children[i]].next = children[(i + 1) % children.size()];
            rows[children[i]].previous = children[(i + children.size() - 1) % children.size()];
        }
    };
    link(1, {2, 3, 4});
    link(2, {5, 6});
    link(4, {7});
    struct row {
        u16 root, stop;
        std::vector<u16> seen;
        bool stopped;
    } cases[] = {
        {1, 0, {1, 2, 5, 6, 3, 4, 7}, false},
        {2, 0, {2, 5, 6}, false},
        {7, 0, {7}, false},
        {1, 5, {1, 2, 5}, true},
        {1, 1, {1}, true},
        {1, 3, {1, 2, 5, 6, 3}, true},
    };
    for (const row& c : cases) {
        visit_log log;
        log.stop_at = c.stop;
        EXPECT_EQ(family_visit_subtree(rows.data(), c.root, log_visit, &log), c.stopped)
            << c.root << "/" << c.stop;
        EXPECT_EQ(log.seen, c.seen) << c.root << "/" << c.stop;
    }
}

TEST(FamilyWalk, ABrokenRingEndsAfterABoundedWalk) {
    std::vector<family_info> rows(4, family_info{});
    // 2's next sibling is itself but not the first child: a ring that never closes.
    rows[1].first_child = 2;
    rows[2] = {1, 0, 3, 3, 0};
    rows[3] = {1, 0, 3, 3, 0};
    u64 visits = 0;
    family_visit_subtree(
        rows.data(), 1,
        [](void* user, u16) {
            ++*(u64*)user;
            return true;
        },
        &visits);
    EXPECT_LE(visits, 65537u);
}

TEST(PickSort, PriorityFirstThenTheSmallerKey) {
    std::vector<pick_candidate> list = {{1, 0, 3.0f}, {2, 1, 9.0f}, {3, 0, 1.0f}, {4, 1, 2.0f}, {5, 0, 2.0f}};
    pick_sort_candidates(list.data(), list.size());
    std::vector<u16> order;
    for (const pick_candidate& c : list)
        order.push_back(c.entity);
    EXPECT_EQ(order, (std::vector<u16>{4, 2, 3, 5, 1}));
    pick_sort_candidates(list.data(), 0);
    pick_sort_candidates(list.data(), 1);
}

TEST(PickSort, LargeListsComeOutInTheOrderOfAReferenceSort) {
    // Sorted, reversed, all equal and scrambled inputs; the reference is std::sort on the same keys.
    for (u32 shape = 0; shape < 4; ++shape) {
        std::vector<pick_candidate> list;
        u32 x = 12345;
        for (u32 i = 0; i < 5000; ++i) {
            x = x * 1103515245u + 12345u;
            const f32 key = shape == 0   ? (f32)i
                            : shape == 1 ? (f32)(5000 - i)
                            : shape == 2 ? 1.0f
                                         : (f32)(x >> 8);
            list.push_back({(u16)(i + 1), (u8)(shape == 3 ? (x >> 3) & 1 : 0), key});
        }
        std::vector<pick_candidate> reference = list;
        std::sort(reference.begin(), reference.end(), [](const pick_candidate& a, const pick_candidate& b) {
            return a.priority != b.priority ? a.priority > b.priority : a.distance < b.distance;
        });
        pick_sort_candidates(list.data(), list.size());
        for (u64 i = 0; i < list.size(); ++i) {
            ASSERT_EQ(list[i].priority, reference[i].priority) << shape << " " << i;
            ASSERT_EQ(list[i].distance, reference[i].distance) << shape << " " << i;
        }
    }
}

} // namespace
