// The rope update: one fixed Verlet step per frame for every enabled rope, whatever the frame time.
#include <cmath>
#include <cstring>

#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/entity_render/transform.h"
#include "orfl/media/world/rope.h"

namespace {

// Each step moves a point's damping factor a tenth of the way toward 0.9. For example, 0.5 becomes
// 0.5 + (0.9 - 0.5) * 0.1 = 0.54.
constexpr f32 DAMPING_TARGET = 0.9f;
constexpr f32 DAMPING_RATE = 0.1f;
// A step's velocity longer than this is divided by its own length, so it is clamped to length 1.
constexpr f32 MAX_SPEED = 1.0f;
// With GRAVITY_SCALE this adds (0, -1.5 * 0.02, 0) = (0, -0.03, 0) to each free point per step.
constexpr f32 GRAVITY_Y = -1.5f;
constexpr f32 GRAVITY_SCALE = 0.02f;
constexpr u32 PASSES = 10;
// When a stretched segment's predecessor is free, each end takes this share of the excess. An
// anchored predecessor leaves the whole excess to the later point.
constexpr f32 FREE_SHARE = 0.5f;
// Segments no longer than this skip the push-out. Whenever push-out runs, the raw segment length
// is above this too, which keeps the back-off division away from near-zero lengths.
constexpr f32 MIN_TESTED_LENGTH = 0.001f;
// Scales the unit segment direction into the 0.9-unit step that a failed push-out attempt backs
// off toward the predecessor.
constexpr f32 BACK_OFF = 0.9f;
// These put a pushed candidate just past the cell edge it crosses: the upper offset when moving
// toward larger coordinates, the lower one when moving toward smaller.
constexpr f32 PAST_UPPER_EDGE = 0.001f;
constexpr f32 PAST_LOWER_EDGE = 0.0001f;
// Push-out makes at most four rounds. After the last failure the point keeps its last backed-off
// position, which may still be blocked.
constexpr u32 ATTEMPTS = 4;

// A cell word blocks ropes when bits 19-20 hold 2 or bit 21 is set. So 2u << 19 blocks, but 3u <<
// 19 does not unless bit 21 is also set.
constexpr u32 BLOCKING_FIELD_SHIFT = 19;
constexpr u32 BLOCKING_FIELD_VALUE = 2;
constexpr u32 SOLID_BIT = 1u << 21;

vector3 vec_sub(vector3 a, vector3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
vector3 vec_add(vector3 a, vector3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
vector3 vec_scale(vector3 a, f32 s) {
    return {a.x * s, a.y * s, a.z * s};
}
f32 vec_length(vector3 a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}
// The comparison is exact, so any change, however small, makes a segment count as changed for
// output.
bool differs(vector3 a, vector3 b) {
    return a.x != b.x || a.y != b.y || a.z != b.z;
}

// The cell under (x, y), truncated toward zero; false when it lies outside the map (NaN included).
bool cell_of(const map_record* map, f32 x, f32 y, u32* cx, u32* cy) {
    if (map == nullptr || map->cells == nullptr) return false;
    // Truncation toward zero maps -0.5 to -0.0, which passes the >= 0 test and lands in column 0.
    const f32 tx = std::trunc(x);
    const f32 ty = std::trunc(y);
    // The test is written negated so that a NaN coordinate, for which every comparison is false,
    // is rejected.
    if (!(tx >= 0.0f && tx < (f32)map->width && ty >= 0.0f && ty < (f32)map->height)) return false;
    *cx = (u32)tx;
    *cy = (u32)ty;
    return *cx < map->width && *cy < map->height;
}

bool word_blocks(u32 word) {
    return ((word >> BLOCKING_FIELD_SHIFT) & 3) == BLOCKING_FIELD_VALUE || (word & SOLID_BIT) != 0;
}

// A candidate of the push-out: outside the map counts as blocked.
bool candidate_blocks(const map_record* map, f32 x, f32 y) {
    u32 cx = 0, cy = 0;
    // Unlike rope_cell_blocks, this treats a candidate off the map or past cell_count as blocked,
    // so push-out never settles a point outside the map.
    if (!cell_of(map, x, y, &cx, &cy)) return true;
    const u64 index = map_cell_index(map, cx, cy);
    return index >= map->cell_count || word_blocks(map->cells[index]);
}

// Per-point scratch for one step, indexed globally: point j of a rope sits at the sum of all
// earlier ropes' point counts plus j.
struct step_arrays {
    small_vector<vector3, 512> current_positions;
    small_vector<vector3, 512> current_scales;
    small_vector<vector3, 512> working_positions;
    small_vector<vector3, 512> velocities;
};

// The four lists are pushed together, so entry i of each describes the same segment entity.
struct output_lists {
    small_vector<u16, 512> ids;
    small_vector<vector3, 128> positions;
    small_vector<quaternion, 128> rotations;
    small_vector<vector3, 128> scales;
};

// Moves a point that sits in a blocking cell to the nearer free edge; each failed attempt first
// backs the point off toward its predecessor by `back_off`.
void push_out(const map_record* map, vector3* point, vector3 back_off) {
    // A point in a free cell, or off the map, is left where it is.
    if (!rope_cell_blocks(map, point->x, point->y)) return;
    for (u32 attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const f32 x = point->x, y = point->y;
        // fx and fy are the point's offset inside its cell; ex and ey are its distance to the
        // nearer edge on each axis.
        const f32 fx = x - std::trunc(x);
        const f32 fy = y - std::trunc(y);
        f32 ex = fx < 0.5f ? fx : 1.0f - fx;
        f32 ey = fy < 0.5f ? fy : 1.0f - fy;
        f32 cx = x, cy = y;
        for (u32 push = 0; push < 2; ++push) {
            // The push crosses the nearer edge first. For example, (3.2, 5.7) gives ex 0.2 and ey
            // 0.3, so the first candidate has x = 3.2 - 0.2 - 0.0001 = 2.9999.
            if (ex < ey) {
                cx = fx < 0.5f ? cx - fx - PAST_LOWER_EDGE : cx + (1.0f - fx) + PAST_UPPER_EDGE;
            } else {
                cy = fy < 0.5f ? cy - fy - PAST_LOWER_EDGE : cy + (1.0f - fy) + PAST_UPPER_EDGE;
            }
            if (!candidate_blocks(map, cx, cy)) {
                point->x = cx;
                point->y = cy;
                return;
            }
            u32 ignored_x = 0, ignored_y = 0;
            if (!cell_of(map, cx, cy, &ignored_x, &ignored_y)) break; // left the map: the attempt fails
            // Swapping makes the second push cross the other axis, starting from the first
            // candidate. For (3.2, 5.7) it tries (2.9999, 5.7 + 0.3 + 0.001) = (2.9999, 6.001).
            const f32 t = ex;
            ex = ey;
            ey = t;
        }
        *point = vec_sub(*point, back_off);
    }
}

} // namespace

// A cell outside the map, or at an index past cell_count, counts as free here, so points off the
// map are never pushed.
bool rope_cell_blocks(const map_record* map, f32 x, f32 y) {
    u32 cx = 0, cy = 0;
    if (!cell_of(map, x, y, &cx, &cy)) return false;
    const u64 index = map_cell_index(map, cx, cy);
    return index < map->cell_count && word_blocks(map->cells[index]);
}

// The frame time is ignored, and each call makes one fixed step. The function returns without work
// when the context, either dependent system or the world matrices are missing.
void rope_update(const entity_component_system* record, f64) {
    rope_context* c = record != nullptr ? (rope_context*)record->context : nullptr;
    if (c == nullptr || c->transform_system.context == nullptr || c->attach_system.context == nullptr) return;
    transform_component_system* transform = (transform_component_system*)&c->transform_system;
    const world_matrix* matrices =
        attach_component_system_get_world_matrices((attach_component_system*)&c->attach_system);
    if (matrices == nullptr) return;
    const vector3* positions = transform_component_system_get_positions(transform);
    const vector3* scales = transform_component_system_get_scales(transform);
    const map_record* map = c->map_grid;

    // This count includes points of disabled ropes, so global indices stay the same in every phase
    // below.
    u32 total = 0;
    for (u32 r = 0; r < c->records.count; ++r)
        total += small_vector_size(&c->records.data[r].segment_entities);

    step_arrays s;
    // The scratch vectors start from an all-zero state before they are resized.
    std::memset((void*)&s, 0, sizeof(s));
    small_vector_resize(&s.current_positions, total);
    small_vector_resize(&s.current_scales, total);
    small_vector_resize(&s.working_positions, total);
    small_vector_resize(&s.velocities, total);
    vector3* current = small_vector_data(&s.current_positions);
    vector3* current_scale = small_vector_data(&s.current_scales);
    vector3* working = small_vector_data(&s.working_positions);
    vector3* velocity = small_vector_data(&s.velocities);

    // Gather, integrate and add gravity.
    u32 first = 0;
    for (u32 r = 0; r < c->records.count; ++r) {
        rope_record* rope = &c->records.data[r];
        const u32 n = small_vector_size(&rope->segment_entities);
        // Disabled ropes keep their previous positions and damping untouched. On re-enable,
        // velocity comes from the positions of the last enabled step.
        if (rope->enabled != 0) {
            const u16* segments = small_vector_data(&rope->segment_entities);
            const u16* anchors = small_vector_data(&rope->anchors);
            vector3* previous = small_vector_data(&rope->previous_positions);
            f32* damping = small_vector_data(&rope->damping);
            for (u32 j = 0; j < n; ++j) {
                const u32 g = first + j;
                const u16 a = anchors[j];
                // A nonzero anchor is an entity index into ATTACH's world matrices. Elements 12-14
                // hold its translation, which pins the point.
                current[g] = a != 0 ? vector3{matrices[a].m[12], matrices[a].m[13], matrices[a].m[14]}
                                    : positions[segments[j]];
                current_scale[g] = scales[segments[j]];
                // Anchored points start their working position at the anchor. Free points get
                // theirs in the next loop.
                if (a != 0) working[g] = current[g];
                // Velocity uses the damping from before this step's update and the position stored
                // on the previous call.
                vector3 v = vec_scale(vec_sub(current[g], previous[j]), damping[j]);
                damping[j] = damping[j] + (DAMPING_TARGET - damping[j]) * DAMPING_RATE;
                const f32 speed = vec_length(v);
                // For example, a move of (3, 4, 0) has speed 5 and becomes (0.6, 0.8, 0).
                if (speed > MAX_SPEED) v = vec_scale(v, 1.0f / speed);
                velocity[g] = v;
                previous[j] = current[g];
            }
            for (u32 j = 0; j < n; ++j) {
                const u32 g = first + j;
                if (anchors[j] != 0) continue;
                // Free points move by their velocity plus the fixed gravity step.
                working[g] = vec_add(current[g], velocity[g]);
                working[g] = vec_add(working[g], vec_scale(vector3{0, GRAVITY_Y, 0}, GRAVITY_SCALE));
            }
        }
        first += n;
    }

    // Stretch constraints and collisions; every rope's pass p before any rope's pass p + 1.
    for (u32 pass = 0; pass < PASSES; ++pass) {
        first = 0;
        for (u32 r = 0; r < c->records.count; ++r) {
            const rope_record* rope = &c->records.data[r];
            const u32 n = small_vector_size(&rope->segment_entities);
            if (rope->enabled != 0) {
                const u16* anchors = small_vector_data(&rope->anchors);
                const f32 rest = rope->component.segment_length;
                // The loop starts at 1, so point 0 is never constrained or pushed out. Updates
                // happen in place, so point j sees point j - 1 already corrected in this pass.
                for (u32 j = 1; j < n; ++j) {
                    const u32 g = first + j;
                    const vector3 delta = vec_sub(working[g], working[g - 1]);
                    const f32 d = vec_length(delta);
                    f32 now = d;
                    // Only stretching is corrected; shorter segments are left as they are. For
                    // example, rest 1 and d 1.4 give excess 0.4: a free predecessor moves 0.2
                    // forward and point j moves 0.2 back, while an anchored predecessor leaves
                    // point j to move 0.4.
                    if (d > rest) {
                        f32 excess = d - rest;
                        const vector3 u = vec_scale(delta, 1.0f / d);
                        if (anchors[j - 1] == 0) {
                            excess *= FREE_SHARE;
                            working[g - 1] = vec_add(working[g - 1], vec_scale(u, excess));
                        }
                        working[g] = vec_sub(working[g], vec_scale(u, excess));
                        now = rest;
                    }
                    // The back-off is 0.9 units along the segment's direction as it was before
                    // this correction.
                    if (now > MIN_TESTED_LENGTH) push_out(map, &working[g], vec_scale(delta, BACK_OFF / d));
                }
            }
            first += n;
        }
    }

    // Output: only segment entities whose position or length changed.
    output_lists out;
    // Zeroes the output lists before the first push.
    std::memset((void*)&out, 0, sizeof(out));
    const quaternion identity{0, 0, 0, 1};
    first = 0;
    for (u32 r = 0; r < c->records.count; ++r) {
        const rope_record* rope = &c->records.data[r];
        const u32 n = small_vector_size(&rope->segment_entities);
        // The n != 0 test keeps n - 1 below from wrapping around.
        if (rope->enabled != 0 && n != 0) {
            const u16* segments = small_vector_data(&rope->segment_entities);
            // Walks j from n - 2 down to 0. Segment j sits at point j with identity rotation and
            // is stretched along y to reach point j + 1. It is written only when its position or
            // scale differs from what was gathered.
            for (u32 j = n - 1; j-- > 0;) {
                const u32 g = first + j;
                // For example, points at (0, 0, 0) and (0, 2, 0) give a scale of (1, 2, 1).
                const vector3 stretched{1.0f, vec_length(vec_sub(working[g + 1], working[g])), 1.0f};
                if (!differs(current[g], working[g]) && !differs(current_scale[g], stretched)) continue;
                small_vector_push(&out.ids, segments[j]);
                small_vector_push(&out.positions, working[g]);
                small_vector_push(&out.rotations, identity);
                small_vector_push(&out.scales, stretched);
            }
            // The last point has no following segment. It gets zero scale and is written only when
            // its position moved.
            const u32 g = first + n - 1;
            if (differs(current[g], working[g])) {
                small_vector_push(&out.ids, segments[n - 1]);
                small_vector_push(&out.positions, working[g]);
                small_vector_push(&out.rotations, identity);
                small_vector_push(&out.scales, vector3{0, 0, 0});
            }
        }
        first += n;
    }
    const u32 written = small_vector_size(&out.ids);
    const u16* ids = small_vector_data(&out.ids);
    // All three setters take the same ids and count, so the lists must stay the same length.
    transform_component_system_set_positions(transform, ids, written, small_vector_data(&out.positions));
    transform_component_system_set_rotations(transform, ids, written, small_vector_data(&out.rotations));
    transform_component_system_set_scales(transform, ids, written, small_vector_data(&out.scales));

    small_vector_destroy(&out.ids);
    small_vector_destroy(&out.positions);
    small_vector_destroy(&out.rotations);
    small_vector_destroy(&out.scales);
    small_vector_destroy(&s.current_positions);
    small_vector_destroy(&s.current_scales);
    small_vector_destroy(&s.working_positions);
    small_vector_destroy(&s.velocities);
}
