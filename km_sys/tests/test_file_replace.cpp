// Replacing a file whole through a temporary file beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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
