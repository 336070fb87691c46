// A whole mirrorgen run (parse, visit, model, "print" generation, writing both files) against
// libclang's parse of the same file alone: clang_parseTranslationUnit2 with the same arguments.
// Both run alternately in the same process; "ratio" is parse time / mirrorgen time (1 would mean
// no cost beyond the parse; the goal is above 1 / 1.2 = 0.83). all_records:0 reflects 20 records
// of the large header, the usual use; all_records:1 reflects all 1500, where the model's own
// libclang queries (record sizes, field offsets and names) alone cost about 0.3 of the parse and
// the generated text (about 6 MB) comes on top.
#include <benchmark/benchmark.h>
#include <clang-c/Index.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tools/mirrorgen/mirrorgen_model.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A large header: many records with fields of every printed kind and a few functions.
struct workload {
    std::string dir;
    std::string input;
    std::string out_cpp;
    std::string out_h;
    workload() {
        char pattern[] = "/tmp/bench_mirrorgen_XXXXXX";
        dir = mkdtemp(pattern);
        input = dir + "/large.cpp";
        out_cpp = dir + "/large.gen.cpp";
        out_h = dir + "/large.gen.h";
        std::ofstream out(input);
        out << "namespace game {\n";
        for (int i = 0; i < 1500; ++i) {
            out << "struct record_" << i << " {\n"
                << "  int id; unsigned int flags; long long stamp; float x; float y; double weight;\n"
                << "  bool alive; char tag; unsigned short kind; const char* name; void* user;\n"
                << "  int slots[4];\n};\n";
            if (i % 10 == 0) out << "int update_" << i << "(record_" << i << "* r, int step);\n";
        }
        out << "}\n";
    }
    ~workload() {
        unlink(input.c_str());
        unlink(out_cpp.c_str());
        unlink(out_h.c_str());
        rmdir(dir.c_str());
    }
};

workload& work() {
    static workload w;
    return w;
}

const char* const kSome[] = {"record_0",  "record_1",  "record_2",  "record_3",  "record_4",
                             "record_5",  "record_6",  "record_7",  "record_8",  "record_9",
                             "record_10", "record_11", "record_12", "record_13", "record_14",
                             "record_15", "record_16", "record_17", "record_18", "record_19"};
const char* const kAll[] = {"*record_"};

mirrorgen_settings settings_for(const workload& w, const char* const* outputs, bool all) {
    mirrorgen_settings s = {};
    s.program = "bench_mirrorgen";
    s.input = w.input.c_str();
    s.type = "print";
    s.outputs = outputs;
    s.output_count = 2;
    s.objects = all ? kAll : kSome;
    s.object_count = all ? 1 : (u32)(sizeof(kSome) / sizeof(kSome[0]));
    return s;
}

void ours(const mirrorgen_settings& s) {
    mirrorgen_error error;
    if (mirrorgen_execute(&s, &error) != 0) std::abort();
}

void anchor(const mirrorgen_settings& s) {
    small_string define;
    small_vector<const char*, 128> arguments;
    small_vector_init(&arguments);
    mirrorgen_build_arguments(&s, &define, &arguments);
    CXIndex index = clang_createIndex(0, 1);
    CXTranslationUnit unit = nullptr;
    if (clang_parseTranslationUnit2(index, nullptr, small_vector_data(&arguments),
                                    (int)small_vector_size(&arguments), nullptr, 0, 0,
                                    &unit) != CXError_Success) {
        std::abort();
    }
    clang_disposeTranslationUnit(unit);
    clang_disposeIndex(index);
    small_vector_destroy(&arguments);
    small_string_destroy(&define);
}

void BM_mirrorgen_vs_parse(benchmark::State& state) {
    workload& w = work();
    const char* outputs[] = {w.out_cpp.c_str(), w.out_h.c_str()};
    const mirrorgen_settings s = settings_for(w, outputs, state.range(0) != 0);
    // The print generator reports the array fields' kinds on the console; keep it quiet here by
    // having no print callback installed.
    double ours_seconds = 0;
    double anchor_seconds = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        ours(s);
        const auto t1 = clock_type::now();
        anchor(s);
        const auto t2 = clock_type::now();
        ours_seconds += std::chrono::duration<double>(t1 - t0).count();
        anchor_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = anchor_seconds / ours_seconds;
    state.counters["mirrorgen_ms"] = 1000.0 * ours_seconds / (double)state.iterations();
    state.counters["parse_ms"] = 1000.0 * anchor_seconds / (double)state.iterations();
}
BENCHMARK(BM_mirrorgen_vs_parse)
    ->ArgName("all_records")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime() // libclang parses on a thread of its own
    ->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
