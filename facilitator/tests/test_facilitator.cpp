// The facilitator hosted directly, as a game hosts it: archives found in two roots, copied and
// mounted through the ozk stand-in, listeners told before and after every refresh, the outside
// build command run as a real program. Each case runs in a forked child whose current folder is a
// fresh scratch folder, since the monitor works relative to the current folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "core/tests/support/testkit.h"
#include "facilitator/gamecore.h"
#include "facilitator/ozk_monitor.h"
#include "km_sys/filesystem.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "standin/common/ozk_file.h"
#include "standin/localization/localization_hooks.h"
#include "standin/ozk/ozk_hooks.h"

#if KM_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// ---- the child's world ----

core_context g_context;

// Looks a function up by its exported name in a library already loaded into g_context and casts it
// to F. Nothing checks that the function really has type F, so each caller names the matching _fn
// type for the function it asks for.
template <class F> F* hook(const char* library, const char* name) {
    return (F*)library_find_function(&g_context.libraries, library, name);
}

void load_standins() {
    // These are static so the argument array handed to sys_set_argc_argv stays valid after this
    // function returns.
    static char program[] = "test_facilitator";
    static char* argv[] = {program, nullptr};
    sys_set_argc_argv(1, argv);
    // The context must be initialised before the libraries are loaded into it. g_core points at it
    // only once it is set up.
    core_context_init(&g_context);
    g_core = &g_context;
    for (const char* name : {"ozk", "localization"}) {
        const char* const* dependencies = nullptr;
        // On failure, ASSERT_TRUE returns from load_standins only, not from the test. in_scratch
        // therefore checks HasFatalFailure before it runs the body.
        ASSERT_TRUE(library_load_one(&g_context.libraries, name, 0, &dependencies)) << name;
    }
    // Binding needs the library already loaded so that library_find can find it. This fills the
    // global tables that the helpers below, such as loaded and member_text, call through.
    ozk_api_bind(&g_ozk_api, library_find(&g_context.libraries, "ozk"));
    localization_api_bind(&g_localization_api, library_find(&g_context.libraries, "localization"));
}

void unload_standins() {
    // Destroys the context first, then empties the global pointer and both tables. After this,
    // nothing in the child refers to the unloaded libraries when the leak check runs.
    core_context_destroy(&g_context);
    g_core = nullptr;
    g_ozk_api = {};
    g_localization_api = {};
}

// Runs the body in a child process inside a scratch folder; the test fails when the child reports
// a failure (its messages reach the same output) or ends abnormally.
void in_scratch(const std::function<void()>& body) {
    // The scratch folder is made in the parent, before the fork. The child calls _exit, which runs
    // no destructors, so only the parent's object outlives the child.
    testkit::temp_dir scratch("km_facilitator");
    // Flushing before the fork keeps buffered output from being copied into the child and printed
    // twice.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Starts as a failure, so a child that cannot enter the scratch folder reports failure.
        int code = 1;
        if (chdir(scratch.path().c_str()) == 0) {
            load_standins();
            // The body is skipped when loading the libraries already failed fatally.
            if (!testing::Test::HasFatalFailure()) body();
            unload_standins();
#if KM_TEST_ASAN
            // The recoverable check runs after unload_standins, so memory still held by the
            // context is not counted. It returns non-zero when leaks are found.
            if (__lsan_do_recoverable_leak_check() != 0) ADD_FAILURE() << "leaks";
#endif
            // The child's exit code carries its gtest verdict back to the parent.
            code = testing::Test::HasFailure() ? 1 : 0;
        }
        // _exit does not flush stdio buffers, so both streams are flushed by hand. Without this,
        // the child's messages could be lost.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal never reaches _exit; this reports which signal ended it.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Writes a one-member archive at path, creating its folders first. It then sets both of the file's
// times to mtime seconds.
void write_archive(const std::string& path, const std::string& member, const std::string& bytes, i64 mtime) {
    filesystem_create_directories_in_path(path.c_str());
    ASSERT_TRUE(ozk_file_write(path.c_str(), {{member, 2, std::vector<u8>(bytes.begin(), bytes.end())}}));
    // utimensat takes the access time first and the modification time second. Each test passes a
    // new value when it rewrites an archive, so the rewrite differs in last-modified time from
    // what the monitor saw before.
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string member_text(ozk_archive* archive, const char* path) {
    archive_index_entry e{};
    if (!g_ozk_api.ozk_archive_access_file(archive, path, &e)) return "<none>";
    return std::string((const char*)e.data, e.size);
}

bool loaded(const facilitator_gamecore& f, const char* path) {
    return g_ozk_api.ozk_archive_is_loaded(f.archive, path) != 0;
}

u64 archive_files() {
    standin_ozk_stats stats{};
    // Reads the counter through the exported function found by hook. The tests compare it with the
    // number of archive files expected to be mounted.
    hook<standin_ozk_stats_get_fn>("ozk", "standin_ozk_stats_get")(&stats);
    return stats.archive_files;
}

standin_localization_counts localization_counts(localization_manager* manager) {
    standin_localization_counts counts{};
    hook<standin_localization_counts_get_fn>("localization", "standin_localization_counts_get")(manager,
                                                                                                &counts);
    return counts;
}

u64 count_of(const std::string& text, const std::string& part) {
    u64 n = 0;
    // The next search starts one past the last match, so overlapping matches count. For example,
    // "aa" in "aaa" counts 2.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Listeners record "<name>:<phase>"; the first also notes whether the newest sounds copy exists.
std::vector<std::string> g_events;
std::string g_watched_copy;
// Holds one entry per call of the "first" listener while g_watched_copy is set. This records
// whether the copy existed at that phase.
std::vector<bool> g_copy_present;

void listener(void* user, u8 phase) {
    // user is always a C string name here, and phase is printed as a number. A refresh with
    // listeners "first" and "second" records "first:1", "second:1", "first:0", "second:0".
    g_events.push_back(std::string((const char*)user) + ":" + std::to_string(phase));
    if (!g_watched_copy.empty() && std::strcmp((const char*)user, "first") == 0)
        g_copy_present.push_back(testkit::file_exists(g_watched_copy));
}

void set_option_values(const char* long_name, std::vector<const char*> values) {
    command_option_handle handle{};
    command_option_find(&handle, long_name);
    // On failure, ASSERT_NE returns from this helper only.
    ASSERT_NE(handle.option, nullptr) << long_name << " is registered by its stand-in";
    // With no values, the option is marked as given, like a flag. Otherwise it gets exactly these
    // values.
    if (values.empty()) {
        command_option_set_given(&handle, 1);
    } else {
        command_option_values_release(
            command_option_set_values_cstr(&handle, values.data(), (u32)values.size()));
    }
}

// What reaches the print callbacks, by stream (0 standard output, 1 errors).
std::string g_streams[2];
void collect_streams(void*, const char* text, u64 length, bool is_error) {
    // Text flagged as an error goes to g_streams[1]; everything else goes to g_streams[0].
    g_streams[is_error ? 1 : 0].append(text, length);
}
void start_collecting() {
    // Nothing puts this callback back. The child process ends after the body anyway.
    sys_printf_remove_callback(sys_printf_callback_stdout); // keep the test's own output short
    g_streams[0].clear();
    g_streams[1].clear();
    sys_printf_add_callback(collect_streams, nullptr);
}

// An object set up and created as a host does, watching no archive file; with a listener, that
// one registered after it and the event record cleared.
void create_without_archives(facilitator_gamecore* f, bool listen) {
    ozk_monitor_init(f);
    // No names and a count of zero. The tests show that this leaves "danger_zone/" as the only
    // root and runs no refresh.
    facilitator_create(f, nullptr, nullptr, 0);
    if (!listen) return;
    g_events.clear();
    // The listener is registered after create, so g_events holds only refreshes that happen later.
    facilitator_add_change_callback(f, listener, (void*)"first");
}

// ---- end to end ----

TEST(Facilitator, ArchivesInTwoRootsAreCopiedMountedAndAnnouncedOnEveryRefresh) {
    // The archives are created before facilitator_create, so its first refresh finds them.
    // unwatched.ozk is not in names, so its member must never appear.
    in_scratch([] {
        write_archive("data/game.ozk", "main/a.txt", "A1", 1000);
        write_archive("danger_zone/sounds.ozk", "sounds/s.bin", "S1", 1000);
        write_archive("danger_zone/unwatched.ozk", "other/u.bin", "U", 1000);

        facilitator_gamecore f{};
        // Init comes before the roots and create; f.archive exists right after init. The root
        // "data" is then stored with a trailing '/'. It is listed before the "danger_zone/" root
        // that create adds.
        ozk_monitor_init(&f);
        ASSERT_NE(f.archive, nullptr);
        ozk_monitor_add_root(&f, "data");
        const char* names[] = {"game.ozk", "sounds.ozk", "extra.ozk"};
        // extra.ozk exists in neither root. Because it is optional, its absence is never logged as
        // "Required archive".
        const u8 optional[] = {0, 0, 1};
        testkit::print_capture log;
        facilitator_create(&f, names, optional, 3);

        // Roots in order, the own listener first, the first refresh done at once.
        ASSERT_EQ(f.archive_roots.count, 2u);
        EXPECT_STREQ(small_string_cstr(&f.archive_roots.data[0]), "data/");
        EXPECT_STREQ(small_string_cstr(&f.archive_roots.data[1]), "danger_zone/");
        ASSERT_EQ(f.change_callbacks.count, 1u);
        EXPECT_EQ(f.change_callbacks.data[0].user, &f);
        // game.ozk, the main archive, is copied to its own name in the current folder. Other
        // archives get numbered copies under temp_archives, starting at 01.
        EXPECT_TRUE(testkit::file_exists("game.ozk"));
        EXPECT_TRUE(testkit::file_exists("temp_archives/sounds_01.ozk"));
        EXPECT_TRUE(loaded(f, "game.ozk"));
        EXPECT_TRUE(loaded(f, "temp_archives/sounds_01.ozk"));
        EXPECT_FALSE(loaded(f, "extra.ozk"));
        EXPECT_EQ(member_text(f.archive, "main/a.txt"), "A1");
        EXPECT_EQ(member_text(f.archive, "sounds/s.bin"), "S1");
        EXPECT_EQ(member_text(f.archive, "other/u.bin"), "<none>");
        ASSERT_NE(f.localization, nullptr);
        // The localization object is created after the first refresh, so that refresh is not
        // counted as a reload.
        EXPECT_EQ(localization_counts(f.localization).reloads, 0u) << "made after the first refresh";
        // Two archive files: game.ozk and sounds_01.ozk.
        EXPECT_EQ(archive_files(), 2u);

        g_events.clear();
        facilitator_add_change_callback(&f, listener, (void*)"first");
        // Within each phase, listeners are called in the order they were added, after the
        // facilitator's own listener.
        facilitator_add_change_callback(&f, listener, (void*)"second");

        // Two changes of sounds.ozk: a new numbered copy each, made between the two phases.
        for (int version = 2; version <= 3; ++version) {
            // Versions 2 and 3 give copies sounds_02 and sounds_03. The increasing mtime (1002,
            // 1003) marks each rewrite as a change.
            const std::string copy = "temp_archives/sounds_0" + std::to_string(version) + ".ozk";
            g_watched_copy = copy;
            g_copy_present.clear();
            write_archive("danger_zone/sounds.ozk", "sounds/s.bin", "S" + std::to_string(version),
                          1000 + version);
            ozk_monitor_refresh(&f);
            // false at phase 1 and true at phase 0 shows the copy is made between the two phases.
            EXPECT_EQ(g_copy_present, (std::vector<bool>{false, true})) << copy;
            EXPECT_TRUE(loaded(f, copy.c_str()));
            EXPECT_EQ(member_text(f.archive, "sounds/s.bin"), "S" + std::to_string(version));
        }
        g_watched_copy.clear();
        for (const char* copy :
             {"temp_archives/sounds_01.ozk", "temp_archives/sounds_02.ozk", "temp_archives/sounds_03.ozk"}) {
            // Older copies stay on disk and stay mounted. That makes four archive files: game.ozk
            // plus three sounds copies.
            EXPECT_TRUE(testkit::file_exists(copy)) << copy;
            EXPECT_TRUE(loaded(f, copy)) << copy;
        }
        EXPECT_EQ(archive_files(), 4u);

        // Nothing changed: both phases all the same, nothing mounted.
        ozk_monitor_refresh(&f);
        // Even with nothing changed, both phases are still announced, which shows in the expected
        // list below.
        EXPECT_EQ(archive_files(), 4u);

        // The main archive changed: copied over its own name, not mounted a second time.
        write_archive("data/game.ozk", "main/a.txt", "A2", 2000);
        ozk_monitor_refresh(&f);
        std::vector<ozk_file_member> main;
        ASSERT_TRUE(ozk_file_read("game.ozk", &main));
        ASSERT_EQ(main.size(), 1u);
        // The copy over the main archive's own name now holds the new text. Its file count is
        // unchanged because it is not mounted again.
        EXPECT_EQ(std::string(main[0].bytes.begin(), main[0].bytes.end()), "A2");
        EXPECT_EQ(archive_files(), 4u);

        std::vector<std::string> expected;
        // Four refreshes ran since the listeners were added: versions 2 and 3, the unchanged one,
        // and the main archive change.
        for (int refresh = 0; refresh < 4; ++refresh)
            expected.insert(expected.end(), {"first:1", "second:1", "first:0", "second:0"});
        EXPECT_EQ(g_events, expected);
        EXPECT_EQ(localization_counts(f.localization).reloads, 4u) << "once per phase 0 after create";
        EXPECT_EQ(count_of(log.text(), "Required archive"), 0u) << log.text();

        facilitator_destroy(&f);
        const facilitator_gamecore empty{};
        // destroy must reset every field. The whole object must then compare equal, byte for byte,
        // to a value-initialised one.
        EXPECT_EQ(std::memcmp(&f, &empty, sizeof(f)), 0) << "every field is empty";
    });
}

// ---- the monitor's edge cases ----

TEST(Facilitator, CopyNumbersCaseAndRootsFollowTheirRules) {
    in_scratch([] {
        write_archive("danger_zone/sounds.ozk", "s", "1", 1000);
        // Matching the main archive is case-sensitive, so Game.ozk gets a numbered copy like any
        // other archive.
        write_archive("danger_zone/Game.ozk", "g", "1", 1000);
        facilitator_gamecore f{};
        ozk_monitor_init(&f);
        const char* names[] = {"sounds.ozk", "Game.ozk"};
        // With no optional flags, every name is required.
        facilitator_create(&f, names, nullptr, 2);
        EXPECT_TRUE(loaded(f, "temp_archives/Game_01.ozk")) << "only game.ozk is the main archive";
        EXPECT_FALSE(testkit::file_exists("Game.ozk"));

        // The counter's low 16 bits, at least two digits.
        ozk_monitor_entry* sounds = &f.monitor_entries.data[0];
        struct row {
            u64 counter_before;
            const char* copy;
        };
        i64 mtime = 1001;
        // Traced cases: a counter of 99 becomes 100, which prints as three digits. 65535 becomes
        // 65536, whose low 16 bits are 0, giving "00". 65536 becomes 65537, whose low bits are 1,
        // giving "01".
        for (const row& r :
             {row{99, "temp_archives/sounds_100.ozk"}, row{65535, "temp_archives/sounds_00.ozk"},
              row{65536, "temp_archives/sounds_01.ozk"}}) {
            sounds->copy_counter = r.counter_before;
            // Each write gets a new mtime, starting at 1001, so every pass is a change.
            write_archive("danger_zone/sounds.ozk", "s", "x", mtime++);
            ozk_monitor_refresh(&f);
            EXPECT_STREQ(sounds->last_copy_path, r.copy);
            EXPECT_TRUE(testkit::file_exists(r.copy)) << r.copy;
            EXPECT_TRUE(loaded(f, r.copy)) << r.copy;
        }

        // Roots: a trailing '/' is added, an equal text is not listed twice; case matters.
        ozk_monitor_add_root(&f, "data");
        // "data" and "data/" give the same text, and "danger_zone/" is already listed, so neither
        // is added again. "Data/" differs in case and is added.
        ozk_monitor_add_root(&f, "data/");
        ozk_monitor_add_root(&f, "danger_zone/");
        ozk_monitor_add_root(&f, "Data/");
        std::vector<std::string> roots;
        for (u32 i = 0; i < f.archive_roots.count; ++i)
            roots.push_back(small_string_cstr(&f.archive_roots.data[i]));
        EXPECT_EQ(roots, (std::vector<std::string>{"danger_zone/", "data/", "Data/"}));
        facilitator_destroy(&f);
    });
}

// The main archive found in two roots is copied once, from the first; another archive found in
// both counts as two changes: both copies are made, and the entry's latest (the later root's) is
// the one mounted.
TEST(Facilitator, ArchivesFoundInTwoRootsInOneRefresh) {
    in_scratch([] {
        write_archive("data/game.ozk", "main/a.txt", "first root", 1000);
        write_archive("danger_zone/game.ozk", "main/a.txt", "second root", 2000);
        write_archive("data/sounds.ozk", "sounds/s.bin", "first root", 1000);
        write_archive("danger_zone/sounds.ozk", "sounds/s.bin", "second root", 2000);
        facilitator_gamecore f{};
        ozk_monitor_init(&f);
        ozk_monitor_add_root(&f, "data");
        const char* names[] = {"game.ozk", "sounds.ozk"};
        // The "data" root is listed before "danger_zone/", so it is searched first.
        facilitator_create(&f, names, nullptr, 2);
        std::vector<ozk_file_member> main;
        ASSERT_TRUE(ozk_file_read("game.ozk", &main));
        ASSERT_EQ(main.size(), 1u);
        EXPECT_EQ(std::string(main[0].bytes.begin(), main[0].bytes.end()), "first root");
        // sounds.ozk was found in both roots and gets one copy per root, so the counter reaches 2.
        EXPECT_EQ(f.monitor_entries.data[1].copy_counter, 2u);
        EXPECT_TRUE(testkit::file_exists("temp_archives/sounds_01.ozk"));
        // The first copy stays on disk but is not mounted; only the entry's latest copy is
        // mounted.
        EXPECT_FALSE(loaded(f, "temp_archives/sounds_01.ozk"));
        EXPECT_TRUE(loaded(f, "temp_archives/sounds_02.ozk"));
        EXPECT_EQ(member_text(f.archive, "sounds/s.bin"), "second root");
        facilitator_destroy(&f);
    });
}

// A root holding more archive files than are watched (and more than 16) still yields all of
// them: the watched ones listed last by name, in both roots, are found, copied and mounted.
TEST(Facilitator, RootsHoldingManyUnwatchedArchivesStillYieldTheWatchedOnes) {
    in_scratch([] {
        // Twenty unwatched archives per root, forty in all. Names a100 to a119 sort before the
        // watched zz_ names.
        for (int i = 0; i < 20; ++i) {
            const std::string n = std::to_string(100 + i);
            write_archive("data/a" + n + ".ozk", "other/" + n, "U", 1000);
            write_archive("danger_zone/a" + n + ".ozk", "more/" + n, "U", 1000);
        }
        write_archive("data/zz_first.ozk", "first/f.bin", "F", 1000);
        write_archive("danger_zone/zz_second.ozk", "second/s.bin", "S", 1000);
        facilitator_gamecore f{};
        ozk_monitor_init(&f);
        ozk_monitor_add_root(&f, "data");
        const char* names[] = {"zz_first.ozk", "zz_second.ozk"};
        facilitator_create(&f, names, nullptr, 2);
        EXPECT_TRUE(loaded(f, "temp_archives/zz_first_01.ozk"));
        EXPECT_TRUE(loaded(f, "temp_archives/zz_second_01.ozk"));
        EXPECT_EQ(member_text(f.archive, "first/f.bin"), "F");
        EXPECT_EQ(member_text(f.archive, "second/s.bin"), "S");
        // Unwatched archives are never mounted, so only the two watched copies count.
        EXPECT_EQ(archive_files(), 2u);
        facilitator_destroy(&f);
    });
}

TEST(Facilitator, AddingKnownNamesRunsNoRefreshAndAFirstOccurrenceKeepsItsFlag) {
    in_scratch([] {
        facilitator_gamecore f{};
        create_without_archives(&f, true);
        const char* twice[] = {"dup.ozk", "dup.ozk"};
        // The first occurrence's flag (1) is kept, and the duplicate's 0 is ignored.
        const u8 flags[] = {1, 0};
        ozk_monitor_add_archives(&f, twice, flags, 2);
        ASSERT_EQ(f.monitor_entries.count, 1u);
        EXPECT_EQ(f.monitor_entries.data[0].optional, 1);
        // No file by that name exists in any root, so the entry is still marked as not seen.
        EXPECT_EQ(f.monitor_entries.data[0].last_modified, OZK_MONITOR_NOT_SEEN);
        // Adding one new name ran exactly one refresh.
        EXPECT_EQ(g_events, (std::vector<std::string>{"first:1", "first:0"}));
        g_events.clear();
        // A count of 1 passes only the first name, "dup.ozk", which is already known.
        ozk_monitor_add_archives(&f, twice, flags, 1);
        EXPECT_EQ(f.monitor_entries.count, 1u);
        EXPECT_TRUE(g_events.empty()) << "only known names: no refresh";

        // A name too long to be a mount path is not watched, and says so.
        testkit::print_capture log;
        // 1100 characters plus ".ozk" makes a 1104-character name.
        const std::string long_name = std::string(1100, 'a') + ".ozk";
        const char* too_long[] = {long_name.c_str()};
        ozk_monitor_add_archives(&f, too_long, nullptr, 1);
        EXPECT_EQ(f.monitor_entries.count, 1u);
        EXPECT_TRUE(log.contains("too long to mount")) << log.text();
        EXPECT_TRUE(g_events.empty());
        facilitator_destroy(&f);
    });
}

TEST(Facilitator, MissingArchivesAreReportedAfterEveryRefreshUnlessOptional) {
    in_scratch([] {
        // A listing slot too short for its path stays empty and is passed over.
        const std::string deep = "deep/" + std::string(240, 'd') + "/" + std::string(240, 'e') + "/";
        const std::string far_name = std::string(40, 'f') + ".ozk";
        write_archive(deep + far_name, "far", "1", 1000);
        facilitator_gamecore f{};
        ozk_monitor_init(&f);
        ozk_monitor_add_root(&f, deep.c_str());
        testkit::print_capture log;
        const char* names[] = {"missing.ozk", "maybe.ozk", far_name.c_str()};
        const u8 optional[] = {0, 1, 0};
        // create runs one refresh and the next line runs another. Each missing required archive is
        // therefore reported twice.
        facilitator_create(&f, names, optional, 3);
        ozk_monitor_refresh(&f);
        const std::string text = log.text();
        // When nothing was ever copied, last_copy_path is the archive's own name.
        EXPECT_EQ(count_of(text, "Required archive 'missing.ozk' not mounted, last_copy_path = missing.ozk"),
                  2u)
            << text;
        EXPECT_EQ(count_of(text, "Required archive '" + far_name + "' not mounted"), 2u) << text;
        EXPECT_EQ(count_of(text, "maybe.ozk"), 0u) << text;
        // Nothing was copied, so the temp_archives folder was never created.
        EXPECT_FALSE(testkit::file_exists("temp_archives"));

        // An optional archive is mounted once a file exists at its mount path.
        write_archive("maybe.ozk", "m", "1", 1000);
        // maybe.ozk is written in the current folder, where its mount path points. The next
        // refresh mounts it.
        ozk_monitor_refresh(&f);
        EXPECT_TRUE(loaded(f, "maybe.ozk"));
        facilitator_destroy(&f);
    });
}

// A copy that fails is logged, its new path is not mounted, and the next refresh tries again.
TEST(Facilitator, FailedCopyIsLoggedNotMountedAndRetried) {
    in_scratch([] {
        write_archive("danger_zone/sounds.ozk", "sounds/s.bin", "S1", 1000);
        // A plain file named temp_archives stands where the copy folder must go, so creating the
        // copy fails.
        ASSERT_TRUE(testkit::write_file("temp_archives", "a file where the folder goes"));
        facilitator_gamecore f{};
        ozk_monitor_init(&f);
        testkit::print_capture log;
        const char* names[] = {"sounds.ozk"};
        facilitator_create(&f, names, nullptr, 1);
        EXPECT_TRUE(log.contains("Copying 'danger_zone/sounds.ozk' to 'temp_archives/sounds_01.ozk' failed"))
            << log.text();
        EXPECT_FALSE(loaded(f, "temp_archives/sounds_01.ozk"));
        EXPECT_EQ(member_text(f.archive, "sounds/s.bin"), "<none>");
        EXPECT_TRUE(log.contains("Required archive 'sounds.ozk' not mounted, last_copy_path = sounds.ozk"));
        EXPECT_EQ(archive_files(), 0u);

        // Once the file is removed, the unchanged archive is copied on the next refresh.
        ASSERT_EQ(unlink("temp_archives"), 0);
        ozk_monitor_refresh(&f);
        EXPECT_TRUE(loaded(f, "temp_archives/sounds_01.ozk")) << "the same change, copied now";
        EXPECT_EQ(member_text(f.archive, "sounds/s.bin"), "S1");
        // The retry reuses number 01 and the counter ends at 1, so the failed attempt used up no
        // number.
        EXPECT_EQ(f.monitor_entries.data[0].copy_counter, 1u);
        facilitator_destroy(&f);
    });
}

// ---- the build command ----

TEST(Facilitator, CreateWithoutArchivesAndVerification) {
    in_scratch([] {
        // The option is marked as given with no values. The test expects exactly one verify after
        // create.
        set_option_values("localization-verify", {});
        facilitator_gamecore f{};
        create_without_archives(&f, false);
        ASSERT_EQ(f.archive_roots.count, 1u);
        EXPECT_STREQ(small_string_cstr(&f.archive_roots.data[0]), "danger_zone/");
        ASSERT_EQ(f.change_callbacks.count, 1u);
        // The only listener is the facilitator's own, facilitator_on_archives_changed.
        EXPECT_EQ((void*)f.change_callbacks.data[0].fn, (void*)facilitator_on_archives_changed);
        ASSERT_NE(f.localization, nullptr);
        const standin_localization_counts counts = localization_counts(f.localization);
        EXPECT_EQ(counts.verifies, 1u);
        EXPECT_EQ(counts.reloads, 0u) << "no refresh ran";
        facilitator_destroy(&f);
    });
}

// Runs in the test process itself, without in_scratch. Nothing here touches the libraries or the
// file system.
TEST(Facilitator, ListenersAreKeptOncePerFunctionAndUser) {
    facilitator_gamecore f{};
    facilitator_add_change_callback(&f, listener, (void*)"first");
    facilitator_add_change_callback(&f, listener, (void*)"first");
    facilitator_add_change_callback(&f, listener, (void*)"second");
    // Adding the same function and user a second time is ignored, so two listeners remain.
    ASSERT_EQ(f.change_callbacks.count, 2u);
    EXPECT_STREQ((const char*)f.change_callbacks.data[0].user, "first");
    EXPECT_STREQ((const char*)f.change_callbacks.data[1].user, "second");
    facilitator_destroy(&f);
    // After destroy, the listener list no longer points at storage.
    EXPECT_EQ(f.change_callbacks.data, nullptr);
}

TEST(Facilitator, ReloadRefreshesOnlyAfterASuccessfulBuild) {
    in_scratch([] {
        facilitator_gamecore f{};
        create_without_archives(&f, true);

        {
            testkit::print_capture log;
            reload_archives(&f);
            // Without a build command, exactly one log line is printed and no refresh runs.
            EXPECT_EQ(count_of(log.text(), "\n"), 1u) << log.text();
            EXPECT_TRUE(log.contains("Attempting to reload_archives(), but no build command registered"));
        }
        EXPECT_TRUE(g_events.empty());

        struct row {
            std::vector<const char*> words;
            bool refreshes;
        };
        // Only a program that runs and exits with 0 ("true") leads to a refresh. An exit of 1, a
        // program that cannot start, and an exit of 3 do not.
        const row rows[] = {
            {{"true"}, true},
            {{"false"}, false},
            {{"/nonexistent/build-tool", "x"}, false},
            {{"sh", "-c", "exit 3"}, false},
        };
        for (const row& r : rows) {
            g_events.clear();
            // Each call replaces the words set by the previous row.
            facilitator_set_build_command(&f, r.words.data(), r.words.size());
            reload_archives(&f);
            const std::vector<std::string> refreshed = {"first:1", "first:0"};
            EXPECT_EQ(g_events, r.refreshes ? refreshed : std::vector<std::string>()) << r.words[0];
        }

        // Fewer words drop the rest; none leaves only the log line.
        const char* three[] = {"a", "b", "c"};
        facilitator_set_build_command(&f, three, 3);
        const char* one[] = {"true"};
        facilitator_set_build_command(&f, one, 1);
        ASSERT_EQ(f.build_command.count, 1u);
        EXPECT_STREQ(small_string_cstr(&f.build_command.data[0]), "true");
        // A null list with a count of zero leaves no build command.
        facilitator_set_build_command(&f, nullptr, 0);
        g_events.clear();
        testkit::print_capture log;
        reload_archives(&f);
        EXPECT_TRUE(log.contains("no build command registered"));
        EXPECT_TRUE(g_events.empty());
        facilitator_destroy(&f);
    });
}

// Every word reaches the program as one argument, as given: no shell splits or unquotes anything.
TEST(Facilitator, BuildWordsAndOptionValuesArriveAsSingleWords) {
    in_scratch([] {
        // The values contain a space, quotes and an apostrophe, to show that none of them is split
        // or unquoted.
        set_option_values("ozk-only-include-files-with-ending", {"a b", "\"quoted\"", "it's", ".ozk"});
        facilitator_gamecore f{};
        create_without_archives(&f, false);
        // With sh -c, the fourth word "sh" becomes $0, and "$@" is the remaining words. Each
        // argument is printed inside <>, so the doubled space and the literal $HOME show they
        // arrived unchanged.
        const char* words[] = {"sh", "-c",         "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done",
                               "sh", "two  words", "$HOME"};
        facilitator_set_build_command(&f, words, 6);
        start_collecting();
        reload_archives(&f);
        sys_printf_remove_callback(collect_streams);
        // After the given words come the option name with "--" and then each of its values, every
        // one as its own argument.
        EXPECT_EQ(g_streams[0], "<two  words>\n<$HOME>\n<--ozk-only-include-files-with-ending>\n<a b>\n"
                                "<\"quoted\">\n<it's>\n<.ozk>\n");
        EXPECT_EQ(g_streams[1], "");
        facilitator_destroy(&f);
    });
}

// A mebibyte on each output stream at once: both pipes are read while the build runs, so neither
// side waits for the other, and every byte reaches its own print callbacks.
TEST(Facilitator, BuildOutputOnBothStreamsReachesThePrintCallbacks) {
    in_scratch([] {
        facilitator_gamecore f{};
        create_without_archives(&f, true);
        // Two pipelines run at once, one to standard error in the background and one to standard
        // output. Each writes 1048576 bytes, which is 1 << 20.
        const char* words[] = {"sh", "-c",
                               ("head -c 1048576 /dev/zero | tr '\\000' e >&2 & "
                                "head -c 1048576 /dev/zero | tr '\\000' o; wait")};
        facilitator_set_build_command(&f, words, 3);
        start_collecting();
        reload_archives(&f);
        sys_printf_remove_callback(collect_streams);
        EXPECT_EQ(g_streams[0], std::string(1u << 20, 'o'));
        EXPECT_EQ(g_streams[1], std::string(1u << 20, 'e'));
        // The build exits with 0 through wait, so one refresh follows.
        EXPECT_EQ(g_events, (std::vector<std::string>{"first:1", "first:0"}));
        facilitator_destroy(&f);
    });
}

} // namespace
