// The render stand-in's command recording: pipeline and buffer binds, draws, constants, dispatches
// and barriers of the render thread kept in call order (also noted in the call log), and textures
// kept as the descriptions they were made from.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "api/outside_types.h"
#include "api/render_records.h"
#include "km_sys/no_throw.h"
#include "km_sys/types.h"
#include "standin/render/render_command_hooks.h"
#include "standin/render/render_state.h"
#include "standin/common/summary_line.h"

KM_EXPORT u64 render_pipeline_get_name_hash(render_pipeline* pipe);
KM_EXPORT const char* render_pipeline_get_name(render_pipeline* pipeline);

namespace {

struct texture {
    render_texture_desc desc;
    bool destroyed;
    std::vector<u8> bytes; // the initial data, copied during create
};

// Texture handles stand apart from buffer handles, so a mix-up shows.
constexpr u64 FIRST_TEXTURE = 0x7E000001ull;

// A long run keeps its first commands; the totals go on counting past them.
constexpr u64 KEPT_COMMANDS = 1u << 16;

struct command_standin {
    std::mutex mutex;
    std::vector<standin_render_command> commands;
    bool commands_full = false; // the list could not grow: no more are kept until a reset
    u64 totals[STANDIN_RENDER_DRAW_INDEXED + 1] = {};
    std::vector<texture> textures;
};

// Indexed-indirect draws of the frame being recorded, and of the presented frames; plain data
// outside the stand-in's object, so the exit summary can still read them. Under its lock.
u64 g_frame_indirect;
standin_render_indirect_frames g_indirect;

// Draws and dispatches by the pipeline set when they were made; plain data for the same reason.
// The last slot takes every pipeline past the others.
struct pipeline_counts {
    u64 hash;
    char name[72];
    u64 draws;
    u64 dispatches;
};
constexpr u32 COUNTED_PIPELINES = 256;
pipeline_counts g_pipelines[COUNTED_PIPELINES];
u32 g_pipeline_slots;
u32 g_current_slot = ~0u; // none set since the last reset

// Under the lock.
u32 pipeline_slot_locked(u64 hash, const char* name) {
    for (u32 i = 0; i < g_pipeline_slots; ++i)
        if (g_pipelines[i].hash == hash && std::strcmp(g_pipelines[i].name, name) == 0) return i;
    if (g_pipeline_slots == COUNTED_PIPELINES) return COUNTED_PIPELINES - 1;
    pipeline_counts& p = g_pipelines[g_pipeline_slots];
    p = pipeline_counts{};
    p.hash = hash;
    std::snprintf(p.name, sizeof(p.name), "%s", g_pipeline_slots == COUNTED_PIPELINES - 1 ? "other" : name);
    return g_pipeline_slots++;
}

// Under the lock: the slot draws and dispatches now count under.
pipeline_counts& current_pipeline_locked() {
    if (g_current_slot == ~0u) g_current_slot = pipeline_slot_locked(0, "none");
    return g_pipelines[g_current_slot];
}

command_standin& cs() {
    static command_standin s;
    return s;
}

standin_render_command make(u32 kind) {
    standin_render_command c;
    std::memset(&c, 0, sizeof(c));
    c.kind = kind;
    return c;
}

// Under the lock.
void keep_locked(const standin_render_command& c) {
    command_standin& s = cs();
    s.totals[c.kind]++;
    if (c.kind == STANDIN_RENDER_DRAW_INDEXED_INDIRECT) g_frame_indirect++;
    const bool draw = c.kind == STANDIN_RENDER_DRAW || c.kind == STANDIN_RENDER_DRAW_INDEXED ||
                      c.kind == STANDIN_RENDER_DRAW_INDEXED_INDIRECT;
    if (draw) current_pipeline_locked().draws++;
    if (c.kind == STANDIN_RENDER_DISPATCH) current_pipeline_locked().dispatches++;
    if (draw || c.kind == STANDIN_RENDER_DISPATCH || c.kind == STANDIN_RENDER_CREATE_TEXTURE)
        standin_render_note_work();
    // The list is the largest thing the stand-in keeps: without memory for it to grow, the commands
    // kept so far stay and the totals count on, as past the limit.
    if (s.commands.size() < KEPT_COMMANDS)
        sys_append_unless_full("render command list", s.commands, s.commands_full, c);
}

// The caller then notes the call in the log.
void keep(const standin_render_command& c) {
    std::lock_guard<std::mutex> lock(cs().mutex);
    keep_locked(c);
}

} // namespace

// ---- the module's functions ----

KM_EXPORT void render_render_thread_set_pipeline(render_thread*, render_pipeline* pipeline, u32 argument) {
    standin_render_command c = make(STANDIN_RENDER_SET_PIPELINE);
    c.pipeline = pipeline;
    c.pipeline_hash = render_pipeline_get_name_hash(pipeline);
    c.args[0] = argument;
    char name[72];
    const char* given = pipeline != nullptr ? render_pipeline_get_name(pipeline) : "none";
    if (*given != 0)
        std::snprintf(name, sizeof(name), "%s", given);
    else
        std::snprintf(name, sizeof(name), "#%llx", (unsigned long long)c.pipeline_hash);
    {
        std::lock_guard<std::mutex> lock(cs().mutex);
        g_current_slot = pipeline_slot_locked(c.pipeline_hash, name);
    }
    keep(c);
    standin_render_notef("set_pipeline %llu %u", (unsigned long long)c.pipeline_hash, argument);
}

KM_EXPORT void render_render_thread_set_buffer(render_thread*, const u64* buffers, u32 first,
                                               const u64* offsets, u64 count) {
    standin_render_command c = make(STANDIN_RENDER_SET_BUFFER);
    c.args[0] = first;
    c.args[1] = count;
    c.has_offsets = offsets != nullptr;
    for (u64 i = 0; i < count && i < STANDIN_RENDER_BOUND_BUFFERS; ++i) {
        if (buffers != nullptr) c.buffers[i] = buffers[i];
        if (offsets != nullptr) c.offsets[i] = offsets[i];
    }
    keep(c);
    standin_render_notef("set_buffer %u %llu", first, (unsigned long long)count);
}

KM_EXPORT void render_render_thread_draw(render_thread*, u32 vertices, u32 instances, u32 first_vertex,
                                         u32 first_instance) {
    standin_render_command c = make(STANDIN_RENDER_DRAW);
    c.args[0] = vertices;
    c.args[1] = instances;
    c.args[2] = first_vertex;
    c.args[3] = first_instance;
    keep(c);
    standin_render_notef("draw %u %u %u %u", vertices, instances, first_vertex, first_instance);
}

KM_EXPORT void render_render_thread_draw_indexed(render_thread*, u32 indices, u32 instances, u32 first_index,
                                                 i32 vertex_offset, u32 first_instance) {
    standin_render_command c = make(STANDIN_RENDER_DRAW_INDEXED);
    c.args[0] = indices;
    c.args[1] = instances;
    c.args[2] = first_index;
    c.args[3] = (u64)(i64)vertex_offset;
    c.args[4] = first_instance;
    keep(c);
    standin_render_notef("draw_indexed %u %u %u %d %u", indices, instances, first_index, vertex_offset,
                         first_instance);
}

KM_EXPORT void render_render_thread_draw_indexed_indirect(render_thread*, u64 buffer, u64 offset, u32 count) {
    standin_render_command c = make(STANDIN_RENDER_DRAW_INDEXED_INDIRECT);
    c.args[0] = buffer;
    c.args[1] = offset;
    c.args[2] = count;
    keep(c);
    standin_render_notef("draw_indexed_indirect %llu %llu %u", (unsigned long long)buffer,
                         (unsigned long long)offset, count);
}

KM_EXPORT void render_render_thread_dispatch(render_thread*, u32 x, u32 y, u32 z) {
    standin_render_command c = make(STANDIN_RENDER_DISPATCH);
    c.args[0] = x;
    c.args[1] = y;
    c.args[2] = z;
    keep(c);
    standin_render_notef("dispatch %u %u %u", x, y, z);
}

KM_EXPORT void render_render_thread_insert_write_read_barrier(render_thread*, u32 before, u32 after) {
    standin_render_command c = make(STANDIN_RENDER_BARRIER);
    c.args[0] = before;
    c.args[1] = after;
    keep(c);
    standin_render_notef("insert_write_read_barrier %u %u", before, after);
}

// The initial data is copied now: the caller's pieces may be gone once this returns. Without memory
// for the texture there is none: 0, and no command or entry.
KM_EXPORT u64 render_render_thread_create_texture(render_thread*, const render_texture_desc* desc) {
    const u64 handle = sys_call_or("render_render_thread_create_texture", (u64)0, [&] {
        texture t{};
        if (desc != nullptr) t.desc = *desc;
        for (u64 i = 0; desc != nullptr && desc->pieces != nullptr && desc->piece_sizes != nullptr &&
                        i < desc->piece_count;
             ++i) {
            const u8* piece = (const u8*)desc->pieces[i];
            if (piece != nullptr) t.bytes.insert(t.bytes.end(), piece, piece + desc->piece_sizes[i]);
        }
        std::lock_guard<std::mutex> lock(cs().mutex);
        cs().textures.push_back(std::move(t));
        return FIRST_TEXTURE + cs().textures.size() - 1;
    });
    if (handle == 0) return 0;
    const render_texture_desc d = desc != nullptr ? *desc : render_texture_desc{};
    standin_render_command c = make(STANDIN_RENDER_CREATE_TEXTURE);
    c.args[0] = handle;
    c.args[1] = d.width;
    c.args[2] = d.height;
    c.args[3] = d.depth;
    keep(c);
    standin_render_notef("create_texture %u %u %u %u", d.width, d.height, d.depth, d.format);
    return handle;
}

KM_EXPORT void render_render_thread_destroy_texture(render_thread*, u64 handle) {
    {
        std::lock_guard<std::mutex> lock(cs().mutex);
        std::vector<texture>& all = cs().textures;
        if (handle >= FIRST_TEXTURE && handle - FIRST_TEXTURE < all.size())
            all[handle - FIRST_TEXTURE].destroyed = true;
    }
    standin_render_command c = make(STANDIN_RENDER_DESTROY_TEXTURE);
    c.args[0] = handle;
    keep(c);
    standin_render_notef("destroy_texture %llu", (unsigned long long)handle);
}

// Kept, bytes and all, for write_constants, which also notes the call in the log.
KM_EXPORT void standin_render_record_constants(render_pipeline* pipeline, u32 stage, const void* data,
                                               u32 size, u32 offset) {
    standin_render_command c = make(STANDIN_RENDER_WRITE_CONSTANTS);
    c.pipeline = pipeline;
    c.pipeline_hash = render_pipeline_get_name_hash(pipeline);
    c.args[0] = stage;
    c.args[1] = size;
    c.args[2] = offset;
    c.data_size = size < STANDIN_RENDER_CONSTANT_BYTES ? size : STANDIN_RENDER_CONSTANT_BYTES;
    if (data != nullptr && c.data_size != 0) std::memcpy(c.data, data, c.data_size);
    if (data == nullptr) c.data_size = 0;
    std::lock_guard<std::mutex> lock(cs().mutex);
    keep_locked(c);
}

KM_EXPORT void render_render_thread_write_constants(render_thread*, render_pipeline* pipe, u32 stage,
                                                    const void* data, u32 size, u32 offset) {
    u32 first = 0;
    if (data != nullptr && size >= 4) std::memcpy(&first, data, 4);
    standin_render_notef("write_constants %s%u", pipe ? "pipeline " : "none ", first);
    standin_render_record_constants(pipe, stage, data, size, offset);
}

// ---- hooks for tests ----

KM_EXPORT u64 standin_render_command_count() {
    std::lock_guard<std::mutex> lock(cs().mutex);
    return cs().commands.size();
}

KM_EXPORT bool standin_render_command_at(u64 index, standin_render_command* out) {
    std::lock_guard<std::mutex> lock(cs().mutex);
    if (index >= cs().commands.size()) return false;
    *out = cs().commands[index];
    return true;
}

// Commands of a kind since the last reset, also those past the ones kept.
KM_EXPORT u64 standin_render_command_total(u32 kind) {
    std::lock_guard<std::mutex> lock(cs().mutex);
    return kind < std::size(cs().totals) ? cs().totals[kind] : 0;
}

KM_EXPORT void standin_render_commands_reset() {
    std::lock_guard<std::mutex> lock(cs().mutex);
    g_frame_indirect = 0;
    g_indirect = standin_render_indirect_frames{};
    g_pipeline_slots = 0;
    g_current_slot = ~0u;
    cs().commands.clear();
    cs().commands_full = false;
    std::fill(std::begin(cs().totals), std::end(cs().totals), 0);
    cs().textures.clear();
}

KM_EXPORT u8 standin_render_texture(u64 handle, render_texture_desc* out) {
    std::lock_guard<std::mutex> lock(cs().mutex);
    const std::vector<texture>& all = cs().textures;
    if (handle < FIRST_TEXTURE || handle - FIRST_TEXTURE >= all.size()) return STANDIN_RENDER_TEXTURE_UNKNOWN;
    const texture& t = all[handle - FIRST_TEXTURE];
    if (out != nullptr) *out = t.desc;
    return t.destroyed ? STANDIN_RENDER_TEXTURE_DESTROYED : STANDIN_RENDER_TEXTURE_LIVE;
}

KM_EXPORT u64 standin_render_texture_bytes(u64 handle, void* out, u64 capacity) {
    std::lock_guard<std::mutex> lock(cs().mutex);
    const std::vector<texture>& all = cs().textures;
    if (handle < FIRST_TEXTURE || handle - FIRST_TEXTURE >= all.size()) return 0;
    const std::vector<u8>& bytes = all[handle - FIRST_TEXTURE].bytes;
    const u64 n = bytes.size() < capacity ? bytes.size() : capacity;
    if (out != nullptr && n != 0) std::memcpy(out, bytes.data(), n);
    return bytes.size();
}

KM_EXPORT bool standin_render_pipeline_counts(const char* name, u64* draws, u64* dispatches) {
    std::lock_guard<std::mutex> lock(cs().mutex);
    for (u32 i = 0; name != nullptr && i < g_pipeline_slots; ++i) {
        if (std::strcmp(g_pipelines[i].name, name) != 0) continue;
        if (draws != nullptr) *draws = g_pipelines[i].draws;
        if (dispatches != nullptr) *dispatches = g_pipelines[i].dispatches;
        return true;
    }
    if (draws != nullptr) *draws = 0;
    if (dispatches != nullptr) *dispatches = 0;
    return false;
}

// At each present: the frame's indexed-indirect draws join the per-frame figures.
KM_EXPORT void standin_render_commands_frame_end() {
    std::lock_guard<std::mutex> lock(cs().mutex);
    g_indirect.frames++;
    if (g_frame_indirect != 0) g_indirect.frames_with_draws++;
    if (g_frame_indirect > g_indirect.most_in_a_frame) g_indirect.most_in_a_frame = g_frame_indirect;
    g_indirect.draws += g_frame_indirect;
    g_frame_indirect = 0;
}

KM_EXPORT standin_render_indirect_frames standin_render_indirect_per_frame() {
    std::lock_guard<std::mutex> lock(cs().mutex);
    return g_indirect;
}

// The exit summary's keys, with draws_<pipeline> and dispatches_<pipeline> for every pipeline that
// has any; read without the lock, once every thread has ended.
KM_EXPORT void standin_render_commands_summary(char* out, u64 capacity) {
    if (capacity == 0) return;
    u64 at = (u64)std::snprintf(
        out, capacity, " indirect_draws=%llu indirect_frames=%llu indirect_most_in_a_frame=%llu",
        (unsigned long long)g_indirect.draws, (unsigned long long)g_indirect.frames_with_draws,
        (unsigned long long)g_indirect.most_in_a_frame);
    for (u32 i = 0; i < g_pipeline_slots && at < capacity; ++i) {
        const pipeline_counts& p = g_pipelines[i];
        if (p.draws != 0)
            at += (u64)std::snprintf(out + at, capacity - at, " draws_%s=%llu", p.name,
                                     (unsigned long long)p.draws);
        if (p.dispatches != 0 && at < capacity)
            at += (u64)std::snprintf(out + at, capacity - at, " dispatches_%s=%llu", p.name,
                                     (unsigned long long)p.dispatches);
    }
}

bool standin_render_commands_summary_at_bound(char* out, u64 capacity) {
    const standin_summary_lock lock(cs().mutex, true);
    if (!lock.held()) return false;
    standin_render_commands_summary(out, capacity);
    return true;
}
