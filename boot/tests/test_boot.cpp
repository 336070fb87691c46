// The launcher end to end: the real program, run with a temporary home folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/support/testkit.h"

namespace fs = std::filesystem;

namespace {

using testkit::contains;
using testkit::run_result;

std::string read_file(const fs::path& path) {
    return testkit::read_file(path.string());
}

std::vector<fs::path> files_under(const fs::path& root, const std::string& extension = "") {
    std::vector<fs::path> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && (extension.empty() || e.path().extension() == extension))
            out.push_back(e.path());
    }
    return out;
}

class BootTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::make_unique<testkit::temp_dir>("km_boot");
        root_ = dir_->path();
        home_ = root_ / "home";
        trace_ = root_ / "trace.txt";
        bin_ = KM_BIN_DIR;
    }
    void TearDown() override { dir_.reset(); }

    // A folder with boot, km_sys and the given modules, each under the name it should load by.
    void make_bin(const std::vector<std::pair<std::string, std::string>>& modules) {
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        fs::copy_file(fs::path(KM_BIN_DIR) / "boot", bin_ / "boot");
        fs::copy_file(fs::path(KM_BIN_DIR) / "km_sys.so", bin_ / "km_sys.so");
        for (const auto& [from, to] : modules)
            fs::copy_file(fs::path(KM_BIN_DIR) / (from + ".so"), bin_ / (to + ".so"));
    }

    // Runs boot from a folder outside its own, with the home folder in the temporary root.
    run_result run(const std::string& arguments, bool with_home = true) {
        return run_in(root_,
                      (with_home ? "--home-directory " + home_.string() + " " : std::string()) + arguments);
    }
    // Runs boot from `folder` with the arguments alone; `shell` comes first on the command line.
    run_result run_in(const fs::path& folder, const std::string& arguments, const std::string& shell = "") {
        return testkit::run_command("cd '" + folder.string() + "' && " + shell + "KM_TEST_TRACE=" +
                                    trace_.string() + " " + (bin_ / "boot").string() + " " + arguments);
    }

    fs::path game_home() const { return home_ / "My Games" / "Quillmarsh Studios" / "orfl"; }
    void write_settings(const std::string& text) {
        fs::create_directories(game_home());
        testkit::write_file((game_home() / "settings.txt").string(), text);
    }
    std::vector<std::string> trace() const { return testkit::read_lines(trace_.string()); }
    // The folder that the "Current directory:" line of the run's one log names, or what is amiss.
    std::string logged_current_directory() const {
        const auto logs = files_under(game_home() / "Sessions", ".log");
        if (logs.size() != 1) return std::to_string(logs.size()) + " logs";
        const std::string log = read_file(logs[0]);
        const std::string line = "Current directory: ";
        const size_t at = log.find(line);
        if (at == std::string::npos) return "no line in:\n" + log;
        return log.substr(at + line.size(), log.find('\n', at) - at - line.size());
    }
    // Runs the game with each text for a session option: the text is refused with the report, and
    // the one log of the run lies straight in the month's folder under the default name.
    void expect_session_texts_refused(const std::string& option, std::initializer_list<const char*> texts,
                                      const std::string& report) {
        make_bin({{"tm_entry", "game"}});
        for (const char* text : texts) {
            fs::remove_all(home_);
            const run_result r = run(option + " '" + text + "'");
            EXPECT_EQ(r.code, 0) << r.output;
            EXPECT_TRUE(contains(r.output, report)) << text << r.output;
            const auto logs = files_under(root_, ".log");
            ASSERT_EQ(logs.size(), 1u) << text;
            // Sessions/<year>-<month>/<session name>.log
            EXPECT_EQ(logs[0].parent_path().parent_path(), game_home() / "Sessions") << logs[0];
            EXPECT_NE(logs[0].stem().string().find("_orfl_"), std::string::npos) << logs[0];
            if (text[0] != 0) {
                EXPECT_EQ(logs[0].stem().string().find(text), std::string::npos) << logs[0];
            }
        }
    }
    std::string trace_text() const { return read_file(trace_); }

    std::unique_ptr<testkit::temp_dir> dir_;
    fs::path root_, home_, trace_, bin_;
};

TEST_F(BootTest, DemoRunsAndReturnsItsExitCode) {
    struct {
        const char* argument;
        int code;
    } cases[] = {{"0", 0}, {"42", 42}, {"\\\\-1", 255}};
    for (const auto& c : cases) {
        const run_result r = run(std::string("--load demo --demo-exit-code ") + c.argument);
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_TRUE(contains(r.output, "demo: 3 round trips with the worker")) << r.output;
        // The current folder is left alone.
        EXPECT_FALSE(contains(r.output, "Current directory:")) << r.output;
    }
    // A non-game entry library gets no session folder and no log; the home folder is made.
    EXPECT_TRUE(fs::is_directory(game_home()));
    EXPECT_FALSE(fs::exists(game_home() / "Sessions"));
}

TEST_F(BootTest, MissingEntryLibraryEndsWith255) {
    const run_result r = run("--load tm_nothing_here");
    EXPECT_EQ(r.code, 255);
    EXPECT_TRUE(contains(r.output, "Loading library tm_nothing_here FAILED\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "Couldn't load 'tm_nothing_here' library('")) << r.output;
    EXPECT_FALSE(contains(r.output, "Available options:"));
    // With --help the list comes first.
    const run_result h = run("--load tm_nothing_here --help");
    EXPECT_EQ(h.code, 255);
    EXPECT_TRUE(contains(h.output, "Available options:")) << h.output;
}

// Why the entry library did not load is said on one line, with the file looked for.
TEST_F(BootTest, LoadFailureNamesTheFileOnOneLine) {
    const run_result r = run("--load tm_nothing_here");
    EXPECT_EQ(r.code, 255);
    const std::string line = "Couldn't load 'tm_nothing_here' library('" +
                             (bin_ / "tm_nothing_here.so").string() + ": No such file or directory')\n";
    EXPECT_TRUE(contains(r.output, line)) << r.output;
}

// A library that stores no entry callback, a library that is no module among them, ends the run
// with a message rather than silently.
TEST_F(BootTest, NoEntryCallbackIsSaid) {
    for (const char* name : {"tm_noentry", "km_sys"}) {
        const run_result r = run(std::string("--load ") + name);
        EXPECT_EQ(r.code, 255) << r.output;
        EXPECT_TRUE(contains(r.output, std::string("No entry callback: library '") + name +
                                           "' and the libraries it loaded stored none\n"))
            << r.output;
    }
}

TEST_F(BootTest, HelpListsTheOptionsOfEveryLoadedModule) {
    const run_result r = run("--load demo --help");
    EXPECT_EQ(r.code, 0) << r.output;
    for (const char* line : {"Available options:", "  -h/--help", "  -l/--load", "--home-directory",
                             "  -t/--threads", "  -f/--arg-file", "--demo-exit-code", "--demo-rounds"}) {
        EXPECT_TRUE(contains(r.output, line)) << line << "\n" << r.output;
    }
    EXPECT_FALSE(contains(r.output, "demo: ")) << "the entry callback must not run";

    // Another module's own options, its short letter included.
    const run_result opts = run("--load tm_opts -h");
    EXPECT_EQ(opts.code, 0) << opts.output;
    EXPECT_TRUE(contains(opts.output, "--tm-opts-level")) << opts.output;
    EXPECT_TRUE(contains(opts.output, "  -q/--tm-opts-flag")) << opts.output;
    // And those of a module that only a dependency list named.
    const run_result dependency = run("--load tm_needs_opts --help");
    EXPECT_EQ(dependency.code, 0) << dependency.output;
    EXPECT_TRUE(contains(dependency.output, "  -q/--tm-opts-flag")) << dependency.output;
}

TEST_F(BootTest, OptionErrorsEndTheRun) {
    struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--load demo --bogus", "No command named 'bogus' found, aborted"},
        {"--load demo --demo-exit-code", "expected argument(s) but no argument was provided, aborted"},
        {"--load demo --demo-exit-code 1 2",
         "Multiple arguments given for command '/demo-exit-code', aborted"},
        {"--load demo -c stray", "Command 'stray' doesn't begin with '-', aborted"},
        {"--load demo -f /nonexistent/args.txt",
         "Cannot open argument file '/nonexistent/args.txt' (No such file or directory), aborted"},
    };
    for (const auto& c : cases) {
        const run_result r = run(c.arguments);
        EXPECT_EQ(r.code, 255) << c.arguments << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << c.arguments << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, "demo: ")) << c.arguments;
    }
}

TEST_F(BootTest, LoggingOptions) {
    struct {
        const char* arguments;
        const char* present;
        const char* absent;
    } cases[] = {
        {"--load demo", "|KM_SYS", nullptr},
        {"--load demo --override-global-timestamp true", "00:00:00.000000|KM_SYS", nullptr},
        {"--load demo --console", "demo: 3 round trips", "|KM_SYS"},
        {"--load demo --logs false", "demo: 3 round trips", "|KM_SYS"},
    };
    for (const auto& c : cases) {
        const run_result r = run(c.arguments);
        EXPECT_EQ(r.code, 0) << c.arguments << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.present)) << c.arguments << "\n" << r.output;
        if (c.absent) {
            EXPECT_FALSE(contains(r.output, c.absent)) << c.arguments << "\n" << r.output;
        }
    }
}

TEST_F(BootTest, WaitPausesTheStart) {
    const auto start = std::chrono::steady_clock::now();
    const run_result r = run("--load demo --wait 1");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

// Number options whose text is no number: each is named once with its value, its reader keeps its
// default, and the run goes on. The core library's `threads` is in boot and in the demo module.
TEST_F(BootTest, NumberTextsThatAreNoNumbersAreReportedOnceAndTheDefaultsHold) {
    const std::string u = " is not a whole number from 0 to 18446744073709551615; using the default\n";
    const std::string s =
        " is not a whole number from -9223372036854775808 to 9223372036854775807; using the "
        "default\n";
    const struct {
        std::string arguments;
        std::vector<std::string> reports;
    } runs[] = {
        {"--load demo --threads abc --wait 2s --demo-rounds many --demo-exit-code 7x",
         {"threads: 'abc'" + u, "wait: '2s'" + u, "demo-rounds: 'many'" + u, "demo-exit-code: '7x'" + s}},
        {"--load demo --wait '' --demo-rounds '\\-1' --demo-exit-code 9223372036854775808",
         {"wait: ''" + u, "demo-rounds: '-1'" + u, "demo-exit-code: '9223372036854775808'" + s}},
    };
    for (const auto& c : runs) {
        const run_result r = run(c.arguments);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_TRUE(contains(r.output, "demo: 3 round trips with the worker, exit code 0")) << r.output;
        for (const std::string& line : c.reports) {
            const size_t at = r.output.find(line);
            EXPECT_NE(at, std::string::npos) << line << r.output;
            EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << "twice: " << line << r.output;
        }
    }
}

TEST_F(BootTest, WorkingDirKeepsTheCurrentFolder) {
    make_bin({{"tm_entry", "game"}});
    const fs::path folder = root_ / "wd";
    fs::create_directories(folder);
    const run_result r = run("--working-dir " + folder.string());
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(logged_current_directory(), folder.string());
}

// A working folder that cannot be entered ends the run before anything is written, in the folder
// the run was started from or in the home folder.
TEST_F(BootTest, WorkingDirThatCannotBeEnteredEndsTheRun) {
    make_bin({{"tm_entry", "game"}});
    testkit::write_file((root_ / "a_file").string(), "x");
    fs::create_directories(root_ / "locked");
    fs::permissions(root_ / "locked", fs::perms::none);
    struct {
        std::string folder;
        const char* reason;
    } cases[] = {
        {(root_ / "missing").string(), "No such file or directory"},
        {(root_ / "a_file").string(), "Not a directory"},
        {"missing", "No such file or directory"},
        {(root_ / "locked").string(), "Permission denied"},
    };
    for (const auto& c : cases) {
        // Root enters any folder.
        if (geteuid() == 0 && std::string(c.reason) == "Permission denied") continue;
        const run_result r = run("--working-dir " + c.folder);
        EXPECT_EQ(r.code, 255) << c.folder << "\n" << r.output;
        // Named whole: a relative one from the folder the run started in.
        const std::string whole = c.folder[0] == '/' ? c.folder : (root_ / c.folder).string();
        EXPECT_TRUE(
            contains(r.output, "Cannot enter working directory '" + whole + "' (" + c.reason + "), aborted"))
            << r.output;
        EXPECT_FALSE(fs::exists(home_)) << c.folder;
        EXPECT_FALSE(contains(trace_text(), "entry")) << c.folder;
    }
    fs::permissions(root_ / "locked", fs::perms::owner_all);
    // Nothing beside what the test made.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a_file", "bin", "locked"}));
}

// A relative working folder is entered once, from the folder the run started in: the parses of
// the modules read it again and must not go on into a folder of the same name inside it.
TEST_F(BootTest, RelativeWorkingDirIsEnteredOnce) {
    make_bin({{"tm_entry", "game"}});
    fs::create_directories(root_ / "wd" / "wd");
    // Read from the working folder by every parse: found only while the run is in the right one.
    testkit::write_file((root_ / "wd" / "args.txt").string(), "--tm-entry-code\n5\n");
    const run_result r = run("--working-dir wd -f args.txt");
    EXPECT_EQ(r.code, 5) << r.output;
    EXPECT_EQ(logged_current_directory(), (root_ / "wd").string());
}

TEST_F(BootTest, ModuleWithWorkersButNoEntryCallbackEndsPromptly) {
    const auto start = std::chrono::steady_clock::now();
    const run_result r = run("--load tm_noentry");
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(contains(trace_text(), "worker quit")) << trace_text();
}

TEST_F(BootTest, DependenciesLoadAndUnloadInOrder) {
    const run_result r = run("--load tm_root");
    EXPECT_EQ(r.code, 255) << r.output; // no module stores an entry callback
    std::vector<std::string> events;
    for (const auto& line : trace()) {
        if (line.rfind("km_init", 0) == 0 || line.rfind("fini", 0) == 0) events.push_back(line);
    }
    EXPECT_EQ(events,
              (std::vector<std::string>{"km_init tm_root 0 0", "km_init tm_beta 0 0", "km_init tm_alpha 0 0",
                                        "km_init tm_gamma 0 0", "fini tm_root 0", "fini tm_beta 0",
                                        "fini tm_alpha 0", "fini tm_gamma 0"}));
}

// The entry library "game" gets the session: folder, log file with its header, settings file.
TEST_F(BootTest, GameEntryWritesTheSessionLogAndReadsSettings) {
    make_bin({{"tm_entry", "game"}});
    write_settings("--tm-entry-code\n7\n");
    const run_result r = run("--session test -AUTH_PASSWORD=hunter2 -AUTH_LOGIN=someone -- tail");
    EXPECT_EQ(r.code, 7) << r.output;

    const auto logs = files_under(game_home() / "Sessions", ".log");
    ASSERT_EQ(logs.size(), 1u);
    const fs::path log = logs[0];
    // Sessions/<year>-<month>/<session>/<session name>.log
    EXPECT_EQ(log.parent_path().filename(), "test");
    EXPECT_EQ(log.parent_path().parent_path().parent_path().filename(), "Sessions");
    const std::string name = log.stem().string();
    EXPECT_NE(name.find("_orfl_test_"), std::string::npos) << name;
    EXPECT_EQ(log.parent_path().parent_path().filename().string(), name.substr(0, 7));

    const std::string text = read_file(log);
    EXPECT_EQ(text.rfind("Created log file: " + log.string() + "\n", 0), 0u) << text;
    EXPECT_TRUE(contains(text, "Session: " + name + "\n")) << text;
    const std::string exe = (bin_ / "boot").string();
    const std::string full = "Command line, full:\n " + exe + " --home-directory " + home_.string() +
                             " --session test -AUTH_PASSWORD=<hidden> -AUTH_LOGIN=<hidden> -- tail\n";
    EXPECT_TRUE(contains(text, full)) << text;
    const std::string by_param =
        "Command line, by param:\n " + exe + "\n   --home-directory " + home_.string() +
        "\n   --session test\n   -AUTH_PASSWORD=<hidden>\n   -AUTH_LOGIN=<hidden>\n   -- tail\n";
    EXPECT_TRUE(contains(text, by_param)) << text;
    EXPECT_FALSE(contains(text, "hunter2"));
    EXPECT_FALSE(contains(text, "someone"));
    // The current folder moves to the executable's folder.
    EXPECT_TRUE(contains(text, "Current directory: " + bin_.string())) << text;

    // The entry callback gets exactly the arguments the process received, and first_argument is the
    // index of the first word after the options in that same vector: the "-o <settings>" that the
    // strict parse also read (in front of the end marker) does not shift it.
    const auto lines = trace();
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> args;
    std::string entry, first_word;
    for (const auto& line : lines) {
        if (line.rfind("arg ", 0) == 0) args.push_back(line.substr(4));
        if (line.rfind("entry ", 0) == 0) entry = line;
        if (line.rfind("first word after the options ", 0) == 0) first_word = line.substr(29);
    }
    EXPECT_EQ(entry, "entry argc=9 first_argument=8 starting=0 library=game");
    EXPECT_EQ(first_word, "tail");
    EXPECT_EQ(args,
              (std::vector<std::string>{"--home-directory", home_.string(), "--session", "test",
                                        "-AUTH_PASSWORD=hunter2", "-AUTH_LOGIN=someone", "--", "tail"}));
}

TEST_F(BootTest, CommandLineWinsOverTheSettingsFile) {
    make_bin({{"tm_entry", "game"}});
    write_settings("--tm-entry-code\n7\n");
    EXPECT_EQ(run("--tm-entry-code 3").code, 3);
    // Without an end marker first_argument is the length of the vector the entry callback gets.
    std::string entry;
    for (const auto& line : trace()) {
        if (line.rfind("entry ", 0) == 0) entry = line;
        EXPECT_NE(line.rfind("first word after the options", 0), 0u) << line;
    }
    EXPECT_EQ(entry, "entry argc=5 first_argument=5 starting=0 library=game");
}

TEST_F(BootTest, SettingsAreReadForTheGameOnly) {
    make_bin({{"tm_entry", "game"}, {"tm_entry", "tool"}});
    write_settings("--tm-entry-code\n7\n");
    const run_result r = run("--load tool -- x");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_FALSE(fs::exists(game_home() / "Sessions"));
    std::string entry, first_word;
    for (const auto& line : trace()) {
        if (line.rfind("entry ", 0) == 0) entry = line;
        if (line.rfind("first word after the options ", 0) == 0) first_word = line.substr(29);
    }
    EXPECT_EQ(entry, "entry argc=7 first_argument=6 starting=0 library=tool");
    EXPECT_EQ(first_word, "x");
}

TEST_F(BootTest, SilentWritesNothing) {
    make_bin({{"tm_entry", "game"}});
    write_settings("--tm-entry-code\n7\n");
    const run_result r = run("--silent");
    EXPECT_EQ(r.code, 0) << r.output; // no settings file read either
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(fs::exists(game_home() / "Sessions"));
}

// With --silent the launcher's own refusals print nothing, wherever the word stands on the command
// line (before the failing option or behind it): the exit code alone tells. Behind an end marker
// it is the entry library's word, not the option.
TEST_F(BootTest, SilentRunsKeepTheLaunchersRefusalsUnsaid) {
    const std::string home = "--home-directory " + home_.string() + " ";
    const std::string too_long = "/" + std::string(2100, 'h');
    struct {
        std::string arguments, message;
        std::string shell; // run from the folder "gone", which these shell words remove, when not empty
    } cases[] = {
        {"--home-directory ''", "Home directory '' names no folder, aborted", ""},
        {"--home-directory " + too_long, "Home directory '" + too_long + "' is too long, aborted", ""},
        {"--home-directory relhome",
         "Home directory 'relhome' is relative, and the folder the run started in cannot be read, aborted",
         "rmdir ../gone && "},
        {"--home-directory a --home-directory b",
         "Multiple arguments given for command '/home-directory', aborted", ""},
        {home + "--working-dir " + (root_ / "missing").string(),
         "Cannot enter working directory '" + (root_ / "missing").string() +
             "' (No such file or directory), aborted",
         ""},
        {home + "-f " + (root_ / "missing.txt").string(),
         "Cannot open argument file '" + (root_ / "missing.txt").string() +
             "' (No such file or directory), aborted",
         ""},
        {home + "-", "Single '-' is not allowed, aborted", ""},
        {home + "--wait", "Command '/wait' expected argument(s) but no argument was provided, aborted", ""},
        {home + "-cl demo", "Command 'l/load' cannot be combined with other commands, aborted", ""},
        {home + "--bogus", "No command named 'bogus' found, aborted", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.substr(0, 80));
        const fs::path folder = c.shell.empty() ? root_ : root_ / "gone";
        fs::create_directories(root_ / "gone");
        const run_result said = run_in(folder, "--load demo " + c.arguments, c.shell);
        EXPECT_EQ(said.code, 255) << said.output;
        EXPECT_TRUE(contains(said.output, c.message)) << said.output;
        for (const std::string& words :
             {"--silent --load demo " + c.arguments, "--load demo " + c.arguments + " --silent"}) {
            fs::create_directories(root_ / "gone");
            const run_result silent = run_in(folder, words, c.shell);
            EXPECT_EQ(silent.code, 255) << words;
            EXPECT_EQ(silent.output, "") << words;
        }
    }
    EXPECT_FALSE(contains(trace_text(), "entry")) << trace_text();

    // An argument file that asks for silence is heeded once the first parse has read it.
    testkit::write_file((root_ / "silent.txt").string(), "--silent\n");
    const run_result from_file = run_in(root_, "--load demo -f silent.txt --home-directory ''");
    EXPECT_EQ(from_file.code, 255);
    EXPECT_EQ(from_file.output, "");
    // Behind an end marker the word is no option of the launcher's.
    const run_result behind = run_in(root_, "--load demo --home-directory '' -- --silent");
    EXPECT_EQ(behind.code, 255);
    EXPECT_TRUE(contains(behind.output, "Home directory '' names no folder, aborted")) << behind.output;

    // Nor does a silent game run say what it made of a session text.
    make_bin({{"tm_entry", "game"}});
    const run_result session = run("--session .. --tm-entry-code 3 --silent");
    EXPECT_EQ(session.code, 3);
    EXPECT_EQ(session.output, "");
}

// The launcher reads its own options before the settings file joins the words: there they would
// do nothing. Each is said once, on the console and in the log, and skipped; the run goes on.
TEST_F(BootTest, LaunchersOwnOptionsInTheSettingsFileAreSaidAndSkipped) {
    make_bin({{"tm_entry", "game"}, {"tm_entry", "tool"}});
    const std::string elsewhere = (root_ / "elsewhere").string();
    struct {
        std::string lines; // the option and its value, as the settings file holds them
        std::string name;
    } cases[] = {
        {"--silent\n", "silent"},
        {"--load\ntool\n", "load"},
        {"-l\ntool\n", "load"},
        {"--session\nfrom_settings\n", "session"},
        {"--session-explicit\nfrom_settings\n", "session-explicit"},
        {"--wait\n1\n", "wait"},
        {"--home-directory\n" + elsewhere + "\n", "home-directory"},
        {"--logs\nfalse\n", "logs"},
        {"--override-global-timestamp\ntrue\n", "override-global-timestamp"},
    };
    const std::string settings = (game_home() / "settings.txt").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        fs::remove_all(home_);
        write_settings(c.lines + "--tm-entry-code\n7\n");
        const run_result r = run("");
        EXPECT_EQ(r.code, 7) << r.output;
        const std::string report = "Option read only from the command line '" + c.name +
                                   "' in optional argument file '" + settings + "' skipped\n";
        const auto logs = files_under(game_home() / "Sessions", ".log");
        ASSERT_EQ(logs.size(), 1u);
        for (const std::string& text : {r.output, read_file(logs[0])}) {
            const size_t at = text.find(report);
            EXPECT_NE(at, std::string::npos) << text;
            EXPECT_EQ(text.find(report, at + 1), std::string::npos) << "twice: " << text;
        }
        // It did nothing: the game ran, its log lies under the generated name in the home given.
        EXPECT_TRUE(contains(trace_text(), "library=game")) << trace_text();
        EXPECT_FALSE(contains(logs[0].string(), "from_settings")) << logs[0];
        EXPECT_FALSE(fs::exists(elsewhere));
    }
}

// The settings file is named whole in what is said about it, under a home as long as the launcher
// takes one.
TEST_F(BootTest, SettingsReportsNameTheWholePath) {
    make_bin({{"tm_entry", "game"}});
    for (const size_t length : {80u, 2000u}) {
        SCOPED_TRACE(length);
        fs::remove_all(root_ / "h");
        home_ = root_ / "h";
        while (home_.string().size() + 201 < length)
            home_ /= std::string(200, 'h');
        home_ /= std::string(length - home_.string().size() - 1, 'h');
        ASSERT_EQ(home_.string().size(), length);
        write_settings("--option-of-an-old-version\n1\n--tm-entry-code\n7\n");
        const run_result r = run("");
        EXPECT_EQ(r.code, 7) << r.output;
        EXPECT_TRUE(
            contains(r.output, "Unknown option 'option-of-an-old-version' in optional argument file '" +
                                   (game_home() / "settings.txt").string() + "' skipped\n"))
            << r.output;
    }
}

// A settings file that cannot be read (mode 000, for a user other than root) is said with the
// system's reason; the run goes on without it.
TEST_F(BootTest, UnreadableSettingsFileIsSaidWithTheReason) {
    make_bin({{"tm_entry", "game"}});
    std::string shell;
    if (geteuid() == 0) {
        // Root reads any file: the run is made as the user nobody.
        shell = "setpriv --reuid=65534 --regid=65534 --clear-groups env ";
        if (testkit::run_command(shell + "true").code != 0) GTEST_SKIP() << "cannot run as another user";
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    write_settings("--tm-entry-code\n7\n");
    fs::permissions(game_home() / "settings.txt", fs::perms::none);
    testkit::write_file(trace_.string(), "");
    fs::permissions(trace_, fs::perms::all);
    if (geteuid() == 0) {
        for (const auto& e : fs::recursive_directory_iterator(home_))
            ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(lchown(home_.c_str(), 65534, 65534), 0);
    }
    const run_result r = run_in(root_, "--home-directory " + home_.string() + " --tm-entry-code 5", shell);
    EXPECT_EQ(r.code, 5) << r.output;
    EXPECT_TRUE(contains(r.output, "Argument file '" + (game_home() / "settings.txt").string() +
                                       "' cannot be opened (Permission denied), skipped\n"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "not a regular file")) << r.output;
}

// The explicit session name names the log; a name longer than a session name keeps is cut before
// a character, and the run says so.
TEST_F(BootTest, SessionTextsTooLongAreCutAndSaid) {
    make_bin({{"tm_entry", "game"}});
    const std::string explicit_cut =
        "Explicit session name cut: a session name keeps at most 63 bytes (whole characters)\n";
    const std::string session_cut =
        "Session text cut: a session text keeps at most 31 bytes (whole characters)\n";
    struct {
        std::string option, text, name; // name: the log's for --session-explicit, the folder's for --session
        bool cut;
    } cases[] = {
        {"--session-explicit", "abc", "abc", false},
        {"--session-explicit", std::string(63, 'x'), std::string(63, 'x'), false},
        {"--session-explicit", std::string(64, 'x'), std::string(63, 'x'), true},
        {"--session-explicit", std::string(62, 'x') + "\xC3\xA9", std::string(62, 'x'), true},
        {"--session", std::string(31, 's'), std::string(31, 's'), false},
        {"--session", std::string(32, 's'), std::string(31, 's'), true},
        {"--session", std::string(30, 's') + "\xC3\xA9", std::string(30, 's'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + " " + c.text);
        fs::remove_all(home_);
        const run_result r = run(c.option + " '" + c.text + "'");
        EXPECT_EQ(r.code, 0) << r.output;
        const auto logs = files_under(game_home() / "Sessions", ".log");
        ASSERT_EQ(logs.size(), 1u);
        const bool is_explicit = c.option == "--session-explicit";
        if (is_explicit)
            EXPECT_EQ(logs[0].filename(), c.name + ".log");
        else
            EXPECT_EQ(logs[0].parent_path().filename(), c.name);
        EXPECT_EQ(contains(r.output, is_explicit ? explicit_cut : session_cut), c.cut) << r.output;
        EXPECT_FALSE(contains(r.output, is_explicit ? session_cut : explicit_cut)) << r.output;
    }
}

// Runs that draw the same session name (runs started in one second often do) each keep their own
// log: a later run never opens an earlier run's log for writing.
TEST_F(BootTest, RunsWithTheSameSessionNameKeepTheirOwnLogs) {
    make_bin({{"tm_entry", "game"}});
    const fs::path folder = game_home() / "Sessions";
    ASSERT_EQ(run("--session-explicit same").code, 0);
    auto logs = files_under(folder, ".log");
    ASSERT_EQ(logs.size(), 1u);
    const fs::path first = logs[0];
    const std::string first_text = read_file(first);
    // A link where the next name would be: it is neither followed nor replaced.
    const fs::path elsewhere = root_ / "elsewhere.txt";
    testkit::write_file(elsewhere.string(), "not a log\n");
    fs::create_symlink(elsewhere, first.parent_path() / "same_2.log");

    ASSERT_EQ(run("--session-explicit same").code, 0);
    ASSERT_EQ(run("--session-explicit same").code, 0);
    EXPECT_EQ(read_file(first), first_text);
    EXPECT_EQ(read_file(elsewhere), "not a log\n");
    logs = files_under(folder, ".log");
    std::vector<std::string> names;
    for (const auto& log : logs) {
        if (!fs::is_symlink(log)) names.push_back(log.filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"same.log", "same_3.log", "same_4.log"}));
    // Each log names its own file; the session keeps its name.
    const std::string third = read_file(first.parent_path() / "same_3.log");
    EXPECT_EQ(third.rfind("Created log file: " + (first.parent_path() / "same_3.log").string() + "\n", 0), 0u)
        << third;
    EXPECT_TRUE(contains(third, "Session: same\n")) << third;
}

// The explicit session name names the log file in the session folder: a name that would put it
// elsewhere is refused as the session text is, and the default name is used.
TEST_F(BootTest, ExplicitSessionNamesThatAreNoFileNameAreRefused) {
    expect_session_texts_refused("--session-explicit", {"../../x", "..", ".", "a/b", "..\\\\y", ""},
                                 "Explicit session name refused");
}

// Words from an argument file reach the terminal in option errors as the skip reports show them:
// control bytes and C1 controls escaped.
TEST_F(BootTest, OptionErrorsShowControlBytesEscaped) {
    struct {
        std::string words;
        std::string message;
    } cases[] = {
        {"\x1b[31mred\n", "Command '\\x1B[31mred' doesn't begin with '-', aborted"},
        {"--bad\x1b]0;t\x07\n", "No command named 'bad\\x1B]0;t\\x07' found, aborted"},
        {"-\x07q\n", "No command named '\\x07' found, aborted"},
        {"\xc2\x9bx\xc2\x9f\n", "Command '\\xC2\\x9Bx\\xC2\\x9F' doesn't begin with '-', aborted"},
        {"-f\nmissing\x1b[2J.txt\n", "Cannot open argument file '" + root_.string() +
                                         "/missing\\x1B[2J.txt' (No such file or directory), aborted"},
    };
    for (const auto& c : cases) {
        testkit::write_file((root_ / "words.txt").string(), c.words);
        const run_result r = run("--load demo -f words.txt");
        EXPECT_EQ(r.code, 255) << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << c.message << "\n" << r.output;
        for (const char* raw : {"\x1b", "\x07", "\xc2\x9b", "\xc2\x9f"})
            EXPECT_FALSE(contains(r.output, raw)) << c.message;
    }
}

// The game's own settings file must not keep the game from starting: unknown options and empty
// values in it are reported and skipped, and the command line stays strict.
TEST_F(BootTest, BadSettingsFileDoesNotStopTheGame) {
    make_bin({{"tm_entry", "game"}});
    write_settings("--option-of-an-old-version\n1\n--tm-entry-code\n\n--tm-entry-code\n5\n");
    const run_result r = run("");
    EXPECT_EQ(r.code, 5) << r.output;
    const run_result strict = run("--option-of-an-old-version 1");
    EXPECT_EQ(strict.code, 255) << strict.output;
    EXPECT_TRUE(contains(strict.output, "No command named 'option-of-an-old-version' found, aborted"))
        << strict.output;
}

// A settings file saved with a byte-order mark still applies from its first word; a number in it
// that is no number is reported there and in the log, and the entry's default (0) holds.
TEST_F(BootTest, SettingsFileWithAByteOrderMarkOrABadNumber) {
    make_bin({{"tm_entry", "game"}});
    const struct {
        std::string settings;
        int code;
        const char* said; // null: no report
    } cases[] = {
        {"\xEF\xBB\xBF--tm-entry-code\n5\n", 5, nullptr},
        {"\xEF\xBB\xBF--tm-entry-code\r\n6\r\n", 6, nullptr},
        {"--tm-entry-code\n5x\n", 0, "tm-entry-code: '5x' is not a whole number from"},
        {"\xEF\xBB\xBF--tm-entry-code\n\xEF\xBB\xBF"
         "5\n",
         0,
         "tm-entry-code: '\xEF\xBB\xBF"
         "5' is not a whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        fs::remove_all(home_);
        write_settings(c.settings);
        const run_result r = run("");
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_FALSE(contains(r.output, "skipped")) << r.output;
        if (c.said == nullptr) continue;
        EXPECT_TRUE(contains(r.output, c.said)) << r.output;
        const auto logs = files_under(game_home() / "Sessions", ".log");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(contains(read_file(logs[0]), c.said));
    }
}

// An end marker on the command line does not keep the settings file from applying.
TEST_F(BootTest, EndMarkerKeepsTheSettingsFile) {
    make_bin({{"tm_entry", "game"}});
    write_settings("--tm-entry-code\n6\n");
    const run_result r = run("-- game-argument");
    EXPECT_EQ(r.code, 6) << r.output;
}

// The settings file cannot hold the start (a FIFO would block a plain open for ever), nor turn it
// into a help print; what it cannot do is reported in the log.
TEST_F(BootTest, SettingsFileCannotHoldOrEndTheStart) {
    make_bin({{"tm_entry", "game"}});
    fs::create_directories(game_home());
    ASSERT_EQ(mkfifo((game_home() / "settings.txt").c_str(), 0600), 0);
    EXPECT_EQ(run("").code, 0);
    fs::remove(game_home() / "settings.txt");

    write_settings("--help\n-h\n--tm-entry-code\n4\n");
    const run_result r = run("");
    EXPECT_EQ(r.code, 4) << r.output;
    EXPECT_FALSE(contains(r.output, "Available options:")) << r.output;
    const auto logs = files_under(game_home() / "Sessions", ".log");
    ASSERT_EQ(logs.size(), 2u);
    const std::string log = read_file(logs[0]) + read_file(logs[1]);
    EXPECT_TRUE(contains(log, "Option that ends the run 'help' in optional argument file")) << log;
    // The command line keeps it.
    const run_result help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(contains(help.output, "Available options:")) << help.output;
}

// Argument files named before an end marker are not read, whether or not a settings file (read
// in front of the marker) exists.
TEST_F(BootTest, EndMarkerRuleIsTheSameWithAndWithoutSettings) {
    make_bin({{"tm_entry", "game"}});
    EXPECT_EQ(run("-f missing.txt -- x").code, 0);
    write_settings("--tm-entry-code\n3\n");
    const run_result r = run("-f missing.txt -- x");
    EXPECT_EQ(r.code, 3) << r.output;
}

// The session text is one text for the session name and the session folder.
TEST_F(BootTest, LongSessionTextNamesFolderAndLogAlike) {
    make_bin({{"tm_entry", "game"}});
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH";
    EXPECT_EQ(run("--session " + text).code, 0);
    const auto logs = files_under(game_home() / "Sessions", ".log");
    ASSERT_EQ(logs.size(), 1u);
    const std::string cut = text.substr(0, 31);
    EXPECT_EQ(logs[0].parent_path().filename(), cut);
    EXPECT_NE(logs[0].stem().string().find("_orfl_" + cut + "_"), std::string::npos) << logs[0];
}

// A session text that is not one folder name would move the session folder (".." names the
// Sessions folder itself, a separator a path): it is refused with a report and the default
// session, straight in the month's folder, is used.
TEST_F(BootTest, SessionTextsThatAreNoFolderNameAreRefused) {
    expect_session_texts_refused("--session", {"..", ".", "a/b", "..\\\\x"}, "Session text refused");
}

// Every file the run makes, by its path below the root: the test's own and boot's folder left out.
std::vector<std::string> files_of_the_run(const fs::path& root, const fs::path& bin) {
    std::vector<std::string> out;
    for (const fs::path& file : files_under(root)) {
        const std::string path = file.lexically_relative(root).string();
        if (file.parent_path() != bin && file.filename() != "trace.txt") out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A relative home folder is taken from the folder the run started in, once: the settings file, the
// log and the files the game makes after the run has moved to another folder all lie in that one
// home, and the log names itself by its full path. The same holds for the documents folder from the
// environment: a relative HOME is taken from the start folder, and a relative XDG_DOCUMENTS_DIR (an
// unexpanded "$HOME/Documents" among them) is none.
TEST_F(BootTest, RelativeHomeFolderHoldsEveryFileOfTheRun) {
    make_bin({{"tm_entry", "game"}});
    const fs::path start = root_ / "t";
    fs::create_directories(start / "wd");
    const std::string user = "HOME=" + (root_ / "user").string() + " ";
    const struct {
        std::string environment, words;
        std::string home; // below the root
    } cases[] = {
        {"", "--home-directory relhome", "t/relhome/"},
        {"", "--home-directory ./relhome/", "t/relhome/"},
        {"", "--home-directory ../t/relhome", "t/relhome/"},
        {"", "--working-dir wd --home-directory relhome", "t/relhome/"},
        {"XDG_DOCUMENTS_DIR=docs " + user, "", "user/Documents/"},
        {"XDG_DOCUMENTS_DIR='$HOME/Documents' " + user, "", "user/Documents/"},
        {"XDG_DOCUMENTS_DIR= HOME=relhome ", "", "t/relhome/Documents/"},
        {"XDG_DOCUMENTS_DIR=docs HOME=../t/relhome ", "--working-dir wd", "t/relhome/Documents/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment + c.words);
        fs::remove_all(start / "relhome");
        fs::remove_all(root_ / "user");
        const std::string home = c.home + "My Games/Quillmarsh Studios/orfl/";
        testkit::write_file((root_ / home / "settings.txt").string(), "--tm-entry-code\n7\n");
        const run_result r = run_in(start, c.words + " --tm-entry-touch --session-explicit s", c.environment);
        EXPECT_EQ(r.code, 7) << r.output;
        const auto logs = files_under(root_ / home / "Sessions", ".log");
        ASSERT_EQ(logs.size(), 1u);
        const std::string session = logs[0].parent_path().lexically_relative(root_).string() + "/";
        EXPECT_EQ(files_of_the_run(root_, bin_),
                  (std::vector<std::string>{session + "s.log", session + "touched.txt", home + "settings.txt",
                                            home + "touched.txt"}));
        const std::string text = read_file(logs[0]);
        const std::string named = text.substr(0, text.find('\n')).substr(std::strlen("Created log file: "));
        EXPECT_EQ(named[0], '/') << text;
        EXPECT_TRUE(fs::equivalent(named, logs[0])) << text;
    }
}

// A relative argument file of the command line is the one the first parse read, from the folder
// the run started in: the launcher's options in it (the session name) and the rest (the entry's
// exit code) come from that one file, whatever lies in the executable's folder. One that is not
// there is named by its whole path, with the system's reason, before anything is written.
TEST_F(BootTest, RelativeArgumentFileIsTheOneTheFirstParseRead) {
    make_bin({{"tm_entry", "game"}});
    const fs::path start = root_ / "start";
    fs::create_directories(start);
    const struct {
        std::string words, file, text;
    } forms[] = {
        {"-f args.txt", "args.txt", "--session-explicit\n@\n--tm-entry-code\n5\n"},
        {"--arg-file '\\-args.txt'", "-args.txt", "--session-explicit\n@\n--tm-entry-code\n5\n"},
        {"--arg-file-space spaced.txt", "spaced.txt", "--session-explicit @ --tm-entry-code 5"},
        {"-o sub/args.txt", "sub/args.txt", "--session-explicit\n@\n--tm-entry-code\n5\n"},
    };
    const auto text_for = [](std::string text, const char* where) {
        return text.replace(text.find('@'), 1, where);
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.words);
        for (const bool in_start : {true, false}) {
            fs::remove_all(home_);
            fs::remove_all(start);
            fs::create_directories(start / "sub");
            fs::create_directories(bin_ / "sub");
            testkit::write_file((bin_ / form.file).string(), text_for(form.text, "from_bin"));
            if (in_start)
                testkit::write_file((start / form.file).string(), text_for(form.text, "from_start"));
            const run_result r = run_in(start, "--home-directory " + home_.string() + " " + form.words);
            if (in_start) {
                EXPECT_EQ(r.code, 5) << r.output;
                const auto logs = files_under(game_home() / "Sessions", ".log");
                ASSERT_EQ(logs.size(), 1u);
                EXPECT_EQ(logs[0].filename(), "from_start.log");
            } else if (form.file != "sub/args.txt") {
                EXPECT_EQ(r.code, 255) << r.output;
                EXPECT_TRUE(contains(r.output, "Cannot open argument file '" + (start / form.file).string() +
                                                   "' (No such file or directory), aborted"))
                    << r.output;
                EXPECT_FALSE(fs::exists(home_));
            } else {
                // An optional file that is not there is no error: nothing of the other one is read.
                EXPECT_EQ(r.code, 0) << r.output;
                EXPECT_EQ(files_under(root_, ".log").size(), 1u);
                EXPECT_FALSE(contains(files_under(root_, ".log")[0].string(), "from_bin"));
            }
        }
        fs::remove(bin_ / form.file);
    }
}

// Every parse reads the argument files the first one read, whatever moved the run since: a file
// whose own working folder moved it (a later file of the command line is still taken from the start
// folder), a file named inside a file of the command line, a start folder whose path holds a
// backslash. A space-separated file saved with a final line break, and the settings file giving the
// same option, are no error either: the command line's file wins.
TEST_F(BootTest, EveryParseReadsTheArgumentFilesTheFirstOneRead) {
    make_bin({{"tm_entry", "game"}});
    const std::string game = "--session-explicit\nfrom_start\n--tm-entry-code\n5\n";
    const struct {
        std::string start, words;
        std::vector<std::pair<std::string, std::string>> files; // in the start folder
        std::string settings;
        std::string current; // the folder the log names, below the start folder; empty: the program's
    } cases[] = {
        {"start", "-f args.txt", {{"args.txt", "--working-dir\nwd\n" + game}}, "", "wd"},
        {"start",
         "-f args.txt -f more.txt",
         {{"args.txt", "--working-dir\nwd\n"}, {"more.txt", game}},
         "",
         "wd"},
        {"start", "-f outer.txt", {{"outer.txt", "-f\ninner.txt\n"}, {"inner.txt", game}}, "", ""},
        {"back\\slash", "-f args.txt", {{"args.txt", game}}, "", ""},
        {"start",
         "--arg-file-space spaced.txt",
         {{"spaced.txt", "--session-explicit from_start --tm-entry-code 5\n"}},
         "--tm-entry-code\n7\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start + " " + c.words);
        fs::remove_all(home_);
        fs::remove_all(root_ / c.start);
        const fs::path start = root_ / c.start;
        if (!c.current.empty()) fs::create_directories(start / c.current);
        for (const auto& [name, text] : c.files) {
            fs::create_directories((start / name).parent_path());
            testkit::write_file((start / name).string(), text);
            // What a parse from the program's folder would find under the same name.
            testkit::write_file((bin_ / fs::path(name).filename()).string(), "--tm-entry-code\n6\n");
        }
        if (!c.settings.empty()) write_settings(c.settings);
        const run_result r = run_in(start, "--home-directory " + home_.string() + " " + c.words);
        EXPECT_EQ(r.code, 5) << r.output;
        EXPECT_FALSE(contains(r.output, "aborted")) << r.output;
        const auto logs = files_under(game_home() / "Sessions", ".log");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].filename(), "from_start.log");
        EXPECT_EQ(logged_current_directory(),
                  c.current.empty() ? bin_.string() : (start / c.current).string());
        for (const auto& [name, text] : c.files)
            fs::remove(bin_ / fs::path(name).filename());
    }
}

// A relative argument file from a start folder deeper than the system takes paths cannot be named
// by its whole path: the first parse says so on the console, before anything is written.
TEST_F(BootTest, ARelativeArgumentFileFromTooDeepAFolderIsSaid) {
    make_bin({{"tm_entry", "game"}});
    // Made one step at a time from inside (a shell's cd takes no path that long); boot starts there.
    const fs::path before = fs::current_path();
    ASSERT_EQ(chdir(root_.c_str()), 0);
    const std::string step(200, 'd');
    bool made = mkdir("deep", 0700) == 0 && chdir("deep") == 0;
    for (int i = 0; made && i < 22; ++i)
        made = mkdir(step.c_str(), 0700) == 0 && chdir(step.c_str()) == 0;
    if (made) testkit::write_file("args.txt", "--tm-entry-code\n5\n");
    const run_result r = testkit::run_command((bin_ / "boot").string() + " --home-directory " +
                                              home_.string() + " -f args.txt");
    ASSERT_EQ(chdir(before.c_str()), 0);
    testkit::run_command("rm -rf '" + (root_ / "deep").string() + "'");
    ASSERT_TRUE(made);
    EXPECT_EQ(r.code, 255) << r.output.substr(0, 400);
    EXPECT_TRUE(contains(r.output, "Cannot open argument file '" + root_.string() + "/deep/ddd"))
        << r.output.substr(0, 400);
    EXPECT_TRUE(contains(r.output, "...' (File name too long), aborted")) << r.output.substr(0, 400);
    EXPECT_FALSE(fs::exists(home_));
}

// A refusal of the parse that runs once the log is open (here: an option of a file of the command
// line that no module knows, which only that parse refuses) is said on the console too, not in the
// log alone.
TEST_F(BootTest, ARefusalOnceTheLogIsOpenIsSaidOnTheConsole) {
    make_bin({{"tm_entry", "game"}});
    const fs::path start = root_ / "start";
    testkit::write_file((start / "args.txt").string(), "--option-no-module-knows\n--tm-entry-code\n5\n");
    const run_result r = run_in(start, "--home-directory " + home_.string() + " -f args.txt");
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_TRUE(contains(r.output, "No command named 'option-no-module-knows' found, aborted")) << r.output;
    EXPECT_EQ(files_under(game_home() / "Sessions", ".log").size(), 1u);
}

// A run takes its options from one version of each argument file: a file of the command line that
// another is renamed over once the first parse has read it (here, while that parse's --wait holds
// the start) is read as the first parse read it by every later parse, the modules' too.
TEST_F(BootTest, EveryParseReadsTheVersionTheFirstOneRead) {
    make_bin({{"tm_entry", "game"}});
    const fs::path start = root_ / "start";
    fs::create_directories(start);
    testkit::write_file((start / "args.txt").string(), "--session-explicit\nfirst\n--tm-entry-code\n5\n");
    testkit::write_file((start / "new.txt").string(), "--session-explicit\nsecond\n--tm-entry-code\n6\n");
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, start.c_str(), IN_CLOSE_NOWRITE), 0);
    run_result r;
    // The first parse is followed by a wait of two seconds, in which the file is replaced (at once,
    // once that parse has closed it: a busy machine leaves room enough).
    std::thread runner(
        [&] { r = run_in(start, "--home-directory " + home_.string() + " --wait 2 -f args.txt"); });
    bool replaced = false;
    alignas(inotify_event) char buffer[4096];
    while (!replaced) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 30000) != 1) break;
        const ssize_t n = read(watch, buffer, sizeof(buffer));
        for (ssize_t at = 0; at < n;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len != 0 && std::strcmp(event->name, "args.txt") == 0 && !replaced)
                replaced = std::rename((start / "new.txt").c_str(), (start / "args.txt").c_str()) == 0;
            at += (ssize_t)(sizeof(inotify_event) + event->len);
        }
    }
    runner.join();
    close(watch);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(r.code, 5) << r.output;
    const auto logs = files_under(game_home() / "Sessions", ".log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].filename(), "first.log");
}

// Names inside the settings file are taken from the program's folder, where the run is when it
// first reads the file, even behind a working folder the file enters; one that cannot be used is
// named by its whole path, with the system's reason.
TEST_F(BootTest, NamesInTheSettingsFileAreTakenFromTheProgramsFolder) {
    make_bin({{"tm_entry", "game"}});
    fs::create_directories(bin_ / "sub");
    testkit::write_file((bin_ / "sub" / "there.txt").string(), "--tm-entry-code\n9\n");
    write_settings("-f\n./sub/there.txt\n-f\nmissing.txt\n--working-dir\nrelwd\n");
    const run_result r = run("");
    EXPECT_EQ(r.code, 9) << r.output;
    const std::string settings = (game_home() / "settings.txt").string();
    for (const std::string& said :
         {"Argument file '" + (bin_ / "missing.txt").string() +
              "' named in an optional argument file cannot be opened (No such file or directory), skipped\n",
          "Working directory that cannot be entered '" + (bin_ / "relwd").string() +
              "' (No such file or directory) in optional argument file '" + settings + "' skipped\n"}) {
        EXPECT_TRUE(contains(r.output, said)) << said << "\n" << r.output;
    }
    // A working folder the settings file enters is where the run works; the names in the file are
    // still taken from the program's folder.
    fs::remove_all(home_);
    testkit::write_file((root_ / "wd" / "sub" / "there.txt").string(), "--tm-entry-code\n8\n");
    write_settings("--working-dir\n" + (root_ / "wd").string() + "\n-f\nsub/there.txt\n");
    const run_result entered = run("");
    EXPECT_EQ(entered.code, 9) << entered.output;
    EXPECT_EQ(logged_current_directory(), (root_ / "wd").string());
}

// A working folder that the settings file gives is where the run works, and the log names it; one
// that cannot be entered is said and skipped, and the run works in the executable's folder.
TEST_F(BootTest, LogNamesTheWorkingFolderOfTheSettingsFile) {
    make_bin({{"tm_entry", "game"}});
    fs::create_directories(root_ / "wd");
    const struct {
        std::string folder, current;
        bool said;
    } cases[] = {
        {(root_ / "wd").string(), (root_ / "wd").string(), false},
        {(root_ / "missing").string(), bin_.string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        fs::remove_all(home_);
        write_settings("--working-dir\n" + c.folder + "\n--tm-entry-code\n7\n");
        const run_result r = run("");
        EXPECT_EQ(r.code, 7) << r.output;
        EXPECT_EQ(contains(r.output, "Working directory that cannot be entered '" + c.folder), c.said)
            << r.output;
        EXPECT_EQ(logged_current_directory(), c.current);
    }
}

// A settings file that the command line names itself (by its path, through another spelling, or
// from the folder it lies in) is the command line's file: its launcher options apply, and nothing
// of it is said to be skipped. Named by itself under another name, it is still read once.
TEST_F(BootTest, SettingsFileTheCommandLineNamesIsItsOwn) {
    make_bin({{"tm_entry", "game"}});
    const std::string settings = (game_home() / "settings.txt").string();
    const std::string dotted = (game_home() / "." / "settings.txt").string();
    const struct {
        std::string words;
        fs::path start;
    } cases[] = {
        {"-o '" + settings + "'", root_},
        {"--optional-arg-file '" + dotted + "'", root_},
        {"-f '" + settings + "'", root_},
        {"-o settings.txt", game_home()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        fs::remove_all(home_);
        write_settings("--session-explicit\nnamed\n--tm-entry-code\n4\n-o\n./settings.txt\n");
        const run_result r = run_in(c.start, "--home-directory " + home_.string() + " " + c.words);
        EXPECT_EQ(r.code, 4) << r.output;
        EXPECT_FALSE(contains(r.output, "skipped")) << r.output;
        const auto logs = files_under(game_home() / "Sessions", ".log");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].filename(), "named.log");
    }
    // Read by the launcher alone, in its own folder, what it may not give is said once.
    fs::remove_all(home_);
    write_settings("--session-explicit\nnamed\n--tm-entry-code\n4\n-o\n./settings.txt\n");
    const run_result r =
        run_in(root_, "--home-directory " + home_.string() + " --working-dir '" + game_home().string() + "'");
    EXPECT_EQ(r.code, 4) << r.output;
    const std::string said = "Option read only from the command line 'session-explicit' in optional argument "
                             "file '" +
                             settings + "' skipped\n";
    const size_t at = r.output.find(said);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("skipped", at + said.size()), std::string::npos) << r.output;
}

// Paths and names in the launcher's messages show control bytes escaped, as the parser's do: a
// home folder, a log, the current folder, a library's name.
TEST_F(BootTest, PathsInMessagesShowControlBytesEscaped) {
    make_bin({{"tm_entry", "game"}});
    const std::string raw = "a\x1b[2J\nb";
    const std::string shown = "a\\x1B[2J\\x0Ab";
    fs::create_directories(root_ / raw);
    testkit::write_file((root_ / raw / "file").string(), "x");
    // A file of that name beside boot that is no library.
    testkit::write_file((bin_ / (raw + "x.so")).string(), "not a library");
    const std::string quoted = "\"$(printf 'a\\033[2J\\nb')\"";
    const struct {
        std::string words;
        std::vector<std::string> said;
        bool log; // the messages are in the log, not on the console
    } cases[] = {
        {"--home-directory " + quoted + "/file",
         {"Couldn't use home folder: " + root_.string() + "/" + shown + "/file/My Games/"},
         false},
        {"--home-directory " + quoted + "/" + std::string(2100, 'h'),
         {"Home directory '" + shown + "/hhh"},
         false},
        {"--load " + quoted,
         {"Loading library " + shown + " FAILED\n", "Couldn't load '" + shown + "' library('"},
         false},
        {"--load " + quoted + "x",
         {"Couldn't load library: " + bin_.string() + "/" + shown + "x.so, error: " + bin_.string() + "/" +
          shown + "x.so: "},
         false},
        {"--home-directory " + quoted + " --working-dir " + quoted + " --session-explicit " + quoted,
         {"Created log file: " + root_.string() + "/" + shown + "/My Games/",
          "Current directory: " + root_.string() + "/" + shown + "\n", "--home-directory " + shown + "\n",
          "Session: " + shown + "\n"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const run_result r = run_in(root_, c.words);
        std::string text = r.output;
        if (c.log) {
            const auto logs = files_under(root_ / raw, ".log");
            ASSERT_EQ(logs.size(), 1u);
            text = read_file(logs[0]);
        }
        for (const std::string& said : c.said)
            EXPECT_TRUE(contains(text, said)) << said << "\n" << text;
        EXPECT_FALSE(contains(text, "\x1b")) << text;
    }
}

// A home folder that cannot be used ends the run before it writes anything: a relative one when
// the folder the run started in is gone, one too long to keep and an empty one (the files would go
// elsewhere: an empty one would put them in the documents folder, here one in the root).
TEST_F(BootTest, HomeFolderThatCannotBeUsedEndsTheRun) {
    make_bin({{"tm_entry", "game"}});
    const std::string long_name(2100, 'h');
    struct {
        std::string start, shell, home, message;
    } cases[] = {
        {"gone", "rmdir ../gone && ", "relhome",
         "Home directory 'relhome' is relative, and the folder the run started in cannot be read, aborted"},
        // A relative HOME alike, not the password database's home in its place.
        {"gone", "rmdir ../gone && XDG_DOCUMENTS_DIR= HOME=relhome ", "",
         "Home folder from HOME 'relhome' is relative, and the folder the run started in cannot be read, "
         "aborted"},
        {"t", "", "/" + long_name, "Home directory '/" + long_name + "' is too long, aborted"},
        // Short enough as given, too long once taken from the start folder.
        {"t", "", long_name.substr(0, 2040),
         "Home directory '" + long_name.substr(0, 2040) + "' is too long, aborted"},
        {"t", "XDG_DOCUMENTS_DIR=" + (root_ / "documents").string() + " ", "''",
         "Home directory '' names no folder, aborted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell + c.home.substr(0, 20));
        fs::create_directories(root_ / c.start);
        const run_result r =
            run_in(root_ / c.start, c.home.empty() ? std::string() : "--home-directory " + c.home, c.shell);
        EXPECT_EQ(r.code, 255) << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << r.output;
        EXPECT_EQ(files_of_the_run(root_, bin_), std::vector<std::string>{});
        EXPECT_FALSE(contains(trace_text(), "entry")) << trace_text();
    }
}

// The shell words that set a file-size limit of `blocks` (of 1 KiB) for the program they start, whose
// signal keeps its default action. Under ThreadSanitizer its runtime writes a file of its own before
// the program's main, which the limit would end: there the signal is ignored from the start.
std::string file_size_limit(const char* blocks) {
    return std::string("ulimit -f ") + blocks + (KM_TEST_TSAN ? " && trap '' XFSZ" : "") + " && ";
}

// A log that cannot be written (a full disk; here a file-size limit of nothing, whose signal keeps
// its default action) is said once on standard error, with its path and why; the run goes on and
// ends as it would.
TEST_F(BootTest, LogThatCannotBeWrittenIsSaidOnce) {
    make_bin({{"tm_entry", "game"}});
    write_settings("--tm-entry-code\n7\n");
    // Standard error alone is kept.
    const run_result r =
        run_in(root_, "--home-directory " + home_.string() + " --session-explicit s 2>&1 >/dev/null)",
               file_size_limit("0") + "(");
    EXPECT_EQ(r.code, 7) << r.output;
    const auto logs = files_under(game_home() / "Sessions", ".log");
    ASSERT_EQ(logs.size(), 1u);
    const std::string message =
        "Couldn't write log file: " + logs[0].string() + " (File too large); the run goes on\n";
    EXPECT_EQ(r.output, message);

    // One that cannot be made at all (a file where its folder should be) is said with the reason too.
    fs::remove_all(game_home() / "Sessions");
    testkit::write_file((game_home() / "Sessions").string(), "x");
    const run_result made =
        run_in(root_, "--home-directory " + home_.string() + " --session-explicit s 2>&1 >/dev/null)", "(");
    EXPECT_EQ(made.code, 7) << made.output;
    EXPECT_EQ(made.output, "Couldn't create log file: " + (game_home() / "Sessions").string() + "/" +
                               logs[0].parent_path().filename().string() + "/s.log (Not a directory)\n");
}

// The help under a file-size limit ends as it would without one: a write past the limit fails as a
// write, and the log that cannot be written is said.
TEST_F(BootTest, FileSizeLimitDoesNotEndTheRun) {
    make_bin({{"tm_entry", "game"}});
    for (const char* limit : {"0", "1"}) {
        const run_result help =
            run_in(root_, "--home-directory " + home_.string() + " --help", file_size_limit(limit));
        EXPECT_EQ(help.code, 0) << limit << help.output;
        EXPECT_TRUE(contains(help.output, "Available options:")) << limit << help.output;
        EXPECT_TRUE(contains(help.output, "Couldn't write log file: ")) << limit << help.output;
    }
}

// Whether a user namespace with its own mounts can be had here, to mount a read-only file system
// on `folder` for a program.
bool can_mount_read_only(const fs::path& folder) {
    return testkit::run_command("unshare -rm mount -t tmpfs -o ro none " + folder.string()).code == 0;
}

// A home folder that cannot be made or written does not end the run, as a lost log does not: it is
// said once, with the reason the system gave, and the run goes on without a log.
TEST_F(BootTest, HomeFolderThatCannotBeMadeOrWrittenIsSaidOnce) {
    make_bin({{"tm_entry", "game"}, {"tm_entry", "tool"}});
    testkit::write_file((root_ / "a_file").string(), "x");
    const fs::path locked = root_ / "locked", read_only = root_ / "ro", made = root_ / "made";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directories(read_only);
    fs::create_directories(made / "My Games" / "Quillmarsh Studios" / "orfl");
    // A read-only file system: an empty one, and the home made in advance, mounted read-only.
    const std::string empty_read_only =
        "unshare -rm sh -c 'mount -t tmpfs -o ro none " + read_only.string() + " && exec \"$@\"' sh env ";
    const std::string home_read_only = "unshare -rm sh -c 'mount --bind " + made.string() + " " +
                                       made.string() + " && mount -o remount,bind,ro " + made.string() +
                                       " && exec \"$@\"' sh env ";
    struct {
        std::string home, shell, reason;
        bool needs_user; // root writes in any folder
        bool needs_mount;
    } cases[] = {
        {"a_file", "", "Not a directory", false, false},
        {"a_file/below", "", "Not a directory", false, false},
        {locked.string(), "", "Permission denied", true, false},
        {read_only.string(), empty_read_only, "Read-only file system", false, true},
        {made.string(), home_read_only, "Read-only file system", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        if (c.needs_user && geteuid() == 0) continue;
        if (c.needs_mount && !can_mount_read_only(read_only)) continue;
        const fs::path home = c.home[0] == '/' ? fs::path(c.home) : root_ / c.home;
        const std::string message =
            "Couldn't use home folder: " + (home / "My Games/Quillmarsh Studios/orfl/").string() + " (" +
            c.reason + "); the run goes on\n";
        for (const char* load : {"", "--load tool "}) {
            fs::remove(trace_);
            const run_result r = run_in(root_,
                                        std::string(load) + "--home-directory " + c.home +
                                            " --tm-entry-code 7 2>&1 >/dev/null)",
                                        "(" + c.shell);
            EXPECT_EQ(r.code, 7) << load << r.output;
            EXPECT_EQ(r.output, message) << load;
            EXPECT_TRUE(contains(trace_text(), "entry ")) << load << trace_text();
            EXPECT_EQ(files_under(root_, ".log"), std::vector<fs::path>{}) << load;
        }
    }
    fs::permissions(locked, fs::perms::owner_all);
}

// A user with no home at all (no HOME, no documents folder, no home in the password database, as in
// a container started with a bare numeric user) is said once on standard error and the run goes on:
// with neither log nor settings file, which under a relative name would be written or read in
// whatever folder the run is in (the one it started in, or the executable's for a game run).
TEST_F(BootTest, NoHomeFoundAtAllIsSaidOnceAndNothingIsWrittenOrRead) {
    if (geteuid() != 0) GTEST_SKIP() << "only root runs a program as a user without a password entry";
    constexpr uid_t user = 4000123;
    if (getpwuid(user) != nullptr) GTEST_SKIP() << "user " << user << " has a password entry here";
    const std::string id = std::to_string(user);
    const std::string shell =
        "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups env -u HOME -u XDG_DOCUMENTS_DIR ";
    if (testkit::run_command(shell + "true").code != 0) GTEST_SKIP() << "cannot run as another user";
    make_bin({{"tm_entry", "game"}, {"tm_entry", "tool"}});
    const fs::path start = root_ / "start";
    fs::create_directories(start);
    // The user reaches the root and may write in both folders a relative name would land in.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(start, fs::perms::all);
    fs::permissions(bin_, fs::perms::all);
    testkit::write_file(trace_.string(), "");
    fs::permissions(trace_, fs::perms::all);
    // A settings file under the relative name, in both folders: read, it would end a game run with 9.
    for (const fs::path& folder : {start, bin_})
        testkit::write_file((folder / "settings.txt").string(), "--tm-entry-code\n9\n");
    // Every file and folder below the root, the bin folder's too.
    const auto everything = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            out.push_back(e.path().lexically_relative(root_).string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::string message =
        "Couldn't use home folder: none found (no HOME, no absolute XDG_DOCUMENTS_DIR, "
        "and no home for user " +
        id + " in the password database); the run goes on\n";
    const struct {
        std::string words;
        int code;
        std::string said; // on standard error
    } cases[] = {
        {"--tm-entry-code 7", 7, message},
        {"--load tool --tm-entry-code 7", 7, message},
        // The help ends with an empty line, as it always does.
        {"--help", 0, message + "\n"},
        // Without the code on the command line, which would win over a settings file.
        {"", 0, message},
        {"--silent --tm-entry-code 7", 7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const std::vector<std::string> before = everything();
        // Standard error alone is kept.
        const run_result r = run_in(start, c.words + " 2>&1 >/dev/null)", "(" + shell);
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_EQ(r.output, c.said);
        EXPECT_EQ(everything(), before);
    }
}

// A documents folder from the environment may lie deeper than the system takes paths (the
// launcher's own option keeps at most 2047 bytes). Where the home, the session folder or the log's
// name no longer fits, that path is said whole and nothing is written: not under a cut name, not in
// the folder the run started in.
TEST_F(BootTest, PathsLongerThanTheSystemTakesAreSaidAndNotCut) {
    make_bin({{"tm_entry", "game"}});
    const auto exists = [](const std::string& path) {
        std::error_code error; // a path too long is one that does not exist
        return fs::exists(path, error);
    };
    struct {
        u64 documents; // its length; the system takes paths of up to 4095 bytes
        bool home_fits, session_fits;
    } cases[] = {
        {4042, true, true},   // only the log's path is too long: "s.log" ends at byte 4098
        {4050, true, false},  // the session folder ends at byte 4101
        {4070, false, false}, // the home ends at byte 4104
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.documents);
        fs::remove_all(root_ / "d");
        std::string documents = (root_ / "d").string();
        while (documents.size() + 202 < c.documents)
            documents += "/" + std::string(200, 'd');
        documents += "/" + std::string(c.documents - documents.size() - 1, 'e');
        ASSERT_EQ(documents.size(), c.documents);
        fs::create_directories(documents);
        fs::create_directories(root_ / "t");
        const std::string home = documents + "/My Games/Quillmarsh Studios/orfl/";
        // Standard error alone is kept.
        const run_result r = run_in(root_ / "t", "--session-explicit s --tm-entry-code 7 2>&1 >/dev/null)",
                                    "(XDG_DOCUMENTS_DIR=" + documents + " ");
        EXPECT_EQ(r.code, 7) << r.output;
        if (c.home_fits) {
            // Sessions/<year>-<month>/s.log
            const std::string start = "Couldn't create log file: " + home + "Sessions/";
            const std::string end = "/s.log (File name too long)\n";
            EXPECT_EQ(r.output.size(), start.size() + 7 + end.size()) << r.output;
            EXPECT_EQ(r.output.rfind(start, 0), 0u) << r.output;
            EXPECT_TRUE(r.output.ends_with(end)) << r.output;
        } else {
            EXPECT_EQ(r.output,
                      "Couldn't use home folder: " + home + " (File name too long); the run goes on\n");
        }
        EXPECT_EQ(files_of_the_run(root_, bin_), std::vector<std::string>{});
        EXPECT_EQ(exists(home), c.home_fits);
        if (!c.session_fits) {
            EXPECT_FALSE(exists(home + "Sessions"));
        }
    }
}

// A module that is no library is said once, with the reason the system gives.
TEST_F(BootTest, ModuleThatIsNoLibraryIsSaidOnce) {
    make_bin({});
    testkit::write_file((bin_ / "notelf.so").string(), std::string(200, 'x'));
    const run_result r = run("--load notelf");
    EXPECT_EQ(r.code, 255) << r.output;
    const std::string message = "Couldn't load library: " + (bin_ / "notelf.so").string() + ", error: ";
    const size_t first = r.output.find(message);
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(message, first + 1), std::string::npos) << r.output;
    EXPECT_TRUE(contains(r.output, "invalid ELF header")) << r.output;
}

} // namespace
