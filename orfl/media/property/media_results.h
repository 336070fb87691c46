// What the media functions (user data: the media state) share: the state, a bounded argument
// read and the plain result forms.
#pragma once

#include <cstring>

#include "km_sys/hash.h"
#include "orfl/media/base/property_value.h"

struct media_property_part;

inline media_property_part* media_function_state(const property_chain_call* call) {
    return (media_property_part*)call->user_data;
}

// Argument index, or null when the call has fewer.
inline const property_value* media_function_arg(const property_chain_call* call, u32 index) {
    return call->args != nullptr && index < call->arg_count ? &call->args[index] : nullptr;
}

// Name hash of a text, as the systems key names.
inline u64 media_text_hash(const char* text) {
    return km_hash(text, std::strlen(text));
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

// Value builders and result setters the property families share.
namespace media_values {

inline property_value none() {
    property_value v{};
    v.type = PROPERTY_NONE;
    return v;
}

inline property_value f32_value(f32 x) {
    property_value v{};
    v.type = PROPERTY_F32;
    v.count = 1;
    std::memcpy(&v.payload, &x, sizeof(x));
    return v;
}

inline property_value bool_value(bool b) {
    property_value v{};
    v.type = PROPERTY_BOOL;
    v.count = 1;
    v.payload = b ? 1 : 0;
    return v;
}

// The result preset to none; false when there is nowhere to write one.
inline bool begin(property_chain_call* call) {
    if (call == nullptr || call->result == nullptr) return false;
    *call->result = property_value{};
    call->result->type = PROPERTY_NONE;
    return true;
}

inline void set_single(property_chain_call* call, u16 type, u32 type_hash, u64 payload) {
    property_value* r = call->result;
    *r = property_value{};
    r->type = type;
    r->count = 1;
    r->type_hash = type_hash;
    r->payload = payload;
}

} // namespace media_values
