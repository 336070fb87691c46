// The particle editor's panels: listing and switching its modes, the tag naming the edited object,
// reading and writing its fields by name, saving it, and the particle types and type choices.
#include <cmath>
#include <cstring>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"

namespace {

// Particle type records lie this many bytes apart; each begins with its name.
constexpr u64 PARTICLE_TYPE_STRIDE = 2272;
constexpr u64 MODE_SLOTS = sizeof(particle_editor_state::modes) / sizeof(particle_editor_state::modes[0]);

const char* const EMITTER_TYPES[] = {"circle", "box"};
const char* const FORCE_TYPES[] = {"none", "gravity", "point"};

particle_editor_state* editor_of(const property_chain_call* call) {
    return (particle_editor_state*)call->user_data;
}

// Modes the editor has room for: a count beyond its arrays is not believed.
u64 mode_count(const particle_editor_state* editor) {
    return editor->mode_count < MODE_SLOTS ? editor->mode_count : MODE_SLOTS;
}

// The current mode when it names one of the editor's modes.
bool current_mode(const particle_editor_state* editor, u64* mode) {
    *mode = editor->mode;
    return editor->mode < mode_count(editor);
}

void set_none(property_chain_call* call) {
    if (call->result == nullptr) return;
    *call->result = property_value{};
    call->result->type = PROPERTY_NONE;
}

void set_value(property_chain_call* call, u16 type, u32 type_hash, u16 count, u64 payload) {
    if (call->result == nullptr) return;
    *call->result = property_value{};
    call->result->type = type;
    call->result->type_hash = type_hash;
    call->result->count = count;
    call->result->payload = payload;
}

// ARG(i) as plain text; null when absent or of another type (the getter reports a mismatch).
const char* text_arg(const property_chain_call* call, u64 i) {
    if (call->args == nullptr || call->arg_count <= i) return nullptr;
    return property_value_get_string(&call->args[i]);
}

// Reads one field through the current mode's field callback; none when the mode has no callback
// or the editor does not know the field (its callback leaves the value unwritten).
property_value read_field(const property_chain_call* call, u8 display) {
    property_value out{};
    out.type = PROPERTY_NONE;
    particle_editor_state* editor = editor_of(call);
    u64 mode = 0;
    const char* field = text_arg(call, 0);
    if (editor == nullptr || field == nullptr || !current_mode(editor, &mode) ||
        editor->fields[mode] == nullptr)
        return out;
    property_value in{};
    in.type = PROPERTY_NONE;
    editor->fields[mode](&out, editor, field, &in, 0, display);
    return out;
}

bool is_number(const property_value& v) {
    return v.type >= PROPERTY_U64 && v.type <= PROPERTY_FIXED64 && v.count >= 1;
}

} // namespace

u64 property_fn_EDITOR_MODES(property_chain_call* call) {
    const particle_editor_state* editor = editor_of(call);
    if (editor == nullptr) return set_none(call), 0;
    const u64 n = mode_count(editor);
    const u64 payload = n == 1 ? (u64)(uintptr_t)editor->modes[0] : (u64)(uintptr_t)editor->modes;
    set_value(call, PROPERTY_TEXT, 0, (u16)n, payload);
    return 0;
}

u64 property_fn_EDITOR_GET_MODE(property_chain_call* call) {
    const particle_editor_state* editor = editor_of(call);
    if (editor == nullptr) return set_none(call), 0;
    set_value(call, PROPERTY_U64, 0, 1, editor->mode);
    return 0;
}

u64 property_fn_EDITOR_GET_MODE_STRING(property_chain_call* call) {
    const particle_editor_state* editor = editor_of(call);
    u64 mode = 0;
    if (editor == nullptr || !current_mode(editor, &mode)) return set_none(call), 0;
    set_value(call, PROPERTY_TEXT, 0, 1, (u64)(uintptr_t)editor->modes[mode]);
    return 0;
}

// Every mode whose name matches becomes current in turn; a mode without a select operation
// clears the tag.
u64 property_fn_EDITOR_SET_MODE(property_chain_call* call) {
    set_none(call);
    particle_editor_state* editor = editor_of(call);
    const char* name = text_arg(call, 0);
    if (editor == nullptr || name == nullptr) return 0;
    for (u64 i = 0; i < mode_count(editor); ++i) {
        if (editor->modes[i] == nullptr || std::strcmp(editor->modes[i], name) != 0) continue;
        editor->mode = i;
        if (editor->select[i] != nullptr)
            editor->select[i](editor, nullptr, i);
        else
            hashed_name_init(&editor->tag, "");
    }
    return 0;
}

u64 property_fn_EDITOR_TAG(property_chain_call* call) {
    particle_editor_state* editor = editor_of(call);
    if (editor == nullptr) return set_none(call), 0;
    set_value(call, PROPERTY_TYPED_POINTER, PROPERTY_TYPE_KM_TAG, 1, (u64)(uintptr_t)&editor->tag);
    return 0;
}

// An empty text selects nothing in particular: the select operation gets null.
u64 property_fn_EDITOR_SET_TAG(property_chain_call* call) {
    set_none(call);
    particle_editor_state* editor = editor_of(call);
    u64 mode = 0;
    if (editor == nullptr || !current_mode(editor, &mode)) return 0;
    if (call->arg_count > 0 && call->args != nullptr && property_value_get_string(&call->args[0]) == nullptr)
        return 0; // not a text: a mismatch, already reported
    const char* tag = text_arg(call, 0);
    if (tag != nullptr && tag[0] == 0) tag = nullptr;
    if (editor->select[mode] != nullptr)
        editor->select[mode](editor, tag, mode);
    else
        hashed_name_init(&editor->tag, tag != nullptr ? tag : "");
    return 0;
}

u64 property_fn_EDITOR_SAVE(property_chain_call* call) {
    set_none(call);
    particle_editor_state* editor = editor_of(call);
    u64 mode = 0;
    if (editor != nullptr && current_mode(editor, &mode) && editor->save[mode] != nullptr)
        editor->save[mode](editor, mode);
    return 0;
}

u64 property_fn_EDITOR_GET_PARAM(property_chain_call* call) {
    const property_value v = read_field(call, 0);
    if (call->result != nullptr) *call->result = v;
    return 0;
}

u64 property_fn_EDITOR_GET_PARAM_DISPLAY(property_chain_call* call) {
    const property_value v = read_field(call, 1);
    if (call->result != nullptr) *call->result = v;
    return 0;
}

u64 property_fn_EDITOR_GET_PARAM_PERCENT(property_chain_call* call) {
    const property_value v = read_field(call, 0);
    f64 x = is_number(v) ? property_value_to_f64(&v) : 0.0;
    if (!(x > 0.0)) x = 0.0; // NaN too
    if (x > 1.0) x = 1.0;
    u64 bits = 0;
    std::memcpy(&bits, &x, sizeof x);
    set_value(call, PROPERTY_F64, 0, 1, bits);
    return 0;
}

// Also EDITOR_SET_PARAM_PERCENT. Without a value there is nothing to write.
u64 property_fn_EDITOR_SET_PARAM(property_chain_call* call) {
    set_none(call);
    particle_editor_state* editor = editor_of(call);
    u64 mode = 0;
    const char* field = text_arg(call, 0);
    if (editor == nullptr || field == nullptr || call->arg_count < 2 || !current_mode(editor, &mode) ||
        editor->fields[mode] == nullptr)
        return 0;
    property_value out{};
    out.type = PROPERTY_NONE;
    editor->fields[mode](&out, editor, field, &call->args[1], 1, 0);
    return 0;
}

// One KM_TAG pointer per particle type in the scratch area; as many as fit.
u64 property_fn_EDITOR_GET_PARTICLE_TYPES(property_chain_call* call) {
    set_value(call, PROPERTY_TYPED_POINTER, PROPERTY_TYPE_KM_TAG, 0, 0);
    const particle_editor_state* editor = editor_of(call);
    if (editor == nullptr || editor->context == nullptr || editor->context->particles == nullptr ||
        g_entity_api.particle_component_system_get_types == nullptr)
        return 0;
    const void* types = nullptr;
    const void* second = nullptr;
    u64 stride = 0, count = 0;
    g_entity_api.particle_component_system_get_types(editor->context->particles, &types, &second, &stride,
                                                     &count);
    if (types == nullptr || count == 0 || call->scratch == nullptr) return 0;
    u64 n = call->scratch_capacity / sizeof(u64);
    if (count < n) n = count;
    if (n > 0xFFFF) n = 0xFFFF;
    u8* out = (u8*)call->scratch;
    for (u64 i = 0; i < n; ++i) {
        const u64 p = (u64)(uintptr_t)((const u8*)types + i * PARTICLE_TYPE_STRIDE);
        std::memcpy(out + i * sizeof p, &p, sizeof p);
    }
    u64 payload = (u64)(uintptr_t)out;
    if (n == 1) std::memcpy(&payload, out, sizeof payload);
    set_value(call, PROPERTY_TYPED_POINTER, PROPERTY_TYPE_KM_TAG, (u16)n, payload);
    return n * sizeof(u64);
}

u64 property_fn_EDITOR_GET_PARTICLE_EMITTER_TYPES(property_chain_call* call) {
    set_value(call, PROPERTY_TEXT, 0, 2, (u64)(uintptr_t)EMITTER_TYPES);
    return 0;
}

u64 property_fn_EDITOR_GET_PARTICLE_FORCE_TYPES(property_chain_call* call) {
    set_value(call, PROPERTY_TEXT, 0, 3, (u64)(uintptr_t)FORCE_TYPES);
    return 0;
}
