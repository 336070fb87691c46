// Modifiers, relations with their opinions, classifications and tag filters of game entities, read
// for tooltips and lists. The systems belong to the entity module; the world's property context
// says which ones a world has. The context carries no filter system, relation system or
// localization manager, so those calls answer false, none, a null relation or "NO_LOC" without
// calling out.
#include <cstdint>
#include <cstring>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/array.h"
#include "km_sys/format.h"
#include "km_sys/memory.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/base/property_value.h"

namespace {

using media_values::begin;
using media_values::set_single;

// The most records one classification lookup hands back.
constexpr u64 CLASSIFICATION_LOOKUP_LIMIT = 1024;
// Inline room for the affecting entities; more go to the heap.
constexpr u32 AFFECTED_INLINE = 128;
constexpr const char* NO_LOCALIZATION = "NO_LOC";

const world_property_context* context_of(const property_chain_call* call) {
    return (const world_property_context*)call->user_data;
}

u64 name_hash_argument(const property_chain_call* call, u32 i) {
    return property_value_to_name_hash(media_function_arg(call, i));
}

// An absent entity argument is entity 0 (no entity).
u16 entity_argument(const property_chain_call* call, u32 i, u32 world) {
    const property_value* v = media_function_arg(call, i);
    return v != nullptr ? property_value_get_entity(v, world) : 0;
}

// The chain's flag: the first payload byte of ARG(1), only when exactly two arguments are given.
u8 flag_argument(const property_chain_call* call) {
    return call->arg_count == 2 && call->args != nullptr ? (u8)(call->args[1].payload & 0xFF) : 0;
}

void set_bool(property_chain_call* call, bool b) {
    set_single(call, PROPERTY_BOOL, 0, b ? 1 : 0);
}

// A text the handler does not copy (owned by a system).
void set_text(property_chain_call* call, const char* text) {
    set_single(call, PROPERTY_TEXT, 0, (u64)(uintptr_t)text);
}

// The scratch from its first address aligned for `align`; its room in `room`, the bytes skipped in
// `skipped`. Null when not even that much is there.
u8* aligned_scratch(const property_chain_call* call, u64 align, u64* room, u64* skipped) {
    *room = 0;
    *skipped = 0;
    if (call->scratch == nullptr) return nullptr;
    const u64 offset = (align - (u64)(uintptr_t)call->scratch % align) % align;
    if (call->scratch_capacity < offset) return nullptr;
    *skipped = offset;
    *room = call->scratch_capacity - offset;
    return call->scratch + offset;
}

// A list result of `count` elements of `width` bytes laid out at `data` in the scratch: one element
// is copied inline as well. Returns the scratch bytes the elements take.
u64 set_list(property_chain_call* call, u16 type, u32 type_hash, const u8* data, u64 count, u64 width,
             u64 skipped) {
    property_value* r = call->result;
    *r = property_value{};
    r->type = type;
    r->type_hash = type_hash;
    r->count = (u16)count;
    if (count == 0) return 0;
    if (count == 1)
        std::memcpy(&r->payload, data, width);
    else
        r->payload = (u64)(uintptr_t)data;
    return skipped + count * width;
}

// Pointers to records as a list of typed pointers, cut to what the scratch holds.
u64 set_pointer_list(property_chain_call* call, u32 type_hash, const void* const* records, u64 count) {
    u64 room, skipped;
    u8* out = aligned_scratch(call, alignof(void*), &room, &skipped);
    if (out == nullptr) count = 0;
    if (count > room / sizeof(void*)) count = room / sizeof(void*);
    if (count > 0xFFFF) count = 0xFFFF;
    if (count != 0) std::memcpy(out, records, count * sizeof(void*));
    return set_list(call, PROPERTY_TYPED_POINTER, type_hash, out, count, sizeof(void*), skipped);
}

// The text a system function wrote into the scratch: it got one byte less than the scratch, so the
// terminator always fits. `length` is what the function reported.
u64 finish_text(property_chain_call* call, u64 length) {
    const u64 n = length < call->scratch_capacity - 1 ? length : call->scratch_capacity - 1;
    call->scratch[n] = 0;
    set_text(call, (const char*)call->scratch);
    return n + 1;
}

bool has_text_room(const property_chain_call* call) {
    return call->scratch != nullptr && call->scratch_capacity != 0;
}

// An empty text for a call that has nothing to say (no system behind it).
u64 empty_text(property_chain_call* call) {
    if (!has_text_room(call)) return 0;
    return finish_text(call, 0);
}

// The tag of a filter call: a KM_TAG record as it is, a text made into a name record; anything else
// is reported and gives the empty record.
const hashed_name* tag_argument(const property_chain_call* call, hashed_name* storage) {
    const property_value* v = media_function_arg(call, 0);
    if (v != nullptr && v->type == PROPERTY_TYPED_POINTER) {
        const hashed_name* tag =
            (const hashed_name*)property_value_get_typed_pointer(v, PROPERTY_TYPE_KM_TAG);
        if (tag != nullptr) return tag;
        return hashed_name_init(storage, nullptr);
    }
    return hashed_name_init(storage, v != nullptr ? property_value_get_string(v) : nullptr);
}

// A relation or opinion name from a text argument; anything else gives the empty record.
const hashed_name* name_argument(const property_chain_call* call, u32 i, hashed_name* storage) {
    const property_value* v = media_function_arg(call, i);
    return hashed_name_init(storage, v != nullptr ? property_value_get_string(v) : nullptr);
}

entity_component_system* modifiers_of(const world_property_context* context) {
    return context != nullptr ? context->modifiers : nullptr;
}

// What a function on an entity's modifiers starts from.
struct entity_modifiers {
    const world_property_context* context;
    entity_component_system* system;
    u16 entity;
};

// The result preset to none, the context's modifier system and the self entity; false when there is
// no system to ask or, for a text result, no scratch to write it in.
bool start_entity(property_chain_call* call, bool text, entity_modifiers* out) {
    if (!begin(call)) return false;
    out->context = context_of(call);
    out->system = modifiers_of(out->context);
    if (out->system == nullptr || (text && !has_text_room(call))) return false;
    out->entity = property_value_get_entity(&call->self, out->context->world);
    return true;
}

// The entry's value with the temporary changes of the entities affecting it taken out (16.16).
i32 value_without_affecting(entity_component_system* modifiers, u16 entity, u64 entry) {
    const u16* affecting = nullptr;
    const u64 count = g_entity_api.modifier_system_get_affected_by(modifiers, entity, &affecting);
    i32 value = 0;
    u8 flag = 1;
    g_entity_api.modifier_system_get_by_hash_temporary_change_affected_by(
        modifiers, entity, affecting, affecting != nullptr ? count : 0, 0, 0, &entry, 1, &value, &flag);
    return value;
}

// The entity's modifier tooltip; entries restrict it to those entries. Returns the text length.
u64 entity_tooltip(property_chain_call* call, entity_component_system* modifiers, u16 entity,
                   const u64* entries, u64 entry_count) {
    const u8 flag = flag_argument(call);
    const u8 given = entries != nullptr ? 1 : 0;
    modifier_tooltip_request request{};
    request.buffer = (char*)call->scratch;
    request.capacity = call->scratch_capacity - 1;
    request.entries = entries;
    request.entry_count = entry_count;
    request.flags[0] = given;
    request.flags[1] = flag;
    request.flags[2] = flag;
    request.flags[3] = given;
    const u64 length = g_entity_api.modifier_system_get_tooltip_for_entity(modifiers, entity, &request);
    return length < call->scratch_capacity - 1 ? length : call->scratch_capacity - 1;
}

u64 classifications(property_chain_call* call, bool locale_sorted) {
    if (!begin(call)) return 0;
    const world_property_context* context = context_of(call);
    if (context == nullptr || context->classification == nullptr) return 0;
    const u64 filter = property_value_to_u64(media_function_arg(call, 0));
    const void* const* list = nullptr;
    u64 count =
        locale_sorted
            ? g_entity_api.classification_component_system_get_classifications_with_filter_locale_sort(
                  context->classification, filter, &list)
            : g_entity_api.classification_component_system_get_classifications_with_filter(
                  context->classification, filter, &list);
    // The list stays the classification system's own: nothing is copied.
    if (list == nullptr) count = 0;
    if (count > 0xFFFF) count = 0xFFFF;
    property_value* r = call->result;
    *r = property_value{};
    r->type = PROPERTY_TYPED_POINTER;
    r->type_hash = PROPERTY_TYPE_CLASSIFICATION;
    r->count = (u16)count;
    if (count == 1)
        r->payload = (u64)(uintptr_t)list[0];
    else if (count > 1)
        r->payload = (u64)(uintptr_t)list;
    return 0;
}

// TAG of a record that begins with its name: the same address as a KM_TAG.
u64 retag(property_chain_call* call, u32 self_type) {
    if (!begin(call)) return 0;
    void* record = property_value_get_typed_pointer(&call->self, self_type);
    if (record != nullptr)
        set_single(call, PROPERTY_TYPED_POINTER, PROPERTY_TYPE_KM_TAG, (u64)(uintptr_t)record);
    return 0;
}

const relation_record* relation_self(const property_chain_call* call) {
    return (const relation_record*)property_value_get_typed_pointer(&call->self,
                                                                    PROPERTY_TYPE_RELATION_SINGLE);
}

} // namespace

u64 property_fn_MODIFIERS(property_chain_call* call) {
    entity_modifiers m;
    if (!start_entity(call, false, &m)) return 0;
    // At most 255 arguments: the inline room always suffices.
    u64 hashes[256];
    const u64 n = call->args != nullptr ? call->arg_count : 0;
    for (u64 i = 0; i < n; ++i)
        hashes[i] = property_value_to_name_hash(&call->args[i]);
    u64 room, skipped;
    u8* out = aligned_scratch(call, alignof(u64), &room, &skipped);
    const u64 capacity = out != nullptr ? room / sizeof(u64) : 0;
    u64 count = g_entity_api.modifier_system_get_entity_modifiers_with_classification(
        m.system, m.entity, hashes, n, 8, 1, capacity != 0 ? (u64*)out : nullptr, capacity);
    if (count > capacity) count = capacity;
    if (count > 0xFFFF) count = 0xFFFF;
    return set_list(call, PROPERTY_U64, 0, out, count, sizeof(u64), skipped);
}

u64 property_fn_MODIFIERS_WITH_LABEL(property_chain_call* call) {
    entity_modifiers m;
    if (!start_entity(call, false, &m)) return 0;
    const u64 label = name_hash_argument(call, 0);
    u64 room, skipped;
    u8* out = aligned_scratch(call, alignof(u64), &room, &skipped);
    u64 count =
        g_entity_api.modifier_system_get_entity_modifiers_with_label(m.system, m.entity, label, nullptr, 0);
    if (count != 0) {
        const u64 slots = count < 8 ? 8 : count;
        const void** records = (const void**)sys_malloc(slots * sizeof(void*));
        if (records == nullptr) {
            count = 0;
        } else {
            std::memset(records, 0, slots * sizeof(void*));
            u64 filled = g_entity_api.modifier_system_get_entity_modifiers_with_label(m.system, m.entity,
                                                                                      label, records, count);
            if (filled > count) filled = count;
            // The hashes go into the scratch as far as it holds them.
            const u64 capacity = out != nullptr ? room / sizeof(u64) : 0;
            u64 written = 0;
            for (u64 i = 0; i < filled && written < capacity && written < 0xFFFF; ++i) {
                if (records[i] == nullptr) continue;
                const u64 hash = ((const hashed_name*)records[i])->hash;
                std::memcpy(out + written * sizeof(u64), &hash, sizeof(hash));
                ++written;
            }
            count = written;
            sys_free(records);
        }
    }
    return set_list(call, PROPERTY_U64, 0, out, count, sizeof(u64), skipped);
}

u64 property_fn_MODIFIERS_WITH_CLASSIFICATION(property_chain_call* call) {
    if (!begin(call)) return 0;
    entity_component_system* modifiers = modifiers_of(context_of(call));
    if (modifiers == nullptr) return 0;
    const u64 classification = name_hash_argument(call, 0);
    const void* records[CLASSIFICATION_LOOKUP_LIMIT];
    u64 count = g_entity_api.modifier_system_get_modifiers_by_classification_hash(
        modifiers, classification, records, CLASSIFICATION_LOOKUP_LIMIT);
    if (count > CLASSIFICATION_LOOKUP_LIMIT) count = CLASSIFICATION_LOOKUP_LIMIT;
    return set_pointer_list(call, PROPERTY_TYPE_CLASSIFICATION, records, count);
}

u64 property_fn_MODIFIER_LIST(property_chain_call* call) {
    if (!begin(call)) return 0;
    entity_component_system* modifiers = modifiers_of(context_of(call));
    if (modifiers == nullptr) return 0;
    const void* records[256];
    u64 count = 0;
    const u64 n = call->args != nullptr ? call->arg_count : 0;
    // A call passes at most 255 names; the bound says so where the list is filled.
    for (u64 i = 0; i < n && count < sizeof(records) / sizeof(records[0]); ++i) {
        const void* record = g_entity_api.modifier_system_get_modifier_by_hash(
            modifiers, property_value_to_name_hash(&call->args[i]));
        if (record != nullptr) records[count++] = record;
    }
    return set_pointer_list(call, PROPERTY_TYPE_CLASSIFICATION, records, count);
}

u64 property_fn_MODIFIER_ENTRY_TOOLTIP(property_chain_call* call) {
    entity_modifiers m;
    if (!start_entity(call, true, &m)) return 0;
    const u64 entry = name_hash_argument(call, 0);
    u64 length = entity_tooltip(call, m.system, m.entity, &entry, 1);
    // The help text only with a localization manager to ask.
    const char* help = m.context->localization != nullptr
                           ? g_localization_api.localization_localization_manager_localize_safe_no_params(
                                 m.context->localization, "MODIFIER_HELP")
                           : nullptr;
    if (help != nullptr) {
        // "\n" and the help text, cut to the room that is left.
        char* end = (char*)call->scratch + length;
        const u64 room = call->scratch_capacity - 1 - length;
        const u64 help_length = std::strlen(help);
        if (room != 0) {
            end[0] = '\n';
            const u64 n = help_length < room - 1 ? help_length : room - 1;
            std::memcpy(end + 1, help, n);
            length += 1 + n;
        }
    }
    return finish_text(call, length);
}

u64 property_fn_MODIFIER_STR(property_chain_call* call) {
    entity_modifiers m;
    if (!start_entity(call, true, &m)) return 0;
    return finish_text(call, entity_tooltip(call, m.system, m.entity, nullptr, 0));
}

u64 property_fn_MODIFIER_VALUE(property_chain_call* call) {
    entity_modifiers m;
    if (!start_entity(call, true, &m)) return 0;
    const u64 length = g_entity_api.modifier_system_get_tooltip_for_entry_value_hash(
        m.system, (char*)call->scratch, call->scratch_capacity - 1, m.entity, name_hash_argument(call, 0));
    return finish_text(call, length);
}

u64 property_fn_MODIFIER_VALUE_WITHOUT_AFFECTING(property_chain_call* call) {
    entity_modifiers m;
    if (!start_entity(call, true, &m)) return 0;
    const i32 value = value_without_affecting(m.system, m.entity, name_hash_argument(call, 0));
    // Printed whole, then cut: the formatter would rather drop a conversion that does not fit.
    char text[128];
    const u64 length = sys_snprintf(text, sizeof(text) - 1, "%Ofp", (u64)(uintptr_t)&value);
    const u64 n = length < call->scratch_capacity - 1 ? length : call->scratch_capacity - 1;
    std::memcpy(call->scratch, text, n);
    return finish_text(call, n);
}

u64 property_fn_MODIFIER_GAMEFP_WITHOUT_AFFECTING(property_chain_call* call) {
    entity_modifiers m;
    if (!start_entity(call, false, &m)) return 0;
    const i32 value = value_without_affecting(m.system, m.entity, name_hash_argument(call, 0));
    set_single(call, PROPERTY_FIXED32, 0, (u32)value);
    return 0;
}

u64 property_fn_MODIFIER_GAMEFP(property_chain_call* call) {
    entity_modifiers m;
    if (!start_entity(call, false, &m)) return 0;
    const u64 entry = name_hash_argument(call, 0);
    i32 value = 0;
    i32 second = 0;
    g_entity_api.modifier_system_get_by_hash(m.system, &m.entity, 1, &entry, 1, &value, &second);
    set_single(call, PROPERTY_FIXED32, 0, (u32)value);
    return 0;
}

u64 property_fn_MODIFIER_TOOLTIP(property_chain_call* call) {
    if (!begin(call)) return 0;
    const world_property_context* context = context_of(call);
    entity_component_system* modifiers = modifiers_of(context);
    if (modifiers == nullptr || !has_text_room(call)) return 0;
    modifier_tooltip_time_request request{};
    request.system = modifiers;
    request.buffer = (char*)call->scratch;
    request.capacity = call->scratch_capacity - 1;
    request.entity = entity_argument(call, 0, context->world);
    request.modifier_hash = property_value_to_name_hash(&call->self);
    request.flag = flag_argument(call);
    g_entity_api.modifier_system_get_time(modifiers, &request.time);
    return finish_text(call, g_entity_api.modifier_system_get_tooltip_for_modifier_hash_with_time(&request));
}

u64 property_fn_MODIFIER_DESC_TOOLTIP(property_chain_call* call) {
    if (!begin(call)) return 0;
    entity_component_system* modifiers = modifiers_of(context_of(call));
    if (modifiers == nullptr || !has_text_room(call)) return 0;
    const u64 length = g_entity_api.modifier_system_get_tooltip_desc_for_modifier_hash(
        modifiers, (char*)call->scratch, call->scratch_capacity - 1,
        property_value_to_name_hash(&call->self));
    return finish_text(call, length);
}

u64 property_fn_MODIFIER_NAME(property_chain_call* call) {
    if (!begin(call)) return 0;
    const world_property_context* context = context_of(call);
    const u64 hash = property_value_get_u64(&call->self);
    const char* name = nullptr;
    if (context != nullptr && context->localization != nullptr)
        name = g_localization_api.localization_localization_manager_localize_hash_no_params(
            context->localization, hash);
    set_text(call, name != nullptr ? name : NO_LOCALIZATION);
    return 0;
}

u64 property_fn_MODIFIER_TAG(property_chain_call* call) {
    if (!begin(call)) return 0;
    entity_component_system* modifiers = modifiers_of(context_of(call));
    if (modifiers == nullptr) return 0;
    // The record begins with its name: the text is the record's own, not copied.
    const void* record =
        g_entity_api.modifier_system_get_modifier_by_hash(modifiers, property_value_get_u64(&call->self));
    if (record != nullptr) set_text(call, (const char*)record);
    return 0;
}

u64 property_fn_AFFECTED_BY(property_chain_call* call) {
    entity_modifiers m;
    if (!start_entity(call, false, &m)) return 0;
    const u32 world = m.context->world;
    const u16* affecting = nullptr;
    u64 count = g_entity_api.modifier_system_get_affected_by(m.system, m.entity, &affecting);
    if (affecting == nullptr) count = 0;
    if (count > 0xFFFF) count = 0xFFFF;

    small_vector<u16, AFFECTED_INLINE> ids;
    small_vector_init(&ids);
    small_vector_assign(&ids, affecting, (u32)count);
    // Leaving out: every occurrence of each listed id, the last element moved into its place.
    const property_value* leave_out = media_function_arg(call, 0);
    if (leave_out != nullptr && leave_out->type == PROPERTY_ENTITY && leave_out->type_hash == world) {
        for (u64 k = 0; k < leave_out->count; ++k) {
            property_value element;
            property_value_get_element(leave_out, &element, k);
            const u16 id = (u16)element.payload;
            u16* data = small_vector_data(&ids);
            u32 n = small_vector_size(&ids);
            for (u32 i = 0; i < n;) {
                if (data[i] == id) {
                    data[i] = data[n - 1];
                    --n;
                } else {
                    ++i;
                }
            }
            small_vector_resize(&ids, n);
        }
    }

    u64 room, skipped;
    u8* out = aligned_scratch(call, alignof(u16), &room, &skipped);
    u64 kept = small_vector_size(&ids);
    if (out == nullptr) kept = 0;
    if (kept > room / sizeof(u16)) kept = room / sizeof(u16);
    if (kept > 0xFFFF) kept = 0xFFFF;
    if (kept != 0) std::memcpy(out, small_vector_data(&ids), kept * sizeof(u16));
    small_vector_destroy(&ids);
    property_value_set_entities(call->result, (const u16*)out, world, kept);
    return kept != 0 ? skipped + kept * sizeof(u16) : 0;
}

u64 property_fn_RELATION(property_chain_call* call) {
    if (!begin(call)) return 0;
    const world_property_context* context = context_of(call);
    if (context == nullptr) return 0;
    // A null relation pointer whenever there is no relation, the system's absence included.
    set_single(call, PROPERTY_TYPED_POINTER, PROPERTY_TYPE_RELATION_SINGLE, 0);
    entity_component_system* relations = (entity_component_system*)context->relation;
    if (relations == nullptr) return 0;
    hashed_name name;
    name_argument(call, 0, &name);
    const u32 world = context->world;
    // Exactly three arguments name both entities; any other count pairs the self entity with ARG(1).
    const bool both_given = call->arg_count == 3;
    const u16 a =
        both_given ? entity_argument(call, 1, world) : property_value_get_entity(&call->self, world);
    const u16 b = entity_argument(call, both_given ? 2 : 1, world);
    const relation_record* relation =
        g_entity_api.relation_component_system_get_relation(relations, &name, a, b);
    call->result->payload = (u64)(uintptr_t)relation;
    return 0;
}

u64 property_fn_OPINION_TOOLTIP(property_chain_call* call) {
    if (!begin(call)) return 0;
    const world_property_context* context = context_of(call);
    if (context == nullptr) return 0;
    entity_component_system* relations = (entity_component_system*)context->relation;
    if (relations == nullptr) return empty_text(call);
    if (!has_text_room(call)) return 0;
    hashed_name name;
    name_argument(call, 0, &name);
    const property_value* flag_value = media_function_arg(call, 1);
    const u8 flag = flag_value != nullptr ? (u8)(flag_value->payload & 0xFF) : 0;
    const u32 world = context->world;
    // Exactly four arguments name both entities; any other count pairs the self entity with ARG(2).
    const bool both_given = call->arg_count == 4;
    const u16 a =
        both_given ? entity_argument(call, 2, world) : property_value_get_entity(&call->self, world);
    const u16 b = entity_argument(call, both_given ? 3 : 2, world);
    const u64 length = g_entity_api.relation_get_opinion_tooltip(relations, &name, a, b, (char*)call->scratch,
                                                                 call->scratch_capacity - 1, flag);
    return finish_text(call, length);
}

u64 property_fn_STATE(property_chain_call* call) {
    if (!begin(call)) return 0;
    const relation_record* relation = relation_self(call);
    if (relation != nullptr)
        set_single(call, PROPERTY_TYPED_POINTER, PROPERTY_TYPE_RELATION_STATE,
                   (u64)(uintptr_t)relation->state);
    return 0;
}

u64 property_fn_OPINION_DELTA(property_chain_call* call) {
    if (!begin(call)) return 0;
    const relation_record* relation = relation_self(call);
    if (relation != nullptr) set_single(call, PROPERTY_I64, 0, (u64)(i64)relation->opinion_delta);
    return 0;
}

u64 property_fn_OPINION_PERCENT(property_chain_call* call) {
    if (!begin(call)) return 0;
    const world_property_context* context = context_of(call);
    const relation_record* relation = relation_self(call);
    if (context == nullptr || context->key_values == nullptr || relation == nullptr) return 0;
    const relation_state_record* state = (const relation_state_record*)relation->state;
    property_value opinion{};
    g_entity_api.key_value_component_system_get_value(context->key_values, relation->holder,
                                                      relation->opinion_key, &opinion);
    const i64 value = property_value_get_i64(&opinion);
    // The range wraps as a 32-bit difference; an empty range (or no state) reads as 0.
    const i32 range = state != nullptr ? (i32)((u32)state->opinion_max - (u32)state->opinion_min) : 0;
    const f32 percent = range != 0 ? (f32)value / (f32)range : 0.0f;
    u32 bits;
    std::memcpy(&bits, &percent, sizeof(bits));
    set_single(call, PROPERTY_F32, 0, bits);
    return 0;
}

u64 property_fn_CLASSIFICATIONS(property_chain_call* call) {
    return classifications(call, false);
}

u64 property_fn_CLASSIFICATIONS_LOCALE_SORTED(property_chain_call* call) {
    return classifications(call, true);
}

u64 property_fn_TAG_CLASSIFICATION(property_chain_call* call) {
    return retag(call, PROPERTY_TYPE_CLASSIFICATION);
}

u64 property_fn_TAG_RELATION_STATE(property_chain_call* call) {
    return retag(call, PROPERTY_TYPE_RELATION_STATE);
}

u64 property_fn_FILTER_IS_ALLOWED(property_chain_call* call) {
    if (!begin(call)) return 0;
    const world_property_context* context = context_of(call);
    if (context == nullptr) return 0;
    entity_component_system* filters = (entity_component_system*)context->filter;
    if (filters == nullptr) {
        set_bool(call, false);
        return 0;
    }
    hashed_name storage;
    const hashed_name* tag = tag_argument(call, &storage);
    const u16 entity = property_value_get_entity(&call->self, context->world);
    set_bool(call, g_entity_api.filter_system_is_tag_allowed(filters, entity, tag) != 0);
    return 0;
}

u64 property_fn_FILTER_TOGGLE(property_chain_call* call) {
    if (!begin(call)) return 0;
    const world_property_context* context = context_of(call);
    if (context == nullptr || context->filter == nullptr) return 0;
    hashed_name storage;
    const hashed_name* tag = tag_argument(call, &storage);
    const u16 entity = property_value_get_entity(&call->self, context->world);
    g_entity_api.filter_system_toggle_filter((entity_component_system*)context->filter, entity, tag);
    return 0;
}

u64 property_fn_HAS_FILTER_COMPONENT(property_chain_call* call) {
    if (!begin(call)) return 0;
    const world_property_context* context = context_of(call);
    if (context == nullptr) return 0;
    entity_component_system* filters = (entity_component_system*)context->filter;
    const u16 entity = property_value_get_entity(&call->self, context->world);
    set_bool(call, filters != nullptr && g_entity_api.filter_system_has_component(filters, entity) != 0);
    return 0;
}
