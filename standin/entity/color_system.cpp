// The colour system of the entity stand-in: four colours per entity id, set from COLOR entries.
#include <cstring>
#include <memory>
#include <vector>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

struct color_state {
    std::vector<u32> colours;
    u32 stride;
    u64 marked;
};

namespace {

void color_create(const entity_component_system* record, const component_create_record* records, u64 n) {
    color_state* c = context_of<color_state>(record);
    for (u64 r = 0; r < n; ++r)
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& e = records[r].entries[k];
            if (e.component_key != COLOR_KEY || e.size < 5 || e.data == nullptr) continue;
            const u8* d = (const u8*)e.data;
            if (d[4] < c->stride)
                std::memcpy(&c->colours[(u64)records[r].entity_id * c->stride + d[4]], d, 4);
        }
}

const u16 k_color_keys[] = {COLOR_KEY};
const u16* color_types(const entity_component_system*, u64* n) {
    *n = 1;
    return k_color_keys;
}

} // namespace

// Four colours per entity, as every configuration asks; the buffer has room for every id. The
// configuration itself is not read (callers hand records of different lengths).
KM_EXPORT void color_component_system_create(const void*, entity_component_system* out) {
    const bool made = create_record(out, "COLOR_SYSTEM", [] {
        auto c = std::make_unique<color_state>();
        c->stride = 4;
        c->colours.assign((u64)ID_SLOTS * c->stride, 0);
        return c.release();
    });
    if (!made) return;
    out->get_component_types = color_types;
    out->create_components = color_create;
}

KM_EXPORT void color_component_system_destroy(entity_component_system* record) {
    delete context_of<color_state>(record);
    record->context = nullptr;
}

// The buffer is returned and, when out_buffer is not null, also written there; either out pointer
// may be null.
KM_EXPORT u32* color_component_system_access_color_buffer(color_component_system* record, void** out_buffer,
                                                          u32* stride) {
    color_state* system = state_of<color_state>(record);
    if (stride != nullptr) *stride = system->stride;
    if (out_buffer != nullptr) *out_buffer = system->colours.data();
    return system->colours.data();
}

KM_EXPORT void color_component_system_mark_update_entities(color_component_system* record, const u16*,
                                                           u64 n) {
    color_state* system = state_of<color_state>(record);
    system->marked += n;
}

// ---- hooks for tests ----

KM_EXPORT u64 standin_entity_colors_marked(color_component_system* record) {
    color_state* system = state_of<color_state>(record);
    return system->marked;
}
