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

// Under a file-size limit of nothing or of 2 MiB, whose signal keeps its default action, the log,
// the screenshot and the game's files cannot be written whole; the run plays its scenario and ends
// with 0 all the same.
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
    }
}

} // namespace
