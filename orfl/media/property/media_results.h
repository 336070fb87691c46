// What the media functions (user data: the media state) share: the state, a bounded argument
// read and the plain result forms.
#pragma once

#include "orfl/media/property/property_value.h"

struct media_state;

inline media_state* media_function_state(const property_chain_call* call) {
    return (media_state*)call->user_data;
}

// Argument index, or null when the call has fewer.
inline const property_value* media_function_arg(const property_chain_call* call, u32 index) {
    return call->args != nullptr && index < call->arg_count ? &call->args[index] : nullptr;
}

inline void media_result_none(property_value* result) {
    *result = property_value{};
    result->type = PROPERTY_NONE;
}

inline void media_result_bool(property_value* result, bool value) {
    *result = property_value{};
    result->type = PROPERTY_BOOL;
    result->count = 1;
    result->payload = value ? 1 : 0;
}

// A text the caller keeps alive (a literal).
inline void media_result_text(property_value* result, const char* text) {
    *result = property_value{};
    result->type = PROPERTY_TEXT;
    result->count = 1;
    result->payload = (u64)(uintptr_t)text;
}
