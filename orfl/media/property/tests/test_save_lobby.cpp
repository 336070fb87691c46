// The save browser and lobby functions, registered by the real registrar into the entity stand-in
// and called by the chains it evaluates. The save list is the save browser's stand-in; the lobby
// requests are read back from the core bus.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/reactor.h"
#include "core/tests/support/testkit.h"
#include "km_sys/filesystem.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/ui/savegame.h"

namespace {

using namespace chain_test;

// Entity kind every media set below is registered under; the destroy test expects it back on the
// entity it passes through.
constexpr u32 UI = ENTITY_WORLD_UI;
// Type hash the lobby readers put on member values and lists; the tests compare against it and
// never build it any other way.
constexpr u32 LOBBY_MEMBER = 0x6066abdfu;
constexpr u32 SAVEGAME_INFO = 0x29399c4bu;

// One-element member value whose payload is the id itself, not an address, matching how a lobby
// list of count 1 carries its only member inline.
property_value member(u64 id) {
    property_value v{};
    v.type = PROPERTY_TYPED_POINTER;
    v.type_hash = LOBBY_MEMBER;
    v.count = 1;
    v.payload = id;
    return v;
}
// One-element save value; with count 1 the payload is the entry's address, the same inline form
// SAVEGAME_LIST gives for a single row.
property_value save_value(const savegame_entry* entry) {
    property_value v{};
    v.type = PROPERTY_TYPED_POINTER;
    v.type_hash = SAVEGAME_INFO;
    v.count = 1;
    v.payload = (u64)(uintptr_t)entry;
    return v;
}
// Requires a bool type, exactly one element and a payload of 0 or 1, so a none or a list of bools
// never matches.
bool is_bool(const property_value& v, bool expected) {
    return v.type == PROPERTY_BOOL && v.count == 1 && v.payload == (expected ? 1u : 0u);
}
// Fills the inline form of a small string. The buffer is zeroed first so the text ends in a
// terminator, and the length byte counts that terminator, so "ironhold" stores 9. The check keeps
// the text short enough to stay inline.
void set_small(small_string* s, const char* text) {
    const u64 n = std::strlen(text);
    EXPECT_LT(n, SMALL_STRING_INLINE);
    std::memset(s, 0, sizeof(*s));
    std::memcpy(s->small.text, text, n);
    s->small.length = (u8)(n + 1);
}

// What the name generator of the game library was handed.
struct generator_call {
    // Number of generator invocations; only the seeds of the first two are kept, so later calls
    // cannot write past the array.
    u32 calls;
    void* system;
    u32 seeds[2];
    name_generator_record name_template;
    name_generator_record parts[3];
    std::string separator;
    u64 separator_words[2];
    u64 part_count;
    u64 out_size;
    u64 answer_length; // what the generator reports; it writes "Brassbeard Deep" cut to the size
};
// Reset to zero in SetUp, so every test starts with no calls and an answer length of 0.
generator_call g_generator;

// Records every argument, writes the fixed name cut to out_size bytes and returns answer_length
// whatever it wrote, so a test can make the generator claim more than it had room for.
u64 test_generate(void* system, u32 seed, name_generator_record name_template,
                  const name_generator_record* parts, const void* separator, u64 part_count, char* out,
                  u64 out_size) {
    if (g_generator.calls < 2) g_generator.seeds[g_generator.calls] = seed;
    g_generator.calls++;
    g_generator.system = system;
    g_generator.name_template = name_template;
    std::memcpy(g_generator.parts, parts, sizeof(g_generator.parts));
    // The separator is read as three pointer-sized words: the first is a C string, the other two
    // are kept raw for the test to check.
    const void* const* words = (const void* const*)separator;
    g_generator.separator = (const char*)words[0];
    g_generator.separator_words[0] = (u64)(uintptr_t)words[1];
    g_generator.separator_words[1] = (u64)(uintptr_t)words[2];
    g_generator.part_count = part_count;
    g_generator.out_size = out_size;
    const char name[] = "Brassbeard Deep";
    // sizeof counts the terminator, so with room for 16 or more the full name and its terminator
    // are written. With out_size 10 only "Brassbeard" is copied, without a terminator, which
    // leaves the caller to end it.
    const u64 n = std::min<u64>(sizeof(name), out_size);
    std::memcpy(out, name, n);
    return g_generator.answer_length;
}

std::vector<u32> g_endpoints;
// Hands out the vector's own storage, valid only until g_endpoints is reassigned.
u64 test_live_endpoints(game_main*, const u32** kinds) {
    *kinds = g_endpoints.data();
    return g_endpoints.size();
}

class SaveLobby : public StandinProperty {
  protected:
    // The two API tables are saved before the hooks are put in, so TearDown can restore them for
    // later tests.
    void SetUp() override {
        StandinProperty::SetUp();
        saved_main_ = g_main_api;
        saved_game_entity_ = g_game_entity_api;
        g_main_api.main_main_get_live_endpoints = test_live_endpoints;
        g_game_entity_api.name_system_generate_name_external = test_generate;
        g_generator = generator_call{};
        g_endpoints.clear();
        // Home points at an empty temporary folder, so a list rebuild finds no saves.
        filesystem_set_home_path(home_.path().c_str());
        // calloc zeroes the whole state, so the lobby record, sort column, preview slot and save
        // view all start empty. The two handles point at dummy ints, and only their addresses are
        // checked.
        state_ = (media_state*)std::calloc(1, sizeof(media_state));
        state_->name_system = &name_system_;
        state_->main_handle = &main_;
        // The save set and the lobby set as the media registrar puts them into a world system.
        property_register_set(ps(), PROPERTY_MEDIA_SETS[2], property_set_target{state_, UI, nullptr});
        property_register_set(ps(), PROPERTY_MEDIA_SETS[10], property_set_target{state_, UI, nullptr});
        property_register_set(ps(), PROPERTY_MEDIA_SETS[5], property_set_target{state_, UI, nullptr});
    }
    // Runs in reverse of SetUp. The save list is released while state_ still exists, and only then
    // is state_ freed.
    void TearDown() override {
        g_main_api = saved_main_;
        g_game_entity_api = saved_game_entity_;
        savegame_list_release(state_);
        filesystem_set_home_path(nullptr);
        std::free(state_);
        StandinProperty::TearDown();
    }
    // Evaluates one chain and returns its result; when bytes is given it receives the scratch
    // bytes eval reports as used.
    property_value run(const char* chain, const property_value& self = none(),
                       const std::vector<property_value>& args = {}, u64* bytes = nullptr) {
        property_value out{};
        const u64 used = eval(chain, self, &out, args);
        if (bytes != nullptr) *bytes = used;
        return out;
    }

    main_api saved_main_{};
    game_entity_api saved_game_entity_{};
    testkit::temp_dir home_{"km_save_lobby"}; // no save folder: the list stays empty
    media_state* state_ = nullptr;
    int name_system_ = 0;
    int main_ = 0;
};

// ---- save browser ----

TEST_F(SaveLobby, SaveListHoldsOneElementInlineAndSeveralBehindThePointer) {
    // The view is ordered differently from the entries, so each payload shows which pointer was
    // returned. Count 0 and count 3 give the view array, and count 1 gives the single entry itself
    // (entries[2]).
    savegame_entry entries[3]{};
    savegame_entry* view[3] = {&entries[2], &entries[0], &entries[1]};
    struct row {
        u32 count;
        u64 payload;
    } rows[] = {{0, (u64)(uintptr_t)view}, {1, (u64)(uintptr_t)&entries[2]}, {3, (u64)(uintptr_t)view}};
    for (const row& r : rows) {
        // Capacity stays 3 while the count changes, so only the count decides between inline and
        // behind the pointer.
        state_->savegame_view = {view, r.count, 3};
        const property_value v = run("SAVEGAME_LIST");
        EXPECT_EQ(v.type, PROPERTY_TYPED_POINTER) << r.count;
        EXPECT_EQ(v.type_hash, SAVEGAME_INFO) << r.count;
        EXPECT_EQ(v.count, r.count);
        EXPECT_EQ(v.payload, r.payload) << r.count;
    }
    // Cleared before TearDown releases the list, since this view points at stack storage.
    state_->savegame_view = {};
}

TEST_F(SaveLobby, EachColumnReadsItsOwnFieldInPlace) {
    savegame_entry entry{};
    set_small(&entry.name, "ironhold");
    set_small(&entry.modified_text, "2026-12-14 09:30");
    set_small(&entry.played_text, "12:05:09");
    set_small(&entry.simulated_text, "3:00:41");
    set_small(&entry.version_text, "0.10.15.1");
    set_small(&entry.invalid_reason, "Too new");
    std::strcpy(entry.setup.colony_name, "Deepmoot");
    std::strcpy(entry.setup.mountain_name, "Grey Horn");
    struct row {
        const char* chain;
        const char* expected;
    } rows[] = {{"NAME", "ironhold"},           {"MODIFIED_TIME", "2026-12-14 09:30"},
                {"TIME_PLAYED", "12:05:09"},    {"TIME_SIMULATED", "3:00:41"},
                {"VERSION", "0.10.15.1"},       {"COLONY_NAME", "Deepmoot"},
                {"MOUNTAIN_NAME", "Grey Horn"}, {"INVALID_REASON", "Too new"}};
    for (const row& r : rows) {
        // Primed with 99 so the check proves the used size was written as 0, not left alone.
        u64 bytes = 99;
        const property_value v = run(r.chain, save_value(&entry), {}, &bytes);
        EXPECT_EQ(text_of(v), r.expected) << r.chain;
        EXPECT_EQ(bytes, 0u) << r.chain; // in place, no scratch
    }
    EXPECT_EQ(text_of(run("NAME", save_value(&entry))), "ironhold");
    // The payload is the address of the entry's own text, so the column is read in place, not
    // copied.
    EXPECT_EQ((const char*)(uintptr_t)run("NAME", save_value(&entry)).payload, entry.name.small.text);
}

TEST_F(SaveLobby, AColonyNameWithoutTerminatorIsCutIntoTheScratch) {
    savegame_entry entry{};
    // Both name buffers are filled without a terminator. With the default scratch the colony name
    // comes back as 63 letters plus a terminator in 64 bytes; with 10 bytes of scratch the
    // mountain name is 9 letters plus a terminator.
    std::memset(entry.setup.colony_name, 'A', sizeof(entry.setup.colony_name));
    std::memset(entry.setup.mountain_name, 'B', sizeof(entry.setup.mountain_name));
    u64 bytes = 0;
    EXPECT_EQ(text_of(run("COLONY_NAME", save_value(&entry), {}, &bytes)), std::string(63, 'A'));
    EXPECT_EQ(bytes, 64u);
    hooks_.set_scratch(10);
    EXPECT_EQ(text_of(run("MOUNTAIN_NAME", save_value(&entry), {}, &bytes)), std::string(9, 'B'));
    EXPECT_EQ(bytes, 10u);
}

TEST_F(SaveLobby, EntryReadersOfAnotherValueAnswerNoneWithoutReading) {
    // A plain number, a text, a member and a save value: none of them is a save entry the readers
    // can use.
    const property_value wrong[] = {u64_value(0x1000), text_value("ironhold"), member(0x1000),
                                    save_value(nullptr)};
    for (const property_value& self : wrong) {
        // out starts as a number, so the check proves the reader overwrote it with none.
        property_value out = u64_value(5);
        property_chain_call call{};
        call.self = self;
        // save_value(nullptr) has count 1, so its count is forced to 0 to test a save value with
        // no element.
        if (self.type_hash == SAVEGAME_INFO) call.self.count = 0; // no element at all
        call.result = &out;
        call.scratch = scratch_;
        call.scratch_capacity = sizeof(scratch_);
        // Called directly rather than through a chain, so self reaches the reader exactly as
        // built.
        EXPECT_EQ(property_fn_NAME_SAVEGAME(&call), 0u);
        EXPECT_EQ(out.type, PROPERTY_NONE);
        EXPECT_EQ(property_fn_COLONY_NAME(&call), 0u);
        EXPECT_EQ(out.type, PROPERTY_NONE);
    }
}

TEST_F(SaveLobby, SortAndPreviewReachTheSaveBrowserOnlyWithTheirArgument) {
    // 0x100000002 is cut to its low 32 bits, giving column 2, and the call returns none.
    EXPECT_EQ(run("SET_SAVEGAME_SORT(ARG('0'))", none(), {u64_value(0x100000002ull)}).type, PROPERTY_NONE);
    EXPECT_EQ(state_->savegame_sort_column, 2u); // cut to 32 bits
    EXPECT_EQ(state_->savegame_sort_reverse, 0u);
    // The text "2" names the column already chosen, so the reverse flag turns on.
    run("SET_SAVEGAME_SORT(ARG('0'))", none(), {text_value("2")});
    EXPECT_EQ(state_->savegame_sort_reverse, 1u); // the same column again
    // A different column resets the reverse flag to 0.
    run("SET_SAVEGAME_SORT(ARG('0'))", none(), {text_value("4")});
    EXPECT_EQ(state_->savegame_sort_column, 4u);
    EXPECT_EQ(state_->savegame_sort_reverse, 0u);
    // Without an argument, neither the column nor the reverse flag changes.
    run("SET_SAVEGAME_SORT");
    EXPECT_EQ(state_->savegame_sort_column, 4u);
    EXPECT_EQ(state_->savegame_sort_reverse, 0u);

    // Each preview load switches the name, also when the save has no picture.
    EXPECT_EQ(run("SELECT_SAVE_ARCHIVE(ARG('0'))", none(), {text_value("ironhold")}).type, PROPERTY_NONE);
    EXPECT_EQ(text_of(run("PREVIEW_IMAGE")), "save_preview_0");
    run("SELECT_SAVE_ARCHIVE(ARG('0'))", none(), {text_value("ironhold")});
    EXPECT_EQ(text_of(run("PREVIEW_IMAGE")), "save_preview_1");
    // A name that is not a text, or none at all, loads nothing.
    run("SELECT_SAVE_ARCHIVE(ARG('0'))", none(), {u64_value(7)});
    run("SELECT_SAVE_ARCHIVE");
    EXPECT_EQ(text_of(run("PREVIEW_IMAGE")), "save_preview_1");

    // A stale entry in the view must be gone after the rebuild.
    savegame_entry stale{};
    savegame_entry* view[1] = {&stale};
    state_->savegame_view = {view, 1, 1};
    EXPECT_EQ(run("REFRESH_SAVEGAME_LIST").type, PROPERTY_NONE);
    EXPECT_EQ(state_->savegame_view.count, 0u); // rebuilt from the empty home
    state_->savegame_view = {};
}

TEST_F(SaveLobby, PreviewImageNamesTheSlot) {
    EXPECT_EQ(text_of(run("PREVIEW_IMAGE")), "save_preview_0");
    // PREVIEW_IMAGE returns whatever name is stored in the state, as it is.
    state_->preview_texture_name = "save_preview_1";
    EXPECT_EQ(text_of(run("PREVIEW_IMAGE")), "save_preview_1");
}

TEST_F(SaveLobby, NameGeneratorGetsTheTemplatesAndAFreshSeedEachCall) {
    // 15 is the length of "Brassbeard Deep"; the 16 bytes used include its terminator.
    g_generator.answer_length = 15;
    u64 bytes = 0;
    EXPECT_EQ(text_of(run("GENERATE_COLONY_NAME", none(), {}, &bytes)), "Brassbeard Deep");
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(text_of(run("GENERATE_MOUNTAIN_NAME")), "Brassbeard Deep");
    ASSERT_EQ(g_generator.calls, 2u);
    // Two calls in a row must not reuse a seed.
    EXPECT_NE(g_generator.seeds[0], g_generator.seeds[1]);
    EXPECT_EQ(g_generator.system, &name_system_);
    EXPECT_STREQ(g_generator.name_template.name, "MOUNTAINHOME");
    // The key is the low 16 bits of the name hash, and the same holds for each part below.
    EXPECT_EQ(g_generator.name_template.key, (u16)core_name_hash("MOUNTAINHOME"));
    const char* parts[3] = {"TITLE", "MAIN_PREFIX", "MAIN_SUFFIX"};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_STREQ(g_generator.parts[i].name, parts[i]);
        EXPECT_EQ(g_generator.parts[i].key, (u16)core_name_hash(parts[i]));
        // Zero-padded after the name.
        for (u64 j = std::strlen(parts[i]); j < 64; ++j)
            EXPECT_EQ(g_generator.parts[i].name[j], 0) << i << " " << j;
    }
    EXPECT_EQ(g_generator.separator, " ");
    EXPECT_EQ(g_generator.separator_words[0], 0u);
    EXPECT_EQ(g_generator.separator_words[1], 0u);
    EXPECT_EQ(g_generator.part_count, 3u);
    // The generator is offered the whole scratch as its output room.
    EXPECT_EQ(g_generator.out_size, scratch_size_);
}

TEST_F(SaveLobby, AGeneratedNameLongerThanTheScratchStaysInsideIt) {
    // With 10 bytes of room and a claimed 15, the result is still cut to 9 letters plus a
    // terminator, and 10 bytes are reported used.
    hooks_.set_scratch(10);
    g_generator.answer_length = 15; // claims more than it was given room for
    u64 bytes = 0;
    EXPECT_EQ(text_of(run("GENERATE_COLONY_NAME", none(), {}, &bytes)), "Brassbear");
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(g_generator.out_size, 10u);
}

// ---- lobby ----

TEST_F(SaveLobby, WithoutALobbyNothingIsOwnedOrSelf) {
    // The lobby record is all zero from calloc here.
    EXPECT_TRUE(is_bool(run("HAS_LOBBY"), false));
    const property_value users = run("LOBBY_USERS");
    EXPECT_EQ(users.type, PROPERTY_TYPED_POINTER);
    EXPECT_EQ(users.type_hash, LOBBY_MEMBER);
    EXPECT_EQ(users.count, 0u);
    const property_value owner = run("LOBBY_OWNER");
    EXPECT_EQ(owner.type_hash, LOBBY_MEMBER);
    // The owner is a one-element member with id 0, not an empty list.
    EXPECT_EQ(owner.count, 1u);
    EXPECT_EQ(owner.payload, 0u);
    EXPECT_EQ(text_of(run("LOBBY_NAME")), "");
    // Id 0 stands for nobody: the unknown local user does not own the absent lobby.
    EXPECT_TRUE(is_bool(run("LOBBY_SELF.IS_OWNER"), false));
    EXPECT_TRUE(is_bool(run("LOBBY_OWNER.IS_SELF"), false));
}

TEST_F(SaveLobby, MembersAreReadFromTheLobbyRecord) {
    u64 ids[3] = {0xA1, 0xB2, 0xC3};
    // The users list points at the local ids array with count and capacity 3.
    state_->lobby.users = {ids, 3, 3};
    state_->lobby.owner = 0xB2;
    state_->lobby.local_user = 0xA1;
    set_small(&state_->lobby.lobby_name, "lobby-17");
    EXPECT_TRUE(is_bool(run("HAS_LOBBY"), true));
    EXPECT_EQ(text_of(run("LOBBY_NAME")), "lobby-17");
    const property_value users = run("LOBBY_USERS");
    EXPECT_EQ(users.count, 3u);
    EXPECT_EQ(users.payload, (u64)(uintptr_t)ids);
    // The first member of a list stands for it.
    EXPECT_TRUE(is_bool(run("LOBBY_USERS.IS_SELF"), true));
    EXPECT_TRUE(is_bool(run("LOBBY_USERS.IS_OWNER"), false));
    // With count 1 the payload is the id itself, not the array.
    state_->lobby.users.count = 1;
    EXPECT_EQ(run("LOBBY_USERS").payload, 0xA1u);

    struct row {
        u64 local_user;
        bool owns;
    } rows[] = {{0xA1, false}, {0xB2, true}};
    for (const row& r : rows) {
        state_->lobby.local_user = r.local_user;
        EXPECT_TRUE(is_bool(run("LOBBY_SELF.IS_OWNER"), r.owns)) << r.local_user;
        EXPECT_TRUE(is_bool(run("LOBBY_OWNER.IS_SELF"), r.owns)) << r.local_user;
        EXPECT_TRUE(is_bool(run("LOBBY_SELF.IS_SELF"), true)) << r.local_user;
    }
}

TEST_F(SaveLobby, MemberNameIsLowerCaseHexWithoutLeadingZeros) {
    struct row {
        u64 id;
        const char* text;
    } rows[] = {{0x1, "0x1"},
                {0xDEADBEEF, "0xdeadbeef"},
                {0x00F0000000000001ull, "0xf0000000000001"},
                {~0ull, "0xffffffffffffffff"}};
    for (const row& r : rows) {
        u64 bytes = 0;
        EXPECT_EQ(text_of(run("NAME", member(r.id), {}, &bytes)), r.text);
        // The bytes used are the text plus its terminator, so "0x1" takes 4.
        EXPECT_EQ(bytes, std::strlen(r.text) + 1);
    }
    hooks_.set_scratch(10);
    u64 bytes = 0;
    // With 10 bytes, "0x" and 7 digits fit before the terminator.
    EXPECT_EQ(text_of(run("NAME", member(~0ull), {}, &bytes)), "0xfffffff");
    EXPECT_EQ(bytes, 10u);
}

TEST_F(SaveLobby, MemberReadersOfAnotherValueAnswerNothing) {
    // A list with count 0, and a list of count 2 whose pointer payload is 0.
    property_value empty_list = member(0);
    empty_list.count = 0;
    property_value null_list = member(0);
    null_list.count = 2;
    const property_value wrong[] = {u64_value(0xA1), empty_list, null_list};
    state_->lobby.local_user = 0xA1;
    for (const property_value& self : wrong) {
        property_value out{};
        property_chain_call call{};
        // The lobby record is handed over through user_data, which is how the readers reach it
        // when called directly.
        call.user_data = &state_->lobby;
        call.self = self;
        call.result = &out;
        call.scratch = scratch_;
        call.scratch_capacity = sizeof(scratch_);
        EXPECT_EQ(property_fn_NAME_LOBBY(&call), 0u);
        EXPECT_EQ(out.type, PROPERTY_NONE);
        // For these values IS_SELF answers false, not none.
        property_fn_IS_SELF(&call);
        EXPECT_TRUE(is_bool(out, false));
    }
}

// The requests go to the core bus, where the module driving the networking module takes them.
class LobbyRequests : public SaveLobby {
  protected:
    // A fresh core context replaces g_core, and the old one is saved to restore later. The mailbox
    // subscribes to the tether group, so the requests posted during a test land in box_.
    void SetUp() override {
        SaveLobby::SetUp();
        saved_core_ = g_core;
        core_context_init(&core_);
        g_core = &core_;
        box_ = message_bus_get_mailbox(&g_core->bus);
        bus_message group{};
        group.message_id = TETHER_MSG_GROUP;
        mailbox_subscribe(box_, &group, 0);
    }
    // Undoes SetUp in reverse: frees the batch, destroys the core context, restores g_core, then
    // runs the base TearDown.
    void TearDown() override {
        array_free(&batch_);
        core_context_destroy(&core_);
        g_core = saved_core_;
        SaveLobby::TearDown();
    }
    // Drains the mailbox into batch_ and copies the messages out, so each call returns only what
    // was posted since the last call.
    std::vector<bus_message> posted() {
        mailbox_poll(box_, &batch_);
        return std::vector<bus_message>(batch_.data, batch_.data + batch_.count);
    }
    core_context core_{};
    core_context* saved_core_ = nullptr;
    mailbox* box_ = nullptr;
    core_array<bus_message> batch_{};
};

TEST_F(LobbyRequests, CreatePostsTheNameCutTo59AndTheFlag) {
    struct row {
        std::string name;
        std::vector<property_value> extra;
        u8 flag;
    } rows[] = {
        {std::string(70, 'n'), {bool_value(true)}, 1}, {"friends", {bool_value(false)}, 0}, {"solo", {}, 0}};
    for (const row& r : rows) {
        std::vector<property_value> args = {text_value(r.name.c_str())};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        const char* chain =
            args.size() == 2 ? "TETHER_LOBBY_CREATE(ARG('0'), ARG('1'))" : "TETHER_LOBBY_CREATE(ARG('0'))";
        // The u64 self, 77, must come back unchanged as the result.
        const property_value back = run(chain, u64_value(77), args);
        EXPECT_EQ(back.type, PROPERTY_U64) << r.name;
        EXPECT_EQ(back.payload, 77u) << r.name;
        const std::vector<bus_message> got = posted();
        ASSERT_EQ(got.size(), 1u) << r.name;
        EXPECT_EQ(got[0].message_id, 0x99960002u);
        // Expected payload: the name from byte 0 cut to 59 bytes, the flag at byte 60, and zeros
        // elsewhere up to 128 bytes.
        u8 expected[128] = {};
        std::memcpy(expected, r.name.data(), std::min<u64>(r.name.size(), 59));
        expected[60] = r.flag;
        EXPECT_EQ(std::memcmp(got[0].payload, expected, sizeof(expected)), 0) << r.name;
    }
}

TEST_F(LobbyRequests, DestroyPostsAnEmptyRequestAndPassesItsSelfOn) {
    u16 id = 9;
    property_value self{};
    // self is an entity value holding id 9 of the UI kind.
    property_value_set_entities(&self, &id, UI, 1);
    const property_value back = run("TETHER_LOBBY_DESTROY", self);
    EXPECT_EQ(back.type, PROPERTY_ENTITY);
    EXPECT_EQ(back.type_hash, UI);
    EXPECT_EQ(back.payload, 9u);
    const std::vector<bus_message> got = posted();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message_id, 0x99960003u);
    // The first 128 payload bytes of the destroy request are all zero.
    const u8 zero[128] = {};
    EXPECT_EQ(std::memcmp(got[0].payload, zero, sizeof(zero)), 0);
}

TEST_F(SaveLobby, EndpointTestsLookForTheirKind) {
    // Kind 2 anywhere in the list turns on the first test and kind 3 the second. Order does not
    // matter, other kinds are ignored, and an empty list turns both off.
    struct row {
        std::vector<u32> kinds;
        bool steam, eos;
    } rows[] = {{{}, false, false},
                {{2}, true, false},
                {{3}, false, true},
                {{1, 3, 2}, true, true},
                {{1, 4}, false, false}};
    for (const row& r : rows) {
        g_endpoints = r.kinds;
        EXPECT_TRUE(is_bool(run("IS_ENDPOINT_STEAM"), r.steam)) << r.kinds.size();
        EXPECT_TRUE(is_bool(run("IS_ENDPOINT_EOS"), r.eos)) << r.kinds.size();
    }
}

} // namespace
