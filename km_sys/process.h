// Process and platform services.
#pragma once

#include "km_sys/types.h"
#include "km_sys/debugger.h" // sys_is_debugger_present

// Fills buffer (capacity 2048) with bytes for the child's input; 0 when done.
typedef u64 (*sys_exec_feeder)(void* userdata, char* buffer, u64 capacity);
// Receives a chunk of the child's output; from_stdout is false for standard error.
typedef i32 (*sys_exec_output)(void* userdata, const char* data, u32 length, bool from_stdout);

typedef struct sys_exec_request {
    char** argv;                   // null-terminated; argv[0] is the program (looked up in PATH)
    u64 unused;                    // not read
    const char* working_directory; // null: the current folder
    sys_exec_feeder stdin_feeder;  // null: the child inherits standard input
    sys_exec_output stdout_callback;
    sys_exec_output stderr_callback;
    void* userdata;
} sys_exec_request;

// Power types.
enum {
    POWER_TYPE_UNKNOWN = 0,
    POWER_TYPE_MAINS = 1,
    POWER_TYPE_BATTERY = 2,
    POWER_TYPE_BATTERY_SAVER = 5,
};

// What sys_get_machine_guid gives when no machine id could be read. It is the same on every
// machine: compare against it before using the id to identify this machine.
#define SYS_MACHINE_GUID_FALLBACK "12345678"

KM_SYS_API void sys_set_argc_argv(i32 argc, char** argv);
KM_SYS_API u32 sys_get_argc_argv(u32* argc, char*** argv);
KM_SYS_API bool sys_attach_to_console(void);
KM_SYS_API i32 sys_detach_from_console(void);
// The calling thread's last system error (errno) as text, in one shared buffer.
KM_SYS_API const char* sys_get_last_error(void);
// Runs argv (no shell) and waits; the exit code, 128 + the signal number for a child ended by a
// signal, or -1 when it could not be started or its end could not be read.
KM_SYS_API i32 sys_exec(const sys_exec_request* request);
KM_SYS_API void sys_exit(i32 code, const char* format, ...) __attribute__((noreturn, format(printf, 2, 3)));

// Copies the machine id; SYS_MACHINE_GUID_FALLBACK when none can be read. Returns the length copied.
KM_SYS_CPP_API u64 sys_get_machine_guid(char* buffer, u64 capacity);
// Opens a link or file with the desktop's handler (xdg-open); no result.
KM_SYS_CPP_API void sys_open_url(const char* url);
// Terminated UTF-16 to UTF-8: bytes written with the terminator, 0 on failure or when it does not fit.
KM_SYS_CPP_API i32 sys_windows_wide_to_utf8(char* dst, u64 capacity, const char16_t* src);
// Terminated UTF-8 to UTF-16: units written with the terminator, 0 on failure or when it does not fit.
KM_SYS_CPP_API i32 sys_windows_utf8_to_wide(char16_t* dst, u64 capacity, const char* src);

KM_SYS_API i32 power_get_current_power_type(void);
KM_SYS_API u8 power_get_remaining_battery_percentage(void);
KM_SYS_API bool power_conserve(void);

// Profiler: per-thread stacks of named samples.
KM_SYS_API i32 scope_static_init(void);
KM_SYS_API void scope_static_destroy(void);
KM_SYS_API void scope_begin(const char* name);
KM_SYS_API void scope_end(void);
