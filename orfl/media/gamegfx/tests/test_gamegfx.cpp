// Module entry of the presentation: the host decides the path; the key-value event handler, the
// debug-menu setters and the camera input handler; the presentation's options; init_gfx_api.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/reactor.h"
#include "km_sys/assertion.h"
#include "km_sys/print.h"
#include "media/media_module.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/base/forwarders.h"
#include "orfl/media/tests/support/call_log.h"
#include "orfl/media/gamegfx/gamegfx.h"
#include "orfl/media/base/gfx_api.h"
#include "orfl/media/gamegfx/options.h"
#include "standin/debug_menu/debug_menu.h"

namespace {

// Passed as the type hash of game entities; an entity value with any other hash, as 1234 in the
// cases below, is treated as another world's and ignored.
constexpr u32 GAME_TYPE_HASH = 107654; // core_name_hash of GAME

// One recorded call of the key-value setter: only the first key and value are kept, since the
// handler is expected to pass one pair per call, with count 1.
struct set_values_call {
    void* system;
    u16 entity;
    u64 key;
    property_value value;
    u64 zero;
    u64 count;
};
std::vector<set_values_call> g_set_values;

// Replaces the key-value setter in g_entity_api and reads only keys[0] and values[0] of each call.
void record_set_values(key_value_component_system* system, u16 entity, const u64* keys,
                       const property_value* values, u64 zero, u64 count) {
    g_set_values.push_back({system, entity, keys[0], values[0], zero, count});
}

// One recorded call of the camera's input function: its five word arguments and the trailing one
// the test expects to be zero.
struct process_input_call {
    u16 entity;
    u64 words[5];
    u64 zero;
};
std::vector<process_input_call> g_process_input;

// Returns true, so the handler can report the input as taken; the camera test checks that the
// handler's result matches whether this was reached.
bool record_process_input(camera_component_system*, u16 entity, u64 w0, u64 w1, u64 w2, u64 w3, u64 w4,
                          u64 zero) {
    g_process_input.push_back({entity, {w0, w1, w2, w3, w4}, zero});
    return true;
}

// Builds a property_value whose second field is 1, with the given type code, type hash and 64-bit
// payload; the helpers below fix the codes these tests use: 2 with GAME_TYPE_HASH for a game
// entity, 3 for a key, 5 for a float.
property_value value(u16 type, u32 type_hash, u64 payload) {
    return {type, 1, type_hash, payload};
}
property_value game_entity(u16 id) {
    return value(2, GAME_TYPE_HASH, id);
}
property_value key(u64 hash) {
    return value(3, 0, hash);
}
// The payload holds the float's bit pattern in its low 32 bits; for example, 1.0f gives
// 0x3F800000.
property_value number(f32 f) {
    u32 bits;
    std::memcpy(&bits, &f, 4);
    return value(5, 0, bits);
}

class GamegfxCallbacks : public testing::Test {
  protected:
    // The table is indexed by game id and has 65535 entries, so ids 0 to 0xFFFE are in range and
    // 0xFFFF lies one past the end; game id 12 maps to presentation entity 300.
    void SetUp() override {
        state_ = std::make_unique<media_state>();
        map_.assign(65535, 0);
        map_[12] = 300;
        map_[0] = 77;      // never read: game id 0 names nothing
        map_[0xFFFE] = 78; // the last id that can be mapped
        state_->gfx_by_game.data = map_.data();
        state_->gfx_by_game.count = (u32)map_.size();
        // These addresses are only compared by the recorders, never dereferenced, so the test can
        // check which system the handler passed.
        state_->key_values = (key_value_component_system*)0x4B56;
        state_->camera_system = (camera_component_system*)0xCA3;
        // The entity table is one global, so saving it whole lets TearDown undo both replaced
        // slots at once.
        saved_ = g_entity_api;
        g_entity_api.key_value_component_system_set_values = record_set_values;
        g_entity_api.camera_component_system_process_input = record_process_input;
        g_set_values.clear();
        g_process_input.clear();
    }
    void TearDown() override {
        // Clears the view into map_ so that state_ holds no pointer into it; members are destroyed
        // in reverse order, so map_ goes before state_.
        state_->gfx_by_game = {};
        g_entity_api = saved_;
    }
    std::unique_ptr<media_state> state_;
    std::vector<u16> map_;
    entity_api saved_;
};

// The arguments are the game entity, then key and value pairs. Here 5 arguments give two pairs,
// each set through its own call with count 1 on entity 300, with the value bytes passed on
// unchanged.
TEST_F(GamegfxCallbacks, SetGfxKeyValueSetsEachPairOnTheMappedEntity) {
    const property_value args[] = {game_entity(12), key(0xA), number(1.0f), key(0xB), number(2.0f)};
    gamegfx_on_set_gfx_key_value(state_.get(), 0, args, 5);
    ASSERT_EQ(g_set_values.size(), 2u);
    EXPECT_EQ(g_set_values[0].system, (void*)0x4B56);
    EXPECT_EQ(g_set_values[0].entity, 300);
    EXPECT_EQ(g_set_values[0].key, 0xAu);
    EXPECT_EQ(std::memcmp(&g_set_values[0].value, &args[2], sizeof(property_value)), 0);
    EXPECT_EQ(g_set_values[0].zero, 0u);
    EXPECT_EQ(g_set_values[0].count, 1u);
    EXPECT_EQ(g_set_values[1].key, 0xBu);
    EXPECT_EQ(std::memcmp(&g_set_values[1].value, &args[4], sizeof(property_value)), 0);
}

// Each case lists the keys expected to be set, and an empty list means no call. A bad or unmapped
// entity stops everything. A pair whose key is not type 3 is skipped, yet later pairs still apply:
// the type-4 case still sets key 3. A trailing key without its value is dropped.
TEST_F(GamegfxCallbacks, SetGfxKeyValueActsOnNothingOrSkipsWhatItCannotRead) {
    struct case_args {
        const char* what;
        std::vector<property_value> args;
        std::vector<u64> keys_set;
    };
    const std::vector<case_args> cases = {
        {"only the entity", {game_entity(12)}, {}},
        {"no arguments", {}, {}},
        {"game id 0", {game_entity(0), key(1), number(1)}, {}},
        {"game id 0xFFFF", {game_entity(0xFFFF), key(1), number(1)}, {}},
        {"unmapped id", {game_entity(13), key(1), number(1)}, {}},
        {"not an entity", {value(3, 0, 12), key(1), number(1)}, {}},
        {"an entity of another world", {value(2, 1234, 12), key(1), number(1)}, {}},
        {"a key without its value", {game_entity(12), key(1), number(1), key(2)}, {1}},
        {"a key that is not a u64", {game_entity(12), value(4, 0, 1), number(1), key(3), number(3)}, {3}},
        {"the last mappable id", {game_entity(0xFFFE), key(9), number(9)}, {9}},
    };
    for (const case_args& c : cases) {
        g_set_values.clear();
        gamegfx_on_set_gfx_key_value(state_.get(), 0, c.args.data(), c.args.size());
        std::vector<u64> keys;
        for (const set_values_call& call : g_set_values)
            keys.push_back(call.key);
        EXPECT_EQ(keys, c.keys_set) << c.what;
    }
}

// Both setters are cast to one signature so a single loop checks them: each must copy exactly four
// bytes and leave the rest of the 0x5A fill untouched.
TEST_F(GamegfxCallbacks, DebugSettersCopyFourBytesIntoTheVariable) {
    using setter = void (*)(debug_menu_item_ref*, const void*);
    for (setter set : {(setter)gamegfx_debug_set_float, (setter)gamegfx_debug_set_index}) {
        u8 variable[8];
        std::memset(variable, 0x5A, sizeof(variable));
        // Only the variable's address is set; the second field is null.
        debug_menu_item_ref item{variable, nullptr};
        const u8 chosen[8] = {0x00, 0x00, 0xE0, 0x3F,
                              0x11, 0x22, 0x33, 0x44}; // 1.75f, then bytes not to copy
        set(&item, chosen);
        EXPECT_EQ(std::memcmp(variable, chosen, 4), 0);
        for (int i = 4; i < 8; ++i)
            EXPECT_EQ(variable[i], 0x5A);
    }
}

// Input is taken only when the camera entity is non-zero and the overworld is watched. All four
// combinations are tried, and only the last one reaches the camera.
TEST_F(GamegfxCallbacks, CameraTakesInputOnlyWhileTheOverworldIsWatched) {
    // A key message: the key slot and the action list are set, the other three slots are null.
    u8 key[128] = {};
    const u64 bound[1] = {0x1234};
    // Holds the one bound value, its count and the key buffer's address.
    const media_action_list actions{bound, 1, key};

    struct case_state {
        u16 camera;
        u8 watching;
        u8 taken;
    };
    // The fields are camera id, watching flag and expected result; the taking case runs last.
    const case_state cases[] = {{0, 1, 0}, {5, 0, 0}, {0, 0, 0}, {5, 1, 1}};
    for (const case_state& c : cases) {
        g_process_input.clear();
        state_->camera_entity = c.camera;
        state_->watching_overworld = c.watching;
        EXPECT_EQ(gamegfx_camera_input_handler(state_.get(), nullptr, key, nullptr, nullptr, &actions),
                  c.taken);
        EXPECT_EQ(g_process_input.size(), c.taken ? 1u : 0u);
    }
    // The log is cleared before each case and the taking case comes last, so its call is the only
    // one left.
    ASSERT_EQ(g_process_input.size(), 1u);
    EXPECT_EQ(g_process_input[0].entity, 5);
    // The handler forwards its five message arguments in order as words, with nulls as 0 and the
    // action list last, followed by a zero.
    EXPECT_EQ(g_process_input[0].words[0], 0u);
    EXPECT_EQ(g_process_input[0].words[1], (u64)(uintptr_t)key);
    EXPECT_EQ(g_process_input[0].words[2], 0u);
    EXPECT_EQ(g_process_input[0].words[3], 0u);
    EXPECT_EQ(g_process_input[0].words[4], (u64)(uintptr_t)&actions);
    EXPECT_EQ(g_process_input[0].zero, 0u);
}

// ---- km_init: the host decides what the presentation becomes ----

const char* g_rule;
// Stands in for the archive tool's current build rule; g_rule picks it per case, and null means no
// rule.
const char* current_rule() {
    return g_rule;
}
// Tool mode ends by handing its record to the build rule.
u64 g_tool_handed = 0;
// Counts the hand-offs, so a case can check whether tool mode reached the build rule.
void record_tool_user_data(void*) {
    ++g_tool_handed;
}
void create_tool_system(const void*, entity_component_system*) {}
void register_tool_entries(property_component_system*, const property_chain_entry*, u64) {}

// Returns the running program's directory, with its trailing slash, through /proc/self/exe. If
// readlink fails the path is empty: rfind gives npos, npos + 1 wraps to 0, and the result is "".
std::string bin_dir() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    path[n > 0 ? n : 0] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/') + 1);
}

class GamegfxEntry : public testing::Test {
  protected:
    void SetUp() override {
        // init_gfx_api needs the game library loaded beside the program. It stays loaded: what
        // its start-up registered lives as long as it does.
        static void* const game = dlopen((bin_dir() + "game.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // The handle is static, so dlopen runs once per process and every test of this fixture
        // shares it.
        game_ = game;
        ASSERT_NE(game_, nullptr) << dlerror();
        // The core context is global; each test installs a fresh one and restores the previous one
        // in TearDown.
        saved_core_ = g_core;
        core_context_init(&context_);
        g_core = &context_;
        // Routes the build-rule query and the user-data hand-off in the global ozk table to this
        // file's recorders.
        g_ozk_api.ozk_get_current_build_rule_command = current_rule;
        saved_entity_ = g_entity_api;
        g_ozk_api.ozk_set_current_build_rule_user_data = record_tool_user_data;
        g_tool_handed = 0;
        fake_log_clear();
    }
    // Releases the workers a runtime start left waiting and asks them to end.
    void TearDown() override {
        core_context_destroy(&context_);
        g_core = saved_core_;
        g_entity_api = saved_entity_;
    }
    void* game_ = nullptr;
    entity_api saved_entity_{};
    core_context* saved_core_ = nullptr;
    core_context context_{};
};

// Under entry library "ozk" the presentation runs as a tool. Only the exact rules cxx and
// json_to_localization hand over a record; no rule, a longer name, a prefix or another rule does
// not. No case starts workers, returns dependencies or sets an entry, and km_fini returns 0 each
// time.
TEST_F(GamegfxEntry, UnderTheArchiveToolOnlyItsRulesRegisterPropertyNames) {
    struct case_rule {
        const char* rule;
        bool registers;
    };
    const case_rule cases[] = {{nullptr, false}, {"cxx", true}, {"json_to_localization", true},
                               {"cxx2", false},  {"cx", false}, {"json", false}};
    g_entity_api.property_component_system_create = create_tool_system;
    g_entity_api.property_component_system_register_property_chain_entries = register_tool_entries;
    for (const case_rule& c : cases) {
        g_tool_handed = 0;
        context_.entry_library = "ozk";
        context_.entry = nullptr;
        g_rule = c.rule;
        const char* const* dependencies = nullptr;
        km_init(0, 0, &dependencies);
        EXPECT_EQ(g_tool_handed, c.registers ? 1u : 0u) << (c.rule ? c.rule : "none");
        EXPECT_EQ(context_.workers.count, 0u);
        EXPECT_EQ(dependencies, nullptr);
        EXPECT_EQ(context_.entry, nullptr);
        EXPECT_EQ(km_fini(0), 0u);
    }
}

// Any entry library other than exactly "ozk" starts the runtime, including near names and other
// letter case. g_rule is set to a tool rule to show it is not consulted here.
TEST_F(GamegfxEntry, AnyOtherEntryLibraryStartsTheMediaRuntime) {
    g_rule = "cxx";
    for (const char* entry : {"game", "ozkx", "oz", "OZK"}) {
        fake_log_clear();
        context_.entry_library = entry;
        context_.entry = nullptr;
        const char* const* dependencies = nullptr;
        km_init(0, 0, &dependencies);
        // Starting installs the crash dialog as an assert callback; removing it here keeps it from
        // outliving this case.
        sys_assert_remove_callback(media_crash_dialog, nullptr);
        // The render and the audio thread.
        EXPECT_EQ(context_.workers.count, 2u) << entry;
        EXPECT_EQ(context_.entry, media_main) << entry;
        EXPECT_EQ(g_tool_handed, 0u) << entry;
        std::vector<std::string> names;
        // The dependency list ends with a null entry.
        for (const char* const* d = dependencies; d != nullptr && *d != nullptr; ++d)
            names.push_back(*d);
        EXPECT_EQ(names, (std::vector<std::string>{"window", "render", "entity", "ui", "texture", "audio",
                                                   "font", "image"}))
            << entry;
        EXPECT_EQ(km_fini(0), 0u) << entry;
        // The next start gets a fresh core: these workers end first.
        ASSERT_TRUE(core_context_destroy(&context_)) << entry;
        // Zeroes the context before init, as the fixture's own context_ began.
        context_ = core_context{};
        core_context_init(&context_);
    }
}

// init_gfx_api fills g_game_entity_api and g_main_api from the loaded game library's symbols and
// hands the game a gfx_api table, which is read back here through standin_game_gfx_api.
TEST_F(GamegfxEntry, InitGfxApiBindsTheGameAndHandsItTheBuilders) {
    init_gfx_api();
    EXPECT_EQ((void*)g_game_entity_api.vault_system_get_status, dlsym(game_, "vault_system_get_status"));
    EXPECT_EQ((void*)g_main_api.main_main_create, dlsym(game_, "main_main_create"));
    auto copy = (const gfx_api* (*)())dlsym(game_, "standin_game_gfx_api");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy(), nullptr);
    EXPECT_EQ(copy()->anim2d, gfx_api_anim2d);
    EXPECT_EQ(copy()->transform_rotation, gfx_api_transform_rotation);
}

TEST(GamegfxStart, WithoutTheGameLibraryTheStartStopsWithAMessage) {
    // A fresh process: other tests of this program load the game library.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child prints to stdout so the message can be matched, and it must exit with code 255.
    EXPECT_EXIT(
        {
            sys_printf_add_callback(sys_printf_callback_stdout, nullptr);
            init_gfx_api();
        },
        testing::ExitedWithCode(255), "game library \"game\" is not loaded");
}

// ---- options ----

TEST(PlayfrontOptions, RegisteredInOrderWithOneValueEachAndDefaultsWhenNotGiven) {
    // The expected options are listed in declaration order, each with its value type.
    struct case_option {
        const char* name;
        u32 type;
    };
    const u32 U = COMMAND_OPTION_UNSIGNED, B = COMMAND_OPTION_BOOL;
    const case_option expected[] = {
        {"playfront-outliner-size-x", U},
        {"playfront-outliner-size-y", U},
        {"playfront-outliner-pos-x", U},
        {"playfront-outliner-left-size-x", U},
        {"playfront-outliner-left-size-y", U},
        {"playfront-outliner-left-pos-x", U},
        {"playfront-outliner-alerts-size", U},
        {"playfront-outliner-alerts-type", U},
        {"playfront-outliner-dwarves-size", U},
        {"playfront-outliner-dwarves-type", U},
        {"playfront-outliner-dwarves-icon", U},
        {"playfront-msaa", U},
        {"playfront-resolution-scaling", U},
        {"playfront-ui-scaling", U},
        {"playfront-bloom", B},
        {"playfront-audio-volume-master", U},
        {"playfront-audio-volume-sfx", U},
        {"playfront-audio-volume-ambience", U},
        {"playfront-audio-volume-music", U},
        {"playfront-audio-volume-ui", U},
        {"playfront-mute-when-focus-lost", B},
        {"playfront-pause-when-focus-lost", B},
        {"playfront-save-energy-when-focus-lost", B},
    };
    std::vector<const command_option*> found;
    // Walks the global option list and keeps only the options declared in this presentation's
    // source.
    for (const command_option* o = command_option_list_head(); o != nullptr; o = o->next) {
        // The settings-screen, key and outliner placement options come from another source.
        if (o->file != nullptr && std::strcmp(o->file, "orfl/media/gamegfx") == 0) found.push_back(o);
    }
    ASSERT_EQ(found.size(), std::size(expected));
    // List order is not relied on; sorting by declaring line gives the declaration order to
    // compare against.
    std::sort(found.begin(), found.end(), [](auto a, auto b) { return a->line < b->line; });
    for (size_t i = 0; i < found.size(); ++i) {
        const command_option* o = found[i];
        EXPECT_STREQ(o->long_name, expected[i].name);
        EXPECT_EQ(o->value_type, expected[i].type) << o->long_name;
        EXPECT_EQ(o->short_name, 0) << o->long_name;
        EXPECT_EQ(o->prefix, 0) << o->long_name;
        EXPECT_EQ(o->attached_value, 0) << o->long_name;
        EXPECT_EQ(o->required, 0) << o->long_name;
        EXPECT_EQ(o->arg_count, 1u) << o->long_name;
        EXPECT_STREQ(o->file, "orfl/media/gamegfx") << o->long_name;
        // Nothing is given on this test's command line, so each option still holds the not-given
        // marker.
        EXPECT_EQ(o->values, COMMAND_OPTION_NOT_GIVEN) << o->long_name;
    }
    EXPECT_STREQ(playfront_option_msaa.option->description,
                 "Set MSAA samples. Valid values are: 1,2,3,4,16,32,64. Default: 2");
    // Not given: a reader's variable keeps the default it holds.
    u64 msaa = PLAYFRONT_DEFAULT_MSAA;
    // A read of an option that was not given returns false and leaves the variable unchanged, here
    // the default of 2.
    EXPECT_FALSE(command_option_try_get_uint(&playfront_option_msaa, &msaa));
    EXPECT_EQ(msaa, 2u);
    u8 bloom = PLAYFRONT_DEFAULT_BLOOM;
    EXPECT_FALSE(command_option_try_get_bool(&playfront_option_bloom, &bloom));
    EXPECT_EQ(bloom, 1);
    EXPECT_FALSE(command_option_is_set(&playfront_option_pause_when_focus_lost));
}

} // namespace

// ---- the forwarder that only playfront itself uses ----

namespace {

// The arguments of the last call to record_validate.
struct validate_call {
    u64 a;
    f64 b;
    u64 c;
};
validate_call g_validate_call;
// Returns a xor c, so the result shows that both integer arguments arrived; for example, 0xF0F0 ^
// 0x0F0F = 0xFFFF.
u64 record_validate(u64 a, f64 b, u64 c) {
    g_validate_call = {a, b, c};
    return a ^ c;
}
u64 record_validate_other(u64, f64, u64) {
    return 42;
}

// The forwarder is cast to the signature used here. Swapping the table slot between calls changes
// the result from 0xFFFF to 42, which shows the slot is read on each call.
TEST(HiddenForwarder, GoesThroughTheEntityTableSlotReadAtEachCall) {
    const entity_api saved = g_entity_api;
    auto forward = (u64(*)(u64, f64, u64))(void*)property_component_system_validate_chain_hashes;
    g_entity_api.property_component_system_validate_chain_hashes = (km_api_untyped)record_validate;
    EXPECT_EQ(forward(0xF0F0, -0.5, 0x0F0F), 0xFFFFu);
    EXPECT_EQ(g_validate_call.a, 0xF0F0u);
    EXPECT_EQ(g_validate_call.b, -0.5);
    EXPECT_EQ(g_validate_call.c, 0x0F0Fu);
    g_entity_api.property_component_system_validate_chain_hashes = (km_api_untyped)record_validate_other;
    EXPECT_EQ(forward(1, 2, 3), 42u);
    // Restores the whole entity table for later tests.
    g_entity_api = saved;
}

} // namespace
