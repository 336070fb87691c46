/*
 * Implements PCG32: each draw advances the 64-bit state and permutes the old state into 32 output
 * bits, and the other helpers all draw through pcg32_next.
 */
#include "core/pcg32.h"

u32 pcg32_next(pcg32* generator) {
    const u64 s = generator->state;
    generator->state = s * PCG32_MULTIPLIER + generator->increment;
    const u32 x = (u32)(((s >> 18) ^ s) >> 27);
    const u32 r = (u32)(s >> 59);
    return (x >> r) | (x << ((32 - r) & 31));
}

u32 pcg32_bounded(pcg32* generator, u32 bound) {
    const u32 threshold = (0u - bound) % bound; // 2^32 mod bound
    for (;;) {
        const u32 value = pcg32_next(generator);
        // Dropping values below the threshold keeps a count divisible by bound: for bound 3 the
        // threshold is 1, leaving 2^32 - 1 values.
        if (value >= threshold) return value % bound;
    }
}

f32 pcg32_random_range(pcg32* generator, f32 min, f32 max) {
    const u32 v = pcg32_next(generator);
    const f32 f = (f32)v * 2.3283064e-10f * (max - min) + min;
    // The negated test also sends NaN to min.
    if (!(f >= min)) return min;
    return f < max ? f : max;
}

void pcg32_seed(pcg32* generator, u64 seed) {
    generator->state = 0;
    generator->increment = 1;
    pcg32_next(generator);
    generator->state += seed;
    pcg32_next(generator);
}
