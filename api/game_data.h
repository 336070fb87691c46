// Records of the game library that playfront reads in place: the game-state object handed over in
// SYNC_GAMESTATE_CREATE and the game database handed over with GAME_MSG_0001. Declared once here
// for the game library (stand-in) and the presentation alike.
#pragma once

#include <cstddef>

#include "km_sys/types.h"

struct job_broker_system;
struct tag_component_system;

// The systems of the game's entity world that the presentation queries in place (null when the
// game has none): classification, modifier and filter systems are entity_component_system
// records; the job broker and the game entities' tag system are the game's own handles.
struct game_entity_world {
    void* classification;
    void* modifier;
    void* filter;
    job_broker_system* job_broker;
    tag_component_system* tags;
};

// The game state: the presentation reads its request id and the target of its game requests, and
// reaches the game's entity world through it.
struct game_state_record {
    const game_entity_world* entity_world; // null: the game shares no entity world
    u8 reserved0[32];
    void* modifier_record; // its bytes 5888..6007 are the modifier context
    u8 reserved1[4];
    u16 request_id; // written into the game requests the presentation builds
    u8 reserved2[242];
    u64 request_target; // second word of every game request
};
static_assert(offsetof(game_state_record, entity_world) == 0);
static_assert(offsetof(game_state_record, modifier_record) == 40);
static_assert(offsetof(game_state_record, request_id) == 52);
static_assert(offsetof(game_state_record, request_target) == 296);
static_assert(sizeof(game_state_record) == 304);

// One kind of game record: its name and the list of its records (each beginning with a
// hashed_name: text cut to 56 bytes, then the u64 km_hash of the whole name).
struct game_record_type {
    u8 reserved0[8];
    const char* name;
    u8 reserved1[64];
    void** records;
    u32 record_count;
    u32 reserved2;
};
static_assert(sizeof(game_record_type) == 96);
static_assert(offsetof(game_record_type, name) == 8);
static_assert(offsetof(game_record_type, records) == 80);
static_assert(offsetof(game_record_type, record_count) == 88);

// A player command (144 bytes).
struct game_command_record {
    const char* name;
    u64 name_hash; // km_hash of the name
    u64 text_hash;
    u8 reserved0[56];
    u64 default_marker;
    u8 reserved1[12];
    u8 marker_smoothing;
    u8 reserved2[2];
    u8 work_in_progress;
    u8 reserved3[8];
    u32 target_kind; // 0 none, 1 cell, 2 two cells, 4 text, 5 entity, 6 order with values
    u8 reserved4[28];
};
static_assert(sizeof(game_command_record) == 144);
static_assert(offsetof(game_command_record, default_marker) == 80);
static_assert(offsetof(game_command_record, marker_smoothing) == 100);
static_assert(offsetof(game_command_record, work_in_progress) == 103);
static_assert(offsetof(game_command_record, target_kind) == 112);

// A biome record: its name; the u64 at 56 (the name's hash) is the id biome entries refer to.
struct game_biome_record {
    char name[56];
    u64 id;
    u8 reserved[64];
};
static_assert(sizeof(game_biome_record) == 128);

// A colour palette (456 bytes): name, entry count, then entries of three RGBA colours.
constexpr u32 PALETTE_MAX_ENTRIES = 32;
struct game_color_palette {
    char name[56];
    u64 name_hash;
    u8 entry_count;
    u8 entries[PALETTE_MAX_ENTRIES][3][4];
    u8 reserved[7];
};
static_assert(sizeof(game_color_palette) == 456);
static_assert(offsetof(game_color_palette, entry_count) == 64);
static_assert(offsetof(game_color_palette, entries) == 65);

// What a mined cell may drop: a named drop table (hash 0 ends a list) rolled with amounts a and b.
struct game_drop_entry {
    char name[56];
    u64 table_hash;
    i32 amount_a;
    i32 amount_b;
};
static_assert(sizeof(game_drop_entry) == 72);

constexpr u32 GAME_DROP_ENTRIES = 8;
constexpr u32 GAME_WEIGHTED_DROPS = 32;

// One item of a drop table with its weight (hash 0 ends the list).
struct game_weighted_drop {
    char item_name[56];
    u64 item_hash;
    i32 weight;
    u8 reserved[4];
};
static_assert(sizeof(game_weighted_drop) == 72);

// A drop table (2432 bytes): its name's hash at 56, then its weighted drops at 128.
struct game_drop_table_record {
    char name[56];
    u64 name_hash;
    u8 reserved[64];
    game_weighted_drop drops[GAME_WEIGHTED_DROPS];
};
static_assert(sizeof(game_drop_table_record) == 2432);
static_assert(offsetof(game_drop_table_record, drops) == 128);

// A material row of the map (680 bytes); multipliers are 16.16 fixed point.
struct game_material_record {
    char name[56];
    u64 name_hash;
    u64 display_key_hash;
    u8 reserved0[8];
    u16 difficulty;
    u8 reserved1[6];
    i32 drop_multiplier;
    u8 reserved2[4];
    game_drop_entry drops[GAME_DROP_ENTRIES];
    u8 reserved3[8];
};
static_assert(sizeof(game_material_record) == 680);
static_assert(offsetof(game_material_record, display_key_hash) == 64);
static_assert(offsetof(game_material_record, difficulty) == 80);
static_assert(offsetof(game_material_record, drop_multiplier) == 88);
static_assert(offsetof(game_material_record, drops) == 96);

// A content row of the map (2544 bytes): ore or gem, its class (name and km_hash) and the item it
// yields.
struct game_content_record {
    char name[56];
    u64 name_hash;
    char class_name[56];
    u64 class_hash;
    u8 reserved0[8];
    u64 display_key_hash;
    u8 reserved1[8];
    u16 difficulty;
    u8 reserved2[10];
    u32 light;
    char item_name[1792];
    i32 drop_multiplier;
    u8 reserved3[4];
    game_drop_entry drops[GAME_DROP_ENTRIES];
};
static_assert(sizeof(game_content_record) == 2544);
static_assert(offsetof(game_content_record, class_name) == 64);
static_assert(offsetof(game_content_record, display_key_hash) == 136);
static_assert(offsetof(game_content_record, difficulty) == 152);
static_assert(offsetof(game_content_record, light) == 164);
static_assert(offsetof(game_content_record, item_name) == 168);
static_assert(offsetof(game_content_record, drop_multiplier) == 1960);
static_assert(offsetof(game_content_record, drops) == 1968);

// The database: record-type descriptors at 0 with their u32 count at 8, the player commands
// (array at 88, u16 count at 176), the buildings (array at 96, u16 count at 180), the drop tables
// (array at 128, u64 count at 224), the content and material rows (arrays at 136 and 144, u64
// counts at 192 and 200), the two pointers the classification system reads (the 8-byte words
// 19 and 26) and the colour palettes.
struct game_database {
    game_record_type* record_types;
    u32 record_type_count;
    u8 reserved0[76];
    game_command_record* commands;
    void* buildings;
    u8 reserved1[24];
    game_drop_table_record* drop_tables;
    game_content_record* contents;
    game_material_record* materials;
    void* classification_a;
    u8 reserved2[16];
    u16 command_count;
    u8 reserved3[2];
    u16 building_count;
    u8 reserved4[10];
    u64 content_count;
    u64 material_count;
    void* classification_b;
    game_color_palette* palettes;
    u64 drop_table_count;
    u32 palette_count;
    u32 reserved5;
};
static_assert(offsetof(game_database, record_type_count) == 8);
static_assert(offsetof(game_database, commands) == 88);
static_assert(offsetof(game_database, buildings) == 96);
static_assert(offsetof(game_database, classification_a) == 19 * 8);
static_assert(offsetof(game_database, command_count) == 176);
static_assert(offsetof(game_database, building_count) == 180);
static_assert(offsetof(game_database, classification_b) == 26 * 8);
static_assert(offsetof(game_database, palettes) == 216);
static_assert(offsetof(game_database, drop_tables) == 128);
static_assert(offsetof(game_database, contents) == 136);
static_assert(offsetof(game_database, materials) == 144);
static_assert(offsetof(game_database, content_count) == 192);
static_assert(offsetof(game_database, material_count) == 200);
static_assert(offsetof(game_database, drop_table_count) == 224);
static_assert(offsetof(game_database, palette_count) == 232);
static_assert(sizeof(game_database) == 240);

// The game request record the presentation posts (48-byte header, then the payload).
struct game_request_record {
    u64 command; // the command's name hash
    u64 target;  // the game state's request target
    u64 reserved0;
    u64 payload; // address of byte 48 of this block, 0 without payload
    u64 payload_size;
    u16 request_id;
    u8 alt_modifier;
    u8 reserved1[5];
};
static_assert(sizeof(game_request_record) == 48);
static_assert(offsetof(game_request_record, request_id) == 40);
