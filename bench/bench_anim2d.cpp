// ANIM2D update of 1,000 entities × 32 bones against a bare loop doing the same per-bone work
// (track sampling, the rotation blend along the arc, the local matrix and the two products) over
// the same clip data. Both are timed in alternating batches; "ratio" is bare time / update time
// (above 1: the update is faster; the goal is at least 1 / 1.3). The task path runs the same update
// as one task per entity on four worker threads; "speedup" is serial time / task time, both over
// batches of updates in a row.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/reactor.h"
#include "core/task.h"
#include "km_sys/hash.h"
#include "media/media_math.h"
#include "orfl/media/entity_render/anim2d.h"
#include "standin/common/model_file.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr u16 kEntities = 1000;
constexpr u32 kBones = 32;
constexpr u16 kFrames = 30;
constexpr f32 kDuration = 1.0f;
constexpr f64 kStep = 0.016;
constexpr int kBatch = 8;

template <class F> double time_batch(F&& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

// Per bone and frame: translation, scale, rotation; per bone: rest inverse bind and parent.
struct clip_data {
    std::vector<f32> t, s, r; // [bone][frame][3 or 4]
    std::vector<std::array<f32, 16>> inverse;
    std::vector<u8> parents;
};

clip_data make_clip() {
    clip_data d;
    for (u32 b = 0; b < kBones; ++b) {
        for (u16 f = 0; f < kFrames; ++f) {
            const f32 a = 0.03f * f * (b % 7 + 1);
            d.t.insert(d.t.end(), {0.01f * f, b == 0 ? 0.0f : 1.0f, 0.0f});
            d.s.insert(d.s.end(), {1.0f, 1.0f + 0.001f * f, 1.0f});
            d.r.insert(d.r.end(), {0.0f, 0.0f, std::sin(a), std::cos(a)});
        }
        d.inverse.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1.0f * b, 0, 1});
        d.parents.push_back((u8)(b == 0 ? 0 : b - 1));
    }
    return d;
}

std::vector<u8> make_file(const clip_data& d) {
    model_file_geometry g = model_file_simple_geometry("body", "model_skinned", 3, {0, 1, 2});
    model_file_model& m = g.models[0];
    std::vector<f32> rest_t, rest_s, rest_r;
    for (u32 b = 0; b < kBones; ++b) {
        m.bones.push_back("b" + std::to_string(b));
        rest_t.insert(rest_t.end(), {0, 1, 0});
        rest_s.insert(rest_s.end(), {1, 1, 1});
        rest_r.insert(rest_r.end(), {0, 0, 0, 1});
    }
    m.attributes.push_back(model_file_floats(10, 3, rest_t));
    m.attributes.push_back(model_file_floats(11, 3, rest_s));
    m.attributes.push_back(model_file_floats(12, 4, rest_r));
    m.attributes.push_back(model_file_bytes(16, d.parents));
    model_file_attribute inv = model_file_matrices(d.inverse);
    inv.kind = 14;
    m.attributes.push_back(inv);
    model_file_clip clip;
    clip.name = "walk";
    clip.duration = kDuration;
    clip.frames = kFrames;
    clip.flags = 1;
    for (u32 b = 0; b < kBones; ++b) {
        const size_t at3 = (size_t)b * kFrames * 3, at4 = (size_t)b * kFrames * 4;
        clip.tracks.push_back(
            {10, (u16)b, std::vector<f32>(d.t.begin() + at3, d.t.begin() + at3 + kFrames * 3)});
        clip.tracks.push_back(
            {11, (u16)b, std::vector<f32>(d.s.begin() + at3, d.s.begin() + at3 + kFrames * 3)});
        clip.tracks.push_back(
            {12, (u16)b, std::vector<f32>(d.r.begin() + at4, d.r.begin() + at4 + kFrames * 4)});
    }
    m.clips.push_back(clip);
    return model_file({g});
}

// The bare loop: the same work per entity and bone, from flat arrays, into flat matrices.
struct bare_state {
    std::vector<f64> running;
    std::vector<f32> model, skin; // 16 per bone
};

void bare_update(const clip_data& d, bare_state& st, f64 dt) {
    for (u32 e = 0; e < kEntities; ++e) {
        st.running[e] += (f32)dt; // the update hands its tasks the frame time as f32
        f32 x = (f32)st.running[e];
        if (!(x >= 0.0f && x < kDuration)) x = std::fmod(x, kDuration);
        const f32 p = x / kDuration * kFrames;
        const u32 f0 = std::min<u32>((u32)p, kFrames - 1u), f1 = (f0 + 1) % kFrames;
        f32 t = p - (f32)f0;
        if (t < 0.001f) t = 0.0f;
        f32* model = &st.model[(size_t)e * kBones * 16];
        f32* skin = &st.skin[(size_t)e * kBones * 16];
        for (u32 b = 0; b < kBones; ++b) {
            const f32* tr = &d.t[((size_t)b * kFrames) * 3];
            const f32* sc = &d.s[((size_t)b * kFrames) * 3];
            const f32* ro = &d.r[((size_t)b * kFrames) * 4];
            f32 T[3], S[3], q[4];
            for (int i = 0; i < 3; ++i) {
                T[i] = tr[f0 * 3 + i] + (tr[f1 * 3 + i] - tr[f0 * 3 + i]) * t;
                S[i] = sc[f0 * 3 + i] + (sc[f1 * 3 + i] - sc[f0 * 3 + i]) * t;
            }
            const f32* q0 = ro + f0 * 4;
            f32 q1[4] = {ro[f1 * 4], ro[f1 * 4 + 1], ro[f1 * 4 + 2], ro[f1 * 4 + 3]};
            f32 c = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
            if (c < 0) {
                for (f32& v : q1)
                    v = -v;
                c = -c;
            }
            if (c > 0.995f) {
                for (int i = 0; i < 4; ++i)
                    q[i] = q0[i] + (q1[i] - q0[i]) * t;
            } else {
                const f32 th = std::acos(c), sn = std::sin(th);
                const f32 w0 = std::sin((1 - t) * th) / sn, w1 = std::sin(t * th) / sn;
                for (int i = 0; i < 4; ++i)
                    q[i] = q0[i] * w0 + q1[i] * w1;
            }
            const f32 X = q[0], Y = q[1], Z = q[2], W = q[3];
            const f32 L[16] = {(1 - 2 * (Y * Y + Z * Z)) * S[0],
                               2 * (X * Y + W * Z) * S[0],
                               2 * (X * Z - W * Y) * S[0],
                               0,
                               2 * (X * Y - W * Z) * S[1],
                               (1 - 2 * (X * X + Z * Z)) * S[1],
                               2 * (Y * Z + W * X) * S[1],
                               0,
                               2 * (X * Z + W * Y) * S[2],
                               2 * (Y * Z - W * X) * S[2],
                               (1 - 2 * (X * X + Y * Y)) * S[2],
                               0,
                               T[0],
                               T[1],
                               T[2],
                               1};
            const u32 parent = d.parents[b];
            if (parent == b)
                std::memcpy(model + b * 16, L, 64);
            else
                mat4_multiply(model + b * 16, model + parent * 16, L);
        }
        for (u32 b = 0; b < kBones; ++b)
            mat4_multiply(skin + b * 16, model + b * 16, d.inverse[b].data());
    }
}

// Four persistent workers. A graph is published by a new generation; every worker takes part in it,
// taking indices in runs of kRun, and checks out when they run dry, so no worker still holds a graph
// when the next one starts. Between graphs a worker keeps polling for a while (yielding its core to
// any thread that wants it) before it sleeps: a graph that follows closely finds the workers awake
// instead of paying a wake-up of each. The waiter sleeps until the last worker checks out, so it
// takes no core from the workers.
struct pool {
    static constexpr u64 kRun = 16;
    static constexpr auto kPoll = std::chrono::microseconds(200);
    std::vector<std::thread> threads;
    task_linear_description job{};
    alignas(64) std::atomic<u32> generation{0};
    std::atomic<bool> stop{false};
    alignas(64) std::atomic<u64> next{0};
    alignas(64) std::atomic<u32> finished{0};

    explicit pool(int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] { work(); });
    }
    ~pool() {
        stop.store(true);
        generation.fetch_add(1, std::memory_order_release);
        generation.notify_all();
        for (std::thread& t : threads)
            t.join();
    }
    // The next generation after `seen`: polled for kPoll, then slept on.
    u32 next_generation(u32 seen) {
        const auto until = clock_type::now() + kPoll;
        while (generation.load(std::memory_order_acquire) == seen) {
            if (clock_type::now() < until)
                std::this_thread::yield();
            else
                generation.wait(seen, std::memory_order_acquire);
        }
        return generation.load(std::memory_order_acquire);
    }
    void work() {
        for (u32 seen = 0;;) {
            seen = next_generation(seen);
            if (stop.load()) return;
            const task_linear_description d = job;
            // Runs of neighbouring indices keep neighbouring records on one worker.
            for (u64 i; (i = next.fetch_add(kRun, std::memory_order_relaxed)) < d.count;)
                for (u64 k = i; k < i + kRun && k < d.count; ++k)
                    d.function(d.data, 0, k);
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == threads.size()) finished.notify_one();
        }
    }
    void run(const task_linear_description* d) {
        job = *d;
        next.store(0, std::memory_order_relaxed);
        finished.store(0, std::memory_order_relaxed);
        generation.fetch_add(1, std::memory_order_release);
        generation.notify_all();
    }
    void wait() {
        for (u32 f; (f = finished.load(std::memory_order_acquire)) < threads.size();)
            finished.wait(f, std::memory_order_acquire);
    }
};

pool* g_pool = nullptr;
void* pool_execute(const task_linear_description* d) {
    g_pool->run(d);
    return g_pool;
}
void pool_wait(void*) {
    g_pool->wait();
}

struct anim_world {
    clip_data clip = make_clip();
    std::vector<u8> file = make_file(clip);
    entity_component_system record{};
    anim_world() {
        anim2d_create_info info{};
        info.blob = file.data();
        info.blob_size = file.size();
        info.capacity = kEntities;
        info.matrices_per_entity = kBones;
        anim2d_component_system_create(&info, &record);
        anim2d_play_request q{};
        q.clip.hash = km_hash("walk", 4);
        q.speed = 1.0f;
        q.lock = 1;
        for (u16 e = 0; e < kEntities; ++e)
            anim2d_component_system_set_animation((anim2d_component_system*)&record, e, km_hash("body", 4),
                                                  &q);
    }
    ~anim_world() { anim2d_component_system_destroy(&record); }
};

void BM_Anim2dUpdateSerial(benchmark::State& state) {
    anim_world w;
    bare_state bare{std::vector<f64>(kEntities, 0.0), std::vector<f32>((size_t)kEntities * kBones * 16),
                    std::vector<f32>((size_t)kEntities * kBones * 16)};
    double ours = 0, ref = 0;
    u64 updates = 0;
    for (auto _ : state) {
        ours += time_batch([&] { anim2d_update(&w.record, kStep); });
        benchmark::ClobberMemory();
        ref += time_batch([&] { bare_update(w.clip, bare, kStep); });
        benchmark::ClobberMemory();
        ++updates;
    }
    // Both computed the same poses.
    const anim2d_context* c = (const anim2d_context*)w.record.context;
    u64 differ = 0;
    for (u64 i = 0; i < (u64)kEntities * kBones; ++i)
        differ += std::memcmp(c->skin[i].m, &bare.skin[i * 16], 64) != 0;
    state.counters["ratio"] = ref / ours;
    state.counters["update_us"] = ours / double(updates) / 1000.0;
    state.counters["bare_us"] = ref / double(updates) / 1000.0;
    state.counters["differ"] = double(differ);
}

void BM_Anim2dUpdateTasks(benchmark::State& state) {
    anim_world serial_world, task_world;
    pool workers(4);
    g_pool = &workers;
    core_context local{};
    core_context* saved_core = g_core;
    if (g_core == nullptr) g_core = &local;
    int manager = 0;
    void* saved_manager = g_core->task_manager;
    const task_api saved_api = g_task_api;
    double serial = 0, tasks = 0, cold = 0;
    u64 updates = 0;
    for (auto _ : state) {
        // Each side runs a batch of updates in a row, as frames follow one another: the task batch
        // finds its workers awake after its first graph, and the serial batch runs once their poll has
        // run out and they sleep.
        g_core->task_manager = nullptr;
        serial += time_batch([&] {
            for (int k = 0; k < kBatch; ++k)
                anim2d_update(&serial_world.record, kStep);
        });
        g_core->task_manager = &manager;
        g_task_api.task_graph_execute_linear = (decltype(g_task_api.task_graph_execute_linear))pool_execute;
        g_task_api.task_graph_wait = (decltype(g_task_api.task_graph_wait))pool_wait;
        const double first = time_batch([&] { anim2d_update(&task_world.record, kStep); });
        cold += first;
        tasks += first + time_batch([&] {
                     for (int k = 1; k < kBatch; ++k)
                         anim2d_update(&task_world.record, kStep);
                 });
        g_task_api = saved_api;
        updates += kBatch;
    }
    g_core->task_manager = saved_manager;
    g_core = saved_core;
    state.counters["speedup"] = serial / tasks;
    state.counters["serial_us"] = serial / double(updates) / 1000.0;
    state.counters["tasks_us"] = tasks / double(updates) / 1000.0;
    // The first update of a batch, whose workers were asleep: what waking them costs here.
    state.counters["cold_us"] = cold / double(updates / kBatch) / 1000.0;
}

BENCHMARK(BM_Anim2dUpdateSerial)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_Anim2dUpdateTasks)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
