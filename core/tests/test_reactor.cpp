// Core context and worker threads: the start barrier, pinning, the entry call, joins and the
// shut-down order, and the waits that must end even when a worker misbehaves.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/support/testkit.h"
#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/run_clock.h"
#include "km_sys/print.h"
#include "km_sys/replace/file_replace.h"
#include "km_sys/replace/replace_progress.h"
#include "km_sys/shared.h"
#include "km_sys/thread.h"

namespace {

using clock_type = std::chrono::steady_clock;

class ReactorTest : public testing::Test {
  protected:
    void SetUp() override {
        core_context_init(&context_);
        reactor_set_wait_limits(&context_, 10000, 10000);
        g_core = &context_;
    }
    void TearDown() override {
        if (g_core == &context_) {
            core_context_destroy(&context_);
            g_core = nullptr;
        }
        reactor_set_wait_limits(&context_, 10000, 10000);
    }
    core_context context_{};
};

// A fresh record the test's own, its shut-down bounded by `shutdown_ms`.
void begin_context(core_context* context, u64 shutdown_ms) {
    core_context_init(context);
    g_core = context;
    reactor_set_wait_limits(context, 10000, (u32)shutdown_ms);
}

struct worker_probe {
    core_context* context;
    std::atomic<int> passed{0};
    std::atomic<int> ended{0};
    int delay_ms = 0;
    std::atomic<int> cpu{-1};
};

u32 barrier_worker(void* argument) {
    worker_probe* probe = (worker_probe*)argument;
    if (probe->delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(probe->delay_ms));
    reactor_worker_wait_start(probe->context);
    probe->cpu = sched_getcpu();
    probe->passed++;
    probe->ended++;
    return 0;
}

TEST_F(ReactorTest, InitialState) {
    EXPECT_EQ(context_.entry_library, nullptr);
    EXPECT_EQ(context_.libraries.count, 0u);
    EXPECT_EQ(context_.workers.count, 0u);
    EXPECT_EQ(context_.next_cpu, 0u);
    EXPECT_EQ(context_.entry, nullptr);
    EXPECT_EQ(context_.first_argument, 0u);
    EXPECT_EQ(context_.task_manager, nullptr);
    EXPECT_EQ(context_.starting, 1);
    EXPECT_EQ(thread_atomic_get(context_.workers_go), 0);
    // The creating thread's mailbox exists and hears the CORE group.
    ASSERT_EQ(context_.bus.mailboxes.count, 1u);
    EXPECT_EQ(message_bus_get_mailbox(&context_.bus), context_.bus.mailboxes.data[0]);
}

TEST_F(ReactorTest, EntryWithoutWorkersRunsAtOnce) {
    static core_context* seen;
    seen = &context_;
    context_.entry = [](i32 argc, char** argv) -> i32 {
        // starting is cleared and the workers released before the callback runs.
        EXPECT_EQ(seen->starting, 0);
        EXPECT_EQ(thread_atomic_get(seen->workers_go), 1);
        EXPECT_EQ(argc, 2);
        EXPECT_STREQ(argv[1], "x");
        return 42;
    };
    char a0[] = "prog", a1[] = "x";
    char* argv[] = {a0, a1, nullptr};
    const auto start = clock_type::now();
    EXPECT_EQ(reactor_run_entry(&context_, 2, argv), 42);
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(1));
}

TEST_F(ReactorTest, WorkersWaitAtTheBarrierUntilTheEntryCall) {
    worker_probe a, b;
    a.context = b.context = &context_;
    b.delay_ms = 100; // the entry call must wait for the late one
    reactor_spawn_worker(&context_, barrier_worker, &a, "worker_a");
    reactor_spawn_worker(&context_, barrier_worker, &b, "worker_b");
    EXPECT_EQ(thread_atomic_get(context_.workers_spawned), 2);
    EXPECT_EQ(context_.workers.count, 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(a.passed + b.passed, 0);

    static worker_probe *pa, *pb;
    static core_context* ctx;
    pa = &a;
    pb = &b;
    ctx = &context_;
    context_.entry = [](i32, char**) -> i32 {
        EXPECT_EQ(thread_atomic_get(ctx->workers_arrived), 2);
        return 7;
    };
    EXPECT_EQ(reactor_run_entry(&context_, 0, nullptr), 7);
    core_context_destroy(&context_);
    g_core = nullptr;
    // Joined at shut-down: both ran to their end.
    EXPECT_EQ(a.ended + b.ended, 2);
    (void)pa;
    (void)pb;
}

TEST_F(ReactorTest, WorkersArePinnedToProcessorsInTurn) {
    const u32 processors = thread_util_hardware_concurrency();
    const u32 n = processors + 1;
    std::vector<worker_probe> probes(n);
    for (u32 i = 0; i < n; ++i) {
        probes[i].context = &context_;
        EXPECT_EQ(context_.next_cpu, i % processors);
        reactor_spawn_worker(&context_, barrier_worker, &probes[i], "pinned");
    }
    EXPECT_EQ(context_.next_cpu, n % processors);
    context_.entry = [](i32, char**) -> i32 { return 0; };
    reactor_run_entry(&context_, 0, nullptr);
    core_context_destroy(&context_);
    g_core = nullptr;
    // A worker asked for processor k runs on the k-th processor this process may use (CI may
    // restrict the process to a few of the machine's processors).
    cpu_set_t allowed_set;
    CPU_ZERO(&allowed_set);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed_set, &allowed_set), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed_set)) allowed.push_back(cpu);
    ASSERT_FALSE(allowed.empty());
    for (u32 i = 0; i < n; ++i)
        EXPECT_EQ(probes[i].cpu, allowed[(i % processors % 64) % allowed.size()]) << i;
}

TEST_F(ReactorTest, WorkerStartedAfterTheEntryCallPassesAtOnce) {
    context_.entry = [](i32, char**) -> i32 { return 0; };
    reactor_run_entry(&context_, 0, nullptr);
    worker_probe probe;
    probe.context = &context_;
    reactor_spawn_worker(&context_, barrier_worker, &probe, "late");
    const auto start = clock_type::now();
    while (probe.passed == 0 && clock_type::now() - start < std::chrono::seconds(5))
        std::this_thread::yield();
    EXPECT_EQ(probe.passed, 1);
    core_context_destroy(&context_); // joins the worker while the probe still exists
    g_core = nullptr;
}

// A worker that stops once it hears the quit (as a render thread that says it is done and then
// returns: it stops only after the shut-down's wait has looked). Its mailbox is made only after the
// release: the quit must still reach it.
u32 stops_at_the_quit(void* argument) {
    core_context* context = (core_context*)argument;
    reactor_worker_wait_start(context);
    mailbox* box = message_bus_get_mailbox(&context->bus);
    core_array<bus_message> batch{};
    for (bool quit = false; !quit;) {
        mailbox_wait(box, &batch, BUS_WAIT_FOREVER);
        for (u32 i = 0; i < batch.count; ++i)
            quit |= batch.data[i].message_id == CORE_MSG_QUIT;
    }
    array_free(&batch);
    return 0;
}

TEST(ReactorWorkerCount, FromProcessorsOrTheThreadsOption) {
    struct {
        u64 processors, workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {16, 14}};
    for (const auto& c : cases)
        EXPECT_EQ(reactor_worker_count_for(c.processors), c.workers) << c.processors;

    core_context context{};
    core_context_init(&context);
    g_core = &context;
    const u32 hw = thread_util_hardware_concurrency();
    EXPECT_EQ(reactor_worker_count(), reactor_worker_count_for(hw));
    command_option_handle threads{};
    command_option_find(&threads, "threads");
    ASSERT_NE(threads.option, nullptr);
    const u64 zero = 0, eight = 8;
    command_option_values_release(command_option_set_values_uint(&threads, &zero, 1));
    EXPECT_EQ(reactor_worker_count(), 0u);
    command_option_values_release(command_option_set_values_uint(&threads, &eight, 1));
    EXPECT_EQ(reactor_worker_count(), 8u);
    // A text that is no number is not given: the processors decide, not a 0 or leading digits.
    for (const char* text : {"abc", "", "8 threads", "-1"}) {
        command_option_values_release(command_option_set_values_cstr(&threads, &text, 1));
        EXPECT_EQ(reactor_worker_count(), reactor_worker_count_for(hw)) << text;
    }
    command_option_set_value_list(&threads, 0);
    core_context_destroy(&context);
    g_core = nullptr;
}

// A worker whose function returns before it reached its barrier no longer holds up the entry call.
TEST_F(ReactorTest, WorkerThatEndsBeforeItsBarrierDoesNotHoldUpTheStart) {
    reactor_spawn_worker(
        &context_, [](void*) -> u32 { return 3; }, nullptr, "no_barrier");
    context_.entry = [](i32, char**) -> i32 { return 5; };
    const auto start = clock_type::now();
    EXPECT_EQ(reactor_run_entry(&context_, 0, nullptr), 5);
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(5));
}

// Workers still running at shut-down are asked to quit: those of a module that stored no entry
// callback, released there, and those an entry call left running when it returned without a quit
// (a tool's entry library that loads the game).
TEST_F(ReactorTest, WorkersStillRunningAtShutDownAreAskedToQuit) {
    for (const bool entry_call : {false, true}) {
        SCOPED_TRACE(entry_call ? "after an entry call" : "without an entry call");
        TearDown();
        SetUp();
        static std::atomic<int> quit_seen;
        quit_seen = 0;
        reactor_spawn_worker(
            &context_,
            [](void* argument) -> u32 {
                stops_at_the_quit(argument);
                quit_seen++;
                return 0;
            },
            &context_, "no_entry");
        if (entry_call) {
            context_.entry = [](i32, char**) -> i32 { return 0; };
            EXPECT_EQ(reactor_run_entry(&context_, 0, nullptr), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = clock_type::now();
        EXPECT_TRUE(core_context_destroy(&context_));
        g_core = nullptr;
        EXPECT_LT(clock_type::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(quit_seen, 1);
    }
}

// A worker stuck before its barrier: the start goes on after the limit, and shut-down leaves the
// worker (and everything it may touch) in place instead of joining it forever, naming it, within
// what is left of its bound.
TEST(ReactorLimits, StuckWorkerNeitherHangsTheStartNorTheShutDown) {
    static core_context context{}; // outlives the stuck worker
    static std::atomic<bool> release;
    release = false;
    core_context_init(&context);
    g_core = &context;
    reactor_set_wait_limits(&context, 200, 1000);
    reactor_spawn_worker(
        &context,
        [](void*) -> u32 {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 0;
        },
        nullptr, "stuck");
    context.entry = [](i32, char**) -> i32 { return 9; };
    testing::internal::CaptureStdout();
    auto start = clock_type::now();
    EXPECT_EQ(reactor_run_entry(&context, 0, nullptr), 9);
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(3));
    // The bound counts what the entry call already waited after a quit: here all of it but 100 ms.
    context.shutdown_waited_ms = 900;
    testkit::print_capture capture;
    start = clock_type::now();
    EXPECT_FALSE(core_context_destroy(&context));
    const auto took = clock_type::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(98)); // the bound counts whole milliseconds
    EXPECT_LT(took, std::chrono::milliseconds(600));
    testing::internal::GetCapturedStdout();
    const std::string said = capture.text();
    EXPECT_NE(said.find("Shut-down: worker thread 'stuck' did not end\n"), std::string::npos) << said;
    EXPECT_NE(said.find("1 of 1 worker thread(s) did not end within 1000 ms"), std::string::npos) << said;
    g_core = nullptr;
    // Let the worker finish so the process ends cleanly; its counters were left alive for it.
    const i32 ended_before = thread_atomic_get(context.workers_ended);
    release = true;
    while (thread_atomic_get(context.workers_ended) == ended_before)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reactor_set_wait_limits(&context, 10000, 10000);
}

// A worker writing a file through the durable replace when the shut-down begins, over a file that
// holds "old": its pieces go out every 20 ms, each written out at once. Its folder is in memory, so
// that only the code under test decides whether the write keeps moving.
enum class writing { LANDS, STALLS, MOVES_ON };
struct file_writer {
    core_context* context;
    std::string target;
    writing how;
    int lasts_ms = 0;   // a write that lands does so once it has gone on that long, whatever its pace
    bool stays = false; // a write that lands: its thread then runs on until released
    std::atomic<bool> release{false};
    std::atomic<bool> stalled{false}; // its first piece is out and it writes no more
};

u32 write_file_slowly(void* argument) {
    file_writer* w = (file_writer*)argument;
    reactor_worker_wait_start(w->context);
    km_file_replace file;
    if (!km_file_replace_open(&file, w->target.c_str())) return 1;
    const auto opened = std::chrono::steady_clock::now();
    for (int piece = 0;; ++piece) {
        if (w->how == writing::LANDS &&
            std::chrono::steady_clock::now() - opened >= std::chrono::milliseconds(w->lasts_ms))
            break;
        if (w->how != writing::LANDS && w->release) break;
        if (w->how == writing::STALLS && piece == 1) {
            w->stalled = true;
            while (!w->release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!km_file_replace_write(&file, "piece\n", 6) || !km_file_replace_flush(&file)) return 1;
    }
    if (w->how == writing::LANDS) {
        const bool landed = km_file_replace_commit(&file);
        while (w->stays && !w->release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return landed ? 0 : 1;
    }
    km_file_replace_abandon(&file);
    return 0;
}

// Whether a file holds a whole write of some pieces (one that lasted a time, not a count).
bool whole_pieces(const std::string& text) {
    if (text.empty() || text.size() % 6 != 0) return false;
    for (size_t at = 0; at < text.size(); at += 6)
        if (text.compare(at, 6, "piece\n") != 0) return false;
    return true;
}

// A folder made once for a death test and its child, which runs the test body again: the parent's
// is handed down through the environment. Removed by the parent. It is in memory: a write's last
// syncs there return at once, where a disk busy with other work could hold them past the bound.
class death_test_folder {
  public:
    explicit death_test_folder(const char* variable) : variable_(variable) {
        if (const char* given = std::getenv(variable)) {
            path_ = given;
            return;
        }
        folder_ = std::make_unique<testkit::temp_dir>("km_reactor_end", testkit::folder_place::in_memory);
        path_ = folder_->path();
        setenv(variable, path_.c_str(), 1);
    }
    ~death_test_folder() {
        if (folder_) unsetenv(variable_);
    }
    const std::string& path() const { return path_; }
    // The names in it, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    const char* variable_;
    std::string path_;
    std::unique_ptr<testkit::temp_dir> folder_;
};

// What a print that never returns waits on, and how long it holds before the test calls the end
// unbounded: the one more bound the end may take from the wait's last look, with room for a busy,
// sanitized machine; a bound stretched many times fails.
constexpr u32 HELD_END_BOUND_MS = 300;
constexpr u32 HELD_END_ROOM_MS = 5000;
const char* g_held_at;
void print_that_holds(void*, const char* text, u64, bool) {
    if (std::strstr(text, g_held_at) == nullptr) return;
    std::fprintf(stderr, "the print holds\n");
    threadlocal_sleep(HELD_END_BOUND_MS + HELD_END_ROOM_MS);
    _exit(101);
}

// A destroy asked to bound the end, whose print never returns (a standard output nobody reads, a
// log's lock held for good) wherever it falls past the bound: naming a thread that did not end,
// saying that it waits for a write that still moves, naming a thread after its stalled write was
// given up. The process ends with the given code within one more bound of the wait's last look, and
// nothing of a write is left beside its file: a write given up is removed before anything is said
// of it, and one still in flight when the end comes is removed then. A write that still moves is
// not cut by the held print: it lands whole (here some four bounds after the quit), and the end
// comes one bound later; one that moves on past six bounds is cut there.
TEST(ReactorLimits, AnEndHeldByAPrintEndsTheProcessWithinOneMoreBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const struct row {
        const char* what;
        bool writes;
        writing how;
        const char* held_at;
    } rows[] = {
        {"a thread that did not end", false, writing::LANDS, "did not end"},
        {"a write still moving at the bound", true, writing::MOVES_ON, "is still being written"},
        {"a thread whose stalled write was given up", true, writing::STALLS, "did not end"},
        {"a write that lands while the print holds", true, writing::LANDS, "is still being written"},
    };
    constexpr int LANDING_MS = 4 * HELD_END_BOUND_MS; // the quit comes as it begins
    const death_test_folder folder("KM_TEST_HELD_END_FOLDER");
    for (size_t r = 0; r < std::size(rows); ++r) {
        const row& row = rows[r];
        SCOPED_TRACE(row.what);
        const std::string name = "file" + std::to_string(r);
        ASSERT_TRUE(testkit::write_file(folder.path() + "/" + name, "old"));
        EXPECT_EXIT(
            {
                static core_context context{};
                static file_writer writer;
                writer.context = &context;
                writer.target = folder.path() + "/" + name;
                writer.how = row.how;
                writer.lasts_ms = LANDING_MS;
                // Ended and never joined, it would be named by a thread sanitizer as the guard ends
                // the process.
                writer.stays = true;
                begin_context(&context, HELD_END_BOUND_MS);
                if (row.writes) {
                    reactor_spawn_worker(&context, write_file_slowly, &writer, "writer");
                } else {
                    reactor_spawn_worker(
                        &context,
                        [](void* argument) -> u32 {
                            reactor_worker_wait_start((core_context*)argument);
                            for (;;)
                                threadlocal_sleep(1000);
                        },
                        &context, "stuck");
                }
                context.entry = [](i32, char**) -> i32 { return 7; };
                const i32 code = reactor_run_entry(&context, 0, nullptr);
                if (row.how == writing::STALLS && !testkit::wait_until([] { return writer.stalled.load(); }))
                    _exit(102);
                g_held_at = row.held_at;
                sys_printf_add_callback(print_that_holds, nullptr);
                core_context_destroy(&context, &code);
                _exit(100);
            },
            testing::ExitedWithCode(7), "the print holds");
        EXPECT_EQ(folder.names().back(), name);
        EXPECT_EQ(folder.names().size(), r + 1) << "a write left something beside its file";
        const std::string left = testkit::read_file(folder.path() + "/" + name);
        if (row.writes && row.how == writing::LANDS)
            EXPECT_TRUE(whole_pieces(left)) << left;
        else
            EXPECT_EQ(left, "old");
    }
}

// A guard whose polls come late (a timer slack, a busy machine: here its process is held 200 ms at a
// time, 5 ms apart) still ends about one bound after the call: its bound counts real time, not its
// polls, which a bound counted in polls would take twenty times as long to count.
TEST(ReactorLimits, TheEndGuardsBoundCountsRealTimeWhenItsPollsComeLate) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const pid_t guarded = getpid();
            const pid_t holder = fork();
            if (holder < 0) _exit(100);
            if (holder == 0) {
                while (getppid() == guarded) {
                    kill(guarded, SIGSTOP);
                    usleep(200000);
                    kill(guarded, SIGCONT);
                    usleep(5000);
                }
                _exit(0);
            }
            static core_context context{};
            begin_context(&context, HELD_END_BOUND_MS);
            reactor_end_within_a_bound(&context, 6);
            std::fprintf(stderr, "the guard counts\n");
            threadlocal_sleep(HELD_END_BOUND_MS + HELD_END_ROOM_MS);
            _exit(101);
        },
        testing::ExitedWithCode(6), "the guard counts");
}

// An end held by a print after a look past the bound, while a write is in flight: the guard ends the
// process one bound after that look, but no sooner than a bound after the write last moved, and no
// later than the write wait's six bounds counted from the quit, as the looks handed the time on.
// A write that moves on for good, the print held at a look five bounds after the quit (the first look
// past the bound bounded the end): the end comes at six bounds, one after the held look, not six after
// it or five after it (counted from the first look's time), nor at twelve. A write that lands a while
// after the first look, the print held at the next: the end comes a bound after the landing, not at
// six bounds. A fault ends the process later than the print holds.
TEST(ReactorLimits, AHeldEndComesABoundAfterTheLastMoveOrAtTheWriteWaitsCapFromTheQuit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Long enough that the earliest faulty end (four and a half bounds after the held look) falls
    // well past the hold, which still leaves the right end seconds of room.
    constexpr u64 BOUND_MS = 2000;
    static_assert(HELD_END_BOUND_MS + HELD_END_ROOM_MS + BOUND_MS < BOUND_MS * 9 / 2);
    static const struct row {
        const char* what;
        bool lands;     // the write lands half a bound after the first look past the bound
        u64 held_at_ms; // the held look's time after the quit
    } rows[] = {
        {"a write that moves on for good", false, 5 * BOUND_MS},
        {"a write that lands after the first look past the bound", true, BOUND_MS + BOUND_MS / 2},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.what);
        static const struct row* current;
        current = &row;
        EXPECT_EXIT(
            {
                static core_context context{};
                begin_context(&context, BOUND_MS);
                constexpr int WRITE = 1000;
                km_replace_progress_begin(WRITE, "shot.png");
                static std::atomic<bool> lands{false};
                // Runs on until the process ends, unless the write lands: an ended thread left
                // unjoined would be named by a thread sanitizer as the guard ends the process.
                std::thread mover([] {
                    while (!lands) {
                        km_replace_progress_moved(WRITE);
                        threadlocal_sleep(20);
                    }
                });
                reactor_shutdown_wait wait;
                const i32 code = 6;
                wait.bounded_exit_code = &code;
                reactor_shutdown_wait_goes_on(&context, &wait, 0, 0);
                reactor_shutdown_wait_goes_on(&context, &wait, BOUND_MS, BOUND_MS); // bounds the end
                if (current->lands) {
                    // Moves the guard sees before the landing.
                    threadlocal_sleep((i32)(BOUND_MS / 2));
                    lands = true;
                    mover.join();
                    km_replace_progress_end(WRITE);
                } else {
                    mover.detach();
                }
                reactor_shutdown_wait_goes_on(&context, &wait, current->held_at_ms,
                                              current->held_at_ms - BOUND_MS);
                g_held_at = "the wait's caller";
                sys_printf_add_callback(print_that_holds, nullptr);
                sys_printf("the wait's caller says something\n");
                _exit(100);
            },
            testing::ExitedWithCode(6), "the print holds");
    }
}

// The end guard a module asks for (the window loop's, when it gives up on its render thread) runs in
// the copy of the core library that made the record: the module may be unloaded under it, as it is
// when the thread stops after that give-up, and the process still ends with the guard's code within
// one more bound, not in code that is gone.
TEST(ReactorLimits, AnEndGuardAModuleAskedForOutlivesTheModule) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static core_context context{};
            begin_context(&context, HELD_END_BOUND_MS);
            if (!library_load(&context.libraries, "tm_guard", 0)) _exit(100);
            auto ask = (void (*)(i32))library_find_function(&context.libraries, "tm_guard",
                                                            "tm_guard_end_within_a_bound");
            if (ask == nullptr) _exit(101);
            ask(6);
            if (!core_context_destroy(&context)) _exit(102);
            if (library_is_loaded(&context.libraries, "tm_guard")) _exit(103);
            std::fprintf(stderr, "the module is gone\n");
            threadlocal_sleep(HELD_END_BOUND_MS + HELD_END_ROOM_MS);
            _exit(104);
        },
        testing::ExitedWithCode(6), "the module is gone");
}

// An end already bounded by the window loop's wait, past the bound, leaves the shut-down's own wait
// for a write that still moves its whole time, whether that wait gave up (it set down what it waited)
// or ended as its thread stopped (its last look hands the time on): each look of the destroy past
// the bound bounds the end anew, so the one more bound counts from where that wait ends, and a guard
// whose bound passed meanwhile (the loop's own teardown took a while) does not cut a write that
// moves. The write, some three bounds long, lands whole and the process goes on.
TEST(ReactorLimits, ABoundedEndStillWaitsForAWriteThatMoves) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr u32 BOUND_MS = 600;
    constexpr int WRITE_MS = 3 * BOUND_MS; // the quit comes as it begins
    static const struct row {
        const char* what;
        bool gave_up;
    } rows[] = {{"after the window loop gave up", true}, {"after the window loop's wait ended", false}};
    const death_test_folder folder("KM_TEST_BOUNDED_END_FOLDER");
    for (size_t r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(rows[r].what);
        static bool gave_up;
        gave_up = rows[r].gave_up;
        const std::string target = folder.path() + "/file" + std::to_string(r);
        ASSERT_TRUE(testkit::write_file(target, "old"));
        EXPECT_EXIT(
            {
                static core_context context{};
                static file_writer writer;
                writer.context = &context;
                writer.target = target;
                writer.how = writing::LANDS;
                writer.lasts_ms = WRITE_MS;
                begin_context(&context, BOUND_MS);
                reactor_spawn_worker(&context, write_file_slowly, &writer, "writer");
                context.entry = [](i32, char**) -> i32 { return 0; };
                const i32 code = reactor_run_entry(&context, 0, nullptr);
                if (!testkit::wait_until([] { return km_replace_progress_entry(0, nullptr, 0, nullptr); }))
                    _exit(101);
                if (gave_up) {
                    // As the window loop leaves it when it gives up at the bound.
                    context.shutdown_waited_ms = BOUND_MS;
                    reactor_end_within_a_bound(&context, 6);
                } else {
                    // The window loop's looks from the quit on; its thread stops at the first past
                    // the bound, while the write still moves.
                    reactor_shutdown_wait wait;
                    const i32 six = 6;
                    wait.bounded_exit_code = &six;
                    run_clock clock;
                    run_clock_start(&clock);
                    const u64 quit = run_clock_now(&clock);
                    for (u64 looked = quit, waited = 0; waited < BOUND_MS;) {
                        threadlocal_sleep(10);
                        const u64 now = run_clock_advance(&clock, 10);
                        waited = now - quit;
                        if (!reactor_shutdown_wait_goes_on(&context, &wait, waited, now - looked)) _exit(103);
                        looked = now;
                    }
                    // The loop's own teardown: the guard's bound runs meanwhile.
                    threadlocal_sleep(BOUND_MS / 3);
                }
                if (!core_context_destroy(&context, &code)) _exit(100);
                std::fprintf(stderr, "the write landed %s\n",
                             whole_pieces(testkit::read_file(target)) ? "whole" : "cut");
                _exit(0);
            },
            testing::ExitedWithCode(0), "the write landed whole");
        EXPECT_TRUE(whole_pieces(testkit::read_file(target)));
    }
}

// The window loop's wait goes past the bound for a screenshot still being written; the file lands
// and the render thread, which said it is done, takes a moment more to stop. The shut-down's wait goes
// on from all the loop's wait knew, its time and the landing (whether that wait's last look saw it or
// it came after), so the thread is joined, none is named as not ended, and the shut-down ends the
// ordinary way. A loop that ends within the bound hands its time on as well. The loop's looks are given
// their times (each row's last at its `loop_ms`), so only the thread's own stop takes real time, and the
// bound leaves it plenty.
TEST(ReactorLimits, AThreadThatStopsJustAfterTheWriteItWasWaitedForIsJoined) {
    constexpr u64 BOUND_MS = 10000;
    static const struct row {
        const char* what;
        u64 loop_ms;      // how long after the quit the loop's last look came
        bool loop_saw_it; // that look came after the landing
    } rows[] = {
        {"the loop's last look, past the bound, saw the landing", BOUND_MS + BOUND_MS / 2, true},
        {"the write landed after the loop's last look past the bound", BOUND_MS + BOUND_MS / 2, false},
        {"the loop ended within the bound", BOUND_MS / 2, true},
    };
    static core_context contexts[std::size(rows)]; // outlive a worker left running
    for (size_t r = 0; r < std::size(rows); ++r) {
        const row& row = rows[r];
        SCOPED_TRACE(row.what);
        core_context& context = contexts[r];
        begin_context(&context, BOUND_MS);
        reactor_spawn_worker(&context, stops_at_the_quit, &context, "gfx");
        context.entry = [](i32, char**) -> i32 { return 3; };
        ASSERT_EQ(reactor_run_entry(&context, 0, nullptr), 3);
        // The screenshot's write, its bytes moving at every look until it lands.
        const int write = 1000 + (int)r;
        km_replace_progress_begin(write, "shot.png");
        testkit::print_capture capture;
        reactor_shutdown_wait wait;
        constexpr u64 STEP_MS = 10;
        for (u64 waited = 0; waited <= row.loop_ms; waited += STEP_MS) {
            if (waited + STEP_MS > row.loop_ms && row.loop_saw_it) km_replace_progress_end(write);
            km_replace_progress_moved(write);
            ASSERT_TRUE(reactor_shutdown_wait_goes_on(&context, &wait, waited, waited == 0 ? 0 : STEP_MS));
        }
        if (!row.loop_saw_it) km_replace_progress_end(write);
        EXPECT_EQ(context.shutdown_waited_ms, row.loop_ms);
        const bool ended = core_context_destroy(&context);
        const std::string said = capture.text();
        EXPECT_TRUE(ended) << said;
        EXPECT_FALSE(testkit::contains(said, "did not end")) << said;
        g_core = nullptr;
        if (!ended) { // the worker waits for a quit the wait never sent
            bus_message quit{};
            quit.message_id = CORE_MSG_QUIT;
            message_bus_post(&context.bus, &quit);
            while (thread_atomic_get(context.workers_ended) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reactor_set_wait_limits(&context, 10000, 10000);
    }
}

// At the shut-down a thread that writes a file holds the run past the bound while the file's bytes
// still move, up to six bounds in all, and the log says it waits for the write: a write that lands
// meanwhile lands whole. A write that makes no progress for the bound, or still moves at six bounds,
// is given up, the file under its name left as it was and its temporary file removed, and the log
// names the file.
TEST(ReactorLimits, AFileStillBeingWrittenHoldsTheShutDownUntilItLandsOrStops) {
    constexpr u32 BOUND_MS = 300;
    static const struct row {
        const char* what;
        writing how;
        bool ends;
        const char* said;
    } rows[] = {
        {"a write that moves and lands", writing::LANDS, true, nullptr},
        {"a write that stops", writing::STALLS, false, "made no progress for"},
        {"a write that moves past six bounds", writing::MOVES_ON, false, "still moved"},
    };
    static core_context contexts[std::size(rows)]; // outlive the workers left running
    testkit::temp_dir folder("km_reactor_write", testkit::folder_place::in_memory);
    for (size_t r = 0; r < std::size(rows); ++r) {
        const row& row = rows[r];
        SCOPED_TRACE(row.what);
        core_context& context = contexts[r];
        begin_context(&context, BOUND_MS);
        file_writer writer{&context, folder / ("file" + std::to_string(r)), row.how};
        writer.lasts_ms = 2 * BOUND_MS; // past the bound and well within six
        ASSERT_TRUE(testkit::write_file(writer.target, "old"));
        reactor_spawn_worker(&context, write_file_slowly, &writer, "writer");
        context.entry = [](i32, char**) -> i32 { return 0; };
        EXPECT_EQ(reactor_run_entry(&context, 0, nullptr), 0);
        // A write that stops has stopped before the shut-down: its quiet time is the whole wait.
        if (row.how == writing::STALLS) {
            ASSERT_TRUE(testkit::wait_until([&] { return writer.stalled.load(); }, 60000));
        }
        testkit::print_capture capture;
        const bool ended = core_context_destroy(&context);
        const std::string said = capture.text();
        EXPECT_EQ(ended, row.ends) << said;
        g_core = nullptr;
        // Said only of a write that moves past the bound; one that stopped is not waited for.
        EXPECT_EQ(testkit::contains(said, "'" + writer.target + "' is still being written"),
                  row.how != writing::STALLS)
            << said;
        if (row.ends) {
            EXPECT_FALSE(testkit::contains(said, "given up")) << said;
            const std::string landed = testkit::read_file(writer.target);
            EXPECT_TRUE(whole_pieces(landed)) << landed;
            reactor_set_wait_limits(&context, 10000, 10000);
            continue;
        }
        const std::string given_up = "Shut-down: the write of '" + writer.target + "' " + row.said;
        EXPECT_TRUE(testkit::contains(said, given_up)) << said;
        EXPECT_TRUE(testkit::contains(said, "given up, the file under that name is left as it was")) << said;
        EXPECT_EQ(testkit::read_file(writer.target), "old");
        // Nothing of the write is left beside it, though its thread still runs: the process may end now.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("file", 0), 0u) << entry.path();
        if (row.how == writing::STALLS) {
            // Given up once quiet for the bound, of the waiting thread's own time, not for six.
            const size_t at = said.find(given_up) + given_up.size();
            const u64 quiet = std::strtoull(said.c_str() + at, nullptr, 10);
            EXPECT_GE(quiet, BOUND_MS) << said;
            EXPECT_LT(quiet, REACTOR_WRITE_WAIT_BOUNDS * BOUND_MS) << said;
        }
        // The worker ends, its temporary file removed, and the process with it cleanly.
        const i32 ended_before = thread_atomic_get(context.workers_ended);
        writer.release = true;
        while (thread_atomic_get(context.workers_ended) == ended_before)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(testkit::read_file(writer.target), "old");
        reactor_set_wait_limits(&context, 10000, 10000);
    }
}

// Shut-down order: workers joined first, then libraries finalised and unloaded in load order.
TEST_F(ReactorTest, ShutDownJoinsWorkersBeforeUnloading) {
    char path[] = "/tmp/km_reactor_trace_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("KM_TEST_TRACE", path, 1);
    ASSERT_TRUE(library_load(&context_.libraries, "tm_alpha", 0));
    ASSERT_TRUE(library_load(&context_.libraries, "tm_gamma", 0));
    ASSERT_TRUE(library_load(&context_.libraries, "tm_opts", 0));
    command_option_handle module_option{};
    ASSERT_NE(command_option_find(&module_option, "tm-opts-level")->option, nullptr);
    static std::string trace_path;
    trace_path = path;
    reactor_spawn_worker(
        &context_,
        [](void* argument) -> u32 {
            reactor_worker_wait_start((core_context*)argument);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ofstream(trace_path, std::ios::app) << "worker end\n";
            return 0;
        },
        &context_, "late_ender");
    context_.entry = [](i32, char**) -> i32 { return 0; };
    reactor_run_entry(&context_, 0, nullptr);
    EXPECT_TRUE(core_context_destroy(&context_));
    g_core = nullptr;
    unsetenv("KM_TEST_TRACE");
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::remove(path);
    ASSERT_GE(lines.size(), 5u);
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"worker end", "fini tm_alpha 0", "unload tm_alpha",
                                              "fini tm_gamma 0", "unload tm_gamma"}));
    EXPECT_EQ(context_.bus.mailboxes.count, 0u);
    EXPECT_EQ(context_.option_mutex, nullptr);
    // shared_fini ran before each unload: the module's options left the process list with it.
    EXPECT_EQ(command_option_find(&module_option, "tm-opts-level")->option, nullptr);
}

} // namespace
