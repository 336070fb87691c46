// What the selection and camera functions ask of the entity module beyond the core: the hash forms
// of tagging, events raised by name, and the CAMERA component's target per entity.
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"

// Defined in tag_system.cpp and event_system.cpp.
KM_EXPORT void tag_component_system_tag_entities(tag_component_system* record, const hashed_name* tag,
                                                 const u16* ids, u64 n);
KM_EXPORT void tag_component_system_untag_entities(tag_component_system* record, const hashed_name* tag,
                                                   const u16* ids, u64 n);
KM_EXPORT u32 tag_component_system_query_tagged_entities_hash(tag_component_system* record, u64 hash,
                                                              const u16** out);
KM_EXPORT void event_component_system_trigger_event_hash(event_component_system* record, u64 hash,
                                                         const property_value* args, u64 n);

namespace {

hashed_name name_of_hash(u64 hash) {
    hashed_name name{};
    name.hash = hash;
    return name;
}

// Targets set on camera entities, by system record and entity.
std::map<std::pair<const void*, u16>, std::vector<f32>>& camera_targets() {
    static std::map<std::pair<const void*, u16>, std::vector<f32>> targets;
    return targets;
}

} // namespace

KM_EXPORT void tag_component_system_tag_entities_hash(tag_component_system* record, u64 hash, const u16* ids,
                                                      u64 n) {
    if (record == nullptr || (ids == nullptr && n != 0)) return;
    const hashed_name tag = name_of_hash(hash);
    tag_component_system_tag_entities(record, &tag, ids, n);
}

KM_EXPORT void tag_component_system_untag_entities_hash(tag_component_system* record, u64 hash,
                                                        const u16* ids, u64 n) {
    if (record == nullptr || (ids == nullptr && n != 0)) return;
    const hashed_name tag = name_of_hash(hash);
    tag_component_system_untag_entities(record, &tag, ids, n);
}

KM_EXPORT void tag_component_system_clear_tagged_entities_hash(tag_component_system* record, u64 hash) {
    if (record == nullptr) return;
    const u16* list = nullptr;
    const u32 n = tag_component_system_query_tagged_entities_hash(record, hash, &list);
    // The list is the tag's own and shrinks while untagging.
    const std::vector<u16> ids(list, list + n);
    const hashed_name tag = name_of_hash(hash);
    tag_component_system_untag_entities(record, &tag, ids.data(), ids.size());
}

KM_EXPORT void camera_component_system_set_target(camera_component_system* record, u16 entity,
                                                  const f32* target, u64) {
    if (record == nullptr || target == nullptr) return;
    camera_targets()[{record, entity}] = {target[0], target[1], target[2]};
    standin_entity_count("camera_targets");
}

// The last target set on the camera entity (false: none since the start or the last reset).
KM_EXPORT u8 standin_entity_camera_target(const camera_component_system* record, u16 entity, f32* out) {
    const auto it = camera_targets().find({record, entity});
    if (it == camera_targets().end()) return 0;
    if (out != nullptr) std::memcpy(out, it->second.data(), 3 * sizeof(f32));
    return 1;
}

KM_EXPORT void standin_entity_camera_targets_reset() {
    camera_targets().clear();
}
