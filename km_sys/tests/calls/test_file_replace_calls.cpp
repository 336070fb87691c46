// The durable replace's system calls. This program alone is linked with the file-system calls
// the replace makes wrapped: each is recorded (syncs by the path they act on, renames by their
// names) and then made as usual, or, on a test's order, made to fail, held, or preceded by the
// process's death.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <fstream>
#include <string>
#include <vector>

#include "core/tests/support/testkit.h"
#include "km_sys/replace/file_replace.h"

extern "C" int __real_fsync(int fd);
extern "C" int __real_fdatasync(int fd);
extern "C" int __real_renameat(int from_folder, const char* from, int to_folder, const char* to);
extern "C" int __real_renameat2(int from_folder, const char* from, int to_folder, const char* to,
                                unsigned flags);
extern "C" int __real_linkat(int from_folder, const char* from, int to_folder, const char* to, int flags);
extern "C" int __real_unlinkat(int folder, const char* name, int flags);
extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __real_openat(int folder, const char* path, int flags, ...);
extern "C" ssize_t __real_write(int fd, const void* bytes, size_t size);
extern "C" int __real_flock(int fd, int operation);

namespace {

bool g_recording = false;
std::vector<std::string> g_calls;
// Calls that change something, counted from when kill_at is set; the process kills itself
// before the one of that number. A kill before a call that only reads is the same as one before
// the next call that changes something.
long g_kill_at = -1;
long g_changes = 0;
bool g_refuse_links = false; // links fail as on a file system without them
// A second rename to a name fails: the one that puts an old file back.
bool g_refuse_put_back = false;
std::vector<std::string> g_renamed_to;
std::string g_refuse_rename_to; // renames to this name fail
// Once a set's first new file has its name: a byte is written to hold_ready, then one read from
// hold_go.
int g_hold_ready = -1, g_hold_go = -1;

void before_change() {
    if (g_kill_at >= 0 && g_changes++ == g_kill_at) raise(SIGKILL);
}

std::string path_of(int fd) {
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof(path) - 1);
    return n > 0 ? std::string(path, (size_t)n) : std::string("?");
}

void record_sync(int fd) {
    if (g_recording) g_calls.push_back("sync " + path_of(fd));
}

std::string base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Records a rename, and holds it where a test asks; true when it is to fail.
bool before_rename(int folder, const char* from, const char* to) {
    if (g_recording)
        g_calls.push_back(std::string("rename ") +
                          (folder == AT_FDCWD ? from : path_of(folder) + "/" + from) + " " +
                          (folder == AT_FDCWD ? to : path_of(folder) + "/" + to));
    if (g_refuse_put_back) {
        if (std::find(g_renamed_to.begin(), g_renamed_to.end(), base_name(to)) != g_renamed_to.end())
            return true;
        g_renamed_to.push_back(base_name(to));
    }
    if (!g_refuse_rename_to.empty() && base_name(to) == g_refuse_rename_to) return true;
    return false;
}

// Holds the process after a set's first new file got its name, where a test asks.
int after_rename(const char* from, int result) {
    if (g_hold_ready >= 0 && base_name(from).rfind(".kmtmp-", 0) == 0) {
        char byte = 1;
        const bool held = __real_write(g_hold_ready, &byte, 1) == 1 && read(g_hold_go, &byte, 1) == 1;
        g_hold_ready = -1;
        if (!held) _exit(3);
    }
    return result;
}

int refuse_rename() {
    errno = EIO;
    return -1;
}

} // namespace

// Visible to the shared libraries too, which the linker may route through the wrappers.
#define WRAPPER __attribute__((visibility("default")))

// Either sync makes a file's bytes last; the folder needs a full one, which its path shows.
extern "C" WRAPPER int __wrap_fsync(int fd) {
    before_change();
    record_sync(fd);
    return __real_fsync(fd);
}
extern "C" WRAPPER int __wrap_fdatasync(int fd) {
    before_change();
    record_sync(fd);
    return __real_fdatasync(fd);
}
extern "C" WRAPPER int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to) {
    before_change();
    return before_rename(from_folder, from, to)
               ? refuse_rename()
               : after_rename(from, __real_renameat(from_folder, from, to_folder, to));
}
extern "C" WRAPPER int __wrap_renameat2(int from_folder, const char* from, int to_folder, const char* to,
                                        unsigned flags) {
    before_change();
    return before_rename(from_folder, from, to)
               ? refuse_rename()
               : after_rename(from, __real_renameat2(from_folder, from, to_folder, to, flags));
}
extern "C" WRAPPER int __wrap_linkat(int from_folder, const char* from, int to_folder, const char* to,
                                     int flags) {
    before_change();
    if (g_refuse_links) {
        errno = EPERM;
        return -1;
    }
    return __real_linkat(from_folder, from, to_folder, to, flags);
}
extern "C" WRAPPER int __wrap_unlinkat(int folder, const char* name, int flags) {
    before_change();
    return __real_unlinkat(folder, name, flags);
}
extern "C" WRAPPER int __wrap_open(const char* path, int flags, ...) {
    before_change();
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    return __real_open(path, flags, mode);
}
extern "C" WRAPPER int __wrap_openat(int folder, const char* path, int flags, ...) {
    before_change();
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    return __real_openat(folder, path, flags, mode);
}
extern "C" WRAPPER ssize_t __wrap_write(int fd, const void* bytes, size_t size) {
    before_change();
    return __real_write(fd, bytes, size);
}
extern "C" WRAPPER int __wrap_flock(int fd, int operation) {
    before_change();
    return __real_flock(fd, operation);
}

namespace {

class FileReplaceCalls : public ::testing::Test {
  protected:
    void SetUp() override { g_calls.clear(); }
    void TearDown() override {
        g_recording = g_refuse_links = g_refuse_put_back = false;
        g_refuse_rename_to.clear();
        g_renamed_to.clear();
        g_kill_at = -1;
    }
    // The temporary file's name, from the rename that gives it its final name.
    static std::string renamed_from(const std::string& call) {
        const size_t first = call.find(' ') + 1;
        return call.substr(first, call.find(' ', first) - first);
    }
    std::string p(const std::string& name) const { return dir_ / name; }
    // The names in the folder, sorted.
    std::vector<std::string> names(const std::string& folder = "") const {
        std::vector<std::string> found;
        DIR* d = opendir(p(folder).c_str());
        while (const dirent* e = d != nullptr ? readdir(d) : nullptr)
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) found.push_back(e->d_name);
        if (d != nullptr) closedir(d);
        std::sort(found.begin(), found.end());
        return found;
    }
    // Commits "<text> <name>" to each named target in the folder as one set.
    bool commit(std::initializer_list<const char*> targets, const char* text, u64* failed = nullptr,
                std::vector<std::string>* kept = nullptr) const {
        std::vector<km_file_replace> files(targets.size());
        size_t i = 0;
        for (const char* name : targets) {
            const std::string bytes = std::string(text) + " " + name;
            if (!km_file_replace_open(&files[i], p(name).c_str()) ||
                !km_file_replace_write(&files[i], bytes.data(), bytes.size()))
                return false;
            ++i;
        }
        const bool ok = km_file_replace_commit_all(files.data(), files.size(), failed);
        if (kept != nullptr)
            for (const km_file_replace& file : files)
                kept->push_back(file.kept);
        return ok;
    }
    // Whether the targets a, b and c hold the texts of one commit: "old" (c absent) or `text`.
    ::testing::AssertionResult whole(const char* text) const {
        const std::string a = testkit::read_file(p("a")), b = testkit::read_file(p("b"));
        const bool c = testkit::file_exists(p("c"));
        if (a == "old a" && b == "old b" && !c) return ::testing::AssertionSuccess();
        if (a == std::string(text) + " a" && b == std::string(text) + " b" && c &&
            testkit::read_file(p("c")) == std::string(text) + " c")
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "a: '" << a << "', b: '" << b << "', c "
                                             << (c ? "'" + testkit::read_file(p("c")) + "'" : "absent");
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

// A set syncs every new file, then its record in each folder and the folder, before the first
// rename, and each folder after the last; then the record goes.
TEST_F(FileReplaceCalls, ASetSyncsEveryNewFileAndItsRecordBeforeAnyRename) {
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
    ASSERT_EQ(g_calls.size(), 10u) << testing::PrintToString(g_calls);
    for (const char* folder : {"one", "two"}) {
        const std::string record = "sync " + dir_.path() + "/" + folder + "/.kmset-";
        EXPECT_TRUE(std::count_if(g_calls.begin() + 2, g_calls.begin() + 4,
                                  [&](const std::string& call) { return call.rfind(record, 0) == 0; }) == 1)
            << testing::PrintToString(g_calls);
    }
    const std::vector<std::string> expected = {
        "sync " + temporaries[0],
        "sync " + temporaries[1],
        g_calls[2],
        g_calls[3],
        "sync " + dir_.path() + "/one",
        "sync " + dir_.path() + "/two",
        "rename " + temporaries[0] + " " + first,
        "rename " + temporaries[1] + " " + second,
        "sync " + dir_.path() + "/one",
        "sync " + dir_.path() + "/two",
    };
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(testkit::read_file(first), "new");
    EXPECT_EQ(testkit::read_file(second), "new");
    EXPECT_EQ(names("one"), std::vector<std::string>{"first"});
    EXPECT_EQ(names("two"), std::vector<std::string>{"second"});
}

// A writer killed before any one of the calls of a set leaves the set to the next replace in its
// folder, a set or a single file: after it, a, b and c hold all their old bytes (c absent) or all
// their new ones, and nothing of the killed writer's is left. So too where links are refused,
// and the old files are moved to their kept names.
TEST_F(FileReplaceCalls, AKillBeforeAnyCallOfASetLeavesItWholeAfterTheNextReplace) {
    for (const bool links : {true, false}) {
        for (const bool next_is_set : {true, false}) {
            long kill_at = 0;
            for (;; ++kill_at) {
                SCOPED_TRACE(testing::Message()
                             << (links ? "links" : "no links") << ", next "
                             << (next_is_set ? "set" : "single") << ", killed before " << kill_at);
                ASSERT_LT(kill_at, 200);
                ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
                ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
                unlink(p("c").c_str());
                unlink(p("next").c_str());
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    g_refuse_links = !links;
                    std::vector<km_file_replace> files(3);
                    const char* targets[] = {"a", "b", "c"};
                    for (int i = 0; i < 3; ++i) {
                        const std::string bytes = std::string("new ") + targets[i];
                        if (!km_file_replace_open(&files[i], p(targets[i]).c_str()) ||
                            !km_file_replace_write(&files[i], bytes.data(), bytes.size()))
                            _exit(2);
                    }
                    g_kill_at = kill_at;
                    _exit(km_file_replace_commit_all(files.data(), files.size()) ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
                ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
                g_refuse_links = !links;
                if (next_is_set)
                    EXPECT_TRUE(commit({"next"}, "next"));
                else
                    EXPECT_TRUE(km_file_replace_with(p("next").c_str(), "next", 4));
                g_refuse_links = false;
                EXPECT_TRUE(whole("new"));
                const bool c = testkit::file_exists(p("c"));
                const std::vector<std::string> left = c ? std::vector<std::string>{"a", "b", "c", "next"}
                                                        : std::vector<std::string>{"a", "b", "next"};
                EXPECT_EQ(names(), left);
                if (!killed) break;
            }
            // The set made some calls before its last.
            EXPECT_GT(kill_at, 10);
        }
    }
}

// Where the file system refuses links, a set over existing targets still lands, and one that
// fails in the middle still puts every old file back.
TEST_F(FileReplaceCalls, WhereLinksAreRefusedASetStillLandsOrPutsBack) {
    ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
    ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
    g_refuse_links = true;
    EXPECT_TRUE(commit({"a", "b"}, "first"));
    EXPECT_EQ(testkit::read_file(p("a")), "first a");
    EXPECT_EQ(testkit::read_file(p("b")), "first b");
    EXPECT_TRUE(commit({"a", "b"}, "second"));
    EXPECT_EQ(testkit::read_file(p("a")), "second a");
    EXPECT_EQ(testkit::read_file(p("b")), "second b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    // The last rename fails, after the others.
    g_refuse_rename_to = "c";
    u64 failed = 0;
    EXPECT_FALSE(commit({"a", "new", "b", "c"}, "third", &failed));
    EXPECT_EQ(failed, 3u);
    EXPECT_EQ(testkit::read_file(p("a")), "second a");
    EXPECT_EQ(testkit::read_file(p("b")), "second b");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

// An old file that cannot be put back is never lost: the failure names where it is, no replace
// takes it for a dead writer's temporary, and the next replace in the folder puts it back.
TEST_F(FileReplaceCalls, AnOldFileThatCannotBePutBackIsNamedAndPutBackLater) {
    ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
    ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "links" : "no links");
        g_refuse_links = !links;
        g_refuse_put_back = true;
        g_refuse_rename_to = "c";
        u64 failed = 0;
        std::vector<std::string> kept;
        EXPECT_FALSE(commit({"a", "b", "c"}, "new", &failed, &kept));
        g_refuse_put_back = false;
        g_refuse_rename_to.clear();
        g_renamed_to.clear();
        EXPECT_EQ(failed, 2u);
        ASSERT_EQ(kept.size(), 3u);
        EXPECT_EQ(kept[0].rfind(dir_.path() + "/.kmkeep-", 0), 0u) << kept[0];
        EXPECT_EQ(testkit::read_file(kept[0]), "old a");
        EXPECT_EQ(testkit::read_file(kept[1]), "old b");
        EXPECT_EQ(kept[2], "");
        EXPECT_EQ(testkit::read_file(p("a")), "new a");
        EXPECT_TRUE(km_file_replace_with(p("other").c_str(), "other", 5));
        EXPECT_EQ(testkit::read_file(p("a")), "old a");
        EXPECT_EQ(testkit::read_file(p("b")), "old b");
        EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "other"}));
    }
}

// Two writers commit the same set at once; the first is held after its first rename until the
// second has finished or waits. The targets end all one writer's, and both succeed.
TEST_F(FileReplaceCalls, TwoSetsOverTheSameTargetsDoNotInterleave) {
    ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
    ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const auto writer = [&](const char* text, bool held) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        if (held) g_hold_ready = ready[1], g_hold_go = go[0];
        _exit(commit({"a", "b", "c"}, text) ? 0 : 1);
    };
    const pid_t first = writer("one", true);
    ASSERT_GT(first, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const pid_t second = writer("two", false);
    ASSERT_GT(second, 0);
    // The second writer ends, or waits for a lock the first holds.
    int status = 0;
    bool second_ended = false;
    const auto waiting = [&] {
        if (waitpid(second, &status, WNOHANG) == second) return second_ended = true;
        std::ifstream locks("/proc/locks");
        const std::string blocked = "-> FLOCK  ADVISORY  WRITE " + std::to_string(second) + " ";
        for (std::string line; std::getline(locks, line);)
            if (line.find(blocked) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(testkit::wait_until(waiting));
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    int first_status = 0;
    ASSERT_EQ(waitpid(first, &first_status, 0), first);
    if (!second_ended) {
        ASSERT_EQ(waitpid(second, &status, 0), second);
    }
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(second_ended) << "the second set did not wait";
    const bool ones = testkit::read_file(p("a")) == "one a";
    EXPECT_TRUE(whole(ones ? "one" : "two"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
}

} // namespace
