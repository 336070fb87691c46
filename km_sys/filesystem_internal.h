// Path and copy helpers the file code shares with the listing and mirror code; inside km_sys only.
#pragma once

#include <unistd.h>

#include <string>

#include "km_sys/types.h"

// A descriptor closed when it goes out of scope, an exception's way out included.
struct open_fd {
    int fd;
    explicit open_fd(int f) : fd(f) {}
    open_fd(open_fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    ~open_fd() {
        if (fd >= 0) close(fd);
    }
    open_fd(const open_fd&) = delete;
    open_fd& operator=(const open_fd&) = delete;
};

void km_fs_slashes_forward(std::string& s);
// The executable's folder, with its trailing '/'.
bool km_fs_exe_dir(std::string& out);
// Copies a regular file through a temporary sibling, holes kept as holes; keep_times copies the
// modification time.
bool km_fs_copy_file(const char* destination, const char* source, bool overwrite, bool keep_times);
// The same for an open source file, into `destination` inside the open folder `folder` (a path
// when folder is AT_FDCWD).
bool km_fs_copy_open(int in, int folder, const char* destination, bool overwrite, bool keep_times);

// For tests: called with a folder's path each time the mirror or the listing has read that
// folder's names and before it acts on them, so a test can change the tree at that very moment
// (the listing names a folder as it lists it, ending in '/'). Null (the default) calls nothing.
typedef void (*km_fs_mirror_listed_hook)(const char* folder, void* context);
KM_SYS_API void km_fs_set_mirror_listed_hook(km_fs_mirror_listed_hook hook, void* context);
