// Lists of named render resources: each entry owns its name.
#include "core/render_resource_list.h"

#include "core/small_string.h"

void render_buffer_entry_copy(render_resource_entry* destination, const render_resource_entry* source) {
    small_string_assign(&destination->name, &source->name);
    destination->handle = source->handle;
}

void render_resource_list_destroy(core_array<render_resource_entry>* list) {
    core_array_destroy(list);
}

void render_resource_list_destroy_2(core_array<render_resource_entry>* list) {
    core_array_destroy(list);
}
