#include "core/containers.h"

#include <cstring>

#include "km_sys/memory.h"

void* core_alloc(u64 size) {
    return sys_malloc(size);
}
void core_free(void* block) {
    sys_free(block);
}
void* core_heap_alloc(u64 size) {
    return sys_malloc(size);
}
void core_heap_free(void* block) {
    sys_free(block);
}
void core_release(void* block, u64) {
    sys_free(block);
}
void* placement_new(u64, void* address) {
    return address;
}

void bit_array_resize(core_array<u8>* a, u64 bits, u8 fill) {
    const u32 bytes = (u32)((bits + 7) / 8);
    if (bytes > a->count) {
        core_array_reserve(a, bytes);
        std::memset(a->data + a->count, fill, bytes - a->count);
    }
    a->count = bytes;
}

// ---- render resource lists -------------------------------------------------------------------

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
