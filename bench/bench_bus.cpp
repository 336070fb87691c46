// Message bus throughput, one thread to another: the producer posts, the consumer waits and takes
// its batches; against a plain mutex and condition variable queue of the same 136-byte messages.
// Rounds of both run in turn in one process; ratio = anchor time / our time (goal: at least 1, no
// slower than the plain queue).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/bus.h"

namespace {

constexpr u32 DATA = 0x42420001u;
constexpr u32 STOP = 0x42420002u;
constexpr u64 ROUND = 20000;

bus_message make(u32 id, u64 value) {
    bus_message m;
    std::memset(&m, 0, sizeof(m));
    m.message_id = id;
    std::memcpy(m.payload, &value, sizeof(value));
    return m;
}

// Ours: the consumer owns a mailbox subscribed to the benchmark's group.
struct bus_side {
    message_bus bus{};
    std::atomic<u64> received{0};
    std::atomic<bool> ready{false};
    std::thread consumer;

    bus_side() {
        message_bus_init(&bus);
        consumer = std::thread([this] {
            mailbox* box = message_bus_get_mailbox(&bus);
            const bus_message t = make(DATA, 0);
            mailbox_subscribe(box, &t, 0);
            ready = true;
            core_array<bus_message> batch{};
            u64 sum = 0;
            for (bool stop = false; !stop;) {
                mailbox_wait(box, &batch, BUS_WAIT_FOREVER);
                for (u32 i = 0; i < batch.count; ++i) {
                    if (batch.data[i].message_id == STOP) stop = true;
                    u64 v;
                    std::memcpy(&v, batch.data[i].payload, sizeof(v));
                    sum += v;
                }
                received.fetch_add(batch.count, std::memory_order_release);
            }
            benchmark::DoNotOptimize(sum);
            array_free(&batch);
        });
        while (!ready)
            std::this_thread::yield();
    }
    ~bus_side() {
        const bus_message stop = make(STOP, 0);
        message_bus_post(&bus, &stop);
        consumer.join();
        message_bus_destroy(&bus);
    }
    double round() {
        const u64 target = received.load() + ROUND;
        const auto start = std::chrono::steady_clock::now();
        for (u64 i = 0; i < ROUND; ++i) {
            const bus_message m = make(DATA, i);
            message_bus_post(&bus, &m);
        }
        while (received.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// The anchor: a deque under a mutex, the consumer woken by a condition variable and draining the
// queue one message at a time under the lock.
struct queue_side {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<bus_message> queue;
    std::atomic<u64> received{0};
    std::thread consumer;

    queue_side() {
        consumer = std::thread([this] {
            u64 sum = 0;
            for (bool stop = false; !stop;) {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return !queue.empty(); });
                u64 n = 0;
                while (!queue.empty()) {
                    const bus_message m = queue.front();
                    queue.pop_front();
                    if (m.message_id == STOP) stop = true;
                    u64 v;
                    std::memcpy(&v, m.payload, sizeof(v));
                    sum += v;
                    ++n;
                }
                lock.unlock();
                received.fetch_add(n, std::memory_order_release);
            }
            benchmark::DoNotOptimize(sum);
        });
    }
    ~queue_side() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(make(STOP, 0));
        }
        wake.notify_one();
        consumer.join();
    }
    double round() {
        const u64 target = received.load() + ROUND;
        const auto start = std::chrono::steady_clock::now();
        for (u64 i = 0; i < ROUND; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                queue.push_back(make(DATA, i));
            }
            wake.notify_one();
        }
        while (received.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

void BM_BusOneToOne(benchmark::State& state) {
    bus_side ours;
    queue_side anchor;
    double our_total = 0, anchor_total = 0;
    for (auto _ : state) {
        anchor_total += anchor.round();
        our_total += ours.round();
    }
    state.counters["ratio"] = anchor_total / our_total;
    state.counters["bus_msgs_per_s"] = (double)(ROUND * state.iterations()) / our_total;
    state.counters["queue_msgs_per_s"] = (double)(ROUND * state.iterations()) / anchor_total;
}
BENCHMARK(BM_BusOneToOne)->Iterations(500)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
