// FILTER, SORT, FOREACH, FOREACH_PROPERTY and EVAL registered into the entity stand-in, called by
// chains the stand-in evaluates, with small functions of the tests' own on GFX entity ids.
#include <cstring>
#include <string>
#include <vector>

#include "media/chain_compiler.h"
#include "orfl/media/property/chain_strings.h"
#include "orfl/media/tests/support/chain_test_env.h"

namespace {

using namespace chain_test;

// Yields 0 for anything that is not a non-empty entity value. A single id sits in the payload
// itself, while a longer list's payload points at an array of u16 ids, of which the first is read.
u16 first_id(const property_value& v) {
    if (v.type != PROPERTY_ENTITY || v.count == 0) return 0;
    return v.count == 1 ? (u16)v.payload : ((const u16*)(uintptr_t)v.payload)[0];
}

// SetUp resets this, so the FILTER tests can count how many elements were actually evaluated
// before FILTER stopped.
u64 g_tests = 0; // IS_EVEN calls
u64 fn_is_even(property_chain_call* call) {
    ++g_tests;
    *call->result = bool_value(first_id(call->self) % 2 == 0);
    return 0;
}
u64 fn_id(property_chain_call* call) {
    *call->result = u64_value(first_id(call->self));
    return 0;
}
// self (u64) > ARG 0 (u64)
u64 fn_gt(property_chain_call* call) {
    *call->result = bool_value(call->arg_count == 1 && call->self.payload > call->args[0].payload);
    return 0;
}
// self id modulo ARG 0
u64 fn_mod(property_chain_call* call) {
    // Without exactly one argument the divisor is 1, so every id gives 0.
    const u64 m = call->arg_count == 1 ? call->args[0].payload : 1;
    *call->result = u64_value(first_id(call->self) % m);
    return 0;
}
// A two-byte text for id n: the letter 'a' + n - 1, written into the scratch.
u64 fn_letter(property_chain_call* call) {
    // Needs room for the letter and its terminator. Otherwise the result is left at its preset and
    // no scratch is reported.
    if (call->scratch_capacity < 2) return 0;
    call->scratch[0] = (u8)('a' + first_id(call->self) - 1);
    call->scratch[1] = 0;
    *call->result = text_value((const char*)call->scratch);
    // The return value is the scratch used. FILTER, SORT and FOREACH totals in the tests are built
    // from these 2 bytes per key or text.
    return 2;
}
// The id three times ("7" gives "777"), for joins that grow.
u64 fn_thrice(property_chain_call* call) {
    // Only the last decimal digit is repeated: id 12 gives "222" and id 2000 gives "000".
    if (call->scratch_capacity < 4) return 0;
    const char c = (char)('0' + first_id(call->self) % 10);
    std::memset(call->scratch, c, 3);
    call->scratch[3] = 0;
    *call->result = text_value((const char*)call->scratch);
    return 4;
}
u64 fn_yes(property_chain_call* call) {
    *call->result = bool_value(true);
    return 0;
}
std::vector<property_value> g_visits; // MARK: self and first argument
// Writes no result, so the result stays at its preset none. FILTER therefore keeps nothing, while
// each visit is still recorded.
u64 fn_mark(property_chain_call* call) {
    g_visits.push_back(call->self);
    if (call->arg_count > 0) g_visits.push_back(call->args[0]);
    return 0;
}

class ChainStrings : public StandinProperty {
  protected:
    void SetUp() override {
        StandinProperty::SetUp();
        // The GFX world's property context: world id at byte 0, its property system at byte 80.
        const u32 world = ENTITY_WORLD_GFX;
        std::memcpy(context_, &world, 4);
        property_component_system* system = ps();
        std::memcpy(context_ + 80, &system, 8);
        // The five chain-string functions get context_ as their user data. Of them, only FOREACH
        // is registered with the entity type and GFX hash that the tests' own functions use.
        add("FILTER", property_fn_FILTER, 0, 0, context_);
        add("SORT", property_fn_SORT, 0, 0, context_);
        add("EVAL", property_fn_EVAL, 0, 0, context_);
        add("FOREACH_PROPERTY", property_fn_FOREACH_PROPERTY, 0, 0, context_);
        add("FOREACH", property_fn_FOREACH, PROPERTY_ENTITY, ENTITY_WORLD_GFX, context_);
        add("IS_EVEN", fn_is_even, PROPERTY_ENTITY, ENTITY_WORLD_GFX);
        add("ID", fn_id, PROPERTY_ENTITY, ENTITY_WORLD_GFX);
        add("GT", fn_gt, PROPERTY_U64);
        add("MOD", fn_mod, PROPERTY_ENTITY, ENTITY_WORLD_GFX);
        add("LETTER", fn_letter, PROPERTY_ENTITY, ENTITY_WORLD_GFX);
        add("THRICE", fn_thrice, PROPERTY_ENTITY, ENTITY_WORLD_GFX);
        add("MARK", fn_mark);
        add("YES", fn_yes);
        // The globals outlive each test, so they are cleared for every test.
        g_tests = 0;
        g_visits.clear();
    }
    // Calls a function directly with a call record of the given scratch.
    u64 call(property_chain_function fn, const property_value& self, const std::vector<property_value>& args,
             property_value* out, u64 capacity) {
        property_chain_call c{};
        c.user_data = context_;
        c.scratch = scratch_;
        c.scratch_capacity = capacity;
        c.self = self;
        *out = none();
        c.result = out;
        c.args = (property_value*)args.data();
        // The argument count is stored in a u8.
        c.arg_count = (u8)args.size();
        return fn(&c);
    }
    // Aligned to 8 so the system pointer copied to byte 80 is aligned; 112 bytes covers that
    // pointer's 8 bytes at 80.
    alignas(8) u8 context_[112]{};
};

TEST_F(ChainStrings, FilterKeepsWhatTheChainAccepts) {
    const std::vector<u16> ids = {1, 2, 3, 4, 5, 6};
    struct row {
        const char* chain;
        std::vector<property_value> chain_args;
        std::vector<u16> expected;
    };
    const row rows[] = {
        {"IS_EVEN", {}, {2, 4, 6}},
        {"ID.GT(ARG('0'))", {u64_value(4)}, {5, 6}},
        {"ID.GT(ARG('0'))", {u64_value(5)}, {6}},
        {"ID.GT(ARG('0'))", {u64_value(6)}, {}},
    };
    for (const row& r : rows) {
        // FILTER's first argument is the chain text. The remaining arguments become the chain's
        // ARG values, so with 4 as ARG('0') only ids 5 and 6 pass ID.GT.
        std::vector<property_value> args = {text_value(r.chain)};
        args.insert(args.end(), r.chain_args.begin(), r.chain_args.end());
        property_value out{};
        const u64 bytes = call(property_fn_FILTER, entities(ENTITY_WORLD_GFX, ids), args, &out, 64);
        EXPECT_EQ(out.type, PROPERTY_ENTITY) << r.chain;
        EXPECT_EQ(out.type_hash, ENTITY_WORLD_GFX) << r.chain;
        EXPECT_EQ(out.count, r.expected.size()) << r.chain;
        EXPECT_EQ(ids_of(out), r.expected) << r.chain;
        // FILTER reports 2 bytes of scratch per kept u16 id, for example 6 bytes for {2, 4, 6}.
        EXPECT_EQ(bytes, 2 * r.expected.size()) << r.chain;
    }
}

TEST_F(ChainStrings, FilterStopsWhenItsScratchIsFull) {
    // All seven ids are even, yet 10 bytes of scratch hold only five u16 ids.
    const std::vector<u16> ids = {2, 4, 6, 8, 10, 12, 14};
    property_value out{};
    EXPECT_EQ(call(property_fn_FILTER, entities(ENTITY_WORLD_GFX, ids), {text_value("IS_EVEN")}, &out, 10),
              10u);
    EXPECT_EQ(ids_of(out), (std::vector<u16>{2, 4, 6, 8, 10}));
    EXPECT_EQ(g_tests, 5u); // nothing after the fifth kept element is evaluated

    // The same through a chain, with the stand-in handing every function 10 bytes.
    hooks_.set_scratch(10);
    // The direct call above already counted five evaluations.
    g_tests = 0;
    eval("FILTER('IS_EVEN')", entities(ENTITY_WORLD_GFX, ids), &out);
    EXPECT_EQ(ids_of(out), (std::vector<u16>{2, 4, 6, 8, 10}));
    EXPECT_EQ(g_tests, 5u);
}

TEST_F(ChainStrings, FilterWithoutAChainOrOnOtherTypes) {
    const std::vector<u16> ids = {2, 4};
    // An empty chain, a lower-case name, an unbalanced parenthesis and a non-text chain all give
    // an empty entity list and 0 bytes.
    for (const property_value& chain :
         {text_value(""), text_value("lower_case"), text_value("A)"), u64_value(3)}) {
        property_value out{};
        EXPECT_EQ(call(property_fn_FILTER, entities(ENTITY_WORLD_GFX, ids), {chain}, &out, 64), 0u);
        EXPECT_EQ(out.type, PROPERTY_ENTITY);
        EXPECT_EQ(out.count, 0u);
    }
    property_value out{};
    // No argument at all is treated the same way.
    EXPECT_EQ(call(property_fn_FILTER, entities(ENTITY_WORLD_GFX, ids), {}, &out, 64), 0u);
    EXPECT_EQ(out.count, 0u);
    // A self value that is no list of ids, pointers or texts: nothing evaluated, nothing written.
    EXPECT_EQ(call(property_fn_FILTER, u64_value(2), {text_value("IS_EVEN")}, &out, 64), 0u);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    EXPECT_EQ(g_tests, 0u);
}

TEST_F(ChainStrings, FilterKeepsPointersAndTexts) {
    static const char* texts[3] = {"x", "y", "z"};
    // A text list: text type, count 3, and a payload pointing at an array of three string
    // pointers.
    property_value list = text_value(nullptr);
    list.count = 3;
    list.payload = (u64)(uintptr_t)texts;
    property_value out{};
    // 24 bytes is three 8-byte pointers kept.
    EXPECT_EQ(call(property_fn_FILTER, list, {text_value("YES")}, &out, 64), 24u);
    ASSERT_EQ(out.count, 3u);
    // The kept entry is the same pointer as the input's, compared by address.
    EXPECT_EQ(((const char* const*)(uintptr_t)out.payload)[2], texts[2]);
    // MARK yields none: nothing kept.
    EXPECT_EQ(call(property_fn_FILTER, list, {text_value("MARK")}, &out, 64), 0u);
    EXPECT_EQ(out.type, PROPERTY_TEXT);
    EXPECT_EQ(out.count, 0u);
    // MARK got no argument, so each of the three elements added only its self.
    EXPECT_EQ(g_visits.size(), 3u);
}

TEST_F(ChainStrings, SortOrdersByTheChainsKeys) {
    const std::vector<u16> ids = {5, 2, 9, 1, 6};
    struct row {
        std::vector<property_value> args;
        std::vector<u16> expected;
    };
    // SORT's arguments are the key chain, then k, the number of following arguments passed to the
    // chain as ARG values, then an optional bool; false gives descending order.
    const row rows[] = {
        {{text_value("ID"), u64_value(0)}, {1, 2, 5, 6, 9}},
        {{text_value("ID"), u64_value(0), bool_value(false)}, {9, 6, 5, 2, 1}},
        // Keys 5 % 4 = 1, 2, 1, 1, 2: the ones before the twos.
        {{text_value("MOD(ARG('0'))"), u64_value(1), u64_value(4)}, {}},
        // k beyond the arguments takes those there are.
        {{text_value("ID"), u64_value(7)}, {1, 2, 5, 6, 9}},
        // Text keys, compared bytewise.
        {{text_value("LETTER"), u64_value(0)}, {1, 2, 5, 6, 9}},
    };
    for (const row& r : rows) {
        property_value out{};
        call(property_fn_SORT, entities(ENTITY_WORLD_GFX, ids), r.args, &out, 256);
        ASSERT_EQ(out.count, ids.size());
        EXPECT_EQ(out.type_hash, ENTITY_WORLD_GFX);
        const std::vector<u16> got = ids_of(out);
        // An empty expectation marks the MOD row. Equal keys may come in any order there, so only
        // the key groups are checked: 5, 9 and 1 before 2 and 6.
        if (r.expected.empty()) {
            for (u32 i = 0; i < 3; ++i)
                EXPECT_EQ(got[i] % 4, 1) << i;
            for (u32 i = 3; i < 5; ++i)
                EXPECT_EQ(got[i] % 4, 2) << i;
        } else {
            EXPECT_EQ(got, r.expected);
        }
    }
}

TEST_F(ChainStrings, SortReportsKeysAndListAndShortensWhatDoesNotFit) {
    const std::vector<u16> ids = {3, 1, 2};
    property_value out{};
    // LETTER keys take 2 bytes each, then 2 per id.
    EXPECT_EQ(call(property_fn_SORT, entities(ENTITY_WORLD_GFX, ids), {text_value("LETTER"), u64_value(0)},
                   &out, 256),
              12u);
    EXPECT_EQ(ids_of(out), (std::vector<u16>{1, 2, 3}));
    // 6 bytes of keys leave room for two of the three ids.
    EXPECT_EQ(call(property_fn_SORT, entities(ENTITY_WORLD_GFX, ids), {text_value("LETTER"), u64_value(0)},
                   &out, 10),
              10u);
    // Only the first two ids of the sorted order survive, not the first two of the input.
    EXPECT_EQ(ids_of(out), (std::vector<u16>{1, 2}));
    // Texts are not sorted: none.
    static const char* texts[2] = {"b", "a"};
    property_value list = text_value(nullptr);
    list.count = 2;
    list.payload = (u64)(uintptr_t)texts;
    // Sorting a text list yields none and 0 bytes.
    EXPECT_EQ(call(property_fn_SORT, list, {text_value("ID"), u64_value(0)}, &out, 64), 0u);
    EXPECT_EQ(out.type, PROPERTY_NONE);
}

TEST_F(ChainStrings, ForeachJoinsLines) {
    property_value out{};
    // "a\nb\nc" is 5 characters plus a terminator, so 6 bytes.
    EXPECT_EQ(
        call(property_fn_FOREACH, entities(ENTITY_WORLD_GFX, {1, 2, 3}), {text_value("LETTER")}, &out, 64),
        6u);
    EXPECT_EQ(text_of(out), "a\nb\nc");
    // An empty list writes only the terminator: 1 byte and an empty text.
    EXPECT_EQ(call(property_fn_FOREACH, entities(ENTITY_WORLD_GFX, {}), {text_value("LETTER")}, &out, 64),
              1u);
    EXPECT_EQ(text_of(out), "");
    // Ids of another world than the context's: none.
    EXPECT_EQ(call(property_fn_FOREACH, entities(ENTITY_WORLD_UI, {1}), {text_value("LETTER")}, &out, 64),
              0u);
    EXPECT_EQ(out.type, PROPERTY_NONE);
}

TEST_F(ChainStrings, ForeachJoinIsCutAndTerminated) {
    // 2000 texts of three characters: 7999 characters joined, kept to 4095 by the join buffer.
    std::vector<u16> ids(2000);
    for (u32 i = 0; i < ids.size(); ++i)
        ids[i] = (u16)(i + 1);
    property_value out{};
    EXPECT_EQ(call(property_fn_FOREACH, entities(ENTITY_WORLD_GFX, ids), {text_value("THRICE")}, &out, 8192),
              4096u);
    EXPECT_EQ(text_of(out).size(), 4095u);
    EXPECT_EQ(text_of(out).substr(0, 8), "111\n222\n");
    // A call scratch of 10 bytes: 9 characters and the terminator.
    std::memset(scratch_, 'x', sizeof(scratch_));
    EXPECT_EQ(call(property_fn_FOREACH, entities(ENTITY_WORLD_GFX, ids), {text_value("THRICE")}, &out, 10),
              10u);
    // 9 characters fit, cutting "333" after its first digit.
    EXPECT_EQ(text_of(out), "111\n222\n3");
    EXPECT_EQ(scratch_[10], 'x');
}

TEST_F(ChainStrings, ForeachPropertyRunsTheChainOnEveryElement) {
    property_value out{};
    // Each element runs MARK with 33 as ARG('0'), giving self and argument per element, so 4
    // visits. FOREACH_PROPERTY itself returns none and 0 bytes.
    EXPECT_EQ(call(property_fn_FOREACH_PROPERTY, entities(ENTITY_WORLD_GFX, {4, 7}),
                   {text_value("MARK(ARG('0'))"), u64_value(33)}, &out, 64),
              0u);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    ASSERT_EQ(g_visits.size(), 4u);
    EXPECT_EQ(first_id(g_visits[0]), 4u);
    EXPECT_EQ(g_visits[1].payload, 33u);
    EXPECT_EQ(first_id(g_visits[2]), 7u);
    g_visits.clear();
    // No token: nothing runs.
    EXPECT_EQ(
        call(property_fn_FOREACH_PROPERTY, entities(ENTITY_WORLD_GFX, {4, 7}), {text_value(" ")}, &out, 64),
        0u);
    EXPECT_TRUE(g_visits.empty());
}

TEST_F(ChainStrings, EvalOnTheChosenSelfWithArguments) {
    const property_value self = entities(ENTITY_WORLD_GFX, {6});
    struct row {
        std::vector<property_value> args;
        u16 type;
        u64 payload;
    };
    // EVAL takes the chain, then an optional replacement self (none keeps the original), then the
    // chain's ARG values. In the fourth row 6 % 4 = 2.
    const row rows[] = {
        {{text_value("ID")}, PROPERTY_U64, 6},
        {{text_value("ID"), entities(ENTITY_WORLD_GFX, {9})}, PROPERTY_U64, 9},
        {{text_value("ID"), none()}, PROPERTY_U64, 6},
        {{text_value("MOD(ARG('0'))"), none(), u64_value(4)}, PROPERTY_U64, 2},
        {{text_value("")}, PROPERTY_NONE, 0},
        {{u64_value(1)}, PROPERTY_NONE, 0},
        {{}, PROPERTY_NONE, 0},
    };
    for (const row& r : rows) {
        property_value out{};
        call(property_fn_EVAL, self, r.args, &out, 64);
        EXPECT_EQ(out.type, r.type) << r.args.size();
        EXPECT_EQ(out.payload, r.payload) << r.args.size();
    }
}

TEST_F(ChainStrings, EvalRunsACompiledHeader) {
    chain_bytes compiled;
    small_vector_init(&compiled);
    // The compiled bytes stay in compiled until small_vector_destroy, so header stays valid for
    // every call below.
    const u8* header = property_chain_compile("MOD(ARG('0'))", &compiled);
    ASSERT_NE(header, nullptr);
    property_value chain{};
    // A compiled chain is passed as a typed pointer carrying the chain-header type hash instead of
    // a text.
    chain.type = PROPERTY_TYPED_POINTER;
    chain.count = 1;
    chain.type_hash = PROPERTY_CHAIN_HEADER_TYPE_HASH;
    chain.payload = (u64)(uintptr_t)header;
    property_value out{};
    // 7 % 5 = 2, with none keeping 7 as self.
    call(property_fn_EVAL, entities(ENTITY_WORLD_GFX, {7}), {chain, none(), u64_value(5)}, &out, 64);
    EXPECT_EQ(out.payload, 2u);
    // A null header yields none.
    chain.payload = 0;
    call(property_fn_EVAL, entities(ENTITY_WORLD_GFX, {7}), {chain}, &out, 64);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    // A short header buffer of the test's own also yields none.
    const u8 no_records[4] = {0, 1, 0, 0};
    chain.payload = (u64)(uintptr_t)no_records;
    call(property_fn_EVAL, entities(ENTITY_WORLD_GFX, {7}), {chain}, &out, 64);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    small_vector_destroy(&compiled);
}

TEST_F(ChainStrings, ChainsEndToEnd) {
    property_value out{};
    const std::vector<u16> ids = {1, 2, 3, 4, 5, 6};
    // The even ids 2, 4 and 6, sorted ascending by ID, become the letters b, d and f joined by
    // newlines.
    eval("FILTER('IS_EVEN').SORT('ID', '0').FOREACH('LETTER')", entities(ENTITY_WORLD_GFX, ids), &out);
    EXPECT_EQ(text_of(out), "b\nd\nf");
    // EVAL's chain runs on the value of its second argument; literals cannot nest a third quote.
    eval("EVAL(\"FILTER('IS_EVEN')\", ARG('0'))", none(), &out, {entities(ENTITY_WORLD_GFX, ids)});
    EXPECT_EQ(ids_of(out), (std::vector<u16>{2, 4, 6}));
}

} // namespace
