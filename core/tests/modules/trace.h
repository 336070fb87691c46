// Test modules append one line per event to the file named by KM_TEST_TRACE, so a test (or a boot
// run in another process) can read back the order of calls across modules.
#pragma once

#include <cstdarg>
#include <cstdlib>

#include "km_sys/filesystem.h"
#include "km_sys/format.h"

inline void trace_record(const char* format, ...) {
    const char* path = std::getenv("KM_TEST_TRACE");
    if (path == nullptr || path[0] == 0) return;
    char line[512];
    va_list args;
    va_start(args, format);
    u64 n = sys_vsnprintf(line, sizeof(line) - 2, format, args);
    va_end(args);
    line[n++] = '\n';
    line[n] = 0;
    filesystem_file* file = filesystem_file_create(path, FILESYSTEM_MODE_APPEND, FILESYSTEM_BASE_NONE);
    if (file == nullptr) return;
    filesystem_file_write(file, line, n);
    filesystem_file_destroy(file);
}
