// PCG32 as published: 64-bit state, odd increment, XSH RR output. Used for the session name and
// for random start times and variations in the presentation's component systems.
#pragma once

#include "km_sys/types.h"

struct pcg32 {
    u64 state;
    u64 increment;
};

constexpr u64 PCG32_MULTIPLIER = 6364136223846793005ull;

// Output of the current state; the state then advances.
u32 pcg32_next(pcg32* generator);
// A value below bound without bias (bound > 0).
u32 pcg32_bounded(pcg32* generator, u32 bound);
// min + next * 2^-32 * (max - min), in single precision, kept within [min, max].
f32 pcg32_random_range(pcg32* generator, f32 min, f32 max);
// Sequence 0 seeded with `seed`: the state becomes (seed + 1) * multiplier + 1.
void pcg32_seed(pcg32* generator, u64 seed);
