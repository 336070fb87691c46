// The ui module, headless: its systems are records that count what was asked of them. BOUNDS
// keeps per-entity bounds that tests set and the module's setters change; INPUT keeps its
// registered input responses and can run one for a target entity.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/outside_types.h"
#include "api/ui_canvas_response.h"
#include "core/zeroed_vector.h"
#include "km_sys/no_throw.h"
#include "km_sys/types.h"
#include "standin/ui/ui_hooks.h"
#include "standin/common/summary_line.h"

namespace {

constexpr u32 UI_ENTITY_COUNT = 65536;

// Per entity id: bounds (x, y, width, height), position, scale and extent.
struct bounds_store {
    // The zero arrays are not written at creation: rows never used keep the kernel's zero pages.
    zeroed_vector<f32> rect = zeroed_vector<f32>(UI_ENTITY_COUNT * 4);
    zeroed_vector<f32> position = zeroed_vector<f32>(UI_ENTITY_COUNT * 2);
    std::vector<f32> scale = std::vector<f32>(UI_ENTITY_COUNT * 2, 1.0f);
    zeroed_vector<f32> extent = zeroed_vector<f32>(UI_ENTITY_COUNT * 2);
};

struct input_response {
    ui_input_response_fn function;
    std::string name;
    u8 flags;
};

struct input_store {
    std::vector<input_response> responses;
    std::string target; // empty: none
    u16 target_entity = 0;
    u8 target_pass = 0;
    bounds_component_system* target_bounds = nullptr;
    family_component_system* target_family = nullptr;
    transition_component_system* target_transitions = nullptr;
    i32 mouse_x = 0, mouse_y = 0; // the last mouse position (standin_ui_set_last_mouse)
};

struct ui_standin {
    u64 calls = 0; // calls recorded, for the summary line
    u8 tooltip_active = 0;
    u16 tooltip_entity = 0;
    bool tooltip_has_text = false;
    std::string tooltip_text;
    u64 clear_locks = 0;
    u64 widget_renders = 0;
    u64 font_renders = 0;
    u64 views = 0;
    u32 view_overworld = 0;
    f32 view_matrix[16] = {};
    u64 view_ui_scale = 0;
    u32 view_width = 0;
    u32 view_height = 0;
    u64 systems = 0;
    u64 bounds_sets = 0;
    u64 inputs_processed = 0;
    u64 responses_called = 0;
    u8 input_result = 0;
    std::set<const void*> bounds_live, input_live; // contexts made by the create functions
    bounds_store shared_bounds;                    // for calls without a BOUNDS record
    std::vector<f32> max_widths =
        std::vector<f32>(UI_ENTITY_COUNT, 0.0f); // font_component_system_set_max_width
    std::vector<standin_ui_contain_call> contain_calls;
    input_store shared_input; // for calls without an INPUT record
    void (*observer)(const char* entry) = nullptr;
    ~ui_standin() {
        for (const void* b : bounds_live)
            delete (const bounds_store*)b;
        for (const void* i : input_live)
            delete (const input_store*)i;
    }
};

// Guards the shared state and its build.
std::mutex g_mutex;
std::unique_ptr<ui_standin> g_state;
bool g_build_tried = false;

// The shared state (its per-entity arrays take a few MB), built by the first call that needs it,
// under g_mutex. Null when there was no memory for it: the calls then give their empty results
// for the rest of the module's life, as a system whose create failed has no context.
ui_standin* standin() {
    if (!g_build_tried) {
        g_build_tried = true;
        g_state.reset(sys_call_or("ui state", (ui_standin*)nullptr, [] { return new ui_standin(); }));
    }
    return g_state.get();
}

// The shared state under its lock for one call; state is null when it could not be built.
struct locked_state {
    std::lock_guard<std::mutex> lock{g_mutex};
    ui_standin* const state = standin();
};

// Counts a call and tells the observer; takes no memory, so no call fails for want of it.
void record(ui_standin& s, const char* entry) {
    s.calls++;
    if (s.observer != nullptr) s.observer(entry);
}

void fill_system(entity_component_system* out, const char* name, void* context = nullptr) {
    if (out == nullptr) return;
    std::memset((void*)out, 0, sizeof(*out));
    std::snprintf(out->name.name, sizeof(out->name.name), "%s", name);
    out->context = context;
    locked_state l;
    if (l.state == nullptr) return;
    l.state->systems++;
    char entry[sizeof(out->name.name) + 8];
    std::snprintf(entry, sizeof(entry), "create %s", name);
    record(*l.state, entry);
}

// A new context kept in the stand-in's set `live`; null when memory runs out, and the record then
// has none, which the calls take as the shared store.
template <class T> T* make_live(const char* name, std::set<const void*> ui_standin::*live) {
    locked_state l;
    if (l.state == nullptr) return nullptr;
    return sys_call_or(name, (T*)nullptr, [&] {
        auto context = std::make_unique<T>();
        (l.state->*live).insert(context.get());
        return context.release();
    });
}

// The systems are handed around as the addresses of their records; the context of a record made
// here, else the shared store; null without the shared state (calls under the lock).
bounds_store* bounds_of(ui_standin* s, const void* system) {
    if (s == nullptr) return nullptr;
    const entity_component_system* record = (const entity_component_system*)system;
    if (record != nullptr && s->bounds_live.count(record->context) != 0)
        return (bounds_store*)record->context;
    return &s->shared_bounds;
}

input_store* input_of(ui_standin* s, const void* system) {
    if (s == nullptr) return nullptr;
    const entity_component_system* record = (const entity_component_system*)system;
    if (record != nullptr && s->input_live.count(record->context) != 0) return (input_store*)record->context;
    return &s->shared_input;
}

const input_response* find_response(const input_store* store, const char* name) {
    if (store == nullptr || name == nullptr) return nullptr;
    for (const input_response& r : store->responses)
        if (r.name == name) return &r;
    return nullptr;
}

template <typename T>
void destroy_context(entity_component_system* record, std::set<const void*> ui_standin::*live) {
    if (record == nullptr) return;
    locked_state l;
    if (l.state != nullptr && (l.state->*live).erase(record->context) != 0) delete (T*)record->context;
    record->context = nullptr;
}

} // namespace

namespace {

// The summary line (all zero when the state was never built).
bool print_summary(bool at_bound) {
    const standin_summary_lock lock(g_mutex, at_bound);
    if (!lock.held()) return false;
    const ui_standin* s = g_state.get();
    const auto count = [s](u64 ui_standin::*field) { return s != nullptr ? s->*field : 0; };
    standin_summary_line(
        "STANDIN ui: calls=%lu systems=%lu views=%lu widget_renders=%lu font_renders=%lu bounds_sets=%lu "
        "inputs=%lu responses=%lu\n",
        count(&ui_standin::calls), count(&ui_standin::systems), count(&ui_standin::views),
        count(&ui_standin::widget_renders), count(&ui_standin::font_renders), count(&ui_standin::bounds_sets),
        count(&ui_standin::inputs_processed), count(&ui_standin::responses_called));
    return true;
}

} // namespace

KM_EXPORT u64 km_fini(u8) {
    print_summary(false);
    return 0;
}

KM_EXPORT const char* standin_summary_at_bound() {
    return print_summary(true) ? nullptr : "ui";
}

KM_EXPORT void bounds_component_system_create(const void*, entity_component_system* out) {
    if (out == nullptr) return;
    fill_system(out, "BOUNDS_SYSTEM", make_live<bounds_store>("BOUNDS_SYSTEM", &ui_standin::bounds_live));
}
KM_EXPORT void bounds_component_system_destroy(entity_component_system* record) {
    destroy_context<bounds_store>(record, &ui_standin::bounds_live);
}
KM_EXPORT void input_component_system_destroy(entity_component_system* record) {
    destroy_context<input_store>(record, &ui_standin::input_live);
}

// The arrays stay where they are for the life of the system; callers index them by entity id.
// Null without the state.
KM_EXPORT const f32* bounds_component_system_get_bounds(bounds_component_system* system) {
    locked_state l;
    const bounds_store* b = bounds_of(l.state, system);
    return b != nullptr ? b->rect.data() : nullptr;
}
KM_EXPORT const f32* bounds_component_system_get_position(bounds_component_system* system) {
    locked_state l;
    const bounds_store* b = bounds_of(l.state, system);
    return b != nullptr ? b->position.data() : nullptr;
}
KM_EXPORT const f32* bounds_component_system_get_extent(bounds_component_system* system) {
    locked_state l;
    const bounds_store* b = bounds_of(l.state, system);
    return b != nullptr ? b->extent.data() : nullptr;
}
KM_EXPORT const f32* bounds_component_system_get_scale(bounds_component_system* system) {
    locked_state l;
    const bounds_store* b = bounds_of(l.state, system);
    return b != nullptr ? b->scale.data() : nullptr;
}

// The size is both the bounds' width and height and the entity's extent.
KM_EXPORT void bounds_component_system_set_width_height(bounds_component_system* system, u16 entity,
                                                        f32 width, f32 height) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    b->rect[4u * entity + 2] = width;
    b->rect[4u * entity + 3] = height;
    b->extent[2u * entity] = width;
    b->extent[2u * entity + 1] = height;
    l.state->bounds_sets++;
}

// An entity's local coordinates start at the corner of its bounds.
KM_EXPORT void bounds_component_system_global_to_local_pos(bounds_component_system* system,
                                                           family_component_system*, u16 entity, f32* x,
                                                           f32* y) {
    locked_state l;
    const bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    if (x != nullptr) *x -= b->rect[4u * entity];
    if (y != nullptr) *y -= b->rect[4u * entity + 1];
}

// The setters change the bounds rectangle and keep the position, extent and scale arrays in step.
KM_EXPORT void bounds_component_system_set_x(bounds_component_system* system, u16 entity, f32 x) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    b->rect[4u * entity] = b->position[2u * entity] = x;
    l.state->bounds_sets++;
}
KM_EXPORT void bounds_component_system_set_y(bounds_component_system* system, u16 entity, f32 y) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    b->rect[4u * entity + 1] = b->position[2u * entity + 1] = y;
    l.state->bounds_sets++;
}
KM_EXPORT void bounds_component_system_add_x(bounds_component_system* system, u16 entity, f32 dx) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    b->rect[4u * entity] += dx;
    b->position[2u * entity] = b->rect[4u * entity];
    l.state->bounds_sets++;
}
KM_EXPORT void bounds_component_system_add_y(bounds_component_system* system, u16 entity, f32 dy) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    b->rect[4u * entity + 1] += dy;
    b->position[2u * entity + 1] = b->rect[4u * entity + 1];
    l.state->bounds_sets++;
}
KM_EXPORT void bounds_component_system_set_width(bounds_component_system* system, u16 entity, f32 width) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    b->rect[4u * entity + 2] = b->extent[2u * entity] = width;
    l.state->bounds_sets++;
}
KM_EXPORT void bounds_component_system_set_height(bounds_component_system* system, u16 entity, f32 height) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    b->rect[4u * entity + 3] = b->extent[2u * entity + 1] = height;
    l.state->bounds_sets++;
}
KM_EXPORT void bounds_component_system_set_bounds(bounds_component_system* system, u16 entity, f32 x, f32 y,
                                                  f32 width, f32 height) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    b->rect[4u * entity] = b->position[2u * entity] = x;
    b->rect[4u * entity + 1] = b->position[2u * entity + 1] = y;
    b->rect[4u * entity + 2] = b->extent[2u * entity] = width;
    b->rect[4u * entity + 3] = b->extent[2u * entity + 1] = height;
    l.state->bounds_sets++;
}
KM_EXPORT void bounds_component_system_set_pos(bounds_component_system* system, u16 entity, f32 x, f32 y) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    b->rect[4u * entity] = b->position[2u * entity] = x;
    b->rect[4u * entity + 1] = b->position[2u * entity + 1] = y;
    l.state->bounds_sets++;
}
KM_EXPORT void bounds_component_system_set_scale(bounds_component_system* system, u16 entity, f32 x_scale,
                                                 f32 y_scale) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, system);
    if (b == nullptr) return;
    b->scale[2u * entity] = x_scale;
    b->scale[2u * entity + 1] = y_scale;
    l.state->bounds_sets++;
}
// The module moves the entity inside its parent; here the call is only recorded (and not kept
// when there is no memory for it).
KM_EXPORT void bounds_component_system_contain_inside_parent_bounds(bounds_component_system* system,
                                                                    u16 entity, f32 horizontal_margin,
                                                                    f32 vertical_margin) {
    locked_state l;
    if (l.state == nullptr) return;
    sys_call_or("contain_inside_parent_bounds", false, [&] {
        l.state->contain_calls.push_back({system, entity, horizontal_margin, vertical_margin});
        return true;
    });
    record(*l.state, "contain_inside_parent_bounds");
}

KM_EXPORT void font_component_system_set_max_width(font_component_system*, u16 entity, f32 width) {
    locked_state l;
    if (l.state == nullptr) return;
    l.state->max_widths[entity] = width;
    record(*l.state, "font_set_max_width");
}

// 0, 0 without the state.
KM_EXPORT void input_component_system_last_mouse_xy(input_component_system* system, i32* x, i32* y) {
    locked_state l;
    const input_store* store = input_of(l.state, system);
    if (x != nullptr) *x = store != nullptr ? store->mouse_x : 0;
    if (y != nullptr) *y = store != nullptr ? store->mouse_y : 0;
}

// Without memory for an entry, it and the ones after it are not registered.
KM_EXPORT void input_component_system_register_input_responses(input_component_system* system,
                                                               ui_input_response_fn const* responses,
                                                               const char* const* names, const u8* flags,
                                                               u64 count) {
    if (responses == nullptr || names == nullptr) return;
    locked_state l;
    input_store* store = input_of(l.state, system);
    if (store == nullptr) return;
    sys_call_or("register_input_responses", false, [&] {
        for (u64 i = 0; i < count; ++i) {
            if (names[i] == nullptr) continue;
            input_response entry{responses[i], names[i], flags != nullptr ? flags[i] : (u8)0};
            bool replaced = false;
            for (input_response& r : store->responses)
                if (r.name == entry.name) {
                    r = entry;
                    replaced = true;
                }
            if (!replaced) store->responses.push_back(entry);
        }
        return true;
    });
}

// Runs the target response when one is set for this pass (outside the lock: it calls back into
// the module), else answers the set result; 0 without the state.
KM_EXPORT u8 input_component_system_process_input(input_component_system* system, const u8*, const u8*,
                                                  const u8*, const u8* mouse, const void* actions, u8 pass) {
    ui_input_response_fn function = nullptr;
    ui_canvas_response_context context{};
    u8 result;
    {
        locked_state l;
        if (l.state == nullptr) return 0;
        ui_standin& s = *l.state;
        s.inputs_processed++;
        result = s.input_result;
        const input_store* store = input_of(l.state, system);
        const input_response* target = store->target.empty() || store->target_pass != pass
                                           ? nullptr
                                           : find_response(store, store->target.c_str());
        if (target != nullptr && target->function != nullptr) {
            function = target->function;
            context.entity = store->target_entity;
            context.options = target->flags;
            context.mouse = mouse;
            context.actions = (const media_action_list*)actions;
            context.bounds = store->target_bounds;
            context.family = store->target_family;
            context.transitions = store->target_transitions;
            s.responses_called++;
        }
    }
    if (function == nullptr) return result;
    u8 out[2] = {0, 0};
    return function(&context, out) && out[0] != 0 ? 1 : 0;
}

KM_EXPORT void screenspace_component_system_create(const void*, entity_component_system* out) {
    fill_system(out, "SCREENSPACE_SYSTEM");
}
KM_EXPORT void widget_render_component_system_create(const void*, entity_component_system* out) {
    fill_system(out, "WIDGET_RENDER_SYSTEM");
}
KM_EXPORT void font_component_system_create(const void*, entity_component_system* out, const void*) {
    fill_system(out, "FONT_SYSTEM");
}

KM_EXPORT void input_component_system_create(const void*, entity_component_system* out) {
    if (out == nullptr) return;
    fill_system(out, "INPUT_SYSTEM", make_live<input_store>("INPUT_SYSTEM", &ui_standin::input_live));
}

// The element under the cursor that offers a tooltip, as the tests set it (none by default, and
// none without the state).
KM_EXPORT void input_component_system_get_current_tooltip(input_component_system*, u16* entity, u8* active,
                                                          const char** text) {
    locked_state l;
    const ui_standin* s = l.state;
    const bool shown = s != nullptr && s->tooltip_active != 0;
    if (active != nullptr) *active = shown ? s->tooltip_active : 0;
    if (entity != nullptr) *entity = shown ? s->tooltip_entity : 0;
    if (text != nullptr) *text = shown && s->tooltip_has_text ? s->tooltip_text.c_str() : nullptr;
    if (l.state != nullptr) record(*l.state, "get_current_tooltip");
}

KM_EXPORT void input_component_system_clear_locks(input_component_system*) {
    locked_state l;
    if (l.state == nullptr) return;
    l.state->clear_locks++;
    record(*l.state, "clear_locks");
}

KM_EXPORT void widget_render_component_system_render(widget_render_component_system*, u32) {
    locked_state l;
    if (l.state == nullptr) return;
    l.state->widget_renders++;
    record(*l.state, "widget_render");
}

KM_EXPORT void font_component_system_render(font_component_system*, u32) {
    locked_state l;
    if (l.state == nullptr) return;
    l.state->font_renders++;
    record(*l.state, "font_render");
}

KM_EXPORT void screenspace_component_system_set_view(screenspace_component_system*, u32 use_overworld,
                                                     const f32* matrix, u64 ui_scale, u32 width, u32 height) {
    locked_state l;
    if (l.state == nullptr) return;
    ui_standin& s = *l.state;
    s.views++;
    s.view_overworld = use_overworld;
    if (matrix != nullptr) std::memcpy(s.view_matrix, matrix, sizeof(s.view_matrix));
    s.view_ui_scale = ui_scale;
    s.view_width = width;
    s.view_height = height;
    record(s, "screenspace_set_view");
}

// ---- hooks for tests ----

// The shared bounds are made anew only when there is memory for it; they are kept otherwise.
KM_EXPORT void standin_ui_reset() {
    locked_state l;
    if (l.state == nullptr) return;
    ui_standin& s = *l.state;
    s.calls = 0;
    s.tooltip_active = 0;
    s.tooltip_entity = 0;
    s.tooltip_has_text = false;
    s.tooltip_text.clear();
    s.clear_locks = s.widget_renders = s.font_renders = s.views = 0;
    s.bounds_sets = s.inputs_processed = s.responses_called = 0;
    s.input_result = 0;
    sys_call_or("standin_ui_reset", false, [&s] {
        s.shared_bounds = bounds_store{};
        return true;
    });
    s.shared_input = input_store{};
    std::fill(s.max_widths.begin(), s.max_widths.end(), 0.0f);
    s.contain_calls.clear();
    s.observer = nullptr;
}

KM_EXPORT void standin_ui_bounds_set(const void* bounds_system, u16 entity, const f32* rect,
                                     const f32* position, const f32* scale, const f32* extent) {
    locked_state l;
    bounds_store* b = bounds_of(l.state, bounds_system);
    if (b == nullptr) return;
    if (rect != nullptr) std::memcpy(&b->rect[4u * entity], rect, 4 * sizeof(f32));
    if (position != nullptr) std::memcpy(&b->position[2u * entity], position, 2 * sizeof(f32));
    if (scale != nullptr) std::memcpy(&b->scale[2u * entity], scale, 2 * sizeof(f32));
    if (extent != nullptr) std::memcpy(&b->extent[2u * entity], extent, 2 * sizeof(f32));
}

KM_EXPORT void standin_ui_set_last_mouse(const void* input_system, i32 x, i32 y) {
    locked_state l;
    input_store* store = input_of(l.state, input_system);
    if (store == nullptr) return;
    store->mouse_x = x;
    store->mouse_y = y;
}

KM_EXPORT f32 standin_ui_font_max_width(u16 entity) {
    locked_state l;
    return l.state != nullptr ? l.state->max_widths[entity] : 0.0f;
}

KM_EXPORT u64 standin_ui_contain_calls(standin_ui_contain_call* out, u64 capacity) {
    locked_state l;
    if (l.state == nullptr) return 0;
    const std::vector<standin_ui_contain_call>& calls = l.state->contain_calls;
    for (u64 i = 0; i < calls.size() && i < capacity; ++i)
        out[i] = calls[i];
    return calls.size();
}

KM_EXPORT void standin_ui_input_target(const void* input_system, const char* name, u16 entity, u8 pass,
                                       bounds_component_system* bounds, family_component_system* family,
                                       transition_component_system* transitions) {
    locked_state l;
    input_store* store = input_of(l.state, input_system);
    if (store == nullptr) return;
    const bool named = sys_call_or("standin_ui_input_target", false, [&] {
        store->target = name != nullptr ? name : "";
        return true;
    });
    if (!named) store->target.clear();
    store->target_entity = entity;
    store->target_pass = pass;
    store->target_bounds = bounds;
    store->target_family = family;
    store->target_transitions = transitions;
}

KM_EXPORT void standin_ui_set_input_result(u8 consumed) {
    locked_state l;
    if (l.state != nullptr) l.state->input_result = consumed;
}

KM_EXPORT u8 standin_ui_call_response(const void* input_system, const char* name,
                                      const ui_canvas_response_context* context, u8 out[2]) {
    ui_input_response_fn function = nullptr;
    {
        locked_state l;
        const input_response* r = find_response(input_of(l.state, input_system), name);
        if (r == nullptr || r->function == nullptr) return 2;
        function = r->function;
    }
    u8 scratch[2] = {0, 0};
    return function(context, out != nullptr ? out : scratch) ? 1 : 0;
}

KM_EXPORT u8 standin_ui_response_flags(const void* input_system, const char* name) {
    locked_state l;
    const input_response* r = find_response(input_of(l.state, input_system), name);
    return r != nullptr ? r->flags : 0;
}

KM_EXPORT void standin_ui_set_tooltip_active(u8 active) {
    locked_state l;
    if (l.state != nullptr) l.state->tooltip_active = active;
}

// The element get_current_tooltip reports while a tooltip is active, with its own text (null: none;
// also none when there is no memory for the text).
KM_EXPORT void standin_ui_set_tooltip_element(u16 entity, const char* text) {
    locked_state l;
    if (l.state == nullptr) return;
    ui_standin& s = *l.state;
    s.tooltip_entity = entity;
    s.tooltip_has_text = text != nullptr && sys_call_or("standin_ui_set_tooltip_element", false, [&] {
                             s.tooltip_text = text;
                             return true;
                         });
}

KM_EXPORT void standin_ui_set_observer(void (*observer)(const char* entry)) {
    locked_state l;
    if (l.state != nullptr) l.state->observer = observer;
}

// All zero without the state.
KM_EXPORT void standin_ui_counts_get(standin_ui_counts* out) {
    locked_state l;
    *out = standin_ui_counts{};
    if (l.state == nullptr) return;
    const ui_standin& s = *l.state;
    out->clear_locks = s.clear_locks;
    out->widget_renders = s.widget_renders;
    out->font_renders = s.font_renders;
    out->views = s.views;
    out->view_overworld = s.view_overworld;
    std::memcpy(out->view_matrix, s.view_matrix, sizeof(out->view_matrix));
    out->view_ui_scale = s.view_ui_scale;
    out->view_width = s.view_width;
    out->view_height = s.view_height;
    out->bounds_sets = s.bounds_sets;
    out->inputs_processed = s.inputs_processed;
    out->responses_called = s.responses_called;
}
