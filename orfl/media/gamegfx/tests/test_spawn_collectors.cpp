// Spawn commands, the tile rectangle, the light and model collectors, the drawing passes and the
// culling refresh, each by its edge list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/game_data.h"
#include "km_sys/hash.h"
#include "orfl/media/entity_render/attach.h"
#include "orfl/media/gamegfx/draw_passes.h"
#include "orfl/media/entity_render/light.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/gamegfx/spawn_commands.h"
#include "orfl/media/tests/support/anim2d_blob_system.h"
#include "orfl/media/gamegfx/tests/frame_test_env.h"
#include "orfl/media/gamegfx/tests/map_system_swap.h"
#include "orfl/media/property/ui_property.h"
#include "orfl/media/entity_render/visibility.h"
#include "core/tests/support/testkit.h"

using frame_test::FrameTest;

namespace {

using testkit::hash_of;

// The world's model system is the real one with an empty table: tests hand it models directly.
model_system_context* model_context(const media_state* state) {
    // The model component is reached through the generic entity_component_system header and its
    // context is read as a model_system_context, so this holds only while state->model is the
    // model system.
    return (model_system_context*)((const entity_component_system*)state->model)->context;
}

// Adds models of these names to the table, drawn by no pipeline (their record is a blank one).
void add_models(const media_state* state, std::vector<const char*> names) {
    // Shared zero record used as blob, model and mesh for every added model; it is static so the
    // pointers stay valid after the call and across tests.
    static const u8 blank[1024] = {};
    model_system_context* c = model_context(state);
    for (const char* name : names) {
        model_object m{};
        m.name_hash = hash_of(name);
        m.blob = m.model = m.mesh = blank;
        m.base_pipeline = 0;
        c->models.push_back(m);
    }
    // Re-sorts the whole table by name hash after each batch, so models added over several calls
    // stay in ascending hash order; a repeated name is kept as a second entry, not merged.
    std::sort(c->models.begin(), c->models.end(),
              [](const model_object& a, const model_object& b) { return a.name_hash < b.name_hash; });
}

// The name hash of the entity's model, 0 without one.
u64 model_hash_of(const media_state* state, u16 entity) {
    // Slots are indexed by entity id; a null model pointer means the entity has no model, reported
    // as hash 0.
    const model_object* m = model_context(state)->slots[entity].model;
    return m != nullptr ? m->name_hash : 0;
}

// ---- spawn commands ----

class SpawnTest : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        start_world();
        entity_create_record record{};
        // One entity with a blank record is the root that every command list runs from; its id
        // must be nonzero because created() treats a parent of 0 as no entity.
        root_ = g_entity_api.entity_entity_manager_create_entity(state_->gfx_manager, &record, 1, 0);
        ASSERT_NE(root_, 0);
    }
    void run(std::vector<const char*> commands) {
        // The command strings are borrowed for the call only; the vector owns the pointers, not
        // the text.
        gfx_spawn_command_run(state_, root_, commands.data(), commands.size());
    }
    const family_info* family() {
        // The family table is indexed by entity id; entries with parent 0 have no parent.
        return g_entity_api.family_component_system_get_family_info(state_->family, 0, 0);
    }
    u64 model_of(u16 entity) { return model_hash_of(state_, entity); }
    // Counts consecutive ids after the root that have a parent and stops at the first that has
    // none, so it relies on new entities taking the next ids. Example: root 5 and two spawns give
    // ids 6 and 7; the walk counts both and stops at 8, giving 2.
    u16 created() { // entities made since the root, in order: ids after root_
        u16 n = 0;
        const family_info* f = family();
        // The 65535 bound keeps the walk inside the u16 id range.
        for (u32 id = root_ + 1u; id < 65535 && (f[id].parent != 0); ++id)
            ++n;
        return n;
    }
    u16 root_ = 0;
};

TEST_F(SpawnTest, ModelBeforeAnySpawnDressesTheRoot) {
    add_models(state_, {"crate"});
    // No spawn has run yet, so the model command applies to the root itself.
    run({"model:crate"});
    EXPECT_EQ(model_of(root_), hash_of("crate"));
}

TEST_F(SpawnTest, NamedParentsBuildATree) {
    add_models(state_, {"hand"});
    // "spawn" makes arm under the root, "name:arm" names it, "spawn:parent:arm" makes hand under
    // arm, and "model:hand" dresses the latest spawn, so arm keeps no model.
    run({"spawn", "name:arm", "spawn:parent:arm", "model:hand"});
    const family_info* f = family();
    const u16 arm = root_ + 1, hand = root_ + 2;
    EXPECT_EQ(f[arm].parent, root_);
    EXPECT_EQ(f[hand].parent, arm);
    EXPECT_EQ(model_of(hand), hash_of("hand"));
    EXPECT_EQ(model_of(arm), 0u);
}

TEST_F(SpawnTest, CommandTableOfEdges) {
    // One command list per row, with what it should create; a row with no children checks the
    // model on the root instead.
    struct spawn_case {
        const char* what;
        std::vector<const char*> commands;
        u16 children;       // entities created
        u16 last_parent_of; // offset from root of the last created entity's parent (0 = root)
        u64 last_model;     // model hash on the last created entity (or the root when none)
    } cases[] = {
        {"missing parent name: the root", {"spawn:parent:missing"}, 1, 0, 0},
        {"model takes the token text", {"spawn", "model:a:b"}, 1, 0, hash_of("a")},
        {"name takes the rest, so a:b is not a", {"spawn", "name:a:b", "spawn:parent:a"}, 2, 0, 0},
        {"keyword case matters", {"Spawn", "SPAWN:parent:x"}, 0, 0, 0},
        {"unknown keyword skipped", {"grow:3", "spawn"}, 1, 0, 0},
        {"one leading colon is skipped", {":spawn"}, 1, 0, 0},
        {"empty command", {""}, 0, 0, 0},
    };
    // The model table persists across rows, so "a" is resolvable in every case.
    add_models(state_, {"a"});
    for (const spawn_case& c : cases) {
        // A fresh root per case.
        entity_create_record record{};
        // A fresh root per row makes created() count only this row's entities, since earlier rows'
        // entities have lower ids.
        root_ = g_entity_api.entity_entity_manager_create_entity(state_->gfx_manager, &record, 1, 0);
        const u16 before = root_;
        run(c.commands);
        EXPECT_EQ(created(), c.children) << c.what;
        // Example: {"spawn", "model:a:b"} creates one child, so last is before + 1 and its model
        // must be "a"; with zero children the root is checked.
        const u16 last = c.children ? (u16)(before + c.children) : root_;
        if (c.children) {
            // last_parent_of is an offset from the root, so 0 expects the root itself as parent.
            EXPECT_EQ(family()[last].parent, root_ + c.last_parent_of) << c.what;
        }
        EXPECT_EQ(model_of(last), c.last_model) << c.what;
    }
}

TEST_F(SpawnTest, AnimClipIsTheRestOrAllZero) {
    // Animation "walk" with clips "stand" and "left:fast"; the second name holds a colon to show
    // the clip takes the remaining tokens joined back together.
    anim2d_blob_system anim("walk", {"stand", "left:fast"});
    anim2d_component_system* saved = state_->anim2d;
    state_->anim2d = anim.system();
    run({"anim:walk:left:fast"});
    ASSERT_NE(anim.entity(root_), nullptr);
    // The clip hash is of "left:fast", the text after "anim:walk:", and the clip starts at speed
    // 1.
    EXPECT_EQ(anim.clip_hash(root_), hash_of("left:fast"));
    EXPECT_EQ(anim.entity(root_)->speed, 1.0f);
    // After a command of three or more tokens, a clip-less anim has no clip of its own: the entity
    // is bound anew and no clip starts.
    run({"model:a:b:c", "anim:walk"});
    // The fixture's own anim system is put back before the remaining checks read the local one.
    state_->anim2d = saved;
    ASSERT_NE(anim.entity(root_), nullptr);
    // Speed 0 and no last frame mean the rebinding started no clip.
    EXPECT_EQ(anim.entity(root_)->speed, 0.0f);
    EXPECT_EQ(anim.entity(root_)->last_frame, ANIM2D_NO_FRAME);
}

TEST_F(SpawnTest, AttachUsesTheBoneHash) {
    // The attach context is reached through the generic component header, as the model context is.
    const attach_context* attach =
        (const attach_context*)((const entity_component_system*)state_->attach)->context;
    // "spawn" makes root + 1 and "attach:hand_r" binds that entity, not the root.
    run({"spawn", "attach:hand_r"});
    // Without a family or a skeleton here the bone resolves to nothing: the entry is kept unresolved.
    ASSERT_EQ(attach->entries.size(), 1u);
    EXPECT_EQ(attach->entries[0].entity, root_ + 1);
    EXPECT_EQ(attach->entries[0].mode, 0);
    EXPECT_EQ(attach->entries[0].resolved, 0);
}

TEST_F(SpawnTest, MoreThanThirtyTwoTokensIsRefused) {
    std::string ok = "spawn";
    for (int i = 1; i < 32; ++i)
        ok += ":k";                   // 32 tokens
    std::string too_many = ok + ":k"; // 33 tokens
    // The refused command runs first, so a count of 0 proves nothing was created; run after ok it
    // would still read 1.
    run({too_many.c_str()});
    EXPECT_EQ(created(), 0);
    run({ok.c_str()});
    EXPECT_EQ(created(), 1);
}

// The palette pick: PCG32 stream 4711 seeded in the standard two steps, first output modulo count.
u32 reference_pick(u64 seed, u32 count) {
    // The stream id 4711 becomes the increment 2 * 4711 + 1 = 9423, odd as the generator needs.
    const u64 inc = 4711ull * 2 + 1;
    u64 state = 0;
    // First step from state 0, then the seed is added and a second step taken: the two-step
    // seeding.
    state = state * 6364136223846793005ull + inc;
    state += seed;
    state = state * 6364136223846793005ull + inc;
    // The first output is taken from this state: xorshift of the high bits, then a right rotation
    // by its top five bits.
    const u64 old = state;
    const u32 xorshifted = (u32)(((old >> 18) ^ old) >> 27);
    const u32 rot = (u32)(old >> 59);
    // (32 - rot) & 31 keeps the left shift below 32 when rot is 0; the final modulo needs a
    // nonzero count, which every caller here passes.
    return ((xorshifted >> rot) | (xorshifted << ((32 - rot) & 31))) % count;
}

TEST(SpawnPalette, PickFollowsThePublishedGeneratorAndLimitsTheCount) {
    // limited is the count after the cap of 32; example {99, 200, 32} expects the pick of
    // reference_pick(99, 32), never an index of 32 or more.
    struct {
        u64 seed;
        u32 count;
        u32 limited;
    } cases[] = {{0, 5, 5}, {1, 5, 5}, {1234, 7, 7}, {65534, 32, 32}, {99, 200, 32}, {42, 255, 32}};
    for (const auto& c : cases) {
        EXPECT_EQ(spawn_palette_index(c.seed, c.count), reference_pick(c.seed, c.limited)) << c.seed;
        EXPECT_LT(spawn_palette_index(c.seed, c.count), 32u);
    }
    // A count of 0 gives index 0 rather than a modulo by zero.
    EXPECT_EQ(spawn_palette_index(7, 0), 0u);
}

// ---- colour: palette found by name in the database, seed from the root's game entity ----

u32 g_colour_buffer[64 * 4];
// Reports 4 words per entity and hands back the global buffer, so the spawn code writes straight
// into it.
u32* colour_buffer(color_component_system*, void**, u32* words) {
    *words = 4;
    return g_colour_buffer;
}
std::vector<u16> g_marked;
// Records every id marked for colour update, in call order, for the tests to check.
void mark_colours(color_component_system*, const u16* ids, u64 count) {
    g_marked.insert(g_marked.end(), ids, ids + count);
}
property_value g_context;
// Every context lookup returns the one value the test set in g_context.
property_value context_of(property_component_system*, u16, u32) {
    return g_context;
}
std::string g_chain_result;
// The chain string evaluates to the palette name the test chose, written with truncation to the
// caller's buffer size.
void evaluate_chain(property_component_system*, const char*, const property_value*, property_value*,
                    char* buffer, u64 size) {
    std::snprintf(buffer, size, "%s", g_chain_result.c_str());
}

class SpawnColourTest : public SpawnTest {
  protected:
    void SetUp() override {
        SpawnTest::SetUp();
        // The whole entity API is saved before four entries are replaced, and TearDown restores
        // it.
        saved_ = g_entity_api;
        g_entity_api.color_component_system_access_color_buffer = colour_buffer;
        g_entity_api.color_component_system_mark_update_entities = mark_colours;
        g_entity_api.property_component_system_get_context = context_of;
        g_entity_api.property_component_system_evaluate_chain_string = evaluate_chain;
        // Filling with 0xAB makes any byte the colour command leaves alone visible as 0xAB.
        std::memset(g_colour_buffer, 0xAB, sizeof(g_colour_buffer));
        g_marked.clear();
        // Two palettes: "warm" with 3 entries, "broken" claiming 200 entries.
        std::memset(palettes_, 0, sizeof(palettes_));
        make_palette(&palettes_[0], "warm", 3);
        make_palette(&palettes_[1], "broken", 200);
        // The database is zeroed so only the two palettes are reachable through it.
        std::memset(&database_, 0, sizeof(database_));
        database_.palettes = palettes_;
        database_.palette_count = 2;
        // Cleared again in TearDown before the API is restored, so the world keeps no pointer into
        // this fixture.
        state_->game_database = &database_;
    }
    void TearDown() override {
        state_->game_database = nullptr;
        g_entity_api = saved_;
        SpawnTest::TearDown();
    }
    // Writes name, hash and claimed count, then fills 32 entries of 12 bytes from byte 65 of the
    // record with byte b of entry e set to e * 16 + b, so each entry is recognisable: entry 2
    // reads 32 to 43.
    static void make_palette(game_color_palette* palette, const char* name, u8 count) {
        std::snprintf(palette->name, sizeof(palette->name), "%s", name);
        palette->name_hash = hash_of(name);
        palette->entry_count = count;
        u8* record = (u8*)palette;
        // All 32 entries are filled whatever the claimed count, so "broken" still holds readable
        // data when its 200 is capped.
        for (u32 e = 0; e < 32; ++e) {
            for (u32 b = 0; b < 12; ++b)
                record[65 + e * 12 + b] = (u8)(e * 16 + b);
        }
    }
    game_color_palette palettes_[2];
    game_database database_;
    entity_api saved_{};
};

TEST_F(SpawnColourTest, PaletteEntryByGameEntitySeed) {
    g_chain_result = "warm";
    // A context in the game world with entity 1234 makes 1234 the seed; the palette has 3 entries.
    g_context = {2, 1, ENTITY_WORLD_GAME, 1234};
    run({"spawn", "color:PALETTE_OF_SELF"});
    const u16 e = root_ + 1;
    const u32 pick = reference_pick(1234, 3);
    u8 expected[12];
    for (u32 b = 0; b < 12; ++b)
        expected[b] = (u8)(pick * 16 + b);
    // The chosen entry's 12 bytes land in bytes 4 to 15 of the entity's 16-byte colour slot.
    EXPECT_EQ(std::memcmp((u8*)(g_colour_buffer + e * 4) + 4, expected, 12), 0);
    EXPECT_EQ(g_colour_buffer[e * 4], 0xABABABABu); // bytes 0..3 left alone
    // Only the spawned entity is marked, once.
    ASSERT_EQ(g_marked.size(), 1u);
    EXPECT_EQ(g_marked[0], e);
}

TEST_F(SpawnColourTest, EdgesOfThePaletteLookup) {
    // count is the entry count the pick is limited to; 0 means the colour bytes must come out
    // zero.
    struct colour_case {
        const char* what;
        const char* palette;
        property_value context;
        u64 seed;
        u32 count; // the entry count the pick is limited to; 0: colours all zero
    } cases[] = {
        {"context not a game entity: seed 0", "warm", {2, 1, ENTITY_WORLD_GFX, 99}, 0, 3},
        {"no such palette: zero colours", "cold", {2, 1, ENTITY_WORLD_GAME, 5}, 0, 0},
        {"count beyond the record: limited to 32", "broken", {2, 1, ENTITY_WORLD_GAME, 77}, 77, 32},
    };
    for (const colour_case& c : cases) {
        g_chain_result = c.palette;
        g_context = c.context;
        std::memset(g_colour_buffer, 0xAB, sizeof(g_colour_buffer));
        // Without a spawn the colour command applies to the root.
        run({"color:X"});
        u8 expected[12] = {};
        // Example: "broken" with seed 77 expects entry reference_pick(77, 32) because its claimed
        // 200 is capped at 32.
        if (c.count != 0) {
            const u32 pick = reference_pick(c.seed, c.count);
            for (u32 b = 0; b < 12; ++b)
                expected[b] = (u8)(pick * 16 + b);
        }
        EXPECT_EQ(std::memcmp((u8*)(g_colour_buffer + root_ * 4) + 4, expected, 12), 0) << c.what;
    }
    // A palette of no entries gives zero colours rather than a division by zero.
    palettes_[0].entry_count = 0;
    g_chain_result = "warm";
    std::memset(g_colour_buffer, 0xAB, sizeof(g_colour_buffer));
    run({"color:X"});
    const u8 zero[12] = {};
    EXPECT_EQ(std::memcmp((u8*)(g_colour_buffer + root_ * 4) + 4, zero, 12), 0);
}

// ---- tile rectangle ----

TEST(TileRect, EdgeCases) {
    // One box per row with the map size, margin and optional limit, and the rectangle fields it
    // should produce.
    struct rect_case {
        const char* what;
        f32 min[3], max[3];
        u32 map_w, map_h;
        f32 margin;
        bool limited;
        tile_rectangle limit;
        u32 first_column, width, first_row, height, width_blocks, height_blocks;
        f32 lowest_z, highest_z;
    } cases[] = {
        {"inside", {2.5f, 3.5f, 0}, {40.2f, 20.0f, 4}, 64, 32, 0, false, {}, 2, 39, 3, 18, 3, 2, 0, 4},
        {"margin and clamp",
         {2.5f, 3.5f, 0},
         {40.2f, 20.0f, 4},
         64,
         32,
         16,
         false,
         {},
         0,
         57,
         0,
         32,
         4,
         2,
         0,
         4},
        {"wholly left of the map", {-9, 1, 0}, {-2, 5, 0}, 64, 32, 0, false, {}, 0, 0, 1, 5, 0, 1, 0, 0},
        {"left edge by less than a cell",
         {-0.5f, 1, 0},
         {0.5f, 5, 0},
         64,
         32,
         0,
         false,
         {},
         0,
         0,
         1,
         5,
         0,
         1,
         0,
         0},
        {"map of width 0", {1, 1, 0}, {5, 5, 0}, 0, 32, 0, false, {}, 0, 0, 0, 0, 0, 0, 0, 0},
        {"limit narrows the cells and z",
         {0, 0, -50},
         {63, 31, 20},
         64,
         32,
         0,
         true,
         {10, 20, 5, 9, 0, 0, 0, 0, -1, 3, 11, 5, 0, 1, 0, 0, 2, 1, 64, 32},
         10,
         11,
         5,
         5,
         2,
         1,
         -1,
         3},
    };
    for (const rect_case& c : cases) {
        tile_rectangle r;
        // Filling the result with 0x5A makes any field the function leaves unwritten fail the
        // check instead of passing as zero.
        std::memset(&r, 0x5A, sizeof(r));
        // The limit is passed only for rows that ask for it.
        tile_rect_from_box(&r, c.min, c.max, c.map_w, c.map_h, c.margin, c.limited ? &c.limit : nullptr);
        EXPECT_EQ(r.first_column, c.first_column) << c.what;
        EXPECT_EQ(r.width, c.width) << c.what;
        EXPECT_EQ(r.first_row, c.first_row) << c.what;
        EXPECT_EQ(r.height, c.height) << c.what;
        EXPECT_EQ(r.width_blocks, c.width_blocks) << c.what;
        EXPECT_EQ(r.height_blocks, c.height_blocks) << c.what;
        EXPECT_EQ(r.lowest_z, c.lowest_z) << c.what;
        EXPECT_EQ(r.highest_z, c.highest_z) << c.what;
    }
    // A limit of width 0 empties a one-column result.
    tile_rectangle limit{};
    // The limit keeps width 0 while its last column and row cover the whole map.
    limit.last_column = 63;
    limit.last_row = 31;
    limit.height = 32;
    limit.highest_z = 100;
    // x from 5.2 to 5.8 lies inside one column, 5.
    const f32 lo[3] = {5.2f, 1, 0}, hi[3] = {5.8f, 9, 0};
    tile_rectangle r;
    tile_rect_from_box(&r, lo, hi, 64, 32, 0, &limit);
    EXPECT_EQ(r.width, 0u);
    // Without the limit the same box gives that one column, and the map width is recorded.
    tile_rect_from_box(&r, lo, hi, 64, 32, 0, nullptr);
    EXPECT_EQ(r.width, 1u);
    EXPECT_EQ(r.map_width, 64u);
}

// ---- light collector ----

class LightTest : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        start_world();
        state_->tile_rect = tile_rectangle{};
        const f32 lo[3] = {0, 0, 0}, hi[3] = {31.5f, 31.5f, 0};
        // tile_rect is zeroed first so no field from the world start leaks into the rectangle.
        tile_rect_from_box(&state_->tile_rect, lo, hi, 64, 64, 0, nullptr); // cells 0..31, centre (16, 16)
        // The tag bitset lookup is replaced so that only bits the test sets in g_bits tag an
        // entity.
        saved_bits_ = g_entity_api.tag_component_system_get_tag_bitset_hash;
        g_entity_api.tag_component_system_get_tag_bitset_hash = overworld_bits;
        std::memset(g_bits, 0, sizeof(g_bits));
    }
    void TearDown() override {
        g_entity_api.tag_component_system_get_tag_bitset_hash = saved_bits_;
        FrameTest::TearDown();
    }
    static const u8* overworld_bits(tag_component_system*, u64) { return g_bits; }
    // id_word carries the entity id in its low bits and the kind from bit 26; the tests use kind 0
    // for no shadow, 1 for a plain caster and 2 for one of weight 2.
    static point_light_record light(u16 entity, f32 x, f32 y, u32 kind, f32 radius = 100.0f) {
        point_light_record r{};
        r.x = x;
        r.y = y;
        r.z = 1.0f;
        r.intensity = 1.0f;
        r.radius = radius;
        r.id_word = (u32)entity | (kind << 26);
        r.enabled = 1;
        return r;
    }
    // All output buffers are reallocated per call, so counts and contents reflect only this
    // collection.
    void collect(const std::vector<point_light_record>& lights, u64 visible_capacity = 64) {
        visible_.assign(visible_capacity, 0);
        casters_.assign(64, 0);
        layers_.assign(64, 0);
        light_visibility_query q{
            &state_->light_collector, lights.data(),   lights.size(),   nullptr,        0,  visible_.data(),
            visible_capacity,         &visible_count_, casters_.data(), layers_.data(), 64, &caster_count_};
        light_visibility_collector(&q);
    }
    std::vector<u16> casters() {
        // The caster output holds positions in the lights vector, not entity ids: tests compare it
        // with 0 to 16 while entities start at 100.
        return std::vector<u16>(casters_.begin(), casters_.begin() + caster_count_);
    }
    // One bit per u16 entity id: 8192 bytes hold 65536 bits.
    static inline u8 g_bits[8192];
    std::vector<u16> visible_, casters_;
    std::vector<u8> layers_;
    u32 visible_count_ = 0, caster_count_ = 0;
    decltype(g_entity_api.tag_component_system_get_tag_bitset_hash) saved_bits_{};
};

TEST_F(LightTest, SixteenNearestOfSeventeenCastersAreKept) {
    std::vector<point_light_record> lights;
    // Light i sits i cells right of the rectangle's centre at (16, 16), so index order is distance
    // order.
    for (u16 i = 0; i < 17; ++i)
        lights.push_back(light(100 + i, 16.0f + i, 16.0f, 1));
    collect(lights);
    std::vector<u16> kept = casters();
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 16u);
    for (u16 i = 0; i < 16; ++i)
        EXPECT_EQ(kept[i], i);
    // All 17 are visible; only the shadow budget of 16 drops the farthest.
    EXPECT_EQ(visible_count_, 17u);
    EXPECT_EQ(state_->light_collector.shadow_casters.count, 16u);
    EXPECT_EQ(state_->light_collector.shadow_views.count, 16u);
}

TEST_F(LightTest, HeavyLightEvictsTheFarthestOrIsRejected) {
    std::vector<point_light_record> lights;
    // Squared distance from the centre is (1 + i)^2, so light 15 is farthest.
    for (u16 i = 0; i < 16; ++i)
        lights.push_back(light(100 + i, 17.0f + i, 16.0f, 1)); // d = (1+i)^2
    lights.push_back(light(200, 16.5f, 16.0f, 2));             // nearer than every caster, weight 2
    collect(lights);
    std::vector<u16> kept = casters();
    // The heavy light takes two of the 16 slots: the two farthest, 14 and 15, go, leaving 14 plain
    // casters plus index 16.
    ASSERT_EQ(kept.size(), 15u); // two farthest out, the heavy one in: 14 + 1
    EXPECT_NE(std::find(kept.begin(), kept.end(), 16), kept.end());
    EXPECT_EQ(std::find(kept.begin(), kept.end(), 15), kept.end());
    EXPECT_EQ(std::find(kept.begin(), kept.end(), 14), kept.end());
    // Now farther than every caster, the heavy light cannot displace any and is rejected.
    lights.back() = light(200, 60.0f, 16.0f, 2); // farther than every caster
    collect(lights);
    kept = casters();
    EXPECT_EQ(kept.size(), 16u);
    EXPECT_EQ(std::find(kept.begin(), kept.end(), 16), kept.end());
}

TEST_F(LightTest, OverworldTakesTaggedCastersWithoutBudgetAndNoViews) {
    state_->watching_overworld = 1;
    std::vector<point_light_record> lights;
    for (u16 i = 0; i < 20; ++i) {
        const u16 entity = 300 + i;
        // Byte entity >> 3 and bit entity & 7 tag every light but 3.
        if (i != 3) g_bits[entity >> 3] |= (u8)(1u << (entity & 7));
        lights.push_back(light(entity, 500.0f, 500.0f, i == 5 ? 0 : 1));
    }
    collect(lights);
    // All lights sit far from the view, yet overworld collection takes every tagged light with no
    // distance budget.
    EXPECT_EQ(visible_count_, 19u); // light 3 untagged
    EXPECT_EQ(caster_count_, 18u);  // and light 5 casts no shadow
    EXPECT_EQ(state_->light_collector.shadow_views.count, 0u);
    state_->watching_overworld = 0;
}

TEST_F(LightTest, OutputsStopAtTheirCapacity) {
    std::vector<point_light_record> lights;
    for (u16 i = 0; i < 10; ++i)
        lights.push_back(light(100 + i, 16.0f, 16.0f, 0));
    // A visible capacity of 4 caps the visible count even though all 10 lights qualify.
    collect(lights, 4);
    EXPECT_EQ(visible_count_, 4u);
}

TEST_F(LightTest, EmptyViewChangesNothing) {
    state_->tile_rect = tile_rectangle{};
    // Seeding both counts with 99 shows the collector writes 0 instead of leaving them.
    visible_count_ = caster_count_ = 99;
    collect({light(1, 1, 1, 1)});
    EXPECT_EQ(visible_count_, 0u);
    EXPECT_EQ(caster_count_, 0u);
}

// ---- model collector and the draw passes ----

std::vector<family_info> g_family(65536);
// Every entity starts enabled; tests clear single entries.
std::vector<u8> g_enabled(65536, 1);
// Ignores its arguments and returns the test's family table.
const family_info* family_rows(family_component_system*, u64, u64) {
    return g_family.data();
}
const u8* enabled_rows(entity_manager*) {
    return g_enabled.data();
}
std::vector<u16> g_tagged;
u32 tagged(tag_component_system*, const char*, const u16** out) {
    *out = g_tagged.data();
    return (u32)g_tagged.size();
}
// Copies at most capacity tagged ids and returns how many it wrote.
u32 tagged_multi(tag_component_system*, const char* const*, u32, u16* out, u32 capacity) {
    const u32 n = std::min<u32>((u32)g_tagged.size(), capacity);
    std::copy(g_tagged.begin(), g_tagged.begin() + n, out);
    return n;
}
u16 g_block_ids[4] = {7, 8, 9, 10};
// Every requested row gets the same four ids, so with a one-block-high rectangle each list built
// from blocks reads 7, 8, 9, 10.
void query_blocks(block_cull_component_system*, u32, u32, u32, u32 height, u16** lists, u64* lengths) {
    for (u32 i = 0; i < height; ++i) {
        lists[i] = g_block_ids;
        lengths[i] = 4;
    }
}
std::vector<std::vector<u16>> g_refreshed;
// Each call is kept as its own batch, so tests can check both the batching and the order.
void refresh(block_cull_component_system*, const u16* ids, u32 count) {
    g_refreshed.emplace_back(ids, ids + count);
}

class ModelTest : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        start_world();
        saved_ = g_entity_api;
        g_entity_api.family_component_system_get_family_info = family_rows;
        g_entity_api.entity_entity_manager_get_enabled_entities = enabled_rows;
        g_entity_api.tag_component_system_query_tagged_entities = tagged;
        g_entity_api.tag_component_system_query_tagged_entities_multi = tagged_multi;
        g_entity_api.block_cull_component_system_query_blocks = query_blocks;
        g_entity_api.block_cull_component_system_update_entities = refresh;
        // The tables are file globals that outlive each test, so they are reset here.
        std::fill(g_family.begin(), g_family.end(), family_info{});
        std::fill(g_enabled.begin(), g_enabled.end(), 1);
        g_tagged.clear();
        g_refreshed.clear();
        // A 16 x 16 map of zero cells and a rectangle of cells 0 to 15, one block high.
        cells_.assign(256, 0);
        state_->map.cells = cells_.data();
        state_->map.cell_count = 256;
        state_->map.width = state_->map.height = 16;
        const f32 lo[3] = {0, 0, 0}, hi[3] = {15, 15, 0};
        tile_rect_from_box(&state_->tile_rect, lo, hi, 16, 16, 0, nullptr);
    }
    void TearDown() override {
        state_->map.cells = nullptr;
        state_->map.cell_count = 0;
        g_entity_api = saved_;
        FrameTest::TearDown();
    }
    // Children of `parent` as a ring.
    void children(u16 parent, std::vector<u16> ids) {
        g_family[parent].first_child = ids[0];
        for (size_t i = 0; i < ids.size(); ++i) {
            g_family[ids[i]].parent = parent;
            g_family[ids[i]].next = ids[(i + 1) % ids.size()];
        }
    }
    // Gives the entity a model of no pipeline, straight into its slot.
    void model(u16 id) {
        static const u8 blank[1024] = {};
        // Every entity given a model here shares this one record of name hash 0.
        static model_object drawn{0, blank, blank, blank, 0, 1, 0, 0, 0, 0, 0, 0};
        model_context(state_)->slots[id] = {&drawn, 1};
    }
    model_draw_list* collect() {
        model_draw_list* lists = nullptr;
        u64 count = 0;
        model_visibility_query q{&state_->model_collector, &lists, &count};
        model_visibility_collector(&q);
        // The collector is expected to produce 20 lists on every call.
        EXPECT_EQ(count, 20u);
        return lists;
    }
    // Concatenates a draw list's sublists in their order.
    static std::vector<u16> flatten(const model_draw_list& l) {
        std::vector<u16> out;
        for (u64 i = 0; i < l.list_count; ++i)
            out.insert(out.end(), l.lists[i], l.lists[i] + l.lengths[i]);
        return out;
    }
    std::vector<u32> cells_;
    entity_api saved_{};
};

TEST_F(ModelTest, CaveViewFillsShadowAndMainListsFromTheBlocks) {
    u8 two = 2;
    u16 caster = 0;
    // One caster of two layers with the tile rectangle as its view.
    core_array_push(&state_->light_collector.shadow_casters, &caster);
    core_array_push(&state_->light_collector.shadow_layer_counts, &two);
    core_array_push(&state_->light_collector.shadow_views, &state_->tile_rect);
    state_->camera.eye[2] = 100.0f;
    model_draw_list* lists = collect();
    // Each of the caster's two layers, lists 0 and 1, takes the block entities; list 2 has no
    // layer and stays empty.
    EXPECT_EQ(flatten(lists[0]), (std::vector<u16>{7, 8, 9, 10}));
    EXPECT_EQ(flatten(lists[1]), (std::vector<u16>{7, 8, 9, 10}));
    EXPECT_EQ(lists[2].list_count, 0u);
    EXPECT_EQ(flatten(lists[17]), (std::vector<u16>{7, 8, 9, 10}));
    EXPECT_EQ(lists[18].list_count, 0u);
    // At 300 or above the shadow lists stay empty while the casters remain.
    state_->camera.eye[2] = 300.0f;
    lists = collect();
    EXPECT_EQ(lists[0].list_count, 0u);
    EXPECT_EQ(state_->light_collector.shadow_casters.count, 1u);
    // No map data: every list empty.
    state_->map.cells = nullptr;
    lists = collect();
    for (u32 i = 0; i < 20; ++i)
        EXPECT_EQ(lists[i].list_count, 0u) << i;
}

// The debug menu's UI entities lie outside the map's blocks: the main cave list carries them after
// the blocks' entities, and they go with the menu's list when it empties.
TEST_F(ModelTest, CaveMainListCarriesTheDebugMenusEntities) {
    state_->camera.eye[2] = 100.0f;
    const u16 drawn[2] = {300, 301};
    // The two menu entities lie outside every block yet follow the block entities in the main
    // list.
    core_array_push_range(&state_->debug_menu.frame_entities, drawn, drawn + 2);
    model_draw_list* lists = collect();
    EXPECT_EQ(flatten(lists[DRAW_LIST_MAIN]), (std::vector<u16>{7, 8, 9, 10, 300, 301}));
    state_->debug_menu.frame_entities.count = 0;
    lists = collect();
    EXPECT_EQ(flatten(lists[DRAW_LIST_MAIN]), (std::vector<u16>{7, 8, 9, 10}));
}

TEST_F(ModelTest, OverworldListsCarryTaggedEntitiesWithDrawnDescendants) {
    state_->watching_overworld = 1;
    model_draw_list* lists = collect();
    // With the overworld watched and nothing tagged, all 20 lists are empty.
    for (u32 i = 0; i < 20; ++i)
        EXPECT_EQ(lists[i].list_count, 0u) << "no tagged entity " << i;

    g_tagged = {50, 60};
    // 50 has children 51, 52 and 53; 51 has 54; 51, 53 and 54 are drawn.
    children(50, {51, 52, 53});
    children(51, {54});
    model(51);
    model(53);
    model(54);
    g_enabled[53] = 0; // disabled: not taken, not walked
    model(52);
    children(52, {55});
    g_family[52].first_child = 55;
    g_enabled[52] = 1;
    // 52 is emptied after model(52), so its child 55 is never reached despite its own model.
    model_context(state_)->slots[52] = {nullptr, 0}; // no model: not descended into
    model(55);
    // Five layers of overworld shadow: only list 16 takes them; 18 stays empty.
    u8 layers = 5;
    u16 caster = 0;
    core_array_push(&state_->light_collector.shadow_casters, &caster);
    core_array_push(&state_->light_collector.shadow_layer_counts, &layers);
    lists = collect();
    // Tagged entities come first even without a model, then their drawn, enabled descendants in
    // walk order.
    EXPECT_EQ(flatten(lists[17]), (std::vector<u16>{50, 60, 51, 54}));
    EXPECT_EQ(flatten(lists[16]), (std::vector<u16>{50, 60, 51, 54}));
    EXPECT_EQ(lists[18].list_count, 0u);
    EXPECT_EQ(flatten(lists[19]), (std::vector<u16>{50, 60, 51, 54}));
    state_->watching_overworld = 0;
}

TEST_F(ModelTest, CullingRefreshWalksOnlyDrawnOrLitChildren) {
    // 20 has children 21 and 22, which have 23 and 24 in turn.
    children(20, {21, 22});
    children(21, {23});
    children(22, {24});
    model(21);
    model(23); // 22 is neither drawn nor lit: 24 is not reached
    // 24 carries a point light of a real light system standing in the world's LIGHT record.
    light_component_system_init init{};
    // A real light system with room for four point lights, whose context replaces the world's
    // light context for this test.
    init.point_light_capacity = 4;
    entity_component_system lights;
    light_component_system_create(&init, &lights);
    point_light_component point{1.0f, 1.0f, 0, 0, 0};
    const component_entry entry{POINT_LIGHT_KEY, sizeof(point), 0, &point};
    component_create_record create{};
    create.entity_id = 24;
    create.entries = &entry;
    create.entry_count = 1;
    // Entity 24 gets a point light, so only 22 being unlit and undrawn keeps the walk from it.
    lights.create_components(&lights, &create, 1);
    entity_component_system* world_light = (entity_component_system*)state_->light;
    void* const fake_context = world_light->context;
    world_light->context = lights.context;
    children(30, {31}); // 31 plain: 30 is refreshed alone
    // Both roots go in the dirty list and its bitset, as the refresh expects.
    for (u16 id : {20, 30}) {
        core_array_push(&state_->cull_dirty_entities, &id);
        state_->cull_dirty_bits.data[id >> 3] |= (u8)(1u << (id & 7));
    }
    gamegfx_culling_refresh(state_);
    ASSERT_EQ(g_refreshed.size(), 1u);
    // One batch: the dirty roots first, then the descendants reached through drawn or lit
    // children.
    EXPECT_EQ(g_refreshed[0], (std::vector<u16>{20, 30, 21, 23}));
    // The refresh empties the dirty list and clears the roots' bits.
    EXPECT_EQ(state_->cull_dirty_entities.count, 0u);
    EXPECT_EQ(state_->cull_dirty_bits.data[20 >> 3] & (1u << (20 & 7)), 0u);
    // A ring that never returns to its first child stops.
    g_refreshed.clear();
    children(40, {41, 42});
    // 42 points to itself, so the ring never returns to 41; the walk must still end.
    g_family[42].next = 42;
    model(41);
    model(42);
    u16 id = 40;
    core_array_push(&state_->cull_dirty_entities, &id);
    gamegfx_culling_refresh(state_);
    ASSERT_EQ(g_refreshed.size(), 1u);
    // The batch is bounded by the id range instead of growing without end.
    EXPECT_LE(g_refreshed[0].size(), 65536u);
    // The world's own light context is restored before the local system is destroyed.
    world_light->context = fake_context;
    light_component_system_destroy(&lights);
}

TEST_F(ModelTest, WorldPassLodSwitchesAtHeightFiveHundred) {
    const f32 clear[4] = {0, 0, 0, 0};
    // A real map system with one 16 x 16 map, whose pipelines the render stand-in knows: its
    // set_pipeline entries tell which kind the pass asked for.
    auto make_pipeline = hook<render_pipeline*(u64)>("standin_render_make_pipeline");
    auto pipeline_entry = [](const char* name) {
        // The trailing space keeps one hash from matching as the prefix of a longer number.
        return "render: set_pipeline " + std::to_string(km_hash(name, std::strlen(name))) + " ";
    };
    // Static because the get_pipeline lambda cannot capture; cleared so earlier runs leave no
    // entries.
    static std::map<u64, render_pipeline*> made;
    made.clear();
    for (const char* name : {"map", "map_far", "map_pre_z", "map_shadow", "map_grid", "map_mode_minerals"})
        made[km_hash(name, std::strlen(name))] = make_pipeline(km_hash(name, std::strlen(name)));
    const auto saved_get = g_render_api.render_render_thread_get_pipeline;
    g_render_api.render_render_thread_get_pipeline = [](render_thread*, u64 hash) -> render_pipeline* {
        const auto it = made.find(hash);
        return it == made.end() ? nullptr : it->second;
    };
    map_system_swap swap(state_, nullptr, nullptr, state_->gfx->thread);
    // The lookup hook is restored as soon as the swap is built, so only that construction sees it.
    g_render_api.render_render_thread_get_pipeline = saved_get;
    map_record map = state_->map;
    u32 block_word = 0;
    // The copied map gets one zero block word, enough for the pass to draw it.
    map.blocks = &block_word;
    map.block_count = 1;
    swap.add_map(3, &map);
    struct lod_case {
        f32 z;
        u8 ignore_lod;
        bool near_tiles; // map tiles kind 1 and 2
        u32 map_kind;
    } cases[] = {{499.0f, 0, true, 1}, {500.0f, 0, false, 3}, {500.0f, 1, false, 1}};
    for (const lod_case& c : cases) {
        state_->camera.eye[2] = c.z;
        state_->debug.ignore_map_lod = c.ignore_lod;
        fake_log_clear();
        gamegfx_draw_passes(state_, clear);
        // Exactly one set_pipeline of the expected kind, and none of the other.
        EXPECT_EQ(entries(pipeline_entry(c.map_kind == 1 ? "map" : "map_far")).size(), 1u) << c.z;
        EXPECT_EQ(entries(pipeline_entry(c.map_kind == 1 ? "map_far" : "map")).size(), 0u) << c.z;
        EXPECT_TRUE(entries("render: begin_renderpass 6").empty());
    }
}

TEST_F(ModelTest, ShadowLayersWriteTheirNumberAndGoOnToTheNextLayer) {
    const f32 clear[4] = {0, 0, 0, 0};
    // 19 is the length of "model_static_shadow".
    const u64 shadow_hash = km_hash("model_static_shadow", 19);
    render_pipeline* pipelines[2] = {
        hook<render_pipeline*(u64)>("standin_render_make_pipeline")(1),
        hook<render_pipeline*(u64)>("standin_render_make_pipeline")(shadow_hash)};
    gfx_.pipelines = pipelines;
    gfx_.pipeline_count = 2;
    // Two casters of 2 and 1 layers give three layers in all, views 0 to 2.
    u8 counts[2] = {2, 1};
    u16 casters[2] = {0, 1};
    for (u32 i = 0; i < 2; ++i) {
        core_array_push(&state_->light_collector.shadow_casters, &casters[i]);
        core_array_push(&state_->light_collector.shadow_layer_counts, &counts[i]);
        core_array_push(&state_->light_collector.shadow_views, &state_->tile_rect);
    }
    state_->camera.eye[2] = 100.0f;
    // One model draw in each shadow view, logged with its view.
    model_system_context* models = model_context(state_);
    models->base_pipeline_count = 1;
    models->enabled_pipelines.assign(1, 1);
    models->entries.resize(models->view_count);
    for (u32 v = 0; v < models->view_count; ++v)
        models->entries[v] = {pipelines[1], 0, 1, v * 20u};
    models->stream_offsets = {{0}};
    models->vertex_buffers = {1};
    const render_api saved_render = g_render_api;
    g_render_api.render_render_thread_draw_indexed_indirect = [](render_thread*, u64, u64 offset, u32) {
        fake_log("model draw view " + std::to_string(offset / 20));
    };
    fake_log_clear();
    gamegfx_draw_passes(state_, clear);
    // The render API is restored before the checks, so a failed assertion cannot leave the hook
    // installed.
    g_render_api = saved_render;
    const std::vector<std::string> want = {"render: begin_renderpass 2 0,0,0,0",
                                           "render: write_constants pipeline 0",
                                           "model draw view 0",
                                           "render: next_renderpass_layer 2 1",
                                           "render: write_constants pipeline 1",
                                           "model draw view 1",
                                           "render: next_renderpass_layer 2 2",
                                           "render: write_constants pipeline 2",
                                           "model draw view 2",
                                           "render: end_renderpass 2"};
    size_t at = 0;
    // index_of searches from the last match on, so the steps must appear in this order, with other
    // entries allowed between them.
    for (const std::string& step : want) {
        const i64 found = index_of(step, at);
        ASSERT_GE(found, 0) << step;
        at = (size_t)found + 1;
    }
    // The pipeline array is local to this test, so gfx_ must not keep pointing at it.
    gfx_.pipeline_count = 0;
    gfx_.pipelines = nullptr;
}

} // namespace
