// The game stand-in's archive: made through the loaded ozk module and holding an audio database
// that the audio component system reads.
#include <cstring>
#include <string>

#include "core/array.h"
#include "km_sys/hash.h"
#include "media/audio_system.h"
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
    EXPECT_EQ(entry.size, 16u + 3u * 35712u);

    core_array<audio_record> records{};
    ASSERT_EQ(audio_database_load(&records, entry.data, entry.size), 3u);
    const char* names[3] = {"ORFL_EVENT_GAME_STARTED", "ORFL_EVENT_ENTITY_HIT", "ORFL_EVENT_SCENARIO_END"};
    const char* paths[3] = {"event:/standin/orfl_event_game_started", "event:/standin/orfl_event_entity_hit",
                            "event:/standin/orfl_event_scenario_end"};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_STREQ(records.data[i].name.name, names[i]);
        EXPECT_EQ(records.data[i].name.hash, km_hash(names[i], std::strlen(names[i])));
        EXPECT_STREQ(records.data[i].default_block.event_path, paths[i]);
    }
    array_free(&records);
}

TEST_F(GameArchive, LocalizationManagerKnowsTheTitle) {
    localization_manager* manager = hook<standin_game_localization_fn>("game", "standin_game_localization")();
    ASSERT_NE(manager, nullptr);
    EXPECT_STREQ(
        g_localization_api.localization_localization_manager_localize_no_params(manager, "GAME_TITLE"),
        "Orefall");
}

} // namespace
