// Assertions, the crash report and call stacks.
#pragma once

#include "km_sys/types.h"

// Receives every assertion report; report may be null.
typedef void (*assert_callback)(void* userdata, const char* condition, const char* file, u32 line,
                                const char* report);

// At most this many callbacks and pushed messages per thread; more are refused.
#define SYS_ASSERT_MAX_CALLBACKS 16
#define SYS_ASSERT_MAX_MESSAGES 64

typedef struct callstack_frame {
    char symbol[512]; // demangled function name
    char file[512];   // source path, relative to the source tree when inside it
    u32 line;
    u32 column; // byte offset of the address within the code of that line
} callstack_frame;

// Appends a callback; false (and nothing stored) when the table is full.
KM_SYS_API bool sys_assert_add_callback(assert_callback callback, void* userdata);
KM_SYS_API void sys_assert_remove_callback(assert_callback callback, void* userdata);
// Ready-made callbacks: print the report through sys_perrorf; write a minidump (nothing here).
KM_SYS_API void sys_assert_callback_print(void* userdata, const char* condition, const char* file, u32 line,
                                          const char* report);
KM_SYS_API void sys_assert_callback_create_minidump(void* userdata, const char* condition, const char* file,
                                                    u32 line, const char* report);
// Builds the report, calls the callbacks and ends the process with -1 unless a debugger is
// attached; returns 1 when it returns. Only the first assertion of the process reports. The
// assertion's own text reaches standard error (and, within 2 seconds, the print callbacks other
// than the console's) before anything is looked up; every later step is bounded as the crash
// filter's are, and one that faults or takes too long leaves its frame bare. The callbacks get 5
// seconds together (a callback that faults is passed over), the flush of the standard streams
// before the end 2 seconds more at most, so a lock another thread holds for good cannot keep the
// process. While the report is under way, km_sys's console writers write by the system call alone;
// a standard stream that has not taken a text within 2 seconds is given up for the rest of the
// report, and that wait takes nothing from the bound of the step it came in.
KM_SYS_API i32 sys_assert_handler(const char* condition, const char* file, u32 line, const void* unused,
                                  const char* format, ...);
// Per-thread stack of context texts (owned by the pusher) added to reports.
// Push returns false (and stores nothing) when the stack is full.
KM_SYS_API bool sys_assert_message_push(const char* text);
KM_SYS_API const char* sys_assert_message_pop(void);
KM_SYS_API const char** sys_assert_message_peek(u64* depth);
// The pointer is kept, not copied: the text must outlive every report.
KM_SYS_API void sys_set_game_version(const char* text);
// Installs the crash filter for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT; returns the
// SIGSEGV handler it replaced (null when there was none). The filter writes its report to
// standard error (given up after 2 seconds where nobody reads it), then hands it to the print
// callbacks; a step that waits too long on a lock the crashed thread holds (the heap's, say) is
// given up, and the frames keep the names found without the heap. No step needs the loader's
// lock or the C library's streams. A report that does not fit in 16384 bytes ends at its last
// whole line, saying that it was cut. SIGALRM serves the filter once a report is under way. A
// thread that crashes while another thread's report (a crash's or an assertion's) is under way
// waits for that report, whose end ends the process (for as long as its steps keep within their
// bounds, and a few seconds more).
KM_SYS_API void* sys_setup_terminate(void);
KM_SYS_API void sys_abort(void) __attribute__((noreturn));
// The symbolisation library in use (never null on this platform: it is linked in).
KM_SYS_API void* callstack_symbols_find_dbghelp(void);
// Walks the stack from a signal context (ucontext_t*) or, when null, from the caller, and
// fills up to capacity frames; returns the number filled.
KM_SYS_API u64 callstack_get(callstack_frame* frames, u64 capacity, const void* context);
