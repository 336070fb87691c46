// Script bitcode over the ozk, bcgen and bcexe stand-ins: targets by directory, the session cache
// deciding what is compiled, binding order, and function lookup by script path. Each case runs in
// a forked child with its own home (and so its own session cache folder).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/outside_api.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/tests/support/testkit.h"
#include "facilitator/script_bitcode.h"
#include "km_sys/filesystem.h"
#include "km_sys/process.h"
#include "standin/bcexe/bcexe_hooks.h"
#include "standin/bcgen/bcgen_hooks.h"
#include "standin/ozk/ozk_hooks.h"

#if KM_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The child's core context: in_child initializes it, points g_core at it and destroys it, and
// hook() looks libraries up in it.
core_context g_context;

// Looks up an exported function of a loaded library by name and casts it to F; if it is missing, a
// failure naming the function is recorded and null comes back.
template <class F> F* hook(const char* library, const char* name) {
    auto* fn = (F*)library_find_function(&g_context.libraries, library, name);
    EXPECT_NE(fn, nullptr) << name;
    return fn;
}

// The child's world: the stand-ins loaded as a host loads them, an empty archive, a state.
struct world {
    // Created and destroyed by in_child; the world only holds the pointer.
    ozk_archive* archive = nullptr;
    // in_child sets its archive to the world's archive and initializes its script_bitcode state
    // before the body runs.
    facilitator_gamecore f{};

    // Mounts the bytes exactly as given, with no terminator added; a refused mount fails the test
    // with the path.
    void mount(const std::string& path, u32 kind, const std::string& text) {
        ASSERT_TRUE(hook<standin_ozk_mount_fn>("ozk", "standin_ozk_mount")(archive, path.c_str(), kind,
                                                                           text.data(), text.size()))
            << path;
    }
    // A script or header file holds its text and a terminator.
    void mount_text(const std::string& path, u32 kind, const std::string& text) {
        // Appends one '\0', so "int a;" is mounted as 7 bytes.
        mount(path, kind, std::string(text).append(1, '\0'));
    }
    void bump(const char* path) {
        ASSERT_NE(hook<standin_ozk_bump_fn>("ozk", "standin_ozk_bump")(archive, path), 0u);
    }
    void rebuild() { script_bitcode_rebuild_all(&f.script_bitcode, &f); }
    // Destroys before it initializes, so the old targets are released and the state starts empty
    // over the same archive.
    void fresh_state() {
        script_bitcode_state_destroy(&f.script_bitcode);
        script_bitcode_state_init(&f.script_bitcode);
    }
    // Linear search by exact name; the empty name finds the target of top-level scripts, and null
    // means no such target.
    script_bitcode_target* target(const char* name) {
        for (u32 i = 0; i < f.script_bitcode.targets.count; ++i)
            if (std::strcmp(small_string_cstr(&f.script_bitcode.targets.data[i].name), name) == 0)
                return &f.script_bitcode.targets.data[i];
        return nullptr;
    }
    // Names come back in the state's own target order, which the tests compare against.
    std::vector<std::string> target_names() {
        std::vector<std::string> out;
        for (u32 i = 0; i < f.script_bitcode.targets.count; ++i)
            out.push_back(small_string_cstr(&f.script_bitcode.targets.data[i].name));
        return out;
    }
};

// Compiles so far; none while bcgen has not been loaded.
u64 compiles() {
    // Without this guard, hook() would record a failure whenever no compile has happened yet,
    // because bcgen is only loaded on demand.
    if (!library_is_loaded(&g_context.libraries, "bcgen")) return 0;
    return hook<standin_bcgen_compiles_fn>("bcgen", "standin_bcgen_compiles")();
}

std::string last_input() {
    char text[1024];
    hook<standin_bcgen_last_input_fn>("bcgen", "standin_bcgen_last_input")(text, sizeof(text));
    return text;
}

std::vector<std::pair<std::string, void*>> calls() {
    auto* call = hook<standin_bcexe_call_fn>("bcexe", "standin_bcexe_call");
    std::vector<std::pair<std::string, void*>> out;
    // With null outputs, the call returns only the number of recorded calls; each index is then
    // read back as a name and its argument.
    const u64 n = call(0, nullptr, nullptr);
    for (u64 i = 0; i < n; ++i) {
        const char* name = nullptr;
        void* argument = nullptr;
        call(i, &name, &argument);
        out.emplace_back(name, argument);
    }
    return out;
}

// String table of the ozk stand-in: count, offsets, text.
std::string string_table(const std::vector<std::string>& strings) {
    // Layout: an 8-byte count, one 8-byte offset per string relative to the text, then the text
    // with each string terminated. For example, {"A","BC"} gives count 2, offsets 0 and 2, text
    // "A\0BC\0", 29 bytes in all.
    std::string text;
    std::vector<u64> offsets;
    for (const std::string& s : strings) {
        offsets.push_back(text.size());
        text.append(s).append(1, '\0');
    }
    std::string bytes(8 + 8 * offsets.size(), '\0');
    const u64 count = offsets.size();
    std::memcpy(bytes.data(), &count, 8);
    // An empty list yields just the 8-byte count of 0; the guard keeps memcpy off an empty
    // vector's data pointer.
    if (!offsets.empty()) std::memcpy(bytes.data() + 8, offsets.data(), 8 * offsets.size());
    return bytes + text;
}

// Runs the body in a child with the stand-ins loaded and a home of its own (kept across calls
// with the same home, as one session folder across runs).
void in_child(const std::string& home, const std::function<void(world&)>& body) {
    // Flushing before the fork stops buffered output from being printed once by the parent and
    // again by the child.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Static, so the argument array outlives this block once it is handed on.
        static char program[] = "test_facilitator";
        static char* argv[] = {program, nullptr};
        sys_set_argc_argv(1, argv);
        // Each child gets its home before the core starts, so its session cache files live under
        // that home alone.
        filesystem_set_home_path(home.c_str());
        core_context_init(&g_context);
        g_core = &g_context;
        // Only ozk and bcexe are loaded here; bcgen stays unloaded until a rebuild needs to
        // compile.
        for (const char* name : {"ozk", "bcexe"}) {
            const char* const* dependencies = nullptr;
            if (!library_load_one(&g_context.libraries, name, 0, &dependencies)) ADD_FAILURE() << name;
        }
        // If a load failed, the body is skipped but the teardown below still runs.
        if (!testing::Test::HasFailure()) {
            ozk_api_bind(&g_ozk_api, library_find(&g_context.libraries, "ozk"));
            bcexe_api_bind(&g_bcexe_api, library_find(&g_context.libraries, "bcexe"));
            world w;
            const ozk_archive_create_info info{};
            w.archive = g_ozk_api.ozk_archive_create(&info);
            w.f.archive = w.archive;
            script_bitcode_state_init(&w.f.script_bitcode);
            body(w);
            script_bitcode_state_destroy(&w.f.script_bitcode);
            g_ozk_api.ozk_archive_destroy(w.archive);
        }
        // Everything is destroyed and the API tables are cleared before the leak check, so only
        // real leaks are reported.
        core_context_destroy(&g_context);
        g_core = nullptr;
        g_ozk_api = {};
        g_bcgen_api = {};
        g_bcexe_api = {};
#if KM_TEST_ASAN
        // _exit skips the exit handlers where LeakSanitizer would normally check, so the check is
        // run here.
        if (__lsan_do_recoverable_leak_check() != 0) ADD_FAILURE() << "leaks";
#endif
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips destructors and the child's own test reporting; the exit code alone tells
        // the parent whether any expectation failed.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal, such as a crash inside the code under test, fails the case with
    // the signal number.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A fresh temporary home for each call, so no earlier case's session cache can be found.
void in_child(const std::function<void(world&)>& body) {
    testkit::temp_dir home("km_bitcode");
    in_child(home.path(), body);
}

// Includes a.h and exports one init function plus five binding names; the binding test expects
// each of these names to be called.
const char kMiner[] = "#include \"scripts/shared/a.h\"\n"
                      "export init_scripts_ai_miner\n"
                      "export initialize_pointers_ozk\n"
                      "export initialize_pointers_bcexe\n"
                      "export initialize_pointers_bcgen\n"
                      "export initialize_pointers_script_util\n"
                      "export initialize_pointers_game_entity\n";
// Includes only b.h, so changing a.h must leave this target alone.
const char kMenu[] = "#include \"scripts/shared/b.h\"\nexport init_scripts_ui_menu\n";

// Two targets, scripts/ai and scripts/ui, each using a different one of the two shared headers.
void mount_two_targets(world& w) {
    w.mount_text("scripts/ai/miner.c", SCRIPT_FILE_SOURCE, kMiner);
    w.mount_text("scripts/ui/menu.c", SCRIPT_FILE_SOURCE, kMenu);
    w.mount_text("scripts/shared/a.h", SCRIPT_FILE_HEADER, "int a;");
    w.mount_text("scripts/shared/b.h", SCRIPT_FILE_HEADER, "int b;");
}

// The cases show '/' and '.' turned into '_' with "_bcexe" appended, or just "bcexe" for the
// unnamed target, and the size counting the terminator: size 8 keeps "scripts", and size 1 leaves
// "".
TEST(ScriptBitcode, CacheNames) {
    const struct {
        const char* target;
        u64 size;
        const char* expected;
    } cases[] = {
        {"scripts/ai", 1024, "scripts_ai_bcexe"},
        {"", 1024, "bcexe"},
        {"a.b/c", 1024, "a_b_c_bcexe"},
        {"scripts/ai", 8, "scripts"}, // "scripts/ai.bcexe" cut to 7 characters
        {"x", 1, ""},
    };
    for (const auto& c : cases) {
        char out[1024];
        // Filling with '#' makes a missing terminator show up in the compare.
        std::memset(out, '#', sizeof(out));
        script_bitcode_cache_name(out, c.size, c.target);
        EXPECT_STREQ(out, c.expected) << c.target << " " << c.size;
    }
}

TEST(ScriptBitcode, BindingCallsEveryLibraryInLoadOrderThenTheGameNames) {
    in_child([](world& w) {
        mount_two_targets(w);
        w.rebuild();
        // One compile per target.
        ASSERT_EQ(compiles(), 2u);
        shared_shared* ozk = library_find(&g_context.libraries, "ozk");
        shared_shared* bcexe = library_find(&g_context.libraries, "bcexe");
        shared_shared* bcgen = library_find(&g_context.libraries, "bcgen");
        // The rebuild loaded bcgen because it had to compile.
        ASSERT_NE(bcgen, nullptr); // loaded on demand
        // No game library is loaded: the game names get null.
        const std::vector<std::pair<std::string, void*>> expected = {
            {"initialize_pointers_ozk", ozk},
            {"initialize_pointers_bcexe", bcexe},
            {"initialize_pointers_bcgen", bcgen},
            {"initialize_pointers_script_util", nullptr},
            {"initialize_pointers_game_entity", nullptr},
        };
        // Libraries come first in load order (ozk, bcexe, then the on-demand bcgen), followed by
        // the two game names.
        EXPECT_EQ(calls(), expected);
        ASSERT_NE(w.target("scripts/ai"), nullptr);
        ASSERT_NE(w.target("scripts/ui"), nullptr);
        // Each target keeps its scripts and the one header its bitcode included.
        EXPECT_EQ(w.target("scripts/ai")->sources.count, 2u);
        EXPECT_STREQ(w.target("scripts/ai")->sources.data[1].path, "scripts/shared/a.h");
    });
}

TEST(ScriptBitcode, UnchangedRefreshCompilesAndBindsNothingAgainAndALaterRunLoadsTheCache) {
    testkit::temp_dir home("km_bitcode");
    in_child(home.path(), [](world& w) {
        mount_two_targets(w);
        w.rebuild();
        ASSERT_EQ(compiles(), 2u);
        // The binding count after the first rebuild; an unchanged second rebuild must add no
        // calls.
        const u64 bound = calls().size();
        bcexe_executable* ai = w.target("scripts/ai")->executable;
        bcexe_executable* ui = w.target("scripts/ui")->executable;
        ASSERT_NE(ai, nullptr);
        ASSERT_NE(ui, nullptr);
        w.rebuild();
        EXPECT_EQ(compiles(), 2u);
        EXPECT_EQ(calls().size(), bound);
        // The same executable pointer shows the target was neither recompiled nor reloaded.
        EXPECT_EQ(w.target("scripts/ai")->executable, ai);
        EXPECT_EQ(w.target("scripts/ui")->executable, ui);
    });
    // A later run over the same session folder: loaded from the cache and bound, never compiled.
    in_child(home.path(), [](world& w) {
        mount_two_targets(w);
        w.rebuild();
        EXPECT_EQ(compiles(), 0u);
        EXPECT_FALSE(library_is_loaded(&g_context.libraries, "bcgen"));
        // bcgen is not loaded now, so its binding function is not called.
        const std::vector<std::pair<std::string, void*>> expected = {
            {"initialize_pointers_ozk", library_find(&g_context.libraries, "ozk")},
            {"initialize_pointers_bcexe", library_find(&g_context.libraries, "bcexe")},
            {"initialize_pointers_script_util", nullptr},
            {"initialize_pointers_game_entity", nullptr},
        };
        EXPECT_EQ(calls(), expected);
        ASSERT_NE(w.target("scripts/ui"), nullptr);
        EXPECT_NE(w.target("scripts/ui")->executable, nullptr);
        EXPECT_EQ(w.target("scripts/ai")->sources.count, 2u); // the used header, taken from the records
    });
}

TEST(ScriptBitcode, AChangedHeaderRebuildsOnlyTheTargetThatUsedItAndANewHeaderNothing) {
    in_child([](world& w) {
        mount_two_targets(w);
        w.rebuild();
        ASSERT_EQ(compiles(), 2u);
        bcexe_executable* ui = w.target("scripts/ui")->executable;
        // Only scripts/ai included a.h, so the second rebuild compiles one target, for three
        // compiles in all.
        w.bump("scripts/shared/a.h");
        w.rebuild();
        EXPECT_EQ(compiles(), 3u);
        // The compile is handed every header in the archive, both a.h and b.h, though the target
        // keeps only the one its bitcode included.
        EXPECT_EQ(last_input(),
                  "sources=scripts/ai/miner.c headers=scripts/shared/a.h,scripts/shared/b.h strings=");
        EXPECT_EQ(w.target("scripts/ui")->executable, ui);
        EXPECT_NE(w.target("scripts/ai")->executable, nullptr);

        // No target included c.h, so adding it compiles nothing.
        w.mount_text("scripts/shared/c.h", SCRIPT_FILE_HEADER, "int c;");
        w.rebuild();
        EXPECT_EQ(compiles(), 3u);
        // A changed script rebuilds its own target only.
        w.bump("scripts/ui/menu.c");
        w.rebuild();
        EXPECT_EQ(compiles(), 4u);
        EXPECT_TRUE(testkit::contains(last_input(), "sources=scripts/ui/menu.c "));
    });
}

TEST(ScriptBitcode, TargetsByDirectoryWithPlainPrefixAndTopLevelScripts) {
    in_child([](world& w) {
        // Index order is path order: scripts/ai exists before scripts/aim's script is met, and
        // claims it; the top-level script makes the unnamed target, which would take any later one.
        w.mount_text("boot.c", SCRIPT_FILE_SOURCE, "export init_boot\n");
        w.mount_text("scripts/ai/miner.c", SCRIPT_FILE_SOURCE, "export init_scripts_ai_miner\n");
        w.mount_text("scripts/aim/x.c", SCRIPT_FILE_SOURCE, "export init_scripts_aim_x\n");
        w.rebuild();
        // The top-level boot.c makes the unnamed target, which claims all three scripts.
        EXPECT_EQ(w.target_names(), std::vector<std::string>({""}));
        EXPECT_EQ(w.target("")->sources.count, 3u);
    });
    in_child([](world& w) {
        w.mount_text("scripts/ai/miner.c", SCRIPT_FILE_SOURCE, "export init_scripts_ai_miner\n");
        w.mount_text("scripts/aim/x.c", SCRIPT_FILE_SOURCE, "export init_scripts_aim_x\n");
        w.mount_text("scripts/boot.c", SCRIPT_FILE_SOURCE, "export init_scripts_boot\n");
        w.rebuild();
        EXPECT_EQ(w.target_names(), std::vector<std::string>({"scripts/ai", "scripts"}));
        EXPECT_EQ(compiles(), 2u);
        // A directory whose scripts vanished keeps its target, its executable and no sources.
        hook<standin_ozk_unmount_fn>("ozk", "standin_ozk_unmount")(w.archive, "scripts/boot.c");
        bcexe_executable* kept = w.target("scripts")->executable;
        w.rebuild();
        EXPECT_EQ(w.target("scripts")->sources.count, 0u);
        EXPECT_EQ(w.target("scripts")->executable, kept);
        // A target with no sources left is not compiled again.
        EXPECT_EQ(compiles(), 2u);
    });
}

// The second half of the case below: runs only inside the copy of this program that has no
// bcgen module beside it, over the session folder the first half filled.
TEST(ScriptBitcode, WithoutTheCompilerPhase) {
    const char* home = std::getenv("KM_BITCODE_NO_COMPILER_HOME");
    // The environment variable is set only by WithoutTheCompilerValidCachesStillLoad, so a normal
    // run skips this phase.
    if (home == nullptr) GTEST_SKIP() << "run by WithoutTheCompilerValidCachesStillLoad";
    in_child(home, [](world& w) {
        mount_two_targets(w);
        // Bumping menu.c makes ui's cache stale, and with no compiler to rebuild it, ui ends up
        // without an executable while ai still loads from its cache.
        w.bump("scripts/ui/menu.c");
        w.rebuild();
        EXPECT_FALSE(library_is_loaded(&g_context.libraries, "bcgen"));
        ASSERT_NE(w.target("scripts/ai"), nullptr);
        EXPECT_NE(w.target("scripts/ai")->executable, nullptr);
        EXPECT_NE(script_bitcode_get_function(&w.f.script_bitcode, "scripts/ai", "init_"), nullptr);
        ASSERT_NE(w.target("scripts/ui"), nullptr);
        EXPECT_EQ(w.target("scripts/ui")->executable, nullptr);
    });
}

TEST(ScriptBitcode, WithoutTheCompilerValidCachesStillLoad) {
    testkit::temp_dir home("km_bitcode");
    in_child(home.path(), [](world& w) {
        mount_two_targets(w);
        w.rebuild();
        // This first half fills the session cache that the second phase reads.
        ASSERT_EQ(compiles(), 2u);
    });
    // This program and the modules it loads, bcgen left out: the loader finds modules beside the
    // program.
    testkit::temp_dir alone("km_bitcode_alone");
    const std::string bin = testkit::bin_dir();
    // Links every module this test needs except bcgen.so into a folder of its own.
    for (const char* file : {"km_sys.so", "ozk.so", "bcexe.so"})
        ASSERT_EQ(symlink((bin + "/" + file).c_str(), (alone.path() + "/" + file).c_str()), 0) << file;
    const testkit::run_result copy =
        testkit::run_command("cp '" + bin + "/test_facilitator' '" + alone.path() + "/test_facilitator'");
    ASSERT_EQ(copy.code, 0) << copy.output;
    // Runs only the second phase, pointing it at the filled home, with stderr merged so the output
    // can be shown on failure.
    const testkit::run_result run =
        testkit::run_command("KM_BITCODE_NO_COMPILER_HOME='" + home.path() + "' '" + alone.path() +
                             "/test_facilitator' --gtest_filter=ScriptBitcode.WithoutTheCompilerPhase 2>&1");
    EXPECT_EQ(run.code, 0) << run.output;
    // Requiring exactly one passed test keeps a skipped phase from counting as a success.
    EXPECT_TRUE(testkit::contains(run.output, "[  PASSED  ] 1 test")) << run.output;
}

TEST(ScriptBitcode, FindFunctionByTargetAndScriptPath) {
    in_child([](world& w) {
        w.mount_text("scripts/ai/miner.c", SCRIPT_FILE_SOURCE, "export init_scripts_ai_miner\n");
        w.mount_text("scripts/ai/ore.c", SCRIPT_FILE_SOURCE, "export init_scripts_ai_ore\n");
        w.mount_text("scripts/aim/x.c", SCRIPT_FILE_SOURCE, "export init_scripts_aim_x\n");
        w.mount_text("scripts/boot.c", SCRIPT_FILE_SOURCE,
                     "export init_scripts_boot\nexport done_scripts_boot\n");
        w.rebuild();
        script_bitcode_state* s = &w.f.script_bitcode;
        const struct {
            const char* target;
            const char* function;
            u8 prefix;
            u64 expected;
        } cases[] = {
            {"scripts/ai", "init_", 0, 3}, {"scripts/ai/", "init_", 0, 3}, {"scripts", "init_", 0, 1},
            {"scripts/", "init_", 1, 4},   {"scripts/a", "init_", 0, 0},   {"scripts/a", "init_", 1, 3},
            {"scripts", "done_", 1, 1},    {"scripts", "other_", 1, 0},    {"", "init_", 1, 4},
        };
        for (const auto& c : cases) {
            void* out[8] = {};
            EXPECT_EQ(script_bitcode_find_function(s, c.target, c.function, c.prefix, out, 8), c.expected)
                << c.target << " " << c.function << " " << (int)c.prefix;
            // Capacity 0 still counts.
            EXPECT_EQ(script_bitcode_find_function(s, c.target, c.function, c.prefix, nullptr, 0),
                      c.expected);
        }
        void* out[2] = {};
        // The return value is the total number of matches, even when the output holds only the
        // first 2.
        ASSERT_EQ(script_bitcode_find_function(s, "scripts/ai", "init_", 0, out, 2), 3u);
        // Clears the earlier binding calls, so the calls made below are all that is recorded.
        hook<standin_bcexe_clear_calls_fn>("bcexe", "standin_bcexe_clear_calls")();
        // The stand-in's functions all have the type the bindings are called through.
        for (void* fn : out)
            ((initialize_pointers_fn)fn)(nullptr);
        // Returns the first match, miner's init, which is why the third recorded call repeats the
        // first.
        void* first = script_bitcode_get_function(s, "scripts/ai", "init_");
        ASSERT_NE(first, nullptr);
        ((initialize_pointers_fn)first)(nullptr);
        EXPECT_EQ(script_bitcode_get_function(s, "scripts/ai", "nothing_"), nullptr);
        const auto made = calls();
        ASSERT_EQ(made.size(), 3u);
        EXPECT_EQ(made[0].first, "init_scripts_ai_miner");
        EXPECT_EQ(made[1].first, "init_scripts_ai_ore");
        EXPECT_EQ(made[2].first, "init_scripts_ai_miner");
    });
}

TEST(ScriptBitcode, CompileStringsComeFromTheTablesAndOnlyTargetsWithScriptsCompile) {
    in_child([](world& w) {
        w.mount_text("scripts/ai/miner.c", SCRIPT_FILE_SOURCE, "export init_scripts_ai_miner\n");
        // A top-level table of compile strings, which is passed on to every target.
        w.mount("compile.strtbl", SCRIPT_FILE_STRING_TABLE, string_table({"DEBUG", "X=1"}));
        // A table whose only offset lies past its text contributes nothing.
        std::string bad = string_table({"AI"});
        // Offset 99 lies past the table's 3-byte text "AI\0".
        const u64 past = 99;
        std::memcpy(bad.data() + 8, &past, 8);
        w.mount("scripts/ai/compile.strtbl", SCRIPT_FILE_STRING_TABLE, bad);
        // scripts/notes has tables but no script, so it becomes a target that is never compiled;
        // only compile.strtbl counts as one of its sources.
        w.mount("scripts/notes/compile.strtbl", SCRIPT_FILE_STRING_TABLE, string_table({"N"}));
        w.mount("scripts/notes/other.strtbl", SCRIPT_FILE_STRING_TABLE, string_table({"O"}));
        w.rebuild();
        EXPECT_EQ(compiles(), 1u);
        // Only the top-level strings reach the compile; the table with the bad offset adds
        // nothing.
        EXPECT_EQ(last_input(), "sources=scripts/ai/miner.c headers= strings=DEBUG,X=1");
        EXPECT_EQ(w.target_names(), std::vector<std::string>({"scripts/ai", "scripts/notes"}));
        EXPECT_EQ(w.target("scripts/notes")->sources.count, 2u); // its table and the top-level one
        EXPECT_EQ(w.target("scripts/notes")->executable, nullptr);
    });
}

// Tables handed out unchecked: only strings that end inside the table file's bytes are used.
TEST(ScriptBitcode, CompileStringsAreReadOnlyWithinTheTableFile) {
    in_child([](world& w) {
        hook<standin_ozk_set_stringtable_unchecked_fn>("ozk", "standin_ozk_set_stringtable_unchecked")(1);
        w.mount_text("a/s.c", SCRIPT_FILE_SOURCE, "export f\n");
        w.mount_text("b/s.c", SCRIPT_FILE_SOURCE, "export f\n");
        w.mount_text("c/s.c", SCRIPT_FILE_SOURCE, "export f\n");
        std::string past = string_table({"OK", "GONE"});
        const u64 far = 1u << 20;
        // Byte 16 holds the second offset: 8 bytes of count, then the first offset.
        std::memcpy(past.data() + 16, &far, 8); // the second string lies far outside
        w.mount("a/compile.strtbl", SCRIPT_FILE_STRING_TABLE, past);
        std::string open_end = string_table({"OK", "CUT"});
        // Drops the final '\0', so "CUT" runs to the end of the file.
        open_end.pop_back(); // the last string runs to the file's end without its terminator
        w.mount("b/compile.strtbl", SCRIPT_FILE_STRING_TABLE, open_end);
        std::string many = string_table({"X"});
        // A count this large claims far more offsets than the file holds, and the expected
        // "strings=" shows the whole table, even "X", is dropped.
        const u64 count = ~0ull / 16;
        std::memcpy(many.data(), &count, 8); // more offsets than the file holds
        w.mount("c/compile.strtbl", SCRIPT_FILE_STRING_TABLE, many);
        const struct {
            const char* target;
            const char* strings;
        } cases[] = {{"a", "strings=OK"}, {"b", "strings=OK"}, {"c", "strings="}};
        w.rebuild();
        // The first rebuild compiles all three targets; after that, each bump recompiles only its
        // own target, so last_input belongs to it.
        ASSERT_EQ(compiles(), 3u);
        for (const auto& c : cases) {
            w.bump((std::string(c.target) + "/s.c").c_str());
            w.rebuild();
            const std::string input = last_input();
            // Compares only the tail that starts at "strings=".
            EXPECT_EQ(input.substr(input.find("strings=")), c.strings) << c.target;
        }
    });
}

TEST(ScriptBitcode, EmptyScriptHandsOverNoText) {
    in_child([](world& w) {
        // Empty files are mounted through mount, with no terminator at all; the rebuild still
        // compiles once and finds miner's init.
        w.mount("scripts/ai/empty.c", SCRIPT_FILE_SOURCE, "");
        w.mount("scripts/shared/empty.h", SCRIPT_FILE_HEADER, "");
        w.mount_text("scripts/ai/miner.c", SCRIPT_FILE_SOURCE, "export init_scripts_ai_miner\n");
        w.rebuild();
        EXPECT_EQ(compiles(), 1u);
        EXPECT_NE(script_bitcode_get_function(&w.f.script_bitcode, "scripts/ai", "init_"), nullptr);
    });
}

TEST(ScriptBitcode, ACompileWithoutBitcodeLeavesNoExecutableAndIsTriedAgain) {
    // A bitcode of 4 GiB does not fit the 32-bit sizes of the cache and the runtime: refused
    // unread.
    for (const u8 failure : {STANDIN_BCGEN_NULL, STANDIN_BCGEN_NO_DATA, STANDIN_BCGEN_HUGE}) {
        // The failure mode is captured by value for the child to set.
        in_child([failure](world& w) {
            w.mount_text("scripts/ai/miner.c", SCRIPT_FILE_SOURCE, kMiner);
            w.rebuild();
            ASSERT_EQ(compiles(), 1u);
            auto* set_failure = hook<standin_bcgen_set_failure_fn>("bcgen", "standin_bcgen_set_failure");
            set_failure(failure);
            w.bump("scripts/ai/miner.c");
            const u64 bound = calls().size();
            w.rebuild();
            EXPECT_EQ(compiles(), 2u);
            EXPECT_EQ(w.target("scripts/ai")->executable, nullptr) << (int)failure;
            // A failed compile binds nothing.
            EXPECT_EQ(calls().size(), bound);
            // No executable is left alive in bcexe, so the one from the first build was released
            // as well.
            EXPECT_EQ(hook<standin_bcexe_live_fn>("bcexe", "standin_bcexe_live")(), 0u);
            set_failure(STANDIN_BCGEN_OK);
            // No bump here: the target has no executable, so the rebuild compiles it again.
            w.rebuild();
            EXPECT_EQ(compiles(), 3u);
            EXPECT_NE(w.target("scripts/ai")->executable, nullptr);
        });
    }
}

TEST(ScriptBitcode, StringTablesAreReadOnlyWithinTheirBytes) {
    in_child([](world& w) {
        // Returns a copy of the bytes with one 8-byte word overwritten at the given position.
        auto with = [](std::string bytes, u64 at, u64 value) {
            std::memcpy(bytes.data() + at, &value, 8);
            return bytes;
        };
        const std::string good = string_table({"A", "BC"});
        std::string unterminated = good;
        unterminated.pop_back();
        const struct {
            const char* name;
            std::string bytes;
            u8 read;
        } cases[] = {
            {"good", good, 1},
            {"empty", string_table({}), 1},
            {"short", std::string(7, '\0'), 0},
            {"count past the file", with(good, 0, 1000), 0},
            {"huge count", with(good, 0, ~0ull / 4), 0},
            {"offset past the text", with(good, 16, 5), 0},
            {"unterminated", unterminated, 0},
        };
        for (const auto& c : cases) {
            w.mount(std::string("t/") + c.name, SCRIPT_FILE_STRING_TABLE, c.bytes);
            archive_index_entry e{};
            ASSERT_TRUE(
                g_ozk_api.ozk_archive_access_file(w.archive, (std::string("t/") + c.name).c_str(), &e));
            ozk_string_table table{};
            EXPECT_EQ(g_ozk_api.ozk_access_stringtable(&e, &table), c.read) << c.name;
            if (c.read == 0) {
                // A refused table leaves its count at 0.
                EXPECT_EQ(table.count, 0u) << c.name;
            }
        }
        archive_index_entry e{};
        ASSERT_TRUE(g_ozk_api.ozk_archive_access_file(w.archive, "t/good", &e));
        ozk_string_table table{};
        ASSERT_EQ(g_ozk_api.ozk_access_stringtable(&e, &table), 1);
        ASSERT_EQ(table.count, 2u);
        // Offsets are relative to base, the start of the text.
        EXPECT_STREQ(table.base + table.offsets[0], "A");
        EXPECT_STREQ(table.base + table.offsets[1], "BC");
    });
}

} // namespace
