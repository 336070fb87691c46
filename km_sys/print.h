// Printing: formatted text goes to the registered print callbacks; log lines are filtered by type.
#pragma once

#include "km_sys/types.h"
#include "km_sys/format.h"
#include "km_sys/filesystem.h"
#include "km_sys/thread.h"

// text is terminated; length excludes the terminator.
typedef void (*print_callback)(void* userdata, const char* text, u64 length, bool is_error);

// Userdata of sys_printf_callback_log; the caller owns both.
typedef struct log_file_sink {
    thread_mutex* mutex;
    filesystem_file* file;
} log_file_sink;
static_assert(sizeof(log_file_sink) == 16, "log_file_sink layout");

// At most this many callbacks are registered at once; further registrations are refused.
#define SYS_PRINT_CALLBACK_MAX 16
// At most this many log types are disabled at once.
#define SYS_PRINT_DISABLED_LOGTYPE_MAX 64

// The prefix of every engine log line: time since start, tag, source line and file name.
#define KM_LOG_PREFIX "%#T|%-15s|%4u:%-30s "

// The file name of a source path: the part after its last '/' or '\'.
constexpr const char* km_log_file_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

// One engine log line of the given type and tag; format is the message and its line end.
// The file name is found at compile time, so a filtered-out line costs only the filter.
#define KM_LOG(log_type, tag, format, ...)                                                                   \
    sys_printf_logtype((log_type), KM_LOG_PREFIX format, (tag), (u32)__LINE__, [] {                          \
        constexpr const char* km_log_file_ = km_log_file_name(__FILE__);                                     \
        return km_log_file_;                                                                                 \
    }() __VA_OPT__(, ) __VA_ARGS__)

KM_SYS_API void sys_printf(const char* format, ...);
KM_SYS_API void sys_vprintf(const char* format, va_list args);
KM_SYS_API void sys_perrorf(const char* format, ...);
KM_SYS_API void sys_vperrorf(const char* format, va_list args);
// As sys_printf unless logs are off or the type is disabled; then nothing is formatted.
KM_SYS_API void sys_printf_logtype(const char* log_type, const char* format, ...);
// false adds the type to the disabled set (ignored when it holds 64); true removes one occurrence.
KM_SYS_API void sys_printf_enable_logtype(const char* log_type, bool enable);
KM_SYS_API void sys_printf_enable_logs(bool on);
// Appends the pair; refused (nothing changes) when SYS_PRINT_CALLBACK_MAX are registered.
KM_SYS_API void sys_printf_add_callback(print_callback function, void* userdata);
// Removes the first registration of function; the last one moves into its place.
KM_SYS_API void sys_printf_remove_callback(print_callback function);

// Ready-made sinks.
// Standard output (standard error for errors), flushed after each text.
KM_SYS_API void sys_printf_callback_stdout(void* userdata, const char* text, u64 length, bool is_error);
// The debugger's output: standard error while a debugger is attached, else nothing.
KM_SYS_API void sys_printf_callback_vs(void* userdata, const char* text, u64 length, bool is_error);
// Appends to the file of a log_file_sink under its mutex, then flushes.
KM_SYS_API void sys_printf_callback_log(void* userdata, const char* text, u64 length, bool is_error);
