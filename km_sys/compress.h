// Block compression, the crypto front over libsodium and processor features.
#pragma once

#include "km_sys/types.h"

enum compress_method {
    COMPRESS_METHOD_COPY = 0,
    COMPRESS_METHOD_LZ4 = 1,
    COMPRESS_METHOD_LZ4HC = 2, // high compression, level 9
};

// Returns the compressed size; 0 when the output does not fit or the method is unknown.
KM_SYS_API u64 compress(void* dst, u64 dst_capacity, const void* src, u64 src_length, i32 method);
// Returns the decompressed size; 0 on any failure (corrupt data included) or unknown method.
KM_SYS_API u64 decompress(void* dst, u64 dst_capacity, const void* src, u64 src_length, u32 method);
// Trusts the data and needs the exact decompressed size: only for data this process made
// itself. Never feed it anything read from outside; use decompress for that.
KM_SYS_API bool decompress_fast(void* dst, const void* src, u64 decompressed_size, u32 method);

typedef struct crypto_keypair {
    u8 public_key[32];
    u8 secret_key[32];
} crypto_keypair;

// 0 success, 1 already initialised, -1 failure.
KM_SYS_API i32 crypto_init(void);
KM_SYS_API u32 crypto_get_rand32(void);
KM_SYS_API u64 crypto_get_rand64(void);
KM_SYS_API void crypto_get_rand(void* buffer, u64 length);
KM_SYS_API crypto_keypair* crypto_keypair_create(void);
KM_SYS_API void crypto_keypair_destroy(crypto_keypair* keypair);
KM_SYS_API u8* crypto_keypair_get_public_key(crypto_keypair* keypair);
// Boxes in place (the buffer needs length + 16 bytes); nonces are 24 bytes.
KM_SYS_API u64 crypto_keypair_encrypt(crypto_keypair* keypair, u8* buffer, u64 length, u64 capacity,
                                      const u8* peer_public_key, const u8* nonce);
KM_SYS_API u64 crypto_keypair_decrypt(crypto_keypair* keypair, u8* buffer, u64 length,
                                      const u8* peer_public_key, const u8* nonce);
KM_SYS_API bool crypto_keypair_create_shared(crypto_keypair* keypair, u8* transmit_key, u8* receive_key,
                                             const u8* peer_public_key, bool server);
KM_SYS_API u64 crypto_shared_key_encrypt(const u8* key, u8* buffer, u64 length, u64 capacity,
                                         const u8* nonce);
KM_SYS_API u64 crypto_shared_key_decrypt(const u8* key, u8* buffer, u64 length, const u8* nonce);
// Argon2i 1.3 into 32 bytes, 16-byte salt, ops limit level + 4, 32 MiB; 0 or -1.
KM_SYS_API i32 crypto_password_hash(u8* out, const char* password, u64 password_length, const u8* salt,
                                    u64 level);

enum cpu_feature {
    CPU_FEATURE_SSE42 = 0,
    CPU_FEATURE_AVX = 1,
    CPU_FEATURE_AVX2 = 2,
    CPU_FEATURE_POPCNT = 3,
};
KM_SYS_API bool cpu_supports(i32 feature);
