// Whole game runs through the launcher where writes fail: the run still plays to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/support/testkit.h"

namespace {

namespace fs = std::filesystem;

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

// The game's run files (its two watched archives and their copies) go to the run folder, which only
// a working folder that was entered gives. One in the settings file that cannot be entered is said
// and skipped, and counts as not given: nothing is written beside the program. The watchdog ends
// each run as soon as the game has set up (exit 3).
TEST(GameRun, RunFilesOnlyInAWorkingFolderThatWasEntered) {
    testkit::temp_dir root("km_boot_game_run");
    const fs::path bin = fs::path(root.path()) / "bin", run = fs::path(root.path()) / "run";
    const fs::path settings = fs::path(root.path()) / "home/My Games/Quillmarsh Studios/orfl/settings.txt";
    fs::create_directories(bin);
    fs::create_directories(run);
    fs::create_directories(settings.parent_path());
    // The program in a folder of its own, with the modules it loads beside it.
    for (const auto& e : fs::directory_iterator(testkit::bin_dir())) {
        if (e.path().extension() == ".so" || e.path().filename() == "boot")
            fs::copy_file(e.path(), bin / e.path().filename());
    }
    const auto names_in = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().extension() != ".so" && e.path().filename() != "boot")
                names.push_back(e.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> run_files = {"danger_zone", "game.ozk", "temp_archives"};
    for (const bool entered : {false, true}) {
        SCOPED_TRACE(entered);
        const std::string folder = entered ? run.string() : (fs::path(root.path()) / "missing").string();
        testkit::write_file(settings.string(), "--working-dir\n" + folder + "\n");
        const testkit::run_result r =
            testkit::run_command("cd " + root.path() + " && STANDIN_GAME_WATCHDOG_MS=1 " +
                                 (bin / "boot").string() + " --home-directory " + root.path() + "/home 2>&1");
        EXPECT_EQ(r.code, 3) << r.output;
        EXPECT_EQ(r.output.find("Working directory that cannot be entered") != std::string::npos, !entered)
            << r.output;
        EXPECT_EQ(names_in(bin), std::vector<std::string>{}) << r.output;
        EXPECT_EQ(names_in(run), entered ? run_files : std::vector<std::string>{}) << r.output;
    }
}

} // namespace
