#include "km_sys/replace/replace_progress.h"

#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "km_sys/no_throw.h"

namespace {

struct in_flight {
    int fd = -1;
    std::string target;
    // The temporary file the replace made, by the path it had at the start and its identity: what
    // a give-up may remove.
    std::string temporary;
    dev_t device = 0;
    ino_t inode = 0;
    u64 moves = 0;
    u64 moves_seen = 0; // at the last look
    u64 quiet_ms = 0;
};

// Held for a few memory operations only: the shut-down's look never waits on a writer's I/O.
std::mutex g_mutex;
u64 g_ended = 0;
// Moves and ends of replaces in flight (km_replace_progress_moves).
std::atomic<u64> g_moves{0};
// Made in place, without memory from the heap (a call that finds none still works), and never
// destroyed: it outlives every writer.
std::vector<in_flight>& replaces() {
    alignas(std::vector<in_flight>) static unsigned char storage[sizeof(std::vector<in_flight>)];
    static std::vector<in_flight>* const list = new (storage) std::vector<in_flight>();
    return *list;
}
// The targets named otherwise (km_replace_progress_name), and their names; made the same way.
using target_name = std::pair<std::string, std::string>;
std::vector<target_name>& names() {
    alignas(std::vector<target_name>) static unsigned char storage[sizeof(std::vector<target_name>)];
    static std::vector<target_name>* const list = new (storage) std::vector<target_name>();
    return *list;
}

in_flight* find(int fd) {
    for (in_flight& r : replaces())
        if (r.fd == fd) return &r;
    return nullptr;
}

const std::string* name_of(const char* target) {
    for (const target_name& n : names())
        if (n.first == target) return &n.second;
    return nullptr;
}

void copy_out(const std::string& text, char* out, u64 capacity) {
    if (out == nullptr || capacity == 0) return;
    const u64 n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

void km_replace_progress_begin(int fd, const char* target) {
    if (fd < 0) return;
    // Where the file is, asked of the system before the lock is taken.
    char path[PATH_MAX];
    char link[64];
    snprintf(link, sizeof(link), "/proc/thread-self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof(path));
    struct stat st;
    const bool known = length > 0 && (size_t)length < sizeof(path) && path[0] == '/' && fstat(fd, &st) == 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Without memory for it the replace goes on, only not waited for at a quit.
    sys_call_or("km_replace_progress_begin", false, [&] {
        // A descriptor of a replace that never said its end was closed since: the number is
        // another file's now.
        in_flight* r = find(fd);
        if (r == nullptr) {
            r = &replaces().emplace_back();
            r->fd = fd;
        }
        const std::string* name = target != nullptr ? name_of(target) : nullptr;
        r->target = name != nullptr ? *name : target != nullptr ? target : "";
        r->temporary.clear();
        if (known) {
            r->temporary.assign(path, (size_t)length);
            r->device = st.st_dev;
            r->inode = st.st_ino;
        }
        r->moves = r->moves_seen = r->quiet_ms = 0;
        return true;
    });
}

void km_replace_progress_moved(int fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (in_flight* r = find(fd)) {
        r->moves++;
        g_moves.fetch_add(1, std::memory_order_relaxed);
    }
}

void km_replace_progress_end(int fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<in_flight>& list = replaces();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].fd != fd) continue;
        list.erase(list.begin() + (std::ptrdiff_t)i);
        g_ended++;
        g_moves.fetch_add(1, std::memory_order_relaxed);
        return;
    }
}

u32 km_replace_progress_watch(u64 step_ms, u64* ended) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (ended != nullptr) *ended = g_ended;
    for (in_flight& r : replaces()) {
        if (r.moves != r.moves_seen) {
            r.moves_seen = r.moves;
            r.quiet_ms = 0;
        } else {
            r.quiet_ms += step_ms;
        }
    }
    return (u32)replaces().size();
}

u64 km_replace_progress_moves() {
    return g_moves.load(std::memory_order_relaxed);
}

bool km_replace_progress_entry(u32 index, char* target, u64 capacity, u64* quiet_ms) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index >= replaces().size()) return false;
    const in_flight& r = replaces()[index];
    copy_out(r.target, target, capacity);
    if (quiet_ms != nullptr) *quiet_ms = r.quiet_ms;
    return true;
}

void km_replace_progress_name(const char* target, const char* name) {
    if (target == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<target_name>& list = names();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].first != target) continue;
        list.erase(list.begin() + (std::ptrdiff_t)i);
        break;
    }
    // Without memory for it the write is named by its own target.
    if (name != nullptr)
        sys_call_or("km_replace_progress_name", false, [&] {
            list.emplace_back(target, name);
            return true;
        });
}

bool km_replace_progress_give_up(char* target, u64 capacity, u64* quiet_ms) {
    in_flight r;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::vector<in_flight>& list = replaces();
        if (list.empty()) return false;
        std::swap(r, list.front());
        list.erase(list.begin());
    }
    // Outside the lock: the writer's own calls never wait on this one's I/O. A writer that went on
    // meanwhile and gave the file its name left nothing under the temporary one.
    struct stat st;
    if (!r.temporary.empty() && lstat(r.temporary.c_str(), &st) == 0 && st.st_dev == r.device &&
        st.st_ino == r.inode)
        unlink(r.temporary.c_str());
    copy_out(r.target, target, capacity);
    if (quiet_ms != nullptr) *quiet_ms = r.quiet_ms;
    return true;
}
