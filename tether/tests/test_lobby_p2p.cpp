// tether over the in-process service: the object and its login, one lobby with its members and
// the tether messages, and peer-to-peer messages with hostile packets.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tether/tests/tether_fixture.h"

namespace {

using ms = std::chrono::milliseconds;

// ---- Object and login -----------------------------------------------------------------------

TEST_F(TetherTest, SocketNameJoinsVersionAndNameWithDotsReplaced) {
    // Each case gives a product name, a version and the socket name expected for them.
    struct {
        const char* version;
        const char* name;
        const char* socket;
    } cases[] = {
        {"1.2.0", "Game", "1x2x0Game"},
        {"0.9.1", "Game", "0x9x1Game"},
        // Cut to 31 characters before the dots are replaced.
        {"1.2.3.4.5.6.7.8.9.", "ProductNameThatIsLong", "1x2x3x4x5x6x7x8x9xProductNameTh"},
    };
    // The third case shows the cut. "1.2.3.4.5.6.7.8.9." is 18 characters, so only 13 characters
    // of the name fit in 31, giving "ProductNameTh". The dots become 'x' only after the cut.
    for (auto& c : cases) {
        tether_handle* handle = create(c.name, c.version);
        ASSERT_NE(handle, nullptr);
        // ApiVersion is 1 in every case.
        EXPECT_STREQ(handle->eos->socket_id.SocketName, c.socket);
        EXPECT_EQ(handle->eos->socket_id.ApiVersion, 1);
        tether_tether_destroy(handle);
    }
    // Counted across all three handles and their destroys.
    EXPECT_EQ(standin_eos_version_errors(), 0u);
}

TEST_F(TetherTest, CreationAnnouncesTheObject) {
    tether_handle* handle = create();
    // Creation posts exactly one message before anything else is done.
    auto seen = take_messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].number, (u32)TETHER_EVENT_CREATED);
    tether_handle* announced;
    // The payload holds the handle pointer; memcpy reads it without assuming the payload is
    // aligned for a pointer.
    std::memcpy(&announced, seen[0].message.payload, sizeof announced);
    EXPECT_EQ(announced, handle);
    // A fresh handle reports 1 here; the tests below see 0 once a login has been tried.
    EXPECT_EQ(tether_tether_eos_product_user_id_needs_reauth(handle), 1);
    EXPECT_EQ(tether_tether_get_active_lobby(handle), nullptr);
    tether_tether_destroy(handle);
}

TEST_F(TetherTest, WithoutAPlatformEveryOperationFailsAtOnce) {
    // Makes platform initialization fail for this create only; the result is set back to success
    // right after.
    standin_eos_set_initialize_result(EOS_InvalidParameters);
    tether_handle* handle = create();
    standin_eos_set_initialize_result(EOS_Success);
    ASSERT_NE(handle, nullptr);
    // The handle is still made, with no platform, and still announced.
    EXPECT_EQ(handle->eos->platform, nullptr);
    ASSERT_EQ(take_messages().size(), 1u);

    // Each call below returns without a platform: no user, no lobby and no message.
    tether_tether_set_eos_product_user_id(handle, TETHER_CREDENTIAL_EPIC_TOKEN, (const u8*)"nobody", 0);
    EXPECT_EQ(handle->eos->local_user, nullptr);
    EXPECT_EQ(create_lobby(handle, "x"), nullptr);
    tether_tether_update(handle);
    tether_received_message out{};
    // EOS_NotFound with data left null, the same result as an empty queue.
    EXPECT_EQ(tether_tether_recv(handle, &out), EOS_NotFound);
    EXPECT_EQ(out.data, nullptr);
    auto message = tether_make_message(20, 1);
    tether_message m{message.data(), 0, 0, nullptr};
    // A broadcast of a 20-byte message on channel 0; the test only requires that the call returns.
    tether_tether_send(handle, &m);
    tether_tether_destroy(handle);
}

TEST_F(TetherTest, LoginCreatesTheProductUserWhenNoneExists) {
    tether_handle* handle = create();
    // The account starts with no product user on the service.
    ASSERT_EQ(standin_eos_find_user(EOS_ECT_EPIC, "fresh-account-1"), nullptr);
    // The service records the text itself as the token, with 999 given as the length here and 0
    // below.
    tether_tether_set_eos_product_user_id(handle, TETHER_CREDENTIAL_EPIC_TOKEN, (const u8*)"fresh-account-1",
                                          999);
    EOS_ProductUserId created = standin_eos_find_user(EOS_ECT_EPIC, "fresh-account-1");
    ASSERT_NE(created, nullptr);
    // The user created by the login becomes the handle's local user.
    EXPECT_EQ(handle->eos->local_user, created);
    EXPECT_EQ(standin_eos_last_login_type(), EOS_ECT_EPIC);
    EXPECT_STREQ(standin_eos_last_login_token(), "fresh-account-1");
    // The second login finds the user at once.
    tether_tether_set_eos_product_user_id(handle, TETHER_CREDENTIAL_EPIC_TOKEN, (const u8*)"fresh-account-1",
                                          0);
    EXPECT_EQ(handle->eos->local_user, created);
    tether_tether_destroy(handle);
}

TEST_F(TetherTest, CredentialTypesMapToTheServiceForms) {
    tether_handle* handle = create();
    // The ticket bytes reach the service as upper-case hex: 0x00, 0xAB, 0x7F, 0x10 give
    // "00AB7F10".
    const u8 ticket[] = {0x00, 0xAB, 0x7F, 0x10};
    struct {
        i32 type;
        i32 service_type;
        const char* token;
        bool logged_in;
    } cases[] = {
        {TETHER_CREDENTIAL_STEAM_TICKET, EOS_ECT_STEAM_APP_TICKET, "00AB7F10", true},
        {TETHER_CREDENTIAL_GOG_TICKET, EOS_ECT_GOG_SESSION_TICKET, "00AB7F10", true},
        {7, EOS_ECT_DEVICEID_ACCESS_TOKEN, "", false},
    };
    // Type 7 is unknown: the service is asked for the device-id form with an empty token, and no
    // user results.
    for (auto& c : cases) {
        tether_tether_set_eos_product_user_id(handle, c.type, ticket, sizeof ticket);
        EXPECT_EQ(standin_eos_last_login_type(), c.service_type) << c.type;
        EXPECT_STREQ(standin_eos_last_login_token(), c.token) << c.type;
        EXPECT_EQ(handle->eos->local_user != nullptr, c.logged_in) << c.type;
        // Reauth stays 0 after every attempt, failed ones included.
        EXPECT_EQ(tether_tether_eos_product_user_id_needs_reauth(handle), 0);
    }
    tether_tether_destroy(handle);
}

TEST_F(TetherTest, RefusedLoginLeavesNoUser) {
    tether_handle* handle = create();
    // A good login comes first, so the refused one must clear an existing user.
    login(handle, "refused-then");
    standin_eos_set_login_result(EOS_InvalidCredentials);
    tether_tether_set_eos_product_user_id(handle, TETHER_CREDENTIAL_EPIC_TOKEN, (const u8*)"refused-then", 0);
    // The refused login removes the user, and creating a lobby then fails for lack of one.
    EXPECT_EQ(handle->eos->local_user, nullptr);
    EXPECT_EQ(tether_tether_eos_product_user_id_needs_reauth(handle), 0);
    EXPECT_EQ(create_lobby(handle, "refused"), nullptr);
    // A user creation that fails leaves none either.
    standin_eos_set_login_result(EOS_Success);
    // Login succeeds but the user has to be created, and that creation is refused.
    standin_eos_set_create_user_result(EOS_AccessDenied);
    tether_tether_set_eos_product_user_id(handle, TETHER_CREDENTIAL_EPIC_TOKEN, (const u8*)"never-created",
                                          0);
    EXPECT_EQ(handle->eos->local_user, nullptr);
    tether_tether_destroy(handle);
}

TEST_F(TetherTest, ExpiryNoticeAsksForANewLogin) {
    tether_handle* handle = create();
    EOS_ProductUserId user = login(handle, "expiring");
    EXPECT_EQ(tether_tether_eos_product_user_id_needs_reauth(handle), 0);
    standin_eos_inject_auth_expiration(user);
    EXPECT_EQ(tether_tether_eos_product_user_id_needs_reauth(handle), 0); // delivered only by a tick
    tether_tether_update(handle);
    EXPECT_EQ(tether_tether_eos_product_user_id_needs_reauth(handle), 1);
    // A new login clears the flag that the expiry set.
    login(handle, "expiring");
    EXPECT_EQ(tether_tether_eos_product_user_id_needs_reauth(handle), 0);
    tether_tether_destroy(handle);
}

TEST_F(TetherTest, WaitsOnTheServiceAreBounded) {
    tether_handle* handle = create();
    login(handle, "patient");
    // 50 ms per wait; with answering off, every call that waits on the service times out.
    g_tether_limits.eos_wait_ms = 50;
    standin_eos_set_answering(0);
    const auto start = std::chrono::steady_clock::now();
    // Both this lobby creation and the login below give up after the bound.
    EXPECT_EQ(create_lobby(handle, "silent"), nullptr);
    tether_tether_set_eos_product_user_id(handle, TETHER_CREDENTIAL_EPIC_TOKEN, (const u8*)"patient", 0);
    EXPECT_EQ(handle->eos->local_user, nullptr);
    // The two timed-out calls together finish well under 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, ms(2000));
    // A timeout writes "did not answer" to the log output.
    EXPECT_NE(take_output().find("did not answer"), std::string::npos);
    standin_eos_set_answering(1);
    tether_tether_destroy(handle);
}

TEST_F(TetherTest, DestroyingOneObjectKeepsTheServiceForTheOthers) {
    tether_handle* a = create();
    tether_handle* b = create();
    // Shutdowns are counted from this point, so earlier tests do not affect the checks.
    const u32 shutdowns = standin_eos_shutdown_count();
    login(a, "keeper-a");
    login(b, "keeper-b");
    tether_tether_destroy(a);
    // After the first destroy the service is still initialized, and the other handle can still
    // create a lobby.
    EXPECT_TRUE(standin_eos_is_initialized());
    EXPECT_EQ(standin_eos_shutdown_count(), shutdowns);
    ASSERT_NE(create_lobby(b, "keeper"), nullptr);
    tether_tether_destroy(b);
    // The last handle's destroy shuts the service down exactly once and leaves no platform alive.
    EXPECT_FALSE(standin_eos_is_initialized());
    EXPECT_EQ(standin_eos_shutdown_count(), shutdowns + 1);
    EXPECT_EQ(standin_eos_live_platforms(), 0u);
}

// ---- Lobby ----------------------------------------------------------------------------------

class TetherLobbyTest : public TetherTest {
  protected:
    // Two handles with distinct logged-in users. Messages from creation and login are dropped, so
    // each test sees only its own.
    void SetUp() override {
        TetherTest::SetUp();
        a_ = create();
        b_ = create();
        user_a_ = login(a_, "lobby-a");
        user_b_ = login(b_, "lobby-b");
        take_messages();
    }
    void TearDown() override {
        tether_tether_destroy(a_);
        tether_tether_destroy(b_);
        TetherTest::TearDown();
    }
    tether_handle* a_ = nullptr;
    tether_handle* b_ = nullptr;
    EOS_ProductUserId user_a_ = nullptr;
    EOS_ProductUserId user_b_ = nullptr;
};

// Reduces messages to their numbers so their order can be compared as one vector.
std::vector<u32> numbers(const std::vector<tether_seen>& seen) {
    std::vector<u32> n;
    for (auto& s : seen)
        n.push_back(s.number);
    return n;
}

TEST_F(TetherLobbyTest, CreateAndJoinByIdPostTheMessagesInOrder) {
    tether_lobby* lobby = create_lobby(a_, "ab");
    ASSERT_NE(lobby, nullptr);
    // A short id is padded on the left to four characters.
    EXPECT_STREQ(lobby->lobby_id, "  ab");
    // The creator gets entered, then owner changed, then itself as an added member, in that order.
    auto seen = take_messages();
    ASSERT_EQ(numbers(seen), (std::vector<u32>{TETHER_EVENT_LOBBY_ENTERED, TETHER_EVENT_OWNER_CHANGED,
                                               TETHER_EVENT_MEMBER_ADDED}));
    EXPECT_EQ(seen[0].text(), "  ab");
    EXPECT_EQ(seen[1].user(), user_a_);
    EXPECT_EQ(seen[2].user(), user_a_);
    // Byte 8 of a member-added payload is 1 for the handle's own user and 0 for another's, as the
    // checks below on a and b show.
    EXPECT_EQ(seen[2].message.payload[8], 1);

    tether_lobby* joined = join_lobby(b_, "ab");
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(tether_tether_get_active_lobby(b_), joined);
    seen = take_messages();
    // The joiner gets the same sequence, with one member-added per member in list order: the
    // existing owner first and itself last.
    ASSERT_EQ(numbers(seen), (std::vector<u32>{TETHER_EVENT_LOBBY_ENTERED, TETHER_EVENT_OWNER_CHANGED,
                                               TETHER_EVENT_MEMBER_ADDED, TETHER_EVENT_MEMBER_ADDED}));
    EXPECT_EQ(seen[1].user(), user_a_);
    EXPECT_EQ(seen[2].user(), user_a_);
    EXPECT_EQ(seen[2].message.payload[8], 0);
    EXPECT_EQ(seen[3].user(), user_b_);
    EXPECT_EQ(seen[3].message.payload[8], 1);
    ASSERT_EQ(joined->members.count, 2u);
    EXPECT_EQ(joined->members.data[0], user_a_);
    EXPECT_EQ(joined->members.data[1], user_b_);
    EXPECT_EQ(joined->owner, user_a_);

    // The owner learns of the new member at its next update.
    EXPECT_TRUE(take_messages().empty());
    // a's handle hears of b only when it is updated.
    tether_tether_update(a_);
    seen = take_messages();
    ASSERT_EQ(numbers(seen), (std::vector<u32>{TETHER_EVENT_MEMBER_ADDED}));
    EXPECT_EQ(seen[0].user(), user_b_);
    EXPECT_EQ(seen[0].message.payload[8], 0);
    // After the update the creator's member list also holds both users.
    ASSERT_EQ(lobby->members.count, 2u);

    // Connections are accepted for the other members only.
    for (u32 i = 0; i < standin_eos_accepted_count(); ++i) {
        // Each accepted connection pairs a local user with a different remote one. It uses the
        // socket name built from the handles' version and product name.
        standin_eos_accepted accepted{};
        standin_eos_accepted_get(i, &accepted);
        EXPECT_NE(accepted.local, accepted.remote);
        EXPECT_STREQ(accepted.socket_name, "1x2x0Game");
    }
    // One acceptance per handle for its one other member: 1 + 1 = 2.
    EXPECT_EQ(standin_eos_accepted_count(), 2u);
    EXPECT_EQ(standin_eos_version_errors(), 0u);
}

TEST_F(TetherLobbyTest, AMemberLeavesWithoutEndingTheLobby) {
    ASSERT_NE(create_lobby(a_, "leave-only"), nullptr);
    tether_lobby* joined = join_lobby(b_, "leave-only");
    ASSERT_NE(joined, nullptr);
    tether_tether_update(a_);
    take_messages();
    // Destroying the lobby b joined posts lobby destroyed at once and clears b's active lobby.
    tether_lobby_destroy(joined);
    EXPECT_EQ(tether_tether_get_active_lobby(b_), nullptr);
    EXPECT_EQ(numbers(take_messages()), (std::vector<u32>{TETHER_EVENT_LOBBY_DESTROYED}));
    // The service still holds the lobby with its owner; the owner sees the member go.
    EXPECT_EQ(standin_eos_lobby_member_count("leave-only"), 1u);
    tether_tether_update(a_);
    auto seen = take_messages();
    ASSERT_EQ(numbers(seen), (std::vector<u32>{TETHER_EVENT_MEMBER_REMOVED}));
    EXPECT_EQ(seen[0].user(), user_b_);
    // After the removal the owner's list keeps only itself.
    EXPECT_EQ(tether_tether_get_active_lobby(a_)->members.count, 1u);
}

TEST_F(TetherLobbyTest, TheOwnerEndsTheLobbyForEveryone) {
    tether_lobby* lobby = create_lobby(a_, "closing");
    ASSERT_NE(join_lobby(b_, "closing"), nullptr);
    tether_tether_update(a_);
    take_messages();
    // The owner's destroy empties the lobby on the service.
    tether_lobby_destroy(lobby);
    EXPECT_EQ(standin_eos_lobby_member_count("closing"), 0u);
    EXPECT_EQ(numbers(take_messages()), (std::vector<u32>{TETHER_EVENT_LOBBY_DESTROYED}));
    // The member is told the lobby closed at its next update.
    tether_tether_update(b_);
    EXPECT_EQ(numbers(take_messages()), (std::vector<u32>{TETHER_EVENT_LOBBY_DESTROYED}));
    // The member's active lobby is cleared along with the notice.
    EXPECT_EQ(tether_tether_get_active_lobby(b_), nullptr);
}

TEST_F(TetherLobbyTest, NoticesChangeMembersAndOwner) {
    tether_lobby* lobby = create_lobby(a_, "notices");
    ASSERT_NE(lobby, nullptr);
    take_messages();
    // Each injected notice about b is queued for a and delivered at a's next update, in injection
    // order.
    standin_eos_inject_member_status(user_a_, "notices", user_b_, EOS_LMS_JOINED);
    standin_eos_inject_member_status(user_a_, "notices", user_b_, EOS_LMS_JOINED);
    standin_eos_inject_member_status(user_a_, "notices", user_b_, EOS_LMS_PROMOTED);
    standin_eos_inject_member_status(user_a_, "notices", user_b_, EOS_LMS_DISCONNECTED);
    standin_eos_inject_member_status(user_a_, "notices", user_b_, EOS_LMS_KICKED);
    standin_eos_inject_member_status(user_a_, "notices", user_b_, 42);
    tether_tether_update(a_);
    auto seen = take_messages();
    // A member reported twice is listed twice; one leave notice removes both entries; a removal
    // of an id that is not listed is still announced; unknown statuses are ignored.
    ASSERT_EQ(numbers(seen), (std::vector<u32>{TETHER_EVENT_MEMBER_ADDED, TETHER_EVENT_MEMBER_ADDED,
                                               TETHER_EVENT_OWNER_CHANGED, TETHER_EVENT_MEMBER_REMOVED,
                                               TETHER_EVENT_MEMBER_REMOVED}));
    EXPECT_EQ(seen[2].user(), user_b_);
    // The owner stays b even after b's entries are removed from the list.
    EXPECT_EQ(lobby->owner, user_b_);
    // Only a remains: both of b's entries went with the one disconnect notice.
    ASSERT_EQ(lobby->members.count, 1u);
    EXPECT_EQ(lobby->members.data[0], user_a_);

    // A closed notice needs no member; it ends the lobby for a.
    standin_eos_inject_member_status(user_a_, "notices", nullptr, EOS_LMS_CLOSED);
    tether_tether_update(a_);
    EXPECT_EQ(numbers(take_messages()), (std::vector<u32>{TETHER_EVENT_LOBBY_DESTROYED}));
    EXPECT_EQ(tether_tether_get_active_lobby(a_), nullptr);
}

TEST_F(TetherLobbyTest, RequestsThatCannotBeServedReturnNullAndPostNothing) {
    tether_handle* stranger = create();
    take_messages();
    EXPECT_EQ(create_lobby(stranger, "no-login"), nullptr); // no login
    // A null request and a zeroed one are both refused.
    EXPECT_EQ(tether_lobby_create(nullptr), nullptr);
    tether_lobby_request empty{};
    EXPECT_EQ(tether_lobby_join(&empty), nullptr);
    ASSERT_NE(create_lobby(a_, "busy"), nullptr);
    take_messages();
    EXPECT_EQ(create_lobby(a_, "busy-2"), nullptr); // a lobby is active
    // Joining while a lobby is active is refused too, even the same lobby.
    EXPECT_EQ(join_lobby(a_, "busy"), nullptr);
    // None of the refusals above posted a message.
    EXPECT_TRUE(take_messages().empty());

    // For b: first an id no lobby has, then each service step failing in turn, namely setting the
    // lobby id, the join itself, and creation.
    EXPECT_EQ(join_lobby(b_, "no-such-lobby"), nullptr);
    standin_eos_set_set_lobby_id_result(EOS_InvalidParameters);
    EXPECT_EQ(join_lobby(b_, "busy"), nullptr);
    standin_eos_set_set_lobby_id_result(EOS_Success);
    standin_eos_set_join_lobby_result(EOS_LimitExceeded);
    EXPECT_EQ(join_lobby(b_, "busy"), nullptr);
    standin_eos_set_join_lobby_result(EOS_Success);
    standin_eos_set_create_lobby_result(EOS_AccessDenied);
    EXPECT_EQ(create_lobby(b_, "refused"), nullptr);
    standin_eos_set_create_lobby_result(EOS_Success);
    // Failures at the service post nothing either.
    EXPECT_TRUE(take_messages().empty());
    // Destroying a null lobby returns without effect.
    tether_lobby_destroy(nullptr);
    tether_tether_destroy(stranger);
}

TEST_F(TetherLobbyTest, LobbyIdsAreCutTo59Characters) {
    const std::string long_id(70, 'z');
    tether_lobby* lobby = create_lobby(a_, long_id.c_str());
    ASSERT_NE(lobby, nullptr);
    // The 70-character id is stored as its first 59 characters.
    EXPECT_EQ(std::string(lobby->lobby_id), std::string(59, 'z'));
    // The join uses the same 70-character id and finds the lobby, since the id is cut the same
    // way.
    ASSERT_NE(join_lobby(b_, long_id.c_str()), nullptr);
}

TEST_F(TetherLobbyTest, JoiningALobbyOfThreeListsTheOthersThenUs) {
    tether_handle* c = create();
    EOS_ProductUserId user_c = login(c, "lobby-c");
    ASSERT_NE(create_lobby(a_, "three"), nullptr);
    ASSERT_NE(join_lobby(b_, "three"), nullptr);
    tether_lobby* lobby = join_lobby(c, "three");
    ASSERT_NE(lobby, nullptr);
    // The list puts members already present first, in joining order, and the joiner last.
    ASSERT_EQ(lobby->members.count, 3u);
    EXPECT_EQ(lobby->members.data[0], user_a_);
    EXPECT_EQ(lobby->members.data[1], user_b_);
    EXPECT_EQ(lobby->members.data[2], user_c);
    tether_tether_destroy(c); // leaves the lobby first
    tether_tether_update(a_);
    // a has seen b and c join and c leave.
    EXPECT_EQ(tether_tether_get_active_lobby(a_)->members.count, 2u);
}

// ---- Peer-to-peer ---------------------------------------------------------------------------

class TetherP2PTest : public TetherLobbyTest {
  protected:
    // a creates and b joins lobby "p2p", and a learns of b at its update. From here every sent
    // packet is logged for the tests to read.
    void SetUp() override {
        TetherLobbyTest::SetUp();
        ASSERT_NE(create_lobby(a_, "p2p"), nullptr);
        ASSERT_NE(join_lobby(b_, "p2p"), nullptr);
        tether_tether_update(a_);
        take_messages();
        standin_eos_log_sends(1);
    }
    // Receives on b until a message arrives or nothing is waiting.
    std::vector<u8> receive(tether_handle* at, tether_received_message* out) {
        // The result code is not checked, only whether data was set. The length is read from bytes
        // 4 to 7 and covers the whole message, so the copy holds exactly one message. An empty
        // vector means none was ready.
        tether_tether_recv(at, out);
        if (!out->data) return {};
        u32 length;
        std::memcpy(&length, out->data + 4, 4);
        return std::vector<u8>(out->data, out->data + length);
    }
    // Puts bytes[offset, offset + size) in b's queue as if sent by from. The default socket name
    // is the one every handle here uses.
    void inject(EOS_ProductUserId from, const std::vector<u8>& bytes, u32 offset, u32 size,
                const char* socket = nullptr, u8 channel = 0) {
        standin_eos_inject_packet(user_b_, from, socket ? socket : "1x2x0Game", channel,
                                  bytes.data() + offset, size);
    }
    // A good message from a still arrives after whatever was injected before.
    void expect_good_message_after() {
        // 2000 bytes on channel 3, reliable ordered, to b: two packets after a's update.
        auto good = tether_make_message(2000, 77);
        tether_message m{good.data(), 3, TETHER_RELIABLE_ORDERED, user_b_};
        tether_tether_send(a_, &m);
        tether_tether_update(a_);
        tether_received_message out{};
        std::vector<u8> got;
        // Up to 8 calls are allowed, since a call can return without a message, for example after
        // skipping a packet; the loop stops at the first message.
        for (int i = 0; i < 8 && got.empty(); ++i)
            got = receive(b_, &out);
        EXPECT_EQ(got, good);
        EXPECT_EQ(out.sender, user_a_);
        // Nothing is left in b's queue, so no injected packet lingers into the next case.
        EXPECT_EQ(standin_eos_pending_packets(user_b_), 0u);
    }
};

TEST_F(TetherP2PTest, MessagesOfEverySizeArriveWholeAndInOrder) {
    // Sizes around the 1024-byte packet edge, plus one message of 100 packets.
    const u32 sizes[] = {8, 9, 1023, 1024, 1025, 3000, 100 * 1024};
    std::vector<std::vector<u8>> sent;
    u32 seed = 0;
    for (u32 size : sizes) {
        sent.push_back(tether_make_message(size, ++seed));
        tether_message m{sent.back().data(), 5, TETHER_RELIABLE_ORDERED, nullptr};
        tether_tether_send(a_, &m);
    }
    // Packets leave at the sender's update.
    tether_received_message none{};
    // Sends only queue packets; none reach b before a's update.
    EXPECT_EQ(tether_tether_recv(b_, &none), EOS_NotFound);
    tether_tether_update(a_);
    // Every packet holds at most 1024 bytes: ceil(L / 1024) packets, the last with the rest.
    u32 packets = 0;
    // Example: 8, 9, 1023 and 1024 need one packet each, 1025 needs two, 3000 three and 102400 a
    // hundred, 109 in all.
    for (u32 size : sizes)
        packets += (size + 1023) / 1024;
    ASSERT_EQ(standin_eos_sent_count(), packets);
    u32 index = 0;
    for (u32 size : sizes) {
        // Packets are logged in send order, each message's packets one after another.
        for (u32 offset = 0; offset < size; offset += 1024, ++index) {
            standin_eos_sent_packet p{};
            ASSERT_TRUE(standin_eos_sent_get(index, &p));
            EXPECT_EQ(p.size, std::min(1024u, size - offset)) << size << " at " << offset;
            EXPECT_EQ(p.to, user_b_);
            EXPECT_EQ(p.channel, 5);
            EXPECT_EQ(p.reliability, EOS_PR_ReliableOrdered);
            // Every packet is marked for delayed delivery.
            EXPECT_EQ(p.delayed_delivery, 1);
            EXPECT_STREQ(p.socket_name, "1x2x0Game");
        }
    }
    // Each receive yields one whole message, in the order sent, with a's user and channel 5.
    for (auto& expected : sent) {
        tether_received_message out{};
        EXPECT_EQ(receive(b_, &out), expected) << expected.size();
        EXPECT_EQ(out.sender, user_a_);
        EXPECT_EQ(out.channel, 5);
    }
    tether_received_message out{};
    // Once the queue is empty, the call returns EOS_NotFound and null data.
    EXPECT_EQ(tether_tether_recv(b_, &out), EOS_NotFound);
    EXPECT_EQ(out.data, nullptr);
}

TEST_F(TetherP2PTest, ReliabilityMapsToThePacketKind) {
    auto message = tether_make_message(16, 3);
    // 0, 1 and 2 select unreliable, reliable-unordered and reliable-ordered; 7 and -1 fall back to
    // unreliable-unordered.
    const i32 given[] = {0, 1, 2, 7, -1};
    const i32 expected[] = {EOS_PR_UnreliableUnordered, EOS_PR_ReliableUnordered, EOS_PR_ReliableOrdered,
                            EOS_PR_UnreliableUnordered, EOS_PR_UnreliableUnordered};
    for (u32 i = 0; i < 5; ++i) {
        tether_message m{message.data(), 0, given[i], user_b_};
        tether_tether_send(a_, &m);
        standin_eos_sent_packet p{};
        // Each send is logged at once, so packet i belongs to send i.
        ASSERT_TRUE(standin_eos_sent_get(i, &p));
        EXPECT_EQ(p.reliability, expected[i]) << given[i];
    }
}

TEST_F(TetherP2PTest, BroadcastGoesToEveryOtherMemberInListOrder) {
    tether_handle* c = create();
    EOS_ProductUserId user_c = login(c, "p2p-c");
    ASSERT_NE(join_lobby(c, "p2p"), nullptr);
    // a learns of c here, so its member list is a, b, c in that order.
    tether_tether_update(a_);
    standin_eos_log_sends(0);
    standin_eos_log_sends(1);
    auto message = tether_make_message(1500, 4);
    tether_message m{message.data(), 0, 1, nullptr};
    tether_tether_send(a_, &m);
    // 1500 bytes take two packets, each sent to both other members: 2 × 2 = 4.
    ASSERT_EQ(standin_eos_sent_count(), 4u);
    // The first packet goes to every member before the second goes to any.
    EOS_ProductUserId order[] = {user_b_, user_c, user_b_, user_c};
    for (u32 i = 0; i < 4; ++i) {
        standin_eos_sent_packet p{};
        standin_eos_sent_get(i, &p);
        EXPECT_EQ(p.to, order[i]);
        EXPECT_EQ(p.from, user_a_);
    }
    tether_tether_destroy(c);
}

TEST_F(TetherP2PTest, BroadcastWithoutALobbySendsNothing) {
    // b leaves the lobby, so a broadcast from b has no one to reach.
    tether_lobby_destroy(tether_tether_get_active_lobby(b_));
    auto message = tether_make_message(100, 5);
    tether_message m{message.data(), 0, 0, nullptr};
    tether_tether_send(b_, &m);
    EXPECT_EQ(standin_eos_sent_count(), 0u);
}

TEST_F(TetherP2PTest, APartialMessageWaitsForItsLastPacket) {
    auto message = tether_make_message(3000, 6);
    // The first two packets carry channel 1.
    inject(user_a_, message, 0, 1024, nullptr, 1);
    inject(user_a_, message, 1024, 1024, nullptr, 1);
    tether_received_message out{};
    // Two of three packets give no message and leave data null.
    EXPECT_EQ(tether_tether_recv(b_, &out), EOS_NotFound);
    EXPECT_EQ(out.data, nullptr);
    // The last 952 bytes (3000 - 2048) arrive on channel 9, and the message reports 9, the channel
    // of its last packet.
    inject(user_a_, message, 2048, 952, nullptr, 9);
    EXPECT_EQ(receive(b_, &out), message);
    EXPECT_EQ(out.channel, 9);
    EXPECT_EQ(out.sender, user_a_);
}

TEST_F(TetherP2PTest, PacketsOfAnotherSocketEndTheCallAndAreSkipped) {
    auto message = tether_make_message(2000, 7);
    auto foreign = tether_make_message(500, 8);
    inject(user_a_, message, 0, 1024);
    inject(user_a_, foreign, 0, 500, "OtherSocket");
    inject(user_a_, message, 1024, 976);
    tether_received_message out{};
    // The foreign packet ends this call before the message's second packet is read.
    tether_tether_recv(b_, &out);
    EXPECT_EQ(out.data, nullptr);
    // The next call skips the foreign packet and completes the message from the packets on either
    // side of it.
    EXPECT_EQ(receive(b_, &out), message);
}

TEST_F(TetherP2PTest, TheReceiveBufferOnlyGrows) {
    auto big = tether_make_message(5000, 9);
    auto small = tether_make_message(100, 10);
    tether_message m{big.data(), 0, 2, user_b_};
    tether_tether_send(a_, &m);
    tether_tether_update(a_);
    tether_received_message out{};
    ASSERT_EQ(receive(b_, &out), big);
    const u8* storage = out.data;
    // The storage and capacity after the 5000-byte message are kept for comparison.
    const u32 capacity = b_->eos->receive_buffer.capacity;
    m.data = small.data();
    tether_tether_send(a_, &m);
    tether_tether_update(a_);
    ASSERT_EQ(receive(b_, &out), small);
    // The 100-byte message lands in the same storage, and the capacity is unchanged.
    EXPECT_EQ(out.data, storage);
    EXPECT_EQ(b_->eos->receive_buffer.capacity, capacity);
}

TEST_F(TetherP2PTest, MessagesWithoutAPossibleLengthAreNotSent) {
    std::vector<u8> bytes(16, 0);
    // 0 and 7 are below the 8 bytes needed to hold the length field at bytes 4 to 7; the last is
    // one past the largest message.
    const u32 lengths[] = {0, 7, TETHER_MESSAGE_MAX_BYTES + 1};
    for (u32 length : lengths) {
        std::memcpy(bytes.data() + 4, &length, 4);
        tether_message m{bytes.data(), 0, 0, user_b_};
        tether_tether_send(a_, &m);
    }
    // None of the three went out, and the log says they were not sent.
    EXPECT_EQ(standin_eos_sent_count(), 0u);
    EXPECT_NE(take_output().find("not sent"), std::string::npos);
}

// Hostile or broken packets: each is dropped and logged, nothing is written past the message,
// and a good message still arrives afterwards.
TEST_F(TetherP2PTest, HostilePacketsAreDroppedAndLogged) {
    // c joins, and b's update adds c to b's list, so c's packets come from a member. The outsider
    // is logged in but is no member.
    tether_handle* c = create();
    EOS_ProductUserId user_c = login(c, "p2p-hostile-c");
    ASSERT_NE(join_lobby(c, "p2p"), nullptr);
    tether_tether_update(b_);
    tether_handle* outsider = create();
    EOS_ProductUserId user_x = login(outsider, "p2p-outsider");

    // Builds a message of size bytes, then overwrites its length field with stated.
    auto with_length = [](u32 size, u32 stated) {
        auto bytes = tether_make_message(size, size);
        std::memcpy(bytes.data() + 4, &stated, 4);
        return bytes;
    };
    struct step {
        EOS_ProductUserId from;
        std::vector<u8> bytes;
        u32 size;
    };
    auto m3000 = tether_make_message(3000, 11);
    auto poison = std::vector<u8>(1024, 0xFF);
    // Examples: 5 bytes cannot hold the length at bytes 4 to 7. A 500-byte first packet stating
    // 3000 is short, and so is a 500-byte middle packet after 1024. 1100 bytes exceed a packet.
    // 1024 + 600 passes a stated 1500.
    struct hostile {
        const char* what;
        std::vector<step> steps;
    } cases[] = {
        {"too short", {{user_a_, with_length(8, 5), 5}}},
        {"stated total beyond any message", {{user_a_, with_length(1024, 0xFFFFFFFFu), 1024}}},
        {"short first packet of a long message", {{user_a_, with_length(500, 3000), 500}}},
        {"longer than a packet", {{user_a_, with_length(1100, 1100), 1100}}},
        {"not a member", {{user_x, with_length(100, 100), 100}}},
        {"null sender", {{nullptr, with_length(100, 100), 100}}},
        {"overlapping continuation", {{user_a_, m3000, 1024}, {user_a_, std::vector<u8>(1100, 1), 1100}}},
        {"continuation past the end",
         {{user_a_, with_length(1024, 1500), 1024}, {user_a_, std::vector<u8>(600, 2), 600}}},
        {"short middle packet", {{user_a_, m3000, 1024}, {user_a_, std::vector<u8>(500, 3), 500}}},
        // Another member's packets never join a's message: a's message is given up, c's starts.
        {"another member's bytes",
         {{user_a_, m3000, 1024}, {user_c, poison, 1024}, {user_a_, poison, 1024}, {user_a_, poison, 952}}},
    };
    for (auto& c_case : cases) {
        SCOPED_TRACE(c_case.what);
        for (auto& s : c_case.steps)
            inject(s.from, s.bytes, 0, s.size);
        tether_received_message out{};
        // Eight calls drain every packet a case injects.
        for (int i = 0; i < 8; ++i) {
            tether_tether_recv(b_, &out);
            EXPECT_EQ(out.data, nullptr);
        }
        // No partly received message is left behind, so the good message starts fresh.
        EXPECT_EQ(b_->eos->receive_buffer.received, 0u);
        // Whatever was dropped, the length never passes the storage.
        EXPECT_LE(b_->eos->receive_buffer.length, b_->eos->receive_buffer.capacity);
        EXPECT_NE(take_output().find("dropped a packet"), std::string::npos);
        expect_good_message_after();
    }
    tether_tether_destroy(outsider);
    tether_tether_destroy(c);
}

// A first packet that states a total not larger than itself is a whole message of the packet's
// size, whatever the total says; the next message is assembled as usual.
TEST_F(TetherP2PTest, AFirstPacketStatingNoMoreThanItselfIsAWholeMessage) {
    // Each case gives a packet size and the total it states; none states more than its own size.
    struct {
        u32 size;
        u32 stated;
    } cases[] = {{600, 100}, {600, 600}, {1024, 8}, {8, 0}, {300, 7}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes stating " << c.stated);
        auto bytes = tether_make_message(c.size, c.size);
        std::memcpy(bytes.data() + 4, &c.stated, 4);
        inject(user_a_, bytes, 0, c.size);
        tether_received_message out{};
        tether_tether_recv(b_, &out);
        ASSERT_NE(out.data, nullptr);
        EXPECT_EQ(out.sender, user_a_);
        // The message length taken is the packet's size, not the stated total; for example, 600
        // bytes stating 100 give a 600-byte message.
        EXPECT_EQ(b_->eos->receive_buffer.length, c.size);
        EXPECT_EQ(b_->eos->receive_buffer.received, 0u);
        EXPECT_EQ(std::vector<u8>(out.data, out.data + c.size), bytes);
        // These packets are not logged as drops.
        EXPECT_EQ(take_output().find("dropped a packet"), std::string::npos);
        expect_good_message_after();
    }
}

// A message that fills its storage exactly (the storage grows from 1024 bytes straight to the
// 8192 of the message): a last packet longer than the room left is dropped with the message, and
// none of its bytes lands past the storage.
TEST_F(TetherP2PTest, ALongLastPacketOfAFullStorageIsDroppedInBounds) {
    auto message = tether_make_message(8192, 21);
    // Seven full packets fill 7168 of the 8192 bytes, leaving 1024 bytes of room for the last.
    for (u32 offset = 0; offset < 7168; offset += 1024)
        inject(user_a_, message, offset, 1024);
    // 1200 bytes exceed both that room and the 1024-byte packet limit.
    inject(user_a_, std::vector<u8>(1200, 0xAB), 0, 1200);
    tether_received_message out{};
    for (int i = 0; i < 4; ++i) {
        tether_tether_recv(b_, &out);
        EXPECT_EQ(out.data, nullptr);
    }
    // The storage grew to exactly 8192 bytes and no further.
    EXPECT_EQ(b_->eos->receive_buffer.capacity, 8192u);
    EXPECT_EQ(b_->eos->receive_buffer.received, 0u);
    EXPECT_NE(take_output().find("longer than a packet"), std::string::npos);
    expect_good_message_after();
}

TEST_F(TetherP2PTest, AnotherMembersCompleteMessageReplacesAnUnfinishedOne) {
    tether_handle* c = create();
    EOS_ProductUserId user_c = login(c, "p2p-interleave-c");
    ASSERT_NE(join_lobby(c, "p2p"), nullptr);
    tether_tether_update(b_);
    auto unfinished = tether_make_message(3000, 12);
    auto whole = tether_make_message(300, 13);
    // a's first 1024 bytes start a 3000-byte message that never finishes.
    inject(user_a_, unfinished, 0, 1024);
    inject(user_c, whole, 0, 300);
    tether_received_message out{};
    // c's 300-byte packet is a whole message. It is returned, and a's partial message is dropped
    // with a log line.
    EXPECT_EQ(receive(b_, &out), whole);
    EXPECT_EQ(out.sender, user_c);
    EXPECT_NE(take_output().find("gave up an incomplete message"), std::string::npos);
    tether_tether_destroy(c);
}

TEST_F(TetherP2PTest, AFailingServiceCallEndsTheCallAndKeepsThePartialMessage) {
    auto message = tether_make_message(2000, 14);
    inject(user_a_, message, 0, 1024);
    tether_received_message out{};
    // Only half the message is in, so nothing is returned yet.
    EXPECT_EQ(tether_tether_recv(b_, &out), EOS_NotFound);
    inject(user_a_, message, 1024, 976);
    standin_eos_fail_next_size_query(EOS_NoConnection);
    // The failing size query's code is returned, with no data.
    EXPECT_EQ(tether_tether_recv(b_, &out), EOS_NoConnection);
    EXPECT_EQ(out.data, nullptr);
    standin_eos_fail_next_receive(EOS_NoConnection);
    // The failing receive's code is returned as well.
    EXPECT_EQ(tether_tether_recv(b_, &out), EOS_NoConnection);
    // Neither failure lost the first packet: the message completes whole.
    EXPECT_EQ(receive(b_, &out), message);
}

} // namespace
