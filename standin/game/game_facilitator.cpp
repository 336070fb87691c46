#include "standin/game/game_facilitator.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "facilitator/gamecore.h"
#include "facilitator/ozk_monitor.h"
#include "facilitator/script_bitcode.h"
#include "km_sys/filesystem.h"
#include "km_sys/print.h"
#include "standin/common/ozk_file.h"
#include "standin/game/game_archive.h"

// The tables the facilitator calls through, bound here since the game is its host.
ozk_api g_ozk_api;
localization_api g_localization_api;
bcgen_api g_bcgen_api;
bcexe_api g_bcexe_api;

namespace {

constexpr const char* RUN_ROOT = "danger_zone/";
constexpr u32 SOUND_BANK_KIND = 2;

facilitator_gamecore* g_created;
bool g_hosting; // the run folder's archives are watched
u64 g_reloads;

// Only modules loaded now: a module that has gone leaves its slots empty.
void bind_tables() {
    g_ozk_api = {};
    g_localization_api = {};
    g_bcgen_api = {};
    g_bcexe_api = {};
    if (g_core == nullptr) return;
    if (shared_shared* ozk = library_find(&g_core->libraries, "ozk")) ozk_api_bind(&g_ozk_api, ozk);
    if (shared_shared* localization = library_find(&g_core->libraries, "localization"))
        localization_api_bind(&g_localization_api, localization);
    if (shared_shared* bcgen = library_find(&g_core->libraries, "bcgen")) bcgen_api_bind(&g_bcgen_api, bcgen);
    if (shared_shared* bcexe = library_find(&g_core->libraries, "bcexe")) bcexe_api_bind(&g_bcexe_api, bcexe);
}

bool run_folder_given() {
    command_option_handle option{};
    command_option_find(&option, "working-dir");
    return option.option != nullptr && command_option_is_set(&option);
}

// A script or header file holds its text and a terminator.
ozk_file_member script_file(const char* path, u32 kind, const char* text) {
    return {path, kind, std::vector<u8>(text, text + std::strlen(text) + 1)};
}

std::string in_root(const char* name) {
    return std::string(RUN_ROOT) + name;
}

// Writes an archive of the run folder. One that cannot be written is said with what that means for
// the run (`failure`), its whole path and the reason of the step that failed: a folder that cannot
// be made gives its own, not the missing folder the write then finds.
bool write_run_archive(const char* name, const std::vector<ozk_file_member>& members, const char* failure) {
    const std::string path = in_root(name);
    int reason = filesystem_create_directories_checked(path.c_str());
    if (reason == 0 && ozk_file_write(path.c_str(), members)) return true;
    if (reason == 0) reason = errno;
    char folder[FILESYSTEM_PATH_SIZE];
    if (filesystem_get_current_directory(folder, sizeof(folder)) <= 0) folder[0] = 0;
    const bool slash = folder[0] != 0 && folder[std::strlen(folder) - 1] != '/';
    sys_perrorf("game: %s: %s%s%s (%s)\n", failure, folder, slash ? "/" : "", path.c_str(),
                std::strerror(reason));
    return false;
}

// Two targets: the walker's scripts use the shared header, the HUD's bind the game's pointers. Each
// version of the walker's script has other text; the rest stays as it is.
bool write_script_archive(u8 version, const char* failure) {
    const std::string walk = "#include \"scripts/shared/standin.h\"\n"
                             "// revision " +
                             std::to_string(version) +
                             "\n"
                             "export init_scripts_walker_walk\n"
                             "export initialize_pointers_game_entity\n";
    const std::vector<ozk_file_member> members = {
        script_file("scripts/walker/walk.c", SCRIPT_FILE_SOURCE, walk.c_str()),
        script_file("scripts/hud/panel.c", SCRIPT_FILE_SOURCE,
                    "export init_scripts_hud_panel\n"
                    "export initialize_pointers_script_util\n"),
        script_file("scripts/shared/standin.h", SCRIPT_FILE_HEADER, "int standin_walk_speed;"),
    };
    return write_run_archive(GAME_FACILITATOR_SCRIPT_ARCHIVE, members, failure);
}

// The sound bank; each version has other bytes.
bool write_sound_archive(u8 version, const char* failure) {
    std::vector<u8> bank(64, version);
    const std::vector<ozk_file_member> members = {{"sounds/standin_bank.bin", SOUND_BANK_KIND, bank}};
    return write_run_archive(GAME_FACILITATOR_SOUND_ARCHIVE, members, failure);
}

} // namespace

void game_facilitator_create(facilitator_gamecore* f) {
    if (g_created != nullptr) game_facilitator_release(); // a run before this one in the same library
    bind_tables();
    ozk_monitor_init(f);
    auto mount =
        (standin_game_mount_fn*)library_find_function(&g_core->libraries, "ozk", "standin_ozk_mount");
    if (f->archive != nullptr && mount != nullptr) standin_game_mount_files(f->archive, mount);
    g_hosting = false;
    g_reloads = 0;
    if (run_folder_given()) {
        const char* failure = "could not write the archives of the run folder, none watched";
        g_hosting = write_script_archive(1, failure) && write_sound_archive(1, failure);
    }
    const char* const names[] = {GAME_FACILITATOR_SCRIPT_ARCHIVE, GAME_FACILITATOR_SOUND_ARCHIVE};
    facilitator_create(f, g_hosting ? names : nullptr, nullptr, g_hosting ? 2 : 0);
    g_created = f;
}

bool game_facilitator_reload(facilitator_gamecore* f) {
    if (!g_hosting) return false;
    const char* failure = "could not rewrite the archives of the run folder";
    if (!write_sound_archive((u8)(2 + g_reloads), failure) ||
        !write_script_archive((u8)(2 + g_reloads), failure))
        return false;
    const char* const build[] = {"true"};
    facilitator_set_build_command(f, build, 1);
    reload_archives(f);
    ++g_reloads;
    return true;
}

void game_facilitator_get_report(game_facilitator_report* out) {
    *out = {};
    out->reloads = g_reloads;
    const facilitator_gamecore* f = g_created;
    if (f == nullptr) return;
    out->watched = f->monitor_entries.count;
    for (u32 i = 0; i < f->monitor_entries.count; ++i) {
        if (g_ozk_api.ozk_archive_is_loaded != nullptr &&
            g_ozk_api.ozk_archive_is_loaded(f->archive, f->monitor_entries.data[i].last_copy_path) != 0)
            out->mounted++;
    }
    for (u32 i = 0; i < f->script_bitcode.targets.count; ++i)
        out->script_targets += f->script_bitcode.targets.data[i].executable != nullptr ? 1 : 0;
}

void game_facilitator_release() {
    if (g_created == nullptr) return;
    bind_tables();
    facilitator_destroy(g_created);
    g_created = nullptr;
    g_hosting = false;
}
