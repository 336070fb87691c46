// After the sync pull: the changed map blocks go to the world systems that derive data from them.
#include "orfl/media/gamegfx/post_sync.h"

#include "core/array.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/world/world_render.h"

namespace {

// The cell flag that marks a cell as part of the camera area; camera bounds only grow to cover
// cells that carry it.
constexpr u32 CELL_CAMERA_AREA_BIT = 1u << 22;
typedef small_vector<u32, 512> block_list;

} // namespace

// Widens state->camera.bounds, stored as b[0..3] = min x, min y, max x, max y, to cover each
// camera-area cell of the listed 16×16 blocks, scanning a block only when it is not already wholly
// inside. Block indices at or past block_count are skipped. For example, with 4 blocks per row,
// block 6 covers x 32..47 and y 16..31.
void gamegfx_grow_camera_bounds(media_state* state, const u32* block_indices, u32 count) {
    const map_record* map = &state->map;
    // No map, nothing to grow from.
    if (map->cells == nullptr || map->blocks_per_row == 0) return;
    f32* b = state->camera.bounds;
    const u32 per_row = map->blocks_per_row;
    for (u32 i = 0; i < count; ++i) {
        const u32 block = block_indices[i];
        if (block >= map->block_count) continue;
        const u32 x0 = (block % per_row) * 16;
        const u32 y0 = (block / per_row) * 16;
        // The max edges use a strict <, so a block that reaches the current max edge is still
        // scanned.
        if ((f32)x0 >= b[0] && (f32)(x0 + 16) < b[2] && (f32)y0 >= b[1] && (f32)(y0 + 16) < b[3]) continue;
        for (u32 y = y0; y < y0 + 16; ++y) {
            for (u32 x = x0; x < x0 + 16; ++x) {
                if (!(map->cells[map_cell_index(map, x, y)] & CELL_CAMERA_AREA_BIT)) continue;
                const f32 fx = (f32)x, fy = (f32)y;
                if (fx < b[0]) b[0] = fx;
                if (fx > b[2]) b[2] = fx;
                if (fy < b[1]) b[1] = fy;
                if (fy > b[3]) b[3] = fy;
            }
        }
    }
}

// Each entry of changed_blocks packs a block index in its low 16 bits and change flags in its high
// 16 bits. The list is emptied and fluid_step is reset on every path, so changes never carry over
// to the next frame.
void gamegfx_post_sync_update(media_state* state) {
    core_array<u32>* changes = &state->changed_blocks;
    if (state->game_state == nullptr) {
        changes->count = 0;
        state->fluid_step = 0;
        return;
    }
    if (changes->count == 0) {
        // The fluid system is still called with no cells, so it gets this frame's fluid_step.
        fluid_gfx_component_system_update_cells(state->fluid, nullptr, 0, state->fluid_step);
        state->fluid_step = 0;
        return;
    }
    // One entry per block: later changes of a block OR their flags into its first entry.
    u32* c = changes->data;
    // The swap-remove pulls in c[count-1], which was already compared with c[i] and kept, so no
    // pair is missed. Example: 0x00010005 and 0x00080005 become one entry, 0x00090005.
    for (u32 i = 0; i < changes->count; ++i) {
        for (u32 j = changes->count - 1; j > i; --j) {
            if ((c[j] & 0xFFFF) == (c[i] & 0xFFFF)) {
                c[i] |= c[j] & 0xFFFF0000u;
                c[j] = c[changes->count - 1];
                changes->count--;
            }
        }
    }
    block_list camera, tiles, vegetation, fluid, light, map;
    small_vector_init(&camera);
    small_vector_init(&tiles);
    small_vector_init(&vegetation);
    small_vector_init(&fluid);
    small_vector_init(&light);
    small_vector_init(&map);
    for (u32 i = 0; i < changes->count; ++i) {
        const u32 block = c[i] & 0xFFFF;
        const u32 flags = c[i] >> 16;
        // Routing by flag: 0x08 goes to camera, 0x01 or 0x04 to tiles, 0x04 to vegetation, 0x10 to
        // fluid, any of 0x01, 0x04 or 0x10 to light, and every block goes to the map system.
        if (flags & 0x08) small_vector_push(&camera, block);
        if (flags & 0x05) small_vector_push(&tiles, block);
        if (flags & 0x04) small_vector_push(&vegetation, block);
        if (flags & 0x10) small_vector_push(&fluid, block);
        if (flags & 0x15) small_vector_push(&light, block);
        small_vector_push(&map, block);
    }
    const u16 entity = state->map_entity;
    if (small_vector_size(&camera) != 0)
        gamegfx_grow_camera_bounds(state, small_vector_data(&camera), small_vector_size(&camera));
    if (small_vector_size(&tiles) != 0)
        map_tiles_component_system_update_cells(state->map_tiles, entity, small_vector_data(&tiles),
                                                small_vector_size(&tiles));
    if (small_vector_size(&vegetation) != 0)
        vegetation_component_system_update_cells(state->vegetation, entity, small_vector_data(&vegetation),
                                                 small_vector_size(&vegetation));
    // Unlike the other systems, fluid is called even with an empty list, for the same reason as
    // the early return above.
    fluid_gfx_component_system_update_cells(state->fluid, small_vector_data(&fluid),
                                            small_vector_size(&fluid), state->fluid_step);
    if (small_vector_size(&light) != 0)
        global_light_component_system_update_cells(state->global_light, entity, small_vector_data(&light),
                                                   small_vector_size(&light));
    if (small_vector_size(&map) != 0)
        map_component_system_update_cells(state->map_system, entity, small_vector_data(&map),
                                          small_vector_size(&map));
    small_vector_destroy(&camera);
    small_vector_destroy(&tiles);
    small_vector_destroy(&vegetation);
    small_vector_destroy(&fluid);
    small_vector_destroy(&light);
    small_vector_destroy(&map);
    changes->count = 0;
    state->fluid_step = 0;
}
