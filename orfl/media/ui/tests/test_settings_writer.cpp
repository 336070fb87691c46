// The settings writer over the entity stand-in's key values, with the options as the modules
// register them, in a home folder of the test's own. Expected files are the line pairs written out
// by hand from the settings table.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "core/tests/support/testkit.h"
#include "km_sys/filesystem.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "media/media_module.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/options.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/ui/key_bindings.h"
#include "orfl/media/ui/settings_writer.h"
#include "standin/common/game_database.h"

// The options that outside modules and the game register in a real start.
COMMAND_OPTION_STATIC(test_option_language, 0, "localization-language", "test", 0, 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(test_option_vsync, 0, "render-vsync", "test", 0, 1, COMMAND_OPTION_BOOL);
COMMAND_OPTION_STATIC(test_option_skip_mip, 0, "texture-skip-mip", "test", 0, 1, COMMAND_OPTION_BOOL);
// The database names these entries DWARF_DIED and Caravan_Arrived, but the options are registered
// in lower case; the writer lowers the entry name to find the option, as the expected
// "--gamestate-logbook-caravan_arrived" lines show.
COMMAND_OPTION_STATIC(test_option_dwarf_died, 0, "gamestate-logbook-dwarf_died", "test", 0, 1,
                      COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(test_option_caravan, 0, "gamestate-logbook-caravan_arrived", "test", 0, 1,
                      COMMAND_OPTION_STRING);
// Registered so the Bad_Mode entry has an option to find; its display mode 9 is rejected, and the
// option must stay unset, as checked in BadKeyCodesAndDisplayModesAreNotIndexed.
COMMAND_OPTION_STATIC(test_option_bad_mode, 0, "gamestate-logbook-bad_mode", "test", 0, 1,
                      COMMAND_OPTION_STRING);

// The sources of the presentation's other settings options, linked in as playfront.so holds them.
// Kept when optimized: an unused const array would be dropped, and with it the only reference that
// pulls those objects out of the static library.
[[gnu::used]] void* const g_linked_option_sources[] = {(void*)&playfront_option_msaa,
                                                       (void*)&media_read_window_settings};

namespace {

using testkit::hash_of;

// A binding value keeps the key code in its low 32 bits and modifiers above them: CTRL | SHIFT |
// KEY_TAB = 0x3'0000'0028, which the writer names CTRL_SHIFT_VIRTUAL_TAB.
constexpr u64 SHIFT = 1ull << 32, CTRL = 2ull << 32;
// Key codes as the writer's names map them in these tests: 46 is written as VIRTUAL_F5 and 54 as
// VIRTUAL_PRINTSCREEN.
constexpr u32 KEY_TAB = 40, KEY_SPACE = 41, KEY_F5 = 46, KEY_PRINTSCREEN = 54;

// Put into g_localization_api for every test, so the language code is fixed at "en-US" whichever
// manager is passed; it never reads its argument.
const char* no_language(localization_manager*) {
    return "en-US";
}

// Each test gets a zero-filled media_state whose key values live on entity 7 and whose home folder
// is a fresh temporary directory. sync() must run before the test changes key values, because it
// fills them from the options and defaults.
class SettingsWriter : public testing::Test {
  protected:
    // The entity library is loaded once per process and kept in a static; the guard stops a second
    // load if the suite setup runs again. It must be loaded before SetUp calls through
    // g_entity_api.
    static void SetUpTestSuite() {
        if (library_ != nullptr) return;
        library_ = shared_shared_create("entity", true, nullptr);
        ASSERT_NE(library_, nullptr) << "entity stand-in beside the test";
        initialize_pointers_entity(library_);
    }
    // Options are cleared first, so values a previous test or its writes left on the global option
    // list cannot leak into this one.
    void SetUp() override {
        clear_options();
        saved_localization_ = g_localization_api;
        g_localization_api.localization_localization_manager_get_language_country_code = no_language;
        // calloc leaves every field not set below at zero, which the writer sees as "nothing
        // there".
        state_ = (media_state*)std::calloc(1, sizeof(media_state));
        g_entity_api.key_value_component_system_create(nullptr, &key_values_);
        state_->ui_key_values = (key_value_component_system*)&key_values_;
        state_->ui_master = 7;
        state_->ui_world.localization = (localization_manager*)0x10;
        // Display modes 1 and 5 give the defaults POPUP_AND_PAUSE and LOGBOOK_ONLY that the sync
        // test reads back. Mode 9 is one the writer rejects, and Unregistered_Entry has no
        // registered option at all.
        database_.add_log_book_entry("DWARF_DIED", 1);
        database_.add_log_book_entry("Caravan_Arrived", 5);
        database_.add_log_book_entry("Bad_Mode", 9);
        database_.add_log_book_entry("Unregistered_Entry", 2);
        state_->game_database = database_.database();
        // Defaults are built before the live bindings; TearDown pairs both with
        // keybind_tables_destroy.
        keybind_defaults_build(state_->key_bindings, &state_->ui_world.localization);
        keybind_bindings_build(state_->key_bindings, &state_->ui_world.localization, nullptr);
        // Every settings.txt read or written by the writer lands in home_, which SetUp points the
        // home path at before any write.
        filesystem_set_home_path(home_.path().c_str());
    }
    // Undoes SetUp in reverse and clears the options again, because they are global and outlive
    // the fixture.
    void TearDown() override {
        filesystem_set_home_path(nullptr);
        keybind_tables_destroy(state_->key_bindings);
        g_entity_api.key_value_component_system_destroy(&key_values_);
        std::free(state_);
        g_localization_api = saved_localization_;
        clear_options();
    }
    static void clear_options() {
        for (command_option* node = command_option_list_head(); node != nullptr; node = node->next) {
            command_option_handle handle{node};
            command_option_values_release(command_option_take_values(&handle));
        }
    }

    // Stores one single-element value on the master entity under the name's hash. The type decides
    // how the payload is read: 0 or 1 for bools, the number for u64, and a char pointer cast to
    // u64 for text.
    void set_kv(const char* name, u16 type, u64 payload) {
        property_value v{};
        v.type = type;
        v.count = 1;
        v.payload = payload;
        g_entity_api.key_value_component_system_set_value(state_->ui_key_values, state_->ui_master,
                                                          hash_of(name), &v);
    }
    void set_bool(const char* name, bool on) { set_kv(name, PROPERTY_BOOL, on ? 1 : 0); }
    void set_u64(const char* name, u64 value) { set_kv(name, PROPERTY_U64, value); }
    void set_text(const char* name, const char* text) { set_kv(name, PROPERTY_TEXT, (u64)(uintptr_t)text); }
    // v starts zeroed, so any field the lookup does not fill reads as 0.
    property_value kv(const char* name) {
        property_value v{};
        g_entity_api.key_value_component_system_get_value(state_->ui_key_values, state_->ui_master,
                                                          hash_of(name), &v);
        return v;
    }
    // Asserts that the option is registered, then releases the values that set_values hands back.
    static void set_option(const char* name, const char* value) {
        command_option_handle handle{};
        command_option_find(&handle, name);
        ASSERT_NE(handle.option, nullptr) << name;
        command_option_values_release(command_option_set_values_cstr(&handle, &value, 1));
    }
    static std::string option_text(const char* name) {
        command_option_handle handle{};
        command_option_find(&handle, name);
        const char* text = nullptr;
        if (handle.option == nullptr) return "<unknown>";
        return command_option_try_get_string(&handle, &text) ? text : "<none>";
    }
    // Mode 0 copies the options into the key values and writes no file, as
    // SyncCopiesTheOptionsIntoTheScreen checks. Mode 1 turns the key values back into options and
    // settings.txt.
    void sync() { settings_write(state_, 0); }
    void write() { settings_write(state_, 1); }
    // The folder the settings go to (the home folder below the test's own).
    std::string in_home(const char* name) {
        // A failed or zero-length lookup gives an empty prefix. The name is appended with no
        // separator, so the home path must already end in one.
        char home[4096];
        const i32 n = filesystem_get_home_path(home, sizeof(home));
        return std::string(home, n > 0 ? (size_t)n : 0) + name;
    }
    std::string file() { return testkit::read_file(in_home("settings.txt")); }
    // key_bindings is indexed by the modifier bits, with 0 meaning no modifier; the check is
    // whether that key's slot lists the action's hash.
    bool live_slot_lists(u32 modifiers, u32 key, const char* action) {
        return key_binding_lists(&state_->key_bindings[modifiers], (i32)key, hash_of(action));
    }

    // Shared by every test and never unloaded.
    static shared_shared* library_;
    testkit::temp_dir home_{"km_settings"};
    media_state* state_ = nullptr;
    // The storage that state_->ui_key_values points into; it is created in SetUp and destroyed in
    // TearDown.
    entity_component_system key_values_{};
    game_database_builder database_;
    decltype(g_localization_api) saved_localization_{};
};
// The out-of-class definition the static member needs.
shared_shared* SettingsWriter::library_ = nullptr;

// With nothing changed, the file still exists but is empty, and no temporary file is left beside
// it.
TEST_F(SettingsWriter, EverySettingAtItsDefaultWritesAnEmptyFile) {
    sync();
    write();
    ASSERT_TRUE(testkit::file_exists(in_home("settings.txt")));
    EXPECT_EQ(file(), "");
    EXPECT_FALSE(testkit::file_exists(in_home("settings.txt.tmp")));
    // Nothing the player left alone became an option.
    EXPECT_EQ(option_text("playfront-tutorial"), "<none>");
    EXPECT_EQ(option_text("playfront-key-pause"), "<none>");
    // A second write over an existing empty file gives the same result.
    write();
    EXPECT_EQ(file(), "");
}

// The pair is "--playfront-tutorial\n" (21 bytes) plus "false\n" (6 bytes): 27 in all.
TEST_F(SettingsWriter, TheTutorialPairIs27BytesAndGoesWhenTurnedOnAgain) {
    sync();
    set_bool("OPTION_TUTORIAL", false);
    write();
    EXPECT_EQ(file(), "--playfront-tutorial\nfalse\n");
    EXPECT_EQ(file().size(), 27u);
    EXPECT_EQ(option_text("playfront-tutorial"), "false");
    // Back at its default, the pair leaves the file, yet the option itself now holds "true".
    set_bool("OPTION_TUTORIAL", true);
    write();
    EXPECT_EQ(file(), "");
    EXPECT_EQ(option_text("playfront-tutorial"), "true");
}

// Each row starts from cleared options and a fresh sync, so only its own key value differs from
// the defaults. The expected text is empty when the value equals the default: SPACE for pause,
// SHIFT | PRINTSCREEN for the world screenshot, 2 for MSAA. Numbers are written in full up to 2^64
// - 1.
TEST_F(SettingsWriter, EachKindWritesOnlyWhatDiffersFromItsDefault) {
    struct row {
        const char* key_value;
        u16 type;
        u64 number;
        const char* text;
        const char* expected;
    } rows[] = {
        {"OPTION_LANGUAGE", PROPERTY_TEXT, 0, "default_language", ""},
        {"OPTION_LANGUAGE", PROPERTY_TEXT, 0, "fr-FR", "--localization-language\nfr-FR\n"},
        {"OPTION_WINDOW_MODE", PROPERTY_TEXT, 0, "borderless", ""},
        {"OPTION_WINDOW_MODE", PROPERTY_TEXT, 0, "windowed", "--media-fullscreen\nwindowed\n"},
        {"OPTION_MSAA", PROPERTY_U64, 2, nullptr, ""},
        {"OPTION_MSAA", PROPERTY_U64, 4, nullptr, "--playfront-msaa\n4\n"},
        {"OPTION_UI_SCALING", PROPERTY_U64, 4294967296ull, nullptr, "--playfront-ui-scaling\n4294967296\n"},
        {"OPTION_OUTLINER_SIZE_Y", PROPERTY_U64, 18446744073709551615ull, nullptr,
         "--playfront-outliner-size-y\n18446744073709551615\n"},
        {"OPTION_VSYNC", PROPERTY_BOOL, 0, nullptr, "--render-vsync\nfalse\n"},
        {"OPTION_LOWRES_TEXTURE", PROPERTY_BOOL, 1, nullptr, "--texture-skip-mip\ntrue\n"},
        {"OPTION_MUTE_WHEN_FOCUS_LOST", PROPERTY_BOOL, 1, nullptr,
         "--playfront-mute-when-focus-lost\ntrue\n"},
        {"OPTION_KEY_PAUSE", PROPERTY_U64, KEY_SPACE, nullptr, ""},
        {"OPTION_KEY_PAUSE", PROPERTY_U64, CTRL | SHIFT | KEY_TAB, nullptr,
         "--playfront-key-pause\nCTRL_SHIFT_VIRTUAL_TAB\n"},
        {"OPTION_SCREENSHOT_WORLD", PROPERTY_U64, SHIFT | KEY_PRINTSCREEN, nullptr, ""},
        {"OPTION_SCREENSHOT_WORLD", PROPERTY_U64, KEY_PRINTSCREEN, nullptr,
         "--playfront-key-screenshot-world\nVIRTUAL_PRINTSCREEN\n"},
        // Log-book entries: the option in lower case, the key value as the entry names it.
        {"OPTION_DWARF_DIED", PROPERTY_TEXT, 0, "POPUP_AND_PAUSE", ""},
        {"OPTION_Caravan_Arrived", PROPERTY_TEXT, 0, "DONT_LOG",
         "--gamestate-logbook-caravan_arrived\nDONT_LOG\n"},
        // The reader takes one leading '\' away and reads a leading '-' as an option.
        {"OPTION_LANGUAGE", PROPERTY_TEXT, 0, "-lang", "--localization-language\n\\-lang\n"},
        {"OPTION_LANGUAGE", PROPERTY_TEXT, 0, "\\lang", "--localization-language\n\\\\lang\n"},
    };
    for (const row& r : rows) {
        clear_options();
        sync();
        // Text rows pass the string's address as the payload; the others pass the number.
        set_kv(r.key_value, r.type, r.text != nullptr ? (u64)(uintptr_t)r.text : r.number);
        write();
        EXPECT_EQ(file(), r.expected) << r.key_value << " " << (r.text != nullptr ? r.text : "");
    }
}

// Set in scrambled order, the pairs come out in the settings table's order. playfront-ol-alerts is
// set directly as an option after sync and is still written.
TEST_F(SettingsWriter, PairsFollowTheTableOrder) {
    sync();
    set_option("playfront-ol-alerts", "L:ALERTS");
    set_u64("OPTION_KEY_SPEED1", KEY_F5);
    set_text("OPTION_Caravan_Arrived", "NOTIFICATION");
    set_text("OPTION_WINDOW_MODE", "fullscreen");
    set_bool("OPTION_ARACHNOPHOBIA", true);
    set_text("OPTION_LANGUAGE", "de-DE");
    set_bool("OPTION_TUTORIAL", false);
    write();
    EXPECT_EQ(file(), "--playfront-tutorial\nfalse\n"
                      "--playfront-arachnophobia\ntrue\n"
                      "--localization-language\nde-DE\n"
                      "--playfront-ol-alerts\nL:ALERTS\n"
                      "--media-fullscreen\nfullscreen\n"
                      "--gamestate-logbook-caravan_arrived\nNOTIFICATION\n"
                      "--playfront-key-speed1\nVIRTUAL_F5\n");
    // The options follow the screen, and the live table the new binding.
    EXPECT_EQ(option_text("playfront-key-speed1"), "VIRTUAL_F5");
    EXPECT_EQ(option_text("media-fullscreen"), "fullscreen");
    // The write also rebuilds the live table: F5 now lists the speed-play action, and code 27 does
    // not.
    EXPECT_TRUE(live_slot_lists(0, KEY_F5, "GAME_INPUT_SPEED_PLAY"));
    EXPECT_FALSE(live_slot_lists(0, 27, "GAME_INPUT_SPEED_PLAY"));
}

// Options are set before sync, so the key values show them. Options left unset show their
// defaults: SHOW_DWARF_NAMES 1, OUTLINER_SIZE_X 325, MSAA 2.
TEST_F(SettingsWriter, SyncCopiesTheOptionsIntoTheScreen) {
    set_option("playfront-tutorial", "false");
    set_option("playfront-ui-scaling", "150");
    set_option("localization-language", "fr-FR");
    set_option("playfront-key-pause", "SHIFT_BADNAME");
    set_option("playfront-key-command-mine", "CTRL_VIRTUAL_Q");
    sync();
    struct row {
        const char* key_value;
        u16 type;
        u64 payload;
    } rows[] = {
        {"OPTION_TUTORIAL", PROPERTY_BOOL, 0},
        {"OPTION_SHOW_DWARF_NAMES", PROPERTY_BOOL, 1},
        {"OPTION_BUILDMENU_TEXT", PROPERTY_BOOL, 0},
        {"OPTION_UI_SCALING", PROPERTY_U64, 150},
        {"OPTION_OUTLINER_SIZE_X", PROPERTY_U64, 325},
        {"OPTION_MSAA", PROPERTY_U64, 2},
        // A text naming no key keeps the whole default here, Shift and all.
        {"OPTION_KEY_PAUSE", PROPERTY_U64, KEY_SPACE},
        {"OPTION_COMMAND_MINE", PROPERTY_U64, CTRL | 17},
        {"OPTION_SCREENSHOT_UI", PROPERTY_U64, CTRL | KEY_PRINTSCREEN},
    };
    // Every value sync writes is a single element of the type its kind calls for.
    for (const row& r : rows) {
        const property_value v = kv(r.key_value);
        EXPECT_EQ(v.type, r.type) << r.key_value;
        EXPECT_EQ(v.count, 1) << r.key_value;
        EXPECT_EQ(v.payload, r.payload) << r.key_value;
    }
    struct text_row {
        const char* key_value;
        const char* text;
    } texts[] = {{"OPTION_LANGUAGE", "fr-FR"},
                 {"OPTION_WINDOW_MODE", "borderless"},
                 {"OPTION_DWARF_DIED", "POPUP_AND_PAUSE"},
                 {"OPTION_Caravan_Arrived", "LOGBOOK_ONLY"}};
    for (const text_row& t : texts) {
        const property_value v = kv(t.key_value);
        ASSERT_EQ(v.type, PROPERTY_TEXT) << t.key_value;
        EXPECT_STREQ((const char*)(uintptr_t)v.payload, t.text) << t.key_value;
    }
    // The screen keeps its own copy of a text: the option's storage may go.
    set_option("localization-language", "it-IT");
    EXPECT_STREQ((const char*)(uintptr_t)kv("OPTION_LANGUAGE").payload, "fr-FR");
    // Nothing was written in sync mode.
    EXPECT_FALSE(testkit::file_exists(in_home("settings.txt")));
}

// A number option whose text is no number shows its default on the screen, and applying the
// settings leaves it out of the file, so the bad line goes.
TEST_F(SettingsWriter, NumberTextsThatAreNoNumbersShowAndKeepTheDefault) {
    // "abc", "4x" and the empty string are not numbers, so the defaults 100, 2 and 100 are shown.
    // Because those equal the defaults, the write then drops the lines.
    set_option("playfront-ui-scaling", "abc");
    set_option("playfront-msaa", "4x");
    set_option("playfront-audio-volume-music", "");
    sync();
    EXPECT_EQ(kv("OPTION_UI_SCALING").payload, 100u);
    EXPECT_EQ(kv("OPTION_MSAA").payload, 2u);
    EXPECT_EQ(kv("OPTION_AUDIO_MUSIC").payload, 100u);
    write();
    EXPECT_EQ(file(), "");
}

// SHIFT | 23 is written as SHIFT_VIRTUAL_W. After the reset only the tutorial pair survives, and
// both key values are back at SPACE and 23, with no Shift.
TEST_F(SettingsWriter, ResettingTheKeysLeavesNoBindingLine) {
    sync();
    set_u64("OPTION_KEY_PAUSE", KEY_F5);
    set_u64("OPTION_CAMERA_UP_0", SHIFT | 23);
    set_bool("OPTION_TUTORIAL", false);
    write();
    ASSERT_TRUE(testkit::contains(file(), "--playfront-key-pause\nVIRTUAL_F5\n"));
    ASSERT_TRUE(testkit::contains(file(), "--playfront-key-camera-up-0\nSHIFT_VIRTUAL_W\n"));
    keybinds_reset_and_write(state_);
    EXPECT_EQ(file(), "--playfront-tutorial\nfalse\n");
    EXPECT_EQ(option_text("playfront-key-pause"), "<none>");
    EXPECT_EQ(kv("OPTION_KEY_PAUSE").payload, (u64)KEY_SPACE);
    EXPECT_EQ(kv("OPTION_CAMERA_UP_0").payload, 23u);
    EXPECT_TRUE(live_slot_lists(0, KEY_SPACE, "GAME_INPUT_SPEED_PAUSE"));
    EXPECT_FALSE(live_slot_lists(0, KEY_F5, "GAME_INPUT_SPEED_PAUSE"));
}

// The modifier index is 0 for none, 1 for Shift, 2 for Ctrl and 3 for both. PRINTSCREEN is bound
// under Shift and Ctrl through the two screenshot defaults, but not under both at once; -1 is out
// of range and answers false.
TEST_F(SettingsWriter, ABindingIsFoundInAnyLabel) {
    sync();
    set_text("OPTION_COMMAND_DESTROY", "14"); // not a binding value
    struct row {
        i32 modifiers;
        i32 key;
        bool bound;
    } rows[] = {{0, KEY_SPACE, true},
                {1, KEY_SPACE, false},
                {1, KEY_PRINTSCREEN, true},
                {2, KEY_PRINTSCREEN, true},
                {3, KEY_PRINTSCREEN, false},
                {0, 24, true},
                {0, 49, false},
                {0, 14, false},
                {-1, 41, false}};
    // Code 14 is not bound, because the text "14" set on COMMAND_DESTROY is not read as a key
    // code.
    for (const row& r : rows)
        EXPECT_EQ(keybind_is_bound(state_, r.modifiers, r.key), r.bound) << r.modifiers << " " << r.key;
}

// ---- what the reader could not take back, and failures -------------------------------------------

TEST_F(SettingsWriter, TextsTheReaderCannotTakeBackAreLeftOutAndLogged) {
    // A newline or carriage return would let the value start a new option line when the file is
    // read back, and the empty text is refused too.
    struct row {
        const char* text;
        const char* why;
    } rows[] = {
        {"en\n--arg-file\n/tmp/evil", "more than one line"}, {"en\r", "more than one line"}, {"", "empty"}};
    for (const row& r : rows) {
        clear_options();
        sync();
        set_bool("OPTION_TUTORIAL", false);
        set_text("OPTION_LANGUAGE", r.text);
        // The capture starts after sync, so only the write's messages are checked.
        testkit::print_capture log;
        write();
        EXPECT_EQ(file(), "--playfront-tutorial\nfalse\n");
        EXPECT_TRUE(log.contains("'localization-language' not written: its value is " + std::string(r.why)))
            << log.text();
    }
}

// A 3000-byte value is written in one piece, followed by the next pair.
TEST_F(SettingsWriter, ALongPairIsWrittenWhole) {
    const std::string placement(3000, 'a');
    set_option("playfront-ol-dwarves", placement.c_str());
    sync();
    set_bool("OPTION_VSYNC", false);
    write();
    EXPECT_EQ(file(), "--playfront-ol-dwarves\n" + placement + "\n--render-vsync\nfalse\n");
}

// The file cannot be created while the process may open no more files: nothing changes.
TEST_F(SettingsWriter, AFileThatCannotBeCreatedChangesNothing) {
    // An earlier file with a bloom pair must survive the failed write byte for byte.
    ASSERT_TRUE(testkit::write_file(in_home("settings.txt"), "--playfront-bloom\nfalse\n"));
    sync();
    set_bool("OPTION_TUTORIAL", false);
    // The open-file limit of 0 is applied in a child process, so the test process keeps its own
    // limit. The child reports success only if the failure is logged and the option is still
    // unset.
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_NOFILE, 0, [this] {
        testkit::print_capture log;
        write();
        return log.contains("settings: not written: cannot create") &&
               option_text("playfront-tutorial") == "<none>";
    })) << "no report, or the option changed";
    EXPECT_EQ(file(), "--playfront-bloom\nfalse\n");
}

// A link planted at the name the file's temporary once had is neither followed nor truncated, and
// a folder there is no obstacle: the temporary file has a fresh name of its own.
TEST_F(SettingsWriter, APlantedLinkBesideTheFileIsNotFollowed) {
    const std::string victim = in_home("victim");
    ASSERT_TRUE(testkit::write_file(victim, "victim"));
    // A link at settings.txt.tmp pointing at victim: if the writer opened that name, the victim's
    // content would change.
    ASSERT_EQ(symlink(victim.c_str(), in_home("settings.txt.tmp").c_str()), 0);
    sync();
    set_bool("OPTION_TUTORIAL", false);
    write();
    EXPECT_EQ(testkit::read_file(victim), "victim");
    EXPECT_EQ(file(), "--playfront-tutorial\nfalse\n");
}

// The folder's own content is left untouched, and the temporary file is deleted after the failed
// rename.
TEST_F(SettingsWriter, AFileThatCannotReplaceTheOldOneIsRemoved) {
    // settings.txt is a folder with something in it: the rename cannot replace it.
    ASSERT_TRUE(testkit::write_file(in_home("settings.txt/keep"), "x"));
    sync();
    set_bool("OPTION_TUTORIAL", false);
    testkit::print_capture log;
    write();
    EXPECT_EQ(testkit::read_file(in_home("settings.txt/keep")), "x");
    // Three entries are counted: ".", ".." and the settings.txt folder.
    EXPECT_EQ(filesystem_list_directory_files(in_home("").c_str(), nullptr, false, nullptr, nullptr, 0), 3u)
        << "only . .. and the folder settings.txt";
    EXPECT_TRUE(log.contains("kept as it was: the new file could not be written out or replace the old one"))
        << log.text();
}

// 200 and 111 are codes without a name. The pause option keeps its earlier VIRTUAL_F5, and speed1
// stays unset.
TEST_F(SettingsWriter, BadKeyCodesAndDisplayModesAreNotIndexed) {
    sync();
    set_option("playfront-key-pause", "VIRTUAL_F5");
    set_u64("OPTION_KEY_PAUSE", 200);
    set_u64("OPTION_KEY_SPEED1", CTRL | 111);
    set_text("OPTION_Unregistered_Entry", "DONT_LOG");
    set_text("OPTION_Bad_Mode", "DONT_LOG");
    testkit::print_capture log;
    write();
    // The options keep their bindings, and only the one set before is written.
    EXPECT_EQ(option_text("playfront-key-pause"), "VIRTUAL_F5");
    EXPECT_EQ(option_text("playfront-key-speed1"), "<none>");
    EXPECT_EQ(file(), "--playfront-key-pause\nVIRTUAL_F5\n");
    // Codes are reported without the modifier bits: CTRL | 111 is logged as 111.
    EXPECT_TRUE(log.contains("'playfront-key-pause' kept: key code 200 has no name")) << log.text();
    EXPECT_TRUE(log.contains("'playfront-key-speed1' kept: key code 111 has no name")) << log.text();
    EXPECT_TRUE(log.contains("log-book entry 'Bad_Mode' skipped: display mode 9")) << log.text();
    EXPECT_EQ(option_text("gamestate-logbook-bad_mode"), "<none>");
}

// Without a database the log-book part is skipped, and the tutorial pair is still written.
TEST_F(SettingsWriter, WithoutDatabaseOrScreenNothingBreaks) {
    state_->game_database = nullptr;
    sync();
    set_bool("OPTION_TUTORIAL", false);
    write();
    EXPECT_EQ(file(), "--playfront-tutorial\nfalse\n");
    // No key values at all: every bool reads false, the rest keep their options.
    state_->ui_key_values = nullptr;
    // With no key-value system, the five bools whose default is true read false and are written;
    // every other option keeps its value.
    write();
    EXPECT_EQ(file(),
              "--playfront-tutorial\nfalse\n--playfront-always-show-dwarf-names\nfalse\n"
              "--playfront-show-dwarf-names\nfalse\n--render-vsync\nfalse\n--playfront-bloom\nfalse\n");
    state_->ui_key_values = (key_value_component_system*)&key_values_;
}

// ---- read back by the launcher at the next start ----------------------------------------------------

TEST_F(SettingsWriter, BootWithTheGameReadsTheWrittenValuesBack) {
    // Writes one value of each kind, including a leading '-' and a leading '\', then lets the boot
    // program read the file at its next start.
    sync();
    set_bool("OPTION_TUTORIAL", false);
    set_text("OPTION_LANGUAGE", "-lang");
    set_text("OPTION_WINDOW_MODE", "windowed");
    set_u64("OPTION_UI_SCALING", 4294967296ull);
    set_bool("OPTION_VSYNC", false);
    set_bool("OPTION_LOWRES_TEXTURE", true);
    set_u64("OPTION_KEY_PAUSE", CTRL | SHIFT | KEY_TAB);
    set_text("OPTION_Caravan_Arrived", "DONT_LOG");
    // Written as "\\L:ALERTS"; the reader removes one backslash and gets back "\L:ALERTS".
    set_option("playfront-ol-alerts", "\\L:ALERTS");
    write();
    const std::vector<std::string> expected = {
        "playfront-tutorial=false",
        "localization-language=-lang",
        "media-fullscreen=windowed",
        "playfront-ui-scaling=4294967296",
        "render-vsync=false",
        "texture-skip-mip=true",
        "playfront-key-pause=CTRL_SHIFT_VIRTUAL_TAB",
        "gamestate-logbook-caravan_arrived=DONT_LOG",
        "playfront-ol-alerts=\\L:ALERTS",
        "playfront-bloom=<none>",
    };
    // The option names alone, each with a leading space, are passed after
    // --standin-game-report-options.
    std::string names;
    for (const std::string& e : expected)
        names += " " + e.substr(0, e.find('='));
    const testkit::run_result run =
        testkit::run_command("cd " + home_.path() + " && STANDIN_GAME_QUIT_BEFORE_CONFIG=1 " +
                             testkit::bin_dir() + "/boot --home-directory " + home_.path() +
                             "/ --load game --standin-game-report-options" + names + " 2>&1");
    ASSERT_EQ(run.code, 0) << run.output;
    const size_t at = run.output.find("STANDIN game_options:");
    ASSERT_NE(at, std::string::npos) << run.output;
    // A space is appended to the report line, so the last pair also matches the " name=value "
    // pattern.
    const std::string line = run.output.substr(at, run.output.find('\n', at) - at) + " ";
    for (const std::string& e : expected)
        EXPECT_TRUE(testkit::contains(line, " " + e + " ")) << e << "\n" << line;
    // No line of the file may have been skipped by the reader.
    EXPECT_FALSE(testkit::contains(run.output, "skipped")) << run.output;
}

} // namespace
