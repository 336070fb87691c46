// Well-known folders, attributes, times, copies, moves and open files.
#include "km_sys/filesystem.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>

#include "km_sys/chrono.h"
#include "km_sys/filesystem_internal.h"
#include "km_sys/no_throw.h"
#include "km_sys/replace/file_replace.h"

namespace {

constexpr u64 kHomeOverrideMax = 2047;
constexpr u64 kSessionTextMax = 127;
constexpr const char* kHomeTail = "My Games/Quillmarsh Studios/orfl/";
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr i64 kFiletimeUnixEpoch = 116444736000000000ll;

char g_home_override[kHomeOverrideMax + 1];
char g_session_option[kSessionTextMax + 1];
char g_session_name[kSessionTextMax + 1];

const char* const kStreamModes[6] = {"rbe", "wbe", "abe", "r+be", "w+be", "a+be"};

// How many of the `length` bytes of text to keep for at most max bytes, ending on a whole UTF-8
// character.
u64 utf8_fit(const char* text, u64 length, u64 max) {
    if (length <= max) return length;
    u64 n = max;
    while (n > 0 && ((u8)text[n] & 0xC0) == 0x80)
        --n;
    return n;
}

// Cuts at most max bytes of src into dst (max + 1 bytes), never inside a UTF-8 sequence.
void copy_text_cut(char* dst, const char* src, u64 max) {
    const u64 n = utf8_fit(src, strlen(src), max);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Writes text into (buffer, capacity): its length, or -1 when it does not fit.
i32 put_text(char* buffer, u64 capacity, const std::string& text) {
    if (!buffer || capacity == 0) return -1;
    if (text.size() + 1 > capacity || text.size() > (u64)INT32_MAX) {
        buffer[0] = 0;
        return -1;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return (i32)text.size();
}

// A path made by `make` into (buffer, capacity), as put_text; 0 with the buffer emptied when it
// cannot be made, memory for it included.
template <class Make> i32 put_path(char* buffer, i64 capacity, const char* call, Make&& make) {
    const u64 room = capacity < 0 ? 0 : (u64)capacity;
    const i32 n = sys_call_or(call, 0, [&] {
        std::string p;
        return make(p) ? put_text(buffer, room, p) : 0;
    });
    if (n == 0 && buffer && room) buffer[0] = 0;
    return n;
}

// The folder the process started in, read before anything can move it; empty when it could not
// be read.
char g_start_folder[PATH_MAX];

__attribute__((constructor(101))) void take_start_folder() {
    if (getcwd(g_start_folder, sizeof g_start_folder) == nullptr) g_start_folder[0] = 0;
}

// The home folder takes '\\' for '/', so a path that starts with either is absolute there.
bool is_absolute(const char* path) {
    return path[0] == '/' || path[0] == '\\';
}

// `folder` as an absolute path: a relative one is taken from the start folder, so that it names one
// folder for the whole run wherever the run moves. False when it is relative and the start folder
// is not known.
bool from_start_folder(const char* folder, std::string& out) {
    if (is_absolute(folder)) {
        out = folder;
        return true;
    }
    if (g_start_folder[0] == 0) return false;
    out = g_start_folder;
    if (out.back() != '/') out += '/';
    out += folder;
    return true;
}

bool documents_folder(std::string& out) {
    // As the XDG convention has it, a relative documents folder (an unexpanded "$HOME/Documents"
    // among them) is none.
    const char* docs = getenv("XDG_DOCUMENTS_DIR");
    if (docs && is_absolute(docs)) {
        out = docs;
        return true;
    }
    const char* home = getenv("HOME");
    if (home && *home) {
        // A relative one that cannot be made absolute names no home: the password database's
        // would put the run's files into another one (filesystem_get_unplaced_home says so).
        if (!from_start_folder(home, out)) return false;
        out += "/Documents";
        return true;
    }
    char scratch[4096];
    struct passwd pw, *result = nullptr;
    if (getpwuid_r(getuid(), &pw, scratch, sizeof scratch, &result) != 0 || !result || !result->pw_dir)
        return false;
    if (result->pw_dir[0] == 0) {
        out.clear();
    } else if (!from_start_folder(result->pw_dir, out)) {
        return false;
    }
    out += "/Documents";
    return true;
}

// Through the calling thread's own entry: the process's has no program once its first thread has
// ended.
bool exe_path(std::string& out) {
    char buf[4096];
    ssize_t n = readlink("/proc/thread-self/exe", buf, sizeof buf);
    if (n <= 0 || n >= (ssize_t)sizeof buf) return false;
    out.assign(buf, (size_t)n);
    return true;
}

bool temp_folder(std::string& out) {
    const char* t = getenv("TMPDIR");
    out = (t && *t) ? t : "/tmp/";
    if (out.back() != '/') out += '/';
    return true;
}

// 100 ns units since 1601 of a modification time, in 128 bits: a time far in the future does not
// fit a signed 64-bit count.
__int128 filetime_of(const struct stat& st) {
    return (__int128)st.st_mtim.tv_sec * 10000000 + st.st_mtim.tv_nsec / 100 + kFiletimeUnixEpoch;
}

// The file time filesystem_get_last_modified_time gives for a file's status.
u64 last_modified_of(const struct stat& st) {
    const __int128 ft = filetime_of(st);
    // Beyond the signed range a file time has no date (and would sort before every real one).
    if (ft > (__int128)INT64_MAX) return FILESYSTEM_INVALID_FILETIME;
    return ft < 0 ? 0 : (u64)ft;
}

FILE* as_stream(filesystem_file* f) {
    return reinterpret_cast<FILE*>(f);
}

} // namespace

// Shared with the listing and mirror code.
void km_fs_slashes_forward(std::string& s) {
    for (char& c : s)
        if (c == '\\') c = '/';
}

static bool km_fs_home_folder(std::string& out) {
    std::string base;
    if (g_home_override[0]) {
        base = g_home_override;
    } else if (!documents_folder(base)) {
        return false;
    }
    out = base + "/" + kHomeTail;
    km_fs_slashes_forward(out);
    return true;
}

static bool km_fs_session_folder(std::string& out) {
    if (!km_fs_home_folder(out)) return false;
    char month[32];
    if (sys_time_tostring(month, sizeof month, "%Y-%m", sys_time_at_start()) == 0) return false;
    out += "Sessions/";
    out += month;
    out += '/';
    if (g_session_option[0]) {
        out += g_session_option;
        out += '/';
    }
    return true;
}

bool km_fs_exe_dir(std::string& out) {
    if (!exe_path(out)) return false;
    out.erase(out.rfind('/') + 1);
    return true;
}

namespace {

// Writes the bytes of `in` from offset `from` up to `to` (or its end) at the same offsets of the
// copy, whose position is `*at`. False when a read or write fails; *more false at the file's end.
bool copy_extent(int in, km_file_replace* out, u64 from, u64 to, u64* at, bool* more) {
    if (from != *at) {
        // A hole: the copy's position moves on without writing, so the copy has the hole too.
        if (!km_file_replace_flush(out) || lseek(out->fd, (off_t)from, SEEK_SET) != (off_t)from) return false;
        *at = from;
    }
    char buf[65536];
    while (*at < to) {
        const u64 want = to - *at < sizeof buf ? to - *at : sizeof buf;
        const ssize_t n = pread(in, buf, want, (off_t)*at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            *more = false;
            return true;
        }
        if (!km_file_replace_write(out, buf, (u64)n)) return false;
        *at += (u64)n;
    }
    return true;
}

// Copies the bytes of `in` to the same offsets of the copy. Only the parts that hold data are
// read and written: a sparse file's holes stay holes (a file system that cannot tell data from
// holes has it copied whole). A file ends where its reads end, as some system files that give a
// size of their own do.
bool copy_data(int in, km_file_replace* out) {
    u64 at = 0, from = 0;
    for (bool more = true; more; from = at) {
        u64 to = UINT64_MAX;
        const off_t data = lseek(in, (off_t)from, SEEK_DATA);
        if (data >= (off_t)from) {
            const off_t hole = lseek(in, data, SEEK_HOLE);
            from = (u64)data;
            if (hole > data) to = (u64)hole;
        } else if (data < 0 && errno == ENXIO) {
            // Nothing but a hole up to the end: the copy ends in that hole too.
            const off_t end = lseek(in, 0, SEEK_END);
            if (end < 0) return false;
            return (u64)end <= at || (km_file_replace_flush(out) && ftruncate(out->fd, end) == 0);
        }
        if (!copy_extent(in, out, from, to, &at, &more)) return false;
    }
    return true;
}

} // namespace

// Copies the open regular file `in` through a temporary sibling (km_file_replace), so a failed
// copy never leaves a partial destination: `destination` names the copy inside `folder`, or is a
// path when folder is AT_FDCWD. keep_times copies the source's modification time, otherwise the
// copy gets now.
bool km_fs_copy_open(int in, int folder, const char* destination, bool overwrite, bool keep_times) {
    struct stat st;
    km_file_replace out;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const bool opened = folder == AT_FDCWD ? km_file_replace_open(&out, destination, false)
                                           : km_file_replace_open_at(&out, folder, destination);
    if (!opened) return false;
    // Every byte is in the file before its times are set: a later write would change them.
    bool ok = copy_data(in, &out) && km_file_replace_flush(&out);
    if (ok) {
        // A copy belongs to whoever made it, with no wider access than its source: the commit
        // gives it, once whole, the source's group where it may, permission bits (never set-id
        // bits, which would hand the copier's rights to anyone who runs it) and access list, with
        // write for no one but the copier where the source is another user's.
        out.source = in;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        if (keep_times) {
            times[1] = st.st_mtim;
        } else {
            times[1].tv_sec = 0;
            times[1].tv_nsec = UTIME_NOW;
        }
        futimens(out.fd, times);
    }
    if (!ok) {
        km_file_replace_abandon(&out);
        return false;
    }
    return km_file_replace_commit(&out, overwrite);
}

// Only regular files are read; the source is opened without blocking, so a named pipe without a
// writer is refused at once instead of waiting for one.
bool km_fs_copy_file(const char* destination, const char* source, bool overwrite, bool keep_times) {
    const open_fd in(open(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    return in.fd >= 0 && km_fs_copy_open(in.fd, AT_FDCWD, destination, overwrite, keep_times);
}

i32 filesystem_get_exe_path(char* buffer, i32 capacity) {
    return put_path(buffer, capacity, "filesystem_get_exe_path", exe_path);
}

i32 filesystem_get_exe_dir(char* buffer, i32 capacity) {
    return put_path(buffer, capacity, "filesystem_get_exe_dir", km_fs_exe_dir);
}

i32 filesystem_get_current_directory(char* buffer, i32 capacity) {
    return put_path(buffer, capacity, "filesystem_get_current_directory", [](std::string& p) {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) return false;
        p = cwd;
        free(cwd);
        if (p.size() > 1 && p.back() == '/') p.pop_back();
        return true;
    });
}

i32 filesystem_set_current_directory(const char* path) {
    if (!path) return -1;
    return chdir(path) == 0 ? 0 : -1;
}

namespace {

// The folder filesystem_enter_working_directory entered last: the name it was given and where
// that led. Compared by full path as well as by inode: a folder removed since (a test's temporary
// tree) can hand its inode to a new folder elsewhere.
struct entered_folder {
    std::mutex mutex;
    std::string name;
    std::string full_path;
    dev_t device = 0;
    ino_t inode = 0;
    bool set = false;
};

entered_folder& last_entered() {
    static entered_folder folder;
    return folder;
}

bool current_folder(std::string& full_path, struct stat& here) {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof(buffer)) == nullptr || stat(".", &here) != 0) return false;
    full_path = buffer;
    return true;
}

} // namespace

i32 filesystem_enter_working_directory(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    entered_folder& last = last_entered();
    std::lock_guard<std::mutex> lock(last.mutex);
    struct stat here {};
    std::string here_path;
    const bool still_there = last.set && last.name == path &&
                             sys_call_or("filesystem_enter_working_directory", false,
                                         [&] { return current_folder(here_path, here); }) &&
                             here_path == last.full_path && here.st_dev == last.device &&
                             here.st_ino == last.inode;
    if (still_there) return 0;
    if (chdir(path) != 0) return -1;
    // Without memory to remember it, the folder is still entered; only the next call enters it again.
    last.set = sys_call_or("filesystem_enter_working_directory", false, [&] {
        last.name = path;
        return current_folder(last.full_path, here);
    });
    last.device = here.st_dev;
    last.inode = here.st_ino;
    return 0;
}

i32 filesystem_get_temp_path(char* buffer, i32 capacity) {
    return put_path(buffer, capacity, "filesystem_get_temp_path", temp_folder);
}

bool filesystem_set_home_path(const char* path) {
    if (!path) {
        g_home_override[0] = 0;
        return true;
    }
    // A cut path would name another folder: a path that does not fit leaves the override as it was.
    u64 length = strlen(path);
    if (length != 0 && (path[length - 1] == '/' || path[length - 1] == '\\')) --length;
    if (length > kHomeOverrideMax) return false;
    for (u64 i = 0; i < length; ++i)
        g_home_override[i] = path[i] == '\\' ? '/' : path[i];
    g_home_override[length] = 0;
    return true;
}

const char* filesystem_get_unplaced_home(void) {
    if (g_home_override[0] != 0 || g_start_folder[0] != 0) return nullptr;
    const char* docs = getenv("XDG_DOCUMENTS_DIR");
    if (docs && is_absolute(docs)) return nullptr;
    const char* home = getenv("HOME");
    return home && *home && !is_absolute(home) ? home : nullptr;
}

i32 filesystem_get_home_path(char* buffer, u32 capacity) {
    return put_path(buffer, capacity, "filesystem_get_home_path", km_fs_home_folder);
}

void filesystem_set_session(const char* option_text, const char* session_name) {
    if (option_text) copy_text_cut(g_session_option, option_text, kSessionTextMax);
    copy_text_cut(g_session_name, session_name ? session_name : "", kSessionTextMax);
}

const char* filesystem_get_session_uid(void) {
    return g_session_name;
}

i32 filesystem_get_session_path(char* buffer, u32 capacity) {
    return put_path(buffer, capacity, "filesystem_get_session_path", km_fs_session_folder);
}

u32 filesystem_get_attr(const char* path) {
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? (FILESYSTEM_ATTR_EXISTS | FILESYSTEM_ATTR_DIRECTORY)
                               : (FILESYSTEM_ATTR_EXISTS | FILESYSTEM_ATTR_FILE);
}

i64 filesystem_get_modified_time_utc(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return 0;
    return (i64)((filetime_of(st) - kFiletimeUnixEpoch) / 10000000);
}

u64 filesystem_get_last_modified_time(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return FILESYSTEM_INVALID_FILETIME;
    return last_modified_of(st);
}

i32 filesystem_folder_open(const char* path) {
    if (!path || !*path) return -1;
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void filesystem_folder_close(i32 folder) {
    if (folder >= 0) close(folder);
}

u64 filesystem_get_last_modified_time_in(i32 folder, const char* name) {
    struct stat st;
    // A name is looked up in the folder only: an absolute path would ignore the folder.
    if (folder < 0 || !name || !*name || *name == '/' || fstatat(folder, name, &st, 0) != 0)
        return FILESYSTEM_INVALID_FILETIME;
    return last_modified_of(st);
}

bool filesystem_copy_file(const char* destination, const char* source, bool overwrite) {
    if (!destination || !source) return false;
    if (filesystem_get_attr(source) != (FILESYSTEM_ATTR_EXISTS | FILESYSTEM_ATTR_FILE)) return false;
    // The temporary sibling's name is a std::string.
    return sys_call_or("filesystem_copy_file", false,
                       [&] { return km_fs_copy_file(destination, source, overwrite, false); });
}

bool filesystem_move_file(const char* destination, const char* source, bool replace) {
    if (!destination || !source) return false;
    if (filesystem_get_attr(source) != (FILESYSTEM_ATTR_EXISTS | FILESYSTEM_ATTR_FILE)) return false;
    struct stat st;
    if (!replace && lstat(destination, &st) == 0) return false;
    if (replace) return rename(source, destination) == 0;
    return km_rename_no_replace(source, destination);
}

bool filesystem_delete_file(const char* path) {
    return path && unlink(path) == 0;
}

bool filesystem_delete_directory(const char* path) {
    return path && rmdir(path) == 0;
}

void filesystem_create_directories_in_path(const char* path) {
    filesystem_create_directories_checked(path);
}

i32 filesystem_create_directories_checked(const char* path) {
    if (!path || !*path) return ENOENT;
    std::string folder;
    if (!sys_call_or("filesystem_create_directories_checked", false, [&] {
            folder = path;
            return true;
        }))
        return ENOMEM;
    for (char& c : folder)
        if (c == '\\') c = '/';
    folder.erase(folder.rfind('/') + 1);
    if (folder.empty()) return ENOENT;
    // From the top down: the first folder that can be neither made nor found says why.
    for (size_t end = folder.find('/', 1); end != std::string::npos; end = folder.find('/', end + 1)) {
        folder[end] = 0;
        const int reason = mkdir(folder.c_str(), 0777) == 0 ? 0 : errno;
        folder[end] = '/';
        if (reason != 0 && reason != EEXIST) return reason;
    }
    // There already (as a file, say) or made, it must be a folder the process can make files in.
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

i32 filesystem_create_temp_filepath(const char* prefix, char* buffer, i32 capacity) {
    std::string p;
    const bool named = sys_call_or("filesystem_create_temp_filepath", false, [&] {
        temp_folder(p);
        p += prefix ? prefix : "";
        p += "XXXXXX";
        return true;
    });
    int fd = named ? mkostemp(p.data(), O_CLOEXEC) : -1;
    if (fd < 0) {
        if (buffer && capacity > 0) buffer[0] = 0;
        return 0;
    }
    close(fd);
    i32 n = put_text(buffer, capacity < 0 ? 0 : (u64)capacity, p);
    if (n < 0) unlink(p.c_str()); // the caller cannot learn the name: do not leave the file behind
    return n;
}

namespace {

// Opens without waiting: a named pipe without a writer (or reader) would otherwise hold the caller
// for ever. What is read must be a regular file; writes may also go to devices such as /dev/null.
// `reason` (when given) gets why not: FILESYSTEM_NOT_REGULAR for what is there but may not be
// opened so, else the system's error number.
FILE* open_stream(const char* path, i32 mode, i32* reason = nullptr) {
    static const int kFlags[6] = {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND,
                                  O_RDWR,   O_RDWR | O_CREAT | O_TRUNC,   O_RDWR | O_CREAT | O_APPEND};
    i32 unused;
    i32& why = reason ? *reason : unused;
    const int fd = open(path, kFlags[mode] | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    why = fd < 0 ? errno : 0;
    if (fd < 0) return nullptr;
    struct stat st;
    const bool reads = mode == FILESYSTEM_MODE_READ || mode >= FILESYSTEM_MODE_READ_UPDATE;
    if (fstat(fd, &st) != 0) {
        why = errno;
    } else if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || (reads && !S_ISREG(st.st_mode))) {
        why = FILESYSTEM_NOT_REGULAR;
    } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        why = errno;
    }
    if (why != 0) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, kStreamModes[mode]);
    if (!f) {
        why = errno;
        close(fd);
    }
    return f;
}

} // namespace

namespace {

// The path of a file of filesystem_file_create: `path` under the base folder.
bool file_path(std::string& full, const char* path, i32 base) {
    bool ok = true;
    switch (base) {
    case FILESYSTEM_BASE_HOME:
        ok = km_fs_home_folder(full);
        break;
    case FILESYSTEM_BASE_TEMP:
        ok = temp_folder(full);
        break;
    case FILESYSTEM_BASE_SESSION:
        ok = km_fs_session_folder(full);
        break;
    default:
        break;
    }
    // Without its base folder the path would be taken relative to the current folder.
    if (!ok) return false;
    full += path;
    return true;
}

} // namespace

filesystem_file* filesystem_file_create(const char* path, i32 mode, i32 base) {
    if (!path || mode < 0 || mode > 5) return nullptr;
    std::string full;
    if (!sys_call_or("filesystem_file_create", false, [&] { return file_path(full, path, base); }))
        return nullptr;
    FILE* f = open_stream(full.c_str(), mode);
    if (!f && mode != FILESYSTEM_MODE_READ && mode != FILESYSTEM_MODE_READ_UPDATE) {
        filesystem_create_directories_in_path(full.c_str());
        f = open_stream(full.c_str(), mode);
    }
    return reinterpret_cast<filesystem_file*>(f);
}

namespace {

enum class claim { done, taken, failed };

// Tries `path`, then the path with "_2", "_3", ... before its extension, until `attempt` claims
// one; the name claimed goes to `taken`. False when none could be claimed. A name near the file
// system's limit gives up the end of its stem (whole characters) to make room for the number; its
// extension stays.
template <class Attempt> bool claim_free_name(const char* path, char* taken, u32 capacity, Attempt attempt) {
    if (taken && capacity > 0) taken[0] = 0;
    if (!path || !*path || !taken || capacity == 0) return false;
    const std::string whole = path;
    const char* slash = strrchr(path, '/');
    const char* file_name = slash ? slash + 1 : path;
    const char* dot = strrchr(file_name, '.');
    const u64 start = (u64)(file_name - path);
    // A leading dot names the file rather than starting an extension.
    const u64 split = dot && dot != file_name ? (u64)(dot - path) : whole.size();
    // Enough names for many runs started in one second; a folder that refuses one refuses all.
    constexpr u32 kMaxTries = 10000;
    for (u32 i = 1; i <= kMaxTries; ++i) {
        std::string candidate = whole;
        if (i > 1) {
            std::string suffix(1, '_');
            suffix += std::to_string(i);
            const u64 fixed = whole.size() - split + suffix.size();
            if (fixed >= NAME_MAX) return false; // the extension leaves no room for a stem
            const u64 stem = utf8_fit(file_name, split - start, NAME_MAX - fixed);
            if (stem == 0) return false;
            candidate.replace(start + stem, split - start - stem, suffix);
        }
        if (candidate.size() + 1 > capacity) return false;
        const claim result = attempt(candidate.c_str());
        if (result == claim::taken) continue;
        if (result == claim::failed) return false;
        put_text(taken, capacity, candidate);
        return true;
    }
    return false;
}

} // namespace

filesystem_file* filesystem_file_create_new(const char* path, char* taken, u32 capacity) {
    if (path) filesystem_create_directories_in_path(path);
    FILE* f = nullptr;
    // The names are built in memory: without it, no file is made.
    sys_call_or("filesystem_file_create_new", false, [&] {
        return claim_free_name(path, taken, capacity, [&](const char* candidate) {
            // O_EXCL also refuses a link of that name, wherever it points.
            const int fd = open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd < 0) return errno == EEXIST ? claim::taken : claim::failed;
            f = fdopen(fd, kStreamModes[FILESYSTEM_MODE_WRITE]);
            if (f) return claim::done;
            close(fd);
            unlink(candidate);
            return claim::failed;
        });
    });
    return reinterpret_cast<filesystem_file*>(f);
}

i32 filesystem_move_file_new(const char* source, const char* path, char* taken, u32 capacity) {
    if (taken && capacity > 0) taken[0] = 0;
    i32 reason = ENOMEM; // the names are built in memory
    std::string folder;
    const bool moved = sys_call_or("filesystem_move_file_new", false, [&] {
        if (!source || !*source || !path || !*path) {
            reason = ENOENT;
            return false;
        }
        // Every name tried is in the folder of `path`; it is found before the move, after which
        // nothing may fail.
        folder = path;
        folder.erase(folder.rfind('/') + 1);
        reason = ENAMETOOLONG; // until a name fits
        return claim_free_name(path, taken, capacity, [&](const char* candidate) {
            // No-replace: a file given the name after it was seen free keeps it.
            if (km_rename_no_replace(source, candidate)) return claim::done;
            reason = errno;
            return reason == EEXIST ? claim::taken : claim::failed;
        });
    });
    if (!moved) return reason == 0 ? EIO : reason;
    // The name is the file's now, whatever the sync says: it only decides whether a crash keeps it.
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return 0;
}

i32 filesystem_file_check_writable(const char* path) {
    if (!path || !*path) return ENOENT;
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}

void filesystem_file_destroy(filesystem_file* file) {
    if (file) fclose(as_stream(file));
}

u64 filesystem_file_read(filesystem_file* file, void* buffer, u64 bytes) {
    if (!file || !buffer) return 0;
    return fread(buffer, 1, bytes, as_stream(file));
}

u64 filesystem_file_write(filesystem_file* file, const void* data, u64 bytes) {
    if (!file || !data) return 0;
    return fwrite(data, 1, bytes, as_stream(file));
}

i32 filesystem_file_flush(filesystem_file* file) {
    if (!file) return -1;
    return fflush(as_stream(file)) == 0 ? 0 : -1;
}

void filesystem_file_seek(filesystem_file* file, i32 offset, i32 origin) {
    if (!file) return;
    static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) return;
    fseeko(as_stream(file), offset, kWhence[origin]);
}

i64 filesystem_file_tell(filesystem_file* file) {
    if (!file) return -1;
    return ftello(as_stream(file));
}

u64 filesystem_file_size(filesystem_file* file) {
    if (!file) return 0;
    FILE* f = as_stream(file);
    // 64-bit offsets throughout, so positions beyond 2 GiB come back where they were.
    off_t pos = ftello(f);
    if (pos < 0 || fseeko(f, 0, SEEK_END) != 0) return 0;
    off_t end = ftello(f);
    fseeko(f, pos, SEEK_SET);
    return end < 0 ? 0 : (u64)end;
}

filesystem_mapped_file* filesystem_mapped_file_create(const char* path) {
    if (!path) return nullptr;
    // Without blocking: a named pipe is refused at once rather than waiting for a writer.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return nullptr;
    }
    void* mem = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mem == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    auto* m = new (std::nothrow) filesystem_mapped_file;
    if (!m) {
        munmap(mem, (size_t)st.st_size);
        close(fd);
        return nullptr;
    }
    m->memory = mem;
    m->file_handle = fd;
    m->mapping_handle = (i64)st.st_size;
    return m;
}

void filesystem_mapped_file_destroy(filesystem_mapped_file* file) {
    if (!file) return;
    munmap(const_cast<void*>(file->memory), (size_t)file->mapping_handle);
    close((int)file->file_handle);
    delete file;
}

const void* filesystem_mapped_file_get_memory(const filesystem_mapped_file* file) {
    return file ? file->memory : nullptr;
}

// ---- Files named from outside (argument files) ------------------------------------------------------

filesystem_file* filesystem_file_open_read(const char* path, i32* reason) {
    i32 why = EINVAL;
    FILE* f = path ? open_stream(path, FILESYSTEM_MODE_READ, &why) : nullptr;
    if (reason) *reason = why;
    return reinterpret_cast<filesystem_file*>(f);
}

bool filesystem_file_identity(filesystem_file* file, u64* device, u64* inode) {
    struct stat st;
    if (!file || fstat(fileno(as_stream(file)), &st) != 0) return false;
    *device = (u64)st.st_dev;
    *inode = (u64)st.st_ino;
    return true;
}
