// json_tokenize against jsmn (with parent links, so it stays linear) on about 1 MiB of nested
// objects and arrays. Both run in alternating batches; "ratio" is jsmn time / our time (goal: at
// least 1, no slower than jsmn; both make one pass over the text and allocate nothing).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "km_sys/json.h"

#define JSMN_PARENT_LINKS
#define JSMN_STATIC
#include <jsmn.h>

namespace {

using clock_type = std::chrono::steady_clock;

// Records of mixed members, grouped in nested arrays and objects, until about 1 MiB.
std::string make_document() {
    std::string s = "{\"groups\":[";
    for (int g = 0; s.size() < (1u << 20) - 4096; ++g) {
        if (g) s += ',';
        s += "{\"id\":" + std::to_string(g) + ",\"name\":\"group \\\"" + std::to_string(g) +
             "\\\"\",\"items\":[";
        for (int i = 0; i < 16; ++i) {
            if (i) s += ',';
            s += "{\"index\":" + std::to_string(i) + ",\"weight\":-" + std::to_string(i * 37 % 1000) +
                 ".25e-2,\"enabled\":" + (i & 1 ? "true" : "false") +
                 ",\"parent\":null,\"tags\":[\"alpha\",\"beta\",\"" + std::to_string(g * 16 + i) +
                 "\"],\"pos\":{\"x\":1.5,\"y\":-2,\"z\":[0,1,2]}}";
        }
        s += "]}";
    }
    s += "]}";
    return s;
}

void BM_Tokenize(benchmark::State& state) {
    const std::string doc = make_document();
    const u64 capacity = doc.size() / 2;
    std::vector<json_token> ours_tokens(capacity);
    std::vector<jsmntok_t> jsmn_tokens(capacity);
    double ours = 0, ref = 0;
    u64 runs = 0, count = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        const i32 r = json_tokenize(doc.data(), doc.size(), ours_tokens.data(), capacity, &count);
        auto t1 = clock_type::now();
        jsmn_parser parser;
        jsmn_init(&parser);
        const int n = jsmn_parse(&parser, doc.data(), doc.size(), jsmn_tokens.data(), unsigned(capacity));
        auto t2 = clock_type::now();
        if (r != JSON_SUCCESS || n < 0 || u64(n) != count) {
            state.SkipWithError("the two tokenizers disagree");
            break;
        }
        benchmark::DoNotOptimize(ours_tokens.data());
        benchmark::DoNotOptimize(jsmn_tokens.data());
        ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
        ref += std::chrono::duration<double, std::nano>(t2 - t1).count();
        ++runs;
    }
    state.counters["ratio"] = ref / ours;
    state.counters["tokens"] = double(count);
    state.counters["bytes"] = double(doc.size());
    state.counters["ours_MBps"] = double(doc.size()) * double(runs) / ours * 1e3;
    state.counters["jsmn_MBps"] = double(doc.size()) * double(runs) / ref * 1e3;
}

} // namespace

BENCHMARK(BM_Tokenize)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
