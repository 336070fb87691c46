// One inotify instance for the module: a watch on each mounted file and on every folder on its path,
// with the entry names that lie on watched paths. Notices are taken in when the count is asked for,
// and only those that touch a watched path count. A mount or unmount changes what a path names with
// no notice on it: any change of the process's mount table counts too.
#include "standin/ozk/ozk_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

constexpr u32 WATCH_MASK = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

struct watcher {
    std::mutex mutex;
    int fd = -1;
    int mounts = -1; // the mount table, which polls as changed after a mount or unmount
    pid_t owner = 0;
    u64 changes = 0;
    // Per watch, the entry names on watched paths; a watch on a file itself has none.
    std::map<int, std::set<std::string>> names;
    // The module may be unloaded and loaded again: each instance counts against a per-user limit.
    ~watcher() {
        if (owner != getpid()) return;
        if (fd >= 0) close(fd);
        if (mounts >= 0) close(mounts);
    }
};
watcher g_watch;

// The notices of this process. A child after a fork must not take in its parent's notices (they
// would be lost to the parent): it starts its own, and whatever was watched counts as changed.
// Without either, nothing can be watched.
bool open_locked() {
    const pid_t pid = getpid();
    if (g_watch.owner == pid) return g_watch.fd >= 0 && g_watch.mounts >= 0;
    if (g_watch.fd >= 0) close(g_watch.fd);
    if (g_watch.mounts >= 0) close(g_watch.mounts);
    g_watch.names.clear();
    g_watch.owner = pid;
    g_watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    g_watch.mounts = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    ++g_watch.changes;
    return g_watch.fd >= 0 && g_watch.mounts >= 0;
}

// Lost notices, a watched object gone or moved, the object itself changed, or an entry on a
// watched path: other entries of a watched folder do not count.
bool counts(const inotify_event& e, const char* name) {
    if ((e.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 ||
        e.len == 0)
        return true;
    const auto watched = g_watch.names.find(e.wd);
    return watched == g_watch.names.end() ||
           watched->second.count(std::string(name, strnlen(name, e.len))) != 0;
}

void take_in_locked() {
    alignas(inotify_event) char buffer[8192];
    // One call finds out whether anything is waiting, as a read that finds nothing would.
    pollfd waiting[2] = {{g_watch.fd, POLLIN, 0}, {g_watch.mounts, POLLPRI, 0}};
    int ready;
    do
        ready = poll(waiting, 2, 0);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return;
    // The mount table polls as changed once per change (and readable always).
    bool changed = ready < 0 || (waiting[1].revents & (POLLERR | POLLPRI | POLLNVAL)) != 0 ||
                   (waiting[0].revents & (POLLERR | POLLNVAL)) != 0;
    for (;;) {
        const ssize_t got = read(g_watch.fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) changed = true;
            break;
        }
        if (got == 0) break;
        for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= got;) {
            inotify_event e;
            std::memcpy(&e, buffer + at, sizeof(e));
            const ssize_t size = (ssize_t)sizeof(inotify_event) + e.len;
            if (size > got - at) {
                changed = true;
                break;
            }
            // The name, padded with zeros, lies behind the record.
            changed = counts(e, buffer + at + sizeof(inotify_event)) || changed;
            if ((e.mask & IN_IGNORED) != 0) g_watch.names.erase(e.wd);
            at += size;
        }
    }
    if (changed) ++g_watch.changes;
}

// Whether every change to files of that file system passes through this machine's kernel, and so
// is noticed: not so on network and user-space file systems, whose files are checked every time.
bool changes_are_noticed(const char* path) {
    struct statfs fs;
    if (statfs(path, &fs) != 0) return false;
    switch ((u64)fs.f_type) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x01021994: // tmpfs
    case 0x858458F6: // ramfs
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0xF2F52010: // f2fs
    case 0x794C7630: // overlayfs
        return true;
    default:
        return false;
    }
}

// A link on the way, or a file mounted over the path's own name, can name something else with no
// notice on a watched path: such paths are checked every time.
bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode);
}

bool is_mount_point(const std::string& path) {
    struct statx st;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) return true;
    // A kernel that cannot tell leaves it open: counted as one.
    if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) return true;
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool watch_locked(const std::string& object, const std::string* entry) {
    const int wd = inotify_add_watch(g_watch.fd, object.c_str(), WATCH_MASK);
    if (wd < 0) return false;
    // Not operator[]: its use of std::piecewise_construct would keep the module from unloading.
    auto watched = g_watch.names.find(wd);
    if (watched == g_watch.names.end()) watched = g_watch.names.insert({wd, std::set<std::string>()}).first;
    if (entry != nullptr) watched->second.insert(*entry);
    return true;
}

} // namespace

bool ozk_watch_add(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_watch.mutex);
    if (path.empty() || !open_locked()) return false;
    std::string folder = path[0] == '/' ? "/" : ".";
    u64 begin = 0;
    for (;;) {
        while (begin < path.size() && path[begin] == '/')
            ++begin;
        if (begin >= path.size()) return false; // a folder, not a file
        const u64 end = path.find('/', begin);
        const std::string name =
            path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // A step back up is not followed by these watches; a step that stays is no entry to watch.
        const bool stays = name == ".";
        if (name == ".." || (stays && end == std::string::npos)) return false;
        if (!stays && !watch_locked(folder, &name)) return false;
        // Looked at once its folder is watched: it cannot become a link unnoticed after this.
        if (end == std::string::npos) break;
        folder = path.substr(0, end);
        if (!stays && is_link(folder)) return false;
        begin = end + 1;
    }
    // The file itself: a write through another link to it reaches no folder on this path.
    return !is_link(path) && !is_mount_point(path) && watch_locked(path, nullptr) &&
           changes_are_noticed(path.c_str());
}

KM_EXPORT u8 standin_ozk_changes_noticed(const char* path) {
    return path != nullptr && changes_are_noticed(path);
}

u64 ozk_watch_changes() {
    std::lock_guard<std::mutex> lock(g_watch.mutex);
    if (!open_locked()) return OZK_WATCH_NONE;
    take_in_locked();
    return g_watch.changes;
}
