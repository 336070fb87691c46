// The per-frame constant block and the cursor picking: what the cursor hovers, the light that
// follows it and the visible tile rectangle.
#include "orfl/media/gamegfx/frame_constants.h"

#include <cmath>
#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/property/ui_property.h"
#include "orfl/media/world/world_render.h"
#include "orfl/media/gamegfx/world_setup.h"

namespace {

// Bit 21 of a cell value is tested at the cursor ray's height-4 point. The low five bits are
// tested at its height-0 point.
constexpr u32 CELL_BIT_HEIGHT4 = 1u << 21;
constexpr u32 CELL_SOLID_MASK = 0x1F;

// This is the same helper as in frame.cpp: it hashes the bytes without the terminator.
u64 name_hash(const char* text) {
    return km_hash(text, std::strlen(text));
}

// The cell under a point, when the point lies on the map.
bool cell_at(const map_record* map, const f32 point[3], i32* out_x, i32* out_y) {
    // Truncation toward zero; values beyond the i32 range (or NaN) lie outside any map.
    if (!(point[0] > -2147483648.0f && point[0] < 2147483648.0f)) return false;
    // Truncation maps points from -1 to 0 (exclusive) to column or row 0. Only values at -1 and
    // below become negative and are rejected.
    if (!(point[1] > -2147483648.0f && point[1] < 2147483648.0f)) return false;
    const i32 x = (i32)point[0];
    const i32 y = (i32)point[1];
    if (x < 0 || y < 0 || (u32)x >= map->width || (u32)y >= map->height) return false;
    *out_x = x;
    *out_y = y;
    return true;
}

// An index at or beyond cell_count reads 0, which passes neither the height-4 test nor the solid
// test.
u32 cell_value(const map_record* map, i32 x, i32 y) {
    const u64 index = map_cell_index(map, (u32)x, (u32)y);
    return index < map->cell_count ? map->cells[index] : 0;
}

void split_seconds(f64 seconds, f32* as_f32, u32* whole, f32* fraction) {
    *as_f32 = (f32)seconds;
    // The fraction is taken in f64 before narrowing, so it keeps sub-second detail even when the
    // f32 time has lost it. For example, 3.75 gives 3.75, 3 and 0.75. A floor outside the u32
    // range gives whole 0.
    const f64 floor_value = std::floor(seconds);
    *whole = floor_value >= 0.0 && floor_value < 4294967296.0 ? (u32)floor_value : 0;
    *fraction = (f32)(seconds - floor_value);
}

} // namespace

// Fills 16 noise values by scaling each pcg32 output by 2^-32. The largest output, 0xFFFFFFFF,
// rounds to 1.0f in f32, so the clamp caps it there. Scaled sizes use a u64 product so the
// multiply cannot overflow; for example, w 1920 at scale 75 gives 1440. A UI scale of 100 gives
// exactly 1.0.
void frame_constants_begin(media_state* state, per_frame_constants* block, u32 w, u32 h) {
    for (u32 i = 0; i < 16; ++i) {
        f32 value = (f32)((f64)pcg32_next(&state->noise_rng) * (1.0 / 4294967296.0));
        if (value > 1.0f) value = 1.0f;
        block->noise[i] = value;
    }
    const u64 s = state->resolution_scale;
    block->sizes[0] = w;
    block->sizes[1] = h;
    block->sizes[2] = s == 100 ? w : (u32)((u64)w * s / 100);
    block->sizes[3] = s == 100 ? h : (u32)((u64)h * s / 100);
    block->ui_scale = state->ui_scale == 100 ? 1.0f : (f32)state->ui_scale * 0.01f;
}

// Restarting the hover clock here makes hover_seconds count from the moment the hovered entity
// changed.
void gamegfx_set_hovered_entity(media_state* state, u16 entity) {
    state->hovered_entity = entity;
    state->hover_start_time = state->time_real;
}

// The light is destroyed when the debug option is off. It is created once, at a fixed starting
// position, when missing, and then moved every frame to the cursor's x and y at the debug z.
// Animation circles it with radius 0.5 in the x-z plane at 10 times the slow phase, which is one
// turn every 6 seconds.
static void cursor_light(media_state* state, const f32 cursor4[3]) {
    entity_manager* manager = state->gfx_manager;
    if (!state->debug.show_mouse_light) {
        if (state->cursor_light_entity != 0) {
            g_entity_api.entity_entity_manager_destroy_entities(manager, &state->cursor_light_entity, 1);
            state->cursor_light_entity = 0;
        }
        return;
    }
    if (state->cursor_light_entity == 0) {
        f32 position[3] = {85.0f, 75.0f, 1.0f};
        u8 colour[5] = {255, 200, 100, 255, 0};
        u8 light[24] = {};
        const f32 radius = 18.0f, intensity = 15.0f;
        const u32 flags = 34;
        std::memcpy(light, &radius, 4);
        std::memcpy(light + 4, &intensity, 4);
        std::memcpy(light + 16, &flags, 4);
        component_entry entries[3] = {
            {TRANSFORM_POSITION_KEY, 12, 0, position},
            {component_key_of("COLOR"), 5, 0, colour},
            {component_key_of("POINT_LIGHT"), 24, 0, light},
        };
        entity_create_record record{};
        record.entries = entries;
        record.entry_count = 3;
        state->cursor_light_entity = g_entity_api.entity_entity_manager_create_entity(manager, &record, 1, 0);
    }
    vector3 at{cursor4[0], cursor4[1], state->debug.mouse_light_z};
    if (state->debug.mouse_light_animate) {
        const f32 a = 10.0f * (f32)state->slow_phase;
        at.x += 0.5f * std::cos(a);
        at.z += 0.5f * std::sin(a);
    }
    transform_component_system_set_positions(state->transform, &state->cursor_light_entity, 1, &at);
}

// The cursor ray is sampled at z 0, 2 and 4, with w set to 0. Hover picking is skipped while a
// tooltip shows or a command is armed. The selection's hovered entity wins unless it is already
// selected. Otherwise a height-4 cell under the z-4 point is tried first, then a solid cell under
// the z-0 point.
void frame_constants_cursor(media_state* state, per_frame_constants* block, u8 tooltip_showing) {
    camera_state* camera = &state->camera;
    const i32 cursor[2] = {state->input.pointer_x, state->input.pointer_y};
    f32 p0[3] = {}, p2[3] = {}, p4[3] = {};
    camera_screen_point_at_z(camera, p0, cursor, 0.0f);
    camera_screen_point_at_z(camera, p2, cursor, 2.0f);
    camera_screen_point_at_z(camera, p4, cursor, 4.0f);
    std::memcpy(block->cursor_z0, p0, 12);
    std::memcpy(block->cursor_z2, p2, 12);
    std::memcpy(block->cursor_z4, p4, 12);
    block->cursor_z0[3] = block->cursor_z2[3] = block->cursor_z4[3] = 0.0f;

    // Hover.
    block->hovered_cell[0] = block->hovered_cell[1] = NO_CELL;
    block->hovered_at_height4 = 0;
    u16 hovered = 0;
    g_debug_shared_settings.hovered_block = -1;
    const bool armed = state->command_ui.command != nullptr;
    if (!tooltip_showing && !armed) {
        const u16* selected = nullptr;
        const u32 selected_count = g_entity_api.tag_component_system_query_tagged_entities_hash(
            state->tags, name_hash("CURRENTLY_SELECTED"), &selected);
        const u16 candidate = state->selection.hovered_entity;
        bool candidate_selected = false;
        // A linear scan checks whether the candidate is already in the selected set; a null list
        // counts as empty.
        for (u32 i = 0; i < selected_count && selected != nullptr; ++i) {
            if (selected[i] == candidate) candidate_selected = true;
        }
        if (candidate != 0 && !candidate_selected) {
            hovered = candidate;
        } else if (state->map.cells != nullptr) {
            i32 cx, cy;
            bool found = false;
            if (cell_at(&state->map, p4, &cx, &cy) && (cell_value(&state->map, cx, cy) & CELL_BIT_HEIGHT4)) {
                block->hovered_at_height4 = 1;
                found = true;
            } else if (cell_at(&state->map, p0, &cx, &cy) &&
                       (cell_value(&state->map, cx, cy) & CELL_SOLID_MASK)) {
                found = true;
            }
            if (found) {
                block->hovered_cell[0] = cx;
                block->hovered_cell[1] = cy;
                // Blocks are 16 x 16 cells. For example, cell (40, 20) with 8 blocks per row gives
                // block 1 * 8 + 2 = 10.
                g_debug_shared_settings.hovered_block =
                    (i32)((u32)cy / 16 * state->map.blocks_per_row + (u32)cx / 16);
            }
        }
    }

    // Hover timing.
    if (hovered != state->hovered_entity) gamegfx_set_hovered_entity(state, hovered);
    // A cell hover leaves hovered at 0, so moving between cells does not restart hover_seconds.
    block->hovered_entity = hovered;
    block->hover_seconds = (f32)(state->time_real - state->hover_start_time);

    // The cursor light follows the height-4 point of the cursor ray.
    cursor_light(state, p4);
}

// Projects the four screen corners at z 0 and z 4 and bounds them to get the visible tile
// rectangle, which is also copied to the debug settings. The block then gets the camera's six
// matrices, the camera entity's matrices, the eye position and the view corner points. A
// zero-sized window uses 0 for its right and bottom corners.
void frame_constants_view(media_state* state, per_frame_constants* block, u32 w, u32 h) {
    camera_state* camera = &state->camera;
    const u32 right = w > 0 ? w - 1 : 0;
    const u32 bottom = h > 0 ? h - 1 : 0;
    const i32 corners[4][2] = {{0, 0}, {(i32)right, 0}, {0, (i32)bottom}, {(i32)right, (i32)bottom}};
    // Starting at plus and minus the largest f32 lets the first projected point set both bounds.
    f32 minimum[3] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    f32 maximum[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    f32 points[2][4][3] = {};
    for (u32 z = 0; z < 2; ++z) {
        for (u32 c = 0; c < 4; ++c) {
            f32* p = points[z][c];
            camera_screen_point_at_z(camera, p, corners[c], z == 0 ? 0.0f : 4.0f);
            for (u32 k = 0; k < 3; ++k) {
                if (p[k] < minimum[k]) minimum[k] = p[k];
                if (p[k] > maximum[k]) maximum[k] = p[k];
            }
        }
    }
    f32 high[2][3] = {};
    camera_screen_point_at_z(camera, high[0], corners[0], 20.0f);
    camera_screen_point_at_z(camera, high[1], corners[3], 20.0f);
    // The lower z bound is fixed at -50 whatever the projection gives.
    minimum[2] = -50.0f;

    // The rectangle is built with 16-cell blocks over the map's width and height.
    tile_rect_from_box(&state->tile_rect, minimum, maximum, state->map.width, state->map.height, 16.0f,
                       nullptr);
    const tile_rectangle& r = state->tile_rect;
    const u32 rect[8] = {r.first_column,       r.first_row,       r.width,        r.height,
                         r.first_block_column, r.first_block_row, r.width_blocks, r.height_blocks};
    std::memcpy(block->tile_rect, rect, sizeof(rect));
    std::memcpy(g_debug_shared_settings.tile_rect, rect, sizeof(rect));

    std::memcpy(block->c0, camera->view, 64);
    std::memcpy(block->c1, camera->inverse_view, 64);
    std::memcpy(block->c2, camera->projection, 64);
    std::memcpy(block->c3, camera->inverse_projection, 64);
    std::memcpy(block->c4, camera->view_projection, 64);
    std::memcpy(block->c5, camera->inverse_view_projection, 64);
    g_entity_api.camera_component_system_get_matrices(state->camera_system, state->camera_entity, block->m1,
                                                      block->m2, block->m3, block->m4, block->m5, block->m6);
    block->camera_position[0] = camera->eye[0];
    block->camera_position[1] = camera->eye[1];
    block->camera_position[2] = camera->eye[2];
    block->camera_position[3] = 1.0f;
    // Copies elements 12 to 15 of m4, which is its fourth row when read row-major.
    std::memcpy(block->m4_row3, &block->m4[12], 16);
    const f32 view[8] = {points[0][0][0], points[0][0][1], points[0][3][0], points[0][3][1],
                         points[1][0][0], points[1][0][1], points[1][3][0], points[1][3][1]};
    std::memcpy(block->view_points, view, sizeof(view));
    const f32 view_high[4] = {high[0][0], high[0][1], high[1][0], high[1][1]};
    std::memcpy(block->view_points_high, view_high, sizeof(view_high));
    block->mouse_hover_texture = state->tex_mouse_hover;
    block->cursor_position[0] = (u32)state->input.pointer_x;
    block->cursor_position[1] = (u32)state->input.pointer_y;
    std::memset(block->zero_1000, 0, sizeof(block->zero_1000));
}

// Entry i sets bit i, and bits 7 and 17 are always zero. For example, only debug_histogram on
// gives 4.
u32 frame_debug_flags(const media_state* state) {
    const gamegfx_debug_values& d = state->debug;
    const u8 bits[20] = {d.debug_mipmap_levels,
                         d.debug_color_grading,
                         d.debug_histogram,
                         d.debug_exposure,
                         g_debug_shared_settings.fog_of_war,
                         d.show_world_depth,
                         d.show_world_stencil,
                         0,
                         d.show_haze_only,
                         d.show_haze,
                         d.fog_of_war_debug,
                         d.show_clouds,
                         d.show_global_fog,
                         d.show_fluids,
                         d.trailer_mode,
                         d.debug_fluids,
                         d.debug_fluids_sdf,
                         0,
                         d.debug_light_count,
                         d.show_presence};
    u32 flags = 0;
    for (u32 bit = 0; bit < 20; ++bit) {
        if (bits[bit]) flags |= 1u << bit;
    }
    return flags;
}

// The area starts as NO_CELL with kind 0. Kind 1 uses the command UI's explicit cells. Kind 2 is
// the 64-cell square of a build order. In both cases the corners are reordered so that the minimum
// comes first.
static void command_area(media_state* state, per_frame_constants* block) {
    block->command_area[0] = block->command_area[1] = block->command_area[2] = block->command_area[3] =
        NO_CELL;
    block->command_kind = 0;
    command_ui_state* ui = &state->command_ui;
    if (ui->command == nullptr || !command_ui_has_valid_target(ui)) return;
    auto ordered = [&](i32 x0, i32 y0, i32 x1, i32 y1) {
        block->command_area[0] = x0 < x1 ? x0 : x1;
        block->command_area[1] = y0 < y1 ? y0 : y1;
        block->command_area[2] = x0 < x1 ? x1 : x0;
        block->command_area[3] = y0 < y1 ? y1 : y0;
    };
    if (ui->cells != nullptr) {
        block->command_kind = 1;
        ordered(ui->cells[0], ui->cells[1], ui->cells[2], ui->cells[3]);
        return;
    }
    u64 n = 0;
    const property_value* values = command_ui_order_values(ui, &n);
    // For example, a build at x 10, y -5 gives the area (10, -5, 73, 58).
    if (ui->command->name_hash == name_hash("build") && values != nullptr && n >= 2) {
        // Only single i64 values describe a build target; the square stays inside i32.
        const property_value& x = values[0];
        const property_value& y = values[1];
        if (x.type != PROPERTY_I64 || y.type != PROPERTY_I64 || x.count != 1 || y.count != 1) return;
        // Adding 63 in i64 and clamping keeps a corner near the i32 limit from wrapping.
        auto corner = [](u64 payload, i64 add) {
            i64 v = (i64)payload + add;
            if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
            if (v < -0x7FFFFFFF - 1) v = -0x7FFFFFFF - 1;
            return (i32)v;
        };
        block->command_kind = 2;
        ordered(corner(x.payload, 0), corner(y.payload, 0), corner(x.payload, 63), corner(y.payload, 63));
    }
}

void frame_constants_finish(media_state* state, per_frame_constants* block, f64 dt, f64 game_dt) {
    command_area(state, block);
    // Map-order images per kind: unable, waiting or able, in progress.
    for (u32 kind = 0; kind < 5; ++kind) {
        block->map_order_textures[kind][0] = state->tex_map_order[kind * 3 + 0];
        block->map_order_textures[kind][1] = state->tex_map_order[kind * 3 + 2];
        block->map_order_textures[kind][2] = state->tex_map_order[kind * 3 + 2];
        block->map_order_textures[kind][3] = state->tex_map_order[kind * 3 + 1];
    }
    // The material count stays 0 if the map system leaves it unset.
    u32 materials = 0;
    map_component_system_get_material_count(state->map_system, &materials);
    block->material_count = materials;
    block->pulse_phase = (f32)state->pulse_phase;
    block->slow_phase = (f32)state->slow_phase;
    block->debug_flags = frame_debug_flags(state);
    block->ambient_light = state->debug.ambient_light;
    block->brdf_lut_texture = state->tex_brdf_lut;
    split_seconds(state->time_real, &block->time_real, &block->time_real_seconds, &block->time_real_fraction);
    split_seconds(state->time_game, &block->time_game, &block->time_game_seconds, &block->time_game_fraction);
    const f32 a[4] = {1.0f, 1.0f, 3.0f, 3.0f};
    const f32 b[4] = {0.75f, 0.99f, 0.75f, 1.25f};
    std::memcpy(block->constants_a, a, 16);
    std::memcpy(block->constants_b, b, 16);
    block->exposure_compensation = state->debug.exposure_compensation;
    block->color_grading_texture = state->tex_color_grading;
    block->tonemapping = state->debug.tonemapping;
    const u32 blind = state->debug.color_blindness;
    // A color-blindness mode of 9 or above selects texture 0.
    block->color_blind_texture = blind < 9 ? state->tex_color_blindness[blind] : 0;
    block->environment_textures[0] = state->tex_irradiance;
    block->environment_textures[1] = state->tex_environment;
    block->environment_textures[2] = state->tex_cracks;
    block->environment_textures[3] = state->tex_clouds;
    block->global_light_overrides[0] = state->debug.building_global_light;
    block->global_light_overrides[1] = state->debug.content_global_light;
    block->global_light_overrides[2] = state->debug.global_global_light;
    block->global_fog_texture = state->tex_global_fog;
    block->map_blocks[0] = state->map.blocks_per_row;
    block->map_blocks[1] = state->map.block_rows;
    // The block gets tick_blend clamped to [0, 1], while the state may hold up to 1.25.
    f64 blend = state->tick_blend;
    if (blend < 0.0) blend = 0.0;
    if (blend > 1.0) blend = 1.0;
    block->tick_blend = (f32)blend;
    // For example, time 125.4 gives 5.4 / 60 = 0.09. A NaN fails the >= test and becomes 0.
    f32 minute = (f32)(std::fmod(state->time_real, 60.0) / 60.0);
    if (!(minute >= 0.0f)) minute = 0.0f;
    if (minute > 1.0f) minute = 1.0f;
    block->minute_fraction = minute;
    block->debug_pbr = state->debug.debug_pbr;
    block->highlight_texture = state->tex_highlight;
    block->biome_color_grading_texture =
        (u32)map_component_system_get_color_grading_texture(state->map_system);
    block->biome_record_count = db_record_type_count(db_find_biome_record_type(state->game_database));
    block->map_cells[0] = state->map.width;
    block->map_cells[1] = state->map.height;
    block->screenshot_kind = state->input.screenshot_kind;
    // The request is cleared once it is copied. This is why gamegfx_frame reads it before
    // finishing the constants.
    state->input.screenshot_kind = SCREENSHOT_NONE;
    block->zero_1332 = 0;
    block->zero_1340 = 0;
    block->watching_overworld = state->watching_overworld ? 1 : 0;
    block->dt = (f32)dt;
    block->game_dt = (f32)game_dt;
}

// The overworld view uses m5 from the camera entity; any other view uses c4, the camera's
// view-projection copy. Both must already be filled by frame_constants_view.
void frame_constants_screen_view(media_state* state, const per_frame_constants* block, u32 w, u32 h) {
    state->tooltip.enabled = state->debug.show_tooltips;
    const u32 overworld = state->watching_overworld ? 1 : 0;
    g_ui_api.screenspace_component_system_set_view(state->ui_screenspace, overworld,
                                                   overworld ? block->m5 : block->c4, state->ui_scale, w, h);
}
