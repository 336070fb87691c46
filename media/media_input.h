// Window input as the presentation's input handlers receive it: the payload records of the
// window module's messages and the list of input actions bound to a key.
#pragma once

#include <cstring>

#include "api/ui_canvas_response.h"
#include "core/array.h"
#include "km_sys/types.h"

// Key codes of the window module run from 0 to 110; one binding record per code.
constexpr u32 MEDIA_KEY_CODE_COUNT = 111;

// Input-action hashes bound to one key code.
typedef small_vector<u64, 4> key_binding_entry;
// One table per modifier set: 0 none, 1 shift, 2 control, 3 control and shift.
typedef core_array<key_binding_entry> key_binding_table;
constexpr u32 KEY_BINDING_TABLE_COUNT = 4;

// Mouse record (payload of the window's mouse message); offsets are unaligned.
constexpr u32 MOUSE_RECORD_KIND = 0;    // u32
constexpr u32 MOUSE_RECORD_PRESSED = 4; // u8
constexpr u32 MOUSE_RECORD_DX = 5;      // i32
constexpr u32 MOUSE_RECORD_DY = 9;      // i32
constexpr u32 MOUSE_RECORD_X = 13;      // i32
constexpr u32 MOUSE_RECORD_Y = 17;      // i32
constexpr u32 MOUSE_RECORD_WHEEL = 21;  // i32
constexpr u32 MOUSE_KIND_PRESS = 1;
constexpr u32 MOUSE_KIND_WHEEL = 3;
constexpr u32 MOUSE_KIND_MOVE = 4;

// Key record (payload of the window's key message).
constexpr u32 KEY_RECORD_CODE = 0;    // i32
constexpr u32 KEY_RECORD_PRESSED = 4; // u8

// Handler of the media state's input list: exactly one of the four payloads is non-null; the
// action list is empty except for key messages. Non-zero when it consumed the input.
typedef u8 (*media_input_handler_fn)(void* object, const u8* message_1, const u8* key, const u8* message_2,
                                     const u8* mouse, const media_action_list* actions);

inline i32 input_read_i32(const u8* record, u32 offset) {
    i32 v;
    std::memcpy(&v, record + offset, sizeof(v));
    return v;
}
inline u32 input_read_u32(const u8* record, u32 offset) {
    u32 v;
    std::memcpy(&v, record + offset, sizeof(v));
    return v;
}

// True when the binding record of `key_code` in `table` lists `action`. Short tables and codes
// outside 0..110 list nothing.
inline bool key_binding_lists(const key_binding_table* table, i32 key_code, u64 action) {
    if (key_code < 0 || (u32)key_code >= MEDIA_KEY_CODE_COUNT || (u32)key_code >= table->count) return false;
    const key_binding_entry* entry = &table->data[key_code];
    const u64* hashes = small_vector_data(entry);
    const u32 n = small_vector_size(entry);
    for (u32 i = 0; i < n; ++i)
        if (hashes[i] == action) return true;
    return false;
}
