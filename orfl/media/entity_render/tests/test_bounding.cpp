// Bounding queries against hand-made model records, world matrices and recorded debug lines. The
// expected hits, parameters, points and edges are worked out by hand from the boxes below.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/entity_render/bounding.h"

namespace {

constexpr u16 CAPACITY = 64;

// A model file image holding one model record with its own attribute table.
struct model_blob {
    std::vector<u8> bytes;
    struct attribute {
        u8 kind;
        u8 bytes_per_component;
        std::vector<f32> data;
    };
    explicit model_blob(const std::vector<attribute>& attributes) : bytes(320, 0) {
        const u32 table = (u32)bytes.size();
        const u32 count = (u32)attributes.size();
        bytes.resize(table + 20 * count, 0);
        std::memcpy(&bytes[304], &table, 4);
        std::memcpy(&bytes[308], &count, 4);
        for (u32 i = 0; i < count; ++i) {
            const u32 offset = (u32)bytes.size();
            const attribute& a = attributes[i];
            bytes.resize(offset + a.data.size() * 4);
            std::memcpy(&bytes[offset], a.data.data(), a.data.size() * 4);
            u8* row = &bytes[table + 20 * i];
            const u32 elements = 1;
            std::memcpy(row, &offset, 4);
            std::memcpy(row + 4, &elements, 4);
            row[8] = a.kind;
            row[9] = 1;
            row[10] = a.bytes_per_component;
        }
    }
    const modelblob_model* model() const { return (const modelblob_model*)bytes.data(); }
    const u8* base() const { return bytes.data(); }
};

// What the doubles of the model, attachment and entity modules answer.
struct environment {
    std::map<u16, const model_blob*> models;
    world_matrix world[CAPACITY];
    std::vector<std::string> present{"ATTACH_SYSTEM", "MODEL_SYSTEM", "DEBUGLINE_SYSTEM"};
    int model_context = 1;
    int debugline_context = 2;
    struct line {
        std::string set;
        f32 start[3], end[3];
        u32 start_color, end_color;
    };
    std::vector<line> lines;
    std::vector<u32> call_sizes;
    // The change lists the doubles hand out when keep_change_lists is set before the system is
    // created; without them every query takes every id, so tests may move things freely.
    bool keep_change_lists = false;
    id_change_log world_changes, model_changes;
};
environment* g_env = nullptr;

bool try_get_system(entity_manager*, const hashed_name* name, entity_component_system* out) {
    for (const std::string& n : g_env->present)
        if (km_hash(n.c_str(), n.size()) == name->hash) {
            std::memset((void*)out, 0, sizeof(*out));
            hashed_name_init(&out->name, n.c_str());
            if (n == "MODEL_SYSTEM") out->context = &g_env->model_context;
            if (n == "DEBUGLINE_SYSTEM") out->context = &g_env->debugline_context;
            return true;
        }
    return false;
}

void record_lines(debugline_component_system* system, const char* set, const void* start_bytes,
                  u64 start_stride, const void* end_bytes, u64 end_stride, const u32* start_colors,
                  u64 start_color_stride, const u32* end_colors, u64 end_color_stride, u32 count) {
    EXPECT_EQ(((entity_component_system*)system)->context, &g_env->debugline_context);
    const f32* starts = (const f32*)start_bytes;
    const f32* ends = (const f32*)end_bytes;
    g_env->call_sizes.push_back(count);
    for (u32 i = 0; i < count; ++i) {
        environment::line l;
        l.set = set;
        std::memcpy(l.start, (const u8*)starts + i * start_stride, 12);
        std::memcpy(l.end, (const u8*)ends + i * end_stride, 12);
        std::memcpy(&l.start_color, (const u8*)start_colors + i * start_color_stride, 4);
        std::memcpy(&l.end_color, (const u8*)end_colors + i * end_color_stride, 4);
        g_env->lines.push_back(l);
    }
}

world_matrix translation(f32 x, f32 y, f32 z, f32 scale = 1.0f) {
    world_matrix m{};
    m.m[0] = m.m[5] = m.m[10] = scale;
    m.m[15] = 1;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// A box at the model origin, 2 x 4 x 6.
const model_blob k_unit_box({{17, 24, {0, 0, 0, 1, 2, 3}}});

class Bounding : public ::testing::Test {
  protected:
    environment env;
    entity_api saved_entity = g_entity_api;
    entity_component_system record{};

    void SetUp() override {
        g_env = &env;
        g_entity_api.entity_entity_manager_try_get_system = try_get_system;
        g_entity_api.debugline_component_system_add_lines2 = record_lines;
        for (world_matrix& m : env.world)
            m = translation(0, 0, 0);
    }
    void TearDown() override {
        if (record.context != nullptr) bounding_component_system_destroy(&record);
        g_entity_api = saved_entity;
        g_env = nullptr;
    }
    void create(std::vector<const char*> names = {"ATTACH_SYSTEM", "MODEL_SYSTEM", "DEBUGLINE_SYSTEM"}) {
        std::vector<hashed_name> hashed(names.size());
        for (u64 i = 0; i < names.size(); ++i)
            hashed_name_init(&hashed[i], names[i]);
        bounding_component_system_create_info info{};
        info.capacity = CAPACITY;
        info.systems = hashed.data();
        info.system_count = hashed.size();
        bounding_component_system_create(&info, &record);
    }
    // Entity id at translation (x, y, z) with the unit box.
    void place(u16 id, f32 x, f32 y, f32 z, const model_blob* blob = &k_unit_box) {
        env.models[id] = blob;
        env.world[id] = translation(x, y, z);
    }
};

} // namespace

// ---- doubles of the model and attachment systems ----

world_matrix* attach_component_system_get_world_matrices(attach_component_system*) {
    return g_env->world;
}

const id_change_log* attach_component_system_get_changes(attach_component_system*) {
    return g_env->keep_change_lists ? &g_env->world_changes : nullptr;
}

const id_change_log* model_component_system_get_changes(model_component_system*) {
    return g_env->keep_change_lists ? &g_env->model_changes : nullptr;
}

void* model_component_system_get_model_object(model_component_system* system, u16 entity, u64* out_blob) {
    EXPECT_EQ(((entity_component_system*)system)->context, &g_env->model_context);
    auto it = g_env->models.find(entity);
    if (it == g_env->models.end()) {
        if (out_blob != nullptr) *out_blob = 0;
        return nullptr;
    }
    if (out_blob != nullptr) *out_blob = (u64)it->second->base();
    return (void*)it->second->model();
}

// The object handed to the model-object query is the blob itself here.
const void* model_object_get_blob_model(model_component_system*, const model_object* object, u64* out_blob) {
    const model_blob* blob = (const model_blob*)object;
    *out_blob = (u64)blob->base();
    return blob->model();
}

namespace {

TEST_F(Bounding, RecordHasNameHashContextAndNoCallbacks) {
    create();
    EXPECT_STREQ(record.name.name, "BOUNDING_SYSTEM");
    EXPECT_EQ(record.name.hash, km_hash("BOUNDING_SYSTEM", 15));
    EXPECT_NE(record.context, nullptr);
    EXPECT_EQ(record.get_component_types, nullptr);
    EXPECT_EQ(record.update, nullptr);
    EXPECT_EQ(record.create_components, nullptr);
    EXPECT_EQ(record.post_create, nullptr);
    EXPECT_EQ(record.destroy_components, nullptr);
    EXPECT_EQ(record.set_enabled, nullptr);
    const bounding_context* ctx = (const bounding_context*)record.context;
    EXPECT_EQ(ctx->world, env.world);
    EXPECT_EQ(ctx->model.context, &env.model_context);
    EXPECT_EQ(ctx->debug_lines.context, &env.debugline_context);
    EXPECT_EQ(ctx->capacity, CAPACITY);
}

TEST_F(Bounding, ModelBoxFromItsLastBoxAttribute) {
    struct box_case {
        const char* what;
        std::vector<model_blob::attribute> attributes;
        signed char found;
        f32 box[6];
    } cases[] = {
        {"three-d box", {{17, 24, {1, 2, 3, 4, 5, 6}}}, 1, {1, 2, 3, 4, 5, 6}},
        // A flat box is 0.02 deep around the model's z = 0.
        {"two-d box", {{17, 16, {1, 2, 4, 5}}}, 1, {1, 2, 0, 4, 5, 0.01f}},
        {"last box counts",
         {{17, 24, {1, 2, 3, 4, 5, 6}}, {3, 24, {9, 9, 9, 9, 9, 9}}, {17, 16, {7, 8, 1, 1}}},
         1,
         {7, 8, 0, 1, 1, 0.01f}},
        {"other sizes and kinds skipped", {{17, 12, {9, 9, 9}}, {15, 24, {9, 9, 9, 9, 9, 9}}}, 0, {}},
        {"no attributes", {}, 0, {}},
    };
    create();
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.what);
        const model_blob blob(c.attributes);
        f32 out[6] = {-7, -7, -7, -7, -7, -7};
        EXPECT_EQ(bounding_component_system_get_aabb3d_from_modelblob_model(&record, blob.model(),
                                                                            blob.base(), out),
                  c.found);
        f32 via_object[6] = {-7, -7, -7, -7, -7, -7};
        EXPECT_EQ(bounding_component_system_get_aabb3d_from_model_object(&record, (const model_object*)&blob,
                                                                         via_object),
                  c.found);
        if (c.found == 0) continue;
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(out[k], c.box[k]) << k;
            EXPECT_EQ(via_object[k], c.box[k]) << k;
        }
    }
}

TEST_F(Bounding, UnlinkedSystemsGiveNoResults) {
    create({"UNKNOWN_SYSTEM"});
    place(1, 0, 0, 0);
    const u16 ids[] = {1};
    f32 box[6];
    EXPECT_EQ(bounding_component_system_get_aabb3d_from_model_object(&record,
                                                                     (const model_object*)&k_unit_box, box),
              0);
    const ray r{{-5, 0, 0}, {1, 0, 0}};
    u16 out[1] = {0};
    EXPECT_EQ(bounding_component_system_ray_intersections(&record, &r, ids, 1, out, nullptr, nullptr, 1), 0u);
    const plane p{{1, 0, 0}, 10};
    EXPECT_EQ(bounding_component_system_frustum_intersections(&record, &p, 1, ids, 1, out, 1), 0u);
    const aabb3d q{{0, 0, 0}, {1, 1, 1}};
    u8 bits = 0;
    EXPECT_EQ(bounding_component_system_aabb3_intersections(&record, &q, 1, ids, 1, out, &bits), 0u);
    const segment s{{-5, 0, 0}, {5, 0, 0}};
    bounding_component_system_segment_intersections_debuglines(&record, &s, 1, ids, 1, "set");
    EXPECT_TRUE(env.lines.empty());
    // Nor does a missing record or one whose systems the manager lacks.
    EXPECT_EQ(bounding_component_system_ray_intersections(nullptr, &r, ids, 1, out, nullptr, nullptr, 1), 0u);
    bounding_component_system_destroy(&record);
    env.present = {};
    create();
    EXPECT_EQ(bounding_component_system_ray_intersections(&record, &r, ids, 1, out, nullptr, nullptr, 1), 0u);
}

TEST_F(Bounding, RayCases) {
    create();
    place(1, 10, 0, 0); // spans x 9..11, y -2..2, z -3..3
    struct ray_case {
        const char* what;
        ray r;
        bool hit;
        f32 t;
        vector3 point;
    } cases[] = {
        {"origin inside", {{10.5f, 1, -1}, {1, 0, 0}}, true, 0, {10.5f, 1, -1}},
        {"along x", {{0, 0, 0}, {1, 0, 0}}, true, 9, {9, 0, 0}},
        {"t in direction lengths", {{0, 0, 0}, {2, 0, 0}}, true, 4.5f, {9, 0, 0}},
        {"pointing away", {{0, 0, 0}, {-1, 0, 0}}, false, 0, {}},
        {"grazing the y face", {{0, 2, 0}, {1, 0, 0}}, true, 9, {9, 2, 0}},
        {"just past the y face", {{0, 2.5f, 0}, {1, 0, 0}}, false, 0, {}},
        {"oblique, x plane farthest", {{0, -5, 0}, {1, 0.5f, 0}}, true, 9, {9, -0.5f, 0}},
        {"oblique, passes above", {{0, -5, 0}, {1, 1, 0}}, false, 0, {}},
        {"enters through the y face", {{9.5f, -10, 0}, {0, 1, 0}}, true, 8, {9.5f, -2, 0}},
        {"from the right", {{20, 1, 2}, {-1, 0, 0}}, true, 9, {11, 1, 2}},
        {"from above in z", {{10, 0, 13}, {0, 0, -2}}, true, 5, {10, 0, 3}},
        {"zero direction outside", {{0, 0, 0}, {0, 0, 0}}, false, 0, {}},
    };
    for (const ray_case& c : cases) {
        SCOPED_TRACE(c.what);
        const u16 ids[] = {1};
        u16 out_id = 0;
        f32 t = -1;
        vector3 point{-1, -1, -1};
        const u64 n =
            bounding_component_system_ray_intersections(&record, &c.r, ids, 1, &out_id, &t, &point, 1);
        ASSERT_EQ(n, c.hit ? 1u : 0u);
        if (!c.hit) continue;
        EXPECT_EQ(out_id, 1);
        EXPECT_FLOAT_EQ(t, c.t);
        EXPECT_FLOAT_EQ(point.x, c.point.x);
        EXPECT_FLOAT_EQ(point.y, c.point.y);
        EXPECT_FLOAT_EQ(point.z, c.point.z);
    }
}

TEST_F(Bounding, RayCountsPastMaxAndKeepsInputOrder) {
    create();
    place(3, 20, 0, 0);
    place(1, 10, 0, 0);
    place(2, 0, 50, 0); // off the ray
    // 4 has no model.
    place(5, 30, 0, 0);
    const model_blob no_box({{15, 24, {0, 0, 0, 1, 1, 1}}});
    place(6, 40, 0, 0, &no_box);
    place(CAPACITY - 1, 50, 0, 0);
    const ray r{{0, 0, 0}, {1, 0, 0}};
    // 200 is past the capacity: no matrix to read, no hit.
    const u16 ids[] = {3, 2, 4, 1, 6, 5, 200, CAPACITY - 1};
    u16 out[8] = {};
    f32 t[8] = {};
    EXPECT_EQ(bounding_component_system_ray_intersections(&record, &r, ids, 8, out, t, nullptr, 8), 4u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[3], CAPACITY - 1);
    EXPECT_FLOAT_EQ(t[0], 19);
    EXPECT_FLOAT_EQ(t[1], 9);
    u16 first[2] = {7, 7};
    EXPECT_EQ(bounding_component_system_ray_intersections(&record, &r, ids, 8, first, nullptr, nullptr, 1),
              4u);
    EXPECT_EQ(first[0], 3);
    EXPECT_EQ(first[1], 7);
    u16 untouched = 7;
    EXPECT_EQ(
        bounding_component_system_ray_intersections(&record, &r, ids, 8, &untouched, nullptr, nullptr, 0),
        4u);
    EXPECT_EQ(untouched, 7);
    EXPECT_EQ(
        bounding_component_system_ray_intersections(&record, &r, ids, 0, &untouched, nullptr, nullptr, 1),
        0u);
}

// A long list crosses the runs in which boxes are gathered and tested four at a time: ids without
// a model, past the capacity and repeated ones are mixed in, and results must keep list order.
TEST_F(Bounding, LongListsKeepOrderAndValues) {
    create();
    // Entity e at x = 10 e, spanning x 10 e - 1 .. 10 e + 1; multiples of 5 have no model and
    // multiples of 3 sit at y = 50, off the x axis.
    auto placed = [](u16 e) { return e >= 1 && e <= 40 && e % 5 != 0; };
    for (u16 e = 1; e <= 40; ++e)
        if (placed(e)) place(e, 10.0f * e, e % 3 == 0 ? 50.0f : 0.0f, 0);
    std::vector<u16> ids;
    for (u32 j = 0; j < 200; ++j)
        ids.push_back((u16)(j * 7 % 70)); // 64 to 69 lie past the capacity
    const ray r{{-5, 0, 0}, {1, 0, 0}};
    std::vector<u16> out(ids.size());
    std::vector<f32> t(ids.size());
    std::vector<vector3> points(ids.size());
    const u64 hits = bounding_component_system_ray_intersections(
        &record, &r, ids.data(), ids.size(), out.data(), t.data(), points.data(), ids.size());
    std::vector<u16> expected;
    for (u16 id : ids)
        if (placed(id) && id % 3 != 0) expected.push_back(id);
    ASSERT_EQ(hits, expected.size());
    for (u64 k = 0; k < hits; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(out[k], expected[k]);
        EXPECT_FLOAT_EQ(t[k], 10.0f * expected[k] + 4); // enters at x = 10 e - 1 from x = -5
        EXPECT_FLOAT_EQ(points[k].x, 10.0f * expected[k] - 1);
        EXPECT_FLOAT_EQ(points[k].y, 0);
        EXPECT_FLOAT_EQ(points[k].z, 0);
    }
    // Right of x = 100.5 and below y = 25: n . c + d + |n| . e > 0 holds from e = 10 on.
    const plane frustum[] = {{{1, 0, 0}, -100.5f}, {{0, -1, 0}, 25}};
    std::fill(out.begin(), out.end(), 0);
    const u64 kept = bounding_component_system_frustum_intersections(&record, frustum, 2, ids.data(),
                                                                     ids.size(), out.data(), ids.size());
    expected.clear();
    for (u16 id : ids)
        if (placed(id) && id >= 10 && id % 3 != 0) expected.push_back(id);
    ASSERT_EQ(kept, expected.size());
    for (u64 k = 0; k < kept; ++k)
        EXPECT_EQ(out[k], expected[k]) << k;
}

// More models than a query remembers: each entity keeps its own model's box.
TEST_F(Bounding, ManyDistinctModels) {
    create();
    std::vector<model_blob> blobs;
    blobs.reserve(CAPACITY);
    for (u16 e = 1; e < CAPACITY; ++e)
        blobs.push_back(model_blob({{17, 24, {0, 0, 0, (f32)e, 1, 1}}})); // half size x = e
    std::vector<u16> ids;
    for (int pass = 0; pass < 2; ++pass)
        for (u16 e = 1; e < CAPACITY; ++e) {
            place(e, 0, 0, 0, &blobs[e - 1]);
            ids.push_back(e);
        }
    // Right of x = 30.5: the boxes reaching past it are those with half size above 30.5.
    const plane right{{1, 0, 0}, -30.5f};
    std::vector<u16> out(ids.size());
    const u64 kept = bounding_component_system_frustum_intersections(&record, &right, 1, ids.data(),
                                                                     ids.size(), out.data(), ids.size());
    ASSERT_EQ(kept, 2u * (CAPACITY - 31));
    for (u64 k = 0; k < kept; ++k)
        EXPECT_EQ(out[k], 31 + k % (CAPACITY - 31)) << k;
}

TEST_F(Bounding, WorldMatrixMovesTheCenterButNotTheHalfSize) {
    create();
    const model_blob offset_box({{17, 24, {1, 0, 0, 1, 2, 3}}});
    // Scale 2 then move by 10 in x: the center lands at x 12, the box spans 11..13 (not 8..16).
    place(1, 10, 0, 0, &offset_box);
    env.world[1] = translation(10, 0, 0, 2);
    // A quarter turn about z: the center (1, 0, 0) goes to (0, 1, 0); the half size stays 1, 2, 3.
    place(2, 0, 0, 0, &offset_box);
    env.world[2] = translation(0, 0, 0);
    env.world[2].m[0] = 0, env.world[2].m[1] = 1, env.world[2].m[4] = -1, env.world[2].m[5] = 0;
    const ray along_x{{0, 0, 0}, {1, 0, 0}};
    const u16 one[] = {1};
    f32 t = 0;
    ASSERT_EQ(bounding_component_system_ray_intersections(&record, &along_x, one, 1, nullptr, &t, nullptr, 1),
              1u);
    EXPECT_FLOAT_EQ(t, 11);
    const ray along_y{{0, -10, 0}, {0, 1, 0}};
    const u16 two[] = {2};
    vector3 point{};
    ASSERT_EQ(bounding_component_system_ray_intersections(&record, &along_y, two, 1, nullptr, &t, &point, 1),
              1u);
    // y spans 1 - 2 .. 1 + 2: entered at y = -1.
    EXPECT_FLOAT_EQ(t, 9);
    EXPECT_FLOAT_EQ(point.y, -1);
    const ray past_old_x{{1.5f, -10, 0}, {0, 1, 0}}; // x spans -1..1 after the turn
    EXPECT_EQ(bounding_component_system_ray_intersections(&record, &past_old_x, two, 1, nullptr, nullptr,
                                                          nullptr, 1),
              0u);
}

TEST_F(Bounding, FrustumPlanes) {
    create();
    place(1, 10, 0, 0); // spans x 9..11
    struct frustum_case {
        const char* what;
        std::vector<plane> planes;
        bool kept;
    } cases[] = {
        {"wholly inside", {{{1, 0, 0}, -8}}, true},
        {"partly inside", {{{1, 0, 0}, -10.5f}}, true},
        {"touching from outside", {{{1, 0, 0}, -11}}, false},
        {"touching, normal reversed", {{{-1, 0, 0}, 9}}, false},
        {"wholly outside", {{{1, 0, 0}, -12}}, false},
        {"slab around it", {{{1, 0, 0}, -8}, {{-1, 0, 0}, 12}, {{0, 1, 0}, 5}, {{0, 0, -1}, 4}}, true},
        {"no planes", {}, true},
        {"fifth plane rejects",
         {{{1, 0, 0}, -8}, {{-1, 0, 0}, 12}, {{0, 1, 0}, 5}, {{0, 0, -1}, 4}, {{0, 0, 1}, -3}},
         false},
        // Eight planes: the last one, past the six kept at hand, rejects.
        {"eighth plane rejects",
         {{{1, 0, 0}, 0},
          {{1, 0, 0}, 0},
          {{1, 0, 0}, 0},
          {{1, 0, 0}, 0},
          {{1, 0, 0}, 0},
          {{1, 0, 0}, 0},
          {{0, 1, 0}, 5},
          {{0, 1, 0}, -2}},
         false},
        {"eight accepting planes",
         {{{1, 0, 0}, 0},
          {{1, 0, 0}, 0},
          {{1, 0, 0}, 0},
          {{1, 0, 0}, 0},
          {{1, 0, 0}, 0},
          {{1, 0, 0}, 0},
          {{0, 1, 0}, 5},
          {{0, 1, 0}, -1.5f}},
         true},
    };
    for (const frustum_case& c : cases) {
        SCOPED_TRACE(c.what);
        const u16 ids[] = {1};
        u16 out = 0;
        EXPECT_EQ(bounding_component_system_frustum_intersections(&record, c.planes.data(), c.planes.size(),
                                                                  ids, 1, &out, 1),
                  c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(out, 1);
        }
    }
}

TEST_F(Bounding, FrustumWritesAtMostMaxInInputOrder) {
    create();
    place(1, 10, 0, 0);
    place(2, -10, 0, 0);
    place(3, 20, 0, 0);
    const plane right{{1, 0, 0}, 0};
    const u16 ids[] = {3, 2, 1, 9};
    u16 out[3] = {7, 7, 7};
    EXPECT_EQ(bounding_component_system_frustum_intersections(&record, &right, 1, ids, 4, out, 1), 2u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 7);
}

TEST_F(Bounding, BoxQueryRowsAndBits) {
    create();
    place(1, 0, 0, 0);  // a: x -1..1
    place(2, 10, 0, 0); // b: x 9..11
    place(3, 20, 0, 0); // c: x 19..21
    // Only c overlaps the first and the third box; the third only touches it (x 21 = 21).
    const aabb3d boxes[3] = {
        {{20, 0, 0}, {0.5f, 0.5f, 0.5f}}, {{5, 0, 0}, {1, 1, 1}}, {{22, 2, 3}, {1, 0, 0}}};
    const u16 ids[] = {1, 2, 3};
    u16 out[3] = {9, 9, 9};
    u8 bits[2] = {0xFF, 0xFF};
    ASSERT_EQ(bounding_component_system_aabb3_intersections(&record, boxes, 3, ids, 3, out, bits), 1u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(bits[0] & 7, 0b101);

    // Rows of rejected entities are overwritten: a overlaps box 1, c box 0, b nothing.
    const aabb3d two[2] = {{{19.5f, 0, 0}, {0.1f, 0.1f, 0.1f}}, {{0, 1, 2}, {0.5f, 0.5f, 0.5f}}};
    bits[0] = 0xFF;
    ASSERT_EQ(bounding_component_system_aabb3_intersections(&record, two, 2, ids, 3, out, bits), 2u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(bits[0] & 0xF, 0b0110); // a: 0, 1; c: 1, 0
}

TEST_F(Bounding, BoxQueryWithStridesCountsEveryListedPosition) {
    create();
    place(3, 20, 0, 0);
    // Ids inside larger records; the first has no model but still takes position 0.
    struct id_row {
        u16 id;
        u16 other;
    } rows[] = {{5, 0xAAAA}, {200, 0xBBBB}, {3, 0xCCCC}};
    struct box_row {
        aabb3d box;
        f32 tail[2];
    } query[] = {{{{0, 0, 0}, {1, 1, 1}}, {}}, {{{20, 0, 0}, {1, 1, 1}}, {}}};
    u16 out[3] = {};
    u8 bits = 0xFF;
    ASSERT_EQ(bounding_component_system_aabb3_intersections_with_stride(
                  &record, &query[0].box, 2, sizeof(box_row), &rows[0].id, 3, sizeof(id_row), out, &bits),
              1u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(bits & 3, 0b10);
}

TEST_F(Bounding, SegmentsAndBoxEdgesAreDrawn) {
    create();
    place(1, 10, 0, 0); // x 9..11, y -2..2, z -3..3
    // 2 has no model.
    const model_blob cube({{17, 24, {0, 0, 0, 1, 1, 1}}});
    place(3, 0, 0, 0, &cube);
    // The first crosses entity 1; the second passes the cube's corner: its bounds overlap the cube
    // on every axis, only the cross-product axes separate them.
    const segment segments[2] = {{{5, 0, 0.5f}, {20, 0, 0.5f}}, {{-3, 0, 0}, {0, 3, 0}}};
    const u16 ids[] = {1, 2, 3};
    bounding_component_system_segment_intersections_debuglines(&record, segments + 1, 1, ids + 2, 1, "probe");
    ASSERT_EQ(env.lines.size(), 1u + 12u);
    EXPECT_EQ(env.lines[1].start_color, BOUNDING_UNTOUCHED_COLOR);

    env.lines.clear();
    env.call_sizes.clear();
    bounding_component_system_segment_intersections_debuglines(&record, segments, 2, ids, 3, "probe");
    ASSERT_EQ(env.call_sizes, (std::vector<u32>{2, 12, 12}));
    ASSERT_EQ(env.lines.size(), 2u + 24u);
    for (const environment::line& l : env.lines)
        EXPECT_EQ(l.set, "probe");
    EXPECT_EQ(env.lines[0].start[0], 5);
    EXPECT_EQ(env.lines[0].end[0], 20);
    EXPECT_EQ(env.lines[1].start[0], -3);
    EXPECT_EQ(env.lines[1].end[1], 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(env.lines[i].start_color, BOUNDING_SEGMENT_COLOR);
        EXPECT_EQ(env.lines[i].end_color, BOUNDING_SEGMENT_COLOR);
    }
    // Entity 1's twelve edges, touched.
    const f32 expected[12][6] = {
        {11, 2, 3, 9, 2, 3},   {11, 2, -3, 9, 2, -3},   {11, -2, 3, 9, -2, 3},   {11, -2, -3, 9, -2, -3},
        {11, 2, 3, 11, -2, 3}, {11, 2, -3, 11, -2, -3}, {9, 2, 3, 9, -2, 3},     {9, 2, -3, 9, -2, -3},
        {11, 2, 3, 11, 2, -3}, {9, 2, 3, 9, 2, -3},     {11, -2, 3, 11, -2, -3}, {9, -2, 3, 9, -2, -3},
    };
    for (int e = 0; e < 12; ++e) {
        SCOPED_TRACE(e);
        const environment::line& l = env.lines[2 + e];
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(l.start[k], expected[e][k]);
            EXPECT_EQ(l.end[k], expected[e][3 + k]);
        }
        EXPECT_EQ(l.start_color, BOUNDING_TOUCHED_COLOR);
        EXPECT_EQ(l.end_color, BOUNDING_TOUCHED_COLOR);
    }
    // The cube is touched by neither segment.
    for (int e = 0; e < 12; ++e)
        EXPECT_EQ(env.lines[14 + e].start_color, BOUNDING_UNTOUCHED_COLOR);

    // No ids: the segments alone.
    env.lines.clear();
    bounding_component_system_segment_intersections_debuglines(&record, segments, 2, ids, 0, "probe");
    EXPECT_EQ(env.lines.size(), 2u);
}

TEST_F(Bounding, SegmentTouchCases) {
    create();
    const model_blob cube({{17, 24, {0, 0, 0, 1, 1, 1}}});
    place(1, 0, 0, 0, &cube);
    struct touch_case {
        const char* what;
        segment s;
        bool touched;
    } cases[] = {
        {"through the middle", {{-5, 0, 0}, {5, 0, 0}}, true},
        {"wholly inside", {{-0.5f, 0, 0}, {0.5f, 0, 0}}, true},
        {"ends on a face", {{-5, 0, 0}, {-1, 0, 0}}, true},
        {"stops short", {{-5, 0, 0}, {-1.5f, 0, 0}}, false},
        {"parallel above", {{-5, 2, 0}, {5, 2, 0}}, false},
        {"diagonal through a corner region", {{-2, -0.5f, 0}, {0.5f, 2, 0}}, true},
        {"diagonal past a corner", {{-3, 0, 0}, {0, 3, 0}}, false},
        {"diagonal past a corner in y and z", {{0, -3, 0}, {0, 0, 3}}, false},
    };
    for (const touch_case& c : cases) {
        SCOPED_TRACE(c.what);
        env.lines.clear();
        const u16 ids[] = {1};
        bounding_component_system_segment_intersections_debuglines(&record, &c.s, 1, ids, 1, "touch");
        ASSERT_EQ(env.lines.size(), 13u);
        EXPECT_EQ(env.lines[1].start_color, c.touched ? BOUNDING_TOUCHED_COLOR : BOUNDING_UNTOUCHED_COLOR);
    }
}

// Boxes kept between queries follow what the attachment and model systems report changed: a
// reported move or model, changes not yet closed, and a reader fallen behind by more updates than
// the list keeps (which must then take every id).
TEST_F(Bounding, KeptBoxesFollowTheReportedChanges) {
    env.keep_change_lists = true;
    place(1, 10, 0, 0);
    place(2, 10, 0, 0);
    create();
    const plane right{{1, 0, 0}, 0}; // x > 0
    const u16 ids[] = {1, 2, 3};
    u16 out[3] = {};
    auto kept = [&] {
        const u64 n = bounding_component_system_frustum_intersections(&record, &right, 1, ids, 3, out, 3);
        return std::vector<u16>(out, out + (n < 3 ? n : 3));
    };
    EXPECT_EQ(kept(), (std::vector<u16>{1, 2}));

    // Entity 1 moves left in an update that reports it.
    env.world[1] = translation(-10, 0, 0);
    env.world_changes.mark(1, 1);
    env.world_changes.close();
    EXPECT_EQ(kept(), (std::vector<u16>{2}));

    // Entity 3 gets a model; the model system has not closed its update yet.
    env.models[3] = &k_unit_box;
    env.world[3] = translation(5, 0, 0);
    env.model_changes.mark(3, 3);
    EXPECT_EQ(kept(), (std::vector<u16>{2, 3}));
    env.model_changes.close();

    // Entity 2 moves left, and more updates pass than the list keeps before the next query.
    env.world[2] = translation(-10, 0, 0);
    env.world_changes.mark(2, 2);
    for (u32 i = 0; i <= id_change_log::KEPT; ++i)
        env.world_changes.close();
    EXPECT_EQ(kept(), (std::vector<u16>{3}));

    // The ray query reads the same kept boxes: entity 3 now spans x 4..6 on the x axis.
    const ray along{{-100, 0, 0}, {1, 0, 0}};
    u16 hits[3] = {};
    f32 t[3] = {};
    EXPECT_EQ(bounding_component_system_ray_intersections(&record, &along, ids, 3, hits, t, nullptr, 3), 3u);
    env.models.erase(3);
    env.model_changes.mark(3, 3);
    env.model_changes.close();
    EXPECT_EQ(bounding_component_system_ray_intersections(&record, &along, ids, 3, hits, t, nullptr, 3), 2u);
    EXPECT_EQ(hits[0], 1);
    EXPECT_EQ(hits[1], 2);
    EXPECT_FLOAT_EQ(t[0], 89.0f);
}

} // namespace
