// Values of the property language: getters, conversions, element access and the text form.
#include "orfl/media/base/property_value.h"

#include <cstdint>
#include <cstring>

#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "km_sys/text.h"

namespace {

// One in 16.16 fixed point: a float times this, truncated, is its raw fixed value, so 1.5 becomes
// 98304.
constexpr f64 kFixedUnit = 65536.0;
constexpr f64 kFixedScale = 1.52587890625e-05; // 2^-16

// Chains are authored by hand, so a value of the wrong shape is a data fault, not a crash: it is
// reported once per read and read as zero.
void report_mismatch(const char* reader, const property_value* value, u64 expected_type, u64 expected_hash) {
    // A null value gets its own line, since it has no fields to print.
    if (value == nullptr) {
        KM_LOG("PLAYFRONT", "PLAYFRONT", "property value: %s of a null value\n", reader);
        return;
    }
    KM_LOG("PLAYFRONT", "PLAYFRONT",
           "property value: %s expects type %lu with type hash %lx; got type %lu, count %lu, type hash %lx\n",
           reader, expected_type, expected_hash, (u64)value->type, (u64)value->count, (u64)value->type_hash);
}

// Copies the first element (width bytes) of a value that holds at least one. Never follows a null
// array pointer.
bool first_element(const property_value* value, u64 width, void* out) {
    // An empty value has no element; the caller then reports it and zeroes the output.
    if (value->count == 0) return false;
    // A single element lives in the payload field itself, so the field's first width bytes are
    // copied.
    if (value->count == 1) {
        std::memcpy(out, &value->payload, width);
        return true;
    }
    // With several elements the payload holds the array's address.
    const void* array = (const void*)(uintptr_t)value->payload;
    if (array == nullptr) return false;
    std::memcpy(out, array, width);
    return true;
}

// The first element of a value of the given type and type hash, or false after a report.
bool read_checked(const char* reader, const property_value* value, u16 type, u32 type_hash, u64 width,
                  void* out) {
    // The type hash must match exactly: the number and text getters pass 0, the entity getter its
    // world, and the typed-pointer getter the record type's hash.
    if (value != nullptr && value->type == type && value->type_hash == type_hash &&
        first_element(value, width, out))
        return true;
    report_mismatch(reader, value, type, type_hash);
    // Zeroing out on every failure is what makes a failed getter return 0 or null.
    std::memset(out, 0, width);
    return false;
}

// A bool is read from the payload's first byte; a list of bools from its first element.
u8 bool_byte(const property_value* value) {
    // Only the count is looked at: with 0 or 1 the payload's low byte is the bool, and with more a
    // null array reads as false.
    if (value->count > 1) {
        const u8* array = (const u8*)(uintptr_t)value->payload;
        return array != nullptr ? array[0] : 0;
    }
    return (u8)(value->payload & 0xFF);
}

// Truncation toward zero that stays defined for values out of range: saturates, NaN gives 0.
i64 trunc_i64(f64 x) {
    if (!(x == x)) return 0;
    // 2^63 itself does not fit in an i64, so the bound is inclusive; -2^63 clamps to the same
    // INT64_MIN the cast would give.
    if (x >= 9223372036854775808.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return (i64)x;
}

i32 trunc_i32(f64 x) {
    if (!(x == x)) return 0;
    if (x >= 2147483648.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return (i32)x;
}

// As unsigned: 2^63 and more keep their unsigned value, negative values the bits of the negative
// integer.
u64 trunc_u64(f64 x) {
    if (!(x == x)) return 0;
    if (x >= 18446744073709551616.0) return UINT64_MAX;
    // Values in [2^63, 2^64) fit a u64 but not an i64, so they are cast directly; -1.0 goes
    // through trunc_i64 and comes back as UINT64_MAX.
    if (x >= 9223372036854775808.0) return (u64)x;
    return (u64)trunc_i64(x);
}

// Copies at most capacity - 1 bytes and always terminates, so capacity must be at least 1, which
// property_value_format checks first. Example: capacity 4 and "false" give "fal" and 3.
u64 copy_cut(char* buffer, u64 capacity, const char* text, u64 length) {
    const u64 n = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return n;
}

// Formats in full, then cuts: a conversion that does not fit the caller's buffer is cut to a prefix
// like any other text (the formatter alone would drop the conversion's end but keep later literals).
template <typename... Args> u64 format_cut(char* buffer, u64 capacity, const char* format, Args... args) {
    char text[4097];
    const u64 n = sys_snprintf(text, sizeof(text) - 1, format, args...);
    return copy_cut(buffer, capacity, text, n);
}

// Bytes per element in a list's array, which get_element uses to step to an index: ids 2, f32 and
// fixed32 4, bools 1, everything else (text and typed pointers included) 8.
u64 element_width(u16 type) {
    switch (type) {
    case PROPERTY_ENTITY:
        return 2;
    case PROPERTY_F32:
    case PROPERTY_FIXED32:
        return 4;
    case PROPERTY_BOOL:
        return 1;
    default:
        return 8;
    }
}

} // namespace

// The type hash is the world, so an id of another world is reported and read as 0.
u16 property_value_get_entity(const property_value* value, u32 world) {
    u16 id;
    read_checked("get_entity", value, PROPERTY_ENTITY, world, sizeof(id), &id);
    return id;
}

u64 property_value_get_u64(const property_value* value) {
    u64 v;
    read_checked("get_u64", value, PROPERTY_U64, 0, sizeof(v), &v);
    return v;
}

i64 property_value_get_i64(const property_value* value) {
    i64 v;
    read_checked("get_i64", value, PROPERTY_I64, 0, sizeof(v), &v);
    return v;
}

f32 property_value_get_f32(const property_value* value) {
    f32 v;
    read_checked("get_f32", value, PROPERTY_F32, 0, sizeof(v), &v);
    return v;
}

f64 property_value_get_f64(const property_value* value) {
    f64 v;
    read_checked("get_f64", value, PROPERTY_F64, 0, sizeof(v), &v);
    return v;
}

i32* property_value_get_fixed32(const property_value* value, i32* out) {
    read_checked("get_fixed32", value, PROPERTY_FIXED32, 0, sizeof(*out), out);
    return out;
}

i64* property_value_get_fixed64(const property_value* value, i64* out) {
    read_checked("get_fixed64", value, PROPERTY_FIXED64, 0, sizeof(*out), out);
    return out;
}

// Only the pointer is copied out, not the characters.
const char* property_value_get_string(const property_value* value) {
    const char* text;
    read_checked("get_string", value, PROPERTY_TEXT, 0, sizeof(text), &text);
    return text;
}

void* property_value_get_typed_pointer(const property_value* value, u32 type_hash) {
    void* pointer;
    read_checked("get_typed_pointer", value, PROPERTY_TYPED_POINTER, type_hash, sizeof(pointer), &pointer);
    return pointer;
}

// Unlike the getters, a mismatch here writes no log line; it only returns null with count 0.
const char* const* property_value_get_string_array(const property_value* value, u32 type_hash,
                                                   u64* out_count) {
    *out_count = 0;
    if (value == nullptr || value->type != PROPERTY_TEXT || value->type_hash != type_hash ||
        value->count == 0)
        return nullptr;
    // For one text the payload holds the pointer itself, so the returned array is the payload's
    // address and stays valid only while value does.
    const char* const* texts = value->count == 1 ? (const char* const*)&value->payload
                                                 : (const char* const*)(uintptr_t)value->payload;
    if (texts == nullptr) return nullptr;
    *out_count = value->count;
    return texts;
}

// Each type goes to its matching getter, so a number type with a nonzero type hash is still
// reported and read as 0.
f64 property_value_to_f64(const property_value* value) {
    if (value == nullptr) return 0.0;
    switch (value->type) {
    case PROPERTY_U64:
        return (f64)property_value_get_u64(value);
    case PROPERTY_I64:
        return (f64)property_value_get_i64(value);
    case PROPERTY_F32:
        return (f64)property_value_get_f32(value);
    case PROPERTY_F64:
        return property_value_get_f64(value);
    case PROPERTY_FIXED32: {
        i32 raw;
        // Raw fixed values are scaled by 2^-16: raw 98304 gives 1.5, raw -65536 gives -1.0.
        return (f64)*property_value_get_fixed32(value, &raw) * kFixedScale;
    }
    case PROPERTY_FIXED64: {
        i64 raw;
        return (f64)*property_value_get_fixed64(value, &raw) * kFixedScale;
    }
    case PROPERTY_BOOL:
        return bool_byte(value) != 0 ? 1.0 : 0.0;
    case PROPERTY_TEXT: {
        const char* text = property_value_get_string(value);
        return text != nullptr ? sys_atof64(text, nullptr) : 0.0;
    }
    default:
        return 0.0;
    }
}

f32 property_value_to_f32(const property_value* value) {
    if (value == nullptr) return 0.0f;
    // Integers narrow once, straight to f32; everything else is its f64 narrowed.
    if (value->type == PROPERTY_U64) return (f32)property_value_get_u64(value);
    if (value->type == PROPERTY_I64) return (f32)property_value_get_i64(value);
    return (f32)property_value_to_f64(value);
}

i64 property_value_to_i64(const property_value* value) {
    if (value == nullptr) return 0;
    switch (value->type) {
    // The world is not checked here, so an id of any world converts to its number.
    case PROPERTY_ENTITY: {
        u16 id = 0;
        if (!first_element(value, sizeof(id), &id))
            report_mismatch("to_i64", value, PROPERTY_ENTITY, value->type_hash);
        return (i64)id;
    }
    case PROPERTY_U64:
        return (i64)property_value_get_u64(value);
    case PROPERTY_I64:
        return property_value_get_i64(value);
    case PROPERTY_F32:
    case PROPERTY_F64:
        // Floats truncate toward zero and saturate: 2.9 gives 2, -2.9 gives -2, 1e30 gives
        // INT64_MAX.
        return trunc_i64(property_value_to_f64(value));
    case PROPERTY_FIXED32:
    case PROPERTY_FIXED64: {
        i64 raw;
        // Both fixed widths are first widened to 48.16; integer division truncates toward zero, so
        // raw 98304 (1.5) gives 1 and raw -98304 gives -1.
        return *property_value_to_fixed64(value, &raw) / 65536;
    }
    case PROPERTY_BOOL:
        return bool_byte(value) != 0 ? 1 : 0;
    case PROPERTY_TEXT: {
        const char* text = property_value_get_string(value);
        return text != nullptr ? sys_atoi(text, 10, nullptr) : 0;
    }
    default:
        return 0;
    }
}

u64 property_value_to_u64(const property_value* value) {
    if (value == nullptr) return 0;
    switch (value->type) {
    // Entity ids give 0 here, although to_i64 gives their number.
    case PROPERTY_ENTITY:
        return 0;
    case PROPERTY_F32:
    case PROPERTY_F64:
        return trunc_u64(property_value_to_f64(value));
    case PROPERTY_TEXT: {
        // The unsigned parser stops at a sign: "-3" is 0.
        const char* text = property_value_get_string(value);
        return text != nullptr ? sys_atou(text, 10, nullptr) : 0;
    }
    default:
        // A u64 keeps its bits through the round trip via i64; i64, fixed and bool share to_i64's
        // result, so -1 becomes UINT64_MAX.
        return (u64)property_value_to_i64(value);
    }
}

i64* property_value_to_fixed64(const property_value* value, i64* out) {
    *out = 0;
    if (value == nullptr) return out;
    switch (value->type) {
    case PROPERTY_U64:
    case PROPERTY_I64:
        *out = (i64)((u64)property_value_to_i64(value) << 16);
        break;
    case PROPERTY_F32:
    case PROPERTY_F64:
    case PROPERTY_TEXT:
        *out = trunc_i64(property_value_to_f64(value) * kFixedUnit);
        break;
    case PROPERTY_FIXED32: {
        i32 raw;
        *out = *property_value_get_fixed32(value, &raw);
        break;
    }
    case PROPERTY_FIXED64:
        property_value_get_fixed64(value, out);
        break;
    case PROPERTY_BOOL:
        *out = bool_byte(value) != 0 ? 65536 : 0;
        break;
    default:
        break;
    }
    return out;
}

i32* property_value_to_fixed32(const property_value* value, i32* out) {
    *out = 0;
    if (value == nullptr) return out;
    switch (value->type) {
    case PROPERTY_F32:
    case PROPERTY_F64:
    case PROPERTY_TEXT:
        *out = trunc_i32(property_value_to_f64(value) * kFixedUnit);
        break;
    case PROPERTY_FIXED64: {
        // The magnitude is cut to its low 32 bits; the sign is kept.
        i64 raw;
        property_value_get_fixed64(value, &raw);
        // Example: raw -(2^32 + 5) has low magnitude bits 5, so the result is -5; the unsigned
        // negation keeps INT64_MIN defined.
        const u64 magnitude = raw < 0 ? 0 - (u64)raw : (u64)raw;
        const u32 low = (u32)magnitude;
        *out = (i32)(raw < 0 ? 0u - low : low);
        break;
    }
    default: {
        // The low 32 bits of the 48.16 value: u64 and i64 shifted, fixed32 itself, bools.
        i64 wide;
        *out = (i32)(u32)*property_value_to_fixed64(value, &wide);
        break;
    }
    }
    return out;
}

// Only three shapes carry a name; any other type, a typed pointer that is not a KM_TAG record, or
// a text with a type hash gives 0.
u64 property_value_to_name_hash(const property_value* value) {
    if (value == nullptr) return 0;
    switch (value->type) {
    case PROPERTY_U64:
        return property_value_get_u64(value);
    case PROPERTY_TYPED_POINTER: {
        if (value->type_hash != PROPERTY_TYPE_KM_TAG) return 0;
        const hashed_name* name =
            (const hashed_name*)property_value_get_typed_pointer(value, PROPERTY_TYPE_KM_TAG);
        return name != nullptr ? name->hash : 0;
    }
    case PROPERTY_TEXT: {
        if (value->type_hash != 0) return 0;
        const char* text = property_value_get_string(value);
        // Hashed over its strlen bytes, as hash_constant hashes a literal, so the text KV_ACTIVITY
        // gives the same value as g_kv_activity_hash.
        return text != nullptr ? km_hash(text, std::strlen(text)) : 0;
    }
    default:
        return 0;
    }
}

u64 property_value_format(const property_value* value, char* buffer, u64 capacity) {
    // Without room for a terminator nothing is written at all.
    if (buffer == nullptr || capacity == 0) return 0;
    // Terminated up front so a null value, an unknown type or a null text leaves an empty text.
    buffer[0] = 0;
    if (value == nullptr) return 0;
    char number[24];
    switch (value->type) {
    case PROPERTY_ENTITY: {
        u16 id = 0;
        if (!first_element(value, sizeof(id), &id))
            report_mismatch("format", value, PROPERTY_ENTITY, value->type_hash);
        // "%hu" prints the world id's low 16 bits: GAME entity 7 is 7[42118].
        return format_cut(buffer, capacity, "%hu[%hu]", (u64)id, (u64)value->type_hash);
    }
    case PROPERTY_U64:
        // The converter's result minus one is taken as the digit count, which copy_cut then cuts
        // to capacity.
        return copy_cut(buffer, capacity, number, sys_utoa(property_value_get_u64(value), number, 10) - 1);
    case PROPERTY_I64:
        return copy_cut(buffer, capacity, number, sys_itoa(property_value_get_i64(value), number, 10) - 1);
    case PROPERTY_F32:
    case PROPERTY_F64:
        return format_cut(buffer, capacity, "%.2f", property_value_to_f64(value));
    case PROPERTY_FIXED32: {
        i32 raw;
        property_value_get_fixed32(value, &raw);
        // The raw value goes by address to the formatter's "fp" object printer, with two decimals.
        return format_cut(buffer, capacity, "%.2Ofp", (u64)(uintptr_t)&raw);
    }
    case PROPERTY_FIXED64: {
        i64 raw;
        property_value_get_fixed64(value, &raw);
        return format_cut(buffer, capacity, "%.2Ofp", (u64)(uintptr_t)&raw);
    }
    case PROPERTY_BOOL:
        return bool_byte(value) != 0 ? copy_cut(buffer, capacity, "true", 4)
                                     : copy_cut(buffer, capacity, "false", 5);
    case PROPERTY_TEXT: {
        const char* text = property_value_get_string(value);
        return text != nullptr ? copy_cut(buffer, capacity, text, std::strlen(text)) : 0;
    }
    default:
        return 0;
    }
}

void property_value_set_entities(property_value* out, const u16* ids, u32 world, u64 count) {
    // Zeroed first, so after any early return the value is an empty list of the given world.
    std::memset(out, 0, sizeof(*out));
    out->type = PROPERTY_ENTITY;
    out->type_hash = world;
    if (count == 0) return;
    // A nonzero count without an array is logged and left with count 0.
    if (ids == nullptr) {
        KM_LOG("PLAYFRONT", "PLAYFRONT", "property value: %lu entity ids without an array\n", count);
        return;
    }
    // The count field is 16 bits: a longer list is cut, never wrapped.
    out->count = count > 0xFFFF ? (u16)0xFFFF : (u16)count;
    // The uncut count chooses inline or array; several ids keep the caller's pointer, so that
    // array must outlive the value.
    if (count == 1)
        out->payload = ids[0];
    else
        out->payload = (u64)(uintptr_t)ids;
}

void property_value_get_element(const property_value* value, property_value* out, u64 index) {
    std::memset(out, 0, sizeof(*out));
    // Only types 2 to 11 have elements; ANY, NONE and unknown codes give the zero value without a
    // report.
    if (value == nullptr || value->type < PROPERTY_ENTITY || value->type > PROPERTY_TEXT) return;
    const bool keeps_hash = value->type == PROPERTY_ENTITY || value->type == PROPERTY_TYPED_POINTER;
    // Number, bool and text lists must have type hash 0, while entity and typed-pointer lists pass
    // theirs to the element. Example: index 3 of a 3-element list is reported.
    if (index >= value->count || (!keeps_hash && value->type_hash != 0)) {
        report_mismatch("get_element", value, value->type, keeps_hash ? value->type_hash : 0);
        return;
    }
    const u64 width = element_width(value->type);
    const u8* source = (const u8*)&value->payload;
    // With count 1 the only valid index is 0 and the element is the payload itself.
    if (value->count > 1) {
        source = (const u8*)(uintptr_t)value->payload;
        if (source == nullptr) {
            report_mismatch("get_element", value, value->type, value->type_hash);
            return;
        }
        // Elements are packed at their own width: index 2 of an entity list starts 4 bytes in.
        source += index * width;
    }
    out->type = value->type;
    out->count = 1;
    out->type_hash = keeps_hash ? value->type_hash : 0;
    std::memcpy(&out->payload, source, width);
}

u64 property_value_print_object(print_custom_object_request* request) {
    // The request carries the property_value's address as an integer, as passed to "%Opv".
    const property_value* value = (const property_value*)(uintptr_t)request->value;
    if (value == nullptr) return 0;
    const u64 length = property_value_format(value, request->buffer, request->capacity);
    // A nonzero result counts one byte more than the text; an empty text gives 0.
    return length != 0 ? length + 1 : 0;
}

void property_value_register_printer(void) {
    const char* names[1] = {PROPERTY_VALUE_PRINTER_NAME};
    print_custom_object_function functions[1] = {property_value_print_object};
    sys_register_print_custom_object(names, functions, 1);
}

// A localized text is formatted only when each of its conversions is the value printer ("%Opv")
// or "%%", and it has no more printers than parameters were evaluated. Anything else is copied:
// the text is outside input, never a free format.
bool property_value_is_parameter_format(const char* text, u64 parameters) {
    // The length of 'O' plus the printer name: 3 for "pv".
    const u64 printer_length = 1 + std::strlen(PROPERTY_VALUE_PRINTER_NAME);
    u64 printers = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        // Anything else after a percent sign, the end of the text included, rejects it: "%d" or a
        // trailing "%" gives false.
        if (p[1] != 'O' || std::strncmp(p + 2, PROPERTY_VALUE_PRINTER_NAME, printer_length - 1) != 0)
            return false;
        const char after = p[1 + printer_length];
        // A longer name would be another printer.
        if ((after >= 'a' && after <= 'z') || (after >= '0' && after <= '9') || after == '_') return false;
        ++printers;
        // Leaves p on the name's last character; the loop's step moves past it.
        p += printer_length;
    }
    // Example: "%Opv of %Opv" has 2 printers, so it fails with 1 parameter and passes with 2; a
    // text with no printers passes for any count.
    return printers <= parameters;
}
