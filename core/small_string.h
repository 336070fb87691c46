// The engine's 20-byte string: up to 18 characters inline, longer texts in a heap block.
// Its layout crosses module boundaries (option values), so it is fixed here.
#pragma once

#include <cstddef>

#include "core/array.h"
#include "km_sys/types.h"

constexpr u8 SMALL_STRING_HEAP = 255;
constexpr u32 SMALL_STRING_INLINE = 19; // bytes of inline storage, terminator included

#pragma pack(push, 4)
struct small_string_heap_form {
    char* data;   // block from sys_malloc
    u32 length;   // bytes in use, terminator included
    u32 capacity; // size of the block
};
#pragma pack(pop)

struct small_string_inline_form {
    char text[SMALL_STRING_INLINE];
    u8 length; // bytes in use, terminator included; SMALL_STRING_HEAP marks the heap form
};

// All zero is the cleared state: inline, length 0, reads as the empty text.
struct small_string {
    union {
        small_string_inline_form small;
        small_string_heap_form heap;
        u8 bytes[20];
    };
};
static_assert(sizeof(small_string) == 20);
static_assert(alignof(small_string) == 4);
static_assert(offsetof(small_string_heap_form, length) == 8);
static_assert(offsetof(small_string_heap_form, capacity) == 12);
static_assert(offsetof(small_string_inline_form, length) == 19);

inline bool small_string_is_heap(const small_string* s) {
    return s->small.length == SMALL_STRING_HEAP;
}
// The text, always terminated.
inline const char* small_string_cstr(const small_string* s) {
    return small_string_is_heap(s) ? s->heap.data : s->small.text;
}
inline char* small_string_data(small_string* s) {
    return small_string_is_heap(s) ? s->heap.data : s->small.text;
}
// Bytes in use, terminator included (0 for the cleared state).
inline u32 small_string_length(const small_string* s) {
    return small_string_is_heap(s) ? s->heap.length : s->small.length;
}
// Characters: the length less the terminator.
inline u32 small_string_size(const small_string* s) {
    const u32 n = small_string_length(s);
    return n == 0 ? 0 : n - 1;
}
inline u32 small_string_capacity(const small_string* s) {
    return small_string_is_heap(s) ? s->heap.capacity : SMALL_STRING_INLINE;
}

small_string* small_string_init(small_string* s);
small_string* small_string_init_cstr(small_string* s, const char* text);
bool small_string_assign_slow_(small_string* s, const small_string* other);

// Replaces the content by other's bytes in use; other may be s itself or lie inside its storage.
inline bool small_string_assign(small_string* s, const small_string* other) {
    if (s == other) return true;
    if (!small_string_is_heap(s) && !small_string_is_heap(other)) {
        // Both inline: the whole record, length byte included (what lies behind the text is unused).
        __builtin_memmove(s->bytes, other->bytes, sizeof(s->bytes));
        return true;
    }
    return small_string_assign_slow_(s, other);
}

inline small_string* small_string_copy_construct(small_string* s, const small_string* other) {
    __builtin_memset(s->bytes, 0, sizeof(s->bytes));
    small_string_assign(s, other);
    return s;
}
// Replaces the content by the bytes [first, first + length) (terminator included by the caller).
bool small_string_assign_range(small_string* s, const char* first, u32 length);
// Moves an inline string into a heap block of exactly `capacity` bytes.
void small_string_reserve(small_string* s, u32 capacity);
// Inserts [first, last) at position (0 .. length); false and unchanged when position is outside.
bool small_string_insert(small_string* s, u32 position, const char* first, const char* last);
bool small_string_append(small_string* s, const small_string* other);
small_string* small_string_concat(small_string* s, const char* text, const small_string* other);
// Shortens the bytes in use to `length` (never grows); the form stays.
void small_string_truncate(small_string* s, u32 length);
void small_string_destroy(small_string* s);

// Element hooks of the containers (found by argument-dependent lookup).
inline void core_element_construct(small_string* s) {
    small_string_init(s);
}
inline void core_element_destroy(small_string* s) {
    small_string_destroy(s);
}
inline void core_element_assign(small_string* destination, const small_string* source) {
    small_string_assign(destination, source);
}

// Alias used elsewhere.
inline bool small_string_replace_range(small_string* s, u32 position, const char* first, const char* last) {
    return small_string_insert(s, position, first, last);
}

// Instances used by the core library itself.
typedef small_vector<small_string, 8> small_vector_str8;   // argument files read in one parse
typedef small_vector<small_string, 16> small_vector_str16; // typed option setters
