#include "km_sys/replace/replace_progress.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "km_sys/no_throw.h"

namespace {

struct in_flight {
    int fd;
    std::string target;
    u64 moves = 0;
    u64 moves_seen = 0; // at the last look
    u64 quiet_ms = 0;
};

// Held for a few memory operations only: the shut-down's look never waits on a writer's I/O.
std::mutex g_mutex;
u64 g_ended = 0;
// Made in place, without memory from the heap (a call that finds none still works), and never
// destroyed: it outlives every writer.
std::vector<in_flight>& replaces() {
    alignas(std::vector<in_flight>) static unsigned char storage[sizeof(std::vector<in_flight>)];
    static std::vector<in_flight>* const list = new (storage) std::vector<in_flight>();
    return *list;
}

in_flight* find(int fd) {
    for (in_flight& r : replaces())
        if (r.fd == fd) return &r;
    return nullptr;
}

} // namespace

void km_replace_progress_begin(int fd, const char* target) {
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Without memory for it the replace goes on, only not waited for at a quit.
    sys_call_or("km_replace_progress_begin", false, [&] {
        // A descriptor of a replace that never said its end was closed since: the number is
        // another file's now.
        in_flight* r = find(fd);
        if (r == nullptr) {
            replaces().push_back(in_flight{fd, std::string()});
            r = &replaces().back();
        }
        r->target = target != nullptr ? target : "";
        r->moves = r->moves_seen = r->quiet_ms = 0;
        return true;
    });
}

void km_replace_progress_moved(int fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (in_flight* r = find(fd)) r->moves++;
}

void km_replace_progress_end(int fd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<in_flight>& list = replaces();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].fd != fd) continue;
        list.erase(list.begin() + (std::ptrdiff_t)i);
        g_ended++;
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

bool km_replace_progress_entry(u32 index, char* target, u64 capacity, u64* quiet_ms) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index >= replaces().size()) return false;
    const in_flight& r = replaces()[index];
    if (target != nullptr && capacity != 0) {
        const u64 n = r.target.size() < capacity - 1 ? r.target.size() : capacity - 1;
        std::memcpy(target, r.target.data(), n);
        target[n] = 0;
    }
    if (quiet_ms != nullptr) *quiet_ms = r.quiet_ms;
    return true;
}
