// Default key bindings for both layouts, the key-binding options applied on top, and the text form
// of a binding. Expected slots are read off the default-binding table by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "km_sys/hash.h"
#include "orfl/media/ui/key_bindings.h"
#include "core/tests/support/testkit.h"

namespace {

// The stubbed language lookup returns this; tests set it to codes that do or do not select the
// French keys, and to nullptr.
const char* g_language = nullptr;
// Replaces the localization lookup, and ignores the manager it is given.
const char* language_of(localization_manager*) {
    return g_language;
}
// Passing &g_manager gives the build a non-null manager; the stub language_of never looks at the
// pointer's value.
localization_manager* const g_manager = (localization_manager*)0x10;

using testkit::hash_of;

// Finds the option, asserts it is registered, sets one value, and releases the value list that the
// set call returns.
void set_option(const char* name, const char* value) {
    command_option_handle handle{};
    command_option_find(&handle, name);
    ASSERT_NE(handle.option, nullptr) << name;
    command_option_values_release(command_option_set_values_cstr(&handle, &value, 1));
}

// Empties every option named by a row of the binding table, so that an option given in one test
// cannot rebind keys in the next; rows whose option is not registered are skipped.
void clear_key_options() {
    for (const keybind_record& row : keybind_table) {
        command_option_handle handle{};
        command_option_find(&handle, row.option);
        if (handle.option != nullptr) command_option_values_release(command_option_take_values(&handle));
    }
}

class KeyBindings : public testing::Test {
  protected:
    void SetUp() override {
        // The whole localization API table is saved, and TearDown restores it after the tables are
        // destroyed.
        saved_ = g_localization_api;
        g_localization_api.localization_localization_manager_get_language_country_code = language_of;
        g_language = "en-US";
        clear_key_options();
    }
    void TearDown() override {
        keybind_tables_destroy(tables_);
        g_localization_api = saved_;
        clear_key_options();
    }
    std::vector<u64> slot(u32 modifiers, u32 key) {
        // The first index is the modifier set: 0 none, 1 Shift, 2 Ctrl, 3 Ctrl+Shift, as the four
        // Tab actions in DefaultLayoutSlots show; the second index is the key code.
        const key_binding_entry* e = &tables_[modifiers].data[key];
        return std::vector<u64>(small_vector_data(e), small_vector_data(e) + small_vector_size(e));
    }
    // Sorted copies let two builds be compared when only the order inside a slot may differ.
    std::vector<u64> sorted_slot(u32 modifiers, u32 key) {
        std::vector<u64> s = slot(modifiers, key);
        std::sort(s.begin(), s.end());
        return s;
    }
    // Counts every action entry across all four modifier tables; an action bound twice counts
    // twice.
    u64 total() {
        u64 n = 0;
        for (u32 m = 0; m < 4; ++m)
            for (u32 k = 0; k < MEDIA_KEY_CODE_COUNT; ++k)
                n += slot(m, k).size();
        return n;
    }
    // Where the table puts an action: (modifiers << 32) | key, or ~0.
    u64 where(const char* action) {
        // For example, Shift+PrintScreen comes back as (1 << 32) | 54.
        u64 binding = 0;
        return keybind_find_binding(tables_, hash_of(action), &binding) ? binding : ~0ull;
    }
    void build_defaults(const char* language) {
        // The language is set before the build, because the build reads it through the stub.
        g_language = language;
        keybind_defaults_build(tables_, &g_manager);
    }

    decltype(g_localization_api) saved_{};
    key_binding_table tables_[KEY_BINDING_TABLE_COUNT] = {};
};

// Key codes used below.
constexpr u32 KEY_C = 3, KEY_M = 13, KEY_Q = 17, KEY_W = 23, KEY_A = 1, KEY_Z = 26;
constexpr u32 KEY_TAB = 40, KEY_ESCAPE = 38, KEY_ENTER = 37, KEY_PAD_ENTER = 72, KEY_PRINTSCREEN = 54;
constexpr u32 KEY_OEM_1 = 85, KEY_OEM_2 = 86, KEY_COMMA = 83, KEY_PAD_MINUS = 70, KEY_F8 = 49, KEY_SPACE = 41;
// Modifier bits go in the upper half, as key_binding_make builds them, so CTRL | SHIFT | KEY_TAB
// is (3 << 32) | 40.
constexpr u64 SHIFT = 1ull << 32, CTRL = 2ull << 32;

TEST(KeyNames, IndexedByKeyCode) {
    struct row {
        u32 code;
        const char* name;
    } rows[] = {{0, "VIRTUAL_UNKNOWN"},      {1, "VIRTUAL_A"},           {26, "VIRTUAL_Z"},
                {27, "VIRTUAL_1"},           {35, "VIRTUAL_9"},          {36, "VIRTUAL_0"},
                {41, "VIRTUAL_SPACEBAR"},    {53, "VIRTUAL_F12"},        {54, "VIRTUAL_PRINTSCREEN"},
                {66, "VIRTUAL_UP"},          {73, "VIRTUAL_PAD_1"},      {82, "VIRTUAL_PAD_0"},
                {85, "VIRTUAL_OEM_1"},       {87, "VIRTUAL_PAD_DELETE"}, {88, "VIRTUAL_F13"},
                {99, "VIRTUAL_F24"},         {100, "VIRTUAL_LCONTROL"},  {105, "VIRTUAL_RSHIFT"},
                {110, "VIRTUAL_VOLUME_MUTE"}};
    // Spot checks across the ranges of the name table, indexed directly by key code.
    for (const row& r : rows)
        EXPECT_STREQ(key_names[r.code], r.name) << r.code;
}

TEST(KeybindText, FormsAndReadsBindings) {
    struct row {
        u64 binding;
        const char* text;
    } rows[] = {
        {46, "VIRTUAL_F5"},
        {SHIFT | KEY_PRINTSCREEN, "SHIFT_VIRTUAL_PRINTSCREEN"},
        {CTRL | SHIFT | KEY_TAB, "CTRL_SHIFT_VIRTUAL_TAB"},
        {0, "VIRTUAL_UNKNOWN"},
    };
    // Each row is formatted and then parsed back; modifiers and key start at 9 and 999 so the test
    // sees parse overwrite both.
    for (const row& r : rows) {
        char text[KEYBIND_TEXT_SIZE];
        ASSERT_TRUE(keybind_text_format(r.binding, text));
        EXPECT_STREQ(text, r.text);
        u32 modifiers = 9, key = 999;
        ASSERT_TRUE(keybind_text_parse(r.text, &modifiers, &key)) << r.text;
        EXPECT_EQ(key_binding_make(modifiers, key), r.binding) << r.text;
    }
    // A key code beyond the names has no text.
    char text[KEYBIND_TEXT_SIZE];
    EXPECT_FALSE(keybind_text_format(111, text));
    EXPECT_FALSE(keybind_text_format(CTRL | 0xFFFFFFFFull, text));
    // The failed formats leave the buffer empty rather than holding a partial name.
    EXPECT_STREQ(text, "");
    // Ctrl is only recognised first; the prefixes found are reported even without a name.
    u32 modifiers = 0, key = 7;
    // Shift is read and Ctrl after it is not, so the parse fails, but modifiers already holds
    // Shift.
    EXPECT_FALSE(keybind_text_parse("SHIFT_CTRL_VIRTUAL_A", &modifiers, &key));
    EXPECT_EQ(modifiers, KEY_MODIFIER_SHIFT);
    // Names are matched with case, so the lowercase form fails, as do the empty string and
    // nullptr.
    EXPECT_FALSE(keybind_text_parse("virtual_a", &modifiers, &key));
    EXPECT_FALSE(keybind_text_parse("", &modifiers, &key));
    EXPECT_FALSE(keybind_text_parse(nullptr, &modifiers, &key));
}

TEST_F(KeyBindings, DefaultLayoutSlots) {
    build_defaults("en-US");
    // Each modifier table has one slot per key code, whether or not anything is bound to it.
    for (u32 m = 0; m < 4; ++m)
        EXPECT_EQ(tables_[m].count, MEDIA_KEY_CODE_COUNT);
    // Escape raises cancel, then the pause menu; both Enter keys raise OK.
    EXPECT_EQ(slot(0, KEY_ESCAPE),
              (std::vector<u64>{hash_of("GAME_INPUT_CANCEL"), hash_of("GAME_INPUT_SPAWN_PAUSE_MENU")}));
    EXPECT_EQ(slot(0, KEY_ENTER), std::vector<u64>{hash_of("GAME_INPUT_OK")});
    EXPECT_EQ(slot(0, KEY_PAD_ENTER), std::vector<u64>{hash_of("GAME_INPUT_OK")});
    EXPECT_EQ(slot(0, KEY_TAB), std::vector<u64>{hash_of("GAME_INPUT_SELECT_NEXT")});
    EXPECT_EQ(slot(1, KEY_TAB), std::vector<u64>{hash_of("GAME_INPUT_SELECT_PREV")});
    EXPECT_EQ(slot(2, KEY_TAB), std::vector<u64>{hash_of("GAME_INPUT_SELECT_NEXT_IMPORTANT")});
    EXPECT_EQ(slot(3, KEY_TAB), std::vector<u64>{hash_of("GAME_INPUT_SELECT_PREV_IMPORTANT")});
    EXPECT_EQ(slot(2, KEY_C), std::vector<u64>{hash_of("GAME_INPUT_COPY")});
    EXPECT_EQ(slot(0, KEY_C), std::vector<u64>{hash_of("GAME_INPUT_COMMAND_PLACE_TILE")});
    EXPECT_TRUE(slot(0, KEY_F8).empty());
    EXPECT_EQ(where("GAME_INPUT_CAMERA_UP_0"), KEY_W);
    EXPECT_EQ(where("GAME_INPUT_CAMERA_LEFT_0"), KEY_A);
    EXPECT_EQ(where("GAME_INPUT_COMMAND_CANCEL"), KEY_Z);
    EXPECT_EQ(where("GAME_INPUT_COMMAND_MOVE_TO"), KEY_M);
    EXPECT_EQ(where("GAME_INPUT_COMMAND_ATTACK"), KEY_OEM_1);
    EXPECT_EQ(where("GAME_INPUT_COMMAND_SET_PRIO"), KEY_OEM_2);
    EXPECT_EQ(where("GAME_INPUT_COMMAND_DEBUG_FOREGROUND"), KEY_PAD_MINUS);
    EXPECT_EQ(where("GAME_INPUT_WINDOW_DWARFELOPEDIA"), 50u); // F9
    EXPECT_EQ(where("GAME_INPUT_SCREENSHOT_WORLD"), SHIFT | KEY_PRINTSCREEN);
    EXPECT_EQ(where("GAME_INPUT_SCREENSHOT_UI"), CTRL | KEY_PRINTSCREEN);
    // 44 entries in all, counting both Escape actions and both Enter keys.
    EXPECT_EQ(total(), 44u);
}

// Only the exact string "fr-FR" counts: another region, a bare language, upper case, the empty
// string, a trailing space and nullptr all keep the default layout.
TEST_F(KeyBindings, OnlyExactlyFrFrSelectsTheFrenchKeys) {
    struct row {
        const char* language;
        bool french;
    } rows[] = {{"fr-FR", true}, {"fr-CA", false},  {"fr", false},   {"FR-FR", false},
                {"", false},     {"fr-FR ", false}, {nullptr, false}};
    for (const row& r : rows) {
        // The tables are destroyed before each row's build, so every row starts from empty tables.
        keybind_tables_destroy(tables_);
        build_defaults(r.language);
        const std::string name = r.language != nullptr ? r.language : "(none)";
        EXPECT_EQ(where("GAME_INPUT_CAMERA_UP_0"), r.french ? KEY_Z : KEY_W) << name;
        EXPECT_EQ(where("GAME_INPUT_CAMERA_LEFT_0"), r.french ? KEY_Q : KEY_A) << name;
        EXPECT_EQ(where("GAME_INPUT_COMMAND_CANCEL"), r.french ? KEY_W : KEY_Z) << name;
        EXPECT_EQ(where("GAME_INPUT_COMMAND_MOVE_TO"), r.french ? KEY_OEM_1 : KEY_M) << name;
        EXPECT_EQ(where("GAME_INPUT_COMMAND_ATTACK"), r.french ? KEY_OEM_2 : KEY_OEM_1) << name;
        EXPECT_EQ(where("GAME_INPUT_COMMAND_SET_PRIO"), r.french ? KEY_COMMA : KEY_OEM_2) << name;
        // The French layout has no key for the debug foreground command.
        EXPECT_EQ(where("GAME_INPUT_COMMAND_DEBUG_FOREGROUND"), r.french ? ~0ull : KEY_PAD_MINUS) << name;
        // 43 under the French layout, one fewer because debug foreground has no key there.
        EXPECT_EQ(total(), r.french ? 43u : 44u) << name;
    }
    // No manager at all: the default layout.
    keybind_tables_destroy(tables_);
    // With no manager at all there is no language to read, and the build gives the default layout.
    keybind_defaults_build(tables_, nullptr);
    EXPECT_EQ(where("GAME_INPUT_CAMERA_UP_0"), KEY_W);
}

TEST_F(KeyBindings, OptionsMoveTheirActions) {
    struct row {
        const char* option;
        const char* text;
        const char* action;
        u64 expected; // where the action ends up
    } rows[] = {
        {"playfront-key-pause", "VIRTUAL_F5", "GAME_INPUT_SPEED_PAUSE", 46},
        {"playfront-key-pause", "CTRL_SHIFT_VIRTUAL_TAB", "GAME_INPUT_SPEED_PAUSE", CTRL | SHIFT | KEY_TAB},
        // Ctrl is recognised first only: the rest names no key, the default key keeps Shift.
        {"playfront-key-command-mine", "SHIFT_CTRL_VIRTUAL_A", "GAME_INPUT_COMMAND_MINE", SHIFT | 24},
        {"playfront-key-command-mine", "CTRL_BADNAME", "GAME_INPUT_COMMAND_MINE", CTRL | 24},
        {"playfront-key-command-mine", "garbage", "GAME_INPUT_COMMAND_MINE", 24},
        {"playfront-key-command-mine", "VIRTUAL_UNKNOWN", "GAME_INPUT_COMMAND_MINE", 0},
        {"playfront-key-jobbroker", "SHIFT_VIRTUAL_PRINTSCREEN", "GAME_INPUT_WINDOW_JOB_BROKER", SHIFT | 54},
    };
    for (const row& r : rows) {
        // Every row starts from fresh defaults with only its own option set, so earlier rows
        // cannot leave a rebinding behind.
        keybind_tables_destroy(tables_);
        clear_key_options();
        build_defaults("en-US");
        set_option(r.option, r.text);
        // A build given no query row returns 0.
        EXPECT_EQ(keybind_bindings_build(tables_, &g_manager, nullptr), 0u);
        EXPECT_EQ(where(r.action), r.expected) << r.text;
        // Moved, not copied: the action is in one slot only, and the other actions are all there.
        u64 occurrences = 0;
        for (u32 m = 0; m < 4; ++m)
            for (u32 k = 0; k < MEDIA_KEY_CODE_COUNT; ++k)
                for (u64 h : slot(m, k))
                    occurrences += h == hash_of(r.action) ? 1 : 0;
        EXPECT_EQ(occurrences, 1u) << r.text;
        EXPECT_EQ(total(), 44u) << r.text;
    }
}

TEST_F(KeyBindings, RebindingIntoASharedSlotRaisesBoth) {
    build_defaults("en-US");
    // Place-tile is bound to plain C by default; moving it to Ctrl+C should leave plain C empty
    // and add it after Copy in Ctrl's C slot.
    set_option("playfront-key-command-place-tile", "CTRL_VIRTUAL_C");
    keybind_bindings_build(tables_, &g_manager, nullptr);
    EXPECT_EQ(slot(2, KEY_C),
              (std::vector<u64>{hash_of("GAME_INPUT_COPY"), hash_of("GAME_INPUT_COMMAND_PLACE_TILE")}));
    EXPECT_TRUE(slot(0, KEY_C).empty());
    // A rebuild with the same options gives the same table, up to the order inside a slot.
    std::vector<std::vector<u64>> before;
    for (u32 m = 0; m < 4; ++m)
        for (u32 k = 0; k < MEDIA_KEY_CODE_COUNT; ++k)
            before.push_back(sorted_slot(m, k));
    // Building again with the same options should give the same table; slots are compared after
    // sorting, since the order inside a slot may differ.
    keybind_bindings_build(tables_, &g_manager, nullptr);
    u32 i = 0;
    for (u32 m = 0; m < 4; ++m)
        for (u32 k = 0; k < MEDIA_KEY_CODE_COUNT; ++k)
            EXPECT_EQ(sorted_slot(m, k), before[i++]) << m << " " << k;
}

TEST_F(KeyBindings, AFifthActionOnOneKeyMovesTheSlotToTheHeap) {
    build_defaults("en-US");
    // Space already pauses; five more actions join it.
    const char* options[] = {"playfront-key-speed1", "playfront-key-speed2", "playfront-key-speed3",
                             "playfront-key-ledger", "playfront-key-research"};
    // Together with the pause already on Space, the five options bring six actions into one slot.
    for (const char* option : options)
        set_option(option, "VIRTUAL_SPACEBAR");
    keybind_bindings_build(tables_, &g_manager, nullptr);
    const key_binding_entry* e = &tables_[0].data[KEY_SPACE];
    // The shared slot's storage must have moved to the heap, and all six actions must still be
    // found on Space.
    EXPECT_TRUE(small_vector_is_heap(e));
    EXPECT_EQ(sorted_slot(0, KEY_SPACE).size(), 6u);
    for (const char* action :
         {"GAME_INPUT_SPEED_PAUSE", "GAME_INPUT_SPEED_PLAY", "GAME_INPUT_SPEED_FAST",
          "GAME_INPUT_SPEED_FASTER", "GAME_INPUT_WINDOW_LEDGER", "GAME_INPUT_WINDOW_RESEARCH"})
        EXPECT_EQ(where(action), KEY_SPACE) << action;
}

TEST_F(KeyBindings, AQueryGetsItsRowsDefaultWhateverTheOptionHolds) {
    build_defaults("en-US");
    set_option("playfront-key-screenshot-world", "VIRTUAL_F2");
    const keybind_record* row = nullptr;
    for (const keybind_record& r : keybind_table)
        if (std::strcmp(r.option, "playfront-key-screenshot-world") == 0) row = &r;
    ASSERT_NE(row, nullptr);
    // With a query row the build returns that row's default, Shift+PrintScreen, even though its
    // option names F2; the table itself still gets the option, which puts the action on 43, the
    // code F2 gives.
    EXPECT_EQ(keybind_bindings_build(tables_, &g_manager, row), SHIFT | KEY_PRINTSCREEN);
    EXPECT_EQ(where("GAME_INPUT_SCREENSHOT_WORLD"), 43u);
    EXPECT_EQ(keybind_bindings_build(tables_, &g_manager, nullptr), 0u);
    // The French default of a row that differs by layout.
    g_language = "fr-FR";
    // Row 10 is the move-to row; with fr-FR its default is OEM_1, where the default layout has M.
    EXPECT_EQ(keybind_bindings_build(tables_, &g_manager, &keybind_table[10]), (u64)KEY_OEM_1); // move to
}

} // namespace

// The fuzz program's entry point, linked into this test so that its seeds can be replayed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The fuzz program's seeds replay here.
TEST(KeybindTextCorpus, EverySeedReadsCleanly) {
    u32 seeds = 0;
    // Each file in the corpus directory goes through the fuzz entry, which must return 0.
    for (const auto& entry : std::filesystem::directory_iterator(KM_KEYBIND_TEXT_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput((const uint8_t*)bytes.data(), bytes.size()), 0) << entry.path();
        ++seeds;
    }
    // Requiring at least five seeds makes an emptied corpus directory fail the test.
    EXPECT_GE(seeds, 5u);
}

} // namespace
