// Message bus: ids, subscriptions, delivery, wait and poll, between threads and under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/bus.h"
#include "core/tests/support/testkit.h"

namespace {

using testkit::payload_word;

// A message with up to two payload words.
bus_message make_message(u32 id, u64 a = 0, u64 b = 0) {
    // Both payload words are always passed, so a message built with one value carries 0 in its
    // second word; the flag-2 cases below rely on this to tell {42} apart from {42, 1}.
    return testkit::make_message(id, {a, b});
}

std::vector<u32> ids(const core_array<bus_message>& batch) {
    std::vector<u32> out;
    for (u32 i = 0; i < batch.count; ++i)
        out.push_back(batch.data[i].message_id);
    return out;
}

// Each test starts from a freshly initialised bus; batch_ is reused by every poll in a test so its
// block can be compared across rounds, and it is freed in TearDown before the bus goes.
class BusTest : public testing::Test {
  protected:
    void SetUp() override { message_bus_init(&bus_); }
    void TearDown() override {
        array_free(&batch_);
        message_bus_destroy(&bus_);
    }
    std::vector<u32> poll_ids(mailbox* box) {
        mailbox_poll(box, &batch_);
        return ids(batch_);
    }
    message_bus bus_{};
    core_array<bus_message> batch_{};
};

// The empty text hashes to 0, and the 'AB'/'BA' pair shows the hash depends on byte order rather
// than only on the bytes present.
TEST(BusNames, NameHash) {
    struct {
        const char* text;
        u32 hash;
    } cases[] = {{"", 0}, {"B", 1}, {"AB", 29}, {"BA", 1}, {"CORE", 112261}, {"GAME", 107654}};
    for (const auto& c : cases)
        EXPECT_EQ(core_name_hash(c.text), c.hash) << c.text;
    // Bytes below 'A' wrap modulo 256.
    EXPECT_EQ(core_name_hash("@"), 255u);
}

// Every case compares against the same template, id 0xD5CE0006 with payload 42; the expectations
// read flags 0 as matching any id sharing the template's upper 16 bits, bit 0 as requiring the
// exact id and bit 1 as requiring equal payload words.
TEST_F(BusTest, SubscriptionFlags) {
    bus_message tmpl = make_message(0xD5CE0006u, 42);
    struct {
        u32 flags;
        bus_message message;
        bool match;
    } cases[] = {
        {0, make_message(0xD5CE0001u), true},      {0, make_message(0xD5CE0007u), true},
        {0, make_message(0xA4860006u), false},     {1, make_message(0xD5CE0006u), true},
        {1, make_message(0xD5CE0007u), false},     {3, make_message(0xD5CE0006u, 42), true},
        {3, make_message(0xD5CE0006u, 43), false}, {3, make_message(0xD5CE0005u, 42), false},
        {2, make_message(0xD5CE0009u, 42), true},  {2, make_message(0xD5CE0009u, 42, 1), false},
    };
    for (const auto& c : cases) {
        bus_subscription s;
        std::memset(&s, 0, sizeof(s));
        s.message = tmpl;
        s.flags = (u8)c.flags;
        EXPECT_EQ(bus_subscription_matches(&s, &c.message), c.match)
            << std::hex << c.message.message_id << " flags " << c.flags;
    }
    // The reserved word never takes part.
    bus_subscription s;
    std::memset(&s, 0, sizeof(s));
    s.message = tmpl;
    s.flags = 3;
    bus_message m = tmpl;
    m.reserved = 0xFFFFFFFFu;
    EXPECT_TRUE(bus_subscription_matches(&s, &m));
}

TEST_F(BusTest, MailboxesHearTheCoreGroupAndTheirSubscriptions) {
    mailbox* box = message_bus_get_mailbox(&bus_);
    EXPECT_EQ(message_bus_get_mailbox(&bus_), box); // one per thread
    // A fresh mailbox already holds one subscription, to CORE_MSG_GROUP with flags 0, so core
    // messages reach it before it subscribes to anything.
    ASSERT_EQ(box->subscriptions.count, 1u);
    EXPECT_EQ(box->subscriptions.data[0].message.message_id, CORE_MSG_GROUP);
    EXPECT_EQ(box->subscriptions.data[0].flags, 0);

    const bus_message window = make_message(0xD5CE0006u);
    mailbox_subscribe(box, &window, 1);
    mailbox_subscribe(box, &window, 0); // both match: still queued once
    const bus_message posted[] = {make_message(0xD5CE0006u), make_message(0xA4860001u),
                                  make_message(0xD5CE0002u), make_message(CORE_MSG_QUIT)};
    for (const auto& m : posted)
        message_bus_post(&bus_, &m);
    // 0xD5CE0006 matches both subscriptions yet appears once; 0xD5CE0002 passes only the flags-0
    // one, which accepts any id with the same upper 16 bits; 0xA4860001 matches none and is
    // dropped; CORE_MSG_QUIT arrives through the core-group subscription.
    EXPECT_EQ(poll_ids(box), (std::vector<u32>{0xD5CE0006u, 0xD5CE0002u, CORE_MSG_QUIT}));
    EXPECT_TRUE(poll_ids(box).empty());
}

TEST_F(BusTest, SubscribeRangeAndPostRangeKeepOrder) {
    mailbox* box = message_bus_get_mailbox(&bus_);
    const bus_message templates[] = {make_message(0x04830001u), make_message(0x04830003u)};
    mailbox_subscribe_range(box, templates, templates + 2, 1);
    EXPECT_EQ(box->subscriptions.count, 3u);
    const bus_message posted[] = {make_message(0x04830003u), make_message(0x04830002u),
                                  make_message(0x04830001u), make_message(0x04830003u)};
    message_bus_post_range(&bus_, posted, posted + 4);
    // Both templates use flags 1, exact id, so 0x04830002 is dropped while the repeated 0x04830003
    // is queued twice, in posting order.
    EXPECT_EQ(poll_ids(box), (std::vector<u32>{0x04830003u, 0x04830001u, 0x04830003u}));
    // A range that matches whole goes in whole.
    message_bus_post_range(&bus_, templates, templates + 2);
    EXPECT_EQ(poll_ids(box), (std::vector<u32>{0x04830001u, 0x04830003u}));
}

TEST_F(BusTest, DeliverFromInsideTheQueueItself) {
    mailbox* box = message_bus_get_mailbox(&bus_);
    const bus_message core[] = {make_message(CORE_MSG_GROUP | 5, 1), make_message(0x12340000u),
                                make_message(CORE_MSG_GROUP | 6, 2)};
    // Grow the queue to exactly its capacity so the re-delivery must move the block.
    for (u32 i = 0; i < 8; ++i)
        mailbox_deliver(box, &core[0], &core[1]);
    ASSERT_EQ(box->queue.count, box->queue.capacity);
    // Source and destination are the same block: appending its eight messages doubles the count to
    // 16, and the expected result holds only if the source contents survive the growth.
    mailbox_deliver(box, box->queue.data, box->queue.data + box->queue.count);
    EXPECT_EQ(box->queue.count, 16u);
    // Partly matching range inside the queue: a queue of [match, no-match, match] cannot exist (only
    // matching messages are queued), so check a range from outside with mixed matches instead.
    mailbox_poll(box, &batch_);
    // 0x12340000 lies outside the core group and is dropped, so the partly matching range leaves
    // its two core messages in their original order.
    mailbox_deliver(box, core, core + 3);
    EXPECT_EQ(poll_ids(box), (std::vector<u32>{CORE_MSG_GROUP | 5, CORE_MSG_GROUP | 6}));
}

TEST_F(BusTest, LongRangesAreDeliveredWhole) {
    mailbox* box = message_bus_get_mailbox(&bus_);
    std::vector<bus_message> many;
    // Ids cycle so every index divisible by 3 gets 0x00010001, which no subscription matches; the
    // index goes into payload word 0 so order can be checked afterwards.
    for (u32 i = 0; i < 70000; ++i)
        many.push_back(make_message(i % 3 == 0 ? 0x00010001u : (CORE_MSG_GROUP | 7), i));
    mailbox_deliver(box, many.data(), many.data() + many.size());
    mailbox_poll(box, &batch_);
    // Indices divisible by 3 in 0..69999 number 69999/3 + 1 = 23334, so 46666 core-group messages
    // must remain after filtering.
    ASSERT_EQ(batch_.count, 70000u - 23334u);
    u64 previous = 0;
    for (u32 i = 0; i < batch_.count; ++i) {
        const u64 index = payload_word(batch_.data[i], 0);
        // Each surviving index is one that was not filtered, and each is larger than the one
        // before, so the order survived the long delivery.
        EXPECT_NE(index % 3, 0u);
        if (i) {
            EXPECT_GT(index, previous);
        }
        previous = index;
    }
}

TEST_F(BusTest, WaitTimesOutEmptyAndReturnsQueuedAtOnce) {
    mailbox* box = message_bus_get_mailbox(&bus_);
    auto start = std::chrono::steady_clock::now();
    mailbox_wait(box, &batch_, 1);
    EXPECT_EQ(batch_.count, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    const bus_message a = make_message(CORE_MSG_GROUP | 2), b = make_message(CORE_MSG_GROUP | 3);
    message_bus_post(&bus_, &a);
    message_bus_post(&bus_, &b);
    start = std::chrono::steady_clock::now();
    // Both messages are already queued, so even an unbounded wait returns at once with both, in
    // posting order.
    mailbox_wait(box, &batch_, BUS_WAIT_FOREVER);
    EXPECT_EQ(ids(batch_), (std::vector<u32>{CORE_MSG_GROUP | 2, CORE_MSG_GROUP | 3}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(BusTest, ThreadWithoutMailboxHearsNothingAndEndedThreadsKeepCollecting) {
    mailbox* mine = message_bus_get_mailbox(&bus_);
    mailbox* other = nullptr;
    std::thread([&] {
        // Nothing posted before this thread asked reaches it.
        other = message_bus_get_mailbox(&bus_);
        core_array<bus_message> batch{};
        mailbox_poll(other, &batch);
        EXPECT_EQ(batch.count, 0u);
        // Its quit reaches every mailbox, its own included.
        const bus_message quit = make_message(CORE_MSG_QUIT);
        message_bus_post(&bus_, &quit);
        mailbox_poll(other, &batch);
        EXPECT_EQ(ids(batch), (std::vector<u32>{CORE_MSG_QUIT}));
        array_free(&batch);
    }).join();
    ASSERT_NE(other, mine);
    EXPECT_EQ(poll_ids(mine), (std::vector<u32>{CORE_MSG_QUIT}));
    const bus_message late = make_message(CORE_MSG_GROUP | 9);
    message_bus_post(&bus_, &late);
    // The worker's thread has ended, yet its mailbox stays on the bus: the quit was drained by its
    // poll, so the late core message is the only one queued.
    EXPECT_EQ(other->queue.count, 1u);
    // Mailboxes are not removed when their thread ends: the main and worker boxes are both still
    // listed.
    EXPECT_EQ(bus_.mailboxes.count, 2u);
}

TEST_F(BusTest, PingPongBetweenThreads) {
    mailbox* main_box = message_bus_get_mailbox(&bus_);
    const bus_message pong_template = make_message(0x50000002u);
    // The main thread hears only pongs by exact id, plus core messages, and the worker only pings,
    // so neither sees its own posts.
    mailbox_subscribe(main_box, &pong_template, 1);
    std::atomic<bool> ready{false};
    std::thread worker([&] {
        mailbox* box = message_bus_get_mailbox(&bus_);
        const bus_message ping_template = make_message(0x50000001u);
        mailbox_subscribe(box, &ping_template, 1);
        // Set only after the worker's subscription exists, so the first ping cannot be posted
        // before the worker can hear it.
        ready = true;
        core_array<bus_message> batch{};
        bool quit = false;
        while (!quit) {
            mailbox_wait(box, &batch, BUS_WAIT_FOREVER);
            for (u32 i = 0; i < batch.count; ++i) {
                // CORE_MSG_QUIT reaches the worker through the core-group subscription every
                // mailbox starts with and ends the loop once the batch is handled.
                if (batch.data[i].message_id == CORE_MSG_QUIT) quit = true;
                if (batch.data[i].message_id == 0x50000001u) {
                    // The pong carries twice the ping's value, which the main thread checks
                    // against its own counter.
                    const bus_message pong = make_message(0x50000002u, payload_word(batch.data[i], 0) * 2);
                    message_bus_post(&bus_, &pong);
                }
            }
        }
        array_free(&batch);
    });
    while (!ready)
        std::this_thread::yield();
    for (u64 i = 1; i <= 100; ++i) {
        const bus_message ping = make_message(0x50000001u, i);
        message_bus_post(&bus_, &ping);
        do {
            mailbox_wait(main_box, &batch_, 1000);
        } while (batch_.count == 0);
        // Only one ping is outstanding at a time, so exactly one pong may be queued; a second
        // would mean a duplicate delivery.
        ASSERT_EQ(batch_.count, 1u);
        EXPECT_EQ(payload_word(batch_.data[0], 0), i * 2);
    }
    const bus_message quit = make_message(CORE_MSG_QUIT);
    message_bus_post(&bus_, &quit);
    worker.join();
}

TEST_F(BusTest, MillionMessagesFromSeveralProducersArriveOnceInOrder) {
    constexpr u32 PRODUCERS = 4;
    constexpr u64 PER_PRODUCER = 250000;
    constexpr u32 DATA = 0x60000001u;
    std::atomic<bool> ready{false};
    // next[p] is the sequence expected from producer p; only the consumer writes it and the main
    // thread reads it after join.
    std::vector<u64> next(PRODUCERS, 0);
    u64 received = 0;
    bool in_order = true;
    std::thread consumer([&] {
        mailbox* box = message_bus_get_mailbox(&bus_);
        const bus_message t = make_message(DATA);
        mailbox_subscribe(box, &t, 1);
        ready = true;
        core_array<bus_message> batch{};
        // The timeout of 100 keeps the loop returning to this check; it ends only when all
        // 1,000,000 messages have been counted.
        while (received < PRODUCERS * PER_PRODUCER) {
            mailbox_wait(box, &batch, 100);
            for (u32 i = 0; i < batch.count; ++i) {
                const u64 producer = payload_word(batch.data[i], 0);
                const u64 sequence = payload_word(batch.data[i], 1);
                // Order is required only within one producer: the four streams may interleave, but
                // each must arrive as 0, 1, 2, ... without gaps or repeats.
                if (producer >= PRODUCERS || sequence != next[producer]) in_order = false;
                // Resyncs on the received sequence so later checks compare with what arrived; an
                // out-of-range producer index is never used to index next.
                if (producer < PRODUCERS) next[producer] = sequence + 1;
                ++received;
            }
        }
        array_free(&batch);
    });
    while (!ready)
        std::this_thread::yield();
    std::vector<std::thread> producers;
    for (u64 p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            for (u64 s = 0; s < PER_PRODUCER; ++s) {
                const bus_message m = make_message(DATA, p, s);
                message_bus_post(&bus_, &m);
            }
        });
    }
    for (auto& t : producers)
        t.join();
    consumer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(received, PRODUCERS * PER_PRODUCER);
    for (u32 p = 0; p < PRODUCERS; ++p)
        EXPECT_EQ(next[p], PER_PRODUCER);
}

// Threads make their mailboxes and subscribe while another thread posts without pause: the posts
// walk the mailbox list and the subscriptions as they grow (a missing lock or publication order
// shows as a race under the thread sanitizer), and each mailbox hears what is posted once its
// subscription is made.
TEST_F(BusTest, MailboxesSubscribeWhileAnotherThreadPosts) {
    constexpr u32 SUBSCRIBERS = 12; // the list's block grows several times
    constexpr u32 TEMPLATES = 40;   // and so does each subscription array
    constexpr u32 DATA = 0x70000001u;
    std::atomic<u64> posted{0};
    std::atomic<u32> heard{0};
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        for (u64 i = 0; !stop; ++i) {
            const bus_message m = make_message(DATA, i);
            message_bus_post(&bus_, &m);
            posted = i + 1;
        }
    });
    std::vector<std::thread> subscribers;
    std::vector<u64> first_heard(SUBSCRIBERS, 0), subscribed_at(SUBSCRIBERS, 0);
    for (u32 t = 0; t < SUBSCRIBERS; ++t) {
        subscribers.emplace_back([&, t] {
            mailbox* box = message_bus_get_mailbox(&bus_);
            // Templates that never match, one at a time: each may move the array a post is reading.
            for (u32 k = 0; k < TEMPLATES; ++k) {
                const bus_message never = make_message(0x71000000u + k);
                mailbox_subscribe(box, &never, 1);
            }
            const bus_message data = make_message(DATA);
            mailbox_subscribe(box, &data, 1);
            // Every message after this one is posted after the subscription.
            const u64 after = posted;
            subscribed_at[t] = after;
            core_array<bus_message> batch{};
            bool done = false;
            while (!done) {
                mailbox_wait(box, &batch, 1000);
                for (u32 i = 0; i < batch.count && !done; ++i) {
                    const u64 sequence = payload_word(batch.data[i], 0);
                    // Messages posted while the subscription was being made may also arrive; only
                    // the first one with a sequence at or above after is recorded.
                    if (sequence >= after) {
                        first_heard[t] = sequence;
                        done = true;
                    }
                }
            }
            // Counts subscribers that have heard a post made after subscribing; the main thread
            // waits for all of them before stopping the poster.
            ++heard;
            // Drained until the poster stops, so the queue does not grow meanwhile.
            while (!stop)
                mailbox_wait(box, &batch, 10);
            array_free(&batch);
        });
    }
    while (heard != SUBSCRIBERS)
        std::this_thread::yield();
    stop = true;
    for (auto& t : subscribers)
        t.join();
    poster.join();
    // Neither the main thread nor the poster asked for a mailbox, so only the subscribers' boxes
    // are listed.
    EXPECT_EQ(bus_.mailboxes.count, SUBSCRIBERS);
    // The post under way while the count was read may have passed the mailbox by; the next one,
    // begun after the subscription, reaches it.
    for (u32 t = 0; t < SUBSCRIBERS; ++t)
        EXPECT_LE(first_heard[t], subscribed_at[t] + 1) << t;
}

TEST_F(BusTest, SteadyStateExchangesTwoBlocksWithoutAllocating) {
    mailbox* box = message_bus_get_mailbox(&bus_);
    const bus_message m = make_message(CORE_MSG_GROUP | 4);
    auto round = [&](u32 n) {
        for (u32 i = 0; i < n; ++i)
            message_bus_post(&bus_, &m);
        mailbox_poll(box, &batch_);
        ASSERT_EQ(batch_.count, n);
    };
    for (u32 i = 0; i < 4; ++i)
        round(50); // warm-up: both blocks reach their size
    // After warm-up the batch and the queue each own a block; these two addresses are the only
    // ones allowed from now on.
    std::set<const void*> blocks{batch_.data, box->queue.data};
    const u32 capacities = batch_.capacity + box->queue.capacity;
    for (u32 i = 0; i < 1000; ++i) {
        round(1 + i % 50);
        blocks.insert(batch_.data);
        blocks.insert(box->queue.data);
    }
    // Only the same two blocks ever appear, so polling trades the queue's block for the batch's
    // instead of allocating, and the total capacity stays unchanged.
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_EQ(batch_.capacity + box->queue.capacity, capacities);
}

} // namespace
