// The session name, its generator and the masking of secrets in the log header.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "boot/boot.h"
#include "core/command_option.h"
#include "core/reactor.h"
#include "core/reactor_random.h"
#include "km_sys/chrono.h"

namespace {

TEST(Pcg32, PublishedSequence) {
    // The reference generator seeded with state 42 and sequence 54.
    pcg32 g{0, (54u << 1) | 1u};
    pcg32_next(&g);
    g.state += 42;
    pcg32_next(&g);
    EXPECT_EQ(pcg32_next(&g), 0xa15c02b7u);
    EXPECT_EQ(pcg32_next(&g), 0x7b47f409u);
    EXPECT_EQ(pcg32_next(&g), 0xba1d3330u);
}

TEST(Pcg32, SeedWithSequenceZero) {
    pcg32 g;
    pcg32_seed(&g, 42);
    EXPECT_EQ(g.increment, 1u);
    EXPECT_EQ(g.state, 43ull * PCG32_MULTIPLIER + 1);
    EXPECT_EQ(pcg32_next(&g), 0x21b756eeu);
    EXPECT_EQ(pcg32_next(&g), 0xc15ef750u);
}

TEST(Pcg32, BoundedStaysBelowTheBound) {
    pcg32 g;
    pcg32_seed(&g, 7);
    for (u32 bound : {1u, 6u, 19u, 1000u}) {
        for (int i = 0; i < 1000; ++i) EXPECT_LT(pcg32_bounded(&g, bound), bound);
    }
}

TEST(Pcg32, RandomRange) {
    pcg32 zero{0, 1};  // the state 0 gives the output 0
    EXPECT_EQ(pcg32_random_range(&zero, 2.0f, 5.0f), 2.0f);
    pcg32 g;
    pcg32_seed(&g, 99);
    EXPECT_EQ(pcg32_random_range(&g, 3.5f, 3.5f), 3.5f);
    for (int i = 0; i < 1000; ++i) {
        const f32 v = pcg32_random_range(&g, -1.0f, 1.0f);
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 1.0f);
    }
}

class SessionNameTest : public testing::Test {
protected:
    void SetUp() override {
        core_context_init(&context_);
        g_core = &context_;
        sys_time_init_start_time();
    }
    void TearDown() override {
        for (const char* name : {"session", "session-explicit"}) {
            command_option_handle h{};
            command_option_find(&h, name);
            command_option_set_value_list(&h, 0);
        }
        core_context_destroy(&context_);
        g_core = nullptr;
    }
    void set(const char* name, const char* value) {
        command_option_handle h{};
        command_option_find(&h, name);
        ASSERT_NE(h.option, nullptr) << name;
        command_option_values_release(command_option_set_values_cstr(&h, &value, 1));
    }
    std::string generate() {
        char buffer[BOOT_SESSION_NAME_SIZE];
        const u32 n = session_name_generate(buffer, sizeof(buffer));
        EXPECT_EQ(n, std::strlen(buffer) + 1);
        return buffer;
    }
    core_context context_{};
};

// "yyyy-mm-dd_hh-mm-ss" + middle + a word of six letters, vowel and consonant in turn.
bool session_name_matches(const std::string& name, const std::string& middle) {
    const std::string picture = "dddd-dd-dd_dd-dd-dd";
    if (name.size() != picture.size() + middle.size() + 6) return false;
    for (size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] == 'd' ? !std::isdigit((unsigned char)name[i]) : name[i] != picture[i]) return false;
    }
    if (name.compare(picture.size(), middle.size(), middle) != 0) return false;
    const std::string word = name.substr(picture.size() + middle.size());
    for (size_t i = 0; i < 6; ++i) {
        const char* set = i % 2 == 0 ? "AEIOUY" : "BCDFGHJKLMNPQRSTVXZ";
        if (word[i] == 0 || std::strchr(set, word[i]) == nullptr) return false;
    }
    return true;
}

TEST_F(SessionNameTest, TimeCodeNameAndWord) {
    const std::string name = generate();
    EXPECT_TRUE(session_name_matches(name, "_orfl_")) << name;
}

TEST_F(SessionNameTest, WithSessionText) {
    set("session", "test");
    const std::string name = generate();
    EXPECT_TRUE(session_name_matches(name, "_orfl_test_")) << name;
}

TEST_F(SessionNameTest, LongSessionTextIsCutSoTheWordFits) {
    set("session", "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH");
    const std::string name = generate();
    EXPECT_EQ(name.size(), 63u);
    EXPECT_TRUE(session_name_matches(name, "_orfl_abcdefghijklmnopqrstuvwxyz01234_")) << name;
}

TEST_F(SessionNameTest, ExplicitNameReplacesAll) {
    set("session-explicit", "abc");
    EXPECT_EQ(generate(), "abc");
    set("session-explicit", std::string(100, 'x').c_str());
    EXPECT_EQ(generate(), std::string(63, 'x'));
}

TEST(LogHeader, SecretsAreMasked) {
    struct {
        const char* argument;
        const char* logged;
    } cases[] = {
        {"-AUTH_PASSWORD=hunter2", "-AUTH_PASSWORD=<hidden>"},
        {"-AUTH_LOGIN=someone@example.com", "-AUTH_LOGIN=<hidden>"},
        {"-AUTH_PASSWORD=", "-AUTH_PASSWORD=<hidden>"},
        {"-AUTH_TYPE=exchangecode", "-AUTH_TYPE=exchangecode"},
        {"--load", "--load"},
        {"x-AUTH_PASSWORD=a", "x-AUTH_PASSWORD=a"},
    };
    char scratch[256];
    for (const auto& c : cases) EXPECT_STREQ(boot_loggable_argument(c.argument, scratch, sizeof(scratch)), c.logged);
}

}  // namespace
