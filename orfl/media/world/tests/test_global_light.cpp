// The global light: light pools and block light lists, the recompute queue and its dispatch, and
// the system's maps, entity lights and published resources, against recording render and entity
// doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/game_data.h"
#include "orfl/media/world/tests/global_light_test_env.h"
#include "orfl/media/entity_render/transform_keys.h"

// ATTACH's array as the system reaches it: the record's context is the array here.
world_matrix* attach_component_system_get_world_matrices(attach_component_system* system) {
    // The code under test reaches the world matrices through this function; here it returns
    // whatever pointer the test stored in the record's context.
    return (world_matrix*)((entity_component_system*)system)->context;
}

namespace {

// Builds an item. The position defaults to cell 0, 0, and the pool tests never read it.
light_item item(u32 value, u16 x = 0, u16 y = 0) {
    return light_item{value, x, y};
}
// Values count up from first_value, so items_of(3, 10) gives 10, 11, 12 and a later values_of
// shows which add each item came from.
std::vector<light_item> items_of(u32 count, u32 first_value) {
    std::vector<light_item> out;
    for (u32 i = 0; i < count; ++i)
        out.push_back(item(first_value + i));
    return out;
}
// Reads the block's items in storage order through light_map_items. It stops at the run's count
// rather than its capacity, so spare slots never show.
std::vector<u32> values_of(const light_map_lights& lights, u32 block) {
    std::vector<u32> out;
    const light_item* items = light_map_items(&lights, block);
    for (u32 i = 0; i < lights.blocks[block].items.count; ++i)
        out.push_back(items[i].value);
    return out;
}
// A plain copy of one list entry. The defaulted equality lets whole vectors of entries be compared
// in one EXPECT_EQ.
struct entry_view {
    u32 id;
    u16 first, count;
    bool operator==(const entry_view&) const = default;
};
// Entries come back in list order. first is the entry's item index inside the block's run, not a
// pool offset.
std::vector<entry_view> entries_of(const light_map_lights& lights, u32 block) {
    std::vector<entry_view> out;
    const light_entry* e = light_map_entries(&lights, block);
    for (u32 i = 0; i < lights.blocks[block].list.count; ++i)
        out.push_back({e[i].id, e[i].first_item, e[i].count});
    return out;
}
// The table entry must always match the block's run.
void expect_table_in_step(const light_map_lights& lights) {
    for (u32 b = 0; b < lights.block_count; ++b) {
        const light_run& run = lights.blocks[b].items;
        EXPECT_EQ(lights.block_table[b].count, run.count) << "block " << b;
        // Runs hold byte offsets and items are 8 bytes, so the table keeps the offset in items: a
        // run at offset 32 shows first_item 4. An empty run must read 0, whatever offset it last
        // had.
        EXPECT_EQ(lights.block_table[b].first_item, run.count != 0 ? run.offset / 8 : 0) << "block " << b;
    }
}

// Each test gets a fresh map of eight blocks; init must succeed or the test stops.
struct pools : ::testing::Test {
    light_map_lights lights;
    void SetUp() override { ASSERT_TRUE(light_map_lights_init(&lights, 8, 32)); }
};

TEST_F(pools, first_and_second_light_of_a_block) {
    const auto three = items_of(3, 10);
    // Ids are block * 256 plus a slot, so the first light of block 5 is 1280. Three items take a
    // run of capacity 4, which is why the pool top reaches 32 bytes.
    const u32 first = light_map_add_lights(&lights, three.data(), 3, 5);
    EXPECT_EQ(first, 5u * 256);
    EXPECT_EQ(lights.items.top, 32u);
    EXPECT_EQ(lights.blocks[5].items.capacity, 4u);
    EXPECT_EQ(lights.block_table[5].first_item, 0u);
    EXPECT_EQ(lights.block_table[5].count, 3u);
    EXPECT_EQ(entries_of(lights, 5), (std::vector<entry_view>{{1280, 0, 3}}));
    // The list pool grew 0 -> 8 -> 16 bytes for its first 16-byte list.
    EXPECT_EQ(lights.lists.storage.size(), 16u);
    EXPECT_EQ(lights.blocks[5].list.capacity, 2u);

    const auto two = items_of(2, 20);
    // The second light takes the next slot, 1281. Five items no longer fit capacity 4, so the run
    // moves to a capacity-8 run at the top (offset 32), and the old run at 0 goes on free list 0,
    // the smallest class.
    EXPECT_EQ(light_map_add_lights(&lights, two.data(), 2, 5), 5u * 256 + 1);
    EXPECT_EQ(lights.blocks[5].items.capacity, 8u);
    EXPECT_EQ(lights.blocks[5].items.offset, 32u);
    ASSERT_GE(lights.items.free_lists.size(), 1u);
    EXPECT_EQ(lights.items.free_lists[0], (std::vector<u64>{0}));
    EXPECT_EQ(lights.block_table[5].first_item, 4u);
    EXPECT_EQ(lights.block_table[5].count, 5u);
    // The move keeps the first light's items ahead of the second's. The entries record 3 items
    // from index 0, then 2 from index 3.
    EXPECT_EQ(values_of(lights, 5), (std::vector<u32>{10, 11, 12, 20, 21}));
    EXPECT_EQ(entries_of(lights, 5), (std::vector<entry_view>{{1280, 0, 3}, {1281, 3, 2}}));
}

// A 96-byte free run is placed by hand. In 32-byte units it is 3 units, class 2, hence three
// lists.
TEST(light_pool, a_larger_free_block_is_split) {
    light_pool pool{};
    pool.top = 1000;
    light_pool32_free(&pool, 320, 96);
    ASSERT_EQ(pool.free_lists.size(), 3u);
    // 40 bytes round up to 2 units (64 bytes), taken from the class-2 run at 320. The leftover
    // unit at 384 moves to class 0, class 2 empties, and the bump top never moves.
    EXPECT_EQ(light_pool32_alloc(&pool, 40, 4096), 320u);
    EXPECT_EQ(pool.free_lists[0], (std::vector<u64>{384}));
    EXPECT_TRUE(pool.free_lists[2].empty());
    EXPECT_EQ(pool.top, 1000u);
}

TEST(light_pool, bump_allocation_respects_the_limit_and_free_extends_the_classes) {
    light_pool pool{};
    // The 16-byte pool rounds 20 up to two units; 16 is one unit, at 32. 17 would need 32 bytes
    // ending at 80, past the 64-byte limit, so it fails and the top stays 48.
    EXPECT_EQ(light_pool16_alloc(&pool, 20, 64), 0u);  // 32 bytes
    EXPECT_EQ(light_pool16_alloc(&pool, 16, 64), 32u); // 16 bytes
    EXPECT_EQ(light_pool16_alloc(&pool, 17, 64), LIGHT_POOL_FAILED);
    EXPECT_EQ(pool.top, 48u);
    // A free larger than any list so far grows the list array: 200 bytes round to 7 units of 32,
    // which is class 6, the seventh list.
    light_pool32_free(&pool, 0, 200); // 7 units: class 6
    EXPECT_EQ(pool.free_lists.size(), 7u);
    EXPECT_EQ(pool.free_lists[6], (std::vector<u64>{0}));
}

TEST_F(pools, removing_lights_and_items) {
    const auto a = items_of(3, 10), b = items_of(2, 20);
    const u32 ida = light_map_add_lights(&lights, a.data(), 3, 2);
    const u32 idb = light_map_add_lights(&lights, b.data(), 2, 2);
    // A null index list with count 0 removes the whole light. b's entry slides to item 0, and the
    // block count falls from 5 to 2.
    EXPECT_TRUE(light_map_remove_light_items(&lights, ida, nullptr, 0));
    EXPECT_EQ(entries_of(lights, 2), (std::vector<entry_view>{{idb, 0, 2}}));
    EXPECT_EQ(lights.block_table[2].count, 2u);
    EXPECT_EQ(values_of(lights, 2), (std::vector<u32>{20, 21}));
    // The freed id is the smallest one again.
    EXPECT_EQ(light_map_add_lights(&lights, a.data(), 1, 2), ida);
    expect_table_in_step(lights);
}

TEST_F(pools, removing_some_items_erases_from_the_back) {
    const auto a = items_of(5, 10), b = items_of(4, 20), c = items_of(2, 30);
    light_map_add_lights(&lights, a.data(), 5, 1);
    const u32 idb = light_map_add_lights(&lights, b.data(), 4, 1);
    const u32 idc = light_map_add_lights(&lights, c.data(), 2, 1);
    // Indices are positions inside light b (values 20..23) and need not be sorted: removing 2 and
    // 0 leaves 21 and 23.
    const u32 which[] = {2, 0};
    EXPECT_TRUE(light_map_remove_light_items(&lights, idb, which, 2));
    EXPECT_EQ(values_of(lights, 1), (std::vector<u32>{10, 11, 12, 13, 14, 21, 23, 30, 31}));
    const auto e = entries_of(lights, 1);
    ASSERT_EQ(e.size(), 3u);
    // b keeps its first index 5 and drops to 2 items. c, behind it, moves down by the two removed
    // items, from 9 to 7.
    EXPECT_EQ(e[1], (entry_view{idb, 5, 2}));
    EXPECT_EQ(e[2], (entry_view{idc, 7, 2}));
    expect_table_in_step(lights);
}

TEST_F(pools, removing_the_last_light_returns_both_storages) {
    const auto a = items_of(3, 10);
    const u32 id = light_map_add_lights(&lights, a.data(), 3, 4);
    // The offsets are saved before removal so the free lists can be checked for exactly these
    // runs.
    const u64 item_offset = lights.blocks[4].items.offset, list_offset = lights.blocks[4].list.offset;
    EXPECT_TRUE(light_map_remove_light_items(&lights, id, nullptr, 0));
    EXPECT_EQ(lights.block_table[4].first_item, 0u);
    EXPECT_EQ(lights.block_table[4].count, 0u);
    EXPECT_EQ(lights.blocks[4].items.capacity, 0u);
    EXPECT_EQ(lights.blocks[4].list.capacity, 0u);
    // Once the block's last light is gone, both its item run and its list run return to class 0,
    // and its capacities and table entry drop to zero.
    EXPECT_EQ(lights.items.free_lists[0], (std::vector<u64>{item_offset}));
    EXPECT_EQ(lights.lists.free_lists[0], (std::vector<u64>{list_offset}));
}

TEST_F(pools, refused_removals_change_nothing) {
    const auto a = items_of(3, 10);
    const u32 id = light_map_add_lights(&lights, a.data(), 3, 3);
    // Each case must return false and leave block 3's three items and one entry as they were. A
    // non-null list with count 0 is refused, unlike the null list that removes a whole light.
    const u32 duplicate[] = {1, 1}, past[] = {3}, good[] = {0};
    struct {
        const char* what;
        u32 id;
        const u32* indices;
        u64 count;
    } cases[] = {
        {"id 0", 0, nullptr, 0},
        {"empty index list", id, good, 0},
        {"unknown id of the block", id + 1, nullptr, 0},
        {"block outside the map", 9 * 256, nullptr, 0},
        {"index given twice", id, duplicate, 2},
        {"index past the light", id, past, 1},
        {"more indices than items", id, good, 4},
    };
    for (const auto& c : cases) {
        // Failures are labelled with the case name, since every case shares the same checks.
        EXPECT_FALSE(light_map_remove_light_items(&lights, c.id, c.indices, c.count)) << c.what;
        EXPECT_EQ(values_of(lights, 3), (std::vector<u32>{10, 11, 12})) << c.what;
        EXPECT_EQ(entries_of(lights, 3), (std::vector<entry_view>{{id, 0, 3}})) << c.what;
    }
}

TEST(light_ids, never_zero_and_never_past_the_block) {
    light_map_lights lights;
    ASSERT_TRUE(light_map_lights_init(&lights, 2, 20000));
    const light_item one = item(7);
    // Block 0 has 255 ids, 1 to 255; the next is refused rather than spilling into block 1.
    for (u32 k = 1; k < 256; ++k)
        ASSERT_EQ(light_map_add_lights(&lights, &one, 1, 0), k);
    // 0 is the refusal value, so block 0 never gives out id 0 and stops at 255 lights.
    EXPECT_EQ(light_map_add_lights(&lights, &one, 1, 0), 0u);
    EXPECT_EQ(lights.blocks[0].items.count, 255u);
    // Block 1: 256 lights, 256 to 511; the 257th is refused.
    for (u32 k = 0; k < 256; ++k)
        ASSERT_EQ(light_map_add_lights(&lights, &one, 1, 1), 256 + k);
    EXPECT_EQ(light_map_add_lights(&lights, &one, 1, 1), 0u);
    EXPECT_EQ(lights.blocks[1].items.count, 256u);
    // Removing one frees exactly its id; removing through the first id of block 0 works.
    EXPECT_TRUE(light_map_remove_light_items(&lights, 1, nullptr, 0));
    // Id 300 is block 1, slot 44. After removal, the next add to block 1 returns exactly 300, and
    // block 0 gets back id 1.
    EXPECT_TRUE(light_map_remove_light_items(&lights, 300, nullptr, 0));
    EXPECT_EQ(light_map_add_lights(&lights, &one, 1, 1), 300u);
    EXPECT_EQ(light_map_add_lights(&lights, &one, 1, 0), 1u);
    expect_table_in_step(lights);
}

TEST(light_ids, a_block_never_passes_65535_items) {
    light_map_lights lights;
    ASSERT_TRUE(light_map_lights_init(&lights, 1, 70000));
    const std::vector<light_item> many(65536, item(3));
    // 65536 items in one add pass the 65535 limit, so the call is refused whole and block 0 stays
    // empty.
    EXPECT_EQ(light_map_add_lights(&lights, many.data(), 65536, 0), 0u);
    EXPECT_EQ(lights.blocks[0].items.count, 0u);
    const u32 id = light_map_add_lights(&lights, many.data(), 65535, 0);
    EXPECT_NE(id, 0u);
    // 65535 items fill the block exactly, so even one more item is refused.
    EXPECT_EQ(light_map_add_lights(&lights, many.data(), 1, 0), 0u);
    EXPECT_EQ(lights.block_table[0].count, 65535u);
    EXPECT_TRUE(light_map_remove_light_items(&lights, id, nullptr, 0));
    EXPECT_EQ(lights.block_table[0].count, 0u);
}

TEST(light_ids, a_full_item_pool_refuses_and_keeps_what_it_has) {
    light_map_lights lights;
    ASSERT_TRUE(light_map_lights_init(&lights, 2, 4)); // 64 bytes: two 32-byte runs
    const auto four = items_of(4, 1);
    // Two 4-item lights fill the pool exactly, one per block.
    EXPECT_NE(light_map_add_lights(&lights, four.data(), 4, 0), 0u);
    EXPECT_NE(light_map_add_lights(&lights, four.data(), 4, 1), 0u);
    // A third add finds no room and returns 0. Block 1 keeps its four items and its single entry.
    EXPECT_EQ(light_map_add_lights(&lights, four.data(), 1, 1), 0u);
    EXPECT_EQ(values_of(lights, 1), (std::vector<u32>{1, 2, 3, 4}));
    EXPECT_EQ(lights.blocks[1].list.count, 1u);
    EXPECT_EQ(light_map_add_lights(&lights, four.data(), 1, 2), 0u); // no such block
    // A count of 0 is refused too, rather than making an empty light.
    EXPECT_EQ(light_map_add_lights(&lights, four.data(), 0, 1), 0u);
}

// A map record on its own, its queue and bits empty, for the queue and dispatch.
struct queue_fixture : ::testing::Test {
    // Records each dispatched block and each render call; the context's pipeline points into it.
    light_env env;
    global_light_context context{};
    global_light_map_record map{};
    void make(u32 columns, u32 rows) {
        context.pipeline = (render_pipeline*)&env.pipeline;
        // This count reappears in the recorded constants of the tail-pass test.
        context.content_type_count = 7;
        map.context = &context;
        map.enabled = 1;
        map.blocks_per_row = columns;
        map.block_rows = rows;
        map.block_count = columns * rows;
        // One queued bit per block, all clear. Queueing skips a block whose bit is already set.
        bit_array_resize(&map.queued, map.block_count, 0);
    }
    void TearDown() override { array_free(&map.queued); }
    // Pushes blocks 0..count-1 in row-major order and sets each one's bit, without queueing any
    // neighbours.
    void queue_all_but_visible(u32 count) {
        for (u32 b = 0; b < count; ++b) {
            map.queue.push_back({(u16)(b % map.blocks_per_row), (u16)(b / map.blocks_per_row)});
            map.queued.data[b >> 3] |= (u8)(1u << (b & 7));
        }
    }
    // Bit b lives in byte b / 8, at position b % 8.
    bool bit(u32 b) const { return (map.queued.data[b >> 3] >> (b & 7)) & 1; }
};

TEST_F(queue_fixture, a_block_queues_its_neighbours_inside_the_map) {
    make(8, 4);
    struct {
        u32 block;
        u64 entries;
    } cases[] = {{9, 9}, {0, 4}, {31, 4}, {3, 6}, {16, 6}, {23, 6}};
    for (const auto& c : cases) {
        map.queue.clear();
        std::memset(map.queued.data, 0, map.queued.count);
        global_light_queue_block(&map, c.block);
        EXPECT_EQ(map.queue.size(), c.entries) << "block " << c.block;
    }
    map.queue.clear();
    std::memset(map.queued.data, 0, map.queued.count);
    global_light_queue_block(&map, 9);
    std::vector<u32> order;
    for (auto p : map.queue)
        order.push_back(p.row * 8u + p.column);
    // Neighbours are queued row by row, left to right: block 9 at column 1, row 1 brings columns
    // 0..2 of rows 0..2.
    EXPECT_EQ(order, (std::vector<u32>{0, 1, 2, 8, 9, 10, 16, 17, 18}));
    // Block 10 is queued already: only its new neighbours come.
    global_light_queue_block(&map, 10);
    order.clear();
    for (u64 i = 9; i < map.queue.size(); ++i)
        order.push_back(map.queue[i].row * 8u + map.queue[i].column);
    // Block 10 covers 1, 2, 3, 9, 10, 11, 17, 18, 19. All but 3, 11 and 19 already have their bit
    // set and are skipped.
    EXPECT_EQ(order, (std::vector<u32>{3, 11, 19}));
}

TEST_F(queue_fixture, hidden_blocks_are_worked_off_from_the_end_at_64_a_frame) {
    make(20, 10);
    queue_all_but_visible(200);
    // With an empty visible rectangle every block comes from the tail: 200 = 64 + 64 + 64 + 8,
    // then a frame with nothing queued.
    const u64 expected[] = {64, 64, 64, 8, 0};
    for (u64 want : expected) {
        env.dispatched.clear();
        env.calls.clear();
        global_light_map_dispatch(&map, 0, 0, 0, 0);
        EXPECT_EQ(env.dispatched.size(), want);
        if (want == 0) { // no pipeline for an empty queue
            EXPECT_TRUE(env.calls.empty());
        }
    }
    // Dispatching clears each block's bit along with its queue entry.
    EXPECT_TRUE(map.queue.empty());
    for (u32 b = 0; b < 200; ++b)
        EXPECT_FALSE(bit(b));
}

TEST_F(queue_fixture, the_first_tail_pass_takes_the_last_64_in_queue_order) {
    make(20, 10);
    queue_all_but_visible(200);
    global_light_map_dispatch(&map, 0, 0, 0, 0);
    ASSERT_EQ(env.dispatched.size(), 64u);
    for (u32 i = 0; i < 64; ++i)
        EXPECT_EQ(env.dispatched[i], 136 + i);
    EXPECT_EQ(env.calls[0], "set_pipeline");
    // Among its values are 136, the map's 20 x 10 blocks and the 7 content types set in make.
    EXPECT_EQ(env.calls[1], "constants 4 136 20 10 7 16 0");
    EXPECT_EQ(env.calls[2], "dispatch 111");
}

TEST_F(queue_fixture, visible_blocks_go_first_in_row_order) {
    make(8, 8);
    // Ten queued blocks, all inside the rectangle columns 2..6, rows 3..4.
    const u32 blocks[] = {38, 26, 27, 28, 29, 30, 34, 35, 36, 37};
    for (u32 b : blocks) {
        map.queue.push_back({(u16)(b % 8), (u16)(b / 8)});
        map.queued.data[b >> 3] |= (u8)(1u << (b & 7));
    }
    // The rectangle is given as first column, column count, first row, row count: here columns
    // 2..6 of rows 3..4.
    global_light_map_dispatch(&map, 2, 5, 3, 2);
    // 38 was queued first, yet visible blocks leave in row order.
    EXPECT_EQ(env.dispatched, (std::vector<u32>{26, 27, 28, 29, 30, 34, 35, 36, 37, 38}));
    EXPECT_TRUE(map.queue.empty());
}

TEST_F(queue_fixture, the_visible_pass_can_use_the_whole_budget) {
    make(16, 8);
    queue_all_but_visible(70); // rows 0..3 full, row 4 has 6
    // Rows 0..3 hold exactly 64 blocks, so the visible pass spends the whole budget and the tail
    // gets nothing. The 6 blocks of row 4 wait for the next frame.
    global_light_map_dispatch(&map, 0, 16, 0, 4);
    EXPECT_EQ(env.dispatched.size(), 64u);
    EXPECT_EQ(env.dispatched.back(), 63u);
    EXPECT_EQ(map.queue.size(), 6u);
    global_light_map_dispatch(&map, 0, 16, 0, 4);
    EXPECT_EQ(env.dispatched.size(), 70u);
}

TEST_F(queue_fixture, a_visible_block_leaves_with_all_its_entries) {
    make(4, 4);
    // Block 5 is queued twice, but its bit is set only once.
    map.queue = {{1, 1}, {3, 3}, {1, 1}};
    map.queued.data[5 >> 3] |= 1u << 5;
    map.queued.data[15 >> 3] |= (u8)(1u << 7);
    // Column 1, row 1 is block 5. It is dispatched once and both its entries leave; block 15 then
    // leaves through the tail.
    global_light_map_dispatch(&map, 1, 1, 1, 1);
    EXPECT_EQ(env.dispatched, (std::vector<u32>{5, 15}));
    EXPECT_TRUE(map.queue.empty());
}

TEST_F(queue_fixture, a_rectangle_past_the_map_reads_nothing_outside_it) {
    make(4, 4);
    queue_all_but_visible(16);
    // Counts of 100 are clipped to the map, leaving columns 2..3 of row 3, blocks 14 and 15. The
    // other 14 blocks follow from the tail in queue order.
    global_light_map_dispatch(&map, 2, 100, 3, 100);
    EXPECT_EQ(env.dispatched, (std::vector<u32>{14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

// The whole system, with a game database and maps of its own.
struct fluid_record_bytes {
    // Only the four bytes at 256 are filled, with the fluid's light value.
    u8 bytes[260];
};
struct system_fixture : ::testing::Test {
    light_env env;
    // Two content rows of 2544 bytes each; each row's light value is written at byte 164.
    std::vector<u8> contents = std::vector<u8>(2 * 2544, 0);
    fluid_record_bytes fluids[2]{};
    void* fluid_pointers[2] = {&fluids[0], &fluids[1]};
    game_record_type types[2]{};
    u8 database[208]{};
    entity_component_system system{};
    // Passed to create. The map test shows it sets the size of each block's share of the item
    // buffer: 32 blocks x 32 items x 8 bytes gives 8192 bytes.
    u64 per_block = 32;
    // map_a is 128 x 64 cells and becomes 8 x 4 blocks of 16 cells; map_b is half its size each
    // way.
    map_record map_a = light_env_map(128, 64), map_b = light_env_map(64, 32);

    void SetUp() override {
        const u32 light_values[] = {0x11, 0x22, 0x33, 0x44};
        // The four light values, two from content rows and two from fluids, reappear in this order
        // in the content table.
        std::memcpy(&contents[164], &light_values[0], 4);
        std::memcpy(&contents[2544 + 164], &light_values[1], 4);
        std::memcpy(&fluids[0].bytes[256], &light_values[2], 4);
        std::memcpy(&fluids[1].bytes[256], &light_values[3], 4);
        types[0].name = "biome_record";
        types[1].name = "fluid_record";
        types[1].records = fluid_pointers;
        types[1].record_count = 2;
        const void* type_table = types;
        const u32 type_count = 2;
        const void* rows = contents.data();
        const u64 content_count = 2;
        // The database is a raw byte block. The test writes the type table, type count, content
        // rows and content count at the offsets the system reads them from.
        std::memcpy(database, &type_table, 8);
        std::memcpy(database + 8, &type_count, 4);
        std::memcpy(database + 136, &rows, 8);
        std::memcpy(database + 192, &content_count, 8);
    }
    void create() {
        world_system_config config{};
        // The env double serves as the entity manager, so the system's calls into it are recorded.
        config.manager = (entity_manager*)&env;
        config.game_database = database;
        global_light_component_system_create(&system, &config, &per_block);
    }
    void TearDown() override { global_light_component_system_destroy(&system); }
    global_light_context* context() { return (global_light_context*)system.context; }

    void create_entity(u16 id, u16 key, const void* data, u16 size) {
        component_entry entry{key, size, 0, const_cast<void*>(data)};
        component_create_record record{};
        record.entity_id = id;
        record.entries = &entry;
        record.entry_count = 1;
        // Goes through the record's own create_components callback, with one entity and one
        // component.
        system.create_components(&system, &record, 1);
    }
    void create_map(u16 id, const map_record* map) {
        // The map component is 16 bytes: a pointer to the map record, then a null pointer.
        const void* data[2] = {map, nullptr};
        create_entity(id, MAP_KEY, data, 16);
    }
    void create_light(u16 id, u32 value, u16 x, i16 y) {
        // 8 bytes: the light value, then an x, y offset from the entity's cell.
        const global_light_component g{value, x, y};
        create_entity(id, GLOBAL_LIGHT_KEY, &g, 8);
    }
    void destroy(std::vector<u16> ids) { system.destroy_components(&system, ids.data(), ids.size()); }
    // Collects the published images and buffers by name and handle, images first, then frees the
    // request set.
    std::vector<std::pair<std::string, u64>> request() {
        render_resource_requests r{};
        global_light_component_system_request_required_resources(&system, &r);
        std::vector<std::pair<std::string, u64>> out;
        for (u32 i = 0; i < r.images.count; ++i)
            out.push_back({small_string_data(&r.images.data[i].name), r.images.data[i].handle});
        for (u32 i = 0; i < r.buffers.count; ++i)
            out.push_back({small_string_data(&r.buffers.data[i].name), r.buffers.data[i].handle});
        render_resource_requests_destroy(&r);
        return out;
    }
};

TEST_F(system_fixture, creation_builds_the_record_the_fallbacks_and_the_content_table) {
    create();
    EXPECT_STREQ(system.name.name, "GLOBAL_LIGHT_SYSTEM");
    // The hash covers all 19 characters of the name.
    EXPECT_EQ(system.name.hash, km_hash("GLOBAL_LIGHT_SYSTEM", 19));
    EXPECT_NE(system.update, nullptr);
    EXPECT_EQ(system.post_create, nullptr);
    u64 count = 0;
    // Exactly two component keys are reported, in this order.
    const u16* keys = system.get_component_types(&system, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(keys[0], 59360);
    EXPECT_EQ(keys[1], 12627);
    // The pipeline is looked up once, by the hash of its 12-character name.
    EXPECT_EQ(env.pipeline_lookups, (std::vector<u64>{km_hash("global_light", 12)}));

    // Two fallback images of width 4 with no pieces come first; the resource test shows their
    // handles are 200 and 201.
    ASSERT_EQ(env.textures.size(), 2u);
    EXPECT_EQ(env.textures[0].format, 16u);
    EXPECT_EQ(env.textures[1].format, 1u);
    EXPECT_EQ(env.textures[0].width, 4u);
    EXPECT_EQ(env.textures[0].piece_count, 0u);
    ASSERT_EQ(env.buffers.size(), 2u);
    EXPECT_EQ(env.buffers[0].desc.size, 16u);
    // After the 16-byte fallback buffer, the content table holds two content values and then two
    // fluid values.
    const std::vector<u32> table = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(env.buffers[1].initial.size(), 16u);
    EXPECT_EQ(std::memcmp(env.buffers[1].initial.data(), table.data(), 16), 0);
    EXPECT_EQ(env.buffers[1].desc.usage, 0x33u);
    // Only content rows count as types; the fluids do not.
    EXPECT_EQ(context()->content_type_count, 2u);
}

TEST_F(system_fixture, a_database_without_fluid_records_gives_content_values_only) {
    // With no type named exactly fluid_record, the table holds just the two 4-byte content values.
    types[1].name = "fluid_recordX";
    create();
    ASSERT_EQ(env.buffers[1].initial.size(), 8u);
    EXPECT_EQ(env.buffers[1].desc.size, 8u);
}

TEST_F(system_fixture, a_new_map_has_its_images_buffers_and_whole_queue) {
    create();
    create_map(40, &map_a);
    ASSERT_EQ(context()->maps.size(), 1u);
    const global_light_map_record* m = context()->maps[0];
    // Each map adds two images and two buffers after the two fallback ones.
    ASSERT_EQ(env.textures.size(), 4u);
    EXPECT_EQ(env.textures[2].width, 64u);
    EXPECT_EQ(env.textures[2].height, 32u);
    // Half the map's cells each way, 64 x 32 x 4 bytes, all zero.
    EXPECT_EQ(env.texture_data[2], std::vector<u8>(64 * 32 * 4, 0));
    EXPECT_EQ(m->blocks_per_row, 8u);
    EXPECT_EQ(m->block_rows, 4u);
    ASSERT_EQ(env.buffers.size(), 4u);
    // Item buffer: 32 blocks x 32 items x 8 bytes = 8192. Block buffer: 32 table entries x 8 bytes
    // = 256.
    EXPECT_EQ(env.buffers[2].desc.size, 8192u);
    EXPECT_EQ(env.buffers[3].desc.size, 256u);
    // Their first content is given at creation: the shader never reads unwritten bytes.
    EXPECT_EQ(env.buffers[2].initial, std::vector<u8>(8192, 0));
    EXPECT_EQ(env.buffers[3].initial, std::vector<u8>(256, 0));
    // Every block starts queued in row-major order, so entry 9 is column 1, row 1.
    ASSERT_EQ(m->queue.size(), 32u);
    EXPECT_EQ(m->queue[9].column, 1);
    EXPECT_EQ(m->queue[9].row, 1);
}

TEST_F(system_fixture, maps_that_are_not_whole_blocks_get_no_record) {
    create();
    // Width 0; a width of 120, which is not whole 16-cell blocks (8 blocks would need 128); and a
    // height of 8, less than one block.
    map_record bad[] = {light_env_map(0, 64), light_env_map(120, 64), light_env_map(128, 8)};
    bad[1].blocks_per_row = 8; // claims more than its width
    for (const map_record& m : bad)
        create_map(40, &m);
    // Entity 41's data is 4 bytes, too short to hold the map pointer.
    create_entity(41, MAP_KEY, &map_a, 4); // data too short for a pointer
    EXPECT_TRUE(context()->maps.empty());
}

TEST_F(system_fixture, published_resources_follow_the_maps) {
    create();
    // Handles as the env double hands them out: buffers from 100, images from 200.
    const u64 fallback_light = 200, fallback_normal = 201, fallback_buffer = 100, content = 101;
    using list = std::vector<std::pair<std::string, u64>>;
    const list fallbacks = {
        {"global_light_image", fallback_light},           {"global_light_texture", fallback_light},
        {"global_light_normal_y_image", fallback_normal}, {"global_light_normal_y_texture", fallback_normal},
        {"global_light_ssbo", fallback_buffer},           {"global_light_block_ssbo", fallback_buffer},
        {"global_light_content_light_ssbo", content}};
    // The first request publishes the fallbacks and the content table. A second request with
    // nothing changed publishes nothing.
    EXPECT_EQ(request(), fallbacks);
    EXPECT_EQ(request(), list{});
    create_map(40, &map_a);
    create_map(41, &map_b);
    // The map created last is published, without the content table.
    EXPECT_EQ(request(), (list{{"global_light_image", 204},
                               {"global_light_texture", 204},
                               {"global_light_normal_y_image", 205},
                               {"global_light_normal_y_texture", 205},
                               {"global_light_ssbo", 104},
                               {"global_light_block_ssbo", 105}}));
    EXPECT_EQ(request(), list{});
    // Destroying both maps brings back the fallbacks and the content table.
    destroy({40});
    destroy({41});
    EXPECT_EQ(request(), fallbacks);
}

TEST_F(system_fixture, entity_lights_wait_for_a_map_and_go_to_the_first) {
    create();
    // Entity 7 stands at -0.5, 20.7, and both lights are created before any map exists.
    env.place(7, -0.5f, 20.7f);
    create_light(7, 0xABCD, 3, -2);
    create_light(7, 0x1234, 0, 0);
    // With no map, the lights stay pending and nothing is uploaded.
    system.update(&system, 0.016);
    EXPECT_EQ(context()->pending.size(), 2u);
    EXPECT_TRUE(env.writes.empty());

    create_map(40, &map_a);
    create_map(41, &map_b);
    system.update(&system, 0.016);
    EXPECT_TRUE(context()->pending.empty());
    // Both components of entity 7 become one light with one link, in the first map.
    ASSERT_EQ(context()->links.size(), 1u);
    // Block row 1, column 0 of an 8-block-wide map; one light of both items.
    EXPECT_EQ(context()->links[0].light_id, 8u * 256);
    const global_light_map_record* first = context()->maps[0];
    const light_item* items = light_map_items(&first->lights, 8);
    ASSERT_EQ(first->lights.blocks[8].items.count, 2u);
    EXPECT_EQ(items[0].value, 0xABCDu);
    // -0.5 and 20.7 give cell 0, 20; the offsets then put the items at 3, 18 and 0, 20.
    EXPECT_EQ(items[0].x, 3);
    EXPECT_EQ(items[0].y, 18);
    EXPECT_EQ(items[1].x, 0);
    EXPECT_EQ(items[1].y, 20);
    // The second map receives nothing.
    EXPECT_EQ(context()->maps[1]->lights.items.top, 0u);

    // One upload of the used prefix and the whole table; nothing when nothing changed.
    const auto item_writes = env.writes_to(first->item_buffer);
    ASSERT_EQ(item_writes.size(), 1u);
    // The write starts at offset 0 and covers 32 bytes for two 8-byte items, because the item pool
    // allocates in 32-byte units. The block table goes up whole.
    EXPECT_EQ(item_writes[0].bytes.size(), 32u);
    EXPECT_EQ(item_writes[0].offset, 0u);
    ASSERT_EQ(env.writes_to(first->block_buffer).size(), 1u);
    EXPECT_EQ(env.writes_to(first->block_buffer)[0].bytes.size(), 256u);
    system.update(&system, 0.016);
    // The third update changes nothing, so the write count stays at 2.
    EXPECT_EQ(env.writes.size(), 2u);
}

TEST_F(system_fixture, entity_lights_outside_the_map_get_none) {
    create();
    create_map(40, &map_a); // 128 x 64 cells
    struct {
        f32 x, y;
    } places[] = {{-1.5f, 3.0f}, {3.0f, -20.0f}, {128.0f, 3.0f}, {3.0f, 64.0f}, {1e9f, 0.0f}, {NAN, 1.0f}};
    u16 entity = 10;
    for (const auto& p : places) {
        env.place(entity, p.x, p.y);
        create_light(entity++, 5, 0, 0);
    }
    system.update(&system, 0.0);
    // Every entity still gets a link, with id 0 meaning no light, and no block holds an item.
    ASSERT_EQ(context()->links.size(), 6u);
    for (const entity_light_link& link : context()->links)
        EXPECT_EQ(link.light_id, 0u) << "entity " << link.entity;
    for (const light_block_ref& ref : context()->maps[0]->lights.block_table)
        EXPECT_EQ(ref.count, 0u);
}

TEST_F(system_fixture, many_entries_of_one_entity_make_one_light) {
    per_block = 1024;
    create();
    create_map(40, &map_a);
    env.place(9, 20.0f, 20.0f);
    // 600 components on one entity, more than the 256 ids a block can give, still become a single
    // light.
    for (u32 i = 0; i < 600; ++i)
        create_light(9, i, (u16)i, 0);
    system.update(&system, 0.0);
    ASSERT_EQ(context()->links.size(), 1u);
    const u32 id = context()->links[0].light_id;
    // 20, 20 lies in block column 1, row 1 of the 8-block-wide map, which is block 9.
    EXPECT_EQ(id, 9u * 256);
    EXPECT_EQ(context()->maps[0]->lights.block_table[9].count, 600u);
}

TEST_F(system_fixture, a_destroy_call_handles_every_id) {
    create();
    create_map(40, &map_a);
    create_map(41, &map_b);
    env.place(7, 20.0f, 20.0f);
    create_light(7, 1, 0, 0);
    system.update(&system, 0.0);
    create_light(8, 2, 0, 0); // still pending
    ASSERT_EQ(context()->links.size(), 1u);
    // One destroy call names a map, a linked light and a still-pending light.
    destroy({41, 7, 8});
    EXPECT_EQ(context()->maps.size(), 1u);
    EXPECT_TRUE(context()->links.empty());
    EXPECT_TRUE(context()->pending.empty());
    // The linked light's items leave block 9 of the surviving map.
    EXPECT_EQ(context()->maps[0]->lights.block_table[9].count, 0u);
}

TEST_F(system_fixture, links_never_reach_a_map_that_did_not_issue_them) {
    create();
    create_map(40, &map_a);
    env.place(7, 20.0f, 20.0f);
    create_light(7, 1, 0, 0);
    system.update(&system, 0.0);
    destroy({40});
    // Entity 7's link still holds id 9 * 256 from map 40, which is now gone. The new map has the
    // same size.
    create_map(41, &map_a);
    const u32 id =
        global_light_component_system_add_lights(&system, std::vector<light_item>{item(9)}.data(), 1, 9);
    // The new map hands out the same id to a light that does not belong to entity 7.
    EXPECT_EQ(id, 9u * 256);
    destroy({7});
    // Destroying entity 7 must leave that light in place, since the link came from another map.
    EXPECT_EQ(context()->maps[0]->lights.block_table[9].count, 1u);
}

TEST_F(system_fixture, the_light_interface_queues_and_marks_for_upload) {
    create();
    const light_item one = item(4);
    EXPECT_EQ(global_light_component_system_add_lights(&system, &one, 1, 0), 0u); // no map yet
    create_map(40, &map_a);
    global_light_map_record* m = context()->maps[0];
    m->queue.clear();
    std::memset(m->queued.data, 0, m->queued.count);
    const u32 id = global_light_component_system_add_lights(&system, &one, 1, 0);
    EXPECT_EQ(id, 1u); // block 0's first light is not "no light"
    // Block 0 is a corner, so it queues 4 blocks.
    EXPECT_EQ(m->queue.size(), 4u);
    EXPECT_EQ(m->upload_pending, 1);
    // The update uploads and clears the flag, as the 0 below shows.
    system.update(&system, 0.0);
    m->queue.clear();
    std::memset(m->queued.data, 0, m->queued.count);
    // An absent id queues nothing and marks nothing for upload.
    global_light_component_system_remove_light(&system, id + 1); // not there
    EXPECT_TRUE(m->queue.empty());
    EXPECT_EQ(m->upload_pending, 0);
    global_light_component_system_remove_light(&system, id);
    EXPECT_EQ(m->queue.size(), 4u);
    EXPECT_EQ(m->upload_pending, 1);
}

TEST_F(system_fixture, changed_cells_prepare_frame_and_enabling) {
    create();
    create_map(40, &map_a);
    global_light_map_record* m = context()->maps[0];
    auto* as_system = (global_light_component_system*)&system;
    // The first four frames work off the 32 blocks; nothing is visible.
    global_light_component_system_dispatch(as_system, 0, 0, 0, 0);
    EXPECT_EQ(env.dispatched.size(), 32u);
    const u32 changed[] = {9};
    // 99 is not a map's entity, so nothing is queued.
    global_light_component_system_update_cells(as_system, 99, changed, 1); // not a map
    EXPECT_TRUE(m->queue.empty());
    // Block 9's 3 x 3 neighbourhood gives 9 entries.
    global_light_component_system_update_cells(as_system, 40, changed, 1);
    EXPECT_EQ(m->queue.size(), 9u);

    // Re-queueing keeps the bits: block 9's neighbours are still set, the rest clear.
    global_light_component_system_prepare_frame(as_system);
    // The queue is replaced by all 32 blocks, not added to: it held 9 entries before.
    EXPECT_EQ(m->queue.size(), 32u);
    global_light_component_system_update_cells(as_system, 40, changed, 1);
    // Block 9's neighbours still have their bits set, so nothing is added.
    EXPECT_EQ(m->queue.size(), 32u);
    const u32 corner[] = {31};
    global_light_component_system_update_cells(as_system, 40, corner, 1);
    // Corner 31's neighbours 22, 23, 30 and 31 have clear bits, so each is added again, giving 36.
    EXPECT_EQ(m->queue.size(), 36u);

    const u8 off = 0, on = 1;
    const u16 ids[] = {40};
    system.set_enabled(&system, ids, 1, 0, &off);
    env.dispatched.clear();
    global_light_component_system_dispatch(as_system, 0, 8, 0, 4);
    // With map 40 disabled, dispatch sends nothing and all 36 entries stay queued.
    EXPECT_TRUE(env.dispatched.empty());
    EXPECT_EQ(m->queue.size(), 36u);
    system.set_enabled(&system, ids, 1, 0, &on);
    global_light_component_system_dispatch(as_system, 0, 8, 0, 4);
    // Visible with their bit: 0-2, 8-10, 16-18, 22, 23, 30, 31 (13, taking 17 entries); the
    // budget left, 23, takes the 19 remaining entries from the tail.
    EXPECT_EQ(env.dispatched.size(), 13u + 19u);
    EXPECT_TRUE(m->queue.empty());
}

TEST_F(system_fixture, a_pipeline_that_loads_late_is_found_at_dispatch) {
    // The pipeline lookup fails at creation.
    env.with_pipeline = false;
    create();
    create_map(40, &map_a);
    auto* as_system = (global_light_component_system*)&system;
    global_light_component_system_dispatch(as_system, 0, 8, 0, 4);
    // Without a pipeline nothing is recorded, and all 32 blocks stay queued.
    EXPECT_TRUE(env.calls.empty());
    EXPECT_EQ(context()->maps[0]->queue.size(), 32u);
    env.with_pipeline = true;
    global_light_component_system_dispatch(as_system, 0, 8, 0, 4);
    EXPECT_EQ(env.dispatched.size(), 32u);
    EXPECT_EQ(env.calls[0], "set_pipeline");
}

TEST_F(system_fixture, destroy_releases_every_resource) {
    create();
    create_map(40, &map_a);
    create_map(41, &map_b);
    global_light_component_system_destroy(&system);
    std::vector<u64> buffers = env.destroyed_buffers, textures = env.destroyed_textures;
    // The copies are sorted because release order is not part of the check.
    std::sort(buffers.begin(), buffers.end());
    std::sort(textures.begin(), textures.end());
    EXPECT_EQ(buffers, (std::vector<u64>{100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(textures, (std::vector<u64>{200, 201, 202, 203, 204, 205}));
    // The context is already released, so TearDown's second destroy sees a null context, which
    // a_null_context_is_accepted shows is allowed.
    system.context = nullptr;
}

TEST(global_light_system, a_null_context_is_accepted) {
    light_env env;
    // A zeroed record, so its context is null.
    entity_component_system record{};
    global_light_component_system_destroy(&record);
    global_light_component_system_dispatch((global_light_component_system*)&record, 0, 1, 0, 1);
    // add_lights returns 0, and no call reaches the render double.
    EXPECT_EQ(global_light_component_system_add_lights(&record, nullptr, 1, 0), 0u);
    EXPECT_TRUE(env.calls.empty());
    EXPECT_TRUE(env.destroyed_buffers.empty());
}

} // namespace
