// The save browser's list refresh over 300 save files (ours) against a bare scan of the same folder
// (the anchor): opendir/readdir, a stat and one read of each save's whole file, as much as the ozk
// stand-in reads to open it, the summary and version members among them. Both run alternately, each
// first in turn, over the same files, written by the game stand-in into a temporary home; "ratio" is
// the anchor's median time / our median time (the goal: at least 1/1.5).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "bench_support.h"
#include "facilitator/facilitator.h"
#include "km_sys/filesystem.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "orfl/media/ui/savegame.h"
#include "standin/game/game_saves.h"

namespace {

constexpr u32 SAVES = 300;
constexpr u32 PREVIEW_BYTES = 64 * 32 * 4;

struct world {
    std::string home;
    std::string folder;
    facilitator_gamecore core{};
    gfx_context gfx{};
    int main_handle = 0;
    media_state* state = nullptr;
    bool ready = false;

    world() {
        // The temporary folder as the system takes it ($TMPDIR, else /tmp): whether it lies on a disk or
        // in memory changes the figures, so the run chooses.
        const char* temp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temp != nullptr && temp[0] != '\0' ? temp : "/tmp") + "/km_bench_saves_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        home = pattern;
        shared_shared* ozk = shared_shared_create("ozk", true, nullptr);
        shared_shared* localization = shared_shared_create("localization", true, nullptr);
        shared_shared* game = shared_shared_create("game", true, nullptr);
        if (ozk == nullptr || localization == nullptr || game == nullptr) return;
        initialize_pointers_ozk(ozk);
        initialize_pointers_localization(localization);
        initialize_pointers_main(game);
        auto write =
            (standin_game_write_save_fn*)shared_shared_load_function(game, "standin_game_write_save");
        if (write == nullptr) return;

        filesystem_set_home_path(home.c_str());
        char path[2048];
        filesystem_get_home_path(path, sizeof(path));
        folder = std::string(path) + "save/";
        filesystem_create_directories_in_path(folder.c_str());
        save_summary summary;
        std::memset((void*)&summary, 0, sizeof(summary));
        colony_setup_init_default(&summary.setup);
        std::strcpy(summary.setup.colony_name, "Deepmoot");
        std::vector<u8> preview(SAVEGAME_PREVIEW_RECORD_SIZE + PREVIEW_BYTES, 0x7F);
        const u32 size = PREVIEW_BYTES;
        std::memcpy(preview.data() + SAVEGAME_PREVIEW_DATA_SIZE, &size, sizeof(size));
        for (u32 i = 0; i < SAVES; ++i) {
            summary.played_seconds = i * 37;
            summary.simulated_tenths = i * 3701;
            const standin_game_save save{&summary, "Orefall version 0.9.2.0,Orefall version 0.10.15.1",
                                         preview.data(), preview.size()};
            const std::string file = folder + "colony_" + std::to_string(i) + ".2.save";
            if (!write(file.c_str(), &save)) return;
        }

        core.localization = g_localization_api.localization_localization_manager_create(nullptr);
        gfx.config = &core;
        state = (media_state*)std::calloc(1, sizeof(media_state));
        state->gfx = &gfx;
        state->main_handle = &main_handle;
        ready = true;
    }
    ~world() {
        if (state != nullptr) savegame_list_release(state);
        std::free(state);
        if (!home.empty()) std::filesystem::remove_all(home);
    }
};

// Every save of the folder: its file status and its whole file read once.
u64 bare_scan(const std::string& folder, std::vector<u8>* buffer) {
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return 0;
    u64 saves = 0;
    while (const dirent* e = readdir(d)) {
        const u64 n = std::strlen(e->d_name);
        if (n < 7 || std::memcmp(e->d_name + n - 7, ".2.save", 7) != 0) continue;
        const std::string path = folder + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        buffer->resize((u64)st.st_size);
        u64 at = 0;
        while (at < buffer->size()) {
            const ssize_t r = read(fd, buffer->data() + at, buffer->size() - at);
            if (r <= 0) break;
            at += (u64)r;
        }
        close(fd);
        saves += at == buffer->size() ? 1 : 0;
    }
    closedir(d);
    return saves;
}

void BM_SaveListRefreshAgainstBareScan(benchmark::State& state) {
    static world w;
    if (!w.ready) {
        state.SkipWithError("ozk, localization or game stand-in missing, or the saves could not be written");
        return;
    }
    std::vector<u8> buffer;
    savegame_list_refresh(w.state);
    if (savegame_list_view(w.state).count != SAVES || bare_scan(w.folder, &buffer) != SAVES) {
        state.SkipWithError("the two sides do not see the same saves");
        return;
    }
    const alternate_medians m = time_alternately(
        state,
        [&] {
            savegame_list_refresh(w.state);
            return savegame_list_view(w.state).count;
        },
        [&] { return bare_scan(w.folder, &buffer); });
    state.counters["ratio"] = m.anchor_ns / m.ours_ns;
    state.counters["ours_us"] = m.ours_ns / 1000.0;
    state.counters["ref_us"] = m.anchor_ns / 1000.0;
}
BENCHMARK(BM_SaveListRefreshAgainstBareScan)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
