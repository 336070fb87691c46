#include "standin/common/ozk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

// One read, again when a signal cut it off: the bytes read, or -1.
i64 read_some(int fd, u8* into, u64 n) {
    for (;;) {
        const ssize_t r = ::read(fd, into, n);
        if (r >= 0) return r;
        if (errno != EINTR) return -1;
    }
}

// The whole regular file open at fd into one block (`size` bytes), taking the `done` bytes already
// read from its start; false for anything but a regular file, or one that ends before its size.
bool load_regular(int fd, std::unique_ptr<u8[]>* bytes, u64* size, const u8* done, u64 done_size) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (u64)st.st_size < done_size) return false;
    const u64 n = (u64)st.st_size;
    // The block is read into whole before it is parsed: it needs no zeroing.
    std::unique_ptr<u8[]> block(new u8[n != 0 ? n : 1]);
    if (done_size != 0) std::memcpy(block.get(), done, done_size);
    u64 at = done_size;
    while (at < n) {
        const i64 r = read_some(fd, block.get() + at, n - at);
        if (r <= 0) break;
        at += (u64)r;
    }
    if (at != n) return false;
    *bytes = std::move(block);
    *size = n;
    return true;
}

} // namespace

bool ozk_file_build(const std::vector<ozk_file_member>& members, std::vector<u8>* out) {
    out->clear();
    if (members.size() > 0xFFFFFFFFull) return false;
    out->insert(out->end(), MAGIC, MAGIC + 4);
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
    if (bytes == nullptr) return false;
    reader r{bytes, size, 0};
    const u8* magic;
    u32 version, count;
    if (!r.take(4, &magic) || std::memcmp(magic, MAGIC, 4) != 0) return false;
    if (!r.u32_at(&version) || version != OZK_FILE_VERSION || !r.u32_at(&count)) return false;
    // Each member needs at least 17 bytes: a count beyond that is garbage, not a reason to reserve.
    if (count > (size - r.at) / 17) return false;
    out->reserve(count);
    for (u32 i = 0; i < count; ++i) {
        u32 path_length, kind;
        u64 member_size;
        const u8 *path, *data;
        if (!r.u32_at(&path_length) || !r.take(path_length, &path) || !valid_path(path, path_length) ||
            !r.u32_at(&kind) || kind > KIND_LIMIT || !r.u64_at(&member_size) || !r.take(member_size, &data)) {
            out->clear();
            return false;
        }
        out->push_back({(const char*)path, path_length, kind, data, member_size});
    }
    if (r.at != size) {
        out->clear();
        return false;
    }
    return true;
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
    if (path == nullptr || !ozk_file_build(members, &bytes)) return false;
    // The archive's folder is the caller's to make: a missing one fails the write.
    km_file_replace file;
    if (!km_file_replace_open(&file, path, false)) return false;
    if (!bytes.empty() && !km_file_replace_write(&file, bytes.data(), bytes.size())) {
        km_file_replace_abandon(&file);
        return false;
    }
    return km_file_replace_commit(&file);
}

bool ozk_file_load(const char* path, std::unique_ptr<u8[]>* bytes, u64* size) {
    bytes->reset();
    *size = 0;
    if (path == nullptr) return false;
    // Not blocking: a named pipe without a writer opens at once (and is refused below) instead of
    // waiting for one.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    const bool ok = load_regular(fd, bytes, size, nullptr, 0);
    ::close(fd);
    return ok;
}

bool ozk_file_load_views(const char* path, u8* first, std::unique_ptr<u8[]>* bytes,
                         std::vector<ozk_file_view>* members) {
    bytes->reset();
    members->clear();
    if (path == nullptr || first == nullptr) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    // One read of a block larger than most archives. Coming back short of the block, it met the end
    // of a regular file, and a whole archive needs no status call for its size (the format knows its
    // own end: a cut file is no whole archive). A block filled up, or bytes that are no whole archive
    // (as from a device, or a pipe that has nothing yet), take the checked way from where that read
    // ended: the status gives the size and refuses what is no regular file. A pipe that hands over a
    // whole archive in that one read is taken as that file would be.
    const i64 got = read_some(fd, first, OZK_FILE_FIRST_READ);
    if (got >= 0 && (u64)got < OZK_FILE_FIRST_READ && ozk_file_parse_views(first, (u64)got, members)) {
        ::close(fd);
        return true;
    }
    u64 size = 0;
    const bool ok = got >= 0 && load_regular(fd, bytes, &size, first, (u64)got) &&
                    ozk_file_parse_views(bytes->get(), size, members);
    ::close(fd);
    if (!ok) bytes->reset();
    return ok;
}

bool ozk_file_read(const char* path, std::vector<ozk_file_member>* out) {
    out->clear();
    std::unique_ptr<u8[]> bytes;
    u64 size = 0;
    return ozk_file_load(path, &bytes, &size) && ozk_file_parse(bytes.get(), size, out);
}
