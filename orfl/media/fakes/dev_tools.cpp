// Stand-in for the presentation development tools until that subsystem lands: the debug menu is
// created with the kit; the rest records its calls.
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

void debuginator_ui_create(debug_menu_state* menu) {
    fake_log("debuginator_ui_create");
    g_dev_tools_calls.ui_create++;
    if (menu->context == nullptr) menu->context = debug_menu_create();
}

void debuginator_ui_destroy(debug_menu_state* menu) {
    fake_log("debuginator_ui_destroy");
    g_dev_tools_calls.ui_destroy++;
    debug_menu_destroy(menu->context);
    menu->context = nullptr;
    menu->frame_ids = nullptr;
    menu->frame_id_count = 0;
}

void debuginator_ui_bind(debug_menu_state*, media_state*) {
    fake_log("debuginator_ui_bind");
    g_dev_tools_calls.ui_bind++;
}

void debuginator_ui_update(debug_menu_state*, u32, u32) {
    fake_log("debuginator_ui_update");
    g_dev_tools_calls.ui_update++;
}

void debuginator_ui_render(debug_menu_state*, f64, i64) {
    fake_log("debuginator_ui_render");
    g_dev_tools_calls.ui_render++;
}

u8 debuginator_ui_on_input(void*, const u8*, const u8*, const u8*, const u8*, const media_action_list*) {
    fake_log("debuginator_ui_on_input");
    return 0;
}

void debuginator_ui_add_remote_bool_items(const debug_remote_bool_item* items, u32 byte_length,
                                          debug_menu_context* context) {
    fake_log("debuginator_ui_add_remote_bool_items");
    g_dev_tools_calls.remote_items++;
    // The records sit in the sync payload, 4 bytes in: copied out, since they need not be aligned.
    const u32 n = byte_length / (u32)sizeof(debug_remote_bool_item);
    const u8* bytes = (const u8*)items;
    for (u32 i = 0; i < n; ++i) {
        debug_remote_bool_item item;
        std::memcpy(&item, bytes + (u64)i * sizeof item, sizeof item);
        if (item.flags == 0) debug_menu_add_bool_item(context, item.path, item.description, item.value);
    }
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
