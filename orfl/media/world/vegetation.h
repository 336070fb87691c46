// VEGETATION_SYSTEM: plants grown once per map block from the archive's "map/vegetation/" types,
// deterministic per block, drawn as instanced models. After its first build a block only loses
// plants: a change of its cells tests every plant again and drops those that no longer fit.
#pragma once

#include <vector>

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/gpu_range_allocator.h"
#include "orfl/media/world/world_system.h"

struct map_record;
struct vegetation_context;
// The system's record, as the presentation core holds it.
struct vegetation_component_system;

// One archive item as stored (792 bytes), behind a u64 count and 8 unread bytes.
constexpr u64 VEGETATION_ITEM_SIZE = 792;
constexpr u64 VEGETATION_ITEMS_HEADER = 16;
constexpr u32 VEGETATION_BLOCK_MODELS = 48;
constexpr u32 VEGETATION_BLOCK_WORDS = 2048;
constexpr u32 VEGETATION_BLOCK_LIGHTS = 512;
constexpr u8 VEGETATION_NO_MATERIAL = 255;
constexpr u8 VEGETATION_NO_LAYOUT = 255;

// A light of one lit plant, in the global light system's item layout.
struct vegetation_light_item {
    u32 value;
    u16 x, y; // map cells
};
static_assert(sizeof(vegetation_light_item) == 8);

struct vegetation_draw_record {
    u32 index_count, instance_count, first_index;
    i32 vertex_offset;
    u32 first_instance;
};

struct vegetation_model {
    u64 name_hash;
    u16 entity;
    vegetation_draw_record draw;
    u64 second_hash; // 0: none
    u16 second_entity;
    vegetation_draw_record second_draw;
    u8 materials[32]; // material indices; first 255: no material test; a 0 ends the list
    u32 weight, kind, light;
    u8 width, height; // footprint size after the kind's extension
    u8 random19, random20;
    i8 layer;
    u8 categories;
    std::vector<u8> footprint; // bit r * width + c: 1 = solid
    u8 anchor_x, anchor_y, odd_width, odd_height, placement, extend_column, extend_row;
};

struct vegetation_block_state {
    u32 offset; // bytes
    u32 size;   // bytes, multiple of 8; 0 = no range
    u16 models[VEGETATION_BLOCK_MODELS];
    u8 counts[VEGETATION_BLOCK_MODELS]; // the lists end at the first 0
    u32 light_id;
};

struct vegetation_map_record {
    const map_record* map;
    vegetation_context* context;
    u16 entity;
    u8 enabled;
    u64 buffer;
    u32 buffer_size;       // bytes
    std::vector<u32> copy; // the buffer's words, for the checks
    std::vector<vegetation_block_state> blocks;
    gpu_range_allocator ranges;
    std::vector<u8> not_built; // bit per block
    u64 cursor;                // next block of the progressive build; all ones when done
};

// The global light system's light interface, reached through its record. Unset: no lights.
struct vegetation_light_calls {
    u32 (*add_lights)(const entity_component_system* lights, const vegetation_light_item* items, u64 count,
                      u32 block);
    void (*remove_light_items)(const entity_component_system* lights, u32 light_id, const u32* items,
                               u64 count);
};
void vegetation_set_light_calls(const vegetation_light_calls* calls);

// The system's context (the record's context slot).
struct vegetation_context {
    render_thread* thread;
    entity_manager* manager;
    void* archive;
    entity_component_system lights;
    entity_component_system models_system;
    u64 vertex_buffer, index_buffer;
    std::vector<u64> stream_offsets;
    render_pipeline* opaque;
    render_pipeline* alphablend;
    render_pipeline* shadow;
    std::vector<vegetation_model> models;
    std::vector<vegetation_map_record> maps;
    std::vector<std::pair<u32, u32>> build; // model index, instance word
    u8 bricks;
    u8 layout;
    u32 material_count;
};

// Turns the "map/vegetation/" index entries into models: each entry's data is checked against its
// size; an item with an unterminated name, a size of 0, a footprint larger than a block's 17 x 17
// area, a material hash the database lacks, or a weight that would overflow the sum is logged and
// skipped. `materials` holds the hash of each database material in database order. The models
// come back sorted by draw layer, then name hash.
void vegetation_read_items(const archive_index_entry* entries, u64 entry_count, const u64* materials,
                           u32 material_count, std::vector<vegetation_model>* out);

// The name hashes of a game database's materials, in database order (empty without one).
void vegetation_database_materials(const void* database, std::vector<u64>* hashes);

void vegetation_component_system_create(entity_component_system* out, const world_system_config* config,
                                        const u8* reserved);
void vegetation_component_system_destroy(const entity_component_system* record);
void vegetation_component_system_update_cells(vegetation_component_system* system, u16 map_entity,
                                              const u32* blocks, u32 count);
void vegetation_component_system_render(vegetation_component_system* system, u32 kind, const void* view,
                                        u8 wireframe, u32 layer);
void vegetation_component_system_rebuild_entities(vegetation_component_system* system);
