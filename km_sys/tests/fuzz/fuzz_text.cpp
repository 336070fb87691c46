// Text conversions that take outside bytes: UTF-8 checks and decoding, UTF-16 and UTF-32 to
// UTF-8, and the number readers. Each is compared with the Unicode well-formedness table, with
// the C library's strtod, or with its inverse. First byte: base and capacities; the rest: bytes.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "km_sys/process.h"
#include "km_sys/tests/fuzz/fuzz_check.h"
#include "km_sys/text.h"

namespace {

// ---- UTF-8 by the table of well-formed byte sequences ----------------------------------------

struct utf8_reading {
    std::vector<u32> code_points; // of the well-formed prefix
    std::vector<u32> sizes;       // bytes of each
    bool whole;                   // the whole text is well-formed
};

utf8_reading read_utf8(const u8* s, size_t n) {
    utf8_reading r{{}, {}, false};
    size_t i = 0;
    while (i < n) {
        const u8 b = s[i];
        u32 size = 0, cp = 0;
        u8 low = 0x80, high = 0xBF; // range of the second byte
        if (b < 0x80) {
            size = 1, cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            size = 2, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            size = 3, cp = b & 0x0F;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            size = 4, cp = b & 0x07;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return r;
        }
        if (i + size > n) return r;
        for (u32 k = 1; k < size; ++k) {
            const u8 c = s[i + k];
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return r;
            cp = cp << 6 | (c & 0x3F);
        }
        r.code_points.push_back(cp);
        r.sizes.push_back(size);
        i += size;
    }
    r.whole = true;
    return r;
}

std::string encode_utf8(u32 cp) {
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

bool is_scalar(u32 cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

void check_utf8(const u8* data, size_t size, u8 control) {
    // The text up to the first terminator, in a block of exactly its size.
    const size_t n = strnlen(reinterpret_cast<const char*>(data), size);
    char* s = new char[n + 1];
    std::memcpy(s, data, n);
    s[n] = 0;
    const utf8_reading want = read_utf8(reinterpret_cast<const u8*>(s), n);

    FUZZ_CHECK(sys_utf8_is_valid(s) == want.whole, "sys_utf8_is_valid says %d", int(!want.whole));

    char16_t* wide = new char16_t[n + 1];
    const i32 units = sys_windows_utf8_to_wide(wide, n + 1, s);
    FUZZ_CHECK((units != 0) == want.whole, "sys_windows_utf8_to_wide gives %d", units);
    delete[] wide;

    // Decoding yields the well-formed prefix's code points and never anything else.
    u32* decoded = new u32[n + 1];
    const u64 got = sys_utf8_to_utf32(s, decoded, n + 1);
    FUZZ_CHECK(got <= want.code_points.size(), "decoded %llu code points of a well-formed prefix of %zu",
               (unsigned long long)got, want.code_points.size());
    for (u64 i = 0; i < got; ++i)
        FUZZ_CHECK(decoded[i] == want.code_points[i], "code point %llu: %x, expected %x",
                   (unsigned long long)i, decoded[i], want.code_points[i]);
    if (want.whole) {
        FUZZ_CHECK(got == want.code_points.size(), "a well-formed text decodes whole");
        // Lead bytes state their sequence sizes.
        size_t at = 0;
        for (u32 size : want.sizes) {
            FUZZ_CHECK(sys_utf8_character_byte_size(s + at) == size, "size of the character at %zu", at);
            at += size;
        }
        // Encoding again gives the same bytes; a smaller room takes whole characters only.
        char* again = new char[n ? n : 1];
        FUZZ_CHECK(sys_utf32n_to_utf8(decoded, got, again, n) == n && std::memcmp(again, s, n) == 0,
                   "re-encoding differs");
        delete[] again;
        decoded[got] = 0;
        const u64 room = control % (n + 2);
        char* part = new char[room ? room : 1];
        const u64 written = sys_utf32_to_utf8(decoded, part, room);
        u64 fits = 0;
        for (u32 size : want.sizes) {
            if (fits + size + 1 > room) break;
            fits += size;
        }
        if (room == 0) {
            FUZZ_CHECK(written == 0, "nothing fits in no room");
        } else {
            FUZZ_CHECK(written == fits && part[written] == 0 && std::memcmp(part, s, written) == 0,
                       "%llu bytes written into %llu, expected %llu", (unsigned long long)written,
                       (unsigned long long)room, (unsigned long long)fits);
        }
        delete[] part;
    }
    delete[] decoded;
    delete[] s;
}

// ---- UTF-16 ------------------------------------------------------------------------------------

void check_utf16(const u8* data, size_t size, u8 control) {
    std::vector<char16_t> units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t u = char16_t(data[i] | data[i + 1] << 8);
        if (u == 0) break;
        units.push_back(u);
    }
    char16_t* src = new char16_t[units.size() + 1];
    if (!units.empty()) std::memcpy(src, units.data(), units.size() * sizeof(char16_t));
    src[units.size()] = 0;

    // The expected UTF-8: pairs joined, any unpaired surrogate fails the whole text.
    std::string want;
    bool well_formed = true;
    for (size_t i = 0; i < units.size() && well_formed; ++i) {
        u32 c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            well_formed = false;
        }
        want += encode_utf8(c);
    }

    const u64 full = want.size() + 1;
    char* out = new char[full];
    const i32 bytes = sys_windows_wide_to_utf8(out, full, src);
    if (!well_formed) {
        FUZZ_CHECK(bytes == 0 && out[0] == 0, "ill-formed UTF-16 converted or left behind");
    } else {
        FUZZ_CHECK(u64(bytes) == full && std::memcmp(out, want.c_str(), full) == 0,
                   "UTF-16 converted wrongly");
        char16_t* back = new char16_t[units.size() + 1];
        FUZZ_CHECK(sys_windows_utf8_to_wide(back, units.size() + 1, out) == i32(units.size() + 1) &&
                       std::memcmp(back, src, (units.size() + 1) * sizeof(char16_t)) == 0,
                   "UTF-16 round trip");
        delete[] back;
    }
    delete[] out;

    // Too little room: a failure that leaves the empty text, and no byte past the room.
    const u64 room = control % full;
    char* small = new char[room ? room : 1];
    const i32 partial = sys_windows_wide_to_utf8(small, room, src);
    FUZZ_CHECK(partial == 0, "%d bytes reported in a room of %llu", partial, (unsigned long long)room);
    FUZZ_CHECK(room == 0 || small[0] == 0, "a cut text left in a room of %llu", (unsigned long long)room);
    delete[] small;
    delete[] src;
}

// ---- UTF-32 ------------------------------------------------------------------------------------

void check_utf32(const u8* data, size_t size, u8 control) {
    const size_t count = size / 4;
    std::vector<u32> cps(count);
    if (count) std::memcpy(cps.data(), data, count * 4);
    const u64 room = (u64(control) * 7) % (count * 4 + 2);
    char* out = new char[room ? room : 1];
    const u64 written = sys_utf32n_to_utf8(cps.data(), count, out, room);
    FUZZ_CHECK(written <= room, "%llu bytes in a room of %llu", (unsigned long long)written,
               (unsigned long long)room);
    // Code points that are Unicode scalars come out as the whole characters that fit.
    std::string want;
    bool scalars = true;
    for (u32 cp : cps)
        scalars = scalars && is_scalar(cp);
    for (size_t i = 0; i < count && scalars; ++i) {
        const std::string c = encode_utf8(cps[i]);
        if (want.size() + c.size() > room) break;
        want += c;
    }
    if (scalars)
        FUZZ_CHECK(written == want.size() && std::memcmp(out, want.data(), written) == 0,
                   "UTF-32 encoded wrongly");
    delete[] out;
}

// ---- Numbers ----------------------------------------------------------------------------------

bool is_space(u8 c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

int digit_value(u8 c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// The digits a reader takes from s[0, n) after leading white space, lower case, leading zeros
// dropped ("0" for zero); empty when there are none.
std::string digits_of(const char* s, u64 n, u8 base) {
    u64 i = 0;
    while (i < n && s[i] && is_space(u8(s[i])))
        ++i;
    std::string d;
    for (; i < n && digit_value(u8(s[i])) < base; ++i)
        d += "0123456789abcdef"[digit_value(u8(s[i]))];
    if (d.empty()) return d;
    const size_t first = d.find_first_not_of('0');
    return first == std::string::npos ? "0" : d.substr(first);
}

// Whether the number written by `digits` is at most the one written by `limit` (both canonical).
bool at_most(const std::string& digits, const std::string& limit) {
    return digits.size() != limit.size() ? digits.size() < limit.size() : digits <= limit;
}

std::string utoa(u64 v, u8 base) {
    char buf[80];
    sys_utoa(v, buf, base);
    return buf;
}

void check_integers(const char* s, u64 n, u8 base) {
    // Unsigned: a value that fits is read exactly; one that does not fails.
    const std::string digits = digits_of(s, n, base);
    bool ok = true;
    const u64 value = sys_antou(s, n, base, &ok);
    if (digits.empty()) {
        FUZZ_CHECK(!ok, "no digits but success");
    } else if (at_most(digits, utoa(~u64(0), base))) {
        FUZZ_CHECK(ok && utoa(value, base) == digits, "'%s' in base %u read as %s", digits.c_str(), base,
                   utoa(value, base).c_str());
    } else {
        FUZZ_CHECK(!ok, "'%s' in base %u overflows but reads as %s", digits.c_str(), base,
                   utoa(value, base).c_str());
    }

    // Signed: a leading '-' negates; the range is -2^63 .. 2^63 - 1.
    const bool negative = n > 0 && s[0] == '-';
    const std::string magnitude = negative ? digits_of(s + 1, n - 1, base) : digits;
    bool ok_signed = true;
    const i64 signed_value = sys_antoi(s, n, base, &ok_signed);
    const u64 limit = negative ? u64(1) << 63 : (u64(1) << 63) - 1;
    if (magnitude.empty()) {
        FUZZ_CHECK(!ok_signed, "no digits but success (signed)");
    } else if (at_most(magnitude, utoa(limit, base))) {
        char buf[80];
        sys_itoa(signed_value, buf, base);
        const std::string want = (negative && magnitude != "0" ? "-" : "") + magnitude;
        FUZZ_CHECK(ok_signed && want == buf, "'%s' in base %u read as %s", want.c_str(), base, buf);
    } else {
        FUZZ_CHECK(!ok_signed, "'%s%s' in base %u overflows but reads as %lld", negative ? "-" : "",
                   magnitude.c_str(), base, (long long)signed_value);
    }

    // The terminated forms read the same.
    std::string terminated(s, n);
    bool ok_terminated = true;
    const u64 value_terminated = sys_atou(terminated.c_str(), base, &ok_terminated);
    if (std::memchr(s, 0, n) == nullptr)
        FUZZ_CHECK(ok_terminated == ok && (!ok || value_terminated == value),
                   "sys_atou differs from sys_antou");
}

// The text the float reader takes: [+-] digits [. digits] [(e|E) [+-] digits], at least one
// digit before the exponent. Empty when the reader must fail.
std::string float_text(const char* s, u64 n) {
    u64 i = 0;
    auto at = [&](u64 k) -> char { return k < n ? s[k] : 0; };
    auto digit = [&](u64 k) { return at(k) >= '0' && at(k) <= '9'; };
    if (at(0) == '+' || at(0) == '-') ++i;
    bool any = false;
    while (digit(i))
        ++i, any = true;
    if (at(i) == '.') {
        ++i;
        while (digit(i))
            ++i, any = true;
    }
    if (!any) return "";
    if (at(i) == 'e' || at(i) == 'E') {
        ++i;
        if (at(i) == '+' || at(i) == '-') ++i;
        if (!digit(i)) return "";
        while (digit(i))
            ++i;
    }
    return std::string(s, i);
}

// Sixteen significant digits are kept: the result is that close to the correctly rounded value.
bool close_enough(f64 got, f64 want) {
    if (std::isinf(want)) return std::fabs(got) >= 1e308 && std::signbit(got) == std::signbit(want);
    if (std::isinf(got)) return std::fabs(want) >= 1.7976931348e308;
    return std::fabs(got - want) <= 1e-13 * std::fabs(want) + 8 * DBL_TRUE_MIN;
}

void check_floats(const char* s, u64 n) {
    const std::string text = float_text(s, n);
    bool ok = false;
    const f64 value = sys_antof64(s, n, &ok);
    if (text.empty()) {
        FUZZ_CHECK(!ok, "'%.*s' is no number but reads as %g", int(n < 64 ? n : 64), s, value);
        return;
    }
    const f64 want = std::strtod(text.c_str(), nullptr);
    FUZZ_CHECK(ok && close_enough(value, want), "'%s' reads as %.17g, expected %.17g", text.c_str(), value,
               want);
    bool ok32 = false;
    const f32 value32 = sys_antof32(s, n, &ok32);
    FUZZ_CHECK(ok32, "the f32 reader refuses '%s'", text.c_str());
    if (std::fabs(want) >= FLT_MIN && std::fabs(want) <= 3e38)
        FUZZ_CHECK(std::fabs(f64(value32) - want) <= 1e-6 * std::fabs(want), "'%s' reads as f32 %.9g",
                   text.c_str(), value32);
}

// Writers and readers undo each other.
void check_round_trips(const u8* data, size_t size) {
    u64 bits = 0;
    std::memcpy(&bits, data, size < 8 ? size : 8);
    for (u8 base = 2; base <= 16; ++base) {
        char buf[80];
        bool ok = false;
        sys_utoa(bits, buf, base);
        FUZZ_CHECK(sys_atou(buf, base, &ok) == bits && ok, "%s in base %u", buf, base);
        sys_itoa(i64(bits), buf, base);
        FUZZ_CHECK(sys_atoi(buf, base, &ok) == i64(bits) && ok, "%s in base %u (signed)", buf, base);
    }
    f64 x;
    std::memcpy(&x, &bits, 8);
    const u64 decimals = size > 8 ? data[8] % 24 : 6;
    // The writer's stated bound, in a block of exactly that size.
    const u64 bound = 1 + 309 + 1 + decimals + 1;
    char* buf = new char[bound];
    const u64 written = sys_f64toa(x, buf, decimals);
    FUZZ_CHECK(written >= 2 && written <= bound && buf[written - 1] == 0 && std::strlen(buf) == written - 1,
               "sys_f64toa wrote %llu bytes", (unsigned long long)written);
    if (std::isfinite(x)) {
        bool ok = false;
        const f64 back = sys_atof64(buf, &ok);
        // The fraction is cut, not rounded, after at most 19 digits (further ones are written as
        // zeros): at most one unit of the last of those off, towards zero.
        const f64 cut = std::pow(10.0, -f64(decimals < 19 ? decimals : 19));
        FUZZ_CHECK(ok && std::fabs(back - x) <= cut + 1e-13 * std::fabs(x) + 8 * DBL_TRUE_MIN &&
                       std::fabs(back) <= std::fabs(x) * (1 + 1e-13) + 8 * DBL_TRUE_MIN,
                   "%.17g written as %s reads back as %.17g", x, buf, back);
    }
    delete[] buf;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const u8 control = data[0];
    ++data, --size;
    check_utf8(data, size, control);
    check_utf16(data, size, control);
    check_utf32(data, size, control);

    // Numbers in a block of exactly the bytes given: the length ends them.
    char* s = new char[size ? size : 1];
    if (size) std::memcpy(s, data, size);
    const u8 base = u8(2 + control % 15);
    check_integers(s, size, base);
    check_integers(s, size, 10);
    check_floats(s, size);
    delete[] s;
    check_round_trips(data, size);
    return 0;
}
