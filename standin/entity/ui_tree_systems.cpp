// The id system: one hashed_name per entity id (all zero: no id), cleared when the entity goes.
#include <cstring>

#include "api/outside_types.h"
#include "core/zeroed_vector.h"
#include "km_sys/hash.h"
#include "km_sys/types.h"
#include "standin/entity/entity_internal.h"

namespace {

constexpr u32 ID_SLOTS = 65536;

struct id_state {
    hashed_name* rows; // never moves: the table pointer handed out stays valid
};

id_state* id_state_of(const void* record) {
    return record != nullptr ? (id_state*)((const entity_component_system*)record)->context : nullptr;
}

void id_destroy_components(const entity_component_system* record, const u16* ids, u64 n) {
    id_state* s = id_state_of(record);
    if (s == nullptr || ids == nullptr) return;
    for (u64 i = 0; i < n; ++i)
        if (ids[i] != 0) s->rows[ids[i]] = hashed_name{};
}

} // namespace

KM_EXPORT void id_component_system_create(const void*, entity_component_system* out) {
    std::memset((void*)out, 0, sizeof(*out));
    const char* name = "ID_SYSTEM";
    std::memcpy(out->name.name, name, std::strlen(name));
    out->name.hash = km_hash(name, std::strlen(name));
    id_state* s = new (std::nothrow) id_state();
    if (s == nullptr) return;
    // All zero without being written: rows never named keep the kernel's zero pages.
    s->rows = (hashed_name*)core_alloc_zeroed(ID_SLOTS, sizeof(hashed_name));
    if (s->rows == nullptr) {
        // No table: the record stays without a context, which every call takes as no system.
        delete s;
        return;
    }
    out->context = s;
    out->destroy_components = id_destroy_components;
}

KM_EXPORT void id_component_system_destroy(entity_component_system* record) {
    id_state* s = id_state_of(record);
    if (s == nullptr) return;
    core_free_zeroed(s->rows, ID_SLOTS, sizeof(hashed_name));
    delete s;
    record->context = nullptr;
}

KM_EXPORT void id_component_system_get_ids(const entity_component_system* record, const hashed_name** out) {
    id_state* s = id_state_of(record);
    if (out != nullptr) *out = s != nullptr ? s->rows : nullptr;
}

// Row 0 stays all zero: the id 0 is no entity.
KM_EXPORT void id_component_system_set_ids(entity_component_system* record, const u16* ids,
                                           const hashed_name* names, u64 count) {
    id_state* s = id_state_of(record);
    if (s == nullptr || ids == nullptr || names == nullptr) return;
    for (u64 i = 0; i < count; ++i)
        if (ids[i] != 0) s->rows[ids[i]] = names[i];
    standin_entity_count("ids_set", count);
}
