// Session cache save and load of 200 sources and 4 MiB of payload, against plain POSIX writes and
// reads of the same bytes into a file of the same folder: the floor of that work, with no sorting
// and no checking. Both are timed alternately in the same run; "ratio" is anchor time / our time
// (above 1: we are faster; the goal is at least 1 / 1.3).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "facilitator/session_cache.h"
#include "km_sys/filesystem.h"

namespace {

constexpr u64 SOURCES = 200;
constexpr u64 PAYLOAD = 4u << 20;

struct data_set {
    std::vector<session_cache_source> sources;
    std::vector<u8> payload;
    std::vector<u8> file; // the bytes the cache writes, for the anchor
    std::string anchor_path;
    std::string home; // the run's own folder, removed with all in it at the end

    data_set() {
        char folder[] = "/tmp/km_bench_session_cache_XXXXXX";
        if (mkdtemp(folder) != nullptr) home = folder;
        filesystem_set_home_path(!home.empty() ? home.c_str() : "/tmp");
        sources.resize(SOURCES);
        for (u64 i = 0; i < SOURCES; ++i) {
            sources[i] = session_cache_source{};
            sources[i].path_hash = (i * 0x9E3779B97F4A7C15ull) ^ 0x5bd1e995;
            sources[i].content_hash = i * 31 + 7;
            sources[i].size = 1000 + i;
        }
        payload.resize(PAYLOAD);
        for (u64 i = 0; i < PAYLOAD; ++i)
            payload[i] = (u8)(i * 2654435761u >> 13);
        char path[SESSION_CACHE_PATH_SIZE];
        session_cache_path("bcexe", "bench_bcexe", path, sizeof(path));
        session_cache_save(sources.data(), sources.size(), "bcexe", "bench_bcexe", payload.data(),
                           payload.size());
        anchor_path = std::string(path) + "_anchor";
        int fd = open(path, O_RDONLY);
        file.resize(24 + 24 * SOURCES + PAYLOAD);
        if (fd >= 0) {
            benchmark::DoNotOptimize(read(fd, file.data(), file.size()));
            close(fd);
        }
    }
    ~data_set() {
        std::error_code ignored;
        if (!home.empty()) std::filesystem::remove_all(home, ignored);
    }
};

data_set& data() {
    static data_set d;
    return d;
}

u64 ours(data_set& d) {
    session_cache_save(d.sources.data(), d.sources.size(), "bcexe", "bench_bcexe", d.payload.data(),
                       d.payload.size());
    core_array<u8> out{};
    const u8 loaded = session_cache_load(d.sources.data(), d.sources.size(), "bcexe", "bench_bcexe", &out);
    const u64 n = loaded ? out.count : 0;
    array_free(&out);
    return n;
}

// The same bytes written as the cache lays them out (head, records, size, payload) to a new file
// that is synced and renamed over the old one (then the folder synced), as a save replaces the
// cache, and read back whole into a new block.
u64 anchor(data_set& d) {
    const u64 records_end = 16 + 24 * SOURCES;
    const std::string temporary = d.anchor_path + ".new";
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    benchmark::DoNotOptimize(write(fd, d.file.data(), records_end + 8));
    benchmark::DoNotOptimize(write(fd, d.file.data() + records_end + 8, PAYLOAD));
    fsync(fd);
    close(fd);
    rename(temporary.c_str(), d.anchor_path.c_str());
    const std::string folder = d.anchor_path.substr(0, d.anchor_path.rfind('/') + 1);
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    fd = open(d.anchor_path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    u8* block = (u8*)std::malloc(d.file.size());
    const ssize_t n = read(fd, block, d.file.size());
    close(fd);
    benchmark::DoNotOptimize(block[n > 0 ? n - 1 : 0]);
    std::free(block);
    return (u64)n;
}

void BM_SaveLoad_vs_POSIX(benchmark::State& state) {
    data_set& d = data();
    const alternate_medians t = time_alternately(
        state, [&] { return ours(d); }, [&] { return anchor(d); });
    const double ours_median = t.ours_ns;
    const double anchor_median = t.anchor_ns;
    state.counters["ours_us"] = ours_median / 1000;
    state.counters["anchor_us"] = anchor_median / 1000;
    state.counters["ratio"] = anchor_median / ours_median;
}
BENCHMARK(BM_SaveLoad_vs_POSIX)->MinTime(2.0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
