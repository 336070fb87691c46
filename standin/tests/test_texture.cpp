// The texture stand-in: one index per path hash, from 1, the same one whenever the hash comes
// again; unloads are checked against what was loaded.
#include <vector>

#include "standin/tests/standin_test_env.h"
#include "standin/texture/texture_hooks.h"

namespace {

class TextureStandin : public StandinTest {
  protected:
    void SetUp() override {
        load({"texture"});
        manager_ = g_texture_api.texture_texture_manager_create(nullptr);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        g_texture_api.texture_texture_manager_destroy(manager_);
        StandinTest::TearDown();
    }
    standin_texture_counts counts() {
        standin_texture_counts c{};
        hook<standin_texture_counts_get_fn>("texture", "standin_texture_counts_get")(manager_, &c);
        return c;
    }
    texture_manager* manager_ = nullptr;
};

TEST_F(TextureStandin, IndicesFollowFirstSightOfEachHash) {
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw(manager_, 0xA1), 1u);
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw(manager_, 0xB2), 2u);
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw(manager_, 0xA1), 1u);
    const u64 hashes[4] = {0xC3, 0xA1, 0xD4, 0xC3};
    u32 out[4] = {};
    g_texture_api.texture_texture_manager_load_textures_raw(manager_, hashes, out, 4, 1);
    EXPECT_EQ(std::vector<u32>(out, out + 4), (std::vector<u32>{3, 1, 4, 3}));
    auto index_of = hook<standin_texture_index_of_fn>("texture", "standin_texture_index_of");
    auto hash_of = hook<standin_texture_hash_of_fn>("texture", "standin_texture_hash_of");
    EXPECT_EQ(index_of(manager_, 0xD4), 4u);
    EXPECT_EQ(index_of(manager_, 0xEE), 0u);
    EXPECT_EQ(hash_of(manager_, 2), 0xB2u);
    EXPECT_EQ(hash_of(manager_, 0), 0u);
    EXPECT_EQ(hash_of(manager_, 5), 0u);
    const standin_texture_counts c = counts();
    EXPECT_EQ(c.textures, 4u);
    EXPECT_EQ(c.loads, 7u);
    EXPECT_EQ(c.loaded, 7u);

    // Another manager counts from 1 again.
    texture_manager* other = g_texture_api.texture_texture_manager_create(nullptr);
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw(other, 0xD4), 1u);
    g_texture_api.texture_texture_manager_destroy(other);
}

TEST_F(TextureStandin, UnloadsOnlyWhatIsLoaded) {
    const u32 a = g_texture_api.texture_texture_manager_load_texture_raw(manager_, 0xA1);
    g_texture_api.texture_texture_manager_load_texture_raw(manager_, 0xA1);
    g_texture_api.texture_texture_manager_unload_texture_raw(manager_, a);
    g_texture_api.texture_texture_manager_unload_texture_raw(manager_, a);
    g_texture_api.texture_texture_manager_unload_texture_raw(manager_, a); // a third time: not loaded
    g_texture_api.texture_texture_manager_unload_texture_raw(manager_, 0);
    g_texture_api.texture_texture_manager_unload_texture_raw(manager_, 99);
    g_texture_api.texture_texture_manager_reload_textures(manager_);
    standin_texture_counts c = counts();
    EXPECT_EQ(c.unloads, 2u);
    EXPECT_EQ(c.refused_unloads, 3u);
    EXPECT_EQ(c.loaded, 0u);
    EXPECT_EQ(c.reloads, 1u);
    // Loaded again after its last unload: the same index.
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw(manager_, 0xA1), a);
}

TEST_F(TextureStandin, NoManagerGivesIndexZero) {
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw(nullptr, 0xA1), 0u);
    const u64 hashes[2] = {0xA1, 0xB2};
    u32 out[2] = {7, 7};
    g_texture_api.texture_texture_manager_load_textures_raw(nullptr, hashes, out, 2, 1);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    g_texture_api.texture_texture_manager_unload_texture_raw(nullptr, 1);
    g_texture_api.texture_texture_manager_destroy(nullptr);
}

} // namespace
