// Stand-in for the presentation development tools until that subsystem lands: the overlays record
// their calls.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/media_state.h"
#include "orfl/media/dev_tools.h"
#include "orfl/media/fakes/fake_log.h"
#include "standin/debug_menu/debug_menu.h"

dev_tools_calls g_dev_tools_calls;

void debug_overlays_init(debug_overlay_state* overlays, media_state* state, debug_menu_context*) {
    fake_log("debug_overlays_init");
    g_dev_tools_calls.overlays_init++;
    overlays->media = state;
}

void debug_overlays_update(debug_overlay_state* overlays, f64, i64) {
    fake_log("debug_overlays_update");
    g_dev_tools_calls.overlays_update++;
    overlays->update_count++;
}

u8 debug_overlays_on_input(void*, const u8*, const u8*, const u8*, const u8*, const media_action_list*) {
    fake_log("debug_overlays_on_input");
    return 0;
}

// ---- session cache and archive-change callbacks ----

namespace {

// The session cache keeps its bytes in memory, one block per kind and name; the render thread
// and tests may use it from different threads.
struct session_cache_fake {
    std::mutex mutex;
    std::map<std::string, std::vector<u8>> blocks;
    std::vector<std::pair<facilitator_change_callback_fn, void*>> change_callbacks;
};

session_cache_fake& session_cache() {
    static session_cache_fake cache;
    return cache;
}

std::string cache_key(const char* kind, const char* name) {
    return std::string(kind != nullptr ? kind : "") + '\n' + (name != nullptr ? name : "");
}

} // namespace

bool session_cache_load(const archive_index_entry*, u64, const char* kind, const char* name,
                        core_array<u8>* out) {
    session_cache_fake& cache = session_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.blocks.find(cache_key(kind, name));
    if (found == cache.blocks.end()) return false;
    core_array_resize(out, (u32)found->second.size());
    if (!found->second.empty()) std::memcpy(out->data, found->second.data(), found->second.size());
    return true;
}

void session_cache_save(const archive_index_entry*, u64, const char* kind, const char* name,
                        const void* bytes, u64 size) {
    session_cache_fake& cache = session_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const u8* first = (const u8*)bytes;
    cache.blocks[cache_key(kind, name)] =
        size != 0 ? std::vector<u8>(first, first + size) : std::vector<u8>();
}

// Registrations are kept; nothing changes the archives while the fakes stand in.
void facilitator_add_change_callback(void*, facilitator_change_callback_fn callback, void* user) {
    session_cache_fake& cache = session_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.change_callbacks.emplace_back(callback, user);
}

// Tests: every registered archive-change callback, in registration order, with `phase`.
void facilitator_fake_notify(u8 phase) {
    std::vector<std::pair<facilitator_change_callback_fn, void*>> callbacks;
    {
        session_cache_fake& cache = session_cache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        callbacks = cache.change_callbacks;
    }
    for (const auto& [callback, user] : callbacks)
        callback(user, phase);
}
