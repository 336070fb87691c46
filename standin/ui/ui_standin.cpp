// The ui module, headless: its systems are records that count what was asked of them.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "api/outside_types.h"
#include "standin/ui/ui_hooks.h"
#include "km_sys/types.h"

namespace {

struct ui_standin {
    std::mutex mutex;
    std::vector<std::string> log;
    u8 tooltip_active = 0;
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
    void (*observer)(const char* entry) = nullptr;
    ~ui_standin() {
        std::printf("STANDIN ui: calls=%zu systems=%llu views=%llu widget_renders=%llu font_renders=%llu\n",
                    log.size(), (unsigned long long)systems, (unsigned long long)views,
                    (unsigned long long)widget_renders, (unsigned long long)font_renders);
    }
};

ui_standin& standin() {
    static ui_standin s;
    return s;
}

void record(const std::string& entry) {
    ui_standin& s = standin();
    s.log.push_back(entry);
    if (s.observer != nullptr) s.observer(entry.c_str());
}

void fill_system(entity_component_system* out, const char* name) {
    if (out == nullptr) return;
    std::memset((void*)out, 0, sizeof(*out));
    std::snprintf(out->name.name, sizeof(out->name.name), "%s", name);
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().systems++;
    record(std::string("create ") + name);
}

} // namespace

KM_EXPORT void input_component_system_create(const void*, entity_component_system* out) {
    fill_system(out, "INPUT_SYSTEM");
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

KM_EXPORT void input_component_system_get_current_tooltip(input_component_system*, u32, u8* active, u32) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    if (active != nullptr) *active = standin().tooltip_active;
    record("get_current_tooltip");
}

KM_EXPORT void input_component_system_clear_locks(input_component_system*) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().clear_locks++;
    record("clear_locks");
}

KM_EXPORT void widget_render_component_system_render(widget_render_component_system*, u32) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().widget_renders++;
    record("widget_render");
}

KM_EXPORT void font_component_system_render(font_component_system*, u32) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().font_renders++;
    record("font_render");
}

KM_EXPORT void screenspace_component_system_set_view(screenspace_component_system*, u32 use_overworld,
                                                     const f32* matrix, u64 ui_scale, u32 width, u32 height) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    ui_standin& s = standin();
    s.views++;
    s.view_overworld = use_overworld;
    if (matrix != nullptr) std::memcpy(s.view_matrix, matrix, sizeof(s.view_matrix));
    s.view_ui_scale = ui_scale;
    s.view_width = width;
    s.view_height = height;
    record("screenspace_set_view");
}

// ---- hooks for tests ----

KM_EXPORT void standin_ui_reset() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    ui_standin& s = standin();
    s.log.clear();
    s.tooltip_active = 0;
    s.clear_locks = s.widget_renders = s.font_renders = s.views = 0;
    s.observer = nullptr;
}

KM_EXPORT void standin_ui_set_tooltip_active(u8 active) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().tooltip_active = active;
}

KM_EXPORT void standin_ui_set_observer(void (*observer)(const char* entry)) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().observer = observer;
}

KM_EXPORT void standin_ui_counts_get(standin_ui_counts* out) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    const ui_standin& s = standin();
    out->clear_locks = s.clear_locks;
    out->widget_renders = s.widget_renders;
    out->font_renders = s.font_renders;
    out->views = s.views;
    out->view_overworld = s.view_overworld;
    std::memcpy(out->view_matrix, s.view_matrix, sizeof(out->view_matrix));
    out->view_ui_scale = s.view_ui_scale;
    out->view_width = s.view_width;
    out->view_height = s.view_height;
}
