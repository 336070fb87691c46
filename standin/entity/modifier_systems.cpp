// The modifier, classification, relation and filter systems, as tables that tests script: modifiers
// with their classifications, labels and texts; the entities' modifiers, entry values, affecting
// entities and tooltips; classifications by filter bits; relations with their states; tag filters.
// Texts are written as the engine's formatter writes them: at most the capacity, terminated only
// when there is room. A null system answers null, 0 or false.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

namespace {

// Null hashes to 0 rather than reaching strlen.
u64 text_hash(const char* text) {
    return text != nullptr ? km_hash(text, std::strlen(text)) : 0;
}

hashed_name name_of(const char* text) {
    hashed_name name;
    std::memset(&name, 0, sizeof(name));
    if (text == nullptr) return name;
    const u64 length = std::strlen(text);
    // A name longer than the buffer is cut to one byte short of it, keeping a zero from the memset
    // as its terminator, while the hash below still covers the full text.
    std::memcpy(name.name, text, std::min<u64>(length, sizeof(name.name) - 1));
    name.hash = km_hash(text, length);
    return name;
}

// Copies at most capacity bytes and returns the count copied, not counting a terminator: "hello"
// into capacity 5 gives five bytes and no zero; into capacity 8 it gives "hello" plus a zero and
// returns 5.
u64 write_text(char* buffer, u64 capacity, const std::string& text) {
    if (buffer == nullptr) return 0;
    const u64 n = std::min<u64>(text.size(), capacity);
    std::memcpy(buffer, text.data(), n);
    if (n < capacity) buffer[n] = 0;
    return n;
}

// A null record gives a null state, which makes each caller below return its empty answer.
template <class T> T* state_of(const void* record) {
    return record != nullptr ? (T*)((const entity_component_system*)record)->context : nullptr;
}

} // namespace

// ---- modifiers ----

struct standin_modifier_tables {
    // Test-defined data of one modifier; its name and hash live in the records entry at the same
    // index.
    struct modifier {
        u64 label;
        std::vector<u64> classifications;
        std::string tooltip;
        std::string description;
    };
    struct entry {
        i32 value = 0;
        i32 without_affecting = 0;
        std::string text;
    };
    // std::deque keeps existing elements' addresses when pushing at the back, so pointers returned
    // by the define hook and the lookups stay valid as more modifiers are defined.
    std::deque<hashed_name> records; // what callers get: stable addresses
    std::vector<modifier> modifiers; // beside records, same index
    // Per entity, the hashes of the modifiers given to it, in giving order with repeats kept; a
    // hash with no definition is skipped by the lookups.
    std::map<u16, std::vector<u64>> given;
    // Per (entity, entry hash): the values read by get_by_hash and the temporary-change call, and
    // the entry tooltip. Lookups use operator[], so an unset pair creates a zeroed entry and reads
    // as 0 with an empty text.
    std::map<std::pair<u16, u64>, entry> entries;
    std::map<u16, std::string> tooltips;
    // Per entity, the ids handed out by get_affected_by, which returns a pointer into this vector.
    std::map<u16, std::vector<u16>> affecting;
    // Starts at 1000 and is advanced before each read, so the first get_time reports 1001.
    u64 clock = 1000;
    // Records what the calls received, for tests to read back through
    // standin_entity_modifier_calls.
    standin_modifier_calls calls{};

    // Linear search in definition order; the first modifier with the hash wins, and -1 means none.
    i64 find(u64 hash) const {
        for (u64 i = 0; i < records.size(); ++i)
            if (records[i].hash == hash) return (i64)i;
        return -1;
    }
    // True when any of the modifier's classifications equals any of the given hashes; an empty
    // list or a count of 0 gives false.
    bool classified(u64 index, const u64* hashes, u64 count) const {
        for (const u64 c : modifiers[index].classifications)
            for (u64 i = 0; i < count; ++i)
                if (hashes[i] == c) return true;
        return false;
    }
};

standin_modifier_tables* standin_modifier_tables_make() {
    return new standin_modifier_tables();
}

void standin_modifier_tables_release(standin_modifier_tables* tables) {
    delete tables;
}

namespace {

// Every modifier lookup goes through here, so calls.calls counts each one, including those that
// then find nothing.
standin_modifier_tables* tables_called(const void* record) {
    standin_modifier_tables* t = standin_modifier_tables_of(record);
    if (t != nullptr) t->calls.calls++;
    return t;
}

} // namespace

// Returns the number written, stopping at capacity, unlike the label and classification lookups
// which count past it; with a null out it breaks at the first match and returns 0. stride and flag
// are only recorded, not used in the search.
KM_EXPORT u64 modifier_system_get_entity_modifiers_with_classification(entity_component_system* record,
                                                                       u16 entity, const u64* classifications,
                                                                       u64 count, u64 stride, u64 flag,
                                                                       u64* out, u64 capacity) {
    standin_modifier_tables* t = tables_called(record);
    if (t == nullptr) return 0;
    t->calls.classification_stride = stride;
    t->calls.classification_flag = flag;
    u64 n = 0;
    // operator[] leaves an empty list behind for an entity that had none.
    for (const u64 hash : t->given[entity]) {
        const i64 i = t->find(hash);
        if (i < 0 || !t->classified((u64)i, classifications, count)) continue;
        if (n == capacity || out == nullptr) break;
        out[n++] = hash;
    }
    return n;
}

// The number of matches; with a buffer, pointers to the first `capacity` of them.
KM_EXPORT u64 modifier_system_get_entity_modifiers_with_label(entity_component_system* record, u16 entity,
                                                              u64 label, const void** out, u64 capacity) {
    standin_modifier_tables* t = tables_called(record);
    if (t == nullptr) return 0;
    u64 n = 0;
    for (const u64 hash : t->given[entity]) {
        const i64 i = t->find(hash);
        if (i < 0 || t->modifiers[(u64)i].label != label) continue;
        // Pointers go to the records entries, so callers see hashed_name values; counting goes on
        // past capacity, so 5 matches with capacity 2 write 2 and return 5.
        if (out != nullptr && n < capacity) out[n] = &t->records[(u64)i];
        ++n;
    }
    return n;
}

// The number of modifiers of the classification, which may exceed the capacity; the first
// `capacity` of them are written.
KM_EXPORT u64 modifier_system_get_modifiers_by_classification_hash(entity_component_system* record, u64 hash,
                                                                   const void** out, u64 capacity) {
    standin_modifier_tables* t = tables_called(record);
    if (t == nullptr) return 0;
    u64 n = 0;
    // Scans every defined modifier in definition order, not any entity's list.
    for (u64 i = 0; i < t->records.size(); ++i) {
        if (!t->classified(i, &hash, 1)) continue;
        if (out != nullptr && n < capacity) out[n] = &t->records[i];
        ++n;
    }
    return n;
}

KM_EXPORT const void* modifier_system_get_modifier_by_hash(entity_component_system* record, u64 hash) {
    standin_modifier_tables* t = tables_called(record);
    if (t == nullptr) return nullptr;
    const i64 i = t->find(hash);
    return i < 0 ? nullptr : &t->records[(u64)i];
}

KM_EXPORT u64 modifier_system_get_tooltip_for_entity(entity_component_system* record, u16 entity,
                                                     const modifier_tooltip_request* request) {
    standin_modifier_tables* t = tables_called(record);
    if (t == nullptr || request == nullptr) return 0;
    // The whole request is kept, then up to 4 of its entries are copied into a zeroed array, so
    // unused slots read as zero.
    t->calls.tooltip = *request;
    t->calls.tooltip_entity = entity;
    std::memset(t->calls.tooltip_entries, 0, sizeof(t->calls.tooltip_entries));
    for (u64 i = 0; request->entries != nullptr && i < request->entry_count && i < 4; ++i)
        t->calls.tooltip_entries[i] = request->entries[i];
    // An entity with no tooltip set gets an empty text: 0 is returned and, if capacity is above 0,
    // a lone zero is written.
    return write_text(request->buffer, request->capacity, t->tooltips[entity]);
}

KM_EXPORT u64 modifier_system_get_tooltip_for_entry_value_hash(entity_component_system* record, char* buffer,
                                                               u64 capacity, u16 entity, u64 entry) {
    standin_modifier_tables* t = tables_called(record);
    if (t == nullptr) return 0;
    // An unset pair yields an empty text through the zeroed entry operator[] creates.
    return write_text(buffer, capacity, t->entries[{entity, entry}].text);
}

KM_EXPORT u64 modifier_system_get_affected_by(entity_component_system* record, u16 entity, const u16** out) {
    standin_modifier_tables* t = tables_called(record);
    *out = nullptr;
    if (t == nullptr) return 0;
    // The pointer stays valid until this entity's list is replaced through
    // standin_entity_modifier_entity.
    const std::vector<u16>& ids = t->affecting[entity];
    *out = ids.data();
    return ids.size();
}

KM_EXPORT void modifier_system_get_by_hash_temporary_change_affected_by(entity_component_system* record,
                                                                        u16 entity, const u16* affecting,
                                                                        u64 affecting_count, u64, u64,
                                                                        const u64* entries, u64, i32* out,
                                                                        u8* flag) {
    standin_modifier_tables* t = tables_called(record);
    *out = 0;
    if (t == nullptr) return;
    t->calls.affecting_count = affecting_count;
    // Only the first 8 affecting ids are recorded while the full count is kept; the reported value
    // depends only on the entity and the first entry hash, not on the affecting ids.
    for (u64 i = 0; i < affecting_count && i < 8; ++i)
        t->calls.affecting[i] = affecting[i];
    // A null flag is recorded as 0.
    t->calls.temporary_flag = flag != nullptr ? *flag : 0;
    *out = t->entries[{entity, entries[0]}].without_affecting;
}

KM_EXPORT void modifier_system_get_by_hash(entity_component_system* record, const u16* entities, u64,
                                           const u64* entries, u64, i32* out, i32* second) {
    standin_modifier_tables* t = tables_called(record);
    *out = 0;
    // second is only ever zeroed; the answer comes from the first entity and first entry hash
    // alone.
    if (second != nullptr) *second = 0;
    if (t == nullptr) return;
    *out = t->entries[{entities[0], entries[0]}].value;
}

// Each reading of the clock is one tick later.
KM_EXPORT void modifier_system_get_time(entity_component_system* record, u64* out) {
    standin_modifier_tables* t = tables_called(record);
    *out = 0;
    if (t == nullptr) return;
    *out = ++t->clock;
    t->calls.time = *out;
}

KM_EXPORT u64
modifier_system_get_tooltip_for_modifier_hash_with_time(const modifier_tooltip_time_request* request) {
    // The system record travels inside the request, so a null request and a null system both
    // answer 0.
    standin_modifier_tables* t = request != nullptr ? tables_called(request->system) : nullptr;
    if (t == nullptr) return 0;
    t->calls.timed = *request;
    const i64 i = t->find(request->modifier_hash);
    // An unknown modifier hash writes an empty text.
    return write_text(request->buffer, request->capacity,
                      i < 0 ? std::string() : t->modifiers[(u64)i].tooltip);
}

KM_EXPORT u64 modifier_system_get_tooltip_desc_for_modifier_hash(entity_component_system* record,
                                                                 char* buffer, u64 capacity, u64 hash) {
    standin_modifier_tables* t = tables_called(record);
    if (t == nullptr) return 0;
    const i64 i = t->find(hash);
    return write_text(buffer, capacity, i < 0 ? std::string() : t->modifiers[(u64)i].description);
}

// ---- classifications ----

struct classification_state {
    // Names in add order, with addresses kept stable by the deque; bits holds each
    // classification's filter bits at the same index.
    std::deque<hashed_name> records;
    std::vector<u64> bits;
    // Each (filter, sorted) pair owns its array, which is rebuilt on every call, so an array
    // handed out stays valid until the same filter and sort mode are asked for again.
    std::map<std::pair<u64, bool>, std::vector<const void*>> lists; // per filter, kept for the caller
};

KM_EXPORT void classification_component_system_create(const void*, entity_component_system* out) {
    entity_standin::create_record(out, "CLASSIFICATION_SYSTEM", [] { return new classification_state(); });
}

KM_EXPORT void classification_component_system_destroy(entity_component_system* record) {
    delete state_of<classification_state>(record);
    record->context = nullptr;
}

namespace {

u64 classifications_with_filter(entity_component_system* record, u64 filter, bool sorted,
                                const void* const** out) {
    classification_state* s = state_of<classification_state>(record);
    *out = nullptr;
    if (s == nullptr) return 0;
    std::vector<const void*>& list = s->lists[{filter, sorted}];
    list.clear();
    for (u64 i = 0; i < s->records.size(); ++i)
        if (filter == 0 || (s->bits[i] & filter) != 0) list.push_back(&s->records[i]);
    // stable_sort keeps add order among equal names; names compare by strcmp byte order.
    if (sorted)
        std::stable_sort(list.begin(), list.end(), [](const void* a, const void* b) {
            // The cast holds because every pointer in the list was taken from records, whose
            // elements are hashed_name.
            return std::strcmp(((const hashed_name*)a)->name, ((const hashed_name*)b)->name) < 0;
        });
    *out = list.data();
    return list.size();
}

} // namespace

KM_EXPORT u64 classification_component_system_get_classifications_with_filter(entity_component_system* record,
                                                                              u64 filter,
                                                                              const void* const** out) {
    return classifications_with_filter(record, filter, false, out);
}

KM_EXPORT u64 classification_component_system_get_classifications_with_filter_locale_sort(
    entity_component_system* record, u64 filter, const void* const** out) {
    return classifications_with_filter(record, filter, true, out);
}

// ---- relations ----

struct relation_state {
    struct relation {
        u64 name;
        u16 a;
        u16 b;
        relation_record record;
    };
    // Deques, so the relation records and states handed out by the add hooks keep their addresses
    // as more are added.
    std::deque<relation> relations;
    std::deque<relation_state_record> states;
    std::string opinion_text;
    // The last query's name hash, entity pair and flag, read back by standin_entity_relation_last.
    standin_relation_call last{};
};

KM_EXPORT void relation_component_system_create(const void*, entity_component_system* out) {
    entity_standin::create_record(out, "RELATION_SYSTEM", [] { return new relation_state(); });
}

KM_EXPORT void relation_component_system_destroy(entity_component_system* record) {
    delete state_of<relation_state>(record);
    record->context = nullptr;
}

KM_EXPORT const relation_record* relation_component_system_get_relation(entity_component_system* record,
                                                                        const hashed_name* name, u16 a,
                                                                        u16 b) {
    standin_entity_count("relation_calls");
    relation_state* s = state_of<relation_state>(record);
    if (s == nullptr || name == nullptr) return nullptr;
    // Recorded before the search, so a miss is still visible to tests; this call always records
    // flag 0.
    s->last = {name->hash, a, b, 0};
    for (const relation_state::relation& r : s->relations)
        if (r.name == name->hash && r.a == a && r.b == b) return &r.record;
    return nullptr;
}

KM_EXPORT u64 relation_get_opinion_tooltip(entity_component_system* record, const hashed_name* name, u16 a,
                                           u16 b, char* buffer, u64 capacity, u8 flag) {
    standin_entity_count("relation_calls");
    relation_state* s = state_of<relation_state>(record);
    if (s == nullptr || name == nullptr) return 0;
    s->last = {name->hash, a, b, flag};
    // Every name and pair gets the same opinion text set by standin_entity_opinion_text.
    return write_text(buffer, capacity, s->opinion_text);
}

// ---- tag filters: every tag is allowed until toggled ----

struct filter_state {
    // Entities given a filter component through standin_entity_filter_give.
    std::set<u16> components;
    // (entity, tag hash) pairs currently blocked; a pair's absence means the tag is allowed.
    std::set<std::pair<u16, u64>> blocked;
    hashed_name last{};
};

KM_EXPORT void filter_system_create(const void*, entity_component_system* out) {
    entity_standin::create_record(out, "FILTER_SYSTEM", [] { return new filter_state(); });
}

KM_EXPORT void filter_system_destroy(entity_component_system* record) {
    delete state_of<filter_state>(record);
    record->context = nullptr;
}

KM_EXPORT u8 filter_system_is_tag_allowed(entity_component_system* record, u16 entity,
                                          const hashed_name* tag) {
    standin_entity_count("filter_calls");
    filter_state* s = state_of<filter_state>(record);
    if (s == nullptr || tag == nullptr) return 0;
    s->last = *tag;
    // Only the hash is compared; the name text plays no part.
    return s->blocked.count({entity, tag->hash}) == 0 ? 1 : 0;
}

KM_EXPORT void filter_system_toggle_filter(entity_component_system* record, u16 entity,
                                           const hashed_name* tag) {
    standin_entity_count("filter_calls");
    filter_state* s = state_of<filter_state>(record);
    if (s == nullptr || tag == nullptr) return;
    s->last = *tag;
    // erase returns 0 when the pair was not blocked, so that case inserts it instead: toggling
    // twice restores the first state.
    if (s->blocked.erase({entity, tag->hash}) == 0) s->blocked.insert({entity, tag->hash});
}

KM_EXPORT u8 filter_system_has_component(entity_component_system* record, u16 entity) {
    standin_entity_count("filter_calls");
    filter_state* s = state_of<filter_state>(record);
    return s != nullptr && s->components.count(entity) != 0 ? 1 : 0;
}

// ---- hooks for tests ----

KM_EXPORT const void* standin_entity_modifier_define(const entity_component_system* record,
                                                     const standin_modifier_definition* d) {
    standin_modifier_tables* t = standin_modifier_tables_of(record);
    if (t == nullptr || d == nullptr) return nullptr;
    // The record and its modifier data are pushed together, keeping both containers on the same
    // index that find and classified rely on.
    t->records.push_back(name_of(d->name));
    standin_modifier_tables::modifier m;
    m.label = d->label_hash;
    if (d->classifications != nullptr)
        m.classifications.assign(d->classifications, d->classifications + d->classification_count);
    m.tooltip = d->tooltip != nullptr ? d->tooltip : "";
    m.description = d->description != nullptr ? d->description : "";
    t->modifiers.push_back(std::move(m));
    // Points into the deque, so it stays valid as more modifiers are defined.
    return &t->records.back();
}

KM_EXPORT void standin_entity_modifier_give(const entity_component_system* record, u16 entity,
                                            const char* name) {
    standin_modifier_tables* t = standin_modifier_tables_of(record);
    // Stores the hash of the name without checking that it was defined; an undefined one is
    // skipped by the lookups, and a null name is stored as hash 0.
    if (t != nullptr) t->given[entity].push_back(text_hash(name));
}

KM_EXPORT void standin_entity_modifier_entry(const entity_component_system* record, u16 entity, u64 entry,
                                             i32 value, i32 without_affecting, const char* text) {
    standin_modifier_tables* t = standin_modifier_tables_of(record);
    if (t == nullptr) return;
    // Creates the pair's entry or overwrites all three fields of an existing one.
    standin_modifier_tables::entry& e = t->entries[{entity, entry}];
    e.value = value;
    e.without_affecting = without_affecting;
    e.text = text != nullptr ? text : "";
}

KM_EXPORT void standin_entity_modifier_entity(const entity_component_system* record, u16 entity,
                                              const char* tooltip, const u16* affecting,
                                              u64 affecting_count) {
    standin_modifier_tables* t = standin_modifier_tables_of(record);
    if (t == nullptr) return;
    t->tooltips[entity] = tooltip != nullptr ? tooltip : "";
    // Replaces the entity's previous list; a null array gives an empty list whatever the count.
    t->affecting[entity].assign(affecting, affecting + (affecting != nullptr ? affecting_count : 0));
}

KM_EXPORT const standin_modifier_calls* standin_entity_modifier_calls(const entity_component_system* record) {
    standin_modifier_tables* t = standin_modifier_tables_of(record);
    return t != nullptr ? &t->calls : nullptr;
}

KM_EXPORT const void* standin_entity_classification_add(const entity_component_system* record,
                                                        const char* name, u64 bits) {
    classification_state* s = state_of<classification_state>(record);
    if (s == nullptr) return nullptr;
    // Name and bits are pushed together so they share an index.
    s->records.push_back(name_of(name));
    s->bits.push_back(bits);
    return &s->records.back();
}

KM_EXPORT const relation_state_record*
standin_entity_relation_state_add(const entity_component_system* record, const char* name, i32 opinion_min,
                                  i32 opinion_max) {
    relation_state* s = state_of<relation_state>(record);
    if (s == nullptr) return nullptr;
    relation_state_record state{};
    state.name = name_of(name);
    state.opinion_min = opinion_min;
    state.opinion_max = opinion_max;
    s->states.push_back(state);
    // The pointer is stable and can be passed as the state argument of
    // standin_entity_relation_add.
    return &s->states.back();
}

KM_EXPORT const relation_record* standin_entity_relation_add(const entity_component_system* record,
                                                             const char* name, u16 a, u16 b, u16 holder,
                                                             const relation_state_record* state, i32 delta,
                                                             u64 opinion_key) {
    relation_state* s = state_of<relation_state>(record);
    if (s == nullptr) return nullptr;
    relation_state::relation r{};
    // The name is stored as its hash, which get_relation compares with the hash inside the queried
    // name.
    r.name = text_hash(name);
    r.a = a;
    r.b = b;
    r.record.holder = holder;
    // The state pointer is stored as given, not copied, so it must outlive the relation; a null
    // state stays null.
    r.record.state = state;
    r.record.opinion_delta = delta;
    r.record.opinion_key = opinion_key;
    s->relations.push_back(r);
    return &s->relations.back().record;
}

KM_EXPORT void standin_entity_opinion_text(const entity_component_system* record, const char* text) {
    relation_state* s = state_of<relation_state>(record);
    if (s != nullptr) s->opinion_text = text != nullptr ? text : "";
}

KM_EXPORT const standin_relation_call* standin_entity_relation_last(const entity_component_system* record) {
    relation_state* s = state_of<relation_state>(record);
    return s != nullptr ? &s->last : nullptr;
}

KM_EXPORT void standin_entity_filter_give(const entity_component_system* record, u16 entity) {
    filter_state* s = state_of<filter_state>(record);
    if (s != nullptr) s->components.insert(entity);
}

KM_EXPORT const hashed_name* standin_entity_filter_last_tag(const entity_component_system* record) {
    filter_state* s = state_of<filter_state>(record);
    return s != nullptr ? &s->last : nullptr;
}
