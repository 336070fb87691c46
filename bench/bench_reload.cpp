// An unchanged reload: the archive monitor's refresh over 2 roots of 50 archive files each, then
// the script bitcode rebuild over 20 targets whose cached bitcode holds (nothing is copied, mounted
// or compiled). The anchor is the floor of that work: a bare pass that lists the same folders,
// stats the same files and reads the same cache files whole. Both are timed alternately in the
// same run; "ratio" is anchor time / our time (the goal is at least 0.5).
//
// The archive, compiler and runtime modules are loaded from the program's folder, as a host
// loads them; the reload runs in a scratch folder as the current folder, with a scratch home for
// the session cache.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "api/outside_api.h"
#include "core/module.h"
#include "core/reactor.h"
#include "facilitator/gamecore.h"
#include "facilitator/ozk_monitor.h"
#include "facilitator/script_bitcode.h"
#include "facilitator/session_cache.h"
#include "km_sys/filesystem.h"
#include "km_sys/process.h"
#include "standin/bcgen/bcgen_hooks.h"
#include "standin/common/ozk_file.h"
#include "standin/ozk/ozk_hooks.h"

namespace {

constexpr u32 ROOTS = 2;
constexpr u32 ARCHIVES_PER_ROOT = 50;
constexpr u32 TARGETS = 20;
constexpr u32 SCRIPTS_PER_TARGET = 2;
constexpr u32 HEADERS = 4;
const char* const ROOT_NAMES[ROOTS] = {"data/", "danger_zone/"};

core_context g_context;

template <class F> F* hook(const char* library, const char* name) {
    return (F*)library_find_function(&g_context.libraries, library, name);
}

u64 compiles() {
    auto* fn = hook<standin_bcgen_compiles_fn>("bcgen", "standin_bcgen_compiles");
    return fn != nullptr ? fn() : 0;
}

u64 archive_files_mounted() {
    standin_ozk_stats stats{};
    if (auto* fn = hook<standin_ozk_stats_get_fn>("ozk", "standin_ozk_stats_get")) fn(&stats);
    return stats.archive_files;
}

std::vector<u8> bytes_of(const std::string& text) {
    return std::vector<u8>(text.begin(), text.end());
}

// Script and header files hold their text and a terminator.
std::vector<u8> text_file(const std::string& text) {
    std::vector<u8> out = bytes_of(text);
    out.push_back(0);
    return out;
}

struct scene {
    std::string scratch;
    std::vector<std::string> cache_paths;
    facilitator_gamecore f{};
    std::string error; // empty once everything is set up and the caches hold

    scene() {
        char folder[] = "/tmp/km_bench_reload_XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            error = "no scratch folder";
            return;
        }
        scratch = folder;
        const std::string work = scratch + "/work", home = scratch + "/home";
        if (mkdir(work.c_str(), 0755) != 0 || mkdir(home.c_str(), 0755) != 0 || chdir(work.c_str()) != 0) {
            error = "scratch folders";
            return;
        }
        filesystem_set_home_path(home.c_str());
        static char program[] = "bench_reload";
        static char* argv[] = {program, nullptr};
        sys_set_argc_argv(1, argv);
        core_context_init(&g_context);
        g_core = &g_context;
        for (const char* name : {"ozk", "bcexe"}) {
            const char* const* dependencies = nullptr;
            if (!library_load_one(&g_context.libraries, name, 0, &dependencies)) {
                error = std::string("module ") + name + " not found beside the program";
                return;
            }
        }
        ozk_api_bind(&g_ozk_api, library_find(&g_context.libraries, "ozk"));
        bcexe_api_bind(&g_bcexe_api, library_find(&g_context.libraries, "bcexe"));
        if (!write_archives()) return;

        ozk_monitor_init(&f);
        script_bitcode_state_init(&f.script_bitcode);
        for (const char* root : ROOT_NAMES)
            ozk_monitor_add_root(&f, root);
        std::vector<std::string> names;
        for (u32 r = 0; r < ROOTS; ++r)
            for (u32 i = 0; i < ARCHIVES_PER_ROOT; ++i)
                names.push_back(archive_name(r, i));
        std::vector<const char*> name_texts;
        for (const std::string& n : names)
            name_texts.push_back(n.c_str());
        // The first refresh copies and mounts every archive; the first rebuild compiles every
        // target and writes its cache.
        ozk_monitor_add_archives(&f, name_texts.data(), nullptr, name_texts.size());
        script_bitcode_rebuild_all(&f.script_bitcode, &f);
        check_built();
    }

    ~scene() {
        facilitator_destroy(&f);
        if (g_core != nullptr) core_context_destroy(&g_context);
        g_core = nullptr;
        std::error_code ignored;
        if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
    }

    static std::string archive_name(u32 root, u32 i) {
        char name[32];
        std::snprintf(name, sizeof(name), "%s_%02u.ozk", root == 0 ? "base" : "mod", i);
        return name;
    }

    // Every archive holds a small asset; the first 40 also hold a script each (two per target,
    // each including one of the shared headers), the next 4 the headers.
    bool write_archives() {
        for (u32 r = 0; r < ROOTS; ++r) {
            if (mkdir(ROOT_NAMES[r], 0755) != 0) {
                error = "root folder";
                return false;
            }
            for (u32 i = 0; i < ARCHIVES_PER_ROOT; ++i) {
                const u32 n = r * ARCHIVES_PER_ROOT + i;
                char path[128], text[256];
                std::vector<ozk_file_member> members;
                std::snprintf(path, sizeof(path), "assets/a%03u/tile.bin", n);
                members.push_back({path, 2, std::vector<u8>(64, (u8)n)});
                if (n < TARGETS * SCRIPTS_PER_TARGET) {
                    const u32 target = n % TARGETS, script = n / TARGETS;
                    std::snprintf(path, sizeof(path), "scripts/t%02u/s%u.c", target, script);
                    std::snprintf(text, sizeof(text),
                                  "#include \"scripts/shared/h%u.h\"\nexport run_scripts_t%02u_s%u\n",
                                  n % HEADERS, target, script);
                    members.push_back({path, SCRIPT_FILE_SOURCE, text_file(text)});
                } else if (n < TARGETS * SCRIPTS_PER_TARGET + HEADERS) {
                    const u32 header = n - TARGETS * SCRIPTS_PER_TARGET;
                    std::snprintf(path, sizeof(path), "scripts/shared/h%u.h", header);
                    std::snprintf(text, sizeof(text), "int shared_%u;", header);
                    members.push_back({path, SCRIPT_FILE_HEADER, text_file(text)});
                }
                const std::string file = std::string(ROOT_NAMES[r]) + archive_name(r, i);
                if (!ozk_file_write(file.c_str(), members)) {
                    error = "archive " + file + " not written";
                    return false;
                }
            }
        }
        return true;
    }

    void check_built() {
        if (archive_files_mounted() != ROOTS * ARCHIVES_PER_ROOT) {
            error = "not every archive was mounted";
            return;
        }
        if (f.script_bitcode.targets.count != TARGETS || compiles() != TARGETS) {
            error = "the first rebuild did not compile every target once";
            return;
        }
        for (u32 t = 0; t < TARGETS; ++t) {
            const script_bitcode_target& target = f.script_bitcode.targets.data[t];
            char name[256], path[SESSION_CACHE_PATH_SIZE];
            script_bitcode_cache_name(name, sizeof(name), small_string_cstr(&target.name));
            struct stat st;
            if (target.executable == nullptr || !session_cache_path("bcexe", name, path, sizeof(path)) ||
                stat(path, &st) != 0) {
                error = "a target has no bitcode or no cache file";
                return;
            }
            cache_paths.push_back(path);
        }
    }
};

scene& the_scene() {
    static scene s;
    return s;
}

u64 ours(scene& s) {
    ozk_monitor_refresh(&s.f);
    script_bitcode_rebuild_all(&s.f.script_bitcode, &s.f);
    return s.f.script_bitcode.targets.count;
}

// Lists both roots, stats every archive file found in them, then reads every cache file whole.
u64 anchor(scene& s) {
    u64 sum = 0;
    char path[1024];
    for (const char* root : ROOT_NAMES) {
        DIR* d = opendir(root);
        if (d == nullptr) continue;
        const u64 root_length = std::strlen(root);
        std::memcpy(path, root, root_length);
        while (const dirent* e = readdir(d)) {
            const u64 n = std::strlen(e->d_name);
            if (n < 4 || std::memcmp(e->d_name + n - 4, ".ozk", 4) != 0 || root_length + n >= sizeof(path))
                continue;
            std::memcpy(path + root_length, e->d_name, n + 1);
            struct stat st;
            if (stat(path, &st) == 0) sum += (u64)st.st_mtim.tv_nsec;
        }
        closedir(d);
    }
    u8 buffer[4096];
    for (const std::string& cache : s.cache_paths) {
        const int fd = open(cache.c_str(), O_RDONLY);
        if (fd < 0) continue;
        for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;)
            sum += buffer[got - 1];
        close(fd);
    }
    return sum;
}

void BM_UnchangedReload_vs_BarePass(benchmark::State& state) {
    scene& s = the_scene();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const u64 compiled = compiles(), mounted = archive_files_mounted();
    const alternate_medians t = time_alternately(
        state, [&] { return ours(s); }, [&] { return anchor(s); });
    // An unchanged reload copies, mounts and compiles nothing.
    if (compiles() != compiled || archive_files_mounted() != mounted) {
        state.SkipWithError("the unchanged reload compiled or mounted again");
        return;
    }
    const double ours_median = t.ours_ns;
    const double anchor_median = t.anchor_ns;
    state.counters["ours_us"] = ours_median / 1000;
    state.counters["anchor_us"] = anchor_median / 1000;
    state.counters["ratio"] = anchor_median / ours_median;
}
BENCHMARK(BM_UnchangedReload_vs_BarePass)->MinTime(2.0)->Repetitions(3)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
