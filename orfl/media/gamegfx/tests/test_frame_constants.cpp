// The 1,344-byte per-frame constant block, byte by byte, and the cursor picking: hover, the
// cursor light and the command area.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "km_sys/hash.h"
#include "orfl/media/gamegfx/tests/map_system_swap.h"
#include "standin/common/game_database.h"
#include "standin/common/map_rows.h"
#include "orfl/media/gamegfx/frame_constants.h"
#include "orfl/media/gamegfx/tests/frame_test_env.h"
#include "orfl/media/tests/support/transform_view.h"
#include "orfl/media/gamegfx/world_setup.h"

using frame_test::FrameTest;

namespace {

// PCG32 as published (XSH RR), written out here as the independent reference.
u32 reference_pcg32(u64* state, u64 increment) {
    // The output is taken from the state before the step, so the first value drawn depends only on
    // the seed pair. The top five bits (old >> 59, 0..31) choose the rotation.
    const u64 old = *state;
    *state = old * 6364136223846793005ull + increment;
    const u32 xorshifted = (u32)(((old >> 18) ^ old) >> 27);
    const u32 rot = (u32)(old >> 59);
    // When rot is 0, 32 - rot is 32, and shifting a u32 by 32 is undefined; the & 31 turns that
    // shift into 0, so the result is just xorshifted.
    return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
}

// Reads four bytes at a byte offset into the block through memcpy, so the check needs no aligned
// or type-punned pointer. The caller keeps offset + 4 within the 1,344 bytes.
f32 f32_at(const per_frame_constants& b, u32 offset) {
    f32 v;
    std::memcpy(&v, (const u8*)&b + offset, 4);
    return v;
}
u32 u32_at(const per_frame_constants& b, u32 offset) {
    u32 v;
    std::memcpy(&v, (const u8*)&b + offset, 4);
    return v;
}
i32 i32_at(const per_frame_constants& b, u32 offset) {
    i32 v;
    std::memcpy(&v, (const u8*)&b + offset, 4);
    return v;
}

// Element i of matrix k (0-based) gets 1000 (k + 1) + i. For example, M4 holds 4000..4015, so any
// float found in the block names both its matrix and its index.
void fill_matrices(f32* m1, f32* m2, f32* m3, f32* m4, f32* m5, f32* m6) {
    f32* all[6] = {m1, m2, m3, m4, m5, m6};
    for (u32 k = 0; k < 6; ++k) {
        for (u32 i = 0; i < 16; ++i)
            all[k][i] = (f32)(1000 * (k + 1) + i);
    }
}
// Stands in for the camera system's getter: the system and entity arguments are ignored and the
// six outputs get the fill_matrices pattern.
void camera_matrices(camera_component_system*, u16, f32* m1, f32* m2, f32* m3, f32* m4, f32* m5, f32* m6) {
    fill_matrices(m1, m2, m3, m4, m5, m6);
}

// The entity list that selected_entities hands out; each test sets it before calling into the
// frame code.
std::vector<u16> g_selected;
u32 selected_entities(tag_component_system*, u64 tag, const u16** out) {
    // Only the hash of "CURRENTLY_SELECTED" (18 characters) answers with g_selected; any other tag
    // gets a null list and a count of 0.
    if (tag != km_hash("CURRENTLY_SELECTED", 18)) {
        *out = nullptr;
        return 0;
    }
    *out = g_selected.data();
    return (u32)g_selected.size();
}

// Fixture that points the shared state at a test-owned map and camera and routes two entity-API
// calls to the stubs above.
class ConstantsTest : public FrameTest {
  protected:
    // The base SetUp and start_world run first so state_ exists before the hooks are saved and
    // swapped; TearDown puts the saved pointers back in reverse.
    void SetUp() override {
        FrameTest::SetUp();
        start_world();
        saved_matrices_ = g_entity_api.camera_component_system_get_matrices;
        saved_tags_ = g_entity_api.tag_component_system_query_tagged_entities_hash;
        g_entity_api.camera_component_system_get_matrices = camera_matrices;
        g_entity_api.tag_component_system_query_tagged_entities_hash = selected_entities;
        g_selected.clear();
        // A 64 x 64 map (4 x 4 blocks) owned by the test.
        cells_.assign(64 * 64, 0);
        map_record& map = state_->map;
        map.cells = cells_.data();
        map.width = map.height = 64;
        // 64 cells / 4 blocks gives 16 cells per block side, which the hovered-block check at the
        // end of the first test relies on.
        map.blocks_per_row = map.block_rows = 4;
        map.block_count = 16;
        map.cell_count = 64 * 64;
        camera_state& camera = state_->camera;
        camera.viewport_width = 1280;
        camera.viewport_height = 720;
        const f32 eye[3] = {40.5f, 47.8f, 200.0f};
        std::memcpy(camera.eye, eye, sizeof(eye));
        std::memcpy(camera.desired_eye, eye, sizeof(eye));
        camera.target[0] = eye[0];
        camera.target[1] = eye[1];
        camera.target[2] = 0.0f;
        // Recomputes the view and projection matrices from eye and target, which the first test
        // later compares against the block.
        camera_update_matrices(&camera);
        // The pointer sits at the centre of the 1280 x 720 viewport, the (640, 360) point traced
        // in the comment above the first test.
        state_->input.pointer_x = 640;
        state_->input.pointer_y = 360;
        state_->debug.show_mouse_light = 0;
    }
    void TearDown() override {
        // Clears the map's pointer into cells_ before the base teardown, so no pointer into the
        // vector outlives the fixture.
        state_->map.cells = nullptr;
        state_->map.cell_count = 0;
        g_entity_api.camera_component_system_get_matrices = saved_matrices_;
        g_entity_api.tag_component_system_query_tagged_entities_hash = saved_tags_;
        FrameTest::TearDown();
    }
    // Writes through map_cell_index, so the tests do not depend on how cells are laid out in
    // memory.
    void cell(u32 x, u32 y, u32 value) { cells_[map_cell_index(&state_->map, x, y)] = value; }

    std::vector<u32> cells_;
    // Value-initialized so a TearDown after a failed SetUp restores null rather than garbage.
    decltype(g_entity_api.camera_component_system_get_matrices) saved_matrices_{};
    decltype(g_entity_api.tag_component_system_query_tagged_entities_hash) saved_tags_{};
};

// The camera looks straight down from (40.5, 47.8, 200) with a 30 degree field of view and the
// shear y' = y - 0.1 z. A pixel with device coordinates (xd, yd) (yd grows downwards) meets height
// z at x = 40.5 + (200 - z) xd tan 15 (1280 / 720) and y = 47.8 + (200 - z) (yd tan 15 - 0.1):
// the cursor (640, 360) lies at (40.5, 27.8) on the map and at (40.5, 28.2) at height 4.
constexpr f32 kPointTolerance = 1e-3f;
// Runs the four builder calls in order (begin, cursor, view, finish) on one block and then checks
// every field by its byte offset.
TEST_F(ConstantsTest, BlockHoldsEveryFieldAtItsOffset) {
    const u64 seed_state = 0x853C49E6748FEA9Bull, seed_increment = 0xDA3E39CB94B95BDBull;
    state_->noise_rng = {seed_state, seed_increment};
    state_->resolution_scale = 50;
    state_->ui_scale = 150;
    state_->pulse_phase = 1.5;
    state_->slow_phase = 0.25;
    state_->time_real = 125.75;
    state_->time_game = 61.5;
    state_->tick_blend = 1.2;
    state_->debug.debug_mipmap_levels = 1;
    state_->debug.show_presence = 1;
    state_->debug.color_blindness = 3;
    state_->input.screenshot_kind = 3;
    // Bit 21 at (40, 28) lies under the cursor at height 4, where (40.5, 28.2) floors to (40, 28),
    // so that cell is the one picked.
    cell(40, 28, 1u << 21);
    // A map system of two materials (8 units) whose colour grading loads as texture 77, in place
    // of the world's.
    game_database_builder map_db;
    game_database_map_rows rows;
    rows.add_material("granite");
    rows.add_material("soil");
    map_db.add_biome("Cave");
    game_database* map_database = map_db.database();
    rows.apply(map_database);
    std::vector<u8> grading = color_grading_file(2, 2, 1, std::vector<u8>(16, 9), 1);
    map_system_swap swap(state_, map_database, &grading);
    // A database with two record types, the second "biome_record" holding 7 records.
    u8 descriptors[2][96] = {};
    const char* other = "recipe_record";
    const char* biome = "biome_record";
    std::memcpy(descriptors[0] + 8, &other, 8);
    std::memcpy(descriptors[1] + 8, &biome, 8);
    const u32 seven = 7;
    std::memcpy(descriptors[1] + 88, &seven, 4);
    u8 database[16] = {};
    const void* table = descriptors;
    const u32 two = 2;
    std::memcpy(database, &table, 8);
    std::memcpy(database + 8, &two, 4);
    state_->game_database = database;

    per_frame_constants block;
    // Filling with 0xEE means a checked field that none of the four calls writes shows up as a
    // mismatch instead of a lucky zero.
    std::memset(&block, 0xEE, sizeof(block));
    frame_constants_begin(state_, &block, 1280, 720);
    frame_constants_cursor(state_, &block, 0);
    frame_constants_view(state_, &block, 1280, 720);
    frame_constants_finish(state_, &block, 0.016, 0.008);
    // database is a local array, so the state must not keep pointing at it once the test returns.
    state_->game_database = nullptr;

    // 0: noise.
    u64 s = seed_state;
    // Sixteen floats, each a PCG32 output divided by 2^32, so each lies in [0, 1). They are drawn
    // in order from the same seed the state was given.
    for (u32 i = 0; i < 16; ++i) {
        const f32 expected = (f32)((f64)reference_pcg32(&s, seed_increment) / 4294967296.0);
        EXPECT_EQ(f32_at(block, i * 4), expected) << i;
    }
    // 64..831: C0 M3 C1 M4 C2 M1 C4 M5 C3 M2 C5 M6.
    const camera_state& camera = state_->camera;
    const f32* const c[6] = {camera.view,
                             camera.inverse_view,
                             camera.projection,
                             camera.inverse_projection,
                             camera.view_projection,
                             camera.inverse_view_projection};
    // A non-positive entry is a negated index into c, and a positive one is the number of a filled
    // M matrix; camera_matrix tells them apart, because -0 is just 0. For example, slot 6 holds
    // -4, so offset 64 + 6 * 64 = 448 must equal view_projection, while slot 1 holds 3, so offset
    // 128 holds 3000..3015.
    const i32 order[12] = {-0, 3, -1, 4, -2, 1, -4, 5, -3, 2, -5, 6};
    const bool camera_matrix[12] = {true, false, true, false, true, false,
                                    true, false, true, false, true, false};
    for (u32 m = 0; m < 12; ++m) {
        for (u32 i = 0; i < 16; ++i) {
            const f32 expected = camera_matrix[m] ? c[-order[m]][i] : (f32)(1000 * order[m] + i);
            ASSERT_EQ(f32_at(block, 64 + m * 64 + i * 4), expected) << m << " " << i;
        }
    }
    // The eye position as a point, with w = 1.
    const f32 position[4] = {40.5f, 47.8f, 200.0f, 1.0f};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(f32_at(block, 832 + i * 4), position[i]);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(f32_at(block, 848 + i * 4), (f32)(4012 + i)); // M4 bytes 48..63
    // Corners (0, 0) and (1279, 719) at heights 0 and 4, then 20.
    const f32 view[12] = {-54.7708f, -25.7898f, 135.6220f, 81.2410f,  -52.8654f, -24.3180f,
                          133.7195f, 80.5722f,  -45.2437f, -18.4309f, 126.1098f, 77.8969f};
    // Groups of four floats: the x and y of the top-left corner, then of the bottom-right corner.
    // For example, x = 40.5 - 200 tan 15 (1280 / 720) gives -54.77 at height 0, and 40.5 - 196 tan
    // 15 (1280 / 720) gives -52.87 at height 4.
    for (u32 i = 0; i < 12; ++i)
        EXPECT_NEAR(f32_at(block, 864 + i * 4), view[i], 1e-2f) << i;
    // Three points (x, y, z, 0) under the cursor at heights 0, 2 and 4. With yd = 0, y = 47.8 -
    // 0.1 (200 - z) = 27.8 + 0.1 z, giving 27.8, 28.0 and 28.2.
    const f32 cursor[12] = {40.5f, 27.8f, 0, 0, 40.5f, 28.0f, 2, 0, 40.5f, 28.2f, 4, 0};
    for (u32 i = 0; i < 12; ++i)
        EXPECT_NEAR(f32_at(block, 912 + i * 4), cursor[i], kPointTolerance) << i;
    EXPECT_EQ(i32_at(block, 960), 40);
    EXPECT_EQ(i32_at(block, 964), 28);
    EXPECT_EQ(u32_at(block, 968), state_->tex_mouse_hover);
    // 1 records that the pick came from the height-4 test rather than height 0.
    EXPECT_EQ(u32_at(block, 972), 1u);
    // 0x7FFFFFFF is the same "none" value used for an unpicked cell; no command is armed in this
    // test.
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(i32_at(block, 976 + i * 4), 0x7FFFFFFF);
    EXPECT_EQ(u32_at(block, 992), 640u);
    EXPECT_EQ(u32_at(block, 996), 360u);
    EXPECT_EQ(u32_at(block, 1000), 0u);
    EXPECT_EQ(u32_at(block, 1004), 0u);
    // Map-order images: per kind unable, in progress, in progress, waiting or able.
    for (u32 kind = 0; kind < 5; ++kind) {
        const u32 base = 1008 + kind * 16;
        EXPECT_EQ(u32_at(block, base + 0), state_->tex_map_order[kind * 3 + 0]);
        EXPECT_EQ(u32_at(block, base + 4), state_->tex_map_order[kind * 3 + 2]);
        EXPECT_EQ(u32_at(block, base + 8), state_->tex_map_order[kind * 3 + 2]);
        EXPECT_EQ(u32_at(block, base + 12), state_->tex_map_order[kind * 3 + 1]);
    }
    // The window size, then 640 x 360, which is half of it with resolution_scale 50.
    const u32 sizes[4] = {1280, 720, 640, 360};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(u32_at(block, 1088 + i * 4), sizes[i]);
    // Box x -54.8..135.6, y -25.8..81.2 on a 64 x 64 map: all of it.
    const u32 rect[8] = {0, 0, 64, 64, 0, 0, 4, 4};
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(u32_at(block, 1104 + i * 4), rect[i]) << i;
        EXPECT_EQ(g_debug_shared_settings.tile_rect[i], rect[i]) << i;
    }
    EXPECT_EQ(u32_at(block, 1136), 8u);
    EXPECT_EQ(f32_at(block, 1140), 1.5f);
    EXPECT_EQ(f32_at(block, 1144), 0.25f);
    // Bits 0 and 19 chosen, 4, 9, 11, 12 and 13 on by default.
    EXPECT_EQ(u32_at(block, 1148), 0x83A11u);
    EXPECT_EQ(f32_at(block, 1152), -1.0f);
    EXPECT_EQ(u32_at(block, 1156), state_->tex_brdf_lut);
    // Real time is stored three ways: 125.75 as a float, its whole seconds 125, and its fraction
    // 0.75. Game time 61.5 follows at 1172 as 61.5, 61 and 0.5.
    EXPECT_EQ(f32_at(block, 1160), 125.75f);
    EXPECT_EQ(u32_at(block, 1164), 125u);
    EXPECT_EQ(f32_at(block, 1168), 0.75f);
    EXPECT_EQ(f32_at(block, 1172), 61.5f);
    EXPECT_EQ(u32_at(block, 1176), 61u);
    EXPECT_EQ(f32_at(block, 1180), 0.5f);
    const f32 constants[8] = {1.0f, 1.0f, 3.0f, 3.0f, 0.75f, 0.99f, 0.75f, 1.25f};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(f32_at(block, 1184 + i * 4), constants[i]);
    EXPECT_EQ(f32_at(block, 1216), 2.0f);
    EXPECT_EQ(u32_at(block, 1220), state_->tex_color_grading);
    EXPECT_EQ(u32_at(block, 1224), 2u);
    EXPECT_EQ(u32_at(block, 1228), state_->tex_color_blindness[3]);
    EXPECT_EQ(u32_at(block, 1232), state_->tex_irradiance);
    EXPECT_EQ(u32_at(block, 1236), state_->tex_environment);
    EXPECT_EQ(u32_at(block, 1240), state_->tex_cracks);
    EXPECT_EQ(u32_at(block, 1244), state_->tex_clouds);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(f32_at(block, 1248 + i * 4), -1.0f);
    EXPECT_EQ(u32_at(block, 1260), state_->tex_global_fog);
    EXPECT_EQ(u32_at(block, 1264), 4u);
    EXPECT_EQ(u32_at(block, 1268), 4u);
    EXPECT_EQ(f32_at(block, 1272), 1.0f);
    // 125.75 s is two whole minutes plus 5.75 s, so this slot holds the position within the
    // current minute, 5.75 / 60.
    EXPECT_EQ(f32_at(block, 1276), (f32)(5.75 / 60.0));
    EXPECT_EQ(u32_at(block, 1280), 0u);
    EXPECT_EQ(u32_at(block, 1284), state_->tex_highlight);
    EXPECT_EQ(u32_at(block, 1288), 77u);
    EXPECT_EQ(u32_at(block, 1292), 7u);
    EXPECT_EQ(u32_at(block, 1296), 0u);
    EXPECT_EQ(u32_at(block, 1300), 64u);
    EXPECT_EQ(u32_at(block, 1304), 64u);
    // ui_scale 150 as a factor, 150 / 100.
    EXPECT_EQ(f32_at(block, 1308), 1.5f);
    EXPECT_EQ(u32_at(block, 1312), 0u);
    EXPECT_EQ(f32_at(block, 1316), 125.75f);
    // The two times passed to frame_constants_finish, stored as floats.
    EXPECT_EQ(f32_at(block, 1320), 0.016f);
    EXPECT_EQ(f32_at(block, 1324), 0.008f);
    // The screenshot kind is copied into the block and then reset to 0 in the state, so it reaches
    // only one frame.
    EXPECT_EQ(u32_at(block, 1328), 3u);
    EXPECT_EQ(state_->input.screenshot_kind, 0u);
    EXPECT_EQ(u32_at(block, 1332), 0u);
    EXPECT_EQ(u32_at(block, 1336), 0u);
    EXPECT_EQ(u32_at(block, 1340), 0u);
    // The hovered block: (28 / 16) * 4 + 40 / 16.
    EXPECT_EQ(g_debug_shared_settings.hovered_block, 6);
}

// Uses only the begin call with a 10 x 10 window; the scale slot must equal 1.0 exactly, not
// merely be close to it.
TEST_F(ConstantsTest, UiScaleOfOneHundredIsExactlyOne) {
    per_frame_constants block{};
    state_->ui_scale = 100;
    frame_constants_begin(state_, &block, 10, 10);
    EXPECT_EQ(f32_at(block, 1308), 1.0f);
    EXPECT_EQ(u32_at(block, 1096), 10u); // scale 100: the window size itself
}

// Runs a whole frame and reads the uniform buffer back through the render hook. The frame time and
// window width must appear at the same offsets the builder uses. The 2,176-byte writable buffer
// must start with 128 zero bytes.
TEST_F(ConstantsTest, FrameUploadsTheBlockItBuilt) {
    gamegfx_frame(state_, 0.016, 0);
    u8 uploaded[1344];
    ASSERT_EQ(hook<u64(u64, void*, u64)>("standin_render_read_buffer")(state_->per_frame_ubo, uploaded, 1344),
              1344u);
    f32 sizes_and_dt[1];
    std::memcpy(sizes_and_dt, uploaded + 1320, 4);
    EXPECT_EQ(sizes_and_dt[0], 0.016f);
    u32 width;
    std::memcpy(&width, uploaded + 1088, 4);
    EXPECT_EQ(width, 1280u);
    u8 writable[2176];
    ASSERT_EQ(hook<u64(u64, void*, u64)>("standin_render_read_buffer")(state_->per_frame_writable_ssbo,
                                                                       writable, sizeof(writable)),
              2176u);
    for (u32 i = 0; i < 128; ++i)
        ASSERT_EQ(writable[i], 0) << i;
}

// Hover cases: what the cursor picks under each condition.
TEST_F(ConstantsTest, HoverPicksByTheRules) {
    // One row per rule. The two cell fields seed the cells under the cursor at heights 4 and 0;
    // the rest give the expected pick.
    struct hover_case {
        const char* what;
        u8 tooltip;
        u8 armed;
        u16 tooltip_entity;
        bool entity_selected;
        u32 cell_at_4; // value at (40, 28), the cursor at height 4
        u32 cell_at_0; // value at (40, 27), the cursor at height 0
        i32 cell_x, cell_y;
        u32 height4;
        u16 hovered;
    } cases[] = {
        {"bit 21 at height 4 wins", 0, 0, 0, false, 1u << 21, 3, 40, 28, 1, 0},
        {"solid cell at height 0", 0, 0, 0, false, 0, 3, 40, 27, 0, 0},
        {"empty cells", 0, 0, 0, false, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0},
        {"tooltip showing", 1, 0, 9, false, 1u << 21, 3, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0},
        {"command armed", 0, 1, 9, false, 1u << 21, 3, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0},
        {"entity under the cursor", 0, 0, 9, false, 1u << 21, 3, 0x7FFFFFFF, 0x7FFFFFFF, 0, 9},
        {"selected entity: the cell instead", 0, 0, 9, true, 0, 3, 40, 27, 0, 0},
    };
    for (const hover_case& c : cases) {
        // Each case clears the whole map first, so a cell from an earlier row cannot leak into the
        // next one.
        std::fill(cells_.begin(), cells_.end(), 0);
        cell(40, 28, c.cell_at_4);
        cell(40, 27, c.cell_at_0);
        state_->selection.hovered_entity = c.tooltip_entity;
        // Static so its address stays valid across iterations; its contents stay zeroed, and the
        // cases vary only whether the command is set.
        static game_command_record mine{};
        state_->command_ui.command = c.armed ? &mine : nullptr;
        // 0xBEEF stands for a selection that is not the tooltip entity.
        g_selected.assign(1, c.entity_selected ? c.tooltip_entity : 0xBEEF);
        per_frame_constants block{};
        frame_constants_cursor(state_, &block, c.tooltip);
        EXPECT_EQ(block.hovered_cell[0], c.cell_x) << c.what;
        EXPECT_EQ(block.hovered_cell[1], c.cell_y) << c.what;
        EXPECT_EQ(block.hovered_at_height4, c.height4) << c.what;
        EXPECT_EQ(block.hovered_entity, c.hovered) << c.what;
    }
    // Disarms the command so the static record is not left attached to the state after the test.
    state_->command_ui.command = nullptr;
}

// Every cell is solid, so the only reason for no pick is that the cursor ray falls outside the
// map.
TEST_F(ConstantsTest, CursorOutsideTheMapHoversNoCell) {
    std::fill(cells_.begin(), cells_.end(), 3);
    // The top left pixel meets the map at (-54.8, -25.8) and height 4 at (-52.9, -24.3).
    state_->input.pointer_x = 0;
    state_->input.pointer_y = 0;
    per_frame_constants block{};
    frame_constants_cursor(state_, &block, 0);
    EXPECT_EQ(block.hovered_cell[0], 0x7FFFFFFF);
    EXPECT_EQ(g_debug_shared_settings.hovered_block, -1);
}

// Hover time is the real time minus the time the hovered entity last changed. Entity 5 appears at
// 10.0, so 12.5 gives 2.5. At 13.0 the tooltip turns the hover to 0, so at 14.0 the count reads
// 1.0.
TEST_F(ConstantsTest, HoverTimeCountsFromTheChange) {
    per_frame_constants block{};
    state_->time_real = 10.0;
    state_->selection.hovered_entity = 5;
    frame_constants_cursor(state_, &block, 0);
    EXPECT_EQ(block.hovered_entity, 5u);
    EXPECT_EQ(block.hover_seconds, 0.0f);
    state_->time_real = 12.5;
    frame_constants_cursor(state_, &block, 0);
    EXPECT_EQ(block.hover_seconds, 2.5f);
    // A tooltip hides the hover: time counts from the frame the entity became 0.
    state_->time_real = 13.0;
    frame_constants_cursor(state_, &block, 1);
    EXPECT_EQ(block.hovered_entity, 0u);
    EXPECT_EQ(block.hover_seconds, 0.0f);
    state_->time_real = 14.0;
    frame_constants_cursor(state_, &block, 1);
    EXPECT_EQ(block.hover_seconds, 1.0f);
}

// Turning the cursor light on creates an entity, and turning it off sets the entity to 0. Enabling
// it again creates a fresh one, whose position is checked after the animated call.
TEST_F(ConstantsTest, CursorLightFollowsTheItem) {
    per_frame_constants block{};
    state_->debug.show_mouse_light = 1;
    frame_constants_cursor(state_, &block, 0);
    const u16 first = state_->cursor_light_entity;
    ASSERT_NE(first, 0);
    // A view over the transform system's storage, read straight after each cursor call to see
    // where the light entity was placed.
    const transform_view view = transform_view_of(state_->transform);
    const transform_view* transform = &view;
    // Moved to the cursor at height 4 with the item's z in the same frame.
    EXPECT_NEAR(transform->positions[first].x, 40.5f, kPointTolerance);
    EXPECT_NEAR(transform->positions[first].y, 28.2f, kPointTolerance);
    EXPECT_EQ(transform->positions[first].z, 7.0f);
    state_->debug.show_mouse_light = 0;
    frame_constants_cursor(state_, &block, 0);
    EXPECT_EQ(state_->cursor_light_entity, 0);
    state_->debug.show_mouse_light = 1;
    state_->debug.mouse_light_animate = 1;
    // A slow_phase of 0 gives an animation offset of +0.5 in x and 0 in z, so x goes from 40.5 to
    // 41.0.
    state_->slow_phase = 0.0; // a = 0: x + 0.5, z + 0
    frame_constants_cursor(state_, &block, 0);
    EXPECT_NE(state_->cursor_light_entity, 0);
    EXPECT_NEAR(transform->positions[state_->cursor_light_entity].x, 41.0f, kPointTolerance);
    EXPECT_EQ(transform->positions[state_->cursor_light_entity].z, 7.0f);
}

TEST_F(ConstantsTest, CommandAreaByTheArmedCommand) {
    // Builds a command record with its name hash and target kind: 6 for build and chop, 2 for dig.
    auto command = [](const char* name, u32 kind) {
        game_command_record c{};
        c.name = name;
        c.name_hash = km_hash(name, std::strlen(name));
        c.target_kind = kind;
        return c;
    };
    static const game_command_record build = command("build", 6), dig = command("dig", 2),
                                     chop = command("chop", 6);
    static u64 recipe[8] = {};
    constexpr i32 NO = 0x7FFFFFFF;
    struct area_case {
        const char* what;
        const game_command_record* command;
        i32 corners[4]; // the area's cells, or the build's first four values
        u32 kind;
        i32 expected[4];
    } cases[] = {
        {"build at (10, 20)", &build, {10, 20, 0, 0}, 2, {10, 20, 73, 83}},
        {"area corners ordered", &dig, {5, 9, 2, 3}, 1, {2, 3, 5, 9}},
        {"no valid target", &dig, {5, 9, NO, NO}, 0, {NO, NO, NO, NO}},
        {"other command", &chop, {1, 2, 0, 0}, 0, {NO, NO, NO, NO}},
    };
    command_ui_state* ui = &state_->command_ui;
    ui->media = state_;
    for (const area_case& c : cases) {
        property_value args[5] = {};
        for (u32 i = 0; i < 4; ++i)
            args[i] = property_value{4, 1, 0, (u64)(i64)c.corners[i]};
        args[4] = property_value{10, 1, core_name_hash("RECIPE"), (u64)(uintptr_t)recipe};
        command_ui_set_active_command(ui, c.command, args, 5);
        // When the command keeps a cell area, its cells are overwritten with the case's corners so
        // the block sees exactly those values.
        if (ui->cells != nullptr) std::memcpy(ui->cells, c.corners, sizeof(c.corners));
        per_frame_constants block{};
        frame_constants_finish(state_, &block, 0.0, 0.0);
        EXPECT_EQ(block.command_kind, c.kind) << c.what;
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(block.command_area[i], c.expected[i]) << c.what << " " << i;
        // Clears the active command before the next case, so each row starts from no command.
        command_ui_set_active_command(ui, nullptr, nullptr, 0);
    }
}

// The screen view normally takes c4 (400..415); when the overworld is watched it takes M5
// (5000..5015) instead. The ui scale, width and tooltip switch are checked through the UI counts
// hook.
TEST_F(ConstantsTest, ScreenViewTakesTheOverworldMatrixWhenWatched) {
    per_frame_constants block{};
    fill_matrices(block.m1, block.m2, block.m3, block.m4, block.m5, block.m6);
    for (u32 i = 0; i < 16; ++i)
        block.c4[i] = (f32)(400 + i);
    state_->ui_scale = 150;
    state_->debug.show_tooltips = 0;
    standin_ui_counts counts{};
    frame_constants_screen_view(state_, &block, 800, 600);
    hook<void(standin_ui_counts*)>("standin_ui_counts_get")(&counts);
    // show_tooltips set to 0 turns the tooltip off during the screen-view call.
    EXPECT_EQ(state_->tooltip.enabled, 0);
    EXPECT_EQ(counts.view_overworld, 0u);
    EXPECT_EQ(counts.view_matrix[0], 400.0f);
    EXPECT_EQ(counts.view_ui_scale, 150u);
    EXPECT_EQ(counts.view_width, 800u);
    state_->watching_overworld = 1;
    frame_constants_screen_view(state_, &block, 800, 600);
    hook<void(standin_ui_counts*)>("standin_ui_counts_get")(&counts);
    EXPECT_EQ(counts.view_overworld, 1u);
    EXPECT_EQ(counts.view_matrix[0], 5000.0f); // M5
    state_->watching_overworld = 0;
}

} // namespace
