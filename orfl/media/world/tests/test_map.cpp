// The map system and the game-database lookups against recording render, texture and archive
// doubles, with databases from the shared builder.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/containers.h"
#include "km_sys/compress.h"
#include "km_sys/hash.h"
#include "media/render_resources.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/world/tests/test_map_snapshot.h"
#include "orfl/media/world/game_database.h"
#include "orfl/media/world/map.h"
#include "standin/common/game_database.h"
#include "standin/common/map_rows.h"
#include "core/tests/support/testkit.h"

// Fuzz entry point for the colour-grading combination; the seed replay test calls it with every
// prefix of each corpus file and expects 0 each time.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using testkit::hash_of;

// One render buffer as the doubles saw it; usage holds the descriptor's memory field and flags
// holds its usage field, so expectations on them compare those descriptor values.
struct buffer_record {
    u32 kind, usage, size, flags;
    std::vector<u8> bytes; // current contents: initial data, then every write
    // Set by destroy_buffer; the record stays in the vector so later handles keep their indices.
    bool destroyed = false;
};

// One write_buffer call; buffer is the 1-based handle, size and offset are in bytes.
struct write_record {
    u64 buffer, size, offset;
};

// Everything the render, texture and archive doubles observe during one test; the fixture owns it
// and the doubles reach it through g_rec.
struct recorder {
    std::vector<buffer_record> buffers; // handle = 1 + index
    std::vector<write_record> writes;
    std::vector<std::string> calls; // pipeline, constants and draw calls in order
    // Both texture load doubles answer 0 for any hash not in this map.
    std::map<u64, u16> textures;    // path hash -> handle
    // Archive contents by path hash; access_file_by_hash hands out pointers into these vectors, so
    // a file must not be replaced while the system may still read it.
    std::map<u64, std::vector<u8>> files;
    // Copy of the 72-byte header passed to load_texture_raw_from_data, and below it the pixels
    // that header pointed at.
    std::vector<u8> grading_header;
    std::vector<u8> grading_pixels;
    u32 grading_calls = 0;
};
// Set in SetUp and cleared in TearDown; the doubles dereference it without a check, so they may
// only run inside a MapSystem test.
recorder* g_rec = nullptr;

// The fake pipeline pointer is the name's hash with bit 0 set, which is never null; get_pipeline
// builds the same value, so pipeline_name can map it back.
render_pipeline* pipeline_of(const char* name) {
    return (render_pipeline*)(uintptr_t)(hash_of(name) | 1);
}
// Reverse lookup over the six pipeline names the render tests expect; anything else logs as "?".
std::string pipeline_name(render_pipeline* p) {
    for (const char* n : {"map", "map_pre_z", "map_far", "map_shadow", "map_grid", "map_mode_minerals"})
        if (pipeline_of(n) == p) return n;
    return "?";
}

// The pipeline hash the archive lacks (none unless a test sets it).
u64 g_missing_pipeline = 0;
// Null only for the hash a test marks missing; while g_missing_pipeline is 0 every lookup
// succeeds.
render_pipeline* get_pipeline(render_thread*, u64 hash) {
    if (g_missing_pipeline != 0 && hash == g_missing_pipeline) return nullptr;
    return (render_pipeline*)(uintptr_t)(hash | 1);
}
// Contents start zeroed at the descriptor's size and the initial pieces are copied in, so a buffer
// with no pieces reads as zeros.
u64 create_buffer(render_thread*, const render_buffer_desc* desc) {
    buffer_record b{desc->kind, desc->memory, desc->size, desc->usage, std::vector<u8>(desc->size, 0)};
    for (u64 i = 0; i < desc->piece_count; ++i)
        std::memcpy(b.bytes.data(), desc->pieces[i], desc->piece_sizes[i]);
    g_rec->buffers.push_back(b);
    // The new size is the handle, so the first buffer is handle 1 and rec_.buffers[h - 1] is
    // handle h.
    return g_rec->buffers.size();
}
void destroy_buffer(render_thread*, u64 buffer) {
    // at() throws for an unknown handle, including 0, which wraps to a huge index.
    g_rec->buffers.at(buffer - 1).destroyed = true;
}
void write_buffer(render_thread*, u64 buffer, const void* data, u64 size, u64 offset) {
    buffer_record& b = g_rec->buffers.at(buffer - 1);
    // A failed ASSERT returns from this void function, so the memcpy never runs past the end of
    // the recorded contents.
    ASSERT_LE(offset + size, b.bytes.size()) << "write past the end";
    std::memcpy(b.bytes.data() + offset, data, size);
    g_rec->writes.push_back({buffer, size, offset});
}
void set_pipeline(render_thread*, render_pipeline* p, u32 wireframe) {
    g_rec->calls.push_back("pipeline " + pipeline_name(p) + " " + std::to_string(wireframe));
}
// Only the first constant is logged: up to 4 bytes copied into a zeroed u32, so a shorter block
// reads with its upper bytes as 0.
void write_constants(render_thread*, render_pipeline*, u32 slot, const void* data, u32 size, u32) {
    u32 value = 0;
    std::memcpy(&value, data, size < 4 ? size : 4);
    g_rec->calls.push_back("constants " + std::to_string(slot) + " " + std::to_string(value));
}
void draw(render_thread*, u32 vertices, u32 instances, u32 first, u32 first_instance) {
    g_rec->calls.push_back("draw " + std::to_string(vertices) + " " + std::to_string(instances) + " " +
                           std::to_string(first) + " " + std::to_string(first_instance));
}
// Writes a 2-byte handle every stride bytes of out, 0 for a missing texture, which is how empty
// table slots arise.
void load_textures_with_stride(texture_manager*, const u64* hashes, void* out, u64 count, u64 stride, u8) {
    for (u64 i = 0; i < count; ++i) {
        auto it = g_rec->textures.find(hashes[i]);
        const u16 handle = it == g_rec->textures.end() ? 0 : it->second;
        std::memcpy((u8*)out + i * stride, &handle, 2);
    }
}
u32 load_texture_raw(texture_manager*, u64 hash) {
    auto it = g_rec->textures.find(hash);
    return it == g_rec->textures.end() ? 0 : it->second;
}
// Reads the pixel pointer from header byte 56 and the pixel size from byte 64, copies both for
// inspection, and returns 77, the handle the colour-grading test expects back.
u32 load_texture_raw_from_data(texture_manager*, const void* header, const char* name) {
    EXPECT_STREQ(name, "biome_color_grading");
    const u8* h = (const u8*)header;
    g_rec->grading_header.assign(h, h + 72);
    const u8* pixels;
    u32 size;
    std::memcpy(&pixels, h + 56, 8);
    std::memcpy(&size, h + 64, 4);
    g_rec->grading_pixels.assign(pixels, pixels + size);
    g_rec->grading_calls++;
    return 77;
}
// Unknown hashes report 0 and leave out untouched; a hit zeroes the entry first so no stale fields
// reach the caller.
u8 access_file_by_hash(ozk_archive*, u64 hash, archive_index_entry* out) {
    auto it = g_rec->files.find(hash);
    if (it == g_rec->files.end()) return 0;
    std::memset(out, 0, sizeof *out);
    out->path_hash = hash;
    out->size = it->second.size();
    out->data = it->second.data();
    return 1;
}

// memcpy avoids an unaligned read from a byte vector at any offset.
u32 read_u32(const std::vector<u8>& bytes, u64 offset) {
    u32 v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Cell (x, y) carries its position above bit 10 so every word differs; no material or content.
u32 positional(u32 x, u32 y) {
    // Example: (17, 3) gives (3 * 4096 + 17) << 10 = 12305 * 1024 = 12600320; bits 0-9 stay zero.
    return ((y * 4096 + x) << 10);
}

// Each test installs the recording doubles into the global API tables and restores the real tables
// afterwards, so tests do not see each other's state.
class MapSystem : public ::testing::Test {
  protected:
    // The tables are saved before any entry is overwritten so TearDown can restore them whole;
    // g_rec is set before any double can run.
    void SetUp() override {
        saved_render_ = g_render_api;
        saved_texture_ = g_texture_api;
        saved_ozk_ = g_ozk_api;
        g_rec = &rec_;
        g_render_api.render_render_thread_get_pipeline = get_pipeline;
        g_render_api.render_render_thread_create_buffer = create_buffer;
        g_render_api.render_render_thread_destroy_buffer = destroy_buffer;
        g_render_api.render_render_thread_write_buffer = write_buffer;
        g_render_api.render_render_thread_set_pipeline = set_pipeline;
        g_render_api.render_render_thread_write_constants = write_constants;
        g_render_api.render_render_thread_draw = draw;
        g_texture_api.texture_texture_manager_load_textures_with_stride = load_textures_with_stride;
        g_texture_api.texture_texture_manager_load_texture_raw = load_texture_raw;
        g_texture_api.texture_texture_manager_load_texture_raw_from_data = load_texture_raw_from_data;
        g_ozk_api.ozk_archive_access_file_by_hash = access_file_by_hash;
    }
    // The system is destroyed first, while the doubles and g_rec still point at this test's
    // recorder, because destruction releases buffers through g_render_api.
    void TearDown() override {
        if (created_) map_component_system_destroy(&system_);
        g_render_api = saved_render_;
        g_texture_api = saved_texture_;
        g_ozk_api = saved_ozk_;
        g_rec = nullptr;
    }

    // A failed ASSERT returns from this helper only; created_ then stays false and TearDown skips
    // the destroy.
    void create(void* database = nullptr) {
        const world_system_config config = test_world_config(database);
        const u8 reserved = 0;
        map_component_system_create(&system_, &config, &reserved);
        ASSERT_NE(system_.context, nullptr);
        created_ = true;
    }
    map_component_system* sys() { return (map_component_system*)&system_; }
    void add_map_entity(u16 entity, const map_record* record) {
        test_map_create_entity(&system_, entity, record);
    }
    // Handles of the buffers created since the set-up, in creation order.
    u64 last_buffer() const { return rec_.buffers.size(); }
    // Collects each requested buffer binding as a name and handle pair, then frees the requests; a
    // request with nothing changed since the last one comes back empty.
    std::vector<std::pair<std::string, u64>> request() {
        render_resource_requests requests{};
        map_component_system_request_required_resources(&system_, &requests);
        std::vector<std::pair<std::string, u64>> out;
        for (u32 i = 0; i < requests.buffers.count; ++i)
            out.push_back(
                {small_string_cstr(&requests.buffers.data[i].name), requests.buffers.data[i].handle});
        render_resource_requests_destroy(&requests);
        return out;
    }

    recorder rec_;
    entity_component_system system_{};
    bool created_ = false;
    render_api saved_render_{};
    texture_api saved_texture_{};
    ozk_api saved_ozk_{};
};

// ---- record-type lookups ----

struct two_type_db {
    // A fake database: its first 8 bytes hold a pointer to the types array and bytes 8-11 the type
    // count, 2 or 3; with two names the third entry keeps a null name.
    game_record_type types[3]{};
    u8 db[16]{};
    explicit two_type_db(const char* a, const char* b, const char* c = nullptr) {
        types[0].name = a;
        types[1].name = b;
        types[2].name = c;
        const game_record_type* p = types;
        const u32 count = c != nullptr ? 3 : 2;
        // The pointer targets this object's own types array, so a copy of a two_type_db would
        // still point at the original's array.
        std::memcpy(db, &p, 8);
        std::memcpy(db + 8, &count, 4);
    }
};

// Lookups remember databases by address; a null database between tests keeps a database that
// reuses an earlier test's address from being taken as searched.
void forget_databases() {
    db_find_biome_record_type(nullptr);
    db_find_recipe_record_type(nullptr);
    db_find_fluid_record_type(nullptr);
}

// Three databases alive at once at different addresses: the match must be the whole name, and each
// answer must come from the database asked.
TEST(GameDatabaseLookup, FindsByExactNameAndNeverAnswersFromAnotherDatabase) {
    forget_databases();
    // Biome at index 1 and recipe at index 2, so a lookup that returned index 0 would fail.
    two_type_db first("fluid_record", "biome_record", "recipe_record");
    two_type_db without("biome_recordx", "recipe");
    two_type_db second("biome_record", "recipe_record");
    EXPECT_EQ(db_find_biome_record_type(first.db), &first.types[1]);
    EXPECT_EQ(db_find_recipe_record_type(first.db), &first.types[2]);
    // No descriptor of that name (a longer one and a prefix do not count): null, not the index
    // found in the database before.
    EXPECT_EQ(db_find_biome_record_type(without.db), nullptr);
    EXPECT_EQ(db_find_recipe_record_type(without.db), nullptr);
    EXPECT_EQ(db_find_biome_record_type(second.db), &second.types[0]);
    // A null database finds nothing.
    EXPECT_EQ(db_find_biome_record_type(nullptr), nullptr);
    // The record count is the u32 at byte 88 of the descriptor; a missing descriptor has none.
    second.types[0].record_count = 7;
    EXPECT_EQ(db_record_type_count(db_find_biome_record_type(second.db)), 7u);
    // The near-miss database has no biome descriptor, so its count is 0.
    EXPECT_EQ(db_record_type_count(db_find_biome_record_type(without.db)), 0u);
}

// Each name keeps its own cache; a remembered index is only trusted after the entry there still
// carries the name.
TEST(GameDatabaseLookup, OneCachePerNameAndTheRememberedEntryMustStillCarryTheName) {
    forget_databases();
    two_type_db a("biome_record", "recipe_record");
    two_type_db b("recipe_record", "biome_record");
    EXPECT_EQ(db_find_biome_record_type(a.db), &a.types[0]);
    // A second lookup in the same database gives the same descriptor.
    EXPECT_EQ(db_find_biome_record_type(a.db), &a.types[0]);
    // The recipe lookup has its own cache.
    EXPECT_EQ(db_find_recipe_record_type(a.db), &a.types[1]);
    // Another database is searched, and the first one is searched afresh afterwards.
    EXPECT_EQ(db_find_biome_record_type(b.db), &b.types[1]);
    EXPECT_EQ(db_find_biome_record_type(a.db), &a.types[0]);
    // Another database at the same address (its entries moved): the remembered index is not taken.
    a.types[0].name = "recipe_record";
    a.types[1].name = "biome_record";
    EXPECT_EQ(db_find_biome_record_type(a.db), &a.types[1]);
    EXPECT_EQ(db_find_recipe_record_type(a.db), &a.types[0]);
    // Its successor at that address has no such entry at all, then has one again.
    a.types[1].name = "biome_recordx";
    EXPECT_EQ(db_find_biome_record_type(a.db), nullptr);
    a.types[0].name = "biome_record";
    EXPECT_EQ(db_find_biome_record_type(a.db), &a.types[0]);
}

// Placement new reuses the same storage, so all three databases share one address and only their
// contents tell them apart.
TEST(GameDatabaseLookup, ADatabaseBuiltWhereTheLastOneWasIsSearchedAfresh) {
    forget_databases();
    alignas(two_type_db) unsigned char place[sizeof(two_type_db)];
    auto* first = new (place) two_type_db("recipe_record", "fluid_record");
    EXPECT_EQ(db_find_fluid_record_type(first->db), &first->types[1]);
    // Each database is destroyed before the next is built over the same bytes.
    first->~two_type_db();
    auto* second = new (place) two_type_db("recipe_record", "fluid_recordX");
    EXPECT_EQ(db_find_fluid_record_type(second->db), nullptr);
    second->~two_type_db();
    auto* third = new (place) two_type_db("fluid_record", "recipe_record");
    EXPECT_EQ(db_find_fluid_record_type(third->db), &third->types[0]);
    third->~two_type_db();
}

// ---- maps and their cell buffers ----

TEST_F(MapSystem, CreationUploadsCellsRowByRowAndTheBlockWords) {
    create();
    // 32 x 16 cells are two 16 x 16 blocks side by side.
    test_map m(32, 16, positional);
    const u64 before = last_buffer();
    add_map_entity(5, &m.record);
    // Creating a map makes exactly two buffers: the cells, then the block words.
    ASSERT_EQ(last_buffer(), before + 2);
    const buffer_record& cells = rec_.buffers[before];
    const buffer_record& biomes = rec_.buffers[before + 1];
    EXPECT_EQ(cells.kind, 6u);
    EXPECT_EQ(cells.usage, 4u);
    // One u32 per cell: 32 * 16 * 4 = 2048 bytes.
    EXPECT_EQ(cells.size, 32u * 16 * 4);
    EXPECT_EQ(cells.flags, 0x33u);
    EXPECT_EQ(biomes.usage, 1u);
    // One u32 per block, two blocks.
    EXPECT_EQ(biomes.size, 8u);
    // Cell (X, Y) at byte (Y * 32 + X) * 4: e.g. (17, 3) is block 1's row 3, word 1.
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 32; ++x)
            ASSERT_EQ(read_u32(cells.bytes, (y * 32 + x) * 4), positional(x, y)) << x << "," << y;
    EXPECT_EQ(read_u32(biomes.bytes, 0), 1000u);
    EXPECT_EQ(read_u32(biomes.bytes, 4), 1001u);
}

TEST_F(MapSystem, ChangedBlockIsWrittenAtOnceAndAgainByTheNextUpdate) {
    create();
    test_map m(32, 16, positional);
    add_map_entity(5, &m.record);
    // Cells are created just before the block buffer, so their handle is the newest minus one.
    const u64 cells = last_buffer() - 1;
    // The creation batch is written by the update of the next frame, not by the frame's own.
    system_.update(&system_, 0.0);
    EXPECT_TRUE(rec_.writes.empty());
    system_.update(&system_, 0.0);
    // 16 row writes for each of the two blocks.
    EXPECT_EQ(rec_.writes.size(), 2u * 16);
    rec_.writes.clear();
    // The snapshot stores cells block by block: block 1 starts at 256 (16 * 16 cells), so 256 + 3
    // * 16 + 1 is row 3, x 1 of block 1, map cell (17, 3).
    m.cells[256 + 3 * 16 + 1] = 0xABCD0000; // block 1, row 3, x 1
    const u32 blocks[] = {1, 1, 2, 99};     // a repeat and two indices past the map's two blocks
    // Indices 2 and 99 are past the map's blocks and are skipped; the repeated 1 is not.
    map_component_system_update_cells(sys(), 5, blocks, 4);
    // Block 1, twice as reported, is written twice now; row r of block 1 lands at cell r * 32 + 16.
    ASSERT_EQ(rec_.writes.size(), 32u);
    for (u32 r = 0; r < 16; ++r) {
        EXPECT_EQ(rec_.writes[r].buffer, cells);
        EXPECT_EQ(rec_.writes[r].size, 64u);
        // Example: row 3 lands at (3 * 32 + 16) * 4 = 448 bytes.
        EXPECT_EQ(rec_.writes[r].offset, (r * 32 + 16) * 4u);
    }
    // Map cell (17, 3) is at (3 * 32 + 17) * 4 = 452 bytes.
    EXPECT_EQ(read_u32(rec_.buffers[cells - 1].bytes, (3 * 32 + 17) * 4), 0xABCD0000u);
    rec_.writes.clear();
    // Blocks reported by update_cells are also queued, and the queue waits one update like the
    // creation batch.
    system_.update(&system_, 0.0); // this frame's update
    EXPECT_TRUE(rec_.writes.empty());
    system_.update(&system_, 0.0);
    EXPECT_EQ(rec_.writes.size(), 16u) << "the batch holds block 1 once";
    EXPECT_EQ(rec_.writes[3].offset, (3 * 32 + 16) * 4u);
    rec_.writes.clear();
    system_.update(&system_, 0.0);
    EXPECT_TRUE(rec_.writes.empty());
    // Another entity's update does nothing.
    map_component_system_update_cells(sys(), 6, blocks, 1);
    EXPECT_TRUE(rec_.writes.empty());
}

TEST_F(MapSystem, BlocksReportedInTheCreationFrameAreQueuedOnce) {
    create();
    // 32 x 32 cells make four blocks.
    test_map m(32, 32, positional);
    add_map_entity(5, &m.record);
    const u32 blocks[] = {0, 3};
    // Blocks 0 and 3 are already in the creation batch, so queueing them again adds nothing.
    map_component_system_update_cells(sys(), 5, blocks, 2);
    // Drops the immediate writes so only the batched ones are counted.
    rec_.writes.clear();
    system_.update(&system_, 0.0);
    EXPECT_TRUE(rec_.writes.empty());
    system_.update(&system_, 0.0);
    // 64 writes: 16 rows for each of the four blocks, none twice.
    EXPECT_EQ(rec_.writes.size(), 4u * 16) << "each of the four blocks once";
}

TEST_F(MapSystem, MapsThatAreNotWholeBlocksOrTooLargeGetNoRecord) {
    create();
    struct size_case {
        u32 width, height;
    } cases[] = {{0, 16}, {16, 0}, {24, 16}, {16, 40}, {32768, 32768}, {65536, 16384}};
    for (const size_case& c : cases) {
        map_record record{};
        u32 cell = 0;
        record.cells = &cell;
        record.blocks = &cell;
        record.width = c.width;
        record.height = c.height;
        // cell_count and block_count are made consistent with the size, so only the size decides
        // the refusal.
        record.cell_count = c.width * c.height;
        record.block_count = (c.width / 16) * (c.height / 16);
        const u64 before = last_buffer();
        add_map_entity(5, &record);
        EXPECT_EQ(last_buffer(), before) << c.width << " x " << c.height;
    }
    // A snapshot holding fewer cells than its size needs is refused too.
    test_map short_map(32, 16, positional);
    // A 32 x 16 map needs 512 cells; 256 are claimed.
    short_map.record.cell_count = 256;
    add_map_entity(5, &short_map.record);
    // The first request still binds the five fallbacks, so no map buffers were created by any
    // refused record.
    EXPECT_EQ(request().size(), 5u) << "still no map: the placeholders";
    rec_.writes.clear();
    const u32 block = 0;
    map_component_system_update_cells(sys(), 5, &block, 1);
    EXPECT_TRUE(rec_.writes.empty());
}

// Example: x = 13 gives material 5 and content 1: 5 | 32 | 2097152 = 2097189.
u32 with_fields(u32 x, u32) {
    // Material x % 8 in bits 0-4, content (x / 8) % 8 in bits 5-9, and bit 21.
    return (x % 8) | (((x / 8) % 8) << 5) | (1u << 21);
}

// Material and content fields index the database's rows; an index past the rows is uploaded as 0
// while the other bits pass through.
TEST_F(MapSystem, MaterialsAndContentsBeyondTheDatabaseAreUploadedAsEmpty) {
    game_database_builder builder;
    game_database_map_rows rows;
    for (const char* name : {"air", "granite", "soil"})
        rows.add_material(name);
    for (const char* name : {"moss", "ore"})
        rows.add_content(name);
    game_database* db = builder.database();
    rows.apply(db);
    create(db);
    test_map m(64, 16, with_fields);
    add_map_entity(5, &m.record);
    const u64 cells = last_buffer() - 1;
    auto expected = [](u32 x) {
        // Three materials and two contents: x = 13 keeps content 1 but material 5 becomes 0,
        // giving 32 | (1 << 21).
        const u32 material = x % 8 < 3 ? x % 8 : 0, content = (x / 8) % 8 < 2 ? (x / 8) % 8 : 0;
        return material | (content << 5) | (1u << 21);
    };
    for (u32 x = 0; x < 64; ++x)
        EXPECT_EQ(read_u32(rec_.buffers[cells - 1].bytes, (5 * 64 + x) * 4), expected(x)) << x;
    // Block writes clean the same way.
    for (u32 x = 0; x < 64; ++x)
        m.cells[map_cell_index(&m.record, x, 5)] = with_fields(63 - x, 0);
    std::vector<u8> before = rec_.buffers[cells - 1].bytes;
    const u32 all[] = {0, 1, 2, 3};
    // The immediate block writes must clean the fields in the same way as creation did.
    map_component_system_update_cells(sys(), 5, all, 4);
    for (u32 x = 0; x < 64; ++x)
        EXPECT_EQ(read_u32(rec_.buffers[cells - 1].bytes, (5 * 64 + x) * 4), expected(63 - x)) << x;
}

// ---- texture table ----

TEST_F(MapSystem, TextureTableBorrowsMissingSlotsExceptEmissive) {
    game_database_builder builder;
    game_database_map_rows rows;
    rows.add_material("granite");
    rows.add_material("Soil");
    rows.add_content("moss");
    game_database* db = builder.database();
    rows.apply(db);
    // Only some texture files exist; the table shows which slots borrow another material's texture
    // and which stay 0.
    rec_.textures[hash_of("map/material/material_granite_bg.dif.img")] = 11;
    rec_.textures[hash_of("map/material/material_Soil_bg.dif.img")] = 12;
    rec_.textures[hash_of("map/material/material_Soil_bg.normal.img")] = 13;      // granite borrows it
    rec_.textures[hash_of("map/material/material_granite_fg.emissive.img")] = 14; // Soil keeps 0
    rec_.textures[hash_of("map/content/content_moss.mar.img")] = 15;
    rec_.textures[hash_of("map/misc/grid.dif.img")] = 16;
    create(db);
    // The lookup table is the first buffer create makes, handle 1.
    const buffer_record& lookup = rec_.buffers[0];
    // 16 u16 slots per material and 8 per content: (2 * 16 + 8) * 2 = 80 bytes.
    ASSERT_EQ(lookup.size, (2 * 16 + 8) * 2u);
    EXPECT_EQ(lookup.usage, 1u);
    EXPECT_EQ(lookup.flags, 0x30u);
    std::vector<u16> table(lookup.size / 2);
    std::memcpy(table.data(), lookup.bytes.data(), lookup.size);
    std::vector<u16> expected(40, 0);
    // Granite has its own diffuse (slot 0) and emissive (slot 12), and borrows Soil's normal for
    // slot 1.
    expected[0] = 11, expected[1] = 13, expected[12] = 14; // granite
    // Soil starts at slot 16; its emissive slot 28 stays 0 instead of borrowing granite's 14.
    expected[16] = 12, expected[17] = 13;                  // Soil
    // Contents start after the materials at slot 32; moss's texture fills its slot 2.
    expected[32 + 2] = 15;                                 // moss
    EXPECT_EQ(table, expected);
    u32 units = 0;
    map_component_system_get_material_count(sys(), &units);
    EXPECT_EQ(units, 8u);
    // No map entity exists, so render issues no calls at all.
    map_component_system_render(sys(), 5, nullptr, 0, 1, 0);
    EXPECT_EQ(rec_.calls.size(), 0u) << "no map, no draw";
}

// ---- colour grading ----

std::vector<u8> layer_pixels(u8 seed, u64 size) {
    std::vector<u8> pixels(size);
    for (u64 i = 0; i < size; ++i)
        pixels[i] = (u8)(seed + i % 7);
    return pixels;
}

TEST_F(MapSystem, ColourGradingKeepsEveryBiomeInItsPlace) {
    game_database_builder builder;
    for (const char* name : {"Cave", "Deep", "Lava", "Ice", "Moss"})
        builder.add_biome(name);
    game_database* db = builder.database();
    // 128 bytes per biome.
    const u64 size = 4 * 4 * 2 * 4; // 4 x 4 pixels, 2 layers, 4 bytes
    const std::vector<u8> cave = layer_pixels(1, size), lava = layer_pixels(50, size),
                          moss = layer_pixels(90, size);
    rec_.files[hash_of("map/misc/color_grading_cave.3d.img")] =
        color_grading_file(4, 4, 2, cave, COMPRESS_METHOD_LZ4);
    // "deep" is missing; "lava" is stored uncompressed; "ice" has another width; "moss" claims
    // more pixels than it unpacks to.
    rec_.files[hash_of("map/misc/color_grading_lava.3d.img")] =
        color_grading_file(4, 4, 2, lava, COMPRESS_METHOD_COPY);
    rec_.files[hash_of("map/misc/color_grading_ice.3d.img")] =
        color_grading_file(8, 4, 2, lava, COMPRESS_METHOD_LZ4);
    std::vector<u8> bad_moss = color_grading_file(4, 4, 2, moss, COMPRESS_METHOD_LZ4);
    // Dropping 5 bytes leaves the packed data shorter than the header claims.
    bad_moss.resize(bad_moss.size() - 5);
    rec_.files[hash_of("map/misc/color_grading_moss.3d.img")] = bad_moss;
    create(db);
    // All biomes are combined into one texture load.
    ASSERT_EQ(rec_.grading_calls, 1u);
    EXPECT_EQ(map_component_system_get_color_grading_texture(sys()), 77u);
    const std::vector<u8>& h = rec_.grading_header;
    EXPECT_EQ(read_u32(h, 4), 4u);
    EXPECT_EQ(read_u32(h, 12), 10u) << "five biomes of two layers";
    EXPECT_EQ(read_u32(h, 48), 0u);
    // The header's size field covers all five biomes: 5 * 128 = 640 bytes.
    EXPECT_EQ(read_u32(h, 64), 5 * size);
    std::vector<u8> expected;
    // Biome order is Cave, Deep, Lava, Ice, Moss; the missing, wrong-width and short files each
    // take cave's pixels, the first usable file, and every biome keeps its slot.
    for (const std::vector<u8>* p : {&cave, &cave, &lava, &cave, &cave})
        expected.insert(expected.end(), p->begin(), p->end());
    EXPECT_EQ(rec_.grading_pixels, expected);
}

// The combination on its own: one case per way a file can be bad, each in the second place of
// three, so the third keeps its place.
TEST(ColourGrading, BadFilesAreReplacedAndNeverShiftTheRest) {
    // 2 x 2 pixels, 4 layers, 4 bytes: 64 bytes per file.
    const u64 size = 64;
    const std::vector<u8> a = layer_pixels(1, size), c = layer_pixels(100, size);
    const std::vector<u8> good_a = color_grading_file(2, 2, 4, a, COMPRESS_METHOD_LZ4);
    const std::vector<u8> good_c = color_grading_file(2, 2, 4, c, COMPRESS_METHOD_LZ4HC);
    // Returns a copy of the file with the u32 at offset replaced, so each case breaks one field.
    auto with = [](std::vector<u8> file, u64 offset, u32 value) {
        std::memcpy(file.data() + offset, &value, 4);
        return file;
    };
    std::vector<u8> truncated = good_a;
    truncated.resize(truncated.size() - 3);
    std::vector<u8> garbage = good_a;
    // Everything after the 72-byte header is overwritten, leaving an intact header with
    // undecodable data.
    for (u64 i = 72; i < garbage.size(); ++i)
        garbage[i] = 0xFF;
    struct bad_case {
        const char* what;
        std::vector<u8> file;
    } cases[] = {
        {"header only 71 bytes", std::vector<u8>(good_a.begin(), good_a.begin() + 71)},
        {"unknown method", with(good_a, 48, 9)},
        {"other layer count", with(good_a, 12, 5)},
        {"claims a larger unpacked size", with(good_a, 64, size * 2)},
        {"claims a smaller unpacked size", with(good_a, 64, size / 2)},
        {"packed data cut short", truncated},
        {"corrupt packed data", garbage},
    };
    for (const bad_case& bc : cases) {
        archive_index_entry files[3]{};
        files[0].data = good_a.data();
        files[0].size = good_a.size();
        files[1].data = bc.file.data();
        files[1].size = bc.file.size();
        files[2].data = good_c.data();
        files[2].size = good_c.size();
        map_color_grading out;
        // Combining still succeeds because the first and third files are good.
        ASSERT_TRUE(map_color_grading_combine(files, 3, &out)) << bc.what;
        std::vector<u8> expected = a;
        expected.insert(expected.end(), a.begin(), a.end());
        expected.insert(expected.end(), c.begin(), c.end());
        EXPECT_EQ(out.pixels, expected) << bc.what;
        u32 layers, total;
        std::memcpy(&layers, out.header + 12, 4);
        std::memcpy(&total, out.header + 64, 4);
        // Three files of 4 layers each give 12.
        EXPECT_EQ(layers, 12u) << bc.what;
        // 3 * 64 = 192 bytes.
        EXPECT_EQ(total, 3 * size) << bc.what;
    }
}

TEST(ColourGrading, NoGoodFileOrSumsPastU32GiveNoTexture) {
    map_color_grading out;
    archive_index_entry none[2]{};
    // Entries with null data and size 0 are not usable, and an empty list has no file at all; both
    // give false.
    EXPECT_FALSE(map_color_grading_combine(none, 2, &out));
    EXPECT_FALSE(map_color_grading_combine(none, 0, &out));
    // 3 biomes of 0x60000000 bytes each do not fit the u32 total; nothing is allocated.
    u8 header[72] = {};
    // 3 * 0x60000000 = 0x120000000, past 2^32.
    const u32 layers = 1, method = COMPRESS_METHOD_LZ4, unpacked = 0x60000000;
    std::memcpy(header + 12, &layers, 4);
    std::memcpy(header + 48, &method, 4);
    std::memcpy(header + 64, &unpacked, 4);
    archive_index_entry three[3]{};
    for (archive_index_entry& e : three) {
        e.data = header;
        e.size = sizeof header;
    }
    EXPECT_FALSE(map_color_grading_combine(three, 3, &out));
}

TEST_F(MapSystem, NoBiomeRowsGiveNoColourGradingTexture) {
    game_database_builder builder;
    create(builder.database());
    // With no biome rows there is nothing to combine, so the texture loader is never called and
    // the texture is 0.
    EXPECT_EQ(rec_.grading_calls, 0u);
    EXPECT_EQ(map_component_system_get_color_grading_texture(sys()), 0u);
}

// ---- resources, drawing, tables ----

TEST_F(MapSystem, RequestsBindPlaceholdersThenTheNewestMap) {
    create();
    // The four buffers create makes, in order.
    const u64 lookup = 1, placeholder = 2, room = 3, hex = 4;
    using list = std::vector<std::pair<std::string, u64>>;
    const list fallback = {{"map_texture_lookup_ssbo", lookup},
                           {"map_ssbo", placeholder},
                           {"biome_ssbo", placeholder},
                           {"room_order_texture_ssbo", room},
                           {"overworld_hex_ssbo", hex}};
    // The first request binds every fallback, with the one placeholder standing in for both map
    // and biome buffers.
    EXPECT_EQ(request(), fallback);
    // Nothing changed, so nothing is rebound.
    EXPECT_EQ(request(), list{});
    test_map a(16, 16, positional), b(32, 16, positional);
    add_map_entity(5, &a.record);
    add_map_entity(6, &b.record);
    // The newest map, entity 6, is bound: its buffers 7 and 8 follow entity 5's 5 and 6.
    EXPECT_EQ(request(), (list{{"map_ssbo", 7}, {"biome_ssbo", 8}}));
    EXPECT_EQ(request(), list{});
    system_.destroy_components(&system_, std::vector<u16>{5}.data(), 1);
    // Indices 4 and 5 are handles 5 and 6, entity 5's buffers.
    EXPECT_TRUE(rec_.buffers[4].destroyed && rec_.buffers[5].destroyed);
    // A destroy makes the next request bind again, even though the newest map is unchanged.
    EXPECT_EQ(request(), (list{{"map_ssbo", 7}, {"biome_ssbo", 8}}));
    const u16 ids[] = {9, 6};
    // 9 is no map entity and is skipped; destroying 6 leaves no map, so the fallbacks return.
    system_.destroy_components(&system_, ids, 2);
    EXPECT_EQ(request(), fallback);
}

// The last render argument, 3, is what the shadow pass sends as its first constant; kinds 2 and 7
// draw nothing.
TEST_F(MapSystem, RenderKinds) {
    create();
    test_map m(16, 16, positional);
    add_map_entity(5, &m.record);
    struct render_case {
        u32 kind;
        u8 wireframe, foreground;
        std::vector<std::string> calls;
    } cases[] = {
        {0, 0, 1, {"pipeline map_pre_z 0", "draw 12 1 0 0"}},
        {1, 1, 0, {"pipeline map 1", "draw 6 1 6 0"}},
        {2, 0, 1, {}},
        {3, 0, 1, {"pipeline map_far 0", "draw 12 1 0 0"}},
        {4, 0, 1, {"pipeline map_shadow 0", "constants 1 3", "draw 12 1 0 0"}},
        {5, 0, 1, {"pipeline map_grid 0", "constants 2 0", "draw 12 1 0 0"}},
        {6, 0, 1, {"pipeline map_mode_minerals 0", "draw 12 1 0 0"}},
        {7, 0, 1, {}},
    };
    for (const render_case& c : cases) {
        rec_.calls.clear();
        map_component_system_render(sys(), c.kind, nullptr, c.wireframe, c.foreground, 3);
        EXPECT_EQ(rec_.calls, c.calls) << c.kind;
    }
    const u8 off = 0;
    const u16 id = 5;
    // Disabling the map entity stops even the map pass from drawing.
    system_.set_enabled(&system_, &id, 1, 0, &off);
    rec_.calls.clear();
    map_component_system_render(sys(), 1, nullptr, 0, 1, 0);
    EXPECT_TRUE(rec_.calls.empty());
}

// A pass whose pipeline the archive lacks draws nothing; the others still draw.
TEST_F(MapSystem, APassWithoutItsPipelineDrawsNothing) {
    // Pipelines are looked up during create: the hash is missing only then, yet the far pass still
    // draws nothing afterwards.
    g_missing_pipeline = km_hash("map_far", 7);
    create();
    g_missing_pipeline = 0;
    test_map m(16, 16, positional);
    add_map_entity(5, &m.record);
    rec_.calls.clear();
    map_component_system_render(sys(), 3, nullptr, 0, 1, 0);
    EXPECT_TRUE(rec_.calls.empty());
    map_component_system_render(sys(), 1, nullptr, 0, 1, 0);
    // The other passes are unaffected by the one missing pipeline.
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"pipeline map 0", "draw 12 1 0 0"}));
}

TEST_F(MapSystem, OverworldTableAndHighlight) {
    create();
    const u8 values[] = {1, 7, 1, 1};
    // u8 casts of signed offsets: -16 is 240 and -17 is 239.
    const u8 columns[] = {(u8)-16, 15, (u8)-17, 16};
    const u8 rows[] = {(u8)-16, 15, 0, 0}; // the last two lie outside the table
    map_component_system_set_flag_table(sys(), values, columns, rows, 0);
    // A count of 0 marks nothing, so the update writes nothing.
    system_.update(&system_, 0.0);
    EXPECT_TRUE(rec_.writes.empty()) << "count 0 marks nothing";
    map_component_system_set_flag_table(sys(), values, columns, rows, 4);
    system_.update(&system_, 0.0);
    ASSERT_EQ(rec_.writes.size(), 1u);
    // The whole 32 x 32 table is written as one 1024-byte write.
    EXPECT_EQ(rec_.writes[0].size, 1024u);
    // Handle 4 is the overworld table; (row + 16) * 32 + (column + 16) puts (-16, -16) at 0 and
    // (15, 15) at 1023.
    const std::vector<u8>& hex = rec_.buffers[3].bytes;
    EXPECT_EQ(hex[0], 1);
    EXPECT_EQ(hex[1023], 1);
    // Only the two entries inside the table land, and the value 7 lands as 1.
    EXPECT_EQ(std::count(hex.begin(), hex.end(), 1), 2);
    // The room-order grid takes 4096 values; more are not written past its end.
    rec_.writes.clear();
    std::vector<u32> grid(5000, 3);
    // 5000 values are passed; 4096 u32 fill the 16384-byte room-order buffer, handle 3.
    map_component_system_write_highlight(sys(), grid.data(), grid.size());
    ASSERT_EQ(rec_.writes.size(), 1u);
    EXPECT_EQ(rec_.writes[0].size, 16384u);
    EXPECT_EQ(rec_.buffers[2].size, 16384u);
}

TEST_F(MapSystem, DestroyReleasesEveryBufferAndAcceptsANullContext) {
    create();
    test_map m(16, 16, positional);
    add_map_entity(5, &m.record);
    map_component_system_destroy(&system_);
    // Cleared so TearDown does not destroy the system a second time.
    created_ = false;
    for (const buffer_record& b : rec_.buffers)
        EXPECT_TRUE(b.destroyed);
    entity_component_system empty{};
    // A zero-initialised system has a null context and destroying it must do nothing.
    map_component_system_destroy(&empty);
}

TEST(ColourGradingFuzzSeeds, ReplayWithoutFault) {
    // KM_COLOR_GRADING_CORPUS_DIR comes from the build; each corpus file is fed whole and at every
    // shorter length, down to 0 bytes.
    for (const auto& entry : std::filesystem::directory_iterator(KM_COLOR_GRADING_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (u64 cut = 0; cut <= bytes.size(); ++cut)
            ASSERT_EQ(LLVMFuzzerTestOneInput(bytes.data(), cut), 0) << entry.path() << " " << cut;
    }
}

} // namespace

// While armed, the next heap block comes with guard bytes on both sides: a write past either end
// of the block, or anywhere in it, shows when its bytes are compared.
namespace {
// Size of each guard on either side of the armed block.
constexpr u64 GUARD_BYTES = 64;
// Cleared by the first guarded allocation, so only one block per arming gets guards.
bool g_guard_next = false;
u8* g_guarded = nullptr; // the block handed out, between its guards
u64 g_guarded_size = 0;
// RTLD_NEXT finds the next definition of the symbol after this one, so the functions below wrap
// the real allocator rather than call themselves.
template <class F> F real_call(const char* name) {
    return (F)dlsym(RTLD_NEXT, name);
}
// Copies both guards and the block between them, so any change anywhere in that range shows in a
// comparison.
std::vector<u8> guarded_bytes() {
    return std::vector<u8>(g_guarded - GUARD_BYTES, g_guarded + g_guarded_size + GUARD_BYTES);
}
} // namespace

// Zero-byte requests pass straight through and leave the guard armed for the next block.
void* sys_malloc(u64 bytes) {
    static const auto real = real_call<void* (*)(u64)>("sys_malloc");
    if (!g_guard_next || bytes == 0) return real(bytes);
    g_guard_next = false;
    u8* base = (u8*)real(bytes + 2 * GUARD_BYTES);
    // The guard is already disarmed when the real allocation fails.
    if (base == nullptr) return nullptr;
    // Guards and block are filled with 0xA5 so writes of any value can be told apart from
    // untouched bytes.
    std::memset(base, 0xA5, bytes + 2 * GUARD_BYTES);
    g_guarded = base + GUARD_BYTES;
    g_guarded_size = bytes;
    return g_guarded;
}
// The guarded block is freed from its real base, the start of the front guard; any other block
// passes through unchanged.
void sys_free(void* block) {
    static const auto real = real_call<void (*)(void*)>("sys_free");
    if (block != nullptr && block == g_guarded) {
        block = g_guarded - GUARD_BYTES;
        g_guarded = nullptr;
    }
    real(block);
}

namespace {

// The overworld table holds rows and columns -16..15. A whole line just outside it (row 16 or -17,
// column 16 or -17) changes no byte of the map's context and nothing past it; the lines on its
// edges are written where they belong.
TEST_F(MapSystem, OverworldLinesOutsideTheTableWriteNothing) {
    // Armed only around create, whose first allocation must be the context.
    g_guard_next = true;
    create();
    g_guard_next = false;
    ASSERT_EQ(system_.context, (void*)g_guarded) << "the context is the first block of the create";
    struct line {
        const char* name;
        bool is_row;
        i32 at;
    };
    // Builds 32 entries along one whole row or column, covering every position -16..15 on the
    // other axis.
    const auto set_line = [this](const line& l) {
        std::vector<u8> values(32, 1), columns(32), rows(32);
        for (i32 i = 0; i < 32; ++i) {
            // A negative position becomes its u8 form, e.g. -17 becomes 239.
            columns[i] = (u8)(l.is_row ? i - 16 : l.at);
            rows[i] = (u8)(l.is_row ? l.at : i - 16);
        }
        map_component_system_set_flag_table(sys(), values.data(), columns.data(), rows.data(), 32);
    };
    // One entry inside first marks the table changed: a call that writes nothing then leaves every
    // byte as it was.
    const u8 one = 1, centre = 0;
    map_component_system_set_flag_table(sys(), &one, &centre, &centre, 1);
    for (const line& l : {line{"row 16", true, 16}, line{"row -17", true, -17}, line{"column 16", false, 16},
                          line{"column -17", false, -17}}) {
        // Snapshot of the context and both guards before the line is set.
        const std::vector<u8> before = guarded_bytes();
        set_line(l);
        EXPECT_EQ(guarded_bytes(), before) << l.name;
    }
    // Lines on the table's edges are in range and must be written.
    for (const line& l : {line{"row -16", true, -16}, line{"row 15", true, 15},
                          line{"column -16", false, -16}, line{"column 15", false, 15}})
        set_line(l);
    // The update uploads the table so its bytes can be checked.
    system_.update(&system_, 0.0);
    const std::vector<u8>& hex = rec_.buffers[3].bytes;
    ASSERT_EQ(hex.size(), 1024u);
    for (u32 row = 0; row < 32; ++row)
        for (u32 column = 0; column < 32; ++column) {
            const bool edge = row == 0 || row == 31 || column == 0 || column == 31;
            const bool centre_entry = row == 16 && column == 16;
            // The four edge lines fill the border, and the earlier single entry at (0, 0) sits at
            // (16 + 0) * 32 + 16.
            EXPECT_EQ(hex[row * 32 + column], edge || centre_entry ? 1 : 0) << row << " " << column;
        }
}

} // namespace
