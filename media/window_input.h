// Window input on the "gfx" thread: a key becomes the input actions bound to it, three of those
// actions request screenshots, the pointer position is kept, the message is offered to the input
// handlers (highest order first), the drag selection is updated and a cursor change is sent to
// the main thread.
#pragma once

#include "api/messages.h"
#include "api/outside_types.h"
#include "core/bus.h"
#include "km_sys/types.h"
#include "media/camera.h"
#include "media/media_input.h"

struct selection_state;

// One entry of the media state's input list (handler form in media/media_input.h).
struct media_input_handler {
    void* object;
    media_input_handler_fn handler;
    u32 order;
};

// Virtual key numbers of the modifier keys.
constexpr u32 VIRTUAL_LCONTROL = 100;
constexpr u32 VIRTUAL_LSHIFT = 101;
constexpr u32 VIRTUAL_RCONTROL = 104;
constexpr u32 VIRTUAL_RSHIFT = 105;

// Screenshot kinds the frame takes over into its uniform block.
enum media_screenshot_kind : u32 {
    SCREENSHOT_NONE = 0,
    SCREENSHOT_FULL = 1,
    SCREENSHOT_WORLD = 2,
    SCREENSHOT_UI = 3,
};

// What input handling writes; a member of the media state.
struct media_input_state {
    i32 pointer_x; // INPUT_POINTER_UNKNOWN until the first pointer message
    i32 pointer_y;
    u8 pointer_active; // the input-active byte of the last input message
    u32 screenshot_kind;
    const char* cursor_name; // handlers may point it at another cursor while they run
};
constexpr i32 INPUT_POINTER_UNKNOWN = 0x7FFFFFFF;
// The cursor name travels in 32 bytes with its terminator.
constexpr u64 MEDIA_CURSOR_NAME_SIZE = 32;

void media_input_state_init(media_input_state* input);

// What input handling reads of the rest of the media state.
struct media_input_sources {
    u8 world_set_up;
    const key_binding_table* key_bindings; // KEY_BINDING_TABLE_COUNT tables
    const media_input_handler* handlers;   // highest order first
    u64 handler_count;
    camera_state* camera;
    selection_state* selection;
    // The presentation's drag-box step, run after the handlers; null: none.
    void (*drag_update)(selection_state* selection);
    entity_manager* gfx_manager;
    entity_manager* ui_manager;
};

// Handles one of the four input messages (0xD5CE0001 to 0xD5CE0004); other ids are ignored.
void media_window_input_handle(media_input_state* input, const media_input_sources* sources,
                               const bus_message* message);

// The actions bound to a key code in a modifier set; empty for codes outside 0..110.
media_action_list media_key_actions(const key_binding_table* tables, u32 modifiers, i32 key_code,
                                    const u8* key_record);

// The call input handling makes into the entity module.
void media_input_commit(entity_manager* manager);
