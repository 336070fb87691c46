// Printing and formatting from several threads at once: the formatter keeps its state on the
// caller's stack, and the log-file sink serialises whole texts with its mutex.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "km_sys/filesystem.h"
#include "km_sys/format.h"
#include "km_sys/print.h"
#include "km_sys/thread.h"

namespace {

constexpr int kThreads = 4;
// 4 threads × 200 lines gives the 800 lines expected in the file.
constexpr int kLines = 200;

TEST(PrintThreads, LogSinkKeepsLinesWhole) {
    char path[] = "/tmp/km_print_threads_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    log_file_sink sink;
    sink.mutex = thread_mutex_create();
    sink.file = filesystem_file_create(path, FILESYSTEM_MODE_WRITE, FILESYSTEM_BASE_NONE);
    ASSERT_NE(sink.file, nullptr);
    // QUIET is disabled before the threads start, so every "never" line must be dropped under
    // concurrent printing.
    sys_printf_enable_logtype("QUIET", false);
    // From here, every thread's text goes through the one sink and its single mutex.
    sys_printf_add_callback(sys_printf_callback_log, &sink);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // The WORK type adds nothing to the file; the sink writes the formatted text as
                // given.
                sys_printf_logtype("WORK", "thread %i line %03i %s %f\n", t, i, "payload-payload-payload",
                                   0.5);
                sys_printf_logtype("QUIET", "never %i\n", i);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // The callback goes before the file and mutex it uses are destroyed.
    sys_printf_remove_callback(sys_printf_callback_log);
    sys_printf_enable_logtype("QUIET", true);
    filesystem_file_destroy(sink.file);
    thread_mutex_destroy(sink.mutex);

    std::ifstream in(path);
    std::set<std::string> lines;
    std::string line;
    int count = 0;
    // The set removes duplicates, so exactly 800 lines and each expected line present prove no
    // text was split, merged or lost.
    while (std::getline(in, line)) {
        lines.insert(line);
        ++count;
    }
    unlink(path);
    EXPECT_EQ(count, kThreads * kLines);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            char expected[128];
            // The expected "0.500" is how the formatter renders 0.5 with %f.
            snprintf(expected, sizeof expected, "thread %i line %03i payload-payload-payload 0.500", t, i);
            EXPECT_EQ(lines.count(expected), 1u) << expected;
        }
    }
}

} // namespace
