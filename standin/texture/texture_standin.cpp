// The texture module, headless: a manager gives every path hash one index and counts how often it
// is loaded, unloaded and reloaded. No image is read.
#include <atomic>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/print.h"
#include "km_sys/types.h"
#include "standin/texture/texture_hooks.h"

struct texture_manager {
    std::mutex mutex;
    std::unordered_map<u64, u32> index_of;
    std::vector<u64> hash_of{0};    // by index; index 0 is never handed out
    std::vector<u64> references{0}; // by index
    standin_texture_counts counts{};
};

namespace {

struct texture_totals {
    std::mutex mutex;
    std::set<texture_manager*> live; // still alive at unload: freed with the module
    u64 managers = 0;
    standin_texture_counts counts{};
    ~texture_totals() {
        for (texture_manager* m : live)
            delete m;
    }
};

texture_totals& totals() {
    static texture_totals t;
    return t;
}

// A manager this module made and has not destroyed yet, else null.
texture_manager* live(texture_manager* manager) {
    std::lock_guard<std::mutex> lock(totals().mutex);
    return totals().live.count(manager) != 0 ? manager : nullptr;
}

// Adds to both the manager's counts and the module's totals.
void count(texture_manager* m, u64 standin_texture_counts::*field, u64 n = 1) {
    m->counts.*field += n;
    std::lock_guard<std::mutex> lock(totals().mutex);
    totals().counts.*field += n;
}

u32 load_locked(texture_manager* m, u64 hash) {
    auto [it, added] = m->index_of.emplace(hash, (u32)m->hash_of.size());
    if (added) {
        m->hash_of.push_back(hash);
        m->references.push_back(0);
        count(m, &standin_texture_counts::textures);
    }
    m->references[it->second]++;
    m->counts.loaded++;
    count(m, &standin_texture_counts::loads);
    return it->second;
}

} // namespace

// The summary line, at the module's end.
KM_EXPORT u64 km_fini(u8) {
    std::lock_guard<std::mutex> lock(totals().mutex);
    const texture_totals& t = totals();
    sys_printf(
        "STANDIN texture: managers=%lu textures=%lu loads=%lu unloads=%lu refused_unloads=%lu reloads=%lu\n",
        t.managers, t.counts.textures, t.counts.loads, t.counts.unloads, t.counts.refused_unloads,
        t.counts.reloads);
    return 0;
}

KM_EXPORT texture_manager* texture_texture_manager_create(const void*) {
    texture_manager* m = new texture_manager();
    std::lock_guard<std::mutex> lock(totals().mutex);
    totals().live.insert(m);
    totals().managers++;
    return m;
}

KM_EXPORT void texture_texture_manager_destroy(texture_manager* manager) {
    {
        std::lock_guard<std::mutex> lock(totals().mutex);
        if (totals().live.erase(manager) == 0) return;
    }
    delete manager;
}

KM_EXPORT u32 texture_texture_manager_load_texture_raw(texture_manager* manager, u64 path_hash) {
    manager = live(manager);
    if (manager == nullptr) return 0;
    std::lock_guard<std::mutex> lock(manager->mutex);
    return load_locked(manager, path_hash);
}

KM_EXPORT void texture_texture_manager_load_textures_raw(texture_manager* manager, const u64* path_hashes,
                                                         u32* out, u32 count, u8) {
    if (out == nullptr) return;
    manager = live(manager);
    for (u32 i = 0; i < count; ++i)
        out[i] = 0;
    if (manager == nullptr || path_hashes == nullptr) return;
    std::lock_guard<std::mutex> lock(manager->mutex);
    for (u32 i = 0; i < count; ++i)
        out[i] = load_locked(manager, path_hashes[i]);
}

// An index keeps its hash after its last unload: loading the hash again gives the same index.
KM_EXPORT void texture_texture_manager_unload_texture_raw(texture_manager* manager, u32 index) {
    manager = live(manager);
    if (manager == nullptr) return;
    std::lock_guard<std::mutex> lock(manager->mutex);
    if (index == 0 || index >= manager->references.size() || manager->references[index] == 0) {
        count(manager, &standin_texture_counts::refused_unloads);
        return;
    }
    manager->references[index]--;
    manager->counts.loaded--;
    count(manager, &standin_texture_counts::unloads);
}

KM_EXPORT void texture_texture_manager_reload_textures(texture_manager* manager) {
    manager = live(manager);
    if (manager == nullptr) return;
    std::lock_guard<std::mutex> lock(manager->mutex);
    count(manager, &standin_texture_counts::reloads);
}

// ---- hooks for tests ----

KM_EXPORT u32 standin_texture_index_of(texture_manager* manager, u64 path_hash) {
    manager = live(manager);
    if (manager == nullptr) return 0;
    std::lock_guard<std::mutex> lock(manager->mutex);
    const auto it = manager->index_of.find(path_hash);
    return it != manager->index_of.end() ? it->second : 0;
}

KM_EXPORT u64 standin_texture_hash_of(texture_manager* manager, u32 index) {
    manager = live(manager);
    if (manager == nullptr) return 0;
    std::lock_guard<std::mutex> lock(manager->mutex);
    return index < manager->hash_of.size() ? manager->hash_of[index] : 0;
}

KM_EXPORT void standin_texture_counts_get(texture_manager* manager, standin_texture_counts* out) {
    *out = standin_texture_counts{};
    manager = live(manager);
    if (manager == nullptr) return;
    std::lock_guard<std::mutex> lock(manager->mutex);
    *out = manager->counts;
}
