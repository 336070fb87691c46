/*
 * Checks the command-option registry end to end: fatal registration errors, lookup of the built-in
 * options, parsing word lists into per-option values, the typed readers and writers, ownership of
 * value lists, and merging option lists from two shared modules. All tests share one process-wide
 * core context, installed once by setup_process, and the options registered at static
 * initialisation, so values one test leaves stay visible to the next until a parse or writer
 * replaces them. Death tests run in the threadsafe style, re-running the test in a child process.
 * The module test loads two libraries from the executable's directory with dlopen, merges their
 * lists into the program's and unmerges them before closing.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/command_option.h"
#include "core/reactor.h"
#include "core/tests/option_modules/option_module.h"
#include "km_sys/print.h"
#include "km_sys/thread.h"

// Options of this program (it stands in for the launcher).
COMMAND_OPTION_STATIC(test_number, 'n', "test-number", "A signed number", 0, 1, COMMAND_OPTION_SIGNED);
COMMAND_OPTION_STATIC(test_count, 0, "test-count", "An unsigned number", 0, 1, COMMAND_OPTION_UNSIGNED);
COMMAND_OPTION_STATIC(test_switch, 0, "test-switch", "A bool", 0, 1, COMMAND_OPTION_BOOL);
COMMAND_OPTION_STATIC(test_names, 0, "test-names", "Several texts", 0, 2, COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(test_flag, 'q', "test-flag", "A flag", 0, 0, COMMAND_OPTION_FLAG);
// Its long name is also registered by a test module, so the merge test can check that lookup and
// parsing favour the program's node.
COMMAND_OPTION_STATIC(test_shared_name, 0, "shared-name", "Also registered by a test module", 0, 1,
                      COMMAND_OPTION_STRING);

namespace {

// Error output reaches standard error, so death tests can match the messages.
void setup_process() {
    // SetUp calls this before every test; the static flag limits it to once per process, and the
    // static context keeps g_core valid for the process's lifetime.
    static bool done = false;
    if (done) return;
    done = true;
    sys_printf_add_callback(sys_printf_callback_stdout, nullptr);
    static core_context core = {};
    core.option_mutex = thread_mutex_create();
    g_core = &core;
}

class CommandOption : public ::testing::Test {
  protected:
    void SetUp() override {
        setup_process();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    // Parses a command line of words (strict); values of earlier parses are dropped first.
    u32 parse(std::vector<std::string> words, bool lenient = false) {
        // The words are kept in storage_ because the parser receives pointers into these strings,
        // which must stay valid for the call.
        storage_ = std::move(words);
        pointers_.clear();
        for (auto& w : storage_)
            pointers_.push_back(w.data());
        return command_option_parse((u32)pointers_.size(), pointers_.data(), lenient);
    }
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

using CommandOptionDeathTest = CommandOption;

std::string text(const small_string* s) {
    return s == nullptr ? std::string("<null>") : std::string(small_string_cstr(s));
}

TEST_F(CommandOptionDeathTest, IllegalRegistrations) {
    // A string option registered with zero arguments is refused, as is a flag with one; each exits
    // with code 255 and quotes the file and line passed to the call.
    EXPECT_EXIT(
        {
            static command_option_handle h;
            command_option_register(&h, 0, "bad-flag", 0, 0, "x", 0, 0, COMMAND_OPTION_STRING,
                                    "some/file.cpp", 12);
        },
        ::testing::ExitedWithCode(255),
        "ERROR: Illegal command 'bad-flag' registered \\(file: 'some/file.cpp', line: 12\\)");
    EXPECT_EXIT(
        {
            static command_option_handle h;
            command_option_register(&h, 0, "bad-value", 0, 0, "x", 0, 1, COMMAND_OPTION_FLAG, "other.cpp", 7);
        },
        ::testing::ExitedWithCode(255),
        "ERROR: Illegal command 'bad-value' registered \\(file: 'other.cpp', line: 7\\)");
}

TEST_F(CommandOptionDeathTest, CollisionsNameTheLaterRegistrationFirst) {
    // The letter 'f' already belongs to arg-file, so the new 'fancy' is rejected and named first
    // in the message.
    EXPECT_EXIT(
        {
            static command_option_handle h;
            command_option_register(&h, 'f', "fancy", 0, 0, "x", 0, 0, COMMAND_OPTION_FLAG, "c.cpp", 1);
        },
        ::testing::ExitedWithCode(255),
        "Command collision between 'f/fancy' and 'f/arg-file' found, aborted");
    // Without a letter the message shows an empty part before the slash; a repeated long name
    // collides even when both lack letters.
    EXPECT_EXIT(
        {
            static command_option_handle h;
            command_option_register(&h, 0, "test-count", 0, 0, "x", 0, 0, COMMAND_OPTION_FLAG, "c.cpp", 2);
        },
        ::testing::ExitedWithCode(255),
        "Command collision between '/test-count' and '/test-count' found, aborted");
}

TEST_F(CommandOption, SamePlaceRegistersOnce) {
    command_option_handle first;
    command_option_handle second;
    command_option_register(&first, 0, "same-place", 0, 0, "x", 0, 0, COMMAND_OPTION_FLAG, "place.cpp", 99);
    command_option* head = command_option_list_head();
    // A second registration from the same file and line reuses the first node: the list head does
    // not change and both handles point at one option.
    command_option_register(&second, 0, "same-place", 0, 0, "x", 0, 0, COMMAND_OPTION_FLAG, "place.cpp", 99);
    EXPECT_EQ(command_option_list_head(), head);
    EXPECT_EQ(first.option, second.option);
    // Different long names without letters never collide.
    command_option_handle third;
    command_option_register(&third, 0, "other-place", 0, 0, "x", 0, 0, COMMAND_OPTION_FLAG, "place.cpp", 99);
    EXPECT_NE(third.option, first.option);
}

TEST_F(CommandOption, CoreOptionsAreRegistered) {
    struct expected {
        const char* name;
        u8 letter;
        u8 prefix;
        u32 arg_count;
        u32 type;
    };
    // The type column uses the raw numeric values; for the prefix options the attached-value field
    // is expected to equal the prefix field, and no core option is required.
    const expected table[] = {
        {"power-save-dev", 0, 0, 0, 0},      {"console", 'c', 0, 0, 0},      {"arg-file", 'f', 0, 2, 2},
        {"optional-arg-file", 'o', 0, 2, 2}, {"arg-file-space", 0, 0, 2, 2}, {"working-dir", 0, 0, 1, 2},
        {"-AUTH_PASSWORD=", 0, 1, 1, 2},     {"-EpicPortal", 0, 1, 0, 0},    {"-epicsandboxid=", 0, 1, 1, 2},
        {"threads", 't', 0, 1, 4},
    };
    for (const expected& e : table) {
        command_option_handle h;
        command_option_find(&h, e.name);
        ASSERT_NE(h.option, nullptr) << e.name;
        EXPECT_EQ(h.option->short_name, e.letter) << e.name;
        EXPECT_EQ(h.option->prefix, e.prefix) << e.name;
        EXPECT_EQ(h.option->attached_value, e.prefix) << e.name;
        EXPECT_EQ(h.option->arg_count, e.arg_count) << e.name;
        EXPECT_EQ(h.option->value_type, e.type) << e.name;
        EXPECT_EQ(h.option->required, 0) << e.name;
    }
    command_option_handle none;
    // find returns the handle it filled, so the result can be read in one expression; an unknown
    // name leaves the option pointer null.
    EXPECT_EQ(command_option_find(&none, "no-such-option")->option, nullptr);
}

TEST_F(CommandOption, TypedReaders) {
    // "-42" begins with a hyphen, so it is no value: the number needs the backslash form.
    parse({"--test-number", "\\-42", "--test-count", "17", "--test-switch", "true", "--test-names", "a", "b",
           "c"});
    EXPECT_EQ(command_option_get_int(&test_number, 0), -42);
    i64 number = 0;
    EXPECT_TRUE(command_option_try_get_int(&test_number, &number));
    EXPECT_EQ(number, -42);
    EXPECT_EQ(command_option_get_uint(&test_count, 0), 17u);
    u64 count = 0;
    EXPECT_TRUE(command_option_try_get_uint(&test_count, &count));
    EXPECT_EQ(count, 17u);
    EXPECT_TRUE(command_option_get_bool(&test_switch, 0));
    u8 flag = 0;
    EXPECT_TRUE(command_option_try_get_bool(&test_switch, &flag));
    EXPECT_EQ(flag, 1);
    // All three words after --test-names belong to it, and get_value indexes them from 0.
    ASSERT_EQ(command_option_get_count(&test_names), 3u);
    EXPECT_EQ(text(command_option_get_value(&test_names, 2)), "c");
    const char* first = nullptr;
    EXPECT_TRUE(command_option_try_get_string(&test_names, &first));
    EXPECT_STREQ(first, "a");
    small_string copy;
    small_string_init(&copy);
    // The copy variant writes into a caller-initialised small_string, which the caller must
    // destroy.
    EXPECT_TRUE(command_option_try_get_string_copy(&test_names, &copy));
    EXPECT_EQ(text(&copy), "a");
    small_string_destroy(&copy);

    // Not given: the try_ readers say so and leave their outputs alone.
    parse({});
    EXPECT_FALSE(command_option_is_set(&test_count));
    EXPECT_EQ(command_option_get_count(&test_count), 0u);
    count = 5;
    EXPECT_FALSE(command_option_try_get_uint(&test_count, &count));
    EXPECT_EQ(count, 5u);
    EXPECT_FALSE(command_option_try_get_string(&test_names, &first));
}

TEST_F(CommandOption, BoolIsTrueOnlyForTheExactText) {
    const struct {
        const char* value;
        bool expected;
    } cases[] = {{"true", true}, {"TRUE", false}, {"True", false},
                 {"1", false},   {"yes", false},  {"false", false}};
    // Only the exact lower-case text "true" reads as true; different case, 1 and yes all read
    // false.
    for (const auto& c : cases) {
        parse({"--test-switch", c.value});
        EXPECT_EQ(command_option_get_bool(&test_switch, 0), c.expected) << c.value;
    }
}

TEST_F(CommandOption, NumbersThatAreNoNumbersReadAsTheConversionGivesThem) {
    // 12abc reads as its leading digits, 12, and xyz as 0, the result of converting text with no
    // leading number.
    parse({"--test-count", "12abc", "--test-number", "xyz"});
    EXPECT_EQ(command_option_get_uint(&test_count, 0), 12u);
    EXPECT_EQ(command_option_get_int(&test_number, 0), 0);
}

TEST_F(CommandOption, TypedWriters) {
    const u64 numbers[] = {5, 10};
    // Each writer returns the list it replaced, which the caller releases; the new values are
    // stored as their text forms.
    command_option_values_release(command_option_set_values_uint(&test_count, numbers, 2));
    ASSERT_EQ(command_option_get_count(&test_count), 2u);
    EXPECT_EQ(text(command_option_get_value(&test_count, 0)), "5");
    EXPECT_EQ(text(command_option_get_value(&test_count, 1)), "10");
    EXPECT_EQ(test_count.option->value_type, (u32)COMMAND_OPTION_UNSIGNED);

    const i64 negative[] = {-3};
    // Writing signed values into the string option changes its value type to signed, so writers
    // set the type as well.
    command_option_values_release(command_option_set_values_int(&test_names, negative, 1));
    EXPECT_EQ(text(command_option_get_value(&test_names, 0)), "-3");
    EXPECT_EQ(test_names.option->value_type, (u32)COMMAND_OPTION_SIGNED);

    const u8 bools[] = {1, 0, 7};
    command_option_values_release(command_option_set_values_bool(&test_switch, bools, 3));
    EXPECT_EQ(text(command_option_get_value(&test_switch, 0)), "true");
    EXPECT_EQ(text(command_option_get_value(&test_switch, 1)), "false");
    EXPECT_EQ(text(command_option_get_value(&test_switch, 2)), "true");

    // More values than the temporary vector holds inline.
    std::vector<u64> many(40);
    for (u32 i = 0; i < 40; ++i)
        many[i] = 1000000000000ull + i;
    // Forty values exceed the inline room of the writer's temporary, so the larger path is taken;
    // the last reads back as 1000000000039.
    command_option_values_release(command_option_set_values_uint(&test_count, many.data(), 40));
    EXPECT_EQ(text(command_option_get_value(&test_count, 39)), "1000000000039");

    const char strided[3][8] = {"one", "two", "three"};
    command_option_values_release(command_option_set_values_strided(&test_names, strided[0], 3, 8));
    EXPECT_EQ(text(command_option_get_value(&test_names, 2)), "three");

    // Count 0 leaves the option given with no values.
    command_option_values_release(command_option_set_values_cstr(&test_names, nullptr, 0));
    EXPECT_TRUE(command_option_is_set(&test_names));
    EXPECT_EQ(command_option_get_count(&test_names), 0u);
    const char* out = nullptr;
    EXPECT_FALSE(command_option_try_get_string(&test_names, &out));
    // The earlier lists were dropped, not released; a parse starts clean.
    parse({});
}

TEST_F(CommandOption, TakeSetGivenAndValueListOwnership) {
    const char* values[] = {"kept", "a value long enough to live on the heap"};
    command_option_set_values_cstr(&test_names, values, 2);
    // take_values hands over the current list and leaves the option not given.
    const uintptr_t taken = command_option_take_values(&test_names);
    EXPECT_FALSE(command_option_is_set(&test_names));
    // The returned word is either a marker or a list pointer; a real list compares above
    // COMMAND_OPTION_GIVEN, so it can be cast back.
    ASSERT_GT(taken, COMMAND_OPTION_GIVEN);
    EXPECT_EQ(text(&((command_option_values*)taken)->data[1]), "a value long enough to live on the heap");

    // The caller hands the list back; the list installed before it is released.
    command_option_set_values_cstr(&test_names, values, 1);
    command_option_set_value_list(&test_names, taken);
    EXPECT_EQ(command_option_get_count(&test_names), 2u);
    command_option_set_value_list(&test_names, COMMAND_OPTION_NOT_GIVEN); // releases `taken`
    EXPECT_FALSE(command_option_is_set(&test_names));

    EXPECT_EQ(command_option_set_given(&test_flag, 1), COMMAND_OPTION_NOT_GIVEN);
    EXPECT_TRUE(command_option_is_set(&test_flag));
    EXPECT_EQ(command_option_set_given(&test_flag, 0), COMMAND_OPTION_GIVEN);
    EXPECT_FALSE(command_option_is_set(&test_flag));
}

TEST_F(CommandOption, TextsHandedOutSurviveAReparse) {
    parse({"--test-names", "a text that certainly lives on the heap"});
    const char* value = nullptr;
    ASSERT_TRUE(command_option_try_get_string(&test_names, &value));
    parse({"--test-names", "other"});
    // The pointer taken from the first parse still reads its text after the second parse replaced
    // the values.
    EXPECT_STREQ(value, "a text that certainly lives on the heap");
}

TEST_F(CommandOption, WritersNestUnderTheReentrantLock) {
    // The typed writers take the lock and call the plain writer, which takes it again.
    command_option_lock();
    const u64 one[] = {1};
    command_option_values_release(command_option_set_values_uint(&test_count, one, 1));
    EXPECT_EQ(command_option_get_uint(&test_count, 0), 1u);
    command_option_unlock();
    // Another thread can take the lock afterwards: it was released as often as taken.
    EXPECT_TRUE(thread_mutex_try_lock(g_core->option_mutex));
    thread_mutex_unlock(g_core->option_mutex);
}

// ---- merging the lists of two modules ---------------------------------------------------------

struct option_module {
    void* library = nullptr;
    option_module_merge_fn merge = nullptr;
    option_module_unmerge_fn unmerge = nullptr;
    option_module_handle_fn handle = nullptr;
    option_module_read_uint_fn read_uint = nullptr;
};

std::string bin_dir() {
    char path[PATH_MAX] = {};
    // readlink appends no terminator, hence the zeroed buffer and the explicit length; on failure
    // the path is empty, rfind returns npos, npos + 1 wraps to 0, and only the bare file name
    // reaches dlopen.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string s(path, n > 0 ? (size_t)n : 0);
    return s.substr(0, s.rfind('/') + 1);
}

option_module open_module(const char* name) {
    option_module m;
    const std::string path = bin_dir() + name + ".so";
    // RTLD_NOW resolves every symbol while loading and RTLD_LOCAL keeps the module's symbols from
    // resolving later loads, so the two modules stay apart.
    m.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(m.library, nullptr) << dlerror();
    if (m.library == nullptr) return m;
    m.merge = (option_module_merge_fn)dlsym(m.library, "option_module_merge");
    m.unmerge = (option_module_unmerge_fn)dlsym(m.library, "option_module_unmerge");
    m.handle = (option_module_handle_fn)dlsym(m.library, "option_module_handle");
    m.read_uint = (option_module_read_uint_fn)dlsym(m.library, "option_module_read_uint");
    return m;
}

std::vector<std::string> list_names() {
    std::vector<std::string> names;
    for (command_option* node = command_option_list_head(); node != nullptr; node = node->next) {
        names.push_back(node->long_name);
    }
    return names;
}

TEST_F(CommandOption, MergeOfTwoModules) {
    option_module a = open_module("option_module_a");
    option_module b = open_module("option_module_b");
    ASSERT_TRUE(a.merge && b.merge && a.unmerge && b.unmerge);
    const std::vector<std::string> before = list_names();

    // Each module receives the core context and the current head, so b is merged into a list that
    // already holds a's nodes.
    a.merge(g_core, command_option_list_head());
    b.merge(g_core, command_option_list_head());

    // The modules' own options come behind the program's, module after module, newest first.
    std::vector<std::string> expected = before;
    for (const char* n : {"shared-name", "alpha-verbose", "alpha-level", "beta-count", "beta-list"}) {
        expected.push_back(n);
    }
    EXPECT_EQ(list_names(), expected);

    // The core library's options exist once: the modules' handles point at the program's nodes.
    command_option_handle arg_file;
    command_option_find(&arg_file, "arg-file");
    EXPECT_EQ(a.handle("arg-file")->option, arg_file.option);
    EXPECT_EQ(b.handle("working-dir")->option, core_option_working_dir.option);

    // Values given on one command line reach options of the program and of both modules alike; -b
    // takes -7 in the backslash form.
    parse({"--working-dir", ".", "--alpha-level", "3", "-b", "\\-7", "--beta-list", "x", "y", "-v", "-c"});
    EXPECT_EQ(a.read_uint("alpha-level"), 3u);
    EXPECT_EQ(command_option_get_int(b.handle("beta-count"), 0), -7);
    EXPECT_EQ(command_option_get_count(b.handle("beta-list")), 2u);
    EXPECT_TRUE(command_option_is_set(a.handle("alpha-verbose")));
    // b's handle for console is the program's node, so -c, parsed once, shows through it.
    EXPECT_TRUE(command_option_is_set(b.handle("console")));
    EXPECT_EQ(text(command_option_get_value(a.handle("working-dir"), 0)), ".");

    // A module option named like an existing one is never found by name and gets no values.
    parse({"--shared-name", "program"});
    command_option_handle found;
    command_option_find(&found, "shared-name");
    EXPECT_EQ(found.option, test_shared_name.option);
    EXPECT_FALSE(command_option_is_set(a.handle("shared-name")));

    // Before a module goes, its nodes leave the list (they point at its texts).
    a.unmerge();
    b.unmerge();
    EXPECT_EQ(list_names(), before);
    dlclose(a.library);
    dlclose(b.library);
    // A parse after the libraries are closed still works, so no node of theirs remains on the list
    // it walks.
    parse({"--test-count", "1"});
    EXPECT_EQ(command_option_get_uint(&test_count, 0), 1u);
}

} // namespace
