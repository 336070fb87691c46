// The ui stand-in: per-system bounds that the getters, the size setter and the coordinate
// conversion share, and input responses registered by name and run by process_input.
#include <cstring>
#include <vector>

#include "api/ui_canvas_response.h"
#include "standin/tests/standin_test_env.h"
#include "standin/ui/ui_hooks.h"

namespace {

// What the test response last received.
struct response_seen {
    // Counts every call to test_response, so a test can tell whether a response ran at all, not
    // just what it returned.
    int calls = 0;
    ui_canvas_response_context context{};
    // Sets both what test_response returns and whether it writes out[0], so a test can check that
    // a false answer reaches the caller.
    bool answer = true;
};
// A global, because a response gets no user data besides its context; SetUp resets it, since it
// outlives each test.
response_seen g_seen;

bool test_response(const ui_canvas_response_context* context, u8 out[2]) {
    g_seen.calls++;
    // Copied by value, so the fields can still be compared after the caller's context is gone.
    g_seen.context = *context;
    if (g_seen.answer) out[0] = 1;
    return g_seen.answer;
}
// Touches nothing in g_seen, so a call that reached it instead of test_response would leave the
// recorded entity unchanged.
bool other_response(const ui_canvas_response_context*, u8*) {
    return false;
}

class UiStandin : public StandinTest {
  protected:
    void SetUp() override {
        load({"ui"});
        // Called before any system is made, so the module-wide counts and results each test reads
        // come only from that test.
        hook<void()>("ui", "standin_ui_reset")();
        g_ui_api.bounds_component_system_create(nullptr, &bounds_);
        // A second bounds system, so a test can show that one system's values do not show up in
        // the other.
        g_ui_api.bounds_component_system_create(nullptr, &other_bounds_);
        g_ui_api.input_component_system_create(nullptr, &input_);
        g_seen = response_seen{};
    }
    void TearDown() override {
        g_ui_api.bounds_component_system_destroy(&bounds_);
        g_ui_api.bounds_component_system_destroy(&other_bounds_);
        g_ui_api.input_component_system_destroy(&input_);
        StandinTest::TearDown();
    }
    // The systems are entity_component_system records held by value; their addresses are what the
    // ui calls take as the typed systems.
    bounds_component_system* bounds() { return (bounds_component_system*)&bounds_; }
    input_component_system* input() { return (input_component_system*)&input_; }
    standin_ui_counts counts() {
        standin_ui_counts c{};
        hook<void(standin_ui_counts*)>("ui", "standin_ui_counts_get")(&c);
        return c;
    }
    entity_component_system bounds_{}, other_bounds_{}, input_{};
};

TEST_F(UiStandin, BoundsAreKeptPerSystemAndEntity) {
    EXPECT_STREQ(bounds_.name.name, "BOUNDS_SYSTEM");
    const f32 rect[4] = {30, 20, 200, 100}, position[2] = {-5, -7}, scale[2] = {2, 2}, extent[2] = {400, 300};
    hook<standin_ui_bounds_set_fn>("ui", "standin_ui_bounds_set")(bounds(), 5, rect, position, scale, extent);
    const f32* r = g_ui_api.bounds_component_system_get_bounds(bounds());
    // Four floats per entity, so entity 5 takes floats 20 to 23; position and extent take two
    // each, so its position x is [10] and its extent height is [11].
    EXPECT_EQ(std::vector<f32>(r + 20, r + 24), std::vector<f32>(rect, rect + 4));
    EXPECT_EQ(g_ui_api.bounds_component_system_get_position(bounds())[10], -5.0f);
    EXPECT_EQ(g_ui_api.bounds_component_system_get_extent(bounds())[11], 300.0f);
    // Untouched entities: scale 1, all else 0; the other system is untouched.
    EXPECT_EQ(g_ui_api.bounds_component_system_get_scale(bounds())[8], 1.0f);
    EXPECT_EQ(g_ui_api.bounds_component_system_get_scale(bounds())[10], 2.0f);
    EXPECT_EQ(g_ui_api.bounds_component_system_get_bounds((bounds_component_system*)&other_bounds_)[22],
              0.0f);
    // The last float of entity 65535, so each store holds 65536 entities.
    EXPECT_EQ(g_ui_api.bounds_component_system_get_bounds(bounds())[4 * 65535 + 3], 0.0f) << "the last id";

    // A 960x540 layer: the size changes, the corner does not.
    g_ui_api.bounds_component_system_set_width_height(bounds(), 5, 960.0f, 540.0f);
    // The pointer read before the call still shows the change; only the width and height slots
    // take 960 and 540.
    EXPECT_EQ(std::vector<f32>(r + 20, r + 24), (std::vector<f32>{30, 20, 960, 540}));
    EXPECT_EQ(g_ui_api.bounds_component_system_get_extent(bounds())[10], 960.0f);
    // Only the hook's set is counted; set_width_height is not.
    EXPECT_EQ(counts().bounds_sets, 1u);

    // Local coordinates start at the corner of the bounds.
    f32 x = 100, y = 50;
    // x: 100 - 30 = 70, y: 50 - 20 = 30; neither the position (-5, -7) nor the scale 2 takes part.
    g_ui_api.bounds_component_system_global_to_local_pos(bounds(), nullptr, 5, &x, &y);
    EXPECT_EQ(x, 70.0f);
    EXPECT_EQ(y, 30.0f);
}

TEST_F(UiStandin, CallsWithoutASystemShareOneStore) {
    const f32 rect[4] = {1, 2, 3, 4};
    // The hook accepts null position, scale and extent and still stores the rect for entity 0.
    hook<standin_ui_bounds_set_fn>("ui", "standin_ui_bounds_set")(nullptr, 0, rect, nullptr, nullptr,
                                                                  nullptr);
    EXPECT_EQ(g_ui_api.bounds_component_system_get_bounds(nullptr)[2], 3.0f);
    entity_component_system unknown{}; // a record this module did not make
    // A record this module never created reads from the same store as a null system, so rect[2] =
    // 3 shows through both.
    EXPECT_EQ(g_ui_api.bounds_component_system_get_bounds((bounds_component_system*)&unknown)[2], 3.0f);
    g_ui_api.bounds_component_system_destroy(&unknown);
    g_ui_api.bounds_component_system_destroy(nullptr);
}

TEST_F(UiStandin, ResponsesAreRegisteredByNameWithTheirFlags) {
    // Paired by position: other_response under "ui_canvas", test_response under "ui_other".
    const ui_input_response_fn fns[2] = {other_response, test_response};
    const char* const names[2] = {"ui_canvas", "ui_other"};
    const u8 flags[2] = {8, 3};
    g_ui_api.input_component_system_register_input_responses(input(), fns, names, flags, 2);
    auto flags_of = hook<standin_ui_response_flags_fn>("ui", "standin_ui_response_flags");
    auto call = hook<standin_ui_call_response_fn>("ui", "standin_ui_call_response");
    EXPECT_EQ(flags_of(input(), "ui_canvas"), 8);
    EXPECT_EQ(flags_of(input(), "ui_other"), 3);
    EXPECT_EQ(flags_of(input(), "missing"), 0);

    // Registering a name again replaces its entry.
    const ui_input_response_fn canvas[1] = {test_response};
    const char* const canvas_name[1] = {"ui_canvas"};
    const u8 canvas_flag[1] = {8};
    g_ui_api.input_component_system_register_input_responses(input(), canvas, canvas_name, canvas_flag, 1);
    ui_canvas_response_context context{};
    context.entity = 42;
    u8 out[2] = {0, 0};
    // 1 when the response answered true; entity 42 in g_seen shows test_response now answers for
    // "ui_canvas".
    EXPECT_EQ(call(input(), "ui_canvas", &context, out), 1);
    EXPECT_EQ(g_seen.context.entity, 42);
    EXPECT_EQ(out[0], 1);
    // 2 both for a name never registered and for a system the name was not registered on.
    EXPECT_EQ(call(input(), "missing", &context, out), 2);
    EXPECT_EQ(call((const void*)&bounds_, "ui_canvas", &context, out), 2)
        << "responses belong to their system";
}

TEST_F(UiStandin, ProcessInputRunsTheTargetResponseOnItsPass) {
    const ui_input_response_fn fns[1] = {test_response};
    const char* const names[1] = {"ui_canvas"};
    const u8 flags[1] = {8};
    g_ui_api.input_component_system_register_input_responses(input(), fns, names, flags, 1);

    // No target: the result that was set.
    EXPECT_EQ(g_ui_api.input_component_system_process_input(input(), nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, 0),
              0);
    // With no target set, process_input returns whatever was set here.
    hook<standin_ui_set_input_result_fn>("ui", "standin_ui_set_input_result")(1);
    EXPECT_EQ(g_ui_api.input_component_system_process_input(input(), nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, 0),
              1);
    // Set back to 0, so the later results come from the response.
    hook<standin_ui_set_input_result_fn>("ui", "standin_ui_set_input_result")(0);

    // Only the addresses of these ints are used: they are compared against what the context
    // carries.
    int family_token = 0, transitions_token = 0;
    // The target is entity 17 on pass 1.
    hook<standin_ui_input_target_fn>("ui", "standin_ui_input_target")(
        input(), "ui_canvas", 17, 1, bounds(), (family_component_system*)&family_token,
        (transition_component_system*)&transitions_token);
    const u8 mouse[28] = {4};
    const u64 action = 0x1234;
    const media_action_list actions{&action, 1, nullptr};
    EXPECT_EQ(
        g_ui_api.input_component_system_process_input(input(), nullptr, nullptr, nullptr, mouse, &actions, 0),
        0);
    EXPECT_EQ(g_seen.calls, 0) << "pass 0 is not the target's";
    EXPECT_EQ(
        g_ui_api.input_component_system_process_input(input(), nullptr, nullptr, nullptr, mouse, &actions, 1),
        1);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.context.entity, 17);
    // 8 is the flag registered with "ui_canvas".
    EXPECT_EQ(g_seen.context.options, 8);
    EXPECT_EQ(g_seen.context.mouse, mouse);
    EXPECT_EQ(g_seen.context.actions, &actions);
    EXPECT_EQ((void*)g_seen.context.bounds, (void*)bounds());
    EXPECT_EQ((void*)g_seen.context.family, (void*)&family_token);
    EXPECT_EQ((void*)g_seen.context.transitions, (void*)&transitions_token);

    g_seen.answer = false;
    // On the target's pass, a false answer from the response gives 0.
    EXPECT_EQ(
        g_ui_api.input_component_system_process_input(input(), nullptr, nullptr, nullptr, mouse, nullptr, 1),
        0);
    const standin_ui_counts c = counts();
    // Five process_input calls in all; only the two on pass 1 with a target called the response.
    EXPECT_EQ(c.inputs_processed, 5u);
    EXPECT_EQ(c.responses_called, 2u);
}

} // namespace
