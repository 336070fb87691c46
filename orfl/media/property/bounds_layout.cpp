// Bounds and layout of UI entities: reading and changing their rectangles and scales, positions
// relative to ancestors, scroll bars kept in step with their canvases, canvas zoom, the mouse
// position and texture sizes. The user data is the UI-world block of the media state.
//
// A self value that is not a UI entity (or is entity 0), and a missing argument the function
// needs, change nothing and give none; the getters have already reported the mismatch.
#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/property/media_property_part.h"
#include "media/ui_canvas.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"

namespace {

using media_values::f32_value;
using media_values::none;

// Walks up a parent chain stop at parent 0; this bound keeps a corrupted (looping) table from
// hanging the frame.
constexpr u32 MAX_WALK = 65536;

enum bounds_field : u32 { FIELD_X = 0, FIELD_Y = 1, FIELD_WIDTH = 2, FIELD_HEIGHT = 3 };

property_value number_value(u16 type, u64 bits) {
    property_value v{};
    v.type = type;
    v.count = 1;
    v.payload = bits;
    return v;
}

// What one handler call works with: the UI world's systems and the tables it read.
struct layout {
    media_ui_world* ui = nullptr;
    u16 self = 0;
    const f32* rows = nullptr; // x, y, width, height per entity id
    const family_info* family = nullptr;

    bounds_component_system* bounds() const { return (bounds_component_system*)&ui->systems.bounds; }
    f32 field(u16 entity, bounds_field f) const { return rows[4u * entity + f]; }
    u16 parent(u16 entity) const { return family != nullptr ? family[entity].parent : (u16)0; }
    const f32* scale_row(u16 entity) const {
        const f32* scales = g_ui_api.bounds_component_system_get_scale(bounds());
        return scales != nullptr ? scales + 2u * entity : nullptr;
    }
};

u32 ui_world_id(const media_ui_world* ui) {
    return ui->type_hash != 0 ? ui->type_hash : ENTITY_WORLD_UI;
}

// The UI entity of a value: its first id, 0 after a reported mismatch.
u16 ui_entity(const media_ui_world* ui, const property_value* value) {
    return property_value_get_entity(value, ui_world_id(ui));
}

// What a function reads before it starts (setters read nothing: one outside call per set).
enum layout_needs : u32 { NEEDS_NOTHING = 0, NEEDS_ROWS = 1, NEEDS_FAMILY = 3 };

// Prepares a call on the self entity: false (with the result none) when there is no UI world, the
// self is no UI entity, or a table it needs is missing.
bool begin_layout(property_chain_call* call, layout* out, u32 needs = NEEDS_ROWS) {
    *call->result = none();
    out->ui = (media_ui_world*)call->user_data;
    if (out->ui == nullptr) return false;
    out->self = ui_entity(out->ui, &call->self);
    if (out->self == 0) return false;
    if ((needs & NEEDS_ROWS) != 0) {
        out->rows = g_ui_api.bounds_component_system_get_bounds(out->bounds());
        if (out->rows == nullptr) return false;
    }
    if (needs == NEEDS_FAMILY) {
        out->family = g_entity_api.family_component_system_get_family_info(
            (family_component_system*)&out->ui->systems.family, 0, 0);
        if (out->family == nullptr) return false;
    }
    return true;
}

// The component of an IVEC2 delta, or a number. An IVEC2 component is negated as an integer before
// it becomes an f32.
f32 read_delta(const property_value* value, u32 axis, bool negate) {
    if (value->type == PROPERTY_TYPED_POINTER) {
        const i32* v = (const i32*)property_value_get_typed_pointer(value, PROPERTY_TYPE_IVEC2);
        if (v == nullptr) return 0.0f;
        const i64 component = v[axis];
        return (f32)(negate ? -component : component);
    }
    const f32 d = property_value_to_f32(value);
    return negate ? -d : d;
}

bool finite(f32 x) {
    return x - x == 0.0f;
}

f32 clamp_to(f32 x, f32 low, f32 high) {
    return x < low ? low : (x > high ? high : x);
}

// ---- plain reads and writes ----

u64 get_field(property_chain_call* call, bounds_field f) {
    layout l;
    if (!begin_layout(call, &l)) return 0;
    *call->result = f32_value(l.field(l.self, f));
    return 0;
}

// x (or y) of the entity plus that of every ancestor; scale is not applied.
u64 global_sum(property_chain_call* call, bounds_field f) {
    layout l;
    if (!begin_layout(call, &l, NEEDS_FAMILY)) return 0;
    f32 sum = l.field(l.self, f);
    u16 p = l.parent(l.self);
    for (u32 steps = 0; p != 0 && steps < MAX_WALK; ++steps) {
        sum += l.field(p, f);
        p = l.parent(p);
    }
    *call->result = f32_value(sum);
    return 0;
}

typedef void bounds_setter(bounds_component_system*, u16, f32);

// Calls the setter with ARG(0) as a number; the result is self or none.
u64 set_number(property_chain_call* call, bounds_setter* setter, bool returns_self) {
    layout l;
    const bool ready = begin_layout(call, &l, NEEDS_NOTHING);
    // The setters that answer self do so whatever happens, so a chain can go on with the entity.
    if (returns_self) *call->result = call->self;
    if (!ready) return 0;
    const property_value* a = media_function_arg(call, 0);
    if (a == nullptr || setter == nullptr) return 0;
    setter(l.bounds(), l.self, property_value_to_f32(a));
    return 0;
}

// BOUNDS_ADD_* (result self) and BOUNDS_SUB_* (negated, result none).
u64 add_delta(property_chain_call* call, bounds_setter* adder, u32 axis, bool negate) {
    layout l;
    const bool ready = begin_layout(call, &l, NEEDS_NOTHING);
    if (!negate) *call->result = call->self;
    if (!ready) return 0;
    const property_value* a = media_function_arg(call, 0);
    if (a == nullptr || adder == nullptr) return 0;
    adder(l.bounds(), l.self, read_delta(a, axis, negate));
    return 0;
}

// x ÷ (parent width − width) within [0, 1]; 0 ÷ 0 gives 0.
u64 position_percentage(property_chain_call* call, bounds_field position, bounds_field extent) {
    layout l;
    if (!begin_layout(call, &l, NEEDS_FAMILY)) return 0;
    const u16 p = l.parent(l.self);
    f32 v = l.field(l.self, position) / (l.field(p, extent) - l.field(l.self, extent));
    if (!(v == v)) v = 0.0f;
    *call->result = f32_value(clamp_to(v, 0.0f, 1.0f));
    return 0;
}

// ---- scroll bars and canvases ----

// Places the handle (self) in its track from the canvas's (ARG 0) scroll position.
u64 handle_from_canvas(property_chain_call* call, bounds_field position, bounds_field extent,
                       bounds_setter* setter) {
    layout l;
    if (!begin_layout(call, &l, NEEDS_FAMILY)) return 0;
    const property_value* a = media_function_arg(call, 0);
    if (a == nullptr || setter == nullptr) return 0;
    const u16 canvas = ui_entity(l.ui, a);
    if (canvas == 0) return 0;
    const u16 canvas_parent = l.parent(canvas);
    const u16 handle_parent = l.parent(l.self);
    f32 f = 0.5f;
    const f32 range = l.field(canvas, extent) - l.field(canvas_parent, extent);
    if (range >= 0.0f) {
        f = -l.field(canvas, position) / range;
        if (!(f == f)) f = 0.0f;
        f = clamp_to(f, 0.0f, 1.0f);
    }
    const f32 room = l.field(handle_parent, extent) - l.field(l.self, extent);
    if (room >= 0.0f) setter(l.bounds(), l.self, room * f);
    return 0;
}

// Moves the canvas (ARG 0) by the handle's (self) movement ARG 1.
u64 scroll(property_chain_call* call, bounds_field extent, u32 axis, bounds_setter* adder) {
    layout l;
    if (!begin_layout(call, &l, NEEDS_FAMILY)) return 0;
    const property_value* canvas_arg = media_function_arg(call, 0);
    const property_value* delta_arg = media_function_arg(call, 1);
    if (canvas_arg == nullptr || delta_arg == nullptr || adder == nullptr) return 0;
    const f32 delta = read_delta(delta_arg, axis, false);
    if (delta == 0.0f || !(delta == delta)) return 0;
    const u16 canvas = ui_entity(l.ui, canvas_arg);
    if (canvas == 0) return 0;
    const f32 range = l.field(canvas, extent) - l.field(l.parent(canvas), extent);
    if (!(range >= 0.0f)) return 0;
    const u16 handle_parent = l.parent(l.self);
    f32 f = delta / (l.field(handle_parent, extent) - l.field(l.self, extent));
    if (!(f == f)) f = -1.0f;
    f = clamp_to(f, -1.0f, 1.0f);
    const f32* scale = l.scale_row(canvas);
    if (scale == nullptr) return 0;
    // A zero scale would move the canvas to infinity: such a move is refused.
    const f32 move = -(range / scale[axis]) * f;
    if (finite(move)) adder(l.bounds(), canvas, move);
    return 0;
}

void add_zoom_transition(transition_component_system* transitions, u16 entity, const char* chain, f32 end,
                         f32 from, f32 to) {
    static const u64 lerp = km_hash("lerp", 4);
    static const u64 id = km_hash("ui_canvas_zoom", 14);
    transition_desc desc{};
    desc.curve = lerp;
    desc.id = id;
    desc.start_time = 0.0f;
    desc.end_time = end;
    desc.one = 1000.0f;
    desc.chain = chain;
    desc.from = f32_value(from);
    desc.to = f32_value(to);
    g_entity_api.transition_component_system_add_transition(transitions, entity, &desc);
}

// Texture header field (u32 at the byte offset) of the entity's texture ARG(0).
u64 texture_field(property_chain_call* call, u64 offset) {
    *call->result = none();
    media_ui_world* ui = (media_ui_world*)call->user_data;
    if (ui == nullptr) return 0;
    const u16 e = ui_entity(ui, &call->self);
    const property_value* a = media_function_arg(call, 0);
    if (e == 0 || a == nullptr) return 0;
    u8 header[72] = {};
    g_entity_api.texture_component_system_get_texture_header(&ui->systems.texture, e,
                                                             property_value_to_u64(a), header);
    u32 v;
    std::memcpy(&v, header + offset, sizeof(v));
    *call->result = number_value(PROPERTY_U64, v);
    return 0;
}

// One mouse coordinate into a zeroed 8-byte slot, returned as an i64.
u64 mouse_coordinate(property_chain_call* call, bool y) {
    *call->result = none();
    media_ui_world* ui = (media_ui_world*)call->user_data;
    if (ui == nullptr) return 0;
    i32 slot[2] = {0, 0};
    input_component_system* input = (input_component_system*)&ui->systems.input;
    g_ui_api.input_component_system_last_mouse_xy(input, y ? nullptr : &slot[0], y ? &slot[0] : nullptr);
    u64 bits;
    std::memcpy(&bits, slot, sizeof(bits));
    *call->result = number_value(PROPERTY_I64, bits);
    return 0;
}

} // namespace

u64 property_fn_BOUNDS_X(property_chain_call* call) {
    return get_field(call, FIELD_X);
}
u64 property_fn_BOUNDS_Y(property_chain_call* call) {
    return get_field(call, FIELD_Y);
}
u64 property_fn_BOUNDS_WIDTH(property_chain_call* call) {
    return get_field(call, FIELD_WIDTH);
}
u64 property_fn_BOUNDS_HEIGHT(property_chain_call* call) {
    return get_field(call, FIELD_HEIGHT);
}
u64 property_fn_BOUNDS_GLOBAL_X(property_chain_call* call) {
    return global_sum(call, FIELD_X);
}
u64 property_fn_BOUNDS_GLOBAL_Y(property_chain_call* call) {
    return global_sum(call, FIELD_Y);
}

u64 property_fn_BOUNDS_SET_X(property_chain_call* call) {
    return set_number(call, g_ui_api.bounds_component_system_set_x, true);
}
u64 property_fn_BOUNDS_SET_Y(property_chain_call* call) {
    return set_number(call, g_ui_api.bounds_component_system_set_y, true);
}
u64 property_fn_BOUNDS_SET_WIDTH(property_chain_call* call) {
    return set_number(call, g_ui_api.bounds_component_system_set_width, false);
}
u64 property_fn_BOUNDS_SET_HEIGHT(property_chain_call* call) {
    return set_number(call, g_ui_api.bounds_component_system_set_height, false);
}
u64 property_fn_BOUNDS_ADD_X(property_chain_call* call) {
    return add_delta(call, g_ui_api.bounds_component_system_add_x, 0, false);
}
u64 property_fn_BOUNDS_ADD_Y(property_chain_call* call) {
    return add_delta(call, g_ui_api.bounds_component_system_add_y, 1, false);
}
u64 property_fn_BOUNDS_SUB_X(property_chain_call* call) {
    return add_delta(call, g_ui_api.bounds_component_system_add_x, 0, true);
}
u64 property_fn_BOUNDS_SUB_Y(property_chain_call* call) {
    return add_delta(call, g_ui_api.bounds_component_system_add_y, 1, true);
}

// One IVEC2 argument, or x and y as numbers.
u64 property_fn_BOUNDS_SET_POS(property_chain_call* call) {
    layout l;
    if (!begin_layout(call, &l, NEEDS_NOTHING)) return 0;
    f32 x, y;
    if (call->arg_count == 1 && call->args != nullptr) {
        const i32* v = (const i32*)property_value_get_typed_pointer(&call->args[0], PROPERTY_TYPE_IVEC2);
        if (v == nullptr) return 0;
        x = (f32)v[0];
        y = (f32)v[1];
    } else if (call->arg_count >= 2 && call->args != nullptr) {
        x = property_value_to_f32(&call->args[0]);
        y = property_value_to_f32(&call->args[1]);
    } else {
        return 0;
    }
    g_ui_api.bounds_component_system_set_pos(l.bounds(), l.self, x, y);
    return 0;
}

// One argument sets both scales, two set them apart; any other count changes nothing.
u64 property_fn_BOUNDS_SET_SCALE(property_chain_call* call) {
    layout l;
    if (!begin_layout(call, &l, NEEDS_NOTHING) || call->args == nullptr) return 0;
    if (call->arg_count == 1) {
        const f32 s = property_value_to_f32(&call->args[0]);
        g_ui_api.bounds_component_system_set_scale(l.bounds(), l.self, s, s);
    } else if (call->arg_count == 2) {
        g_ui_api.bounds_component_system_set_scale(l.bounds(), l.self, property_value_to_f32(&call->args[0]),
                                                   property_value_to_f32(&call->args[1]));
    }
    return 0;
}

// Margins: none 0 and 0; one for both; two apart; more than two 0 and 0. Negative or not-a-number
// margins become 0.
u64 property_fn_BOUNDS_CLAMP_TO_PARENT(property_chain_call* call) {
    layout l;
    const bool ready = begin_layout(call, &l, NEEDS_NOTHING);
    *call->result = call->self;
    if (!ready) return 0;
    auto margin = [](const property_value* v) {
        const f32 m = property_value_to_f32(v);
        return m > 0.0f ? m : 0.0f;
    };
    f32 h = 0.0f, v = 0.0f;
    if (call->args != nullptr && call->arg_count == 1) {
        h = v = margin(&call->args[0]);
    } else if (call->args != nullptr && call->arg_count == 2) {
        h = margin(&call->args[0]);
        v = margin(&call->args[1]);
    }
    g_ui_api.bounds_component_system_contain_inside_parent_bounds(l.bounds(), l.self, h, v);
    return 0;
}

u64 property_fn_BOUNDS_GET_X_POS_PERCENTAGE(property_chain_call* call) {
    return position_percentage(call, FIELD_X, FIELD_WIDTH);
}
u64 property_fn_BOUNDS_GET_Y_POS_PERCENTAGE(property_chain_call* call) {
    return position_percentage(call, FIELD_Y, FIELD_HEIGHT);
}

// Whether the entity's rectangle overlaps its direct parent's; with an id, the position is summed
// up to the ancestor of that id (or the top of the tree).
u64 property_fn_BOUNDS_INTERSECTS_PARENT(property_chain_call* call) {
    layout l;
    if (!begin_layout(call, &l, NEEDS_FAMILY)) return 0;
    f32 x = l.field(l.self, FIELD_X);
    f32 y = l.field(l.self, FIELD_Y);
    if (const property_value* a = media_function_arg(call, 0)) {
        const u64 hash = property_value_to_name_hash(a);
        const hashed_name* ids = nullptr;
        g_entity_api.id_component_system_get_ids(&l.ui->systems.id, &ids);
        u16 p = l.parent(l.self);
        for (u32 steps = 0; p != 0 && steps < MAX_WALK; ++steps) {
            if (ids != nullptr && ids[p].hash == hash) break;
            x += l.field(p, FIELD_X);
            y += l.field(p, FIELD_Y);
            p = l.parent(p);
        }
    }
    const u16 parent = l.parent(l.self);
    const f32 pw = l.field(parent, FIELD_WIDTH);
    const f32 ph = l.field(parent, FIELD_HEIGHT);
    // Written so that a not-a-number position fails the sums test and passes the far-edge tests.
    const bool overlaps = x + l.field(l.self, FIELD_WIDTH) >= 0.0f &&
                          y + l.field(l.self, FIELD_HEIGHT) >= 0.0f && !(x > pw) && !(y > ph);
    *call->result = number_value(PROPERTY_BOOL, overlaps ? 1 : 0);
    return 0;
}

u64 property_fn_BOUNDS_SET_X_FROM_CANVAS(property_chain_call* call) {
    return handle_from_canvas(call, FIELD_X, FIELD_WIDTH, g_ui_api.bounds_component_system_set_x);
}
u64 property_fn_BOUNDS_SET_Y_FROM_CANVAS(property_chain_call* call) {
    return handle_from_canvas(call, FIELD_Y, FIELD_HEIGHT, g_ui_api.bounds_component_system_set_y);
}
u64 property_fn_SCROLL_X(property_chain_call* call) {
    return scroll(call, FIELD_WIDTH, 0, g_ui_api.bounds_component_system_add_x);
}
u64 property_fn_SCROLL_Y(property_chain_call* call) {
    return scroll(call, FIELD_HEIGHT, 1, g_ui_api.bounds_component_system_add_y);
}

// Zooms the canvas (self) to ARG(2) (else its current scale) and centres the canvas point
// (ARG 0, ARG 1) in its parent, at once or over ARG(3) seconds.
u64 property_fn_CANVAS_ZOOM_TO(property_chain_call* call) {
    layout l;
    if (!begin_layout(call, &l, NEEDS_FAMILY)) return 0;
    if (call->args == nullptr || call->arg_count < 2) return 0;
    const f32* scale = l.scale_row(l.self);
    if (scale == nullptr) return 0;
    const f32 x = property_value_to_f32(&call->args[0]);
    const f32 y = property_value_to_f32(&call->args[1]);
    const f32 zoom = call->arg_count >= 3 ? property_value_to_f32(&call->args[2]) : scale[0];
    const f32 duration = call->arg_count >= 4 ? property_value_to_f32(&call->args[3]) : 0.0f;
    const u16 parent = l.parent(l.self);
    const f32 nx = l.field(parent, FIELD_WIDTH) * 0.5f / zoom - x;
    const f32 ny = l.field(parent, FIELD_HEIGHT) * 0.5f / zoom - y;
    // A zoom of 0 (or a parent or argument that is no number) gives no position to go to.
    if (!finite(zoom) || zoom == 0.0f || !finite(nx) || !finite(ny)) return 0;
    if (duration == 0.0f || !(duration == duration)) {
        g_ui_api.bounds_component_system_set_scale(l.bounds(), l.self, zoom, zoom);
        g_ui_api.bounds_component_system_set_x(l.bounds(), l.self, nx);
        g_ui_api.bounds_component_system_set_y(l.bounds(), l.self, ny);
        return 0;
    }
    transition_component_system* transitions = (transition_component_system*)&l.ui->systems.transition;
    add_zoom_transition(transitions, l.self, "BOUNDS_SET_SCALE(ARG('0'))", 1.0f, scale[0], zoom);
    add_zoom_transition(transitions, l.self, "BOUNDS_SET_X(ARG('0'))", duration, l.field(l.self, FIELD_X),
                        nx);
    add_zoom_transition(transitions, l.self, "BOUNDS_SET_Y(ARG('0'))", duration, l.field(l.self, FIELD_Y),
                        ny);
    return 0;
}

// The scroll-bar handle movement (ARG 1) that centres, in the list (ARG 0), the row whose context is
// the self value; 0.0 when no row carries it.
u64 property_fn_MATCH_ENTRY_HEIGHT(property_chain_call* call) {
    *call->result = f32_value(0.0f);
    media_ui_world* ui = (media_ui_world*)call->user_data;
    const property_value* list_arg = media_function_arg(call, 0);
    const property_value* handle_arg = media_function_arg(call, 1);
    if (ui == nullptr || list_arg == nullptr || handle_arg == nullptr || call->self.count == 0) return 0;
    const u32 kind = call->self.type_hash;
    const void* entry = property_value_get_typed_pointer(&call->self, kind);
    if (entry == nullptr) return 0;
    const u16 list = ui_entity(ui, list_arg);
    const u16 handle = ui_entity(ui, handle_arg);
    layout l;
    l.ui = ui;
    l.rows = g_ui_api.bounds_component_system_get_bounds(l.bounds());
    l.family = g_entity_api.family_component_system_get_family_info(
        (family_component_system*)&ui->systems.family, 0, 0);
    if (list == 0 || handle == 0 || l.rows == nullptr || l.family == nullptr) return 0;
    property_component_system* property = (property_component_system*)&ui->systems.property;
    const u16 first = l.family[list].first_child;
    u16 row = 0;
    u16 child = first;
    for (u32 steps = 0; child != 0 && steps < MAX_WALK; ++steps) {
        const property_value context = g_entity_api.property_component_system_get_context(property, child, 0);
        if (property_value_get_typed_pointer(&context, kind) == entry) {
            row = child;
            break;
        }
        child = l.family[child].next;
        if (child == first) break;
    }
    if (row == 0) return 0;
    const u16 track = l.parent(handle);
    const f32 range = l.field(track, FIELD_HEIGHT) - l.field(handle, FIELD_HEIGHT);
    const f32 y = l.field(handle, FIELD_Y);
    const f32 current = y / range;
    const f32 target =
        (l.field(row, FIELD_Y) + l.field(row, FIELD_HEIGHT) * 0.5f - l.field(track, FIELD_HEIGHT) * 0.5f) /
        (l.field(list, FIELD_HEIGHT) - l.field(track, FIELD_HEIGHT));
    f32 d = (target - current) * range;
    // 0 / 0 (a row centred in a list as tall as the track) is no movement; an infinite one is held
    // in the track below.
    if (!(d == d)) return 0;
    if (y + d > range)
        d = range - y;
    else if (y + d < 0.0f)
        d = -y;
    *call->result = f32_value(d);
    return 0;
}

u64 property_fn_MOUSE_LAST_X(property_chain_call* call) {
    return mouse_coordinate(call, false);
}
u64 property_fn_MOUSE_LAST_Y(property_chain_call* call) {
    return mouse_coordinate(call, true);
}

// Both coordinates as an IVEC2 in the first 8 bytes of the scratch.
u64 property_fn_MOUSE_LAST_POS(property_chain_call* call) {
    *call->result = none();
    media_ui_world* ui = (media_ui_world*)call->user_data;
    if (ui == nullptr || call->scratch == nullptr || call->scratch_capacity < 2 * sizeof(i32)) return 0;
    i32 xy[2] = {0, 0};
    g_ui_api.input_component_system_last_mouse_xy((input_component_system*)&ui->systems.input, &xy[0],
                                                  &xy[1]);
    std::memcpy(call->scratch, xy, sizeof(xy));
    property_value v{};
    v.type = PROPERTY_TYPED_POINTER;
    v.count = 1;
    v.type_hash = PROPERTY_TYPE_IVEC2;
    v.payload = (u64)(uintptr_t)call->scratch;
    *call->result = v;
    return sizeof(xy);
}

u64 property_fn_TEXTURE_WIDTH(property_chain_call* call) {
    return texture_field(call, 16);
}
u64 property_fn_TEXTURE_HEIGHT(property_chain_call* call) {
    return texture_field(call, 20);
}

// The width at which the entity's text wraps.
u64 property_fn_SET_MAX_WIDTH(property_chain_call* call) {
    *call->result = call->self;
    media_ui_world* ui = (media_ui_world*)call->user_data;
    const property_value* a = media_function_arg(call, 0);
    if (ui == nullptr || a == nullptr) return 0;
    const u16 e = ui_entity(ui, &call->self);
    if (e == 0) return 0;
    g_ui_api.font_component_system_set_max_width((font_component_system*)&ui->systems.font, e,
                                                 property_value_to_f32(a));
    return 0;
}
