// The JSON tokenizer and its lookups on arbitrary text. First byte: how far the given length
// reaches past a terminator; the rest is the text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "km_sys/json.h"
#include "km_sys/tests/fuzz/fuzz_check.h"

namespace {

// Holds the tokenizer's last result and its tokens; the tokens are cut to the reported count only
// on JSON_SUCCESS, and otherwise keep the size of the last array tried.
struct tokenized {
    i32 result;
    std::vector<json_token> tokens;
};

// Grows the token array until it suffices, as callers do.
tokenized tokenize(const char* text, u64 length) {
    // Starts with room for four tokens; JSON_FULL here is only a placeholder that the first call
    // overwrites.
    tokenized out{JSON_FULL, std::vector<json_token>(4)};
    for (;;) {
        // Set to all ones so that a tokenizer that reports success without setting the count fails
        // the check below instead of passing silently.
        u64 count = ~u64(0);
        out.result = json_tokenize(text, length, out.tokens.data(), out.tokens.size(), &count);
        if (out.result != JSON_FULL) {
            if (out.result == JSON_SUCCESS) {
                FUZZ_CHECK(count <= out.tokens.size(), "count %llu", (unsigned long long)count);
                out.tokens.resize(count);
            }
            return out;
        }
        // Each JSON_FULL makes the array four times larger. A text of 100 tokens takes four calls
        // (4, 16, 64, 256), and the loop ends at the first result other than JSON_FULL.
        out.tokens.resize(out.tokens.size() * 4);
    }
}

// Compares field by field (offset, length, depth_kind), so padding bytes never affect the result.
bool same_tokens(const std::vector<json_token>& a, const std::vector<json_token>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].offset != b[i].offset || a[i].length != b[i].length || a[i].depth_kind != b[i].depth_kind)
            return false;
    return true;
}

bool is_container(const json_token& t) {
    return json_token_kind(&t) == JSON_OBJECT || json_token_kind(&t) == JSON_ARRAY;
}

// Index of the container holding token i (the nearest earlier token one level up), or -1.
i64 parent_of(const std::vector<json_token>& tokens, size_t i) {
    // Tokens are in text order, so the nearest earlier token exactly one level shallower is the
    // enclosing container. In {"a":[1]} (object, key, array, number) the number's scan stops at
    // the array.
    const u32 depth = json_token_depth(&tokens[i]);
    if (depth == 0) return -1;
    for (size_t j = i; j-- > 0;)
        if (json_token_depth(&tokens[j]) == depth - 1) return i64(j);
    // Marks a nested token with no shallower token before it, which check_tokens rejects.
    return -2;
}

// Token shapes against the text they point into.
void check_tokens(const std::vector<json_token>& tokens, const char* text, u64 length) {
    // Offsets may repeat but must never go backwards; the first token is compared against zero.
    u64 last_offset = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const json_token& t = tokens[i];
        const u32 kind = json_token_kind(&t);
        FUZZ_CHECK(kind <= JSON_NULL, "token %zu kind %u", i, kind);
        FUZZ_CHECK(json_token_depth(&t) <= JSON_MAX_DEPTH, "token %zu depth", i);
        FUZZ_CHECK(u64(t.offset) + t.length <= length, "token %zu ends past the text", i);
        FUZZ_CHECK(t.offset >= last_offset, "token %zu out of order", i);
        last_offset = t.offset;
        const char* p = text + t.offset;
        switch (kind) {
        case JSON_OBJECT:
            FUZZ_CHECK(t.length >= 2 && p[0] == '{' && p[t.length - 1] == '}', "object %zu", i);
            break;
        case JSON_ARRAY:
            FUZZ_CHECK(t.length >= 2 && p[0] == '[' && p[t.length - 1] == ']', "array %zu", i);
            break;
        case JSON_STRING:
        case JSON_KEY:
            // String and key tokens cover only the content between the quotes. For "ab" at offset
            // 1 with length 2, p[-1] is text[0] and p[2] is text[3]. The closing quote must also
            // lie inside the text, so the length must be at least 4.
            FUZZ_CHECK(t.offset >= 1 && p[-1] == '"' && u64(t.offset) + t.length < length &&
                           p[t.length] == '"',
                       "string %zu not between quotes", i);
            FUZZ_CHECK(std::memchr(p, 0, t.length) == nullptr, "string %zu holds a terminator", i);
            break;
        case JSON_NUMBER:
            FUZZ_CHECK(t.length >= 1, "empty number %zu", i);
            // The p[k] != 0 test is needed because strchr finds the set's own terminator when
            // asked for a zero byte.
            for (u32 k = 0; k < t.length; ++k)
                FUZZ_CHECK(std::strchr("+-.eE0123456789", p[k]) != nullptr && p[k] != 0, "number %zu", i);
            break;
        case JSON_TRUE:
            FUZZ_CHECK(t.length == 4 && std::memcmp(p, "true", 4) == 0, "true %zu", i);
            break;
        case JSON_FALSE:
            FUZZ_CHECK(t.length == 5 && std::memcmp(p, "false", 5) == 0, "false %zu", i);
            break;
        case JSON_NULL:
            FUZZ_CHECK(t.length == 4 && std::memcmp(p, "null", 4) == 0, "null %zu", i);
            break;
        }
        // Depth follows the brackets: a token lies inside the container one level up.
        const i64 parent = parent_of(tokens, i);
        FUZZ_CHECK(parent != -2, "token %zu has no container", i);
        if (parent >= 0) {
            const json_token& c = tokens[size_t(parent)];
            FUZZ_CHECK(is_container(c), "token %zu's container is no container", i);
            // The token must lie strictly inside its container, starting after the opening bracket
            // and ending before the closing one.
            FUZZ_CHECK(t.offset > c.offset && u64(t.offset) + t.length < u64(c.offset) + c.length,
                       "token %zu outside its container", i);
            if (kind == JSON_KEY)
                FUZZ_CHECK(json_token_kind(&c) == JSON_OBJECT, "key %zu outside an object", i);
        } else {
            // A depth-0 token has no object around it, so it cannot be a key.
            FUZZ_CHECK(kind != JSON_KEY, "key %zu at the top", i);
        }
    }
}

// The direct children of container i.
std::vector<size_t> children(const std::vector<json_token>& tokens, size_t i) {
    std::vector<size_t> out;
    const u32 depth = json_token_depth(&tokens[i]);
    // Stops at the first token no deeper than the container, where the container ends in token
    // order. For [1,[2],3] (indices 0 to 4) the children are 1, 2 and 4; index 3 is a grandchild.
    for (size_t j = i + 1; j < tokens.size() && json_token_depth(&tokens[j]) > depth; ++j)
        if (json_token_depth(&tokens[j]) == depth + 1) out.push_back(j);
    return out;
}

std::string token_text(const json_token& t, const char* text) {
    // For keys and strings this is the content without quotes, because their tokens exclude them.
    return std::string(text + t.offset, t.length);
}

// The first member key of object i named key, from its own members only.
const json_token* expected_member(const std::vector<json_token>& tokens, size_t i, const std::string& key,
                                  const char* text) {
    // With duplicate keys the earliest one wins, and json_token_get is expected to agree.
    for (size_t j : children(tokens, i))
        if (json_token_kind(&tokens[j]) == JSON_KEY && token_text(tokens[j], text) == key) return &tokens[j];
    return nullptr;
}

// Members as key, value, key, value: the shape the lookups are made for. The tokenizer also takes
// looser texts ("{1,2}"), whose lookups are not compared.
bool well_formed_members(const std::vector<json_token>& tokens, size_t i) {
    const std::vector<size_t> members = children(tokens, i);
    // An odd member count, or a non-key at an even position, rejects the object. The text {1,2}
    // fails because position 0 holds a number.
    if (members.size() % 2 != 0) return false;
    for (size_t k = 0; k < members.size(); ++k)
        if ((json_token_kind(&tokens[members[k]]) == JSON_KEY) != (k % 2 == 0)) return false;
    return true;
}

void check_lookups(const std::vector<json_token>& tokens, const char* text) {
    const u64 count = tokens.size();
    for (size_t i = 0; i < tokens.size(); ++i) {
        const json_token* at = tokens.data() + i;
        // Each lookup receives a pointer into the array plus the number of tokens from there to
        // the end.
        const u64 rest = count - i;
        const u32 kind = json_token_kind(at);
        if (kind == JSON_OBJECT) {
            // Looser objects ("{1,2}") are taken too; their lookups are not compared.
            if (well_formed_members(tokens, i)) {
                // The names are the empty name, two fixed names, each key's own text, and that
                // text without its last character. A prefix of a key must therefore not match it.
                // Once the list grows past 12 names, no more keys are added.
                std::vector<std::string> names = {"", "id", "data"};
                for (size_t j : children(tokens, i)) {
                    if (json_token_kind(&tokens[j]) != JSON_KEY) continue;
                    const std::string name = token_text(tokens[j], text);
                    names.push_back(name);
                    if (!name.empty()) names.push_back(name.substr(0, name.size() - 1));
                    if (names.size() > 12) break;
                }
                for (const std::string& name : names) {
                    const json_token* want = expected_member(tokens, i, name, text);
                    const json_token* got = json_token_get(name.c_str(), at, rest, text);
                    FUZZ_CHECK(got == want, "member \"%s\" of object %zu: token %ld, expected %ld",
                               name.c_str(), i, got ? long(got - tokens.data()) : -1L,
                               want ? long(want - tokens.data()) : -1L);
                    // From the key naming the object, the same answer.
                    if (i > 0 && json_token_kind(at - 1) == JSON_KEY) {
                        const json_token* via_key = json_token_get(name.c_str(), at - 1, rest + 1, text);
                        FUZZ_CHECK(via_key == want, "member \"%s\" through the key of object %zu",
                                   name.c_str(), i);
                    }
                }
            }
        } else if (kind == JSON_ARRAY) {
            const std::vector<size_t> elements = children(tokens, i);
            // Asks for every element plus one index past the last, capped at 16; the past-the-end
            // index must give null.
            for (size_t k = 0; k <= elements.size() && k < 16; ++k) {
                const json_token* want = k < elements.size() ? &tokens[elements[k]] : nullptr;
                FUZZ_CHECK(json_token_get_array_index(k, at, rest) == want, "element %zu of array %zu", k, i);
            }
        } else {
            // A plain value asked for "id" must give null. A key is asked for "" and passes
            // whatever comes back, since a key can lead on to its value.
            FUZZ_CHECK(json_token_get(kind == JSON_KEY ? "" : "id", at, rest, text) == nullptr ||
                           kind == JSON_KEY,
                       "member lookup in a plain value %zu", i);
            // Element 0 of a plain value must be null. The one exception is a key whose next token
            // is an array, where the lookup may reach that array.
            FUZZ_CHECK(json_token_get_array_index(0, at, rest) == nullptr ||
                           (kind == JSON_KEY && i + 1 < count && json_token_kind(at + 1) == JSON_ARRAY),
                       "element lookup in a plain value %zu", i);
        }
        // The next sibling: the next token of the same depth before the container closes.
        const u32 depth = json_token_depth(at);
        const json_token* next = nullptr;
        const json_token* next_key = nullptr;
        // The scan stops once the depth drops below this token's, where its container closes. In
        // {"a":1,"b":2}, starting from key "a", next is the number 1 and next_key is "b".
        for (size_t j = i + 1; j < tokens.size() && json_token_depth(&tokens[j]) >= depth; ++j) {
            if (json_token_depth(&tokens[j]) != depth) continue;
            if (!next) next = &tokens[j];
            if (!next_key && json_token_kind(&tokens[j]) == JSON_KEY) next_key = &tokens[j];
        }
        FUZZ_CHECK(json_token_next_array_index(at, rest) == next, "next sibling of %zu", i);
        FUZZ_CHECK(json_token_next_string_key(at, rest) == next_key, "next key after %zu", i);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without the control byte there is nothing to decide the length reach from.
    if (size < 1) return 0;
    const u8 reach = data[0];
    const std::vector<char> bytes(data + 1, data + size);
    const u64 length = bytes.size();

    // Exactly the given bytes, with nothing behind them: the length ends the text.
    char* exact = new char[length ? length : 1];
    if (length) std::memcpy(exact, bytes.data(), length);
    const char* exact_text = exact;
    const tokenized by_length = tokenize(exact_text, length);
    // JSON_FULL cannot reach here because tokenize keeps growing the array until the result is
    // something else.
    FUZZ_CHECK(by_length.result == JSON_SUCCESS || by_length.result == JSON_MALFORMED, "result %d",
               by_length.result);

    // The same bytes ending in a terminator, with a length reaching past it: the terminator ends
    // the text, nothing behind it is read, and the outcome is the same.
    char* terminated = new char[length + 1];
    if (length) std::memcpy(terminated, bytes.data(), length);
    terminated[length] = 0;
    // 0xFF gives an all-ones length. Any other reach lands past the terminator by a multiple of
    // 977; reach 2 gives length + 1955.
    const u64 past = reach == 0xFF ? ~u64(0) : length + 1 + reach * 977u;
    const tokenized by_terminator = tokenize(terminated, past);
    FUZZ_CHECK(by_terminator.result == by_length.result, "terminated text gives %d, bounded text %d",
               by_terminator.result, by_length.result);
    if (by_length.result == JSON_SUCCESS) {
        FUZZ_CHECK(same_tokens(by_length.tokens, by_terminator.tokens), "tokens differ by how the text ends");
        // The shapes are checked against the exact text and the lookups against the terminated
        // copy; both hold the same bytes.
        check_tokens(by_length.tokens, exact_text, length);
        check_lookups(by_length.tokens, terminated);

        // A token array of exactly the count suffices; one fewer reports full.
        const u64 count = by_length.tokens.size();
        // The vector keeps at least one element so that data() points at storage, while the
        // capacity passed is still the exact count.
        std::vector<json_token> fitting(count ? count : 1);
        u64 got = 0;
        FUZZ_CHECK(json_tokenize(exact_text, length, fitting.data(), count, &got) == JSON_SUCCESS &&
                       got == count,
                   "an array of exactly %llu tokens", (unsigned long long)count);
        if (count > 0) {
            // A single-token text still allocates one element but passes a capacity of zero, which
            // must report JSON_FULL.
            json_token* short_array = new json_token[count - 1 ? count - 1 : 1];
            FUZZ_CHECK(json_tokenize(exact_text, length, short_array, count - 1, &got) == JSON_FULL,
                       "an array one token short");
            delete[] short_array;
        }
    }
    // Both copies are freed only after every check that reads them has run.
    delete[] terminated;
    delete[] exact;
    return 0;
}
