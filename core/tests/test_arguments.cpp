#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/command_option.h"
#include "core/reactor.h"
#include "km_sys/print.h"
#include "km_sys/thread.h"
#include "core/tests/support/testkit.h"

COMMAND_OPTION_STATIC(arg_names, 0, "test-names", "Several texts", 0, 2, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(arg_one, 0, "test-one", "One text", 0, 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(arg_flag, 'q', "test-flag", "A flag", 0, 0, COMMAND_OPTION_FLAG);
// Stands for help: given, it ends the run.
COMMAND_OPTION_STATIC(arg_stop, 's', "test-stop", "Ends the run", 0, 0, COMMAND_OPTION_FLAG);
[[maybe_unused]] static const bool arg_stop_ends_run = (command_option_set_ends_run(&arg_stop), true);
// Stand for the launcher's own options, which it reads before the settings file joins the words.
COMMAND_OPTION_STATIC(arg_early, 0, "test-early", "Read before the settings file", 0, 1,
                      COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(arg_early_flag, 'y', "test-early-flag", "Read before the settings file", 0, 0,
                      COMMAND_OPTION_FLAG);
[[maybe_unused]] static const bool arg_early_marked =
    (command_option_set_command_line_only(&arg_early), command_option_set_command_line_only(&arg_early_flag),
     true);
COMMAND_OPTION_STATIC(arg_count, 0, "test-count", "An unsigned number", 0, 1, COMMAND_OPTION_UNSIGNED);
COMMAND_OPTION_STATIC(arg_number, 0, "test-number", "A signed number", 0, 1, COMMAND_OPTION_SIGNED);

namespace {

testkit::print_capture* g_printed;

std::string printed() {
    return g_printed->text();
}

void print_to_stderr(void*, const char* text, u64 length, bool) {
    fwrite(text, 1, length, stderr);
}

void setup_process() {
    static bool done = false;
    if (done) return;
    done = true;
    sys_printf_add_callback(sys_printf_callback_stdout, nullptr);
    static testkit::print_capture capture;
    g_printed = &capture;
    static core_context core = {};
    core.option_mutex = thread_mutex_create();
    g_core = &core;
}

std::string value(const command_option_handle* h, u32 i) {
    const small_string* s = command_option_get_value(h, i);
    return s == nullptr ? std::string("<none>") : std::string(small_string_cstr(s));
}

std::vector<std::string> values(const command_option_handle* h) {
    std::vector<std::string> out;
    for (u32 i = 0; i < command_option_get_count(h); ++i)
        out.push_back(value(h, i));
    return out;
}

// The core library's `threads` option, found by name as a module would.
const command_option_handle* threads() {
    static command_option_handle handle;
    return command_option_find(&handle, "threads");
}

// Each test runs in a fresh temporary folder, so argument files can be named relatively.
class Arguments : public ::testing::Test {
  protected:
    void SetUp() override {
        setup_process();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        old_cwd_ = cwd;
        temp_ = std::make_unique<testkit::temp_dir>("km_arguments");
        dir_ = temp_->path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        // Each test is a run of its own: its files are placed afresh, from its own folder.
        command_option_forget_argument_files(g_core);
        g_printed->take();
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        temp_.reset();
    }
    void write(const std::string& name, const std::string& content) { testkit::write_file(name, content); }
    // A run of its own: a run reads each argument file once, so one that was changed since is read
    // again only by a new run.
    static void new_run() { command_option_forget_argument_files(g_core); }
    // A relative name as messages give it: behind the current folder.
    static std::string whole(const std::string& name) {
        char cwd[PATH_MAX];
        return std::string(getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?") + "/" + name;
    }
    u32 parse(std::vector<std::string> words, bool lenient = false) {
        storage_ = std::move(words);
        pointers_.clear();
        for (auto& w : storage_)
            pointers_.push_back(w.data());
        return command_option_parse((u32)pointers_.size(), pointers_.data(), lenient);
    }
    std::string old_cwd_;
    std::unique_ptr<testkit::temp_dir> temp_;
    std::string dir_;
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

using ArgumentsDeathTest = Arguments;

TEST_F(Arguments, EndMarker) {
    EXPECT_EQ(parse({"--", "b"}), 1u);
    EXPECT_EQ(parse({"a", "--", "b"}, true), 2u);
    EXPECT_EQ(parse({"--test-names", "x", "--", "--test-flag"}), 3u);
    EXPECT_FALSE(command_option_is_set(&arg_flag));
    EXPECT_EQ(parse({"--test-one", "x"}), 2u);
}

TEST_F(Arguments, EndMarkerStopsBeforeFilesAndRequiredCheck) {
    // The file does not exist: reading it would end the process.
    EXPECT_EQ(parse({"--arg-file", "missing.txt", "--"}), 3u);
    EXPECT_EQ(values(&core_option_arg_file), std::vector<std::string>{"missing.txt"});
}

TEST_F(Arguments, ShortLongGroupsAndPrefixes) {
    parse({"-c"});
    EXPECT_TRUE(command_option_is_set(&core_option_console));
    EXPECT_FALSE(command_option_is_set(&arg_flag));
    parse({"-cq", "-q"});
    EXPECT_TRUE(command_option_is_set(&core_option_console));
    EXPECT_TRUE(command_option_is_set(&arg_flag));

    parse({"-epicapp=xyz", "-AUTH_TYPE=", "-EpicPortal"});
    command_option_handle app;
    command_option_find(&app, "-epicapp=");
    EXPECT_EQ(values(&app), std::vector<std::string>{"xyz"});
    command_option_handle type;
    command_option_find(&type, "-AUTH_TYPE=");
    EXPECT_EQ(values(&type), std::vector<std::string>{""});
    command_option_handle portal;
    command_option_find(&portal, "-EpicPortal");
    EXPECT_TRUE(command_option_is_set(&portal));

    // Attached values are not counted: the same word twice gives two values.
    parse({"-epicapp=one", "-epicapp=two"});
    EXPECT_EQ(values(&app), (std::vector<std::string>{"one", "two"}));
}

TEST_F(Arguments, ValuesAccumulateAndEscapeALeadingHyphen) {
    parse({"--test-names", "\\-dir", "\\\\x", "plain", "--test-flag", "--test-names", "more"});
    EXPECT_EQ(values(&arg_names), (std::vector<std::string>{"-dir", "\\x", "plain", "more"}));
}

TEST_F(Arguments, LenientSkipsWhatItDoesNotKnow) {
    EXPECT_EQ(parse({"--unknown", "value", "-z", "-qz", "stray", "--test-one", "v"}, true), 7u);
    EXPECT_TRUE(command_option_is_set(&arg_flag));
    EXPECT_EQ(value(&arg_one, 0), "v");
}

TEST_F(Arguments, EachParseStartsFromScratch) {
    parse({"--test-one", "a", "-q"});
    parse({});
    EXPECT_FALSE(command_option_is_set(&arg_one));
    EXPECT_FALSE(command_option_is_set(&arg_flag));
}

TEST_F(ArgumentsDeathTest, FatalMessages) {
    const auto code = ::testing::ExitedWithCode(255);
    EXPECT_EXIT(parse({"a", "--", "b"}), code, "Command 'a' doesn't begin with '-', aborted");
    EXPECT_EXIT(parse({"-"}, true), code, "Single '-' is not allowed, aborted");
    EXPECT_EXIT(
        {
            // The help goes to normal output: send it to standard error too, to see it come first.
            sys_printf_remove_callback(sys_printf_callback_stdout);
            sys_printf_add_callback(print_to_stderr, nullptr);
            parse({"--unknown", "value"});
        },
        code, "Available options:(.|\n)*--test-names(.|\n)*No command named 'unknown' found, aborted");
    EXPECT_EXIT(parse({"-qz"}), code, "No command named 'z' found, aborted");
    EXPECT_EXIT(parse({"-cf"}, true), code,
                "Command 'f/arg-file' cannot be combined with other commands, aborted");
    EXPECT_EXIT(parse({"--working-dir", "a", "b"}, true), code,
                "Multiple arguments given for command '/working-dir', aborted");
    EXPECT_EXIT(parse({"--test-one", "a", "--test-one", "b"}, true), code,
                "Multiple arguments given for command '/test-one', aborted");
    EXPECT_EXIT(parse({"--test-names", "--test-flag"}, true), code,
                "Command '/test-names' expected argument\\(s\\) but no argument was provided, aborted");
    // Named by its whole path (a death test runs in a temporary folder of its own), with the reason.
    EXPECT_EXIT(parse({"-f", "missing.txt"}, true), code,
                "Cannot open argument file '/[^']*/missing.txt' \\(No such file or directory\\), aborted");
}

TEST_F(ArgumentsDeathTest, RequiredOptionGivenOnlyInAFile) {
    write("required.txt", "--test-required\nyes\n");
    EXPECT_EXIT(
        {
            static command_option_handle required;
            command_option_register(&required, 0, "test-required", 0, 0, "x", 1, 1, COMMAND_OPTION_STRING,
                                    "r.cpp", 1);
            parse({"-f", "required.txt"}, true);
        },
        ::testing::ExitedWithCode(255), "Required argument for '/test-required' is missing, aborted");
}

// A run that asks for the help (an option that ends the run) gets it before a missing required
// option ends the run; other runs get the failure alone.
TEST_F(ArgumentsDeathTest, HelpComesBeforeAMissingRequiredOption) {
    const auto parse_with_required = [this](std::vector<std::string> words) {
        static command_option_handle required;
        command_option_register(&required, 0, "test-required", 0, 0, "x", 1, 1, COMMAND_OPTION_STRING,
                                "r.cpp", 1);
        // The help goes to normal output: send it to standard error too, to see it come first.
        sys_printf_remove_callback(sys_printf_callback_stdout);
        sys_printf_add_callback(print_to_stderr, nullptr);
        parse(std::move(words), true);
    };
    const auto code = ::testing::ExitedWithCode(255);
    EXPECT_EXIT(parse_with_required({"--test-stop"}), code,
                "^Available options:(.|\n)*--test-required(.|\n)*Required argument for '/test-required' is "
                "missing, aborted");
    EXPECT_EXIT(parse_with_required({"--test-flag"}), code,
                "^Required argument for '/test-required' is missing, aborted");
}

TEST_F(Arguments, ArgumentFilesAreReadInOrder) {
    write("x", "--test-names\nfrom x\n");
    write("y", "--test-names\r\nfrom y\r\n\r\n");
    write("z", "\n\n--test-names\nfrom z");
    parse({"--arg-file", "x", "y", "z"});
    EXPECT_EQ(values(&arg_names), (std::vector<std::string>{"from x", "from y", "from z"}));
}

TEST_F(Arguments, FilesAreReadOnceAndMayNameFurtherFiles) {
    write("sub/self.txt", "--test-names\nonce\n--arg-file\nsub/self.txt\n-f\nsub/next.txt\n");
    write("sub/next.txt", "--test-names\nnext\n");
    parse({"-f", "sub\\self.txt", "-f", "sub/self.txt"});
    EXPECT_EQ(values(&arg_names), (std::vector<std::string>{"once", "next"}));
}

TEST_F(Arguments, SpaceSeparatedFiles) {
    write("space.txt", "--test-names a \"b c\"  d\n\"e\nf\" --test-one \"\"x\"\"");
    parse({"--arg-file-space", "space.txt"});
    EXPECT_EQ(values(&arg_names), (std::vector<std::string>{"a", "b c", "d\ne\nf"}));
    EXPECT_EQ(value(&arg_one, 0), "x");
}

// An editor ends a file with a line break: it ends the last word of a space-separated file, as
// a line break behind the last word does, while one inside a word stays part of it.
TEST_F(Arguments, SpaceSeparatedFilesEndTheirLastWordAtTheFinalLineBreak) {
    const struct {
        std::string text, count, one;
    } cases[] = {
        {"--test-count 640\n", "640", "<none>"},
        {"--test-count 640\r\n", "640", "<none>"},
        {"--test-count 640 \n\n", "640", "<none>"},
        {"--test-one \"a\nb\" --test-count 7\n", "7", "a\nb"},
        {"--test-count 8 --test-one a\nb\n", "8", "a\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        new_run();
        write("space.txt", c.text);
        parse({"--arg-file-space", "space.txt"});
        u64 count = 0;
        EXPECT_TRUE(command_option_try_get_uint(&arg_count, &count));
        EXPECT_EQ(std::to_string(count), c.count);
        EXPECT_EQ(value(&arg_one, 0), c.one);
    }
}

// The command line wins over an optional file (the settings file) in every form of its argument
// files, whichever is read first; the command line giving an option twice still ends the parse. A
// file of the command line is read as the command line gives it, even where the settings file (or
// a file it names) names it too, before or after the command line's files come to it. Run apart: a
// fault in a parse ends the child alone, and every row is said.
TEST_F(ArgumentsDeathTest, TheCommandLinesFilesWinOverTheSettingsFile) {
    write("settings.txt", "--test-one\nfrom settings\n--test-names\nsettings\n");
    write("space.txt", "--test-one cmd --test-names space\n");
    write("lines.txt", "--test-one\ncmd\n");
    write("names_space.txt", "--test-one\nfrom settings\n-f\nspace.txt\n");
    write("names_nested.txt", "-o\nnested.txt\n");
    write("nested.txt", "--arg-file\nspace.txt\n");
    write("outer_space.txt", "--arg-file-space space.txt\n");
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> names; // sorted
    } cases[] = {
        {{"-o", "settings.txt", "--arg-file-space", "space.txt"}, {"settings", "space"}},
        {{"--arg-file-space", "space.txt", "-o", "settings.txt"}, {"settings", "space"}},
        {{"-o", "settings.txt", "-f", "lines.txt"}, {"settings"}},
        {{"--arg-file-space", "space.txt", "-o", "names_space.txt"}, {"space"}},
        {{"--arg-file-space", "space.txt", "-o", "names_nested.txt"}, {"space"}},
        {{"--arg-file-space", "outer_space.txt", "-o", "names_space.txt"}, {"space"}},
    };
    EXPECT_EXIT(
        {
            bool held = true;
            for (const auto& c : cases) {
                // A file behind a last "-o" is the launcher's settings file, as the launcher puts it.
                command_option_set_settings_file(c.words.back().c_str());
                g_printed->take();
                parse(c.words);
                std::vector<std::string> names = values(&arg_names);
                std::sort(names.begin(), names.end());
                if (values(&arg_one) != std::vector<std::string>{"cmd"} || names != c.names ||
                    printed() != "") {
                    held = false;
                    std::fprintf(stderr, "%s %s %s %s: one '%s' (%u values), %zu names, printed '%s'\n",
                                 c.words[0].c_str(), c.words[1].c_str(), c.words[2].c_str(),
                                 c.words[3].c_str(), value(&arg_one, 0).c_str(),
                                 command_option_get_count(&arg_one), names.size(), printed().c_str());
                }
            }
            std::exit(held ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(parse({"--test-one", "a", "-o", "settings.txt", "--arg-file-space", "space.txt"}),
                ::testing::ExitedWithCode(255), "Multiple arguments given for command '/test-one', aborted");
}

// Each argument file is placed by the first parse that opens it, from the current folder of that
// moment; every later parse reads that same file wherever the run has moved since: one whose own
// working folder moved the run, and one named inside a file of the command line.
TEST_F(Arguments, EveryParseReadsTheFilesTheFirstOnePlaced) {
    write("moves.txt", "--working-dir\ninner\n--test-one\nfirst\n");
    write("names.txt", "-f\nnested.txt\n");
    write("nested.txt", "--test-names\nfirst nested\n");
    // What a parse from another folder would find under the same names.
    for (const char* folder : {"inner/", "elsewhere/"}) {
        write(std::string(folder) + "moves.txt", "--test-one\nguessed\n");
        write(std::string(folder) + "names.txt", "-f\nnested.txt\n");
        write(std::string(folder) + "nested.txt", "--test-names\nguessed\n");
    }
    for (const bool lenient : {true, false, true}) {
        parse({"-f", "names.txt"}, lenient);
        EXPECT_EQ(values(&arg_names), std::vector<std::string>{"first nested"});
        ASSERT_EQ(chdir((dir_ + "/elsewhere").c_str()), 0);
    }
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    for (const bool lenient : {true, false}) {
        parse({"-f", "moves.txt"}, lenient);
        EXPECT_EQ(value(&arg_one, 0), "first");
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        EXPECT_EQ(std::string(cwd), dir_ + "/inner");
    }
    // Forgotten, they are placed afresh.
    ASSERT_EQ(chdir((dir_ + "/elsewhere").c_str()), 0);
    command_option_forget_argument_files(g_core);
    parse({"-f", "names.txt"});
    EXPECT_EQ(values(&arg_names), std::vector<std::string>{"guessed"});
}

// A run takes its options from one version of each argument file: every later parse reads the
// bytes the first parse read, whatever became of the file since (another file renamed over it, its
// link turned to another file, removed, written anew in place), a file named inside another too;
// and an optional file that was not there stays away. A new run reads what is there then.
TEST_F(Arguments, EveryParseReadsTheBytesTheFirstOneRead) {
    const std::string first = "--test-one\nfirst\n", second = "--test-one\nsecond\n";
    const struct {
        const char* change;
        std::vector<std::string> words;
        std::function<void()> prepare, make_change;
        std::string read_first, after_new_run;
    } cases[] = {
        {"renamed over",
         {"-f", "args.txt"},
         [&] { write("args.txt", first); },
         [&] {
             write("new.txt", second);
             ASSERT_EQ(std::rename("new.txt", "args.txt"), 0);
         },
         "first",
         "second"},
        {"link turned",
         {"-f", "args.txt"},
         [&] {
             write("one.txt", first);
             write("two.txt", second);
             ASSERT_EQ(symlink("one.txt", "args.txt"), 0);
         },
         [&] {
             ASSERT_EQ(symlink("two.txt", "link.new"), 0);
             ASSERT_EQ(std::rename("link.new", "args.txt"), 0);
         },
         "first",
         "second"},
        {"written in place",
         {"-f", "args.txt"},
         [&] { write("args.txt", first); },
         [&] { write("args.txt", second); },
         "first",
         "second"},
        {"removed",
         {"-o", "args.txt"},
         [&] { write("args.txt", first); },
         [&] { ASSERT_EQ(unlink("args.txt"), 0); },
         "first",
         "<none>"},
        {"named inside, renamed over",
         {"-f", "outer.txt"},
         [&] {
             write("outer.txt", "-f\nargs.txt\n");
             write("args.txt", first);
         },
         [&] {
             write("new.txt", second);
             ASSERT_EQ(std::rename("new.txt", "args.txt"), 0);
         },
         "first",
         "second"},
        {"optional, made later",
         {"-o", "args.txt"},
         [] {},
         [&] { write("args.txt", second); },
         "<none>",
         "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        new_run();
        c.prepare();
        parse(c.words);
        const std::string before = value(&arg_one, 0);
        EXPECT_EQ(before, c.read_first);
        c.make_change();
        for (const bool lenient : {true, false}) {
            parse(c.words, lenient);
            EXPECT_EQ(value(&arg_one, 0), before) << lenient;
        }
        new_run();
        parse(c.words);
        EXPECT_EQ(value(&arg_one, 0), c.after_new_run);
    }
}

// A relative name while the current folder cannot be read (removed under the run) names no file:
// a file of the command line ends the parse saying so, one an optional file names is said and
// skipped.
TEST_F(ArgumentsDeathTest, ANameThatCannotBePlacedIsSaid) {
    std::filesystem::create_directory("gone");
    write("settings.txt", "-f\nrelative.txt\n--test-one\nread on\n");
    const std::string settings = whole("settings.txt");
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir((dir_ + "/gone").c_str()), 0);
    const char* said = "relative, and the current folder cannot be read: No such file or directory";
    EXPECT_EXIT(parse({"-f", "args.txt"}), ::testing::ExitedWithCode(255),
                std::string("Cannot open argument file 'args.txt' \\(") + said + "\\), aborted");
    parse({"-o", settings});
    EXPECT_EQ(value(&arg_one, 0), "read on");
    EXPECT_EQ(printed(),
              std::string("Argument file 'relative.txt' cannot be found (") + said + "), skipped\n");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
}

TEST_F(Arguments, WorkingDirectoryComesBeforeTheFiles) {
    write("inner/args.txt", "--test-one\nfound\n");
    parse({"--working-dir", "inner", "-f", "args.txt"});
    EXPECT_EQ(value(&arg_one, 0), "found");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(std::filesystem::path(cwd).filename(), "inner");
}

// Every name of the command line, and of the files it names, is taken from the folder the run was
// in when the parse began, or from the command line's own working folder; never from a folder that
// a file entered: a later file of the command line, a file named by the file that entered, one
// named by an optional file that entered one. The run still works in the folder entered.
TEST_F(Arguments, NamesAreTakenFromTheStartNotFromAFolderAFileEntered) {
    write("enters.txt", "--working-dir\ninner\n");
    write("enters_names.txt", "--working-dir\ninner\n-f\nnamed.txt\n");
    write("optional_enters.txt", "--working-dir\ninner\n-o\nnamed.txt\n");
    write("named.txt", "--test-one\nstart\n");
    write("inner/named.txt", "--test-one\ninner\n");
    write("inner/enters.txt", "--working-dir\ndeeper\n-f\nnamed.txt\n");
    write("inner/deeper/named.txt", "--test-one\ndeeper\n");
    const struct {
        std::vector<std::string> words;
        std::string one, current;
    } cases[] = {
        {{"-f", "enters.txt", "-f", "named.txt"}, "start", "/inner"},
        {{"-f", "enters_names.txt"}, "start", "/inner"},
        {{"-o", "optional_enters.txt"}, "start", "/inner"},
        {{"--working-dir", "inner", "-f", "named.txt"}, "inner", "/inner"},
        {{"--working-dir", "inner", "-o", "enters.txt"}, "inner", "/inner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        new_run();
        parse(c.words);
        EXPECT_EQ(value(&arg_one, 0), c.one);
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        EXPECT_EQ(std::string(cwd), dir_ + c.current);
    }
    ASSERT_EQ(chdir(dir_.c_str()), 0);
}

// Every parse of one command line reads the working folder again (each module parses it): a
// relative one is entered once, not again inside itself.
TEST_F(Arguments, RelativeWorkingDirectoryIsEnteredOnce) {
    std::filesystem::create_directories("inner/inner");
    parse({"--working-dir", "inner"});
    parse({"--working-dir", "inner"}, true);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(std::string(cwd), dir_ + "/inner");
}

// A working folder that cannot be entered ends the parse with a message naming it by its whole path
// (shown as reports show words) and the system's reason; from the settings file it is reported so
// and skipped.
TEST_F(ArgumentsDeathTest, WorkingDirectoryThatCannotBeEntered) {
    const auto code = ::testing::ExitedWithCode(255);
    EXPECT_EXIT(parse({"--working-dir", "missing"}, true), code,
                "Cannot enter working directory '/[^']*/missing' \\(No such file or directory\\), aborted");
    write("a_file", "x");
    EXPECT_EXIT(parse({"--working-dir", "./a_file"}), code,
                "Cannot enter working directory '/[^']*/a_file' \\(Not a directory\\), aborted");
    EXPECT_EXIT(
        parse({"--working-dir", "mi\x1b[2Jss"}), code,
        "Cannot enter working directory '/[^']*/mi\\\\x1B\\[2Jss' \\(No such file or directory\\), aborted");
    write("args.txt", "--working-dir\nmissing\n");
    EXPECT_EXIT(parse({"-f", "args.txt"}), code, "Cannot enter working directory '/[^']*/missing'");

    write("settings.txt", "--working-dir\nmissing\n--test-one\nread\n");
    parse({"-o", "settings.txt"});
    EXPECT_EQ(value(&arg_one, 0), "read");
    EXPECT_EQ(printed(), "Working directory that cannot be entered '" + whole("missing") +
                             "' (No such file or directory) in optional argument file '" +
                             whole("settings.txt") + "' skipped\n");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(std::string(cwd), dir_);
    // Skipped, it counts as not given, in the lenient parses too; a later optional file may give one.
    for (const bool lenient : {false, true}) {
        parse({"-o", "settings.txt"}, lenient);
        EXPECT_FALSE(command_option_is_set(&core_option_working_dir)) << lenient;
    }
    std::filesystem::create_directory("inner");
    write("later.txt", "--working-dir\ninner\n");
    parse({"-o", "settings.txt", "-o", "later.txt"});
    EXPECT_EQ(values(&core_option_working_dir), std::vector<std::string>{"inner"});
    ASSERT_EQ(chdir(dir_.c_str()), 0);
}

TEST_F(Arguments, OptionalFiles) {
    // A missing optional file is no error.
    EXPECT_EQ(parse({"-o", "missing.txt"}), 2u);
    // The command line wins over a value of the optional file.
    write("settings.txt", "--threads\n4\n--test-names\nfrom settings\n");
    parse({"--threads", "8", "--test-names", "cmd", "-o", "settings.txt"});
    EXPECT_EQ(values(threads()), std::vector<std::string>{"8"});
    EXPECT_EQ(values(&arg_names), (std::vector<std::string>{"cmd", "from settings"}));
    parse({"-o", "settings.txt"});
    EXPECT_EQ(values(threads()), std::vector<std::string>{"4"});
}

// The game's own settings file must not stop a start: what the loaded modules do not know, and
// empty values, are reported and skipped. The command line stays strict.
TEST_F(Arguments, SettingsFileErrorsAreReportedAndSkipped) {
    write("settings.txt", "--test-one\nkept\n"
                          "--playfront-option-of-a-newer-build\n1\n2\n"
                          "--threads\n\n"
                          "--test-names\n"
                          "-\nstray\n-cf\n-qz\n"
                          "--test-flag\n");
    EXPECT_EQ(parse({"-o", "settings.txt"}), 2u);
    EXPECT_EQ(value(&arg_one, 0), "kept");
    EXPECT_FALSE(command_option_is_set(threads()));
    EXPECT_FALSE(command_option_is_set(&arg_names));
    EXPECT_TRUE(command_option_is_set(&arg_flag));
    EXPECT_NE(printed().find("Unknown option 'playfront-option-of-a-newer-build'"), std::string::npos)
        << printed();
    EXPECT_NE(printed().find("Option without a value 'threads'"), std::string::npos) << printed();
    EXPECT_NE(printed().find("Word 'stray'"), std::string::npos) << printed();
    EXPECT_NE(printed().find("settings.txt"), std::string::npos);

    // An empty value leaves a value from the command line alone.
    parse({"--threads", "8", "-o", "settings.txt"});
    EXPECT_EQ(values(threads()), std::vector<std::string>{"8"});

    // Lenient parses (the modules' start-up parses) skip silently.
    g_printed->take();
    parse({"-o", "settings.txt"}, true);
    EXPECT_EQ(printed(), "");
}

TEST_F(ArgumentsDeathTest, CommandLineStaysStrictBesideTheSettingsFile) {
    write("settings.txt", "--unknown-in-settings\nx\n");
    EXPECT_EXIT(parse({"--unknown-on-command-line", "-o", "settings.txt"}), ::testing::ExitedWithCode(255),
                "No command named 'unknown-on-command-line' found, aborted");
    // Files the command line names stay mandatory, and only regular files are read.
    mkfifo("fifo", 0600);
    std::filesystem::create_directory("folder");
    for (const char* name : {"fifo", "folder", "/dev/zero"}) {
        const std::string path = name[0] == '/' ? std::string(name) : "/[^']*/" + std::string(name);
        EXPECT_EXIT(parse({"-f", name}), ::testing::ExitedWithCode(255),
                    "Cannot open argument file '" + path + "' \\(not a regular file\\), aborted");
    }
}

// Neither a missing target nor errors inside a file that the settings file names stop the start:
// such a file is optional like the one that names it, however deep.
TEST_F(Arguments, FilesNamedInTheSettingsFileAreOptionalToo) {
    write("settings.txt", "--arg-file\nmissing.txt\n--arg-file-space\nmissing space.txt\n-f\nnested.txt\n");
    write("nested.txt", "--unknown-in-nested\n--test-one\nfrom nested\n-f\ndeeper.txt\n");
    write("deeper.txt", "stray\n--test-names\ndeep\n-f\nmissing deeper.txt\n");
    EXPECT_EQ(parse({"-o", "settings.txt"}), 2u);
    EXPECT_EQ(value(&arg_one, 0), "from nested");
    EXPECT_EQ(values(&arg_names), std::vector<std::string>{"deep"});
    for (const std::string& report : std::vector<std::string>{
             "Argument file '" + whole("missing.txt") +
                 "' named in an optional argument file cannot be opened (No such file or directory), skipped",
             "Argument file '" + whole("missing space.txt") + "' named in an optional",
             "Argument file '" + whole("missing deeper.txt") + "' named in an optional",
             "Unknown option 'unknown-in-nested' in optional argument file '" + whole("nested.txt") +
                 "' skipped",
             "Word 'stray' in optional argument file '" + whole("deeper.txt") + "' skipped"}) {
        EXPECT_NE(printed().find(report), std::string::npos) << report << "\n" << printed();
    }
    // A missing settings file itself stays silent.
    g_printed->take();
    parse({"-o", "absent.txt"});
    EXPECT_EQ(printed(), "");
}

// A FIFO, a device or a folder in place of an optional file (or of one it names) would hold the
// start for ever in a blocking open or read: each is reported and skipped, and the rest still
// applies.
TEST_F(Arguments, OnlyRegularFilesAreRead) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    std::filesystem::create_directory("folder");
    write("settings.txt", "-f\nfifo\n-o\nfolder\n--arg-file-space\n/dev/zero\n--test-one\nread on\n");
    alarm(20); // a blocking open would hang here: end the test program instead
    parse({"-o", "fifo", "-o", "settings.txt"});
    EXPECT_EQ(value(&arg_one, 0), "read on");
    for (const char* name : {"fifo", "folder", "/dev/zero"}) {
        const std::string path = name[0] == '/' ? std::string(name) : whole(name);
        const std::string report = "Argument file '" + path + "' is not a regular file, skipped";
        EXPECT_NE(printed().find(report), std::string::npos) << report << "\n" << printed();
    }
    // Named twice, it is looked at once.
    g_printed->take();
    parse({"-o", "fifo", "-o", "fifo"});
    alarm(0);
    const std::string report = "Argument file '" + whole("fifo") + "' is not a regular file";
    const u64 first = printed().find(report);
    EXPECT_NE(first, std::string::npos) << printed();
    EXPECT_EQ(printed().find(report, first + 1), std::string::npos) << printed();
}

// Each file is read once per parse; the names already read are found by hash, so many distinct
// names (and names met again in another spelling) stay cheap and keep their order.
TEST_F(Arguments, ManyFilesAreEachReadOnceInOrder) {
    const int files = 300;
    std::string list;
    for (int k = 0; k < files; ++k) {
        write("many/" + std::to_string(k) + ".txt", "--test-names\nv" + std::to_string(k) + "\n");
        list += "-o\nmany/" + std::to_string(k) + ".txt\n";
    }
    for (int k = files - 1; k >= 0; --k)
        list += "-o\nmany\\" + std::to_string(k) + ".txt\n";
    write("settings.txt", list + "-o\nsettings.txt\n");
    parse({"-o", "settings.txt"});
    std::vector<std::string> expected;
    for (int k = 0; k < files; ++k)
        expected.push_back("v" + std::to_string(k));
    EXPECT_EQ(values(&arg_names), expected);
}

// Runs `body` on a thread of its own whose stack is `bytes` long.
void on_stack_of(size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    const auto run = [](void* data) -> void* {
        (*(const std::function<void()>*)data)();
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, run, (void*)&body) == 0) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Any number of argument files parse in a stack of a fixed size: twenty thousand on the command
// line, a chain of five thousand strict files each naming the next (the last the first again),
// and one of optional files, as a settings file may name. Run apart, files and all: a fault ends
// the child alone.
TEST_F(ArgumentsDeathTest, AnyNumberOfFilesParseInABoundedStack) {
    const auto body = [this] {
        const int listed = 20000, chained = 5000;
        const auto put = [](const std::string& name, const std::string& text) {
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
            if (!written || close(fd) != 0) std::exit(2);
        };
        for (const char* folder : {"listed", "chain", "optional"})
            std::filesystem::create_directory(folder);
        std::vector<std::string> words, expected;
        for (int k = 0; k < listed; ++k) {
            const std::string name = "listed/" + std::to_string(k);
            put(name, "--test-names\nl" + std::to_string(k) + "\n");
            words.insert(words.end(), {"-f", name});
            expected.push_back("l" + std::to_string(k));
        }
        for (const char* kind : {"chain", "optional"}) {
            for (int k = 0; k < chained; ++k) {
                const std::string next = std::string(kind) + "/" + std::to_string((k + 1) % chained);
                put(std::string(kind) + "/" + std::to_string(k),
                    "--test-names\n" + std::string(1, kind[0]) + std::to_string(k) + "\n-f\n" + next + "\n");
                expected.push_back(kind[0] + std::to_string(k));
            }
        }
        words.insert(words.end(), {"-f", "chain/0", "-o", "optional/0"});
        // Far less than the default stack, and more than a parse needs.
        on_stack_of(512 * 1024, [&] { parse(words); });
        const std::vector<std::string> got = values(&arg_names);
        if (got != expected) {
            std::fprintf(stderr, "%zu values, %zu expected\n", got.size(), expected.size());
            std::exit(1);
        }
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// A file met again under another name (a path through its folder, a link) is the same file: read
// once in a parse, so what it holds is said once and its values are taken once.
TEST_F(Arguments, AFileIsReadOnceWhateverItsName) {
    std::filesystem::create_directory("sub");
    ASSERT_EQ(symlink("sub/settings.txt", "link.txt"), 0);
    write("sub/settings.txt",
          "--unknown\n--test-names\nonce\n-o\n./sub/settings.txt\n-o\nsub/../sub/settings.txt\n"
          "-o\nlink.txt\n-f\n" +
              whole("sub/settings.txt") + "\n");
    parse({"-o", "sub/settings.txt"});
    EXPECT_EQ(values(&arg_names), std::vector<std::string>{"once"});
    EXPECT_EQ(printed(), "Unknown option 'unknown' in optional argument file '" + whole("sub/settings.txt") +
                             "' skipped\n");
}

// A settings file that the command line names itself, under any name, is the command line's file:
// what it gives is taken, and not said to be skipped. Only through the launcher's own words is it
// the settings file.
TEST_F(Arguments, ASettingsFileTheCommandLineNamesIsItsOwn) {
    write("settings.txt", "--test-early\nfrom settings\n");
    const std::string settings = whole("settings.txt");
    const std::string said =
        "Option read only from the command line 'test-early' in optional argument file '" + settings +
        "' skipped\n";
    const struct {
        std::vector<std::string> words;
        std::string early;
        std::string printed;
    } cases[] = {
        {{"-o", settings}, "<none>", said},
        {{"-o", settings, "-o", settings}, "from settings", ""},
        {{"--optional-arg-file", "./settings.txt", "-o", settings}, "from settings", ""},
        {{"-f", "settings.txt", "-o", settings}, "from settings", ""},
        {{"-o", settings, "--", "-o", "settings.txt"}, "<none>", said},
    };
    command_option_set_settings_file(settings.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        g_printed->take();
        parse(c.words);
        EXPECT_EQ(value(&arg_early, 0), c.early);
        EXPECT_EQ(printed(), c.printed);
    }
    command_option_set_settings_file(nullptr);
}

// Help (or any option that ends the run) in the settings file would turn every start into that
// run: from an optional file it is reported and ignored; the command line keeps it.
TEST_F(Arguments, RunEndingOptionsOnlyFromTheCommandLine) {
    write("settings.txt", "--test-stop\n-s\n-qs\n--test-one\nkept\n");
    parse({"-o", "settings.txt"});
    EXPECT_FALSE(command_option_is_set(&arg_stop));
    EXPECT_TRUE(command_option_is_set(&arg_flag));
    EXPECT_EQ(value(&arg_one, 0), "kept");
    EXPECT_NE(printed().find("Option that ends the run 'test-stop' in optional argument file '" +
                             whole("settings.txt") + "' skipped"),
              std::string::npos)
        << printed();
    parse({"-o", "settings.txt"}, true);
    EXPECT_FALSE(command_option_is_set(&arg_stop));
    parse({"--test-stop", "-o", "settings.txt"});
    EXPECT_TRUE(command_option_is_set(&arg_stop));
    parse({"-qs"});
    EXPECT_TRUE(command_option_is_set(&arg_stop));
}

// Mandatory files named before the end marker are not read: the same with a settings file in front
// of the marker (which is read, and may name files of its own) as without one.
TEST_F(Arguments, EndMarkerRuleDoesNotDependOnTheSettingsFile) {
    const std::vector<std::string> words = {
        "-f", "missing.txt", "--arg-file-space", "missing2.txt", "-o", "settings.txt", "--", "x"};
    EXPECT_EQ(parse(words), 7u);
    EXPECT_FALSE(command_option_is_set(&arg_one));
    new_run();
    write("named.txt", "--test-names\nfrom named\n");
    write("settings.txt", "--test-one\nfrom settings\n-f\nnamed.txt\n");
    EXPECT_EQ(parse(words), 7u);
    EXPECT_EQ(value(&arg_one, 0), "from settings");
    EXPECT_EQ(values(&arg_names), std::vector<std::string>{"from named"});
    EXPECT_EQ(values(&core_option_arg_file), (std::vector<std::string>{"missing.txt", "named.txt"}));
    // An end marker inside an argument file ends only that file's words.
    new_run();
    write("settings.txt", "--test-one\nbefore\n--\n--test-names\nafter\n");
    EXPECT_EQ(parse({"-o", "settings.txt", "-q"}), 3u);
    EXPECT_EQ(value(&arg_one, 0), "before");
    EXPECT_FALSE(command_option_is_set(&arg_names));
    EXPECT_TRUE(command_option_is_set(&arg_flag));
}

// A huge settings file must not flood the log: after some reports one line counts the rest, and
// a long word is shown cut.
TEST_F(Arguments, SkippedEntryReportsAreBounded) {
    std::string content = "--" + std::string(100000, 'u') + "\n";
    for (int k = 1; k < 1000; ++k)
        content += "--unknown-" + std::to_string(k) + "\nvalue\n";
    write("settings.txt", content);
    parse({"-o", "settings.txt"});
    u32 lines = 0;
    for (char c : printed())
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 21u) << printed();
    EXPECT_NE(printed().find("980 more skipped entries of optional argument files not listed\n"),
              std::string::npos)
        << printed();
    EXPECT_LT(printed().size(), 4000u);
    EXPECT_NE(printed().find("Unknown option '" + std::string(80, 'u') + "...'"), std::string::npos);

    // A file's path is shown whole (cut, it would name another file); only a text longer than any
    // path the system takes, which names no file, is cut.
    const std::string long_name(5000, 'n');
    std::filesystem::create_directory(long_name.substr(0, 200));
    new_run();
    write("settings.txt", "-o\n" + long_name.substr(0, 200) + "\n-o\n" + long_name + "\n");
    g_printed->take();
    parse({"-o", "settings.txt"});
    EXPECT_EQ(printed(), "Argument file '" + whole(long_name.substr(0, 200)) +
                             "' is not a regular file, skipped\n" + "Argument file '" +
                             whole(long_name).substr(0, 4096) +
                             "...' cannot be opened (File name too long), skipped\n");
}

// The path of the file a report names is the run's own (the settings file lies in the home
// folder, however deep): shown whole, past what one print takes, with its control bytes escaped.
TEST_F(Arguments, ReportsNameTheFileByItsWholePath) {
    std::string folder = "\x1b[2J";
    while (folder.size() < 3000)
        folder += "/" + std::string(200, 'd');
    std::string shown = "\\x1B[2J" + folder.substr(4);
    for (const std::string& path : {std::string("settings.txt"), folder + "/settings.txt"}) {
        SCOPED_TRACE(path.size());
        write(path, "--unknown\n-o\n" + path + ".d\n");
        std::filesystem::create_directory(path + ".d");
        g_printed->take();
        parse({"-o", path});
        const std::string given = path == "settings.txt" ? path : shown + "/settings.txt";
        EXPECT_EQ(printed(), "Unknown option 'unknown' in optional argument file '" + whole(given) +
                                 "' skipped\n" + "Argument file '" + whole(given) +
                                 ".d' is not a regular file, skipped\n");
    }
}

// A file that is there but cannot be opened is said with the system's reason, not taken for
// something that is not a regular file; a missing settings file stays silent.
TEST_F(Arguments, FilesThatCannotBeOpenedAreSaidWithTheReason) {
    ASSERT_EQ(symlink("loop", "loop"), 0);
    ASSERT_EQ(symlink("absent", "dangling"), 0);
    write("settings.txt", "-o\nloop\n-o\ndangling\n-f\nloop\n--test-one\nread on\n");
    parse({"-o", "settings.txt"});
    EXPECT_EQ(value(&arg_one, 0), "read on");
    EXPECT_EQ(printed(), "Argument file '" + whole("loop") +
                             "' cannot be opened (Too many levels of symbolic links), skipped\n");
}

// The launcher's own options are read before the settings file joins the words: from it (or a file
// it names) they are said and skipped in the strict parse, skipped without a word in the lenient
// ones. The command line, the files it names, and other optional files still give them.
TEST_F(Arguments, CommandLineOnlyOptionsAreSkippedInTheSettingsFile) {
    write("settings.txt", "--test-early\nfrom settings\n-qy\n-f\nnamed.txt\n--test-one\nkept\n");
    write("named.txt", "--test-early-flag\n--test-early\nfrom named\n");
    write("other.txt", "--test-early\nfrom other\n-qy\n--test-one\nkept\n");
    const std::string said = "Option read only from the command line '";
    const struct {
        std::vector<std::string> words;
        bool lenient;
        std::string early; // the value test-early ends with, "<none>" when not given
        bool early_flag;
        std::string printed;
    } cases[] = {
        {{"-o", "settings.txt"},
         false,
         "<none>",
         false,
         said + "test-early' in optional argument file '" + whole("settings.txt") + "' skipped\n" + said +
             "test-early-flag' in optional argument file '" + whole("settings.txt") + "' skipped\n" + said +
             "test-early-flag' in optional argument file '" + whole("named.txt") + "' skipped\n" + said +
             "test-early' in optional argument file '" + whole("named.txt") + "' skipped\n"},
        {{"-o", "settings.txt"}, true, "<none>", false, ""},
        {{"--test-early", "cmd", "-o", "settings.txt"}, true, "cmd", false, ""},
        {{"-o", "other.txt"}, false, "from other", true, ""},
        {{"-f", "named.txt", "-o", "settings.txt"},
         false,
         "from named",
         true,
         said + "test-early' in optional argument file '" + whole("settings.txt") + "' skipped\n" + said +
             "test-early-flag' in optional argument file '" + whole("settings.txt") + "' skipped\n"},
    };
    command_option_set_settings_file("settings.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        g_printed->take();
        parse(c.words, c.lenient);
        EXPECT_EQ(value(&arg_early, 0), c.early);
        EXPECT_EQ(command_option_is_set(&arg_early_flag), c.early_flag);
        EXPECT_TRUE(command_option_is_set(&arg_flag));
        EXPECT_EQ(value(&arg_one, 0), "kept");
        EXPECT_EQ(printed(), c.printed);
    }
    // The settings file is known by its name, a backslash for a slash as the read list takes it.
    std::filesystem::create_directory("sub");
    write("sub/settings.txt", "--test-early\nfrom sub\n");
    command_option_set_settings_file("sub/settings.txt");
    parse({"-o", "sub\\settings.txt"});
    EXPECT_FALSE(command_option_is_set(&arg_early));
    command_option_set_settings_file(nullptr);
    parse({"-o", "sub/settings.txt"});
    EXPECT_EQ(value(&arg_early, 0), "from sub");
}

// An optional file is read only up to 1 MiB (the settings file is a few kilobytes): a larger one,
// however sparse, is reported and skipped at once, and the rest of the start goes on. A file the
// command line names is not bounded by this.
TEST_F(Arguments, LargeOptionalFilesAreRefusedUnread) {
    const std::string head = "--test-one\nfrom the file\n";
    const u64 limit = 1048576;
    const struct {
        u64 size;
        bool read;
    } cases[] = {{limit, true}, {limit + 1, false}, {3ull << 30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        new_run();
        write("settings.txt", head);
        ASSERT_EQ(truncate("settings.txt", (off_t)c.size), 0);
        g_printed->take();
        parse({"-o", "settings.txt", "--test-names", "after"});
        EXPECT_EQ(values(&arg_names), std::vector<std::string>{"after"});
        EXPECT_EQ(value(&arg_one, 0), c.read ? "from the file" : "<none>");
        EXPECT_EQ(printed(),
                  c.read ? "" : "Argument file '" + whole("settings.txt") + "' is too large, skipped\n");
    }
    // Named by the command line, a file of just over the limit is read.
    new_run();
    write("settings.txt", head);
    ASSERT_EQ(truncate("settings.txt", (off_t)(limit + 1)), 0);
    parse({"-f", "settings.txt"});
    EXPECT_EQ(value(&arg_one, 0), "from the file");
}

// A chain of optional files, each naming the next: the run keeps each file's bytes once, and a
// parse splits one file at a time into words, from a copy it frees before the files that one names
// are read; a later parse of the run adds no copy of the chain. Measured with the C library's
// allocation counters when the last file of the chain reports (builds that replace the allocator,
// such as the sanitizers', give no counts and skip).
std::atomic<size_t> g_in_use_at_report{0};

size_t bytes_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void note_memory(void*, const char*, u64, bool) {
    g_in_use_at_report = bytes_in_use();
}

TEST_F(Arguments, AChainOfFilesIsKeptOnceAndSplitOneFileAtATime) {
    const size_t before_block = bytes_in_use();
    char* volatile block = (char*)std::malloc(1 << 20);
    block[0] = 1;
    const bool counted = bytes_in_use() >= before_block + (1 << 20);
    std::free(block);
    if (!counted) GTEST_SKIP() << "the allocator keeps no counts";
    const std::string padding(900 * 1024, '\n');
    write("a.txt", "-o\nb.txt\n" + padding);
    write("b.txt", "-o\nc.txt\n" + padding);
    write("c.txt", "stray\n" + padding);
    const size_t before = bytes_in_use();
    sys_printf_add_callback(note_memory, nullptr);
    parse({"-o", "a.txt"});
    const size_t first = g_in_use_at_report.load();
    const size_t kept = bytes_in_use();
    parse({"-o", "a.txt"});
    const size_t again = g_in_use_at_report.load();
    sys_printf_remove_callback(note_memory);
    EXPECT_NE(printed().find("Word 'stray' in optional argument file '" + whole("c.txt") + "' skipped"),
              std::string::npos)
        << printed();
    // The three files kept, and c.txt's copy while it reports: a.txt's and b.txt's are gone by then.
    EXPECT_LT(first, before + 4 * padding.size() + padding.size() / 2);
    EXPECT_GE(kept, before + 3 * padding.size());
    // Again, c.txt's copy alone beside what the run keeps.
    EXPECT_LT(again, kept + padding.size() + padding.size() / 2);
}

// Words and names that a report shows are cut before a character, never inside one, and control
// characters in them reach the terminal only as text.
TEST_F(Arguments, ReportsCutAtCharactersAndShowControlsEscaped) {
    const struct {
        std::string word;
        std::string shown;
    } cases[] = {
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"tab\there\x7f", "tab\\x09here\\x7F"},
        {"c1\xc2\x9b"
         "31m",
         "c1\\xC2\\x9B31m"},
        // The first and the last C1 control, and the character after them, which is printable.
        {"a\xc2\x80"
         "b\xc2\x9f"
         "c\xc2\xa0"
         "d",
         "a\\xC2\\x80b\\xC2\\x9Fc\xc2\xa0"
         "d"},
        {"\xc2\x9f", "\\xC2\\x9F"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        // 79 bytes, then a two-byte letter over the 80-byte cut: it goes whole.
        {std::string(79, 'a') + "\xc3\xa9z", std::string(79, 'a') + "..."},
        // A four-byte character that ends exactly at byte 80 stays.
        {std::string(76, 'a') + "\xf0\x9f\x98\x80z", std::string(76, 'a') + "\xf0\x9f\x98\x80..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        new_run();
        write("settings.txt", "--test-flag\n" + c.word + "\n");
        g_printed->take();
        parse({"-o", "settings.txt"});
        EXPECT_EQ(printed(), "Word '" + c.shown + "' in optional argument file '" + whole("settings.txt") +
                                 "' skipped\n");
    }
}

TEST_F(Arguments, AwkwardFileContents) {
    const char zero_text[] = "--test-names\na\0b\n--test-one\nafter zero\n";
    const std::string zero_inside(zero_text, sizeof(zero_text) - 1);
    write("zero.txt", zero_inside);
    write("empty.txt", "");
    write("separators.txt", "\n\r\n\r\r\n");
    write("long.txt", "--test-one\n" + std::string(200000, 'w') + "\n");
    write("quote.txt", "--test-names \"unterminated quote runs to the end");
    parse({"-f", "zero.txt", "empty.txt", "separators.txt"});
    EXPECT_EQ(values(&arg_names), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(value(&arg_one, 0), "after zero");
    parse({"-f", "long.txt", "--arg-file-space", "quote.txt"});
    EXPECT_EQ(value(&arg_one, 0).size(), 200000u);
    EXPECT_EQ(values(&arg_names), std::vector<std::string>{"unterminated quote runs to the end"});
}

// The launcher puts the settings file in front of a user's end marker, so it still applies.
TEST_F(Arguments, SettingsFileBeforeTheEndMarker) {
    write("settings.txt", "--test-one\nfrom settings\n");
    std::vector<std::string> words = {"-q", "--", "-o", "positional"};
    std::vector<char*> pointers;
    for (auto& w : words)
        pointers.push_back(w.data());
    EXPECT_EQ(command_option_settings_position((u32)pointers.size(), pointers.data()), 1u);
    EXPECT_EQ(command_option_settings_position(1, pointers.data()), 1u);
    EXPECT_EQ(command_option_settings_position(0, pointers.data()), 0u);

    words.insert(words.begin() + 1, {"-o", "settings.txt"});
    EXPECT_EQ(parse(words), 4u);
    EXPECT_EQ(value(&arg_one, 0), "from settings");
    EXPECT_TRUE(command_option_is_set(&arg_flag));
}

// Random bytes in the settings file never end a strict parse or touch memory they should not.
TEST_F(Arguments, RandomSettingsFilesNeverStopTheParse) {
    std::mt19937 random(1234);
    const char alphabet[] = "-\\\"\n\r \0abcfoqt=";
    for (int round = 0; round < 200; ++round) {
        std::string content;
        const int length = (int)(random() % 200);
        for (int i = 0; i < length; ++i) {
            content.push_back(random() % 4 == 0 ? (char)(random() % 256)
                                                : alphabet[random() % (sizeof(alphabet) - 1)]);
        }
        // No nested files: those are mandatory and may be missing.
        for (char& c : content) {
            if (c == 'f' || c == 'o' || c == 'w') c = 'x';
        }
        new_run();
        write("settings.txt", content);
        parse({"-o", "settings.txt"});
    }
}

TEST_F(Arguments, HelpAndSetLists) {
    command_option_print_help();
    EXPECT_EQ(printed().rfind("Available options:\n", 0), 0u);
    char line[256];
    snprintf(line, sizeof(line), "  -f/--%-30s%s\n", "arg-file",
             "File which contains extra command line arguments");
    EXPECT_NE(printed().find(line), std::string::npos) << printed();
    snprintf(line, sizeof(line), "     --%-30s%s\n", "power-save-dev", "Super-power saving mode");
    EXPECT_NE(printed().find(line), std::string::npos);

    parse({"-q", "--test-one", "x"});
    g_printed->take();
    command_option_print_set();
    char one[64];
    char flag[64];
    snprintf(one, sizeof(one), "     --%-20s\n", "test-one");
    snprintf(flag, sizeof(flag), "  -q/--%-20s\n", "test-flag");
    EXPECT_EQ(printed().rfind("Set options:\n", 0), 0u);
    EXPECT_NE(printed().find(one), std::string::npos) << printed();
    EXPECT_NE(printed().find(flag), std::string::npos) << printed();
    EXPECT_EQ(printed().find("test-names"), std::string::npos);
}

// A number option's value is a whole number of its type or nothing: the strict parse names the
// option and the value once, and the readers answer "not given", so every caller keeps its default.
TEST_F(Arguments, ValuesThatAreNoNumbersAreReportedOnceAndReadAsNotGiven) {
    constexpr const char* U = "0 to 18446744073709551615";
    constexpr const char* S = "-9223372036854775808 to 9223372036854775807";
    const struct {
        const char* option;
        std::string word; // as given: a leading backslash lets a value begin with '-'
        std::string shown;
    } unreadable[] = {
        {"test-count", "", ""},
        {"test-count", "abc", "abc"},
        {"test-count", "12abc", "12abc"},
        {"test-count", " 12", " 12"},
        {"test-count", "12 ", "12 "},
        {"test-count", "+5", "+5"},
        {"test-count", "\\-1", "-1"},
        {"test-count", "1.5", "1.5"},
        {"test-count", "0x10", "0x10"},
        {"test-count", "1e3", "1e3"},
        {"test-count", "18446744073709551616", "18446744073709551616"},
        {"test-count", "\xef\xbc\x91", "\xef\xbc\x91"}, // a full-width digit
        {"test-count", "\x1b[2J7", "\\x1B[2J7"},
        {"test-number", "abc", "abc"},
        {"test-number", "\\-", "-"},
        {"test-number", "\\--5", "--5"},
        {"test-number", "5-", "5-"},
        {"test-number", "9223372036854775808", "9223372036854775808"},
        {"test-number", "\\-9223372036854775809", "-9223372036854775809"},
        {"threads", "many", "many"},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.option + std::string("=") + c.shown);
        g_printed->take();
        parse({std::string("--") + c.option, c.word});
        command_option_handle handle;
        command_option_find(&handle, c.option);
        const bool is_signed = std::string(c.option) == "test-number";
        // Read twice, by the reader of the option's type: the second read says nothing more either.
        for (int read = 0; read < 2; ++read) {
            u64 count = 77;
            i64 number = -77;
            EXPECT_FALSE(is_signed ? command_option_try_get_int(&handle, &number)
                                   : command_option_try_get_uint(&handle, &count));
            EXPECT_EQ(count, 77u);
            EXPECT_EQ(number, -77);
        }
        EXPECT_EQ(printed(), c.option + std::string(": '") + c.shown + "' is not a whole number from " +
                                 (is_signed ? S : U) + "; using the default\n");
        // The text itself stays, as given.
        EXPECT_TRUE(command_option_is_set(&handle));
    }

    const struct {
        const command_option_handle* handle;
        std::string word;
        u64 as_unsigned; // when the unsigned reader takes it
        i64 as_signed;
        bool unsigned_reads;
    } readable[] = {
        {&arg_count, "0", 0, 0, true},
        {&arg_count, "007", 7, 7, true},
        {&arg_count, "18446744073709551615", ~0ull, 0, true},
        {&arg_number, "9223372036854775807", 9223372036854775807ull, INT64_MAX, true},
        {&arg_number, "\\-9223372036854775808", 0, INT64_MIN, false},
        {&arg_number, "\\-0", 0, 0, false},
    };
    for (const auto& c : readable) {
        SCOPED_TRACE(c.word);
        g_printed->take();
        parse({std::string("--") + c.handle->option->long_name, c.word});
        EXPECT_EQ(printed(), "");
        u64 count = 77;
        EXPECT_EQ(command_option_try_get_uint(c.handle, &count), c.unsigned_reads);
        EXPECT_EQ(count, c.unsigned_reads ? c.as_unsigned : 77u);
        i64 number = -77;
        if (c.handle == &arg_number) {
            EXPECT_TRUE(command_option_try_get_int(c.handle, &number));
            EXPECT_EQ(number, c.as_signed);
        }
    }
}

// The settings file's numbers are checked as the command line's; lenient parses (the modules'
// start-up parses) and options not given say nothing, and each option is named once.
TEST_F(Arguments, UnreadableNumbersOfTheSettingsFileAreReportedToo) {
    write("settings.txt", "--test-count\nten\n--test-number\n\\-3\n--threads\n4\n");
    parse({"-o", "settings.txt"}, true);
    EXPECT_EQ(printed(), "");
    parse({"-o", "settings.txt", "--test-names", "x"});
    EXPECT_EQ(printed(), "test-count: 'ten' is not a whole number from 0 to 18446744073709551615; using "
                         "the default\n");
    i64 number = 0;
    EXPECT_TRUE(command_option_try_get_int(&arg_number, &number));
    EXPECT_EQ(number, -3);
    u64 count = 0;
    EXPECT_TRUE(command_option_try_get_uint(threads(), &count));
    EXPECT_EQ(count, 4u);
}

// A byte-order mark at the start of an argument file is no part of its first word.
TEST_F(Arguments, AByteOrderMarkStartsNoWord) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* option;
        std::string name;
        std::string content;
        std::string expected_one;
    } cases[] = {
        {"-o", "settings.txt", mark + "--test-one\nfirst\n", "first"},
        {"-f", "lines.txt", mark + "--test-one\r\nsecond\r\n", "second"},
        {"--arg-file-space", "spaces.txt", mark + "--test-one third", "third"},
        // A mark elsewhere is text like any other.
        {"-o", "inside.txt", "--test-one\n" + mark + "x\n", mark + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.content);
        parse({c.option, c.name});
        EXPECT_EQ(value(&arg_one, 0), c.expected_one);
        EXPECT_EQ(printed(), "");
    }
    // A file that holds only the mark holds no word.
    write("mark.txt", mark);
    parse({"-o", "mark.txt"});
    EXPECT_EQ(printed(), "");
}

// An occurrence without a value is an error whatever values earlier words gave the option, so an
// optional file named on the command line (even a missing one) cannot hide it.
TEST_F(Arguments, EachOccurrenceNeedsItsOwnValue) {
    write("strict.txt", "-o\n--test-names\nx\n");
    const auto code = ::testing::ExitedWithCode(255);
    const char* message = "expected argument\\(s\\) but no argument was provided";
    EXPECT_EXIT(parse({"--test-names", "a", "--test-names"}), code, message);
    EXPECT_EXIT(parse({"-f", "strict.txt"}), code, message);
    EXPECT_EXIT(parse({"-f", "strict.txt", "-o", "absent.txt"}), code, message);
}

} // namespace
