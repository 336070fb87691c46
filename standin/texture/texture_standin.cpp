// The texture module, headless: a manager gives every known path hash one index and counts how
// often it is loaded, unloaded and reloaded. No image is read; a texture made from data keeps its
// header and a copy of its pixels.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "km_sys/no_throw.h"
#include "km_sys/types.h"
#include "standin/texture/texture_hooks.h"
#include "standin/common/summary_line.h"
#include "standin/common/work_count.h"

namespace {

constexpr u32 HEADER_SIZE = 72;
constexpr u32 HEADER_DATA_POINTER = 56;
constexpr u32 HEADER_DATA_SIZE = 64;

struct data_texture {
    u8 header[HEADER_SIZE];
    std::vector<u8> pixels;
};

} // namespace

struct texture_manager {
    std::mutex mutex;
    std::unordered_map<u64, u32> index_of;
    std::vector<u64> hash_of{0};    // by index; index 0 is never handed out
    std::vector<u64> references{0}; // by index
    std::map<u32, data_texture> from_data;
    standin_texture_counts counts{};
};

namespace {

struct texture_totals {
    std::mutex mutex;
    std::set<texture_manager*> live; // still alive at unload: freed with the module
    bool every_hash_known = true;
    std::unordered_set<u64> known;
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

// Loads and managers made: the presentation's work (standin/common/work_count.h).
std::atomic<u64> g_work{0};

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

// Needs the manager's lock held. A new hash takes the current length of hash_of as its index. On a
// fresh manager that length is 1, so the first hash gets index 1 and references becomes [0, 1].
// Loading the same hash again only raises references[1] to 2. Every call counts one load and one
// unit of work, whether or not the hash is new.
u32 index_locked(texture_manager* m, u64 hash) {
    auto [it, added] = m->index_of.emplace(hash, (u32)m->hash_of.size());
    if (added) {
        m->hash_of.push_back(hash);
        m->references.push_back(0);
        count(m, &standin_texture_counts::textures);
    }
    m->references[it->second]++;
    // loaded is kept on the manager only, not in the module totals. It rises with each load and
    // falls with each accepted unload, so it always equals the sum of references.
    m->counts.loaded++;
    count(m, &standin_texture_counts::loads);
    g_work.fetch_add(1, std::memory_order_relaxed);
    return it->second;
}

// Hash 0 is never known. Otherwise every hash is known until standin_texture_set_known gives a
// list; after that, only the hashes in the list are known.
bool known(u64 hash) {
    if (hash == 0) return false;
    std::lock_guard<std::mutex> lock(totals().mutex);
    return totals().every_hash_known || totals().known.count(hash) != 0;
}

// Under the manager's lock; 0 for a hash the manager does not know.
u32 load_locked(texture_manager* m, u64 hash) {
    if (!known(hash)) {
        count(m, &standin_texture_counts::unknown);
        return 0;
    }
    return index_locked(m, hash);
}

} // namespace

// The summary line, at the module's end.
namespace {

// Takes the module-wide lock through standin_summary_lock. When that lock is not held, nothing is
// printed and the result is false, which standin_summary_at_bound turns into the name "texture".
bool print_summary(bool at_bound) {
    const standin_summary_lock lock(totals().mutex, at_bound);
    if (!lock.held()) return false;
    const texture_totals& t = totals();
    standin_summary_line(
        "STANDIN texture: managers=%lu textures=%lu loads=%lu unloads=%lu refused_unloads=%lu reloads=%lu "
        "unknown=%lu from_data=%lu\n",
        t.managers, t.counts.textures, t.counts.loads, t.counts.unloads, t.counts.refused_unloads,
        t.counts.reloads, t.counts.unknown, t.counts.from_data);
    return true;
}

} // namespace

KM_EXPORT u64 km_fini(u8) {
    print_summary(false);
    return 0;
}

KM_EXPORT const char* standin_summary_at_bound() {
    return print_summary(true) ? nullptr : "texture";
}

KM_EXPORT u64 standin_work_count() {
    return g_work.load(std::memory_order_relaxed);
}

// The manager is put in the live set before it is released, so later calls accept it through
// live(). The managers total counts creations only and is not lowered on destroy.
KM_EXPORT texture_manager* texture_texture_manager_create(const void*) {
    return sys_call_or("texture_texture_manager_create", (texture_manager*)nullptr, [] {
        auto m = std::make_unique<texture_manager>();
        std::lock_guard<std::mutex> lock(totals().mutex);
        totals().live.insert(m.get());
        totals().managers++;
        g_work.fetch_add(1, std::memory_order_relaxed);
        return m.release();
    });
}

// Removing from the live set first makes a second destroy, or a pointer this module never made,
// return without deleting.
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
    // The output slots are cleared before the manager and hash checks. With a null manager or null
    // hashes, every slot reads 0. One manager lock covers the whole batch.
    if (out == nullptr) return;
    manager = live(manager);
    for (u32 i = 0; i < count; ++i)
        out[i] = 0;
    if (manager == nullptr || path_hashes == nullptr) return;
    std::lock_guard<std::mutex> lock(manager->mutex);
    for (u32 i = 0; i < count; ++i)
        out[i] = load_locked(manager, path_hashes[i]);
}

// Each u16 handle lands `stride` bytes after the one before; 0 for an unknown hash, or one whose
// index does not fit 16 bits.
KM_EXPORT void texture_texture_manager_load_textures_with_stride(texture_manager* manager,
                                                                 const u64* path_hashes, void* out_first,
                                                                 u64 count, u64 stride, u8) {
    if (out_first == nullptr) return;
    manager = live(manager);
    u8* out = (u8*)out_first;
    // Here the lock is taken and released for each element. With count 3 and stride 8, handles
    // land at byte offsets 0, 8 and 16. An index of 70000 lands as handle 0.
    for (u64 i = 0; i < count; ++i) {
        u32 index = 0;
        if (manager != nullptr && path_hashes != nullptr) {
            std::lock_guard<std::mutex> lock(manager->mutex);
            index = load_locked(manager, path_hashes[i]);
        }
        const u16 handle = index <= 0xFFFF ? (u16)index : 0;
        std::memcpy(out + i * stride, &handle, sizeof(handle));
    }
}

// A texture under the name's hash, made from the caller's header and the pixels it points to,
// both copied now: the caller frees them once this returns.
KM_EXPORT u32 texture_texture_manager_load_texture_raw_from_data(texture_manager* manager, const void* header,
                                                                 const char* name) {
    // No known() check is made, so any name gets an index, a reference and a load count. A null
    // name hashes to 0. Because index_of does not start out holding 0, hash 0 then takes an index
    // of its own like any other hash.
    manager = live(manager);
    if (manager == nullptr || header == nullptr) return 0;
    data_texture t;
    std::memcpy(t.header, header, HEADER_SIZE);
    const u8* pixels = nullptr;
    u32 size = 0;
    // The pixel pointer is read from byte 56 and a u32 size from byte 64 of the copied header. The
    // header copy keeps these bytes as the caller gave them.
    std::memcpy(&pixels, t.header + HEADER_DATA_POINTER, sizeof(pixels));
    std::memcpy(&size, t.header + HEADER_DATA_SIZE, sizeof(size));
    if (pixels != nullptr) t.pixels.assign(pixels, pixels + size);
    const u64 hash = name != nullptr ? km_hash(name, std::strlen(name)) : 0;
    std::lock_guard<std::mutex> lock(manager->mutex);
    const u32 index = index_locked(manager, hash);
    // A second load from data under the same name replaces the stored header and pixels at that
    // index.
    manager->from_data[index] = std::move(t);
    count(manager, &standin_texture_counts::from_data);
    return index;
}

// An index keeps its hash after its last unload: loading the hash again gives the same index.
KM_EXPORT void texture_texture_manager_unload_texture_raw(texture_manager* manager, u32 index) {
    manager = live(manager);
    if (manager == nullptr) return;
    std::lock_guard<std::mutex> lock(manager->mutex);
    // Unloads of index 0, of an index never handed out, or of an index with no references left are
    // refused and counted. For example, after two loads of index 1, a third unload is refused.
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
    // A reload changes no index or reference; it only counts.
    count(manager, &standin_texture_counts::reloads);
}

// ---- hooks for tests ----

KM_EXPORT u32 standin_texture_index_of(texture_manager* manager, u64 path_hash) {
    manager = live(manager);
    if (manager == nullptr) return 0;
    std::lock_guard<std::mutex> lock(manager->mutex);
    // Only looks the hash up: it neither loads nor counts, and gives 0 for a hash never loaded.
    const auto it = manager->index_of.find(path_hash);
    return it != manager->index_of.end() ? it->second : 0;
}

KM_EXPORT u64 standin_texture_hash_of(texture_manager* manager, u32 index) {
    manager = live(manager);
    if (manager == nullptr) return 0;
    std::lock_guard<std::mutex> lock(manager->mutex);
    // Index 0 gives hash 0.
    return index < manager->hash_of.size() ? manager->hash_of[index] : 0;
}

KM_EXPORT void standin_texture_set_known(const u64* path_hashes, u64 count) {
    std::lock_guard<std::mutex> lock(totals().mutex);
    // A null list brings back every_hash_known. A non-null list replaces the known set, so a count
    // of 0 makes every hash unknown.
    totals().every_hash_known = path_hashes == nullptr;
    totals().known.clear();
    if (path_hashes != nullptr) totals().known.insert(path_hashes, path_hashes + count);
}

KM_EXPORT bool standin_texture_from_data(texture_manager* manager, u32 index, u8* header_out, void* data_out,
                                         u64 capacity, u64* data_size) {
    // data_size is cleared first so it reads 0 on every false return.
    if (data_size != nullptr) *data_size = 0;
    manager = live(manager);
    if (manager == nullptr) return false;
    std::lock_guard<std::mutex> lock(manager->mutex);
    const auto it = manager->from_data.find(index);
    if (it == manager->from_data.end()) return false;
    const data_texture& t = it->second;
    if (header_out != nullptr) std::memcpy(header_out, t.header, HEADER_SIZE);
    // The copy is cut to capacity, but data_size reports the full pixel count. With 100 bytes
    // stored and a capacity of 64, 64 bytes are copied and data_size is 100, so the caller can see
    // the pixels were cut short.
    const u64 n = t.pixels.size() < capacity ? t.pixels.size() : capacity;
    if (data_out != nullptr && n != 0) std::memcpy(data_out, t.pixels.data(), n);
    if (data_size != nullptr) *data_size = t.pixels.size();
    return true;
}

KM_EXPORT void standin_texture_counts_get(texture_manager* manager, standin_texture_counts* out) {
    *out = standin_texture_counts{};
    // out is cleared before the liveness check, so an unknown or destroyed manager reads as all
    // zero.
    manager = live(manager);
    if (manager == nullptr) return;
    std::lock_guard<std::mutex> lock(manager->mutex);
    *out = manager->counts;
}
