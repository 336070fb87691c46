// Replacing a file whole through a temporary file beside it.
#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/tests/support/testkit.h"
#include "km_sys/filesystem.h"
#include "km_sys/replace/file_replace.h"

namespace {

using testkit::read_file;
using testkit::write_file;

class FileReplace : public ::testing::Test {
  protected:
    // The records the tests plant are made under the usual umask: under a group-writable one they
    // would be left for their mode, and the cases would test something else.
    struct umask_pin {
        mode_t before = umask(022);
        ~umask_pin() { umask(before); }
    } umask_;
    testkit::temp_dir dir_{"km_file_replace"};
    std::string p(const std::string& name) const { return dir_.path() + "/" + name; }
    // Entries of the folder besides . and ..: a replacement leaves nothing of its own behind.
    u64 entries(const std::string& folder = "") const {
        return filesystem_list_directory_files(p(folder).c_str(), nullptr, false, nullptr, nullptr, 0) - 2;
    }
    // Temporary files in the folder, by the name all of them start with.
    u64 temporaries() const {
        u64 n = 0;
        DIR* d = opendir(dir_.path().c_str());
        while (const dirent* e = d != nullptr ? readdir(d) : nullptr)
            n += strncmp(e->d_name, ".kmtmp-", 7) == 0;
        if (d != nullptr) closedir(d);
        return n;
    }
};

TEST_F(FileReplace, ReplacesWholeAndLeavesNothingBeside) {
    ASSERT_TRUE(write_file(p("target"), std::string(100000, 'o')));
    km_file_replace r;
    ASSERT_TRUE(km_file_replace_open(&r, p("target").c_str()));
    // Written in pieces, small ones gathered and large ones passed through.
    EXPECT_TRUE(km_file_replace_write(&r, "new ", 4));
    const std::string large(70000, 'n');
    EXPECT_TRUE(km_file_replace_write(&r, large.data(), large.size()));
    EXPECT_TRUE(km_file_replace_write(&r, " end", 4));
    // Until the commit the old file is all there is under the name.
    EXPECT_EQ(read_file(p("target")), std::string(100000, 'o'));
    EXPECT_TRUE(km_file_replace_commit(&r));
    EXPECT_EQ(read_file(p("target")), "new " + large + " end");
    EXPECT_EQ(entries(), 1u);
    // A new file gets the mode any new file gets.
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_TRUE(km_file_replace_with(p("fresh").c_str(), "x", 1));
    struct stat st;
    ASSERT_EQ(stat(p("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(FileReplace, MissingFoldersAreMadeOnlyWhenAsked) {
    km_file_replace r;
    EXPECT_FALSE(km_file_replace_open(&r, p("a/b/target").c_str(), false));
    EXPECT_FALSE(testkit::file_exists(p("a")));
    EXPECT_TRUE(km_file_replace_with(p("a/b/target").c_str(), "made", 4));
    EXPECT_EQ(read_file(p("a/b/target")), "made");
}

// Whatever fails, the old file stays as it was and the temporary file is gone.
TEST_F(FileReplace, AFailureKeepsTheOldFile) {
    ASSERT_TRUE(write_file(p("target"), "old"));
    // Given up by its writer.
    km_file_replace r;
    ASSERT_TRUE(km_file_replace_open(&r, p("target").c_str()));
    EXPECT_TRUE(km_file_replace_write(&r, "half", 4));
    km_file_replace_abandon(&r);
    EXPECT_EQ(read_file(p("target")), "old");
    EXPECT_EQ(entries(), 1u);
    // Not allowed to replace an existing file.
    ASSERT_TRUE(km_file_replace_open(&r, p("target").c_str()));
    EXPECT_TRUE(km_file_replace_write(&r, "new", 3));
    EXPECT_FALSE(km_file_replace_commit(&r, false));
    EXPECT_EQ(read_file(p("target")), "old");
    EXPECT_EQ(entries(), 1u);
    // The name is taken by a folder that holds something: the rename cannot replace it.
    ASSERT_TRUE(write_file(p("folder/keep"), "keep"));
    EXPECT_FALSE(km_file_replace_with(p("folder").c_str(), "new", 3));
    EXPECT_EQ(read_file(p("folder/keep")), "keep");
    EXPECT_EQ(entries(), 2u);
    // Writes that fail: the process may write no more than 16 bytes to a file.
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_FSIZE, 16, [this] {
        const std::string large(100000, 'n');
        km_file_replace failing;
        const bool opened = km_file_replace_open(&failing, p("target").c_str());
        const bool written = km_file_replace_write(&failing, large.data(), large.size());
        return opened && !written && !km_file_replace_commit(&failing);
    }));
    EXPECT_EQ(read_file(p("target")), "old");
    EXPECT_EQ(entries(), 2u);
}

// Links planted beside the target are never followed: not at a name a temporary file once had,
// and the target's own link is replaced by the new file, never written through.
TEST_F(FileReplace, PlantedLinksAreNotFollowed) {
    ASSERT_TRUE(write_file(p("victim"), "victim"));
    ASSERT_EQ(symlink(p("victim").c_str(), p("target.tmp").c_str()), 0);
    ASSERT_EQ(symlink(p("victim").c_str(), p("linked").c_str()), 0);
    EXPECT_TRUE(km_file_replace_with(p("target").c_str(), "new", 3));
    EXPECT_TRUE(km_file_replace_with(p("linked").c_str(), "new", 3));
    EXPECT_EQ(read_file(p("victim")), "victim");
    EXPECT_EQ(read_file(p("target")), "new");
    struct stat st;
    ASSERT_EQ(lstat(p("linked").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(entries(), 4u);
}

// A replaced file keeps who may read and write it (a private settings file or save stays
// private), never its set-id bits; the mode is the old file's whoever made the new bytes.
TEST_F(FileReplace, AReplacedFileKeepsItsPermissions) {
    const struct {
        mode_t old_mode;
        mode_t new_mode;
    } cases[] = {{0600, 0600}, {0640, 0640},  {0400, 0400},  {0200, 0200},
                 {0777, 0777}, {04755, 0755}, {02750, 0750}, {01644, 0644}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old_mode);
        ASSERT_TRUE(write_file(p("target"), "old"));
        ASSERT_EQ(chmod(p("target").c_str(), c.old_mode), 0);
        EXPECT_TRUE(km_file_replace_with(p("target").c_str(), "new", 3));
        struct stat st;
        ASSERT_EQ(stat(p("target").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.new_mode);
        EXPECT_EQ(read_file(p("target")), "new");
        ASSERT_EQ(unlink(p("target").c_str()), 0);
    }
}

// The temporary file is its user's alone while the replace is open, whatever the umask: another
// user who may list the folder cannot open it and keep the descriptor. The commit gives it its
// final mode, for a single replace and for a set alike: the replaced file's, or for a new file
// 0666 less the umask.
TEST_F(FileReplace, ATemporaryIsItsUsersAloneUntilTheCommit) {
    for (const mode_t mask : {0000, 0002, 0022, 0077}) {
        for (const int old_mode : {0600, 0644, 0664, -1}) {
            for (const bool set : {false, true}) {
                SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << ", replacing "
                                                << (old_mode < 0 ? "nothing" : std::to_string(old_mode))
                                                << (set ? ", as a set" : ""));
                unlink(p("target").c_str());
                if (old_mode >= 0) {
                    ASSERT_TRUE(write_file(p("target"), "old"));
                    ASSERT_EQ(chmod(p("target").c_str(), (mode_t)old_mode), 0);
                }
                umask(mask);
                km_file_replace r;
                ASSERT_TRUE(km_file_replace_open(&r, p("target").c_str()));
                EXPECT_TRUE(km_file_replace_write(&r, "new", 3));
                EXPECT_TRUE(km_file_replace_flush(&r));
                struct stat st;
                ASSERT_EQ(stat(r.temporary.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0600u);
                EXPECT_TRUE(set ? km_file_replace_commit_all(&r, 1) : km_file_replace_commit(&r));
                ASSERT_EQ(stat(p("target").c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, old_mode < 0 ? 0666u & ~mask : (mode_t)old_mode);
                EXPECT_EQ(read_file(p("target")), "new");
                EXPECT_EQ(entries(), 1u);
            }
        }
    }
}

// A writer killed during a replace leaves its temporary file; the next replace in that folder
// removes it, and leaves alone the one a live writer is still writing, which then commits.
TEST_F(FileReplace, AKilledWritersTemporaryGoesAndALiveWritersStays) {
    ASSERT_TRUE(write_file(p("target"), "old"));
    ASSERT_TRUE(write_file(p("other"), "other"));
    // Each writer child reports on `ready` once its temporary file holds bytes, then waits for a
    // byte on `go` before it commits.
    const auto writer = [this](const char* text, int ready, int go) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        km_file_replace r;
        bool ok = km_file_replace_open(&r, p("other").c_str()) &&
                  km_file_replace_write(&r, text, strlen(text)) && km_file_replace_flush(&r);
        char byte = ok ? 1 : 0;
        ok = write(ready, &byte, 1) == 1 && read(go, &byte, 1) == 1 && km_file_replace_commit(&r);
        _exit(ok ? 0 : 1);
    };
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t killed = writer("killed", ready[1], go[0]);
    const pid_t live = writer("live", ready[1], go[0]);
    ASSERT_GT(killed, 0);
    ASSERT_GT(live, 0);
    char byte = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 1);
    }
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    EXPECT_EQ(temporaries(), 2u);

    EXPECT_TRUE(km_file_replace_with(p("target").c_str(), "new", 3));
    EXPECT_EQ(read_file(p("target")), "new");
    EXPECT_EQ(temporaries(), 1u);

    byte = 1;
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    ASSERT_EQ(waitpid(live, &status, 0), live);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(p("other")), "live");
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_EQ(entries(), 2u);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
}

// The cleanup removes only what a dead writer leaves: a regular file named exactly as a writer
// names its temporaries (the prefix and 16 lower-case hex digits). A user's own file whose name
// merely starts so stays, and so do old files a set keeps.
TEST_F(FileReplace, TheCleanupRemovesOnlyNamesOfTheWritersForm) {
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {".kmtmp-0123456789abcdef", true},
        {".kmtmp-notes", false},
        {".kmtmp-", false},
        {".kmtmp-0123456789abcde", false},
        {".kmtmp-0123456789abcdef0", false},
        {".kmtmp-0123456789ABCDEF", false},
        {".kmtmp-0123456789abcdeg", false},
        {".kmtmp-0123456789abcdef.bak", false},
        {"x.kmtmp-0123456789abcdef", false},
        {".kmkeep-0123456789abcdef", false},
        {".kmkeep-notes", false},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(write_file(p(c.name), "mine"));
    // Only regular files: a folder and a link of the writer's form stay.
    ASSERT_EQ(mkdir(p(".kmtmp-00000000000000aa").c_str(), 0777), 0);
    ASSERT_EQ(symlink("target", p(".kmtmp-00000000000000bb").c_str()), 0);
    EXPECT_TRUE(km_file_replace_with(p("target").c_str(), "new", 3));
    for (const auto& c : cases)
        EXPECT_EQ(testkit::file_exists(p(c.name)), !c.removed) << c.name;
    struct stat st;
    EXPECT_EQ(lstat(p(".kmtmp-00000000000000aa").c_str(), &st), 0);
    EXPECT_EQ(lstat(p(".kmtmp-00000000000000bb").c_str(), &st), 0);
    EXPECT_EQ(read_file(p("target")), "new");
}

// A set's record is outside input: only a whole record of the writer's making is read, and the
// names it gives never lead out of their folder or to a name of the writer's own.
TEST(SetRecord, OnlyAWholeRecordOfNamesInItsFoldersIsRead) {
    const std::string kept = ".kmkeep-0123456789abcdef";
    const km_set_record_file made = {5, 70, 3, 1700000000, 999999999};
    const km_set_record_file old = {5, 71, 9, -1, 0};
    km_set_record record;
    record.folders = {{5, 6, "/a"}, {5, 7, "/b"}};
    record.entries = {{0, "a", kept, true, made, old},
                      {1, "new file", ".kmkeep-fedcba9876543210", false, {5, 1ull << 40, 0, 0, 0}, {}}};
    const std::string bytes = km_set_record_write(record);
    km_set_record read;
    ASSERT_TRUE(km_set_record_read(bytes.data(), bytes.size(), &read));
    EXPECT_EQ(km_set_record_write(read), bytes);
    ASSERT_EQ(read.folders.size(), 2u);
    EXPECT_EQ(read.folders[1].path, "/b");
    EXPECT_EQ(read.folders[1].inode, 7u);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].old.modified_seconds, -1);
    EXPECT_EQ(read.entries[0].made.modified_nanoseconds, 999999999u);
    EXPECT_EQ(read.entries[1].folder, 1u);
    EXPECT_EQ(read.entries[1].target, "new file");
    // Cut anywhere, or with a byte more, it is refused and nothing is read.
    for (size_t size = 0; size < bytes.size(); ++size) {
        EXPECT_FALSE(km_set_record_read(bytes.data(), size, &read)) << size;
        EXPECT_TRUE(read.folders.empty() && read.entries.empty());
    }
    EXPECT_FALSE(km_set_record_read((bytes + "x").data(), bytes.size() + 1, &read));

    // Records a writer never makes.
    const auto with = [&](const std::function<void(km_set_record*)>& change) {
        km_set_record r = record;
        change(&r);
        return km_set_record_write(r);
    };
    const auto target = [&](std::string name) {
        return with([&](km_set_record* r) { r->entries[0].target = name; });
    };
    const auto folder = [&](std::string path) {
        return with([&](km_set_record* r) { r->folders[1].path = path; });
    };
    const struct {
        const char* why;
        std::string bytes;
    } refused[] = {
        {"a parent's file", target("../victim")},
        {"a separator", target("sub/file")},
        {"the folder", target(".")},
        {"its parent", target("..")},
        {"no name", target("")},
        {"a zero byte", target(std::string("a\0b", 3))},
        {"too long a name", target(std::string(256, 'x'))},
        {"a temporary", target(".kmtmp-0123456789abcdef")},
        {"a kept file", target(".kmkeep-00000000000000ff")},
        {"a record", target(".kmset-0123456789abcdef")},
        {"a temporary made without file locks", target(".kmtmpu-0123456789abcdef")},
        {"a record made without file locks", target(".kmsetu-0123456789abcdef")},
        {"a kept name of another form",
         with([](km_set_record* r) { r->entries[0].kept = ".kmkeep-0123456789ABCDEF"; })},
        {"a kept name with a separator",
         with([](km_set_record* r) { r->entries[0].kept = ".kmkeep-/123456789abcdef"; })},
        {"a relative folder", folder("b")},
        {"no folder path", folder("")},
        {"a zero byte in a folder", folder(std::string("/a\0b", 4))},
        {"a folder path of PATH_MAX bytes", folder("/" + std::string(PATH_MAX - 1, 'x'))},
        {"a folder twice", with([](km_set_record* r) { r->folders[1].inode = 6; })},
        {"a folder without entries", with([](km_set_record* r) { r->entries[1].folder = 0; })},
        {"a folder past the last", with([](km_set_record* r) { r->entries[1].folder = 2; })},
        {"an old file of a new target", with([](km_set_record* r) { r->entries[1].old.size = 1; })},
        {"a second of 10^9 nanoseconds",
         with([](km_set_record* r) { r->entries[0].made.modified_nanoseconds = 1000000000; })},
        {"no folders", with([](km_set_record* r) { r->folders.clear(); })},
        {"no entries", with([](km_set_record* r) { r->entries.clear(); })},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(km_set_record_read(c.bytes.data(), c.bytes.size(), &read)) << c.why;
    // The longest folder path is read.
    const std::string longest = folder("/" + std::string(PATH_MAX - 2, 'x'));
    EXPECT_TRUE(km_set_record_read(longest.data(), longest.size(), &read));
    // A set of one folder may hold no path for it (one too deep for a path); two folders may not.
    km_set_record alone;
    alone.folders = {{5, 6, ""}};
    alone.entries = {record.entries[0]};
    const std::string pathless = km_set_record_write(alone);
    EXPECT_TRUE(km_set_record_read(pathless.data(), pathless.size(), &read));
    EXPECT_EQ(km_set_record_write(read), pathless);

    // Counts, flags and sizes that do not match the bytes. The folder count is at 8, the entry
    // count at 12, the second folder's path size at 52; the first entry starts at 56, its flag at
    // 60 and its name's size at 157.
    const auto patched = [&](size_t at, std::initializer_list<unsigned char> values) {
        std::string b = bytes;
        for (unsigned char v : values)
            b[at++] = (char)v;
        return b;
    };
    const struct {
        const char* why;
        std::string bytes;
    } broken[] = {
        {"one folder fewer", patched(8, {1, 0, 0, 0})},
        {"one folder more", patched(8, {3, 0, 0, 0})},
        {"the largest folder count", patched(8, {0xff, 0xff, 0xff, 0xff})},
        {"one entry fewer", patched(12, {1, 0, 0, 0})},
        {"one entry more", patched(12, {3, 0, 0, 0})},
        {"the largest entry count", patched(12, {0xff, 0xff, 0xff, 0xff})},
        {"another magic", patched(0, {'K'})},
        {"the earlier form", patched(5, {'1'})},
        {"a path past the end", patched(52, {0xff, 0xff})},
        {"a path one byte longer", patched(52, {3, 0})},
        {"a flag of 2", patched(60, {2})},
        {"a name past the end", patched(157, {0xff, 0xff})},
        {"a name one byte longer", patched(157, {2, 0})},
        {"a name of no bytes", patched(157, {0, 0})},
    };
    for (const auto& c : broken)
        EXPECT_FALSE(km_set_record_read(c.bytes.data(), c.bytes.size(), &read)) << c.why;
}

// What a set's record knows of a file.
km_set_record_file record_file(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {};
    return {(u64)st.st_dev, (u64)st.st_ino, (u64)st.st_size, (i64)st.st_mtim.tv_sec, (u32)st.st_mtim.tv_nsec};
}

// A whole record of a set over `entries` in `folder` (entries' folder index 0), as a set there
// would write it.
std::string record_in(const std::string& folder, const std::vector<km_set_record_entry>& entries) {
    const km_set_record_file f = record_file(folder);
    km_set_record record;
    record.folders = {{f.device, f.inode, folder}};
    record.entries = entries;
    return km_set_record_write(record);
}

// An entry of a set whose new file was never renamed: with it in a record, the set did not land.
const km_set_record_entry NOT_LANDED = {0, "absent", ".kmkeep-00000000000000ee", false, {1, 1, 1, 1, 1}, {}};

// Names of the form of a set's records found in a folder are outside input. A file so named that
// is not a whole record of a set in that folder is left as it is (whatever else it holds) and said
// once in the log; nothing it names is touched, whoever wrote it.
TEST_F(FileReplace, WhatIsNotAWholeRecordOfThisFoldersSetStays) {
    ASSERT_TRUE(write_file(p("victim"), "victim"));
    ASSERT_TRUE(write_file(p("folder/mine"), "mine"));
    const std::string kept = ".kmkeep-0123456789abcdef";
    const km_set_record_entry mine = {0, "mine", kept, false, record_file(p("folder/mine")), {}};
    km_set_record_entry outside = mine;
    outside.target = "../victim";
    outside.made = record_file(p("victim"));
    std::string old_form = record_in(p("folder"), {mine, NOT_LANDED});
    old_form[5] = '1';
    const struct {
        const char* name;
        std::string bytes;
    } records[] = {
        {".kmset-0000000000000001", record_in(p("folder"), {outside, NOT_LANDED})},
        {".kmset-0000000000000002", "junk"},
        {".kmset-0000000000000003", ""},
        {".kmset-0000000000000004", old_form},
        {".kmset-0000000000000005", record_in(p("other"), {mine, NOT_LANDED})},
        {".kmset-0000000000000006", record_in(p("folder"), {mine, NOT_LANDED}) + "x"},
    };
    for (const auto& r : records)
        ASSERT_TRUE(write_file(p("folder/") + r.name, r.bytes));
    ASSERT_EQ(mkdir(p("folder/.kmset-00000000000000aa").c_str(), 0777), 0);
    ASSERT_EQ(symlink(p("victim").c_str(), p("folder/.kmset-00000000000000bb").c_str()), 0);
    ASSERT_EQ(mkfifo(p("folder/.kmset-00000000000000cc").c_str(), 0666), 0);

    testkit::print_capture log;
    EXPECT_TRUE(km_file_replace_with(p("folder/target").c_str(), "new", 3));
    EXPECT_TRUE(km_file_replace_with(p("folder/target").c_str(), "newer", 5));
    EXPECT_EQ(read_file(p("victim")), "victim");
    EXPECT_EQ(read_file(p("folder/mine")), "mine");
    EXPECT_EQ(read_file(p("folder/target")), "newer");
    for (const auto& r : records)
        EXPECT_EQ(read_file(p("folder/") + r.name), r.bytes) << r.name;
    EXPECT_EQ(entries("folder"), 2u + std::size(records) + 3u);
    struct stat st;
    EXPECT_EQ(lstat(p("folder/.kmset-00000000000000bb").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Each named once, though two replaces found it.
    const std::string said = log.text();
    std::vector<std::string> names = {".kmset-00000000000000aa", ".kmset-00000000000000bb",
                                      ".kmset-00000000000000cc"};
    for (const auto& r : records)
        names.push_back(r.name);
    for (const std::string& name : names) {
        const std::string path = p("folder/") + name;
        const size_t first = said.find(path);
        EXPECT_NE(first, std::string::npos) << name;
        EXPECT_EQ(said.find(path, first + 1), std::string::npos) << name;
    }
}

// A whole record of this user's names a user's own files, links and pipes (as a record a user
// made by hand, or copied, would): recovery removes or renames only regular files that are
// exactly the ones the set made and kept, by identity, size and modification time.
TEST_F(FileReplace, ARecordActsOnlyOnTheFilesItsSetMade) {
    const std::string file = ".kmkeep-00000000000000aa", link = ".kmkeep-00000000000000bb",
                      pipe = ".kmkeep-00000000000000cc";
    // The record's one entry, with NOT_LANDED beside it unless `landed`. Its new and old files are
    // what the record knows of the files named (some other file where none is), or that with
    // another modification time where `changed`.
    const struct {
        const char* why;
        const char* target;
        std::string kept;
        const char* made;
        bool made_changed;
        const char* old; // null: the target did not exist
        bool old_changed;
        bool landed;
    } cases[] = {
        {"a file of the new file's inode, changed since", "mine", file, "mine", true, nullptr, false, false},
        {"a link as the new file", "link", file, "link", false, nullptr, false, false},
        {"a pipe as the new file", "pipe", file, "pipe", false, nullptr, false, false},
        {"a kept file of the old file's inode, changed since", "gone", file, "", false, file.c_str(), true,
         false},
        {"a kept link", "gone", link, "", false, link.c_str(), false, false},
        {"a kept pipe", "gone", pipe, "", false, pipe.c_str(), false, false},
        {"a landed set's kept file, changed since", "mine", file, "mine", false, file.c_str(), true, true},
        {"a kept file over a target not the set's", "mine", file, "mine", true, file.c_str(), false, false},
    };
    const auto known = [](const std::string& path, bool changed) {
        km_set_record_file f = record_file(path);
        if (changed) f.modified_nanoseconds = (f.modified_nanoseconds + 1) % 1000000000;
        return f;
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].why);
        const std::string folder = p("case" + std::to_string(i));
        ASSERT_TRUE(write_file(folder + "/mine", "mine"));
        ASSERT_TRUE(write_file(folder + "/" + file, "kept"));
        ASSERT_EQ(symlink("mine", (folder + "/link").c_str()), 0);
        ASSERT_EQ(symlink("mine", (folder + "/" + link).c_str()), 0);
        ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0666), 0);
        ASSERT_EQ(mkfifo((folder + "/" + pipe).c_str(), 0666), 0);
        const auto& c = cases[i];
        std::vector<km_set_record_entry> entries = {
            {0, c.target, c.kept, c.old != nullptr, known(folder + "/" + c.made, c.made_changed),
             c.old != nullptr ? known(folder + "/" + c.old, c.old_changed) : km_set_record_file()}};
        if (!c.landed) entries.push_back(NOT_LANDED);
        ASSERT_TRUE(write_file(folder + "/.kmset-0000000000000001", record_in(folder, entries)));
        EXPECT_TRUE(km_file_replace_with((folder + "/target").c_str(), "new", 3));
        EXPECT_EQ(read_file(folder + "/mine"), "mine");
        EXPECT_EQ(read_file(folder + "/" + file), "kept");
        EXPECT_FALSE(testkit::file_exists(folder + "/gone"));
        struct stat st;
        for (const std::string& name : {std::string("link"), link})
            EXPECT_TRUE(lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << name;
        for (const std::string& name : {std::string("pipe"), pipe})
            EXPECT_TRUE(lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << name;
    }
}

// In a folder every user may write (sticky, as the system's temporary folder is), one user's
// record never acts on another's files: not for a user, not for root.
class FileReplaceTwoUsers : public FileReplace {
  protected:
    static constexpr uid_t A = 65534, B = 65533;
    void SetUp() override {
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(p("shared").c_str(), 0777), 0);
        ASSERT_EQ(chmod(p("shared").c_str(), 01777), 0);
    }
    // Runs `body` in a child as the user `uid` (group the same); its exit code: 0 when body held,
    // 77 when the child may not become that user.
    static int as_user(uid_t uid, const std::function<bool()>& body) { return testkit::as_user(uid, body); }
};

TEST_F(FileReplaceTwoUsers, ARecordOfAnotherUsersTouchesNothing) {
    const std::string shared = p("shared");
    if (as_user(A, [&] { return write_file(shared + "/a file", "A's"); }) == 77)
        GTEST_SKIP() << "the test cannot take other users' ids here";
    ASSERT_TRUE(write_file(shared + "/root file", "root's"));
    const std::string kept = ".kmkeep-00000000000000b0";
    // B plants records naming A's file as one a set made, and B's own file as the kept old file of
    // root's, by everything a record knows of them.
    ASSERT_EQ(as_user(B,
                      [&] {
                          const km_set_record_entry a_file = {
                              0, "a file", kept, false, record_file(shared + "/a file"), {}};
                          return write_file(shared + "/" + kept, "B's") &&
                                 write_file(shared + "/.kmset-00000000000000b1",
                                            record_in(shared, {a_file, NOT_LANDED})) &&
                                 write_file(shared + "/.kmset-00000000000000b2",
                                            record_in(shared, {{0, "root file", kept, true,
                                                                record_file(shared + "/root file"),
                                                                record_file(shared + "/" + kept)},
                                                               NOT_LANDED}));
                      }),
              0);
    EXPECT_EQ(as_user(A, [&] { return km_file_replace_with((shared + "/a other").c_str(), "A", 1); }), 0);
    EXPECT_EQ(read_file(shared + "/a file"), "A's");
    testkit::print_capture log;
    EXPECT_TRUE(km_file_replace_with((shared + "/root other").c_str(), "root", 4));
    EXPECT_EQ(read_file(shared + "/root file"), "root's");
    EXPECT_EQ(read_file(shared + "/" + kept), "B's");
    EXPECT_TRUE(testkit::file_exists(shared + "/.kmset-00000000000000b1"));
    EXPECT_TRUE(log.contains(shared + "/.kmset-00000000000000b2"));
}

// In a sticky folder another user may hard-link a file of root's or of a user's that anyone may
// write under a record's name, and write a record through that link naming the owner's file as
// one a set made. The owner's next replace leaves such a record: it has a second name and others
// may write it.
TEST_F(FileReplaceTwoUsers, ARecordLinkedToAFileOthersMayWriteIsLeft) {
    const std::string shared = p("shared");
    if (as_user(A, [&] {
            return write_file(shared + "/a victim", "A's") && write_file(shared + "/a writable", "") &&
                   chmod((shared + "/a writable").c_str(), 0666) == 0;
        }) == 77)
        GTEST_SKIP() << "the test cannot take other users' ids here";
    ASSERT_TRUE(write_file(shared + "/root victim", "root's"));
    ASSERT_TRUE(write_file(shared + "/root writable", ""));
    ASSERT_EQ(chmod((shared + "/root writable").c_str(), 0666), 0);
    const struct {
        const char* linked;
        const char* victim;
        const char* record;
    } plants[] = {{"root writable", "root victim", ".kmset-00000000000000c1"},
                  {"a writable", "a victim", ".kmset-00000000000000c2"}};
    ASSERT_EQ(as_user(B,
                      [&] {
                          for (const auto& plant : plants) {
                              const std::string record = shared + "/" + plant.record;
                              const km_set_record_entry victim = {0,
                                                                  plant.victim,
                                                                  ".kmkeep-00000000000000c0",
                                                                  false,
                                                                  record_file(shared + "/" + plant.victim),
                                                                  {}};
                              if (link((shared + "/" + plant.linked).c_str(), record.c_str()) != 0 ||
                                  !write_file(record, record_in(shared, {victim, NOT_LANDED})))
                                  return false;
                          }
                          return true;
                      }),
              0);
    EXPECT_EQ(as_user(A, [&] { return km_file_replace_with((shared + "/a other").c_str(), "A", 1); }), 0);
    testkit::print_capture log;
    EXPECT_TRUE(km_file_replace_with((shared + "/root other").c_str(), "root", 4));
    EXPECT_EQ(read_file(shared + "/a victim"), "A's");
    EXPECT_EQ(read_file(shared + "/root victim"), "root's");
    EXPECT_TRUE(log.contains(shared + "/.kmset-00000000000000c1")) << log.text();
}

// The cleanup removes only a temporary a dead writer of the running user's could have left: root's
// replace in a folder every user may write removes its own dead temporary, but neither one of
// another user's nor one of its own with a second name (whose bytes another name still leads to).
TEST_F(FileReplaceTwoUsers, TheCleanupRemovesOnlyTheUsersOwnTemporariesOfOneName) {
    const std::string shared = p("shared");
    const struct {
        const char* name;
        const char* why;
        bool removed;
    } cases[] = {{".kmtmp-00000000000000d1", "root's own", true},
                 {".kmtmp-00000000000000d2", "root's, with a second name", false},
                 {".kmtmp-00000000000000d3", "another user's", false}};
    const int made = as_user(B, [&] { return write_file(shared + "/" + cases[2].name, "B's"); });
    if (made == 77) GTEST_SKIP() << "the test cannot take other users' ids here";
    ASSERT_EQ(made, 0);
    ASSERT_TRUE(write_file(shared + "/" + cases[0].name, "root's"));
    ASSERT_TRUE(write_file(shared + "/" + cases[1].name, "root's"));
    ASSERT_EQ(link((shared + "/" + cases[1].name).c_str(), (shared + "/second name").c_str()), 0);
    EXPECT_TRUE(km_file_replace_with((shared + "/target").c_str(), "new", 3));
    for (const auto& c : cases)
        EXPECT_EQ(testkit::file_exists(shared + "/" + c.name), !c.removed) << c.why;
    EXPECT_EQ(read_file(shared + "/second name"), "root's");
    EXPECT_EQ(read_file(shared + "/" + cases[2].name), "B's");
}

// While a replace is open, from the moment its temporary appears, another user cannot open it, to
// read or to write, though that user may list the folder: in the writer's own folder (0755, umask 022) over a
// file only its user may read, and in a group's folder that both write (setgid, 3775, umask 002) over a file
// the group may only read and over new files. Each file ends with the writer's bytes and mode.
TEST_F(FileReplaceTwoUsers, AnotherUserCannotOpenATemporary) {
    constexpr u32 GROUP = 65532;
    const std::string own = p("shared/own"), group = p("group");
    ASSERT_EQ(mkdir(group.c_str(), 0775), 0);
    ASSERT_EQ(chown(group.c_str(), 0, GROUP), 0);
    ASSERT_EQ(chmod(group.c_str(), 03775), 0);
    const int made = testkit::as_user(A,
                                      [&] {
                                          return mkdir(own.c_str(), 0755) == 0 &&
                                                 write_file(own + "/private", "old") &&
                                                 chmod((own + "/private").c_str(), 0600) == 0 &&
                                                 write_file(group + "/read", "old") &&
                                                 chmod((group + "/read").c_str(), 0644) == 0;
                                      },
                                      {GROUP});
    if (made == 77) GTEST_SKIP() << "the test cannot take other users' ids here";
    ASSERT_EQ(made, 0);
    // B tries to open each temporary A names, a line each, and answers with a byte: 1 when both
    // opens were refused.
    int paths[2], verdicts[2];
    ASSERT_EQ(pipe(paths), 0);
    ASSERT_EQ(pipe(verdicts), 0);
    const pid_t b = fork();
    if (b == 0) {
        close(paths[1]);
        close(verdicts[0]);
        if (!testkit::become_user(B, {GROUP})) _exit(77);
        FILE* in = fdopen(paths[0], "r");
        char line[PATH_MAX];
        while (in != nullptr && fgets(line, sizeof line, in) != nullptr) {
            line[strcspn(line, "\n")] = 0;
            char verdict = 1;
            for (const int flags : {O_RDONLY, O_WRONLY}) {
                const int fd = open(line, flags | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    verdict = 0;
                    close(fd);
                }
            }
            if (write(verdicts[1], &verdict, 1) != 1) _exit(1);
        }
        _exit(0);
    }
    ASSERT_GT(b, 0);
    close(paths[0]);
    close(verdicts[1]);
    const struct {
        std::string folder;
        mode_t mask;
        const char* target; // "new": a new file each time
        mode_t mode;
    } cases[] = {{own, 022, "private", 0600}, {group, 002, "read", 0644}, {group, 002, "new", 0664}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + "/" + c.target);
        EXPECT_EQ(testkit::as_user(
                      A,
                      [&] {
                          for (int i = 0; i < 10; ++i) {
                              const std::string target =
                                  c.folder + "/" + c.target +
                                  (strcmp(c.target, "new") == 0 ? std::to_string(i) : "");
                              const std::string bytes = "A's " + std::to_string(i);
                              km_file_replace r;
                              // As the temporary appears, and once its bytes are written out.
                              const auto refused = [&] {
                                  const std::string line = r.temporary + "\n";
                                  char verdict = 0;
                                  return write(paths[1], line.data(), line.size()) == (ssize_t)line.size() &&
                                         read(verdicts[0], &verdict, 1) == 1 && verdict == 1;
                              };
                              if (!km_file_replace_open(&r, target.c_str()) || !refused() ||
                                  !km_file_replace_write(&r, bytes.data(), bytes.size()) ||
                                  !km_file_replace_flush(&r) || !refused())
                                  return false;
                              struct stat st;
                              if (!km_file_replace_commit(&r) || read_file(target) != bytes ||
                                  stat(target.c_str(), &st) != 0 || (st.st_mode & 07777) != c.mode)
                                  return false;
                          }
                          return true;
                      },
                      {GROUP}, c.mask),
                  0);
    }
    close(paths[1]);
    close(verdicts[0]);
    int status = 0;
    ASSERT_EQ(waitpid(b, &status, 0), b);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Someone who may try a file: a user, of the group of the same number, and one more group (0: none).
struct person {
    const char* name;
    u32 uid;
    u32 group;
};
constexpr u32 GROUP_G = 65532;
// A (whose own group, 65534, D is in), B, and C in the group G.
constexpr person PERSON_A = {"A", 65534, 0}, PERSON_B = {"B", 65533, 0}, PERSON_C = {"C", 65531, GROUP_G},
                 PERSON_D = {"D", 65530, 65534}, PERSON_E = {"E", 65529, 0};

// What each person may do with the file at `path` ("A:rw B:r- ..."): opens for reading and for
// writing, made as that person. Empty when the ids cannot be taken.
std::string who_may(const std::string& path, const std::vector<person>& people) {
    std::string said;
    for (const person& p : people) {
        const pid_t child = fork();
        if (child == 0) {
            if (!(p.group != 0 ? testkit::become_user(p.uid, {p.group}) : testkit::become_user(p.uid)))
                _exit(77);
            int may = 0;
            for (const int flags : {O_RDONLY, O_WRONLY}) {
                const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                if (fd >= 0) may |= flags == O_RDONLY ? 1 : 2;
                if (fd >= 0) close(fd);
            }
            _exit(may);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 3)
            return "";
        const int may = WEXITSTATUS(status);
        said += std::string(said.empty() ? "" : " ") + p.name + ":" + ((may & 1) != 0 ? "r" : "-") +
                ((may & 2) != 0 ? "w" : "-");
    }
    return said;
}

// A file's owner, group and access list (its permission bits as a list where it has none).
std::string access_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "absent";
    std::string said = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " ";
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    char* text = acl != nullptr ? acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS) : nullptr;
    said += text != nullptr ? text : "no list";
    if (text != nullptr) acl_free(text);
    if (acl != nullptr) acl_free(acl);
    return said;
}

// Gives a file or folder the access list or default list in `text`.
bool set_list(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
    acl_t acl = acl_from_text(text);
    const bool set = acl != nullptr && acl_set_file(path.c_str(), type, acl) == 0;
    if (acl != nullptr) acl_free(acl);
    return set;
}

class FileReplaceAccess : public FileReplaceTwoUsers {
  protected:
    void SetUp() override {
        FileReplaceTwoUsers::SetUp();
        if (who_may(dir_.path(), {PERSON_A}).empty())
            GTEST_SKIP() << "the test cannot take other users' ids here";
        ASSERT_TRUE(write_file(p("probe"), ""));
        if (!set_list(p("probe"), "u::rw-,u:65533:r--,g::---,m::r--,o::---"))
            GTEST_SKIP() << "the file system here keeps no access lists";
    }
    // A folder of A's own.
    std::string folder_of_a(const std::string& name) {
        const std::string folder = p(name);
        EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
        EXPECT_EQ(chown(folder.c_str(), PERSON_A.uid, PERSON_A.uid), 0);
        return folder;
    }
};

// After a replace, exactly those who could read or write the file before can, no one else: the
// new file gets the old one's owner, group, permission bits and access list, where the writer may
// give them. A group the writer may not give takes its permissions with it, and named groups'.
TEST_F(FileReplaceAccess, AReplacedFileKeepsWhoMayReadAndWriteIt) {
    const struct {
        const char* why;
        bool group_folder; // a setgid folder of the group G (3775), else A's own
        u32 group;         // the file's, owned by A
        mode_t mode;
        const char* list; // the file's access list, if any
        u32 writer;       // 0: root
        u32 writer_group; // the writer's group beside its own
        std::initializer_list<person> people;
        const char* after;                 // who may after the replace, where it is not who might before
        const char* folder_list = nullptr; // the folder's default access list, if any
        const char* after_list = nullptr;  // with `after`: the file's owner, group and list then
    } cases[] = {
        {"a narrower group's file in a setgid group folder",
         true,
         PERSON_A.uid,
         0664,
         nullptr,
         PERSON_A.uid,
         GROUP_G,
         {PERSON_B, PERSON_C, PERSON_D},
         nullptr},
        {"a file with an access list",
         false,
         GROUP_G,
         0,
         "u::rw-,u:65533:rw-,g::---,m::rw-,o::---",
         PERSON_A.uid,
         GROUP_G,
         {PERSON_B, PERSON_C, PERSON_D},
         nullptr},
        {"another group's file in a plain folder",
         false,
         GROUP_G,
         0640,
         nullptr,
         PERSON_A.uid,
         GROUP_G,
         {PERSON_B, PERSON_C, PERSON_D},
         nullptr},
        {"a user's file replaced by root",
         false,
         PERSON_A.uid,
         0600,
         nullptr,
         0,
         0,
         {PERSON_A, PERSON_B},
         nullptr},
        {"a user's listed file replaced by root",
         false,
         GROUP_G,
         0,
         "u::rw-,u:65533:r--,g::r--,m::r--,o::---",
         0,
         0,
         {PERSON_A, PERSON_B, PERSON_C, PERSON_D},
         nullptr},
        {"a writer not in the file's group",
         false,
         GROUP_G,
         0660,
         nullptr,
         PERSON_A.uid,
         0,
         {PERSON_B, PERSON_C, PERSON_D},
         "B:-- C:-- D:--",
         nullptr,
         "65534:65534 user::rw-,group::---,other::---"},
        // The mask shrinks to what the named users keep.
        {"a writer not in the listed file's group",
         false,
         GROUP_G,
         0,
         "u::rw-,u:65533:r--,g::rw-,g:65534:r--,m::rw-,o::---",
         PERSON_A.uid,
         0,
         {PERSON_B, PERSON_C, PERSON_D},
         "B:r- C:-- D:--",
         nullptr,
         "65534:65534 user::rw-,user:65533:r--,group::---,mask::r--,other::---"},
        // The mask goes with the last named entry: left, the bits would show the group's as rw.
        {"a writer not in the group of a file whose list names only groups",
         false,
         GROUP_G,
         0,
         "u::rw-,g::rw-,g:65534:r--,m::rw-,o::---",
         PERSON_A.uid,
         0,
         {PERSON_B, PERSON_C, PERSON_D},
         "B:-- C:-- D:--",
         nullptr,
         "65534:65534 user::rw-,group::---,other::---"},
        // The temporary takes the folder's list when it is created; the file's own replaces it.
        {"a file without a list in a folder whose default list names a user",
         false,
         PERSON_A.uid,
         0644,
         nullptr,
         PERSON_A.uid,
         0,
         {PERSON_B, PERSON_C, PERSON_D},
         nullptr,
         "u::rw-,u:65533:rw-,g::---,m::rw-,o::---"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.why);
        std::string folder = p("case" + std::to_string(i));
        if (c.group_folder) {
            ASSERT_EQ(mkdir(folder.c_str(), 0775), 0);
            ASSERT_EQ(chown(folder.c_str(), 0, GROUP_G), 0);
            ASSERT_EQ(chmod(folder.c_str(), 03775), 0);
        } else {
            folder = folder_of_a("case" + std::to_string(i));
        }
        const std::string target = folder + "/target";
        ASSERT_TRUE(write_file(target, "old"));
        ASSERT_EQ(chown(target.c_str(), PERSON_A.uid, c.group), 0);
        if (c.list != nullptr)
            ASSERT_TRUE(set_list(target, c.list));
        else
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        if (c.folder_list != nullptr) {
            ASSERT_TRUE(set_list(folder, c.folder_list, ACL_TYPE_DEFAULT));
        }
        const std::string before = who_may(target, c.people), access = access_of(target);
        ASSERT_NE(before, "");
        if (c.writer == 0) {
            EXPECT_TRUE(km_file_replace_with(target.c_str(), "new", 3));
        } else {
            const auto write = [&] { return km_file_replace_with(target.c_str(), "new", 3); };
            EXPECT_EQ(c.writer_group != 0 ? testkit::as_user(c.writer, write, {c.writer_group})
                                          : testkit::as_user(c.writer, write),
                      0);
        }
        EXPECT_EQ(read_file(target), "new");
        EXPECT_EQ(who_may(target, c.people), c.after != nullptr ? c.after : before);
        EXPECT_EQ(access_of(target), c.after != nullptr ? c.after_list : access);
    }
}

// A new file gets what open(O_CREAT, 0666) gives a file in its folder: the folder's default
// access list where it has one, whatever the umask, else 0666 less the umask.
TEST_F(FileReplaceAccess, ANewFileGetsWhatItsFolderGives) {
    const char* const defaults[] = {nullptr, "u::rw-,g::---,o::---",
                                    "u::rw-,u:65533:rw-,g::---,m::rw-,o::---", "u::rwx,g::r-x,o::r-x"};
    for (size_t i = 0; i < std::size(defaults); ++i) {
        const std::string folder = folder_of_a("folder" + std::to_string(i));
        if (defaults[i] != nullptr) {
            ASSERT_TRUE(set_list(folder, defaults[i], ACL_TYPE_DEFAULT));
        }
        for (const mode_t mask : {0000, 0002, 0022, 0077}) {
            SCOPED_TRACE(testing::Message() << (defaults[i] != nullptr ? defaults[i] : "no default list")
                                            << ", umask " << std::oct << mask);
            const std::string made = folder + "/made" + std::to_string(mask),
                              replaced = folder + "/new" + std::to_string(mask);
            EXPECT_EQ(testkit::as_user(
                          PERSON_A.uid,
                          [&] {
                              const int fd =
                                  open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                              if (fd >= 0) close(fd);
                              return fd >= 0 && km_file_replace_with(replaced.c_str(), "new", 3);
                          },
                          {}, mask),
                      0);
            EXPECT_EQ(access_of(replaced), access_of(made));
            const std::string may = who_may(made, {PERSON_B, PERSON_D, PERSON_E});
            ASSERT_NE(may, "");
            EXPECT_EQ(who_may(replaced, {PERSON_B, PERSON_D, PERSON_E}), may);
        }
    }
}

// A copy gives no one more than its source did: it takes the source's access list with its
// permission bits, and its group.
TEST_F(FileReplaceAccess, ACopyTakesItsSourcesAccessList) {
    const std::string folder = folder_of_a("folder");
    const std::string source = folder + "/src/source";
    ASSERT_TRUE(write_file(source, "source"));
    ASSERT_EQ(chown((folder + "/src").c_str(), PERSON_A.uid, PERSON_A.uid), 0);
    ASSERT_EQ(chown(source.c_str(), PERSON_A.uid, GROUP_G), 0);
    ASSERT_TRUE(set_list(source, "u::rw-,u:65533:r--,g::---,g:65534:rw-,m::r--,o::---"));
    const std::string before = who_may(source, {PERSON_B, PERSON_C, PERSON_D});
    ASSERT_NE(before, "");
    EXPECT_EQ(
        testkit::as_user(PERSON_A.uid,
                         [&] {
                             return filesystem_copy_file((folder + "/copy").c_str(), source.c_str(), false) &&
                                    filesystem_mirror_directory((folder + "/mirror").c_str(),
                                                                (folder + "/src").c_str(), nullptr) == 1;
                         },
                         {GROUP_G}),
        0);
    for (const std::string& copy : {folder + "/copy", folder + "/mirror/source"}) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(read_file(copy), "source");
        EXPECT_EQ(who_may(copy, {PERSON_B, PERSON_C, PERSON_D}), before);
        EXPECT_EQ(access_of(copy), access_of(source));
    }
}

// Commits "new <name>" to each named target as one set; its result, with `failed` and `error`.
bool commit_set(const std::vector<std::string>& targets, u64* failed, std::string* error) {
    std::vector<km_file_replace> files(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        const std::string text = "new " + targets[i].substr(targets[i].rfind('/') + 1);
        if (!km_file_replace_open(&files[i], targets[i].c_str()) ||
            !km_file_replace_write(&files[i], text.data(), text.size()))
            return false;
    }
    return km_file_replace_commit_all(files.data(), files.size(), failed, error);
}

// Runs `body` in a child process on a thread that goes on after the process's first thread has
// ended (the process's own entry in /proc then has no umask and no file table); the child's exit
// code: body's, 2 when the thread cannot start, 3 when the first thread does not end, -1 when the
// child does not end normally.
int after_the_first_thread(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        pthread_t thread;
        const auto run = [](void* body) -> void* {
            const bool ended = testkit::wait_until(
                [] { return read_file("/proc/self/status").find("Umask:") == std::string::npos; }, 60000);
            _exit(ended ? (*static_cast<const std::function<int()>*>(body))() : 3);
        };
        if (pthread_create(&thread, nullptr, run, const_cast<std::function<int()>*>(&body)) != 0) _exit(2);
        // Ends this thread alone, without unwinding through the test.
        syscall(SYS_exit, 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The umask is the calling thread's: the first thread of the process may have ended while others
// run on, and the process's status then has no umask.
TEST_F(FileReplace, ANewFileMadeAfterTheFirstThreadEndedTakesTheUmask) {
    const std::string target = p("new");
    EXPECT_EQ(after_the_first_thread([&] {
                  umask(027);
                  struct stat st;
                  return km_file_replace_with(target.c_str(), "new", 3) && stat(target.c_str(), &st) == 0 &&
                                 (st.st_mode & 07777) == 0640
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(read_file(target), "new");
}

// A replace from a thread that outlives the process's first thread reads the old file, the folder
// and a copy's source as any other does: a replaced file keeps its mode and list, a new one takes
// its folder's default list, a copy its source's list, and a set over two folders commits.
TEST_F(FileReplaceAccess, AfterTheFirstThreadEndedAReplaceKeepsWhatItKeepsOnAnyOther) {
    const std::string plain = p("plain"), listed = p("listed"), folder = folder_of_a("folder");
    const std::string source = p("src/source");
    ASSERT_TRUE(write_file(plain, "old"));
    ASSERT_EQ(chmod(plain.c_str(), 0664), 0);
    ASSERT_TRUE(write_file(listed, "old"));
    ASSERT_EQ(chown(listed.c_str(), PERSON_A.uid, GROUP_G), 0);
    ASSERT_TRUE(set_list(listed, "u::rw-,u:65533:r--,g::r--,m::r--,o::---"));
    ASSERT_TRUE(set_list(folder, "u::rw-,u:65533:rw-,g::---,m::rw-,o::r--", ACL_TYPE_DEFAULT));
    ASSERT_TRUE(write_file(source, "source"));
    ASSERT_TRUE(set_list(source, "u::rw-,u:65533:r--,g::---,m::r--,o::---"));
    // A link within the source is followed: where it leads is read from its handle.
    ASSERT_TRUE(write_file(p("src/inner/file"), "inner"));
    ASSERT_EQ(symlink("inner", p("src/a link").c_str()), 0);
    const int made = open((folder + "/made").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(made, 0);
    close(made);
    const std::string plain_before = access_of(plain), listed_before = access_of(listed);
    // A bit for each call that failed.
    const int failed = after_the_first_thread([&] {
        u64 at = 0;
        std::string error;
        const bool set = commit_set({p("one/a"), p("two/b")}, &at, &error);
        if (!set) fprintf(stderr, "the set failed: %s\n", error.c_str());
        return (km_file_replace_with(plain.c_str(), "new", 3) ? 0 : 1) |
               (km_file_replace_with(listed.c_str(), "new", 3) ? 0 : 2) |
               (km_file_replace_with((folder + "/new").c_str(), "new", 3) ? 0 : 4) |
               (filesystem_mirror_directory(p("mirror").c_str(), p("src").c_str(), nullptr) == 1 ? 0 : 8) |
               (set ? 0 : 16);
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(read_file(plain), "new");
    EXPECT_EQ(access_of(plain), plain_before);
    EXPECT_EQ(access_of(listed), listed_before);
    EXPECT_EQ(read_file(folder + "/new"), "new");
    EXPECT_EQ(access_of(folder + "/new"), access_of(folder + "/made"));
    EXPECT_EQ(read_file(p("mirror/source")), "source");
    EXPECT_EQ(access_of(p("mirror/source")), access_of(source));
    EXPECT_EQ(read_file(p("mirror/a link/file")), "inner");
    EXPECT_EQ(read_file(p("one/a")), "new a");
    EXPECT_EQ(read_file(p("two/b")), "new b");
}

// Where /proc cannot be read (a chroot, a small container), a replaced file still keeps its mode
// and access list, read through a descriptor of its own, for root and for a user, and a copy takes
// its source's.
TEST_F(FileReplaceAccess, WithoutProcAReplacedFileKeepsItsModeAndList) {
    const std::string folder = folder_of_a("folder");
    const struct {
        const char* name;
        u32 owner;
        const char* list; // else 0644
        u32 writer;       // 0: root
    } cases[] = {
        {"root's", 0, nullptr, 0},
        {"A's listed, by root", PERSON_A.uid, "u::rw-,u:65533:r--,g::r--,m::r--,o::---", 0},
        {"A's", PERSON_A.uid, nullptr, PERSON_A.uid},
        {"A's listed", PERSON_A.uid, "u::rw-,u:65533:rw-,g::---,m::rw-,o::r--", PERSON_A.uid},
    };
    std::vector<std::string> before;
    for (const auto& c : cases) {
        const std::string target = folder + "/" + c.name;
        ASSERT_TRUE(write_file(target, "old"));
        ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
        if (c.list != nullptr) {
            ASSERT_TRUE(set_list(target, c.list));
        } else {
            ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        }
        before.push_back(access_of(target));
    }
    const int code = testkit::in_own_mount_table([&] {
        if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return 77;
        if (access("/proc/thread-self", F_OK) == 0) return 1;
        for (const auto& c : cases) {
            const std::string target = folder + "/" + c.name;
            const auto replace = [&] {
                return km_file_replace_with(target.c_str(), "new", 3) &&
                       (c.writer == 0 ||
                        filesystem_copy_file((target + " copy").c_str(), target.c_str(), false));
            };
            if (!(c.writer == 0 ? replace() : testkit::as_user(c.writer, replace) == 0)) {
                fprintf(stderr, "the replace of %s failed\n", c.name);
                return 1;
            }
        }
        return 0;
    });
    if (code == 77) GTEST_SKIP() << "this process may not mount over /proc";
    EXPECT_EQ(code, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string target = folder + "/" + cases[i].name;
        SCOPED_TRACE(target);
        EXPECT_EQ(read_file(target), "new");
        EXPECT_EQ(access_of(target), before[i]);
        if (cases[i].writer != 0) {
            EXPECT_EQ(access_of(target + " copy"), before[i]);
        }
    }
}

// With no descriptor left to look at the old file with, a replace never takes it for a new one: the
// new file is its owner's alone, and the log says why. Through a folder handle, in a folder whose
// default list gives others read, and through a path.
TEST_F(FileReplaceAccess, WithNoDescriptorLeftTheNewFileIsItsOwnersAlone) {
    const std::string folder = folder_of_a("folder");
    ASSERT_TRUE(set_list(folder, "u::rw-,g::r--,o::r--", ACL_TYPE_DEFAULT));
    ASSERT_TRUE(write_file(folder + "/private", "old"));
    ASSERT_EQ(chmod((folder + "/private").c_str(), 0600), 0);
    ASSERT_TRUE(write_file(p("common"), "old"));
    ASSERT_EQ(chmod(p("common").c_str(), 0664), 0);
    for (const bool in_folder : {true, false}) {
        SCOPED_TRACE(in_folder ? "through a folder handle" : "through a path");
        const std::string target = in_folder ? folder + "/private" : p("common");
        EXPECT_TRUE(testkit::in_limited_child(RLIMIT_NOFILE, 256, [&] {
            testkit::print_capture log;
            const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            km_file_replace r;
            if (handle < 0 ||
                !(in_folder ? km_file_replace_open_at(&r, handle, "private")
                            : km_file_replace_open(&r, target.c_str())) ||
                !km_file_replace_write(&r, "new", 3))
                return false;
            std::vector<int> taken;
            for (int fd; (fd = dup(2)) >= 0;)
                taken.push_back(fd);
            const bool committed = km_file_replace_commit(&r);
            for (const int fd : taken)
                close(fd);
            struct stat st = {};
            if (committed && stat(target.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600 &&
                log.contains(in_folder ? "/folder/private" : target))
                return true;
            fprintf(stderr, "committed: %d, mode: %o, log: %s\n", committed, st.st_mode & 07777,
                    log.text().c_str());
            return false;
        }));
        EXPECT_EQ(read_file(target), "new");
    }
}

// Where another user's file is at the name (a user may make one in a folder both write, as a
// replace runs), the new file gives no one more than both that file's permission bits and what a
// new file of the writer's gets there, with no named entries, and the group a new file of the
// writer's gets there (its bits only where that is the file's group): the new bytes are never
// handed to whoever made that file.
TEST_F(FileReplaceAccess, AnotherUsersFileAtTheNameGivesNoMoreThanANewFile) {
    const std::string group = p("group"), plain = p("plain");
    // Both write here, and a new file takes its writer's group.
    ASSERT_EQ(mkdir(plain.c_str(), 0775), 0);
    ASSERT_EQ(chown(plain.c_str(), 0, GROUP_G), 0);
    ASSERT_EQ(chmod(plain.c_str(), 0775), 0);
    ASSERT_EQ(mkdir(group.c_str(), 0775), 0);
    ASSERT_EQ(chown(group.c_str(), 0, GROUP_G), 0);
    ASSERT_EQ(chmod(group.c_str(), 02775), 0);
    const std::string listed = group + "/listed";
    ASSERT_EQ(mkdir(listed.c_str(), 0775), 0);
    ASSERT_EQ(chown(listed.c_str(), 0, GROUP_G), 0);
    ASSERT_EQ(chmod(listed.c_str(), 02775), 0);
    ASSERT_TRUE(set_list(listed, "u::rw-,g::rw-,o::r--", ACL_TYPE_DEFAULT));
    const struct {
        const char* why;
        std::string target; // B's
        u32 group;
        const char* list; // else `mode`
        mode_t mode;
        const char* after;                       // A's file's owner, group and list
        const char* who;                         // what `people` may do with it
        mode_t mask = 022;                       // A's umask
        std::vector<person> people = {PERSON_B}; // B outside the group G
    } cases[] = {
        {"a file whose list names its owner", group + "/named", GROUP_G,
         "u::rw-,u:65533:rw-,g::---,m::rw-,o::---", 0, "65534:65532 user::rw-,group::---,other::---", "B:--"},
        {"a file anyone may write", group + "/open", GROUP_G, nullptr, 0666,
         "65534:65532 user::rw-,group::r--,other::r--", "B:r-"},
        {"a file that gives a named group", group + "/named group", GROUP_G,
         "u::rw-,g::r--,g:65534:rw-,m::rw-,o::---", 0, "65534:65532 user::rw-,group::r--,other::---", "B:--"},
        {"a file of a group the writer is not in", group + "/other group", PERSON_B.uid, nullptr, 0664,
         "65534:65532 user::rw-,group::---,other::r--", "B:r-"},
        {"a narrower file in a folder whose default list gives others read", listed + "/narrow", GROUP_G,
         nullptr, 0640, "65534:65532 user::rw-,group::r--,other::---", "B:--"},
        // The bits of B's group stay with it: A's own group gets none.
        {"a file of a group both are in, in a folder that is not setgid",
         plain + "/shared group",
         GROUP_G,
         nullptr,
         0660,
         "65534:65534 user::rw-,group::---,other::---",
         "B:-- D:--",
         027,
         {{"B", PERSON_B.uid, GROUP_G}, PERSON_D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(testkit::as_user(PERSON_B.uid,
                                   [&] {
                                       return write_file(c.target, "B's") &&
                                              chown(c.target.c_str(), -1, c.group) == 0 &&
                                              (c.list != nullptr ? set_list(c.target, c.list)
                                                                 : chmod(c.target.c_str(), c.mode) == 0);
                                   },
                                   {GROUP_G}),
                  0);
        EXPECT_EQ(testkit::as_user(
                      PERSON_A.uid, [&] { return km_file_replace_with(c.target.c_str(), "A's", 3); },
                      {GROUP_G}, c.mask),
                  0);
        EXPECT_EQ(read_file(c.target), "A's");
        EXPECT_EQ(access_of(c.target), c.after);
        EXPECT_EQ(who_may(c.target, c.people), c.who);
    }
}

// A copy of another user's file may be read as that file may, and written by no one but the
// copier: a user's copy of another's file, and root's of a user's. (A copy of the copier's own file
// takes its source's list whole: ACopyTakesItsSourcesAccessList.)
TEST_F(FileReplaceAccess, ACopyOfAnotherUsersFileIsWrittenByTheCopierAlone) {
    const std::string folder = folder_of_a("folder");
    ASSERT_EQ(mkdir(p("c").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(p("c/source"), "C's"));
    ASSERT_EQ(chown(p("c/source").c_str(), PERSON_C.uid, GROUP_G), 0);
    ASSERT_TRUE(set_list(p("c/source"), "u::rw-,u:65533:rw-,g::rw-,m::rw-,o::r--"));
    ASSERT_EQ(mkdir(p("a").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(p("a/source"), "A's"));
    ASSERT_EQ(chown(p("a/source").c_str(), PERSON_A.uid, PERSON_A.uid), 0);
    ASSERT_EQ(chmod(p("a/source").c_str(), 0666), 0);
    const auto copy = [&](const std::string& from) {
        return filesystem_copy_file((folder + "/" + from + " copy").c_str(), p(from + "/source").c_str(),
                                    false) &&
               filesystem_mirror_directory((folder + "/" + from + " mirror").c_str(), p(from).c_str(),
                                           nullptr) == 1;
    };
    EXPECT_EQ(testkit::as_user(PERSON_A.uid, [&] { return copy("c"); }, {GROUP_G}), 0);
    EXPECT_TRUE(copy("a"));
    const char* const of_c = "65534:65532 user::rw-,user:65533:r--,group::r--,mask::r--,other::r--";
    const char* const of_a = "0:65534 user::rw-,group::r--,other::r--";
    const struct {
        const char* copy;
        const char* bytes;
        const char* after;
        std::initializer_list<person> people;
        const char* who;
    } cases[] = {
        {"c copy", "C's", of_c, {PERSON_B, PERSON_C, PERSON_D}, "B:r- C:r- D:r-"},
        {"c mirror/source", "C's", of_c, {PERSON_B, PERSON_C, PERSON_D}, "B:r- C:r- D:r-"},
        {"a copy", "A's", of_a, {PERSON_A, PERSON_B, PERSON_D}, "A:r- B:r- D:r-"},
        {"a mirror/source", "A's", of_a, {PERSON_A, PERSON_B, PERSON_D}, "A:r- B:r- D:r-"},
    };
    for (const auto& c : cases) {
        const std::string path = folder + "/" + c.copy;
        SCOPED_TRACE(path);
        EXPECT_EQ(read_file(path), c.bytes);
        EXPECT_EQ(access_of(path), c.after);
        EXPECT_EQ(who_may(path, c.people), c.who);
    }
}

// A record of this user's is acted on only when no one else could have written it: it has one name
// and no write permission for group or others. The record names `mine` as a new file of a set that
// did not land, so acting on it removes `mine`.
TEST_F(FileReplace, ARecordOthersCouldHaveWrittenIsLeft) {
    const struct {
        const char* why;
        mode_t mode;
        bool second_name;
        bool acted_on;
    } cases[] = {
        {"only its user's", 0600, false, true},    {"read by others", 0644, false, true},
        {"a second name", 0600, true, false},      {"written by its group", 0620, false, false},
        {"written by others", 0602, false, false}, {"written by anyone", 0666, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.why);
        const std::string folder = p("case" + std::to_string(i)),
                          record = folder + "/.kmset-0000000000000001";
        ASSERT_TRUE(write_file(folder + "/mine", "mine"));
        const km_set_record_entry mine = {
            0, "mine", ".kmkeep-00000000000000aa", false, record_file(folder + "/mine"), {}};
        ASSERT_TRUE(write_file(record, record_in(folder, {mine, NOT_LANDED})));
        ASSERT_EQ(chmod(record.c_str(), c.mode), 0);
        if (c.second_name) {
            ASSERT_EQ(link(record.c_str(), p("elsewhere").c_str()), 0);
        }
        testkit::print_capture log;
        EXPECT_TRUE(km_file_replace_with((folder + "/other").c_str(), "other", 5));
        EXPECT_EQ(testkit::file_exists(folder + "/mine"), !c.acted_on);
        EXPECT_EQ(testkit::file_exists(record), !c.acted_on);
        EXPECT_EQ(log.contains(record), !c.acted_on) << log.text();
        unlink(p("elsewhere").c_str());
    }
}

// A set of replacements lands whole or not at all: when a later target cannot be replaced (a
// folder holds its name), the earlier ones keep their old bytes, a new one is not left behind,
// and no temporary or kept file stays.
TEST_F(FileReplace, ASetIsCommittedWholeOrNotAtAll) {
    ASSERT_TRUE(write_file(p("a"), "old a"));
    ASSERT_TRUE(write_file(p("c/keep"), "keep"));
    const auto commit = [this](std::initializer_list<const char*> names, u64* failed) {
        std::vector<km_file_replace> files(names.size());
        size_t i = 0;
        for (const char* name : names) {
            const std::string text = std::string("new ") + name;
            if (!km_file_replace_open(&files[i], p(name).c_str()) ||
                !km_file_replace_write(&files[i], text.data(), text.size()))
                return false;
            ++i;
        }
        return km_file_replace_commit_all(files.data(), files.size(), failed);
    };
    u64 failed = 0;
    EXPECT_FALSE(commit({"a", "b", "c"}, &failed));
    EXPECT_EQ(failed, 2u);
    EXPECT_FALSE(commit({"a", "c", "b"}, &failed));
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(read_file(p("a")), "old a");
    EXPECT_FALSE(testkit::file_exists(p("b")));
    EXPECT_EQ(read_file(p("c/keep")), "keep");
    EXPECT_EQ(entries(), 2u);

    EXPECT_TRUE(commit({"a", "b"}, &failed));
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(read_file(p("a")), "new a");
    EXPECT_EQ(read_file(p("b")), "new b");
    EXPECT_EQ(entries(), 3u);
}

// Inside a folder handle the file lands in that folder, though its path now leads elsewhere: the
// folder was moved and a link to another put in its place. The other folder is never written.
TEST_F(FileReplace, InsideAFolderHandleTheFolderIsKept) {
    ASSERT_TRUE(write_file(p("folder/target"), "old"));
    ASSERT_TRUE(write_file(p("other/target"), "other"));
    const int folder = open(p("folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    km_file_replace r;
    EXPECT_FALSE(km_file_replace_open_at(&r, folder, "../target")); // a name, not a path
    for (const bool replace : {true, false}) {
        ASSERT_TRUE(km_file_replace_open_at(&r, folder, replace ? "target" : "fresh"));
        EXPECT_TRUE(km_file_replace_write(&r, "new", 3));
        if (replace) {
            ASSERT_EQ(rename(p("folder").c_str(), p("moved").c_str()), 0);
            ASSERT_EQ(symlink(p("other").c_str(), p("folder").c_str()), 0);
        }
        EXPECT_TRUE(km_file_replace_commit(&r, replace));
    }
    close(folder);
    EXPECT_EQ(read_file(p("moved/target")), "new");
    EXPECT_EQ(read_file(p("moved/fresh")), "new");
    EXPECT_EQ(read_file(p("other/target")), "other");
    EXPECT_EQ(entries("moved"), 2u);
    EXPECT_EQ(entries("other"), 1u);
}

// A chain of folders in `top`, each named by 250 'd's, deep enough that the last has no path of
// fewer than PATH_MAX bytes; the last one's handle, or -1.
const std::string DEEP_NAME(250, 'd');
constexpr int FOLDER_OPEN = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
int make_deep_chain(const std::string& top) {
    int fd = open(top.c_str(), FOLDER_OPEN);
    for (int level = 0; level <= PATH_MAX / 250 && fd >= 0; ++level) {
        const int inner =
            mkdirat(fd, DEEP_NAME.c_str(), 0700) == 0 ? openat(fd, DEEP_NAME.c_str(), FOLDER_OPEN) : -1;
        close(fd);
        fd = inner;
    }
    return fd;
}

// Removes the chain in `top` with the files its folders hold, last level first: a path cannot
// reach its lower levels.
void remove_deep_chain(const std::string& top) {
    std::vector<int> levels = {open(top.c_str(), FOLDER_OPEN)};
    while (levels.back() >= 0)
        levels.push_back(openat(levels.back(), DEEP_NAME.c_str(), FOLDER_OPEN));
    levels.pop_back();
    for (size_t i = levels.size(); i-- > 0;) {
        std::vector<std::string> names;
        if (DIR* d = fdopendir(dup(levels[i]))) {
            while (const dirent* e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(d);
        }
        for (const std::string& name : names)
            if (unlinkat(levels[i], name.c_str(), 0) != 0) unlinkat(levels[i], name.c_str(), AT_REMOVEDIR);
        close(levels[i]);
    }
}

// A set in one folder needs no path for it: in a folder too deep for one, a set commits and a
// dead writer's set is put back by the next replace. A set over such a folder and another cannot
// be found from the other folder: it fails, naming the deep folder's file, and changes nothing.
TEST_F(FileReplace, ASetInAFolderTooDeepForAPath) {
    ASSERT_EQ(mkdir(p("deep").c_str(), 0700), 0);
    struct chain {
        std::string top;
        ~chain() { remove_deep_chain(top); }
    } removed{p("deep")};
    const int deep = make_deep_chain(p("deep"));
    ASSERT_GE(deep, 0);
    // The set's files are named from inside the folder, as a program started there names them.
    struct back {
        int here = open(".", FOLDER_OPEN);
        ~back() {
            EXPECT_EQ(fchdir(here), 0);
            close(here);
        }
    } came_back;
    ASSERT_EQ(fchdir(deep), 0);
    close(deep);
    ASSERT_TRUE(write_file("a", "old a"));
    u64 failed = 9;
    std::string error = "unchanged";
    EXPECT_TRUE(commit_set({"a", "b"}, &failed, &error)) << error;
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(read_file("a"), "new a");
    EXPECT_EQ(read_file("b"), "new b");

    // A dead writer's record there holds no path.
    ASSERT_TRUE(write_file("mine", "mine"));
    struct stat st;
    ASSERT_EQ(stat(".", &st), 0);
    km_set_record record;
    record.folders = {{(u64)st.st_dev, (u64)st.st_ino, ""}};
    record.entries = {{0, "mine", ".kmkeep-00000000000000aa", false, record_file("mine"), {}}, NOT_LANDED};
    ASSERT_TRUE(write_file(".kmset-0000000000000001", km_set_record_write(record)));
    ASSERT_EQ(chmod(".kmset-0000000000000001", 0600), 0);
    EXPECT_TRUE(km_file_replace_with("other", "other", 5));
    EXPECT_FALSE(testkit::file_exists("mine"));
    EXPECT_FALSE(testkit::file_exists(".kmset-0000000000000001"));

    EXPECT_FALSE(commit_set({p("near"), "b", "c"}, &failed, &error));
    EXPECT_EQ(failed, 1u);
    EXPECT_NE(error.find("'b'"), std::string::npos) << error;
    EXPECT_NE(error.find("path"), std::string::npos) << error;
    EXPECT_FALSE(testkit::file_exists(p("near")));
    EXPECT_EQ(read_file("b"), "new b");
    EXPECT_FALSE(testkit::file_exists("c"));
    EXPECT_EQ(entries(), 1u);
}

// A set that fails says which of its files failed and why, and changes nothing.
TEST_F(FileReplace, AFailedSetSaysWhatFailed) {
    ASSERT_TRUE(write_file(p("a"), "old a"));
    ASSERT_TRUE(write_file(p("folder/keep"), "keep"));
    const struct {
        const char* why;
        const char* failing;
        const char* says;
    } cases[] = {
        {"a folder as the target", "folder", "is a folder"},
        {"a name of the writer's own", ".kmkeep-0123456789abcdef", "not a name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        u64 failed = 0;
        std::string error;
        EXPECT_FALSE(commit_set({p("a"), p(c.failing), p("b")}, &failed, &error));
        EXPECT_EQ(failed, 1u);
        EXPECT_NE(error.find("'" + p(c.failing) + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // A write to one of the new files failed: the process may write no more than 16 bytes.
    EXPECT_TRUE(testkit::in_limited_child(RLIMIT_FSIZE, 16, [this] {
        km_file_replace files[2];
        const std::string large(100000, 'n');
        u64 failed = 0;
        std::string error;
        const bool written = km_file_replace_open(&files[0], p("a").c_str()) &&
                             km_file_replace_open(&files[1], p("large").c_str()) &&
                             km_file_replace_write(&files[0], "new a", 5) &&
                             km_file_replace_write(&files[1], large.data(), large.size());
        return !written && !km_file_replace_commit_all(files, 2, &failed, &error) && failed == 1 &&
               error.find("'" + p("large") + "'") != std::string::npos;
    }));
    EXPECT_EQ(read_file(p("a")), "old a");
    EXPECT_EQ(read_file(p("folder/keep")), "keep");
    EXPECT_EQ(entries(), 2u);
}

} // namespace
