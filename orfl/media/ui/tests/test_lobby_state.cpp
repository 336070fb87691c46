// The lobby record: the five lobby events applied by hand, the limits on what the network can
// send, and two tether objects over the online-service stand-in whose bus messages, applied in
// order, give the lobby each of them holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <cstring>
#include <string>
#include <vector>

#include "core/tests/support/testkit.h"
#include "orfl/media/ui/lobby_state.h"
#include "tether/tests/tether_fixture.h"

namespace {

// Builds a tether-group bus message with the given event number, copies the id into payload bytes
// 0 to 7 in native byte order and puts the self flag in byte 8. The rest of the payload stays zero
// from m{}. The tests use 4 as entering, 5 as emptying, 6 as adding a member, 7 as removing one
// and 8 as setting the owner.
bus_message event(u32 number, u64 id = 0, u8 is_self = 0) {
    bus_message m{};
    m.message_id = TETHER_MSG_GROUP | number;
    std::memcpy(m.payload, &id, sizeof id);
    m.payload[8] = is_self;
    return m;
}

// The name overwrites the id bytes, which are zero here, and is cut at 60 bytes. A shorter name is
// terminated by the zeroed payload behind it, while a name of 60 or more bytes has no terminator
// inside the copied part.
bus_message entered(const std::string& name) {
    bus_message m = event(4);
    std::memcpy(m.payload, name.data(), name.size() < 60 ? name.size() : 60);
    return m;
}

// Each search restarts one byte after the last hit, so overlapping matches count: "aa" occurs
// twice in "aaa".
u64 occurrences(const std::string& text, const std::string& part) {
    u64 n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Copies the member ids in stored order, so whole lists, including their order, can be compared
// with EXPECT_EQ.
std::vector<u64> users(const lobby_state& lobby) {
    return std::vector<u64>(lobby.users.data, lobby.users.data + lobby.users.count);
}

class LobbyState : public testing::Test {
  protected:
    void SetUp() override { lobby_state_init(&lobby_); }
    void TearDown() override { lobby_state_release(&lobby_); }
    bool apply(const bus_message& m) { return lobby_state_on_event(&lobby_, &m); }
    // Each id goes in through event 6 with the self flag 0, so the local user is left as it was.
    void members(std::initializer_list<u64> ids) {
        for (u64 id : ids)
            apply(event(6, id));
    }
    lobby_state lobby_{};
};

TEST_F(LobbyState, OnlyTheFiveLobbyEventsAreApplied) {
    struct row {
        u32 id;
        bool handled;
    };
    const row cases[] = {
        {TETHER_MSG_GROUP | 1, false},
        {TETHER_MSG_GROUP | 2, false},
        {TETHER_MSG_GROUP | 3, false},
        {TETHER_MSG_GROUP | 4, true},
        {TETHER_MSG_GROUP | 5, true},
        {TETHER_MSG_GROUP | 6, true},
        {TETHER_MSG_GROUP | 7, true},
        {TETHER_MSG_GROUP | 8, true},
        {TETHER_MSG_GROUP | 9, false},
        // Another group with the same number, and the number alone.
        {PLAYFRONT_MSG_GROUP | 6, false},
        {6, false},
    };
    for (const row& c : cases) {
        // The record is rebuilt for every case, so an event wrongly applied in one case cannot
        // show up in the next.
        lobby_state_release(&lobby_);
        lobby_state_init(&lobby_);
        // The message carries an id, a set self flag and text at byte 9, so an event that is
        // wrongly applied would leave a trace in the name, the members, the owner or the local
        // user.
        bus_message m = event(0, 0x55, 1);
        m.message_id = c.id;
        std::memcpy(m.payload + 9, "name", 5);
        EXPECT_EQ(apply(m), c.handled) << std::hex << c.id;
        // Handled events are only checked for their return value here; their effects are covered
        // by the tests below.
        if (c.handled) continue;
        EXPECT_STREQ(small_string_cstr(&lobby_.lobby_name), "") << std::hex << c.id;
        EXPECT_EQ(lobby_.users.count, 0u);
        EXPECT_EQ(lobby_.owner, 0u);
        EXPECT_EQ(lobby_.local_user, 0u);
    }
}

TEST_F(LobbyState, EnteringChangesOnlyTheName) {
    members({7});
    apply(event(8, 7));
    // With the self flag set, adding 9 also makes 9 the local user.
    apply(event(6, 9, 1));
    ASSERT_TRUE(apply(entered("second")));
    EXPECT_STREQ(small_string_cstr(&lobby_.lobby_name), "second");
    EXPECT_EQ(users(lobby_), (std::vector<u64>{7, 9}));
    EXPECT_EQ(lobby_.owner, 7u);
    EXPECT_EQ(lobby_.local_user, 9u);
}

TEST_F(LobbyState, RemovalMovesTheLastMemberIntoThePlace) {
    const u64 A = 0xA, B = 0xB, C = 0xC, D = 0xD;
    struct row {
        std::vector<u64> before;
        u64 removed;
        std::vector<u64> after;
    };
    // With {A, B, A, C} and A removed, the A at index 0 takes the last value C, giving {C, B, A}.
    // The trailing A is then the last entry and simply drops, giving {C, B}.
    const row cases[] = {
        {{A, B, C, D}, B, {A, D, C}},
        {{A, B, C, D}, D, {A, B, C}},
        {{A, B, C, D}, 0x99, {A, B, C, D}},
        {{A, B, A, C}, A, {C, B}}, // every occurrence goes
        {{B, B}, B, {}},
        {{}, A, {}},
    };
    for (const row& c : cases) {
        // Event 5 empties the record, so each case starts from no members.
        apply(event(5));
        for (u64 id : c.before)
            apply(event(6, id));
        EXPECT_TRUE(apply(event(7, c.removed)));
        EXPECT_EQ(users(lobby_), c.after) << c.removed;
    }
}

TEST_F(LobbyState, OwnerAndSelfSurviveTheirRemoval) {
    apply(event(8, 3));
    apply(event(6, 3, 1));
    apply(event(6, 3)); // an id added twice stands twice
    EXPECT_EQ(users(lobby_), (std::vector<u64>{3, 3}));
    // A single removal takes both copies of 3, yet the owner and local-user fields keep their
    // value.
    apply(event(7, 3));
    EXPECT_EQ(lobby_.users.count, 0u);
    EXPECT_EQ(lobby_.owner, 3u);
    EXPECT_EQ(lobby_.local_user, 3u);
    // Owner 0 means no lobby while name and members stay.
    apply(entered("kept"));
    members({4});
    // Owner 0 is written as it comes; the name and members are not touched by event 8.
    apply(event(8, 0));
    EXPECT_EQ(lobby_.owner, 0u);
    EXPECT_STREQ(small_string_cstr(&lobby_.lobby_name), "kept");
    EXPECT_EQ(users(lobby_), (std::vector<u64>{4}));
}

TEST_F(LobbyState, LongNamesUseTheHeapFormWhichEmptyingKeeps) {
    // This 27-character name is too long for the inline form, so the name moves to a heap block.
    const std::string long_name = "a-lobby-id-of-27-characters";
    apply(entered(long_name));
    ASSERT_TRUE(small_string_is_heap(&lobby_.lobby_name));
    EXPECT_EQ(small_string_cstr(&lobby_.lobby_name), long_name);
    // The heap address is kept so the test can show later that the same block is reused.
    const char* block = lobby_.lobby_name.heap.data;
    members({1, 2});
    apply(event(8, 1));
    ASSERT_TRUE(apply(event(5)));
    EXPECT_TRUE(small_string_is_heap(&lobby_.lobby_name));
    EXPECT_STREQ(small_string_cstr(&lobby_.lobby_name), "");
    EXPECT_EQ(lobby_.users.count, 0u);
    EXPECT_NE(lobby_.users.capacity, 0u); // storage kept for the next lobby
    EXPECT_EQ(lobby_.owner, 0u);
    EXPECT_EQ(lobby_.local_user, 0u);
    // After emptying, a short name is written into the kept heap block rather than back inline.
    apply(entered("short"));
    EXPECT_EQ(lobby_.lobby_name.heap.data, block);
    EXPECT_STREQ(small_string_cstr(&lobby_.lobby_name), "short");
    // 18 characters stay inline in a fresh record.
    lobby_state fresh;
    lobby_state_init(&fresh);
    const bus_message m = entered(std::string(18, 'x'));
    lobby_state_on_event(&fresh, &m);
    EXPECT_FALSE(small_string_is_heap(&fresh.lobby_name));
    lobby_state_release(&fresh);
}

TEST_F(LobbyState, TheIdTextStopsAtItsFieldEvenWithoutATerminator) {
    struct row {
        std::string sent; // payload bytes from 0; the rest of the payload is filled with 'z'
        std::string kept;
    };
    // "ab\0cd" stops at the embedded zero. Sixty or more 'q's keep 59, because the 60th byte is
    // never read, so the 'z' filler behind it cannot leak in.
    const row cases[] = {
        {std::string("ab\0cd", 5), "ab"},
        {std::string(59, 'q') + std::string(1, '\0'), std::string(59, 'q')},
        {std::string(60, 'q'), std::string(59, 'q')},
        {std::string(128, 'q'), std::string(59, 'q')},
    };
    for (const row& c : cases) {
        bus_message m = event(4);
        // The 'z' filler makes any read past the id field show up in the kept text.
        std::memset(m.payload, 'z', sizeof m.payload);
        // At most 128 bytes are copied, so the 128-byte case fills everything from byte 0 on.
        std::memcpy(m.payload, c.sent.data(), c.sent.size() < 128 ? c.sent.size() : 128);
        ASSERT_TRUE(apply(m));
        EXPECT_EQ(std::string(small_string_cstr(&lobby_.lobby_name)), c.kept) << c.sent.size();
    }
}

TEST_F(LobbyState, TheMemberListHasACeilingThatIsLoggedOnce) {
    testkit::print_capture out;
    // Id i lands at index i - 1 until the ceiling is reached, so the last slot holds
    // LOBBY_USERS_MAX.
    for (u64 id = 1; id <= LOBBY_USERS_MAX + 10; ++id)
        apply(event(6, id, id == LOBBY_USERS_MAX + 5 ? 1 : 0));
    ASSERT_EQ(lobby_.users.count, LOBBY_USERS_MAX);
    EXPECT_EQ(lobby_.users.data[LOBBY_USERS_MAX - 1], LOBBY_USERS_MAX);
    // The self flag of a dropped member still names the local user.
    EXPECT_EQ(lobby_.local_user, LOBBY_USERS_MAX + 5);
    const std::string text = out.take();
    EXPECT_EQ(occurrences(text, "Lobby member list full"), 1u) << text;
    // A removal makes room again; emptying resets the notice.
    apply(event(7, 1));
    apply(event(6, 0x77));
    EXPECT_EQ(lobby_.users.data[LOBBY_USERS_MAX - 1], 0x77u);
    apply(event(5));
    // Overflowing by one after emptying prints the notice again. This take holds only text printed
    // since the earlier one, so the count is 1.
    for (u64 id = 1; id <= LOBBY_USERS_MAX + 1; ++id)
        apply(event(6, id));
    EXPECT_EQ(occurrences(out.take(), "Lobby member list full"), 1u);
}

// ---- over tether ----------------------------------------------------------------------------

class LobbyOverTether : public TetherTest {
  protected:
    // Each handle logs in as its own user; the messages posted by the logins are then discarded so
    // the records see only lobby events.
    void SetUp() override {
        TetherTest::SetUp();
        a_ = create();
        b_ = create();
        user_a_ = login(a_, "lobby-state-a");
        user_b_ = login(b_, "lobby-state-b");
        take_messages();
        lobby_state_init(&seen_by_a_);
        lobby_state_init(&seen_by_b_);
    }
    void TearDown() override {
        lobby_state_release(&seen_by_a_);
        lobby_state_release(&seen_by_b_);
        tether_tether_destroy(a_);
        tether_tether_destroy(b_);
        TetherTest::TearDown();
    }
    // Applies every message posted since the last call to the record.
    void deliver(lobby_state* record) {
        for (const tether_seen& s : take_messages())
            lobby_state_on_event(record, &s.message);
    }
    // Reads the first eight bytes of the handle's pointer value as the u64 form the record stores
    // for users.
    static u64 id_of(EOS_ProductUserId user) {
        u64 id = 0;
        std::memcpy(&id, &user, sizeof id);
        return id;
    }
    // The record holds what tether holds for the handle.
    void expect_same(const lobby_state& record, tether_handle* handle, const char* who) {
        // The ASSERT_NE returns from this helper only, so the calling test goes on after a
        // failure.
        const tether_lobby* lobby = tether_tether_get_active_lobby(handle);
        ASSERT_NE(lobby, nullptr) << who;
        EXPECT_STREQ(small_string_cstr(&record.lobby_name), lobby->lobby_id) << who;
        std::vector<u64> members;
        // Member ids are rebuilt in tether's order, so this comparison also checks that the record
        // keeps the same order.
        for (u32 i = 0; i < lobby->members.count; ++i)
            members.push_back(id_of(lobby->members.data[i]));
        EXPECT_EQ(users(record), members) << who;
        EXPECT_EQ(record.owner, id_of(lobby->owner)) << who;
        EXPECT_EQ(record.local_user, id_of(handle->eos->local_user)) << who;
    }

    tether_handle* a_ = nullptr;
    tether_handle* b_ = nullptr;
    EOS_ProductUserId user_a_ = nullptr;
    EOS_ProductUserId user_b_ = nullptr;
    lobby_state seen_by_a_{};
    lobby_state seen_by_b_{};
};

TEST_F(LobbyOverTether, CreateJoinAndLeaveGiveWhatTetherHolds) {
    ASSERT_NE(create_lobby(a_, "lobby-of-a"), nullptr);
    deliver(&seen_by_a_);
    expect_same(seen_by_a_, a_, "creator");
    EXPECT_EQ(seen_by_a_.owner, id_of(user_a_));
    EXPECT_EQ(users(seen_by_a_), (std::vector<u64>{id_of(user_a_)}));

    ASSERT_NE(join_lobby(b_, "lobby-of-a"), nullptr);
    deliver(&seen_by_b_);
    expect_same(seen_by_b_, b_, "joiner");
    EXPECT_EQ(seen_by_b_.owner, id_of(user_a_));
    EXPECT_EQ(seen_by_b_.local_user, id_of(user_b_));

    // The creator hears of the new member at its next update.
    tether_tether_update(a_);
    deliver(&seen_by_a_);
    expect_same(seen_by_a_, a_, "creator after the join");
    EXPECT_EQ(users(seen_by_a_), (std::vector<u64>{id_of(user_a_), id_of(user_b_)}));

    // Leaving empties the leaver's record; the owner sees the member go.
    tether_lobby_destroy(tether_tether_get_active_lobby(b_));
    deliver(&seen_by_b_);
    EXPECT_STREQ(small_string_cstr(&seen_by_b_.lobby_name), "");
    EXPECT_EQ(seen_by_b_.users.count, 0u);
    EXPECT_EQ(seen_by_b_.owner, 0u);
    EXPECT_EQ(seen_by_b_.local_user, 0u);
    tether_tether_update(a_);
    deliver(&seen_by_a_);
    expect_same(seen_by_a_, a_, "creator after the leave");
    EXPECT_EQ(users(seen_by_a_), (std::vector<u64>{id_of(user_a_)}));

    // Destroying the creator's lobby resets the owner and the members of its record.
    tether_lobby_destroy(tether_tether_get_active_lobby(a_));
    deliver(&seen_by_a_);
    EXPECT_EQ(seen_by_a_.owner, 0u);
    EXPECT_EQ(seen_by_a_.users.count, 0u);
}

// ---- fuzz seeds ----

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(LobbyEventFuzzCorpus, SeedsAndTheirCutsReplayClean) {
    // Each seed file is replayed, together with cut copies made by the listed cut rules, through
    // the lobby fuzz entry point. Any seed that returns nonzero is named in the failure, and at
    // least five seeds must be found.
    const testkit::corpus_replay replay =
        testkit::replay_corpus(KM_LOBBY_CORPUS_DIR, LLVMFuzzerTestOneInput, {0, 1, testkit::CUT_HALF});
    EXPECT_EQ(replay.nonzero, std::vector<std::string>{});
    EXPECT_GE(replay.seeds, 5u);
}

} // namespace
