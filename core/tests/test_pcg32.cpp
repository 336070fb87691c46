// The PCG32 generator against the published reference generator.
#include <gtest/gtest.h>

#include "core/pcg32.h"

namespace {

// The published reference demo seeds with state 42 and sequence 54 and prints these first outputs.
TEST(Pcg32, PublishedSequence) {
    pcg32 g{0, (54u << 1) | 1u};
    pcg32_next(&g);
    g.state += 42;
    pcg32_next(&g);
    EXPECT_EQ(pcg32_next(&g), 0xa15c02b7u);
    EXPECT_EQ(pcg32_next(&g), 0x7b47f409u);
    EXPECT_EQ(pcg32_next(&g), 0xba1d3330u);
}

// Seeding with sequence 0 follows the reference seeding: the state goes 0, then 1 after a step
// (increment 1), then 43 after adding the seed 42, then 43 * multiplier + 1 after the second step.
// The outputs were computed with a separate transcription of the published reference code
// (srandom with initstate 42 and initseq 0, then three outputs).
TEST(Pcg32, SeedWithSequenceZero) {
    pcg32 g;
    pcg32_seed(&g, 42);
    EXPECT_EQ(g.increment, 1u);
    EXPECT_EQ(g.state, 0xd5c4039bdd1c5c90ull);
    EXPECT_EQ(pcg32_next(&g), 0x21b756eeu);
    EXPECT_EQ(pcg32_next(&g), 0xc15ef750u);
    EXPECT_EQ(pcg32_next(&g), 0x9548a9bdu);
}

TEST(Pcg32, BoundedStaysBelowTheBound) {
    pcg32 g;
    pcg32_seed(&g, 7);
    for (u32 bound : {1u, 6u, 19u, 1000u}) {
        for (int i = 0; i < 1000; ++i)
            EXPECT_LT(pcg32_bounded(&g, bound), bound);
    }
}

// Without bias: with the bound 3, the outputs below 2^32 mod 3 = 1 (the output 0 alone) are drawn
// again. With increment 1, the states 0 and 1 both give the output 0; the next state,
// 0x5851f42d4c957f2e, gives 3837872008 (hand-computed from the published output function), and
// 3837872008 mod 3 = 1. Taking the first output would give 0.
TEST(Pcg32, BoundedDrawsAgainBelowTheThreshold) {
    pcg32 g{0, 1};
    EXPECT_EQ(pcg32_bounded(&g, 3), 1u);
    EXPECT_EQ(g.state, 0x5851f42d4c957f2eull * 6364136223846793005ull + 1);
}

TEST(Pcg32, RandomRange) {
    pcg32 zero{0, 1}; // the state 0 gives the output 0
    EXPECT_EQ(pcg32_random_range(&zero, 2.0f, 5.0f), 2.0f);
    pcg32 g;
    pcg32_seed(&g, 99);
    EXPECT_EQ(pcg32_random_range(&g, 3.5f, 3.5f), 3.5f);
    for (int i = 0; i < 1000; ++i) {
        const f32 v = pcg32_random_range(&g, -1.0f, 1.0f);
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 1.0f);
    }
}

} // namespace
