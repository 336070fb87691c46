// Ray and frustum queries over 65,535 entities, against brute force over the same world boxes held
// in one flat array. Nothing moves between the queries, so ours works from the world boxes it keeps,
// as the anchor does. Both are timed alternately; "ratio" is the anchor's median time / ours (goal:
// at least 0.8). "differ" counts queries whose hit counts disagree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "bench/bench_support.h"
#include "km_sys/hash.h"
#include "orfl/media/entity_render/bounding.h"
#include "orfl/media/entity_render/id_change_log.h"

namespace {

// kEntities entities with ids 0 to 65534, each one's id equal to its index in the arrays below.
constexpr u32 kEntities = 65535;
constexpr u32 kModels = 16;
constexpr u32 kQueries = 16;

// Maps i to one of 2001 steps of 0.001 from -1 to 1; for example value(0) = 0 / 1000 - 1 = -1.
f32 value(u64 i) {
    return (f32)((i * 2654435761u >> 7) % 2001) / 1000.0f - 1.0f;
}

// Model file images: a record with index, vertex and box attributes.
struct model_file {
    std::vector<u8> bytes;
    // Offset 304 holds the attribute table's offset (320) and 308 its row count (3). Each 20-byte
    // row starts with the data offset 400, keeps its kind in byte 8, and has 24 in byte 10 for
    // kind 17 and 4 for the others. All three rows point at the same data.
    explicit model_file(u32 n) : bytes(512, 0) {
        const u32 table = 320, count = 3, data = 400;
        std::memcpy(&bytes[304], &table, 4);
        std::memcpy(&bytes[308], &count, 4);
        const u8 kinds[3] = {0, 1, 17};
        for (u32 a = 0; a < count; ++a) {
            u8* row = &bytes[table + 20 * a];
            std::memcpy(row, &data, 4);
            row[8] = kinds[a];
            row[10] = kinds[a] == 17 ? 24 : 4;
        }
        // Centre (0.1n, 0, 0.5) and half extents (0.5 + 0.1n, 0.5, 1). For example, model 2 has
        // centre x 0.2 and half x 0.7.
        const f32 box[6] = {0.1f * (f32)n, 0, 0.5f, 0.5f + 0.1f * (f32)n, 0.5f, 1.0f};
        std::memcpy(&bytes[data], box, 24);
    }
};

struct world_data {
    std::vector<model_file> files;
    std::vector<world_matrix> world;
    std::vector<const model_file*> model_of;
    std::vector<u16> ids;
    std::vector<f32> flat; // center x, y, z, half x, y, z per entity
    id_change_log world_changes, model_changes;
    world_data() : world(kEntities), model_of(kEntities), ids(kEntities), flat(6 * (u64)kEntities) {
        for (u32 m = 0; m < kModels; ++m)
            files.emplace_back(m);
        for (u32 e = 0; e < kEntities; ++e) {
            world_matrix& w = world[e];
            std::memset(&w, 0, sizeof(w));
            // The rotation is the identity, so an entity's world box is its model's box moved by
            // the translation: x and y within ±200, z within ±4.
            w.m[0] = w.m[5] = w.m[10] = w.m[15] = 1;
            w.m[12] = 200 * value(3 * e);
            w.m[13] = 200 * value(3 * e + 1);
            w.m[14] = 4 * value(3 * e + 2);
            // Entity e uses model e % 16, so the 16 box sizes repeat across the ids.
            model_of[e] = &files[e % kModels];
            ids[e] = (u16)e;
            f32 box[6];
            std::memcpy(box, &files[e % kModels].bytes[400], 24);
            // Only the centre gets the translation and the half extents are copied as they are.
            // This is right only because the matrices carry no rotation or scale.
            flat[6 * e + 0] = box[0] + w.m[12];
            flat[6 * e + 1] = box[1] + w.m[13];
            flat[6 * e + 2] = box[2] + w.m[14];
            std::memcpy(&flat[6 * e + 3], box + 3, 12);
        }
    }
};
world_data* g_data = nullptr;

// Every system name resolves and this always returns true. Every system's context is the
// benchmark's data.
bool try_get_system(entity_manager*, const hashed_name* name, entity_component_system* out) {
    std::memset((void*)out, 0, sizeof(*out));
    out->name = *name;
    out->context = g_data;
    return true;
}

// Slab test on the flat boxes with the direction's inverse worked out once per query; an axis the
// ray runs parallel to keeps it only within the slab.
u64 brute_ray(const world_data& d, const ray& r, u16* out, u64 max) {
    const f32 o[3] = {r.origin.x, r.origin.y, r.origin.z};
    const f32 dir[3] = {r.direction.x, r.direction.y, r.direction.z};
    f32 inv[3];
    for (int k = 0; k < 3; ++k)
        inv[k] = dir[k] != 0 ? 1.0f / dir[k] : 0.0f;
    u64 hits = 0;
    for (u32 e = 0; e < kEntities; ++e) {
        const f32* b = &d.flat[6 * e];
        // t0 starts at 0, so a box lying wholly behind the origin is no hit. t1 starts unbounded
        // because the ray has no far end.
        f32 t0 = 0, t1 = INFINITY;
        bool hit = true;
        for (int k = 0; k < 3 && hit; ++k) {
            const f32 lo = b[k] - b[3 + k], hi = b[k] + b[3 + k];
            if (dir[k] == 0) {
                hit = o[k] >= lo && o[k] <= hi;
                continue;
            }
            f32 a = (lo - o[k]) * inv[k], c = (hi - o[k]) * inv[k];
            if (a > c) std::swap(a, c);
            t0 = a > t0 ? a : t0;
            t1 = c < t1 ? c : t1;
            hit = t0 <= t1;
        }
        if (!hit) continue;
        // Hits past max are counted but not stored, so the return is the full count that report
        // compares.
        if (hits < max) out[hits] = (u16)e;
        ++hits;
    }
    return hits;
}

u64 brute_frustum(const world_data& d, const plane* planes, u64 count, u16* out, u64 max) {
    // count must be at most 6, the size of abs_n.
    f32 abs_n[6][3];
    for (u64 p = 0; p < count; ++p) {
        abs_n[p][0] = std::fabs(planes[p].normal.x);
        abs_n[p][1] = std::fabs(planes[p].normal.y);
        abs_n[p][2] = std::fabs(planes[p].normal.z);
    }
    u64 kept = 0;
    for (u32 e = 0; e < kEntities; ++e) {
        const f32* b = &d.flat[6 * e];
        bool keep = true;
        for (u64 p = 0; p < count && keep; ++p) {
            const plane& q = planes[p];
            // A box is kept when its corner farthest along the normal lies strictly on the
            // positive side: n·centre + d + Σ half·|n| > 0. A box that only touches a plane is
            // dropped.
            keep = q.normal.x * b[0] + q.normal.y * b[1] + q.normal.z * b[2] + q.d + b[3] * abs_n[p][0] +
                       b[4] * abs_n[p][1] + b[5] * abs_n[p][2] >
                   0;
        }
        if (!keep) continue;
        if (kept < max) out[kept] = (u16)e;
        ++kept;
    }
    return kept;
}

struct bench_setup {
    world_data data;
    entity_component_system record{};
    // Members are initialised in declaration order, so saved holds g_entity_api before the
    // constructor body replaces the hook. The destructor puts it back.
    entity_api saved = g_entity_api;
    std::vector<u16> out_ours, out_ref;
    bench_setup() : out_ours(kEntities), out_ref(kEntities) {
        // g_data is set before the system is created because try_get_system hands it out as every
        // system's context.
        g_data = &data;
        g_entity_api.entity_entity_manager_try_get_system = try_get_system;
        hashed_name names[2];
        hashed_name_init(&names[0], "ATTACH_SYSTEM");
        hashed_name_init(&names[1], "MODEL_SYSTEM");
        bounding_component_system_create_info info{};
        info.capacity = (u16)kEntities;
        info.systems = names;
        info.system_count = 2;
        bounding_component_system_create(&info, &record);
    }
    ~bench_setup() {
        bounding_component_system_destroy(&record);
        g_entity_api = saved;
        g_data = nullptr;
    }
};

// Medians of a batch of kQueries queries; the hit counts are the last batch's.
void report(benchmark::State& state, const alternate_medians& t, const u64* ours_hits, const u64* ref_hits) {
    // Queries are compared by hit count only, not by which ids were hit. hits_per_query comes from
    // our counts.
    u64 differ = 0, hits = 0;
    for (u32 q = 0; q < kQueries; ++q) {
        differ += ours_hits[q] != ref_hits[q];
        hits += ours_hits[q];
    }
    state.counters["ratio"] = t.anchor_ns / t.ours_ns;
    state.counters["ours_us"] = t.ours_ns / kQueries / 1000.0;
    state.counters["ref_us"] = t.anchor_ns / kQueries / 1000.0;
    state.counters["differ"] = double(differ);
    state.counters["hits_per_query"] = double(hits) / kQueries;
}

void BM_RayQuery(benchmark::State& state) {
    bench_setup s;
    ray rays[kQueries];
    for (u32 q = 0; q < kQueries; ++q)
        rays[q] = {{-300, 200 * value(7 * q), 0.5f}, {1, 0.01f * value(7 * q + 1), 0}};
    u64 a[kQueries], b[kQueries];
    const alternate_medians t = time_alternately(
        state,
        [&] {
            for (u32 q = 0; q < kQueries; ++q)
                a[q] = bounding_component_system_ray_intersections(&s.record, &rays[q], s.data.ids.data(),
                                                                   kEntities, s.out_ours.data(), nullptr,
                                                                   nullptr, kEntities);
            return a[0];
        },
        [&] {
            for (u32 q = 0; q < kQueries; ++q)
                b[q] = brute_ray(s.data, rays[q], s.out_ref.data(), kEntities);
            return b[0];
        });
    report(state, t, a, b);
}

void BM_FrustumQuery(benchmark::State& state) {
    bench_setup s;
    plane frusta[kQueries][6];
    for (u32 q = 0; q < kQueries; ++q) {
        // The first four planes keep the square |x - cx| < r, |y - cy| < r with r from 10 to 50.
        // For q = 0, cx = 100 · value(0) = -100.
        const f32 cx = 100 * value(5 * q), cy = 100 * value(5 * q + 1), r = 30 + 20 * value(5 * q + 2);
        // The last two planes keep 0.1x + 0.1y + z + 10 > 0 and z < 10.
        const plane p[6] = {{{1, 0, 0}, r - cx},  {{-1, 0, 0}, r + cx},  {{0, 1, 0}, r - cy},
                            {{0, -1, 0}, r + cy}, {{0.1f, 0.1f, 1}, 10}, {{0, 0, -1}, 10}};
        std::memcpy(frusta[q], p, sizeof(p));
    }
    u64 a[kQueries], b[kQueries];
    const alternate_medians t = time_alternately(
        state,
        [&] {
            for (u32 q = 0; q < kQueries; ++q)
                a[q] = bounding_component_system_frustum_intersections(
                    &s.record, frusta[q], 6, s.data.ids.data(), kEntities, s.out_ours.data(), kEntities);
            return a[0];
        },
        [&] {
            for (u32 q = 0; q < kQueries; ++q)
                b[q] = brute_frustum(s.data, frusta[q], 6, s.out_ref.data(), kEntities);
            return b[0];
        });
    report(state, t, a, b);
}

} // namespace

// ---- the model and attachment systems' getters over the benchmark's arrays ----

world_matrix* attach_component_system_get_world_matrices(attach_component_system*) {
    // Ids index this array directly, as they do every array in world_data.
    return g_data->world.data();
}

// Nothing moves between the queries: every update of the world and the models reports no change.
const id_change_log* attach_component_system_get_changes(attach_component_system*) {
    return &g_data->world_changes;
}

const id_change_log* model_component_system_get_changes(model_component_system*) {
    return &g_data->model_changes;
}

void* model_component_system_get_model_object(model_component_system*, u16 entity, u64* out_blob) {
    // The file's byte address is both written to out_blob as an integer and returned as the model
    // object.
    const model_file* file = g_data->model_of[entity];
    *out_blob = (u64)file->bytes.data();
    return (void*)file->bytes.data();
}

const void* model_object_get_blob_model(model_component_system*, const model_object*, u64* out_blob) {
    *out_blob = 0;
    return nullptr;
}

BENCHMARK(BM_RayQuery);
BENCHMARK(BM_FrustumQuery);
BENCHMARK_MAIN();
