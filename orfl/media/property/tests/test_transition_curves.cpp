// Transition curves on hand-made records, and the canvas pan and zoom starters against a recording
// transition system. Expected values are worked by hand from the curve formulas (from 0 to 100, so
// the value is 100 x e(u)).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "media/ui_canvas.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/property/transition_curves.h"
#include "core/tests/support/testkit.h"

namespace {

// Builds a one-element F32 value by copying the float's four bytes into the start of the payload.
// The value starts zero-filled, so the unused payload bytes stay zero, which keeps byte
// comparisons in `same` predictable.
property_value f32v(f32 x) {
    property_value v{};
    v.type = PROPERTY_F32;
    v.count = 1;
    std::memcpy(&v.payload, &x, 4);
    return v;
}

// The F64 version: the double's eight bytes fill the whole payload.
property_value f64v(f64 x) {
    property_value v{};
    v.type = PROPERTY_F64;
    v.count = 1;
    std::memcpy(&v.payload, &x, 8);
    return v;
}

// Sets the payload as raw bits. The tests use this for types the curves treat as opaque (text
// pointers) and for bool and integer values.
property_value typed(u16 type, u64 payload) {
    property_value v{};
    v.type = type;
    v.count = 1;
    v.payload = payload;
    return v;
}

// Also checks type and count, so a curve that changed the output's type fails here instead of
// yielding reinterpreted bits.
f32 f32_of(const property_value& v) {
    EXPECT_EQ(v.type, PROPERTY_F32);
    EXPECT_EQ(v.count, 1);
    f32 x;
    std::memcpy(&x, &v.payload, 4);
    return x;
}

// Compares the raw bytes of the whole value, so type, count and payload must all match exactly.
bool same(const property_value& a, const property_value& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Fills only the span and its two endpoints; time, value_b, output and done stay zero.
transition_record span(f32 start, f32 end, property_value a, property_value c) {
    transition_record r{};
    r.start_time = start;
    r.end_time = end;
    r.value_a = a;
    r.value_c = c;
    return r;
}

// Curves get only a call struct pointing at the record, and write their output and done flag back
// into it. A fresh call struct per run keeps its result at 0.
void run(transition_curve_fn curve, transition_record& r, f32 time) {
    r.time = time;
    transition_curve_call call{};
    call.transition = &r;
    curve(&call);
}

// ---- eased curves ----

TEST(TransitionCurves, EasedShapesInsideTheSpan) {
    // Each case names a curve, a progress u inside a span from 0 to 1, and the expected output for
    // 0 to 100. For example, ease_in_out_quartic at 0.25 gives 8 x 0.25^4 = 0.03125, times 100 =
    // 3.125.
    const struct {
        const char* name;
        transition_curve_fn curve;
        f32 u;
        f32 value;
    } cases[] = {
        {"lerp", transition_curve_lerp, 0.25f, 25.0f},
        {"lerp", transition_curve_lerp, 0.75f, 75.0f},
        {"quad", transition_curve_quad, 0.25f, 6.25f},
        {"quad", transition_curve_quad, 0.5f, 25.0f},
        {"ease_out_quad", transition_curve_ease_out_quad, 0.25f, 43.75f}, // 1.75 x 0.25
        {"ease_out_quad", transition_curve_ease_out_quad, 0.5f, 75.0f},
        {"quad_inv", transition_curve_quad_inv, 0.25f, 75.0f}, // 1 - (-0.5)^2
        {"quad_inv", transition_curve_quad_inv, 0.5f, 100.0f}, // out to value_c at the middle
        {"quad_inv", transition_curve_quad_inv, 0.75f, 75.0f},
        {"ease_in_out_quad", transition_curve_ease_in_out_quad, 0.25f, 12.5f},
        {"ease_in_out_quad", transition_curve_ease_in_out_quad, 0.5f, 50.0f}, // (4 - 1) x 0.5 - 1
        {"ease_in_out_quad", transition_curve_ease_in_out_quad, 0.75f, 87.5f},
        {"ease_in_out_quartic", transition_curve_ease_in_out_quartic, 0.25f, 3.125f}, // 8/256
        {"ease_in_out_quartic", transition_curve_ease_in_out_quartic, 0.5f, 50.0f},
        {"ease_in_out_quartic", transition_curve_ease_in_out_quartic, 0.75f, 96.875f}, // 1 - 2/64
    };
    // A fresh record per case, so no output or done flag carries over from the previous curve.
    for (const auto& c : cases) {
        transition_record r = span(0.0f, 1.0f, f32v(0.0f), f32v(100.0f));
        run(c.curve, r, c.u);
        EXPECT_FLOAT_EQ(f32_of(r.output), c.value) << c.name << " at " << c.u;
        EXPECT_EQ(r.done, 0) << c.name;
    }
}

// One record is reused across times. At 0.25 the output is 0 + 10 x 0.25 = 2.5. At 0 it equals
// value_a byte for byte. Only at the end does done turn to 1.
TEST(TransitionCurves, LerpEndsAndStartsWithTheWholeValues) {
    transition_record r = span(0.0f, 1.0f, f32v(0.0f), f32v(10.0f));
    run(transition_curve_lerp, r, 0.25f);
    EXPECT_FLOAT_EQ(f32_of(r.output), 2.5f);
    run(transition_curve_lerp, r, 0.0f);
    EXPECT_TRUE(same(r.output, r.value_a));
    EXPECT_EQ(r.done, 0);
    run(transition_curve_lerp, r, 1.0f);
    EXPECT_FLOAT_EQ(f32_of(r.output), 10.0f);
    EXPECT_EQ(r.done, 1);

    // A span that does not begin at 0.
    transition_record later = span(2.0f, 4.0f, f32v(10.0f), f32v(20.0f));
    // Time 3 in the span 2 to 4 is u = (3 - 2) / (4 - 2) = 0.5, so 10 + 10 x 0.5 = 15. This shows
    // progress is measured from start_time, not from 0.
    run(transition_curve_lerp, later, 3.0f);
    EXPECT_FLOAT_EQ(f32_of(later.output), 15.0f);
}

// quad_inv peaks at value_c mid-span and falls back toward value_a. At 0.999, 1 - 0.998^2 ≈ 0.004,
// times 10 ≈ 0.04, which is inside the 0.05 tolerance. At exactly the end it jumps to value_c and
// reports done.
TEST(TransitionCurves, QuadInvComesBackBeforeTheEndThenEndsOnValueC) {
    transition_record r = span(0.0f, 1.0f, f32v(0.0f), f32v(10.0f));
    run(transition_curve_quad_inv, r, 0.5f);
    EXPECT_FLOAT_EQ(f32_of(r.output), 10.0f);
    run(transition_curve_quad_inv, r, 0.999f);
    EXPECT_NEAR(f32_of(r.output), 0.0f, 0.05f);
    EXPECT_EQ(r.done, 0);
    run(transition_curve_quad_inv, r, 1.0f);
    EXPECT_FLOAT_EQ(f32_of(r.output), 10.0f);
    EXPECT_EQ(r.done, 1);
}

// Two F64 endpoints give an F64 output whose payload holds 2.5 as a double, not an F32.
TEST(TransitionCurves, F64ValuesStayF64) {
    transition_record r = span(0.0f, 1.0f, f64v(0.0), f64v(10.0));
    run(transition_curve_lerp, r, 0.25f);
    EXPECT_TRUE(same(r.output, f64v(2.5)));
}

// Text values carry string pointers as payloads. For them each curve copies value_a at time 0 and
// value_c at the end, and writes nothing mid-span.
TEST(TransitionCurves, OtherTypesAreCopiedAtTheEndsAndLeftAloneBetween) {
    const property_value from = typed(PROPERTY_TEXT, (u64)(uintptr_t) "from");
    const property_value to = typed(PROPERTY_TEXT, (u64)(uintptr_t) "to");
    const property_value marker = typed(PROPERTY_U64, 4242);
    for (transition_curve_fn curve :
         {transition_curve_lerp, transition_curve_quad, transition_curve_ease_in_out_quartic}) {
        transition_record r = span(0.0f, 1.0f, from, to);
        run(curve, r, 0.0f);
        EXPECT_TRUE(same(r.output, from));
        // Planted before the mid-span run so that any write to output would show up as a mismatch.
        r.output = marker;
        run(curve, r, 0.5f);
        EXPECT_TRUE(same(r.output, marker));
        EXPECT_EQ(r.done, 0);
        run(curve, r, 1.0f);
        EXPECT_TRUE(same(r.output, to));
        EXPECT_EQ(r.done, 1);
    }
}

// ---- triggers ----

TEST(TransitionCurves, Triggers) {
    // value_c is left empty because triggers only produce a bool output. They report through both
    // done and the call's result.
    transition_record r = span(0.0f, 1.0f, typed(PROPERTY_BOOL, 0), property_value{});
    transition_curve_call call{};
    call.transition = &r;

    // The timed trigger stays false inside the span and turns true once time reaches end_time.
    r.time = 0.5f;
    transition_curve_timed_trigger(&call);
    EXPECT_TRUE(same(r.output, typed(PROPERTY_BOOL, 0)));
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(call.result, 0);
    r.time = 1.0f;
    transition_curve_timed_trigger(&call);
    EXPECT_TRUE(same(r.output, typed(PROPERTY_BOOL, 1)));
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(call.result, 1);

    // done is cleared because the record is reused. A payload of 0x100 is nonzero as a u64, yet
    // the conditional trigger still outputs false.
    r.done = 0;
    r.value_a = typed(PROPERTY_BOOL, 0x100); // only the first byte counts
    transition_curve_conditional_trigger(&call);
    EXPECT_TRUE(same(r.output, typed(PROPERTY_BOOL, 0)));
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(call.result, 0);
    r.value_a = typed(PROPERTY_BOOL, 1);
    transition_curve_conditional_trigger(&call);
    EXPECT_TRUE(same(r.output, typed(PROPERTY_BOOL, 1)));
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(call.result, 1);

    // Time 50 is far past end_time. The loop trigger fires (output true) but leaves done at 0.
    r.done = 0;
    r.time = 50.0f;
    transition_curve_loop_trigger(&call);
    EXPECT_TRUE(same(r.output, typed(PROPERTY_BOOL, 1)));
    EXPECT_EQ(r.done, 0) << "a loop never ends by itself";
}

// ---- progress bars: value_a is the target, value_b what the bar starts from ----

transition_record bar(property_value target, property_value from) {
    // Only the target and start are set; value_c is not used by the bar curves.
    transition_record r{};
    r.start_time = 0.0f;
    r.end_time = 1.0f;
    r.value_a = target;
    r.value_b = from;
    return r;
}

// At 0.5 the bar shows 20 + (80 - 20) x 0.5 = 50. At the end it equals the target exactly, yet
// done stays 0.
TEST(TransitionCurves, ProgressBarMovesFromValueBToValueA) {
    for (transition_curve_fn curve : {transition_curve_progress_bar, transition_curve_progress_bar_no_wrap}) {
        transition_record r = bar(f32v(80.0f), f32v(20.0f));
        run(curve, r, 0.5f);
        EXPECT_FLOAT_EQ(f32_of(r.output), 50.0f);
        run(curve, r, 0.0f);
        EXPECT_TRUE(same(r.output, r.value_b));
        run(curve, r, 1.0f);
        EXPECT_TRUE(same(r.output, r.value_a));
        EXPECT_EQ(r.done, 0) << "bars never end by themselves";

        // Any numeric type is read through the conversions.
        transition_record n = bar(typed(PROPERTY_U64, 100), typed(PROPERTY_I64, 0));
        run(curve, n, 0.25f);
        EXPECT_FLOAT_EQ(f32_of(n.output), 25.0f);
    }
}

// The target 10 is below the start 50, so with restart set the wrapping bar resets value_b to 0
// and time to 0, and shows F32 0.
TEST(TransitionCurves, ProgressBarRestartsFromEmptyWhenTheTargetFell) {
    transition_record r = bar(f32v(10.0f), f32v(50.0f));
    r.restart = 1;
    run(transition_curve_progress_bar, r, 0.5f);
    EXPECT_TRUE(same(r.value_b, f32v(0.0f)));
    EXPECT_EQ(r.time, 0.0f);
    EXPECT_TRUE(same(r.output, f32v(0.0f)));

    // A target that rose keeps the start; only the time restarts.
    transition_record up = bar(f32v(90.0f), f32v(50.0f));
    // The target 90 is above the start 50, so value_b is kept and only time goes back to 0. The
    // bar then shows its start, 50.
    up.restart = 1;
    run(transition_curve_progress_bar, up, 0.5f);
    EXPECT_TRUE(same(up.value_b, f32v(50.0f)));
    EXPECT_EQ(up.time, 0.0f);
    EXPECT_TRUE(same(up.output, f32v(50.0f)));

    // Without wrapping the restart flag is not looked at.
    transition_record no_wrap = bar(f32v(10.0f), f32v(50.0f));
    // The no-wrap bar ignores restart and keeps moving: 50 + (10 - 50) x 0.5 = 30.
    no_wrap.restart = 1;
    run(transition_curve_progress_bar_no_wrap, no_wrap, 0.5f);
    EXPECT_TRUE(same(no_wrap.value_b, f32v(50.0f)));
    EXPECT_FLOAT_EQ(f32_of(no_wrap.output), 30.0f);
}

// ---- canvas pan and zoom ----

struct added_transition {
    // Holds a copy of *desc so the test can inspect every field after the starter has returned.
    transition_component_system* system;
    u16 entity;
    transition_desc desc;
};
// A global because the hook is a plain function pointer with no user data. SetUp clears it before
// each test.
std::vector<added_transition> g_added;

// Installed in place of the entity API's add_transition, so starters add nothing to a real system
// and only leave a record here.
void record_add(transition_component_system* system, u16 entity, const transition_desc* desc) {
    g_added.push_back({system, entity, *desc});
}

using testkit::hash_of;

// Swaps the global hook for each test and restores it in TearDown, so the replacement never leaks
// into other tests.
struct CanvasStarters : ::testing::Test {
    decltype(g_entity_api.transition_component_system_add_transition) saved{};
    ui_canvas_response_context response{};
    // Only its address is used, as the transitions pointer that expect_desc checks the starters
    // pass through unchanged.
    int system_marker = 0;
    // One chain string per axis: x first, then y.
    const char* chains[2] = {"BOUNDS_SET_X(ARG('0'))", "BOUNDS_SET_Y(ARG('0'))"};

    void SetUp() override {
        saved = g_entity_api.transition_component_system_add_transition;
        g_entity_api.transition_component_system_add_transition = record_add;
        g_added.clear();
        response.transitions = (transition_component_system*)&system_marker;
    }
    void TearDown() override { g_entity_api.transition_component_system_add_transition = saved; }

    // Checks the fields every starter must fill: entity 5 from the context, the lerp curve hash,
    // the id hash, a span from 0 to the 0.01 duration, one set to 1, the four zero fields, the
    // chain, and F32 from and to values.
    void expect_desc(const added_transition& a, const char* id, const char* chain, f32 from, f32 to) {
        EXPECT_EQ(a.system, response.transitions);
        EXPECT_EQ(a.entity, 5);
        EXPECT_EQ(a.desc.curve, hash_of("lerp"));
        EXPECT_EQ(a.desc.id, hash_of(id));
        EXPECT_EQ(a.desc.start_time, 0.0f);
        EXPECT_FLOAT_EQ(a.desc.end_time, 0.01f);
        EXPECT_EQ(a.desc.one, 1.0f);
        EXPECT_EQ(a.desc.zero0, 0u);
        EXPECT_EQ(a.desc.zero1, 0u);
        EXPECT_EQ(a.desc.zero2, 0u);
        EXPECT_EQ(a.desc.zero3, 0u);
        EXPECT_STREQ(a.desc.chain, chain);
        EXPECT_FLOAT_EQ(f32_of(a.desc.from), from);
        EXPECT_FLOAT_EQ(f32_of(a.desc.to), to);
    }
};

// A canvas 300 x 200 in a 100 x 100 frame at scale 1: x may go from -200 to 0, y from -100 to 0.
struct pan_setup {
    f32 scale[2] = {1.0f, 1.0f};
    f32 parent_extent[2] = {100.0f, 100.0f};
    f32 extent[2] = {300.0f, 200.0f};
    f32 position[2] = {-50.0f, -20.0f};
    canvas_pan_context context{};

    // The context keeps pointers into this object's arrays, so a test can move the position
    // afterwards and the next call sees it.
    pan_setup(const ui_canvas_response_context* response, const char* const chains[2]) {
        context.scale = scale;
        context.parent_extent = parent_extent;
        context.extent = extent;
        context.duration = 0.01f;
        context.position = position;
        context.chains[0] = chains[0];
        context.chains[1] = chains[1];
        context.response = response;
        context.entity = 5;
    }
};

// The additive x target is -50 + -30 = -80. A zero y delta adds no transition at all.
TEST_F(CanvasStarters, PanAddsALerpPerMovingAxis) {
    pan_setup p(&response, chains);
    const f32 delta[2] = {-30.0f, 0.0f};
    property_chain_lerp_args(&p.context, delta, 1, nullptr);
    ASSERT_EQ(g_added.size(), 1u) << "y does not move";
    expect_desc(g_added[0], "ui_canvas_x", "BOUNDS_SET_X(ARG('0'))", -50.0f, -80.0f);

    g_added.clear();
    const f32 both[2] = {-30.0f, 15.0f};
    // With additive 0 the delta is the target itself: x goes to -30, and y's 15 is cut to the
    // upper bound 0.
    property_chain_lerp_args(&p.context, both, 0, nullptr);
    ASSERT_EQ(g_added.size(), 2u);
    expect_desc(g_added[0], "ui_canvas_x", "BOUNDS_SET_X(ARG('0'))", -50.0f, -30.0f); // not additive
    expect_desc(g_added[1], "ui_canvas_y", "BOUNDS_SET_Y(ARG('0'))", -20.0f, 0.0f);   // capped at 0
}

TEST_F(CanvasStarters, PanStopsAtTheEdges) {
    pan_setup p(&response, chains);
    // -50 - 500 = -550 is raised to -200, and -20 + 500 = 480 is cut to 0.
    const f32 delta[2] = {-500.0f, 500.0f};
    property_chain_lerp_args(&p.context, delta, 1, nullptr);
    ASSERT_EQ(g_added.size(), 2u);
    expect_desc(g_added[0], "ui_canvas_x", "BOUNDS_SET_X(ARG('0'))", -50.0f, -200.0f);
    expect_desc(g_added[1], "ui_canvas_y", "BOUNDS_SET_Y(ARG('0'))", -20.0f, 0.0f);

    // A factor replaces the scale in the target's bound only; the start is clamped with the scale.
    g_added.clear();
    // The start -300 lies outside the scale-1 range and is pulled up to -200. The target -400
    // equals that scale-1 bound of -200 doubled by the factor.
    p.position[0] = -300.0f;
    const f32 factor = 2.0f;
    const f32 left[2] = {-500.0f, 0.0f};
    property_chain_lerp_args(&p.context, left, 1, &factor);
    ASSERT_EQ(g_added.size(), 1u);
    expect_desc(g_added[0], "ui_canvas_x", "BOUNDS_SET_X(ARG('0'))", -200.0f, -400.0f);
}

// When a transition is already running on an axis, it is rewound in place instead of a new one
// being added. Time and word go to 0, end_time becomes the duration, and the restart flags are
// set.
TEST_F(CanvasStarters, PanRedirectsARunningTransition) {
    pan_setup p(&response, chains);
    transition_record running{};
    running.time = 0.5f;
    running.word = 7;
    running.end_time = 1.0f;
    running.output = f32v(-55.0f);
    running.value_a = f32v(-40.0f);
    running.value_c = f32v(-60.0f);
    p.context.running[0] = &running;
    const f32 delta[2] = {-30.0f, 0.0f};
    property_chain_lerp_args(&p.context, delta, 1, nullptr);
    EXPECT_TRUE(g_added.empty());
    EXPECT_EQ(running.time, 0.0f);
    EXPECT_EQ(running.word, 0u);
    EXPECT_FLOAT_EQ(running.end_time, 0.01f);
    EXPECT_TRUE(same(running.value_a, f32v(-55.0f))) << "starts from what it shows now";
    EXPECT_TRUE(same(running.value_c, f32v(-90.0f))) << "-60 further by -30";
    EXPECT_EQ(running.restart, 1);
    EXPECT_EQ(running.restart_flag, 1);

    // Redirected targets stay inside the range too.
    const f32 far[2] = {-1000.0f, 0.0f};
    property_chain_lerp_args(&p.context, far, 1, nullptr);
    EXPECT_TRUE(same(running.value_c, f32v(-200.0f)));
}

struct zoom_setup {
    f32 parent_extent[2];
    f32 extent[2];
    f32 scale[2] = {1.0f, 1.0f};
    canvas_zoom_context context{};

    // The current scale starts at 1 in both axes; the zoom transitions below start from scale[0].
    zoom_setup(const ui_canvas_response_context* response, f32 px, f32 py, f32 ex, f32 ey) {
        parent_extent[0] = px;
        parent_extent[1] = py;
        extent[0] = ex;
        extent[1] = ey;
        context.parent_extent = parent_extent;
        context.extent = extent;
        context.duration = 0.01f;
        context.scale = scale;
        context.response = response;
        context.entity = 5;
    }
};

// Additive deltas step 0.2 per unit, so 1 gives 1.2, -10 gives 1 - 2 = -1 (raised to 0.5), and 20
// gives 5 (cut to 2.5). A non-additive 0.1 is raised to the fit.
TEST_F(CanvasStarters, ZoomStepsByATenthOfFiveWithinItsRange) {
    // Fit: max(100/200, 100/400) = 0.5, so the scale stays in [0.5, 2.5].
    const struct {
        f32 delta;
        u8 additive;
        f32 target;
    } cases[] = {
        {1.0f, 1, 1.2f},                     // one step of 0.2 from 1
        {-1.0f, 1, 0.8f}, {-10.0f, 1, 0.5f}, // not below the fit
        {20.0f, 1, 2.5f},                    // not above 2.5
        {1.7f, 0, 1.7f},                     // not additive: the delta is the target
        {0.1f, 0, 0.5f},
    };
    for (const auto& c : cases) {
        g_added.clear();
        zoom_setup z(&response, 100.0f, 100.0f, 200.0f, 400.0f);
        // The starter returns the clamped target and also adds one transition toward it from the
        // current scale of 1.
        EXPECT_FLOAT_EQ(property_chain_lerp_scale(&z.context, c.delta, c.additive), c.target) << c.delta;
        ASSERT_EQ(g_added.size(), 1u);
        expect_desc(g_added[0], "ui_canvas_zoom", "BOUNDS_SET_SCALE(ARG('0'))", 1.0f, c.target);
    }
}

// The x fit is 100/400 = 0.25 and the y fit is 100/200 = 0.5. The larger one, 0.5, is the floor.
TEST_F(CanvasStarters, ZoomFitUsesYOnlyWhenLarger) {
    zoom_setup z(&response, 100.0f, 100.0f, 400.0f, 200.0f); // fit 0.5 from y
    EXPECT_FLOAT_EQ(property_chain_lerp_scale(&z.context, -10.0f, 1), 0.5f);
}

// The fit 300/100 = 3 lies above the 2.5 ceiling, so both directions land on 2.5. The added
// transition even starts from 2.5, not from the stored scale of 1.
TEST_F(CanvasStarters, ZoomOfACanvasThatFitsAtThreeStaysAtTwoAndAHalf) {
    zoom_setup z(&response, 300.0f, 300.0f, 100.0f, 100.0f);
    EXPECT_FLOAT_EQ(property_chain_lerp_scale(&z.context, -1.0f, 1), 2.5f);
    EXPECT_FLOAT_EQ(property_chain_lerp_scale(&z.context, 1.0f, 1), 2.5f);
    ASSERT_EQ(g_added.size(), 2u);
    expect_desc(g_added[0], "ui_canvas_zoom", "BOUNDS_SET_SCALE(ARG('0'))", 2.5f, 2.5f);
}

// With a running zoom, the step is taken from its target 1.4, not from the scale: 1.4 + 0.2 = 1.6.
// The transition restarts from what it shows now, 1.3, and no new one is added.
TEST_F(CanvasStarters, ZoomRedirectsARunningTransition) {
    zoom_setup z(&response, 100.0f, 100.0f, 200.0f, 400.0f);
    transition_record running{};
    running.time = 0.004f;
    running.output = f32v(1.3f);
    running.value_c = f32v(1.4f);
    z.context.running = &running;
    EXPECT_FLOAT_EQ(property_chain_lerp_scale(&z.context, 1.0f, 1), 1.6f);
    EXPECT_TRUE(g_added.empty());
    EXPECT_TRUE(same(running.value_a, f32v(1.3f)));
    EXPECT_FLOAT_EQ(f32_of(running.value_c), 1.6f);
    EXPECT_EQ(running.time, 0.0f);
    EXPECT_EQ(running.restart, 1);
    EXPECT_EQ(running.restart_flag, 1);
}

} // namespace
