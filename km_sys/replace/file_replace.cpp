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

#include <atomic>
#include <vector>

namespace {

// Tries before giving up on finding a free temporary name.
constexpr int NAME_ATTEMPTS = 64;
// Writes smaller than this are gathered into one.
constexpr u64 GATHER_BYTES = 65536;
// Every temporary name starts so; nothing else of ours does.
constexpr char TEMPORARY_PREFIX[] = ".kmtmp-";
constexpr size_t TEMPORARY_PREFIX_SIZE = sizeof(TEMPORARY_PREFIX) - 1;

// A short name of its own (not one made from the target's), so a target name near the 255-byte
// limit still works; random, so another process cannot plant a file under it in advance.
std::string temporary_name(const std::string& target) {
    static std::atomic<u64> counter{0};
    u64 bits = 0;
    if (getrandom(&bits, sizeof(bits), GRND_NONBLOCK) != (ssize_t)sizeof(bits)) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        bits = ((u64)now.tv_nsec << 20) ^ (u64)now.tv_sec ^ ((u64)getpid() << 40);
    }
    bits ^= counter.fetch_add(0x9E3779B97F4A7C15ull);
    const size_t slash = target.rfind('/');
    std::string name = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    char tail[32];
    snprintf(tail, sizeof(tail), "%s%016llx", TEMPORARY_PREFIX, (unsigned long long)bits);
    return name + tail;
}

bool write_all(km_file_replace* r, const void* bytes, u64 size) {
    const char* at = static_cast<const char*>(bytes);
    while (size != 0) {
        const ssize_t n = write(r->fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            r->failed = true;
            return false;
        }
        at += n;
        size -= (u64)n;
    }
    return true;
}

int create_exclusive(int folder, const std::string& path) {
    return openat(folder, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  0666);
}

bool rename_no_replace_at(int folder, const char* from, const char* to) {
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    return renameat(folder, from, folder, to) == 0;
}

// A handle of its own on the folder that holds the target. It allocates nothing: the folder is
// synced after the rename, when the new file is already in place and no failure may be reported.
int open_target_folder(const km_file_replace* r) {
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

// Opens a file only to lock it: never through a link, never waiting. Write-only when it may not
// be read (a replaced file keeps modes such as 0200).
int open_to_lock(int folder, const std::string& path) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = openat(folder, path.c_str(), O_RDONLY | flags);
    return fd >= 0 || errno != EACCES ? fd : openat(folder, path.c_str(), O_WRONLY | flags);
}

// Takes the writer's lock on a file just given the name `path`. False when a replace that took
// it for a stale temporary got the lock first (it removes that name, or already has).
bool hold(int fd, int folder, const std::string& path) {
    struct stat held, named;
    return flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
           fstatat(folder, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named);
}

// Removes the temporary files of writers that are gone: the regular files of our prefix whose
// lock can be taken. The lock is kept until the name is removed, so a writer that creates a file
// and locks it after a cleaner did sees its name gone and takes another.
void remove_stale_temporaries(const km_file_replace* r) {
    const int folder = open_target_folder(r);
    if (folder < 0) return;
    DIR* d = fdopendir(folder);
    if (d == nullptr) {
        close(folder);
        return;
    }
    while (const dirent* e = readdir(d)) {
        if (strncmp(e->d_name, TEMPORARY_PREFIX, TEMPORARY_PREFIX_SIZE) != 0) continue;
        const std::string name = e->d_name;
        struct stat named;
        if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
            continue;
        const int fd = open_to_lock(folder, name);
        if (fd < 0) continue;
        if (hold(fd, folder, name)) unlinkat(folder, name.c_str(), 0);
        close(fd);
    }
    closedir(d);
}

// A replaced file keeps who may read and write it; set-id bits are never carried over (the new
// bytes are not what was trusted with them). A new file keeps the mode it was created with.
bool keep_mode(int fd, int folder, const std::string& target) {
    struct stat old;
    if (fstatat(folder, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) return true;
    return fchmod(fd, old.st_mode & 0777) == 0;
}

// Writes out and syncs the temporary file, which stays open: its lock holds until the rename.
bool prepare(km_file_replace* r) {
    return km_file_replace_flush(r) && fsync(r->fd) == 0;
}

// After the rename (or a failure): the lock goes with the descriptor. The sync has already
// reported any write the system took late.
void release(km_file_replace* r) {
    close(r->fd);
    r->fd = -1;
    r->temporary.clear();
}

// A second name for the file a set is about to replace, under which a failed set puts it back.
struct kept_file {
    std::string name; // empty: there was no file to keep
    int fd = -1;      // holds the lock, so that no replace takes the name for a stale temporary
};

bool keep_old_file(int folder, const std::string& target, kept_file* kept) {
    struct stat old;
    if (fstatat(folder, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // A rename cannot replace a folder: the set fails before it changes anything.
    if (S_ISDIR(old.st_mode)) return false;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const std::string name = temporary_name(target);
        if (linkat(folder, target.c_str(), folder, name.c_str(), 0) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        kept->name = name;
        // Only regular files are ever taken for stale temporaries; a file that cannot be opened
        // or is locked by another holder keeps its name without a lock of ours.
        if (!S_ISREG(old.st_mode)) return true;
        const int fd = open_to_lock(folder, name);
        if (fd >= 0 && hold(fd, folder, name)) {
            kept->fd = fd;
            return true;
        }
        if (fd >= 0) close(fd);
        struct stat named;
        if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, old))
            return true;
        kept->name.clear(); // removed by a replace that took it for a stale one: another name
    }
    return false;
}

void drop_kept(int folder, kept_file* kept, bool remove) {
    if (remove && !kept->name.empty()) unlinkat(folder, kept->name.c_str(), 0);
    if (kept->fd >= 0) close(kept->fd);
    *kept = kept_file{};
}

} // namespace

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

bool km_rename_no_replace(const char* from, const char* to) {
    return rename_no_replace_at(AT_FDCWD, from, to);
}

namespace {

bool open_in(km_file_replace* r, int folder, const char* target, bool make_folders, bool clean_folder) {
    km_file_replace_abandon(r);
    r->failed = false;
    r->folder = folder;
    if (target == nullptr || *target == 0) return false;
    r->target = target;
    if (clean_folder) remove_stale_temporaries(r);
    bool folders_made = !make_folders;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        r->temporary = temporary_name(r->target);
        r->fd = create_exclusive(folder, r->temporary);
        if (r->fd >= 0) {
            const bool held = hold(r->fd, folder, r->temporary);
            if (held && keep_mode(r->fd, folder, r->target)) return true;
            if (held) unlinkat(folder, r->temporary.c_str(), 0);
            close(r->fd);
            r->fd = -1;
            if (held) break;
            continue;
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

bool km_file_replace_commit_all(km_file_replace* files, u64 count, u64* failed) {
    u64 at = count; // the entry that failed
    u64 last = count;
    for (u64 i = 0; i < count; ++i)
        if (files[i].fd >= 0) last = i;
    // Every new file is whole on the disk before any target changes.
    for (u64 i = 0; at == count && i < count; ++i)
        if (files[i].fd >= 0 && !prepare(&files[i])) at = i;
    // No rename follows the last one: only the targets before it need a way back.
    std::vector<kept_file> kept(count);
    for (u64 i = 0; at == count && i < last; ++i)
        if (files[i].fd >= 0 && !keep_old_file(files[i].folder, files[i].target, &kept[i])) at = i;
    u64 landed = 0; // the entries before it were renamed
    for (; at == count && landed < count; ++landed) {
        km_file_replace* r = &files[landed];
        if (r->fd < 0) continue;
        if (renameat(r->folder, r->temporary.c_str(), r->folder, r->target.c_str()) != 0) {
            at = landed;
            break;
        }
        r->temporary.clear();
    }
    // A failed set puts back what it replaced, last first; a target that was not there goes again.
    for (u64 i = landed; at != count && i-- > 0;) {
        if (files[i].fd < 0) continue;
        const int folder = files[i].folder;
        if (kept[i].name.empty())
            unlinkat(folder, files[i].target.c_str(), 0);
        else if (renameat(folder, kept[i].name.c_str(), folder, files[i].target.c_str()) == 0)
            kept[i].name.clear();
    }
    for (u64 i = 0; i < count; ++i) {
        if (files[i].fd < 0) continue;
        // An old file that could not be put back keeps its second name.
        drop_kept(files[i].folder, &kept[i], at == count || i >= landed);
        km_file_replace_abandon(&files[i]);
        if (i < landed) sync_folder(&files[i]);
    }
    if (failed != nullptr) *failed = at;
    return at == count;
}

void km_file_replace_abandon(km_file_replace* r) {
    r->pending.clear();
    // Removed while still locked, so no cleaner has a part in it.
    if (!r->temporary.empty()) {
        unlinkat(r->folder, r->temporary.c_str(), 0);
        r->temporary.clear();
    }
    if (r->fd >= 0) {
        close(r->fd);
        r->fd = -1;
    }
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
