/*
 * Unit tests for the camera: initial state and matrices, near and far planes from the eye height,
 * and recentring on a new map. They also cover pixel-to-world conversions, ray-plane hits, the
 * frame-time sample ring, wheel zoom, edge and key panning, mouse records, entity following,
 * bounds clamping and height smoothing. The CameraTest fixture builds key binding tables and
 * per-entity world matrices, binds two debug switch bytes by pointer, and sets the camera over a
 * 100 x 60 map with speed 1 and the mouse at the viewport centre. Input reaches the camera as raw
 * byte records through camera_on_input, and camera_update then applies one frame of time. Key
 * state comes from the media fakes, which record every key code the camera asks about.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "km_sys/hash.h"
#include "media/camera.h"
#include "media/media_math.h"
#include "media/tests/media_fakes.h"

namespace {

// Identifies an action by the hash of its full name, the same value that bind stores in a binding
// entry.
u64 action(const char* name) {
    return km_hash(name, std::strlen(name));
}

// Four binding tables of 111 empty records.
struct bindings {
    // Owns the entries. Each table points into its vector's buffer, so the vectors are sized once
    // in the constructor and never resized.
    std::vector<key_binding_entry> storage[KEY_BINDING_TABLE_COUNT];
    key_binding_table tables[KEY_BINDING_TABLE_COUNT];
    bindings() {
        for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t) {
            storage[t].resize(MEDIA_KEY_CODE_COUNT);
            // Zeroing gives every entry a count of zero, an unbound key.
            std::memset((void*)storage[t].data(), 0, storage[t].size() * sizeof(key_binding_entry));
            tables[t] = {storage[t].data(), MEDIA_KEY_CODE_COUNT, MEDIA_KEY_CODE_COUNT};
        }
    }
    // Appends the action's hash to the entry for the key code in that table; binding the same code
    // twice adds a second item.
    void bind(u32 table, u32 code, const char* name) {
        key_binding_entry& e = storage[table][code];
        e.items[e.count++] = action(name);
    }
};

struct mouse_record {
    u8 bytes[32] = {};
    // Each field is written at its MOUSE_RECORD_* offset in the platform's byte order; the default
    // wheel of 0 means no notch.
    mouse_record(u32 kind, i32 x, i32 y, i32 wheel = 0) {
        std::memcpy(bytes + MOUSE_RECORD_KIND, &kind, 4);
        std::memcpy(bytes + MOUSE_RECORD_X, &x, 4);
        std::memcpy(bytes + MOUSE_RECORD_Y, &y, 4);
        std::memcpy(bytes + MOUSE_RECORD_WHEEL, &wheel, 4);
    }
};

struct key_record {
    u8 bytes[8] = {};
    // Key code in the first four bytes, the pressed flag in byte 4.
    key_record(i32 code, u8 pressed) {
        std::memcpy(bytes, &code, 4);
        bytes[4] = pressed;
    }
};

// A camera over a 100 x 60 map in a 1600 x 900 viewport, eye and desired eye at (50, 30, 200).
class CameraTest : public ::testing::Test {
  protected:
    bindings keys;
    camera_state cam;
    // One world matrix per entity id; the tests place an entity through the translation in
    // elements 12 to 14.
    std::vector<world_matrix> matrices = std::vector<world_matrix>(16);
    // Debug switches bound by address in SetUp, so tests can flip them between updates.
    u8 unrestricted = 0;
    u8 artist_zoom = 0;

    void SetUp() override {
        // Resets the fakes so that key queries recorded by one test do not leak into the next.
        media_fake_reset();
        camera_bind_debug_switches(&unrestricted, &artist_zoom);
        camera_init(&cam, keys.tables);
        camera_set_viewport(&cam, 1600, 900);
        // A new world size recentres the eye at height 1500, as
        // NewMapRecentresHighAndEmptiesTheBounds shows, so the height is set back to 200 and the
        // matrices are recomputed.
        camera_set_world_size(&cam, 100, 60);
        cam.eye[2] = 200.0f;
        camera_update_matrices(&cam);
        // Speed 1 keeps the step arithmetic in the tests simple. The mouse at the viewport centre
        // is far from every edge margin.
        cam.speed = 1.0f;
        cam.input_active = 1;
        cam.mouse_x = 800;
        cam.mouse_y = 450;
        // Identity matrices put every entity at the origin, which FollowTimes shows the camera
        // does not follow.
        for (world_matrix& m : matrices) {
            std::memset(m.m, 0, sizeof(m.m));
            m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
        }
    }
    // Unbinds the switches because they are members that go away with the fixture.
    void TearDown() override { camera_bind_debug_switches(nullptr, nullptr); }

    void place_entity(u16 id, f32 x, f32 y, f32 z) {
        matrices[id].m[12] = x;
        matrices[id].m[13] = y;
        matrices[id].m[14] = z;
    }
    // Sends only a mouse record; the key and other record arguments are null.
    u8 input(const u8* mouse, const media_action_list* actions = nullptr) {
        return camera_on_input(&cam, nullptr, nullptr, nullptr, mouse, actions);
    }
    u8 key(i32 code, u8 pressed) {
        key_record k(code, pressed);
        media_action_list list{nullptr, 0, k.bytes};
        // The same key bytes go in both as the key argument and as the action list's third field.
        return camera_on_input(&cam, nullptr, k.bytes, nullptr, nullptr, &list);
    }
};

TEST(Camera, InitialState) {
    camera_state c;
    // Filling with 0xAB checks that init writes every field tested below, rather than relying on
    // zeroed memory.
    std::memset((void*)&c, 0xAB, sizeof(c));
    camera_init(&c, nullptr);
    EXPECT_EQ(c.eye[0], 0.0f);
    EXPECT_EQ(c.eye[1], 0.0f);
    EXPECT_EQ(c.eye[2], 200.0f);
    EXPECT_EQ(c.desired_eye[2], 200.0f);
    EXPECT_EQ(c.near, 146.0f);
    EXPECT_EQ(c.far, 250.0f);
    EXPECT_EQ(c.mouse_x, 32767);
    EXPECT_EQ(c.mouse_y, 32767);
    EXPECT_EQ(c.rate, 5.0f);
    EXPECT_EQ(c.speed, 2.0f);
    EXPECT_EQ(c.edge_hold, 0.0);
    EXPECT_EQ(c.follow_mode, 0u);
    EXPECT_EQ(c.sample_index, 0);
    // All 32 frame-time samples start at 0.2.
    for (f64 s : c.frame_time_samples)
        EXPECT_EQ(s, 0.2);
    // Aspect 1 at 0 x 0: both focal terms are 1 / tan(15 deg) = 2 + sqrt(3).
    const f32 focal = 3.7320508f;
    EXPECT_NEAR(c.projection[0], focal, 1e-5);
    EXPECT_NEAR(c.projection[5], focal, 1e-5);
    EXPECT_EQ(c.projection[0], c.projection[5]);
    // The shear moves camera-space y by -0.1 z: P * S puts -0.1 * focal in element 9.
    EXPECT_NEAR(c.projection[9], -0.1f * focal, 1e-5);
    // The depth terms are far / (near - far) and near * far / (near - far).
    EXPECT_NEAR(c.projection[10], 250.0f / (146.0f - 250.0f), 1e-5);
    EXPECT_NEAR(c.projection[14], 146.0f * 250.0f / (146.0f - 250.0f), 1e-3);
    EXPECT_EQ(c.projection[11], -1.0f);
    // Looking straight down from (0, 0, 200): view is a translation by -200 along z.
    const f32 view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -200, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(c.view[i], view[i]) << i;
    const f32 inverse_view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 200, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(c.inverse_view[i], inverse_view[i]) << i;
}

TEST(Camera, InverseMatricesInvert) {
    camera_state c;
    camera_init(&c, nullptr);
    camera_set_viewport(&c, 1280, 720);
    c.eye[0] = 12.0f;
    c.eye[1] = -7.0f;
    c.eye[2] = 320.0f;
    c.target[0] = 12.0f;
    c.target[1] = -7.0f;
    camera_update_matrices(&c);
    // Pairs of pointers to a matrix and its inverse.
    const f32(*pairs[3][2])[16] = {{&c.view, &c.inverse_view},
                                   {&c.projection, &c.inverse_projection},
                                   {&c.view_projection, &c.inverse_view_projection}};
    for (auto& p : pairs) {
        // Column by column: M * (M^-1 e_j) = e_j.
        for (int j = 0; j < 4; ++j) {
            for (int r = 0; r < 4; ++r) {
                f64 s = 0;
                for (int k = 0; k < 4; ++k)
                    s += (f64)(*p[0])[4 * k + r] * (f64)(*p[1])[4 * j + k];
                EXPECT_NEAR(s, r == j ? 1.0 : 0.0, 1e-4) << r << "," << j;
            }
        }
    }
}

TEST(Camera, NearAndFarFollowTheHeight) {
    struct row {
        f32 height, near, far;
    } rows[] = {
        {25.0f, 0.1f, 75.0f}, {1500.0f, 1446.0f, 1550.0f}, {54.1f, 0.1f, 104.1f}, {200.0f, 146.0f, 250.0f}};
    for (const row& r : rows) {
        camera_state c;
        camera_init(&c, nullptr);
        c.eye[2] = r.height;
        camera_update_matrices(&c);
        EXPECT_NEAR(c.near, r.near, 1e-4) << r.height;
        EXPECT_EQ(c.far, r.far) << r.height;
    }
}

TEST(Camera, NewMapRecentresHighAndEmptiesTheBounds) {
    camera_state c;
    camera_init(&c, nullptr);
    camera_set_world_size(&c, 100, 60);
    EXPECT_EQ(c.eye[0], 50.0f);
    EXPECT_EQ(c.eye[1], 30.0f);
    EXPECT_EQ(c.eye[2], 1500.0f);
    EXPECT_EQ(c.desired_eye[0], 50.0f);
    EXPECT_EQ(c.desired_eye[1], 30.0f);
    EXPECT_EQ(c.desired_eye[2], 200.0f);
    EXPECT_EQ(c.target[0], 50.0f);
    EXPECT_EQ(c.target[1], 30.0f);
    EXPECT_EQ(c.near, 1446.0f);
    // Minimum above maximum means the bounds are empty, so no bounds clamp applies yet.
    EXPECT_GT(c.bounds[0], c.bounds[2]);
    EXPECT_GT(c.bounds[1], c.bounds[3]);
    // Only the map clamp applies: a desired eye beyond the map ends on its edge.
    c.desired_eye[0] = 170.0f;
    c.desired_eye[1] = -3.0f;
    camera_update(&c, 0.016, nullptr, 0);
    EXPECT_EQ(c.desired_eye[0], 100.0f);
    EXPECT_EQ(c.desired_eye[1], 0.0f);
}

TEST_F(CameraTest, ScreenCentreLooksAheadOfTheEyeByTheShear) {
    // Device (0, 0) lies on the sheared axis: camera-space y = 0.1 z, so at the map (z = -200 in
    // camera space) the centre pixel sees 20 tiles below the eye, at z = 4 19.6 tiles.
    const i32 centre[2] = {800, 450};
    f32 p[3] = {};
    camera_screen_point_at_z(&cam, p, centre, 0.0f);
    EXPECT_NEAR(p[0], 50.0f, 1e-3);
    EXPECT_NEAR(p[1], 10.0f, 1e-3);
    EXPECT_NEAR(p[2], 0.0f, 1e-4);
    camera_screen_point_at_z(&cam, p, centre, 4.0f);
    EXPECT_NEAR(p[1], 10.4f, 1e-3);
    EXPECT_NEAR(p[2], 4.0f, 1e-4);
    f32 px[2];
    const f32 ground[3] = {50.0f, 10.0f, 0.0f};
    camera_project_point(&cam, ground, px);
    EXPECT_NEAR(px[0], 800.0f, 1e-2);
    EXPECT_NEAR(px[1], 450.0f, 1e-2);
}

TEST_F(CameraTest, ProjectionGivesBackTheUnprojectedPixel) {
    // Five pixels as x, y pairs (two corners, the centre and two others), each with its own depth
    // from 0 to 1.
    const i32 pixels[] = {0, 0, 1599, 899, 800, 450, 123, 777, 1500, 40};
    const f32 depths[] = {0.0f, 0.25f, 0.5f, 0.9f, 1.0f};
    for (int i = 0; i < 5; ++i) {
        f32 w[3];
        camera_screen_to_world(&cam, pixels + 2 * i, depths + i, w, 1);
        f32 px[2];
        camera_project_point(&cam, w, px);
        EXPECT_NEAR(px[0], (f32)pixels[2 * i], 0.05) << i;
        EXPECT_NEAR(px[1], (f32)pixels[2 * i + 1], 0.05) << i;
        // The fractional form agrees with the integer one.
        const f32 fp[2] = {(f32)pixels[2 * i], (f32)pixels[2 * i + 1]};
        f32 w2[3];
        camera_unproject_points(&cam, fp, depths + i, w2, 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(w2[k], w[k], 1e-3);
    }
}

TEST_F(CameraTest, RayHitPlaneAgreesWithPointAtZ) {
    const i32 pixel[2] = {321, 654};
    f32 z4[3], z0[3], zm[3];
    // One ray through the pixel, hit at heights 4, 0 and -50.
    EXPECT_TRUE(camera_screen_ray_hit_plane(&cam, pixel, z4, z0, zm));
    f32 p[3] = {};
    camera_screen_point_at_z(&cam, p, pixel, 0.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(p[k], z0[k], 1e-3);
    EXPECT_NEAR(z4[2], 4.0f, 1e-3);
    EXPECT_NEAR(z0[2], 0.0f, 1e-3);
    EXPECT_NEAR(zm[2], -50.0f, 1e-3);
    // The three points lie on one line.
    const f32 a[3] = {z4[0] - z0[0], z4[1] - z0[1], z4[2] - z0[2]};
    const f32 b[3] = {zm[0] - z0[0], zm[1] - z0[1], zm[2] - z0[2]};
    // Equal ratios over z mean the two offsets from the z = 0 hit point in the same direction.
    EXPECT_NEAR(a[0] / a[2], b[0] / b[2], 1e-3);
    EXPECT_NEAR(a[1] / a[2], b[1] / b[2], 1e-3);
}

TEST(RayPlane, HitsAndParallelRays) {
    // A ray is given as origin then direction, and a plane as normal then offset, so {0, 0, 1, 50}
    // is the plane z = -50.
    const f32 down[6] = {3, 4, 10, 0, 0, -1};
    const f32 ground[4] = {0, 0, 1, 0};
    const f32 deep[4] = {0, 0, 1, 50};
    f32 out[3] = {9, 9, 9};
    EXPECT_TRUE(ray_plane_intersect(down, ground, out));
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 4.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_TRUE(ray_plane_intersect(down, deep, out));
    EXPECT_EQ(out[2], -50.0f);
    const f32 flat[6] = {0, 0, 10, 1, 0, 0};
    // A ray parallel to the plane misses and leaves the output unwritten.
    f32 untouched[3] = {7, 8, 9};
    EXPECT_FALSE(ray_plane_intersect(flat, ground, untouched));
    EXPECT_EQ(untouched[0], 7.0f);
    EXPECT_EQ(untouched[1], 8.0f);
    EXPECT_EQ(untouched[2], 9.0f);
}

TEST(Camera, FrameTimeSamplesAreClamped) {
    struct row {
        f64 dt, sample;
    } rows[] = {{-1.0, 0.0}, {std::numeric_limits<f64>::quiet_NaN(), 0.0}, {5.0, 0.2}, {0.05, 0.05}};
    for (const row& r : rows) {
        camera_state c;
        camera_init(&c, nullptr);
        camera_update(&c, r.dt, nullptr, 0);
        // One slot changed from 0.2 to the sample, and the array is sorted.
        EXPECT_EQ(c.frame_time_samples[0], r.sample) << r.dt;
        for (int i = 1; i < 32; ++i)
            EXPECT_EQ(c.frame_time_samples[i], 0.2);
        EXPECT_EQ(c.sample_index, 1);
    }
}

TEST(Camera, SampleRingOverwritesSortedPositions) {
    camera_state c;
    camera_init(&c, nullptr);
    camera_update(&c, 0.0, nullptr, 0);  // slot 0 -> [0, 0.2 ...]
    camera_update(&c, 0.1, nullptr, 0);  // slot 1 (a 0.2) -> [0, 0.1, 0.2 ...]
    camera_update(&c, 0.05, nullptr, 0); // slot 2 (a 0.2) -> [0, 0.05, 0.1, 0.2 ...]
    EXPECT_EQ(c.frame_time_samples[0], 0.0);
    EXPECT_EQ(c.frame_time_samples[1], 0.05);
    EXPECT_EQ(c.frame_time_samples[2], 0.1);
    EXPECT_EQ(c.frame_time_samples[3], 0.2);
    // 29 more updates take the index from 3 to 32, which wraps to 0.
    for (int i = 3; i < 32; ++i)
        camera_update(&c, 0.2, nullptr, 0);
    EXPECT_EQ(c.sample_index, 0);       // wrapped
    camera_update(&c, 0.2, nullptr, 0); // slot 0 again: the 0 goes, not the oldest sample
    // Replacing the 0 at index 0 with 0.2 leaves [0.05, 0.1, 0.2, ...] after sorting.
    EXPECT_EQ(c.frame_time_samples[0], 0.05);
    EXPECT_EQ(c.frame_time_samples[1], 0.1);
}

TEST_F(CameraTest, WheelNotchesTakeOneZoomStepPerFrame) {
    // Track the entity below the desired eye: the zoom goes straight up.
    cam.followed_entity = 3;
    cam.follow_mode = 2;
    place_entity(3, 50.0f, 30.0f, 0.0f);
    // A negative wheel value zooms out. Each record adds one zoom step and sets the rate to 10.
    const mouse_record wheel_out(MOUSE_KIND_WHEEL, 800, 450, -120);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(input(wheel_out.bytes), 1);
    EXPECT_EQ(cam.zoom_steps, 3);
    EXPECT_EQ(cam.rate, 10.0f);
    camera_update(&cam, 0.2, matrices.data(), 0);
    // One step: 200 + 200 * 0.3 * speed 1.
    EXPECT_FLOAT_EQ(cam.desired_eye[2], 260.0f);
    // All three notches are cleared after the single step.
    EXPECT_EQ(cam.zoom_steps, 0);
    // A notch in goes down by 0.3 of the height (the follow moved the desired eye off the anchor).
    cam.desired_eye[0] = 50.0f;
    cam.desired_eye[1] = 30.0f;
    const mouse_record wheel_in(MOUSE_KIND_WHEEL, 800, 450, 120);
    input(wheel_in.bytes);
    camera_update(&cam, 0.2, matrices.data(), 0);
    // 260 - 0.3 * 260 = 182.
    EXPECT_FLOAT_EQ(cam.desired_eye[2], 182.0f);
}

TEST_F(CameraTest, NoZoomStepAtTheLimitButNotchesAreCleared) {
    cam.desired_eye[2] = 1500.0f;
    cam.zoom_steps = 2;
    camera_update(&cam, 0.2, nullptr, 0);
    // At the 1500 limit no outward step is taken and x stays at 50, but the pending steps are
    // still dropped.
    EXPECT_EQ(cam.desired_eye[2], 1500.0f);
    EXPECT_EQ(cam.desired_eye[0], 50.0f);
    EXPECT_EQ(cam.zoom_steps, 0);
    cam.desired_eye[2] = 25.0f;
    cam.zoom_steps = -1;
    camera_update(&cam, 0.2, nullptr, 0);
    // At 25, the lower limit, an inward step does nothing.
    EXPECT_EQ(cam.desired_eye[2], 25.0f);
    EXPECT_EQ(cam.zoom_steps, 0);
}

TEST_F(CameraTest, OvershootingZoomEndsOnTheAnchorLineAtTheLimit) {
    cam.mouse_x = 100;
    cam.mouse_y = 120;
    cam.desired_eye[2] = 1400.0f;
    cam.eye[2] = 1400.0f;
    camera_update_matrices(&cam);
    f32 anchor[3];
    const i32 pixel[2] = {100, 120};
    // The anchor is the ground point under the mouse pixel, at z = 0.
    camera_screen_point_at_z(&cam, anchor, pixel, 0.0f);
    const f32 before[3] = {cam.desired_eye[0], cam.desired_eye[1], cam.desired_eye[2]};
    cam.zoom_steps = 1;
    // Leave the x-y clamps out of it: a large map, no bounds.
    cam.map_width = cam.map_height = 100000;
    // One step out from 1400 would reach 1820. Instead it stops at 1500, on the line from the
    // anchor through the previous desired eye.
    camera_update(&cam, 0.2, nullptr, 0);
    EXPECT_NEAR(cam.desired_eye[2], 1500.0f, 1e-3);
    // Collinear with the anchor and the previous desired eye.
    const f64 a[3] = {before[0] - anchor[0], before[1] - anchor[1], before[2] - anchor[2]};
    const f64 b[3] = {cam.desired_eye[0] - anchor[0], cam.desired_eye[1] - anchor[1],
                      cam.desired_eye[2] - anchor[2]};
    EXPECT_NEAR(b[0] / b[2], a[0] / a[2], 1e-4);
    EXPECT_NEAR(b[1] / b[2], a[1] / a[2], 1e-4);
}

TEST_F(CameraTest, EdgeMarginsAndFactors) {
    // Width 1600: margin 40 pixels. Factor (40 - d) / 40 with d the distance to the left edge.
    struct row {
        i32 x;
        bool touches; // the margin test holds (rate goes to 10)
        bool pans;    // a nonzero factor
    } rows[] = {
        {0, true, true}, {20, true, true}, {40, true, false}, {41, false, false}, {32767, false, false}};
    for (const row& r : rows) {
        // Re-run for each row to reset the camera, the switches and the fakes.
        SetUp();
        cam.mouse_x = r.x;
        camera_update(&cam, 0.2, nullptr, 0);
        EXPECT_EQ(cam.rate, r.touches ? 10.0f : 5.0f) << r.x;
        // A panning frame adds its 0.2 seconds to edge_hold; any other frame sets it to -0.05.
        EXPECT_NEAR(cam.edge_hold, r.pans ? 0.2 : -0.05, 1e-12) << r.x;
    }
}

TEST_F(CameraTest, EdgePanAcceleratesWithTheHold) {
    cam.mouse_x = 0; // left factor 1
    camera_update(&cam, 0.2, nullptr, 0);
    EXPECT_EQ(cam.desired_eye[0], 50.0f); // no hold yet
    EXPECT_NEAR(cam.edge_hold, 0.2, 1e-12);
    // step = speed 1 * rate 10 * 0.2 = 2; g = sqrt(2 * 200) = 20; move = 0.2^2 * 1 * 2 * 20 = 1.6.
    camera_update(&cam, 0.2, nullptr, 0);
    EXPECT_NEAR(cam.desired_eye[0], 48.4f, 1e-4);
    EXPECT_NEAR(cam.edge_hold, 0.4, 1e-12);
    // Over the UI the edge does nothing and the hold resets.
    const f32 x = cam.desired_eye[0];
    // The last argument marks the pointer as over the UI.
    camera_update(&cam, 0.2, nullptr, 1);
    EXPECT_EQ(cam.desired_eye[0], x);
    EXPECT_EQ(cam.edge_hold, -0.05);
}

TEST_F(CameraTest, EdgePanRespectsFollowModes) {
    cam.mouse_x = 0;
    cam.edge_hold = 0.5;
    cam.followed_entity = 4;
    cam.follow_mode = 1;
    // Follow mode 1 blocks edge panning: the follow is kept, the eye does not move and the rate
    // stays at 5.
    camera_update(&cam, 0.2, nullptr, 0);
    EXPECT_EQ(cam.follow_mode, 1u);
    EXPECT_EQ(cam.followed_entity, 4);
    EXPECT_EQ(cam.desired_eye[0], 50.0f);
    EXPECT_EQ(cam.rate, 5.0f);

    cam.follow_mode = 2;
    cam.edge_hold = 0.5;
    // Mode 2 is cancelled by the edge: the mode and the entity are cleared and the pan runs.
    camera_update(&cam, 0.2, nullptr, 0);
    EXPECT_EQ(cam.follow_mode, 0u);
    EXPECT_EQ(cam.followed_entity, 0);
    EXPECT_LT(cam.desired_eye[0], 50.0f);
}

TEST_F(CameraTest, InactiveInputStopsEdgesAndKeys) {
    keys.bind(0, 30, "GAME_INPUT_CAMERA_LEFT_0");
    cam.direction_keys[1] = 1;
    g_media_fake.keys_down[30] = 1;
    cam.mouse_x = 0;
    cam.edge_hold = 0.5;
    cam.input_active = 0;
    // With input inactive there is no edge pan, the hold is reset and no key is queried.
    camera_update(&cam, 0.2, nullptr, 0);
    EXPECT_EQ(cam.desired_eye[0], 50.0f);
    EXPECT_EQ(cam.edge_hold, -0.05);
    EXPECT_TRUE(g_media_fake.keys_asked.empty());
    EXPECT_EQ(cam.direction_keys[1], 1); // kept until input is active again
}

TEST_F(CameraTest, HeldKeyPansWithTheRamp) {
    keys.bind(1, 30, "GAME_INPUT_CAMERA_LEFT_0");
    EXPECT_EQ(key(30, 1), 1);
    EXPECT_EQ(cam.direction_keys[1], 1);
    EXPECT_EQ(cam.rate, 10.0f);
    // Set back to 5 so that the pan step below is 1 * 5 * 0.2 = 1.
    cam.rate = 5.0f;
    g_media_fake.keys_down[30] = 1;
    camera_update(&cam, 0.2, nullptr, 0);
    // key hold 0.5 * 0.2 = 0.1; step = 1 * 5 * 0.2 = 1; g = 20; move = sqrt(0.1) * 20.
    EXPECT_NEAR(cam.key_hold[1], 0.1f, 1e-7);
    EXPECT_NEAR(cam.desired_eye[0], 50.0f - std::sqrt(0.1f) * 20.0f, 1e-4);
    ASSERT_EQ(g_media_fake.keys_asked.size(), 1u);
    EXPECT_EQ(g_media_fake.keys_asked[0], 30u);

    // Released: the mark clears and the ramp falls by the average frame time.
    g_media_fake.keys_down[30] = 0;
    g_media_fake.keys_asked.clear();
    const f32 x = cam.desired_eye[0];
    camera_update(&cam, 0.2, nullptr, 0);
    EXPECT_EQ(cam.direction_keys[1], 0);
    EXPECT_EQ(cam.key_hold[1], 0.0f);
    EXPECT_EQ(cam.desired_eye[0], x);
    // Both bindings asked: LEFT_0 at 30 and LEFT_1 bound nowhere (key 0).
    ASSERT_EQ(g_media_fake.keys_asked.size(), 2u);
    // The second query is key 0, for the unbound LEFT_1.
    EXPECT_EQ(g_media_fake.keys_asked[1], 0u);
}

TEST_F(CameraTest, KeyLookupTakesTheLastMatchAcrossTables) {
    keys.bind(0, 10, "GAME_INPUT_CAMERA_UP_0");
    keys.bind(0, 60, "GAME_INPUT_CAMERA_UP_0");
    // UP_0 is bound at 10 and 60 in table 0 and at 5 in table 3; only the last match, 5, is
    // queried.
    keys.bind(3, 5, "GAME_INPUT_CAMERA_UP_0");
    keys.bind(2, 44, "GAME_INPUT_CAMERA_UP_1");
    cam.direction_keys[0] = 1;
    g_media_fake.keys_down[44] = 1;
    camera_update(&cam, 0.2, nullptr, 0);
    ASSERT_EQ(g_media_fake.keys_asked.size(), 2u);
    EXPECT_EQ(g_media_fake.keys_asked[0], 5u);
    EXPECT_EQ(g_media_fake.keys_asked[1], 44u);
    // UP_1, held at 44, keeps the mark set and pans in +y.
    EXPECT_EQ(cam.direction_keys[0], 1);
    EXPECT_GT(cam.desired_eye[1], 30.0f); // up is +y
}

TEST_F(CameraTest, KeyInputMarksDirectionsAndPullsBackAFollow) {
    keys.bind(2, 17, "GAME_INPUT_CAMERA_RIGHT_1");
    EXPECT_EQ(key(18, 1), 0);  // unbound
    // Codes at or past the table size, and negative codes, are ignored.
    EXPECT_EQ(key(200, 1), 0); // outside the tables
    EXPECT_EQ(key(-3, 1), 0);
    EXPECT_EQ(cam.rate, 5.0f);
    cam.follow_mode = 1;
    cam.eye[0] = 40.0f;
    cam.desired_eye[0] = 60.0f;
    EXPECT_EQ(key(17, 1), 1);
    EXPECT_EQ(cam.direction_keys[3], 1);
    // Pressing a direction under follow mode 1 pulls the desired eye from 60 back to 42, beside
    // the eye at 40, and leaves the height unchanged.
    EXPECT_FLOAT_EQ(cam.desired_eye[0], 42.0f);
    EXPECT_EQ(cam.desired_eye[2], 200.0f);
    EXPECT_EQ(key(17, 0), 1);
    EXPECT_EQ(cam.direction_keys[3], 0);
    // Any input record sets input_reached.
    EXPECT_EQ(cam.input_reached, 1);
}

TEST_F(CameraTest, MouseKinds) {
    struct row {
        u32 kind;
        u8 consumed;
        bool moves;
        i32 zoom;
    } rows[] = {{1, 1, true, 0}, {3, 1, true, 1}, {4, 0, true, 0}, {0, 0, false, 0}, {2, 0, false, 0}};
    for (const row& r : rows) {
        SetUp();
        cam.input_reached = 0;
        const mouse_record m(r.kind, 17, 23, -1);
        EXPECT_EQ(input(m.bytes), r.consumed) << r.kind;
        EXPECT_EQ(cam.input_reached, 1);
        EXPECT_EQ(cam.mouse_x, r.moves ? 17 : 800) << r.kind;
        EXPECT_EQ(cam.mouse_y, r.moves ? 23 : 450) << r.kind;
        EXPECT_EQ(cam.zoom_steps, r.zoom) << r.kind;
        EXPECT_EQ(cam.rate, r.kind == 3 ? 10.0f : 5.0f) << r.kind;
    }
}

TEST_F(CameraTest, FollowPutsTheEntityAtTheScreenCentre) {
    place_entity(6, 70.0f, 20.0f, 3.0f);
    cam.followed_entity = 6;
    cam.follow_mode = 2;
    cam.rate = 10.0f; // a move step of 2: the eye reaches the desired eye this frame
    camera_update(&cam, 0.2, matrices.data(), 0);
    EXPECT_EQ(cam.desired_eye[0], 70.0f);
    EXPECT_EQ(cam.eye[0], 70.0f);
    // The screen centre at the entity's depth shows the point one tile above it.
    const f32 above[3] = {70.0f, 21.0f, 3.0f};
    f32 px[2];
    camera_project_point(&cam, above, px);
    EXPECT_NEAR(px[0], 800.0f, 0.01);
    EXPECT_NEAR(px[1], 450.0f, 0.01);
    EXPECT_EQ(cam.follow_mode, 2u); // tracking does not time out
}

TEST_F(CameraTest, FollowTimes) {
    // An entity at the origin is not followed and its time does not run.
    cam.followed_entity = 2;
    cam.follow_mode = 1;
    camera_update(&cam, 0.125, matrices.data(), 0);
    EXPECT_EQ(cam.follow_mode, 1u);
    EXPECT_EQ(cam.follow_time_left, 0.0);

    // The first follow ends after one frame (its time starts at 0).
    place_entity(2, 30.0f, 40.0f, 0.0f);
    camera_update(&cam, 0.125, matrices.data(), 0);
    EXPECT_EQ(cam.follow_mode, 0u);
    EXPECT_EQ(cam.followed_entity, 0);
    // Once the first follow ends, follow_time_left is set to 1 second for the next one.
    EXPECT_EQ(cam.follow_time_left, 1.0);
    EXPECT_EQ(cam.desired_eye[0], 30.0f);

    // Fill the samples with 0.125 so the average is exact; a later follow lasts 1 s: 8 frames.
    for (int i = 0; i < 32; ++i)
        camera_update(&cam, 0.125, nullptr, 0);
    cam.followed_entity = 2;
    cam.follow_mode = 1;
    // Seven frames use 0.875 s of the second. The eighth ends the follow and sets the time back to
    // 1.
    for (int i = 0; i < 7; ++i)
        camera_update(&cam, 0.125, matrices.data(), 0);
    EXPECT_EQ(cam.follow_mode, 1u);
    camera_update(&cam, 0.125, matrices.data(), 0);
    EXPECT_EQ(cam.follow_mode, 0u);
    EXPECT_EQ(cam.follow_time_left, 1.0);
}

TEST_F(CameraTest, BoundsClampUnlessUnrestricted) {
    struct row {
        f32 bounds[4];
        u8 unrestricted;
        f32 in[2], out[2];
    } rows[] = {
        {{10, 10, 20, 20}, 0, {50, 45}, {20, 30}}, // y may go 10 beyond max y
        {{10, 10, 20, 20}, 0, {5, 2}, {10, 10}},   {{10, 10, 20, 20}, 0, {15, 29}, {15, 29}},
        {{10, 10, 20, 20}, 1, {50, 45}, {50, 45}}, // only the map clamp
        {{30, 10, 20, 20}, 0, {50, 45}, {50, 45}}, // empty bounds
    };
    // The bounds are min x, min y, max x, max y, and y may go up to max y + 10. So (50, 45)
    // becomes (20, 30), (5, 2) becomes (10, 10), and (15, 29) stays put.
    for (const row& r : rows) {
        SetUp();
        std::memcpy(cam.bounds, r.bounds, sizeof(r.bounds));
        unrestricted = r.unrestricted;
        cam.desired_eye[0] = r.in[0];
        cam.desired_eye[1] = r.in[1];
        camera_update(&cam, 0.2, nullptr, 0);
        EXPECT_EQ(cam.desired_eye[0], r.out[0]) << r.in[0] << "," << r.in[1];
        EXPECT_EQ(cam.desired_eye[1], r.out[1]) << r.in[0] << "," << r.in[1];
    }
}

TEST_F(CameraTest, HeightSmoothingAndLimits) {
    // step = 1 * 5 * 0.2 = 1, so the height covers 0.2 of the way per frame.
    cam.desired_eye[2] = 300.0f;
    camera_update(&cam, 0.2, nullptr, 0);
    // 220 = 200 + 0.2 * (300 - 200).
    EXPECT_FLOAT_EQ(cam.eye[2], 220.0f);
    cam.desired_eye[2] = 220.04f;
    camera_update(&cam, 0.2, nullptr, 0);
    // Within 0.04 of the target the height snaps rather than easing; 0.2 of the gap would leave it
    // short.
    EXPECT_EQ(cam.eye[2], 220.04f); // snapped
    // Artist zoom pins the eye height to 30.
    artist_zoom = 1;
    camera_update(&cam, 0.2, nullptr, 0);
    EXPECT_EQ(cam.eye[2], 30.0f);
    // NaN desired coordinates fall back to 0.
    artist_zoom = 0;
    cam.desired_eye[0] = std::numeric_limits<f32>::quiet_NaN();
    camera_update(&cam, 0.2, nullptr, 0);
    EXPECT_EQ(cam.desired_eye[0], 0.0f);
}

TEST(Camera, InputActiveAndMousePosition) {
    camera_state c;
    camera_init(&c, nullptr);
    camera_set_input_active(&c, 1);
    EXPECT_EQ(c.input_active, 1);
    camera_set_input_active(&c, 0);
    EXPECT_EQ(c.input_active, 0);
    // Stored as given, negative values included.
    camera_set_mouse_position(&c, -5, 7);
    EXPECT_EQ(c.mouse_x, -5);
    EXPECT_EQ(c.mouse_y, 7);
    // Extreme pointer values neither pan nor overflow.
    camera_set_viewport(&c, 1600, 900);
    camera_set_input_active(&c, 1);
    camera_set_mouse_position(&c, INT32_MIN, INT32_MAX);
    camera_update(&c, 0.2, nullptr, 0);
    // A rate of 5 shows the edge margin test did not hold for INT32_MIN.
    EXPECT_EQ(c.rate, 5.0f);
}

} // namespace
