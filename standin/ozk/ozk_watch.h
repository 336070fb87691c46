// Change notices for the paths of mounted archive files: an archive reads its files' status on disk
// again only after something on one of those paths may have changed, rather than at every index or
// read call (a status call per mounted file each time).
#pragma once

#include <string>

#include "km_sys/types.h"

// What ozk_watch_changes returns when paths cannot be watched at all: check every time.
constexpr u64 OZK_WATCH_NONE = ~0ull;

// Watches the file at `path` and every folder on its way (from the current folder for a relative
// path): a change of the file, or an entry of that name made, removed or renamed in any of those
// folders, counts, and so does any mount or unmount. False when it cannot be watched (a path through
// a link, or a file that is a mount point, among others); the caller then checks that path every time.
bool ozk_watch_add(const std::string& path);

// The number of changes counted so far, after taking in what has been reported; OZK_WATCH_NONE when
// nothing can be watched. A change made before the call is counted by it.
u64 ozk_watch_changes();
