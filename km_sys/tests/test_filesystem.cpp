// File functions inside a temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "km_sys/chrono.h"
#include "km_sys/filesystem.h"
#include "km_sys/filesystem_internal.h"
#include "core/tests/support/testkit.h"

namespace {

const std::string kTail = "My Games/Quillmarsh Studios/orfl/";

using testkit::read_file;
using testkit::write_file;

void set_mtime(const std::string& path, i64 sec, long nsec) {
    struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> entries_of(const std::vector<char>& slots, u64 n) {
    std::vector<std::string> out;
    for (u64 i = 0; i < n; ++i)
        out.emplace_back(&slots[i * FILESYSTEM_LIST_ENTRY_SIZE]);
    return out;
}

u32 mode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

// Runs body in a child process as the unprivileged user "nobody" (when started as root), where
// folder permissions are enforced; body returns the failures it saw, one per line.
std::string as_unprivileged(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        if (geteuid() == 0 && !testkit::become_user(65534))
            out = "cannot become an unprivileged user";
        else
            out = body();
        if (!out.empty() && write(fds[1], out.data(), out.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "child did not end normally";
    return out;
}

// Collects failed checks of a child process as text.
struct checks {
    std::string failures;
    void operator()(bool ok, const std::string& what) {
        if (!ok) failures += what + "\n";
    }
};

// Every test runs in a fresh temporary folder that is also the home override and TMPDIR.
class Fs : public ::testing::Test {
  protected:
    std::unique_ptr<testkit::temp_dir> dir;
    std::string root; // ends without '/'

    void SetUp() override {
        dir = std::make_unique<testkit::temp_dir>("km_fs");
        root = dir->path();
        filesystem_set_home_path((root + "/home").c_str());
        setenv("TMPDIR", (root + "/tmp").c_str(), 1);
        mkdir((root + "/tmp").c_str(), 0700);
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        filesystem_set_home_path("");
        unsetenv("TMPDIR");
        dir.reset();
    }
    std::string p(const std::string& rel) const { return root + "/" + rel; }
    std::string home() const { return root + "/home/" + kTail; }
};

TEST_F(Fs, HomeFolderFromOverride) {
    struct Case {
        const char* override_path;
        const char* home;
    } cases[] = {
        {"\\base\\dir\\", "/base/dir/"},
        {"/base/dir/", "/base/dir/"},
        {"/base/dir", "/base/dir/"},
        {"rel\\x", "rel/x/"},
    };
    for (const Case& c : cases) {
        filesystem_set_home_path(c.override_path);
        char buf[512];
        i32 n = filesystem_get_home_path(buf, sizeof buf);
        std::string expect = std::string(c.home) + kTail;
        EXPECT_EQ(std::string(buf), expect) << c.override_path;
        EXPECT_EQ(n, (i32)expect.size());
    }
}

TEST_F(Fs, HomeFolderFromDocuments) {
    filesystem_set_home_path("");
    char buf[512];
    setenv("XDG_DOCUMENTS_DIR", "/docs/here", 1);
    filesystem_get_home_path(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "/docs/here/" + kTail);
    unsetenv("XDG_DOCUMENTS_DIR");
    std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", "/users/me", 1);
    filesystem_get_home_path(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "/users/me/Documents/" + kTail);
    setenv("HOME", old_home.c_str(), 1);
}

// The home is one absolute folder however the run moves: a relative documents folder from the
// environment (an unexpanded "$HOME/Documents" too) is none, as the XDG convention has it, and a
// relative HOME is taken from the folder the process started in.
TEST_F(Fs, RelativeDocumentsFoldersDoNotFollowTheCurrentFolder) {
    filesystem_set_home_path("");
    const std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    char start[PATH_MAX];
    ASSERT_NE(getcwd(start, sizeof start), nullptr);
    const struct {
        const char* documents; // null: unset
        const char* home;
        std::string expected_end; // of the home folder, which starts with '/'
    } cases[] = {
        {"docs", "/users/me", "/users/me/Documents/" + kTail},
        {"$HOME/Documents", "/users/me", "/users/me/Documents/" + kTail},
        {"", "rel/me", "/rel/me/Documents/" + kTail},
        {nullptr, "rel/me", "/rel/me/Documents/" + kTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.documents ? c.documents : "(unset)");
        if (c.documents) {
            setenv("XDG_DOCUMENTS_DIR", c.documents, 1);
        } else {
            unsetenv("XDG_DOCUMENTS_DIR");
        }
        setenv("HOME", c.home, 1);
        char here[4096], elsewhere[4096];
        filesystem_get_home_path(here, sizeof here);
        ASSERT_EQ(chdir(root.c_str()), 0);
        filesystem_get_home_path(elsewhere, sizeof elsewhere);
        ASSERT_EQ(chdir(start), 0);
        EXPECT_EQ(std::string(elsewhere), std::string(here));
        EXPECT_EQ(here[0], '/') << here;
        EXPECT_TRUE(std::string(here).ends_with(c.expected_end)) << here;
    }
    unsetenv("XDG_DOCUMENTS_DIR");
    setenv("HOME", old_home.c_str(), 1);
}

TEST_F(Fs, GettersNeverOverrunAndSayWhenTextDoesNotFit) {
    std::string h = home();
    std::vector<char> buf(h.size() + 8, '#');
    EXPECT_EQ(filesystem_get_home_path(buf.data(), (u32)h.size()), -1); // no room for the terminator
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[h.size()], '#');
    EXPECT_EQ(filesystem_get_home_path(buf.data(), (u32)h.size() + 1), (i32)h.size());
    EXPECT_EQ(std::string(buf.data()), h);
    EXPECT_EQ(buf[h.size() + 1], '#');

    char small[4];
    EXPECT_EQ(filesystem_get_exe_path(small, sizeof small), -1);
    EXPECT_EQ(filesystem_get_exe_dir(small, sizeof small), -1);
    EXPECT_EQ(filesystem_get_temp_path(small, sizeof small), -1);
    EXPECT_EQ(filesystem_get_current_directory(small, sizeof small), -1);
    EXPECT_EQ(filesystem_get_session_path(small, sizeof small), -1);
    EXPECT_EQ(filesystem_create_temp_filepath("x", small, sizeof small), -1);
    // The temp file whose name could not be returned is not left behind.
    EXPECT_EQ(filesystem_list_directory_files("", p("tmp").c_str(), false, "", nullptr, 0), 2u); // . and ..

    // An override too long to keep leaves the previous one in place.
    std::string too_long(3000, 'a');
    filesystem_set_home_path(too_long.c_str());
    char b[512];
    filesystem_get_home_path(b, sizeof b);
    EXPECT_EQ(std::string(b), h);
}

TEST_F(Fs, SessionFolder) {
    sys_time_init_start_time();
    char month[16];
    ASSERT_GT(sys_time_tostring(month, sizeof month, "%Y-%m", sys_time_at_start()), 0u);
    struct Case {
        const char* option;
        std::string tail;
    } cases[] = {
        {nullptr, "Sessions/" + std::string(month) + "/"},
        {"test", "Sessions/" + std::string(month) + "/test/"},
        {"", "Sessions/" + std::string(month) + "/"},
    };
    for (const Case& c : cases) {
        filesystem_set_session(c.option, "session-uid-1");
        char buf[512];
        i32 n = filesystem_get_session_path(buf, sizeof buf);
        EXPECT_EQ(std::string(buf), home() + c.tail);
        EXPECT_EQ(n, (i32)(home() + c.tail).size());
        EXPECT_STREQ(filesystem_get_session_uid(), "session-uid-1");
    }
    // A null option keeps the stored one.
    filesystem_set_session("keep", "a");
    filesystem_set_session(nullptr, "b");
    char buf[512];
    filesystem_get_session_path(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), home() + "Sessions/" + month + "/keep/");
    // Long names are cut at 127 bytes.
    std::string long_name(300, 'n');
    filesystem_set_session("", long_name.c_str());
    EXPECT_EQ(strlen(filesystem_get_session_uid()), 127u);
    filesystem_set_session("", "");
}

TEST_F(Fs, WellKnownFolders) {
    char buf[4096];
    i32 n = filesystem_get_exe_path(buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string exe = buf;
    EXPECT_NE(exe.find("km_sys_test_filesystem"), std::string::npos);
    n = filesystem_get_exe_dir(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), exe.substr(0, exe.rfind('/') + 1));
    EXPECT_EQ(n, (i32)strlen(buf));

    EXPECT_EQ(filesystem_get_temp_path(buf, sizeof buf), (i32)(p("tmp") + "/").size());
    EXPECT_EQ(std::string(buf), p("tmp") + "/");
    unsetenv("TMPDIR");
    filesystem_get_temp_path(buf, sizeof buf);
    EXPECT_STREQ(buf, "/tmp/");

    char old[4096];
    ASSERT_GT(filesystem_get_current_directory(old, sizeof old), 0);
    EXPECT_EQ(filesystem_set_current_directory(root.c_str()), 0);
    filesystem_get_current_directory(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), root);
    EXPECT_EQ(filesystem_set_current_directory(p("missing").c_str()), -1);
    EXPECT_EQ(filesystem_set_current_directory(old), 0);
}

TEST_F(Fs, AttributesAndFolders) {
    filesystem_create_directories_in_path(p("a/b/c.txt").c_str());
    EXPECT_EQ(filesystem_get_attr(p("a").c_str()), 5u);
    EXPECT_EQ(filesystem_get_attr(p("a/b/").c_str()), 5u);
    EXPECT_EQ(filesystem_get_attr(p("a/b/c.txt").c_str()), 0u); // the last part is a file name
    write_file(p("a/b/c.txt"), "x");
    struct Case {
        std::string path;
        u32 attr;
    } cases[] = {{p("a/b/c.txt"), 3}, {p("a/b"), 5}, {p("missing"), 0}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(filesystem_get_attr(c.path.c_str()), c.attr) << c.path;

    EXPECT_FALSE(filesystem_delete_directory(p("a/b").c_str())); // not empty
    EXPECT_FALSE(filesystem_delete_file(p("a/b").c_str()));      // a folder
    EXPECT_TRUE(filesystem_delete_file(p("a/b/c.txt").c_str()));
    EXPECT_FALSE(filesystem_delete_file(p("a/b/c.txt").c_str()));
    EXPECT_TRUE(filesystem_delete_directory(p("a/b").c_str()));
    EXPECT_EQ(filesystem_get_attr(p("a/b").c_str()), 0u);
}

// Making the folders of a path tells why files cannot be made in its last folder: the error of the
// first folder that could be neither made nor found, or the folder's own. Run as an unprivileged
// user, for whom folder permissions hold.
TEST_F(Fs, FoldersMadeForWritingSayWhyNot) {
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    const std::string failures = as_unprivileged([this] {
        checks check;
        write_file(p("file"), "x");
        mkdir(p("locked").c_str(), 0555);
        const struct {
            std::string path;
            i32 reason;
            const char* made; // a folder there afterwards, or null
        } cases[] = {
            {p("fresh/a/b/"), 0, "fresh/a/b"},
            // The last part names a file: only the folders before it.
            {p("named/c.txt"), 0, "named"},
            {p("back\\slash\\"), 0, "back/slash"},
            {p("file/below/"), ENOTDIR, nullptr},
            {p("file/"), ENOTDIR, nullptr},
            {p("locked/new/"), EACCES, nullptr},
            {p("locked/"), EACCES, "locked"},
            {"", ENOENT, nullptr},
            {"no_separator", ENOENT, nullptr},
        };
        for (const auto& c : cases) {
            const i32 reason = filesystem_create_directories_checked(c.path.c_str());
            check(reason == c.reason, c.path + ": " + std::to_string(reason));
            if (c.made != nullptr) check(filesystem_get_attr(p(c.made).c_str()) == 5u, c.path + " not made");
        }
        check(filesystem_get_attr(p("locked/new").c_str()) == 0u, "made in a locked folder");
        chmod(p("locked").c_str(), 0755);
        return check.failures;
    });
    EXPECT_EQ(failures, "");
}

TEST_F(Fs, OpenFilesWithBasesAndModes) {
    sys_time_init_start_time();
    filesystem_set_session("s", "uid");
    // Writing modes create the missing folders; reading modes do not.
    EXPECT_EQ(filesystem_file_create("logs/a.txt", FILESYSTEM_MODE_READ, FILESYSTEM_BASE_SESSION), nullptr);
    filesystem_file* f = filesystem_file_create("logs/a.txt", FILESYSTEM_MODE_WRITE, FILESYSTEM_BASE_SESSION);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(filesystem_file_write(f, "hello world", 11), 11u);
    EXPECT_EQ(filesystem_file_flush(f), 0);
    filesystem_file_destroy(f);
    char session[512];
    filesystem_get_session_path(session, sizeof session);
    EXPECT_EQ(read_file(std::string(session) + "logs/a.txt"), "hello world");

    f = filesystem_file_create("logs/a.txt", FILESYSTEM_MODE_APPEND, FILESYSTEM_BASE_SESSION);
    ASSERT_NE(f, nullptr);
    filesystem_file_write(f, "!", 1);
    filesystem_file_destroy(f);

    f = filesystem_file_create("logs/a.txt", FILESYSTEM_MODE_READ_UPDATE, FILESYSTEM_BASE_SESSION);
    ASSERT_NE(f, nullptr);
    filesystem_file_seek(f, 6, 0);
    EXPECT_EQ(filesystem_file_tell(f), 6);
    EXPECT_EQ(filesystem_file_size(f), 12u);
    EXPECT_EQ(filesystem_file_tell(f), 6); // size leaves the position alone
    char buf[16] = {};
    EXPECT_EQ(filesystem_file_read(f, buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "world!");
    filesystem_file_seek(f, -6, 2);
    EXPECT_EQ(filesystem_file_tell(f), 6);
    filesystem_file_seek(f, -1, 1);
    EXPECT_EQ(filesystem_file_tell(f), 5);
    filesystem_file_seek(f, 0, 3); // unknown origin: nothing moves
    EXPECT_EQ(filesystem_file_tell(f), 5);
    filesystem_file_destroy(f);

    // Home and temporary bases; the path as given.
    f = filesystem_file_create("deep/x.bin", FILESYSTEM_MODE_WRITE_UPDATE, FILESYSTEM_BASE_HOME);
    ASSERT_NE(f, nullptr);
    filesystem_file_destroy(f);
    EXPECT_EQ(filesystem_get_attr((home() + "deep/x.bin").c_str()), 3u);
    f = filesystem_file_create("t/y.bin", FILESYSTEM_MODE_APPEND_UPDATE, FILESYSTEM_BASE_TEMP);
    ASSERT_NE(f, nullptr);
    filesystem_file_destroy(f);
    EXPECT_EQ(filesystem_get_attr(p("tmp/t/y.bin").c_str()), 3u);
    f = filesystem_file_create(p("plain.bin").c_str(), FILESYSTEM_MODE_WRITE, FILESYSTEM_BASE_NONE);
    ASSERT_NE(f, nullptr);
    filesystem_file_destroy(f);
    EXPECT_EQ(filesystem_get_attr(p("plain.bin").c_str()), 3u);

    for (i32 mode : {-1, 6, 100})
        EXPECT_EQ(filesystem_file_create(p("plain.bin").c_str(), mode, 0), nullptr) << mode;
    filesystem_file_destroy(nullptr);
    filesystem_set_session("", "");
}

// A named pipe or a folder would hold a blocking open for ever (no writer, or no reader); every
// mode refuses them at once, and reading modes refuse devices too.
TEST_F(Fs, OpenNeverWaitsOnPipesAndReadsOnlyRegularFiles) {
    ASSERT_EQ(mkfifo(p("pipe").c_str(), 0600), 0);
    mkdir(p("folder").c_str(), 0700);
    for (i32 mode = FILESYSTEM_MODE_READ; mode <= FILESYSTEM_MODE_APPEND_UPDATE; ++mode) {
        EXPECT_EQ(filesystem_file_create(p("pipe").c_str(), mode, FILESYSTEM_BASE_NONE), nullptr) << mode;
        EXPECT_EQ(filesystem_file_create(p("folder").c_str(), mode, FILESYSTEM_BASE_NONE), nullptr) << mode;
    }
    EXPECT_EQ(filesystem_file_create("/dev/zero", FILESYSTEM_MODE_READ, FILESYSTEM_BASE_NONE), nullptr);
    filesystem_file* sink = filesystem_file_create("/dev/null", FILESYSTEM_MODE_WRITE, FILESYSTEM_BASE_NONE);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(filesystem_file_write(sink, "x", 1), 1u);
    filesystem_file_destroy(sink);
}

TEST_F(Fs, SizeRestoresPositionsBeyond2GiB) {
    filesystem_file* f = filesystem_file_create(p("sparse.bin").c_str(), FILESYSTEM_MODE_WRITE_UPDATE, 0);
    ASSERT_NE(f, nullptr);
    // Grow the (sparse) file to 3 GiB through 32-bit seeks.
    for (int i = 0; i < 3; ++i)
        filesystem_file_seek(f, 1 << 30, 1);
    filesystem_file_write(f, "z", 1);
    i64 pos = filesystem_file_tell(f);
    EXPECT_EQ(pos, (3ll << 30) + 1);
    EXPECT_EQ(filesystem_file_size(f), (u64)(3ll << 30) + 1);
    EXPECT_EQ(filesystem_file_tell(f), pos);
    filesystem_file_destroy(f);
}

TEST_F(Fs, CopyFile) {
    write_file(p("src.txt"), "source");
    set_mtime(p("src.txt"), 1000000000, 0);
    write_file(p("dst.txt"), "old");
    EXPECT_FALSE(filesystem_copy_file(p("dst.txt").c_str(), p("src.txt").c_str(), false));
    EXPECT_EQ(read_file(p("dst.txt")), "old");
    EXPECT_TRUE(filesystem_copy_file(p("dst.txt").c_str(), p("src.txt").c_str(), true));
    EXPECT_EQ(read_file(p("dst.txt")), "source");
    EXPECT_TRUE(filesystem_copy_file(p("new.txt").c_str(), p("src.txt").c_str(), false));
    EXPECT_EQ(read_file(p("new.txt")), "source");
    // The copy gets the current time as its last write time.
    EXPECT_GE(filesystem_get_modified_time_utc(p("new.txt").c_str()), (i64)time(nullptr) - 60);
    EXPECT_EQ(filesystem_get_modified_time_utc(p("src.txt").c_str()), 1000000000);

    EXPECT_FALSE(filesystem_copy_file(p("x.txt").c_str(), p("missing.txt").c_str(), true));
    mkdir(p("folder").c_str(), 0700);
    EXPECT_FALSE(filesystem_copy_file(p("x.txt").c_str(), p("folder").c_str(), true));
    EXPECT_FALSE(filesystem_copy_file(p("nofolder/x.txt").c_str(), p("src.txt").c_str(), true));
    // No temporary leftovers: . .. tmp src.txt dst.txt new.txt folder.
    EXPECT_EQ(filesystem_list_directory_files("", root.c_str(), false, nullptr, nullptr, 0), 7u);
}

TEST_F(Fs, CopyToNamesUpToTheLimit) {
    write_file(p("src.txt"), "source");
    // The longest names a folder entry can have: a temporary named after them would not fit.
    for (size_t length : {200, 243, 250, 255}) {
        const std::string name(length, 'n');
        EXPECT_TRUE(filesystem_copy_file(p(name).c_str(), p("src.txt").c_str(), false)) << length;
        EXPECT_EQ(read_file(p(name)), "source") << length;
        EXPECT_TRUE(filesystem_copy_file(p(name).c_str(), p("src.txt").c_str(), true)) << length;
    }
    EXPECT_FALSE(filesystem_copy_file(p(std::string(256, 'n')).c_str(), p("src.txt").c_str(), false));
    // Only the source and the four copies: no temporary is left behind. . .. tmp src.txt + 4.
    EXPECT_EQ(filesystem_list_directory_files("", root.c_str(), false, nullptr, nullptr, 0), 8u);
}

TEST_F(Fs, ReadingANamedPipeReturnsAtOnce) {
    ASSERT_EQ(mkfifo(p("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink(p("pipe").c_str(), p("pipe_link").c_str()), 0);
    // A copy that waited for a writer would never return: the alarm ends the test program then.
    alarm(20);
    EXPECT_FALSE(filesystem_copy_file(p("copy").c_str(), p("pipe").c_str(), true));
    EXPECT_FALSE(filesystem_copy_file(p("copy").c_str(), p("pipe_link").c_str(), true));
    EXPECT_EQ(filesystem_mapped_file_create(p("pipe").c_str()), nullptr);
    alarm(0);
    EXPECT_FALSE(exists(p("copy")));
}

TEST_F(Fs, MoveFile) {
    write_file(p("a.txt"), "A");
    write_file(p("b.txt"), "B");
    EXPECT_FALSE(filesystem_move_file(p("b.txt").c_str(), p("a.txt").c_str(), false));
    EXPECT_EQ(read_file(p("a.txt")), "A");
    EXPECT_EQ(read_file(p("b.txt")), "B");
    EXPECT_TRUE(filesystem_move_file(p("b.txt").c_str(), p("a.txt").c_str(), true));
    EXPECT_FALSE(exists(p("a.txt")));
    EXPECT_EQ(read_file(p("b.txt")), "A");
    EXPECT_TRUE(filesystem_move_file(p("c.txt").c_str(), p("b.txt").c_str(), false));
    EXPECT_EQ(read_file(p("c.txt")), "A");
    EXPECT_FALSE(filesystem_move_file(p("d.txt").c_str(), p("missing").c_str(), true));
    mkdir(p("dir").c_str(), 0700);
    EXPECT_FALSE(filesystem_move_file(p("dir2").c_str(), p("dir").c_str(), true));
}

// A new file never takes the place of one that is there: the next free name is used, and a link
// of the name is neither followed nor replaced.
TEST_F(Fs, CreateNewKeepsFilesThatAreThere) {
    write_file(p("other.txt"), "another run's");
    symlink(p("other.txt").c_str(), p("run_2.log").c_str());
    write_file(p("run.log"), "first");
    write_file(p(".hidden"), "dot");
    write_file(p("a.b/plain"), "plain");
    const struct {
        const char* wanted;
        const char* taken;
    } cases[] = {
        {"run.log", "run_3.log"},
        {"run.log", "run_4.log"},
        {"fresh.log", "fresh.log"},
        {".hidden", ".hidden_2"},
        {"a.b/plain", "a.b/plain_2"},
        {"a.b/new.x.png", "a.b/new.x.png"},
        {"deep/er/file.txt", "deep/er/file.txt"},
    };
    for (const auto& c : cases) {
        char taken[512];
        filesystem_file* f = filesystem_file_create_new(p(c.wanted).c_str(), taken, sizeof taken);
        ASSERT_NE(f, nullptr) << c.wanted;
        EXPECT_EQ(std::string(taken), p(c.taken));
        EXPECT_EQ(filesystem_file_write(f, "new", 3), 3u);
        filesystem_file_destroy(f);
        EXPECT_EQ(read_file(p(c.taken)), "new");
    }
    EXPECT_EQ(read_file(p("run.log")), "first");
    EXPECT_EQ(read_file(p("other.txt")), "another run's");
    EXPECT_EQ(read_file(p(".hidden")), "dot");
    EXPECT_EQ(read_file(p("a.b/plain")), "plain");

    // No name to be had: a folder that is a file, a buffer too small for the name.
    char taken[512];
    EXPECT_EQ(filesystem_file_create_new(p("other.txt/x.log").c_str(), taken, sizeof taken), nullptr);
    EXPECT_STREQ(taken, "");
    EXPECT_EQ(filesystem_file_create_new(p("run.log").c_str(), taken, (u32)p("run.log").size() + 2), nullptr);
    EXPECT_STREQ(taken, "");
}

// A name at or near the file system's limit still gets a next name, each one a new file: the end
// of its stem, whole characters only, gives way to the number; the extension stays.
TEST_F(Fs, CreateNewShortensLongNamesToMakeRoomForTheNumber) {
    constexpr int kTakes = 11; // up to "_11": numbers of one and of two digits
    for (const char* character : {"n", "\xE2\x82\xAC"}) {
        for (const std::string extension : {"", ".log"}) {
            for (u64 length = 250; length <= NAME_MAX; ++length) {
                // The stem ends in the character; an ASCII head makes the length exact.
                const u64 stem_length = length - extension.size();
                const u64 char_length = strlen(character);
                std::string stem(stem_length % char_length, 'h');
                while (stem.size() < stem_length)
                    stem += character;
                const std::string name = stem + extension;
                SCOPED_TRACE(testing::Message() << length << " bytes, " << char_length
                                                << "-byte characters, extension '" << extension << "'");
                const std::string folder = p("long" + std::to_string(length) + extension + "/");
                std::vector<std::string> taken_names;
                for (int take = 1; take <= kTakes; ++take) {
                    char taken[4096];
                    filesystem_file* f =
                        filesystem_file_create_new((folder + name).c_str(), taken, sizeof taken);
                    ASSERT_NE(f, nullptr) << "take " << take;
                    const std::string mark = std::to_string(take);
                    EXPECT_EQ(filesystem_file_write(f, mark.data(), mark.size()), mark.size());
                    filesystem_file_destroy(f);
                    ASSERT_EQ(std::string(taken).rfind(folder, 0), 0u);
                    const std::string got = std::string(taken).substr(folder.size());
                    taken_names.push_back(got);
                    EXPECT_LE(got.size(), (u64)NAME_MAX);
                    if (take == 1) {
                        EXPECT_EQ(got, name);
                        continue;
                    }
                    const std::string tail = "_" + mark + extension;
                    ASSERT_GT(got.size(), tail.size());
                    EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
                    // The stem kept is the stem's start, cut between characters, and no shorter
                    // than the limit needs.
                    const std::string kept = got.substr(0, got.size() - tail.size());
                    EXPECT_EQ(stem.rfind(kept, 0), 0u) << got;
                    if (kept.size() < stem.size()) {
                        EXPECT_NE((u8)stem[kept.size()] & 0xC0, 0x80) << "cut inside a character: " << got;
                        EXPECT_GT(kept.size() + tail.size() + char_length, (u64)NAME_MAX) << got;
                    }
                }
                std::vector<std::string> sorted = taken_names;
                std::sort(sorted.begin(), sorted.end());
                EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
                for (size_t i = 0; i < taken_names.size(); ++i)
                    EXPECT_EQ(read_file(folder + taken_names[i]), std::to_string(i + 1)) << taken_names[i];
            }
        }
    }
}

// Runs `claim(i)` on `count` threads at once; each returns the name it got, empty for none. Every
// claim must get a name no other got, under which the file holds `i`.
void expect_claims_at_once_get_names_of_their_own(int count, const std::function<std::string(int)>& claim) {
    std::vector<std::string> names((size_t)count);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < count) {
            }
            names[(size_t)i] = claim(i);
        });
    }
    for (auto& t : threads)
        t.join();
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int i = 0; i < count; ++i) {
        ASSERT_FALSE(names[(size_t)i].empty()) << i;
        EXPECT_EQ(read_file(names[(size_t)i]), std::to_string(i));
    }
}

// Many claims of one name at once each get a file of their own.
TEST_F(Fs, CreateNewGivesEachOfManyClaimsItsOwnFile) {
    expect_claims_at_once_get_names_of_their_own(16, [&](int i) {
        char taken[512];
        filesystem_file* f = filesystem_file_create_new(p("same.log").c_str(), taken, sizeof taken);
        if (f == nullptr) return std::string();
        const std::string mark = std::to_string(i);
        filesystem_file_write(f, mark.data(), mark.size());
        filesystem_file_destroy(f);
        return std::string(taken);
    });
}

// A file given the first free name of a form takes no other file's place: a file, a link (whose
// target is left alone) or a folder of the name is passed over for the next number.
TEST_F(Fs, MoveNewGivesTheFirstFreeNameAndKeepsWhatIsThere) {
    write_file(p("elsewhere"), "elsewhere");
    write_file(p("shot.png"), "another run's");
    symlink(p("elsewhere").c_str(), p("shot_2.png").c_str());
    symlink(p("missing").c_str(), p("shot_3.png").c_str());
    mkdir(p("shot_4.png").c_str(), 0700);
    const struct {
        const char* wanted;
        const char* taken;
    } cases[] = {
        {"shot.png", "shot_5.png"},
        {"shot.png", "shot_6.png"},
        {"fresh.png", "fresh.png"},
        {"deep/fresh.png", "deep/fresh.png"},
    };
    mkdir(p("deep").c_str(), 0700);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        const std::string source = p(".writing" + std::to_string(n));
        const std::string mark = "image " + std::to_string(n++);
        write_file(source, mark);
        char taken[512];
        EXPECT_EQ(filesystem_move_file_new(source.c_str(), p(c.wanted).c_str(), taken, sizeof taken), 0);
        EXPECT_EQ(std::string(taken), p(c.taken));
        EXPECT_EQ(read_file(p(c.taken)), mark);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(source)));
    }
    EXPECT_EQ(read_file(p("shot.png")), "another run's");
    EXPECT_EQ(read_file(p("elsewhere")), "elsewhere");
    EXPECT_EQ(std::filesystem::read_symlink(p("shot_2.png")).string(), p("elsewhere"));
    EXPECT_EQ(std::filesystem::read_symlink(p("shot_3.png")).string(), p("missing"));
    EXPECT_FALSE(std::filesystem::exists(p("missing")));
    EXPECT_TRUE(std::filesystem::is_directory(p("shot_4.png")));
}

// A move that cannot be made says why, takes no name and leaves the file where it was.
TEST_F(Fs, MoveNewThatFailsSaysWhyAndKeepsTheFile) {
    write_file(p("source"), "image");
    write_file(p("a file"), "a file");
    write_file(p("taken.png"), "taken");
    const std::string too_long = p(std::string(NAME_MAX + 1, 'n') + ".png");
    const struct {
        std::string source;
        std::string wanted;
        u32 capacity;
        i32 reason;
    } cases[] = {
        {p("missing"), p("shot.png"), 512, ENOENT},
        {"", p("shot.png"), 512, ENOENT},
        {p("source"), "", 512, ENOENT},
        {p("source"), p("a file/shot.png"), 512, ENOTDIR},
        {p("source"), p("no folder/shot.png"), 512, ENOENT},
        {p("source"), too_long, 4096, ENAMETOOLONG},
        {p("source"), p("shot.png"), (u32)p("shot.png").size(), ENAMETOOLONG}, // no room for the end
        {p("source"), p("taken.png"), (u32)p("taken.png").size() + 2, EEXIST}, // no room for "_2"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " to " + c.wanted);
        char taken[4096] = "x";
        EXPECT_EQ(filesystem_move_file_new(c.source.c_str(), c.wanted.c_str(), taken, c.capacity), c.reason);
        EXPECT_STREQ(taken, "");
        EXPECT_EQ(read_file(p("source")), "image");
    }
    char taken[512];
    EXPECT_EQ(filesystem_move_file_new(nullptr, p("shot.png").c_str(), taken, sizeof taken), ENOENT);
    EXPECT_EQ(filesystem_move_file_new(p("source").c_str(), nullptr, taken, sizeof taken), ENOENT);
    EXPECT_EQ(read_file(p("taken.png")), "taken");
    EXPECT_FALSE(std::filesystem::exists(p("shot.png")));
}

// Where the system refuses the no-replace rename other than for a name taken (a sandbox's filter of
// system calls, a file system without it), the file still gets the first free name, never one
// another file has, and is never lost: by a rename once the name is seen free. Each case in a
// child, as the filter stays for good.
TEST_F(Fs, MoveNewWhereTheSystemRefusesTheNoReplaceRenameStillGivesAFreeName) {
    const struct {
        std::vector<long> refused;
        int error;
    } cases[] = {{{SYS_renameat2}, EPERM},
                 {{SYS_renameat2}, EINVAL},
                 {{SYS_renameat2}, ENOSYS},
                 {{SYS_renameat2}, EACCES}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << strerror(c.error) << " for " << c.refused.size() << " call(s)");
        const std::string folder = p("case" + std::to_string(n++)) + "/";
        ASSERT_TRUE(write_file(folder + "shot.png", "another run's"));
        ASSERT_TRUE(write_file(folder + ".writing", "image"));
        ASSERT_TRUE(write_file(folder + ".writing2", "image 2"));
        const auto moved = [&](const char* source, const char* wanted, const char* taken) {
            char path[512];
            const i32 reason = filesystem_move_file_new((folder + source).c_str(), (folder + wanted).c_str(),
                                                        path, sizeof path);
            if (reason == 0 && path == folder + taken) return true;
            fprintf(stderr, "%s: %s, '%s'\n", source, strerror(reason), path);
            return false;
        };
        const int code = testkit::with_system_calls_refused(c.refused, c.error, [&] {
            return moved(".writing", "shot.png", "shot_2.png") &&
                   moved(".writing2", "fresh.png", "fresh.png");
        });
        if (code == 77) GTEST_SKIP() << "no filter of system calls can be set here";
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read_file(folder + "shot.png"), "another run's");
        EXPECT_EQ(read_file(folder + "shot_2.png"), "image");
        EXPECT_EQ(read_file(folder + "fresh.png"), "image 2");
        EXPECT_FALSE(std::filesystem::exists(folder + ".writing"));
        EXPECT_FALSE(std::filesystem::exists(folder + ".writing2"));
    }
}

// Many files given one name at once each get a name of their own, none taking another's.
TEST_F(Fs, MoveNewGivesEachOfManyFilesItsOwnName) {
    constexpr int kMoves = 16;
    for (int i = 0; i < kMoves; ++i)
        ASSERT_TRUE(write_file(p(".writing" + std::to_string(i)), std::to_string(i)));
    expect_claims_at_once_get_names_of_their_own(kMoves, [&](int i) {
        char taken[512];
        const std::string source = p(".writing" + std::to_string(i));
        if (filesystem_move_file_new(source.c_str(), p("same.png").c_str(), taken, sizeof taken) != 0)
            return std::string();
        return std::string(taken);
    });
}

// Whether a file can be written is answered at once and changes nothing: a named pipe without a
// reader is not waited for, a link is not followed, and no file is made.
TEST_F(Fs, CheckWritableNeverWaitsFollowsALinkOrMakesAFile) {
    ASSERT_TRUE(write_file(p("file"), "kept"));
    ASSERT_EQ(mkfifo(p("pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(p("folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink(p("file").c_str(), p("link").c_str()), 0);
    const struct {
        std::string path;
        i32 reason;
    } cases[] = {{p("file"), 0},     {p("pipe"), ENXIO},     {p("folder"), EISDIR},
                 {p("link"), ELOOP}, {p("missing"), ENOENT}, {"", ENOENT}};
    for (const auto& c : cases)
        EXPECT_EQ(filesystem_file_check_writable(c.path.c_str()), c.reason) << c.path;
    EXPECT_EQ(filesystem_file_check_writable(nullptr), ENOENT);
    EXPECT_EQ(read_file(p("file")), "kept");
    EXPECT_FALSE(std::filesystem::exists(p("missing")));
}

// A working folder is entered once per name: a parse that reads the same relative name again from
// inside it stays, even when a folder of that name is inside too.
TEST_F(Fs, WorkingFolderIsEnteredOncePerName) {
    mkdir(p("wd").c_str(), 0700);
    mkdir(p("wd/wd").c_str(), 0700);
    mkdir(p("other").c_str(), 0700);
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    auto here = [] {
        char cwd[PATH_MAX];
        return std::string(getcwd(cwd, sizeof cwd) ? cwd : "");
    };
    EXPECT_EQ(filesystem_enter_working_directory("wd"), 0);
    EXPECT_EQ(filesystem_enter_working_directory("wd"), 0);
    EXPECT_EQ(here(), p("wd"));
    // The same folder under another path (a removed folder's inode can also be handed to a new one
    // elsewhere) is not the folder that was entered: the name is taken afresh.
    ASSERT_EQ(rename(p("wd").c_str(), p("moved").c_str()), 0);
    EXPECT_EQ(filesystem_enter_working_directory("wd"), 0);
    EXPECT_EQ(here(), p("moved/wd"));
    ASSERT_EQ(rename(p("moved").c_str(), p("wd").c_str()), 0);
    ASSERT_EQ(chdir(p("wd").c_str()), 0);
    EXPECT_EQ(filesystem_enter_working_directory("wd"), 0);
    EXPECT_EQ(filesystem_enter_working_directory("wd"), 0);
    EXPECT_EQ(here(), p("wd/wd"));
    // Moved away since, the name is taken afresh from where the process is.
    ASSERT_EQ(chdir(p("other").c_str()), 0);
    errno = 0;
    EXPECT_EQ(filesystem_enter_working_directory("wd"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(here(), p("other"));
    ASSERT_EQ(chdir(root.c_str()), 0);
    write_file(p("file"), "x");
    EXPECT_EQ(filesystem_enter_working_directory("file"), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(filesystem_enter_working_directory(nullptr), -1);
    EXPECT_EQ(here(), root);
    ASSERT_EQ(chdir(before), 0);
}

TEST_F(Fs, TempFilePath) {
    char buf[512];
    i32 n = filesystem_create_temp_filepath("kmx", buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string path = buf;
    EXPECT_EQ(path.rfind(p("tmp/kmx"), 0), 0u) << path;
    EXPECT_EQ(filesystem_get_attr(buf), 3u);
    char second[512];
    filesystem_create_temp_filepath("kmx", second, sizeof second);
    EXPECT_NE(path, std::string(second));
}

TEST_F(Fs, FileTimes) {
    write_file(p("t.txt"), "t");
    // 2024-03-05 17:04:09.1234567 UTC
    set_mtime(p("t.txt"), 1709658249, 123456789);
    u64 raw = filesystem_get_last_modified_time(p("t.txt").c_str());
    EXPECT_EQ(raw, 1709658249ull * 10000000 + 1234567 + 116444736000000000ull);
    EXPECT_EQ(filesystem_get_modified_time_utc(p("t.txt").c_str()), 1709658249);
    EXPECT_EQ(filesystem_get_last_modified_time(p("missing").c_str()), FILESYSTEM_INVALID_FILETIME);
    EXPECT_EQ(filesystem_get_modified_time_utc(p("missing").c_str()), 0);

    struct Case {
        const char* date;
        const char* time;
        const char* text;
    } cases[] = {
        {"yyyy'-'MM'-'dd", "HH'\\:'mm'\\:'ss", "2024-03-05 17\\:04\\:09"},
        {"yyyy'-'MM'-'dd", nullptr, "2024-03-05"},
        {nullptr, "HH:mm:ss", "17:04:09"},
        {"dd.MM.yyyy", "HH\\h", "05.03.2024 17h"},
        {"'it''s' yyyy", nullptr, "it's 2024"},
        {"'unterminated", nullptr, "unterminated"},
        {"trailing\\", nullptr, "trailing"},
    };
    for (const Case& c : cases) {
        char buf[256];
        u64 n = filesystem_filetime_to_string(raw, buf, sizeof buf, c.date, c.time);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(n, strlen(c.text));
    }
    char buf[11];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(filesystem_filetime_to_string(raw, buf, sizeof buf, nullptr, nullptr), 0u);
    EXPECT_EQ(buf[0], '#'); // writes nothing
    EXPECT_EQ(filesystem_filetime_to_string(raw, buf, sizeof buf, "yyyy'-'MM'-'dd", "HH"), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(filesystem_filetime_to_string(raw, buf, sizeof buf, "yyyy'-'MM'-'dd", nullptr), 10u);
    EXPECT_STREQ(buf, "2024-03-05");
    // Local time: one hour east of Greenwich.
    setenv("TZ", "CET-1", 1);
    tzset();
    filesystem_filetime_to_string(raw, buf, sizeof buf, nullptr, "HH:mm");
    EXPECT_STREQ(buf, "18:04");
}

TEST_F(Fs, FileTimesInAnOpenFolder) {
    filesystem_create_directories_in_path(p("held/").c_str());
    write_file(p("held/t.txt"), "t");
    set_mtime(p("held/t.txt"), 1709658249, 123456789);
    const i32 folder = filesystem_folder_open(p("held").c_str());
    ASSERT_GE(folder, 0);
    // 2024-03-05 17:04:09.1234567 UTC, as for the path.
    EXPECT_EQ(filesystem_get_last_modified_time_in(folder, "t.txt"),
              1709658249ull * 10000000 + 1234567 + 116444736000000000ull);
    // The folder is looked in, not the working folder; only names inside it count.
    struct Case {
        i32 folder;
        const char* name;
    } refused[] = {{folder, "missing"}, {folder, ""}, {folder, nullptr}, {-1, "t.txt"}, {folder, "/t.txt"}};
    for (const Case& c : refused)
        EXPECT_EQ(filesystem_get_last_modified_time_in(c.folder, c.name), FILESYSTEM_INVALID_FILETIME)
            << (c.name ? c.name : "(null)");
    filesystem_folder_close(folder);
    EXPECT_EQ(filesystem_folder_open(p("held/t.txt").c_str()), -1); // a file is no folder
    EXPECT_EQ(filesystem_folder_open(p("nowhere").c_str()), -1);
    EXPECT_EQ(filesystem_folder_open(""), -1);
    EXPECT_EQ(filesystem_folder_open(nullptr), -1);
}

TEST_F(Fs, FarFutureTimesAreRefusedNotWrapped) {
    // Times beyond the signed 64-bit count of 100 ns units since 1601 (about the year 30828). The
    // shared-memory file system keeps such times; others may clamp them.
    const std::string file = "/dev/shm/km_fs_future_" + std::to_string(getpid());
    write_file(file, "f");
    struct Case {
        i64 sec;
        long nsec;
        u64 filetime;
    } cases[] = {
        // 910692730085 s * 10^7 + 4775807 + 116444736000000000 = 2^63 - 1.
        {910692730085, 477580700, 0x7FFFFFFFFFFFFFFFull},
        {910692730085, 477580800, FILESYSTEM_INVALID_FILETIME},
        {1000000000000, 0, FILESYSTEM_INVALID_FILETIME},
        {(i64)1 << 62, 0, FILESYSTEM_INVALID_FILETIME},
    };
    for (const Case& c : cases) {
        struct timespec t[2] = {{c.sec, c.nsec}, {c.sec, c.nsec}};
        struct stat st;
        if (utimensat(AT_FDCWD, file.c_str(), t, 0) != 0 || stat(file.c_str(), &st) != 0 ||
            st.st_mtim.tv_sec != c.sec) {
            unlink(file.c_str());
            GTEST_SKIP() << "no file system here keeps far-future times";
        }
        EXPECT_EQ(filesystem_get_last_modified_time(file.c_str()), c.filetime) << c.sec;
        EXPECT_EQ(filesystem_get_modified_time_utc(file.c_str()), c.sec);
    }
    unlink(file.c_str());
}

TEST_F(Fs, MappedFile) {
    write_file(p("m.bin"), "mapped bytes");
    filesystem_mapped_file* m = filesystem_mapped_file_create(p("m.bin").c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(memcmp(filesystem_mapped_file_get_memory(m), "mapped bytes", 12), 0);
    EXPECT_EQ(m->memory, filesystem_mapped_file_get_memory(m));
    filesystem_mapped_file_destroy(m);
    write_file(p("empty.bin"), "");
    EXPECT_EQ(filesystem_mapped_file_create(p("empty.bin").c_str()), nullptr);
    EXPECT_EQ(filesystem_mapped_file_create(p("missing.bin").c_str()), nullptr);
    mkdir(p("dir").c_str(), 0700);
    EXPECT_EQ(filesystem_mapped_file_create(p("dir").c_str()), nullptr);
    filesystem_mapped_file_destroy(nullptr);
}

class FsList : public Fs {
  protected:
    void SetUp() override {
        Fs::SetUp();
        filesystem_create_directories_in_path(p("r/sub/deeper/").c_str());
        for (const char* f : {"r/a.txt", "r/b.bin", "r/sub/c.txt", "r/sub/deeper/d.txt"})
            write_file(p(f), f);
        ASSERT_EQ(symlink(p("r/sub").c_str(), p("r/link").c_str()), 0);
        ASSERT_EQ(symlink(p("r/a.txt").c_str(), p("r/filelink.txt").c_str()), 0);
    }
    std::vector<std::string> list(const char* folder, const char* root_path, bool recursive,
                                  const char* suffix, u64* count = nullptr) {
        u64 n = filesystem_list_directory_files(folder, root_path, recursive, suffix, nullptr, 0);
        std::vector<char> slots(n * FILESYSTEM_LIST_ENTRY_SIZE + 1, '#');
        u64 again = filesystem_list_directory_files(folder, root_path, recursive, suffix, slots.data(), n);
        EXPECT_EQ(again, n);
        EXPECT_EQ(slots.back(), '#');
        if (count) *count = n;
        return entries_of(slots, n);
    }
};

TEST_F(FsList, ListsByTheRules) {
    std::string r = p("r");
    std::string rs = r + "/";
    using V = std::vector<std::string>;
    // Recursive: folders are entered, not reported; the folder behind a link is not followed.
    EXPECT_EQ(list(r.c_str(), nullptr, true, nullptr), (V{rs + "a.txt", rs + "b.bin", rs + "filelink.txt",
                                                          rs + "sub/c.txt", rs + "sub/deeper/d.txt"}));
    EXPECT_EQ(list(rs.c_str(), nullptr, true, ".txt"),
              (V{rs + "a.txt", rs + "filelink.txt", rs + "sub/c.txt", rs + "sub/deeper/d.txt"}));
    // Not recursive: folders, links and the dot entries count like files.
    EXPECT_EQ(list(r.c_str(), nullptr, false, nullptr), (V{rs + ".", rs + "..", rs + "a.txt", rs + "b.bin",
                                                           rs + "filelink.txt", rs + "link", rs + "sub"}));
    // With a root, entries are relative to it.
    EXPECT_EQ(list("", r.c_str(), false, ".txt"), (V{"a.txt", "filelink.txt"}));
    EXPECT_EQ(list("sub/", rs.c_str(), true, nullptr), (V{"sub/c.txt", "sub/deeper/d.txt"}));
    EXPECT_EQ(list("", r.c_str(), true, "d.txt"), (V{"sub/deeper/d.txt"}));
    EXPECT_EQ(list(p("missing").c_str(), nullptr, true, nullptr), V{});
    EXPECT_EQ(list("", r.c_str(), true, ".nothing"), V{});
}

TEST_F(Fs, ListedNamesKeepTheirBackslashes) {
    filesystem_create_directories_in_path(p("r/sub/").c_str());
    write_file(p("r/sub/back\\slash.txt"), "x");
    std::vector<char> slots(2 * FILESYSTEM_LIST_ENTRY_SIZE);
    // The caller's path may use backslashes; the name on the disk is reported as it is.
    ASSERT_EQ(filesystem_list_directory_files("sub\\", p("r").c_str(), true, nullptr, slots.data(), 2), 1u);
    const std::string listed = &slots[0];
    EXPECT_EQ(listed, "sub/back\\slash.txt");
    EXPECT_EQ(read_file(p("r/" + listed)), "x");
}

TEST_F(FsList, CapacityLimitsWritesNotTheCount) {
    std::vector<char> slots(2 * FILESYSTEM_LIST_ENTRY_SIZE + 1, '#');
    EXPECT_EQ(filesystem_list_directory_files("", p("r").c_str(), true, nullptr, slots.data(), 0), 5u);
    EXPECT_EQ(slots[0], '#'); // capacity 0 writes nothing
    EXPECT_EQ(filesystem_list_directory_files("", p("r").c_str(), true, nullptr, slots.data(), 2), 5u);
    EXPECT_EQ(entries_of(slots, 2), (std::vector<std::string>{"a.txt", "b.bin"}));
    EXPECT_EQ(slots.back(), '#');
}

TEST_F(FsList, PathsLongerThanAnEntryAreLeftEmpty) {
    std::string name(200, 'n');
    std::string deep = "r/sub/" + name + "/" + name + "/" + name + "/";
    filesystem_create_directories_in_path(p(deep).c_str());
    write_file(p(deep + "f.txt"), "x");
    u64 n = 0;
    auto got = list("", p("r").c_str(), true, "f.txt", &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(got[0], "");
}

// A path of exactly a slot's size leaves no room for its terminator: its slot stays empty, and
// nothing lands in the bytes after it (here the guard past the caller's slots, since the path
// takes the last slot while a later file is still counted). One byte shorter, it fills the slot.
TEST_F(Fs, APathOfExactlyASlotsSizeLeavesItsSlotEmptyAndWritesNothingPastIt) {
    constexpr u64 slot = FILESYSTEM_LIST_ENTRY_SIZE;
    constexpr u64 guard = 64;
    const struct {
        u64 length;
        bool fits;
    } rows[] = {{slot - 1, true}, {slot, false}, {slot + 1, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "path of " << r.length << " bytes");
        const std::string root = p("exact" + std::to_string(r.length));
        // Two folder names of 200 bytes keep each name within the file system's limit; "a.txt"
        // sorts before them and "z.txt" after.
        const std::string folders = std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
        const std::string rel = folders + std::string(r.length - folders.size(), 'f');
        ASSERT_EQ(rel.size(), r.length);
        for (const std::string& f : {std::string("a.txt"), rel, std::string("z.txt")})
            ASSERT_TRUE(write_file(root + "/" + f, "x")) << f;

        std::vector<char> buffer(guard + 2 * slot + guard, '#');
        char* slots = buffer.data() + guard;
        ASSERT_EQ(filesystem_list_directory_files("", root.c_str(), true, nullptr, slots, 2), 3u);
        EXPECT_STREQ(slots, "a.txt");
        if (r.fits) {
            EXPECT_EQ(std::string(slots + slot, strnlen(slots + slot, slot)), rel);
        } else {
            EXPECT_EQ(slots[slot], '\0') << "the path was written cut";
        }
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + guard), std::string(guard, '#'));
        EXPECT_EQ(std::string(buffer.end() - guard, buffer.end()), std::string(guard, '#'))
            << "written past the caller's slots";
    }
}

TEST_F(Fs, MirrorDirectory) {
    filesystem_create_directories_in_path(p("src/sub/").c_str());
    filesystem_create_directories_in_path(p("dst/extra_dir/inner/").c_str());
    filesystem_create_directories_in_path(p("outside/").c_str());
    write_file(p("src/a.txt"), "a-new");
    write_file(p("src/sub/b.txt"), "b");
    write_file(p("src/same.txt"), "same");
    write_file(p("dst/a.txt"), "a-old"); // same size: only the time tells it changed
    set_mtime(p("dst/a.txt"), 1400000000, 0);
    write_file(p("dst/extra.txt"), "extra");
    write_file(p("dst/extra_dir/inner/x"), "x");
    write_file(p("outside/keep.txt"), "keep");
    ASSERT_EQ(symlink(p("outside").c_str(), p("dst/extra_link").c_str()), 0);
    ASSERT_TRUE(filesystem_copy_file(p("dst/same.txt").c_str(), p("src/same.txt").c_str(), false));
    set_mtime(p("src/same.txt"), 1500000000, 0);
    set_mtime(p("dst/same.txt"), 1500000000, 0);
    write_file(p("dst/sub"), "a file where the source has a folder");

    i32 code = filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr);
    EXPECT_EQ(code, 3); // copied and removed extras
    EXPECT_EQ(read_file(p("dst/a.txt")), "a-new");
    EXPECT_EQ(read_file(p("dst/sub/b.txt")), "b");
    EXPECT_EQ(read_file(p("dst/same.txt")), "same");
    EXPECT_FALSE(exists(p("dst/extra.txt")));
    EXPECT_FALSE(exists(p("dst/extra_dir")));
    EXPECT_FALSE(exists(p("dst/extra_link")));
    EXPECT_EQ(read_file(p("outside/keep.txt")), "keep"); // never deleted through a link
    EXPECT_EQ(filesystem_get_last_modified_time(p("dst/a.txt").c_str()),
              filesystem_get_last_modified_time(p("src/a.txt").c_str()));
    // Nothing changed: nothing to do.
    EXPECT_EQ(filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr), 0);
    // Relative paths are taken in the working folder; a missing destination is created.
    EXPECT_EQ(filesystem_mirror_directory("copy/of/src", "src", root.c_str()), 1);
    EXPECT_EQ(read_file(p("copy/of/src/sub/b.txt")), "b");

    EXPECT_EQ(filesystem_mirror_directory(p("x").c_str(), p("missing").c_str(), nullptr), 16);
    // Into the source itself or below it: refused before anything is created.
    EXPECT_EQ(filesystem_mirror_directory(p("src/sub/inner").c_str(), p("src").c_str(), nullptr), 16);
    EXPECT_FALSE(exists(p("src/sub/inner")));
    EXPECT_EQ(filesystem_mirror_directory("src/new/../sub/x/y", "src", root.c_str()), 16);
    EXPECT_FALSE(exists(p("src/sub/x")));
    EXPECT_EQ(filesystem_mirror_directory(p("src").c_str(), p("src").c_str(), nullptr), 16);
    EXPECT_EQ(filesystem_mirror_directory(p("src/.").c_str(), p("src/sub/..").c_str(), nullptr), 16);
    // A sibling whose name only begins with the source's name is not inside it.
    EXPECT_EQ(filesystem_mirror_directory(p("src2").c_str(), p("src").c_str(), nullptr), 1);
    // The destination is a file: nothing can be mirrored there.
    EXPECT_EQ(filesystem_mirror_directory(p("src/a.txt").c_str(), p("outside").c_str(), nullptr), 16);
    EXPECT_EQ(read_file(p("src/a.txt")), "a-new");
}

TEST_F(Fs, MirrorRefusesASourceInsideTheDestination) {
    filesystem_create_directories_in_path(p("outer/inner/deeper/").c_str());
    write_file(p("outer/top.txt"), "top");
    write_file(p("outer/inner/in.txt"), "in");
    write_file(p("outer/inner/deeper/d.txt"), "d");
    ASSERT_EQ(symlink(p("outer").c_str(), p("outer_link").c_str()), 0);
    struct Case {
        const char* destination;
        const char* source;
    } cases[] = {
        {"outer", "outer/inner"},
        {"outer/", "outer/inner/deeper/.."},
        {"outer_link", "outer/inner"},       // the same folder by another name
        {"outer/inner", "outer_link/inner"}, // the same folder: each lies inside the other
        {"outer", "outer/inner/deeper"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filesystem_mirror_directory(c.destination, c.source, root.c_str()), 16) << c.destination;
    EXPECT_EQ(read_file(p("outer/top.txt")), "top");
    EXPECT_EQ(read_file(p("outer/inner/in.txt")), "in");
    EXPECT_EQ(read_file(p("outer/inner/deeper/d.txt")), "d");
    EXPECT_FALSE(exists(p("outer/in.txt")));
    EXPECT_FALSE(exists(p("outer/d.txt")));
}

TEST_F(Fs, MirrorKeepsCopiesOfWhatItCannotExamine) {
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    const std::string failures = as_unprivileged([this] {
        checks check;
        filesystem_create_directories_in_path(p("src/unsearchable/").c_str());
        filesystem_create_directories_in_path(p("src/unlistable/").c_str());
        for (const char* f : {"src/unsearchable/a", "src/unlistable/b", "src/plain"})
            write_file(p(f), f);
        check(filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr) == 1, "first run");
        write_file(p("dst/extra"), "extra");
        // Listed but not searched: names without attributes. Searched but not listed: no names.
        chmod(p("src/unsearchable").c_str(), 0644);
        chmod(p("src/unlistable").c_str(), 0311);
        const i32 code = filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr);
        check(code == (8 | 2), "code " + std::to_string(code));
        // The copies' folders took the sources' modes: open them up to read the copies.
        chmod(p("dst/unsearchable").c_str(), 0755);
        chmod(p("dst/unlistable").c_str(), 0755);
        check(read_file(p("dst/unsearchable/a")) == "src/unsearchable/a", "unsearchable copy lost");
        check(read_file(p("dst/unlistable/b")) == "src/unlistable/b", "unlistable copy lost");
        check(read_file(p("dst/plain")) == "src/plain", "plain copy lost");
        check(!exists(p("dst/extra")), "extra kept");
        // A source that cannot be listed at all: nothing is done.
        chmod(p("src").c_str(), 0311);
        check(filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr) == 16,
              "unlistable source");
        check(filesystem_mirror_directory(p("dst2").c_str(), p("src").c_str(), nullptr) == 16, "second");
        check(!exists(p("dst2")), "destination made for an unlistable source");
        check(read_file(p("dst/plain")) == "src/plain", "copy lost with an unlistable source");
        chmod(p("src").c_str(), 0755);
        chmod(p("src/unsearchable").c_str(), 0755);
        chmod(p("src/unlistable").c_str(), 0755);
        return check.failures;
    });
    EXPECT_EQ(failures, "");
}

TEST_F(Fs, MirrorFillsReadOnlyFolders) {
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    const std::string failures = as_unprivileged([this] {
        checks check;
        filesystem_create_directories_in_path(p("src/ro/deep/").c_str());
        write_file(p("src/ro/f"), "one");
        write_file(p("src/ro/deep/g"), "g");
        chmod(p("src/ro/deep").c_str(), 0500);
        chmod(p("src/ro").c_str(), 0555);
        i32 code = filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr);
        check(code == 1, "first run " + std::to_string(code));
        check(read_file(p("dst/ro/f")) == "one", "f not copied");
        check(read_file(p("dst/ro/deep/g")) == "g", "g not copied");
        check(mode_of(p("dst/ro")) == 0555, "ro mode " + std::to_string(mode_of(p("dst/ro"))));
        check(mode_of(p("dst/ro/deep")) == 0500, "deep mode");
        // Again, with a changed file and an extra one in the read-only copy.
        write_file(p("src/ro/f"), "two");
        set_mtime(p("src/ro/f"), 1600000000, 0);
        chmod(p("dst/ro").c_str(), 0755);
        write_file(p("dst/ro/extra"), "x");
        chmod(p("dst/ro").c_str(), 0555);
        code = filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr);
        check(code == 3, "second run " + std::to_string(code));
        check(read_file(p("dst/ro/f")) == "two", "f not updated");
        check(!exists(p("dst/ro/extra")), "extra kept");
        check(mode_of(p("dst/ro")) == 0555, "ro mode after update");
        for (const char* f : {"src/ro", "src/ro/deep", "dst/ro", "dst/ro/deep"})
            chmod(p(f).c_str(), 0755);
        return check.failures;
    });
    EXPECT_EQ(failures, "");
}

TEST_F(Fs, MirrorFollowsLinksToFilesAndFolders) {
    filesystem_create_directories_in_path(p("src/sub/").c_str());
    filesystem_create_directories_in_path(p("elsewhere/inner/").c_str());
    write_file(p("src/sub/s.txt"), "s");
    write_file(p("elsewhere/file.txt"), "file");
    write_file(p("elsewhere/inner/i.txt"), "i");
    ASSERT_EQ(mkfifo(p("elsewhere/pipe").c_str(), 0600), 0);
    const std::pair<const char*, std::string> links[] = {
        {"src/file_link", p("elsewhere/file.txt")},
        {"src/folder_link", p("elsewhere")},
        {"src/relative_out", "../elsewhere/inner"},
        {"src/again", p("src/sub")},
        {"src/dangling", p("missing")},
        {"src/sub/up", p("src")},
        {"src/pipe_link", p("elsewhere/pipe")},
        {"src/into_destination", p("dst/sub")},
    };
    for (const auto& l : links)
        ASSERT_EQ(symlink(l.second.c_str(), p(l.first).c_str()), 0) << l.first;
    // Copies already in the destination under the names of the entries that cannot be copied.
    filesystem_create_directories_in_path(p("dst/sub/up/").c_str());
    for (const char* f :
         {"dst/dangling", "dst/sub/up/kept", "dst/pipe_link", "dst/into_destination", "dst/folder_link"})
        write_file(p(f), "earlier copy");

    // Copied: the file link's target, the link to a folder of the source (before the folder itself
    // in name order) and that folder. Failed: the links to folders outside the source, the link
    // back up, the pipe, the link into the destination.
    EXPECT_EQ(filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr), 1 | 8);
    EXPECT_EQ(read_file(p("dst/file_link")), "file");
    EXPECT_EQ(read_file(p("dst/again/s.txt")), "s");
    EXPECT_EQ(read_file(p("dst/sub/s.txt")), "s");
    EXPECT_FALSE(exists(p("dst/relative_out")));
    struct stat st;
    ASSERT_EQ(lstat(p("dst/again").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(lstat(p("dst/file_link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    for (const char* f :
         {"dst/dangling", "dst/sub/up/kept", "dst/pipe_link", "dst/into_destination", "dst/folder_link"})
        EXPECT_EQ(read_file(p(f)), "earlier copy") << f;

    // A dangling link alone is gone, not a failure, and still keeps the copy of its name.
    for (const auto& l : links)
        if (std::string(l.first) != "src/dangling") unlink(p(l.first).c_str());
    EXPECT_EQ(filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr), 2);
    EXPECT_EQ(read_file(p("dst/dangling")), "earlier copy");
    EXPECT_FALSE(exists(p("dst/file_link")));
    EXPECT_FALSE(exists(p("dst/sub/up")));
    EXPECT_EQ(read_file(p("elsewhere/file.txt")), "file");
}

// d0 ... d14 each hold two links to the next folder: followed every time, the one file of d14
// would be copied 2^15 - 1 times. Each folder is copied through a link once: the file lands once
// under the chain of first links from d0 and once in d14 itself.
TEST_F(Fs, MirrorCopiesAFolderThroughLinksOnce) {
    const int levels = 15;
    for (int i = 0; i < levels; ++i)
        filesystem_create_directories_in_path(p("src/d" + std::to_string(i) + "/").c_str());
    write_file(p("src/d14/f.txt"), "f");
    for (int i = 0; i + 1 < levels; ++i) {
        const std::string next = "../d" + std::to_string(i + 1);
        for (const char* name : {"/a", "/b"})
            ASSERT_EQ(symlink(next.c_str(), p("src/d" + std::to_string(i) + name).c_str()), 0);
    }
    EXPECT_EQ(filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr), 1 | 8);
    std::vector<char> slots(4 * FILESYSTEM_LIST_ENTRY_SIZE);
    const u64 copies = filesystem_list_directory_files("", p("dst").c_str(), true, "f.txt", slots.data(), 4);
    ASSERT_EQ(copies, 2u);
    std::string chain = "d0";
    for (int i = 1; i < levels; ++i)
        chain += "/a";
    EXPECT_EQ(entries_of(slots, 2), (std::vector<std::string>{chain + "/f.txt", "d14/f.txt"}));
}

// Trees deeper than any path can name are made, read and removed through folder handles, one
// level at a time.
constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool write_at(int folder, const char* name, const std::string& text) {
    const open_fd file(openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return file.fd >= 0 && write(file.fd, text.data(), text.size()) == (ssize_t)text.size();
}

// Makes the folder `name` in `parent` with `depth` - 1 folders "d" one inside the other below it,
// and the file "f" holding `text` in the last (with `every_level`, in every one of them).
bool make_chain(int parent, const char* name, int depth, const std::string& text, bool every_level = false) {
    if (mkdirat(parent, name, 0700) != 0) return false;
    int fd = openat(parent, name, kFolderOpen);
    for (int i = 1; i < depth && fd >= 0; ++i) {
        const bool ok = !every_level || write_at(fd, "f", text);
        const int inner = ok && mkdirat(fd, "d", 0700) == 0 ? openat(fd, "d", kFolderOpen) : -1;
        close(fd);
        fd = inner;
    }
    if (fd < 0) return false;
    const bool ok = write_at(fd, "f", text);
    close(fd);
    return ok;
}

// What a chain of make_chain holds: "<folders> <text of f>".
std::string chain_of(int parent, const char* name) {
    int fd = openat(parent, name, kFolderOpen);
    if (fd < 0) return "missing";
    int levels = 1;
    for (int inner; (inner = openat(fd, "d", kFolderOpen)) >= 0; ++levels) {
        close(fd);
        fd = inner;
    }
    const open_fd file(openat(fd, "f", O_RDONLY | O_CLOEXEC));
    close(fd);
    char text[64];
    const ssize_t n = file.fd >= 0 ? read(file.fd, text, sizeof text) : -1;
    return std::to_string(levels) + " " + (n >= 0 ? std::string(text, (size_t)n) : "(no f)");
}

// Removes the entry `name` of the open folder `parent`, a tree of any depth included: it goes
// down to a folder without folders, empties it, and climbs back by "..", holding one level open.
bool remove_tree_at(int parent, const std::string& name) {
    std::vector<std::string> trail{name};
    int fd = openat(parent, name.c_str(), kFolderOpen);
    if (fd < 0) return unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    while (fd >= 0) {
        std::string sub;
        DIR* d = fdopendir(dup(fd));
        for (dirent* e; d && sub.empty() && (e = readdir(d));) {
            struct stat st;
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                sub = e->d_name;
            else
                unlinkat(fd, e->d_name, 0);
        }
        if (d) closedir(d);
        if (!sub.empty()) {
            const int inner = openat(fd, sub.c_str(), kFolderOpen);
            close(fd);
            fd = inner;
            trail.push_back(sub);
            continue;
        }
        const int up = trail.size() == 1 ? dup(parent) : openat(fd, "..", kFolderOpen);
        close(fd);
        fd = unlinkat(up, trail.back().c_str(), AT_REMOVEDIR) == 0 ? up : -1;
        trail.pop_back();
        if (fd < 0) close(up);
        if (trail.empty()) break;
    }
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Deep trees go in the test's folder `top`; every way out of a test removes them.
struct deep_trees {
    open_fd top;
    explicit deep_trees(const std::string& folder) : top(open(folder.c_str(), kFolderOpen)) {}
    ~deep_trees() {
        for (const char* name : {"src", "dst", "listed"})
            remove_tree_at(top.fd, name);
    }
};

constexpr int kDeep = 3000;
// A mirror holds a source and a copy folder open at each level.
constexpr u64 kDeepHandles = 2 * kDeep + 64;

bool handles_for_deep_trees() {
    rlimit limit;
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= kDeepHandles);
}

// A source far deeper than a call per folder could hold on the stack is mirrored whole, and
// emptied again as the extra of an empty source; nothing else is touched.
TEST_F(Fs, MirrorWalksATreeDeeperThanTheStackHolds) {
    if (!handles_for_deep_trees()) GTEST_SKIP() << "too few file handles allowed for the deep tree";
    deep_trees trees(root);
    ASSERT_TRUE(make_chain(trees.top.fd, "src", kDeep, "bottom"));
    ASSERT_EQ(mkdir(p("empty").c_str(), 0700), 0);
    const std::vector<std::string> before = names_in(root);
    const std::string expected = std::to_string(kDeep) + " bottom";
    const auto mirror_and_empty = [&] {
        checks check;
        i32 code = filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr);
        check(code == 1, "mirror gave " + std::to_string(code));
        check(chain_of(trees.top.fd, "dst") == expected, "copy holds " + chain_of(trees.top.fd, "dst"));
        code = filesystem_mirror_directory(p("dst").c_str(), p("empty").c_str(), nullptr);
        check(code == 2, "mirror of an empty source gave " + std::to_string(code));
        check(names_in(p("dst")).empty(), "the deep copy was not removed");
        fputs(check.failures.c_str(), stderr);
        return check.failures.empty();
    };
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_NOFILE, kDeepHandles, mirror_and_empty));
    EXPECT_EQ(chain_of(trees.top.fd, "src"), expected);
    std::vector<std::string> after = names_in(root);
    after.erase(std::remove(after.begin(), after.end(), "dst"), after.end());
    EXPECT_EQ(after, before);
}

// A chain of folders far deeper than a path can name, a file in every folder, is listed whole, on
// a few handles: each level's file is counted, and each name that fits a slot is there whole.
TEST_F(Fs, ListingCountsEveryFileOfATreeDeeperThanAPathCanName) {
    deep_trees trees(root);
    ASSERT_TRUE(make_chain(trees.top.fd, "listed", kDeep, "f", true));
    const std::string listed = p("listed");
    // The file of the n-th level is "d/" n - 1 times, then "f".
    std::vector<std::string> fitting;
    for (std::string name = "f"; name.size() < FILESYSTEM_LIST_ENTRY_SIZE; name.insert(0, "d/"))
        fitting.push_back(name);
    std::sort(fitting.begin(), fitting.end());
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_NOFILE, 64, [&] {
        checks check;
        const u64 n = filesystem_list_directory_files("", listed.c_str(), true, nullptr, nullptr, 0);
        check(n == kDeep, "counted " + std::to_string(n) + " files");
        std::vector<char> slots(kDeep * FILESYSTEM_LIST_ENTRY_SIZE);
        const u64 again =
            filesystem_list_directory_files("", listed.c_str(), true, nullptr, slots.data(), kDeep);
        check(again == kDeep, "listed " + std::to_string(again) + " files");
        std::vector<std::string> names = entries_of(slots, again);
        names.erase(std::remove(names.begin(), names.end(), ""), names.end());
        std::sort(names.begin(), names.end());
        check(names == fitting, std::to_string(names.size()) + " names whole, not the " +
                                    std::to_string(fitting.size()) + " that fit a slot");
        fputs(check.failures.c_str(), stderr);
        return check.failures.empty();
    }));
}

// A listing that runs out of handles gives 0, never the count of the part it could list. Each
// level here holds two folders, so the walk keeps a handle a level until it is back.
TEST_F(Fs, ListingThatRunsOutOfHandlesCountsNothing) {
    constexpr int kLevels = 300;
    const open_fd top(open(root.c_str(), kFolderOpen));
    ASSERT_GE(top.fd, 0);
    ASSERT_EQ(mkdirat(top.fd, "listed", 0700), 0);
    int fd = openat(top.fd, "listed", kFolderOpen);
    for (int i = 0; i < kLevels && fd >= 0; ++i) {
        const bool ok = write_at(fd, "f", "f") && mkdirat(fd, "b", 0700) == 0 && mkdirat(fd, "a", 0700) == 0;
        const int inner = ok ? openat(fd, "a", kFolderOpen) : -1;
        close(fd);
        fd = inner;
    }
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string listed = p("listed");
    EXPECT_EQ(filesystem_list_directory_files("", listed.c_str(), true, nullptr, nullptr, 0), (u64)kLevels);
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_NOFILE, 64, [&] {
        return filesystem_list_directory_files("", listed.c_str(), true, nullptr, nullptr, 0) == 0;
    }));
    std::filesystem::remove_all(listed);
}

// Runs body on a thread of a small stack: a walk that needs a call per level runs out of it.
bool on_small_stack(const std::function<bool()>& body) {
    constexpr size_t kStack = 128 * 1024;
    struct call {
        const std::function<bool()>* body;
        bool result = false;
        static void* run(void* self) {
            auto* c = static_cast<call*>(self);
            c->result = (*c->body)();
            return nullptr;
        }
    } c{&body};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0) return false;
    const bool started =
        pthread_attr_setstacksize(&attr, kStack) == 0 && pthread_create(&thread, &attr, &call::run, &c) == 0;
    pthread_attr_destroy(&attr);
    return started && pthread_join(thread, nullptr) == 0 && c.result;
}

// The listing and the removal of a tree need no stack per level either: at a few hundred bytes a
// level, a thousand levels would not fit the small stack.
TEST_F(Fs, DeepTreesAreListedAndRemovedOnASmallStack) {
    constexpr int kLevels = 1000;
    deep_trees trees(root);
    ASSERT_TRUE(make_chain(trees.top.fd, "listed", kLevels, "f"));
    ASSERT_TRUE(make_chain(trees.top.fd, "dst", kLevels, "extra"));
    ASSERT_EQ(mkdir(p("empty").c_str(), 0700), 0);
    const struct {
        const char* walk;
        std::function<bool()> run;
    } walks[] = {
        {"listing",
         [&] {
             return filesystem_list_directory_files("", p("listed").c_str(), true, nullptr, nullptr, 0) == 1;
         }},
        {"removal",
         [&] {
             return filesystem_mirror_directory(p("dst").c_str(), p("empty").c_str(), nullptr) == 2 &&
                    names_in(p("dst")).empty();
         }},
    };
    for (const auto& w : walks)
        EXPECT_TRUE(testkit::in_limited_child(RLIMIT_NOFILE, 2 * kLevels + 64, [&] {
            return on_small_stack(w.run);
        })) << w.walk;
}

// Copies made by the copier are its own files: they do not run with their source's owner's or
// group's rights.
TEST_F(Fs, CopiesDropSetUserAndSetGroupIds) {
    filesystem_create_directories_in_path(p("src/").c_str());
    write_file(p("src/tool"), "#!/bin/sh\n");
    ASSERT_EQ(chmod(p("src/tool").c_str(), 06755), 0);
    ASSERT_EQ(mode_of(p("src/tool")), 06755u);
    EXPECT_TRUE(filesystem_copy_file(p("copy").c_str(), p("src/tool").c_str(), false));
    EXPECT_EQ(mode_of(p("copy")), 0755u);
    EXPECT_EQ(filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr), 1);
    EXPECT_EQ(mode_of(p("dst/tool")), 0755u);
}

// At the moment the mirror has read the names of folder `when`, `entry` is moved to `moved_to` and
// a link to `target` takes its place.
struct swap_on_listing {
    std::string when, entry, moved_to, target;
    bool done = false;
    static void hook(const char* folder, void* context) {
        auto* s = static_cast<swap_on_listing*>(context);
        if (s->done || s->when != folder) return;
        s->done = rename(s->entry.c_str(), s->moved_to.c_str()) == 0 &&
                  symlink(s->target.c_str(), s->entry.c_str()) == 0;
    }
};

// Paths and texts of the files below a folder, links not followed.
std::vector<std::pair<std::string, std::string>> files_below(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !e.is_symlink())
            out.emplace_back(e.path().string(), read_file(e.path().string()));
    return out;
}

// A folder or file swapped for a link between the mirror's reading of names and its use of them
// is not followed: what lies outside both trees is neither copied in, nor written, nor removed.
TEST_F(Fs, MirrorFollowsNoLinkSwappedInWhileItRuns) {
    struct Case {
        const char* what;
        const char* when;     // the folder whose listing triggers the swap
        const char* entry;    // swapped for a link
        const char* target;   // where the link leads
        const char* existing; // a destination folder present before the run, or ""
        i32 code;
        const char* sub_copy; // where the copy of src/sub/f.txt lands, or ""
    } cases[] = {
        {"source folder, before it is entered", "src", "src/sub", "outside", "", 1 | 8, ""},
        {"source folder, while it is read", "src/sub", "src/sub", "outside", "", 1, "dst/sub/f.txt"},
        {"source file, before it is copied", "src", "src/top.txt", "outside/secret.txt", "", 1 | 8,
         "dst/sub/f.txt"},
        {"destination folder, while it is filled", "src/sub", "dst/sub", "outside", "dst/sub/", 1 | 2,
         "moved/f.txt"},
        {"extra destination folder, while it is removed", "dst/extra", "dst/extra", "outside", "dst/extra/",
         1 | 2, "dst/sub/f.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root + "/t");
        const std::string t = root + "/t/";
        filesystem_create_directories_in_path((t + "src/sub/").c_str());
        filesystem_create_directories_in_path((t + "outside/").c_str());
        write_file(t + "src/top.txt", "top");
        write_file(t + "src/sub/f.txt", "sub f");
        // Outside holds files under the names the trees use.
        write_file(t + "outside/f.txt", "outside f");
        write_file(t + "outside/secret.txt", "outside secret");
        // Files of the names outside holds, in the existing folders.
        if (*c.existing) {
            write_file(t + c.existing + "f.txt", "earlier f");
            write_file(t + c.existing + "secret.txt", "earlier secret");
        }
        swap_on_listing swap{t + c.when, t + c.entry, t + "moved", t + c.target};
        km_fs_set_mirror_listed_hook(&swap_on_listing::hook, &swap);
        const i32 code = filesystem_mirror_directory((t + "dst").c_str(), (t + "src").c_str(), nullptr);
        km_fs_set_mirror_listed_hook(nullptr, nullptr);
        ASSERT_TRUE(swap.done);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(read_file(t + "outside/f.txt"), "outside f");
        EXPECT_EQ(read_file(t + "outside/secret.txt"), "outside secret");
        EXPECT_EQ(files_below(t + "outside").size(), 2u);
        for (const auto& [path, text] : files_below(t + "dst"))
            EXPECT_EQ(text.find("outside"), std::string::npos) << path;
        EXPECT_EQ(read_file(t + "dst/top.txt"), std::string(c.entry) == "src/top.txt" ? "" : "top");
        if (*c.sub_copy) {
            EXPECT_EQ(read_file(t + c.sub_copy), "sub f");
        } else {
            EXPECT_FALSE(exists(t + "dst/sub"));
        }
    }
}

// A folder swapped for a link while the listing runs is not entered: nothing of what the link
// leads to is listed. The listing walks on the handles it holds, so a folder moved away after its
// names were read is listed whole, under the names the listing gave it.
TEST_F(Fs, ListingEntersNoLinkSwappedInWhileItRuns) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        const char* when;  // the folder whose listing triggers the swap
        const char* entry; // swapped for a link to "outside"
        V listed;
    } cases[] = {
        {"a folder, before it is entered", "r/", "r/sub", V{"top.txt"}},
        {"a folder below it, before it is entered", "r/sub/", "r/sub/inner", V{"sub/f.txt", "top.txt"}},
        {"a folder, while it is read", "r/sub/", "r/sub", V{"sub/f.txt", "sub/inner/g.txt", "top.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root + "/t");
        const std::string t = root + "/t/";
        // Outside holds files under the names the tree uses, and more.
        for (const char* f : {"r/top.txt", "r/sub/f.txt", "r/sub/inner/g.txt", "outside/f.txt",
                              "outside/secret.txt", "outside/inner/g.txt", "outside/inner/secret.txt"})
            write_file(t + f, f);
        swap_on_listing swap{t + c.when, t + c.entry, t + "moved", t + "outside"};
        std::vector<char> slots(8 * FILESYSTEM_LIST_ENTRY_SIZE);
        km_fs_set_mirror_listed_hook(&swap_on_listing::hook, &swap);
        const u64 n = filesystem_list_directory_files("", (t + "r").c_str(), true, nullptr, slots.data(), 8);
        km_fs_set_mirror_listed_hook(nullptr, nullptr);
        ASSERT_TRUE(swap.done);
        ASSERT_LE(n, 8u);
        EXPECT_EQ(entries_of(slots, n), c.listed);
    }
}

// Holes are copied as holes: a 1 GiB file with a few bytes of data makes a copy of a few blocks,
// with the data at the same places, by a plain copy and by the mirror.
TEST_F(Fs, CopiesKeepHoles) {
    constexpr off_t kSize = 1ll << 30;
    struct Piece {
        off_t at;
        std::string text;
    };
    struct Case {
        const char* name;
        off_t size;
        std::vector<Piece> pieces;
    } cases[] = {
        {"ends_in_data",
         kSize,
         {{0, "head"}, {(1 << 20) + 5, "middle"}, {kSize / 2 - 3, "across blocks"}, {kSize - 4, "tail"}}},
        {"ends_in_hole", kSize, {{4096 * 3, "early"}, {kSize - (1 << 20), "late"}}},
        {"all_hole", kSize, {}},
    };
    filesystem_create_directories_in_path(p("src/").c_str());
    for (const Case& c : cases) {
        const int fd = open(p(std::string("src/") + c.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        for (const Piece& piece : c.pieces)
            ASSERT_EQ(pwrite(fd, piece.text.data(), piece.text.size(), piece.at), (ssize_t)piece.text.size());
        close(fd);
        struct stat st;
        ASSERT_EQ(stat(p(std::string("src/") + c.name).c_str(), &st), 0);
        if (st.st_blocks * 512 > (1 << 20)) GTEST_SKIP() << "the file system keeps no holes";
    }
    ASSERT_EQ(filesystem_mirror_directory(p("dst").c_str(), p("src").c_str(), nullptr), 1);
    for (const Case& c : cases) {
        ASSERT_TRUE(filesystem_copy_file(p(std::string("copy_") + c.name).c_str(),
                                         p(std::string("src/") + c.name).c_str(), false));
        for (const std::string& copy : {p(std::string("copy_") + c.name), p(std::string("dst/") + c.name)}) {
            SCOPED_TRACE(copy);
            struct stat st;
            ASSERT_EQ(stat(copy.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, c.size);
            EXPECT_LE(st.st_blocks * 512, 1 << 20);
            const int fd = open(copy.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            for (const Piece& piece : c.pieces) {
                std::string got(piece.text.size() + 2, '?');
                const off_t from = piece.at == 0 ? 0 : piece.at - 1;
                const ssize_t n = pread(fd, got.data(), got.size(), from);
                ASSERT_GT(n, 0);
                got.resize((size_t)n);
                std::string want = (piece.at == 0 ? "" : std::string(1, '\0')) + piece.text;
                if (piece.at + (off_t)piece.text.size() < c.size) want += '\0';
                EXPECT_EQ(got.substr(0, want.size()), want) << piece.at;
            }
            // Between the data only zeros.
            for (const off_t at : {(off_t)8192 * 5, kSize / 4, kSize - 8192}) {
                bool in_piece = false;
                for (const Piece& piece : c.pieces)
                    in_piece = in_piece || (at + 16 > piece.at && at < piece.at + (off_t)piece.text.size());
                if (in_piece) continue;
                char zeros[16];
                ASSERT_EQ(pread(fd, zeros, sizeof zeros, at), (ssize_t)sizeof zeros);
                EXPECT_EQ(std::string(zeros, sizeof zeros), std::string(sizeof zeros, '\0')) << at;
            }
            close(fd);
        }
    }
}

// Some system files give a size of their own (none, or a whole page): the copy holds what reading
// them gives, no more and no less.
TEST_F(Fs, CopiesOfSystemFilesHoldWhatReadingGives) {
    for (const char* path : {"/proc/version", "/sys/devices/system/cpu/online"}) {
        const std::string text = read_file(path);
        if (text.empty()) continue; // not on this system
        SCOPED_TRACE(path);
        ASSERT_TRUE(filesystem_copy_file(p("copy").c_str(), path, true));
        EXPECT_EQ(read_file(p("copy")), text);
    }
}

} // namespace
