// The sync pass on one frame of 10,000 positions and 10,000 rotations, against a bare loop over the
// same bytes doing the same work: id translation, fixed-point conversion, both snapshots, and the
// interpolation and culling lists with their membership bits. Both sides run in alternating
// batches; "ratio" is bare-loop time / pass time (above 1: the pass is faster; the goal is at
// least 1 / 1.2 = 0.83).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/entity_map.h"
#include "orfl/media/tests/support/call_log.h"
#include "orfl/media/gamegfx/gsync.h"
#include "standin/common/sync_writer.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Entity count per kind: the frame carries N positions and N rotations for game ids 1..N.
constexpr u32 N = 10000;

// Installed as the entity API's pending-commit hook, so any such call during the benchmark does
// nothing.
void commit_nothing(entity_manager*, i64) {}

struct world {
    media_state* state;
    sync_frame_writer writer;
    const sync_frame* frame;

    world() {
        g_entity_api.entity_entity_manager_commit_pending = commit_nothing;
        // Zero-filled, so every game id without a mapping translates to gfx id 0, which bare_apply
        // skips.
        state = (media_state*)std::calloc(1, sizeof(media_state));
        gsync_state_init(state);
        // Game ids 1..N drive gfx ids spread over the id space.
        std::vector<u16> ids(N);
        std::vector<gamefp> positions(3 * N), angles(3 * N);
        for (u32 i = 0; i < N; ++i) {
            const u16 game = (u16)(i + 1);
            // 7919 shares no factor with 65000, so distinct i give distinct gfx ids in 1..65000
            // and none is 0. For example, i = 1 gives 7920.
            const u16 gfx = (u16)(1 + (i * 7919u) % 65000u);
            state->gfx_by_game.data[game] = gfx;
            state->game_by_gfx.data[gfx] = game;
            ids[i] = game;
            for (u32 k = 0; k < 3; ++k) {
                // Values are 16.16 fixed point, e.g. i = 1, k = 0 gives 131 * 977 = 127987, about
                // 1.953 after fp.
                positions[3 * i + k] = (gamefp)((i * 131 + k * 17) * 977);
                angles[3 * i + k] = (gamefp)((i * 37 + k * 11) % 411775); // below 2 pi
            }
        }
        writer.pad(3); // payloads at odd offsets, as the game may write them
        writer.entity_positions(ids.data(), (const gamefp(*)[3])positions.data(), N);
        writer.entity_rotations(ids.data(), (const gamefp(*)[3])angles.data(), N);
        // The frame points into the writer's storage, so it stays valid only while the world
        // lives.
        frame = writer.frame();
    }
    ~world() {
        gsync_state_free(state);
        std::free(state);
    }
    // Both sides start each run from empty lists.
    void clear_list() {
        core_array<u16>* lists[2] = {&state->interpolated_entities, &state->cull_dirty_entities};
        core_array<u8>* bits[2] = {&state->interpolated_bits, &state->cull_dirty_bits};
        for (int l = 0; l < 2; ++l) {
            for (u32 i = 0; i < lists[l]->count; ++i) {
                const u16 e = lists[l]->data[i];
                bits[l]->data[e >> 3] &= (u8) ~(1u << (e & 7));
            }
            lists[l]->count = 0;
        }
    }
};

// The membership bit keeps each id at most once on a list, however many times it is appended.
inline void append(core_array<u16>* list, core_array<u8>* bits, u16 id) {
    u8& byte = bits->data[id >> 3];
    const u8 mask = (u8)(1u << (id & 7));
    if (!(byte & mask)) {
        byte |= mask;
        core_array_push(list, id);
    }
}

// 16.16 fixed point to float through double, e.g. 65536 gives 1.0 and -98304 gives -1.5.
inline f32 fp(i32 v) {
    return (f32)((f64)v * (1.0 / 65536.0));
}

// The same work written out flat over the frame's bytes.
void bare_apply(media_state* s, const sync_frame* frame) {
    // Each item word holds its kind in the low 16 bits and its payload offset from payload_base
    // above them. A payload is a u64 count n, then n u16 game ids, then n three-i32 values; every
    // read goes through memcpy because offsets may be odd.
    for (u32 item = 0; item < frame->item_count; ++item) {
        const u16 kind = (u16)(frame->items[item] & 0xFFFF);
        const u8* p = frame->payload_base + (frame->items[item] >> 16);
        u64 n;
        std::memcpy(&n, p, 8);
        const u8* ids = p + 8;
        const u8* values = ids + 2 * n;
        for (u64 i = 0; i < n; ++i) {
            u16 game;
            std::memcpy(&game, ids + 2 * i, 2);
            const u16 gfx = s->gfx_by_game.data[game];
            if (gfx == 0) continue;
            i32 v[3];
            std::memcpy(v, values + 12 * i, 12);
            if (kind == SYNC_ENTITY_POSITIONS) {
                // The previous snapshot takes the current value before it is overwritten, so the
                // two together describe one step of motion.
                s->snapshot_previous.positions.data[gfx] = s->snapshot_current.positions.data[gfx];
                s->snapshot_current.positions.data[gfx] = vector3{fp(v[0]), fp(v[1]), fp(v[2])};
                // Only positions mark an entity for culling; both kinds mark it for interpolation.
                append(&s->cull_dirty_entities, &s->cull_dirty_bits, gfx);
            } else {
                // The quaternion is built from the sines and cosines of half of each of the three
                // angles.
                f32 sn[3], cs[3];
                for (int k = 0; k < 3; ++k) {
                    const f32 h = fp(v[k]) * 0.5f;
                    sn[k] = std::sin(h);
                    cs[k] = std::cos(h);
                }
                s->snapshot_previous.rotations.data[gfx] = s->snapshot_current.rotations.data[gfx];
                s->snapshot_current.rotations.data[gfx] =
                    quaternion{sn[0] * cs[1] * cs[2] - cs[0] * sn[1] * sn[2],
                               cs[0] * sn[1] * cs[2] + sn[0] * cs[1] * sn[2],
                               cs[0] * cs[1] * sn[2] - sn[0] * sn[1] * cs[2],
                               cs[0] * cs[1] * cs[2] + sn[0] * sn[1] * sn[2]};
            }
            append(&s->interpolated_entities, &s->interpolated_bits, gfx);
        }
    }
}

template <class F> double time_batch(u64 calls, F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void BM_GsyncApplyFrames(benchmark::State& state) {
    // Static, so the mapping tables and the frame are built once and reused across every run.
    static world w;
    constexpr u64 calls = 8;
    double ours = 0, ref = 0;
    for (auto _ : state) {
        ours += time_batch(calls, [&] {
            w.clear_list();
            // Reset before each timed call, so every call starts from the same bank value.
            w.state->sync_bank = GSYNC_STEP_SECONDS;
            benchmark::DoNotOptimize(gsync_apply_frames(w.state, 0, &w.frame, 1));
        });
        // Runs between the batches, outside both timings.
        fake_log_clear();
        ref += time_batch(calls, [&] {
            w.clear_list();
            bare_apply(w.state, w.frame);
            benchmark::DoNotOptimize(w.state->interpolated_entities.data);
        });
    }
    state.counters["ratio"] = ref / ours;
    state.counters["ours_us"] = ours / double(calls * state.iterations()) / 1000.0;
    state.counters["ref_us"] = ref / double(calls * state.iterations()) / 1000.0;
}
BENCHMARK(BM_GsyncApplyFrames)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
