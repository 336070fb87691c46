// The tag system of the entity stand-in: a bitset and a list of entities per tag hash.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

// Keeps one tag_set per tag hash. An id is in a set's list exactly when its bit is set, and
// tag_entities and tag_remove update the two together.
struct tag_state {
    struct tag_set {
        // Holds one bit per id slot, ID_SLOTS bits in all, so every id passed to these functions
        // must be below ID_SLOTS.
        std::vector<u8> bits = std::vector<u8>(ID_SLOTS / 8);
        // Ids are kept in the order they were tagged until a removal moves the last id into the
        // freed place.
        std::vector<u16> list;
    };
    std::unordered_map<u64, tag_set> tags;
    std::vector<u16> multi;
};

namespace {

// The bit test lets an untagged id return without scanning the list. Removal swaps in the last id:
// taking 4 from {4, 9, 2} leaves {2, 9}.
void tag_remove(tag_state::tag_set& set, u16 id) {
    if (!((set.bits[id >> 3] >> (id & 7)) & 1)) return;
    set.bits[id >> 3] &= (u8) ~(1u << (id & 7));
    for (u64 i = 0; i < set.list.size(); ++i)
        if (set.list[i] == id) {
            set.list[i] = set.list.back();
            set.list.pop_back();
            break;
        }
}

// Removes each destroyed id from every tag. The map entries stay even when their sets become
// empty.
void tag_destroy_components(const entity_component_system* record, const u16* ids, u64 n) {
    tag_state* t = context_of<tag_state>(record);
    for (auto& [hash, set] : t->tags)
        for (u64 i = 0; i < n; ++i)
            tag_remove(set, ids[i]);
}

} // namespace

// destroy_components is set only when create_record reports success.
KM_EXPORT void tag_component_system_create(const void*, entity_component_system* out) {
    if (!create_record(out, "TAG_SYSTEM", [] { return new tag_state(); })) return;
    out->destroy_components = tag_destroy_components;
}

KM_EXPORT void tag_component_system_destroy(entity_component_system* record) {
    delete context_of<tag_state>(record);
    record->context = nullptr;
}

KM_EXPORT void tag_component_system_tag_entities(tag_component_system* record, const hashed_name* tag,
                                                 const u16* ids, u64 n) {
    tag_state* system = state_of<tag_state>(record);
    // Indexing the map creates an empty set the first time a hash is tagged.
    auto& set = system->tags[tag->hash];
    for (u64 i = 0; i < n; ++i) {
        const u16 id = ids[i];
        if ((set.bits[id >> 3] >> (id & 7)) & 1) continue;
        set.bits[id >> 3] |= (u8)(1u << (id & 7));
        set.list.push_back(id);
    }
    // The counter adds all n ids, including ones skipped because they were already tagged.
    count("tagged", n);
}

KM_EXPORT void tag_component_system_untag_entities(tag_component_system* record, const hashed_name* tag,
                                                   const u16* ids, u64 n) {
    tag_state* system = state_of<tag_state>(record);
    auto it = system->tags.find(tag->hash);
    // Untagging under a hash never tagged creates no entry and adds nothing to the counter.
    if (it == system->tags.end()) return;
    for (u64 i = 0; i < n; ++i)
        tag_remove(it->second, ids[i]);
    count("untagged", n);
}

KM_EXPORT u32 tag_component_system_query_tagged_entities_hash(tag_component_system* record, u64 hash,
                                                              const u16** out) {
    tag_state* system = state_of<tag_state>(record);
    // Indexing the map creates an empty set for an unknown hash. The pointer given out is the
    // set's own list, which changes with the next tag or untag of this hash.
    auto& set = system->tags[hash];
    *out = set.list.data();
    return (u32)set.list.size();
}

KM_EXPORT u32 tag_component_system_query_tagged_entities(tag_component_system* record, const char* tag,
                                                         const u16** out) {
    return tag_component_system_query_tagged_entities_hash(record, km_hash(tag, std::strlen(tag)), out);
}

// Entities carrying any of the tags, each once.
KM_EXPORT u32 tag_component_system_query_tagged_entities_multi(tag_component_system* record,
                                                               const char* const* tags, u32 tag_count,
                                                               u16* out, u32 capacity) {
    tag_state* system = state_of<tag_state>(record);
    // Marks ids already seen so that an id carrying several of the tags is written once. Once
    // capacity is reached, ids are still marked but no longer written, so the returned count never
    // exceeds capacity.
    std::vector<u8> seen(ID_SLOTS / 8);
    u32 n = 0;
    for (u32 t = 0; t < tag_count; ++t) {
        // Unknown tag names get empty entries added to the map, just as in the hash query.
        auto& set = system->tags[km_hash(tags[t], std::strlen(tags[t]))];
        for (u16 id : set.list) {
            if ((seen[id >> 3] >> (id & 7)) & 1) continue;
            seen[id >> 3] |= (u8)(1u << (id & 7));
            if (n < capacity) out[n++] = id;
        }
    }
    return n;
}

// True when the entity carries every one of the tags.
KM_EXPORT bool tag_component_system_has_tag_hashes(tag_component_system* record, const u64* hashes, u64 n,
                                                   u16 entity) {
    tag_state* system = state_of<tag_state>(record);
    for (u64 i = 0; i < n; ++i) {
        auto it = system->tags.find(hashes[i]);
        // A hash with no entry counts as a tag the entity lacks. With n of 0 the loop does not run
        // and the result is true.
        if (it == system->tags.end() || !((it->second.bits[entity >> 3] >> (entity & 7)) & 1)) return false;
    }
    return true;
}

KM_EXPORT const u8* tag_component_system_get_tag_bitset_hash(tag_component_system* record, u64 hash) {
    tag_state* system = state_of<tag_state>(record);
    // Creates an empty set for an unknown hash, so the returned bitset always has ID_SLOTS/8
    // bytes.
    return system->tags[hash].bits.data();
}

// ---- hooks for tests ----

KM_EXPORT u8 standin_entity_has_tag(tag_component_system* record, u64 hash, u16 id) {
    tag_state* system = state_of<tag_state>(record);
    // Uses find rather than indexing, so checking an unknown hash adds no map entry.
    auto it = system->tags.find(hash);
    return it != system->tags.end() && ((it->second.bits[id >> 3] >> (id & 7)) & 1);
}
