/*
 * Checks the km_hash functions against fixed expected results over a generated byte pattern.
 * One-shot hashing is tried at an odd address and through the copying form, and the incremental
 * init, increment and finalize sequence must give the same value for any way of splitting the
 * input. Each incremental run needs init before its increments and finalize last. Further cases
 * cover empty input, a null empty piece in the middle of a block, and reusing a state after
 * finalize.
 */
#include "km_sys/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Bytes of the test input: byte i is (i * 131 + 7) mod 256.
std::vector<u8> pattern(size_t n) {
    // The values depend only on n, so the inputs are reproducible. For example, byte 2 is 2 * 131
    // + 7 = 269, and u8 keeps 269 mod 256 = 13.
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = u8(i * 131 + 7);
    return v;
}

// One expected result: the hash of the first length bytes of pattern(300) under seed. No length in
// the table exceeds 300.
struct Vector {
    u64 length;
    u64 seed;
    u64 hash;
};

// Computed with the reference MetroHash64 (MetroHash64::Hash) over pattern(length).
const Vector kVectors[] = {
    {0, 0x0ull, 0x705fb008071e967dull},
    {1, 0x0ull, 0xe4da58ab9bee18c6ull},
    {2, 0x0ull, 0x48a39df67a0dc6eaull},
    {3, 0x0ull, 0x78684b671746cdc0ull},
    {4, 0x0ull, 0x1ec4f1b752e69b07ull},
    {5, 0x0ull, 0x1b2f12732d406eacull},
    {7, 0x0ull, 0xfb28163b205aa036ull},
    {8, 0x0ull, 0xf89556e8fe0a30e8ull},
    {9, 0x0ull, 0xd5744404b06972f8ull},
    {15, 0x0ull, 0xcb544c9e9843087aull},
    {16, 0x0ull, 0x1c6475c20179d863ull},
    {17, 0x0ull, 0x6f3dae9f16fef669ull},
    {31, 0x0ull, 0xcfe79fc3dd27ce5dull},
    {32, 0x0ull, 0xb0629e3ccb01ca92ull},
    {33, 0x0ull, 0x31d35cd9cbb5f136ull},
    {63, 0x0ull, 0x869a27075a462c74ull},
    {64, 0x0ull, 0xc83dea4671ca6e2cull},
    {65, 0x0ull, 0xcf946c930c096895ull},
    {100, 0x0ull, 0x0f15f2e00421c46dull},
    {255, 0x0ull, 0x0622d693b39730b3ull},
    {300, 0x0ull, 0xb8eb2c86627c0572ull},
    {0, 0x1ull, 0xe6f660fe36b85a05ull},
    {1, 0x1ull, 0x3fc61f03e5e4748eull},
    {2, 0x1ull, 0xfbad5a901e5916c7ull},
    {3, 0x1ull, 0x7fa951eec914f6bdull},
    {4, 0x1ull, 0x130933ba9cc93fcfull},
    {5, 0x1ull, 0xb710aa1bae47b386ull},
    {7, 0x1ull, 0xeadeca81de8db324ull},
    {8, 0x1ull, 0xf83a1e7904cc8642ull},
    {9, 0x1ull, 0x3f0ed77a9adfd3c9ull},
    {15, 0x1ull, 0x594a8381b7c4d4c8ull},
    {16, 0x1ull, 0x713fb573476180a9ull},
    {17, 0x1ull, 0x6d5168c78e1eb676ull},
    {31, 0x1ull, 0x46a04e7b902a43dcull},
    {32, 0x1ull, 0x80d8ebe42bc01a77ull},
    {33, 0x1ull, 0xa3f9bb1d3311323dull},
    {63, 0x1ull, 0x13c9303f6cfee6baull},
    {64, 0x1ull, 0xc9cb87726f3cb021ull},
    {65, 0x1ull, 0x50688870aa73b35full},
    {100, 0x1ull, 0x6f54355fc0f73633ull},
    {255, 0x1ull, 0x8340454c3973d944ull},
    {300, 0x1ull, 0x01c3432d75200f17ull},
    {0, 0x123456789abcdef0ull, 0xbac8bb3833485f46ull},
    {1, 0x123456789abcdef0ull, 0x4615a24353b44ad9ull},
    {2, 0x123456789abcdef0ull, 0x02c6f2ccc89fe22full},
    {3, 0x123456789abcdef0ull, 0x17b21083fab82c0bull},
    {4, 0x123456789abcdef0ull, 0x0cb573a23bff6446ull},
    {5, 0x123456789abcdef0ull, 0xc89e8d87013528b0ull},
    {7, 0x123456789abcdef0ull, 0xa64fd868207c02a7ull},
    {8, 0x123456789abcdef0ull, 0xbd624ca7dc16faaeull},
    {9, 0x123456789abcdef0ull, 0x1b8f9483f3c02185ull},
    {15, 0x123456789abcdef0ull, 0xc64cf418920a0c89ull},
    {16, 0x123456789abcdef0ull, 0x79f8e7cd6d550adbull},
    {17, 0x123456789abcdef0ull, 0x4dac4480e08bd844ull},
    {31, 0x123456789abcdef0ull, 0xf7fde29b6d57e8feull},
    {32, 0x123456789abcdef0ull, 0x171955f760ec012bull},
    {33, 0x123456789abcdef0ull, 0x7a9b7ac927039b95ull},
    {63, 0x123456789abcdef0ull, 0x8b3ffd8533f1243dull},
    {64, 0x123456789abcdef0ull, 0x474eea36bbf7bfc1ull},
    {65, 0x123456789abcdef0ull, 0x86f7b19938ee15c0ull},
    {100, 0x123456789abcdef0ull, 0x5b79dff68f778bc5ull},
    {255, 0x123456789abcdef0ull, 0x027b9ad7b4f13229ull},
    {300, 0x123456789abcdef0ull, 0xd97737605a98b903ull},
};

// Expected digests are given as byte arrays and compared with memcmp, so the check depends on the
// u64's byte order as stored.
TEST(Hash, ReferenceTestStringWithSeeds0And1) {
    const char* text = "012345678901234567890123456789012345678901234567890123456789012";
    const u8 seed0[8] = {0x6B, 0x75, 0x3D, 0xAE, 0x06, 0x70, 0x4B, 0xAD};
    const u8 seed1[8] = {0x3B, 0x0D, 0x48, 0x1C, 0xF4, 0xB9, 0xB8, 0xDF};
    u64 h0 = km_hash_s(text, strlen(text), 0);
    u64 h1 = km_hash_s(text, strlen(text), 1);
    EXPECT_EQ(0, memcmp(&h0, seed0, 8)); // the digest is the value's little-endian bytes
    EXPECT_EQ(0, memcmp(&h1, seed1, 8));
    // The unseeded km_hash must agree with seed 0.
    EXPECT_EQ(h0, km_hash(text, strlen(text)));
}

// Every tail path alone and combined, with and without whole blocks, several seeds; with and without
// a copy made on the way.
TEST(Hash, MatchesReferenceVectors) {
    const std::vector<u8> data = pattern(300);
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(testing::Message() << "length " << v.length << " seed " << v.seed);
        // Copy to an odd address so the loads are unaligned.
        std::vector<u8> shifted(v.length + 1);
        // The vector has one byte more than the data and the copy starts at offset 1. With length
        // 0 the vector holds a single byte and nothing is copied.
        memcpy(shifted.data() + 1, data.data(), v.length);
        EXPECT_EQ(v.hash, km_hash_s(shifted.data() + 1, v.length, v.seed));
        // The copying form: the same value, and an exact copy with no byte written past its ends.
        std::vector<u8> to(v.length + 3, 0xEE);
        EXPECT_EQ(v.hash, km_hash_copy_s(to.data() + 1, shifted.data() + 1, v.length, v.seed));
        EXPECT_EQ(0, memcmp(to.data() + 1, data.data(), v.length));
        EXPECT_EQ(to.front(), 0xEE);
        EXPECT_EQ(to[v.length + 1], 0xEE);
        EXPECT_EQ(to.back(), 0xEE);
    }
}

TEST(Hash, IncrementalMatchesOneShotForEverySplit) {
    const std::vector<u8> data = pattern(300);
    for (const Vector& v : kVectors) {
        // Lengths below 70 try every cut and longer ones every 13th. For length 300 that gives
        // cuts 0, 13, up to 299. Since cut never exceeds the length, the second piece's size never
        // goes negative.
        for (u64 cut = 0; cut <= v.length; cut += (v.length < 70 ? 1 : 13)) {
            SCOPED_TRACE(testing::Message() << "length " << v.length << " cut " << cut);
            km_hash_state st;
            km_hash_init(&st, v.seed);
            km_hash_increment(&st, data.data(), cut);
            km_hash_increment(&st, data.data() + cut, v.length - cut);
            // The state is built fresh in each iteration, so no split's result carries into the
            // next.
            EXPECT_EQ(v.hash, km_hash_finalize(&st));
        }
    }
}

TEST(Hash, AnEmptyPieceWithoutDataChangesNothing) {
    const std::vector<u8> data = pattern(40);
    km_hash_state st;
    km_hash_init(&st, 5);
    km_hash_increment(&st, data.data(), 7);
    km_hash_increment(&st, nullptr, 0); // mid-block: nothing may be read
    km_hash_increment(&st, data.data() + 7, 33);
    EXPECT_EQ(km_hash_finalize(&st), km_hash_s(data.data(), 40, 5));
}

// The pieces add up to 100 bytes. The first piece leaves a partial block, and the later pieces
// must complete that block and continue from it.
TEST(Hash, IncrementalPiecesOf1_31_68) {
    const std::vector<u8> data = pattern(100);
    const u64 seed = 77;
    km_hash_state st;
    km_hash_init(&st, seed);
    km_hash_increment(&st, data.data(), 1);
    km_hash_increment(&st, data.data() + 1, 31);
    km_hash_increment(&st, data.data() + 32, 68);
    EXPECT_EQ(km_hash_s(data.data(), 100, seed), km_hash_finalize(&st));

    // Calling init again on the used state must reset it fully, because the byte-at-a-time run
    // below is compared with the same one-shot value.
    km_hash_init(&st, seed);
    for (u64 i = 0; i < 100; ++i)
        km_hash_increment(&st, data.data() + i, 1);
    EXPECT_EQ(km_hash_s(data.data(), 100, seed), km_hash_finalize(&st));
}

// Finalizing a state that was never fed must equal hashing zero bytes with seed 0, and it must
// also equal the table's first entry.
TEST(Hash, EmptyInputIsFixedAndEqualsFreshFinalize) {
    km_hash_state st;
    km_hash_init(&st, 0);
    const u64 empty = km_hash(nullptr, 0);
    EXPECT_EQ(empty, km_hash_finalize(&st));
    EXPECT_EQ(kVectors[0].hash, empty);
    EXPECT_NE(0u, empty);
}

TEST(Hash, ReinitAfterFinalizeStartsOver) {
    const std::vector<u8> data = pattern(90);
    km_hash_state st;
    km_hash_init(&st, 5);
    km_hash_increment(&st, data.data(), 90);
    const u64 first = km_hash_finalize(&st);
    // Re-running init on the same seed after finalize must reproduce the first result exactly.
    km_hash_init(&st, 5);
    km_hash_increment(&st, data.data(), 90);
    EXPECT_EQ(first, km_hash_finalize(&st));
    EXPECT_EQ(km_hash_s(data.data(), 90, 5), first);
}

} // namespace
