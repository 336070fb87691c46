// Block compression (LZ4), the crypto front over libsodium and processor features.
#include "km_sys/compress.h"

#include <cpuid.h>
#include <limits.h>
#include <string.h>

// decompress_fast keeps LZ4's trusting decoder on purpose (see the header).
#define LZ4_DISABLE_DEPRECATE_WARNINGS
#include <lz4.h>
#include <lz4hc.h>
#include <sodium.h>

#include "km_sys/memory.h"

namespace {

// Used as the compression level for COMPRESS_METHOD_LZ4HC only; plain LZ4 takes its default.
constexpr int kHighCompressionLevel = 9;
// Bytes the authentication tag adds to every box and secretbox. The asserts below tie it to
// libsodium, so the size checks in the encrypt and decrypt functions stay right.
constexpr u64 kBoxTagSize = 16;
// Memory limit in bytes passed to crypto_pwhash, 32 MiB.
constexpr unsigned long long kPasswordMemoryLimit = 33554432ull;

// The build stops if libsodium's sizes ever differ from the fixed 16-, 24- and 32-byte sizes the
// header promises callers.
static_assert(crypto_box_MACBYTES == kBoxTagSize && crypto_secretbox_MACBYTES == kBoxTagSize);
static_assert(crypto_box_NONCEBYTES == 24 && crypto_secretbox_NONCEBYTES == 24);
static_assert(crypto_box_PUBLICKEYBYTES == 32 && crypto_box_SECRETKEYBYTES == 32);
static_assert(crypto_kx_SESSIONKEYBYTES == 32 && crypto_secretbox_KEYBYTES == 32);
static_assert(crypto_pwhash_SALTBYTES == 16);
// The pair is exactly its two 32-byte keys, with no padding between them.
static_assert(sizeof(crypto_keypair) == 64);

// LZ4 counts in int: a capacity above its range is as good as the largest int.
int clamp_capacity(u64 capacity) {
    // Example: a capacity of 5,000,000,000 becomes INT_MAX (2,147,483,647), while 100 stays 100.
    return capacity > static_cast<u64>(INT_MAX) ? INT_MAX : static_cast<int>(capacity);
}

// Method 0 in both directions: the bytes as they are, when they fit.
u64 copy_block(void* dst, u64 dst_capacity, const void* src, u64 src_length) {
    // An empty source also returns 0, so callers cannot tell an empty block from one that did not
    // fit. memmove allows dst and src to overlap.
    if (src_length > dst_capacity) return 0;
    if (src_length) memmove(dst, src, src_length);
    return src_length;
}

} // namespace

// Compression.

KM_SYS_API u64 compress(void* dst, u64 dst_capacity, const void* src, u64 src_length, i32 method) {
    switch (method) {
    case COMPRESS_METHOD_COPY:
        return copy_block(dst, dst_capacity, src, src_length);
    case COMPRESS_METHOD_LZ4: {
        // Longer inputs could not be passed as int, so they fail with 0 rather than being cut.
        if (src_length > static_cast<u64>(LZ4_MAX_INPUT_SIZE)) return 0;
        const int size = LZ4_compress_default(static_cast<const char*>(src), static_cast<char*>(dst),
                                              static_cast<int>(src_length), clamp_capacity(dst_capacity));
        // LZ4 gives 0 when the output does not fit, which is already the failure value.
        return size > 0 ? static_cast<u64>(size) : 0;
    }
    case COMPRESS_METHOD_LZ4HC: {
        if (src_length > static_cast<u64>(LZ4_MAX_INPUT_SIZE)) return 0;
        const int size = LZ4_compress_HC(static_cast<const char*>(src), static_cast<char*>(dst),
                                         static_cast<int>(src_length), clamp_capacity(dst_capacity),
                                         kHighCompressionLevel);
        return size > 0 ? static_cast<u64>(size) : 0;
    }
    default:
        return 0;
    }
}

KM_SYS_API u64 decompress(void* dst, u64 dst_capacity, const void* src, u64 src_length, u32 method) {
    switch (method) {
    case COMPRESS_METHOD_COPY:
        return copy_block(dst, dst_capacity, src, src_length);
    case COMPRESS_METHOD_LZ4:
    // Both methods write the same block format, so HC output decodes with the same call.
    case COMPRESS_METHOD_LZ4HC: {
        // Lengths beyond int are refused before the cast.
        if (src_length > static_cast<u64>(INT_MAX)) return 0;
        const int size = LZ4_decompress_safe(static_cast<const char*>(src), static_cast<char*>(dst),
                                             static_cast<int>(src_length), clamp_capacity(dst_capacity));
        // Negative results mean corrupt input or too small a buffer. Both become 0, the same as an
        // empty result.
        return size > 0 ? static_cast<u64>(size) : 0;
    }
    default:
        return 0;
    }
}

KM_SYS_API bool decompress_fast(void* dst, const void* src, u64 decompressed_size, u32 method) {
    switch (method) {
    case COMPRESS_METHOD_COPY:
        if (decompressed_size) memmove(dst, src, decompressed_size);
        return true;
    case COMPRESS_METHOD_LZ4:
    case COMPRESS_METHOD_LZ4HC:
        // LZ4_decompress_fast returns the count of source bytes it consumed, or a negative value
        // on error, so only the sign is tested.
        if (decompressed_size > static_cast<u64>(INT_MAX)) return false;
        return LZ4_decompress_fast(static_cast<const char*>(src), static_cast<char*>(dst),
                                   static_cast<int>(decompressed_size)) >= 0;
    default:
        return false;
    }
}

// Crypto.

KM_SYS_API i32 crypto_init(void) {
    // libsodium requires this before the random and key functions below are used; calling it again
    // is harmless.
    return sodium_init();
}

KM_SYS_API u32 crypto_get_rand32(void) {
    return randombytes_random();
}

KM_SYS_API u64 crypto_get_rand64(void) {
    u64 value;
    randombytes_buf(&value, sizeof(value));
    return value;
}

KM_SYS_API void crypto_get_rand(void* buffer, u64 length) {
    // A zero length skips libsodium entirely, so buffer may then be null.
    if (length) randombytes_buf(buffer, length);
}

KM_SYS_API crypto_keypair* crypto_keypair_create(void) {
    auto* keypair = static_cast<crypto_keypair*>(sys_malloc(sizeof(crypto_keypair)));
    // When sys_malloc fails, null comes back and no keys are generated.
    if (keypair) crypto_box_keypair(keypair->public_key, keypair->secret_key);
    return keypair;
}

KM_SYS_API void crypto_keypair_destroy(crypto_keypair* keypair) {
    // The secret key does not outlive the pair in freed memory.
    if (keypair) sodium_memzero(keypair, sizeof(*keypair));
    sys_free(keypair);
}

KM_SYS_API u8* crypto_keypair_get_public_key(crypto_keypair* keypair) {
    return keypair->public_key;
}

KM_SYS_API u64 crypto_keypair_encrypt(crypto_keypair* keypair, u8* buffer, u64 length, u64 capacity,
                                      const u8* peer_public_key, const u8* nonce) {
    // Comparing against capacity - 16 after the capacity check keeps the subtraction from
    // wrapping. Example: with capacity 100, length may be at most 84, and the box takes 100 bytes.
    if (length == 0 || capacity < kBoxTagSize || length > capacity - kBoxTagSize) return 0;
    if (crypto_box_easy(buffer, buffer, length, nonce, peer_public_key, keypair->secret_key) != 0) return 0;
    return length + kBoxTagSize;
}

KM_SYS_API u64 crypto_keypair_decrypt(crypto_keypair* keypair, u8* buffer, u64 length,
                                      const u8* peer_public_key, const u8* nonce) {
    // A box of 16 bytes or fewer holds no message. Example: a 116-byte box opens to 100 bytes. A
    // failed tag check also returns 0.
    if (length <= kBoxTagSize) return 0;
    if (crypto_box_open_easy(buffer, buffer, length, nonce, peer_public_key, keypair->secret_key) != 0)
        return 0;
    return length - kBoxTagSize;
}

KM_SYS_API bool crypto_keypair_create_shared(crypto_keypair* keypair, u8* transmit_key, u8* receive_key,
                                             const u8* peer_public_key, bool server) {
    if (server) {
        // crypto_kx writes the receive key first, then the transmit key. The two peers must take
        // opposite roles, so that each one's transmit key is the other's receive key.
        return crypto_kx_server_session_keys(receive_key, transmit_key, keypair->public_key,
                                             keypair->secret_key, peer_public_key) == 0;
    }
    return crypto_kx_client_session_keys(receive_key, transmit_key, keypair->public_key, keypair->secret_key,
                                         peer_public_key) == 0;
}

KM_SYS_API u64 crypto_shared_key_encrypt(const u8* key, u8* buffer, u64 length, u64 capacity,
                                         const u8* nonce) {
    // Same bounds as the keypair box: the secretbox adds the same 16-byte tag in place.
    if (length == 0 || capacity < kBoxTagSize || length > capacity - kBoxTagSize) return 0;
    if (crypto_secretbox_easy(buffer, buffer, length, nonce, key) != 0) return 0;
    return length + kBoxTagSize;
}

KM_SYS_API u64 crypto_shared_key_decrypt(const u8* key, u8* buffer, u64 length, const u8* nonce) {
    if (length <= kBoxTagSize) return 0;
    if (crypto_secretbox_open_easy(buffer, buffer, length, nonce, key) != 0) return 0;
    return length - kBoxTagSize;
}

KM_SYS_API i32 crypto_password_hash(u8* out, const char* password, u64 password_length, const u8* salt,
                                    u64 level) {
    // Level 0 gives an ops limit of 4; libsodium's 0 on success maps to 0, and anything else maps
    // to -1.
    return crypto_pwhash(out, 32, password, password_length, salt, level + 4, kPasswordMemoryLimit,
                         crypto_pwhash_ALG_ARGON2I13) == 0
               ? 0
               : -1;
}

// Processor features. Operating-system support for the wider registers is not examined.

KM_SYS_API bool cpu_supports(i32 feature) {
    unsigned leaf;
    unsigned bit;
    bool in_ebx = false;
    switch (feature) {
    case CPU_FEATURE_SSE42:
        leaf = 1;
        bit = 20;
        break;
    case CPU_FEATURE_AVX:
        leaf = 1;
        bit = 28;
        break;
    case CPU_FEATURE_AVX2:
        leaf = 7;
        bit = 5;
        in_ebx = true;
        break;
    case CPU_FEATURE_POPCNT:
        leaf = 1;
        bit = 23;
        break;
    default:
        return false;
    }
    // clang declares the result signed, gcc unsigned.
    if ((unsigned)__get_cpuid_max(0, nullptr) < leaf) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Subleaf 0 is passed because leaf 7 is split into subleaves; leaf 1 ignores it.
    __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
    // Example: for POPCNT, ECX from leaf 1 is shifted right 23 places and its low bit tested; AVX2
    // reads EBX instead.
    return (((in_ebx ? ebx : ecx) >> bit) & 1u) != 0;
}
