// The shared test helpers' own rules, where a test of another component leans on them: when a
// process counts as ended.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/tests/support/testkit.h"

namespace {

// The stat line of a thread as the kernel writes it, with the name, state and flags given.
std::string stat_line(int tid, const std::string& name, char state, unsigned long long flags) {
    return std::to_string(tid) + " (" + name + ") " + state + " 1 4242 4242 0 -1 " + std::to_string(flags) +
           " 120 0 0 0 3 1 0 0 20 0 4 0 5512 1000000 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 0 0 17 "
           "1 0 0 0 0 0\n";
}

// A run counts as ended once every thread of it is exiting, though the kernel may still hold one
// (closing an inotify instance, in state D) for seconds: a zombie first thread and a thread in its
// exit are an ended run; a thread that runs on beside them is not, whatever its state.
TEST(ProcessEnd, ARunHasEndedOnceEveryThreadOfItIsExiting) {
    constexpr unsigned long long RUNNING = 0x40004140, EXITING = 0x40404144;
    struct thread_line {
        const char* name;
        char state;
        unsigned long long flags;
    };
    const struct {
        const char* what;
        std::vector<thread_line> threads;
        bool ended;
    } rows[] = {
        {"a zombie first thread, another closing its watches in the kernel",
         {{"boot", 'Z', EXITING}, {"ozk-watch", 'D', EXITING}},
         true},
        {"every thread a zombie", {{"boot", 'Z', EXITING}}, true},
        {"a zombie first thread, another running", {{"boot", 'Z', EXITING}, {"gfx", 'R', RUNNING}}, false},
        {"a thread asleep in the kernel, not exiting",
         {{"boot", 'S', RUNNING}, {"writer", 'D', RUNNING}},
         false},
        {"a zombie first thread, another asleep in the kernel, not exiting",
         {{"boot", 'Z', EXITING}, {"writer", 'D', RUNNING}},
         false},
        {"a name with spaces and parentheses", {{"a) Z 1 (b", 'R', RUNNING}}, false},
        // Read to its first ')', each name below reads as a whole stat line of the other state.
        {"a running thread whose name reads as a zombie", {{"a) Z 1 1 1 0 -1 4 (b", 'R', RUNNING}}, false},
        {"a zombie whose name reads as a running thread", {{"a) R 1 1 1 0 -1 0 (b", 'Z', EXITING}}, true},
        {"no thread listed", {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testkit::temp_dir task("km_task");
        int tid = 4242;
        for (const thread_line& t : row.threads) {
            ASSERT_TRUE(testkit::write_file(task / (std::to_string(tid) + "/stat"),
                                            stat_line(tid, t.name, t.state, t.flags)));
            ++tid;
        }
        EXPECT_EQ(testkit::threads_all_exiting(task.path()), row.ended);
    }
}

// A real child: its first thread gone while another runs on is no ended run; killed, it is ended
// before it is reaped, and after.
TEST(ProcessEnd, AChildWhoseFirstThreadEndedRunsWhileAnotherThreadDoes) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pthread_t other;
        if (pthread_create(
                &other, nullptr,
                [](void*) -> void* {
                    for (;;)
                        pause();
                },
                nullptr) != 0)
            _exit(1);
        syscall(SYS_exit, 0); // this thread only
    }
    const std::string first = "/proc/" + std::to_string(child) + "/stat";
    EXPECT_TRUE(testkit::wait_until([&] {
        const std::string stat = testkit::read_file(first);
        const size_t name_end = stat.rfind(')');
        return name_end != std::string::npos && stat.compare(name_end, 3, ") Z") == 0;
    }));
    EXPECT_FALSE(testkit::process_has_ended(child));
    kill(child, SIGKILL);
    EXPECT_TRUE(testkit::wait_until([&] { return testkit::process_has_ended(child); }));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(testkit::process_has_ended(child));
}

} // namespace
