// The sync fuzz target's seed frames replay clean in the sanitized test build.
#include <gtest/gtest.h>

#include "core/tests/support/testkit.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(GsyncFuzzCorpus, SeedsReplayClean) {
    const testkit::corpus_replay replay =
        testkit::replay_corpus(KM_GSYNC_CORPUS_DIR, LLVMFuzzerTestOneInput, {});
    EXPECT_EQ(replay.nonzero, std::vector<std::string>{});
    EXPECT_GE(replay.seeds, 5u);
    // Truncated and empty inputs too.
    const uint8_t cut[3] = {6, 0, 200};
    EXPECT_EQ(LLVMFuzzerTestOneInput(cut, sizeof(cut)), 0);
    EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
}

} // namespace
