// Bounding queries over the box attributes of the entities' models.
#include "orfl/media/entity_render/bounding.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/hash.h"
#include "api/hashed_name.h"

namespace {

// Attributes of this kind carry a model's box; model_box reads the kind from byte 8 of each
// 20-byte attribute record.
constexpr u8 BOX_ATTRIBUTE_KIND = 17;
constexpr u64 ATTRIBUTE_SIZE = 20;
// Byte offsets inside a model record: a u32 offset from the blob start to the attribute table,
// then the u32 attribute count.
constexpr u64 MODEL_ATTRIBUTE_TABLE = 304;
constexpr u64 MODEL_ATTRIBUTE_COUNT = 308;
// The frustum query keeps this many absolute normals at hand; planes past them are folded in as
// they come so that any count is honoured.
constexpr u64 KEPT_PLANES = 6;

// A null record gives a null context, which the public entries treat as nothing to do.
bounding_context* context_of(const entity_component_system* record) {
    return record != nullptr ? (bounding_context*)record->context : nullptr;
}

// A record counts as linked when it has a name hash or a context; try_get zeroes records it could
// not find, so those read as unlinked.
bool is_linked(const entity_component_system& system) {
    return system.name.hash != 0 || system.context != nullptr;
}

// Read through memcpy so that model and attribute fields need no 4-byte alignment.
u32 read_u32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The last kind-17 attribute of 16 or 24 bytes counts.
inline __attribute__((always_inline)) bool model_box(const u8* model, const u8* blob, f32 out[6]) {
    // out holds the center x, y, z and then the half sizes x, y, z. Each attribute has the u32
    // blob offset of its data at byte 0, its kind at byte 8 and its size at byte 10. A later match
    // overwrites an earlier one, and other sizes are passed over without touching found.
    if (model == nullptr || blob == nullptr) return false;
    const u8* table = blob + read_u32(model + MODEL_ATTRIBUTE_TABLE);
    const u32 count = read_u32(model + MODEL_ATTRIBUTE_COUNT);
    bool found = false;
    for (u32 i = 0; i < count; ++i) {
        const u8* attribute = table + (u64)i * ATTRIBUTE_SIZE;
        if (attribute[8] != BOX_ATTRIBUTE_KIND) continue;
        const u8 size = attribute[10];
        const u8* data = blob + read_u32(attribute);
        if (size == 24) {
            std::memcpy(out, data, 24);
            found = true;
        } else if (size == 16) {
            // A 16-byte box is flat, holding center x, y and half sizes x, y; it gets a z center
            // of 0 and a z half size of 0.01, so it keeps some thickness in the 3D tests.
            f32 flat[4];
            std::memcpy(flat, data, 16);
            out[0] = flat[0];
            out[1] = flat[1];
            out[2] = 0.0f;
            out[3] = flat[2];
            out[4] = flat[3];
            out[5] = 0.01f;
            found = true;
        }
    }
    return found;
}

// An entity's box in world space, center c and half sizes e, in the form the ray, segment and
// overlap tests read.
struct world_box {
    f32 c[3];
    f32 e[3];
};

// Both MODEL_SYSTEM and ATTACH_SYSTEM must be linked for any entity to have a world box.
bool queries_linked(const bounding_context* ctx) {
    return ctx != nullptr && ctx->world != nullptr && is_linked(ctx->model);
}

// Boxes of the models met in one refresh, so an entity of an already seen model skips the
// attribute scan. Open addressing over a few neighbouring slots, so that models whose hashes meet
// do not keep evicting each other; lives on the caller's stack.
struct model_box_cache {
    // 64 slots; a model probes its home slot and the next three, wrapping past slot 63.
    static constexpr u32 SLOTS = 64;
    static constexpr u32 PROBES = 4;
    struct slot {
        const u8* model;
        const u8* blob;
        bool found;
        f32 box[6];
    } slots[SLOTS];
    // Only model needs clearing: a null model marks a free slot, and find never reads box or found
    // of a slot that fill has not written.
    model_box_cache() {
        for (slot& s : slots)
            s.model = nullptr;
    }
    // A model not in its home slot: found in a neighbour, or scanned into a free one (else home).
    __attribute__((noinline)) slot* fill(const u8* model, const u8* blob, u32 home) {
        // Slots only fill during a refresh: a model whose home is free was not met yet.
        slot* target = &slots[home];
        // The loop runs only when home is taken. It stops at the first neighbour already holding
        // this model, or takes the first free one; when home and all three neighbours hold other
        // models, target is still home and its entry is overwritten.
        for (u32 k = 1; k < PROBES && target->model != nullptr; ++k) {
            slot& s = slots[(home + k) % SLOTS];
            if (s.model == model && s.blob == blob) return &s;
            if (s.model == nullptr) {
                target = &s;
                break;
            }
        }
        target->model = model;
        target->blob = blob;
        // A model without a box is cached too, with found false, so its attribute scan is not
        // repeated.
        target->found = model_box(model, blob, target->box);
        return target;
    }
    // The model's box, or null when it has none.
    inline __attribute__((always_inline)) const f32* find(const u8* model, const u8* blob) {
        if (model == nullptr) return nullptr;
        // Multiplying the address by the constant and keeping the top 6 bits (the shift by 58)
        // gives a home slot in 0..63.
        const u32 home = (u32)(((u64)(uintptr_t)model * 0x9E3779B97F4A7C15ull) >> 58);
        slot* s = &slots[home];
        // The blob is part of the key: the same model pointer with another blob is a separate
        // entry.
        if (s->model != model || s->blob != blob) s = fill(model, blob, home);
        return s->found ? s->box : nullptr;
    }
};

// What ids past the capacity read: no box.
alignas(16) const bounding_world_box k_no_box = {};

// Redoes the kept world boxes of the ids whose world matrix or model changed since the last
// refresh: the model box's center moved by the world matrix. Every id when the changes cannot be
// told (the first time, a change list missing or one fallen too far behind).
void refresh_boxes(bounding_context* ctx) {
    // Zero capacity means create allocated no boxes, so there is nothing to refresh.
    const u16 capacity = ctx->capacity;
    if (capacity == 0) return;
    // The range starts out empty (from 0xFFFF, to 0), so when neither log reports a change the
    // loop below does not run at all.
    u16 from = 0xFFFF, to = 0;
    bool all = !ctx->boxes_ready || ctx->world_changes == nullptr || ctx->model_changes == nullptr;
    if (ctx->world_changes != nullptr) {
        // The log widens from/to with the ids it changed since the generation last seen; a false
        // return forces the full range. The seen generation is stored either way, so the next
        // refresh only looks at newer changes.
        all |= !ctx->world_changes->changed_since(ctx->world_seen, &from, &to);
        ctx->world_seen = ctx->world_changes->generation;
    }
    if (ctx->model_changes != nullptr) {
        all |= !ctx->model_changes->changed_since(ctx->model_seen, &from, &to);
        ctx->model_seen = ctx->model_changes->generation;
    }
    // Because boxes_ready starts false, the first call always takes the full range, which fills
    // every entry of the boxes array.
    ctx->boxes_ready = true;
    if (all) {
        from = 0;
        to = (u16)(capacity - 1);
    }
    // Change logs may report ids past the array; this keeps writes in range. With capacity 100 and
    // a reported to of 120, the loop stops at 99.
    if (to >= capacity) to = (u16)(capacity - 1);
    model_component_system* models = (model_component_system*)&ctx->model;
    const world_matrix* world = ctx->world;
    bounding_world_box* boxes = ctx->boxes;
    // The cache lives for this refresh only, so each refresh scans a model's attributes again the
    // first time it meets that model.
    model_box_cache cache;
    for (u32 id = from; id <= to; ++id) {
        u64 blob = 0;
        // Returns the entity's model and, through blob, its blob; a null model makes cache.find
        // return null, giving the entity k_no_box.
        const void* model = model_component_system_get_model_object(models, (u16)id, &blob);
        const f32* box = cache.find((const u8*)model, (const u8*)blob);
        bounding_world_box& out = boxes[id];
        if (box == nullptr) {
            out = k_no_box;
            continue;
        }
        // Only the box center is moved by the matrix: columns at 0, 4 and 8, translation at 12.
        // Half sizes are copied unchanged, so rotation or scale in the world matrix does not
        // change the box extent.
        const f32* m = world[id].m;
        for (int k = 0; k < 3; ++k) {
            out.center[k] = m[k] * box[0] + m[4 + k] * box[1] + m[8 + k] * box[2] + m[12 + k];
            out.half_size[k] = box[3 + k];
        }
        // All ones, so that this word can serve directly as an SSE lane mask when load_lanes picks
        // it up.
        out.has_box = ~0u;
        out.unused = 0;
    }
}

inline __attribute__((always_inline)) const bounding_world_box* box_of(const bounding_context* ctx, u16 id) {
    // Ids at or past the capacity read the shared empty box instead of indexing past the array.
    return id < ctx->capacity ? &ctx->boxes[id] : &k_no_box;
}

// The entity's kept world box; false when it has none.
inline bool entity_box(const bounding_context* ctx, u16 id, world_box* out) {
    const bounding_world_box* b = box_of(ctx, id);
    if (b->has_box == 0) return false;
    std::memcpy(out->c, b->center, 12);
    std::memcpy(out->e, b->half_size, 12);
    return true;
}

// Four kept boxes side by side: c[k] and e[k] hold axis k of each, has the has_box masks.
struct box_lanes {
    __m128 c[3], e[3], has;
};

// Each 4-float load from a center also takes the word that follows it. After the transpose, rows 0
// to 2 hold x, y and z of the four centers, and row 3 holds those following words, which the
// queries use as the has mask; of the half sizes only rows 0 to 2 are kept.
inline __attribute__((always_inline)) box_lanes load_lanes(const bounding_world_box* const b[4]) {
    __m128 c0 = _mm_loadu_ps(b[0]->center), c1 = _mm_loadu_ps(b[1]->center);
    __m128 c2 = _mm_loadu_ps(b[2]->center), c3 = _mm_loadu_ps(b[3]->center);
    __m128 e0 = _mm_loadu_ps(b[0]->half_size), e1 = _mm_loadu_ps(b[1]->half_size);
    __m128 e2 = _mm_loadu_ps(b[2]->half_size), e3 = _mm_loadu_ps(b[3]->half_size);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _MM_TRANSPOSE4_PS(e0, e1, e2, e3);
    return {{c0, c1, c2}, {e0, e1, e2}, c3};
}

// The kept boxes of ids[first] to ids[first + 3]; the places past id_count read no box.
inline __attribute__((always_inline)) void boxes_of(const bounding_context* ctx, const u16* ids, u64 first,
                                                    u64 id_count, const bounding_world_box* out[4]) {
    // Padding lanes read k_no_box, so in a last group of one to three ids the missing lanes never
    // report a hit.
    for (u64 j = 0; j < 4; ++j)
        out[j] = first + j < id_count ? box_of(ctx, ids[first + j]) : &k_no_box;
}

inline world_box lane_box(const bounding_world_box* b) {
    world_box w;
    std::memcpy(w.c, b->center, 12);
    std::memcpy(w.e, b->half_size, 12);
    return w;
}

// Bitwise select, a where the mask is all ones and b where it is zero; the masks come from
// compares, so each lane is one or the other.
inline __m128 pick_lanes(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Quadrant test with candidate planes; t in units of the direction's length.
inline __attribute__((always_inline)) bool ray_hits(const ray& r, const world_box& b, f32* out_t,
                                                    f32 out_point[3]) {
    // If the origin lies within all three slabs, the function returns t 0 and the origin itself as
    // the point.
    const f32 o[3] = {r.origin.x, r.origin.y, r.origin.z};
    const f32 d[3] = {r.direction.x, r.direction.y, r.direction.z};
    enum { LEFT, RIGHT, MIDDLE };
    int quadrant[3];
    f32 candidate[3] = {0, 0, 0};
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
        const f32 lo = b.c[k] - b.e[k];
        const f32 hi = b.c[k] + b.e[k];
        if (o[k] < lo) {
            quadrant[k] = LEFT;
            candidate[k] = lo;
            inside = false;
        } else if (o[k] > hi) {
            quadrant[k] = RIGHT;
            candidate[k] = hi;
            inside = false;
        } else {
            quadrant[k] = MIDDLE;
        }
    }
    // An axis whose origin lies outside with the direction not pointing towards the box can only
    // miss: its own t is negative, and any other t puts the point further out on it.
    for (int k = 0; k < 3; ++k)
        if ((quadrant[k] == LEFT && !(d[k] > 0.0f)) || (quadrant[k] == RIGHT && !(d[k] < 0.0f))) return false;
    if (inside) {
        *out_t = 0.0f;
        std::memcpy(out_point, o, 12);
        return true;
    }
    // The t of each candidate plane. Middle axes get -1 so they never win the largest-t choice.
    // Example: origin (-2,0,0), direction (1,0,0), box center 0 with half size 1. x is LEFT with
    // candidate -1, giving t (-1+2)/1 = 1; y and z get -1; x wins, the point is (-1,0,0) and t is
    // 1.
    f32 t[3];
    for (int k = 0; k < 3; ++k)
        t[k] = (quadrant[k] != MIDDLE && d[k] != 0.0f) ? (candidate[k] - o[k]) / d[k] : -1.0f;
    // The hit plane is the farthest candidate plane; on a tie the lower axis stays, a strict
    // compare the lane version copies.
    int which = 0;
    for (int k = 1; k < 3; ++k)
        if (t[which] < t[k]) which = k;
    // The negated compare also turns down a NaN t.
    if (!(t[which] >= 0.0f)) return false;
    for (int k = 0; k < 3; ++k) {
        if (k == which) {
            out_point[k] = candidate[k];
            continue;
        }
        out_point[k] = o[k] + t[which] * d[k];
        // The point's other coordinates must lie within the box, bounds included, or the ray
        // passes by.
        if (!(out_point[k] >= b.c[k] - b.e[k] && out_point[k] <= b.c[k] + b.e[k])) return false;
    }
    *out_t = t[which];
    return true;
}

// ray_hits for four boxes at once, with the same operations in the same order: the lanes whose
// box it would report.
struct ray_lanes {
    // Every lane holds the same ray; only the boxes differ between lanes.
    __m128 o[3], d[3];
    __m128 toward_plus[3], toward_minus[3]; // d > 0, d < 0 in every lane
    explicit ray_lanes(const ray& r) {
        const f32 os[3] = {r.origin.x, r.origin.y, r.origin.z};
        const f32 ds[3] = {r.direction.x, r.direction.y, r.direction.z};
        for (int k = 0; k < 3; ++k) {
            o[k] = _mm_set1_ps(os[k]);
            d[k] = _mm_set1_ps(ds[k]);
            toward_plus[k] = _mm_cmpgt_ps(d[k], _mm_setzero_ps());
            toward_minus[k] = _mm_cmplt_ps(d[k], _mm_setzero_ps());
        }
    }
};

inline __attribute__((always_inline)) int ray_hit_lanes(const ray_lanes& r, const box_lanes& b) {
    // All-ones constant, so that andnot with it gives the complement of a mask.
    const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128 lo[3], hi[3], left[3], right[3], t[3], middle[3];
    __m128 reject = _mm_setzero_ps();
    for (int k = 0; k < 3; ++k) {
        lo[k] = _mm_sub_ps(b.c[k], b.e[k]);
        hi[k] = _mm_add_ps(b.c[k], b.e[k]);
        left[k] = _mm_cmplt_ps(r.o[k], lo[k]);
        // Right is set only where left is not, as in the scalar else-if, so on each axis a lane is
        // exactly one of left, right or middle.
        right[k] = _mm_andnot_ps(left[k], _mm_cmpgt_ps(r.o[k], hi[k]));
        // The same early rejection as in ray_hits: outside on an axis and not moving towards the
        // box.
        reject = _mm_or_ps(reject, _mm_andnot_ps(r.toward_plus[k], left[k]));
        reject = _mm_or_ps(reject, _mm_andnot_ps(r.toward_minus[k], right[k]));
    }
    // Most boxes lie behind the origin on some axis: no need to go on when all four do.
    if (_mm_movemask_ps(reject) == 15) return 0;
    for (int k = 0; k < 3; ++k) {
        middle[k] = _mm_andnot_ps(_mm_or_ps(left[k], right[k]), all);
        const __m128 candidate = _mm_or_ps(_mm_and_ps(left[k], lo[k]), _mm_and_ps(right[k], hi[k]));
        // Middle lanes take -1, the others divide. Lanes with d 0 on a left or right axis are
        // already rejected, so any infinity or NaN the division makes is masked out at the end.
        t[k] = pick_lanes(middle[k], _mm_set1_ps(-1.0f), _mm_div_ps(_mm_sub_ps(candidate, r.o[k]), r.d[k]));
    }
    // Inside lanes count as hits whatever tw holds, matching the scalar early return.
    const __m128 inside = _mm_and_ps(_mm_and_ps(middle[0], middle[1]), middle[2]);
    // As in the scalar loop, t1 replaces t0 only when strictly larger, then t2 replaces that
    // winner only when strictly larger; which[k] marks the lanes whose winning axis is k.
    const __m128 past1 = _mm_cmplt_ps(t[0], t[1]);
    __m128 tw = pick_lanes(past1, t[1], t[0]);
    const __m128 past2 = _mm_cmplt_ps(tw, t[2]);
    tw = pick_lanes(past2, t[2], tw);
    const __m128 which[3] = {_mm_andnot_ps(_mm_or_ps(past1, past2), all), _mm_andnot_ps(past2, past1), past2};
    // cmpge is false for NaN, like the negated scalar test.
    __m128 on_box = _mm_cmpge_ps(tw, _mm_setzero_ps());
    for (int k = 0; k < 3; ++k) {
        const __m128 p = _mm_add_ps(r.o[k], _mm_mul_ps(tw, r.d[k]));
        const __m128 within = _mm_and_ps(_mm_cmpge_ps(p, lo[k]), _mm_cmple_ps(p, hi[k]));
        // The winning axis skips the range test, just as the scalar code puts the candidate there
        // directly.
        on_box = _mm_and_ps(on_box, _mm_or_ps(which[k], within));
    }
    // Bit j is set for lane j when it is inside or hits, and cleared for rejected lanes; the
    // caller still applies the has mask and runs the scalar test.
    return _mm_movemask_ps(_mm_andnot_ps(reject, _mm_or_ps(inside, on_box)));
}

// A plane's terms spread over lanes.
struct plane_lanes {
    // The absolute normals are worked out once per plane, so plane_sum adds each box's reach
    // towards the plane without an abs per box.
    __m128 n[3], d, a[3]; // normal, distance, absolute normal
    explicit plane_lanes(const plane& p) {
        n[0] = _mm_set1_ps(p.normal.x);
        n[1] = _mm_set1_ps(p.normal.y);
        n[2] = _mm_set1_ps(p.normal.z);
        d = _mm_set1_ps(p.d);
        a[0] = _mm_set1_ps(std::fabs(p.normal.x));
        a[1] = _mm_set1_ps(std::fabs(p.normal.y));
        a[2] = _mm_set1_ps(std::fabs(p.normal.z));
    }
    plane_lanes() = default;
};

// n . c + d + e.x |n.x| + e.y |n.y| + e.z |n.z| for four boxes, summed left to right.
inline __attribute__((always_inline)) __m128 plane_sum(const plane_lanes& q, const box_lanes& b) {
    // A positive sum means part of the box lies on the plane's positive side. Example: normal
    // (1,0,0), d 0, center x -0.5 and half size x 1 give -0.5 + 1 = 0.5 > 0, so the box is kept.
    __m128 sum = _mm_mul_ps(q.n[0], b.c[0]);
    sum = _mm_add_ps(sum, _mm_mul_ps(q.n[1], b.c[1]));
    sum = _mm_add_ps(sum, _mm_mul_ps(q.n[2], b.c[2]));
    sum = _mm_add_ps(sum, q.d);
    sum = _mm_add_ps(sum, _mm_mul_ps(b.e[0], q.a[0]));
    sum = _mm_add_ps(sum, _mm_mul_ps(b.e[1], q.a[1]));
    sum = _mm_add_ps(sum, _mm_mul_ps(b.e[2], q.a[2]));
    return sum;
}

// Separating-axis test of a segment against a box.
bool segment_touches(const segment& s, const world_box& b) {
    // The segment becomes its midpoint relative to the box center (m) and its half vector (h).
    const f32 start[3] = {s.start.x, s.start.y, s.start.z};
    const f32 end[3] = {s.end.x, s.end.y, s.end.z};
    f32 h[3], m[3], a[3];
    for (int k = 0; k < 3; ++k) {
        const f32 mid = (start[k] + end[k]) * 0.5f;
        h[k] = end[k] - mid;
        m[k] = mid - b.c[k];
        // Box face axes: separated when the midpoint distance exceeds the segment's and the box's
        // half lengths on that axis.
        if (std::fabs(h[k]) + b.e[k] < std::fabs(m[k])) return false;
        // A small pad on the absolute half vector, so that for a segment nearly parallel to an
        // axis the cross-product tests below are not decided by rounding.
        a[k] = std::fabs(h[k]) + 0.0001f;
    }
    const f32* e = b.e;
    // The other three candidate axes are the segment direction crossed with x, y and z; any one
    // that separates means no contact.
    if (std::fabs(m[1] * h[2] - m[2] * h[1]) > e[1] * a[2] + e[2] * a[1]) return false;
    if (std::fabs(m[2] * h[0] - m[0] * h[2]) > e[0] * a[2] + e[2] * a[0]) return false;
    if (std::fabs(m[0] * h[1] - m[1] * h[0]) > e[0] * a[1] + e[1] * a[0]) return false;
    return true;
}

void add_lines(bounding_context* ctx, const char* set_name, const f32* starts, u64 start_stride,
               const f32* ends, u64 end_stride, u32 color, u64 count) {
    // Without the debug-line entry point nothing is drawn.
    if (g_entity_api.debugline_component_system_add_lines2 == nullptr) return;
    // The line count is a u32: very long lists go in pieces.
    constexpr u64 piece = 0x40000000;
    // Example: 0x50000000 lines go as 0x40000000 and then 0x10000000, each piece starting done
    // times the stride bytes further in.
    for (u64 done = 0; done < count; done += piece) {
        const u64 n = count - done < piece ? count - done : piece;
        // The color is passed with stride 0, so the one color is used at both ends of every line.
        g_entity_api.debugline_component_system_add_lines2(
            (debugline_component_system*)&ctx->debug_lines, set_name,
            (const f32*)((const u8*)starts + done * start_stride), start_stride,
            (const f32*)((const u8*)ends + done * end_stride), end_stride, &color, 0, &color, 0, (u32)n);
    }
}

void add_box_edges(bounding_context* ctx, const char* set_name, const world_box& b, u32 color) {
    f32 lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = b.c[k] - b.e[k];
        hi[k] = b.c[k] + b.e[k];
    }
    // Index 0 picks the hi (+) side and index 1 the lo (-) side.
    const f32* ends2[2] = {hi, lo}; // + then -
    f32 starts[12][3], ends[12][3];
    int n = 0;
    // Parallel to x for (y, z) = (+,+), (+,-), (-,+), (-,-).
    for (int y = 0; y < 2; ++y)
        for (int z = 0; z < 2; ++z, ++n) {
            // Each edge runs from hi to lo along its own axis, its other two coordinates taken
            // from ends2; four edges per axis bring n to 12.
            starts[n][0] = hi[0], ends[n][0] = lo[0];
            starts[n][1] = ends[n][1] = ends2[y][1];
            starts[n][2] = ends[n][2] = ends2[z][2];
        }
    // Parallel to y for (x, z) = (+,+), (+,-), (-,+), (-,-).
    for (int x = 0; x < 2; ++x)
        for (int z = 0; z < 2; ++z, ++n) {
            starts[n][1] = hi[1], ends[n][1] = lo[1];
            starts[n][0] = ends[n][0] = ends2[x][0];
            starts[n][2] = ends[n][2] = ends2[z][2];
        }
    // Parallel to z for (x, y) = (+,+), (-,+), (+,-), (-,-).
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x, ++n) {
            starts[n][2] = hi[2], ends[n][2] = lo[2];
            starts[n][0] = ends[n][0] = ends2[x][0];
            starts[n][1] = ends[n][1] = ends2[y][1];
        }
    add_lines(ctx, set_name, &starts[0][0], 12, &ends[0][0], 12, color, 12);
}

} // namespace

void bounding_component_system_create(const bounding_component_system_create_info* info,
                                      entity_component_system* out) {
    // Only the context is zeroed here; the boxes array allocated below is not, and the first
    // refresh's full pass fills it.
    bounding_context* ctx = (bounding_context*)core_alloc(sizeof(bounding_context));
    std::memset((void*)ctx, 0, sizeof(*ctx));
    ctx->archive = info->archive;
    ctx->capacity = info->capacity;
    // Systems are matched by the hash of their names against the names in info->systems; a name
    // matching none of the three is passed over.
    const u64 attach_hash = km_hash("ATTACH_SYSTEM", 13);
    const u64 model_hash = km_hash("MODEL_SYSTEM", 12);
    const u64 debugline_hash = km_hash("DEBUGLINE_SYSTEM", 16);
    auto try_get = [&](const hashed_name* name, entity_component_system* into) {
        const bool found = g_entity_api.entity_entity_manager_try_get_system != nullptr &&
                           g_entity_api.entity_entity_manager_try_get_system(info->manager, name, into);
        // A failed lookup leaves a zeroed record, which is_linked reads as unlinked.
        if (!found) std::memset((void*)into, 0, sizeof(*into));
        return found;
    };
    for (u64 i = 0; info->systems != nullptr && i < info->system_count; ++i) {
        const hashed_name* name = &info->systems[i];
        if (name->hash == attach_hash) {
            entity_component_system attach;
            if (try_get(name, &attach)) {
                // Only ATTACH_SYSTEM's world matrices and change log are kept, not its record.
                ctx->world = attach_component_system_get_world_matrices((attach_component_system*)&attach);
                ctx->world_changes = attach_component_system_get_changes((attach_component_system*)&attach);
            }
        } else if (name->hash == model_hash) {
            try_get(name, &ctx->model);
        } else if (name->hash == debugline_hash) {
            try_get(name, &ctx->debug_lines);
        }
    }
    if (ctx->capacity != 0)
        ctx->boxes = (bounding_world_box*)core_alloc((u64)ctx->capacity * sizeof(bounding_world_box));
    // The model change log is only fetched when world boxes can be made at all.
    if (ctx->world != nullptr && is_linked(ctx->model))
        ctx->model_changes = model_component_system_get_changes((model_component_system*)&ctx->model);
    // The record is named BOUNDING_SYSTEM and carries ctx as its context, which context_of reads
    // back.
    component_system_record_init(out, "BOUNDING_SYSTEM");
    out->context = ctx;
}

void bounding_component_system_destroy(const entity_component_system* record) {
    bounding_context* ctx = context_of(record);
    if (ctx == nullptr) return;
    // Released with the same sizes create allocated.
    if (ctx->boxes != nullptr) core_release(ctx->boxes, (u64)ctx->capacity * sizeof(bounding_world_box));
    core_release(ctx, sizeof(*ctx));
}

signed char bounding_component_system_get_aabb3d_from_model_object(const entity_component_system* record,
                                                                   const model_object* object, float* out) {
    bounding_context* ctx = context_of(record);
    // Needs only the model system, not the world matrices: the box stays in model space.
    if (ctx == nullptr || object == nullptr || !is_linked(ctx->model)) return 0;
    u64 blob = 0;
    const void* model = model_object_get_blob_model((model_component_system*)&ctx->model, object, &blob);
    // 1 when a box attribute was found and out filled; 0 otherwise, with out untouched.
    return model_box((const u8*)model, (const u8*)blob, out) ? 1 : 0;
}

signed char bounding_component_system_get_aabb3d_from_modelblob_model(const entity_component_system*,
                                                                      const modelblob_model* model,
                                                                      const unsigned char* blob, float* out) {
    // The record is not used; the box is read straight from the given model and blob.
    return model_box((const u8*)model, blob, out) ? 1 : 0;
}

u64 bounding_component_system_ray_intersections(const entity_component_system* record, const ray* query,
                                                const u16* ids, u64 id_count, u16* out_ids, float* out_t,
                                                vector3* out_points, u64 max) {
    bounding_context* ctx = context_of(record);
    // Each query refreshes the boxes first, so they reflect the latest world and model changes.
    if (!queries_linked(ctx) || query == nullptr) return 0;
    refresh_boxes(ctx);
    const ray_lanes lanes(*query);
    u64 hits = 0;
    // Four ids per step; the last step may be partial.
    for (u64 i = 0; i < id_count; i += 4) {
        const bounding_world_box* b[4];
        boxes_of(ctx, ids, i, id_count, b);
        const box_lanes l = load_lanes(b);
        // Lanes without a kept box are dropped, padding lanes included.
        int mask = ray_hit_lanes(lanes, l) & _mm_movemask_ps(l.has);
        // Hits are few: the scalar test gives their parameter and point.
        for (; mask != 0; mask &= mask - 1) {
            const u32 k = (u32)__builtin_ctz((unsigned)mask);
            f32 t, point[3];
            // The scalar test recomputes t and the point; a lane it turns down is not counted.
            if (!ray_hits(*query, lane_box(b[k]), &t, point)) continue;
            // Counting goes on past max, so the result is the total number of hits while only the
            // first max are written; any output array may be null.
            if (hits < max) {
                if (out_ids != nullptr) out_ids[hits] = ids[i + k];
                if (out_t != nullptr) out_t[hits] = t;
                if (out_points != nullptr) out_points[hits] = {point[0], point[1], point[2]};
            }
            ++hits;
        }
    }
    return hits;
}

u64 bounding_component_system_frustum_intersections(const entity_component_system* record,
                                                    const plane* planes, u64 plane_count, const u16* ids,
                                                    u64 id_count, u16* out_ids, u64 max) {
    bounding_context* ctx = context_of(record);
    // Null planes are accepted with a zero count, and then every id with a box counts as inside.
    if (!queries_linked(ctx) || (planes == nullptr && plane_count != 0)) return 0;
    refresh_boxes(ctx);
    // The first planes' terms spread over lanes at hand; planes past them are spread as they come
    // so that any count is honoured.
    const u64 kept = plane_count < KEPT_PLANES ? plane_count : KEPT_PLANES;
    plane_lanes lanes[KEPT_PLANES];
    for (u64 p = 0; p < kept; ++p)
        lanes[p] = plane_lanes(planes[p]);
    const __m128 zero = _mm_setzero_ps();
    // Up to four planes are tested without branching.
    const u64 straight = kept < 4 ? kept : 4;
    u64 inside = 0;
    for (u64 i = 0; i < id_count; i += 4) {
        const bounding_world_box* b[4];
        boxes_of(ctx, ids, i, id_count, b);
        const box_lanes l = load_lanes(b);
        // The first planes in a row without a branch (where the loop would stop is hard to
        // foresee), the rest while any box is left.
        __m128 in = l.has;
        for (u64 p = 0; p < straight; ++p)
            in = _mm_and_ps(in, _mm_cmpgt_ps(plane_sum(lanes[p], l), zero));
        int keep = _mm_movemask_ps(in);
        // Further planes are tried only while some lane is still in; those past the six kept ones
        // are spread again for every group.
        for (u64 p = straight; p < plane_count && keep != 0; ++p)
            keep &= _mm_movemask_ps(
                _mm_cmpgt_ps(plane_sum(p < kept ? lanes[p] : plane_lanes(planes[p]), l), zero));
        for (; keep != 0; keep &= keep - 1) {
            const u32 k = (u32)__builtin_ctz((unsigned)keep);
            // As with rays, the count goes on past max.
            if (inside < max && out_ids != nullptr) out_ids[inside] = ids[i + k];
            ++inside;
        }
    }
    return inside;
}

u64 bounding_component_system_aabb3_intersections_with_stride(const entity_component_system* record,
                                                              const aabb3d* boxes, u64 box_count,
                                                              u64 box_stride, const u16* ids, u64 id_count,
                                                              u64 id_stride, u16* out,
                                                              unsigned char* out_bits) {
    bounding_context* ctx = context_of(record);
    if (!queries_linked(ctx)) return 0;
    refresh_boxes(ctx);
    const u8* id_bytes = (const u8*)ids;
    const u8* box_bytes = (const u8*)boxes;
    // kept counts ids with any overlap; bit is the next free bit in out_bits.
    u64 kept = 0;
    u64 bit = 0;
    for (u64 i = 0; i < id_count; ++i) {
        u16 id;
        std::memcpy(&id, id_bytes + i * id_stride, 2);
        world_box box;
        // An id without a box takes no row of bits.
        if (!entity_box(ctx, id, &box)) continue;
        const u64 row = bit;
        bool any = false;
        // Each kept id's row holds box_count bits, one per query box, low bit first within a byte.
        // With box_count 3, the second kept id uses bits 3 to 5.
        for (u64 q = 0; q < box_count; ++q, ++bit) {
            aabb3d query;
            std::memcpy(&query, box_bytes + q * box_stride, sizeof(query));
            const f32 qc[3] = {query.center.x, query.center.y, query.center.z};
            const f32 qe[3] = {query.half_size.x, query.half_size.y, query.half_size.z};
            bool overlap = true;
            for (int k = 0; k < 3; ++k)
                if (box.c[k] - box.e[k] > qc[k] + qe[k] || box.c[k] + box.e[k] < qc[k] - qe[k])
                    overlap = false;
            const u8 mask = (u8)(1u << (bit & 7));
            // Bits are set and cleared alike, so out_bits need not be zeroed beforehand.
            if (out_bits != nullptr) {
                if (overlap)
                    out_bits[bit >> 3] |= mask;
                else
                    out_bits[bit >> 3] &= (u8)~mask;
            }
            any |= overlap;
        }
        if (any) {
            // Stores the position i in the id list, not the id itself.
            if (out != nullptr) out[kept] = (u16)i;
            ++kept;
        } else {
            // A row with no overlap is rewound, so the next entity's row overwrites those bits.
            bit = row;
        }
    }
    return kept;
}

u64 bounding_component_system_aabb3_intersections(const entity_component_system* record, const aabb3d* boxes,
                                                  u64 box_count, const u16* ids, u64 id_count, u16* out,
                                                  unsigned char* out_bits) {
    // Densely packed arrays: each stride is the element size.
    return bounding_component_system_aabb3_intersections_with_stride(
        record, boxes, box_count, sizeof(aabb3d), ids, id_count, sizeof(u16), out, out_bits);
}

void bounding_component_system_segment_intersections_debuglines(const entity_component_system* record,
                                                                const segment* segments, u64 segment_count,
                                                                const u16* ids, u64 id_count,
                                                                const char* set_name) {
    bounding_context* ctx = context_of(record);
    if (ctx == nullptr || !is_linked(ctx->debug_lines)) return;
    // Null segments count as none, and boxes are then all drawn untouched.
    if (segments == nullptr) segment_count = 0;
    // The segments are drawn first, even when the box queries are not linked.
    if (segment_count != 0)
        add_lines(ctx, set_name, &segments[0].start.x, sizeof(segment), &segments[0].end.x, sizeof(segment),
                  BOUNDING_SEGMENT_COLOR, segment_count);
    if (!queries_linked(ctx)) return;
    refresh_boxes(ctx);
    for (u64 i = 0; i < id_count; ++i) {
        world_box box;
        if (!entity_box(ctx, ids[i], &box)) continue;
        bool touched = false;
        // Stops at the first segment that touches the box.
        for (u64 s = 0; s < segment_count && !touched; ++s)
            touched = segment_touches(segments[s], box);
        // Each id with a box draws its twelve edges in one of the two colors.
        add_box_edges(ctx, set_name, box, touched ? BOUNDING_TOUCHED_COLOR : BOUNDING_UNTOUCHED_COLOR);
    }
}
