// Shared by the files of the sync pass: logging and the handlers of the long kinds.
#pragma once

#include "km_sys/print.h"
#include "km_sys/types.h"
#include "orfl/media/property/ui_property.h"

struct media_state;

#define GSYNC_LOG(format, ...) KM_LOG("GSYNC", "PLAYFRONT-GSYNC", format "\n" __VA_OPT__(, ) __VA_ARGS__)
// A dropped item or id: the stream asked for something presentation memory cannot hold.
#define GSYNC_DROP(format, ...) GSYNC_LOG("dropped: " format __VA_OPT__(, ) __VA_ARGS__)
// The mapping lines, only while "Log game sync msgs" is on.
#define GSYNC_MAP_LOG(state, format, ...)                                                                    \
    do {                                                                                                     \
        if ((state)->debug.log_game_sync_msgs)                                                               \
            KM_LOG("PLAYFRONT", "PLAYFRONT", format "\n" __VA_OPT__(, ) __VA_ARGS__);                        \
    } while (0)

void gsync_gamestate_create(media_state* state, const u8* payload);
void gsync_gamestate_create_complete(media_state* state);
void gsync_gamestate_destroy(media_state* state, const u8* payload);

void gsync_entity_positions(media_state* state, const u8* payload);
void gsync_entity_rotations(media_state* state, const u8* payload);
void gsync_entity_transforms(media_state* state, const u8* payload);
void gsync_transforms_commit(media_state* state);

void gsync_map_new(media_state* state, const u8* payload);
void gsync_map_block(media_state* state, const u8* payload);
