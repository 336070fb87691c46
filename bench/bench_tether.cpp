// Peer-to-peer throughput: 1 MiB messages cut into packets by one tether object and joined again
// by another, over the in-process service backend, against a plain memcpy of the same bytes.
// Both are timed in alternation, message by message, within one run; "ratio" is the anchor's
// median time over ours, so a neighbour's burst of work does not decide the figure (goal: at
// least 1 / 4; every byte is copied twice, into a packet and out into the receive buffer, and
// each 1,024-byte packet is a call of its own).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "tether/tether_internal.h"

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

struct pair_in_lobby {
    core_context context{};
    tether_handle* a = nullptr;
    tether_handle* b = nullptr;
    bool ok = false;

    pair_in_lobby() {
        core_context_init(&context);
        g_core = &context;
        tether_config config{"Bench", "1.0", "product", "sandbox", "deployment", "client", "secret"};
        a = tether_tether_create(&config);
        b = tether_tether_create(&config);
        tether_tether_set_eos_product_user_id(a, TETHER_CREDENTIAL_EPIC_TOKEN, (const u8*)"bench-a", 0);
        tether_tether_set_eos_product_user_id(b, TETHER_CREDENTIAL_EPIC_TOKEN, (const u8*)"bench-b", 0);
        tether_lobby_request request{a, "bench"};
        if (!tether_lobby_create(&request)) return;
        request.tether = b;
        if (!tether_lobby_join(&request)) return;
        tether_tether_update(a);
        ok = true;
    }
    ~pair_in_lobby() {
        tether_tether_destroy(a);
        tether_tether_destroy(b);
        core_context_destroy(&context);
        g_core = nullptr;
    }
};

void BM_TetherMessage1MiB(benchmark::State& state) {
    const u32 size = 1u << 20;
    pair_in_lobby pair;
    if (!pair.ok) {
        state.SkipWithError("no lobby");
        return;
    }
    std::vector<u8> message(size), copy(size);
    for (u32 i = 0; i < size; ++i)
        message[i] = (u8)(i * 131u + 7u);
    std::memcpy(message.data() + 4, &size, 4);
    const tether_message m{message.data(), 0, TETHER_RELIABLE_ORDERED, pair.b->eos->local_user};

    // The first messages of a new pair grow the backend's packet queues and the receive buffer; the
    // figure is the steady stream's, so a few go untimed first (or a short run would be only those).
    for (int i = 0; i < 4; ++i) {
        std::memcpy(copy.data(), message.data(), size);
        tether_tether_send(pair.a, &m);
        tether_tether_update(pair.a);
        tether_received_message out{};
        tether_tether_recv(pair.b, &out);
        if (!out.data) {
            state.SkipWithError("message lost");
            return;
        }
    }

    std::vector<double> ours, anchor;
    ours.reserve(1 << 16);
    anchor.reserve(1 << 16);
    for (auto _ : state) {
        auto t0 = clock_type::now();
        std::memcpy(copy.data(), message.data(), size);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        anchor.push_back(since(t0));

        t0 = clock_type::now();
        tether_tether_send(pair.a, &m);
        tether_tether_update(pair.a); // the packets leave at the sender's update
        tether_received_message out{};
        tether_tether_recv(pair.b, &out);
        benchmark::DoNotOptimize(out.data);
        ours.push_back(since(t0));
        if (!out.data || std::memcmp(out.data + size - 64, message.data() + size - 64, 64) != 0) {
            state.SkipWithError("message lost");
            break;
        }
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + (long)(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    if (!ours.empty()) {
        const double our_ns = median(ours), anchor_ns = median(anchor);
        state.counters["ratio"] = anchor_ns / our_ns;
        state.counters["tether_MBps"] = (double)size / our_ns * 1e3;
        state.counters["memcpy_MBps"] = (double)size / anchor_ns * 1e3;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * size);
}
BENCHMARK(BM_TetherMessage1MiB)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
