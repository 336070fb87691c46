// The entity stand-in's counters and its exit summary line, and what tests read back of the
// calls it saw: the events triggered and the removal notices.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "km_sys/no_throw.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"
#include "standin/common/summary_line.h"
#include "standin/common/test_hook.h"
#include "standin/common/work_count.h"

using namespace entity_standin;

namespace {

// Kept to the very end: the exit summary reads it. Under its lock: at an end by the shut-down's
// bound the summary reads it while threads that did not end may still count.
std::map<std::string, u64>& counters() {
    static std::map<std::string, u64> c;
    return c;
}
std::mutex& counters_mutex() {
    static std::mutex m;
    return m;
}
void add_count(const char* key, u64 n = 1) {
    std::lock_guard<std::mutex> lock(counters_mutex());
    counters()[key] += n;
}

std::vector<standin_entity_trigger>& triggers() {
    static std::vector<standin_entity_trigger> t;
    return t;
}
std::vector<standin_entity_removed_call>& removed_calls() {
    static std::vector<standin_entity_removed_call> r;
    return r;
}

std::atomic<u64> g_work{0};

// A test hook: with STANDIN_ENTITY_SYSTEM_CREATE_MS=N each component system takes N ms more to
// create (none by default), as on a machine too slow for the presentation's start.
const u64 g_system_create_ms = standin_hook_u64("STANDIN_ENTITY_SYSTEM_CREATE_MS", 0);

// Fills a system record: its name (text and km_hash) and context.
void fill(entity_component_system* out, const char* name, void* context) {
    std::memset(out, 0, sizeof(*out));
    const u64 length = std::strlen(name);
    std::memcpy(out->name.name, name, length < 55 ? length : 55);
    out->name.hash = km_hash(name, length);
    out->context = context;
}

bool print_summary(bool at_bound) {
    const standin_summary_lock lock(counters_mutex(), at_bound);
    if (!lock.held()) return false;
    std::string line = "STANDIN entity:";
    for (const auto& [key, value] : counters())
        line += " " + key + "=" + std::to_string(value);
    standin_summary_line("%s\n", line.c_str());
    return true;
}

struct exit_summary {
    // Made first, so the counters outlive the summary that prints them.
    exit_summary() {
        counters();
        counters_mutex();
    }
    ~exit_summary() { print_summary(false); }
} g_exit_summary;

} // namespace

KM_EXPORT const char* standin_summary_at_bound() {
    return sys_call_or("standin_summary_at_bound", false, [] { return print_summary(true); }) ? nullptr
                                                                                              : "entity";
}

void standin_entity_count(const char* key, u64 n) {
    add_count(key, n);
}
void standin_entity_note_work() {
    g_work.fetch_add(1, std::memory_order_relaxed);
}
void standin_entity_fill_record(entity_component_system* out, const char* name, void* context) {
    if (g_system_create_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_system_create_ms));
    fill(out, name, context);
    standin_entity_note_work();
}
void standin_entity_record_trigger(const standin_entity_trigger& trigger) {
    triggers().push_back(trigger);
}
void standin_entity_record_removed(const standin_entity_removed_call& call) {
    removed_calls().push_back(call);
}

KM_EXPORT u64 standin_work_count() {
    return g_work.load(std::memory_order_relaxed);
}

// ---- hooks for tests ----

KM_EXPORT u64 standin_entity_trigger_count() {
    return triggers().size();
}
KM_EXPORT const standin_entity_trigger* standin_entity_trigger_at(u64 index) {
    return index < triggers().size() ? &triggers()[index] : nullptr;
}
KM_EXPORT u64 standin_entity_removed_count() {
    return removed_calls().size();
}
KM_EXPORT const standin_entity_removed_call* standin_entity_removed_at(u64 index) {
    return index < removed_calls().size() ? &removed_calls()[index] : nullptr;
}
KM_EXPORT u64 standin_entity_counter(const char* key) {
    std::lock_guard<std::mutex> lock(counters_mutex());
    auto it = counters().find(key);
    return it != counters().end() ? it->second : 0;
}
KM_EXPORT void standin_entity_reset_records() {
    triggers().clear();
    removed_calls().clear();
}
