// The exported calls that build paths and lists in C++ containers, with every allocation of the
// calling thread failing: each gives its failure result, and no exception leaves km_sys.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <utility>
#include <string>

#include "core/tests/support/testkit.h"
#include "km_sys/filesystem.h"
#include "km_sys/process.h"

namespace {

// lstat does not follow symbolic links, so a link left behind counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Each test gets its own folder as working directory, TMPDIR and home path, so every path the
// calls build lands inside it.
class FailedAllocation : public ::testing::Test {
  protected:
    void SetUp() override {
        if (KM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer runtime keeps its own operator new";
        // Long enough that no path below fits a string's inline storage: each one allocates.
        root_ = dir_ / "a_folder_with_a_name_long_enough";
        // The 0700 mode keeps the folder to the current user, and the assert stops the test if the
        // folder cannot be made.
        ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
        ASSERT_TRUE(testkit::write_file(root_ + "/source.txt", "text"));
        const char* tmp = getenv("TMPDIR");
        // Whether TMPDIR was set is kept apart from its value. TearDown can then unset a variable
        // that was absent instead of setting it to empty text.
        saved_tmpdir_ = tmp != nullptr ? tmp : "";
        had_tmpdir_ = tmp != nullptr;
        setenv("TMPDIR", root_.c_str(), 1);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd_ = cwd;
        // Relative names such as new.txt then resolve inside the test folder.
        ASSERT_EQ(chdir(root_.c_str()), 0);
        filesystem_set_home_path(root_.c_str());
    }
    void TearDown() override {
        // When SetUp was skipped it changed nothing, so there is nothing to restore.
        if (KM_TEST_SANITIZED) return;
        filesystem_set_home_path(nullptr);
        if (had_tmpdir_)
            setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // Returns to the saved directory so the process is no longer inside the test folder.
        EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    }

    // Declared first, so the temporary folder exists before SetUp builds root_ from it, and it is
    // destroyed after the other members.
    testkit::temp_dir dir_{"km_no_memory"};
    std::string root_, saved_tmpdir_, saved_cwd_;
    bool had_tmpdir_ = false;
};

// A buffer text call (its capacity an i32 or a u32): 0 and an emptied buffer.
template <class Capacity> bool text_fails(i32 (*call)(char*, Capacity)) {
    // The template accepts both capacity types, and sizeof buffer converts to either. "untouched"
    // shows whether the call wrote an empty string.
    char buffer[256] = "untouched";
    i32 n;
    {
        // Allocations fail only while no_memory is in scope. The result is checked after the scope
        // ends, so the checks themselves can allocate.
        testkit::failing_new no_memory;
        n = call(buffer, sizeof buffer);
    }
    return n == 0 && buffer[0] == 0;
}

TEST_F(FailedAllocation, EachCallGivesItsFailureResult) {
    const std::string source = root_ + "/source.txt", mirror = root_ + "/mirror";
    const std::initializer_list<testkit::no_memory_case> cases = {
        {"filesystem_get_exe_path", [] { return text_fails(filesystem_get_exe_path); }},
        {"filesystem_get_exe_dir", [] { return text_fails(filesystem_get_exe_dir); }},
        {"filesystem_get_current_directory", [] { return text_fails(filesystem_get_current_directory); }},
        {"filesystem_get_temp_path", [] { return text_fails(filesystem_get_temp_path); }},
        {"filesystem_get_home_path", [] { return text_fails(filesystem_get_home_path); }},
        {"filesystem_get_session_path", [] { return text_fails(filesystem_get_session_path); }},
        {"filesystem_create_temp_filepath",
         [this] {
             const auto files = [this] {
                 // Counts the files the listing reports in root, before and after the call, so a
                 // file made despite the failure would show.
                 return filesystem_list_directory_files("", root_.c_str(), false, nullptr, nullptr, 0);
             };
             const u64 before = files();
             char buffer[256] = "untouched";
             i32 n;
             {
                 testkit::failing_new no_memory;
                 n = filesystem_create_temp_filepath("made_", buffer, sizeof buffer);
             }
             return n == 0 && buffer[0] == 0 && files() == before;
         }},
        {"filesystem_file_create",
         [this] {
             filesystem_file* file;
             {
                 testkit::failing_new no_memory;
                 // The check below looks for new.txt in root, where TMPDIR points.
                 file = filesystem_file_create("new.txt", FILESYSTEM_MODE_WRITE, FILESYSTEM_BASE_TEMP);
             }
             return file == nullptr && !exists(root_ + "/new.txt");
         }},
        {"filesystem_copy_file",
         [&] {
             const std::string copy = root_ + "/copy.txt";
             bool copied;
             {
                 testkit::failing_new no_memory;
                 copied = filesystem_copy_file(copy.c_str(), source.c_str(), false);
             }
             return !copied && !exists(copy);
         }},
        {"filesystem_file_create_new",
         [this] {
             const std::string log = root_ + "/run.log";
             char taken[256] = "untouched";
             filesystem_file* file;
             {
                 testkit::failing_new no_memory;
                 // Besides no file being made, the taken buffer must be emptied.
                 file = filesystem_file_create_new(log.c_str(), taken, sizeof taken);
             }
             return file == nullptr && taken[0] == 0 && !exists(root_ + "/run.log");
         }},
        {"filesystem_move_file_new",
         [&] {
             const std::string shot = root_ + "/shot.png";
             char taken[256] = "untouched";
             i32 reason;
             {
                 testkit::failing_new no_memory;
                 // The move must report ENOMEM, leave the source in place and create no target.
                 reason = filesystem_move_file_new(source.c_str(), shot.c_str(), taken, sizeof taken);
             }
             return reason == ENOMEM && taken[0] == 0 && exists(source) && !exists(shot);
         }},
        {"filesystem_create_directories_in_path",
         [this] {
             const std::string path = root_ + "/made/deeper/";
             {
                 testkit::failing_new no_memory;
                 // Even the first folder of the path must not have been made.
                 filesystem_create_directories_in_path(path.c_str());
             }
             return !exists(root_ + "/made");
         }},
        {"filesystem_mapped_file_create",
         [&] {
             filesystem_mapped_file* file;
             {
                 testkit::failing_new no_memory;
                 file = filesystem_mapped_file_create(source.c_str());
             }
             return file == nullptr;
         }},
        {"filesystem_list_directory_files",
         [this] {
             u64 n;
             {
                 testkit::failing_new no_memory;
                 n = filesystem_list_directory_files("", root_.c_str(), true, nullptr, nullptr, 0);
             }
             return n == 0;
         }},
        {"filesystem_mirror_directory",
         [&] {
             i32 result;
             {
                 testkit::failing_new no_memory;
                 result = filesystem_mirror_directory(mirror.c_str(), root_.c_str(), nullptr);
             }
             // A failed mirror gives 16 and creates no mirror folder.
             return result == 16 && !exists(mirror);
         }},
        {"filesystem_filetime_to_string",
         [] {
             char buffer[256] = "untouched";
             u64 n;
             {
                 testkit::failing_new no_memory;
                 // The long literal in the date format makes the formatted text too long for a
                 // string's inline storage.
                 n = filesystem_filetime_to_string(133000000000000000ull, buffer, sizeof buffer,
                                                   "yyyy-MM-dd 'and a literal long enough'", "HH:mm:ss");
             }
             return n == 0 && buffer[0] == 0;
         }},
        {"sys_exec",
         [] {
             char program[] = "true";
             // Likewise, the long argument makes the copies of the arguments allocate.
             char argument[] = "an_argument_long_enough_to_allocate";
             char* argv[] = {program, argument, nullptr};
             sys_exec_request request{};
             request.argv = argv;
             i32 code;
             {
                 testkit::failing_new no_memory;
                 code = sys_exec(&request);
             }
             // sys_exec reports -1 when it cannot run the request.
             return code == -1;
         }},
    };
    // Each lambda returns true only when its call gave its failure result and left no file behind.
    testkit::expect_no_memory_results(cases);
}

// Memory running out at any point of a copy or a mirror: the call fails or finishes, and leaves
// no descriptor open and no temporary file behind (a failed copy leaves no copy either).
TEST_F(FailedAllocation, CopiesThatRunOutPartWayLeaveNothingOpenOrBehind) {
    const auto open_descriptors = [] {
        // The entries of /proc/self/fd are this process's open descriptors. The iterator's own
        // descriptor is counted alike on both readings.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto temporaries = [this] {
        u64 n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
            n += entry.path().filename().string().find(".kmtmp-") != std::string::npos;
        return n;
    };
    const std::string source = root_ + "/source.txt", copy = root_ + "/copy.txt", mirror = root_ + "/mirror",
                      tree = root_ + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_TRUE(testkit::write_file(tree + "/file.txt", "text"));
    // A name of a set's record (a user's file, not a record) makes the copy's folder tidying list
    // it, so that memory can also run out there.
    ASSERT_TRUE(testkit::write_file(root_ + "/.kmset-0123456789abcdef", "not a record"));
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"filesystem_copy_file", [&] { return filesystem_copy_file(copy.c_str(), source.c_str(), false); }},
        {"filesystem_mirror_directory",
         [&] { return filesystem_mirror_directory(mirror.c_str(), tree.c_str(), nullptr) == 0; }},
    };
    for (const auto& [name, run] : calls) {
        SCOPED_TRACE(name);
        bool done = false;
        // Each round lets one more allocation succeed before the rest fail, so every allocation
        // point of the call fails once. The loop ends when the call finishes, with 1000 rounds as
        // a bound.
        for (u64 successes = 0; !done && successes < 1000; ++successes) {
            const auto descriptors = open_descriptors();
            {
                testkit::failing_new no_memory(successes);
                done = run();
            }
            // Checked after every round, whether the call finished or not.
            ASSERT_EQ(open_descriptors(), descriptors) << successes << " allocations allowed";
            ASSERT_EQ(temporaries(), 0u) << successes << " allocations allowed";
            // A failed copy must leave no partial copy.
            if (!done && std::string(name) == "filesystem_copy_file") {
                ASSERT_FALSE(exists(copy));
            }
        }
        EXPECT_TRUE(done);
    }
    // Both calls finished on some round, so their results exist.
    EXPECT_TRUE(exists(copy));
    EXPECT_TRUE(exists(mirror + "/file.txt"));
}

// Calls that now allocate nothing give the same answer with or without memory.
TEST_F(FailedAllocation, PathCallsWithoutAllocationsAnswerAsUsual) {
    // Baseline answers, taken while memory is available.
    const i32 type = power_get_current_power_type();
    const u8 percentage = power_get_remaining_battery_percentage();
    const std::string home = root_ + "/other_home_folder_with_a_long_name/";
    i32 type_without_memory;
    u8 percentage_without_memory;
    {
        testkit::failing_new no_memory;
        type_without_memory = power_get_current_power_type();
        percentage_without_memory = power_get_remaining_battery_percentage();
        // The home path is set while allocations fail; the read below shows that it took effect.
        filesystem_set_home_path(home.c_str());
    }
    EXPECT_EQ(type_without_memory, type);
    EXPECT_EQ(percentage_without_memory, percentage);
    char buffer[4096];
    ASSERT_GT(filesystem_get_home_path(buffer, sizeof buffer), 0);
    // The reported home path must contain the new home folder.
    EXPECT_TRUE(testkit::contains(buffer, home)) << buffer;
}

} // namespace
