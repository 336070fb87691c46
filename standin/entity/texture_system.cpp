// The texture system of the entity stand-in: the texture hashes each entity was given, until
// they are reset.
#include <vector>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

struct texture_state {
    std::vector<std::vector<u64>> hashes = std::vector<std::vector<u64>>(ID_SLOTS);
};

namespace {

void texture_destroy_components(const entity_component_system* record, const u16* ids, u64 n) {
    texture_state* t = context_of<texture_state>(record);
    for (u64 i = 0; i < n; ++i)
        t->hashes[ids[i]].clear();
}

} // namespace

KM_EXPORT void texture_component_system_create(const void*, entity_component_system* out) {
    if (!create_record(out, "TEXTURE_SYSTEM", [] { return new texture_state(); })) return;
    out->destroy_components = texture_destroy_components;
}

KM_EXPORT void texture_component_system_destroy(entity_component_system* record) {
    delete context_of<texture_state>(record);
    record->context = nullptr;
}

// The entity's hashes become the given ones (a count of 0 leaves it without textures).
KM_EXPORT void texture_component_system_set_texture_hashes(const entity_component_system* record,
                                                           const u64* hashes, u16 n, u32, u16 entity) {
    texture_state* system = context_of<texture_state>(record);
    if (system == nullptr) return; // a system never created takes nothing
    if (hashes == nullptr && n != 0) {
        count("texture_hashes_refused");
        return;
    }
    system->hashes[entity].assign(hashes, hashes + n);
    count("texture_hash_sets");
}

KM_EXPORT void texture_component_system_reset_textures(const entity_component_system* record, u16 entity) {
    texture_state* system = context_of<texture_state>(record);
    if (system == nullptr) return;
    system->hashes[entity].clear();
    count("texture_resets");
}

// ---- hooks for tests ----

// Copies up to `capacity` of the entity's texture hashes; returns how many it has.
KM_EXPORT u64 standin_entity_texture_hashes(const entity_component_system* record, u16 entity, u64* out,
                                            u64 capacity) {
    const std::vector<u64>& kept = context_of<texture_state>(record)->hashes[entity];
    for (u64 i = 0; i < kept.size() && i < capacity; ++i)
        out[i] = kept[i];
    return kept.size();
}
