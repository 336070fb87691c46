// Window input messages and screenshot requests.
#include "media/window_input.h"

#include <cstring>

#include "api/messages.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "media/media_outside.h"

namespace {

// Hashes the name's bytes without the terminator; the results are compared directly against the
// entries of action lists.
u64 action_hash(const char* name) {
    return km_hash(name, std::strlen(name));
}

// A linear scan. An empty list (count 0) returns false without reading its actions pointer, so the
// null list built for non-key messages is never dereferenced.
bool lists(const media_action_list* actions, u64 hash) {
    for (u64 i = 0; i < actions->count; ++i)
        if (actions->actions[i] == hash) return true;
    return false;
}

// Modifier set: 1 with a shift key held, plus 2 with a control key held.
u32 modifier_set() {
    // Left and right keys count alike. Shift with control gives 3, and media_key_actions uses the
    // set as the binding-table index.
    u32 set = 0;
    if (media_window_is_virtual_key_down(VIRTUAL_LSHIFT) || media_window_is_virtual_key_down(VIRTUAL_RSHIFT))
        set |= 1;
    if (media_window_is_virtual_key_down(VIRTUAL_LCONTROL) ||
        media_window_is_virtual_key_down(VIRTUAL_RCONTROL))
        set |= 2;
    return set;
}

void post_cursor(const char* name) {
    // The message is zero-initialised and at most 31 bytes are copied, so the payload always ends
    // in a zero byte; a 40-character name arrives as its first 31.
    bus_message m{};
    m.message_id = MEDIA_MSG_SET_CURSOR;
    const u64 n = strnlen(name, MEDIA_CURSOR_NAME_SIZE - 1);
    std::memcpy(m.payload, name, n);
    message_bus_post(&g_core->bus, &m);
}

} // namespace

// The cursor starts as "hand", the default each handled message resets to, so the first message
// posts a cursor only when a handler picks another.
void media_input_state_init(media_input_state* input) {
    input->pointer_x = INPUT_POINTER_UNKNOWN;
    input->pointer_y = INPUT_POINTER_UNKNOWN;
    input->pointer_active = 0;
    input->screenshot_kind = SCREENSHOT_NONE;
    input->cursor_name = "hand";
}

media_action_list media_key_actions(const key_binding_table* tables, u32 modifiers, i32 key_code,
                                    const u8* key_record) {
    // The key record travels in the list whether or not actions are found, so handlers get it even
    // for unbound keys.
    media_action_list list{nullptr, 0, key_record};
    if (tables == nullptr || modifiers >= KEY_BINDING_TABLE_COUNT) return list;
    const key_binding_table* table = &tables[modifiers];
    // Codes beyond the table have no actions.
    if (key_code < 0 || (u32)key_code >= MEDIA_KEY_CODE_COUNT || (u32)key_code >= table->count) return list;
    const key_binding_entry* entry = &table->data[key_code];
    list.actions = small_vector_data(entry);
    list.count = small_vector_size(entry);
    return list;
}

void media_window_input_handle(media_input_state* input, const media_input_sources* sources,
                               const bus_message* message) {
    // Before the world is set up, a message changes no state and nothing is committed.
    if (!sources->world_set_up) return;

    // These are function-local statics, so the three hashes are computed once, on the first
    // message that gets past the check above.
    static const u64 screenshot_full = action_hash("GAME_INPUT_SCREENSHOT");
    static const u64 screenshot_world = action_hash("GAME_INPUT_SCREENSHOT_WORLD");
    static const u64 screenshot_ui = action_hash("GAME_INPUT_SCREENSHOT_UI");

    const u8* payload = message->payload;
    const u8* message_1 = nullptr;
    const u8* key = nullptr;
    const u8* message_2 = nullptr;
    const u8* mouse = nullptr;
    media_action_list actions{nullptr, 0, nullptr};
    u8 active = 0;
    // Exactly one of the four record pointers is set, which tells the handlers the message kind;
    // the others stay null.
    switch (message->message_id) {
    case WINDOW_MSG_MOUSE:
        mouse = payload;
        input->pointer_x = input_read_i32(payload, MOUSE_RECORD_X);
        input->pointer_y = input_read_i32(payload, MOUSE_RECORD_Y);
        active = payload[25];
        break;
    case WINDOW_MSG_KEY:
        key = payload;
        actions = media_key_actions(sources->key_bindings, modifier_set(),
                                    input_read_i32(payload, KEY_RECORD_CODE), payload);
        active = payload[5];
        break;
    case WINDOW_MSG_INPUT_2:
        message_2 = payload;
        active = payload[4];
        break;
    case WINDOW_MSG_INPUT_1:
        message_1 = payload;
        active = payload[5];
        break;
    default:
        return;
    }
    input->pointer_active = active;

    // The checks run in this order, so a key bound to several screenshot actions asks for the full
    // one. With no screenshot action the kind is left as it was; it is never reset here.
    if (lists(&actions, screenshot_full))
        input->screenshot_kind = SCREENSHOT_FULL;
    else if (lists(&actions, screenshot_world))
        input->screenshot_kind = SCREENSHOT_WORLD;
    else if (lists(&actions, screenshot_ui))
        input->screenshot_kind = SCREENSHOT_UI;

    camera_state* camera = sources->camera;
    if (camera != nullptr) {
        camera_set_input_active(camera, active);
        // This is cleared before the handlers run so that the check after them can tell whether it
        // was set again while they ran.
        camera->input_reached = 0;
    }

    const char* previous_cursor = input->cursor_name;
    // The name is reset before the handlers, so each message starts from "hand" and only a handler
    // that wants another cursor changes it.
    input->cursor_name = "hand";

    // The first handler returning nonzero consumes the message; the handlers after it never see
    // it.
    for (u64 i = 0; i < sources->handler_count; ++i) {
        const media_input_handler& h = sources->handlers[i];
        if (h.handler != nullptr && h.handler(h.object, message_1, key, message_2, mouse, &actions) != 0)
            break;
    }

    // The drag step runs even when a handler consumed the message.
    if (sources->drag_update != nullptr) sources->drag_update(sources->selection);

    // A handler before the camera consumed the pointer: the camera still follows it.
    if (camera != nullptr && camera->input_reached == 0 && mouse != nullptr)
        camera_set_mouse_position(camera, input_read_i32(mouse, MOUSE_RECORD_X),
                                  input_read_i32(mouse, MOUSE_RECORD_Y));

    // A handler may leave the name null, which counts as "hand". A cursor is posted only when the
    // name differs, within 31 characters, from the one before this message.
    const char* cursor = input->cursor_name != nullptr ? input->cursor_name : "hand";
    if (previous_cursor == nullptr || std::strncmp(cursor, previous_cursor, MEDIA_CURSOR_NAME_SIZE - 1) != 0)
        post_cursor(cursor);

    media_input_commit(sources->gfx_manager);
    media_input_commit(sources->ui_manager);
}
