// Spawn commands: a small colon-separated text language that builds the visible parts of an entity
// (child entities, models, animations, bone attachments, colours and names).
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"

struct media_state;

constexpr u32 SPAWN_MAX_TOKENS = 32;
constexpr u32 SPAWN_PALETTE_RECORD_SIZE = 456;
constexpr u32 SPAWN_PALETTE_MAX_ENTRIES = (SPAWN_PALETTE_RECORD_SIZE - 65) / 12; // 32 entries

struct spawn_named_entity {
    hashed_name name;
    u16 entity;
};

struct spawn_context {
    const char* command;
    const char* token_begin[SPAWN_MAX_TOKENS];
    const char* token_end[SPAWN_MAX_TOKENS];
    u32 token_count;
    media_state* state;
    small_vector<spawn_named_entity, 128> named;
};

typedef void (*spawn_handler)(spawn_context* context);

struct spawn_keyword {
    hashed_name keyword;
    spawn_handler handler;
};

void gfx_spawn_command_run(media_state* state, u16 root, const char* const* commands, u64 count);
// Splits a command into tokens; false (nothing run) for a command of more than 32 tokens.
bool spawn_command_split(spawn_context* context, const char* command);
void spawn_keyword_table_sort(spawn_keyword* table, u64 count);
const spawn_keyword* spawn_keyword_table(u64* count);

void spawn_cmd_spawn(spawn_context* context);
void spawn_cmd_model(spawn_context* context);
void spawn_cmd_anim(spawn_context* context);
void spawn_cmd_attach(spawn_context* context);
void spawn_cmd_color(spawn_context* context);
void spawn_cmd_name(spawn_context* context);

// The palette entry a seed picks: the first output of PCG32 stream 4711 seeded with it, modulo
// the entry count (the count limited to 1..32).
u32 spawn_palette_index(u64 seed, u32 entry_count);
