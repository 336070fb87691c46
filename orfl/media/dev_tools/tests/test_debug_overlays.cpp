// The debug overlays over entity, ui and render calls of the test's own and a small game
// database: what each overlay creates, the texts it writes, its removal, the cursor tracking and
// the fluid-record lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/bus.h"
#include "media/camera.h"
#include "orfl/media/gamegfx/media_state.h"
#include "media/render_thread.h"
#include "orfl/media/dev_tools/dev_tools.h"
#include "orfl/media/world/map_record.h"
#include "standin/common/game_database.h"
#include "standin/debug_menu/debug_menu.h"

namespace {

// Tests the debug overlays by replacing the entity, UI and render API functions with recorders
// that log each created entity, destroyed id list, text, bounds, position, bit and statistics call
// into g_log. The DebugOverlays fixture saves those tables, builds a small game database, a
// media_state with an 800 x 600 camera and a debug menu, then runs debug_overlays_init. TearDown
// frees the map and menu and restores the tables. Each test gives a map with give_map, flips
// switches through the menu with choose, places the cursor with aim and calls
// debug_overlays_update with a time value, then reads g_log. The last test checks
// database_get_fluid_record on databases of its own.
u16 key(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}

// One create call. gfx is true when made through the gfx manager, and time is the call's time
// argument. keys lists every component key in record order, repeats included. data keeps only each
// key's first entry, because emplace never overwrites.
struct created_entity {
    bool gfx;
    u16 id;
    i64 time;
    std::vector<u16> keys;
    std::map<u16, std::vector<u8>> data; // the first entry of each key
};
// Also used for set_pos calls, whose w and h stay 0.
struct bounds_call {
    u16 entity;
    f32 x, y, w, h;
};
struct world_log {
    // Ids start at 10, so no created id is 0, the value the overlay fields hold when their entity
    // does not exist.
    u16 next_id = 10;
    std::vector<created_entity> created;
    // One inner list per destroy call, split by the manager it went to.
    std::vector<std::vector<u16>> destroyed_ui, destroyed_gfx;
    // The last text and size set for each entity.
    std::map<u16, std::string> texts;
    std::map<u16, u32> text_sizes;
    std::vector<bounds_call> bounds, positions;
    // Pairs of bit and entity, in call order.
    std::vector<std::pair<u32, u16>> bits;
    u32 statistics_calls = 0;
    // get_statistics returns this; tests fill it before updating.
    render_statistics statistics{};
    // Pass descriptions indexed by pass number; get_pass gives null past the end.
    std::vector<render_pass_init> passes;
};
// Shared with the free recorder functions, since the API tables hold plain function pointers.
world_log g_log;
// Only their addresses matter. They tell the gfx manager from the UI manager, and every UI system
// pointer aims at g_ui_manager.
int g_ui_manager, g_gfx_manager;

// Hands out consecutive ids and logs each record's entries. An entry without data logs an empty
// byte list.
u16 create_entity(entity_manager* manager, const entity_create_record* records, u32 count, i64 time) {
    created_entity e{manager == (entity_manager*)&g_gfx_manager, g_log.next_id++, time, {}, {}};
    for (u32 r = 0; r < count; ++r)
        for (u16 i = 0; i < records[r].entry_count; ++i) {
            const component_entry& c = records[r].entries[i];
            e.keys.push_back(c.component_key);
            const u8* bytes = (const u8*)c.data;
            e.data.emplace(c.component_key,
                           bytes != nullptr ? std::vector<u8>(bytes, bytes + c.size) : std::vector<u8>());
        }
    g_log.created.push_back(e);
    return e.id;
}
// Copies the ids, so later changes to the caller's array leave the log as it was.
void destroy_entities(entity_manager* manager, const u16* ids, u64 count) {
    std::vector<u16> list(ids, ids + count);
    (manager == (entity_manager*)&g_gfx_manager ? g_log.destroyed_gfx : g_log.destroyed_ui).push_back(list);
}
void set_text(font_component_system*, u16 entity, u32 size, u32, const char* text) {
    g_log.texts[entity] = text;
    g_log.text_sizes[entity] = size;
}
void set_bounds(bounds_component_system*, u16 entity, f32 x, f32 y, f32 w, f32 h) {
    g_log.bounds.push_back({entity, x, y, w, h});
}
void set_pos(bounds_component_system*, u16 entity, f32 x, f32 y) {
    g_log.positions.push_back({entity, x, y, 0, 0});
}
void set_bit(entity_component_system*, u32 bit, u16 entity) {
    g_log.bits.push_back({bit, entity});
}
// Counts calls, so a test can see whether statistics were asked for.
void get_statistics(render_device*, render_statistics* out) {
    g_log.statistics_calls++;
    *out = g_log.statistics;
}
const render_pass_init* get_pass(render_device*, u32 pass) {
    return pass < g_log.passes.size() ? &g_log.passes[pass] : nullptr;
}

// The mouse message: kind at 0, cursor x at 13 and y at 17.
std::vector<u8> mouse_record(u32 kind, u32 x, u32 y) {
    // Starts as 32 zero bytes. The tests use kind 4 for a move and kind 2 for a press.
    std::vector<u8> record(32, 0);
    std::memcpy(record.data(), &kind, 4);
    std::memcpy(record.data() + 13, &x, 4);
    std::memcpy(record.data() + 17, &y, 4);
    return record;
}

class DebugOverlays : public testing::Test {
  protected:
    // Saves the three API tables before patching them, so TearDown can restore them. g_log is
    // reset here, which lets a test restart the fixture by calling TearDown and then SetUp.
    void SetUp() override {
        saved_entity_ = g_entity_api;
        saved_ui_ = g_ui_api;
        saved_render_ = g_render_api;
        g_entity_api.entity_entity_manager_create_entity = create_entity;
        g_entity_api.entity_entity_manager_destroy_entities = destroy_entities;
        g_entity_api.bitflag_component_system_set_bit = set_bit;
        g_ui_api.font_component_system_set_entity_text = set_text;
        g_ui_api.bounds_component_system_set_bounds = set_bounds;
        g_ui_api.bounds_component_system_set_pos = set_pos;
        g_render_api.render_render_device_get_statistics = get_statistics;
        g_render_api.render_render_device_get_renderpass_init = get_pass;
        g_log = world_log{};

        // Database indices follow insertion order: fluids 0 nothing, 1 water; materials 0 air, 1
        // dirt, 2 sand; contents 0 none, 1 bush; biomes 0 meadow, 1 desert. The tile and block
        // words in the tests pick names by these indices.
        db_.add_fluid("nothing", 0);
        db_.add_fluid("water", 0);
        db_.add_material("air");
        db_.add_material("dirt");
        db_.add_material("sand");
        db_.add_content("none");
        db_.add_content("bush");
        db_.add_biome("meadow");
        db_.add_biome("desert");

        gfx_ = new gfx_thread_context();
        state_ = new media_state();
        state_->gfx = &gfx_->view;
        // Map markers go through gfx_manager. UI texts, bounds and bits all go to g_ui_manager.
        state_->gfx_manager = (entity_manager*)&g_gfx_manager;
        state_->ui_world.manager = (entity_manager*)&g_ui_manager;
        state_->ui_fonts = (font_component_system*)&g_ui_manager;
        state_->ui_bounds = (bounds_component_system*)&g_ui_manager;
        state_->ui_bitflags = (entity_component_system*)&g_ui_manager;
        state_->ui_layer_roots[MEDIA_UI_LAYER_DEBUG] = 7;
        state_->game_database = db_.database();
        // The camera's world size matches the 64 x 32 tiles of give_map.
        camera_init(&state_->camera, nullptr);
        camera_set_viewport(&state_->camera, 800, 600);
        camera_set_world_size(&state_->camera, 64, 32);
        menu_ = debug_menu_create();
        o_ = &state_->debug_overlays;
        debug_overlays_init(o_, state_, menu_);
    }
    void TearDown() override {
        // Frees the profiling id list and the map arrays. free of a null pointer does nothing, so
        // tests without a map tear down the same way.
        array_free(&o_->profiling_entities);
        std::free(state_->map.cells);
        std::free(state_->map.blocks);
        debug_menu_destroy(menu_);
        delete state_;
        delete gfx_;
        g_entity_api = saved_entity_;
        g_ui_api = saved_ui_;
        g_render_api = saved_render_;
    }

    // A map of 64 x 32 tiles (4 x 2 blocks), every tile word `tile` and every block word `block`.
    void give_map(u32 tile, u32 block) {
        map_record& m = state_->map;
        // Blocks are 16 x 16 tiles: 64 / 4 by 32 / 2.
        m.width = 64, m.height = 32, m.blocks_per_row = 4, m.block_rows = 2;
        m.block_count = 8, m.cell_count = 64 * 32;
        m.cells = (u32*)std::malloc(m.cell_count * 4);
        m.blocks = (u32*)std::malloc(m.block_count * 4);
        for (u32 i = 0; i < m.cell_count; ++i)
            m.cells[i] = tile;
        for (u32 i = 0; i < m.block_count; ++i)
            m.blocks[i] = block;
    }
    // Puts the cursor on the pixel that shows the point (x, y) at half the markers' height, seen
    // from 20 tiles up; returns the fore and back hits of that pixel's ray.
    void aim(f32 x, f32 y, f32 (&fore)[3], f32 (&back)[3]) {
        camera_state& c = state_->camera;
        c.target[0] = c.eye[0] = x;
        c.target[1] = c.eye[1] = y;
        // Eye and target share x and y, so the camera looks straight down from height 20.
        c.eye[2] = 20.0f;
        camera_update_matrices(&c);
        const f32 point[3] = {x, y, 2.0f};
        f32 at[2];
        camera_project_point(&c, point, at);
        // Rounding to whole pixels can move the ray off (x, y) slightly, so tests compare against
        // the returned hits, not the aimed point.
        const i32 pixel[2] = {(i32)std::lround(at[0]), (i32)std::lround(at[1])};
        const std::vector<u8> move = mouse_record(4, (u32)pixel[0], (u32)pixel[1]);
        // The move record updates the overlay's cursor before the ray is cast from the same pixel.
        debug_overlays_on_input(o_, nullptr, nullptr, nullptr, move.data(), nullptr);
        f32 third[3];
        camera_screen_ray_hit_plane(&c, pixel, fore, back, third);
    }
    void choose(const char* path, bool on) {
        // Fails the test if the path names no menu item.
        ASSERT_TRUE(standin_debug_menu_choose(menu_, path, on ? 1 : 0)) << path;
    }
    const created_entity* find(u16 id) const {
        for (const created_entity& e : g_log.created)
            if (e.id == id) return &e;
        return nullptr;
    }

    entity_api saved_entity_;
    ui_api saved_ui_;
    render_api saved_render_;
    game_database_builder db_;
    gfx_thread_context* gfx_ = nullptr;
    media_state* state_ = nullptr;
    debug_menu_context* menu_ = nullptr;
    debug_overlay_state* o_ = nullptr;
};

constexpr const char* TILE = "GameGFX/Map/Show map tile info";
constexpr const char* BLOCK = "GameGFX/Map/Show map block info";
constexpr const char* RENDER = "GameGFX/Render/Show render info";
constexpr const char* PROFILING = "GameGFX/Render/Show profiling";
constexpr const char* QUERY = "GameGFX/Render/Show query info";

// The menu holds exactly the five switches, in order, each a bool bound to its field. Init also
// stores state, camera and menu in base.
TEST_F(DebugOverlays, InitRegistersTheFiveSwitchesInOrder) {
    const char* paths[] = {TILE, BLOCK, RENDER, PROFILING, QUERY};
    const u8* switches[] = {&o_->show_tile_info, &o_->show_block_info, &o_->show_render_info,
                            &o_->show_profiling, &o_->show_query_info};
    ASSERT_EQ(standin_debug_menu_item_count(menu_), 5u);
    for (u32 i = 0; i < 5; ++i) {
        debug_menu_item_view item{};
        ASSERT_TRUE(standin_debug_menu_item(menu_, i, &item));
        EXPECT_STREQ(item.path, paths[i]);
        EXPECT_EQ(item.kind, DEBUG_MENU_BOOL);
        EXPECT_EQ(item.variable, switches[i]);
    }
    EXPECT_EQ(o_->base.state, state_);
    EXPECT_EQ(o_->base.camera, &state_->camera);
    EXPECT_EQ(o_->base.context, menu_);
}

// Without give_map the map is empty. All five switches on, with statistics available, still create
// nothing and ask for no statistics.
TEST_F(DebugOverlays, NothingHappensBeforeTheFirstMap) {
    for (const char* path : {TILE, BLOCK, RENDER, PROFILING, QUERY})
        choose(path, true);
    static const u64 stamps[2] = {1000, 2000};
    static const render_pass_timing pass{stamps, 2, 0};
    g_log.statistics.pass_timings = &pass;
    g_log.statistics.pass_timing_count = 1;
    debug_overlays_update(o_, 0.016, 100);
    EXPECT_TRUE(g_log.created.empty());
    EXPECT_EQ(g_log.statistics_calls, 0u);
}

TEST_F(DebugOverlays, ProfilingBarsSpanTheFrameAndTextsShowDurations) {
    give_map(0, 0);
    g_log.passes.resize(3);
    std::strcpy(g_log.passes[0].name, "shadow");
    std::strcpy(g_log.passes[1].name, "gbuffer");
    std::strcpy(g_log.passes[2].name, "idle");
    const u8 red[4] = {200, 10, 20, 255};
    std::memcpy(g_log.passes[0].debug_colour, red, 4);
    // Frame from 1,000,000 ns to 5,000,000 ns: 4 ms over 1000 units, 0.25 units per microsecond.
    static const u64 shadow[3] = {1000000, 1500000, 2000000};
    static const u64 gbuffer[2] = {3000000, 5000000};
    // Shadow runs 1,000,000 to 2,000,000 ns: x 0, width 250, 1.00 ms. Gbuffer runs 3,000,000 to
    // 5,000,000: x 500 (2000 µs × 0.25), width 500, 2.00 ms. Idle has no stamps and gets x 0,
    // width 0.
    static const render_pass_timing passes[3] = {{shadow, 3, 0}, {gbuffer, 2, 1}, {nullptr, 0, 2}};
    g_log.statistics.pass_timings = passes;
    g_log.statistics.pass_timing_count = 3;
    choose(PROFILING, true);
    debug_overlays_update(o_, 0.016, 100);

    // Seven entities: a bar and a text per pass, in pass order, then the total text. So ids[0],
    // ids[2] and ids[4] are bars and ids[6] is the total.
    ASSERT_EQ(o_->profiling_entities.count, 7u);
    ASSERT_EQ(g_log.created.size(), 7u);
    const u16* ids = o_->profiling_entities.data;
    // Bars: colour slots, widget, parent, position, size, flags; texts carry a font instead.
    const std::vector<u16> bar_keys = {key("COLOR"),
                                       key("COLOR"),
                                       key("COLOR"),
                                       key("UI_WIDGET_RENDER"),
                                       key("FAMILY_SET_PARENT"),
                                       key("UI_BOUNDS_POSITION"),
                                       key("UI_BOUNDS_SIZE"),
                                       key("BITFLAG")};
    EXPECT_EQ(find(ids[0])->keys, bar_keys);
    EXPECT_EQ(find(ids[1])->keys[3], key("UI_FONT_RAW_TEXT"));
    // The bar's and its text's colour 0 is the pass colour.
    const std::vector<u8> pass_colour = {200, 10, 20, 255, 0};
    // Five bytes: the pass colour followed by a zero byte.
    EXPECT_EQ(find(ids[0])->data.at(key("COLOR")), pass_colour);
    EXPECT_EQ(find(ids[1])->data.at(key("COLOR")), pass_colour);
    f32 text_y;
    // y is the position's second float. The second pass's text sits at -100 and the total at -140.
    std::memcpy(&text_y, find(ids[3])->data.at(key("UI_BOUNDS_POSITION")).data() + 4, 4);
    EXPECT_FLOAT_EQ(text_y, -100.0f);
    std::memcpy(&text_y, find(ids[6])->data.at(key("UI_BOUNDS_POSITION")).data() + 4, 4);
    EXPECT_FLOAT_EQ(text_y, -140.0f);
    // Bit 1 on each text and the total, not on the bars.
    const std::vector<std::pair<u32, u16>> bits = {{1, ids[1]}, {1, ids[3]}, {1, ids[5]}, {1, ids[6]}};
    EXPECT_EQ(g_log.bits, bits);

    // Only bars get bounds, all on the row at y -60 with height 20.
    ASSERT_EQ(g_log.bounds.size(), 3u);
    const bounds_call expected[3] = {{ids[0], 0.0f, -60.0f, 250.0f, 20.0f},
                                     {ids[2], 500.0f, -60.0f, 500.0f, 20.0f},
                                     {ids[4], 0, -60, 0, 20}};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(g_log.bounds[i].entity, expected[i].entity) << i;
        EXPECT_FLOAT_EQ(g_log.bounds[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(g_log.bounds[i].w, expected[i].w) << i;
        EXPECT_FLOAT_EQ(g_log.bounds[i].y, -60.0f) << i;
        EXPECT_FLOAT_EQ(g_log.bounds[i].h, 20.0f) << i;
    }
    EXPECT_EQ(g_log.texts[ids[1]], "shadow: 1.00ms");
    EXPECT_EQ(g_log.texts[ids[3]], "gbuffer: 2.00ms");
    EXPECT_EQ(g_log.texts[ids[5]], "idle: 0.00ms");
    EXPECT_EQ(g_log.texts[ids[6]], "Total: 4.00ms");
    EXPECT_EQ(g_log.text_sizes[ids[6]], 4u);

    // A second frame only re-texts; switching off removes the whole list in one call.
    debug_overlays_update(o_, 0.016, 200);
    EXPECT_EQ(g_log.created.size(), 7u);
    choose(PROFILING, false);
    debug_overlays_update(o_, 0.016, 300);
    ASSERT_EQ(g_log.destroyed_ui.size(), 1u);
    // Removed in creation order, as a single list.
    EXPECT_EQ(g_log.destroyed_ui[0], std::vector<u16>(ids, ids + 7));
    EXPECT_EQ(o_->profiling_entities.count, 0u);
}

TEST_F(DebugOverlays, ProfilingWithoutTimestampsOrPasses) {
    give_map(0, 0);
    g_log.passes.resize(1);
    std::strcpy(g_log.passes[0].name, "main");
    static const render_pass_timing passes[1] = {{nullptr, 0, 0}};
    g_log.statistics.pass_timings = passes;
    g_log.statistics.pass_timing_count = 1;
    choose(PROFILING, true);
    debug_overlays_update(o_, 0.016, 100);
    // One pass without stamps still makes a bar, a text and the total. The bar is empty, at x 0
    // with width 0.
    ASSERT_EQ(o_->profiling_entities.count, 3u);
    ASSERT_EQ(g_log.bounds.size(), 1u);
    EXPECT_EQ(g_log.bounds[0].x, 0.0f);
    EXPECT_EQ(g_log.bounds[0].w, 0.0f);
    EXPECT_EQ(g_log.texts[o_->profiling_entities.data[1]], "main: 0.00ms");
    EXPECT_EQ(g_log.texts[o_->profiling_entities.data[2]], "Total: 0.00ms");

    // No passes reported: neither made nor removed, also when switched off.
    g_log.statistics.pass_timing_count = 0;
    choose(PROFILING, false);
    debug_overlays_update(o_, 0.016, 200);
    EXPECT_TRUE(g_log.destroyed_ui.empty());
    // With no passes reported, the old three ids stay recorded.
    EXPECT_EQ(o_->profiling_entities.count, 3u);
}

TEST_F(DebugOverlays, ProfilingStartsOverWhenThePassCountChanges) {
    give_map(0, 0);
    g_log.passes.resize(2);
    // Both passes span 0 to 1,000,000 ns, so the total over the frame is 1.00 ms.
    static const u64 stamps[2] = {0, 1000000};
    static const render_pass_timing passes[2] = {{stamps, 2, 0}, {stamps, 2, 1}};
    g_log.statistics.pass_timings = passes;
    g_log.statistics.pass_timing_count = 1;
    choose(PROFILING, true);
    debug_overlays_update(o_, 0.016, 100);
    const std::vector<u16> first(o_->profiling_entities.data, o_->profiling_entities.data + 3);
    // A second pass appears: the three old entities go and five new ones carry every pass.
    g_log.statistics.pass_timing_count = 2;
    debug_overlays_update(o_, 0.016, 200);
    ASSERT_EQ(g_log.destroyed_ui.size(), 1u);
    EXPECT_EQ(g_log.destroyed_ui[0], first);
    EXPECT_EQ(o_->profiling_entities.count, 5u);
    // Three from the first frame plus five new ones.
    EXPECT_EQ(g_log.created.size(), 8u);
    EXPECT_EQ(g_log.texts[o_->profiling_entities.data[4]], "Total: 1.00ms");
}

TEST_F(DebugOverlays, RenderAndQueryInfoTexts) {
    give_map(0, 0);
    // FPS comes from the gfx thread context. Delta is the update's first argument, printed to
    // three decimals.
    gfx_->frames_per_second = 59;
    render_statistics& s = g_log.statistics;
    s.frame = 1234;
    s.temporary_requests = 5, s.persistent_requests = 6, s.allocations = 7;
    s.total_bytes = 1048575;          // just under 1 MB: 0
    s.persistent_bytes = 3 * 1048576; // exactly 3 MB: 3
    s.temporary_bytes = 2097151;      // just under 2 MB: 1
    s.persistent_bytes_in_use = 1048576;
    // Each of the four query counters gets its own line of the query text.
    state_->game_gfx_query = 11, state_->per_frame_gfx_query = 12;
    state_->game_ui_query = 13, state_->per_frame_ui_query = 14;
    choose(RENDER, true);
    choose(QUERY, true);
    debug_overlays_update(o_, 0.5, 100);

    ASSERT_NE(o_->render_info_text, 0);
    ASSERT_NE(o_->query_info_text, 0);
    EXPECT_EQ(g_log.texts[o_->render_info_text],
              "[GFX] Frame: 1234, FPS: 59, delta: 0.500\n"
              "[GFX] Temporary requests: 5, Persistent requests: 6, Allocations: 7\n"
              "[GFX] Total 0 MB (Persistent: 3 MB, Temporary: 1 MB), Persistent used: 1 MB\n");
    EXPECT_EQ(g_log.texts[o_->query_info_text], "[property_system] Last GFX \"GAME\" queries: 11\n"
                                                "[property_system] Last GFX \"PER_FRAME\" queries: 12\n"
                                                "[property_system] Last UI \"GAME\" queries: 13\n"
                                                "[property_system] Last UI \"PER_FRAME\" queries: 14\n");
    // Both texts are made with the frame's time value.
    EXPECT_EQ(find(o_->render_info_text)->time, 100);
    EXPECT_EQ(find(o_->query_info_text)->time, 100);

    const u16 render_text = o_->render_info_text, query_text = o_->query_info_text;
    choose(RENDER, false);
    choose(QUERY, false);
    debug_overlays_update(o_, 0.5, 200);
    // Each text goes in its own destroy call, render text first, and both fields return to 0.
    const std::vector<std::vector<u16>> removed = {{render_text}, {query_text}};
    EXPECT_EQ(g_log.destroyed_ui, removed);
    EXPECT_EQ(o_->render_info_text, 0);
    EXPECT_EQ(o_->query_info_text, 0);
}

// Tile words: material bits 0-4, back content 5-9, fluid amount 24-26, fluid 27-30.
constexpr u32 tile_word(u32 material, u32 content, u32 fluid, u32 amount) {
    // For example, tile_word(2, 1, 1, 5) is 2 + (1 << 5) + (5 << 24) + (1 << 27) = 218,103,842.
    return material | content << 5 | amount << 24 | fluid << 27;
}

TEST_F(DebugOverlays, TileInfoNamesTheRecordsUnderTheCursor) {
    struct row {
        u32 word;
        const char* material;
        const char* content;
        const char* fluid;
        const char* amount;
    };
    // Indices beyond the database's tables (material 31, content 20, fluid 9) show "<none>".
    const row rows[] = {
        {tile_word(2, 1, 1, 5), "sand", "bush", "water", "5"},
        {tile_word(31, 20, 9, 7), "<none>", "<none>", "<none>", "7"},
    };
    // Each row restarts the fixture, so ids, log and map begin anew.
    for (const row& r : rows) {
        TearDown();
        SetUp();
        give_map(r.word, 0);
        choose(TILE, true);
        f32 fore[3], back[3];
        // Aimed near tile (40, 20). The expected tile and local coordinates come from the ray's
        // actual hits; a fore hit at x 40.3, for example, gives local X 8.
        aim(40.3f, 20.6f, fore, back);
        debug_overlays_update(o_, 0.016, 100);

        ASSERT_NE(o_->tile_marker, 0);
        ASSERT_NE(o_->tile_info_text, 0);
        ASSERT_NE(o_->tile_info_background, 0);
        const created_entity* marker = find(o_->tile_marker);
        // The marker is a gfx entity made with the frame's time value. It sits at the centre of
        // the tile under the midpoint of the two hits, just above height 2.
        EXPECT_TRUE(marker->gfx);
        EXPECT_EQ(marker->time, 100);
        f32 at[3];
        std::memcpy(at, marker->data.at(key("TRANSFORM_POSITION")).data(), 12);
        EXPECT_FLOAT_EQ(at[0], std::floor((fore[0] + back[0]) / 2) + 0.5f);
        EXPECT_FLOAT_EQ(at[1], std::floor((fore[1] + back[1]) / 2) + 0.5f);
        EXPECT_NEAR(at[2], 2.01f, 1e-4);
        const std::string& text = g_log.texts[o_->tile_info_text];
        const std::string local =
            "(local X:" + std::to_string((u32)fore[0] % 16) + " Y:" + std::to_string((u32)fore[1] % 16) + ")";
        EXPECT_NE(text.find(local), std::string::npos) << text;
        // Fore and back material are both read from the one tile word.
        EXPECT_NE(text.find(std::string("[Fore mat: ") + r.material + "]\n[Back mat: " + r.material +
                            "]\n[Back cnt: " + r.content + "]\n[Fluid: " + r.fluid +
                            "]\n[Fluid amount: " + r.amount + "]\n"),
                  std::string::npos)
            << text;
        // The text at the cursor, its background 5 pixels up and left.
        ASSERT_EQ(g_log.positions.size(), 2u);
        // Text first, then background, among the position calls.
        EXPECT_EQ(g_log.positions[0].entity, o_->tile_info_text);
        EXPECT_EQ(g_log.positions[0].x, (f32)o_->mouse_x);
        EXPECT_EQ(g_log.positions[0].y, (f32)o_->mouse_y);
        EXPECT_EQ(g_log.positions[1].x, (f32)o_->mouse_x - 5.0f);
        EXPECT_EQ(g_log.positions[1].y, (f32)o_->mouse_y - 5.0f);
    }
}

TEST_F(DebugOverlays, TileInfoOutsideTheMapMakesNothingAndOffRemovesOnlyWhatExists) {
    give_map(tile_word(1, 0, 0, 0), 0);
    choose(TILE, true);
    f32 fore[3], back[3];
    // Aimed beyond the map's left edge.
    aim(-20.0f, 10.0f, fore, back);
    ASSERT_LT(fore[0], 0.0f);
    debug_overlays_update(o_, 0.016, 100);
    EXPECT_TRUE(g_log.created.empty());
    choose(TILE, false);
    debug_overlays_update(o_, 0.016, 100);
    // Nothing was made, so nothing is destroyed.
    EXPECT_TRUE(g_log.destroyed_gfx.empty());
    EXPECT_TRUE(g_log.destroyed_ui.empty());

    // On over the map, then off: the box goes from the gfx manager, text and background from the UI.
    choose(TILE, true);
    aim(10.5f, 10.5f, fore, back);
    debug_overlays_update(o_, 0.016, 100);
    const u16 marker = o_->tile_marker, text = o_->tile_info_text, background = o_->tile_info_background;
    ASSERT_NE(marker, 0);
    // A second frame moves the box rather than making another.
    debug_overlays_update(o_, 0.016, 100);
    // Marker, text and background, each made only once.
    EXPECT_EQ(g_log.created.size(), 3u);
    choose(TILE, false);
    debug_overlays_update(o_, 0.016, 100);
    EXPECT_EQ(g_log.destroyed_gfx, std::vector<std::vector<u16>>{{marker}});
    const std::vector<std::vector<u16>> ui = {{text}, {background}};
    EXPECT_EQ(g_log.destroyed_ui, ui);
    EXPECT_EQ(o_->tile_marker, 0);
}

TEST_F(DebugOverlays, BlockInfoInsideAndLeftOfTheMap) {
    // Block word: biome bits 0-4, player presence bits 17-18.
    give_map(0, 1u | 2u << 17);
    choose(BLOCK, true);
    f32 fore[3], back[3];
    aim(40.5f, 20.5f, fore, back);
    // x 40.5 / 16 floors to block 2, and 20.5 / 16 floors to block 1.
    ASSERT_EQ((i32)std::floor(fore[0] / 16), 2);
    ASSERT_EQ((i32)std::floor(fore[1] / 16), 1);
    debug_overlays_update(o_, 0.016, 100);
    ASSERT_NE(o_->block_marker, 0);
    // Block (2, 1) has the index 2 + 1 x 4; the biome's share shows as 0%.
    EXPECT_EQ(g_log.texts[o_->block_info_text],
              "Block pos:    (2, 1) (6)\nBiome:        desert(0%)\nPl. presence  2");
    f32 at[3];
    std::memcpy(at, find(o_->block_marker)->data.at(key("TRANSFORM_POSITION")).data(), 12);
    // The marker sits at the block's centre. Block 2 spans x 32 to 48 and block 1 spans y 16 to
    // 32, giving (40, 24).
    EXPECT_FLOAT_EQ(at[0], 40.0f);
    EXPECT_FLOAT_EQ(at[1], 24.0f);
    ASSERT_FALSE(g_log.positions.empty());
    EXPECT_EQ(g_log.positions.back().x, (f32)o_->mouse_x);
    // The block text sits 100 pixels above the cursor.
    EXPECT_EQ(g_log.positions.back().y, (f32)o_->mouse_y - 100.0f);

    // Just left of the map lies block -1: no biome.
    aim(-3.0f, 5.0f, fore, back);
    // A hit between -16 and 0 floors to block -1, whose index -1 + 0 × 4 is -1.
    ASSERT_LT(fore[0], 0.0f);
    ASSERT_GT(fore[0], -16.0f);
    debug_overlays_update(o_, 0.016, 100);
    EXPECT_EQ(g_log.texts[o_->block_info_text],
              "Block pos:    (-1, 0) (-1)\nBiome:        <no biome>(0%)\nPl. presence  0");
    std::memcpy(at, find(o_->block_marker)->data.at(key("TRANSFORM_POSITION")).data(), 12);
    EXPECT_EQ(g_log.created.size(), 2u); // moved, not made again

    // A biome index beyond the database's biome list names no record.
    for (u32 i = 0; i < state_->map.block_count; ++i)
        state_->map.blocks[i] = 17;
    aim(40.5f, 20.5f, fore, back);
    debug_overlays_update(o_, 0.016, 100);
    EXPECT_EQ(g_log.texts[o_->block_info_text],
              "Block pos:    (2, 1) (6)\nBiome:        <none>(0%)\nPl. presence  0");
}

TEST_F(DebugOverlays, InputTracksMovesOnlyAndNeverConsumes) {
    const std::vector<u8> move = mouse_record(4, 123, 456);
    // Returns 0 even for a move, so other handlers still see the input.
    EXPECT_EQ(debug_overlays_on_input(o_, nullptr, nullptr, nullptr, move.data(), nullptr), 0);
    EXPECT_EQ(o_->mouse_x, 123u);
    EXPECT_EQ(o_->mouse_y, 456u);
    EXPECT_EQ(o_->base.cursor_x, 123u);
    EXPECT_EQ(o_->base.cursor_y, 456u);
    // A press and an empty call leave the tracked cursor at the last move.
    const std::vector<u8> press = mouse_record(2, 9, 9);
    EXPECT_EQ(debug_overlays_on_input(o_, nullptr, nullptr, nullptr, press.data(), nullptr), 0);
    EXPECT_EQ(debug_overlays_on_input(o_, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(o_->mouse_x, 123u);
    EXPECT_EQ(o_->mouse_y, 456u);
    EXPECT_EQ(o_->base.cursor_x, 123u);
}

TEST(DatabaseFluidRecord, EntriesOfTheFluidTypeAndZeroWhereThereIsNone) {
    game_database_builder with;
    const game_fluid_record* none = with.add_fluid("nothing", 0);
    const game_fluid_record* lava = with.add_fluid("lava", 3);
    game_database* db = with.database();
    // The record's address comes back as a u64. An index past the records, or a null database,
    // gives 0.
    EXPECT_EQ(database_get_fluid_record(db, 0), (u64)(uintptr_t)none);
    EXPECT_EQ(database_get_fluid_record(db, 1), (u64)(uintptr_t)lava);
    EXPECT_EQ(database_get_fluid_record(db, 2), 0u);
    EXPECT_EQ(database_get_fluid_record(nullptr, 0), 0u);

    // The type is searched once per database: renaming it afterwards changes nothing.
    const char* saved = db->record_types[1].name;
    ASSERT_STREQ(saved, "fluid_record");
    db->record_types[1].name = "renamed";
    EXPECT_EQ(database_get_fluid_record(db, 1), (u64)(uintptr_t)lava);
    db->record_types[1].name = saved;

    // A database without the type gives 0, not an entry of the one searched before.
    game_database_builder without;
    without.add_fluid("ice", 0);
    game_database* other = without.database();
    // Renamed before any lookup on this database, so no fluid type is found in it.
    other->record_types[1].name = "fluid_recordX";
    EXPECT_EQ(database_get_fluid_record(other, 0), 0u);
}

} // namespace
