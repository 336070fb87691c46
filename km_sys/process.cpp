// Argument store, console, error text, exit, machine id, links, debugger test, UTF-16 text.
#include "km_sys/process.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "km_sys/print.h"
#include "km_sys/process_internal.h"
#include "km_sys/text.h"

namespace {

i32 g_argc;
char** g_argv;
char g_last_error[8192];

// Reads the first line of a small text file, without surrounding white space.
bool read_first_line(const char* path, char* out, u64 capacity) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n;
    do
        n = read(fd, out, capacity - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    out[n] = 0;
    char* end = strpbrk(out, "\r\n");
    if (end) *end = 0;
    char* begin = out;
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    u64 len = strlen(begin);
    while (len && (begin[len - 1] == ' ' || begin[len - 1] == '\t'))
        begin[--len] = 0;
    memmove(out, begin, len + 1);
    return len != 0;
}

} // namespace

void sys_set_argc_argv(i32 argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
}

u32 sys_get_argc_argv(u32* argc, char*** argv) {
    if (argc) *argc = (u32)g_argc;
    if (argv) *argv = g_argv;
    return (u32)g_argc;
}

// The process keeps whatever terminal it was started from: nothing to attach or detach.
bool sys_attach_to_console(void) {
    return true;
}

i32 sys_detach_from_console(void) {
    return 1;
}

const char* sys_get_last_error(void) {
    int code = errno;
    char text[512];
    const char* message = strerror_r(code, text, sizeof text);
    snprintf(g_last_error, sizeof g_last_error, "%s\n", message ? message : "Unknown error");
    errno = code;
    return g_last_error;
}

void sys_exit(i32 code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    sys_vperrorf(format, args);
    va_end(args);
    sys_perrorf("\n");
    // Sinks may write through buffered streams (the log file): flush them, then leave without
    // running static destructors that other threads may still be using.
    fflush(nullptr);
    _exit(code);
}

u64 sys_get_machine_guid(char* buffer, u64 capacity) {
    if (!buffer || capacity == 0) return 0;
    char id[1025];
    if (!read_first_line("/etc/machine-id", id, sizeof id) &&
        !read_first_line("/var/lib/dbus/machine-id", id, sizeof id))
        strcpy(id, SYS_MACHINE_GUID_FALLBACK);
    return sys_strncpy(buffer, id, capacity);
}

void sys_open_url(const char* url) {
    if (!url || !*url) return;
    // A cut link would open something else; over-long texts are not opened at all.
    if (strlen(url) > 4095) return;
    char program[] = "xdg-open";
    // The text is handed over as one argument, exactly as given: no variable expansion. Like the
    // desktop shell this returns at once: the handler may run as long as the program it opens.
    char* argv[3] = {program, const_cast<char*>(url), nullptr};
    km_sys_spawn_detached(argv);
}

i32 sys_windows_wide_to_utf8(char* dst, u64 capacity, const char16_t* src) {
    if (!dst || !src) return 0;
    u64 out = 0;
    for (const char16_t* p = src;; ++p) {
        u32 c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            u32 low = p[1];
            if (low < 0xDC00 || low > 0xDFFF) goto fail;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            goto fail;
        }
        u8 bytes[4];
        u32 n;
        if (c < 0x80)
            bytes[0] = (u8)c, n = 1;
        else if (c < 0x800)
            bytes[0] = (u8)(0xC0 | (c >> 6)), bytes[1] = (u8)(0x80 | (c & 0x3F)), n = 2;
        else if (c < 0x10000)
            bytes[0] = (u8)(0xE0 | (c >> 12)), bytes[1] = (u8)(0x80 | ((c >> 6) & 0x3F)),
            bytes[2] = (u8)(0x80 | (c & 0x3F)), n = 3;
        else
            bytes[0] = (u8)(0xF0 | (c >> 18)), bytes[1] = (u8)(0x80 | ((c >> 12) & 0x3F)),
            bytes[2] = (u8)(0x80 | ((c >> 6) & 0x3F)), bytes[3] = (u8)(0x80 | (c & 0x3F)), n = 4;
        if (out + n > capacity || out + n > (u64)INT32_MAX) goto fail;
        memcpy(dst + out, bytes, n);
        out += n;
        if (c == 0) return (i32)out;
    }
fail:
    // Every failure leaves the empty text, never a cut or unterminated one.
    if (capacity) dst[0] = 0;
    return 0;
}

i32 sys_windows_utf8_to_wide(char16_t* dst, u64 capacity, const char* src) {
    if (!dst || !src) return 0;
    const u8* p = reinterpret_cast<const u8*>(src);
    u64 out = 0;
    for (;;) {
        u32 c = *p++;
        u32 extra = 0, min = 0;
        if (c >= 0x80) {
            if (c >= 0xC2 && c <= 0xDF)
                extra = 1, min = 0x80, c &= 0x1F;
            else if (c >= 0xE0 && c <= 0xEF)
                extra = 2, min = 0x800, c &= 0x0F;
            else if (c >= 0xF0 && c <= 0xF4)
                extra = 3, min = 0x10000, c &= 0x07;
            else
                goto fail;
            for (u32 i = 0; i < extra; ++i, ++p) {
                if ((*p & 0xC0) != 0x80) goto fail;
                c = (c << 6) | (*p & 0x3F);
            }
            if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) goto fail;
        }
        u32 units = c >= 0x10000 ? 2 : 1;
        if (out + units > capacity || out + units > (u64)INT32_MAX) goto fail;
        if (units == 2) {
            dst[out++] = (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            dst[out++] = (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            dst[out++] = (char16_t)c;
        }
        if (c == 0) return (i32)out;
    }
fail:
    if (capacity) dst[0] = 0;
    return 0;
}
