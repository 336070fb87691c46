// What picking and selection ask of the entity stand-in beyond its base systems: tag flags for a
// list of ids, whether a debug-line set is switched on, and string chains whose texts tests set.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"

KM_EXPORT bool tag_component_system_has_tag_hashes(tag_component_system* record, const u64* hashes, u64 n,
                                                   u16 entity);
KM_EXPORT const u8* standin_entity_debuglines_flag(debugline_component_system* record, const char* set);

// One byte per id: 1 when the entity bears every one of the tags.
KM_EXPORT void tag_component_system_has_tags_multi(tag_component_system* record, const u64* tag_hashes,
                                                   u64 tag_count, const u16* ids, u64 count, u8* out) {
    if (out == nullptr || (ids == nullptr && count != 0)) return;
    for (u64 i = 0; i < count; ++i)
        out[i] = tag_component_system_has_tag_hashes(record, tag_hashes, tag_count, ids[i]) ? 1 : 0;
    standin_entity_count("tag_flag_queries");
}

// A set is on when the byte it was initialised with is non-zero.
KM_EXPORT bool debugline_component_system_is_enabled(debugline_component_system* record, const char* set) {
    if (record == nullptr || set == nullptr) return false;
    const u8* flag = standin_entity_debuglines_flag(record, set);
    return flag != nullptr && *flag != 0;
}

namespace {

// Texts a test gave a chain of an entity, per string system.
struct chain_key {
    const void* system;
    u16 entity;
    u64 chain;
    bool operator<(const chain_key& o) const {
        return std::tie(system, entity, chain) < std::tie(o.system, o.entity, o.chain);
    }
};
struct chain_table {
    std::mutex mutex;
    std::map<chain_key, std::string> texts;
    standin_string_chain_call last{};
    u64 calls = 0;
};
chain_table& chains() {
    static chain_table t;
    return t;
}

} // namespace

// The chain of the first id yields the text a test set for it (cut to the buffer, terminated);
// without one it yields nothing (false, the buffer untouched).
KM_EXPORT u8 string_component_system_evaluate_chains_explicit(entity_component_system* record, const u16* ids,
                                                              u64 id_count, const char* chain,
                                                              const char* const* query_names, u64 query_count,
                                                              char* buffer, u64 capacity, u64*) {
    chain_table& t = chains();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.calls++;
    t.last = standin_string_chain_call{};
    t.last.entity = ids != nullptr && id_count != 0 ? ids[0] : 0;
    t.last.id_count = id_count;
    t.last.query_count = query_count;
    t.last.query_names = query_names;
    if (chain != nullptr) std::strncpy(t.last.chain, chain, sizeof(t.last.chain) - 1);
    standin_entity_count("string_chain_evaluations");
    if (record == nullptr || ids == nullptr || id_count == 0 || chain == nullptr || buffer == nullptr ||
        capacity == 0)
        return 0;
    const auto it = t.texts.find({record->context, ids[0], km_hash(chain, std::strlen(chain))});
    if (it == t.texts.end()) return 0;
    const u64 n = it->second.size() < capacity - 1 ? it->second.size() : capacity - 1;
    std::memcpy(buffer, it->second.data(), n);
    buffer[n] = 0;
    return 1;
}

// The text the entity's chain yields from now on; null: the chain yields nothing.
KM_EXPORT void standin_entity_set_string_chain(const entity_component_system* record, u16 entity,
                                               const char* chain, const char* text) {
    chain_table& t = chains();
    std::lock_guard<std::mutex> lock(t.mutex);
    const chain_key key{record->context, entity, km_hash(chain, std::strlen(chain))};
    if (text == nullptr)
        t.texts.erase(key);
    else
        t.texts[key] = text;
}

// The last evaluation as it was asked, and how many there were.
KM_EXPORT u64 standin_entity_string_chain_calls(standin_string_chain_call* last) {
    chain_table& t = chains();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (last != nullptr) *last = t.last;
    return t.calls;
}

// Forgets every chain text and call.
KM_EXPORT void standin_entity_reset_string_chains() {
    chain_table& t = chains();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.texts.clear();
    t.last = standin_string_chain_call{};
    t.calls = 0;
}
