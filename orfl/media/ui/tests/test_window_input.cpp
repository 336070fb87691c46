// Window input handling against the key-binding defaults, a recording key state, recording
// input handlers and the core message bus (for the cursor message).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/bus.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "media/camera.h"
#include "media/window_input.h"
#include "orfl/media/ui/settings.h"
#include "core/tests/support/testkit.h"

namespace {

using testkit::hash_of;

// ---- neighbours ----
std::vector<u32> g_key_queries;
// One flag per key code for the 111 codes the tables hold; key_down logs every query in order and
// reports a key down only when it is below 111 and set.
bool g_keys_down[111] = {};
u8 key_down(u32 key) {
    g_key_queries.push_back(key);
    return key < 111 && g_keys_down[key] ? 1 : 0;
}
// Logs the manager of every commit in call order; the managers are never dereferenced.
std::vector<entity_manager*> g_commits;
void commit_pending(entity_manager* manager, i64) {
    g_commits.push_back(manager);
}
int g_drag_updates = 0;
void count_drag_update(selection_state*) {
    ++g_drag_updates;
}

// ---- recording handlers ----
struct offered {
    // One record per handler call: the handler's id, the four payload pointers in argument order,
    // a copy of the action hashes, and whether the action list's pointer was null.
    int handler;
    const u8* payloads[4];
    std::vector<u64> actions;
    bool actions_null;
};
std::vector<offered> g_offers;

// result is what the handler returns to the dispatch; in these tests 1 stops the remaining
// handlers. input is filled in by set_handlers.
struct handler_object {
    int id;
    u8 result;
    const char* set_cursor; // null: leave it
    media_input_state* input;
    camera_state* camera; // non-null: behaves as the camera (marks it reached)
};

// Records the call first, then may change the cursor name and mark the camera reached, so the
// dispatch sees those effects after the handler returns.
u8 record_handler(void* object, const u8* m1, const u8* key, const u8* m2, const u8* mouse,
                  const media_action_list* actions) {
    handler_object* h = (handler_object*)object;
    offered o{h->id, {m1, key, m2, mouse}, {}, actions->actions == nullptr};
    for (u64 i = 0; i < actions->count; ++i)
        o.actions.push_back(actions->actions[i]);
    g_offers.push_back(o);
    if (h->set_cursor != nullptr) h->input->cursor_name = h->set_cursor;
    if (h->camera != nullptr) h->camera->input_reached = 1;
    return h->result;
}

// The key code goes in bytes 0 to 3 and the active byte at offset 5, the offset
// EachMessageReachesHandlers uses for WINDOW_MSG_KEY.
bus_message key_message(i32 code, u8 active = 1) {
    bus_message m{};
    m.message_id = WINDOW_MSG_KEY;
    std::memcpy(m.payload, &code, 4);
    m.payload[4] = 1;
    m.payload[5] = active;
    return m;
}

// x is at payload offset 13, y at 17 and the active byte at 25, the offset
// EachMessageReachesHandlers checks for the pointer message.
bus_message mouse_message(i32 x, i32 y, u8 active = 1) {
    bus_message m{};
    m.message_id = WINDOW_MSG_MOUSE;
    const u32 kind = 4;
    std::memcpy(m.payload, &kind, 4);
    std::memcpy(m.payload + 13, &x, 4);
    std::memcpy(m.payload + 17, &y, 4);
    m.payload[25] = active;
    return m;
}

class WindowInputTest : public testing::Test {
  protected:
    // The window and entity API tables are saved whole and restored in TearDown; only key-down and
    // commit are replaced. All recorders are cleared so each test starts with empty logs.
    void SetUp() override {
        core_context_init(&context_);
        g_core = &context_;
        saved_window_ = g_window_api;
        saved_entity_ = g_entity_api;
        g_window_api.window_is_virtual_key_down = key_down;
        g_entity_api.entity_entity_manager_commit_pending = commit_pending;
        g_key_queries.clear();
        std::memset(g_keys_down, 0, sizeof(g_keys_down));
        g_commits.clear();
        g_offers.clear();
        g_drag_updates = 0;

        std::memset((void*)tables_, 0, sizeof(tables_));
        // The defaults are built without a localization manager.
        keybind_defaults_build(tables_, nullptr);
        camera_init(&camera_, tables_);
        media_input_state_init(&input_);
        sources_.world_set_up = 1;
        sources_.key_bindings = tables_;
        sources_.camera = &camera_;
        sources_.selection = nullptr;
        sources_.drag_update = count_drag_update;
        // Fake manager addresses, only compared against what the recording commit logs.
        sources_.gfx_manager = (entity_manager*)0x1000;
        sources_.ui_manager = (entity_manager*)0x2000;

        // The test thread listens for cursor messages.
        box_ = message_bus_get_mailbox(&context_.bus);
        bus_message cursor{};
        cursor.message_id = 0x04830004u;
        mailbox_subscribe(box_, &cursor, BUS_MATCH_ID);
    }
    void TearDown() override {
        free_tables(tables_);
        array_free(&batch_);
        g_window_api = saved_window_;
        g_entity_api = saved_entity_;
        core_context_destroy(&context_);
        g_core = nullptr;
    }
    // Each table entry is a small vector that must be destroyed before its table's array is freed.
    static void free_tables(key_binding_table* tables) {
        for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t) {
            for (u32 i = 0; i < tables[t].count; ++i)
                small_vector_destroy(&tables[t].data[i]);
            array_free(&tables[t]);
        }
    }
    // Takes the vector by reference because handlers_ keeps pointers to its elements, so it must
    // outlive every handle call and must not be resized meanwhile.
    void set_handlers(std::vector<handler_object>& objects) {
        handlers_.clear();
        for (handler_object& o : objects) {
            o.input = &input_;
            handlers_.push_back({&o, record_handler, 0});
        }
        sources_.handlers = handlers_.data();
        sources_.handler_count = handlers_.size();
    }
    void handle(const bus_message& m) { media_window_input_handle(&input_, &sources_, &m); }
    // Polls every pending message on the test's mailbox. The name sits in the first 32 bytes, read
    // up to the first zero or 32 bytes, and the rest of the payload must be zero.
    std::vector<std::string> cursor_messages() {
        std::vector<std::string> out;
        mailbox_poll(box_, &batch_);
        for (u32 i = 0; i < batch_.count; ++i) {
            const u8* p = batch_.data[i].payload;
            for (u32 b = 32; b < 128; ++b)
                EXPECT_EQ(p[b], 0) << "byte " << b;
            out.push_back(std::string((const char*)p, strnlen((const char*)p, 32)));
        }
        return out;
    }

    core_context context_{};
    window_api saved_window_{};
    entity_api saved_entity_{};
    key_binding_table tables_[KEY_BINDING_TABLE_COUNT];
    camera_state camera_{};
    media_input_state input_{};
    media_input_sources sources_{};
    std::vector<media_input_handler> handlers_;
    mailbox* box_ = nullptr;
    core_array<bus_message> batch_{};
};

TEST_F(WindowInputTest, BeforeTheWorldIsSetUpInputIsDropped) {
    std::vector<handler_object> objects = {{1, 0, nullptr, nullptr, nullptr}};
    set_handlers(objects);
    // With the world not set up, nothing runs: the pointer keeps the 0x7FFFFFFF it has after init,
    // and no handler, commit or drag update is called.
    sources_.world_set_up = 0;
    handle(mouse_message(10, 20));
    handle(key_message(54));
    EXPECT_EQ(input_.pointer_x, 0x7FFFFFFF);
    EXPECT_EQ(input_.screenshot_kind, 0u);
    EXPECT_TRUE(g_offers.empty());
    EXPECT_TRUE(g_commits.empty());
    EXPECT_EQ(g_drag_updates, 0);
}

// Print screen (key 54) in the default bindings: alone, with shift, with control.
TEST_F(WindowInputTest, ScreenshotKeysSetTheRequestedKind) {
    struct row {
        std::vector<u32> held;
        u32 kind;
    };
    // 101 and 105 are the shift keys and 100 and 104 the control keys; shift gives kind 2 and
    // control kind 3.
    const row rows[] = {{{}, 1}, {{101}, 2}, {{105}, 2}, {{100}, 3}, {{104}, 3}};
    for (const row& r : rows) {
        std::memset(g_keys_down, 0, sizeof(g_keys_down));
        for (u32 k : r.held)
            g_keys_down[k] = true;
        input_.screenshot_kind = 0;
        handle(key_message(54));
        EXPECT_EQ(input_.screenshot_kind, r.kind) << "held " << (r.held.empty() ? 0 : r.held[0]);
    }
    // Control and shift together: print screen has nothing there, and a pending request stays.
    g_keys_down[101] = g_keys_down[100] = true;
    input_.screenshot_kind = 2;
    handle(key_message(54));
    EXPECT_EQ(input_.screenshot_kind, 2u);
    // A key without a screenshot action leaves the request.
    std::memset(g_keys_down, 0, sizeof(g_keys_down));
    handle(key_message(VIRTUAL_KEY_A + 22)); // W
    EXPECT_EQ(input_.screenshot_kind, 2u);
}

TEST_F(WindowInputTest, FullScreenshotWinsOverTheOtherKinds) {
    const u64 ui = hash_of("GAME_INPUT_SCREENSHOT_UI");
    const u64 full = hash_of("GAME_INPUT_SCREENSHOT");
    // Both hashes sit on key 5 of the unmodified table, the UI one first; the full kind still
    // wins.
    small_vector_push(&tables_[0].data[5], ui);
    small_vector_push(&tables_[0].data[5], full);
    handle(key_message(5));
    EXPECT_EQ(input_.screenshot_kind, 1u);
    // The world key twice before the frame takes it: one request of kind 2.
    input_.screenshot_kind = 0;
    g_keys_down[101] = true;
    handle(key_message(54));
    handle(key_message(54));
    EXPECT_EQ(input_.screenshot_kind, 2u);
}

// Shift is asked before control, left before right, and the right key only when the left is up.
TEST_F(WindowInputTest, ModifierKeysAreAskedInOrder) {
    struct row {
        std::vector<u32> held;
        std::vector<u32> asked;
    };
    const row rows[] = {
        {{}, {101, 105, 100, 104}},
        {{101}, {101, 100, 104}},
        {{105, 100}, {101, 105, 100}},
    };
    for (const row& r : rows) {
        std::memset(g_keys_down, 0, sizeof(g_keys_down));
        for (u32 k : r.held)
            g_keys_down[k] = true;
        g_key_queries.clear();
        handle(key_message(1));
        EXPECT_EQ(g_key_queries, r.asked);
    }
    // No modifier is asked for other messages.
    g_key_queries.clear();
    handle(mouse_message(1, 1));
    EXPECT_TRUE(g_key_queries.empty());
}

TEST_F(WindowInputTest, ControlAndShiftLookUpOnlyTheirOwnTable) {
    // With shift and right control held only the table for both is read, and tab there gives just
    // the one action.
    std::vector<handler_object> objects = {{1, 0, nullptr, nullptr, nullptr}};
    set_handlers(objects);
    g_keys_down[101] = g_keys_down[104] = true;
    handle(key_message(40)); // tab
    ASSERT_EQ(g_offers.size(), 1u);
    EXPECT_EQ(g_offers[0].actions, std::vector<u64>{hash_of("GAME_INPUT_SELECT_PREV_IMPORTANT")});
    // Without modifiers escape raises cancel, then the pause menu.
    std::memset(g_keys_down, 0, sizeof(g_keys_down));
    handle(key_message(38));
    EXPECT_EQ(g_offers[1].actions,
              (std::vector<u64>{hash_of("GAME_INPUT_CANCEL"), hash_of("GAME_INPUT_SPAWN_PAUSE_MENU")}));
}

TEST_F(WindowInputTest, KeyCodesOutsideTheTablesGetNoActions) {
    std::vector<handler_object> objects = {{1, 0, nullptr, nullptr, nullptr}};
    set_handlers(objects);
    // All four codes fall outside 0 to 110, both negative and positive and at each end of the i32
    // range.
    const i32 codes[] = {-1, 111, 0x7FFFFFFF, (i32)0x80000000};
    for (i32 code : codes) {
        g_offers.clear();
        const bus_message m = key_message(code);
        handle(m);
        ASSERT_EQ(g_offers.size(), 1u) << code;
        EXPECT_TRUE(g_offers[0].actions.empty()) << code;
        EXPECT_TRUE(g_offers[0].actions_null) << code;
        // Even with no actions, the key payload still goes to the key slot, pointing at the
        // message's own bytes.
        EXPECT_EQ(g_offers[0].payloads[1], m.payload) << code;
    }
    // Empty tables (no world bindings yet) give nothing either.
    key_binding_table empty[KEY_BINDING_TABLE_COUNT] = {};
    sources_.key_bindings = empty;
    g_offers.clear();
    // With zero-length tables key 54 is out of range too, so no screenshot is asked for.
    handle(key_message(54));
    ASSERT_EQ(g_offers.size(), 1u);
    EXPECT_TRUE(g_offers[0].actions.empty());
    EXPECT_EQ(input_.screenshot_kind, 0u);
}

// Exactly the payload of the message reaches the handler, in its own position; the input-active
// byte is taken from where each message keeps it.
TEST_F(WindowInputTest, EachMessageReachesHandlersInItsOwnSlot) {
    std::vector<handler_object> objects = {{1, 0, nullptr, nullptr, nullptr}};
    set_handlers(objects);
    struct row {
        u32 id;
        int slot;
        u32 active_offset;
    };
    // Each id's payload goes to one of the four slots, and its active byte is read at its own
    // offset.
    const row rows[] = {{0xD5CE0001u, 0, 5}, {0xD5CE0003u, 1, 5}, {0xD5CE0002u, 2, 4}, {0xD5CE0004u, 3, 25}};
    for (const row& r : rows) {
        for (u8 active : {1, 0}) {
            bus_message m{};
            m.message_id = r.id;
            m.payload[r.active_offset] = active;
            g_offers.clear();
            // The pointer flag starts as the opposite of the sent byte, so the check shows the
            // dispatch wrote it.
            input_.pointer_active = (u8)(1 - active);
            handle(m);
            ASSERT_EQ(g_offers.size(), 1u);
            for (int s = 0; s < 4; ++s)
                EXPECT_EQ(g_offers[0].payloads[s], s == r.slot ? m.payload : nullptr) << std::hex << r.id;
            EXPECT_EQ(input_.pointer_active, active) << std::hex << r.id;
            EXPECT_EQ(camera_.input_active, active) << std::hex << r.id;
            if (r.id != WINDOW_MSG_KEY) {
                EXPECT_TRUE(g_offers[0].actions.empty());
            }
        }
    }
    // Other ids of the window group are not input.
    g_offers.clear();
    bus_message resize{};
    resize.message_id = 0xD5CE0006u;
    handle(resize);
    EXPECT_TRUE(g_offers.empty());
    EXPECT_TRUE(cursor_messages().empty());
}

TEST_F(WindowInputTest, HandlersRunInListOrderUntilOneConsumes) {
    // Handler 16 passes, 7 consumes, and 1 is never called.
    std::vector<handler_object> objects = {{16, 0, nullptr, nullptr, nullptr},
                                           {7, 1, nullptr, nullptr, nullptr},
                                           {1, 0, nullptr, nullptr, nullptr}};
    set_handlers(objects);
    handle(key_message(1));
    ASSERT_EQ(g_offers.size(), 2u);
    EXPECT_EQ(g_offers[0].handler, 16);
    EXPECT_EQ(g_offers[1].handler, 7);
    // Selection drag and the commits follow every message, consumed or not.
    EXPECT_EQ(g_drag_updates, 1);
    // The graphics manager is committed before the UI manager.
    EXPECT_EQ(g_commits, (std::vector<entity_manager*>{(entity_manager*)0x1000, (entity_manager*)0x2000}));
}

TEST_F(WindowInputTest, PointerConsumedBeforeTheCameraStillMovesTheCamera) {
    handler_object camera_handler{1, 0, nullptr, nullptr, &camera_};
    // The consuming handler comes first, so the camera's handler is never called for this message.
    std::vector<handler_object> objects = {{4, 1, nullptr, nullptr, nullptr}, camera_handler};
    set_handlers(objects);
    handle(mouse_message(300, 200));
    EXPECT_EQ(input_.pointer_x, 300);
    EXPECT_EQ(input_.pointer_y, 200);
    EXPECT_EQ(camera_.mouse_x, 300);
    EXPECT_EQ(camera_.mouse_y, 200);

    // The camera's own handler reached: the dispatch does not set the position again.
    objects[0].result = 0;
    camera_.mouse_x = camera_.mouse_y = -5;
    handle(mouse_message(40, 50));
    EXPECT_EQ(input_.pointer_x, 40);
    EXPECT_EQ(camera_.mouse_x, -5);
    EXPECT_EQ(camera_.mouse_y, -5);

    // Only pointer messages move it.
    objects[0].result = 1;
    handle(key_message(1));
    EXPECT_EQ(camera_.mouse_x, -5);
}

TEST_F(WindowInputTest, CursorChangesAreSentToTheWindowLoop) {
    std::vector<handler_object> objects = {{1, 0, "hand", nullptr, nullptr}};
    set_handlers(objects);
    // "hand" is the cursor already in effect, so nothing is sent.
    handle(mouse_message(1, 1));
    EXPECT_TRUE(cursor_messages().empty());

    objects[0].set_cursor = "build";
    handle(mouse_message(2, 2));
    EXPECT_EQ(cursor_messages(), std::vector<std::string>{"build"});
    EXPECT_STREQ(input_.cursor_name, "build");
    handle(mouse_message(2, 2)); // still "build": nothing new
    EXPECT_TRUE(cursor_messages().empty());

    // When no handler sets a name the cursor falls back to "hand"; that differs from the last sent
    // "build", so it is sent.
    objects[0].set_cursor = nullptr;
    handle(mouse_message(3, 3));
    EXPECT_EQ(cursor_messages(), std::vector<std::string>{"hand"});

    // A name longer than the message holds is cut to 31 characters and terminated.
    const std::string long_name(40, 'q');
    objects[0].set_cursor = long_name.c_str();
    handle(mouse_message(4, 4));
    EXPECT_EQ(cursor_messages(), std::vector<std::string>{std::string(31, 'q')});
}

// ---- the key-binding defaults ----

std::string g_language;
// An empty language stands for no code at all and returns nullptr.
const char* language_code(localization_manager*) {
    return g_language.empty() ? nullptr : g_language.c_str();
}

class KeyBindingDefaultsTest : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_localization_api;
        g_localization_api.localization_localization_manager_get_language_country_code = language_code;
        // The tables start zeroed so each build fills empty arrays.
        std::memset((void*)tables_, 0, sizeof(tables_));
    }
    void TearDown() override {
        for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t) {
            for (u32 i = 0; i < tables_[t].count; ++i)
                small_vector_destroy(&tables_[t].data[i]);
            array_free(&tables_[t]);
        }
        g_localization_api = saved_;
    }
    void build(const char* language) {
        g_language = language;
        keybind_defaults_build(tables_, &manager_);
    }
    // The table index is the modifier state: 0 none, 1 shift, 2 control, 3 both, as the print
    // screen rows show; key is the code within it.
    std::vector<u64> slot(u32 modifiers, u32 key) {
        const key_binding_entry* e = &tables_[modifiers].data[key];
        const u64* d = small_vector_data(e);
        return std::vector<u64>(d, d + small_vector_size(e));
    }
    localization_api saved_{};
    // Any non-null address works here: it is only passed on to the replaced language lookup, which
    // ignores it.
    localization_manager* manager_ = (localization_manager*)0x10C;
    key_binding_table tables_[KEY_BINDING_TABLE_COUNT];
};

// Key codes: letters from 1 (A), digits from 27 (1), print screen 54, the arrows 63 to 66.
TEST_F(KeyBindingDefaultsTest, DefaultLayout) {
    build("en-US");
    for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t)
        EXPECT_EQ(tables_[t].count, 111u);
    struct row {
        u32 modifiers;
        u32 key;
        std::vector<const char*> actions;
    };
    const row rows[] = {
        {0, 54, {"GAME_INPUT_SCREENSHOT"}},
        {1, 54, {"GAME_INPUT_SCREENSHOT_WORLD"}},
        {2, 54, {"GAME_INPUT_SCREENSHOT_UI"}},
        {3, 54, {}},
        {0, 23, {"GAME_INPUT_CAMERA_UP_0"}},    // W
        {0, 66, {"GAME_INPUT_CAMERA_UP_1"}},    // up
        {0, 1, {"GAME_INPUT_CAMERA_LEFT_0"}},   // A
        {0, 64, {"GAME_INPUT_CAMERA_LEFT_1"}},  // left
        {0, 19, {"GAME_INPUT_CAMERA_DOWN_0"}},  // S
        {0, 65, {"GAME_INPUT_CAMERA_DOWN_1"}},  // down
        {0, 4, {"GAME_INPUT_CAMERA_RIGHT_0"}},  // D
        {0, 63, {"GAME_INPUT_CAMERA_RIGHT_1"}}, // right
        {0, 26, {"GAME_INPUT_COMMAND_CANCEL"}}, // Z
        {0, 37, {"GAME_INPUT_OK"}},             // enter
        {0, 72, {"GAME_INPUT_OK"}},             // pad enter
        {0, 70, {"GAME_INPUT_COMMAND_DEBUG_FOREGROUND"}},
        {2, 3, {"GAME_INPUT_COPY"}}, // ctrl C
        {0, 3, {"GAME_INPUT_COMMAND_PLACE_TILE"}},
        {0, 28, {"GAME_INPUT_SPEED_FAST"}},           // the 2 key
        {0, 50, {"GAME_INPUT_WINDOW_DWARFELOPEDIA"}}, // F9
        {0, 49, {}},                                  // F8
    };
    for (const row& r : rows) {
        std::vector<u64> expected;
        for (const char* a : r.actions)
            expected.push_back(hash_of(a));
        EXPECT_EQ(slot(r.modifiers, r.key), expected) << r.modifiers << "/" << r.key;
    }
}

TEST_F(KeyBindingDefaultsTest, FrenchLayoutOnlyForExactlyFrFR) {
    build("fr-FR");
    EXPECT_EQ(slot(0, 26), std::vector<u64>{hash_of("GAME_INPUT_CAMERA_UP_0")});      // Z
    EXPECT_EQ(slot(0, 17), std::vector<u64>{hash_of("GAME_INPUT_CAMERA_LEFT_0")});    // Q
    EXPECT_EQ(slot(0, 23), std::vector<u64>{hash_of("GAME_INPUT_COMMAND_CANCEL")});   // W
    EXPECT_EQ(slot(0, 83), std::vector<u64>{hash_of("GAME_INPUT_COMMAND_SET_PRIO")}); // comma
    EXPECT_TRUE(slot(0, 70).empty()); // no debug foreground key
    EXPECT_TRUE(slot(0, 13).empty()); // M
    // TearDown and SetUp free and zero the tables between builds. Each other string falls back to
    // the default layout, the empty one through a null language code.
    for (const char* other : {"fr-CA", "fr", "FR-FR", ""}) {
        TearDown();
        SetUp();
        build(other);
        EXPECT_EQ(slot(0, 23), std::vector<u64>{hash_of("GAME_INPUT_CAMERA_UP_0")}) << other;
    }
}

} // namespace
