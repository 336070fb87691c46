// The attachment refresh of a 65,534-entity forest of depth 8 (every local matrix rebuilt), against a
// bare loop of W = L x W[p] over the same arrays in a parent-first order worked out beforehand. The
// ids are numbered at random, so ascending ids are no parent-first order. Both are timed alternately;
// "ratio" is the bare loop's median time / ours (goal: at least 0.9). "differ" counts world matrices
// that are not bit-equal to the bare loop's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "bench/bench_support.h"
#include "km_sys/hash.h"
#include "media/media_math.h"
#include "orfl/media/entity_render/attach.h"

struct anim2d_skeleton;

namespace {

constexpr u16 kCapacity = 65535;
constexpr u16 kLast = kCapacity - 1; // ids 1..kLast

f32 value(u64 i) {
    return (f32)((i * 2654435761u >> 7) % 2001) / 1000.0f - 1.0f;
}

// Node n's parent is node n / 4: nodes 1 to 3 are roots, the deepest sit 7 levels below them. Node n
// has the id id_of[n], a fixed shuffle of 1..kLast.
struct forest {
    std::vector<family_info> family;
    std::vector<world_matrix> local;
    std::vector<u16> changed;
    std::vector<u16> order; // ids parent-first: node order
    forest() : family(kCapacity), local(kCapacity), order(kLast) {
        std::memset(family.data(), 0, family.size() * sizeof(family_info));
        std::vector<u16> id_of(kCapacity, 0);
        for (u32 n = 1; n <= kLast; ++n)
            id_of[n] = (u16)n;
        std::mt19937 shuffle(12345);
        std::shuffle(id_of.begin() + 1, id_of.end(), shuffle);
        for (u32 n = 1; n <= kLast; ++n) {
            const u16 e = id_of[n];
            const u16 p = id_of[n / 4];
            order[n - 1] = e;
            family[e].parent = p;
            if (p != 0) {
                family_info& fp = family[p];
                if (fp.first_child == 0) {
                    fp.first_child = e;
                    family[e].next = e;
                } else {
                    // Ring: insert after the first child.
                    family[e].next = family[fp.first_child].next;
                    family[fp.first_child].next = e;
                }
            }
            world_matrix& m = local[e];
            std::memset(&m, 0, sizeof(m));
            const f32 c = 1.0f + 0.01f * value(e), s = 0.1f * value(e + 7);
            m.m[0] = c, m.m[1] = s, m.m[4] = -s, m.m[5] = c, m.m[10] = 1, m.m[15] = 1;
            m.m[12] = value(3 * e), m.m[13] = value(3 * e + 1), m.m[14] = value(3 * e + 2);
            changed.push_back(e);
        }
    }
};
forest* g_forest = nullptr;
int g_family_ctx, g_transform_ctx;

bool get_system(entity_manager*, const hashed_name* name, entity_component_system* out) {
    std::memset((void*)out, 0, sizeof(*out));
    if (name->hash == km_hash("FAMILY_SYSTEM", 13)) {
        out->name = *name;
        out->context = &g_family_ctx;
        return true;
    }
    if (name->hash == km_hash("TRANSFORM_SYSTEM", 16)) {
        out->name = *name;
        out->context = &g_transform_ctx;
        return true;
    }
    return false;
}

const family_info* get_family(family_component_system*, u64, u64) {
    return g_forest->family.data();
}

void BM_AttachRefreshForest(benchmark::State& state) {
    forest f;
    g_forest = &f;
    const entity_api saved = g_entity_api;
    g_entity_api.entity_entity_manager_get_system = get_system;
    g_entity_api.family_component_system_get_family_info = get_family;
    g_entity_api.family_component_system_register_relation_changed_cb = nullptr;
    attach_component_system_create_info info{};
    int manager = 0;
    info.manager = (entity_manager*)&manager;
    info.capacity = kCapacity;
    entity_component_system record{};
    attach_component_system_create(&info, &record);
    const world_matrix* ours_world =
        attach_component_system_get_world_matrices((attach_component_system*)&record);
    std::vector<world_matrix> bare(kCapacity);
    const alternate_medians t = time_alternately(
        state,
        [&] {
            attach_update(&record, 0.016);
            return ours_world[f.order.back()].m[12];
        },
        [&] {
            for (const u16 e : f.order) {
                const u16 p = f.family[e].parent;
                if (p == 0)
                    bare[e] = f.local[e];
                else
                    mat4_multiply(bare[e].m, bare[p].m, f.local[e].m);
            }
            return bare[f.order.back()].m[12];
        });
    u64 differ = 0;
    for (u32 e = 1; e <= kLast; ++e)
        differ += std::memcmp(&ours_world[e], &bare[e], 64) != 0;
    state.counters["ratio"] = t.anchor_ns / t.ours_ns;
    state.counters["ours_ns"] = t.ours_ns / kLast;
    state.counters["ref_ns"] = t.anchor_ns / kLast;
    state.counters["differ"] = double(differ);
    attach_component_system_destroy(&record);
    g_entity_api = saved;
    g_forest = nullptr;
}

} // namespace

// ---- the transform system's getters over the forest; no animation or model system is linked ----

world_matrix* transform_component_system_get_matrices(transform_component_system*) {
    return g_forest->local.data();
}

const u16* transform_component_system_get_changed(transform_component_system*, u64* out_count) {
    *out_count = g_forest->changed.size();
    return g_forest->changed.data();
}

void anim2d_component_system_get_matrix_arrays(anim2d_component_system*, u16**, world_matrix**,
                                               world_matrix**) {}
i64 anim2d_component_system_get_bone_index(anim2d_component_system*, u16, u64) {
    return -1;
}
u64 anim2d_component_system_get_skeletons(anim2d_component_system*, anim2d_skeleton*, u64) {
    return 0;
}
void* model_component_system_get_model_object(model_component_system*, u16, u64*) {
    return nullptr;
}
u64 model_component_system_find_bone(model_component_system*, u16, u64) {
    return ~0ull;
}
void model_component_system_get_bone_matrix(model_component_system*, u16, u64, f32*) {}
void render_resource_requests_add_buffer(render_resource_requests*, const char*, u64) {}

BENCHMARK(BM_AttachRefreshForest);
BENCHMARK_MAIN();
