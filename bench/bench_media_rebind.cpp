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
__attribute__((noinline)) void bare_hooks(const media_runtime* runtime) {
    render_resource_requests requests{};
    const media_render_hooks* hooks = runtime->render_hooks;
    g_texture_api.texture_texture_manager_update(runtime->texture_manager_handle, &requests);
    hooks->map((const entity_component_system*)runtime->map_system, &requests);
    hooks->global_light((const entity_component_system*)runtime->global_light, &requests);
    hooks->postfx((const entity_component_system*)runtime->postfx, &requests);
    hooks->fluid((const entity_component_system*)runtime->fluid, &requests);
    g_entity_api.particle_component_system_request_required_resources(
        (const entity_component_system*)runtime->particles, &requests);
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
    media_runtime front;
    std::memset(&front, 0, sizeof(front));
    front.map_system = (map_component_system*)&records[0];
    front.global_light = (global_light_component_system*)&records[1];
    front.postfx = (postfx_component_system*)&records[2];
    front.fluid = (fluid_gfx_component_system*)&records[3];
    front.particles = (particle_component_system*)&records[4];
    front.texture_manager_handle = (texture_manager*)&manager_word;
    static const media_render_hooks hooks = {quiet_system, quiet_system, quiet_system,
                                             quiet_system, quiet_system, quiet_system,
                                             quiet_system, quiet_system, quiet_system};
    front.render_hooks = &hooks;
    front.descriptor_set_2 = 1;
    front.descriptor_set_4 = 2;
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
