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
// The layout functions' tables: the 72-byte header of an entity's texture by index (null forgets
// it), the transitions added to a transition system for an entity (copied up to capacity, the
// count returned; chain texts valid until the clear), and a clear of both.
struct transition_desc;
typedef void standin_entity_set_texture_header_fn(const entity_component_system* record, u16 entity,
                                                  u64 index, const void* header);
typedef u64 standin_entity_added_transitions_fn(const void* record, u16 entity, struct transition_desc* out,
                                                u64 capacity);
typedef void standin_entity_clear_layout_tables_fn();
