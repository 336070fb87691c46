// Session cache files: bytes that are expensive to make (the pipeline cache, compiled script
// bitcode), kept in the session folder under "cache/<kind>/<name>" together with the identity of
// every source they were made from. A file is taken up again only when it was written completely
// and the caller's sources are exactly the recorded ones.
//
// File, all integers u64 little-endian:
//   completion marker (all ones: complete), N, N records of {word 2, word 5, word 4} sorted
//   ascending, P, then P payload bytes; nothing after them. A file is written beside the old one
//   and replaces it only once whole; a marker of 0 (a file cut while written in place) is not taken.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/filesystem.h"
#include "km_sys/types.h"

// A source as the caller describes it: an archive index entry. Only words 2, 4 and 5 (path hash,
// content hash, size) identify it.
typedef archive_index_entry session_cache_source;

struct session_cache_record {
    u64 path_hash;    // word 2
    u64 size;         // word 5
    u64 content_hash; // word 4
};
static_assert(sizeof(session_cache_record) == 24);

constexpr u64 SESSION_CACHE_COMPLETE = ~0ull;
constexpr u64 SESSION_CACHE_PATH_SIZE = FILESYSTEM_PATH_SIZE;

// Writes the file: 1 once every byte is written and the new file has replaced the old one; 0 when
// it cannot be created or a write fails (the previous file, if any, is then kept as it was).
u8 session_cache_save(const session_cache_source* sources, u64 source_count, const char* kind,
                      const char* name, const u8* payload, u64 payload_size);
// 1 and the payload in `out` only for a complete file made from exactly these sources (in any
// order) whose payload has exactly the recorded size; otherwise 0 (`out` is resized only once the
// file has passed every test but the payload read itself).
u8 session_cache_load(const session_cache_source* sources, u64 source_count, const char* kind,
                      const char* name, core_array<u8>* out);
// The record list of a complete file, `out` resized to N; 0 for a missing, incomplete or cut file,
// or one whose N does not fit its size.
u8 session_cache_read_sources(const char* kind, const char* name, core_array<session_cache_record>* out);
// One read of the whole file for a caller that matches the records itself: 1 and the records as
// session_cache_read_sources gives them; `payload_whole` is set when the payload has exactly the
// recorded size, and `payload` then holds it (otherwise it is emptied).
u8 session_cache_read_file(const char* kind, const char* name, core_array<session_cache_record>* records,
                           core_array<u8>* payload, u8* payload_whole);
// 1 when the sources, in any order, are exactly the records (as a load compares them).
u8 session_cache_records_match(const session_cache_source* sources, u64 source_count,
                               const session_cache_record* records, u64 record_count);
// "<session folder>cache/<kind>/<name>" without a trailing '/'; 0 (and an empty text, with a log
// line) when the session folder is unknown or the path does not fit.
u8 session_cache_path(const char* kind, const char* name, char* out, u64 out_size);

// The two above over a list of source ranges, joined in order.
u8 session_cache_write(const session_cache_source* const* ranges, const u64* range_counts, u64 range_count,
                       const char* kind, const char* name, const u8* payload, u64 payload_size);
u8 session_cache_read_validated(const session_cache_source* const* ranges, const u64* range_counts,
                                u64 range_count, const char* kind, const char* name, core_array<u8>* out);

// Sorts sources ascending by word 2, then word 5, then word 4, as the file's records are ordered.
void session_cache_sort_sources(session_cache_source* sources, u64 count);
