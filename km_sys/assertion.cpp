// Assertion reports, the per-thread assert-message stacks and the crash filter.
#include "km_sys/assertion.h"

#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "km_sys/callstack_internal.h"
#include "km_sys/format.h"
#include "km_sys/guard/thread_guard.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/print_internal.h"
#include "km_sys/process.h"
#include "km_sys/text.h"

namespace {

constexpr u64 kReportSize = 4096;
constexpr u64 kCrashReportSize = 16384;
constexpr u64 kMaxFrames = 256;
// Frames of the assert machinery itself (the handler), left out of reports.
constexpr u64 kAssertOwnFrames = 1;
constexpr char kNoCallstack[] = "\n\nNo callstack found.";
// Ends a crash report that did not fit in its kCrashReportSize bytes, in room kept for it.
constexpr char kCutNote[] = "[The report is cut here: it is longer than 16384 bytes.]";
constexpr char kCrashTitle[] = "Exception caught";
constexpr char kAssertTitle[] = "Assertion failed";
constexpr char kUnknownModule[] = "<Unknown module>";
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Bounds on a report's steps (a crash's or an assertion's) that need locks it cannot vouch for: the
// walk, a heap test, the symbol lookup (libdw reads whole debug sections: up to 1.5 s where a
// sanitizer watches it on a third of a busy core, with nothing cached) and the callbacks.
constexpr time_t kWalkSeconds = 5;
constexpr time_t kHeapTestSeconds = 2;
constexpr time_t kSymbolSeconds = 10;
constexpr time_t kCallbackSeconds = 5;
// The bound on the assertion's flush of the streams before the process ends, and on the log's
// line that gives its text before anything is looked up.
constexpr unsigned kFlushSeconds = 2;
// Above the per-thread cache's sizes, so the test takes the heap's lock.
constexpr size_t kHeapTestSize = 64 * 1024;

struct assert_entry {
    assert_callback callback;
    void* userdata;
};

// Changed without a lock: callbacks are registered at start-up.
assert_entry g_callbacks[SYS_ASSERT_MAX_CALLBACKS];
u64 g_callback_count = 0;
const char* g_game_version = "";
u8 g_asserted = 0;

struct assert_message_stack {
    const char* texts[SYS_ASSERT_MAX_MESSAGES];
    u64 depth;
    bool created;
};
// Trivially constructed, so it exists on every thread without set-up (a push may come before
// any callback is registered) and is safe to read in the crash filter. Reached at a fixed offset
// from the thread pointer (km_sys is loaded with the program): the general way may first free
// what the thread held of a library since unloaded, and so take the heap's lock, which the
// crashed thread may hold.
__attribute__((tls_model("initial-exec"))) thread_local assert_message_stack t_messages;

// A text being built in a fixed buffer; pieces are cut at the end of the room, and cut says so.
struct report_text {
    char* buffer;
    u64 capacity;
    u64 length;
    bool cut;

    void append(const char* text) {
        if (length + 1 >= capacity) {
            cut = cut || text[0] != '\0';
            return;
        }
        const u64 copied = sys_strncpy(buffer + length, text, capacity - length);
        cut = cut || text[copied] != '\0';
        length += copied;
    }
    void appendf(const char* format, ...) {
        if (length + 1 >= capacity) {
            cut = true;
            return;
        }
        va_list args;
        va_start(args, format);
        // One byte more than the room, which keeps one for the terminator: a text that takes it
        // did not fit.
        const u64 room = capacity - length - 1;
        const u64 written = sys_vsnprintf(buffer + length, room + 1, format, args);
        cut = cut || written > room;
        length += written > room ? room : written;
        buffer[length] = '\0';
        va_end(args);
    }
};

void append_assert_messages(report_text* report) {
    const assert_message_stack& stack = t_messages;
    if (stack.depth == 0) return;
    report->append("\n\nAdditional assert messages:");
    for (u64 i = 0; i < stack.depth; ++i) {
        report->append("\n");
        report->append(stack.texts[i] ? stack.texts[i] : "");
    }
}

// Where a frame lies: the file name of the module that holds its address and the offset inside
// it; no module where none holds it.
struct frame_place {
    const char* module;
    u64 offset;
};

// Uses neither the heap nor the loader's lock, so a frame whose name could not be looked up (out
// of memory) is still placed, and so is every frame while another thread is in dlopen.
void place_frame(uintptr_t address, frame_place* place) {
    callstack_module module;
    const bool known = km_sys_module_at(address, &module) && km_sys_module_file_name(module)[0];
    *place =
        known ? frame_place{km_sys_module_file_name(module), address - module.base} : frame_place{nullptr, 0};
}

// The one report of the process, a crash's or an assertion's: whichever comes first claims it, and
// its frames. Each frame has a plain name, found without the heap, and where the symbol lookup
// finished it, a full one; a frame whose lookup was cut short keeps its plain name.
uintptr_t g_addresses[kMaxFrames];
callstack_frame g_plain_frames[kMaxFrames];
callstack_frame g_named_frames[kMaxFrames];
bool g_named[kMaxFrames];
frame_place g_places[kMaxFrames];
km_sys_symbols g_symbols;
volatile bool g_symbols_ready = false;

// The frames from `skip` on, each followed by its place: " [<address> <module>+<offset>]", or
// " [<address>]" where no module holds the address.
void append_callstack(report_text* report, u64 count, u64 skip) {
    if (count <= skip) {
        report->append(kNoCallstack);
        return;
    }
    report->append("\n\nCallstack:\n");
    for (u64 i = skip; i < count; ++i) {
        const callstack_frame& frame = g_named[i] ? g_named_frames[i] : g_plain_frames[i];
        report->appendf("%lu: %s", i - skip, frame.symbol);
        if (g_places[i].module) {
            report->appendf(" [0x%lx %s+0x%lx]", static_cast<u64>(g_addresses[i]), g_places[i].module,
                            g_places[i].offset);
        } else {
            report->appendf(" [0x%lx]", static_cast<u64>(g_addresses[i]));
        }
        report->append("\n");
        if (frame.file[0]) report->appendf("%s:%u:%u\n", frame.file, frame.line, frame.column);
    }
}

// Crash filter state. Everything it needs is set aside when it is installed: the handler runs
// on a small alternate stack.
struct sigaction g_previous[sizeof(kCrashSignals) / sizeof(kCrashSignals[0])];
// The thread whose report (a crash's or an assertion's) is under way (0: none yet); only that
// thread writes the report.
pid_t g_crash_thread = 0;
// One byte beyond the report's room: the line end the print callbacks get after it.
char g_crash_report[kCrashReportSize + 1];
// The assertion's own text, with its line end, for the print callbacks.
char g_assert_text[kReportSize + 2];

// A thread that crashes while another's report is under way waits, so as not to end the process
// in the middle of that report (whose end ends the process). It waits while the report keeps
// within the bound of its step under way, and this long past it at most.
constexpr u64 kReportSlackMilliseconds = 3000;
// CLOCK_MONOTONIC milliseconds; written by the reporting thread, read by the waiting ones.
u64 g_report_deadline = 0;

// A report can come while its own thread holds the heap's lock (the heap found itself corrupt)
// or another lock the report's later steps need, or while another thread holds one for good. Those
// steps run guarded: a timer aimed at the reporting thread, or a fault on it, jumps back to the
// report, which goes on without them.
sigjmp_buf g_guard_jump;
volatile sig_atomic_t g_guard_active = 0;
int g_guard_timer = -1;

pid_t current_thread_id() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

u64 monotonic_milliseconds() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>(now.tv_sec) * 1000 + static_cast<u64>(now.tv_nsec) / 1000000;
}

// The report's next step ends within that many milliseconds, or the threads waiting for it stop
// waiting.
void report_deadline_set(u64 milliseconds) {
    __atomic_store_n(&g_report_deadline, monotonic_milliseconds() + milliseconds + kReportSlackMilliseconds,
                     __ATOMIC_SEQ_CST);
}

void wait_for_report() {
    // The report may have been claimed but its deadline not yet set.
    const u64 first_deadline = monotonic_milliseconds() + kReportSlackMilliseconds;
    for (;;) {
        const u64 deadline = __atomic_load_n(&g_report_deadline, __ATOMIC_SEQ_CST);
        if (monotonic_milliseconds() >= (deadline > first_deadline ? deadline : first_deadline)) return;
        timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void guard_expired(int) {
    if (g_guard_active && __atomic_load_n(&g_crash_thread, __ATOMIC_SEQ_CST) == current_thread_id())
        siglongjmp(g_guard_jump, 1);
}

// Starts (or restarts) the bound on the next step; without a timer the step simply runs.
void guard_arm_milliseconds(u64 milliseconds) {
    report_deadline_set(milliseconds);
    if (g_guard_timer < 0) {
        struct sigaction action = {};
        action.sa_handler = guard_expired;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, nullptr);
        struct sigevent event = {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = current_thread_id(); // the thread the timer signals
        int timer = -1;
        if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, &timer) == 0) g_guard_timer = timer;
    }
    sigset_t alarm_signal;
    sigemptyset(&alarm_signal);
    sigaddset(&alarm_signal, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_signal, nullptr);
    g_guard_active = 1;
    if (g_guard_timer >= 0) {
        struct itimerspec when = {};
        when.it_value.tv_sec = static_cast<time_t>(milliseconds / 1000);
        when.it_value.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
        syscall(SYS_timer_settime, g_guard_timer, 0, &when, nullptr);
    }
}

void guard_arm(time_t seconds) {
    guard_arm_milliseconds(static_cast<u64>(seconds) * 1000);
}

void guard_disarm() {
    g_guard_active = 0;
    if (g_guard_timer >= 0) {
        struct itimerspec never = {};
        syscall(SYS_timer_settime, g_guard_timer, 0, &never, nullptr);
    }
    report_deadline_set(0);
}

// Runs step(i) for each item, bounded as a guarded step; an item whose step is cut short (its
// bound passed, or a fault in it) gets fallback(i), and the next items go on. With `each`, the
// bound starts afresh after a cut; otherwise it holds for all the items together, and once it has
// passed the items left get fallback(i) without their step.
template <typename Step, typename Fallback>
void guarded_each(u64 count, time_t seconds, bool each, Step step, Fallback fallback) {
    const u64 deadline = monotonic_milliseconds() + static_cast<u64>(seconds) * 1000;
    volatile u64 next = 0;
    while (next < count) {
        const u64 now = monotonic_milliseconds();
        if (!each && now >= deadline) {
            fallback(next);
            next = next + 1;
            continue;
        }
        if (sigsetjmp(g_guard_jump, 1) == 0) {
            guard_arm_milliseconds(each ? static_cast<u64>(seconds) * 1000 : deadline - now);
            while (next < count) {
                step(next);
                next = next + 1;
            }
        } else {
            fallback(next);
            next = next + 1;
        }
        guard_disarm();
    }
}

// Where libdw runs out of memory in a report's symbol lookup: back to the report, which leaves the
// rest of the lookup (memory is short, and libdw may be left holding a lock of its own).
__attribute__((noreturn)) void lookup_out_of_memory() {
    g_symbols_ready = false;
    if (g_guard_active && __atomic_load_n(&g_crash_thread, __ATOMIC_SEQ_CST) == current_thread_id())
        siglongjmp(g_guard_jump, 3);
    abort();
}

// Names and places the frames at g_addresses, each step guarded. The plain names first, without
// the heap; then, where a bounded test shows that the heap answers, the symbol lookup, whose
// steps together get kSymbolSeconds; then the places, without the heap.
void describe_frames(u64 count) {
    for (u64 i = 0; i < count; ++i)
        g_named[i] = false;
    guarded_each(
        count, kWalkSeconds, true,
        [](u64 i) { km_sys_callstack_describe_plain(g_addresses[i], &g_plain_frames[i]); },
        [](u64 i) { km_sys_callstack_describe_address(g_addresses[i], &g_plain_frames[i]); });

    volatile bool heap_answers = false;
    if (sigsetjmp(g_guard_jump, 1) == 0) {
        guard_arm(kHeapTestSeconds);
        void* volatile probe = malloc(kHeapTestSize);
        free(probe);
        heap_answers = true;
    }
    guard_disarm();
    if (heap_answers) {
        // Its start counts as its first item; a frame whose lookup is cut short keeps its plain
        // name, and so do the frames after it once the bound has passed.
        g_symbols_ready = false;
        guarded_each(
            count + 1, kSymbolSeconds, false,
            [count](u64 i) {
                if (i == 0) {
                    km_sys_symbols_begin(&g_symbols, g_addresses, count, lookup_out_of_memory);
                    g_symbols_ready = true;
                } else if (g_symbols_ready) {
                    km_sys_symbols_describe(g_symbols, g_addresses[i - 1], &g_named_frames[i - 1]);
                    g_named[i - 1] = true;
                }
            },
            [](u64) {});
    }

    guarded_each(
        count, kWalkSeconds, true, [](u64 i) { place_frame(g_addresses[i], &g_places[i]); },
        [](u64 i) {
            g_places[i] = {nullptr, 0};
        });
}

// Ends the process as an assertion ends it (exit code 255) once that many seconds have passed,
// whatever this thread is waiting for by then.
void exit_after(unsigned seconds) {
    struct sigaction action = {};
    action.sa_handler = [](int) { _exit(-1); };
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    sigset_t alarm_signal;
    sigemptyset(&alarm_signal);
    sigaddset(&alarm_signal, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_signal, nullptr);
    alarm(seconds);
}

void write_all(int descriptor, const char* text, u64 length) {
    while (length > 0) {
        const ssize_t written = write(descriptor, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<u64>(written);
    }
}

void write_stderr(const char* text, u64 length) {
    write_all(STDERR_FILENO, text, length);
}

// A guarded step under way, set aside while a step of its own runs inside it: its jump, and what
// was left of its bound, which the inner step's time does not use.
struct paused_guard {
    bool active;
    bool timed;
    sigjmp_buf jump;
    struct itimerspec left;
};

void guard_pause(paused_guard* paused) {
    paused->active = g_guard_active != 0;
    paused->timed = paused->active && g_guard_timer >= 0;
    paused->left = {};
    if (!paused->active) return;
    // Stopped and read at once: a bound that ran out before this has jumped back already.
    const struct itimerspec never = {};
    if (paused->timed) syscall(SYS_timer_settime, g_guard_timer, 0, &never, &paused->left);
    g_guard_active = 0;
    memcpy(paused->jump, g_guard_jump, sizeof(sigjmp_buf));
}

void guard_resume(const paused_guard& paused) {
    if (!paused.active) return;
    memcpy(g_guard_jump, paused.jump, sizeof(sigjmp_buf));
    g_guard_active = 1;
    if (!paused.timed) return;
    struct itimerspec left = paused.left;
    // A zero time would stop the timer: a bound that was at its very end ends now.
    if (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0) left.it_value.tv_nsec = 1;
    report_deadline_set(static_cast<u64>(left.it_value.tv_sec) * 1000 +
                        static_cast<u64>(left.it_value.tv_nsec) / 1000000);
    syscall(SYS_timer_settime, g_guard_timer, 0, &left, nullptr);
}

// Standard output or error, by the system call alone, as a guarded step of its own, also inside
// another step (a print callback's), whose bound it leaves as it found it: a stream nobody reads
// keeps the report kFlushSeconds at most, once, and later writes to it are passed over. The texts
// in order, up to a null.
bool g_stream_stuck[2] = {false, false};
void write_stream_guarded(int descriptor, const char* const* texts, const u64* lengths) {
    bool& stuck = g_stream_stuck[descriptor == STDOUT_FILENO ? 0 : 1];
    if (stuck) return;
    paused_guard outer;
    guard_pause(&outer);
    if (sigsetjmp(g_guard_jump, 1) == 0) {
        guard_arm(kFlushSeconds);
        for (u64 i = 0; texts[i]; ++i)
            write_all(descriptor, texts[i], lengths[i]);
    } else {
        stuck = true;
    }
    guard_disarm();
    guard_resume(outer);
}

void write_stderr_guarded(const char* const* texts, const u64* lengths) {
    write_stream_guarded(STDERR_FILENO, texts, lengths);
}

// Hands a text to the print callbacks other than km_sys's console writers (the log), as a guarded
// step: a log whose lock another thread holds for good keeps it that many seconds at most. The
// text is preceded by a log line that says what it is.
void print_beside_standard_streams(const char* title, const char* text, u64 length, time_t seconds) {
    if (sigsetjmp(g_guard_jump, 1) == 0) {
        guard_arm(seconds);
        char line[256];
        const u64 line_length = sys_snprintf(line, sizeof(line) - 1, KM_LOG_PREFIX "%s\n", "KM_SYS",
                                             (u32)__LINE__, km_log_file_name(__FILE__), title);
        line[line_length] = '\0';
        km_sys_print_beside_standard_streams(line, line_length, true);
        km_sys_print_beside_standard_streams(text, length, true);
    }
    guard_disarm();
}

// A report that did not fit ends at its last whole line (none before `keep`), then says it was cut.
void end_cut_report(report_text* report, u64 keep, u64 capacity, const char* note) {
    if (!report->cut) return;
    u64 end = report->length;
    while (end > keep && report->buffer[end - 1] != '\n')
        --end;
    report->length = end;
    report->buffer[end] = '\0';
    report->capacity = capacity;
    if (end > 0 && report->buffer[end - 1] != '\n') report->append("\n");
    report->append(note);
}

void crash_filter(int signal_number, siginfo_t* info, void* context) {
    const pid_t self = current_thread_id();
    pid_t reporting = 0;
    if (!__atomic_compare_exchange_n(&g_crash_thread, &reporting, self, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST)) {
        if (reporting == self) {
            // A fault in a guarded step of a report: back to it, which goes on without the step.
            if (g_guard_active) siglongjmp(g_guard_jump, 2);
            // A fault elsewhere in the report: die with the default action.
        } else {
            // Another thread's report is under way, and its end ends the process.
            wait_for_report();
        }
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    report_deadline_set(0);

    const auto* uc = static_cast<const ucontext_t*>(context);
    const u64 pc = static_cast<u64>(uc->uc_mcontext.gregs[REG_RIP]);
    // A call through a null or stray pointer, to no code: the caller's return address is on the stack.
    u64 module_address = pc;
    u8 code;
    uintptr_t return_address = 0;
    if (!km_sys_read_memory(pc, &code, sizeof(code)) &&
        km_sys_read_memory(static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]), &return_address,
                           sizeof(return_address)))
        module_address = return_address;
    // The loader's own answer (dladdr) would wait for its lock, which a thread in dlopen holds.
    const char* volatile module = kUnknownModule;
    if (sigsetjmp(g_guard_jump, 1) == 0) {
        guard_arm(kWalkSeconds);
        callstack_module holder;
        if (km_sys_module_at(module_address, &holder) && holder.path[0]) module = holder.path;
    }
    guard_disarm();

    // Room is kept at the end to say that the report was cut, should it not fit.
    report_text report = {g_crash_report, kCrashReportSize - sizeof(kCutNote), 0, false};
    g_crash_report[0] = '\0';
    // Linux gives one record per fault: the signal stands for the code, si_code for the flags.
    report.appendf(
        "%s\n%lu:\nExceptionCode:\n0x%x\nExceptionFlags:\n0x%x\nExceptionAddress:\n0x%lx\nModule:\n%s\n",
        g_game_version, static_cast<u64>(0), static_cast<u32>(signal_number),
        static_cast<u32>(info ? info->si_code : 0), pc, module);
    const u64 first_block = report.length;
    // In place of a message box: standard error, written at once and by the system call alone, so
    // the first block is out whatever the later steps meet.
    const char* const first[] = {kCrashTitle, "\n", g_crash_report, nullptr};
    const u64 first_lengths[] = {sizeof(kCrashTitle) - 1, 1, first_block};
    write_stderr_guarded(first, first_lengths);

    append_assert_messages(&report);
    // The walk needs neither the heap nor a lock; it is bounded all the same (a stack it cannot
    // trust may fault it), and a walk cut short keeps the frames it found. The context is the
    // signal frame's own, so the walk may point it at callers it finds by hand.
    volatile u64 frames = 0;
    if (sigsetjmp(g_guard_jump, 1) == 0) {
        guard_arm(kWalkSeconds);
        frames = km_sys_callstack_walk_context(g_addresses, kMaxFrames, context, true, &frames);
    }
    guard_disarm();
    describe_frames(frames);
    append_callstack(&report, frames, 0);
    end_cut_report(&report, first_block, kCrashReportSize, kCutNote);
    const char* const rest[] = {g_crash_report + first_block, "\n", nullptr};
    const u64 rest_lengths[] = {report.length - first_block, 1};
    write_stderr_guarded(rest, rest_lengths);

    // Then the other print callbacks (the log), which may wait on locks of their own. Standard
    // error has the report already: km_sys's console writers are passed over, so it is there once.
    g_crash_report[report.length] = '\n';
    g_crash_report[report.length + 1] = '\0';
    print_beside_standard_streams(kCrashTitle, g_crash_report, report.length + 1, kCallbackSeconds);

    // Handled: the process ends with the signal's default action.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The fault signals go to the crash filter while an assertion's report is under way, so that a
// fault in one of its steps comes back to it (through the guard), whether or not the filter was
// installed; what was there before is kept for a report that returns.
void route_faults_to_the_filter(struct sigaction* previous) {
    struct sigaction action = {};
    action.sa_sigaction = crash_filter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof(kCrashSignals) / sizeof(kCrashSignals[0]); ++i)
        sigaction(kCrashSignals[i], &action, &previous[i]);
}

} // namespace

bool km_sys_report_write_console(bool is_error, const char* text, u64 length) {
    const pid_t reporting = __atomic_load_n(&g_crash_thread, __ATOMIC_SEQ_CST);
    if (reporting == 0 || reporting != current_thread_id()) return false;
    const char* const texts[] = {text, nullptr};
    const u64 lengths[] = {length};
    write_stream_guarded(is_error ? STDERR_FILENO : STDOUT_FILENO, texts, lengths);
    return true;
}

KM_SYS_API bool sys_assert_add_callback(assert_callback callback, void* userdata) {
    // The table has 16 slots; a further registration is refused rather than written past it.
    if (g_callback_count >= SYS_ASSERT_MAX_CALLBACKS) return false;
    g_callbacks[g_callback_count++] = {callback, userdata};
    return true;
}

KM_SYS_API void sys_assert_remove_callback(assert_callback callback, void* userdata) {
    for (u64 i = 0; i < g_callback_count; ++i) {
        if (g_callbacks[i].callback != callback || g_callbacks[i].userdata != userdata) continue;
        for (u64 j = i + 1; j < g_callback_count; ++j)
            g_callbacks[j - 1] = g_callbacks[j];
        --g_callback_count;
        return;
    }
}

KM_SYS_API void sys_assert_callback_print(void*, const char* condition, const char* file, u32 line,
                                          const char* report) {
    if (report)
        sys_perrorf("[%#T|%s|%s:%i] ASSERT failed: %s [%s]\n", g_game_version, file, line, condition, report);
    else
        sys_perrorf("[%#T|%s|%s:%i] ASSERT failed: %s\n", g_game_version, file, line, condition);
}

KM_SYS_API void sys_assert_callback_create_minidump(void*, const char*, const char*, u32, const char*) {}

KM_SYS_API __attribute__((noinline)) i32 sys_assert_handler(const char* condition, const char* file, u32 line,
                                                            const void*, const char* format, ...) {
    if (__atomic_exchange_n(&g_asserted, 1, __ATOMIC_SEQ_CST)) return 1;

    char buffer[kReportSize];
    buffer[0] = '\0';
    report_text report = {buffer, sizeof(buffer), 0, false};
    if (format) {
        va_list args;
        va_start(args, format);
        report.length = sys_vsnprintf(buffer, sizeof(buffer) - 1, format, args);
        buffer[report.length] = '\0';
        va_end(args);
    }
    report.append("\n\n");
    report.append(g_game_version);
    append_assert_messages(&report);
    const bool debugged = sys_is_debugger_present() != 0;

    char title[512];
    const u64 title_length = sys_snprintf(title, sizeof(title) - 1, "%s: %s (%s:%u)", kAssertTitle,
                                          condition ? condition : "", file ? file : "", line);
    title[title_length] = '\0';
    const u64 text_length = report.length;
    const char* const text[] = {title, "\n", buffer, "\n", nullptr};
    const u64 text_lengths[] = {title_length, 1, text_length, 1};

    // Claimed as a crash report is, so that a fault in a step comes back here and a crash on another
    // thread waits for this report. Where another thread's crash report is under way already, its
    // end ends the process; an assertion in a crash report's own step (a print callback's) leaves
    // that report to go on.
    const pid_t self = current_thread_id();
    pid_t reporting = 0;
    if (!__atomic_compare_exchange_n(&g_crash_thread, &reporting, self, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST)) {
        // An assertion in a step of this thread's own report (a callback's) is bounded as that
        // report's writes are.
        if (reporting == self) {
            write_stderr_guarded(text, text_lengths);
            return 1;
        }
        for (u64 i = 0; text[i]; ++i)
            write_stderr(text[i], text_lengths[i]);
        wait_for_report();
        if (!debugged) _exit(-1);
        return 1;
    }
    struct sigaction previous_faults[sizeof(kCrashSignals) / sizeof(kCrashSignals[0])];
    route_faults_to_the_filter(previous_faults);
    struct sigaction previous_alarm;
    sigaction(SIGALRM, nullptr, &previous_alarm);

    // The assertion's own text goes out first, to standard error by the system call alone, before
    // any step that may fault or wait: the steps after it look up what lies in memory the
    // assertion may be about (the heap that ran out, say).
    write_stderr_guarded(text, text_lengths);

    // And to the log, bounded: another thread may hold its lock for good.
    memcpy(g_assert_text, buffer, text_length);
    g_assert_text[text_length] = '\n';
    g_assert_text[text_length + 1] = '\0';
    print_beside_standard_streams(title, g_assert_text, text_length + 1, kFlushSeconds);

    // The walk starts at this function; its frame is left out of the report.
    volatile u64 count = 0;
    if (sigsetjmp(g_guard_jump, 1) == 0) {
        guard_arm(kWalkSeconds);
        count = km_sys_callstack_walk_caller(g_addresses, kMaxFrames);
    }
    guard_disarm();
    describe_frames(count);
    append_callstack(&report, count, kAssertOwnFrames);

    // The callbacks may wait on locks of their own (a log's) that another thread holds for good, or
    // fault: unless a debugger is to take the process over, they get kCallbackSeconds together, a
    // callback that faults is passed over, and the process ends.
    if (debugged) {
        for (u64 i = 0; i < g_callback_count; ++i)
            g_callbacks[i].callback(g_callbacks[i].userdata, condition, file, line, buffer);
        // The debugger may let the process go on: what the report set up is put back.
        if (g_guard_timer >= 0) syscall(SYS_timer_delete, g_guard_timer);
        g_guard_timer = -1;
        sigaction(SIGALRM, &previous_alarm, nullptr);
        for (size_t i = 0; i < sizeof(kCrashSignals) / sizeof(kCrashSignals[0]); ++i)
            sigaction(kCrashSignals[i], &previous_faults[i], nullptr);
        __atomic_store_n(&g_crash_thread, 0, __ATOMIC_SEQ_CST);
        return 1;
    }
    guarded_each(
        g_callback_count, kCallbackSeconds, false,
        [&](u64 i) { g_callbacks[i].callback(g_callbacks[i].userdata, condition, file, line, buffer); },
        [](u64) {});

    // The flush takes each stream's lock, and the lock of the list of them meanwhile: another
    // thread may keep a stream locked for good, or hold that list while it waits for one.
    exit_after(kFlushSeconds);
    fflush(nullptr);
    _exit(-1);
}

KM_SYS_API bool sys_assert_message_push(const char* text) {
    assert_message_stack& stack = t_messages;
    stack.created = true;
    // The stack holds 64 texts; a further push is refused rather than written past it.
    if (stack.depth >= SYS_ASSERT_MAX_MESSAGES) return false;
    stack.texts[stack.depth++] = text;
    return true;
}

KM_SYS_API const char* sys_assert_message_pop(void) {
    assert_message_stack& stack = t_messages;
    if (stack.depth == 0) return nullptr;
    return stack.texts[--stack.depth];
}

KM_SYS_API const char** sys_assert_message_peek(u64* depth) {
    assert_message_stack& stack = t_messages;
    if (!stack.created) {
        if (depth) *depth = 0;
        return nullptr;
    }
    if (depth) *depth = stack.depth;
    return stack.texts;
}

KM_SYS_API void sys_set_game_version(const char* text) {
    g_game_version = text ? text : "";
}

KM_SYS_API void* sys_setup_terminate(void) {
    // Load what the filter needs now, while nothing is broken: libdw (the unwinder is loaded with
    // km_sys).
    callstack_symbols_find_dbghelp();
    // Kept for the life of the process: the filter may run on this thread at any time.
    km_signal_stack_install(nullptr);

    struct sigaction action = {};
    action.sa_sigaction = crash_filter;
    // Not deferred: a fault in a guarded step of the filter must reach it again.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof(kCrashSignals) / sizeof(kCrashSignals[0]); ++i)
        sigaction(kCrashSignals[i], &action, &g_previous[i]);

    const struct sigaction& previous = g_previous[0];
    if (previous.sa_flags & SA_SIGINFO) return reinterpret_cast<void*>(previous.sa_sigaction);
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) return nullptr;
    return reinterpret_cast<void*>(previous.sa_handler);
}

KM_SYS_API void sys_abort(void) {
    abort();
}
