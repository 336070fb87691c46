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
// A block of count elements of `size` bytes, each a copy of the `size` bytes at `pattern`. A large
// block is a private mapping of a read-only template kept per pattern: a page is copied only when
// first written, so pages never written cost neither filling nor memory of their own. An all-zero
// pattern gives core_alloc_zeroed's block. Null as for core_alloc_zeroed.
void* core_alloc_filled(u64 count, u64 size, const void* pattern);
// Releases a block of core_alloc_zeroed or core_alloc_filled given the same count and size; null is
// ignored.
void core_free_zeroed(void* block, u64 count, u64 size);

// Storage of zeroed_vector and filled_vector: blocks from core_alloc_zeroed, or from
// core_alloc_filled with *Fill as the pattern.
template <class T, const T* Fill = nullptr> struct page_allocator {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "elements are left as the bytes of the block");
    using value_type = T;
    template <class U> struct rebind {
        using other = std::conditional_t<std::is_same_v<U, T>, page_allocator, page_allocator<U>>;
    };
    page_allocator() = default;
    template <class U, const U* F> page_allocator(const page_allocator<U, F>&) {}
    T* allocate(size_t n) {
        void* block =
            Fill != nullptr ? core_alloc_filled(n, sizeof(T), Fill) : core_alloc_zeroed(n, sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return (T*)block;
    }
    void deallocate(T* block, size_t n) { core_free_zeroed(block, n, sizeof(T)); }
    // New elements are left as they are: zero or the pattern in a fresh block. Elements a shrink
    // dropped come back with their old bytes when the vector grows again within its capacity.
    template <class U> void construct(U* p) { ::new ((void*)p) U; }
    template <class U, class... A> void construct(U* p, A&&... args) {
        ::new ((void*)p) U(std::forward<A>(args)...);
    }
    template <class U, const U* F> bool operator==(const page_allocator<U, F>&) const { return true; }
    template <class U, const U* F> bool operator!=(const page_allocator<U, F>&) const { return false; }
};

template <class T> using zeroed_vector = std::vector<T, page_allocator<T>>;
// A vector whose elements start as copies of *Fill without being written.
template <class T, const T* Fill> using filled_vector = std::vector<T, page_allocator<T, Fill>>;
