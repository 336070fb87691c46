// What the entity stand-in's source files share among themselves (not exported).
#pragma once

#include "km_sys/types.h"
#include "standin/entity/standin_entity.h"

// Adds n to a key of the exit summary line.
void standin_entity_count(const char* key, u64 n = 1);
// Keeps a removal notice for standin_entity_removed_at.
void standin_entity_record_removed(const standin_entity_removed_call& call);

// Fills a system record: its name (text and km_hash) and context.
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
