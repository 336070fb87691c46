// Game-to-presentation id lookups and the id lists the passes keep, shared by every part that
// turns a game id into the presentation entity it drives.
#pragma once

#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/base/media_base_part.h"

// Ids the id maps can hold: every u16 but 0xFFFF; 0 means not mapped.
constexpr u32 ENTITY_ID_SPACE = 65535;

// Appends id unless its bit says it is listed already.
inline void entity_list_append(core_array<u16>* list, core_array<u8>* bits, u16 id) {
    if (((u32)id >> 3) >= bits->count) bit_array_resize(bits, 65536, 0);
    u8* byte = &bits->data[id >> 3];
    const u8 mask = (u8)(1u << (id & 7));
    if (*byte & mask) return;
    *byte |= mask;
    core_array_push(list, id);
}
// Removes every occurrence of id from the list; the last element moves into each gap.
inline void entity_list_remove_all(core_array<u16>* list, u16 id) {
    for (u32 i = 0; i < list->count;) {
        if (list->data[i] == id) {
            list->data[i] = list->data[list->count - 1];
            list->count--;
        } else {
            ++i;
        }
    }
}
inline bool entity_bit_test(const core_array<u8>* bits, u16 id) {
    return ((u32)id >> 3) < bits->count && (bits->data[id >> 3] >> (id & 7)) & 1;
}

// The gfx id of a game id; 0 for ids that cannot be or are not mapped.
inline u16 gsync_gfx_of(const core_array<u16>& gfx_by_game, u16 game_id) {
    return game_id != 0 && game_id < gfx_by_game.count ? gfx_by_game.data[game_id] : 0;
}
u16 gsync_gfx_of(const media_base_part* state, u16 game_id);
