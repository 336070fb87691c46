// The order of the durable replace's system calls: the new file is synced before its rename and
// the folder after it. This program alone is linked with its syncs and renames wrapped, so each
// call is recorded (by the path it acts on) and then made as usual.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/tests/support/testkit.h"
#include "km_sys/replace/file_replace.h"

extern "C" int __real_fsync(int fd);
extern "C" int __real_fdatasync(int fd);
extern "C" int __real_renameat(int from_folder, const char* from, int to_folder, const char* to);
extern "C" int __real_renameat2(int from_folder, const char* from, int to_folder, const char* to,
                                unsigned flags);

namespace {

bool g_recording = false;
std::vector<std::string> g_calls;

std::string path_of(int fd) {
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof(path) - 1);
    return n > 0 ? std::string(path, (size_t)n) : std::string("?");
}

void record_sync(int fd) {
    if (g_recording) g_calls.push_back("sync " + path_of(fd));
}

} // namespace

// Either sync makes a file's bytes last; the folder needs a full one, which its path shows.
extern "C" int __wrap_fsync(int fd) {
    record_sync(fd);
    return __real_fsync(fd);
}
extern "C" int __wrap_fdatasync(int fd) {
    record_sync(fd);
    return __real_fdatasync(fd);
}
// The targets here are whole paths, so the names alone say what moved where.
extern "C" int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to) {
    if (g_recording) g_calls.push_back(std::string("rename ") + from + " " + to);
    return __real_renameat(from_folder, from, to_folder, to);
}
extern "C" int __wrap_renameat2(int from_folder, const char* from, int to_folder, const char* to,
                                unsigned flags) {
    if (g_recording) g_calls.push_back(std::string("rename ") + from + " " + to);
    return __real_renameat2(from_folder, from, to_folder, to, flags);
}

namespace {

class FileReplaceCalls : public ::testing::Test {
  protected:
    void SetUp() override { g_calls.clear(); }
    void TearDown() override { g_recording = false; }
    // The temporary file's name, from the rename that gives it its final name.
    static std::string renamed_from(const std::string& call) {
        const size_t first = call.find(' ') + 1;
        return call.substr(first, call.find(' ', first) - first);
    }
    testkit::temp_dir dir_{"km_file_replace_calls"};
};

TEST_F(FileReplaceCalls, TheNewFileIsSyncedBeforeTheRenameAndTheFolderAfter) {
    const std::string target = dir_ / "target";
    ASSERT_TRUE(testkit::write_file(target, "old"));
    g_recording = true;
    ASSERT_TRUE(km_file_replace_with(target.c_str(), "new", 3));
    g_recording = false;
    ASSERT_EQ(g_calls.size(), 3u) << testing::PrintToString(g_calls);
    const std::string temporary = renamed_from(g_calls[1]);
    EXPECT_EQ(temporary.rfind(dir_.path() + "/.kmtmp-", 0), 0u) << temporary;
    EXPECT_EQ(g_calls[0], "sync " + temporary);
    EXPECT_EQ(g_calls[1], "rename " + temporary + " " + target);
    EXPECT_EQ(g_calls[2], "sync " + dir_.path());
}

// A set syncs every new file before the first rename, and each target's folder after the last.
TEST_F(FileReplaceCalls, ASetSyncsEveryNewFileBeforeAnyRename) {
    const std::string first = dir_ / "one/first";
    const std::string second = dir_ / "two/second";
    ASSERT_TRUE(testkit::write_file(first, "old"));
    ASSERT_TRUE(testkit::write_file(second, "old"));
    km_file_replace files[2];
    ASSERT_TRUE(km_file_replace_open(&files[0], first.c_str()));
    ASSERT_TRUE(km_file_replace_open(&files[1], second.c_str()));
    const std::string temporaries[2] = {files[0].temporary, files[1].temporary};
    ASSERT_TRUE(km_file_replace_write(&files[0], "new", 3));
    ASSERT_TRUE(km_file_replace_write(&files[1], "new", 3));
    g_recording = true;
    ASSERT_TRUE(km_file_replace_commit_all(files, 2));
    g_recording = false;
    const std::vector<std::string> expected = {
        "sync " + temporaries[0],
        "sync " + temporaries[1],
        "rename " + temporaries[0] + " " + first,
        "rename " + temporaries[1] + " " + second,
        "sync " + dir_.path() + "/one",
        "sync " + dir_.path() + "/two",
    };
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(testkit::read_file(first), "new");
    EXPECT_EQ(testkit::read_file(second), "new");
}

} // namespace
