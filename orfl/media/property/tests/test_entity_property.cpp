// The entity stand-in's property system as playfront meets it: registration, dispatch by self
// type, how compiled chains pass values along, ARG, the evaluation stack, scratch, depth, the
// parameter header, and contexts up the family.
#include <cstring>
#include <string>
#include <vector>

#include "media/chain_compiler.h"
#include "orfl/media/tests/support/chain_test_env.h"

namespace {

using namespace chain_test;

// Every TRACE call: its self and arguments (texts copied: they live only as long as the chain).
// TRACE yields its call number (a u64).
struct traced {
    // The self value the handler was called on, kept as it arrived, so a test can read its type
    // and payload afterwards.
    property_value self;
    std::vector<property_value> args;
    std::vector<std::string> texts;
};
// SetUp clears this, so call numbers start again at 1 in every test and the index of an entry is
// its call number minus one.
std::vector<traced> g_trace;
// Copies the call into g_trace, answers with the call number and reports 0 bytes of scratch used,
// so each later link still gets the whole scratch.
u64 fn_trace(property_chain_call* call) {
    // The arguments are copied out of the call record because the record only lives for the
    // duration of this one call.
    traced t{call->self, std::vector<property_value>(call->args, call->args + call->arg_count), {}};
    for (const property_value& a : t.args)
        t.texts.push_back(text_of(a));
    g_trace.push_back(t);
    *call->result = u64_value(g_trace.size());
    return 0;
}
u64 fn_ui(property_chain_call* call) {
    *call->result = text_value("ui");
    return 0;
}
u64 fn_any(property_chain_call* call) {
    *call->result = text_value("any");
    return 0;
}
// Writes nothing at all, which lets a test see the value the result was preset to before the
// handler ran.
u64 fn_silent(property_chain_call*) {
    return 0;
}
// Writes "ab" into its scratch.
u64 fn_text(property_chain_call* call) {
    // "ab" needs 3 bytes including its terminator; with less room the handler leaves the result as
    // it was preset and reports 0 bytes used.
    if (call->scratch_capacity < 3) return 0;
    std::memcpy(call->scratch, "ab", 3);
    *call->result = text_value((const char*)call->scratch);
    // Reports the 3 bytes it wrote, so eval of "TEXT" returns 3.
    return 3;
}
// Reports far more scratch than it was given.
u64 fn_greedy(property_chain_call* call) {
    // With a 10-byte scratch this reports 110; the test expects eval to clamp the total to 10 and
    // count one overflow.
    return call->scratch_capacity + 100;
}
// The scratch it sees: where it starts and how much there is.
u8* g_seen_scratch[4];
u64 g_seen_capacity[4];
u32 g_seen = 0;
// Records where each call's scratch starts and how large it is, and reports 5 bytes used so that
// the next link's scratch starts 5 bytes further on.
u64 fn_seen(property_chain_call* call) {
    // Only the first four calls are recorded, which keeps the index inside the four-element
    // arrays.
    if (g_seen < 4) {
        g_seen_scratch[g_seen] = call->scratch;
        g_seen_capacity[g_seen] = call->scratch_capacity;
        ++g_seen;
    }
    return 5;
}
// The arguments of the evaluation in progress, as the module reports them.
u64 g_args_count = 0;
const property_value* g_args = nullptr;
// Casts user_data to the system; the tests register ARGS with ps() as that value, so the query
// reaches the system that is evaluating.
u64 fn_args(property_chain_call* call) {
    g_entity_api.property_component_system_get_args((property_component_system*)call->user_data,
                                                    &g_args_count, &g_args);
    return 0;
}
// Evaluates "AGAIN" on its own system: a chain that never ends.
u64 g_again = 0;
// Each call starts a new evaluation on the same system with its own 64-byte stack scratch, so
// nesting goes deeper until the module's depth bound refuses to continue.
u64 fn_again(property_chain_call* call) {
    ++g_again;
    u8 scratch[64];
    return g_entity_api.property_component_system_evaluate_chain_string_args(
        (property_component_system*)call->user_data, "AGAIN", &call->self, call->result, nullptr, 0, scratch,
        sizeof(scratch));
}
// A registered result type of u64, but a text comes back.
u64 fn_liar(property_chain_call* call) {
    *call->result = text_value("not a number");
    return 0;
}

class EntityProperty : public StandinProperty {
  protected:
    void SetUp() override {
        StandinProperty::SetUp();
        g_trace.clear();
    }
};

TEST_F(EntityProperty, RegistrationCopiesEntriesAndUnregisterRemovesAll) {
    property_chain_entry buffer[2] = {{0, 0, "TRACE", 0, 0, nullptr, fn_trace},
                                      {0, 0, "ANY", 0, 0, nullptr, fn_any}};
    // Registers two entries of any self type, taken from a caller-owned buffer.
    g_entity_api.property_component_system_register_property_chain_entries(ps(), buffer, 2);
    // The caller reuses its buffer for the next table.
    std::memset(buffer, 0, sizeof(buffer));
    property_value out{};
    // TRACE still resolves after the buffer has been wiped, so the registration kept its own copy
    // of the entries.
    eval("TRACE", u64_value(1), &out);
    EXPECT_EQ(out.type, PROPERTY_U64);
    u64 n = 0;
    // kept[1] still names "ANY" although the buffer was zeroed, which shows the names were copied
    // along with the entries.
    const property_chain_entry* kept = hooks_.entries(ps(), &n);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(kept[1].name, "ANY");

    const u64 unknown = counter("property_unknown_names");
    g_entity_api.property_component_system_unregister_property_chain_entries(ps());
    // Both links are unknown after unregistering. The counter rises by 2, so a first link that
    // fails does not stop the second name from being looked up and counted.
    eval("TRACE.ANY", u64_value(1), &out);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    EXPECT_EQ(counter("property_unknown_names"), unknown + 2);
    hooks_.entries(ps(), &n);
    EXPECT_EQ(n, 0u);
}

TEST_F(EntityProperty, DispatchBySelfTypeThenAnyType) {
    // The last two arguments are the self type and type hash to match; the zeros that add defaults
    // to register WHO for any self.
    add("WHO", fn_ui, PROPERTY_ENTITY, ENTITY_WORLD_UI);
    add("WHO", fn_any);
    add("ONLY_UI", fn_ui, PROPERTY_ENTITY, ENTITY_WORLD_UI);
    struct row {
        const char* chain;
        property_value self;
        const char* expected;
    };
    // A UI entity picks the specific entry, while a GFX entity and a plain u64 fall back to the
    // any-type WHO. ONLY_UI has no fallback, so the GFX row gets a non-text result.
    const row rows[] = {
        {"WHO", entities(ENTITY_WORLD_UI, {7}), "ui"},
        {"WHO", entities(ENTITY_WORLD_GFX, {7}), "any"},
        {"WHO", u64_value(7), "any"},
        {"ONLY_UI", entities(ENTITY_WORLD_UI, {7}), "ui"},
        {"ONLY_UI", entities(ENTITY_WORLD_GFX, {7}), "<not a text>"},
    };
    for (const row& r : rows) {
        property_value out{};
        eval(r.chain, r.self, &out);
        EXPECT_EQ(text_of(out), r.expected) << r.chain << " on type hash " << r.self.type_hash;
    }
}

TEST_F(EntityProperty, LinksArgumentChainsAndLiterals) {
    add("TRACE", fn_trace);
    property_value out{};
    // Evaluation order: 'x', the inner TRACE, 'y', TRACE('x'), then the continuing TRACE.
    eval("TRACE('x').TRACE(TRACE, \"y\")", u64_value(100), &out);
    // Only the three TRACE links count as calls; the literals 'x' and "y" produce no handler call.
    ASSERT_EQ(g_trace.size(), 3u);
    // An argument chain starts from the chain's self value.
    EXPECT_EQ(g_trace[0].self.payload, 100u);
    EXPECT_TRUE(g_trace[0].args.empty());
    EXPECT_EQ(g_trace[1].self.payload, 100u);
    ASSERT_EQ(g_trace[1].args.size(), 1u);
    EXPECT_EQ(g_trace[1].texts[0], "x");
    // A continuing link gets the previous link's result (call 2) as self.
    EXPECT_EQ(g_trace[2].self.type, PROPERTY_U64);
    EXPECT_EQ(g_trace[2].self.payload, 2u);
    ASSERT_EQ(g_trace[2].args.size(), 2u);
    // The first argument is the inner TRACE's result, which was call 1.
    EXPECT_EQ(g_trace[2].args[0].payload, 1u);
    EXPECT_EQ(g_trace[2].texts[1], "y");
    // The chain's result is the result of its last link.
    EXPECT_EQ(out.payload, 3u);
}

TEST_F(EntityProperty, ArgIsBuiltInAndTheStackKnowsTheArguments) {
    // The fifth argument becomes the call's user_data, and fn_args needs it to reach the system.
    add("ARGS", fn_args, 0, 0, ps());
    const property_value a = u64_value(11), b = text_value("b");
    struct row {
        const char* chain;
        property_value expected;
    };
    // The index is a text literal in either quote style. An index past the two arguments, or one
    // that is not a number, gives none.
    const row rows[] = {{"ARG('0')", a}, {"ARG(\"1\")", b}, {"ARG('2')", none()}, {"ARG('x')", none()}};
    for (const row& r : rows) {
        property_value out{};
        // The fourth argument of eval is the argument list that ARG reads.
        eval(r.chain, none(), &out, {a, b});
        EXPECT_EQ(out.type, r.expected.type) << r.chain;
        EXPECT_EQ(out.payload, r.expected.payload) << r.chain;
    }
    property_value out{};
    const std::vector<property_value> given = {a, b};
    eval("ARGS", none(), &out, given);
    // get_args hands back the caller's own array: the pointer is equal to given.data(), so the
    // array is not a copy.
    EXPECT_EQ(g_args, given.data());
    EXPECT_EQ(g_args_count, 2u);
    ASSERT_NE(g_args, nullptr);
    EXPECT_EQ(g_args[1].payload, b.payload);
    // Nothing runs now: no arguments.
    g_entity_api.property_component_system_get_args(ps(), &g_args_count, &g_args);
    EXPECT_EQ(g_args_count, 0u);
}

// UINT('n') is built in too: the number as a u64, none for a text that is no number; never an unknown
// name.
TEST_F(EntityProperty, UintIsBuiltIn) {
    struct row {
        const char* chain;
        property_value expected;
    };
    // "0" yields u64 0 rather than none, so a zero is not mistaken for a failed parse.
    const row rows[] = {{"UINT('0')", u64_value(0)}, {"UINT('42')", u64_value(42)}, {"UINT('x')", none()}};
    const u64 unknown = counter("property_unknown_names");
    for (const row& r : rows) {
        property_value out{};
        eval(r.chain, none(), &out);
        EXPECT_EQ(out.type, r.expected.type) << r.chain;
        EXPECT_EQ(out.payload, r.expected.payload) << r.chain;
    }
    // Even the failing 'x' row leaves the unknown-name counter where it was.
    EXPECT_EQ(counter("property_unknown_names"), unknown);
}

TEST_F(EntityProperty, ResultsArePresetAndUnknownNamesCounted) {
    add("SILENT", fn_silent);
    // out starts as 5. SILENT writes nothing, yet out ends up as none, so the result is preset to
    // none before the handler runs.
    property_value out = u64_value(5);
    eval("SILENT", u64_value(1), &out);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    const u64 unknown = counter("property_unknown_names");
    eval("NO_SUCH_NAME", u64_value(1), &out);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    EXPECT_EQ(counter("property_unknown_names"), unknown + 1);
    const u64 failures = counter("property_compile_failures");
    out = u64_value(5);
    // "A)" does not compile. The result is still set to none, and the failure is counted instead
    // of an unknown name.
    eval("A)", u64_value(1), &out);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    EXPECT_EQ(counter("property_compile_failures"), failures + 1);
}

TEST_F(EntityProperty, ScratchIsSharedOutBoundedAndOverrunsCounted) {
    add("SEEN", fn_seen);
    add("GREEDY", fn_greedy);
    g_seen = 0;
    property_value out{};
    // Each link gets the scratch behind what the links before it used.
    EXPECT_EQ(eval("SEEN.SEEN", none(), &out), 10u);
    ASSERT_EQ(g_seen, 2u);
    // scratch_ is the fixture buffer that eval passes, so the first link starts at its very
    // beginning.
    EXPECT_EQ(g_seen_scratch[0], scratch_);
    EXPECT_EQ(g_seen_scratch[1], scratch_ + 5);
    EXPECT_EQ(g_seen_capacity[1], sizeof(scratch_) - 5);
    // A smaller configured scratch bounds every call.
    hooks_.set_scratch(10);
    g_seen = 0;
    eval("SEEN", none(), &out);
    EXPECT_EQ(g_seen_capacity[0], 10u);
    const u64 overflows = counter("property_scratch_overflows");
    // GREEDY's 110-byte report is clamped to the 10 bytes configured, and the excess is counted
    // once as an overflow.
    EXPECT_EQ(eval("GREEDY", none(), &out), 10u);
    EXPECT_EQ(counter("property_scratch_overflows"), overflows + 1);
}

TEST_F(EntityProperty, TextResultsOutliveTheCompiledCopy) {
    add("TEXT", fn_text);
    property_value out{};
    // A literal lives in the compiled copy: it is copied into the caller's scratch.
    EXPECT_EQ(eval("'hello'", none(), &out), 6u);
    EXPECT_EQ(text_of(out), "hello");
    EXPECT_EQ((const u8*)(uintptr_t)out.payload, scratch_);
    char small[3];
    // With only a 3-byte scratch and no self, the literal is cut to "he" plus its terminator.
    g_entity_api.property_component_system_evaluate_chain_string(ps(), "'hello'", nullptr, &out, small,
                                                                 sizeof(small));
    EXPECT_EQ(text_of(out), "he");
    // A text that the handler wrote into scratch is returned as it is, with the 3 bytes the
    // handler reported.
    EXPECT_EQ(eval("TEXT", none(), &out), 3u);
    EXPECT_EQ(text_of(out), "ab");
}

TEST_F(EntityProperty, NestedEvaluationStopsAtTheDepthBound) {
    add("AGAIN", fn_again, 0, 0, ps());
    g_again = 0;
    const u64 stops = counter("property_depth_limit");
    property_value out{};
    // The depth bound ends the recursion: the result is none, AGAIN ran more than once but far
    // fewer than 100 times, and only one stop is counted, not one per level.
    eval("AGAIN", none(), &out);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    EXPECT_GT(g_again, 1u);
    EXPECT_LT(g_again, 100u);
    EXPECT_EQ(counter("property_depth_limit"), stops + 1);
}

TEST_F(EntityProperty, HandlerCallsAndMismatchesAreCounted) {
    // The sixth argument of add is the declared result type that results are checked against.
    add("TRACE", fn_trace, 0, 0, nullptr, PROPERTY_U64);
    add("LIAR", fn_liar, 0, 0, nullptr, PROPERTY_U64);
    const u64 calls = counter("property_handler_calls"), mismatches = counter("property_mismatches");
    property_value out{};
    // Three handler calls are counted. The TRACE results match u64, and only LIAR's text is
    // counted as a mismatch.
    eval("TRACE.TRACE.LIAR", none(), &out);
    EXPECT_EQ(counter("property_handler_calls"), calls + 3);
    EXPECT_EQ(counter("property_mismatches"), mismatches + 1);
}

TEST_F(EntityProperty, CompiledRecordsAndParameterHeaders) {
    add("TRACE", fn_trace);
    chain_bytes a, b;
    small_vector_init(&a);
    small_vector_init(&b);
    // Compiles straight into caller-owned byte vectors, bypassing the system, and returns a
    // pointer to the compiled header.
    const u8* ha = property_chain_compile("TRACE(ARG('0'))", &a);
    const u8* hb = property_chain_compile("'second'", &b);
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(hb, nullptr);
    const u64 arg = 42;
    const property_value args[1] = {u64_value(arg)};
    property_value out{};
    u8 scratch[64];
    // ARG('0') inside the compiled record reads the argument list passed here, so TRACE receives
    // 42.
    g_entity_api.property_component_system_evaluate_chain_args(ps(), chain_header_record(ha, 0, 0), nullptr,
                                                               &out, args, 1, scratch, sizeof(scratch));
    ASSERT_EQ(g_trace.size(), 1u);
    ASSERT_EQ(g_trace[0].args.size(), 1u);
    EXPECT_EQ(g_trace[0].args[0].payload, arg);

    // A parameter header of two chains: count 2, offsets 0, size a, size a + size b, the records.
    const u32 size_a = ha[4] | (ha[5] << 8), size_b = hb[4] | (hb[5] << 8);
    // Each offset is written as two bytes, low byte first, so this layout only holds while size_a
    // + size_b fits in 16 bits.
    std::vector<u8> header = {
        2, 1, 0, 0, (u8)size_a, (u8)(size_a >> 8), (u8)(size_a + size_b), (u8)((size_a + size_b) >> 8)};
    header.insert(header.end(), ha + 6, ha + 6 + size_a);
    header.insert(header.end(), hb + 6, hb + 6 + size_b);
    property_value values[2];
    const property_value context = u64_value(9);
    // Evaluates every record in the header with the context as self, writing one result per record
    // into values, in record order.
    g_entity_api.property_component_system_evaluate_chain_header_args(ps(), header.data(), &context, values,
                                                                      nullptr, 0, scratch, sizeof(scratch));
    EXPECT_EQ(values[0].type, PROPERTY_U64);
    ASSERT_EQ(g_trace.size(), 2u);
    // The TRACE in the first record is the second traced call overall, and its self is the context
    // value 9.
    EXPECT_EQ(g_trace[1].self.payload, 9u);
    EXPECT_EQ(text_of(values[1]), "second");
    small_vector_destroy(&a);
    small_vector_destroy(&b);
}

TEST_F(EntityProperty, ToolModeSystemFitsTheCallersStatic) {
    // Static, aligned storage that the caller provides; create builds the tool-mode system inside
    // these 120 bytes.
    alignas(8) static u8 tool_system[120];
    alignas(8) static u8 config[48];
    // The memset is needed because static storage keeps whatever an earlier run of this test left
    // in it.
    std::memset(tool_system, 0, sizeof(tool_system));
    g_entity_api.property_component_system_create(config, (entity_component_system*)tool_system);
    property_component_system* tool = (property_component_system*)tool_system;
    property_chain_entry e{0, 0, "TRACE", 0, 0, nullptr, fn_trace};
    g_entity_api.property_component_system_register_property_chain_entries(tool, &e, 1);
    property_chain_call call{};
    property_value result{};
    call.result = &result;
    u64 bytes = 0;
    // Dispatches by name straight through the hooks, without a chain. TRACE answers 1 because
    // SetUp cleared the trace.
    EXPECT_TRUE(hooks_.call(tool, "TRACE", PROPERTY_U64, 0, &call, &bytes));
    EXPECT_EQ(result.payload, 1u);
    // An unregistered name is reported as false instead of calling anything.
    EXPECT_FALSE(hooks_.call(tool, "NOT_THERE", 0, 0, &call, &bytes));
    g_entity_api.property_component_system_destroy((entity_component_system*)tool_system);
}

TEST_F(EntityProperty, ContextsWalkUpTheFamily) {
    entity_component_system family{};
    g_entity_api.family_component_system_create(nullptr, &family);
    // Once the family is attached, a context lookup can move from an entity to its ancestors.
    hooks_.set_family(ps(), &family);
    // 3 under 2 under 1; 1 holds a GAME entity, 2 a GFX entity, 3 nothing of its own.
    g_entity_api.family_component_system_set_relation((family_component_system*)&family, 2, 1, 2);
    g_entity_api.family_component_system_set_relation((family_component_system*)&family, 3, 2, 2);
    const property_value game = entities(ENTITY_WORLD_GAME, {40}), gfx = entities(ENTITY_WORLD_GFX, {50});
    hooks_.set_context(ps(), 1, &game);
    hooks_.set_context(ps(), 2, &gfx);
    struct row {
        u16 entity;
        u64 skip;
        u32 expected_world; // 0: none
    };
    // Entity 3 has no context of its own. Skip 0 finds GFX at its parent 2, skip 1 finds GAME at
    // 1, and skip 2 runs out. Entity 9 is in no relation and holds nothing.
    const row rows[] = {
        {3, 0, ENTITY_WORLD_GFX}, {3, 1, ENTITY_WORLD_GAME}, {3, 2, 0}, {1, 0, ENTITY_WORLD_GAME}, {9, 0, 0}};
    for (const row& r : rows) {
        // out starts as u64 1, so a miss shows up as type 0 only if the lookup overwrote it.
        property_value out = u64_value(1);
        g_entity_api.property_component_system_get_context_with_skip(ps(), r.entity, r.skip, &out);
        EXPECT_EQ(out.type, r.expected_world != 0 ? PROPERTY_ENTITY : 0) << r.entity << " skip " << r.skip;
        EXPECT_EQ(out.type_hash, r.expected_world) << r.entity << " skip " << r.skip;
    }
    // With 1 as its third argument, get_context still answers entity 50 from parent 2, the same
    // result as skip 0 above.
    EXPECT_EQ(g_entity_api.property_component_system_get_context(ps(), 3, 1).payload, 50u);
    property_value out{};
    // Asking for the GAME world passes over the GFX context at 2 and finds 40 at 1. Asking for UI
    // matches nothing, so the call answers false.
    EXPECT_TRUE(g_entity_api.property_component_system_get_context_of_type(ps(), 3, 1, PROPERTY_ENTITY,
                                                                           ENTITY_WORLD_GAME, &out));
    EXPECT_EQ(out.payload, 40u);
    EXPECT_FALSE(g_entity_api.property_component_system_get_context_of_type(ps(), 3, 1, PROPERTY_ENTITY,
                                                                            ENTITY_WORLD_UI, &out));
    // The family is detached first, so the system never holds a pointer to a destroyed family.
    hooks_.set_family(ps(), nullptr);
    g_entity_api.family_component_system_destroy(&family);
}

} // namespace
