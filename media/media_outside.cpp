// The camera's and the UI canvas's calls into the outside modules, through the bound tables.
#include "media/media_outside.h"

#include "api/outside_api.h"

// Reads through the bound window table on every call, so the result reflects the key's state at
// that moment.
u8 media_window_is_virtual_key_down(u32 key) {
    return g_window_api.window_is_virtual_key_down(key);
}

u64 media_transitions_get_active(transition_component_system* system, u16 entity, transition_record** list,
                                 u64 capacity) {
    // The bound entity table decides what a null list or a too-small capacity returns; this call
    // adds no limit of its own.
    return g_entity_api.transition_component_system_get_active_transitions(system, entity, list, capacity);
}

void media_transitions_add(transition_component_system* system, u16 entity, const transition_desc* desc) {
    g_entity_api.transition_component_system_add_transition(system, entity, desc);
}

u16 media_family_parent(family_component_system* system, u16 entity) {
    // Asks for the whole family row array and indexes it by entity id. A null table gives 0, so
    // entity 5 reads rows[5].parent when the table exists and 0 when it does not.
    const family_info* rows = g_entity_api.family_component_system_get_family_info(system, 0, 0);
    return rows != nullptr ? rows[entity].parent : 0;
}

void media_bounds_position(bounds_component_system* system, u16 entity, f32 out[2]) {
    const f32* rows = g_ui_api.bounds_component_system_get_position(system);
    // Positions are packed two floats per entity, so entity 3 reads rows[6] and rows[7].
    out[0] = rows[2 * entity];
    out[1] = rows[2 * entity + 1];
}

void media_bounds_scale(bounds_component_system* system, u16 entity, f32 out[2]) {
    const f32* rows = g_ui_api.bounds_component_system_get_scale(system);
    out[0] = rows[2 * entity];
    out[1] = rows[2 * entity + 1];
}

void media_bounds_extent(bounds_component_system* system, u16 entity, f32 out[2]) {
    const f32* rows = g_ui_api.bounds_component_system_get_extent(system);
    out[0] = rows[2 * entity];
    out[1] = rows[2 * entity + 1];
}

void media_bounds_rect(bounds_component_system* system, u16 entity, f32 out[4]) {
    const f32* rows = g_ui_api.bounds_component_system_get_bounds(system);
    // Rects are packed four floats per entity, so entity 2 reads rows[8] through rows[11].
    for (int i = 0; i < 4; ++i)
        out[i] = rows[4 * entity + i];
}

void media_bounds_global_to_local(bounds_component_system* system, family_component_system* family,
                                  u16 entity, f32* x, f32* y) {
    // Converts in place: x and y go in as global coordinates and come back local to the entity.
    g_ui_api.bounds_component_system_global_to_local_pos(system, family, entity, x, y);
}
