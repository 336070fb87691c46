// The small callbacks the presentation world hands to the entity and ui modules and to its
// paperdoll system. Each takes the world's media_world_links as its user pointer unless noted.
#pragma once

#include <type_traits>

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "media/media_input.h"

struct media_world_links;

// Query-tag evaluation of both property systems (user not read): the property pass a query list
// runs in, or null for an empty list.
const char* media_query_pass_tag(void* user, const void* const* queries, u64 count);

// The UI input system's two places in the media input handler chain (orders 7 and 16); the
// handler's object is the UI input system itself.
u8 media_ui_input_first_pass(void* input_system, const u8* message_1, const u8* key, const u8* message_2,
                             const u8* mouse, const media_action_list* actions);
u8 media_ui_input_second_pass(void* input_system, const u8* message_1, const u8* key, const u8* message_2,
                              const u8* mouse, const media_action_list* actions);
static_assert(std::is_same_v<decltype(&media_ui_input_first_pass), media_input_handler_fn>);
static_assert(std::is_same_v<decltype(&media_ui_input_second_pass), media_input_handler_fn>);

// Position providers of the UI screen-space system: false after writing a world position.
bool ui_entity_ctx_to_pos(void* links, u16 ui_entity, f32 out[3]);
bool ui_entity_kvs_to_pos(void* links, u16 ui_entity, f32 out[3]);
// View-index providers: 1 for the overworld view, else 0.
u64 ui_entity_view_index(void* links, u16 ui_entity);
u64 ui_entity_view_index_key_value(void* links, u16 ui_entity);

// Block-cull positions: the 16-tile block of each entity, or block x 0xFFFFFFFF when it has none
// (block y is then not written).
void media_block_cull_positions(void* links, const u16* ids, u32* out_block_x, u32* out_block_y, u64 count);

// Post-create callback of the paperdoll system: each data block is a u64 n and n texts, run as
// spawn commands under its entity.
void paperdoll_spawn_commands(void* links, const u16* ids, const void* const* blocks, u64 count);

// The direct children of `parent` in a family ring (first child, then next siblings until the
// first comes round again), appended to out. The walk ends after MEDIA_ID_MAP_SIZE steps or at a
// link to 0, so rows that do not form a proper ring cannot hold it; returns false then.
bool media_family_children(const family_info* rows, u16 parent, small_vector<u16, 1024>* out);
