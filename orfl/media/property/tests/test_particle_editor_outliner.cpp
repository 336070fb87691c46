// The particle editor and outliner functions, registered by the real registrar into the entity
// stand-in and called through it, on an editor record with the tests' own operations and the
// stand-in's particle type list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/hashed_name.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/tests/support/outliner_options.h"
#include "standin/entity/standin_entity.h"

namespace {

using namespace chain_test;

// Copies the payload bits out only when the value is tagged F64; any other type gives -1, which no
// test expects, so a wrong type fails the comparison instead of passing by accident.
f64 as_f64(const property_value& v) {
    f64 x = -1;
    if (v.type == PROPERTY_F64) std::memcpy(&x, &v.payload, sizeof x);
    return x;
}
// A non-text or typed text gives a one-entry marker list so EXPECT_EQ prints a visible mismatch.
// With count 1 the payload is the string pointer itself, otherwise it points at an array of count
// pointers; count 0 falls through the loop and gives an empty vector.
std::vector<std::string> texts_of(const property_value& v) {
    if (v.type != PROPERTY_TEXT || v.type_hash != 0) return {"<not a text list>"};
    if (v.count == 1) return {(const char*)(uintptr_t)v.payload};
    const char* const* p = (const char* const*)(uintptr_t)v.payload;
    std::vector<std::string> out;
    for (u16 i = 0; i < v.count; ++i)
        out.push_back(p[i]);
    return out;
}

// What the editor's operations were asked.
struct editor_log {
    std::vector<std::string> selects; // "<null>" for a null tag
    std::vector<u64> select_modes;
    // Counts calls of the save operation.
    u32 saves = 0;
    std::vector<std::string> field_names;
    // The set and display flags of each fields call, in call order, kept beside field_names.
    std::vector<u8> sets, displays;
    // A copy of the input value from the latest fields call. It is overwritten on every call, so
    // only the last one can be checked.
    property_value last_in{};
    std::vector<property_value> fields; // field "size" answers this; others stay unwritten
};
// Global because the operations are plain function pointers that get no test object. SetUp resets
// it so no test sees another's calls.
editor_log g_log;

void log_select(particle_editor_state*, const char* tag, u64 mode) {
    g_log.selects.push_back(tag != nullptr ? tag : "<null>");
    g_log.select_modes.push_back(mode);
}
// Dereferences in without a check, so every caller must pass an input value. Emptying fields makes
// even "size" leave out untouched, which is how the tests model a field the editor does not know.
void log_fields(property_value* out, particle_editor_state*, const char* field, const property_value* in,
                u8 set, u8 display) {
    g_log.field_names.push_back(field);
    g_log.sets.push_back(set);
    g_log.displays.push_back(display);
    g_log.last_in = *in;
    if (std::strcmp(field, "size") == 0 && !g_log.fields.empty()) *out = g_log.fields[0];
}
void log_save(particle_editor_state*, u64) {
    g_log.saves++;
}

// Fixture with a zeroed media_state whose editor has one mode, "Particle", wired to the logging
// operations and registered under the editor set and a media set.
class EditorOutliner : public StandinProperty {
  protected:
    void SetUp() override {
        StandinProperty::SetUp();
        g_log = editor_log{};
        // calloc zeroes the whole state: mode 0, an empty tag, empty outliner lists and a null
        // particle system are the starting point every test relies on.
        state_ = (media_state*)std::calloc(1, sizeof(media_state));
        particle_editor_state& e = state_->particle_editor;
        e.context = state_;
        e.modes[0] = "Particle";
        e.select[0] = log_select;
        e.fields[0] = log_fields;
        e.save[0] = log_save;
        // Only slot 0 is filled, so any mode number of 1 or more is outside the editor's modes.
        e.mode_count = 1;
        const property_set_target target{state_, ENTITY_WORLD_UI, nullptr};
        property_register_set(ps(), PROPERTY_SET_EDITOR, target);
        property_register_set(ps(), PROPERTY_MEDIA_SETS[5], target); // settings and selection
        set_types_ = (standin_entity_set_particle_types_fn*)shared_shared_load_function(
            library_, "standin_entity_set_particle_types");
        ASSERT_NE(set_types_, nullptr);
    }
    void TearDown() override {
        set_types_(&particles_, nullptr, 0);
        std::free(state_);
        StandinProperty::TearDown();
    }
    // Calls the registered function with the arguments; the result and the reported bytes.
    property_value call(const char* name, std::vector<property_value> args = {}, u64* bytes_out = nullptr) {
        property_chain_call c{};
        property_value result{};
        c.result = &result;
        // An empty argument list is passed as a null pointer with count 0, not as a pointer to
        // nothing.
        c.args = args.empty() ? nullptr : args.data();
        c.arg_count = (u8)args.size();
        c.scratch = scratch_;
        // scratch_ and scratch_size_ come from the base fixture. A test can shrink scratch_size_
        // to see how a function fits its output into the space.
        c.scratch_capacity = scratch_size_;
        c.self = none();
        u64 bytes = 0;
        EXPECT_TRUE(hooks_.call(ps(), name, PROPERTY_NONE, 0, &c, &bytes)) << name;
        if (bytes_out != nullptr) *bytes_out = bytes;
        return result;
    }
    particle_editor_state& editor() { return state_->particle_editor; }
    // Every test passes string literals, so the pointers handed to the list stay valid for the
    // whole test.
    void set_list(u64 k, std::vector<const char*> names) {
        small_vector_assign(&state_->outliner_lists[k], names.data(), (u32)names.size());
    }
    // Copies the list into std::strings, so a result can still be compared after later swaps
    // change the list.
    std::vector<std::string> list(u64 k) {
        const outliner_list& l = state_->outliner_lists[k];
        const char* const* names = small_vector_data(&l);
        return std::vector<std::string>(names, names + small_vector_size(&l));
    }
    // Going by the tests below: op 0 moves up, 1 down, 2 to the left panel, 3 to the right panel,
    // 4 hides or shows.
    void swap(const char* name, u64 k, u64 op) {
        call("OUTLINER_SWAP", {text_value(name), u64_value(k), u64_value(op)});
    }

    media_state* state_ = nullptr;
    // Its address is both the key handed to set_types_ and, cast, the particle system pointer
    // placed in the state.
    u64 particles_ = 0; // stands for the particle system record
    standin_entity_set_particle_types_fn* set_types_ = nullptr;
};

// ---- particle editor ----

TEST_F(EditorOutliner, ModesOfTheParticleEditor) {
    // A one-mode list comes back as a single text whose payload is the string itself.
    EXPECT_EQ(texts_of(call("EDITOR_MODES")), std::vector<std::string>{"Particle"});
    const property_value mode = call("EDITOR_GET_MODE");
    EXPECT_EQ(mode.type, PROPERTY_U64);
    EXPECT_EQ(mode.payload, 0u);
    EXPECT_EQ(text_of(call("EDITOR_GET_MODE_STRING")), "Particle");
    EXPECT_EQ(texts_of(call("EDITOR_GET_PARTICLE_EMITTER_TYPES")),
              (std::vector<std::string>{"circle", "box"}));
    EXPECT_EQ(texts_of(call("EDITOR_GET_PARTICLE_FORCE_TYPES")),
              (std::vector<std::string>{"none", "gravity", "point"}));
}

TEST_F(EditorOutliner, SetModeSelectsTheDefaultObjectOrClearsTheTag) {
    // A known mode name selects with a null tag and the mode's index, 0 here.
    call("EDITOR_SET_MODE", {text_value("Particle")});
    EXPECT_EQ(g_log.selects, std::vector<std::string>{"<null>"});
    EXPECT_EQ(g_log.select_modes, std::vector<u64>{0});

    // An unknown name changes neither mode nor tag.
    hashed_name_init(&editor().tag, "fire");
    const hashed_name before = editor().tag;
    call("EDITOR_SET_MODE", {text_value("Sound")});
    EXPECT_EQ(editor().mode, 0u);
    EXPECT_EQ(std::memcmp(&editor().tag, &before, sizeof before), 0);
    EXPECT_EQ(g_log.selects.size(), 1u);

    // Without a select operation the tag becomes the empty name.
    editor().select[0] = nullptr;
    call("EDITOR_SET_MODE", {text_value("Particle")});
    EXPECT_EQ(editor().tag.name[0], 0);
    EXPECT_EQ(editor().tag.hash, km_hash("", 0));
}

TEST_F(EditorOutliner, SetTagGoesThroughTheSelectOperation) {
    struct row {
        property_value arg;
        const char* handed;
    } rows[] = {{text_value("fire"), "fire"}, {text_value(""), "<null>"}};
    for (const row& r : rows) {
        g_log.selects.clear();
        call("EDITOR_SET_TAG", {r.arg});
        EXPECT_EQ(g_log.selects, std::vector<std::string>{r.handed});
    }
    // Not a text: nothing is selected.
    g_log.selects.clear();
    call("EDITOR_SET_TAG", {u64_value(7)});
    EXPECT_TRUE(g_log.selects.empty());

    // Without a select operation the tag is the text's name.
    editor().select[0] = nullptr;
    call("EDITOR_SET_TAG", {text_value("smoke")});
    EXPECT_STREQ(editor().tag.name, "smoke");
    // The hash covers the 5 bytes of "smoke", without the terminator.
    EXPECT_EQ(editor().tag.hash, km_hash("smoke", 5));
    const property_value tag = call("EDITOR_TAG");
    EXPECT_EQ(tag.type, PROPERTY_TYPED_POINTER);
    EXPECT_EQ(tag.type_hash, PROPERTY_TYPE_KM_TAG);
    // EDITOR_TAG hands out the address of the state's own tag, typed KM_TAG, not a copy.
    EXPECT_EQ(tag.payload, (u64)(uintptr_t)&editor().tag);
}

TEST_F(EditorOutliner, FieldsAreReadAndWrittenWithTheirFlags) {
    g_log.fields = {f64_value(0.25)};
    EXPECT_EQ(as_f64(call("EDITOR_GET_PARAM", {text_value("size")})), 0.25);
    EXPECT_EQ(as_f64(call("EDITOR_GET_PARAM_DISPLAY", {text_value("size")})), 0.25);
    // Both readers call the fields operation with set 0. Only the DISPLAY variant passes display
    // 1, and both pass an input of type NONE.
    EXPECT_EQ(g_log.sets, (std::vector<u8>{0, 0}));
    EXPECT_EQ(g_log.displays, (std::vector<u8>{0, 1}));
    EXPECT_EQ(g_log.last_in.type, PROPERTY_NONE);
    // A field the editor does not know: none.
    EXPECT_EQ(call("EDITOR_GET_PARAM", {text_value("colour_bogus")}).type, PROPERTY_NONE);

    // Both setters write ARG(1) with set 1, display 0.
    for (const char* name : {"EDITOR_SET_PARAM", "EDITOR_SET_PARAM_PERCENT"}) {
        g_log.sets.clear();
        g_log.displays.clear();
        call(name, {text_value("size"), f64_value(0.75)});
        EXPECT_EQ(g_log.sets, std::vector<u8>{1}) << name;
        EXPECT_EQ(g_log.displays, std::vector<u8>{0}) << name;
        EXPECT_EQ(as_f64(g_log.last_in), 0.75) << name;
    }
    // Without a value, or with a field name that is not a text, nothing is written.
    g_log.sets.clear();
    // One argument or a non-text name: the fields operation is never reached, so sets stays empty.
    call("EDITOR_SET_PARAM", {text_value("size")});
    call("EDITOR_SET_PARAM", {u64_value(1), f64_value(0.5)});
    EXPECT_TRUE(g_log.sets.empty());
}

TEST_F(EditorOutliner, PercentIsClampedAndNonNumbersGiveZero) {
    struct row {
        property_value field;
        f64 expected;
    } rows[] = {{f64_value(3.5), 1.0}, {f64_value(-2.0), 0.0},    {f64_value(0.4), 0.4},
                {u64_value(1), 1.0},   {text_value("wide"), 0.0}, {f64_value(std::nan("")), 0.0}};
    for (const row& r : rows) {
        g_log.fields = {r.field};
        EXPECT_EQ(as_f64(call("EDITOR_GET_PARAM_PERCENT", {text_value("size")})), r.expected);
    }
    // With no answer the field reads as NONE, and the percent of NONE is 0.0.
    g_log.fields.clear(); // unknown field
    EXPECT_EQ(as_f64(call("EDITOR_GET_PARAM_PERCENT", {text_value("size")})), 0.0);
}

// A missing field operation (the readers once tested the select operation instead) or a mode
// outside the editor's modes reads none and calls nothing.
TEST_F(EditorOutliner, MissingOperationsAndBadModesAreSafe) {
    // With no fields operation each reader returns NONE or 0.0, and the setter call must simply
    // return.
    editor().fields[0] = nullptr;
    EXPECT_EQ(call("EDITOR_GET_PARAM", {text_value("size")}).type, PROPERTY_NONE);
    EXPECT_EQ(as_f64(call("EDITOR_GET_PARAM_PERCENT", {text_value("size")})), 0.0);
    call("EDITOR_SET_PARAM", {text_value("size"), f64_value(1)});
    editor().fields[0] = log_fields;

    // 5 is beyond mode_count 1, so every function that indexes the editor's operations by mode
    // must call nothing and read NONE.
    editor().mode = 5;
    EXPECT_EQ(call("EDITOR_GET_PARAM", {text_value("size")}).type, PROPERTY_NONE);
    EXPECT_EQ(call("EDITOR_GET_MODE_STRING").type, PROPERTY_NONE);
    call("EDITOR_SAVE");
    call("EDITOR_SET_TAG", {text_value("fire")});
    call("EDITOR_SET_PARAM", {text_value("size"), f64_value(1)});
    EXPECT_TRUE(g_log.field_names.empty());
    EXPECT_TRUE(g_log.selects.empty());
    EXPECT_EQ(g_log.saves, 0u);

    editor().mode = 0;
    call("EDITOR_SAVE");
    EXPECT_EQ(g_log.saves, 1u);
    // With the save slot emptied, a save in a valid mode still calls nothing: the count stays at
    // 1.
    editor().save[0] = nullptr;
    call("EDITOR_SAVE");
    EXPECT_EQ(g_log.saves, 1u);
}

TEST_F(EditorOutliner, ParticleTypesArePointersIntoTheModulesRecords) {
    // The byte distance between consecutive records that the returned pointers are expected to
    // step by.
    constexpr u64 STRIDE = 2272;
    std::vector<u8> records(3 * STRIDE);
    state_->particles = (particle_component_system*)&particles_;
    // No list: an empty KM_TAG list.
    u64 bytes = 1;
    property_value v = call("EDITOR_GET_PARTICLE_TYPES", {}, &bytes);
    EXPECT_EQ(v.type, PROPERTY_TYPED_POINTER);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(bytes, 0u);

    // The module keeps its own copy of the records: the pointers lead into it.
    const auto module_records = [&]() {
        const void *types = nullptr, *params = nullptr;
        u64 stride = 0, count = 0;
        g_entity_api.particle_component_system_get_types(state_->particles, &types, &params, &stride, &count);
        return (const u8*)types;
    };
    set_types_(&particles_, records.data(), 3);
    v = call("EDITOR_GET_PARTICLE_TYPES", {}, &bytes);
    EXPECT_EQ(v.type_hash, PROPERTY_TYPE_KM_TAG);
    ASSERT_EQ(v.count, 3u);
    // Three pointers of 8 bytes each make 24 bytes.
    EXPECT_EQ(bytes, 24u);
    // With count 3 the payload points at an array of u64 pointers in the scratch area.
    const u64* p = (const u64*)(uintptr_t)v.payload;
    for (u64 i = 0; i < 3; ++i)
        EXPECT_EQ(p[i], (u64)(uintptr_t)(module_records() + i * STRIDE));

    // A scratch area for two pointers (and a byte) holds two.
    scratch_size_ = 17;
    v = call("EDITOR_GET_PARTICLE_TYPES", {}, &bytes);
    EXPECT_EQ(v.count, 2u);
    EXPECT_EQ(bytes, 16u);

    // One type: the pointer itself.
    set_types_(&particles_, records.data(), 1);
    v = call("EDITOR_GET_PARTICLE_TYPES", {}, &bytes);
    EXPECT_EQ(v.count, 1u);
    // A single type is returned inline, like a single text: the payload is the record's address.
    EXPECT_EQ(v.payload, (u64)(uintptr_t)module_records());

    // No particle system.
    state_->particles = nullptr;
    EXPECT_EQ(call("EDITOR_GET_PARTICLE_TYPES").count, 0u);
}

// Panels reach the functions through chain texts whose literals are texts.
TEST_F(EditorOutliner, ChainsReachTheEditorAndTheOutliner) {
    property_value out{};
    // Quoted literals in the chain text arrive as texts, so they take the same path as text_value
    // arguments.
    eval("EDITOR_SET_TAG('fire')", none(), &out);
    EXPECT_EQ(g_log.selects, std::vector<std::string>{"fire"});
    g_log.fields = {f64_value(2.0)};
    // 2.0 clamps to 1.0 through the chain as well.
    eval("EDITOR_GET_PARAM_PERCENT('size')", none(), &out);
    EXPECT_EQ(as_f64(out), 1.0);
    EXPECT_EQ(g_log.field_names, std::vector<std::string>{"size"});

    set_list(4, {"ALERTS", "DWARVES"});
    // ARG('0') and ARG('1') pick the extra u64 values 4 and 0: list 4, op up, so DWARVES moves
    // ahead of ALERTS.
    eval("OUTLINER_SWAP('DWARVES', ARG('0'), ARG('1'))", none(), &out, {u64_value(4), u64_value(0)});
    EXPECT_EQ(list(4), (std::vector<std::string>{"DWARVES", "ALERTS"}));
    eval("OUTLINER_LIST(ARG('0'))", none(), &out, {u64_value(4)});
    EXPECT_EQ(texts_of(out), (std::vector<std::string>{"DWARVES", "ALERTS"}));
}

// ---- outliner ----

TEST_F(EditorOutliner, ListsComeFromTheirOwnStorage) {
    set_list(0, {"ALERTS", "DWARVES"});
    set_list(1, {"BUILDINGS"});
    property_value v = call("OUTLINER_LIST", {u64_value(0)});
    EXPECT_EQ(texts_of(v), (std::vector<std::string>{"ALERTS", "DWARVES"}));
    // The payload is the list's own storage, not a copy, so later changes to the list show through
    // it.
    EXPECT_EQ(v.payload, (u64)(uintptr_t)small_vector_data(&state_->outliner_lists[0]));
    EXPECT_EQ(texts_of(call("OUTLINER_LIST", {u64_value(1)})), std::vector<std::string>{"BUILDINGS"});
    // Going by the results, list 2 is empty here and numbers 6 and 1000 are out of range: each
    // gives a text list with count 0 rather than NONE.
    for (u64 k : {2ull, 6ull, 1000ull}) {
        v = call("OUTLINER_LIST", {u64_value(k)});
        EXPECT_EQ(v.type, PROPERTY_TEXT) << k;
        EXPECT_EQ(v.count, 0u) << k;
    }
}

TEST_F(EditorOutliner, MovesUpAndDownWrapAround) {
    struct row {
        const char* name;
        u64 op;
        std::vector<std::string> after;
    } rows[] = {
        {"ALERTS", 0, {"BUILDINGS", "DWARVES", "ALERTS"}},    // first up: swapped with the last
        {"BUILDINGS", 1, {"BUILDINGS", "DWARVES", "ALERTS"}}, // last down: swapped with the first
        {"DWARVES", 0, {"DWARVES", "ALERTS", "BUILDINGS"}},
        {"DWARVES", 1, {"ALERTS", "BUILDINGS", "DWARVES"}},
        {"DWARVES", 9, {"ALERTS", "DWARVES", "BUILDINGS"}},     // unknown operation
        {"OW_MISSIONS", 0, {"ALERTS", "DWARVES", "BUILDINGS"}}, // not in the list
    };
    for (const row& r : rows) {
        set_list(0, {"ALERTS", "DWARVES", "BUILDINGS"});
        swap(r.name, 0, r.op);
        EXPECT_EQ(list(0), r.after) << r.name << " " << r.op;
    }
    set_list(1, {"ALERTS"});
    // With one entry, up and down swap it with itself and leave the list as it was.
    swap("ALERTS", 1, 0);
    swap("ALERTS", 1, 1);
    EXPECT_EQ(list(1), std::vector<std::string>{"ALERTS"});
}

TEST_F(EditorOutliner, HideShowAndPanelMoves) {
    set_list(0, {"ALERTS"});
    set_list(1, {"DWARVES", "BUILDINGS"});
    set_list(2, {"CAVE_MISSIONS"});
    // Hiding takes the name out of panel 1 and appends it to list 2.
    swap("DWARVES", 1, 4); // hide
    EXPECT_EQ(list(1), std::vector<std::string>{"BUILDINGS"});
    EXPECT_EQ(list(2), (std::vector<std::string>{"CAVE_MISSIONS", "DWARVES"}));
    swap("CAVE_MISSIONS", 2, 4); // show: to the right panel, at the end
    EXPECT_EQ(list(1), (std::vector<std::string>{"BUILDINGS", "CAVE_MISSIONS"}));
    // BUILDINGS moves from the right panel, list 1, to the end of the left panel, list 0.
    swap("BUILDINGS", 1, 2); // to the left panel
    EXPECT_EQ(list(0), (std::vector<std::string>{"ALERTS", "BUILDINGS"}));
    swap("ALERTS", 0, 3); // to the right panel
    EXPECT_EQ(list(1), (std::vector<std::string>{"CAVE_MISSIONS", "ALERTS"}));

    set_list(3, {"OW_MISSIONS"});
    set_list(5, {"OW_LOCATIONS"});
    // Lists 3, 4 and 5 form a second group in the same shape. Hiding from 3 appends to 5, showing
    // from 5 appends to 4.
    swap("OW_MISSIONS", 3, 4);
    EXPECT_EQ(list(5), (std::vector<std::string>{"OW_LOCATIONS", "OW_MISSIONS"}));
    swap("OW_LOCATIONS", 5, 4);
    EXPECT_EQ(list(4), std::vector<std::string>{"OW_LOCATIONS"});
    EXPECT_TRUE(list(3).empty());
}

// List numbers outside 0-5 and moves that would leave a group write nothing.
TEST_F(EditorOutliner, MovesOutOfTheListsOrAcrossGroupsDoNothing) {
    set_list(0, {"ALERTS"});
    set_list(2, {"DWARVES"});
    set_list(3, {"BUILDINGS"});
    set_list(5, {"OW_LOCATIONS"});
    const outliner_list* lists = state_->outliner_lists;
    // A byte copy of every list's header, so any write to any list, even one that puts back the
    // same names, fails the compare.
    std::vector<u8> before((const u8*)lists, (const u8*)(lists + OUTLINER_LIST_COUNT));
    struct row {
        const char* name;
        u64 k, op;
    } rows[] = {{"ALERTS", 0, 2},       {"DWARVES", 2, 3}, {"BUILDINGS", 3, 2},
                {"OW_LOCATIONS", 5, 3}, {"ALERTS", 6, 4},  {"ALERTS", ~0ull, 0}};
    for (const row& r : rows)
        swap(r.name, r.k, r.op);
    call("OUTLINER_SWAP", {u64_value(1), u64_value(0), u64_value(4)}); // name not a text
    call("OUTLINER_SWAP", {text_value("ALERTS"), u64_value(0)});       // no operation
    EXPECT_EQ(std::memcmp(before.data(), lists, before.size()), 0);
}

// The update stores the lists into the placement options and rebuilds them from there.
TEST_F(EditorOutliner, UpdateCopiesTheMountainLayoutOnlyWhenAsked) {
    // The options store is created and emptied first, so the option texts checked below come only
    // from this update.
    outliner_options_ensure();
    outliner_options_clear();
    set_list(0, {"ALERTS"});
    set_list(1, {"DWARVES", "BUILDINGS"});
    set_list(2, {});
    set_list(3, {"OW_MISSIONS"});
    set_list(4, {"OW_LOCATIONS"});
    set_list(5, {"CAVE_MISSIONS"});
    // With true, lists 3 and 5 keep their own contents.
    EXPECT_EQ(call("UPDATE_OUTLINER", {bool_value(true)}).type, PROPERTY_NONE);
    EXPECT_EQ(list(3), std::vector<std::string>{"OW_MISSIONS"});
    EXPECT_EQ(list(5), std::vector<std::string>{"CAVE_MISSIONS"});
    EXPECT_EQ(outliner_option_text(2), "OD0"); // CAVE_MISSIONS: in no cave list, hidden overworld

    call("UPDATE_OUTLINER", {bool_value(false)});
    // With false, lists 3, 4 and 5 are rebuilt from lists 0, 1 and 2, including the empty list 2.
    EXPECT_EQ(list(3), std::vector<std::string>{"ALERTS"});
    EXPECT_EQ(list(4), (std::vector<std::string>{"DWARVES", "BUILDINGS"}));
    EXPECT_TRUE(list(5).empty());
    EXPECT_EQ(outliner_option_text(1), "R0OR0"); // DWARVES
    // Cleared again so the stored options do not reach other tests.
    outliner_options_clear();
}

} // namespace
