// The particle editor's field access by name: a round of 32 gets and sets (one in four a set)
// over every kind of field of the selected type, through particle_editor_field on the editor of a
// media state whose particle module is the benchmark's own (it hands out one type and takes the
// copy back after each write, as the editor's tests do). The anchor is a
// std::unordered_map<std::string, descriptor> (offset, kind, size) doing the same accessor work
// on the same copy: look the name up, read the field into a property_value or write the value's
// bytes, and hand the copy back after a write. Its keys are built before timing, so it pays no
// string construction. The two are timed in alternating batches in the same run; "ratio" is
// anchor time / our time (above 1: we are faster; the goal is at least 1, a field found by name
// costing no more than through a standard hash map).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/outside_api.h"
#include "bench/bench_support.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "orfl/media/dev_tools/particle_editor.h"
#include "orfl/media/base/property_value.h"

namespace {

constexpr u64 ROUNDS_PER_BATCH = 64;
constexpr u64 PARAMS_STRIDE = 464;

// The particle module: one type, and a count of the copies handed back.
struct particle_module {
    std::vector<u8> header = std::vector<u8>(PARTICLE_HEADER_SIZE);
    std::vector<u8> params = std::vector<u8>(PARAMS_STRIDE);
    u64 updates = 0;
};
particle_module g_module;

void get_types(particle_component_system*, const void** types, const void** params, u64* stride, u64* count) {
    *types = g_module.header.data();
    *params = g_module.params.data();
    *stride = PARAMS_STRIDE;
    *count = 1;
}

void update_type(particle_component_system*, const void* header, const void*, u32) {
    g_module.updates++;
    benchmark::DoNotOptimize(header);
}

enum field_kind : u8 { KIND_F32, KIND_U32, KIND_FLAG, KIND_TEXT, KIND_CURVE };

struct descriptor {
    u32 offset;
    field_kind kind;
    u8 size;
    u8 bit;
};

struct operation {
    const char* name;
    descriptor where; // for the anchor's table
    bool set;
    property_value value;
};

property_value value_of(u16 type, u64 payload, u16 count = 1) {
    property_value p{};
    p.type = type;
    p.count = count;
    p.payload = payload;
    return p;
}
property_value f64_value(f64 v) {
    return value_of(PROPERTY_F64, std::bit_cast<u64>(v));
}

constexpr u32 HEADER = (u32)PARTICLE_HEADER_SIZE;
constexpr u32 TEXTURES = (u32)offsetof(particle_type_header, textures);
constexpr u32 FORCES = (u32)offsetof(particle_type_header, forces);

const f32 CURVE_POINTS[8] = {0.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.0f};

// One round: every kind of field, names short and long, gets and sets in a fixed order.
std::vector<operation> round_of_operations() {
    const property_value none{};
    const u32 texture1 = TEXTURES + sizeof(particle_texture);
    const u32 force2 = FORCES + 2 * sizeof(particle_force);
    return {
        {"textures_name0", {TEXTURES, KIND_TEXT, 0, 0}, false, none},
        {"textures_angle1", {texture1 + 260, KIND_F32, 4, 0}, false, none},
        {"life_in_seconds_min", {HEADER + PARTICLE_PARAMS_LIFE_MIN, KIND_F32, 4, 0}, true, f64_value(0.25)},
        {"PARTICLE_FLAG_LOOP", {HEADER + PARTICLE_PARAMS_FLAGS, KIND_FLAG, 4, 1}, false, none},
        {"size", {(u32)offsetof(particle_type_header, size), KIND_CURVE, 0, 0}, false, none},
        {"color_tint", {(u32)offsetof(particle_type_header, color_tint), KIND_TEXT, 0, 0}, false, none},
        {"forces_type2", {force2, KIND_U32, 4, 0}, true, value_of(PROPERTY_U64, 1)},
        {"velocity_damping", {HEADER + PARTICLE_PARAMS_VELOCITY_DAMPING, KIND_F32, 4, 0}, false, none},
        {"forces_strength2", {force2 + 4, KIND_F32, 4, 0}, false, none},
        {"rotation_velocity_extra",
         {HEADER + PARTICLE_PARAMS_ROTATION_VELOCITY_EXTRA, KIND_F32, 4, 0},
         false,
         none},
        {"PARTICLE_TF_IS_MASK1", {texture1 + 268, KIND_FLAG, 4, 1}, true, value_of(PROPERTY_BOOL, 1)},
        {"emitter_value2", {HEADER + PARTICLE_PARAMS_EMITTER_VALUE0 + 8, KIND_F32, 4, 0}, false, none},
        {"alpha", {(u32)offsetof(particle_type_header, alpha), KIND_CURVE, 0, 0}, false, none},
        {"particles_per_second", {HEADER + PARTICLE_PARAMS_PER_SECOND, KIND_F32, 4, 0}, false, none},
        {"spread_extra", {HEADER + PARTICLE_PARAMS_SPREAD_EXTRA, KIND_F32, 4, 0}, true, f64_value(0.5)},
        {"emitter_type", {HEADER + PARTICLE_PARAMS_EMITTER_TYPE, KIND_U32, 4, 0}, false, none},
        {"forces_value12", {force2 + 12, KIND_F32, 4, 0}, false, none},
        {"textures_scale1", {texture1 + 264, KIND_F32, 4, 0}, false, none},
        {"emission",
         {(u32)offsetof(particle_type_header, emission), KIND_CURVE, 0, 0},
         true,
         value_of(PROPERTY_F32, (u64)(uintptr_t)CURVE_POINTS, 8)},
        {"PARTICLE_FLAG_ROTATION_FROM_DIRECTION",
         {HEADER + PARTICLE_PARAMS_FLAGS, KIND_FLAG, 4, 0},
         false,
         none},
        {"size_min", {HEADER + PARTICLE_PARAMS_SIZE_MIN, KIND_F32, 4, 0}, false, none},
        {"spawn_cull_distance", {HEADER + PARTICLE_PARAMS_CULL_DISTANCE, KIND_F32, 4, 0}, false, none},
        {"velocity_min", {HEADER + PARTICLE_PARAMS_VELOCITY_MIN, KIND_F32, 4, 0}, true, f64_value(0.75)},
        {"textures_speed1", {texture1 + 256, KIND_F32, 4, 0}, false, none},
        {"rotation_min", {HEADER + PARTICLE_PARAMS_ROTATION_MIN, KIND_F32, 4, 0}, false, none},
        {"PARTICLE_TF_RANDOM_UV1", {texture1 + 268, KIND_FLAG, 4, 0}, false, none},
        {"PARTICLE_FLAG_USE_PBR",
         {HEADER + PARTICLE_PARAMS_FLAGS, KIND_FLAG, 4, 2},
         true,
         value_of(PROPERTY_BOOL, 0)},
        {"emitter_life", {HEADER + PARTICLE_PARAMS_EMITTER_LIFE, KIND_F32, 4, 0}, false, none},
        {"textures_name1", {texture1, KIND_TEXT, 0, 0}, false, none},
        {"life_in_seconds_extra", {HEADER + PARTICLE_PARAMS_LIFE_EXTRA, KIND_F32, 4, 0}, false, none},
        {"rotation_velocity_damping",
         {HEADER + PARTICLE_PARAMS_ROTATION_VELOCITY_DAMPING, KIND_F32, 4, 0},
         true,
         f64_value(0.5)},
        {"size_extra", {HEADER + PARTICLE_PARAMS_SIZE_EXTRA, KIND_F32, 4, 0}, false, none},
    };
}

struct bench_state {
    std::unique_ptr<media_state> media;
    particle_editor_state* editor = nullptr;
    std::vector<operation> ops;
    std::vector<std::string> keys; // the anchor's names, built before timing
    std::unordered_map<std::string, descriptor> anchor_table;

    bench_state() : media(new media_state()), ops(round_of_operations()) {
        g_entity_api.particle_component_system_get_types = get_types;
        g_entity_api.particle_component_system_update_type = update_type;
        hashed_name* name = (hashed_name*)g_module.header.data();
        std::strcpy(name->name, "sparks");
        name->hash = km_hash("sparks", 6);
        media->particles = (particle_component_system*)&g_module;
        editor = &media->particle_editor;
        editor->context = media.get();
        particle_editor_select_type(editor, "sparks", 0);
        for (const operation& op : ops) {
            keys.emplace_back(op.name);
            anchor_table.emplace(op.name, op.where);
        }
    }
};

u64 ours(bench_state& s) {
    u64 sum = 0;
    for (u64 r = 0; r < ROUNDS_PER_BATCH; ++r) {
        for (const operation& op : s.ops) {
            property_value out;
            particle_editor_field(&out, s.editor, op.name, &op.value, op.set ? 1 : 0, 0);
            sum += out.payload;
        }
    }
    return sum;
}

void anchor_field(property_value* out, u8* copy, const descriptor& d, const property_value& value, bool set) {
    *out = property_value{};
    switch (d.kind) {
    case KIND_F32: {
        f32 v;
        if (set) {
            f64 t;
            std::memcpy(&t, &value.payload, sizeof(t));
            v = (f32)t;
            std::memcpy(copy + d.offset, &v, d.size);
        }
        std::memcpy(&v, copy + d.offset, d.size);
        const f64 wide = v;
        out->type = PROPERTY_F64;
        out->count = 1;
        std::memcpy(&out->payload, &wide, sizeof(wide));
        break;
    }
    case KIND_U32: {
        u32 v = (u32)value.payload;
        if (set) std::memcpy(copy + d.offset, &v, d.size);
        std::memcpy(&v, copy + d.offset, d.size);
        out->type = PROPERTY_U64;
        out->count = 1;
        out->payload = v;
        break;
    }
    case KIND_FLAG: {
        u32 flags;
        std::memcpy(&flags, copy + d.offset, d.size);
        if (set) {
            flags = value.payload != 0 ? flags | 1u << d.bit : flags & ~(1u << d.bit);
            std::memcpy(copy + d.offset, &flags, d.size);
        }
        out->type = PROPERTY_BOOL;
        out->count = 1;
        out->payload = (flags >> d.bit) & 1u;
        break;
    }
    case KIND_TEXT:
        out->type = PROPERTY_TEXT;
        out->count = 1;
        out->payload = (u64)(uintptr_t)(copy + d.offset);
        break;
    case KIND_CURVE: {
        particle_curve* curve = (particle_curve*)(copy + d.offset);
        if (set) {
            const u32 n = std::min<u32>(value.count / 2, 32);
            std::memcpy(curve->points, (const void*)(uintptr_t)value.payload, n * 2 * sizeof(f32));
            curve->count = n;
        }
        out->type = PROPERTY_F32;
        out->count = (u16)(2 * std::min<u32>(curve->count, 32));
        out->payload = (u64)(uintptr_t)curve->points;
        break;
    }
    }
}

u64 anchor(bench_state& s) {
    u64 sum = 0;
    u8* copy = s.editor->header;
    for (u64 r = 0; r < ROUNDS_PER_BATCH; ++r) {
        for (u64 i = 0; i < s.ops.size(); ++i) {
            const operation& op = s.ops[i];
            const auto it = s.anchor_table.find(s.keys[i]);
            if (it == s.anchor_table.end()) continue;
            property_value out;
            anchor_field(&out, copy, it->second, op.value, op.set);
            if (op.set) update_type(s.media->particles, copy, copy + PARTICLE_HEADER_SIZE, 512);
            sum += out.payload;
        }
    }
    return sum;
}

void BM_FieldsByName_vs_UnorderedMap(benchmark::State& state) {
    static bench_state s;
    const alternate_medians t = time_alternately(
        state, [&] { return ours(s); }, [&] { return anchor(s); });
    const double per_op = (double)(ROUNDS_PER_BATCH * s.ops.size());
    const double ours_median = t.ours_ns;
    const double anchor_median = t.anchor_ns;
    state.counters["ours_ns_per_field"] = ours_median / per_op;
    state.counters["anchor_ns_per_field"] = anchor_median / per_op;
    state.counters["ratio"] = anchor_median / ours_median;
}
BENCHMARK(BM_FieldsByName_vs_UnorderedMap)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
