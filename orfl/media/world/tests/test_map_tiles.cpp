// The map tile system against recording render, entity and archive doubles and a hand-made map.
// Expected picks come from the reference PCG32 (seeded the srandom way) worked outside the code.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/entity_render/visibility.h"
#include "orfl/media/world/map_tiles.h"
#include "standin/common/map_tile_items.h"

// Entry point of the item-reader fuzz target; FuzzSeedsReplay calls it on each corpus seed and on
// cut-down copies, and expects 0 every time.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// What the tile system asked the model system for, read back by the tests; tiles_env resets it so
// no count carries over from an earlier test.
struct model_calls {
    // Counts get_model_buffers calls: two rebuild_entities calls with two models give 2, so one
    // query per rebuild, and a system without tile models gives 0.
    u32 buffer_queries = 0;
    // Last layout asked for; RenderByKind expects 2, the value get_entity_model writes, so the
    // layout reaches get_model_buffers unchanged.
    u32 layout = 0;
};
// A global, because the model getters below are free functions with no context to record into.
model_calls g_model;

} // namespace

// The model system's getters as the tile system sees them: entity e draws 36 indices from e × 10.
void model_component_system_get_entity_model(model_component_system*, u16 entity, u32 out[5], u8* layout) {
    // Each entity draws 36 indices starting at entity × 10 with vertex offset −entity, so entity
    // 100 shows up in the render log as "draw 36 … 1000 -100 …".
    out[0] = 36;
    out[1] = 0;
    out[2] = entity * 10u;
    // The signed offset goes through memcpy into the u32 slot, which keeps its bit pattern; the
    // draw log then prints it back as −100.
    const i32 vertex = -(i32)entity;
    std::memcpy(&out[3], &vertex, 4);
    out[4] = 0;
    // Written only when the caller passes a pointer.
    if (layout != nullptr) *layout = 2;
}
// Records the query and answers with index buffer 77 and vertex buffer 78 over three streams;
// RenderByKind expects these as "buffers 77@-" and "buffers 78@8 78@16 78@24", followed by the
// tile buffer.
void model_component_system_get_model_buffers(model_component_system*, u32 layout, u64* index, u64* vertex,
                                              const u64** offsets, u64* count) {
    // Static, because the caller gets only a pointer to the offsets and may read it after this
    // call returns.
    static const u64 streams[3] = {8, 16, 24};
    g_model.buffer_queries++;
    g_model.layout = layout;
    *index = 77;
    *vertex = 78;
    *offsets = streams;
    *count = 3;
}

namespace {

// Bit 21 marks a cell solid; the low bits pick the material row, and row 1 holds ROCK_HASH.
// UnknownCellMaterialsAreEmpty shows that a word of 1 without bit 21 counts as empty.
constexpr u32 ROCK = 1 | 1u << 21; // material 1, solid
// Written into the two material rows of the game database, and ROCK_HASH is the material every
// item() names.
const u64 AIR_HASH = km_hash("air", 3);
const u64 ROCK_HASH = km_hash("rock", 4);

// Swaps recording functions into the global render, entity and archive tables and keeps what they
// did; `cur` exists because only captureless lambdas convert to the tables' function pointers.
struct tiles_env {
    static tiles_env* cur;
    // Member initializers run before the constructor body, so the saved tables are the ones from
    // before the swap, and the destructor puts them back.
    render_api saved_render = g_render_api;
    entity_api saved_entity = g_entity_api;
    ozk_api saved_ozk = g_ozk_api;

    struct write {
        u64 buffer, offset;
        std::vector<u8> bytes;
    };
    // Buffer id = index + 1, so an id of 0 never names a buffer.
    std::vector<std::vector<u8>> buffers;
    std::vector<write> writes;
    // Writes that would run past the buffer's end are counted here and neither copied nor logged.
    u32 refused = 0, destroyed_buffers = 0;
    // Render calls as text, in call order; RenderByKind compares the whole sequence.
    std::vector<std::string> log;
    // Holds each archive entry's bytes, and the entries point into them; when the outer vector
    // grows, the inner vectors are moved, which keeps their data pointers.
    std::vector<std::vector<u8>> files;
    std::vector<archive_index_entry> entries;
    // Entity ids are handed out from 100 upward, so the first tile model's entity is 100, the
    // second's 101, and so on.
    u16 next_entity = 100;
    std::vector<u64> created_models;
    std::vector<u16> disabled, destroyed_entities;
    // 208 zero bytes; the constructor stores the material-row pointer at byte 144 and the row
    // count, 2, at byte 200.
    std::vector<u8> database = std::vector<u8>(208, 0);
    // Two 680-byte material rows, with each row's name hash at byte 56: row 0 air, row 1 rock.
    std::vector<u8> materials = std::vector<u8>(2 * 680, 0);

    tiles_env() {
        cur = this;
        // The model-call record is global, so it is cleared for each fixture.
        g_model = {};
        g_render_api.render_render_thread_get_pipeline = [](render_thread*, u64 hash) {
            // Tagging the hash with 1 keeps the pointer non-null and lets a test build the
            // expected value as km_hash(name) | 1.
            return (render_pipeline*)(hash | 1);
        };
        g_render_api.render_render_thread_create_buffer = [](render_thread*, const render_buffer_desc* d) {
            // Fresh buffers are filled with 0xEE so unwritten bytes stand out; returning the new
            // size gives 1-based ids.
            cur->buffers.emplace_back(d->size, 0xEE);
            return (u64)cur->buffers.size();
        };
        g_render_api.render_render_thread_destroy_buffer = [](render_thread*, u64) {
            cur->destroyed_buffers++;
        };
        g_render_api.render_render_thread_write_buffer = [](render_thread*, u64 b, const void* data, u64 size,
                                                            u64 offset) {
            // at() throws on an id this table never handed out.
            std::vector<u8>& buf = cur->buffers.at(b - 1);
            if (offset + size > buf.size()) {
                cur->refused++;
                return;
            }
            std::memcpy(buf.data() + offset, data, size);
            cur->writes.push_back({b, offset, std::vector<u8>((const u8*)data, (const u8*)data + size)});
        };
        g_render_api.render_render_thread_set_pipeline = [](render_thread*, render_pipeline* p, u32 wire) {
            // The third argument is logged as given; RenderByKind sees 1 for kind 1 and 0 for kind
            // 4, following the fourth render argument.
            cur->log.push_back("pipeline " + std::to_string((u64)p) + " " + std::to_string(wire));
        };
        g_render_api.render_render_thread_write_constants = [](render_thread*, render_pipeline*, u32 one,
                                                               const void* data, u32 size, u32 offset) {
            // Only the first 4 bytes are read, so every constant write the tests expect has size
            // 4.
            u32 v;
            std::memcpy(&v, data, 4);
            cur->log.push_back("constant " + std::to_string(offset) + " " + std::to_string(v) + " " +
                               std::to_string(size) + " " + std::to_string(one));
        };
        g_render_api.render_render_thread_set_buffer = [](render_thread*, const u64* b, u32,
                                                          const u64* offsets, u64 count) {
            std::string s = "buffers";
            for (u64 i = 0; i < count; ++i)
                s += " " + std::to_string(b[i]) + "@" + (offsets ? std::to_string(offsets[i]) : "-");
            cur->log.push_back(s);
        };
        g_render_api.render_render_thread_draw_indexed = [](render_thread*, u32 indices, u32 instances,
                                                            u32 first, i32 vertex, u32 first_instance) {
            cur->log.push_back("draw " + std::to_string(indices) + " " + std::to_string(instances) + " " +
                               std::to_string(first) + " " + std::to_string(vertex) + " " +
                               std::to_string(first_instance));
        };
        g_entity_api.entity_entity_manager_get_system = [](entity_manager*, const hashed_name* name,
                                                           entity_component_system* out) {
            // Every lookup succeeds and returns a zeroed system that carries the requested name.
            std::memset(out, 0, sizeof(*out));
            out->name = *name;
            return true;
        };
        g_entity_api.entity_entity_manager_create_entity = [](entity_manager*, const entity_create_record* r,
                                                              u32 count, i64) {
            // The tile system must create each entity alone, with a single 8-byte MODEL_KEY entry
            // holding the model's name hash.
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(r->entry_count, 1);
            EXPECT_EQ(r->entries[0].component_key, MODEL_KEY);
            EXPECT_EQ(r->entries[0].size, 8);
            u64 hash;
            std::memcpy(&hash, r->entries[0].data, 8);
            cur->created_models.push_back(hash);
            return cur->next_entity++;
        };
        g_entity_api.entity_entity_manager_enable_entities = [](entity_manager*, const u16* ids, u64 count,
                                                                i64, const u8* on) {
            for (u64 i = 0; i < count; ++i)
                if (*on == 0) cur->disabled.push_back(ids[i]);
        };
        g_entity_api.entity_entity_manager_destroy_entities = [](entity_manager*, const u16* ids, u64 count) {
            cur->destroyed_entities.insert(cur->destroyed_entities.end(), ids, ids + count);
        };
        g_ozk_api.ozk_archive_index_directory = [](ozk_archive*, const char* dir, u32 kind,
                                                   archive_index_entry* out, u64 capacity) -> u64 {
            EXPECT_STREQ(dir, "map/map_tiles/");
            EXPECT_EQ(kind, 2u);
            // Copies up to capacity entries but returns the full count.
            for (u64 i = 0; i < capacity && i < cur->entries.size(); ++i)
                out[i] = cur->entries[i];
            return cur->entries.size();
        };
        // Material row 0 is air and row 1 is rock, so a cell's material index 1 resolves to
        // ROCK_HASH.
        std::memcpy(materials.data() + 56, &AIR_HASH, 8);
        std::memcpy(materials.data() + 680 + 56, &ROCK_HASH, 8);
        const u8* rows = materials.data();
        const u64 count = 2;
        std::memcpy(database.data() + 144, &rows, 8);
        std::memcpy(database.data() + 200, &count, 8);
    }
    // Puts the original tables back and clears `cur`, so no later test calls into a destroyed
    // environment.
    ~tiles_env() {
        g_render_api = saved_render;
        g_entity_api = saved_entity;
        g_ozk_api = saved_ozk;
        cur = nullptr;
    }

    // Serialises the items into one archive file under map/map_tiles/; each fixture's create()
    // adds exactly one.
    void add_file(const std::vector<map_tile_item_desc>& items) {
        files.push_back(map_tile_items_write(items));
        archive_index_entry e{};
        e.size = files.back().size();
        e.data = files.back().data();
        entries.push_back(e);
    }
};
tiles_env* tiles_env::cur = nullptr;

// A map of bw × bh blocks, all cells empty.
struct test_map {
    std::vector<u32> cells;
    map_record record{};
    // 256 cells per block, all 0, which the tile system treats as empty.
    test_map(u32 bw, u32 bh) : cells((u64)bw * bh * 256, 0) {
        record.cells = cells.data();
        record.width = bw * 16;
        record.height = bh * 16;
        record.blocks_per_row = bw;
        record.block_rows = bh;
        record.block_count = bw * bh;
        record.cell_count = bw * bh * 256;
    }
    // Goes through map_cell_index, so (x, y) lands in the map's block order; a block's own cells
    // are numbered y × 16 + x.
    void set(u32 x, u32 y, u32 word) { cells[map_cell_index(&record, x, y)] = word; }
};

// One item made of rock with the given model name, slot and weight; f15 and f14 end up as bits
// 0x8000 and 0x4000 of the entity constant in RenderByKind.
map_tile_item_desc item(const char* model, u32 slot, u32 weight, u8 f15 = 0, u8 f14 = 0) {
    return {model, {ROCK_HASH}, weight, f15, f14, slot};
}

class MapTiles : public ::testing::Test {
  protected:
    tiles_env env;
    // Filled in by map_tiles_component_system_create; its context is the map_tiles_context that
    // ctx() reads back.
    entity_component_system record{};
    map_tiles_context* ctx() { return (map_tiles_context*)record.context; }
    map_tiles_component_system* sys() { return (map_tiles_component_system*)&record; }

    void create(const std::vector<map_tile_item_desc>& items) {
        env.add_file(items);
        world_system_config config{};
        config.thread = (render_thread*)0x10;
        config.manager = (entity_manager*)0x20;
        config.archive = (void*)0x30;
        config.game_database = env.database.data();
        // A zero byte passed as the create call's third argument.
        const u8 reserved = 0;
        map_tiles_component_system_create(&record, &config, &reserved);
        // A failed ASSERT here only leaves this helper; the test body goes on running.
        ASSERT_NE(record.context, nullptr);
    }
    void add_map(test_map& map, u16 entity = 5) {
        const map_record* p = &map.record;
        // The component data is a pointer to the map_record, so the entry's size is 8, not
        // sizeof(map_record).
        component_entry entry{MAP_KEY, 8, 0, &p};
        component_create_record r{};
        r.entity_id = entity;
        r.entries = &entry;
        r.entry_count = 1;
        record.create_components(&record, &r, 1);
    }
    // Safe after a test's own destroy only if that test then sets context to null, as
    // EntitiesAreCreatedDisabledOnceAndDestroyed does.
    void TearDown() override { map_tiles_component_system_destroy(&record); }
};

// The golden block: cells (4..7, 8) rock in a one-block map; slot 0 has one tile, slot 1 three
// weighted tiles, slot 6 one tile.
const std::vector<map_tile_item_desc> k_golden_items = {
    item("tiles/top", 0, 1),          item("tiles/b", 1, 1), item("tiles/c", 1, 3), item("tiles/e", 1, 2),
    item("tiles/corner", 6, 5, 1, 1),
};
// How the bytes come about (worked out apart from the system, with a PCG32 written from the
// reference: srandom(0, 123) leaves state 247 × 6364136223846793005 + 247 = 0x371297B4E43DB562):
// - the four rock cells are 132..135 (row 8, columns 4..7); one draw per cell and slot, slot s cell c
//   taking draw 256 × s + c;
// - slot 0 (empty above): all four cells, its single tile "top" (model 0);
// - slot 1 (empty below): weights b 1, c 3, e 2 (models 1, 2, 3), the previous pick left out:
//     cell 132: draw 388 = 2742846327, mod 6 = 3; b 1, c 1 + 3 > 3 -> c;
//     cell 133: draw 389 = 632872973, mod (6 - 3) = 2; b 1, e 1 + 2 > 2 -> e;
//     cell 134: draw 390 = 2169045190, mod (6 - 2) = 2; b 1, c 1 + 3 > 2 -> c;
//     cell 135: draw 391 = 4263227037, mod (6 - 3) = 0; b 1 > 0 -> b;
// - slot 6 (empty left and above): only cell 132, its single tile "corner" (model 4);
// sorted by model, then cell: 0: 132..135; 1: 135; 2: 132, 134; 3: 133; 4: 132.
const std::vector<u8> k_golden_bytes = {132, 133, 134, 135, 135, 132, 134, 133, 132};

TEST_F(MapTiles, RecordAndSetUp) {
    create(k_golden_items);
    EXPECT_STREQ(record.name.name, "MAP_TILES_SYSTEM");
    EXPECT_EQ(record.name.hash, km_hash("MAP_TILES_SYSTEM", 16));
    u64 n = 7;
    EXPECT_EQ(record.get_component_types(&record, &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(record.post_create, nullptr);
    EXPECT_NE(record.update, nullptr);
    EXPECT_NE(record.set_enabled, nullptr);
    ASSERT_EQ(ctx()->models.size(), 5u);
    EXPECT_EQ(ctx()->models[4].name_hash, km_hash("tiles/corner", 12));
    EXPECT_EQ(ctx()->models[4].flag15, 1);
    // Choice tables are indexed material × 12 + slot; material 1, slot 1 holds b 1 + c 3 + e 2 =
    // 6.
    const tile_choice_table& slot1 = ctx()->choices[1 * 12 + 1];
    EXPECT_EQ(slot1.total, 6u);
    EXPECT_TRUE(ctx()->choices[0 * 12 + 1].entries.empty()); // material 0 got nothing
}

TEST_F(MapTiles, SameNameAddsItsWeightPerSlot) {
    // The name "a" appears twice in slot 0, so its weights add to 2 + 4 = 6 and b's 3 brings the
    // total to 9; a in slot 5 stays a separate table of 7, and only two distinct models exist.
    create({item("a", 0, 2), item("b", 0, 3), item("a", 0, 4), item("a", 5, 7)});
    ASSERT_EQ(ctx()->models.size(), 2u);
    const tile_choice_table& t0 = ctx()->choices[12 + 0];
    ASSERT_EQ(t0.entries.size(), 2u);
    EXPECT_EQ(t0.entries[0].model, 0u);
    EXPECT_EQ(t0.entries[0].weight, 6u);
    EXPECT_EQ(t0.total, 9u);
    EXPECT_EQ(ctx()->choices[12 + 5].total, 7u);
}

TEST_F(MapTiles, GoldenBlockAndRebuildWritesTheSameBytes) {
    create(k_golden_items);
    test_map map(1, 1);
    for (u32 x = 4; x < 8; ++x)
        map.set(x, 8, ROCK);
    add_map(map);
    ASSERT_EQ(env.buffers.size(), 1u);
    // The buffer for a one-block map is 256 bytes, matching the block's 256 cells.
    EXPECT_EQ(env.buffers[0].size(), 256u);
    EXPECT_TRUE(env.writes.empty()); // nothing until built
    record.update(&record, 0.0);
    ASSERT_EQ(env.writes.size(), 1u);
    EXPECT_EQ(env.writes[0].offset, 0u);
    EXPECT_EQ(env.writes[0].bytes, k_golden_bytes);
    const tile_block_state& s = ctx()->maps[0].blocks[0];
    const u16 models[] = {0, 1, 2, 3, 4};
    const u8 counts[] = {4, 1, 2, 1, 1, 0};
    EXPECT_EQ(0, std::memcmp(s.models, models, sizeof(models)));
    EXPECT_EQ(0, std::memcmp(s.counts, counts, sizeof(counts)));
    // Nine tile bytes take 16, and one tile takes 8 in the next test, so a block's range is
    // rounded up to a multiple of 8.
    EXPECT_EQ(s.size, 16u);

    const u32 block = 0;
    // Rebuilding the same block draws the same random numbers, so the bytes match and land at the
    // same offset.
    map_tiles_component_system_update_cells(sys(), 5, &block, 1);
    ASSERT_EQ(env.writes.size(), 2u);
    EXPECT_EQ(env.writes[1].offset, 0u);
    EXPECT_EQ(env.writes[1].bytes, k_golden_bytes);
    EXPECT_EQ(env.refused, 0u);
}

TEST_F(MapTiles, NeighboursNeverRepeatThePreviousPick) {
    // With two tiles of weight 1 and the previous pick left out, picks must alternate along the
    // row of cells 48..63.
    create({item("a", 0, 1), item("b", 0, 1)});
    test_map map(1, 1);
    for (u32 x = 0; x < 16; ++x)
        map.set(x, 3, ROCK);
    add_map(map);
    record.update(&record, 0.0);
    ASSERT_EQ(env.writes.size(), 1u);
    const tile_block_state& s = ctx()->maps[0].blocks[0];
    ASSERT_EQ(s.counts[0] + s.counts[1], 16);
    // Cells of one model never sit side by side.
    const std::vector<u8>& b = env.writes[0].bytes;
    for (u32 k = 0; k < 2; ++k) {
        const u32 first = k == 0 ? 0 : s.counts[0];
        // Each model's cells form a sorted run in the bytes; a gap of at least 2 means no two of
        // them are neighbours.
        for (u32 i = first + 1; i < first + s.counts[k]; ++i)
            EXPECT_GT(b[i] - b[i - 1], 1) << i;
    }
}

TEST_F(MapTiles, SingleTileGoesToEveryMatchingCell) {
    create({item("only", 3, 9)});
    test_map map(1, 1);
    for (u32 y = 2; y < 6; ++y)
        map.set(9, y, ROCK); // a column: its right side is open
    add_map(map);
    record.update(&record, 0.0);
    ASSERT_EQ(env.writes.size(), 1u);
    // Cells (9, 2..5) are 9 + 16y: 41, 57, 73, 89.
    EXPECT_EQ(env.writes[0].bytes, (std::vector<u8>{41, 57, 73, 89}));
}

TEST_F(MapTiles, UnknownCellMaterialsAreEmpty) {
    create({item("only", 0, 1)});
    test_map map(1, 1);
    map.set(2, 2, 7 | 1u << 21); // material 7: the database has 2
    map.set(3, 3, ROCK);
    map.set(3, 2, 1); // rock without the solid bit
    add_map(map);
    record.update(&record, 0.0);
    ASSERT_EQ(env.writes.size(), 1u);
    // Only (3, 3) is solid rock; the cell above it, (3, 2), counts as empty, so slot 0 gets cell 3
    // × 16 + 3 = 51.
    EXPECT_EQ(env.writes[0].bytes, (std::vector<u8>{51}));
}

TEST_F(MapTiles, LeftEdgeTakesTheBlocksOwnColumn15) {
    create({item("left", 2, 1)});
    // Destroying the component at the end of each pass lets the second pass add entity 6 afresh.
    for (u32 wall : {0u, ROCK}) {
        test_map map(1, 1);
        map.set(0, 4, ROCK);
        map.set(15, 4, wall);
        add_map(map, 6);
        record.update(&record, 0.0);
        // An open column 15 opens the left side of column 0; a solid one closes it and is itself
        // open to its left.
        ASSERT_FALSE(env.writes.empty());
        // Open wall: cell (0, 4) = 64 takes the tile. Solid wall: column 0 is closed and the tile
        // moves to (15, 4) = 79, open towards the empty column 14.
        EXPECT_EQ(env.writes.back().bytes, (std::vector<u8>{(u8)(wall == 0 ? 64 : 79)})) << wall;
        const u16 id = 6;
        record.destroy_components(&record, &id, 1);
    }
}

TEST_F(MapTiles, BlockWithoutTilesGivesItsRangeBackAndIsNotDrawn) {
    create({item("only", 0, 1)});
    // Two blocks side by side, each holding one rock cell with one tile and so an 8-byte range.
    test_map map(2, 1);
    map.set(3, 3, ROCK);
    map.set(20, 3, ROCK);
    add_map(map);
    record.update(&record, 0.0);
    ASSERT_EQ(ctx()->maps[0].blocks[0].size, 8u);
    map.set(3, 3, 0);
    const u32 block = 0;
    map_tiles_component_system_update_cells(sys(), 5, &block, 1);
    EXPECT_EQ(ctx()->maps[0].blocks[0].size, 0u);
    EXPECT_EQ(ctx()->maps[0].blocks[0].counts[0], 0);
    map_tiles_component_system_rebuild_entities(sys());
    tile_rectangle view{};
    view.width_blocks = 2;
    view.height_blocks = 1;
    env.log.clear();
    // Kind 1 over both blocks: block 0 now has no tiles, so only block 1 may issue a draw.
    map_tiles_component_system_render(sys(), 1, &view, 0, 0);
    u32 draws = 0;
    for (const std::string& l : env.log)
        draws += l.rfind("draw ", 0) == 0;
    EXPECT_EQ(draws, 1u); // block 1 only
    // The freed range is reused by the next block that needs 8 bytes.
    map.set(5, 5, ROCK);
    map_tiles_component_system_update_cells(sys(), 5, &block, 1);
    // Block 0 gets 8 bytes again, and the test expects offset 0, the range it gave back.
    EXPECT_EQ(ctx()->maps[0].blocks[0].offset, 0u);
}

TEST_F(MapTiles, ChangedBlocksRebuildTheirNeighbourhoodOnce) {
    create({item("only", 0, 1)});
    test_map map(3, 3);
    for (u32 b = 0; b < 9; ++b)
        map.set((b % 3) * 16 + 1, (b / 3) * 16 + 1, ROCK);
    add_map(map);
    record.update(&record, 0.0);
    ASSERT_EQ(env.writes.size(), 9u);
    struct row {
        std::vector<u32> changed;
        u64 builds;
    };
    // Builds per change: corner block 0 rebuilds 0, 1, 3 and 4; the centre rebuilds all 9; {0, 0,
    // 1} is the union of both neighbourhoods, 6 blocks each built once; 99 is off the map and
    // builds nothing.
    const row rows[] = {{{0}, 4}, {{8}, 4}, {{4}, 9}, {{0, 0, 1}, 6}, {{1}, 6}, {{99}, 0}};
    for (const row& r : rows) {
        env.writes.clear();
        map_tiles_component_system_update_cells(sys(), 5, r.changed.data(), (u32)r.changed.size());
        EXPECT_EQ(env.writes.size(), r.builds) << r.changed[0];
    }
    env.writes.clear();
    const u32 block = 4;
    // Entity 9 has no map component, so nothing is built.
    map_tiles_component_system_update_cells(sys(), 9, &block, 1); // another map entity
    EXPECT_TRUE(env.writes.empty());
}

TEST_F(MapTiles, ProgressiveBuildTakes64PositionsAFrameFromTheEnd) {
    create({item("only", 0, 1)});
    test_map map(10, 10);
    add_map(map);
    const map_tiles_map_record& m = ctx()->maps[0];
    // not_built is a bitset: bit b & 7 of byte b / 8, set while block b waits.
    auto built = [&](u32 b) { return (m.not_built[b / 8] & (1u << (b & 7))) == 0; };
    EXPECT_EQ(m.pending, 100u);
    const u32 changed = 0;
    // Building 0, 1, 10 and 11 here leaves pending at 100, since pending counts positions still to
    // visit, not blocks still unbuilt.
    map_tiles_component_system_update_cells(sys(), 5, &changed, 1); // builds 0, 1, 10, 11
    record.update(&record, 0.0);
    // One update visits the last 64 positions, 36..99, leaving 100 − 64 = 36; block 35 is still
    // waiting and block 12 was never touched.
    EXPECT_EQ(m.pending, 36u);
    EXPECT_TRUE(built(36) && built(99) && built(0) && built(11));
    EXPECT_FALSE(built(35) || built(12));
    const u16 id = 5;
    const u8 off = 0;
    // The fourth argument is a flag array; 0 disables entity 5.
    record.set_enabled(&record, &id, 1, 0, &off);
    record.update(&record, 0.0);
    EXPECT_EQ(m.pending, 36u); // disabled maps wait
    const u8 on = 1;
    record.set_enabled(&record, &id, 1, 0, &on);
    record.update(&record, 0.0);
    // Once re-enabled, the next update visits the remaining 36 positions.
    EXPECT_EQ(m.pending, 0u);
    for (u32 b = 0; b < 100; ++b)
        EXPECT_TRUE(built(b)) << b;
}

// Eight tiles for every other cell of a block in a one-block map: 1024 bytes for a 256-byte
// buffer. The block gets no range and draws nothing; nothing is written past the end.
TEST_F(MapTiles, BlockWithoutRoomInTheBufferDrawsNothing) {
    std::vector<map_tile_item_desc> items;
    for (u32 s = 0; s < 8; ++s)
        items.push_back(item("t", s, 1));
    create(items);
    test_map map(1, 1);
    // Checkerboard: 128 rock cells, each open on all sides, so all eight slots apply: 128 × 8 =
    // 1024 tile bytes.
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            if ((x + y) % 2 == 0) map.set(x, y, ROCK);
    add_map(map);
    record.update(&record, 0.0);
    // Neither a refused write nor a recorded one: the block is not given a range at all.
    EXPECT_EQ(env.refused, 0u);
    EXPECT_TRUE(env.writes.empty());
    EXPECT_EQ(ctx()->maps[0].blocks[0].size, 0u);
    EXPECT_EQ(ctx()->maps[0].blocks[0].counts[0], 0);
    map_tiles_component_system_rebuild_entities(sys());
    tile_rectangle view{};
    view.width_blocks = view.height_blocks = 1;
    env.log.clear();
    map_tiles_component_system_render(sys(), 1, &view, 0, 0);
    for (const std::string& l : env.log)
        EXPECT_NE(l.rfind("draw ", 0), 0u) << l;
}

// The same 1024 tiles of one model in a map with room: the count continues in further entries
// rather than wrapping at 255, and the draws cover every instance.
TEST_F(MapTiles, MoreThan255TilesOfOneModelStayCounted) {
    std::vector<map_tile_item_desc> items;
    for (u32 s = 0; s < 8; ++s)
        items.push_back(item("t", s, 1));
    create(items);
    // 4 × 4 blocks give a buffer with room; the pattern is drawn in block 0 only.
    test_map map(4, 4);
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            if ((x + y) % 2 == 0) map.set(x, y, ROCK);
    // Keep the neighbour blocks' edge cells out of the pattern: they are empty.
    add_map(map);
    const u32 block = 0;
    // Only block 0 and its neighbours are built; the neighbours hold no rock.
    map_tiles_component_system_update_cells(sys(), 5, &block, 1);
    const tile_block_state& s = ctx()->maps[0].blocks[0];
    u32 total = 0, k = 0;
    for (; k < MAP_TILE_BLOCK_MODELS && s.counts[k] != 0; ++k) {
        EXPECT_EQ(s.models[k], 0);
        total += s.counts[k];
    }
    EXPECT_EQ(k, 5u);
    // All eight items share the name "t" and so form one model; 1024 tiles split into four entries
    // of 255 and one of 1024 − 1020 = 4.
    EXPECT_EQ(s.counts[4], 1024 - 4 * 255);
    map_tiles_component_system_rebuild_entities(sys());
    tile_rectangle view{};
    view.width_blocks = view.height_blocks = 1;
    env.log.clear();
    map_tiles_component_system_render(sys(), 1, &view, 0, 0);
    std::vector<std::string> draws;
    for (const std::string& l : env.log)
        if (l.rfind("draw ", 0) == 0) draws.push_back(l);
    // One draw per count entry, each starting its instances where the previous one ended: 0, 255,
    // 510, 765, 1020.
    const std::vector<std::string> expected = {"draw 36 255 1000 -100 0", "draw 36 255 1000 -100 255",
                                               "draw 36 255 1000 -100 510", "draw 36 255 1000 -100 765",
                                               "draw 36 4 1000 -100 1020"};
    EXPECT_EQ(total, 1024u);
    EXPECT_EQ(draws, expected);
}

TEST_F(MapTiles, RenderByKind) {
    create(k_golden_items);
    test_map map(2, 2);
    // Local row 8, columns 4..7 of block 3, the golden shape, though at other map cells.
    for (u32 x = 20; x < 24; ++x)
        map.set(x, 24, ROCK); // block 3 (column 1, row 1)
    add_map(map);
    record.update(&record, 0.0);
    map_tiles_component_system_rebuild_entities(sys());
    EXPECT_EQ(g_model.layout, 2u);
    tile_rectangle view{};
    view.first_block_column = 1;
    view.first_block_row = 1;
    // The view starts at block (1, 1) and asks for 5 × 5 blocks; only block 3 lies inside the map.
    view.width_blocks = view.height_blocks = 5; // past the map: clipped
    const u64 opaque = km_hash("model_static_maptiles", 21) | 1;
    const u64 shadow = km_hash("model_static_maptiles_shadow", 28) | 1;
    env.log.clear();
    // Kind 1 uses the opaque pipeline and the model index buffer; the per-entity constant at
    // offset 8 is the entity id, 100 + model index.
    map_tiles_component_system_render(sys(), 1, &view, 1, 0);
    const std::vector<std::string> expected = {
        "pipeline " + std::to_string(opaque) + " 1",
        "buffers 77@-",
        "constant 4 " + std::to_string(16 | 16 << 16) + " 4 1",
        "constant 8 100 4 1",
        "buffers 78@8 78@16 78@24 1@0",
        "draw 36 4 1000 -100 0",
        "constant 8 102 4 1",
        "draw 36 2 1020 -102 4",
        "constant 8 103 4 1",
        "draw 36 2 1030 -103 6",
        "constant 8 " + std::to_string(104 | 0x8000 | 0x4000) + " 4 1",
        "draw 36 1 1040 -104 8",
    };
    EXPECT_EQ(env.log, expected);
    env.log.clear();
    // Kind 4 switches to the shadow pipeline and writes its last argument, 3, as the constant at
    // offset 0.
    map_tiles_component_system_render(sys(), 4, &view, 0, 3);
    ASSERT_GE(env.log.size(), 2u);
    EXPECT_EQ(env.log[0], "pipeline " + std::to_string(shadow) + " 0");
    EXPECT_EQ(env.log[1], "constant 0 3 4 1");
    // These kinds are ignored: not even a pipeline is set.
    for (i32 kind : {0, 3, 5, 6, 7}) {
        env.log.clear();
        map_tiles_component_system_render(sys(), kind, &view, 0, 0);
        EXPECT_TRUE(env.log.empty()) << kind;
    }
}

TEST_F(MapTiles, EntitiesAreCreatedDisabledOnceAndDestroyed) {
    create({item("a", 0, 1), item("b", 1, 1)});
    // A second rebuild creates no further entities, yet it queries the model buffers again.
    map_tiles_component_system_rebuild_entities(sys());
    map_tiles_component_system_rebuild_entities(sys());
    EXPECT_EQ(env.created_models, (std::vector<u64>{km_hash("a", 1), km_hash("b", 1)}));
    EXPECT_EQ(env.disabled, (std::vector<u16>{100, 101}));
    EXPECT_EQ(g_model.buffer_queries, 2u);
    u16 ids[4] = {};
    // Returns the full count, 2, but writes only as many ids as the capacity of 1 allows.
    EXPECT_EQ(map_tiles_component_system_get_entities(sys(), ids, 1), 2u);
    EXPECT_EQ(ids[0], 100);
    EXPECT_EQ(ids[1], 0);
    test_map map(1, 1);
    add_map(map);
    // Destroys both entities and the map's single buffer; the context is then cleared so
    // TearDown's destroy does nothing.
    map_tiles_component_system_destroy(&record);
    record.context = nullptr;
    EXPECT_EQ(env.destroyed_entities, (std::vector<u16>{100, 101}));
    EXPECT_EQ(env.destroyed_buffers, 1u);
}

TEST_F(MapTiles, WithoutTileModelsTheModelSystemIsNotAskedForLayout255) {
    create({});
    map_tiles_component_system_rebuild_entities(sys());
    EXPECT_EQ(g_model.buffer_queries, 0u);
    // Without models there is no layout to ask about, and the stream offsets hold a single 0.
    EXPECT_EQ(ctx()->stream_offsets, (std::vector<u64>{0}));
}

TEST_F(MapTiles, DestroyComponentsMovesTheLastRecord) {
    create({item("a", 0, 1)});
    test_map a(1, 1), b(1, 1), c(1, 1);
    add_map(a, 1);
    add_map(b, 2);
    add_map(c, 3);
    const u16 ids[] = {1, 7, 1};
    // Entity 1 is removed and the last record, 3, takes its place; 7 is unknown, and the repeated
    // 1 no longer matches anything.
    record.destroy_components(&record, ids, 3);
    ASSERT_EQ(ctx()->maps.size(), 2u);
    EXPECT_EQ(ctx()->maps[0].entity, 3);
    EXPECT_EQ(ctx()->maps[1].entity, 2);
    EXPECT_EQ(env.destroyed_buffers, 1u);
}

TEST(MapTilesDestroy, NullContextIsFine) {
    entity_component_system record{};
    map_tiles_component_system_destroy(&record);
    // With a null context, neither call touches the record.
    map_tiles_component_system_update_cells((map_tiles_component_system*)&record, 1, nullptr, 0);
}

// Items of an archive entry: what is kept, and what is dropped.
TEST(MapTileItems, ReaderKeepsOnlySoundItems) {
    const u64 materials[2] = {AIR_HASH, ROCK_HASH};
    std::vector<u8> long_name = map_tile_items_write({item("x", 0, 1)});
    // The name starting at byte 16 is overwritten with 256 'n's, leaving it without a terminator.
    std::memset(long_name.data() + 16, 'n', 256);
    std::vector<u8> short_count = map_tile_items_write({item("x", 0, 1), item("y", 0, 1)});
    const u64 claimed = 1000;
    // The header claims 1000 items while only 2 follow: both are kept and the other 998 count as
    // dropped.
    std::memcpy(short_count.data(), &claimed, 8);
    struct row {
        const char* what;
        std::vector<u8> data;
        u64 size; // ~0: the data's size
        u64 kept, dropped;
    };
    // Slot 12 lies outside the 12 slots; a material hash outside the table drops the whole item;
    // the cut row gives the 16-byte header and two 528-byte items one byte less than they need.
    const std::vector<row> rows = {
        {"sound", map_tile_items_write({item("x", 11, 1), item("y", 0, 2)}), ~0ull, 2, 0},
        {"slot 12", map_tile_items_write({item("x", 12, 1), item("y", 0, 2)}), ~0ull, 1, 1},
        {"unknown material", map_tile_items_write({{"x", {ROCK_HASH, 99}, 1, 0, 0, 0}}), ~0ull, 0, 1},
        {"name without end", long_name, ~0ull, 0, 1},
        {"count past the size", short_count, ~0ull, 2, 998},
        {"last item cut short", map_tile_items_write({item("x", 0, 1), item("y", 0, 1)}), 16 + 528 + 527, 1,
         1},
        {"shorter than the header", std::vector<u8>(15, 0), ~0ull, 0, 0},
    };
    for (const row& r : rows) {
        archive_index_entry e{};
        e.data = r.data.data();
        e.size = r.size == ~0ull ? r.data.size() : r.size;
        std::vector<map_tile_item_view> out;
        // Returns how many items were dropped and appends the kept ones to out.
        EXPECT_EQ(map_tiles_read_items(&e, 1, materials, 2, &out), r.dropped) << r.what;
        EXPECT_EQ(out.size(), r.kept) << r.what;
    }
    std::vector<u8> ok = map_tile_items_write({{"x", {AIR_HASH, ROCK_HASH}, 5, 0, 0, 4}});
    archive_index_entry e{};
    e.data = ok.data();
    e.size = ok.size();
    std::vector<map_tile_item_view> out;
    map_tiles_read_items(&e, 1, materials, 2, &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].material_count, 2);
    // Material hashes become indices into the table given: ROCK_HASH is index 1.
    EXPECT_EQ(out[0].materials[1], 1);
    EXPECT_EQ(out[0].slot, 4u);
    EXPECT_EQ(out[0].weight, 5u);
    EXPECT_EQ(out[0].name_hash, km_hash("x", 1));
}

// The fuzz seeds, whole and cut short, go through the fuzz target's checks.
TEST(MapTileItems, FuzzSeedsReplay) {
    u32 seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KM_MAP_TILES_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        // Each seed is replayed whole, empty, one byte short of the header, one byte short of the
        // first item, and one byte short overall; a cut larger than the seed is skipped, including
        // bytes.size() − 1 when an empty seed wraps it around.
        for (const size_t cut : {bytes.size(), size_t(0), size_t(15), size_t(16 + 527), bytes.size() - 1})
            if (cut <= bytes.size()) {
                EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), cut), 0) << entry.path() << cut;
            }
        ++seeds;
    }
    // Fails if the corpus directory holds fewer than three seeds.
    EXPECT_GE(seeds, 3u);
}

} // namespace
