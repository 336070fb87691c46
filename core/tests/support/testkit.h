// Helpers that the tests of several components share: temporary folders, whole-file reads and
// writes, captured km_sys printing, bus messages and child programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/bus.h"
#include "km_sys/hash.h"
#include "km_sys/types.h"

// 1 where the build runs under AddressSanitizer: gcc says so by __SANITIZE_ADDRESS__, clang only
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KM_TEST_ASAN 1
#endif
#endif
#ifndef KM_TEST_ASAN
#define KM_TEST_ASAN 0
#endif
// The same for ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define KM_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KM_TEST_TSAN 1
#endif
#endif
#ifndef KM_TEST_TSAN
#define KM_TEST_TSAN 0
#endif
// 1 under any sanitizer runtime that replaces operator new (address or thread).
#if KM_TEST_ASAN || KM_TEST_TSAN
#define KM_TEST_SANITIZED 1
#else
#define KM_TEST_SANITIZED 0
#endif

namespace testkit {

// The km_hash of a whole text, as names are hashed.
inline u64 hash_of(const char* text) {
    return km_hash(text, std::strlen(text));
}

// Where a temporary folder is made: under $TMPDIR (or /tmp); or in memory, in /dev/shm where that is
// a memory file system (else as the first), where a sync returns at once: for a test whose writes
// must keep a pace that a disk busy with other work would stretch.
enum class folder_place { temporary, in_memory };

// A fresh folder, by its real path, removed with everything in it when the object goes.
class temp_dir {
  public:
    explicit temp_dir(const char* prefix = "km_test", folder_place place = folder_place::temporary);
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_file(const std::string& path);
std::vector<std::string> read_lines(const std::string& path);
// Writes the whole text, creating missing parent folders; false when the file cannot be written.
bool write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
// Whether `name` is `head`, then `digits` lower-case hexadecimal digits, then `tail`: the form of
// the random names files are written under before they are given their own.
bool is_random_name(const std::string& name, const std::string& head, size_t digits, const std::string& tail);

// Everything printed through km_sys while the object lives. Safe to use from several threads.
// With mark_streams each piece is preceded by "O:" (standard output) or "E:" (errors).
class print_capture {
  public:
    explicit print_capture(bool mark_streams = false);
    ~print_capture();
    print_capture(const print_capture&) = delete;
    print_capture& operator=(const print_capture&) = delete;

    std::string text() const;
    // The text so far, emptying it.
    std::string take();
    bool contains(const std::string& part) const { return testkit::contains(text(), part); }

    struct state;

  private:
    state* state_;
};

// An assertion callback (sys_assert_add_callback) that writes the report to standard error
// between "<<" and ">>\n" ("(null)" for none), so that a death test can match it whole.
void assert_report_to_stderr(void* userdata, const char* condition, const char* file, u32 line,
                             const char* report);

// Calls itself, a kilobyte of stack a call, until the stack runs out: a stack overflow for crash
// tests, whose reports name it.
int recurse_forever(int depth);

// A zeroed message with the id and the first payload words.
bus_message make_message(u32 id, std::initializer_list<u64> words = {});
u64 payload_word(const bus_message& message, u32 index);

struct run_result {
    int code = -1;      // exit code, or -1 when the program did not end normally
    std::string output; // standard output and standard error together
};
// Runs a command line made by the test itself (paths the test chose) through the shell.
run_result run_command(const std::string& command);

// Runs body in a forked child process whose resource limit `resource` (RLIMIT_FSIZE, RLIMIT_NOFILE,
// ...) is `limit`, with SIGXFSZ ignored so that a write over the size limit fails instead of ending
// the child; true when the child ran body to its end and body returned true (an exception out of
// body is a failure). For failures that only limits can cause (a full disk, no file handle left, no
// memory left).
bool in_limited_child(int resource, u64 limit, const std::function<bool()>& body);
// Runs body in a forked child with a mount table of its own (as root, or in a user namespace of its
// own where that is allowed), whose mounts no other process sees, and no core dumps; the child's
// exit code: body's, 1 when body threw or the child did not end normally, 77 when the child may not
// have a mount table of its own.
int in_own_mount_table(const std::function<int()>& body);
// As in_limited_child, with RLIMIT_AS set so that the child may map at most `headroom` bytes more
// than the process has mapped now: an allocation larger than that fails. Not for AddressSanitizer
// builds (KM_TEST_ASAN), whose shadow memory is mapped on demand and dies under the limit.
bool in_memory_limited_child(u64 headroom, const std::function<bool()>& body);
// The RLIMIT_AS value that lets this process map at most `headroom` bytes more than it has mapped
// now; 0 when that cannot be read.
u64 address_space_limit(u64 headroom);
// For the child of a death test: limits the address space as above and sends assertion reports
// to standard error (assert_report_to_stderr); ends the child with 2 when the limit cannot be set.
void limit_memory_reporting_asserts(u64 headroom);

// While the object lives, operator new on this thread throws std::bad_alloc once `successes` more
// allocations have been made, as an exhausted heap would; allocations of other threads go on as
// usual. Only in test programs linked with km_testkit_failing_new, which replaces the global
// operator new; not in sanitizer builds (KM_TEST_SANITIZED), whose runtimes keep their own.
class failing_new {
  public:
    explicit failing_new(u64 successes = 0);
    ~failing_new();
    failing_new(const failing_new&) = delete;
    failing_new& operator=(const failing_new&) = delete;
};

// A call made with no memory to be had (under a failing_new); `holds` is true when the call gave
// the result expected of it then (its failure result, or its usual one where it needs no memory).
struct no_memory_case {
    const char* call;
    std::function<bool()> holds;
};
// Runs every case: a test failure for each whose result did not hold or that let an exception out.
void expect_no_memory_results(std::initializer_list<no_memory_case> cases);

// For a child process just forked, as root: becomes the user `uid`, of the group of the same
// number, with the supplementary `groups`; false when the system refuses. Tests of two users take
// 65534 and 65533.
bool become_user(u32 uid, std::initializer_list<u32> groups = {});
// Runs body in a forked child as the user `uid` (become_user) under the umask `mask`; the child's
// exit code: 0 when body held, 1 when not, 77 when the child could not become the user, -1 when it
// did not end normally.
int as_user(u32 uid, const std::function<bool()>& body, std::initializer_list<u32> groups = {},
            u32 mask = 022);

// Makes the system refuse each of the system calls `numbers` (SYS_...) with `error` from here on,
// in this process and every child it starts, as a sandbox's filter of system calls may (seccomp);
// false when the filter cannot be set up. Nothing takes it back: for a forked child.
bool refuse_system_calls(const std::vector<long>& numbers, int error);
// Runs body in a forked child in which the system refuses `numbers` with `error`
// (refuse_system_calls); the child's exit code: 0 when body held, 1 when not, 77 when the filter
// could not be set up, -1 when the child did not end normally.
int with_system_calls_refused(const std::vector<long>& numbers, int error, const std::function<bool()>& body);

// Polls the condition every millisecond until it holds or timeout_ms of real time have passed;
// whether it held. For waiting on other threads; the default is far past what a busy machine takes,
// so that only a wait that fails meets it.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 60000);

// Whether the process `pid`, a child of this one, has ended as a run: reaped or waiting to be, or
// every thread of it exiting, as /proc/<pid>/task/<tid>/stat shows (a zombie, or the kernel's
// exiting flag). The system may take a while to tear such a process down (closing its file-change
// watches takes seconds on a busy machine): that time is not the run's. A process that keeps any
// thread running has not ended.
bool process_has_ended(pid_t pid);
// The same rule for a folder laid out as /proc/<pid>/task: whether every thread it lists is exiting
// or gone; false when it lists none.
bool threads_all_exiting(const std::string& task_folder);

// The folder of the running test program: the build's bin/, with boot, the modules and km_sys.so.
std::string bin_dir();

// Cut lengths that depend on the seed: half of it, and all but its last byte.
constexpr size_t CUT_HALF = ~size_t(0), CUT_ALL_BUT_ONE = ~size_t(0) - 1;
struct corpus_replay {
    size_t seeds = 0;
    std::vector<std::string> nonzero; // "<seed path> <length>" of each input the target refused
};
// Feeds every seed file of a fuzz corpus folder to the fuzz target's entry, whole and cut to each
// of `cuts` shorter than the seed; a sanitizer catches what the target does wrong.
corpus_replay replay_corpus(const std::string& folder, int (*one_input)(const uint8_t*, size_t),
                            std::initializer_list<size_t> cuts);

} // namespace testkit
