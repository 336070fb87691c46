// The UI entity under the mouse pointer, per input system record; tests set it.
#include <map>
#include <mutex>

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "standin/ui/ui_hooks.h"

namespace {

struct mouse_over_store {
    std::mutex mutex;
    std::map<const void*, u16> entities;
};

mouse_over_store& store() {
    static mouse_over_store s;
    return s;
}

} // namespace

KM_EXPORT u16 input_component_system_get_current_mouse_over_entity(input_component_system* system) {
    std::lock_guard<std::mutex> lock(store().mutex);
    const auto it = store().entities.find(system);
    return it != store().entities.end() ? it->second : 0;
}

KM_EXPORT void standin_ui_set_mouse_over(const void* input_system, u16 entity) {
    std::lock_guard<std::mutex> lock(store().mutex);
    store().entities[input_system] = entity;
}
