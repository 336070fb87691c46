// Audio commands and the "audio" thread: every other thread asks for sound by posting fixed-size
// FACILITATOR messages on the bus; only the audio thread talks to the outside audio module.
#pragma once

#include <cstddef>

#include "api/messages.h"
#include "api/outside_types.h"
#include "core/array.h"
#include "core/bus.h"
#include "facilitator/facilitator.h"
#include "km_sys/types.h"

// Payload layouts (byte offsets). Text fields hold 96 bytes: a longer name is cut to 95 characters
// and its hash is that of the cut text. Some fields are not naturally aligned: read and write them
// with memcpy.
constexpr u64 AUDIO_NAME_FIELD = 96;
// Trigger: path at 0, path hash at 96, instance id at 116.
constexpr u64 AUDIO_TRIGGER_HASH = 96;
constexpr u64 AUDIO_TRIGGER_ID = 116;
// Event 3D: id at 0, x y z at 8. Listener: x y z at 0.
constexpr u64 AUDIO_EVENT_3D_POSITION = 8;
// Event parameters: id at 0, name at 8, hash at 104, value at 112, flag at 116.
constexpr u64 AUDIO_PARAMETER_NAME = 8;
constexpr u64 AUDIO_PARAMETER_HASH = 104;
constexpr u64 AUDIO_PARAMETER_VALUE = 112;
constexpr u64 AUDIO_PARAMETER_FLAG = 116;
// Global parameter: name at 0, hash at 96, value at 104, flag at 108.
constexpr u64 AUDIO_GLOBAL_HASH = 96;
constexpr u64 AUDIO_GLOBAL_VALUE = 104;
constexpr u64 AUDIO_GLOBAL_FLAG = 108;
// Bus and VCA volume: path at 0, volume at 96. Stop: id at 0, flags at 8 and 9.
constexpr u64 AUDIO_VOLUME_VALUE = 96;
constexpr u64 AUDIO_STOP_FLAGS = 8;

// The facilitator object (made by the game side, payload word 0 of the configuration) holds the
// audio instance counter. Several threads may draw ids, so it is only ever incremented atomically.
constexpr u64 FACILITATOR_AUDIO_COUNTER_OFFSET = offsetof(facilitator_gamecore, audio_instance_counter);

// Senders: each builds its message on the stack and posts it on the core context's bus. A null
// facilitator object posts nothing (the triggers return 0, which names no instance).
void media_post_config(void* facilitator, u64 first, u32 third, u64 second);
// Draws the next instance id, posts the trigger and returns the id it carries. The last two
// arguments are not read (callers of the presentation core pass 0 and 0.0).
u64 media_post_audio_event(void* config, const char* event_name, u32 zero, f32 value);
u64 media_post_audio_event_3d(void* facilitator, const char* event_path, const f32 position[3]);
void media_post_audio_stop(void* facilitator, u64 instance_id, u8 first, u8 second);
void media_post_audio_listener(void* config, const f32 position[3]);
void media_post_audio_event_parameter(void* facilitator, u64 instance_id, const char* name, f32 value,
                                      u8 flag);
void media_post_audio_global_parameter(void* config, const char* name, f32 value, u8 flag);

// Message builders shared with the audio component system; each zero-fills the whole payload.
void audio_message_trigger(bus_message* out, const char* path, u64 instance_id);
void audio_message_event_3d(bus_message* out, u64 instance_id, const f32 position[3]);
void audio_message_event_parameter(bus_message* out, u64 instance_id, const char* name, f32 value, u8 flag);
void audio_message_global_parameter(bus_message* out, const char* name, f32 value, u8 flag);
void audio_message_volume(bus_message* out, u32 message_id, const char* path, f32 volume);
void audio_message_stop(bus_message* out, u64 instance_id, u8 first, u8 second);

// The "audio" thread (argument not read); returns 0 when it ends.
u32 audio_func(void* argument);

// The ten whole-id subscriptions of the audio thread, in order.
extern const u32 audio_thread_subscriptions[10];

// Applies one command to the manager (the running loop's step, also used by tests). Returns true
// for CORE_MSG_QUIT. A null manager drops the command.
bool audio_apply_message(audio_manager* manager, const bus_message* message);

// The creation record of the manager for an archive handle.
void audio_manager_record_fill(audio_manager_create_record* record, u64 archive);
