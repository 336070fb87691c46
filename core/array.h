// Growable arrays of the core library: core_array (heap only) and small_vector (inline room first).
// Their layouts cross module boundaries (option values, bus queues), so they are fixed here.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "km_sys/memory.h"
#include "km_sys/types.h"

// Allocator entries: every container allocation goes through them. Null for 0 bytes; when the heap
// refuses, the run ends through the assertion report ("out of memory: N bytes" and the call stack)
// rather than hand out null, which most callers would write through.
void* core_alloc(u64 size);
// As core_alloc, but null when the heap refuses: for a size that comes from outside (a file), whose
// refusal the caller reports.
void* core_try_alloc(u64 size);
// Ends the run through the assertion report for `size` bytes that could not be had.
[[noreturn]] void core_out_of_memory(u64 size);
void core_free(void* block);
void* core_heap_alloc(u64 size);
void core_heap_free(void* block);
// Sized release; the size is informative only.
void core_release(void* block, u64 size);
void* placement_new(u64 size, void* address);

// {data, count, capacity}; all zero is a valid empty array.
template <class T> struct core_array {
    T* data;
    u32 count;
    u32 capacity;
};
static_assert(sizeof(core_array<u8>) == 16);
static_assert(offsetof(core_array<u8>, data) == 0);
static_assert(offsetof(core_array<u8>, count) == 8);
static_assert(offsetof(core_array<u8>, capacity) == 12);

// Element hooks. Containers construct, destroy and copy elements only through these, so element
// types that own memory (small_string, render_resource_entry) overload them beside their definition.
template <class T> inline void core_element_construct(T* element) {
    ::new ((void*)element) T();
}
template <class T> inline void core_element_destroy(T*) {}
template <class T> inline void core_element_assign(T* destination, const T* source) {
    if constexpr (std::is_trivially_copyable_v<T>) {
        std::memmove((void*)destination, (const void*)source, sizeof(T));
    } else {
        *destination = *source;
    }
}

// Growth rule: fourfold (8 from 0), or exactly `need` when that is still more.
inline u32 core_grow_capacity(u32 capacity, u32 need) {
    u64 grown = capacity == 0 ? 8 : (u64)capacity * 4;
    if (grown > 0xFFFFFFFFull) grown = 0xFFFFFFFFull;
    return grown < need ? need : (u32)grown;
}

template <class T> inline void array_init(core_array<T>* a) {
    a->data = nullptr;
    a->count = 0;
    a->capacity = 0;
}

// Releases the block; the elements own nothing.
template <class T> inline void array_free(core_array<T>* a) {
    core_free(a->data);
    array_init(a);
}

// Moves the elements in use into a new block of exactly `capacity` elements (bytewise; elements
// that own heap blocks hand them over).
template <class T> inline void core_array_reallocate(core_array<T>* a, u32 capacity) {
    T* block = (T*)core_alloc((u64)capacity * sizeof(T));
    if (a->count != 0) std::memcpy((void*)block, (const void*)a->data, (u64)a->count * sizeof(T));
    core_free(a->data);
    a->data = block;
    a->capacity = capacity;
}

// Makes room for `need` elements by the growth rule; capacities never shrink.
template <class T> inline void core_array_reserve(core_array<T>* a, u32 need) {
    if (need > a->capacity) core_array_reallocate(a, core_grow_capacity(a->capacity, need));
}

template <class T> inline void core_array_push(core_array<T>* a, const T* element) {
    if (a->count == a->capacity) {
        // The element may live inside the block that is about to move.
        const bool inside = a->data != nullptr && element >= a->data && element < a->data + a->count;
        const u64 index = inside ? (u64)(element - a->data) : 0;
        core_array_reserve(a, a->count + 1);
        if (inside) element = a->data + index;
    }
    T* slot = a->data + a->count;
    if constexpr (std::is_scalar_v<T>) {
        *slot = *element;
    } else {
        std::memset((void*)slot, 0, sizeof(T));
        core_element_assign(slot, element);
    }
    a->count++;
}

template <class T> inline void core_array_push(core_array<T>* a, const T& element) {
    core_array_push(a, &element);
}

// Appends [first, last); the range may lie inside the array itself.
template <class T> inline void core_array_push_range(core_array<T>* a, const T* first, const T* last) {
    if (last <= first) return;
    const u64 n = (u64)(last - first);
    const bool inside = a->data != nullptr && first >= a->data && first < a->data + a->count;
    const u64 index = inside ? (u64)(first - a->data) : 0;
    core_array_reserve(a, (u32)(a->count + n));
    if (inside) first = a->data + index;
    for (u64 i = 0; i < n; ++i) {
        T* slot = a->data + a->count + i;
        std::memset((void*)slot, 0, sizeof(T));
        core_element_assign(slot, first + i);
    }
    a->count += (u32)n;
}

template <class T> inline void core_array_swap(core_array<T>* a, core_array<T>* b) {
    core_array<T> t = *a;
    *a = *b;
    *b = t;
}

// Shrinking destroys the elements from n on and keeps the capacity; growing constructs empty ones.
template <class T> inline void core_array_resize(core_array<T>* a, u32 n) {
    if (n < a->count) {
        for (u32 i = n; i < a->count; ++i)
            core_element_destroy(a->data + i);
    } else if (n > a->count) {
        core_array_reserve(a, n);
        for (u32 i = a->count; i < n; ++i)
            core_element_construct(a->data + i);
    }
    a->count = n;
}

// Destroys every element, then releases the block and clears the header.
template <class T> inline void core_array_destroy(core_array<T>* a) {
    for (u32 i = 0; i < a->count; ++i)
        core_element_destroy(a->data + i);
    array_free(a);
}

// Byte count = ceil(bits / 8); added bytes get the fill byte; shrinking only lowers the count.
void bit_array_resize(core_array<u8>* a, u64 bits, u8 fill);

// Each inner block released, then the outer block.
template <class T> inline void array_of_arrays_destroy(core_array<core_array<T>>* a) {
    for (u32 i = 0; i < a->count; ++i)
        array_free(&a->data[i]);
    array_free(a);
}

// Inline room for N elements, then a u16 count; count 0xFFFF marks the heap form, whose
// core_array header then sits at the start of the inline storage. All zero is a valid empty vector.
constexpr u16 SMALL_VECTOR_HEAP = 0xFFFF;

template <class T, u32 N> struct small_vector {
    static_assert(N * sizeof(T) >= sizeof(core_array<T>), "inline room must hold the heap header");
    static_assert(N < SMALL_VECTOR_HEAP);
    union {
        T items[N];
        core_array<T> heap;
    };
    u16 count;
};
namespace small_vector_layout_ {
typedef small_vector<u16, 64> u16x64;
typedef small_vector<u8, 4096> u8x4096;
typedef small_vector<u64, 4> u64x4;
static_assert(offsetof(u16x64, count) == 128);
static_assert(sizeof(u16x64) == 136);
static_assert(offsetof(u8x4096, count) == 4096);
static_assert(offsetof(u64x4, count) == 32);
} // namespace small_vector_layout_

template <class T, u32 N> inline bool small_vector_is_heap(const small_vector<T, N>* v) {
    return v->count == SMALL_VECTOR_HEAP;
}
template <class T, u32 N> inline u32 small_vector_size(const small_vector<T, N>* v) {
    return small_vector_is_heap(v) ? v->heap.count : v->count;
}
template <class T, u32 N> inline T* small_vector_data(small_vector<T, N>* v) {
    return small_vector_is_heap(v) ? v->heap.data : v->items;
}
template <class T, u32 N> inline const T* small_vector_data(const small_vector<T, N>* v) {
    return small_vector_is_heap(v) ? v->heap.data : v->items;
}
template <class T, u32 N> inline u32 small_vector_capacity(const small_vector<T, N>* v) {
    return small_vector_is_heap(v) ? v->heap.capacity : N;
}

template <class T, u32 N> inline void small_vector_init(small_vector<T, N>* v) {
    std::memset((void*)v, 0, sizeof(*v));
}

// Moves the inline elements into a heap block of exactly `capacity` elements; the heap count is
// left 0 for the calling operation to set.
template <class T, u32 N> inline void small_vector_spill(small_vector<T, N>* v, u32 capacity) {
    const u32 n = v->count;
    T* block = (T*)core_alloc((u64)capacity * sizeof(T));
    if (n != 0) std::memcpy((void*)block, (const void*)v->items, (u64)n * sizeof(T));
    std::memset((void*)v->items, 0, sizeof(v->items));
    v->heap.data = block;
    v->heap.count = 0;
    v->heap.capacity = capacity;
    v->count = SMALL_VECTOR_HEAP;
}

// Makes room for `need` elements: spills exactly, or grows the heap block by the growth rule.
template <class T, u32 N> inline void small_vector_reserve(small_vector<T, N>* v, u32 need) {
    if (!small_vector_is_heap(v)) {
        if (need <= N) return;
        const u32 n = v->count;
        small_vector_spill(v, need);
        v->heap.count = n;
        return;
    }
    core_array_reserve(&v->heap, need);
}

template <class T, u32 N> inline void small_vector_push(small_vector<T, N>* v, const T* element) {
    const u32 n = small_vector_size(v);
    T* data = small_vector_data(v);
    // Spilling clears the inline storage: an inline source is copied out first.
    alignas(T) u8 copy[sizeof(T)];
    if (n == small_vector_capacity(v)) {
        const bool inside = element >= data && element < data + n;
        const u64 index = inside ? (u64)(element - data) : 0;
        if (inside && !small_vector_is_heap(v)) {
            std::memcpy(copy, (const void*)element, sizeof(T));
            element = (const T*)copy;
        }
        small_vector_reserve(v, n + 1);
        data = small_vector_data(v);
        if (inside && element != (const T*)copy) element = data + index;
    }
    T* slot = data + n;
    std::memset((void*)slot, 0, sizeof(T));
    core_element_assign(slot, element);
    if (small_vector_is_heap(v)) {
        v->heap.count = n + 1;
    } else {
        v->count = (u16)(n + 1);
    }
}

template <class T, u32 N> inline void small_vector_push(small_vector<T, N>* v, const T& element) {
    small_vector_push(v, &element);
}

template <class T, u32 N> inline void small_vector_set_size_(small_vector<T, N>* v, u32 n) {
    if (small_vector_is_heap(v)) {
        v->heap.count = n;
    } else {
        v->count = (u16)n;
    }
}

// Shrinking destroys the elements from n on; growing constructs empty ones (spilling when needed).
template <class T, u32 N> inline void small_vector_resize(small_vector<T, N>* v, u32 n) {
    const u32 count = small_vector_size(v);
    if (n < count) {
        T* data = small_vector_data(v);
        for (u32 i = n; i < count; ++i)
            core_element_destroy(data + i);
    } else if (n > count) {
        small_vector_reserve(v, n);
        T* data = small_vector_data(v);
        for (u32 i = count; i < n; ++i)
            core_element_construct(data + i);
    }
    small_vector_set_size_(v, n);
}

// Makes v hold copies of [first, first + n); the source may lie inside v's own storage.
template <class T, u32 N> inline void small_vector_assign(small_vector<T, N>* v, const T* first, u32 n) {
    u32 count = small_vector_size(v);
    T* data = small_vector_data(v);
    const bool inside = first >= data && first < data + small_vector_capacity(v);
    if (inside && first == data && n <= count) {
        // Already in place: only the tail goes.
        for (u32 i = n; i < count; ++i)
            core_element_destroy(data + i);
        small_vector_set_size_(v, n);
        return;
    }
    if (inside) {
        // Copy the source out first: assigning element by element could overwrite it.
        T* copy = (T*)core_alloc((u64)n * sizeof(T));
        for (u32 i = 0; i < n; ++i) {
            std::memset((void*)(copy + i), 0, sizeof(T));
            core_element_assign(copy + i, first + i);
        }
        small_vector_assign(v, copy, n);
        for (u32 i = 0; i < n; ++i)
            core_element_destroy(copy + i);
        core_free(copy);
        return;
    }
    if (n < count) {
        for (u32 i = n; i < count; ++i)
            core_element_destroy(data + i);
        small_vector_set_size_(v, n);
        count = n;
    } else if (n > count) {
        small_vector_reserve(v, n);
        data = small_vector_data(v);
        for (u32 i = count; i < n; ++i)
            std::memset((void*)(data + i), 0, sizeof(T));
        small_vector_set_size_(v, n);
    }
    for (u32 i = 0; i < n; ++i)
        core_element_assign(data + i, first + i);
}

template <class T, u32 N>
inline void small_vector_assign(small_vector<T, N>* v, const small_vector<T, N>* other) {
    if (v == other) return;
    small_vector_assign(v, small_vector_data(other), small_vector_size(other));
}

// Destroys the elements, releases a heap block and leaves the vector all zero.
template <class T, u32 N> inline void small_vector_destroy(small_vector<T, N>* v) {
    const u32 n = small_vector_size(v);
    T* data = small_vector_data(v);
    for (u32 i = 0; i < n; ++i)
        core_element_destroy(data + i);
    if (small_vector_is_heap(v)) core_free(v->heap.data);
    small_vector_init(v);
}

// Named instances: element size x inline capacity. Any element type of that size fits.
#define KM_SMALL_VECTOR_NAMED(op, size, n, suffix)                                                           \
    template <class T>                                                                                       \
    inline void small_vector_##op##_##size##x##n##suffix(small_vector<T, n>* v,                              \
                                                         u32 arg) requires(sizeof(T) == size) {              \
        small_vector_##op(v, arg);                                                                           \
    }

KM_SMALL_VECTOR_NAMED(spill, 1, 4096, )
KM_SMALL_VECTOR_NAMED(spill, 2, 64, )
KM_SMALL_VECTOR_NAMED(spill, 2, 128, )
KM_SMALL_VECTOR_NAMED(spill, 2, 256, )
KM_SMALL_VECTOR_NAMED(spill, 2, 512, )
KM_SMALL_VECTOR_NAMED(spill, 2, 1024, )
KM_SMALL_VECTOR_NAMED(spill, 8, 4, )
KM_SMALL_VECTOR_NAMED(spill, 8, 16, )
KM_SMALL_VECTOR_NAMED(spill, 12, 128, )
KM_SMALL_VECTOR_NAMED(spill, 12, 512, )
KM_SMALL_VECTOR_NAMED(spill, 16, 32, )
KM_SMALL_VECTOR_NAMED(spill, 16, 64, )
KM_SMALL_VECTOR_NAMED(spill, 16, 128, )
KM_SMALL_VECTOR_NAMED(spill, 16, 128, _b)
KM_SMALL_VECTOR_NAMED(spill, 16, 512, )
KM_SMALL_VECTOR_NAMED(spill, 32, 1024, )
KM_SMALL_VECTOR_NAMED(spill, 56, 256, )
KM_SMALL_VECTOR_NAMED(spill, 64, 256, )
KM_SMALL_VECTOR_NAMED(spill, 512, 256, )
#undef KM_SMALL_VECTOR_NAMED

#define KM_SMALL_VECTOR_NAMED_ASSIGN(size, n)                                                                \
    template <class T>                                                                                       \
    inline void small_vector_assign_##size##x##n(small_vector<T, n>* v,                                      \
                                                 const small_vector<T, n>* o) requires(sizeof(T) == size) {  \
        small_vector_assign(v, o);                                                                           \
    }
KM_SMALL_VECTOR_NAMED_ASSIGN(8, 32)
KM_SMALL_VECTOR_NAMED_ASSIGN(2, 128)
KM_SMALL_VECTOR_NAMED_ASSIGN(2, 256)
KM_SMALL_VECTOR_NAMED_ASSIGN(12, 128)
#undef KM_SMALL_VECTOR_NAMED_ASSIGN

#define KM_SMALL_VECTOR_NAMED_UNARY(op, size, n)                                                             \
    template <class T>                                                                                       \
    inline void small_vector_##op##_##size##x##n(small_vector<T, n>* v) requires(sizeof(T) == size) {        \
        small_vector_##op(v);                                                                                \
    }
KM_SMALL_VECTOR_NAMED_UNARY(init, 56, 256)
KM_SMALL_VECTOR_NAMED_UNARY(init, 2, 1024)
KM_SMALL_VECTOR_NAMED_UNARY(destroy, 2, 512)
KM_SMALL_VECTOR_NAMED_UNARY(destroy, 56, 256)
#undef KM_SMALL_VECTOR_NAMED_UNARY
