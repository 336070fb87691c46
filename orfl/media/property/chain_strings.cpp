// FILTER, SORT, FOREACH, FOREACH_PROPERTY and EVAL: chains run per element of a list, or once.
#include "orfl/media/property/chain_strings.h"

#include <cstring>

#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/format.h"
#include "media/chain_compiler.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/ui_property.h"

namespace {

using media_values::none;

// The world's property context (user data of these functions): u32 world id at byte 0, the
// world's property system at byte 80.
constexpr u64 CONTEXT_PROPERTY_SYSTEM_OFFSET = 80;
// Scratch of a nested evaluation and the FOREACH join buffer.
constexpr u64 NESTED_SCRATCH = 4096;

// Reads the property system pointer held in the context, or null when the call has no user data.
property_component_system* system_of(const property_chain_call* call) {
    if (call->user_data == nullptr) return nullptr;
    property_component_system* ps;
    std::memcpy(&ps, (const u8*)call->user_data + CONTEXT_PROPERTY_SYSTEM_OFFSET, sizeof(ps));
    return ps;
}

u32 world_of(const property_chain_call* call) {
    u32 world = 0;
    // The world id, or 0 when there is no user data.
    if (call->user_data != nullptr) std::memcpy(&world, call->user_data, sizeof(world));
    return world;
}

// Argument i as plain text, or null (absent, another type, or no element).
const char* text_argument(const property_chain_call* call, u32 i) {
    if (i >= call->arg_count || call->args == nullptr) return nullptr;
    const property_value& v = call->args[i];
    if (v.type != PROPERTY_TEXT || v.type_hash != 0 || v.count == 0) return nullptr;
    // With one element the string pointer is held inline. With more, the payload points at an
    // array of string pointers and only the first is used.
    if (v.count == 1) return (const char*)(uintptr_t)v.payload;
    return ((const char* const*)(uintptr_t)v.payload)[0];
}

property_value element_of(const property_value& list, u64 index) {
    property_value out;
    property_value_get_element(&list, &out, index);
    return out;
}

// A list of `count` elements laid out at `data` (one element inline).
property_value list_value(u16 type, u32 type_hash, const u8* data, u64 count, u64 width) {
    property_value v{};
    v.type = type;
    v.type_hash = type_hash;
    // The count is stored as u16. For one element the value itself is copied into the payload (2
    // bytes for an entity id, 8 for a pointer); for zero elements the payload stays 0.
    v.count = (u16)count;
    if (count == 1) {
        std::memcpy(&v.payload, data, width);
    } else if (count > 1) {
        v.payload = (u64)(uintptr_t)data;
    }
    return v;
}

// Bytes an evaluation reports, never more than it was given.
u64 bounded(u64 bytes, u64 capacity) {
    // Keeps the running scratch offset at or below capacity, so capacity - used never wraps below
    // zero.
    return bytes < capacity ? bytes : capacity;
}

// Pairs an element with the key its chain produced; SORT orders entries by key and then writes out
// the elements.
struct sort_entry {
    property_value element;
    property_value key;
};

// The first element of a key read as the type `type` (zero when the key is of another type).
template <class T> T key_as(const property_value& v, u16 type) {
    // Only the first element is read: inline for a count of 1, through the pointer for more, and
    // as zero when that pointer is null.
    T out{};
    if (v.type != type || v.count == 0) return out;
    if (v.count == 1) {
        std::memcpy(&out, &v.payload, sizeof(T));
    } else if (v.payload != 0) {
        std::memcpy(&out, (const void*)(uintptr_t)v.payload, sizeof(T));
    }
    return out;
}

// a < b, both read by the type of a.
bool key_less(const property_value& a, const property_value& b) {
    // b is read with a's type, so a key b of another type counts as zero, or as the empty string
    // for text.
    const u16 t = a.type;
    switch (t) {
    case PROPERTY_ENTITY:
        return key_as<u16>(a, t) < key_as<u16>(b, t);
    case PROPERTY_U64:
        return key_as<u64>(a, t) < key_as<u64>(b, t);
    case PROPERTY_I64:
    case PROPERTY_FIXED64:
        return key_as<i64>(a, t) < key_as<i64>(b, t);
    case PROPERTY_F32:
        return key_as<f32>(a, t) < key_as<f32>(b, t);
    case PROPERTY_F64:
        return key_as<f64>(a, t) < key_as<f64>(b, t);
    case PROPERTY_FIXED32:
        return key_as<i32>(a, t) < key_as<i32>(b, t);
    case PROPERTY_BOOL:
        // For bool keys, only false < true holds.
        return key_as<u8>(a, t) == 0 && key_as<u8>(b, t) != 0;
    case PROPERTY_TEXT: {
        const char* x = key_as<const char*>(a, t);
        const char* y = key_as<const char*>(b, t);
        // Null strings compare as empty.
        return std::strcmp(x != nullptr ? x : "", y != nullptr ? y : "") < 0;
    }
    default:
        // Keys of other types never compare less, so their entries get no defined order.
        return false;
    }
}

void swap_entries(sort_entry* a, sort_entry* b) {
    const sort_entry t = *a;
    *a = *b;
    *b = t;
}

// Quicksort with the middle element as pivot: entries whose "key < pivot" equals `ascending` go in
// front of it. The smaller side recurses, the larger loops, so the depth stays logarithmic.
void sort_entries(sort_entry* e, u64 n, bool ascending) {
    while (n > 1) {
        // The middle element moves to slot 0 as the pivot; store counts the entries placed in
        // front of it.
        swap_entries(&e[0], &e[(n - 1) / 2]);
        u64 store = 0;
        for (u64 i = 1; i < n; ++i)
            if (key_less(e[i].key, e[0].key) == ascending) swap_entries(&e[++store], &e[i]);
        // Moves the pivot into its final slot. Trace for ascending keys 3,1,2: pivot 1 stays at
        // slot 0, then the loop continues on 3,2, whose pivot 3 swaps with 2, giving 1,2,3.
        swap_entries(&e[0], &e[store]);
        const u64 front = store, back = n - store - 1;
        if (front < back) {
            sort_entries(e, front, ascending);
            e += store + 1;
            n = back;
        } else {
            sort_entries(e + store + 1, back, ascending);
            n = front;
        }
    }
}

} // namespace

u64 property_fn_FILTER(property_chain_call* call) {
    const property_value self = call->self;
    u64 width = 0;
    // Only entity, typed pointer and text lists can be filtered; for other types the result is
    // left untouched.
    if (self.type == PROPERTY_ENTITY) width = 2;
    if (self.type == PROPERTY_TYPED_POINTER || self.type == PROPERTY_TEXT) width = 8;
    if (width == 0) return 0;
    // room is how many kept elements fit in the scratch: 100 bytes hold 50 entity ids.
    const u64 room = call->scratch != nullptr ? call->scratch_capacity / width : 0;
    const u32 type_hash = self.type == PROPERTY_TEXT ? 0 : self.type_hash;
    property_component_system* ps = system_of(call);
    chain_bytes compiled;
    small_vector_init(&compiled);
    const char* text = text_argument(call, 0);
    const u8* header = ps != nullptr && text != nullptr ? property_chain_compile(text, &compiled) : nullptr;
    u64 kept = 0;
    if (header != nullptr) {
        const void* record = chain_header_record(header, 0, small_vector_size(&compiled));
        // Arguments after the chain are passed on to it.
        const property_value* args = call->arg_count > 1 ? call->args + 1 : nullptr;
        const u64 arg_count = call->arg_count > 1 ? call->arg_count - 1u : 0;
        // Each evaluation gets its own stack scratch, so nested results do not overwrite the kept
        // elements in call->scratch.
        alignas(16) u8 nested[NESTED_SCRATCH];
        for (u64 i = 0; i < self.count && kept < room; ++i) {
            const property_value element = element_of(self, i);
            // A typeless element marks the end of the list.
            if (element.type == 0) break;
            property_value result{};
            g_entity_api.property_component_system_evaluate_chain_args(ps, record, &element, &result, args,
                                                                       arg_count, nested, sizeof(nested));
            // An element is kept when the low byte of its chain's result is nonzero. The loop also
            // stops once the scratch is full, dropping any later matches.
            if ((u8)result.payload == 0) continue;
            std::memcpy(call->scratch + kept * width, &element.payload, width);
            ++kept;
        }
    }
    small_vector_destroy(&compiled);
    // No chain (or none that compiles) keeps nothing: the empty list.
    *call->result = list_value(self.type, type_hash, call->scratch, kept, width);
    // Returns the bytes of scratch the kept list occupies.
    return kept * width;
}

u64 property_fn_SORT(property_chain_call* call) {
    const property_value self = call->self;
    property_component_system* ps = system_of(call);
    const char* text = text_argument(call, 0);
    // k chain arguments follow k itself; a k past the arguments given takes those there are.
    u64 k = call->arg_count > 1 ? property_value_to_u64(&call->args[1]) : 0;
    const u64 available = call->arg_count > 2 ? call->arg_count - 2u : 0;
    if (k > available) k = available;
    bool ascending = true;
    // The order flag follows the k chain arguments. With arg_count 4 and a k of 5, k becomes 2 and
    // no argument is left for the flag, so the order is ascending.
    if (call->arg_count > k + 2) ascending = (u8)call->args[k + 2].payload != 0;

    small_vector<sort_entry, 1024> entries;
    small_vector_init(&entries);
    u64 used = 0;
    const u64 capacity = call->scratch != nullptr ? call->scratch_capacity : 0;
    for (u64 i = 0; i < self.count; ++i) {
        sort_entry entry{};
        entry.element = element_of(self, i);
        if (entry.element.type == 0) break;
        if (ps != nullptr && text != nullptr) {
            // Each key is evaluated into the scratch after the earlier keys' data, so one key's
            // data is not overwritten by the next.
            const u64 bytes = g_entity_api.property_component_system_evaluate_chain_string_args(
                ps, text, &entry.element, &entry.key, k != 0 ? call->args + 2 : nullptr, k,
                capacity > used ? call->scratch + used : nullptr, capacity - used);
            used += bounded(bytes, capacity - used);
        }
        small_vector_push(&entries, &entry);
    }
    sort_entry* sorted = small_vector_data(&entries);
    const u64 n = small_vector_size(&entries);
    sort_entries(sorted, n, ascending);

    u64 width = 0;
    if (self.type == PROPERTY_ENTITY) width = 2;
    if (self.type == PROPERTY_TYPED_POINTER) width = 8;
    // A list of another type, text included, gets none even though its keys were evaluated and
    // sorted.
    if (width == 0) {
        small_vector_destroy(&entries);
        *call->result = none();
        return 0;
    }
    // The sorted list goes behind the keys' data; what does not fit is left off.
    const u64 fits = (capacity - used) / width;
    // For example, 20 bytes left after the keys at width 8 fit 2 elements, so a list of 5 comes
    // back as its first 2 sorted elements.
    const u64 m = n < fits ? n : fits;
    u8* list = call->scratch != nullptr ? call->scratch + used : nullptr;
    for (u64 i = 0; i < m; ++i)
        std::memcpy(list + i * width, &sorted[i].element.payload, width);
    small_vector_destroy(&entries);
    *call->result = list_value(self.type, self.type_hash, list, m, width);
    // Both the keys' data and the list are claimed from scratch.
    return used + m * width;
}

u64 property_fn_FOREACH(property_chain_call* call) {
    const property_value self = call->self;
    property_component_system* ps = system_of(call);
    const char* text = text_argument(call, 0);
    // Only entity lists of this context's world are joined; anything else, or no scratch, gives
    // none.
    if (self.type != PROPERTY_ENTITY || self.type_hash != world_of(call) || call->scratch == nullptr ||
        call->scratch_capacity == 0) {
        *call->result = none();
        return 0;
    }
    char joined[NESTED_SCRATCH];
    u64 length = 0;
    for (u64 i = 0; i < self.count; ++i) {
        const property_value element = element_of(self, i);
        property_value result{};
        // An element whose chain does not yield one plain text contributes an empty line.
        const char* part = "";
        if (ps != nullptr && text != nullptr) {
            g_entity_api.property_component_system_evaluate_chain_string(
                ps, text, &element, &result, (char*)call->scratch, call->scratch_capacity);
            if (result.type == PROPERTY_TEXT && result.type_hash == 0 && result.count == 1 &&
                result.payload != 0)
                part = (const char*)(uintptr_t)result.payload;
        }
        // The formatter leaves no terminator when it fills the room: one byte is kept for it.
        length += sys_snprintf(joined + length, sizeof(joined) - 1 - length, i == 0 ? "%s" : "\n%s", part);
        joined[length] = 0;
    }
    // The joined text is copied back into the scratch, cut to capacity - 1 bytes plus the
    // terminator. Parts "a" and "b" give "a\nb" and a return of 4.
    const u64 n = length < call->scratch_capacity - 1 ? length : call->scratch_capacity - 1;
    std::memcpy(call->scratch, joined, n);
    call->scratch[n] = 0;
    property_value v{};
    v.type = PROPERTY_TEXT;
    v.count = 1;
    v.payload = (u64)(uintptr_t)call->scratch;
    *call->result = v;
    return n + 1;
}

// Runs the chain on each element for its effects only. The results are dropped and the answer is
// none.
u64 property_fn_FOREACH_PROPERTY(property_chain_call* call) {
    const property_value self = call->self;
    property_component_system* ps = system_of(call);
    const char* text = text_argument(call, 0);
    chain_bytes compiled;
    small_vector_init(&compiled);
    const u8* header = ps != nullptr && text != nullptr ? property_chain_compile(text, &compiled) : nullptr;
    if (header != nullptr) {
        const void* record = chain_header_record(header, 0, small_vector_size(&compiled));
        const property_value* args = call->arg_count > 1 ? call->args + 1 : nullptr;
        const u64 arg_count = call->arg_count > 1 ? call->arg_count - 1u : 0;
        for (u64 i = 0; i < self.count; ++i) {
            const property_value element = element_of(self, i);
            if (element.type == 0) break;
            property_value dropped{};
            g_entity_api.property_component_system_evaluate_chain_args(
                ps, record, &element, &dropped, args, arg_count, call->scratch, call->scratch_capacity);
        }
    }
    small_vector_destroy(&compiled);
    *call->result = none();
    // Nothing stays claimed in the scratch, since the results were dropped.
    return 0;
}

u64 property_fn_EVAL(property_chain_call* call) {
    property_component_system* ps = system_of(call);
    // A second argument that is not NONE replaces self as the value the chain runs on; arguments
    // from the third on go to the chain.
    const property_value self =
        call->arg_count >= 2 && call->args[1].type != PROPERTY_NONE ? call->args[1] : call->self;
    const property_value* args = call->arg_count >= 3 ? call->args + 2 : nullptr;
    const u64 arg_count = call->arg_count >= 3 ? call->arg_count - 2u : 0;
    const u64 capacity = call->scratch != nullptr ? call->scratch_capacity : 0;
    *call->result = none();
    // Without a property system or a chain argument, the result stays none.
    if (ps == nullptr || call->arg_count == 0) return 0;
    const char* text = text_argument(call, 0);
    // A nonempty text chain is run from its string. Otherwise argument 0 may be an already
    // compiled chain header.
    if (text != nullptr && text[0] != 0) {
        return bounded(g_entity_api.property_component_system_evaluate_chain_string_args(
                           ps, text, &self, call->result, args, arg_count, call->scratch, capacity),
                       capacity);
    }
    const property_value& chain = call->args[0];
    if (chain.type == PROPERTY_TYPED_POINTER && chain.type_hash == PROPERTY_CHAIN_HEADER_TYPE_HASH &&
        chain.count == 1 && chain.payload != 0) {
        const void* record = chain_header_record((const void*)(uintptr_t)chain.payload, 0, 0);
        // A header without a record leaves the result none.
        if (record == nullptr) return 0;
        return bounded(g_entity_api.property_component_system_evaluate_chain_args(
                           ps, record, &self, call->result, args, arg_count, call->scratch, capacity),
                       capacity);
    }
    return 0;
}
