#include "orfl/media/entity_render/gpu_range_allocator.h"

#include <cstring>

#include "km_sys/memory.h"

namespace {

u64 unit_of(const gpu_range_allocator* a) {
    return a->unit != 0 ? a->unit : GPU_RANGE_DEFAULT_UNIT;
}

// Units covering `size` bytes, without overflowing near the top of the range.
u64 units_for(u64 size, u64 unit) {
    return size / unit + (size % unit != 0 ? 1 : 0);
}

// Growth as every core_array: 0 -> 8, else x4, or exactly `need` when more. False when the
// memory cannot be had; the array is then unchanged.
template <class T> bool grow(core_array<T>* a, u64 need) {
    if (need <= a->capacity) return true;
    if (need > 0xFFFFFFFFull) return false;
    const u32 capacity = core_grow_capacity(a->capacity, (u32)need);
    T* block = (T*)sys_realloc(a->data, (u64)capacity * sizeof(T));
    if (block == nullptr) return false;
    a->data = block;
    a->capacity = capacity;
    return true;
}

bool push_offset(core_array<u64>* list, u64 offset) {
    if (list->count == list->capacity && !grow(list, (u64)list->count + 1)) return false;
    list->data[list->count++] = offset;
    return true;
}

} // namespace

void gpu_range_allocator_init(gpu_range_allocator* allocator, u64 unit) {
    std::memset((void*)allocator, 0, sizeof(*allocator));
    allocator->unit = unit;
}

u64 gpu_range_allocator_alloc(gpu_range_allocator* allocator, u64 size, u64 limit) {
    const u64 unit = unit_of(allocator);
    const u64 n = units_for(size, unit);
    if (n != 0 && n - 1 < allocator->classes.count) {
        core_array<core_array<u64>>& classes = allocator->classes;
        const u64 c = n - 1;
        for (u64 j = c; j < classes.count; ++j) {
            core_array<u64>* list = &classes.data[j];
            if (list->count == 0) continue;
            const u64 offset = list->data[--list->count];
            // The rest of a larger block goes back as a smaller one; without room for it, it is
            // simply never reused.
            if (j > c) push_offset(&classes.data[j - c - 1], offset + n * unit);
            return offset;
        }
    }
    // Bump allocation, refused before anything would pass the limit (or wrap). Nothing asked
    // for is nothing handed out: top, whatever the limit.
    if (n == 0) return allocator->top;
    if (n > ~0ull / unit) return GPU_RANGE_NONE;
    const u64 bytes = n * unit;
    if (allocator->top > limit || bytes > limit - allocator->top) return GPU_RANGE_NONE;
    const u64 offset = allocator->top;
    allocator->top += bytes;
    return offset;
}

void gpu_range_allocator_free(gpu_range_allocator* allocator, u64 offset, u64 size) {
    const u64 n = units_for(size, unit_of(allocator));
    if (n == 0) return;
    core_array<core_array<u64>>* classes = &allocator->classes;
    if (n > classes->count) {
        if (!grow(classes, n)) return;
        std::memset((void*)(classes->data + classes->count), 0,
                    (n - classes->count) * sizeof(core_array<u64>));
        classes->count = (u32)n;
    }
    push_offset(&classes->data[n - 1], offset);
}

void gpu_range_allocator_destroy(gpu_range_allocator* allocator) {
    for (u32 c = 0; c < allocator->classes.count; ++c)
        sys_free(allocator->classes.data[c].data);
    sys_free(allocator->classes.data);
    const u64 unit = allocator->unit;
    gpu_range_allocator_init(allocator, unit);
}

void gpu_range_allocator_move(gpu_range_allocator* destination, gpu_range_allocator* source) {
    if (destination == source) return;
    gpu_range_allocator_destroy(destination);
    *destination = *source;
    gpu_range_allocator_init(source, source->unit);
}

void range_each_move(u8* destination, u8* source, u64 stride, u64 count, range_move_fn move) {
    for (u64 i = 0; i < count; ++i)
        move(destination + i * stride, source + i * stride);
}
