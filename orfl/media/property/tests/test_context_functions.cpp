// The context functions and the small media functions, reached through the entity stand-in's
// property systems as world creation and the registrars filled them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "standin/render/render_hooks.h"

namespace {

using chain_test::bool_value;
using chain_test::entity;
using chain_test::entity_list;
using chain_test::f32_value;
using chain_test::ids_of;
using chain_test::pointer_value;
using chain_test::text_value;
using chain_test::u64_value;
// An alias to the helper function, called as none_value().
const auto none_value = chain_test::none;

constexpr u32 UI = ENTITY_WORLD_UI;
constexpr u32 GFX = ENTITY_WORLD_GFX;
constexpr u32 GAME = ENTITY_WORLD_GAME;

// Compares all four fields raw, so pointer payloads match only at the same address.
bool same(const property_value& a, const property_value& b) {
    return a.type == b.type && a.count == b.count && a.type_hash == b.type_hash && a.payload == b.payload;
}
std::string show(const property_value& v) {
    return "{type " + std::to_string(v.type) + ", count " + std::to_string(v.count) + ", hash " +
           std::to_string(v.type_hash) + ", payload " + std::to_string(v.payload) + "}";
}

class ContextFunctions : public GsyncTest {
  protected:
    void SetUp() override {
        GsyncTest::SetUp();
        auto f = [](const char* name) { return shared_shared_load_function(library_, name); };
        call_ = (standin_entity_call_property_fn*)f("standin_entity_call_property");
        set_context_ = (standin_entity_set_context_fn*)f("standin_entity_set_context");
        ASSERT_NE(call_, nullptr);
        ASSERT_NE(set_context_, nullptr);
    }
    // Clears every context set during the test, in the world it was set in, so none reaches a
    // later test. The GFX ids are cleared in state_->property, the system set_context uses for
    // every world other than UI.
    void TearDown() override {
        for (u16 id : contexts_ui_)
            set_context_(state_->ui_property, id, nullptr);
        for (u16 id : contexts_gfx_)
            set_context_(state_->property, id, nullptr);
        GsyncTest::TearDown();
    }

    void set_context(u32 world, u16 id, const property_value& value) {
        // The value is passed by address, and the id is remembered for TearDown.
        set_context_(world == UI ? state_->ui_property : state_->property, id, &value);
        (world == UI ? contexts_ui_ : contexts_gfx_).push_back(id);
    }
    void parent(u32 world, u16 child, u16 parent_id) {
        // Makes parent_id the child's parent in that world's family system; the last argument is
        // passed as 0.
        g_entity_api.family_component_system_set_relation(world == UI ? state_->ui_family : state_->family,
                                                          child, parent_id, 0);
    }

    // Calls the function registered under the name for the self's type in the UI system, with the
    // evaluator's preset result (none); bytes gets the scratch the call reported.
    property_value call(const char* name, const property_value& self, std::vector<property_value> args = {},
                        u64* bytes = nullptr, u64 capacity = sizeof(scratch_)) {
        // Lookup uses the self's own type hash, so an entity of another world resolves against
        // that world's overloads within the UI system.
        return chain_test::call_registered(call_, state_->ui_property, name, self, self.type_hash,
                                           std::move(args), property_value{}, scratch_, capacity, bytes);
    }

    standin_entity_call_property_fn* call_ = nullptr;
    standin_entity_set_context_fn* set_context_ = nullptr;
    std::vector<u16> contexts_ui_, contexts_gfx_;
    // 64 bytes is the default capacity handed to each call.
    u8 scratch_[64]{};
};

// UI widgets high in the id space, away from the UI world's own entities.
constexpr u16 W_TOP = 60001, W_MID = 60002, W_LEAF = 60003, W_BARE = 60004;
constexpr u16 G_A = 61001, G_B = 61002, G_CHILD = 61003;

TEST_F(ContextFunctions, CtxCountsLevelsUpTheFamily) {
    // Leaf -> mid -> top, each with its own context: CTX(n) skips n - 1 of them.
    parent(UI, W_MID, W_TOP);
    parent(UI, W_LEAF, W_MID);
    set_context(UI, W_TOP, u64_value(3));
    set_context(UI, W_MID, u64_value(2));
    set_context(UI, W_LEAF, u64_value(1));
    struct row {
        std::vector<property_value> args;
        property_value expected;
    } rows[] = {
        {{}, u64_value(1)},
        {{u64_value(0)}, u64_value(1)},
        {{u64_value(1)}, u64_value(1)},
        {{u64_value(2)}, u64_value(2)},
        {{u64_value(3)}, u64_value(3)},
        {{text_value("3")}, u64_value(3)}, // levels read through the conversions
        {{u64_value(4)}, property_value{}},
    };
    for (const row& r : rows) {
        const property_value got = call("CTX", entity(UI, W_LEAF), r.args);
        EXPECT_TRUE(same(got, r.expected)) << r.args.size() << " -> " << show(got);
    }
    // The parent's context, and a root asks for the context of id 0: nothing.
    EXPECT_TRUE(same(call("PARENT_CTX", entity(UI, W_LEAF)), u64_value(2)));
    // The top widget has no parent, and the result has type PROPERTY_ANY.
    EXPECT_EQ(call("PARENT_CTX", entity(UI, W_TOP)).type, PROPERTY_ANY);
}

TEST_F(ContextFunctions, ContextVariantsAcrossWorlds) {
    // G_A's context is game entity 77; G_B has none. Widgets point at them, at a text or a UI entity.
    set_context(GFX, G_A, entity(GAME, 77));
    const u16 w_gfx_a = 60010, w_gfx_b = 60011, w_text = 60012, w_game = 60013, w_ui = 60014;
    set_context(UI, w_gfx_a, entity(GFX, G_A));
    set_context(UI, w_gfx_b, entity(GFX, G_B));
    set_context(UI, w_text, text_value("label"));
    set_context(UI, w_game, entity(GAME, 12));
    set_context(UI, w_ui, entity(UI, 5));
    struct row {
        const char* name;
        u16 widget;
        property_value expected;
    } rows[] = {
        {"CTX_MAYBE", W_BARE, entity(UI, 0)},
        {"CTX_MAYBE", w_text, text_value("label")},
        {"GFX_CTX_MAYBE", w_text, entity(GFX, 0)},
        {"GFX_CTX_MAYBE", w_gfx_a, entity(GFX, G_A)},
        {"GFX_CTX_MAYBE", W_BARE, entity(GFX, 0)},
        {"GFX", w_gfx_b, entity(GFX, G_B)},
        {"GAME_CTX", w_gfx_a, entity(GAME, 77)},
        {"GAME_CTX", w_game, entity(GAME, 12)},
        {"GAME_CTX", w_text, text_value("label")},
        {"GAME_CTX", w_gfx_b, property_value{}},
        {"GAME_CTX_MAYBE", w_gfx_b, entity(GAME, 0)},
        {"GAME_CTX_MAYBE", w_ui, entity(GAME, 0)},
        {"GAME_CTX_MAYBE", w_text, text_value("label")},
        {"GAME_CTX_MAYBE", w_gfx_a, entity(GAME, 77)},
        {"GAME", w_game, entity(GAME, 12)},
        {"GAME", w_gfx_a, entity(GAME, 77)},
        // A presentation entity without a game entity behind it gives no game entity: the preset stays.
        {"GAME", w_gfx_b, none_value()},
        {"GAME", W_BARE, none_value()},
    };
    for (const row& r : rows) {
        const property_value got = call(r.name, entity(UI, r.widget));
        EXPECT_TRUE(same(got, r.expected)) << r.name << " of " << r.widget << ": " << show(got);
    }
    // The GFX-entity overloads work in the GFX world (GAME_CTX shares CTX's handler there).
    parent(GFX, G_CHILD, G_A);
    EXPECT_TRUE(same(call("CTX", entity(GFX, G_A)), entity(GAME, 77)));
    EXPECT_TRUE(same(call("GAME_CTX", entity(GFX, G_CHILD)), entity(GAME, 77)));
    EXPECT_TRUE(same(call("PARENT_CTX", entity(GFX, G_CHILD)), entity(GAME, 77)));
    EXPECT_TRUE(same(call("GAME", entity(GFX, G_CHILD)), entity(GAME, 77)));
    EXPECT_TRUE(same(call("GAME", entity(GFX, G_B)), none_value()));
}

TEST_F(ContextFunctions, ChainsReachTheGameEntityBehindAWidget) {
    set_context(GFX, G_A, entity(GAME, 77));
    set_context(UI, W_LEAF, entity(GFX, G_A));
    const property_value self = entity(UI, W_LEAF);
    u8 scratch[256];
    // Three spellings of the same path, evaluated with no arguments, each resolve to game entity
    // 77.
    for (const char* chain : {"GAME_CTX", "GFX.GAME", "CTX('1').GAME"}) {
        property_value out{};
        g_entity_api.property_component_system_evaluate_chain_string_args(
            state_->ui_property, chain, &self, &out, nullptr, 0, scratch, sizeof(scratch));
        EXPECT_TRUE(same(out, entity(GAME, 77))) << chain << ": " << show(out);
    }
}

TEST_F(ContextFunctions, TaggedEntitiesAndTagTests) {
    const u16 tagged[3] = {G_A, G_B, G_CHILD};
    hashed_name selected{};
    // A tag name needs both its text and its hash filled.
    std::strcpy(selected.name, "SELECTED");
    selected.hash = name_hash("SELECTED");
    g_entity_api.tag_component_system_tag_entities(state_->tags, &selected, tagged, 3);
    hashed_name lone{};
    std::strcpy(lone.name, "LONE");
    lone.hash = name_hash("LONE");
    g_entity_api.tag_component_system_tag_entities(state_->tags, &lone, &tagged[1], 1);

    std::vector<u16> all = ids_of(call("GFX_TAGGED_ENTITIES", none_value(), {text_value("SELECTED")}));
    // Sorted because the order of the returned list is not what is tested.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<u16>{G_A, G_B, G_CHILD}));
    // A single match comes back as a single entity, so it equals entity(GFX, G_B).
    EXPECT_TRUE(same(call("GFX_TAGGED_ENTITIES", none_value(), {text_value("LONE")}), entity(GFX, G_B)));
    // No match, no argument, or an argument that is not a text: an empty GFX list.
    property_value empty{};
    // The empty answer is an entity value of GFX hash with count and payload 0.
    empty.type = PROPERTY_ENTITY;
    empty.type_hash = GFX;
    EXPECT_TRUE(same(call("GFX_TAGGED_ENTITIES", none_value(), {text_value("NOBODY")}), empty));
    EXPECT_TRUE(same(call("GFX_TAGGED_ENTITIES", none_value()), empty));
    EXPECT_TRUE(same(call("GFX_TAGGED_ENTITIES", none_value(), {u64_value(7)}), empty));

    const u16 pair[2] = {G_A, G_B};
    const u16 mixed[2] = {G_B, 61050};
    struct row {
        property_value self;
        std::vector<property_value> args;
        bool expected;
    } rows[] = {
        {entity_list(GFX, tagged, 3), {text_value("SELECTED")}, true},
        {entity_list(GFX, pair, 2), {u64_value(name_hash("SELECTED"))}, true}, // a hash works too
        {entity(GFX, G_B), {text_value("LONE")}, true},
        {entity_list(GFX, pair, 2), {text_value("LONE")}, false},
        {entity_list(GFX, mixed, 2), {text_value("SELECTED")}, false},
        {entity_list(GFX, pair, 0), {text_value("SELECTED")}, false},
        {entity(UI, G_A), {text_value("SELECTED")}, false},
        {entity(GFX, G_A), {}, false},
    };
    for (const row& r : rows) {
        const property_value got = call("HAS_TAG", r.self, r.args);
        EXPECT_TRUE(same(got, bool_value(r.expected))) << show(r.self) << " -> " << show(got);
    }
}

TEST_F(ContextFunctions, EnableAndDestroyPresentationEntities) {
    const u16 a = spawn_presentation_only(0), b = spawn_presentation_only(0);
    const u16 both[2] = {a, b};
    const u64 calls = hooks_.enable_count(state_->gfx_manager);
    // One manager call covers both ids, with flag 0 for false. ENABLE itself yields none.
    EXPECT_TRUE(same(call("ENABLE", entity_list(GFX, both, 2), {bool_value(false)}), none_value()));
    ASSERT_EQ(hooks_.enable_count(state_->gfx_manager), calls + 1);
    const standin_entity_enable_call* last = hooks_.last_enable(state_->gfx_manager);
    EXPECT_EQ(last->count, 2u);
    EXPECT_EQ(last->flag, 0);
    EXPECT_EQ(last->ids[0], a);
    EXPECT_EQ(last->ids[1], b);
    // A non-bool argument of 5 still gives flag 1.
    call("ENABLE", entity(GFX, a), {u64_value(5)});
    EXPECT_EQ(hooks_.last_enable(state_->gfx_manager)->flag, 1);
    EXPECT_EQ(hooks_.last_enable(state_->gfx_manager)->count, 1u);
    // Without the flag, or on an empty list, nothing is asked of the manager.
    call("ENABLE", entity(GFX, a));
    call("ENABLE", entity_list(GFX, both, 0), {bool_value(true)});
    // Only the two calls that carried an argument reached the manager.
    EXPECT_EQ(hooks_.enable_count(state_->gfx_manager), calls + 2);

    // False keeps the entity; no argument or true destroys it.
    call("DESTROY_SELF", entity(GFX, a), {bool_value(false)});
    EXPECT_TRUE(alive(a));
    call("DESTROY_SELF", entity(GFX, a));
    EXPECT_FALSE(alive(a));
    call("DESTROY_SELF", entity(GFX, b), {bool_value(true)});
    EXPECT_FALSE(alive(b));
}

TEST_F(ContextFunctions, MediaStateQueries) {
    const u16 gfx = spawn(42);
    ASSERT_NE(gfx, 0);
    // spawn(42) maps game entity 42 to a GFX id, and an unmapped game entity gives GFX id 0.
    EXPECT_TRUE(same(call("TO_GFX_ENT", entity(GAME, 42)), entity(GFX, gfx)));
    EXPECT_TRUE(same(call("TO_GFX_ENT", entity(GAME, 43)), entity(GFX, 0)));

    // These functions answer from the media state fields set here.
    state_->ui_master = 321;
    state_->gfx_base_entity = 654;
    EXPECT_TRUE(same(call("UI_MASTER_ENTITY", none_value()), entity(UI, 321)));
    EXPECT_TRUE(same(call("GFX_AUDIO_ENTITY", none_value()), entity(GFX, 654)));
    state_->game_state_complete = 0;
    EXPECT_TRUE(same(call("HAS_GAMESTATE", none_value()), bool_value(false)));
    state_->game_state_complete = 1;
    EXPECT_TRUE(same(call("HAS_GAMESTATE", none_value()), bool_value(true)));
    // Restored so later tests see no game state.
    state_->game_state_complete = 0;

    // The main view's draw list of the frame holds what the view sees.
    if (state_->model_collector.draw_lists.count < MODEL_DRAW_LIST_COUNT)
        model_collector_state_init(&state_->model_collector, state_->model_collector.light);
    u16 run0[2] = {7, 9}, run1[1] = {gfx};
    u16* runs[2] = {run0, run1};
    u64 lengths[2] = {2, 1};
    model_draw_list& main = state_->model_collector.draw_lists.data[DRAW_LIST_MAIN];
    // Two runs of ids with their lengths. An id in any run counts as visible: 9 is in run 0 and
    // gfx in run 1, while 8 is in neither.
    main = model_draw_list{runs, lengths, 2};
    EXPECT_TRUE(same(call("IS_VISIBLE", entity(GFX, gfx)), bool_value(true)));
    EXPECT_TRUE(same(call("IS_VISIBLE", entity(GFX, 9)), bool_value(true)));
    EXPECT_TRUE(same(call("IS_VISIBLE", entity(GFX, 8)), bool_value(false)));
    // Cleared here because the draw list points at local arrays that go out of scope at the end of
    // the test.
    main = model_draw_list{};
    EXPECT_TRUE(same(call("IS_VISIBLE", entity(GFX, gfx)), bool_value(false)));
}

TEST_F(ContextFunctions, SetColorAlphaWritesOneSlot) {
    u32 stride = 0;
    // Each entity owns stride u32 slots, starting at id × stride.
    u32* colours = g_entity_api.color_component_system_access_color_buffer(state_->colors, nullptr, &stride);
    ASSERT_NE(colours, nullptr);
    ASSERT_GE(stride, 2u);
    const u16 id = G_A;
    for (u32 k = 0; k < stride; ++k)
        colours[(u64)id * stride + k] = 0x11223344; // R 0x44, G 0x33, B 0x22, A 0x11
    // Saved to check later that no write spills into the next entity's first slot.
    const u32 next_entity = colours[(u64)(id + 1) * stride];
    const u64 marked = hooks_.colors_marked(state_->colors);
    struct row {
        f32 alpha;
        u8 expected;
    } rows[] = {{128.0f, 128}, {300.0f, 44}, {255.9f, 255}, {-1.0f, 255}, {0.5f, 0}};
    for (const row& r : rows) {
        call("SET_COLOR_A", entity(GFX, id), {u64_value(1), f32_value(r.alpha)});
        const u32 c = colours[(u64)id * stride + 1];
        EXPECT_EQ(c >> 24, r.expected) << r.alpha;
        EXPECT_EQ(c & 0xFFFFFF, 0x223344u) << "red, green and blue stay";
    }
    EXPECT_EQ(colours[(u64)id * stride], 0x11223344u);
    // Each of the five writes marked the colours once, and slot 0 kept its value.
    EXPECT_EQ(hooks_.colors_marked(state_->colors), marked + 5);
    // A slot beyond the entity's colours, a missing alpha or a slot of the wrong type write nothing.
    call("SET_COLOR_A", entity(GFX, id), {u64_value(stride), f32_value(7.0f)});
    call("SET_COLOR_A", entity(GFX, id), {u64_value(0)});
    call("SET_COLOR_A", entity(GFX, id), {f32_value(0.0f), f32_value(7.0f)});
    EXPECT_EQ(colours[(u64)(id + 1) * stride], next_entity);
    EXPECT_EQ(colours[(u64)id * stride], 0x11223344u);
    EXPECT_EQ(hooks_.colors_marked(state_->colors), marked + 5);
}

TEST_F(ContextFunctions, AnimationHashAndValidity) {
    // The clip's hash sits at byte 128; a null clip gives hash 0.
    u8 clip[152]{};
    const u64 hash = 0x0123456789abcdefull;
    std::memcpy(clip + 128, &hash, 8);
    EXPECT_TRUE(same(call("HASH", pointer_value(PROPERTY_TYPE_ANIMATION, clip)), u64_value(hash)));
    EXPECT_TRUE(same(call("HASH", pointer_value(PROPERTY_TYPE_ANIMATION, nullptr)), u64_value(0)));

    const u16 two[2] = {4, 5};
    struct row {
        property_value self;
        bool expected;
    } rows[] = {
        {entity_list(UI, two, 2), false},
        {entity(GFX, 0), false},
        {entity(GAME, 3), true},
        {u64_value(~0ull), false},
        {u64_value(0), true},
        {text_value("x"), true},
        {text_value(nullptr), false},
        {pointer_value(PROPERTY_TYPE_VEC3, clip), true},
        {pointer_value(PROPERTY_TYPE_VEC3, nullptr), false},
        {none_value(), false},
        // No "invalid" form: false, not the evaluator's preset.
        {f32_value(1.0f), false},
    };
    for (const row& r : rows) {
        const property_value got = call("IS_VALID", r.self);
        EXPECT_TRUE(same(got, bool_value(r.expected))) << show(r.self) << " -> " << show(got);
    }
}

TEST_F(ContextFunctions, ResolutionInPixelsAndUiUnits) {
    auto set_size = (standin_render_set_window_size_fn*)shared_shared_load_function(
        render_library_, "standin_render_set_window_size");
    ASSERT_NE(set_size, nullptr);
    set_size(1920, 1080);
    const u64 saved_scale = state_->ui_scale;
    struct row {
        const char* name;
        u64 scale;
        i32 w, h;
    } rows[] = {
        {"RESOLUTION", 200, 1920, 1080},   {"UI_RESOLUTION", 200, 960, 540},
        {"UI_RESOLUTION", 150, 1280, 720}, {"UI_RESOLUTION", 100, 1920, 1080},
        {"UI_RESOLUTION", 0, 1920, 1080},
    };
    for (const row& r : rows) {
        state_->ui_scale = r.scale;
        u64 bytes = 0;
        const property_value got = call(r.name, none_value(), {}, &bytes);
        // The pair of i32 values is written to the start of the scratch and returned as a typed
        // pointer to it, 8 bytes.
        ASSERT_EQ(got.type, PROPERTY_TYPED_POINTER) << r.name;
        EXPECT_EQ(got.type_hash, PROPERTY_TYPE_IVEC2);
        EXPECT_EQ(got.payload, (u64)(uintptr_t)scratch_);
        EXPECT_EQ(bytes, 8u);
        i32 size[2];
        std::memcpy(size, scratch_, 8);
        EXPECT_EQ(size[0], r.w) << r.name << " at " << r.scale;
        EXPECT_EQ(size[1], r.h) << r.name << " at " << r.scale;
    }
    // Without room for the pair: nothing written, none.
    std::memset(scratch_, 0xAB, sizeof(scratch_));
    u64 bytes = 1;
    // A 7-byte capacity cannot hold the 8-byte pair.
    EXPECT_TRUE(same(call("RESOLUTION", none_value(), {}, &bytes, 7), none_value()));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(scratch_[0], 0xAB);
    // Restores the scale so later tests see the original value.
    state_->ui_scale = saved_scale;
}

// Without a media state (the archive tool's system) the functions answer without reading one.
TEST(ContextFunctionsWithoutState, AnswerSafely) {
    property_value result{};
    // A zeroed call record, with no user data and no scratch.
    property_chain_call c{};
    c.result = &result;
    c.self = entity(UI, 3);
    const property_chain_function fns[] = {property_fn_CTX,  property_fn_CTX_MAYBE,
                                           property_fn_GAME, property_fn_PARENT_CTX,
                                           property_fn_GFX,  property_fn_GAME_CTX_MAYBE};
    for (property_chain_function fn : fns) {
        result = none_value();
        // Each context function returns 0 bytes here.
        EXPECT_EQ(fn(&c), 0u);
    }
    result = none_value();
    property_fn_GFX_TAGGED_ENTITIES(&c);
    EXPECT_EQ(result.type, PROPERTY_ENTITY);
    EXPECT_EQ(result.count, 0);
    property_fn_RESOLUTION(&c);
    EXPECT_EQ(result.type, PROPERTY_NONE);
    property_fn_HAS_GAMESTATE(&c);
    EXPECT_TRUE(same(result, bool_value(false)));
    // With no result to write into, SET_COLOR_A still returns 0.
    c.result = nullptr;
    EXPECT_EQ(property_fn_SET_COLOR_A(&c), 0u);
}

} // namespace
