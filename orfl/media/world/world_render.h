// World render component systems (map, map tiles, fluids, vegetation, global light, paper doll):
// what the presentation core calls of them. Block indices count 16 x 16-cell blocks row by row.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct map_component_system;
struct map_tiles_component_system;
struct fluid_gfx_component_system;
struct vegetation_component_system;
struct global_light_component_system;

void map_component_system_update_cells(map_component_system* system, u16 map_entity, const u32* blocks,
                                       u32 count);
// Whether the flag table has an entry for hex (column, row): both lie in -16..15.
bool map_flag_table_holds(i32 column, i32 row);
// Sets entry [rows[i]][columns[i]] of the 32-column table to values[i] != 0; rows and columns are
// signed bytes, and an entry the table does not hold is skipped.
void map_component_system_set_flag_table(map_component_system* system, const u8* values, const u8* columns,
                                         const u8* rows, u64 count);
void map_component_system_render(map_component_system* system, u32 kind, const void* view, u8 wireframe,
                                 u8 show_foreground, u32 layer);
void map_component_system_get_material_count(map_component_system* system, u32* out_count);
u64 map_component_system_get_color_grading_texture(map_component_system* system);

void map_tiles_component_system_update_cells(map_tiles_component_system* system, u16 map_entity,
                                             const u32* blocks, u32 count);
void map_tiles_component_system_render(map_tiles_component_system* system, i32 kind, const void* view,
                                       u8 wireframe, u32 layer);
u64 map_tiles_component_system_get_entities(map_tiles_component_system* system, u16* out, u64 max);

void fluid_gfx_component_system_update_cells(fluid_gfx_component_system* system, const u32* blocks, u32 count,
                                             u8 fluid_step);
void fluid_gfx_component_system_update_textures(fluid_gfx_component_system* system, u32 scaled_width,
                                                u32 scaled_height);
void fluid_gfx_component_system_dispatch(fluid_gfx_component_system* system);

void vegetation_component_system_update_cells(vegetation_component_system* system, u16 map_entity,
                                              const u32* blocks, u32 count);
void vegetation_component_system_render(vegetation_component_system* system, u32 kind, const void* view,
                                        u8 wireframe, u32 layer);

void global_light_component_system_update_cells(global_light_component_system* system, u16 map_entity,
                                                const u32* blocks, u32 count);
void global_light_component_system_prepare_frame(global_light_component_system* system);
void global_light_component_system_dispatch(global_light_component_system* system, u32 first_column,
                                            u32 width, u32 first_row, u32 height);

// Render resources the systems' shaders reach by name; also asked every frame for new ones.
void map_component_system_request_required_resources(const entity_component_system* system,
                                                     render_resource_requests* requests);
void global_light_component_system_request_required_resources(const entity_component_system* system,
                                                              render_resource_requests* requests);
void fluid_gfx_component_system_request_required_resources(const entity_component_system* system,
                                                           render_resource_requests* requests);
