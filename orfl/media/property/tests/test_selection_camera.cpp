// Selection and camera functions through the entity stand-in's property systems of a created
// presentation world: tags, bitflags and events of the stand-in, the ui stand-in's pointer entity,
// and the media state's camera.
#include <cstring>
#include <string>
#include <vector>

#include "api/game_data.h"
#include "media/camera.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "orfl/media/entity_render/transform.h"
#include "standin/ui/ui_hooks.h"

namespace {

using chain_test::bool_value;
using chain_test::entity;
using chain_test::entity_list;
using chain_test::ids_of;
using chain_test::pointer_value;
using chain_test::text_of;
using chain_test::text_value;
using chain_test::u64_value;
// Called as none_value() wherever a call needs a self or argument that holds nothing.
const auto none_value = chain_test::none;

constexpr u32 UI = ENTITY_WORLD_UI;
constexpr u32 GFX = ENTITY_WORLD_GFX;
// Bit 4 (value 16) of an entity's bitflag word. selected_bit tests only this bit, and a later
// selection clears it on the earlier entities while their tags stay.
constexpr u32 SELECTED_BIT = 1u << 4;
constexpr u32 TYPE_FIXED_VEC3 = 0x3e7ef1eb;

// Only the address of the caller's array is stored, so the array must outlive every call that
// reads the value. In MoveToPositionForms, a count of 3 moves the camera and a count of 2 does
// not.
property_value f32_list(const f32* values, u32 count) {
    property_value v{};
    v.type = PROPERTY_F32;
    v.count = count;
    v.payload = (u64)(uintptr_t)values;
    return v;
}

// One listener call as record saw it: "SELECT" or "DESELECT", plus the ids copied out of its
// single entity argument (empty when the list held none).
struct event_seen {
    std::string name;
    std::vector<u16> ids;
};

// Each test gets function pointers from the loaded libraries, SELECT and DESELECT listeners that
// fill events_, and helpers that read tags, bit 4 and the camera's desired eye from state_.
class SelectionCamera : public GsyncTest {
  protected:
    // The base SetUp runs first because the lookups below read library_, ui_library_ and state_.
    // Any missing function ends the test in SetUp, before a null pointer could be called.
    void SetUp() override {
        GsyncTest::SetUp();
        auto f = [](const char* name) { return shared_shared_load_function(library_, name); };
        call_ = (standin_entity_call_property_fn*)f("standin_entity_call_property");
        // The returned pointer is the per-entity bit array, and n receives its length.
        // selected_bit checks both before indexing.
        get_bits_ = (u32 * (*)(entity_component_system*, u64*)) f("bitflag_component_system_get_bits");
        camera_target_ = (standin_entity_camera_target_fn*)f("standin_entity_camera_target");
        targets_reset_ = (standin_entity_camera_targets_reset_fn*)f("standin_entity_camera_targets_reset");
        set_mouse_over_ = (standin_ui_set_mouse_over_fn*)shared_shared_load_function(
            ui_library_, "standin_ui_set_mouse_over");
        ASSERT_NE(call_, nullptr);
        ASSERT_NE(get_bits_, nullptr);
        ASSERT_NE(camera_target_, nullptr);
        ASSERT_NE(targets_reset_, nullptr);
        ASSERT_NE(set_mouse_over_, nullptr);
        // Clears the overworld camera target before each test. MoveToPositionForms and
        // OverworldLookAt rely on this when they expect camera_target_ to report no target until a
        // call sets one.
        targets_reset_();
        // The listeners copy the ids: a list may live on the raiser's stack only.
        for (const char* name : {"ORFL_EVENT_SELECT", "ORFL_EVENT_DESELECT"})
            g_entity_api.event_component_system_register_listener(state_->events, name, this,
                                                                  std::strcmp(name, "ORFL_EVENT_SELECT") == 0
                                                                      ? &SelectionCamera::on_select
                                                                      : &SelectionCamera::on_deselect);
    }
    // Sets the pointer entity back to 0 so no cursor placement from
    // BelowCursorPlainAndThroughAncestors is left in place when the base teardown runs.
    void TearDown() override {
        set_mouse_over_(state_->ui_input, 0);
        GsyncTest::TearDown();
    }

    // Each SELECT or DESELECT must carry exactly one entity argument of the GFX world. Ids are
    // read only for a non-empty list, so a DESELECT_ALL with nothing selected records an empty
    // vector. The event is pushed even when a check fails, so later size assertions still count
    // it.
    static void record(void* user, const char* name, const property_value* args, u64 count) {
        auto* self = (SelectionCamera*)user;
        event_seen e{name, {}};
        EXPECT_EQ(count, 1u) << name;
        if (count >= 1) {
            EXPECT_EQ(args[0].type, PROPERTY_ENTITY);
            EXPECT_EQ(args[0].type_hash, GFX);
            if (args[0].count != 0) e.ids = ids_of(args[0]);
        }
        self->events_.push_back(e);
    }
    static void on_select(void* user, u16, const property_value* args, u64 count) {
        record(user, "SELECT", args, count);
    }
    static void on_deselect(void* user, u16, const property_value* args, u64 count) {
        record(user, "DESELECT", args, count);
    }

    // The name is looked up under the self's type_hash in the UI property system. The result
    // starts as a zeroed property_value. The scratch is scratch_ with 64 bytes unless a smaller
    // capacity is given, and bytes receives what the call reports it used.
    property_value call(const char* name, const property_value& self, std::vector<property_value> args = {},
                        u64* bytes = nullptr, u64 capacity = sizeof(scratch_)) {
        return chain_test::call_registered(call_, state_->ui_property, name, self, self.type_hash,
                                           std::move(args), property_value{}, scratch_, capacity, bytes);
    }

    bool selected_tag(u16 id) { return hooks_.has_tag(state_->tags, name_hash("CURRENTLY_SELECTED"), id); }
    // Returns false when there is no array or the id is at or past its length n, so an id is never
    // read out of range.
    bool selected_bit(u16 id) {
        u64 n = 0;
        const u32* bits = get_bits_(state_->bitflags, &n);
        return bits != nullptr && id < n && (bits[id] & SELECTED_BIT) != 0;
    }
    // The handlers tested here leave entities carrying this tag alone (CAMERA_SET_TARGET_ENTITY,
    // CAMERA_MOVE_TO) or treat them as overworld jobs (CAMERA_MOVE_TO_JOB).
    void tag_overworld(u16 id) {
        hashed_name tag{};
        std::strcpy(tag.name, "CURRENTLY_IN_OVERWORLD");
        tag.hash = name_hash("CURRENTLY_IN_OVERWORLD");
        g_entity_api.tag_component_system_tag_entities(state_->tags, &tag, &id, 1);
    }
    // Writes straight into the transform position array, indexed by entity id. CAMERA_MOVE_TO and
    // OVERWORLD_CAMERA_LOOK_AT_POS read these positions.
    void place(u16 id, f32 x, f32 y, f32 z) {
        transform_component_system_get_positions(state_->transform)[id] = {x, y, z};
    }
    // Checks desired_eye, the point the camera is heading to, not eye, its current position.
    void expect_target(f32 x, f32 y, f32 z, const char* what) {
        EXPECT_FLOAT_EQ(state_->camera.desired_eye[0], x) << what;
        EXPECT_FLOAT_EQ(state_->camera.desired_eye[1], y) << what;
        EXPECT_FLOAT_EQ(state_->camera.desired_eye[2], z) << what;
    }

    standin_entity_call_property_fn* call_ = nullptr;
    u32* (*get_bits_)(entity_component_system*, u64*) = nullptr;
    standin_entity_camera_target_fn* camera_target_ = nullptr;
    standin_entity_camera_targets_reset_fn* targets_reset_ = nullptr;
    standin_ui_set_mouse_over_fn* set_mouse_over_ = nullptr;
    std::vector<event_seen> events_;
    // 64 bytes. A position result takes 12 bytes (three f32), so a capacity of 11 is the first one
    // too small.
    u8 scratch_[64]{};
};

// Ids high in the u16 range, so they do not collide with entities the created world may already
// hold at low ids.
constexpr u16 A = 61001, B = 61002, C = 61003;

TEST_F(SelectionCamera, ReClickHandsTheSingleSelectionToTheCamera) {
    // A first selection of A returns nothing, sets both the tag and bit 4, and raises one SELECT
    // naming A.
    EXPECT_EQ(call("DO_SELECT", entity(GFX, A)).type, PROPERTY_NONE);
    EXPECT_TRUE(selected_tag(A));
    EXPECT_TRUE(selected_bit(A));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].name, "SELECT");
    EXPECT_EQ(events_[0].ids, std::vector<u16>{A});

    // First re-click: move-to; second while still tracked: follow. Neither raises an event.
    state_->camera.rate = 0.5f;
    // Re-selecting the single selected entity starts tracking it in mode 1 (move-to) and sets the
    // rate to 5, whatever the earlier 0.5 was.
    call("DO_SELECT", entity(GFX, A));
    EXPECT_EQ(state_->camera.followed_entity, A);
    EXPECT_EQ(state_->camera.follow_mode, 1u);
    EXPECT_FLOAT_EQ(state_->camera.rate, 5.0f);
    EXPECT_EQ(text_of(call("CAMERA_TRACKING", entity(GFX, A))), "CAMERA_TRACK_MOVE_TO");
    // A further re-click while A is still followed switches to mode 2 (follow).
    call("DO_SELECT", entity(GFX, A));
    EXPECT_EQ(state_->camera.follow_mode, 2u);
    EXPECT_EQ(text_of(call("CAMERA_TRACKING", entity(GFX, A))), "CAMERA_TRACK_FOLLOW");
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_TRUE(selected_tag(A));
    EXPECT_TRUE(selected_bit(A));

    // The same entity within a longer list is a new selection of the whole list.
    const u16 both[2] = {A, B};
    // {A, B} is not the same selection as {A}, so it raises a second SELECT with both ids and
    // marks both.
    call("DO_SELECT", entity_list(GFX, both, 2));
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].ids, (std::vector<u16>{A, B}));
    EXPECT_TRUE(selected_tag(A) && selected_tag(B));
    EXPECT_TRUE(selected_bit(A) && selected_bit(B));
}

TEST_F(SelectionCamera, SelectingOverSeveralKeepsTheirTags) {
    const u16 both[2] = {A, B};
    call("DO_SELECT", entity_list(GFX, both, 2));
    // After a list of two, selecting C clears bit 4 on A and B but leaves their CURRENTLY_SELECTED
    // tags. Only C is in the new SELECT.
    call("DO_SELECT", entity(GFX, C));
    // Only bit 4 of the earlier two is cleared; C is tagged in addition.
    EXPECT_TRUE(selected_tag(A) && selected_tag(B) && selected_tag(C));
    EXPECT_FALSE(selected_bit(A));
    EXPECT_FALSE(selected_bit(B));
    EXPECT_TRUE(selected_bit(C));
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].ids, std::vector<u16>{C});

    // A single earlier selection loses its tag to a new one.
    call("DO_DESELECT_ALL", none_value());
    call("DO_SELECT", entity(GFX, A));
    call("DO_SELECT", entity(GFX, B));
    EXPECT_FALSE(selected_tag(A));
    EXPECT_TRUE(selected_tag(B));
}

// The id 0 case and selves that are not GFX entities.
TEST_F(SelectionCamera, SelectingIdZeroOrNothing) {
    // Entity 0 is tagged but gets no bit and no event.
    call("DO_SELECT", entity(GFX, 0));
    EXPECT_TRUE(selected_tag(0));
    EXPECT_FALSE(selected_bit(0));
    EXPECT_TRUE(events_.empty());
    // A self of another world or type names nothing.
    call("DO_SELECT", entity(UI, A));
    call("DO_SELECT", text_value("61001"));
    EXPECT_FALSE(selected_tag(A));
    EXPECT_TRUE(events_.empty());
}

TEST_F(SelectionCamera, DeselectNamesSelfAndEntityArguments) {
    const u16 all[3] = {A, B, C};
    call("DO_SELECT", entity_list(GFX, all, 3));
    events_.clear();
    // Self A, then B, A again; the text and the UI entity are skipped; duplicates stay.
    call("DO_DESELECT", entity(GFX, A), {entity(GFX, B), text_value("x"), entity(UI, C), entity(GFX, A)});
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].name, "DESELECT");
    EXPECT_EQ(events_[0].ids, (std::vector<u16>{A, B, A}));
    EXPECT_FALSE(selected_tag(A) || selected_tag(B));
    EXPECT_FALSE(selected_bit(A) || selected_bit(B));
    // C was not named, so it keeps both its tag and its bit.
    EXPECT_TRUE(selected_tag(C));
    EXPECT_TRUE(selected_bit(C));

    // Nothing named: the event still comes, with no id.
    call("DO_DESELECT", none_value());
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_TRUE(events_[1].ids.empty());
}

TEST_F(SelectionCamera, DeselectAllClearsEveryone) {
    // With nothing selected, DESELECT_ALL still raises one event with an empty list.
    call("DO_DESELECT_ALL", none_value());
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_TRUE(events_[0].ids.empty());

    const u16 all[3] = {A, B, C};
    call("DO_SELECT", entity_list(GFX, all, 3));
    // The u64 self is ignored. The events are DESELECT_ALL, SELECT, DESELECT_ALL, hence three. The
    // ids are sorted because the test does not fix their order.
    call("DO_DESELECT_ALL", u64_value(9));
    ASSERT_EQ(events_.size(), 3u);
    std::vector<u16> ids = events_[2].ids;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<u16>{A, B, C}));
    for (u16 id : all) {
        EXPECT_FALSE(selected_tag(id)) << id;
        EXPECT_FALSE(selected_bit(id)) << id;
    }
}

// IS_BELOW_CURSOR holds only when the pointer entity is the self itself. The recursive form also
// holds when the pointer is over an ancestor of the self. A pointer of 0 and a self of 0 never
// match, even together.
TEST_F(SelectionCamera, BelowCursorPlainAndThroughAncestors) {
    const u16 top = 60001, mid = 60002, leaf = 60003, other = 60004;
    // Builds the chain leaf under mid under top in the UI family. For example, the pointer over
    // top with self leaf is recursive only, and the pointer over leaf with self mid is neither,
    // because the pointer is over a child.
    g_entity_api.family_component_system_set_relation(state_->ui_family, mid, top, 0);
    g_entity_api.family_component_system_set_relation(state_->ui_family, leaf, mid, 0);
    struct row {
        u16 pointer;
        u16 self;
        bool plain, recursive;
    } rows[] = {
        {mid, mid, true, true},      {top, leaf, false, true},
        {mid, leaf, false, true},    {leaf, mid, false, false}, // over a child of the self
        {other, leaf, false, false}, {0, leaf, false, false},
        {0, 0, false, false},        {leaf, 0, false, false},
    };
    for (const row& r : rows) {
        set_mouse_over_(state_->ui_input, r.pointer);
        const property_value self = entity(UI, r.self);
        EXPECT_EQ(call("IS_BELOW_CURSOR", self).payload, r.plain ? 1u : 0u) << r.pointer << " " << r.self;
        EXPECT_EQ(call("IS_BELOW_CURSOR_RECURSIVE", self).payload, r.recursive ? 1u : 0u)
            << r.pointer << " " << r.self;
    }
    // A UI entity value that holds no id names nothing, whatever the pointer is over.
    property_value empty{};
    empty.type = PROPERTY_ENTITY;
    empty.type_hash = UI;
    set_mouse_over_(state_->ui_input, mid);
    for (const char* name : {"IS_BELOW_CURSOR", "IS_BELOW_CURSOR_RECURSIVE"}) {
        const property_value got = call(name, empty);
        EXPECT_EQ(got.type, PROPERTY_BOOL) << name;
        EXPECT_EQ(got.payload, 0u) << name;
    }
}

TEST_F(SelectionCamera, MouseOverOverworldEntity) {
    // With no pick, the result is still an entity list holding id 0. Once overworld_pick is 4711,
    // it is GFX entity 4711.
    EXPECT_EQ(ids_of(call("MOUSE_OVER_OVERWORLD_ENTITY", none_value())), std::vector<u16>{0});
    state_->overworld_pick = 4711;
    const property_value got = call("MOUSE_OVER_OVERWORLD_ENTITY", none_value());
    EXPECT_EQ(got.type_hash, GFX);
    EXPECT_EQ(ids_of(got), std::vector<u16>{4711});
}

// Thresholds on eye[2]: below 100 is close, 100 up to below 500 is medium, and 500 and above is
// far. The rows sit on each side of both edges.
TEST_F(SelectionCamera, ZoomLevelBoundaries) {
    struct row {
        f32 z;
        const char* expected;
    } rows[] = {{0.0f, "CAM_ZOOM_CLOSE"},    {99.9f, "CAM_ZOOM_CLOSE"}, {100.0f, "CAM_ZOOM_MEDIUM"},
                {499.9f, "CAM_ZOOM_MEDIUM"}, {500.0f, "CAM_ZOOM_FAR"},  {2000.0f, "CAM_ZOOM_FAR"}};
    for (const row& r : rows) {
        state_->camera.eye[2] = r.z;
        EXPECT_EQ(text_of(call("CAMERA_ZOOM_LEVEL", none_value())), r.expected) << r.z;
    }
}

// CAMERA_POS copies the eye. POS copies the translation of the entity's world matrix, elements 12
// to 14 of m. Both write three f32 (12 bytes) at the start of the scratch and return a typed
// pointer to it.
TEST_F(SelectionCamera, PositionsGoIntoTheScratch) {
    state_->camera.eye[0] = 1.5f;
    state_->camera.eye[1] = -2.0f;
    state_->camera.eye[2] = 200.0f;
    world_matrix* world = attach_component_system_get_world_matrices(state_->attach);
    ASSERT_NE(world, nullptr);
    world[A].m[12] = 7.0f;
    world[A].m[13] = 8.0f;
    world[A].m[14] = 9.0f;
    struct row {
        const char* name;
        property_value self;
        f32 expected[3];
    } rows[] = {{"CAMERA_POS", none_value(), {1.5f, -2.0f, 200.0f}},
                {"POS", entity(GFX, A), {7.0f, 8.0f, 9.0f}}};
    for (const row& r : rows) {
        u64 used = 0;
        const property_value got = call(r.name, r.self, {}, &used);
        EXPECT_EQ(used, 12u) << r.name;
        EXPECT_EQ(got.type, PROPERTY_TYPED_POINTER) << r.name;
        EXPECT_EQ(got.type_hash, 0x5a1655u) << r.name;
        ASSERT_EQ(got.payload, (u64)(uintptr_t)scratch_) << r.name;
        f32 xyz[3];
        std::memcpy(xyz, scratch_, sizeof(xyz));
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(xyz[i], r.expected[i]) << r.name << " " << i;
        // Too little scratch: nothing written, nothing used.
        std::memset(scratch_, 0xAB, sizeof(scratch_));
        EXPECT_EQ(call(r.name, r.self, {}, &used, 11).type, PROPERTY_NONE) << r.name;
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(scratch_[0], 0xAB);
    }
}

TEST_F(SelectionCamera, TrackingAnEntity) {
    state_->camera.followed_entity = 0;
    state_->camera.follow_mode = 0;
    state_->camera.desired_eye[0] = 11.0f;
    state_->camera.desired_eye[1] = 12.0f;
    // Nothing is followed yet, so A is UNTRACKED.
    EXPECT_EQ(text_of(call("CAMERA_TRACKING", entity(GFX, A))), "UNTRACKED");
    // The first target call on A gives mode 1 (CAMERA_TRACK_MOVE_TO). A second call on the
    // followed A gives mode 2 (CAMERA_TRACK_FOLLOW). B is not followed and stays UNTRACKED.
    call("CAMERA_SET_TARGET_ENTITY", entity(GFX, A));
    EXPECT_EQ(text_of(call("CAMERA_TRACKING", entity(GFX, A))), "CAMERA_TRACK_MOVE_TO");
    call("CAMERA_SET_TARGET_ENTITY", entity(GFX, A));
    EXPECT_EQ(text_of(call("CAMERA_TRACKING", entity(GFX, A))), "CAMERA_TRACK_FOLLOW");
    EXPECT_EQ(text_of(call("CAMERA_TRACKING", entity(GFX, B))), "UNTRACKED");
    // x and y are left to the tracking; the height and speed are set.
    expect_target(11.0f, 12.0f, 50.0f, "set target");
    EXPECT_FLOAT_EQ(state_->camera.rate, 5.0f);
    // Any other mode on the followed entity reads as TRACKED.
    state_->camera.follow_mode = 7;
    EXPECT_EQ(text_of(call("CAMERA_TRACKING", entity(GFX, A))), "TRACKED");

    // An overworld entity is left alone.
    tag_overworld(B);
    // B carries the overworld tag, so A stays the followed entity.
    call("CAMERA_SET_TARGET_ENTITY", entity(GFX, B));
    EXPECT_EQ(state_->camera.followed_entity, A);
}

// The camera goes above the entity's transform position at (x, y + 5, 50), and the entity's own z
// is dropped. A at (10, 20, 3) gives (10, 25, 50) at rate 1.
TEST_F(SelectionCamera, MoveToEntityAboveItsTransform) {
    place(A, 10.0f, 20.0f, 3.0f);
    place(B, 30.0f, 40.0f, 0.0f);
    tag_overworld(B);
    call("CAMERA_MOVE_TO", entity(GFX, A));
    expect_target(10.0f, 25.0f, 50.0f, "move to A");
    EXPECT_FLOAT_EQ(state_->camera.rate, 1.0f);
    call("CAMERA_MOVE_TO", entity(GFX, B));
    // B has the overworld tag, so the target stays where A put it.
    expect_target(10.0f, 25.0f, 50.0f, "overworld B");
    // A self naming no GFX entity moves nothing and tracks nothing.
    place(0, 70.0f, 80.0f, 0.0f);
    // Entity 0 has a position, but neither call moves or follows anything.
    call("CAMERA_MOVE_TO", entity(GFX, 0));
    call("CAMERA_SET_TARGET_ENTITY", entity(GFX, 0));
    // The handlers are registered for GFX entities only; a chain of the game's may still hand
    // them anything.
    for (const property_value& self : {entity(UI, A), text_value("x")})
        for (auto* handler : {&property_fn_CAMERA_MOVE_TO, &property_fn_CAMERA_SET_TARGET_ENTITY}) {
            property_value result{};
            property_chain_call c{};
            c.self = self;
            c.result = &result;
            c.user_data = static_cast<media_property_part*>(state_);
            EXPECT_EQ(handler(&c), 0u);
            EXPECT_EQ(result.type, PROPERTY_NONE);
        }
    expect_target(10.0f, 25.0f, 50.0f, "no entity");
    // None of the calls in this test set a followed entity, so both fields keep 0.
    EXPECT_EQ(state_->camera.followed_entity, 0u);
    EXPECT_EQ(state_->camera.follow_mode, 0u);
}

// CAMERA_MOVE_TO_POSITION accepts a VEC3 pointer, a fixed-point vector scaled by 65536, or a list
// of exactly three f32. It refuses the all-zero vector, other types, null pointers and having no
// argument. A move sets desired_eye to (x, y + 5, 50) and the rate to 5.
TEST_F(SelectionCamera, MoveToPositionForms) {
    const f32 vec[3] = {3.0f, 4.0f, 9.0f};
    // (2 * 65536, 32768, 0) reads as (2, 0.5, 0).
    const i32 fixed[3] = {2 * 65536, 65536 / 2, 0};
    const f32 three[3] = {-6.0f, 1.0f, 2.0f};
    const f32 two[2] = {8.0f, 8.0f};
    const f32 zero[3] = {0, 0, 0};
    const f32 height_only[3] = {0, 0, 7.0f};
    const f32 other[3] = {99.0f, 99.0f, 99.0f};
    struct row {
        std::vector<property_value> args;
        bool moves;
        f32 x, y; // the point the world camera is put above
    } rows[] = {
        {{pointer_value(PROPERTY_TYPE_VEC3, vec)}, true, 3.0f, 4.0f},
        {{pointer_value(TYPE_FIXED_VEC3, fixed)}, true, 2.0f, 0.5f},
        {{f32_list(three, 3)}, true, -6.0f, 1.0f},
        {{f32_list(two, 2)}, false, 0, 0},
        {{pointer_value(PROPERTY_TYPE_VEC3, zero)}, false, 0, 0},
        {{pointer_value(PROPERTY_TYPE_VEC3, height_only)}, true, 0.0f, 0.0f},
        {{pointer_value(PROPERTY_TYPE_IVEC2, other)}, false, 0, 0},
        {{pointer_value(PROPERTY_TYPE_VEC3, nullptr)}, false, 0, 0},
        {{u64_value(5)}, false, 0, 0},
        {{}, false, 0, 0},
        // The overworld flag counts only as the second of exactly two arguments.
        {{pointer_value(PROPERTY_TYPE_VEC3, vec), bool_value(false)}, true, 3.0f, 4.0f},
        {{pointer_value(PROPERTY_TYPE_VEC3, vec), bool_value(true), u64_value(1)}, true, 3.0f, 4.0f},
    };
    for (const row& r : rows) {
        // Every row starts from -1 in each coordinate and a rate of 0.25, so the stays rows can
        // tell that nothing was written.
        state_->camera.desired_eye[0] = state_->camera.desired_eye[1] = state_->camera.desired_eye[2] = -1.0f;
        state_->camera.rate = 0.25f;
        call("CAMERA_MOVE_TO_POSITION", none_value(), r.args);
        if (r.moves) {
            expect_target(r.x, r.y + 5.0f, 50.0f, "moves");
            EXPECT_FLOAT_EQ(state_->camera.rate, 5.0f);
        } else {
            expect_target(-1.0f, -1.0f, -1.0f, "stays");
        }
    }
    // No row flagged the overworld, so the overworld camera has no target yet.
    EXPECT_FALSE(camera_target_(state_->camera_system, state_->camera_entity, nullptr));

    // Flagged for the overworld: the overworld camera entity is pointed there instead.
    state_->camera.desired_eye[0] = -1.0f;
    // A true flag as the second of exactly two arguments leaves desired_eye alone. It points the
    // overworld camera entity at the full vector, z included: (3, 4, 9).
    call("CAMERA_MOVE_TO_POSITION", none_value(), {pointer_value(PROPERTY_TYPE_VEC3, vec), bool_value(true)});
    EXPECT_FLOAT_EQ(state_->camera.desired_eye[0], -1.0f);
    f32 target[3] = {};
    ASSERT_TRUE(camera_target_(state_->camera_system, state_->camera_entity, target));
    EXPECT_FLOAT_EQ(target[0], 3.0f);
    EXPECT_FLOAT_EQ(target[1], 4.0f);
    EXPECT_FLOAT_EQ(target[2], 9.0f);
}

TEST_F(SelectionCamera, OverworldLookAt) {
    const f32 height_only[3] = {0, 0, 7.0f};
    const f32 vec[3] = {1.0f, 2.0f, 3.0f};
    place(A, 4.0f, 5.0f, 6.0f);
    f32 target[3] = {};
    // Unlike CAMERA_MOVE_TO_POSITION, a vector with only a height sets no overworld target here.
    call("OVERWORLD_CAMERA_LOOK_AT_POS", none_value(), {pointer_value(PROPERTY_TYPE_VEC3, height_only)});
    EXPECT_FALSE(camera_target_(state_->camera_system, state_->camera_entity, target));
    // GFX entity 0, a text, and no argument set no target either.
    call("OVERWORLD_CAMERA_LOOK_AT_POS", none_value(), {entity(GFX, 0)});
    call("OVERWORLD_CAMERA_LOOK_AT_POS", none_value(), {text_value("A")});
    call("OVERWORLD_CAMERA_LOOK_AT_POS", none_value());
    EXPECT_FALSE(camera_target_(state_->camera_system, state_->camera_entity, target));

    call("OVERWORLD_CAMERA_LOOK_AT_POS", none_value(), {pointer_value(PROPERTY_TYPE_VEC3, vec)});
    ASSERT_TRUE(camera_target_(state_->camera_system, state_->camera_entity, target));
    EXPECT_FLOAT_EQ(target[0], 1.0f);
    EXPECT_FLOAT_EQ(target[2], 3.0f);
    // An entity argument aims the overworld camera at its transform position, (4, 5, 6) as placed.
    call("OVERWORLD_CAMERA_LOOK_AT_POS", none_value(), {entity(GFX, A)});
    ASSERT_TRUE(camera_target_(state_->camera_system, state_->camera_entity, target));
    EXPECT_FLOAT_EQ(target[0], 4.0f);
    EXPECT_FLOAT_EQ(target[1], 5.0f);
    EXPECT_FLOAT_EQ(target[2], 6.0f);
}

// Each change of view refreshes the outliner, which fills its lists (the default placement here).
TEST_F(SelectionCamera, WatchingTheOverworld) {
    // True only when the first list holds exactly the one entry "CAVE_MISSIONS". The lambda then
    // empties every list, so each check sees only the refresh since the previous one.
    auto refreshed = [&] {
        const bool filled = small_vector_size(&state_->outliner_lists[0]) == 1 &&
                            std::string(small_vector_data(&state_->outliner_lists[0])[0]) == "CAVE_MISSIONS";
        for (outliner_list& l : state_->outliner_lists)
            small_vector_resize(&l, 0);
        return filled;
    };
    ASSERT_FALSE(refreshed());
    const property_value self = text_value("kept");
    // The self comes back as the result, with both type and payload unchanged.
    const property_value got = call("WATCHING_OVERWORLD", self, {bool_value(true)});
    EXPECT_EQ(got.type, self.type);
    EXPECT_EQ(got.payload, self.payload);
    EXPECT_EQ(state_->watching_overworld, 1);
    EXPECT_TRUE(refreshed());
    EXPECT_EQ(call("IS_WATCHING_OVERWORLD", none_value()).payload, 1u);
    call("WATCHING_OVERWORLD", none_value(), {bool_value(false)});
    EXPECT_EQ(state_->watching_overworld, 0);
    EXPECT_TRUE(refreshed());
    EXPECT_EQ(call("IS_WATCHING_OVERWORLD", none_value()).payload, 0u);
}

TEST_F(SelectionCamera, ScreenspaceDrag) {
    // Viewport, mouse at its centre, and updated matrices are set before reading desired_eye, so
    // the drag below has matrices to project through.
    camera_set_viewport(&state_->camera, 1280, 720);
    camera_set_mouse_position(&state_->camera, 640, 360);
    camera_update_matrices(&state_->camera);
    const f32 before[2] = {state_->camera.desired_eye[0], state_->camera.desired_eye[1]};
    const i32 still[2] = {0, 0};
    // A zero drag, an IVEC2 value that is really a VEC3 pointer, and no argument all leave
    // desired_eye as it was.
    call("CAMERA_MOVE_SCREENSPACE", none_value(), {pointer_value(PROPERTY_TYPE_IVEC2, still)});
    call("CAMERA_MOVE_SCREENSPACE", none_value(), {pointer_value(PROPERTY_TYPE_VEC3, still)});
    call("CAMERA_MOVE_SCREENSPACE", none_value());
    EXPECT_FLOAT_EQ(state_->camera.desired_eye[0], before[0]);
    EXPECT_FLOAT_EQ(state_->camera.desired_eye[1], before[1]);
    // A drag to the right pulls the ground along: the target moves opposite to the drag in x.
    const i32 right[2] = {100, 0};
    // A drag of 100 pixels to the right lowers desired x. Desired y may move by at most 1e-3.
    call("CAMERA_MOVE_SCREENSPACE", none_value(), {pointer_value(PROPERTY_TYPE_IVEC2, right)});
    EXPECT_LT(state_->camera.desired_eye[0], before[0]);
    EXPECT_NEAR(state_->camera.desired_eye[1], before[1], 1e-3f);
}

} // namespace

// The job broker of the game stand-in's role: jobs 7 (in the mountain), 8 (on the overworld) and 9
// (no position).
void job_world_pos(job_broker_system*, u32 job, i32* position, u16* entity) {
    // Job 7 gives the 16.16 position (3, 0.25, 1) on A. Job 8 gives (10, 20, 0) on B, which the
    // test tags for the overworld. Job 9 writes neither output.
    if (job == 7) {
        position[0] = 3 * 65536;
        position[1] = 65536 / 4;
        position[2] = 65536;
        *entity = A;
    } else if (job == 8) {
        position[0] = 10 * 65536;
        position[1] = 20 * 65536;
        position[2] = 0;
        *entity = B;
    }
}

namespace {

TEST_F(SelectionCamera, MoveToJobPicksTheViewOfTheJob) {
    // The job broker function is swapped for job_world_pos and put back at the end, together with
    // state_->game_state.
    auto* const saved_fn = g_game_entity_api.job_broker_system_get_job_world_pos;
    g_game_entity_api.job_broker_system_get_job_world_pos = job_world_pos;
    game_entity_world world{};
    // The broker only has to be non-null. job_world_pos never reads its first parameter.
    world.job_broker = (job_broker_system*)&world;
    // The game world shares state_->tags, so the overworld tag on B is seen when the job's entity
    // is checked.
    world.tags = state_->tags;
    game_state_record game{};
    game.entity_world = &world;
    void* const saved_game = state_->game_state;
    state_->game_state = &game;
    tag_overworld(B);
    u32 opened = 0;
    // Counts ORFL_EVENT_OVERWORLD_OPEN events and checks that each carries no argument.
    g_entity_api.event_component_system_register_listener(
        state_->events, "ORFL_EVENT_OVERWORLD_OPEN", &opened,
        [](void* user, u16, const property_value*, u64 count) {
            EXPECT_EQ(count, 0u);
            ++*(u32*)user;
        });
    // A job record: its third word points at the entry, whose u32 at byte 8 is the job id.
    struct job_entry {
        u64 first;
        u32 id;
    };
    job_entry entries[] = {{0, 7}, {0, 8}, {0, 9}};
    u64 records[3][3] = {};
    for (int i = 0; i < 3; ++i)
        records[i][2] = (u64)(uintptr_t)&entries[i];
    constexpr u32 TYPE_JOB = 0x8ef3d381;

    // In the mountain, while the overworld is watched: the view goes back, the camera above the job.
    state_->watching_overworld = 1;
    // Job 7 is not an overworld job. The handler sets watching back to 0 and puts the camera at
    // (3, 0.25 + 5, 50) at rate 5, raising no open event.
    call("CAMERA_MOVE_TO_JOB", none_value(), {pointer_value(TYPE_JOB, records[0])});
    expect_target(3.0f, 0.25f + 5.0f, 50.0f, "mountain job");
    EXPECT_FLOAT_EQ(state_->camera.rate, 5.0f);
    EXPECT_EQ(state_->watching_overworld, 0);
    EXPECT_EQ(opened, 0u);

    // On the overworld: opened once when not watched, then only the overworld camera moves.
    state_->camera.desired_eye[0] = -1.0f;
    // Job 8 is on the overworld. With watching 0, the handler raises one open event. With watching
    // 1, it raises none. Both times only the overworld target moves to (10, 20), and desired x
    // keeps its -1.
    for (u8 watching : {0, 1}) {
        state_->watching_overworld = watching;
        call("CAMERA_MOVE_TO_JOB", none_value(), {pointer_value(TYPE_JOB, records[1])});
        f32 target[3] = {};
        ASSERT_TRUE(camera_target_(state_->camera_system, state_->camera_entity, target));
        EXPECT_FLOAT_EQ(target[0], 10.0f);
        EXPECT_FLOAT_EQ(target[1], 20.0f);
        EXPECT_FLOAT_EQ(state_->camera.desired_eye[0], -1.0f);
    }
    EXPECT_EQ(opened, 1u);

    // A job without a position, values of other types and a game without a job broker do nothing.
    targets_reset_();
    state_->watching_overworld = 0;
    call("CAMERA_MOVE_TO_JOB", none_value(), {pointer_value(TYPE_JOB, records[2])});
    call("CAMERA_MOVE_TO_JOB", none_value(), {pointer_value(PROPERTY_TYPE_VEC3, records[0])});
    call("CAMERA_MOVE_TO_JOB", none_value(), {u64_value(7)});
    call("CAMERA_MOVE_TO_JOB", none_value());
    // A game world with no job broker makes even job 7 do nothing.
    world.job_broker = nullptr;
    call("CAMERA_MOVE_TO_JOB", none_value(), {pointer_value(TYPE_JOB, records[0])});
    EXPECT_FLOAT_EQ(state_->camera.desired_eye[0], -1.0f);
    EXPECT_FALSE(camera_target_(state_->camera_system, state_->camera_entity, nullptr));
    EXPECT_EQ(opened, 1u);

    state_->game_state = saved_game;
    g_game_entity_api.job_broker_system_get_job_world_pos = saved_fn;
}

} // namespace
