// The engine's 20-byte string: the parts that may allocate.
#include "core/small_string.h"

#include <cstring>

#include "core/array.h"

// Heap blocks get one hidden byte behind their capacity, kept zero behind the bytes in use, so the
// text stays terminated even when a caller inserts bytes without a terminator.

static char* small_string_block(u32 capacity) {
    char* block = (char*)core_alloc((u64)capacity + 1);
    block[capacity] = 0;
    return block;
}

// Sets the bytes in use and keeps a zero behind them where the storage has room for it.
static void small_string_set_length(small_string* s, u32 length) {
    if (small_string_is_heap(s)) {
        s->heap.length = length;
        s->heap.data[length] = 0;
    } else {
        s->small.length = (u8)length;
        if (length < SMALL_STRING_INLINE) s->small.text[length] = 0;
    }
}

void small_string_reserve(small_string* s, u32 capacity) {
    if (small_string_is_heap(s)) {
        if (capacity <= s->heap.capacity) return;
        char* block = small_string_block(capacity);
        std::memcpy(block, s->heap.data, s->heap.length);
        core_free(s->heap.data);
        s->heap.data = block;
        s->heap.capacity = capacity;
        return;
    }
    const u32 length = s->small.length;
    char* block = small_string_block(capacity);
    std::memcpy(block, s->small.text, length < capacity ? length : capacity);
    std::memset(s->bytes, 0, sizeof(s->bytes));
    s->heap.data = block;
    s->heap.length = length;
    s->heap.capacity = capacity;
    s->small.length = SMALL_STRING_HEAP;
}

// Room for `need` bytes: leaves the inline form with an exact block, grows a heap block by the
// growth rule.
static void small_string_make_room(small_string* s, u32 need) {
    if (small_string_is_heap(s)) {
        if (need > s->heap.capacity) small_string_reserve(s, core_grow_capacity(s->heap.capacity, need));
    } else if (need > SMALL_STRING_INLINE) {
        small_string_reserve(s, need);
    }
}

small_string* small_string_init(small_string* s) {
    std::memset(s->bytes, 0, sizeof(s->bytes));
    s->small.length = 1;
    return s;
}

small_string* small_string_init_cstr(small_string* s, const char* text) {
    std::memset(s->bytes, 0, sizeof(s->bytes));
    small_string_assign_range(s, text, (u32)std::strlen(text) + 1);
    return s;
}

bool small_string_assign_range(small_string* s, const char* first, u32 length) {
    char* data = small_string_data(s);
    const u32 used = small_string_length(s);
    if (first == data && length <= used) {
        // The source is the content itself, or its front: nothing moves.
        if (length != used) small_string_set_length(s, length);
        return true;
    }
    const bool inside = first >= data && first < data + small_string_capacity(s);
    if (inside) {
        if (length <= small_string_capacity(s)) {
            std::memmove(data, first, length);
            small_string_set_length(s, length);
            return true;
        }
        // Cannot happen for a source that lies inside the storage; kept for safety.
        return false;
    }
    small_string_make_room(s, length);
    data = small_string_data(s);
    if (length != 0) std::memcpy(data, first, length);
    small_string_set_length(s, length);
    return true;
}

bool small_string_assign_slow_(small_string* s, const small_string* other) {
    if (s == other) return true;
    return small_string_assign_range(s, small_string_cstr(other), small_string_length(other));
}

bool small_string_insert(small_string* s, u32 position, const char* first, const char* last) {
    const u32 used = small_string_length(s);
    if (position > used) return false;
    if (last <= first) return true;
    const u64 n64 = (u64)(last - first);
    if (n64 + used > 0xFFFFFFFEull) return false;
    const u32 n = (u32)n64;
    char* data = small_string_data(s);
    char* copy = nullptr;
    if (first < data + small_string_capacity(s) && last > data) {
        // The source lies inside the string: take a copy, since the bytes move below.
        copy = (char*)core_alloc(n);
        std::memcpy(copy, first, n);
        first = copy;
    }
    small_string_make_room(s, used + n);
    data = small_string_data(s);
    std::memmove(data + position + n, data + position, used - position);
    std::memcpy(data + position, first, n);
    small_string_set_length(s, used + n);
    core_free(copy);
    return true;
}

bool small_string_append(small_string* s, const small_string* other) {
    const u32 n = small_string_length(other);
    const char* text = small_string_cstr(other);
    return small_string_insert(s, small_string_length(s), text, text + n);
}

small_string* small_string_concat(small_string* s, const char* text, const small_string* other) {
    small_string_init_cstr(s, text);
    small_string_truncate(s, small_string_length(s) - 1);
    small_string_append(s, other);
    return s;
}

void small_string_truncate(small_string* s, u32 length) {
    if (length < small_string_length(s)) small_string_set_length(s, length);
}

void small_string_destroy(small_string* s) {
    if (small_string_is_heap(s)) core_free(s->heap.data);
    std::memset(s->bytes, 0, sizeof(s->bytes));
}
