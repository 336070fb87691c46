// JSON tokenizer: one pass, no allocation, tokens point back into the text.
#include "km_sys/json.h"

#include <cstring>

#include <emmintrin.h>

namespace {

inline u32 kind_of(const json_token& t) {
    return t.depth_kind & 7u;
}
inline u32 depth_of(const json_token& t) {
    return t.depth_kind >> 3;
}
inline bool is_digit(u8 c) {
    return c >= '0' && c <= '9';
}

} // namespace

KM_SYS_API i32 json_tokenize(const char* text, u64 length, json_token* tokens, u64 capacity, u64* count) {
    // Token offsets and lengths are 32-bit: a text must end (length or terminator) below 4 GiB.
    const u64 limit = length < 0xFFFFFFFFull ? length : 0xFFFFFFFFull;
    const u8* s = reinterpret_cast<const u8*>(text);
    u32 stack[JSON_MAX_DEPTH]; // token indices of the open containers
    u32 depth = 0;
    u64 n = 0;
    u64 i = 0;
    // The text may end at a 0 byte before `length`: nothing behind that byte is read. The 16-byte
    // string scan runs only over bytes known to hold no 0, found ahead in blocks by memchr (which
    // stops at the first 0); every other read goes byte by byte and stops at the 0 itself.
    constexpr u64 CLEAR_BLOCK = 4096;
    u64 clear_end = 0; // no 0 byte in [0, clear_end)
    bool zero_seen = false;
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');

    auto emit = [&](u64 offset, u64 len, u32 kind) {
        tokens[n].offset = u32(offset);
        tokens[n].length = u32(len);
        tokens[n].depth_kind = depth << 3 | kind;
        ++n;
    };

    while (i < limit) {
        const u8 c = s[i];
        switch (c) {
        case 0:
            if (depth != 0) return JSON_MALFORMED;
            *count = n;
            return JSON_SUCCESS;
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case ',':
            ++i;
            break;
        case '"': {
            if (n == capacity) return JSON_FULL;
            const u64 start = ++i;
            for (;;) {
                if (clear_end < i + 16 && !zero_seen && clear_end < limit) {
                    if (clear_end < i) clear_end = i;
                    const u64 block = limit - clear_end < CLEAR_BLOCK ? limit - clear_end : CLEAR_BLOCK;
                    const void* zero = memchr(s + clear_end, 0, block);
                    zero_seen = zero != nullptr;
                    clear_end = zero_seen ? u64(static_cast<const u8*>(zero) - s) : clear_end + block;
                }
                // Skip 16 ordinary bytes at a time; stop at a quote, a backslash or a 0.
                while (clear_end >= i + 16) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                    const int hits = _mm_movemask_epi8(
                        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmpeq_epi8(v, _mm_setzero_si128())));
                    if (hits) {
                        i += u64(__builtin_ctz(unsigned(hits)));
                        break;
                    }
                    i += 16;
                }
                if (i >= limit) return JSON_MALFORMED;
                const u8 b = s[i];
                if (b == '"') break;
                if (b == 0) return JSON_MALFORMED; // the text ends inside the string
                if (b == '\\') {
                    if (i + 1 >= limit || s[i + 1] == 0) return JSON_MALFORMED;
                    i += 2;
                } else {
                    ++i;
                }
            }
            emit(start, i - start, JSON_STRING);
            ++i;
            break;
        }
        case ':': {
            // Only a string written directly inside the innermost object becomes its key.
            if (n == 0 || depth == 0) return JSON_MALFORMED;
            json_token& prev = tokens[n - 1];
            if (kind_of(prev) != JSON_STRING || depth_of(prev) != depth) return JSON_MALFORMED;
            if (kind_of(tokens[stack[depth - 1]]) != JSON_OBJECT) return JSON_MALFORMED;
            prev.depth_kind = depth << 3 | JSON_KEY;
            ++i;
            break;
        }
        case '{':
        case '[':
            if (n == capacity) return JSON_FULL;
            if (depth == JSON_MAX_DEPTH) return JSON_MALFORMED; // nesting beyond the container stack
            stack[depth] = u32(n);
            emit(i, 1, c == '{' ? JSON_OBJECT : JSON_ARRAY);
            ++depth;
            ++i;
            break;
        case '}':
        case ']': {
            if (depth == 0) return JSON_MALFORMED;
            json_token& open = tokens[stack[depth - 1]];
            if (kind_of(open) != (c == '}' ? JSON_OBJECT : JSON_ARRAY)) return JSON_MALFORMED;
            open.length = u32(i - open.offset + 1);
            --depth;
            ++i;
            break;
        }
        case 't':
        case 'f':
        case 'n': {
            if (n == capacity) return JSON_FULL;
            const u64 len = c == 'f' ? 5 : 4;
            const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            if (limit - i < len) return JSON_MALFORMED;
            if (clear_end >= i + len) {
                // Known to hold no 0: compared as whole words, 4 bytes plus the 'e' of "false".
                u32 have, want;
                memcpy(&have, s + i, 4);
                memcpy(&want, word, 4);
                if (have != want || (len == 5 && s[i + 4] != 'e')) return JSON_MALFORMED;
            } else {
                // Byte by byte, so a 0 that ends the text stops the comparison.
                for (u64 k = 1; k < len; ++k) {
                    if (s[i + k] != u8(word[k])) return JSON_MALFORMED;
                }
            }
            emit(i, len, c == 't' ? JSON_TRUE : c == 'f' ? JSON_FALSE : JSON_NULL);
            i += len;
            break;
        }
        default: {
            if (c != '-' && !is_digit(c)) return JSON_MALFORMED;
            if (n == capacity) return JSON_FULL;
            const u64 start = i;
            if (c == '-') ++i;
            if (i >= limit || !is_digit(s[i])) return JSON_MALFORMED;
            if (s[i] == '0') {
                ++i;
            } else {
                while (i < limit && is_digit(s[i]))
                    ++i;
            }
            if (i < limit && s[i] == '.') {
                ++i;
                while (i < limit && is_digit(s[i]))
                    ++i;
            }
            if (i < limit && (s[i] == 'e' || s[i] == 'E')) {
                ++i;
                if (i < limit && (s[i] == '+' || s[i] == '-')) ++i;
                if (i >= limit || !is_digit(s[i])) return JSON_MALFORMED;
                while (i < limit && is_digit(s[i]))
                    ++i;
            }
            emit(start, i - start, JSON_NUMBER);
            break;
        }
        }
    }
    if (depth != 0 || length > limit) return JSON_MALFORMED;
    *count = n;
    return JSON_SUCCESS;
}

KM_SYS_API const json_token* json_token_get(const char* key, const json_token* start, u64 count,
                                            const char* text) {
    if (!key || !start || count == 0) return nullptr;
    u64 i = 0;
    if (kind_of(start[i]) == JSON_KEY) ++i;
    u32 member_depth = 0;
    bool inside_object = false;
    if (i < count && kind_of(start[i]) == JSON_OBJECT) {
        member_depth = depth_of(start[i]) + 1;
        inside_object = true;
        ++i;
    }
    if (i >= count || kind_of(start[i]) != JSON_KEY) return nullptr;
    // An empty object is followed by its parent's next member: that is not one of its own.
    if (inside_object && depth_of(start[i]) != member_depth) return nullptr;
    member_depth = depth_of(start[i]);

    const u64 key_length = strlen(key);
    for (; i < count; ++i) {
        const json_token& t = start[i];
        const u32 d = depth_of(t);
        if (d < member_depth) break;
        // The whole key must match: a member named by a prefix of the key (or "") is another member.
        if (d == member_depth && kind_of(t) == JSON_KEY && t.length == key_length &&
            memcmp(text + t.offset, key, key_length) == 0)
            return &t;
    }
    return nullptr;
}

KM_SYS_API const json_token* json_token_get_array_index(u64 index, const json_token* start, u64 count) {
    if (!start || count == 0) return nullptr;
    u64 i = 0;
    if (kind_of(start[i]) == JSON_KEY) ++i;
    if (i >= count || kind_of(start[i]) != JSON_ARRAY) return nullptr;
    const u32 element_depth = depth_of(start[i]) + 1;
    u64 seen = 0;
    for (++i; i < count; ++i) {
        const u32 d = depth_of(start[i]);
        if (d < element_depth) break;
        if (d == element_depth && seen++ == index) return &start[i];
    }
    return nullptr;
}

KM_SYS_API const json_token* json_token_next_array_index(const json_token* token, u64 count) {
    if (!token) return nullptr;
    const u32 depth = depth_of(*token);
    for (u64 i = 1; i < count; ++i) {
        const u32 d = depth_of(token[i]);
        if (d < depth) break;
        if (d == depth) return &token[i];
    }
    return nullptr;
}

KM_SYS_API const json_token* json_token_next_string_key(const json_token* token, u64 count) {
    if (!token) return nullptr;
    const u32 depth = depth_of(*token);
    for (u64 i = 1; i < count; ++i) {
        const u32 d = depth_of(token[i]);
        if (d < depth) break;
        if (d == depth && kind_of(token[i]) == JSON_KEY) return &token[i];
    }
    return nullptr;
}
