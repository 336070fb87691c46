// The sync stream: frames the game library publishes and playfront reads. Both sides build from
// this one declaration; payloads are packed little-endian with no alignment.
#pragma once

#include <cstddef>

#include "km_sys/types.h"

// One item: kind in bits 0-15, payload offset from the frame's payload base in bits 16-63.
typedef u64 sync_item;

struct sync_frame {
    const sync_item* items;
    u32 item_count;
    const u8* payload_base;
};
static_assert(sizeof(sync_frame) == 24);
static_assert(offsetof(sync_frame, items) == 0);
static_assert(offsetof(sync_frame, item_count) == 8);
static_assert(offsetof(sync_frame, payload_base) == 16);

enum sync_kind : u16 {
    SYNC_GAMESTATE_CREATE = 0,
    SYNC_GAMESTATE_CREATE_COMPLETE = 1,
    SYNC_GAMESTATE_DESTROY = 2,
    SYNC_DEBUG_TEXT = 3,
    SYNC_DEBUG_LINES = 4,
    SYNC_GAME_SPEED = 5,
    SYNC_ENTITY_CREATE = 6,
    SYNC_ENTITY_DESPAWN = 7,
    SYNC_ENTITY_DESYNC = 8,
    SYNC_ENTITY_POSITIONS = 9,
    SYNC_ENTITY_ROTATIONS = 10,
    SYNC_ENTITY_FLIP_X = 11,
    SYNC_ENTITY_TRANSFORMS = 12,
    SYNC_ENTITY_ENABLE = 13,
    SYNC_ENTITY_ENABLE_CHILDREN = 14,
    SYNC_ENTITY_PARENT = 15,
    SYNC_NONE = 16,
    SYNC_ENTITY_EVENT = 17,
    SYNC_ENTITY_TAG = 18,
    SYNC_ENTITY_COLOR = 19,
    SYNC_EVENT = 20,
    SYNC_MAP_SIZE = 21,
    SYNC_MAP_NEW = 22,
    SYNC_MAP_BLOCK = 23,
    SYNC_CAMERA_POSITION = 24,
    SYNC_ANIM_START = 25,
    SYNC_ANIM_START_2 = 26,
    SYNC_ANIM_TIME = 27,
    SYNC_ATTACH_UPDATE = 28,
    SYNC_DEBUG_MENU_ITEMS = 29,
    SYNC_COMMAND_RESULTS = 30,
    SYNC_TRANSFORMS_COMMIT = 31,
    SYNC_MAP_FLAG_TABLE = 32,
};
constexpr u32 SYNC_KIND_LAST = 32;

inline sync_item sync_item_make(u16 kind, u64 offset) {
    return (u64)kind | (offset << 16);
}
inline u16 sync_item_kind(sync_item item) {
    return (u16)(item & 0xFFFF);
}
inline u64 sync_item_offset(sync_item item) {
    return item >> 16;
}

// Fixed payload pieces.
constexpr u32 SYNC_CREATE_EXTRA_OFFSET = 67;   // extra data of SYNC_ENTITY_CREATE
constexpr u32 SYNC_TAG_RECORD_SIZE = 72;       // hashed_name, u16 game id, u8 add, 5 unread
constexpr u32 SYNC_ANIM_REQUEST_SIZE = 88;     // animation play request
constexpr u32 SYNC_COLOR_RECORD_SIZE = 5;      // four colour bytes, u8 slot
constexpr u32 SYNC_TRANSFORM_RECORD_SIZE = 25; // position, angles, u8 flags (bit 7 flip x)
constexpr u32 SYNC_PARENT_RECORD_SIZE = 8;     // u16 child, u16 parent, u32 relation
constexpr u32 SYNC_COMMAND_RESULT_SIZE = 16;   // u64 request record, u8 accepted, 7 unread
constexpr u32 SYNC_BIOME_ENTRY_SIZE = 736;
constexpr u32 SYNC_BIOME_ENTRY_COUNT = 256;
constexpr u32 SYNC_BLOCK_CELLS = 256; // a block is 16 x 16 cells

// The game's fixed-point number: 16 fractional bits.
typedef i32 gamefp;
constexpr gamefp GAMEFP_ONE = 0x10000;

// Called by the game library with the frames it has published; returns how many it consumed.
typedef u64 (*sync_read_callback_fn)(void* user, const sync_frame* const* frames, u64 count);
