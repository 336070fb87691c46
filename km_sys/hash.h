// The engine's one 64-bit hash for names and data (MetroHash64), one-shot and incremental.
// Names are hashed over their characters without the terminator, with seed 0.
#pragma once

#include "km_sys/types.h"

// Caller-owned; valid after km_hash_init, and again only after another km_hash_init once finalized.
struct km_hash_state {
    u8 pending[32]; // fed bytes that do not yet fill a 32-byte block
    u64 v[4];       // the four lanes
    u64 bytes;      // bytes fed since init (or the last finalize)
    u64 seed;
};
static_assert(sizeof(km_hash_state) == 80, "km_hash_state layout");

KM_SYS_API u64 km_hash_s(const void* data, u64 length, u64 seed);
KM_SYS_API u64 km_hash(const void* data, u64 length);
// km_hash_s of `length` bytes at `from`, which are copied to `to` (not overlapping) in the same pass:
// bytes that are both moved and hashed are read once.
KM_SYS_API u64 km_hash_copy_s(void* to, const void* from, u64 length, u64 seed);
KM_SYS_API void km_hash_init(km_hash_state* state, u64 seed);
KM_SYS_API void km_hash_increment(km_hash_state* state, const void* data, u64 length);
KM_SYS_API u64 km_hash_finalize(km_hash_state* state);
