// The durable replace's system calls. This program alone is linked with the file-system calls
// the replace makes wrapped: each is recorded (syncs by the path they act on, renames by their
// names) and then made as usual, or, on a test's order, made to fail, held, or preceded by the
// process's death or stop; its pauses can be made to pass at once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <fstream>
#include <functional>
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
extern "C" int __real_nanosleep(const struct timespec* pause, struct timespec* left);
extern "C" int __real_fchown(int fd, uid_t owner, gid_t group);
extern "C" int __real_fchmod(int fd, mode_t mode);
extern "C" int __real_acl_set_fd(int fd, acl_t acl);

namespace {

bool g_recording = false;
std::vector<std::string> g_calls;
std::vector<std::string> g_created; // while recording: "<path> <mode asked for, octal>" of each file created
// Calls that change something, counted from when kill_at is set; the process kills itself
// before the one of that number. A kill before a call that only reads is the same as one before
// the next call that changes something.
long g_kill_at = -1;
long g_changes = 0;
// The same for a call that fails with EIO instead.
long g_fail_at = -1;
long g_fail_changes = 0;
bool g_refuse_links = false; // links fail as on a file system without them
// A second rename to a name fails: the one that puts an old file back.
bool g_refuse_put_back = false;
std::vector<std::string> g_renamed_to;
std::string g_refuse_rename_to;  // renames to this name fail
int g_refuse_rename_error = EIO; // with this error (a put-back refused fails with EIO)
int g_refuse_locks = 0;          // locks fail with this error, as where the file system takes none
// Exclusive locks through a descriptor not open for writing fail with EBADF, as an NFS client's
// do (it emulates them with byte-range locks): a folder's among them.
bool g_locks_need_writing = false;
int g_refuse_access = 0; // owners, modes and access lists are refused with this error
// Syncs succeed without syncing: for sweeps of many kills, whose disk stays up.
bool g_skip_syncs = false;
std::string g_refuse_unlink_from; // removals of names that start so fail with EIO
// Before the lock on a set's record is taken: its mode becomes 0620, or it gets a second name.
enum class record_change { none, group_writable, linked };
record_change g_change_record = record_change::none;
bool g_record_changed = false;
// Once a set's first new file has its name: a byte is written to hold_ready, then one read from
// hold_go.
int g_hold_ready = -1, g_hold_go = -1;
bool g_stop_before_rename = false; // the process stops itself before a set's first target rename
// Pauses (a set waiting for a folder's lock): with fast_sleep they take no time and are counted; a
// byte goes to sleep_ready at the first.
bool g_fast_sleep = false;
long g_sleeps = 0;
int g_sleep_ready = -1;
std::function<void(long)> g_on_sleep; // with fast_sleep, called with the count of each pause
// Called before each rename with the names' last parts, and before each removal with the name's
// and "": a test may have another writer commit first, or fail the call with the errno it returns
// (0 for none). Not called for the calls it makes itself.
std::function<int(const std::string&, const std::string&)> g_on_change;
bool g_in_on_change = false;
bool g_refuse_exchange = false; // swaps of two names fail, as where the file system has none

// True when the call is to fail, with errno set.
bool before_change() {
    if (g_kill_at >= 0 && g_changes++ == g_kill_at) raise(SIGKILL);
    if (g_fail_at >= 0 && g_fail_changes++ == g_fail_at) {
        errno = EIO;
        return true;
    }
    return false;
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

// A rename that gives one of a set's new files its target's name (not one that puts a record in
// place, nor one that gives a temporary the name of the form used without file locks).
bool names_a_target(const char* from, const char* to) {
    return base_name(from).rfind(".kmtmp", 0) == 0 && base_name(to).rfind(".kmset", 0) != 0 &&
           base_name(to).rfind(".kmtmp", 0) != 0;
}

// The errno g_on_change gives the call, or 0.
int on_change(const char* name, const char* to) {
    if (!g_on_change || g_in_on_change) return 0;
    g_in_on_change = true;
    const int refused = g_on_change(base_name(name), to != nullptr ? base_name(to) : "");
    g_in_on_change = false;
    return refused;
}

// Records a rename, and holds it where a test asks; true when it is to fail.
bool before_rename(int folder, const char* from, const char* to) {
    if (g_recording)
        g_calls.push_back(std::string("rename ") +
                          (folder == AT_FDCWD ? from : path_of(folder) + "/" + from) + " " +
                          (folder == AT_FDCWD ? to : path_of(folder) + "/" + to));
    if (const int refused = on_change(from, to)) {
        errno = refused;
        return true;
    }
    if (g_refuse_put_back) {
        if (std::find(g_renamed_to.begin(), g_renamed_to.end(), base_name(to)) != g_renamed_to.end()) {
            errno = EIO;
            return true;
        }
        g_renamed_to.push_back(base_name(to));
    }
    if (!g_refuse_rename_to.empty() && base_name(to) == g_refuse_rename_to) {
        errno = g_refuse_rename_error;
        return true;
    }
    if (g_stop_before_rename && names_a_target(from, to)) {
        g_stop_before_rename = false;
        raise(SIGSTOP);
    }
    return false;
}

// Holds the process after a set's first new file got its name, where a test asks.
int after_rename(const char* from, const char* to, int result) {
    if (g_hold_ready >= 0 && names_a_target(from, to)) {
        char byte = 1;
        const bool held = __real_write(g_hold_ready, &byte, 1) == 1 && read(g_hold_go, &byte, 1) == 1;
        g_hold_ready = -1;
        if (!held) _exit(3);
    }
    return result;
}

// Fails with the errno before_rename chose.
int refuse_rename() {
    return -1;
}

} // namespace

// Visible to the shared libraries too, which the linker may route through the wrappers.
#define WRAPPER __attribute__((visibility("default")))

// Either sync makes a file's bytes last; the folder needs a full one, which its path shows.
extern "C" WRAPPER int __wrap_fsync(int fd) {
    if (before_change()) return -1;
    record_sync(fd);
    return g_skip_syncs ? 0 : __real_fsync(fd);
}
extern "C" WRAPPER int __wrap_fdatasync(int fd) {
    if (before_change()) return -1;
    record_sync(fd);
    return g_skip_syncs ? 0 : __real_fdatasync(fd);
}
extern "C" WRAPPER int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to) {
    if (before_change()) return -1;
    return before_rename(from_folder, from, to)
               ? refuse_rename()
               : after_rename(from, to, __real_renameat(from_folder, from, to_folder, to));
}
extern "C" WRAPPER int __wrap_renameat2(int from_folder, const char* from, int to_folder, const char* to,
                                        unsigned flags) {
    if (before_change()) return -1;
    if (g_refuse_exchange && (flags & RENAME_EXCHANGE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return before_rename(from_folder, from, to)
               ? refuse_rename()
               : after_rename(from, to, __real_renameat2(from_folder, from, to_folder, to, flags));
}
extern "C" WRAPPER int __wrap_linkat(int from_folder, const char* from, int to_folder, const char* to,
                                     int flags) {
    if (before_change()) return -1;
    if (g_refuse_links) {
        errno = EPERM;
        return -1;
    }
    return __real_linkat(from_folder, from, to_folder, to, flags);
}
extern "C" WRAPPER int __wrap_unlinkat(int folder, const char* name, int flags) {
    if (before_change()) return -1;
    if (!g_refuse_unlink_from.empty() && base_name(name).rfind(g_refuse_unlink_from, 0) == 0) {
        errno = EIO;
        return -1;
    }
    if (const int refused = on_change(name, nullptr)) {
        errno = refused;
        return -1;
    }
    return __real_unlinkat(folder, name, flags);
}
extern "C" WRAPPER int __wrap_open(const char* path, int flags, ...) {
    if (before_change()) return -1;
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    return __real_open(path, flags, mode);
}
extern "C" WRAPPER int __wrap_openat(int folder, const char* path, int flags, ...) {
    if (before_change()) return -1;
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    if (g_recording && (flags & O_CREAT) != 0) {
        char octal[16];
        snprintf(octal, sizeof octal, " %o", (unsigned)mode);
        g_created.push_back((folder == AT_FDCWD ? std::string() : path_of(folder) + "/") + path + octal);
    }
    return __real_openat(folder, path, flags, mode);
}
extern "C" WRAPPER ssize_t __wrap_write(int fd, const void* bytes, size_t size) {
    if (before_change()) return -1;
    return __real_write(fd, bytes, size);
}
extern "C" WRAPPER int __wrap_flock(int fd, int operation) {
    if (before_change()) return -1;
    if (g_locks_need_writing && (operation & LOCK_EX) != 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    if (g_refuse_locks != 0) {
        errno = g_refuse_locks;
        return -1;
    }
    if (g_change_record != record_change::none) {
        const std::string path = path_of(fd);
        if (base_name(path.c_str()).rfind(".kmset-", 0) == 0) {
            g_record_changed = g_change_record == record_change::linked
                                   ? link(path.c_str(), (path + ".link").c_str()) == 0
                                   : chmod(path.c_str(), 0620) == 0;
            g_change_record = record_change::none;
        }
    }
    return __real_flock(fd, operation);
}
extern "C" WRAPPER int __wrap_fchown(int fd, uid_t owner, gid_t group) {
    if (g_refuse_access != 0) {
        errno = g_refuse_access;
        return -1;
    }
    return __real_fchown(fd, owner, group);
}
extern "C" WRAPPER int __wrap_fchmod(int fd, mode_t mode) {
    if (g_refuse_access != 0) {
        errno = g_refuse_access;
        return -1;
    }
    return __real_fchmod(fd, mode);
}
extern "C" WRAPPER int __wrap_acl_set_fd(int fd, acl_t acl) {
    if (g_refuse_access != 0) {
        errno = g_refuse_access;
        return -1;
    }
    return __real_acl_set_fd(fd, acl);
}
extern "C" WRAPPER int __wrap_nanosleep(const struct timespec* pause, struct timespec* left) {
    if (g_sleep_ready >= 0) {
        char byte = 1;
        if (__real_write(g_sleep_ready, &byte, 1) != 1) _exit(3);
        g_sleep_ready = -1;
    }
    if (!g_fast_sleep) return __real_nanosleep(pause, left);
    ++g_sleeps;
    if (g_on_sleep) g_on_sleep(g_sleeps);
    return 0;
}

namespace {

// The names in the folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> found;
    DIR* d = opendir(folder.c_str());
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) found.push_back(e->d_name);
    if (d != nullptr) closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

class FileReplaceCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls.clear();
        g_created.clear();
    }
    void TearDown() override {
        g_recording = g_refuse_links = g_refuse_put_back = g_fast_sleep = false;
        g_sleeps = 0;
        g_on_sleep = nullptr;
        g_on_change = nullptr;
        g_refuse_exchange = false;
        g_refuse_rename_to.clear();
        g_refuse_rename_error = EIO;
        g_refuse_locks = g_refuse_access = 0;
        g_locks_need_writing = g_skip_syncs = false;
        g_refuse_unlink_from.clear();
        g_change_record = record_change::none;
        g_renamed_to.clear();
        g_kill_at = g_fail_at = -1;
    }
    // The temporary file's name, from the rename that gives it its final name.
    static std::string renamed_from(const std::string& call) {
        const size_t first = call.find(' ') + 1;
        return call.substr(first, call.find(' ', first) - first);
    }
    std::string p(const std::string& name) const { return dir_ / name; }
    std::vector<std::string> names(const std::string& folder = "") const { return names_in(p(folder)); }
    // Commits "<text> <name>" to each named target in the folder as one set.
    bool commit(std::initializer_list<const char*> targets, const char* text, u64* failed = nullptr,
                std::vector<std::string>* kept = nullptr, std::string* error = nullptr) const {
        std::vector<km_file_replace> files(targets.size());
        size_t i = 0;
        for (const char* name : targets) {
            const std::string bytes = std::string(text) + " " + name;
            if (!km_file_replace_open(&files[i], p(name).c_str()) ||
                !km_file_replace_write(&files[i], bytes.data(), bytes.size()))
                return false;
            ++i;
        }
        const bool ok = km_file_replace_commit_all(files.data(), files.size(), failed, error);
        if (kept != nullptr)
            for (const km_file_replace& file : files)
                kept->push_back(file.kept);
        return ok;
    }
    // Users a child may become (as root), and a group both may be given.
    static constexpr u32 OTHER_USER = 65534, SECOND_USER = 65533, GROUP = 65532;
    // Whether the targets a, b and c (b and c under the folder `second`) hold the texts of one
    // commit: "old" (c absent) or `text`.
    ::testing::AssertionResult whole(const char* text, const std::string& second = "") const {
        const std::string a = testkit::read_file(p("a")), b = testkit::read_file(p(second + "b"));
        const std::string c_path = p(second + "c");
        const bool c = testkit::file_exists(c_path);
        if (a == "old a" && b == "old b" && !c) return ::testing::AssertionSuccess();
        if (a == std::string(text) + " a" && b == std::string(text) + " b" && c &&
            testkit::read_file(c_path) == std::string(text) + " c")
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "a: '" << a << "', b: '" << b << "', c "
                                             << (c ? "'" + testkit::read_file(c_path) + "'" : "absent");
    }
    // Commits "new a" to `a` and "new b" to `b` as one set.
    static bool commit_pair(const std::string& a, const std::string& b, std::string* error = nullptr) {
        km_file_replace files[2];
        return km_file_replace_open(&files[0], a.c_str()) && km_file_replace_open(&files[1], b.c_str()) &&
               km_file_replace_write(&files[0], "new a", 5) && km_file_replace_write(&files[1], "new b", 5) &&
               km_file_replace_commit_all(files, 2, nullptr, error);
    }
    // A child that runs `body` and ends with 0 when it held.
    static pid_t in_child(const std::function<bool()>& body) {
        const pid_t pid = fork();
        if (pid == 0) _exit(body() ? 0 : 1);
        return pid;
    }
    // Runs `body`, a set, in a child killed once the set's first new file has its name: 0 then,
    // otherwise the child's exit code (77: it could not become another user).
    static int killed_after_first_rename(const std::function<bool()>& body) {
        int ready[2], go[2];
        if (pipe(ready) != 0) return -1;
        if (pipe(go) != 0) {
            close(ready[0]);
            close(ready[1]);
            return -1;
        }
        const pid_t child = in_child([&] {
            g_hold_ready = ready[1], g_hold_go = go[0];
            return body();
        });
        close(ready[1]); // a child that ends without holding ends the read
        char byte = 0;
        const bool held = child > 0 && read(ready[0], &byte, 1) == 1;
        if (held) kill(child, SIGKILL);
        int status = 0;
        if (child > 0) waitpid(child, &status, 0);
        for (int fd : {ready[0], go[0], go[1]})
            close(fd);
        if (held) return 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Commits "new <name>" to a, two/b and two/c under `folder` as one set in a child killed before
    // its change number `kill_at` (links refused where `links` is false): whether it was killed;
    // false too when it went through. A child that failed otherwise fails the test.
    static bool set_killed_at(const std::string& folder, long kill_at, bool links) {
        const pid_t child = fork();
        if (child == 0) {
            g_refuse_links = !links;
            std::vector<km_file_replace> files(3);
            const char* targets[] = {"a", "two/b", "two/c"};
            for (int i = 0; i < 3; ++i) {
                const std::string bytes = std::string("new ") + base_name(targets[i]);
                if (!km_file_replace_open(&files[i], (folder + "/" + targets[i]).c_str()) ||
                    !km_file_replace_write(&files[i], bytes.data(), bytes.size()))
                    _exit(2);
            }
            g_kill_at = kill_at;
            _exit(km_file_replace_commit_all(files.data(), files.size()) ? 0 : 1);
        }
        int status = 0;
        EXPECT_TRUE(child > 0 && waitpid(child, &status, 0) == child);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        return killed;
    }
    // Whether the child ends, with 0, within a few seconds; it is killed otherwise.
    static bool ends_soon(pid_t child) {
        int status = 0;
        if (testkit::wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }))
            return status == 0;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    testkit::temp_dir dir_{"km_file_replace_calls"};
};

// The new file is created for its user alone: no one else may open it even before it has its
// final mode.
TEST_F(FileReplaceCalls, TheNewFileIsSyncedBeforeTheRenameAndTheFolderAfter) {
    const std::string target = dir_ / "target";
    ASSERT_TRUE(testkit::write_file(target, "old"));
    g_recording = true;
    ASSERT_TRUE(km_file_replace_with(target.c_str(), "new", 3));
    g_recording = false;
    ASSERT_EQ(g_calls.size(), 3u) << testing::PrintToString(g_calls);
    const std::string temporary = renamed_from(g_calls[1]);
    EXPECT_EQ(temporary.rfind(dir_.path() + "/.kmtmp-", 0), 0u) << temporary;
    EXPECT_EQ(g_created, std::vector<std::string>{temporary + " 600"});
    EXPECT_EQ(g_calls[0], "sync " + temporary);
    EXPECT_EQ(g_calls[1], "rename " + temporary + " " + target);
    EXPECT_EQ(g_calls[2], "sync " + dir_.path());
}

// A set syncs every new file, then its record in each folder (written under a temporary name
// created for its user alone and renamed into place, the same name in both) and the folders,
// before the first rename; and each folder after the last; then the record goes.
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
    ASSERT_EQ(g_calls.size(), 12u) << testing::PrintToString(g_calls);
    const std::string record = base_name(g_calls[3].c_str());
    EXPECT_EQ(record.rfind(".kmset-", 0), 0u) << record;
    std::vector<std::string> expected = {"sync " + temporaries[0], "sync " + temporaries[1]};
    for (const char* folder : {"one", "two"}) {
        const std::string written = g_calls[expected.size()].substr(5);
        EXPECT_EQ(written.rfind(dir_.path() + "/" + folder + "/.kmtmp-", 0), 0u) << written;
        expected.push_back("sync " + written);
        expected.push_back("rename " + written + " " + dir_.path() + "/" + folder + "/" + record);
        // Created for its user alone: no one else may open it even before it has its final mode.
        EXPECT_EQ(std::count(g_created.begin(), g_created.end(), written + " 600"), 1)
            << testing::PrintToString(g_created);
    }
    for (const std::string& call :
         {"sync " + dir_.path() + "/one", "sync " + dir_.path() + "/two",
          "rename " + temporaries[0] + " " + first, "rename " + temporaries[1] + " " + second,
          "sync " + dir_.path() + "/one", "sync " + dir_.path() + "/two"})
        expected.push_back(call);
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(testkit::read_file(first), "new");
    EXPECT_EQ(testkit::read_file(second), "new");
    EXPECT_EQ(names("one"), std::vector<std::string>{"first"});
    EXPECT_EQ(names("two"), std::vector<std::string>{"second"});
}

// A writer killed before any one of the calls of a set over two folders (a in one, b and c in
// the other) leaves the set to the next replace in either folder, a set or a single file: after
// it, and after one in the other folder too, a, b and c hold all their old bytes (c absent) or all
// their new ones, and nothing of the killed writer's is left. So too where links are refused,
// and the old files are moved to their kept names.
TEST_F(FileReplaceCalls, AKillBeforeAnyCallOfASetLeavesItWholeAfterTheNextReplace) {
    for (const bool links : {true, false}) {
        for (const bool next_is_set : {true, false}) {
            for (const bool first_in_second_folder : {false, true}) {
                long kill_at = 0;
                for (;; ++kill_at) {
                    SCOPED_TRACE(testing::Message()
                                 << (links ? "links" : "no links") << ", next "
                                 << (next_is_set ? "set" : "single")
                                 << (first_in_second_folder ? " in b's folder first" : " in a's folder first")
                                 << ", killed before " << kill_at);
                    ASSERT_LT(kill_at, 400);
                    ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
                    ASSERT_TRUE(testkit::write_file(p("two/b"), "old b"));
                    unlink(p("two/c").c_str());
                    unlink(p("next").c_str());
                    unlink(p("two/next").c_str());
                    const bool killed = set_killed_at(dir_.path(), kill_at, links);
                    ASSERT_FALSE(HasFailure());
                    g_refuse_links = !links;
                    for (const std::string folder :
                         {first_in_second_folder ? "two/" : "", first_in_second_folder ? "" : "two/"}) {
                        if (next_is_set)
                            EXPECT_TRUE(commit({(folder + "next").c_str()}, "next"));
                        else
                            EXPECT_TRUE(km_file_replace_with(p(folder + "next").c_str(), "next", 4));
                        EXPECT_TRUE(whole("new", "two/"));
                    }
                    g_refuse_links = false;
                    EXPECT_EQ(names(), (std::vector<std::string>{"a", "next", "two"}));
                    const bool c = testkit::file_exists(p("two/c"));
                    const std::vector<std::string> in_two = c ? std::vector<std::string>{"b", "c", "next"}
                                                              : std::vector<std::string>{"b", "next"};
                    EXPECT_EQ(names("two"), in_two);
                    if (!killed) break;
                }
                // The set made some calls before its last.
                EXPECT_GT(kill_at, 10);
            }
        }
    }
}

// Where exclusive locks need a descriptor open for writing (an NFS client's), a set over two
// folders killed before any one of its calls, and the next replace (which finishes or puts back
// the set) killed before any one of its calls until the set is handled, end after one more
// replace in each folder as on a local disk: a, b and c all old (c absent) or all new, and nothing of the
// killed writers' left. The folders themselves cannot be locked there: the log says so.
TEST_F(FileReplaceCalls, WhereLocksNeedAFileOpenForWritingKilledSetsAndRecoveriesEndWhole) {
    g_locks_need_writing = g_skip_syncs = true;
    long kill_at = 0;
    for (;; ++kill_at) {
        ASSERT_LT(kill_at, 400);
        long recovery_kill_at = 0;
        bool killed = false;
        for (;; ++recovery_kill_at) {
            SCOPED_TRACE(testing::Message()
                         << "killed before " << kill_at << ", the recovery before " << recovery_kill_at);
            ASSERT_LT(recovery_kill_at, 400);
            ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
            ASSERT_TRUE(testkit::write_file(p("two/b"), "old b"));
            unlink(p("two/c").c_str());
            unlink(p("next").c_str());
            unlink(p("two/next").c_str());
            killed = set_killed_at(dir_.path(), kill_at, true);
            ASSERT_FALSE(HasFailure());
            const auto has_record = [&] {
                for (const std::string folder : {"", "two"})
                    for (const std::string& name : names(folder))
                        if (name.rfind(".kmset", 0) == 0) return true;
                return false;
            };
            const bool handling = has_record();
            const pid_t recovery = in_child([&] {
                g_kill_at = recovery_kill_at;
                return km_file_replace_with(p("next").c_str(), "next", 4);
            });
            int status = 0;
            ASSERT_EQ(waitpid(recovery, &status, 0), recovery);
            const bool recovery_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            const bool handled = !has_record();
            EXPECT_TRUE(recovery_killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
            for (const std::string folder : {"", "two/"}) {
                EXPECT_TRUE(km_file_replace_with(p(folder + "next").c_str(), "next", 4));
                EXPECT_TRUE(whole("new", "two/"));
            }
            EXPECT_EQ(names(), (std::vector<std::string>{"a", "next", "two"}));
            const bool c = testkit::file_exists(p("two/c"));
            EXPECT_EQ(names("two"), c ? (std::vector<std::string>{"b", "c", "next"})
                                      : (std::vector<std::string>{"b", "next"}));
            // Killed later, the recovery had already handled the set.
            if (!recovery_killed || !handling || handled) break;
        }
        if (!killed) break;
    }
    // The set made some calls before its last.
    EXPECT_GT(kill_at, 10);
    testkit::print_capture log;
    EXPECT_TRUE(commit({"a", "two/b"}, "last"));
    EXPECT_TRUE(commit({"a", "two/b"}, "last"));
    const std::string said = log.text();
    for (const std::string& folder : {dir_.path(), p("two")}) {
        const std::string line = "The folder " + folder + " cannot be locked (" + strerror(EBADF) + ")";
        const size_t at = said.find(line);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(line, at + 1), std::string::npos) << said;
    }
}

// Where exclusive locks need a descriptor open for writing, a killed writer's temporary is
// removed by the next replace, as on a local disk.
TEST_F(FileReplaceCalls, WhereLocksNeedAFileOpenForWritingAStaleTemporaryGoes) {
    g_locks_need_writing = true;
    ASSERT_TRUE(testkit::write_file(p("target"), "old"));
    // A writer that ends with its temporary written, before its commit.
    const pid_t writer = in_child([&] {
        km_file_replace r;
        if (km_file_replace_open(&r, p("target").c_str()) && km_file_replace_write(&r, "half", 4) &&
            km_file_replace_flush(&r))
            _exit(0);
        return false;
    });
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(names().size(), 2u);
    EXPECT_TRUE(km_file_replace_with(p("target").c_str(), "new", 3));
    EXPECT_EQ(testkit::read_file(p("target")), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

// A lock refused for another reason than its holder is never passed over in silence: a
// temporary its user may not write (given a read-only mode just before its writer was killed)
// can be locked only through a descriptor open for reading, which such a file system refuses;
// it stays, and the log names it once.
TEST_F(FileReplaceCalls, ALockRefusedOtherThanByItsHolderIsSaid) {
    ASSERT_TRUE(testkit::write_file(p("target"), "old"));
    ASSERT_EQ(chown(dir_.path().c_str(), OTHER_USER, OTHER_USER), 0);
    const auto as_other = [&](const std::function<bool()>& body) {
        const pid_t child = in_child([&] { return testkit::become_user(OTHER_USER) && body(); });
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if (!as_other([] { return true; })) GTEST_SKIP() << "the test cannot take other users' ids here";
    ASSERT_EQ(chown(p("target").c_str(), OTHER_USER, OTHER_USER), 0);
    ASSERT_TRUE(as_other([&] {
        km_file_replace r;
        if (km_file_replace_open(&r, p("target").c_str()) && fchmod(r.fd, 0400) == 0) _exit(0);
        return false;
    }));
    std::string temporary;
    for (const std::string& name : names())
        if (name.rfind(".kmtmp-", 0) == 0) temporary = p(name);
    ASSERT_NE(temporary, "");
    g_locks_need_writing = true;
    EXPECT_TRUE(as_other([&] {
        testkit::print_capture log;
        const bool ok = km_file_replace_with(p("target").c_str(), "new", 3) &&
                        km_file_replace_with(p("target").c_str(), "newer", 5) &&
                        testkit::file_exists(temporary);
        const std::string said = log.text();
        const size_t at = said.find(temporary + " as it is: its lock was refused (" + strerror(EBADF));
        return ok && at != std::string::npos && said.find(temporary, at + 1) == std::string::npos;
    }));
    EXPECT_EQ(testkit::read_file(p("target")), "newer");
}

// A commit that fails keeps the failing step's reason though removing its temporary fails too:
// the caller says why the file could not be written, not why the clean-up failed.
TEST_F(FileReplaceCalls, AFailedCommitKeepsItsReasonThoughTheCleanUpFails) {
    ASSERT_TRUE(testkit::write_file(p("target"), "old"));
    g_refuse_rename_to = "target";
    g_refuse_rename_error = ENOSPC;
    g_refuse_unlink_from = ".kmtmp-";
    errno = 0;
    EXPECT_FALSE(km_file_replace_with(p("target").c_str(), "new", 3));
    const int error = errno;
    g_refuse_rename_to.clear();
    g_refuse_unlink_from.clear();
    EXPECT_STREQ(strerror(error), "No space left on device");
    EXPECT_EQ(testkit::read_file(p("target")), "old");
    // Its temporary stayed; the next replace removes it.
    EXPECT_EQ(names().size(), 2u);
    EXPECT_TRUE(km_file_replace_with(p("target").c_str(), "new", 3));
    EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

// Where the file system keeps no owners, modes or access lists, a replace and a set commit with
// what it gives, and the log says so once for the folder and each of those it keeps none of.
TEST_F(FileReplaceCalls, WhereTheFileSystemKeepsNoModesCommitsGoOn) {
    for (const int refusal : {EPERM, EOPNOTSUPP}) {
        SCOPED_TRACE(strerror(refusal));
        testkit::temp_dir dir("km_file_replace_calls");
        ASSERT_TRUE(testkit::write_file(dir / "a", "old a"));
        // Another user's, so its owner and group are given too, and with a list that its mode cannot say.
        if (chown((dir / "a").c_str(), OTHER_USER, OTHER_USER) != 0)
            GTEST_SKIP() << "the test cannot give files away here";
        acl_t list = acl_from_text("u::rw-,u:65533:r--,g::r--,m::r--,o::---");
        ASSERT_NE(list, nullptr);
        const bool listed = acl_set_file((dir / "a").c_str(), ACL_TYPE_ACCESS, list) == 0;
        acl_free(list);
        if (!listed) GTEST_SKIP() << "the file system here keeps no access lists";
        testkit::print_capture log;
        g_refuse_access = refusal;
        EXPECT_TRUE(km_file_replace_with((dir / "a").c_str(), "single", 6));
        EXPECT_TRUE(km_file_replace_with((dir / "fresh").c_str(), "fresh", 5));
        EXPECT_TRUE(commit_pair(dir / "a", dir / "b"));
        g_refuse_access = 0;
        EXPECT_EQ(testkit::read_file(dir / "a"), "new a");
        EXPECT_EQ(testkit::read_file(dir / "b"), "new b");
        EXPECT_EQ(testkit::read_file(dir / "fresh"), "fresh");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b", "fresh"}));
        const std::string said = log.text();
        for (const char* kind : {"owners", "groups", "access lists", "permission bits"}) {
            const std::string line = "The file system of " + dir.path() + " keeps no " + kind + " (";
            const size_t at = said.find(line);
            EXPECT_NE(at, std::string::npos) << kind << ": " << said;
            EXPECT_EQ(said.find(line, at + 1), std::string::npos) << said;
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
// takes it for a dead writer's temporary, and the next replace in the folder puts it back. The
// failure gives the reason the rename failed, not the put-back's.
TEST_F(FileReplaceCalls, AnOldFileThatCannotBePutBackIsNamedAndPutBackLater) {
    ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
    ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "links" : "no links");
        g_refuse_links = !links;
        g_refuse_put_back = true;
        g_refuse_rename_to = "c";
        g_refuse_rename_error = ENOSPC;
        u64 failed = 0;
        std::vector<std::string> kept;
        std::string error;
        EXPECT_FALSE(commit({"a", "b", "c"}, "new", &failed, &kept, &error));
        g_refuse_put_back = false;
        g_refuse_rename_to.clear();
        g_renamed_to.clear();
        EXPECT_EQ(failed, 2u);
        EXPECT_NE(error.find("'" + p("c") + "': No space left on device"), std::string::npos) << error;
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

// When another writer commits a file (a single replace, or a set where folders cannot be locked
// and sets do not wait for each other) at a target of a set that then fails, that writer's file
// stays: the set's old file keeps its kept name, named in the error and the log, and a target the
// set made is not removed. The other targets are put back. The other writer commits before the
// set's failing rename, at a target the set replaced or made; before the set's own rename there,
// the old file moved aside (where links are refused); or just before the put-back's rename or
// removal. So too where the file system cannot swap two names, but for the put-back's rename
// over an old target, which there is a look and then a rename.
TEST_F(FileReplaceCalls, AFailedSetLeavesWhatAnotherWriterCommittedSince) {
    // When the other writer commits: before the set's rename to its last target (which fails),
    // before its rename to `other` (which fails), or before the put-back acts on `other`.
    enum class moment { last_rename, own_rename, put_back };
    const struct {
        const char* why;
        std::vector<const char*> targets; // of the set; a and b exist, c and d not
        const char* other;                // the target the other writer commits
        moment when;
        bool other_is_set, links, needs_swap;
    } cases[] = {
        {"a replace over an old target", {"a", "b", "c"}, "a", moment::last_rename, false, true, false},
        {"a set over it, folders unlocked", {"a", "b", "c"}, "a", moment::last_rename, true, true, false},
        {"a replace over a new target", {"a", "b", "c", "d"}, "c", moment::last_rename, false, true, false},
        {"a replace, the old file moved aside", {"a", "b"}, "a", moment::own_rename, false, false, false},
        {"a replace just before the put-back", {"a", "b", "c"}, "a", moment::put_back, false, true, true},
        {"a replace just before the removal", {"a", "c", "d"}, "c", moment::put_back, false, true, false},
    };
    for (const bool swaps : {true, false}) {
        for (const auto& c : cases) {
            if (c.needs_swap && !swaps) continue;
            SCOPED_TRACE(testing::Message() << c.why << (swaps ? "" : ", without swaps"));
            for (const std::string& name : names())
                ASSERT_EQ(unlink(p(name).c_str()), 0) << name;
            ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
            ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
            g_refuse_exchange = !swaps;
            g_refuse_links = !c.links;
            g_locks_need_writing = c.other_is_set;
            const std::string other = c.other, last = c.targets.back();
            if (c.when == moment::put_back) g_refuse_rename_to = last;
            int committed = 0;
            g_on_change = [&](const std::string& from, const std::string& to) {
                const bool at = c.when == moment::last_rename ? from.rfind(".kmtmp-", 0) == 0 && to == last
                                : c.when == moment::own_rename
                                    ? from.rfind(".kmtmp-", 0) == 0 && to == other
                                    : (from == other && (to.empty() || to.rfind(".kmkeep-", 0) == 0)) ||
                                          (from.rfind(".kmkeep-", 0) == 0 && to == other);
                if (!at || committed != 0) return 0;
                const std::string text = "other " + other;
                committed =
                    (c.other_is_set ? commit({c.other, "e"}, "other")
                                    : km_file_replace_with(p(other).c_str(), text.data(), text.size()))
                        ? 1
                        : -1;
                return c.when == moment::put_back ? 0 : EIO;
            };
            testkit::print_capture log;
            u64 failed = 0;
            std::string error;
            const std::vector<const char*>& targets = c.targets;
            std::vector<km_file_replace> files(targets.size());
            for (size_t i = 0; i < targets.size(); ++i) {
                const std::string bytes = std::string("new ") + targets[i];
                ASSERT_TRUE(km_file_replace_open(&files[i], p(targets[i]).c_str()));
                ASSERT_TRUE(km_file_replace_write(&files[i], bytes.data(), bytes.size()));
            }
            EXPECT_FALSE(km_file_replace_commit_all(files.data(), files.size(), &failed, &error));
            g_on_change = nullptr;
            g_refuse_rename_to.clear();
            g_refuse_exchange = g_refuse_links = g_locks_need_writing = false;
            ASSERT_EQ(committed, 1);
            EXPECT_EQ(failed, c.when == moment::own_rename ? 0u : targets.size() - 1);
            EXPECT_EQ(testkit::read_file(p(other)), "other " + other);
            std::vector<std::string> left = {"a", "b", other};
            if (c.other_is_set) left.push_back("e");
            for (size_t i = 0; i < targets.size(); ++i) {
                const std::string target = targets[i];
                if (target != other) {
                    const bool existed = target == "a" || target == "b";
                    EXPECT_EQ(testkit::file_exists(p(target)), existed) << target;
                    if (existed) {
                        EXPECT_EQ(testkit::read_file(p(target)), "old " + target);
                    }
                    EXPECT_EQ(files[i].kept, "") << target;
                } else if (target == "a") {
                    // The old file stays under its kept name, which the error and the log give.
                    EXPECT_EQ(files[i].kept.rfind(dir_.path() + "/.kmkeep-", 0), 0u) << files[i].kept;
                    EXPECT_EQ(testkit::read_file(files[i].kept), "old a");
                    EXPECT_NE(error.find("'" + files[i].kept + "'"), std::string::npos) << error;
                    EXPECT_TRUE(log.contains(files[i].kept)) << log.text();
                    left.push_back(base_name(files[i].kept.c_str()));
                } else {
                    EXPECT_EQ(files[i].kept, "");
                }
            }
            std::sort(left.begin(), left.end());
            left.erase(std::unique(left.begin(), left.end()), left.end());
            EXPECT_EQ(names(), left);
        }
    }
}

// The next replace that finds a set killed puts back only where the target still holds the set's
// new file: a file another writer commits just before the put-back's rename over an old target (or
// the removal of a target the set made) stays, and so does the old file, under its kept name, said
// in the log. So too where the file system cannot swap two names, but for the rename, which there
// is a look and then a rename.
TEST_F(FileReplaceCalls, ARecoveryLeavesWhatAnotherWriterCommittedJustBefore) {
    for (const bool swaps : {true, false}) {
        for (const bool existed : {true, false}) {
            if (existed && !swaps) continue;
            SCOPED_TRACE(testing::Message() << (existed ? "an old target" : "a target the set made")
                                            << (swaps ? "" : ", without swaps"));
            for (const std::string& name : names())
                ASSERT_EQ(unlink(p(name).c_str()), 0) << name;
            ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
            ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
            // Killed once its first target, `other`, has its new file.
            const std::string other = existed ? "a" : "c";
            ASSERT_EQ(killed_after_first_rename([&] {
                          return existed ? commit({"a", "b"}, "new") : commit({"c", "a"}, "new");
                      }),
                      0);
            ASSERT_EQ(testkit::read_file(p(other)), "new " + other);
            std::string kept;
            for (const std::string& name : names())
                if (name.rfind(".kmkeep-", 0) == 0) kept = p(name);
            ASSERT_EQ(kept != "", existed);
            g_refuse_exchange = !swaps;
            int committed = 0;
            g_on_change = [&](const std::string& from, const std::string& to) {
                if (committed == 0 && (from == other || to == other)) {
                    const std::string text = "other " + other;
                    committed = km_file_replace_with(p(other).c_str(), text.data(), text.size()) ? 1 : -1;
                }
                return 0;
            };
            testkit::print_capture log;
            EXPECT_TRUE(km_file_replace_with(p("next").c_str(), "next", 4));
            g_on_change = nullptr;
            g_refuse_exchange = false;
            ASSERT_EQ(committed, 1);
            EXPECT_EQ(testkit::read_file(p(other)), "other " + other);
            EXPECT_EQ(testkit::read_file(p("a")), existed ? "other a" : "old a");
            EXPECT_EQ(testkit::read_file(p("b")), "old b");
            std::vector<std::string> left = {"a", "b", "next"};
            if (existed) {
                EXPECT_EQ(testkit::read_file(kept), "old a");
                EXPECT_TRUE(log.contains(kept)) << log.text();
                left.push_back(base_name(kept.c_str()));
            } else {
                left.push_back("c");
            }
            std::sort(left.begin(), left.end());
            EXPECT_EQ(names(), left);
        }
    }
}

// A set killed once its first target has its new file, then the next replace killed before any one
// of its calls while it puts the set back (over an old target, or a target the set made): after one
// more replace the targets hold their old files (the new one absent) and nothing of either writer is
// left, though a put-back cut short had taken the set's new file from the target.
TEST_F(FileReplaceCalls, APutBackKilledAtAnyCallEndsWhole) {
    for (const bool existed : {true, false}) {
        long kill_at = 0;
        for (bool killed = true; killed; ++kill_at) {
            SCOPED_TRACE(testing::Message() << (existed ? "an old target" : "a target the set made")
                                            << ", killed before " << kill_at);
            ASSERT_LT(kill_at, 400);
            for (const std::string& name : names())
                ASSERT_EQ(unlink(p(name).c_str()), 0) << name;
            ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
            ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
            ASSERT_EQ(killed_after_first_rename([&] {
                          return existed ? commit({"a", "b"}, "new") : commit({"c", "a"}, "new");
                      }),
                      0);
            const pid_t recovery = in_child([&] {
                g_kill_at = kill_at;
                return km_file_replace_with(p("next").c_str(), "next", 4);
            });
            int status = 0;
            ASSERT_EQ(waitpid(recovery, &status, 0), recovery);
            killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
            EXPECT_TRUE(km_file_replace_with(p("next").c_str(), "next", 4));
            EXPECT_EQ(testkit::read_file(p("a")), "old a");
            EXPECT_EQ(testkit::read_file(p("b")), "old b");
            EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "next"}));
        }
        EXPECT_GT(kill_at, 3);
    }
}

// A target written into in place (same file, new bytes) after its set was killed or failed keeps
// that write: the next replace does not put the old bytes back. The old file stays under its kept
// name, and the log names it.
TEST_F(FileReplaceCalls, AWriteIntoATargetAfterABrokenSetIsKept) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "failed");
        testkit::temp_dir dir("km_file_replace_calls");
        const std::string a = dir / "a", b = dir / "b";
        ASSERT_TRUE(testkit::write_file(a, "old a"));
        ASSERT_TRUE(testkit::write_file(b, "old b"));
        const auto set = [&](const char* last) {
            std::vector<km_file_replace> files(3);
            const std::string targets[] = {a, b, dir / last};
            for (int i = 0; i < (last[0] != 0 ? 3 : 2); ++i)
                if (!km_file_replace_open(&files[i], targets[i].c_str()) ||
                    !km_file_replace_write(&files[i], "new", 3))
                    return std::vector<std::string>();
            km_file_replace_commit_all(files.data(), files.size());
            return std::vector<std::string>{files[0].kept, files[1].kept};
        };
        if (killed) {
            // Killed once a's new file has its name, before b's.
            int ready[2], go[2];
            ASSERT_EQ(pipe(ready), 0);
            ASSERT_EQ(pipe(go), 0);
            const pid_t child = in_child([&] {
                g_hold_ready = ready[1], g_hold_go = go[0];
                return !set("").empty();
            });
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            ASSERT_EQ(kill(child, SIGKILL), 0);
            ASSERT_EQ(waitpid(child, nullptr, 0), child);
            for (int fd : {ready[0], ready[1], go[0], go[1]})
                close(fd);
        } else {
            // Fails at its last target, and cannot put a and b back.
            g_refuse_put_back = true;
            g_refuse_rename_to = "c";
            const std::vector<std::string> kept = set("c");
            g_refuse_put_back = false;
            g_refuse_rename_to.clear();
            g_renamed_to.clear();
            ASSERT_EQ(kept.size(), 2u);
            EXPECT_EQ(testkit::read_file(kept[0]), "old a");
        }
        ASSERT_EQ(testkit::read_file(a), "new");
        std::string kept_a;
        for (const std::string& name : names_in(dir.path()))
            if (name.rfind(".kmkeep-", 0) == 0 && testkit::read_file(dir / name) == "old a")
                kept_a = dir / name;
        ASSERT_NE(kept_a, "");
        {
            std::ofstream into(a, std::ios::in | std::ios::out | std::ios::trunc);
            into << "written";
        }
        testkit::print_capture log;
        EXPECT_TRUE(km_file_replace_with((dir / "other").c_str(), "other", 5));
        EXPECT_EQ(testkit::read_file(a), "written");
        EXPECT_EQ(testkit::read_file(b), "old b");
        EXPECT_EQ(testkit::read_file(kept_a), "old a");
        EXPECT_TRUE(log.contains(kept_a)) << log.text();
    }
}

// How a set's second folder (`two`) changed after the set was killed.
enum class folder_change { moved, linked, made_anew };
const char* const CHANGE_NAMES[] = {"moved", "replaced by a link", "made anew"};

// Moves the folder `two` in `dir` to `moved` and, as `change` says, puts at `two` a link to it or a
// copy of it (each file with its bytes and permission bits, the set's record among them).
bool change_folder(const testkit::temp_dir& dir, folder_change change) {
    if (rename((dir / "two").c_str(), (dir / "moved").c_str()) != 0) return false;
    if (change == folder_change::linked) return symlink((dir / "moved").c_str(), (dir / "two").c_str()) == 0;
    if (change == folder_change::moved) return true;
    if (mkdir((dir / "two").c_str(), 0755) != 0) return false;
    DIR* d = opendir((dir / "moved").c_str());
    bool ok = d != nullptr;
    while (const dirent* e = ok ? readdir(d) : nullptr) {
        const std::string from = dir / "moved/" + e->d_name, to = dir / "two/" + e->d_name;
        struct stat st;
        if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ok = testkit::write_file(to, testkit::read_file(from)) && chmod(to.c_str(), st.st_mode & 07777) == 0;
    }
    if (d != nullptr) closedir(d);
    return ok;
}

// Each file of a folder with its mode and bytes: what a folder holds, to see that nothing in it
// changed. Nothing for a link, which leads to the moved folder itself.
std::vector<std::string> snapshot(const std::string& folder) {
    std::vector<std::string> seen;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return seen;
    DIR* d = opendir(folder.c_str());
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        struct stat st;
        const std::string path = folder + "/" + e->d_name;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            seen.push_back(std::string(e->d_name) + " " + std::to_string(st.st_mode) + " " +
                           testkit::read_file(path));
    }
    if (d != nullptr) closedir(d);
    std::sort(seen.begin(), seen.end());
    return seen;
}

// Names in the folder of a set's kept files and temporaries.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> left;
    for (const std::string& name : names_in(folder))
        if (name.rfind(".kmkeep-", 0) == 0 || name.rfind(".kmtmp-", 0) == 0) left.push_back(name);
    return left;
}

// A set over two folders killed between their renames, its second folder then moved, replaced by
// a link to where it went, or made anew as a copy of it (the set's record too): a replace in the
// first folder cannot reach the set's second folder, so it leaves the whole set as it is, says so
// in the log, and touches nothing in the folder now at the old path. A replace in the moved folder
// reaches the first by its path and puts the whole set back, with nothing of it left.
TEST_F(FileReplaceCalls, ASetOverAFolderMovedSinceEndsWhole) {
    for (const folder_change change :
         {folder_change::moved, folder_change::linked, folder_change::made_anew}) {
        SCOPED_TRACE(CHANGE_NAMES[(int)change]);
        testkit::temp_dir dir("km_file_replace_calls");
        ASSERT_TRUE(testkit::write_file(dir / "a", "old a"));
        ASSERT_TRUE(testkit::write_file(dir / "two/b", "old b"));
        ASSERT_EQ(killed_after_first_rename([&] { return commit_pair(dir / "a", dir / "two/b"); }),
                  0); // a is new, b not yet
        ASSERT_TRUE(change_folder(dir, change));
        const std::vector<std::string> at_old_path = snapshot(dir / "two");
        std::string record;
        for (const std::string& name : names_in(dir.path()))
            if (name.rfind(".kmset-", 0) == 0) record = dir / name;
        ASSERT_NE(record, "");

        testkit::print_capture log;
        EXPECT_TRUE(km_file_replace_with((dir / "next").c_str(), "next", 4));
        EXPECT_EQ(testkit::read_file(dir / "a"), "new a");
        EXPECT_EQ(testkit::read_file(dir / "moved/b"), "old b");
        EXPECT_TRUE(testkit::file_exists(record));
        EXPECT_TRUE(log.contains(record)) << log.text();
        EXPECT_EQ(snapshot(dir / "two"), at_old_path);

        EXPECT_TRUE(km_file_replace_with((dir / "moved/next").c_str(), "next", 4));
        EXPECT_EQ(testkit::read_file(dir / "a"), "old a");
        EXPECT_EQ(testkit::read_file(dir / "moved/b"), "old b");
        std::vector<std::string> in_dir = {"a", "moved", "next"};
        if (change != folder_change::moved) in_dir.push_back("two");
        EXPECT_EQ(names_in(dir.path()), in_dir);
        EXPECT_EQ(names_in(dir / "moved"), (std::vector<std::string>{"b", "next"}));
        EXPECT_EQ(snapshot(dir / "two"), at_old_path);
    }
}

// A set over two folders (a in one, b and c in the other, all three there before) killed before
// any one of its calls, its second folder then moved, replaced by a link or made anew: after a
// replace in the first folder and then one in the moved folder, a, b and c are all old or all new,
// no kept file or temporary is left, and the folder now at the old path is as it was made. The
// last target keeps no old file (no rename follows its own), so a set put back in one folder while
// the other landed would stay mixed.
TEST_F(FileReplaceCalls, AKilledSetOverAFolderChangedSinceIsNeverMixed) {
    for (const folder_change change :
         {folder_change::moved, folder_change::linked, folder_change::made_anew}) {
        long kill_at = 0;
        for (;; ++kill_at) {
            SCOPED_TRACE(testing::Message() << CHANGE_NAMES[(int)change] << ", killed before " << kill_at);
            ASSERT_LT(kill_at, 400);
            testkit::temp_dir dir("km_file_replace_calls");
            for (const char* name : {"a", "two/b", "two/c"})
                ASSERT_TRUE(testkit::write_file(dir / name, std::string("old ") + base_name(name)));
            const bool killed = set_killed_at(dir.path(), kill_at, true);
            ASSERT_FALSE(HasFailure());
            ASSERT_TRUE(change_folder(dir, change));
            const std::vector<std::string> at_old_path = snapshot(dir / "two");
            EXPECT_TRUE(km_file_replace_with((dir / "next").c_str(), "next", 4));
            EXPECT_TRUE(km_file_replace_with((dir / "moved/next").c_str(), "next", 4));
            const std::string texts = testkit::read_file(dir / "a") + ", " +
                                      testkit::read_file(dir / "moved/b") + ", " +
                                      testkit::read_file(dir / "moved/c");
            EXPECT_TRUE(texts == "old a, old b, old c" || texts == "new a, new b, new c") << texts;
            EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>());
            EXPECT_EQ(leftovers(dir / "moved"), std::vector<std::string>());
            EXPECT_EQ(snapshot(dir / "two"), at_old_path);
            if (!killed) break;
        }
        EXPECT_GT(kill_at, 10);
    }
}

// A set run by root over another user's file keeps that user's old file under its kept name. After
// a kill, the next replace never puts a file of another user's back (it cannot tell it from one
// that user put there since): it stays under its kept name, said in the log.
TEST_F(FileReplaceCalls, AnotherUsersOldFileThatAKilledSetKeptStays) {
    ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
    ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
    if (chown(p("a").c_str(), OTHER_USER, OTHER_USER) != 0)
        GTEST_SKIP() << "the test cannot give files away here";
    ASSERT_EQ(killed_after_first_rename([&] { return commit({"a", "b"}, "new"); }), 0);
    std::string kept;
    for (const std::string& name : names())
        if (name.rfind(".kmkeep-", 0) == 0) kept = p(name);
    ASSERT_NE(kept, "");
    testkit::print_capture log;
    EXPECT_TRUE(km_file_replace_with(p("next").c_str(), "next", 4));
    EXPECT_EQ(testkit::read_file(p("a")), "new a");
    EXPECT_EQ(testkit::read_file(p("b")), "old b");
    EXPECT_EQ(testkit::read_file(kept), "old a");
    struct stat st;
    EXPECT_TRUE(stat(kept.c_str(), &st) == 0 && st.st_uid == OTHER_USER);
    EXPECT_TRUE(log.contains(kept)) << log.text();
}

// A record's second look is at the file locked: made writable by its group or given a second name
// after the first look and before its lock is taken, the record is left, with the file it names
// (`mine`, a new file of a set that did not land), and said in the log. Unchanged, it is acted on.
TEST_F(FileReplaceCalls, ARecordChangedBeforeItsLockIsLeft) {
    const struct {
        const char* why;
        record_change change;
        bool acted_on;
    } cases[] = {{"unchanged", record_change::none, true},
                 {"made writable by its group", record_change::group_writable, false},
                 {"given a second name", record_change::linked, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testkit::temp_dir dir("km_file_replace_calls");
        const std::string record = dir / ".kmset-0000000000000001";
        ASSERT_TRUE(testkit::write_file(dir / "mine", "mine"));
        struct stat folder, mine;
        ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
        ASSERT_EQ(stat((dir / "mine").c_str(), &mine), 0);
        km_set_record planted;
        planted.folders = {{(u64)folder.st_dev, (u64)folder.st_ino, dir.path()}};
        planted.entries = {{0,
                            "mine",
                            ".kmkeep-00000000000000aa",
                            false,
                            {(u64)mine.st_dev, (u64)mine.st_ino, (u64)mine.st_size, (i64)mine.st_mtim.tv_sec,
                             (u32)mine.st_mtim.tv_nsec},
                            {}},
                           {0, "absent", ".kmkeep-00000000000000ee", false, {1, 1, 1, 1, 1}, {}}};
        ASSERT_TRUE(testkit::write_file(record, km_set_record_write(planted)));
        ASSERT_EQ(chmod(record.c_str(), 0600), 0);
        g_change_record = c.change;
        g_record_changed = false;
        testkit::print_capture log;
        EXPECT_TRUE(km_file_replace_with((dir / "other").c_str(), "other", 5));
        EXPECT_EQ(g_record_changed, c.change != record_change::none);
        EXPECT_EQ(testkit::file_exists(dir / "mine"), !c.acted_on);
        EXPECT_EQ(testkit::file_exists(record), !c.acted_on);
        EXPECT_EQ(log.contains(record), !c.acted_on) << log.text();
    }
}

// A kept old file that cannot be removed once its set landed stays, and the log says so once, with
// its path and the system's reason.
TEST_F(FileReplaceCalls, AKeptFileThatCannotBeRemovedIsSaid) {
    ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
    ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
    g_refuse_unlink_from = ".kmkeep-";
    testkit::print_capture log;
    EXPECT_TRUE(commit({"a", "b"}, "new"));
    g_refuse_unlink_from.clear();
    EXPECT_EQ(testkit::read_file(p("a")), "new a");
    EXPECT_EQ(testkit::read_file(p("b")), "new b");
    std::string kept;
    for (const std::string& name : names())
        if (name.rfind(".kmkeep-", 0) == 0) kept = p(name);
    ASSERT_NE(kept, "");
    EXPECT_EQ(testkit::read_file(kept), "old a");
    const std::string said = log.text();
    const size_t at = said.find("'" + kept + "'");
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(kept, at + 2), std::string::npos) << said;
    EXPECT_NE(said.find(strerror(EIO), at), std::string::npos) << said;
}

// Where the file system takes no file locks (an NFS mount whose lock manager cannot be reached,
// one that has none), a replace and a set over two folders work as on a local disk and leave
// nothing beside their targets. One that fails leaves nothing either, and says the system's reason.
// So too where a folder's lock is refused with EBADF first (an NFS client's, for a descriptor not
// open for writing) and only the files' with the lock manager's error.
TEST_F(FileReplaceCalls, WhereLocksAreRefusedReplacesAndSetsCommit) {
    for (const int refusal : {ENOLCK, EOPNOTSUPP, EINVAL, -ENOLCK}) {
        SCOPED_TRACE(refusal < 0 ? "folders refused with EBADF" : strerror(refusal));
        g_locks_need_writing = refusal < 0;
        testkit::temp_dir dir("km_file_replace_calls");
        ASSERT_TRUE(testkit::write_file(dir / "a", "old a"));
        ASSERT_EQ(chmod((dir / "a").c_str(), 0640), 0);
        ASSERT_TRUE(testkit::write_file(dir / "two/b", "old b"));
        ASSERT_TRUE(testkit::write_file(dir / "folder/keep", "keep"));
        g_refuse_locks = refusal < 0 ? -refusal : refusal;
        EXPECT_TRUE(km_file_replace_with((dir / "a").c_str(), "single", 6));
        EXPECT_EQ(testkit::read_file(dir / "a"), "single");
        EXPECT_TRUE(km_file_replace_with((dir / "fresh").c_str(), "fresh", 5));
        EXPECT_EQ(testkit::read_file(dir / "fresh"), "fresh");
        std::string error;
        EXPECT_TRUE(commit_pair(dir / "a", dir / "two/b", &error)) << error;
        EXPECT_EQ(testkit::read_file(dir / "a"), "new a");
        EXPECT_EQ(testkit::read_file(dir / "two/b"), "new b");
        errno = 0;
        EXPECT_FALSE(km_file_replace_with((dir / "folder").c_str(), "x", 1));
        EXPECT_EQ(errno, EISDIR) << strerror(errno);
        g_refuse_rename_to = "c";
        EXPECT_FALSE(commit_pair(dir / "a", dir / "c", &error));
        EXPECT_NE(error.find("'" + dir / "c" + "': " + strerror(EIO)), std::string::npos) << error;
        g_refuse_rename_to.clear();
        g_refuse_locks = 0;
        g_locks_need_writing = false;
        EXPECT_EQ(testkit::read_file(dir / "a"), "new a");
        struct stat st;
        ASSERT_EQ(stat((dir / "a").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "folder", "fresh", "two"}));
        EXPECT_EQ(names_in(dir / "two"), std::vector<std::string>{"b"});
        EXPECT_EQ(names_in(dir / "folder"), std::vector<std::string>{"keep"});
    }
}

// Without file locks no process can tell a live writer from a dead one. A set killed there leaves
// its record, kept old file and temporary as they are: no later replace acts on them or removes
// them, not even one where locks work, and the record is said once in the log. A record that a set
// killed where locks worked left, found while they are refused, is left and said once too; once
// locks work again, the next replace puts that set back.
TEST_F(FileReplaceCalls, WhereLocksAreRefusedNoReplaceActsOnASetsRecord) {
    for (const bool killed_without_locks : {true, false}) {
        SCOPED_TRACE(killed_without_locks ? "killed without locks" : "killed with locks");
        testkit::temp_dir dir("km_file_replace_calls");
        ASSERT_TRUE(testkit::write_file(dir / "a", "old a"));
        ASSERT_TRUE(testkit::write_file(dir / "b", "old b"));
        g_refuse_locks = killed_without_locks ? ENOLCK : 0;
        ASSERT_EQ(killed_after_first_rename([&] { return commit_pair(dir / "a", dir / "b"); }), 0);
        const std::vector<std::string> left = names_in(dir.path());
        std::string record;
        for (const std::string& name : left)
            if (name.rfind(killed_without_locks ? ".kmsetu-" : ".kmset-", 0) == 0) record = dir / name;
        ASSERT_NE(record, "") << testing::PrintToString(left);
        EXPECT_EQ(left.size(), 5u) << testing::PrintToString(left); // a, b, a's old file, b's new one
        testkit::print_capture log;
        for (const int refusal : {ENOLCK, ENOLCK, 0}) {
            g_refuse_locks = refusal;
            if (refusal == 0 && !killed_without_locks) break;
            EXPECT_TRUE(km_file_replace_with((dir / "next").c_str(), "next", 4));
            ASSERT_EQ(unlink((dir / "next").c_str()), 0);
            EXPECT_EQ(names_in(dir.path()), left);
            EXPECT_EQ(testkit::read_file(dir / "a"), "new a");
            EXPECT_EQ(testkit::read_file(dir / "b"), "old b");
        }
        const std::string said = log.text();
        const size_t at = said.find(record);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(record, at + 1), std::string::npos) << said;
        g_refuse_locks = 0;
        if (!killed_without_locks) {
            EXPECT_TRUE(km_file_replace_with((dir / "next").c_str(), "next", 4));
            EXPECT_EQ(testkit::read_file(dir / "a"), "old a");
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b", "next"}));
        }
    }
}

// A set's record is readable and writable by its user alone, whatever the umask: others could
// otherwise rewrite it or hold its lock, and a umask such as 0400 would leave it unreadable. The
// next replace puts the killed set back.
TEST_F(FileReplaceCalls, ASetsRecordIsItsUsersAloneWhateverTheUmask) {
    for (const mode_t mask : {0000, 0002, 0022, 0400, 0777}) {
        SCOPED_TRACE(mask);
        ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
        ASSERT_TRUE(testkit::write_file(p("two/b"), "old b"));
        ASSERT_EQ(killed_after_first_rename([&] {
                      umask(mask);
                      return commit({"a", "two/b", "two/c"}, "new");
                  }),
                  0);
        for (const std::string folder : {"", "two"}) {
            std::vector<std::string> records;
            for (const std::string& name : names(folder))
                if (name.rfind(".kmset-", 0) == 0) records.push_back(p(folder) + "/" + name);
            ASSERT_EQ(records.size(), 1u) << folder;
            struct stat st;
            ASSERT_EQ(stat(records[0].c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << folder;
        }
        EXPECT_TRUE(km_file_replace_with(p("next").c_str(), "next", 4));
        EXPECT_TRUE(whole("new", "two/"));
        EXPECT_TRUE(km_file_replace_with(p("two/next").c_str(), "next", 4));
        EXPECT_EQ(names(), (std::vector<std::string>{"a", "next", "two"}));
        EXPECT_EQ(names("two"), (std::vector<std::string>{"b", "next"}));
        ASSERT_EQ(unlink(p("next").c_str()), 0);
        ASSERT_EQ(unlink(p("two/next").c_str()), 0);
    }
}

// The record of a dead set of user A's, in a folder user B may use too: B cannot rewrite it to
// name A's own file as one the set made, nor hold its lock to keep A's replaces passing the set
// over. A's next replace puts the set back, and A's file stays.
TEST_F(FileReplaceCalls, AnotherUserCannotRewriteOrHoldADeadSetsRecord) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    // A group's folder (setgid and sticky) used under umask 002, and a folder every user may use.
    const std::string group = p("group"), shared = p("shared");
    ASSERT_EQ(mkdir(group.c_str(), 0770), 0);
    ASSERT_EQ(chown(group.c_str(), 0, GROUP), 0);
    ASSERT_EQ(chmod(group.c_str(), 03770), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    for (const bool rewrite : {true, false}) {
        SCOPED_TRACE(rewrite ? "rewritten in a group's folder" : "held in a shared folder");
        const std::string folder = rewrite ? group : shared;
        const mode_t mask = rewrite ? 002 : 022;
        const int made = testkit::as_user(
            OTHER_USER,
            [&] {
                return testkit::write_file(folder + "/x", "old x") &&
                       testkit::write_file(folder + "/y", "old y") &&
                       testkit::write_file(folder + "/mine", "mine") &&
                       chmod((folder + "/mine").c_str(), 0644) == 0;
            },
            {GROUP}, mask);
        if (made == 77) GTEST_SKIP() << "the test cannot take other users' ids here";
        ASSERT_EQ(made, 0);
        ASSERT_EQ(killed_after_first_rename([&] {
                      if (!testkit::become_user(OTHER_USER, {GROUP})) _exit(77);
                      umask(mask);
                      const std::string name = rewrite ? "group/" : "shared/";
                      return commit({(name + "x").c_str(), (name + "y").c_str()}, "new");
                  }),
                  0);
        std::string record;
        for (const std::string& name : names_in(folder))
            if (name.rfind(".kmset-", 0) == 0) record = folder + "/" + name;
        ASSERT_NE(record, "");
        // B adds A's file to the record as a file the set made, or holds the record's lock.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t b = in_child([&] {
            if (!testkit::become_user(SECOND_USER, {GROUP})) _exit(77);
            const int fd = open(record.c_str(), rewrite ? O_RDWR : O_RDONLY);
            bool done = fd >= 0;
            if (done && rewrite) {
                const std::string bytes = testkit::read_file(record);
                km_set_record planted;
                struct stat st;
                done = km_set_record_read(bytes.data(), bytes.size(), &planted) &&
                       stat((folder + "/mine").c_str(), &st) == 0;
                planted.entries.push_back({0,
                                           "mine",
                                           ".kmkeep-00000000000000b0",
                                           false,
                                           {(u64)st.st_dev, (u64)st.st_ino, (u64)st.st_size,
                                            (i64)st.st_mtim.tv_sec, (u32)st.st_mtim.tv_nsec},
                                           {}});
                const std::string rewritten = km_set_record_write(planted);
                done = done && ftruncate(fd, 0) == 0 &&
                       pwrite(fd, rewritten.data(), rewritten.size(), 0) == (ssize_t)rewritten.size();
            } else if (done) {
                done = flock(fd, LOCK_SH) == 0;
            }
            char byte = done ? 1 : 0;
            return write(ready[1], &byte, 1) == 1 && (!done || rewrite || pause() != 0);
        });
        char byte = 1;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 0) << "B could open A's record";
        EXPECT_EQ(testkit::as_user(
                      OTHER_USER, [&] { return km_file_replace_with((folder + "/next").c_str(), "next", 4); },
                      {GROUP}, mask),
                  0);
        kill(b, SIGKILL);
        waitpid(b, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
        EXPECT_EQ(testkit::read_file(folder + "/mine"), "mine");
        EXPECT_EQ(testkit::read_file(folder + "/x"), "old x");
        EXPECT_EQ(testkit::read_file(folder + "/y"), "old y");
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"mine", "next", "x", "y"}));
    }
}

// A process that holds a folder's lock (any process that can open the folder can), or a set
// stopped before its first rename, never holds up a single replace there, though the folder holds
// records. The stopped set goes on when let.
TEST_F(FileReplaceCalls, ASingleReplaceNeverWaitsForAnotherProcess) {
    ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
    ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
    ASSERT_TRUE(testkit::write_file(p(".kmset-0000000000000001"), "junk"));
    for (const bool stopped_set : {false, true}) {
        SCOPED_TRACE(stopped_set ? "a stopped set" : "a process holding the lock");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = in_child([&] {
            if (stopped_set) {
                g_stop_before_rename = true;
                return commit({"a", "b", "c"}, "set");
            }
            const int folder = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
            char byte = 1;
            return flock(folder, LOCK_EX) == 0 && write(ready[1], &byte, 1) == 1 && pause() != 0;
        });
        ASSERT_GT(holder, 0);
        int status = 0;
        if (stopped_set) {
            ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
            ASSERT_TRUE(WIFSTOPPED(status));
        } else {
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
        }
        EXPECT_TRUE(
            ends_soon(in_child([&] { return km_file_replace_with(p("single").c_str(), "single", 6); })));
        EXPECT_EQ(testkit::read_file(p("single")), "single");
        ASSERT_EQ(kill(holder, stopped_set ? SIGCONT : SIGKILL), 0);
        ASSERT_EQ(waitpid(holder, &status, 0), holder);
        if (stopped_set) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(whole("set"));
        }
        close(ready[0]);
        close(ready[1]);
    }
}

// A set waits for a folder another process holds only so long: then it fails with nothing
// changed, naming the folder. The bound is the whole set's: a set over two busy folders, the first
// let go just before the bound, waits no longer than over one.
TEST_F(FileReplaceCalls, ASetGivesUpOnAFolderThatStaysBusy) {
    ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
    ASSERT_TRUE(testkit::write_file(p("two/b"), "old b"));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = in_child([&] {
        const int folder = open(p("two").c_str(), O_RDONLY | O_DIRECTORY);
        char byte = 1;
        return flock(folder, LOCK_EX) == 0 && write(ready[1], &byte, 1) == 1 && pause() != 0;
    });
    ASSERT_GT(holder, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    g_fast_sleep = true;
    u64 failed = 0;
    std::string error;
    EXPECT_FALSE(commit({"a", "two/b", "two/c"}, "new", &failed, nullptr, &error));
    EXPECT_EQ(failed, 1u);
    EXPECT_NE(error.find("'" + p("two") + "'"), std::string::npos) << error;
    // About ten seconds of pauses.
    EXPECT_GE(g_sleeps, 500);
    EXPECT_LE(g_sleeps, 2000);
    EXPECT_TRUE(whole("new", "two/"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "two"}));
    EXPECT_EQ(names("two"), std::vector<std::string>{"b"});
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);

    // Both folders held (a lock on another open file of the folder holds it from this process too);
    // sets take the folders' locks in the order of their identities.
    ASSERT_TRUE(testkit::write_file(p("one/a"), "old a"));
    int held[2] = {open(p("one").c_str(), O_RDONLY | O_DIRECTORY),
                   open(p("two").c_str(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(held[0], 0);
    ASSERT_GE(held[1], 0);
    ASSERT_EQ(flock(held[0], LOCK_EX), 0);
    ASSERT_EQ(flock(held[1], LOCK_EX), 0);
    struct stat one, two;
    ASSERT_EQ(stat(p("one").c_str(), &one), 0);
    ASSERT_EQ(stat(p("two").c_str(), &two), 0);
    const int first = one.st_ino < two.st_ino ? 0 : 1;
    g_sleeps = 0;
    g_on_sleep = [&](long sleeps) {
        if (sleeps == 900) close(held[first]);
    };
    EXPECT_FALSE(commit({"one/a", "two/b"}, "new", &failed, nullptr, &error));
    EXPECT_EQ(failed, (u64)(1 - first));
    EXPECT_NE(error.find("'" + p(first == 0 ? "two" : "one") + "'"), std::string::npos) << error;
    EXPECT_GE(g_sleeps, 900);
    EXPECT_LE(g_sleeps, 1000);
    EXPECT_EQ(testkit::read_file(p("one/a")), "old a");
    EXPECT_EQ(testkit::read_file(p("two/b")), "old b");
    close(held[1 - first]);
}

// A set that fails at any one of its calls says which of its files or folders failed and the
// system's reason. Whether it failed or not, after the next replace in each folder a, b and c are
// all old (c absent) or all new.
TEST_F(FileReplaceCalls, ASetFailingAtAnyCallSaysWhatFailedAndWhy) {
    const std::string reason = strerror(EIO);
    long fail_at = 0;
    for (bool reached = true; reached; ++fail_at) {
        SCOPED_TRACE(testing::Message() << "failing at " << fail_at);
        ASSERT_LT(fail_at, 400);
        ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
        ASSERT_TRUE(testkit::write_file(p("two/b"), "old b"));
        unlink(p("two/c").c_str());
        std::vector<km_file_replace> files(3);
        const char* targets[] = {"a", "two/b", "two/c"};
        for (int i = 0; i < 3; ++i) {
            const std::string bytes = std::string("new ") + base_name(targets[i]);
            ASSERT_TRUE(km_file_replace_open(&files[i], p(targets[i]).c_str()));
            ASSERT_TRUE(km_file_replace_write(&files[i], bytes.data(), bytes.size()));
        }
        g_fail_changes = 0;
        g_fail_at = fail_at;
        u64 failed = 0;
        std::string error = "unchanged";
        const bool ok = km_file_replace_commit_all(files.data(), files.size(), &failed, &error);
        reached = g_fail_changes > fail_at;
        g_fail_at = -1;
        if (ok) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_LT(failed, 3u);
            EXPECT_NE(error.find("'" + dir_.path() + "/"), std::string::npos) << error;
            EXPECT_NE(error.find(reason), std::string::npos) << error;
        }
        EXPECT_TRUE(km_file_replace_with(p("next").c_str(), "next", 4));
        EXPECT_TRUE(km_file_replace_with(p("two/next").c_str(), "next", 4));
        EXPECT_TRUE(whole("new", "two/"));
    }
    // The set made some calls.
    EXPECT_GT(fail_at, 10);
}

// Two writers commit the same set at once; the first is held after its first rename until the
// second has finished or waits. The targets end all one writer's, and both succeed.
TEST_F(FileReplaceCalls, TwoSetsOverTheSameTargetsDoNotInterleave) {
    ASSERT_TRUE(testkit::write_file(p("a"), "old a"));
    ASSERT_TRUE(testkit::write_file(p("b"), "old b"));
    int ready[2], go[2], waits[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(waits), 0);
    const auto writer = [&](const char* text, bool held) {
        return in_child([&] {
            if (held)
                g_hold_ready = ready[1], g_hold_go = go[0];
            else
                g_sleep_ready = waits[1];
            return commit({"a", "b", "c"}, text);
        });
    };
    const pid_t first = writer("one", true);
    ASSERT_GT(first, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const pid_t second = writer("two", false);
    ASSERT_GT(second, 0);
    // The second writer ends, or pauses for the lock the first holds.
    int status = 0;
    bool second_ended = false;
    const auto waiting = [&] {
        if (waitpid(second, &status, WNOHANG) == second) return second_ended = true;
        struct pollfd paused = {waits[0], POLLIN, 0};
        return poll(&paused, 1, 0) == 1;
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
    for (int fd : {ready[0], ready[1], go[0], go[1], waits[0], waits[1]})
        close(fd);
}

} // namespace
