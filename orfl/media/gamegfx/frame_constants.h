// The per-frame constant block every shader of a frame reads, and the cursor picking that
// decides what it says about the cursor.
#pragma once

#include <cstddef>

#include "km_sys/types.h"

// Declares the 1344-byte block of per-frame values that every shader of a frame reads, and the
// steps that fill and use it. Its byte layout is fixed, and the static_asserts pin each field's
// offset so that host writes and shader reads agree. The declared steps fill the block in parts:
// begin, then cursor, then view, then finish, which receives the frame's time steps.
// frame_constants_screen_view and frame_debug_flags only read from their arguments, and
// gamegfx_set_hovered_entity records an entity id on the media state.
struct media_state;

// The largest i32 value; a cell coordinate holding it names no cell.
constexpr i32 NO_CELL = 0x7FFFFFFF;

// Field order is the layout the shaders read, so adding, removing or reordering a field shifts
// every offset after it and trips the asserts below.
struct per_frame_constants {
    // Each of these thirteen 16-float arrays is 64 bytes, so the c and m arrays interleave at
    // 64-byte steps from 0 to 768 in exactly this order.
    f32 noise[16];
    f32 c0[16];
    f32 m3[16];
    f32 c1[16];
    f32 m4[16];
    f32 c2[16];
    f32 m1[16];
    f32 c4[16];
    f32 m5[16];
    f32 c3[16];
    f32 m2[16];
    f32 c5[16];
    f32 m6[16];
    // The 4-float members are 16 bytes each, which keeps the members after them on 16-byte
    // boundaries up to hovered_cell at 960.
    f32 camera_position[4];
    f32 m4_row3[4];
    f32 view_points[8];
    f32 view_points_high[4];
    f32 cursor_z0[4];
    f32 cursor_z2[4];
    f32 cursor_z4[4];
    // An i32 pair, unlike the unsigned words around it, so it can hold NO_CELL and negative
    // coordinates.
    i32 hovered_cell[2];
    u32 mouse_hover_texture;
    u32 hovered_at_height4;
    i32 command_area[4];
    u32 cursor_position[2];
    // Eight bytes at offset 1000 that keep map_order_textures at 1008; removing them moves every
    // field after it.
    u8 zero_1000[8];
    // Five rows of four words, 80 bytes, which is what puts sizes at 1088.
    u32 map_order_textures[5][4];
    u32 sizes[4];
    u32 tile_rect[8];
    u32 material_count;
    f32 pulse_phase;
    f32 slow_phase;
    u32 debug_flags;
    f32 ambient_light;
    u32 brdf_lut_texture;
    f32 time_real;
    // The seconds and fraction fields after time_real have no assert of their own; they land at
    // 1164 and 1168, and time_game's pair at 1176 and 1180, only because of this order.
    u32 time_real_seconds;
    f32 time_real_fraction;
    f32 time_game;
    u32 time_game_seconds;
    f32 time_game_fraction;
    f32 constants_a[4];
    f32 constants_b[4];
    f32 exposure_compensation;
    u32 color_grading_texture;
    u32 tonemapping;
    u32 color_blind_texture;
    u32 environment_textures[4];
    // Three floats, 12 bytes, so global_fog_texture follows at 1260 without padding.
    f32 global_light_overrides[3];
    u32 global_fog_texture;
    u32 map_blocks[2];
    f32 tick_blend;
    f32 minute_fraction;
    u32 debug_pbr;
    u32 highlight_texture;
    u32 biome_color_grading_texture;
    u32 biome_record_count;
    u32 command_kind;
    u32 map_cells[2];
    f32 ui_scale;
    u32 hovered_entity;
    f32 hover_seconds;
    f32 dt;
    f32 game_dt;
    u32 screenshot_kind;
    // At 1332 with no assert; watching_overworld's assert at 1336 is what holds it in place.
    u32 zero_1332;
    u32 watching_overworld;
    // The last word, at 1340, ends the block at exactly 1344 bytes.
    u32 zero_1340;
};
// 1344 bytes is 84 rows of 16 bytes; a size that is not a whole number of 16-byte rows would fail
// here.
static_assert(sizeof(per_frame_constants) == 1344);
static_assert(offsetof(per_frame_constants, c0) == 64);
static_assert(offsetof(per_frame_constants, m3) == 128);
static_assert(offsetof(per_frame_constants, c1) == 192);
static_assert(offsetof(per_frame_constants, m4) == 256);
static_assert(offsetof(per_frame_constants, c2) == 320);
static_assert(offsetof(per_frame_constants, m1) == 384);
static_assert(offsetof(per_frame_constants, c4) == 448);
static_assert(offsetof(per_frame_constants, m5) == 512);
static_assert(offsetof(per_frame_constants, c3) == 576);
static_assert(offsetof(per_frame_constants, m2) == 640);
static_assert(offsetof(per_frame_constants, c5) == 704);
static_assert(offsetof(per_frame_constants, m6) == 768);
static_assert(offsetof(per_frame_constants, camera_position) == 832);
static_assert(offsetof(per_frame_constants, m4_row3) == 848);
static_assert(offsetof(per_frame_constants, view_points) == 864);
static_assert(offsetof(per_frame_constants, view_points_high) == 896);
static_assert(offsetof(per_frame_constants, cursor_z0) == 912);
static_assert(offsetof(per_frame_constants, cursor_z2) == 928);
static_assert(offsetof(per_frame_constants, cursor_z4) == 944);
static_assert(offsetof(per_frame_constants, hovered_cell) == 960);
static_assert(offsetof(per_frame_constants, mouse_hover_texture) == 968);
static_assert(offsetof(per_frame_constants, hovered_at_height4) == 972);
static_assert(offsetof(per_frame_constants, command_area) == 976);
static_assert(offsetof(per_frame_constants, cursor_position) == 992);
static_assert(offsetof(per_frame_constants, zero_1000) == 1000);
static_assert(offsetof(per_frame_constants, map_order_textures) == 1008);
static_assert(offsetof(per_frame_constants, sizes) == 1088);
static_assert(offsetof(per_frame_constants, tile_rect) == 1104);
static_assert(offsetof(per_frame_constants, material_count) == 1136);
static_assert(offsetof(per_frame_constants, pulse_phase) == 1140);
static_assert(offsetof(per_frame_constants, slow_phase) == 1144);
static_assert(offsetof(per_frame_constants, debug_flags) == 1148);
static_assert(offsetof(per_frame_constants, ambient_light) == 1152);
static_assert(offsetof(per_frame_constants, brdf_lut_texture) == 1156);
static_assert(offsetof(per_frame_constants, time_real) == 1160);
static_assert(offsetof(per_frame_constants, time_game) == 1172);
static_assert(offsetof(per_frame_constants, constants_a) == 1184);
static_assert(offsetof(per_frame_constants, constants_b) == 1200);
static_assert(offsetof(per_frame_constants, exposure_compensation) == 1216);
static_assert(offsetof(per_frame_constants, color_grading_texture) == 1220);
static_assert(offsetof(per_frame_constants, tonemapping) == 1224);
static_assert(offsetof(per_frame_constants, color_blind_texture) == 1228);
static_assert(offsetof(per_frame_constants, environment_textures) == 1232);
static_assert(offsetof(per_frame_constants, global_light_overrides) == 1248);
static_assert(offsetof(per_frame_constants, global_fog_texture) == 1260);
static_assert(offsetof(per_frame_constants, map_blocks) == 1264);
static_assert(offsetof(per_frame_constants, tick_blend) == 1272);
static_assert(offsetof(per_frame_constants, minute_fraction) == 1276);
static_assert(offsetof(per_frame_constants, debug_pbr) == 1280);
static_assert(offsetof(per_frame_constants, highlight_texture) == 1284);
static_assert(offsetof(per_frame_constants, biome_color_grading_texture) == 1288);
static_assert(offsetof(per_frame_constants, biome_record_count) == 1292);
static_assert(offsetof(per_frame_constants, command_kind) == 1296);
static_assert(offsetof(per_frame_constants, map_cells) == 1300);
static_assert(offsetof(per_frame_constants, ui_scale) == 1308);
static_assert(offsetof(per_frame_constants, hovered_entity) == 1312);
static_assert(offsetof(per_frame_constants, hover_seconds) == 1316);
static_assert(offsetof(per_frame_constants, dt) == 1320);
static_assert(offsetof(per_frame_constants, game_dt) == 1324);
static_assert(offsetof(per_frame_constants, screenshot_kind) == 1328);
static_assert(offsetof(per_frame_constants, watching_overworld) == 1336);

// Steps of the block, named by where the frame runs them.
void frame_constants_begin(media_state* state, per_frame_constants* block, u32 w,
                           u32 h); // noise, sizes, UI scale
void frame_constants_cursor(media_state* state, per_frame_constants* block,
                            u8 tooltip_showing); // points, hover, light
void frame_constants_view(media_state* state, per_frame_constants* block, u32 w, u32 h); // region, matrices
// dt and game_dt arrive here as f64, while the block's dt and game_dt fields are f32.
void frame_constants_finish(media_state* state, per_frame_constants* block, f64 dt, f64 game_dt);
// Takes the block as const, so this step reads the filled block but cannot change it.
void frame_constants_screen_view(media_state* state, const per_frame_constants* block, u32 w, u32 h);
// Takes the state as const and returns the flags as a u32, the same width as the block's
// debug_flags word.
u32 frame_debug_flags(const media_state* state);
// Takes a u16 id, while the block's hovered_entity field is a u32 word.
void gamegfx_set_hovered_entity(media_state* state, u16 entity);
