// The archive monitor: the facilitator's part that keeps the game's archive in step with archive
// files on disk. A refresh finds the watched files in the roots, copies each changed one to a new
// numbered file under "temp_archives/" (the main archive "game.ozk" over its own name in the
// working directory), mounts what is not mounted yet and tells every listener before (phase 1)
// and after (phase 0). Paths are relative to the current directory.
#pragma once

#include "core/small_string.h"
#include "facilitator/facilitator.h"
#include "km_sys/types.h"

constexpr u64 OZK_MONITOR_PATH_SIZE = 1024;
constexpr u64 OZK_MONITOR_NOT_SEEN = ~0ull;

struct ozk_monitor_entry {
    small_string name; // file name without a folder, matched byte for byte
    u8 optional;       // may be missing: mounted only when its path exists, never reported
    u64 last_modified; // write time at the last refresh; OZK_MONITOR_NOT_SEEN before the first
    u64 copy_counter;  // numbered copies made so far
    char last_copy_path[OZK_MONITOR_PATH_SIZE]; // where it is mounted from; first its plain name
};
static_assert(offsetof(ozk_monitor_entry, optional) == 20);
static_assert(offsetof(ozk_monitor_entry, last_modified) == 24);
static_assert(offsetof(ozk_monitor_entry, last_copy_path) == 40);

// Clears the monitor's part of the object and makes its empty archive; the host calls it first.
facilitator_gamecore* ozk_monitor_init(facilitator_gamecore* f);
// Adds a folder to search (a '/' is appended when missing); a root already listed is not added.
void ozk_monitor_add_root(facilitator_gamecore* f, const char* directory);
// Watches the named archives (names already watched keep their entry); refreshes when any was added.
void ozk_monitor_add_archives(facilitator_gamecore* f, const char* const* names, const u8* optional_flags,
                              u64 count);
void ozk_monitor_refresh(facilitator_gamecore* f);
