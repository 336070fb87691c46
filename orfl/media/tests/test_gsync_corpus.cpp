// The sync fuzz target's seed frames replay clean in the sanitized test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(GsyncFuzzCorpus, SeedsReplayClean) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KM_GSYNC_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
        ++seeds;
    }
    EXPECT_GE(seeds, 5u);
    // Truncated and empty inputs too.
    const uint8_t cut[3] = {6, 0, 200};
    EXPECT_EQ(LLVMFuzzerTestOneInput(cut, sizeof(cut)), 0);
    EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
}

} // namespace
