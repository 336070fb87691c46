// String chains of the string system: a chain evaluated for an entity gives the text kept for that
// entity under the km_hash of the chain's name (string_component_system_set_string); an entity
// without one has no result for that chain.
#include <cstring>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"

extern "C" const char* string_component_system_get_string(entity_component_system* record, u16 entity,
                                                          u64 name_hash);

// The first entity's text, cut to the buffer with its terminator; false when it has none.
KM_EXPORT bool string_component_system_evaluate_chains_explicit(entity_component_system* record,
                                                                const u16* entities, u64 count,
                                                                const char* chain, const char* const*, u64,
                                                                char* buffer, u64 capacity, u64*) {
    standin_entity_count("string_chains");
    if (record == nullptr || entities == nullptr || count == 0 || chain == nullptr || buffer == nullptr ||
        capacity == 0)
        return false;
    const char* text =
        string_component_system_get_string(record, entities[0], km_hash(chain, std::strlen(chain)));
    if (text == nullptr) return false;
    const u64 n = strnlen(text, capacity - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return true;
}
