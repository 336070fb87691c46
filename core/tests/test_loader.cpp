// Module loader: load order, both-way binding, dependency lists, reload in place, unload order,
// file names and failures, with the tm_* test modules that record their calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/task.h"
#include "km_sys/compress.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "km_sys/shared.h"

namespace {

char g_program[] = "test_loader";
char* g_plain_argv[] = {g_program, nullptr};

class LoaderTest : public testing::Test {
  protected:
    void SetUp() override {
        // Death tests in this file run in a re-executed child, not a plain fork, so the child goes
        // through SetUp again and gets its own trace file and context.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The static initialiser runs once per process, so the stdout callback is added only once
        // however many tests run; failure messages then reach stdout, where CaptureStdout can
        // catch them.
        static const bool printing = (sys_printf_add_callback(sys_printf_callback_stdout, nullptr), true);
        (void)printing;
        char path[] = "/tmp/km_loader_trace_XXXXXX";
        // mkstemp makes a unique empty file and writes its name over the X's; the descriptor is
        // closed at once because only the path is used from here on.
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        trace_path_ = path;
        // Set before any load, because the test modules append their calls to the file this
        // variable names.
        setenv("KM_TEST_TRACE", path, 1);
        // Resets the process arguments to the program name alone, so a test that set its own
        // arguments does not leak them into the next.
        sys_set_argc_argv(1, g_plain_argv);
        // The context is filled before g_core points at it, so nothing reached through g_core sees
        // a half-built record.
        core_context_init(&context_);
        g_core = &context_;
    }
    void TearDown() override {
        core_context_destroy(&context_);
        g_core = nullptr;
        unsetenv("KM_TEST_TRACE");
        // The trace file is removed only after the destroy, so unload lines written during the
        // destroy still have somewhere to go.
        std::remove(trace_path_.c_str());
    }
    // The recorded lines since the last call.
    std::vector<std::string> take_trace() {
        std::vector<std::string> lines;
        std::ifstream in(trace_path_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        in.close();
        // Truncates in place instead of deleting, so the modules keep appending to the same path
        // and the next call sees only new lines.
        std::ofstream(trace_path_, std::ios::trunc).close();
        return lines;
    }
    // Returns the names in the order of the libraries array, which is load order; the order tests
    // compare against this.
    std::vector<std::string> loaded_names() {
        std::vector<std::string> names;
        for (u32 i = 0; i < context_.libraries.count; ++i)
            names.push_back(shared_shared_get_name(context_.libraries.data[i]));
        return names;
    }

    core_context context_{};
    std::string trace_path_;
};

using lines = std::vector<std::string>;

TEST_F(LoaderTest, LoadsDependenciesBreadthFirstAndBindsBothWays) {
    // The last argument is 0 for a first load; the reload tests pass 1.
    ASSERT_TRUE(library_load(&context_.libraries, "tm_root", 0));
    EXPECT_EQ(loaded_names(), (lines{"tm_root", "tm_beta", "tm_alpha", "tm_gamma"}));
    // tm_alpha is named by three modules and loaded once; tm_gamma has no binding export for tm_beta.
    EXPECT_EQ(take_trace(),
              (lines{
                  "init tm_root starting=1",  "km_init tm_root 0 0",    "init tm_beta starting=1",
                  "bind tm_beta tm_root",     "bind tm_root tm_beta",   "km_init tm_beta 0 0",
                  "init tm_alpha starting=1", "bind tm_alpha tm_root",  "bind tm_root tm_alpha",
                  "bind tm_alpha tm_beta",    "bind tm_beta tm_alpha",  "km_init tm_alpha 0 0",
                  "init tm_gamma starting=1", "bind tm_gamma tm_root",  "bind tm_root tm_gamma",
                  "bind tm_beta tm_gamma",    "bind tm_gamma tm_alpha", "bind tm_alpha tm_gamma",
                  "km_init tm_gamma 0 0",
              }));

    // Unloading runs km_fini(0) and unloads each library before the next one's km_fini.
    library_unload_all(&context_.libraries);
    // The array itself is freed, not just emptied, so a later load starts from nothing.
    EXPECT_EQ(context_.libraries.count, 0u);
    EXPECT_EQ(context_.libraries.data, nullptr);
    // Finalising and unloading go in load order, not in reverse; each module is unloaded before
    // the next one's km_fini runs.
    EXPECT_EQ(take_trace(), (lines{
                                "fini tm_root 0",
                                "unload tm_root",
                                "fini tm_beta 0",
                                "unload tm_beta",
                                "fini tm_alpha 0",
                                "unload tm_alpha",
                                "fini tm_gamma 0",
                                "unload tm_gamma",
                            }));
}

TEST_F(LoaderTest, AlreadyLoadedNamesAreSkippedWithTheirDependencies) {
    ASSERT_TRUE(library_load(&context_.libraries, "tm_alpha", 0));
    ASSERT_TRUE(library_load(&context_.libraries, "tm_gamma", 0));
    // Drops the trace of the two setup loads, so the checks below see only what the later calls
    // record.
    take_trace();
    // Loading a loaded name again calls nothing of it.
    ASSERT_TRUE(library_load(&context_.libraries, "tm_gamma", 0));
    // Loading an already loaded name still reports success; it simply records nothing.
    EXPECT_TRUE(take_trace().empty());
    // tm_beta names tm_gamma (loaded: its list is not read again) and tm_alpha (loaded).
    ASSERT_TRUE(library_load(&context_.libraries, "tm_beta", 0));
    // The new module is appended after the modules that were already loaded.
    EXPECT_EQ(loaded_names(), (lines{"tm_alpha", "tm_gamma", "tm_beta"}));
    // tm_beta binds with tm_alpha in both directions but only one way with tm_gamma, matching the
    // pairs seen in the breadth-first test.
    EXPECT_EQ(take_trace(), (lines{
                                "init tm_beta starting=1",
                                "bind tm_beta tm_alpha",
                                "bind tm_alpha tm_beta",
                                "bind tm_beta tm_gamma",
                                "km_init tm_beta 0 0",
                            }));
}

TEST_F(LoaderTest, FirstModuleBindsWithNothing) {
    ASSERT_TRUE(library_load(&context_.libraries, "tm_alpha", 0));
    // With nothing else loaded there is no pair to bind, so only the two init lines appear.
    EXPECT_EQ(take_trace(), (lines{"init tm_alpha starting=1", "km_init tm_alpha 0 0"}));
}

TEST_F(LoaderTest, ReloadKeepsThePositionAndHandsOverTheState) {
    ASSERT_TRUE(library_load(&context_.libraries, "tm_alpha", 0));
    ASSERT_TRUE(library_load(&context_.libraries, "tm_gamma", 0));
    take_trace();

    // Passing 1 reloads tm_alpha: the old instance is finalised with 1 and unloaded, then the new
    // one is bound with every other module and initialised with the reload flag.
    ASSERT_TRUE(library_load(&context_.libraries, "tm_alpha", 1));
    // The entry keeps its slot before tm_gamma instead of moving to the end.
    EXPECT_EQ(loaded_names(), (lines{"tm_alpha", "tm_gamma"}));
    EXPECT_EQ(take_trace(), (lines{
                                "fini tm_alpha 1",
                                "unload tm_alpha",
                                "init tm_alpha starting=1",
                                "bind tm_alpha tm_gamma",
                                "bind tm_gamma tm_alpha",
                                "km_init tm_alpha 100 1",
                            }));
    // The new instance hands its own state on to the next one.
    ASSERT_TRUE(library_load(&context_.libraries, "tm_alpha", 1));
    const lines again = take_trace();
    ASSERT_FALSE(again.empty());
    // Only the last line is checked: 200 after 100 shows that the value comes from the instance
    // being replaced, not from a constant.
    EXPECT_EQ(again.back(), "km_init tm_alpha 200 1");
    // The reloaded library keeps its place in the unload order.
    library_unload_all(&context_.libraries);
    // The final unload passes 0 to km_fini even though tm_alpha was reloaded.
    EXPECT_EQ(take_trace(),
              (lines{"fini tm_alpha 0", "unload tm_alpha", "fini tm_gamma 0", "unload tm_gamma"}));
}

TEST_F(LoaderTest, MissingFileFailsAndLeavesNoEntry) {
    ASSERT_TRUE(library_load(&context_.libraries, "tm_alpha", 0));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(library_load(&context_.libraries, "tm_no_such_module", 0));
    const std::string out = testing::internal::GetCapturedStdout();
    // Searches with find instead of comparing the whole text, because other output may come before
    // or after the message.
    EXPECT_NE(out.find("Loading library tm_no_such_module FAILED\n"), std::string::npos) << out;
    EXPECT_EQ(loaded_names(), (lines{"tm_alpha"}));
    // A failed name leaves no entry behind, so it is neither in the list nor reported as loaded.
    EXPECT_FALSE(library_is_loaded(&context_.libraries, "tm_no_such_module"));
}

TEST_F(LoaderTest, FailedDependencyStopsTheQueueButKeepsWhatLoaded) {
    // tm_delta names tm_missing (no file) and then tm_alpha.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(library_load(&context_.libraries, "tm_delta", 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Loading library tm_missing FAILED\n"), std::string::npos) << out;
    // tm_delta stays loaded, but tm_alpha, which it names after the missing module, is never
    // loaded: the queue stops at the first failure.
    EXPECT_EQ(loaded_names(), (lines{"tm_delta"}));
}

TEST_F(LoaderTest, LookupsByExactName) {
    ASSERT_TRUE(library_load(&context_.libraries, "tm_alpha", 0));
    EXPECT_TRUE(library_is_loaded(&context_.libraries, "tm_alpha"));
    // A prefix of the name does not match, and neither does the file name with its suffix: lookups
    // compare the whole module name.
    EXPECT_FALSE(library_is_loaded(&context_.libraries, "tm_alph"));
    EXPECT_FALSE(library_is_loaded(&context_.libraries, "tm_alpha.so"));
    EXPECT_NE(library_find(&context_.libraries, "tm_alpha"), nullptr);
    EXPECT_EQ(library_find(&context_.libraries, "tm_beta"), nullptr);
    EXPECT_NE(library_find_function(&context_.libraries, "tm_alpha", "km_init"), nullptr);
    EXPECT_EQ(library_find_function(&context_.libraries, "tm_alpha", "no_such_export"), nullptr);
    // Looking up a function in a module that is not loaded gives null rather than failing.
    EXPECT_EQ(library_find_function(&context_.libraries, "tm_beta", "km_init"), nullptr);
}

TEST_F(LoaderTest, SuffixVariantsPreferAvx2) {
    ASSERT_TRUE(library_load(&context_.libraries, "tm_variant", 0));
    ASSERT_TRUE(library_load(&context_.libraries, "tm_plain", 0));
    auto variant =
        (const char* (*)())library_find_function(&context_.libraries, "tm_variant", "tm_variant_kind");
    auto plain = (const char* (*)())library_find_function(&context_.libraries, "tm_plain", "tm_variant_kind");
    ASSERT_NE(variant, nullptr);
    ASSERT_NE(plain, nullptr);
    // The expected text depends on the processor running the test; tm_plain below has a single
    // file and reports the same text on any processor.
    EXPECT_STREQ(variant(), cpu_supports(2) ? "avx2" : "x86_64");
    EXPECT_STREQ(plain(), "plain");
}

TEST_F(LoaderTest, FileThatCannotLoadEndsTheProcess) {
    // A file that exists but cannot be loaded ends the process with 255, unlike a missing file,
    // which only makes the load return false. The `.*` allows any folder before the file name.
    EXPECT_EXIT(library_load(&context_.libraries, "tm_broken", 0), testing::ExitedWithCode(255),
                "Couldn't load library: .*tm_broken\\.so, error: ");
}

TEST_F(LoaderTest, TaskTableIsFilledWhenTheTaskLibraryLoads) {
    // A module loaded before the task library gets its table when the task library loads.
    ASSERT_TRUE(library_load(&context_.libraries, "tm_alpha", 0));
    auto slots = (u32(*)())library_find_function(&context_.libraries, "tm_alpha", "tm_task_slots");
    ASSERT_NE(slots, nullptr);
    // No task table has been handed to tm_alpha yet, so it reports 0 slots.
    EXPECT_EQ(slots(), 0u);
    // Loading the task library also fills the table of modules that were loaded before it.
    ASSERT_TRUE(library_load(&context_.libraries, "task", 0));
    EXPECT_EQ(slots(), 10u);
    // A module loaded after it gets its table right away.
    ASSERT_TRUE(library_load(&context_.libraries, "tm_gamma", 0));
    auto gamma_slots = (u32(*)())library_find_function(&context_.libraries, "tm_gamma", "tm_task_slots");
    EXPECT_EQ(gamma_slots(), 10u);
}

TEST_F(LoaderTest, TaskLibraryLackingAnExportLeavesThatSlotNull) {
    ASSERT_TRUE(library_load(&context_.libraries, "tm_task_partial", 0));
    // initialize_pointers_task writes the process-wide table, so it is saved here and restored
    // afterwards for the tests that follow.
    const task_api saved = g_task_api;
    initialize_pointers_task(library_find(&context_.libraries, "tm_task_partial"));
    // A missing export leaves only its own slot null; the other slots are still filled.
    EXPECT_EQ(g_task_api.task_graph_execute_one, nullptr);
    EXPECT_NE(g_task_api.task_task_manager_create, nullptr);
    EXPECT_NE(g_task_api.task_graph_execute_linear, nullptr);
    EXPECT_NE(g_task_api.task_graph_wait, nullptr);
    EXPECT_NE(g_task_api.task_graph_increment_linear, nullptr);
    g_task_api = saved;
}

TEST_F(LoaderTest, TaskStandInRunsLinearGraphs) {
    ASSERT_TRUE(library_load(&context_.libraries, "task", 0));
    task_api api{};
    const task_api saved = g_task_api;
    initialize_pointers_task(library_find(&context_.libraries, "task"));
    api = g_task_api;
    g_task_api = saved;
    // Reads the table as an array of pointers, one per entry of task_api_names, so this check
    // relies on the struct holding only those pointers, in that order.
    const void* const* slots = (const void* const*)&api;
    for (u32 i = 0; i < std::size(task_api_names); ++i)
        EXPECT_NE(slots[i], nullptr) << task_api_names[i];

    u64 seen[5] = {};
    task_linear_description description{};
    description.task_manager = nullptr;
    // Each index adds index + 1 to its own element: after one run seen[3] is 4, while an index run
    // twice would give 8 and an index skipped would leave 0.
    description.function = [](void* data, u64, u64 index) { ((u64*)data)[index] += index + 1; };
    description.data = seen;
    description.count = 5;
    void* graph = api.task_graph_execute_linear(&description);
    EXPECT_NE(graph, nullptr);
    // The wait comes before any element is read, so every call has finished by then.
    api.task_graph_wait(graph);
    for (u64 i = 0; i < 5; ++i)
        EXPECT_EQ(seen[i], i + 1);
}

// Options of a module are merged and filled from the command line while the process starts. Run
// apart: the merged nodes point into the module, which the fixture unloads.
TEST_F(LoaderTest, ModuleOptionsAreParsedWhileStarting) {
    // Runs in the death-test child: exit codes 1 to 3 show which step failed, and 0 shows that
    // every step passed.
    auto body = [&] {
        static char a1[] = "--tm-opts-level", a2[] = "7", a3[] = "-q", a4[] = "--unknown-here";
        static char* argv[] = {g_program, a1, a2, a3, a4, nullptr};
        sys_set_argc_argv(5, argv);
        take_trace();
        // The option with no known owner, --unknown-here, does not make the load fail.
        if (!library_load(&context_.libraries, "tm_opts", 0)) std::exit(1);
        const lines got = take_trace();
        // level 7 and given 1 come from --tm-opts-level 7, and flag 1 comes from -q.
        if (got != lines{"km_init tm_opts level=7 given=1 flag=1"}) std::exit(2);
        // The option is in the process list: this program's own lookup finds it.
        command_option_handle found{};
        command_option_find(&found, "tm-opts-level");
        if (found.option == nullptr || command_option_get_uint(&found, 0) != 7) std::exit(3);
        std::exit(0);
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

TEST_F(LoaderTest, ModuleLoadedAfterStartParsesNothing) {
    auto body = [&] {
        static char a1[] = "--tm-opts-level", a2[] = "9";
        static char* argv[] = {g_program, a1, a2, nullptr};
        sys_set_argc_argv(3, argv);
        // Clearing starting makes this load happen after the start, so the arguments are not
        // parsed: level stays 0 and given stays 0.
        context_.starting = 0;
        take_trace();
        if (!library_load(&context_.libraries, "tm_opts", 0)) std::exit(1);
        if (take_trace() != lines{"km_init tm_opts level=0 given=0 flag=0"}) std::exit(2);
        std::exit(0);
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

// A module's options leave the process list when it is unloaded, so a reload (or any later
// lookup) never touches texts of an unloaded module.
TEST_F(LoaderTest, ReloadOfAModuleWithOptions) {
    static char a1[] = "--tm-opts-level", a2[] = "7";
    static char* argv[] = {g_program, a1, a2, nullptr};
    sys_set_argc_argv(3, argv);
    ASSERT_TRUE(library_load(&context_.libraries, "tm_opts", 0));
    // A reload while starting parses the arguments again, so both initialisations see level 7.
    ASSERT_TRUE(library_load(&context_.libraries, "tm_opts", 1));
    EXPECT_EQ(take_trace(),
              (lines{"km_init tm_opts level=7 given=1 flag=0", "km_init tm_opts level=7 given=1 flag=0"}));
    command_option_handle found{};
    command_option_find(&found, "tm-opts-level");
    ASSERT_NE(found.option, nullptr);
    EXPECT_EQ(command_option_get_uint(&found, 0), 7u);
    library_unload_all(&context_.libraries);
    // After the unload, looking up the option finds nothing, because the option left the list with
    // its module.
    command_option_find(&found, "tm-opts-level");
    EXPECT_EQ(found.option, nullptr);
    // Restores the plain arguments, so nothing after this test reads this test's array.
    sys_set_argc_argv(1, g_plain_argv);
}

TEST(RegistrationList, KeepsDescendingPriorityNewestFirstAmongEquals) {
    // The list is process-wide, so it is cleared first and entries left over from elsewhere do not
    // run here.
    registration_list_clear();
    // Static because record must not capture anything to be usable as a plain function pointer.
    static std::vector<u64> calls;
    calls.clear();
    auto record = [](u64 argument) { calls.push_back(argument); };
    registration_entry a, b, c, d, e;
    EXPECT_EQ(registration_list_insert(&a, 1, record, 5), &a);
    registration_list_insert(&b, 2, record, 1);
    registration_list_insert(&c, 3, record, 5); // equal to the head: new head
    registration_list_insert(&d, 4, record, 3);
    registration_list_insert(&e, 5, record, 1); // before the older entry of equal priority
    registration_list_run();
    // The priorities are a5, b1, c5, d3 and e1. In descending order, with the newer entry first
    // among equals, that gives c, a, d, e, b, which are the arguments 3, 1, 4, 5, 2.
    EXPECT_EQ(calls, (std::vector<u64>{3, 1, 4, 5, 2}));
    // Clearing also drops the list's hold on these stack entries before the test returns.
    registration_list_clear();
    calls.clear();
    registration_list_run();
    EXPECT_TRUE(calls.empty());
}

} // namespace
