// The record of the file replaces in flight: a replace is in it from its temporary file's making to
// its commit or abandon, each write that reaches the file and each sync moves it, and a look of the
// shut-down counts how long each has been quiet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/tests/support/testkit.h"
#include "km_sys/replace/file_replace.h"
#include "km_sys/replace/replace_progress.h"

namespace {

struct seen {
    std::string target;
    u64 quiet_ms;
};

std::vector<seen> in_flight() {
    std::vector<seen> out;
    char target[4096];
    u64 quiet = 0;
    for (u32 i = 0; km_replace_progress_entry(i, target, sizeof(target), &quiet); ++i)
        out.push_back({target, quiet});
    return out;
}

TEST(ReplaceProgress, AReplaceIsInFlightFromItsOpenToItsEndAndItsWritesMoveIt) {
    testkit::temp_dir folder("km_replace_progress");
    u64 ended = 0, ended_before = 0;
    ASSERT_EQ(km_replace_progress_watch(0, &ended_before), 0u);
    km_file_replace a, b;
    ASSERT_TRUE(km_file_replace_open(&a, (folder / "a").c_str()));
    ASSERT_TRUE(km_file_replace_open(&b, (folder / "b").c_str()));
    EXPECT_EQ(km_replace_progress_watch(40, nullptr), 2u);
    std::vector<seen> now = in_flight();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].target, folder / "a");
    EXPECT_EQ(now[0].quiet_ms, 40u);
    EXPECT_EQ(now[1].target, folder / "b");

    // A gathered write reaches no file: no move. Written out, it moves; quiet again after. The moves
    // count of the process, which no look changes, counts it too.
    const u64 moves = km_replace_progress_moves();
    ASSERT_TRUE(km_file_replace_write(&a, "x", 1));
    km_replace_progress_watch(10, nullptr);
    EXPECT_EQ(in_flight()[0].quiet_ms, 50u);
    EXPECT_EQ(km_replace_progress_moves(), moves);
    ASSERT_TRUE(km_file_replace_flush(&a));
    EXPECT_GT(km_replace_progress_moves(), moves);
    km_replace_progress_watch(10, nullptr);
    now = in_flight();
    EXPECT_EQ(now[0].quiet_ms, 0u);
    EXPECT_EQ(now[1].quiet_ms, 60u);
    km_replace_progress_watch(7, nullptr);
    EXPECT_EQ(in_flight()[0].quiet_ms, 7u);

    // The commit's sync moves it, and it leaves the record, counted as ended; an abandoned one too.
    // Each end counts as a move.
    u64 before_end = km_replace_progress_moves();
    ASSERT_TRUE(km_file_replace_commit(&a));
    EXPECT_GT(km_replace_progress_moves(), before_end);
    now = in_flight();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].target, folder / "b");
    EXPECT_EQ(km_replace_progress_watch(0, &ended), 1u);
    EXPECT_EQ(ended, ended_before + 1);
    before_end = km_replace_progress_moves();
    km_file_replace_abandon(&b);
    EXPECT_EQ(km_replace_progress_moves(), before_end + 1);
    EXPECT_EQ(km_replace_progress_watch(5, &ended), 0u);
    EXPECT_EQ(ended, ended_before + 2);
    EXPECT_EQ(testkit::read_file(folder / "a"), "x");

    // A target longer than the caller's room is cut there, terminated.
    km_replace_progress_begin(1000, "abcdefgh");
    char shown[4];
    u64 quiet = 1;
    ASSERT_TRUE(km_replace_progress_entry(0, shown, sizeof(shown), &quiet));
    EXPECT_STREQ(shown, "abc");
    EXPECT_EQ(quiet, 0u);
    // A descriptor begun again is another file's: it starts afresh under its new target.
    km_replace_progress_watch(30, nullptr);
    km_replace_progress_begin(1000, "other");
    EXPECT_EQ(km_replace_progress_watch(0, nullptr), 1u);
    ASSERT_EQ(in_flight().size(), 1u);
    EXPECT_EQ(in_flight()[0].target, "other");
    EXPECT_EQ(in_flight()[0].quiet_ms, 0u);
    km_replace_progress_end(1000);
    before_end = km_replace_progress_moves();
    km_replace_progress_moved(1000);
    km_replace_progress_end(1000); // not in flight: passed over
    EXPECT_EQ(km_replace_progress_moves(), before_end);
    EXPECT_EQ(km_replace_progress_watch(0, &ended), 0u);
    EXPECT_EQ(ended, ended_before + 3);
}

// A write under a name of its own shows the name it was given for while it is in flight. Given up
// (as the shut-down ends), a replace leaves the record and its temporary file goes, never a file
// put in its place since; its writer's commit then fails and leaves nothing under the target.
TEST(ReplaceProgress, AGivenUpReplaceIsNamedAsAskedAndLeavesNoFile) {
    testkit::temp_dir folder("km_replace_give_up");
    const std::string written = folder / ".private.png";
    const std::string wanted = folder / "shot.png";
    km_replace_progress_name(written.c_str(), wanted.c_str());
    km_file_replace shot, other;
    ASSERT_TRUE(km_file_replace_open(&shot, written.c_str()));
    // Forgotten once its write began: a later write of that target shows its own.
    km_replace_progress_name(written.c_str(), nullptr);
    ASSERT_TRUE(km_file_replace_open(&other, (folder / "other").c_str()));
    ASSERT_TRUE(km_file_replace_write(&shot, "image", 5) && km_file_replace_flush(&shot));
    ASSERT_EQ(in_flight().size(), 2u);
    EXPECT_EQ(in_flight()[0].target, wanted);
    EXPECT_EQ(in_flight()[1].target, folder / "other");
    const std::string shot_temporary = shot.temporary, other_temporary = other.temporary;
    ASSERT_TRUE(testkit::file_exists(shot_temporary));

    km_replace_progress_watch(0, nullptr); // sees the write
    km_replace_progress_watch(25, nullptr);
    char target[4096];
    u64 quiet = 0;
    ASSERT_TRUE(km_replace_progress_give_up(target, sizeof(target), &quiet));
    EXPECT_EQ(std::string(target), wanted);
    EXPECT_EQ(quiet, 25u);
    EXPECT_FALSE(testkit::file_exists(shot_temporary));
    ASSERT_EQ(in_flight().size(), 1u);
    EXPECT_FALSE(km_file_replace_commit(&shot));
    EXPECT_FALSE(testkit::file_exists(written));

    // Another file at the temporary's name by now is not the replace's own: it stays.
    ASSERT_EQ(unlink(other_temporary.c_str()), 0);
    ASSERT_TRUE(testkit::write_file(other_temporary, "someone else's"));
    ASSERT_TRUE(km_replace_progress_give_up(target, sizeof(target), nullptr));
    EXPECT_EQ(std::string(target), folder / "other");
    EXPECT_EQ(testkit::read_file(other_temporary), "someone else's");
    EXPECT_FALSE(km_replace_progress_give_up(target, sizeof(target), nullptr));
    other.temporary.clear(); // not the replace's to remove either
    km_file_replace_abandon(&other);
}

} // namespace
