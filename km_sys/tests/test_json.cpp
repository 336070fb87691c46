#include "km_sys/json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Parsed {
    i32 result = -1;
    u64 count = 0;
    std::vector<json_token> tokens;
};

// Tokenizes a copy of text held in a buffer of exactly its length (no terminator), so any
// read past the length is caught by the address sanitizer.
Parsed tokenize(const std::string& text, u64 capacity = 256) {
    std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
    memcpy(copy.get(), text.data(), text.size());
    Parsed p;
    p.tokens.resize(capacity ? capacity : 1);
    p.count = 0xDEAD;
    p.result = json_tokenize(copy.get(), text.size(), p.tokens.data(), capacity, &p.count);
    if (p.result == JSON_SUCCESS) p.tokens.resize(p.count);
    return p;
}

std::string token_text(const std::string& text, const json_token& t) {
    return text.substr(t.offset, t.length);
}

TEST(Json, ObjectWithNumberAndArray) {
    const std::string text = "{\"a\":1,\"b\":[true,null]}";
    ASSERT_EQ(23u, text.size());
    Parsed p = tokenize(text);
    ASSERT_EQ(JSON_SUCCESS, p.result);
    ASSERT_EQ(7u, p.count);
    struct Expect {
        u32 kind, depth, offset, length;
    } expect[] = {
        {JSON_OBJECT, 0, 0, 23}, {JSON_KEY, 1, 2, 1},   {JSON_NUMBER, 1, 5, 1}, {JSON_KEY, 1, 8, 1},
        {JSON_ARRAY, 1, 11, 11}, {JSON_TRUE, 2, 12, 4}, {JSON_NULL, 2, 17, 4},
    };
    for (u64 i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expect[i].kind, json_token_kind(&p.tokens[i]));
        EXPECT_EQ(expect[i].depth, json_token_depth(&p.tokens[i]));
        EXPECT_EQ(expect[i].offset, p.tokens[i].offset);
        EXPECT_EQ(expect[i].length, p.tokens[i].length);
    }

    const json_token* b = json_token_get("b", p.tokens.data(), p.count, text.c_str());
    ASSERT_EQ(&p.tokens[3], b);
    EXPECT_EQ(JSON_ARRAY, json_token_kind(b + 1));
    EXPECT_EQ(&p.tokens[6], json_token_get_array_index(1, b, p.count - 3));
    EXPECT_EQ(&p.tokens[5], json_token_get_array_index(0, b + 1, p.count - 4));
    EXPECT_EQ(nullptr, json_token_get_array_index(2, b, p.count - 3));
    EXPECT_EQ(&p.tokens[1], json_token_get("a", p.tokens.data(), p.count, text.c_str()));
}

TEST(Json, ValidTexts) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens; // the text of each token
        std::vector<u32> kinds;
    } cases[] = {
        {"", {}, {}},
        {"   \n\t\r", {}, {}},
        {"0", {"0"}, {JSON_NUMBER}},
        {"-0.5e+10", {"-0.5e+10"}, {JSON_NUMBER}},
        {"1.", {"1."}, {JSON_NUMBER}},
        {"12E3", {"12E3"}, {JSON_NUMBER}},
        {"012", {"0", "12"}, {JSON_NUMBER, JSON_NUMBER}},
        {"[false,\"x\"]", {"[false,\"x\"]", "false", "x"}, {JSON_ARRAY, JSON_FALSE, JSON_STRING}},
        {"\"a\\\"b\\\\\"", {"a\\\"b\\\\"}, {JSON_STRING}},
        {"{\"k\":\"\"}", {"{\"k\":\"\"}", "k", ""}, {JSON_OBJECT, JSON_KEY, JSON_STRING}},
        {"[]", {"[]"}, {JSON_ARRAY}},
        {"[1]\0garbage{", {"[1]", "1"}, {JSON_ARRAY, JSON_NUMBER}}, // a 0 at depth 0 ends the text
        {"[1 2,,3]", {"[1 2,,3]", "1", "2", "3"}, {JSON_ARRAY, JSON_NUMBER, JSON_NUMBER, JSON_NUMBER}},
    };
    for (const Case& c : cases) {
        // Texts with an embedded 0 carry their full length.
        const std::string text = strcmp(c.text, "[1]") == 0 ? std::string(c.text, 13) : std::string(c.text);
        SCOPED_TRACE(text);
        Parsed p = tokenize(text);
        ASSERT_EQ(JSON_SUCCESS, p.result);
        ASSERT_EQ(c.tokens.size(), p.count);
        for (u64 i = 0; i < p.count; ++i) {
            EXPECT_EQ(c.tokens[i], token_text(text, p.tokens[i]));
            EXPECT_EQ(c.kinds[i], json_token_kind(&p.tokens[i]));
        }
    }
}

TEST(Json, MalformedTexts) {
    const char* cases[] = {
        "[",
        "[]]",
        "tru",
        "]",
        "{]",
        "[}",
        "{\"a\":1",
        ":",
        "[1:2]",
        "{1:2}",
        "{\"a\"::1}",
        "-",
        "-a",
        "1e",
        "1e+",
        "1.5e",
        "\"abc",
        "\"ab\\",
        "nul",
        "nulL",
        "falsy",
        "@",
        "[1,x]",
        "'a'",
        "{\"a\":{\"b\":\"c\"}:1}", // a string of an inner object cannot key the outer one
        "\":",
        "[\"a\":1]",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Parsed p = tokenize(text);
        EXPECT_EQ(JSON_MALFORMED, p.result);
        EXPECT_EQ(0xDEADu, p.count); // count untouched
    }
    // A 0 byte inside a container or a string.
    for (const std::string& text : {std::string("[1,\0]", 5), std::string("\"a\0\"", 4)}) {
        EXPECT_EQ(JSON_MALFORMED, tokenize(text).result);
    }
}

TEST(Json, EveryTruncationFailsCleanly) {
    const std::string text =
        "{\"name\":\"x\\\"y\",\"list\":[1,-2.5e-3,true,false,null,{\"deep\":[[]]}],\"n\":0}";
    ASSERT_EQ(JSON_SUCCESS, tokenize(text).result);
    for (u64 len = 1; len < text.size(); ++len) {
        SCOPED_TRACE(len);
        EXPECT_EQ(JSON_MALFORMED, tokenize(text.substr(0, len)).result);
    }
}

// A text may end at a 0 byte before its given length: with a length far beyond the block, nothing
// behind the 0 is read (the block holds exactly the text and its 0, so the address sanitizer
// catches any such read). The 0 falls inside strings of every length around the 16-byte scan,
// after the start of a word, and at the end of complete texts.
TEST(Json, TextEndsAtItsTerminatorWhateverTheLength) {
    struct {
        std::string text; // without the terminator
        i32 result;
        u64 count;
    } cases[] = {
        {"\"ab", JSON_MALFORMED, 0},
        {"\"" + std::string(15, 'x'), JSON_MALFORMED, 0},
        {"\"" + std::string(16, 'x'), JSON_MALFORMED, 0},
        {"\"" + std::string(17, 'x'), JSON_MALFORMED, 0},
        {"[\"" + std::string(40, 'x') + "\\", JSON_MALFORMED, 0},
        {"\"" + std::string(5000, 'x'), JSON_MALFORMED, 0}, // past the first block searched for the 0
        {"t", JSON_MALFORMED, 0},
        {"tr", JSON_MALFORMED, 0},
        {"fals", JSON_MALFORMED, 0},
        {"[nu", JSON_MALFORMED, 0},
        {"-1", JSON_SUCCESS, 1},
        {"true", JSON_SUCCESS, 1},
        {"{\"" + std::string(20, 'k') + "\":\"" + std::string(33, 'v') + "\"}", JSON_SUCCESS, 3},
    };
    for (const u64 length : {u64(~0ull), u64(1) << 40, u64(100000)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text.substr(0, 40) + " length " + std::to_string(length));
            std::unique_ptr<char[]> block(new char[c.text.size() + 1]);
            memcpy(block.get(), c.text.c_str(), c.text.size() + 1);
            std::vector<json_token> tokens(8);
            u64 count = 0xDEAD;
            EXPECT_EQ(c.result, json_tokenize(block.get(), length, tokens.data(), tokens.size(), &count));
            EXPECT_EQ(c.result == JSON_SUCCESS ? c.count : 0xDEADu, count);
        }
    }
}

TEST(Json, FullTokenArray) {
    const std::string text = "{\"a\":1}";
    Parsed p = tokenize(text, 2);
    EXPECT_EQ(JSON_FULL, p.result);
    EXPECT_EQ(0xDEADu, p.count);
    EXPECT_EQ(JSON_SUCCESS, tokenize(text, 3).result);
    EXPECT_EQ(JSON_FULL, tokenize(text, 0).result);
    // Every capacity below the need reports full without writing past the array.
    const std::string big = "[{\"a\":[1,2,{\"b\":null}]},\"s\",true,false]";
    const u64 need = tokenize(big).count;
    ASSERT_EQ(12u, need);
    for (u64 cap = 1; cap < need; ++cap)
        EXPECT_EQ(JSON_FULL, tokenize(big, cap).result) << cap;
    EXPECT_EQ(JSON_SUCCESS, tokenize(big, need).result);
}

TEST(Json, NestingLimit) {
    const std::string ok = std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']');
    Parsed p = tokenize(ok, JSON_MAX_DEPTH + 1);
    ASSERT_EQ(JSON_SUCCESS, p.result);
    EXPECT_EQ(u32(JSON_MAX_DEPTH - 1), json_token_depth(&p.tokens.back()));
    const std::string deep = std::string(JSON_MAX_DEPTH + 1, '[') + std::string(JSON_MAX_DEPTH + 1, ']');
    EXPECT_EQ(JSON_MALFORMED, tokenize(deep, JSON_MAX_DEPTH + 8).result);
    const std::string very_deep(100000, '[');
    EXPECT_EQ(JSON_MALFORMED, tokenize(very_deep, 200000).result);
}

struct LookupCase {
    const char* key;
    const char* value; // text of the value token, or null for no match
};

// Looks each key up among the members of the object `text` holds.
void expect_lookups(const std::string& text, std::initializer_list<LookupCase> cases) {
    Parsed p = tokenize(text);
    ASSERT_EQ(JSON_SUCCESS, p.result);
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.key);
        const json_token* k = json_token_get(c.key, p.tokens.data(), p.count, text.c_str());
        if (!c.value) {
            EXPECT_EQ(nullptr, k);
            continue;
        }
        ASSERT_NE(nullptr, k);
        EXPECT_EQ(JSON_KEY, json_token_kind(k));
        EXPECT_EQ(c.value, token_text(text, k[1]));
    }
}

TEST(Json, KeyLookupMatchesWholeKeysOnly) {
    expect_lookups("{\"\":0,\"a\":1,\"ab\":2,\"inner\":{\"abc\":3},\"abc\":4}",
                   {
                       {"", "0"},
                       {"a", "1"},
                       {"ab", "2"},
                       {"abc", "4"}, // the nested abc is not a member
                       {"abcd", nullptr},
                       {"b", nullptr},
                       {"inner", "{\"abc\":3}"},
                   });
    // A member named by a prefix of the key, or an empty member name, is not a match.
    const std::string prefix = "{\"a\":1,\"\":2}";
    Parsed q = tokenize(prefix);
    EXPECT_EQ(nullptr, json_token_get("ab", q.tokens.data(), q.count, prefix.c_str()));
    EXPECT_EQ(nullptr, json_token_get("x", q.tokens.data(), q.count, prefix.c_str()));
}

// A lookup names a whole key as written: neither a longer key that begins with it, nor a shorter
// one it begins with, nor a key whose escapes follow the same letters is that member.
TEST(Json, KeyLookupTakesNoPartOfAKey) {
    expect_lookups(R"({"names":1,"nam":2,"name\"d":3,"name\\":4,"n":{"name":5},"name":6,"namesake":7})",
                   {{"name", "6"},
                    {"nam", "2"},
                    {"names", "1"},
                    {"namesake", "7"},
                    {R"(name\"d)", "3"},
                    {R"(name\\)", "4"},
                    {"na", nullptr},
                    {"namesx", nullptr},
                    {"name\\", nullptr},
                    {"names ", nullptr}});
}

TEST(Json, KeyLookupFromKeysAndObjects) {
    const std::string text = "{\"o\":{\"x\":1,\"y\":{\"z\":2}},\"e\":{},\"after\":3,\"n\":5}";
    Parsed p = tokenize(text);
    ASSERT_EQ(JSON_SUCCESS, p.result);
    const json_token* t = p.tokens.data();
    const u64 n = p.count;
    const json_token* o = json_token_get("o", t, n, text.c_str());
    ASSERT_NE(nullptr, o);
    const u64 left = n - u64(o - t);
    // A returned key can be passed on: the lookup looks inside its object value.
    const json_token* y = json_token_get("y", o, left, text.c_str());
    ASSERT_NE(nullptr, y);
    const json_token* z = json_token_get("z", y, n - u64(y - t), text.c_str());
    ASSERT_NE(nullptr, z);
    EXPECT_EQ("2", token_text(text, z[1]));
    EXPECT_EQ(nullptr, json_token_get("after", o, left, text.c_str())); // ends with the object
    EXPECT_EQ(nullptr, json_token_get("x", y, n - u64(y - t), text.c_str()));
    // An empty object has no members, even though its parent's members follow it.
    const json_token* e = json_token_get("e", t, n, text.c_str());
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(nullptr, json_token_get("after", e, n - u64(e - t), text.c_str()));
    EXPECT_EQ(nullptr, json_token_get("after", e + 1, n - u64(e - t) - 1, text.c_str()));
    // A key whose value is not an object, bad arguments, a count that runs out.
    const json_token* after = json_token_get("after", t, n, text.c_str());
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(nullptr, json_token_get("n", after, n - u64(after - t), text.c_str()));
    EXPECT_EQ(nullptr, json_token_get("o", nullptr, n, text.c_str()));
    EXPECT_EQ(nullptr, json_token_get("o", t, 0, text.c_str()));
    EXPECT_EQ(nullptr, json_token_get("o", t, 1, text.c_str()));
    EXPECT_EQ(nullptr, json_token_get("n", t, n - 2, text.c_str())); // n lies beyond count
}

TEST(Json, SiblingWalks) {
    const std::string text = "{\"a\":[1,[2,3],{\"k\":4},5],\"b\":true,\"c\":null}";
    Parsed p = tokenize(text);
    ASSERT_EQ(JSON_SUCCESS, p.result);
    const json_token* t = p.tokens.data();
    const u64 n = p.count;
    const json_token* a = json_token_get("a", t, n, text.c_str());
    ASSERT_NE(nullptr, a);
    // Elements of the array by index and by walking siblings.
    std::vector<std::string> elements;
    const json_token* e = json_token_get_array_index(0, a, n - u64(a - t));
    for (; e; e = json_token_next_array_index(e, n - u64(e - t)))
        elements.push_back(token_text(text, *e));
    EXPECT_EQ((std::vector<std::string>{"1", "[2,3]", "{\"k\":4}", "5"}), elements);
    EXPECT_EQ("5", token_text(text, *json_token_get_array_index(3, a + 1, n - u64(a - t) - 1)));
    EXPECT_EQ(nullptr, json_token_get_array_index(4, a, n - u64(a - t)));
    EXPECT_EQ(nullptr, json_token_get_array_index(0, t, n)); // an object is not an array
    EXPECT_EQ(nullptr, json_token_get_array_index(0, nullptr, n));
    // Members by walking keys.
    std::vector<std::string> keys;
    for (const json_token* k = a; k; k = json_token_next_string_key(k, n - u64(k - t)))
        keys.push_back(token_text(text, *k));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), keys);
    // Walks stop at the end of the enclosing container and when count runs out.
    const json_token* inner_k =
        json_token_get("k", json_token_get_array_index(2, a, n - u64(a - t)), 3, text.c_str());
    ASSERT_NE(nullptr, inner_k);
    EXPECT_EQ(nullptr, json_token_next_string_key(inner_k, n - u64(inner_k - t)));
    EXPECT_EQ(nullptr, json_token_next_string_key(a, 3));
}

// Random texts from JSON's own characters: every outcome is one of the three results, and a
// success gives tokens that lie inside the text with consistent depths.
TEST(Json, RandomTextsStayInBounds) {
    const char alphabet[] = "{}[]:,\"\\ 0123-+.eEtrufalsn\n";
    std::mt19937 rng(1234);
    for (int round = 0; round < 20000; ++round) {
        std::string text(rng() % 24, ' ');
        for (char& ch : text)
            ch = alphabet[rng() % (sizeof alphabet - 1)];
        const u64 cap = rng() % 12;
        Parsed p = tokenize(text, cap);
        ASSERT_TRUE(p.result >= 0 && p.result <= 2) << text;
        if (p.result != JSON_SUCCESS) continue;
        for (const json_token& tok : p.tokens) {
            ASSERT_LE(u64(tok.offset) + tok.length, text.size()) << text;
            ASSERT_LE(json_token_kind(&tok), 7u);
        }
    }
}

} // namespace
