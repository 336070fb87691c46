#include "core/tests/support/testkit.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "km_sys/assertion.h"
#include "km_sys/print.h"

#if KM_TEST_TSAN
// The crash filter, the engine's one signal handler, asks the heap for memory on purpose (bounded,
// going on without it when the heap does not answer); ThreadSanitizer would end a crash test's
// child on that instead of letting it report. Data races are still reported.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "report_signal_unsafe=0";
}
#endif

namespace testkit {

namespace {
bool memory_file_system(const char* folder) {
    struct statfs fs;
    return statfs(folder, &fs) == 0 && fs.f_type == TMPFS_MAGIC && access(folder, W_OK | X_OK) == 0;
}
} // namespace

temp_dir::temp_dir(const char* prefix, folder_place place) {
    const char* base = getenv("TMPDIR");
    if (base == nullptr || base[0] == 0) base = "/tmp";
    if (place == folder_place::in_memory && memory_file_system("/dev/shm")) base = "/dev/shm";
    std::string pattern = std::string(base) + "/" + prefix + "_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    // The real path, so that paths the system resolves compare equal to the test's.
    char* real = realpath(buffer.data(), nullptr);
    path_ = real != nullptr ? real : buffer.data();
    free(real);
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool write_file(const std::string& path, const std::string& text) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool is_random_name(const std::string& name, const std::string& head, size_t digits,
                    const std::string& tail) {
    if (name.size() != head.size() + digits + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(head.size() + digits, tail.size(), tail) != 0)
        return false;
    return std::all_of(name.begin() + (ptrdiff_t)head.size(),
                       name.begin() + (ptrdiff_t)(head.size() + digits),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct print_capture::state {
    mutable std::mutex mutex;
    std::string text;
    bool mark_streams;
};

namespace {
// km_sys removes callbacks by function, so one callback serves every live capture.
std::mutex g_captures_mutex;
std::vector<print_capture::state*> g_captures;

void capture_callback(void*, const char* text, u64 length, bool is_error) {
    std::lock_guard<std::mutex> lock(g_captures_mutex);
    for (print_capture::state* s : g_captures) {
        std::lock_guard<std::mutex> text_lock(s->mutex);
        if (s->mark_streams) s->text += is_error ? "E:" : "O:";
        s->text.append(text, length);
    }
}
} // namespace

print_capture::print_capture(bool mark_streams) : state_(new state{{}, {}, mark_streams}) {
    std::lock_guard<std::mutex> lock(g_captures_mutex);
    if (g_captures.empty()) sys_printf_add_callback(capture_callback, nullptr);
    g_captures.push_back(state_);
}

print_capture::~print_capture() {
    {
        std::lock_guard<std::mutex> lock(g_captures_mutex);
        std::erase(g_captures, state_);
        if (g_captures.empty()) sys_printf_remove_callback(capture_callback);
    }
    delete state_;
}

std::string print_capture::text() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->text;
}

std::string print_capture::take() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::string out;
    out.swap(state_->text);
    return out;
}

bus_message make_message(u32 id, std::initializer_list<u64> words) {
    bus_message m;
    std::memset(&m, 0, sizeof(m));
    m.message_id = id;
    u32 i = 0;
    for (u64 w : words) {
        if (i * 8 + 8 > sizeof(m.payload)) break;
        std::memcpy(m.payload + 8 * i++, &w, sizeof(w));
    }
    return m;
}

u64 payload_word(const bus_message& message, u32 index) {
    u64 v = 0;
    if (index * 8 + 8 <= sizeof(message.payload)) std::memcpy(&v, message.payload + 8 * index, sizeof(v));
    return v;
}

void assert_report_to_stderr(void*, const char*, const char*, u32, const char* report) {
    // Without the heap: the report may be about the heap running out.
    const char* text = report ? report : "(null)";
    iovec pieces[] = {{const_cast<char*>("<<"), 2},
                      {const_cast<char*>(text), std::strlen(text)},
                      {const_cast<char*>(">>\n"), 3}};
    const ssize_t ignored = writev(STDERR_FILENO, pieces, 3);
    (void)ignored;
}

namespace {
volatile int g_recursion_limit = -1; // never reached: the stack runs out first
} // namespace

__attribute__((noinline)) int recurse_forever(int depth) {
    volatile char room[1024];
    room[0] = static_cast<char>(depth);
    const int below = depth == g_recursion_limit ? 0 : recurse_forever(depth + 1);
    // The frame is used after the call, so the optimizer cannot make a loop of the recursion.
    asm volatile("" : : "r"(room) : "memory");
    return below + room[0];
}

run_result run_command(const std::string& command) {
    run_result result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {
// An exception out of body ends the child as it would end a module's caller, rather than reach the
// test framework's handler in the child, which would go on running the parent's tests there.
bool run_to_end(const std::function<bool()>& body) noexcept {
    return body();
}

// Runs body in a forked child once `prepare` held there: 0 when body held, 1 when not, 77 when
// `prepare` did not hold, -1 when the child did not end normally.
int in_prepared_child(const std::function<bool()>& prepare, const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (!prepare()) _exit(77);
        _exit(run_to_end(body) ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
} // namespace

bool in_limited_child(int resource, u64 limit, const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limits{(rlim_t)limit, (rlim_t)limit};
        if (setrlimit(resource, &limits) != 0) _exit(2);
        _exit(run_to_end(body) ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int in_own_mount_table(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
        // Mounts made here must not reach the table this one was copied from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        int code = 1;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

u64 address_space_limit(u64 headroom) {
    // The first field of statm is the size of every mapping of the process, in pages.
    std::ifstream statm("/proc/self/statm");
    u64 pages = 0;
    if (!(statm >> pages)) return 0;
    return pages * (u64)sysconf(_SC_PAGESIZE) + headroom;
}

void limit_memory_reporting_asserts(u64 headroom) {
    const u64 limit = address_space_limit(headroom);
    const rlimit limits{(rlim_t)limit, (rlim_t)limit};
    if (limit == 0 || setrlimit(RLIMIT_AS, &limits) != 0) _exit(2);
    sys_assert_add_callback(assert_report_to_stderr, nullptr);
}

bool in_memory_limited_child(u64 headroom, const std::function<bool()>& body) {
    const u64 limit = address_space_limit(headroom);
    return limit != 0 && in_limited_child(RLIMIT_AS, limit, body);
}

bool become_user(u32 uid, std::initializer_list<u32> groups) {
    const std::vector<gid_t> list(groups.begin(), groups.end());
    return setgroups(list.size(), list.data()) == 0 && setresgid(uid, uid, uid) == 0 &&
           setresuid(uid, uid, uid) == 0;
}

int as_user(u32 uid, const std::function<bool()>& body, std::initializer_list<u32> groups, u32 mask) {
    return in_prepared_child(
        [&] {
            if (!become_user(uid, groups)) return false;
            umask(mask);
            return true;
        },
        body);
}

bool refuse_system_calls(const std::vector<long>& numbers, int error) {
    // The architecture first: a call number means another call under another one.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const long number : numbers) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (u32)number, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((u32)error & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program = {(unsigned short)filter.size(), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int with_system_calls_refused(const std::vector<long>& numbers, int error,
                              const std::function<bool()>& body) {
    return in_prepared_child([&] { return refuse_system_calls(numbers, error); }, body);
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    // Real time: on a busy machine a sleep of 1 ms may take many.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        usleep(1000);
    }
    return condition();
}

namespace {
// The kernel's flag of a thread in its exit (PF_EXITING), in the flags field of its stat line.
constexpr unsigned long long THREAD_EXITING = 0x4;

// Whether the thread of a stat file is exiting or gone.
bool thread_exiting(const std::string& stat_path) {
    const int fd = open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ESRCH;
    char bytes[1024];
    const ssize_t n = read(fd, bytes, sizeof(bytes));
    close(fd);
    if (n <= 0) return n < 0 && errno == ESRCH; // gone while read
    const std::string line(bytes, (size_t)n);
    // The name, in parentheses, may hold spaces and parentheses of its own.
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return false;
    std::istringstream fields(line.substr(name_end + 1));
    std::string state;
    long long ppid, group, session, terminal, terminal_group;
    unsigned long long flags;
    if (!(fields >> state >> ppid >> group >> session >> terminal >> terminal_group >> flags)) return false;
    return state == "Z" || state == "X" || state == "x" || (flags & THREAD_EXITING) != 0;
}
} // namespace

bool threads_all_exiting(const std::string& task_folder) {
    std::error_code error;
    size_t threads = 0;
    for (std::filesystem::directory_iterator e(task_folder, error), end; !error && e != end;
         e.increment(error)) {
        ++threads;
        if (!thread_exiting(e->path().string() + "/stat")) return false;
    }
    return threads != 0 && !error;
}

bool process_has_ended(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid != 0 || threads_all_exiting("/proc/" + std::to_string(pid) + "/task");
}

std::string bin_dir() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

corpus_replay replay_corpus(const std::string& folder, int (*one_input)(const uint8_t*, size_t),
                            std::initializer_list<size_t> cuts) {
    corpus_replay result;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        const auto feed = [&](size_t length) {
            if (one_input(bytes.data(), length) != 0)
                result.nonzero.push_back(entry.path().string() + " " + std::to_string(length));
        };
        feed(bytes.size());
        for (size_t cut : cuts) {
            if (cut == CUT_HALF) cut = bytes.size() / 2;
            if (cut == CUT_ALL_BUT_ONE) cut = bytes.size() - 1; // wraps for an empty seed: skipped below
            if (cut < bytes.size()) feed(cut);
        }
        ++result.seeds;
    }
    return result;
}

} // namespace testkit
