// AUDIO_SYSTEM: turns entities, entity states and game events into audio commands on the bus.
// It never calls the audio module; the audio thread applies what it posts.
#pragma once

#include <cstddef>

#include "api/audio_database.h"
#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"

constexpr u16 AUDIO_COMPONENT_KEY = 12018;
constexpr u32 ANIM_EVENT_TYPE_HASH = 0x98E612C4u; // core_name_hash("ANIM_EVENT")
constexpr u32 VEC3_TYPE_HASH = 0x005A1655u;       // core_name_hash("VEC3")

// ---- the component and the configuration ----

struct audio_component {
    hashed_name name; // event path, or for kind 3 the audio record's name
    u32 kind;         // 1 one-shot, 3 audio record, other values persistent event
    u8 non_positional;
};

typedef f32 (*audio_value_fn)(void* user, const audio_record* record, u16 entity);
struct audio_value_function {
    char name[56];
    u64 name_hash;
    audio_value_fn function;
    void* user;
};
static_assert(sizeof(audio_value_function) == 80);

struct audio_component_system_config {
    u16 unread0;
    u16 unread1;
    u32 world_id;
    u64 id_base;
    const f32 (*world_matrices)[16]; // per entity id, or null
    entity_component_system event_system;
    entity_component_system property_system;
    ozk_archive* archive;
    const char* const* event_names;
    u64 event_count;
    const audio_value_function* functions;
    u64 function_count;
};

// ---- the context ----

struct audio_entity_entry {
    core_array<const audio_record*> records; // null for an event named by a component
    core_array<u64> instance_ids;            // 0 when the record started no event
};

struct audio_instance_pool {
    core_array<u16> links; // slot 0 is a placeholder that is never handed out
    u16 head;              // 0: the free list is empty
};

// Binds one configured event to the context, so the listener knows which event fired.
struct audio_event_binding {
    struct audio_component_context* context;
    u64 event_hash;
};

struct audio_component_context {
    core_array<u16> entities;
    core_array<audio_entity_entry> entries;
    u64 id_base;
    audio_instance_pool instances;
    const f32 (*world_matrices)[16];
    entity_component_system event_system;
    entity_component_system property_system;
    core_array<audio_record> records;
    u32 world_id;
    core_array<audio_value_function> functions;
    core_array<audio_event_binding*> bindings;
    u64 skipped_triggers; // instances not started because every slot was live
};

// ---- operations ----

KM_EXPORT void audio_component_system_create(const audio_component_system_config* config,
                                             entity_component_system* out);
KM_EXPORT void audio_component_system_destroy(const entity_component_system* record);
const u16* audio_component_system_get_component_types(const entity_component_system* record, u64* out_count);
void audio_component_system_update(const entity_component_system* record, f64 frame_seconds);
void audio_component_system_create_components(const entity_component_system* record,
                                              const component_create_record* records, u64 count);
void audio_component_system_destroy_components(const entity_component_system* record, const u16* entity_ids,
                                               u64 count);
void audio_on_event(void* user, u64 event_hash, const property_value* args, u64 count);

// Internals, reachable by tests.
void audio_component_context_init(audio_component_context* context,
                                  const audio_component_system_config* config);
// Appends the records of one database file after checking them against the file's size; a file
// that is cut or malformed adds nothing. Returns the number of records added.
u64 audio_database_load(core_array<audio_record>* records, const void* data, u64 size);
u16 audio_instance_alloc(audio_instance_pool* pool); // 0 when every slot is live
void audio_instance_release(audio_instance_pool* pool, u64 base, u64 instance_id);
void audio_evaluate_record(audio_component_context* context, u16 entity, const hashed_name* name,
                           const property_value* args, u64 arg_count);
