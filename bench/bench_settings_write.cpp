// settings_write in write mode with every setting off its default (ours), against writing the same
// bytes to a new temporary file, syncing it, renaming it over settings.txt and syncing the folder
// with plain POSIX calls (the anchor).
// Alternating batches in one run; "ratio" is anchor time / our time (goal: at least 1 / 1.5; ours
// also builds the text and, before it writes, looks for what an interrupted replace left).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "km_sys/filesystem.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "media/media_module.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/gamegfx/options.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/ui/key_bindings.h"
#include "orfl/media/ui/settings_writer.h"
#include "standin/common/game_database.h"

// The options outside modules and the game register in a real start.
COMMAND_OPTION_STATIC(bench_option_language, 0, "localization-language", "bench", 0, 1,
                      COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(bench_option_vsync, 0, "render-vsync", "bench", 0, 1, COMMAND_OPTION_BOOL);
COMMAND_OPTION_STATIC(bench_option_skip_mip, 0, "texture-skip-mip", "bench", 0, 1, COMMAND_OPTION_BOOL);
COMMAND_OPTION_STATIC(bench_option_dwarf_died, 0, "gamestate-logbook-dwarf_died", "bench", 0, 1,
                      COMMAND_OPTION_STRING);
COMMAND_OPTION_STATIC(bench_option_caravan, 0, "gamestate-logbook-caravan_arrived", "bench", 0, 1,
                      COMMAND_OPTION_STRING);
// The sources of the presentation's other settings options, linked in as playfront.so holds them.
// Kept when optimized: an unused const array would be dropped, and with it the only reference that
// pulls those objects out of the static library.
[[gnu::used]] void* const g_linked_option_sources[] = {(void*)&playfront_option_msaa,
                                                       (void*)&media_read_window_settings};

namespace {

using clock_type = std::chrono::steady_clock;

// Hashes the whole text, without its terminator; set_kv keys every value by this hash of the
// setting's name.
u64 hash_of(const char* text) {
    return km_hash(text, std::strlen(text));
}

// Ignores the manager it is given and always answers "en-US"; world() installs it in the
// localization API, so the language query needs no localization system of its own.
const char* language_of(localization_manager*) {
    return "en-US";
}

// Builds once the state settings_write reads, every setting changed from its default, and keeps
// the text that write produced, so the anchor writes exactly the same bytes.
struct world {
    media_state* state = nullptr;
    entity_component_system key_values{};
    game_database_builder database;
    std::string home, settings_path, anchor_temp;
    std::string folder_made; // the run's own folder, removed with all in it at the end
    std::string bytes;
    // Set only at the very end of setup; every early return in world() leaves it false, and the
    // benchmark then skips.
    bool ready = false;

    // Stores one value of count 1 on entity ui_master in the UI key-value system. For text types
    // the payload is the address of the string, not its characters.
    void set_kv(const char* name, u16 type, u64 payload) {
        property_value v{};
        v.type = type;
        v.count = 1;
        v.payload = payload;
        g_entity_api.key_value_component_system_set_value(state->ui_key_values, state->ui_master,
                                                          hash_of(name), &v);
    }
    // If no option of that name is registered, handle.option stays null and nothing is set. The
    // values returned by the set call are released at once.
    static void set_option(const char* name, const char* value) {
        command_option_handle handle{};
        command_option_find(&handle, name);
        if (handle.option != nullptr)
            command_option_values_release(command_option_set_values_cstr(&handle, &value, 1));
    }

    world() {
        shared_shared* library = shared_shared_create("entity", true, nullptr);
        if (library == nullptr) return;
        initialize_pointers_entity(library);
        // Replaced before any settings_write call, so whatever asks for the language gets "en-US"
        // from language_of.
        g_localization_api.localization_localization_manager_get_language_country_code = language_of;
        char pattern[] = "/tmp/km_bench_settings_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder_made = pattern;
        filesystem_set_home_path(pattern);
        char folder[4096];
        const i32 n = filesystem_get_home_path(folder, sizeof(folder));
        home.assign(folder, n > 0 ? (size_t)n : 0);
        settings_path = home + "settings.txt";
        anchor_temp = home + "anchor.tmp";

        // calloc zero-fills, so every field of media_state not set below starts as zero or null.
        state = (media_state*)std::calloc(1, sizeof(media_state));
        g_entity_api.key_value_component_system_create(nullptr, &key_values);
        state->ui_key_values = (key_value_component_system*)&key_values;
        state->ui_master = 7;
        state->ui_world.localization = (localization_manager*)0x10;
        // The two logbook entries match the OPTION_DWARF_DIED and OPTION_Caravan_Arrived keys set
        // further down.
        database.add_log_book_entry("DWARF_DIED", 1);
        database.add_log_book_entry("Caravan_Arrived", 5);
        state->game_database = database.database();
        // The defaults are built before the bindings; both read the localization field set just
        // above.
        keybind_defaults_build(state->key_bindings, &state->ui_world.localization);
        keybind_bindings_build(state->key_bindings, &state->ui_world.localization, nullptr);

        // Every setting off its default: the screen's values and the placement options.
        settings_write(state, 0);
        // Each of these is stored as true, and each name in flipped_off below as false.
        const char* flipped_on[] = {"OPTION_BUILDMENU_TEXT",
                                    "OPTION_OVERWORLD_PAUSE",
                                    "OPTION_ARACHNOPHOBIA",
                                    "OPTION_PAUSE_WHEN_FOCUS_LOST",
                                    "OPTION_SAVE_ENERGY_WHEN_FOCUS_LOST",
                                    "OPTION_LOWRES_TEXTURE",
                                    "OPTION_MUTE_WHEN_FOCUS_LOST"};
        for (const char* name : flipped_on)
            set_kv(name, PROPERTY_BOOL, 1);
        const char* flipped_off[] = {"OPTION_TUTORIAL", "OPTION_ALWAYS_SHOW_DWARF_NAMES",
                                     "OPTION_SHOW_DWARF_NAMES", "OPTION_VSYNC", "OPTION_BLOOM"};
        for (const char* name : flipped_off)
            set_kv(name, PROPERTY_BOOL, 0);
        const char* numbers[] = {"OPTION_OUTLINER_SIZE_X",
                                 "OPTION_OUTLINER_SIZE_Y",
                                 "OPTION_OUTLINER_POS_X",
                                 "OPTION_OUTLINER_LEFT_SIZE_X",
                                 "OPTION_OUTLINER_LEFT_SIZE_Y",
                                 "OPTION_OUTLINER_LEFT_POS_X",
                                 "OPTION_OUTLINER_ALERTS_SIZE",
                                 "OPTION_OUTLINER_ALERTS_TYPE",
                                 "OPTION_OUTLINER_DWARVES_SIZE",
                                 "OPTION_OUTLINER_DWARVES_TYPE",
                                 "OPTION_OUTLINER_DWARVES_ICON",
                                 "OPTION_UI_SCALING",
                                 "OPTION_RESOLUTION_SCALING",
                                 "OPTION_MSAA",
                                 "OPTION_AUDIO_MASTER",
                                 "OPTION_AUDIO_SFX",
                                 "OPTION_AUDIO_AMBIENCE",
                                 "OPTION_AUDIO_MUSIC",
                                 "OPTION_AUDIO_UI"};
        // Each numeric option gets 77.
        for (const char* name : numbers)
            set_kv(name, PROPERTY_U64, 77);
        // The literals have static storage, so the addresses packed into the payloads stay valid
        // for the whole run.
        set_kv("OPTION_LANGUAGE", PROPERTY_TEXT, (u64)(uintptr_t) "fr-FR");
        set_kv("OPTION_WINDOW_MODE", PROPERTY_TEXT, (u64)(uintptr_t) "windowed");
        set_kv("OPTION_DWARF_DIED", PROPERTY_TEXT, (u64)(uintptr_t) "DONT_LOG");
        set_kv("OPTION_Caravan_Arrived", PROPERTY_TEXT, (u64)(uintptr_t) "NOTIFICATION");
        const char* placements[] = {"playfront-ol-alerts",        "playfront-ol-dwarves",
                                    "playfront-ol-cave_missions", "playfront-ol-buildings",
                                    "playfront-ol-ow_missions",   "playfront-ol-ow_locations"};
        // All six placement options get the same text.
        for (const char* name : placements)
            set_option(name, "L:ALERTS,DWARVES;R:BUILDINGS");
        // Ctrl and Shift with a key of its own for each action: no default has that form.
        u32 key = 1;
        // key starts at 1 and grows per row, so the first row gets key 1 and the second key 2,
        // each with Ctrl and Shift held.
        for (const keybind_record& row : keybind_table)
            set_kv(row.label, PROPERTY_U64, key_binding_make(KEY_MODIFIER_CTRL | KEY_MODIFIER_SHIFT, key++));
        // The full write whose output becomes `bytes`; each timed call of ours repeats it with the
        // same state.
        settings_write(state, 1);
        FILE* f = std::fopen(settings_path.c_str(), "rb");
        if (f == nullptr) return;
        // Only the first 65536 bytes are kept; a longer file would leave the anchor writing less
        // than ours.
        char buffer[65536];
        const size_t got = std::fread(buffer, 1, sizeof(buffer), f);
        std::fclose(f);
        bytes.assign(buffer, got);
        // A file of 2000 bytes or fewer counts as a failed setup.
        ready = bytes.size() > 2000;
    }

    ~world() {
        std::error_code ignored;
        // Removes the temporary folder with settings.txt and anchor.tmp in it; remove_all's error
        // is ignored.
        if (!folder_made.empty()) std::filesystem::remove_all(folder_made, ignored);
    }

    void ours() { settings_write(state, 1); }

    // The same durable replacement as ours: a new file, synced before the rename, then the folder.
    void anchor() {
        // Clears any file left at the temporary name, because O_EXCL below would fail if one
        // existed.
        unlink(anchor_temp.c_str());
        // O_EXCL fails on an existing file and O_NOFOLLOW refuses a symbolic link, so the write
        // always goes into a fresh regular file.
        const int fd = open(anchor_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return;
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(written);
        // The data is synced before the rename, so the name never points to a file whose contents
        // are not yet on disk.
        fsync(fd);
        close(fd);
        rename(anchor_temp.c_str(), settings_path.c_str());
        // Syncing the folder makes the rename itself durable. If the folder cannot be opened, the
        // replace still counts as done.
        const int folder = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return;
        fsync(folder);
        close(folder);
    }
};

// Returns the total nanoseconds of `calls` back-to-back calls, not a per-call time.
template <class F> double time_batch(u64 calls, F&& f) {
    const auto t0 = clock_type::now();
    for (u64 i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

void BM_SettingsWriteEveryRowChanged(benchmark::State& state) {
    // Static, so setup runs only once however many times the benchmark is run; the destructor runs
    // at program exit.
    static world w;
    if (!w.ready) {
        state.SkipWithError("entity stand-in not found beside the program, or nothing written");
        return;
    }
    constexpr u64 calls = 8;
    double ours = 0, ref = 0;
    // Each iteration runs our batch and then the anchor's, always in that order.
    for (auto _ : state) {
        ours += time_batch(calls, [&] { w.ours(); });
        ref += time_batch(calls, [&] { w.anchor(); });
    }
    // A ratio of totals: for example, anchor 12 ms against ours 10 ms gives 1.2.
    state.counters["ratio"] = ref / ours;
    state.counters["bytes"] = (double)w.bytes.size();
    // Mean microseconds per call. For example, 80,000 ns over 8 calls × 10 iterations is 1,000 ns,
    // which reports as 1.
    state.counters["ours_us"] = ours / double(calls * state.iterations()) / 1000.0;
    state.counters["ref_us"] = ref / double(calls * state.iterations()) / 1000.0;
}
BENCHMARK(BM_SettingsWriteEveryRowChanged)->Unit(benchmark::kMicrosecond);

} // namespace

// Supplies main, which runs every benchmark registered in this program.
BENCHMARK_MAIN();
