// What tests read back from, and inject into, the window stand-in.
#pragma once

#include "core/bus.h"
#include "km_sys/types.h"

// Key numbers the stand-in keeps a held state for: 0..110.
constexpr u32 STANDIN_WINDOW_KEY_COUNT = 111;

struct standin_window_summary {
    u64 contexts_created;
    u64 contexts_destroyed;
    u64 windows_created;
    u64 windows_closed; // idles that carried out a destroy request
    u64 idles;
    u64 messages_delivered;
    u64 cursors; // cursor calls recorded
    u64 message_boxes;
    u64 last_archive; // archive of the last context record
    // The last window record, with the title copied.
    char title[128];
    u32 mode;
    u8 centred;
    i64 x;
    i64 y;
    u64 width;
    u64 height;
};

typedef void standin_window_reset_fn();
// Queues a message; the next idle of an open window posts it to the bus.
typedef void standin_window_inject_fn(const bus_message* message);
typedef void standin_window_set_key_fn(u32 key, u8 down);
typedef void standin_window_get_summary_fn(standin_window_summary* out);
// Cursor name `index` in call order (copied), false past the count.
typedef bool standin_window_cursor_fn(u64 index, char* out, u64 capacity);
// Caption and text of message box `index` (copied), false past the count.
typedef bool standin_window_message_box_fn(u64 index, char* caption, u64 caption_capacity, char* text,
                                           u64 text_capacity);
// The next window context (kind 0) or window (kind 1) creation returns null, once.
typedef void standin_window_fail_next_fn(u32 kind);

// Holds (down non-zero) or releases a mouse button for window_is_mouse_button_down.
typedef void standin_window_set_mouse_button_fn(u32 button, u8 down);
