// Light sources of one map, held per 16 x 16-cell block. All items of a block lie next to each
// other in the item pool, whose bytes are the GPU's item buffer as they stand; the block table says
// where each block's run starts. A block's light list (CPU only) maps light ids to item runs.
#pragma once

#include <vector>

#include "km_sys/types.h"

struct light_item {
    u32 value;
    u16 x, y; // map cells
};
static_assert(sizeof(light_item) == 8);

struct light_block_ref {
    u32 first_item; // in 8-byte items from the start of the item pool
    u32 count;
};
static_assert(sizeof(light_block_ref) == 8);

struct light_entry {
    u32 id;
    u16 first_item; // within the block's run
    u16 count;
};
static_assert(sizeof(light_entry) == 8);

constexpr u64 LIGHT_POOL_FAILED = ~0ull;

// A byte store with a size-class allocator: class c holds free blocks of (c + 1) x G bytes.
// Free blocks are never merged and top never moves back.
struct light_pool {
    u64 top;
    std::vector<std::vector<u64>> free_lists;
    std::vector<u8> storage;
};

// Offset of `size` bytes (rounded up to G), or LIGHT_POOL_FAILED when top would pass `limit`.
u64 light_pool16_alloc(light_pool* pool, u64 size, u64 limit);
u64 light_pool32_alloc(light_pool* pool, u64 size, u64 limit);
void light_pool16_free(light_pool* pool, u64 offset, u64 size);
void light_pool32_free(light_pool* pool, u64 offset, u64 size);
// Sets the storage to n 8-byte items; new bytes are zero.
void light_pool_resize_storage(light_pool* pool, u64 n);
// Doubles the storage (at least 8 bytes); new bytes are zero.
void light_pool_grow_storage(light_pool* pool);

// A run inside a pool, by byte offset; capacity 0 means the block owns no storage.
struct light_run {
    u64 offset;
    u32 count;
    u32 capacity;
};

// Largest number of lights and of items one block can describe.
constexpr u32 LIGHTS_PER_BLOCK = 256;
constexpr u32 ITEMS_PER_BLOCK_MAX = 0xFFFF;

// A block's item run and light list side by side: adding or removing a light reads both, so they
// share one cache line.
struct alignas(32) light_block_runs {
    light_run items;
    light_run list;
};
static_assert(sizeof(light_block_runs) == 32);

struct light_map_lights {
    u32 block_count;
    light_pool items; // granularity 32, fixed size
    light_pool lists; // granularity 16, doubles when full
    std::vector<light_block_runs> blocks;
    std::vector<light_block_ref> block_table;
};

// Sizes the per-block arrays and the item pool (blocks x items_per_block items); false when the
// item pool would not fit the GPU's 32-bit buffer size.
bool light_map_lights_init(light_map_lights* lights, u32 block_count, u64 items_per_block);

bool light_block_append_items(light_pool* items, light_run* run, const light_item* added, u64 count);

// Adds one light of `count` items to the block: its id (block x 256 + k), or 0 when nothing was
// added (no items, block outside the map, item pool full, the block's ids or items used up).
u32 light_map_add_lights(light_map_lights* lights, const light_item* added, u64 count, u32 block);
// Removes the whole light (null indices) or the items at the given indices, relative to the
// light's first item. False, with nothing changed, for unknown ids and bad index lists.
bool light_map_remove_light_items(light_map_lights* lights, u32 id, const u32* indices, u64 count);

inline const light_entry* light_map_entries(const light_map_lights* lights, u32 block) {
    return (const light_entry*)(lights->lists.storage.data() + lights->blocks[block].list.offset);
}
inline const light_item* light_map_items(const light_map_lights* lights, u32 block) {
    return (const light_item*)(lights->items.storage.data() + lights->blocks[block].items.offset);
}
