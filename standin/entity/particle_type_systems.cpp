// The particle system's type list, as tests set it: records of the stride the module uses, each
// beginning with its name. Kept per system record; a system without a list has no types.
#include <map>
#include <mutex>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

namespace {

constexpr u64 PARTICLE_TYPE_STRIDE = 2272;

struct type_list {
    const void* records;
    u64 count;
};

std::mutex g_mutex;
std::map<const void*, type_list> g_types;

} // namespace

KM_EXPORT void particle_component_system_get_types(particle_component_system* system, const void** types,
                                                   const void** second, u64* stride, u64* count) {
    type_list list{nullptr, 0};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_types.find(system);
        if (it != g_types.end()) list = it->second;
    }
    if (types != nullptr) *types = list.records;
    if (second != nullptr) *second = nullptr;
    if (stride != nullptr) *stride = PARTICLE_TYPE_STRIDE;
    if (count != nullptr) *count = list.records != nullptr ? list.count : 0;
}

KM_EXPORT void standin_entity_set_particle_types(const void* system, const void* records, u64 count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (records == nullptr)
        g_types.erase(system);
    else
        g_types[system] = {records, count};
}
