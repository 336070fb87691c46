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
