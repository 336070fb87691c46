// Creation from layers, and the registry of tag names, for the entity stand-in. A layered creation
// merges its layers into one entity as create_entity does; the TAG entries among them tag the new
// entity in its manager's tag system, as the module's own tag component would.
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "api/outside_types.h"
#include "core/bus.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"

KM_EXPORT u16 entity_entity_manager_create_entity(entity_manager* manager,
                                                  const entity_create_record* records, u32 record_count,
                                                  i64 time);
KM_EXPORT bool entity_entity_manager_get_system(entity_manager* manager, const hashed_name* name,
                                                entity_component_system* out);
KM_EXPORT void tag_component_system_tag_entities(tag_component_system* record, const hashed_name* tag,
                                                 const u16* ids, u64 n);

namespace {

constexpr u16 TAG_KEY = (u16)(core_name_hash("TAG") & 0xFFFF);

struct tag_registry {
    std::mutex mutex;
    std::map<const void*, std::set<u64>> names; // by tag system context
};
tag_registry& registry() {
    static tag_registry r;
    return r;
}
const void* context_of_record(const void* record) {
    return record != nullptr ? ((const entity_component_system*)record)->context : nullptr;
}

} // namespace

// Each of the entity_count entities is made from all the layers; out_ids gets their ids (0: refused).
KM_EXPORT void entity_entity_manager_create_entities(entity_manager* manager,
                                                     const entity_create_record* layers, u32 layer_count,
                                                     u16* out_ids, u64 entity_count, i64 time) {
    hashed_name tag_system{};
    std::strcpy(tag_system.name, "TAG_SYSTEM");
    tag_system.hash = km_hash("TAG_SYSTEM", 10);
    entity_component_system tags{};
    const bool has_tags = entity_entity_manager_get_system(manager, &tag_system, &tags);
    standin_entity_count("layered_creations");
    for (u64 n = 0; n < entity_count; ++n) {
        const u16 id = entity_entity_manager_create_entity(manager, layers, layer_count, time);
        if (out_ids != nullptr) out_ids[n] = id;
        if (id == 0 || !has_tags) continue;
        for (u32 l = 0; l < layer_count; ++l)
            for (u16 k = 0; k < layers[l].entry_count; ++k) {
                const component_entry& e = layers[l].entries[k];
                if (e.component_key != TAG_KEY || e.size < 8 || e.data == nullptr) continue;
                hashed_name tag{};
                std::memcpy(&tag.hash, e.data, 8);
                tag_component_system_tag_entities((tag_component_system*)&tags, &tag, &id, 1);
            }
    }
}

KM_EXPORT void tag_component_system_register_tag(tag_component_system* record, const hashed_name* tag) {
    if (record == nullptr || tag == nullptr) return;
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().names[context_of_record(record)].insert(tag->hash);
    standin_entity_count("tags_registered");
}

KM_EXPORT bool tag_component_system_has_tag_registered(tag_component_system* record, const hashed_name* tag) {
    if (record == nullptr || tag == nullptr) return false;
    std::lock_guard<std::mutex> lock(registry().mutex);
    const auto it = registry().names.find(context_of_record(record));
    return it != registry().names.end() && it->second.count(tag->hash) != 0;
}
