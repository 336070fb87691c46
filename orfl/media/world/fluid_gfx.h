// The fluid system: what the map shaders need to draw water, lava and the other fluids: a table of
// fluid textures, an array of edge shapes, per map a byte of every cell's fluid as it was before
// the latest simulation step, and a screen-sized fluid texture that the "fluid_sdf" compute
// pipeline fills every frame.
#pragma once

#include <vector>

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "orfl/media/world/world_system.h"
#include "orfl/media/world/world_render.h"

struct map_record;

// The fluid byte of a cell word: fluid type (bits 24-26) in the high nibble, amount (27-30) in
// the low one.
inline u8 fluid_cell_byte(u32 cell) {
    return (u8)((((cell >> 24) & 7u) << 4) | ((cell >> 27) & 15u));
}

// One map's fluid state.
struct fluid_map_entry {
    std::vector<u8> previous; // byte (y * width + x): fluid of cell (x, y) before the latest step
    u64 buffer;               // "fluid_map_prev_ssbo": width x height x 2 bytes
    const map_record* snapshot;
    u16 entity;
    u8 initialise_pending;
    // The map's size as checked at creation; a snapshot that no longer matches is not read.
    u32 width, height, blocks_per_row, block_count;
};

struct fluid_gfx_context {
    render_thread* thread;
    texture_manager* textures;
    entity_manager* manager;
    void* archive;
    const void* database;
    u64 table_buffer;       // "fluid_gfx_ssbo"
    u64 placeholder_buffer; // "fluid_map_prev_ssbo" while no map exists
    u64 fluid_texture;      // "fluid_texture" and "fluid_image"
    u64 edge_shapes;        // "fluid_sdf_textures"
    render_pipeline* pipeline;
    std::vector<fluid_map_entry> maps;
    u64 last_requested; // map count at the last request; all ones before the first
    u32 texture_width, texture_height;
    u8 textures_changed;
    u32 divisor;
    u32 edge_shape_layers;
};

// Edge shapes taken from the archive: one layer per (fluid type, neighbour pattern) with a file.
// Each file is a 72-byte image header (width at 4, height at 8, a format word at 48) and pixels.
struct fluid_edge_shapes {
    std::vector<const void*> pixels;
    std::vector<u32> formats;
    std::vector<u32> sizes;
    u32 width = 0, height = 0;
};
// Types 0-7, patterns 0-15 in turn: the first file whose path ends in "<pattern bits>_<type>
// .data.img" (for pattern 5, type 2: "0101_2.data.img"). Files shorter than their header, without
// pixels or a size, or unlike the first taken layer in width, height or pixel bytes are skipped.
fluid_edge_shapes fluid_gfx_collect_edge_shapes(const archive_index_entry* files, u64 count);

// Fills `out` ("FLUID_GFX_SYSTEM"); the context is null when it could not be allocated. `reserved`
// is not read.
void fluid_gfx_component_system_create(entity_component_system* out, const world_system_config* config,
                                       const u8* reserved);
// Releases the GPU resources and the context; a null context is accepted.
void fluid_gfx_component_system_destroy(const entity_component_system* record);
