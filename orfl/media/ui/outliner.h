// The outliner: six sections arranged, per view (cave and overworld), in the left panel, the
// right panel or hidden. The arrangement lives in six lists of the media state and in the
// sections' placement options ("playfront-ol-<section>"), from which each refresh rebuilds it.
#pragma once

#include "core/array.h"
#include "km_sys/types.h"

struct media_ui_part;

// Lists 0-2: cave view left, right, hidden; 3-5 the same for the overworld view. The names point
// at the texts of outliner_sections.
constexpr u64 OUTLINER_LIST_COUNT = 6;
constexpr u64 OUTLINER_SECTION_COUNT = 6;
typedef small_vector<const char*, 32> outliner_list;

extern const char* const outliner_sections[OUTLINER_SECTION_COUNT];

struct outliner_section_row {
    u64 sort_key;
    u16 section_entity; // 0 when the section's UI entity was not found
    const char* section_name;
};

// With save_first the lists are first stored into the options; then the lists are rebuilt from
// the options (or the default placement) and the current view's lists are applied to the panels.
void outliner_refresh(media_ui_part* state, u8 save_first);
// Sorts [first, last] by ascending sort_key, then ascending section_entity.
void outliner_rows_sort(outliner_section_row* first, outliner_section_row* last);
// Frees the lists' heap storage (they are left empty).
void outliner_lists_release(outliner_list* lists);
