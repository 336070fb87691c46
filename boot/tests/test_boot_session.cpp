// The session name and the masking of secrets in the log header.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "boot/boot.h"
#include "core/command_option.h"
#include "core/reactor.h"
#include "km_sys/chrono.h"

namespace {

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

// The session text also names a folder: it is cut before a character, never inside one; a text
// that is no folder name ("." "..", a path) is refused and the name is the default one.
TEST_F(SessionNameTest, SessionTextIsCutBeforeACharacterAndNamesOneFolder) {
    struct {
        std::string text;
        std::string middle;
    } cases[] = {
        // 30 ASCII bytes, then a two-byte letter that would end at byte 32: it goes whole.
        {std::string(30, 'a') + "\xC3\xA9z", "_orfl_" + std::string(30, 'a') + "_"},
        // 29 ASCII bytes and the two-byte letter end exactly at byte 31: it stays.
        {std::string(29, 'a') + "\xC3\xA9z", "_orfl_" + std::string(29, 'a') + "\xC3\xA9_"},
        // A four-byte character over the cut.
        {std::string(28, 'a') + "\xF0\x9F\x98\x80", "_orfl_" + std::string(28, 'a') + "_"},
        {"a/b", "_orfl_"},
        {"a\\b", "_orfl_"},
        {".", "_orfl_"},
        {"..", "_orfl_"},
        {"...", "_orfl_..._"},
        {".a", "_orfl_.a_"},
    };
    for (const auto& c : cases) {
        set("session", c.text.c_str());
        const std::string name = generate();
        EXPECT_TRUE(session_name_matches(name, c.middle)) << name;
    }
}

TEST_F(SessionNameTest, ExplicitNameReplacesAll) {
    set("session-explicit", "abc");
    EXPECT_EQ(generate(), "abc");
    set("session-explicit", std::string(100, 'x').c_str());
    EXPECT_EQ(generate(), std::string(63, 'x'));
}

// The explicit name is a file name in the session folder: cut before a character, and refused
// (the default name instead) when it is no file name there.
TEST_F(SessionNameTest, ExplicitNameIsCutBeforeACharacterAndNamesOneFile) {
    struct {
        std::string text;
        std::string name; // empty: the default name
    } cases[] = {
        {std::string(62, 'x') + "\xC3\xA9", std::string(62, 'x')},
        {std::string(61, 'x') + "\xC3\xA9z", std::string(61, 'x') + "\xC3\xA9"},
        {"../../x", ""},
        {"a/b", ""},
        {"a\\b", ""},
        {".", ""},
        {"..", ""},
        // It would name the hidden ".log".
        {"", ""},
        // A separator past the cut refuses the name all the same.
        {std::string(63, 'x') + "/", ""},
        {"...", "..."},
    };
    for (const auto& c : cases) {
        set("session-explicit", c.text.c_str());
        const std::string name = generate();
        if (c.name.empty()) {
            EXPECT_TRUE(session_name_matches(name, "_orfl_")) << name;
        } else {
            EXPECT_EQ(name, c.name);
        }
    }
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
    for (const auto& c : cases)
        EXPECT_STREQ(boot_loggable_argument(c.argument, scratch, sizeof(scratch)), c.logged);
}

} // namespace
