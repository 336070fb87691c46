// Key values, strings and colour channels of an entity, entity comparisons, and the temporary
// attribute key values of a character. Every handler here gets its world's world_property_context
// as user data and an entity of that world as self.
#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/base/property_value.h"

namespace {

constexpr u64 TEMP_ATTR_COUNT = 5;
const char* const TEMP_ATTR_NAMES[TEMP_ATTR_COUNT] = {
    "KV_ATTRIBUTE_DEFTNESS_TEMP",   "KV_ATTRIBUTE_WISDOM_TEMP", "KV_ATTRIBUTE_AWARENESS_TEMP",
    "KV_ATTRIBUTE_ROBUSTNESS_TEMP", "KV_ATTRIBUTE_FERVOR_TEMP",
};

// The calls of one handler: its world's record, the self entity (0 when self is not an entity of
// that world: the getter has logged it) and the arguments, read only within arg_count.
struct call_view {
    property_chain_call* call;
    const world_property_context* world;
    u16 self;

    explicit call_view(property_chain_call* c) : call(c), world((const world_property_context*)c->user_data) {
        self = world != nullptr ? property_value_get_entity(&c->self, world->world) : 0;
    }
    const property_value* arg(u32 index) const {
        return index < call->arg_count && call->args != nullptr ? &call->args[index] : nullptr;
    }
    // The name hash of an argument; 0 when it is missing.
    u64 key(u32 index) const {
        const property_value* a = arg(index);
        return a != nullptr ? property_value_to_name_hash(a) : 0;
    }
    key_value_component_system* key_values() const { return world != nullptr ? world->key_values : nullptr; }
};

void set_none(property_value* out) {
    std::memset((void*)out, 0, sizeof(*out));
    out->type = PROPERTY_NONE;
}

void set_bool(property_value* out, bool b) {
    std::memset((void*)out, 0, sizeof(*out));
    out->type = PROPERTY_BOOL;
    out->count = 1;
    out->payload = b ? 1 : 0;
}

void set_text(property_value* out, const char* text) {
    std::memset((void*)out, 0, sizeof(*out));
    out->type = PROPERTY_TEXT;
    out->count = 1;
    out->payload = (u64)(uintptr_t)text;
}

// A one-element number value of the given type holding raw's low width bytes.
property_value number(u16 type, const void* raw, u64 width) {
    property_value v{};
    v.type = type;
    v.count = 1;
    std::memcpy(&v.payload, raw, width);
    return v;
}

// The entity's value under the key, or an all-zero value (type 0) when there is none (or no
// entity, key or system to ask).
property_value read_value(const call_view& v, u16 entity, u64 key) {
    property_value out{};
    if (entity != 0 && v.key_values() != nullptr &&
        g_entity_api.key_value_component_system_get_value != nullptr)
        g_entity_api.key_value_component_system_get_value(v.key_values(), entity, key, &out);
    return out;
}

void write_value(const call_view& v, u64 key, const property_value& value) {
    if (v.self == 0 || v.key_values() == nullptr) return;
    g_entity_api.key_value_component_system_set_value(v.key_values(), v.self, key, &value);
}

// Copies text with its terminator into the scratch, cut to fit; the result points there. Returns
// the bytes used. With no scratch at all the result is the empty text.
u64 copy_text_to_scratch(property_chain_call* call, const char* text) {
    if (call->scratch == nullptr || call->scratch_capacity == 0) {
        set_text(call->result, "");
        return 0;
    }
    const u64 length = text != nullptr ? std::strlen(text) : 0;
    const u64 kept = length < call->scratch_capacity ? length : call->scratch_capacity - 1;
    if (kept != 0) std::memcpy(call->scratch, text, kept);
    call->scratch[kept] = 0;
    set_text(call->result, (const char*)call->scratch);
    return kept + 1;
}

// The key hashes of the five temporary attribute values.
const u64* temp_attr_keys() {
    static const struct hashes {
        u64 keys[TEMP_ATTR_COUNT];
        hashes() {
            for (u64 i = 0; i < TEMP_ATTR_COUNT; ++i)
                keys[i] = km_hash(TEMP_ATTR_NAMES[i], std::strlen(TEMP_ATTR_NAMES[i]));
        }
    } h;
    return h.keys;
}

// The five temporary attribute values, each read as a u64 (a missing or other value is 0).
void read_temp_attrs(const call_view& v, u64 out[TEMP_ATTR_COUNT]) {
    property_value values[TEMP_ATTR_COUNT] = {};
    if (v.self != 0 && v.key_values() != nullptr)
        g_entity_api.key_value_component_system_get_values(v.key_values(), v.self, temp_attr_keys(), values,
                                                           0, TEMP_ATTR_COUNT);
    for (u64 i = 0; i < TEMP_ATTR_COUNT; ++i)
        out[i] = property_value_get_u64(&values[i]);
}

// Writes byte `channel` of the entity's colour slot 0. The value is clamped to 0..255; a second
// argument is accepted and not used.
u64 set_channel(property_chain_call* call, u32 channel) {
    const call_view v(call);
    const property_value* a = v.arg(0);
    const i64 raw = a != nullptr ? property_value_to_i64(a) : 0;
    const u8 byte = (u8)(raw < 0 ? 0 : raw > 255 ? 255 : raw);
    set_none(call->result);
    if (v.self == 0 || v.world->colors == nullptr || a == nullptr) return 0;
    u32 stride = 0;
    u32* colours = g_entity_api.color_component_system_access_color_buffer(v.world->colors, nullptr, &stride);
    // Slot 0 exists only when the entity has at least one slot.
    if (colours == nullptr || stride == 0) return 0;
    u32& slot = colours[(u64)v.self * stride];
    slot = (slot & ~(0xFFu << (8 * channel))) | ((u32)byte << (8 * channel));
    g_entity_api.color_component_system_mark_update_entities(v.world->colors, &v.self, 1);
    return 0;
}

} // namespace

u64 property_fn_KEY_VALUE(property_chain_call* call) {
    const call_view v(call);
    *call->result = read_value(v, v.self, v.key(0));
    return 0;
}

u64 property_fn_KEY_VALUE_OR_DEFAULT(property_chain_call* call) {
    const call_view v(call);
    *call->result = read_value(v, v.self, v.key(0));
    if (call->result->type != PROPERTY_ANY) return 0;
    const property_value* fallback = v.arg(1);
    if (fallback == nullptr) return 0;
    if (fallback->type == PROPERTY_TEXT)
        return copy_text_to_scratch(call, property_value_get_string(fallback));
    *call->result = *fallback;
    return 0;
}

u64 property_fn_KEY_VALUE_WITH_PARENTS(property_chain_call* call) {
    const call_view v(call);
    const u64 key = v.key(0);
    const family_info* rows = nullptr;
    if (v.world != nullptr && v.world->family != nullptr)
        rows = g_entity_api.family_component_system_get_family_info(v.world->family, 0, 0);
    property_value found{};
    // Bounded by the number of ids, so a family loop cannot hold the chain forever.
    u16 entity = v.self;
    for (u32 steps = 0; entity != 0 && steps < 65536; ++steps) {
        found = read_value(v, entity, key);
        if (found.type != PROPERTY_ANY || rows == nullptr) break;
        entity = rows[entity].parent;
    }
    *call->result = found;
    if (found.type == PROPERTY_ANY && call->arg_count > 1 && v.arg(1) != nullptr) *call->result = *v.arg(1);
    return 0;
}

u64 property_fn_HAS_KEY_VALUE(property_chain_call* call) {
    const call_view v(call);
    set_bool(call->result, read_value(v, v.self, v.key(0)).type != PROPERTY_ANY);
    return 0;
}

u64 property_fn_SET_KEY_VALUE(property_chain_call* call) {
    const call_view v(call);
    const property_value* value = v.arg(1);
    set_none(call->result);
    if (value != nullptr) write_value(v, v.key(0), *value);
    return 0;
}

u64 property_fn_CLEAR_KEY_VALUE(property_chain_call* call) {
    const call_view v(call);
    *call->result = call->self;
    const u64 key = v.key(0);
    if (v.self != 0 && v.key_values() != nullptr && v.arg(0) != nullptr)
        g_entity_api.key_value_component_system_clear_values_by_hash(v.key_values(), &v.self, 1, &key, 1);
    return 0;
}

u64 property_fn_ADD_TO_KEY_VALUE(property_chain_call* call) {
    const call_view v(call);
    set_none(call->result);
    const property_value* amount = v.arg(1);
    if (v.self == 0 || v.arg(0) == nullptr || amount == nullptr) return 0;
    const u64 key = v.key(0);
    const property_value stored = read_value(v, v.self, key);
    property_value sum{};
    switch (stored.type) {
    case PROPERTY_U64: {
        const u64 s = property_value_get_u64(&stored) + property_value_to_u64(amount);
        sum = number(PROPERTY_U64, &s, sizeof(s));
        break;
    }
    case PROPERTY_I64: {
        // Added as unsigned so an overflow wraps instead of being undefined.
        const i64 s = (i64)((u64)property_value_get_i64(&stored) + (u64)property_value_to_i64(amount));
        sum = number(PROPERTY_I64, &s, sizeof(s));
        break;
    }
    case PROPERTY_F32: {
        const f32 s = property_value_get_f32(&stored) + property_value_to_f32(amount);
        sum = number(PROPERTY_F32, &s, sizeof(s));
        break;
    }
    case PROPERTY_F64: {
        const f64 s = property_value_get_f64(&stored) + property_value_to_f64(amount);
        sum = number(PROPERTY_F64, &s, sizeof(s));
        break;
    }
    case PROPERTY_FIXED32: {
        i32 a = 0, b = 0;
        property_value_get_fixed32(&stored, &a);
        property_value_to_fixed32(amount, &b);
        const i32 s = (i32)((u32)a + (u32)b);
        sum = number(PROPERTY_FIXED32, &s, sizeof(s));
        break;
    }
    case PROPERTY_FIXED64: {
        i64 a = 0, b = 0;
        property_value_get_fixed64(&stored, &a);
        property_value_to_fixed64(amount, &b);
        const i64 s = (i64)((u64)a + (u64)b);
        sum = number(PROPERTY_FIXED64, &s, sizeof(s));
        break;
    }
    default:
        break; // anything else, or nothing stored: an all-zero value
    }
    write_value(v, key, sum);
    return 0;
}

u64 property_fn_STRING(property_chain_call* call) {
    const call_view v(call);
    const char* text = nullptr;
    if (v.self != 0 && v.world->strings != nullptr && v.arg(0) != nullptr)
        text = g_entity_api.string_component_system_get_string(v.world->strings, v.self, v.key(0));
    set_text(call->result, text != nullptr ? text : "");
    return 0;
}

u64 property_fn_SET_STRING(property_chain_call* call) {
    const call_view v(call);
    *call->result = call->self;
    const property_value* text_arg = v.arg(1);
    if (v.self == 0 || v.world->strings == nullptr || v.arg(0) == nullptr || text_arg == nullptr) return 0;
    // Only a plain text is stored; anything else was reported by the getter.
    const char* text = property_value_get_string(text_arg);
    if (text != nullptr)
        g_entity_api.string_component_system_set_string(v.world->strings, v.self, text, v.key(0));
    return 0;
}

u64 property_fn_EQUALS(property_chain_call* call) {
    const call_view v(call);
    bool equal = true;
    for (u32 i = 0; i < call->arg_count && equal; ++i) {
        const property_value* a = v.arg(i);
        // Entity 0 is an id like any other; a value that is not an entity of this world never equals.
        equal = a != nullptr && a->count == 1 && a->type == PROPERTY_ENTITY &&
                a->type_hash == v.world->world && (u16)a->payload == v.self;
    }
    set_bool(call->result, equal);
    return 0;
}

u64 property_fn_EQUALS_ANY(property_chain_call* call) {
    const call_view v(call);
    bool any = false;
    for (u32 i = 0; i < call->arg_count && !any; ++i) {
        const property_value* a = v.arg(i);
        if (a == nullptr || a->type != PROPERTY_ENTITY || a->type_hash != v.world->world) continue;
        if (a->count == 1) {
            any = (u16)a->payload == v.self;
            continue;
        }
        const u16* ids = (const u16*)(uintptr_t)a->payload;
        for (u32 k = 0; ids != nullptr && k < a->count && !any; ++k)
            any = ids[k] == v.self;
    }
    set_bool(call->result, any);
    return 0;
}

u64 property_fn_TEMP_ATTRS(property_chain_call* call) {
    const call_view v(call);
    u64 values[TEMP_ATTR_COUNT];
    read_temp_attrs(v, values);
    // A scratch too small for all five keeps the leading ones that fit.
    const u64 capacity = call->scratch != nullptr ? call->scratch_capacity : 0;
    const u64 count = capacity / sizeof(u64) < TEMP_ATTR_COUNT ? capacity / sizeof(u64) : TEMP_ATTR_COUNT;
    std::memset((void*)call->result, 0, sizeof(*call->result));
    call->result->type = PROPERTY_U64;
    call->result->count = (u16)count;
    if (count == 1) {
        call->result->payload = values[0];
        return 0;
    }
    if (count == 0) return 0;
    std::memcpy(call->scratch, values, count * sizeof(u64));
    call->result->payload = (u64)(uintptr_t)call->scratch;
    return count * sizeof(u64);
}

u64 property_fn_HAS_AP_TEMP(property_chain_call* call) {
    const call_view v(call);
    u64 values[TEMP_ATTR_COUNT];
    read_temp_attrs(v, values);
    bool any = false;
    for (u64 i = 0; i < TEMP_ATTR_COUNT; ++i)
        any = any || values[i] != 0;
    set_bool(call->result, any);
    return 0;
}

u64 property_fn_RESET_AP_TEMP(property_chain_call* call) {
    const call_view v(call);
    set_none(call->result);
    if (v.self == 0 || v.key_values() == nullptr) return 0;
    property_value zeros[TEMP_ATTR_COUNT];
    const u64 zero = 0;
    for (property_value& z : zeros)
        z = number(PROPERTY_U64, &zero, sizeof(zero));
    g_entity_api.key_value_component_system_set_values(v.key_values(), v.self, temp_attr_keys(), zeros, 0,
                                                       TEMP_ATTR_COUNT);
    return 0;
}

u64 property_fn_SET_R(property_chain_call* call) {
    return set_channel(call, 0);
}
u64 property_fn_SET_G(property_chain_call* call) {
    return set_channel(call, 1);
}
u64 property_fn_SET_B(property_chain_call* call) {
    return set_channel(call, 2);
}
u64 property_fn_SET_A(property_chain_call* call) {
    return set_channel(call, 3);
}

u64 property_fn_GET_A(property_chain_call* call) {
    const call_view v(call);
    i64 alpha = 0;
    if (v.self != 0 && v.world->colors != nullptr) {
        u32 stride = 0;
        const u32* colours =
            g_entity_api.color_component_system_access_color_buffer(v.world->colors, nullptr, &stride);
        if (colours != nullptr && stride != 0) alpha = (i64)(colours[(u64)v.self * stride] >> 24);
    }
    *call->result = number(PROPERTY_I64, &alpha, sizeof(alpha));
    return 0;
}
