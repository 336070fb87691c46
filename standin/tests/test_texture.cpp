// The texture stand-in: one index per path hash, from 1, the same one whenever the hash comes
// again; unloads are checked against what was loaded.
#include <cstring>
#include <vector>

#include "km_sys/hash.h"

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
        // The known set is the module's: every hash known again for the next test.
        hook<standin_texture_set_known_fn>("texture", "standin_texture_set_known")(nullptr, 0);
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

// With a known set, hashes outside it give handle 0 and take no index; the batch with a stride
// writes each u16 handle into its own slot and leaves the bytes between alone.
TEST_F(TextureStandin, UnknownHashesGiveZeroAndStridedHandlesLandInTheirSlots) {
    const u64 known[3] = {0xA1, 0xB2, 0xC3};
    hook<standin_texture_set_known_fn>("texture", "standin_texture_set_known")(known, 3);
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw(manager_, 0xEE), 0u);
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw(manager_, 0xB2), 1u);

    // Four materials of 16 u16 slots each (32 bytes apart), loading into slot 8 of each.
    u16 table[4][16];
    std::memset(table, 0x77, sizeof(table));
    const u64 hashes[4] = {0xA1, 0xEE, 0xB2, 0};
    g_texture_api.texture_texture_manager_load_textures_with_stride(manager_, hashes, &table[0][8], 4, 32, 1);
    EXPECT_EQ(table[0][8], 2u); // 0xA1 is new: the next index
    EXPECT_EQ(table[1][8], 0u); // unknown
    EXPECT_EQ(table[2][8], 1u); // the index 0xB2 already has
    EXPECT_EQ(table[3][8], 0u); // hash 0 is never a texture
    for (u32 m = 0; m < 4; ++m)
        for (u32 slot = 0; slot < 16; ++slot)
            if (slot != 8) {
                EXPECT_EQ(table[m][slot], 0x7777u) << m << " " << slot;
            }
    standin_texture_counts c = counts();
    EXPECT_EQ(c.unknown, 3u);
    EXPECT_EQ(c.textures, 2u);

    // Every hash known again.
    hook<standin_texture_set_known_fn>("texture", "standin_texture_set_known")(nullptr, 0);
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw(manager_, 0xEE), 3u);

    // Without a manager or hashes every slot gets 0; without an out pointer nothing is written.
    u16 packed[3] = {9, 9, 9};
    g_texture_api.texture_texture_manager_load_textures_with_stride(nullptr, hashes, packed, 3, 2, 1);
    EXPECT_EQ(std::vector<u16>(packed, packed + 3), (std::vector<u16>{0, 0, 0}));
    packed[0] = 9;
    g_texture_api.texture_texture_manager_load_textures_with_stride(manager_, nullptr, packed, 1, 2, 1);
    EXPECT_EQ(packed[0], 0u);
    g_texture_api.texture_texture_manager_load_textures_with_stride(manager_, hashes, nullptr, 3, 2, 1);
}

// A texture made from data is named by its name's hash; its header and pixels are copied during
// the call, so the caller may free them at once. The same name again replaces them under the
// same index.
TEST_F(TextureStandin, TexturesFromDataKeepTheirHeaderAndPixels) {
    auto from_data = hook<standin_texture_from_data_fn>("texture", "standin_texture_from_data");
    const char* name = "biome_color_grading";
    auto header_for = [](const std::vector<u8>& pixels, u32 layers) {
        std::vector<u8> h(72, 0);
        const u32 width = 16, method = 0, size = (u32)pixels.size();
        const u8* data = pixels.data();
        std::memcpy(&h[4], &width, 4);
        std::memcpy(&h[12], &layers, 4);
        std::memcpy(&h[48], &method, 4);
        std::memcpy(&h[56], &data, 8);
        std::memcpy(&h[64], &size, 4);
        return h;
    };
    // Known sets concern paths only: data needs none.
    const u64 known[1] = {0xA1};
    hook<standin_texture_set_known_fn>("texture", "standin_texture_set_known")(known, 1);
    u32 first;
    std::vector<u8> header;
    {
        std::vector<u8> pixels(48);
        for (u32 i = 0; i < pixels.size(); ++i)
            pixels[i] = (u8)(3 * i);
        header = header_for(pixels, 3);
        first =
            g_texture_api.texture_texture_manager_load_texture_raw_from_data(manager_, header.data(), name);
    } // the pixels are gone now
    ASSERT_NE(first, 0u);
    EXPECT_EQ(hook<standin_texture_index_of_fn>("texture", "standin_texture_index_of")(
                  manager_, km_hash(name, std::strlen(name))),
              first);
    u8 kept_header[72];
    u8 kept[64] = {};
    u64 size = 0;
    ASSERT_TRUE(from_data(manager_, first, kept_header, kept, sizeof(kept), &size));
    EXPECT_EQ(std::memcmp(kept_header, header.data(), 72), 0);
    ASSERT_EQ(size, 48u);
    for (u32 i = 0; i < 48; ++i)
        ASSERT_EQ(kept[i], (u8)(3 * i)) << i;

    std::vector<u8> smaller(8, 0x5A);
    const std::vector<u8> second_header = header_for(smaller, 1);
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw_from_data(manager_, second_header.data(),
                                                                               name),
              first);
    ASSERT_TRUE(from_data(manager_, first, kept_header, kept, 4, &size));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(kept[3], 0x5A);
    EXPECT_EQ(kept[4], (u8)12) << "only `capacity` bytes are copied";
    EXPECT_EQ(std::memcmp(kept_header, second_header.data(), 72), 0);

    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw_from_data(manager_, nullptr, name), 0u);
    EXPECT_EQ(g_texture_api.texture_texture_manager_load_texture_raw_from_data(nullptr, header.data(), name),
              0u);
    EXPECT_FALSE(from_data(manager_, first + 1, kept_header, kept, sizeof(kept), &size));
    EXPECT_EQ(size, 0u);
    const standin_texture_counts c = counts();
    EXPECT_EQ(c.from_data, 2u);
    EXPECT_EQ(c.loaded, 2u); // each a reference the caller unloads
}

} // namespace
