// Paperdoll components are not copied: the entity module keeps component data in place until the
// next post_create, and the callback takes what it needs during the call.
#include "orfl/media/world/paperdoll.h"

#include <cstring>
#include <new>

#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "api/hashed_name.h"

namespace {

constexpr const char* NAME = "PAPERDOLL_SYSTEM";
const u16 k_types[1] = {PAPERDOLL_KEY};

paperdoll_context* context_of(const entity_component_system* record) {
    return (paperdoll_context*)record->context;
}

// The block is a u64 command count and that many NUL-terminated commands; the callback reads it
// without a size, so a block whose count or texts run past the entry is dropped here.
bool well_formed(const component_entry& entry) {
    if (entry.data == nullptr || entry.size < 8) return false;
    const u8* data = (const u8*)entry.data;
    u64 n;
    std::memcpy(&n, data, 8);
    u64 at = 8;
    for (u64 t = 0; t < n; ++t) {
        const void* end = at < entry.size ? std::memchr(data + at, 0, entry.size - at) : nullptr;
        if (end == nullptr) return false;
        at = (u64)((const u8*)end - data) + 1;
    }
    return true;
}

bool collected(const paperdoll_context* c, u16 entity) {
    for (u32 i = 0; i < c->entities.count; ++i)
        if (c->entities.data[i] == entity) return true;
    return false;
}

} // namespace

void paperdoll_component_system_create(const paperdoll_config* config, entity_component_system* out) {
    paperdoll_context* c = component_system_record_create<paperdoll_context>(out, NAME);
    if (c != nullptr) {
        c->callback = config->callback;
        c->user = config->user;
    }
    out->get_component_types = paperdoll_get_component_types;
    out->create_components = paperdoll_create_components;
    out->post_create = paperdoll_post_create;
}

void paperdoll_component_system_destroy(const entity_component_system* record) {
    paperdoll_context* c = context_of(record);
    if (c == nullptr) return;
    core_array_destroy(&c->data);
    core_array_destroy(&c->entities);
    core_release(c, sizeof(paperdoll_context));
}

const u16* paperdoll_get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = 1;
    return k_types;
}

// One entry per entity between two post_creates: the first non-empty paperdoll entry wins.
void paperdoll_create_components(const entity_component_system* record,
                                 const component_create_record* records, u64 count) {
    paperdoll_context* c = context_of(record);
    for (u64 r = 0; r < count; ++r) {
        const component_create_record& created = records[r];
        for (u16 k = 0; k < created.entry_count; ++k) {
            const component_entry& entry = created.entries[k];
            if (entry.component_key != PAPERDOLL_KEY || entry.size == 0) continue;
            if (collected(c, created.entity_id)) continue;
            if (!well_formed(entry)) {
                sys_printf_logtype("PLAYFRONT",
                                   "paperdoll of entity %u dropped: its commands run past its %u bytes\n",
                                   (u32)created.entity_id, (u32)entry.size);
                continue;
            }
            core_array_push(&c->entities, created.entity_id);
            const void* data = entry.data;
            core_array_push(&c->data, data);
        }
    }
}

void paperdoll_post_create(const entity_component_system* record) {
    paperdoll_context* c = context_of(record);
    if (c->entities.count == 0) return;
    if (c->callback != nullptr) c->callback(c->user, c->entities.data, c->data.data, c->entities.count);
    core_array_resize(&c->entities, 0);
    core_array_resize(&c->data, 0);
}
