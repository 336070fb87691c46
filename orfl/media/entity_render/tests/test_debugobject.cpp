// DEBUGOBJECT_SYSTEM: the shape vertices, the instance uploads and the instanced draws, recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/debugobject.h"
#include "orfl/media/tests/support/render_recorder.h"

namespace {

// Exercises the debug-object component system against a render recorder. make registers two
// pipelines in a gfx_context and creates the system with an instance capacity; add gives an entity
// one component per shape index; frame clears the log, runs update and then render. The eight
// shapes share one vertex buffer, each at its own first vertex and count. A frame sets the
// pipeline once, binds the buffers once, then issues one instanced draw per shape that has enabled
// instances, in shape order. Each draw's instances are entity ids in the instance buffer, starting
// at the draw's first instance. Every test calls make first, because TearDown destroys the record.
struct DebugObjectTest : ::testing::Test {
    render_recorder render;
    // Slot 1 holds the pipeline the render step looks up. gfx keeps a pointer to this array, so
    // the array lives as long as the fixture.
    render_pipeline* pipelines[2] = {};
    gfx_context gfx{};
    entity_component_system record{};

    void make(u16 capacity, bool with_pipeline = true) {
        render.buffer_names = {"debugobject_vertices", "debugobject_instances"};
        pipelines[0] = render.add_pipeline("model_static");
        // Without with_pipeline no pipeline is named "debugobject". The render step then sets and
        // draws nothing, although instance ids are still written.
        pipelines[1] = render.add_pipeline(with_pipeline ? "debugobject" : "debugline");
        gfx.pipelines = pipelines;
        gfx.pipeline_count = 2;
        // capacity is the number of instance slots a frame can fill. Shapes whose instances would
        // pass it are skipped.
        debugobject_component_system_create(&gfx, capacity, &record);
    }
    void TearDown() override { debugobject_component_system_destroy(&record); }

    // One entity with one DEBUGOBJECT component per listed shape.
    void add(u16 entity, std::vector<u32> shapes) {
        std::vector<component_entry> entries;
        // Each entry is a 4-byte block pointing into shapes. The loop takes the elements by
        // reference, so the pointers stay valid through the create_components call below.
        for (u32& s : shapes)
            entries.push_back({DEBUGOBJECT_COMPONENT_KEY, 4, 0, &s});
        component_create_record r{};
        r.entity_id = entity;
        r.entries = entries.data();
        r.entry_count = (u16)entries.size();
        // All components go to one entity in one create record, so an entity may hold the same
        // shape more than once.
        record.create_components(&record, &r, 1);
    }
    void frame() {
        // Cleared first, so each test sees only the calls of this frame.
        render.log.clear();
        // Update runs before render on every frame, with a fixed step.
        record.update(&record, 0.016);
        debugobject_component_system_render((debugobject_component_system*)&record);
    }
    // The first n entity ids of the instance buffer, in the order the draws use them.
    std::vector<u16> instances(u64 n) { return render.contents<u16>("debugobject_instances", n); }
    std::vector<vector3> vertices() {
        return render.contents<vector3>("debugobject_vertices", DEBUGOBJECT_VERTEX_COUNT);
    }
    void set_enabled(u16 id, u8 flag) { record.set_enabled(&record, &id, 1, 0, &flag); }
};

std::string pipeline_entry(const char* name) {
    // The log line for a pipeline set: the km_hash of the name over its length, then 0.
    return "set_pipeline " + std::to_string(km_hash(name, std::strlen(name))) + " 0";
}

void expect_vertex(const vector3& v, f32 x, f32 y, f32 z, int index) {
    EXPECT_NEAR(v.x, x, 1e-6) << "vertex " << index;
    EXPECT_NEAR(v.y, y, 1e-6) << "vertex " << index;
    EXPECT_NEAR(v.z, z, 1e-6) << "vertex " << index;
}

TEST_F(DebugObjectTest, OneVertexBufferHoldsTheEightShapes) {
    make(16);
    const render_recorder::buffer* b = render.find("debugobject_vertices");
    ASSERT_NE(b, nullptr);
    // 390 vertices of 12 bytes, three f32 each.
    EXPECT_EQ(b->bytes.size(), 390u * 12);
    const debugobject_context* c = (const debugobject_context*)record.context;
    // Each first is the running sum of the counts before it: 0, 0 + 14, 14 + 2, 16 + 6 and so on,
    // up to 366 + 24 = 390.
    const u32 firsts[8] = {0, 14, 16, 22, 54, 118, 126, 366};
    const u32 counts[8] = {14, 2, 6, 32, 64, 8, 240, 24};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(c->first_vertex[k], firsts[k]) << k;
        EXPECT_EQ(c->vertex_count[k], counts[k]) << k;
    }
    const std::vector<vector3> v = vertices();
    const f32 d = 0.28867513f; // 0.5 / sqrt(3)
    struct {
        int index;
        f32 x, y, z;
    } const spots[] = {
        {0, 0.5f, 0, 0},
        {5, 0, 0, -0.5f},
        {6, d, d, d},
        {8, -d, d, d},
        {13, d, -d, d},
        {14, 0.5f, 0, 0},
        {15, -0.5f, 0, 0},
        {17, -0.25f, 0.4330127f, 0},
        {21, 0.5f, 0, 0},
        {22, 0.5f, 0, 0},
        {23, 0.46193977f, 0.19134172f, 0},
        {53, 0.5f, 0, 0},
        {54, 0, 0, 0},
        {55, 0.5f, 0, 0},
        {57, 0.46193977f, 0.19134172f, 0},
        {118, 0.5f, 0.5f, 0},
        {125, 0.5f, 0.5f, 0},
        {366, 0.5f, 0.5f, 0.5f},
        {367, 0.5f, 0.5f, -0.5f},
        {368, 0.5f, -0.5f, 0.5f},
        {374, 0.5f, 0.5f, 0.5f},
        {375, 0.5f, -0.5f, 0.5f},
        {382, 0.5f, 0.5f, 0.5f},
        {383, -0.5f, 0.5f, 0.5f},
        {389, -0.5f, -0.5f, -0.5f},
    };
    // Index 23 is 0.5 · (cos 22.5°, sin 22.5°), so the 32 vertices from 22 make 16 two-vertex
    // segments around a circle of radius 0.5. Index 17 lies at 120° on the same radius.
    for (const auto& s : spots)
        expect_vertex(v[s.index], s.x, s.y, s.z, s.index);
}

TEST_F(DebugObjectTest, SphereIsTheOnceSubdividedIcosahedron) {
    make(16);
    const std::vector<vector3> v = vertices();
    // 120 different edges between 42 points on the sphere of radius 0.5: the 12 corners meet five
    // edges each, the 30 edge midpoints six.
    auto key = [](const vector3& p) {
        // Rounds each coordinate to 1e-4, so the same point reached from two faces gives one key
        // despite float error.
        return std::to_string(std::lround(p.x * 1e4)) + "," + std::to_string(std::lround(p.y * 1e4)) + "," +
               std::to_string(std::lround(p.z * 1e4));
    };
    std::set<std::pair<std::string, std::string>> edges;
    std::map<std::string, int> degree;
    // Shape 6 runs from 126 to 366 as 120 two-vertex segments.
    for (int i = 126; i < 366; i += 2) {
        for (int j = i; j < i + 2; ++j)
            EXPECT_NEAR(std::sqrt(v[j].x * v[j].x + v[j].y * v[j].y + v[j].z * v[j].z), 0.5, 1e-6) << j;
        std::string a = key(v[i]), b = key(v[i + 1]);
        EXPECT_NE(a, b);
        // Ordering the endpoints makes a segment drawn in either direction count as one entry.
        if (b < a) std::swap(a, b);
        EXPECT_TRUE(edges.insert({a, b}).second) << "segment " << (i - 126) / 2 << " drawn twice";
        degree[a]++;
        degree[b]++;
    }
    EXPECT_EQ(edges.size(), 120u);
    // 12 corners plus 30 midpoints.
    EXPECT_EQ(degree.size(), 42u);
    int fives = 0, sixes = 0;
    for (const auto& [point, n] : degree) {
        fives += n == 5;
        sixes += n == 6;
    }
    EXPECT_EQ(fives, 12);
    EXPECT_EQ(sixes, 30);
    // The first face's first segment: V0 = (0, 0.5, 0) to the middle of V2 and V0.
    expect_vertex(v[126], 0, 0.5f, 0, 126);
}

TEST_F(DebugObjectTest, TwoBoxesAndACircleGiveTwoInstancedDraws) {
    make(16);
    add(3, {7});
    add(5, {3});
    add(9, {7});
    frame();
    // Shape 3 (32 vertices at 22) comes before shape 7 (24 vertices at 366). The circle draws 1
    // instance from slot 0, and the two boxes draw 2 instances from slot 1.
    EXPECT_EQ(render.log, std::vector<std::string>({pipeline_entry("debugobject"),
                                                    "set_buffer debugobject_vertices debugobject_instances",
                                                    "draw 32 1 22 0", "draw 24 2 366 1"}));
    // First the circle's entity 5, then the boxes' entities 3 and 9 in the order they were added.
    EXPECT_EQ(instances(3), std::vector<u16>({5, 3, 9}));
}

TEST_F(DebugObjectTest, NothingActiveSetsNoPipelineAndDrawsNothing) {
    make(16);
    frame();
    // With no active instance, not even the pipeline is set.
    EXPECT_TRUE(render.log.empty());
    add(2, {1});
    // A disabled entity's objects count as inactive too.
    set_enabled(2, 0);
    frame();
    EXPECT_TRUE(render.log.empty());
}

TEST_F(DebugObjectTest, TwoComponentsOfOneShapeDrawTwiceAndGoTogether) {
    make(16);
    add(4, {0, 0});
    add(6, {0});
    frame();
    // Three instances: entity 4's two components and entity 6's one.
    EXPECT_EQ(render.log.back(), "draw 14 3 0 0");
    const u16 id = 4;
    // Destroying entity 4 takes both of its components.
    record.destroy_components(&record, &id, 1);
    frame();
    EXPECT_EQ(render.log.back(), "draw 14 1 0 0");
    EXPECT_EQ(instances(1), std::vector<u16>({6}));
}

TEST_F(DebugObjectTest, DisabledObjectsKeepTheirShapeAndComeBackAtTheEnd) {
    make(16);
    add(1, {5, 2});
    add(2, {5});
    set_enabled(1, 0);
    frame();
    // The log holds the pipeline set, the buffer bind and one draw. Shape 2 belongs only to the
    // disabled entity 1, so it gets no draw.
    EXPECT_EQ(render.log.size(), 3u);
    EXPECT_EQ(render.log.back(), "draw 8 1 118 0");
    EXPECT_EQ(instances(1), std::vector<u16>({2}));
    set_enabled(1, 1);
    frame();
    EXPECT_EQ(render.log, std::vector<std::string>({pipeline_entry("debugobject"),
                                                    "set_buffer debugobject_vertices debugobject_instances",
                                                    "draw 6 1 16 0", "draw 8 2 118 1"}));
    // Shape 2's entity 1 sits in slot 0. Then come shape 5's entity 2 and, behind it, the
    // re-enabled entity 1.
    EXPECT_EQ(instances(3), std::vector<u16>({1, 2, 1}));
    // Destroying a disabled entity clears both lists.
    set_enabled(1, 0);
    const u16 id = 1;
    record.destroy_components(&record, &id, 1);
    set_enabled(1, 1);
    frame();
    // Only entity 2's shape 5 is left. Enabling entity 1 after its destruction brings nothing
    // back.
    EXPECT_EQ(render.log.back(), "draw 8 1 118 0");
}

TEST_F(DebugObjectTest, ShapesPastTheLastAreIgnored) {
    make(16);
    // Shapes run from 0 to 7, so 8 and the largest u32 make no object.
    add(3, {8, 0xFFFFFFFFu});
    frame();
    EXPECT_TRUE(render.log.empty());
    // The entity has no object: enabling or destroying it changes nothing.
    set_enabled(3, 1);
    const u16 id = 3;
    record.destroy_components(&record, &id, 1);
    frame();
    EXPECT_TRUE(render.log.empty());
    // A block shorter than the shape index is not read either.
    u8 one_byte = 1;
    component_entry e = {DEBUGOBJECT_COMPONENT_KEY, 1, 0, &one_byte};
    component_create_record r{};
    r.entity_id = 4, r.entries = &e, r.entry_count = 1;
    record.create_components(&record, &r, 1);
    frame();
    EXPECT_TRUE(render.log.empty());
}

TEST_F(DebugObjectTest, ShapesThatWouldPassTheCapacityAreSkippedAndLaterOnesKeepTheirOffsets) {
    make(4);
    add(0, {3});
    add(1, {3});
    add(2, {3});
    add(3, {5, 5, 7});
    frame();
    // Circle: 3 instances at 0; the two squares would need 5 slots of 4; the box follows at 3.
    EXPECT_EQ(render.log, std::vector<std::string>({pipeline_entry("debugobject"),
                                                    "set_buffer debugobject_vertices debugobject_instances",
                                                    "draw 32 3 22 0", "draw 24 1 366 3"}));
    // Ids 0, 1 and 2 come from the circles and 3 from entity 3's box. No slot holds the skipped
    // squares.
    EXPECT_EQ(instances(4), std::vector<u16>({0, 1, 2, 3}));
    // The recorder refused no write, so nothing went past the four slots.
    EXPECT_EQ(render.refused_writes, 0u);
}

TEST_F(DebugObjectTest, WithoutItsPipelineNothingIsDrawn) {
    make(16, false);
    add(2, {7});
    frame();
    EXPECT_TRUE(render.log.empty());
    // The instance id is still written, though no draw is issued.
    EXPECT_EQ(instances(1), std::vector<u16>({2}));
}

TEST_F(DebugObjectTest, DestructionReleasesBothBuffers) {
    make(16);
    EXPECT_STREQ(record.name.name, "DEBUGOBJECT_SYSTEM");
    EXPECT_EQ(record.name.hash, km_hash("DEBUGOBJECT_SYSTEM", 18));
    u64 n = 0;
    // One component type; n receives the count.
    EXPECT_EQ(record.get_component_types(&record, &n)[0], 49247);
    EXPECT_EQ(n, 1u);
    debugobject_component_system_destroy(&record);
    // TearDown destroys the record again, so the context is cleared first to keep that call away
    // from the destroyed one.
    record.context = nullptr;
    EXPECT_TRUE(render.find("debugobject_vertices")->destroyed);
    EXPECT_TRUE(render.find("debugobject_instances")->destroyed);
}

} // namespace
