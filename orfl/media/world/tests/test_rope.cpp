#include <gtest/gtest.h>

#include "core/tests/support/testkit.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "standin/entity/standin_entity.h"
#include "orfl/media/world/tests/rope_test_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr u32 SOLID = 1u << 21;
constexpr u32 ROPE_STOP = 2u << 19; // the two-bit field at bits 19-20 holding 2
constexpr f32 DROP = 0.03f;         // gravity (0, -1.5, 0) x 0.02 per update
constexpr f32 TOLERANCE = 1e-4f;

void expect_near(vector3 got, vector3 want, const std::string& what, f32 tolerance = TOLERANCE) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// The points' state is their segment entities' positions plus the recorded previous positions;
// placing both at the same spot starts the point at rest.
void place_at_rest(rope_env& env, u32 rope, u32 point, vector3 at) {
    rope_record* r = &env.context()->records.data[rope];
    env.set_position(small_vector_data(&r->segment_entities)[point], at);
    small_vector_data(&r->previous_positions)[point] = at;
}

TEST(RopeSystem, RecordNamesTheSystemAndItsSixCallbacks) {
    rope_env env;
    const entity_component_system& r = env.rope;
    EXPECT_STREQ(r.name.name, "ROPE_SYSTEM");
    EXPECT_EQ(r.name.hash, km_hash("ROPE_SYSTEM", 11));
    EXPECT_NE(r.context, nullptr);
    EXPECT_NE(r.get_component_types, nullptr);
    EXPECT_NE(r.update, nullptr);
    EXPECT_NE(r.create_components, nullptr);
    EXPECT_NE(r.post_create, nullptr);
    EXPECT_NE(r.destroy_components, nullptr);
    EXPECT_NE(r.set_enabled, nullptr);
    u64 count = 0;
    const u16* keys = r.get_component_types(&r, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(keys[0], 45058);
    EXPECT_EQ(keys[0], (u16)(core_name_hash("ROPE") & 0xFFFF));

    entity_component_system empty{};
    rope_component_system_destroy(&empty); // a null context is accepted
}

// Component data comes from entity definitions: only the entry's bytes are read (each case's bytes
// sit in a block of exactly that size), the rest of the 32 is zero, and a rope needs points that
// entities can be made for.
TEST(RopeSystem, ComponentDataIsReadWithinTheEntry) {
    struct data_case {
        const char* name;
        u32 points;
        u16 size;
        bool null_data;
        bool made;
        u32 kept_points;
        f32 kept_length;
        u64 kept_definition;
    };
    const data_case cases[] = {
        {"whole record", 3, 32, false, true, 3, 1.5f, 0xABCDEF},
        {"longer entry: 32 bytes taken", 3, 48, false, true, 3, 1.5f, 0xABCDEF},
        {"point count only", 3, 4, false, true, 3, 0.0f, 0},
        {"cut inside the length", 3, 6, false, true, 3, 0.0f, 0},
        {"cut before the definition", 2, 24, false, true, 2, 1.5f, 0},
        {"no bytes", 3, 0, false, false, 0, 0, 0},
        {"no data", 3, 32, true, false, 0, 0, 0},
        {"cut inside the point count", 3, 3, false, true, 3, 0.0f, 0},
        {"zero points", 0, 32, false, false, 0, 0, 0},
        {"more points than ids", 0xFFFF, 32, false, false, 0, 0, 0},
        {"all ones", 0xFFFFFFFF, 32, false, false, 0, 0, 0},
    };
    for (const data_case& t : cases) {
        rope_env env;
        std::vector<u8> bytes(t.size, 0xEE);
        rope_component full{};
        full.point_count = t.points;
        full.segment_length = 1.5f;
        full.segment_definition = 0xABCDEF;
        if (t.size != 0) std::memcpy(bytes.data(), &full, t.size < 32 ? t.size : 32);
        env.create_with(7, t.null_data || bytes.empty() ? nullptr : bytes.data(), t.size);
        ASSERT_EQ(env.context()->records.count, t.made ? 1u : 0u) << t.name;
        EXPECT_EQ(env.pending().size(), t.made ? 1u : 0u) << t.name;
        if (!t.made) continue;
        const rope_component& got = env.record(0).component;
        // The 3-byte cut keeps the low three bytes of the count (3) and zeroes the fourth.
        EXPECT_EQ(got.point_count, t.kept_points) << t.name;
        EXPECT_EQ(got.segment_length, t.kept_length) << t.name;
        EXPECT_EQ(got.segment_definition, t.kept_definition) << t.name;
        EXPECT_EQ(env.record(0).enabled, 1) << t.name;
        EXPECT_EQ(env.rope_entities(), std::vector<u16>{7}) << t.name;
    }
}

TEST(RopeSystem, PostCreateMakesOneSegmentEntityPerPointAtTheTransformPosition) {
    rope_env env;
    env.set_position(5, {2, 3, 1});
    env.set_world(5, {7, 8, 0}); // attached to a parent: world and local positions differ
    env.create_rope(5, 3, 1.0f, 0x5E6);
    ASSERT_TRUE(env.created.empty()); // nothing before post_create
    env.post_create();

    ASSERT_EQ(env.created.size(), 3u);
    for (const rope_env_creation& c : env.created) {
        EXPECT_EQ(c.part_count, 2u);
        EXPECT_TRUE(c.second_part_zero);
        EXPECT_EQ(c.entry_count, 2);
        EXPECT_EQ(c.definition, 0x5E6u);
        EXPECT_EQ(c.keys[0], 40698); // TRANSFORM_POSITION
        EXPECT_EQ(c.keys[1], 28968); // TRANSFORM_SCALE
        expect_near(c.values[0], {2, 3, 1}, "position entry", 0);
        expect_near(c.values[1], {0, 0, 0}, "scale entry", 0);
        expect_near(env.position(c.id), {2, 3, 1}, "segment position", 0);
        expect_near(env.scale(c.id), {0, 0, 0}, "segment scale", 0);
    }
    const rope_record& r = env.record(0);
    EXPECT_EQ(env.segments(0), (std::vector<u16>{100, 101, 102}));
    ASSERT_EQ(small_vector_size(&r.anchors), 3u);
    EXPECT_EQ(small_vector_data(&r.anchors)[0], 5);
    EXPECT_EQ(small_vector_data(&r.anchors)[1], 0);
    EXPECT_EQ(small_vector_data(&r.anchors)[2], 0);
    ASSERT_EQ(small_vector_size(&r.damping), 3u);
    ASSERT_EQ(small_vector_size(&r.previous_positions), 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(small_vector_data(&r.damping)[i], 0.9f);
        expect_near(small_vector_data(&r.previous_positions)[i], {2, 3, 1}, "previous", 0);
    }
    EXPECT_TRUE(env.pending().empty());
    env.post_create(); // nothing pending: nothing made
    EXPECT_EQ(env.created.size(), 3u);
}

TEST(RopeSystem, LongRopesMoveTheirPointListsToTheHeap) {
    rope_env env;
    env.create_rope(5, 200, 1.0f);
    env.post_create();
    const rope_record& r = env.record(0);
    EXPECT_EQ(small_vector_size(&r.segment_entities), 200u);
    EXPECT_EQ(small_vector_size(&r.previous_positions), 200u);
    EXPECT_EQ(small_vector_size(&r.anchors), 200u);
    EXPECT_EQ(small_vector_size(&r.damping), 200u);
    EXPECT_EQ(env.segments(0).back(), 299);
    env.update();
    env.destroy({5});
    ASSERT_EQ(env.destroyed.size(), 1u);
    EXPECT_EQ(env.destroyed[0].size(), 200u);
}

// A rope the manager cannot make every point of is no rope: the points made are destroyed again.
TEST(RopeSystem, RopeWithMorePointsThanEntitiesLeftIsDropped) {
    rope_env env;
    env.id_limit = 104; // ids 100 to 104: five entities
    env.create_rope(5, 3, 1.0f);
    env.create_rope(6, 4, 1.0f);
    env.post_create();
    ASSERT_EQ(env.created.size(), 5u);
    EXPECT_EQ(env.rope_entities(), std::vector<u16>{5});
    EXPECT_EQ(env.segments(0), (std::vector<u16>{100, 101, 102}));
    ASSERT_EQ(env.destroyed.size(), 1u);
    EXPECT_EQ(env.destroyed[0], (std::vector<u16>{103, 104}));
    EXPECT_TRUE(env.pending().empty());
    env.update();
    env.destroy({6}); // no longer a rope: ignored
    EXPECT_EQ(env.destroyed.size(), 1u);
}

TEST(RopeSystem, EntityWithTwoRopeEntriesIsListedTwiceAndFullyRemoved) {
    rope_env env;
    rope_component a{}, b{};
    a.point_count = 2;
    a.segment_length = 1.0f;
    b.point_count = 3;
    b.segment_length = 2.0f;
    component_entry entries[2] = {{ROPE_COMPONENT_KEY, 32, 0, &a}, {ROPE_COMPONENT_KEY, 32, 0, &b}};
    component_create_record record{};
    record.entity_id = 9;
    record.entries = entries;
    record.entry_count = 2;
    env.rope.create_components(&env.rope, &record, 1);
    ASSERT_EQ(env.context()->records.count, 2u);
    EXPECT_EQ(env.rope_entities(), (std::vector<u16>{9, 9}));
    EXPECT_EQ(env.record(1).component.point_count, 3u);
    env.post_create();
    // Lookups by id find the first record: it gets the points of both pending entries.
    EXPECT_EQ(small_vector_size(&env.record(0).segment_entities), 4u);
    EXPECT_EQ(small_vector_size(&env.record(1).segment_entities), 0u);
    env.destroy({9});
    EXPECT_TRUE(env.rope_entities().empty());
    EXPECT_EQ(env.context()->records.count, 0u);
}

TEST(RopeSystem, DestroyBeforePostCreateLeavesNothing) {
    rope_env env;
    env.create_rope(5, 3, 1.0f);
    env.create_rope(6, 2, 1.0f);
    env.destroy({5, 42});
    EXPECT_EQ(env.rope_entities(), std::vector<u16>{6});
    EXPECT_EQ(env.pending(), std::vector<u16>{6});
    env.post_create();
    EXPECT_EQ(env.created.size(), 2u); // rope 6 only
    EXPECT_TRUE(env.destroyed.empty());
}

TEST(RopeSystem, DestroyingTheFirstOfThreeMovesTheLastIntoItsPlace) {
    rope_env env;
    env.create_rope(5, 2, 1.0f);
    env.create_rope(6, 3, 2.0f);
    env.create_rope(7, 4, 3.0f);
    env.post_create();
    const std::vector<u16> first = env.segments(0), second = env.segments(1), third = env.segments(2);
    env.destroy({5});
    ASSERT_EQ(env.destroyed.size(), 1u); // all of a rope's segments in one call
    EXPECT_EQ(env.destroyed[0], first);
    EXPECT_EQ(env.rope_entities(), (std::vector<u16>{7, 6}));
    EXPECT_EQ(env.segments(0), third);
    EXPECT_EQ(env.record(0).component.point_count, 4u);
    EXPECT_FLOAT_EQ(env.record(0).component.segment_length, 3.0f);
    EXPECT_EQ(env.segments(1), second);
    EXPECT_FLOAT_EQ(env.record(1).component.segment_length, 2.0f);
}

TEST(RopeSystem, DisableKeepsTransformsAndEnableCollapsesOntoTheWorldPosition) {
    rope_env env;
    env.hang(5, {2, 20, 0}, {4, 20, 0}, 3, 1.0f);
    env.update();
    const std::vector<u16> segs = env.segments(0);
    const vector3 hanging = env.position(segs[2]);
    env.take_written();

    env.enable({5, 77}, 0, 1234); // 77 is no rope
    ASSERT_EQ(env.enables.size(), 1u);
    EXPECT_EQ(env.enables[0].ids, segs);
    EXPECT_EQ(env.enables[0].flag, 0);
    EXPECT_EQ(env.enables[0].pass_through, 1234);
    EXPECT_EQ(env.record(0).enabled, 0);
    EXPECT_TRUE(env.take_written().empty());
    env.update(); // disabled: neither read nor written
    EXPECT_TRUE(env.take_written().empty());
    expect_near(env.position(segs[2]), hanging, "disabled point", 0);

    const vector3 previous = small_vector_data(&env.record(0).previous_positions)[2];
    const f32 damping = small_vector_data(&env.record(0).damping)[2];
    for (int round = 0; round < 2; ++round) { // enabling an enabled rope collapses it again
        env.enable({5}, 1);
        EXPECT_EQ(env.record(0).enabled, 1);
        EXPECT_EQ(env.enables.back().ids, segs);
        EXPECT_EQ(env.enables.back().flag, 1);
        for (u16 s : segs) {
            expect_near(env.position(s), {4, 20, 0}, "collapsed", 0);
            expect_near(env.scale(s), {0, 0, 0}, "collapsed scale", 0);
        }
        expect_near(small_vector_data(&env.record(0).previous_positions)[2], previous, "previous kept", 0);
        EXPECT_EQ(small_vector_data(&env.record(0).damping)[2], damping);
    }
}

// The fake world set-up makes the system without transforms, manager or map: ropes are recorded
// but get no points, and nothing is read.
TEST(RopeSystem, WithoutTransformsOrManagerNoPointsAreMade) {
    rope_env env;
    entity_component_system bare{};
    rope_component_system_create(&bare, nullptr);
    rope_component data{};
    data.point_count = 3;
    component_entry entry{ROPE_COMPONENT_KEY, 32, 0, &data};
    component_create_record record{};
    record.entity_id = 5;
    record.entries = &entry;
    record.entry_count = 1;
    bare.create_components(&bare, &record, 1);
    bare.post_create(&bare);
    bare.update(&bare, 0.016);
    u8 on = 1;
    bare.set_enabled(&bare, &record.entity_id, 1, 0, &on);
    bare.destroy_components(&bare, &record.entity_id, 1);
    EXPECT_TRUE(env.created.empty());
    EXPECT_TRUE(env.enables.empty());
    rope_component_system_destroy(&bare);
}

TEST(RopeCells, BlockingFieldsAndPositionsOutsideTheMap) {
    rope_env env; // 32 x 32
    struct cell_case {
        const char* name;
        u32 word;
        f32 x, y;
        bool blocks;
    };
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    const cell_case cases[] = {
        {"empty", 0, 5.5f, 7.5f, false},
        {"field 2", ROPE_STOP, 5.5f, 7.5f, true},
        {"field 1", 1u << 19, 5.5f, 7.5f, false},
        {"field 3", 3u << 19, 5.5f, 7.5f, false},
        {"solid", SOLID, 5.5f, 7.5f, true},
        {"solid with field 3", SOLID | (3u << 19), 5.5f, 7.5f, true},
        {"other fields set", (2u << 17) | 31u | (7u << 24), 5.5f, 7.5f, false},
        {"cell corner", SOLID, 5.0f, 7.0f, true},
        {"truncated toward zero from -0.5", SOLID, -0.5f, 7.5f, true},
        {"x at -1", SOLID, -1.0f, 7.5f, false},
        {"x at the width", SOLID, 32.0f, 7.5f, false},
        {"y at the height", SOLID, 5.5f, 32.0f, false},
        {"far outside", SOLID, -1e30f, 1e30f, false},
        {"not a number", SOLID, nan, 7.5f, false},
        {"infinite", SOLID, 5.5f, inf, false},
    };
    for (const cell_case& t : cases) {
        // Every cell holds the word: a point outside the map finds open air, not a neighbour's cell.
        std::fill(env.cells.begin(), env.cells.end(), t.word);
        EXPECT_EQ(rope_cell_blocks(&env.map, t.x, t.y), t.blocks) << t.name;
    }
    map_record none{};
    EXPECT_FALSE(rope_cell_blocks(&none, 1.5f, 1.5f));
    EXPECT_FALSE(rope_cell_blocks(nullptr, 1.5f, 1.5f));
}

// A rope whose entity has id 0 is not pinned: all its points fall.
TEST(RopeUpdate, RopeOfEntityZeroHangsFree) {
    rope_env env;
    env.set_position(0, {3, 20, 0});
    env.create_rope(0, 2, 5.0f);
    env.post_create();
    EXPECT_EQ(small_vector_data(&env.record(0).anchors)[0], 0);
    env.update();
    const std::vector<u16> segs = env.segments(0);
    expect_near(env.position(segs[0]), {3, 20 - DROP, 0}, "point 0 falls");
    expect_near(env.position(segs[1]), {3, 20 - DROP, 0}, "point 1 falls");
}

TEST(RopeUpdate, OnePointRopeWritesNothing) {
    rope_env env;
    env.hang(5, {3, 20, 0}, {3, 20, 0}, 1, 1.0f);
    env.take_written();
    for (int i = 0; i < 3; ++i) {
        env.update();
        EXPECT_TRUE(env.take_written().empty());
    }
    expect_near(env.scale(env.segments(0)[0]), {0, 0, 0}, "keeps zero scale", 0);
}

// A new rope (all points at the rope entity's local position, zero scale) with a long rest length,
// so no stretch correction runs: the free points drop 0.03, point 0 sits at the world position.
TEST(RopeUpdate, FirstUpdateOfANewRope) {
    rope_env env;
    env.hang(5, {2, 10, 0}, {4, 10, 0}, 3, 10.0f);
    const std::vector<u16> segs = env.segments(0);
    env.take_written();
    env.update();
    const std::vector<u16> written = env.take_written();
    EXPECT_EQ(written.size(), 3u);
    const f32 first_length = std::sqrt(2.0f * 2.0f + DROP * DROP); // 2.000225
    expect_near(env.position(segs[0]), {4, 10, 0}, "pinned point");
    expect_near(env.scale(segs[0]), {1, first_length, 1}, "first segment");
    expect_near(env.position(segs[1]), {2, 10 - DROP, 0}, "free point");
    expect_near(env.scale(segs[1]), {1, 0, 1}, "empty segment");
    expect_near(env.position(segs[2]), {2, 10 - DROP, 0}, "last point");
    expect_near(env.scale(segs[2]), {0, 0, 0}, "last point keeps zero scale");
    for (u16 s : segs) {
        const quaternion q = env.rotation(s);
        EXPECT_EQ(q.x, 0);
        EXPECT_EQ(q.y, 0);
        EXPECT_EQ(q.z, 0);
        EXPECT_EQ(q.w, 1);
    }

    // The second update: velocity (0, -0.03) x damping 0.9 from the previous position, plus gravity.
    env.update();
    expect_near(env.position(segs[1]), {2, 10 - DROP - 0.9f * DROP - DROP, 0}, "second step");
    EXPECT_NEAR(small_vector_data(&env.record(0).damping)[1], 0.9f, 1e-6f);
}

TEST(RopeUpdate, VelocityIsCappedAtOneUnitPerUpdate) {
    rope_env env;
    env.hang(5, {2, 10, 0}, {2, 10, 0}, 2, 100.0f);
    place_at_rest(env, 0, 1, {2, 10, 0});
    const u16 point = env.segments(0)[1];
    env.set_position(point, {12, 10, 0}); // 10 units since the previous step: 9 after damping
    env.update();
    expect_near(env.position(point), {13, 10 - DROP, 0}, "one unit along x");
}

// Two neighbours further apart than the rest length: free neighbours share the excess, a pinned
// predecessor leaves all of it to the free point. Exactly the rest length or shorter: untouched.
TEST(RopeUpdate, StretchCorrection) {
    struct stretch_case {
        const char* name;
        bool pinned;
        f32 rest;
        vector3 start0, start1;
        vector3 want0, want1;
    };
    const f32 d = std::sqrt(16.0f + DROP * DROP); // pinned case: (4, -0.03) between the points
    const stretch_case cases[] = {
        {"both free", false, 1.0f, {5, 20, 0}, {9, 20, 0}, {6.5f, 20 - DROP, 0}, {7.5f, 20 - DROP, 0}},
        {"pinned predecessor",
         true,
         1.0f,
         {5, 20, 0},
         {9, 20, 0},
         {5, 20, 0},
         {5 + 4 / d, 20 + (-DROP) / d, 0}},
        {"exactly the rest length",
         false,
         1.0f,
         {5, 20, 0},
         {6, 20, 0},
         {5, 20 - DROP, 0},
         {6, 20 - DROP, 0}},
        {"shorter", false, 2.0f, {5, 20, 0}, {6, 20, 0}, {5, 20 - DROP, 0}, {6, 20 - DROP, 0}},
    };
    for (const stretch_case& t : cases) {
        rope_env env;
        const u16 entity = t.pinned ? 5 : 0;
        env.set_world(entity, t.start0);
        env.create_rope(entity, 2, t.rest);
        env.post_create();
        place_at_rest(env, 0, 0, t.start0);
        place_at_rest(env, 0, 1, t.start1);
        env.update();
        const std::vector<u16> segs = env.segments(0);
        expect_near(env.position(segs[0]), t.want0, std::string(t.name) + ": point 0");
        expect_near(env.position(segs[1]), t.want1, std::string(t.name) + ": point 1");
        const vector3 a = env.position(segs[0]), b = env.position(segs[1]);
        const f32 length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
        expect_near(env.scale(segs[0]), {1, length, 1}, std::string(t.name) + ": segment scale");
    }
}

// A free point that ends in a blocking cell at (5.3, 7.6), hanging from a pinned point straight
// above it (back-off (0, 0.9) toward it): it is pushed to the nearer free edge.
TEST(RopeUpdate, PushOutOfBlockingCells) {
    struct push_case {
        const char* name;
        std::vector<std::pair<u32, u32>> blocking;
        vector3 want;
    };
    const push_case cases[] = {
        {"nearer edge is x's lower edge", {{5, 7}}, {4.9999f, 7.6f, 0}},
        {"then y's upper edge", {{5, 7}, {4, 7}}, {4.9999f, 8.001f, 0}},
        {"second attempt after backing off 0.9", {{5, 7}, {4, 7}, {4, 8}}, {4.9999f, 9.001f, 0}},
        {"field 2 blocks like a solid cell", {{5, 7}}, {4.9999f, 7.6f, 0}},
        {"free cell: no push", {{4, 7}}, {5.3f, 7.6f, 0}},
    };
    for (const push_case& t : cases) {
        rope_env env;
        const bool by_field = std::string(t.name).find("field") != std::string::npos;
        for (const auto& [x, y] : t.blocking)
            env.set_cell(x, y, by_field ? ROPE_STOP : SOLID);
        env.hang(5, {0, 0, 0}, {5.3f, 9.0f, 0}, 2, 10.0f);
        place_at_rest(env, 0, 1, {5.3f, 7.6f + DROP, 0});
        env.update();
        expect_near(env.position(env.segments(0)[1]), t.want, t.name);
    }
}

// A push that leaves the map fails the attempt: the point backs off toward its predecessor and
// the next attempt starts from there without testing that cell first.
TEST(RopeUpdate, PushOutOfTheMapBacksOff) {
    rope_env env; // 32 wide
    env.set_cell(31, 7, SOLID);
    env.hang(5, {0, 0, 0}, {29.0f, 7.6f, 0}, 2, 10.0f);
    place_at_rest(env, 0, 1, {31.7f, 7.6f + DROP, 0});
    env.update();
    // Attempt 1: x to 32.001, outside. Back off (0.9, 0) to (30.8, 7.6), still in the solid cell;
    // attempt 2: x to 31.001 blocks, then y to 8.001 in the free cell (31, 8).
    expect_near(env.position(env.segments(0)[1]), {31.001f, 8.001f, 0}, "pushed out");
}

// Points outside the map, or with no map at all, fall freely and read no cell (an unchecked read
// would be caught by the address checker).
TEST(RopeUpdate, PointsOutsideTheMapOrWithoutAMapFallFreely) {
    struct outside_case {
        const char* name;
        bool with_map;
        vector3 at;
    };
    const outside_case cases[] = {
        {"left of the map", true, {-5.5f, 3.3f, 0}}, {"right of the map", true, {40.2f, 3.3f, 0}},
        {"below the map", true, {3.5f, -20.0f, 0}},  {"above the map", true, {3.5f, 300.0f, 0}},
        {"far away", true, {-70000.0f, 1e9f, 0}},    {"no map", false, {3.5f, 3.3f, 0}},
    };
    for (const outside_case& t : cases) {
        rope_env env(t.with_map);
        if (t.with_map) std::fill(env.cells.begin(), env.cells.end(), SOLID);
        env.hang(5, {0, 0, 0}, {t.at.x, t.at.y + 50, 0}, 2, 100.0f);
        place_at_rest(env, 0, 1, t.at);
        env.update();
        const f32 tolerance = std::fabs(t.at.y) > 1e6f ? 1e3f : TOLERANCE;
        expect_near(env.position(env.segments(0)[1]), {t.at.x, t.at.y - DROP, 0}, t.name, tolerance);
    }
}

TEST(RopeUpdate, FrameTimeDoesNotChangeTheStep) {
    std::vector<vector3> results[2];
    const f64 times[2] = {1.0 / 60, 5.0};
    for (int k = 0; k < 2; ++k) {
        rope_env env;
        env.set_cell(3, 8, SOLID);
        env.hang(5, {3, 12, 0}, {3.5f, 12, 0}, 6, 0.7f);
        for (int i = 0; i < 20; ++i)
            env.update(times[k]);
        for (u16 s : env.segments(0))
            results[k].push_back(env.position(s));
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i)
        EXPECT_EQ(std::memcmp(&results[0][i], &results[1][i], sizeof(vector3)), 0) << i;
}

// Through the entity stand-in as world creation uses it: creation reaches the system before
// create_entity returns, post_create runs at the commit and makes the points from their definition,
// and destroying the rope entity destroys its points at the following commit.
TEST(RopeWithEntityModule, PointsAreMadeAndDestroyedThroughTheManager) {
    shared_shared* library = shared_shared_create("entity", true, nullptr);
    ASSERT_NE(library, nullptr) << "entity stand-in beside the test";
    const auto saved = g_entity_api;
    initialize_pointers_entity(library);
    auto define = (standin_entity_define_template_fn*)shared_shared_load_function(
        library, "standin_entity_define_template");
    auto alive = (standin_entity_alive_fn*)shared_shared_load_function(library, "standin_entity_alive");
    auto template_of =
        (standin_entity_template_fn*)shared_shared_load_function(library, "standin_entity_template");
    ASSERT_TRUE(define != nullptr && alive != nullptr && template_of != nullptr);

    entity_manager* manager = g_entity_api.entity_entity_manager_create(nullptr);
    entity_component_system transform{}, rope{};
    transform_component_system_create(1024, &transform);
    g_entity_api.entity_entity_manager_register_system(manager, &transform);
    std::vector<world_matrix> matrices(1025, rope_env::identity());
    rope_settings settings;
    std::memset((void*)&settings, 0, sizeof(settings));
    settings.attach_system.context = matrices.data();
    settings.transform_system = transform;
    settings.manager = manager;
    map_record map{};
    settings.map_grid = &map;
    rope_component_system_create(&rope, &settings);
    g_entity_api.entity_entity_manager_register_system(manager, &rope);

    const char* segment_name = "test/rope_segment.entity";
    const u64 segment_hash = km_hash(segment_name, std::strlen(segment_name));
    define(segment_name, nullptr, 0);
    rope_component data{};
    data.point_count = 4;
    data.segment_length = 0.5f;
    data.segment_definition = segment_hash;
    const vector3 at{6, 9, 0};
    component_entry entries[2] = {{ROPE_COMPONENT_KEY, sizeof(data), 0, &data},
                                  {TRANSFORM_POSITION_KEY, sizeof(at), 0, (void*)&at}};
    entity_create_record part;
    std::memset((void*)&part, 0, sizeof(part));
    part.entries = entries;
    part.entry_count = 2;
    const u16 rope_entity = g_entity_api.entity_entity_manager_create_entity(manager, &part, 1, 0);
    ASSERT_NE(rope_entity, 0);
    matrices[rope_entity].m[12] = at.x;
    matrices[rope_entity].m[13] = at.y;
    const rope_context* c = (const rope_context*)rope.context;
    ASSERT_EQ(c->pending.count, 1u);

    g_entity_api.entity_entity_manager_commit_pending(manager, 0);
    ASSERT_EQ(c->records.count, 1u);
    const rope_record& r = c->records.data[0];
    ASSERT_EQ(small_vector_size(&r.segment_entities), 4u);
    const std::vector<u16> segs(small_vector_data(&r.segment_entities),
                                small_vector_data(&r.segment_entities) + 4);
    const vector3* positions =
        transform_component_system_get_positions((transform_component_system*)&transform);
    for (u16 s : segs) {
        EXPECT_TRUE(alive(manager, s));
        EXPECT_EQ(template_of(manager, s), segment_hash);
        expect_near(positions[s], at, "made at the rope entity", 0);
    }
    for (int i = 0; i < 5; ++i)
        rope.update(&rope, 0.016);
    EXPECT_LT(positions[segs[3]].y, at.y); // the free end hangs

    g_entity_api.entity_entity_manager_destroy_entities(manager, &rope_entity, 1);
    g_entity_api.entity_entity_manager_commit_pending(manager, 0);
    EXPECT_EQ(c->records.count, 0u);
    g_entity_api.entity_entity_manager_commit_pending(manager, 0);
    for (u16 s : segs)
        EXPECT_FALSE(alive(manager, s));

    g_entity_api.entity_entity_manager_unregister_system(manager, &rope);
    g_entity_api.entity_entity_manager_unregister_system(manager, &transform);
    g_entity_api.entity_entity_manager_destroy(manager);
    rope_component_system_destroy(&rope);
    transform_component_system_destroy(&transform);
    g_entity_api = saved;
    shared_shared_destroy(library);
}

TEST(RopeFuzzCorpus, SeedsAndTheirCutsReplayClean) {
    const testkit::corpus_replay replay = testkit::replay_corpus(KM_ROPE_CORPUS_DIR, LLVMFuzzerTestOneInput,
                                                                 {0, 3, 4, 8, 24, testkit::CUT_ALL_BUT_ONE});
    EXPECT_EQ(replay.nonzero, std::vector<std::string>{});
    EXPECT_GE(replay.seeds, 3u);
}

} // namespace
