#include "core/array.h"
#include "core/zeroed_vector.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "km_sys/assertion.h"
#include "km_sys/memory.h"

void core_out_of_memory(u64 size) {
    sys_assert_handler("out of memory", __FILE__, __LINE__, nullptr, "out of memory: %lu bytes", size);
    // The handler returns under a debugger, or when an earlier assertion already reported.
    sys_abort();
}
void* core_try_alloc(u64 size) {
    return sys_malloc(size);
}
void* core_alloc(u64 size) {
    void* block = sys_malloc(size);
    if (block == nullptr && size != 0) core_out_of_memory(size);
    return block;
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
    return sys_mem_pages_map(bytes, -1);
}

namespace {

// One read-only template per pattern: `count` copies of it in a memory file, mapped privately by
// every large block of that pattern.
struct fill_template {
    u64 size;
    u8 pattern[64];
    u64 count;
    int file;
};
constexpr u32 MAX_FILL_TEMPLATES = 16;
fill_template g_fill_templates[MAX_FILL_TEMPLATES];
u32 g_fill_template_count;
std::mutex g_fill_templates_lock;

void fill_elements(void* block, u64 count, u64 size, const void* pattern) {
    u8* at = (u8*)block;
    for (u64 i = 0; i < count; ++i, at += size)
        std::memcpy(at, pattern, size);
}

// The template file of the pattern holding at least `count` elements, made or grown under the
// lock; -1 when none can be had. A grown template replaces the old file, whose mappings keep it.
int template_file(u64 count, u64 size, const void* pattern) {
    if (size > sizeof(fill_template::pattern)) return -1;
    std::lock_guard<std::mutex> hold(g_fill_templates_lock);
    fill_template* found = nullptr;
    for (u32 i = 0; i < g_fill_template_count && found == nullptr; ++i) {
        fill_template& t = g_fill_templates[i];
        if (t.size == size && std::memcmp(t.pattern, pattern, size) == 0) found = &t;
    }
    if (found != nullptr && found->count >= count) return found->file;
    if (found == nullptr) {
        if (g_fill_template_count == MAX_FILL_TEMPLATES) return -1;
        found = &g_fill_templates[g_fill_template_count];
        found->size = size;
        std::memcpy(found->pattern, pattern, size);
        found->count = 0;
        found->file = -1;
    }
    const int file = sys_mem_file_create_filled(count, size, pattern);
    if (file < 0) return -1;
    sys_mem_file_close(found->file);
    found->file = file;
    found->count = count;
    if (found == &g_fill_templates[g_fill_template_count]) ++g_fill_template_count;
    return file;
}

} // namespace

void* core_alloc_filled(u64 count, u64 size, const void* pattern) {
    if (count == 0 || size == 0 || count > ~0ull / size) return nullptr;
    bool zero = true;
    for (u64 i = 0; i < size && zero; ++i)
        zero = ((const u8*)pattern)[i] == 0;
    if (zero) return core_alloc_zeroed(count, size);
    const u64 bytes = count * size;
    if (bytes >= FRESH_PAGES_FROM) {
        const int file = template_file(count, size, pattern);
        if (file >= 0) {
            void* block = sys_mem_pages_map(bytes, file);
            if (block != nullptr) return block;
        }
    }
    // Without a template the block is filled in place.
    void* block = core_alloc_zeroed(count, size);
    if (block != nullptr) fill_elements(block, count, size, pattern);
    return block;
}

void core_free_zeroed(void* block, u64 count, u64 size) {
    if (block == nullptr) return;
    const u64 bytes = count * size;
    if (bytes < FRESH_PAGES_FROM)
        free(block);
    else
        sys_mem_pages_unmap(block, bytes);
}
void* core_heap_alloc(u64 size) {
    return core_alloc(size);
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
