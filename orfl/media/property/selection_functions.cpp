// The player's selection of presentation entities (the CURRENTLY_SELECTED tag, mirrored in bit 4
// of each entity's bitflags) and what lies under the mouse pointer. Every handler here gets the
// media state as user data.
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/property/media_property_part.h"
#include "api/outside_api.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"

namespace {

// Bit 4 of the bitflags only mirrors selection; the CURRENTLY_SELECTED tag is what query_selected
// reads back, so every change here keeps the bit and the tag in step.
constexpr u32 SELECTED_MASK = 1u << 4;
// Each re-click hands the entity to the camera at its starting speed.
constexpr f32 CAMERA_TRACK_SPEED = 5.0f;
// Re-clicking an entity that is not yet being followed gives MOVE_TO; re-clicking it again, once
// it is already followed_entity, gives FOLLOW.
constexpr u32 CAMERA_MOVE_TO = 1;
constexpr u32 CAMERA_FOLLOW = 2;

// The hash is computed on the first call and kept in a function-local static, so later calls only
// return it.
u64 selected_tag() {
    static const u64 hash = media_text_hash("CURRENTLY_SELECTED");
    return hash;
}

// The ids of a GFX entity-id value; null with count 0 for any other value.
const u16* gfx_ids(const property_value& value, u64* count) {
    *count = 0;
    // Only entity values of the GFX world with at least one id are accepted; a UI-world entity or
    // an empty value yields no ids.
    if (value.type != PROPERTY_ENTITY || value.type_hash != ENTITY_WORLD_GFX || value.count == 0)
        return nullptr;
    // A single id sits inline in the payload's low bytes; two or more ids mean the payload holds a
    // pointer to the id array.
    const u16* ids = value.count == 1 ? (const u16*)&value.payload : (const u16*)(uintptr_t)value.payload;
    if (ids == nullptr) return nullptr;
    *count = value.count;
    return ids;
}

void set_bit(const media_property_part* state, u16 entity) {
    if (state->bitflags != nullptr && g_entity_api.bitflag_component_system_set_bit != nullptr)
        g_entity_api.bitflag_component_system_set_bit(state->bitflags, SELECTED_MASK, entity);
}
void clear_bit(const media_property_part* state, u16 entity) {
    if (state->bitflags != nullptr && g_entity_api.bitflag_component_system_clear_bit != nullptr)
        g_entity_api.bitflag_component_system_clear_bit(state->bitflags, SELECTED_MASK, entity);
}

// The selected entities (the tag system's array: valid until the tags change).
u32 query_selected(const media_property_part* state, const u16** out) {
    *out = nullptr;
    // If the tag system or its query entry is missing, there is no selection at all and the count
    // is 0.
    if (state->tags == nullptr || g_entity_api.tag_component_system_query_tagged_entities_hash == nullptr)
        return 0;
    const u32 n =
        g_entity_api.tag_component_system_query_tagged_entities_hash(state->tags, selected_tag(), out);
    // A null array counts as an empty selection, whatever count the query returned.
    return *out != nullptr ? n : 0;
}

// The event carries one argument: a GFX entity value built from the ids. It is skipped quietly
// when the event system or its entry is missing.
void raise(const media_property_part* state, const char* event, const u16* ids, u64 count) {
    if (state->events == nullptr || g_entity_api.event_component_system_trigger_event_hash == nullptr) return;
    property_value value{};
    property_value_set_entities(&value, ids, ENTITY_WORLD_GFX, count);
    g_entity_api.event_component_system_trigger_event_hash(state->events, media_text_hash(event), &value, 1);
}

void untag(const media_property_part* state, const u16* ids, u64 count) {
    if (state->tags != nullptr && count != 0 &&
        g_entity_api.tag_component_system_untag_entities_hash != nullptr)
        g_entity_api.tag_component_system_untag_entities_hash(state->tags, selected_tag(), ids, count);
}

} // namespace

// Clears the bit of every selected entity first. The tag is removed only when exactly one entity
// was selected. Then the new ids are tagged and their bits set.
u64 property_fn_DO_SELECT(property_chain_call* call) {
    media_result_none(call->result);
    media_property_part* state = media_function_state(call);
    if (state == nullptr) return 0;
    u64 count = 0;
    const u16* ids = gfx_ids(call->self, &count);

    const u16* selected = nullptr;
    const u32 selected_count = query_selected(state, &selected);
    for (u32 i = 0; i < selected_count; ++i)
        clear_bit(state, selected[i]);
    // Exactly one entity selected and a click on that same single id counts as a re-click. The
    // camera takes the entity and the tag is left untouched.
    if (selected_count == 1) {
        const u16 only = selected[0];
        if (count == 1 && ids[0] == only) {
            // A re-click hands the entity to the camera; the selection stays as it is.
            camera_state& camera = state->camera;
            camera.follow_mode = camera.followed_entity == only ? CAMERA_FOLLOW : CAMERA_MOVE_TO;
            camera.followed_entity = only;
            camera.rate = CAMERA_TRACK_SPEED;
            // The loop above cleared this entity's bit, so it is set again to match the tag it
            // still carries.
            set_bit(state, only);
            return 0;
        }
        untag(state, &only, 1);
    }
    bool any = false;
    // Zero ids get no bit and do not count toward raising the event, but the tag call below still
    // receives the whole list, zeros included.
    for (u64 i = 0; i < count; ++i)
        if (ids[i] != 0) {
            set_bit(state, ids[i]);
            any = true;
        }
    if (count != 0 && state->tags != nullptr &&
        g_entity_api.tag_component_system_tag_entities_hash != nullptr)
        g_entity_api.tag_component_system_tag_entities_hash(state->tags, selected_tag(), ids, count);
    // For example, the ids {0, 0} are tagged but raise no event; {0, 7} raise the event with both
    // ids.
    if (any) raise(state, "ORFL_EVENT_SELECT", ids, count);
    return 0;
}

u64 property_fn_DO_DESELECT(property_chain_call* call) {
    media_result_none(call->result);
    media_property_part* state = media_function_state(call);
    if (state == nullptr) return 0;
    // The self and at most 255 arguments.
    u16 list[256];
    u64 n = 0;
    u64 count = 0;
    const u16* ids = gfx_ids(call->self, &count);
    if (count != 0) {
        // Only the first id of a multi-id value is deselected, for the self and for each argument
        // alike.
        list[n++] = ids[0];
        clear_bit(state, ids[0]);
    }
    for (u32 i = 0; call->args != nullptr && i < call->arg_count; ++i) {
        ids = gfx_ids(call->args[i], &count);
        if (count == 0) continue;
        list[n++] = ids[0];
        clear_bit(state, ids[0]);
    }
    untag(state, list, n);
    // The event is raised even when no value held a GFX id; it then carries an empty entity list
    // (n = 0).
    raise(state, "ORFL_EVENT_DESELECT", list, n);
    return 0;
}

u64 property_fn_DO_DESELECT_ALL(property_chain_call* call) {
    media_result_none(call->result);
    media_property_part* state = media_function_state(call);
    if (state == nullptr) return 0;
    const u16* selected = nullptr;
    // The bits are cleared from the tag system's array while that array is still valid, before the
    // clear below.
    const u32 n = query_selected(state, &selected);
    for (u32 i = 0; i < n; ++i)
        clear_bit(state, selected[i]);
    // The tag system's array does not survive the clear.
    const std::vector<u16> ids(selected, selected + n);
    if (state->tags != nullptr && g_entity_api.tag_component_system_clear_tagged_entities_hash != nullptr)
        g_entity_api.tag_component_system_clear_tagged_entities_hash(state->tags, selected_tag());
    raise(state, "ORFL_EVENT_DESELECT", ids.data(), ids.size());
    return 0;
}

u64 property_fn_IS_BELOW_CURSOR(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    // The self is read as a UI-world entity; the hovered entity comes from the UI input system.
    const u16 self = property_value_get_entity(&call->self, ENTITY_WORLD_UI);
    u16 under = 0;
    if (state != nullptr && state->ui_input != nullptr &&
        g_ui_api.input_component_system_get_current_mouse_over_entity != nullptr)
        under = g_ui_api.input_component_system_get_current_mouse_over_entity(state->ui_input);
    // An empty self names no entity: nothing is below the pointer for it.
    media_result_bool(call->result, self != 0 && under == self);
    return 0;
}

// Walks from the self up through its parents and answers true when the hovered entity is the self
// or one of its ancestors. The result is set to false first, so every early return answers false.
u64 property_fn_IS_BELOW_CURSOR_RECURSIVE(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    u16 current = property_value_get_entity(&call->self, ENTITY_WORLD_UI);
    media_result_bool(call->result, false);
    if (state == nullptr || state->ui_input == nullptr ||
        g_ui_api.input_component_system_get_current_mouse_over_entity == nullptr)
        return 0;
    const u16 under = g_ui_api.input_component_system_get_current_mouse_over_entity(state->ui_input);
    if (under == 0 || current == 0 || state->ui_family == nullptr) return 0;
    // The family info is indexed by entity id, and each entry's parent is the next step; a parent
    // of 0 ends the walk.
    const family_info* family = g_entity_api.family_component_system_get_family_info(state->ui_family, 0, 0);
    // A parent ring would loop: a walk never takes more steps than there are ids.
    for (u32 steps = 0; current != 0 && steps <= 0xFFFF; ++steps) {
        if (current == under) {
            media_result_bool(call->result, true);
            return 0;
        }
        if (family == nullptr) return 0;
        current = family[current].parent;
    }
    return 0;
}

u64 property_fn_MOUSE_OVER_OVERWORLD_ENTITY(property_chain_call* call) {
    const media_property_part* state = media_function_state(call);
    const u16 id = state != nullptr ? state->overworld_pick : 0;
    // Without a media state the result is still a GFX entity value, holding the single id 0.
    property_value_set_entities(call->result, &id, ENTITY_WORLD_GFX, 1);
    return 0;
}
