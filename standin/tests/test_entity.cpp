// The entity stand-in's behaviour that the render systems rely on: the family rows and their ring
// of children with relation callbacks, system lookups, events raised at once, debug lines kept
// as given, texture hashes per entity, and destructions applied at the commit.
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "km_sys/hash.h"
#include "standin/entity/standin_entity.h"
#include "standin/tests/standin_test_env.h"

namespace {

// The component key that create() gives the entry carrying the parent id.
constexpr u16 FAMILY_SET_PARENT = 27197;

// Copies at most sizeof(name) - 1 bytes, so the zeroed last byte stays a terminator. The hash is
// taken over the whole text, not the copy.
hashed_name name_of(const char* text) {
    hashed_name n{};
    std::strncpy(n.name, text, sizeof(n.name) - 1);
    n.hash = km_hash(text, std::strlen(text));
    return n;
}

using relation = std::tuple<u16, u64, i32>; // entity, value, kind

// Each test gets a manager with the family system registered, and rows_ indexed by entity id. Only
// the entity library is loaded.
class EntityStandin : public StandinTest {
  protected:
    void SetUp() override {
        load({"entity"});
        const entity_manager_config config{};
        manager_ = g_entity_api.entity_entity_manager_create(&config);
        g_entity_api.family_component_system_create(nullptr, &family_);
        g_entity_api.entity_entity_manager_register_system(manager_, &family_);
        // Read once here; the tests index it by entity id after later creations.
        rows_ = g_entity_api.family_component_system_get_family_info(family(), 0, 0);
    }
    void TearDown() override {
        // The manager goes first, then the family system it was registered with, then the base
        // fixture's context.
        g_entity_api.entity_entity_manager_destroy(manager_);
        g_entity_api.family_component_system_destroy(&family_);
        StandinTest::TearDown();
    }
    family_component_system* family() { return (family_component_system*)&family_; }
    // A parent of 0 means no entries. Otherwise there is one 2-byte entry pointing at `parent`,
    // which is read during the create call.
    u16 create(u16 parent) {
        component_entry entry{FAMILY_SET_PARENT, 2, 0, &parent};
        entity_create_record record{};
        record.entries = parent != 0 ? &entry : nullptr;
        record.entry_count = parent != 0 ? 1 : 0;
        return g_entity_api.entity_entity_manager_create_entity(manager_, &record, 1, 0);
    }
    // The children of `parent`, walked from its first child around the ring.
    std::vector<u16> children(u16 parent) {
        std::vector<u16> out;
        const u16 first = rows_[parent].first_child;
        // The 16 cap keeps a broken ring from looping forever. The walk stops when next comes back
        // to the first child.
        for (u16 c = first; c != 0 && out.size() < 16; c = rows_[c].next) {
            out.push_back(c);
            if (rows_[c].next == first) break;
        }
        return out;
    }
    static void on_relation(u16 entity, u64 value, i32 kind, void* user) {
        ((std::vector<relation>*)user)->emplace_back(entity, value, kind);
    }
    entity_manager* manager_ = nullptr;
    entity_component_system family_{};
    const family_info* rows_ = nullptr;
};

TEST_F(EntityStandin, FamilyRingAndRelationCallbacks) {
    std::vector<relation> heard;
    g_entity_api.family_component_system_register_relation_changed_cb(family(), on_relation, &heard);
    // b, c and d are created under a, in that order.
    const u16 a = create(0);
    const u16 b = create(a), c = create(a), d = create(a);
    ASSERT_NE(a, 0);
    EXPECT_EQ(children(a), (std::vector<u16>{b, c, d}));
    // d is the last child, and its next is b.
    EXPECT_EQ(rows_[d].next, b); // the ring closes on the first child
    EXPECT_EQ(rows_[c].parent, a);
    // Each attach is heard as kind 1, with the new parent a as the value.
    EXPECT_EQ(heard, (std::vector<relation>{{b, a, 1}, {c, a, 1}, {d, a, 1}}));

    // Code 0 without a parent moves the child to the end of its siblings; nothing is heard.
    g_entity_api.family_component_system_set_relation(family(), b, 0, 0);
    // b was first and is now last; no callback fires for a reorder.
    EXPECT_EQ(children(a), (std::vector<u16>{c, d, b}));
    EXPECT_EQ(heard.size(), 3u);

    struct step {
        u16 child, parent;
        u32 code;
        std::vector<relation> heard; // what this step adds
    };
    // Each step lists only the relations it should add.
    const step steps[] = {
        {c, 0, 2, {{c, a, 2}}}, // detached: kind 2 with the former parent
        {d, b, 0, {{d, b, 1}}}, // moved under b
        {d, b, 0, {}},          // the same parent again: no change
        {b, d, 0, {}},          // under its own child: refused
        {a, a, 0, {}},          // under itself: refused
    };
    // Only the slice added since `before` is compared, so each step is checked on its own.
    for (const step& s : steps) {
        const u64 before = heard.size();
        g_entity_api.family_component_system_set_relation(family(), s.child, s.parent, s.code);
        EXPECT_EQ(std::vector<relation>(heard.begin() + before, heard.end()), s.heard)
            << s.child << " under " << s.parent;
    }
    // c left and d moved under b, so b is a's only child and its next is itself.
    EXPECT_EQ(children(a), (std::vector<u16>{b}));
    EXPECT_EQ(rows_[b].next, b);
    EXPECT_EQ(children(b), (std::vector<u16>{d}));
    EXPECT_EQ(rows_[c].parent, 0);
    EXPECT_EQ(rows_[b].parent, a);

    // Destroying b leaves d without a parent, and d's listeners hear of it.
    heard.clear();
    g_entity_api.entity_entity_manager_destroy_entities(manager_, &b, 1);
    g_entity_api.entity_entity_manager_commit_pending(manager_, 0);
    // Kind 2 carries the parent just lost, here b.
    EXPECT_EQ(heard, (std::vector<relation>{{d, b, 2}}));
    EXPECT_EQ(rows_[d].parent, 0);
    // b was a's last child, so a now has no first child.
    EXPECT_EQ(rows_[a].first_child, 0);
}

// A lookup by hashed name copies the system's record. try_get_system on a missing name writes
// nothing to the output.
TEST_F(EntityStandin, SystemsAreFoundByNameAndTryLeavesTheOutputAlone) {
    const hashed_name family_name = name_of("FAMILY_SYSTEM");
    const hashed_name missing = name_of("ANIM2D_SYSTEM");
    entity_component_system out{};
    EXPECT_TRUE(g_entity_api.entity_entity_manager_get_system(manager_, &family_name, &out));
    EXPECT_EQ(out.context, family_.context);
    EXPECT_EQ(out.create_components, family_.create_components);

    // The 0xAB fill makes any write to `out` show up in the byte loop below.
    std::memset(&out, 0xAB, sizeof(out));
    EXPECT_FALSE(g_entity_api.entity_entity_manager_try_get_system(manager_, &missing, &out));
    const u8* bytes = (const u8*)&out;
    for (u64 i = 0; i < sizeof(out); ++i)
        ASSERT_EQ(bytes[i], 0xAB) << i;
    EXPECT_TRUE(g_entity_api.entity_entity_manager_try_get_system(manager_, &family_name, &out));
    EXPECT_EQ(out.context, family_.context);
}

struct heard_event {
    int calls = 0;
    u64 count = 0;
    u64 payload = 0;
};

// Records the argument count and the first argument's payload, or 0 when there are none.
void on_event(void* user, u16, const property_value* args, u64 n) {
    heard_event* h = (heard_event*)user;
    h->calls++;
    h->count = n;
    h->payload = n != 0 ? args[0].payload : 0;
}

// gfx is connected to ui, so an event raised on gfx reaches listeners on both before the trigger
// returns. A listener on another name is not called.
TEST_F(EntityStandin, EventsReachListenersBeforeTheTriggerReturns) {
    entity_component_system gfx{}, ui{};
    g_entity_api.event_component_system_create(nullptr, &gfx);
    g_entity_api.event_component_system_create(nullptr, &ui);
    g_entity_api.event_component_system_connect_systems(&gfx, &ui);
    heard_event on_gfx, on_ui, other;
    g_entity_api.event_component_system_register_listener((event_component_system*)&gfx, "anim_event_start",
                                                          &on_gfx, on_event);
    g_entity_api.event_component_system_register_listener((event_component_system*)&ui, "anim_event_start",
                                                          &on_ui, on_event);
    g_entity_api.event_component_system_register_listener((event_component_system*)&gfx, "anim_event_stop",
                                                          &other, on_event);
    property_value arg{};
    arg.type = 10;
    arg.count = 1;
    arg.payload = 0x1234;
    // 16 is strlen("anim_event_start"), so the hash matches the name the listeners registered.
    g_entity_api.event_component_system_trigger_event_hash((event_component_system*)&gfx,
                                                           km_hash("anim_event_start", 16), &arg, 1);
    EXPECT_EQ(on_gfx.calls, 1);
    EXPECT_EQ(on_ui.calls, 1);
    EXPECT_EQ(on_gfx.count, 1u);
    EXPECT_EQ(on_gfx.payload, 0x1234u);
    EXPECT_EQ(other.calls, 0);
    g_entity_api.event_component_system_destroy(&gfx);
    g_entity_api.event_component_system_destroy(&ui);
}

TEST_F(EntityStandin, DebugLinesAreKeptAsGivenPerSet) {
    entity_component_system lines_record{};
    g_entity_api.debugline_component_system_create(nullptr, &lines_record);
    debugline_component_system* lines = (debugline_component_system*)&lines_record;
    // Call it once with no buffer to get the count, then again to fill a buffer of that size.
    auto kept = hook<standin_entity_debuglines_fn>("entity", "standin_entity_debuglines");
    auto read = [&](const char* set) {
        std::vector<standin_debug_line> out(kept(lines, set, nullptr, 0));
        kept(lines, set, out.data(), out.size());
        return out;
    };
    const standin_debug_line given[2] = {{{0, 0, 0}, 0xFFFFFF00u, {1, 0, 0}, 0xFFFF0000u},
                                         {{1, 2, 3}, 0xFF0000FFu, {1.2f, 2, 3}, 0xFF0000FFu}};
    g_entity_api.debugline_component_system_add_lines(lines, "Media/Attach/Debug bones and joints", given, 2);

    // Starts with a 16-byte stride, ends packed, one start colour for all, end colours per line.
    const f32 starts[3][4] = {{1, 1, 1, 99}, {2, 2, 2, 99}, {3, 3, 3, 99}};
    // Starts use a 16-byte stride, so each fourth float, 99, is skipped. Ends are packed at 12
    // bytes, three floats each. A colour stride of 0 repeats the one start colour; a stride of 4
    // walks end_colours.
    const f32 ends[3][3] = {{4, 4, 4}, {5, 5, 5}, {6, 6, 6}};
    const u32 start_colour = 0xffffff00u;
    const u32 end_colours[3] = {0xff00ff00u, 0xff0000ffu, 0xff00ff00u};
    g_entity_api.debugline_component_system_add_lines2(lines, "segments", starts, 16, ends, 12, &start_colour,
                                                       0, end_colours, 4, 3);
    // Missing arrays are refused whole.
    g_entity_api.debugline_component_system_add_lines2(lines, "segments", nullptr, 16, ends, 12, nullptr, 0,
                                                       nullptr, 0, 3);
    // A null line array with a count of 4 is refused as well.
    g_entity_api.debugline_component_system_add_lines(lines, "segments", nullptr, 4);

    const std::vector<standin_debug_line> bones = read("Media/Attach/Debug bones and joints");
    ASSERT_EQ(bones.size(), 2u);
    // Byte-for-byte equal to what was given.
    EXPECT_EQ(std::memcmp(bones.data(), given, sizeof(given)), 0);
    const std::vector<standin_debug_line> segments = read("segments");
    // Three lines: both refused calls added nothing.
    ASSERT_EQ(segments.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // For i = 1 this reads z from bytes 16 to 27 of starts, which is 2; the 99 at bytes 12 to
        // 15 was skipped.
        EXPECT_EQ(segments[i].start[2], (f32)(i + 1));
        EXPECT_EQ(segments[i].end[0], (f32)(i + 4));
        EXPECT_EQ(segments[i].start_colour, 0xffffff00u);
        EXPECT_EQ(segments[i].end_colour, end_colours[i]);
    }
    // Resetting "segments" leaves the other set untouched.
    g_entity_api.debugline_component_system_reset_lines(lines, "segments");
    EXPECT_EQ(read("segments").size(), 0u);
    EXPECT_EQ(read("Media/Attach/Debug bones and joints").size(), 2u);
    g_entity_api.debugline_component_system_destroy(&lines_record);
}

TEST_F(EntityStandin, TextureHashesPerEntityUntilResetOrDestroyed) {
    auto make = (void (*)(const void*, entity_component_system*))g_entity_api.texture_component_system_create;
    auto drop = (void (*)(entity_component_system*))g_entity_api.texture_component_system_destroy;
    entity_component_system textures{};
    make(nullptr, &textures);
    // Registered with the manager, so committed destructions reach this system.
    g_entity_api.entity_entity_manager_register_system(manager_, &textures);
    auto kept = hook<standin_entity_texture_hashes_fn>("entity", "standin_entity_texture_hashes");
    auto read = [&](u16 entity) {
        // Reads at most 8 hashes; the vector is cut to the count the hook returns.
        std::vector<u64> out(8);
        out.resize(kept(&textures, entity, out.data(), out.size()));
        return out;
    };
    const u16 a = create(0), b = create(0);
    const u64 mesh[5] = {11, 22, 33, 44, 55};
    // a gets 11, 22, 33 and b gets 44, 55, each taken from its own slice of mesh.
    g_entity_api.texture_component_system_set_texture_hashes(&textures, mesh, 3, 0, a);
    g_entity_api.texture_component_system_set_texture_hashes(&textures, mesh + 3, 2, 0, b);
    EXPECT_EQ(read(a), (std::vector<u64>{11, 22, 33}));
    EXPECT_EQ(read(b), (std::vector<u64>{44, 55}));
    g_entity_api.texture_component_system_set_texture_hashes(&textures, mesh + 4, 1, 0, a);
    EXPECT_EQ(read(a), (std::vector<u64>{55})); // replaced, not added to
    g_entity_api.texture_component_system_reset_textures(&textures, a);
    EXPECT_EQ(read(a), (std::vector<u64>{}));
    // A null array stores nothing, whatever the count.
    g_entity_api.texture_component_system_set_texture_hashes(&textures, nullptr, 2, 0, a);
    EXPECT_EQ(read(a), (std::vector<u64>{}));

    g_entity_api.entity_entity_manager_destroy_entities(manager_, &b, 1);
    // Destruction is only queued, so b keeps its hashes until the commit.
    EXPECT_EQ(read(b).size(), 2u); // until the commit
    g_entity_api.entity_entity_manager_commit_pending(manager_, 0);
    EXPECT_EQ(read(b), (std::vector<u64>{}));
    drop(&textures);
}

struct destroyed_log {
    std::vector<std::vector<u16>> calls;
};

// Keeps a copy of each call's ids, one list per call.
void record_destroy(const entity_component_system* system, const u16* ids, u64 n) {
    ((destroyed_log*)system->context)->calls.emplace_back(ids, ids + n);
}

TEST_F(EntityStandin, DestructionsWaitForTheCommitAndReachEverySystemOnce) {
    destroyed_log log;
    entity_component_system watcher{};
    watcher.name = name_of("WATCH_SYSTEM");
    watcher.context = &log;
    watcher.destroy_components = record_destroy;
    g_entity_api.entity_entity_manager_register_system(manager_, &watcher);
    auto pending = hook<standin_entity_pending_destroys_fn>("entity", "standin_entity_pending_destroys");
    auto alive = hook<standin_entity_alive_fn>("entity", "standin_entity_alive");
    const u16 a = create(0), b = create(0), c = create(0);

    // A repeated id, id 0, an id never handed out and the all-ones id are dropped at the commit.
    const u16 ids[] = {b, a, b, 0, 4000, 0xFFFF};
    // All six ids go into the queue as given, and pending counts them raw.
    g_entity_api.entity_entity_manager_destroy_entities(manager_, ids, std::size(ids));
    EXPECT_EQ(pending(manager_), std::size(ids));
    EXPECT_TRUE(alive(manager_, a));
    EXPECT_TRUE(log.calls.empty());
    g_entity_api.entity_entity_manager_commit_pending(manager_, 0);
    EXPECT_EQ(pending(manager_), 0u);
    ASSERT_EQ(log.calls.size(), 1u);
    // One call, with each live id once, in the order first given. The duplicate b, 0, 4000 and
    // 0xFFFF are dropped.
    EXPECT_EQ(log.calls[0], (std::vector<u16>{b, a}));
    EXPECT_FALSE(alive(manager_, a));
    EXPECT_FALSE(alive(manager_, b));
    EXPECT_TRUE(alive(manager_, c));
    // A commit with nothing pending tells no system anything.
    g_entity_api.entity_entity_manager_commit_pending(manager_, 0);
    EXPECT_EQ(log.calls.size(), 1u);
    // Freed ids are handed out again, never 0.
    const u16 again = create(0);
    // The next id comes from those just freed.
    EXPECT_TRUE(again == a || again == b);
}

// What a system is handed at creation: per entity, its entries' keys and data bytes.
struct created_log {
    std::vector<std::vector<std::pair<u16, std::vector<u8>>>> entities;
};
// Copies each entry's key and bytes. An entry with null data gets an empty byte list.
void record_create(const entity_component_system* s, const component_create_record* records, u64 n) {
    created_log* log = (created_log*)s->context;
    for (u64 r = 0; r < n; ++r) {
        std::vector<std::pair<u16, std::vector<u8>>> entries;
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& e = records[r].entries[k];
            const u8* bytes = (const u8*)e.data;
            entries.emplace_back(e.component_key, std::vector<u8>(bytes, bytes + (bytes ? e.size : 0)));
        }
        log->entities.push_back(entries);
    }
}

// The game's templates stand for its entity files: an entity made from one gets copies of its
// entries after its own, for every record that names a defined template.
TEST_F(EntityStandin, TemplatesGiveTheirEntriesToTheEntitiesMadeFromThem) {
    auto define = hook<standin_entity_define_template_fn>("entity", "standin_entity_define_template");
    auto counter = hook<standin_entity_counter_fn>("entity", "standin_entity_counter");
    created_log log;
    entity_component_system watcher{};
    watcher.name = name_of("CREATE_WATCH_SYSTEM");
    watcher.context = &log;
    watcher.create_components = record_create;
    g_entity_api.entity_entity_manager_register_system(manager_, &watcher);

    u8 light[4] = {1, 2, 3, 4};
    u8 model[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // The entry with key 0 never reaches a system: the expected entries below hold keys 300, 100
    // and 200 only.
    const component_entry given[3] = {{100, 4, 0, light}, {0, 4, 0, light}, {200, 8, 0, model}};
    define("gfx/lamp.entity", given, 3);
    // Changed after define, yet creation below still sees 1, 2, 3, 4.
    light[0] = 77; // the template holds its own copy

    u8 own[2] = {5, 6};
    const component_entry own_entry{300, 2, 0, own};
    entity_create_record records[2]{};
    records[0].entries = &own_entry;
    records[0].entry_count = 1;
    // 15 and 18 are the lengths of the two template names.
    records[0].template_hash = km_hash("gfx/lamp.entity", 15);
    records[1].template_hash = km_hash("gfx/no_such.entity", 18);
    // Two records make a single entity. The record naming an undefined template adds no entries.
    const u16 lamp = g_entity_api.entity_entity_manager_create_entity(manager_, records, 2, 0);
    ASSERT_NE(lamp, 0);
    using entries = std::vector<std::pair<u16, std::vector<u8>>>;
    ASSERT_EQ(log.entities.size(), 1u);
    // The entity's own entry comes first, then the template's entries in template order.
    EXPECT_EQ(log.entities[0],
              (entries{{300, {5, 6}}, {100, {1, 2, 3, 4}}, {200, {9, 9, 9, 9, 9, 9, 9, 9}}}));

    // A redefinition replaces the entries for entities made afterwards.
    define("gfx/lamp.entity", &given[2], 1);
    records[0].entries = nullptr;
    records[0].entry_count = 0;
    const u16 second = g_entity_api.entity_entity_manager_create_entity(manager_, records, 1, 0);
    ASSERT_EQ(log.entities.size(), 2u);
    // The entries now come from the redefinition only.
    EXPECT_EQ(log.entities[1], (entries{{200, {9, 9, 9, 9, 9, 9, 9, 9}}}));

    // Destructions are counted per defined template; an entity of no template adds nothing.
    const u64 before = counter("destroyed[gfx/lamp.entity]");
    const u16 plain = create(0);
    const u16 ids[3] = {lamp, second, plain};
    g_entity_api.entity_entity_manager_destroy_entities(manager_, ids, 3);
    g_entity_api.entity_entity_manager_commit_pending(manager_, 0);
    // lamp and second were made from the template; plain was not.
    EXPECT_EQ(counter("destroyed[gfx/lamp.entity]"), before + 2);
}

TEST_F(EntityStandin, AnimationEventsAreCountedByKind) {
    auto counter = hook<standin_entity_counter_fn>("entity", "standin_entity_counter");
    entity_component_system events{};
    g_entity_api.event_component_system_create(nullptr, &events);
    const u64 starts = counter("anim_event_starts"), stops = counter("anim_event_stops");
    for (const char* name : {"anim_event_start", "anim_event_start", "anim_event_stop", "anim_event_started"})
        g_entity_api.event_component_system_trigger_event_hash((event_component_system*)&events,
                                                               km_hash(name, std::strlen(name)), nullptr, 0);
    // "anim_event_started" counts toward neither name.
    EXPECT_EQ(counter("anim_event_starts"), starts + 2);
    EXPECT_EQ(counter("anim_event_stops"), stops + 1);
    g_entity_api.event_component_system_destroy(&events);
}

// Where the block positions put each entity: x, y by id (~0 for nowhere).
std::vector<std::pair<u32, u32>> g_block_positions(16, {~0u, ~0u});
// Looks up by entity id, so every id passed in must be below 16.
void block_positions(void*, const u16* ids, u32* x, u32* y, u64 n) {
    for (u64 i = 0; i < n; ++i) {
        x[i] = g_block_positions[ids[i]].first;
        y[i] = g_block_positions[ids[i]].second;
    }
}

// The culling grid holds entities in the blocks the position function gives when they are
// updated; a query returns one list per row of the rectangle, and destroyed entities leave.
TEST_F(EntityStandin, BlockCullingListsEntitiesByTheBlocksTheyStandIn) {
    const block_cull_system_config config{64, 1024, nullptr, block_positions};
    entity_component_system cull{};
    g_entity_api.block_cull_component_system_create(&config, &cull);
    g_entity_api.entity_entity_manager_register_system(manager_, &cull);
    block_cull_component_system* grid = (block_cull_component_system*)&cull;
    // 4 columns by 3 rows: d's column 4 lies outside, and so does row 3 in the second query.
    g_entity_api.block_cull_component_system_initialize(grid, 4, 3);
    const u16 a = create(0), b = create(0), c = create(0), d = create(0);
    g_block_positions[a] = {1, 0};
    g_block_positions[b] = {2, 1};
    g_block_positions[c] = {3, 1};
    g_block_positions[d] = {4, 1}; // past the grid's columns
    const u16 ids[4] = {a, b, c, d};
    // Each entity goes into the block its position names; d goes into none.
    g_entity_api.block_cull_component_system_update_entities(grid, ids, 4);

    // One list and length per queried row, turned into vectors for comparison.
    auto query = [&](u32 column, u32 row, u32 width, u32 height) {
        std::vector<u16*> lists(height);
        std::vector<u64> lengths(height);
        g_entity_api.block_cull_component_system_query_blocks(grid, column, row, width, height, lists.data(),
                                                              lengths.data());
        std::vector<std::vector<u16>> rows;
        for (u32 i = 0; i < height; ++i)
            rows.emplace_back(lists[i], lists[i] + lengths[i]);
        return rows;
    };
    using rows = std::vector<std::vector<u16>>;
    // Row 0 holds a at column 1. Row 1 holds b and c at columns 2 and 3. d does not appear.
    EXPECT_EQ(query(0, 0, 4, 2), (rows{{a}, {b, c}}));
    // Column 2 from row 1: b; row 2 is empty and row 3 is past the grid.
    EXPECT_EQ(query(2, 1, 1, 3), (rows{{b}, {}, {}})); // rows past the grid are empty
    // A move takes the entity out of its old block.
    g_block_positions[a] = {2, 1};
    g_entity_api.block_cull_component_system_update_entities(grid, &a, 1);
    // a now shares block (2, 1) with b, after it; c follows from column 3.
    EXPECT_EQ(query(0, 0, 4, 2), (rows{{}, {b, a, c}})); // blocks left to right
    g_entity_api.entity_entity_manager_destroy_entities(manager_, &b, 1);
    g_entity_api.entity_entity_manager_commit_pending(manager_, 0);
    // Once the commit runs, the destroyed b has left its block.
    EXPECT_EQ(query(0, 1, 4, 1), (rows{{a, c}}));
    g_entity_api.block_cull_component_system_destroy(&cull);
}

} // namespace
