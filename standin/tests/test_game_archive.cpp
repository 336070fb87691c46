// The game stand-in's archive: made through the loaded ozk module and holding an audio database
// that the audio component system reads.
#include <cstring>
#include <string>

#include "core/array.h"
#include "km_sys/hash.h"
#include "media/audio_system.h"
#include "media/professions.h"
#include "media/render_thread.h"
#include "standin/game/game_archive.h"
#include "standin/tests/standin_test_env.h"

namespace {

// Each test starts from the game, ozk and localization modules loaded by this fixture, so the game
// hooks below resolve through those loaded modules.
class GameArchive : public StandinTest {
  protected:
    // The game ends first, as under boot, and destroys what it made.
    void SetUp() override { load({"game", "ozk", "localization"}); }
};

TEST_F(GameArchive, HoldsTheAudioDatabaseOfTheScenarioEvents) {
    // The hook hands out the game's archive; calling it a second time must give back the very same
    // pointer, not a new archive.
    ozk_archive* archive = hook<standin_game_archive_fn>("game", "standin_game_archive")();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(hook<standin_game_archive_fn>("game", "standin_game_archive")(), archive) << "made once";
    archive_index_entry entry{};
    // With room for one entry, the call returns how many kind-2 files lie under the prefix, so 1
    // means exactly one audio file, and that one was copied into `entry`.
    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "database/audio/", 2, &entry, 1), 1u);
    EXPECT_STREQ(entry.path, "database/audio/standin_scenario.bin");
    // The file's size must be 16 plus three times 35712, which is 107152 bytes; three is also the
    // record count the load below has to return.
    EXPECT_EQ(entry.size, 16u + 3u * 35712u);

    core_array<audio_record> records{};
    // The load returns the record count and fills `records`, which the test owns and must release
    // with array_free.
    ASSERT_EQ(audio_database_load(&records, entry.data, entry.size), 3u);
    const char* names[3] = {"ORFL_EVENT_GAME_STARTED", "ORFL_EVENT_ENTITY_HIT", "ORFL_EVENT_SCENARIO_END"};
    const char* paths[3] = {"event:/standin/orfl_event_game_started", "event:/standin/orfl_event_entity_hit",
                            "event:/standin/orfl_event_scenario_end"};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_STREQ(records.data[i].name.name, names[i]);
        // Each record's name hash must equal km_hash over the name's bytes, without the
        // terminating zero.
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
    // An empty prefix matches every path, so this asks for every kind-12 file; exactly one is
    // expected, the shader.
    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "", 12, &entry, 1), 1u);
    EXPECT_STREQ(entry.path, "shader/standin_map.spv");

    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "", 13, &entry, 1), 1u);
    const u8* data = (const u8*)entry.data;
    // The check returns the number of pipeline records in the file; that count of 2 also sizes the
    // `records` array the copy fills.
    ASSERT_EQ(gfx_check_pipeline_file(data, entry.size), 2u);
    pipeline_record records[2];
    gfx_copy_pipeline_records(data, 2, records);
    EXPECT_STREQ((const char*)records[0].head, "map");
    EXPECT_STREQ((const char*)records[1].head, "postfx_swapchain");
    // Three bindings each.
    EXPECT_EQ(records[0].pairs[0].count, 3u * sizeof(render_binding_info));
    EXPECT_EQ(records[1].pairs[0].count, 3u * sizeof(render_binding_info));

    ASSERT_EQ(g_ozk_api.ozk_archive_index_directory(archive, "database/profession/", 2, &entry, 1), 1u);
    profession_modifiers professions;
    // The modifiers must be initialised before a file is added and freed once the checks are done.
    profession_modifiers_init(&professions);
    EXPECT_EQ(profession_add_file(&professions, entry.data, entry.size), 2u);
    EXPECT_NE(professions.definitions.count, 0u);
    profession_modifiers_free(&professions);
}

// The manager the game made already knows the title, with no text added by the test.
TEST_F(GameArchive, LocalizationManagerKnowsTheTitle) {
    localization_manager* manager = hook<standin_game_localization_fn>("game", "standin_game_localization")();
    ASSERT_NE(manager, nullptr);
    EXPECT_STREQ(
        g_localization_api.localization_localization_manager_localize_no_params(manager, "GAME_TITLE"),
        "Orefall");
}

} // namespace
