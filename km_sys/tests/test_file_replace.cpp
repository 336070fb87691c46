// Replacing a file whole through a temporary file beside it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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
// names it gives never lead out of the folder or to a name of the writer's own.
TEST(SetRecord, OnlyAWholeRecordOfNamesInTheFolderIsRead) {
    const std::string kept = ".kmkeep-0123456789abcdef";
    const std::vector<km_set_record_entry> entries = {
        {"a", kept, true, 7}, {"new file", ".kmkeep-fedcba9876543210", false, 1ull << 40}};
    const std::string bytes = km_set_record_write(entries);
    std::vector<km_set_record_entry> read;
    ASSERT_TRUE(km_set_record_read(bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read[i].target, entries[i].target);
        EXPECT_EQ(read[i].kept, entries[i].kept);
        EXPECT_EQ(read[i].existed, entries[i].existed);
        EXPECT_EQ(read[i].new_inode, entries[i].new_inode);
    }
    // Cut anywhere, or with a byte more, it is refused and nothing is read.
    for (size_t size = 0; size < bytes.size(); ++size) {
        EXPECT_FALSE(km_set_record_read(bytes.data(), size, &read)) << size;
        EXPECT_TRUE(read.empty());
    }
    EXPECT_FALSE(km_set_record_read((bytes + "x").data(), bytes.size() + 1, &read));

    // Entries a writer never makes.
    const struct {
        const char* why;
        km_set_record_entry entry;
    } refused[] = {
        {"a parent's file", {"../victim", kept, true, 1}},
        {"a separator", {"sub/file", kept, true, 1}},
        {"the folder", {".", kept, true, 1}},
        {"its parent", {"..", kept, false, 1}},
        {"no name", {"", kept, true, 1}},
        {"a zero byte", {std::string("a\0b", 3), kept, true, 1}},
        {"too long a name", {std::string(256, 'x'), kept, true, 1}},
        {"a temporary", {".kmtmp-0123456789abcdef", kept, true, 1}},
        {"a kept file", {".kmkeep-00000000000000ff", kept, true, 1}},
        {"a record", {".kmset-0123456789abcdef", kept, true, 1}},
        {"a kept name of another form", {"a", ".kmkeep-0123456789ABCDEF", true, 1}},
        {"a kept name with a separator", {"a", ".kmkeep-/123456789abcdef", true, 1}},
    };
    for (const auto& c : refused) {
        const std::string record = km_set_record_write({c.entry});
        EXPECT_FALSE(km_set_record_read(record.data(), record.size(), &read)) << c.why;
    }
    // Counts, flags and sizes that do not match the bytes (the first entry's flag is at 12, its
    // name's size at 45).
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
        {"no entries", patched(8, {0, 0, 0, 0})},
        {"one entry fewer", patched(8, {1, 0, 0, 0})},
        {"one entry more", patched(8, {3, 0, 0, 0})},
        {"the largest count", patched(8, {0xff, 0xff, 0xff, 0xff})},
        {"another magic", patched(0, {'K'})},
        {"a flag of 2", patched(12, {2})},
        {"a name past the end", patched(45, {0xff, 0xff})},
        {"a name one byte longer", patched(45, {2, 0})},
        {"a name of no bytes", patched(45, {0, 0})},
    };
    for (const auto& c : broken)
        EXPECT_FALSE(km_set_record_read(c.bytes.data(), c.bytes.size(), &read)) << c.why;
}

// Records left in a folder are read as outside input by the next replace there: one that is not
// whole, or names a file outside the folder, is removed with nothing else touched; a target the
// record's set did not make is never removed; what is no regular file is left alone.
TEST_F(FileReplace, AHostileRecordTouchesNothingOutsideItsFolder) {
    ASSERT_TRUE(write_file(p("victim"), "victim"));
    ASSERT_TRUE(write_file(p("folder/mine"), "mine"));
    struct stat victim, mine;
    ASSERT_EQ(stat(p("victim").c_str(), &victim), 0);
    ASSERT_EQ(stat(p("folder/mine").c_str(), &mine), 0);
    const std::string kept = ".kmkeep-0123456789abcdef";
    const struct {
        const char* name;
        std::string bytes;
    } records[] = {
        {".kmset-0000000000000001", km_set_record_write({{"../victim", kept, false, (u64)victim.st_ino}})},
        {".kmset-0000000000000002", "junk"},
        {".kmset-0000000000000003", ""},
        {".kmset-0000000000000004", km_set_record_write({{"mine", kept, false, (u64)mine.st_ino + 1}})},
    };
    for (const auto& r : records)
        ASSERT_TRUE(write_file(p("folder/") + r.name, r.bytes));
    ASSERT_EQ(mkdir(p("folder/.kmset-00000000000000aa").c_str(), 0777), 0);
    ASSERT_EQ(symlink(p("victim").c_str(), p("folder/.kmset-00000000000000bb").c_str()), 0);
    ASSERT_EQ(mkfifo(p("folder/.kmset-00000000000000cc").c_str(), 0666), 0);

    EXPECT_TRUE(km_file_replace_with(p("folder/target").c_str(), "new", 3));
    EXPECT_EQ(read_file(p("victim")), "victim");
    EXPECT_EQ(read_file(p("folder/mine")), "mine");
    EXPECT_EQ(read_file(p("folder/target")), "new");
    EXPECT_EQ(entries("folder"), 5u); // mine, target, the folder, the link and the pipe
    struct stat st;
    EXPECT_EQ(lstat(p("folder/.kmset-00000000000000bb").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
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

} // namespace
