// The session cache fuzz target's seeds, and cut versions of each, replay clean in the sanitized
// test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(SessionCacheFuzzCorpus, SeedsAndTheirCutsReplayClean) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KM_SESSION_CACHE_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
        // Each seed is also replayed cut to its first 0, 8 and 17 bytes, to half its length and to
        // all but its last byte. Any cut not shorter than the seed is skipped. A 10-byte seed
        // replays cuts 0, 8, 5 and 9 but not 17, and an empty seed replays none, since the wrapped
        // size minus one is skipped too.
        for (const size_t cut : {size_t(0), size_t(8), size_t(17), bytes.size() / 2, bytes.size() - 1}) {
            if (cut < bytes.size()) {
                EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), cut), 0) << entry.path() << " " << cut;
            }
        }
        ++seeds;
    }
    // A wrong or emptied corpus directory would otherwise pass with nothing replayed.
    EXPECT_GE(seeds, 4u);
}

} // namespace
