// The vegetation system against a hand-made map, an in-memory item list, a recording render module
// and recording light calls. Expected plant words come from a generator written here from the
// published PCG32 reference, checked against that reference's own output.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/world/tests/test_map_record.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/entity_render/visibility.h"
#include "orfl/media/world/vegetation.h"
#include "standin/common/vegetation_items.h"
#include "core/tests/support/testkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using testkit::hash_of;

// The reference PCG32 (srandom with a state and a stream, XSH RR output).
struct reference_pcg {
    u64 state = 0, inc;
    reference_pcg(u64 initstate, u64 initseq) : inc(initseq << 1 | 1) {
        next();
        state += initstate;
        next();
    }
    u32 next() {
        const u64 old = state;
        state = old * 6364136223846793005ull + inc;
        const u32 xorshifted = (u32)(((old >> 18) ^ old) >> 27);
        const u32 rot = (u32)(old >> 59);
        return (xorshifted >> rot) | (xorshifted << ((-rot) & 31));
    }
    u32 below(u32 n) {
        const u32 threshold = (0u - n) % n;
        for (;;) {
            const u32 r = next();
            if (r >= threshold) return r % n;
        }
    }
};

TEST(VegetationRandom, ReferenceGeneratorMatchesPublishedOutput) {
    reference_pcg rng(42, 54);
    const u32 expected[6] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
    for (u32 e : expected)
        EXPECT_EQ(rng.next(), e);
}

constexpr u32 SOLID = 1u << 21;
constexpr u32 STONE = 1, SOIL = 2, BRICKS = 3;

struct buffer_write {
    u64 buffer, offset;
    std::vector<u8> bytes;
};

struct light_add {
    std::vector<vegetation_light_item> items;
    u32 block;
};
struct light_removal {
    u32 id;
    std::vector<u32> items;
};

struct env;
env* g_env = nullptr;

struct env {
    // Archive and database.
    std::vector<std::vector<u8>> files;
    std::vector<archive_index_entry> entries;
    std::vector<std::array<u8, 680>> material_rows;
    std::array<u8, 216> database{};
    // Map.
    map_record map{};
    std::vector<u32> cells;
    // Render.
    std::vector<u64> buffer_sizes; // handle = 1 + index
    std::vector<render_buffer_desc> buffer_descs;
    std::vector<u64> destroyed;
    std::vector<buffer_write> writes;
    u32 out_of_range_writes = 0;
    std::vector<std::string> calls;
    // Lights.
    std::vector<light_add> adds;
    std::vector<light_removal> removals;
    u32 next_light = 1;
    u16 next_entity = 100;

    entity_component_system record{};
    decltype(g_render_api) saved_render = g_render_api;
    decltype(g_ozk_api) saved_ozk = g_ozk_api;
    decltype(g_entity_api) saved_entity = g_entity_api;

    env() {
        g_env = this;
        for (const char* name : {"none", "stone", "soil", "bricks"}) {
            std::array<u8, 680> row{};
            hashed_name h{};
            std::strncpy(h.name, name, sizeof(h.name) - 1);
            h.hash = hash_of(name);
            std::memcpy(row.data(), &h, sizeof(h));
            material_rows.push_back(row);
        }
        const u8* rows = material_rows[0].data();
        const u64 count = material_rows.size();
        std::memcpy(database.data() + 144, &rows, 8);
        std::memcpy(database.data() + 200, &count, 8);

        g_render_api.render_render_thread_get_pipeline = [](render_thread*, u64 hash) -> render_pipeline* {
            return (render_pipeline*)(uintptr_t)(hash | 1);
        };
        g_render_api.render_render_thread_create_buffer = [](render_thread*,
                                                             const render_buffer_desc* d) -> u64 {
            g_env->buffer_sizes.push_back(d->size);
            g_env->buffer_descs.push_back(*d);
            return g_env->buffer_sizes.size();
        };
        g_render_api.render_render_thread_destroy_buffer = [](render_thread*, u64 b) {
            g_env->destroyed.push_back(b);
        };
        g_render_api.render_render_thread_write_buffer = [](render_thread*, u64 b, const void* data, u64 size,
                                                            u64 offset) {
            if (b == 0 || b > g_env->buffer_sizes.size() || offset + size > g_env->buffer_sizes[b - 1])
                g_env->out_of_range_writes++;
            g_env->writes.push_back({b, offset, std::vector<u8>((const u8*)data, (const u8*)data + size)});
        };
        g_render_api.render_render_thread_set_pipeline = [](render_thread*, render_pipeline*, u32) {
            g_env->calls.push_back("set_pipeline");
        };
        g_render_api.render_render_thread_set_buffer = [](render_thread*, const u64*, u32, const u64*, u64) {
            g_env->calls.push_back("set_buffer");
        };
        g_render_api.render_render_thread_draw_indexed = [](render_thread*, u32, u32, u32, i32, u32) {
            g_env->calls.push_back("draw");
        };
        g_ozk_api.ozk_archive_index_directory = [](ozk_archive*, const char* dir, u32 kind,
                                                   archive_index_entry* out, u64 capacity) -> u64 {
            if (std::strcmp(dir, "map/vegetation/") != 0 || kind != 2) return 0;
            for (u64 i = 0; out && i < capacity && i < g_env->entries.size(); ++i)
                out[i] = g_env->entries[i];
            return g_env->entries.size();
        };
        g_entity_api.entity_entity_manager_get_system = [](entity_manager*, const hashed_name*,
                                                           entity_component_system*) { return false; };
        g_entity_api.entity_entity_manager_create_entity = [](entity_manager*, const entity_create_record*,
                                                              u32,
                                                              i64) -> u16 { return g_env->next_entity++; };
        g_entity_api.entity_entity_manager_enable_entities = [](entity_manager*, const u16*, u64, i64,
                                                                const u8*) {};
        g_entity_api.entity_entity_manager_destroy_entities = [](entity_manager*, const u16*, u64) {};
        vegetation_light_calls lights{
            [](const entity_component_system*, const vegetation_light_item* items, u64 count,
               u32 block) -> u32 {
                g_env->adds.push_back({std::vector<vegetation_light_item>(items, items + count), block});
                return g_env->next_light++;
            },
            [](const entity_component_system*, u32 id, const u32* items, u64 count) {
                g_env->removals.push_back({id, std::vector<u32>(items, items + count)});
            }};
        vegetation_set_light_calls(&lights);
    }
    ~env() {
        if (record.context) vegetation_component_system_destroy(&record);
        vegetation_set_light_calls(nullptr);
        g_render_api = saved_render;
        g_ozk_api = saved_ozk;
        g_entity_api = saved_entity;
        g_env = nullptr;
    }

    void add_items(const std::vector<vegetation_item_fields>& items) {
        files.push_back(vegetation_items_file(items));
        entries.clear();
        for (const auto& f : files) {
            archive_index_entry e{};
            e.size = f.size();
            e.data = f.data();
            entries.push_back(e);
        }
    }

    void make_map(u32 width, u32 height) {
        cells.assign((size_t)width * height, 0);
        test_map_record_init(&map, cells.data(), width, height);
    }
    u32& cell(u32 x, u32 y) { return cells[map_cell_index(&map, x, y)]; }

    vegetation_context* create(u16 map_entity = 7) {
        world_system_config config{};
        config.thread = (render_thread*)this;
        config.manager = (entity_manager*)this;
        config.archive = this;
        config.game_database = database.data();
        const u8 reserved = 0;
        vegetation_component_system_create(&record, &config, &reserved);
        const map_record* pointer = &map;
        component_entry entry{MAP_KEY, 16, 0, &pointer};
        component_create_record created{};
        created.entity_id = map_entity;
        created.entries = &entry;
        created.entry_count = 1;
        record.create_components(&record, &created, 1);
        return (vegetation_context*)record.context;
    }
    vegetation_component_system* system() { return (vegetation_component_system*)&record; }
    void update_cells(std::vector<u32> blocks, u16 map_entity = 7) {
        vegetation_component_system_update_cells(system(), map_entity, blocks.data(), (u32)blocks.size());
    }
    void run_progressive() {
        for (u32 i = 0; i <= map.block_count; ++i)
            record.update(&record, 0.016);
    }
    vegetation_context* context() { return (vegetation_context*)record.context; }
    // The words of block b in entry order, read from the map record's CPU copy.
    std::vector<u32> block_words(u32 b) {
        const vegetation_map_record& r = context()->maps.at(0);
        const vegetation_block_state& s = r.blocks.at(b);
        u32 n = 0;
        for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && s.counts[k]; ++k)
            n += s.counts[k];
        return std::vector<u32>(r.copy.begin() + s.offset / 4, r.copy.begin() + s.offset / 4 + n);
    }
};

// One open soil cell at (5, 7) of block 5 of a 64 x 48 map, everything else empty, and one 1 x 1
// floating type: the block's 255 shuffle draws, the pick, the category and the empty-spot draw
// (3 here, so a plant) and the word's own draw give one word.
TEST(VegetationBuild, GoldenBytesOfOneBlock) {
    env e;
    e.make_map(64, 48);
    e.cell(16 + 5, 16 + 7) = SOIL;
    e.add_items({{.model = "moss", .kind = 5}});
    e.create();
    e.update_cells({5});

    reference_pcg rng(5, 123);
    for (u32 i = 255; i >= 1; --i)
        rng.below(i);
    rng.below(1);                  // pick
    rng.below(1);                  // category
    ASSERT_EQ(rng.next() & 3, 3u); // not an empty spot
    const u32 r = rng.next();
    // p = 7 * 17 + 5 = 124; odd width (bit 12); variant 8 for the odd height; placement type 0.
    const u32 word = 124 | 1u << 12 | 8u << 13 | (r & 0x3FF) << 22;
    EXPECT_EQ(word, 0xb6c1107cu);

    ASSERT_EQ(e.writes.size(), 1u);
    EXPECT_EQ(e.writes[0].buffer, 1u);
    EXPECT_EQ(e.writes[0].offset, 0u);
    EXPECT_EQ(e.writes[0].bytes, (std::vector<u8>{0x7c, 0x10, 0xc1, 0xb6}));
    const vegetation_block_state& s = e.context()->maps[0].blocks[5];
    EXPECT_EQ(s.counts[0], 1);
    EXPECT_EQ(s.counts[1], 0);
    EXPECT_EQ(s.size, 8u);
    EXPECT_EQ(e.buffer_sizes, (std::vector<u64>{64 * 48}));
    // Made like the map tiles' instance buffer: kind 2, second word 2, no usage bits, no contents.
    ASSERT_EQ(e.buffer_descs.size(), 1u);
    const render_buffer_desc& d = e.buffer_descs[0];
    EXPECT_EQ(d.kind, 2u);
    EXPECT_EQ(d.memory, 2u);
    EXPECT_EQ(d.size, 64u * 48);
    EXPECT_EQ(d.usage, 0u);
    EXPECT_EQ(d.pieces, nullptr);
    EXPECT_EQ(d.piece_flags, nullptr);
    EXPECT_EQ(d.piece_sizes, nullptr);
    EXPECT_EQ(d.piece_count, 0u);
}

// The same layout in block 6, whose empty-spot draw has low bits 0: the spot's categories are all
// cleared and nothing is placed, so nothing is written.
TEST(VegetationBuild, EmptySpotPlacesNothing) {
    env e;
    e.make_map(64, 48);
    e.cell(32 + 5, 16 + 7) = SOIL;
    e.add_items({{.model = "moss", .kind = 5}});
    e.create();
    e.update_cells({6});
    reference_pcg rng(6, 123);
    for (u32 i = 255; i >= 1; --i)
        rng.below(i);
    rng.below(1);
    rng.below(1);
    ASSERT_EQ(rng.next() & 3, 0u);
    EXPECT_TRUE(e.writes.empty());
    EXPECT_EQ(e.context()->maps[0].blocks[6].counts[0], 0);
}

// A 64 x 64 map: soil above row 40, stone from row 40 down, with a few types that grow on the
// stone's top, in it and above it.
void make_ledge(env& e, bool all = true) {
    e.make_map(64, 64);
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 64; ++x)
            e.cell(x, y) = y >= 40 ? (STONE | SOLID) : SOIL;
    e.add_items({
        {.model = "grass", .materials = {"stone"}, .weight = all ? 3u : 0u, .kind = 0, .categories = 0x02},
        {.model = "mushroom",
         .materials = {"stone"},
         .weight = 2,
         .kind = 0,
         .light = 7,
         .height = 2,
         .categories = 0x04},
        {.model = "crystal", .weight = all ? 1u : 0u, .kind = 4, .light = 3},
        {.model = "spore", .weight = 1, .kind = 5, .random19 = 1, .random20 = 1},
    });
}

// The plants of block 9 (column 1, row 2 of a 64 x 64 map) by model name: each word's local column
// (anchor p mod 17), row (p div 17) and variant (bits 13-16).
struct placed {
    u32 column, row, variant;
};
std::map<std::string, std::vector<placed>> plants_by_name(env& e, const std::vector<std::string>& names) {
    std::map<std::string, std::vector<placed>> out;
    const vegetation_block_state& s = e.context()->maps.at(0).blocks.at(9);
    const std::vector<u32> words = e.block_words(9);
    size_t at = 0;
    for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && s.counts[k]; ++k) {
        const u64 hash = e.context()->models[s.models[k]].name_hash;
        std::string name = "?";
        for (const std::string& n : names)
            if (hash_of(n.c_str()) == hash) name = n;
        for (u32 n = 0; n < s.counts[k]; ++n, ++at) {
            const u32 p = words[at] & 0x1FF;
            out[name].push_back({p % 17, p / 17, (words[at] >> 13) & 15});
        }
    }
    return out;
}

std::set<u32> columns_of(const std::vector<placed>& plants) {
    std::set<u32> out;
    for (const placed& p : plants)
        out.insert(p.column);
    return out;
}

// Soil above row 40 of a 64 x 64 map, stone from row 40 down; `top(x)` replaces the word of the
// stone's top cell in column x.
void make_plain_ledge(env& e, u32 (*top)(u32 x) = nullptr) {
    e.make_map(64, 64);
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 64; ++x)
            e.cell(x, y) = y >= 40 ? (STONE | SOLID) : SOIL;
    for (u32 x = 0; top != nullptr && x < 64; ++x)
        e.cell(x, 40) = top(x);
}

constexpr u32 content(u32 index) {
    return index << 5;
}
constexpr u32 field_17(u32 value) {
    return value << 17;
}
constexpr u32 field_19(u32 value) {
    return value << 19;
}

// The free categories of a cell, seen through what grows on the stone's top of block 9 (local row
// 8, columns 0-15 are map columns 16-31). Two 1 x 1 kind-0 types without materials: grass takes
// category 0x02, lichen 0x01. The top row holds, by local column:
//   0-2 bricks, 3-5 stone with content 3, 9-10 a solid cell without material: nothing grows there;
//   6-8 solid stone whose bits 17-18 are 2: it loses 0x02 and 0x04 (the bits count for solid cells
//       too), so lichen may grow there, grass not;
//   11-12 stone under open soil whose bits 19-20 are 2: the soil cell loses 0x02 and 0x04 alike;
//   13-15 plain stone under plain soil: both grow.
TEST(VegetationFreeCategories, MaterialContentAndFieldBitsDecideWhatACellTakes) {
    env e;
    make_plain_ledge(e, [](u32 x) -> u32 {
        const u32 local = x - 16;
        if (x < 16 || x >= 32) return STONE | SOLID;
        if (local <= 2) return BRICKS | SOLID;
        if (local <= 5) return STONE | SOLID | content(3);
        if (local <= 8) return STONE | SOLID | field_17(2);
        if (local <= 10) return SOLID;
        return STONE | SOLID;
    });
    for (u32 x = 16 + 11; x <= 16 + 12; ++x)
        e.cell(x, 39) = SOIL | field_19(2);
    e.add_items({
        {.model = "grass", .kind = 0, .categories = 0x02},
        {.model = "lichen", .kind = 0, .categories = 0x01},
    });
    e.create();
    e.update_cells({9});
    auto plants = plants_by_name(e, {"grass", "lichen"});
    ASSERT_FALSE(plants["grass"].empty());
    ASSERT_FALSE(plants["lichen"].empty());
    for (const auto& [name, list] : plants)
        for (const placed& p : list)
            EXPECT_EQ(p.row, 8u) << name << " stands on the stone's top";
    const std::set<u32> grass = columns_of(plants["grass"]), lichen = columns_of(plants["lichen"]);
    for (u32 column : grass)
        EXPECT_GE(column, 13u) << "grass in column " << column;
    for (u32 column : lichen) {
        EXPECT_GE(column, 6u) << "lichen in column " << column;
        EXPECT_FALSE(column == 9 || column == 10) << "lichen in column " << column;
    }
    // The field bits leave the other categories free.
    EXPECT_TRUE(lichen.count(6) || lichen.count(7) || lichen.count(8));
    EXPECT_TRUE(lichen.count(11) || lichen.count(12));
}

// A type's material list is checked on its solid cells, and on every cell for a floating type (kind
// 5): grass that grows on stone only, over a top row of solid soil (columns 0-7) and stone (8-15),
// and spores that float only in soil, over open stone in the block's first four rows.
TEST(VegetationFreeCategories, MaterialListsRestrictTheCellsAPlantTakes) {
    env e;
    make_plain_ledge(e, [](u32 x) -> u32 { return x >= 16 && x < 24 ? (SOIL | SOLID) : (STONE | SOLID); });
    for (u32 y = 32; y < 36; ++y)
        for (u32 x = 0; x < 64; ++x)
            e.cell(x, y) = STONE;
    e.add_items({
        {.model = "grass", .materials = {"stone"}, .kind = 0},
        {.model = "spore", .materials = {"soil"}, .kind = 5},
    });
    e.create();
    e.update_cells({9});
    auto plants = plants_by_name(e, {"grass", "spore"});
    ASSERT_FALSE(plants["grass"].empty());
    ASSERT_FALSE(plants["spore"].empty());
    for (const placed& p : plants["grass"])
        EXPECT_GE(p.column, 8u) << "grass on soil";
    bool spore_below_the_stone = false;
    for (const placed& p : plants["spore"]) {
        EXPECT_GE(p.row, 4u) << "spore in open stone at column " << p.column;
        EXPECT_LT(p.row, 8u) << "spore in the ledge";
        spore_below_the_stone = true;
    }
    EXPECT_TRUE(spore_below_the_stone);
}

// Placement type 1 (kind 0) takes its variant from the chosen category: one category per run, so
// the chosen one is known.
TEST(VegetationFreeCategories, VariantFollowsTheChosenCategory) {
    const struct {
        u8 category;
        u32 variant;
    } cases[] = {{0x01, 0}, {0x02, 4}, {0x04, 9}, {0x08, 12}, {0x10, 14}, {0x20, 15}, {0x40, 0}, {0x80, 0}};
    for (const auto& c : cases) {
        env e;
        make_plain_ledge(e);
        e.add_items({{.model = "grass", .kind = 0, .categories = c.category}});
        e.create();
        e.update_cells({9});
        auto plants = plants_by_name(e, {"grass"});
        ASSERT_FALSE(plants["grass"].empty()) << (u32)c.category;
        for (const placed& p : plants["grass"])
            EXPECT_EQ(p.variant, c.variant) << "category " << (u32)c.category;
    }
}

// A changed-block call and the progressive pass, on two systems one after the other.
TEST(VegetationBuild, SameBlockAndCellsGiveSamePlants) {
    std::vector<u32> words[2];
    for (int run = 0; run < 2; ++run) {
        env e;
        make_ledge(e);
        e.create();
        if (run == 0)
            e.update_cells({9});
        else
            e.run_progressive();
        words[run] = e.block_words(9);
    }
    ASSERT_FALSE(words[0].empty());
    EXPECT_EQ(words[0], words[1]);
}

TEST(VegetationBuild, RebuildWithoutChangesWritesTheSameBytes) {
    env e;
    make_ledge(e);
    e.create();
    e.update_cells({9, 10});
    ASSERT_EQ(e.writes.size(), 2u);
    const auto first = e.writes;
    e.writes.clear();
    e.update_cells({9, 10});
    ASSERT_EQ(e.writes.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(e.writes[i].offset, first[i].offset);
        EXPECT_EQ(e.writes[i].bytes, first[i].bytes);
    }
    EXPECT_TRUE(e.removals.empty());
    EXPECT_EQ(e.out_of_range_writes, 0u);
}

TEST(VegetationBuild, WordsAreGroupedByModelSortedAndFitTheirPlace) {
    env e;
    make_ledge(e);
    auto* c = e.create();
    e.update_cells({9});
    const vegetation_block_state& s = c->maps[0].blocks[9];
    const std::vector<u32> words = e.block_words(9);
    ASSERT_FALSE(words.empty());
    size_t at = 0;
    std::set<u32> models;
    u32 lit = 0;
    for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && s.counts[k]; ++k) {
        EXPECT_TRUE(models.insert(s.models[k]).second) << "one entry per model";
        const vegetation_model& m = c->models[s.models[k]];
        std::set<u32> places;
        for (u32 n = 0; n < s.counts[k]; ++n, ++at) {
            const u32 w = words[at];
            if (n) {
                EXPECT_LT(words[at - 1], w);
            }
            EXPECT_TRUE(places.insert(w & 0x1FF).second) << "one plant of a type per position";
            EXPECT_EQ((w >> 17) & 3, m.placement);
            EXPECT_EQ((w >> 21) & 1, m.light != 0 ? 1u : 0u);
            lit += (w >> 21) & 1;
            // Block 9 is column 1, row 2: the stone's top is its local row 8.
            const u32 p = w & 0x1FF, y = p / 17;
            if (m.kind == 0) {
                EXPECT_EQ(y, 8u) << "grass and mushrooms stand on the stone's top";
            }
            if (m.kind == 4) {
                EXPECT_GE(y, 8u);
            }
            if (m.kind == 5) {
                EXPECT_LT(y, 8u);
            }
        }
    }
    ASSERT_EQ(e.adds.size(), 1u);
    EXPECT_EQ(e.adds[0].block, 9u);
    EXPECT_EQ(e.adds[0].items.size(), lit);
    EXPECT_EQ(c->maps[0].blocks[9].light_id, 1u);
}

TEST(VegetationBuild, BorderBlocksNeverGetPlants) {
    env e;
    make_ledge(e);
    auto* c = e.create();
    e.run_progressive();
    const auto& r = c->maps[0];
    for (u32 b = 0; b < 16; ++b) {
        const u32 bx = b % 4, by = b / 4;
        const bool border = bx == 0 || by == 0 || bx == 3 || by == 3;
        EXPECT_EQ(r.not_built[b / 8] >> (b & 7) & 1, 0) << b;
        if (border) {
            EXPECT_EQ(r.blocks[b].counts[0], 0) << b;
        }
    }
    EXPECT_NE(r.blocks[9].counts[0], 0);
    EXPECT_EQ(r.cursor, ~0ull);
}

TEST(VegetationBuild, ChangedBlockIsBuiltOnceAndSkippedByTheProgressivePass) {
    env e;
    make_ledge(e);
    e.create();
    e.update_cells({10});
    ASSERT_EQ(e.writes.size(), 1u);
    const auto built = e.block_words(10);
    e.writes.clear();
    e.run_progressive();
    for (const auto& w : e.writes)
        EXPECT_NE(w.offset, e.context()->maps[0].blocks[10].offset);
    EXPECT_EQ(e.block_words(10), built);
    // Blocks 9 and 10 hold the stone and its lit plants; 5 and 6 only unlit spores.
    EXPECT_EQ(e.adds.size(), 2u);
}

TEST(VegetationBuild, WeightZeroAloneGrowsNothing) {
    env e;
    e.make_map(48, 48);
    for (u32 y = 16; y < 32; ++y)
        for (u32 x = 16; x < 32; ++x)
            e.cell(x, y) = SOIL;
    e.add_items({{.model = "idle", .weight = 0, .kind = 5}});
    e.create();
    e.update_cells({4});
    EXPECT_TRUE(e.writes.empty());
    EXPECT_EQ(e.context()->maps[0].blocks[4].counts[0], 0);
}

// Lit mushrooms on a ledge (no grass beside them, no crystals in the stone here); opening the stone under one
// removes it and its light, and only when its own block is handed over.
TEST(VegetationCheck, PlantLosesItsSupportAndItsLight) {
    env e;
    make_ledge(e, false);
    auto* c = e.create();
    e.update_cells({9});
    const std::vector<u32> before = e.block_words(9);
    // The first lit kind-0 word: a mushroom on the stone's top.
    u32 lit_number = 0, victim = 0;
    bool found = false;
    const vegetation_block_state& s = c->maps[0].blocks[9];
    size_t at = 0;
    for (u32 k = 0; k < VEGETATION_BLOCK_MODELS && s.counts[k] && !found; ++k)
        for (u32 n = 0; n < s.counts[k]; ++n, ++at) {
            const u32 w = before[at];
            if (c->models[s.models[k]].kind == 0 && (w >> 21 & 1)) {
                victim = w;
                found = true;
                break;
            }
            lit_number += w >> 21 & 1;
        }
    ASSERT_TRUE(found);
    const u32 p = victim & 0x1FF;
    const u32 x = 16 + p % 17, y = 32 + p / 17; // the anchor is the stone cell it stands on
    ASSERT_EQ(y, 40u);

    // A change reported for the neighbour block checks nothing here.
    e.cell(x, y) = SOIL;
    e.update_cells({10});
    EXPECT_EQ(e.block_words(9), before);
    EXPECT_TRUE(e.removals.empty());

    e.update_cells({9});
    const std::vector<u32> after = e.block_words(9);
    EXPECT_EQ(after.size(), before.size() - 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), victim), 0);
    ASSERT_EQ(e.removals.size(), 1u);
    EXPECT_EQ(e.removals[0].id, s.light_id);
    EXPECT_EQ(e.removals[0].items, (std::vector<u32>{lit_number}));
}

TEST(VegetationCheck, LastPlantTakesItsLightAndRange) {
    env e;
    e.make_map(64, 48);
    e.cell(16 + 5, 16 + 7) = SOIL;
    e.add_items({{.model = "glow", .kind = 5, .light = 9}});
    auto* c = e.create();
    e.update_cells({5});
    ASSERT_EQ(e.adds.size(), 1u);
    ASSERT_EQ(e.adds[0].items.size(), 1u);
    EXPECT_EQ(e.adds[0].items[0].value, 9u);
    EXPECT_EQ(e.adds[0].items[0].x, 16 + 5);
    EXPECT_EQ(e.adds[0].items[0].y, 16 + 7);
    e.cell(16 + 5, 16 + 7) = SOIL | SOLID; // a floating type needs an open cell
    e.update_cells({5});
    ASSERT_EQ(e.removals.size(), 1u);
    EXPECT_EQ(e.removals[0].id, 1u);
    EXPECT_EQ(e.removals[0].items, (std::vector<u32>{0}));
    EXPECT_EQ(c->maps[0].blocks[5].counts[0], 0);
    EXPECT_EQ(c->maps[0].blocks[5].size, 0u);
}

// Sixteen 1 x 1 types over a whole block of a 48 x 48 map: far more words than its 576-word
// buffer holds. The block gets no range and draws nothing; nothing is written anywhere.
TEST(VegetationLimits, BlockWithoutRoomDrawsNothing) {
    env e;
    e.make_map(48, 48);
    for (u32 y = 0; y < 48; ++y)
        for (u32 x = 0; x < 48; ++x)
            e.cell(x, y) = SOIL;
    std::vector<vegetation_item_fields> items;
    for (int i = 0; i < 16; ++i)
        items.push_back({.model = "weed" + std::to_string(i), .kind = 16});
    e.add_items(items);
    auto* c = e.create();
    e.update_cells({4});
    EXPECT_TRUE(e.writes.empty());
    EXPECT_EQ(e.out_of_range_writes, 0u);
    EXPECT_EQ(c->maps[0].blocks[4].counts[0], 0);
    EXPECT_EQ(c->maps[0].blocks[4].size, 0u);
    EXPECT_TRUE(e.adds.empty());
}

// Sixteen lit 1 x 1 types over a whole block with room to spare: more lit plants than one block's
// light takes. The first 512 in order are lit and sent; the rest stay, unlit.
TEST(VegetationLimits, AtMost512LightsPerBlock) {
    env e;
    e.make_map(96, 96);
    for (u32 y = 0; y < 96; ++y)
        for (u32 x = 0; x < 96; ++x)
            e.cell(x, y) = SOIL;
    std::vector<vegetation_item_fields> items;
    for (int i = 0; i < 16; ++i)
        items.push_back({.model = "lamp" + std::to_string(i), .kind = 16, .light = 5});
    e.add_items(items);
    e.create();
    e.update_cells({7});
    const std::vector<u32> words = e.block_words(7);
    ASSERT_GT(words.size(), 512u);
    EXPECT_LE(words.size(), 2048u);
    u32 lit = 0;
    for (u32 w : words)
        lit += (w >> 21) & 1;
    EXPECT_EQ(lit, 512u);
    ASSERT_EQ(e.adds.size(), 1u);
    EXPECT_EQ(e.adds[0].items.size(), 512u);
    EXPECT_EQ(e.out_of_range_writes, 0u);
}

TEST(VegetationMaps, UnusableMapSizesGetNoRecord) {
    const struct { u32 width, height; } cases[] = {{0, 16}, {40, 48}, {48, 0}, {48, 20}};
    for (auto c : cases) {
        env e;
        std::vector<u32> cells(16 * 16 * 16, 0);
        e.map.cells = cells.data();
        e.map.width = c.width;
        e.map.height = c.height;
        e.map.blocks_per_row = c.width / 16;
        e.map.block_rows = c.height / 16;
        e.map.block_count = e.map.blocks_per_row * e.map.block_rows;
        EXPECT_TRUE(e.create()->maps.empty()) << c.width << " x " << c.height;
        EXPECT_TRUE(e.buffer_sizes.empty());
    }
}

TEST(VegetationRecords, BlocksPastTheMapAndOtherMapsAreIgnored) {
    env e;
    make_ledge(e);
    e.create();
    e.update_cells({16, 1000, 0xFFFFFFFF});
    e.update_cells({9}, 8);
    EXPECT_TRUE(e.writes.empty());
    const u16 id = 7;
    const u8 off = 0;
    e.record.set_enabled(&e.record, &id, 1, 0, &off);
    EXPECT_EQ(e.context()->maps[0].enabled, 0);
    e.record.destroy_components(&e.record, &id, 1);
    EXPECT_TRUE(e.context()->maps.empty());
    EXPECT_EQ(e.destroyed, (std::vector<u64>{1}));
}

TEST(VegetationRender, WithoutALayoutNothingIsDrawn) {
    env e;
    make_ledge(e);
    e.create();
    e.update_cells({9});
    tile_rectangle view{};
    view.width_blocks = 4;
    view.height_blocks = 4;
    for (u32 kind : {1u, 4u})
        vegetation_component_system_render(e.system(), kind, &view, 0, 0);
    EXPECT_TRUE(e.calls.empty());
}

struct recorded_draw {
    u64 pipeline;
    u32 entity, index_count, instances, first_instance;
    bool operator==(const recorded_draw&) const = default;
};
std::vector<recorded_draw> g_draws;
u64 g_pipeline = 0;
u32 g_entity_constant = 0;

// Floating spores of three types over block 4: "a" drawn opaque with a second, alpha-blended
// model, "b" alpha-blended alone and "c" alpha-blended with a second model. The model system is
// outside this test: the entities, draw records and layout are set by hand.
TEST(VegetationRender, PassesDrawTheirLayersAndShadowsOnlyOpaqueFirstModels) {
    env e;
    e.make_map(48, 48);
    for (u32 y = 0; y < 48; ++y)
        for (u32 x = 0; x < 48; ++x)
            e.cell(x, y) = SOIL;
    e.add_items({{.model = "a", .second_model = "a2", .kind = 5, .layer = 0},
                 {.model = "b", .kind = 5, .layer = 1},
                 {.model = "c", .second_model = "c2", .kind = 5, .layer = 1}});
    auto* c = e.create();
    e.update_cells({4});
    c->layout = 0;
    for (auto& m : c->models) {
        m.entity = m.name_hash == hash_of("a") ? 11 : m.name_hash == hash_of("b") ? 21 : 31;
        m.second_entity = m.second_hash ? (u16)(m.entity + 1) : 0;
        m.draw.index_count = m.entity * 10u;
        m.second_draw.index_count = m.second_entity * 10u;
    }
    g_draws.clear();
    g_render_api.render_render_thread_set_pipeline = [](render_thread*, render_pipeline* p, u32) {
        g_pipeline = (u64)(uintptr_t)p;
    };
    g_render_api.render_render_thread_write_constants = [](render_thread*, render_pipeline*, u32,
                                                           const void* data, u32 size, u32 offset) {
        if (offset == 8 && size == 4) std::memcpy(&g_entity_constant, data, 4);
    };
    g_render_api.render_render_thread_draw_indexed = [](render_thread*, u32 index_count, u32 instances, u32,
                                                        i32, u32 first) {
        g_draws.push_back({g_pipeline, g_entity_constant, index_count, instances, first});
    };
    const vegetation_block_state& s = c->maps[0].blocks[4];
    ASSERT_EQ(s.counts[3], 0);
    ASSERT_NE(s.counts[2], 0);
    ASSERT_EQ(c->models[s.models[0]].name_hash, hash_of("a"));
    const u32 first = s.offset / 4, na = s.counts[0], n1 = s.counts[1], n2 = s.counts[2];
    const u32 e1 = c->models[s.models[1]].entity, e2 = c->models[s.models[2]].entity;
    const u64 opaque = hash_of("model_static_vegetation") | 1;
    const u64 blend = hash_of("model_static_vegetation_alphablend") | 1;
    const u64 shadow = hash_of("model_static_vegetation_shadow") | 1;
    tile_rectangle view{};
    view.width_blocks = 3;
    view.height_blocks = 3;

    vegetation_component_system_render(e.system(), 1, &view, 0, 0);
    const std::vector<recorded_draw> main = {{opaque, 11, 110, na, first},
                                             {blend, 12, 120, na, first},
                                             {blend, e1, e1 * 10, n1, first + na},
                                             {blend, e2, e2 * 10, n2, first + na + n1}};
    EXPECT_EQ(g_draws, main);

    g_draws.clear();
    vegetation_component_system_render(e.system(), 4, &view, 0, 2);
    EXPECT_EQ(g_draws, (std::vector<recorded_draw>{{shadow, 11, 110, na, first}}));

    // A disabled map is not drawn.
    g_draws.clear();
    const u16 id = 7;
    const u8 off = 0;
    e.record.set_enabled(&e.record, &id, 1, 0, &off);
    vegetation_component_system_render(e.system(), 1, &view, 0, 0);
    EXPECT_TRUE(g_draws.empty());
}

// ---- items ----

const vegetation_model* only_model(const std::vector<u8>& file, std::vector<vegetation_model>* out) {
    archive_index_entry entry{};
    entry.size = file.size();
    entry.data = file.data();
    const u64 materials[3] = {hash_of("none"), hash_of("stone"), hash_of("soil")};
    vegetation_read_items(&entry, 1, materials, 3, out);
    return out->size() == 1 ? &(*out)[0] : nullptr;
}

TEST(VegetationItems, KindsGiveTheirFootprints) {
    const struct {
        u32 kind;
        u8 w, h;
        u8 width, height, ax, ay, placement;
        std::vector<u8> footprint;
    } cases[] = {
        // Two cells of solid row 1 under a 2 x 1 plant.
        {0, 2, 1, 2, 2, 1, 1, 1, {0x0C}},
        // Solid column 0 beside a 1 x 3 plant.
        {3, 1, 3, 2, 3, 1, 1, 2, {0x15}},
        // Solid column 1 with its bottom cell open: bits 1 and 3 of a 2 x 3 grid.
        {8, 2, 3, 2, 3, 1, 2, 1, {0x0A}},
        // Row 0 and column 0 of a 3 x 2 grid: bits 0, 1, 2 and 3.
        {12, 2, 1, 3, 2, 1, 1, 1, {0x0F}},
        // Inside solid cells: all bits set.
        {4, 3, 3, 3, 3, 1, 1, 3, {0xFF, 0xFF}},
        // Rows 0 and 3 of a 1 x 4 grid.
        {6, 1, 2, 1, 4, 0, 1, 1, {0x09}},
        // Unknown kinds: all open, anchored at the corner.
        {20, 2, 2, 2, 2, 0, 0, 0, {0x00}},
    };
    for (const auto& c : cases) {
        std::vector<vegetation_model> models;
        const auto* m =
            only_model(vegetation_items_file(
                           {{.model = "a", .kind = c.kind, .width = c.w, .height = c.h, .categories = 0x10}}),
                       &models);
        ASSERT_NE(m, nullptr) << c.kind;
        EXPECT_EQ(m->width, c.width) << c.kind;
        EXPECT_EQ(m->height, c.height) << c.kind;
        EXPECT_EQ(m->anchor_x, c.ax) << c.kind;
        EXPECT_EQ(m->anchor_y, c.ay) << c.kind;
        EXPECT_EQ(m->placement, c.placement) << c.kind;
        EXPECT_EQ(m->footprint, c.footprint) << c.kind;
        EXPECT_EQ(m->categories, c.kind == 4 ? 0x20 : 0x10) << c.kind;
    }
}

TEST(VegetationItems, BadItemsAreSkipped) {
    const struct {
        const char* what;
        vegetation_item_fields item;
        bool kept;
    } cases[] = {
        {"plain", {.model = "a"}, true},
        {"width 0", {.model = "a", .width = 0}, false},
        {"height 0", {.model = "a", .height = 0}, false},
        {"unknown material", {.model = "a", .materials = {"stone", "marble"}}, false},
        {"known materials", {.model = "a", .materials = {"stone", "soil"}}, true},
        {"17 rows when one may reach the next block", {.model = "a", .kind = 0, .height = 16}, true},
        {"17 rows inside the block", {.model = "a", .kind = 6, .height = 15}, false},
        {"too wide", {.model = "a", .kind = 5, .width = 17}, false},
        {"huge", {.model = "a", .kind = 15, .width = 255, .height = 255}, false},
    };
    for (const auto& c : cases) {
        std::vector<vegetation_model> models;
        only_model(vegetation_items_file({c.item}), &models);
        EXPECT_EQ(models.size(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST(VegetationItems, UnterminatedNameAndShortListsAreRefused) {
    std::vector<vegetation_model> models;
    std::vector<u8> file = vegetation_items_file({{.model = "a"}, {.model = "b"}});
    std::memset(file.data() + 16, 'x', 256); // the first item's name has no end
    only_model(file, &models);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].name_hash, hash_of("b"));

    // A count beyond the bytes drops the whole list, as does a list cut inside its header.
    for (u64 size : {16u + 792u, 8u}) {
        std::vector<u8> two = vegetation_items_file({{.model = "a"}, {.model = "b"}});
        two.resize(size);
        models.clear();
        only_model(two, &models);
        EXPECT_TRUE(models.empty()) << size;
    }
}

TEST(VegetationItems, WeightsNeverOverflowTheirSum) {
    std::vector<vegetation_model> models;
    archive_index_entry entry{};
    const std::vector<u8> file = vegetation_items_file({{.model = "a", .weight = 0xF0000000u},
                                                        {.model = "b", .weight = 0x20000000u},
                                                        {.model = "c", .weight = 5}});
    entry.size = file.size();
    entry.data = file.data();
    vegetation_read_items(&entry, 1, nullptr, 0, &models);
    ASSERT_EQ(models.size(), 2u);
    u64 sum = 0;
    for (const auto& m : models)
        sum += m.weight;
    EXPECT_EQ(sum, 0xF0000005ull);
}

TEST(VegetationItems, SortedByLayerThenName) {
    std::vector<vegetation_model> models;
    archive_index_entry entry{};
    const std::vector<u8> file = vegetation_items_file({{.model = "leaf", .layer = 1},
                                                        {.model = "root", .layer = -1},
                                                        {.model = "b", .layer = 0},
                                                        {.model = "a", .layer = 0}});
    entry.size = file.size();
    entry.data = file.data();
    vegetation_read_items(&entry, 1, nullptr, 0, &models);
    ASSERT_EQ(models.size(), 4u);
    EXPECT_EQ(models[0].name_hash, hash_of("root"));
    EXPECT_EQ(models[3].name_hash, hash_of("leaf"));
    const bool a_first = hash_of("a") < hash_of("b");
    EXPECT_EQ(models[1].name_hash, hash_of(a_first ? "a" : "b"));
}

TEST(VegetationItems, SeedCorpusRuns) {
    const std::filesystem::path dir = KM_VEGETATION_CORPUS_DIR;
    u32 files = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(f.path(), std::ios::binary);
        const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++files;
    }
    EXPECT_GT(files, 0u);
}

} // namespace
