// Threads and synchronisation, under real contention.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "km_sys/assertion.h"
#include "km_sys/print.h"
#include "km_sys/thread.h"
#include "core/tests/support/testkit.h"

namespace {

// Tests the engine's threads, thread-local slots, mutexes, conditions, read-write locks, barriers
// and atomics, mostly by running several threads on one shared fixture and checking results that
// hold only if the primitive excludes or orders them correctly. Each thread runs a captureless
// lambda used as a thread_function, given a pointer to a local or static fixture. Every thread is
// joined before its fixture goes out of scope. run_threads starts and joins identical workers;
// tests with mixed roles such as producers and consumers create and join by hand. Tests needing a
// fresh processor mask or a process exit run in gtest death-test children.
constexpr int kThreads = 4;
// Iterations per worker; with kThreads workers the shared totals checked below are 4 * 2000 =
// 8000.
constexpr int kRounds = 2000;

// Starts count engine threads on function(argument) and joins them; returns their exit codes.
std::vector<u32> run_threads(int count, thread_function function, void* argument) {
    std::vector<thread_thread*> threads;
    for (int i = 0; i < count; ++i) {
        // Passing ~0ull as the processor asks for no pin, which NoAffinityKeepsProcessMask shows
        // leaves the thread on the process mask.
        thread_thread* thread = thread_thread_create(function, argument, "worker", ~0ull);
        // EXPECT rather than ASSERT, so a failed create is recorded while the loop still starts
        // the rest; the null handle is kept to keep positions aligned.
        EXPECT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    // Codes come back in creation order; a null handle is not joined and is recorded as 0, so
    // codes always has count entries.
    std::vector<u32> codes;
    for (thread_thread* thread : threads)
        codes.push_back(thread ? thread_thread_join(thread) : 0);
    return codes;
}

TEST(Thread, JoinGivesExitCodeAndLogsFullAndStoredName) {
    testkit::print_capture capture;
    // Forty characters exceed both limits checked below: 15 characters for the kernel's thread
    // name and 31 for the name the engine stores.
    const std::string name = "a-thread-name-of-forty-characters-------";
    ASSERT_EQ(name.size(), 40u);
    struct seen_t {
        // Larger than the 16 bytes, terminator included, that a Linux thread name can hold, so the
        // read cannot be cut short by the buffer.
        char system_name[32];
    } seen = {};
    thread_thread* thread = thread_thread_create(
        [](void* argument) -> u32 {
            auto* seen = static_cast<seen_t*>(argument);
            pthread_getname_np(pthread_self(), seen->system_name, sizeof(seen->system_name));
            // The exit code checked by join; a value with the top bit set shows all 32 bits come
            // through.
            return 0xDEADBEEFu;
        },
        &seen, name.c_str(), ~0ull);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread_thread_join(thread), 0xDEADBEEFu);

    // The kernel name is the first 15 characters of the requested name.
    EXPECT_STREQ(seen.system_name, name.substr(0, 15).c_str());
    const std::string text = capture.text();
    // The creation log uses the full name, while the exit log uses only the stored 31 characters,
    // which the next check confirms by finding no full name before "about to exit".
    EXPECT_NE(text.find("Thread " + name + " being created\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Thread " + name.substr(0, 31) + " about to exit\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(name + " about to exit"), std::string::npos);
}

TEST(Thread, ExitEndsThreadWithCodeAndSkipsExitLog) {
    testkit::print_capture capture;
    thread_thread* thread = thread_thread_create(
        [](void*) -> u32 {
            // Ends the thread here, so the return below is never reached.
            threadlocal_exit(-7);
            return 1;
        },
        nullptr, "exiting", ~0ull);
    ASSERT_NE(thread, nullptr);
    // -7 comes back as its u32 bit pattern, 4294967289.
    EXPECT_EQ(thread_thread_join(thread), static_cast<u32>(-7));
    // Leaving through threadlocal_exit does not print the log that a normal return prints.
    EXPECT_EQ(capture.text().find("Thread exiting about to exit"), std::string::npos);
}

// An exception that would leave a thread's function is reported as an assertion naming the
// thread and the exception, and ends the process as an assertion does.
TEST(Thread, ExceptionLeavingTheFunctionIsReported) {
    // The threadsafe style runs the child as a fresh execution of the test binary instead of a
    // plain fork of this threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        thread_function function;
        const char* text;
    };
    // Each row pairs a throwing function with the regular expression expected on stderr; the
    // parentheses in the second row are escaped because EXPECT_EXIT matches a regex.
    const row rows[] = {
        {[](void*) -> u32 { throw std::runtime_error("out of cheese"); }, "out of cheese"},
        {[](void*) -> u32 { throw 7; }, "\\(not a std::exception\\)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // In the child the callback sends the assertion report to stderr, where the matcher reads
        // it; the join never returns because the process ends with code 255.
        EXPECT_EXIT(
            {
                sys_assert_add_callback(testkit::assert_report_to_stderr, nullptr);
                thread_thread_join(thread_thread_create(r.function, nullptr, "thrower", ~0ull));
            },
            ::testing::ExitedWithCode(255),
            std::string("<<Thread thrower ended by an exception: ") + r.text + "\n");
    }
}

// The processor the thread is pinned to: the (cpu % 64 % count)-th one this process may use.
int expected_processor(u64 cpu) {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof(allowed), &allowed);
    // For example cpu 67 with four processors allowed: 67 % 64 = 3, then 3 % 4 = 3, so the fourth
    // allowed processor.
    int wanted = static_cast<int>((cpu % 64) % static_cast<u64>(CPU_COUNT(&allowed)));
    // Counts down over the allowed bits and returns the index of the wanted-th one, so with
    // allowed {0,2,4,6} and cpu 5, 5 % 4 = 1 picks processor 2.
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed) && wanted-- == 0) return i;
    // Reached only if the walk finds fewer allowed processors than it counted down.
    return -1;
}

// Pins threads and checks each is pinned to the expected processor alone; reports misses.
bool pins_match_on_four_processors() {
    struct pin_case {
        u64 cpu;
        int processor;
    };
    // cpu mod 64, then modulo the four processors present.
    const pin_case cases[] = {{0, 0}, {3, 3}, {5, 1}, {67, 3}, {64 + 63, 3}};
    bool all = true;
    for (const pin_case& c : cases) {
        cpu_set_t set;
        CPU_ZERO(&set);
        // The thread writes its own mask into set, which lives in this frame and is read only
        // after the join.
        thread_thread* thread = thread_thread_create(
            [](void* argument) -> u32 {
                pthread_getaffinity_np(pthread_self(), sizeof(cpu_set_t), static_cast<cpu_set_t*>(argument));
                return 0;
            },
            &set, "pinned", c.cpu);
        if (thread) thread_thread_join(thread);
        // A missing handle leaves set empty, so it fails too; a count of one means pinned to that
        // processor alone.
        if (!thread || CPU_COUNT(&set) != 1 || !CPU_ISSET(c.processor, &set)) {
            fprintf(stderr, "cpu %lu is not pinned to processor %d alone\n", c.cpu, c.processor);
            all = false;
        }
    }
    return all;
}

// The processor set is taken when the library loads, so the four-processor process is a child
// started under that mask (this death-test style runs a fresh copy of the program).
TEST(Thread, AffinityPinsToProcessorModulo64AndPresent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    for (int i = 0; i < 4; ++i)
        if (!CPU_ISSET(i, &original)) GTEST_SKIP() << "processors 0 to 3 are not all available";
    cpu_set_t four;
    CPU_ZERO(&four);
    for (int i = 0; i < 4; ++i)
        CPU_SET(i, &four);
    // The child started by EXPECT_EXIT inherits this four-processor mask.
    ASSERT_EQ(sched_setaffinity(0, sizeof(four), &four), 0);
    // _exit ends the child at once without running exit handlers; its code is 0 only if every case
    // matched, and misses are printed to stderr.
    EXPECT_EXIT(_exit(pins_match_on_four_processors() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    // Restores this process's own mask for the tests that follow.
    sched_setaffinity(0, sizeof(original), &original);
}

TEST(Thread, NoAffinityKeepsProcessMask) {
    cpu_set_t set, process;
    // Starts empty so a thread that never writes it cannot match the process mask.
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(process), &process);
    thread_thread* thread = thread_thread_create(
        [](void* argument) -> u32 {
            pthread_getaffinity_np(pthread_self(), sizeof(cpu_set_t), static_cast<cpu_set_t*>(argument));
            return 0;
        },
        &set, "free", ~0ull);
    ASSERT_NE(thread, nullptr);
    thread_thread_join(thread);
    EXPECT_TRUE(CPU_EQUAL(&set, &process));
}

// A thread started by a pinned thread gets the processor asked for (or, without one, every
// processor of the process), not its creator's pin.
TEST(Thread, AffinityComesFromTheProcessNotTheCreator) {
    struct seen_t {
        cpu_set_t creator, pinned, free;
    } seen;
    CPU_ZERO(&seen.creator);
    CPU_ZERO(&seen.pinned);
    CPU_ZERO(&seen.free);
    thread_thread* creator = thread_thread_create(
        [](void* argument) -> u32 {
            auto* seen = static_cast<seen_t*>(argument);
            pthread_getaffinity_np(pthread_self(), sizeof(cpu_set_t), &seen->creator);
            auto report_mask = [](void* out) -> u32 {
                pthread_getaffinity_np(pthread_self(), sizeof(cpu_set_t), static_cast<cpu_set_t*>(out));
                return 0;
            };
            // A child pinned to 0 from a creator pinned to 1 must land on processor 0's mapping,
            // not its creator's.
            thread_thread_join(thread_thread_create(report_mask, &seen->pinned, "pinned", 0));
            // An unpinned child must get the whole process mask, which a new Linux thread would
            // otherwise inherit from its pinned creator.
            thread_thread_join(thread_thread_create(report_mask, &seen->free, "free", ~0ull));
            return 0;
        },
        &seen, "creator", 1);
    ASSERT_NE(creator, nullptr);
    thread_thread_join(creator);
    cpu_set_t process;
    sched_getaffinity(0, sizeof(process), &process);
    EXPECT_EQ(CPU_COUNT(&seen.creator), 1);
    // The same modulo rule maps each requested processor to the one that must be set.
    EXPECT_TRUE(CPU_ISSET(expected_processor(1), &seen.creator));
    EXPECT_EQ(CPU_COUNT(&seen.pinned), 1);
    EXPECT_TRUE(CPU_ISSET(expected_processor(0), &seen.pinned));
    EXPECT_TRUE(CPU_EQUAL(&seen.free, &process));
}

// A bounded wait polls the thread: it is not joined while it runs, and joined, with its exit code,
// once it has ended; the handle names the thread as it was started (its first 31 bytes).
TEST(Thread, TryJoinJoinsOnlyAnEndedThreadAndTheHandleKeepsTheName) {
    // Static so the captureless lambda can reach it; reset because a static keeps its value when a
    // test is repeated in one run.
    static std::atomic<int> release{0};
    release = 0;
    const std::string name = "a-thread-name-of-forty-characters-------";
    thread_thread* thread = thread_thread_create(
        [](void*) -> u32 {
            // Keeps the thread running, with 1 ms sleeps, until the test releases it.
            while (release.load() == 0)
                threadlocal_sleep(1);
            return 41;
        },
        nullptr, name.c_str(), ~0ull);
    ASSERT_NE(thread, nullptr);
    // The handle's name is the first 31 characters of the requested one.
    EXPECT_EQ(std::string(thread_thread_get_name(thread)), name.substr(0, 31));
    u32 code = 7;
    // On a running thread the poll fails and leaves code as it was, so the 7 is still there.
    EXPECT_FALSE(thread_thread_try_join(thread, &code));
    EXPECT_EQ(code, 7u);
    release = 1;
    bool joined = false;
    // Up to 5000 polls about 1 ms apart give the thread roughly five seconds to end.
    for (int i = 0; i < 5000 && !joined; ++i) {
        joined = thread_thread_try_join(thread, &code);
        if (!joined) threadlocal_sleep(1);
    }
    ASSERT_TRUE(joined);
    EXPECT_EQ(code, 41u);
}

TEST(Thread, DestroyOfRunningThreadDetachesIt) {
    // The thread is not killed: it runs on to its end after its handle is gone.
    static std::atomic<int> stage{0};
    stage = 0;
    thread_thread* thread = thread_thread_create(
        [](void*) -> u32 {
            while (stage.load() == 0)
                threadlocal_yield();
            stage = 2;
            return 0;
        },
        nullptr, "detached", ~0ull);
    ASSERT_NE(thread, nullptr);
    // The handle is destroyed while the thread is surely still spinning, before it is released.
    thread_thread_destroy(thread);
    stage = 1;
    // Waits up to about five seconds for the detached thread to reach its end.
    for (int i = 0; i < 5000 && stage.load() != 2; ++i)
        threadlocal_sleep(1);
    EXPECT_EQ(stage.load(), 2);
}

TEST(Thread, HardwareConcurrencyAndSleep) {
    // Every machine reports at least one processor.
    EXPECT_GE(thread_util_hardware_concurrency(), 1u);
    const auto start = std::chrono::steady_clock::now();
    threadlocal_sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    // Zero and negative durations must simply return.
    threadlocal_sleep(0);
    threadlocal_sleep(-5);
}

TEST(ThreadTls, ValuesArePerThread) {
    thread_tls* tls = thread_tls_create();
    ASSERT_NE(tls, nullptr);
    // A fresh slot reads null in the creating thread.
    EXPECT_EQ(thread_tls_get(tls), nullptr);
    int main_value = 1;
    // Nonzero from set means the value was stored.
    EXPECT_NE(thread_tls_set(tls, &main_value), 0);
    const std::vector<u32> codes = run_threads(
        kThreads,
        [](void* argument) -> u32 {
            auto* tls = static_cast<thread_tls*>(argument);
            // A new thread sees null even though the main thread has already stored a value; code
            // 1 reports a leak.
            if (thread_tls_get(tls) != nullptr) return 1;
            int own = 0;
            // Only the address of own is compared, and it stays valid until the worker returns.
            thread_tls_set(tls, &own);
            // The yield lets other workers store their own values in between, so a shared slot
            // would hand back a foreign pointer and give code 2.
            threadlocal_yield();
            return thread_tls_get(tls) == &own ? 0 : 2;
        },
        tls);
    for (u32 code : codes)
        EXPECT_EQ(code, 0u);
    // The workers' stores did not change the main thread's value.
    EXPECT_EQ(thread_tls_get(tls), &main_value);
    thread_tls_destroy(tls);
}

// The mutex is made by the member initialiser and freed by the destructor, after run_threads has
// joined every worker.
struct counter_fixture {
    thread_mutex* mutex = thread_mutex_create();
    u64 counter = 0;
    ~counter_fixture() { thread_mutex_destroy(mutex); }
};

TEST(ThreadMutex, ExcludesUnderContentionAndIsRecursive) {
    counter_fixture fixture;
    run_threads(
        kThreads,
        [](void* argument) -> u32 {
            auto* fixture = static_cast<counter_fixture*>(argument);
            for (int i = 0; i < kRounds; ++i) {
                thread_mutex_lock(fixture->mutex);
                thread_mutex_lock(fixture->mutex); // re-entered by the holder
                // Read, optional yield and write are kept apart so that without exclusion two
                // holders would overwrite each other and lose increments; the yield every 64th
                // round widens that window.
                const u64 value = fixture->counter;
                if (i % 64 == 0) threadlocal_yield();
                fixture->counter = value + 1;
                thread_mutex_unlock(fixture->mutex);
                thread_mutex_unlock(fixture->mutex);
            }
            return 0;
        },
        &fixture);
    // Exact only if no increment was lost: 4 * 2000 = 8000.
    EXPECT_EQ(fixture.counter, static_cast<u64>(kThreads) * kRounds);
}

TEST(ThreadMutex, TryLockSucceedsForHolderFailsForOthers) {
    thread_mutex* mutex = thread_mutex_create();
    // The first try takes the mutex; the second by the same holder succeeds too, so two unlocks
    // follow.
    ASSERT_TRUE(thread_mutex_try_lock(mutex));
    EXPECT_TRUE(thread_mutex_try_lock(mutex));
    const std::vector<u32> held = run_threads(
        1,
        [](void* argument) -> u32 {
            // Code 0 means another thread was refused while the mutex was held.
            return thread_mutex_try_lock(static_cast<thread_mutex*>(argument)) ? 1 : 0;
        },
        mutex);
    EXPECT_EQ(held[0], 0u);
    thread_mutex_unlock(mutex);
    thread_mutex_unlock(mutex);
    const std::vector<u32> free_again = run_threads(
        1,
        [](void* argument) -> u32 {
            auto* mutex = static_cast<thread_mutex*>(argument);
            // After both unlocks another thread takes the mutex and lets it go.
            if (!thread_mutex_try_lock(mutex)) return 0;
            thread_mutex_unlock(mutex);
            return 1;
        },
        mutex);
    EXPECT_EQ(free_again[0], 1u);
    thread_mutex_destroy(mutex);
}

// A bounded queue of numbers guarded by a mutex and two conditions.
struct queue_fixture {
    // Ring buffer: head is the oldest slot and count the slots in use, so the next write goes to
    // (head + count) % 8, for example head 6 and count 3 write slot 1.
    static constexpr int kCapacity = 8;
    thread_mutex* mutex = thread_mutex_create();
    thread_cond* not_empty = thread_cond_create();
    thread_cond* not_full = thread_cond_create();
    int items[kCapacity] = {};
    int head = 0;
    int count = 0;
    // Total of the numbers taken out, written only by consumers under the mutex.
    u64 sum = 0;
    ~queue_fixture() {
        thread_cond_destroy(not_full);
        thread_cond_destroy(not_empty);
        thread_mutex_destroy(mutex);
    }
};

TEST(ThreadCond, ProducersAndConsumersHandOverEveryItem) {
    queue_fixture queue;
    constexpr int kItems = 1000;
    auto producer = [](void* argument) -> u32 {
        auto* q = static_cast<queue_fixture*>(argument);
        for (int i = 1; i <= kItems; ++i) {
            thread_mutex_lock(q->mutex);
            // Rechecked after each wake because another producer may fill the freed slot first;
            // nonzero from the wait means it was woken.
            while (q->count == queue_fixture::kCapacity)
                EXPECT_NE(thread_cond_wait(q->not_full, q->mutex), 0);
            q->items[(q->head + q->count) % queue_fixture::kCapacity] = i;
            ++q->count;
            // One item was added, so one waiting consumer is woken.
            thread_cond_wake(q->not_empty);
            thread_mutex_unlock(q->mutex);
        }
        return 0;
    };
    auto consumer = [](void* argument) -> u32 {
        auto* q = static_cast<queue_fixture*>(argument);
        // Two consumers each take kItems, exactly what two producers put in, so no thread is left
        // waiting at the end.
        for (int i = 0; i < kItems; ++i) {
            thread_mutex_lock(q->mutex);
            // A timed wait may time out under load; it simply waits again.
            while (q->count == 0)
                thread_cond_wait_time(q->not_empty, q->mutex, 50);
            q->sum += static_cast<u64>(q->items[q->head]);
            q->head = (q->head + 1) % queue_fixture::kCapacity;
            --q->count;
            // Wakes every waiting producer.
            thread_cond_wake_all(q->not_full);
            thread_mutex_unlock(q->mutex);
        }
        return 0;
    };
    std::vector<thread_thread*> threads;
    for (int i = 0; i < 2; ++i)
        threads.push_back(thread_thread_create(producer, &queue, "producer", ~0ull));
    for (int i = 0; i < 2; ++i)
        threads.push_back(thread_thread_create(consumer, &queue, "consumer", ~0ull));
    for (thread_thread* thread : threads)
        thread_thread_join(thread);
    // Each producer sends 1 to 1000, which sum to 500500; two producers give 1001000.
    EXPECT_EQ(queue.sum, 2ull * kItems * (kItems + 1) / 2);
    EXPECT_EQ(queue.count, 0);
}

TEST(ThreadCond, WaitTimeReturnsZeroAfterTimeOut) {
    thread_mutex* mutex = thread_mutex_create();
    thread_cond* cond = thread_cond_create();
    thread_mutex_lock(mutex);
    const auto start = std::chrono::steady_clock::now();
    // No thread wakes the condition, so the wait runs out after 30 ms and returns 0.
    EXPECT_EQ(thread_cond_wait_time(cond, mutex, 30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // The mutex is held again on return.
    EXPECT_EQ(run_threads(
                  1,
                  [](void* argument) -> u32 {
                      // Another thread fails to take the mutex, showing the timed wait took it
                      // back.
                      return thread_mutex_try_lock(static_cast<thread_mutex*>(argument)) ? 1 : 0;
                  },
                  mutex)[0],
              0u);
    thread_mutex_unlock(mutex);
    thread_cond_destroy(cond);
    thread_mutex_destroy(mutex);
}

TEST(ThreadCond, WakeEndsTimedWaitWithNonzero) {
    struct fixture_t {
        thread_mutex* mutex = thread_mutex_create();
        thread_cond* cond = thread_cond_create();
        bool ready = false;
    } f;
    // Taken before the waker starts, so the waker's lock blocks until the wait below releases the
    // mutex and its wake cannot come before the wait.
    thread_mutex_lock(f.mutex);
    thread_thread* waker = thread_thread_create(
        [](void* argument) -> u32 {
            auto* f = static_cast<fixture_t*>(argument);
            thread_mutex_lock(f->mutex);
            f->ready = true;
            thread_cond_wake(f->cond);
            thread_mutex_unlock(f->mutex);
            return 0;
        },
        &f, "waker", ~0ull);
    i32 result = 1;
    // The loop covers a wake before ready is set; 10000 ms is long enough that only the wake ends
    // the wait.
    while (!f.ready)
        result = thread_cond_wait_time(f.cond, f.mutex, 10000);
    // The last wait returned nonzero, so it ended by the wake, not by the time running out.
    EXPECT_NE(result, 0);
    thread_mutex_unlock(f.mutex);
    thread_thread_join(waker);
    thread_cond_destroy(f.cond);
    thread_mutex_destroy(f.mutex);
}

// Writers raise a and b together under the write lock, so a reader that sees them differ counts a
// torn read.
struct rw_fixture {
    thread_rwlock* lock = thread_rwlock_create();
    u64 a = 0;
    u64 b = 0;
    // Atomic because readers may increment it at once while sharing the read lock.
    std::atomic<int> torn{0};
    ~rw_fixture() { thread_rwlock_destroy(lock); }
};

TEST(ThreadRwlock, WritersExcludeReadersUnderContention) {
    rw_fixture f;
    auto writer = [](void* argument) -> u32 {
        auto* f = static_cast<rw_fixture*>(argument);
        for (int i = 0; i < kRounds; ++i) {
            thread_rwlock_write_lock(f->lock);
            ++f->a;
            // The yield between the two increments widens the window in which a reader let in
            // would see a ahead of b.
            if (i % 64 == 0) threadlocal_yield();
            ++f->b;
            thread_rwlock_write_unlock(f->lock);
        }
        return 0;
    };
    auto reader = [](void* argument) -> u32 {
        auto* f = static_cast<rw_fixture*>(argument);
        for (int i = 0; i < kRounds; ++i) {
            thread_rwlock_read_lock(f->lock);
            if (f->a != f->b) ++f->torn;
            thread_rwlock_read_unlock(f->lock);
        }
        return 0;
    };
    std::vector<thread_thread*> threads;
    for (int i = 0; i < 2; ++i)
        threads.push_back(thread_thread_create(writer, &f, "writer", ~0ull));
    for (int i = 0; i < 2; ++i)
        threads.push_back(thread_thread_create(reader, &f, "reader", ~0ull));
    for (thread_thread* thread : threads)
        thread_thread_join(thread);
    // Two writers of 2000 rounds each give 4000.
    EXPECT_EQ(f.a, 2u * kRounds);
    EXPECT_EQ(f.b, 2u * kRounds);
    EXPECT_EQ(f.torn.load(), 0);
}

TEST(ThreadRwlock, TryLocksShareReadsAndRefuseWrites) {
    rw_fixture f;
    auto try_read = [](void* argument) -> u32 {
        auto* lock = static_cast<thread_rwlock*>(argument);
        if (!thread_rwlock_try_read_lock(lock)) return 0;
        thread_rwlock_read_unlock(lock);
        return 1;
    };
    auto try_write = [](void* argument) -> u32 {
        auto* lock = static_cast<thread_rwlock*>(argument);
        if (!thread_rwlock_try_write_lock(lock)) return 0;
        thread_rwlock_write_unlock(lock);
        return 1;
    };
    // With a read lock held here, another reader gets in and a writer is refused.
    thread_rwlock_read_lock(f.lock);
    EXPECT_EQ(run_threads(1, try_read, f.lock)[0], 1u);
    EXPECT_EQ(run_threads(1, try_write, f.lock)[0], 0u);
    thread_rwlock_read_unlock(f.lock);

    // With the write lock held here, both a reader and a writer are refused.
    ASSERT_TRUE(thread_rwlock_try_write_lock(f.lock));
    EXPECT_EQ(run_threads(1, try_read, f.lock)[0], 0u);
    EXPECT_EQ(run_threads(1, try_write, f.lock)[0], 0u);
    thread_rwlock_write_unlock(f.lock);
    // After the write unlock, a writer gets in again.
    EXPECT_EQ(run_threads(1, try_write, f.lock)[0], 1u);
}

struct barrier_fixture {
    static constexpr int kParties = 3;
    static constexpr int kBarrierRounds = 200;
    thread_barrier* barrier = thread_barrier_create(kParties);
    std::atomic<int> arrivals{0};
    std::atomic<int> early{0};
    ~barrier_fixture() { thread_barrier_destroy(barrier); }
};

TEST(ThreadBarrier, ReleasesAllThreeAndIsReusableAtOnce) {
    barrier_fixture f;
    // Fields read directly: no thread has arrived and the target is the party count.
    EXPECT_EQ(f.barrier->arrived, 0);
    EXPECT_EQ(f.barrier->target, barrier_fixture::kParties);
    run_threads(
        barrier_fixture::kParties,
        [](void* argument) -> u32 {
            auto* f = static_cast<barrier_fixture*>(argument);
            for (int round = 0; round < barrier_fixture::kBarrierRounds; ++round) {
                // Counted before the wait, so by the time a round releases, all its arrivals are
                // in the total.
                ++f->arrivals;
                thread_barrier_wait(f->barrier);
                // No thread leaves a round before every thread arrived in it.
                if (f->arrivals.load() < barrier_fixture::kParties * (round + 1)) ++f->early;
            }
            return 0;
        },
        &f);
    EXPECT_EQ(f.early.load(), 0);
    EXPECT_EQ(f.arrivals.load(), barrier_fixture::kParties * barrier_fixture::kBarrierRounds);
    // Back to zero after the last round, so the barrier rearms after every release.
    EXPECT_EQ(f.barrier->arrived, 0);
}

TEST(ThreadAtomic, OperationsTable) {
    thread_atomic* a = thread_atomic_create();
    EXPECT_EQ(thread_atomic_get(a), 0);
    // set returns the previous value, while sub, add, increment and decrement return the new one:
    // from 1, sub 3 gives -2, add 10 gives 8, then 9 and 8.
    EXPECT_EQ(thread_atomic_set(a, 5), 0);
    // compare_and_swap: new value first, then the expected one; returns the value found.
    EXPECT_EQ(thread_atomic_compare_and_swap(a, 9, 4), 5);
    EXPECT_EQ(thread_atomic_get(a), 5);
    EXPECT_EQ(thread_atomic_compare_and_swap(a, 9, 5), 5);
    EXPECT_EQ(thread_atomic_get(a), 9);
    EXPECT_EQ(thread_atomic_set(a, 1), 9);
    EXPECT_EQ(thread_atomic_sub(a, 3), -2);
    EXPECT_EQ(thread_atomic_add(a, 10), 8);
    EXPECT_EQ(thread_atomic_increment(a), 9);
    EXPECT_EQ(thread_atomic_decrement(a), 8);
    thread_atomic_set(a, INT32_MAX);
    // Incrementing INT32_MAX wraps to INT32_MIN.
    EXPECT_EQ(thread_atomic_increment(a), INT32_MIN);
    thread_atomic_destroy(a);

    thread_atomic64* b = thread_atomic64_create();
    // Wider than 32 bits, so the 64-bit checks cover values an i32 cannot hold.
    const i64 big = 0x123456789ll;
    EXPECT_EQ(thread_atomic64_get(b), 0);
    EXPECT_EQ(thread_atomic64_set(b, big), 0);
    EXPECT_EQ(thread_atomic64_compare_and_swap(b, 9, big - 1), big);
    EXPECT_EQ(thread_atomic64_get(b), big);
    EXPECT_EQ(thread_atomic64_compare_and_swap(b, 9, big), big);
    EXPECT_EQ(thread_atomic64_get(b), 9);
    EXPECT_EQ(thread_atomic64_set(b, 1), 9);
    EXPECT_EQ(thread_atomic64_sub(b, 3), -2);
    // -2 + big gives big - 2.
    EXPECT_EQ(thread_atomic64_add(b, big), big - 2);
    EXPECT_EQ(thread_atomic64_increment(b), big - 1);
    EXPECT_EQ(thread_atomic64_decrement(b), big - 2);
    thread_atomic64_destroy(b);
}

struct atomic_fixture {
    thread_atomic* counter = thread_atomic_create();
    thread_atomic* cas_counter = thread_atomic_create();
    thread_atomic64* counter64 = thread_atomic64_create();
    ~atomic_fixture() {
        thread_atomic_destroy(counter);
        thread_atomic_destroy(cas_counter);
        thread_atomic64_destroy(counter64);
    }
};

TEST(ThreadAtomic, CountersAreExactUnderContention) {
    atomic_fixture f;
    run_threads(
        kThreads,
        [](void* argument) -> u32 {
            auto* f = static_cast<atomic_fixture*>(argument);
            for (int i = 0; i < kRounds; ++i) {
                // Each round's four operations add a net 1 (+1 +3 -2 -1), so the final total
                // equals the round count.
                thread_atomic_increment(f->counter);
                thread_atomic_add(f->counter, 3);
                thread_atomic_sub(f->counter, 2);
                thread_atomic_decrement(f->counter);
                // A step of 2^33 lies wholly above the low 32 bits, so only a full 64-bit add gets
                // the right total.
                thread_atomic64_add(f->counter64, 1ll << 33);
                // A lock-free increment by compare-and-swap.
                i32 seen = thread_atomic_get(f->cas_counter);
                for (;;) {
                    // Swaps in seen + 1 only while the value is still seen; otherwise it retries
                    // from the value found until no other thread changed it in between.
                    const i32 found = thread_atomic_compare_and_swap(f->cas_counter, seen + 1, seen);
                    if (found == seen) break;
                    seen = found;
                }
            }
            return 0;
        },
        &f);
    EXPECT_EQ(thread_atomic_get(f.counter), kThreads * kRounds);
    EXPECT_EQ(thread_atomic_get(f.cas_counter), kThreads * kRounds);
    // 2^33 times 8000 rounds, exact only if no 64-bit add was lost.
    EXPECT_EQ(thread_atomic64_get(f.counter64), (1ll << 33) * kThreads * kRounds);
}

} // namespace
