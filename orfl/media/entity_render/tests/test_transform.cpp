// TRANSFORM_SYSTEM: matrices against hand-built products, the rebuild queue, the generic setter,
// creation with handlers, destruction, and entries the system must not read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/tests/support/testkit.h"
#include "media/media_math.h"
#include "orfl/media/entity_render/transform.h"
#include "orfl/media/entity_render/transform_keys.h"

namespace {

// Valid ids are 0 to 15, and id 16 is used as the first one out of range.
constexpr u16 CAPACITY = 16;

struct TransformTest : ::testing::Test {
    entity_component_system record{};
    transform_component_system* system = nullptr;

    void SetUp() override {
        transform_component_system_create(CAPACITY, &record);
        // The system pointer is the record's own address, so the typed calls and the record's
        // function pointers act on the same arrays.
        system = (transform_component_system*)&record;
    }
    void TearDown() override { transform_component_system_destroy(&record); }

    void update() { record.update(&record, 0.016); }
    // Returns the ids whose matrices the last update rebuilt.
    std::vector<u16> changed() {
        u64 n = 0;
        const u16* ids = transform_component_system_get_changed(system, &n);
        return std::vector<u16>(ids, ids + n);
    }
    // Returns the ids waiting for the next update to rebuild them, read straight from the context
    // arrays.
    std::vector<u16> queue() {
        const transform_arrays* a = (const transform_arrays*)record.context;
        return std::vector<u16>(a->queue.data, a->queue.data + a->queue.count);
    }
    // Matrices are laid out as the hand-built ones below, with the translation in m[12], m[13] and
    // m[14].
    const f32* matrix(u16 id) { return transform_component_system_get_matrices(system)[id].m; }
};

void identity(f32 m[16]) {
    std::memset(m, 0, 16 * sizeof(f32));
    m[0] = m[5] = m[10] = m[15] = 1;
}

// Each of the 16 elements is compared within 1e-5, and a failure names the case and the element.
void expect_matrix_near(const f32* got, const f32* want, const char* what) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " element " << i;
}

void expect_identity(const f32* m) {
    f32 id[16];
    identity(id);
    expect_matrix_near(m, id, "identity");
}

// The rotation by 120 degrees about (1, 1, 1): x goes to y, y to z, z to x. Its unit quaternion is
// (0.5, 0.5, 0.5, 0.5); the matrix below is written from the axis mapping, column by column.
const quaternion k_rotation = {0.5f, 0.5f, 0.5f, 0.5f};
// Each group of four is the image of one axis: the first (0, 1, 0) sends x to y.
const f32 k_rotation_matrix[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};

TEST_F(TransformTest, EveryCombinationOfComponentsGivesPositionRotationOffsetScaleFlip) {
    const vector3 scale = {2, 3, 4};
    const vector3 offset = {10, 20, 30};
    const vector3 position = {100, 200, 300};
    const u8 flip = 1;
    // One entity per combination of the five present bits (ids 0..31 need a larger system).
    entity_component_system big{};
    transform_component_system_create(32, &big);
    transform_component_system* s = (transform_component_system*)&big;
    for (u16 bits = 0; bits < 32; ++bits) {
        if (bits & 1) transform_component_system_set_scales(s, &bits, 1, &scale);
        if (bits & 2) transform_component_system_set_offsets(s, &bits, 1, &offset);
        if (bits & 4) transform_component_system_set_rotations(s, &bits, 1, &k_rotation);
        if (bits & 8) transform_component_system_set_positions(s, &bits, 1, &position);
        if (bits & 16) transform_component_system_set_flip_x(s, &bits, 1, &flip);
    }
    // A step of 0 still rebuilds every queued entity, so the matrices do not depend on elapsed
    // time.
    big.update(&big, 0);
    for (u16 bits = 0; bits < 32; ++bits) {
        // want = T(position) * R * T(offset) * S * F, the absent factors left out.
        f32 want[16], factor[16];
        identity(want);
        if (bits & 8) {
            identity(factor);
            factor[12] = position.x, factor[13] = position.y, factor[14] = position.z;
            // Each multiply puts the new factor on the right, so the last factor added (flip) is
            // the first applied to a point.
            mat4_multiply(want, want, factor);
        }
        if (bits & 4) mat4_multiply(want, want, k_rotation_matrix);
        if (bits & 2) {
            identity(factor);
            factor[12] = offset.x, factor[13] = offset.y, factor[14] = offset.z;
            mat4_multiply(want, want, factor);
        }
        if (bits & 1) {
            identity(factor);
            factor[0] = scale.x, factor[5] = scale.y, factor[10] = scale.z;
            mat4_multiply(want, want, factor);
        }
        if (bits & 16) {
            identity(factor);
            // The flip only negates the x column.
            factor[0] = -1;
            mat4_multiply(want, want, factor);
        }
        const f32* got = transform_component_system_get_matrices(s)[bits].m;
        expect_matrix_near(got, want, ("bits " + std::to_string(bits)).c_str());
    }
    // With all five: the point (1, 2, 3) is mirrored (-1, 2, 3), scaled (-2, 6, 12), moved by the
    // offset (8, 26, 42), rotated (42, 8, 26) and moved by the position (142, 208, 326).
    const f32 p[4] = {1, 2, 3, 1};
    f32 q[4];
    mat4_transform_vec4(q, transform_component_system_get_matrices(s)[31].m, p);
    EXPECT_NEAR(q[0], 142, 1e-4);
    EXPECT_NEAR(q[1], 208, 1e-4);
    EXPECT_NEAR(q[2], 326, 1e-4);
    EXPECT_NEAR(q[3], 1, 1e-6);
    // The fixture destroys only its own record, so this second system is freed here.
    transform_component_system_destroy(&big);
}

TEST_F(TransformTest, ComponentTypesAreTheFourWithoutFlip) {
    u64 n = 0;
    const u16* keys = record.get_component_types(&record, &n);
    ASSERT_EQ(n, 4u);
    // The four keys are compared as literal numbers. Flip is settable but is not offered as a
    // component type.
    EXPECT_EQ(keys[0], 28968);
    EXPECT_EQ(keys[1], 22322);
    EXPECT_EQ(keys[2], 43477);
    EXPECT_EQ(keys[3], 40698);
    EXPECT_STREQ(record.name.name, "TRANSFORM_SYSTEM");
    EXPECT_EQ(record.post_create, nullptr);
    // The system has no post-create step and no enable hook.
    EXPECT_EQ(record.set_enabled, nullptr);
}

TEST_F(TransformTest, SeveralWritesQueueAndRebuildOnce) {
    const u16 id = 5;
    const vector3 p = {1, 2, 3};
    const vector3 s = {2, 2, 2};
    const u8 flip = 1;
    transform_component_system_set_positions(system, &id, 1, &p);
    transform_component_system_set_scales(system, &id, 1, &s);
    transform_component_system_set_flip_x(system, &id, 1, &flip);
    transform_component_system_set_positions(system, &id, 1, &p);
    // Four writes to the same id leave it queued once.
    EXPECT_EQ(queue(), std::vector<u16>({5}));
    update();
    EXPECT_EQ(changed(), std::vector<u16>({5}));
    // -2 is the scale of 2 times the flip's -1, and m[12] is the position's x.
    EXPECT_EQ(matrix(id)[0], -2.0f);
    EXPECT_EQ(matrix(id)[12], 1.0f);
    // The next update with nothing written empties the changed list and keeps the matrix.
    update();
    EXPECT_TRUE(changed().empty());
    EXPECT_EQ(matrix(id)[0], -2.0f);
}

TEST_F(TransformTest, GenericSetterReadsOnePackedStreamInKeyOrder) {
    // Two entities, keys position then rotation: 28 bytes each, nothing between the values.
    const u16 ids[2] = {3, 4};
    const u16 keys[2] = {TRANSFORM_POSITION_KEY, TRANSFORM_ROTATION_KEY};
    // Each entity takes 7 floats: entity 3 gets position (1, 2, 3) and the identity rotation (0,
    // 0, 0, 1), and entity 4 gets (7, 8, 9) and k_rotation.
    const f32 stream[14] = {1, 2, 3, 0, 0, 0, 1, 7, 8, 9, 0.5f, 0.5f, 0.5f, 0.5f};
    // The last argument 1 marks the components as present; the test below passes 0.
    transform_component_system_set_components(system, ids, 2, keys, 2, stream, 1);
    update();
    EXPECT_EQ(changed(), std::vector<u16>({3, 4}));
    const vector3* positions = transform_component_system_get_positions(system);
    EXPECT_EQ(positions[4].x, 7.0f);
    EXPECT_EQ(positions[4].z, 9.0f);
    f32 want[16];
    identity(want);
    want[12] = 1, want[13] = 2, want[14] = 3;
    expect_matrix_near(matrix(3), want, "entity 3");
    std::memcpy(want, k_rotation_matrix, sizeof(want));
    want[12] = 7, want[13] = 8, want[14] = 9;
    // The rotation fills the upper 3 by 3 block and the position the translation column.
    expect_matrix_near(matrix(4), want, "entity 4");
}

TEST_F(TransformTest, GenericSetterWithSetZeroStoresButDropsTheComponents) {
    const u16 id = 2;
    const vector3 p = {5, 6, 7};
    transform_component_system_set_positions(system, &id, 1, &p);
    update();
    EXPECT_EQ(matrix(id)[12], 5.0f);
    const u16 keys[2] = {TRANSFORM_SCALE_KEY, TRANSFORM_POSITION_KEY};
    const f32 stream[6] = {3, 3, 3, 9, 9, 9};
    // With 0, the values are written but the components are marked absent, including the position
    // that was present before.
    transform_component_system_set_components(system, &id, 1, keys, 2, stream, 0);
    EXPECT_EQ(queue(), std::vector<u16>({2}));
    update();
    // Values are stored, but neither takes part in the matrix any more.
    EXPECT_EQ(transform_component_system_get_positions(system)[id].x, 9.0f);
    EXPECT_EQ(transform_component_system_get_scales(system)[id].y, 3.0f);
    // Even though the stored values changed, no component counts, so the matrix falls back to
    // identity.
    expect_identity(matrix(id));
}

TEST_F(TransformTest, GenericSetterWithOtherKeysOnlyQueuesEveryEntityUnchanged) {
    const u16 ids[2] = {1, 6};
    const vector3 p = {1, 1, 1};
    transform_component_system_set_positions(system, &ids[0], 1, &p);
    update();
    const u16 keys[2] = {FIXED_POSITION_KEY, 12345};
    // Neither key is a transform value, so the null stream is never read, yet both entities are
    // queued.
    transform_component_system_set_components(system, ids, 2, keys, 2, nullptr, 1);
    update();
    EXPECT_EQ(changed(), std::vector<u16>({1, 6}));
    EXPECT_EQ(matrix(1)[12], 1.0f);
    // Entity 1 keeps the position it already had, and 6 stays at identity.
    expect_identity(matrix(6));
}

TEST_F(TransformTest, FlipNeedsBothTheBitAndANonzeroByte) {
    const u16 a = 1, b = 2;
    const u8 zero = 0, one = 1;
    // The typed setter marks flip present even though the byte it stores is 0.
    transform_component_system_set_flip_x(system, &a, 1, &zero); // bit set, byte 0
    const u16 keys[1] = {TRANSFORM_FLIP_X_KEY};
    // Here the byte is 1 but, with 0 passed, flip is not marked present.
    transform_component_system_set_components(system, &b, 1, keys, 1, &one, 0); // byte 1, bit clear
    update();
    expect_identity(matrix(a));
    expect_identity(matrix(b));
    // The byte itself is stored regardless; only the matrix ignores it.
    EXPECT_EQ(transform_component_system_get_flip_x(system)[b], 1);
}

TEST_F(TransformTest, ScaleNeverGivenStaysOneWhateverTheMemberHolds) {
    const u16 id = 7;
    // Writing the array directly sets no present bit, so the 5s are ignored.
    transform_component_system_get_scales(system)[id] = {5, 5, 5};
    const vector3 p = {1, 0, 0};
    transform_component_system_set_positions(system, &id, 1, &p);
    update();
    EXPECT_EQ(matrix(id)[0], 1.0f);
    EXPECT_EQ(matrix(id)[5], 1.0f);
    EXPECT_EQ(matrix(id)[12], 1.0f);
}

// Logs "entity:key", which shows which entity and which entry each handler call received.
void record_handler(const transform_component_system*, void* user, u16 entity, const component_entry* entry) {
    std::vector<std::string>* calls = (std::vector<std::string>*)user;
    calls->push_back(std::to_string(entity) + ":" + std::to_string(entry->component_key));
}
// A second handler on the same key; the expected log shows both are called, in registration order.
void second_handler(const transform_component_system*, void* user, u16, const component_entry*) {
    ((std::vector<std::string>*)user)->push_back("second");
}

TEST_F(TransformTest, CreationTakesValuesCallsHandlersAndQueuesOnlyWhenSomethingWasTaken) {
    std::vector<std::string> calls;
    transform_component_system_register_component_handler(system, &calls, record_handler, FIXED_POSITION_KEY);
    transform_component_system_register_component_handler(system, &calls, second_handler, FIXED_POSITION_KEY);
    // A handler for a transform key is never called: the system takes the value itself.
    transform_component_system_register_component_handler(system, &calls, record_handler,
                                                          TRANSFORM_POSITION_KEY);
    f32 position[3] = {4, 5, 6};
    u32 fixed = 0;
    u32 other = 0;
    // Entity 3 carries a 12-byte position and an unknown key 999.
    component_entry with_value[2] = {{TRANSFORM_POSITION_KEY, 12, 0, position}, {999, 4, 0, &other}};
    component_entry with_handler[1] = {{FIXED_POSITION_KEY, 4, 0, &fixed}};
    component_entry nothing[1] = {{999, 4, 0, &other}};
    component_create_record records[3] = {};
    records[0].entity_id = 3, records[0].entries = with_value, records[0].entry_count = 2;
    records[1].entity_id = 4, records[1].entries = with_handler, records[1].entry_count = 1;
    records[2].entity_id = 5, records[2].entries = nothing, records[2].entry_count = 1;
    // Entity 3 is queued for its position value and entity 4 for its handled key; entity 5 has
    // only the unknown key and is not queued.
    record.create_components(&record, records, 3);
    EXPECT_EQ(calls, std::vector<std::string>({"4:" + std::to_string(FIXED_POSITION_KEY), "second"}));
    EXPECT_EQ(queue(), std::vector<u16>({3, 4}));
    update();
    // m[13] is the position's y value.
    EXPECT_EQ(matrix(3)[13], 5.0f);
    expect_identity(matrix(5));
}

TEST_F(TransformTest, EntriesShorterThanTheirValueAreNotRead) {
    // A 4-byte rotation and an 8-byte position: reading 16 and 12 bytes would run past the blocks.
    std::vector<u8> short_rotation(4, 0x40);
    std::vector<u8> short_position(8, 0x40);
    component_entry entries[2] = {{TRANSFORM_ROTATION_KEY, 4, 0, short_rotation.data()},
                                  {TRANSFORM_POSITION_KEY, 8, 0, short_position.data()}};
    component_create_record r{};
    r.entity_id = 2, r.entries = entries, r.entry_count = 2;
    // Both entries are too short for their values, so neither is taken and the entity is not
    // queued.
    record.create_components(&record, &r, 1);
    EXPECT_TRUE(queue().empty());
    // Rotation stays the identity quaternion (w = 1) and position stays zero.
    EXPECT_EQ(transform_component_system_get_rotations(system)[2].w, 1.0f);
    EXPECT_EQ(transform_component_system_get_positions(system)[2].x, 0.0f);
}

TEST_F(TransformTest, IdsAtOrAboveTheCapacityAreIgnoredAndTheStreamStaysInStep) {
    const u16 ids[2] = {CAPACITY, 3};
    const u16 keys[1] = {TRANSFORM_POSITION_KEY};
    const f32 stream[6] = {1, 1, 1, 2, 3, 4};
    // Id 16 is skipped, but its three floats are still stepped over, so id 3 reads (2, 3, 4) and
    // not (1, 1, 1).
    transform_component_system_set_components(system, ids, 2, keys, 1, stream, 1);
    const vector3 p = {9, 9, 9};
    // The typed setter ignores the out-of-range id as well.
    transform_component_system_set_positions(system, &ids[0], 1, &p);
    update();
    EXPECT_EQ(changed(), std::vector<u16>({3}));
    EXPECT_EQ(matrix(3)[12], 2.0f);
    EXPECT_EQ(matrix(3)[14], 4.0f);
}

TEST_F(TransformTest, DestroyingAQueuedEntityTakesItOutAndResetsEverything) {
    const u16 ids[3] = {1, 2, 3};
    const vector3 p[3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const vector3 s = {2, 2, 2};
    const quaternion r = k_rotation;
    const u8 flip = 1;
    transform_component_system_set_positions(system, ids, 3, p);
    transform_component_system_set_scales(system, &ids[0], 1, &s);
    transform_component_system_set_rotations(system, &ids[0], 1, &r);
    transform_component_system_set_flip_x(system, &ids[0], 1, &flip);
    // Entity 1 is removed from the queue by moving the last queued id into its slot.
    record.destroy_components(&record, &ids[0], 1);
    // The last queued entity took the place of the destroyed one.
    EXPECT_EQ(queue(), std::vector<u16>({3, 2}));
    update();
    EXPECT_EQ(changed(), std::vector<u16>({3, 2}));
    // Entity 1 is back to identity: every value has its default and no component is marked
    // present.
    expect_identity(matrix(1));
    EXPECT_EQ(transform_component_system_get_scales(system)[1].x, 1.0f);
    EXPECT_EQ(transform_component_system_get_rotations(system)[1].w, 1.0f);
    EXPECT_EQ(transform_component_system_get_rotations(system)[1].x, 0.0f);
    EXPECT_EQ(transform_component_system_get_flip_x(system)[1], 0);
    EXPECT_EQ(transform_component_system_get_positions(system)[1].x, 0.0f);
    // A later write starts from nothing: only the new position counts.
    transform_component_system_set_positions(system, &ids[0], 1, &p[2]);
    update();
    // With the present bits cleared, m[0] is 1 (no scale or flip) and m[12] is the new x of 3.
    EXPECT_EQ(matrix(1)[0], 1.0f);
    EXPECT_EQ(matrix(1)[12], 3.0f);
}

TEST_F(TransformTest, DestroyingAfterAnUpdateLeavesTheChangedListAlone) {
    const u16 id = 4;
    const vector3 p = {1, 2, 3};
    transform_component_system_set_positions(system, &id, 1, &p);
    update();
    record.destroy_components(&record, &id, 1);
    // Destroy does not edit the changed list built by the last update, but it resets the matrix at
    // once.
    EXPECT_EQ(changed(), std::vector<u16>({4}));
    expect_identity(matrix(id));
}

} // namespace

// A system sized for every 16-bit id reads the defaults at every id never written, from the first
// to the last; one written, destroyed and rebuilt entity changes only its own rows, also when a
// second full-size system lives beside it.
TEST(TransformFullSize, UnwrittenIdsReadTheDefaultsAndSystemsStayApart) {
    // Ids run from 0 to 65534, which is every value below 0xFFFF.
    constexpr u16 FULL = 0xFFFF;
    entity_component_system first{}, second{};
    transform_component_system_create(FULL, &first);
    transform_component_system_create(FULL, &second);
    transform_component_system* a = (transform_component_system*)&first;
    transform_component_system* b = (transform_component_system*)&second;
    const u16 written = 40000;
    const vector3 scale = {2, 3, 4};
    transform_component_system_set_scales(a, &written, 1, &scale);
    first.update(&first, 0.016);
    // m[5] is the y scale, 3.
    EXPECT_EQ(transform_component_system_get_matrices(a)[written].m[5], 3.0f);
    // Counts every id and category with any value that differs from its default, so a single check
    // covers all of them.
    u64 wrong = 0;
    for (transform_component_system* s : {a, b}) {
        const vector3* scales = transform_component_system_get_scales(s);
        const quaternion* rotations = transform_component_system_get_rotations(s);
        const vector3* positions = transform_component_system_get_positions(s);
        const vector3* offsets = transform_component_system_get_offsets(s);
        const u8* flip = transform_component_system_get_flip_x(s);
        const world_matrix* matrices = transform_component_system_get_matrices(s);
        f32 id[16];
        identity(id);
        for (u32 e = 0; e < FULL; ++e) {
            if (s == a && e == written) continue;
            wrong += scales[e].x != 1 || scales[e].y != 1 || scales[e].z != 1;
            wrong += rotations[e].x != 0 || rotations[e].y != 0 || rotations[e].z != 0 || rotations[e].w != 1;
            wrong += positions[e].x != 0 || positions[e].y != 0 || positions[e].z != 0;
            wrong += offsets[e].x != 0 || offsets[e].y != 0 || offsets[e].z != 0 || flip[e] != 0;
            // The identity check is an exact byte comparison, not a tolerance.
            wrong += std::memcmp(matrices[e].m, id, sizeof(id)) != 0;
        }
    }
    EXPECT_EQ(wrong, 0u);
    // The write to the first system leaves the same id in the second system untouched.
    EXPECT_EQ(transform_component_system_get_scales(b)[written].y, 1.0f);
    // Destroying the component brings the entity's own defaults back.
    first.destroy_components(&first, &written, 1);
    EXPECT_EQ(transform_component_system_get_scales(a)[written].y, 1.0f);
    expect_identity(transform_component_system_get_matrices(a)[written].m);
    transform_component_system_destroy(&second);
    transform_component_system_destroy(&first);
}

// Arrays that cannot be had end the run through the assertion report, instead of leaving a system
// whose next write goes through a null array.
namespace {
void create_full_size_and_write() {
    // The test kit's limit is set to 1 << 20 bytes, far less than the arrays for 65535 ids need.
    testkit::limit_memory_reporting_asserts(1 << 20);
    entity_component_system record{};
    transform_component_system_create(0xFFFF, &record);
    const u16 id = 40000;
    const vector3 scale = {2, 3, 4};
    transform_component_system_set_scales((transform_component_system*)&record, &id, 1, &scale);
    // _exit(0) skips destructors and atexit handlers. If creation and the write got through, the
    // code is 0, not the 255 the test expects, so the test fails.
    _exit(0);
}
} // namespace

TEST(TransformFullSize, WithoutMemoryTheRunEndsThroughTheAssertionReport) {
    if (KM_TEST_ASAN) GTEST_SKIP() << "the address-space limit kills AddressSanitizer's shadow memory";
    // Runs the body in a child process and expects exit code 255, with an out-of-memory report
    // giving a byte count and a callstack.
    EXPECT_EXIT(create_full_size_and_write(), ::testing::ExitedWithCode(255),
                "<<out of memory: [0-9]+ bytes.*Callstack:.*>>");
}
