// The ozk stand-in's archive: files held in memory, read from archive files or mounted through test hooks,
// listed by kind and path prefix into 56-byte index entries and read by name or path hash. Every byte handed
// out stays valid until the archive is destroyed, also after the file is replaced or unmounted. An archive
// file mounted by path is read again when it has changed on disk, as a module that reads the mounted file
// would see it; the files an archive is opened from are read once, when it is opened.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "standin/common/ozk_file.h"
#include "standin/ozk/ozk_hooks.h"
#include "standin/ozk/ozk_watch.h"

struct ozk_archive {
    struct revision {
        std::string path;
        std::vector<u8> own; // the bytes of a mounted file; members of archive files lie in a block
        const u8* data;      // the file's bytes: in `own` or in one of the archive's blocks
        u64 size;
        u64 path_hash;
        // Worked out when an entry is first handed out (under the archive's lock).
        mutable u64 content_hash;
        mutable bool hashed;
        u64 version; // raised by a bump: a changed entry over the same bytes
        u16 kind;
    };
    std::mutex mutex;
    std::vector<std::unique_ptr<revision>> revisions; // every file ever mounted, kept to the end
    // The members' bytes of each archive file read, one block per read, kept to the end.
    std::vector<std::unique_ptr<u8[]>> blocks;
    // What the index lists, in path order; each key is the path of a revision above.
    std::map<std::string_view, const revision*, std::less<>> files;
    // Further copies of a path (as from archives layered below), listed only with duplicates.
    std::map<std::string, std::vector<const revision*>, std::less<>> duplicates;
    std::set<std::string> loaded_archives; // archive files mounted by path
    // What identifies one state of a file on disk; all zero when it could not be read.
    struct file_stamp {
        i64 seconds = 0;
        i64 nanoseconds = 0;
        i64 size = -1;
        u64 inode = 0;
        bool operator==(const file_stamp&) const = default;
    };
    struct mounted_file {
        std::string path;
        file_stamp read;    // the state its members were read from
        file_stamp refused; // a later state that was no archive, not tried again
        std::map<std::string, const revision*> members;
    };
    std::vector<mounted_file> mounted; // archive files mounted by path, in mount order
    // The change count (ozk_watch_changes) at the last check of the mounted files on disk, and
    // whether one of them could not be watched (then every call checks).
    u64 checked_changes = OZK_WATCH_NONE;
    bool unwatched = false;
};

namespace {

// Archives still alive when the module is unloaded go with it.
struct live_archives {
    std::set<ozk_archive*> set;
    ~live_archives() {
        for (ozk_archive* a : set)
            delete a;
    }
    u64 count(const ozk_archive* a) const { return set.count((ozk_archive*)a); }
    void insert(ozk_archive* a) { set.insert(a); }
    u64 erase(ozk_archive* a) { return set.erase(a); }
    u64 size() const { return set.size(); }
};

std::mutex g_registry_mutex;
live_archives g_live;
std::atomic<u64> g_created, g_mounts, g_index_calls, g_reads, g_archive_files, g_rereads, g_status_checks;

// Blocks for the first read of archive files, kept for the next file: an archive file that fits one
// is read in a single call, and opening it allocates nothing for that read.
std::mutex g_first_blocks_mutex;
std::vector<std::unique_ptr<u8[]>> g_first_blocks;
constexpr u64 KEPT_FIRST_BLOCKS = 4;

// An archive file read: its members' views, into a first-read block (taken for as long as they are
// in use) or into `bytes`.
struct loaded_file {
    std::unique_ptr<u8[]> first;
    std::unique_ptr<u8[]> bytes;
    std::vector<ozk_file_view> members;

    loaded_file() = default;
    loaded_file(const loaded_file&) = delete;
    loaded_file& operator=(const loaded_file&) = delete;
    ~loaded_file() {
        if (first == nullptr) return;
        std::lock_guard<std::mutex> lock(g_first_blocks_mutex);
        if (g_first_blocks.size() < KEPT_FIRST_BLOCKS) g_first_blocks.push_back(std::move(first));
    }
    bool load(const char* path) {
        {
            std::lock_guard<std::mutex> lock(g_first_blocks_mutex);
            if (!g_first_blocks.empty()) {
                first = std::move(g_first_blocks.back());
                g_first_blocks.pop_back();
            }
        }
        if (first == nullptr) first.reset(new u8[OZK_FILE_FIRST_READ]);
        return ozk_file_load_views(path, first.get(), &bytes, &members);
    }
};

// A handle that this module made and has not destroyed yet, else null.
ozk_archive* live(ozk_archive* archive) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    return g_live.count(archive) != 0 ? archive : nullptr;
}

// The hash of a file's bytes; a bumped file mixes its version in, so its entry changes.
u64 content_hash_of(const ozk_archive::revision& r) {
    return km_hash_s(r.data, r.size, r.version);
}

void fill_entry(archive_index_entry* out, const ozk_archive::revision& r) {
    if (!r.hashed) {
        r.content_hash = content_hash_of(r);
        r.hashed = true;
    }
    out->path = r.path.c_str();
    out->word1 = 0;
    out->path_hash = r.path_hash;
    out->file_type = r.kind; // low 16 bits; byte 26 and above stay 0
    out->content_hash = r.content_hash;
    out->size = r.size;
    out->data = r.data;
}

std::unique_ptr<ozk_archive::revision> make_revision(std::string path, u32 kind, std::vector<u8> bytes,
                                                     u64 version) {
    auto r = std::make_unique<ozk_archive::revision>();
    r->path = std::move(path);
    r->own = std::move(bytes);
    r->data = r->own.data();
    r->size = r->own.size();
    r->path_hash = km_hash(r->path.data(), r->path.size());
    r->version = version;
    r->content_hash = 0;
    r->hashed = false;
    r->kind = (u16)kind;
    return r;
}

std::unique_ptr<ozk_archive::revision> make_revision(const char* path, u32 kind, const void* bytes, u64 size,
                                                     u64 version) {
    std::vector<u8> copy;
    if (size != 0) copy.assign((const u8*)bytes, (const u8*)bytes + size);
    return make_revision(std::string(path), kind, std::move(copy), version);
}

ozk_archive::file_stamp stamp_of(const std::string& path) {
    struct stat st;
    ozk_archive::file_stamp stamp;
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.seconds = st.st_mtim.tv_sec;
    stamp.nanoseconds = st.st_mtim.tv_nsec;
    stamp.size = st.st_size;
    stamp.inode = st.st_ino;
    return stamp;
}

// Puts the members read from a file into the archive, each over what is there, and remembers them
// for a file that is watched. Their bytes are copied into one block of the archive, each member at a
// 16-byte boundary as a block of its own would be (readers cast them to records).
void mount_members(ozk_archive* archive, ozk_archive::mounted_file* file,
                   const std::vector<ozk_file_view>& members) {
    if (members.empty()) return;
    u64 total = 0;
    for (const ozk_file_view& m : members)
        total += (m.size + 15) & ~15ull;
    std::unique_ptr<u8[]> block(new u8[total != 0 ? total : 1]);
    u8* at = block.get();
    archive->revisions.reserve(archive->revisions.size() + members.size());
    for (const ozk_file_view& m : members) {
        if (m.size != 0) std::memcpy(at, m.data, m.size);
        auto r = make_revision(std::string(m.path, m.path_length), m.kind, {}, 0);
        r->data = m.size != 0 ? at : nullptr;
        r->size = m.size;
        at += (m.size + 15) & ~15ull;
        archive->files[r->path] = r.get();
        if (file != nullptr) file->members[r->path] = r.get();
        archive->revisions.push_back(std::move(r));
    }
    archive->blocks.push_back(std::move(block));
}

// Reads again every mounted archive file that changed since it was read (under the archive's lock). A
// member that file held takes its new bytes, or leaves the index when the file no longer has it; a new
// member is listed unless another file holds its path. A file that changes while it is read, or whose
// new state is no archive, keeps the members read before (the latter until it changes again). Their
// status on disk is read only when something on their paths changed since the last check.
void refresh_mounted(ozk_archive* archive) {
    if (archive->mounted.empty()) return;
    const u64 changes = ozk_watch_changes();
    if (changes != OZK_WATCH_NONE && changes == archive->checked_changes && !archive->unwatched) return;
    // Watched again first: a change from here on is counted, one before it is seen below.
    archive->unwatched = false;
    for (const ozk_archive::mounted_file& file : archive->mounted)
        archive->unwatched = !ozk_watch_add(file.path) || archive->unwatched;
    archive->checked_changes = changes;
    for (ozk_archive::mounted_file& file : archive->mounted) {
        g_status_checks++;
        const ozk_archive::file_stamp now = stamp_of(file.path);
        if (now == file.read || now == file.refused) continue;
        loaded_file read;
        if (!read.load(file.path.c_str())) {
            if (stamp_of(file.path) == now) file.refused = now;
            continue;
        }
        const std::vector<ozk_file_view>& members = read.members;
        if (!(stamp_of(file.path) == now)) continue; // being written: read at a later call
        std::map<std::string, const ozk_archive::revision*> old;
        old.swap(file.members);
        for (const auto& [path, r] : old) {
            const auto held = archive->files.find(path);
            if (held != archive->files.end() && held->second == r) archive->files.erase(held);
        }
        std::vector<ozk_file_view> free_paths;
        for (const ozk_file_view& m : members)
            if (archive->files.count(std::string_view(m.path, m.path_length)) == 0) free_paths.push_back(m);
        mount_members(archive, &file, free_paths);
        file.read = now;
        g_rereads++;
    }
}

u64 index_directory(ozk_archive* archive, const char* directory, u32 kind, archive_index_entry* out,
                    u64 capacity, bool with_duplicates) {
    g_index_calls++;
    archive = live(archive);
    if (archive == nullptr) return 0;
    const char* prefix = directory != nullptr ? directory : "";
    const u64 prefix_length = std::strlen(prefix);
    std::lock_guard<std::mutex> lock(archive->mutex);
    refresh_mounted(archive);
    u64 count = 0;
    for (const auto& [path, r] : archive->files) {
        if (path.compare(0, prefix_length, prefix) != 0) continue;
        if (r->kind == kind) {
            if (out != nullptr && count < capacity) fill_entry(&out[count], *r);
            ++count;
        }
        if (!with_duplicates) continue;
        const auto copies = archive->duplicates.find(path);
        if (copies == archive->duplicates.end()) continue;
        for (const ozk_archive::revision* d : copies->second) {
            if (d->kind != kind) continue;
            if (out != nullptr && count < capacity) fill_entry(&out[count], *d);
            ++count;
        }
    }
    return count;
}

} // namespace

// ---- the module's functions ----

// An empty archive for the all-zero request; with paths, the members of those archive files (the
// stand-in's own format, standin/common/ozk_file.h), a later file's member over an earlier one's.
// A file that cannot be read or is cut or garbage opens nothing: the whole request gets null. Those
// files are not watched: such an archive is opened to read a file as it is (a save, its preview), and
// a check of the file on every member read would cost a file status call each.
KM_EXPORT ozk_archive* ozk_archive_create(const ozk_archive_create_info* info) {
    const u64 count = info != nullptr ? info->path_count : 0;
    if (count != 0 && info->paths == nullptr) return nullptr;
    std::vector<loaded_file> files(count);
    for (u64 i = 0; i < count; ++i) {
        const char* path = info->paths[i];
        if (path == nullptr || !files[i].load(path)) {
            sys_printf("ozk: \"%s\" is not a readable archive; nothing opened\n", path ? path : "(null)");
            return nullptr;
        }
    }
    ozk_archive* archive = new ozk_archive();
    for (const loaded_file& file : files)
        mount_members(archive, nullptr, file.members);
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_live.insert(archive);
    g_created++;
    return archive;
}

KM_EXPORT void ozk_archive_destroy(ozk_archive* archive) {
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        if (g_live.erase(archive) == 0) return;
    }
    delete archive;
}

// Mounts the members of archive files by path, each over what is mounted already; the index
// argument only orders the caller's own calls. A file that cannot be read, or is cut or garbage,
// mounts nothing and is not counted as loaded. 1 when every path was mounted.
KM_EXPORT u8 ozk_archive_add_archives(ozk_archive* archive, const char* const* paths, u64 count, u64) {
    archive = live(archive);
    if (archive == nullptr || (paths == nullptr && count != 0)) return 0;
    u8 all = 1;
    for (u64 i = 0; i < count; ++i) {
        const char* path = paths[i];
        loaded_file read;
        // Watched before it is read, so no change after the read goes unseen.
        const bool watched = path != nullptr && ozk_watch_add(path);
        const ozk_archive::file_stamp stamp = path != nullptr ? stamp_of(path) : ozk_archive::file_stamp{};
        if (path == nullptr || !read.load(path)) {
            sys_printf("ozk: \"%s\" is not a readable archive; nothing mounted\n", path ? path : "(null)");
            all = 0;
            continue;
        }
        std::lock_guard<std::mutex> lock(archive->mutex);
        archive->mounted.push_back({path, stamp, {}, {}});
        archive->unwatched = archive->unwatched || !watched;
        mount_members(archive, &archive->mounted.back(), read.members);
        archive->loaded_archives.insert(path);
        g_archive_files++;
    }
    return all;
}

// Whether an archive file of exactly that path was mounted into the archive.
KM_EXPORT u8 ozk_archive_is_loaded(ozk_archive* archive, const char* path) {
    archive = live(archive);
    if (archive == nullptr || path == nullptr) return 0;
    std::lock_guard<std::mutex> lock(archive->mutex);
    return archive->loaded_archives.count(path) != 0 ? 1 : 0;
}

// The number of files of that kind whose path begins with the directory text ("" or null: all);
// with an array, the first min(count, capacity) of them in path order.
KM_EXPORT u64 ozk_archive_index_directory(ozk_archive* archive, const char* directory, u32 kind,
                                          archive_index_entry* out, u64 capacity) {
    return index_directory(archive, directory, kind, out, capacity, false);
}

// As above, and after each file its further copies, in the order they were mounted.
KM_EXPORT u64 ozk_archive_index_directory_with_dupes(ozk_archive* archive, const char* directory, u32 kind,
                                                     archive_index_entry* out, u64 capacity) {
    return index_directory(archive, directory, kind, out, capacity, true);
}

KM_EXPORT u8 ozk_archive_access_file(ozk_archive* archive, const char* path, archive_index_entry* out) {
    g_reads++;
    archive = live(archive);
    if (archive == nullptr || path == nullptr) return 0;
    std::lock_guard<std::mutex> lock(archive->mutex);
    refresh_mounted(archive);
    const auto it = archive->files.find(path);
    if (it == archive->files.end()) return 0;
    if (out != nullptr) fill_entry(out, *it->second);
    return 1;
}

KM_EXPORT u8 ozk_archive_access_file_by_hash(ozk_archive* archive, u64 path_hash, archive_index_entry* out) {
    g_reads++;
    archive = live(archive);
    if (archive == nullptr) return 0;
    std::lock_guard<std::mutex> lock(archive->mutex);
    refresh_mounted(archive);
    for (const auto& [path, r] : archive->files) {
        if (r->path_hash != path_hash) continue;
        if (out != nullptr) fill_entry(out, *r);
        return 1;
    }
    return 0;
}

// ---- hooks for tests and the game stand-in ----

KM_EXPORT u8 standin_ozk_mount(ozk_archive* archive, const char* path, u32 kind, const void* bytes,
                               u64 size) {
    archive = live(archive);
    if (archive == nullptr || path == nullptr || path[0] == '\0' || (bytes == nullptr && size != 0)) return 0;
    auto r = make_revision(path, kind, bytes, size, 0);
    std::lock_guard<std::mutex> lock(archive->mutex);
    archive->files[r->path] = r.get();
    archive->revisions.push_back(std::move(r));
    g_mounts++;
    return 1;
}

KM_EXPORT u8 standin_ozk_unmount(ozk_archive* archive, const char* path) {
    archive = live(archive);
    if (archive == nullptr || path == nullptr) return 0;
    std::lock_guard<std::mutex> lock(archive->mutex);
    archive->duplicates.erase(path);
    return archive->files.erase(path) != 0 ? 1 : 0;
}

// Adds a further copy of a mounted path: 1 on success, 0 when the path is not mounted (or for the
// arguments mount refuses).
KM_EXPORT u8 standin_ozk_mount_duplicate(ozk_archive* archive, const char* path, u32 kind, const void* bytes,
                                         u64 size) {
    archive = live(archive);
    if (archive == nullptr || path == nullptr || path[0] == '\0' || (bytes == nullptr && size != 0)) return 0;
    auto r = make_revision(path, kind, bytes, size, 0);
    std::lock_guard<std::mutex> lock(archive->mutex);
    if (archive->files.count(r->path) == 0) return 0;
    archive->duplicates[r->path].push_back(r.get());
    archive->revisions.push_back(std::move(r));
    g_mounts++;
    return 1;
}

// Marks a mounted file as changed without changing its bytes: its entry gets a new content hash
// (word 4). Returns the file's new version (1 for the first bump), 0 when the path is not mounted.
KM_EXPORT u64 standin_ozk_bump(ozk_archive* archive, const char* path) {
    archive = live(archive);
    if (archive == nullptr || path == nullptr) return 0;
    std::lock_guard<std::mutex> lock(archive->mutex);
    const auto it = archive->files.find(path);
    if (it == archive->files.end()) return 0;
    const ozk_archive::revision& old = *it->second;
    auto r = make_revision(path, old.kind, old.data, old.size, old.version + 1);
    it->second = r.get();
    archive->revisions.push_back(std::move(r));
    return it->second->version;
}

KM_EXPORT u64 standin_ozk_file_count(ozk_archive* archive) {
    archive = live(archive);
    if (archive == nullptr) return 0;
    std::lock_guard<std::mutex> lock(archive->mutex);
    return archive->files.size();
}

KM_EXPORT void standin_ozk_stats_get(standin_ozk_stats* out) {
    ozk_archive_stats(out);
}

void ozk_archive_stats(standin_ozk_stats* out) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    out->archives_created = g_created;
    out->archives_live = g_live.size();
    out->mounts = g_mounts;
    out->index_calls = g_index_calls;
    out->reads = g_reads;
    out->archive_files = g_archive_files;
    out->rereads = g_rereads;
    out->status_checks = g_status_checks;
}
