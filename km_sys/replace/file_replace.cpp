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
#include <vector>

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

// A short name of its own (not one made from the target's), so a target name near the 255-byte
// limit still works.
std::string temporary_name(const std::string& target) {
    const size_t slash = target.rfind('/');
    std::string name = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return name + random_name(TEMPORARY_PREFIX);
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

// Takes the folder's lock, which a set holds from its record to its end: sets in one folder go
// one at a time, and a record found under the lock is never one a live set is still using. The
// lock belongs to this handle's open file. False where the file system has no such locks.
bool lock_folder(int folder) {
    while (flock(folder, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

// The names of our forms in the folder: temporaries and records.
void list_ours(int folder, std::vector<std::string>* temporaries, std::vector<std::string>* records) {
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* d = fdopendir(listed);
    if (d == nullptr) {
        close(listed);
        return;
    }
    while (const dirent* e = readdir(d)) {
        const size_t size = strlen(e->d_name);
        if (temporaries != nullptr && has_form(e->d_name, size, TEMPORARY_PREFIX))
            temporaries->push_back(e->d_name);
        else if (has_form(e->d_name, size, RECORD_PREFIX))
            records->push_back(e->d_name);
    }
    closedir(d);
}

// Removes a dead writer's temporary: a regular file whose lock can be taken. The lock is kept
// until the name is removed, so a writer that creates a file and locks it after a cleaner did
// sees its name gone and takes another.
void remove_if_stale(int folder, const std::string& name) {
    struct stat named;
    if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
    const int fd = open_to_lock(folder, name);
    if (fd < 0) return;
    if (hold(fd, folder, name)) unlinkat(folder, name.c_str(), 0);
    close(fd);
}

bool inode_of(int folder, const std::string& name, struct stat* st) {
    return fstatat(folder, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Puts back a set whose writer is gone. When every target already holds its new file the set
// landed and only its kept files go; otherwise, last first, each kept file goes back to its name
// and each target that did not exist goes. Only files the set made are touched: a target another
// writer has replaced since is left alone. True when nothing of the set is left to do.
bool put_back_set(int folder, const std::vector<km_set_record_entry>& entries) {
    struct stat now, kept;
    bool landed = true;
    for (const km_set_record_entry& e : entries)
        landed = landed && inode_of(folder, e.target, &now) && (u64)now.st_ino == e.new_inode;
    bool done = true;
    for (size_t i = entries.size(); i-- > 0;) {
        const km_set_record_entry& e = entries[i];
        const bool has_target = inode_of(folder, e.target, &now);
        const bool has_kept = e.existed && inode_of(folder, e.kept, &kept) && !S_ISDIR(kept.st_mode);
        bool ok = true;
        if (landed || (has_kept && has_target && now.st_ino == kept.st_ino)) {
            if (has_kept) ok = unlinkat(folder, e.kept.c_str(), 0) == 0;
        } else if (!e.existed) {
            if (has_target && (u64)now.st_ino == e.new_inode) ok = unlinkat(folder, e.target.c_str(), 0) == 0;
        } else if (has_kept && (!has_target || (u64)now.st_ino == e.new_inode)) {
            ok = renameat(folder, e.kept.c_str(), folder, e.target.c_str()) == 0;
        }
        done = done && ok;
    }
    return done;
}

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

// Puts back the sets of the named records whose writers are gone (their lock can be taken), then
// removes each record. A record that is not whole was cut before its set renamed anything: it
// goes. One that cannot be read, or whose set cannot be put back, stays for the next try.
void recover_sets(int folder, const std::vector<std::string>& records) {
    // Far above any set's record: a larger file is not one.
    constexpr off_t LIMIT = 16 << 20;
    bool changed = false;
    for (const std::string& name : records) {
        const int fd =
            openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (hold(fd, folder, name) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            bool done = true; // a record too large or not whole is no set's
            std::string bytes;
            std::vector<km_set_record_entry> entries;
            if (st.st_size <= LIMIT) {
                done = read_record(fd, st.st_size, &bytes);
                if (done && km_set_record_read(bytes.data(), bytes.size(), &entries))
                    done = put_back_set(folder, entries);
            }
            if (done) {
                unlinkat(folder, name.c_str(), 0);
                changed = true;
            }
        }
        close(fd);
    }
    if (changed) fsync(folder);
}

// Before a replace: puts back the sets dead writers left in the target's folder, then removes
// their temporaries.
void tidy_folder(const km_file_replace* r) {
    const int folder = open_target_folder(r);
    if (folder < 0) return;
    std::vector<std::string> temporaries, records;
    list_ours(folder, &temporaries, &records);
    if (!records.empty()) {
        lock_folder(folder);
        recover_sets(folder, records);
    }
    for (const std::string& name : temporaries)
        remove_if_stale(folder, name);
    close(folder); // and with it the lock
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

// The record: 8 bytes of magic, the entry count (u32), then each entry: 1 when its target existed
// (u8), the new file's inode (u64), its kept name (KEPT_NAME_SIZE bytes), the size of its target's
// name (u16) and that name. Numbers are little-endian.
constexpr char RECORD_MAGIC[8] = {'k', 'm', 's', 'e', 't', '1', '\n', 0};
constexpr u64 RECORD_HEADER = sizeof(RECORD_MAGIC) + 4;
constexpr u64 ENTRY_FIXED = 1 + 8 + KEPT_NAME_SIZE + 2;
constexpr u64 NAME_LIMIT = 255;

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

// A target a record may name: an entry of the folder itself, never one of the writer's own.
bool valid_target(const std::string& name) {
    return !name.empty() && name.size() <= NAME_LIMIT && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
           !has_form(name, TEMPORARY_PREFIX) && !has_form(name, KEPT_PREFIX) &&
           !has_form(name, RECORD_PREFIX);
}

// One folder of a set: its own handle (which holds the folder's lock) and its record. Both are
// closed when it goes, an exception included; a record left so is put back by the next replace.
struct set_folder {
    int fd = -1;
    struct stat st;
    std::string record;
    int record_fd = -1; // holds the record's lock for the set's life
    std::vector<km_set_record_entry> entries;

    set_folder() = default;
    set_folder(set_folder&& other) noexcept
        : fd(other.fd), st(other.st), record(std::move(other.record)), record_fd(other.record_fd),
          entries(std::move(other.entries)) {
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
    bool linked = false; // the old file has its kept name beside its own
    bool moved = false;  // the old file has only its kept name (where links are refused)
    bool landed = false; // the new file has the target's name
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

// Opens each entry's folder once; the index of the entry that fails, or `count`.
u64 open_set_folders(const km_file_replace* files, u64 count, std::vector<set_file>* set,
                     std::vector<set_folder>* folders) {
    for (u64 i = 0; i < count; ++i) {
        if (files[i].fd < 0) continue;
        set_file& f = (*set)[i];
        f.target = name_in_folder(files[i].target);
        f.temporary = name_in_folder(files[i].temporary);
        if (!valid_target(f.target) || f.temporary.empty()) return i;
        set_folder folder;
        folder.fd = open_target_folder(&files[i]);
        if (folder.fd < 0 || fstat(folder.fd, &folder.st) != 0) return i;
        for (f.folder = 0; f.folder < folders->size(); ++f.folder)
            if (same_file((*folders)[f.folder].st, folder.st)) break;
        if (f.folder == folders->size()) folders->push_back(std::move(folder));
    }
    return count;
}

// Takes every folder's lock, in one order for all sets (so two sets never wait on each other),
// then puts back the sets dead writers left there.
void lock_set_folders(std::vector<set_folder>* folders) {
    std::vector<set_folder*> order;
    for (set_folder& folder : *folders)
        order.push_back(&folder);
    std::sort(order.begin(), order.end(), [](const set_folder* a, const set_folder* b) {
        return a->st.st_dev != b->st.st_dev ? a->st.st_dev < b->st.st_dev : a->st.st_ino < b->st.st_ino;
    });
    for (set_folder* folder : order) {
        lock_folder(folder->fd);
        std::vector<std::string> records;
        list_ours(folder->fd, nullptr, &records);
        recover_sets(folder->fd, records);
    }
}

// Notes what each target is and names where its old file will be kept, then writes and syncs the
// record of each folder, before anything changes. The index of the entry that fails, or `count`.
u64 write_set_records(const km_file_replace* files, u64 count, std::vector<set_file>* set,
                      std::vector<set_folder>* folders) {
    for (u64 i = 0; i < count; ++i) {
        if (files[i].fd < 0) continue;
        set_file& f = (*set)[i];
        set_folder& folder = (*folders)[f.folder];
        struct stat old, made;
        if (fstatat(folder.fd, f.target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
            // A rename cannot replace a folder: the set fails before it changes anything.
            if (S_ISDIR(old.st_mode)) return i;
            f.existed = true;
        } else if (errno != ENOENT) {
            return i;
        }
        if (fstat(files[i].fd, &made) != 0) return i;
        f.kept = random_name(KEPT_PREFIX);
        folder.entries.push_back({f.target, f.kept, f.existed, (u64)made.st_ino});
    }
    for (set_folder& folder : *folders) {
        const std::string bytes = km_set_record_write(folder.entries);
        for (int attempt = 0; folder.record_fd < 0 && attempt < NAME_ATTEMPTS; ++attempt) {
            folder.record = random_name(RECORD_PREFIX);
            folder.record_fd = create_exclusive(folder.fd, folder.record);
            if (folder.record_fd < 0 && errno != EEXIST) break;
            if (folder.record_fd >= 0 && !hold(folder.record_fd, folder.fd, folder.record)) {
                close(folder.record_fd);
                folder.record_fd = -1;
            }
        }
        bool ok = folder.record_fd >= 0;
        for (size_t at = 0; ok && at < bytes.size();) {
            const ssize_t n = write(folder.record_fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            at += ok ? (size_t)n : 0;
        }
        if (!ok || fsync(folder.record_fd) != 0)
            return first_entry_in(files, count, *set, (size_t)(&folder - folders->data()));
    }
    return count;
}

// Gives each old file its kept name beside its own. Where the file system refuses links, the old
// file is instead moved to its kept name just before its replacement. The last entry needs none:
// no rename follows its own. The index of the entry that fails, or `count`.
u64 keep_old_files(const km_file_replace* files, u64 count, u64 last, std::vector<set_file>* set,
                   std::vector<set_folder>* folders) {
    for (u64 i = 0; i < last; ++i) {
        set_file& f = (*set)[i];
        if (files[i].fd < 0 || !f.existed) continue;
        const int folder = (*folders)[f.folder].fd;
        if (linkat(folder, f.target.c_str(), folder, f.kept.c_str(), 0) == 0)
            f.linked = true;
        else if (errno != EPERM)
            return i;
    }
    // The record's name and the kept names last before the first rename.
    for (size_t k = 0; k < folders->size(); ++k)
        if (fsync((*folders)[k].fd) != 0) return first_entry_in(files, count, *set, k);
    return count;
}

// Renames the entry's new file over its target, first moving the old file to its kept name where
// it has none yet.
bool land(set_file* f, int folder, bool keep) {
    if (keep && !f->linked) {
        if (!rename_no_replace_at(folder, f->target.c_str(), f->kept.c_str())) return false;
        f->moved = true;
    }
    if (renameat(folder, f->temporary.c_str(), folder, f->target.c_str()) != 0) return false;
    f->landed = true;
    return true;
}

// Undoes a failed set, last first: each old file goes back to its name, each new target that did
// not exist goes. False when an old file could not be put back; its entry's `kept` says where it is.
bool put_back(km_file_replace* files, u64 count, std::vector<set_file>* set,
              const std::vector<set_folder>& folders) {
    bool all = true;
    for (u64 i = count; i-- > 0;) {
        set_file& f = (*set)[i];
        if (files[i].fd < 0 || !(f.landed || f.moved)) continue;
        const int folder = folders[f.folder].fd;
        if (!f.existed) {
            unlinkat(folder, f.target.c_str(), 0);
        } else if (renameat(folder, f.kept.c_str(), folder, f.target.c_str()) == 0) {
            f.linked = f.moved = false;
        } else {
            const size_t slash = files[i].target.rfind('/');
            files[i].kept =
                (slash == std::string::npos ? std::string() : files[i].target.substr(0, slash + 1)) + f.kept;
            f.linked = f.moved = false; // the old file stays under that name
            all = false;
        }
    }
    return all;
}

} // namespace

std::string km_set_record_write(const std::vector<km_set_record_entry>& entries) {
    std::string out(RECORD_MAGIC, sizeof(RECORD_MAGIC));
    put_number(&out, entries.size(), 4);
    for (const km_set_record_entry& e : entries) {
        put_number(&out, e.existed ? 1 : 0, 1);
        put_number(&out, e.new_inode, 8);
        out += e.kept;
        put_number(&out, e.target.size(), 2);
        out += e.target;
    }
    return out;
}

bool km_set_record_read(const void* bytes, u64 size, std::vector<km_set_record_entry>* entries) {
    entries->clear();
    std::vector<km_set_record_entry> read;
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    if (size < RECORD_HEADER || memcmp(b, RECORD_MAGIC, sizeof(RECORD_MAGIC)) != 0) return false;
    const u64 count = get_number(b + sizeof(RECORD_MAGIC), 4);
    // Every entry takes at least its fixed part and one byte of name.
    if (count == 0 || count > (size - RECORD_HEADER) / (ENTRY_FIXED + 1)) return false;
    u64 at = RECORD_HEADER;
    for (u64 i = 0; i < count; ++i) {
        if (size - at < ENTRY_FIXED) return false;
        km_set_record_entry e;
        const u64 existed = b[at];
        e.new_inode = get_number(b + at + 1, 8);
        e.kept.assign(reinterpret_cast<const char*>(b + at + 9), KEPT_NAME_SIZE);
        const u64 name_size = get_number(b + at + 9 + KEPT_NAME_SIZE, 2);
        at += ENTRY_FIXED;
        if (existed > 1 || !has_form(e.kept, KEPT_PREFIX) || name_size > size - at) return false;
        e.existed = existed == 1;
        e.target.assign(reinterpret_cast<const char*>(b + at), name_size);
        at += name_size;
        if (!valid_target(e.target)) return false;
        read.push_back(std::move(e));
    }
    if (at != size) return false;
    entries->swap(read);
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

bool km_rename_no_replace(const char* from, const char* to) {
    return rename_no_replace_at(AT_FDCWD, from, to);
}

namespace {

bool open_in(km_file_replace* r, int folder, const char* target, bool make_folders, bool clean_folder) {
    km_file_replace_abandon(r);
    r->failed = false;
    r->folder = folder;
    r->kept.clear();
    if (target == nullptr || *target == 0) return false;
    r->target = target;
    if (clean_folder) tidy_folder(r);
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
    for (u64 i = 0; i < count; ++i) {
        files[i].kept.clear();
        if (files[i].fd >= 0) last = i;
    }
    // Every new file is whole on the disk before any target changes.
    for (u64 i = 0; at == count && i < count; ++i)
        if (files[i].fd >= 0 && !prepare(&files[i])) at = i;
    std::vector<set_file> set(count);
    std::vector<set_folder> folders;
    if (at == count) at = open_set_folders(files, count, &set, &folders);
    if (at == count) {
        lock_set_folders(&folders);
        at = write_set_records(files, count, &set, &folders);
    }
    if (at == count) at = keep_old_files(files, count, last, &set, &folders);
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
    // Makes the renames last before the kept files go: a crash then finds every target new.
    if (renamed)
        for (const set_folder& folder : folders)
            fsync(folder.fd);
    for (u64 i = 0; i < count; ++i) {
        if (files[i].fd < 0) continue;
        if (set[i].linked || set[i].moved) unlinkat(folders[set[i].folder].fd, set[i].kept.c_str(), 0);
        km_file_replace_abandon(&files[i]);
    }
    // An old file that could not be put back keeps its record, so the next replace in its folder
    // tries again; it is never taken for a dead writer's temporary. The locks go with the folders.
    for (const set_folder& folder : folders)
        if (tidy && folder.record_fd >= 0) unlinkat(folder.fd, folder.record.c_str(), 0);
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
