// Texts for the UI's text widgets (standard tooltips, event message rows, effect words), raising
// events from chains, and small vector arithmetic. The handlers that need the media state get it
// as user data.
#include <cmath>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "orfl/media/property/media_property_part.h"
#include "api/outside_api.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"

namespace {

// Builds display texts for UI text widgets from chain calls: styled tooltips from kind and value
// argument pairs, message rows from an entity's key values, and fixed words for effect keys. It
// also raises events, and makes and sums three-float vectors. The text handlers write through
// scratch_text into the call's scratch and return the bytes used, terminator included, or 0 when
// the text needs none. Handlers that need the media state read it with media_function_state;
// without it they fall back to the key itself, an empty text or no event.
constexpr u64 TOOLTIP_NO_KIND = 9;
// Style names by tooltip kind 0 to 8. TOOLTIP_NO_KIND, one past them, also marks that no style is
// open yet.
const char* const TOOLTIP_STYLES[TOOLTIP_NO_KIND] = {
    "tooltip_header", "tooltip_text",   "tooltip_desc",   "tooltip_debug", "tooltip_value_name",
    "tooltip_value",  "tooltip_action", "tooltip_flavor", "tooltip_error",
};
// A VALUE entry right after a VALUE_NAME entry is joined with ': ' instead of a new line.
constexpr u64 TOOLTIP_KIND_VALUE_NAME = 4;
constexpr u64 TOOLTIP_KIND_VALUE = 5;
// A localized text takes at most this many parameters.
constexpr u64 TOOLTIP_MAX_PARAMETERS = 9;
// Room for one formatted value; the work buffer holds the evaluated parameters' data and the
// formatted localized text, both on the stack.
constexpr u64 TOOLTIP_VALUE_BUFFER = 1024;
constexpr u64 TOOLTIP_WORK_BUFFER = 4096;

// Labels that start with this get a desire icon before their value and no trailing label.
const char* const PLUS_PREFIX = "STATUSBAR_";
// Longest part of such a label that is turned into an icon name; the rest is cut.
constexpr u64 DESIRE_NAME_MAX = 255;

// Appends into the call's scratch, always terminated and cut to its capacity.
struct scratch_text {
    char* buffer = nullptr;
    u64 capacity = 0;
    u64 length = 0;

    // Without a scratch, or with capacity 0, the writer keeps capacity 0. Every append then does
    // nothing, and finish gives the module's own empty text.
    explicit scratch_text(property_chain_call* call) {
        if (call->scratch != nullptr && call->scratch_capacity != 0) {
            buffer = (char*)call->scratch;
            capacity = call->scratch_capacity;
            buffer[0] = 0;
        }
    }
    // Full once only the terminator's byte is left; with capacity 8 that is at length 7.
    bool full() const { return capacity == 0 || length + 1 >= capacity; }
    void append_n(const char* text, u64 n) {
        if (capacity == 0 || text == nullptr) return;
        // One byte is always kept for the terminator: capacity 8 and length 5 leave room for 2
        // more characters.
        const u64 room = capacity - 1 - length;
        if (n > room) n = room;
        std::memcpy(buffer + length, text, n);
        length += n;
        buffer[length] = 0;
    }
    void append(const char* text) {
        if (text != nullptr) append_n(text, std::strlen(text));
    }
    template <typename... Args> void appendf(const char* format, Args... args) {
        char piece[512];
        // The reported length is capped at 511, so only bytes inside piece are copied.
        const u64 n = sys_snprintf(piece, sizeof(piece) - 1, format, args...);
        append_n(piece, n < sizeof(piece) ? n : sizeof(piece) - 1);
    }
    // The result points at the text; the bytes used include the terminator. With no scratch at all
    // the result is an empty text of the module's own.
    u64 finish(property_value* result) const {
        if (capacity == 0) {
            media_result_text(result, "");
            return 0;
        }
        media_result_text(result, buffer);
        // abc in the scratch reports 4 bytes.
        return length + 1;
    }
    // As finish, but a text with nothing written uses no scratch: the empty text lies outside it.
    u64 finish_unless_empty(property_value* result) const {
        if (length == 0) {
            media_result_text(result, "");
            return 0;
        }
        return finish(result);
    }
};

// Appends the localized text of key, its parameters evaluated against the call's self.
void append_localized(scratch_text& out, const property_chain_call* call, const media_property_part* state,
                      const char* key) {
    // Without a manager or a localize function, the key itself is shown.
    localization_manager* manager = state != nullptr ? state->ui_world.localization : nullptr;
    if (manager == nullptr || g_localization_api.localization_localization_manager_localize_safe == nullptr) {
        out.append(key);
        return;
    }
    const u8* header = nullptr;
    const char* text =
        g_localization_api.localization_localization_manager_localize_safe(manager, key, &header);
    // An unknown key adds nothing.
    if (text == nullptr) return;
    if (header == nullptr) {
        out.append(text);
        return;
    }
    // The header's first byte is the parameter count. More than the nine format arguments below
    // gives nothing at all.
    const u64 n = header[0];
    if (n > TOOLTIP_MAX_PARAMETERS) return;
    property_value values[64] = {};
    u8 work[TOOLTIP_WORK_BUFFER];
    property_component_system* system = state->ui_property;
    // The parameters are chain arguments in the header, evaluated against the call's self into
    // values. With no property system, or no parameters, they stay zeroed.
    if (system != nullptr && n != 0)
        g_entity_api.property_component_system_evaluate_chain_header_args(system, header, &call->self, values,
                                                                          nullptr, 0, work, sizeof(work));
    // A text whose format does not fit n parameters is shown as it stands, not formatted.
    if (!property_value_is_parameter_format(text, n)) {
        out.append(text);
        return;
    }
    char formatted[TOOLTIP_WORK_BUFFER];
    u64 p[TOOLTIP_MAX_PARAMETERS];
    // Each format argument is the address of one evaluated value, and all nine are passed whatever
    // n is.
    for (u64 i = 0; i < TOOLTIP_MAX_PARAMETERS; ++i)
        p[i] = (u64)(uintptr_t)&values[i];
    const u64 length = sys_snprintf(formatted, sizeof(formatted) - 1, text, p[0], p[1], p[2], p[3], p[4],
                                    p[5], p[6], p[7], p[8]);
    out.append_n(formatted, length < sizeof(formatted) ? length : sizeof(formatted) - 1);
}

void append_value(scratch_text& out, const property_value& value) {
    char buffer[TOOLTIP_VALUE_BUFFER];
    // The formatted length goes straight to append_n, which cuts it to the room left.
    const u64 n = property_value_format(&value, buffer, sizeof(buffer));
    out.append_n(buffer, n);
}

// ---- event messages ----

void append_gold(scratch_text& out, const property_value& value, u64 row_start) {
    // An unsigned amount is never negative, however large; anything else but an i64 is a mismatch: 0.
    u64 magnitude = 0;
    // Amounts are in copper: 12345 as an i64 gives 1 gold, 23 silver and 45 copper, and -12345
    // gives the same after a leading '-'.
    if (value.type == PROPERTY_U64) {
        magnitude = property_value_get_u64(&value);
    } else {
        const i64 amount = property_value_get_i64(&value);
        magnitude = (u64)amount;
        if (amount < 0) {
            out.append("-");
            // Negated in unsigned arithmetic.
            magnitude = 0 - magnitude;
        }
    }
    const u64 gold = magnitude / 10000;
    const u64 silver = (magnitude - gold * 10000) / 100;
    const u64 copper = magnitude % 100;
    if (gold != 0) out.appendf("|currency_gold|%lu|!|:currency_gold:", gold);
    if (silver != 0) out.appendf("|currency_silver|%lu|!|:currency_silver:", silver);
    // Copper is written when it is nonzero or when the row is still empty: 0 gives a 0 copper
    // entry, while 20000 gives only 2 gold. A written '-' counts as text in the row.
    if (copper != 0 || out.length == row_start)
        out.appendf("|currency_copper|%lu|!|:currency_copper:", copper);
}

// A number with its sign, whole or with one decimal.
void append_signed_real(scratch_text& out, f64 x) {
    // NaN writes nothing. Whole values print without decimals: 3.0 gives +3, and 2.5 gives +2.5.
    if (std::isnan(x)) return;
    if (x == std::floor(x)) {
        out.appendf("%+.0f", x);
    } else {
        out.appendf("%+.1f", x);
    }
}

void append_row_value(scratch_text& out, const property_value& value) {
    // Lists write nothing, except texts.
    if (value.count != 1 && value.type != PROPERTY_TEXT) return;
    switch (value.type) {
    case PROPERTY_U64:
        out.appendf("%+lu", value.payload);
        break;
    case PROPERTY_I64:
        out.appendf("%+li", (i64)value.payload);
        break;
    case PROPERTY_F32:
        append_signed_real(out, property_value_get_f32(&value));
        break;
    case PROPERTY_F64:
        append_signed_real(out, property_value_get_f64(&value));
        break;
    case PROPERTY_FIXED32: {
        i32 raw = 0;
        property_value_get_fixed32(&value, &raw);
        // FIXED32 is read as 16.16 fixed point: raw 0x30000 has no fraction and prints +3, and raw
        // 0x18000 is 1.5 and prints +1.5.
        if ((raw & 0xFFFF) == 0) {
            out.appendf("%+li", (i64)(raw >> 16));
        } else {
            append_signed_real(out, (f64)raw / 65536.0);
        }
        break;
    }
    case PROPERTY_TEXT: {
        const char* text = property_value_get_string(&value);
        if (text != nullptr) out.append(text);
        break;
    }
    default:
        break;
    }
}

void append_desire_icon(scratch_text& out, const char* rest) {
    char lower[DESIRE_NAME_MAX + 1];
    u64 n = 0;
    // Copies at most 255 characters and lowers ASCII capitals, so a rest of AB_c gives
    // :desire_ab_c:.
    for (; n < DESIRE_NAME_MAX && rest[n] != 0; ++n) {
        const char c = rest[n];
        lower[n] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    lower[n] = 0;
    out.append(":desire_");
    out.append(lower);
    out.append(":");
}

// ---- effect words ----

constexpr u64 FX_TABLE_SIZE = 32;
// One effect word. key is the text hash of its KV_FX name, and word holds the shown word and its
// own hash.
struct fx_word {
    u64 key;
    hashed_name word;
};

// Built once, on first use, as a function-local static. The 16 pairs fill the first 16 of the 32
// rows, and the other rows stay zeroed.
const fx_word* fx_table() {
    static const struct table {
        fx_word rows[FX_TABLE_SIZE] = {};
        table() {
            static const char* const pairs[][2] = {
                {"KV_FX_DIRECTION_LEFT", "left"},
                {"KV_FX_DIRECTION_RIGHT", "right"},
                {"KV_FX_MATERIAL_ARMOR", "armor"},
                {"KV_FX_MATERIAL_BONE", "bone"},
                {"KV_FX_MATERIAL_DEFAULT", "default"},
                {"KV_FX_MATERIAL_FUR", "fur"},
                {"KV_FX_MATERIAL_MEAT", "meat"},
                {"KV_FX_MATERIAL_SLIME_GREEN", "slime_green"},
                {"KV_FX_MATERIAL_SLIME_RED", "slime_red"},
                {"KV_FX_MATERIAL_STONE", "stone"},
                {"KV_FX_MATERIAL_WOOD", "wood"},
                {"KV_FX_TARGET_BUILDING", "building"},
                {"KV_FX_TARGET_CRAFT", "craft"},
                {"KV_FX_TARGET_CREATURE", "creature"},
                {"KV_FX_TARGET_MAP_CONTENT", "map_content"},
                {"KV_FX_TARGET_MAP_MATERIAL", "map_material"},
            };
            u64 i = 0;
            for (const auto& pair : pairs) {
                rows[i].key = media_text_hash(pair[0]);
                // strncpy stops one byte short of the field, so the zero-initialized last byte
                // stays a terminator.
                std::strncpy(rows[i].word.name, pair[1], sizeof(rows[i].word.name) - 1);
                rows[i].word.hash = media_text_hash(pair[1]);
                ++i;
            }
        }
    } t;
    return t.rows;
}

// ---- vectors ----

struct vec3 {
    f32 v[3];
};

// The vector a VEC3 value points at; a mismatch (logged by the getter) counts as zero.
vec3 read_vec3(const property_value& value) {
    vec3 out{};
    const void* p = property_value_get_typed_pointer(&value, PROPERTY_TYPE_VEC3);
    if (p != nullptr) std::memcpy(out.v, p, sizeof(out.v));
    return out;
}

// Needs 12 bytes of scratch. The result is a VEC3 typed pointer to those bytes, and 12 is reported
// as used; with less room the result is none and 0.
u64 write_vec3(property_chain_call* call, const vec3& v) {
    if (call->scratch == nullptr || call->scratch_capacity < sizeof(v.v)) {
        media_result_none(call->result);
        return 0;
    }
    std::memcpy(call->scratch, v.v, sizeof(v.v));
    *call->result = property_value{};
    call->result->type = PROPERTY_TYPED_POINTER;
    call->result->type_hash = PROPERTY_TYPE_VEC3;
    call->result->count = 1;
    call->result->payload = (u64)(uintptr_t)call->scratch;
    return sizeof(v.v);
}

} // namespace

// Arguments come in pairs, kind then value, and each kept pair becomes one entry. For example, (0,
// HEAD), (4, NAME), (5, 7) writes |tooltip_header| and HEAD's localized text, a new line,
// |tooltip_value_name| and NAME's text, then ': ', |tooltip_value| and the formatted 7, and
// finally |!|.
u64 property_fn_MAKE_STANDARD_TOOLTIP(property_chain_call* call) {
    if (call == nullptr || call->result == nullptr) return 0;
    const media_property_part* state = media_function_state(call);
    scratch_text out(call);
    // Starts with no style open, so the first kind below 9 always writes its marker.
    u64 previous = TOOLTIP_NO_KIND;
    // A last kind without its value is absent.
    for (u32 i = 0; i + 1 < call->arg_count && call->args != nullptr; i += 2) {
        const property_value& value = call->args[i + 1];
        const char* key = nullptr;
        if (value.type == PROPERTY_TEXT) {
            // A text of another type hash is a mismatch: the getter logs it and gives null.
            key = property_value_get_string(&value);
            // An empty or unreadable text drops the whole pair: no separator and no style change.
            if (key == nullptr || key[0] == 0) continue;
        }
        const u64 kind = property_value_to_u64(&call->args[i]);
        // Every entry after the first gets a separator, written before that entry's style marker.
        if (out.length != 0)
            out.append(kind == TOOLTIP_KIND_VALUE && previous == TOOLTIP_KIND_VALUE_NAME ? ": " : "\n");
        // Kinds from 9 on name no style: the text keeps the style before it.
        if (kind < TOOLTIP_NO_KIND && kind != previous) {
            out.append("|");
            out.append(TOOLTIP_STYLES[kind]);
            out.append("|");
            previous = kind;
        }
        if (key != nullptr) {
            append_localized(out, call, state, key);
        } else {
            append_value(out, value);
        }
    }
    // Closes the style only if one was opened.
    if (previous != TOOLTIP_NO_KIND) out.append("|!|");
    return out.finish(call->result);
}

// Reads rows 0, 1, 2 and on of the self UI entity's key values until a row has no label or the
// scratch fills, and joins the rows with new lines. GOLD rows show currency. Labels with the
// STATUSBAR_ prefix show an icon and then the value. Other rows show the value, a space and the
// label, so a label Wood with i64 3 gives +3 Wood.
u64 property_fn_LOCALIZE_EVENT_MESSAGE(property_chain_call* call) {
    if (call == nullptr || call->result == nullptr) return 0;
    const media_property_part* state = media_function_state(call);
    scratch_text out(call);
    const u16 entity = property_value_get_entity(&call->self, ENTITY_WORLD_UI);
    key_value_component_system* key_values = state != nullptr ? state->ui_key_values : nullptr;
    // With no entity or no key-value system the result is the empty text, using no scratch.
    if (entity == 0 || key_values == nullptr) return out.finish_unless_empty(call->result);
    const u64 prefix_length = std::strlen(PLUS_PREFIX);
    for (u64 row = 0; !out.full(); ++row) {
        char names[2][64];
        sys_snprintf(names[0], sizeof(names[0]) - 1, "KV_MESSAGE_ROW_%lu_LABEL", row);
        sys_snprintf(names[1], sizeof(names[1]) - 1, "KV_MESSAGE_ROW_%lu_VALUE", row);
        // Terminated by hand in case the name was cut.
        names[0][sizeof(names[0]) - 1] = 0;
        names[1][sizeof(names[1]) - 1] = 0;
        const u64 keys[2] = {media_text_hash(names[0]), media_text_hash(names[1])};
        property_value values[2] = {};
        g_entity_api.key_value_component_system_get_values(key_values, entity, keys, values, 0, 2);
        // The first row whose label slot comes back as PROPERTY_ANY ends the message.
        if (values[0].type == PROPERTY_ANY) break;
        if (row != 0) out.append("\n");
        // Where this row's text begins, so append_gold can tell whether the row is still empty.
        const u64 row_start = out.length;
        const char* label = values[0].type == PROPERTY_TEXT ? property_value_get_string(&values[0]) : nullptr;
        // A missing or non-text label reads as empty, which leaves the value and a trailing space.
        if (label == nullptr) label = "";
        if (std::strcmp(label, "GOLD") == 0) {
            append_gold(out, values[1], row_start);
            continue;
        }
        const bool status = std::strncmp(label, PLUS_PREFIX, prefix_length) == 0;
        if (status) append_desire_icon(out, label + prefix_length);
        append_row_value(out, values[1]);
        if (!status) {
            out.append(" ");
            out.append(label);
        }
    }
    // A message with no rows uses no scratch.
    return out.finish_unless_empty(call->result);
}

// Maps a key hash held in the self to its effect word. The result points at the table's static
// text, so no scratch is used and 0 is returned either way.
u64 property_fn_FXIFY(property_chain_call* call) {
    if (call == nullptr || call->result == nullptr) return 0;
    const u64 key = property_value_get_u64(&call->self);
    const fx_word* rows = fx_table();
    for (u64 i = 0; i < FX_TABLE_SIZE; ++i) {
        if (rows[i].key != key) continue;
        media_result_text(call->result, rows[i].word.name);
        return 0;
    }
    // An unknown key leaves the result as the evaluator preset it.
    return 0;
}

u64 property_fn_SEND_EVENT(property_chain_call* call) {
    if (call == nullptr || call->result == nullptr) return 0;
    // Answers none whatever happens; only the event has an effect.
    media_result_none(call->result);
    const media_property_part* state = media_function_state(call);
    const property_value* name_value = media_function_arg(call, 0);
    // Without a name there is no event to raise.
    if (name_value == nullptr || state == nullptr || state->events == nullptr) return 0;
    const char* name = property_value_get_string(name_value);
    if (name == nullptr) return 0;
    const u64 count = call->arg_count;
    // One slot per argument. Slot 0, where the name argument sits, carries the subject instead:
    // the self if it is an entity list, otherwise a gfx-world list holding id 0.
    std::vector<property_value> values(count);
    if (call->self.type == PROPERTY_ENTITY) {
        values[0] = call->self;
    } else {
        const u16 none_id = 0;
        property_value_set_entities(&values[0], &none_id, ENTITY_WORLD_GFX, 1);
    }
    // From index 1 on, odd arguments are keys and even ones are values, which are copied as they
    // are. A text key becomes a u64 holding its text hash, and a plain u64 with no type hash is
    // kept. Any other key slot, such as an unreadable text, stays zeroed.
    for (u32 i = 1; i < count; ++i) {
        const property_value& a = call->args[i];
        if ((i & 1) == 0) {
            values[i] = a;
            continue;
        }
        if (a.type == PROPERTY_TEXT) {
            const char* key = property_value_get_string(&a);
            if (key == nullptr) continue;
            values[i].type = PROPERTY_U64;
            values[i].count = 1;
            values[i].payload = media_text_hash(key);
        } else if (a.type == PROPERTY_U64 && a.type_hash == 0) {
            values[i] = a;
        }
    }
    // The name is passed on its own; values has arg_count entries.
    g_entity_api.event_component_system_trigger_event(state->events, name, values.data(), count);
    return 0;
}

// Arguments 0 to 2 give x, y and z, each converted to f32, so (1, 2) makes (1, 2, 0).
u64 property_fn_VEC3_FROM_ELEMS(property_chain_call* call) {
    if (call == nullptr || call->result == nullptr) return 0;
    // A missing element is 0.
    vec3 v{};
    for (u32 i = 0; i < 3; ++i) {
        const property_value* a = media_function_arg(call, i);
        if (a != nullptr) v.v[i] = property_value_to_f32(a);
    }
    return write_vec3(call, v);
}

// Starts from the self vector and adds each argument component by component; a value that is not a
// VEC3 adds nothing. The sum goes to the scratch, as in VEC3_FROM_ELEMS.
u64 property_fn_ADD(property_chain_call* call) {
    if (call == nullptr || call->result == nullptr) return 0;
    vec3 sum = read_vec3(call->self);
    for (u32 i = 0; i < call->arg_count && call->args != nullptr; ++i) {
        const vec3 add = read_vec3(call->args[i]);
        for (u32 k = 0; k < 3; ++k)
            sum.v[k] += add.v[k];
    }
    return write_vec3(call, sum);
}
