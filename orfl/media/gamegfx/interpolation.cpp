// Blending synced entities between the previous and the current tick, and the fixed-transform
// handlers that seed both snapshots.
#include "orfl/media/gamegfx/interpolation.h"

#include <cmath>
#include <cstring>

#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/gamegfx/sync_reader.h"
#include "orfl/media/entity_render/transform_keys.h"

// Both arrays get SNAPSHOT_ENTRY_COUNT entries so that any u16 gfx id below 0xFFFF indexes them
// directly. Only entry 0 is set here, to the origin and the identity rotation.
void transform_snapshot_reset(transform_snapshot* snapshot) {
    core_array_resize(&snapshot->positions, SNAPSHOT_ENTRY_COUNT);
    core_array_resize(&snapshot->rotations, SNAPSHOT_ENTRY_COUNT);
    snapshot->positions.data[0] = vector3{0, 0, 0};
    snapshot->rotations.data[0] = quaternion{0, 0, 0, 1};
}

void transform_snapshot_free(transform_snapshot* snapshot) {
    array_free(&snapshot->positions);
    array_free(&snapshot->rotations);
}

// Each listed entity's transform is chosen from tick_blend. When t <= 0 it takes the previous
// snapshot. When t >= 1 it takes the current snapshot unchanged. In between it blends the position
// linearly and the rotation spherically. The result is written through the transform system with
// both keys in one call.
void gamegfx_interpolate_transforms(media_state* state) {
    const f32 t = (f32)state->tick_blend;
    static const u16 keys[2] = {TRANSFORM_POSITION_KEY, TRANSFORM_ROTATION_KEY};
    for (u32 i = 0; i < state->interpolated_entities.count; ++i) {
        const u16 e = state->interpolated_entities.data[i];
        const vector3 p0 = state->snapshot_previous.positions.data[e];
        const quaternion q0 = state->snapshot_previous.rotations.data[e];
        vector3 p;
        quaternion q;
        if (t > 0) {
            p = state->snapshot_current.positions.data[e];
            q = state->snapshot_current.rotations.data[e];
            if (t < 1) {
                // For example, with t = 0.25, p0.x = 0 and p.x = 8, the result is 0 + 8 * 0.25 =
                // 2.
                p.x = p0.x + (p.x - p0.x) * t;
                p.y = p0.y + (p.y - p0.y) * t;
                p.z = p0.z + (p.z - p0.z) * t;
                // q and -q are the same rotation. Flipping q when the dot product is negative
                // makes the blend take the shorter arc, and it leaves d in [0, 1] for acos.
                f32 d = q0.x * q.x + q0.y * q.y + q0.z * q.z + q0.w * q.w;
                if (d < 0) {
                    q = quaternion{-q.x, -q.y, -q.z, -q.w};
                    d = -d;
                }
                // Near d = 1, theta and sin(theta) approach zero, and the slerp weights would
                // divide by almost nothing. The plain linear blend avoids that.
                if (d > 0.995f) {
                    q = quaternion{q0.x + (q.x - q0.x) * t, q0.y + (q.y - q0.y) * t, q0.z + (q.z - q0.z) * t,
                                   q0.w + (q.w - q0.w) * t};
                } else {
                    const f32 theta = std::acos(d);
                    const f32 s = std::sin(theta);
                    // For example, at t = 0.5 both weights equal sin(theta/2) / sin(theta), so the
                    // two rotations count equally.
                    const f32 a = std::sin((1 - t) * theta) / s;
                    const f32 b = std::sin(t * theta) / s;
                    q = quaternion{q0.x * a + q.x * b, q0.y * a + q.y * b, q0.z * a + q.z * b,
                                   q0.w * a + q.w * b};
                }
            }
        } else {
            p = p0;
            q = q0;
        }
        // Position bytes come first (12), then rotation bytes (16). This matches the key order
        // position, rotation, for one entity with two keys.
        u8 packed[12 + 16];
        std::memcpy(packed, &p, 12);
        std::memcpy(packed + 12, &q, 16);
        transform_component_system_set_components(state->transform, &e, 1, keys, 2, packed, 1);
    }
}

// Entries shorter than 12 bytes are ignored.
void gamegfx_on_fixed_position(const transform_component_system* transform, void* user, u16 entity,
                               const component_entry* entry) {
    media_state* state = (media_state*)user;
    if (entry->data == nullptr || entry->size < 12) return;
    vector3 v;
    gamefp3_to_vector3(&v, entry->data);
    transform_component_system_set_positions((transform_component_system*)transform, &entity, 1, &v);
    // Writing the same value into both snapshots makes the blend yield exactly this position at
    // any tick_blend until a later sync changes the snapshots. Entities at or beyond a snapshot's
    // count are skipped.
    if (entity < state->snapshot_previous.positions.count)
        state->snapshot_previous.positions.data[entity] = v;
    if (entity < state->snapshot_current.positions.count) state->snapshot_current.positions.data[entity] = v;
}

void gamegfx_on_fixed_rotation(const transform_component_system* transform, void* user, u16 entity,
                               const component_entry* entry) {
    media_state* state = (media_state*)user;
    if (entry->data == nullptr || entry->size < 4) return;
    // A 4-byte entry supplies only the first angle, with the other two left at 0. Exactly 12 bytes
    // supplies all three. Any other size of at least 4 also reads only the first angle.
    i32 angles[3] = {0, 0, 0};
    std::memcpy(&angles[0], entry->data, 4);
    if (entry->size == 12) std::memcpy(angles, entry->data, 12);
    quaternion q;
    gamefp_euler_to_quaternion(&q, angles);
    transform_component_system_set_rotations((transform_component_system*)transform, &entity, 1, &q);
    if (entity < state->snapshot_previous.rotations.count)
        state->snapshot_previous.rotations.data[entity] = q;
    if (entity < state->snapshot_current.rotations.count) state->snapshot_current.rotations.data[entity] = q;
}
