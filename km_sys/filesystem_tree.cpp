// Directory listing, folder mirroring and file-time text.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "km_sys/filesystem.h"
#include "km_sys/filesystem_internal.h"
#include "km_sys/no_throw.h"

namespace {

struct dir_entry {
    std::string name;
    bool is_dir;  // a real folder (symbolic links are never taken as folders)
    bool is_link; // a symbolic link
};

// Reads the names of a folder stream in byte order, so listings are the same on every run, and
// closes the stream.
bool read_names(DIR* stream, std::vector<dir_entry>& out, bool skip_dots) {
    // Closed however the loop ends, a failed allocation included.
    std::unique_ptr<DIR, int (*)(DIR*)> d(stream, closedir);
    // readdir gives null both at the end and on an error; only errno tells them apart.
    for (;;) {
        errno = 0;
        dirent* e = readdir(d.get());
        if (!e) break;
        bool dots = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
        if (dots && skip_dots) continue;
        dir_entry de{e->d_name, false, false};
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        de.is_dir = type == DT_DIR;
        de.is_link = type == DT_LNK;
        out.push_back(std::move(de));
    }
    const int error = errno;
    d.reset();
    errno = error; // for the caller, whatever closing did to it
    if (error != 0) return false;
    std::sort(out.begin(), out.end(), [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
    return true;
}

// The listing and the mirror work inside folders they hold open, so a folder of a path swapped
// for a link while they run cannot lead them elsewhere; below the roots the mirror follows a link
// only where its listing saw one, and the listing follows none.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

km_fs_mirror_listed_hook g_mirror_listed_hook = nullptr;
void* g_mirror_listed_context = nullptr;

void mirror_listed(const std::string& folder) {
    if (g_mirror_listed_hook) g_mirror_listed_hook(folder.c_str(), g_mirror_listed_context);
}

// The names of a folder held open (with "." and ".." unless skip_dots); the handle stays open.
bool read_folder_at(int folder, std::vector<dir_entry>& out, bool skip_dots = true) {
    const int fd = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    // The copy shares the handle's position, which an earlier listing left at the end.
    rewinddir(d);
    return read_names(d, out, skip_dots);
}

struct list_state {
    const char* suffix;
    u64 suffix_len;
    char* entries;
    u64 capacity;
    u64 root_len;
    u64 count;
};

// A folder being listed: its handle, its names, how far the listing has come through them, and
// the last name that needs the handle (a folder to enter or a link to look through).
struct list_level {
    open_fd folder;
    std::vector<dir_entry> names;
    size_t next;
    size_t last_opened;
    size_t length; // of the folder's path, with its trailing '/'
};

enum class entered { yes, refused, failed };

// The last call failed for want of handles or memory, not because of the folder it was given.
bool out_of_resources() {
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM;
}

// Puts the folder `name` of the folder `parent` on `levels`, opened without following a link: a
// folder swapped for a link since its parent was read is not entered. `path` names it, with its
// trailing '/'. A folder that is gone or closed to us is left out, as it always was; one that
// cannot be opened for want of handles or memory fails the listing, which would be partial.
entered enter_listed(std::deque<list_level>& levels, int parent, const char* name, const std::string& path,
                     bool recursive) {
    open_fd folder(parent == AT_FDCWD ? open(path.empty() ? "." : path.c_str(), kFolderFlags)
                                      : openat(parent, name, kFolderFlags | O_NOFOLLOW));
    if (folder.fd < 0) return out_of_resources() ? entered::failed : entered::refused;
    std::vector<dir_entry> names;
    if (!read_folder_at(folder.fd, names, recursive))
        return out_of_resources() ? entered::failed : entered::refused;
    mirror_listed(path);
    size_t last = 0;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].is_dir || names[i].is_link) last = i + 1;
    levels.push_back(list_level{std::move(folder), std::move(names), 0, last, path.size()});
    return entered::yes;
}

// Lists a folder and, with `recursive`, the folders below it in place of their names. The walk
// keeps the folders it is in on a list of its own, not a call each, and opens each inside its
// parent's handle, never by its whole path: a tree of any depth is listed whole, with no more
// stack than a flat one. A parent's handle is closed once the walk needs it no more, so a chain
// of folders holds a few handles however deep it goes. False when the listing cannot be whole.
bool list_folder(list_state& s, const std::string& folder, bool recursive) {
    std::deque<list_level> levels;
    if (enter_listed(levels, AT_FDCWD, nullptr, folder, recursive) == entered::failed) return false;
    // One buffer for every path, rather than a new string per entry.
    std::string full = folder;
    while (!levels.empty()) {
        list_level& at = levels.back();
        if (at.next == at.names.size()) {
            levels.pop_back();
            continue;
        }
        const size_t index = at.next++;
        const dir_entry& e = at.names[index];
        full.resize(at.length);
        full += e.name;
        if (recursive) {
            const int parent = at.folder.fd;
            // The handle is closed now if no later name needs it: moved out, it closes at the end
            // of this turn, after the entry below is opened.
            open_fd last_use(index + 1 == at.last_opened ? std::move(at.folder) : open_fd(-1));
            if (e.is_dir) {
                full += '/';
                if (enter_listed(levels, parent, e.name.c_str(), full, true) == entered::failed) return false;
                continue;
            }
            // Folders behind symbolic links are neither entered nor reported.
            struct stat st;
            if (e.is_link && fstatat(parent, e.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
        }
        if (s.suffix_len && (full.size() < s.suffix_len ||
                             memcmp(full.data() + full.size() - s.suffix_len, s.suffix, s.suffix_len) != 0))
            continue;
        if (s.count < s.capacity && s.entries) {
            char* slot = s.entries + s.count * FILESYSTEM_LIST_ENTRY_SIZE;
            const char* rel = full.c_str() + std::min<u64>(s.root_len, full.size());
            u64 n = strlen(rel);
            // A path that does not fit its slot is left empty rather than cut into another path.
            // Names read from the disk are taken as they are: a backslash is part of the name.
            if (n >= FILESYSTEM_LIST_ENTRY_SIZE) n = 0;
            memcpy(slot, rel, n);
            slot[n] = 0;
        }
        ++s.count;
    }
    return true;
}

// Mirror: robocopy-style result bits.
constexpr i32 kMirrorCopied = 1;
constexpr i32 kMirrorExtras = 2;
constexpr i32 kMirrorFailed = 8;
constexpr i32 kMirrorFatal = 16;

// The calling thread's own entry: the process's has no file table once its first thread has ended.
std::string fd_path(int fd) {
    return "/proc/thread-self/fd/" + std::to_string(fd);
}

// A folder being emptied by remove_at: where it is, its names, how far the removal has come
// through them and whether every removal so far went well.
struct removal_level {
    int parent;
    const char* name; // in parent
    open_fd folder;
    std::vector<dir_entry> names;
    size_t next;
    size_t path_length;
    bool ok;
};

enum class removal { done, failed, entered };

// Removes the entry `name` of `parent` unless it is a folder that can be opened: that is put on
// `levels` to be emptied first.
removal remove_or_enter(int parent, const char* name, const std::string& path,
                        std::deque<removal_level>& levels) {
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? removal::done : removal::failed;
    if (S_ISDIR(st.st_mode)) {
        open_fd inner(openat(parent, name, kFolderFlags | O_NOFOLLOW));
        if (inner.fd >= 0) {
            removal_level& level =
                levels.emplace_back(removal_level{parent, name, std::move(inner), {}, 0, path.size(), true});
            level.ok = read_folder_at(level.folder.fd, level.names);
            mirror_listed(path);
            return removal::entered;
        }
        // No longer a folder, or closed to us.
    }
    return unlinkat(parent, name, 0) == 0 ? removal::done : removal::failed;
}

// Removes the entry `name` of an open folder, a whole folder included, without following links:
// a folder is emptied through a handle of its own, so one swapped for a link meanwhile leads
// nowhere else, and the link itself is what goes. `path` names the entry for the hook. The
// folders being emptied are kept on a list, not a call each: a deep tree needs no more stack.
bool remove_at(int folder, const char* name, const std::string& path) {
    std::deque<removal_level> levels;
    std::string entry = path;
    const removal first = remove_or_enter(folder, name, entry, levels);
    while (!levels.empty()) {
        removal_level& at = levels.back();
        if (at.next < at.names.size()) {
            const std::string& inner = at.names[at.next++].name;
            entry.resize(at.path_length);
            entry += '/';
            entry += inner;
            const removal r = remove_or_enter(at.folder.fd, inner.c_str(), entry, levels);
            if (r != removal::entered) at.ok = r == removal::done && at.ok;
            continue;
        }
        bool ok = at.ok;
        if (unlinkat(at.parent, at.name, AT_REMOVEDIR) != 0)
            ok = errno == ENOTDIR && unlinkat(at.parent, at.name, 0) == 0 && ok;
        levels.pop_back();
        if (levels.empty()) return ok;
        levels.back().ok = ok && levels.back().ok;
    }
    return first == removal::done;
}

bool same_file_data(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A path equal to folder or below it (both real, absolute, without a trailing '/').
bool path_within(const std::string& path, const std::string& folder) {
    const size_t n = folder.size();
    return path.compare(0, n, folder) == 0 && (path.size() == n || path[n] == '/' || folder.back() == '/');
}

struct folder_id {
    dev_t device;
    ino_t inode;
};

bool operator<(const folder_id& a, const folder_id& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

struct mirror_run {
    std::string real_source;
    std::string real_destination;
    folder_id destination;
    std::vector<folder_id> open_folders; // the source folders being mirrored, outermost first
    std::set<folder_id> mirrored;        // every source folder mirrored so far in this run
};

bool same_folder(const struct stat& st, const folder_id& id) {
    return st.st_dev == id.device && st.st_ino == id.inode;
}

// A source folder (open as `folder`, status st) that must not be entered: one already being
// mirrored (a link back up the tree) or one inside the destination (the mirror would copy into
// what it reads). A link is followed only into a folder of the source tree that no earlier link
// or folder of this run has mirrored: links out of the source would copy what was never asked
// for, and links that meet again would copy one folder over and over (two links per level double
// the copies each level). Where the folder lies is read from its handle: the very folder entered.
bool folder_refused(const mirror_run& run, const struct stat& st, int folder, bool through_link) {
    if (same_folder(st, run.destination)) return true;
    for (const folder_id& id : run.open_folders)
        if (same_folder(st, id)) return true;
    if (!through_link) return false;
    if (run.mirrored.count({st.st_dev, st.st_ino}) != 0) return true;
    char real[PATH_MAX];
    const ssize_t n = readlink(fd_path(folder).c_str(), real, sizeof real);
    if (n <= 0 || n >= (ssize_t)sizeof real) return true;
    const std::string path(real, (size_t)n);
    return !path_within(path, run.real_source) || path_within(path, run.real_destination);
}

// Opens the destination folder `name` of `folder` without following a link, writable for us while
// it is filled. One we may not read is opened up through a handle that needs no reading; opening
// up a folder that is not ours may fail, and the copies into it then tell.
int open_destination_folder(int folder, const char* name) {
    struct stat st;
    int fd = openat(folder, name, kFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES) {
        const int place = openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (place < 0) return -1;
        if (fstat(place, &st) == 0) chmod(fd_path(place).c_str(), (st.st_mode & 07777) | S_IRWXU);
        fd = open(fd_path(place).c_str(), kFolderFlags);
        close(place);
        return fd;
    }
    if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    return fd;
}

// A source folder being mirrored and its copy: the source's names, how far the mirror has come
// through them, and the mode the copy takes once it is filled (the roots keep theirs).
struct mirror_level {
    open_fd src, dst;
    std::vector<dir_entry> names;
    size_t next;
    size_t src_length, dst_length; // of their paths
    bool set_mode;
    mode_t mode;
};

// Makes the copy of the source folder e of the folder `at` and puts both on `levels`, to be
// mirrored next. s and d are the paths of the folder and its copy.
void enter_subfolder(mirror_run& run, std::deque<mirror_level>& levels, const mirror_level& at,
                     const std::string& s, const std::string& d, const dir_entry& e, i32& result) {
    const int src = at.src.fd, dst = at.dst.fd;
    const char* name = e.name.c_str();
    open_fd in(openat(src, name, kFolderFlags | (e.is_link ? 0 : O_NOFOLLOW)));
    struct stat ss, ds;
    std::vector<dir_entry> inner;
    if (in.fd < 0 || fstat(in.fd, &ss) != 0 || folder_refused(run, ss, in.fd, e.is_link) ||
        !read_folder_at(in.fd, inner)) {
        result |= kMirrorFailed;
        return;
    }
    bool have = fstatat(dst, name, &ds, AT_SYMLINK_NOFOLLOW) == 0;
    if (have && !S_ISDIR(ds.st_mode)) {
        if (!remove_at(dst, name, d)) {
            result |= kMirrorFailed;
            return;
        }
        result |= kMirrorExtras;
        have = false;
    }
    // Filled while writable for us, then given the source's mode: a read-only source folder would
    // otherwise give a copy that cannot be filled.
    if (!have && mkdirat(dst, name, S_IRWXU) != 0) {
        result |= kMirrorFailed;
        return;
    }
    open_fd out(open_destination_folder(dst, name));
    if (out.fd < 0) {
        result |= kMirrorFailed;
        return;
    }
    levels.push_back(mirror_level{std::move(in), std::move(out), std::move(inner), 0, s.size(), d.size(),
                                  true, (mode_t)(ss.st_mode & 07777)});
    run.open_folders.push_back({ss.st_dev, ss.st_ino});
    run.mirrored.insert({ss.st_dev, ss.st_ino});
    mirror_listed(s);
}

// Copies the source file e of src (status ss) into dst unless the copy there is current.
void mirror_file(int src, int dst, const std::string& dst_path, const dir_entry& e, const struct stat& ss,
                 i32& result) {
    const char* name = e.name.c_str();
    struct stat ds, now;
    const bool have = fstatat(dst, name, &ds, AT_SYMLINK_NOFOLLOW) == 0;
    if (have && S_ISREG(ds.st_mode) && same_file_data(ss, ds)) return;
    // Without blocking: a named pipe put in its place is refused at once.
    open_fd in(
        openat(src, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (e.is_link ? 0 : O_NOFOLLOW)));
    if (in.fd < 0 || fstat(in.fd, &now) != 0 || !S_ISREG(now.st_mode)) {
        result |= kMirrorFailed;
        return;
    }
    if (have && !S_ISREG(ds.st_mode)) {
        if (!remove_at(dst, name, dst_path)) {
            result |= kMirrorFailed;
            return;
        }
        result |= kMirrorExtras;
    }
    result |= km_fs_copy_open(in.fd, dst, name, true, true) ? kMirrorCopied : kMirrorFailed;
}

// Mirrors the entry e of the folder `at`, whose paths s and d (of the entry and its copy) are
// given: a folder is put on `levels`.
void mirror_entry(mirror_run& run, std::deque<mirror_level>& levels, const mirror_level& at,
                  const std::string& s, const std::string& d, const dir_entry& e, i32& result) {
    // An entry the listing saw as a link is followed; any other is looked at as it is now, so a
    // link swapped in since is taken as a link, with nothing to copy.
    struct stat ss;
    if (fstatat(at.src.fd, e.name.c_str(), &ss, e.is_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        // Only a link whose target is missing is gone; an entry that cannot be examined (no
        // search right, a failing disk, a loop of links) may still hold data.
        const bool missing_target = errno == ENOENT || errno == ENOTDIR;
        struct stat ls;
        if (!(missing_target && fstatat(at.src.fd, e.name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISLNK(ls.st_mode)))
            result |= kMirrorFailed;
        return;
    }
    if (S_ISDIR(ss.st_mode))
        enter_subfolder(run, levels, at, s, d, e, result);
    else if (S_ISREG(ss.st_mode))
        mirror_file(at.src.fd, at.dst.fd, d, e, ss, result);
    else
        result |= kMirrorFailed; // a pipe, socket, device or link has no contents to copy
}

// Removes from a filled copy (path dst_path) every name absent from its source's listing.
void remove_extras(const mirror_level& at, const std::string& dst_path, i32& result) {
    std::vector<dir_entry> present;
    if (!read_folder_at(at.dst.fd, present)) {
        result |= kMirrorFailed;
        return;
    }
    mirror_listed(dst_path);
    const auto by_name = [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; };
    for (const dir_entry& e : present) {
        if (std::binary_search(at.names.begin(), at.names.end(), e, by_name)) continue;
        result |=
            remove_at(at.dst.fd, e.name.c_str(), dst_path + "/" + e.name) ? kMirrorExtras : kMirrorFailed;
    }
}

// Mirrors the folders on `levels` and every folder below them, from the last down. Every name
// present in a source keeps its destination entry; only names absent from the source are
// removed. The folders being mirrored are kept on the list, not a call each: a deep tree needs no
// more stack than a flat one. src_path and dst_path hold the paths of the last level.
void mirror_levels(mirror_run& run, std::deque<mirror_level>& levels, std::string& src_path,
                   std::string& dst_path, i32& result) {
    while (!levels.empty()) {
        mirror_level& at = levels.back();
        src_path.resize(at.src_length);
        dst_path.resize(at.dst_length);
        if (at.next < at.names.size()) {
            const dir_entry& e = at.names[at.next++];
            src_path += '/';
            src_path += e.name;
            dst_path += '/';
            dst_path += e.name;
            mirror_entry(run, levels, at, src_path, dst_path, e, result);
            continue;
        }
        remove_extras(at, dst_path, result);
        if (at.set_mode) {
            run.open_folders.pop_back();
            struct stat ds;
            if (fstat(at.dst.fd, &ds) != 0 ||
                ((ds.st_mode & 07777) != at.mode && fchmod(at.dst.fd, at.mode) != 0))
                result |= kMirrorFailed;
        }
        levels.pop_back();
    }
}

std::string resolve(const char* path, const std::string& base) {
    std::string p = path;
    km_fs_slashes_forward(p);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (!p.empty() && p[0] == '/') return p;
    return base + p;
}

// The real absolute path of a path whose last parts may not exist yet: the longest existing
// head is resolved and the missing rest appended (missing parts cannot be links).
bool real_path_of(const std::string& path, std::string& out) {
    std::string head = path;
    std::vector<std::string> rest;
    char real[PATH_MAX];
    while (!realpath(head.c_str(), real)) {
        if (errno != ENOENT) return false;
        const size_t slash = head.rfind('/');
        if (slash == std::string::npos) {
            rest.push_back(head);
            head.assign(1, '.');
        } else {
            rest.push_back(head.substr(slash + 1));
            head = slash == 0 ? "/" : head.substr(0, slash);
        }
    }
    out = real;
    for (auto part = rest.rbegin(); part != rest.rend(); ++part) {
        if (part->empty() || *part == ".") continue;
        if (*part == "..") {
            out.erase(std::max<size_t>(out.rfind('/'), 1));
            continue;
        }
        if (out.back() != '/') out += '/';
        out += *part;
    }
    return true;
}

void put_number(std::string& out, int value, int digits) {
    char buf[16];
    int n = 0;
    unsigned v = (unsigned)(value < 0 ? -value : value);
    do {
        buf[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < digits)
        buf[n++] = '0';
    if (value < 0) out += '-';
    while (n)
        out += buf[--n];
}

// Date and time pictures: yyyy MM dd HH mm ss; 'quoted text' ('' is a quote); \x is x.
// Any other character stands for itself.
void picture(std::string& out, const char* p, const struct tm& t) {
    while (*p) {
        if (*p == '\'') {
            ++p;
            while (*p) {
                if (*p == '\'') {
                    if (p[1] == '\'') {
                        out += '\'';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                out += *p++;
            }
            continue;
        }
        if (*p == '\\') {
            if (p[1])
                out += p[1], p += 2;
            else
                ++p;
            continue;
        }
        if (strncmp(p, "yyyy", 4) == 0)
            put_number(out, t.tm_year + 1900, 4), p += 4;
        else if (strncmp(p, "MM", 2) == 0)
            put_number(out, t.tm_mon + 1, 2), p += 2;
        else if (strncmp(p, "dd", 2) == 0)
            put_number(out, t.tm_mday, 2), p += 2;
        else if (strncmp(p, "HH", 2) == 0)
            put_number(out, t.tm_hour, 2), p += 2;
        else if (strncmp(p, "mm", 2) == 0)
            put_number(out, t.tm_min, 2), p += 2;
        else if (strncmp(p, "ss", 2) == 0)
            put_number(out, t.tm_sec, 2), p += 2;
        else
            out += *p++;
    }
}

} // namespace

namespace {

u64 list_files(const char* folder, const char* root, bool recursive, const char* suffix, char* entries,
               u64 capacity) {
    std::string search;
    u64 root_len = 0;
    if (!folder) folder = "";
    if (root && *root) {
        search = root;
        if (search.back() != '/') search += '/';
        root_len = search.size();
        search += folder;
    } else {
        search = folder;
        if (search.empty() || search.back() != '/') search += '/';
    }
    km_fs_slashes_forward(search);
    if (search.back() != '/') search += '/';
    list_state s{suffix, suffix ? strlen(suffix) : 0, entries, entries ? capacity : 0, root_len, 0};
    return list_folder(s, search, recursive) ? s.count : 0;
}

i32 mirror(const char* destination, const char* source, const char* working_directory) {
    if (!destination || !source || !*destination || !*source) return kMirrorFatal;
    std::string base;
    if (working_directory && *working_directory) {
        base = working_directory;
        km_fs_slashes_forward(base);
        if (base.back() != '/') base += '/';
    } else if (!km_fs_exe_dir(base)) {
        return kMirrorFatal;
    }
    std::string src = resolve(source, base), dst = resolve(destination, base);
    // The roots are taken as named, links included.
    open_fd source_folder(open(src.c_str(), kFolderFlags));
    struct stat st;
    if (source_folder.fd < 0 || fstat(source_folder.fd, &st) != 0) return kMirrorFatal;
    // A destination inside the source would mirror into itself without end; a source inside the
    // destination would be removed as an extra. Both are found before anything is created, so a
    // refused mirror leaves no folder behind.
    mirror_run run;
    if (!real_path_of(src, run.real_source) || !real_path_of(dst, run.real_destination)) return kMirrorFatal;
    if (path_within(run.real_destination, run.real_source) ||
        path_within(run.real_source, run.real_destination))
        return kMirrorFatal;
    // A source that cannot be listed gives nothing to mirror, and must not empty the destination.
    std::vector<dir_entry> names;
    if (!read_folder_at(source_folder.fd, names)) return kMirrorFatal;
    run.open_folders.push_back({st.st_dev, st.st_ino});
    run.mirrored.insert({st.st_dev, st.st_ino});
    filesystem_create_directories_in_path((dst + "/").c_str());
    // A destination we may not list is still filled; only its extras cannot be found.
    int fd = open(dst.c_str(), kFolderFlags);
    if (fd < 0 && errno == EACCES) fd = open(dst.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    open_fd destination_folder(fd);
    if (destination_folder.fd < 0 || fstat(destination_folder.fd, &st) != 0) return kMirrorFatal;
    run.destination = {st.st_dev, st.st_ino};
    std::deque<mirror_level> levels;
    levels.push_back(mirror_level{std::move(source_folder), std::move(destination_folder), std::move(names),
                                  0, src.size(), dst.size(), false, 0});
    mirror_listed(src);
    i32 result = 0;
    mirror_levels(run, levels, src, dst, result);
    return result;
}

} // namespace

// A listing that runs out of memory or handles lists nothing rather than part of the tree.
u64 filesystem_list_directory_files(const char* folder, const char* root, bool recursive, const char* suffix,
                                    char* entries, u64 capacity) {
    return sys_call_or("filesystem_list_directory_files", (u64)0,
                       [&] { return list_files(folder, root, recursive, suffix, entries, capacity); });
}

i32 filesystem_mirror_directory(const char* destination, const char* source, const char* working_directory) {
    return sys_call_or("filesystem_mirror_directory", kMirrorFatal,
                       [&] { return mirror(destination, source, working_directory); });
}

void km_fs_set_mirror_listed_hook(km_fs_mirror_listed_hook hook, void* context) {
    g_mirror_listed_hook = hook;
    g_mirror_listed_context = context;
}

u64 filesystem_filetime_to_string(u64 filetime, char* buffer, u64 capacity, const char* date_format,
                                  const char* time_format) {
    if (!date_format && !time_format) return 0;
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    // Whole seconds since 1970, rounded down also before 1970.
    i64 ticks = (i64)(filetime > (u64)INT64_MAX ? (u64)INT64_MAX : filetime) - 116444736000000000ll;
    i64 secs = ticks / 10000000;
    if (ticks % 10000000 < 0) --secs;
    time_t t = (time_t)secs;
    struct tm local;
    if (!localtime_r(&t, &local)) return 0;
    return sys_call_or("filesystem_filetime_to_string", (u64)0, [&]() -> u64 {
        std::string text;
        if (date_format) {
            picture(text, date_format, local);
            if (time_format) text += ' ';
        }
        if (time_format) picture(text, time_format, local);
        if (text.size() + 1 > capacity) return 0; // does not fit: nothing written
        memcpy(buffer, text.c_str(), text.size() + 1);
        return text.size();
    });
}
