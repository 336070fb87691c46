// The chain compiler: bytes of small chains worked out by hand, evaluation order and argument
// groups, the scanner's stopping rules, and clean failures beyond the format's limits.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "km_sys/hash.h"
#include "media/chain_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct compiled {
    chain_bytes out;
    const u8* header = nullptr;
    explicit compiled(const std::string& text) {
        small_vector_init(&out);
        header = property_chain_compile(text.c_str(), &out);
    }
    ~compiled() { small_vector_destroy(&out); }
    std::vector<u8> bytes() const {
        const u8* d = small_vector_data(&out);
        return std::vector<u8>(d, d + small_vector_size(&out));
    }
    chain_record_view record() const {
        chain_record_view v{};
        EXPECT_TRUE(chain_record_read(chain_header_record(header, 0, small_vector_size(&out)), &v));
        return v;
    }
};

std::vector<u8> le64(u64 v) {
    std::vector<u8> b;
    for (int i = 0; i < 8; ++i)
        b.push_back((u8)(v >> (8 * i)));
    return b;
}

void add(std::vector<u8>& to, const std::vector<u8>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

void add_text(std::vector<u8>& to, const char* text) {
    to.insert(to.end(), text, text + std::strlen(text) + 1);
}

// Single capital letters hash to their distance from 'A' (h = byte - 'A').
TEST(ChainCompiler, NestedArgumentsGoldenBytes) {
    compiled c("A(B.C, D)");
    ASSERT_NE(c.header, nullptr);
    // Record: 12 head + 4 entries x 8 + pool 10 ("A(B.C, D)" and NUL) + table 4 = 58 (0x3A).
    std::vector<u8> expected = {1, 1, 0, 0, 0x3A, 0};
    add(expected, le64(km_hash("A(B.C, D)", 9)));
    add(expected, {4, 4, 10, 0});
    add(expected, {1, 1, 0, 0, 1, 0, 0, 0}); // B: begins the argument chain
    add(expected, {1, 0, 0, 0, 2, 0, 0, 0}); // C: continues B
    add(expected, {1, 1, 0, 0, 3, 0, 0, 0}); // D: after ","
    add(expected, {1, 1, 1, 0, 0, 0, 0, 0}); // A: arguments at table offset 1
    add_text(expected, "A(B.C, D)");
    add(expected, {0, 2, 1, 2}); // empty group, then A's: two arguments, entries 1 (C) and 2 (D)
    add_text(expected, "A(B.C, D)");
    EXPECT_EQ(c.bytes(), expected);
}

TEST(ChainCompiler, ArgumentLiteralGoldenBytes) {
    compiled c("ARG('0')");
    ASSERT_NE(c.header, nullptr);
    // ARG: h = 'G'-'A' = 6; 6*29 + ('R'-'A' = 17) = 191; 191*29 + 0 = 5539 = 0x15A3.
    // Pool: "ARG('0')" + NUL (9), "0" + NUL (2) = 11; table 0, 1, 0 = 3; record 12 + 16 + 11 + 3 = 42.
    std::vector<u8> expected = {1, 1, 0, 0, 42, 0};
    add(expected, le64(km_hash("ARG('0')", 8)));
    add(expected, {2, 3, 11, 0});
    add(expected, {2, 1, 9, 0, 0, 0, 0, 0});       // the literal, at pool offset 9
    add(expected, {1, 1, 1, 0, 0xA3, 0x15, 0, 0}); // ARG with its one argument
    add_text(expected, "ARG('0')");
    add_text(expected, "0");
    add(expected, {0, 1, 0});
    add_text(expected, "ARG('0')");
    EXPECT_EQ(c.bytes(), expected);
}

TEST(ChainCompiler, TwoLinksGoldenBytes) {
    compiled c("A.B");
    ASSERT_NE(c.header, nullptr);
    std::vector<u8> expected = {1, 1, 0, 0, 33, 0}; // 12 + 16 + 4 + 1
    add(expected, le64(km_hash("A.B", 3)));
    add(expected, {2, 1, 4, 0});
    add(expected, {1, 1, 0, 0, 0, 0, 0, 0});
    add(expected, {1, 0, 0, 0, 1, 0, 0, 0});
    add_text(expected, "A.B");
    add(expected, {0});
    add_text(expected, "A.B");
    EXPECT_EQ(c.bytes(), expected);
}

struct entry_row {
    u8 kind;
    u8 starts;
    u32 hash;
    std::vector<u8> arguments;
    std::string literal;
};

void expect_entries(const char* text, const std::vector<entry_row>& rows) {
    SCOPED_TRACE(text);
    compiled c(text);
    ASSERT_NE(c.header, nullptr);
    const chain_record_view r = c.record();
    ASSERT_EQ(r.entry_count, rows.size());
    for (u32 i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const chain_entry_view e = chain_record_entry(&r, i);
        EXPECT_EQ(e.kind, rows[i].kind);
        EXPECT_EQ(e.starts_chain, rows[i].starts);
        if (e.kind == CHAIN_TOKEN_LITERAL) {
            EXPECT_EQ(std::string(r.pool + e.offset), rows[i].literal);
            continue;
        }
        EXPECT_EQ(e.name_hash, rows[i].hash);
        const u8* args = nullptr;
        const u32 n = chain_record_arguments(&r, &e, &args);
        EXPECT_EQ(std::vector<u8>(args, args + n), rows[i].arguments);
    }
}

TEST(ChainCompiler, EvaluationOrderAndArguments) {
    // Deepest first, then text order; each argument is named by its chain's last link.
    expect_entries("F(A(X).B, C)", {{1, 1, 23, {}, ""},
                                    {1, 1, 0, {0}, ""},
                                    {1, 0, 1, {}, ""},
                                    {1, 1, 2, {}, ""},
                                    {1, 1, 5, {2, 3}, ""}});
    // A link after a closed argument list continues the name whose list closed.
    expect_entries("A(B(C)).D",
                   {{1, 1, 2, {}, ""}, {1, 1, 1, {0}, ""}, {1, 1, 0, {1}, ""}, {1, 0, 3, {}, ""}});
    // Quotes of the other kind are ordinary characters; spaces and line feeds between tokens.
    expect_entries("A( 'say \"hi\"' ,\n \"it's\" )",
                   {{2, 1, 0, {}, "say \"hi\""}, {2, 1, 0, {}, "it's"}, {1, 1, 0, {0, 1}, ""}});
}

TEST(ChainCompiler, WhereTheScanStops) {
    struct row {
        const char* text;
        u32 entries;
        const char* why;
    };
    const row rows[] = {
        {"A().B", 1, "an empty argument list ends the scan at its )"},
        {"A.b", 1, "a lower-case name"},
        {"A(5)", 1, "a number without quotes"},
        {"A\r.B", 1, "a carriage return"},
        {"A('open", 1, "a literal that never closes"},
        {"A.B C", 3, "a token without punctuation before it is still read"},
    };
    for (const row& r : rows) {
        compiled c(r.text);
        ASSERT_NE(c.header, nullptr) << r.why;
        EXPECT_EQ(c.record().entry_count, r.entries) << r.why;
        // The header keeps the whole text, also what was not compiled.
        const std::vector<u8> b = c.bytes();
        EXPECT_EQ(std::string((const char*)b.data() + b.size() - std::strlen(r.text) - 1), r.text) << r.why;
    }
}

std::string nested(u32 levels) {
    std::string s;
    for (u32 i = 0; i < levels; ++i)
        s += "A(";
    s += "B";
    return s + std::string(levels, ')');
}

std::string arguments(u32 n) {
    std::string s = "A(";
    for (u32 i = 0; i < n; ++i)
        s += i == 0 ? "B" : ", B";
    return s + ")";
}

std::string links(u32 n) {
    std::string s = "N";
    for (u32 i = 1; i < n; ++i)
        s += ".N";
    return s;
}

TEST(ChainCompiler, FailsCleanlyBeyondTheFormat) {
    struct row {
        std::string text;
        bool compiles;
        const char* why;
    };
    const row rows[] = {
        {"", false, "no token"},
        {"  .A", false, "no token at the start"},
        {"a.B", false, "lower case at the start"},
        {"A)", false, "a ) that closes nothing"},
        {"A(B)).C", false, "one ) too many"},
        {"A(B) ) ", false, "a stray ) after spaces"},
        {arguments(32), true, "32 arguments"},
        {arguments(33), false, "33 arguments"},
        {links(255), true, "255 entries"},
        {links(256), false, "256 entries"},
        // Each level adds a group of two bytes to the argument table (1 + 2 x 127 = 255).
        {nested(127), true, "argument table of 255 bytes"},
        {nested(128), false, "argument table of 257 bytes"},
        {nested(300), false, "nesting deeper than the format"},
        // The span holds the literal too: 32005 + 1 + 32001 pool bytes fit, 40005 + 1 + 40001 do not.
        {"A('" + std::string(32000, 'x') + "')", true, "a pool of 64007 bytes"},
        {"A('" + std::string(40000, 'x') + "')", false, "a pool over 65535 bytes"},
    };
    for (const row& r : rows) {
        compiled c(r.text);
        EXPECT_EQ(c.header != nullptr, r.compiles) << r.why;
        if (!r.compiles) {
            EXPECT_EQ(small_vector_size(&c.out), 0u) << r.why;
        }
    }
}

TEST(ChainCompiler, RecordReaderRejectsInconsistentRecords) {
    compiled c("ARG('0')");
    ASSERT_NE(c.header, nullptr);
    std::vector<u8> record(c.header + 6, c.header + 6 + 42);
    chain_record_view v;
    ASSERT_TRUE(chain_record_read(record.data(), &v));
    struct change {
        u32 at;
        u8 value;
        const char* why;
    };
    const change changes[] = {
        {12 + 2, 11, "literal text past the pool"},
        {12 + 8 + 2, 3, "argument group past the table"},
        {12 + 16 + 11 + 1, 2, "argument count past the table"},
        {12 + 16 + 11 + 2, 1, "argument that is not evaluated before its name"},
        {12, 7, "unknown kind"},
    };
    for (const change& ch : changes) {
        std::vector<u8> bad = record;
        bad[ch.at] = ch.value;
        EXPECT_FALSE(chain_record_read(bad.data(), &v)) << ch.why;
    }
    EXPECT_FALSE(chain_record_read(nullptr, &v));
}

TEST(ChainCompiler, SeedCorpusCompilesOrFailsCleanly) {
    u32 seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KM_CHAIN_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        for (size_t cut = 0; cut <= bytes.size(); cut += bytes.size() < 64 ? 1 : bytes.size() / 16 + 1)
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), cut), 0) << entry.path() << " " << cut;
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
        ++seeds;
    }
    EXPECT_GE(seeds, 5u);
}

} // namespace
