// Modifier-key state and key bindings: capturing a pressed key with its modifiers, and showing a
// binding as the localized text of the settings screen.
#include <cstring>

#include "media/media_state.h"
#include "orfl/media/outside_api.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_value.h"

namespace {

constexpr u32 KEY_LCONTROL = 100, KEY_LSHIFT = 101, KEY_LALT = 102;
constexpr u32 KEY_RCONTROL = 104, KEY_RSHIFT = 105, KEY_RALT = 106;
constexpr u64 BINDING_SHIFT = 1ull << 32;
constexpr u64 BINDING_CTRL = 1ull << 33;

// The window module's key codes, each the name (and localization key) of one key.
constexpr u32 KEY_NAME_COUNT = 111;
const char* const KEY_NAMES[KEY_NAME_COUNT] = {
    "VIRTUAL_UNKNOWN",     "VIRTUAL_A",
    "VIRTUAL_B",           "VIRTUAL_C",
    "VIRTUAL_D",           "VIRTUAL_E",
    "VIRTUAL_F",           "VIRTUAL_G",
    "VIRTUAL_H",           "VIRTUAL_I",
    "VIRTUAL_J",           "VIRTUAL_K",
    "VIRTUAL_L",           "VIRTUAL_M",
    "VIRTUAL_N",           "VIRTUAL_O",
    "VIRTUAL_P",           "VIRTUAL_Q",
    "VIRTUAL_R",           "VIRTUAL_S",
    "VIRTUAL_T",           "VIRTUAL_U",
    "VIRTUAL_V",           "VIRTUAL_W",
    "VIRTUAL_X",           "VIRTUAL_Y",
    "VIRTUAL_Z",           "VIRTUAL_1",
    "VIRTUAL_2",           "VIRTUAL_3",
    "VIRTUAL_4",           "VIRTUAL_5",
    "VIRTUAL_6",           "VIRTUAL_7",
    "VIRTUAL_8",           "VIRTUAL_9",
    "VIRTUAL_0",           "VIRTUAL_ENTER",
    "VIRTUAL_ESCAPE",      "VIRTUAL_BACKSPACE",
    "VIRTUAL_TAB",         "VIRTUAL_SPACEBAR",
    "VIRTUAL_F1",          "VIRTUAL_F2",
    "VIRTUAL_F3",          "VIRTUAL_F4",
    "VIRTUAL_F5",          "VIRTUAL_F6",
    "VIRTUAL_F7",          "VIRTUAL_F8",
    "VIRTUAL_F9",          "VIRTUAL_F10",
    "VIRTUAL_F11",         "VIRTUAL_F12",
    "VIRTUAL_PRINTSCREEN", "VIRTUAL_SCROLLLOCK",
    "VIRTUAL_PAUSE",       "VIRTUAL_INSERT",
    "VIRTUAL_HOME",        "VIRTUAL_PAGEUP",
    "VIRTUAL_DELETE",      "VIRTUAL_END",
    "VIRTUAL_PAGEDOWN",    "VIRTUAL_RIGHT",
    "VIRTUAL_LEFT",        "VIRTUAL_DOWN",
    "VIRTUAL_UP",          "VIRTUAL_PAD_NUMLOCK",
    "VIRTUAL_PAD_DIVIDE",  "VIRTUAL_PAD_MULTIPLY",
    "VIRTUAL_PAD_MINUS",   "VIRTUAL_PAD_PLUS",
    "VIRTUAL_PAD_ENTER",   "VIRTUAL_PAD_1",
    "VIRTUAL_PAD_2",       "VIRTUAL_PAD_3",
    "VIRTUAL_PAD_4",       "VIRTUAL_PAD_5",
    "VIRTUAL_PAD_6",       "VIRTUAL_PAD_7",
    "VIRTUAL_PAD_8",       "VIRTUAL_PAD_9",
    "VIRTUAL_PAD_0",       "VIRTUAL_COMMA",
    "VIRTUAL_PERIOD",      "VIRTUAL_OEM_1",
    "VIRTUAL_OEM_2",       "VIRTUAL_PAD_DELETE",
    "VIRTUAL_F13",         "VIRTUAL_F14",
    "VIRTUAL_F15",         "VIRTUAL_F16",
    "VIRTUAL_F17",         "VIRTUAL_F18",
    "VIRTUAL_F19",         "VIRTUAL_F20",
    "VIRTUAL_F21",         "VIRTUAL_F22",
    "VIRTUAL_F23",         "VIRTUAL_F24",
    "VIRTUAL_LCONTROL",    "VIRTUAL_LSHIFT",
    "VIRTUAL_LALT",        "VIRTUAL_LGUI",
    "VIRTUAL_RCONTROL",    "VIRTUAL_RSHIFT",
    "VIRTUAL_RALT",        "VIRTUAL_RGUI",
    "VIRTUAL_VOLUME_UP",   "VIRTUAL_VOLUME_DOWN",
    "VIRTUAL_VOLUME_MUTE",
};

// Indexed by (2 with Ctrl) + (1 with Shift).
const char* const MODIFIER_LABELS[4] = {"REMAP_KEYS_NONE", "REMAP_KEYS_SHIFT", "REMAP_KEYS_CTRL",
                                        "REMAP_KEYS_CTRL_SHIFT"};

bool key_down(u32 key) {
    return g_window_api.window_is_virtual_key_down != nullptr &&
           g_window_api.window_is_virtual_key_down(key) != 0;
}

// The left key first; the right one only while the left is up.
bool either_down(u32 left, u32 right) {
    return key_down(left) || key_down(right);
}

u64 answer_bool(property_chain_call* call, bool b) {
    if (call->result != nullptr) {
        *call->result = property_value{};
        call->result->type = PROPERTY_BOOL;
        call->result->count = 1;
        call->result->payload = b ? 1 : 0;
    }
    return 0;
}

// The localized text of a key; the key itself when there is no manager to ask.
const char* localized(const property_chain_call* call, const char* key) {
    const media_ui_world* block = (const media_ui_world*)call->user_data;
    if (block == nullptr || block->localization == nullptr ||
        g_localization_api.localization_localization_manager_localize_safe_no_params == nullptr)
        return key;
    const char* text = g_localization_api.localization_localization_manager_localize_safe_no_params(
        block->localization, key);
    return text != nullptr ? text : key;
}

// Appends text to the terminated text of `used` bytes in buf, cut to capacity - 1 bytes.
u64 append_cut(char* buf, u64 capacity, u64 used, const char* text) {
    const u64 length = std::strlen(text);
    const u64 room = capacity - 1 - used;
    const u64 n = length < room ? length : room;
    std::memcpy(buf + used, text, n);
    buf[used + n] = 0;
    return used + n;
}

} // namespace

u64 property_fn_IS_SHIFT_DOWN(property_chain_call* call) {
    return answer_bool(call, either_down(KEY_LSHIFT, KEY_RSHIFT));
}

u64 property_fn_IS_CTRL_DOWN(property_chain_call* call) {
    return answer_bool(call, either_down(KEY_LCONTROL, KEY_RCONTROL));
}

u64 property_fn_IS_ALT_DOWN(property_chain_call* call) {
    return answer_bool(call, either_down(KEY_LALT, KEY_RALT));
}

// The key code (ARG(0), low 32 bits, sign-extended) with bit 32 for Shift and bit 33 for Ctrl.
u64 property_fn_KEYBIND_FROM_VIRTUAL(property_chain_call* call) {
    const u64 raw = call->arg_count > 0 && call->args != nullptr ? property_value_to_u64(&call->args[0]) : 0;
    u64 binding = (u64)(i64)(i32)(u32)raw;
    if (either_down(KEY_LSHIFT, KEY_RSHIFT)) binding |= BINDING_SHIFT;
    if (either_down(KEY_LCONTROL, KEY_RCONTROL)) binding |= BINDING_CTRL;
    if (call->result != nullptr) {
        *call->result = property_value{};
        call->result->type = PROPERTY_U64;
        call->result->count = 1;
        call->result->payload = binding;
    }
    return 0;
}

// The localized modifier label (when the binding has a modifier) followed by the localized key
// name. A key code without a name shows as the unknown key.
u64 property_fn_KEYBIND_TO_STRING(property_chain_call* call) {
    if (call->result != nullptr) {
        *call->result = property_value{};
        call->result->type = PROPERTY_NONE;
    }
    const property_value& self = call->self;
    const bool plain_u64 = self.type == PROPERTY_U64 && self.type_hash == 0 && self.count >= 1;
    const u64 binding = property_value_get_u64(&self);
    if (!plain_u64 || call->result == nullptr || call->scratch == nullptr || call->scratch_capacity == 0)
        return 0;
    const u32 code = (u32)binding;
    const u32 label = ((binding & BINDING_CTRL) != 0 ? 2 : 0) + ((binding & BINDING_SHIFT) != 0 ? 1 : 0);
    const char* key = code < KEY_NAME_COUNT ? KEY_NAMES[code] : KEY_NAMES[0];
    char* out = (char*)call->scratch;
    out[0] = 0;
    u64 used = 0;
    if (label != 0)
        used = append_cut(out, call->scratch_capacity, used, localized(call, MODIFIER_LABELS[label]));
    used = append_cut(out, call->scratch_capacity, used, localized(call, key));
    call->result->type = PROPERTY_TEXT;
    call->result->count = 1;
    call->result->payload = (u64)(uintptr_t)out;
    return used + 1;
}
