// The tooltip panel: which text to show, which lines are visible, where the panel goes.
#include "orfl/media/ui/tooltip_entities.h"

#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/ui/media_ui_part.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/base/property_value.h"

namespace {

// The low 16 bits of the name hash, used as the key of the parent entry that create_child attaches
// to each new entity.
constexpr u16 FAMILY_SET_PARENT_KEY = (u16)(core_name_hash("FAMILY_SET_PARENT") & 0xFFFF);
// Longest chain text kept; a longer result is cut at the last byte, which is forced to zero after
// evaluation.
constexpr u64 CHAIN_BUFFER_SIZE = 8192;
// At most three texts per frame: the two cached chain texts and the element's own text.
constexpr u32 MAX_LINES = 3;
// Vertical space between stacked lines. It is added after every enabled line except the one at
// index 0, so no gap trails the stack.
constexpr f32 LINE_GAP = 8.0f;

u64 hash_of(const char* text) {
    return km_hash(text, std::strlen(text));
}

bool has_text(const char* text) {
    return text != nullptr && text[0] != 0;
}

bounds_component_system* bounds_of(media_ui_world* w) {
    return (bounds_component_system*)&w->systems.bounds;
}

const family_info* family_rows(media_ui_world* w) {
    return g_entity_api.family_component_system_get_family_info((family_component_system*)&w->systems.family,
                                                                0, 0);
}

// One entity from the entity file with the hash, made a child of `parent`.
u16 create_child(media_ui_world* w, u64 file_hash, u16 parent) {
    // A local copy, because the component entry below holds only its address, which must stay
    // valid until create_entity returns.
    u16 parent_id = parent;
    component_entry entry{FAMILY_SET_PARENT_KEY, 2, 0, &parent_id};
    // Two create records: the first names the entity file by hash, the second carries the single
    // parent entry.
    entity_create_record records[2];
    std::memset(records, 0, sizeof(records));
    records[0].template_hash = file_hash;
    records[1].entries = &entry;
    records[1].entry_count = 1;
    return g_entity_api.entity_entity_manager_create_entity(w->manager, records, 2, 0);
}

void set_enabled(media_ui_world* w, u16 entity, u8 flag) {
    // Entity 0 stands for none, for example a panel that was never created; the manager is not
    // called for it.
    if (entity == 0) return;
    g_entity_api.entity_entity_manager_enable_entities(w->manager, &entity, 1, 0, &flag);
}

// Grows the hover time while the cursor rests within 2 units, else restarts it at the cursor.
// The differences are taken in 64 bits: the unset position minus a negative one does not fit 32.
void cursor_timer(tooltip_state* t, f64 dt, i32 x, i32 y) {
    // Example: last (10,10) and cursor (12,9) give dx -2 and dy 1, so the time grows; cursor
    // (13,10) gives dx -3, so the time restarts and (13,10) becomes the last position.
    const i64 dx = (i64)t->last_x - x, dy = (i64)t->last_y - y;
    if (dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2) {
        t->hover_time += dt;
    } else {
        t->hover_time = 0.0;
        t->last_x = x;
        t->last_y = y;
    }
}

// The UI element's two chains into the cached texts; a failed chain keeps its text.
void refresh_cached_texts(tooltip_state* t, u16 element, const char* const* names, u64 count) {
    // Chain i fills cached_texts[i]. The same chain_state value is passed to both calls, in this
    // order.
    static const char* const chains[2] = {"tooltip_0", "tooltip_1"};
    char buffer[CHAIN_BUFFER_SIZE];
    u64 chain_state = 0;
    media_ui_world* w = t->ui_world;
    for (u32 i = 0; i < 2; ++i) {
        if (!g_entity_api.string_component_system_evaluate_chains_explicit(&w->systems.string, &element, 1,
                                                                           chains[i], names, count, buffer,
                                                                           sizeof(buffer), &chain_state))
            continue;
        // Terminates the buffer even when the evaluation filled it to the end.
        buffer[sizeof(buffer) - 1] = 0;
        small_string_destroy(&t->cached_texts[i]);
        small_string_init_cstr(&t->cached_texts[i], buffer);
    }
}

void empty_text(small_string* s) {
    small_string_destroy(s);
    small_string_init(s);
}

} // namespace

void tooltip_state_init(tooltip_state* t) {
    // The zero fill must come before the small_string_init calls, or it would wipe the initialized
    // strings.
    std::memset((void*)t, 0, sizeof(*t));
    // Hover time, in the units of dt, before the second and third texts of a hovered element
    // appear.
    t->detail_delay = 0.5;
    t->enabled = 1;
    // No position: the panel is placed beside the cursor rather than in the fixed corner.
    t->last_x = TOOLTIP_NO_POSITION;
    t->last_y = TOOLTIP_NO_POSITION;
    small_string_init(&t->cached_texts[0]);
    small_string_init(&t->cached_texts[1]);
}

void tooltip_state_release(tooltip_state* t) {
    small_string_destroy(&t->cached_texts[0]);
    small_string_destroy(&t->cached_texts[1]);
    core_array_destroy(&t->lines);
}

void tooltip_line_copy_construct(tooltip_line* destination, const tooltip_line* source) {
    small_string_copy_construct(&destination->line_text, &source->line_text);
    destination->line_entity = source->line_entity;
    destination->line_enabled = source->line_enabled;
}

// Both enable and disable act only on a change of line_enabled, so the entity manager is called
// once per switch and not every frame.
void tooltip_line_enable(tooltip_line* line, media_ui_world* w) {
    if (line->line_enabled) return;
    set_enabled(w, line->line_entity, 1);
    line->line_enabled = 1;
}

void tooltip_line_disable(tooltip_line* line, media_ui_world* w) {
    if (!line->line_enabled) return;
    set_enabled(w, line->line_entity, 0);
    line->line_enabled = 0;
}

// Type, type hash and count must all match first. Type 11 compares as strings, with null read as
// "". Type 0 is always equal. Otherwise count times the element size bytes are compared.
u8 property_value_equals(const property_value* a, const property_value* b) {
    if (a->type != b->type || a->type_hash != b->type_hash || a->count != b->count) return 0;
    if (a->type == 11) {
        const char* x = property_value_get_string(a);
        const char* y = property_value_get_string(b);
        return std::strcmp(x != nullptr ? x : "", y != nullptr ? y : "") == 0 ? 1 : 0;
    }
    if (a->type == 0) return 1;
    const u64 length = (u64)a->count * property_value_element_size(a->type);
    if (length == 0) return 1;
    // A single element is compared in the payload field's own bytes; more elements are compared
    // through the payload as a pointer, and two null pointers count as equal.
    if (a->count == 1) return std::memcmp(&a->payload, &b->payload, length) == 0 ? 1 : 0;
    const void* x = (const void*)(uintptr_t)a->payload;
    const void* y = (const void*)(uintptr_t)b->payload;
    if (x == nullptr || y == nullptr) return x == y ? 1 : 0;
    return std::memcmp(x, y, length) == 0 ? 1 : 0;
}

void tooltip_entities_create(tooltip_state* t, media_ui_world* w, const char* background_file,
                             const char* line_file, u16 layer_entity) {
    t->ui_world = w;
    t->line_file_hash = hash_of(line_file);
    t->background_entity = create_child(w, hash_of(background_file), layer_entity);
    // The new entity is committed before the ids and family rows are read for the descendant
    // search below.
    g_entity_api.entity_entity_manager_commit_pending(w->manager, 0);

    const hashed_name* ids = nullptr;
    g_entity_api.id_component_system_get_ids(&w->systems.id, &ids);
    u16 text_area = 0;
    // The text area is the background's descendant whose id hash is TOOLTIP_TEXT_HERE; it stays 0
    // when none is found.
    if (t->background_entity != 0)
        family_find_descendant_by_hash(family_rows(w), t->background_entity, ids,
                                       hash_of("TOOLTIP_TEXT_HERE"), &text_area);
    t->text_area_entity = text_area;

    // Without a text area the lines go straight into the panel, which then has no room around them.
    const f32* bounds = g_ui_api.bounds_component_system_get_bounds(bounds_of(w));
    if (bounds != nullptr && text_area != 0) {
        // Bounds hold four floats per entity: x, y, width, height. Example: background x 0 width
        // 300 and text area x 12 width 270 give pad_right 300 - 282 = 18.
        const f32* tb = bounds + 4u * text_area;
        const f32* b = bounds + 4u * t->background_entity;
        t->text_x = tb[0];
        t->text_y = tb[1];
        t->pad_right = (b[0] + b[2]) - (tb[0] + tb[2]);
        t->pad_bottom = (b[1] + b[3]) - (tb[1] + tb[3]);
    }
    // The panel starts hidden; shown mirrors its enabled state, so update toggles it only on a
    // change.
    t->shown = 0;
    set_enabled(w, t->background_entity, 0);
}

void tooltip_entities_update(void* object, f64 dt, i32 cursor_x, i32 cursor_y, u8 input_active, i32 ui_width,
                             i32 ui_height, const char* const* query_names, u64 query_count) {
    tooltip_state* t = (tooltip_state*)object;
    media_ui_world* w = t->ui_world;
    if (w == nullptr) return; // the panel does not exist yet

    // 1-4: the texts, their count and the timers.
    u16 element = 0;
    u8 has_tooltip = 0;
    const char* own_text = nullptr;
    g_ui_api.input_component_system_get_current_tooltip((input_component_system*)&w->systems.input, &element,
                                                        &has_tooltip, &own_text);
    const char* texts[MAX_LINES] = {nullptr, nullptr, nullptr};
    u32 n = 0;
    bool detail_delay = true;
    // A hovered element with a tooltip, or no media part at all. With neither a tooltip nor media,
    // identity stays zeroed and no text is shown.
    if (has_tooltip || t->media == nullptr) {
        property_value identity{};
        if (has_tooltip) {
            identity.type = 2;
            identity.count = 1;
            identity.type_hash = w->type_hash;
            identity.payload = element;
            // A different element clears the cached texts. refresh_cached_texts keeps a text whose
            // chain fails, so without this the old element's text could stay on screen.
            if (!property_value_equals(&identity, &t->tooltip_owner)) {
                empty_text(&t->cached_texts[0]);
                empty_text(&t->cached_texts[1]);
            }
            refresh_cached_texts(t, element, query_names, query_count);
            texts[0] = small_string_cstr(&t->cached_texts[0]);
            texts[1] = small_string_cstr(&t->cached_texts[1]);
            texts[2] = has_text(own_text) ? own_text : nullptr;
            n = 3;
        }
        // Resetting the position places the panel beside the cursor and makes the next
        // cursor_timer call start from zero.
        t->last_x = TOOLTIP_NO_POSITION;
        t->last_y = TOOLTIP_NO_POSITION;
        // Hover time accumulates while the same owner stays; a new owner restarts it at 0 and
        // becomes the stored owner.
        if (property_value_equals(&identity, &t->tooltip_owner)) {
            t->hover_time += dt;
        } else {
            t->hover_time = 0.0;
            t->tooltip_owner = identity;
        }
    } else {
        const char* first = nullptr;
        const char* second = nullptr;
        command_ui_get_texts(&t->media->command_ui, &first, &second);
        if (has_text(first) || has_text(second)) {
            texts[0] = first;
            texts[1] = second;
            n = 2;
        } else {
            selection_state* selection = &t->media->selection;
            // A hovered entity uses selection texts 0 and 1; otherwise the tile texts 2 and 3,
            // which tile_tooltip_build writes.
            const u32 at = selection->hovered_entity != 0 ? 0 : 2;
            texts[0] = small_string_cstr(&selection->tooltip_texts[at]);
            texts[1] = small_string_cstr(&selection->tooltip_texts[at + 1]);
            n = has_text(texts[0]) || has_text(texts[1]) ? 2 : 0;
            detail_delay = false; // an entity's or a tile's lines show at once
        }
        // Only this branch runs the cursor timer. It stores a real cursor position, which sends
        // the panel to the fixed corner placement below.
        cursor_timer(t, dt, cursor_x, cursor_y);
    }
    // Example: three texts with hover_time 0.3 against a delay of 0.5 show only the first text;
    // from 0.5 on, all three show.
    if (detail_delay && n >= 2 && t->hover_time < t->detail_delay) n = 1;
    // While input is inactive no line is shown, so nothing becomes visible and the panel hides.
    const u32 shown_count = input_active ? n : 0;

    // 6-8: lines.
    const u16 parent = t->text_area_entity != 0 ? t->text_area_entity : t->background_entity;
    // Lines are created on demand and never removed; surplus lines are only disabled further down.
    while (t->lines.count < shown_count) {
        tooltip_line line{};
        small_string_init(&line.line_text);
        line.line_entity = create_child(w, t->line_file_hash, parent);
        line.line_enabled = 1;
        core_array_push(&t->lines, &line);
        small_string_destroy(&line.line_text);
    }
    for (u32 i = 0; i < shown_count; ++i) {
        tooltip_line* line = &t->lines.data[i];
        // An empty text disables its line but keeps the entity for later frames.
        if (!has_text(texts[i])) {
            tooltip_line_disable(line, w);
            continue;
        }
        tooltip_line_enable(line, w);
        // The font component is updated only when the string differs from the line's stored copy.
        if (std::strcmp(texts[i], small_string_cstr(&line->line_text)) != 0) {
            small_string_destroy(&line->line_text);
            small_string_init_cstr(&line->line_text, texts[i]);
            g_ui_api.font_component_system_set_entity_text((font_component_system*)&w->systems.font,
                                                           line->line_entity, 8, 0,
                                                           small_string_cstr(&line->line_text));
        }
    }
    for (u32 i = shown_count; i < t->lines.count; ++i)
        tooltip_line_disable(&t->lines.data[i], w);

    // 9: stack the enabled lines upwards from the last one.
    bool visible = false;
    f32 width = 0.0f, offset = 0.0f;
    const f32* bounds = g_ui_api.bounds_component_system_get_bounds(bounds_of(w));
    // A cursor outside the UI positions no line, so visible stays false and the panel hides.
    if (bounds != nullptr && cursor_x >= 0 && cursor_x < ui_width && cursor_y >= 0 && cursor_y < ui_height) {
        for (u32 i = t->lines.count; i > 0; --i) {
            const tooltip_line& line = t->lines.data[i - 1];
            if (!line.line_enabled) continue;
            const f32 line_width = bounds[4u * line.line_entity + 2];
            const f32 line_height = bounds[4u * line.line_entity + 3];
            g_ui_api.bounds_component_system_set_pos(bounds_of(w), line.line_entity, 0.0f, offset);
            visible = true;
            offset += line_height;
            if (i - 1 != 0) offset += LINE_GAP;
            if (line_width > width) width = line_width;
        }
    }

    // 10-11: show or hide the panel and place it.
    const u8 show = visible && t->enabled ? 1 : 0;
    if (show != t->shown) {
        set_enabled(w, t->background_entity, show);
        t->shown = show;
    }
    if (!show || t->background_entity == 0) return;
    // Width is the left inset plus the widest line plus the right padding; height is the stacked
    // offset plus the top inset and bottom padding.
    const f32 panel_width = t->pad_right + t->text_x + width;
    const f32 panel_height = offset + (t->pad_bottom + t->text_y);
    f32 x, y;
    if (t->last_x == TOOLTIP_NO_POSITION) {
        // Beside the cursor, or left of it when it would leave the UI; above it when there is room.
        x = (f32)cursor_x + 32.0f;
        // Example: ui_width 1920, cursor_x 1800 and panel_width 300 give x 1832. Since 2132
        // reaches 1920, x becomes 1500.
        if (panel_width + x >= (f32)ui_width) x = (f32)cursor_x - panel_width;
        y = (f32)cursor_y - panel_height - 24.0f;
        // Example: cursor_y 100 and panel_height 200 give y -124, so the panel goes to cursor_y -
        // 24 = 76 or ui_height - 224, whichever is smaller.
        if (y < 0.0f) {
            const f32 below = (f32)cursor_y - 24.0f, bottom = (f32)ui_height - panel_height - 24.0f;
            y = below < bottom ? below : bottom;
        }
    } else {
        // The fixed place for entity and tile texts: 20 units from the right edge of the UI and 30
        // units from its top.
        x = (f32)ui_width - panel_width - 20.0f;
        y = 30.0f;
    }
    g_ui_api.bounds_component_system_set_bounds(bounds_of(w), t->background_entity, x, y, panel_width,
                                                panel_height);
}
