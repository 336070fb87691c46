// The window module, headless: opens no window. Idle posts the messages tests injected; the idle
// after a destroy request closes the window. The held-key table may be read and set from any
// thread. Cursors and message boxes are recorded; a message box prints and never blocks.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/outside_types.h"
#include "core/bus.h"
#include "core/reactor.h"
#include "km_sys/no_throw.h"
#include "km_sys/types.h"
#include "standin/window/window_hooks.h"
#include "standin/common/summary_line.h"

namespace {

// A heap record whose pointer is handed out as window_handle. id is the 1-based creation order.
// destroy_requested is set by window_post_destroy_message, and closed is set by the following
// idle.
struct standin_window {
    u64 id;
    bool destroy_requested;
    bool closed;
};

// The mutex guards every member except keys, which are atomics read and written without it.
// windows owns the records: window_window_destroy frees nothing, and standin_window_reset leaves
// this list alone, so the records live until the destructor.
struct window_standin {
    std::mutex mutex;
    std::deque<bus_message> injected;
    std::vector<std::string> cursors;
    std::vector<std::pair<std::string, std::string>> boxes;
    std::vector<standin_window*> windows;
    standin_window_summary summary{};
    bool fail_context = false;
    bool fail_window = false;
    std::atomic<u8> keys[STANDIN_WINDOW_KEY_COUNT] = {};
    ~window_standin() {
        // The summary is printed before the records are freed.
        print_summary(false);
        for (standin_window* w : windows)
            delete w;
    }
    bool print_summary(bool at_bound) {
        const standin_summary_lock lock(mutex, at_bound);
        // Returns false and prints nothing when standin_summary_lock reports that it does not hold
        // the mutex.
        if (!lock.held()) return false;
        standin_summary_line(
            "STANDIN window: windows=%llu closed=%llu idles=%llu delivered=%llu cursors=%llu "
            "message_boxes=%llu\n",
            (unsigned long long)summary.windows_created, (unsigned long long)summary.windows_closed,
            (unsigned long long)summary.idles, (unsigned long long)summary.messages_delivered,
            (unsigned long long)summary.cursors, (unsigned long long)summary.message_boxes);
        return true;
    }
};

window_standin& standin() {
    // Function-local static, also forced into existence at load by g_summary_at_exit below.
    static window_standin s;
    return s;
}

// Made as the module loads, so the summary line is printed at exit even when nothing was called.
[[maybe_unused]] const bool g_summary_at_exit = (standin(), true);

std::string bounded(const char* text, u64 limit) {
    // Reads at most limit bytes, so a long or unterminated string is cut there. Null yields an
    // empty string.
    if (text == nullptr) return std::string();
    return std::string(text, strnlen(text, limit));
}

void copy_out(const std::string& from, char* out, u64 capacity) {
    if (out == nullptr || capacity == 0) return;
    // Truncates to capacity - 1 and always terminates. For example, "arrow" with capacity 4 gives
    // "arr". A null out or zero capacity writes nothing.
    const u64 n = from.size() < capacity - 1 ? from.size() : capacity - 1;
    std::memcpy(out, from.data(), n);
    out[n] = 0;
}

} // namespace

KM_EXPORT const char* standin_summary_at_bound() {
    // nullptr means the line was printed; otherwise this module's name is returned.
    return standin().print_summary(true) ? nullptr : "window";
}

KM_EXPORT window_ctx* window_window_ctx_create(const window_ctx_create_record* record) {
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The failure is one-shot: the flag is cleared before returning null, so the next creation
    // succeeds.
    if (s.fail_context) {
        s.fail_context = false;
        return nullptr;
    }
    s.summary.contexts_created++;
    s.summary.last_archive = record != nullptr ? record->archive : 0;
    // Returns a distinct pointer-sized value per creation, never dereferenced by this module. A
    // failed creation does not advance the count.
    return (window_ctx*)(uintptr_t)(0xC7000000ull + s.summary.contexts_created);
}

KM_EXPORT void window_window_ctx_destroy(window_ctx* context) {
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A null context is not counted. Nothing is freed.
    if (context != nullptr) s.summary.contexts_destroyed++;
}

KM_EXPORT window_handle* window_window_create(window_ctx*, const window_create_record* record) {
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.fail_window) {
        s.fail_window = false;
        return nullptr;
    }
    if (record != nullptr) {
        // The title is bounded to 127 bytes and terminated, and a null title gives an empty
        // string. A null record leaves the previous window's fields in the summary.
        const u64 n = record->title != nullptr ? strnlen(record->title, sizeof(s.summary.title) - 1) : 0;
        if (n != 0) std::memcpy(s.summary.title, record->title, n);
        s.summary.title[n] = 0;
        s.summary.mode = record->mode;
        s.summary.centred = record->centred;
        s.summary.x = record->x;
        s.summary.y = record->y;
        s.summary.width = record->width;
        s.summary.height = record->height;
    }
    // The list takes the window before it is counted: without memory for either there is none.
    return sys_call_or("window_window_create", (window_handle*)nullptr, [&s] {
        // The id is taken before the count is incremented, so the first window gets id 1.
        auto w =
            std::make_unique<standin_window>(standin_window{s.summary.windows_created + 1, false, false});
        // If push_back throws, the unique_ptr still owns w and frees it, and the count stays
        // unchanged. release comes only after both succeed.
        s.windows.push_back(w.get());
        s.summary.windows_created++;
        return (window_handle*)w.release();
    });
}

// A no-op: the window stays listed and open. Closing happens only through
// window_post_destroy_message followed by idle.
KM_EXPORT void window_window_destroy(window_handle*) {}

KM_EXPORT window_native window_window_get_native(window_handle* window) {
    window_native native{};
    native.words[0] = 0x4E41544956450000ull;
    // The second word carries the window id, or 0 for a null handle.
    native.words[1] = window != nullptr ? ((standin_window*)window)->id : 0;
    return native;
}

KM_EXPORT void window_window_idle(window_handle* window) {
    window_standin& s = standin();
    // Messages are copied out under the lock and posted after it is released, so the bus runs
    // without the standin mutex held.
    std::vector<bus_message> due;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Counted for every call, including null or already-closed windows.
        s.summary.idles++;
        standin_window* w = (standin_window*)window;
        // A closed window delivers nothing; the queue stays intact for another window's idle.
        if (w == nullptr || w->closed) return;
        // The idle that honours the request only closes the window, and later idles return at the
        // closed check. windows_closed therefore counts each window once.
        if (w->destroy_requested) {
            w->closed = true;
            s.summary.windows_closed++;
            return;
        }
        // Without memory to take them out, the messages wait for the next idle.
        if (!sys_call_or("window_window_idle", false, [&] {
                due.assign(s.injected.begin(), s.injected.end());
                return true;
            }))
            return;
        // Cleared only after the copy succeeded, so a failed copy loses no message.
        s.injected.clear();
        s.summary.messages_delivered += due.size();
    }
    // Without g_core the messages are dropped, although they were already counted as delivered.
    if (!due.empty() && g_core != nullptr)
        message_bus_post_range(&g_core->bus, due.data(), due.data() + due.size());
}

KM_EXPORT void window_post_destroy_message(window_handle* window) {
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only marks the window; it closes on its next idle.
    if (window != nullptr) ((standin_window*)window)->destroy_requested = true;
}

KM_EXPORT void window_set_cursor(window_handle*, const char* name) {
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A cursor that cannot be kept is still counted.
    sys_call_or("window_set_cursor", false, [&] {
        s.cursors.push_back(bounded(name, 255));
        return true;
    });
    // Counted even when the name could not be kept, so the count may exceed the number
    // standin_window_cursor can return.
    s.summary.cursors++;
}

KM_EXPORT void window_show_message_box(window_handle*, const char* caption, const char* text, u32) {
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Shown before it is kept: a box that reports running out of memory must still be seen.
    const int caption_size = caption != nullptr ? (int)strnlen(caption, 4096) : 0;
    const int text_size = text != nullptr ? (int)strnlen(text, 8192) : 0;
    std::fprintf(stderr, "[message box] %.*s\n%.*s\n", caption_size, caption != nullptr ? caption : "",
                 text_size, text != nullptr ? text : "");
    sys_call_or("window_show_message_box", false, [&] {
        s.boxes.emplace_back(bounded(caption, 4096), bounded(text, 8192));
        return true;
    });
    s.summary.message_boxes++;
}

KM_EXPORT u8 window_is_virtual_key_down(u32 key) {
    if (key >= STANDIN_WINDOW_KEY_COUNT) return 0;
    // Lock-free read; acquire pairs with the release store in standin_window_set_key.
    return standin().keys[key].load(std::memory_order_acquire);
}

// ---- test hooks ----

KM_EXPORT void standin_window_reset() {
    // Zeroes the whole summary, including the last title, and all held keys. Existing window
    // records and their flags are kept.
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.injected.clear();
    s.cursors.clear();
    s.boxes.clear();
    s.summary = standin_window_summary{};
    s.fail_context = false;
    s.fail_window = false;
    for (std::atomic<u8>& k : s.keys)
        k.store(0, std::memory_order_release);
}

KM_EXPORT void standin_window_inject(const bus_message* message) {
    // A null message is ignored. If it cannot be queued, it is dropped without a report.
    if (message == nullptr) return;
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    sys_call_or("standin_window_inject", false, [&] {
        s.injected.push_back(*message);
        return true;
    });
}

KM_EXPORT void standin_window_set_key(u32 key, u8 down) {
    // Out-of-range keys are ignored. down is stored unchanged, so window_is_virtual_key_down
    // returns that same value, not just 0 or 1.
    if (key < STANDIN_WINDOW_KEY_COUNT) standin().keys[key].store(down, std::memory_order_release);
}

KM_EXPORT void standin_window_get_summary(standin_window_summary* out) {
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (out != nullptr) *out = s.summary;
}

KM_EXPORT bool standin_window_cursor(u64 index, char* out, u64 capacity) {
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Past the count, nothing is written to out.
    if (index >= s.cursors.size()) return false;
    copy_out(s.cursors[index], out, capacity);
    return true;
}

KM_EXPORT bool standin_window_message_box(u64 index, char* caption, u64 caption_capacity, char* text,
                                          u64 text_capacity) {
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index >= s.boxes.size()) return false;
    copy_out(s.boxes[index].first, caption, caption_capacity);
    copy_out(s.boxes[index].second, text, text_capacity);
    return true;
}

KM_EXPORT void standin_window_fail_next(u32 kind) {
    window_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Any kind other than 0 arms the window failure; both failures are one-shot.
    if (kind == 0)
        s.fail_context = true;
    else
        s.fail_window = true;
}
