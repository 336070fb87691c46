// What the UI layout functions read of the entity module besides families and contexts: the
// headers of entities' textures (set by tests) and the transitions added to a transition system
// (recorded as they arrived; transition_systems.cpp runs them).
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

namespace {

constexpr u64 TEXTURE_HEADER_SIZE = 72;

// Systems are told apart by the context their create function made (callers pass copies of the
// record).
const void* context_key(const void* record) {
    return record != nullptr ? ((const entity_component_system*)record)->context : nullptr;
}

struct texture_header_bytes {
    u8 bytes[TEXTURE_HEADER_SIZE];
};

struct added_transition {
    const void* system;
    u16 entity;
    transition_desc desc;
    std::string chain; // desc.chain points here
};

struct layout_tables {
    std::mutex mutex;
    std::map<std::tuple<const void*, u16, u64>, texture_header_bytes> headers;
    std::deque<added_transition> transitions; // a deque: the chain texts stay where they are
};

layout_tables& tables() {
    static layout_tables t;
    return t;
}

} // namespace

// Fills the 72-byte header of the entity's texture with that index; a texture nobody described
// leaves the caller's zeroed header as it is.
KM_EXPORT void texture_component_system_get_texture_header(const entity_component_system* record, u16 entity,
                                                           u64 index, void* header) {
    if (header == nullptr) return;
    std::lock_guard<std::mutex> lock(tables().mutex);
    const auto it = tables().headers.find({context_key(record), entity, index});
    if (it != tables().headers.end()) std::memcpy(header, it->second.bytes, TEXTURE_HEADER_SIZE);
    standin_entity_count("texture_header_reads");
}

// The transition systems (transition_systems.cpp) note every added transition here first.
void standin_entity_note_transition(const void* record, u16 entity, const transition_desc* desc) {
    if (desc == nullptr) return;
    std::lock_guard<std::mutex> lock(tables().mutex);
    added_transition& t = tables().transitions.emplace_back();
    t.system = context_key(record);
    t.entity = entity;
    t.desc = *desc;
    t.chain = desc->chain != nullptr ? desc->chain : "";
    t.desc.chain = t.chain.c_str();
    standin_entity_count("transitions_added");
}

// ---- hooks for tests ----

// The header the entity's texture of that index reports (72 bytes; null forgets it).
KM_EXPORT void standin_entity_set_texture_header(const entity_component_system* record, u16 entity, u64 index,
                                                 const void* header) {
    std::lock_guard<std::mutex> lock(tables().mutex);
    const auto key = std::make_tuple(context_key(record), entity, index);
    if (header == nullptr) {
        tables().headers.erase(key);
        return;
    }
    texture_header_bytes& h = tables().headers[key];
    std::memcpy(h.bytes, header, TEXTURE_HEADER_SIZE);
}

// The transitions added to the system for the entity, in order: copies at most capacity (their
// chain texts stay valid until the next clear) and returns how many there are.
KM_EXPORT u64 standin_entity_added_transitions(const void* record, u16 entity, transition_desc* out,
                                               u64 capacity) {
    std::lock_guard<std::mutex> lock(tables().mutex);
    u64 n = 0;
    for (const added_transition& t : tables().transitions) {
        if (t.system != context_key(record) || t.entity != entity) continue;
        if (out != nullptr && n < capacity) out[n] = t.desc;
        ++n;
    }
    return n;
}

// Forgets every recorded transition and texture header.
KM_EXPORT void standin_entity_clear_layout_tables() {
    std::lock_guard<std::mutex> lock(tables().mutex);
    tables().transitions.clear();
    tables().headers.clear();
}
