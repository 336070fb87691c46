// The game stand-in's archive: made through the loaded ozk module and holding an audio database
// that the audio component system reads.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "core/array.h"
#include "km_sys/hash.h"
#include "media/audio_system.h"
#include "orfl/media/gamegfx/professions.h"
#include "media/render_thread.h"
#include "standin/game/game_archive.h"
#include "standin/tests/standin_test_env.h"

namespace {

class GameArchive : public StandinTest {
  protected:
    // The game ends first, as under boot, and destroys what it made.
    void SetUp() override { load({"game", "ozk", "localization"}); }
};

TEST_F(GameArchive, HoldsTheAudioDatabaseOfTheScenarioEvents) {
    ozk_archive* archive = hook<standin_game_archive_fn>("game", "standin_game_archive")();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(hook<standin_game_archive_fn>("game", "standin_game_archive")(), archive) << "made once";
    archive_index_entry entry{};
    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "database/audio/", 2, &entry, 1), 1u);
    EXPECT_STREQ(entry.path, "database/audio/standin_scenario.bin");
    EXPECT_EQ(entry.size, 16u + 4u * 35712u);

    core_array<audio_record> records{};
    ASSERT_EQ(audio_database_load(&records, entry.data, entry.size), 4u);
    const char* names[4] = {"ORFL_EVENT_GAME_STARTED", "ORFL_EVENT_ENTITY_HIT", "ORFL_EVENT_SCENARIO_END",
                            "STANDIN_STEP"};
    const char* paths[4] = {"event:/standin/orfl_event_game_started", "event:/standin/orfl_event_entity_hit",
                            "event:/standin/orfl_event_scenario_end", "event:/standin/standin_step"};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_STREQ(records.data[i].name.name, names[i]);
        EXPECT_EQ(records.data[i].name.hash, km_hash(names[i], std::strlen(names[i])));
        EXPECT_STREQ(records.data[i].default_block.event_path, paths[i]);
    }
    array_free(&records);
}

// What the presentation reads at start, each through its own reader: one shader, the pipelines it
// looks up by name, and the profession records.
TEST_F(GameArchive, HoldsTheShaderPipelinesAndProfessionsThePresentationReads) {
    ozk_archive* archive = hook<standin_game_archive_fn>("game", "standin_game_archive")();
    ASSERT_NE(archive, nullptr);
    archive_index_entry entry{};
    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "", 12, &entry, 1), 1u);
    EXPECT_STREQ(entry.path, "shader/standin_map.spv");

    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "", 13, &entry, 1), 1u);
    const u8* data = (const u8*)entry.data;
    constexpr u32 PIPELINES = 8;
    ASSERT_EQ(std::size(STANDIN_GAME_PIPELINES), PIPELINES);
    ASSERT_EQ(gfx_check_pipeline_file(data, entry.size), PIPELINES);
    pipeline_record records[PIPELINES];
    gfx_copy_pipeline_records(data, PIPELINES, records);
    // The map's set binds the entity buffers, its cells and the global light's items; the fluids'
    // compute set its map, edge shapes and image.
    const u64 bindings[PIPELINES] = {8, 3, 2, 2, 2, 2, 2, 3};
    for (u32 i = 0; i < PIPELINES; ++i) {
        EXPECT_STREQ((const char*)records[i].head, STANDIN_GAME_PIPELINES[i]);
        EXPECT_EQ(records[i].pairs[0].count, bindings[i] * sizeof(render_binding_info));
    }

    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "database/profession/", 2, &entry, 1), 1u);
    profession_modifiers professions;
    profession_modifiers_init(&professions);
    EXPECT_EQ(profession_add_file(&professions, entry.data, entry.size), 2u);
    EXPECT_NE(professions.definitions.count, 0u);
    profession_modifiers_free(&professions);
}

// The render systems find their files by kind (and the lights by directory); the sprite animations
// are known by the hash of their path, so the paths are part of what is checked.
TEST_F(GameArchive, HoldsTheModelsFlickerCurveAndSpriteAnimationsWhereTheSystemsLook) {
    ozk_archive* archive = hook<standin_game_archive_fn>("game", "standin_game_archive")();
    ASSERT_NE(archive, nullptr);
    archive_index_entry entries[3]{};
    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "", 9, entries, 3), 1u);
    EXPECT_STREQ(entries[0].path, "model/standin_models.bin");
    EXPECT_GT(entries[0].size, 16u);

    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "gfx_data/light_flicker/", 2, entries, 3), 1u);
    ASSERT_EQ(entries[0].size, 16u + 128u);
    u64 curves;
    std::memcpy(&curves, entries[0].data, 8);
    EXPECT_EQ(curves, 1u);
    EXPECT_STREQ((const char*)entries[0].data + 16, "standin_candle");

    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "", 11, entries, 3), 2u);
    u32 end_modes[2] = {};
    for (u32 i = 0; i < 2; ++i) {
        ASSERT_EQ(entries[i].size, 88u);
        std::memcpy(&end_modes[i], (const u8*)entries[i].data + 20, 4);
    }
    const bool puff_first = std::strcmp(entries[0].path, "gfx_data/sprite_animation/standin_puff.bin") == 0;
    EXPECT_STREQ(entries[puff_first ? 1 : 0].path, "gfx_data/sprite_animation/standin_loop.bin");
    EXPECT_EQ(end_modes[puff_first ? 0 : 1], 2u); // the puff destroys its entity
    EXPECT_EQ(end_modes[puff_first ? 1 : 0], 0u);
}

// The map's files lie where the world systems look: a colour grading per biome, found by the hash
// of its path, and an edge shape per fluid and neighbour pattern among the kind-7 files of the
// fluid folder, found by the end of its name.
TEST_F(GameArchive, HoldsAColourGradingPerBiomeAndAnEdgeShapePerFluidAndPattern) {
    ozk_archive* archive = hook<standin_game_archive_fn>("game", "standin_game_archive")();
    ASSERT_NE(archive, nullptr);
    for (const char* biome : {"grass", "rock"}) {
        const std::string path = std::string("map/misc/color_grading_") + biome + ".3d.img";
        archive_index_entry file{};
        ASSERT_TRUE(
            g_ozk_api.ozk_archive_access_file_by_hash(archive, km_hash(path.data(), path.size()), &file))
            << path;
        ASSERT_GE(file.size, 72u);
        u32 layers, unpacked;
        std::memcpy(&layers, (const u8*)file.data + 12, 4);
        std::memcpy(&unpacked, (const u8*)file.data + 64, 4);
        EXPECT_EQ(layers, 4u);
        EXPECT_EQ(unpacked, 4u * 4u * 4u * 4u); // 4 x 4 texels of 4 bytes, 4 layers
    }

    const char* folder = "map/fluid/sdf/fluid_gen/";
    archive_index_entry shapes[40]{};
    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, folder, 7, shapes, 40), 32u);
    for (u32 type = 1; type <= 2; ++type)
        for (u32 pattern = 0; pattern < 16; ++pattern) {
            char suffix[32];
            std::snprintf(suffix, sizeof(suffix), "%u%u%u%u_%u.data.img", pattern >> 3 & 1, pattern >> 2 & 1,
                          pattern >> 1 & 1, pattern & 1, type);
            u32 found = 0;
            for (const archive_index_entry& e : shapes) {
                const std::string name = e.path != nullptr ? e.path : "";
                if (name.size() < std::strlen(suffix) ||
                    name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) != 0)
                    continue;
                ++found;
                u32 width, height;
                std::memcpy(&width, (const u8*)e.data + 4, 4);
                std::memcpy(&height, (const u8*)e.data + 8, 4);
                EXPECT_EQ(e.size, 72u + 8u * 8u) << name;
                EXPECT_EQ(width, 8u);
                EXPECT_EQ(height, 8u);
            }
            EXPECT_EQ(found, 1u) << suffix;
        }
}

TEST_F(GameArchive, LocalizationManagerKnowsTheTitle) {
    localization_manager* manager = hook<standin_game_localization_fn>("game", "standin_game_localization")();
    ASSERT_NE(manager, nullptr);
    EXPECT_STREQ(
        g_localization_api.localization_localization_manager_localize_no_params(manager, "GAME_TITLE"),
        "Orefall");
}

} // namespace
