// Hashed names and the names hashed once at load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/hashed_name.h"
#include "km_sys/hash.h"
#include "orfl/media/base/name_constants.h"

// Defined in test_gfx_api.cpp; it returns that file's address of g_razed_building_model so the two
// addresses can be compared here.
const hashed_name* razed_building_model_of_other_file();

namespace {

// Hashes exactly the text's bytes, without a terminator, matching how km_hash("", 0) is used for
// the empty text.
u64 hash_of(const std::string& text) {
    return km_hash(text.data(), text.size());
}

hashed_name dirty() {
    hashed_name name;
    // Filling with 0xAB makes any byte that hashed_name_init fails to write show up.
    std::memset(&name, 0xAB, sizeof(name));
    return name;
}

TEST(HashedName, NullTextIsTheAllZeroRecord) {
    hashed_name name = dirty();
    EXPECT_EQ(hashed_name_init(&name, nullptr), &name);
    const hashed_name zero{};
    // A null text zeroes the name and the hash alike.
    EXPECT_EQ(std::memcmp(&name, &zero, sizeof(name)), 0);
}

TEST(HashedName, EmptyTextIsANameWithTheHashOfZeroBytes) {
    hashed_name name = dirty();
    hashed_name_init(&name, "");
    EXPECT_EQ(name.hash, km_hash("", 0));
    // The empty text still gets the nonzero hash of zero bytes, so it differs from the null
    // record.
    EXPECT_NE(name.hash, 0u);
    for (char c : name.name)
        EXPECT_EQ(c, 0);
}

TEST(HashedName, KeepsAtMost55BytesAndHashesTheWholeText) {
    struct length_case {
        size_t length;
        size_t kept;
    };
    // The cut falls between 55 and 56: a 55-byte text is kept whole, and a 56-byte one loses its
    // last byte.
    const length_case cases[] = {{1, 1}, {54, 54}, {55, 55}, {56, 55}, {57, 55}, {100, 55}};
    for (const length_case& c : cases) {
        std::string text;
        for (size_t i = 0; i < c.length; ++i)
            text.push_back((char)('a' + i % 26));
        hashed_name name = dirty();
        hashed_name_init(&name, text.c_str());
        EXPECT_EQ(name.hash, hash_of(text)) << c.length;
        // The hash always covers the full text, even when the stored name is cut.
        EXPECT_EQ(std::string(name.name, c.kept), text.substr(0, c.kept)) << c.length;
        for (size_t i = c.kept; i < sizeof(name.name); ++i)
            EXPECT_EQ(name.name[i], 0) << c.length << " at " << i;
    }
}

TEST(HashedName, LongNamesWithTheSameTextDifferByHash) {
    const std::string a = std::string(59, 'n') + "a";
    const std::string b = std::string(59, 'n') + "b";
    hashed_name x, y;
    hashed_name_init(&x, a.c_str());
    hashed_name_init(&y, b.c_str());
    // Both 60-byte texts keep the same first 55 bytes, so only the hash tells them apart.
    EXPECT_EQ(std::memcmp(x.name, y.name, sizeof(x.name)), 0);
    EXPECT_NE(x.hash, y.hash);
}

TEST(NameConstants, EqualRecordsBuiltAtRunTime) {
    hashed_name expected;
    hashed_name_init(&expected, "RAZED_BUILDING_MODEL");
    EXPECT_EQ(std::memcmp(&g_razed_building_model, &expected, sizeof(expected)), 0);
    EXPECT_EQ(g_kv_activity_hash, hash_of("KV_ACTIVITY"));
    // Another source file's copy is its own and holds the same value.
    const hashed_name* other = razed_building_model_of_other_file();
    // Distinct addresses with equal bytes mean each source file has its own copy of the constant.
    EXPECT_NE(other, &g_razed_building_model);
    EXPECT_EQ(std::memcmp(other, &expected, sizeof(expected)), 0);
}

TEST(NameConstants, CameraActionsInDirectionPairs) {
    const char* const names[8] = {"GAME_INPUT_CAMERA_UP_0",    "GAME_INPUT_CAMERA_UP_1",
                                  "GAME_INPUT_CAMERA_LEFT_0",  "GAME_INPUT_CAMERA_LEFT_1",
                                  "GAME_INPUT_CAMERA_DOWN_0",  "GAME_INPUT_CAMERA_DOWN_1",
                                  "GAME_INPUT_CAMERA_RIGHT_0", "GAME_INPUT_CAMERA_RIGHT_1"};
    // The hashes are stored in direction order up, left, down, right, with the _0 and _1 actions
    // of each direction side by side.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(g_camera_input_actions.hash[i], hash_of(names[i])) << names[i];
}

} // namespace
