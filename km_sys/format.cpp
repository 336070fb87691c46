/*
 * Formats text printf-style into a bounded buffer, with its own set of conversions: i, u, o and x
 * integers sized by h and l; s, w (lower-cased) and W (upper-cased) strings, taken as UTF-32 with
 * l; c; f with three decimals by default and a percent form; T for microsecond durations or the
 * running clock; and O for named custom printers. parse_spec decodes each conversion, and
 * sys_vsnprintf walks the format once. It reads each argument as a 64-bit value or a double,
 * builds the conversion's text in a local buffer, and emit pads and cuts that text into the
 * output. Positional indices 1 to 8 restart from a copy of the argument list, skipping earlier
 * slots by the kinds of the conversions that carry those indices. Custom printers live in a shared
 * table, g_printers, kept sorted by name hash so that lookups can binary-search it.
 */
#include "km_sys/format.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "km_sys/chrono.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/text.h"

namespace {

// A conversion's padded text never exceeds what a 4096-byte staging buffer holds with its
// terminator, whatever width or precision the format asks for.
constexpr u64 kConversionMax = 4095;
// The room a custom printer is told it may fill in the staging buffer; that buffer is 1024 bytes
// larger still.
constexpr u64 kPrinterCapacity = 4096;
// Width and precision values saturate here; anything this large is cut to kConversionMax anyway.
constexpr i64 kNumberSaturate = 1 << 20;
// Indices run from 1 to 8, so sys_vsnprintf can keep one bit per index in a u8 to record which
// slot kinds it already knows; any larger index is stored as 9 and reads no argument.
constexpr u32 kPositionalMax = 8;
// Custom printer names are hashed, and stored, over at most this many bytes.
constexpr u64 kNameMax = 63;

// When set, %#T prints a zero time instead of reading the clock.
std::atomic<bool> g_override_timestamp{false};

// Holds g_printer_count entries in ascending hash order once each registration ends, so
// find_printer can binary-search them.
print_custom_object* g_printers = nullptr;
u64 g_printer_count = 0;

// Every flag field is 0 or 1; width and precision are only meaningful when the matching star flag
// is not set.
struct conversion_spec {
    u8 space, plus, minus, zero, alternate, percent;
    u8 has_precision, star_width, star_precision;
    char letter;
    u32 size;  // argument size in bytes: 4, halved per 'h', doubled per 'l'
    u32 index; // positional index, 0 when none; values above 8 are kept as 9
    i64 width;
    i64 precision;
};

// How a conversion consumes the argument list.
enum slot_kind : u8 { SLOT_NONE = 0, SLOT_INT = 1, SLOT_DOUBLE = 2 };

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

inline bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
}

// Reads flags, width, precision, length and the letter of the conversion whose '%' is just
// before p. Never reads past the format's terminator: an unfinished conversion leaves letter 0.
inline const char* parse_spec(const char* p, conversion_spec& s) {
    s.space = s.plus = s.minus = s.zero = s.alternate = s.percent = 0;
    s.has_precision = s.star_width = s.star_precision = 0;
    s.size = 4;
    s.index = 0;
    s.width = 0;
    s.precision = 0;
    bool index_read = false;
    for (;;) {
        const char c = *p;
        if (c == ' ') {
            s.space = 1;
        } else if (c == '+') {
            s.plus = 1;
        } else if (c == '-') {
            s.minus = 1;
        } else if (c == '0') {
            s.zero = 1;
        } else if (c == '#') {
            s.alternate = 1; // also ends the flags
            ++p;
            break;
        } else if (c >= '1' && c <= '9' && !index_read) {
            // Digits that end in '$' form a positional index: %2$i gives index 2, and an index of
            // 10 or more is kept as 9.
            const char* q = p;
            u32 v = 0;
            while (is_digit(*q)) {
                // The value stops growing once it passes 8, so a long run of digits cannot
                // overflow.
                if (v <= kPositionalMax) v = v * 10 + (u32)(*q - '0');
                ++q;
            }
            if (*q != '$') break; // digits without '$' are the width
            s.index = v > kPositionalMax ? kPositionalMax + 1 : v;
            index_read = true;
            p = q + 1;
            continue;
        } else {
            break;
        }
        ++p;
    }
    // A '*' width is read from the arguments later, in sys_vsnprintf; literal digits saturate
    // instead of overflowing.
    if (*p == '*') {
        s.star_width = 1;
        ++p;
    } else {
        i64 w = 0;
        while (is_digit(*p)) {
            if (w < kNumberSaturate) w = w * 10 + (*p - '0');
            ++p;
        }
        s.width = w;
    }
    // After '.', digits, one '*' and '%' may come in any order; '%' marks the percent form of %f,
    // so %.1%f has precision 1 with percent set.
    if (*p == '.') {
        ++p;
        s.has_precision = 1;
        i64 v = 0;
        for (;;) {
            const char c = *p;
            if (c == '%') {
                s.percent = 1;
            } else if (is_digit(c)) {
                if (v < kNumberSaturate) v = v * 10 + (c - '0');
            } else if (c == '*' && !s.star_precision) {
                s.star_precision = 1;
            } else {
                break;
            }
            ++p;
        }
        s.precision = v;
    }
    // Each 'h' halves the size and each 'l' doubles it: %hhi has size 1, %li size 8, and %lli size
    // 16, which no integer conversion takes.
    for (;;) {
        if (*p == 'h') {
            s.size >>= 1;
        } else if (*p == 'l') {
            if (s.size < 1024) s.size <<= 1;
        } else {
            break;
        }
        ++p;
    }
    // At the terminator the letter is 0 and p stays on the terminator, so callers see the end of
    // the format.
    s.letter = *p;
    if (*p) ++p;
    return p;
}

inline bool integer_size(u32 size) {
    return size == 1 || size == 2 || size == 4 || size == 8;
}

// Tells whether a conversion reads a 64-bit slot (integers, characters, string pointers,
// durations, custom printer values), a double, or nothing.
inline slot_kind spec_slot_kind(const conversion_spec& s) {
    switch (s.letter) {
    case 'O':
    case 'c':
        return SLOT_INT;
    case 'T':
        return s.alternate ? SLOT_NONE : SLOT_INT; // %#T reads the clock, not an argument
    case 'f':
        return SLOT_DOUBLE;
    case 'i':
    case 'o':
    case 'u':
    case 'x':
        // A size no integer takes reads no argument, so the slots that follow stay where this
        // function says they are.
        return integer_size(s.size) ? SLOT_INT : SLOT_NONE;
    case 's':
    case 'w':
    case 'W':
        return (s.size == 4 || s.size == 8) ? SLOT_INT : SLOT_NONE;
    default:
        return SLOT_NONE;
    }
}

inline const char* skip_name(const char* p) {
    while (is_name_char(*p))
        ++p;
    return p;
}

// The slot kind of the conversion carrying positional index k, or -1 when no conversion does.
int find_positional_kind(const char* format, u32 k) {
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        conversion_spec s;
        p = parse_spec(p + 1, s);
        // An unfinished conversion ends the format, so nothing after it can carry the index.
        if (!s.letter) break;
        // The scan resumes after the printer's name rather than inside it.
        if (s.letter == 'O') p = skip_name(p);
        // The first conversion that carries index k decides the kind.
        if (s.index == k) return spec_slot_kind(s);
    }
    return -1;
}

// Most conversion texts are a few bytes: overlapping fixed-size moves beat a library call.
inline void copy_bytes(char* dst, const char* src, u64 n) {
    // Two overlapping moves cover any length from 8 to 16: for n = 11 they copy bytes 0 to 7 and 3
    // to 10, and both are loaded before either is stored.
    if (n >= 8 && n <= 16) {
        u64 a, b;
        memcpy(&a, src, 8);
        memcpy(&b, src + n - 8, 8);
        memcpy(dst, &a, 8);
        memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        u32 a, b;
        memcpy(&a, src, 4);
        memcpy(&b, src + n - 4, 4);
        memcpy(dst, &a, 4);
        memcpy(dst + n - 4, &b, 4);
    } else if (n < 4) {
        // Lengths 1 to 3 are covered by the first byte, the last byte and, for 3, the middle one.
        if (n) {
            dst[0] = src[0];
            dst[n - 1] = src[n - 1];
            if (n == 3) dst[1] = src[1];
        }
    } else {
        memcpy(dst, src, n);
    }
}

inline void fill_bytes(char* dst, char c, u64 n) {
    if (n >= 8 && n <= 16) {
        // Multiplying by 0x0101010101010101 repeats the byte in all eight lanes.
        const u64 v = (u64)(u8)c * 0x0101010101010101ull;
        memcpy(dst, &v, 8);
        memcpy(dst + n - 8, &v, 8);
    } else if (n < 8) {
        for (u64 i = 0; i < n; ++i)
            dst[i] = c;
    } else {
        memset(dst, c, n);
    }
}

// Pad, sign and text copied to the output as the formatter's staging would: cut to the
// conversion maximum, and when it does not fit the remaining room, its first (room - 1) bytes
// followed by a terminator that the position does not pass.
inline void emit(char*& pos, char* end, const char* text, u64 len, char sign, u64 width, bool left,
                 bool zero) {
    const u64 sign_len = sign ? 1 : 0;
    // Padding is whatever width is left after sign and text: width 5 for "42" with a '+' gives 2
    // pad bytes.
    u64 pad = width > len ? width - len - sign_len : 0;
    u64 total = pad + sign_len + len;
    if (total > kConversionMax) {
        // Too wide for a conversion: drop padding first, then the end of the text.
        const u64 over = total - kConversionMax;
        // Width 5000 with 10 bytes of text is over by 905, so pad drops from 4990 to 4085 and the
        // text stays whole.
        if (over <= pad) {
            pad -= over;
        } else {
            len -= over - pad;
            pad = 0;
        }
        total = kConversionMax;
    }
    const u64 room = (u64)(end - pos);
    // With room 4 and total 6, three bytes are placed and the fourth holds the terminator; pos
    // stays on that terminator, so the caller's next byte overwrites it.
    u64 budget = total < room ? total : room - 1;
    const char pad_byte = zero ? '0' : ' ';
    if (!left && pad) {
        const u64 k = pad < budget ? pad : budget;
        fill_bytes(pos, pad_byte, k);
        pos += k;
        budget -= k;
    }
    if (sign && budget) {
        *pos++ = sign;
        --budget;
    }
    {
        const u64 k = len < budget ? len : budget;
        copy_bytes(pos, text, k);
        pos += k;
        budget -= k;
    }
    if (left && pad && budget) {
        const u64 k = pad < budget ? pad : budget;
        fill_bytes(pos, pad_byte, k);
        pos += k;
    }
    // Only a conversion that is cut writes a terminator here, including one that needs exactly all
    // of the room.
    if (total >= room) *pos = 0;
}

inline char* write_two_digits(char* p, u64 v) {
    p[0] = (char)('0' + v / 10);
    p[1] = (char)('0' + v % 10);
    return p + 2;
}

// [-]hh:mm:ss.uuuuuu of a microsecond count; hours take as many digits as they need.
u64 format_time(char* buf, i64 value) {
    char* p = buf;
    u64 m = (u64)value;
    if (value < 0) {
        *p++ = '-';
        // Negating the unsigned copy gives the magnitude even for the most negative count.
        m = 0 - m;
    }
    const u64 us = m % 1000000;
    const u64 seconds = m / 1000000;
    const u64 hours = seconds / 3600;
    // Hours get at least two digits: 3723500000 gives 01:02:03.500000, and 100 hours print as 100.
    if (hours < 10) *p++ = '0';
    p += sys_utoa(hours, p, 10) - 1;
    *p++ = ':';
    p = write_two_digits(p, seconds / 60 % 60);
    *p++ = ':';
    p = write_two_digits(p, seconds % 60);
    *p++ = '.';
    u64 rest = us;
    // The microseconds are written from the right as six zero-filled digits.
    for (int i = 5; i >= 0; --i) {
        p[i] = (char)('0' + rest % 10);
        rest /= 10;
    }
    p += 6;
    return (u64)(p - buf);
}

// Binary search over the sorted table; when two names share a hash, only the one that was kept can
// be found.
const print_custom_object* find_printer(u64 hash) {
    u64 lo = 0, hi = g_printer_count;
    while (lo < hi) {
        const u64 mid = lo + (hi - lo) / 2;
        const u64 h = g_printers[mid].hash;
        if (h == hash) return &g_printers[mid];
        if (h < hash) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

inline u64 name_hash(const char* name, u64 len) {
    return km_hash(name, len);
}

void sort_printers(i64 lo, i64 hi) {
    // Quicksort with the middle element as pivot.
    while (lo < hi) {
        const u64 pivot = g_printers[lo + (hi - lo) / 2].hash;
        i64 i = lo, j = hi;
        while (i <= j) {
            while (g_printers[i].hash < pivot)
                ++i;
            while (g_printers[j].hash > pivot)
                --j;
            if (i <= j) {
                const print_custom_object t = g_printers[i];
                g_printers[i] = g_printers[j];
                g_printers[j] = t;
                ++i;
                --j;
            }
        }
        // Recursing into the smaller part and looping on the larger keeps the recursion depth
        // logarithmic.
        if (j - lo < hi - i) {
            sort_printers(lo, j);
            lo = i;
        } else {
            sort_printers(i, hi);
            hi = j;
        }
    }
}

} // namespace

// Returns how many bytes were placed in dst. A buffer that fills returns n. With n of 0, nothing
// is written.
KM_SYS_API u64 sys_vsnprintf(char* dst, u64 n, const char* format, va_list args) {
    char* pos = dst;
    char* const end = dst + n;
    const char* f = format ? format : "";
    // Arguments are read straight from the caller's list; positional conversions restart from a
    // copy of its first slot.
    std::remove_reference_t<decltype(args[0])>* ap = args;
    // start keeps the list at its first argument; each positional conversion ends the previous
    // copy and takes a fresh one into restart.
    va_list start, restart;
    va_copy(start, args);
    bool restart_live = false;
    // After a positional conversion there is no current slot: conversions without an index then
    // print nothing and read nothing.
    bool positional_seen = false;
    // Bit k-1 of cache_valid says that cache_kind[k] holds the slot kind of index k, so later
    // positional conversions skip slots without scanning the format again.
    u8 cache_valid = 0;
    u8 cache_kind[kPositionalMax + 1];
    char scratch[kPrinterCapacity + 1024];
    char number[80];

    for (;;) {
        // A full buffer ends the output at once.
        if (pos == end) goto full;
        {
            const char c = *f;
            if (c != '%') {
                if (!c) break;
                *pos++ = c;
                ++f;
                continue;
            }
        }
        if (f[1] == '%') {
            *pos++ = '%';
            f += 2;
            continue;
        }
        {
            const char* const conversion = f;
            conversion_spec s;
            f = parse_spec(f + 1, s);
            if (!s.letter) break; // an unfinished conversion at the end prints nothing

            // Once a positional conversion has appeared, conversions without an index have no slot
            // to read.
            bool have_slot = !positional_seen;
            if (s.index) {
                positional_seen = true;
                have_slot = false;
                if (s.index <= kPositionalMax) {
                    if (restart_live) va_end(restart);
                    va_copy(restart, start);
                    restart_live = true;
                    ap = restart;
                    have_slot = true;
                    // Steps over slots 1 to index-1 by their kinds: for %2$s after %1$f, a double
                    // is skipped before the string pointer is read.
                    for (u32 k = 1; k < s.index; ++k) {
                        int kind;
                        if (cache_valid & (1u << (k - 1))) {
                            kind = cache_kind[k];
                        } else {
                            kind = find_positional_kind(format, k);
                            if (kind < 0) {
                                have_slot = false; // cannot tell where the argument lies
                                break;
                            }
                            cache_kind[k] = (u8)kind;
                            cache_valid |= (u8)(1u << (k - 1));
                        }
                        if (kind == SLOT_INT) {
                            (void)va_arg(ap, u64);
                        } else if (kind == SLOT_DOUBLE) {
                            (void)va_arg(ap, double);
                        }
                    }
                    // Recording its own kind lets later indices skip this slot without a scan.
                    cache_kind[s.index] = spec_slot_kind(s);
                    cache_valid |= (u8)(1u << (s.index - 1));
                }
            }

            // '*' reads only in formats without positional indices.
            i64 width = s.width;
            bool has_precision = s.has_precision;
            i64 precision = s.precision;
            if (s.star_width) {
                width = 0;
                // A star width or precision is read only before any positional conversion;
                // otherwise it counts as absent.
                if (!s.index && !positional_seen) {
                    width = va_arg(ap, int);
                    // A negative star width gives no padding, not left alignment.
                    if (width < 0) width = 0;
                }
            }
            if (s.star_precision) {
                precision = 0;
                has_precision = false;
                if (!s.index && !positional_seen) {
                    has_precision = true;
                    precision = va_arg(ap, int);
                    // A negative star precision means no precision at all.
                    if (precision < 0) has_precision = false;
                }
            }

            const char* text = scratch;
            u64 len = 0;
            char sign = 0;
            // '+' wins over ' '. Unsigned values get this sign always; signed values and %f get it
            // only when not negative.
            const char plus_sign = s.plus ? '+' : (s.space ? ' ' : 0);
            const slot_kind kind = spec_slot_kind(s);

            switch (s.letter) {
            case 'i':
            case 'u':
            case 'o':
            case 'x': {
                // An integer size that no conversion takes prints "0" plus any sign flag, and
                // reads nothing.
                if (kind == SLOT_NONE) {
                    number[0] = '0';
                    text = number;
                    len = 1;
                    sign = plus_sign;
                    break;
                }
                if (!have_slot) break;
                const u64 v = va_arg(ap, u64);
                text = number;
                // The 64-bit slot is narrowed to the size before conversion: %hhi of 0x1FF prints
                // -1.
                if (s.letter == 'i') {
                    i64 sv;
                    switch (s.size) {
                    case 1:
                        sv = (i8)v;
                        break;
                    case 2:
                        sv = (i16)v;
                        break;
                    case 4:
                        sv = (i32)v;
                        break;
                    default:
                        sv = (i64)v;
                        break;
                    }
                    len = sys_itoa(sv, number, 10) - 1;
                    if (sv >= 0) sign = plus_sign;
                } else {
                    u64 uv;
                    switch (s.size) {
                    case 1:
                        uv = (u8)v;
                        break;
                    case 2:
                        uv = (u16)v;
                        break;
                    case 4:
                        uv = (u32)v;
                        break;
                    default:
                        uv = v;
                        break;
                    }
                    const u8 base = s.letter == 'u' ? 10 : (s.letter == 'x' ? 16 : 8);
                    len = sys_utoa(uv, number, base) - 1;
                    sign = plus_sign;
                }
                break;
            }
            case 's':
            case 'w':
            case 'W': {
                if (kind == SLOT_NONE || !have_slot) break;
                const void* arg = (const void*)(uintptr_t)va_arg(ap, u64);
                // Precision caps the bytes taken from the string, at 4095 at most: %.3s of
                // "abcdef" gives "abc".
                const u64 limit =
                    has_precision && (u64)precision < kConversionMax + 1 ? (u64)precision : kConversionMax;
                // A null pointer prints "(null)", cut to the precision like any other string.
                if (!arg) {
                    static const char kNull[] = "(null)";
                    text = kNull;
                    len = sizeof(kNull) - 1 < limit ? sizeof(kNull) - 1 : limit;
                    break;
                }
                // UTF-32 text is converted into scratch with a capacity of limit + 1.
                if (s.size == 8) {
                    len = sys_utf32_to_utf8((const u32*)arg, scratch, limit + 1);
                } else if (s.letter == 's') {
                    // Plain %s points straight at the argument and copies nothing; strnlen reads
                    // at most limit bytes.
                    text = (const char*)arg;
                    len = strnlen(text, limit);
                    break;
                } else {
                    // The copy lets the case change without touching the caller's string.
                    len = strnlen((const char*)arg, limit);
                    memcpy(scratch, arg, len);
                    scratch[len] = 0;
                }
                if (s.letter == 'w') {
                    sys_strtolower_ascii(scratch);
                } else if (s.letter == 'W') {
                    sys_strtoupper_ascii(scratch);
                }
                break;
            }
            case 'c': {
                if (!have_slot) break;
                // Only the low byte of the slot is printed.
                number[0] = (char)(u8)va_arg(ap, u64);
                text = number;
                len = 1;
                break;
            }
            case 'f': {
                if (!have_slot) break;
                f64 x = va_arg(ap, double);
                // The scaled value is printed with the precision and '%' is appended: 0.256 with
                // %.1%f prints 25.6 and then '%'.
                if (s.percent) x *= 100.0;
                u64 decimals = has_precision ? (u64)precision : 3;
                if (decimals > kConversionMax) decimals = kConversionMax;
                len = sys_f64toa(x, scratch, decimals) - 1;
                if (s.percent) scratch[len++] = '%';
                if (scratch[0] != '-') sign = plus_sign;
                break;
            }
            case 'T': {
                i64 us;
                if (s.alternate) {
                    // The clock is read as microseconds since the global start time.
                    us = g_override_timestamp.load(std::memory_order_relaxed)
                             ? 0
                             : chrono_now_microsecond_diff_global_start_time();
                } else {
                    if (!have_slot) break;
                    us = (i64)va_arg(ap, u64);
                }
                text = number;
                len = format_time(number, us);
                break;
            }
            case 'O': {
                // The name follows the letter, as in %Ofoo: lower-case letters, digits and '_'. It
                // is skipped even when no argument can be read.
                const char* name = f;
                f = skip_name(f);
                if (!have_slot) break;
                const u64 value = va_arg(ap, u64);
                u64 name_len = (u64)(f - name);
                if (name_len > kNameMax) name_len = kNameMax;
                const print_custom_object* printer = find_printer(name_hash(name, name_len));
                if (!printer || !printer->function) break; // unknown printers print nothing
                print_custom_object_request request;
                request.buffer = scratch;
                request.capacity = kPrinterCapacity;
                request.value = value;
                request.space = s.space;
                request.plus = s.plus;
                request.zero = s.zero;
                request.alternate = s.alternate;
                request.percent = s.percent;
                request.precision = has_precision ? precision : -1;
                request.conversion = conversion;
                request.format_next = f;
                const u64 r = printer->function(&request);
                // The printer's return counts its terminator; a return of 0 prints nothing, and
                // longer text is cut to 4095 bytes.
                if (r) len = r - 1 < kConversionMax ? r - 1 : kConversionMax;
                break;
            }
            default:
                break; // unknown letters print nothing and take no slot
            }

            // A conversion with no text, no width and no sign leaves the output untouched.
            if (len || width > 0 || sign) emit(pos, end, text, len, sign, (u64)width, s.minus, s.zero);
        }
    }
    *pos = 0;
full:
    // Every copy taken of the list is ended, whether the format ran out or the buffer filled.
    if (restart_live) va_end(restart);
    va_end(start);
    return (u64)(pos - dst);
}

KM_SYS_API u64 sys_snprintf(char* dst, u64 n, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const u64 r = sys_vsnprintf(dst, n, format, args);
    va_end(args);
    return r;
}

// Adds or replaces named printers, each keyed by the hash of its name cut to 63 bytes. A name that
// is already present gets the new function, while a different name whose hash is taken is ignored.
// Entries with a null name are skipped, an entry whose growth fails is dropped, and the whole
// table is sorted again at the end.
KM_SYS_API void sys_register_print_custom_object(const char** names, print_custom_object_function* functions,
                                                 u64 count) {
    if (!names || !functions) return;
    // Entries before `sorted` are in hash order; the ones appended by this call are not yet.
    const u64 sorted = g_printer_count;
    for (u64 i = 0; i < count; ++i) {
        if (!names[i]) continue;
        print_custom_object entry;
        memset(&entry, 0, sizeof(entry));
        const u64 len = strnlen(names[i], kNameMax);
        memcpy(entry.name, names[i], len);
        entry.hash = name_hash(entry.name, len);
        entry.function = functions[i];

        print_custom_object* existing = nullptr;
        {
            // Narrowing the count for a moment confines the binary search to the sorted entries.
            const u64 saved = g_printer_count;
            g_printer_count = sorted;
            existing = const_cast<print_custom_object*>(find_printer(entry.hash));
            g_printer_count = saved;
        }
        // Entries added earlier in this call are not sorted yet, so they are scanned one by one.
        for (u64 j = sorted; !existing && j < g_printer_count; ++j) {
            if (g_printers[j].hash == entry.hash) existing = &g_printers[j];
        }
        if (existing) {
            if (strcmp(existing->name, entry.name) == 0) existing->function = entry.function;
            continue; // another name with the same hash keeps its place
        }
        print_custom_object* grown = (print_custom_object*)sys_realloc(
            g_printers, (g_printer_count + 1) * sizeof(print_custom_object));
        if (!grown) continue;
        g_printers = grown;
        g_printers[g_printer_count++] = entry;
    }
    if (g_printer_count > 1) sort_printers(0, (i64)g_printer_count - 1);
}

// Returns the first character after a run of flags, digits, '.', '*', '%', 'h' and 'l', the
// characters that may stand between '%' and a conversion letter.
KM_SYS_API const char* sys_printf_consume_modifiers(const char* position) {
    for (;;) {
        const char c = *position;
        if (c == ' ' || c == '#' || c == '%' || c == '*' || c == '+' || c == '-' || c == '.' || is_digit(c) ||
            c == 'h' || c == 'l') {
            ++position;
        } else {
            return position;
        }
    }
}

// While on, %#T prints 00:00:00.000000.
KM_SYS_API void sys_override_global_timestamp(bool on) {
    g_override_timestamp.store(on, std::memory_order_relaxed);
}
