// The animation fuzz target's seeds, and cut versions of each, replay clean in the sanitized
// test build.
#include <gtest/gtest.h>

#include "core/tests/support/testkit.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(Anim2dFuzzCorpus, SeedsAndTheirCutsReplayClean) {
    const testkit::corpus_replay replay = testkit::replay_corpus(
        KM_ANIM2D_CORPUS_DIR, LLVMFuzzerTestOneInput, {0, 15, testkit::CUT_HALF, testkit::CUT_ALL_BUT_ONE});
    EXPECT_EQ(replay.nonzero, std::vector<std::string>{});
    EXPECT_GE(replay.seeds, 2u);
}

} // namespace
