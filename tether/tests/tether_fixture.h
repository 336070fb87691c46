// Test fixture of tether: a core context with a mailbox subscribed to the tether group, the
// stand-in backend reset, printed lines captured, and helpers that play the object's owner.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "tether/tether_internal.h"

// One message of the tether group as the mailbox received it.
struct tether_seen {
    u32 number;
    bus_message message;
    EOS_ProductUserId user() const; // bytes 0-7
    std::string text() const;       // the terminated text at the start of the payload
};

class TetherTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The tether messages posted since the last call, oldest first.
    std::vector<tether_seen> take_messages();
    // The lines printed since the last call, joined.
    std::string take_output();

    tether_handle* create(const char* name = "Game", const char* version = "1.2.0");
    // Logs in with an account token of its own and checks that a user came back.
    EOS_ProductUserId login(tether_handle* handle, const char* account);
    tether_lobby* create_lobby(tether_handle* handle, const char* id);
    tether_lobby* join_lobby(tether_handle* handle, const char* id);

    core_context context_{};
    mailbox* box_ = nullptr;
    tether_limits saved_limits_{};
};

// A message of `length` bytes whose header states that length and whose body is a pattern
// seeded by `seed`.
std::vector<u8> tether_make_message(u32 length, u32 seed);
