// Widget state of the ui module, headless: the input lock, widget texts (kept as UTF-32 code
// points), edit mode flags, splines and relayout requests, each per system record and entity.
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/text.h"
#include "km_sys/types.h"
#include "standin/ui/ui_hooks.h"

namespace {

using entity_key = std::pair<const void*, u16>;

// Every map is keyed by the system pointer, or by the system pointer and entity. The single mutex
// guards all members, so each exported function locks it before it reads or writes any of them.
// Entries are only ever removed by standin_ui_widget_reset.
struct widget_store {
    std::mutex mutex;
    std::map<const void*, u16> locks;
    std::map<entity_key, std::vector<u32>> texts;
    std::map<entity_key, u32> edit_flags;
    std::map<entity_key, std::vector<f32>> splines; // two floats per point
    std::map<entity_key, u64> relayouts;
    u64 text_sets = 0; // font_component_system_set_entity_text calls
    // The size argument of the latest font_component_system_set_entity_text call; zero until one
    // happens or after a reset.
    u32 last_text_size = 0;
};

widget_store& store() {
    // A function-local static, built on first use with thread-safe initialisation, so any exported
    // function may be the first caller.
    static widget_store s;
    return s;
}

} // namespace

KM_EXPORT u16 input_component_system_get_lock(input_component_system* system) {
    std::lock_guard<std::mutex> lock(store().mutex);
    const auto it = store().locks.find(system);
    // A system that never set a lock reads as 0, the same as one whose lock was set to 0.
    return it != store().locks.end() ? it->second : 0;
}

KM_EXPORT void input_component_system_set_lock(input_component_system* system, u16 entity) {
    std::lock_guard<std::mutex> lock(store().mutex);
    store().locks[system] = entity;
}

// The text as code points; a text that is not well-formed UTF-8 is kept up to its first fault.
KM_EXPORT void font_component_system_set_entity_text_only(font_component_system* system, u16 entity,
                                                          const char* text) {
    // Conversion runs before the lock is taken, so the mutex is held only for the map store. A
    // null text stores an empty vector, which get_entity_text reports as no text.
    std::vector<u32> code_points;
    if (text != nullptr) {
        // One slot per byte plus one is enough because UTF-8 never yields more code points than
        // bytes. For example, a 6-byte text gets 7 slots. The next resize keeps only as many as
        // sys_utf8_to_utf32 reports.
        code_points.resize(std::strlen(text) + 1);
        code_points.resize(sys_utf8_to_utf32(text, code_points.data(), code_points.size()));
    }
    std::lock_guard<std::mutex> lock(store().mutex);
    store().texts[{system, entity}] = std::move(code_points);
}

// The text with its size; counted so tests see when a text is given again.
KM_EXPORT void font_component_system_set_entity_text(font_component_system* system, u16 entity, u32 size, u32,
                                                     const char* text) {
    // The text is stored under its own lock first, then the counter and size under a second lock.
    // The unnamed u32 parameter is ignored.
    font_component_system_set_entity_text_only(system, entity, text);
    std::lock_guard<std::mutex> lock(store().mutex);
    store().text_sets++;
    store().last_text_size = size;
}

// The pointer stays valid until the entity's text changes.
KM_EXPORT void font_component_system_get_entity_text(font_component_system* system, u16 entity,
                                                     const u32** code_points, u32* count) {
    std::lock_guard<std::mutex> lock(store().mutex);
    const auto it = store().texts.find({system, entity});
    // An empty vector counts as no text, so a stored empty text yields a null pointer and a zero
    // count. Either out-parameter may be null and is then skipped.
    const bool has = it != store().texts.end() && !it->second.empty();
    if (code_points != nullptr) *code_points = has ? it->second.data() : nullptr;
    if (count != nullptr) *count = has ? (u32)it->second.size() : 0;
}

KM_EXPORT void edit_component_system_set_edit_mode_flags(entity_component_system* system, u16 entity,
                                                         u32 flags) {
    std::lock_guard<std::mutex> lock(store().mutex);
    // Overwrites any earlier flags for the entity; flags are not merged.
    store().edit_flags[{system, entity}] = flags;
}

KM_EXPORT void spline_component_system_set_spline(entity_component_system* system, u16 entity,
                                                  const f32* points, u64 point_count) {
    std::vector<f32> kept;
    // Reads point_count * 2 floats, so 3 points copy 6 floats. A null points stores an empty
    // spline whatever the count.
    if (points != nullptr) kept.assign(points, points + point_count * 2);
    std::lock_guard<std::mutex> lock(store().mutex);
    store().splines[{system, entity}] = std::move(kept);
}

KM_EXPORT void bounds_component_system_update_entity_and_children(bounds_component_system* system,
                                                                  u16 entity) {
    std::lock_guard<std::mutex> lock(store().mutex);
    // The first call creates the entry at 0 and makes it 1. Children are not recorded separately.
    store().relayouts[{system, entity}]++;
}

// ---- hooks for tests ----

KM_EXPORT void standin_ui_set_entity_text32(const void* font_system, u16 entity, const u32* code_points,
                                            u64 count) {
    std::lock_guard<std::mutex> lock(store().mutex);
    // Code points are stored as given, with no UTF-8 conversion. A null array stores an empty text
    // whatever count says, and that reads back as no text.
    std::vector<u32>& text = store().texts[{font_system, entity}];
    text.assign(code_points, code_points + (code_points != nullptr ? count : 0));
}

KM_EXPORT u8 standin_ui_widget_get(const void* system, u16 entity, standin_ui_widget* out) {
    std::lock_guard<std::mutex> lock(store().mutex);
    widget_store& s = store();
    *out = standin_ui_widget{};
    const entity_key key{system, entity};
    // Only edit flags, spline and relayouts decide the result; texts and locks are not consulted.
    bool any = false;
    if (const auto it = s.edit_flags.find(key); it != s.edit_flags.end()) {
        out->edit_flags = it->second;
        any = true;
    }
    if (const auto it = s.splines.find(key); it != s.splines.end()) {
        out->has_spline = 1;
        // spline_points is the float count halved, but at most the first eight floats are copied.
        // With 5 points, spline_points is 5 and spline holds only the first four.
        out->spline_points = it->second.size() / 2;
        for (u64 i = 0; i < it->second.size() && i < 8; ++i)
            out->spline[i] = it->second[i];
        any = true;
    }
    if (const auto it = s.relayouts.find(key); it != s.relayouts.end()) {
        out->relayouts = it->second;
        any = true;
    }
    return any ? 1 : 0;
}

KM_EXPORT void standin_ui_widget_reset() {
    std::lock_guard<std::mutex> lock(store().mutex);
    widget_store& s = store();
    s.locks.clear();
    s.texts.clear();
    s.edit_flags.clear();
    s.splines.clear();
    s.relayouts.clear();
    // Counters are cleared too, so standin_ui_entity_text_sets restarts at 0.
    s.text_sets = 0;
    s.last_text_size = 0;
}

KM_EXPORT u64 standin_ui_entity_text_sets(u32* last_size) {
    std::lock_guard<std::mutex> lock(store().mutex);
    // last_size is optional; the call count is returned either way.
    if (last_size != nullptr) *last_size = store().last_text_size;
    return store().text_sets;
}
