// The SPAWN system's records: a due spawn as the entity module hands it to a listener, the
// listeners and the creation record. The presentation's spawn listener and the entity module
// share them.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "km_sys/types.h"

// A due spawn, as the SPAWN system hands it over.
struct spawn_record {
    u64 template_hash; // km_hash of the template's name
    u64 descriptor;    // packed options
    const void* chain; // compiled property chain of the declaration
    u32 world;         // 252 UI, 19494 presentation
    u8 game_entity_argument;
    u8 context_of_argument;
    u8 pad[2];
};
static_assert(sizeof(spawn_record) == 32);

typedef void (*spawn_listener_fn)(void* user, const spawn_record* spawn, u64 event_hash,
                                  const property_value* args, u64 count);

// One listener the SPAWN system is created with.
struct spawn_listener_record {
    void* user;
    spawn_listener_fn listener;
    char event_name[64];
};
static_assert(sizeof(spawn_listener_record) == 80);

// The SPAWN system's creation record.
struct spawn_system_config {
    void* archive;
    const spawn_listener_record* listeners;
    u64 listener_count;
    const u32* world_hashes;
    u64 world_count;
    property_component_system* const* property_systems;
    u64 property_count;
    entity_component_system events; // copy of the presentation world's EVENT record
};

// Descriptor bits.
constexpr u64 SPAWN_UI_LAYER_MASK = 0xFF;
constexpr u32 SPAWN_UI_PARENT_SHIFT = 8;
constexpr u64 SPAWN_UI_NOT_DEFERRED = 1ull << 16;
constexpr u64 SPAWN_UI_NO_CONTEXT = 1ull << 17;
constexpr u64 SPAWN_UI_PAIRS_FROM_FIRST = 1ull << 18;
constexpr u64 SPAWN_GFX_HEIGHT_MASK = 0x3FF;
constexpr u64 SPAWN_GFX_POSITION_ONLY = 1ull << 10;
constexpr u64 SPAWN_EVALUATE_ONLY = 0xFFFFFFFFFFFFFFFEull;
