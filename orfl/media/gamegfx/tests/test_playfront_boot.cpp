// boot end to end with the stand-ins, in a temporary home folder: the game stand-in as entry
// library loads playfront and every module both name; the archive tool as entry library loads the
// game and playfront only.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct run_result {
    int code;
    std::string output;
};

const char* const g_all_modules[] = {"game",  "playfront", "ozk",    "localization", "task",
                                     "bcexe", "bcgen",     "window", "render",       "entity",
                                     "ui",    "texture",   "audio",  "font",         "image"};

class PlayfrontBoot : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/km_playfront_boot_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        bin_ = KM_BIN_DIR;
    }
    void TearDown() override { fs::remove_all(root_); }
    // A folder with boot, km_sys and the given modules, each under the name it loads by.
    void make_bin(const std::vector<std::pair<std::string, std::string>>& modules) {
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        fs::copy_file(fs::path(KM_BIN_DIR) / "boot", bin_ / "boot");
        fs::copy_file(fs::path(KM_BIN_DIR) / "km_sys.so", bin_ / "km_sys.so");
        for (const auto& [from, to] : modules)
            fs::copy_file(fs::path(KM_BIN_DIR) / (from + ".so"), bin_ / (to + ".so"));
    }
    run_result run(const std::string& arguments) {
        const std::string command = "cd " + root_.string() + " && " + (bin_ / "boot").string() +
                                    " --home-directory " + (root_ / "home").string() + "/ " + arguments +
                                    " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        run_result result{-1, ""};
        if (pipe == nullptr) return result;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            result.output.append(buffer, n);
        const int status = pclose(pipe);
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
    fs::path root_;
    fs::path bin_;
};

TEST_F(PlayfrontBoot, GameLoadsAndBindsEveryModuleAndExitsZero) {
    const run_result r = run("--load game");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output.find("FAILED"), std::string::npos) << r.output;
    // playfront bound the game library and handed it the builders once.
    EXPECT_NE(r.output.find("STANDIN game: gfx_api_calls=1"), std::string::npos) << r.output;
}

TEST_F(PlayfrontBoot, ArchiveToolWithTheCxxRuleExitsZero) {
    const run_result r = run("--load ozk --standin-ozk-rule cxx");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("STANDIN ozk: rule=cxx"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("STANDIN game: gfx_api_calls=1"), std::string::npos) << r.output;
}

TEST_F(PlayfrontBoot, EveryModuleTheGameStartNamesMustExist) {
    // Without one of them the start fails: each is really loaded.
    for (const char* missing : g_all_modules) {
        if (std::string(missing) == "game") continue;
        fs::remove_all(root_ / "bin");
        std::vector<std::pair<std::string, std::string>> modules;
        for (const char* m : g_all_modules) {
            if (std::string(m) != missing) modules.push_back({m, m});
        }
        make_bin(modules);
        const run_result r = run("--load game");
        EXPECT_NE(r.code, 0) << missing << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string("Loading library ") + missing + " FAILED"), std::string::npos)
            << missing << "\n"
            << r.output;
    }
}

TEST_F(PlayfrontBoot, AGameWithoutTheBuilderReceiverStopsTheStart) {
    std::vector<std::pair<std::string, std::string>> modules = {{"pf_game_second", "game"}};
    for (const char* m : g_all_modules) {
        if (std::string(m) != "game") modules.push_back({m, m});
    }
    make_bin(modules);
    const run_result r = run("--load game");
    EXPECT_NE(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("no export \"set_gfx_api\""), std::string::npos) << r.output;
}

} // namespace
