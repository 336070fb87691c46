#include "orfl/media/world/light_pools.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

u64 units_of(u64 size, u64 granularity) {
    const u64 n = (size + granularity - 1) / granularity;
    return n == 0 ? 1 : n;
}

u64 pool_alloc(light_pool* pool, u64 size, u64 limit, u64 granularity) {
    const u64 n = units_of(size, granularity);
    const u64 c = n - 1;
    for (u64 j = c; j < pool->free_lists.size(); ++j) {
        std::vector<u64>& list = pool->free_lists[j];
        if (list.empty()) continue;
        const u64 offset = list.back();
        list.pop_back();
        // The rest of a larger block stays free in its own class.
        if (j > c) pool->free_lists[j - c - 1].push_back(offset + n * granularity);
        return offset;
    }
    if (pool->top + n * granularity > limit) return LIGHT_POOL_FAILED;
    const u64 offset = pool->top;
    pool->top += n * granularity;
    return offset;
}

void pool_free(light_pool* pool, u64 offset, u64 size, u64 granularity) {
    const u64 n = units_of(size, granularity);
    if (n > pool->free_lists.size()) pool->free_lists.resize(n);
    pool->free_lists[n - 1].push_back(offset);
}

u64 round_up(u64 size, u64 granularity) {
    return units_of(size, granularity) * granularity;
}

void set_block_table(light_map_lights* lights, u32 block) {
    const light_run& run = lights->blocks[block].items;
    // An empty run owns no storage, so its offset is 0 as well.
    lights->block_table[block] = {(u32)(run.offset / 8), run.count};
}

// Moves the run to a block of the pool that holds `needed` items; false when the pool is full.
[[gnu::noinline]] bool move_item_run(light_pool* items, light_run* run, u64 needed) {
    const u64 size = needed * 8;
    const u64 offset = light_pool32_alloc(items, size, items->storage.size());
    if (offset == LIGHT_POOL_FAILED) return false;
    u8* base = items->storage.data();
    if (run->count != 0) std::memcpy(base + offset, base + run->offset, run->count * 8ull);
    if (run->capacity != 0) light_pool32_free(items, run->offset, run->capacity * 8ull);
    run->offset = offset;
    run->capacity = (u32)(round_up(size, 32) / 8);
    return true;
}

// Gives a full light list room for one more entry; the list pool never refuses, it doubles until
// the list fits.
[[gnu::noinline]] void grow_list(light_pool* pool, light_run* run) {
    const u64 size = ((u64)run->count + 1) * 8;
    u64 offset;
    while ((offset = light_pool16_alloc(pool, size, pool->storage.size())) == LIGHT_POOL_FAILED)
        light_pool_grow_storage(pool);
    if (run->count != 0)
        std::memcpy(pool->storage.data() + offset, pool->storage.data() + run->offset, run->count * 8ull);
    if (run->capacity != 0) light_pool16_free(pool, run->offset, run->capacity * 8ull);
    run->offset = offset;
    run->capacity = (u32)(round_up(size, 16) / 8);
}

// Hands a run's storage back once it is empty.
void release_if_empty(light_pool* pool, light_run* run, u64 granularity) {
    if (run->count != 0 || run->capacity == 0) return;
    pool_free(pool, run->offset, run->capacity * 8ull, granularity);
    *run = {};
}

// The smallest light number k that no light of the list uses, or LIGHTS_PER_BLOCK when all are
// taken. Block 0 starts at 1 because id 0 means "no light".
[[gnu::noinline]] u32 free_light_index_wide(const light_entry* entries, u32 n, u32 block) {
    u64 used[4] = {block == 0 ? 1ull : 0ull, 0, 0, 0};
    for (u32 i = 0; i < n; ++i) {
        const u32 k = entries[i].id & (LIGHTS_PER_BLOCK - 1);
        used[k >> 6] |= 1ull << (k & 63);
    }
    for (u32 w = 0; w < 4; ++w)
        if (~used[w] != 0) return w * 64 + (u32)__builtin_ctzll(~used[w]);
    return LIGHTS_PER_BLOCK;
}

// Blocks rarely hold 64 lights: the first 64 numbers are checked in one register, without
// indexing through memory.
inline u32 free_light_index(const light_entry* entries, u32 n, u32 block) {
    u64 used = block == 0 ? 1ull : 0ull;
    for (const light_entry* at = entries; at != entries + n; ++at) {
        const u32 k = at->id & (LIGHTS_PER_BLOCK - 1);
        used |= (u64)(k < 64) << (k & 63);
    }
    if (~used != 0) return (u32)__builtin_ctzll(~used);
    return free_light_index_wide(entries, n, block);
}

// Removes the items at the given indices of entry e; the whole-light case stays out of here.
[[gnu::noinline]] bool remove_some_items(light_map_lights* lights, u32 block, u32 e, const u32* indices,
                                         u64 count) {
    light_block_runs& runs = lights->blocks[block];
    light_run& list = runs.list;
    light_run& run = runs.items;
    light_entry* entries = (light_entry*)(lights->lists.storage.data() + list.offset);
    light_entry& entry = entries[e];
    if (count > entry.count) return false;
    std::vector<u32> order(indices, indices + count);
    std::sort(order.begin(), order.end(), [](u32 a, u32 b) { return a > b; });
    // Indices past the light or given twice would erase another light's items.
    if (order[0] >= entry.count || std::adjacent_find(order.begin(), order.end()) != order.end())
        return false;
    light_item* items = (light_item*)(lights->items.storage.data() + run.offset);
    for (u32 index : order) {
        const u32 at = entry.first_item + index;
        std::memmove(items + at, items + at + 1, (run.count - at - 1) * 8ull);
        run.count--;
    }
    const u32 removed = (u32)count;
    for (u32 i = e + 1; i < list.count; ++i)
        entries[i].first_item = (u16)(entries[i].first_item - removed);
    entry.count = (u16)(entry.count - removed);
    if (entry.count == 0) {
        std::memmove(entries + e, entries + e + 1, (list.count - e - 1) * 8ull);
        list.count--;
    }
    release_if_empty(&lights->items, &run, 32);
    release_if_empty(&lights->lists, &list, 16);
    set_block_table(lights, block);
    return true;
}

} // namespace

u64 light_pool16_alloc(light_pool* pool, u64 size, u64 limit) {
    return pool_alloc(pool, size, limit, 16);
}
u64 light_pool32_alloc(light_pool* pool, u64 size, u64 limit) {
    return pool_alloc(pool, size, limit, 32);
}
void light_pool16_free(light_pool* pool, u64 offset, u64 size) {
    pool_free(pool, offset, size, 16);
}
void light_pool32_free(light_pool* pool, u64 offset, u64 size) {
    pool_free(pool, offset, size, 32);
}

void light_pool_resize_storage(light_pool* pool, u64 n) {
    pool->storage.resize(n * 8, 0);
}

void light_pool_grow_storage(light_pool* pool) {
    const u64 size = pool->storage.size();
    pool->storage.resize(size * 2 < 8 ? 8 : size * 2, 0);
}

bool light_map_lights_init(light_map_lights* lights, u32 block_count, u64 items_per_block) {
    const u64 items = (u64)block_count * items_per_block;
    if (items_per_block != 0 && items / items_per_block != block_count) return false;
    if (items > 0xFFFFFFFFull / 8) return false;
    lights->block_count = block_count;
    lights->items = {};
    lights->lists = {};
    light_pool_resize_storage(&lights->items, items);
    lights->blocks.assign(block_count, light_block_runs{});
    lights->block_table.assign(block_count, light_block_ref{});
    return true;
}

bool light_block_append_items(light_pool* items, light_run* run, const light_item* added, u64 count) {
    if (count == 0) return true;
    if (run->count + count > run->capacity && !move_item_run(items, run, run->count + count)) return false;
    std::memcpy(items->storage.data() + run->offset + run->count * 8ull, added, count * 8);
    run->count += (u32)count;
    return true;
}

u32 light_map_add_lights(light_map_lights* lights, const light_item* added, u64 count, u32 block) {
    if (count == 0 || added == nullptr || block >= lights->block_count) return 0;
    light_block_runs& runs = lights->blocks[block];
    light_run& run = runs.items;
    light_run& list = runs.list;
    const u32 first = run.count;
    // First item and count of an entry are 16 bits wide.
    if (count > ITEMS_PER_BLOCK_MAX - first) return 0;
    // Ids of one block never reach into the next.
    const u32 k =
        free_light_index((const light_entry*)(lights->lists.storage.data() + list.offset), list.count, block);
    if (k == LIGHTS_PER_BLOCK) return 0;

    if (first + count > run.capacity && !move_item_run(&lights->items, &run, first + count)) return 0;
    std::memcpy(lights->items.storage.data() + run.offset + first * 8ull, added, count * 8);
    run.count = first + (u32)count;
    set_block_table(lights, block);

    const u32 id = block * LIGHTS_PER_BLOCK + k;
    const u32 n = list.count;
    if (n == list.capacity) grow_list(&lights->lists, &list);
    light_entry* entries = (light_entry*)(lights->lists.storage.data() + list.offset);
    entries[n] = light_entry{id, (u16)first, (u16)count};
    list.count = n + 1;
    return id;
}

bool light_map_remove_light_items(light_map_lights* lights, u32 id, const u32* indices, u64 count) {
    if (id == 0 || (indices != nullptr && count == 0)) return false;
    const u32 block = id / LIGHTS_PER_BLOCK;
    if (block >= lights->block_count) return false;
    light_block_runs& runs = lights->blocks[block];
    light_run& list = runs.list;
    light_entry* entries = (light_entry*)(lights->lists.storage.data() + list.offset);
    const u32 n = list.count;
    // The items move down once the entry is found: fetch them while it is searched.
    const u8* first_items = lights->items.storage.data() + runs.items.offset;
    const u64 run_bytes = runs.items.count * 8ull;
    __builtin_prefetch(first_items);
    __builtin_prefetch(first_items + std::min<u64>(64, run_bytes));
    __builtin_prefetch(first_items + std::min<u64>(128, run_bytes));
    u32 e = 0;
    while (e < n && entries[e].id != id)
        ++e;
    if (e == n) return false;
    if (indices != nullptr) return remove_some_items(lights, block, e, indices, count);

    // The whole light: its items go, and every later light's items and entry move down.
    light_run& run = runs.items;
    const u32 first = entries[e].first_item, removed = entries[e].count, total = run.count;
    light_item* items = (light_item*)(lights->items.storage.data() + run.offset);
    std::memmove(items + first, items + first + removed, (total - first - removed) * 8ull);
    run.count = total - removed;
    // Later lights start at or past first + removed, so lowering their first item as part of the
    // whole 8-byte entry never borrows from the count above it.
    static_assert(offsetof(light_entry, first_item) == 4);
    const u64 step = (u64)removed << 32;
    u8* const end = (u8*)(entries + n);
    for (u8* at = (u8*)(entries + e + 1); at != end; at += 8) {
        u64 word;
        std::memcpy(&word, at, 8);
        word -= step;
        std::memcpy(at - 8, &word, 8);
    }
    list.count = n - 1;
    release_if_empty(&lights->items, &run, 32);
    release_if_empty(&lights->lists, &list, 16);
    set_block_table(lights, block);
    return removed != 0;
}
