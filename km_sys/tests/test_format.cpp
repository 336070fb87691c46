// The engine formatter: conversions, padding, sizes, positional arguments and truncation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "km_sys/format.h"
#include "km_sys/print.h"

namespace {

constexpr char kSentinel = 0x7f;

// Formats into a buffer of n bytes followed by guard bytes, checks that nothing beyond n was
// touched and returns the written text (as counted by the return value).
struct formatted {
    std::string text;
    u64 count;
    bool terminated; // a terminator follows the text inside the buffer
};

formatted vformat_n(u64 n, const char* format, va_list args) {
    std::vector<char> buffer(n + 64, kSentinel);
    const u64 count = sys_vsnprintf(buffer.data(), n, format, args);
    for (u64 i = n; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kSentinel) << "write beyond n at " << i << " for \"" << format << "\"";
    }
    EXPECT_LE(count, n);
    formatted r;
    r.text.assign(buffer.data(), count);
    r.count = count;
    r.terminated = count < n && buffer[count] == 0;
    return r;
}

formatted format_n(u64 n, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatted r = vformat_n(n, format, args);
    va_end(args);
    return r;
}

// Formats into a roomy buffer; the text must be terminated.
std::string F(const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatted r = vformat_n(8192, format, args);
    va_end(args);
    EXPECT_TRUE(r.terminated) << format;
    return r.text;
}

TEST(Format, IntegersAndPadding) {
    EXPECT_EQ(F("%5i", 42), "   42");
    EXPECT_EQ(F("%-5i|", 42), "42   |");
    EXPECT_EQ(F("%05i", -42), "00-42");
    EXPECT_EQ(F("%+05i", 42), "00+42");
    EXPECT_EQ(F("%-05i|", 42), "42000|");
    EXPECT_EQ(F("% i", 7), " 7");
    EXPECT_EQ(F("% i", -7), "-7");
    EXPECT_EQ(F("%+i", -7), "-7");
    EXPECT_EQ(F("%+u", 7u), "+7");
    EXPECT_EQ(F("% x", 255u), " ff");
    EXPECT_EQ(F("%x", 255u), "ff");
    EXPECT_EQ(F("%#x", 255u), "ff");
    EXPECT_EQ(F("%o", 8u), "10");
    EXPECT_EQ(F("%u", 4294967295u), "4294967295");
    EXPECT_EQ(F("%i", -2147483647 - 1), "-2147483648");
    EXPECT_EQ(F("%2i", 12345), "12345"); // a width below the length changes nothing
    EXPECT_EQ(F("%+3i", 42), "+42");     // sign counts toward the width
}

TEST(Format, IntegerSizes) {
    EXPECT_EQ(F("%hhu", 511u), "255");
    EXPECT_EQ(F("%hhi", 255), "-1");
    EXPECT_EQ(F("%hi", 70000), "4464");
    EXPECT_EQ(F("%hu", 70000u), "4464");
    EXPECT_EQ(F("%li", (i64)1 << 40), "1099511627776");
    EXPECT_EQ(F("%li", INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(F("%lu", UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(F("%lx", 0xDEADBEEFCAFEull), "deadbeefcafe");
    EXPECT_EQ(F("%i", (i64)1 << 40), "0"); // its low 32 bits
    // Unsupported sizes print "0" and leave their slot to the next conversion.
    EXPECT_EQ(F("%lli|%i", 7), "0|7");
    EXPECT_EQ(F("%hhhu|%u", 7u), "0|7");
    EXPECT_EQ(F("%+lli|%+llu", 7), "+0|+0");
}

TEST(Format, UnknownLettersPrintNothingAndTakeNoSlot) {
    EXPECT_EQ(F("%d%i", 5), "5");
    EXPECT_EQ(F("[%p%X%e%g]%i", 9), "[]9");
    // '#' ends the flags, so '-' is the (unknown) letter and the rest is text.
    EXPECT_EQ(F("%#-5T"), "5T");
    EXPECT_EQ(F("100%%"), "100%");
    EXPECT_EQ(F("%%i"), "%i");
}

TEST(Format, FixedPoint) {
    EXPECT_EQ(F("%f", 2.0), "2.000");
    EXPECT_EQ(F("%.2f", 3.14159), "3.14");
    EXPECT_EQ(F("%.0f", 2.9), "2");
    EXPECT_EQ(F("%.f", 2.9), "2");
    EXPECT_EQ(F("%f", 2.9999), "2.999"); // truncated, not rounded
    EXPECT_EQ(F("%.1%f", 0.5), "50.0%");
    EXPECT_EQ(F("%.%f", 0.25), "25%");
    EXPECT_EQ(F("%f", -1.5), "-1.500");
    EXPECT_EQ(F("%+f", 1.5), "+1.500");
    EXPECT_EQ(F("%+f", -1.5), "-1.500");
    EXPECT_EQ(F("%8.2f|", 3.14159), "    3.14|");
    EXPECT_EQ(F("%08.2f", -3.5), "000-3.50");
    EXPECT_EQ(F("%f %i", 1.25, 3), "1.250 3");
}

TEST(Format, Time) {
    const i64 one_hour_etc = ((1 * 60 + 2) * 60 + 3) * 1000000ll + 1;
    EXPECT_EQ(F("%T", one_hour_etc), "01:02:03.000001");
    EXPECT_EQ(F("%T", (i64)-1500000), "-00:00:01.500000");
    EXPECT_EQ(F("%T", (i64)0), "00:00:00.000000");
    EXPECT_EQ(F("%T", (i64)360000000000ll), "100:00:00.000000");
    EXPECT_EQ(F("%T", INT64_MIN), "-2562047788:00:54.775808");
    EXPECT_EQ(F("%+T", (i64)0), "00:00:00.000000"); // T never gets a sign
    EXPECT_EQ(F("%17T|", (i64)0), "  00:00:00.000000|");

    sys_override_global_timestamp(true);
    EXPECT_EQ(F("%#T|%i", 5), "00:00:00.000000|5");
    sys_override_global_timestamp(false);
    const std::string now = F("%#T|%i", 5);
    // dd:dd:dd.dddddd|5, the hours possibly longer.
    ASSERT_GE(now.size(), 17u) << now;
    const std::string tail = now.substr(now.size() - 15);
    const char* picture = "9:99:99.999999|5";
    bool matches = now.find(':') >= 2;
    for (size_t i = 0; i < 15; ++i) {
        const char want = picture[i + 1];
        matches = matches && (want == '9' ? isdigit((unsigned char)tail[i]) != 0 : tail[i] == want);
    }
    EXPECT_TRUE(matches) << now;
}

TEST(Format, Strings) {
    EXPECT_EQ(F("%.2s", "abcdef"), "ab");
    EXPECT_EQ(F("%.0s|", "abcdef"), "|");
    EXPECT_EQ(F("%5s", "ab"), "   ab");
    EXPECT_EQ(F("%-5s|", "ab"), "ab   |");
    EXPECT_EQ(F("%+s", "ab"), "ab");
    EXPECT_EQ(F("%w", "MiXed"), "mixed");
    EXPECT_EQ(F("%W", "MiXed"), "MIXED");
    EXPECT_EQ(F("%.3W", "abcdef"), "ABC");
    EXPECT_EQ(F("%w", "\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9"); // only ASCII letters change
    EXPECT_EQ(F("%.1s", "\xC3\xA9"), "\xC3");                     // UTF-8 text may be cut inside a sequence
    EXPECT_EQ(F("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(F("%3c", 'x'), "  x");
    // Strings of an unsupported size print nothing and take no slot.
    EXPECT_EQ(F("%hs%s", "x"), "x");
}

TEST(Format, Utf32Strings) {
    const u32 text[] = {'h', 0xE9, 'l', 0x20AC, 0};
    EXPECT_EQ(F("%ls", text), "h\xC3\xA9l\xE2\x82\xAC");
    const u32 euro[] = {0x20AC, 'x', 0};
    EXPECT_EQ(F("%.3ls|", euro), "\xE2\x82\xAC|");
    EXPECT_EQ(F("%.2ls|", euro), "|"); // a code point is never cut
    const u32 upper[] = {'A', 0xC7, 'B', 0};
    EXPECT_EQ(F("%lw", upper), "a\xC3\x87"
                               "b");
}

TEST(Format, StarWidthAndPrecision) {
    EXPECT_EQ(F("%*i", 5, 42), "   42");
    EXPECT_EQ(F("%-*i|", 5, 42), "42   |");
    EXPECT_EQ(F("%.*s", 2, "abc"), "ab");
    EXPECT_EQ(F("%*.*s|", 4, 1, "abc"), "   a|");
    EXPECT_EQ(F("%-*s|", 3, ""), "   |"); // an empty text padded to the width
    // Negative values: no width, no precision.
    EXPECT_EQ(F("%*i", -5, 42), "42");
    EXPECT_EQ(F("%.*s", -1, "abc"), "abc");
}

TEST(Format, Positional) {
    EXPECT_EQ(F("%2$s %1$s", "a", "b"), "b a");
    EXPECT_EQ(F("%1$s%1$s", "a"), "aa");
    // Arguments of every kind are stepped over correctly, doubles included.
    EXPECT_EQ(F("%3$s %2$f %1$i", 7, 2.5, "z"), "z 2.500 7");
    EXPECT_EQ(F("%2$f %4$c %1$li %3$T", (i64)1 << 40, 0.5, (i64)1000000, 'q'),
              "0.500 q 1099511627776 00:00:01.000000");
    EXPECT_EQ(F("%2$-4i|%1$04i", 3, 4), "4   |0003");
    EXPECT_EQ(F("%3$s %1$hs %2$s", "b", "c"), "c  b"); // %hs takes no slot
    // A positional conversion restarts at the first slot, also after conversions without an index.
    EXPECT_EQ(F("%s|%1$s|%2$s", "a", "b"), "a|a|b");
    EXPECT_EQ(F("%u %1$u", 7u), "7 7");
    EXPECT_EQ(F("%f %i %2$i %1$f", 1.5, 3), "1.500 3 3 1.500");
    sys_override_global_timestamp(true);
    EXPECT_EQ(F("%#T|%c|%1$c", 'x'), "00:00:00.000000|x|x"); // %#T takes no slot
    sys_override_global_timestamp(false);
}

// Formats the formatter does not support: defined text, nothing read past the arguments given,
// nothing written past the buffer.
TEST(Format, UnsupportedFormatsStayInBounds) {
    EXPECT_EQ(F("abc%"), "abc");
    EXPECT_EQ(F("abc%5"), "abc");
    EXPECT_EQ(F("abc%-0.3"), "abc");
    EXPECT_EQ(F("abc%ll"), "abc");
    EXPECT_EQ(F("abc%*"), "abc"); // nothing is read for an unfinished conversion
    // Index above 8, or a missing smaller index: the conversion prints nothing.
    EXPECT_EQ(F("[%9$s]", "a"), "[]");
    EXPECT_EQ(F("[%12$s]", "a"), "[]");
    EXPECT_EQ(F("[%3$s]", "a", "b", "c"), "[]");
    // After a positional conversion, conversions without an index have no argument.
    EXPECT_EQ(F("%1$s|%s|%i", "a"), "a||");
    sys_override_global_timestamp(true);
    EXPECT_EQ(F("%#T %1$s", "a"), "00:00:00.000000 a"); // %#T reads no argument
    sys_override_global_timestamp(false);
    // '*' in a positional conversion reads nothing.
    EXPECT_EQ(F("%1$*s|%2$.*s", "a", "b"), "a|b");
    // %#T carries no argument among positional ones.
    sys_override_global_timestamp(true);
    EXPECT_EQ(F("%1$#T %2$i", 9), "00:00:00.000000 9");
    sys_override_global_timestamp(false);
    // Null strings.
    EXPECT_EQ(F("%s|%w|%W", (const char*)nullptr, (const char*)nullptr, (const char*)nullptr),
              "(null)|(null)|(null)");
    EXPECT_EQ(F("%.2s|%ls", (const char*)nullptr, (const u32*)nullptr), "(n|(null)");
}

TEST(Format, HugeWidthsAndPrecisionsAreCut) {
    const std::string wide = F("%5000i", 1);
    EXPECT_EQ(wide.size(), 4095u);
    EXPECT_EQ(wide.back(), '1');
    const std::string left = F("%-99999999999i", 1);
    EXPECT_EQ(left.size(), 4095u);
    EXPECT_EQ(left.front(), '1');
    const std::string long_text(6000, 'q');
    EXPECT_EQ(F("%.5000s", long_text.c_str()).size(), 4095u);
    EXPECT_EQ(F("%s", long_text.c_str()).size(), 4095u);
    EXPECT_EQ(F("%+4095s", "a").size(), 4095u);
    const std::string decimals = F("%.9000f", 1.0);
    EXPECT_EQ(decimals.size(), 4095u);
    EXPECT_EQ(decimals.substr(0, 4), "1.00");
    const std::string big = F("%.4095f", -1e308);
    EXPECT_EQ(big.size(), 4095u);
    EXPECT_EQ(big.substr(0, 2), "-1");
}

// Random formats mixing every conversion, flag and open case: nothing is written beyond n and
// the count never exceeds n. Every argument slot holds a pointer to a text that is valid both
// as bytes and as UTF-32, so any conversion may read any slot.
TEST(Format, RandomFormatsStayInBounds) {
    static const u32 text32[] = {'a', 'B', 0};
    const u64 p = (u64)(uintptr_t)text32;
    const char alphabet[] = "%%%%%%%siuoxfTcwWOlhhl.*$#-+ 0123456789dvec_";
    u64 state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    sys_override_global_timestamp(true);
    for (int iteration = 0; iteration < 20000; ++iteration) {
        char format[16];
        const u64 length = next() % 15;
        for (u64 i = 0; i < length; ++i)
            format[i] = alphabet[next() % (sizeof(alphabet) - 1)];
        format[length] = 0;
        const u64 n = next() % 48;
        const formatted r = format_n(n, format, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, p, p, p, p, p, p, p,
                                     p, p, p, p, p, p, p, p, p, p, p, p, p, p, p);
        ASSERT_LE(r.count, n) << format;
    }
    sys_override_global_timestamp(false);
}

TEST(Format, Truncation) {
    struct {
        const char* format;
        const char* arg;
        const char* text;
        bool terminated;
    } cases[] = {
        {"abcdefgh", nullptr, "abcde", false},
        {"%s", "abcdefgh", "abcd", true},
        {"%s!", "abcdefgh", "abcd!", false},
        {"%s", "abcde", "abcd", true}, // a conversion keeps room for its own terminator
        {"%s", "abcd", "abcd", true},
        {"ab%s", "cdefgh", "abcd", true},
        {"abcd%s", "efgh", "abcd", true},
        {"abcd%s!", "efgh", "abcd!", false},
        {"%10s", "x", "    ", true},
        {"%-10s", "x", "x   ", true},
        {"abcde%s", "fg", "abcde", false},
        {"", nullptr, "", true},
    };
    for (const auto& c : cases) {
        const formatted r = format_n(5, c.format, c.arg);
        EXPECT_EQ(r.text, c.text) << c.format;
        EXPECT_EQ(r.terminated, c.terminated) << c.format;
    }
    // A null format is an empty one.
    EXPECT_EQ(format_n(5, nullptr).text, "");
    // n = 0 writes nothing.
    const formatted none = format_n(0, "abc");
    EXPECT_EQ(none.count, 0u);
}

TEST(Format, LogLinePrefix) {
    sys_override_global_timestamp(true);
    EXPECT_EQ(F(KM_LOG_PREFIX "hello %i\n", "GFX", 12u, "file.cpp", 5),
              "00:00:00.000000|GFX" + std::string(12, ' ') + "|  12:file.cpp" + std::string(22, ' ') +
                  " hello 5\n");
    // Longer fields are not cut.
    EXPECT_EQ(F(KM_LOG_PREFIX, "PLAYFRONT-GSYNC-EXTRA-LONG", 12345u, "f.cpp"),
              "00:00:00.000000|PLAYFRONT-GSYNC-EXTRA-LONG|12345:f.cpp" + std::string(26, ' '));
    sys_override_global_timestamp(false);
}

TEST(Format, ConsumeModifiers) {
    const char* text = "+-# 0*12.34%hlx rest";
    EXPECT_EQ(sys_printf_consume_modifiers(text), text + 14);
    EXPECT_EQ(sys_printf_consume_modifiers("abc")[0], 'a');
    EXPECT_EQ(sys_printf_consume_modifiers("")[0], 0);
}

// Custom printers.
struct seen_request {
    print_custom_object_request request;
    int calls = 0;
};
seen_request g_seen;

u64 print_vec(print_custom_object_request* r) {
    g_seen.request = *r;
    ++g_seen.calls;
    const int n = snprintf(r->buffer, r->capacity, "(%llu)", (unsigned long long)r->value);
    return (u64)n + 1;
}

u64 print_other(print_custom_object_request* r) {
    memcpy(r->buffer, "other", 5);
    return 6;
}

u64 print_nothing(print_custom_object_request*) {
    return 0;
}

u64 print_too_much(print_custom_object_request* r) {
    memset(r->buffer, 'z', r->capacity);
    return r->capacity + 1000;
}

TEST(Format, CustomPrinters) {
    const char* names[] = {"vec", "nothing", "too_much", "vec"};
    print_custom_object_function functions[] = {print_other, print_nothing, print_too_much, print_vec};
    // The second "vec" replaces the first, even within one call.
    sys_register_print_custom_object(names, functions, 4);

    g_seen = {};
    const char* format = "a%+.3Ovec|b";
    EXPECT_EQ(F(format, (u64)5), "a(5)|b");
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.request.capacity, 4096u);
    EXPECT_EQ(g_seen.request.value, 5u);
    EXPECT_EQ(g_seen.request.plus, 1);
    EXPECT_EQ(g_seen.request.space, 0);
    EXPECT_EQ(g_seen.request.precision, 3);
    EXPECT_EQ(g_seen.request.conversion, format + 1);
    EXPECT_EQ(g_seen.request.format_next, format + 9);

    EXPECT_EQ(F("%Ovec", (u64)1), "(1)");
    EXPECT_EQ(g_seen.request.precision, -1);
    EXPECT_EQ(F("%6Ovec|%-5Ovec|", (u64)1, (u64)2), "   (1)|(2)  |");
    EXPECT_EQ(F("[%Onothing]%i", 0, 3), "[]3");
    EXPECT_EQ(F("%Otoo_much").size(), 4095u);
    // An unknown printer prints nothing but still takes its slot.
    EXPECT_EQ(F("[%Onope]%i", 1, 2), "[]2");
    EXPECT_EQ(F("%2$Ovec %1$i", 7, (u64)8), "(8) 7");

    const char* replace[] = {"vec"};
    print_custom_object_function replacement[] = {print_other};
    sys_register_print_custom_object(replace, replacement, 1);
    EXPECT_EQ(F("%Ovec"), "other");

    // Names longer than 63 characters are known by their first 63.
    const std::string long_name(80, 'n');
    const char* long_names[] = {long_name.c_str()};
    print_custom_object_function long_functions[] = {print_vec};
    sys_register_print_custom_object(long_names, long_functions, 1);
    EXPECT_EQ(F(("%O" + long_name).c_str(), (u64)4), "(4)");
}

} // namespace
