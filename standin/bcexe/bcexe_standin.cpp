// Stand-in of the script runtime "bcexe": an executable loads the bcgen stand-in's bitcode (read
// within its size; anything else loads nothing) and hands out real function pointers by name.
// Every name gets one of a fixed set of recording functions the first time a bitcode names it.
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/outside_types.h"
#include "core/module.h"
#include "standin/bcexe/bcexe_hooks.h"
#include "standin/bcgen/bcgen_hooks.h"
#include "standin/common/summary_line.h"

struct bcexe_executable {
    std::map<std::string, void*> functions;
};

namespace {

constexpr u64 kSlots = 512;

std::mutex g_mutex;
std::vector<std::string> g_slot_names; // slot i's name
std::map<std::string, u64> g_slot_of;
std::vector<std::pair<u64, void*>> g_calls;
std::atomic<u64> g_created, g_live, g_loads;

// The facilitator calls every function it binds as `initialize_pointers_fn`; a slot of another type
// would be a call through a mismatched function type.
template <u64 I> void slot_function(shared_shared* argument) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.emplace_back(I, argument);
}

template <u64... I> constexpr auto make_slots(std::integer_sequence<u64, I...>) {
    return std::array<initialize_pointers_fn, sizeof...(I)>{&slot_function<I>...};
}
const auto g_slots = make_slots(std::make_integer_sequence<u64, kSlots>{});

// The recording function for a name; null once every slot is taken.
void* function_for(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_slot_of.find(name);
    if (found != g_slot_of.end()) return (void*)g_slots[found->second];
    if (g_slot_names.size() >= kSlots) return nullptr;
    const u64 slot = g_slot_names.size();
    g_slot_names.push_back(name);
    g_slot_of.emplace(name, slot);
    return (void*)g_slots[slot];
}

} // namespace

KM_EXPORT bcexe_executable* bcexe_bcexe_create(void) {
    auto* executable = new (std::nothrow) bcexe_executable;
    if (executable == nullptr) return nullptr;
    g_created++;
    g_live++;
    return executable;
}

KM_EXPORT void bcexe_bcexe_destroy(bcexe_executable* executable) {
    if (executable == nullptr) return;
    g_live--;
    delete executable;
}

KM_EXPORT u8 bcexe_bcexe_load_bitcode(bcexe_executable* executable, const void* data, u32 size, const char*,
                                      u8) {
    if (executable == nullptr || data == nullptr || size < 8 + 8) return 0;
    const u8* bytes = (const u8*)data;
    if (std::memcmp(bytes, STANDIN_BCGEN_MAGIC, 4) != 0) return 0;
    u32 count = 0;
    std::memcpy(&count, bytes + 4, 4);
    const char* at = (const char*)bytes + 8;
    const char* end = (const char*)bytes + size - 8; // the digest closes the bitcode
    std::vector<std::string> names;
    for (u32 i = 0; i < count; ++i) {
        const void* zero = std::memchr(at, 0, (u64)(end - at));
        if (zero == nullptr) return 0;
        names.emplace_back(at, (const char*)zero - at);
        at = (const char*)zero + 1;
    }
    if (at != end) return 0;
    for (const std::string& name : names)
        if (void* fn = function_for(name)) executable->functions[name] = fn;
    g_loads++;
    return 1;
}

KM_EXPORT void* bcexe_bcexe_get_function(bcexe_executable* executable, const char* name) {
    if (executable == nullptr || name == nullptr) return nullptr;
    auto found = executable->functions.find(name);
    return found != executable->functions.end() ? found->second : nullptr;
}

KM_EXPORT u64 standin_bcexe_call(u64 i, const char** name, void** argument) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (i < g_calls.size()) {
        if (name != nullptr) *name = g_slot_names[g_calls[i].first].c_str();
        if (argument != nullptr) *argument = g_calls[i].second;
    }
    return g_calls.size();
}

KM_EXPORT void standin_bcexe_clear_calls(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
}

KM_EXPORT u64 standin_bcexe_live(void) {
    return g_live.load();
}

namespace {

bool print_summary(bool at_bound) {
    u64 calls = 0;
    {
        const standin_summary_lock lock(g_mutex, at_bound);
        if (!lock.held()) return false;
        calls = g_calls.size();
    }
    standin_summary_line("STANDIN bcexe: executables=%lu live=%lu loads=%lu calls=%lu\n", g_created.load(),
                         g_live.load(), g_loads.load(), calls);
    return true;
}

} // namespace

KM_EXPORT u64 km_fini(u8) {
    print_summary(false);
    return 0;
}

KM_EXPORT const char* standin_summary_at_bound() {
    return print_summary(true) ? nullptr : "bcexe";
}
