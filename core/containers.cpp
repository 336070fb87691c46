#include "core/array.h"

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
