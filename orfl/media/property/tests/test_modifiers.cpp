// Modifier, relation, classification and filter functions against the entity stand-in's scripted
// systems (and the localization stand-in), called directly with call records and through chains
// the stand-in evaluates after the sets were registered as the presentation registers them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "standin/localization/localization_hooks.h"

namespace {

using namespace chain_test;

// Wraps one entity id as a GFX-world entity value, the self and argument shape the handlers expect
// for an entity.
property_value gfx(u16 id) {
    return entities(ENTITY_WORLD_GFX, {id});
}

// A count of 1 keeps the hash in the payload itself, while any other count treats the payload as
// the address of an array. A count of zero yields an empty vector without reading. A value of
// another type also yields an empty vector, so a wrong result type shows up as a mismatch against
// the expected list.
std::vector<u64> u64s_of(const property_value& v) {
    if (v.type != PROPERTY_U64) return {};
    if (v.count == 1) return {v.payload};
    const u64* p = (const u64*)(uintptr_t)v.payload;
    return std::vector<u64>(p, p + v.count);
}
// Works like u64s_of for typed pointers, and also demands the given type hash, so a list of some
// other record type compares as empty.
std::vector<const void*> pointers_of(const property_value& v, u32 type_hash) {
    if (v.type != PROPERTY_TYPED_POINTER || v.type_hash != type_hash) return {};
    if (v.count == 1) return {(const void*)(uintptr_t)v.payload};
    const void* const* p = (const void* const*)(uintptr_t)v.payload;
    return std::vector<const void*>(p, p + v.count);
}
// AFFECTED_BY promises no order, so ids are sorted before they are compared with the expected
// rows.
std::vector<u16> sorted(std::vector<u16> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Stands for the fixed-point printer another module registers: the raw 32-bit number.
u64 fp_printer(print_custom_object_request* request) {
    // The request's value is the address of a 4-byte number; memcpy reads it without assuming
    // alignment.
    i32 raw;
    std::memcpy(&raw, (const void*)(uintptr_t)request->value, 4);
    // Returns the bytes written plus one for the terminator. For example, raw 0x18000 = 98304
    // prints "fp:98304", which is 8 characters and returns 9, as EntryValues expects.
    return sys_snprintf(request->buffer, request->capacity, "fp:%i", (u64)(i64)raw) + 1;
}

// Signature of the create functions loaded by name: a config, which is always null here, and the
// record to fill.
typedef void create_fn(const void* config, entity_component_system* out);
typedef void destroy_fn(entity_component_system* record);

// Function table loaded by name, once per suite, from the entity library and the localization
// library. The fixtures call these to script systems and to read back the calls those systems
// received.
struct modifier_hooks {
    standin_entity_modifier_define_fn* define;
    standin_entity_modifier_give_fn* give;
    standin_entity_modifier_entry_fn* entry;
    standin_entity_modifier_entity_fn* entity;
    standin_entity_modifier_calls_fn* calls;
    standin_entity_classification_add_fn* classification;
    standin_entity_relation_state_add_fn* relation_state;
    standin_entity_relation_add_fn* relation;
    standin_entity_opinion_text_fn* opinion_text;
    standin_entity_relation_last_fn* relation_last;
    standin_entity_filter_give_fn* filter_give;
    standin_entity_filter_last_tag_fn* filter_last_tag;
    create_fn* relation_create;
    destroy_fn* relation_destroy;
    create_fn* filter_create;
    destroy_fn* filter_destroy;
    standin_localization_set_text_fn* set_text;
    standin_localization_counts_get_fn* localization_counts;
};

// Modifiers A (class C1, label L), B (C2) and C (C1 and C3, label L), all given to GFX entity 5.
class Modifiers : public StandinProperty {
  public:
    // Loads every hook, creates the localization library and registers the "fp" printer. Relations
    // shares the static m_ and localization_, so its own suite setup reaches the guard below and
    // reuses what the first suite loaded. A failing ASSERT here returns early and leaves the
    // remaining hooks null.
    static void SetUpTestSuite() {
        StandinProperty::SetUpTestSuite();
        // A non-null localization_ means an earlier suite already loaded everything, so nothing is
        // loaded or registered twice.
        if (localization_ != nullptr) return;
        auto f = [](const char* name) { return shared_shared_load_function(library_, name); };
        m_.define = (decltype(m_.define))f("standin_entity_modifier_define");
        m_.give = (decltype(m_.give))f("standin_entity_modifier_give");
        m_.entry = (decltype(m_.entry))f("standin_entity_modifier_entry");
        m_.entity = (decltype(m_.entity))f("standin_entity_modifier_entity");
        m_.calls = (decltype(m_.calls))f("standin_entity_modifier_calls");
        m_.classification = (decltype(m_.classification))f("standin_entity_classification_add");
        m_.relation_state = (decltype(m_.relation_state))f("standin_entity_relation_state_add");
        m_.relation = (decltype(m_.relation))f("standin_entity_relation_add");
        m_.opinion_text = (decltype(m_.opinion_text))f("standin_entity_opinion_text");
        m_.relation_last = (decltype(m_.relation_last))f("standin_entity_relation_last");
        m_.filter_give = (decltype(m_.filter_give))f("standin_entity_filter_give");
        m_.filter_last_tag = (decltype(m_.filter_last_tag))f("standin_entity_filter_last_tag");
        // Create and destroy functions carry no dedicated typedef in the hooks header and are cast
        // to the local signatures.
        m_.relation_create = (create_fn*)f("relation_component_system_create");
        m_.relation_destroy = (destroy_fn*)f("relation_component_system_destroy");
        m_.filter_create = (create_fn*)f("filter_system_create");
        m_.filter_destroy = (destroy_fn*)f("filter_system_destroy");
        // Only a few hooks are checked. filter_last_tag and filter_create are the last
        // entity-library names loaded, so their presence is taken as the library being complete.
        ASSERT_NE(m_.filter_last_tag, nullptr);
        ASSERT_NE(m_.filter_create, nullptr);
        // The second argument is true and the config is null. Failing to create it stops the
        // suite, since name and help-text tests need it.
        localization_ = shared_shared_create("localization", true, nullptr);
        ASSERT_NE(localization_, nullptr) << "localization stand-in beside the test";
        initialize_pointers_localization(localization_);
        m_.set_text = (decltype(m_.set_text))shared_shared_load_function(localization_,
                                                                         "standin_localization_set_text");
        m_.localization_counts = (decltype(m_.localization_counts))shared_shared_load_function(
            localization_, "standin_localization_counts_get");
        ASSERT_NE(m_.localization_counts, nullptr);
        // Registers fp_printer under the name "fp", which produces
        // MODIFIER_VALUE_WITHOUT_AFFECTING's "fp:" text in EntryValues.
        const char* names[1] = {"fp"};
        print_custom_object_function printers[1] = {fp_printer};
        sys_register_print_custom_object(names, printers, 1);
    }

  protected:
    // Builds fresh systems and a localization manager for every test, points ctx_ at them, and
    // defines and gives the three modifiers. ctx_ is value-initialised, so its relation, filter
    // and localization members stay null unless a test sets them; NullSystemsAnswerWithoutACall
    // depends on that.
    void SetUp() override {
        StandinProperty::SetUp();
        g_entity_api.modifier_system_create(nullptr, &modifiers_);
        g_entity_api.classification_component_system_create(nullptr, &classifications_);
        g_entity_api.key_value_component_system_create(nullptr, &key_values_);
        // The relation and filter systems come through the loaded hooks, while the other three
        // come through g_entity_api.
        m_.relation_create(nullptr, &relations_);
        m_.filter_create(nullptr, &filters_);
        manager_ = g_localization_api.localization_localization_manager_create(nullptr);

        ctx_.world = ENTITY_WORLD_GFX;
        ctx_.modifiers = &modifiers_;
        ctx_.classification = &classifications_;
        // The key-value system is stored as a plain entity_component_system and cast to the type
        // the context field needs.
        ctx_.key_values = (key_value_component_system*)&key_values_;
        ctx_.property = ps();

        // The class hashes and label hash shared by the three definitions. B gets label 0, so it
        // is left out of every label query.
        const u64 c1 = hash_of("C1"), c2 = hash_of("C2"), c3 = hash_of("C3"), label = hash_of("L");
        const u64 a_classes[] = {c1}, b_classes[] = {c2}, c_classes[] = {c1, c3};
        // Each definition holds a name, a label hash, a class array with its count, a tooltip and
        // a description. C's two classes put it in both the C1 and the C3 queries.
        const standin_modifier_definition definitions[] = {
            {"A", label, a_classes, 1, "A tip", "A desc"},
            {"B", 0, b_classes, 1, "B tip", "B desc"},
            {"C", label, c_classes, 2, "C tip", "C desc"},
        };
        // records_ follows definition order: records_[0] is A, records_[1] is B and records_[2] is
        // C. Every give targets GFX entity 5, so entity 6 and the others have no modifiers.
        for (u32 i = 0; i < 3; ++i) {
            records_[i] = m_.define(&modifiers_, &definitions[i]);
            m_.give(&modifiers_, 5, definitions[i].name);
        }
    }
    // Destroys in reverse order of creation, the manager first, before the base fixture tears
    // down.
    void TearDown() override {
        g_localization_api.localization_localization_manager_destroy(manager_);
        m_.filter_destroy(&filters_);
        m_.relation_destroy(&relations_);
        g_entity_api.key_value_component_system_destroy(&key_values_);
        g_entity_api.classification_component_system_destroy(&classifications_);
        g_entity_api.modifier_system_destroy(&modifiers_);
        StandinProperty::TearDown();
    }

    // Runs one handler directly against ctx_. By default it uses the fixture's scratch_, and
    // capacity may be set smaller than the buffer to test truncation. The returned value is the
    // handler's count of scratch bytes used.
    u64 call(property_chain_function fn, const property_value& self, const std::vector<property_value>& args,
             property_value* out, u64 capacity = 256, u8* scratch = nullptr) {
        // Zero-initialises the call so every field the code does not set below starts at zero or
        // null.
        property_chain_call c{};
        c.user_data = &ctx_;
        c.scratch = scratch != nullptr ? scratch : scratch_;
        c.scratch_capacity = capacity;
        c.self = self;
        *out = u64_value(0xDEAD); // the handler's result replaces whatever was there
        c.result = out;
        // The handler's argument field is non-const, so the vector's data is cast. arg_count is a
        // u8, so more than 255 arguments would wrap around.
        c.args = (property_value*)args.data();
        c.arg_count = (u8)args.size();
        return fn(&c);
    }
    // Registers the world, modifier list and typed record sets as world setup does, for the GFX world.
    void register_sets() {
        // A null first member, the GFX world, and ctx_ as the data the set's functions receive.
        const property_set_target target{nullptr, ENTITY_WORLD_GFX, &ctx_};
        property_register_set(ps(), PROPERTY_SET_WORLD, target);
        property_register_set(ps(), PROPERTY_SET_MODIFIER_LIST, target);
        property_register_set(ps(), PROPERTY_SET_TYPED_RECORD, target);
    }
    // The modifier system's record of the last calls and arguments it received, read after a
    // handler ran.
    const standin_modifier_calls& calls() { return *m_.calls(&modifiers_); }
    // Total lookups the manager has served; tests compare the difference before and after a call.
    u64 localization_lookups() {
        standin_localization_counts counts{};
        m_.localization_counts(manager_, &counts);
        return counts.lookups;
    }

    // Static inline, so Modifiers and Relations share one hook table across all their tests.
    static inline modifier_hooks m_{};
    static inline shared_shared* localization_ = nullptr;
    entity_component_system modifiers_{}, classifications_{}, key_values_{}, relations_{}, filters_{};
    localization_manager* manager_ = nullptr;
    world_property_context ctx_{};
    // Record addresses the define hook returned, compared against typed-pointer results.
    const void* records_[3]{};
};

TEST_F(Modifiers, ModifierHashesByClassification) {
    // A name record whose hash matches C3, passed as a KM_TAG pointer to select the class by
    // record and not by text.
    hashed_name c3{};
    std::strcpy(c3.name, "C3");
    c3.hash = hash_of("C3");
    struct row {
        const char* what;
        std::vector<property_value> args;
        std::vector<u64> expected;
    };
    // A class can be given as text, as a hash or as a tag record. Several classes give the union
    // in definition order, for example C2 and C3 give B and C. A pointer of another type, or no
    // argument at all, gives an empty list.
    const row rows[] = {
        {"text", {text_value("C1")}, {hash_of("A"), hash_of("C")}},
        {"hash", {u64_value(hash_of("C2"))}, {hash_of("B")}},
        {"tag record", {pointer_value(PROPERTY_TYPE_KM_TAG, &c3)}, {hash_of("C")}},
        {"two classes", {text_value("C2"), text_value("C3")}, {hash_of("B"), hash_of("C")}},
        {"other typed pointer", {pointer_value(PROPERTY_TYPE_VEC3, &c3)}, {}},
        {"none given", {}, {}},
    };
    for (const row& r : rows) {
        property_value out{};
        const u64 bytes = call(property_fn_MODIFIERS, gfx(5), r.args, &out);
        EXPECT_EQ(out.type, PROPERTY_U64) << r.what;
        EXPECT_EQ(u64s_of(out), r.expected) << r.what;
        // Each hash takes 8 scratch bytes, so the byte count follows directly from the list
        // length.
        EXPECT_EQ(bytes, 8 * r.expected.size()) << r.what;
    }
    // The modifier system recorded the 8-byte stride and flag 1 that the handler passed in its
    // classification query.
    EXPECT_EQ(calls().classification_stride, 8u);
    EXPECT_EQ(calls().classification_flag, 1u);

    // Room for one hash: one is written.
    property_value out{};
    // Capacity 15 fits one 8-byte hash but not two, which would need 16, so only A is written and
    // 8 is returned.
    EXPECT_EQ(call(property_fn_MODIFIERS, gfx(5), {text_value("C1")}, &out, 15), 8u);
    EXPECT_EQ(u64s_of(out), std::vector<u64>{hash_of("A")});
    // A scratch that does not start on an 8-byte boundary: the list starts on the next one.
    EXPECT_EQ(call(property_fn_MODIFIERS, gfx(5), {text_value("C1")}, &out, 64, scratch_ + 1), 7u + 16u);
    EXPECT_EQ((uintptr_t)out.payload % 8, 0u);
    EXPECT_EQ(u64s_of(out), (std::vector<u64>{hash_of("A"), hash_of("C")}));
}

TEST_F(Modifiers, ModifierHashesByLabel) {
    property_value out{};
    // Label L matches A and C; B carries label 0.
    EXPECT_EQ(call(property_fn_MODIFIERS_WITH_LABEL, gfx(5), {text_value("L")}, &out), 16u);
    EXPECT_EQ(u64s_of(out), (std::vector<u64>{hash_of("A"), hash_of("C")}));
    // An unknown label still gives a typed U64 result, with count 0 and no bytes.
    EXPECT_EQ(call(property_fn_MODIFIERS_WITH_LABEL, gfx(5), {text_value("NONE")}, &out), 0u);
    EXPECT_EQ(out.type, PROPERTY_U64);
    EXPECT_EQ(out.count, 0u);
    // Entity 6 holds no modifiers, so even a known label gives nothing.
    EXPECT_EQ(call(property_fn_MODIFIERS_WITH_LABEL, gfx(6), {text_value("L")}, &out), 0u);
    EXPECT_EQ(out.count, 0u);
    // The scratch bounds the list.
    EXPECT_EQ(call(property_fn_MODIFIERS_WITH_LABEL, gfx(5), {text_value("L")}, &out, 8), 8u);
    EXPECT_EQ(u64s_of(out), std::vector<u64>{hash_of("A")});
}

TEST_F(Modifiers, ModifierRecordsByClassificationAndByName) {
    hashed_name c1{};
    std::strcpy(c1.name, "C1");
    c1.hash = hash_of("C1");
    struct row {
        const char* what;
        property_chain_function fn;
        std::vector<property_value> args;
        u64 capacity;
        std::vector<const void*> expected;
    };
    // MODIFIERS_WITH_CLASSIFICATION returns the records themselves, typed CLASSIFICATION, 8 bytes
    // each; capacity 12 holds one. MODIFIER_LIST looks names up by text or hash, skips a name with
    // no record, and keeps argument order, so "B", "A" at capacity 8 gives only B. Neither handler
    // reads self, so none() is passed.
    const row rows[] = {
        {"classification text",
         property_fn_MODIFIERS_WITH_CLASSIFICATION,
         {text_value("C1")},
         256,
         {records_[0], records_[2]}},
        {"classification tag",
         property_fn_MODIFIERS_WITH_CLASSIFICATION,
         {pointer_value(PROPERTY_TYPE_KM_TAG, &c1)},
         256,
         {records_[0], records_[2]}},
        {"classification, room for one",
         property_fn_MODIFIERS_WITH_CLASSIFICATION,
         {text_value("C1")},
         12,
         {records_[0]}},
        {"unknown classification", property_fn_MODIFIERS_WITH_CLASSIFICATION, {text_value("C9")}, 256, {}},
        {"names, one without a record",
         property_fn_MODIFIER_LIST,
         {text_value("A"), text_value("missing"), u64_value(hash_of("C"))},
         256,
         {records_[0], records_[2]}},
        {"names, room for one",
         property_fn_MODIFIER_LIST,
         {text_value("B"), text_value("A")},
         8,
         {records_[1]}},
    };
    for (const row& r : rows) {
        property_value out{};
        const u64 bytes = call(r.fn, none(), r.args, &out, r.capacity);
        EXPECT_EQ(out.type, PROPERTY_TYPED_POINTER) << r.what;
        EXPECT_EQ(pointers_of(out, PROPERTY_TYPE_CLASSIFICATION), r.expected) << r.what;
        EXPECT_EQ(bytes, 8 * r.expected.size()) << r.what;
    }
}

TEST_F(Modifiers, EntityTooltips) {
    // Scripts the whole tooltip text entity 5 returns, with no affecting entities.
    m_.entity(&modifiers_, 5, "Speed +10%", nullptr, 0);
    struct row {
        const char* what;
        property_chain_function fn;
        std::vector<property_value> args;
        u64 capacity;
        bool help; // a localization manager with MODIFIER_HELP
        const char* expected;
        u8 flags[4];
        u64 entry_count;
    };
    // Rows cover the following cases. A second bool argument sets tooltip flags 1 and 2, but only
    // when there are exactly two arguments. With a manager, the entry tooltip appends a newline
    // and the MODIFIER_HELP text. Capacity truncates the text and keeps the terminator: 14 leaves
    // 13 characters, "Speed +10%\nHo". MODIFIER_STR never appends help and records no entry.
    const row rows[] = {
        {"entry",
         property_fn_MODIFIER_ENTRY_TOOLTIP,
         {text_value("SPEED")},
         256,
         false,
         "Speed +10%",
         {1, 0, 0, 1},
         1},
        {"entry, flag",
         property_fn_MODIFIER_ENTRY_TOOLTIP,
         {text_value("SPEED"), bool_value(true)},
         256,
         false,
         "Speed +10%",
         {1, 1, 1, 1},
         1},
        {"entry, three arguments: no flag",
         property_fn_MODIFIER_ENTRY_TOOLTIP,
         {text_value("SPEED"), bool_value(true), bool_value(true)},
         256,
         false,
         "Speed +10%",
         {1, 0, 0, 1},
         1},
        {"entry with help",
         property_fn_MODIFIER_ENTRY_TOOLTIP,
         {text_value("SPEED")},
         256,
         true,
         "Speed +10%\nHold shift",
         {1, 0, 0, 1},
         1},
        {"entry with help, cut",
         property_fn_MODIFIER_ENTRY_TOOLTIP,
         {text_value("SPEED")},
         14,
         true,
         "Speed +10%\nHo",
         {1, 0, 0, 1},
         1},
        {"entry, cut",
         property_fn_MODIFIER_ENTRY_TOOLTIP,
         {text_value("SPEED")},
         6,
         true,
         "Speed",
         {1, 0, 0, 1},
         1},
        {"whole", property_fn_MODIFIER_STR, {u64_value(0)}, 256, true, "Speed +10%", {0, 0, 0, 0}, 0},
        {"whole, flag",
         property_fn_MODIFIER_STR,
         {u64_value(0), bool_value(true)},
         256,
         false,
         "Speed +10%",
         {0, 1, 1, 0},
         0},
        {"whole, cut", property_fn_MODIFIER_STR, {}, 4, false, "Spe", {0, 0, 0, 0}, 0},
    };
    // Set once for the whole loop; the help column only decides whether ctx_ points at the
    // manager.
    m_.set_text(manager_, "MODIFIER_HELP", "Hold shift");
    for (const row& r : rows) {
        ctx_.localization = r.help ? manager_ : nullptr;
        // Filling scratch with 'x' lets the check below catch any write at or past the capacity.
        std::memset(scratch_, 'x', sizeof(scratch_));
        property_value out{};
        const u64 bytes = call(r.fn, gfx(5), r.args, &out, r.capacity);
        EXPECT_EQ(text_of(out), r.expected) << r.what;
        // Every row's byte count is the text length plus one for the terminator.
        EXPECT_EQ(bytes, std::strlen(r.expected) + 1) << r.what;
        EXPECT_EQ(scratch_[r.capacity], 'x') << r.what << ": nothing beyond the scratch";
        EXPECT_EQ(calls().tooltip_entity, 5u) << r.what;
        EXPECT_EQ(std::memcmp(calls().tooltip.flags, r.flags, 4), 0) << r.what;
        EXPECT_EQ(calls().tooltip.entry_count, r.entry_count) << r.what;
        // When an entry was asked for, the system received the hash of its name as the first
        // entry.
        EXPECT_EQ(calls().tooltip_entries[0], r.entry_count != 0 ? hash_of("SPEED") : 0) << r.what;
    }
}

TEST_F(Modifiers, EntryValues) {
    const u16 affecting[] = {7, 9};
    // Entity 5 is affected by 7 and 9, so the without-affecting handlers receive that list.
    m_.entity(&modifiers_, 5, "", affecting, 2);
    // SPEED gets raw 0x28000 with affecting and 0x18000 without, plus the display text "12.5". As
    // GAMEFP numbers, 0x28000 / 65536 = 2.5 and 0x18000 / 65536 = 1.5, as the rows below assert.
    m_.entry(&modifiers_, 5, hash_of("SPEED"), 0x28000, 0x18000, "12.5");
    // LUCK holds negative raws: -65536 reads as -1.0 and -32768 as -0.5. Its display text is
    // empty.
    m_.entry(&modifiers_, 5, hash_of("LUCK"), -65536, -32768, "");
    property_value out{};
    // MODIFIER_VALUE copies the entry's display text: 4 characters plus the terminator is 5 bytes.
    EXPECT_EQ(call(property_fn_MODIFIER_VALUE, gfx(5), {text_value("SPEED")}, &out), 5u);
    EXPECT_EQ(text_of(out), "12.5");
    // Capacity 3 keeps "12" and its terminator.
    EXPECT_EQ(call(property_fn_MODIFIER_VALUE, gfx(5), {text_value("SPEED")}, &out, 3), 3u);
    EXPECT_EQ(text_of(out), "12");

    // The without-affecting value is printed through the registered "fp" printer from its raw
    // number: 98304 gives "fp:98304", 9 bytes.
    EXPECT_EQ(call(property_fn_MODIFIER_VALUE_WITHOUT_AFFECTING, gfx(5), {text_value("SPEED")}, &out), 9u);
    EXPECT_EQ(text_of(out), "fp:98304");
    EXPECT_EQ(call(property_fn_MODIFIER_VALUE_WITHOUT_AFFECTING, gfx(5), {text_value("SPEED")}, &out, 4), 4u);
    EXPECT_EQ(text_of(out), "fp:");
    // The handler passed entity 5's affecting list, 7 then 9, with the temporary flag set.
    EXPECT_EQ(calls().affecting_count, 2u);
    EXPECT_EQ(calls().affecting[0], 7u);
    EXPECT_EQ(calls().affecting[1], 9u);
    EXPECT_EQ(calls().temporary_flag, 1u);

    struct row {
        property_chain_function fn;
        const char* entry;
        f64 expected;
    };
    const row rows[] = {
        {property_fn_MODIFIER_GAMEFP, "SPEED", 2.5},
        {property_fn_MODIFIER_GAMEFP, "LUCK", -1.0},
        {property_fn_MODIFIER_GAMEFP, "UNKNOWN", 0.0},
        {property_fn_MODIFIER_GAMEFP_WITHOUT_AFFECTING, "SPEED", 1.5},
        {property_fn_MODIFIER_GAMEFP_WITHOUT_AFFECTING, "LUCK", -0.5},
    };
    for (const row& r : rows) {
        // The fixed-point result sits inside the value itself, so no scratch is used. An unknown
        // entry reads as 0.
        EXPECT_EQ(call(r.fn, gfx(5), {text_value(r.entry)}, &out), 0u) << r.entry;
        EXPECT_EQ(out.type, PROPERTY_FIXED32) << r.entry;
        EXPECT_EQ(out.count, 1u) << r.entry;
        EXPECT_EQ(property_value_to_f64(&out), r.expected) << r.entry;
    }
}

TEST_F(Modifiers, ModifierTooltipsByName) {
    property_value out{};
    // Here self is the modifier, named as text, and the arguments are the entity and the flag. "A
    // tip" plus the terminator is 6 bytes.
    EXPECT_EQ(call(property_fn_MODIFIER_TOOLTIP, text_value("A"), {gfx(5), bool_value(true)}, &out), 6u);
    EXPECT_EQ(text_of(out), "A tip");
    EXPECT_EQ(calls().timed.system, &modifiers_);
    EXPECT_EQ(calls().timed.entity, 5u);
    EXPECT_EQ(calls().timed.flag, 1u);
    EXPECT_EQ(calls().timed.modifier_hash, hash_of("A"));
    // The time the system gave must be non-zero and must match the time carried in the timed
    // request, which shows the handler asked for the time before building the request.
    EXPECT_NE(calls().time, 0u);
    EXPECT_EQ(calls().timed.time, calls().time) << "the request carries the time the system gave";

    // The modifier can also be given by hash. With no arguments, entity 0 and flag 0 are sent, and
    // capacity 3 cuts "C tip" to "C ".
    EXPECT_EQ(call(property_fn_MODIFIER_TOOLTIP, u64_value(hash_of("C")), {}, &out, 3), 3u);
    EXPECT_EQ(text_of(out), "C ");
    EXPECT_EQ(calls().timed.entity, 0u);
    EXPECT_EQ(calls().timed.flag, 0u);

    EXPECT_EQ(call(property_fn_MODIFIER_DESC_TOOLTIP, text_value("B"), {}, &out), 7u);
    EXPECT_EQ(text_of(out), "B desc");
    // An unknown modifier gives empty text, which is one byte for the terminator.
    EXPECT_EQ(call(property_fn_MODIFIER_DESC_TOOLTIP, text_value("Z"), {}, &out), 1u);
    EXPECT_EQ(text_of(out), "");
}

TEST_F(Modifiers, ModifierNamesAndTags) {
    m_.set_text(manager_, "A_NAME", "Swift");
    struct row {
        const char* what;
        bool manager;
        u64 hash;
        const char* expected;
    };
    // Self is the hash of a localization key. Without a manager, or without text for the key, the
    // result is "NO_LOC", and a missing manager means no lookup is made at all.
    const row rows[] = {
        {"localized", true, hash_of("A_NAME"), "Swift"},
        {"no text", true, hash_of("B_NAME"), "NO_LOC"},
        {"no manager", false, hash_of("A_NAME"), "NO_LOC"},
    };
    for (const row& r : rows) {
        ctx_.localization = r.manager ? manager_ : nullptr;
        const u64 before = localization_lookups();
        property_value out{};
        // The name is not copied into scratch, so 0 bytes are used.
        EXPECT_EQ(call(property_fn_MODIFIER_NAME, u64_value(r.hash), {}, &out), 0u) << r.what;
        EXPECT_EQ(text_of(out), r.expected) << r.what;
        EXPECT_EQ(localization_lookups() - before, r.manager ? 1u : 0u) << r.what;
    }

    property_value out{};
    EXPECT_EQ(call(property_fn_MODIFIER_TAG, u64_value(hash_of("B")), {}, &out), 0u);
    EXPECT_EQ(out.type, PROPERTY_TEXT);
    // The tag is the text at the record's own address, so the record must start with its name.
    EXPECT_EQ((const void*)(uintptr_t)out.payload, records_[1]) << "the record's own name, not copied";
    EXPECT_EQ(text_of(out), "B");
    // An unknown hash gives no value at all, rather than empty text.
    call(property_fn_MODIFIER_TAG, u64_value(hash_of("Z")), {}, &out);
    EXPECT_EQ(out.type, PROPERTY_NONE);
}

TEST_F(Modifiers, AffectingEntitiesLeaveOutTheListed) {
    const u16 affecting[] = {5, 7, 9, 7};
    // Entity 3 is affected by 5, 7, 9 and 7 again. The repeated 7 is kept, as the first row shows.
    m_.entity(&modifiers_, 3, "", affecting, 4);
    const std::vector<u16> seven = {7};
    const std::vector<u16> seven_five = {7, 5};
    struct row {
        const char* what;
        std::vector<property_value> args;
        u64 capacity;
        std::vector<u16> expected; // in any order
    };
    // Only a GFX entity list leaves ids out, and it removes every copy of a listed id. A plain
    // number or UI-world ids leave the list whole. Each id takes 2 bytes, so capacity 4 keeps the
    // first two in list order, 5 and 7.
    const row rows[] = {
        {"none left out", {}, 256, {5, 7, 7, 9}},
        {"7 left out", {entities(ENTITY_WORLD_GFX, seven)}, 256, {5, 9}},
        {"7 and 5 left out", {entities(ENTITY_WORLD_GFX, seven_five)}, 256, {9}},
        {"a number leaves nothing out", {u64_value(7)}, 256, {5, 7, 7, 9}},
        {"ids of another world leave nothing out", {entities(ENTITY_WORLD_UI, seven)}, 256, {5, 7, 7, 9}},
        {"room for two", {}, 4, {5, 7}},
    };
    for (const row& r : rows) {
        property_value out{};
        const u64 bytes = call(property_fn_AFFECTED_BY, gfx(3), r.args, &out, r.capacity);
        EXPECT_EQ(out.type, PROPERTY_ENTITY) << r.what;
        EXPECT_EQ(out.type_hash, ENTITY_WORLD_GFX) << r.what;
        EXPECT_EQ(sorted(ids_of(out)), r.expected) << r.what;
        EXPECT_EQ(bytes, 2 * r.expected.size()) << r.what;
    }
    property_value out{};
    // Entity 4 has no affecting list, so the count is 0.
    call(property_fn_AFFECTED_BY, gfx(4), {}, &out);
    EXPECT_EQ(out.count, 0u);
}

class Relations : public Modifiers {
  protected:
    // Adds the relation system to the context, a FRIENDLY state with range -100 to 100, and a
    // FRIEND relation between entities 5 and 6 with delta -7 and opinion key OPINION_OF_6. It then
    // stores the opinion 50 under that key for entity 5. With these numbers OPINION_PERCENT reads
    // 0.25.
    void SetUp() override {
        Modifiers::SetUp();
        ctx_.relation = &relations_;
        state_ = m_.relation_state(&relations_, "FRIENDLY", -100, 100);
        friends_ = m_.relation(&relations_, "FRIEND", 5, 6, 5, state_, -7, hash_of("OPINION_OF_6"));
        property_value opinion{};
        opinion.type = PROPERTY_I64;
        opinion.count = 1;
        opinion.payload = 50;
        const u64 key = hash_of("OPINION_OF_6");
        g_entity_api.key_value_component_system_set_values((key_value_component_system*)&key_values_, 5, &key,
                                                           &opinion, 0, 1);
    }
    // Records the relation hooks gave back, compared against pointer results.
    const relation_state_record* state_ = nullptr;
    const relation_record* friends_ = nullptr;
};

TEST_F(Relations, RelationBetweenSelfOrTheLastTwoArguments) {
    struct row {
        const char* what;
        u16 self;
        std::vector<property_value> args;
        const relation_record* expected;
        u16 a, b;
    };
    // With exactly three arguments, ARG 1 and ARG 2 name the pair. With any other count, self and
    // ARG 1 do, so four arguments still use self. Every row asks the system, which records the
    // pair even when no relation matches; a missing second entity is sent as 0.
    const row rows[] = {
        {"self and ARG 1", 5, {text_value("FRIEND"), gfx(6)}, friends_, 5, 6},
        {"ARG 1 and ARG 2", 9, {text_value("FRIEND"), gfx(5), gfx(6)}, friends_, 5, 6},
        {"self and ARG 1, none", 9, {text_value("FRIEND"), gfx(6)}, nullptr, 9, 6},
        {"other name", 5, {text_value("ENEMY"), gfx(6)}, nullptr, 5, 6},
        {"no second entity", 5, {text_value("FRIEND")}, nullptr, 5, 0},
        // Only exactly three arguments name both entities.
        {"four arguments: self and ARG 1", 5, {text_value("FRIEND"), gfx(6), gfx(7), gfx(8)}, friends_, 5, 6},
    };
    for (const row& r : rows) {
        property_value out{};
        // The relation record is returned inline as a typed pointer, so no scratch is used.
        EXPECT_EQ(call(property_fn_RELATION, gfx(r.self), r.args, &out), 0u) << r.what;
        EXPECT_EQ(out.type, PROPERTY_TYPED_POINTER) << r.what;
        EXPECT_EQ(out.type_hash, PROPERTY_TYPE_RELATION_SINGLE) << r.what;
        EXPECT_EQ((const void*)(uintptr_t)out.payload, r.expected) << r.what;
        EXPECT_EQ(m_.relation_last(&relations_)->a, r.a) << r.what;
        EXPECT_EQ(m_.relation_last(&relations_)->b, r.b) << r.what;
    }
}

TEST_F(Relations, StateDeltaAndPercent) {
    const property_value relation = pointer_value(PROPERTY_TYPE_RELATION_SINGLE, friends_);
    property_value out{};
    call(property_fn_STATE, relation, {}, &out);
    // STATE gives the relation's state record, typed RELATION_STATE.
    EXPECT_EQ(pointers_of(out, PROPERTY_TYPE_RELATION_STATE), std::vector<const void*>{state_});
    call(property_fn_OPINION_DELTA, relation, {}, &out);
    EXPECT_EQ(out.type, PROPERTY_I64);
    EXPECT_EQ(property_value_to_i64(&out), -7);
    call(property_fn_OPINION_PERCENT, relation, {}, &out);
    EXPECT_EQ(out.type, PROPERTY_F32);
    EXPECT_FLOAT_EQ(property_value_to_f32(&out), 0.25f);

    // An empty opinion range reads as 0, not a division by zero.
    const relation_state_record* flat = m_.relation_state(&relations_, "FLAT", 10, 10);
    const relation_record* r = m_.relation(&relations_, "FLAT", 5, 6, 5, flat, 0, hash_of("OPINION_OF_6"));
    call(property_fn_OPINION_PERCENT, pointer_value(PROPERTY_TYPE_RELATION_SINGLE, r), {}, &out);
    EXPECT_EQ(property_value_to_f32(&out), 0.0f);

    // A null relation, or a value of another type, gives none and nothing is read.
    for (const property_value& self : {pointer_value(PROPERTY_TYPE_RELATION_SINGLE, nullptr), u64_value(1),
                                       pointer_value(PROPERTY_TYPE_RELATION_STATE, friends_)}) {
        for (property_chain_function fn :
             {property_fn_STATE, property_fn_OPINION_DELTA, property_fn_OPINION_PERCENT}) {
            call(fn, self, {}, &out);
            EXPECT_EQ(out.type, PROPERTY_NONE);
        }
    }
}

TEST_F(Relations, OpinionTooltip) {
    m_.opinion_text(&relations_, "Likes you");
    struct row {
        const char* what;
        std::vector<property_value> args;
        u16 a, b;
        u8 flag;
    };
    // Arguments are name, flag, then entities. With exactly four arguments, ARG 2 and ARG 3 name
    // the pair; otherwise self and ARG 2 do. The recorded name hash, pair and flag show what the
    // system was asked.
    const row rows[] = {
        {"self and ARG 2", {text_value("LIKE"), bool_value(true), gfx(6)}, 5, 6, 1},
        {"ARG 2 and ARG 3", {text_value("LIKE"), bool_value(false), gfx(7), gfx(8)}, 7, 8, 0},
        // Only exactly four arguments name both entities.
        {"five arguments: self and ARG 2",
         {text_value("LIKE"), bool_value(true), gfx(6), gfx(7), gfx(8)},
         5,
         6,
         1},
    };
    for (const row& r : rows) {
        property_value out{};
        // "Likes you" plus the terminator is 10 bytes.
        EXPECT_EQ(call(property_fn_OPINION_TOOLTIP, gfx(5), r.args, &out), 10u) << r.what;
        EXPECT_EQ(text_of(out), "Likes you") << r.what;
        const standin_relation_call& last = *m_.relation_last(&relations_);
        EXPECT_EQ(last.name_hash, hash_of("LIKE")) << r.what;
        EXPECT_EQ(last.a, r.a) << r.what;
        EXPECT_EQ(last.b, r.b) << r.what;
        EXPECT_EQ(last.flag, r.flag) << r.what;
    }
    property_value out{};
    // Capacity 5 keeps the four characters "Like" and the terminator.
    EXPECT_EQ(
        call(property_fn_OPINION_TOOLTIP, gfx(5), {text_value("LIKE"), bool_value(true), gfx(6)}, &out, 5),
        5u);
    EXPECT_EQ(text_of(out), "Like");
}

TEST_F(Modifiers, ClassificationsByFilter) {
    // Classifications are defined out of name order with filters 1, 2 and 3 so the sorted rows can
    // be told apart from definition order.
    const void* beta = m_.classification(&classifications_, "Beta", 1);
    const void* alpha = m_.classification(&classifications_, "Alpha", 2);
    const void* gamma = m_.classification(&classifications_, "Gamma", 3);
    struct row {
        const char* what;
        property_chain_function fn;
        std::vector<property_value> args;
        std::vector<const void*> expected;
    };
    // Gamma, defined with 3, appears under both filter 1 and filter 2; filter 4 matches nothing
    // and filter 0 matches all. The filter can come as text. The unsorted rows keep definition
    // order, while LOCALE_SORTED orders by name.
    const row rows[] = {
        {"filter 1", property_fn_CLASSIFICATIONS, {u64_value(1)}, {beta, gamma}},
        {"filter 2 as text", property_fn_CLASSIFICATIONS, {text_value("2")}, {alpha, gamma}},
        {"filter 4", property_fn_CLASSIFICATIONS, {u64_value(4)}, {}},
        {"sorted, every one",
         property_fn_CLASSIFICATIONS_LOCALE_SORTED,
         {u64_value(0)},
         {alpha, beta, gamma}},
        {"sorted, filter 1", property_fn_CLASSIFICATIONS_LOCALE_SORTED, {u64_value(1)}, {beta, gamma}},
        {"one", property_fn_CLASSIFICATIONS_LOCALE_SORTED, {u64_value(2)}, {alpha, gamma}},
    };
    for (const row& r : rows) {
        property_value out{};
        // The list is the system's own storage, so no scratch bytes are used.
        EXPECT_EQ(call(r.fn, none(), r.args, &out), 0u) << r.what << ": the system's own list";
        EXPECT_EQ(out.type, PROPERTY_TYPED_POINTER) << r.what;
        EXPECT_EQ(pointers_of(out, PROPERTY_TYPE_CLASSIFICATION), r.expected) << r.what;
        // A list longer than one must point outside scratch_. A single pointer sits in the payload
        // itself, so the check is skipped for it.
        if (out.count > 1) {
            EXPECT_FALSE(out.payload >= (uintptr_t)scratch_ &&
                         out.payload < (uintptr_t)(scratch_ + sizeof(scratch_)))
                << r.what;
        }
    }
}

TEST_F(Modifiers, TagRetypesTheRecord) {
    const void* alpha = m_.classification(&classifications_, "Alpha", 1);
    // A zeroed local record; only its address is compared.
    relation_state_record state{};
    struct row {
        property_chain_function fn;
        property_value self;
        const void* expected;
    };
    // Each TAG function accepts only its own record type and returns the same address retyped as
    // KM_TAG. A record of the other type, or text, gives no value.
    const row rows[] = {
        {property_fn_TAG_CLASSIFICATION, pointer_value(PROPERTY_TYPE_CLASSIFICATION, alpha), alpha},
        {property_fn_TAG_RELATION_STATE, pointer_value(PROPERTY_TYPE_RELATION_STATE, &state), &state},
        {property_fn_TAG_CLASSIFICATION, pointer_value(PROPERTY_TYPE_RELATION_STATE, &state), nullptr},
        {property_fn_TAG_RELATION_STATE, text_value("x"), nullptr},
    };
    for (const row& r : rows) {
        property_value out{};
        EXPECT_EQ(call(r.fn, r.self, {}, &out), 0u);
        if (r.expected == nullptr) {
            EXPECT_EQ(out.type, PROPERTY_NONE);
        } else {
            EXPECT_EQ(pointers_of(out, PROPERTY_TYPE_KM_TAG), std::vector<const void*>{r.expected});
        }
    }
}

TEST_F(Modifiers, FiltersOfTags) {
    // The filter system is wired into the context only for this test.
    ctx_.filter = &filters_;
    property_value out{};
    call(property_fn_HAS_FILTER_COMPONENT, gfx(5), {}, &out);
    EXPECT_EQ(out.type, PROPERTY_BOOL);
    EXPECT_EQ(out.payload, 0u);
    m_.filter_give(&filters_, 5);
    call(property_fn_HAS_FILTER_COMPONENT, gfx(5), {}, &out);
    EXPECT_EQ(out.payload, 1u);

    hashed_name wood{};
    std::strcpy(wood.name, "WOOD");
    wood.hash = hash_of("WOOD");
    struct step {
        property_chain_function fn;
        property_value tag;
        u16 type;
        u64 payload;
    };
    // The steps run in order and share state. WOOD starts allowed, a toggle forbids it, and the
    // tag record with the same hash then reads it as forbidden. STONE stays allowed, and toggling
    // through the record allows WOOD again. Text and record therefore reach the same entry, and
    // toggle returns no value.
    const step steps[] = {
        {property_fn_FILTER_IS_ALLOWED, text_value("WOOD"), PROPERTY_BOOL, 1},
        {property_fn_FILTER_TOGGLE, text_value("WOOD"), PROPERTY_NONE, 0},
        {property_fn_FILTER_IS_ALLOWED, pointer_value(PROPERTY_TYPE_KM_TAG, &wood), PROPERTY_BOOL, 0},
        {property_fn_FILTER_IS_ALLOWED, text_value("STONE"), PROPERTY_BOOL, 1},
        {property_fn_FILTER_TOGGLE, pointer_value(PROPERTY_TYPE_KM_TAG, &wood), PROPERTY_NONE, 0},
        {property_fn_FILTER_IS_ALLOWED, text_value("WOOD"), PROPERTY_BOOL, 1},
    };
    for (const step& s : steps) {
        call(s.fn, gfx(5), {s.tag}, &out);
        EXPECT_EQ(out.type, s.type);
        EXPECT_EQ(out.payload, s.payload);
    }

    // A text becomes a name record: at most 55 bytes kept and terminated, the hash of all of it.
    const std::string long_tag(70, 'T');
    call(property_fn_FILTER_IS_ALLOWED, gfx(5), {text_value(long_tag.c_str())}, &out);
    // The filter system recorded the name record the handler built for the last query.
    const hashed_name& last = *m_.filter_last_tag(&filters_);
    EXPECT_EQ(std::string(last.name), std::string(55, 'T'));
    EXPECT_EQ(last.hash, km_hash(long_tag.data(), long_tag.size()));
    // Neither a tag record nor a text: the empty record.
    call(property_fn_FILTER_IS_ALLOWED, gfx(5), {u64_value(3)}, &out);
    EXPECT_EQ(m_.filter_last_tag(&filters_)->hash, 0u);
}

// The presentation's contexts carry no filter or relation system and no localization manager:
// those functions answer without calling out.
TEST_F(Modifiers, NullSystemsAnswerWithoutACall) {
    // Counters are snapshotted so the end of the test can show no filter or relation call was
    // made.
    const u64 filter_calls = counter("filter_calls");
    const u64 relation_calls = counter("relation_calls");
    struct row {
        const char* what;
        property_chain_function fn;
        std::vector<property_value> args;
        u16 type;
        u64 payload;
    };
    // With null systems, each answer is the empty form of its type: false, no value, or a null
    // typed pointer.
    const row rows[] = {
        {"FILTER_IS_ALLOWED", property_fn_FILTER_IS_ALLOWED, {text_value("WOOD")}, PROPERTY_BOOL, 0},
        {"FILTER_TOGGLE", property_fn_FILTER_TOGGLE, {text_value("WOOD")}, PROPERTY_NONE, 0},
        {"HAS_FILTER_COMPONENT", property_fn_HAS_FILTER_COMPONENT, {}, PROPERTY_BOOL, 0},
        {"RELATION", property_fn_RELATION, {text_value("FRIEND"), gfx(6)}, PROPERTY_TYPED_POINTER, 0},
    };
    for (const row& r : rows) {
        property_value out{};
        EXPECT_EQ(call(r.fn, gfx(5), r.args, &out), 0u) << r.what;
        EXPECT_EQ(out.type, r.type) << r.what;
        EXPECT_EQ(out.payload, r.payload) << r.what;
    }
    property_value out{};
    // The opinion tooltip gives empty text, one byte for the terminator.
    EXPECT_EQ(call(property_fn_OPINION_TOOLTIP, gfx(5), {text_value("LIKE"), bool_value(true), gfx(6)}, &out),
              1u);
    EXPECT_EQ(text_of(out), "");
    EXPECT_EQ(counter("filter_calls"), filter_calls);
    EXPECT_EQ(counter("relation_calls"), relation_calls);
    // MODIFIER_NAME and MODIFIER_ENTRY_TOOLTIP: "NO_LOC" and no help text (ModifierNamesAndTags and
    // EntityTooltips show that no lookup is made).

    // A context missing altogether (or a null result) is no crash either.
    property_chain_call c{};
    c.self = gfx(5);
    c.result = &out;
    for (property_chain_function fn :
         {property_fn_MODIFIERS, property_fn_MODIFIER_STR, property_fn_AFFECTED_BY, property_fn_RELATION,
          property_fn_CLASSIFICATIONS, property_fn_FILTER_IS_ALLOWED, property_fn_OPINION_PERCENT}) {
        // The result is reset to a non-NONE value each time, so the NONE checked below must come
        // from the handler.
        out = u64_value(1);
        EXPECT_EQ(fn(&c), 0u);
        EXPECT_EQ(out.type, PROPERTY_NONE);
    }
    // With no result to write, the handler must still return 0.
    c.result = nullptr;
    EXPECT_EQ(property_fn_MODIFIER_NAME(&c), 0u);
}

// The same with the context the registrars fill for the GFX world of a media state.
TEST_F(Modifiers, TheRegistrarsContextCarriesNoFilterRelationOrLocalization) {
    // The context comes from world_property_context_refill for the state's GFX world. The
    // fixture's modifier system is assigned into the state's data world so that context sees the
    // modifiers given in SetUp.
    media_state* state = new media_state();
    state->data_world.modifier = modifiers_;
    world_property_context* context = world_property_context_refill(state, ENTITY_WORLD_GFX);
    ASSERT_NE(context, nullptr);
    m_.entity(&modifiers_, 5, "Speed", nullptr, 0);
    // Texts are set on the fixture's manager, which the refilled context does not carry, so
    // neither the help text nor A_NAME may appear.
    m_.set_text(manager_, "MODIFIER_HELP", "Hold shift");
    m_.set_text(manager_, "A_NAME", "Swift");
    const u64 filter_calls = counter("filter_calls");
    const u64 relation_calls = counter("relation_calls");

    property_value out{};
    property_chain_call c{};
    c.user_data = context;
    c.scratch = scratch_;
    c.scratch_capacity = 256;
    c.result = &out;
    c.self = gfx(5);
    // One argument array serves every call, and arg_count picks how much of it each handler sees.
    // "Speed" and its terminator give 6 bytes.
    property_value args[3] = {text_value("SPEED"), bool_value(true), gfx(6)};
    c.args = args;
    c.arg_count = 1;
    EXPECT_EQ(property_fn_MODIFIER_ENTRY_TOOLTIP(&c), 6u);
    EXPECT_EQ(text_of(out), "Speed") << "no help text without a manager";
    property_fn_FILTER_IS_ALLOWED(&c);
    EXPECT_EQ(out.type, PROPERTY_BOOL);
    EXPECT_EQ(out.payload, 0u);
    // With two arguments, RELATION takes SPEED as the name and the bool as the second entity; the
    // null relation system answers with a null pointer anyway.
    c.arg_count = 2;
    property_fn_RELATION(&c);
    EXPECT_EQ(out.type, PROPERTY_TYPED_POINTER);
    EXPECT_EQ(out.payload, 0u);
    c.arg_count = 3;
    property_fn_OPINION_TOOLTIP(&c);
    EXPECT_EQ(text_of(out), "");
    c.self = u64_value(hash_of("A_NAME"));
    property_fn_MODIFIER_NAME(&c);
    EXPECT_EQ(text_of(out), "NO_LOC");
    EXPECT_EQ(counter("filter_calls"), filter_calls);
    EXPECT_EQ(counter("relation_calls"), relation_calls);
    delete state;
}

TEST_F(Modifiers, WrongSelfTypesReadAsNoEntity) {
    m_.entity(&modifiers_, 5, "five", nullptr, 0);
    // Entity 0 gets its own text so that a result read from entity 0 can be told apart from one
    // read from entity 5.
    m_.entity(&modifiers_, 0, "nobody", nullptr, 0);
    property_value out{};
    // A UI entity where the GFX world's entity is expected: entity 0, never entity 5.
    call(property_fn_MODIFIER_STR, entities(ENTITY_WORLD_UI, {5}), {}, &out);
    EXPECT_EQ(text_of(out), "nobody");
    // A plain number as self is no entity, so the list is empty.
    call(property_fn_MODIFIERS, u64_value(5), {text_value("C1")}, &out);
    EXPECT_EQ(out.count, 0u);
    // No scratch at all: no text.
    EXPECT_EQ(call(property_fn_MODIFIER_STR, gfx(5), {}, &out, 0), 0u);
    EXPECT_EQ(out.type, PROPERTY_NONE);
}

// Through chains the stand-in evaluates, with the sets registered as the presentation does.
TEST_F(Relations, ChainsReachTheFunctions) {
    // The sets must be registered before eval, or the chain names below cannot be resolved. The
    // counters snapshotted next must not move, which shows every name was found, every type
    // matched and scratch never overflowed.
    register_sets();
    m_.entity(&modifiers_, 5, "Speed +10%", nullptr, 0);
    const u64 unknown = counter("property_unknown_names");
    const u64 mismatches = counter("property_mismatches");
    const u64 overflows = counter("property_scratch_overflows");
    property_value out{};
    eval("MODIFIERS('C1')", gfx(5), &out);
    EXPECT_EQ(u64s_of(out), (std::vector<u64>{hash_of("A"), hash_of("C")}));
    // The text argument is not a number, and the whole tooltip still comes back.
    eval("MODIFIER_STR('x')", gfx(5), &out);
    EXPECT_EQ(text_of(out), "Speed +10%");
    // Argument order is kept and the missing name is skipped, so the result is A then B.
    eval("MODIFIER_LIST('A', 'missing', 'B')", none(), &out);
    EXPECT_EQ(pointers_of(out, PROPERTY_TYPE_CLASSIFICATION),
              (std::vector<const void*>{records_[0], records_[1]}));
    // TAG on a relation state, not on a classification: the overload by self type.
    eval("RELATION('FRIEND', ARG('0')).STATE.TAG", gfx(5), &out, {gfx(6)});
    EXPECT_EQ(pointers_of(out, PROPERTY_TYPE_KM_TAG), std::vector<const void*>{state_});
    eval("RELATION('FRIEND', ARG('0')).OPINION_PERCENT", gfx(5), &out, {gfx(6)});
    EXPECT_FLOAT_EQ(property_value_to_f32(&out), 0.25f);
    // TAG applied to a classification record returns the same record retyped.
    eval("MODIFIER_LIST('C').TAG", none(), &out);
    EXPECT_EQ(pointers_of(out, PROPERTY_TYPE_KM_TAG), std::vector<const void*>{records_[2]});
    // ctx_ has no localization manager, so the name falls back to "NO_LOC".
    eval("MODIFIER_NAME", u64_value(hash_of("A")), &out);
    EXPECT_EQ(text_of(out), "NO_LOC");
    EXPECT_EQ(counter("property_unknown_names"), unknown);
    EXPECT_EQ(counter("property_mismatches"), mismatches);
    EXPECT_EQ(counter("property_scratch_overflows"), overflows);
}

} // namespace
