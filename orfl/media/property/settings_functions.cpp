// Settings functions of the settings and main menus: the fixed choice lists, the version text, the
// tutorial option, copying the settings between the options and the settings screen, the
// power-save test and leaving the game.
#include <cstring>

#include "api/outside_api.h"
#include "core/bus.h"
#include "core/command_option.h"
#include "km_sys/hash.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/base/option_defaults.h"
#include "orfl/media/ui/settings.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"

namespace {

// The lists are static, so the results that point at them stay valid after the call returns.
const char* const window_modes[] = {"windowed", "borderless", "fullscreen"};
const char* const logbook_settings[] = {"POPUP_AND_PAUSE",        "NOTIFICATION_AND_PAUSE", "NOTIFICATION",
                                        "NOTIFICATION_TEMPORARY", "LOGBOOK_ONLY",           "DONT_LOG"};
const char GAME_VERSION_TEXT[] = "0.10.15.1";

// The result borrows the caller's array without copying it; count must equal the array's length,
// which gives 3 and 6 for the two lists below.
void write_text_list(property_value* result, const char* const* texts, u16 count) {
    *result = property_value{};
    result->type = PROPERTY_TEXT;
    result->count = count;
    result->payload = (u64)(uintptr_t)texts;
}

// write_none accepts a null result, so the handlers below can call it without checking.
void write_none(property_value* result) {
    if (result == nullptr) return;
    *result = property_value{};
    result->type = PROPERTY_NONE;
}

// Virtual key codes of the modifier keys.
constexpr u32 KEY_LEFT_CONTROL = 100, KEY_LEFT_SHIFT = 101, KEY_RIGHT_CONTROL = 104, KEY_RIGHT_SHIFT = 105;

// A missing key query reads every key as up, so no modifier is ever added.
bool key_down(u32 key) {
    return g_window_api.window_is_virtual_key_down != nullptr &&
           g_window_api.window_is_virtual_key_down(key) != 0;
}

} // namespace

u64 property_fn_WINDOW_MODE_OPTIONS(property_chain_call* call) {
    if (call->result != nullptr) write_text_list(call->result, window_modes, 3);
    return 0;
}

u64 property_fn_LOGBOOK_OPTIONS(property_chain_call* call) {
    if (call->result != nullptr) write_text_list(call->result, logbook_settings, 6);
    return 0;
}

u64 property_fn_GAME_VERSION(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    *call->result = property_value{};
    call->result->type = PROPERTY_TEXT;
    call->result->count = 1;
    call->result->payload = (u64)(uintptr_t)GAME_VERSION_TEXT;
    return 0;
}

u64 property_fn_TUTORIAL_ENABLED(property_chain_call* call) {
    // An option never given leaves the tutorial on.
    if (call->result != nullptr)
        media_result_bool(call->result,
                          gamegfx_option_bool("playfront-tutorial", PLAYFRONT_DEFAULT_TUTORIAL));
    return 0;
}

// REFRESH_SETTINGS and APPLY_SETTINGS differ only in the flag passed to settings_write. Both take
// their user data as the media state directly.
u64 property_fn_REFRESH_SETTINGS(property_chain_call* call) {
    media_property_part* state = (media_property_part*)call->user_data;
    if (state != nullptr) settings_write(state, 0);
    write_none(call->result);
    return 0;
}

u64 property_fn_APPLY_SETTINGS(property_chain_call* call) {
    media_property_part* state = (media_property_part*)call->user_data;
    if (state != nullptr) settings_write(state, 1);
    write_none(call->result);
    return 0;
}

u64 property_fn_IN_POWERSAVE_MODE(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const media_property_part* state = (const media_property_part*)call->user_data;
    const property_value* wanted = call->args != nullptr && call->arg_count > 0 ? &call->args[0] : nullptr;
    // Only a bool argument counts. For example, an unfocused window asked with the u64 1 answers
    // false.
    const bool on = wanted != nullptr && wanted->type == PROPERTY_BOOL && wanted->payload != 0;
    media_result_bool(call->result, state != nullptr && state->window_focused == 0 && on);
    return 0;
}

u64 property_fn_DO_EXIT_TO_DESKTOP(property_chain_call* call) {
    // The quit message's payload stays all zero; only its id is set.
    bus_message quit{};
    quit.message_id = CORE_MSG_QUIT;
    gamegfx_post(&quit);
    write_none(call->result);
    return 0;
}

u64 property_fn_RESET_KEYBINDS(property_chain_call* call) {
    // The result is set to none first, so an early return still leaves a defined result.
    write_none(call->result);
    media_property_part* state = (media_property_part*)call->user_data;
    if (state == nullptr || state->ui_key_values == nullptr) return 0;
    keybinds_reset_and_write(state);
    return 0;
}

u64 property_fn_CHECK_DOUBLE_BIND(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const media_property_part* state = (const media_property_part*)call->user_data;
    const property_value* key = call->args != nullptr && call->arg_count > 0 ? &call->args[0] : nullptr;
    bool bound = false;
    if (state != nullptr && key != nullptr) {
        i32 modifiers = 0;
        // Either Shift key sets KEY_MODIFIER_SHIFT, and either Control key sets KEY_MODIFIER_CTRL;
        // both can be set together.
        if (key_down(KEY_LEFT_SHIFT) || key_down(KEY_RIGHT_SHIFT)) modifiers |= (i32)KEY_MODIFIER_SHIFT;
        if (key_down(KEY_LEFT_CONTROL) || key_down(KEY_RIGHT_CONTROL)) modifiers |= (i32)KEY_MODIFIER_CTRL;
        // The key code is a signed 32-bit number widened to 64 bits: a negative one sets every bit
        // of the modifier half of the binding.
        const i32 code = (i32)(u32)property_value_to_u64(key);
        // For example, the argument 0xFFFFFFFE gives code -2, so the modifiers become -1 and the
        // keys held no longer matter.
        if (code < 0) modifiers = -1;
        bound = keybind_is_bound(state, modifiers, code);
    }
    media_result_bool(call->result, bound);
    return 0;
}
