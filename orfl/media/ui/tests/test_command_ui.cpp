// The command UI's requests and input over a media state with the entity stand-in's tag, property
// and event systems, a hand-made camera, a 128 x 128 map, the real message bus with a test mailbox,
// and the game stand-in taking the posted records over.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/bus.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/shared.h"
#include "media/audio.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/ui/command_ui.h"
#include "api/sync_stream.h"
#include "standin/common/game_database.h"
#include "standin/entity/standin_entity.h"

namespace {

// Hashes the text's bytes without its terminating zero. Every command, tag and event hash in the
// tests goes through this one function, so expected headers and lookups agree with the names given
// to the code.
u64 hash(const char* text) {
    return km_hash(text, std::strlen(text));
}

// Fills a property_value field by field from a zeroed start, so unused bytes stay 0 and byte
// comparisons of posted values stay stable. The count defaults to one value; a larger count with a
// pointer payload makes the list value used to test refusal.
property_value value(u16 type, u32 type_hash, u64 payload, u16 count = 1) {
    property_value v{};
    v.type = type;
    v.count = count;
    v.type_hash = type_hash;
    v.payload = payload;
    return v;
}
// The signed value is stored as its two's-complement bits in the 64-bit payload, with no type
// hash.
property_value i64v(i64 x) {
    return value(PROPERTY_I64, 0, (u64)x);
}
// The id goes into the payload and ENTITY_WORLD_GAME into the type hash. The context-order tests
// read these back from values[0] to tell a game entity from other contexts.
property_value game_entity(u16 id) {
    return value(PROPERTY_ENTITY, ENTITY_WORLD_GAME, id);
}

// Little-endian bytes, as the game reads them.
struct bytes {
    // Bytes in the order they were appended. Every builder returns *this, so a whole record is
    // written as one chain.
    std::vector<u8> b;
    // Least significant byte first: 0x0102 becomes 02 01 followed by six zero bytes.
    bytes& u64_(u64 v) {
        for (int i = 0; i < 8; ++i)
            b.push_back((u8)(v >> (8 * i)));
        return *this;
    }
    bytes& u32_(u32 v) {
        for (int i = 0; i < 4; ++i)
            b.push_back((u8)(v >> (8 * i)));
        return *this;
    }
    bytes& u16_(u16 v) {
        b.push_back((u8)v);
        b.push_back((u8)(v >> 8));
        return *this;
    }
    bytes& u8_(u8 v) {
        b.push_back(v);
        return *this;
    }
    // n zero bytes, used for the header padding and for values left all zero.
    bytes& zeros(u64 n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // Sixteen bytes per value (type, count, type hash, payload), in the order the tests read a
    // posted value back with a 16-byte memcpy.
    bytes& val(u16 type, u16 count, u32 type_hash, u64 payload) {
        return u16_(type).u16_(count).u32_(type_hash).u64_(payload);
    }
};

// The 48-byte header the game reads, for a record at `address`.
bytes header(u64 command, u64 word, u64 address, u64 payload_size, u16 number, u8 alt) {
    // Five 8-byte fields make 40 bytes; then come the 2-byte number, the alt byte at offset 42 and
    // 5 zero bytes, 48 in all. The payload pointer is address + 48 because the payload follows the
    // header directly, and it stays 0 when there is no payload.
    bytes h;
    h.u64_(command).u64_(word).u64_(0).u64_(payload_size ? address + 48 : 0).u64_(payload_size);
    h.u16_(number).u8_(alt).zeros(5);
    return h;
}

// What the test says lies under the cursor, by tag.
std::map<u64, u16> g_under_cursor;
// Stands in for the pick hook. If the filter tag is registered in g_under_cursor, it writes that
// one presentation entity and returns 1; otherwise it returns 0. The max check leaves a zero-sized
// output untouched. The selection state and the last argument are ignored.
u64 test_pick(selection_state*, u16* out, u64 max, u64 filter_tag, u64) {
    auto it = g_under_cursor.find(filter_tag);
    if (it == g_under_cursor.end() || max == 0) return 0;
    out[0] = it->second;
    return 1;
}

// Each test gets a fresh core context, mailbox, entity manager with tag, property and event
// systems, media state and command database. The loaded entity and game modules and their resolved
// functions are shared by every test in the process.
class CommandUi : public testing::Test {
  public:
    // The null check on entity_ keeps the modules from being created twice. An ASSERT failure here
    // returns from this function early and leaves the later pointers null.
    static void SetUpTestSuite() {
        if (entity_ != nullptr) return;
        entity_ = shared_shared_create("entity", true, nullptr);
        ASSERT_NE(entity_, nullptr) << "entity stand-in beside the test";
        initialize_pointers_entity(entity_);
        game_ = shared_shared_create("game", true, nullptr);
        ASSERT_NE(game_, nullptr) << "game stand-in beside the test";
        // Each lambda resolves a symbol by name in one module; the casts give each function the
        // signature the tests call it with.
        auto e = [](const char* name) { return shared_shared_load_function(entity_, name); };
        auto g = [](const char* name) { return shared_shared_load_function(game_, name); };
        set_context_ = (standin_entity_set_context_fn*)e("standin_entity_set_context");
        trigger_count_ = (standin_entity_trigger_count_fn*)e("standin_entity_trigger_count");
        trigger_at_ = (standin_entity_trigger_at_fn*)e("standin_entity_trigger_at");
        take_ = (bool (*)(const bus_message*))g("standin_game_requests_take");
        counts_ = (void (*)(u64*, u64*))g("standin_game_requests_counts");
        last_ = (u64(*)(u8*, u64))g("standin_game_requests_last");
        get_core_ = (void* (*)(game_main*))g("main_main_get_core");
        // Only these three lookups are checked. counts_, last_, set_context_ and trigger_count_
        // are called later without a null check.
        ASSERT_NE(take_, nullptr);
        ASSERT_NE(get_core_, nullptr);
        ASSERT_NE(trigger_at_, nullptr);
    }

  protected:
    void SetUp() override {
        // g_core points at the fresh context before the mailbox is opened and before anything is
        // posted. The last test shows that a post made while g_core is null never reaches this
        // mailbox.
        core_context_init(&context_);
        g_core = &context_;
        // The mailbox subscribes by exact message id to game requests and audio triggers only, so
        // drain() sees these two kinds and nothing else.
        box_ = message_bus_get_mailbox(&context_.bus);
        bus_message m;
        std::memset(&m, 0, sizeof(m));
        m.message_id = PLAYFRONT_MSG_GAME_REQUEST;
        mailbox_subscribe(box_, &m, BUS_MATCH_ID);
        m.message_id = FACILITATOR_MSG_AUDIO_TRIGGER;
        mailbox_subscribe(box_, &m, BUS_MATCH_ID);
        g_main_api.main_main_get_core = get_core_;

        const entity_api& e = g_entity_api;
        entity_manager_config config{};
        // A zero config. The three systems are registered with the manager after creation, and the
        // casts below hand the same objects to the media state under their specific types.
        manager_ = e.entity_entity_manager_create(&config);
        e.tag_component_system_create(nullptr, &tags_);
        e.property_component_system_create(nullptr, &property_);
        e.event_component_system_create(nullptr, &events_);
        e.entity_entity_manager_register_system(manager_, &tags_);
        e.entity_entity_manager_register_system(manager_, &property_);
        e.entity_entity_manager_register_system(manager_, &events_);

        state_ = std::make_unique<media_state>();
        media_state* s = state_.get();
        s->gfx_manager = manager_;
        s->tags = (tag_component_system*)&tags_;
        s->property = (property_component_system*)&property_;
        s->events = (event_component_system*)&events_;
        // Both values come back in every posted header: the target as the 8-byte word and the id
        // as the 16-bit number. The byte-for-byte test checks them as 0x1122334455667788 and
        // 0x2A2B.
        s->game_request_id = 0x2A2B;
        s->game_request_target = (void*)(uintptr_t)0x1122334455667788ull;
        // Any non-null handle serves; the tests use the pointed-to u64 for nothing else.
        s->main_handle = (void*)&main_object_;
        // The map is 128 x 128 cells stored as 8 x 8 blocks of 16 x 16 cells, the layout set_cell
        // writes into. All cells start at 0 with no bit set.
        cells_.assign(128 * 128, 0);
        s->map.cells = cells_.data();
        s->map.width = s->map.height = 128;
        s->map.blocks_per_row = s->map.block_rows = 8;
        // With shear 25, pixel x 21 lands at 21 / 2 + 25 = 35.5 on the ground and at 10.5 + 0.96 *
        // 25 = 34.5 at z = 4.
        place_camera(25.0f);
        pointer(21, 41); // ray at z = 4 meets (34.5, 20.5), the ground (35.5, 20.5)
        // The command UI state lives inside the media state, and both it and its markers point
        // back at that state.
        ui_ = &s->command_ui;
        ui_->media = s;
        ui_->markers.media = s;

        // Kinds as the byte-for-byte test shows them: 1 carries one cell, 2 two cells, 5 one
        // entity, and 6 a counted list of values. Kind 4 gets no record and stays armed.
        db_ = std::make_unique<game_database_builder>();
        mine_ = add("order_mine", 1);
        area_ = add("order_dig_area", 2);
        inspect_ = add("order_inspect", 5);
        move_ = add("order_move_to", 6);
        teleport_ = add("order_teleport_to", 6);
        attack_ = add("order_attack", 6);
        interact_ = add("order_interact", 6);
        build_ = add("build", 6);
        teardown_ = add("order_teardown", 6);
        say_ = add("order_say", 4);
        database();
        // The pick hook and its table are globals, so each test starts with nothing under the
        // cursor.
        g_under_cursor.clear();
        g_command_ui_pick = test_pick;
        // The entity module's trigger log outlives each test. Tests read triggers from this index
        // on, which skips events raised by earlier tests.
        triggers_before_ = trigger_count_();
    }
    void TearDown() override {
        // The command UI is released first. drain() then hands any request still in the mailbox to
        // the game, which frees it. The manager is destroyed before the systems registered with
        // it, and the core context goes last, after its mailbox is empty.
        command_ui_release(ui_);
        drain();
        const entity_api& e = g_entity_api;
        e.entity_entity_manager_destroy(manager_);
        e.tag_component_system_destroy(&tags_);
        e.property_component_system_destroy(&property_);
        e.event_component_system_destroy(&events_);
        g_main_api.main_main_get_core = nullptr;
        core_context_destroy(&context_);
        g_core = nullptr;
    }

    // Command records live in the builder's array: names are looked up again after the last add.
    const char* add(const char* name, u32 kind) {
        // Returns the name itself. SetUp stores one per command, and the tests later pass it to
        // command().
        db_->add_command(name, kind);
        return name;
    }
    // Must run after the last add, and again whenever db_ is replaced, because the media state
    // keeps the database pointer taken at this moment.
    void database() { state_->game_database = db_->database(); }
    // Linear search by name hash over the database the media state holds now, which may have been
    // rebuilt by a test. An unknown name gives nullptr, the same value the tests pass to disarm.
    const game_command_record* command(const char* name) {
        const game_database* db = (const game_database*)state_->game_database;
        for (u32 i = 0; i < db->command_count; ++i)
            if (db->commands[i].name_hash == hash(name)) return &db->commands[i];
        return nullptr;
    }

    // A camera looking down: pixel (px, py) at depth d is the point (px / 2 + shear * d, py / 2,
    // 100 - 100 d), so the ray reaches z = 4 at x = px / 2 + 0.96 shear and the ground at px / 2 + shear.
    void place_camera(f32 shear) {
        camera_state& c = state_->camera;
        // Both matrices are zeroed first, so only the entries written below are nonzero.
        std::memset(c.inverse_projection, 0, sizeof(c.inverse_projection));
        std::memset(c.inverse_view, 0, sizeof(c.inverse_view));
        f32* m = c.inverse_projection;
        m[0] = 50.0f;                                               // column of the device x
        m[5] = 50.0f;                                               // device y
        m[8] = shear, m[10] = -100.0f;                              // depth
        m[12] = 50.0f, m[13] = 50.0f, m[14] = 100.0f, m[15] = 1.0f; // constant
        // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so the inverse view is the
        // identity and view space is world space.
        for (u32 i = 0; i < 4; ++i)
            c.inverse_view[i * 5] = 1.0f;
        // 200 x 200 pixels. With shear 0, pixel (25, 75) maps to (12.5, 37.5), the point the
        // byte-for-byte test uses.
        c.viewport_width = c.viewport_height = 200;
    }
    void pointer(i32 x, i32 y) {
        // Only the stored pointer moves; mouse() copies it into the next record it builds.
        state_->input.pointer_x = x;
        state_->input.pointer_y = y;
    }
    void set_cell(u32 x, u32 y, u32 word) {
        // Worked example for (34, 20): block (20 >> 4) * 8 + (34 >> 4) = 10, times 256 is 2560;
        // adding (20 & 15) * 16 = 64 and 34 & 15 = 2 gives index 2626.
        cells_[((y >> 4) * 8 + (x >> 4)) * 256 + (y & 15) * 16 + (x & 15)] = word;
    }

    // A presentation entity whose context is the game entity `game_id`, with the given tags.
    u16 entity(u16 game_id, std::vector<const char*> tags = {}) {
        return entity_with(game_entity(game_id), tags);
    }
    // A presentation entity of any context, with the given tags.
    u16 entity_with(const property_value& context, std::vector<const char*> tags = {}) {
        entity_create_record record{};
        const u16 id = g_entity_api.entity_entity_manager_create_entity(manager_, &record, 1, 0);
        set_context_((property_component_system*)&property_, id, &context);
        for (const char* t : tags) {
            hashed_name name;
            hashed_name_init(&name, t);
            g_entity_api.tag_component_system_tag_entities((tag_component_system*)&tags_, &name, &id, 1);
        }
        return id;
    }
    // Every call adds one more selected player character, and the order payloads list these
    // characters after their target values.
    u16 character(u16 game_id) { return entity(game_id, {"PLAYER_CHARACTER", "CURRENTLY_SELECTED"}); }
    void deselect_all() {
        hashed_name name;
        hashed_name_init(&name, "CURRENTLY_SELECTED");
        // Only the selection tag is cleared; the characters keep PLAYER_CHARACTER.
        g_entity_api.tag_component_system_clear_tagged_entities_hash((tag_component_system*)&tags_,
                                                                     name.hash);
    }
    // The order choice at the cursor, whose cell it also gives.
    u32 choose(property_value* values, u64* count, const char** chosen, i32 cell[2]) {
        *count = 99;
        *chosen = "unset";
        gamefp position[2];
        // count and chosen were preset to 99 and "unset", so a result that leaves them unwritten
        // shows in the asserts. The cursor target is taken first because the order choice takes
        // the cell and position as input.
        command_ui_get_cursor_target(ui_, cell, position);
        return command_ui_choose_order(ui_, cell, position, values, COMMAND_CHOICE_CAPACITY, count, chosen);
    }

    // Messages that reached the test mailbox since the last look, by kind.
    std::vector<bus_message> requests_, sounds_;
    void drain() {
        core_array<bus_message> batch{};
        mailbox_poll(box_, &batch);
        for (u32 i = 0; i < batch.count; ++i) {
            if (batch.data[i].message_id == PLAYFRONT_MSG_GAME_REQUEST) {
                requests_.push_back(batch.data[i]);
                take_(&batch.data[i]); // the game owns and frees it
            } else {
                sounds_.push_back(batch.data[i]);
            }
        }
        // Frees the polled array itself, not the request records the game took over.
        array_free(&batch);
    }
    // The record of the last request, as the game took it, and its address.
    std::vector<u8> last_record(u64* address) {
        std::vector<u8> out(8192);
        // 8192 bytes covers every record the tests read back. last_ returns how many bytes it
        // wrote, and the vector is cut to that length.
        const u64 n = last_(out.data(), out.size());
        out.resize(n);
        // The message payload starts with the record's address, so requests_ must hold at least
        // one message before this is called.
        std::memcpy(address, requests_.back().payload, 8);
        return out;
    }
    // The audio message payload starts with the event name as a zero-terminated string.
    std::string sound_name(const bus_message& m) { return std::string((const char*)m.payload); }

    // Mouse and key records as the window sends them.
    bool mouse(u32 kind, u8 pressed) {
        // Layout as built here: kind in bytes 0 to 3, pressed at 4, pointer x at 13 and y at 17,
        // both taken from the last pointer() call. The record is passed in the mouse slot, and the
        // return value says whether the input was consumed.
        u8 record[32] = {};
        std::memcpy(record, &kind, 4);
        record[4] = pressed;
        std::memcpy(record + 13, &state_->input.pointer_x, 4);
        std::memcpy(record + 17, &state_->input.pointer_y, 4);
        return command_ui_on_input(ui_, nullptr, nullptr, nullptr, record, nullptr) != 0;
    }
    bool key(i32 code, u8 pressed, std::vector<u64> actions = {}) {
        // Key code in bytes 0 to 3 and pressed at 4. The action hashes go into a list that also
        // points at this record, and the record is passed in the key slot too.
        u8 record[8] = {};
        std::memcpy(record, &code, 4);
        record[4] = pressed;
        const media_action_list list{actions.data(), actions.size(), record};
        return command_ui_on_input(ui_, nullptr, record, nullptr, nullptr, &list) != 0;
    }
    // Empty when nothing is armed, so tests compare against "" for the disarmed state.
    std::string armed() { return ui_->command != nullptr ? ui_->command->name : ""; }

    static inline shared_shared* entity_ = nullptr;
    static inline shared_shared* game_ = nullptr;
    static inline standin_entity_set_context_fn* set_context_ = nullptr;
    static inline standin_entity_trigger_count_fn* trigger_count_ = nullptr;
    static inline standin_entity_trigger_at_fn* trigger_at_ = nullptr;
    static inline bool (*take_)(const bus_message*) = nullptr;
    static inline void (*counts_)(u64*, u64*) = nullptr;
    static inline u64 (*last_)(u8*, u64) = nullptr;
    static inline void* (*get_core_)(game_main*) = nullptr;

    core_context context_{};
    mailbox* box_ = nullptr;
    entity_manager* manager_ = nullptr;
    entity_component_system tags_{}, property_{}, events_{};
    std::unique_ptr<media_state> state_;
    command_ui_state* ui_ = nullptr;
    std::vector<u32> cells_;
    std::unique_ptr<game_database_builder> db_;
    u64 main_object_ = 0;
    // The trigger count when SetUp ends.
    u64 triggers_before_ = 0;
    const char *mine_, *area_, *inspect_, *move_, *teleport_, *attack_, *interact_, *build_, *teardown_,
        *say_;
};

// ---- the records the game receives ----

TEST_F(CommandUi, RecordsReachTheGameByteForByte) {
    // Straight down, at a pixel whose point is exact in binary: (12.5, 37.5).
    place_camera(0.0f);
    // At shear 0 the ground point is (12.5, 37.5) and the cell is (12, 37), which the move and
    // teleport rows expect.
    pointer(25, 75);
    // Two selected characters, game ids 7 and 9. Every order row lists them after its own values.
    const u16 dwarf_a = character(7), dwarf_b = character(9);
    (void)dwarf_a;
    (void)dwarf_b;
    const u64 word = 0x1122334455667788ull;
    const u16 number = 0x2A2B;
    // Static so its address stays valid through the build row. Index 7 is byte 56, where the
    // recipe's key is read.
    static u64 recipe[8] = {};
    recipe[7] = 0xFEEDu; // the recipe's key at byte 56
    // Each row arms one command, optionally fills its target through aim, and gives the payload
    // bytes the game must receive.
    struct row {
        const char* what;
        const char* name;
        std::vector<property_value> args;
        void (*aim)(command_ui_state*);
        bytes payload; // built by hand from the record tables
    } rows[] = {
        {"kind 1: a cell",
         mine_,
         {},
         [](command_ui_state* u) { u->cell[0] = 12, u->cell[1] = -3; },
         bytes().u32_(12).u32_((u32)-3)},
        {"kind 2: two cells",
         area_,
         {},
         [](command_ui_state* u) { u->cells[0] = 1, u->cells[1] = 2, u->cells[2] = 3, u->cells[3] = 4; },
         bytes().u32_(1).u32_(2).u32_(3).u32_(4)},
        {"kind 5: an entity",
         inspect_,
         {},
         [](command_ui_state* u) { *u->entity = 0x0102; },
         bytes().u16_(0x0102)},
        {"move to the cursor's ground cell with both characters",
         move_,
         {},
         nullptr,
         bytes()
             .u64_(4)
             .val(4, 1, 0, 12)
             .val(4, 1, 0, 37)
             .val(2, 1, ENTITY_WORLD_GAME, 7)
             .val(2, 1, ENTITY_WORLD_GAME, 9)},
        {"teleport to the cursor's 16.16 position",
         teleport_,
         {},
         nullptr,
         bytes()
             .u64_(4)
             .val(7, 1, 0, 819200)  // 12.5
             .val(7, 1, 0, 2457600) // 37.5
             .val(2, 1, ENTITY_WORLD_GAME, 7)
             .val(2, 1, ENTITY_WORLD_GAME, 9)},
        {"attack the empty target with both characters",
         attack_,
         {},
         nullptr,
         bytes()
             .u64_(3)
             .val(2, 1, ENTITY_WORLD_GAME, 0)
             .val(2, 1, ENTITY_WORLD_GAME, 7)
             .val(2, 1, ENTITY_WORLD_GAME, 9)},
        {"build with its corners and the recipe's key",
         build_,
         {i64v(40), i64v(41), i64v(42), i64v(43),
          value(PROPERTY_TYPED_POINTER, PROPERTY_TYPE_RECIPE, (u64)(uintptr_t)recipe)},
         nullptr,
         bytes()
             .u64_(5)
             .val(4, 1, 0, 40)
             .val(4, 1, 0, 41)
             .val(4, 1, 0, 42)
             .val(4, 1, 0, 43)
             .val(3, 1, 0, 0xFEED)},
        {"teardown of the room not chosen yet", teardown_, {}, nullptr, bytes().u64_(1).zeros(16)},
    };
    // For each row the posted record is compared in full with a header rebuilt from the command
    // hash, the request word and number, and the payload size.
    for (row& r : rows) {
        requests_.clear();
        command_ui_set_active_command(ui_, command(r.name), r.args.data(), r.args.size());
        ASSERT_NE(ui_->record, nullptr) << r.what;
        if (r.aim != nullptr) r.aim(ui_);
        // Kept to show that the posted address differs from this armed record.
        const game_request_record* armed_record = ui_->record;
        command_ui_issue_command(ui_);
        drain();
        ASSERT_EQ(requests_.size(), 1u) << r.what;
        // Payload bytes 8 to 127 of the message are 0.
        for (u32 i = 8; i < 128; ++i)
            ASSERT_EQ(requests_[0].payload[i], 0) << r.what << " message byte " << i;
        u64 address;
        const std::vector<u8> got = last_record(&address);
        EXPECT_NE(address, (u64)(uintptr_t)armed_record)
            << r.what << ": the copy is posted, not the armed record";
        // The expected payload pointer is built from the address read from the message, so the
        // header matches wherever the copy was allocated.
        bytes expected = header(hash(r.name), word, address, r.payload.b.size(), number, 0);
        expected.b.insert(expected.b.end(), r.payload.b.begin(), r.payload.b.end());
        EXPECT_EQ(got, expected.b) << r.what;
        EXPECT_EQ(ui_->command, nullptr) << r.what << ": issuing disarms";
        // Issuing adds one pending entry, which holds the posted copy's address so the game's
        // answer can be matched.
        ASSERT_EQ(ui_->pending.count, 1u) << r.what;
        EXPECT_EQ((u64)(uintptr_t)ui_->pending.data[0].record, address) << r.what;
        // Clears the pending list so the next row again expects exactly one entry.
        command_ui_clear_pending(ui_);
    }
    u64 taken = 0, answered = 0;
    counts_(&taken, &answered);
    EXPECT_GE(taken, std::size(rows));
}

TEST_F(CommandUi, IssuingRaisesCommandDoneWithOneEmptyValue) {
    command_ui_set_active_command(ui_, command(mine_), nullptr, 0);
    // One coordinate is enough for a cell target, as the completeness test shows.
    ui_->cell[0] = 5;
    command_ui_issue_command(ui_);
    ASSERT_EQ(trigger_count_(), triggers_before_ + 1);
    // The first trigger raised after SetUp, which is this issue's.
    const standin_entity_trigger* t = trigger_at_(triggers_before_);
    EXPECT_EQ(t->hash, hash("ORFL_EVENT_COMMAND_DONE"));
    ASSERT_EQ(t->count, 1u);
    const property_value none{};
    // All 16 bytes of the only argument equal a zero-initialized property_value.
    EXPECT_EQ(std::memcmp(&t->args[0], &none, 16), 0);
}

TEST_F(CommandUi, OrderTextsTravelInsideTheIssuedBlockAndListsAreRefused) {
    char text[16];
    std::strcpy(text, "over there");
    // A text value whose payload points at the caller's buffer, followed by one integer.
    const property_value args[2] = {value(PROPERTY_TEXT, 0, (u64)(uintptr_t)text), i64v(3)};
    command_ui_set_active_command(ui_, command(move_), args, 2);
    ASSERT_NE(ui_->record, nullptr);
    command_ui_issue_command(ui_);
    // The text changes after issuing but before the game takes the request, so the posted block
    // must already hold its own copy.
    std::strcpy(text, "XXXXXXXXXX"); // the caller's text changes once the request is out
    drain();
    u64 address;
    const std::vector<u8> got = last_record(&address);
    // 48 header bytes, the 8-byte value count, two 16-byte values, and "over there" with its zero
    // (10 + 1 = 11).
    ASSERT_EQ(got.size(), 48u + 8 + 32 + 11);
    property_value first;
    // The first value starts at 56 = 48 + 8.
    std::memcpy(&first, got.data() + 56, 16);
    EXPECT_EQ(first.type, PROPERTY_TEXT);
    // The text's copy follows the values, and its value points at it inside the posted block.
    EXPECT_EQ(first.payload, address + 48 + 8 + 32);
    // 88 = 48 + 8 + 32, right after the second value.
    EXPECT_EQ(std::string((const char*)got.data() + 88), "over there");

    // A list value would point into memory the game does not own: the command stays armed with
    // nothing to issue.
    const u16 ids[2] = {4, 5};
    // Count 2 makes the payload a pointer to two ids.
    const property_value list = value(PROPERTY_ENTITY, ENTITY_WORLD_GAME, (u64)(uintptr_t)ids, 2);
    command_ui_set_active_command(ui_, command(attack_), &list, 1);
    EXPECT_EQ(armed(), "order_attack");
    EXPECT_EQ(ui_->record, nullptr);
    EXPECT_FALSE(command_ui_has_valid_target(ui_));
    command_ui_issue_command(ui_);
    drain();
    // Still only the move posted above: the attack armed with a list posted nothing.
    EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(CommandUi, ArmingTheArmedCommandDisarmsAndArmingAgainStartsFresh) {
    command_ui_set_active_command(ui_, command(mine_), nullptr, 0);
    ui_->cell[0] = 9;
    ui_->valid = 1;
    // Arming the command that is already armed disarms it and drops the record and the cell
    // pointer.
    command_ui_set_active_command(ui_, command(mine_), nullptr, 0);
    EXPECT_EQ(ui_->command, nullptr);
    EXPECT_EQ(ui_->record, nullptr);
    EXPECT_EQ(ui_->cell, nullptr);
    command_ui_set_active_command(ui_, command(mine_), nullptr, 0);
    ASSERT_NE(ui_->cell, nullptr);
    // 0x7FFFFFFF marks the coordinate unset, and valid is back to 0 even though it was set before.
    EXPECT_EQ(ui_->cell[0], 0x7FFFFFFF);
    EXPECT_EQ(ui_->valid, 0);
    // Kinds the command UI builds no record for stay armed, never complete.
    command_ui_set_active_command(ui_, command(say_), nullptr, 0);
    EXPECT_EQ(armed(), "order_say");
    EXPECT_FALSE(command_ui_has_valid_target(ui_));
}

TEST_F(CommandUi, ReleasingTheArmedCommandDestroysItsMarkersAndResetsItsDebugLines) {
    auto alive = (standin_entity_alive_fn*)shared_shared_load_function(entity_, "standin_entity_alive");
    auto lines =
        (standin_entity_debuglines_fn*)shared_shared_load_function(entity_, "standin_entity_debuglines");
    ASSERT_NE(alive, nullptr);
    ASSERT_NE(lines, nullptr);
    // The debug-line set that the test expects to find empty once the command is released.
    const char* set = "GameGFX/Game/Show command debug";
    for (bool with_lines : {false, true}) {
        // Without a debug-line system there is nothing to reset; with one, its set is emptied.
        entity_component_system debug_lines{};
        // Static so the flag's address stays valid while the set is initialized.
        static const u8 on = 1;
        if (with_lines) {
            g_entity_api.debugline_component_system_create(nullptr, &debug_lines);
            state_->debug_lines = (debugline_component_system*)&debug_lines;
            g_entity_api.debugline_component_system_init_lines(state_->debug_lines, set, &on);
            const standin_debug_line line{{0, 0, 0}, 1, {1, 1, 1}, 2};
            g_entity_api.debugline_component_system_add_lines(state_->debug_lines, set, &line, 1);
        }
        command_ui_set_active_command(ui_, command(mine_), nullptr, 0);
        // Two plain entities pushed as markers by hand, each with its own id as its marker hash.
        const u16 markers[2] = {entity(1), entity(2)};
        for (u16 m : markers) {
            core_array_push(&ui_->markers.entities, m);
            core_array_push(&ui_->markers.marker_hashes, (u64)m);
        }
        command_ui_set_active_command(ui_, nullptr, nullptr, 0);
        // Pending changes are committed before liveness is checked, so the marker destroys issued
        // by the disarm are applied.
        g_entity_api.entity_entity_manager_commit_pending(manager_, 0);
        EXPECT_EQ(ui_->markers.entities.count, 0u) << with_lines;
        EXPECT_EQ(ui_->markers.marker_hashes.count, 0u) << with_lines;
        EXPECT_FALSE(alive(manager_, markers[0])) << with_lines;
        EXPECT_FALSE(alive(manager_, markers[1])) << with_lines;
        if (with_lines) {
            standin_debug_line out[2];
            // No lines remain; the one added above is gone.
            EXPECT_EQ(lines(state_->debug_lines, set, out, 2), 0u);
            // Detached before destroying, so the media state keeps no pointer to the freed system.
            state_->debug_lines = nullptr;
            g_entity_api.debugline_component_system_destroy(&debug_lines);
        }
    }
}

TEST_F(CommandUi, TargetCompleteness) {
    // Each row arms a command, optionally fills part of its target, and states what
    // command_ui_has_valid_target must return.
    struct row {
        const char* what;
        const char* name;
        std::vector<property_value> args;
        void (*aim)(command_ui_state*);
        bool complete;
    } rows[] = {
        {"cell unset", mine_, {}, nullptr, false},
        {"cell with one coordinate", mine_, {}, [](command_ui_state* u) { u->cell[1] = 0; }, true},
        {"area with its first corner only", area_, {}, [](command_ui_state* u) { u->cells[0] = 1; }, false},
        {"area with both corners",
         area_,
         {},
         [](command_ui_state* u) { u->cells[0] = 1, u->cells[3] = 2; },
         true},
        {"entity 0", inspect_, {}, nullptr, false},
        {"entity chosen", inspect_, {}, [](command_ui_state* u) { *u->entity = 3; }, true},
        {"attack with the empty target", attack_, {}, nullptr, true},
        {"move with an unset value", move_, {i64v(1), property_value{}}, nullptr, false},
        {"build with its first corner unset", build_, {i64v(0x7FFFFFFF), i64v(4)}, nullptr, false},
        {"teardown before a room is chosen", teardown_, {}, nullptr, false},
    };
    // The build recipe must outlive the loop.
    static u64 recipe[8] = {};
    for (row& r : rows) {
        std::vector<property_value> args = r.args;
        // Build takes four corners and a recipe. Rows give the corners under test, zeros fill the
        // rest and the recipe goes last; "first corner unset" arms with 0x7FFFFFFF, 4, 0, 0.
        if (std::strcmp(r.name, build_) == 0) {
            while (args.size() < 4)
                args.push_back(i64v(0));
            args.push_back(value(PROPERTY_TYPED_POINTER, PROPERTY_TYPE_RECIPE, (u64)(uintptr_t)recipe));
        }
        command_ui_set_active_command(ui_, command(r.name), args.data(), args.size());
        if (r.aim != nullptr) r.aim(ui_);
        EXPECT_EQ(command_ui_has_valid_target(ui_), r.complete) << r.what;
        // Disarming between rows matters: arming mine_ again while it is still armed would disarm
        // it instead, as the arming test shows.
        command_ui_set_active_command(ui_, nullptr, nullptr, 0);
    }
}

// ---- answers ----

TEST_F(CommandUi, EachAnswerPlaysOneSoundAndForgetsItsRequest) {
    game_request_record* posted[3];
    for (u32 i = 0; i < 3; ++i) {
        command_ui_set_active_command(ui_, command(mine_), nullptr, 0);
        ui_->cell[0] = (i32)i;
        command_ui_issue_command(ui_);
        // Each issue appends to pending, so entry i is request i's posted copy.
        posted[i] = ui_->pending.data[i].record;
    }
    drain();
    sounds_.clear();
    // The same core the command UI reaches through g_main_api; its audio counter counts the sounds
    // played.
    facilitator_gamecore* core = (facilitator_gamecore*)get_core_(nullptr);
    const u64 counter = core->audio_instance_counter;

    // A refusal (answer 0) removes posted[0]: pending [0, 1, 2] becomes [2, 1], with the last
    // entry filling the freed slot.
    command_ui_on_command_result(ui_, posted[0], 0); // refused: the last entry moves into its slot
    ASSERT_EQ(ui_->pending.count, 2u);
    EXPECT_EQ(ui_->pending.data[0].record, posted[2]);
    EXPECT_EQ(ui_->pending.data[1].record, posted[1]);
    // Of these three answers, posted[0] is already gone and 0x1000 was never posted, so only
    // posted[1] plays a sound. With the refusal above that makes two sounds.
    command_ui_on_command_result(ui_, posted[0], 1);                    // answered twice
    command_ui_on_command_result(ui_, (game_request_record*)0x1000, 1); // never posted
    command_ui_on_command_result(ui_, posted[1], 1);
    drain();
    ASSERT_EQ(sounds_.size(), 2u);
    EXPECT_EQ(sound_name(sounds_[0]), "event:/ui/Main_Menu/UI_Reject");
    EXPECT_EQ(sound_name(sounds_[1]), "event:/ui/Main_Menu/UI_Select");
    // One audio instance per answered request.
    EXPECT_EQ(core->audio_instance_counter, counter + 2);
    ASSERT_EQ(ui_->pending.count, 1u);
    EXPECT_EQ(ui_->pending.data[0].record, posted[2]);
}

// The answers one read of the game's sync data carried, in order.
struct answers_seen {
    // Pairs of record address and verdict byte, in the order the frames carry them.
    std::vector<std::pair<u64, u8>> answers;
};
// Walks every frame's items. An item's low 16 bits give its kind and the rest the offset of its
// data from payload_base. A command-results block is a u64 count followed by 16-byte entries, with
// the address in bytes 0 to 7 and the verdict at byte 8. The function returns the frame count it
// was given.
u64 collect_answers(void* user, const sync_frame* const* frames, u64 count) {
    answers_seen* seen = (answers_seen*)user;
    for (u64 f = 0; f < count; ++f)
        for (u32 i = 0; i < frames[f]->item_count; ++i) {
            const sync_item item = frames[f]->items[i];
            if ((item & 0xFFFF) != SYNC_COMMAND_RESULTS) continue;
            const u8* p = frames[f]->payload_base + (item >> 16);
            u64 n;
            std::memcpy(&n, p, 8);
            for (u64 k = 0; k < n; ++k) {
                u64 address;
                std::memcpy(&address, p + 8 + 16 * k, 8);
                seen->answers.push_back({address, p[8 + 16 * k + 8]});
            }
        }
    return count;
}

TEST_F(CommandUi, TheGameAnswersEachRequestInItsNextFrame) {
    auto verdict = (void (*)(u8))shared_shared_load_function(game_, "standin_game_requests_set_verdict");
    auto read = (u64(*)(game_main*, f64, void*, u64 (*)(void*, const sync_frame* const*, u64)))
        shared_shared_load_function(game_, "main_main_read_sync_data");
    ASSERT_NE(verdict, nullptr);
    ASSERT_NE(read, nullptr);
    answers_seen earlier; // what earlier tests left the game to answer
    // The first read takes the answers still owed for earlier tests' requests, so the next read
    // shows only this test's two.
    read(nullptr, 0.0, &earlier, collect_answers);
    u64 addresses[2];
    for (u32 i = 0; i < 2; ++i) {
        // The first request gets verdict 0 and the second gets 1.
        verdict(i == 0 ? 0 : 1);
        command_ui_set_active_command(ui_, command(mine_), nullptr, 0);
        ui_->cell[0] = 4;
        command_ui_issue_command(ui_);
        drain(); // the game takes it over with the verdict of the moment
        // The first 8 payload bytes are the posted record's address, the key that answers carry.
        std::memcpy(&addresses[i], requests_.back().payload, 8);
    }
    // Set after both takes; it does not change the verdicts already given.
    verdict(1);
    answers_seen seen;
    read(nullptr, 0.0, &seen, collect_answers);
    ASSERT_EQ(seen.answers.size(), 2u);
    EXPECT_EQ(seen.answers[0], std::make_pair(addresses[0], (u8)0));
    EXPECT_EQ(seen.answers[1], std::make_pair(addresses[1], (u8)1));
    // Answered once: the next frame carries none.
    answers_seen again;
    read(nullptr, 0.0, &again, collect_answers);
    EXPECT_TRUE(again.answers.empty());
    // Through the command UI: one sound each, nothing left waiting.
    sounds_.clear();
    // Each answer is matched by address to a pending entry, giving a reject sound and then a
    // select sound.
    for (const auto& [address, accepted] : seen.answers)
        command_ui_on_command_result(ui_, (game_request_record*)(uintptr_t)address, accepted);
    drain();
    ASSERT_EQ(sounds_.size(), 2u);
    EXPECT_EQ(sound_name(sounds_[0]), "event:/ui/Main_Menu/UI_Reject");
    EXPECT_EQ(sound_name(sounds_[1]), "event:/ui/Main_Menu/UI_Select");
    EXPECT_EQ(ui_->pending.count, 0u);
}

TEST_F(CommandUi, RepeatReArmsABuildWithUnsetCornersAndTheSameRecipe) {
    static u64 recipe[8] = {};
    // Index 7 is byte 56, where the recipe key is read, so 77 must come back as the fifth value.
    recipe[7] = 77;
    const property_value args[5] = {
        i64v(40), i64v(41), i64v(50), i64v(51),
        value(PROPERTY_TYPED_POINTER, PROPERTY_TYPE_RECIPE, (u64)(uintptr_t)recipe)};
    command_ui_set_active_command(ui_, command(build_), args, 5);
    // With repeat set, an issued command arms itself again.
    ui_->repeat = 1;
    command_ui_issue_command(ui_);
    EXPECT_EQ(armed(), "build");
    EXPECT_EQ(ui_->recipe, recipe);
    u64 n;
    const property_value* values = command_ui_order_values(ui_, &n);
    ASSERT_EQ(n, 5u);
    // The four corners are reset to 0x7FFFFFFF rather than kept, while the fifth value keeps key
    // 77 and ui_->recipe keeps the same pointer.
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ((i64)values[i].payload, 0x7FFFFFFF) << i;
    EXPECT_EQ(values[4].payload, 77u);
    EXPECT_FALSE(command_ui_has_valid_target(ui_));
    // Any other command comes back with no values: a move takes the cursor afresh.
    command_ui_set_active_command(ui_, command(move_), nullptr, 0);
    command_ui_issue_command(ui_);
    EXPECT_EQ(armed(), "order_move_to");
    values = command_ui_order_values(ui_, &n);
    ASSERT_EQ(n, 2u);
    // 35 is the ground cell x under pointer (21, 41) from SetUp.
    EXPECT_EQ((i64)values[0].payload, 35);
}

// ---- cursor target ----

TEST_F(CommandUi, CursorTargetTakesTheNearPlaneCellOnlyWhereItCounts) {
    // Each row sets the pointer, optionally bit 21 of cell (34, 20) and a building offset, and
    // gives the expected cell and position in tiles.
    struct row {
        const char* what;
        i32 px, py;
        bool near_bit; // bit 21 of cell (34, 20)
        f32 building_x, building_y;
        i32 x, y;
        f64 fx, fy; // expected position in tiles
    } rows[] = {
        {"ground cell", 21, 41, false, 0, 0, 35, 20, 35.5, 20.5},
        {"near-plane cell counts", 21, 41, true, 0, 0, 34, 20, 34.5, 20.5},
        {"beyond the right edge", 300, 41, false, 0, 0, 127, 20, 175.0, 20.5},
        {"beyond the left edge", -100, 41, false, 0, 0, 0, 20, -25.0, 20.5},
        {"above the top: y becomes 0", 21, -10, false, 0, 0, 35, 0, 35.5, -5.0},
        {"below the bottom", 21, 400, false, 0, 0, 35, 127, 35.5, 200.0},
        // The whole tiles of the offset: 2 of 2.5, -1 of -1.75.
        {"building offset", 21, 41, false, 2.5f, -1.75f, 33, 21, 33.5, 21.5},
    };
    // Worked rows: pixel x 300 gives 150 + 25 = 175 on the ground, so the cell clamps to 127 while
    // the position stays 175. In the offset row, cell x 35 drops by the whole 2 to 33 and y 20 by
    // -1 to 21, and the positions shift by the same whole tiles.
    for (const row& r : rows) {
        // Cells are cleared so only this row's bit is set.
        std::fill(cells_.begin(), cells_.end(), 0);
        if (r.near_bit) set_cell(34, 20, 1u << 21);
        db_ = std::make_unique<game_database_builder>();
        // The offset is in 16.16, so 2.5 becomes 163840.
        const gamefp offset[3] = {(gamefp)(r.building_x * 65536), (gamefp)(r.building_y * 65536), 3 << 16};
        db_->add_building(0xB1, offset);
        state_->game_database = db_->database();
        // The building is attached only in the offset row, so the other rows see no shift.
        ui_->building = (r.building_x != 0 || r.building_y != 0)
                            ? ((const game_database*)state_->game_database)->buildings
                            : nullptr;
        pointer(r.px, r.py);
        i32 cell[2];
        gamefp position[2];
        command_ui_get_cursor_target(ui_, cell, position);
        EXPECT_EQ(cell[0], r.x) << r.what;
        EXPECT_EQ(cell[1], r.y) << r.what;
        // The tolerance is 4 units of 1/65536 tile.
        EXPECT_NEAR(position[0], r.fx * 65536.0, 4.0) << r.what;
        EXPECT_NEAR(position[1], r.fy * 65536.0, 4.0) << r.what;
    }
    ui_->building = nullptr;
}

TEST_F(CommandUi, CursorTargetWithoutHitsOrPointerStaysDefined) {
    // A ray parallel to the planes meets none of them: the points stay 0.
    camera_state& c = state_->camera;
    // Shear 100 and no depth term for z: every point on the ray keeps z = 100, so neither plane is
    // reached.
    c.inverse_projection[8] = 100.0f;
    c.inverse_projection[10] = 0.0f;
    i32 cell[2] = {-1, -1};
    gamefp position[2] = {-1, -1};
    command_ui_get_cursor_target(ui_, cell, position);
    EXPECT_EQ(cell[0], 0);
    EXPECT_EQ(cell[1], 0);
    EXPECT_EQ(position[0], 0);
    EXPECT_EQ(position[1], 0);
    // Before the first mouse message the pointer is unknown: the target is still a map cell.
    place_camera(25.0f);
    pointer(0x7FFFFFFF, 0x7FFFFFFF);
    command_ui_get_cursor_target(ui_, cell, position);
    // The cell clamps to the map's last cell, (127, 127), while position x keeps 0x7FFFFFFF.
    EXPECT_EQ(cell[0], 127);
    EXPECT_EQ(cell[1], 127);
    EXPECT_EQ(position[0], 0x7FFFFFFF);
}

TEST_F(CommandUi, ClampAreaKeepsTheInnerBand) {
    // Each row gives two corners as x, y pairs, the map size, the expected cells after the call,
    // and the expected return value.
    struct row {
        const char* what;
        i32 in[4];
        u32 w, h;
        i32 out[4];
        bool clamped;
    } rows[] = {
        {"inside the band", {40, 40, 50, 60}, 128, 128, {40, 40, 50, 60}, true},
        {"corners swapped", {50, 60, 40, 40}, 128, 128, {40, 40, 50, 60}, true},
        {"overlapping the band is clamped into [32, 95]",
         {10, 40, 120, 100},
         128,
         128,
         {32, 40, 95, 95},
         true},
        {"wholly in the left border", {2, 40, 20, 50}, 128, 128, {2, 40, 20, 50}, false},
        {"wholly in the bottom border", {40, 100, 50, 120}, 128, 128, {40, 100, 50, 120}, false},
        {"a map too small for a band", {10, 10, 60, 60}, 64, 64, {10, 10, 60, 60}, false},
    };
    for (const row& r : rows) {
        i32 cells[4];
        std::memcpy(cells, r.in, sizeof(cells));
        // Cells are changed in place. The rows expect true whenever the band applies, even when
        // nothing changes, and false for an area wholly in a border or on a 64 x 64 map, which are
        // left as given.
        EXPECT_EQ(command_ui_clamp_area(cells, r.w, r.h), r.clamped) << r.what;
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(cells[i], r.out[i]) << r.what << " " << i;
    }
}

// ---- input ----

constexpr u32 PRIMARY = 0, SECONDARY = 2, MOVE = 4;

TEST_F(CommandUi, SecondaryClickDisarmsThenGivesTheContextOrder) {
    character(7);
    command_ui_set_active_command(ui_, command(mine_), nullptr, 0);
    // The press is not consumed; the release is, and it disarms without posting anything.
    EXPECT_FALSE(mouse(SECONDARY, 1));
    EXPECT_TRUE(mouse(SECONDARY, 0));
    EXPECT_EQ(armed(), "");
    drain();
    EXPECT_TRUE(requests_.empty());
    // Nothing armed: the open ground cell (35, 20) under the cursor is a move for the character.
    EXPECT_TRUE(mouse(SECONDARY, 0));
    drain();
    ASSERT_EQ(requests_.size(), 1u);
    u64 address;
    const std::vector<u8> got = last_record(&address);
    // 56 = the 8-byte count plus three 16-byte values: cell 35, cell 20 and character 7.
    bytes expected = header(hash("order_move_to"), 0x1122334455667788ull, address, 56, 0x2A2B, 0);
    expected.u64_(3).val(4, 1, 0, 35).val(4, 1, 0, 20).val(2, 1, ENTITY_WORLD_GAME, 7);
    EXPECT_EQ(got, expected.b);
    EXPECT_EQ(armed(), "");
    EXPECT_EQ(ui_->pending.count, 1u);
}

TEST_F(CommandUi, ContextOrderByWhatLiesUnderTheCursor) {
    // Each row puts tagged entities under the cursor and sets the selection, bit 21 of the ground
    // cell and the teleport debug flag. It expects result 1 for an order, 2 for an event or 0 for
    // nothing, along with the chosen name, the value count and the cursor name.
    struct row {
        const char* what;
        std::vector<std::pair<const char*, u16>> under; // tag, game id of a presentation entity there
        bool selection;
        bool near_bit;
        bool teleport_flag;
        u32 result;
        const char* name;
        u64 count;
        const char* cursor;
    } rows[] = {
        {"enemy: attack", {{"ENEMY", 30}, {"ITEM", 31}}, true, false, false, 1, "order_attack", 2, "attack"},
        {"harvestable: interact",
         {{"HARVESTABLE", 32}, {"ITEM", 31}},
         false,
         false,
         false,
         1,
         "order_interact",
         1,
         "loot"},
        {"rummager: interact", {{"RUMMAGER", 33}}, true, false, false, 1, "order_interact", 1, "loot"},
        {"item: its popup event",
         {{"ITEM", 31}, {"LAIR", 34}},
         true,
         false,
         false,
         2,
         "ORFL_EVENT_POPUP_ITEM_WORLD",
         1,
         "hand_glow"},
        {"lair: attack", {{"LAIR", 34}}, true, false, false, 1, "order_attack", 2, "attack"},
        {"open ground: move", {}, true, false, false, 1, "order_move_to", 3, "move_to"},
        {"open ground without a selection", {}, false, false, false, 0, nullptr, 0, "hand"},
        {"near-plane cell: no move", {}, true, true, false, 0, nullptr, 0, "hand"},
        {"near-plane cell with the teleport flag", {}, true, true, true, 1, "order_teleport_to", 3, "hand"},
    };
    for (const row& r : rows) {
        g_under_cursor.clear();
        std::fill(cells_.begin(), cells_.end(), 0);
        // The ground cell (35, 20) lies under the cursor.
        if (r.near_bit) set_cell(35, 20, 1u << 21);
        state_->debug.enable_teleport_command = r.teleport_flag;
        // Deselecting first means only this row's selection counts.
        deselect_all();
        if (r.selection) character(7);
        for (const auto& [tag, game_id] : r.under)
            g_under_cursor[hash(tag)] = entity(game_id);
        property_value values[COMMAND_CHOICE_CAPACITY];
        u64 count;
        const char* chosen;
        i32 cell[2];
        EXPECT_EQ(choose(values, &count, &chosen, cell), r.result) << r.what;
        EXPECT_EQ(count, r.count) << r.what;
        EXPECT_EQ(chosen == nullptr ? std::string("null") : std::string(chosen),
                  r.name == nullptr ? std::string("null") : std::string(r.name))
            << r.what;
        // For an order aimed at a tagged entity, the first value is that entity's game id.
        if (r.count > 0 && r.under.size() > 0 && r.result == 1) {
            EXPECT_EQ(values[0].type, PROPERTY_ENTITY) << r.what;
            EXPECT_EQ(values[0].payload, r.under[0].second) << r.what;
        }
        if (r.result == 1 && std::strcmp(r.name, "order_teleport_to") == 0) {
            EXPECT_EQ(values[0].type, PROPERTY_FIXED32) << r.what;
            // The payload's low 32 bits are a signed 16.16 x: 35.5 * 65536 = 2326528.
            EXPECT_NEAR((f64)(i32)(u32)values[0].payload, 35.5 * 65536, 4) << r.what;
        }
        // The cursor follows the same choice.
        state_->input.cursor_name = "unset";
        // A move event sets the cursor name from the same choice.
        mouse(MOVE, 0);
        EXPECT_STREQ(state_->input.cursor_name, r.cursor) << r.what;
    }
}

// An enemy or lair is attacked only when its context is one game entity; any other context lets the
// choice fall through to the move onto the cursor cell.
TEST_F(CommandUi, AnEnemyOrLairWithoutOneGameEntityFallsToTheMove) {
    // Static so the list payload stays valid through the loop.
    static const u16 ui_ids[2] = {3, 4};
    const property_value ui_list = value(PROPERTY_ENTITY, ENTITY_WORLD_UI, (u64)(uintptr_t)ui_ids, 2);
    // Game-world type but count 0, so it names no entity.
    const property_value no_game_entity = value(PROPERTY_ENTITY, ENTITY_WORLD_GAME, 0, 0);
    struct row {
        const char* what;
        const char* tag;
        property_value context;
        const char* name;
        u64 count;
    } rows[] = {
        {"enemy of one game entity", "ENEMY", game_entity(30), "order_attack", 2},
        {"enemy with a list of UI entities", "ENEMY", ui_list, "order_move_to", 3},
        {"enemy with a number", "ENEMY", value(PROPERTY_U64, 0, 30), "order_move_to", 3},
        {"enemy with no game entity", "ENEMY", no_game_entity, "order_move_to", 3},
        {"lair of one game entity", "LAIR", game_entity(34), "order_attack", 2},
        {"lair with a list of UI entities", "LAIR", ui_list, "order_move_to", 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        g_under_cursor.clear();
        std::fill(cells_.begin(), cells_.end(), 0);
        deselect_all();
        character(7);
        g_under_cursor[hash(r.tag)] = entity_with(r.context);
        property_value values[COMMAND_CHOICE_CAPACITY];
        u64 count;
        const char* chosen;
        i32 cell[2];
        ASSERT_EQ(choose(values, &count, &chosen, cell), 1u);
        ASSERT_NE(chosen, nullptr);
        EXPECT_STREQ(chosen, r.name);
        ASSERT_EQ(count, r.count);
        // Count 2 is the attack: the context itself, then the character. Count 3 is the move: the
        // cursor cell, then the character.
        if (r.count == 2) {
            EXPECT_EQ(values[0].type, PROPERTY_ENTITY);
            EXPECT_EQ(values[0].type_hash, ENTITY_WORLD_GAME);
            EXPECT_EQ(values[0].payload, r.context.payload);
        } else {
            EXPECT_EQ(values[0].type, PROPERTY_I64);
            EXPECT_EQ(values[0].payload, (u64)cell[0]);
            EXPECT_EQ(values[1].payload, (u64)cell[1]);
        }
    }
}

TEST_F(CommandUi, InteractOrderIsIssuedByTheKindOfItsCommand) {
    struct row {
        const char* what;
        u32 kind;
        u64 posted;
        bytes payload;
    } rows[] = {
        {"an order carries exactly the chosen value", 6, 1, bytes().u64_(1).val(2, 1, ENTITY_WORLD_GAME, 32)},
        {"an entity command carries the value's id", 5, 1, bytes().u16_(32)},
        {"a command of another kind issues nothing", 1, 0, bytes()},
    };
    for (row& r : rows) {
        requests_.clear();
        db_ = std::make_unique<game_database_builder>();
        // This database holds only order_interact, with the row's kind.
        db_->add_command("order_interact", r.kind);
        database();
        // The key is overwritten each row with a new entity, and no character is selected; a
        // harvestable still gives interact.
        g_under_cursor[hash("HARVESTABLE")] = entity(32);
        // Consumed in every row, even the kind-1 row that posts nothing, and each row ends
        // disarmed.
        EXPECT_TRUE(mouse(SECONDARY, 0)) << r.what;
        drain();
        ASSERT_EQ(requests_.size(), r.posted) << r.what;
        EXPECT_EQ(armed(), "") << r.what;
        if (r.posted == 0) continue;
        u64 address;
        const std::vector<u8> got = last_record(&address);
        bytes expected =
            header(hash("order_interact"), 0x1122334455667788ull, address, r.payload.b.size(), 0x2A2B, 0);
        expected.b.insert(expected.b.end(), r.payload.b.begin(), r.payload.b.end());
        EXPECT_EQ(got, expected.b) << r.what;
    }
}

TEST_F(CommandUi, ItemPopupRaisesTheEventAndIssuesNothing) {
    g_under_cursor[hash("ITEM")] = entity(31);
    EXPECT_TRUE(mouse(SECONDARY, 0));
    drain();
    EXPECT_TRUE(requests_.empty());
    ASSERT_EQ(trigger_count_(), triggers_before_ + 1);
    const standin_entity_trigger* t = trigger_at_(triggers_before_);
    EXPECT_EQ(t->hash, hash("ORFL_EVENT_POPUP_ITEM_WORLD"));
    ASSERT_EQ(t->count, 1u);
    // The event's argument carries the item's game id, 31.
    EXPECT_EQ(t->args[0].payload, 31u);
}

TEST_F(CommandUi, TheOrderChoiceNeverOverflowsItsValues) {
    // 1100 selected characters, more than the values can hold.
    for (u16 i = 0; i < 1100; ++i)
        character((u16)(100 + i));
    property_value values[COMMAND_CHOICE_CAPACITY + 1];
    // A guard slot just past capacity; it must still hold 0xC0FFEE after both calls.
    values[COMMAND_CHOICE_CAPACITY] = value(PROPERTY_U64, 0, 0xC0FFEE);
    u64 count = 0;
    const char* name = nullptr;
    i32 cell[2];
    gamefp position[2];
    command_ui_get_cursor_target(ui_, cell, position);
    ASSERT_EQ(command_ui_choose_order(ui_, cell, position, values, COMMAND_CHOICE_CAPACITY, &count, &name),
              1u);
    EXPECT_STREQ(name, "order_move_to");
    // The move fills the values exactly to capacity.
    EXPECT_EQ(count, COMMAND_CHOICE_CAPACITY);
    EXPECT_EQ(values[COMMAND_CHOICE_CAPACITY].payload, 0xC0FFEEu);
    // With an enemy under the cursor the attack is chosen, and its values still fit.
    g_under_cursor[hash("ENEMY")] = entity(5);
    ASSERT_EQ(command_ui_choose_order(ui_, cell, position, values, COMMAND_CHOICE_CAPACITY, &count, &name),
              1u);
    EXPECT_STREQ(name, "order_attack");
    EXPECT_LE(count, COMMAND_CHOICE_CAPACITY);
    EXPECT_EQ(values[COMMAND_CHOICE_CAPACITY].payload, 0xC0FFEEu);
}

// One step of an input sequence and what must follow it.
struct step {
    enum { MOUSE, KEY } what;
    // Mouse steps use the pointer below; key steps ignore it.
    u32 kind; // mouse kind or key code
    u8 pressed;
    i32 px, py;
    bool consumed;
    // A running total, since requests_ is cleared only once per sequence.
    u64 posted; // requests posted so far
    const char* armed;
};

TEST_F(CommandUi, InputSequences) {
    // Static, so the recipe outlives every build sequence.
    static u64 recipe[8] = {};
    struct sequence {
        const char* what;
        const char* command;
        bool with_recipe;
        std::vector<step> steps;
        std::vector<i32> last_payload_i64; // values of the last posted order (kinds 1, 2: the cells)
        // The expected alt byte of the last posted record.
        u8 alt;
    } sequences[] = {
        {"build drag: both corners follow, the press fixes the first, the release issues",
         build_,
         true,
         {{step::MOUSE, MOVE, 0, 21, 41, false, 0, "build"},
          {step::MOUSE, PRIMARY, 1, 21, 41, true, 0, "build"},
          {step::MOUSE, MOVE, 0, 41, 61, false, 0, "build"},
          {step::MOUSE, PRIMARY, 0, 41, 61, false, 1, ""}},
         {35, 20, 45, 30},
         0},
        {"cell with Alt held at the release",
         mine_,
         false,
         {{step::KEY, 102, 1, 0, 0, false, 0, "order_mine"},
          {step::MOUSE, MOVE, 0, 21, 41, false, 0, "order_mine"},
          {step::MOUSE, PRIMARY, 1, 21, 41, true, 1, ""}},
         {35, 20},
         0},
        {"cell issued on the release carries the Alt flag",
         mine_,
         false,
         {{step::KEY, 106, 1, 0, 0, false, 0, "order_mine"},
          {step::MOUSE, PRIMARY, 0, 21, 41, false, 0, "order_mine"},
          {step::MOUSE, MOVE, 0, 21, 41, false, 0, "order_mine"},
          {step::MOUSE, PRIMARY, 0, 21, 41, false, 1, ""}},
         {35, 20},
         1},
        {"area dragged over the inner band is clamped",
         area_,
         false,
         {{step::MOUSE, PRIMARY, 1, 21, 101, true, 0, "order_dig_area"},
          {step::MOUSE, MOVE, 0, 221, 101, false, 0, "order_dig_area"},
          {step::MOUSE, PRIMARY, 0, 221, 101, true, 1, ""}},
         {35, 50, 95, 50},
         0},
        {"area wholly in the border is issued unclamped",
         area_,
         false,
         {{step::MOUSE, PRIMARY, 1, -40, 10, true, 0, "order_dig_area"},
          {step::MOUSE, PRIMARY, 0, -30, 20, true, 1, ""}},
         {5, 5, 10, 10},
         0},
        {"teardown press issues and is not consumed",
         teardown_,
         false,
         {{step::MOUSE, PRIMARY, 1, 21, 41, false, 1, ""}},
         {},
         0},
        {"move press issues and is consumed",
         move_,
         false,
         {{step::MOUSE, PRIMARY, 1, 41, 41, true, 1, ""}},
         {45, 20},
         0},
        {"teleport is issued on the release only",
         teleport_,
         false,
         {{step::MOUSE, PRIMARY, 1, 21, 41, false, 0, "order_teleport_to"},
          {step::MOUSE, PRIMARY, 0, 21, 41, false, 1, ""}},
         {},
         0},
        {"entity command is never completed by the mouse",
         inspect_,
         false,
         {{step::MOUSE, MOVE, 0, 21, 41, false, 0, "order_inspect"},
          {step::MOUSE, PRIMARY, 1, 21, 41, false, 0, "order_inspect"},
          {step::MOUSE, PRIMARY, 0, 21, 41, false, 0, "order_inspect"}},
         {},
         0},
    };
    // With shear 25, pixel (x, y) lands on ground cell (x / 2 + 25, y / 2), rounded down. The
    // build drag runs from cell (35, 20) to (45, 30). The area drag moves x to 221 / 2 + 25 =
    // 135.5, clamped to 127 by the map and to 95 by the band. The border area runs from (5, 5) to
    // (10, 10) and is kept.
    for (sequence& s : sequences) {
        requests_.clear();
        // The alt state is cleared per sequence so a key held in an earlier sequence does not
        // carry over.
        ui_->alt_down = 0;
        // Four unset corners plus the recipe, passed only to the build sequence.
        const property_value args[5] = {
            i64v(0x7FFFFFFF), i64v(0x7FFFFFFF), i64v(0x7FFFFFFF), i64v(0x7FFFFFFF),
            value(PROPERTY_TYPED_POINTER, PROPERTY_TYPE_RECIPE, (u64)(uintptr_t)recipe)};
        command_ui_set_active_command(ui_, command(s.command), s.with_recipe ? args : nullptr,
                                      s.with_recipe ? 5 : 0);
        u32 index = 0;
        for (const step& st : s.steps) {
            bool consumed;
            if (st.what == step::MOUSE) {
                // mouse() reads the stored pointer, so it is moved first.
                pointer(st.px, st.py);
                consumed = mouse(st.kind, st.pressed);
            } else {
                consumed = key((i32)st.kind, st.pressed);
            }
            drain();
            EXPECT_EQ(consumed, st.consumed) << s.what << " step " << index;
            EXPECT_EQ(requests_.size(), st.posted) << s.what << " step " << index;
            EXPECT_EQ(armed(), st.armed) << s.what << " step " << index;
            ++index;
        }
        if (!s.last_payload_i64.empty() && !requests_.empty()) {
            u64 address;
            const std::vector<u8> got = last_record(&address);
            // Byte 42 is the alt byte, after the five 8-byte fields and the 16-bit number.
            EXPECT_EQ(got[42], s.alt) << s.what << ": alt flag";
            const u8* payload = got.data() + 48;
            // Build and move post counted values; each value's payload sits 8 bytes into its
            // 16-byte entry, after the 8-byte count. Cell kinds post packed 32-bit coordinates.
            const bool order = s.command == build_ || s.command == move_;
            for (u64 i = 0; i < s.last_payload_i64.size(); ++i) {
                i64 v;
                if (order) {
                    std::memcpy(&v, payload + 8 + 16 * i + 8, 8);
                } else {
                    i32 c;
                    std::memcpy(&c, payload + 4 * i, 4);
                    v = c;
                }
                EXPECT_EQ(v, s.last_payload_i64[i]) << s.what << " value " << i;
            }
        }
        // Disarms and releases both keys used above, so the next sequence starts with neither key
        // held.
        command_ui_set_active_command(ui_, nullptr, nullptr, 0);
        key(102, 0);
        key(106, 0);
    }
}

TEST_F(CommandUi, CancelDisarmsOnceThenPassesOn) {
    const u64 cancel = hash("GAME_INPUT_CANCEL");
    command_ui_set_active_command(ui_, command(mine_), nullptr, 0);
    // Whether the key went down or up is not looked at.
    EXPECT_TRUE(key(38, 0, {hash("SOMETHING_ELSE"), cancel}));
    EXPECT_EQ(armed(), "");
    // Nothing is armed now, so the same cancel is not consumed and passes on.
    EXPECT_FALSE(key(38, 1, {cancel}));
    // Shift is the repeat key; no key is consumed for it.
    EXPECT_FALSE(key(101, 1));
    EXPECT_EQ(ui_->repeat, 1);
    EXPECT_FALSE(key(105, 0));
    EXPECT_EQ(ui_->repeat, 0);
}

TEST_F(CommandUi, NoInputWithoutAMapOrOverTheOverworld) {
    command_ui_set_active_command(ui_, command(mine_), nullptr, 0);
    // With the overworld shown, the click is not consumed and the command stays armed; the same
    // holds when the map has no cells.
    state_->watching_overworld = 1;
    EXPECT_FALSE(mouse(SECONDARY, 0));
    EXPECT_EQ(armed(), "order_mine");
    state_->watching_overworld = 0;
    state_->map.cells = nullptr;
    EXPECT_FALSE(mouse(SECONDARY, 0));
    EXPECT_EQ(armed(), "order_mine");
}

TEST_F(CommandUi, WithoutACoreTheRecordIsNotLost) {
    // No receiver can exist without a core: the post releases the record itself (ASan checks).
    g_core = nullptr;
    // A 48-byte all-zero record, the size of a header with no payload.
    game_request_record* record = (game_request_record*)sys_malloc(48);
    std::memset(record, 0, 48);
    media_post_game_request(record, 5);
    g_core = &context_;
    // Nothing arrives once the core is restored, so the record reached no mailbox.
    drain();
    EXPECT_TRUE(requests_.empty());
}

} // namespace
