// Byte strings, ASCII case, UTF-8/UTF-32 with a Unicode case table, and number <-> text.
// Strings are NUL-terminated bytes (UTF-8 by convention); lengths and positions are byte counts.
// Searches take const input and hand back a mutable position, as the C library does.
#pragma once

#include "km_sys/types.h"

// Byte strings.
KM_SYS_API i32 sys_strncmp(const char* a, const char* b, u64 n);
KM_SYS_API u64 sys_strcpy(char* dst, const char* src);
KM_SYS_API u64 sys_strncpy(char* dst, const char* src, u64 n);
// Returns dst + strlen(src): the new end only when dst was empty (chain on an empty buffer).
KM_SYS_API char* sys_strcat(char* dst, const char* src);
KM_SYS_API char* sys_strchr(const char* s, i32 c);
KM_SYS_API char* sys_strrchr(const char* s, i32 c);
KM_SYS_API char* sys_strnchr(const char* s, u64 n, i32 c);
KM_SYS_API char* sys_strchr_rev(const char* begin, const char* position, i32 c);
KM_SYS_API char* sys_strpbrk(const char* s, const char* set);
KM_SYS_API char* sys_strrpbrk(const char* s, const char* set);
KM_SYS_API char* sys_strnpbrk(const char* s, u64 n, const char* set);
KM_SYS_API char* sys_strstr(const char* s, const char* t);
KM_SYS_API char* sys_strrstr(const char* s, const char* t);
KM_SYS_API char* sys_strbegin(const char* s, const char* prefix);
KM_SYS_API char* sys_strend(const char* s, const char* suffix);
KM_SYS_API bool sys_strequals_any(const char* s, const char** list, u64 count);
KM_SYS_API void sys_strreplace(char* s, i32 from, i32 to);
KM_SYS_API void sys_strreplace_any(char* s, const char* set, i32 to);
// In place; text must have room for the result. Returns the new length.
KM_SYS_API u64 sys_strreplace_str(char* text, const char* find, const char* replacement);
// Copies src to dst, replacing each byte chars[i] by replacements[i] (count <= 32).
// Returns the length written; 0 and an empty dst when the result does not fit.
KM_SYS_API u64 sys_strnreplacechr(char* dst, u64 capacity, const char* src, const char* chars,
                                  const char** replacements, u64 count);
// Writes `text` as messages show a word or a path that may come from outside: at most `limit`
// bytes of it, cut before a character rather than inside one and marked "..." when cut, with
// control characters (C0, DEL, and C1 as UTF-8) written as \xNN, so that it cannot send terminal
// commands. `out` holds limit * 4 + 4 bytes.
KM_SYS_API void sys_strshow(const char* text, u64 limit, char* out);

// ASCII case.
KM_SYS_API void sys_strtolower_ascii(char* s);
KM_SYS_API void sys_strtoupper_ascii(char* s);
KM_SYS_API bool sys_strislower_ascii(const char* s);
KM_SYS_API bool sys_strisupper_ascii(const char* s);
KM_SYS_API u8 sys_chartolower_ascii(u32 c);
KM_SYS_API u8 sys_chartoupper_ascii(u32 c);
KM_SYS_API bool sys_charisupper_ascii(u32 c);
KM_SYS_API bool sys_charislower_ascii(u32 c);
KM_SYS_API bool sys_charisdigit_ascii(u32 c);
// True for the whole byte range 'A'..'z', including "[\]^_`".
KM_SYS_API bool sys_charisalpha_ascii(u32 c);

// UTF-8 and UTF-32.
KM_SYS_API u32 sys_utf8_character_byte_size(const char* c);
KM_SYS_API bool sys_utf8_is_valid(const char* s);
KM_SYS_API u64 sys_utf8_to_utf32(const char* src, u32* dst, u64 count);
KM_SYS_API u64 sys_utf32_to_utf8(const u32* src, char* dst, u64 capacity);
KM_SYS_API u64 sys_utf32n_to_utf8(const u32* src, u64 count, char* dst, u64 capacity);
KM_SYS_API bool sys_utf32_is_upper(u32 code_point);
KM_SYS_API bool sys_utf32_is_lower(u32 code_point);
KM_SYS_API void sys_utf32_to_upper(u32* s);
KM_SYS_API void sys_utf32_to_lower(u32* s);
KM_SYS_API void sys_utf32n_to_upper(u32* s, u64 count);
KM_SYS_API void sys_utf32n_to_lower(u32* s, u64 count);

// Numbers. The writers return the bytes written including the terminator.
// Bases 2..16; any other base writes the empty text.
KM_SYS_API u64 sys_utoa(u64 value, char* buf, u8 base);
KM_SYS_API u64 sys_itoa(i64 value, char* buf, i32 base);
KM_SYS_API u64 sys_atou(const char* s, u8 base, bool* ok);
KM_SYS_API u64 sys_antou(const char* s, u64 n, u8 base, bool* ok);
KM_SYS_API i64 sys_atoi(const char* s, u8 base, bool* ok);
KM_SYS_API i64 sys_antoi(const char* s, u64 n, u8 base, bool* ok);
KM_SYS_API f64 sys_atof64(const char* s, bool* ok);
KM_SYS_API f64 sys_antof64(const char* s, u64 n, bool* ok);
KM_SYS_API f32 sys_atof32(const char* s, bool* ok);
KM_SYS_API f32 sys_antof32(const char* s, u64 n, bool* ok);
// Fixed point, fraction truncated (not rounded) to exactly `decimals` digits. Writes at most
// 1 + 309 + 1 + decimals + 1 bytes (sign, integer digits, '.', fraction, terminator); NaN and
// infinities give "nan", "inf" and "-inf".
KM_SYS_API u64 sys_f64toa(f64 x, char* buf, u64 decimals);
KM_SYS_API u64 sys_f32toa(f32 x, char* buf, u64 decimals);
