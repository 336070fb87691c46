// The particle system's types, as tests set them: 2272-byte headers, each beginning with its name,
// and a params block per type of the stride the tests choose. The stand-in keeps its own copies, so
// an update changes what the next listing hands out. Kept per system record; a system without a
// list has no types.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

namespace {

constexpr u64 HEADER_SIZE = 2272;
constexpr u64 NAME_HASH_OFFSET = 56;
constexpr u64 DEFAULT_PARAMS_STRIDE = 464;

struct type_list {
    std::vector<u8> headers;
    std::vector<u8> params;
    u64 stride = DEFAULT_PARAMS_STRIDE;
    u64 count = 0;
};

std::mutex g_mutex;
std::map<const void*, type_list> g_types;

u64 name_hash_of(const u8* header) {
    u64 hash;
    std::memcpy(&hash, header + NAME_HASH_OFFSET, sizeof(hash));
    return hash;
}

} // namespace

KM_EXPORT void particle_component_system_get_types(particle_component_system* system, const void** types,
                                                   const void** params, u64* stride, u64* count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_types.find(system);
    const type_list* list = it != g_types.end() ? &it->second : nullptr;
    if (types != nullptr) *types = list != nullptr ? list->headers.data() : nullptr;
    if (params != nullptr) *params = list != nullptr ? list->params.data() : nullptr;
    if (stride != nullptr) *stride = list != nullptr ? list->stride : DEFAULT_PARAMS_STRIDE;
    if (count != nullptr) *count = list != nullptr ? list->count : 0;
}

// The type whose header carries the same name hash takes the header and its params block; the
// last argument is not looked at. An unknown name changes nothing.
KM_EXPORT void particle_component_system_update_type(particle_component_system* system, const void* header,
                                                     const void* params, u32) {
    standin_entity_count("particle_type_updates");
    if (header == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_types.find(system);
    if (it == g_types.end()) return;
    type_list& list = it->second;
    const u64 hash = name_hash_of((const u8*)header);
    for (u64 i = 0; i < list.count; ++i) {
        if (name_hash_of(&list.headers[i * HEADER_SIZE]) != hash) continue;
        std::memcpy(&list.headers[i * HEADER_SIZE], header, HEADER_SIZE);
        if (params != nullptr) std::memcpy(&list.params[i * list.stride], params, list.stride);
        return;
    }
}

// Copies `count` headers; their params blocks start zeroed. Null records remove the list.
KM_EXPORT void standin_entity_set_particle_types(const void* system, const void* records, u64 count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (records == nullptr) {
        g_types.erase(system);
        return;
    }
    type_list& list = g_types[system];
    list.count = count;
    list.headers.assign((const u8*)records, (const u8*)records + count * HEADER_SIZE);
    list.params.assign(count * list.stride, 0);
}

// The params stride and blocks (count x stride bytes, null: zeroed) of a list set before.
KM_EXPORT void standin_entity_set_particle_params(const void* system, const void* params, u64 stride) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_types.find(system);
    if (it == g_types.end()) return;
    type_list& list = it->second;
    list.stride = stride;
    if (params != nullptr)
        list.params.assign((const u8*)params, (const u8*)params + list.count * stride);
    else
        list.params.assign(list.count * stride, 0);
}
