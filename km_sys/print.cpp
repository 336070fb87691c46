/*
 * Formats text into a stack buffer and passes it to every registered callback, in table order.
 * Disabled log types are kept as a sorted array of name hashes searched by bisection. Both tables
 * publish their count with a release store after the entries are written, and readers load it with
 * acquire. Callbacks are added and removed by swapping entries within the table, so removal can
 * change their order.
 */
#include "km_sys/print.h"
#include "km_sys/print_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "km_sys/debugger.h"
#include "km_sys/filesystem.h"
#include "km_sys/hash.h"
#include "km_sys/thread.h"

namespace {

constexpr u64 kPrintBuffer = 4096;

struct callback_slot {
    print_callback function;
    void* userdata;
};

// Set up before other threads print; the count is atomic so that a reader never sees a slot
// before it is filled.
callback_slot g_callbacks[SYS_PRINT_CALLBACK_MAX];
std::atomic<u32> g_callback_count{0};

u64 g_disabled[SYS_PRINT_DISABLED_LOGTYPE_MAX];
std::atomic<u32> g_disabled_count{0};
std::atomic<bool> g_logs_enabled{true};

void print_text(bool is_error, const char* format, va_list args) {
    // With no sink registered, nothing is formatted.
    if (g_callback_count.load(std::memory_order_acquire) == 0) return;
    char text[kPrintBuffer];
    // One byte is kept back for the terminator written at the returned length; longer output is
    // cut to fit the buffer.
    const u64 length = sys_vsnprintf(text, kPrintBuffer - 1, format, args);
    text[length] = 0;
    // The count is reloaded on each pass, and each slot is copied before its call.
    for (u32 i = 0; i < g_callback_count.load(std::memory_order_acquire); ++i) {
        const callback_slot slot = g_callbacks[i];
        slot.function(slot.userdata, text, length, is_error);
    }
}

inline u64 logtype_hash(const char* log_type) {
    return km_hash(log_type, strlen(log_type));
}

// Index of one occurrence of hash in the sorted disabled set, or -1.
inline i64 find_disabled(u64 hash, u32 count) {
    // Disabling the same type twice stores its hash twice. One enable removes only one copy, so
    // the type stays disabled until it is enabled again.
    u32 lo = 0, hi = count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        const u64 h = g_disabled[mid];
        if (h == hash) return mid;
        if (h < hash) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return -1;
}

} // namespace

// Sends already-formatted text to every sink except the two that write to the standard streams.
void km_sys_print_beside_standard_streams(const char* text, u64 length, bool is_error) {
    for (u32 i = 0; i < g_callback_count.load(std::memory_order_acquire); ++i) {
        const callback_slot slot = g_callbacks[i];
        if (slot.function == sys_printf_callback_stdout || slot.function == sys_printf_callback_vs) continue;
        slot.function(slot.userdata, text, length, is_error);
    }
}

KM_SYS_API void sys_vprintf(const char* format, va_list args) {
    print_text(false, format, args);
}

KM_SYS_API void sys_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_text(false, format, args);
    va_end(args);
}

KM_SYS_API void sys_vperrorf(const char* format, va_list args) {
    print_text(true, format, args);
}

KM_SYS_API void sys_perrorf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_text(true, format, args);
    va_end(args);
}

KM_SYS_API void sys_printf_logtype(const char* log_type, const char* format, ...) {
    // The global switch is checked before the per-type set, and both are checked before any
    // formatting.
    if (!g_logs_enabled.load(std::memory_order_relaxed)) return;
    const u32 count = g_disabled_count.load(std::memory_order_acquire);
    if (count && find_disabled(logtype_hash(log_type), count) >= 0) return;
    va_list args;
    va_start(args, format);
    print_text(false, format, args);
    va_end(args);
}

KM_SYS_API void sys_printf_enable_logtype(const char* log_type, bool enable) {
    const u64 hash = logtype_hash(log_type);
    u32 count = g_disabled_count.load(std::memory_order_relaxed);
    if (!enable) {
        // When the set is full, further disables are ignored.
        if (count >= SYS_PRINT_DISABLED_LOGTYPE_MAX) return;
        g_disabled[count++] = hash;
    } else {
        const i64 at = find_disabled(hash, count);
        if (at < 0) return;
        // The last entry fills the hole. The set is then re-sorted so that bisection still works.
        g_disabled[at] = g_disabled[--count];
    }
    std::sort(g_disabled, g_disabled + count);
    // The release store comes after the array is written and sorted, so readers that load the
    // count see the entries.
    g_disabled_count.store(count, std::memory_order_release);
}

KM_SYS_API void sys_printf_enable_logs(bool on) {
    g_logs_enabled.store(on, std::memory_order_relaxed);
}

KM_SYS_API void sys_printf_add_callback(print_callback function, void* userdata) {
    const u32 count = g_callback_count.load(std::memory_order_relaxed);
    // A full table refuses further sinks rather than writing past its end.
    if (count >= SYS_PRINT_CALLBACK_MAX || !function) return;
    g_callbacks[count] = {function, userdata};
    g_callback_count.store(count + 1, std::memory_order_release);
}

KM_SYS_API void sys_printf_remove_callback(print_callback function) {
    u32 count = g_callback_count.load(std::memory_order_relaxed);
    for (u32 i = 0; i < count; ++i) {
        if (g_callbacks[i].function == function) {
            // Only the first matching callback is removed. The last slot moves into its place, so
            // sinks can run in a new order afterwards.
            g_callbacks[i] = g_callbacks[--count];
            g_callback_count.store(count, std::memory_order_release);
            return;
        }
    }
}

KM_SYS_API void sys_printf_callback_stdout(void*, const char* text, u64, bool is_error) {
    // A report's prints pass the streams, whose locks another thread may hold for good.
    if (km_sys_report_write_console(is_error, text, strlen(text))) return;
    FILE* stream = is_error ? stderr : stdout;
    fprintf(stream, "%s", text);
    fflush(stream);
}

KM_SYS_API void sys_printf_callback_vs(void*, const char* text, u64, bool) {
    // Prints only while a debugger is attached, and then always to stderr, whatever is_error says.
    if (!sys_is_debugger_present()) return;
    if (km_sys_report_write_console(true, text, strlen(text))) return;
    fprintf(stderr, "%s", text);
    fflush(stderr);
}

KM_SYS_API void sys_printf_callback_log(void* userdata, const char* text, u64 length, bool) {
    log_file_sink* sink = (log_file_sink*)userdata;
    // The sink's mutex keeps writes from different threads from interleaving. Each piece of text
    // is flushed before the lock is released.
    thread_mutex_lock(sink->mutex);
    filesystem_file_write(sink->file, text, length);
    filesystem_file_flush(sink->file);
    thread_mutex_unlock(sink->mutex);
}
