// Byte strings, ASCII case, UTF-8/UTF-32 and the Unicode case table, number <-> text.
#include "km_sys/text.h"

#include <algorithm>
#include <cstring>

// Each of the three tables has k_case_pairs entries. Pair i maps k_case_lower[i] to
// k_case_upper[i]. k_case_lower must be sorted ascending. k_case_upper_order lists pair indices
// ordered by their upper-case value. The binary searches below depend on both orders.
extern const u32 k_case_lower[666];
extern const u32 k_case_upper[666];
extern const u16 k_case_upper_order[666];

namespace {

constexpr u64 k_case_pairs = 666;
// Digit characters for bases up to 16; letters come out lower case.
constexpr char k_digits[] = "0123456789abcdef";

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline bool is_space(u8 c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Linear scan of a terminated set. The terminator is never a member, so c == 0 gives false.
inline bool in_set(const char* set, char c) {
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Byte strings

KM_SYS_API i32 sys_strncmp(const char* a, const char* b, u64 n) {
    // Compares as unsigned bytes and stops at the first difference, at a terminator both share, or
    // after n bytes; n == 0 gives 0.
    for (u64 i = 0; i < n; ++i) {
        const u8 ca = u8(a[i]), cb = u8(b[i]);
        if (ca != cb) return i32(ca) - i32(cb);
        if (ca == 0) return 0;
    }
    return 0;
}

// dst must hold strlen(src) + 1 bytes; the terminator is copied and the returned length excludes
// it.
KM_SYS_API u64 sys_strcpy(char* dst, const char* src) {
    const u64 len = strlen(src);
    memcpy(dst, src, len + 1);
    return len;
}

// n is the size of dst. The result always fits with its terminator: src "hello" with n = 4 gives
// "hel" and returns 3, and n == 0 writes nothing.
KM_SYS_API u64 sys_strncpy(char* dst, const char* src, u64 n) {
    if (n == 0) return 0;
    const u64 len = strnlen(src, n);
    if (len < n) {
        memcpy(dst, src, len + 1);
        return len;
    }
    memcpy(dst, src, n - 1);
    dst[n - 1] = 0;
    return n - 1;
}

KM_SYS_API char* sys_strcat(char* dst, const char* src) {
    const u64 len = strlen(src);
    // Appends src at the current end of dst, so dst needs room for both lengths plus one.
    memcpy(dst + strlen(dst), src, len + 1);
    return dst + len;
}

KM_SYS_API char* sys_strchr(const char* s, i32 c) {
    const char ch = char(c);
    // Searching for the terminator gives nullptr rather than a pointer to the end of s.
    if (ch == 0) return nullptr;
    return const_cast<char*>(strchr(s, ch));
}

KM_SYS_API char* sys_strrchr(const char* s, i32 c) {
    const char ch = char(c);
    if (ch == 0) return nullptr;
    return const_cast<char*>(strrchr(s, ch));
}

// Stops after n bytes or at a terminator, whichever comes first.
KM_SYS_API char* sys_strnchr(const char* s, u64 n, i32 c) {
    const char ch = char(c);
    for (u64 i = 0; i < n && s[i]; ++i)
        if (s[i] == ch) return const_cast<char*>(s + i);
    return nullptr;
}

// Walks backward from position to begin, both included; position must not lie before begin.
KM_SYS_API char* sys_strchr_rev(const char* begin, const char* position, i32 c) {
    const char ch = char(c);
    for (const char* p = position;; --p) {
        if (*p == ch) return const_cast<char*>(p);
        if (p == begin) return nullptr;
    }
}

KM_SYS_API char* sys_strpbrk(const char* s, const char* set) {
    for (; *s; ++s)
        if (in_set(set, *s)) return const_cast<char*>(s);
    return nullptr;
}

KM_SYS_API char* sys_strrpbrk(const char* s, const char* set) {
    const char* found = nullptr;
    // found is overwritten on every match, so the last match in the whole string wins.
    for (; *s; ++s)
        if (in_set(set, *s)) found = s;
    return const_cast<char*>(found);
}

KM_SYS_API char* sys_strnpbrk(const char* s, u64 n, const char* set) {
    for (u64 i = 0; i < n && s[i]; ++i)
        if (in_set(set, s[i])) return const_cast<char*>(s + i);
    return nullptr;
}

KM_SYS_API char* sys_strstr(const char* s, const char* t) {
    return const_cast<char*>(strstr(s, t));
}

KM_SYS_API char* sys_strrstr(const char* s, const char* t) {
    const u64 ls = strlen(s), lt = strlen(t);
    if (lt > ls) return nullptr;
    if (lt == 0) return const_cast<char*>(ls ? s + ls - 1 : s);
    // Tries each start from the last one that leaves room for t down to 0, so the rightmost match
    // is found. For s "abab" and t "ab", i = 2 is tried first and s + 2 is returned.
    for (u64 i = ls - lt + 1; i-- > 0;)
        if (memcmp(s + i, t, lt) == 0) return const_cast<char*>(s + i);
    return nullptr;
}

// Returns the position just past the prefix, so an empty prefix returns s. A terminator in s
// differs from any prefix byte and ends the match.
KM_SYS_API char* sys_strbegin(const char* s, const char* prefix) {
    if (!s || !prefix) return nullptr;
    for (; *prefix; ++s, ++prefix)
        if (*s != *prefix) return nullptr;
    return const_cast<char*>(s);
}

KM_SYS_API char* sys_strend(const char* s, const char* suffix) {
    if (!s || !suffix) return nullptr;
    const u64 ls = strlen(s), lx = strlen(suffix);
    // For s "file.txt" and suffix ".txt", ls is 8 and lx is 4, so the compare starts at s + 4 and
    // that pointer is returned.
    if (lx > ls || memcmp(s + ls - lx, suffix, lx) != 0) return nullptr;
    return const_cast<char*>(s + ls - lx);
}

// Tests strcmp equality against each of the first count entries; count == 0 gives false.
KM_SYS_API bool sys_strequals_any(const char* s, const char** list, u64 count) {
    for (u64 i = 0; i < count; ++i)
        if (strcmp(s, list[i]) == 0) return true;
    return false;
}

KM_SYS_API void sys_strreplace(char* s, i32 from, i32 to) {
    const char f = char(from), t = char(to);
    for (; *s; ++s)
        if (*s == f) *s = t;
}

KM_SYS_API void sys_strreplace_any(char* s, const char* set, i32 to) {
    for (; *s; ++s)
        if (in_set(set, *s)) *s = char(to);
}

// Replaces every occurrence in place and returns the new length. text must have room for the grown
// result, because each replacement shifts the tail by lr - lf bytes.
KM_SYS_API u64 sys_strreplace_str(char* text, const char* find, const char* replacement) {
    u64 len = strlen(text);
    const u64 lf = strlen(find);
    // An empty find would match at every position without advancing, so the text is left as it is.
    if (lf == 0) return len;
    const u64 lr = strlen(replacement);
    u64 pos = 0;
    while (char* hit = strstr(text + pos, find)) {
        const u64 at = u64(hit - text);
        // Move the rest (with its terminator) to make room, then write the replacement.
        memmove(hit + lr, hit + lf, len - at - lf + 1);
        memcpy(hit, replacement, lr);
        len = len - lf + lr;
        // Resuming after the written replacement keeps a replacement that contains find from being
        // matched again.
        pos = at + lr;
    }
    return len;
}

// Copies src into dst, swapping each byte found in chars for the matching replacement string; the
// first match in chars wins. Output is all or nothing: if the whole result plus terminator does
// not fit capacity, dst becomes empty and 0 is returned.
KM_SYS_API u64 sys_strnreplacechr(char* dst, u64 capacity, const char* src, const char* chars,
                                  const char** replacements, u64 count) {
    if (capacity == 0) return 0;
    // More than 32 pairs is refused with the empty result.
    if (count > 32) {
        dst[0] = 0;
        return 0;
    }
    u64 out = 0;
    for (; *src; ++src) {
        const u64 room = capacity - out;
        u64 i = 0;
        while (i < count && chars[i] != *src)
            ++i;
        if (i < count) {
            const u64 lr = strlen(replacements[i]);
            // lr >= room keeps one byte free for the terminator. With room 4, a replacement of at
            // most 3 bytes is accepted.
            if (lr >= room) break;
            memcpy(dst + out, replacements[i], lr);
            out += lr;
        } else {
            if (room <= 1) break;
            dst[out++] = *src;
        }
    }
    // The loop only ends before the terminator through a break, which leaves src on a byte that
    // was not consumed.
    if (*src) { // something did not fit
        dst[0] = 0;
        return 0;
    }
    dst[out] = 0;
    return out;
}

// ---------------------------------------------------------------------------------------------
// ASCII case

KM_SYS_API void sys_strtolower_ascii(char* s) {
    // Adding 32 moves 'A'..'Z' onto 'a'..'z'. Bytes outside that range, UTF-8 bytes included, are
    // untouched.
    for (; *s; ++s)
        if (*s >= 'A' && *s <= 'Z') *s = char(*s + 32);
}

KM_SYS_API void sys_strtoupper_ascii(char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = char(*s - 32);
}

// True when no upper-case ASCII letter occurs, so a string without letters, or the empty string,
// counts as lower case.
KM_SYS_API bool sys_strislower_ascii(const char* s) {
    for (; *s; ++s)
        if (*s >= 'A' && *s <= 'Z') return false;
    return true;
}

KM_SYS_API bool sys_strisupper_ascii(const char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') return false;
    return true;
}

// Only the low byte of c is looked at; the result is that byte, changed or not.
KM_SYS_API u8 sys_chartolower_ascii(u32 c) {
    const u8 b = u8(c);
    return (b >= 'A' && b <= 'Z') ? u8(b + 32) : b;
}

KM_SYS_API u8 sys_chartoupper_ascii(u32 c) {
    const u8 b = u8(c);
    return (b >= 'a' && b <= 'z') ? u8(b - 32) : b;
}

KM_SYS_API bool sys_charisupper_ascii(u32 c) {
    return u8(c) >= 'A' && u8(c) <= 'Z';
}
KM_SYS_API bool sys_charislower_ascii(u32 c) {
    return u8(c) >= 'a' && u8(c) <= 'z';
}
KM_SYS_API bool sys_charisdigit_ascii(u32 c) {
    return u8(c) >= '0' && u8(c) <= '9';
}
KM_SYS_API bool sys_charisalpha_ascii(u32 c) {
    return u8(c) >= 'A' && u8(c) <= 'z';
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-32

namespace {

// Gives the length implied by a lead byte alone, with no check of the bytes behind it. Returns 0
// for a continuation byte or for F8 and above.
inline u32 utf8_size(u8 lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// Decodes the sequence at p into *cp and returns its size, or 0 when it is not well-formed UTF-8:
// a byte that cannot start a sequence, a missing continuation byte, an overlong form, a surrogate
// or a value above U+10FFFF. Bytes are checked in order and a 0 is never a continuation byte, so
// nothing behind a terminator is read.
inline u32 utf8_decode(const u8* p, u32* cp) {
    const u8 lead = p[0];
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    u32 size;
    u32 value;
    u8 low = 0x80; // the range of the second byte; narrower after some leads
    u8 high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;  // below: overlong
        if (lead == 0xED) high = 0x9F; // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;  // below: overlong
        if (lead == 0xF4) high = 0x8F; // above: beyond U+10FFFF
    } else {
        return 0; // a continuation byte, C0 and C1 (always overlong), F5 and above
    }
    // As an example, E0 A0 80 starts with value 0 and low A0. The second byte gives value 0x20,
    // and the third gives 0x20 << 6 = 0x800, the smallest three-byte value.
    for (u32 k = 1; k < size; ++k) {
        const u8 b = p[k];
        if (b < low || b > high) return 0;
        // Only the second byte has a narrowed range; every later one is a plain continuation byte.
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (b & 0x3Fu);
    }
    *cp = value;
    return size;
}

// A Unicode scalar value: what UTF-8 can carry.
inline bool is_scalar(u32 cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Expects a scalar value; the callers here check is_scalar first.
inline u32 utf8_encoded_size(u32 cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

// size must come from utf8_encoded_size for the same cp. For example, U+20AC with size 3 writes E2
// 82 AC.
inline void utf8_encode(u32 cp, u32 size, char* out) {
    switch (size) {
    case 1:
        out[0] = char(cp);
        break;
    case 2:
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        break;
    case 3:
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        break;
    default:
        out[0] = char(0xF0 | ((cp >> 18) & 0x07));
        out[1] = char(0x80 | ((cp >> 12) & 0x3F));
        out[2] = char(0x80 | ((cp >> 6) & 0x3F));
        out[3] = char(0x80 | (cp & 0x3F));
        break;
    }
}

// Index of cp in the lower-case list, or -1.
inline i64 find_lower(u32 cp) {
    const u32* end = k_case_lower + k_case_pairs;
    // This binary search is valid only because k_case_lower is sorted ascending.
    const u32* it = std::lower_bound(k_case_lower, end, cp);
    return (it != end && *it == cp) ? i64(it - k_case_lower) : -1;
}

// Pair index of the first pair whose upper-case partner is cp, or -1.
inline i64 find_upper(u32 cp) {
    const u16* end = k_case_upper_order + k_case_pairs;
    // Searches the index list by the upper-case value each index points to, so k_case_upper itself
    // need not be sorted. lower_bound yields the first of several pairs that share an upper-case
    // value.
    const u16* it = std::lower_bound(k_case_upper_order, end, cp,
                                     [](u16 index, u32 value) { return k_case_upper[index] < value; });
    return (it != end && k_case_upper[*it] == cp) ? i64(*it) : -1;
}

inline u32 to_upper(u32 cp) {
    const i64 i = find_lower(cp);
    // Code points absent from the table map to themselves.
    return i < 0 ? cp : k_case_upper[i];
}

inline u32 to_lower(u32 cp) {
    const i64 i = find_upper(cp);
    return i < 0 ? cp : k_case_lower[i];
}

} // namespace

// Looks at the first byte only and returns 0 for a byte that cannot start a sequence.
KM_SYS_API u32 sys_utf8_character_byte_size(const char* c) {
    return utf8_size(u8(*c));
}

// The empty string is valid; one ill-formed sequence makes the whole text invalid.
KM_SYS_API bool sys_utf8_is_valid(const char* s) {
    const u8* p = reinterpret_cast<const u8*>(s);
    while (*p) {
        u32 cp;
        const u32 size = utf8_decode(p, &cp);
        if (size == 0) return false;
        p += size;
    }
    return true;
}

// Writes at most count code points and adds no terminator of its own. When it stops early, dst[i]
// has already been set to 0, so output shorter than count ends in a 0. Returns the number of code
// points decoded.
KM_SYS_API u64 sys_utf8_to_utf32(const char* src, u32* dst, u64 count) {
    const u8* p = reinterpret_cast<const u8*>(src);
    for (u64 i = 0; i < count; ++i) {
        dst[i] = 0;
        // Decoding ends at the terminator and at the first sequence that is not well-formed (the
        // terminator cutting one short among them).
        u32 cp;
        const u32 size = utf8_decode(p, &cp);
        if (*p == 0 || size == 0) return i;
        dst[i] = cp;
        p += size;
    }
    return count;
}

// capacity counts the terminator, which is always written once capacity > 0; the return value
// excludes it. A character that would not fit ends the text after the last whole character:
// capacity 4 holds one three-byte character but not two.
KM_SYS_API u64 sys_utf32_to_utf8(const u32* src, char* dst, u64 capacity) {
    if (capacity == 0) return 0;
    u64 out = 0;
    // A value UTF-8 cannot carry (a surrogate, anything above U+10FFFF) ends the text: encoded, it
    // would come out as another character or as a form decoders must refuse.
    for (; *src && is_scalar(*src); ++src) {
        const u32 size = utf8_encoded_size(*src);
        if (out + size + 1 > capacity) break;
        utf8_encode(*src, size, dst + out);
        out += size;
    }
    dst[out] = 0;
    return out;
}

// Writes no terminator and needs no room for one. A 0 value is a scalar value and is encoded as a
// 0 byte. out never exceeds capacity, so capacity - out cannot wrap.
KM_SYS_API u64 sys_utf32n_to_utf8(const u32* src, u64 count, char* dst, u64 capacity) {
    u64 out = 0;
    for (u64 i = 0; i < count; ++i) {
        if (!is_scalar(src[i])) break;
        const u32 size = utf8_encoded_size(src[i]);
        if (size > capacity - out) break;
        utf8_encode(src[i], size, dst + out);
        out += size;
    }
    return out;
}

KM_SYS_API bool sys_utf32_is_upper(u32 code_point) {
    // True only for code points listed as upper-case partners in the table.
    return find_upper(code_point) >= 0;
}
KM_SYS_API bool sys_utf32_is_lower(u32 code_point) {
    return find_lower(code_point) >= 0;
}

KM_SYS_API void sys_utf32_to_upper(u32* s) {
    // Converts in place up to the terminator; each value is replaced by its table partner or kept.
    for (; *s; ++s)
        *s = to_upper(*s);
}

KM_SYS_API void sys_utf32_to_lower(u32* s) {
    for (; *s; ++s)
        *s = to_lower(*s);
}

KM_SYS_API void sys_utf32n_to_upper(u32* s, u64 count) {
    // Stops at count values or at a 0 value, whichever comes first.
    for (u64 i = 0; i < count && s[i]; ++i)
        s[i] = to_upper(s[i]);
}

KM_SYS_API void sys_utf32n_to_lower(u32* s, u64 count) {
    for (u64 i = 0; i < count && s[i]; ++i)
        s[i] = to_lower(s[i]);
}

// ---------------------------------------------------------------------------------------------
// Numbers

namespace {

// Two-character decimal digits for 00 through 99, looked up at 2 * r.
constexpr char k_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                           "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                           "8081828384858687888990919293949596979899";

// Writes the digits of value (no terminator); returns the digit count. base is 2..16.
inline u64 write_digits(u64 value, char* buf, u32 base) {
    // 64 bytes cover the longest output, the 64 digits of a u64 in base 2. Digits are built from
    // the end backwards.
    char tmp[64];
    char* end = tmp + sizeof(tmp);
    char* p = end;
    if (base == 10) {
        // Base 10 takes two digits per division. For 1234, r = 34 writes "34", then value 12 takes
        // the two-digit branch, giving "1234".
        while (value >= 100) {
            const u64 r = value % 100;
            value /= 100;
            p -= 2;
            memcpy(p, k_pairs + 2 * r, 2);
        }
        if (value >= 10) {
            p -= 2;
            memcpy(p, k_pairs + 2 * value, 2);
        } else {
            *--p = char('0' + value);
        }
    } else if (base == 16) {
        // A do-while loop so that 0 still writes one digit.
        do {
            *--p = k_digits[value & 15];
            value >>= 4;
        } while (value);
    } else {
        do {
            *--p = k_digits[value % base];
            value /= base;
        } while (value);
    }
    const u64 n = u64(end - p);
    memcpy(buf, p, n);
    return n;
}

} // namespace

// Bases outside 2..16 write the empty text.
KM_SYS_API u64 sys_utoa(u64 value, char* buf, u8 base) {
    if (base < 2 || base > 16) {
        buf[0] = 0;
        return 1;
    }
    const u64 n = write_digits(value, buf, base);
    buf[n] = 0;
    // The return value counts the terminator: 255 in base 16 writes "ff" and returns 3.
    return n + 1;
}

KM_SYS_API u64 sys_itoa(i64 value, char* buf, i32 base) {
    if (base < 2 || base > 16) {
        buf[0] = 0;
        return 1;
    }
    u64 n = 0;
    // Negating in unsigned arithmetic handles the most negative i64, whose magnitude 2^63 has no
    // i64 form. For example, -8 gives "-8" and returns 3.
    u64 magnitude = u64(value);
    if (value < 0) {
        buf[n++] = '-';
        magnitude = 0 - magnitude;
    }
    n += write_digits(magnitude, buf + n, u32(base));
    buf[n] = 0;
    return n + 1;
}

// Skips leading whitespace, then reads digits valid for base (0-9, then a-f or A-F) until another
// byte, the terminator or n bytes. No sign is accepted and trailing text is ignored. *ok is false
// when no digit was read or on overflow. For example, "  ff" in base 16 gives 255.
KM_SYS_API u64 sys_antou(const char* s, u64 n, u8 base, bool* ok) {
    u64 i = 0;
    while (i < n && s[i] && is_space(u8(s[i])))
        ++i;
    u64 value = 0;
    bool any = false;
    for (; i < n; ++i) {
        const u8 c = u8(s[i]);
        u32 digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (digit >= base) break;
        // A value beyond 64 bits fails rather than wrap to a wrong one.
        if (__builtin_mul_overflow(value, u64(base), &value) ||
            __builtin_add_overflow(value, u64(digit), &value)) {
            if (ok) *ok = false;
            return 0;
        }
        any = true;
    }
    if (ok) *ok = any;
    return any ? value : 0;
}

KM_SYS_API u64 sys_atou(const char* s, u8 base, bool* ok) {
    // ~0 as n leaves the terminator as the only end.
    return sys_antou(s, ~u64(0), base, ok);
}

KM_SYS_API i64 sys_antoi(const char* s, u64 n, u8 base, bool* ok) {
    // Only a '-' in the very first byte counts as a sign. A '+' reaches sys_antou, which reads no
    // digit and fails.
    const bool negative = n > 0 && s[0] == '-';
    bool read = false;
    const u64 magnitude = negative ? sys_antou(s + 1, n - 1, base, &read) : sys_antou(s, n, base, &read);
    // The magnitude must fit: up to 2^63 - 1, or 2^63 behind a '-'.
    const u64 largest = negative ? u64(1) << 63 : (u64(1) << 63) - 1;
    if (!read || magnitude > largest) {
        if (ok) *ok = false;
        return 0;
    }
    if (ok) *ok = true;
    // 0 - magnitude in u64 turns 2^63 into the bit pattern of the most negative i64, so
    // "-9223372036854775808" round-trips.
    return negative ? i64(0 - magnitude) : i64(magnitude);
}

KM_SYS_API i64 sys_atoi(const char* s, u8 base, bool* ok) {
    return sys_antoi(s, ~u64(0), base, ok);
}

// Parses an optional sign, digits with an optional '.' fraction, and an optional e/E exponent; no
// leading whitespace is skipped and bytes after the number are ignored. The value is held as up to
// 16 significant digits times a power of ten, then scaled, so further digits are truncated, not
// rounded. For "12.5e2", mantissa is 125 and exponent is -1 + 2 = 1, giving 1250.
KM_SYS_API f64 sys_antof64(const char* s, u64 n, bool* ok) {
    // The unbounded forms pass n = all bytes: a terminator ends the text as well.
    auto at = [&](u64 i) -> u8 { return i < n ? u8(s[i]) : 0; };
    auto fail = [&]() {
        if (ok) *ok = false;
        return 0.0;
    };
    if (n == 0) return fail();
    u64 i = 0;
    bool negative = false;
    if (at(0) == '+' || at(0) == '-') {
        negative = at(0) == '-';
        i = 1;
    }
    // Bounded so that absurd exponents cannot overflow; the result is 0 or infinity long before.
    constexpr i64 k_exponent_limit = 100000;
    u64 mantissa = 0;
    // Significant digits accumulated: counted from the first non-zero digit, so the zeros in front
    // of it (0.000...1) do not use up the 16 that are kept.
    u32 kept = 0;
    i64 exponent = 0;
    bool any = false;
    // Integer digits beyond the 16 kept only raise the exponent, so a 20-digit integer keeps its
    // first 16 digits with exponent 4.
    for (u8 c; (c = at(i)) >= '0' && c <= '9'; ++i) {
        any = true;
        if (kept < 16) {
            mantissa = mantissa * 10 + (c - '0');
            if (mantissa != 0) ++kept;
        } else if (exponent < k_exponent_limit) {
            ++exponent;
        }
    }
    // Each kept fraction digit lowers the exponent; digits beyond the 16 are dropped because they
    // do not change the scale. "0.001" gives mantissa 1 and exponent -3.
    if (at(i) == '.') {
        ++i;
        for (u8 c; (c = at(i)) >= '0' && c <= '9'; ++i) {
            any = true;
            if (kept < 16) {
                mantissa = mantissa * 10 + (c - '0');
                if (mantissa != 0) ++kept;
                --exponent;
            }
        }
    }
    // A sign or '.' without any digit fails.
    if (!any) return fail();
    if (at(i) == 'e' || at(i) == 'E') {
        ++i;
        bool exp_negative = false;
        if (at(i) == '+' || at(i) == '-') {
            exp_negative = at(i) == '-';
            ++i;
        }
        // An 'e' needs at least one digit after its optional sign, or the whole parse fails.
        if (at(i) < '0' || at(i) > '9') return fail();
        i64 e = 0;
        for (u8 c; (c = at(i)) >= '0' && c <= '9'; ++i)
            if (e < k_exponent_limit) e = e * 10 + (c - '0');
        exponent += exp_negative ? -e : e;
    }
    static const f64 k_pow10[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                  1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
    f64 value = f64(mantissa);
    // A zero mantissa skips scaling and stays 0 whatever the exponent. Scaling goes in steps of at
    // most 10^16, the largest entry in k_pow10.
    if (value != 0.0) {
        while (exponent > 0) {
            const i64 step = exponent > 16 ? 16 : exponent;
            value *= k_pow10[step];
            exponent -= step;
            if (value > 1.7976931348623157e308) break; // infinity stays infinity
        }
        while (exponent < 0) {
            const i64 step = exponent < -16 ? 16 : -exponent;
            value /= k_pow10[step];
            exponent += step;
            // Once the value underflows to 0, further division changes nothing.
            if (value == 0.0) break;
        }
    }
    if (ok) *ok = true;
    return negative ? -value : value;
}

KM_SYS_API f64 sys_atof64(const char* s, bool* ok) {
    return sys_antof64(s, ~u64(0), ok);
}
KM_SYS_API f32 sys_antof32(const char* s, u64 n, bool* ok) {
    return f32(sys_antof64(s, n, ok));
}
KM_SYS_API f32 sys_atof32(const char* s, bool* ok) {
    return f32(sys_antof64(s, ~u64(0), ok));
}

namespace {

// Exact decimal digits of an integral double of 2^64 or more (at most 309 digits).
u64 write_big_integer(f64 x, char* buf) {
    int e2 = 0;
    // For x = 2^64, frexp gives 0.5 and e2 = 65, so m = 2^52. Then 12 single-bit shifts leave
    // limbs[2] = 1, which prints as 18446744073709551616.
    const f64 frac = __builtin_frexp(x, &e2); // x = frac * 2^e2, frac in [0.5, 1)
    u64 m = u64(__builtin_ldexp(frac, 53));   // x = m * 2^(e2 - 53)
    int shift = e2 - 53;
    // 34 limbs make 1088 bits, more than the 1024 bits of the largest finite double.
    u32 limbs[34] = {}; // little-endian base 2^32
    int used = 2;
    limbs[0] = u32(m);
    limbs[1] = u32(m >> 32);
    // Shifts the whole number left one bit per step, carrying the top bit of each limb into the
    // next. used grows when a bit leaves the top limb.
    for (; shift > 0; --shift) {
        u32 carry = 0;
        for (int k = 0; k < used; ++k) {
            const u32 next = limbs[k] >> 31;
            limbs[k] = (limbs[k] << 1) | carry;
            carry = next;
        }
        if (carry) limbs[used++] = carry;
    }
    char tmp[320];
    char* p = tmp + sizeof(tmp);
    // Each pass divides the number by 10^9 from the top limb down and leaves the next nine decimal
    // digits in rem. Chunks below the top one are written with their leading zeros. The top chunk
    // stops after its last non-zero digit but always writes at least one digit.
    while (used > 0) {
        u64 rem = 0;
        for (int k = used - 1; k >= 0; --k) {
            const u64 cur = (rem << 32) | limbs[k];
            limbs[k] = u32(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        while (used > 0 && limbs[used - 1] == 0)
            --used;
        for (int d = 0; d < 9; ++d) {
            *--p = char('0' + rem % 10);
            rem /= 10;
            if (used == 0 && rem == 0) break;
        }
    }
    const u64 n = u64(tmp + sizeof(tmp) - p);
    memcpy(buf, p, n);
    return n;
}

} // namespace

// Writes an optional '-', the integer part, then '.' and exactly decimals digits, and returns the
// byte count including the terminator. The fraction is truncated, not rounded: 3.25 with decimals
// 3 gives "3.250" and returns 6. buf must hold the sign, up to 309 integer digits, the point, the
// decimals digits and the terminator.
KM_SYS_API u64 sys_f64toa(f64 x, char* buf, u64 decimals) {
    u64 n = 0;
    if (x != x) {
        memcpy(buf, "nan", 4);
        return 4;
    }
    // Written as !(x >= 0), the test leaves -0.0 without a sign, because -0.0 >= 0 holds.
    if (!(x >= 0)) {
        buf[n++] = '-';
        x = -x;
    }
    if (x == __builtin_inf()) {
        memcpy(buf + n, "inf", 4);
        return n + 4;
    }
    f64 integral;
    // 2^64 is the first value a u64 cannot hold; below it the integer part is converted directly.
    if (x < 18446744073709551616.0) {
        const u64 whole = u64(x);
        integral = f64(whole);
        n += write_digits(whole, buf + n, 10);
    } else {
        integral = x; // no fraction bits left at this magnitude
        n += write_big_integer(x, buf + n);
    }
    if (decimals == 0) {
        buf[n] = 0;
        return n + 1;
    }
    buf[n++] = '.';
    // The fraction is scaled and truncated on up to 19 digits (what u64 holds); any further
    // requested digits are zeros.
    const u64 exact = decimals < 19 ? decimals : 19;
    static const u64 k_pow10[] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull,
                                  1000000000000000000ull,
                                  10000000000000000000ull};
    // For 3.25 with exact 3, the fraction 0.25 * 1000 gives 250.
    const f64 scaled = (x - integral) * f64(k_pow10[exact]);
    u64 digits = scaled < f64(k_pow10[exact]) ? u64(scaled) : k_pow10[exact] - 1;
    if (digits >= k_pow10[exact]) digits = k_pow10[exact] - 1; // rounding up in the multiply
    // Digits are written from the last one back, so leading zeros of the fraction stay: 0.05 with
    // 3 decimals gives "050".
    char* p = buf + n + exact;
    for (u64 k = 0; k < exact; ++k) {
        *--p = char('0' + digits % 10);
        digits /= 10;
    }
    n += exact;
    if (decimals > exact) {
        memset(buf + n, '0', decimals - exact);
        n += decimals - exact;
    }
    buf[n] = 0;
    return n + 1;
}

KM_SYS_API u64 sys_f32toa(f32 x, char* buf, u64 decimals) {
    return sys_f64toa(f64(x), buf, decimals);
}

// Copies word into text for display. Control bytes are escaped as \xHH with upper-case hex, and
// "..." is added when word is longer than limit bytes. text needs room for four bytes per shown
// input byte, plus 3 and the terminator.
KM_SYS_API void sys_strshow(const char* word, u64 limit, char* text) {
    // Reading up to limit + 1 bytes tells a word of exactly limit bytes, which is shown whole,
    // from a longer one, which is cut.
    u64 n = strnlen(word, limit + 1);
    const bool cut = n > limit;
    if (cut) {
        // Take limit 3 and "ab" followed by a two-byte character. word[3] is that character's
        // continuation byte, so n backs off to 2 and the output is "ab...".
        n = limit;
        // word[n] is where the cut falls: a continuation byte there takes its character along.
        while (n > 0 && ((u8)word[n] & 0xC0) == 0x80)
            --n;
    }
    static const char HEX[] = "0123456789ABCDEF";
    u64 at = 0;
    for (u64 i = 0; i < n; ++i) {
        const u8 c = (u8)word[i];
        // C0 controls, DEL, and the C1 controls as UTF-8 (C2 80 ... C2 9F).
        const bool c1 = c == 0xC2 && i + 1 < n && (u8)word[i + 1] >= 0x80 && (u8)word[i + 1] <= 0x9F;
        if (c >= 0x20 && c != 0x7F && !c1) {
            text[at++] = (char)c;
            continue;
        }
        // A C1 control escapes both of its bytes, so C2 85 becomes \xC2\x85, and i then skips the
        // second byte.
        const u64 bytes = c1 ? 2 : 1;
        for (u64 k = 0; k < bytes; ++k) {
            const u8 b = (u8)word[i + k];
            text[at++] = '\\';
            text[at++] = 'x';
            text[at++] = HEX[b >> 4];
            text[at++] = HEX[b & 15];
        }
        i += bytes - 1;
    }
    if (cut) {
        std::memcpy(text + at, "...", 3);
        at += 3;
    }
    text[at] = 0;
}
