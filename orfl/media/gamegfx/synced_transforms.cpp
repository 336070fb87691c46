// Synced transforms: positions and rotations go into the current snapshot and glide there; placed
// transforms take effect at once; a commit ends the tick.
#include <cstring>

#include "core/bus.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/entity_map.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/gamegfx/sync_pass.h"
#include "orfl/media/gamegfx/sync_reader.h"
#include "orfl/media/entity_render/transform_keys.h"

namespace {

// Reads n ids and their 12-byte values; false (item dropped) for more ids than the id space.
bool read_id_values(const u8* payload, const char* name, u64* n, const u8** ids, const u8** values) {
    // The payload is a u64 count, then that many u16 game ids, then that many fixed-size records
    // right after them.
    sync_reader r{payload};
    *n = sync_read_u64(r);
    // A count above ENTITY_ID_SPACE drops the whole message and logs it.
    if (*n > ENTITY_ID_SPACE) {
        GSYNC_DROP("%s with %lu ids", name, (u64)*n);
        return false;
    }
    *ids = sync_skip_u16s(r, *n);
    *values = r.cursor;
    return true;
}

// Ids below this have entries in both snapshots.
u32 snapshot_limit(const media_state* state) {
    // The minimum of the four snapshot array counts, so an id below it can be written in all four
    // arrays. E.g. counts 512, 512, 300 and 512 give 300.
    u32 limit = state->snapshot_current.positions.count;
    const u32 others[3] = {state->snapshot_previous.positions.count, state->snapshot_current.rotations.count,
                           state->snapshot_previous.rotations.count};
    for (u32 c : others)
        limit = c < limit ? c : limit;
    return limit;
}

} // namespace

void gsync_entity_positions(media_state* state, const u8* payload) {
    u64 n;
    const u8 *ids, *values;
    if (!read_id_values(payload, "SYNC_ENTITY_POSITIONS", &n, &ids, &values)) return;
    const u32 limit = snapshot_limit(state);
    for (u64 i = 0; i < n; ++i) {
        // Unmapped game ids give gfx 0 and are skipped, as are ids at or past the snapshot limit.
        const u16 gfx = gsync_gfx_of(state->gfx_by_game, sync_u16_at(ids, i));
        if (gfx == 0 || gfx >= limit) continue;
        vector3 v;
        gamefp3_to_vector3(&v, values + i * 12);
        // The old current value becomes previous so the entity glides from it; listing it makes
        // the commit write the new value, and a position change also marks culling dirty.
        state->snapshot_previous.positions.data[gfx] = state->snapshot_current.positions.data[gfx];
        state->snapshot_current.positions.data[gfx] = v;
        entity_list_append(&state->interpolated_entities, &state->interpolated_bits, gfx);
        entity_list_append(&state->cull_dirty_entities, &state->cull_dirty_bits, gfx);
    }
}

void gsync_entity_rotations(media_state* state, const u8* payload) {
    u64 n;
    const u8 *ids, *values;
    if (!read_id_values(payload, "SYNC_ENTITY_ROTATIONS", &n, &ids, &values)) return;
    const u32 limit = snapshot_limit(state);
    for (u64 i = 0; i < n; ++i) {
        const u16 gfx = gsync_gfx_of(state->gfx_by_game, sync_u16_at(ids, i));
        if (gfx == 0 || gfx >= limit) continue;
        quaternion q;
        gamefp_euler_to_quaternion(&q, values + i * 12);
        // Rotations glide the same way but leave culling alone.
        state->snapshot_previous.rotations.data[gfx] = state->snapshot_current.rotations.data[gfx];
        state->snapshot_current.rotations.data[gfx] = q;
        entity_list_append(&state->interpolated_entities, &state->interpolated_bits, gfx);
    }
}

void gsync_entity_transforms(media_state* state, const u8* payload) {
    u64 n;
    const u8 *ids, *records;
    if (!read_id_values(payload, "SYNC_ENTITY_TRANSFORMS", &n, &ids, &records)) return;
    // The packed buffer holds the values in this key order: 12-byte position, 16-byte quaternion,
    // 1-byte flip.
    static const u16 keys[3] = {TRANSFORM_POSITION_KEY, TRANSFORM_ROTATION_KEY, TRANSFORM_FLIP_X_KEY};
    const u32 limit = snapshot_limit(state);
    for (u64 i = 0; i < n; ++i) {
        const u16 gfx = gsync_gfx_of(state->gfx_by_game, sync_u16_at(ids, i));
        if (gfx == 0 || gfx >= limit) continue;
        const u8* record = records + i * SYNC_TRANSFORM_RECORD_SIZE;
        quaternion q;
        vector3 v;
        // Record layout: position at 0, angles at 12, flip in the top bit of byte 24.
        gamefp_euler_to_quaternion(&q, record + 12);
        gamefp3_to_vector3(&v, record);
        const u8 flip = (record[24] >> 7) & 1;
        // Both snapshots get the same value so nothing glides, and the transform is written at
        // once.
        state->snapshot_previous.positions.data[gfx] = v;
        state->snapshot_current.positions.data[gfx] = v;
        state->snapshot_previous.rotations.data[gfx] = q;
        state->snapshot_current.rotations.data[gfx] = q;
        u8 packed[12 + 16 + 1];
        std::memcpy(packed, &v, 12);
        std::memcpy(packed + 12, &q, 16);
        packed[28] = flip;
        transform_component_system_set_components(state->transform, &gfx, 1, keys, 3, packed, 1);
        entity_list_append(&state->cull_dirty_entities, &state->cull_dirty_bits, gfx);
    }
}

void gsync_transforms_commit(media_state* state) {
    // Ends the tick: tick_blend drops by one whole tick, clamped to 0..1; e.g. 1.3 becomes 0.3 and
    // 0.8 becomes 0.
    state->fluid_step = 1;
    f64 blend = state->tick_blend - 1.0;
    state->tick_blend = blend < 0.0 ? 0.0 : (blend > 1.0 ? 1.0 : blend);
    static const u16 keys[2] = {TRANSFORM_POSITION_KEY, TRANSFORM_ROTATION_KEY};
    // Writes each listed entity's current snapshot to its transform and clears its bit in
    // interpolated_bits (byte e>>3, bit e&7) so it can be listed again next tick; e.g. e = 19
    // clears bit 3 of byte 2.
    for (u32 i = 0; i < state->interpolated_entities.count; ++i) {
        const u16 e = state->interpolated_entities.data[i];
        u8 packed[12 + 16];
        std::memcpy(packed, &state->snapshot_current.positions.data[e], 12);
        std::memcpy(packed + 12, &state->snapshot_current.rotations.data[e], 16);
        transform_component_system_set_components(state->transform, &e, 1, keys, 2, packed, 1);
        state->interpolated_bits.data[e >> 3] &= (u8) ~(1u << (e & 7));
    }
    // Emptying the list after every bit is cleared keeps list and bits in step.
    state->interpolated_entities.count = 0;
}
