// The task stand-in: linear graphs run every index exactly once, inline on the caller's thread for
// the default manager, or on real worker threads for a threaded one, where a wait returns only
// once every index has run.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/tests/support/testkit.h"
#include "km_sys/assertion.h"
#include "standin/task/task_hooks.h"
#include "standin/tests/standin_test_env.h"

namespace {

struct run_record {
    std::vector<std::atomic<u32>> runs;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    explicit run_record(u64 n) : runs(n) {}
};

void note_run(void* data, u64, u64 index) {
    run_record* r = (run_record*)data;
    r->runs[index]++;
    std::lock_guard<std::mutex> lock(r->mutex);
    r->threads.insert(std::this_thread::get_id());
}

class TaskStandin : public StandinTest {
  protected:
    void SetUp() override {
        load({"task"});
        threaded_ =
            hook<standin_task_manager_create_threaded_fn>("task", "standin_task_manager_create_threaded");
    }
    void* run(void* manager, run_record* record, u64 count) {
        const task_linear_description d{manager, note_run, record, count, 0};
        return g_task_api.task_graph_execute_linear(&d);
    }
    standin_task_manager_create_threaded_fn* threaded_ = nullptr;
};

TEST_F(TaskStandin, EveryIndexRunsOnceOnTheChosenThreads) {
    struct row {
        u32 workers; // 0: the default manager, inline
        u64 count;
    };
    const row rows[] = {{0, 0}, {0, 37}, {1, 1}, {1, 64}, {4, 3}, {4, 1000}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.workers << " workers, " << r.count << " tasks");
        void* manager = r.workers == 0 ? g_task_api.task_task_manager_create(nullptr) : threaded_(r.workers);
        run_record record(r.count);
        void* graph = run(manager, &record, r.count);
        ASSERT_NE(graph, nullptr);
        if (r.workers == 0) {
            // Inline: all has run before the handle comes back.
            for (u64 i = 0; i < r.count; ++i)
                EXPECT_EQ(record.runs[i].load(), 1u) << i;
        }
        g_task_api.task_graph_wait(graph);
        for (u64 i = 0; i < r.count; ++i)
            ASSERT_EQ(record.runs[i].load(), 1u) << i;
        std::lock_guard<std::mutex> lock(record.mutex);
        if (r.count != 0) {
            EXPECT_EQ(record.threads.count(std::this_thread::get_id()), r.workers == 0 ? 1u : 0u);
            EXPECT_LE(record.threads.size(), r.workers == 0 ? 1u : r.workers);
        }
        g_task_api.task_task_manager_destroy(manager);
    }
}

// Two tasks that each wait for the other to start can only both finish when they run at once.
struct rendezvous {
    std::atomic<u32> started{0};
    std::atomic<u32> met{0};
};

void meet(void* data, u64, u64) {
    rendezvous* r = (rendezvous*)data;
    r->started++;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r->started.load() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    if (r->started.load() >= 2) r->met++;
}

TEST_F(TaskStandin, WorkersRunTasksAtTheSameTime) {
    void* manager = threaded_(2);
    rendezvous r;
    const task_linear_description d{manager, meet, &r, 2, 0};
    g_task_api.task_graph_wait(g_task_api.task_graph_execute_linear(&d));
    EXPECT_EQ(r.met.load(), 2u);
    g_task_api.task_task_manager_destroy(manager);
}

TEST_F(TaskStandin, GraphsInFlightTogetherEachFinish) {
    void* manager = threaded_(3);
    run_record first(500), second(7);
    void* a = run(manager, &first, 500);
    void* b = run(manager, &second, 7);
    g_task_api.task_graph_wait(b);
    for (u64 i = 0; i < 7; ++i)
        ASSERT_EQ(second.runs[i].load(), 1u);
    g_task_api.task_graph_wait(a);
    for (u64 i = 0; i < 500; ++i)
        ASSERT_EQ(first.runs[i].load(), 1u);
    // A manager with nothing in flight stops its workers.
    g_task_api.task_task_manager_destroy(manager);
}

void overflow_the_stack(void*, u64, u64) {
    testkit::recurse_forever(0);
}

void throw_from_the_task(void*, u64, u64) {
    throw std::runtime_error("no more room");
}

// A task on a worker fails as on any engine thread: a stack overflow is reported (the crash
// filter has a stack of its own to run on), an exception is reported as an assertion naming the
// worker, and neither leaves the process to die without a word.
TEST_F(TaskStandin, CrashesOnAWorkerAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run_on_a_worker = [this](void (*function)(void*, u64, u64)) {
        sys_setup_terminate();
        sys_assert_add_callback(testkit::assert_report_to_stderr, nullptr);
        const task_linear_description d{threaded_(1), function, nullptr, 1, 0};
        g_task_api.task_graph_wait(g_task_api.task_graph_execute_linear(&d));
    };
    EXPECT_EXIT(run_on_a_worker(overflow_the_stack), ::testing::KilledBySignal(SIGSEGV),
                "Exception caught\n.*ExceptionCode:\n0xb\n.*Callstack:\n0: [^\n]*recurse_forever");
    EXPECT_EXIT(run_on_a_worker(throw_from_the_task), ::testing::ExitedWithCode(255),
                "<<Thread task worker ended by an exception: no more room\n");
}

} // namespace
