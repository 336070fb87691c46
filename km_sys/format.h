// The engine's printf-style formatter. Its language differs from the C library's:
//   integers: i (signed), u, o, x with h/l sizes (no modifier 32 bits, l 64 bits, h 16, hh 8);
//   f: fixed point, 3 decimals by default, truncated; ".N%" multiplies by 100 and appends '%';
//   s: text (ls: UTF-32 text); w/W: text lower/upper-cased (ASCII); c: one byte;
//   T: i64 microseconds as [-]hh:mm:ss.uuuuuu; #T: time since start (no argument);
//   O<name>: a printer registered under <name>; N$ (1..8): positional arguments.
// Every argument is one 8-byte slot. The output is terminated only when fewer than n bytes were
// written: pass one byte less than the buffer and terminate at the returned length.
#pragma once

#include "km_sys/types.h"

typedef struct print_custom_object_request {
    char* buffer; // where the printer writes its text
    u64 capacity; // bytes available in buffer (4096)
    u64 value;    // the conversion's argument slot, as passed
    u8 space;     // flags of the conversion
    u8 plus;
    u8 zero;
    u8 alternate;
    u8 percent;
    i64 precision;           // -1 when none was given
    const char* conversion;  // the conversion's '%' in the format
    const char* format_next; // the format just after the printer's name
} print_custom_object_request;

static_assert(sizeof(print_custom_object_request) == 56, "print_custom_object_request layout");
static_assert(offsetof(print_custom_object_request, space) == 24, "print_custom_object_request layout");
static_assert(offsetof(print_custom_object_request, precision) == 32, "print_custom_object_request layout");
static_assert(offsetof(print_custom_object_request, format_next) == 48, "print_custom_object_request layout");

// Writes its text into request->buffer (at most capacity bytes); returns the text length plus
// one, or 0 to print nothing.
typedef u64 (*print_custom_object_function)(print_custom_object_request* request);

typedef struct print_custom_object {
    u64 hash; // km_hash of name
    char name[64];
    print_custom_object_function function;
} print_custom_object;
static_assert(sizeof(print_custom_object) == 80, "print_custom_object layout");

// Writes at most n bytes into dst; returns the bytes of text written (never more than n).
// Reads its arguments from args itself, as vsnprintf does: va_copy first to reuse them.
KM_SYS_API u64 sys_vsnprintf(char* dst, u64 n, const char* format, va_list args);
KM_SYS_API u64 sys_snprintf(char* dst, u64 n, const char* format, ...);
// Registers count printers under the names (at most 63 characters are kept). A name already
// registered gets the new printer; a name whose hash collides with another name is ignored.
// Not thread-safe: register while modules start, before other threads format.
KM_SYS_API void sys_register_print_custom_object(const char** names, print_custom_object_function* functions,
                                                 u64 count);
// First position holding none of " #%*+-.0123456789hl": steps over a conversion's modifiers.
KM_SYS_API const char* sys_printf_consume_modifiers(const char* position);
// While on, %#T prints 00:00:00.000000.
KM_SYS_API void sys_override_global_timestamp(bool on);
