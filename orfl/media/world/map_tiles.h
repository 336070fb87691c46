// MAP_TILES_SYSTEM: small tile models on the edges and corners of the map's solid cells. Each map
// block picks its tiles from its own random stream seeded with the block index, so a rebuilt block
// looks the same wherever its cells did not change. One instance byte per tile (the cell's place
// in its block); each block's bytes sit in one range of the map's instance buffer.
#pragma once

#include <vector>

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/gpu_range_allocator.h"
#include "orfl/media/world/world_system.h"

struct map_record;
struct map_tiles_component_system;

constexpr u32 MAP_TILE_ITEM_SIZE = 528;
constexpr u32 MAP_TILE_ITEM_HEADER = 16; // u64 item count, 8 unread bytes
constexpr u32 MAP_TILE_SLOTS = 12;
constexpr u32 MAP_TILE_BLOCK_MODELS = 84;
constexpr u32 MAP_TILE_MAX_MATERIALS = 256;
constexpr u8 MAP_TILE_NO_LAYOUT = 0xFF;

// One tile item of an archive entry, checked: its name ends inside the 256 bytes, its slot is
// below 12 and every material hash names a material; `materials` are material indices.
struct map_tile_item_view {
    const u8* bytes; // the 528 bytes of the item
    u64 name_hash;
    u32 weight;
    u32 slot;
    u8 material_count;
    u8 materials[32];
};

// Reads the items of every entry, dropping what does not hold (see map_tile_item_view); the item
// count of an entry is trusted only as far as the entry's size reaches. Returns the number of
// items dropped.
u64 map_tiles_read_items(const archive_index_entry* entries, u64 entry_count, const u64* material_hashes,
                         u64 material_count, std::vector<map_tile_item_view>* out);

struct map_tile_model {
    char name[256];
    u64 name_hash;
    u16 entity;
    u32 draw[5]; // index count, instance count, first index, vertex offset, first instance
    u8 flag15, flag14;
};

struct tile_choice_entry {
    u32 weight;
    u32 model;
};
struct tile_choice_table {
    std::vector<tile_choice_entry> entries;
    u32 total;
};

struct tile_block_state {
    u32 offset; // bytes in the instance buffer
    u32 size;   // bytes, a multiple of 8; 0 = no range
    u16 models[MAP_TILE_BLOCK_MODELS];
    u8 counts[MAP_TILE_BLOCK_MODELS]; // the list ends at the first 0
};

struct map_tiles_map_record {
    const map_record* map;
    u16 entity;
    u8 enabled;
    u64 buffer;
    u32 buffer_size;
    std::vector<tile_block_state> blocks;
    gpu_range_allocator ranges;
    std::vector<u8> not_built; // one bit per block
    u64 pending;
};

struct map_tiles_context {
    render_thread* thread;
    entity_manager* manager;
    void* archive;
    entity_component_system model_system;
    u64 vertex_buffer, index_buffer;
    std::vector<u64> stream_offsets;
    render_pipeline* pipelines[3]; // opaque, alpha-blended, shadow
    std::vector<map_tile_model> models;
    u32 material_count;
    std::vector<tile_choice_table> choices; // material × 12 + slot
    std::vector<map_tiles_map_record> maps;
    std::vector<u32> build_list;   // model << 16 | cell
    std::vector<u8> instance_data; // scratch of one block
    std::vector<u32> collected;    // blocks to rebuild after a change
    std::vector<u8> collected_marks;
};

// Fills the context's tile models and choice tables from checked items.
void map_tiles_set_items(map_tiles_context* context, const std::vector<map_tile_item_view>& items,
                         u32 material_count);
// Builds block `block` of the record and uploads its instance bytes.
void map_tiles_build_block(map_tiles_context* context, map_tiles_map_record* record, u32 block);

void map_tiles_component_system_create(entity_component_system* out, const world_system_config* config,
                                       const u8* reserved);
void map_tiles_component_system_destroy(const entity_component_system* record);
// What the presentation core calls; the pointer is the system's record.
void map_tiles_component_system_update_cells(map_tiles_component_system* system, u16 map_entity,
                                             const u32* blocks, u32 count);
void map_tiles_component_system_render(map_tiles_component_system* system, i32 kind, const void* view,
                                       u8 wireframe, u32 layer);
u64 map_tiles_component_system_get_entities(map_tiles_component_system* system, u16* out, u64 max);
void map_tiles_component_system_rebuild_entities(map_tiles_component_system* system);
