#include "core/array.h"
#include "core/zeroed_vector.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "km_sys/memory.h"

void* core_alloc(u64 size) {
    return sys_malloc(size);
}
void core_free(void* block) {
    sys_free(block);
}
// From this size on a cleared block is mapped pages of its own.
constexpr u64 FRESH_PAGES_FROM = 256 * 1024;

void* core_alloc_zeroed(u64 count, u64 size) {
    if (count == 0 || size == 0 || count > ~0ull / size) return nullptr;
    const u64 bytes = count * size;
    if (bytes < FRESH_PAGES_FROM) return calloc(count, size);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block != MAP_FAILED ? block : nullptr;
}

void core_free_zeroed(void* block, u64 count, u64 size) {
    if (block == nullptr) return;
    const u64 bytes = count * size;
    if (bytes < FRESH_PAGES_FROM)
        free(block);
    else
        munmap(block, bytes);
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
