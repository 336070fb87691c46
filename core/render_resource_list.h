// Lists of named render resources: one entry per resource, owning its name.
#pragma once

#include <cstddef>

#include "core/array.h"
#include "core/small_string.h"
#include "km_sys/types.h"

// One named render resource of the per-frame resource lists.
struct render_resource_entry {
    small_string name;
    u64 handle;
};
static_assert(sizeof(render_resource_entry) == 32);
static_assert(offsetof(render_resource_entry, handle) == 24);
typedef render_resource_entry render_buffer_entry;

// Copies one entry: the name first, then the handle.
void render_buffer_entry_copy(render_resource_entry* destination, const render_resource_entry* source);
// Each name's heap text released, then the block; the header is cleared.
void render_resource_list_destroy(core_array<render_resource_entry>* list);
void render_resource_list_destroy_2(core_array<render_resource_entry>* list);

inline void core_element_construct(render_resource_entry* e) {
    small_string_init(&e->name);
    e->handle = 0;
}
inline void core_element_destroy(render_resource_entry* e) {
    small_string_destroy(&e->name);
}
inline void core_element_assign(render_resource_entry* destination, const render_resource_entry* source) {
    render_buffer_entry_copy(destination, source);
}
