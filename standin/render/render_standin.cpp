// The render module, headless: records every call in order, keeps the registered passes and the
// buffers as host memory, and reports a window size and present surface that tests choose.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/no_throw.h"
#include "km_sys/types.h"
#include "standin/render/render_state.h"
#include "standin/common/summary_line.h"
#include "standin/common/work_count.h"

namespace {

struct buffer {
    std::string name;
    std::vector<u8> bytes;
    u64 written = 0;                // bytes of accepted write_buffer calls
    u64 writes = 0;                 // accepted write_buffer calls
    std::vector<u32> chunk_flags{}; // the flags of the first contents' pieces, as handed over
    bool destroyed = false;         // its memory is given back; the handle and its counts stay
};

// Laid out as the device side's pipelines begin: name hash, then the name (empty here).
struct pipeline {
    u64 name_hash;
    char name[65];
};

struct render_standin {
    std::mutex mutex;
    std::vector<std::string> log;
    bool log_full = false; // the log could not grow: no more entries are kept until it is cleared
    std::vector<renderpass_descriptor> passes;
    std::vector<buffer> buffers;
    std::vector<pipeline*> pipelines;
    u32 width = 1280;
    u32 height = 720;
    bool present_surface = true;
    u64 refused_writes = 0;
    u64 presents = 0;
    // Buffer names as the presentation bound them to pipeline bindings: handle -> binding name.
    std::map<u64, std::string> bound_names;
    void (*observer)(const char* entry) = nullptr;
    ~render_standin() {
        for (pipeline* p : pipelines)
            delete p;
    }
    // " uploaded_<name>=<bytes> writes_<name>=<calls>" per bound name: what was written to every
    // buffer bound under it.
    std::string uploads() const {
        std::map<std::string, std::pair<u64, u64>> by_name;
        for (const auto& [handle, name] : bound_names) {
            if (handle < 1 || handle > buffers.size()) continue;
            by_name[name].first += buffers[handle - 1].written;
            by_name[name].second += buffers[handle - 1].writes;
        }
        std::string out;
        for (const auto& [name, figures] : by_name)
            out += " uploaded_" + name + "=" + std::to_string(figures.first) + " writes_" + name + "=" +
                   std::to_string(figures.second);
        return out;
    }
};

render_standin& standin() {
    static render_standin s;
    return s;
}

// The log grows with every call of a run: without memory for an entry, the entries kept so far
// stay and the call goes on (the observer still sees it). False when memory ran out keeping it.
bool record(const char* entry) {
    render_standin& s = standin();
    const bool kept = sys_append_unless_full("render call log", s.log, s.log_full, entry);
    if (s.observer != nullptr) s.observer(entry);
    return kept;
}

// An entry formatted on the stack: only the log's copy of it takes memory.
bool vrecordf(const char* format, va_list args) {
    char entry[512];
    std::vsnprintf(entry, sizeof(entry), format, args);
    return record(entry);
}

__attribute__((format(printf, 1, 2))) bool recordf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool kept = vrecordf(format, args);
    va_end(args);
    return kept;
}

buffer* find_buffer(u64 handle) {
    render_standin& s = standin();
    return handle >= 1 && handle <= s.buffers.size() ? &s.buffers[handle - 1] : nullptr;
}

std::atomic<u64> g_work{0};

} // namespace

void standin_render_note_work() {
    g_work.fetch_add(1, std::memory_order_relaxed);
}

KM_EXPORT u64 standin_work_count() {
    return g_work.load(std::memory_order_relaxed);
}

// ---- the module's functions ----

KM_EXPORT void render_render_device_register_renderpass(render_device*, const renderpass_descriptor* passes,
                                                        u64 count) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    // Without memory for the new list the passes registered before stay.
    sys_call_or("render_render_device_register_renderpass", false, [&] {
        standin().passes.assign(passes, passes + count);
        return true;
    });
    recordf("register_renderpass %llu", (unsigned long long)count);
}

KM_EXPORT void render_render_device_get_statistics(render_device*, render_statistics* out) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    std::memset(out, 0, sizeof(*out));
    out->window_width = standin().width;
    out->window_height = standin().height;
    record("get_statistics");
}

KM_EXPORT void render_render_device_get_renderpass(render_device*, const char* name,
                                                   renderpass_descriptor* out) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    std::memset(out, 0, sizeof(*out));
    for (const renderpass_descriptor& p : standin().passes) {
        if (std::strncmp(p.name, name, sizeof(p.name)) == 0) *out = p;
    }
    recordf("get_renderpass %s", name);
}

KM_EXPORT void render_render_device_update_renderpass(render_device*, const renderpass_descriptor* pass,
                                                      u32) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    for (renderpass_descriptor& p : standin().passes) {
        if (std::strncmp(p.name, pass->name, sizeof(p.name)) == 0) p = *pass;
    }
    recordf("update_renderpass %.*s %u", (int)sizeof(pass->name), pass->name, pass->percent);
}

KM_EXPORT void render_render_device_prepare(render_device*) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    record("prepare");
}

void standin_render_count_present() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().presents++;
    record("present");
}

KM_EXPORT void render_render_device_wait_idle(render_device*) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    record("wait_idle");
}

KM_EXPORT u64 render_render_device_begin_renderpass(render_device*, const f32* clear_colour, u32 pass) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    if (clear_colour == nullptr)
        recordf("begin_renderpass %u none", pass);
    else
        recordf("begin_renderpass %u %g,%g,%g,%g", pass, clear_colour[0], clear_colour[1], clear_colour[2],
                clear_colour[3]);
    return 0x5C000000ull + pass;
}

KM_EXPORT void render_render_device_next_renderpass_layer(render_device*, const f32*, u32 pass, u32 layer) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    recordf("next_renderpass_layer %u %u", pass, layer);
}

KM_EXPORT void render_render_device_end_renderpass(render_device*, u32 pass) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    recordf("end_renderpass %u", pass);
}

KM_EXPORT bool render_render_device_has_valid_present_surface(render_device*) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    record("has_valid_present_surface");
    return standin().present_surface;
}

// Host memory of the described size, filled from the pieces one after the other; a piece that
// would reach past the end is cut there. The log names the kind, memory and size. Without memory
// for the buffer there is none: 0, and no entry.
KM_EXPORT u64 render_render_thread_create_buffer(render_thread*, const render_buffer_desc* desc) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    render_standin& s = standin();
    return sys_call_or("render_render_thread_create_buffer", (u64)0, [&] {
        const u64 size = desc != nullptr ? desc->size : 0;
        // Named by handle: the render module knows buffers by handle only.
        std::string name = "#";
        name += std::to_string(s.buffers.size() + 1);
        buffer b{std::move(name), std::vector<u8>(size, 0)};
        u64 at = 0;
        for (u64 i = 0; desc != nullptr && desc->pieces != nullptr && i < desc->piece_count; ++i) {
            const u64 piece_size = desc->piece_sizes != nullptr ? desc->piece_sizes[i] : 0;
            const u64 n = piece_size < size - at ? piece_size : size - at;
            if (desc->pieces[i] != nullptr && n != 0) std::memcpy(b.bytes.data() + at, desc->pieces[i], n);
            at += n;
            b.chunk_flags.push_back(desc->piece_flags != nullptr ? desc->piece_flags[i] : 0);
        }
        s.buffers.push_back(std::move(b));
        standin_render_note_work();
        if (desc == nullptr)
            record("create_buffer none");
        else
            recordf("create_buffer kind=%u memory=%u size=%u usage=%u pieces=%llu", desc->kind, desc->memory,
                    desc->size, desc->usage, (unsigned long long)desc->piece_count);
        return (u64)s.buffers.size();
    });
}

// Gives the buffer's memory back. Its handle is not reused: the upload counts under its bound
// name stay, and a later write to it is refused.
KM_EXPORT void render_render_thread_destroy_buffer(render_thread*, u64 handle) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    if (buffer* b = find_buffer(handle); b != nullptr && !b->destroyed) {
        b->destroyed = true;
        std::vector<u8>().swap(b->bytes);
        std::vector<u32>().swap(b->chunk_flags);
    }
    recordf("destroy_buffer %llu", (unsigned long long)handle);
}

// Writes inside a live buffer only: a write past its end or to a destroyed buffer is refused whole
// and counted.
KM_EXPORT void render_render_thread_write_buffer(render_thread*, u64 handle, const void* data, u64 size,
                                                 u64 offset) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    buffer* b = find_buffer(handle);
    const bool fits =
        b != nullptr && !b->destroyed && offset <= b->bytes.size() && size <= b->bytes.size() - offset;
    if (fits && size != 0) std::memcpy(b->bytes.data() + offset, data, size);
    if (fits) {
        b->written += size;
        b->writes++;
    }
    if (!fits) standin().refused_writes++;
    recordf("write_buffer %s %llu%s", b ? b->name.c_str() : "?", (unsigned long long)size,
            fits ? "" : " refused");
}

KM_EXPORT void* render_render_thread_access_buffer(render_thread*, u64 handle, u64* out_size) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    buffer* b = find_buffer(handle);
    recordf("access_buffer %s", b ? b->name.c_str() : "?");
    if (out_size != nullptr) *out_size = b ? b->bytes.size() : 0;
    return b && !b->bytes.empty() ? b->bytes.data() : nullptr;
}

KM_EXPORT void render_render_thread_set_descriptors(render_thread*, u32 set, u32, const u64*, u32 count) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    recordf("set_descriptors %u %u", set, count);
}

KM_EXPORT u64 render_pipeline_get_name_hash(render_pipeline* pipe) {
    return pipe ? ((pipeline*)pipe)->name_hash : 0;
}

// ---- hooks for tests ----

KM_EXPORT void standin_render_reset() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    render_standin& s = standin();
    s.log.clear();
    s.log_full = false;
    s.passes.clear();
    s.buffers.clear();
    s.width = 1280;
    s.height = 720;
    s.present_surface = true;
    s.refused_writes = 0;
    s.presents = 0;
    s.bound_names.clear();
    s.observer = nullptr;
}

// Adds an entry to the call log (for the stand-in's other files).
KM_EXPORT void standin_render_note(const char* entry) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    record(entry);
}

bool standin_render_notef(const char* format, ...) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    va_list args;
    va_start(args, format);
    const bool kept = vrecordf(format, args);
    va_end(args);
    return kept;
}

KM_EXPORT void standin_render_clear_log() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().log.clear();
    standin().log_full = false;
}

KM_EXPORT u64 standin_render_log_count() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    return standin().log.size();
}

// Copies entry `index` into `out` (terminated, cut to capacity); false past the end.
KM_EXPORT bool standin_render_log_entry(u64 index, char* out, u64 capacity) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    const std::vector<std::string>& log = standin().log;
    if (index >= log.size() || capacity == 0) return false;
    const u64 n = log[index].size() < capacity - 1 ? log[index].size() : capacity - 1;
    std::memcpy(out, log[index].data(), n);
    out[n] = 0;
    return true;
}

// Called with each new entry, under the stand-in's lock (the observer must not call back).
KM_EXPORT void standin_render_set_observer(void (*observer)(const char* entry)) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().observer = observer;
}

KM_EXPORT void standin_render_set_window_size(u32 width, u32 height) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().width = width;
    standin().height = height;
}

KM_EXPORT void standin_render_set_present_surface(bool valid) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().present_surface = valid;
}

KM_EXPORT u64 standin_render_pass_count() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    return standin().passes.size();
}

KM_EXPORT bool standin_render_pass(u64 index, renderpass_descriptor* out) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    if (index >= standin().passes.size()) return false;
    *out = standin().passes[index];
    return true;
}

// A buffer the tests fill (for example the post-processing screenshot); returns its handle, 0
// without memory for it.
KM_EXPORT u64 standin_render_add_buffer(const char* name, const void* data, u64 size) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    render_standin& s = standin();
    return sys_call_or("standin_render_add_buffer", (u64)0, [&] {
        buffer b{name ? name : "", std::vector<u8>(size, 0)};
        if (data != nullptr && size != 0) std::memcpy(b.bytes.data(), data, size);
        s.buffers.push_back(std::move(b));
        return (u64)s.buffers.size();
    });
}

// Copies up to `capacity` bytes of buffer `handle`; returns its size (0 when unknown).
KM_EXPORT u64 standin_render_read_buffer(u64 handle, void* out, u64 capacity) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    buffer* b = find_buffer(handle);
    if (b == nullptr) return 0;
    const u64 n = b->bytes.size() < capacity ? b->bytes.size() : capacity;
    if (n != 0) std::memcpy(out, b->bytes.data(), n);
    return b->bytes.size();
}

KM_EXPORT u64 standin_render_buffer_chunk_flags(u64 handle, u32* out, u64 capacity) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    buffer* b = find_buffer(handle);
    if (b == nullptr) return 0;
    for (u64 i = 0; i < b->chunk_flags.size() && i < capacity; ++i)
        out[i] = b->chunk_flags[i];
    return b->chunk_flags.size();
}

// Bytes of host memory the buffers that are not destroyed hold.
KM_EXPORT u64 standin_render_live_buffer_bytes() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    u64 total = 0;
    for (const buffer& b : standin().buffers)
        total += b.bytes.capacity() + b.chunk_flags.capacity() * sizeof(u32);
    return total;
}

KM_EXPORT u64 standin_render_refused_writes() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    return standin().refused_writes;
}

// Null without memory for it.
KM_EXPORT render_pipeline* standin_render_make_pipeline(u64 name_hash) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    return sys_call_or("standin_render_make_pipeline", (render_pipeline*)nullptr, [&] {
        auto p = std::make_unique<pipeline>(pipeline{name_hash, {}});
        standin().pipelines.push_back(p.get());
        return (render_pipeline*)p.release();
    });
}

// A descriptor bound `handle` to a binding called `name` (render_device_standin.cpp); the latest
// name of a handle holds. Without memory for the name the handle keeps the one it had.
KM_EXPORT void standin_render_name_buffer(u64 handle, const char* name) {
    if (handle == 0 || name == nullptr || *name == 0) return;
    std::lock_guard<std::mutex> lock(standin().mutex);
    sys_call_or("standin_render_name_buffer", false, [&] {
        std::string bound = name;
        standin().bound_names[handle] = std::move(bound);
        return true;
    });
}

// Bytes of accepted writes to the buffers bound under `name` (0 when none is); their number in
// `writes` when given.
KM_EXPORT u64 standin_render_uploaded_bytes(const char* name, u64* writes) {
    std::lock_guard<std::mutex> lock(standin().mutex);
    render_standin& s = standin();
    u64 total = 0, calls = 0;
    for (const auto& [handle, bound] : s.bound_names) {
        if (name == nullptr || bound != name) continue;
        if (handle < 1 || handle > s.buffers.size()) continue;
        total += s.buffers[handle - 1].written;
        calls += s.buffers[handle - 1].writes;
    }
    if (writes != nullptr) *writes = calls;
    return total;
}

bool standin_render_state_summary(char* head, u64 capacity, std::string* uploads, bool at_bound) {
    const standin_summary_lock lock(standin().mutex, at_bound);
    if (!lock.held()) return false;
    const render_standin& s = standin();
    std::snprintf(head, capacity, "calls=%zu passes=%zu buffers=%zu refused_writes=%llu presents=%llu",
                  s.log.size(), s.passes.size(), s.buffers.size(), (unsigned long long)s.refused_writes,
                  (unsigned long long)s.presents);
    *uploads = s.uploads();
    return true;
}
