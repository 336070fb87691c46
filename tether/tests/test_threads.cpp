// Two tether objects on two threads share the in-process service: one streams messages, the
// other receives them whole and in order while the first keeps sending.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tether/tests/tether_fixture.h"

namespace {

TEST_F(TetherTest, ObjectsOnTwoThreadsExchangeMessages) {
    tether_handle* a = create();
    tether_handle* b = create();
    login(a, "thread-a");
    EOS_ProductUserId user_b = login(b, "thread-b");
    ASSERT_NE(create_lobby(a, "threads"), nullptr);
    ASSERT_NE(join_lobby(b, "threads"), nullptr);
    tether_tether_update(a);

    const u32 count = 200;
    std::vector<std::vector<u8>> messages;
    for (u32 i = 0; i < count; ++i)
        messages.push_back(tether_make_message(8 + (i * 977) % 5000, i));

    std::thread sender([&] {
        for (u32 i = 0; i < count; ++i) {
            // Channels cycle from 0 to 3, yet the receiver expects the overall send order, so
            // order must hold across channels.
            tether_message m{messages[i].data(), (u8)(i & 3), TETHER_RELIABLE_ORDERED, user_b};
            tether_tether_send(a, &m);
            tether_tether_update(a);
        }
    });
    u32 received = 0;
    bool in_order = true;
    std::thread receiver([&] {
        // The deadline ends the loop if messages stop arriving, so a loss fails the count check
        // instead of hanging the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (received < count && std::chrono::steady_clock::now() < end) {
            tether_tether_update(b);
            tether_received_message out{};
            tether_tether_recv(b, &out);
            if (!out.data) {
                std::this_thread::yield();
                continue;
            }
            // Each arrival is compared with the next message in send order, so a swap or a gap
            // clears in_order. received is read by the main thread only after join.
            const std::vector<u8>& expected = messages[received];
            in_order &= std::memcmp(out.data, expected.data(), expected.size()) == 0;
            ++received;
        }
    });
    sender.join();
    receiver.join();
    EXPECT_EQ(received, count);
    EXPECT_TRUE(in_order);
    tether_tether_destroy(b);
    tether_tether_destroy(a);
}

} // namespace
