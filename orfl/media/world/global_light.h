// The global light: for every map of the presentation world, the light sources that light the
// mountain, and the GPU recompute of the map's light one block at a time (at most 64 blocks per
// map and frame, the visible ones first) into two half-resolution images.
#pragma once

#include <vector>

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/world/light_pools.h"
#include "orfl/media/world/world_system.h"
#include "orfl/media/world/world_render.h"

struct map_record;
struct world_matrix;
struct global_light_context;

constexpr u16 GLOBAL_LIGHT_KEY = 59360;
constexpr u32 GLOBAL_LIGHT_BLOCKS_PER_FRAME = 64;

struct global_light_block_pos {
    u16 column, row;
};

struct global_light_map_record {
    const map_record* map;
    u8 enabled;
    global_light_context* context;
    u16 map_entity;
    u32 blocks_per_row, block_rows, block_count;
    u64 light_image, normal_y_image;
    u64 item_buffer, block_buffer;
    u8 upload_pending;
    std::vector<global_light_block_pos> queue;
    core_array<u8> queued; // one bit per block
    light_map_lights lights;
};

// The 8 data bytes of a GLOBAL_LIGHT component; offsets in cells from the entity's position.
struct global_light_component {
    u32 value;
    u16 x;
    i16 y;
};
static_assert(sizeof(global_light_component) == 8);

struct pending_entity_light {
    u16 entity;
    global_light_component light;
};
struct entity_light_link {
    u16 entity;
    u32 light_id; // 0 when no light was made
};

struct global_light_context {
    render_thread* thread;
    entity_manager* manager;
    const void* game_database;
    render_pipeline* pipeline;
    u64 fallback_light_image, fallback_normal_y_image, fallback_buffer;
    u64 content_light_buffer;
    u32 content_type_count;
    u64 items_per_block;
    u64 published_maps; // all ones before the first request
    std::vector<global_light_map_record*> maps;
    const world_matrix* matrices;
    std::vector<pending_entity_light> pending;
    std::vector<entity_light_link> links;
};

void global_light_component_system_create(entity_component_system* out, const world_system_config* config,
                                          const u64* light_items_per_block);
void global_light_component_system_destroy(const entity_component_system* record);

// The light interface; each works on the first map record. Ids are 0 when nothing was added.
u32 global_light_component_system_add_lights(const entity_component_system* record, const light_item* items,
                                             u64 count, u32 block);
void global_light_component_system_remove_light_items(const entity_component_system* record, u32 light_id,
                                                      const u32* indices, u64 count);
void global_light_component_system_remove_light(const entity_component_system* record, u32 light_id);

// Queues the block and its eight neighbours inside the map.
void global_light_queue_block(global_light_map_record* map, u32 block);
void global_light_map_dispatch(global_light_map_record* map, u32 first_column, u32 columns, u32 first_row,
                               u32 rows);
void global_light_dispatch_block(global_light_map_record* map, u32 block);
