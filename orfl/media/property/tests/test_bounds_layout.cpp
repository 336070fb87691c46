// The bounds and layout functions as world creation registers them into the UI property system,
// called through the entity stand-in with the ui stand-in's bounds, input and font systems.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "orfl/media/property/property_handlers.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/base/property_value.h"
#include "media/ui_canvas.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "standin/ui/ui_hooks.h"

namespace {

using chain_test::f32_value;
using chain_test::pointer_value;
using chain_test::text_value;
using chain_test::u64_value;

// Type hash carried by every UI entity value built here. call() looks functions up under
// PROPERTY_ENTITY with this hash, so a value carrying another hash (the GFX case below) reaches
// different registrations.
constexpr u32 UI = ENTITY_WORLD_UI;
// World creation makes UI entities of its own; the tests' trees live above them.
constexpr u16 BASE = 1000;
// Zero stays zero, so ui_entity(0) keeps naming no entity, which the mismatch rows rely on. Any
// other local id is shifted, for example 12 becomes 1012. Locals above 64535 would wrap in the u16
// cast; the tests use only ids below 100.
u16 id_of(u16 local) {
    return local != 0 ? (u16)(BASE + local) : (u16)0;
}

// A one-count entity value whose payload is the shifted id. It serves both as the self value and
// as entity arguments. Fields not set stay zero, so two values built from the same id compare
// equal under same().
property_value ui_entity(u16 id) {
    property_value v{};
    v.type = PROPERTY_ENTITY;
    v.type_hash = UI;
    v.count = 1;
    v.payload = id_of(id);
    return v;
}
// Returns the sentinel -12345 unless the value is exactly one F32. A function that answers the
// wrong type therefore fails the comparison instead of being read as a float. The memcpy takes the
// first four bytes of the payload.
f32 f32_of(const property_value& v) {
    f32 x = -12345.0f;
    if (v.type == PROPERTY_F32 && v.count == 1) std::memcpy(&x, &v.payload, 4);
    return x;
}
// Byte-wise comparison of whole values, so type, hash, count and payload must all agree. Used to
// check that a function answered its self value unchanged.
bool same(const property_value& a, const property_value& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Id table handed out in place of the entity module's (the id system is another family's).
hashed_name g_ids[65536];
// Installed over the entity API's id lookup. Entries are indexed by entity id and cover every u16,
// so a test names an entity by filling its slot in g_ids.
void test_get_ids(const entity_component_system*, const hashed_name** out) {
    *out = g_ids;
}

// Each test starts from a reset UI state, emptied layout tables, zeroed names and the replaced id
// lookup. The fixture resolves functions by name from the entity library and the UI library.
// Functions are then called through the UI property system with a chain call it builds.
class BoundsLayout : public GsyncTest {
  protected:
    void SetUp() override {
        GsyncTest::SetUp();
        auto e = [](const char* name) { return shared_shared_load_function(library_, name); };
        auto u = [](const char* name) { return shared_shared_load_function(ui_library_, name); };
        call_ = (standin_entity_call_property_fn*)e("standin_entity_call_property");
        set_context_ = (standin_entity_set_context_fn*)e("standin_entity_set_context");
        set_header_ = (standin_entity_set_texture_header_fn*)e("standin_entity_set_texture_header");
        transitions_ = (standin_entity_added_transitions_fn*)e("standin_entity_added_transitions");
        clear_ = (standin_entity_clear_layout_tables_fn*)e("standin_entity_clear_layout_tables");
        bounds_set_ = (standin_ui_bounds_set_fn*)u("standin_ui_bounds_set");
        set_mouse_ = (standin_ui_set_last_mouse_fn*)u("standin_ui_set_last_mouse");
        max_width_ = (standin_ui_font_max_width_fn*)u("standin_ui_font_max_width");
        contains_ = (standin_ui_contain_calls_fn*)u("standin_ui_contain_calls");
        // A fatal failure here ends SetUp, so no test body runs with a null function pointer.
        ASSERT_TRUE(call_ && set_context_ && set_header_ && transitions_ && clear_ && bounds_set_ &&
                    set_mouse_ && max_width_ && contains_);
        ((void (*)())u("standin_ui_reset"))();
        // Clears the tables that record layout side effects. ClampToParentMargins counts contain
        // calls from zero, so records left from an earlier test would break its counts.
        clear_();
        // The original lookup is saved so TearDown can put it back; the pointer is global and
        // outlives the test.
        saved_get_ids_ = g_entity_api.id_component_system_get_ids;
        g_entity_api.id_component_system_get_ids = test_get_ids;
        // Names written by one test, such as "panel" in IntersectsParent, must not match in the
        // next.
        std::memset(g_ids, 0, sizeof(g_ids));
    }
    void TearDown() override {
        // Restored before the base TearDown, which may still use the entity API.
        g_entity_api.id_component_system_get_ids = saved_get_ids_;
        GsyncTest::TearDown();
    }
    const void* bounds() { return &state_->ui_world.systems.bounds; }
    // Passes only the x, y, width, height rectangle, with the other three inputs null. scale()
    // passes only the third pointer.
    void rect(u16 e, f32 x, f32 y, f32 w, f32 h) {
        const f32 r[4] = {x, y, w, h};
        bounds_set_(bounds(), id_of(e), r, nullptr, nullptr, nullptr);
    }
    void scale(u16 e, f32 sx, f32 sy) {
        const f32 s[2] = {sx, sy};
        bounds_set_(bounds(), id_of(e), nullptr, nullptr, s, nullptr);
    }
    // Four floats per id, indexed by the shifted id. Entity 5 is id 1005, read from floats 4020 to
    // 4023.
    std::vector<f32> rect_of(u16 e) {
        const f32* r = g_ui_api.bounds_component_system_get_bounds((bounds_component_system*)bounds());
        const u32 i = id_of(e);
        return {r[4u * i], r[4u * i + 1], r[4u * i + 2], r[4u * i + 3]};
    }
    // Two floats per id, x scale then y scale.
    std::vector<f32> scale_of(u16 e) {
        const f32* s = g_ui_api.bounds_component_system_get_scale((bounds_component_system*)bounds());
        const u32 i = id_of(e);
        return {s[2u * i], s[2u * i + 1]};
    }
    void parent(u16 child, u16 p) {
        g_entity_api.family_component_system_set_relation(state_->ui_family, id_of(child), id_of(p), 0);
    }
    // Calls the function registered for the self value's type; false when none is registered.
    bool call(const char* name, const property_value& self, const std::vector<property_value>& args,
              property_value* out, u64* bytes = nullptr, u64 scratch = sizeof(scratch_)) {
        // The chain call carries the scratch buffer. Its capacity can be lowered below the
        // buffer's size, which MousePosition uses to test a result that does not fit.
        property_chain_call c{};
        c.scratch = scratch_;
        c.scratch_capacity = scratch;
        c.self = self;
        c.result = out;
        // Points into the caller's vector, so the pointer is valid only for this call. The cast
        // drops const because the call struct holds a non-const pointer.
        c.args = (property_value*)args.data();
        // Narrowed to u8; the rows here pass at most four arguments.
        c.arg_count = (u8)args.size();
        u64 used = 0;
        // Entity selves are looked up under PROPERTY_ENTITY with the UI hash. Any other self, such
        // as the f32 of the mouse rows or the typed pointer of MATCH_ENTRY_HEIGHT, is looked up
        // with type and hash 0.
        const bool found = self.type == PROPERTY_ENTITY
                               ? call_(state_->ui_property, name, PROPERTY_ENTITY, UI, &c, &used)
                               : call_(state_->ui_property, name, 0, 0, &c, &used);
        // Reports how many scratch bytes the call used, so MousePosition can check 8 against 0.
        if (bytes != nullptr) *bytes = used;
        return found;
    }
    // EXPECT rather than ASSERT, so a missing function records a failure and the row still runs
    // against the zero-initialised value.
    property_value run(const char* name, const property_value& self,
                       const std::vector<property_value>& args = {}) {
        property_value out{};
        EXPECT_TRUE(call(name, self, args, &out)) << name;
        return out;
    }

    standin_entity_call_property_fn* call_ = nullptr;
    standin_entity_set_context_fn* set_context_ = nullptr;
    standin_entity_set_texture_header_fn* set_header_ = nullptr;
    standin_entity_added_transitions_fn* transitions_ = nullptr;
    standin_entity_clear_layout_tables_fn* clear_ = nullptr;
    standin_ui_bounds_set_fn* bounds_set_ = nullptr;
    standin_ui_set_last_mouse_fn* set_mouse_ = nullptr;
    standin_ui_font_max_width_fn* max_width_ = nullptr;
    standin_ui_contain_calls_fn* contains_ = nullptr;
    // Holds the entity API's id lookup from SetUp until TearDown restores it.
    decltype(g_entity_api.id_component_system_get_ids) saved_get_ids_ = nullptr;
    // Aligned to 8 so an ivec2 written there can be read back. A pointer result is checked against
    // this buffer's address.
    alignas(8) u8 scratch_[64]{};
};

TEST_F(BoundsLayout, ReadsFieldsAndSumsAncestors) {
    // 10 <- 11 <- 12
    parent(11, 10);
    parent(12, 11);
    // Global values add every ancestor's own position. Global x of 12 is 1.5 + 10 + 100 = 111.5,
    // and global y of 11 is 20 + 200 = 220. The root 10 answers just its own x, 100.
    rect(10, 100, 200, 800, 600);
    rect(11, 10, 20, 300, 200);
    rect(12, 1.5f, 2.5f, 30, 40);
    struct row {
        const char* name;
        u16 entity;
        f32 expected;
    } rows[] = {
        {"BOUNDS_X", 12, 1.5f},          {"BOUNDS_Y", 12, 2.5f},          {"BOUNDS_WIDTH", 12, 30},
        {"BOUNDS_HEIGHT", 12, 40},       {"BOUNDS_GLOBAL_X", 12, 111.5f}, {"BOUNDS_GLOBAL_Y", 12, 222.5f},
        {"BOUNDS_GLOBAL_X", 10, 100.0f}, {"BOUNDS_GLOBAL_Y", 11, 220.0f},
    };
    // Plain x, y, width and height read the entity's own rectangle only.
    for (const row& r : rows)
        EXPECT_EQ(f32_of(run(r.name, ui_entity(r.entity))), r.expected) << r.name << " of " << r.entity;
}

TEST_F(BoundsLayout, SettersChangeTheRectangleAndAnswerSelfOrNone) {
    // One ivec2 delta feeds the X and Y rows. X uses 7 and Y uses -2: add gives 10 + 7 = 17 and 20
    // - 2 = 18, subtract gives 3 and 22.
    const i32 ivec[2] = {7, -2};
    const property_value delta = pointer_value(PROPERTY_TYPE_IVEC2, ivec);
    struct row {
        const char* name;
        std::vector<property_value> args;
        std::vector<f32> rect; // after, from x 10, y 20, width 30, height 40
        bool returns_self;
    } rows[] = {
        {"BOUNDS_SET_X", {f32_value(5)}, {5, 20, 30, 40}, true},
        {"BOUNDS_SET_Y", {text_value("-8.5")}, {10, -8.5f, 30, 40}, true},
        {"BOUNDS_ADD_X", {delta}, {17, 20, 30, 40}, true},
        {"BOUNDS_ADD_Y", {delta}, {10, 18, 30, 40}, true},
        {"BOUNDS_ADD_X", {f32_value(2.5f)}, {12.5f, 20, 30, 40}, true},
        {"BOUNDS_SUB_X", {delta}, {3, 20, 30, 40}, false},
        {"BOUNDS_SUB_Y", {delta}, {10, 22, 30, 40}, false},
        {"BOUNDS_SUB_X", {f32_value(4)}, {6, 20, 30, 40}, false},
        {"BOUNDS_SET_WIDTH", {f32_value(64)}, {10, 20, 64, 40}, false},
        {"BOUNDS_SET_HEIGHT", {f32_value(65)}, {10, 20, 30, 65}, false},
        {"BOUNDS_SET_POS", {delta}, {7, -2, 30, 40}, false},
        {"BOUNDS_SET_POS", {f32_value(1), f32_value(2)}, {1, 2, 30, 40}, false},
        // One argument that is no IVEC2 is a mismatch: nothing moves.
        {"BOUNDS_SET_POS", {f32_value(1)}, {10, 20, 30, 40}, false},
    };
    for (const row& r : rows) {
        // The rectangle is reset before each row, so every row starts from 10, 20, 30, 40.
        rect(5, 10, 20, 30, 40);
        const property_value out = run(r.name, ui_entity(5), r.args);
        EXPECT_EQ(rect_of(5), r.rect) << r.name;
        // Only SET_X, SET_Y, ADD_X and ADD_Y answer self. The subtract, width, height and position
        // setters answer none.
        if (r.returns_self)
            EXPECT_TRUE(same(out, ui_entity(5))) << r.name;
        else
            EXPECT_EQ(out.type, PROPERTY_NONE) << r.name;
    }
}

TEST_F(BoundsLayout, ScaleTakesOneOrTwoArguments) {
    struct row {
        std::vector<property_value> args;
        std::vector<f32> scale;
    } rows[] = {
        {{f32_value(2)}, {2, 2}},
        {{f32_value(2), f32_value(3)}, {2, 3}},
        {{f32_value(2), f32_value(3), f32_value(4)}, {1, 1}},
        {{}, {1, 1}},
    };
    for (const row& r : rows) {
        // Reset to 1, 1 so the three-argument and empty rows show that nothing was written. One
        // argument sets both axes and two set x and y.
        scale(6, 1, 1);
        EXPECT_EQ(run("BOUNDS_SET_SCALE", ui_entity(6), r.args).type, PROPERTY_NONE);
        EXPECT_EQ(scale_of(6), r.scale) << r.args.size() << " arguments";
    }
}

TEST_F(BoundsLayout, ClampToParentMargins) {
    const f32 nan = std::nanf("");
    struct row {
        std::vector<property_value> args;
        f32 h, v;
    } rows[] = {
        {{}, 0, 0},
        {{f32_value(-5)}, 0, 0},
        {{f32_value(3)}, 3, 3},
        {{f32_value(4), f32_value(6)}, 4, 6},
        {{f32_value(nan), f32_value(6)}, 0, 6},
        {{f32_value(4), f32_value(6), f32_value(8)}, 0, 0},
    };
    // Running count of contain calls. Each row must add exactly one record, and the six rows stay
    // below the capacity of 8.
    u64 n = 0;
    for (const row& r : rows) {
        EXPECT_TRUE(same(run("BOUNDS_CLAMP_TO_PARENT", ui_entity(7), r.args), ui_entity(7)));
        standin_ui_contain_call calls[8];
        // ASSERT, so calls[n - 1] is read only when exactly n records exist.
        ASSERT_EQ(contains_(calls, 8), ++n);
        EXPECT_EQ(calls[n - 1].entity, id_of(7));
        // Per the rows: a negative or NaN margin becomes 0, one margin serves both axes, and three
        // arguments leave both at 0.
        EXPECT_EQ(calls[n - 1].horizontal_margin, r.h) << r.args.size() << " arguments";
        EXPECT_EQ(calls[n - 1].vertical_margin, r.v) << r.args.size() << " arguments";
    }
}

TEST_F(BoundsLayout, PositionPercentageInTheParentsFreeRoom) {
    parent(21, 20);
    struct row {
        f32 x, width, parent_width;
        f32 expected;
    } rows[] = {
        {0, 100, 100, 0},  // 0 / 0
        {10, 100, 100, 1}, // positive over no room
        {-10, 100, 100, 0}, {40, 20, 100, 0.5f}, {-5, 20, 100, 0}, {90, 20, 100, 1},
    };
    for (const row& r : rows) {
        // Parent and child are square with x equal to y, so the X and Y percentages share one
        // expected value.
        rect(20, 0, 0, r.parent_width, r.parent_width);
        rect(21, r.x, r.x, r.width, r.width);
        // Expected is x over the free room (parent width minus width), held to 0..1. With room 80,
        // 40 gives 0.5, -5 gives 0 and 90 gives 1. With no room, a positive x gives 1, and zero or
        // negative gives 0.
        EXPECT_EQ(f32_of(run("BOUNDS_GET_X_POS_PERCENTAGE", ui_entity(21))), r.expected) << r.x;
        EXPECT_EQ(f32_of(run("BOUNDS_GET_Y_POS_PERCENTAGE", ui_entity(21))), r.expected) << r.x;
    }
}

TEST_F(BoundsLayout, IntersectsParent) {
    // 30 <- 31 <- 32 <- 33; 31 carries the id "panel".
    parent(31, 30);
    parent(32, 31);
    parent(33, 32);
    rect(30, 1000, 1000, 50, 50);
    rect(31, 100, 100, 500, 500);
    rect(32, 50, 50, 200, 100);
    const char* panel = "panel";
    // Gives id 1031 both a name and a hash, so the ancestor can be matched by a text argument or
    // by a u64 hash argument.
    std::strcpy(g_ids[id_of(31)].name, panel);
    g_ids[id_of(31)].hash = km_hash(panel, 5);
    struct row {
        f32 x, y;
        std::vector<property_value> args;
        bool expected;
    } rows[] = {
        {10, 10, {}, true},
        {-11, 10, {}, false}, // x + width < 0
        {-10, 10, {}, true},  // touching
        {201, 10, {}, false}, // x > parent width
        {10, 101, {}, false}, // y > parent height
        // Summed up to the named ancestor (32 adds 50, 31 stops): x 150 + 50 is still within 200.
        {150, 10, {text_value("panel")}, true},
        {150, 40, {u64_value(km_hash(panel, 5))}, true},
        {150, 60, {u64_value(km_hash(panel, 5))}, false}, // y 60 + 50 > 100
        {-55, -55, {text_value("panel")}, true},          // -55 + 50 + 10 >= 0
        {-55, -55, {}, false},
        // A name no ancestor has: summed to the top (adds 50 + 100 + 1000).
        {150, 10, {text_value("nobody")}, false},
        {-1150, -1150, {text_value("nobody")}, true},
    };
    for (const row& r : rows) {
        // Entity 33 is 10 by 10. Without arguments it is compared with its parent 32, sized 200 by
        // 100: x -11 ends at -1 and misses, x -10 ends at 0 and touches.
        rect(33, r.x, r.y, 10, 10);
        const property_value out = run("BOUNDS_INTERSECTS_PARENT", ui_entity(33), r.args);
        EXPECT_EQ(out.type, PROPERTY_BOOL);
        // In every row the bounds compared against are 32's, 200 by 100; only the offsets summed
        // into the position change. For "nobody", x 150 becomes 1300, past 200. x -1150 becomes 0
        // and touches.
        EXPECT_EQ(out.payload, r.expected ? 1u : 0u) << r.x << ", " << r.y << " args " << r.args.size();
    }
}

TEST_F(BoundsLayout, HandleFollowsTheCanvas) {
    // Canvas 41 in 40, handle 43 in track 42.
    parent(41, 40);
    parent(43, 42);
    rect(40, 0, 0, 100, 100);
    rect(42, 0, 0, 200, 200);
    struct row {
        f32 canvas_x, canvas_width, handle_width;
        f32 expected; // handle x, from 5
    } rows[] = {
        {-75, 400, 40, 40},   // f = 75 / 300 = 0.25 of the room 160
        {-600, 400, 40, 160}, // past the end: f = 1
        {20, 400, 40, 0},     // before the start: f = 0
        {0, 50, 40, 80},      // a canvas narrower than its frame: f stays 0.5
        {-75, 400, 300, 5},   // a handle wider than its track: unchanged
    };
    for (const row& r : rows) {
        // Square canvas at x equal to y, so the X and Y setters expect the same handle position.
        rect(41, r.canvas_x, r.canvas_x, r.canvas_width, r.canvas_width);
        rect(43, 5, 5, r.handle_width, r.handle_width);
        // f is minus the canvas x over (canvas width minus frame width), held to 0..1. The handle
        // goes to f times (track width minus handle width). With no room on either side, the
        // handle stays where it was.
        EXPECT_EQ(run("BOUNDS_SET_X_FROM_CANVAS", ui_entity(43), {ui_entity(41)}).type, PROPERTY_NONE);
        EXPECT_EQ(rect_of(43)[0], r.expected) << r.canvas_x << " " << r.canvas_width;
        run("BOUNDS_SET_Y_FROM_CANVAS", ui_entity(43), {ui_entity(41)});
        EXPECT_EQ(rect_of(43)[1], r.expected) << r.canvas_x << " " << r.canvas_width;
    }
}

TEST_F(BoundsLayout, ScrollMovesTheCanvasByTheHandlesMovement) {
    parent(51, 50);
    parent(53, 52);
    rect(50, 0, 0, 100, 100);
    rect(52, 0, 0, 200, 200);
    // Track 200 less handle 40 leaves 160 of room for the handle. Frame 100 against canvas 400
    // leaves 300 of range for the canvas.
    rect(53, 0, 0, 40, 40);
    scale(51, 2, 4);
    const i32 ivec[2] = {20, -40};
    struct row {
        f32 canvas_width;
        property_value delta;
        f32 x, y; // canvas position after, from 0, 0
    } rows[] = {
        {400, f32_value(0), 0, 0},
        // f = 20 / 160; range 300 over the scale 2 (x) and 4 (y).
        {400, f32_value(20), -18.75f, -9.375f},
        {400, f32_value(1000), -150, -75}, // f held at 1
        {400, f32_value(-1000), 150, 75},
        {50, f32_value(20), 0, 0}, // canvas narrower than its frame
        {400, pointer_value(PROPERTY_TYPE_IVEC2, ivec), -18.75f, 18.75f},
    };
    for (const row& r : rows) {
        // The canvas is reset to 0, 0 each row, so each expected position is one scroll from the
        // origin.
        rect(51, 0, 0, r.canvas_width, r.canvas_width);
        EXPECT_EQ(run("SCROLL_X", ui_entity(53), {ui_entity(51), r.delta}).type, PROPERTY_NONE);
        // With the ivec2 delta, Y uses -40. f is -40 / 160 = -0.25, and the canvas moves +0.25 ×
        // 300 / 4 = 18.75.
        run("SCROLL_Y", ui_entity(53), {ui_entity(51), r.delta});
        EXPECT_EQ(rect_of(51)[0], r.x) << r.canvas_width;
        EXPECT_EQ(rect_of(51)[1], r.y) << r.canvas_width;
    }
    // A canvas of scale 0 would go to infinity: it stays.
    scale(51, 0, 0);
    rect(51, 0, 0, 400, 400);
    run("SCROLL_X", ui_entity(53), {ui_entity(51), f32_value(20)});
    EXPECT_EQ(rect_of(51)[0], 0.0f);
}

TEST_F(BoundsLayout, ZoomToAPointAtOnce) {
    parent(61, 60);
    rect(60, 0, 0, 800, 600);
    rect(61, 7, 7, 2000, 2000);
    scale(61, 2, 2);
    EXPECT_EQ(run("CANVAS_ZOOM_TO", ui_entity(61), {f32_value(100), f32_value(50)}).type, PROPERTY_NONE);
    EXPECT_EQ(rect_of(61)[0], 100.0f); // 800 * 0.5 / 2 - 100
    EXPECT_EQ(rect_of(61)[1], 100.0f); // 600 * 0.5 / 2 - 50
    EXPECT_EQ(scale_of(61), (std::vector<f32>{2, 2}));
    // Zoom 4 with a duration of 0. x becomes 800 × 0.5 / 4 - 100 = 0, y becomes 600 × 0.5 / 4 - 50
    // = 25, and the scale becomes 4 at once.
    run("CANVAS_ZOOM_TO", ui_entity(61), {f32_value(100), f32_value(50), f32_value(4), f32_value(0)});
    EXPECT_EQ(rect_of(61)[0], 0.0f);
    EXPECT_EQ(rect_of(61)[1], 25.0f);
    EXPECT_EQ(scale_of(61), (std::vector<f32>{4, 4}));
    // A null buffer with capacity 0 asks only for the count: a zero duration queues no
    // transitions.
    EXPECT_EQ(transitions_(&state_->ui_world.systems.transition, id_of(61), nullptr, 0), 0u);
    // A zoom of 0 has no point to centre: nothing changes.
    run("CANVAS_ZOOM_TO", ui_entity(61), {f32_value(100), f32_value(50), f32_value(0)});
    EXPECT_EQ(rect_of(61)[0], 0.0f);
    EXPECT_EQ(scale_of(61), (std::vector<f32>{4, 4}));
}

TEST_F(BoundsLayout, ZoomToAPointOverTransitions) {
    parent(61, 60);
    rect(60, 0, 0, 800, 600);
    rect(61, 7, 9, 2000, 2000);
    scale(61, 2, 2);
    // The same zoom as in the previous test, now over 0.5. The targets 0 and 25 are queued, not
    // applied.
    run("CANVAS_ZOOM_TO", ui_entity(61), {f32_value(100), f32_value(50), f32_value(4), f32_value(0.5f)});
    EXPECT_EQ(rect_of(61)[0], 7.0f); // nothing moves at once
    transition_desc d[4];
    // Room for four descriptors, so a fourth transition would show in the count.
    ASSERT_EQ(transitions_(&state_->ui_world.systems.transition, id_of(61), d, 4), 3u);
    struct row {
        const char* chain;
        f32 end, from, to;
    } rows[] = {
        {"BOUNDS_SET_SCALE(ARG('0'))", 1.0f, 2, 4},
        {"BOUNDS_SET_X(ARG('0'))", 0.5f, 7, 0},
        {"BOUNDS_SET_Y(ARG('0'))", 0.5f, 9, 25},
    };
    // In order, scale, x and y. The scale transition ends at 1.0 and the positions at 0.5, each
    // from the current value to the immediate zoom's target.
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_STREQ(d[i].chain, rows[i].chain);
        EXPECT_EQ(d[i].curve, km_hash("lerp", 4));
        EXPECT_EQ(d[i].id, km_hash("ui_canvas_zoom", 14));
        EXPECT_EQ(d[i].start_time, 0.0f);
        EXPECT_EQ(d[i].end_time, rows[i].end) << rows[i].chain;
        EXPECT_EQ(d[i].one, 1000.0f);
        EXPECT_EQ(f32_of(d[i].from), rows[i].from) << rows[i].chain;
        EXPECT_EQ(f32_of(d[i].to), rows[i].to) << rows[i].chain;
    }
}

TEST_F(BoundsLayout, MatchEntryHeightCentresTheRow) {
    // List 71 with rows 72, 73, 74 (contexts: records a, b, c); handle 76 in track 75.
    const u64 records[3] = {1, 2, 3};
    const u32 kind = PROPERTY_TYPE_SAVEGAME_INFO;
    for (u16 i = 0; i < 3; ++i) {
        parent((u16)(72 + i), 71);
        const property_value ctx = pointer_value(kind, &records[i]);
        // Each row entity gets a typed pointer to its record as its context. The function finds
        // the row whose context matches the self value.
        set_context_(state_->ui_property, id_of((u16)(72 + i)), &ctx);
    }
    parent(76, 75);
    rect(71, 0, 0, 300, 1000);
    rect(72, 0, 0, 300, 100);
    rect(73, 0, 600, 300, 100);
    rect(74, 0, 950, 300, 50);
    rect(75, 0, 0, 20, 200);
    rect(76, 0, 30, 20, 50);
    // The list comes first and the handle second. In these rows, the 100 and 800 in t equal half
    // the track's height and the list height minus the track height.
    const std::vector<property_value> args = {ui_entity(71), ui_entity(76)};
    // G = 150, c = 0.2; row 73: t = (600 + 50 - 100) / 800 = 0.6875, d = 0.4875 * 150.
    EXPECT_FLOAT_EQ(f32_of(run("MATCH_ENTRY_HEIGHT", pointer_value(kind, &records[1]), args)), 73.125f);
    // Row 74 would take the handle past the end of its track: held at G - y.
    EXPECT_EQ(f32_of(run("MATCH_ENTRY_HEIGHT", pointer_value(kind, &records[2]), args)), 120.0f);
    // Row 72: t = (50 - 100) / 800 < 0: held at -y.
    EXPECT_EQ(f32_of(run("MATCH_ENTRY_HEIGHT", pointer_value(kind, &records[0]), args)), -30.0f);
    // A record no row carries answers 0, as do the following rows. These are a recipe kind, a zero
    // count, an f32 self, and the track passed where the list belongs.
    const u64 stranger = 9;
    EXPECT_EQ(f32_of(run("MATCH_ENTRY_HEIGHT", pointer_value(kind, &stranger), args)), 0.0f);
    EXPECT_EQ(f32_of(run("MATCH_ENTRY_HEIGHT", pointer_value(PROPERTY_TYPE_RECIPE, &records[1]), args)),
              0.0f);
    property_value empty = pointer_value(kind, &records[1]);
    empty.count = 0;
    EXPECT_EQ(f32_of(run("MATCH_ENTRY_HEIGHT", empty, args)), 0.0f);
    EXPECT_EQ(f32_of(run("MATCH_ENTRY_HEIGHT", f32_value(3), args)), 0.0f);
    EXPECT_EQ(
        f32_of(run("MATCH_ENTRY_HEIGHT", pointer_value(kind, &records[1]), {ui_entity(75), ui_entity(76)})),
        0.0f);
    // A list exactly as tall as the handle's track: t = 550 / 0 takes the handle to the end of its
    // track; with the row in the middle, t = 0 / 0 is no movement rather than not a number.
    rect(71, 0, 0, 300, 200);
    EXPECT_EQ(f32_of(run("MATCH_ENTRY_HEIGHT", pointer_value(kind, &records[1]), args)), 120.0f);
    rect(71, 0, 0, 300, 1300);
    rect(75, 0, 0, 20, 1300);
    EXPECT_EQ(f32_of(run("MATCH_ENTRY_HEIGHT", pointer_value(kind, &records[1]), args)), 0.0f);
}

TEST_F(BoundsLayout, MousePosition) {
    // Last mouse position 12, -3, read back by the three functions below. Their f32 self is only a
    // non-entity value.
    set_mouse_(&state_->ui_world.systems.input, 12, -3);
    property_value out = run("MOUSE_LAST_X", f32_value(0));
    EXPECT_EQ(out.type, PROPERTY_I64);
    EXPECT_EQ(out.payload, 12u);
    // The 32-bit coordinate in the low half, 0 in the high half.
    EXPECT_EQ(run("MOUSE_LAST_Y", f32_value(0)).payload, 0xFFFFFFFDu);
    u64 bytes = 0;
    ASSERT_TRUE(call("MOUSE_LAST_POS", f32_value(0), {}, &out, &bytes));
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(out.type, PROPERTY_TYPED_POINTER);
    EXPECT_EQ(out.type_hash, PROPERTY_TYPE_IVEC2);
    // The result points at the caller's scratch, where 8 bytes hold x then y as i32.
    ASSERT_EQ(out.payload, (u64)(uintptr_t)scratch_);
    i32 xy[2];
    std::memcpy(xy, scratch_, 8);
    EXPECT_EQ(xy[0], 12);
    EXPECT_EQ(xy[1], -3);
    // Too little scratch: none, nothing written.
    std::memset(scratch_, 0xAB, sizeof(scratch_));
    // A capacity of 7 is one short of an ivec2.
    ASSERT_TRUE(call("MOUSE_LAST_POS", f32_value(0), {}, &out, &bytes, 7));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    EXPECT_EQ(scratch_[0], 0xAB);
}

TEST_F(BoundsLayout, TextureSizeFromTheHeader) {
    u8 header[72] = {};
    const u32 width = 640, height = 480;
    // Width and height are copied in native u32 layout at offsets 16 and 20 of the header for
    // texture index 1 of entity 8.
    std::memcpy(header + 16, &width, 4);
    std::memcpy(header + 20, &height, 4);
    set_header_(&state_->ui_world.systems.texture, id_of(8), 1, header);
    struct row {
        const char* name;
        property_value index;
        u64 expected;
    } rows[] = {
        {"TEXTURE_WIDTH", f32_value(1), 640},
        {"TEXTURE_HEIGHT", text_value("1"), 480},
        {"TEXTURE_WIDTH", f32_value(2), 0}, // no such texture: the zeroed header
    };
    for (const row& r : rows) {
        // The index argument picks the texture. A text "1" works like f32 1, and an index with no
        // header reads zeros.
        const property_value out = run(r.name, ui_entity(8), {r.index});
        EXPECT_EQ(out.type, PROPERTY_U64);
        EXPECT_EQ(out.payload, r.expected) << r.name;
    }
}

TEST_F(BoundsLayout, MaxWidthOfTheText) {
    EXPECT_TRUE(same(run("SET_MAX_WIDTH", ui_entity(9), {f32_value(321)}), ui_entity(9)));
    // The width is recorded for the entity in the font system, and the call still answers self.
    EXPECT_EQ(max_width_(id_of(9)), 321.0f);
}

// Values that are not what the function needs change nothing; the functions that answer self still
// do (so a chain goes on with the same value), the others answer none.
TEST_F(BoundsLayout, MismatchesAndMissingArgumentsChangeNothing) {
    rect(5, 10, 20, 30, 40);
    // Same id, but tagged with the GFX hash.
    property_value gfx = ui_entity(5);
    gfx.type_hash = ENTITY_WORLD_GFX;
    const u64 other = 4;
    property_value out{};
    struct row {
        const char* name;
        property_value self;
        std::vector<property_value> args;
        bool answers_self;
    } rows[] = {
        {"BOUNDS_SET_X", ui_entity(5), {}, true},
        {"BOUNDS_SET_X", ui_entity(0), {f32_value(1)}, true},
        {"BOUNDS_SET_Y", ui_entity(5), {}, true},
        {"BOUNDS_SET_Y", ui_entity(0), {f32_value(1)}, true},
        {"BOUNDS_ADD_X", ui_entity(5), {}, true},
        {"BOUNDS_ADD_X", ui_entity(0), {f32_value(1)}, true},
        {"BOUNDS_ADD_Y", ui_entity(5), {}, true},
        {"BOUNDS_CLAMP_TO_PARENT", ui_entity(0), {}, true},
        {"SET_MAX_WIDTH", ui_entity(5), {}, true},
        {"SET_MAX_WIDTH", ui_entity(0), {f32_value(1)}, true},
        {"BOUNDS_SUB_X", ui_entity(5), {}, false},
        {"BOUNDS_SET_WIDTH", ui_entity(0), {f32_value(1)}, false},
        {"SCROLL_X", ui_entity(5), {ui_entity(6)}, false},
        {"CANVAS_ZOOM_TO", ui_entity(5), {f32_value(1)}, false},
        {"BOUNDS_SET_X_FROM_CANVAS", ui_entity(5), {text_value("canvas")}, false},
        {"TEXTURE_WIDTH", ui_entity(5), {}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.name << " on entity " << r.self.payload << " with "
                                        << r.args.size() << " arguments");
        // Any function that leaves the result unwritten would show 77 here and fail both branches.
        out = u64_value(77); // whatever the function leaves unwritten shows
        ASSERT_TRUE(call(r.name, r.self, r.args, &out));
        if (r.answers_self) {
            EXPECT_TRUE(same(out, r.self));
        } else {
            EXPECT_EQ(out.type, PROPERTY_NONE);
        }
        // Checked after every row, since no row may move entity 5.
        EXPECT_EQ(rect_of(5), (std::vector<f32>{10, 20, 30, 40}));
    }
    // A typed pointer of another kind is no delta: nothing is added.
    run("BOUNDS_ADD_X", ui_entity(5), {pointer_value(PROPERTY_TYPE_VEC3, &other)});
    EXPECT_EQ(rect_of(5), (std::vector<f32>{10, 20, 30, 40}));
    // A GFX entity does not reach the UI entity's function.
    {
        property_chain_call c{};
        c.self = gfx;
        c.result = &out;
        u64 bytes = 0;
        // The UI functions are registered under the UI hash only, so lookup under the GFX hash
        // finds nothing.
        EXPECT_FALSE(
            call_(state_->ui_property, "BOUNDS_SET_X", PROPERTY_ENTITY, ENTITY_WORLD_GFX, &c, &bytes));
    }
    // Called anyway, its getter refuses the GFX id.
    ASSERT_TRUE(call("BOUNDS_SET_X", ui_entity(5), {f32_value(1)}, &out));
    {
        // Calls the function directly, skipping lookup. user_data points at the UI world, as the
        // functions need in order to reach its systems.
        property_chain_call c{};
        const property_value args[1] = {f32_value(1)};
        c.self = gfx;
        c.result = &out;
        c.args = (property_value*)args;
        c.arg_count = 1;
        c.user_data = &state_->ui_world;
        property_fn_BOUNDS_SET_X(&c);
        EXPECT_TRUE(same(out, gfx)); // self, unchanged
    }
    rect(5, 10, 20, 30, 40);
    // Without the UI world (the archive tool's system) the functions answer none, or self.
    for (property_chain_function fn :
         {property_fn_BOUNDS_X, property_fn_BOUNDS_SET_X, property_fn_MOUSE_LAST_POS,
          property_fn_MATCH_ENTRY_HEIGHT, property_fn_TEXTURE_WIDTH}) {
        // With user_data left null, each function returns 0 and answers F32 0 or none.
        // BOUNDS_SET_X still answers self.
        property_chain_call c{};
        const property_value args[1] = {f32_value(1)};
        c.self = ui_entity(5);
        c.result = &out;
        c.args = (property_value*)args;
        c.arg_count = 1;
        c.scratch = scratch_;
        c.scratch_capacity = sizeof(scratch_);
        EXPECT_EQ(fn(&c), 0u);
        if (fn == property_fn_BOUNDS_SET_X) {
            EXPECT_TRUE(same(out, ui_entity(5)));
            continue;
        }
        EXPECT_TRUE(out.type == PROPERTY_NONE || (out.type == PROPERTY_F32 && f32_of(out) == 0.0f));
    }
}

// Chains the stand-in evaluates reach the functions and go on with their results.
TEST_F(BoundsLayout, ChainsSetAndRead) {
    rect(5, 10, 20, 30, 40);
    u8 scratch[256];
    property_value out{};
    const property_value self = ui_entity(5);
    const property_value args[2] = {f32_value(42), f32_value(-6)};
    // Each link takes the previous result as its self, which works because the setters answer
    // self. SET_X gives x 42, ADD_Y of -6 gives y 14, and GLOBAL_X of the unparented entity is 42.
    g_entity_api.property_component_system_evaluate_chain_string_args(
        state_->ui_property, "BOUNDS_SET_X(ARG('0')).BOUNDS_ADD_Y(ARG('1')).BOUNDS_GLOBAL_X", &self, &out,
        args, 2, scratch, sizeof(scratch));
    EXPECT_EQ(f32_of(out), 42.0f);
    EXPECT_EQ(rect_of(5), (std::vector<f32>{42, 14, 30, 40}));
}

} // namespace
