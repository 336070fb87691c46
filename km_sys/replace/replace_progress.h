// The file replaces in flight in the process and whether their bytes still move, for the shut-down:
// it waits for a file still being written rather than cut it, and names one that stopped. One
// record per process, in km_sys, while each module that writes files has its own copy of the file
// replace.
#pragma once

#include "km_sys/types.h"

// Kept by the file replace: its temporary file, open as `fd`, was made for `target`; bytes reached
// it or it was synced; it was closed (given its name, or given up). Calls for a descriptor that is
// not in flight are passed over.
KM_SYS_API void km_replace_progress_begin(int fd, const char* target);
KM_SYS_API void km_replace_progress_moved(int fd);
KM_SYS_API void km_replace_progress_end(int fd);

// The shut-down's look, `step_ms` of the looking thread's own time after its last one: a replace
// that moved since then has been quiet for none of it, one that did not for that much longer.
// Returns how many are in flight, and in `ended` (if not null) how many have ended in the process
// so far: one that ended since the last look moved too.
KM_SYS_API u32 km_replace_progress_watch(u64 step_ms, u64* ended);
// How many times, in the process so far, the bytes of a replace in flight moved or one ended: a
// number that changes while any write moves. Read without a lock, so a thread that must not wait
// (the end guard) can tell a write that still moves from one that stopped.
KM_SYS_API u64 km_replace_progress_moves();
// The replace in flight at `index` (in the order they began): its target, cut to fit `capacity`
// (with its terminator), and how long it has been quiet. False past the last one.
KM_SYS_API bool km_replace_progress_entry(u32 index, char* target, u64 capacity, u64* quiet_ms);

// A file written under a name of its own and given the name its user knows only once whole (a
// screenshot): while `target` is named so, a replace that begins for it has `name` for its target
// here, so the shut-down names the file the user would look for. A null `name` forgets `target`.
KM_SYS_API void km_replace_progress_name(const char* target, const char* name);
// The shut-down's end, once it waits no more: takes the first replace still in flight out of the
// record and removes the temporary file it made, where that name still leads to that file, so a
// process that ends while the writer is stalled leaves nothing of it (should the writer go on, its
// commit fails). Its target and quiet time as km_replace_progress_entry gives them; false when
// none is in flight.
KM_SYS_API bool km_replace_progress_give_up(char* target, u64 capacity, u64* quiet_ms);
