// The spawn listener: builds the entity that an entity file's spawn declaration asks for when one
// of the game events fires, in the UI world (under a UI layer or entity, carrying the event's
// arguments as key values) or in the presentation world (at a position, under an entity, or on
// the bone of an animated entity).
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "api/spawn_records.h"
#include "media/audio_system.h" // ANIM_EVENT_TYPE_HASH
#include "km_sys/types.h"
#include "orfl/media/entity_render/anim2d.h"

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
