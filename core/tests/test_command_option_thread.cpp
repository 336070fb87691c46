// Option readers on worker threads while the main thread parses and writes: everything goes
// through the option lock, and texts handed out stay valid across re-parses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/command_option.h"
#include "core/reactor.h"
#include "km_sys/thread.h"

// Parses a 40-character text option and an unsigned option once, then lets three worker threads
// read both in a loop while the main thread re-parses 300 times and sets the number to 8 after
// each parse. Readers accept only a 40-character text and a number of 7 or 8.
COMMAND_OPTION_STATIC(thread_test_text, 0, "thread-test-text", "A text", 0, 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(thread_test_number, 0, "thread-test-number", "A number", 0, 1, COMMAND_OPTION_UNSIGNED);

namespace {

TEST(CommandOptionThreads, ReadersWhileTheMainThreadParsesAndWrites) {
    // g_core points at a context with a fresh option mutex before any option call, and is reset
    // before that mutex is destroyed.
    static core_context core = {};
    core.option_mutex = thread_mutex_create();
    g_core = &core;

    const std::string long_text(40, 'x'); // heap form
    std::vector<std::string> words = {"--thread-test-text", long_text, "--thread-test-number", "7"};
    std::vector<char*> pointers;
    for (auto& w : words)
        pointers.push_back(w.data());
    command_option_parse((u32)pointers.size(), pointers.data(), false);

    std::atomic<bool> stop{false};
    std::atomic<u64> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const char* text = nullptr;
                if (command_option_try_get_string(&thread_test_text, &text)) {
                    // A text handed out stays readable after later parses drop its list.
                    EXPECT_EQ(std::strlen(text), 40u);
                }
                u64 number = 0;
                if (command_option_try_get_uint(&thread_test_number, &number)) {
                    // A parse sets 7 and the following set call makes it 8.
                    EXPECT_TRUE(number == 7 || number == 8);
                }
                reads.fetch_add(1);
            }
        });
    }
    const u64 eight = 8;
    for (int round = 0; round < 300; ++round) {
        command_option_parse((u32)pointers.size(), pointers.data(), false);
        // The value list returned by the set call is released at once.
        command_option_values_release(command_option_set_values_uint(&thread_test_number, &eight, 1));
    }
    // Guarantees the readers ran at least 100 reads in total, even if the writes finished first.
    while (reads.load() < 100)
        std::this_thread::yield();
    stop.store(true);
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(command_option_get_uint(&thread_test_number, 0), 8u);
    g_core = nullptr;
    thread_mutex_destroy(core.option_mutex);
}

} // namespace
