// Game-to-presentation entity mapping: creating, unmapping, enabling and parenting the presentation
// entities that game entities drive, and the two entity lists other passes read.
#pragma once

#include "core/array.h"
#include "km_sys/types.h"

struct media_state;
struct sync_reader;

// Ids the id maps can hold: every u16 but 0xFFFF; 0 means not mapped.
constexpr u32 ENTITY_ID_SPACE = 65535;

// Appends id unless its bit says it is listed already.
void entity_list_append(core_array<u16>* list, core_array<u8>* bits, u16 id);
inline bool entity_bit_test(const core_array<u8>* bits, u16 id) {
    return ((u32)id >> 3) < bits->count && (bits->data[id >> 3] >> (id & 7)) & 1;
}

// The gfx id of a game id; 0 for ids that cannot be or are not mapped.
u16 gsync_gfx_of(const media_state* state, u16 game_id);

// Item handlers; `payload` points at the item's payload, time is the pass's.
void gsync_entity_create(media_state* state, const u8* payload, i64 time);
void gsync_entity_despawn(media_state* state, const u8* payload, bool destroy);
void gsync_entity_enable(media_state* state, const u8* payload, i64 time);
void gsync_entity_enable_children(media_state* state, const u8* payload, i64 time);
void gsync_entity_parent(media_state* state, const u8* payload);
