// The debug text panel: lines by category near the window's left edge, each a UI text over a dark
// rectangle under two panel roots. A cleared category keeps its entities and reuses them in order,
// so refilling it every sync frame creates nothing once its pool is large enough.
#include <cstring>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/bus.h"
#include "km_sys/hash.h"
#include "km_sys/text.h"
#include "media/media_runtime.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/dev_tools/dev_tools.h"
#include "orfl/media/dev_tools/ui_entity_parts.h"
#include "api/debug_menu.h"

namespace {

// Keeps per-category pools of text lines in four parallel arrays (categories, text_entities,
// background_entities, used_lines) that share one index, and finds a category by the hash of its
// name. Each added line takes the category's next pooled text and background pair, creating a pair
// only when the pool is used up, parents them to the two panel roots and stacks them downward by
// cursor_y. debug_text_panel_clear detaches a category's entities and resets its count and the
// shared cursor. debug_text_panel_layout places both roots, and debug_text_panel_create must run
// first to make them.
constexpr u64 LINE_LIMIT = 100; // a line is added while at most this many are in use
// Size of one line's copy, terminator included.
constexpr u64 LINE_CAPACITY = 256;
constexpr f32 LINE_HEIGHT = 20.0f;
constexpr u32 RELATION_SET_PARENT = 2;
constexpr u32 RELATION_DETACH = 1;

// UI_FONT_RAW_TEXT payload; its sizeof is passed as the component size, hence the assertion. Lines
// set every field but the font hash to 0.
struct raw_text {
    u64 font_hash;
    u64 reserved;
    f32 size;
    u32 flags;
};
static_assert(sizeof(raw_text) == 24);

// Entities are created with time 0; returns 0 when there is no UI manager or create hook.
u16 create_panel_entity(const debug_text_panel* panel, const component_entry* entries, u16 count) {
    const entity_create_record record{entries, count, {}, nullptr, 0, 0, {}};
    entity_manager* manager = panel->state->ui_world.manager;
    if (manager == nullptr || g_entity_api.entity_entity_manager_create_entity == nullptr) return 0;
    return g_entity_api.entity_entity_manager_create_entity(manager, &record, 1, 0);
}

// A zero-sized anchor under the debug layer root. add_line gives it to lines as their parent, and
// layout moves it.
u16 create_root(const debug_text_panel* panel) {
    u16 parent = panel->state->ui_layer_roots[MEDIA_UI_LAYER_DEBUG];
    ui_bounds_position position{0.0f, 0.0f, 3};
    ui_bounds_size size{0.0f, 0.0f};
    const component_entry entries[] = {
        {component_key_of("UI_WIDGET_RENDER"), 0, 0, nullptr},
        {component_key_of("FAMILY_SET_PARENT"), sizeof(parent), 0, &parent},
        {component_key_of("UI_BOUNDS_POSITION"), sizeof(position), 0, &position},
        {component_key_of("UI_BOUNDS_SIZE"), sizeof(size), 0, &size},
    };
    return create_panel_entity(panel, entries, 4);
}

// Where lines begin: right of the debug menu when it sits on the left.
f32 line_start(const debug_text_panel* panel) {
    return debug_menu_is_left_aligned(panel->menu) ? debug_menu_current_width(panel->menu) : 0.0f;
}

// Pushes one background and one text into the category's pools, so both pools keep the same length
// and one index addresses a pair. Neither gets a parent here; add_line sets it.
void create_line(debug_text_panel* panel, u64 category) {
    ui_bounds_position position{line_start(panel), panel->cursor_y, 3};
    ui_bounds_size size{0.0f, 0.0f};
    ui_color_entry colors[3];
    for (u8 slot = 0; slot < 3; ++slot)
        colors[slot] = {{0, 0, 0, 120}, slot};
    u64 bit_flags[2] = {0x800000, 0x800000};
    const component_entry background[] = {
        {component_key_of("UI_WIDGET_RENDER"), 0, 0, nullptr},
        {component_key_of("UI_BOUNDS_POSITION"), sizeof(position), 0, &position},
        {component_key_of("UI_BOUNDS_SIZE"), sizeof(size), 0, &size},
        {component_key_of("COLOR"), 5, 0, &colors[0]},
        {component_key_of("COLOR"), 5, 0, &colors[1]},
        {component_key_of("COLOR"), 5, 0, &colors[2]},
        {component_key_of("BITFLAG"), sizeof(bit_flags), 0, bit_flags},
    };
    core_array_push(&panel->background_entities.data[category], create_panel_entity(panel, background, 7));
    raw_text text{km_hash("debug", 5), 0, 0.0f, 0};
    const component_entry line[] = {
        {component_key_of("UI_FONT_RAW_TEXT"), sizeof(text), 0, &text},
        {component_key_of("UI_BOUNDS_POSITION"), sizeof(position), 0, &position},
        {component_key_of("UI_BOUNDS_SIZE"), sizeof(size), 0, &size},
    };
    core_array_push(&panel->text_entities.data[category], create_panel_entity(panel, line, 3));
}

// The category's index, or -1 when it never had a line.
i64 find_category(const debug_text_panel* panel, u64 hash) {
    // Linear search by hash alone, so two names with the same hash share one category.
    for (u32 i = 0; i < panel->categories.count; ++i) {
        if (panel->categories.data[i] == hash) return i;
    }
    return -1;
}

void set_relation(const debug_text_panel* panel, u16 entity, u16 parent, u32 relation) {
    if (panel->state->family != nullptr && g_entity_api.family_component_system_set_relation != nullptr)
        g_entity_api.family_component_system_set_relation(panel->state->family, entity, parent, relation);
}

} // namespace

void debug_text_panel_create(debug_text_panel* panel, media_property_part* state,
                             debug_menu_context* context) {
    panel->state = state;
    panel->menu = context;
    panel->background_root = create_root(panel);
    panel->text_root = create_root(panel);
}

void debug_text_panel_layout(debug_text_panel* panel, f64, i64) {
    media_property_part* state = panel->state;
    if (state == nullptr || state->ui_bounds == nullptr ||
        g_ui_api.bounds_component_system_set_pos == nullptr)
        return;
    render_statistics statistics;
    // Zeroed so that a missing device leaves the window height at 0.
    std::memset((void*)&statistics, 0, sizeof(statistics));
    if (state->gfx != nullptr && g_render_api.render_render_device_get_statistics != nullptr)
        g_render_api.render_render_device_get_statistics(state->gfx->device, &statistics);
    // x leaves a 20-pixel margin past the line start.
    const f32 x = line_start(panel) + 20.0f;
    // Unsigned, as the window height is: a window under 30 pixels puts the panel far down, not
    // at a negative y.
    const f32 y = (f32)(u32)(statistics.window_height - 30u);
    g_ui_api.bounds_component_system_set_pos(state->ui_bounds, panel->background_root, x, y);
    g_ui_api.bounds_component_system_set_pos(state->ui_bounds, panel->text_root, x, y);
}

void debug_text_panel_add_line(debug_text_panel* panel, const char* category, const char* text, u64 length) {
    if (panel->state == nullptr || category == nullptr || text == nullptr || length == 0) return;
    const u64 hash = km_hash(category, std::strlen(category));
    i64 index = find_category(panel, hash);
    // A new category appends an entry to all four parallel arrays at once, which keeps their
    // indices in step.
    if (index < 0) {
        core_array_push(&panel->categories, hash);
        core_array_push(&panel->text_entities, core_array<u16>{});
        core_array_push(&panel->background_entities, core_array<u16>{});
        core_array_push(&panel->used_lines, (u64)0);
        index = (i64)panel->categories.count - 1;
    }
    const u64 used = panel->used_lines.data[index];
    // Once the category is full, further lines are dropped until it is cleared.
    if (used > LINE_LIMIT) return;
    // The pool grows only when every pooled pair is in use; after a clear, the same entities are
    // reused in order.
    if (used == panel->background_entities.data[index].count) create_line(panel, (u64)index);
    const u16 background = panel->background_entities.data[index].data[used];
    const u16 line = panel->text_entities.data[index].data[used];
    panel->used_lines.data[index] = used + 1;

    // A line longer than the buffer is cut to 255 characters.
    char copy[LINE_CAPACITY];
    // Copies length - 1 characters, capped at 255: a length of 10 copies 9, and a length of 1
    // copies none.
    const u64 characters = length - 1 < LINE_CAPACITY - 1 ? length - 1 : LINE_CAPACITY - 1;
    std::memcpy(copy, text, characters);
    copy[characters] = 0;
    media_property_part* state = panel->state;
    hashed_name font_name;
    // The font system is looked up by name on every call.
    hashed_name_init(&font_name, "UI_FONT_SYSTEM");
    entity_component_system font{};
    if (state->ui_world.manager != nullptr && g_entity_api.entity_entity_manager_get_system != nullptr &&
        g_entity_api.entity_entity_manager_get_system(state->ui_world.manager, &font_name, &font) &&
        g_ui_api.font_component_system_set_entity_text != nullptr)
        g_ui_api.font_component_system_set_entity_text((font_component_system*)&font, line, 0, 0, copy);

    // Parenting on every call undoes the detach done by an earlier clear.
    set_relation(panel, background, panel->background_root, RELATION_SET_PARENT);
    set_relation(panel, line, panel->text_root, RELATION_SET_PARENT);
    // Width is a flat 10 pixels per unit of length, so a length of 30 gives 300.
    const f32 width = 10.0f * (f32)length;
    if (state->ui_bounds != nullptr && g_ui_api.bounds_component_system_set_bounds != nullptr) {
        g_ui_api.bounds_component_system_set_bounds(state->ui_bounds, background, 0.0f,
                                                    panel->cursor_y - 3.0f, width, LINE_HEIGHT);
        g_ui_api.bounds_component_system_set_bounds(state->ui_bounds, line, 0.0f, panel->cursor_y, width,
                                                    LINE_HEIGHT);
    }
    // cursor_y is shared by all categories, so their lines stack in one column.
    panel->cursor_y -= LINE_HEIGHT;
}

void debug_text_panel_clear(debug_text_panel* panel, const char* category) {
    if (category == nullptr) return;
    const i64 index = find_category(panel, km_hash(category, std::strlen(category)));
    if (index < 0) return;
    const core_array<u16>& lines = panel->text_entities.data[index];
    const core_array<u16>& backgrounds = panel->background_entities.data[index];
    for (u32 i = 0; i < lines.count; ++i)
        set_relation(panel, lines.data[i], 0, RELATION_DETACH);
    for (u32 i = 0; i < backgrounds.count; ++i)
        set_relation(panel, backgrounds.data[i], 0, RELATION_DETACH);
    panel->used_lines.data[index] = 0;
    // The cursor is shared, so this restarts the stacking for every category.
    panel->cursor_y = 0.0f;
}

void debug_text_panel_destroy(debug_text_panel* panel) {
    // Frees the four bookkeeping arrays.
    array_free(&panel->categories);
    array_of_arrays_destroy(&panel->text_entities);
    array_of_arrays_destroy(&panel->background_entities);
    array_free(&panel->used_lines);
}
