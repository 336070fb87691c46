#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/command_option.h"
#include "core/reactor.h"
#include "km_sys/print.h"
#include "km_sys/thread.h"

COMMAND_OPTION_STATIC(arg_names, 0, "test-names", "Several texts", 0, 2, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(arg_one, 0, "test-one", "One text", 0, 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(arg_flag, 'q', "test-flag", "A flag", 0, 0, COMMAND_OPTION_FLAG);

namespace {

std::string g_printed;

void capture(void*, const char* text, u64 length, bool) {
    g_printed.append(text, length);
}

void print_to_stderr(void*, const char* text, u64 length, bool) {
    fwrite(text, 1, length, stderr);
}

void setup_process() {
    static bool done = false;
    if (done) return;
    done = true;
    sys_printf_add_callback(sys_printf_callback_stdout, nullptr);
    sys_printf_add_callback(capture, nullptr);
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
    for (u32 i = 0; i < command_option_get_count(h); ++i) out.push_back(value(h, i));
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
        char pattern[] = "/tmp/km_arguments_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        g_printed.clear();
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string& name, const std::string& content) {
        std::filesystem::path p(name);
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        std::ofstream(name, std::ios::binary) << content;
    }
    u32 parse(std::vector<std::string> words, bool lenient = false) {
        storage_ = std::move(words);
        pointers_.clear();
        for (auto& w : storage_) pointers_.push_back(w.data());
        return command_option_parse((u32)pointers_.size(), pointers_.data(), lenient);
    }
    std::string old_cwd_;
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
    EXPECT_EXIT(parse({"-cf"}, true), code, "Command 'f/arg-file' cannot be combined with other commands, aborted");
    EXPECT_EXIT(parse({"--working-dir", "a", "b"}, true), code,
                "Multiple arguments given for command '/working-dir', aborted");
    EXPECT_EXIT(parse({"--test-one", "a", "--test-one", "b"}, true), code,
                "Multiple arguments given for command '/test-one', aborted");
    EXPECT_EXIT(parse({"--test-names", "--test-flag"}, true), code,
                "Command '/test-names' expected argument\\(s\\) but no argument was provided, aborted");
    EXPECT_EXIT(parse({"-f", "missing.txt"}, true), code, "Cannot open argument file 'missing.txt', aborted");
}

TEST_F(ArgumentsDeathTest, RequiredOptionGivenOnlyInAFile) {
    write("required.txt", "--test-required\nyes\n");
    EXPECT_EXIT(
        {
            static command_option_handle required;
            command_option_register(&required, 0, "test-required", 0, 0, "x", 1, 1, COMMAND_OPTION_STRING, "r.cpp", 1);
            parse({"-f", "required.txt"}, true);
        },
        ::testing::ExitedWithCode(255), "Required argument for '/test-required' is missing, aborted");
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

TEST_F(Arguments, WorkingDirectoryComesBeforeTheFiles) {
    write("inner/args.txt", "--test-one\nfound\n");
    parse({"--working-dir", "inner", "-f", "args.txt"});
    EXPECT_EQ(value(&arg_one, 0), "found");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(std::filesystem::path(cwd).filename(), "inner");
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
    write("settings.txt",
          "--test-one\nkept\n"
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
    EXPECT_NE(g_printed.find("Unknown option 'playfront-option-of-a-newer-build'"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("Option without a value 'threads'"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("Word 'stray'"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("settings.txt"), std::string::npos);

    // An empty value leaves a value from the command line alone.
    parse({"--threads", "8", "-o", "settings.txt"});
    EXPECT_EQ(values(threads()), std::vector<std::string>{"8"});

    // Lenient parses (the modules' start-up parses) skip silently.
    g_printed.clear();
    parse({"-o", "settings.txt"}, true);
    EXPECT_EQ(g_printed, "");
}

TEST_F(ArgumentsDeathTest, CommandLineStaysStrictBesideTheSettingsFile) {
    write("settings.txt", "--unknown-in-settings\nx\n");
    EXPECT_EXIT(parse({"--unknown-on-command-line", "-o", "settings.txt"}), ::testing::ExitedWithCode(255),
                "No command named 'unknown-on-command-line' found, aborted");
    // A mandatory argument file named in the settings file is still mandatory.
    write("names.txt", "--arg-file\nmissing.txt\n");
    EXPECT_EXIT(parse({"-o", "names.txt"}), ::testing::ExitedWithCode(255),
                "Cannot open argument file 'missing.txt', aborted");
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
    for (auto& w : words) pointers.push_back(w.data());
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
            content.push_back(random() % 4 == 0 ? (char)(random() % 256) : alphabet[random() % (sizeof(alphabet) - 1)]);
        }
        // No nested files: those are mandatory and may be missing.
        for (char& c : content) {
            if (c == 'f' || c == 'o' || c == 'w') c = 'x';
        }
        write("settings.txt", content);
        parse({"-o", "settings.txt"});
    }
}

TEST_F(Arguments, HelpAndSetLists) {
    command_option_print_help();
    EXPECT_EQ(g_printed.rfind("Available options:\n", 0), 0u);
    char line[256];
    snprintf(line, sizeof(line), "  -f/--%-30s%s\n", "arg-file", "File which contains extra command line arguments");
    EXPECT_NE(g_printed.find(line), std::string::npos) << g_printed;
    snprintf(line, sizeof(line), "     --%-30s%s\n", "power-save-dev", "Super-power saving mode");
    EXPECT_NE(g_printed.find(line), std::string::npos);

    parse({"-q", "--test-one", "x"});
    g_printed.clear();
    command_option_print_set();
    char one[64];
    char flag[64];
    snprintf(one, sizeof(one), "     --%-20s\n", "test-one");
    snprintf(flag, sizeof(flag), "  -q/--%-20s\n", "test-flag");
    EXPECT_EQ(g_printed.rfind("Set options:\n", 0), 0u);
    EXPECT_NE(g_printed.find(one), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find(flag), std::string::npos) << g_printed;
    EXPECT_EQ(g_printed.find("test-names"), std::string::npos);
}

}  // namespace
