// Blending synced entities between ticks, and the fixed-transform handlers.
#include <cmath>

#include "orfl/media/gamegfx/interpolation.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "orfl/media/entity_render/transform_keys.h"

namespace {

class InterpolationTest : public GsyncTest {
  protected:
    // Entity e listed with the given snapshots.
    void list(u16 e, vector3 p0, vector3 p1, quaternion q0, quaternion q1) {
        state_->snapshot_previous.positions.data[e] = p0;
        state_->snapshot_current.positions.data[e] = p1;
        state_->snapshot_previous.rotations.data[e] = q0;
        state_->snapshot_current.rotations.data[e] = q1;
        entity_list_append(&state_->interpolated_entities, &state_->interpolated_bits, e);
    }
};

TEST_F(InterpolationTest, BlendsPositionsByTickBlendWithoutExtrapolating) {
    const quaternion id{0, 0, 0, 1};
    list(7, {0, 0, 0}, {10, -4, 2}, id, id);
    struct row {
        f64 blend;
        vector3 expected;
    } rows[] = {{0.0, {0, 0, 0}},         {-0.5, {0, 0, 0}},  {0.5, {5, -2, 1}},
                {0.25, {2.5f, -1, 0.5f}}, {1.0, {10, -4, 2}}, {1.25, {10, -4, 2}}};
    for (const row& r : rows) {
        state_->tick_blend = r.blend;
        gamegfx_interpolate_transforms(state_);
        EXPECT_EQ(transform()->positions[7].x, r.expected.x) << r.blend;
        EXPECT_EQ(transform()->positions[7].y, r.expected.y) << r.blend;
        EXPECT_EQ(transform()->positions[7].z, r.expected.z) << r.blend;
    }
}

TEST_F(InterpolationTest, RotationsTakeTheShorterArc) {
    // About z: 0 and 90 degrees; the current one is given negated (the same rotation).
    const f32 h = (f32)M_SQRT1_2;
    list(3, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 1}, {0, 0, -h, -h});
    state_->tick_blend = 0.5;
    gamegfx_interpolate_transforms(state_);
    // Halfway is 45 degrees about z: (0, 0, sin 22.5, cos 22.5).
    const quaternion q = transform()->rotations[3];
    EXPECT_NEAR(q.x, 0.0, 1e-6);
    EXPECT_NEAR(q.z, std::sin(M_PI / 8), 1e-5);
    EXPECT_NEAR(q.w, std::cos(M_PI / 8), 1e-5);
}

TEST_F(InterpolationTest, CloseRotationsBlendLinearlyWithoutRenormalising) {
    // 0 and 10 degrees about x: dot = cos 5 deg = 0.99619 > 0.995.
    const f32 s = (f32)std::sin(M_PI / 36), c = (f32)std::cos(M_PI / 36);
    list(4, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 1}, {s, 0, 0, c});
    state_->tick_blend = 0.5;
    gamegfx_interpolate_transforms(state_);
    const quaternion q = transform()->rotations[4];
    EXPECT_FLOAT_EQ(q.x, s * 0.5f);
    EXPECT_FLOAT_EQ(q.w, 1.0f + (c - 1.0f) * 0.5f);
    EXPECT_LT(std::sqrt(q.x * q.x + q.w * q.w), 1.0f);
}

TEST_F(InterpolationTest, ResetSizesTheSnapshotsAndSeedsEntryZero) {
    transform_snapshot s{};
    transform_snapshot_reset(&s);
    EXPECT_EQ(s.positions.count, 65535u);
    EXPECT_EQ(s.rotations.count, 65535u);
    EXPECT_EQ(s.rotations.data[0].w, 1.0f);
    transform_snapshot_free(&s);
}

TEST_F(InterpolationTest, FixedTransformsSeedBothSnapshots) {
    transform_component_system_register_component_handler(state_->transform, state_,
                                                          gamegfx_on_fixed_position, FIXED_POSITION_KEY);
    transform_component_system_register_component_handler(state_->transform, state_,
                                                          gamegfx_on_fixed_rotation, FIXED_ROTATION_KEY);
    const i32 position[3] = {0x30000, -0x18000, 0x4000};
    const i32 angle = (i32)std::lround(M_PI * 65536.0);
    // The unit scale makes the transform system one of the entity's systems, so its handlers see
    // the fixed components.
    const f32 unit_scale[3] = {1, 1, 1};
    component_entry entries[3] = {{FIXED_POSITION_KEY, 12, 0, (void*)position},
                                  {FIXED_ROTATION_KEY, 4, 0, (void*)&angle},
                                  {TRANSFORM_SCALE_KEY, 12, 0, (void*)unit_scale}};
    entity_create_record record{};
    record.entries = entries;
    record.entry_count = 3;
    const u16 e = g_entity_api.entity_entity_manager_create_entity(state_->gfx_manager, &record, 1, 0);
    ASSERT_NE(e, 0);
    for (const transform_snapshot* s : {&state_->snapshot_previous, &state_->snapshot_current}) {
        EXPECT_EQ(s->positions.data[e].x, 3.0f);
        EXPECT_EQ(s->positions.data[e].y, -1.5f);
        EXPECT_EQ(s->positions.data[e].z, 0.25f);
        // Four bytes: a rotation of pi about the first axis only.
        EXPECT_NEAR(s->rotations.data[e].x, 1.0, 1e-5);
        EXPECT_NEAR(s->rotations.data[e].z, 0.0, 1e-5);
    }
    EXPECT_EQ(transform()->positions[e].x, 3.0f);
    EXPECT_NEAR(transform()->rotations[e].x, 1.0, 1e-5);
    // Listed later, it starts from where it stands instead of sliding in from the origin.
    entity_list_append(&state_->interpolated_entities, &state_->interpolated_bits, e);
    state_->tick_blend = 0.0;
    gamegfx_interpolate_transforms(state_);
    EXPECT_EQ(transform()->positions[e].x, 3.0f);
}

} // namespace
