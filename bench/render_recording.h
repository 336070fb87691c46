// A render thread's recording for the benchmarks: the render calls a frame's drawing makes write
// fixed-size commands into one array, so that two sides' recordings can be timed and compared.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "bench_support.h"

struct recorded_command {
    u32 op, a, b, c, d, e;
};

inline std::vector<recorded_command>& recorded_commands() {
    static std::vector<recorded_command> commands;
    return commands;
}

namespace recording_detail {
inline u32 low_bits(const void* p) {
    return (u32)(uintptr_t)p;
}
inline void set_pipeline(render_thread*, render_pipeline* pipeline, u32 wireframe) {
    recorded_commands().push_back({1, low_bits(pipeline), wireframe, 0, 0, 0});
}
inline void constants(render_thread*, render_pipeline* pipeline, u32, const void* data, u32 size,
                      u32 offset) {
    u32 value = 0;
    std::memcpy(&value, data, size < 4 ? size : 4);
    recorded_commands().push_back({2, low_bits(pipeline), value, size, offset, 0});
}
inline void set_buffer(render_thread*, const u64* buffers, u32, const u64*, u64 count) {
    recorded_commands().push_back({3, (u32)buffers[count > 3 ? 3 : 0], (u32)count, 0, 0, 0});
}
inline void draw_indexed(render_thread*, u32 index_count, u32 instance_count, u32 first_index,
                         i32 vertex_offset, u32 first_instance) {
    recorded_commands().push_back(
        {4, index_count, instance_count, first_index, (u32)vertex_offset, first_instance});
}
} // namespace recording_detail

// Points the render calls a frame's drawing makes at the recording.
inline void record_render_calls(render_api* api) {
    api->render_render_thread_set_pipeline = recording_detail::set_pipeline;
    api->render_render_thread_write_constants = recording_detail::constants;
    api->render_render_thread_set_buffer = recording_detail::set_buffer;
    api->render_render_thread_draw_indexed = recording_detail::draw_indexed;
    recorded_commands().reserve(1 << 20);
}

// Whether two recordings hold the same commands in the same order.
inline bool same_recording(const std::vector<recorded_command>& a, const std::vector<recorded_command>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(recorded_command)) == 0;
}

// Times two sides' recordings of one frame alternately, each clearing the recording first: "ratio"
// is the bare side's median / ours, "commands" the frame's command count, "differ" 1 when the
// two sides recorded different commands.
template <class Ours, class Bare> void time_recordings(benchmark::State& state, Ours&& ours, Bare&& bare) {
    std::vector<recorded_command>& commands = recorded_commands();
    const auto run = [&](auto& side) {
        return [&] {
            commands.clear();
            side();
            return commands.size();
        };
    };
    const auto ours_run = run(ours);
    const auto bare_run = run(bare);
    ours_run();
    const std::vector<recorded_command> mine = commands;
    bare_run();
    const bool differ = !same_recording(mine, commands);
    const alternate_medians m = time_alternately(state, ours_run, bare_run);
    state.counters["ratio"] = m.anchor_ns / m.ours_ns;
    state.counters["ours_us"] = m.ours_ns / 1000.0;
    state.counters["bare_us"] = m.anchor_ns / 1000.0;
    state.counters["commands"] = double(mine.size());
    state.counters["differ"] = differ ? 1 : 0;
}
