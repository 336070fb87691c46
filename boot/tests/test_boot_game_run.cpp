// Whole game runs through the launcher where writes fail: the run still plays to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/support/testkit.h"

namespace {

// The words of the game's summary line, "STANDIN game: key=value ..."; empty without one.
std::vector<std::string> game_line_words(const std::string& output) {
    std::istringstream lines(output);
    std::vector<std::string> words;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("STANDIN game: ", 0) != 0) continue;
        std::istringstream in(line);
        for (std::string word; in >> word;)
            words.push_back(word);
    }
    return words;
}

// The lines of the output that hold `part`.
std::vector<std::string> lines_with(const std::string& output, const std::string& part) {
    std::istringstream lines(output);
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);)
        if (testkit::contains(line, part)) out.push_back(line);
    return out;
}

// Under a file-size limit of nothing or of 2 MiB, whose signal keeps its default action, the log,
// the screenshot and the game's files cannot be written whole; the run plays its scenario and ends
// with 0 all the same. Under no size at all, the run folder's archives and the screenshot are each
// said once, with the whole path and the system's reason, and the image module adds no line of its
// own.
TEST(GameRun, FileSizeLimitDoesNotEndIt) {
    for (const char* blocks : {"0", "2048"}) { // blocks of 1 KiB
        SCOPED_TRACE(blocks);
        testkit::temp_dir root("km_boot_game_run");
        // The clicks wait for the view as long as they need: a busy machine gives none up.
        const testkit::run_result r = testkit::run_command(
            "cd " + root.path() + " && mkdir run && ulimit -f " + blocks +
            " && STANDIN_GAME_WATCHDOG_MS=120000 " + testkit::bin_dir() + "/boot --working-dir " +
            root / "run" + " --home-directory " + root.path() + "/ --load game");
        EXPECT_EQ(r.code, 0) << r.output;
        const std::vector<std::string> words = game_line_words(r.output);
        for (const char* expected :
             {"requests=2", "answers=2", "moves=1", "move_units=3", "attacks=1", "spawned=6"}) {
            EXPECT_NE(std::find(words.begin(), words.end(), expected), words.end()) << expected << "\n"
                                                                                    << r.output;
        }
        EXPECT_FALSE(testkit::contains(r.output, "libpng")) << r.output;
        if (std::string(blocks) != "0") continue;
        EXPECT_EQ(
            lines_with(r.output, "could not write the archives"),
            (std::vector<std::string>{"game: could not write the archives of the run folder, none watched: " +
                                      root.path() + "/run/danger_zone/game.ozk (File too large)"}))
            << r.output;
        const std::vector<std::string> shots = lines_with(r.output, "screenshot not saved");
        ASSERT_EQ(shots.size(), 1u) << r.output;
        const std::string shot =
            "screenshot not saved: " + root.path() + "/My Games/Quillmarsh Studios/orfl/screenshot/orefall_";
        EXPECT_EQ(shots[0].rfind(shot, 0), 0u) << shots[0];
        EXPECT_TRUE(shots[0].ends_with(".png (File too large)")) << shots[0];
    }
}

} // namespace
