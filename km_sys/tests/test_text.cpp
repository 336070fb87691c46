/*
 * Checks the byte-string, ASCII, UTF-8/UTF-32, case-mapping and number routines of km_sys/text.h
 * with table-driven gtest cases. Most tests build a small table of inputs and expected results,
 * loop over it under SCOPED_TRACE so a failing row names its input, and compare both the return
 * value and the buffer contents. Several tests first fill output buffers with a marker ('x', 0xAB)
 * so bytes a routine must leave alone can be checked afterwards. The tests share no state, so they
 * run in any order.
 */
#include "km_sys/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Byte strings

TEST(TextStrings, Strncmp) {
    // n bounds how many bytes are compared: "abc" and "abd" differ with n 3 but are equal with n
    // 2, and n 0 compares nothing at all.
    struct Case {
        const char *a, *b;
        u64 n;
        int sign;
    } cases[] = {
        {"abc", "abc", 10, 0}, {"abc", "abd", 3, -1}, {"abc", "abd", 2, 0}, {"", "x", 0, 0},
        {"ab", "abc", 5, -1},  {"\xff", "a", 1, 1},   {"a", "\xff", 1, -1}, {"abc", "ab", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const i32 r = sys_strncmp(c.a, c.b, c.n);
        // Only the sign is checked, as (r > 0) - (r < 0) folds any magnitude to -1, 0 or 1; the
        // exact value is pinned once below.
        EXPECT_EQ(c.sign, (r > 0) - (r < 0));
    }
    // The exact difference is fixed too: 0xff minus 'a' is 255 - 97 = 158, positive only because
    // bytes are taken as unsigned.
    EXPECT_EQ(0xff - 'a', sys_strncmp("\xff", "a", 1)); // bytes compare unsigned
}

// sys_strcpy returns the copied length without the terminator; sys_strncpy takes n as the room
// including the terminator, so n 4 gives 3 characters, n 7 fits all 6 and n 6 cuts to 5.
TEST(TextStrings, CopyAndNcopy) {
    char buf[16];
    EXPECT_EQ(6u, sys_strcpy(buf, "abcdef"));
    EXPECT_STREQ("abcdef", buf);

    // The 'x' fill lets the check on buf[4] show nothing was written past the terminator at
    // buf[3].
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(3u, sys_strncpy(buf, "abcdef", 4));
    EXPECT_STREQ("abc", buf);
    EXPECT_EQ('x', buf[4]); // nothing written beyond n
    EXPECT_EQ(6u, sys_strncpy(buf, "abcdef", 7));
    EXPECT_STREQ("abcdef", buf);
    EXPECT_EQ(5u, sys_strncpy(buf, "abcdef", 6));
    EXPECT_STREQ("abcde", buf);
    // Setting buf[0] first shows that n 0 writes not even a terminator.
    buf[0] = 'q';
    EXPECT_EQ(0u, sys_strncpy(buf, "abcdef", 0));
    EXPECT_EQ('q', buf[0]);
}

// The result is the buffer pointer plus the source's length, not the end of the joined text: "xy"
// plus "abc" returns two + 3 while the text ends at two + 5. The two agree only when the buffer
// starts empty, which is what chaining relies on.
TEST(TextStrings, CatReturnsBufferPlusSourceLength) {
    char buf[32] = "";
    EXPECT_EQ(buf + 3, sys_strcat(buf, "abc"));
    char two[32] = "xy";
    EXPECT_EQ(two + 3, sys_strcat(two, "abc"));
    EXPECT_STREQ("xyabc", two);
    // Chaining on an empty buffer builds the text and gives its end.
    char chain[32] = "";
    // Each call appends at the returned pointer, which sits on the terminator since each piece
    // starts empty there: 2, then 2 + 3 = 5, then 5 + 1 = 6.
    char* end = sys_strcat(chain, "ab");
    end = sys_strcat(end, "cde");
    end = sys_strcat(end, "f");
    EXPECT_STREQ("abcdef", chain);
    EXPECT_EQ(6, end - chain);
}

// s holds '/' at offsets 1 and 5 and a backslash at offset 3, with 'a' at 0 and 'd' at 6.
TEST(TextStrings, CharacterSearches) {
    const char* s = "a/b\\c/d";
    EXPECT_EQ(s + 1, sys_strchr(s, '/'));
    EXPECT_EQ(s + 5, sys_strrchr(s, '/'));
    EXPECT_EQ(nullptr, sys_strchr(s, 0)); // the terminator is never found
    EXPECT_EQ(nullptr, sys_strrchr(s, 0));
    EXPECT_EQ(nullptr, sys_strchr(s, 'z'));
    // The n forms look only at the first n bytes: n 1 covers just the 'a', n 2 reaches the '/' at
    // offset 1.
    EXPECT_EQ(nullptr, sys_strnchr(s, 1, '/'));
    EXPECT_EQ(s + 1, sys_strnchr(s, 2, '/'));
    EXPECT_EQ(nullptr, sys_strnchr("ab", 100, 'z')); // stops at the terminator
    // sys_strchr_rev takes a begin and an end pointer and returns the last match in that range.
    EXPECT_EQ(s + 5, sys_strchr_rev(s, s + 6, '/'));
    EXPECT_EQ(s, sys_strchr_rev(s, s + 6, 'a')); // begin is included
    EXPECT_EQ(nullptr, sys_strchr_rev(s, s + 6, 'z'));
    EXPECT_EQ(s + 1, sys_strpbrk(s, "\\/"));
    EXPECT_EQ(s + 5, sys_strrpbrk(s, "\\/"));
    EXPECT_EQ(nullptr, sys_strpbrk(s, "xyz"));
    EXPECT_EQ(nullptr, sys_strnpbrk(s, 1, "\\/"));
    // With n 4 the backslash at offset 3 is the last byte looked at, so it is still found.
    EXPECT_EQ(s + 3, sys_strnpbrk(s, 4, "\\"));
    // The last separator is at offset 5; one past it is the 'd' at offset 6.
    EXPECT_EQ(s + 6, sys_strrpbrk(s, "\\/") + 1); // the file name of a path
}

TEST(TextStrings, SubstringSearches) {
    const char* s = "abcabc";
    EXPECT_EQ(s + 1, sys_strstr(s, "bc"));
    EXPECT_EQ(s, sys_strstr(s, ""));
    EXPECT_EQ(nullptr, sys_strstr(s, "cb"));
    // sys_strrstr returns the start of the last occurrence, s + 4 for "bc" in "abcabc", and null
    // for a needle longer than the text.
    EXPECT_EQ(s + 4, sys_strrstr(s, "bc"));
    EXPECT_EQ(s, sys_strrstr(s, "abcabc"));
    EXPECT_EQ(nullptr, sys_strrstr(s, "abcabca")); // longer than s
    EXPECT_EQ(nullptr, sys_strrstr(s, "x"));
    const char* abc = "abc";
    EXPECT_EQ(abc + 2, sys_strrstr(abc, ""));
    const char* empty = "";
    EXPECT_EQ(empty, sys_strrstr(empty, ""));
}

// sys_strbegin returns the position just past the matched prefix and sys_strend the start of the
// matched suffix, so an empty suffix gives s + 10, the terminator of the ten-byte text. A null
// text gives null for both, as does a null prefix for sys_strbegin.
TEST(TextStrings, BeginEndAndEqualsAny) {
    const char* s = "prefix.txt";
    EXPECT_EQ(s + 6, sys_strbegin(s, "prefix"));
    EXPECT_EQ(s, sys_strbegin(s, ""));
    EXPECT_EQ(nullptr, sys_strbegin(s, "prefix.txt.bak"));
    EXPECT_EQ(nullptr, sys_strbegin(s, "x"));
    EXPECT_EQ(nullptr, sys_strbegin(nullptr, "x"));
    EXPECT_EQ(nullptr, sys_strbegin(s, nullptr));
    EXPECT_EQ(s + 6, sys_strend(s, ".txt"));
    EXPECT_EQ(s + 10, sys_strend(s, ""));
    EXPECT_EQ(nullptr, sys_strend(s, "a.prefix.txt"));
    EXPECT_EQ(nullptr, sys_strend(s, ".bin"));
    EXPECT_EQ(nullptr, sys_strend(nullptr, ".txt"));
    const char* list[] = {"one", "two", "three"};
    // Whole strings are compared against the first count entries only, so "three" is missed with
    // count 2 and the prefix "tw" matches nothing.
    EXPECT_TRUE(sys_strequals_any("two", list, 3));
    EXPECT_FALSE(sys_strequals_any("three", list, 2));
    EXPECT_FALSE(sys_strequals_any("tw", list, 3));
}

TEST(TextStrings, ReplaceBytes) {
    char path[] = "a\\b/c\\d";
    // Both replace in place: sys_strreplace swaps one byte value, sys_strreplace_any swaps every
    // byte found in the set.
    sys_strreplace(path, '\\', '/');
    EXPECT_STREQ("a/b/c/d", path);
    char any[] = "a-b_c d";
    sys_strreplace_any(any, "-_ ", '.');
    EXPECT_STREQ("a.b.c.d", any);
}

// Matches are replaced left to right without rescanning inserted text, so "a" to "aa" in "aaa"
// gives exactly six a's; an empty find leaves the text as it is.
TEST(TextStrings, ReplaceString) {
    struct Case {
        const char *text, *find, *repl, *expect;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"hello world", "o", "0", "hell0 w0rld"},
        {"abcabc", "abc", "", ""},
        {"xyz", "", "q", "xyz"},
        {"one two one", "one", "three", "three two three"},
        {"aXbXc", "X", "XX", "aXXbXXc"},
        {"nothing", "zz", "y", "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is rewritten in place, so the 64-byte buffer must hold the grown result.
        char buf[64];
        strcpy(buf, c.text);
        // The return value is the new length without the terminator.
        EXPECT_EQ(strlen(c.expect), sys_strreplace_str(buf, c.find, c.repl));
        EXPECT_STREQ(c.expect, buf);
    }
}

// The source is copied with each listed byte swapped for its string: "a<b&c" becomes 1 + 4 + 1 + 5
// + 1 = 12 bytes.
TEST(TextStrings, ReplaceCharsIntoBoundedBuffer) {
    const char chars[] = {'<', '&'};
    const char* repl[] = {"&lt;", "&amp;"};
    char dst[32];
    EXPECT_EQ(12u, sys_strnreplacechr(dst, sizeof dst, "a<b&c", chars, repl, 2));
    EXPECT_STREQ("a&lt;b&amp;c", dst);
    // Exactly fitting: 12 characters and the terminator.
    EXPECT_EQ(12u, sys_strnreplacechr(dst, 13, "a<b&c", chars, repl, 2));
    // One byte short: empty result.
    memset(dst, 'x', sizeof dst);
    // With capacity 12 the terminator has no room, and the routine gives up entirely: dst becomes
    // empty and 0 is returned instead of a cut result.
    EXPECT_EQ(0u, sys_strnreplacechr(dst, 12, "a<b&c", chars, repl, 2));
    EXPECT_STREQ("", dst);
    // First match wins.
    const char dup[] = {'a', 'a'};
    const char* dup_repl[] = {"1", "2"};
    EXPECT_EQ(3u, sys_strnreplacechr(dst, sizeof dst, "bab", dup, dup_repl, 2));
    EXPECT_STREQ("b1b", dst);
    // Count above 32 and capacity 0.
    std::vector<char> many(33, 'z');
    std::vector<const char*> many_repl(33, "Z");
    strcpy(dst, "keep");
    // 33 listed bytes is more than the routine takes; it returns 0 and empties dst.
    EXPECT_EQ(0u, sys_strnreplacechr(dst, sizeof dst, "abc", many.data(), many_repl.data(), 33));
    EXPECT_STREQ("", dst);
    strcpy(dst, "keep");
    // Capacity 0 leaves dst untouched because not even a terminator fits; capacity 1 with an empty
    // source writes just the terminator.
    EXPECT_EQ(0u, sys_strnreplacechr(dst, 0, "abc", chars, repl, 2));
    EXPECT_STREQ("keep", dst);
    EXPECT_EQ(0u, sys_strnreplacechr(dst, 1, "", chars, repl, 2));
    EXPECT_STREQ("", dst);
}

// Only ASCII letters change case. Bytes from 0x80 up pass through and do not affect the
// lower/upper checks, so the text counts as lower after lowering and as upper after uppering, and
// an empty string counts as both.
TEST(TextAscii, CaseOfStringsAndChars) {
    char s[] = "MiXeD 123 \xc3\x89t\xc3\xa9";
    sys_strtolower_ascii(s);
    EXPECT_STREQ("mixed 123 \xc3\x89t\xc3\xa9", s); // bytes from 0x80 up stay
    EXPECT_TRUE(sys_strislower_ascii(s));
    EXPECT_FALSE(sys_strisupper_ascii(s));
    sys_strtoupper_ascii(s);
    EXPECT_STREQ("MIXED 123 \xc3\x89T\xc3\xa9", s);
    EXPECT_TRUE(sys_strisupper_ascii(s));
    EXPECT_FALSE(sys_strislower_ascii(s));
    EXPECT_TRUE(sys_strislower_ascii("") && sys_strisupper_ascii(""));

    EXPECT_EQ('a', sys_chartolower_ascii('A'));
    EXPECT_EQ('a', sys_chartolower_ascii(0x100 + 'A')); // the low byte counts
    EXPECT_EQ('Z', sys_chartoupper_ascii('z'));
    EXPECT_EQ('[', sys_chartolower_ascii('['));
    // 0xE9 is above 0x7F, so it comes back unchanged.
    EXPECT_EQ(0xE9, sys_chartoupper_ascii(0xE9));
    EXPECT_TRUE(sys_charisupper_ascii('Q'));
    EXPECT_FALSE(sys_charisupper_ascii('q'));
    EXPECT_TRUE(sys_charislower_ascii('q'));
    EXPECT_TRUE(sys_charisdigit_ascii('7'));
    EXPECT_FALSE(sys_charisdigit_ascii('a'));
    // The alpha check takes 'A' through 'z' as one range, so '[', '_' and '`' between the two
    // letter runs count as alpha while '@' and '{' just outside do not.
    for (u32 c : {u32('A'), u32('z'), u32('['), u32('_'), u32('`')})
        EXPECT_TRUE(sys_charisalpha_ascii(c)) << c;
    for (u32 c : {u32('@'), u32('{'), u32('0'), u32(0xC0)})
        EXPECT_FALSE(sys_charisalpha_ascii(c)) << c;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-32

TEST(TextUtf, ByteSizeAndValidity) {
    // The size comes from the lead byte alone; the rows pin both edges of each range, and
    // continuation bytes or bytes from 0xF8 up give 0.
    struct Case {
        u8 byte;
        u32 size;
    } sizes[] = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC2, 2}, {0xDF, 2},
                 {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 0}, {0xFF, 0}};
    for (const Case& c : sizes) {
        const char b = char(c.byte);
        EXPECT_EQ(c.size, sys_utf8_character_byte_size(&b)) << int(c.byte);
    }
    EXPECT_TRUE(sys_utf8_is_valid(""));
    EXPECT_TRUE(sys_utf8_is_valid("plain"));
    EXPECT_TRUE(sys_utf8_is_valid("\xe2\x82\xac \xf0\x9f\x98\x80"));
    EXPECT_FALSE(sys_utf8_is_valid("a\x80"));
    EXPECT_FALSE(sys_utf8_is_valid("\xff"));
    // Cut short by the terminator: reported invalid, nothing read beyond it.
    EXPECT_FALSE(sys_utf8_is_valid("\xe2\x82"));
    EXPECT_FALSE(sys_utf8_is_valid("\xf0"));
}

// The return value counts code points written; count bounds code points, and a terminator follows
// only when a slot is left over.
TEST(TextUtf, Utf8ToUtf32) {
    u32 out[8];
    memset(out, 0xAB, sizeof out);
    EXPECT_EQ(4u, sys_utf8_to_utf32("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", out, 8));
    EXPECT_EQ(u32('a'), out[0]);
    EXPECT_EQ(0xE9u, out[1]);
    EXPECT_EQ(0x20ACu, out[2]);
    EXPECT_EQ(0x1F600u, out[3]);
    EXPECT_EQ(0u, out[4]); // a terminator after the text when there is room
    EXPECT_EQ(0xABABABABu, out[5]);

    memset(out, 0xAB, sizeof out);
    // With count 2 both slots hold 'a' and 'b', so no terminator is written and out[2] keeps its
    // marker.
    EXPECT_EQ(2u, sys_utf8_to_utf32("abc", out, 2)); // count bounds the output
    EXPECT_EQ(0xABABABABu, out[2]);

    // Decoding stops at the first bad sequence, keeps what came before and terminates right after
    // it.
    EXPECT_EQ(1u, sys_utf8_to_utf32("a\x80z", out, 8)); // a stray continuation byte ends decoding
    EXPECT_EQ(0u, out[1]);
    EXPECT_EQ(1u, sys_utf8_to_utf32("a\xe2\x82", out, 8)); // a cut sequence ends decoding
    EXPECT_EQ(0u, out[1]);
}

// Well-formed UTF-8 only: every sequence between 'a' and 'z' is either one code point or, where it
// is not well-formed, where validation fails and decoding stops (after the 'a').
TEST(TextUtf, OnlyWellFormedSequencesPass) {
    struct Case {
        const char* bytes;
        u32 code_point; // 0: not well-formed
    } cases[] = {
        {"\xc2\x80", 0x80},
        {"\xdf\xbf", 0x7FF},
        {"\xe0\xa0\x80", 0x800},
        {"\xed\x9f\xbf", 0xD7FF},
        {"\xee\x80\x80", 0xE000},
        {"\xef\xbf\xbf", 0xFFFF},
        {"\xf0\x90\x80\x80", 0x10000},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF},
        // Overlong forms.
        {"\xc0\xaf", 0},
        {"\xc0\x41", 0},
        {"\xc1\xbf", 0},
        {"\xe0\x80\xaf", 0},
        {"\xe0\x9f\xbf", 0},
        {"\xf0\x80\x80\xaf", 0},
        {"\xf0\x8f\xbf\xbf", 0},
        // Surrogates.
        {"\xed\xa0\x80", 0},
        {"\xed\xbf\xbf", 0},
        // Above U+10FFFF.
        {"\xf4\x90\x80\x80", 0},
        {"\xf5\x80\x80\x80", 0},
        {"\xf7\xbf\xbf\xbf", 0},
        // Bad or missing continuation bytes, stray bytes.
        {"\xc2\x41", 0},
        {"\xe2\x28\xa1", 0},
        {"\xe2\x82\x28", 0},
        {"\xf0\x9f\x98\x28", 0},
        {"\xf0\x9f\x98", 0},
        {"\x80", 0},
        {"\xbf", 0},
        {"\xfe", 0},
        {"\xff", 0},
    };
    for (const Case& c : cases) {
        // Framing each sequence between 'a' and 'z' shows a good one decodes to exactly three code
        // points and a bad one stops after the 'a', so neither the 'z' nor a partial value gets
        // out.
        const std::string text = std::string("a") + c.bytes + "z";
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(c.code_point != 0, sys_utf8_is_valid(text.c_str()));
        u32 out[4];
        memset(out, 0xAB, sizeof out);
        if (c.code_point != 0) {
            EXPECT_EQ(3u, sys_utf8_to_utf32(text.c_str(), out, 4));
            EXPECT_EQ(c.code_point, out[1]);
            EXPECT_EQ(u32('z'), out[2]);
        } else {
            EXPECT_EQ(1u, sys_utf8_to_utf32(text.c_str(), out, 4));
            EXPECT_EQ(0u, out[1]);
        }
    }
    // C0 AF must not come out as '/', which would slip past a byte filter.
    u32 out[2];
    // A bad sequence at the very start gives 0 code points and a lone terminator in out[0].
    EXPECT_EQ(0u, sys_utf8_to_utf32("\xc0\xaf", out, 2));
    EXPECT_EQ(0u, out[0]);
}

// Values that UTF-8 cannot carry end the encoding instead of coming out as another character.
TEST(TextUtf, EncodingStopsAtValuesUtf8CannotCarry) {
    // Surrogate edges, the first value past 0x10FFFF and larger values all stop both the
    // terminated and the counted encoder after 'A', which returns its single byte.
    for (const u32 bad : {0xD800u, 0xDFFFu, 0x110000u, 0x200000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        const u32 text[] = {'A', bad, 'B', 0};
        char buf[16];
        EXPECT_EQ(1u, sys_utf32_to_utf8(text, buf, sizeof buf));
        EXPECT_STREQ("A", buf);
        EXPECT_EQ(1u, sys_utf32n_to_utf8(text, 3, buf, sizeof buf));
    }
}

// The size includes the terminator, and a character is never split: the three-byte euro sign needs
// 4 bytes of room, so with 3 only the terminator is written and 0 returned, and size 0 writes
// nothing.
TEST(TextUtf, Utf32ToUtf8Bounded) {
    const u32 euro[] = {0x20AC, 0};
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(0u, sys_utf32_to_utf8(euro, buf, 3));
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ('x', buf[1]);
    EXPECT_EQ(3u, sys_utf32_to_utf8(euro, buf, 4));
    EXPECT_STREQ("\xe2\x82\xac", buf);
    buf[0] = 'x';
    EXPECT_EQ(0u, sys_utf32_to_utf8(euro, buf, 0));
    EXPECT_EQ('x', buf[0]);

    // Every encoded length, including the boundaries, and a never-cut code point.
    const u32 mixed[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0};
    char out[32];
    // The seven values take 1 + 2 + 2 + 3 + 3 + 4 + 4 = 19 bytes, one per encoded length and its
    // edges.
    EXPECT_EQ(19u, sys_utf32_to_utf8(mixed, out, sizeof out));
    EXPECT_STREQ("\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", out);
    // Room 7 leaves 6 bytes for text; after 5 bytes the next value needs 3 more, so encoding stops
    // at 5.
    EXPECT_EQ(5u, sys_utf32_to_utf8(mixed, out, 7));
    EXPECT_STREQ("\x7f\xc2\x80\xdf\xbf", out);

    // Round trip.
    ASSERT_EQ(19u, sys_utf32_to_utf8(mixed, out, sizeof out));
    u32 back[16];
    // Decoding the 19 bytes gives 7 code points plus a terminator, so the memcmp over all 8 values
    // of mixed covers that 0 too.
    ASSERT_EQ(7u, sys_utf8_to_utf32(out, back, 16));
    EXPECT_EQ(0, memcmp(mixed, back, sizeof mixed));
}

// With an explicit count an embedded 0 is encoded as a byte rather than ending the text, and no
// terminator is added. 'a', 0, 0xE9 and the euro sign take 1 + 1 + 2 + 3 = 7 bytes; with 5 bytes
// of room the euro sign is left out and 4 is returned.
TEST(TextUtf, Utf32nToUtf8) {
    const u32 src[] = {'a', 0, 0xE9, 0x20AC};
    char buf[16];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(7u, sys_utf32n_to_utf8(src, 4, buf, sizeof buf));
    EXPECT_EQ(0, memcmp("a\0\xc3\xa9\xe2\x82\xac", buf, 7));
    EXPECT_EQ('x', buf[7]);                            // no terminator
    EXPECT_EQ(4u, sys_utf32n_to_utf8(src, 4, buf, 5)); // the euro sign does not fit whole
    EXPECT_EQ(0u, sys_utf32n_to_utf8(src, 4, buf, 0));
}

// Walks every code point below 0x10000, requiring each lower-case one to map to a different
// upper-case one and back, and pins how many of each exist; nothing from 0x10000 up is cased.
TEST(TextCase, TableShapeAndRoundTrips) {
    u32 lowers = 0, uppers = 0;
    for (u32 cp = 0; cp < 0x10000; ++cp) {
        if (sys_utf32_is_upper(cp)) ++uppers;
        if (!sys_utf32_is_lower(cp)) continue;
        ++lowers;
        u32 s[2] = {cp, 0};
        sys_utf32_to_upper(s);
        ASSERT_NE(cp, s[0]) << std::hex << cp;
        ASSERT_TRUE(sys_utf32_is_upper(s[0])) << std::hex << cp;
        sys_utf32_to_lower(s);
        // Dotless i is the one lower-case letter that does not come back (capital I gives i).
        ASSERT_EQ(cp == 0x131 ? u32('i') : cp, s[0]) << std::hex << cp;
    }
    EXPECT_EQ(666u, lowers);
    EXPECT_EQ(665u, uppers); // capital I stands twice
    EXPECT_FALSE(sys_utf32_is_lower(0x10000) || sys_utf32_is_upper(0x10000));
}

// Each pair is checked both ways; pairs whose halves are equal, such as '1' and 0x4E00, must come
// through unchanged.
TEST(TextCase, ParticularPairs) {
    struct Pair {
        u32 lower, upper;
    } pairs[] = {
        {'a', 'A'},       {0xFF, 0x178},    {0x101, 0x100},   {0x258, 0x18E},
        {0x259, 0x18F},   {0x3C2, 0x3C2}, // final sigma has no partner in the table
        {0x3CC, 0x38C},   {0x451, 0x401},   {0x10D0, 0x10A0}, {0x10F5, 0x10C5},
        {0x1F80, 0x1F88}, {0x1FA7, 0x1FAF}, {0x24D0, 0x24B6}, {0xFF41, 0xFF21},
        {0xFF5A, 0xFF3A}, {'1', '1'},       {0x4E00, 0x4E00},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << std::hex << p.lower);
        u32 up[] = {p.lower, 0};
        sys_utf32_to_upper(up);
        EXPECT_EQ(p.upper, up[0]);
        u32 down[] = {p.upper, 0};
        sys_utf32_to_lower(down);
        EXPECT_EQ(p.lower, down[0]);
    }
    // Dotless i uppers to plain 'I' (0x49), a one-way mapping kept out of the pair table.
    u32 dotless[] = {0x131, 0};
    sys_utf32_to_upper(dotless);
    EXPECT_EQ(0x49u, dotless[0]);
}

// Lowering the 32 capitals 0x410 to 0x42F gives 0x430 to 0x44F in the same order.
TEST(TextCase, CyrillicAndBoundedForms) {
    std::vector<u32> s;
    for (u32 cp = 0x410; cp <= 0x42F; ++cp)
        s.push_back(cp);
    s.push_back(0);
    sys_utf32_to_lower(s.data());
    for (u32 k = 0; k < 32; ++k)
        EXPECT_EQ(0x430 + k, s[k]);

    // The n forms convert at most n code points and also stop at a 0, so the 'c' after the 0 stays
    // lower.
    u32 text[] = {'a', 'b', 0, 'c', 'd'};
    sys_utf32n_to_upper(text, 1);
    EXPECT_EQ(u32('A'), text[0]);
    EXPECT_EQ(u32('b'), text[1]);
    sys_utf32n_to_upper(text, 5); // stops at the 0
    EXPECT_EQ(u32('B'), text[1]);
    EXPECT_EQ(u32('c'), text[3]);
    sys_utf32n_to_lower(text, 2);
    EXPECT_EQ(u32('a'), text[0]);
    EXPECT_EQ(u32('b'), text[1]);
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(TextNumbers, IntegerWriters) {
    // The written length includes the terminator; 35 in base 15 is 2 * 15 + 5, written "25".
    struct Case {
        u64 value;
        u8 base;
        const char* text;
    } cases[] = {
        {0, 10, "0"},
        {255, 16, "ff"},
        {255, 2, "11111111"},
        {8, 8, "10"},
        {99, 10, "99"},
        {100, 10, "100"},
        {1234567890123, 10, "1234567890123"},
        {~0ull, 10, "18446744073709551615"},
        {~0ull, 16, "ffffffffffffffff"},
        {35, 15, "25"},
    };
    for (const Case& c : cases) {
        char buf[80];
        EXPECT_EQ(strlen(c.text) + 1, sys_utoa(c.value, buf, c.base)) << c.text;
        EXPECT_STREQ(c.text, buf);
    }
    struct SCase {
        i64 value;
        i32 base;
        const char* text;
    } scases[] = {
        {-10, 10, "-10"},
        {0, 10, "0"},
        {42, 10, "42"},
        {-255, 16, "-ff"},
        {INT64_MIN, 10, "-9223372036854775808"},
        {INT64_MAX, 10, "9223372036854775807"},
    };
    // INT64_MIN is written in full even though its magnitude has no i64 value.
    for (const SCase& c : scases) {
        char buf[80];
        EXPECT_EQ(strlen(c.text) + 1, sys_itoa(c.value, buf, c.base)) << c.text;
        EXPECT_STREQ(c.text, buf);
    }
    char buf[8] = "x";
    // An unsupported base still writes an empty string, so the result is 1, the terminator alone.
    EXPECT_EQ(1u, sys_utoa(5, buf, 0)); // unsupported base: empty text
    EXPECT_STREQ("", buf);
    EXPECT_EQ(1u, sys_itoa(5, buf, 17));
}

// sys_atou skips leading blanks, reads digits of the base until any other byte and fails with 0 on
// no digits or overflow; "19" in base 8 stops at the 9 giving 1, and "0x10" reads only the 0.
TEST(TextNumbers, IntegerReaders) {
    struct Case {
        const char* text;
        u8 base;
        u64 value;
        bool ok;
    } cases[] = {
        {"  12z", 10, 12, true},
        {"   ", 10, 0, false},
        {"", 10, 0, false},
        {"fF", 16, 255, true},
        {"19", 8, 1, true},
        {"z", 10, 0, false},
        {"\t\n42", 10, 42, true},
        {"0x10", 16, 0, true},
        {"-5", 10, 0, false},
        // The largest value, and one more: overflow fails instead of wrapping.
        {"18446744073709551615", 10, 18446744073709551615ull, true},
        {"18446744073709551616", 10, 0, false},
        {"99999999999999999999999", 10, 0, false},
        {"ffffffffffffffff", 16, 18446744073709551615ull, true},
        {"10000000000000000", 16, 0, false},
        {"1111111111111111111111111111111111111111111111111111111111111111", 2, 18446744073709551615ull,
         true},
        {"10000000000000000000000000000000000000000000000000000000000000000", 2, 0, false},
        {"00000000000000000000000000042", 10, 42, true}, // leading zeros are no overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // ok starts opposite to the expected flag, so the row passes only if the routine writes
        // it.
        bool ok = !c.ok;
        EXPECT_EQ(c.value, sys_atou(c.text, c.base, &ok));
        EXPECT_EQ(c.ok, ok);
    }
    bool ok = false;
    // sys_antou reads at most n bytes: "1234" with n 2 gives 12.
    EXPECT_EQ(12u, sys_antou("1234", 2, 10, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(0u, sys_antou("  12", 2, 10, &ok)); // only blanks within n
    EXPECT_FALSE(ok);
    EXPECT_EQ(7u, sys_atou("7", 10, nullptr)); // ok may be null

    // A '-' is taken only as the very first byte; blanks are skipped after it.
    EXPECT_EQ(-42, sys_atoi("-42", 10, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(-42, sys_atoi("- 42", 10, &ok)); // blanks after the '-' are skipped
    EXPECT_EQ(0, sys_atoi(" -42", 10, &ok));   // a '-' after blanks stops the reading
    EXPECT_FALSE(ok);
    EXPECT_EQ(42, sys_atoi("42", 10, &ok));
    // With n 2 only "-1" is read; "-ff" in base 16 gives -255; a lone '-' has no digits and fails.
    EXPECT_EQ(-1, sys_antoi("-1999", 2, 10, &ok));
    EXPECT_EQ(-255, sys_antoi("-ff", 3, 16, &ok));
    EXPECT_EQ(0, sys_antoi("-", 1, 10, &ok));
    EXPECT_FALSE(ok);

    // The signed range ends at 2^63 - 1, and at 2^63 behind a '-'.
    struct Signed {
        const char* text;
        i64 value;
        bool ok;
    } signed_cases[] = {
        {"9223372036854775807", INT64_MAX, true},  {"9223372036854775808", 0, false},
        {"-9223372036854775808", INT64_MIN, true}, {"-9223372036854775809", 0, false},
        {"-18446744073709551616", 0, false},       {"7fffffffffffffff", 7, true}, // base 10 stops at the f
    };
    for (const Signed& c : signed_cases) {
        SCOPED_TRACE(c.text);
        ok = !c.ok;
        EXPECT_EQ(c.value, sys_atoi(c.text, 10, &ok));
        EXPECT_EQ(c.ok, ok);
    }
    // In base 16 the same text is INT64_MAX, and 8000000000000000 is one past it, so it fails.
    EXPECT_EQ(INT64_MAX, sys_atoi("7fffffffffffffff", 16, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(0, sys_atoi("8000000000000000", 16, &ok));
    EXPECT_FALSE(ok);
}

// sys_atof64 takes no leading blanks, needs at least one digit and fails when an 'e' has no
// exponent digits; bytes after the number, like the 'x' in "7x", are left unread. Overflow and
// underflow still succeed, as infinity and 0.
TEST(TextNumbers, FloatReaders) {
    struct Case {
        const char* text;
        f64 value;
        bool ok;
    } cases[] = {
        {"1e", 0, false},
        {"-.5", -0.5, true},
        {"1.5E+2", 150, true},
        {"+", 0, false},
        {"-", 0, false},
        {".", 0, false},
        {"", 0, false},
        {"0", 0, true},
        {"12.", 12, true},
        {"2.5e-3", 0.0025, true},
        {"1e+", 0, false},
        {"7x", 7, true},
        {"123456789012345678901", 1.234567890123456e20, true}, // integer digits after the 16th scale
        // 16 significant digits are kept, counted from the first non-zero digit.
        {"0.12345678901234567890", 0.1234567890123456, true},
        {"0.0000000000000000001", 1e-19, true},
        {"0.000000000000000000012345678901234567", 1.234567890123456e-20, true},
        {"0000000000000000000000001.5", 1.5, true},
        {"-0.00000000000000000000000000000000000000025", -2.5e-40, true},
        {"1e400", HUGE_VAL, true},
        {"1e-400", 0.0, true},
        {"1e99999999999999999999999", HUGE_VAL, true}, // absurd exponents stay bounded
        {" 1", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = !c.ok;
        const f64 v = sys_atof64(c.text, &ok);
        EXPECT_EQ(c.ok, ok);
        if (std::isinf(c.value))
            EXPECT_TRUE(std::isinf(v));
        else
            EXPECT_DOUBLE_EQ(c.value, v);
    }
    bool ok = false;
    // n 3 makes the text "1.5"; n 4 makes it "1.5e", which fails; n 0 leaves no digits.
    EXPECT_DOUBLE_EQ(1.5, sys_antof64("1.5e3", 3, &ok)); // n ends the text before the exponent
    EXPECT_TRUE(ok);
    EXPECT_EQ(0.0, sys_antof64("1.5e3", 4, &ok)); // an 'e' that is the last byte fails
    EXPECT_FALSE(ok);
    EXPECT_EQ(0.0, sys_antof64("1", 0, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(0.25f, sys_atof32("0.25", &ok));
    EXPECT_TRUE(ok);
    // With n 1 sys_antof32 sees only "3".
    EXPECT_EQ(3.0f, sys_antof32("3.75", 1, &ok));
}

// Digits past the requested decimals are dropped, not rounded: 3.14159 to 3 places is "3.141" and
// -2.9 to none is "-2". Negative zero prints with no sign, and the returned length counts the
// terminator.
TEST(TextNumbers, FixedPointWriter) {
    struct Case {
        f64 value;
        u64 decimals;
        const char* text;
    } cases[] = {
        {3.14159, 3, "3.141"},
        {2.5, 0, "2"},
        {1.005, 2, "1.00"},
        {-0.5, 3, "-0.500"},
        {2.0, 3, "2.000"},
        {0.001, 3, "0.001"},
        {-2.9, 0, "-2"},
        {0.0, 2, "0.00"},
        {-0.0, 1, "0.0"},
        {0.9999999999999999, 15, "0.999999999999999"},
        {123456.789, 1, "123456.7"},
        {9223372036854775808.0, 1, "9223372036854775808.0"},
        {1e20, 0, "100000000000000000000"},
        {0.5, 22, "0.5000000000000000000000"},
    };
    for (const Case& c : cases) {
        char buf[400];
        EXPECT_EQ(strlen(c.text) + 1, sys_f64toa(c.value, buf, c.decimals)) << c.text;
        EXPECT_STREQ(c.text, buf);
    }
    char buf[400];
    // The largest finite double printed in full has 309 digits, so 310 counts the terminator; only
    // the first 69 digits are compared.
    EXPECT_EQ(310u, sys_f64toa(1.7976931348623157e308, buf, 0)); // 309 exact digits
    EXPECT_EQ(0, strncmp(buf, "179769313486231570814527423731704356798070567525844996598917476803157", 69));
    // Non-finite values print as "nan" or "-inf" whatever the decimals.
    EXPECT_EQ(4u, sys_f64toa(NAN, buf, 3));
    EXPECT_STREQ("nan", buf);
    sys_f64toa(-HUGE_VAL, buf, 3);
    EXPECT_STREQ("-inf", buf);
    // "0.25" is 4 characters, so the result with the terminator is 5.
    EXPECT_EQ(5u, sys_f32toa(0.25f, buf, 2));
    EXPECT_STREQ("0.25", buf);
}

} // namespace
