// The player's selection of presentation entities: click and drag-box selection, the cancel action,
// and the record that also carries the hover tooltip's texts. What is selected lives in the entity
// module as tags; the chains "DO_SELECT" and "DO_DESELECT_ALL" set and clear them.
#pragma once

#include "core/array.h"
#include "core/small_string.h"
#include "km_sys/types.h"
#include "media/media_input.h"
#include "orfl/media/entity_render/vector_types.h"

struct media_ui_part;
struct debug_menu_context;

// One per media state. Zero-filled, then constructed with the media state.
struct selection_state {
    media_ui_part* media;            // set by selection_debug_init
    small_vector<u16, 64> selected;  // the ids of the last selection_select, in order
    u16 hovered_entity;              // presentation entity under the cursor; 0: none
    small_string tooltip_texts[4];   // 0, 1: the hovered entity's; 2, 3: the map cell's
    small_string area_modifier_text; // modifier text of the biome area the cell tooltip read last
    u8 area_modifier_stamp;          // that area's stamp
    u8 drag_active;                  // 1 while a press of button 0 may become a drag box
    vector3 drag_start;              // world point at z = 6 under the cursor at the press
    u32 drag_release_count;          // input passes seen with the button up while dragging
};

// Debug-line sets (and debug-menu items of the same paths).
constexpr const char* SELECTION_LINES_BOUNDING = "GameGFX/Game/Show bounding volumes";
constexpr const char* SELECTION_LINES_SELECTED = "GameGFX/Game/Show selection volumes";
constexpr const char* SELECTION_LINES_FRUSTUM = "GameGFX/Game/Show selection frustum";

// Most ids a click or a box selects at once.
constexpr u64 SELECTION_MAX_IDS = 1024;
// Input passes with the button up after which a drag whose release was lost completes.
constexpr u32 SELECTION_LOST_RELEASE_PASSES = 5;

void selection_state_construct(selection_state* selection);
// Frees the list's and the texts' heap storage; the record is left constructed and empty.
void selection_state_destroy(selection_state* selection);

void selection_debug_init(selection_state* selection, media_ui_part* state, debug_menu_context* menu);
// Once a frame; the frame time and clock are not used.
void selection_debug_update(selection_state* selection, f64 dt, i64 time);
// Input handler of order 3 (object: the selection record). Reads the key record of the key message,
// the mouse record and the action list only.
u8 selection_on_input(void* object, const u8* message_1, const u8* key, const u8* message_2, const u8* mouse,
                      const media_action_list* actions);
bool selection_on_mouse(selection_state* selection, const u8* mouse);
// After every input message: completes a drag whose button release was not seen.
void selection_drag_update(selection_state* selection);
void selection_select(selection_state* selection, const u16* gfx_ids, u64 count);
void selection_deselect_all(selection_state* selection);
// The player characters inside the box spanned by start and end (at most max); box_ok is 0, and
// nothing is returned, when the box is smaller than 1 x 1.
u64 selection_query_box(selection_state* selection, u16* out, u64 max, const vector3* start,
                        const vector3* end, u8* box_ok);
