// What tests read back from the audio stand-in: every call in order, with copies of the texts
// (the caller's pointers point into message payloads that live only for the call).
#pragma once

#include "km_sys/types.h"

enum standin_audio_function : u32 {
    STANDIN_AUDIO_CREATE = 1,
    STANDIN_AUDIO_DESTROY,
    STANDIN_AUDIO_UPDATE, // consecutive updates share one entry; `repeat` counts them
    STANDIN_AUDIO_TRIGGER,
    STANDIN_AUDIO_EVENT_3D,
    STANDIN_AUDIO_LISTENER,
    STANDIN_AUDIO_EVENT_PARAMETERS,
    STANDIN_AUDIO_GLOBAL_PARAMETERS,
    STANDIN_AUDIO_BUS_VOLUME,
    STANDIN_AUDIO_VCA_VOLUME,
    STANDIN_AUDIO_STOP,
    STANDIN_AUDIO_LOAD_BANK,
};

struct standin_audio_call {
    u32 function;
    u32 repeat;
    u64 manager;
    char text[128];    // path or first name; for create the master bank
    u64 hash;          // path or name hash; for create the archive
    u64 id;            // instance id; for the listener its index; for create the bank count
    u64 count;         // names passed
    f32 values[3];     // position, or value / volume in values[0]
    u8 flags[2];       // stop flags; global parameter flag in flags[0]; create flag in flags[0]
    u8 extra_null;     // 1 when every argument documented as null was null
    u8 foreign_thread; // 1 when made on another thread than the first call
};

typedef void standin_audio_reset_fn();
typedef u64 standin_audio_call_count_fn();
typedef bool standin_audio_call_get_fn(u64 index, standin_audio_call* out);
typedef u64 standin_audio_foreign_thread_calls_fn();
// Bank path `index` of the last creation record (copied), false past its count.
typedef bool standin_audio_bank_fn(u64 index, char* out, u64 capacity);
// The next create returns null (once).
typedef void standin_audio_fail_next_create_fn();
