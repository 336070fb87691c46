// Print callbacks, the log-type filter, the logs switch and the ready-made sinks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "km_sys/filesystem.h"
#include "km_sys/format.h"
#include "km_sys/print.h"
#include "km_sys/thread.h"

namespace {

// Records every call one sink receives, with text, length and error flag, so tests can compare
// what each registration saw.
struct capture {
    struct line {
        std::string text;
        u64 length;
        bool is_error;
    };
    std::vector<line> lines;
};

void capture_callback(void* userdata, const char* text, u64 length, bool is_error) {
    capture* c = (capture*)userdata;
    // The sink must get a text ending in a terminator, with length counting only the characters
    // before it.
    EXPECT_EQ(text[length], 0);
    c->lines.push_back({std::string(text, length), length, is_error});
}

// Same behaviour as capture_callback but a different function pointer, so removal by function can
// be told apart.
void other_callback(void* userdata, const char* text, u64 length, bool is_error) {
    capture_callback(userdata, text, length, is_error);
}

// Every test starts and ends with an empty callback table and all logs on.
class Print : public ::testing::Test {
  protected:
    void SetUp() override {
        sys_printf_enable_logs(true);
        // The fixture's own registration takes the first slot in every test.
        sys_printf_add_callback(capture_callback, &out);
    }
    void TearDown() override {
        // One removal takes out one registration, so looping SYS_PRINT_CALLBACK_MAX+1 times clears
        // even a full table. This keeps pointers to per-test userdata from reaching the next test.
        for (int i = 0; i < SYS_PRINT_CALLBACK_MAX + 1; ++i) {
            sys_printf_remove_callback(capture_callback);
            sys_printf_remove_callback(other_callback);
        }
        sys_printf_enable_logs(true);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> r;
        for (const auto& l : out.lines)
            r.push_back(l.text);
        return r;
    }
    // A fixture member keeps the same address for the whole test while it is registered as
    // userdata.
    capture out;
};

int g_printer_calls = 0;
u64 counting_printer(print_custom_object_request* r) {
    // The call count shows whether any formatting happened at all.
    ++g_printer_calls;
    r->buffer[0] = '!';
    return 2;
}

TEST_F(Print, NothingIsFormattedWithoutCallbacks) {
    const char* names[] = {"print_test_counter"};
    print_custom_object_function functions[] = {counting_printer};
    // Registering the name makes "%Oprint_test_counter" in a format string call counting_printer.
    sys_register_print_custom_object(names, functions, 1);

    sys_printf_remove_callback(capture_callback);
    g_printer_calls = 0;
    sys_printf("%Oprint_test_counter", (u64)0);
    sys_perrorf("%Oprint_test_counter", (u64)0);
    sys_printf_logtype("GFX", "%Oprint_test_counter", (u64)0);
    // With no callback registered, plain, error and typed prints all return before formatting, so
    // the custom printer never runs.
    EXPECT_EQ(g_printer_calls, 0);

    sys_printf_add_callback(capture_callback, &out);
    sys_printf("%Oprint_test_counter %i", (u64)0, 4);
    EXPECT_EQ(g_printer_calls, 1);
    // The '!' comes from the printer, and the space and 4 come from the rest of the format.
    EXPECT_EQ(texts(), std::vector<std::string>{"! 4"});
}

TEST_F(Print, NormalAndErrorOutput) {
    sys_printf("a%i", 1);
    sys_perrorf("b%s", "2");
    // Error text reaches the same callbacks, told apart only by is_error.
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0].text, "a1");
    EXPECT_EQ(out.lines[0].length, 2u);
    EXPECT_FALSE(out.lines[0].is_error);
    EXPECT_EQ(out.lines[1].text, "b2");
    EXPECT_TRUE(out.lines[1].is_error);
}

TEST_F(Print, LongTextIsCut) {
    const std::string literal(5000, 'L');
    sys_printf(literal.c_str());
    const std::string text(5000, 's');
    sys_printf("%s", text.c_str());
    ASSERT_EQ(out.lines.size(), 2u);
    // A format with no conversions is cut to 4095 characters.
    EXPECT_EQ(out.lines[0].length, 4095u);
    EXPECT_EQ(out.lines[0].text, literal.substr(0, 4095));
    // The conversion keeps room for its own terminator.
    EXPECT_EQ(out.lines[1].length, 4094u);
    EXPECT_EQ(out.lines[1].text, text.substr(0, 4094));
}

// Disabling is counted. After false, false, true, GFX is still disabled, so "gfx 3" is dropped.
// The next true brings the count to zero and "gfx 4" prints, and a further true keeps it enabled.
// MEDIA was never disabled, so it always prints.
TEST_F(Print, LogTypeFilter) {
    sys_printf_enable_logtype("GFX", false);
    sys_printf_logtype("GFX", "gfx 1");
    sys_printf_logtype("MEDIA", "media 1");
    sys_printf_enable_logtype("GFX", true);
    sys_printf_logtype("GFX", "gfx 2");

    // Disabled twice, it takes two enables.
    sys_printf_enable_logtype("GFX", false);
    sys_printf_enable_logtype("GFX", false);
    sys_printf_enable_logtype("GFX", true);
    sys_printf_logtype("GFX", "gfx 3");
    sys_printf_enable_logtype("GFX", true);
    sys_printf_logtype("GFX", "gfx 4");
    // Enabling a type that is not disabled changes nothing.
    sys_printf_enable_logtype("GFX", true);
    sys_printf_logtype("GFX", "gfx 5");
    EXPECT_EQ(texts(), (std::vector<std::string>{"media 1", "gfx 2", "gfx 4", "gfx 5"}));
}

TEST_F(Print, AtMost64DisabledTypes) {
    std::vector<std::string> types;
    for (int i = 0; i < 64; ++i)
        types.push_back("TYPE" + std::to_string(i));
    for (const auto& t : types)
        sys_printf_enable_logtype(t.c_str(), false);
    // With 64 types already disabled, this request is dropped, so EXTRA still prints while none of
    // the 64 do.
    sys_printf_enable_logtype("EXTRA", false); // a 65th is ignored
    for (const auto& t : types)
        sys_printf_logtype(t.c_str(), "%s", t.c_str());
    sys_printf_logtype("EXTRA", "extra");
    EXPECT_EQ(texts(), std::vector<std::string>{"extra"});

    // Enabling in another order finds each one in the re-sorted set.
    for (int i = 63; i >= 0; i -= 2)
        sys_printf_enable_logtype(types[i].c_str(), true);
    for (int i = 0; i < 64; i += 2)
        sys_printf_enable_logtype(types[i].c_str(), true);
    out.lines.clear();
    for (const auto& t : types)
        sys_printf_logtype(t.c_str(), "x");
    // All 64 print again, so every entry was found and removed.
    EXPECT_EQ(out.lines.size(), 64u);
}

TEST_F(Print, LogsSwitch) {
    sys_printf_enable_logs(false);
    sys_printf_logtype("MEDIA", "log");
    sys_printf("plain");
    sys_perrorf("error");
    sys_printf_enable_logs(true);
    sys_printf_logtype("MEDIA", "log again");
    // The switch affects only typed logs. Plain and error prints pass while it is off.
    EXPECT_EQ(texts(), (std::vector<std::string>{"plain", "error", "log again"}));
}

TEST_F(Print, CallbackTable) {
    capture a, b, c;
    // With the fixture's entry, the table now holds four registrations.
    sys_printf_add_callback(other_callback, &a);
    sys_printf_add_callback(other_callback, &b);
    sys_printf_add_callback(capture_callback, &c);
    sys_printf("one");
    EXPECT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(a.lines.size(), 1u);
    EXPECT_EQ(b.lines.size(), 1u);
    EXPECT_EQ(c.lines.size(), 1u);

    // Only the first registration goes; the userdata is not compared.
    sys_printf_remove_callback(other_callback);
    sys_printf("two");
    EXPECT_EQ(a.lines.size(), 1u);
    // Removing other_callback took out a, registered first, and left b.
    EXPECT_EQ(b.lines.size(), 2u);
    sys_printf_remove_callback(capture_callback);
    sys_printf("three");
    // Removing capture_callback took out the fixture's entry from SetUp, not c, which was
    // registered later.
    EXPECT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(c.lines.size(), 3u);
    // Removing an unknown function changes nothing.
    sys_printf_remove_callback(sys_printf_callback_vs);
    sys_printf("four");
    EXPECT_EQ(b.lines.size(), 4u);
    EXPECT_EQ(c.lines.size(), 4u);
}

TEST_F(Print, RemovalMovesTheLastIntoThePlace) {
    std::vector<int> order;
    struct tag {
        std::vector<int>* order;
        int id;
    } t1{&order, 1}, t2{&order, 2};
    // A lambda without captures converts to the plain function pointer the callback table needs.
    auto record = [](void* userdata, const char*, u64, bool) {
        tag* t = (tag*)userdata;
        t->order->push_back(t->id);
    };
    sys_printf_add_callback(record, &t1);
    sys_printf_add_callback(record, &t2);
    sys_printf_remove_callback(capture_callback); // slot 0: the last one (t2) moves there
    sys_printf("x");
    // The table is walked in slot order, and t2 now sits in slot 0 ahead of t1.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    // Both record entries are removed here because TearDown only removes the two named functions.
    sys_printf_remove_callback(record);
    sys_printf_remove_callback(record);
}

TEST_F(Print, SeventeenthCallbackIsRefused) {
    std::vector<capture> sinks(SYS_PRINT_CALLBACK_MAX + 1);
    // The fixture holds slot 0, so sinks 1..MAX-1 fill the table and sinks[MAX] is refused without
    // any error.
    for (int i = 1; i < SYS_PRINT_CALLBACK_MAX + 1; ++i)
        sys_printf_add_callback(other_callback, &sinks[i]);
    sys_printf("full");
    for (int i = 1; i < SYS_PRINT_CALLBACK_MAX; ++i)
        EXPECT_EQ(sinks[i].lines.size(), 1u) << i;
    EXPECT_EQ(sinks[SYS_PRINT_CALLBACK_MAX].lines.size(), 0u);
    EXPECT_EQ(out.lines.size(), 1u);
    // Room again after a removal.
    sys_printf_remove_callback(capture_callback);
    // Removing the fixture's entry frees a slot, so this registration is accepted.
    sys_printf_add_callback(other_callback, &sinks[0]);
    sys_printf("again");
    EXPECT_EQ(sinks[0].lines.size(), 1u);
}

TEST_F(Print, LogMacro) {
    // A fixed timestamp of zeros makes the prefix predictable.
    sys_override_global_timestamp(true);
    // __LINE__ + 1 is the line of the KM_LOG call below, which the prefix reports.
    const u32 line = __LINE__ + 1;
    KM_LOG("GFX", "PLAYFRONT-GFX", "hello %i\n", 5);
    KM_LOG("GFX", "GFX", "plain\n");
    sys_printf_enable_logtype("GFX", false);
    KM_LOG("GFX", "GFX", "filtered\n");
    sys_printf_enable_logtype("GFX", true);
    sys_override_global_timestamp(false);
    char expected[256];
    // The prefix is the timestamp, the second KM_LOG name padded to 15, the line right-aligned in
    // 4 and the file name padded to 30. The first name is the type that the filter checks.
    snprintf(expected, sizeof expected, "00:00:00.000000|%-15s|%4u:%-30s hello 5\n", "PLAYFRONT-GFX", line,
             "test_print.cpp");
    // Only two lines arrive because "filtered" used the disabled GFX type.
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0].text, expected);
    // Only the tail of the second line is compared, since its line number differs.
    EXPECT_EQ(out.lines[1].text.substr(out.lines[1].text.size() - 6), "plain\n");
}

TEST_F(Print, StdoutSink) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The stdout sink picks its stream from is_error alone and ignores the userdata.
    sys_printf_callback_stdout(nullptr, "to out\n", 7, false);
    sys_printf_callback_stdout(nullptr, "to err\n", 7, true);
    sys_printf_callback_vs(nullptr, "to debugger\n", 12, false); // no debugger: nothing
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string std_out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std_out, "to out\n");
    EXPECT_EQ(err, "to err\n");
}

TEST_F(Print, LogFileSink) {
    char path[] = "/tmp/km_print_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp only reserves a unique name, and the file is closed so the filesystem layer can
    // reopen it for writing.
    close(fd);
    log_file_sink sink;
    // Both the mutex and the file must be set before the sink is registered, because every print
    // uses them.
    sink.mutex = thread_mutex_create();
    sink.file = filesystem_file_create(path, FILESYSTEM_MODE_WRITE, FILESYSTEM_BASE_NONE);
    ASSERT_NE(sink.mutex, nullptr);
    ASSERT_NE(sink.file, nullptr);
    sys_printf_add_callback(sys_printf_callback_log, &sink);
    sys_printf("line %i\n", 1);
    sys_perrorf("line %i\n", 2);
    // Flushed after every text: readable before the file is closed.
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "line 1\nline 2\n");
    // The sink is removed before its file and mutex are destroyed, so no later print reaches freed
    // objects.
    sys_printf_remove_callback(sys_printf_callback_log);
    filesystem_file_destroy(sink.file);
    thread_mutex_destroy(sink.mutex);
    unlink(path);
}

} // namespace
