// Selection: a click selects the best pick (clicked again on a stack, the next one), a drag box
// selects the player characters inside it, and the cancel action clears the selection. The tags and
// events are the business of the "DO_SELECT" and "DO_DESELECT_ALL" chains.
#include "orfl/media/ui/selection.h"

#include <cmath>
#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/ui/media_ui_part.h"
#include "orfl/media/entity_render/bounding.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/ui/picking.h"
#include "api/debug_menu.h"

namespace {

// Mouse record kind of button 0; selection_on_mouse ignores every kind other than this and
// MOUSE_KIND_MOVE.
constexpr u32 MOUSE_KIND_BUTTON_0 = 0;
// Height of the world plane on which cursor pixels are turned into points, both at the press and
// while dragging, so a box's two corners share one plane.
constexpr f32 DRAG_PLANE_Z = 6.0f;
// The smaller of the box's width and height must reach this many world units; a box of 0.5 x 3 is
// still too small.
constexpr f32 DRAG_MIN_SIZE = 1.0f;
// One colour for all four frustum lines, passed with a stride of 0 so each line reads the same
// value.
constexpr u32 LINE_COLOUR = 0xFFFFFFFFu;

// The text must be non-null and terminated; the hash covers its bytes without the terminator.
u64 hash_of(const char* text) {
    return km_hash(text, std::strlen(text));
}
// The tags and the action this part compares, hashed once.
struct names {
    u64 selectable = hash_of("SELECTABLE");
    u64 player_character = hash_of("PLAYER_CHARACTER");
    u64 selected = hash_of("CURRENTLY_SELECTED");
    u64 about_to_be_selected = hash_of("ABOUT_TO_BE_SELECTED");
    u64 cancel = hash_of("GAME_INPUT_CANCEL");
};
// The function-local static is built on the first call only, so each tag text is hashed once for
// the whole run.
const names& hashed() {
    static const names n;
    return n;
}

// The debug menu writes these; the frustum (the drag box the player sees) is on from the start.
u8 g_line_flags[3] = {0, 0, 1};
// Same order as g_line_flags: each set is bound to the flag at its index.
const char* const k_line_sets[3] = {SELECTION_LINES_BOUNDING, SELECTION_LINES_SELECTED,
                                    SELECTION_LINES_FRUSTUM};

// Every debug-line call is guarded by this: the system must exist and have a context.
bool has_debug_lines(const media_ui_part* state) {
    return state->debug_lines != nullptr &&
           ((const entity_component_system*)state->debug_lines)->context != nullptr;
}

void reset_lines(const media_ui_part* state, const char* set) {
    if (has_debug_lines(state) && g_entity_api.debugline_component_system_reset_lines != nullptr)
        g_entity_api.debugline_component_system_reset_lines(state->debug_lines, set);
}

// Drops the hover-preview tag from all entities that carry it; a drag re-tags whatever its box
// holds.
void clear_about_to_be_selected(const media_ui_part* state) {
    if (state->tags != nullptr && g_entity_api.tag_component_system_clear_tagged_entities_hash != nullptr)
        g_entity_api.tag_component_system_clear_tagged_entities_hash(state->tags,
                                                                     hashed().about_to_be_selected);
}

// The count is returned only when the query also gave a list, so a caller may index *out whenever
// the result is nonzero; without a tag system it is 0 with *out null.
u32 tagged(const media_ui_part* state, u64 tag, const u16** out) {
    *out = nullptr;
    if (state->tags == nullptr || g_entity_api.tag_component_system_query_tagged_entities_hash == nullptr)
        return 0;
    const u32 n = g_entity_api.tag_component_system_query_tagged_entities_hash(state->tags, tag, out);
    return *out != nullptr ? n : 0;
}

// The world point at z = 6 under a window pixel.
vector3 point_under(const media_ui_part* state, i32 x, i32 y) {
    f32 p[3] = {0, 0, 0};
    const i32 pixel[2] = {x, y};
    camera_screen_point_at_z(&state->camera, p, pixel, DRAG_PLANE_Z);
    return {p[0], p[1], p[2]};
}

// The result and the 256-byte scratch text are thrown away; only the chain's own effects on tags
// and events matter.
void evaluate(const media_ui_part* state, const char* chain, const property_value* self) {
    if (state->property == nullptr || g_entity_api.property_component_system_evaluate_chain_string == nullptr)
        return;
    property_value result{};
    char scratch[256];
    g_entity_api.property_component_system_evaluate_chain_string(state->property, chain, self, &result,
                                                                 scratch, sizeof(scratch));
}

// Ends a drag: a box of at least 1 x 1 replaces the selection with its player characters. Returns
// box_ok.
u8 complete_box(selection_state* selection, const vector3& end) {
    u16 ids[SELECTION_MAX_IDS];
    u8 box_ok = 0;
    const u64 n =
        selection_query_box(selection, ids, SELECTION_MAX_IDS, &selection->drag_start, &end, &box_ok);
    // box_ok is only ever 0 or 1, so drag_active ends at 0 either way and the drag is over.
    selection->drag_active = box_ok;
    if (box_ok == 1) {
        selection->drag_active = 0;
        selection_deselect_all(selection);
        // A box with no player characters in it still clears the selection.
        if (n != 0) selection_select(selection, ids, n);
    }
    return box_ok;
}

// Chooses among the picks and the one currently selected entity. Example: picks {7, 3, 9} with 3
// selected gives k = 1 and selects 9; with 9 selected, k = 2 wraps round to 7. Returns false only
// when nothing was picked and nothing new was selected.
bool take_click(selection_state* selection) {
    const media_ui_part* state = selection->media;
    u16 picks[SELECTION_MAX_IDS];
    const u64 n = selection_pick_entities(selection, picks, SELECTION_MAX_IDS, hashed().selectable,
                                          hashed().player_character);
    const u16* selected = nullptr;
    const u32 s = tagged(state, hashed().selected, &selected);
    // Nothing selected: the first pick, the best one, is taken.
    if (s == 0) {
        if (n == 0) return false;
        selection_select(selection, picks, 1);
        return true;
    }
    // Several selected: they are replaced by the first pick, or just cleared when the click hit
    // nothing.
    if (s > 1) {
        selection_deselect_all(selection);
        if (n != 0) selection_select(selection, picks, 1);
        return true;
    }
    const u16 only = selected[0];
    u64 k = n;
    // Stops at the first match, leaving k == n when the selected entity is not under the cursor.
    for (u64 i = 0; i < n && k == n; ++i)
        if (picks[i] == only) k = i;
    if (k == n) {
        selection_deselect_all(selection);
        if (n == 0) return false;
        selection_select(selection, picks, 1);
        return true;
    }
    // The only pick is already the selected one: the selection stays and the click still counts as
    // handled.
    if (n == 1) return true;
    // Clicking again on a stack steps through it in pick order and wraps around.
    const u16 next = picks[k + 1 < n ? k + 1 : 0];
    selection_deselect_all(selection);
    selection_select(selection, &next, 1);
    return true;
}

// Right-handed cross product; the plane normals below point by the order of the corners.
vector3 cross(const vector3& a, const vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

} // namespace

// The zero fill comes first so the drag, hover and stamp fields start at 0, then the list and
// texts get their own initial state; this must run before any other selection call.
void selection_state_construct(selection_state* selection) {
    std::memset((void*)selection, 0, sizeof(*selection));
    small_vector_init(&selection->selected);
    for (small_string& text : selection->tooltip_texts)
        small_string_init(&text);
    small_string_init(&selection->area_modifier_text);
}

// Each text is initialised again after being freed, so the record may be destroyed twice or used
// again.
void selection_state_destroy(selection_state* selection) {
    small_vector_destroy(&selection->selected);
    for (small_string& text : selection->tooltip_texts) {
        small_string_destroy(&text);
        small_string_init(&text);
    }
    small_string_destroy(&selection->area_modifier_text);
    small_string_init(&selection->area_modifier_text);
}

// A null list is accepted only with a count of 0. The chain runs before the ids are stored, and
// only once media is set. Example: 70000 ids are cut to 65535 for both.
void selection_select(selection_state* selection, const u16* gfx_ids, u64 count) {
    if (selection == nullptr || (gfx_ids == nullptr && count != 0)) return;
    if (count > 0xFFFF) count = 0xFFFF; // the value's count is 16 bits
    if (selection->media != nullptr) {
        property_value self{};
        property_value_set_entities(&self, gfx_ids, ENTITY_WORLD_GFX, count);
        evaluate(selection->media, "DO_SELECT", &self);
    }
    small_vector_assign(&selection->selected, gfx_ids, (u32)count);
}

// The chain is handed an empty value; the stored list is emptied whether or not media is set.
void selection_deselect_all(selection_state* selection) {
    if (selection == nullptr) return;
    if (selection->media != nullptr) {
        const property_value self{};
        evaluate(selection->media, "DO_DESELECT_ALL", &self);
    }
    small_vector_resize(&selection->selected, 0);
}

// A mouse record takes precedence over the key record; a key counts only on its press. Returns 1
// when handled, which for cancel means something was tagged selected.
u8 selection_on_input(void* object, const u8*, const u8* key, const u8*, const u8* mouse,
                      const media_action_list* actions) {
    selection_state* selection = (selection_state*)object;
    const media_ui_part* state = selection != nullptr ? selection->media : nullptr;
    if (state == nullptr || !state->game_state_complete) return 0;
    if (mouse != nullptr) return selection_on_mouse(selection, mouse) ? 1 : 0;
    if (key == nullptr || key[KEY_RECORD_PRESSED] == 0 || actions == nullptr || actions->actions == nullptr)
        return 0;
    bool consumed = false;
    for (u64 i = 0; i < actions->count; ++i) {
        if (actions->actions[i] != hashed().cancel) continue;
        const u16* selected = nullptr;
        // Checked again for each cancel entry, so a second cancel in the same list finds nothing
        // selected and does not count.
        if (tagged(state, hashed().selected, &selected) != 0) {
            selection_deselect_all(selection);
            consumed = true;
        }
    }
    return consumed ? 1 : 0;
}

// Over the overworld no world point is taken: p stays at the origin and any drag is cancelled, so
// a button event there can only be a click.
bool selection_on_mouse(selection_state* selection, const u8* mouse) {
    const media_ui_part* state = selection->media;
    if (state == nullptr || mouse == nullptr) return false;
    const bool overworld = state->watching_overworld != 0;
    vector3 p{0, 0, 0};
    if (overworld)
        selection->drag_active = 0;
    else
        p = point_under(state, input_read_i32(mouse, MOUSE_RECORD_X), input_read_i32(mouse, MOUSE_RECORD_Y));
    const u32 kind = input_read_u32(mouse, MOUSE_RECORD_KIND);
    const bool pressed = mouse[MOUSE_RECORD_PRESSED] != 0;

    // Away from the overworld a move is always consumed, with or without a drag.
    if (kind == MOUSE_KIND_MOVE) {
        if (overworld) return false;
        if (!selection->drag_active) return true;
        if (has_debug_lines(state) && g_entity_api.debugline_component_system_is_enabled != nullptr &&
            g_entity_api.debugline_component_system_is_enabled(state->debug_lines, SELECTION_LINES_FRUSTUM)) {
            reset_lines(state, SELECTION_LINES_FRUSTUM);
            const vector3 s = selection->drag_start;
            // The rectangle's four edges: from the current point and from the start to the two
            // mixed corners, all at the current point's height.
            const vector3 starts[4] = {p, p, s, s};
            const vector3 ends[4] = {{s.x, p.y, p.z}, {p.x, s.y, p.z}, {s.x, p.y, p.z}, {p.x, s.y, p.z}};
            if (g_entity_api.debugline_component_system_add_lines2 != nullptr)
                g_entity_api.debugline_component_system_add_lines2(
                    state->debug_lines, SELECTION_LINES_FRUSTUM, starts, sizeof(vector3), ends,
                    sizeof(vector3), &LINE_COLOUR, 0, &LINE_COLOUR, 0, 4);
        }
        u16 ids[SELECTION_MAX_IDS];
        u8 box_ok = 0;
        const u64 n =
            selection_query_box(selection, ids, SELECTION_MAX_IDS, &selection->drag_start, &p, &box_ok);
        // The preview tag is cleared on every move and set again from the box, so it follows the
        // box and vanishes while the box is too small.
        clear_about_to_be_selected(state);
        if (n != 0 && box_ok == 1 && g_entity_api.tag_component_system_tag_entities_hash != nullptr)
            g_entity_api.tag_component_system_tag_entities_hash(state->tags, hashed().about_to_be_selected,
                                                                ids, n);
        return true;
    }
    if (kind != MOUSE_KIND_BUTTON_0) return false;

    // Any button-0 event ends the frustum drawing and the preview, whether it starts or ends a
    // drag.
    reset_lines(state, SELECTION_LINES_FRUSTUM);
    clear_about_to_be_selected(state);
    // A press starts a drag; a release, or any button event over the overworld, goes on to the box
    // or the click.
    if (pressed && !overworld) {
        selection->drag_active = 1;
        selection->drag_start = p;
        return true;
    }
    // A box too small to select anything is taken as a click.
    if (selection->drag_active && complete_box(selection, p) == 1) return true;
    return take_click(selection);
}

// Completes a drag whose release never arrived. Any pass with the button down resets the count;
// five passes in a row with it up, or with no button query available, finish the box at the
// cursor's current point.
void selection_drag_update(selection_state* selection) {
    if (selection == nullptr) return;
    if (!selection->drag_active) {
        selection->drag_release_count = 0;
        return;
    }
    if (g_window_api.window_is_mouse_button_down != nullptr && g_window_api.window_is_mouse_button_down(0)) {
        selection->drag_release_count = 0;
        return;
    }
    if (++selection->drag_release_count < SELECTION_LOST_RELEASE_PASSES) return;
    selection->drag_release_count = 0;
    const media_ui_part* state = selection->media;
    if (state == nullptr) return;
    reset_lines(state, SELECTION_LINES_FRUSTUM);
    clear_about_to_be_selected(state);
    // Without a click fallback: a box too small is dropped.
    complete_box(selection, point_under(state, state->input.pointer_x, state->input.pointer_y));
}

// box_ok stays 1 when the box is big enough but there is no media state or max is 0; then nothing
// is returned.
u64 selection_query_box(selection_state* selection, u16* out, u64 max, const vector3* start,
                        const vector3* end, u8* box_ok) {
    *box_ok = 1;
    const f32 width = std::fabs(start->x - end->x);
    const f32 height = std::fabs(start->y - end->y);
    // Written as a negated comparison so that a NaN extent also counts as too small.
    if (!((width < height ? width : height) >= DRAG_MIN_SIZE)) {
        *box_ok = 0;
        return 0;
    }
    const media_ui_part* state = selection->media;
    if (state == nullptr || max == 0) return 0;
    // The box lies on the lower of the two points' heights.
    const f32 z = start->z < end->z ? start->z : end->z;
    const f32 x0 = start->x < end->x ? start->x : end->x, x1 = start->x < end->x ? end->x : start->x;
    const f32 y0 = start->y < end->y ? start->y : end->y, y1 = start->y < end->y ? end->y : start->y;
    // Corners go round the rectangle in order, so each one and the next form an edge.
    const vector3 corners[4] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    // Each plane holds the camera ray of one corner and the next corner.
    plane planes[4];
    for (u32 i = 0; i < 4; ++i) {
        const vector3& c = corners[i];
        const vector3& next = corners[(i + 1) % 4];
        f32 screen[2] = {0, 0};
        const f32 point[3] = {c.x, c.y, c.z};
        camera_project_point(&state->camera, point, screen);
        // Depth 1 unprojects the corner's screen point to the far end of its camera ray.
        const f32 depth = 1.0f;
        f32 far[3] = {0, 0, 0};
        camera_unproject_points(&state->camera, screen, &depth, far, 1);
        const vector3 f{far[0], far[1], far[2]};
        vector3 n = cross({c.x - f.x, c.y - f.y, c.z - f.z}, {next.x - f.x, next.y - f.y, next.z - f.z});
        const f32 length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // A zero-length normal, from a degenerate edge, is left as it is.
        if (length > 0.0f) n = {n.x / length, n.y / length, n.z / length};
        // Plane as normal and offset, chosen so the far point f lies on it: n.f + d = 0.
        planes[i] = {n, -(n.x * f.x + n.y * f.y + n.z * f.z)};
    }
    const u16* characters = nullptr;
    const u32 count = tagged(state, hashed().player_character, &characters);
    if (count == 0) return 0;
    const u64 inside = bounding_component_system_frustum_intersections(&state->gfx_world.bounding, planes, 4,
                                                                       characters, count, out, max);
    // The result never exceeds max.
    return inside < max ? inside : max;
}

// Sets media even when there are no debug lines; every other selection call reads it, so this must
// run first. Each set gets a menu item and the line set bound to the same flag.
void selection_debug_init(selection_state* selection, media_ui_part* state, debug_menu_context* menu) {
    selection->media = state;
    if (state == nullptr || !has_debug_lines(state)) return;
    for (u32 i = 0; i < 3; ++i) {
        if (menu != nullptr) debug_menu_add_bool_item(menu, k_line_sets[i], nullptr, &g_line_flags[i]);
        if (g_entity_api.debugline_component_system_init_lines != nullptr)
            g_entity_api.debugline_component_system_init_lines(state->debug_lines, k_line_sets[i],
                                                               &g_line_flags[i]);
        if (g_entity_api.debugline_component_system_add_lines != nullptr)
            g_entity_api.debugline_component_system_add_lines(state->debug_lines, k_line_sets[i], nullptr, 0);
    }
}

// The two segments join the three points the ray call returns. The bounding set is redrawn only
// while it is enabled; the selected set is reset and redrawn on every call.
void selection_debug_update(selection_state* selection, f64, i64) {
    const media_ui_part* state = selection != nullptr ? selection->media : nullptr;
    if (state == nullptr || !state->game_state_complete || !has_debug_lines(state) ||
        state->tags == nullptr || state->gfx_world.bounding.context == nullptr)
        return;
    const i32 pixel[2] = {state->input.pointer_x, state->input.pointer_y};
    f32 a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, c[3] = {0, 0, 0};
    camera_screen_ray_hit_plane(&state->camera, pixel, a, b, c);
    const segment segments[2] = {{{a[0], a[1], a[2]}, {b[0], b[1], b[2]}},
                                 {{b[0], b[1], b[2]}, {c[0], c[1], c[2]}}};
    const u16* ids = nullptr;
    if (g_entity_api.debugline_component_system_is_enabled != nullptr &&
        g_entity_api.debugline_component_system_is_enabled(state->debug_lines, SELECTION_LINES_BOUNDING)) {
        reset_lines(state, SELECTION_LINES_BOUNDING);
        const u32 n = tagged(state, hashed().selectable, &ids);
        bounding_component_system_segment_intersections_debuglines(&state->gfx_world.bounding, segments, 2,
                                                                   ids, n, SELECTION_LINES_BOUNDING);
    }
    reset_lines(state, SELECTION_LINES_SELECTED);
    const u32 n = tagged(state, hashed().selected, &ids);
    bounding_component_system_segment_intersections_debuglines(&state->gfx_world.bounding, segments, 2, ids,
                                                               n, SELECTION_LINES_SELECTED);
}
