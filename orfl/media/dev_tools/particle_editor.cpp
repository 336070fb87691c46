/*
 * Lets a tool read and write one particle type's fields by name, on a 4096-byte copy in
 * editor->header that holds the type's header block followed by its params block at
 * PARTICLE_HEADER_SIZE. particle_editor_select_type fills that copy from the entity module's type
 * arrays, and the field calls act on whatever the copy holds. Each field name is found in a table
 * built once on first use; the table maps the name to a byte offset in the copy, a kind and a
 * range, and the kind picks the handler that reads the field and, when set is nonzero, writes it.
 * After a write with set equal to 1, the whole copy goes back to the module through update_type.
 * Saving is handed to particle_editor_write_source.
 */
#include "orfl/media/dev_tools/particle_editor.h"

#include <cstring>
#include <string>
#include <vector>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "orfl/media/property/media_property_part.h"
#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "orfl/media/base/property_value.h"

namespace {

constexpr f64 PI = 3.141592653589793;
constexpr f64 FIVE_PI = 15.707963267948966;
// Display scale for angle fields, which are stored in radians: a stored PI reads back as 180.
constexpr f64 DEGREES = 57.29577951308232;
// Byte size of color_tint and of each texture name, used both as the format limit and for the
// forced terminator.
constexpr u64 TEXT_CAPACITY = 256;
constexpr u32 CURVE_POINTS = 32;

// Picks the handler in particle_editor_field. FIELD_FLAG0..FIELD_FLAG2 must stay consecutive,
// because the bit number is the kind minus FIELD_FLAG0.
enum field_kind : u8 {
    FIELD_TEXT,
    FIELD_RANGE,
    FIELD_FLAG0,
    FIELD_FLAG1,
    FIELD_FLAG2,
    FIELD_U32,
    FIELD_CURVE
};

// One editable field of the editor's copy (header, then params at PARTICLE_HEADER_SIZE).
struct particle_field_desc {
    // Zero-padded, so 8-byte word reads at any offset below the name's length stay inside this
    // array. find_field refuses names of 56 bytes or more before hashing them.
    char name[56];
    u64 name_length;
    // Byte offset from the start of the editor's copy, not from the start of the params block.
    u64 offset;
    i64 pair_offset; // the partner of a minimum/extra pair, -1 for none
    u8 is_base;      // 0 only for the extra of a pair
    field_kind kind;
    // For range fields, min..max bounds the stored value; for text fields, max carries the
    // capacity. display_scale multiplies the stored value only when the caller asks for display.
    f64 min, max, display_scale;
};

// A name's first and last eight bytes (zero-padded below eight), which is what tells the field
// names apart; the slot where its search starts mixes them with the length.
constexpr u64 NAME_SLOTS = 256;
struct name_key {
    u64 first, last, length, slot;
};
// A name under eight bytes fills only k.first and leaves k.last zero. The slot is the top eight
// bits of a 64-bit product, so it always lies in 0..255.
name_key key_of(const char* name, u64 length) {
    name_key k{0, 0, length, 0};
    if (length >= 8) {
        std::memcpy(&k.first, name, 8);
        std::memcpy(&k.last, name + length - 8, 8);
    } else {
        std::memcpy(&k.first, name, length);
    }
    u64 h = k.first * 0x9E3779B97F4A7C15ull ^ (k.last ^ length) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    k.slot = (h * 0x165667B19E3779F9ull) >> 56;
    return k;
}
static_assert(NAME_SLOTS == 256, "key_of yields an eight-bit slot, the table a u8 index");

struct field_table {
    std::vector<particle_field_desc> fields;
    // An index + 1 fits a u8 because the table holds 72 fields.
    u8 slots[NAME_SLOTS] = {}; // field index + 1 by name, 0 empty; linear probing

    void add(const char* name, u64 offset, field_kind kind, f64 min = 0, f64 max = 0, f64 scale = 0,
             i64 pair = -1, u8 is_base = 1) {
        particle_field_desc d{};
        std::strncpy(d.name, name, sizeof(d.name) - 1);
        d.name_length = std::strlen(name);
        d.offset = offset;
        d.pair_offset = pair;
        d.is_base = is_base;
        d.kind = kind;
        d.min = min;
        d.max = max;
        d.display_scale = scale;
        fields.push_back(d);
    }
    // A name ending in the digit k.
    void add_indexed(const char* base, u64 k, u64 offset, field_kind kind, f64 min = 0, f64 max = 0,
                     f64 scale = 0) {
        // Appends a single character, so only k from 0 to 9 gives a digit.
        const std::string name = std::string(base) + (char)('0' + k);
        add(name.c_str(), offset, kind, min, max, scale);
    }
    void add_pair(const char* base_name, const char* extra_name, u64 params_min, u64 params_extra, f64 min,
                  f64 max, f64 scale) {
        // Params offsets become copy offsets here. Each side of the pair stores the other's
        // offset, and only the minimum is marked as base.
        const u64 m = PARTICLE_HEADER_SIZE + params_min, e = PARTICLE_HEADER_SIZE + params_extra;
        add(base_name, m, FIELD_RANGE, min, max, scale, (i64)e, 1);
        add(extra_name, e, FIELD_RANGE, min, max, scale, (i64)m, 0);
    }
    void add_param(const char* name, u64 params_offset, field_kind kind, f64 min = 0, f64 max = 0,
                   f64 scale = 0) {
        add(name, PARTICLE_HEADER_SIZE + params_offset, kind, min, max, scale);
    }

    // Out of line: kept off the lookup's path.
    [[gnu::noinline]] field_table() {
        for (u64 k = 0; k < 4; ++k) {
            // Start of texture k inside the header. Each texture field adds its own member offset
            // to it.
            const u64 t = offsetof(particle_type_header, textures) + k * sizeof(particle_texture);
            add_indexed("textures_name", k, t + offsetof(particle_texture, name), FIELD_TEXT, 0,
                        TEXT_CAPACITY);
            add_indexed("textures_angle", k, t + offsetof(particle_texture, angle), FIELD_RANGE, -PI, PI,
                        DEGREES);
            add_indexed("textures_scale", k, t + offsetof(particle_texture, scale), FIELD_RANGE, 0.001,
                        k == 0 ? 4.0 : 16.0, 1.0);
            add_indexed("textures_speed", k, t + offsetof(particle_texture, speed), FIELD_RANGE, 0.0, 10.0,
                        1.0);
            // Both flag fields of a texture share one flags word and differ only in the bit they
            // touch.
            add_indexed("PARTICLE_TF_RANDOM_UV", k, t + offsetof(particle_texture, flags), FIELD_FLAG0);
            add_indexed("PARTICLE_TF_IS_MASK", k, t + offsetof(particle_texture, flags), FIELD_FLAG1);
        }
        add("color_tint", offsetof(particle_type_header, color_tint), FIELD_TEXT, 0, TEXT_CAPACITY);
        for (u64 k = 0; k < 4; ++k) {
            const u64 f = offsetof(particle_type_header, forces) + k * sizeof(particle_force);
            add_indexed("forces_type", k, f + offsetof(particle_force, type), FIELD_U32);
            add_indexed("forces_strength", k, f + offsetof(particle_force, strength), FIELD_RANGE, -10.0,
                        10.0, 1.0);
            for (u64 j = 0; j < 3; ++j) {
                // The resulting names are forces_value<j><k>, with the value index first and the
                // force index second; for example j=2, k=1 gives forces_value21.
                const std::string base = std::string("forces_value") + (char)('0' + j);
                add_indexed(base.c_str(), k, f + offsetof(particle_force, value) + j * sizeof(f32),
                            FIELD_RANGE, -10.0, 10.0, 1.0);
            }
        }
        add("alpha", offsetof(particle_type_header, alpha), FIELD_CURVE);
        add("size", offsetof(particle_type_header, size), FIELD_CURVE);
        add("emission", offsetof(particle_type_header, emission), FIELD_CURVE);
        add_pair("life_in_seconds_min", "life_in_seconds_extra", PARTICLE_PARAMS_LIFE_MIN,
                 PARTICLE_PARAMS_LIFE_EXTRA, 0.0, 10.0, 1.0);
        add_param("particles_per_second", PARTICLE_PARAMS_PER_SECOND, FIELD_RANGE, 0.0, 200.0, 1.0);
        add_param("spawn_cull_distance", PARTICLE_PARAMS_CULL_DISTANCE, FIELD_RANGE, 0.0, 2000.0, 1.0);
        add_pair("size_min", "size_extra", PARTICLE_PARAMS_SIZE_MIN, PARTICLE_PARAMS_SIZE_EXTRA, 0.001, 15.0,
                 1.0);
        add_pair("velocity_min", "velocity_extra", PARTICLE_PARAMS_VELOCITY_MIN,
                 PARTICLE_PARAMS_VELOCITY_EXTRA, 0.0, 10.0, 1.0);
        add_param("velocity_damping", PARTICLE_PARAMS_VELOCITY_DAMPING, FIELD_RANGE, -5.0, 5.0, 1.0);
        add_pair("rotation_min", "rotation_extra", PARTICLE_PARAMS_ROTATION_MIN,
                 PARTICLE_PARAMS_ROTATION_EXTRA, -PI, PI, DEGREES);
        add_pair("rotation_velocity_min", "rotation_velocity_extra", PARTICLE_PARAMS_ROTATION_VELOCITY_MIN,
                 PARTICLE_PARAMS_ROTATION_VELOCITY_EXTRA, -FIVE_PI, FIVE_PI, DEGREES);
        add_param("rotation_velocity_damping", PARTICLE_PARAMS_ROTATION_VELOCITY_DAMPING, FIELD_RANGE, -10.0,
                  10.0, 1.0);
        add_param("PARTICLE_FLAG_ROTATION_FROM_DIRECTION", PARTICLE_PARAMS_FLAGS, FIELD_FLAG0);
        add_param("PARTICLE_FLAG_LOOP", PARTICLE_PARAMS_FLAGS, FIELD_FLAG1);
        add_param("PARTICLE_FLAG_USE_PBR", PARTICLE_PARAMS_FLAGS, FIELD_FLAG2);
        add_pair("spread_min", "spread_extra", PARTICLE_PARAMS_SPREAD_MIN, PARTICLE_PARAMS_SPREAD_EXTRA, 0.0,
                 PI, DEGREES);
        add_param("emitter_life", PARTICLE_PARAMS_EMITTER_LIFE, FIELD_RANGE, 0.0, 20.0, 1.0);
        add_param("emitter_type", PARTICLE_PARAMS_EMITTER_TYPE, FIELD_U32, 0.0, 2.0);
        for (u64 j = 0; j < 3; ++j)
            add_indexed("emitter_value", j,
                        PARTICLE_HEADER_SIZE + PARTICLE_PARAMS_EMITTER_VALUE0 + j * sizeof(f32), FIELD_RANGE,
                        0.0, 50.0, 1.0);
        // Built once; under half full, so every search meets an empty slot.
        for (u64 i = 0; i < fields.size() && fields.size() < NAME_SLOTS / 2; ++i) {
            u64 s = key_of(fields[i].name, fields[i].name_length).slot;
            while (slots[s] != 0)
                s = (s + 1) & (NAME_SLOTS - 1);
            // Stores index + 1 so that 0 can mean empty. An earlier field wins the home slot, and
            // a later colliding one moves to the next free slot.
            slots[s] = (u8)(i + 1);
        }
    }
};

const field_table& table() {
    // A function-local static, so the table is built on the first lookup and not before.
    static const field_table t; // built once, guarded against concurrent first calls
    return t;
}

u64 word_at(const char* text, u64 at) {
    u64 w;
    std::memcpy(&w, text + at, 8);
    return w;
}

// Word by word within the name's own bytes (the field's name is zero-padded to its array).
bool same_name(const particle_field_desc& d, const char* name, const name_key& k) {
    // The first word settles any name of eight bytes or fewer. Longer names compare the last word
    // next, then the inner words. Example, length 20: bytes 0..7, then 12..19, then the loop
    // checks 8..15 and stops at 16 because 24 is not below 20.
    if (d.name_length != k.length || word_at(d.name, 0) != k.first) return false;
    if (k.length <= 8) return true;
    if (word_at(d.name, k.length - 8) != k.last) return false;
    for (u64 at = 8; at + 8 < k.length; at += 8)
        if (word_at(d.name, at) != word_at(name, at)) return false;
    return true;
}

const particle_field_desc* find_field(const char* name) {
    const field_table& t = table();
    const u64 length = std::strlen(name);
    if (length >= sizeof(particle_field_desc::name)) return nullptr;
    const name_key k = key_of(name, length);
    // Ends either on a match or on the first empty slot. Empty slots always remain because fewer
    // than half of the 256 slots are used.
    for (u64 s = k.slot;; s = (s + 1) & (NAME_SLOTS - 1)) {
        const u8 i = t.slots[s];
        if (i == 0) return nullptr;
        if (same_name(t.fields[i - 1], name, k)) return &t.fields[i - 1];
    }
}

particle_component_system* particle_system(const particle_editor_state* editor) {
    return editor->context != nullptr ? editor->context->particles : nullptr;
}

// memcpy permits unaligned offsets in the byte copy without aliasing casts.
f32 get_f32(const u8* copy, u64 offset) {
    f32 v;
    std::memcpy(&v, copy + offset, sizeof(v));
    return v;
}
void put_f32(u8* copy, u64 offset, f32 v) {
    std::memcpy(copy + offset, &v, sizeof(v));
}
u32 get_u32(const u8* copy, u64 offset) {
    u32 v;
    std::memcpy(&v, copy + offset, sizeof(v));
    return v;
}
void put_u32(u8* copy, u64 offset, u32 v) {
    std::memcpy(copy + offset, &v, sizeof(v));
}

// Zeroes every other member first, so no stale fields survive from an earlier result.
void set_result(property_value* out, u16 type, u16 count, u64 payload) {
    *out = property_value{};
    out->type = type;
    out->count = count;
    out->payload = payload;
}
// The payload carries the double's bit pattern, not a converted integer.
void result_f64(property_value* out, f64 v) {
    u64 bits;
    std::memcpy(&bits, &v, sizeof(bits));
    set_result(out, PROPERTY_F64, 1, bits);
}

void field_text(property_value* out, u8* copy, const particle_field_desc& d, const property_value* value,
                u8 set) {
    char* text = (char*)copy + d.offset;
    // Writes at most d.max bytes, which is TEXT_CAPACITY for both text fields.
    if (set) property_value_format(value, text, (u64)d.max);
    text[TEXT_CAPACITY - 1] = 0; // a text from the module is read within its field
    // The result points into the editor's copy and reads whatever the copy holds at the time it is
    // used.
    set_result(out, PROPERTY_TEXT, 1, (u64)(uintptr_t)text);
}

void field_range(property_value* out, u8* copy, const particle_field_desc& d, const property_value* value,
                 u8 set, u8 display) {
    const f32 low = (f32)d.min, high = (f32)d.max;
    if (set) {
        // The input is always a fraction of min..max, whatever display says; values outside 0..1
        // are clamped to the range. Example, size_min (0.001..15) given 0.5: v = 0.001 + 14.999 *
        // 0.5 = 7.5005.
        const f64 t = property_value_to_f64(value);
        f32 v = (f32)(d.min + (d.max - d.min) * t);
        if (v < low) v = low;
        if (v > high) v = high;
        if (d.pair_offset < 0) {
            put_f32(copy, d.offset, v);
        } else if (d.is_base) {
            const f32 old = get_f32(copy, d.offset);
            f32 extra = get_f32(copy, (u64)d.pair_offset) + (old - v);
            if (extra < 0) extra = 0;
            if (v + extra > high) extra = high - v;
            put_f32(copy, d.offset, v);
            put_f32(copy, (u64)d.pair_offset, extra);
        } else {
            const u64 m = (u64)d.pair_offset;
            if (get_f32(copy, m) > v) {
                put_f32(copy, m, v);
                put_f32(copy, d.offset, 0);
            } else {
                put_f32(copy, d.offset, v - get_f32(copy, m));
            }
        }
    }
    // The extra field reports minimum + extra, the upper end, summed in f32, so reads mirror the
    // way writes interpret it.
    const f64 r = d.pair_offset >= 0 && !d.is_base
                      ? (f64)(get_f32(copy, (u64)d.pair_offset) + get_f32(copy, d.offset))
                      : (f64)get_f32(copy, d.offset);
    // A normalized read inverts the write mapping. Example: velocity_min 2.5 on 0..10 reads 0.25,
    // and with display set it reads 2.5 * 1.0.
    result_f64(out, display ? r * d.display_scale : (r - d.min) / (d.max - d.min));
}

void field_flag(property_value* out, u8* copy, const particle_field_desc& d, const property_value* value,
                u8 set, u32 bit) {
    u32 flags = get_u32(copy, d.offset);
    if (set) {
        // Only the low byte of the payload decides. A null value becomes the zeroed none value, so
        // a write with it clears the bit.
        if ((u8)value->payload != 0)
            flags |= 1u << bit;
        else
            flags &= ~(1u << bit);
        put_u32(copy, d.offset, flags);
    }
    set_result(out, PROPERTY_BOOL, 1, (flags >> bit) & 1u);
}

void field_u32(property_value* out, u8* copy, const particle_field_desc& d, const property_value* value,
               u8 set) {
    // Stores the low 32 bits of the u64 conversion as is; min and max are not applied to this
    // kind.
    if (set) put_u32(copy, d.offset, (u32)property_value_to_u64(value));
    set_result(out, PROPERTY_U64, 1, get_u32(copy, d.offset));
}

void field_curve(property_value* out, u8* copy, const particle_field_desc& d, const property_value* value,
                 u8 set) {
    particle_curve* curve = (particle_curve*)(copy + d.offset);
    if (set) {
        u64 n = 0;
        const f32* given = nullptr;
        // Only a plain F32 array counts, read as (x, y) pairs. Any other value written here sets
        // the count to 0 and so empties the curve.
        if (value->type == PROPERTY_F32 && value->type_hash == 0 && value->count > 0) {
            n = value->count / 2;
            // One element lies in the payload itself and makes no point.
            given = value->count > 1 ? (const f32*)(uintptr_t)value->payload : nullptr;
            if (given == nullptr) n = 0;
        }
        const u64 stored = n < CURVE_POINTS ? n : CURVE_POINTS;
        if (stored != 0) std::memcpy(curve->points, given, stored * 2 * sizeof(f32));
        // Example, n = 40: points 0..29 come from the input, and slots 30 and 31 are overwritten
        // with input points 38 and 39.
        if (n > CURVE_POINTS) {
            // A long curve keeps its first 30 points and its last two.
            std::memcpy(curve->points[30], given + (n - 2) * 2, 4 * sizeof(f32));
        }
        curve->count = (u32)stored;
    }
    // A count from the module beyond the 32 points is not believed.
    const u32 count = curve->count < CURVE_POINTS ? curve->count : CURVE_POINTS;
    // The element count is twice the point count, at most 64, and the pointer refers to the points
    // inside the copy.
    set_result(out, PROPERTY_F32, (u16)(2 * count), (u64)(uintptr_t)curve->points);
}

} // namespace

// The trailing mode argument is not used. A missing system or type list leaves a zeroed copy and
// an empty tag.
void particle_editor_select_type(particle_editor_state* editor, const char* type_name, u64) {
    if (editor == nullptr) return;
    const void* headers = nullptr;
    const void* params = nullptr;
    u64 stride = 0, count = 0;
    particle_component_system* system = particle_system(editor);
    if (system != nullptr && g_entity_api.particle_component_system_get_types != nullptr)
        g_entity_api.particle_component_system_get_types(system, &headers, &params, &stride, &count);
    std::memset(editor->header, 0, PARTICLE_EDITOR_COPY_SIZE);
    // A stride above the limit would overrun the 4096-byte copy, so no type is selected.
    if (headers == nullptr || count == 0 || stride > PARTICLE_PARAMS_STRIDE_LIMIT) {
        if (stride > PARTICLE_PARAMS_STRIDE_LIMIT)
            sys_printf("particle editor: a params block of %lu bytes does not fit the editor's copy\n",
                       stride);
        hashed_name_init(&editor->tag, "");
        return;
    }
    // A null name, or a name whose hash matches no type, selects the first type.
    u64 chosen = 0;
    if (type_name != nullptr) {
        const u64 hash = km_hash(type_name, std::strlen(type_name));
        for (u64 i = 0; i < count; ++i) {
            // The hashed_name sits at the start of each header, so the header's own address serves
            // as its name.
            const hashed_name* name = (const hashed_name*)((const u8*)headers + i * PARTICLE_HEADER_SIZE);
            if (name->hash == hash) {
                chosen = i;
                break;
            }
        }
    }
    const u8* header = (const u8*)headers + chosen * PARTICLE_HEADER_SIZE;
    std::memcpy(&editor->tag, header, sizeof(hashed_name));
    // Forces a terminator so that later string use of tag.name stays inside the array.
    editor->tag.name[sizeof(editor->tag.name) - 1] = 0;
    std::memcpy(editor->header, header, PARTICLE_HEADER_SIZE);
    // The params land right after the header. The stride check above keeps the whole copy within
    // 4096 bytes.
    if (params != nullptr && stride != 0)
        std::memcpy(editor->header + PARTICLE_HEADER_SIZE, (const u8*)params + chosen * stride, stride);
}

void particle_editor_field(property_value* out, particle_editor_state* editor, const char* field,
                           const property_value* value, u8 set, u8 display) {
    if (out == nullptr) return;
    *out = property_value{};
    if (editor == nullptr || field == nullptr) return;
    const particle_field_desc* d = find_field(field);
    if (d == nullptr) return;
    property_value none{};
    none.type = PROPERTY_NONE;
    // Lets the handlers read value without null checks.
    if (value == nullptr) value = &none;
    u8* copy = editor->header;
    property_value got{};
    switch (d->kind) {
    case FIELD_TEXT:
        field_text(&got, copy, *d, value, set);
        break;
    case FIELD_RANGE:
        field_range(&got, copy, *d, value, set, display);
        break;
    case FIELD_FLAG0:
    case FIELD_FLAG1:
    case FIELD_FLAG2:
        // FLAG0, FLAG1 and FLAG2 become bits 0, 1 and 2 of the field's flags word.
        field_flag(&got, copy, *d, value, set, (u32)(d->kind - FIELD_FLAG0));
        break;
    case FIELD_U32:
        field_u32(&got, copy, *d, value, set);
        break;
    case FIELD_CURVE:
        field_curve(&got, copy, *d, value, set);
        break;
    }
    *out = got;
    particle_component_system* system = particle_system(editor);
    // Any nonzero set changes the copy, but only set == 1 hands the whole copy back to the module.
    if (set == 1 && system != nullptr && g_entity_api.particle_component_system_update_type != nullptr)
        g_entity_api.particle_component_system_update_type(system, editor->header,
                                                           editor->header + PARTICLE_HEADER_SIZE, 512);
}

// The mode argument is ignored, and the success flag of the write is dropped; the writer logs its
// own failures.
void particle_editor_save(particle_editor_state* editor, u64) {
    particle_editor_write_source(editor);
}
