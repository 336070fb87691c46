// Modifier-key state and key bindings: capturing a pressed key with its modifiers, and showing a
// binding as the localized text of the settings screen.
#include <cstring>

#include "api/outside_api.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/ui/key_bindings.h"

namespace {

constexpr u32 KEY_LCONTROL = 100, KEY_LSHIFT = 101, KEY_LALT = 102;
constexpr u32 KEY_RCONTROL = 104, KEY_RSHIFT = 105, KEY_RALT = 106;
constexpr u64 BINDING_SHIFT = 1ull << 32;
constexpr u64 BINDING_CTRL = 1ull << 33;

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
    // Each key name is also the localization key of its text.
    const char* key = code < MEDIA_KEY_CODE_COUNT ? key_names[code] : key_names[0];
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
