// The summary lines' lock at an end by the shut-down's bound: tried for a while, never waited for,
// and released only when it was taken.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/tests/support/testkit.h"
#include "standin/common/summary_line.h"

namespace {

// A lock that counts its releases.
struct counted_mutex {
    std::mutex mutex;
    std::atomic<int> unlocks{0};
    void lock() { mutex.lock(); }
    bool try_lock() { return mutex.try_lock(); }
    void unlock() {
        ++unlocks;
        mutex.unlock();
    }
};

// Another thread holds the lock for good: the summary gives up on it and leaves it held by that
// thread. Once the lock is free, the summary takes it and gives it back.
TEST(SummaryLine, ALockHeldElsewhereIsLeftToItsHolderWhenTheSummaryGivesUp) {
    counted_mutex lock;
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        lock.mutex.lock();
        held = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.mutex.unlock();
    });
    ASSERT_TRUE(testkit::wait_until([&] { return held.load(); }, 60000));
    {
        standin_summary_lock<counted_mutex> summary(lock, true);
        EXPECT_FALSE(summary.held());
    }
    EXPECT_EQ(lock.unlocks, 0) << "released a lock it never took";
    EXPECT_FALSE(lock.mutex.try_lock()) << "the holder no longer holds it";
    done = true;
    holder.join();
    {
        standin_summary_lock<counted_mutex> summary(lock, true);
        EXPECT_TRUE(summary.held());
    }
    EXPECT_EQ(lock.unlocks, 1);
    ASSERT_TRUE(lock.mutex.try_lock()) << "kept after the summary";
    lock.mutex.unlock();
}

} // namespace
