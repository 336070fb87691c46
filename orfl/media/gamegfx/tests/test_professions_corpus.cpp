// The profession file fuzz target's seeds, and cut versions of each, replay clean in the sanitized
// test build.
#include <gtest/gtest.h>

#include "core/tests/support/testkit.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(ProfessionFuzzCorpus, SeedsAndTheirCutsReplayClean) {
    const testkit::corpus_replay replay =
        testkit::replay_corpus(KM_PROFESSION_CORPUS_DIR, LLVMFuzzerTestOneInput,
                               {0, 8, 16, 16 + 193, testkit::CUT_HALF, testkit::CUT_ALL_BUT_ONE});
    EXPECT_EQ(replay.nonzero, std::vector<std::string>{});
    EXPECT_GE(replay.seeds, 4u);
}

} // namespace
