// Key values, strings, colour channels, entity comparisons and the temporary attributes, registered
// by the real registrar into the entity stand-in and called by chains it evaluates, on the stand-in's
// own key-value, string, colour and family systems.
#include <cstring>
#include <string>
#include <vector>

#include "km_sys/hash.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/tests/support/chain_test_env.h"

namespace {

using namespace chain_test;

constexpr u32 UI = ENTITY_WORLD_UI;
constexpr u32 GFX = ENTITY_WORLD_GFX;

// The rows below label -0x10000 as -1, so this value has 16 fraction bits, like fixed32.
property_value fixed64_value(i64 raw) {
    return raw_value(PROPERTY_FIXED64, &raw, sizeof(raw));
}
// The payload is compared as raw bits, so two texts are equal here only if they share a pointer,
// not merely if their contents match.
bool same_value(const property_value& a, const property_value& b) {
    return a.type == b.type && a.count == b.count && a.type_hash == b.type_hash && a.payload == b.payload;
}

// TEMP_ATTRS returns its values in this order; the tests store 10 + i under key i and expect them
// back at index i.
const char* const TEMP_KEYS[5] = {"KV_ATTRIBUTE_DEFTNESS_TEMP", "KV_ATTRIBUTE_WISDOM_TEMP",
                                  "KV_ATTRIBUTE_AWARENESS_TEMP", "KV_ATTRIBUTE_ROBUSTNESS_TEMP",
                                  "KV_ATTRIBUTE_FERVOR_TEMP"};

class KeyValues : public StandinProperty {
  protected:
    void SetUp() override {
        StandinProperty::SetUp();
        // All four systems are created without a config, and the set registered below reads and
        // writes these same instances.
        g_entity_api.key_value_component_system_create(nullptr, &key_values_);
        g_entity_api.string_component_system_create(nullptr, &strings_);
        g_entity_api.color_component_system_create(nullptr, &colours_);
        g_entity_api.family_component_system_create(nullptr, &family_);
        context_.world = UI;
        context_.key_values = kv();
        context_.strings = &strings_;
        context_.colors = (color_component_system*)&colours_;
        context_.family = (family_component_system*)&family_;
        context_.property = ps();
        // context_ is what the set's handlers receive as user_data; tests that call a handler
        // straight pass the same pointer.
        property_register_set(ps(), PROPERTY_SET_WORLD, property_set_target{nullptr, UI, &context_});
        // The GFX world's copy of the set, on the same systems.
        gfx_context_ = context_;
        gfx_context_.world = GFX;
        property_register_set(ps(), PROPERTY_SET_WORLD, property_set_target{nullptr, GFX, &gfx_context_});
    }
    void TearDown() override {
        // Destroys the systems in the reverse order of their creation before the base teardown
        // runs.
        g_entity_api.family_component_system_destroy(&family_);
        g_entity_api.color_component_system_destroy(&colours_);
        g_entity_api.string_component_system_destroy(&strings_);
        g_entity_api.key_value_component_system_destroy(&key_values_);
        StandinProperty::TearDown();
    }
    key_value_component_system* kv() { return (key_value_component_system*)&key_values_; }
    void store(u16 entity, const char* key, const property_value& value) {
        // Keys are stored under hash_of(name), the same hash that a chain reaches with a text name
        // or a u64 argument.
        g_entity_api.key_value_component_system_set_value(kv(), entity, hash_of(key), &value);
    }
    property_value stored(u16 entity, const char* key) {
        property_value out = none();
        // On a miss the key-value system writes PROPERTY_ANY over the none preset, as the checks
        // for missing keys below show.
        g_entity_api.key_value_component_system_get_value(kv(), entity, hash_of(key), &out);
        return out;
    }
    property_value on(u16 entity, const char* chain, const std::vector<property_value>& args = {},
                      u64* used = nullptr) {
        property_value out{};
        // Self is always a single UI entity. used, if given, receives the number of scratch bytes
        // the evaluation reported.
        const u64 n = eval(chain, entities(UI, {entity}), &out, args);
        if (used != nullptr) *used = n;
        return out;
    }
    u32 colour(u16 entity, u32 slot) {
        u32 stride = 0;
        const u32* buffer = g_entity_api.color_component_system_access_color_buffer(
            (color_component_system*)&colours_, nullptr, &stride);
        // Each entity owns stride consecutive u32 slots, so its slot s sits at entity * stride +
        // s.
        return buffer[(u64)entity * stride + slot];
    }

    entity_component_system key_values_{}, strings_{}, colours_{}, family_{};
    world_property_context context_{}, gfx_context_{};
};

TEST_F(KeyValues, SetReadTestAndClearOneKeyOfOneEntity) {
    on(5, "SET_KEY_VALUE('HP', ARG('0'))", {u64_value(40)});
    on(6, "SET_KEY_VALUE('HP', ARG('0'))", {u64_value(7)});
    on(5, "SET_KEY_VALUE('GOLD', ARG('0'))", {u64_value(3)});
    // The name as a text, as its u64 hash, reaches the same value.
    EXPECT_TRUE(same_value(on(5, "KEY_VALUE('HP')"), u64_value(40)));
    EXPECT_TRUE(same_value(on(5, "KEY_VALUE(ARG('0'))", {u64_value(hash_of("HP"))}), u64_value(40)));
    EXPECT_EQ(on(5, "HAS_KEY_VALUE('HP')").payload, 1u);
    EXPECT_EQ(on(5, "HAS_KEY_VALUE('MANA')").payload, 0u);
    // A missing key reads as PROPERTY_ANY, not as none.
    EXPECT_EQ(on(5, "KEY_VALUE('MANA')").type, PROPERTY_ANY);

    // CLEAR_KEY_VALUE answers with self and leaves other keys and entities alone.
    const property_value self = on(5, "CLEAR_KEY_VALUE('HP')");
    EXPECT_EQ(ids_of(self), std::vector<u16>{5});
    EXPECT_EQ(on(5, "HAS_KEY_VALUE('HP')").payload, 0u);
    EXPECT_TRUE(same_value(stored(5, "GOLD"), u64_value(3)));
    EXPECT_TRUE(same_value(stored(6, "HP"), u64_value(7)));
}

TEST_F(KeyValues, AStoredTextOutlivesTheChainThatSetIt) {
    on(5, "SET_KEY_VALUE('TITLE', 'keeper')");
    // Scribble over the scratch the chain used.
    std::memset(scratch_, 'x', sizeof(scratch_));
    // The value survives the scribbling, so the key-value system holds its own copy of the text,
    // not a pointer into scratch.
    EXPECT_EQ(text_of(stored(5, "TITLE")), "keeper");
    EXPECT_EQ(text_of(on(5, "KEY_VALUE('TITLE')")), "keeper");
}

TEST_F(KeyValues, AddSumsByTheStoredType) {
    struct row {
        const char* what;
        property_value before;
        bool has_before;
        property_value amount;
        property_value after;
    };
    // The amount is converted to the stored type before adding. For example f32 1.5 + 2 = 3.5, i64
    // -3 + 1.0 = -2, "7" is read as 7, and fixed64 -0x10000 + 0.5 × 0x10000 = -0x8000.
    const row rows[] = {
        {"f32 1.5 + u64 2", f32_value(1.5f), true, u64_value(2), f32_value(3.5f)},
        {"i64 -3 + f32 1.0", i64_value(-3), true, f32_value(1.0f), i64_value(-2)},
        {"u64 5 + text 7", u64_value(5), true, text_value("7"), u64_value(12)},
        {"f64 0.25 + i64 2", f64_value(0.25), true, i64_value(2), f64_value(2.25)},
        // 1.5 + 2 in 16.16: 0x18000 + 0x20000.
        {"fixed32 1.5 + u64 2", fixed32_value(0x18000), true, u64_value(2), fixed32_value(0x38000)},
        {"fixed64 -1 + f32 0.5", fixed64_value(-0x10000), true, f32_value(0.5f), fixed64_value(-0x8000)},
        {"text + 1", text_value("abc"), true, u64_value(1), property_value{}},
        {"bool + 1", raw_value(PROPERTY_BOOL, "\1", 1), true, u64_value(1), property_value{}},
        {"nothing + 3", {}, false, u64_value(3), property_value{}},
    };
    // Each row gets its own entity, from 11 upwards, so no row sees a K that an earlier row left
    // behind.
    u16 entity = 10;
    for (const row& r : rows) {
        ++entity;
        if (r.has_before) store(entity, "K", r.before);
        on(entity, "ADD_TO_KEY_VALUE('K', ARG('0'))", {r.amount});
        const property_value after = stored(entity, "K");
        EXPECT_TRUE(same_value(after, r.after))
            << r.what << ": type " << after.type << " payload " << std::hex << after.payload;
    }
}

TEST_F(KeyValues, DefaultWhenMissingWithATextCopiedIntoScratch) {
    store(5, "HP", u64_value(9));
    // A stored value wins over the default; MANA is missing, so the default 1 comes back.
    EXPECT_TRUE(same_value(on(5, "KEY_VALUE_OR_DEFAULT('HP', ARG('0'))", {u64_value(1)}), u64_value(9)));
    EXPECT_TRUE(same_value(on(5, "KEY_VALUE_OR_DEFAULT('MANA', ARG('0'))", {u64_value(1)}), u64_value(1)));

    // The handler reports the copied bytes, terminator included.
    const char* fallback = "unnamed";
    property_value call_args[1] = {text_value(fallback)};
    property_value result = none();
    u8 scratch[32];
    property_value self = entities(UI, {5});
    property_chain_call call{};
    call.user_data = &context_;
    call.scratch = scratch;
    call.scratch_capacity = sizeof(scratch);
    call.self = self;
    call.result = &result;
    // The straight call takes the key, then the default, just as the chain form does.
    property_value args[2] = {text_value("MANA"), call_args[0]};
    call.args = args;
    call.arg_count = 2;
    // "unnamed" is 7 characters, plus 1 for its terminator, which makes 8.
    EXPECT_EQ(property_fn_KEY_VALUE_OR_DEFAULT(&call), 8u);
    EXPECT_EQ(text_of(result), "unnamed");
    EXPECT_EQ((const u8*)(uintptr_t)result.payload, scratch);
    // A small scratch keeps what fits, terminated.
    call.scratch_capacity = 4;
    // 4 bytes keep "unn" plus the terminator, and all 4 are reported.
    EXPECT_EQ(property_fn_KEY_VALUE_OR_DEFAULT(&call), 4u);
    EXPECT_EQ(text_of(result), "unn");
    call.scratch_capacity = 0;
    // With no scratch at all, the result is an empty text and 0 bytes are reported.
    EXPECT_EQ(property_fn_KEY_VALUE_OR_DEFAULT(&call), 0u);
    EXPECT_EQ(text_of(result), "");

    // Through a chain with the stand-in's 10 bytes per call.
    hooks_.set_scratch(10);
    // The 10 bytes keep 9 characters of "a long default" plus the terminator.
    EXPECT_EQ(text_of(on(5, "KEY_VALUE_OR_DEFAULT('MANA', 'a long default')")), "a long de");
}

TEST_F(KeyValues, WithParentsTakesTheNearestAncestorsValue) {
    // 1 <- 2 <- 3 <- 4: grandparent 2 and great-grandparent 1 of entity 4 hold values.
    family_component_system* family = (family_component_system*)&family_;
    g_entity_api.family_component_system_set_relation(family, 2, 1, 2);
    g_entity_api.family_component_system_set_relation(family, 3, 2, 2);
    g_entity_api.family_component_system_set_relation(family, 4, 3, 2);
    store(1, "RANK", u64_value(100));
    store(2, "RANK", u64_value(20));
    store(1, "ONLY_ROOT", u64_value(1));

    // The nearest holder is grandparent 2 with 20; great-grandparent 1's 100 is never reached.
    EXPECT_TRUE(same_value(on(4, "KEY_VALUE_WITH_PARENTS('RANK')"), u64_value(20)));
    EXPECT_TRUE(same_value(on(4, "KEY_VALUE_WITH_PARENTS('ONLY_ROOT')"), u64_value(1)));
    store(4, "RANK", u64_value(4));
    // The entity's own value beats both its ancestors and the default.
    EXPECT_TRUE(same_value(on(4, "KEY_VALUE_WITH_PARENTS('RANK', ARG('0'))", {u64_value(7)}), u64_value(4)));
    // Nobody has it: the default, or what the key-value system reported (nothing).
    EXPECT_TRUE(same_value(on(4, "KEY_VALUE_WITH_PARENTS('NONE', ARG('0'))", {u64_value(7)}), u64_value(7)));
    EXPECT_EQ(on(4, "KEY_VALUE_WITH_PARENTS('NONE')").type, PROPERTY_ANY);
}

TEST_F(KeyValues, StringsSetReadAndMissing) {
    // A string that was never set reads as an empty text, not as none.
    EXPECT_EQ(text_of(on(5, "STRING('NAME')")), "");
    EXPECT_EQ(ids_of(on(5, "SET_STRING('NAME', 'Brin')")), std::vector<u16>{5});
    // The scribbling shows that the string system keeps its own copy of the text.
    std::memset(scratch_, 'x', sizeof(scratch_));
    EXPECT_EQ(text_of(on(5, "STRING('NAME')")), "Brin");
    EXPECT_EQ(text_of(on(6, "STRING('NAME')")), "");
    EXPECT_EQ(text_of(on(5, "STRING(ARG('0'))", {u64_value(hash_of("NAME"))})), "Brin");
    // Only a plain text is stored: a number leaves the string as it was.
    EXPECT_EQ(ids_of(on(5, "SET_STRING('NAME', ARG('0'))", {u64_value(3)})), std::vector<u16>{5});
    EXPECT_EQ(text_of(on(5, "STRING('NAME')")), "Brin");
}

TEST_F(KeyValues, EqualsEveryArgumentAndEqualsAnyIdOfAnyList) {
    const std::vector<u16> pair = {5, 6};
    const std::vector<u16> others = {8, 9};
    const std::vector<u16> with_self = {9, 5};
    struct row {
        const char* chain;
        std::vector<property_value> args;
        bool expected;
    };
    // EQUALS needs every argument to be a single entity of the same world and id, so a list,
    // another world or a bare number fails; with no arguments it is true. EQUALS_ANY is true if
    // any id of any entity argument matches, ignores plain numbers, and is false with no
    // arguments.
    const row rows[] = {
        {"EQUALS", {}, true},
        {"EQUALS(ARG('0'))", {entities(UI, {5})}, true},
        {"EQUALS(ARG('0'), ARG('1'))", {entities(UI, {5}), entities(UI, {5})}, true},
        {"EQUALS(ARG('0'), ARG('1'))", {entities(UI, {5}), entities(UI, {6})}, false},
        {"EQUALS(ARG('0'))", {entities(UI, pair)}, false},
        {"EQUALS(ARG('0'))", {entities(GFX, {5})}, false},
        {"EQUALS(ARG('0'))", {u64_value(5)}, false},
        {"EQUALS_ANY", {}, false},
        {"EQUALS_ANY(ARG('0'), ARG('1'))", {u64_value(5), entities(UI, with_self)}, true},
        {"EQUALS_ANY(ARG('0'), ARG('1'))", {entities(UI, others), entities(UI, {5})}, true},
        {"EQUALS_ANY(ARG('0'))", {entities(UI, others)}, false},
        {"EQUALS_ANY(ARG('0'))", {entities(GFX, with_self)}, false},
    };
    for (const row& r : rows) {
        const property_value out = on(5, r.chain, r.args);
        EXPECT_EQ(out.type, PROPERTY_BOOL) << r.chain;
        EXPECT_EQ(out.payload != 0, r.expected) << r.chain << " with " << r.args.size() << " arguments";
    }
}

// Entity 0 is compared like any other id.
TEST_F(KeyValues, EntityZeroEqualsItself) {
    const std::vector<u16> with_zero = {9, 0};
    struct row {
        const char* chain;
        std::vector<property_value> args;
        bool expected;
    };
    const row rows[] = {
        {"EQUALS(ARG('0'))", {entities(UI, {0})}, true},
        {"EQUALS(ARG('0'), ARG('1'))", {entities(UI, {0}), entities(UI, {0})}, true},
        {"EQUALS(ARG('0'))", {entities(UI, {5})}, false},
        {"EQUALS(ARG('0'))", {u64_value(0)}, false},
        {"EQUALS(ARG('0'))", {entities(GFX, {0})}, false},
        {"EQUALS_ANY(ARG('0'))", {entities(UI, {0})}, true},
        {"EQUALS_ANY(ARG('0'))", {entities(UI, with_zero)}, true},
        {"EQUALS_ANY(ARG('0'))", {entities(UI, {9})}, false},
        {"EQUALS_ANY(ARG('0'))", {u64_value(0)}, false},
    };
    for (const row& r : rows) {
        // out starts as u64 77, so each row also proves that the result was overwritten with a
        // bool.
        property_value out = u64_value(77);
        eval(r.chain, entities(UI, {0}), &out, r.args);
        EXPECT_EQ(out.type, PROPERTY_BOOL) << r.chain;
        EXPECT_EQ(out.payload != 0, r.expected) << r.chain << " with " << r.args.size() << " arguments";
    }
}

TEST_F(KeyValues, TemporaryAttributesListTestAndReset) {
    for (u64 i = 0; i < 5; ++i)
        store(5, TEMP_KEYS[i], u64_value(10 + i));
    u64 used = 0;
    const property_value list = on(5, "TEMP_ATTRS", {}, &used);
    ASSERT_EQ(list.type, PROPERTY_U64);
    ASSERT_EQ(list.count, 5u);
    // 40 bytes is five u64 values laid out in the scratch.
    EXPECT_EQ(used, 40u);
    u64 got[5];
    // For a list, the payload is a pointer to the values in scratch.
    std::memcpy(got, (const void*)(uintptr_t)list.payload, sizeof(got));
    for (u64 i = 0; i < 5; ++i)
        EXPECT_EQ(got[i], 10 + i) << TEMP_KEYS[i];
    EXPECT_EQ(on(5, "HAS_AP_TEMP").payload, 1u);

    // Resetting stores u64 0 under every key instead of removing the keys, as the loop below
    // checks.
    on(5, "RESET_AP_TEMP");
    EXPECT_EQ(on(5, "HAS_AP_TEMP").payload, 0u);
    for (const char* key : TEMP_KEYS)
        EXPECT_TRUE(same_value(stored(5, key), u64_value(0))) << key;

    // Only the last one set: still "has".
    store(6, TEMP_KEYS[4], u64_value(1));
    EXPECT_EQ(on(6, "HAS_AP_TEMP").payload, 1u);
    // None stored: zeros, and no.
    EXPECT_EQ(on(7, "HAS_AP_TEMP").payload, 0u);
}

TEST_F(KeyValues, TemporaryAttributesListShortenedToTheScratch) {
    for (u64 i = 0; i < 5; ++i)
        store(5, TEMP_KEYS[i], u64_value(10 + i));
    // 10 bytes hold one u64: a one-element list keeps it inline and uses no scratch.
    hooks_.set_scratch(10);
    u64 used = 0;
    const property_value list = on(5, "TEMP_ATTRS", {}, &used);
    EXPECT_TRUE(same_value(list, u64_value(10)));
    EXPECT_EQ(used, 0u);
    // 24 bytes hold three u64 values, so the list is cut to its first three and uses all 24 bytes.
    hooks_.set_scratch(24);
    const property_value three = on(5, "TEMP_ATTRS", {}, &used);
    ASSERT_EQ(three.count, 3u);
    EXPECT_EQ(used, 24u);
}

TEST_F(KeyValues, ColourChannelsClampIntoSlotZeroAndMark) {
    color_component_system* colours = (color_component_system*)&colours_;
    // Called through the type the stand-in defines it with.
    auto marked = (u64(*)(color_component_system*))shared_shared_load_function(
        library_, "standin_entity_colors_marked");
    ASSERT_NE(marked, nullptr);
    struct row {
        const char* chain;
        property_value arg;
        u32 expected; // slot 0 after the call
    };
    // Slot 0 holds R in bits 0 to 7, G in 8 to 15, B in 16 to 23 and A in 24 to 31. 300 clamps to
    // 0xFF, -4 clamps to 0, "18" is read as 0x12 and 7.9 becomes 7.
    const row rows[] = {
        {"SET_R(ARG('0'))", u64_value(300), 0x000000FFu},
        {"SET_G(ARG('0'))", i64_value(-4), 0x000000FFu},
        {"SET_G(ARG('0'))", text_value("18"), 0x000012FFu},
        {"SET_B(ARG('0'))", f32_value(7.9f), 0x000712FFu},
        {"SET_A(ARG('0'))", u64_value(128), 0x800712FFu},
        {"SET_R(ARG('0'))", i64_value(-4), 0x80071200u},
        // A second argument is read and does not pick another slot.
        {"SET_A(ARG('0'), '2')", u64_value(255), 0xFF071200u},
    };
    for (const row& r : rows) {
        // Every set is expected to mark the colour system exactly once.
        const u64 before = marked(colours);
        on(5, r.chain, {r.arg});
        EXPECT_EQ(colour(5, 0), r.expected) << r.chain;
        EXPECT_EQ(marked(colours), before + 1) << r.chain;
    }
    // Called straight, each answers none over whatever the result held.
    for (property_chain_function fn :
         {property_fn_SET_R, property_fn_SET_G, property_fn_SET_B, property_fn_SET_A}) {
        EXPECT_EQ(
            chain_test::call_handler(fn, entities(UI, {5}), {u64_value(9)}, &context_, u64_value(77)).type,
            PROPERTY_NONE);
    }
    // Each of the four straight calls wrote 9 into its own channel of slot 0, while other slots
    // and neighbouring entities stayed 0.
    EXPECT_EQ(colour(5, 0), 0x09090909u);
    EXPECT_EQ(colour(5, 1), 0u);
    EXPECT_EQ(colour(5, 2), 0u);
    EXPECT_EQ(colour(4, 0), 0u);
    EXPECT_EQ(colour(6, 0), 0u);
    on(5, "SET_A(ARG('0'))", {u64_value(128)});
    const property_value alpha = on(5, "GET_A");
    // GET_A answers alpha as an i64, and 0 for an entity that was never set.
    EXPECT_TRUE(same_value(alpha, i64_value(128)));
    EXPECT_TRUE(same_value(on(6, "GET_A"), i64_value(0)));
}

TEST_F(KeyValues, EachWorldsCopyTakesEntitiesOfItsOwnWorld) {
    property_value out{};
    // A GFX self is written through the GFX copy of the set into the shared key-value system.
    eval("SET_KEY_VALUE('HP', ARG('0'))", entities(GFX, {9}), &out, {u64_value(12)});
    EXPECT_TRUE(same_value(stored(9, "HP"), u64_value(12)));
    eval("EQUALS(ARG('0'))", entities(GFX, {9}), &out, {entities(GFX, {9})});
    EXPECT_EQ(out.payload, 1u);
    // The worlds differ, so the same id 9 does not compare as equal.
    eval("EQUALS(ARG('0'))", entities(GFX, {9}), &out, {entities(UI, {9})});
    EXPECT_EQ(out.payload, 0u);
}

// Handlers called straight with records a chain cannot make: a self of another type or world, no
// arguments, no user data. Nothing is read through the odd value and nothing is stored.
TEST_F(KeyValues, OddCallsChangeNothingAndAnswerSafely) {
    store(5, "HP", u64_value(40));
    const property_value selves[] = {u64_value(5), entities(GFX, {5}), text_value("5"), property_value{}};
    const property_chain_function handlers[] = {
        property_fn_KEY_VALUE,
        property_fn_KEY_VALUE_OR_DEFAULT,
        property_fn_KEY_VALUE_WITH_PARENTS,
        property_fn_HAS_KEY_VALUE,
        property_fn_SET_KEY_VALUE,
        property_fn_CLEAR_KEY_VALUE,
        property_fn_ADD_TO_KEY_VALUE,
        property_fn_STRING,
        property_fn_SET_STRING,
        property_fn_EQUALS,
        property_fn_EQUALS_ANY,
        property_fn_TEMP_ATTRS,
        property_fn_HAS_AP_TEMP,
        property_fn_RESET_AP_TEMP,
        property_fn_SET_R,
        property_fn_SET_A,
        property_fn_GET_A,
    };
    // When the handlers are given arguments, these are the key "HP" and the number 1.
    property_value args[2] = {text_value("HP"), u64_value(1)};
    u8 scratch[64];
    for (const property_value& self : selves) {
        for (void* user : {(void*)&context_, (void*)nullptr}) {
            for (u8 arg_count : {(u8)0, (u8)2}) {
                for (property_chain_function handler : handlers) {
                    property_value result = none();
                    property_chain_call call{};
                    call.user_data = user;
                    call.scratch = scratch;
                    call.scratch_capacity = sizeof(scratch);
                    call.self = self;
                    call.result = &result;
                    call.args = arg_count != 0 ? args : nullptr;
                    call.arg_count = arg_count;
                    // However odd the call, no handler reports more bytes than the scratch it was
                    // given.
                    EXPECT_LE(handler(&call), sizeof(scratch));
                }
            }
        }
    }
    EXPECT_TRUE(same_value(stored(5, "HP"), u64_value(40)));
    EXPECT_EQ(colour(5, 0), 0u);
    // No temporary attribute key was created, so it still reads as a miss.
    EXPECT_EQ(stored(5, TEMP_KEYS[0]).type, PROPERTY_ANY);
    // With no arguments nothing is written for the entity itself either.
    property_value result = none();
    // Here scratch is null with a capacity of 0, and there are no arguments.
    property_chain_call call{};
    call.user_data = &context_;
    call.self = entities(UI, {5});
    call.result = &result;
    for (property_chain_function handler : {property_fn_SET_KEY_VALUE, property_fn_ADD_TO_KEY_VALUE,
                                            property_fn_SET_R, property_fn_SET_STRING}) {
        handler(&call);
    }
    EXPECT_TRUE(same_value(stored(5, "HP"), u64_value(40)));
    EXPECT_EQ(colour(5, 0), 0u);
    // KEY_VALUE without a key reads nothing.
    property_fn_KEY_VALUE(&call);
    EXPECT_EQ(result.type, PROPERTY_ANY);
}

} // namespace
