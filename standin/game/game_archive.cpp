// The game stand-in's archive and localization manager, made through the loaded ozk and
// localization modules as a game would, and the files it mounts.
#include "standin/game/game_archive.h"

#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/reactor.h"
#include "standin/common/audio_database.h"
#include "standin/common/pipeline_file.h"
#include "standin/common/profession_records.h"

namespace {

std::mutex g_mutex;
ozk_archive* g_archive;
bool g_archive_tried;
localization_manager* g_localization;
bool g_localization_tried;

// A function of a loaded module, or null (no core context, module not loaded).
void* module_function(const char* library, const char* name) {
    if (g_core == nullptr) return nullptr;
    return library_find_function(&g_core->libraries, library, name);
}

std::vector<u8> audio_database() {
    std::vector<audio_record> records(std::size(STANDIN_GAME_AUDIO_EVENTS));
    for (u64 i = 0; i < records.size(); ++i) {
        const char* name = STANDIN_GAME_AUDIO_EVENTS[i];
        audio_db_record_init(&records[i], name);
        std::string path = "event:/standin/";
        for (const char* c = name; *c != '\0'; ++c)
            path += (char)std::tolower((unsigned char)*c);
        audio_db_set_event(&records[i].default_block, path.c_str());
    }
    return audio_db_file(records.data(), records.size());
}

std::vector<u8> professions() {
    const std::vector<profession_fields> records = {
        {"PROF_MINER",
         1,
         1,
         "STAT_ATTRIBUTE_FERVOR",
         "STAT_ATTRIBUTE_STRENGTH",
         {{"ITEM_PICKAXE_QUALITY", 0x8000}, {nullptr, 0}}},
        {"PROF_COOK", 0, 1, "STAT_ATTRIBUTE_WIT", nullptr, {{nullptr, 0}}},
    };
    return profession_file(records);
}

std::vector<u8> pipelines() {
    std::vector<pipeline_file_entry> entries(2);
    entries[0].name = STANDIN_GAME_PIPELINES[0];
    entries[0].bindings = {{"per_frame_ubo", 0, 0, 0, 0, 0, 1},
                           {"per_frame_writable_ssbo", 1, 0, 0, 0, 0, 1},
                           {"color_buffer_world", 2, 0, 1, 0, 0, 1}};
    entries[1].name = STANDIN_GAME_PIPELINES[1];
    entries[1].bindings = {{"per_frame_ubo", 0, 0, 0, 0, 0, 1},
                           {"color_buffer_postfx", 1, 0, 1, 0, 0, 1},
                           {"swapchain_image", 2, 0, 0, 0, 1, 2}};
    return pipeline_file(entries);
}

} // namespace

KM_EXPORT u64 standin_game_mount_files(ozk_archive* archive, standin_game_mount_fn* mount) {
    if (archive == nullptr || mount == nullptr) return 0;
    u64 mounted = 0;
    const std::vector<u8> audio = audio_database();
    mounted +=
        mount(archive, STANDIN_GAME_AUDIO_DB_PATH, STANDIN_GAME_AUDIO_DB_KIND, audio.data(), audio.size());
    const std::vector<u8> people = professions();
    mounted += mount(archive, STANDIN_GAME_PROFESSION_PATH, 2, people.data(), people.size());
    // The render module takes shader bytes as they are; these only need to be there.
    static const u8 shader[16] = {0x03, 0x02, 0x23, 0x07};
    mounted += mount(archive, STANDIN_GAME_SHADER_PATH, STANDIN_GAME_SHADER_KIND, shader, sizeof(shader));
    const std::vector<u8> pipes = pipelines();
    mounted +=
        mount(archive, STANDIN_GAME_PIPELINE_PATH, STANDIN_GAME_PIPELINE_KIND, pipes.data(), pipes.size());
    return mounted;
}

KM_EXPORT ozk_archive* standin_game_archive() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_archive_tried) return g_archive;
    g_archive_tried = true;
    auto create =
        (ozk_archive * (*)(const ozk_archive_create_info*)) module_function("ozk", "ozk_archive_create");
    auto mount = (standin_game_mount_fn*)module_function("ozk", "standin_ozk_mount");
    if (create == nullptr || mount == nullptr) return nullptr;
    const ozk_archive_create_info nothing{};
    g_archive = create(&nothing);
    standin_game_mount_files(g_archive, mount);
    return g_archive;
}

KM_EXPORT localization_manager* standin_game_localization() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_localization_tried) return g_localization;
    g_localization_tried = true;
    auto create = (localization_manager * (*)(const void*))
        module_function("localization", "localization_localization_manager_create");
    if (create != nullptr) g_localization = create(nullptr);
    return g_localization;
}

void game_archive_release() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_archive != nullptr) {
        auto destroy = (void (*)(ozk_archive*))module_function("ozk", "ozk_archive_destroy");
        if (destroy != nullptr) destroy(g_archive);
    }
    if (g_localization != nullptr) {
        auto destroy = (void (*)(localization_manager*))module_function(
            "localization", "localization_localization_manager_destroy");
        if (destroy != nullptr) destroy(g_localization);
    }
    g_archive = nullptr;
    g_localization = nullptr;
    g_archive_tried = g_localization_tried = false;
}
