// The outliner panels: the six lists rebuilt from the sections' placement options and the
// current view's lists applied to the UI entities (parent panel, order, enabled).
#include "orfl/media/ui/outliner.h"

#include <cstring>
#include <utility>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/text.h"
#include "orfl/media/ui/media_ui_part.h"
#include "api/outside_api.h"
#include "orfl/media/ui/family_search.h"

// The section names serve three purposes. Each is the suffix of its placement option, and its hash
// finds its UI entity under the master entity. Their order fixes the order of the default keys.
const char* const outliner_sections[OUTLINER_SECTION_COUNT] = {"ALERTS",    "DWARVES",     "CAVE_MISSIONS",
                                                               "BUILDINGS", "OW_MISSIONS", "OW_LOCATIONS"};

namespace {

// Each view has three lists, so the overworld view's lists start at index 3, and index 3 also
// marks the overworld view while a placement text is read.
constexpr u64 VIEW_LISTS = 3; // left, right, hidden
// The letter of a list's position within a view. D names the hidden list, whose sections are
// disabled when applied.
const char* const PLACEMENT_LETTERS[VIEW_LISTS] = {"L", "R", "D"};
constexpr u32 RELATION_PARENT = 2;
constexpr u32 RELATION_TO_END = 0;
// Default rows take keys 1000, 1001, 1002 and so on, two per section, so they sort after any
// placement read from an option whose positions are below 1000.
constexpr u64 DEFAULT_KEY_START = 1000;
constexpr u64 PLACEMENT_BYTES = 32;

typedef core_array<outliner_section_row> row_list;

// Default placement (list index within a view) in the cave and the overworld view.
struct default_placement {
    u8 cave;
    u8 overworld;
};
// Example: CAVE_MISSIONS gives {0, 2}. It is pushed as a row into list 0 (cave, left) and list 5
// (overworld, hidden).
default_placement default_of(const char* section) {
    if (std::strcmp(section, "CAVE_MISSIONS") == 0) return {0, 2};
    if (std::strcmp(section, "OW_MISSIONS") == 0) return {2, 0};
    return {1, 1};
}

// The handle's option stays null when no option has that name, and callers check it. The name is
// cut to 63 characters and always terminated.
command_option_handle find_option(const char* section) {
    char name[64];
    const u64 n = sys_snprintf(name, sizeof(name) - 1, "playfront-ol-%w", section);
    name[n < sizeof(name) - 1 ? n : sizeof(name) - 1] = 0;
    command_option_handle handle{nullptr};
    command_option_find(&handle, name);
    return handle;
}

// The part of one view: the letter and position of the first list (of that view) holding the
// section, or nothing when none does (read back, an empty part places the section nowhere).
u64 write_part(char* out, u64 room, const outliner_list* lists, const char* section, const char* tail) {
    // Lists are scanned left, right, hidden, and the first match wins. Example: DWARVES at index 2
    // of the cave view's right list writes "R2" ahead of the tail.
    for (u64 k = 0; k < VIEW_LISTS; ++k) {
        const u32 n = small_vector_size(&lists[k]);
        const char* const* names = small_vector_data(&lists[k]);
        for (u32 i = 0; i < n; ++i)
            if (names[i] != nullptr && std::strcmp(names[i], section) == 0)
                return sys_snprintf(out, room, "%s%lu%s", PLACEMENT_LETTERS[k], (u64)i, tail);
    }
    return sys_snprintf(out, room, "%s", tail);
}

// The text is the cave part, then "O", then the overworld part. Example: position 0 in the cave
// left list and position 1 in the overworld hidden list gives "L0OD1". A section without an option
// is not saved.
void save_placements(media_ui_part* state) {
    for (const char* section : outliner_sections) {
        char text[PLACEMENT_BYTES];
        // The formatter leaves no terminator when it fills its room: one byte is kept for it.
        u64 n = write_part(text, sizeof(text) - 1, state->outliner_lists, section, "O");
        // The count is clamped to the room, so the second part starts inside the buffer.
        if (n > sizeof(text) - 1) n = sizeof(text) - 1;
        u64 m = write_part(text + n, sizeof(text) - 1 - n, state->outliner_lists + VIEW_LISTS, section, "");
        if (n + m > sizeof(text) - 1) m = sizeof(text) - 1 - n;
        text[n + m] = 0;
        command_option_handle option = find_option(section);
        if (option.option == nullptr) continue;
        const char* values[1] = {text};
        command_option_values_release(command_option_set_values_cstr(&option, values, 1));
    }
}

void add_row(row_list* rows, u64 list, u64 key, u16 entity, const char* section) {
    const outliner_section_row row{key, entity, section};
    core_array_push(&rows[list], &row);
}

// Tracing "L0OD1": L adds a row to list 0 with key 0, O switches to the overworld lists, and D
// adds a row to list 3 + 2 = 5 with key 1. Other characters are skipped. A text may place a
// section in several lists, or in none.
void read_placement(row_list* rows, const char* text, u16 entity, const char* section) {
    u64 view = 0;
    for (const char* p = text; *p != 0;) {
        const char c = *p++;
        if (c == 'O') {
            view = VIEW_LISTS;
            continue;
        }
        const u64 role = c == 'L' ? 0 : c == 'R' ? 1 : c == 'D' ? 2 : VIEW_LISTS;
        if (role == VIEW_LISTS) continue;
        const u64 key = sys_atou(p, 10, nullptr);
        while (*p >= '0' && *p <= '9')
            ++p;
        add_row(rows, view + role, key, entity, section);
    }
}

// Returns 0 when the family rows or the ids are missing, or when no descendant of root has the
// name's hash.
u16 find_entity(const family_info* family, u16 root, const hashed_name* ids, const char* name) {
    u16 found = 0;
    if (family == nullptr || ids == nullptr) return 0;
    family_find_descendant_by_hash(family, root, ids, km_hash(name, std::strlen(name)), &found);
    return found;
}

// Equal keys are ordered by entity id, so rows always have a fixed order.
bool row_less(const outliner_section_row& a, const outliner_section_row& b) {
    return a.sort_key < b.sort_key || (a.sort_key == b.sort_key && a.section_entity < b.section_entity);
}

} // namespace

void outliner_rows_sort(outliner_section_row* first, outliner_section_row* last) {
    // The smaller side recurses and the larger one loops, so the depth stays logarithmic.
    while (first < last) {
        // The middle row becomes the pivot at first. Rows less than it are gathered just behind
        // it, then the pivot is swapped to block_end, its final place.
        std::swap(first[0], first[(last - first) / 2]);
        outliner_section_row* block_end = first;
        for (outliner_section_row* r = first + 1; r <= last; ++r)
            if (row_less(*r, *first)) std::swap(*++block_end, *r);
        std::swap(*first, *block_end);
        if (block_end - first < last - block_end) {
            if (block_end > first) outliner_rows_sort(first, block_end - 1);
            first = block_end + 1;
        } else {
            if (block_end < last) outliner_rows_sort(block_end + 1, last);
            // The left side is empty here and the right side is sorted, so nothing is left to
            // sort.
            if (block_end == first) return;
            last = block_end - 1;
        }
    }
}

void outliner_refresh(media_ui_part* state, u8 save_first) {
    if (state == nullptr) return;
    // The lists still hold the current arrangement here, before they are emptied below, so they
    // are saved first.
    if (save_first) save_placements(state);

    const hashed_name* ids = nullptr;
    if (g_entity_api.id_component_system_get_ids != nullptr)
        g_entity_api.id_component_system_get_ids(&state->ui_world.systems.id, &ids);
    const family_info* family = nullptr;
    if (state->ui_family != nullptr && g_entity_api.family_component_system_get_family_info != nullptr)
        family = g_entity_api.family_component_system_get_family_info(state->ui_family, 0, 0);
    const u16 master = state->ui_world.master;

    // The names are pushed again from the rebuilt rows further down.
    for (outliner_list& list : state->outliner_lists)
        small_vector_resize(&list, 0);
    row_list rows[OUTLINER_LIST_COUNT] = {};
    u64 default_key = DEFAULT_KEY_START;
    for (const char* section : outliner_sections) {
        const command_option_handle option = find_option(section);
        const u16 entity = find_entity(family, master, ids, section);
        const char* text = nullptr;
        // Any string option decides the placement, even one that places the section nowhere. The
        // default is used only when the option is missing or holds no string.
        if (option.option != nullptr && command_option_try_get_string(&option, &text) && text != nullptr) {
            read_placement(rows, text, entity, section);
            continue;
        }
        const default_placement d = default_of(section);
        add_row(rows, d.cave, default_key, entity, section);
        add_row(rows, VIEW_LISTS + d.overworld, default_key + 1, entity, section);
        default_key += 2;
    }

    // The overworld view applies lists 3 to 5, and the cave view applies lists 0 to 2.
    const u64 view = state->watching_overworld != 0 ? VIEW_LISTS : 0;
    for (u64 k = 0; k < OUTLINER_LIST_COUNT; ++k) {
        if (rows[k].count > 1) outliner_rows_sort(rows[k].data, rows[k].data + rows[k].count - 1);
        // Hidden lists (2 and 5) go under the right panel but are disabled, since enable is 0 for
        // them.
        const char* panel_name = k % VIEW_LISTS == 0 ? "OUTLINER_LEFT" : "OUTLINER_RIGHT";
        const u16 panel = find_entity(family, master, ids, panel_name);
        // Lists of the other view are only rebuilt as names. Their entities are left untouched.
        const bool applied = k >= view && k < view + VIEW_LISTS;
        const u8 enable = k % VIEW_LISTS == 2 ? 0 : 1;
        for (u32 i = 0; i < rows[k].count; ++i) {
            const outliner_section_row& row = rows[k].data[i];
            // Every row's name is listed, even when its entity or panel was not found.
            small_vector_push(&state->outliner_lists[k], row.section_name);
            // A section or panel the UI tree lacks is not handed to the entity module as id 0.
            if (!applied || row.section_entity == 0 || panel == 0) continue;
            // Rows are applied in sorted order, each one parented to the panel and then given the
            // RELATION_TO_END relation.
            if (g_entity_api.family_component_system_set_relation != nullptr) {
                g_entity_api.family_component_system_set_relation(state->ui_family, row.section_entity, panel,
                                                                  RELATION_PARENT);
                g_entity_api.family_component_system_set_relation(state->ui_family, row.section_entity, 0,
                                                                  RELATION_TO_END);
            }
            if (g_entity_api.entity_entity_manager_enable_entities != nullptr)
                g_entity_api.entity_entity_manager_enable_entities(state->ui_manager, &row.section_entity, 1,
                                                                   0, &enable);
        }
    }
    // The lists keep only the section names, which point at outliner_sections, so the rows can be
    // freed.
    for (row_list& r : rows)
        array_free(&r);
}

// Destroys all six lists, so `lists` must point at OUTLINER_LIST_COUNT of them.
void outliner_lists_release(outliner_list* lists) {
    for (u64 k = 0; k < OUTLINER_LIST_COUNT; ++k)
        small_vector_destroy(&lists[k]);
}
