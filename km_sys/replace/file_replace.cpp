#include "km_sys/replace/file_replace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "km_sys/print.h"
#include "km_sys/replace/file_replace_internal.h"
#include "km_sys/replace/replace_progress.h"

using namespace km_replace;

// A handle of its own on the folder that holds the target. It allocates nothing: the folder is
// synced after the rename, when the new file is already in place and no failure may be reported.
int km_replace::open_target_folder(const km_file_replace* r) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (r->folder != AT_FDCWD) return openat(r->folder, ".", flags);
    const size_t slash = r->target.rfind('/');
    if (slash == std::string::npos) return open(".", flags);
    if (slash == 0) return open("/", flags);
    char folder[PATH_MAX];
    if (slash >= sizeof folder) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(folder, r->target.data(), slash);
    folder[slash] = 0;
    return open(folder, flags);
}

std::string km_replace::handle_path(int fd) {
    return "/proc/thread-self/fd/" + std::to_string(fd);
}

// The absolute path of an open folder; empty when the system does not say.
std::string km_replace::path_of_folder(int folder) {
    char path[PATH_MAX];
    const ssize_t n = readlink(handle_path(folder).c_str(), path, sizeof(path));
    if (n <= 0 || (size_t)n >= sizeof(path) || path[0] != '/') return std::string();
    return std::string(path, (size_t)n);
}

// Whether `what` (a kind of message and what it names) is new to the log of this process.
bool km_replace::first_saying(const std::string& what) {
    static std::mutex mutex;
    static std::set<std::string> said;
    const std::lock_guard<std::mutex> lock(mutex);
    return said.insert(what).second;
}

km_set_record_file km_set_record_file_of(const struct stat& st) {
    return {(u64)st.st_dev, (u64)st.st_ino, (u64)st.st_size, (i64)st.st_mtim.tv_sec, (u32)st.st_mtim.tv_nsec};
}

namespace {

// Tries before giving up on finding a free temporary name.
constexpr int NAME_ATTEMPTS = 64;
// Writes smaller than this are gathered into one.
constexpr u64 GATHER_BYTES = 65536;
// The names a writer makes: a prefix for each use, then RANDOM_DIGITS lower-case hex digits.
// Nothing else of ours is named so, and only temporaries are ever taken for a dead writer's.
constexpr char TEMPORARY_PREFIX[] = ".kmtmp-"; // a new file being written
constexpr char KEPT_PREFIX[] = ".kmkeep-";     // an old file a set may have to put back
constexpr char RECORD_PREFIX[] = ".kmset-";    // the record of a set under way
// The same, written where the file system takes no file locks: no process can tell whether their
// writer still runs, so no replace ever removes or acts on them.
constexpr char UNLOCKED_TEMPORARY_PREFIX[] = ".kmtmpu-";
constexpr char UNLOCKED_RECORD_PREFIX[] = ".kmsetu-";
constexpr size_t RANDOM_DIGITS = 16;
constexpr size_t KEPT_NAME_SIZE = sizeof(KEPT_PREFIX) - 1 + RANDOM_DIGITS;

u64 random_bits() {
    static std::atomic<u64> counter{0};
    u64 bits = 0;
    if (getrandom(&bits, sizeof(bits), GRND_NONBLOCK) != (ssize_t)sizeof(bits)) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        bits = ((u64)now.tv_nsec << 20) ^ (u64)now.tv_sec ^ ((u64)getpid() << 40);
    }
    return bits ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
}

// Random, so another process cannot plant a file under the name in advance.
std::string random_name(const char* prefix) {
    char name[32];
    snprintf(name, sizeof(name), "%s%016llx", prefix, (unsigned long long)random_bits());
    return name;
}

// Whether `name` (of `size` bytes) is exactly of the form random_name(prefix) makes.
bool has_form(const char* name, size_t size, const char* prefix) {
    const size_t prefix_size = strlen(prefix);
    if (size != prefix_size + RANDOM_DIGITS || memcmp(name, prefix, prefix_size) != 0) return false;
    for (size_t i = prefix_size; i < size; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    return true;
}

bool has_form(const std::string& name, const char* prefix) {
    return has_form(name.data(), name.size(), prefix);
}

// The path of the entry `name` in the folder of `path`.
std::string beside(const std::string& path, const std::string& name) {
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

// A short name of its own (not one made from the target's), so a target name near the 255-byte
// limit still works.
std::string temporary_name(const std::string& target) {
    return beside(target, random_name(TEMPORARY_PREFIX));
}

bool write_fd(int fd, const void* bytes, u64 size) {
    const char* at = static_cast<const char*>(bytes);
    while (size != 0) {
        const ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        km_replace_progress_moved(fd);
        at += n;
        size -= (u64)n;
    }
    return true;
}

bool write_all(km_file_replace* r, const void* bytes, u64 size) {
    if (write_fd(r->fd, bytes, size)) return true;
    r->failed = true;
    return false;
}

int create_exclusive(int folder, const std::string& path, mode_t mode) {
    return openat(folder, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  mode);
}

// Only "the name is taken" ends it: any other refusal of the flag (a file system without it, a
// sandbox's filter of system calls) looks at the name, then renames to it.
bool rename_no_replace_at(int folder, const char* from, const char* to) {
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    struct stat st;
    if (fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(folder, from, folder, to) == 0;
}

void sync_folder(const km_file_replace* r) {
    if (r->folder != AT_FDCWD) {
        fsync(r->folder);
        return;
    }
    const int fd = open_target_folder(r);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens a file of ours to lock it (`access` O_WRONLY or O_RDWR): never through a link, never
// waiting. Open for writing, as an NFS client needs for an exclusive lock, which it emulates with
// a byte-range lock; read-only only where its user may not write it (a temporary given a mode
// such as 0400 just before a kill), which a local disk locks all the same.
int open_to_lock(int folder, const std::string& path, int access) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = openat(folder, path.c_str(), access | flags);
    return fd >= 0 || errno != EACCES ? fd : openat(folder, path.c_str(), O_RDONLY | flags);
}

enum class holding {
    held,    // locked, and the name still leads to the file
    lost,    // a replace that took it for a stale temporary got the lock first (it removes that
             // name, or already has)
    refused, // the file system takes no file locks here
    failed,  // errno says why
};

// Whether flock's error says that the file system takes no such locks (an NFS mount whose lock
// manager cannot be reached, a file system without them), not that another process holds one.
bool no_locks_here(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

// Takes the writer's lock on a file just given the name `path`, never waiting.
holding hold(int fd, int folder, const std::string& path) {
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0)
        return errno == EWOULDBLOCK   ? holding::lost
               : no_locks_here(errno) ? holding::refused
                                      : holding::failed;
    struct stat held, named;
    if (fstat(fd, &held) != 0) return holding::failed;
    if (fstatat(folder, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? holding::lost : holding::failed;
    return same_file(held, named) ? holding::held : holding::lost;
}

// Creates a file under the fresh name `*name` (a path from `folder`), which only its user may open
// whatever the umask, and takes its writer's lock. Where the file system takes no locks, the file
// moves to a fresh name of the unlocked form, which `*name` then holds. -1 with errno EEXIST when
// another name is to be tried (a cleaner took the file first); with the system's reason, and
// nothing left, when the file cannot be had.
int create_held(int folder, std::string* name) {
    const int fd = create_exclusive(folder, *name, 0600);
    if (fd < 0) return -1;
    const holding held = hold(fd, folder, *name);
    if (held == holding::held) return fd;
    int error = held == holding::failed ? errno : EEXIST;
    bool ours = held != holding::lost; // the name still leads to this file
    if (held == holding::refused) {
        const std::string unlocked = beside(*name, random_name(UNLOCKED_TEMPORARY_PREFIX));
        if (rename_no_replace_at(folder, name->c_str(), unlocked.c_str())) {
            *name = unlocked;
            return fd;
        }
        // Gone: where locks work for others, one of them took it for a dead writer's.
        ours = errno != ENOENT;
        if (errno != ENOENT && errno != EEXIST) error = errno;
    }
    if (ours) unlinkat(folder, name->c_str(), 0);
    close(fd);
    errno = error;
    return -1;
}

// Polls for the locks other sets hold: about ten seconds for the whole set, however many of its
// folders are busy, then the set gives up.
constexpr int LOCK_POLLS = 1000;
constexpr long LOCK_POLL_NANOSECONDS = 10000000;

// Takes the folder's lock, which a set holds from its record to its end, so sets in one folder go
// one at a time. Any process that can open the folder can hold the lock, so a set waits for it
// only so long: false when it stayed taken while the set's `polls` ran out. The lock belongs to
// this handle's open file. Where it cannot be had, the set goes on without it, said once in the
// log: where the file system has no such locks, `unlocked` says so; where only the folder cannot be
// locked (an NFS client emulates the lock with a byte-range lock, which needs a file open for
// writing, so a folder gets EBADF), its record's lock, which works there, still keeps a killed set
// for the next replace to finish or put back.
bool lock_folder(int folder, int* polls, bool* unlocked) {
    for (;;) {
        if (flock(folder, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            if (no_locks_here(errno)) *unlocked = true;
            char reason[256];
            const char* why = strerror_r(errno, reason, sizeof reason);
            const std::string path = path_of_folder(folder);
            if (first_saying("folder lock " + path))
                KM_LOG("KM_SYS", "KM_SYS",
                       "The folder %s cannot be locked (%s): sets of replaces there do not wait for each "
                       "other\n",
                       path.empty() ? "(with no path of fewer than PATH_MAX bytes)" : path.c_str(), why);
            return true;
        }
        if (*polls == 0) return false;
        --*polls;
        const struct timespec pause = {0, LOCK_POLL_NANOSECONDS};
        nanosleep(&pause, nullptr);
    }
}

// The path of the entry `name` of an open folder, for the log; a folder too deep for a path is
// named by what it holds.
std::string path_for_log(int folder, const std::string& name) {
    const std::string folder_path = path_of_folder(folder);
    return folder_path.empty() ? name + " (in a folder with no path of fewer than PATH_MAX bytes)"
                               : folder_path + "/" + name;
}

// Says in the log, once a process, that an entry of ours found in a folder was left as it is.
void say_left(int folder, const std::string& name, const char* why) {
    const std::string path = path_for_log(folder, name);
    if (first_saying("left " + path)) KM_LOG("KM_SYS", "KM_SYS", "Left %s as it is: %s\n", path.c_str(), why);
}

// The names of our forms in the folder: temporaries and records (of either form).
void list_ours(int folder, std::vector<std::string>* temporaries, std::vector<std::string>* records) {
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    // Closed however the listing ends: a name that memory cannot hold throws.
    const std::unique_ptr<DIR, int (*)(DIR*)> d(fdopendir(listed), closedir);
    if (d == nullptr) {
        close(listed);
        return;
    }
    while (const dirent* e = readdir(d.get())) {
        const size_t size = strlen(e->d_name);
        if (temporaries != nullptr && has_form(e->d_name, size, TEMPORARY_PREFIX))
            temporaries->push_back(e->d_name);
        else if (records != nullptr && (has_form(e->d_name, size, RECORD_PREFIX) ||
                                        has_form(e->d_name, size, UNLOCKED_RECORD_PREFIX)))
            records->push_back(e->d_name);
    }
}

// Says in the log, once, that a lock on the entry `name` was refused other than by its holder.
void say_lock_refused(int folder, const std::string& name, int error) {
    char reason[256];
    const std::string why = std::string("its lock was refused (") + strerror_r(error, reason, sizeof reason) +
                            "), so whether its writer still runs cannot be told";
    say_left(folder, name, why.c_str());
}

// Removes a dead writer's temporary: a regular file of this user's, of one name, whose lock can
// be taken. The lock is kept until the name is removed, so a writer that creates a file and locks
// it after a cleaner did sees its name gone and takes another. Where the lock is refused other
// than by its holder (a file system without locks), none is removed: a live writer's cannot be
// told from a dead one's; that is said once in the log.
void remove_if_stale(int folder, const std::string& name) {
    struct stat named, opened;
    if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != geteuid() || named.st_nlink != 1)
        return;
    const int fd = open_to_lock(folder, name, O_WRONLY);
    if (fd < 0) return;
    const holding held =
        fstat(fd, &opened) == 0 && same_file(opened, named) ? hold(fd, folder, name) : holding::lost;
    if (held == holding::held) unlinkat(folder, name.c_str(), 0);
    if (held == holding::failed || held == holding::refused) say_lock_refused(folder, name, errno);
    close(fd);
}

bool stat_of(int folder, const std::string& name, struct stat* st) {
    return fstatat(folder, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool same_record_file(const km_set_record_file& a, const km_set_record_file& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_seconds == b.modified_seconds && a.modified_nanoseconds == b.modified_nanoseconds;
}

// Whether `st` is still the file `made`: a regular file, the same one, its bytes untouched since (a
// write into it changes its stamp).
bool still_made(const struct stat& st, const km_set_record_file& made) {
    return S_ISREG(st.st_mode) && same_record_file(km_set_record_file_of(st), made);
}

// Whether `st` is exactly the file a record names, and one recovery may remove or rename: a
// regular file of this process's user, with the recorded identity and stamp.
bool is_recorded(const struct stat& st, const km_set_record_file& file) {
    return still_made(st, file) && st.st_uid == geteuid();
}

enum class undoing {
    done,   // the name holds again what it held before the set: its old file, or none
    left,   // the name holds another writer's file, which stays; so does the kept old file
    failed, // errno says why
};

// Gives the name `target` back what it held before its set: the old file kept as `kept` where the
// target `existed`, otherwise no file. Only where the name still holds the set's new file (`is_made`
// says which file that is), or no file: another writer's file committed there since is never
// replaced or removed. The look and the step are made as one: the step takes whatever the name
// holds to `kept` (swapped with the old file, or moved there for a target that did not exist), and
// is undone when what it took is not the set's new file. Where the file system cannot swap two
// names (NFS), the old file is renamed over the target after the look, and a file renamed there just
// between the two is lost.
undoing undo_target(int folder, const std::string& target, const std::string& kept, bool existed,
                    const km_set_record_file& made,
                    bool (*is_made)(const struct stat&, const km_set_record_file&)) {
    const char* const name = target.c_str();
    const char* const aside = kept.c_str();
    struct stat st;
    if (!stat_of(folder, target, &st)) {
        if (errno != ENOENT) return undoing::failed;
        if (!existed || rename_no_replace_at(folder, aside, name)) return undoing::done;
        return errno == EEXIST ? undoing::left : undoing::failed;
    }
    if (!is_made(st, made)) return undoing::left;
    const bool took = existed ? renameat2(folder, aside, folder, name, RENAME_EXCHANGE) == 0
                              : rename_no_replace_at(folder, name, aside);
    if (!took && existed && (errno == EINVAL || errno == ENOSYS))
        return renameat(folder, aside, folder, name) == 0 ? undoing::done : undoing::failed;
    if (!took) return !existed && errno == ENOENT ? undoing::done : undoing::failed; // gone meanwhile
    if (stat_of(folder, kept, &st) && is_made(st, made)) {
        if (unlinkat(folder, aside, 0) != 0)
            say_left(folder, kept, "the new file of a set that was put back");
        return undoing::done;
    }
    // Another writer's file reached the name between the look and the step: it goes back.
    if (existed ? renameat2(folder, aside, folder, name, RENAME_EXCHANGE) != 0
                : !rename_no_replace_at(folder, aside, name))
        say_left(folder, kept,
                 ("a file another writer gave '" + target + "' while a set was put back").c_str());
    return undoing::left;
}

// Far above any set's record: a larger file is not one.
constexpr off_t RECORD_LIMIT = 16 << 20;

// Reads the record open at `fd` (a regular file of `size` bytes) into `bytes`.
bool read_record(int fd, off_t size, std::string* bytes) {
    bytes->assign((size_t)size, '\0');
    size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = pread(fd, &(*bytes)[got], bytes->size() - got, (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += (size_t)n;
    }
    return true;
}

enum class taking { taken, absent, busy, unlocked };

// Whether a file may be a set's record of this user's: a regular file of the user that no one
// else could have written (no other name, no write permission for others) and not too large.
bool only_the_users(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size <= RECORD_LIMIT;
}

constexpr char RECORD_LEFT[] = "not a set's record of this user's that only this user could have written";
// Without file locks no process can tell a live set from a dead one: its record is never acted on.
constexpr char UNLOCKED_LEFT[] =
    "a set's record where the file system takes no file locks, so whether its set still runs cannot be told";
constexpr char UNLOCKED_FORM_LEFT[] =
    "the record of a set that ran without file locks, so whether it still runs cannot be told";

// Takes the record `name` in `folder` for recovery, never waiting: a file only this user could
// have written (only_the_users), whose lock is free now and which still has the name once locked.
// `fd` then holds it, locked, and `bytes` its bytes. Absent when there is no such file or it is
// none of this user's records; busy when a live set (or another replace) holds it, or it cannot be
// read now; unlocked, said once in the log, where the file system takes no locks.
taking take_record(int folder, const std::string& name, int* fd, std::string* bytes) {
    struct stat named, held;
    if (!stat_of(folder, name, &named)) return errno == ENOENT ? taking::absent : taking::busy;
    if (!only_the_users(named)) {
        say_left(folder, name, RECORD_LEFT);
        return taking::absent;
    }
    *fd = open_to_lock(folder, name, O_RDWR);
    if (*fd < 0) return taking::busy;
    const holding holds = hold(*fd, folder, name);
    if (holds == holding::failed) say_lock_refused(folder, name, errno);
    const bool locked = holds == holding::held && fstat(*fd, &held) == 0 && same_file(held, named);
    // Checked again on the file held: a link made or a mode changed since the first look counts.
    const bool left = locked && !only_the_users(held);
    if (!locked || left || !read_record(*fd, held.st_size, bytes)) {
        close(*fd);
        *fd = -1;
        if (holds == holding::refused) {
            say_left(folder, name, UNLOCKED_LEFT);
            return taking::unlocked;
        }
        if (left) say_left(folder, name, RECORD_LEFT);
        return left ? taking::absent : taking::busy;
    }
    return taking::taken;
}

// A folder of a set under recovery: reached by its recorded path when it is still that folder,
// and its copy of the record, taken.
struct recovery_folder {
    int fd = -1;
    bool borrowed = false; // the folder the recovery runs in: its caller's handle
    int record_fd = -1;
    bool done = true; // every step there succeeded: its record may go

    recovery_folder() = default;
    recovery_folder(const recovery_folder&) = delete;
    recovery_folder& operator=(const recovery_folder&) = delete;
    ~recovery_folder() {
        if (record_fd >= 0) close(record_fd);
        if (fd >= 0 && !borrowed) close(fd);
    }
};

// Reaches each folder of the set and takes its copy of the record `name`. False when the set is
// to be left for a later replace: a copy is held by someone else now, or a folder cannot be
// reached. A folder moved, replaced by a link or made anew since may hold the set's last new file
// and no old one to put back: finishing the set without it could leave the set half old and half
// new. So the set stays as it is, said once in the log, until a replace reaches every folder (one
// in the moved folder reaches the others by their paths).
bool reach_set_folders(int folder, const std::string& name, const km_set_record& record, size_t self,
                       const std::string& bytes, std::vector<recovery_folder>* folders) {
    for (size_t k = 0; k < folders->size(); ++k) {
        recovery_folder& f = (*folders)[k];
        if (k == self) {
            f.fd = folder;
            f.borrowed = true;
            continue;
        }
        const km_set_record_folder& recorded = record.folders[k];
        f.fd = open(recorded.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (f.fd >= 0 && (fstat(f.fd, &st) != 0 || (u64)st.st_dev != recorded.device ||
                          (u64)st.st_ino != recorded.inode)) {
            close(f.fd);
            f.fd = -1; // not the folder the set was in
        }
        if (f.fd < 0) {
            say_left(folder, name, ("the set's folder '" + recorded.path + "' cannot be reached").c_str());
            return false;
        }
        std::string copy;
        const taking took = take_record(f.fd, name, &f.record_fd, &copy);
        if (took == taking::busy || took == taking::unlocked) return false;
        if (took == taking::taken && copy != bytes) {
            // Another record under the name: the set's own there is gone.
            say_left(f.fd, name, "not the record of the set of the same name elsewhere");
            close(f.record_fd);
            f.record_fd = -1;
        }
    }
    return true;
}

constexpr char KEPT_LEFT[] = "an old file a set kept; it or its target changed since";

// Finishes a set whose writer is gone, in every folder whose copy of the record was taken (every
// folder of the set was reached). The set landed when every target holds its new file (a rename
// happened; a write into it since does not undo that): then the kept old files go. Otherwise, last
// first, each old file goes back to its name and each new target that did not exist goes, where the
// name still holds the set's new file (undo_target). Only a file that is exactly the recorded one is
// removed or renamed; a kept file left so is said in the log.
void finish_set(const km_set_record& record, std::vector<recovery_folder>* folders) {
    struct stat target, kept;
    bool landed = true;
    for (const km_set_record_entry& e : record.entries) {
        const int folder = (*folders)[e.folder].fd;
        landed = landed && stat_of(folder, e.target, &target) && (u64)target.st_dev == e.made.device &&
                 (u64)target.st_ino == e.made.inode;
    }
    for (size_t i = record.entries.size(); i-- > 0;) {
        const km_set_record_entry& e = record.entries[i];
        recovery_folder& f = (*folders)[e.folder];
        if (f.record_fd < 0) continue;
        const bool has_target = stat_of(f.fd, e.target, &target);
        const bool has_kept = stat_of(f.fd, e.kept, &kept);
        const bool old = e.existed && has_kept && is_recorded(kept, e.old);
        int failure = 0; // the error of a step that failed
        const auto step = [&failure](bool ok) { failure = ok ? 0 : errno; };
        if (has_kept && is_recorded(kept, e.made)) {
            // A put-back cut short once it had taken the set's new file from the target.
            step(unlinkat(f.fd, e.kept.c_str(), 0) == 0);
        } else if (!e.existed) {
            if (!landed)
                step(undo_target(f.fd, e.target, e.kept, false, e.made, is_recorded) != undoing::failed);
        } else if (!has_kept) {
            // Never kept, or already put back.
        } else if (!old) {
            say_left(f.fd, e.kept, KEPT_LEFT);
        } else if (landed || (has_target && same_file(target, kept))) {
            step(unlinkat(f.fd, e.kept.c_str(), 0) == 0);
        } else {
            const undoing undone = undo_target(f.fd, e.target, e.kept, true, e.made, is_recorded);
            if (undone == undoing::left) say_left(f.fd, e.kept, KEPT_LEFT);
            step(undone != undoing::failed);
        }
        // Gone meanwhile, or the name taken by another file: nothing of the set's is left to do.
        if (failure != 0 && failure != ENOENT && failure != EEXIST) f.done = false;
    }
}

// Handles the set of the record `name` found in `folder`, whole: when its writer is gone, every
// folder of the set is reached and every copy of the record can be taken now, finishes the set and
// removes the copies in the folders where that went through. A copy a step failed in stays for the
// next try.
void recover_set(int folder, const struct stat& folder_st, const std::string& name) {
    if (has_form(name, UNLOCKED_RECORD_PREFIX)) {
        say_left(folder, name, UNLOCKED_FORM_LEFT);
        return;
    }
    int fd = -1;
    std::string bytes;
    if (take_record(folder, name, &fd, &bytes) != taking::taken) return;
    recovery_folder own;
    own.record_fd = fd;
    km_set_record record;
    size_t self = 0;
    if (km_set_record_read(bytes.data(), bytes.size(), &record)) {
        while (self < record.folders.size() && (record.folders[self].device != (u64)folder_st.st_dev ||
                                                record.folders[self].inode != (u64)folder_st.st_ino))
            ++self;
    }
    if (record.folders.empty() || self == record.folders.size()) {
        say_left(folder, name, "not a whole record of a set in this folder");
        return;
    }
    std::vector<recovery_folder> folders(record.folders.size());
    std::swap(folders[self].record_fd, own.record_fd);
    if (!reach_set_folders(folder, name, record, self, bytes, &folders)) return;
    finish_set(record, &folders);
    for (recovery_folder& f : folders) {
        struct stat named, held;
        if (f.record_fd < 0 || !f.done) continue;
        // Still the record taken: a name swapped meanwhile is not removed.
        if (stat_of(f.fd, name, &named) && fstat(f.record_fd, &held) == 0 && same_file(named, held) &&
            unlinkat(f.fd, name.c_str(), 0) == 0)
            fsync(f.fd);
    }
}

// Handles the sets of the named records whose writers are gone.
void recover_sets(int folder, const std::vector<std::string>& records) {
    struct stat st;
    if (!records.empty() && fstat(folder, &st) == 0)
        for (const std::string& name : records)
            recover_set(folder, st, name);
}

// Before a replace: handles the sets dead writers left in the target's folder, then removes their
// temporaries. It takes no lock that another process may hold: nothing here waits.
void tidy_folder(const km_file_replace* r) {
    const int folder = open_target_folder(r);
    if (folder < 0) return;
    // Closed however the tidying ends, memory running out included.
    const std::unique_ptr<const int, void (*)(const int*)> closer(&folder, [](const int* fd) { close(*fd); });
    std::vector<std::string> temporaries, records;
    list_ours(folder, &temporaries, &records);
    recover_sets(folder, records);
    for (const std::string& name : temporaries)
        remove_if_stale(folder, name);
}

// Writes out the temporary file, gives it its final mode and syncs it. It stays open: its lock
// holds until the rename.
bool prepare(km_file_replace* r) {
    if (!km_file_replace_flush(r) || !give_final_access(r) || fsync(r->fd) != 0) return false;
    km_replace_progress_moved(r->fd);
    return true;
}

// After the rename (or a failure): the lock goes with the descriptor. The sync has already
// reported any write the system took late.
void release(km_file_replace* r) {
    km_replace_progress_end(r->fd);
    close(r->fd);
    r->fd = -1;
    r->temporary.clear();
}

// The record: 8 bytes of magic, the folder count (u32) and the entry count (u32); then each
// folder: its device and inode (u64 each), the size of its path (u16) and that path; then each
// entry: its folder's index (u32), 1 when its target existed (u8), the new file and the old one
// (all zero when there was none), each as device, inode, size, modification time in seconds (u64
// each) and its nanoseconds (u32), its kept name (KEPT_NAME_SIZE bytes), the size of its
// target's name (u16) and that name. Numbers are little-endian.
constexpr char RECORD_MAGIC[8] = {'k', 'm', 's', 'e', 't', '2', '\n', 0};
constexpr u64 RECORD_HEADER = sizeof(RECORD_MAGIC) + 4 + 4;
constexpr u64 FOLDER_FIXED = 8 + 8 + 2;
constexpr u64 FILE_SIZE = 8 + 8 + 8 + 8 + 4;
constexpr u64 ENTRY_FIXED = 4 + 1 + 2 * FILE_SIZE + KEPT_NAME_SIZE + 2;
constexpr u64 NAME_LIMIT = 255;
constexpr u32 NANOSECONDS = 1000000000;

void put_number(std::string* out, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back((char)(value >> (8 * i)));
}

u64 get_number(const unsigned char* at, int bytes) {
    u64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= (u64)at[i] << (8 * i);
    return value;
}

void put_file(std::string* out, const km_set_record_file& file) {
    put_number(out, file.device, 8);
    put_number(out, file.inode, 8);
    put_number(out, file.size, 8);
    put_number(out, (u64)file.modified_seconds, 8);
    put_number(out, file.modified_nanoseconds, 4);
}

// False for nanoseconds no clock gives.
bool get_file(const unsigned char* at, km_set_record_file* file) {
    file->device = get_number(at, 8);
    file->inode = get_number(at + 8, 8);
    file->size = get_number(at + 16, 8);
    file->modified_seconds = (i64)get_number(at + 24, 8);
    file->modified_nanoseconds = (u32)get_number(at + 32, 4);
    return file->modified_nanoseconds < NANOSECONDS;
}

// A target a record may name: an entry of the folder itself, never one of the writer's own.
bool valid_target(const std::string& name) {
    return !name.empty() && name.size() <= NAME_LIMIT && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
           !has_form(name, TEMPORARY_PREFIX) && !has_form(name, KEPT_PREFIX) &&
           !has_form(name, RECORD_PREFIX) && !has_form(name, UNLOCKED_TEMPORARY_PREFIX) &&
           !has_form(name, UNLOCKED_RECORD_PREFIX);
}

// A folder path a record may hold: absolute, of one piece, and one the system can open.
bool valid_folder_path(const std::string& path) {
    return !path.empty() && path[0] == '/' && path.size() < PATH_MAX && path.find('\0') == std::string::npos;
}

// Every folder once, and each with an entry: as the writer makes them.
bool folders_distinct_and_used(const km_set_record& record) {
    std::vector<std::pair<u64, u64>> ids;
    for (const km_set_record_folder& folder : record.folders)
        ids.emplace_back(folder.device, folder.inode);
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return false;
    std::vector<bool> used(record.folders.size());
    for (const km_set_record_entry& e : record.entries)
        used[e.folder] = true;
    return std::find(used.begin(), used.end(), false) == used.end();
}

// One folder of a set: its own handle (which holds the folder's lock), its path and its copy of
// the record. Both are closed when it goes, an exception included; a record left so is handled
// by the next replace.
struct set_folder {
    int fd = -1;
    struct stat st;
    std::string path;
    std::string record;
    int record_fd = -1; // holds the record's lock for the set's life

    set_folder() = default;
    set_folder(set_folder&& other) noexcept
        : fd(other.fd), st(other.st), path(std::move(other.path)), record(std::move(other.record)),
          record_fd(other.record_fd) {
        other.fd = other.record_fd = -1;
    }
    set_folder& operator=(set_folder&&) = delete;
    ~set_folder() {
        if (record_fd >= 0) close(record_fd);
        if (fd >= 0) close(fd);
    }
};

// One entry of a set, by its names inside its folder.
struct set_file {
    size_t folder = 0;
    std::string target, temporary, kept;
    bool existed = false;
    bool linked = false;         // the old file has its kept name beside its own
    bool moved = false;          // the old file has only its kept name (where links are refused)
    bool landed = false;         // the new file has the target's name
    int error = 0;               // why its rename failed
    bool keeping = false;        // the rename that failed gave the old file its kept name
    km_set_record_file made;     // the new file, as the record names it
    bool replaced_since = false; // not put back: another writer's file has the target's name
};

// The name after the last separator.
std::string name_in_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

u64 first_entry_in(const km_file_replace* files, u64 count, const std::vector<set_file>& set, size_t folder) {
    for (u64 i = 0; i < count; ++i)
        if (files[i].fd >= 0 && set[i].folder == folder) return i;
    return 0;
}

// `what`, then the system's reason for the last call that failed.
std::string because(const std::string& what, int error = errno) {
    char text[256];
    return what + ": " + strerror_r(error, text, sizeof text);
}

// "'<the target as the caller named it>'"
std::string quoted(const km_file_replace& file) {
    return "'" + file.target + "'";
}

// Opens each entry's folder once; the index of the entry that fails, or `count`, and `why` it
// failed.
u64 open_set_folders(const km_file_replace* files, u64 count, std::vector<set_file>* set,
                     std::vector<set_folder>* folders, std::string* why) {
    for (u64 i = 0; i < count; ++i) {
        if (files[i].fd < 0) continue;
        set_file& f = (*set)[i];
        f.target = name_in_folder(files[i].target);
        f.temporary = name_in_folder(files[i].temporary);
        if (!valid_target(f.target) || f.temporary.empty()) {
            *why = quoted(files[i]) + " is not a name a set of replaces may write";
            return i;
        }
        set_folder folder;
        folder.fd = open_target_folder(&files[i]);
        if (folder.fd < 0 || fstat(folder.fd, &folder.st) != 0) {
            *why = because("the folder of " + quoted(files[i]) + " cannot be opened");
            return i;
        }
        for (f.folder = 0; f.folder < folders->size(); ++f.folder)
            if (same_file((*folders)[f.folder].st, folder.st)) break;
        if (f.folder < folders->size()) continue;
        folders->push_back(std::move(folder));
    }
    // A replace in another folder of the set finds each folder by its path; a set of one folder
    // needs none, so a folder too deep for a path still takes a set.
    if (folders->size() > 1) {
        for (size_t k = 0; k < folders->size(); ++k) {
            set_folder& folder = (*folders)[k];
            folder.path = path_of_folder(folder.fd);
            if (folder.path.empty()) {
                const u64 i = first_entry_in(files, count, *set, k);
                *why = "the folder of " + quoted(files[i]) + " has no path of fewer than " +
                       std::to_string(PATH_MAX) + " bytes, which a set over several folders needs";
                return i;
            }
        }
    } else if (!folders->empty()) {
        folders->front().path = path_of_folder(folders->front().fd);
    }
    return count;
}

// Takes every folder's lock, in one order for all sets (so two sets never wait on each other),
// then handles the sets dead writers left there. The index of a folder that stayed busy, or the
// folder count; `unlocked` when a folder's lock could not be had.
size_t lock_set_folders(std::vector<set_folder>* folders, bool* unlocked) {
    std::vector<size_t> order;
    for (size_t k = 0; k < folders->size(); ++k)
        order.push_back(k);
    std::sort(order.begin(), order.end(), [folders](size_t a, size_t b) {
        const struct stat &x = (*folders)[a].st, &y = (*folders)[b].st;
        return x.st_dev != y.st_dev ? x.st_dev < y.st_dev : x.st_ino < y.st_ino;
    });
    int polls = LOCK_POLLS;
    for (const size_t k : order)
        if (!lock_folder((*folders)[k].fd, &polls, unlocked)) return k;
    for (const set_folder& folder : *folders) {
        std::vector<std::string> records;
        list_ours(folder.fd, nullptr, &records);
        recover_sets(folder.fd, records);
    }
    return folders->size();
}

// Writes the record under a temporary name, syncs it and renames it to `name` if that is free.
// Its lock stays on the open file, so the name never shows a record that is not whole or whose
// set still runs. `taken` says that the name was not free.
// Only its user may read or write it, whatever the umask: another user could otherwise rewrite it
// or hold its lock.
bool place_record(set_folder* folder, const std::string& name, const std::string& bytes, bool* taken) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < NAME_ATTEMPTS; ++attempt) {
        temporary = random_name(TEMPORARY_PREFIX);
        fd = create_held(folder->fd, &temporary);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // A record under the usual name is taken for a dead set's once its lock is free: it is placed
    // only locked. (A set runs unlocked where its folders' locks could not be had.)
    if (has_form(temporary, UNLOCKED_TEMPORARY_PREFIX) && !has_form(name, UNLOCKED_RECORD_PREFIX)) {
        unlinkat(folder->fd, temporary.c_str(), 0);
        close(fd);
        errno = ENOLCK;
        return false;
    }
    // A umask such as 0400 leaves the file unreadable to its own user. A file system that keeps no
    // modes may refuse the change: the set goes on, and a record there that others may write is
    // never acted on.
    (void)fchmod(fd, 0600);
    if (write_fd(fd, bytes.data(), bytes.size()) && fsync(fd) == 0) {
        if (rename_no_replace_at(folder->fd, temporary.c_str(), name.c_str())) {
            folder->record = name;
            folder->record_fd = fd;
            return true;
        }
        *taken = errno == EEXIST;
    }
    const int error = errno;
    unlinkat(folder->fd, temporary.c_str(), 0);
    close(fd);
    errno = error;
    return false;
}

// Removes a record this set placed.
void remove_record(set_folder* folder) {
    struct stat named, held;
    if (stat_of(folder->fd, folder->record, &named) && fstat(folder->record_fd, &held) == 0 &&
        same_file(named, held))
        unlinkat(folder->fd, folder->record.c_str(), 0);
    close(folder->record_fd);
    folder->record_fd = -1;
}

// Notes what each target is and names where its old file will be kept, then places the record of
// the whole set in each folder under one name that none of them has, before anything changes. A set
// that runs `unlocked` names its record so that no replace ever acts on it. The index of the entry
// that fails, or `count`, and `why` it failed.
u64 write_set_records(const km_file_replace* files, u64 count, std::vector<set_file>* set,
                      std::vector<set_folder>* folders, bool unlocked, std::string* why) {
    km_set_record record;
    for (const set_folder& folder : *folders)
        record.folders.push_back({(u64)folder.st.st_dev, (u64)folder.st.st_ino, folder.path});
    for (u64 i = 0; i < count; ++i) {
        if (files[i].fd < 0) continue;
        set_file& f = (*set)[i];
        struct stat old, made;
        if (stat_of((*folders)[f.folder].fd, f.target, &old)) {
            // A rename cannot replace a folder: the set fails before it changes anything.
            if (S_ISDIR(old.st_mode)) {
                *why = quoted(files[i]) + " is a folder, which a file cannot replace";
                return i;
            }
            f.existed = true;
        } else if (errno != ENOENT) {
            *why = because(quoted(files[i]) + " cannot be looked at");
            return i;
        }
        if (fstat(files[i].fd, &made) != 0) {
            *why = because("the new file of " + quoted(files[i]) + " cannot be looked at");
            return i;
        }
        f.kept = random_name(KEPT_PREFIX);
        f.made = km_set_record_file_of(made);
        record.entries.push_back({(u32)f.folder, f.target, f.kept, f.existed, f.made,
                                  f.existed ? km_set_record_file_of(old) : km_set_record_file()});
    }
    const std::string bytes = km_set_record_write(record);
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const std::string name = random_name(unlocked ? UNLOCKED_RECORD_PREFIX : RECORD_PREFIX);
        struct stat st;
        bool free = true;
        for (const set_folder& folder : *folders)
            free = free && !stat_of(folder.fd, name, &st) && errno == ENOENT;
        if (!free) continue;
        bool taken = false;
        size_t k = 0;
        while (k < folders->size() && place_record(&(*folders)[k], name, bytes, &taken))
            ++k;
        if (k == folders->size()) return count;
        const int error = errno;
        const u64 failed = first_entry_in(files, count, *set, k);
        *why = because("the set's record cannot be written in the folder of " + quoted(files[failed]), error);
        for (size_t j = 0; j < k; ++j)
            remove_record(&(*folders)[j]);
        // The files' locks are refused too, not only the folders': the record takes the form used
        // without locks.
        if (error == ENOLCK && !unlocked) {
            unlocked = true;
            continue;
        }
        if (!taken) return failed;
    }
    const u64 first = first_entry_in(files, count, *set, 0);
    *why =
        "no free name for the set's record in the folders of its files, " + quoted(files[first]) + " first";
    return first;
}

// Gives each old file its kept name beside its own. Where the file system refuses links, the old
// file is instead moved to its kept name just before its replacement. The last entry needs none:
// no rename follows its own. The index of the entry that fails, or `count`, and `why` it failed.
u64 keep_old_files(const km_file_replace* files, u64 count, u64 last, std::vector<set_file>* set,
                   std::vector<set_folder>* folders, std::string* why) {
    for (u64 i = 0; i < last; ++i) {
        set_file& f = (*set)[i];
        if (files[i].fd < 0 || !f.existed) continue;
        const int folder = (*folders)[f.folder].fd;
        if (linkat(folder, f.target.c_str(), folder, f.kept.c_str(), 0) == 0) {
            f.linked = true;
        } else if (errno != EPERM) {
            *why = because("the old " + quoted(files[i]) + " cannot be kept under a second name");
            return i;
        }
    }
    // The record's name and the kept names last before the first rename.
    for (size_t k = 0; k < folders->size(); ++k) {
        if (fsync((*folders)[k].fd) != 0) {
            const u64 failed = first_entry_in(files, count, *set, k);
            *why = because("the folder of " + quoted(files[failed]) + " cannot be synced");
            return failed;
        }
    }
    return count;
}

// Renames the entry's new file over its target, first moving the old file to its kept name where
// it has none yet; false, with the error and the rename in `f`, when a rename fails. It allocates
// nothing: a set half renamed is put back before anything may throw.
bool land(set_file* f, int folder, bool keep) {
    if (keep && !f->linked) {
        f->keeping = true;
        if (!rename_no_replace_at(folder, f->target.c_str(), f->kept.c_str())) {
            f->error = errno;
            return false;
        }
        f->moved = true;
        f->keeping = false;
    }
    if (renameat(folder, f->temporary.c_str(), folder, f->target.c_str()) != 0) {
        f->error = errno;
        return false;
    }
    f->landed = true;
    return true;
}

// Undoes a failed set, last first: each old file goes back to its name, each new target that did
// not exist goes, where the name still holds the set's new file (undo_target). False when an old
// file could not be put back, or a new one removed, for the next replace to try again. Where an old
// file stays, its entry's `kept` says where it is; where that is because another writer's file has
// the name since, the log says so too.
bool put_back(km_file_replace* files, u64 count, std::vector<set_file>* set,
              const std::vector<set_folder>& folders) {
    bool all = true;
    for (u64 i = count; i-- > 0;) {
        set_file& f = (*set)[i];
        if (files[i].fd < 0 || !(f.landed || f.moved)) continue;
        const int folder = folders[f.folder].fd;
        const undoing undone = undo_target(folder, f.target, f.kept, f.existed, f.made, still_made);
        if (undone == undoing::failed) all = false;
        if (f.existed && undone != undoing::done) {
            files[i].kept = beside(files[i].target, f.kept);
            f.replaced_since = undone == undoing::left;
            if (f.replaced_since)
                say_left(
                    folder, f.kept,
                    ("the old file of '" + f.target + "', which another writer replaced while its set failed")
                        .c_str());
        }
        f.linked = f.moved = false; // the old file is back, or stays under its kept name
    }
    return all;
}

} // namespace

std::string km_set_record_write(const km_set_record& record) {
    std::string out(RECORD_MAGIC, sizeof(RECORD_MAGIC));
    put_number(&out, record.folders.size(), 4);
    put_number(&out, record.entries.size(), 4);
    for (const km_set_record_folder& folder : record.folders) {
        put_number(&out, folder.device, 8);
        put_number(&out, folder.inode, 8);
        put_number(&out, folder.path.size(), 2);
        out += folder.path;
    }
    for (const km_set_record_entry& e : record.entries) {
        put_number(&out, e.folder, 4);
        put_number(&out, e.existed ? 1 : 0, 1);
        put_file(&out, e.made);
        put_file(&out, e.old);
        out += e.kept;
        put_number(&out, e.target.size(), 2);
        out += e.target;
    }
    return out;
}

bool km_set_record_read(const void* bytes, u64 size, km_set_record* record) {
    record->folders.clear();
    record->entries.clear();
    km_set_record read;
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    if (size < RECORD_HEADER || memcmp(b, RECORD_MAGIC, sizeof(RECORD_MAGIC)) != 0) return false;
    const u64 folder_count = get_number(b + sizeof(RECORD_MAGIC), 4);
    const u64 entry_count = get_number(b + sizeof(RECORD_MAGIC) + 4, 4);
    u64 at = RECORD_HEADER;
    // Every folder and every entry takes at least its fixed part and one byte of name.
    if (folder_count == 0 || folder_count > (size - at) / (FOLDER_FIXED + 1)) return false;
    for (u64 k = 0; k < folder_count; ++k) {
        if (size - at < FOLDER_FIXED) return false;
        km_set_record_folder folder;
        folder.device = get_number(b + at, 8);
        folder.inode = get_number(b + at + 8, 8);
        const u64 path_size = get_number(b + at + 16, 2);
        at += FOLDER_FIXED;
        if (path_size > size - at) return false;
        folder.path.assign(reinterpret_cast<const char*>(b + at), path_size);
        at += path_size;
        // A set of one folder may need no path for it (see open_set_folders).
        if (!valid_folder_path(folder.path) && !(folder_count == 1 && folder.path.empty())) return false;
        read.folders.push_back(std::move(folder));
    }
    if (entry_count == 0 || entry_count > (size - at) / (ENTRY_FIXED + 1)) return false;
    for (u64 i = 0; i < entry_count; ++i) {
        if (size - at < ENTRY_FIXED) return false;
        km_set_record_entry e;
        const u64 folder = get_number(b + at, 4);
        const u64 existed = b[at + 4];
        const bool files = get_file(b + at + 5, &e.made) && get_file(b + at + 5 + FILE_SIZE, &e.old);
        e.kept.assign(reinterpret_cast<const char*>(b + at + 5 + 2 * FILE_SIZE), KEPT_NAME_SIZE);
        const u64 name_size = get_number(b + at + ENTRY_FIXED - 2, 2);
        at += ENTRY_FIXED;
        if (folder >= folder_count || existed > 1 || !files || !has_form(e.kept, KEPT_PREFIX) ||
            name_size > size - at)
            return false;
        e.folder = (u32)folder;
        e.existed = existed == 1;
        // A target that did not exist has no old file.
        if (!e.existed && !same_record_file(e.old, km_set_record_file())) return false;
        e.target.assign(reinterpret_cast<const char*>(b + at), name_size);
        at += name_size;
        if (!valid_target(e.target)) return false;
        read.entries.push_back(std::move(e));
    }
    if (at != size || !folders_distinct_and_used(read)) return false;
    *record = std::move(read);
    return true;
}

void km_make_parent_folders(const char* path) {
    if (!path) return;
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/' || p[i - 1] == '/') continue;
        p[i] = 0;
        mkdir(p.c_str(), 0777);
        p[i] = '/';
    }
}

bool km_file_replace_hits(const char* target, const char* path) {
    struct stat named, reached;
    return target != nullptr && path != nullptr && lstat(target, &named) == 0 && stat(path, &reached) == 0 &&
           same_file(named, reached);
}

bool km_rename_no_replace(const char* from, const char* to) {
    return rename_no_replace_at(AT_FDCWD, from, to);
}

namespace {

bool open_in(km_file_replace* r, int folder, const char* target, bool make_folders, bool clean_folder) {
    km_file_replace_abandon(r);
    r->failed = false;
    r->folder = folder;
    r->source = -1;
    r->kept.clear();
    if (target == nullptr || *target == 0) return false;
    r->target = target;
    if (clean_folder) tidy_folder(r);
    bool folders_made = !make_folders;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        r->temporary = temporary_name(r->target);
        r->fd = create_held(folder, &r->temporary);
        if (r->fd >= 0) {
            km_replace_progress_begin(r->fd, target);
            return true;
        }
        if (errno == ENOENT && !folders_made) {
            km_make_parent_folders(target);
            folders_made = true;
            continue;
        }
        if (errno != EEXIST) break;
    }
    r->temporary.clear();
    return false;
}

} // namespace

bool km_file_replace_open(km_file_replace* r, const char* target, bool make_folders) {
    return open_in(r, AT_FDCWD, target, make_folders, true);
}

bool km_file_replace_open_at(km_file_replace* r, int folder, const char* name) {
    // A name with a '/' would leave the folder.
    if (folder < 0 || name == nullptr || strchr(name, '/') != nullptr) {
        km_file_replace_abandon(r);
        return false;
    }
    // Its one caller, the mirror, removes every entry of the folder its source lacks, dead writers'
    // temporaries included; reading the folder again for each file it copies would make a mirror of
    // n files cost n^2.
    return open_in(r, folder, name, false, false);
}

bool km_file_replace_write(km_file_replace* r, const void* bytes, u64 size) {
    if (r->fd < 0 || r->failed) return false;
    if (size < GATHER_BYTES - r->pending.size()) {
        r->pending.append(static_cast<const char*>(bytes), size);
        return true;
    }
    if (!write_all(r, r->pending.data(), r->pending.size()) || !write_all(r, bytes, size)) return false;
    r->pending.clear();
    return true;
}

bool km_file_replace_flush(km_file_replace* r) {
    if (r->fd < 0 || r->failed) return false;
    const bool ok = write_all(r, r->pending.data(), r->pending.size());
    r->pending.clear();
    return ok;
}

bool km_file_replace_commit(km_file_replace* r, bool replace) {
    if (r->fd < 0) return false;
    const bool ok =
        prepare(r) && (replace ? renameat(r->folder, r->temporary.c_str(), r->folder, r->target.c_str()) == 0
                               : rename_no_replace_at(r->folder, r->temporary.c_str(), r->target.c_str()));
    if (!ok) {
        km_file_replace_abandon(r);
        return false;
    }
    release(r);
    // Makes the rename itself last. Should this fail, a crash can only bring back the old file,
    // which is whole too.
    sync_folder(r);
    return true;
}

bool km_file_replace_commit_all(km_file_replace* files, u64 count, u64* failed, std::string* error) {
    u64 at = count; // the entry that failed
    u64 last = count;
    std::string why; // what failed, and the system's reason
    for (u64 i = 0; i < count; ++i) {
        files[i].kept.clear();
        if (files[i].fd >= 0) last = i;
    }
    // Every new file is whole on the disk before any target changes.
    for (u64 i = 0; at == count && i < count; ++i) {
        if (files[i].fd < 0) continue;
        const bool written = !files[i].failed;
        if (prepare(&files[i])) continue;
        at = i;
        why = written ? because("the new file of " + quoted(files[i]) + " cannot be written")
                      : "a write to the new file of " + quoted(files[i]) + " failed";
    }
    std::vector<set_file> set(count);
    std::vector<set_folder> folders;
    if (at == count) at = open_set_folders(files, count, &set, &folders, &why);
    if (at == count) {
        bool unlocked = false;
        const size_t busy = lock_set_folders(&folders, &unlocked);
        if (busy < folders.size()) {
            at = first_entry_in(files, count, set, busy);
            const std::string& path = folders[busy].path;
            why = (path.empty() ? "the folder of " + quoted(files[at]) : "the folder '" + path + "'") +
                  " stayed busy with another set of replaces";
        } else {
            at = write_set_records(files, count, &set, &folders, unlocked, &why);
        }
    }
    if (at == count) at = keep_old_files(files, count, last, &set, &folders, &why);
    bool renamed = false;
    for (u64 i = 0; at == count && i < count; ++i) {
        if (files[i].fd < 0) continue;
        set_file& f = set[i];
        renamed = true;
        if (!land(&f, folders[f.folder].fd, i != last && f.existed)) at = i;
        if (f.landed) files[i].temporary.clear();
    }
    bool tidy = true;
    if (at != count) tidy = put_back(files, count, &set, folders);
    if (at != count && set[at].error != 0)
        why = because(set[at].keeping ? "the old " + quoted(files[at]) + " cannot be moved to a second name"
                                      : "the new file cannot be renamed over " + quoted(files[at]),
                      set[at].error);
    for (u64 i = 0; i < count; ++i)
        if (!files[i].kept.empty())
            why += (set[i].replaced_since
                        ? "; another writer has replaced " + quoted(files[i]) + " since, and its old file"
                        : "; the old " + quoted(files[i])) +
                   " is kept as '" + files[i].kept + "'";
    // Makes the renames last before the kept files go: a crash then finds every target new.
    if (renamed)
        for (const set_folder& folder : folders)
            fsync(folder.fd);
    for (u64 i = 0; i < count; ++i) {
        if (files[i].fd < 0) continue;
        if ((set[i].linked || set[i].moved) &&
            unlinkat(folders[set[i].folder].fd, set[i].kept.c_str(), 0) != 0) {
            // Nothing removes it later: whoever finds it needs to know what it is.
            char reason[256];
            KM_LOG("KM_SYS", "KM_SYS", "Couldn't remove %s, the old file a set kept of %s (%s)\n",
                   ("'" + beside(files[i].target, set[i].kept) + "'").c_str(), quoted(files[i]).c_str(),
                   strerror_r(errno, reason, sizeof reason));
        }
        km_file_replace_abandon(&files[i]);
    }
    // An old file that could not be put back keeps its record, so the next replace in a folder of
    // the set tries again; it is never taken for a dead writer's temporary. The locks go with the
    // folders.
    for (set_folder& folder : folders)
        if (tidy && folder.record_fd >= 0) remove_record(&folder);
    if (failed != nullptr) *failed = at;
    if (error != nullptr) *error = at == count ? std::string() : why;
    return at == count;
}

void km_file_replace_abandon(km_file_replace* r) {
    // The reason of the step that failed stays for the caller to say.
    const int error = errno;
    r->pending.clear();
    // Removed while still locked, so no cleaner has a part in it.
    if (!r->temporary.empty()) {
        unlinkat(r->folder, r->temporary.c_str(), 0);
        r->temporary.clear();
    }
    if (r->fd >= 0) {
        km_replace_progress_end(r->fd);
        close(r->fd);
        r->fd = -1;
    }
    errno = error;
}

bool km_file_replace_with(const char* target, const void* bytes, u64 size) {
    km_file_replace r;
    if (!km_file_replace_open(&r, target)) return false;
    if (size != 0 && !km_file_replace_write(&r, bytes, size)) {
        km_file_replace_abandon(&r);
        return false;
    }
    return km_file_replace_commit(&r);
}
