// What the entity stand-in's source files share among themselves (not exported).
#pragma once

#include "core/bus.h"
#include "km_sys/no_throw.h"
#include "km_sys/types.h"
#include "standin/entity/standin_entity.h"

// Adds n to a key of the exit summary line.
void standin_entity_count(const char* key, u64 n = 1);
// Counts one piece of the presentation's work: a creation (standin/common/work_count.h).
void standin_entity_note_work();
// Keeps a trigger for standin_entity_trigger_at.
void standin_entity_record_trigger(const standin_entity_trigger& trigger);
// Keeps a removal notice for standin_entity_removed_at.
void standin_entity_record_removed(const standin_entity_removed_call& call);

// Fills a system record: its name (text and km_hash) and context. Counts the system's creation as
// work.
void standin_entity_fill_record(entity_component_system* out, const char* name, void* context);

// The scripted tables of a modifier system (modifier_systems.cpp), kept by its state.
struct standin_modifier_tables;
standin_modifier_tables* standin_modifier_tables_make();
void standin_modifier_tables_release(standin_modifier_tables* tables);
// Those of a modifier system's record; null for a null record.
standin_modifier_tables* standin_modifier_tables_of(const void* record);

// Records an added transition for standin_entity_added_transitions (bounds_layout_systems.cpp).
struct transition_desc;
void standin_entity_note_transition(const void* record, u16 entity, const transition_desc* desc);
// The world id a property system was created for (0 for a null record).
u32 standin_entity_property_world(const void* record);

// What the module's own systems (one source file each) share: the id range, component keys, and
// short forms of the calls above.
namespace entity_standin {

constexpr u32 ID_SLOTS = 65536;
// Ids handed out: 1 to 0xFFFE. 0 means "no entity" and 0xFFFF has no entry in the id maps.
constexpr u32 LAST_ID = 0xFFFE;

constexpr u16 key_of(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}
constexpr u16 FAMILY_SET_PARENT_KEY = key_of("FAMILY_SET_PARENT");
constexpr u16 COLOR_KEY = key_of("COLOR");
static_assert(FAMILY_SET_PARENT_KEY == 27197);
static_assert(COLOR_KEY == 54114);

inline void count(const char* key, u64 n = 1) {
    standin_entity_count(key, n);
}
inline void fill_record(entity_component_system* out, const char* name, void* context) {
    standin_entity_fill_record(out, name, context);
}

// A system's create: `make` returns its new state. When memory runs out the record keeps its name
// without a context, which every call takes as no system, and false tells the create to set no
// callbacks.
template <class Make> bool create_record(entity_component_system* out, const char* name, Make&& make) {
    void* context = sys_call_or(name, (void*)nullptr, [&]() -> void* { return make(); });
    fill_record(out, name, context);
    return context != nullptr;
}

template <class T> T* context_of(const entity_component_system* record) {
    return (T*)record->context;
}

// The module's functions take the system's record (as its create function filled it, or a copy).
template <class T> T* state_of(const void* record) {
    return (T*)((const entity_component_system*)record)->context;
}

} // namespace entity_standin
