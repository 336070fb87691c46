// Game-to-presentation entity mapping: creating, unmapping, enabling and parenting the presentation
// entities that game entities drive.
#pragma once

#include "km_sys/types.h"
#include "orfl/media/base/entity_ids.h"

struct media_state;
struct sync_reader;

// Item handlers; `payload` points at the item's payload, time is the pass's.
void gsync_entity_create(media_state* state, const u8* payload, i64 time);
void gsync_entity_despawn(media_state* state, const u8* payload, bool destroy);
void gsync_entity_enable(media_state* state, const u8* payload, i64 time);
void gsync_entity_enable_children(media_state* state, const u8* payload, i64 time);
void gsync_entity_parent(media_state* state, const u8* payload);
