// Test hooks of the ozk stand-in's in-memory archive, and what they read back. Files are mounted
// by path with a file-type id and their bytes (copied); the index hands out 56-byte entries
// (archive_index_entry) that point into those copies.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct standin_ozk_stats {
    u64 archives_created;
    u64 archives_live;
    u64 mounts;
    u64 index_calls;
    u64 reads;         // access_file and access_file_by_hash
    u64 archive_files; // archive files mounted by ozk_archive_add_archives
    u64 rereads;       // mounted archive files read again after they changed
    u64 status_checks; // mounted archive files whose status on disk was read to find changes
};

extern "C" {
// Mounts (or replaces) one file: 1 on success, 0 for a null archive, an empty path or null bytes
// with a size. A replaced file's old bytes stay readable until the archive is destroyed, since
// holders of earlier index entries may still read them.
typedef u8 standin_ozk_mount_fn(ozk_archive* archive, const char* path, u32 kind, const void* bytes,
                                u64 size);
// Takes a file out of the index (its bytes stay readable until the archive is destroyed).
typedef u8 standin_ozk_unmount_fn(ozk_archive* archive, const char* path);
// Adds a further copy of a mounted path, listed only by the index with duplicates (after the file,
// in mount order); 0 when the path is not mounted.
typedef u8 standin_ozk_mount_duplicate_fn(ozk_archive* archive, const char* path, u32 kind, const void* bytes,
                                          u64 size);
// Gives a mounted file a new version over the same bytes, so its entry's content hash (word 4)
// changes; the new version, or 0 when the path is not mounted.
typedef u64 standin_ozk_bump_fn(ozk_archive* archive, const char* path);
typedef u64 standin_ozk_file_count_fn(ozk_archive* archive);
typedef void standin_ozk_stats_get_fn(standin_ozk_stats* out);
// 1 when every change to files on the file system of `path` is noticed; mounted files elsewhere
// are checked on disk at every call.
typedef u8 standin_ozk_changes_noticed_fn(const char* path);
// 1: ozk_access_stringtable hands tables out as their header says, without checking them.
typedef void standin_ozk_set_stringtable_unchecked_fn(u8 unchecked);
}

// The archive half of the summary line (ozk.cpp prints it); with `at_bound`
// (standin/common/summary_line.h) false when the registry's lock could not be had.
bool ozk_archive_stats(standin_ozk_stats* out, bool at_bound = false);
