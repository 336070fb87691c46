#include "km_sys/replace/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

// Tries before giving up on finding a free temporary name.
constexpr int NAME_ATTEMPTS = 64;
// Writes smaller than this are gathered into one.
constexpr u64 GATHER_BYTES = 65536;

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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
    snprintf(tail, sizeof(tail), ".kmtmp-%016llx", (unsigned long long)bits);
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

void sync_folder(const km_file_replace* r) {
    if (r->folder != AT_FDCWD) {
        fsync(r->folder);
        return;
    }
    const int fd = open(folder_of(r->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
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

bool open_in(km_file_replace* r, int folder, const char* target, bool make_folders) {
    km_file_replace_abandon(r);
    r->failed = false;
    r->folder = folder;
    if (target == nullptr || *target == 0) return false;
    r->target = target;
    bool folders_made = !make_folders;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        r->temporary = temporary_name(r->target);
        r->fd = create_exclusive(folder, r->temporary);
        if (r->fd >= 0) return true;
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
    return open_in(r, AT_FDCWD, target, make_folders);
}

bool km_file_replace_open_at(km_file_replace* r, int folder, const char* name) {
    // A name with a '/' would leave the folder.
    if (folder < 0 || name == nullptr || strchr(name, '/') != nullptr) {
        km_file_replace_abandon(r);
        return false;
    }
    return open_in(r, folder, name, false);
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
    bool ok = km_file_replace_flush(r) && fsync(r->fd) == 0;
    // A close can report a write the system took late.
    ok = close(r->fd) == 0 && ok;
    r->fd = -1;
    if (ok) {
        ok = replace ? renameat(r->folder, r->temporary.c_str(), r->folder, r->target.c_str()) == 0
                     : rename_no_replace_at(r->folder, r->temporary.c_str(), r->target.c_str());
    }
    if (!ok) {
        unlinkat(r->folder, r->temporary.c_str(), 0);
        r->temporary.clear();
        return false;
    }
    r->temporary.clear();
    // Makes the rename itself last. Should this fail, a crash can only bring back the old file,
    // which is whole too.
    sync_folder(r);
    return true;
}

void km_file_replace_abandon(km_file_replace* r) {
    r->pending.clear();
    if (r->fd >= 0) {
        close(r->fd);
        r->fd = -1;
    }
    if (!r->temporary.empty()) {
        unlinkat(r->folder, r->temporary.c_str(), 0);
        r->temporary.clear();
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
