// Compression round trips and corrupt input, libsodium round trips, processor features. The
// output is also compared with LZ4 and libsodium called directly, so a wrong parameter shows.
#include <gtest/gtest.h>

#include <lz4.h>
#include <lz4hc.h>
#include <sodium.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "km_sys/compress.h"

namespace {

// Builds compressible text by cycling through the phrase at index (i * 7 + i / 97) modulo its
// length without the terminator; for example, i = 100 gives 700 + 1 = 701. The i / 97 term shifts
// the pattern every 97 bytes, so matches vary in offset.
std::vector<u8> text_bytes(size_t size) {
    static const char kWords[] = "the quick brown fox jumps over the lazy dog while the mill grinds grain ";
    std::vector<u8> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<u8>(kWords[(i * 7 + i / 97) % (sizeof(kWords) - 1)]);
    return out;
}

// A fixed seed makes the bytes the same on every run. Each byte is the low 8 bits of one 32-bit
// Mersenne Twister draw, so the data barely compresses.
std::vector<u8> random_bytes(size_t size, u32 seed) {
    std::mt19937 engine(seed);
    std::vector<u8> out(size);
    for (auto& byte : out)
        byte = static_cast<u8>(engine());
    return out;
}

// Compresses with the method into a buffer of exactly the needed size.
std::vector<u8> pack(const std::vector<u8>& input, i32 method) {
    // The capacity is above LZ4's worst-case bound of size + size / 255 + 16, and above the input
    // size a plain copy needs. A result of 0 therefore means the method itself failed, and resize
    // then leaves an empty vector.
    std::vector<u8> out(input.size() + input.size() / 255 + 64);
    const u64 size = compress(out.data(), out.size(), input.data(), input.size(), method);
    out.resize(size);
    return out;
}

// A label for SCOPED_TRACE and the bytes to round-trip.
struct round_trip_case {
    const char* name;
    std::vector<u8> input;
};

TEST(Compress, RoundTripsEveryMethodAndSize) {
    const round_trip_case cases[] = {
        {"one byte", {0x41}},
        {"text 100", text_bytes(100)},
        {"text 64 KiB", text_bytes(64 * 1024)},
        {"random 4 KiB", random_bytes(4096, 1)},
        {"zeros 100 KiB", std::vector<u8>(100 * 1024, 0)},
    };
    for (const auto& c : cases) {
        // As the tests below show, methods 0, 1 and 2 are a plain copy, LZ4's default compression
        // and LZ4 high compression.
        for (i32 method : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " method " + std::to_string(method));
            const std::vector<u8> packed = pack(c.input, method);
            ASSERT_GT(packed.size(), 0u);
            if (method == 0) {
                // Method 0 stores the bytes unchanged.
                EXPECT_EQ(packed, c.input);
            }
            // The output buffer has exactly the original size, so decompress must fill it to the
            // last byte and report that size.
            std::vector<u8> out(c.input.size());
            EXPECT_EQ(
                decompress(out.data(), out.size(), packed.data(), packed.size(), static_cast<u32>(method)),
                c.input.size());
            EXPECT_EQ(out, c.input);
            std::vector<u8> fast(c.input.size());
            // decompress_fast is given the original size instead of the packed size and reports
            // only success or failure.
            EXPECT_TRUE(decompress_fast(fast.data(), packed.data(), fast.size(), static_cast<u32>(method)));
            EXPECT_EQ(fast, c.input);
        }
    }
}

// The blocks are LZ4's own: the default compression for method 1 and high compression at
// level 9 for method 2, byte for byte.
TEST(Compress, BlocksEqualLz4CalledDirectly) {
    const round_trip_case cases[] = {
        {"text 100", text_bytes(100)},
        {"text 64 KiB", text_bytes(64 * 1024)},
        {"random 4 KiB", random_bytes(4096, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int source_size = static_cast<int>(c.input.size());
        // LZ4_compressBound sizes the buffer for any input, and the same buffer is reused for the
        // high compression call.
        std::vector<char> expected(LZ4_compressBound(source_size));
        const auto* source = reinterpret_cast<const char*>(c.input.data());

        int size =
            LZ4_compress_default(source, expected.data(), source_size, static_cast<int>(expected.size()));
        ASSERT_GT(size, 0);
        std::vector<u8> packed = pack(c.input, 1);
        // Only the first size bytes are LZ4's output; the rest of the buffer is leftover.
        EXPECT_EQ(packed, std::vector<u8>(expected.begin(), expected.begin() + size));

        size = LZ4_compress_HC(source, expected.data(), source_size, static_cast<int>(expected.size()), 9);
        ASSERT_GT(size, 0);
        packed = pack(c.input, 2);
        EXPECT_EQ(packed, std::vector<u8>(expected.begin(), expected.begin() + size));
    }
}

TEST(Compress, TextShrinksAndHighCompressionIsNoWorse) {
    const std::vector<u8> input = text_bytes(64 * 1024);
    const size_t fast = pack(input, 1).size();
    const size_t high = pack(input, 2).size();
    // Repetitive text must shrink below a quarter: 65536 bytes must pack into fewer than 16384.
    EXPECT_LT(fast, input.size() / 4);
    EXPECT_LE(high, fast);
}

TEST(Compress, CopyNeedsRoomForTheWholeSource) {
    const std::vector<u8> input = text_bytes(50);
    std::vector<u8> small(49, 0xEE);
    // 49 bytes cannot hold the 50-byte copy, so the result is 0, and the 0xEE fill shows nothing
    // was written.
    EXPECT_EQ(compress(small.data(), small.size(), input.data(), input.size(), 0), 0u);
    EXPECT_EQ(small, std::vector<u8>(49, 0xEE));
    // Method 0 decompression is the same copy with the same room rule.
    EXPECT_EQ(decompress(small.data(), small.size(), input.data(), input.size(), 0), 0u);
    std::vector<u8> exact(50);
    EXPECT_EQ(compress(exact.data(), exact.size(), input.data(), input.size(), 0), 50u);
    EXPECT_EQ(exact, input);
}

TEST(Compress, Lz4OutputThatDoesNotFitGivesZero) {
    const std::vector<u8> input = random_bytes(1000, 2);
    std::vector<u8> small(100);
    // Random bytes do not shrink enough to fit in 100 bytes, so both LZ4 methods report 0.
    EXPECT_EQ(compress(small.data(), small.size(), input.data(), input.size(), 1), 0u);
    EXPECT_EQ(compress(small.data(), small.size(), input.data(), input.size(), 2), 0u);
    // Decompressing into a buffer one byte too small fails instead of writing past it.
    const std::vector<u8> packed = pack(input, 1);
    std::vector<u8> short_out(input.size() - 1);
    EXPECT_EQ(decompress(short_out.data(), short_out.size(), packed.data(), packed.size(), 1), 0u);
}

TEST(Compress, HighCompressionDataDecompressesAsMethodOne) {
    const std::vector<u8> input = text_bytes(10000);
    const std::vector<u8> packed = pack(input, 2);
    std::vector<u8> out(input.size());
    // High compression writes ordinary LZ4 blocks, so the method 1 decoder reads them.
    EXPECT_EQ(decompress(out.data(), out.size(), packed.data(), packed.size(), 1), input.size());
    EXPECT_EQ(out, input);
}

TEST(Compress, UnknownMethodsFail) {
    const std::vector<u8> input = text_bytes(100);
    std::vector<u8> out(1000);
    // Cast to u32 for the decoders, -1 becomes 4294967295, so values at both ends of the range are
    // refused.
    for (i32 method : {3, -1, 255}) {
        EXPECT_EQ(compress(out.data(), out.size(), input.data(), input.size(), method), 0u) << method;
        EXPECT_EQ(decompress(out.data(), out.size(), input.data(), input.size(), static_cast<u32>(method)),
                  0u);
        EXPECT_FALSE(decompress_fast(out.data(), input.data(), input.size(), static_cast<u32>(method)));
    }
}

// Corrupt blocks never make decompress read or write outside its buffers (the sanitizers
// watch exact-size heap buffers); they give 0 or, at most, some bytes inside the buffer.
TEST(Compress, CorruptInputFailsCleanly) {
    const std::vector<u8> input = text_bytes(20000);
    const std::vector<u8> packed = pack(input, 1);
    std::vector<std::vector<u8>> corrupt;
    // The first five entries are structural damage and must fail outright. The 32 flipped copies
    // after them may still decode into something, so only their size is bounded.
    corrupt.push_back(std::vector<u8>(packed.begin(), packed.begin() + packed.size() / 2)); // truncated
    corrupt.push_back(std::vector<u8>(packed.begin(), packed.end() - 1));                   // last byte gone
    corrupt.push_back(random_bytes(5000, 3));                                               // noise
    corrupt.push_back(std::vector<u8>(64, 0xFF));                                           // huge lengths
    corrupt.push_back(std::vector<u8>{0x1F, 0x41, 0xFF, 0xFF}); // offset out of range
    for (int flip = 0; flip < 32; ++flip) {
        std::vector<u8> damaged = packed;
        // The XOR mask 1 + flip * 7 runs from 1 to 218 and is never 0 as a u8. Every copy
        // therefore differs from the block in exactly one byte, at positions spread over the
        // block.
        damaged[(static_cast<size_t>(flip) * 977) % damaged.size()] ^= static_cast<u8>(1 + flip * 7);
        corrupt.push_back(damaged);
    }
    for (size_t i = 0; i < corrupt.size(); ++i) {
        // Copying into new[] gives buffers of exactly the block's size with nothing after them.
        auto* src = new u8[corrupt[i].size()];
        std::memcpy(src, corrupt[i].data(), corrupt[i].size());
        auto* dst = new u8[input.size()];
        const u64 size = decompress(dst, input.size(), src, corrupt[i].size(), 1);
        EXPECT_LE(size, input.size()) << i;
        if (i < 5) {
            EXPECT_EQ(size, 0u) << i;
        }
        delete[] dst;
        delete[] src;
    }
    u8 out[16];
    // A zero source size gives 0 even with a valid pointer.
    EXPECT_EQ(decompress(out, sizeof(out), packed.data(), 0, 1), 0u);
}

TEST(Crypto, InitAndRandomNumbers) {
    const i32 first = crypto_init();
    // The first call may report 0 or 1, since the library may already have been initialized
    // earlier in the program; the second call must report 1.
    EXPECT_TRUE(first == 0 || first == 1);
    EXPECT_EQ(crypto_init(), 1);
    std::vector<u8> buffer(64, 0);
    crypto_get_rand(buffer.data(), buffer.size());
    // The chance that 64 random bytes all come out zero is 2^-512.
    EXPECT_NE(buffer, std::vector<u8>(64, 0));
    // An empty request with a null pointer must return without writing.
    crypto_get_rand(nullptr, 0);
    // Two 64-bit draws agree with a chance of 2^-64; several 32-bit draws all equal almost never.
    EXPECT_NE(crypto_get_rand64(), crypto_get_rand64());
    const u32 a = crypto_get_rand32();
    bool differs = false;
    for (int i = 0; i < 8; ++i)
        differs |= crypto_get_rand32() != a;
    EXPECT_TRUE(differs);
}

struct CryptoPair : ::testing::Test {
    void SetUp() override {
        // The library is initialized before any key pair is made.
        crypto_init();
        alice = crypto_keypair_create();
        bob = crypto_keypair_create();
        // A fresh 24-byte nonce for each test, the nonce size of libsodium's boxes.
        crypto_get_rand(nonce, sizeof(nonce));
        // plain[i] = 3i gives a known 100-byte message, with values above 255 wrapping: 99 * 3 =
        // 297 becomes 41.
        for (int i = 0; i < 100; ++i)
            plain[i] = static_cast<u8>(i * 3);
    }
    void TearDown() override {
        // The fixture owns both key pairs and releases them here.
        crypto_keypair_destroy(alice);
        crypto_keypair_destroy(bob);
    }
    crypto_keypair* alice = nullptr;
    crypto_keypair* bob = nullptr;
    u8 nonce[24];
    u8 plain[100];
};

TEST_F(CryptoPair, PublicKeyBoxRoundTripAndCapacity) {
    EXPECT_EQ(crypto_keypair_get_public_key(alice), alice->public_key);
    u8 buffer[116];
    std::memcpy(buffer, plain, 100);
    // The box needs 100 + 16 = 116 bytes. With 115 bytes of capacity it fails and leaves the
    // buffer as it was.
    EXPECT_EQ(crypto_keypair_encrypt(alice, buffer, 100, 115, bob->public_key, nonce), 0u);
    EXPECT_EQ(std::memcmp(buffer, plain, 100), 0);
    EXPECT_EQ(crypto_keypair_encrypt(alice, buffer, 0, 116, bob->public_key, nonce), 0u);
    EXPECT_EQ(crypto_keypair_encrypt(alice, buffer, 100, 10, bob->public_key, nonce), 0u);
    // On success the result is the boxed length, with the 16-byte tag ahead of the enciphered
    // text.
    ASSERT_EQ(crypto_keypair_encrypt(alice, buffer, 100, 116, bob->public_key, nonce), 116u);
    EXPECT_NE(std::memcmp(buffer + 16, plain, 100), 0);
    // Decryption returns the message length and leaves the plain text at the start of the buffer.
    EXPECT_EQ(crypto_keypair_decrypt(bob, buffer, 116, alice->public_key, nonce), 100u);
    EXPECT_EQ(std::memcmp(buffer, plain, 100), 0);
}

// The box in place is libsodium's: its 16-byte tag first, then the enciphered text.
TEST_F(CryptoPair, BoxesEqualLibsodiumTagThenCipher) {
    u8 cipher[100], tag[16];
    // This is a detached box from alice to bob: bob's public key with alice's secret key, the same
    // pair crypto_keypair_encrypt is given.
    ASSERT_EQ(crypto_box_detached(cipher, tag, plain, 100, nonce, bob->public_key, alice->secret_key), 0);
    u8 buffer[116];
    std::memcpy(buffer, plain, 100);
    ASSERT_EQ(crypto_keypair_encrypt(alice, buffer, 100, 116, bob->public_key, nonce), 116u);
    EXPECT_EQ(std::memcmp(buffer, tag, 16), 0);
    EXPECT_EQ(std::memcmp(buffer + 16, cipher, 100), 0);

    u8 key[32];
    crypto_get_rand(key, sizeof(key));
    // The secret-key box with a random 32-byte key must have the same layout.
    ASSERT_EQ(crypto_secretbox_detached(cipher, tag, plain, 100, nonce, key), 0);
    std::memcpy(buffer, plain, 100);
    ASSERT_EQ(crypto_shared_key_encrypt(key, buffer, 100, 116, nonce), 116u);
    EXPECT_EQ(std::memcmp(buffer, tag, 16), 0);
    EXPECT_EQ(std::memcmp(buffer + 16, cipher, 100), 0);

    // And boxes libsodium made open here.
    u8 made[116];
    // crypto_box_easy writes a box from bob to alice with the tag first, so alice opens it with
    // bob's public key.
    ASSERT_EQ(crypto_box_easy(made, plain, 100, nonce, alice->public_key, bob->secret_key), 0);
    EXPECT_EQ(crypto_keypair_decrypt(alice, made, 116, bob->public_key, nonce), 100u);
    EXPECT_EQ(std::memcmp(made, plain, 100), 0);
}

// Session keys are libsodium's key exchange, with transmit and receive in their places.
TEST_F(CryptoPair, SharedKeysEqualLibsodiumKeyExchange) {
    u8 rx[32], tx[32], transmit[32], receive[32];
    // Alice takes the client side, passed as false, and bob the server side, passed as true. Each
    // pair of outputs must match libsodium's keys for that side.
    ASSERT_EQ(crypto_kx_client_session_keys(rx, tx, alice->public_key, alice->secret_key, bob->public_key),
              0);
    // The transmit key comes first in this call and the receive key second, the reverse of
    // libsodium's rx, tx order.
    ASSERT_TRUE(crypto_keypair_create_shared(alice, transmit, receive, bob->public_key, false));
    EXPECT_EQ(std::memcmp(transmit, tx, 32), 0);
    EXPECT_EQ(std::memcmp(receive, rx, 32), 0);
    ASSERT_EQ(crypto_kx_server_session_keys(rx, tx, bob->public_key, bob->secret_key, alice->public_key), 0);
    ASSERT_TRUE(crypto_keypair_create_shared(bob, transmit, receive, alice->public_key, true));
    EXPECT_EQ(std::memcmp(transmit, tx, 32), 0);
    EXPECT_EQ(std::memcmp(receive, rx, 32), 0);
}

TEST_F(CryptoPair, PublicKeyBoxRejectsTamperingAndShortInput) {
    u8 box[116];
    std::memcpy(box, plain, 100);
    ASSERT_EQ(crypto_keypair_encrypt(alice, box, 100, sizeof(box), bob->public_key, nonce), 116u);
    u8 copy[116];
    std::memcpy(copy, box, sizeof(box));
    // Flipping one bit in the enciphered text must make the tag check fail.
    copy[50] ^= 1;
    EXPECT_EQ(crypto_keypair_decrypt(bob, copy, 116, alice->public_key, nonce), 0u);
    std::memcpy(copy, box, sizeof(box));
    u8 other_nonce[24];
    std::memcpy(other_nonce, nonce, 24);
    other_nonce[0] ^= 1;
    EXPECT_EQ(crypto_keypair_decrypt(bob, copy, 116, alice->public_key, other_nonce), 0u);
    EXPECT_EQ(crypto_keypair_decrypt(bob, copy, 116, bob->public_key, nonce), 0u); // wrong sender key
    // Sixteen bytes hold only a tag and no message, so there is nothing to open.
    EXPECT_EQ(crypto_keypair_decrypt(bob, copy, 16, alice->public_key, nonce), 0u);
    EXPECT_EQ(crypto_keypair_decrypt(bob, copy, 0, alice->public_key, nonce), 0u);
}

TEST_F(CryptoPair, KeyExchangeMatchesBothWays) {
    u8 client_tx[32], client_rx[32], server_tx[32], server_rx[32];
    ASSERT_TRUE(crypto_keypair_create_shared(alice, client_tx, client_rx, bob->public_key, false));
    ASSERT_TRUE(crypto_keypair_create_shared(bob, server_tx, server_rx, alice->public_key, true));
    // The client's transmit key is the server's receive key and the other way round, and the two
    // directions use different keys.
    EXPECT_EQ(std::memcmp(client_tx, server_rx, 32), 0);
    EXPECT_EQ(std::memcmp(client_rx, server_tx, 32), 0);
    EXPECT_NE(std::memcmp(client_tx, client_rx, 32), 0);

    // The derived key carries a secret-key box from one side to the other.
    u8 buffer[116];
    std::memcpy(buffer, plain, 100);
    // As with the public-key box, 115 bytes cannot hold the 116-byte result.
    EXPECT_EQ(crypto_shared_key_encrypt(client_tx, buffer, 100, 115, nonce), 0u);
    ASSERT_EQ(crypto_shared_key_encrypt(client_tx, buffer, 100, 116, nonce), 116u);
    EXPECT_EQ(crypto_shared_key_decrypt(server_tx, buffer, 116, nonce), 0u); // the other direction's key
    EXPECT_EQ(crypto_shared_key_decrypt(server_rx, buffer, 116, nonce), 100u);
    EXPECT_EQ(std::memcmp(buffer, plain, 100), 0);
    // A 16-byte input is only a tag, and on the next line an empty message is refused for
    // encryption too.
    EXPECT_EQ(crypto_shared_key_decrypt(server_rx, buffer, 16, nonce), 0u);
    EXPECT_EQ(crypto_shared_key_encrypt(server_rx, buffer, 0, 116, nonce), 0u);
}

TEST(Crypto, PasswordHashDependsOnPasswordSaltAndLevel) {
    crypto_init();
    u8 salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    u8 a[32], b[32], c[32];
    // The 6 passed with the password is its byte length. The same password, salt and level must
    // give the same 32 bytes.
    ASSERT_EQ(crypto_password_hash(a, "secret", 6, salt, 0), 0);
    ASSERT_EQ(crypto_password_hash(b, "secret", 6, salt, 0), 0);
    EXPECT_EQ(std::memcmp(a, b, 32), 0);
    ASSERT_EQ(crypto_password_hash(c, "secreT", 6, salt, 0), 0);
    EXPECT_NE(std::memcmp(a, c, 32), 0);
    // Changing one salt bit changes the hash, and flipping it back restores the salt for the level
    // check.
    salt[0] ^= 1;
    ASSERT_EQ(crypto_password_hash(c, "secret", 6, salt, 0), 0);
    EXPECT_NE(std::memcmp(a, c, 32), 0);
    salt[0] ^= 1;
    ASSERT_EQ(crypto_password_hash(c, "secret", 6, salt, 1), 0);
    EXPECT_NE(std::memcmp(a, c, 32), 0);
}

// Argon2i (version 1.3) with 4 operations at level 0, one more per level, and 32 MiB.
TEST(Crypto, PasswordHashEqualsArgon2iWithItsLimits) {
    crypto_init();
    const u8 salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    struct level_case {
        u64 level;
        unsigned long long operations;
    };
    // Level 0 runs 4 operations and level 2 runs 6, each with 32 * 1024 * 1024 = 33554432 bytes of
    // memory.
    for (const level_case c : {level_case{0, 4}, level_case{2, 6}}) {
        SCOPED_TRACE(c.level);
        u8 expected[32], ours[32];
        ASSERT_EQ(crypto_pwhash(expected, 32, "secret", 6, salt, c.operations, 32u * 1024 * 1024,
                                crypto_pwhash_ALG_ARGON2I13),
                  0);
        ASSERT_EQ(crypto_password_hash(ours, "secret", 6, salt, c.level), 0);
        EXPECT_EQ(std::memcmp(ours, expected, 32), 0);
    }
}

TEST(Cpu, SupportsAgreesWithTheCompilerAndRefusesOtherNumbers) {
    // Loads the compiler's processor feature data before the queries below.
    __builtin_cpu_init();
    // Numbers 0 to 3 stand for the four features checked here, and any other number gives false.
    EXPECT_EQ(cpu_supports(0), __builtin_cpu_supports("sse4.2") != 0);
    EXPECT_EQ(cpu_supports(1), __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(cpu_supports(2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(cpu_supports(3), __builtin_cpu_supports("popcnt") != 0);
    EXPECT_FALSE(cpu_supports(4));
    EXPECT_FALSE(cpu_supports(-1));
}

} // namespace
