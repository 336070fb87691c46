// Child programs, platform services, UTF-16 text, power and profiler scopes.
#include <errno.h>
#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "km_sys/print.h"
#include "km_sys/process.h"
#include "core/tests/support/testkit.h"

namespace {

using testkit::read_file;
using testkit::temp_dir;
using testkit::write_file;

// One object serves both output callbacks and the feeder through the shared userdata pointer.
struct Capture {
    std::string out, err;
    int calls = 0;
    u32 largest = 0;
    bool flags_ok = true;
    // Feeder state.
    std::string input;
    u64 fed = 0;
    int feeder_calls = 0;
};

i32 on_stdout(void* user, const char* data, u32 length, bool from_stdout) {
    auto* c = static_cast<Capture*>(user);
    c->out.append(data, length);
    c->calls++;
    // largest records the biggest chunk, checked later against the 2048-byte limit.
    if (length > c->largest) c->largest = length;
    // Each callback flags a call that arrives with the other stream's flag.
    if (!from_stdout) c->flags_ok = false;
    return 0;
}

i32 on_stderr(void* user, const char* data, u32 length, bool from_stdout) {
    auto* c = static_cast<Capture*>(user);
    c->err.append(data, length);
    c->calls++;
    if (from_stdout) c->flags_ok = false;
    return 0;
}

// Copies up to capacity bytes from input starting at fed and returns the count. Returning 0 ends
// the input, so 1 MiB takes 512 full calls and then a final 0.
u64 feeder(void* user, char* buffer, u64 capacity) {
    auto* c = static_cast<Capture*>(user);
    c->feeder_calls++;
    EXPECT_EQ(capacity, 2048u);
    u64 n = std::min<u64>(capacity, c->input.size() - c->fed);
    memcpy(buffer, c->input.data() + c->fed, n);
    c->fed += n;
    return n;
}

// argv points into the by-value args, which stays alive until sys_exec returns. The closing null
// ends the list.
i32 run(std::vector<std::string> args, Capture& c, bool with_feeder = false, const char* folder = nullptr) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    sys_exec_request r = {};
    r.argv = argv.data();
    r.working_directory = folder;
    r.stdin_feeder = with_feeder ? feeder : nullptr;
    r.stdout_callback = on_stdout;
    r.stderr_callback = on_stderr;
    r.userdata = &c;
    return sys_exec(&r);
}

TEST(Exec, OutputErrorAndExitCode) {
    struct Case {
        const char* script;
        i32 code;
        const char* out;
        const char* err;
    } cases[] = {
        {"echo out; echo err 1>&2; exit 3", 3, "out\n", "err\n"},
        {"printf abc", 0, "abc", ""},
        {"echo e >&2; exit 255", 255, "", "e\n"},
        // Ended by a signal: 128 + its number (SIGKILL 9, SIGSEGV 11, SIGTERM 15), never the -1
        // of a program that could not be started.
        {"echo before; kill -KILL $$", 137, "before\n", ""},
        {"kill -SEGV $$", 139, "", ""},
        {"kill -TERM $$", 143, "", ""},
    };
    for (const Case& k : cases) {
        Capture c;
        // The script runs in a real shell, so the exit codes and signal deaths are the shell's
        // own.
        EXPECT_EQ(run({"sh", "-c", k.script}, c), k.code) << k.script;
        EXPECT_EQ(c.out, k.out) << k.script;
        EXPECT_EQ(c.err, k.err) << k.script;
        EXPECT_TRUE(c.flags_ok);
    }
}

TEST(Exec, ArgumentsAreWordsWithVariablesExpanded) {
    setenv("KM_EXEC_TEST_VAR", "hello there", 1);
    unsetenv("KM_EXEC_UNSET_VAR");
    Capture c;
    // Each element reaches the program as one word with no shell in between. Set %NAME% variables
    // are replaced, unset ones stay as written, a lone % and %% stay literal, and quotes and $( )
    // pass untouched. Two variables back to back both expand.
    EXPECT_EQ(run({"printf", "<%s>\\n", "%KM_EXEC_TEST_VAR%", "%KM_EXEC_UNSET_VAR%", "50%", "a%%b",
                   "$(echo injected); echo x", "\"quoted\" 'single'", "%KM_EXEC_TEST_VAR%%KM_EXEC_TEST_VAR%"},
                  c),
              0);
    EXPECT_EQ(c.out, "<hello there>\n<%KM_EXEC_UNSET_VAR%>\n<50%>\n<a%%b>\n<$(echo injected); echo x>\n"
                     "<\"quoted\" 'single'>\n<hello therehello there>\n");
    EXPECT_EQ(c.err, "");
}

TEST(Exec, ProgramThatCannotStart) {
    Capture c;
    // A missing program gives -1 with no output callback and no feeder call.
    EXPECT_EQ(run({"km-no-such-program-here"}, c, true), -1);
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(c.feeder_calls, 0);
    // "/" is a folder, which cannot be run, so it also gives -1. The same Capture keeps its zero
    // count.
    EXPECT_EQ(run({"/"}, c), -1);
    EXPECT_EQ(c.calls, 0);
    sys_exec_request r = {};
    EXPECT_EQ(sys_exec(&r), -1); // null argv
    EXPECT_EQ(sys_exec(nullptr), -1);
    char* empty[] = {nullptr};
    r.argv = empty;
    // An argv holding only its closing null counts as no program.
    EXPECT_EQ(sys_exec(&r), -1);
}

TEST(Exec, FeederInputComesBackWhole) {
    Capture c;
    // Larger than any pipe buffer: the child writes back while we are still feeding.
    for (int i = 0; i < (1 << 20); ++i)
        c.input += (char)('a' + (i * 7) % 26);
    EXPECT_EQ(run({"cat"}, c, true), 0);
    EXPECT_EQ(c.out.size(), c.input.size());
    EXPECT_TRUE(c.out == c.input);
    // Output arrives in chunks of at most 2048 bytes.
    EXPECT_LE(c.largest, 2048u);
    EXPECT_EQ(c.fed, c.input.size());
}

TEST(Exec, FeederThatEndsAtOnceClosesTheInput) {
    Capture c;
    // With no input, the feeder is called once, the child's input is closed, and wc sees end of
    // file at once and prints 0.
    EXPECT_EQ(run({"wc", "-c"}, c, true), 0);
    EXPECT_EQ(c.feeder_calls, 1);
    EXPECT_EQ(std::stoi(c.out), 0);
}

TEST(Exec, ChildThatIgnoresItsInput) {
    Capture c;
    c.input.assign(4 << 20, 'x');
    // The child leaves without reading: feeding stops, the process survives the broken pipe.
    EXPECT_EQ(run({"sh", "-c", "exec 0<&-; echo gone"}, c, true), 0);
    EXPECT_EQ(c.out, "gone\n");
    // Less than the whole input was fed, which shows that feeding stopped when the child closed
    // its input.
    EXPECT_LT(c.fed, c.input.size());
}

TEST(Exec, LargeOutputOnBothStreams) {
    Capture c;
    // Both sizes exceed a default Linux pipe buffer, so both streams must be drained while the
    // child runs, or it would block.
    EXPECT_EQ(run({"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"}, c), 0);
    EXPECT_EQ(c.out.size(), 300000u);
    EXPECT_EQ(c.err.size(), 200000u);
    EXPECT_LE(c.largest, 2048u);
}

TEST(Exec, WorkingFolderAndNoCallbacks) {
    temp_dir dir("km_proc");
    Capture c;
    // The child starts in the requested folder.
    EXPECT_EQ(run({"pwd"}, c, false, dir.path().c_str()), 0);
    EXPECT_EQ(c.out, dir.path() + "\n");

    std::string marker = dir.path() + "/made";
    std::string script = "echo hi > '" + marker + "'; exit 7";
    char sh[] = "sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, script.data(), nullptr};
    // With no callbacks and no userdata, the exit code still comes back and the script's side
    // effect still happens.
    sys_exec_request r = {};
    r.argv = argv;
    EXPECT_EQ(sys_exec(&r), 7);
    EXPECT_EQ(read_file(marker), "hi\n");
}

TEST(Exec, ReturnsWhenTheChildEndsEvenIfAGrandchildKeepsTheOutput) {
    Capture c;
    auto start = std::chrono::steady_clock::now();
    // The background sleep still holds the output pipe, since only its stderr is redirected.
    // Returning well under its 3 seconds shows sys_exec waits for the child, not for the pipe to
    // close.
    EXPECT_EQ(run({"sh", "-c", "sleep 3 2>/dev/null & echo started"}, c), 0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(c.out, "started\n");
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

// A launcher may ignore SIGPIPE and SIGXFSZ for itself; the programs it starts get their default
// handling back (an ignored signal would stay ignored across exec).
TEST(Exec, ChildGetsTheDefaultHandlingOfSignalsTheParentIgnores) {
    struct Case {
        int signal_number;
        const char* script;
        i32 code; // 128 + the signal's number
    } cases[] = {{SIGPIPE, "kill -PIPE $$; exit 0", 141}, {SIGXFSZ, "kill -XFSZ $$; exit 0", 153}};
    for (const Case& k : cases) {
        // No core file from the child's default action.
        EXPECT_TRUE(testkit::in_limited_child(RLIMIT_CORE, 0, [&] {
            // The signal is ignored just before the shell starts. The expected 128 + n code shows
            // the shell still died of it.
            signal(k.signal_number, SIG_IGN);
            Capture c;
            return run({"sh", "-c", k.script}, c) == k.code;
        })) << k.script;
    }
}

TEST(Platform, ArgumentStore) {
    char a[] = "prog", b[] = "-x";
    char* argv[] = {a, b, nullptr};
    sys_set_argc_argv(2, argv);
    u32 count = 0;
    char** got = nullptr;
    EXPECT_EQ(sys_get_argc_argv(&count, &got), 2u);
    EXPECT_EQ(count, 2u);
    // The stored pointer comes back as given, so the caller's array must stay valid.
    EXPECT_EQ(got, argv);
    // Both outputs may be null; the count is still returned.
    EXPECT_EQ(sys_get_argc_argv(nullptr, nullptr), 2u);
}

TEST(Platform, ConsoleLastErrorAndDebugger) {
    EXPECT_TRUE(sys_attach_to_console());
    EXPECT_NE(sys_detach_from_console(), 0);
    errno = ENOENT;
    // The text for the current errno comes with a trailing newline, and errno is left unchanged.
    EXPECT_STREQ(sys_get_last_error(), "No such file or directory\n");
    EXPECT_EQ(errno, ENOENT);
    errno = 123456;
    // An errno with no known meaning still gives text within the bound.
    EXPECT_LT(strlen(sys_get_last_error()), 8192u);
    EXPECT_EQ(sys_is_debugger_present(), 0);
}

TEST(Platform, MachineGuid) {
    std::string expect = read_file("/etc/machine-id");
    if (expect.empty()) expect = read_file("/var/lib/dbus/machine-id");
    // The expected id is the first non-empty file with trailing newlines and spaces removed, or
    // the fallback.
    while (!expect.empty() && (expect.back() == '\n' || expect.back() == ' '))
        expect.pop_back();
    if (expect.empty()) expect = SYS_MACHINE_GUID_FALLBACK;
    char buf[256];
    u64 n = sys_get_machine_guid(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), expect);
    EXPECT_EQ(n, expect.size());
    char small[5] = {'#', '#', '#', '#', '#'};
    // A capacity of 4 holds 3 characters plus the terminator, returns 3 and leaves byte 4 alone.
    EXPECT_EQ(sys_get_machine_guid(small, 4), 3u);
    EXPECT_EQ(std::string(small), expect.substr(0, 3));
    EXPECT_EQ(small[4], '#');
    // A capacity of 0 writes nothing and returns 0.
    EXPECT_EQ(sys_get_machine_guid(small, 0), 0u);
    EXPECT_EQ(strlen(SYS_MACHINE_GUID_FALLBACK), 8u);
}

// Waits (bounded) until the file holds a whole line.
std::string wait_for_line(const std::string& path) {
    std::string text;
    // Up to 500 polls 10 ms apart, about 5 seconds, matching the handler's sleep.
    for (int i = 0; i < 500; ++i) {
        text = read_file(path);
        if (!text.empty() && text.back() == '\n') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

TEST(Platform, OpenUrlHandsTheTextOverAsOneUnexpandedArgument) {
    temp_dir dir("km_proc");
    std::string log = dir.path() + "/args";
    std::string script = dir.path() + "/xdg-open";
    // The handler stays (as a browser started by it may) after it has written its arguments.
    write_file(script, "#!/bin/sh\nexec >/dev/null 2>&1 </dev/null\nprintf '%s|' \"$#\" \"$@\" > '" + log +
                           ".part'\necho >> '" + log + ".part'\nmv '" + log + ".part' '" + log +
                           "'\nsleep 5\n");
    chmod(script.c_str(), 0755);
    std::string old_path = getenv("PATH");
    // Putting the folder first on PATH makes the fake handler the one found.
    setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    setenv("KM_URL_SECRET", "leaked", 1);
    const auto start = std::chrono::steady_clock::now();
    sys_open_url("https://example.invalid/a b?x=%KM_URL_SECRET%&y=$(id)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)); // did not wait
    // One argument, with %KM_URL_SECRET% and $(id) left as written: no variable expansion and no
    // shell.
    EXPECT_EQ(wait_for_line(log), "1|https://example.invalid/a b?x=%KM_URL_SECRET%&y=$(id)|\n");
    unlink(log.c_str());
    sys_open_url(std::string(5000, 'u').c_str()); // too long: not opened
    sys_open_url("");
    // The log was removed after the first call, so an empty read means neither the 5000-character
    // text nor the empty one started the handler.
    EXPECT_EQ(read_file(log), "");
    setenv("PATH", old_path.c_str(), 1);
}

TEST(Platform, ExitPrintsAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sys_printf_add_callback(sys_printf_callback_stdout, nullptr);
            sys_exit(3, "fatal: %s %i", "bad", 7);
        },
        ::testing::ExitedWithCode(3), "fatal: bad 7\n");
    // An exit code of -1 is reported as 255, its low 8 bits.
    EXPECT_EXIT(sys_exit(-1, "x"), ::testing::ExitedWithCode(255), "");
}

TEST(Utf16, RoundTrips) {
    const char* cases[] = {"",
                           "plain ascii",
                           "caf\xC3\xA9",
                           "\xE2\x82\xAC 5",
                           "\xF0\x9D\x84\x9E clef",
                           "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"};
    for (const char* text : cases) {
        char16_t wide[64];
        // The returned count includes the terminator, so the last unit must be 0.
        i32 units = sys_windows_utf8_to_wide(wide, 64, text);
        ASSERT_GT(units, 0) << text;
        EXPECT_EQ(wide[units - 1], 0);
        char back[128];
        i32 bytes = sys_windows_wide_to_utf8(back, sizeof back, wide);
        // The byte count also includes the terminator, which is why it is strlen + 1.
        EXPECT_EQ(bytes, (i32)strlen(text) + 1);
        EXPECT_STREQ(back, text);
    }
    char16_t wide[8];
    // One four-byte character becomes two units, plus the terminator.
    EXPECT_EQ(sys_windows_utf8_to_wide(wide, 8, "\xF0\x9D\x84\x9E"), 3); // a surrogate pair
    EXPECT_EQ(wide[0], 0xD834);
    EXPECT_EQ(wide[1], 0xDD1E);
}

TEST(Utf16, DoesNotFitOrInvalid) {
    const char16_t text[] = u"ab\u00e9"; // 4 bytes + terminator
    char out[8];
    memset(out, '#', sizeof out);
    // The text needs 4 bytes plus the terminator, so capacity 4 fails and byte 4 is never written.
    EXPECT_EQ(sys_windows_wide_to_utf8(out, 4, text), 0); // one byte too small
    EXPECT_EQ(out[4], '#');
    EXPECT_EQ(sys_windows_wide_to_utf8(out, 5, text), 5);

    char16_t wide[4];
    wide[3] = 0x2323;
    // "abc" needs 4 units, so capacity 3 fails and wide[3] keeps its marker.
    EXPECT_EQ(sys_windows_utf8_to_wide(wide, 3, "abc"), 0);
    EXPECT_EQ(wide[3], 0x2323);
    EXPECT_EQ(sys_windows_utf8_to_wide(wide, 4, "abc"), 4);
    EXPECT_EQ(sys_windows_utf8_to_wide(wide, 2, "\xF0\x9D\x84\x9E"), 0); // the pair and terminator need 3

    const char* bad_utf8[] = {"\xC0\x80",         "\x80",     "\xED\xA0\x80",
                              "\xF5\x80\x80\x80", "\xE2\x82", "\xF0\x80\x80\x80"};
    for (const char* b : bad_utf8)
        EXPECT_EQ(sys_windows_utf8_to_wide(wide, 4, b), 0) << (int)(u8)b[0];
    // Every failure, whether the text does not fit or holds an unpaired surrogate, leaves the
    // empty text behind, even after characters that did convert.
    const char16_t lone_high[] = {'a', 'b', 0xD800, 'a', 0};
    const char16_t high_at_end[] = {'a', 'b', 0xD800, 0};
    const char16_t lone_low[] = {'a', 0xDC00, 0};
    const char16_t* failing[] = {lone_high, high_at_end, lone_low};
    for (const char16_t* f : failing) {
        memset(out, '#', sizeof out);
        // Conversion stops at the bad unit, yet out[0] is reset, so no partial text is left.
        EXPECT_EQ(sys_windows_wide_to_utf8(out, sizeof out, f), 0);
        EXPECT_EQ(out[0], 0);
    }
    memset(out, '#', sizeof out);
    EXPECT_EQ(sys_windows_wide_to_utf8(out, 4, text), 0);
    EXPECT_EQ(out[0], 0);
    // A null output or a null input gives 0.
    EXPECT_EQ(sys_windows_wide_to_utf8(nullptr, 8, text), 0);
    EXPECT_EQ(sys_windows_utf8_to_wide(wide, 4, nullptr), 0);
}

// A fake sysfs tree: supplies are name -> {file -> value}.
struct Supply {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
};

class Power : public ::testing::Test {
  protected:
    temp_dir dir{"km_proc"};
    void TearDown() override { unsetenv("KM_SYS_SYSFS_ROOT"); }
    // Rebuilds the fake tree for each case: it clears the folder, recreates the two directories,
    // writes every file with a trailing newline and points KM_SYS_SYSFS_ROOT at it. TearDown
    // removes the variable.
    void make(const std::vector<Supply>& supplies, const char* profile) {
        std::string cmd = "rm -rf '" + dir.path() + "'/* && mkdir -p '" + dir.path() +
                          "/class/power_supply' '" + dir.path() + "/firmware/acpi'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        for (const Supply& s : supplies) {
            std::string d = dir.path() + "/class/power_supply/" + s.name;
            mkdir(d.c_str(), 0755);
            for (auto& f : s.files)
                write_file(d + "/" + f.first, std::string(f.second) + "\n");
        }
        if (profile) write_file(dir.path() + "/firmware/acpi/platform_profile", std::string(profile) + "\n");
        setenv("KM_SYS_SYSFS_ROOT", dir.path().c_str(), 1);
    }
};

TEST_F(Power, TypesPercentageAndConserve) {
    Supply ac_on{"AC", {{"type", "Mains"}, {"online", "1"}}};
    Supply ac_off{"AC", {{"type", "Mains"}, {"online", "0"}}};
    auto bat = [](const char* status, const char* capacity) {
        return Supply{"BAT0", {{"type", "Battery"}, {"status", status}, {"capacity", capacity}}};
    };
    Supply mouse{"hid-mouse",
                 {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}, {"capacity", "5"}}};
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        const char* profile;
        i32 type;
        u8 percent;
    } cases[] = {
        {"desktop, no battery", {ac_on}, "low-power", 0, 100},
        {"only a device battery", {ac_off, mouse}, "low-power", 0, 100},
        {"on battery", {ac_off, bat("Discharging", "42")}, "balanced", 2, 42},
        {"on battery, no profile", {ac_off, bat("Discharging", "42")}, nullptr, 2, 42},
        {"battery saver", {ac_off, bat("Discharging", "42"), mouse}, "low-power", 5, 42},
        {"charging with saver", {ac_off, bat("Charging", "80")}, "low-power", 1, 80},
        {"mains with saver", {ac_on, bat("Full", "100")}, "low-power", 1, 100},
        {"no mains entry, discharging", {bat("Discharging", "150")}, "low-power", 5, 100},
        {"no mains entry, unknown", {bat("Unknown", "-3")}, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        make(c.supplies, c.profile);
        EXPECT_EQ(power_get_current_power_type(), c.type) << c.what;
        EXPECT_EQ(power_get_remaining_battery_percentage(), c.percent) << c.what;
        // power_conserve is expected to be true exactly for the type 5 cases: a discharging system
        // battery under the low-power profile. A device-scope battery such as the mouse changes
        // nothing.
        EXPECT_EQ(power_conserve(), c.type == 5) << c.what;
    }
    setenv("KM_SYS_SYSFS_ROOT", (dir.path() + "/missing").c_str(), 1);
    // With a missing root, the results are type 0, 100 percent and no conserving.
    EXPECT_EQ(power_get_current_power_type(), 0);
    EXPECT_EQ(power_get_remaining_battery_percentage(), 100);
    EXPECT_FALSE(power_conserve());
}

TEST(Scope, NestedSamplesPerThread) {
    EXPECT_EQ(scope_static_init(), 0);
    // An end with no open scope is ignored, before any begin.
    scope_end(); // nothing open: ignored
    auto work = [] {
        for (int round = 0; round < 3; ++round) {
            // 100 nested begins go deeper than the samples kept, and the 100 ends that follow must
            // unwind all of them.
            for (int i = 0; i < 100; ++i)
                scope_begin("deep"); // deeper than kept samples
            for (int i = 0; i < 100; ++i)
                scope_end();
            scope_begin("outer");
            // A null name is accepted as a scope.
            scope_begin(nullptr);
            scope_end();
            scope_end();
        }
    };
    // Two threads and the main thread nest at the same time, each with its own stack of scopes.
    std::thread a(work), b(work);
    work();
    a.join();
    b.join();
    scope_static_destroy();
    // A second destroy, and begin and end after destroy, must all return without harm.
    scope_static_destroy();
    scope_begin("after destroy");
    scope_end();
}

} // namespace
