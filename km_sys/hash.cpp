// MetroHash64 (the seeded 64-bit function), one-shot and incremental.
#include "km_sys/hash.h"

#include <cstring>

namespace {

constexpr u64 k0 = 0xD6D018F5;
constexpr u64 k1 = 0xA2AA033B;
constexpr u64 k2 = 0x62992FC1;
constexpr u64 k3 = 0x30BC5B29;

// Unaligned little-endian loads; memcpy compiles to a single move.
inline u64 load64(const u8* p) {
    u64 v;
    memcpy(&v, p, 8);
    return v;
}
inline u64 load32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}
inline u64 load16(const u8* p) {
    u16 v;
    memcpy(&v, p, 2);
    return v;
}
// k must be 1..63, because 0 would shift by 64; every call here passes 21 to 55.
inline u64 rotr(u64 v, unsigned k) {
    return (v >> k) | (v << (64 - k));
}

inline u64 start_value(u64 seed) {
    return (seed + k2) * k0;
}

// Mixes one 32-byte block into the four lanes.
inline void mix_block(u64& v0, u64& v1, u64& v2, u64& v3, const u8* p) {
    // Each lane adds a neighbour, and v2 and v3 read the v0 and v1 already updated in this block,
    // so the order of the four steps is fixed and both callers mix blocks the same way.
    v0 += load64(p) * k0;
    v0 = rotr(v0, 29) + v2;
    v1 += load64(p + 8) * k1;
    v1 = rotr(v1, 29) + v3;
    v2 += load64(p + 16) * k2;
    v2 = rotr(v2, 29) + v0;
    v3 += load64(p + 24) * k3;
    v3 = rotr(v3, 29) + v1;
}

inline u64 fold_lanes(u64 v0, u64 v1, u64 v2, u64 v3) {
    v2 ^= rotr(((v0 + v3) * k0) + v1, 37) * k1;
    v3 ^= rotr(((v1 + v2) * k1) + v0, 37) * k0;
    v0 ^= rotr(((v0 + v2) * k0) + v3, 37) * k1;
    v1 ^= rotr(((v1 + v3) * k1) + v2, 37) * k0;
    return v0 ^ v1;
}

// The under-32-byte tail steps and the final avalanche.
inline u64 finish(u64 h, const u8* p, u64 left) {
    // The 0..31 tail bytes are taken in pieces of 16, 8, 4, 2 and 1 by their binary digits; e.g.
    // left 27 = 16+8+2+1 takes four steps and skips the 4-byte one.
    if (left >= 16) {
        u64 v0 = h + load64(p) * k2;
        v0 = rotr(v0, 29) * k3;
        u64 v1 = h + load64(p + 8) * k2;
        v1 = rotr(v1, 29) * k3;
        v0 ^= rotr(v0 * k0, 21) + v1;
        v1 ^= rotr(v1 * k3, 21) + v0;
        h += v1;
        p += 16;
        left -= 16;
    }
    if (left >= 8) {
        h += load64(p) * k3;
        h ^= rotr(h, 55) * k1;
        p += 8;
        left -= 8;
    }
    if (left >= 4) {
        h += load32(p) * k3;
        h ^= rotr(h, 26) * k1;
        p += 4;
        left -= 4;
    }
    if (left >= 2) {
        h += load16(p) * k3;
        h ^= rotr(h, 48) * k1;
        p += 2;
        left -= 2;
    }
    if (left >= 1) {
        h += u64(*p) * k3;
        h ^= rotr(h, 37) * k1;
    }
    // This runs even when left is 0, so empty input hashes to the avalanche of start_value(seed).
    h ^= rotr(h, 28);
    h *= k0;
    h ^= rotr(h, 29);
    return h;
}

// With `to`, the bytes are copied there in the same pass.
template <bool Copy> inline u64 hash_bytes(const void* data, u64 length, u64 seed, u8* to = nullptr) {
    const u8* p = static_cast<const u8*>(data);
    u64 h = start_value(seed);
    // Inputs under 32 bytes skip the lanes and reach finish with h still equal to
    // start_value(seed).
    if (length >= 32) {
        u64 v0 = h, v1 = h, v2 = h, v3 = h;
        do {
            mix_block(v0, v1, v2, v3, p);
            if constexpr (Copy) {
                memcpy(to, p, 32);
                to += 32;
            }
            p += 32;
            length -= 32;
        } while (length >= 32);
        // h still holds start_value(seed), which km_hash_finalize rebuilds from state->seed to
        // match this sum.
        h += fold_lanes(v0, v1, v2, v3);
    }
    if constexpr (Copy) {
        // The tail is copied from the source, so to receives all length bytes, and finish reads
        // the tail from p.
        if (length != 0) memcpy(to, p, length);
    }
    return finish(h, p, length);
}

} // namespace

KM_SYS_API u64 km_hash_s(const void* data, u64 length, u64 seed) {
    return hash_bytes<false>(data, length, seed);
}

KM_SYS_API u64 km_hash(const void* data, u64 length) {
    return hash_bytes<false>(data, length, 0);
}

KM_SYS_API u64 km_hash_copy_s(void* to, const void* from, u64 length, u64 seed) {
    return hash_bytes<true>(from, length, seed, static_cast<u8*>(to));
}

KM_SYS_API void km_hash_init(km_hash_state* state, u64 seed) {
    const u64 h = start_value(seed);
    state->v[0] = state->v[1] = state->v[2] = state->v[3] = h;
    state->bytes = 0;
    state->seed = seed;
}

KM_SYS_API void km_hash_increment(km_hash_state* state, const void* data, u64 length) {
    if (length == 0) return; // nothing to add; data may then be null
    const u8* p = static_cast<const u8*>(data);
    u64 v0 = state->v[0], v1 = state->v[1], v2 = state->v[2], v3 = state->v[3];
    // Full blocks are mixed as soon as they fill, so bytes % 32 equals the count waiting in
    // pending.
    const u64 have = state->bytes % 32;
    state->bytes += length;
    if (have != 0) {
        u64 fill = 32 - have;
        if (fill > length) fill = length;
        memcpy(state->pending + have, p, fill);
        p += fill;
        length -= fill;
        // The block is still not full and the lanes are unchanged, so returning before the
        // write-back loses nothing.
        if (have + fill < 32) return;
        mix_block(v0, v1, v2, v3, state->pending);
    }
    while (length >= 32) {
        mix_block(v0, v1, v2, v3, p);
        p += 32;
        length -= 32;
    }
    // Leftovers start at pending[0], because any earlier pending block was completed and mixed
    // above.
    if (length != 0) memcpy(state->pending, p, length);
    state->v[0] = v0;
    state->v[1] = v1;
    state->v[2] = v2;
    state->v[3] = v3;
}

KM_SYS_API u64 km_hash_finalize(km_hash_state* state) {
    u64 h = state->v[0];
    // With under 32 bytes fed, no block was mixed and v[0] is still start_value(seed) from
    // km_hash_init, as in the one-shot path.
    if (state->bytes >= 32)
        h = start_value(state->seed) + fold_lanes(state->v[0], state->v[1], state->v[2], state->v[3]);
    h = finish(h, state->pending, state->bytes % 32);
    // Because bytes is reset and v[0] is overwritten with the result, feeding again needs a fresh
    // km_hash_init.
    state->v[0] = h;
    state->bytes = 0;
    return h;
}
