// Signatures the game stand-in gives a few of its entity functions, so tests can check that calls
// through playfront's forwarders arrive exactly as made: many arguments (floating point and on the
// stack), records by value both ways. Shared by the stand-in and the tests.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

// A 66-byte name record (text, then the low half of its core_name_hash), passed by value.
using game_name_record = name_generator_record;

// Passed by value in registers.
struct game_desire_value {
    u16 desire;
    u16 flags;
    f32 weight;
};
static_assert(sizeof(game_desire_value) == 8);

// A large record passed by value (through memory).
struct game_objective_record {
    u64 id;
    f64 progress;
    u32 state;
    u32 flags;
    char label[24];
};
static_assert(sizeof(game_objective_record) == 48);

// Returned in a general and a vector register.
struct game_desire_state {
    u64 entity;
    f64 urgency;
};
// Returned in two vector registers and a general one: {f32, f32} then {u32, pad}.
struct game_framedata {
    f32 time;
    f32 speed;
    u32 frame;
};
// Returned through a hidden result pointer.
struct game_vault_status {
    u64 coins;
    u64 capacity;
    f64 interest;
    u32 vaults;
    u32 locked;
};

// What the last call of a recording function received.
struct game_enemies_call {
    void* system;
    u16 entity;
    f64 radius;
    u32 faction;
    f64 min_strength;
    u64 mask;
    f32 weight;
    const u64* filter;
    i32 limit;
    f64 max_distance;
    u64 out;
};
struct game_name_call {
    void* system;
    u32 seed;
    game_name_record name_template;
    const game_name_record* parts;
    const void* separator;
    u64 part_count;
    char* out;
    u64 out_size;
};
struct game_objective_call {
    void* system;
    game_objective_record record;
    u32 flags;
};
struct game_desire_call {
    void* system;
    u16 entity;
    game_desire_value value;
};

extern "C" {
// The entity functions with these signatures.
typedef u64 faction_system_get_enemies_fn(void* system, u16 entity, f64 radius, u32 faction, f64 min_strength,
                                          u64 mask, f32 weight, const u64* filter, i32 limit,
                                          f64 max_distance, u64 out);
typedef u16 faction_system_get_faction_entity_for_entity_fn(void* system, u16 entity);
typedef u64 name_system_generate_name_external_fn(void* name_system, u32 seed, game_name_record name_template,
                                                  const game_name_record* parts, const void* separator,
                                                  u64 part_count, char* out, u64 out_size);
typedef u64 add_se_with_objective_fn(void* system, game_objective_record record, u32 flags);
typedef void desire_system_set_desire_fn(void* system, u16 entity, game_desire_value value);
typedef game_desire_state desire_system_get_state_fn(void* system, u16 entity);
typedef game_framedata game_animation_system_get_framedata_fn(void* system, u16 entity);
typedef game_vault_status vault_system_get_status_fn(void* system);

// Test hooks: what the recording functions last received, and which library answered.
typedef const game_enemies_call* standin_game_last_enemies_call_fn();
typedef const game_name_call* standin_game_last_name_call_fn();
typedef const game_objective_call* standin_game_last_objective_call_fn();
typedef const game_desire_call* standin_game_last_desire_call_fn();
}
