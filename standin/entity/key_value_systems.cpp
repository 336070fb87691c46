// The string and bitflag systems of the entity stand-in: texts under a name hash per entity (kept
// as copies), and one u32 of state bits per entity id.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"

namespace {

// One slot for each of the 65536 values a u16 entity id can take, so indexing bits by any entity
// stays in range without a check.
constexpr u64 ID_SLOTS = 65536;

struct string_state {
    // Texts are owned copies keyed by (entity, name hash).
    std::map<std::pair<u16, u64>, std::string> texts;
};

struct bitflag_state {
    std::vector<u32> bits = std::vector<u32>(ID_SLOTS, 0);
};

template <class T> T* state_of(const entity_component_system* record) {
    // A null record yields a null state, which the getters and setters below check before use.
    return record != nullptr ? (T*)record->context : nullptr;
}

} // namespace

// ---- strings ----

KM_EXPORT void string_component_system_create(const void*, entity_component_system* out) {
    entity_standin::create_record(out, "STRING_SYSTEM", [] { return new string_state(); });
}

KM_EXPORT void string_component_system_destroy(entity_component_system* record) {
    // The context is cleared after the delete, so later calls on this record find no state and
    // return early.
    delete state_of<string_state>(record);
    record->context = nullptr;
}

// The text stays valid until the entity's string under that hash changes.
KM_EXPORT const char* string_component_system_get_string(entity_component_system* record, u16 entity,
                                                         u64 name_hash) {
    string_state* system = state_of<string_state>(record);
    if (system == nullptr) return nullptr;
    const auto it = system->texts.find({entity, name_hash});
    // The pointer is into the map's stored string; a missing pair gives null, not an empty text.
    return it != system->texts.end() ? it->second.c_str() : nullptr;
}

// A null text removes the string.
KM_EXPORT void string_component_system_set_string(entity_component_system* record, u16 entity,
                                                  const char* text, u64 name_hash) {
    string_state* system = state_of<string_state>(record);
    if (system == nullptr) return;
    // Counted before the null test, so removals are counted as sets too.
    standin_entity_count("string_sets");
    if (text == nullptr) {
        system->texts.erase({entity, name_hash});
        return;
    }
    // Assignment copies the text, so the caller's buffer may be reused at once; it may also move
    // the old characters, which is why earlier pointers lapse.
    system->texts[{entity, name_hash}] = text;
}

// ---- state bits ----

KM_EXPORT void bitflag_component_system_create(const void*, entity_component_system* out) {
    entity_standin::create_record(out, "BITFLAG_SYSTEM", [] { return new bitflag_state(); });
}

KM_EXPORT void bitflag_component_system_destroy(entity_component_system* record) {
    delete state_of<bitflag_state>(record);
    record->context = nullptr;
}

KM_EXPORT u32* bitflag_component_system_get_bits(entity_component_system* record, u64* count) {
    bitflag_state* system = state_of<bitflag_state>(record);
    // count gets 65536 for a live system and 0 otherwise; the returned array can be read and
    // written directly, indexed by entity id.
    if (count != nullptr) *count = system != nullptr ? system->bits.size() : 0;
    return system != nullptr ? system->bits.data() : nullptr;
}

KM_EXPORT void bitflag_component_system_set_bit(entity_component_system* record, u32 mask, u16 entity) {
    bitflag_state* system = state_of<bitflag_state>(record);
    // Bits already set stay set: mask 0x5 on bits 0x2 gives 0x7.
    if (system != nullptr) system->bits[entity] |= mask;
}

KM_EXPORT void bitflag_component_system_clear_bit(entity_component_system* record, u32 mask, u16 entity) {
    bitflag_state* system = state_of<bitflag_state>(record);
    // Only the mask's bits are cleared: mask 0x1 on bits 0x7 leaves 0x6.
    if (system != nullptr) system->bits[entity] &= ~mask;
}
