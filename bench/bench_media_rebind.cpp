// The per-frame re-binding of render resources when no system reports anything (the normal frame),
// against a bare loop of the same six hook calls. Both sides run in alternating batches; "ratio" is
// bare-loop time / re-binding time (above 1: the re-binding is faster; the goal is at least 1/1.2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "api/outside_api.h"
#include "media/render_resources.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Hooks that look at the requests and report nothing, as a system without new resources does.
__attribute__((noinline)) void quiet(const void* owner, render_resource_requests* requests) {
    benchmark::DoNotOptimize(owner);
    benchmark::DoNotOptimize(requests->buffers.count);
}
void quiet_system(const entity_component_system* system, render_resource_requests* requests) {
    quiet(system, requests);
}
void quiet_manager(texture_manager* manager, render_resource_requests* requests) {
    quiet(manager, requests);
}

// The six calls alone, on one requests record, as the floor of the re-binding's work.
__attribute__((noinline)) void bare_hooks(const media_render_front* front) {
    render_resource_requests requests{};
    g_texture_api.texture_texture_manager_update(front->textures, &requests);
    front->hooks->map(front->map, &requests);
    front->hooks->global_light(front->global_light, &requests);
    front->hooks->postfx(front->postfx, &requests);
    front->hooks->fluid(front->fluid, &requests);
    g_entity_api.particle_component_system_request_required_resources(front->particle, &requests);
    benchmark::DoNotOptimize(requests.images.count);
}

template <class F> double time_batch(u64 calls, F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void BM_RebindWithoutReports(benchmark::State& state) {
    g_texture_api.texture_texture_manager_update = quiet_manager;
    g_entity_api.particle_component_system_request_required_resources = quiet_system;
    static entity_component_system records[5] = {};
    static u64 manager_word = 0;
    media_render_front front;
    std::memset(&front, 0, sizeof(front));
    front.map = &records[0];
    front.global_light = &records[1];
    front.postfx = &records[2];
    front.fluid = &records[3];
    front.particle = &records[4];
    front.textures = (texture_manager*)&manager_word;
    static const media_render_hooks hooks = {quiet_system, quiet_system, quiet_system,
                                             quiet_system, quiet_system, quiet_system,
                                             quiet_system, quiet_system, quiet_system};
    front.hooks = &hooks;
    front.world_descriptor = 1;
    front.final_descriptor = 2;
    constexpr u64 calls = 4096;
    double ours = 0, ref = 0;
    for (auto _ : state) {
        ours += time_batch(calls, [&] { media_rebind_render_resources(&front); });
        ref += time_batch(calls, [&] { bare_hooks(&front); });
    }
    state.counters["ratio"] = ref / ours;
    state.counters["ours_ns"] = ours / double(calls * state.iterations());
    state.counters["ref_ns"] = ref / double(calls * state.iterations());
}
BENCHMARK(BM_RebindWithoutReports)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
