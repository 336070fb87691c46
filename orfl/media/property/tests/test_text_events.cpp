// Tooltip, event message and effect-word texts, raised events and vector arithmetic, through the
// entity stand-in's UI property system as world creation filled it, with the localization
// stand-in's texts and parameter headers.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "km_sys/hash.h"
#include "media/chain_compiler.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/tests/support/localized_world_fixture.h"

namespace {

using chain_test::entity;
using chain_test::f32_value;
using chain_test::f64_value;
using chain_test::fixed32_value;
using chain_test::hash_of;
using chain_test::i64_value;
using chain_test::text_of;
using chain_test::text_value;
using chain_test::u64_value;

constexpr u32 UI = ENTITY_WORLD_UI;
constexpr u32 GFX = ENTITY_WORLD_GFX;

// A typed VEC3 pointer to the caller's three floats, with count 1. The array must outlive the
// call.
property_value vec3_value(const f32* v) {
    property_value out{};
    out.type = PROPERTY_TYPED_POINTER;
    out.type_hash = PROPERTY_TYPE_VEC3;
    out.count = 1;
    out.payload = (u64)(uintptr_t)v;
    return out;
}

// Test functions the parameter chains call: the self's u64 doubled, and a name.
u64 test_double(property_chain_call* call) {
    *call->result = u64_value(property_value_to_u64(&call->self) * 2);
    return 0;
}
u64 test_name(property_chain_call* call) {
    *call->result = text_value("Urist");
    return 0;
}

class TextEvents : public LocalizedWorldTest {
  protected:
    // TEST_DOUBLE and TEST_NAME are added to the UI property system, where text_with_params names
    // them as parameter chains.
    void SetUp() override {
        LocalizedWorldTest::SetUp();
        call_ = (standin_entity_call_property_fn*)shared_shared_load_function(library_,
                                                                              "standin_entity_call_property");
        ASSERT_NE(call_, nullptr);
        const property_chain_entry entries[2] = {
            {0, 0, "TEST_DOUBLE", 0, 0, nullptr, test_double},
            {0, 0, "TEST_NAME", 0, 0, nullptr, test_name},
        };
        g_entity_api.property_component_system_register_property_chain_entries(state_->ui_property, entries,
                                                                               2);
    }

    // The function registered under the name for the self's type in the UI system; bytes gets the
    // scratch the call reported.
    property_value call(const char* name, const property_value& self, std::vector<property_value> args = {},
                        u64* bytes = nullptr, u64 capacity = sizeof(scratch_)) {
        // Unlike the selection tests, the result is preset to none. FXIFY's unknown key relies on
        // this, returning the preset unchanged.
        return chain_test::call_registered(call_, state_->ui_property, name, self, self.type_hash,
                                           std::move(args), chain_test::none(), scratch_, capacity, bytes);
    }
    // Stores the value in the UI key-value system under the hash of key for the entity id.
    void set_kv(u16 id, const char* key, const property_value& value) {
        g_entity_api.key_value_component_system_set_value(state_->ui_key_values, id, hash_of(key), &value);
    }

    standin_entity_call_property_fn* call_ = nullptr;
    // 2048 bytes, enough for every whole text these tests build. Smaller capacities are passed
    // explicitly.
    u8 scratch_[2048]{};
};

// ---- MAKE_STANDARD_TOOLTIP ----

TEST_F(TextEvents, TooltipStylesSeparatorsAndSkippedPairs) {
    // Arguments come in pairs of a kind and a text key. Kinds 0, 1, 2, 3, 4, 5 and 8 open header,
    // text, desc, debug, value_name, value and error. For example, 0/K_A then 1/K_B then 1/K_C
    // gives "|tooltip_header|Alpha", then "\n|tooltip_text|Beta", then "\nGamma" with no repeated
    // tag, closed by "|!|".
    text("K_A", "Alpha");
    text("K_B", "Beta");
    text("K_C", "Gamma");
    text("K_SPEED", "Speed");
    property_value typed_text = text_value("K_A");
    // A text value whose type hash is not the plain text's, so it is treated as a mismatch and its
    // pair is skipped.
    typed_text.type_hash = 77; // a text of another type: a mismatch, left out
    struct row {
        const char* what;
        std::vector<property_value> args;
        const char* expected;
    } rows[] = {
        {"style tag only on a change",
         {u64_value(0), text_value("K_A"), u64_value(1), text_value("K_B"), u64_value(1), text_value("K_C")},
         "|tooltip_header|Alpha\n|tooltip_text|Beta\nGamma|!|"},
        {"value after its name",
         {u64_value(4), text_value("K_SPEED"), u64_value(5), u64_value(12)},
         "|tooltip_value_name|Speed: |tooltip_value|12|!|"},
        {"value name then text is a new line",
         {u64_value(4), text_value("K_SPEED"), u64_value(1), text_value("K_A")},
         "|tooltip_value_name|Speed\n|tooltip_text|Alpha|!|"},
        {"empty text left out with its separator",
         {u64_value(0), text_value("K_A"), u64_value(1), text_value(""), u64_value(1), text_value("K_B")},
         "|tooltip_header|Alpha\n|tooltip_text|Beta|!|"},
        {"null text left out",
         {u64_value(0), text_value(nullptr), u64_value(8), text_value("K_C")},
         "|tooltip_error|Gamma|!|"},
        {"no arguments", {}, ""},
        {"only skipped pairs", {u64_value(0), text_value(""), u64_value(2), typed_text}, ""},
        {"kind read through the conversions",
         {text_value("2"), text_value("K_A"), f32_value(3.0f), text_value("K_B")},
         "|tooltip_desc|Alpha\n|tooltip_debug|Beta|!|"},
        {"key without a text is shown as is",
         {u64_value(1), text_value("NO_SUCH_KEY")},
         "|tooltip_text|NO_SUCH_KEY|!|"},
        {"kinds from 9 keep the style before",
         {u64_value(1), text_value("K_A"), u64_value(12), text_value("K_B")},
         "|tooltip_text|Alpha\nBeta|!|"},
        {"unstyled kind alone has no closing tag", {u64_value(9), text_value("K_A")}, "Alpha"},
        {"a kind without its value is absent",
         {u64_value(0), text_value("K_A"), u64_value(1)},
         "|tooltip_header|Alpha|!|"},
    };
    // The result points at the start of scratch_. The reported bytes include the terminator, so an
    // empty text uses 1 byte.
    for (const row& r : rows) {
        u64 bytes = 0;
        const property_value got = call("MAKE_STANDARD_TOOLTIP", u64_value(0), r.args, &bytes);
        EXPECT_EQ(text_of(got), r.expected) << r.what;
        EXPECT_EQ(bytes, std::strlen(r.expected) + 1) << r.what;
        EXPECT_EQ((const u8*)(uintptr_t)got.payload, scratch_) << r.what;
    }
}

TEST_F(TextEvents, TooltipParametersFormatOnlyThroughTheValuePrinter) {
    // Each text's parameters: the self's name, then its u64 doubled.
    const std::vector<const char*> two = {"TEST_NAME", "TEST_DOUBLE"};
    struct row {
        const char* localized;
        std::vector<const char*> chains;
        const char* expected;
    } rows[] = {
        {"Hello %Opv, you have %Opv", two, "Hello Urist, you have 42"},
        {"%Opv first", {"TEST_DOUBLE"}, "42 first"},
        {"100%% sure, %Opv", {"TEST_NAME"}, "100% sure, Urist"},
        {"fewer printers (%Opv) than values", two, "fewer printers (Urist) than values"},
        // Anything but the printer or "%%" is copied untouched, never used as a format.
        {"%s and %s %n", {"TEST_NAME"}, "%s and %s %n"},
        {"%Opv and %Opv", {"TEST_NAME"}, "%Opv and %Opv"},
        {"%Opvx is another printer", {"TEST_NAME"}, "%Opvx is another printer"},
        {"%5Opv wide", {"TEST_NAME"}, "%5Opv wide"},
        {"%1$Opv by position", {"TEST_NAME"}, "%1$Opv by position"},
        {"trailing %", {"TEST_NAME"}, "trailing %"},
        {"%lu %lx", {"TEST_DOUBLE"}, "%lu %lx"},
    };
    // Each row replaces K_P's text and chains, then reads it back as a kind-1 tooltip.
    for (const row& r : rows) {
        text_with_params("K_P", r.localized, r.chains);
        const property_value got =
            call("MAKE_STANDARD_TOOLTIP", u64_value(21), {u64_value(1), text_value("K_P")});
        EXPECT_EQ(text_of(got), std::string("|tooltip_text|") + r.expected + "|!|") << r.localized;
    }
    // Ten parameters are more than a text may have: its value appends nothing.
    text_with_params("K_MANY", "%Opv",
                     {"TEST_NAME", "TEST_NAME", "TEST_NAME", "TEST_NAME", "TEST_NAME", "TEST_NAME",
                      "TEST_NAME", "TEST_NAME", "TEST_NAME", "TEST_NAME"});
    // With ten chains the text's value is empty, so only the header tag and the closing tag
    // remain.
    EXPECT_EQ(text_of(call("MAKE_STANDARD_TOOLTIP", u64_value(21), {u64_value(0), text_value("K_MANY")})),
              "|tooltip_header||!|");
    // Nine are allowed.
    text_with_params("K_NINE", "%Opv%Opv%Opv%Opv%Opv%Opv%Opv%Opv%Opv",
                     {"TEST_DOUBLE", "TEST_DOUBLE", "TEST_DOUBLE", "TEST_DOUBLE", "TEST_DOUBLE",
                      "TEST_DOUBLE", "TEST_DOUBLE", "TEST_DOUBLE", "TEST_DOUBLE"});
    // The self is 1, so each of the nine TEST_DOUBLE printers gives 2.
    EXPECT_EQ(text_of(call("MAKE_STANDARD_TOOLTIP", u64_value(1), {u64_value(0), text_value("K_NINE")})),
              "|tooltip_header|222222222|!|");
}

TEST_F(TextEvents, TooltipIsCutToTheScratch) {
    text("K_A", "Alpha");
    text("K_B", "Beta");
    const std::vector<property_value> args = {u64_value(0), text_value("K_A"), u64_value(1),
                                              text_value("K_B")};
    // 43 characters long. A capacity of c keeps the first c - 1 and a terminator: 10 keeps
    // "|tooltip_", and 43 drops only the final "|".
    const std::string whole = "|tooltip_header|Alpha\n|tooltip_text|Beta|!|";
    for (u64 capacity : {1u, 2u, 10u, 20u, 43u}) {
        std::memset(scratch_, 0x55, sizeof(scratch_));
        u64 bytes = 0;
        const property_value got = call("MAKE_STANDARD_TOOLTIP", u64_value(0), args, &bytes, capacity);
        const std::string expected = whole.substr(0, capacity - 1);
        EXPECT_EQ(text_of(got), expected) << capacity;
        EXPECT_EQ(bytes, expected.size() + 1) << capacity;
        // The byte just past the capacity keeps its 0x55 fill, showing the cut text ends inside
        // the given scratch.
        EXPECT_EQ(scratch_[capacity], 0x55) << "nothing written past the capacity " << capacity;
    }
}

// ---- LOCALIZE_EVENT_MESSAGE ----

TEST_F(TextEvents, EventMessageRowsByValueType) {
    // A GOLD amount splits as 10000 per gold and 100 per silver, and zero parts are left out. For
    // example, 12345 gives 1 gold, 23 silver and 45 copper. Other labels print as a sign, the
    // value, a space and the label, and STATUSBAR_ labels print as a lowercased desire icon before
    // the value.
    const std::string gold = "|currency_gold|", silver = "|currency_silver|", copper = "|currency_copper|";
    const std::string g_end = "|!|:currency_gold:", s_end = "|!|:currency_silver:",
                      c_end = "|!|:currency_copper:";
    struct row {
        const char* label;
        property_value value;
        std::string expected;
    } rows[] = {
        {"GOLD", u64_value(12345), gold + "1" + g_end + silver + "23" + s_end + copper + "45" + c_end},
        {"GOLD", u64_value(20000), gold + "2" + g_end},
        {"GOLD", u64_value(0), copper + "0" + c_end},
        {"GOLD", i64_value(-150), "-" + silver + "1" + s_end + copper + "50" + c_end},
        {"GOLD", i64_value(-10000), "-" + gold + "1" + g_end},
        {"GOLD", u64_value(1000000000000ull), gold + "100000000" + g_end},
        // Unsigned amounts from 2^63 up are no negative numbers.
        {"GOLD", u64_value(1ull << 63),
         gold + "922337203685477" + g_end + silver + "58" + s_end + copper + "8" + c_end},
        {"GOLD", u64_value(~0ull),
         gold + "1844674407370955" + g_end + silver + "16" + s_end + copper + "15" + c_end},
        {"GOLD", f32_value(5.0f), copper + "0" + c_end}, // not an integer: a mismatch reads 0
        {"STATUSBAR_HUNGER", f32_value(2.5f), ":desire_hunger:+2.5"},
        {"STATUSBAR_Sleep_Need", f64_value(-1.0), ":desire_sleep_need:-1"},
        {"Strength", i64_value(3), "+3 Strength"},
        {"Wood", u64_value(7), "+7 Wood"},
        {"Wood", u64_value(1ull << 40), "+1099511627776 Wood"},
        {"Debt", i64_value(-5000000000ll), "-5000000000 Debt"},
        {"Speed", f64_value(3.0), "+3 Speed"},
        {"Speed", f32_value(-0.25f), "-0.2 Speed"},
        {"Heat", fixed32_value(0x18000), "+1.5 Heat"},
        {"Heat", fixed32_value(-0x20000), "-2 Heat"},
        {"Mood", text_value("happy"), "happy Mood"},
        {"Flag", chain_test::none(), " Flag"},
    };
    // Each row uses a fresh id, so no row's keys are read by another.
    u16 id = 60100;
    for (const row& r : rows) {
        ++id;
        set_kv(id, "KV_MESSAGE_ROW_0_LABEL", text_value(r.label));
        set_kv(id, "KV_MESSAGE_ROW_0_VALUE", r.value);
        u64 bytes = 0;
        const property_value got = call("LOCALIZE_EVENT_MESSAGE", entity(UI, id), {}, &bytes);
        EXPECT_EQ(text_of(got), r.expected) << r.label;
        EXPECT_EQ(bytes, r.expected.size() + 1) << r.label;
    }
}

TEST_F(TextEvents, EventMessageRowsEndAtTheFirstMissingLabel) {
    const u16 id = 60200;
    set_kv(id, "KV_MESSAGE_ROW_0_LABEL", text_value("Strength"));
    set_kv(id, "KV_MESSAGE_ROW_0_VALUE", i64_value(3));
    set_kv(id, "KV_MESSAGE_ROW_1_LABEL", text_value("GOLD"));
    set_kv(id, "KV_MESSAGE_ROW_1_VALUE", u64_value(5));
    // Row 2 is missing, so reading stops there and row 3 never shows up. Rows that are read are
    // joined by "\n".
    set_kv(id, "KV_MESSAGE_ROW_3_LABEL", text_value("Hidden")); // after the gap: not read
    set_kv(id, "KV_MESSAGE_ROW_3_VALUE", i64_value(1));
    EXPECT_EQ(text_of(call("LOCALIZE_EVENT_MESSAGE", entity(UI, id))),
              "+3 Strength\n|currency_copper|5|!|:currency_copper:");
    // No rows: an empty text, which uses no scratch; a self of another world holds no UI entity.
    u64 none_used = 99;
    // An entity with no rows gives an empty text that uses 0 bytes, unlike the tooltip's 1.
    EXPECT_EQ(text_of(call("LOCALIZE_EVENT_MESSAGE", entity(UI, 60201), {}, &none_used)), "");
    EXPECT_EQ(none_used, 0u);
    // call() would look the handler up under the GFX type, so the GFX self is passed directly. It
    // holds no UI entity, and the result is an empty text.
    property_chain_call c{};
    property_value result{};
    c.self = entity(GFX, id);
    c.result = &result;
    c.user_data = static_cast<media_property_part*>(state_);
    c.scratch = scratch_;
    c.scratch_capacity = sizeof(scratch_);
    EXPECT_EQ(property_fn_LOCALIZE_EVENT_MESSAGE(&c), 0u);
    EXPECT_EQ(text_of(result), "");
    // Cut to a small scratch, terminated inside it.
    std::memset(scratch_, 0x55, sizeof(scratch_));
    u64 bytes = 0;
    // Eight bytes hold seven characters and the terminator: "+3 Stre", reported as 8 bytes used.
    EXPECT_EQ(text_of(call("LOCALIZE_EVENT_MESSAGE", entity(UI, id), {}, &bytes, 8)), "+3 Stre");
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(scratch_[8], 0x55);
}

// ---- FXIFY ----

TEST_F(TextEvents, EffectWordsByKeyHash) {
    // The self is the u64 hash of a key, and each known key maps to the word beside it.
    const char* const pairs[][2] = {
        {"KV_FX_DIRECTION_LEFT", "left"},
        {"KV_FX_DIRECTION_RIGHT", "right"},
        {"KV_FX_MATERIAL_ARMOR", "armor"},
        {"KV_FX_MATERIAL_BONE", "bone"},
        {"KV_FX_MATERIAL_DEFAULT", "default"},
        {"KV_FX_MATERIAL_FUR", "fur"},
        {"KV_FX_MATERIAL_MEAT", "meat"},
        {"KV_FX_MATERIAL_SLIME_GREEN", "slime_green"},
        {"KV_FX_MATERIAL_SLIME_RED", "slime_red"},
        {"KV_FX_MATERIAL_STONE", "stone"},
        {"KV_FX_MATERIAL_WOOD", "wood"},
        {"KV_FX_TARGET_BUILDING", "building"},
        {"KV_FX_TARGET_CRAFT", "craft"},
        {"KV_FX_TARGET_CREATURE", "creature"},
        {"KV_FX_TARGET_MAP_CONTENT", "map_content"},
        {"KV_FX_TARGET_MAP_MATERIAL", "map_material"},
    };
    for (const auto& p : pairs)
        EXPECT_EQ(text_of(call("FXIFY", u64_value(hash_of(p[0])))), p[1]) << p[0];
    // 0 finds an unused row: the empty word. An unknown key leaves the preset result.
    EXPECT_EQ(text_of(call("FXIFY", u64_value(0))), "");
    EXPECT_EQ(call("FXIFY", u64_value(hash_of("KV_FX_MATERIAL_GLASS"))).type, PROPERTY_NONE);
}

// ---- SEND_EVENT ----

TEST_F(TextEvents, SendEventRaisesTheNamedEventWithKeysHashed) {
    // SEND_EVENT raises the event named by its first argument. The raised values are the self,
    // then the remaining arguments as key/value pairs: a text key is hashed, an integer key is
    // kept, and a key of another type becomes a zeroed value. A self that is not an entity becomes
    // GFX entity 0. The result is always none.
    struct row {
        const char* what;
        property_value self;
        std::vector<property_value> args;
        std::vector<property_value> expected; // the raised values; empty: nothing raised
    } rows[] = {
        {"key text hashed, value copied",
         entity(UI, 7),
         {text_value("ORFL_EVENT_TEST"), text_value("KEY"), u64_value(5)},
         {entity(UI, 7), u64_value(hash_of("KEY")), u64_value(5)}},
        {"a self that is no entity stands for GFX entity 0",
         text_value("x"),
         {text_value("ORFL_EVENT_TEST"), u64_value(9), text_value("v")},
         {entity(GFX, 0), u64_value(9), text_value("v")}},
        {"a key of another type is zero; a key without value stays",
         entity(GFX, 3),
         {text_value("ORFL_EVENT_TEST"), f32_value(1.0f), i64_value(-2), text_value("LAST")},
         {entity(GFX, 3), property_value{}, i64_value(-2), u64_value(hash_of("LAST"))}},
        {"the name alone", entity(UI, 1), {text_value("ORFL_EVENT_TEST")}, {entity(UI, 1)}},
        {"no name: nothing raised", entity(UI, 1), {}, {}},
        {"a name that is no text: nothing raised", entity(UI, 1), {u64_value(3), u64_value(4)}, {}},
    };
    for (const row& r : rows) {
        // The trigger count before the call locates this row's trigger, or shows that none was
        // added.
        const u64 before = hooks_.trigger_count();
        const property_value got = call("SEND_EVENT", r.self, r.args);
        EXPECT_EQ(got.type, PROPERTY_NONE) << r.what;
        if (r.expected.empty()) {
            EXPECT_EQ(hooks_.trigger_count(), before) << r.what;
            continue;
        }
        ASSERT_EQ(hooks_.trigger_count(), before + 1) << r.what;
        const standin_entity_trigger* t = hooks_.trigger_at(before);
        EXPECT_EQ(t->hash, hash_of("ORFL_EVENT_TEST")) << r.what;
        ASSERT_EQ(t->count, r.expected.size()) << r.what;
        for (u64 i = 0; i < r.expected.size(); ++i) {
            const property_value& a = t->args[i];
            const property_value& e = r.expected[i];
            EXPECT_EQ(a.type, e.type) << r.what << " value " << i;
            EXPECT_EQ(a.type_hash, e.type_hash) << r.what << " value " << i;
            EXPECT_EQ(a.count, e.count) << r.what << " value " << i;
            // Texts are compared by content, since the raised copy's payload is an address.
            if (e.type == PROPERTY_TEXT) {
                EXPECT_EQ(text_of(a), text_of(e)) << r.what << " value " << i;
            } else {
                EXPECT_EQ(a.payload, e.payload) << r.what << " value " << i;
            }
        }
    }
}

// ---- VEC3_FROM_ELEMS and ADD ----

std::vector<f32> vec_of(const property_value& v) {
    // Anything other than a non-null VEC3 pointer gives an empty vector, so a none result never
    // equals a three-element one.
    if (v.type != PROPERTY_TYPED_POINTER || v.type_hash != PROPERTY_TYPE_VEC3 || v.payload == 0) return {};
    f32 out[3];
    std::memcpy(out, (const void*)(uintptr_t)v.payload, sizeof(out));
    return {out[0], out[1], out[2]};
}

TEST_F(TextEvents, VectorsFromElementsAndSums) {
    u64 bytes = 0;
    // Each element is converted from its own type: u64 1, text "2.5" and f32 -3. The result takes
    // 12 bytes of scratch.
    property_value v =
        call("VEC3_FROM_ELEMS", u64_value(0), {u64_value(1), text_value("2.5"), f32_value(-3.0f)}, &bytes);
    EXPECT_EQ(vec_of(v), (std::vector<f32>{1.0f, 2.5f, -3.0f}));
    EXPECT_EQ(bytes, 12u);
    v = call("VEC3_FROM_ELEMS", u64_value(0), {i64_value(-4)});
    EXPECT_EQ(vec_of(v), (std::vector<f32>{-4.0f, 0.0f, 0.0f})) << "missing elements are 0";
    // No room for the vector: no result.
    EXPECT_EQ(call("VEC3_FROM_ELEMS", u64_value(0), {u64_value(1)}, &bytes, 11).type, PROPERTY_NONE);
    EXPECT_EQ(bytes, 0u);

    const f32 a[3] = {1.0f, 2.0f, 3.0f}, b[3] = {10.0f, 20.0f, 30.0f}, c[3] = {0.5f, 0.5f, 0.5f};
    // The self plus each argument, element by element: 1 + 10 + 0.5 = 11.5, and so on. With no
    // arguments, the result equals the self.
    v = call("ADD", vec3_value(a), {vec3_value(b), vec3_value(c)}, &bytes);
    EXPECT_EQ(vec_of(v), (std::vector<f32>{11.5f, 22.5f, 33.5f}));
    EXPECT_EQ(bytes, 12u);
    EXPECT_EQ(vec_of(call("ADD", vec3_value(a))), (std::vector<f32>{1.0f, 2.0f, 3.0f}));
    // An argument that is no VEC3 counts as zero (the getter reports the mismatch).
    v = call("ADD", vec3_value(a), {u64_value(5), vec3_value(c)});
    EXPECT_EQ(vec_of(v), (std::vector<f32>{1.5f, 2.5f, 3.5f}));
}

} // namespace
