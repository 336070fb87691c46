// What the media runtime asks of the entity module beyond the core: the SPAWN system's listeners
// (a hook fires them as a due spawn would), MODIFIER's copies of the definitions it is created
// with, and the name and list forms of the tag and key-value calls.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "api/outside_types.h"
#include "api/profession_records.h"
#include "api/spawn_records.h"
#include "core/bus.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"

// Defined in tag_system.cpp and key_value_store.cpp.
KM_EXPORT const u8* tag_component_system_get_tag_bitset_hash(tag_component_system* record, u64 hash);
KM_EXPORT void key_value_component_system_get_value(key_value_component_system* record, u16 entity, u64 key,
                                                    property_value* out);

namespace {

u64 text_hash(const char* text) {
    return km_hash(text, std::strlen(text));
}

} // namespace

// ---- spawn ----

struct spawn_state {
    std::vector<spawn_listener_record> listeners;
};

KM_EXPORT void spawn_component_system_create(const void* config, entity_component_system* out) {
    entity_standin::create_record(out, "SPAWN_SYSTEM", [config] {
        auto s = std::make_unique<spawn_state>();
        const spawn_system_config* c = (const spawn_system_config*)config;
        if (c != nullptr && c->listeners != nullptr)
            s->listeners.assign(c->listeners, c->listeners + c->listener_count);
        return s.release();
    });
}

KM_EXPORT void spawn_component_system_destroy(entity_component_system* record) {
    delete (spawn_state*)record->context;
    record->context = nullptr;
}

// ---- modifiers ----

struct modifier_state {
    modifier_system_config config;
    std::vector<profession_modifier_definition> definitions;
    std::vector<profession_modifier_group> groups;
    std::vector<u32> levels;
    standin_modifier_tables* tables = standin_modifier_tables_make();
    ~modifier_state() { standin_modifier_tables_release(tables); }
};

standin_modifier_tables* standin_modifier_tables_of(const void* record) {
    if (record == nullptr) return nullptr;
    const modifier_state* s = (const modifier_state*)((const entity_component_system*)record)->context;
    return s != nullptr ? s->tables : nullptr;
}

// The definitions and groups are copied now: the caller releases its buffers afterwards.
KM_EXPORT void modifier_system_create(const void* config, entity_component_system* out) {
    entity_standin::create_record(out, "MODIFIER_SYSTEM", [config] {
        auto s = std::make_unique<modifier_state>();
        std::memset((void*)&s->config, 0, sizeof(s->config));
        if (config != nullptr) {
            const modifier_system_config* c = (const modifier_system_config*)config;
            s->config = *c;
            if (c->definitions != nullptr)
                s->definitions.assign(c->definitions, c->definitions + c->definition_count);
            if (c->groups != nullptr) s->groups.assign(c->groups, c->groups + c->group_count);
            if (c->levels != nullptr) s->levels.assign(c->levels, c->levels + c->level_count);
            s->config.definitions = s->definitions.data();
            s->config.groups = s->groups.data();
            s->config.levels = s->levels.data();
        }
        return s.release();
    });
}

KM_EXPORT void modifier_system_destroy(entity_component_system* record) {
    delete (modifier_state*)record->context;
    record->context = nullptr;
}

// ---- tags and key values ----

KM_EXPORT bool tag_component_system_has_tag(tag_component_system* record, const char* tag, u16 entity) {
    const u8* bits = tag_component_system_get_tag_bitset_hash(record, text_hash(tag));
    return (bits[entity >> 3] >> (entity & 7)) & 1;
}

KM_EXPORT const u8* tag_component_system_get_tag_bitset(tag_component_system* record, const char* tag) {
    return tag_component_system_get_tag_bitset_hash(record, text_hash(tag));
}

// Missing keys read as type 0.
KM_EXPORT void key_value_component_system_get_values(key_value_component_system* record, u16 entity,
                                                     const u64* keys, property_value* out, u64, u64 count) {
    for (u64 i = 0; i < count; ++i) {
        out[i] = property_value{};
        key_value_component_system_get_value(record, entity, keys[i], &out[i]);
    }
}

// ---- hooks for tests ----

// Fires the listeners of `event` as the SPAWN system does when a spawn of that event is due;
// returns how many were called.
KM_EXPORT u64 standin_entity_spawn(const entity_component_system* record, const char* event,
                                   const spawn_record* spawn, const property_value* args, u64 count) {
    spawn_state* s = (spawn_state*)record->context;
    const u64 hash = text_hash(event);
    u64 called = 0;
    for (u64 i = 0; i < s->listeners.size(); ++i) {
        const spawn_listener_record l = s->listeners[i];
        if (strncmp(l.event_name, event, sizeof(l.event_name)) != 0) continue;
        l.listener(l.user, spawn, hash, args, count);
        ++called;
    }
    return called;
}

KM_EXPORT u64 standin_entity_spawn_listener_count(const entity_component_system* record) {
    return ((spawn_state*)record->context)->listeners.size();
}

// The creation record MODIFIER kept, pointing at its own copies.
KM_EXPORT const modifier_system_config*
standin_entity_modifier_config(const entity_component_system* record) {
    return &((modifier_state*)record->context)->config;
}
