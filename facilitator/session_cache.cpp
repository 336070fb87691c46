#include "facilitator/session_cache.h"

#include <cerrno>
#include <cstring>

#include "km_sys/filesystem.h"
#include "km_sys/print.h"
#include "km_sys/replace/file_replace.h"

namespace {

// Up to this many sources are sorted in place without a heap block.
typedef small_vector<session_cache_source, 128> source_list;

bool less(const session_cache_source& a, const session_cache_source& b) {
    if (a.path_hash != b.path_hash) return a.path_hash < b.path_hash;
    if (a.size != b.size) return a.size < b.size;
    return a.content_hash < b.content_hash;
}

void swap(session_cache_source* a, session_cache_source* b) {
    const session_cache_source t = *a;
    *a = *b;
    *b = t;
}

// Quicksort with the middle element as pivot. The smaller side recurses and the larger one loops,
// so the depth stays logarithmic whatever the order of the input.
void sort_range(session_cache_source* first, u64 n) {
    while (n > 1) {
        swap(&first[0], &first[(n - 1) / 2]);
        u64 last_small = 0;
        for (u64 i = 1; i < n; ++i) {
            if (less(first[i], first[0])) swap(&first[++last_small], &first[i]);
        }
        swap(&first[0], &first[last_small]);
        const u64 before = last_small;
        const u64 after = n - last_small - 1;
        if (before < after) {
            sort_range(first, before);
            first += last_small + 1;
            n = after;
        } else {
            sort_range(first + last_small + 1, after);
            n = before;
        }
    }
}

u64 total_count(const u64* range_counts, u64 range_count) {
    u64 total = 0;
    for (u64 i = 0; i < range_count; ++i)
        total += range_counts[i];
    return total;
}

// The joined ranges, sorted. False when they cannot be held (more than a u32 count).
bool gather_sorted(const session_cache_source* const* ranges, const u64* range_counts, u64 range_count,
                   source_list* out) {
    small_vector_init(out);
    const u64 total = total_count(range_counts, range_count);
    if (total > 0xFFFFFFFFull) return false;
    small_vector_reserve(out, (u32)total);
    for (u64 r = 0; r < range_count; ++r) {
        for (u64 i = 0; i < range_counts[r]; ++i)
            small_vector_push(out, &ranges[r][i]);
    }
    session_cache_sort_sources(small_vector_data(out), small_vector_size(out));
    return true;
}

session_cache_record record_of(const session_cache_source& s) {
    return {s.path_hash, s.size, s.content_hash};
}

bool read_u64(filesystem_file* f, u64* out) {
    return filesystem_file_read(f, out, sizeof(*out)) == sizeof(*out);
}

bool append(char* out, u64 out_size, u64* at, const char* text) {
    const u64 n = std::strlen(text);
    if (n >= out_size - *at) return false;
    std::memcpy(out + *at, text, n + 1);
    *at += n;
    return true;
}

filesystem_file* open_cache(const char* kind, const char* name, i32 mode) {
    char path[SESSION_CACHE_PATH_SIZE];
    if (!session_cache_path(kind, name, path, sizeof(path))) return nullptr;
    return filesystem_file_create(path, mode, FILESYSTEM_BASE_NONE);
}

// The whole file in `bytes`, its count the file's size: read until a read comes back short, so
// the size comes from what was read and no seek is needed. False when the file cannot be opened
// or does not fit a byte array.
bool read_whole(const char* kind, const char* name, core_array<u8>* bytes) {
    bytes->count = 0;
    filesystem_file* f = open_cache(kind, name, FILESYSTEM_MODE_READ);
    if (f == nullptr) return false;
    bool ok = true;
    for (;;) {
        if (bytes->count == bytes->capacity) {
            if (bytes->count == 0xFFFFFFFFu) {
                ok = false;
                break;
            }
            core_array_reserve(bytes, bytes->count < 4096 ? 4096u : bytes->count + 1);
        }
        const u64 room = bytes->capacity - bytes->count;
        const u64 got = filesystem_file_read(f, bytes->data + bytes->count, room);
        bytes->count += (u32)got;
        if (got < room) break;
    }
    filesystem_file_destroy(f);
    if (!ok) bytes->count = 0;
    return ok;
}

} // namespace

u8 session_cache_path(const char* kind, const char* name, char* out, u64 out_size) {
    if (out == nullptr || out_size == 0) return 0;
    out[0] = 0;
    const u32 room = out_size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)out_size;
    const i32 n = filesystem_get_session_path(out, room);
    u64 at = n > 0 ? (u64)n : 0;
    if (n <= 0 || !append(out, room, &at, "cache/") || !append(out, room, &at, kind != nullptr ? kind : "") ||
        !append(out, room, &at, "/") || !append(out, room, &at, name != nullptr ? name : "")) {
        // A cut path would name another file: no cache rather than that.
        out[0] = 0;
        KM_LOG("FACILITATOR", "FACILITATOR", "Session cache not kept, %s: %s/%s\n",
               n == 0 ? "no session folder" : "its path is too long", kind != nullptr ? kind : "",
               name != nullptr ? name : "");
        return 0;
    }
    if (out[at - 1] == '/') out[at - 1] = 0;
    return 1;
}

void session_cache_sort_sources(session_cache_source* sources, u64 count) {
    sort_range(sources, count);
}

u8 session_cache_write(const session_cache_source* const* ranges, const u64* range_counts, u64 range_count,
                       const char* kind, const char* name, const u8* payload, u64 payload_size) {
    if (payload == nullptr && payload_size != 0) return 0;
    char path[SESSION_CACHE_PATH_SIZE];
    if (!session_cache_path(kind, name, path, sizeof(path))) return 0;
    // A new file beside the old one that replaces it only once whole: a failed save keeps the last
    // good cache. It never shows under its name unfinished, so it is marked complete from the start.
    // The reason said is the errno of the step that failed: later steps (putting things back) set
    // their own. The folders are made first, so that a folder that cannot be made says why rather
    // than the missing folder the file's creation then finds.
    km_file_replace file;
    source_list sorted;
    small_vector_init(&sorted);
    i32 reason = filesystem_create_directories_checked(path);
    const auto step = [&reason](bool done) {
        if (!done && reason == 0) reason = errno != 0 ? errno : EIO;
        return done;
    };
    errno = 0;
    bool ok = reason == 0 && step(km_file_replace_open(&file, path));
    if (ok && !gather_sorted(ranges, range_counts, range_count, &sorted)) {
        reason = EOVERFLOW; // more sources than a file's count holds
        ok = false;
    }
    const u64 n = small_vector_size(&sorted);
    ok = ok && step(km_file_replace_write(&file, &SESSION_CACHE_COMPLETE, 8)) &&
         step(km_file_replace_write(&file, &n, 8));
    const session_cache_source* s = small_vector_data(&sorted);
    for (u64 i = 0; ok && i < n; ++i) {
        const session_cache_record r = record_of(s[i]);
        ok = step(km_file_replace_write(&file, &r, sizeof(r)));
    }
    ok = ok && step(km_file_replace_write(&file, &payload_size, 8)) &&
         (payload_size == 0 || step(km_file_replace_write(&file, payload, payload_size)));
    if (ok)
        ok = step(km_file_replace_commit(&file));
    else
        km_file_replace_abandon(&file);
    // Said with the system's reason: a folder that cannot be made or written, a full disk, a file
    // where a folder should be, or a path near the system's limit, whose folder takes the file's
    // name but not the temporary one beside it.
    if (!ok) {
        KM_LOG("FACILITATOR", "FACILITATOR",
               "Session cache not kept, its file could not be written (%s): %s/%s\n", std::strerror(reason),
               kind != nullptr ? kind : "", name != nullptr ? name : "");
    }
    small_vector_destroy(&sorted);
    return ok ? 1 : 0;
}

u8 session_cache_read_validated(const session_cache_source* const* ranges, const u64* range_counts,
                                u64 range_count, const char* kind, const char* name, core_array<u8>* out) {
    filesystem_file* f = open_cache(kind, name, FILESYSTEM_MODE_READ);
    if (f == nullptr) return 0;
    u64 marker = 0, n = 0, payload_size = 0;
    bool ok = read_u64(f, &marker) && marker == SESSION_CACHE_COMPLETE && read_u64(f, &n) &&
              n == total_count(range_counts, range_count);
    source_list sorted;
    small_vector_init(&sorted);
    ok = ok && gather_sorted(ranges, range_counts, range_count, &sorted);
    const session_cache_source* s = small_vector_data(&sorted);
    for (u64 i = 0; ok && i < n; ++i) {
        session_cache_record stored;
        const session_cache_record wanted = record_of(s[i]);
        ok = filesystem_file_read(f, &stored, sizeof(stored)) == sizeof(stored) &&
             std::memcmp(&stored, &wanted, sizeof(stored)) == 0;
    }
    ok = ok && read_u64(f, &payload_size) && payload_size <= 0xFFFFFFFFull;
    if (ok) {
        const i64 position = filesystem_file_tell(f);
        ok = position >= 0 && filesystem_file_size(f) - (u64)position == payload_size;
    }
    if (ok) {
        // The payload is read straight over the new bytes; only what a short read left is zeroed.
        core_array_reserve(out, (u32)payload_size);
        const u64 got = payload_size == 0 ? 0 : filesystem_file_read(f, out->data, payload_size);
        if (got < payload_size) std::memset(out->data + got, 0, payload_size - got);
        out->count = (u32)payload_size;
        ok = got == payload_size;
    }
    filesystem_file_destroy(f);
    small_vector_destroy(&sorted);
    return ok ? 1 : 0;
}

u8 session_cache_save(const session_cache_source* sources, u64 source_count, const char* kind,
                      const char* name, const u8* payload, u64 payload_size) {
    if (sources == nullptr && source_count != 0) return 0;
    return session_cache_write(&sources, &source_count, 1, kind, name, payload, payload_size);
}

u8 session_cache_load(const session_cache_source* sources, u64 source_count, const char* kind,
                      const char* name, core_array<u8>* out) {
    if (sources == nullptr && source_count != 0) return 0;
    return session_cache_read_validated(&sources, &source_count, 1, kind, name, out);
}

u8 session_cache_read_sources(const char* kind, const char* name, core_array<session_cache_record>* out) {
    filesystem_file* f = open_cache(kind, name, FILESYSTEM_MODE_READ);
    if (f == nullptr) return 0;
    u64 marker = 0, n = 0;
    bool ok = read_u64(f, &marker) && marker == SESSION_CACHE_COMPLETE && read_u64(f, &n);
    // The count comes from the file: it must fit the bytes behind it before anything is sized by it.
    const u64 size = filesystem_file_size(f);
    ok = ok && size >= 16 && n <= (size - 16) / sizeof(session_cache_record) && n <= 0xFFFFFFFFull;
    if (ok) {
        core_array_resize(out, (u32)n);
        const u64 bytes = n * sizeof(session_cache_record);
        ok = n == 0 || filesystem_file_read(f, out->data, bytes) == bytes;
    }
    filesystem_file_destroy(f);
    return ok ? 1 : 0;
}

u8 session_cache_read_file(const char* kind, const char* name, core_array<session_cache_record>* records,
                           core_array<u8>* payload, u8* payload_whole) {
    *payload_whole = 0;
    if (!read_whole(kind, name, payload)) return 0;
    const u64 size = payload->count;
    u64 marker = 0, n = 0, payload_size = 0;
    if (size >= 16) {
        std::memcpy(&marker, payload->data, 8);
        std::memcpy(&n, payload->data + 8, 8);
    }
    // The count comes from the file: it must fit the bytes behind it before anything is sized by it.
    if (size < 16 || marker != SESSION_CACHE_COMPLETE || n > (size - 16) / sizeof(session_cache_record)) {
        payload->count = 0;
        return 0;
    }
    core_array_resize(records, (u32)n);
    const u64 records_end = 16 + n * sizeof(session_cache_record);
    if (n != 0) std::memcpy((void*)records->data, payload->data + 16, n * sizeof(session_cache_record));
    if (size - records_end >= 8) std::memcpy(&payload_size, payload->data + records_end, 8);
    // Nothing may follow the payload, and none of it may be missing.
    if (size - records_end >= 8 && size - records_end - 8 == payload_size) {
        std::memmove(payload->data, payload->data + records_end + 8, payload_size);
        payload->count = (u32)payload_size;
        *payload_whole = 1;
    } else {
        payload->count = 0;
    }
    return 1;
}

u8 session_cache_records_match(const session_cache_source* sources, u64 source_count,
                               const session_cache_record* records, u64 record_count) {
    if (source_count != record_count || (sources == nullptr && source_count != 0)) return 0;
    source_list sorted;
    bool ok = gather_sorted(&sources, &source_count, 1, &sorted);
    const session_cache_source* s = small_vector_data(&sorted);
    for (u64 i = 0; ok && i < record_count; ++i) {
        const session_cache_record wanted = record_of(s[i]);
        ok = std::memcmp(&records[i], &wanted, sizeof(wanted)) == 0;
    }
    small_vector_destroy(&sorted);
    return ok ? 1 : 0;
}
