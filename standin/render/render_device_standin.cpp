// The render stand-in's device side: one default device and render thread, shaders counted,
// pipelines made from pipeline records (name in bytes 0..63, binding list from the first pair),
// samplers and render passes found by name, descriptor writes recorded, a deterministic pipeline
// cache and a present that paces to a set interval.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/outside_types.h"
#include "api/render_records.h"
#include "km_sys/hash.h"
#include "km_sys/no_throw.h"
#include "km_sys/print.h"
#include "km_sys/types.h"
#include "standin/render/render_pipeline_hooks.h"
#include "standin/render/render_state.h"

KM_EXPORT void standin_render_name_buffer(u64 handle, const char* name);
KM_EXPORT void standin_render_set_window_size(u32 width, u32 height);
KM_EXPORT u64 standin_render_pass_count();
KM_EXPORT bool standin_render_pass(u64 index, renderpass_descriptor* out);

namespace {

// The first word is the name hash, as the stand-in's other pipelines have it.
struct device_pipeline {
    u64 name_hash;
    char name[65];
    std::vector<render_binding_info> bindings;
    bool destroyed = false;
};

struct sampler {
    u64 name_hash;
    u64 handle;
};

struct descriptor_call {
    descriptor_call(const standin_descriptor_call& call, const render_binding_write* writes, u64 count)
        : call(call), writes(writes, writes != nullptr ? writes + count : writes) {}
    standin_descriptor_call call;
    std::vector<render_binding_write> writes;
};

constexpr char CACHE_MAGIC[16] = "standin-pcache1";

// Seconds from the variable, `fallback` when it is unset. A value that is not a number of seconds
// from 0 to 1 is refused with a message saying what holds instead (`fallback_text`): a longer
// present would look like a presentation that is stuck.
f64 seconds_from_environment(const char* name, f64 fallback, const char* fallback_text) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0) return fallback;
    char* end = nullptr;
    const f64 v = std::strtod(text, &end);
    if (end != text && *end == 0 && v >= 0.0 && v <= 1.0) return v;
    sys_perrorf("render: %s is not a number of seconds from 0 to 1 and is not used: %s\n", name,
                fallback_text);
    return fallback;
}

// 1/60 s unless STANDIN_RENDER_PRESENT_INTERVAL gives seconds (the tests run with 0).
f64 default_present_interval() {
    return seconds_from_environment("STANDIN_RENDER_PRESENT_INTERVAL", 1.0 / 60.0,
                                    "frames are presented each 1/60 s");
}

// Every PRESENT_STALL_EVERY-th present takes STANDIN_RENDER_PRESENT_STALL seconds at least (none by
// default): as on a machine busy with other programs, which takes the presenting thread away now
// and then, a few long frames come among many short ones.
constexpr u64 PRESENT_STALL_EVERY = 8;
f64 default_present_stall() {
    return seconds_from_environment("STANDIN_RENDER_PRESENT_STALL", 0.0, "no present is stalled");
}

// With STANDIN_RENDER_PRESENT_HANG=N the N-th present never returns, as a driver that never comes
// back would hold the presenting thread (none by default; not a number: none).
u64 default_present_hang() {
    const char* text = std::getenv("STANDIN_RENDER_PRESENT_HANG");
    if (text == nullptr || *text == 0) return 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    return *end == 0 ? (u64)n : 0;
}

struct device_standin {
    std::mutex mutex;
    u8 context_word = 0;                     // the render context's address
    u8 device_word = 0;                      // the default device's address
    u8 thread_word = 0;                      // the render thread's address
    std::vector<device_pipeline*> pipelines; // every pipeline made, kept until exit
    std::vector<sampler> samplers;
    std::vector<descriptor_call> descriptor_calls;
    bool descriptor_calls_full = false; // the list could not grow: no more are kept until a reset
    u64 next_descriptor = 0xD0000001ull;
    u64 shaders = 0;
    u64 destroyed = 0;
    u64 null_pairs = 0;     // pairs with count 0 that arrived with a null pointer
    std::vector<u64> cache; // name hashes the cache knows, sorted
    u64 cache_loaded = 0;   // bytes handed to the last create_pipeline_cache
    f64 present_interval = default_present_interval();
    f64 present_stall = default_present_stall();
    u64 presents = 0; // counted while stalls are asked for
    u64 present_hang = default_present_hang();
    bool hang_next = false; // standin_render_hang_next_present
    u64 all_presents = 0;
    std::chrono::steady_clock::time_point last_present{};
    ~device_standin() {
        for (device_pipeline* p : pipelines)
            delete p;
    }
};

// Counters of the exit summary: plain atomics, so they are still there when the summary is printed.
std::atomic<u64> g_summary_pipelines{0};
std::atomic<u64> g_summary_destroyed{0};
std::atomic<u64> g_summary_descriptors{0};
std::atomic<u64> g_summary_contexts{0};
// A present hangs: read without the device's lock.
std::atomic<bool> g_present_hangs{false};
// The next pipeline's creation hangs (standin_render_hang_next_pipeline).
std::atomic<bool> g_pipeline_hangs{false};

device_standin& ds() {
    static device_standin s;
    return s;
}

void cache_learn(u64 hash) {
    std::vector<u64>& c = ds().cache;
    auto it = c.begin();
    while (it != c.end() && *it < hash)
        ++it;
    if (it == c.end() || *it != hash) c.insert(it, hash);
}

u64 pipeline_hash(render_pipeline* p) {
    return p != nullptr ? ((device_pipeline*)p)->name_hash : 0;
}

// The list grows with every call of a run: without memory for a call, the calls kept so far stay
// and the count goes on.
void record_descriptor(u8 update, u64 descriptor, render_pipeline* pipeline, u32 set,
                       const render_binding_write* writes, u64 count) {
    device_standin& s = ds();
    sys_append_unless_full("render descriptor calls", s.descriptor_calls, s.descriptor_calls_full,
                           standin_descriptor_call{update, descriptor, pipeline_hash(pipeline), set, count},
                           writes, count);
    g_summary_descriptors++;
    // The render module knows buffers by handle only: the pipeline's binding names them.
    const device_pipeline* p = (const device_pipeline*)pipeline;
    for (u64 i = 0; p != nullptr && writes != nullptr && i < count; ++i) {
        if (writes[i].buffer == 0) continue;
        for (const render_binding_info& b : p->bindings)
            if (b.set == set && b.binding == writes[i].binding && !b.texture && !b.image && !b.sampler)
                standin_render_name_buffer(writes[i].buffer, b.name);
    }
}

} // namespace

// ---- context, device and thread ----

// One render context at a time, sized as the record asks: its size is the size the statistics report.
KM_EXPORT render_ctx* render_render_ctx_create(const render_ctx_create_record* record) {
    if (record == nullptr) return nullptr;
    if (record->width != 0 && record->height != 0)
        standin_render_set_window_size(record->width, record->height);
    // Without memory to note the call there is no context.
    if (!standin_render_notef("ctx_create %u %u", record->width, record->height)) return nullptr;
    g_summary_contexts++;
    return (render_ctx*)&ds().context_word;
}

KM_EXPORT void render_render_ctx_destroy(render_ctx* context) {
    if (context != nullptr) standin_render_note("ctx_destroy");
}

KM_EXPORT render_device* render_render_ctx_get_default_device(render_ctx*) {
    return (render_device*)&ds().device_word;
}

KM_EXPORT render_thread* render_render_device_register_thread(render_device*) {
    standin_render_note("register_thread");
    return (render_thread*)&ds().thread_word;
}

KM_EXPORT render_thread* render_render_device_get_thread(render_device*) {
    return (render_thread*)&ds().thread_word;
}

KM_EXPORT render_device* render_render_thread_get_device(render_thread*) {
    return (render_device*)&ds().device_word;
}

KM_EXPORT void render_render_device_register_shader(render_device*, const void*, u64 size, const char* name,
                                                    u64) {
    {
        std::lock_guard<std::mutex> lock(ds().mutex);
        ds().shaders++;
    }
    standin_render_note_work();
    standin_render_notef("register_shader %.64s %llu", name ? name : "", (unsigned long long)size);
}

KM_EXPORT void render_render_device_set_width_height(render_device*, u16 width, u16 height) {
    standin_render_set_window_size(width, height);
    standin_render_notef("set_width_height %u %u", width, height);
}

KM_EXPORT void render_render_device_window_focus_changed(render_device*, u8 focused) {
    standin_render_notef("window_focus_changed %u", focused);
}

// ---- pipeline cache: the sorted name hashes of the pipelines it has seen ----

KM_EXPORT void render_render_device_create_pipeline_cache(render_device*, const void* bytes, u32 size) {
    {
        std::lock_guard<std::mutex> lock(ds().mutex);
        device_standin& s = ds();
        s.cache.clear();
        s.cache_loaded = size;
        // A cache of another form is ignored, as a driver ignores a foreign cache. Without memory
        // for all its names the cache knows those learnt so far.
        if (bytes != nullptr && size >= 16 && (size - 16) % 8 == 0 &&
            std::memcmp(bytes, CACHE_MAGIC, 16) == 0) {
            sys_call_or("render_render_device_create_pipeline_cache", false, [&] {
                for (u32 at = 16; at < size; at += 8) {
                    u64 h;
                    std::memcpy(&h, (const u8*)bytes + at, 8);
                    cache_learn(h);
                }
                return true;
            });
        }
    }
    standin_render_notef("create_pipeline_cache %u", size);
}

KM_EXPORT u32 render_render_device_get_pipeline_cache(render_device*, void* buffer, u32 size) {
    std::lock_guard<std::mutex> lock(ds().mutex);
    const std::vector<u64>& c = ds().cache;
    const u32 need = (u32)(16 + c.size() * 8);
    if (buffer == nullptr) return need;
    const u32 n = size < need ? size : need;
    std::memcpy(buffer, CACHE_MAGIC, n < 16 ? n : 16);
    if (n > 16) std::memcpy((u8*)buffer + 16, c.data(), n - 16);
    return n;
}

KM_EXPORT void render_render_device_destroy_pipeline_cache(render_device*) {
    standin_render_note("destroy_pipeline_cache");
}

// ---- pipelines ----

// A new pipeline for every call, also for a record made before: handles of earlier loads stay
// valid until they are destroyed.
// Without memory for the pipeline or its bindings there is none: null, which the render thread keeps
// in its list as a pipeline it cannot find.
KM_EXPORT render_pipeline* render_render_thread_create_pipeline(render_thread*,
                                                                const pipeline_record* record) {
    if (g_pipeline_hangs.exchange(false)) {
        sys_perrorf("render: a pipeline's creation hangs (asked by a test hook)\n");
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    auto p = sys_call_or("render_render_thread_create_pipeline", std::unique_ptr<device_pipeline>(), [&] {
        auto made = std::make_unique<device_pipeline>();
        std::memcpy(made->name, record->head, 64);
        made->name[64] = 0;
        made->name_hash = km_hash(made->name, std::strlen(made->name));
        // The first pair holds the binding list: pointer and byte size.
        const pipeline_pair& list = record->pairs[0];
        if (list.count != 0 && list.offset != 0) {
            const u64 n = list.count / sizeof(render_binding_info);
            made->bindings.resize(n);
            std::memcpy(made->bindings.data(), (const void*)(uintptr_t)list.offset,
                        n * sizeof(render_binding_info));
            for (render_binding_info& b : made->bindings)
                b.name[63] = 0;
        }
        std::lock_guard<std::mutex> lock(ds().mutex);
        ds().pipelines.push_back(made.get());
        for (const pipeline_pair& pair : record->pairs) {
            if (pair.count == 0 && pair.offset == 0) ds().null_pairs++;
        }
        g_summary_pipelines++;
        // The shader cache only learns the name; without room for it the pipeline is still made.
        sys_call_or("render pipeline cache", false, [&] {
            cache_learn(made->name_hash);
            return true;
        });
        return made;
    });
    if (p == nullptr) return nullptr;
    device_pipeline* made = p.release(); // the stand-in's list holds it now
    standin_render_note_work();
    standin_render_notef("create_pipeline %s", made->name);
    return (render_pipeline*)made;
}

KM_EXPORT void render_render_thread_destroy_pipeline(render_thread*, render_pipeline* pipeline) {
    device_pipeline* p = (device_pipeline*)pipeline;
    {
        std::lock_guard<std::mutex> lock(ds().mutex);
        if (p != nullptr && !p->destroyed) {
            p->destroyed = true;
            ds().destroyed++;
            g_summary_destroyed++;
        }
    }
    standin_render_notef("destroy_pipeline %s", p ? p->name : "null");
}

// The newest live pipeline of that name, or null.
KM_EXPORT render_pipeline* render_render_thread_get_pipeline(render_thread*, u64 name_hash) {
    std::lock_guard<std::mutex> lock(ds().mutex);
    const std::vector<device_pipeline*>& all = ds().pipelines;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!(*it)->destroyed && (*it)->name_hash == name_hash) return (render_pipeline*)*it;
    }
    return nullptr;
}

KM_EXPORT render_pipeline* render_render_device_get_pipeline(render_device*, u64 name_hash) {
    return render_render_thread_get_pipeline(nullptr, name_hash);
}

KM_EXPORT const char* render_pipeline_get_name(render_pipeline* pipeline) {
    return pipeline != nullptr ? ((device_pipeline*)pipeline)->name : "";
}

KM_EXPORT void render_pipeline_get_properties(render_pipeline* pipeline, render_pipeline_properties* out) {
    std::memset(out, 0, sizeof(*out));
    if (pipeline == nullptr) return;
    const device_pipeline* p = (const device_pipeline*)pipeline;
    out->bindings[0] = p->bindings.empty() ? nullptr : p->bindings.data();
    out->counts[0] = p->bindings.size();
}

// ---- samplers and passes by name ----

// Without memory for the sampler there is none: 0, and no entry.
KM_EXPORT u64 render_render_device_create_sampler(render_device*, const render_sampler_desc* description) {
    char name[65];
    std::memcpy(name, description->name, 64);
    name[64] = 0;
    u64 handle;
    {
        std::lock_guard<std::mutex> lock(ds().mutex);
        handle = sys_call_or("render_render_device_create_sampler", (u64)0, [&] {
            const u64 made = 0x5A000001ull + ds().samplers.size();
            ds().samplers.push_back(sampler{km_hash(name, std::strlen(name)), made});
            return made;
        });
    }
    if (handle == 0) return 0;
    standin_render_note_work();
    standin_render_notef("create_sampler %s", name);
    return handle;
}

KM_EXPORT void render_render_device_destroy_sampler(render_device*, u64 handle) {
    standin_render_notef("destroy_sampler %llu", (unsigned long long)handle);
}

KM_EXPORT u64 render_render_device_get_sampler(render_device*, u64 name_hash) {
    std::lock_guard<std::mutex> lock(ds().mutex);
    for (const sampler& s : ds().samplers) {
        if (s.name_hash == name_hash) return s.handle;
    }
    return 0;
}

// The index of the registered pass of that name; all ones when none has it.
KM_EXPORT u32 render_render_device_get_renderpass_index(render_device*, const char* name) {
    const u64 n = standin_render_pass_count();
    for (u64 i = 0; i < n; ++i) {
        renderpass_descriptor pass;
        if (standin_render_pass(i, &pass) && std::strncmp(pass.name, name, sizeof(pass.name)) == 0)
            return (u32)i;
    }
    return 0xFFFFFFFFu;
}

// ---- descriptors ----

KM_EXPORT u64 render_render_thread_create_descriptor(render_thread*, render_pipeline* pipeline, u32 set,
                                                     const render_binding_write* writes, u64 count) {
    u64 handle;
    {
        std::lock_guard<std::mutex> lock(ds().mutex);
        handle = ds().next_descriptor++;
        record_descriptor(0, handle, pipeline, set, writes, count);
    }
    standin_render_notef("create_descriptor %s %llu", render_pipeline_get_name(pipeline),
                         (unsigned long long)count);
    return handle;
}

KM_EXPORT void render_render_thread_update_descriptor(render_thread*, u64 descriptor,
                                                      render_pipeline* pipeline, u32 set,
                                                      const render_binding_write* writes, u64 count) {
    {
        std::lock_guard<std::mutex> lock(ds().mutex);
        record_descriptor(1, descriptor, pipeline, set, writes, count);
    }
    standin_render_notef("update_descriptor %s %llu", render_pipeline_get_name(pipeline),
                         (unsigned long long)count);
}

KM_EXPORT void render_render_thread_destroy_descriptor(render_thread*, u64 descriptor) {
    standin_render_notef("destroy_descriptor %llu", (unsigned long long)descriptor);
}

// ---- presentation pacing ----

KM_EXPORT void standin_render_pace_present() {
    std::chrono::steady_clock::time_point due;
    bool hang = false;
    {
        std::lock_guard<std::mutex> lock(ds().mutex);
        device_standin& s = ds();
        const auto now = std::chrono::steady_clock::now();
        const auto seconds = [](f64 v) {
            return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<f64>(v));
        };
        ++s.all_presents;
        if ((s.present_hang != 0 && s.all_presents == s.present_hang) || s.hang_next) {
            sys_perrorf("render: present %lu hangs (%s)\n", s.all_presents,
                        s.hang_next ? "asked by a test hook" : "STANDIN_RENDER_PRESENT_HANG");
            s.hang_next = false;
            hang = true;
        }
        const bool stall = s.present_stall > 0.0 && ++s.presents % PRESENT_STALL_EVERY == 0;
        if (s.present_interval <= 0.0 && !stall && !hang) {
            s.last_present = now;
            return;
        }
        due = s.last_present + seconds(s.present_interval);
        if (stall && due < now + seconds(s.present_stall)) due = now + seconds(s.present_stall);
        s.last_present = due > now ? due : now;
    }
    if (hang) g_present_hangs = true;
    while (hang)
        std::this_thread::sleep_for(std::chrono::hours(1));
    std::this_thread::sleep_until(due);
}

// The device side's keys of the stand-in's exit summary line.
KM_EXPORT void standin_render_device_summary(char* out, u64 capacity) {
    std::snprintf(
        out, capacity, " contexts=%llu pipelines=%llu pipelines_destroyed=%llu descriptor_calls=%llu",
        (unsigned long long)g_summary_contexts.load(), (unsigned long long)g_summary_pipelines.load(),
        (unsigned long long)g_summary_destroyed.load(), (unsigned long long)g_summary_descriptors.load());
}

// ---- hooks for tests ----

KM_EXPORT void standin_render_device_reset() {
    std::lock_guard<std::mutex> lock(ds().mutex);
    device_standin& s = ds();
    for (device_pipeline* p : s.pipelines)
        delete p;
    s.pipelines.clear();
    s.samplers.clear();
    s.descriptor_calls.clear();
    s.descriptor_calls_full = false;
    s.next_descriptor = 0xD0000001ull;
    s.shaders = 0;
    s.destroyed = 0;
    s.null_pairs = 0;
    s.cache.clear();
    s.cache_loaded = 0;
    s.present_interval = default_present_interval();
    s.present_stall = default_present_stall();
    s.presents = 0;
    s.present_hang = default_present_hang();
    s.hang_next = false;
    s.all_presents = 0;
    g_pipeline_hangs = false;
}

// A test hook: the next present never returns, as STANDIN_RENDER_PRESENT_HANG's does.
KM_EXPORT void standin_render_hang_next_present() {
    std::lock_guard<std::mutex> lock(ds().mutex);
    ds().hang_next = true;
}

// A test hook: the next pipeline's creation never returns.
KM_EXPORT void standin_render_hang_next_pipeline() {
    g_pipeline_hangs = true;
}

// Whether a present hangs now (a test hook's, or STANDIN_RENDER_PRESENT_HANG's).
KM_EXPORT bool standin_render_present_hangs() {
    return g_present_hangs.load();
}

KM_EXPORT u64 standin_render_descriptor_call_count() {
    std::lock_guard<std::mutex> lock(ds().mutex);
    return ds().descriptor_calls.size();
}

KM_EXPORT bool standin_render_descriptor_call(u64 index, standin_descriptor_call* out,
                                              render_binding_write* writes, u64 capacity) {
    std::lock_guard<std::mutex> lock(ds().mutex);
    if (index >= ds().descriptor_calls.size()) return false;
    const descriptor_call& c = ds().descriptor_calls[index];
    *out = c.call;
    const u64 n = c.writes.size() < capacity ? c.writes.size() : capacity;
    if (n != 0 && writes != nullptr) std::memcpy(writes, c.writes.data(), n * sizeof(render_binding_write));
    return true;
}

// Pipelines made; also the destroyed count and the null pairs seen.
KM_EXPORT u64 standin_render_pipeline_stats(u64* created, u64* destroyed, u64* null_pairs) {
    std::lock_guard<std::mutex> lock(ds().mutex);
    if (created) *created = ds().pipelines.size();
    if (destroyed) *destroyed = ds().destroyed;
    if (null_pairs) *null_pairs = ds().null_pairs;
    return ds().pipelines.size();
}

KM_EXPORT void standin_render_set_present_interval(f64 seconds) {
    std::lock_guard<std::mutex> lock(ds().mutex);
    ds().present_interval = seconds;
}

KM_EXPORT u64 standin_render_shader_count() {
    std::lock_guard<std::mutex> lock(ds().mutex);
    return ds().shaders;
}

KM_EXPORT u64 standin_render_cache_loaded_size() {
    std::lock_guard<std::mutex> lock(ds().mutex);
    return ds().cache_loaded;
}
