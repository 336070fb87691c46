// Stand-in for the UI property functions until that subsystem lands: values are read as the
// property language defines them; the registered functions only record that they ran.
#include <cstdlib>
#include <cstring>

#include "km_sys/hash.h"
#include "media/media_state.h"
#include "media/ui_canvas.h"
#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/ui_property.h"

void property_value_set_entities(property_value* out, const u16* ids, u32 world, u64 count) {
    std::memset(out, 0, sizeof(*out));
    out->type = PROPERTY_ENTITY;
    out->count = (u16)count;
    out->type_hash = world;
    if (count == 1) {
        out->payload = ids[0];
    } else {
        out->payload = (u64)(uintptr_t)ids;
    }
}

u64 property_value_to_name_hash(const property_value* value) {
    if (value->type == PROPERTY_U64) return value->payload;
    if (value->type == PROPERTY_TEXT && value->payload != 0) {
        const char* text = (const char*)(uintptr_t)value->payload;
        return km_hash(text, std::strlen(text));
    }
    return 0;
}

const char* property_value_get_string(const property_value* value) {
    return value->type == PROPERTY_TEXT ? (const char*)(uintptr_t)value->payload : nullptr;
}

u16 property_value_get_entity(const property_value* value, u32 world) {
    if (value->type != PROPERTY_ENTITY || value->type_hash != world || value->count == 0) return 0;
    if (value->count == 1) return (u16)value->payload;
    return ((const u16*)(uintptr_t)value->payload)[0];
}

f32 property_value_to_f32(const property_value* value) {
    switch (value->type) {
    case PROPERTY_U64:
        return (f32)value->payload;
    case PROPERTY_I64:
        return (f32)(i64)value->payload;
    case PROPERTY_F32: {
        f32 f;
        std::memcpy(&f, &value->payload, 4);
        return f;
    }
    case PROPERTY_F64: {
        f64 d;
        std::memcpy(&d, &value->payload, 8);
        return (f32)d;
    }
    case PROPERTY_FIXED32:
        return (f32)(i32)(u32)value->payload / 65536.0f;
    case PROPERTY_FIXED64:
        return (f32)((f64)(i64)value->payload / 65536.0);
    case PROPERTY_BOOL:
        return value->payload != 0 ? 1.0f : 0.0f;
    case PROPERTY_TEXT:
        return value->payload ? std::strtof((const char*)(uintptr_t)value->payload, nullptr) : 0.0f;
    default:
        return 0.0f;
    }
}

u64 property_value_to_u64(const property_value* value) {
    switch (value->type) {
    case PROPERTY_U64:
    case PROPERTY_I64:
        return value->payload;
    case PROPERTY_F32: {
        f32 f;
        std::memcpy(&f, &value->payload, 4);
        return (u64)(i64)f;
    }
    case PROPERTY_F64: {
        f64 d;
        std::memcpy(&d, &value->payload, 8);
        return (u64)(i64)d;
    }
    case PROPERTY_FIXED32:
        return (u64)((i64)(i32)(u32)value->payload / 65536);
    case PROPERTY_FIXED64:
        return (u64)((i64)value->payload / 65536);
    case PROPERTY_BOOL:
        return value->payload != 0 ? 1 : 0;
    case PROPERTY_TEXT:
        return value->payload ? std::strtoull((const char*)(uintptr_t)value->payload, nullptr, 10) : 0;
    default:
        return 0;
    }
}

// Record count at byte 88 of a record-type descriptor.
u32 db_record_type_count(const void* descriptor) {
    if (descriptor == nullptr) return 0;
    u32 count;
    std::memcpy(&count, (const u8*)descriptor + 88, 4);
    return count;
}

// The canvas transitions start nothing yet: the canvas keeps its place and scale.
void property_chain_lerp_args(const canvas_pan_context*, const f32*, u8, const f32*) {
    fake_log("property_chain_lerp_args");
}

f32 property_chain_lerp_scale(const canvas_zoom_context* context, f32, u8) {
    fake_log("property_chain_lerp_scale");
    return context->scale != nullptr ? context->scale[0] : 1.0f;
}

void transition_curve_lerp(transition_curve_call*) {
    fake_log("transition_curve_lerp");
}
void transition_curve_quad(transition_curve_call*) {
    fake_log("transition_curve_quad");
}
void transition_curve_quad_inv(transition_curve_call*) {
    fake_log("transition_curve_quad_inv");
}
void transition_curve_ease_out_quad(transition_curve_call*) {
    fake_log("transition_curve_ease_out_quad");
}
void transition_curve_ease_in_out_quad(transition_curve_call*) {
    fake_log("transition_curve_ease_in_out_quad");
}
void transition_curve_ease_in_out_quartic(transition_curve_call*) {
    fake_log("transition_curve_ease_in_out_quartic");
}
void transition_curve_progress_bar(transition_curve_call*) {
    fake_log("transition_curve_progress_bar");
}
void transition_curve_progress_bar_no_wrap(transition_curve_call*) {
    fake_log("transition_curve_progress_bar_no_wrap");
}
void transition_curve_timed_trigger(transition_curve_call*) {
    fake_log("transition_curve_timed_trigger");
}
void transition_curve_conditional_trigger(transition_curve_call*) {
    fake_log("transition_curve_conditional_trigger");
}
void transition_curve_loop_trigger(transition_curve_call*) {
    fake_log("transition_curve_loop_trigger");
}
