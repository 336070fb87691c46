// Widget and key-binding functions through the entity stand-in's property system, as registered
// from the UI widget and modifier-key sets, against the ui, window and localization stand-ins.
// The state bits and the strings of the entity module are the tests' own tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "standin/entity/standin_entity.h"
#include "standin/localization/localization_hooks.h"
#include "standin/ui/ui_hooks.h"
#include "standin/window/window_hooks.h"

namespace {

using namespace chain_test;

// Exercises the UI widget and modifier-key property functions by registering both sets into a
// fresh property system and calling them by name or through chain text. The entity, ui, window and
// localization shared modules are loaded once per suite. Each test then swaps the bit-flag, string
// and relation entries of g_entity_api for recording fakes backed by the globals below. A test
// seeds bits, strings or a family tree, calls a function, and checks the scratch text, the
// reported byte count and the recorded calls. TearDown destroys the per-test systems first and
// restores the saved table last.
constexpr u32 UI = ENTITY_WORLD_UI;
// Default scratch capacity. The fixture's buffer holds one byte more, so scratch_[capacity] can be
// checked even at this size.
constexpr u64 SCRATCH = 512;
// Key codes handed to set_key_ to hold modifiers down. Codes 103 and 107, which lie between and
// after them, are used below as keys that count as no modifier.
constexpr u32 KEY_LCONTROL = 100, KEY_LSHIFT = 101, KEY_LALT = 102;
constexpr u32 KEY_RCONTROL = 104, KEY_RSHIFT = 105, KEY_RALT = 106;

// One-element entity list in the UI world, the self type most widget functions take.
property_value ui_entity(u16 id) {
    return entities(UI, {id});
}
property_value text(const char* t) {
    return text_value(t);
}
// Builds a list value of the given element type. A single item is copied into the payload itself,
// while two or more leave the payload pointing at the vector's storage, so the vector must outlive
// every use of the value. A one-element f32 list fills only the low four payload bytes; the rest
// stay zero from v{}.
template <class T> property_value list(u16 type, const std::vector<T>& items) {
    property_value v{};
    v.type = type;
    v.count = (u16)items.size();
    if (items.size() == 1)
        std::memcpy(&v.payload, items.data(), sizeof(T));
    else
        v.payload = (u64)(uintptr_t)items.data();
    return v;
}

// ---- the entity module's state bits and strings, as the tests set them ----

struct bit_call {
    bool set;
    u32 mask;
    u16 entity;
};
// Rows in the fake bit table, indexed by entity id. An id of 16 or more has no row, which the
// hover test checks with entity 20.
constexpr u64 BIT_ROWS = 16;
u32 g_bits[BIT_ROWS];
// When set, the fake getter reports no table at all: a null pointer and a count of 0.
bool g_bits_missing = false;
std::vector<bit_call> g_bit_calls;
u32* fake_get_bits(entity_component_system*, u64* count) {
    *count = g_bits_missing ? 0 : BIT_ROWS;
    return g_bits_missing ? nullptr : g_bits;
}
void fake_set_bit(entity_component_system*, u32 mask, u16 entity) {
    g_bit_calls.push_back({true, mask, entity});
}
void fake_clear_bit(entity_component_system*, u32 mask, u16 entity) {
    g_bit_calls.push_back({false, mask, entity});
}

// Category strings: one pointer per entity id; named strings by (entity, hash).
std::map<u64, std::vector<const char*>> g_categories;
std::map<std::pair<u16, u64>, const char*> g_strings;
// Sizes the category's vector to 65536 so any u16 id can index it, with unset ids reading as null.
// The map key is the hash of the category name, the same hash the module passes to the getter.
void set_category(const char* category, u16 entity, const char* value) {
    std::vector<const char*>& v = g_categories[hash_of(category)];
    v.resize(65536, nullptr);
    v[entity] = value;
}
// Returns the whole per-entity array for a known category hash, or null when no test set that
// category.
const char* const* fake_category_strings(entity_component_system*, u64 hash) {
    auto it = g_categories.find(hash);
    return it != g_categories.end() ? it->second.data() : nullptr;
}
// An absent (entity, hash) pair reads as null, which is the no-resource row of the resource-folder
// test.
const char* fake_get_string(entity_component_system*, u16 entity, u64 hash) {
    auto it = g_strings.find({entity, hash});
    return it != g_strings.end() ? it->second : nullptr;
}

// The family's "make last child" (code 0) from the module's own relation calls: leave the parent,
// then join it again at the end.
struct relation_call {
    u16 entity, other;
    u32 code;
};
// Every relation request the module makes, in order. link() goes around the recorder, so the tree
// a test builds is not recorded here.
std::vector<relation_call> g_relation_calls;
// The real relation function, taken in SetUp from the saved table before the fake replaces it.
decltype(entity_api::family_component_system_set_relation) g_real_set_relation = nullptr;
// Records each request and forwards any nonzero code unchanged, but carries out code 0 itself. The
// parent is read before the real calls so the entity can be joined back to it. Code 2 is the same
// code link() uses to attach a child.
void recording_set_relation(family_component_system* family, u16 entity, u16 other, u32 code) {
    g_relation_calls.push_back({entity, other, code});
    if (code != 0) return g_real_set_relation(family, entity, other, code);
    const u16 parent = g_entity_api.family_component_system_get_family_info(family, 0, 0)[entity].parent;
    g_real_set_relation(family, entity, 0, 0);
    g_real_set_relation(family, entity, parent, 2);
}

// Signature of the module's counter of colour-buffer marks, which the colour test reads before and
// after a call.
typedef u64 colors_marked_fn(color_component_system*);

// Fixture that owns one property system per test with both sets registered, plus function pointers
// into the loaded modules that the whole suite shares.
class WidgetFunctions : public testing::Test {
  public:
    // Runs once per suite, and the null check on entity_ keeps a repeated call from loading the
    // modules twice. The API tables are filled before any function is looked up, and every lookup
    // must succeed or the suite stops.
    static void SetUpTestSuite() {
        if (entity_ != nullptr) return;
        entity_ = shared_shared_create("entity", true, nullptr);
        ui_ = shared_shared_create("ui", true, nullptr);
        window_ = shared_shared_create("window", true, nullptr);
        localization_ = shared_shared_create("localization", true, nullptr);
        ASSERT_TRUE(entity_ && ui_ && window_ && localization_) << "stand-ins beside the test";
        initialize_pointers_entity(entity_);
        initialize_pointers_ui(ui_);
        initialize_pointers_window(window_);
        initialize_pointers_localization(localization_);
        // Each helper is looked up by its exported name in the module that holds it.
        call_ = (standin_entity_call_property_fn*)shared_shared_load_function(entity_,
                                                                              "standin_entity_call_property");
        last_enable_ = (standin_entity_last_enable_fn*)shared_shared_load_function(
            entity_, "standin_entity_last_enable");
        enable_count_ = (standin_entity_enable_count_fn*)shared_shared_load_function(
            entity_, "standin_entity_enable_count");
        colors_marked_ =
            (colors_marked_fn*)shared_shared_load_function(entity_, "standin_entity_colors_marked");
        set_key_ = (standin_window_set_key_fn*)shared_shared_load_function(window_, "standin_window_set_key");
        window_reset_ =
            (standin_window_reset_fn*)shared_shared_load_function(window_, "standin_window_reset");
        set_text_ = (standin_localization_set_text_fn*)shared_shared_load_function(
            localization_, "standin_localization_set_text");
        text32_ = (standin_ui_set_entity_text32_fn*)shared_shared_load_function(
            ui_, "standin_ui_set_entity_text32");
        widget_ = (standin_ui_widget_get_fn*)shared_shared_load_function(ui_, "standin_ui_widget_get");
        widget_reset_ =
            (standin_ui_widget_reset_fn*)shared_shared_load_function(ui_, "standin_ui_widget_reset");
        ASSERT_TRUE(call_ && last_enable_ && enable_count_ && colors_marked_ && set_key_ && window_reset_ &&
                    set_text_ && text32_ && widget_ && widget_reset_);
    }

  protected:
    void SetUp() override {
        // The table is copied before the fakes go in, so TearDown can put the real entries back
        // and the recorder can still reach the real relation call.
        saved_entity_ = g_entity_api;
        g_entity_api.bitflag_component_system_get_bits = fake_get_bits;
        g_entity_api.bitflag_component_system_set_bit = fake_set_bit;
        g_entity_api.bitflag_component_system_clear_bit = fake_clear_bit;
        g_entity_api.string_component_system_get_category_strings = fake_category_strings;
        g_entity_api.string_component_system_get_string = fake_get_string;
        g_real_set_relation = saved_entity_.family_component_system_set_relation;
        g_entity_api.family_component_system_set_relation = recording_set_relation;
        // All recorded state and the window and widget modules are cleared, so no test sees
        // another's keys, bits or calls.
        std::memset(g_bits, 0, sizeof(g_bits));
        g_bits_missing = false;
        g_bit_calls.clear();
        g_categories.clear();
        g_strings.clear();
        g_relation_calls.clear();
        window_reset_();
        widget_reset_();

        // A fresh media state per test. Its UI world block is the user data the functions reach,
        // and it gets the UI world hash and its own entity manager, localization manager, family
        // and colour systems.
        state_ = std::make_unique<media_state>();
        block_ = &state_->ui_world;
        block_->type_hash = UI;
        block_->manager = g_entity_api.entity_entity_manager_create(nullptr);
        block_->localization = g_localization_api.localization_localization_manager_create(nullptr);
        g_entity_api.family_component_system_create(nullptr, &block_->systems.family);
        g_entity_api.color_component_system_create(nullptr, &block_->systems.color);
        // The property system lives in system_ and is reached through ps().
        g_entity_api.property_component_system_create(nullptr, &system_);
        // The sets as world creation registers them into the UI system.
        const property_set_target on_ui{state_.get(), UI, nullptr};
        property_register_set(ps(), PROPERTY_SET_UI_WIDGET, on_ui);
        property_register_set(ps(), PROPERTY_SET_MODIFIER_KEY, on_ui);
    }
    // Destroys in the reverse order of SetUp, and only then restores the saved table.
    void TearDown() override {
        g_entity_api.property_component_system_destroy(&system_);
        g_entity_api.color_component_system_destroy(&block_->systems.color);
        g_entity_api.family_component_system_destroy(&block_->systems.family);
        g_localization_api.localization_localization_manager_destroy(block_->localization);
        g_entity_api.entity_entity_manager_destroy(block_->manager);
        state_.reset();
        g_entity_api = saved_entity_;
    }
    property_component_system* ps() { return (property_component_system*)&system_; }

    // Calls the function registered under name for the self value's type with a scratch of
    // `capacity` bytes; the bytes it reported go to *bytes.
    property_value call(const char* name, const property_value& self,
                        const std::vector<property_value>& args = {}, u64 capacity = SCRATCH,
                        u64* bytes = nullptr) {
        property_value result{};
        property_chain_call c{};
        c.scratch = scratch_;
        c.scratch_capacity = capacity;
        c.self = self;
        c.result = &result;
        c.args = const_cast<property_value*>(args.data());
        c.arg_count = (u8)args.size();
        // 0xAB marks every byte, so a scratch_[capacity] that still holds it after the call shows
        // nothing was written past the capacity.
        std::memset(scratch_, 0xAB, sizeof(scratch_));
        u64 used = 0;
        // Fails the test when no function is registered under name for this self's type and type
        // hash.
        EXPECT_TRUE(call_(ps(), name, self.type, self.type_hash, &c, &used)) << name;
        if (bytes != nullptr) *bytes = used;
        return result;
    }
    // Evaluates chain text on the self value.
    property_value eval(const char* chain, const property_value& self,
                        const std::vector<property_value>& args = {}) {
        property_value out{};
        // Runs the chain with the fixed SCRATCH capacity; args are what ARG reads in the chain
        // text.
        g_entity_api.property_component_system_evaluate_chain_string_args(
            ps(), chain, &self, &out, args.data(), args.size(), scratch_, SCRATCH);
        return out;
    }
    // Attaches child under parent with the real relation call and code 2, so the setup is not
    // recorded in g_relation_calls.
    void link(u16 child, u16 parent) {
        g_real_set_relation((family_component_system*)&block_->systems.family, child, parent, 2);
    }
    // Entity id that currently holds the input lock; 0 when none holds it.
    u16 lock() {
        return g_ui_api.input_component_system_get_lock((input_component_system*)&block_->systems.input);
    }
    // Reads the widget module's record for entity in the given system record.
    standin_ui_widget widget(const entity_component_system& record, u16 entity) {
        standin_ui_widget w{};
        widget_(&record, entity, &w);
        return w;
    }
    // Colour buffer of the UI world. stride receives the slots per entity, so entity e's slots
    // start at e * stride.
    u32* colours(u32* stride) {
        return g_entity_api.color_component_system_access_color_buffer(
            (color_component_system*)&block_->systems.color, nullptr, stride);
    }

    // Shared by every test of the suite and set only by SetUpTestSuite.
    static inline shared_shared* entity_ = nullptr;
    static inline shared_shared* ui_ = nullptr;
    static inline shared_shared* window_ = nullptr;
    static inline shared_shared* localization_ = nullptr;
    static inline standin_entity_call_property_fn* call_ = nullptr;
    static inline standin_entity_last_enable_fn* last_enable_ = nullptr;
    static inline standin_entity_enable_count_fn* enable_count_ = nullptr;
    static inline colors_marked_fn* colors_marked_ = nullptr;
    static inline standin_window_set_key_fn* set_key_ = nullptr;
    static inline standin_window_reset_fn* window_reset_ = nullptr;
    static inline standin_localization_set_text_fn* set_text_ = nullptr;
    static inline standin_ui_set_entity_text32_fn* text32_ = nullptr;
    static inline standin_ui_widget_get_fn* widget_ = nullptr;
    static inline standin_ui_widget_reset_fn* widget_reset_ = nullptr;

    // The real entity API, put back in TearDown.
    entity_api saved_entity_{};
    std::unique_ptr<media_state> state_;
    media_ui_world* block_ = nullptr;
    entity_component_system system_{};
    // One byte beyond the largest capacity handed out, to see that nothing lands there.
    u8 scratch_[SCRATCH + 1]{};
};

// ---- button image names ----

TEST_F(WidgetFunctions, SuffixedNamesAreCutToTheScratch) {
    struct row {
        const char* name;
        const char* self;
        u64 capacity;
        const char* expected;
        u64 bytes;
    };
    // Bytes count the terminator: ok_button_pressed is 17 characters, so 18 bytes. With capacity
    // 12 only 11 characters fit beside the terminator, giving ok_button_h; with capacity 5 the
    // result is ok_b.
    const row rows[] = {
        {"PRESSED", "ok_button", 512, "ok_button_pressed", 18},
        {"HOVER", "ok_button", 512, "ok_button_hover", 16},
        {"HOVER", "ok_button", 12, "ok_button_h", 12},
        {"PRESSED", "ok_button", 5, "ok_b", 5},
    };
    for (const row& r : rows) {
        u64 bytes = 0;
        const property_value out = call(r.name, text(r.self), {}, r.capacity, &bytes);
        EXPECT_EQ(text_of(out), r.expected) << r.name << " " << r.capacity;
        EXPECT_EQ(bytes, r.bytes) << r.name << " " << r.capacity;
        EXPECT_EQ(scratch_[r.capacity], 0xAB) << "nothing written past the capacity";
    }
    // Through a chain, and with no room at all.
    EXPECT_EQ(text_of(eval("PRESSED.HOVER", text("ok"))), "ok_pressed_hover");
    // bytes starts nonzero, so the check below shows the call reported 0 for a zero capacity.
    u64 bytes = 9;
    EXPECT_EQ(call("HOVER", text("ok"), {}, 0, &bytes).type, PROPERTY_NONE);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(WidgetFunctions, IconButtonStringsWithAndWithoutFolder) {
    struct row {
        std::vector<property_value> args;
        std::vector<std::string> expected;
        u64 bytes;
    };
    // The result is four text pointers (32 bytes) at the start of the scratch, followed by the
    // texts, each with its terminator, which the trailing 4 counts; the name is lowercased. The
    // base text ui/icon/commands/mine.ui.img is 28 characters, and the suffixes add 8, 6 and 7.
    const row rows[] = {
        {{text("commands")},
         {"ui/icon/commands/mine.ui.img", "ui/icon/commands/mine_pressed.ui.img",
          "ui/icon/commands/mine_hover.ui.img", "ui/icon/commands/mine_frame1.ui.img"},
         32 + 28 + 36 + 34 + 35 + 4},
        {{},
         {"ui/icon/mine.ui.img", "ui/icon/mine_pressed.ui.img", "ui/icon/mine_hover.ui.img",
          "ui/icon/mine_frame1.ui.img"},
         32 + 19 + 27 + 25 + 26 + 4},
    };
    for (const row& r : rows) {
        u64 bytes = 0;
        const property_value out = call("TO_ICON_BUTTON_STRINGS", text("Mine"), r.args, SCRATCH, &bytes);
        ASSERT_EQ(out.type, PROPERTY_TEXT);
        ASSERT_EQ(out.count, 4);
        // The pointer array itself is the payload, at the very start of the scratch.
        EXPECT_EQ((u8*)(uintptr_t)out.payload, scratch_);
        for (u64 i = 0; i < 4; ++i) {
            property_value element;
            property_value_get_element(&out, &element, i);
            EXPECT_EQ(text_of(element), r.expected[i]);
        }
        EXPECT_EQ(bytes, r.bytes);
    }
}

TEST_F(WidgetFunctions, IconButtonStringsInASmallScratchStayTerminated) {
    // 40 bytes: the pointers take 32; the first text gets 4 characters and each of the others
    // keeps its terminator.
    u64 bytes = 0;
    property_value out = call("TO_ICON_BUTTON_STRINGS", text("Mine"), {}, 40, &bytes);
    ASSERT_EQ(out.count, 4);
    const std::vector<std::string> expected = {"ui/i", "", "", ""};
    for (u64 i = 0; i < 4; ++i) {
        property_value element;
        property_value_get_element(&out, &element, i);
        EXPECT_EQ(text_of(element), expected[i]);
    }
    EXPECT_EQ(bytes, 40u);
    EXPECT_EQ(scratch_[40], 0xAB);
    // Too small for the pointers and four terminators: nothing.
    out = call("TO_ICON_BUTTON_STRINGS", text("Mine"), {}, 35, &bytes);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(scratch_[0], 0xAB);
}

TEST_F(WidgetFunctions, ResourceFolderIsThePartBeforeTheLastSlash) {
    struct row {
        const char* resource; // null: none
        u64 capacity;
        const char* expected;
        u64 bytes;
    };
    // ui/menu is 7 characters plus the terminator. With no slash, or no resource string, the empty
    // text uses no scratch and reports 0 bytes. Capacity 4 keeps ui/ and its terminator.
    const row rows[] = {
        {"ui/menu/main.ui", 512, "ui/menu", 8},
        {"main.ui", 512, "", 0},
        {nullptr, 512, "", 0},
        {"ui/menu/main.ui", 4, "ui/", 4},
    };
    for (const row& r : rows) {
        g_strings.clear();
        // The module looks the resource up by entity 9 and the hash of resource. Clearing first
        // makes the null row find no string.
        if (r.resource != nullptr) g_strings[{9, hash_of("resource")}] = r.resource;
        u64 bytes = 0;
        EXPECT_EQ(text_of(call("RESOURCE_FOLDER", ui_entity(9), {}, r.capacity, &bytes)), r.expected);
        EXPECT_EQ(bytes, r.bytes);
        EXPECT_EQ(scratch_[r.capacity], 0xAB);
    }
}

// ---- tab groups ----

TEST_F(WidgetFunctions, ActiveTabIsTheGroupsLastChildWithATab) {
    // Group 1 ("tabs") with children 2 ("a"), 3 ("b") and 4 (no tab); 5 sits inside tab 2.
    link(2, 1);
    link(3, 1);
    link(4, 1);
    link(5, 2);
    set_category("tab_group", 1, "tabs");
    set_category("tab", 2, "a");
    set_category("tab", 3, "b");
    // Asks from entity from whether tab is the active tab of group; the answer must be a bool.
    const auto is_active = [&](u16 from, const char* group, const char* tab) {
        const property_value out = call("IS_ACTIVE_TAB", ui_entity(from), {text(group), text(tab)});
        EXPECT_EQ(out.type, PROPERTY_BOOL);
        return out.payload != 0;
    };
    // The last child has no tab: the one before it is active.
    EXPECT_TRUE(is_active(5, "tabs", "b"));
    EXPECT_FALSE(is_active(5, "tabs", "a"));
    EXPECT_FALSE(is_active(5, "other", "b"));

    // Activating a moves tab 2 with one relation call of code 0. The recorder turns that into
    // leaving group 1 and joining it again as its last child.
    call("SET_ACTIVE_TAB", ui_entity(5), {text("tabs"), text("a")});
    ASSERT_EQ(g_relation_calls.size(), 1u);
    EXPECT_EQ(g_relation_calls[0].entity, 2);
    EXPECT_EQ(g_relation_calls[0].other, 0);
    EXPECT_EQ(g_relation_calls[0].code, 0u);
    // After the move 2 is the last child with a tab. The answer is the same when asked from the
    // group, from any child, or from the grandchild 5.
    for (u16 from : {1, 2, 3, 4, 5}) {
        EXPECT_TRUE(is_active(from, "tabs", "a")) << from;
        EXPECT_FALSE(is_active(from, "tabs", "b")) << from;
    }
    // An unknown group or tab, or a missing tab argument, moves nothing.
    call("SET_ACTIVE_TAB", ui_entity(5), {text("other"), text("b")});
    call("SET_ACTIVE_TAB", ui_entity(5), {text("tabs"), text("c")});
    call("SET_ACTIVE_TAB", ui_entity(5), {text("tabs")});
    EXPECT_EQ(g_relation_calls.size(), 1u);
    // With one argument the tab is missing, and the answer is false.
    EXPECT_FALSE(call("IS_ACTIVE_TAB", ui_entity(5), {text("tabs")}).payload);
}

// ---- texts and editing ----

TEST_F(WidgetFunctions, GetTextConvertsToUtf8WithinTheScratch) {
    // UTF-32 code points stored as entity 6's text. In UTF-8 they take 1, 2 and 3 bytes, 6 in all,
    // plus the terminator.
    const u32 word[] = {'H', 0xE9, 0x20AC}; // H, e acute (2 bytes), euro sign (3 bytes)
    text32_(&block_->systems.font, 6, word, 3);
    struct row {
        u64 capacity;
        const char* expected;
        u64 bytes;
    };
    // Characters are never split. Capacity 4 fits H and the 2-byte e acute with the terminator;
    // capacity 1 holds only the terminator.
    const row rows[] = {
        {512, "H\xC3\xA9\xE2\x82\xAC", 7},
        {4, "H\xC3\xA9", 4},
        {3, "H", 2}, // the e acute does not fit beside the terminator
        {1, "", 1},
    };
    for (const row& r : rows) {
        u64 bytes = 0;
        EXPECT_EQ(text_of(call("GET_TEXT", ui_entity(6), {}, r.capacity, &bytes)), r.expected) << r.capacity;
        EXPECT_EQ(bytes, r.bytes) << r.capacity;
        EXPECT_EQ(scratch_[r.capacity], 0xAB) << r.capacity;
    }
    // Entity 7 has no text. Unlike RESOURCE_FOLDER's empty answer, this one writes a terminator
    // and reports 1 byte.
    u64 bytes = 0;
    EXPECT_EQ(text_of(call("GET_TEXT", ui_entity(7), {}, 512, &bytes)), "");
    EXPECT_EQ(bytes, 1u);
}

TEST_F(WidgetFunctions, SetTextYieldsItsSelfForTheNextLink) {
    // The chain passes the self entity on, so the GET_TEXT link reads back the text that ARG('0')
    // supplied.
    const property_value out = eval("SET_TEXT(ARG('0')).GET_TEXT", ui_entity(6), {text("Start")});
    EXPECT_EQ(text_of(out), "Start");
    // A text argument of another type leaves the text as it was.
    const property_value self = call("SET_TEXT", ui_entity(6), {u64_value(3)});
    EXPECT_EQ(self.type, PROPERTY_ENTITY);
    EXPECT_EQ(self.payload, 6u);
    EXPECT_EQ(text_of(call("GET_TEXT", ui_entity(6))), "Start");
}

TEST_F(WidgetFunctions, EditingTakesTheLockAndCancellingReleasesOnlyItsOwn) {
    // Starting an edit on 7 gives it the input lock and sets its edit flags to 0x11.
    call("UI_START_EDIT_TEXT", ui_entity(7));
    EXPECT_EQ(lock(), 7);
    EXPECT_EQ(widget(block_->systems.edit, 7).edit_flags, 0x11u);
    EXPECT_TRUE(call("IS_LOCKED", ui_entity(7)).payload);
    EXPECT_FALSE(call("IS_LOCKED", ui_entity(8)).payload);

    // Cancelling on 8, which holds no lock, still sets 8's edit flags to 0x2 and returns its self.
    const property_value self = call("UI_CANCEL_EDIT_TEXT", ui_entity(8));
    EXPECT_EQ(self.payload, 8u);
    EXPECT_EQ(lock(), 7) << "another widget's lock stays";
    EXPECT_EQ(widget(block_->systems.edit, 8).edit_flags, 0x2u);

    // A cancel by the lock holder releases the lock back to 0.
    call("UI_CANCEL_EDIT_TEXT", ui_entity(7));
    EXPECT_EQ(lock(), 0);
    EXPECT_EQ(widget(block_->systems.edit, 7).edit_flags, 0x2u);
    EXPECT_FALSE(call("IS_LOCKED", ui_entity(7)).payload);
}

// ---- state bits, enabling ----

TEST_F(WidgetFunctions, HoveredReadsBit8OfTheEntitysRow) {
    // Entity 3 has only the 0x8 bit. Entity 4 has the enable and gray-out bits but not 0x8, so it
    // reads as not hovered.
    g_bits[3] = 0x8;
    g_bits[4] = 0x2 | 0x10000000;
    struct row {
        u16 entity;
        bool missing_table;
        bool expected;
    };
    // Entity 20 lies past the 16 rows and reads false, as does any entity when the table is
    // missing.
    const row rows[] = {{3, false, true}, {4, false, false}, {20, false, false}, {3, true, false}};
    for (const row& r : rows) {
        g_bits_missing = r.missing_table;
        const property_value out = call("IS_HOVERED", ui_entity(r.entity));
        EXPECT_EQ(out.type, PROPERTY_BOOL);
        EXPECT_EQ(out.payload != 0, r.expected) << r.entity;
    }
}

TEST_F(WidgetFunctions, EnableAndGrayOutShareTheirPolarity) {
    struct row {
        const char* name;
        std::vector<property_value> args;
        std::vector<bit_call> expected;
    };
    // For both functions true clears the bit and false sets it: 0x2 for UI_ENABLE, 0x10000000 for
    // UI_GRAY_OUT. A u64 1 counts as true. With no argument nothing is set or cleared.
    const row rows[] = {
        {"UI_ENABLE", {bool_value(true)}, {{false, 0x2, 5}}},
        {"UI_ENABLE", {bool_value(false)}, {{true, 0x2, 5}}},
        {"UI_GRAY_OUT", {bool_value(true)}, {{false, 0x10000000, 5}}},
        {"UI_GRAY_OUT", {u64_value(1)}, {{false, 0x10000000, 5}}},
        {"UI_GRAY_OUT", {bool_value(false)}, {{true, 0x10000000, 5}}},
        {"UI_ENABLE", {}, {}},
    };
    for (const row& r : rows) {
        g_bit_calls.clear();
        EXPECT_EQ(call(r.name, ui_entity(5), r.args).type, PROPERTY_NONE);
        ASSERT_EQ(g_bit_calls.size(), r.expected.size()) << r.name;
        for (u64 i = 0; i < r.expected.size(); ++i) {
            EXPECT_EQ(g_bit_calls[i].set, r.expected[i].set) << r.name;
            EXPECT_EQ(g_bit_calls[i].mask, r.expected[i].mask) << r.name;
            EXPECT_EQ(g_bit_calls[i].entity, r.expected[i].entity) << r.name;
        }
    }
}

TEST_F(WidgetFunctions, EnableActsOnEveryIdOfAUiList) {
    const std::vector<u16> ids = {4, 9, 12};
    // One request covers the whole list of three ids, and false becomes flag 0.
    call("ENABLE", entities(UI, ids), {bool_value(false)});
    const standin_entity_enable_call* last = last_enable_(block_->manager);
    ASSERT_EQ(enable_count_(block_->manager), 1u);
    EXPECT_EQ(last->count, 3u);
    EXPECT_EQ(last->flag, 0);
    EXPECT_EQ(std::vector<u16>(last->ids, last->ids + 3), ids);

    // Any nonzero u64 counts as true, giving flag 1. last is read again without a new query, so
    // the module updates that record in place.
    call("ENABLE", ui_entity(9), {u64_value(7)});
    EXPECT_EQ(enable_count_(block_->manager), 2u);
    EXPECT_EQ(last->count, 1u);
    EXPECT_EQ(last->ids[0], 9);
    EXPECT_EQ(last->flag, 1);

    // No flag, or a self that is no UI entity list: nothing.
    call("ENABLE", ui_entity(9));
    // A list in the gfx world is rejected. The handler is called directly because the named call
    // passes the self's type hash to the lookup. user_data is set by hand so that the rejection
    // comes from the world alone.
    property_value gfx = ui_entity(9);
    gfx.type_hash = ENTITY_WORLD_GFX;
    property_chain_call c{};
    property_value result{};
    c.user_data = block_;
    c.self = gfx;
    c.result = &result;
    property_value flag = bool_value(true);
    c.args = &flag;
    c.arg_count = 1;
    property_fn_ENABLE(&c);
    EXPECT_EQ(result.type, PROPERTY_NONE);
    EXPECT_EQ(enable_count_(block_->manager), 2u);
}

// ---- colours, splines, layout ----

TEST_F(WidgetFunctions, ColoursFillTheEntitysSlotsAndStopAtTheStride) {
    // Entity 5's four slots are c[20] to c[23].
    u32 stride = 0;
    u32* c = colours(&stride);
    ASSERT_EQ(stride, 4u) << "the stand-in keeps four slots per entity";
    // Count of marks before any write, so the check below sees exactly one more after a write.
    const u64 marked = colors_marked_((color_component_system*)&block_->systems.color);

    // Each value is cut to its low 32 bits, so the second becomes 0xAA; the third slot keeps its
    // zero.
    const std::vector<u64> two = {0x11223344, 0xFFFFFFFF000000AAull};
    call("UI_SET_COLORS", ui_entity(5), {list(PROPERTY_U64, two)});
    EXPECT_EQ(c[5 * 4 + 0], 0x11223344u);
    EXPECT_EQ(c[5 * 4 + 1], 0xAAu) << "the low 32 bits";
    EXPECT_EQ(c[5 * 4 + 2], 0u);
    EXPECT_EQ(colors_marked_((color_component_system*)&block_->systems.color), marked + 1);

    // Six values for four slots: entity 6's first slot keeps its colour.
    c[6 * 4] = 0x12345678;
    const std::vector<u64> six = {1, 2, 3, 4, 5, 6};
    // Only four of the six values are written: the stride stops the writes before entity 6's first
    // slot at c[24].
    call("UI_SET_COLORS", ui_entity(5), {list(PROPERTY_U64, six)});
    EXPECT_EQ(std::vector<u32>(c + 5 * 4, c + 5 * 4 + 4), (std::vector<u32>{1, 2, 3, 4}));
    EXPECT_EQ(c[6 * 4], 0x12345678u);

    // One value as text converts; no argument writes nothing.
    call("UI_SET_COLORS", ui_entity(5), {text("255")});
    EXPECT_EQ(c[5 * 4], 255u);
    call("UI_SET_COLORS", ui_entity(5));
    EXPECT_EQ(c[5 * 4], 255u);
}

TEST_F(WidgetFunctions, SplinePointsArePairsOfFloats) {
    // Five floats make two (x, y) points; the fifth, without a partner, is dropped.
    const std::vector<f32> five = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    call("UI_SPLINE_SET", ui_entity(3), {list(PROPERTY_F32, five)});
    standin_ui_widget w = widget(block_->systems.spline, 3);
    ASSERT_EQ(w.has_spline, 1);
    EXPECT_EQ(w.spline_points, 2u);
    EXPECT_EQ(std::vector<f32>(w.spline, w.spline + 4), (std::vector<f32>{1.0f, 2.0f, 3.0f, 4.0f}));

    // A u64 list still marks the spline as present but gives no points.
    const std::vector<u64> numbers = {1, 2, 3, 4};
    call("UI_SPLINE_SET", ui_entity(3), {list(PROPERTY_U64, numbers)});
    w = widget(block_->systems.spline, 3);
    EXPECT_EQ(w.has_spline, 1);
    EXPECT_EQ(w.spline_points, 0u);
}

TEST_F(WidgetFunctions, UpdateRelaysOutTheEntity) {
    // The call answers none and asks the bounds system for one relayout of entity 11.
    EXPECT_EQ(call("UPDATE_UI_ENTITY", ui_entity(11)).type, PROPERTY_NONE);
    EXPECT_EQ(widget(block_->systems.bounds, 11).relayouts, 1u);
}

// Without the UI-world block (the archive tool's system) nothing is reached and every answer is
// the safe one.
TEST_F(WidgetFunctions, WithoutUserDataNothingIsReached) {
    // The UI widget functions this test checks. The loop counts the rows it finds, so every name
    // here must be registered in the set.
    const std::vector<std::string> ours = {"RESOURCE_FOLDER",    "ENABLE",
                                           "GET_TEXT",           "SET_TEXT",
                                           "SET_ACTIVE_TAB",     "IS_ACTIVE_TAB",
                                           "IS_HOVERED",         "IS_LOCKED",
                                           "UI_ENABLE",          "UI_GRAY_OUT",
                                           "UI_SET_COLORS",      "UI_SPLINE_SET",
                                           "UI_START_EDIT_TEXT", "UI_CANCEL_EDIT_TEXT",
                                           "KEYBIND_TO_STRING",  "KEYBIND_FROM_VIRTUAL",
                                           "UPDATE_UI_ENTITY"};
    u32 called = 0;
    for (u32 i = 0; i < PROPERTY_SET_UI_WIDGET.count; ++i) {
        const property_set_row& row = PROPERTY_SET_UI_WIDGET.rows[i];
        if (std::find(ours.begin(), ours.end(), row.name) == ours.end()) continue;
        ++called;
        property_value args[2] = {text("x"), text("y")};
        property_value result{};
        // user_data is left zeroed, so each handler runs without the UI world block. Rows whose
        // self type is U64 get a u64 self, as the key-binding functions take, and the rest get a
        // UI entity. Two text arguments give each handler something to read.
        property_chain_call c{};
        c.scratch = scratch_;
        c.scratch_capacity = 64;
        c.self = row.self_type == PROPERTY_U64 ? u64_value(1) : ui_entity(5);
        c.result = &result;
        c.args = args;
        c.arg_count = 2;
        row.handler(&c);
        // Each handler must leave a result type other than PROPERTY_ANY.
        EXPECT_NE(result.type, PROPERTY_ANY) << row.name << " answers";
    }
    EXPECT_EQ(called, ours.size());
    // No bit, relation, lock or enable effect may have reached the modules.
    EXPECT_TRUE(g_bit_calls.empty());
    EXPECT_TRUE(g_relation_calls.empty());
    EXPECT_EQ(lock(), 0);
    EXPECT_EQ(enable_count_(block_->manager), 0u);
}

// ---- modifier keys and key bindings ----

TEST_F(WidgetFunctions, ModifierKeysAnswerForEitherSide) {
    struct row {
        std::vector<u32> held;
        bool shift, ctrl, alt;
    };
    // The left and right keys of each modifier count alike. Each row starts from released keys
    // through window_reset_.
    const row rows[] = {
        {{}, false, false, false},
        {{KEY_RSHIFT}, true, false, false},
        {{KEY_LSHIFT}, true, false, false},
        {{KEY_LCONTROL, KEY_RALT}, false, true, true},
        {{KEY_RCONTROL, KEY_LALT}, false, true, true},
        {{103, 107}, false, false, false}, // the GUI keys are no modifiers here
    };
    for (const row& r : rows) {
        window_reset_();
        for (u32 k : r.held)
            set_key_(k, 1);
        // The modifier queries use no self, so none() is passed.
        EXPECT_EQ(eval("IS_SHIFT_DOWN", none()).payload != 0, r.shift);
        EXPECT_EQ(eval("IS_CTRL_DOWN", none()).payload != 0, r.ctrl);
        EXPECT_EQ(eval("IS_ALT_DOWN", none()).payload != 0, r.alt);
    }
}

TEST_F(WidgetFunctions, KeybindFromVirtualAddsTheHeldModifiers) {
    struct row {
        std::vector<u32> held;
        property_value code;
        u64 expected;
    };
    // A held shift adds 1 << 32 and ctrl adds 1 << 33, so ctrl with shift gives 3 << 32 plus the
    // code; alt adds nothing. A text code converts to its number.
    const row rows[] = {
        {{KEY_RSHIFT}, u64_value(1), (1ull << 32) + 1},
        {{KEY_LCONTROL, KEY_LSHIFT}, u64_value(1), 3 * (1ull << 32) + 1},
        {{KEY_LALT}, u64_value(58), 58},
        {{}, text("37"), 37},
        {{}, u64_value(0x1FFFFFFFFull), 0xFFFFFFFFFFFFFFFFull}, // low 32 bits, widened with their sign
    };
    for (const row& r : rows) {
        window_reset_();
        for (u32 k : r.held)
            set_key_(k, 1);
        const property_value out = call("KEYBIND_FROM_VIRTUAL", u64_value(0), {r.code});
        EXPECT_EQ(out.type, PROPERTY_U64);
        EXPECT_EQ(out.payload, r.expected);
    }
    // No argument reads as key code 0.
    window_reset_();
    EXPECT_EQ(call("KEYBIND_FROM_VIRTUAL", u64_value(0)).payload, 0u);
}

TEST_F(WidgetFunctions, KeybindToStringShowsTheLocalizedLabelAndKey) {
    // Only these labels have localized texts. Key 110 has a name but no text, so the name itself
    // is shown.
    set_text_(block_->localization, "REMAP_KEYS_CTRL", "Ctrl + ");
    set_text_(block_->localization, "REMAP_KEYS_SHIFT", "Shift + ");
    set_text_(block_->localization, "REMAP_KEYS_CTRL_SHIFT", "Ctrl + Shift + ");
    set_text_(block_->localization, "VIRTUAL_HOME", "Home");
    set_text_(block_->localization, "VIRTUAL_A", "A");
    set_text_(block_->localization, "VIRTUAL_UNKNOWN", "?");
    struct row {
        u64 binding;
        u64 capacity;
        const char* expected;
        u64 bytes;
    };
    // Bit 33 picks the Ctrl label, bit 32 the Shift label, and both together the combined label.
    // Bytes count the terminator: Ctrl + Home is 11 characters, so 12 bytes. Capacity 5 keeps Ctrl
    // and capacity 9 keeps Ctrl + H, each cut to the capacity minus one.
    const row rows[] = {
        {(1ull << 33) | 58, 512, "Ctrl + Home", 12},
        {1, 512, "A", 2},
        {(1ull << 32) | 1, 512, "Shift + A", 10},
        {(3ull << 32) | 1, 512, "Ctrl + Shift + A", 17},
        {110, 512, "VIRTUAL_VOLUME_MUTE", 20}, // no text: the key itself
        {111, 512, "?", 2},                    // no name: the unknown key
        {0xFFFFFFFFull, 512, "?", 2},
        {(1ull << 33) | 58, 5, "Ctrl", 5},
        {(1ull << 33) | 58, 9, "Ctrl + H", 9},
    };
    for (const row& r : rows) {
        u64 bytes = 0;
        EXPECT_EQ(text_of(call("KEYBIND_TO_STRING", u64_value(r.binding), {}, r.capacity, &bytes)),
                  r.expected)
            << r.binding;
        EXPECT_EQ(bytes, r.bytes) << r.binding;
        EXPECT_EQ(scratch_[r.capacity], 0xAB) << r.binding;
    }
}

TEST_F(WidgetFunctions, KeybindToStringOfAnotherTypeIsNone) {
    // An I64 type with the same payload as a U64 binding. The handler rejects it, returning 0
    // bytes and none.
    property_value binding = u64_value(58);
    binding.type = PROPERTY_I64;
    property_chain_call c{};
    property_value result{};
    c.user_data = block_;
    c.scratch = scratch_;
    c.scratch_capacity = SCRATCH;
    c.self = binding;
    c.result = &result;
    EXPECT_EQ(property_fn_KEYBIND_TO_STRING(&c), 0u);
    EXPECT_EQ(result.type, PROPERTY_NONE);
}

} // namespace
