// Test hooks of the entity stand-in (exports prefixed standin_), shared by the stand-in and tests.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

// The last create_entity call of a manager, as it arrived.
struct standin_entity_create_call {
    u32 record_count;
    u16 id;
    i64 time;
    u64 template_hashes[16];
    u8 flags[16];
    const void* data[16];
    u16 entry_counts[16];
    u16 first_keys[16];
    property_value first_value; // data of the first entry of record 0 when it is 16 bytes
};

// One trigger of an event system: the hash and its arguments.
struct standin_entity_trigger {
    u64 hash;
    u64 count;
    property_value args[8]; // the first eight
};

// One call that told a property system of removed entities.
struct standin_entity_removed_call {
    const property_component_system* system;
    u32 world;
    u64 count;
    u16 ids[16]; // the first sixteen
};

// An enable call as the manager received it.
struct standin_entity_enable_call {
    u64 count;
    u8 flag;
    i64 time;
    u16 ids[64]; // the first sixty-four
};

// The last update call of a manager: its time step and its time since start (16.16).
struct standin_entity_update_call {
    u64 count;
    f64 seconds;
    i64 time;
};

// One debug line as the debug line system keeps it (the 32-byte form add_lines takes).
struct standin_debug_line {
    f32 start[3];
    u32 start_colour;
    f32 end[3];
    u32 end_colour;
};
static_assert(sizeof(standin_debug_line) == 32);

typedef const standin_entity_create_call* standin_entity_last_create_fn(entity_manager* manager);
typedef u64 standin_entity_trigger_count_fn();
typedef const standin_entity_trigger* standin_entity_trigger_at_fn(u64 index);
typedef u64 standin_entity_removed_count_fn();
typedef const standin_entity_removed_call* standin_entity_removed_at_fn(u64 index);
typedef const standin_entity_enable_call* standin_entity_last_enable_fn(entity_manager* manager);
typedef u64 standin_entity_enable_count_fn(entity_manager* manager);
typedef const standin_entity_update_call* standin_entity_last_update_fn(entity_manager* manager);
typedef u64 standin_entity_destroyed_count_fn(entity_manager* manager);
typedef bool standin_entity_alive_fn(entity_manager* manager, u16 id);
typedef u64 standin_entity_template_fn(entity_manager* manager, u16 id);
typedef u8 standin_entity_has_tag_fn(tag_component_system* system, u64 tag_hash, u16 id);
typedef u64 standin_entity_counter_fn(const char* key);
typedef void standin_entity_reset_fn();
typedef u64 standin_entity_debuglines_fn(debugline_component_system* record, const char* set,
                                         standin_debug_line* out, u64 capacity);
typedef u64 standin_entity_texture_hashes_fn(const entity_component_system* record, u16 entity, u64* out,
                                             u64 capacity);
typedef u64 standin_entity_pending_destroys_fn(entity_manager* manager);
// Entities created from the template's hash (km_hash of the name) get copies of these entries.
typedef void standin_entity_define_template_fn(const char* name, const component_entry* entries, u16 count);
// The property system's hooks: the most scratch one handler call gets (0: the default; returns the
// former value), an entity's own context, where the context walk finds parents, the registered
// entries, and a call of a registered function by name and self type (false when none matches).
typedef u64 standin_entity_set_property_scratch_fn(u64 capacity);
typedef void standin_entity_set_context_fn(property_component_system* system, u16 entity,
                                           const property_value* value);
typedef void standin_entity_set_property_family_fn(property_component_system* system,
                                                   const entity_component_system* family);
typedef const property_chain_entry* standin_entity_property_entries_fn(property_component_system* system,
                                                                       u64* count);
typedef bool standin_entity_call_property_fn(property_component_system* system, const char* name,
                                             u32 self_type, u32 self_type_hash, property_chain_call* call,
                                             u64* bytes);

// Modifier, classification, relation and filter systems. A modifier record handed out begins with
// its name; so does a classification record.
struct standin_modifier_definition {
    const char* name;
    u64 label_hash;
    const u64* classifications; // hashes
    u64 classification_count;
    const char* tooltip;     // the modifier's timed tooltip
    const char* description; // its description tooltip
};
// What the modifier system was last asked.
struct standin_modifier_calls {
    modifier_tooltip_request tooltip; // entity tooltip; entries copied below
    u64 tooltip_entries[4];
    u16 tooltip_entity;
    modifier_tooltip_time_request timed;
    u64 time; // the last time get_time wrote
    u64 classification_stride;
    u64 classification_flag;
    u16 affecting[8]; // affecting ids handed to the temporary-change call
    u64 affecting_count;
    u8 temporary_flag;
    u64 calls; // every call of the system's functions
};
// The last relation call: names by hash, the two entities and the flag.
struct standin_relation_call {
    u64 name_hash;
    u16 a;
    u16 b;
    u8 flag;
};
typedef const void* standin_entity_modifier_define_fn(const entity_component_system* record,
                                                      const standin_modifier_definition* definition);
// The entity has the named modifier.
typedef void standin_entity_modifier_give_fn(const entity_component_system* record, u16 entity,
                                             const char* name);
// An entry of the entity: its value (16.16), the value without affecting entities, and its text.
typedef void standin_entity_modifier_entry_fn(const entity_component_system* record, u16 entity,
                                              u64 entry_hash, i32 value, i32 value_without_affecting,
                                              const char* text);
// The entity's whole tooltip and the entities affecting it.
typedef void standin_entity_modifier_entity_fn(const entity_component_system* record, u16 entity,
                                               const char* tooltip, const u16* affecting,
                                               u64 affecting_count);
typedef const standin_modifier_calls* standin_entity_modifier_calls_fn(const entity_component_system* record);
// A classification matched by filters sharing a bit with filter_bits (every filter when 0).
typedef const void* standin_entity_classification_add_fn(const entity_component_system* record,
                                                         const char* name, u64 filter_bits);
typedef const relation_state_record*
standin_entity_relation_state_add_fn(const entity_component_system* record, const char* name, i32 opinion_min,
                                     i32 opinion_max);
typedef const relation_record* standin_entity_relation_add_fn(const entity_component_system* record,
                                                              const char* name, u16 a, u16 b, u16 holder,
                                                              const relation_state_record* state, i32 delta,
                                                              u64 opinion_key);
// The text every opinion tooltip gets.
typedef void standin_entity_opinion_text_fn(const entity_component_system* record, const char* text);
typedef const standin_relation_call* standin_entity_relation_last_fn(const entity_component_system* record);
typedef void standin_entity_filter_give_fn(const entity_component_system* record, u16 entity);
// The tag the filter system was last handed.
typedef const hashed_name* standin_entity_filter_last_tag_fn(const entity_component_system* record);
// The layout functions' tables: the 72-byte header of an entity's texture by index (null forgets
// it), the transitions added to a transition system for an entity (copied up to capacity, the
// count returned; chain texts valid until the clear), and a clear of both.
struct transition_desc;
typedef void standin_entity_set_texture_header_fn(const entity_component_system* record, u16 entity,
                                                  u64 index, const void* header);
typedef u64 standin_entity_added_transitions_fn(const void* record, u16 entity, struct transition_desc* out,
                                                u64 capacity);
typedef void standin_entity_clear_layout_tables_fn();
// The particle system's types: `count` records 2272 bytes apart (null forgets the list).
typedef void standin_entity_set_particle_types_fn(const void* system, const void* records, u64 count);
typedef void standin_entity_set_particle_params_fn(const void* system, const void* params, u64 stride);

extern "C" {
// The last target set with camera_component_system_set_target on the camera entity, as x, y, z
// (0: none since the start or the last reset), and the reset of those targets.
typedef u8 standin_entity_camera_target_fn(const camera_component_system* system, u16 entity, f32* out);
typedef void standin_entity_camera_targets_reset_fn();
}

// A string chain evaluation as the string system received it (pick_queries.cpp).
struct standin_string_chain_call {
    u16 entity; // the first id
    u64 id_count;
    char chain[64];
    const char* const* query_names;
    u64 query_count;
};
typedef void standin_entity_set_string_chain_fn(const entity_component_system* record, u16 entity,
                                                const char* chain, const char* text);
typedef u64 standin_entity_string_chain_calls_fn(standin_string_chain_call* last);
typedef void standin_entity_reset_string_chains_fn();
