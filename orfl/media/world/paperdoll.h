// The paperdoll system draws nothing: it collects the paperdoll components of newly created
// presentation entities and, once per batch, hands them all to a callback its creator supplies.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"

constexpr u16 PAPERDOLL_KEY = 10255;

// Called from post_create with the batch: user, entity ids, one component data pointer per id,
// count. Both arrays are the system's and are emptied when the callback returns.
typedef void (*paperdoll_callback_fn)(void* user, const u16* ids, const void* const* blocks, u64 count);

struct paperdoll_config {
    entity_manager* manager; // not read
    void* archive;           // not read
    u16 capacity;            // not read
    u8 zero[6];
    paperdoll_callback_fn callback;
    void* user;
};
static_assert(sizeof(paperdoll_config) == 40);
static_assert(offsetof(paperdoll_config, callback) == 24);

struct paperdoll_context {
    paperdoll_callback_fn callback;
    void* user;
    core_array<u16> entities;
    core_array<const void*> data; // parallel to entities
};

// Fills `out` ("PAPERDOLL_SYSTEM"); the context is null when it could not be allocated.
void paperdoll_component_system_create(const paperdoll_config* config, entity_component_system* out);
// Releases the context; a null context is accepted.
void paperdoll_component_system_destroy(const entity_component_system* record);

const u16* paperdoll_get_component_types(const entity_component_system* record, u64* out_count);
void paperdoll_create_components(const entity_component_system* record,
                                 const component_create_record* records, u64 count);
void paperdoll_post_create(const entity_component_system* record);
