#include "standin/debug_menu/debug_menu.h"

#include <cstring>
#include <string>
#include <vector>

struct debug_menu_item {
    std::string path;
    std::string description;
    u8 kind;
    void* variable;
    debug_menu_change_fn on_change;
    const char* const* titles;
    const void* values;
    u32 value_count;
    u32 value_size;
    const char* const* preset_paths;
    const char* const* preset_values;
};

struct debug_menu_context {
    std::vector<debug_menu_item> items;
    i32 alignment = 1;
    f32 openness = 0.0f; // the menu is never opened in a headless run
};

constexpr f32 MENU_WIDTH = 500.0f;

bool debug_menu_is_left_aligned(const debug_menu_context* context) {
    return context != nullptr && context->alignment == 1;
}

f32 debug_menu_current_width(const debug_menu_context* context) {
    return context != nullptr ? MENU_WIDTH * context->openness : 0.0f;
}

void standin_debug_menu_set_layout(debug_menu_context* context, i32 alignment, f32 openness) {
    if (context == nullptr) return;
    context->alignment = alignment == -1 ? -1 : 1;
    context->openness = openness < 0.0f ? 0.0f : openness > 1.0f ? 1.0f : openness;
}

debug_menu_context* debug_menu_create(void) {
    return new debug_menu_context();
}

void debug_menu_destroy(debug_menu_context* context) {
    delete context;
}

static void add_item(debug_menu_context* context, debug_menu_item item) {
    if (context == nullptr) return;
    // A path added again replaces the earlier item, as a menu keeps one item per path.
    for (debug_menu_item& existing : context->items) {
        if (existing.path == item.path) {
            existing = item;
            return;
        }
    }
    context->items.push_back(item);
}

void debug_menu_add_bool_item(debug_menu_context* context, const char* path, const char* description,
                              u8* variable) {
    add_item(context, {path ? path : "", description ? description : "", DEBUG_MENU_BOOL, variable, nullptr,
                       nullptr, nullptr, 2, 1, nullptr, nullptr});
}

void debug_menu_add_item(debug_menu_context* context, u32, const char* path, const char* description,
                         debug_menu_change_fn on_change, void* variable, const char* const* titles,
                         const void* values, u32 value_count, u32 value_size) {
    add_item(context, {path ? path : "", description ? description : "", DEBUG_MENU_VALUES, variable,
                       on_change, titles, values, value_count, value_size, nullptr, nullptr});
}

void debug_menu_add_preset_item(debug_menu_context* context, const char* path, const char* const* item_paths,
                                const char* const* values, u32, u32 count) {
    add_item(context, {path ? path : "", "", DEBUG_MENU_PRESET, nullptr, nullptr, nullptr, nullptr, count, 0,
                       item_paths, values});
}

u32 standin_debug_menu_item_count(const debug_menu_context* context) {
    return context ? (u32)context->items.size() : 0;
}

bool standin_debug_menu_item(const debug_menu_context* context, u32 index, debug_menu_item_view* out) {
    if (context == nullptr || index >= context->items.size()) return false;
    const debug_menu_item& item = context->items[index];
    *out = {item.path.c_str(), item.description.c_str(), item.kind,   item.variable,
            item.value_count,  item.value_size,          item.titles, item.values,
            item.preset_paths, item.preset_values};
    return true;
}

i32 standin_debug_menu_find(const debug_menu_context* context, const char* path) {
    if (context == nullptr) return -1;
    for (size_t i = 0; i < context->items.size(); ++i) {
        if (context->items[i].path == path) return (i32)i;
    }
    return -1;
}

bool standin_debug_menu_choose(debug_menu_context* context, const char* path, u32 value) {
    const i32 index = standin_debug_menu_find(context, path);
    if (index < 0) return false;
    debug_menu_item& item = context->items[(size_t)index];
    if (item.kind == DEBUG_MENU_BOOL) {
        *(u8*)item.variable = value != 0 ? 1 : 0;
        return true;
    }
    if (item.kind != DEBUG_MENU_VALUES || value >= item.value_count || item.on_change == nullptr)
        return false;
    const u8* bytes = (const u8*)item.values + (u64)value * item.value_size;
    debug_menu_item_ref ref{item.variable};
    item.on_change(&ref, bytes);
    return true;
}
