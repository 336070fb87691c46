#include "tether/tests/tether_fixture.h"

#include <cstring>
#include <mutex>

#include "km_sys/print.h"
#include "core/tests/support/testkit.h"

namespace {

// Lives as long as the test program: what tether logs, for the tests to look at.
testkit::print_capture& output() {
    static testkit::print_capture capture;
    return capture;
}

// The tether group's half of a message id, worked out by hand rather than by the code under
// test: the name hash walks "TETHER" from its last byte to its first, h = h * 29 + (byte - 'A'),
// from h = 0: R 17, E 17*29+4 = 497, H 497*29+7 = 14420, T 14420*29+19 = 418199,
// E 418199*29+4 = 12127775, T 12127775*29+19 = 351705494 = 0x14F69996; the low 16 bits 0x9996 go
// to the high half of the id.
constexpr u32 TETHER_GROUP = 0x99960000u;

} // namespace

EOS_ProductUserId tether_seen::user() const {
    EOS_ProductUserId id;
    std::memcpy(&id, message.payload, sizeof id);
    return id;
}

std::string tether_seen::text() const {
    return std::string(reinterpret_cast<const char*>(message.payload),
                       strnlen((const char*)message.payload, 128));
}

void TetherTest::SetUp() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    output();
    standin_eos_reset();
    saved_limits_ = g_tether_limits;
    core_context_init(&context_);
    g_core = &context_;
    box_ = message_bus_get_mailbox(&context_.bus);
    bus_message group{};
    EXPECT_EQ(TETHER_MSG_GROUP, TETHER_GROUP);
    group.message_id = TETHER_GROUP;
    mailbox_subscribe(box_, &group, 0);
    take_output();
}

void TetherTest::TearDown() {
    core_context_destroy(&context_);
    g_core = nullptr;
    g_tether_limits = saved_limits_;
    standin_eos_reset();
}

std::vector<tether_seen> TetherTest::take_messages() {
    core_array<bus_message> batch{};
    mailbox_poll(box_, &batch);
    std::vector<tether_seen> seen;
    for (u32 i = 0; i < batch.count; ++i) {
        if ((batch.data[i].message_id & BUS_GROUP_MASK) != TETHER_GROUP) continue;
        seen.push_back({batch.data[i].message_id & 0xFFFFu, batch.data[i]});
    }
    array_free(&batch);
    return seen;
}

std::string TetherTest::take_output() {
    return output().take();
}

tether_handle* TetherTest::create(const char* name, const char* version) {
    tether_config config{name, version, "product", "sandbox", "deployment", "client", "secret"};
    return tether_tether_create(&config);
}

EOS_ProductUserId TetherTest::login(tether_handle* handle, const char* account) {
    tether_tether_set_eos_product_user_id(handle, TETHER_CREDENTIAL_EPIC_TOKEN,
                                          reinterpret_cast<const u8*>(account), 0);
    EXPECT_NE(handle->eos->local_user, nullptr) << account;
    return handle->eos->local_user;
}

tether_lobby* TetherTest::create_lobby(tether_handle* handle, const char* id) {
    tether_lobby_request request{};
    request.tether = handle;
    std::strncpy(request.lobby_id, id, sizeof request.lobby_id - 1);
    return tether_lobby_create(&request);
}

tether_lobby* TetherTest::join_lobby(tether_handle* handle, const char* id) {
    tether_lobby_request request{};
    request.tether = handle;
    std::strncpy(request.lobby_id, id, sizeof request.lobby_id - 1);
    return tether_lobby_join(&request);
}

std::vector<u8> tether_make_message(u32 length, u32 seed) {
    std::vector<u8> bytes(length < 8 ? 8 : length);
    u32 x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = (u8)(x >> 16);
    }
    std::memcpy(bytes.data() + 4, &length, 4);
    return bytes;
}
