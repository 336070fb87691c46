// Mapping game entities to presentation entities: create, despawn, desync, enable and parent.
#include "orfl/media/gamegfx/entity_map.h"

#include <cstring>

#include "api/outside_api.h"
#include "core/bus.h"
#include "orfl/media/base/entity_ids.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/gamegfx/sync_pass.h"
#include "orfl/media/gamegfx/sync_reader.h"

namespace {

constexpr u16 PROPERTY_CTX_KEY = (u16)(core_name_hash("PROPERTY_CTX") & 0xFFFF);
// Bounds a walk round a ring of children, whatever the family rows say.
constexpr u32 RING_WALK_LIMIT = ENTITY_ID_SPACE;

// A set of u16 ids on the stack of its user.
struct id_bits {
    // One bit for every possible u16 id (65536 bits in 8192 bytes), so test and set need no bounds
    // check; id 20 is bit 4 of byte 2.
    u8 bits[65536 / 8];
    void clear() { std::memset(bits, 0, sizeof(bits)); }
    bool test(u16 id) const { return (bits[id >> 3] >> (id & 7)) & 1; }
    void set(u16 id) { bits[id >> 3] |= (u8)(1u << (id & 7)); }
};

// Ids whose byte lies past the array's count are ignored rather than written.
void bit_clear(core_array<u8>* bits, u16 id) {
    if (((u32)id >> 3) < bits->count) bits->data[id >> 3] &= (u8) ~(1u << (id & 7));
}

// Writes only ids inside the snapshot's position array; others are left as they are.
void snapshot_set_position(transform_snapshot* snapshot, u16 id, const vector3& v) {
    if (id < snapshot->positions.count) snapshot->positions.data[id] = v;
}

// Resets both the position and the rotation of the id, each only when the id is inside that array;
// the rotation becomes the all-zero quaternion.
void snapshot_zero(transform_snapshot* snapshot, u16 id) {
    if (id < snapshot->positions.count) snapshot->positions.data[id] = vector3{0, 0, 0};
    if (id < snapshot->rotations.count) snapshot->rotations.data[id] = quaternion{0, 0, 0, 0};
}

// Deselects the listed ids and keeps the rest of the selection.
void selection_drop(media_state* state, const u16* removed, u32 count) {
    selection_state* selection = &state->selection;
    const u32 selected_count = small_vector_size(&selection->selected);
    const u16* selected = small_vector_data(&selection->selected);
    if (selected_count == 0 || count == 0) return;
    // Static and thread_local, so the 8 KiB set is reused by each call on a thread and must be
    // cleared first.
    static thread_local id_bits gone;
    gone.clear();
    for (u32 i = 0; i < count; ++i)
        gone.set(removed[i]);
    bool hit = false;
    for (u32 i = 0; i < selected_count && !hit; ++i)
        hit = gone.test(selected[i]);
    // When no selected id was removed, the selection is left untouched and no deselect or select
    // call is made.
    if (!hit) return;
    core_array<u16> keep;
    array_init(&keep);
    // The selection is copied first because selection_deselect_all empties the vector the data
    // pointer reads from.
    core_array_push_range(&keep, selected, selected + selected_count);
    selection_deselect_all(selection);
    // Swap-remove: the last entry takes slot i and i is not advanced, so that entry is tested too;
    // the kept ids do not keep their order.
    for (u32 i = 0; i < keep.count;) {
        if (gone.test(keep.data[i])) {
            keep.data[i] = keep.data[keep.count - 1];
            keep.count--;
        } else {
            ++i;
        }
    }
    if (keep.count != 0) selection_select(selection, keep.data, keep.count);
    array_free(&keep);
}

} // namespace

// Payload: the game id as u16, eight u64 template hashes in two groups of four, then a u8 flag; id
// 0 and ids outside the id space are dropped before anything is created.
void gsync_entity_create(media_state* state, const u8* payload, i64 time) {
    sync_reader r{payload};
    const u16 game_id = sync_read_u16(r);
    if (game_id == 0 || game_id >= ENTITY_ID_SPACE) {
        GSYNC_DROP("SYNC_ENTITY_CREATE of game_e %u", (u32)game_id);
        return;
    }
    u64 groups[2][4];
    for (auto& group : groups)
        for (u64& hash : group)
            hash = sync_read_u64(r);
    const u8 extra_flag = sync_read_u8(r);

    property_value context{2, 1, ENTITY_WORLD_GAME, game_id};
    component_entry entry{PROPERTY_CTX_KEY, (u16)sizeof(context), 0, &context};
    // Ten records fit the most this can fill: the context record, the extra record, and four
    // templates from each of the two groups.
    entity_create_record records[10];
    std::memset(records, 0, sizeof(records));
    u32 count = 0;
    records[count].entries = &entry;
    records[count].entry_count = 1;
    ++count;
    if (extra_flag != 0) {
        // The extra record points into the payload at a fixed offset instead of being read through
        // the reader.
        records[count].data = payload + SYNC_CREATE_EXTRA_OFFSET;
        ++count;
    }
    for (u32 g = 0; g < 2; ++g) {
        // A zero hash ends its group, and the record's flag is the group index; groups {a, b, 0,
        // c} and {d, 0, 0, 0} give a, b and d, and c is never used.
        for (u32 k = 0; k < 4 && groups[g][k] != 0; ++k) {
            records[count].template_hash = groups[g][k];
            records[count].flag = (u8)g;
            ++count;
        }
    }
    const u16 id = g_entity_api.entity_entity_manager_create_entity(state->gfx_manager, records, count, time);
    g_entity_api.entity_entity_manager_commit_pending(state->gfx_manager, time);
    // Mapping needs the new id to fit game_by_gfx and the game id to fit gfx_by_game; otherwise
    // only a drop is logged.
    if (id == 0 || id >= ENTITY_ID_SPACE || id >= state->game_by_gfx.count ||
        game_id >= state->gfx_by_game.count) {
        GSYNC_DROP("SYNC_ENTITY_CREATE of game_e %u: gfx_e %u cannot be mapped", (u32)game_id, (u32)id);
        return;
    }
    state->gfx_by_game.data[game_id] = id;
    state->game_by_gfx.data[id] = game_id;
    GSYNC_MAP_LOG(state, "Mapping game_e %hu to e_gfx %hu", game_id, id);
    // The new entity joins the culling list so its next refresh covers it.
    entity_list_append(&state->cull_dirty_entities, &state->cull_dirty_bits, id);
}

// Despawn and desync both unmap the pair, zero its snapshots and drop it from interpolation and
// selection; only despawn destroys the entity, removes its property entries and its filter rows.
void gsync_entity_despawn(media_state* state, const u8* payload, bool destroy) {
    const char* name = destroy ? "SYNC_ENTITY_DESPAWN" : "SYNC_ENTITY_DESYNC";
    sync_reader r{payload};
    const u64 n = sync_read_u64(r);
    // The count is checked against the id space before any id is read from the payload.
    if (n > ENTITY_ID_SPACE) {
        GSYNC_DROP("%s with %lu ids", name, (u64)n);
        return;
    }
    const u8* ids = sync_skip_u16s(r, n);
    core_array<u16> gfx_ids;  // D
    core_array<u16> game_ids; // the game ids acted on
    array_init(&gfx_ids);
    array_init(&game_ids);
    for (u64 i = 0; i < n; ++i) {
        const u16 game_id = sync_u16_at(ids, i);
        const u16 gfx = gsync_gfx_of(state, game_id);
        // Unmapped ids are skipped, so the two arrays stay parallel and hold only mapped pairs.
        if (gfx == 0) {
            GSYNC_DROP("%s of unmapped game_e %u", name, (u32)game_id);
            continue;
        }
        core_array_push(&gfx_ids, gfx);
        core_array_push(&game_ids, game_id);
        if (destroy) {
            GSYNC_MAP_LOG(state, "Despawn: Unmapping game_e %hu from gfx_e %hu", game_id, gfx);
        } else {
            GSYNC_MAP_LOG(state, "Desync: Unmapping game_e %hu from gfx_e %hu", game_id, gfx);
        }
        // The bit is tested first so the interpolation list is only walked for its members.
        if (entity_bit_test(&state->interpolated_bits, gfx)) {
            entity_list_remove_all(&state->interpolated_entities, gfx);
            bit_clear(&state->interpolated_bits, gfx);
        }
        // Both directions are cleared so neither id still resolves to the other.
        state->game_by_gfx.data[gfx] = 0;
        state->gfx_by_game.data[game_id] = 0;
        snapshot_zero(&state->snapshot_previous, gfx);
        snapshot_zero(&state->snapshot_current, gfx);
    }
    if (gfx_ids.count != 0) {
        if (destroy) {
            g_entity_api.entity_entity_manager_destroy_entities(state->gfx_manager, gfx_ids.data,
                                                                gfx_ids.count);
            // The game property system hears of the game ids; the UI property system hears of both
            // the game ids and the gfx ids.
            g_entity_api.property_component_system_on_entities_removed(state->property, ENTITY_WORLD_GAME,
                                                                       game_ids.data, game_ids.count);
            g_entity_api.property_component_system_on_entities_removed(state->ui_property, ENTITY_WORLD_GAME,
                                                                       game_ids.data, game_ids.count);
            g_entity_api.property_component_system_on_entities_removed(state->ui_property, ENTITY_WORLD_GFX,
                                                                       gfx_ids.data, gfx_ids.count);
        }
        // The selection holds gfx ids, so those are what it drops.
        selection_drop(state, gfx_ids.data, gfx_ids.count);
        if (destroy) filter_ui_model_remove_entities(&state->filter_model, game_ids.data, game_ids.count);
    }
    array_free(&gfx_ids);
    array_free(&game_ids);
}

// Payload: u32 enable, u64 count, then the game ids; the listed entities and their unmapped
// descendants are all switched in a single enable call.
void gsync_entity_enable(media_state* state, const u8* payload, i64 time) {
    sync_reader r{payload};
    const u32 enable = sync_read_u32(r);
    const u64 n = sync_read_u64(r);
    if (n > ENTITY_ID_SPACE) {
        GSYNC_DROP("SYNC_ENTITY_ENABLE with %lu ids", (u64)n);
        return;
    }
    const u8* ids = sync_skip_u16s(r, n);
    static thread_local id_bits listed;
    listed.clear();
    core_array<u16> list; // L
    array_init(&list);
    for (u64 i = 0; i < n; ++i) {
        const u16 game_id = sync_u16_at(ids, i);
        const u16 gfx = gsync_gfx_of(state, game_id);
        GSYNC_MAP_LOG(state, "Setting enabled to %s for game_e %hu / gfx_e %hu", enable ? "TRUE" : "FALSE",
                      game_id, gfx);
        if (gfx == 0) {
            GSYNC_DROP("SYNC_ENTITY_ENABLE of unmapped game_e %u", (u32)game_id);
            continue;
        }
        core_array_push(&list, gfx);
        listed.set(gfx);
    }
    if (list.count != 0) {
        const family_info* family = g_entity_api.family_component_system_get_family_info(state->family, 0, 0);
        // The list grows while it is walked: presentation-only descendants join it.
        for (u32 i = 0; i < list.count; ++i) {
            const u16 first = family[list.data[i]].first_child;
            if (first == 0) continue;
            u16 child = first;
            // The walk stops at a zero next, on returning to the first child, or after
            // RING_WALK_LIMIT steps.
            for (u32 steps = 0; steps < RING_WALK_LIMIT; ++steps) {
                if (child < state->game_by_gfx.count && state->game_by_gfx.data[child] == 0 &&
                    !listed.test(child)) {
                    core_array_push(&list, child);
                    listed.set(child);
                }
                child = family[child].next;
                if (child == 0 || child == first) break;
            }
        }
        // Any non-zero enable value becomes flag 1.
        const u8 flag = enable != 0;
        g_entity_api.entity_entity_manager_enable_entities(state->gfx_manager, list.data, list.count, time,
                                                           &flag);
    }
    array_free(&list);
}

// Only the direct unmapped children of each mapped entity are switched; the entities themselves
// and deeper descendants are not.
void gsync_entity_enable_children(media_state* state, const u8* payload, i64 time) {
    sync_reader r{payload};
    const u32 enable = sync_read_u32(r);
    const u64 n = sync_read_u64(r);
    if (n > ENTITY_ID_SPACE) {
        GSYNC_DROP("SYNC_ENTITY_ENABLE_CHILDREN with %lu ids", (u64)n);
        return;
    }
    const u8* ids = sync_skip_u16s(r, n);
    const family_info* family = nullptr;
    core_array<u16> children; // B
    array_init(&children);
    bool any = false;
    for (u64 i = 0; i < n; ++i) {
        const u16 game_id = sync_u16_at(ids, i);
        const u16 gfx = gsync_gfx_of(state, game_id);
        GSYNC_MAP_LOG(state, "Setting enabled on children to %s for game_e %hu / gfx_e %hu",
                      enable ? "true" : "false", game_id, gfx);
        if (gfx == 0) {
            GSYNC_DROP("SYNC_ENTITY_ENABLE_CHILDREN of unmapped game_e %u", (u32)game_id);
            continue;
        }
        any = true;
        // The family rows are fetched only once a mapped id is found.
        if (family == nullptr)
            family = g_entity_api.family_component_system_get_family_info(state->family, 0, 0);
        const u16 first = family[gfx].first_child;
        if (first == 0) continue;
        u16 child = first;
        for (u32 steps = 0; steps < RING_WALK_LIMIT; ++steps) {
            if (child < state->game_by_gfx.count && state->game_by_gfx.data[child] == 0)
                core_array_push(&children, child);
            child = family[child].next;
            if (child == 0 || child == first) break;
        }
    }
    // The call is made whenever some id was mapped, even when the children list is empty.
    if (any) {
        const u8 flag = enable != 0;
        g_entity_api.entity_entity_manager_enable_entities(state->gfx_manager, children.data, children.count,
                                                           time, &flag);
    }
    array_free(&children);
}

void gsync_entity_parent(media_state* state, const u8* payload) {
    sync_reader r{payload};
    // Payload: u64 record count, then per record the child game id as u16, the parent game id as
    // u16 and a u32 relation.
    const u64 n = sync_read_u64(r);
    if (n > ENTITY_ID_SPACE) {
        GSYNC_DROP("SYNC_ENTITY_PARENT with %lu records", (u64)n);
        return;
    }
    if (n == 0) return;
    const family_info* family = g_entity_api.family_component_system_get_family_info(state->family, 0, 0);
    for (u64 i = 0; i < n; ++i) {
        const u16 child_game = sync_read_u16(r);
        const u16 parent_game = sync_read_u16(r);
        const u32 relation = sync_read_u32(r);
        const u16 child = gsync_gfx_of(state, child_game);
        if (child == 0) {
            GSYNC_DROP("SYNC_ENTITY_PARENT of unmapped child game_e %u", (u32)child_game);
            continue;
        }
        // An unmapped parent gives 0, and 0 is what set_relation receives as the parent.
        const u16 parent = gsync_gfx_of(state, parent_game);
        // The parent is read before and after set_relation, so the position is rewritten only when
        // the relation actually changed it.
        const u16 old_parent = family[child].parent;
        g_entity_api.family_component_system_set_relation(state->family, child, parent, relation);
        const u16 new_parent = family[child].parent;
        // Without world matrices (the ATTACH system was made without memory) there is no position
        // to carry over.
        const world_matrix* w = attach_component_system_get_world_matrices(state->attach);
        if (new_parent != old_parent && w != nullptr) {
            // The snapshots hold positions relative to the parent from now on; without a parent the
            // position is the world position.
            vector3 d{w[child].m[12], w[child].m[13], w[child].m[14]};
            if (new_parent != 0) {
                d.x -= w[new_parent].m[12];
                d.y -= w[new_parent].m[13];
                d.z -= w[new_parent].m[14];
            }
            snapshot_set_position(&state->snapshot_previous, child, d);
            snapshot_set_position(&state->snapshot_current, child, d);
        }
        // Each mapped child is queued for the culling refresh, whether or not its parent changed.
        entity_list_append(&state->cull_dirty_entities, &state->cull_dirty_bits, child);
    }
}
