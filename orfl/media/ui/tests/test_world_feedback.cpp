// World feedback over a created presentation world with the entity stand-in: the damage blink from
// value events and the razed-building model and children from state events. Events are raised on the
// UI world's event system, which world creation connects to the presentation world's.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/tests/support/testkit.h"
#include "orfl/media/base/name_constants.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "orfl/media/ui/world_feedback.h"

// The fuzz entry point, defined outside this file, which the last test replays over the seed
// corpus; it must return 0 for every seed, for a cut input and for an empty one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

typedef u64 added_transitions_fn(const void* record, u16 entity, transition_desc* out, u64 capacity);
typedef void clear_tables_fn();

// One entity argument from the game world; the game id rides in the payload and is later mapped to
// a presentation entity.
property_value game_entity(u16 id) {
    return property_value{PROPERTY_ENTITY, 1, ENTITY_WORLD_GAME, id};
}
property_value u64_value(u64 v) {
    return property_value{PROPERTY_U64, 1, 0, v};
}
// Only the pointer is stored, so the string must live until the event is handled; every label here
// is a string literal.
property_value text(const char* t) {
    return property_value{PROPERTY_TEXT, 1, 0, (u64)(uintptr_t)t};
}
// Raw 16.16 fixed point: -0x20000 is -2.0 and -1 is the smallest negative step; going through u32
// keeps the payload at 32 bits, so -1 becomes 0xFFFFFFFF rather than a sign-extended 64-bit value.
property_value fixed(i32 raw) {
    return property_value{PROPERTY_FIXED32, 1, 0, (u64)(u32)raw};
}
property_value flag(u8 on) {
    return property_value{PROPERTY_BOOL, 1, 0, on};
}
// Key for row i, the hash of "KV_MESSAGE_ROW_<i>_LABEL"; for example, i = 1 hashes
// "KV_MESSAGE_ROW_1_LABEL".
u64 row_key(int i) {
    const std::string name = "KV_MESSAGE_ROW_" + std::to_string(i) + "_LABEL";
    return name_hash(name.c_str());
}
// A value event's rows: label and raw 16.16 value each, keys in order.
struct row {
    const char* label;
    i32 value;
};
// Builds the entity argument followed by four arguments per row: key, label, a u64 zero and the
// value. Row i's key therefore sits at index 1+4i and its value at 4+4i, so two rows give nine
// arguments.
std::vector<property_value> value_event(u16 game_id, const std::vector<row>& rows) {
    std::vector<property_value> args{game_entity(game_id)};
    for (size_t i = 0; i < rows.size(); ++i) {
        args.push_back(u64_value(row_key((int)i)));
        args.push_back(text(rows[i].label));
        args.push_back(u64_value(0));
        args.push_back(fixed(rows[i].value));
    }
    return args;
}

class WorldFeedback : public GsyncTest {
  protected:
    void SetUp() override {
        GsyncTest::SetUp();
        added_ =
            (added_transitions_fn*)shared_shared_load_function(library_, "standin_entity_added_transitions");
        clear_ =
            (clear_tables_fn*)shared_shared_load_function(library_, "standin_entity_clear_layout_tables");
        ASSERT_NE(added_, nullptr);
        ASSERT_NE(clear_, nullptr);
        clear_();
        world_feedback_register_listeners(state_);
    }
    void TearDown() override {
        clear_();
        GsyncTest::TearDown();
    }
    // Raised where the game's events arrive: on the UI world's event system.
    void raise(const char* name, const std::vector<property_value>& args) {
        // An exact-size copy, so a read past the arguments is caught.
        std::vector<property_value> exact(args);
        exact.shrink_to_fit();
        // The listeners run during this call, so a test can check colours, transitions and models
        // as soon as raise returns.
        g_entity_api.event_component_system_trigger_event(state_->ui_events, name, exact.data(),
                                                          exact.size());
    }
    // The colour buffer is laid out in rows of stride u32s per entity; this returns the first u32
    // of entity e's row.
    u32 colour(u16 e) {
        u32 stride = 0;
        u32* buffer =
            g_entity_api.color_component_system_access_color_buffer(state_->colors, nullptr, &stride);
        return buffer[(u64)e * stride];
    }
    // Counts the transitions recorded against entity e in the presentation world's transition
    // record.
    u64 blinks(u16 e) { return added_((const void*)&state_->gfx_world.transition, e, nullptr, 0); }
    // The bitflag word for e, or 0 when e lies past the stored count; the tests check only bit 0,
    // the mask.
    u32 bits(u16 e) {
        u64 count = 0;
        const u32* b = g_entity_api.bitflag_component_system_get_bits(state_->bitflags, &count);
        return e < count ? b[e] : 0;
    }
    u16 model_of(u16 e) { return razed_building_find_model(state_, e); }
    // The first argument's count is the number of ids: one id is stored inline in the payload,
    // several as a pointer to ids' data, which stays valid until raise returns. The flags follow
    // as booleans, three per entity in these tests.
    void state_event(const std::vector<u16>& ids, const std::vector<u8>& flags) {
        std::vector<property_value> args;
        property_value first{PROPERTY_ENTITY, (u16)ids.size(), ENTITY_WORLD_GAME, 0};
        first.payload = ids.size() == 1 ? ids[0] : (u64)(uintptr_t)ids.data();
        args.push_back(first);
        for (u8 f : flags)
            args.push_back(flag(f));
        raise("ORFL_EVENT_ENTITY_STATE_CHANGED", args);
    }

    added_transitions_fn* added_ = nullptr;
    clear_tables_fn* clear_ = nullptr;
};

// Health of -2.0 turns the entity to 0xFF0000FF and adds one fade transition that takes alpha from
// 255 to 0 between 0 and 0.5 with ease_out_quad.
TEST_F(WorldFeedback, NegativeHealthBlinksRedWithTheFadeTransition) {
    const u16 e = spawn(40);
    ASSERT_NE(e, 0);
    raise("ORFL_EVENT_VALUE_UPDATED_IMPORTANT", value_event(40, {{"STATUSBAR_HEALTH", -0x20000}}));
    EXPECT_EQ(colour(e), 0xFF0000FFu);
    transition_desc got[2]{};
    ASSERT_EQ(added_((const void*)&state_->gfx_world.transition, e, got, 2), 1u);
    EXPECT_EQ(got[0].curve, name_hash("ease_out_quad"));
    EXPECT_EQ(got[0].id, name_hash("damage_blink"));
    EXPECT_EQ(got[0].start_time, 0.0f);
    EXPECT_EQ(got[0].end_time, 0.5f);
    EXPECT_EQ(got[0].one, 1.0f);
    EXPECT_STREQ(got[0].chain, "SET_COLOR_A( UINT('0'), ARG('0') )");
    const f32 from = 255.0f, to = 0.0f;
    u32 from_bits, to_bits;
    // The payloads are compared as raw float bits, so 255.0f and 0.0f are copied into integers
    // first.
    std::memcpy(&from_bits, &from, 4);
    std::memcpy(&to_bits, &to, 4);
    EXPECT_EQ(got[0].from.type, PROPERTY_F32);
    EXPECT_EQ(got[0].from.count, 1);
    EXPECT_EQ(got[0].from.payload, from_bits);
    EXPECT_EQ(got[0].to.type, PROPERTY_F32);
    EXPECT_EQ(got[0].to.payload, to_bits);
    EXPECT_EQ(got[0].zero0 | got[0].zero1 | got[0].zero2 | got[0].zero3, 0u);
    // Every qualifying event starts another blink.
    raise("ORFL_EVENT_VALUE_UPDATED_IMPORTANT", value_event(40, {{"STATUSBAR_HEALTH", -1}}));
    EXPECT_EQ(blinks(e), 2u);
}

TEST_F(WorldFeedback, WhichValueEventsBlink) {
    struct event_case {
        const char* what;
        std::vector<property_value> args;
        bool blinks;
    };
    auto with = [](std::vector<property_value> a, size_t index, property_value v) {
        a[index] = v;
        return a;
    };
    auto cut = [](std::vector<property_value> a, size_t n) {
        a.resize(n);
        return a;
    };
    const std::vector<row> third_row = {
        {"STATUSBAR_MOOD", -5}, {"STATUSBAR_FOOD", -5}, {"STATUSBAR_HEALTH", -5}};
    const std::vector<row> second_row = {{"STATUSBAR_MOOD", -5}, {"STATUSBAR_HEALTH", -5}};
    // Health is placed in the fifth row, index 4; the expected result shows that rows past the
    // fourth are not scanned.
    std::vector<row> fifth_row(5, row{"STATUSBAR_MOOD", -5});
    fifth_row[4].label = "STATUSBAR_HEALTH";
    // Index arithmetic for with and cut: index 5 is row 1's key, indices 1, 2 and 4 are row 0's
    // key, label and value, and cutting to 6 or 8 ends the event before row 1's value at index 8.
    const event_case cases[] = {
        {"smallest negative value", value_event(41, {{"STATUSBAR_HEALTH", -1}}), true},
        {"zero", value_event(41, {{"STATUSBAR_HEALTH", 0}}), false},
        {"positive", value_event(41, {{"STATUSBAR_HEALTH", 0x10000}}), false},
        {"other label only", value_event(41, {{"STATUSBAR_MOOD", -0x10000}}), false},
        {"label differs in case", value_event(41, {{"statusbar_health", -1}}), false},
        {"health in row 2 after other rows", value_event(41, third_row), true},
        {"row 1 key out of order stops the scan", with(value_event(41, third_row), 5, u64_value(row_key(0))),
         false},
        {"row 0 key not a u64",
         with(value_event(41, {{"STATUSBAR_HEALTH", -1}}), 1, text("KV_MESSAGE_ROW_0_LABEL")), false},
        {"label not a text", with(value_event(41, {{"STATUSBAR_HEALTH", -1}}), 2, u64_value(7)), false},
        {"value not 16.16",
         with(value_event(41, {{"STATUSBAR_HEALTH", -1}}), 4, property_value{PROPERTY_I64, 1, 0, (u64)-5}),
         false},
        {"first health row decides", value_event(41, {{"STATUSBAR_HEALTH", 5}, {"STATUSBAR_HEALTH", -5}}),
         false},
        // The second row's value is not among the arguments: the row is not read.
        {"event ends inside row 1", cut(value_event(41, second_row), 6), false},
        {"event ends before row 1's value", cut(value_event(41, second_row), 8), false},
        {"one row only examines row 0", cut(value_event(41, second_row), 5), false},
        {"a fifth row is never examined", value_event(41, fifth_row), false},
        {"entity of another world",
         with(value_event(41, {{"STATUSBAR_HEALTH", -1}}), 0,
              property_value{PROPERTY_ENTITY, 1, ENTITY_WORLD_GFX, 41}),
         false},
        {"no arguments", {}, false},
    };
    const u16 e = spawn(41);
    ASSERT_NE(e, 0);
    for (const event_case& c : cases) {
        // Cleared before each case so the blink count reflects that case alone; the entity is
        // spawned once for the whole table.
        clear_();
        raise("ORFL_EVENT_VALUE_UPDATED_IMPORTANT", c.args);
        EXPECT_EQ(blinks(e), c.blinks ? 1u : 0u) << c.what;
    }
}

// Entity 0 stands for the mapping's miss; the test checks that neither event writes a colour, a
// transition, a model, a mask or a layered creation there.
TEST_F(WorldFeedback, UnmappedEntityIsSkipped) {
    // Game entity 77 has no presentation entity: nothing is written for entity 0.
    const u32 before = colour(0);
    raise("ORFL_EVENT_VALUE_UPDATED_IMPORTANT", value_event(77, {{"STATUSBAR_HEALTH", -1}}));
    EXPECT_EQ(colour(0), before);
    EXPECT_EQ(blinks(0), 0u);
    state_event({77}, {1, 0, 0});
    EXPECT_EQ(model_of(0), 0);
    EXPECT_EQ(bits(0) & 1u, 0u);
    EXPECT_EQ(hooks_.counter("layered_creations"), 0u);
}

TEST_F(WorldFeedback, RazedModelFollowsTheFlag) {
    const u16 building = spawn(50);
    ASSERT_NE(building, 0);
    // The cull dirty list and bits are emptied after spawning, so the count below sees only the
    // entry pushed by the state event.
    state_->cull_dirty_entities.count = 0;
    std::memset(state_->cull_dirty_bits.data, 0, state_->cull_dirty_bits.count);
    state_event({50}, {1, 0, 0});
    const u16 first = model_of(building);
    ASSERT_NE(first, 0);
    EXPECT_EQ(family()[first].parent, building);
    EXPECT_TRUE(hooks_.has_tag(state_->tags, name_hash("RAZED_BUILDING_MODEL"), first));
    EXPECT_EQ(hooks_.template_of(state_->gfx_manager, first), name_hash("model/debug/razed_rocks.entity"));
    EXPECT_TRUE(g_entity_api.tag_component_system_has_tag_registered(state_->tags, &g_razed_building_model));
    EXPECT_EQ(bits(building) & 1u, 1u);
    EXPECT_EQ(occurrences(state_->cull_dirty_entities, building), 1u);

    // Reported again: the same model stays.
    state_event({50}, {1, 0, 0});
    EXPECT_EQ(model_of(building), first);
    EXPECT_EQ(hooks_.counter("layered_creations"), 1u);

    // Cleared: the model goes, the mask too.
    state_event({50}, {0, 0, 0});
    EXPECT_FALSE(alive(first));
    EXPECT_EQ(model_of(building), 0);
    EXPECT_EQ(bits(building) & 1u, 0u);

    // Razed once more: a new model.
    state_event({50}, {1, 0, 0});
    EXPECT_NE(model_of(building), 0);
    EXPECT_EQ(hooks_.counter("layered_creations"), 2u);
}

// The worker is related to the building through set_relation but was spawned for game id 61, so
// only the two presentation-only children are switched.
TEST_F(WorldFeedback, ChildrenHiddenWhileAnyFlagIsSet) {
    const u16 building = spawn(60);
    const u16 worker = spawn(61); // stands for a game entity of its own
    ASSERT_NE(building, 0);
    ASSERT_NE(worker, 0);
    g_entity_api.family_component_system_set_relation(state_->family, worker, building, 2);
    const u16 scaffold = spawn_presentation_only(building);
    const u16 banner = spawn_presentation_only(building);

    // The second flag alone: no model, own children disabled, the mask set.
    state_event({60}, {0, 1, 0});
    EXPECT_EQ(model_of(building), 0);
    EXPECT_EQ(bits(building) & 1u, 1u);
    const standin_entity_enable_call* call = hooks_.last_enable(state_->gfx_manager);
    ASSERT_EQ(call->count, 2u);
    EXPECT_EQ(call->flag, 0);
    EXPECT_EQ((std::vector<u16>{call->ids[0], call->ids[1]}), (std::vector<u16>{scaffold, banner}));

    // Razed: the model is not among the children switched.
    state_event({60}, {1, 0, 0});
    ASSERT_NE(model_of(building), 0);
    call = hooks_.last_enable(state_->gfx_manager);
    ASSERT_EQ(call->count, 2u);
    EXPECT_EQ(call->flag, 0);

    // All clear: children enabled again.
    state_event({60}, {0, 0, 0});
    call = hooks_.last_enable(state_->gfx_manager);
    ASSERT_EQ(call->count, 2u);
    EXPECT_EQ(call->flag, 1);
    EXPECT_EQ(bits(building) & 1u, 0u);
}

TEST_F(WorldFeedback, StateEventAppliesEachEntityWithItsFlags) {
    const u16 a = spawn(70), b = spawn(71), c = spawn(72);
    ASSERT_TRUE(a != 0 && b != 0 && c != 0);
    // Three entities, ten arguments: razed, clear, third flag.
    state_event({70, 71, 72}, {1, 0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_NE(model_of(a), 0);
    EXPECT_EQ(model_of(b), 0);
    EXPECT_EQ(model_of(c), 0);
    EXPECT_EQ(bits(a) & 1u, 1u);
    EXPECT_EQ(bits(b) & 1u, 0u);
    EXPECT_EQ(bits(c) & 1u, 1u);
}

TEST_F(WorldFeedback, StateEventShortOfFlagsAppliesOnlyTheEntitiesItCarries) {
    const u16 a = spawn(80), b = spawn(81), c = spawn(82);
    ASSERT_TRUE(a != 0 && b != 0 && c != 0);
    // Three ids but flags for two and a half: the third entity is not read.
    state_event({80, 81, 82}, {0, 1, 0, 1, 0, 0, 1, 1});
    EXPECT_EQ(bits(a) & 1u, 1u);
    EXPECT_NE(model_of(b), 0);
    EXPECT_EQ(bits(c) & 1u, 0u);
    EXPECT_EQ(model_of(c), 0);
    // Ids only: nothing applies.
    state_event({82}, {});
    EXPECT_EQ(bits(c) & 1u, 0u);
}

// Every seed in the corpus directory must return 0; nonzero names any that did not, and at least
// five seeds must be present. The cut input and the empty input must also return 0.
TEST(WorldFeedbackFuzzCorpus, SeedsReplayClean) {
    const testkit::corpus_replay replay =
        testkit::replay_corpus(KM_WORLD_FEEDBACK_CORPUS_DIR, LLVMFuzzerTestOneInput, {});
    EXPECT_EQ(replay.nonzero, std::vector<std::string>{});
    EXPECT_GE(replay.seeds, 5u);
    const uint8_t cut[3] = {0, 2, 1};
    EXPECT_EQ(LLVMFuzzerTestOneInput(cut, sizeof(cut)), 0);
    EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
}

} // namespace
