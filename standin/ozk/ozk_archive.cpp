// The ozk stand-in's archive: files held in memory, read from archive files or mounted through test hooks,
// listed by kind and path prefix into 56-byte index entries and read by name or path hash. Every byte handed
// out stays valid until the archive is destroyed, also after the file is replaced or unmounted. An archive
// file mounted by path is read again when it has changed on disk, as a module that reads the mounted file
// would see it; the files an archive is opened from are read once, when it is opened.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "standin/common/ozk_file.h"
#include "standin/common/summary_line.h"
#include "standin/ozk/ozk_hooks.h"
#include "standin/ozk/ozk_watch.h"

struct ozk_archive {
    // One state of a file. Revisions lie in the archive's blocks beside their paths and bytes.
    struct revision {
        const char* path; // zero-terminated
        u64 path_length;
        // The bytes handed out, at a 16-byte boundary. A file read where it lies in an archive file's
        // block (`source`, kept to the end) and not at such a boundary there is copied into `room`
        // when it is first read: data stays null until then.
        mutable const u8* data;
        const u8* source;
        u8* room;
        u64 size;
        // Both hashes are worked out when first needed (under the archive's lock), so a file is hashed
        // once however often it is read, and not at all when nobody reads it.
        mutable u64 path_hash;
        mutable u64 content_hash;
        mutable bool path_hashed;
        mutable bool hashed;
        u64 version; // raised by a bump: a changed entry over the same bytes
        u16 kind;
        std::string_view key() const { return {path, path_length}; }
    };
    std::mutex mutex;
    // Calls that read files of this archive, counted under its lock (without a locked instruction of
    // their own: they are the most frequent calls) and read for the statistics without it.
    std::atomic<u64> reads{0};
    // Every file ever mounted, one block per archive file read or file mounted, kept to the end.
    std::vector<std::unique_ptr<u8[]>> blocks;
    // The first-read block (see loaded_file) of the first file the archive was opened from, whose
    // members are read where they lie; given back to the pool when the archive is destroyed. Those of
    // further files are kept among the blocks.
    std::unique_ptr<u8[]> first_read;
    // What the index lists, in path order; each key is the path of a revision above.
    std::map<std::string_view, const revision*, std::less<>> files;
    // Further copies of a path (as from archives layered below), listed only with duplicates.
    std::map<std::string, std::vector<const revision*>, std::less<>> duplicates;
    std::set<std::string, std::less<>> loaded_archives; // archive files mounted by path
    // What identifies one state of a file on disk; all zero when it could not be read. The change
    // time too: a rewrite of the same size can put the modification time back, never the change time.
    struct file_stamp {
        i64 seconds = 0;
        i64 nanoseconds = 0;
        i64 change_seconds = 0;
        i64 change_nanoseconds = 0;
        i64 size = -1;
        u64 inode = 0;
        bool operator==(const file_stamp&) const = default;
    };
    struct mounted_file {
        std::string path;
        file_stamp read;    // the state its members were read from
        file_stamp refused; // a later state that was no archive, not tried again
        std::map<std::string, const revision*, std::less<>> members;
    };
    std::vector<mounted_file> mounted; // archive files mounted by path, in mount order
    // The change count (ozk_watch_changes) at the last check of the mounted files on disk, and
    // whether one of them could not be watched (then every call checks).
    u64 checked_changes = OZK_WATCH_NONE;
    bool unwatched = false;
};

namespace {

// Archives still alive, in address order: every call looks its handle up here, and an archive opened
// and destroyed per save of a listing takes no allocation of its own here. Those still alive when the
// module is unloaded go with it.
struct live_archives {
    std::vector<ozk_archive*> sorted;
    ~live_archives() {
        for (ozk_archive* a : sorted)
            delete a;
    }
    std::vector<ozk_archive*>::iterator find(const ozk_archive* a) {
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), a, std::less<const ozk_archive*>());
        return at != sorted.end() && *at == a ? at : sorted.end();
    }
    bool has(const ozk_archive* a) { return find(a) != sorted.end(); }
    void insert(ozk_archive* a) {
        sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), a, std::less<const ozk_archive*>()), a);
    }
    bool erase(ozk_archive* a) {
        const auto at = find(a);
        if (at == sorted.end()) return false;
        sorted.erase(at);
        return true;
    }
    u64 size() const { return sorted.size(); }
};

std::mutex g_registry_mutex;
live_archives g_live;
std::atomic<u64> g_created, g_mounts, g_index_calls, g_reads, g_archive_files, g_rereads, g_status_checks;

// Blocks for the first read of archive files, and the lists their members' views went into, kept for
// the next file: an archive file that fits one is read in a single call, and opening it allocates
// nothing for that read nor for its views. An archive opened from such a file holds its block until
// it is destroyed.
std::mutex g_first_reads_mutex;
std::vector<std::unique_ptr<u8[]>> g_first_reads;
std::vector<std::vector<ozk_file_view>> g_view_lists;
constexpr u64 KEPT_FIRST_READS = 4;
constexpr u64 KEPT_VIEWS = 1024;

// Keeps a first-read block for the next file while the pool has room (room for all of them was set
// aside when one was taken, so this allocates nothing).
void give_back_first_read(std::unique_ptr<u8[]> block) {
    if (block == nullptr) return;
    std::lock_guard<std::mutex> lock(g_first_reads_mutex);
    if (g_first_reads.size() < KEPT_FIRST_READS) g_first_reads.push_back(std::move(block));
}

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
        give_back_first_read(std::move(first));
        members.clear();
        // The list of a file of many members is not kept: the pool stays small.
        if (members.capacity() == 0 || members.capacity() > KEPT_VIEWS) return;
        std::lock_guard<std::mutex> lock(g_first_reads_mutex);
        if (g_view_lists.size() < KEPT_FIRST_READS) g_view_lists.push_back(std::move(members));
    }
    // The block the members' views point into, which the archive keeps from here on: `bytes`, or the
    // first-read block when the file fitted it.
    std::unique_ptr<u8[]>* holder() { return bytes != nullptr ? &bytes : &first; }
    // False, with a report that ends in `outcome`, when the file is no archive that can be read.
    bool load(const char* path, const char* outcome) {
        {
            std::lock_guard<std::mutex> lock(g_first_reads_mutex);
            // Room for every block and list kept, so that giving one back (in a destructor, or when an
            // archive is destroyed) allocates nothing.
            g_first_reads.reserve(KEPT_FIRST_READS);
            g_view_lists.reserve(KEPT_FIRST_READS);
            if (!g_first_reads.empty()) {
                first = std::move(g_first_reads.back());
                g_first_reads.pop_back();
            }
            if (!g_view_lists.empty()) {
                members = std::move(g_view_lists.back());
                g_view_lists.pop_back();
            }
        }
        if (first == nullptr) first.reset(new u8[OZK_FILE_FIRST_READ]);
        const char* why = "is no archive";
        if (path != nullptr && ozk_file_load_views(path, first.get(), &bytes, &members, &why)) return true;
        sys_printf("ozk: \"%s\" %s; %s\n", path != nullptr ? path : "(null)",
                   path != nullptr ? why : "is no path", outcome);
        return false;
    }
};

// Runs the body of one of the module's functions, whose callers are C: an exception (a block that
// cannot be had) ends the call with `failed` and a report instead of leaving the module.
template <class R, class F> R guarded(const char* call, R failed, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        sys_printf("ozk: %s failed: %s\n", call, e.what());
    } catch (...) {
        sys_printf("ozk: %s failed\n", call);
    }
    return failed;
}

// A handle that this module made and has not destroyed yet, else null.
ozk_archive* live(ozk_archive* archive) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    return g_live.has(archive) ? archive : nullptr;
}

// A file's path hash, worked out when first needed.
u64 path_hash_of(const ozk_archive::revision& r) {
    if (!r.path_hashed) {
        r.path_hash = km_hash(r.path, r.path_length);
        r.path_hashed = true;
    }
    return r.path_hash;
}

// One more read of the archive's files (under its lock).
void count_read(ozk_archive* archive) {
    archive->reads.store(archive->reads.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// A file's bytes at a 16-byte boundary, copied there when first needed (under the archive's lock).
const u8* placed(const ozk_archive::revision& r) {
    if (r.data == nullptr && r.room != nullptr) {
        std::memcpy(r.room, r.source, r.size);
        r.data = r.room;
    }
    return r.data;
}

void fill_entry(archive_index_entry* out, const ozk_archive::revision& r) {
    // The hash of the bytes; a bumped file mixes its version in, so its entry changes. Bytes still to
    // be placed are hashed as they are copied.
    if (!r.hashed) {
        if (r.data == nullptr && r.room != nullptr) {
            r.content_hash = km_hash_copy_s(r.room, r.source, r.size, r.version);
            r.data = r.room;
        } else {
            r.content_hash = km_hash_s(r.data, r.size, r.version);
        }
        r.hashed = true;
    }
    placed(r);
    out->path = r.path;
    out->word1 = 0;
    out->path_hash = path_hash_of(r);
    out->file_type = r.kind; // low 16 bits; byte 26 and above stay 0
    out->content_hash = r.content_hash;
    out->size = r.size;
    out->data = r.data;
}

// A block of revisions of these files, at a given version: the revisions, then room for the files'
// bytes, each at a 16-byte boundary as a block of its own would be (readers cast them to records),
// then their zero-terminated paths. One allocation for a whole archive file: an archive opened to read
// one save makes one for every save of a listing. The bytes are copied into it, or with `in_place`
// (the files' bytes stay where they are while the archive lives) used where they lie when they are at
// such a boundary, else copied at their first read: a save list reads two small members of each save
// and never its preview.
struct revision_block {
    std::unique_ptr<u8[]> bytes;
    ozk_archive::revision* revisions;
};
revision_block make_block(const ozk_file_view* files, u64 count, u64 version, bool in_place = false) {
    const auto rounded = [](u64 n) { return (n + 15) & ~15ull; };
    const auto needs_room = [&](const ozk_file_view& f) {
        return f.size != 0 && (!in_place || ((uintptr_t)f.data & 15) != 0);
    };
    u64 total = rounded(count * sizeof(ozk_archive::revision));
    for (u64 i = 0; i < count; ++i) {
        if (files[i].size > ~0ull - 15) throw std::bad_alloc();
        const u64 room = needs_room(files[i]) ? rounded(files[i].size) : 0;
        if (__builtin_add_overflow(total, room, &total) ||
            __builtin_add_overflow(total, (u64)files[i].path_length + 1, &total))
            throw std::bad_alloc();
    }
    revision_block b{std::unique_ptr<u8[]>(new u8[total != 0 ? total : 1]), nullptr};
    b.revisions = (ozk_archive::revision*)b.bytes.get();
    u8* data = b.bytes.get() + rounded(count * sizeof(ozk_archive::revision));
    char* paths = (char*)data;
    for (u64 i = 0; i < count; ++i)
        paths += needs_room(files[i]) ? rounded(files[i].size) : 0;
    for (u64 i = 0; i < count; ++i) {
        const ozk_file_view& f = files[i];
        const bool room = needs_room(f);
        const bool now = room && !in_place;
        if (now) std::memcpy(data, f.data, f.size);
        std::memcpy(paths, f.path, f.path_length);
        paths[f.path_length] = '\0';
        const u8* at = f.size == 0 ? nullptr : now ? data : room ? nullptr : f.data;
        new (&b.revisions[i]) ozk_archive::revision{paths,
                                                    f.path_length,
                                                    at,
                                                    room && in_place ? f.data : nullptr,
                                                    room && in_place ? data : nullptr,
                                                    f.size,
                                                    0,
                                                    0,
                                                    false,
                                                    false,
                                                    version,
                                                    (u16)f.kind};
        if (room) data += rounded(f.size);
        paths += f.path_length + 1;
    }
    return b;
}

// The live archive a hook mounts a file into, with the file's block; null for the arguments mount
// refuses (no archive, no path or an empty one, no bytes with a size).
ozk_archive* hook_block(ozk_archive* archive, const char* path, u32 kind, const void* bytes, u64 size,
                        revision_block* block) {
    archive = live(archive);
    if (archive == nullptr || path == nullptr || path[0] == '\0' || (bytes == nullptr && size != 0))
        return nullptr;
    const u64 length = std::strlen(path);
    if (length > 0xFFFFFFFFull) throw std::bad_alloc();
    const ozk_file_view file{path, (u32)length, kind, (const u8*)bytes, size};
    *block = make_block(&file, 1, 0);
    return archive;
}

ozk_archive::file_stamp stamp_of(const std::string& path) {
    struct stat st;
    ozk_archive::file_stamp stamp;
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.seconds = st.st_mtim.tv_sec;
    stamp.nanoseconds = st.st_mtim.tv_nsec;
    stamp.change_seconds = st.st_ctim.tv_sec;
    stamp.change_nanoseconds = st.st_ctim.tv_nsec;
    stamp.size = st.st_size;
    stamp.inode = st.st_ino;
    return stamp;
}

// Sets a key's value, adding the key when it is missing. Without the maps' operator[], whose shared
// tag object would be exported as a unique symbol that keeps the module from ever being unloaded.
// One walk down the tree: the place found is the hint the new key goes in at.
template <class Map, class Key> typename Map::mapped_type& put(Map* map, Key&& key) {
    const auto at = map->lower_bound(key);
    if (at != map->end() && !map->key_comp()(key, at->first)) return at->second;
    return map->emplace_hint(at, typename Map::key_type(std::forward<Key>(key)), typename Map::mapped_type())
        ->second;
}

// Lists a block's revisions, each over what is there, and remembers them for a file that is watched.
void list_block(ozk_archive* archive, ozk_archive::mounted_file* file, revision_block b, u64 count) {
    if (count == 0) return;
    archive->blocks.push_back(std::move(b.bytes));
    for (u64 i = 0; i < count; ++i) {
        const ozk_archive::revision* r = &b.revisions[i];
        put(&archive->files, r->key()) = r;
        if (file != nullptr) put(&file->members, r->key()) = r;
    }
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
        if (!read.load(file.path.c_str(), "its members as read before stay")) {
            if (stamp_of(file.path) == now) file.refused = now;
            continue;
        }
        const std::vector<ozk_file_view>& members = read.members;
        if (!(stamp_of(file.path) == now)) continue; // being written: read at a later call
        // The block of the new members whose paths no other file holds is made before anything changes.
        const auto held_here = [&](std::string_view path) {
            const auto held = archive->files.find(path);
            if (held == archive->files.end()) return false;
            const auto own = file.members.find(path);
            return own != file.members.end() && own->second == held->second;
        };
        std::vector<ozk_file_view> free_paths;
        for (const ozk_file_view& m : members) {
            const std::string_view path(m.path, m.path_length);
            if (archive->files.count(path) == 0 || held_here(path)) free_paths.push_back(m);
        }
        revision_block block{};
        if (!free_paths.empty()) block = make_block(free_paths.data(), free_paths.size(), 0);
        for (const auto& [path, r] : file.members) {
            const auto held = archive->files.find(path);
            if (held != archive->files.end() && held->second == r) archive->files.erase(held);
        }
        file.members.clear();
        if (!free_paths.empty()) list_block(archive, &file, std::move(block), free_paths.size());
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

// One read of the file of a live archive that `find` picks (under the archive's lock, after mounted
// files that changed were read again): 1 when there is one, its entry into `out` when given.
template <class Find> u8 read_one(ozk_archive* archive, archive_index_entry* out, Find&& find) {
    archive = live(archive);
    if (archive == nullptr) {
        g_reads++;
        return 0;
    }
    std::lock_guard<std::mutex> lock(archive->mutex);
    count_read(archive);
    refresh_mounted(archive);
    const ozk_archive::revision* r = find(archive);
    if (r == nullptr) return 0;
    if (out != nullptr) fill_entry(out, *r);
    return 1;
}

} // namespace

// ---- the module's functions ----

// An empty archive for the all-zero request; with paths, the members of those archive files (the
// stand-in's own format, standin/common/ozk_file.h), a later file's member over an earlier one's.
// A file that cannot be read, is cut or garbage or too large to hold opens nothing: the whole request
// gets null, with a report. Those files are not watched: such an archive is opened to read a file as
// it is (a save, its preview), and a check of the file on every member read would cost a file status
// call each.
KM_EXPORT ozk_archive* ozk_archive_create(const ozk_archive_create_info* info) {
    return guarded<ozk_archive*>("ozk_archive_create", nullptr, [&]() -> ozk_archive* {
        const u64 count = info != nullptr ? info->path_count : 0;
        if (count != 0 && info->paths == nullptr) return nullptr;
        // One file (a save, its preview) is read without a list of files.
        loaded_file one;
        std::unique_ptr<loaded_file[]> several(count > 1 ? new loaded_file[count] : nullptr);
        loaded_file* files = count > 1 ? several.get() : &one;
        for (u64 i = 0; i < count; ++i)
            if (!files[i].load(info->paths[i], "nothing opened")) return nullptr;
        std::unique_ptr<ozk_archive> archive(new ozk_archive());
        for (u64 i = 0; i < count; ++i) {
            const std::vector<ozk_file_view>& members = files[i].members;
            if (members.empty()) continue;
            std::unique_ptr<u8[]>* held = files[i].holder();
            revision_block block = make_block(members.data(), members.size(), 0, true);
            if (held == &files[i].first && archive->first_read == nullptr)
                archive->first_read = std::move(*held);
            else
                archive->blocks.push_back(std::move(*held));
            list_block(archive.get(), nullptr, std::move(block), members.size());
        }
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        g_live.insert(archive.get());
        g_created++;
        return archive.release();
    });
}

KM_EXPORT void ozk_archive_destroy(ozk_archive* archive) {
    guarded<u8>("ozk_archive_destroy", 0, [&]() -> u8 {
        {
            std::lock_guard<std::mutex> lock(g_registry_mutex);
            if (!g_live.erase(archive)) return 0;
            g_reads += archive->reads.load(std::memory_order_relaxed);
        }
        give_back_first_read(std::move(archive->first_read));
        delete archive;
        return 1;
    });
}

// Mounts the members of archive files by path, each over what is mounted already; the index
// argument only orders the caller's own calls. A file that cannot be read, is cut or garbage or too
// large to hold mounts nothing and is not counted as loaded. 1 when every path was mounted.
KM_EXPORT u8 ozk_archive_add_archives(ozk_archive* archive, const char* const* paths, u64 count, u64) {
    return guarded<u8>("ozk_archive_add_archives", 0, [&]() -> u8 {
        archive = live(archive);
        if (archive == nullptr || (paths == nullptr && count != 0)) return 0;
        u8 all = 1;
        for (u64 i = 0; i < count; ++i) {
            const char* path = paths[i];
            loaded_file read;
            // Watched before it is read, so no change after the read goes unseen.
            const bool watched = path != nullptr && ozk_watch_add(path);
            const ozk_archive::file_stamp stamp =
                path != nullptr ? stamp_of(path) : ozk_archive::file_stamp{};
            if (!read.load(path, "nothing mounted")) {
                all = 0;
                continue;
            }
            revision_block block{};
            if (!read.members.empty()) block = make_block(read.members.data(), read.members.size(), 0);
            std::lock_guard<std::mutex> lock(archive->mutex);
            archive->mounted.push_back({path, stamp, {}, {}});
            archive->unwatched = archive->unwatched || !watched;
            list_block(archive, &archive->mounted.back(), std::move(block), read.members.size());
            archive->loaded_archives.insert(path);
            g_archive_files++;
        }
        return all;
    });
}

// Whether an archive file of exactly that path was mounted into the archive.
KM_EXPORT u8 ozk_archive_is_loaded(ozk_archive* archive, const char* path) {
    return guarded<u8>("ozk_archive_is_loaded", 0, [&]() -> u8 {
        archive = live(archive);
        if (archive == nullptr || path == nullptr) return 0;
        std::lock_guard<std::mutex> lock(archive->mutex);
        return archive->loaded_archives.count(path) != 0 ? 1 : 0;
    });
}

// The number of files of that kind whose path begins with the directory text ("" or null: all);
// with an array, the first min(count, capacity) of them in path order.
KM_EXPORT u64 ozk_archive_index_directory(ozk_archive* archive, const char* directory, u32 kind,
                                          archive_index_entry* out, u64 capacity) {
    return guarded<u64>("ozk_archive_index_directory", 0,
                        [&] { return index_directory(archive, directory, kind, out, capacity, false); });
}

// As above, and after each file its further copies, in the order they were mounted.
KM_EXPORT u64 ozk_archive_index_directory_with_dupes(ozk_archive* archive, const char* directory, u32 kind,
                                                     archive_index_entry* out, u64 capacity) {
    return guarded<u64>("ozk_archive_index_directory_with_dupes", 0,
                        [&] { return index_directory(archive, directory, kind, out, capacity, true); });
}

KM_EXPORT u8 ozk_archive_access_file(ozk_archive* archive, const char* path, archive_index_entry* out) {
    return guarded<u8>("ozk_archive_access_file", 0, [&] {
        return read_one(archive, out, [&](const ozk_archive* a) -> const ozk_archive::revision* {
            // The path's length is taken once, not at every step down the tree.
            const auto it = path != nullptr ? a->files.find(std::string_view(path)) : a->files.end();
            return it != a->files.end() ? it->second : nullptr;
        });
    });
}

KM_EXPORT u8 ozk_archive_access_file_by_hash(ozk_archive* archive, u64 path_hash, archive_index_entry* out) {
    return guarded<u8>("ozk_archive_access_file_by_hash", 0, [&] {
        return read_one(archive, out, [&](const ozk_archive* a) -> const ozk_archive::revision* {
            for (const auto& [path, r] : a->files)
                if (path_hash_of(*r) == path_hash) return r;
            return nullptr;
        });
    });
}

// ---- hooks for tests and the game stand-in ----

KM_EXPORT u8 standin_ozk_mount(ozk_archive* archive, const char* path, u32 kind, const void* bytes,
                               u64 size) {
    return guarded<u8>("standin_ozk_mount", 0, [&]() -> u8 {
        revision_block block{};
        archive = hook_block(archive, path, kind, bytes, size, &block);
        if (archive == nullptr) return 0;
        std::lock_guard<std::mutex> lock(archive->mutex);
        list_block(archive, nullptr, std::move(block), 1);
        g_mounts++;
        return 1;
    });
}

KM_EXPORT u8 standin_ozk_unmount(ozk_archive* archive, const char* path) {
    return guarded<u8>("standin_ozk_unmount", 0, [&]() -> u8 {
        archive = live(archive);
        if (archive == nullptr || path == nullptr) return 0;
        std::lock_guard<std::mutex> lock(archive->mutex);
        const auto copies = archive->duplicates.find(path);
        if (copies != archive->duplicates.end()) archive->duplicates.erase(copies);
        const auto it = archive->files.find(path);
        if (it == archive->files.end()) return 0;
        archive->files.erase(it);
        return 1;
    });
}

// Adds a further copy of a mounted path: 1 on success, 0 when the path is not mounted (or for the
// arguments mount refuses).
KM_EXPORT u8 standin_ozk_mount_duplicate(ozk_archive* archive, const char* path, u32 kind, const void* bytes,
                                         u64 size) {
    return guarded<u8>("standin_ozk_mount_duplicate", 0, [&]() -> u8 {
        revision_block block{};
        archive = hook_block(archive, path, kind, bytes, size, &block);
        if (archive == nullptr) return 0;
        std::lock_guard<std::mutex> lock(archive->mutex);
        if (archive->files.count(path) == 0) return 0;
        const ozk_archive::revision* copy = block.revisions;
        archive->blocks.push_back(std::move(block.bytes));
        put(&archive->duplicates, path).push_back(copy);
        g_mounts++;
        return 1;
    });
}

// Marks a mounted file as changed without changing its bytes: its entry gets a new content hash
// (word 4). Returns the file's new version (1 for the first bump), 0 when the path is not mounted.
KM_EXPORT u64 standin_ozk_bump(ozk_archive* archive, const char* path) {
    return guarded<u64>("standin_ozk_bump", 0, [&]() -> u64 {
        archive = live(archive);
        if (archive == nullptr || path == nullptr) return 0;
        std::lock_guard<std::mutex> lock(archive->mutex);
        const auto it = archive->files.find(path);
        if (it == archive->files.end()) return 0;
        const ozk_archive::revision& old = *it->second;
        const ozk_file_view file{old.path, (u32)old.path_length, old.kind, placed(old), old.size};
        revision_block block = make_block(&file, 1, old.version + 1);
        archive->blocks.push_back(std::move(block.bytes));
        it->second = block.revisions;
        return block.revisions->version;
    });
}

KM_EXPORT u64 standin_ozk_file_count(ozk_archive* archive) {
    return guarded<u64>("standin_ozk_file_count", 0, [&]() -> u64 {
        archive = live(archive);
        if (archive == nullptr) return 0;
        std::lock_guard<std::mutex> lock(archive->mutex);
        return archive->files.size();
    });
}

KM_EXPORT void standin_ozk_stats_get(standin_ozk_stats* out) {
    guarded<u8>("standin_ozk_stats_get", 0, [&]() -> u8 {
        ozk_archive_stats(out);
        return 1;
    });
}

bool ozk_archive_stats(standin_ozk_stats* out, bool at_bound) {
    const standin_summary_lock lock(g_registry_mutex, at_bound);
    if (!lock.held()) return false;
    out->archives_created = g_created;
    out->archives_live = g_live.size();
    out->mounts = g_mounts;
    out->index_calls = g_index_calls;
    out->reads = g_reads;
    for (const ozk_archive* a : g_live.sorted)
        out->reads += a->reads.load(std::memory_order_relaxed);
    out->archive_files = g_archive_files;
    out->rereads = g_rereads;
    out->status_checks = g_status_checks;
    return true;
}
