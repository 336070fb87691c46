// Transitions run by the entity stand-in's transition system with playfront's curves: each update
// advances the time, calls the curve and runs the chain on the entity with the curve's output as
// ARG('0'), in the property system of the same manager. Expected values are worked by hand for a
// span of one second from 0 to 10 in steps of a quarter second.
#include <cstring>
#include <string>
#include <vector>

#include "km_sys/hash.h"
#include "media/ui_canvas.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/property/transition_curves.h"

namespace {

using namespace chain_test;

constexpr u32 WORLD = 252;

// Every TRACE call: its self and its first argument.
struct traced {
    property_value self;
    property_value arg;
};
std::vector<traced> g_trace;
u64 fn_trace(property_chain_call* call) {
    g_trace.push_back({call->self, call->arg_count != 0 ? call->args[0] : none()});
    return 0;
}

f32 f32_of(const property_value& v) {
    f32 x = -1.0f;
    if (v.type == PROPERTY_F32) std::memcpy(&x, &v.payload, 4);
    return x;
}

u64 hash(const char* text) {
    return km_hash(text, std::strlen(text));
}

class TransitionRunner : public StandinProperty {
  protected:
    void SetUp() override {
        StandinProperty::SetUp();
        g_trace.clear();
        const entity_manager_config config{};
        manager_ = g_entity_api.entity_entity_manager_create(&config);
        const property_system_config pc{0xFFFF, 0, 0, manager_, WORLD, nullptr, nullptr, 0};
        g_entity_api.property_component_system_create(&pc, &property_);
        g_entity_api.entity_entity_manager_register_system(manager_, &property_);
        const property_chain_entry e{0, 0, "TRACE", 0, 0, nullptr, fn_trace};
        g_entity_api.property_component_system_register_property_chain_entries(
            (property_component_system*)&property_, &e, 1);
        const transition_system_config tc{manager_, 0xFFFF};
        g_entity_api.transition_component_system_create(&tc, &transitions_);
        g_entity_api.entity_entity_manager_register_system(manager_, &transitions_);
        const struct {
            const char* name;
            transition_curve_fn curve;
        } curves[] = {
            {"lerp", transition_curve_lerp},
            {"quad", transition_curve_quad},
            {"quad_inv", transition_curve_quad_inv},
            {"ease_in_quad", transition_curve_quad},
            {"ease_out_quad", transition_curve_ease_out_quad},
            {"ease_in_out_quad", transition_curve_ease_in_out_quad},
            {"ease_in_out_quartic", transition_curve_ease_in_out_quartic},
            {"progress_bar", transition_curve_progress_bar},
            {"progress_bar_no_wrap", transition_curve_progress_bar_no_wrap},
            {"timed_trigger", transition_curve_timed_trigger},
            {"conditional_trigger", transition_curve_conditional_trigger},
            {"loop_trigger", transition_curve_loop_trigger},
        };
        for (const auto& c : curves)
            g_entity_api.transition_component_system_register_callback(ts(), c.name, nullptr, c.curve);
    }
    void TearDown() override {
        g_entity_api.entity_entity_manager_destroy(manager_);
        g_entity_api.transition_component_system_destroy(&transitions_);
        g_entity_api.property_component_system_destroy(&property_);
        StandinProperty::TearDown();
    }
    transition_component_system* ts() { return (transition_component_system*)&transitions_; }
    void add(u16 entity, const char* curve, const char* chain, f32 from = 0.0f, f32 to = 10.0f,
             f32 end = 1.0f) {
        transition_desc d{};
        d.curve = hash(curve);
        d.id = hash(curve);
        d.end_time = end;
        d.one = 1.0f;
        d.chain = chain;
        d.from = f32_value(from);
        d.to = f32_value(to);
        g_entity_api.transition_component_system_add_transition(ts(), entity, &d);
    }
    void update(f64 dt = 0.25) { g_entity_api.entity_entity_manager_update(manager_, dt, 0); }
    u64 active(u16 entity) {
        return g_entity_api.transition_component_system_get_active_transitions(ts(), entity, nullptr, 0);
    }

    entity_manager* manager_ = nullptr;
    entity_component_system property_{};
    entity_component_system transitions_{};
};

// The eased curves at u = 0.25, 0.5, 0.75 and the end; each ends its transition at the end time.
TEST_F(TransitionRunner, EachEasedCurveDrivesItsChainUntilItEnds) {
    const struct {
        const char* curve;
        f32 at[4];
    } cases[] = {
        {"lerp", {2.5f, 5.0f, 7.5f, 10.0f}},
        {"quad", {0.625f, 2.5f, 5.625f, 10.0f}},
        {"ease_in_quad", {0.625f, 2.5f, 5.625f, 10.0f}},
        {"ease_out_quad", {4.375f, 7.5f, 9.375f, 10.0f}},
        {"quad_inv", {7.5f, 10.0f, 7.5f, 10.0f}},
        {"ease_in_out_quad", {1.25f, 5.0f, 8.75f, 10.0f}},
        {"ease_in_out_quartic", {0.3125f, 5.0f, 9.6875f, 10.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curve);
        g_trace.clear();
        add(7, c.curve, "TRACE(ARG('0'))");
        for (int step = 0; step < 4; ++step) {
            EXPECT_EQ(active(7), 1u) << step;
            update();
        }
        ASSERT_EQ(g_trace.size(), 4u);
        for (int step = 0; step < 4; ++step) {
            EXPECT_FLOAT_EQ(f32_of(g_trace[step].arg), c.at[step]) << step;
            EXPECT_EQ(g_trace[step].self.type, PROPERTY_ENTITY);
            EXPECT_EQ(g_trace[step].self.type_hash, WORLD);
            EXPECT_EQ(g_trace[step].self.payload, 7u);
        }
        EXPECT_EQ(active(7), 0u) << "done ends the transition";
        update();
        EXPECT_EQ(g_trace.size(), 4u);
    }
}

// Triggers hand their bool to the chain; the timed one ends at its end time, the loop never.
TEST_F(TransitionRunner, TriggersPassTheirBoolAndEndAsTheyShould) {
    add(3, "timed_trigger", "TRACE(ARG('0'))");
    add(4, "loop_trigger", "TRACE(ARG('0'))");
    for (int step = 0; step < 6; ++step)
        update();
    std::vector<u8> timed, loop;
    for (const traced& t : g_trace) {
        EXPECT_EQ(t.arg.type, PROPERTY_BOOL);
        (t.self.payload == 3 ? timed : loop).push_back((u8)(t.arg.payload & 0xFF));
    }
    EXPECT_EQ(timed, (std::vector<u8>{0, 0, 0, 1}));
    EXPECT_EQ(loop, (std::vector<u8>(6, 1)));
    EXPECT_EQ(active(3), 0u);
    EXPECT_EQ(active(4), 1u);
}

// Records are edited in place: a new end value redirects the running transition, and the restart
// flag a starter sets is cleared once the curve has seen it.
TEST_F(TransitionRunner, RunningRecordsAreEditedInPlace) {
    add(5, "lerp", "TRACE(ARG('0'))");
    update(); // 2.5
    transition_record* record = nullptr;
    ASSERT_EQ(g_entity_api.transition_component_system_get_active_transitions(ts(), 5, &record, 1), 1u);
    EXPECT_EQ(record->id, hash("lerp"));
    record->value_c = f32_value(20.0f);
    record->restart = 1;
    record->restart_flag = 1;
    update(); // (20 - 0) x 0.5
    ASSERT_EQ(g_trace.size(), 2u);
    EXPECT_FLOAT_EQ(f32_of(g_trace[1].arg), 10.0f);
    EXPECT_EQ(record->restart, 0);
    EXPECT_EQ(record->restart_flag, 0);
}

// A curve nobody registered ends its transition without running the chain; a chain naming no
// function gives none and is counted, and the transition goes on.
TEST_F(TransitionRunner, UnknownCurvesEndAndUnknownNamesAreCounted) {
    add(9, "no_such_curve", "TRACE(ARG('0'))");
    const u64 unknown = counter("property_unknown_names");
    add(10, "lerp", "NO_SUCH_FUNCTION(ARG('0'))");
    update();
    EXPECT_TRUE(g_trace.empty());
    EXPECT_EQ(active(9), 0u);
    EXPECT_EQ(active(10), 1u);
    EXPECT_EQ(counter("property_unknown_names"), unknown + 1);
}

// Destroying the entity ends its transitions.
TEST_F(TransitionRunner, DestroyedEntitiesLoseTheirTransitions) {
    const entity_create_record none_record{};
    const u16 id = g_entity_api.entity_entity_manager_create_entity(manager_, &none_record, 1, 0);
    ASSERT_NE(id, 0u);
    add(id, "loop_trigger", "TRACE(ARG('0'))");
    update();
    g_entity_api.entity_entity_manager_destroy_entities(manager_, &id, 1);
    g_entity_api.entity_entity_manager_commit_pending(manager_, 0);
    EXPECT_EQ(active(id), 0u);
    update();
    EXPECT_EQ(g_trace.size(), 1u);
}

} // namespace
