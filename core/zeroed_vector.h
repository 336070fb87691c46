// A std::vector whose elements start as zero bytes without being written: its storage comes from
// core_alloc_zeroed and resize() leaves new elements as they are, so a large array that is only
// partly used keeps the kernel's zero pages for the rest.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/array.h"

// A cleared block of count x size bytes: nothing is written, and a large block is fresh pages
// from the kernel (the heap would hand back and clear freed ones), so pages never touched stay
// the kernel's zero page. Null for 0 bytes, when the size overflows or when no memory is had.
void* core_alloc_zeroed(u64 count, u64 size);
// Releases a block of core_alloc_zeroed given the same count and size; null is ignored.
void core_free_zeroed(void* block, u64 count, u64 size);

template <class T> struct zero_page_allocator {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "elements are left as the zero bytes of the block");
    using value_type = T;
    zero_page_allocator() = default;
    template <class U> zero_page_allocator(const zero_page_allocator<U>&) {}
    T* allocate(size_t n) {
        void* block = core_alloc_zeroed(n, sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return (T*)block;
    }
    void deallocate(T* block, size_t n) { core_free_zeroed(block, n, sizeof(T)); }
    // New elements are left as they are: zero in a fresh block. Elements a shrink dropped come
    // back with their old bytes when the vector grows again within its capacity.
    template <class U> void construct(U* p) { ::new ((void*)p) U; }
    template <class U, class... A> void construct(U* p, A&&... args) {
        ::new ((void*)p) U(std::forward<A>(args)...);
    }
    template <class U> bool operator==(const zero_page_allocator<U>&) const { return true; }
    template <class U> bool operator!=(const zero_page_allocator<U>&) const { return false; }
};

template <class T> using zeroed_vector = std::vector<T, zero_page_allocator<T>>;
