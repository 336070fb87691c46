// The spawn listener: builds the entity that an entity file's spawn declaration asks for when one
// of the game events fires, in the UI world (under a UI layer or entity, carrying the event's
// arguments as key values) or in the presentation world (at a position, under an entity, or on
// the bone of an animated entity).
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "media/audio_system.h" // ANIM_EVENT_TYPE_HASH
#include "km_sys/types.h"
#include "orfl/media/anim2d.h"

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

// A 2D animation event arrives as a typed pointer to ANIM2D's event record; its clip event is
// 200 bytes with the bone's hashed_name at 128.
static_assert(sizeof(anim_event_record) == 48);
static_assert(offsetof(anim_event_record, bone) == 32);
constexpr u32 ANIM_CLIP_EVENT_BONE = 128;

// The ATTACH component the listener adds (72 bytes).
struct spawn_attach_component {
    u16 entity;
    u16 mode;
    u32 world;
    hashed_name bone;
};
static_assert(sizeof(spawn_attach_component) == 72);

// user: the world's media_world_links. Spawns this cannot place are skipped without a word.
void media_spawn_listener(void* user, const spawn_record* spawn, u64 event_hash, const property_value* args,
                          u64 count);
