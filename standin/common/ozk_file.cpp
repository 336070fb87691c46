#include "standin/common/ozk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "km_sys/replace/file_replace.h"

namespace {

constexpr u8 MAGIC[4] = {'O', 'Z', 'K', 'A'};
constexpr u32 KIND_LIMIT = 0xFFFF;

void put_u32(std::vector<u8>* out, u32 v) {
    for (int i = 0; i < 4; ++i)
        out->push_back((u8)(v >> (8 * i)));
}
void put_u64(std::vector<u8>* out, u64 v) {
    for (int i = 0; i < 8; ++i)
        out->push_back((u8)(v >> (8 * i)));
}

// A cursor over the file's bytes that never reads past them.
struct reader {
    const u8* bytes;
    u64 size;
    u64 at;
    bool take(u64 n, const u8** out) {
        if (n > size - at) return false;
        *out = bytes + at;
        at += n;
        return true;
    }
    bool u32_at(u32* v) {
        const u8* p;
        if (!take(4, &p)) return false;
        *v = (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
        return true;
    }
    bool u64_at(u64* v) {
        const u8* p;
        if (!take(8, &p)) return false;
        *v = 0;
        for (int i = 7; i >= 0; --i)
            *v = *v << 8 | p[i];
        return true;
    }
};

bool valid_path(const u8* p, u64 n) {
    return n != 0 && n <= OZK_FILE_PATH_LIMIT && std::memchr(p, 0, n) == nullptr;
}

// Walks the members of a file of `size` bytes whose first `have` bytes are at hand. With all of them
// it is the whole parse, into `out` when given: false for anything but a whole archive. With fewer it
// checks what they show (member data is stepped over by its size, against the file's size) and stops
// with true at the first header that lies past them.
bool walk_members(const u8* bytes, u64 have, u64 size, std::vector<ozk_file_view>* out) {
    if (bytes == nullptr || have > size) return false;
    const bool whole = have == size;
    reader r{bytes, have, 0};
    const u8* magic;
    u32 version, count;
    if (!r.take(4, &magic) || !r.u32_at(&version) || !r.u32_at(&count)) return !whole;
    if (std::memcmp(magic, MAGIC, 4) != 0 || version != OZK_FILE_VERSION) return false;
    // Each member needs at least 17 bytes: a count beyond that is garbage, not a reason to reserve.
    if (count > (size - r.at) / 17) return false;
    if (out != nullptr) out->reserve(count);
    for (u32 i = 0; i < count; ++i) {
        if (r.at > have) return true; // the rest lies past the bytes at hand
        u32 path_length, kind;
        u64 member_size;
        const u8* path;
        if (!r.u32_at(&path_length)) return !whole;
        if (path_length == 0 || path_length > OZK_FILE_PATH_LIMIT) return false;
        if (!r.take(path_length, &path)) return !whole;
        if (!valid_path(path, path_length)) return false;
        if (!r.u32_at(&kind)) return !whole;
        if (kind > KIND_LIMIT) return false;
        if (!r.u64_at(&member_size)) return !whole;
        if (member_size > size - r.at) return false;
        if (out != nullptr) out->push_back({(const char*)path, path_length, kind, bytes + r.at, member_size});
        r.at += member_size;
    }
    return r.at == size;
}

// One read, again when a signal cut it off: the bytes read, or -1.
i64 read_some(int fd, u8* into, u64 n) {
    for (;;) {
        const ssize_t r = ::read(fd, into, n);
        if (r >= 0) return r;
        if (errno != EINTR) return -1;
    }
}

// The size of the regular file open at fd; false for anything else, with the reason.
bool regular_size(int fd, u64* size, const char** why) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "is no regular file";
        return false;
    }
    *size = (u64)st.st_size;
    if (*size > OZK_FILE_SIZE_LIMIT) {
        *why = "is larger than an archive may be";
        return false;
    }
    return true;
}

// The whole file open at fd, of `size` bytes, into one block, taking the `done` bytes already read
// from its start; false when the block cannot be had or the file ends before its size.
bool read_whole(int fd, u64 size, const u8* done, u64 done_size, std::unique_ptr<u8[]>* bytes,
                const char** why) {
    if (size < done_size) {
        *why = "changed while it was read";
        return false;
    }
    // The block is read into whole before it is parsed: it needs no zeroing.
    std::unique_ptr<u8[]> block(new (std::nothrow) u8[size != 0 ? size : 1]);
    if (block == nullptr) {
        *why = "does not fit in memory";
        return false;
    }
    if (done_size != 0) std::memcpy(block.get(), done, done_size);
    u64 at = done_size;
    while (at < size) {
        const i64 r = read_some(fd, block.get() + at, size - at);
        if (r <= 0) break;
        at += (u64)r;
    }
    if (at != size) {
        *why = "cannot be read whole";
        return false;
    }
    *bytes = std::move(block);
    return true;
}

} // namespace

bool ozk_file_build(const std::vector<ozk_file_member>& members, std::vector<u8>* out) {
    out->clear();
    if (members.size() > 0xFFFFFFFFull) return false;
    for (const u8 b : MAGIC)
        out->push_back(b);
    put_u32(out, OZK_FILE_VERSION);
    put_u32(out, (u32)members.size());
    for (const ozk_file_member& m : members) {
        if (!valid_path((const u8*)m.path.data(), m.path.size()) || m.kind > KIND_LIMIT) {
            out->clear();
            return false;
        }
        put_u32(out, (u32)m.path.size());
        out->insert(out->end(), m.path.begin(), m.path.end());
        put_u32(out, m.kind);
        put_u64(out, m.bytes.size());
        out->insert(out->end(), m.bytes.begin(), m.bytes.end());
    }
    return true;
}

bool ozk_file_parse_views(const u8* bytes, u64 size, std::vector<ozk_file_view>* out) {
    out->clear();
    if (walk_members(bytes, size, size, out)) return true;
    out->clear();
    return false;
}

bool ozk_file_may_be_archive(const u8* bytes, u64 have, u64 size) {
    return size <= OZK_FILE_SIZE_LIMIT && walk_members(bytes, have, size, nullptr);
}

bool ozk_file_parse(const u8* bytes, u64 size, std::vector<ozk_file_member>* out) {
    out->clear();
    std::vector<ozk_file_view> views;
    if (!ozk_file_parse_views(bytes, size, &views)) return false;
    out->reserve(views.size());
    for (const ozk_file_view& v : views)
        out->push_back(
            {std::string(v.path, v.path_length), v.kind, std::vector<u8>(v.data, v.data + v.size)});
    return true;
}

bool ozk_file_write(const char* path, const std::vector<ozk_file_member>& members) {
    std::vector<u8> bytes;
    if (path == nullptr || !ozk_file_build(members, &bytes)) {
        errno = EINVAL;
        return false;
    }
    // The reason is the failing step's: giving the file up afterwards may leave another errno.
    const auto failed = [](int error) {
        errno = error != 0 ? error : EIO;
        return false;
    };
    errno = 0;
    // The archive's folder is the caller's to make: a missing one fails the write.
    km_file_replace file;
    if (!km_file_replace_open(&file, path, false)) return failed(errno);
    if (!bytes.empty() && !km_file_replace_write(&file, bytes.data(), bytes.size())) {
        const int error = errno;
        km_file_replace_abandon(&file);
        return failed(error);
    }
    return km_file_replace_commit(&file) || failed(errno);
}

bool ozk_file_load(const char* path, std::unique_ptr<u8[]>* bytes, u64* size) {
    bytes->reset();
    *size = 0;
    if (path == nullptr) return false;
    // Not blocking: a named pipe without a writer opens at once (and is refused below) instead of
    // waiting for one.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    const char* why = nullptr;
    u64 n = 0;
    const bool ok = regular_size(fd, &n, &why) && read_whole(fd, n, nullptr, 0, bytes, &why);
    ::close(fd);
    if (ok) *size = n;
    return ok;
}

bool ozk_file_load_views(const char* path, u8* first, std::unique_ptr<u8[]>* bytes,
                         std::vector<ozk_file_view>* members, const char** why) {
    const char* reason = nullptr;
    if (why == nullptr) why = &reason;
    *why = nullptr;
    bytes->reset();
    members->clear();
    if (path == nullptr || first == nullptr) {
        *why = "cannot be opened";
        return false;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *why = "cannot be opened";
        return false;
    }
    // One read of a block larger than most archives. Coming back short of the block, it met the end
    // of a regular file, and a whole archive needs no status call for its size (the format knows its
    // own end: a cut file is no whole archive). A block filled up, or bytes that are no whole archive
    // (as from a device, or a pipe that has nothing yet), take the checked way from where that read
    // ended: the status gives the size and refuses what is no regular file or is too large, and the
    // bytes read so far must fit an archive of that size before a block of it is allocated. A pipe
    // that hands over a whole archive in that one read is taken as that file would be.
    const i64 got = read_some(fd, first, OZK_FILE_FIRST_READ);
    if (got >= 0 && (u64)got < OZK_FILE_FIRST_READ && ozk_file_parse_views(first, (u64)got, members)) {
        ::close(fd);
        return true;
    }
    u64 size = 0;
    bool ok = got >= 0 && regular_size(fd, &size, why);
    if (got < 0) *why = "cannot be read";
    if (ok && (u64)got <= size && !ozk_file_may_be_archive(first, (u64)got, size)) {
        *why = "is no archive";
        ok = false;
    }
    ok = ok && read_whole(fd, size, first, (u64)got, bytes, why);
    ::close(fd);
    if (ok && !ozk_file_parse_views(bytes->get(), size, members)) {
        *why = "is no archive";
        ok = false;
    }
    if (!ok) bytes->reset();
    return ok;
}

bool ozk_file_read(const char* path, std::vector<ozk_file_member>* out) {
    out->clear();
    std::unique_ptr<u8[]> bytes;
    u64 size = 0;
    return ozk_file_load(path, &bytes, &size) && ozk_file_parse(bytes.get(), size, out);
}
