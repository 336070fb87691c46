// Every message id that travels on the bus between modules and threads, defined once. The group
// halves come from core/bus.h (the core library's own CORE_MSG_QUIT stays there); each id below
// is its group with the message's number in the low half.
#pragma once

#include "core/bus.h"
#include "km_sys/types.h"

// MEDIA: between the window loop, the render thread, the audio thread and the presentation.
constexpr u32 MEDIA_MSG_RENDER_CONTEXT = MEDIA_MSG_GROUP | 1u; // reaches the audio thread too, which skips it
constexpr u32 MEDIA_MSG_GFX_DONE = MEDIA_MSG_GROUP | 3u;
constexpr u32 MEDIA_MSG_SET_CURSOR = MEDIA_MSG_GROUP | 4u;

// WINDOW: what the window module posts.
constexpr u32 WINDOW_MSG_INPUT_1 = WINDOW_MSG_GROUP | 1u;
constexpr u32 WINDOW_MSG_INPUT_2 = WINDOW_MSG_GROUP | 2u;
constexpr u32 WINDOW_MSG_KEY = WINDOW_MSG_GROUP | 3u;
constexpr u32 WINDOW_MSG_MOUSE = WINDOW_MSG_GROUP | 4u;
constexpr u32 WINDOW_MSG_RESIZE = WINDOW_MSG_GROUP | 6u;
constexpr u32 WINDOW_MSG_FOCUS = WINDOW_MSG_GROUP | 7u;

// GAME: between the game library and the presentation. 0001 hands over the game database (the
// game world), 0002 asks for the game's main thread, 0003 answers that it was taken.
constexpr u32 GAME_MSG_0001 = GAME_MSG_GROUP | 1u;
constexpr u32 GAME_MSG_0002 = GAME_MSG_GROUP | 2u;
constexpr u32 GAME_MSG_0003 = GAME_MSG_GROUP | 3u;
constexpr u32 GAME_MSG_0004 = GAME_MSG_GROUP | 4u;

// FACILITATOR: the media configuration and the audio commands.
constexpr u32 FACILITATOR_MSG_CONFIG = FACILITATOR_MSG_GROUP | 1u;
constexpr u32 FACILITATOR_MSG_AUDIO_TRIGGER = FACILITATOR_MSG_GROUP | 2u;
constexpr u32 FACILITATOR_MSG_AUDIO_EVENT_3D = FACILITATOR_MSG_GROUP | 3u;
constexpr u32 FACILITATOR_MSG_AUDIO_LISTENER = FACILITATOR_MSG_GROUP | 4u;
constexpr u32 FACILITATOR_MSG_AUDIO_EVENT_PARAMETERS = FACILITATOR_MSG_GROUP | 5u;
constexpr u32 FACILITATOR_MSG_AUDIO_GLOBAL_PARAMETER = FACILITATOR_MSG_GROUP | 6u;
constexpr u32 FACILITATOR_MSG_AUDIO_BUS_VOLUME = FACILITATOR_MSG_GROUP | 7u;
constexpr u32 FACILITATOR_MSG_AUDIO_VCA_VOLUME = FACILITATOR_MSG_GROUP | 8u;
constexpr u32 FACILITATOR_MSG_AUDIO_STOP = FACILITATOR_MSG_GROUP | 9u;

// PLAYFRONT: the presentation's game requests, answered by the game library.
constexpr u32 PLAYFRONT_MSG_GAME_REQUEST = PLAYFRONT_MSG_GROUP | 1u;

// TETHER: the networking module's lobby events (its numbers are tether's TETHER_EVENT_* values).
constexpr u32 TETHER_MSG_LOBBY_CREATE_REQUESTED = TETHER_MSG_GROUP | 2u;
constexpr u32 TETHER_MSG_LOBBY_DESTROY_REQUESTED = TETHER_MSG_GROUP | 3u;
constexpr u32 TETHER_MSG_LOBBY_ENTERED = TETHER_MSG_GROUP | 4u;
constexpr u32 TETHER_MSG_LOBBY_DESTROYED = TETHER_MSG_GROUP | 5u;
constexpr u32 TETHER_MSG_MEMBER_ADDED = TETHER_MSG_GROUP | 6u;
constexpr u32 TETHER_MSG_MEMBER_REMOVED = TETHER_MSG_GROUP | 7u;
constexpr u32 TETHER_MSG_OWNER_CHANGED = TETHER_MSG_GROUP | 8u;

// DEMO: the launcher's demo module, between its main and worker threads.
constexpr u32 DEMO_MSG_PING = bus_message_id("DEMO", 1);  // main -> worker: payload u64 n
constexpr u32 DEMO_MSG_PONG = bus_message_id("DEMO", 2);  // worker -> main: payload u64 n + 1
constexpr u32 DEMO_MSG_READY = bus_message_id("DEMO", 3); // worker -> main: subscribed

static_assert(MEDIA_MSG_RENDER_CONTEXT == 0x04830001u && WINDOW_MSG_FOCUS == 0xD5CE0007u);
static_assert(GAME_MSG_0001 == 0xA4860001u && FACILITATOR_MSG_CONFIG == 0x0F3F0001u);
static_assert(PLAYFRONT_MSG_GAME_REQUEST == 0xC1FA0001u && TETHER_MSG_OWNER_CHANGED == 0x99960008u);
