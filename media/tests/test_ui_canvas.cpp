/*
 * Drives ui_canvas_input_response with packed pointer and key records, then checks through the
 * media fakes the pans, zooms and position transitions it starts. The fixture places canvas entity
 * 1 inside frame entity 2 in the fake state. There the origins give the global-to-local offsets
 * and 1.2 is the scale a zoom returns. pointer and key_event fill shared fixture buffers and clear
 * the other input, so each call takes one path. Expected targets are traced by hand from the
 * recentring formula and the frame clamps.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/tests/support/testkit.h"
#include "km_sys/hash.h"
#include "media/tests/media_fakes.h"
#include "media/ui_canvas.h"

namespace {

// Hashes a name the same way the canvas does, for comparing transition ids and curves.
u64 h(const char* text) {
    return km_hash(text, std::strlen(text));
}

// Reads the f32 kept in the first four bytes of a property value's payload.
f32 value_f32(const property_value& v) {
    f32 f;
    std::memcpy(&f, &v.payload, 4);
    return f;
}

// Builds a one-element f32 property value with the type and count the canvas writes, so stored
// records compare equal.
property_value f32_value(f32 f) {
    property_value v{};
    v.type = 5;
    v.count = 1;
    std::memcpy(&v.payload, &f, 4);
    return v;
}

// Canvas 1 (400 x 200, at (-10, -5)) inside frame 2 (200 x 100). Global to local subtracts
// (100, 50) for the canvas and (160, 80) for the frame.
class CanvasTest : public ::testing::Test {
  protected:
    ui_canvas_response_context ctx{};
    media_action_list actions{};
    // The pointer record, written at the MOUSE_RECORD offsets.
    u8 mouse[32] = {};
    // The key record: the code in bytes 0 to 3 and the pressed flag in byte 4.
    u8 key[8] = {};
    // Hashes of the actions bound to the key; key_event fills at most one.
    u64 action_hashes[2] = {};
    // Filled with 0xEE so a test can tell whether the response wrote it.
    u8 out[2] = {0xEE, 0xEE};

    void SetUp() override {
        media_fake_reset();
        media_fake_state& f = g_media_fake;
        // Index 1 is the canvas and index 2 its frame. rect holds the bounds the response divides
        // by: offset (-50, -20) and size 400 x 200.
        f.parent = 2;
        f.position[1][0] = -10.0f;
        f.position[1][1] = -5.0f;
        f.scale[1][0] = f.scale[1][1] = 1.0f;
        f.extent[1][0] = 400.0f;
        f.extent[1][1] = 200.0f;
        f.extent[2][0] = 200.0f;
        f.extent[2][1] = 100.0f;
        const f32 rect[4] = {-50.0f, -20.0f, 400.0f, 200.0f};
        std::memcpy(f.rect[1], rect, sizeof(rect));
        // Global-to-local subtracts the origin of the entity the point is converted to.
        f.origin[1][0] = 100.0f;
        f.origin[1][1] = 50.0f;
        f.origin[2][0] = 160.0f;
        f.origin[2][1] = 80.0f;
        // The scale a zoom ends on, which is f in every expected target.
        f.zoom_result = 1.2f;
        ctx.entity = 1;
    }

    // Packs a pointer record and clears the actions, which sends the response down its pointer
    // path.
    bool pointer(u32 kind, i32 x, i32 y, i32 dx = 0, i32 dy = 0, u8 pressed = 0, i32 wheel = 0) {
        std::memcpy(mouse + MOUSE_RECORD_KIND, &kind, 4);
        mouse[MOUSE_RECORD_PRESSED] = pressed;
        std::memcpy(mouse + MOUSE_RECORD_DX, &dx, 4);
        std::memcpy(mouse + MOUSE_RECORD_DY, &dy, 4);
        std::memcpy(mouse + MOUSE_RECORD_X, &x, 4);
        std::memcpy(mouse + MOUSE_RECORD_Y, &y, 4);
        std::memcpy(mouse + MOUSE_RECORD_WHEEL, &wheel, 4);
        ctx.mouse = mouse;
        ctx.actions = nullptr;
        return ui_canvas_input_response(&ctx, out);
    }

    // Packs a key record with an optional bound action. The key path is chosen by the key record
    // alone.
    bool key_event(i32 code, u8 pressed, const char* bound_action) {
        std::memcpy(key, &code, 4);
        key[4] = pressed;
        u64 n = 0;
        if (bound_action != nullptr) action_hashes[n++] = h(bound_action);
        actions = {action_hashes, n, key};
        ctx.mouse = nullptr;
        ctx.actions = &actions;
        return ui_canvas_input_response(&ctx, out);
    }
};

TEST_F(CanvasTest, DragPansByThePointerDeltaOverTheScale) {
    // At scale 2 a 30-pixel drag becomes 30 / 2 = 15 canvas units. Both points subtract the same
    // (100, 50), so only the delta remains.
    g_media_fake.scale[1][0] = g_media_fake.scale[1][1] = 2.0f;
    EXPECT_TRUE(pointer(MOUSE_KIND_MOVE, 300, 200, 30, 0));
    EXPECT_EQ(out[0], 1);
    ASSERT_EQ(g_media_fake.pans.size(), 1u);
    const auto& p = g_media_fake.pans[0];
    EXPECT_EQ(p.delta[0], 15.0f);
    EXPECT_EQ(p.delta[1], 0.0f);
    EXPECT_EQ(p.additive, 1);
    EXPECT_EQ(p.factor, nullptr);
    EXPECT_EQ(p.context.duration, 0.01f);
    EXPECT_EQ(p.context.entity, 1);
    EXPECT_EQ(p.context.response, &ctx);
    EXPECT_STREQ(p.context.chains[0], "BOUNDS_SET_X(ARG('0'))");
    EXPECT_STREQ(p.context.chains[1], "BOUNDS_SET_Y(ARG('0'))");
    // No running transitions are registered in the fake, so the running x slot is null.
    EXPECT_EQ(p.context.running[0], nullptr);
    // A move without motion pans nothing and is still consumed.
    out[0] = 0;
    EXPECT_TRUE(pointer(MOUSE_KIND_MOVE, 300, 200, 0, 0));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(g_media_fake.pans.size(), 1u);
}

TEST_F(CanvasTest, ButtonRecordsReportTheirState) {
    struct row {
        u32 kind;
        u8 options, pressed, out1;
    } rows[] = {{1, 0, 1, 8}, {1, 0, 0, 0}, {0, 4, 1, 8}, {0, 4, 0, 0}, {0, 0, 1, 0xEE}, {2, 4, 1, 0xEE}};
    for (const row& r : rows) {
        // Both bytes are reset on each row so that a write from the previous row cannot pass for
        // this one.
        out[0] = out[1] = 0xEE;
        ctx.options = r.options;
        EXPECT_TRUE(pointer(r.kind, 5, 5, 0, 0, r.pressed));
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], r.out1) << r.kind << " " << (int)r.options << " " << (int)r.pressed;
    }
    EXPECT_TRUE(g_media_fake.pans.empty());
    EXPECT_TRUE(g_media_fake.zooms.empty());
}

TEST_F(CanvasTest, WheelZoomRecentresOnThePointer) {
    // Pointer (200, 100): canvas-local (100, 50) = a quarter of its bounds on both axes; frame-local
    // (40, 20). Target = ((40 - 0.25 * 1.2 * 400) / 1.2, (20 - 0.25 * 1.2 * 200) / 1.2).
    EXPECT_TRUE(pointer(MOUSE_KIND_WHEEL, 200, 100, 0, 0, 0, 120));
    ASSERT_EQ(g_media_fake.zooms.size(), 1u);
    // A positive wheel value zooms one step by +1.
    EXPECT_EQ(g_media_fake.zooms[0].delta, 1.0f);
    EXPECT_EQ(g_media_fake.zooms[0].additive, 1);
    EXPECT_EQ(g_media_fake.zooms[0].context.running, nullptr);
    EXPECT_EQ(g_media_fake.zooms[0].context.duration, 0.01f);
    ASSERT_EQ(g_media_fake.added.size(), 2u);
    const transition_desc& x = g_media_fake.added[0].second;
    const transition_desc& y = g_media_fake.added[1].second;
    EXPECT_EQ(g_media_fake.added[0].first, 1);
    EXPECT_EQ(x.curve, h("lerp"));
    EXPECT_EQ(x.id, h("ui_canvas_x"));
    EXPECT_EQ(y.id, h("ui_canvas_y"));
    EXPECT_STREQ(x.chain, "BOUNDS_SET_X(ARG('0'))");
    EXPECT_STREQ(y.chain, "BOUNDS_SET_Y(ARG('0'))");
    EXPECT_EQ(x.start_time, 0.0f);
    EXPECT_EQ(x.end_time, 0.01f);
    EXPECT_EQ(x.one, 1.0f);
    EXPECT_EQ(x.from.type, 5);
    EXPECT_EQ(x.from.count, 1);
    // The start is the current position (-10, -5). It lies inside the lower limits (200 - 400) x 1
    // = -200 and (100 - 200) x 1 = -100, so it is kept.
    EXPECT_EQ(value_f32(x.from), -10.0f);
    EXPECT_EQ(value_f32(y.from), -5.0f);
    // -80 / 1.2 is about -66.7, which is above the limit (200 - 400) x 1.2 = -240, so it is kept.
    // y's value of about -33.3 is above -120.
    EXPECT_NEAR(value_f32(x.to), -80.0f / 1.2f, 1e-4);
    EXPECT_NEAR(value_f32(y.to), -40.0f / 1.2f, 1e-4);
    // A notch down zooms out.
    pointer(MOUSE_KIND_WHEEL, 200, 100, 0, 0, 0, -120);
    EXPECT_EQ(g_media_fake.zooms[1].delta, -1.0f);
}

TEST_F(CanvasTest, TargetsAreClampedToTheFrame) {
    // Frame-local x 1200 clamps to 200: (200 - 0.25 * 1.2 * 400) / 1.2 > 0 clamps to 0, so x is left alone.
    g_media_fake.origin[2][0] = -1000.0f;
    // A wheel value of 1 is enough, since only its sign is read.
    pointer(MOUSE_KIND_WHEEL, 200, 100, 0, 0, 0, 1);
    ASSERT_EQ(g_media_fake.added.size(), 1u);
    // Only y remains, with the same target as in the previous test.
    EXPECT_EQ(g_media_fake.added[0].second.id, h("ui_canvas_y"));

    // Pointer on the canvas's right edge (u = 1) and left of the frame (0): x target
    // (0 - 1.2 * 400) / 1.2 = -400, below (200 - 400) * 1.2 = -240. The start -500 clamps to
    // (200 - 400) * scale 1 = -200.
    g_media_fake.added.clear();
    g_media_fake.origin[2][0] = 600.0f;
    g_media_fake.position[1][0] = -500.0f;
    pointer(MOUSE_KIND_WHEEL, 500, 100, 0, 0, 0, 1);
    // The pointer is still at canvas-local y 50, so y is added too, after x.
    ASSERT_EQ(g_media_fake.added.size(), 2u);
    EXPECT_EQ(g_media_fake.added[0].second.id, h("ui_canvas_x"));
    EXPECT_EQ(value_f32(g_media_fake.added[0].second.from), -200.0f);
    EXPECT_FLOAT_EQ(value_f32(g_media_fake.added[0].second.to), -240.0f);
}

TEST_F(CanvasTest, ACanvasAsLargeAsItsFrameStaysPut) {
    g_media_fake.extent[1][0] = 200.0f;
    g_media_fake.extent[1][1] = 100.0f;
    // With equal extents the lower limit is 0 on both axes. x's target (40 - 0.25 x 1.2 x 200) /
    // 1.2 is about -16.7 and clamps up to 0, and y's does the same. So only the zoom starts.
    EXPECT_TRUE(pointer(MOUSE_KIND_WHEEL, 200, 100, 0, 0, 0, 1));
    EXPECT_EQ(g_media_fake.zooms.size(), 1u);
    EXPECT_TRUE(g_media_fake.added.empty());
}

TEST_F(CanvasTest, RunningTransitionsAreRetargetedInPlace) {
    // Ten active transitions are more than the eight inline places, so the response lists them in
    // allocated memory.
    transition_record records[10] = {};
    for (int i = 0; i < 10; ++i)
        records[i].id = h("something_else") + (u64)i;
    transition_record& x = records[9]; // beyond the eight inline places
    x.id = h("ui_canvas_x");
    x.time = 0.004f;
    x.word = 77;
    x.end_time = 0.5f;
    x.output = f32_value(-7.0f);
    x.value_a = f32_value(-1.0f);
    x.value_c = f32_value(-3.0f);
    // A running zoom is handed to the zoom starter instead of a new one being started.
    transition_record& zoom = records[3];
    zoom.id = h("ui_canvas_zoom");
    for (transition_record& r : records)
        g_media_fake.active.push_back(&r);

    pointer(MOUSE_KIND_WHEEL, 200, 100, 0, 0, 0, 1);
    ASSERT_EQ(g_media_fake.zooms.size(), 1u);
    EXPECT_EQ(g_media_fake.zooms[0].context.running, &zoom);
    // Retargeting restarts the x transition at time 0, running from its current output of -7 to
    // the new target of about -66.7, with the time step as its end. The old value_c of -3 is
    // replaced.
    EXPECT_EQ(x.time, 0.0f);
    EXPECT_EQ(x.word, 0u);
    EXPECT_EQ(x.end_time, 0.01f);
    EXPECT_EQ(value_f32(x.value_a), -7.0f);
    EXPECT_EQ(x.value_c.type, 5);
    EXPECT_NEAR(value_f32(x.value_c), -80.0f / 1.2f, 1e-4);
    EXPECT_EQ(x.restart, 1);
    EXPECT_EQ(x.restart_flag, 1);
    // Only the y axis is added.
    ASSERT_EQ(g_media_fake.added.size(), 1u);
    EXPECT_EQ(g_media_fake.added[0].second.id, h("ui_canvas_y"));
}

// Past the eight inline places the list of running transitions is allocated; without memory for
// it the input is not consumed and nothing is started.
TEST_F(CanvasTest, WithoutMemoryForTheTransitionListTheInputIsLeftAlone) {
    if (KM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer runtime keeps its own operator new";
    transition_record records[10] = {};
    for (transition_record& r : records)
        g_media_fake.active.push_back(&r);
    bool consumed = true, threw = false;
    try {
        // While this guard lives, allocations fail. The response asks for memory without throwing,
        // so no bad_alloc should reach this catch.
        testkit::failing_new no_memory;
        consumed = pointer(MOUSE_KIND_WHEEL, 200, 100, 0, 0, 0, 1);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    EXPECT_FALSE(threw);
    EXPECT_FALSE(consumed);
    // out stays 0xEE because the response returns before it writes anything.
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_TRUE(g_media_fake.zooms.empty());
}

TEST_F(CanvasTest, CameraKeysPanWhileDown) {
    // The response polls whether the key is down rather than reading the record's pressed byte, so
    // the fake's key state decides.
    g_media_fake.keys_down[30] = 1;
    // LEFT_0 maps to a pan of (+50, 0).
    EXPECT_TRUE(key_event(30, 1, "GAME_INPUT_CAMERA_LEFT_0"));
    EXPECT_EQ(out[0], 1);
    ASSERT_EQ(g_media_fake.pans.size(), 1u);
    EXPECT_EQ(g_media_fake.pans[0].delta[0], 50.0f);
    EXPECT_EQ(g_media_fake.pans[0].delta[1], 0.0f);
    // The release of the same key pans nothing and is still consumed.
    g_media_fake.keys_down[30] = 0;
    out[0] = 0;
    EXPECT_TRUE(key_event(30, 0, "GAME_INPUT_CAMERA_LEFT_0"));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(g_media_fake.pans.size(), 1u);
    // Down is +50 in y.
    g_media_fake.keys_down[31] = 1;
    key_event(31, 1, "GAME_INPUT_CAMERA_DOWN_1");
    ASSERT_EQ(g_media_fake.pans.size(), 2u);
    EXPECT_EQ(g_media_fake.pans[1].delta[0], 0.0f);
    EXPECT_EQ(g_media_fake.pans[1].delta[1], 50.0f);
}

TEST_F(CanvasTest, OtherKeysAreNotConsumedButKeypadZoomIsPolled) {
    // A non-camera action, or no action at all, with a code that is not a keypad key, is not
    // consumed and leaves out alone.
    EXPECT_FALSE(key_event(12, 1, "GAME_INPUT_SOMETHING"));
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_FALSE(key_event(12, 1, nullptr));
    EXPECT_TRUE(g_media_fake.zooms.empty());
    // The keypad keys are polled on every key event, so a held plus zooms even though this event
    // is not consumed.
    g_media_fake.keys_down[71] = 1; // keypad plus held
    EXPECT_FALSE(key_event(12, 1, nullptr));
    EXPECT_EQ(out[0], 0xEE);
    ASSERT_EQ(g_media_fake.zooms.size(), 1u);
    EXPECT_EQ(g_media_fake.zooms[0].delta, 1.0f);
}

TEST_F(CanvasTest, KeypadZoomRecentresOnTheFrameCentre) {
    g_media_fake.keys_down[70] = 1; // keypad minus
    EXPECT_TRUE(key_event(70, 1, nullptr));
    ASSERT_EQ(g_media_fake.zooms.size(), 1u);
    EXPECT_EQ(g_media_fake.zooms[0].delta, -1.0f);
    // Centre (100, 50); u = (100 + 50) / 400, v = (50 + 20) / 200.
    ASSERT_EQ(g_media_fake.added.size(), 2u);
    // x works out to (100 - 180) / 1.2, about -66.7, and y to (50 - 84) / 1.2, about -28.3. Both
    // are above their limits of -240 and -120.
    EXPECT_NEAR(value_f32(g_media_fake.added[0].second.to), (100.0f - 0.375f * 1.2f * 400.0f) / 1.2f, 1e-4);
    EXPECT_NEAR(value_f32(g_media_fake.added[1].second.to), (50.0f - 0.35f * 1.2f * 200.0f) / 1.2f, 1e-4);
    // Both keypad keys held cancel out; the event still counts as handled.
    g_media_fake.keys_down[71] = 1;
    EXPECT_TRUE(key_event(71, 1, nullptr));
    // Plus and minus sum to zero, so no second zoom starts. Code 71 by itself makes the event
    // count as handled.
    EXPECT_EQ(g_media_fake.zooms.size(), 1u);
}

TEST_F(CanvasTest, ZeroSizedBoundsDoNotPoisonTheTarget) {
    const f32 rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(g_media_fake.rect[1], rect, sizeof(rect));
    EXPECT_TRUE(pointer(MOUSE_KIND_WHEEL, 200, 100, 0, 0, 0, 1));
    // u = v = 0 (not 0 / 0): the targets are the frame-local pointer over the scale, (40, 20) / 1.2,
    // both clamped to 0, so neither axis moves.
    EXPECT_TRUE(g_media_fake.added.empty());
}

} // namespace
