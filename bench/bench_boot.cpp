// Start-up: boot from process start through loading and binding ten modules to the entry
// callback (which returns at once) and shut-down, against a bare program that dlopens the same ten
// files. Both are whole processes, run in turn; ratio = anchor time / our time (goal: at least
// 1 / 1.2 = 0.83; the launcher's own work, its options, folders, log and core threads, adds at
// most a fifth to loading the files).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

double run_seconds(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(end - start).count();
}

void BM_BootTenModules(benchmark::State& state) {
    const std::string bin = KM_BIN_DIR;
    char home[] = "/tmp/km_bench_boot_XXXXXX";
    if (mkdtemp(home) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<std::string> ours = {bin + "/boot", "--home-directory", home, "--load", "bm_mod0"};
    std::vector<std::string> anchor = {bin + "/bm_bare_loader"};
    for (int i = 0; i < 10; ++i)
        anchor.push_back(bin + "/bm_mod" + std::to_string(i) + ".so");

    double our_total = 0, anchor_total = 0;
    for (auto _ : state) {
        const double a = run_seconds(anchor);
        const double o = run_seconds(ours);
        if (a < 0 || o < 0) {
            state.SkipWithError("a run failed");
            break;
        }
        anchor_total += a;
        our_total += o;
    }
    std::string cleanup = std::string("rm -rf ") + home;
    if (std::system(cleanup.c_str()) != 0) state.SkipWithError("cleanup failed");
    if (our_total > 0) {
        state.counters["ratio"] = anchor_total / our_total;
        state.counters["boot_ms"] = 1000.0 * our_total / (double)state.iterations();
        state.counters["bare_ms"] = 1000.0 * anchor_total / (double)state.iterations();
    }
}
BENCHMARK(BM_BootTenModules)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
