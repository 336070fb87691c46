// Running a child program with optional input and output pipes; never through a shell.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "km_sys/process.h"
#include "km_sys/no_throw.h"
#include "km_sys/process_internal.h"

extern char** environ;

namespace {

constexpr u64 kChunk = 2048;
constexpr int kPollMs = 10;

// %NAME% is replaced by the variable's value; a reference to an unset variable stays as written.
std::string expand_variables(const char* arg) {
    std::string out;
    const char* p = arg;
    while (*p) {
        if (*p == '%') {
            const char* close = strchr(p + 1, '%');
            if (close && close > p + 1) {
                std::string name(p + 1, (size_t)(close - p - 1));
                if (const char* value = getenv(name.c_str())) {
                    out += value;
                    p = close + 1;
                    continue;
                }
                out.append(p, (size_t)(close - p));
                p = close;
                continue;
            }
        }
        out += *p++;
    }
    return out;
}

struct output_pipe {
    int fd = -1;
    sys_exec_output callback = nullptr;
    bool from_stdout = false;
};

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads one chunk from a pipe that has data or was closed; false when nothing was read.
bool read_chunk(output_pipe& p, void* userdata) {
    char buf[kChunk];
    ssize_t n;
    do
        n = read(p.fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        p.callback(userdata, buf, (u32)n, p.from_stdout);
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) close_fd(p.fd); // the child closed its end
    return false;
}

// Rounds of standard output then standard error until a round reads nothing.
void drain(output_pipe* pipes, void* userdata) {
    for (bool any = true; any;) {
        any = false;
        for (int i = 0; i < 2; ++i)
            if (pipes[i].fd >= 0 && read_chunk(pipes[i], userdata)) any = true;
    }
}

bool all_closed(const output_pipe* pipes) {
    return pipes[0].fd < 0 && pipes[1].fd < 0;
}

// Waits up to kPollMs for any pipe to become ready, then reads what is there.
void poll_outputs(output_pipe* pipes, void* userdata, int extra_fd, short extra_events, bool* extra_ready) {
    pollfd fds[3];
    int n = 0, index[3] = {0, 0, 0};
    for (int i = 0; i < 2; ++i)
        if (pipes[i].fd >= 0) fds[n] = {pipes[i].fd, POLLIN, 0}, index[n++] = i;
    int extra = -1;
    if (extra_fd >= 0) fds[n] = {extra_fd, extra_events, 0}, extra = n++;
    if (extra_ready) *extra_ready = false;
    int r = poll(fds, (nfds_t)n, kPollMs);
    if (r <= 0) return;
    for (int k = 0; k < n; ++k) {
        if (k == extra) {
            if (extra_ready && fds[k].revents) *extra_ready = true;
            continue;
        }
        if (fds[k].revents) read_chunk(pipes[index[k]], userdata);
    }
    drain(pipes, userdata);
}

// Feeds the child's input while keeping its output flowing, so neither side can block the other.
void feed_input(const sys_exec_request* r, int& in_fd, output_pipe* pipes) {
    // A child that stops reading makes writes fail with EPIPE: keep SIGPIPE away from the process.
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);

    char buf[kChunk];
    bool broken = false;
    while (!broken) {
        u64 n = r->stdin_feeder(r->userdata, buf, kChunk);
        if (n == 0) break;
        if (n > kChunk) n = kChunk;
        for (u64 done = 0; done < n && !broken;) {
            ssize_t w = write(in_fd, buf + done, (size_t)(n - done));
            if (w > 0) {
                done += (u64)w;
            } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                bool writable = false;
                while (!writable)
                    poll_outputs(pipes, r->userdata, in_fd, POLLOUT, &writable);
            } else if (!(w < 0 && errno == EINTR)) {
                broken = true;
            }
        }
    }
    close_fd(in_fd);

    if (!was_pending) {
        timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

// The child starts with an empty signal mask and the default handling of the signals a launcher
// ignores (an ignored signal stays ignored across exec): SIGPIPE, and SIGXFSZ, so that a program
// that writes past the file-size limit ends as it would when started from a shell.
void init_child_attributes(posix_spawnattr_t* attr) {
    posix_spawnattr_init(attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &defaults);
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

void* reap_child(void* pid) {
    int status;
    while (waitpid(static_cast<pid_t>(reinterpret_cast<intptr_t>(pid)), &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// A child ended by a signal reports 128 + the signal's number, as shells do: a crashed child is
// told apart from one that could not be started (-1).
i32 exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

i32 sys_exec(const sys_exec_request* r) {
    if (!r || !r->argv || !r->argv[0]) return -1;

    // Every text is made before any pipe exists: running out of memory leaves nothing open.
    std::vector<std::string> words;
    std::vector<char*> argv;
    std::string folder;
    const bool made = sys_call_or("sys_exec", false, [&] {
        for (char** a = r->argv; *a; ++a)
            words.push_back(expand_variables(*a));
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        if (r->working_directory && *r->working_directory) {
            folder = r->working_directory;
            for (char& c : folder)
                if (c == '\\') c = '/';
        }
        return true;
    });
    if (!made) return -1;

    int in_pipe[2] = {-1, -1};
    output_pipe pipes[2];
    int out_child[2] = {-1, -1};
    bool ok = true;
    if (r->stdin_feeder) ok = pipe2(in_pipe, O_CLOEXEC) == 0;
    sys_exec_output callbacks[2] = {r->stdout_callback, r->stderr_callback};
    for (int i = 0; i < 2 && ok; ++i) {
        if (!callbacks[i]) continue;
        int fds[2];
        ok = pipe2(fds, O_CLOEXEC) == 0;
        if (!ok) break;
        pipes[i].fd = fds[0];
        pipes[i].callback = callbacks[i];
        pipes[i].from_stdout = i == 0;
        out_child[i] = fds[1];
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_pipe[0] >= 0) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    for (int i = 0; i < 2; ++i)
        if (out_child[i] >= 0) posix_spawn_file_actions_adddup2(&actions, out_child[i], i + 1);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attr;
    init_child_attributes(&attr);

    pid_t pid = -1;
    if (ok) ok = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    close_fd(in_pipe[0]);
    for (int& fd : out_child)
        close_fd(fd);
    if (!ok) {
        close_fd(in_pipe[1]);
        for (output_pipe& p : pipes)
            close_fd(p.fd);
        return -1;
    }
    for (output_pipe& p : pipes)
        if (p.fd >= 0) fcntl(p.fd, F_SETFL, fcntl(p.fd, F_GETFL) | O_NONBLOCK);

    if (in_pipe[1] >= 0) {
        fcntl(in_pipe[1], F_SETFL, fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
        feed_input(r, in_pipe[1], pipes);
    }

    int status = 0;
    pid_t done = 0;
    // Keep the output flowing until the child ends or has closed every output pipe.
    while (!all_closed(pipes)) {
        do
            done = waitpid(pid, &status, WNOHANG);
        while (done < 0 && errno == EINTR);
        if (done != 0) break;
        poll_outputs(pipes, r->userdata, -1, 0, nullptr);
    }
    while (done == 0) {
        done = waitpid(pid, &status, 0);
        if (done < 0 && errno == EINTR) done = 0;
    }
    drain(pipes, r->userdata);
    for (output_pipe& p : pipes)
        close_fd(p.fd);
    return done == pid ? exit_code_of(status) : -1;
}

// Starts argv (no shell, no pipes) and returns without waiting; a detached thread collects the
// child's end. False when it could not be started.
bool km_sys_spawn_detached(char* const* argv) {
    posix_spawnattr_t attr;
    init_child_attributes(&attr);
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, argv[0], nullptr, &attr, argv, environ) == 0;
    posix_spawnattr_destroy(&attr);
    if (!started) return false;
    pthread_attr_t thread_attr;
    pthread_attr_init(&thread_attr);
    pthread_attr_setdetachstate(&thread_attr, PTHREAD_CREATE_DETACHED);
    pthread_t reaper;
    void* argument = reinterpret_cast<void*>(static_cast<intptr_t>(pid));
    if (pthread_create(&reaper, &thread_attr, reap_child, argument) != 0) reap_child(argument);
    pthread_attr_destroy(&thread_attr);
    return true;
}
