// The layout system of the ui module, headless: the cell size set for each grid entity, and the
// cell each child has in a grid as tests place it (a child never placed is at (-1, -1)).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "api/outside_types.h"
#include "km_sys/no_throw.h"
#include "km_sys/types.h"

namespace {

struct layout_store {
    std::mutex mutex;
    std::map<u16, std::pair<i32, i32>> sizes;
    std::map<std::pair<u16, u16>, std::pair<i32, i32>> cells; // (grid, child) -> cell
};

layout_store* layout_of(const entity_component_system* record) {
    return record != nullptr ? (layout_store*)record->context : nullptr;
}

} // namespace

KM_EXPORT void layout_component_system_create(const void*, entity_component_system* out) {
    if (out == nullptr) return;
    std::memset((void*)out, 0, sizeof(*out));
    std::memcpy(out->name.name, "LAYOUT_SYSTEM", sizeof("LAYOUT_SYSTEM"));
    out->context = sys_call_or("LAYOUT_SYSTEM", (layout_store*)nullptr,
                               [] { return std::make_unique<layout_store>().release(); });
}

KM_EXPORT void layout_component_system_destroy(entity_component_system* record) {
    if (record == nullptr) return;
    delete layout_of(record);
    record->context = nullptr;
}

KM_EXPORT void layout_component_system_set_size(const entity_component_system* layout, u16 entity,
                                                const i32* cells) {
    layout_store* s = layout_of(layout);
    if (s == nullptr || cells == nullptr) return;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->sizes[entity] = {cells[0], cells[1]};
}

KM_EXPORT void layout_component_system_get_child_index(const entity_component_system* layout, u16 grid,
                                                       u16 entity, i32* cell) {
    if (cell == nullptr) return;
    cell[0] = cell[1] = -1;
    layout_store* s = layout_of(layout);
    if (s == nullptr) return;
    std::lock_guard<std::mutex> lock(s->mutex);
    const auto it = s->cells.find({grid, entity});
    if (it == s->cells.end()) return;
    cell[0] = it->second.first;
    cell[1] = it->second.second;
}

// Test hooks: place a child in a grid; read a grid's size (false when none was set).
KM_EXPORT void standin_ui_layout_place(const entity_component_system* layout, u16 grid, u16 entity, i32 x,
                                       i32 y) {
    layout_store* s = layout_of(layout);
    if (s == nullptr) return;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->cells[{grid, entity}] = {x, y};
}

KM_EXPORT bool standin_ui_layout_size(const entity_component_system* layout, u16 entity, i32* out) {
    layout_store* s = layout_of(layout);
    if (s == nullptr || out == nullptr) return false;
    std::lock_guard<std::mutex> lock(s->mutex);
    const auto it = s->sizes.find(entity);
    if (it == s->sizes.end()) return false;
    out[0] = it->second.first;
    out[1] = it->second.second;
    return true;
}
