// The key-value system of the entity stand-in: property values per entity and key hash, kept by
// copy.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

// Values are kept by copy; a single text is copied too, since the caller's text (a chain literal,
// scratch) does not outlive the call.
struct stored_value {
    property_value value{};
    std::string text;
    stored_value() = default;
    explicit stored_value(const property_value& v) : value(v) {
        // Type 11 with count 1 and a non-null payload is the one case handled as a text: the
        // characters up to the terminator are copied, and the payload is pointed at the copy, so
        // the stored value no longer depends on the caller's memory.
        if (v.type == 11 && v.count == 1 && v.payload != 0) {
            text = (const char*)(uintptr_t)v.payload;
            value.payload = (u64)(uintptr_t)text.c_str();
        }
    }
    // Rebuilding from o.value copies the text that o.value points at (o.text) and rebinds the
    // payload to this object's copy; a member-wise copy would leave the payload pointing into o.
    // Declaring this constructor also suppresses the implicit move, so moves go through it as
    // well.
    stored_value(const stored_value& o) : stored_value(o.value) {}
    stored_value& operator=(const stored_value& o) {
        if (this != &o) {
            // Cleared first so that assigning a non-text value leaves no old text behind.
            text.clear();
            value = o.value;
            if (o.value.type == 11 && o.value.count == 1 && o.value.payload != 0) {
                text = o.text;
                value.payload = (u64)(uintptr_t)text.c_str();
            }
        }
        return *this;
    }
};

struct key_value_state {
    // Keyed by (entity, key hash). std::map nodes do not move, so a text payload handed out by
    // get_value stays valid until that pair is set again, erased or the system destroyed.
    std::map<std::pair<u16, u64>, stored_value> values;
};

KM_EXPORT void key_value_component_system_create(const void*, entity_component_system* out) {
    create_record(out, "KEY_VALUE_SYSTEM", [] { return new key_value_state(); });
}

KM_EXPORT void key_value_component_system_destroy(entity_component_system* record) {
    delete context_of<key_value_state>(record);
    record->context = nullptr;
}

// A missing key reports an all-zero value (type 0).
KM_EXPORT void key_value_component_system_get_value(key_value_component_system* record, u16 entity, u64 key,
                                                    property_value* out) {
    key_value_state* system = state_of<key_value_state>(record);
    // For a text, the copied value returned still points into the stored entry's own string.
    auto it = system->values.find({entity, key});
    *out = it != system->values.end() ? it->second.value : property_value{};
}

KM_EXPORT void key_value_component_system_set_value(key_value_component_system* record, u16 entity, u64 key,
                                                    const property_value* value) {
    key_value_state* system = state_of<key_value_state>(record);
    // operator[] makes a default entry for a new pair and the copy assignment then replaces it, so
    // setting a key twice keeps only the latest value.
    system->values[{entity, key}] = stored_value(*value);
    count("key_value_sets");
}

KM_EXPORT void key_value_component_system_set_values(key_value_component_system* record, u16 entity,
                                                     const u64* keys, const property_value* values, u64,
                                                     u64 n) {
    // The unnamed u64 argument is ignored; keys and values are read as parallel arrays of n items
    // each.
    for (u64 i = 0; i < n; ++i)
        key_value_component_system_set_value(record, entity, keys[i], &values[i]);
}

KM_EXPORT void key_value_component_system_clear_values_by_hash(key_value_component_system* record,
                                                               const u16* ids, u64 id_count, const u64* keys,
                                                               u64 key_count) {
    key_value_state* system = state_of<key_value_state>(record);
    // Every id is paired with every key, so 2 ids and 3 keys try 6 erases; a pair that was never
    // set is left as it is.
    for (u64 i = 0; i < id_count; ++i)
        for (u64 k = 0; k < key_count; ++k)
            system->values.erase({ids[i], keys[k]});
}
