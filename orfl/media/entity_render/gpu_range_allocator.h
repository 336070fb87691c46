// Byte ranges of one GPU buffer: the owner writes its data at the offsets handed out here. One
// free list per exact size, larger free blocks split on demand, neighbours never merged.
#pragma once

#include "core/array.h"
#include "km_sys/types.h"

// Offsets and sizes are multiples of the unit. All zero is a valid empty allocator with the
// unit of 8 bytes; gpu_range_allocator_init picks another unit (bone ranges use 256).
struct gpu_range_allocator {
    u64 top;                             // first offset never handed out; only grows
    core_array<core_array<u64>> classes; // class c: free blocks of exactly (c + 1) units, LIFO
    u64 unit;                            // bytes; 0 stands for 8
};

constexpr u64 GPU_RANGE_NONE = ~0ull;
constexpr u64 GPU_RANGE_DEFAULT_UNIT = 8;

// An empty allocator with the given unit (0 keeps the default of 8 bytes).
void gpu_range_allocator_init(gpu_range_allocator* allocator, u64 unit);
// The block is ceil(size / unit) units long. GPU_RANGE_NONE when it would reach past `limit`;
// then nothing changes. A size of 0 returns the current top and moves nothing.
u64 gpu_range_allocator_alloc(gpu_range_allocator* allocator, u64 size, u64 limit);
// Returns the ceil(size / unit)-unit block at `offset` for reuse. A size of 0 is ignored. The owner
// frees only what it got, once; a block the free lists cannot take for lack of memory stays used.
void gpu_range_allocator_free(gpu_range_allocator* allocator, u64 offset, u64 size);
// Releases the free lists; the allocator is left empty (top 0) with its unit.
void gpu_range_allocator_destroy(gpu_range_allocator* allocator);
// Hands the whole state to `destination` (its own free lists released first); the source is left
// empty with its unit.
void gpu_range_allocator_move(gpu_range_allocator* destination, gpu_range_allocator* source);

// Calls move(destination + i * stride, source + i * stride) for i = 0 .. count - 1.
typedef void (*range_move_fn)(u8* destination, u8* source);
void range_each_move(u8* destination, u8* source, u64 stride, u64 count, range_move_fn move);
