// The property system of the entity module stand-in. It keeps copies of the registered property
// functions and evaluates compiled chains (the chain compiler's records) by calling them with call
// records; chain text is compiled with the same compiler. It has no language of its own.
//
// Evaluation choices (the module's, not the presentation's):
// - entries run in record order; a link that continues a chain gets the previous entry's result as
//   its self value, a link that begins a chain (an argument chain too) the chain's own self value;
// - a literal is a text (type 11) pointing into the record's pool;
// - ARG('n') is built in (unless a function of that name is registered): argument n of the
//   evaluation, none past the count; UINT('n') likewise: the number n as a u64, none for a text
//   that is no number;
// - every result is preset to none; a name without a matching entry gives none and is counted;
// - each handler gets the caller's scratch from the first byte not yet used, at most the configured
//   capacity (standin_entity_set_property_scratch; 8 KiB unless a test asks for less);
// - the localization parameter header is a chain header whose records are the parameters, one
//   result each;
// - nested evaluations (a handler that evaluates again) stop at a fixed depth with none.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/chain_compiler.h"
#include "api/outside_types.h"
#include "core/bus.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

KM_EXPORT bool entity_entity_manager_get_system(entity_manager* manager, const hashed_name* name,
                                                entity_component_system* out);
KM_EXPORT const family_info* family_component_system_get_family_info(family_component_system* record, u64,
                                                                     u64);

namespace {

constexpr u32 ID_SLOTS = 65536;
constexpr u16 PROPERTY_CTX_KEY = (u16)(core_name_hash("PROPERTY_CTX") & 0xFFFF);
constexpr u32 ARG_HASH = core_name_hash("ARG");
constexpr u32 UINT_HASH = core_name_hash("UINT");
constexpr u64 DEFAULT_SCRATCH = 8192;
// Handlers that evaluate chains (EVAL, FILTER ...) nest; a chain that calls itself stops here.
constexpr u32 MAX_DEPTH = 16;

u64 g_scratch_capacity = DEFAULT_SCRATCH;

property_value none() {
    property_value v{};
    v.type = 1;
    return v;
}

property_value text_value(const char* text) {
    property_value v{};
    v.type = 11;
    v.count = 1;
    v.payload = (u64)(uintptr_t)text;
    return v;
}

// ARG's index: a decimal text or a u64.
u64 index_of(const property_value& v) {
    if (v.type == 3 && v.count == 1) return v.payload;
    if (v.type == 11 && v.count == 1 && v.payload != 0) {
        const char* text = (const char*)(uintptr_t)v.payload;
        if (*text < '0' || *text > '9') return ~0ull;
        return std::strtoull(text, nullptr, 10);
    }
    return ~0ull;
}

void count(const char* key, u64 n = 1) {
    standin_entity_count(key, n);
}

} // namespace

struct property_state {
    u32 world = 0;
    entity_manager* manager = nullptr;
    const entity_component_system* family = nullptr; // set by a test hook; else the manager's
    std::vector<property_chain_entry> entries;
    std::unordered_map<u32, std::vector<u32>> by_name; // core_name_hash -> entry indices
    std::vector<property_value> contexts = std::vector<property_value>(ID_SLOTS);
    struct frame {
        const property_value* args;
        u64 count;
    };
    std::vector<frame> stack; // evaluations in progress, innermost last
    std::string registrations_key;
};

namespace {

property_state* state_of(const void* record) {
    return record == nullptr ? nullptr : (property_state*)((const entity_component_system*)record)->context;
}

// The entry for a name applied to a value: the one of the value's type and hash, else the one
// registered for any type.
const property_chain_entry* find_entry(const property_state* s, u32 hash, u32 type, u32 type_hash) {
    const auto it = s->by_name.find(hash);
    if (it == s->by_name.end()) return nullptr;
    const property_chain_entry* any = nullptr;
    for (u32 index : it->second) {
        const property_chain_entry& e = s->entries[index];
        if (e.self_type == type && e.self_type_hash == type_hash && type != 0) return &e;
        if (e.self_type == 0 && any == nullptr) any = &e;
    }
    return any;
}

// A result that contradicts its registration (none and unset are always allowed).
bool mismatched(const property_chain_entry* e, const property_value& result) {
    if (e->result_type == 0 || result.type <= 1) return false;
    if (result.type != e->result_type) return true;
    return (result.type == 2 || result.type == 10) && e->result_type_hash != 0 &&
           result.type_hash != e->result_type_hash;
}

const family_info* family_rows(property_state* s) {
    if (s->family != nullptr)
        return family_component_system_get_family_info((family_component_system*)s->family, 0, 0);
    if (s->manager == nullptr) return nullptr;
    hashed_name name{};
    std::strcpy(name.name, "FAMILY_SYSTEM");
    name.hash = km_hash(name.name, std::strlen(name.name));
    entity_component_system family{};
    if (!entity_entity_manager_get_system(s->manager, &name, &family) || family.context == nullptr)
        return nullptr;
    return family_component_system_get_family_info((family_component_system*)&family, 0, 0);
}

// The contexts at and above an entity, nearest first: calls `visit` until it returns true.
template <class F> bool walk_contexts(property_state* s, u16 entity, F visit) {
    const family_info* rows = family_rows(s);
    u32 id = entity;
    for (u32 steps = 0; id != 0 && steps < ID_SLOTS; ++steps) {
        if (s->contexts[id].type != 0 && visit(s->contexts[id])) return true;
        if (rows == nullptr) break;
        id = rows[id].parent;
    }
    return false;
}

struct evaluation {
    property_state* state;
    const property_value* self;
    const property_value* args;
    u64 arg_count;
    u8* scratch;
    u64 capacity;
};

const property_value k_no_self{};

evaluation evaluation_of(property_state* s, const property_value* self, const property_value* args,
                         u64 arg_count, void* scratch, u64 capacity) {
    return evaluation{s,
                      self != nullptr ? self : &k_no_self,
                      args,
                      args != nullptr ? arg_count : 0,
                      (u8*)scratch,
                      scratch != nullptr ? capacity : 0};
}

// Runs one compiled record; returns the scratch bytes used (the result's data among them).
u64 run_record(const evaluation& ev, const void* record, property_value* result) {
    *result = none();
    property_state* s = ev.state;
    chain_record_view view;
    if (!chain_record_read(record, &view)) {
        count("property_bad_records");
        return 0;
    }
    if (s->stack.size() >= MAX_DEPTH) {
        count("property_depth_limit");
        return 0;
    }
    if (view.entry_count == 0) {
        count("property_empty_chains");
        return 0;
    }
    s->stack.push_back({ev.args, ev.arg_count});
    property_value values[CHAIN_MAX_ENTRIES];
    property_value call_args[CHAIN_MAX_ENTRIES];
    u64 used = 0;
    for (u32 i = 0; i < view.entry_count; ++i) {
        const chain_entry_view e = chain_record_entry(&view, i);
        values[i] = none();
        if (e.kind == CHAIN_TOKEN_LITERAL) {
            values[i] = text_value(view.pool + e.offset);
            continue;
        }
        const property_value self = (e.starts_chain || i == 0) ? *ev.self : values[i - 1];
        const u8* indices = nullptr;
        const u32 n = chain_record_arguments(&view, &e, &indices);
        for (u32 a = 0; a < n; ++a)
            call_args[a] = values[indices[a]];
        const property_chain_entry* entry = find_entry(s, e.name_hash, self.type, self.type_hash);
        if (entry == nullptr && e.name_hash == ARG_HASH) {
            const u64 index = n != 0 ? index_of(call_args[0]) : ~0ull;
            if (index < ev.arg_count && ev.args != nullptr) values[i] = ev.args[index];
            continue;
        }
        if (entry == nullptr && e.name_hash == UINT_HASH) {
            const u64 number = n != 0 ? index_of(call_args[0]) : ~0ull;
            if (number != ~0ull) values[i] = property_value{3, 1, 0, number};
            continue;
        }
        if (entry == nullptr || entry->handler == nullptr) {
            count("property_unknown_names");
            continue;
        }
        property_chain_call call{};
        call.user_data = entry->user_data;
        const u64 left = ev.scratch != nullptr && used < ev.capacity ? ev.capacity - used : 0;
        call.scratch = left != 0 ? ev.scratch + used : nullptr;
        call.scratch_capacity = left < g_scratch_capacity ? left : g_scratch_capacity;
        call.self = self;
        call.result = &values[i];
        call.args = n != 0 ? call_args : nullptr;
        call.arg_count = (u8)n;
        u64 bytes = entry->handler(&call);
        count("property_handler_calls");
        if (bytes > call.scratch_capacity) {
            count("property_scratch_overflows");
            bytes = call.scratch_capacity;
        }
        used += bytes;
        if (mismatched(entry, values[i])) count("property_mismatches");
    }
    *result = values[view.entry_count - 1];
    s->stack.pop_back();
    return used;
}

// Compiles and runs chain text. A text result that points into the compiled copy is copied into
// the scratch (cut and terminated) so that it outlives the copy.
u64 run_text(const evaluation& ev, const char* text, property_value* result) {
    *result = none();
    chain_bytes compiled;
    small_vector_init(&compiled);
    const u8* header = property_chain_compile(text, &compiled);
    if (header == nullptr) {
        count("property_compile_failures");
        small_vector_destroy(&compiled);
        return 0;
    }
    u64 used = run_record(ev, chain_header_record(header, 0, small_vector_size(&compiled)), result);
    const u8* begin = small_vector_data(&compiled);
    const u8* end = begin + small_vector_size(&compiled);
    const u8* at = (const u8*)(uintptr_t)result->payload;
    if (result->count > 1 && at >= begin && at < end) {
        *result = none();
    } else if (result->type == 11 && result->count == 1 && at >= begin && at < end) {
        const u64 left = ev.scratch != nullptr && used < ev.capacity ? ev.capacity - used : 0;
        if (left == 0) {
            *result = none();
        } else {
            const u64 length = std::strlen((const char*)at);
            const u64 n = length < left - 1 ? length : left - 1;
            std::memcpy(ev.scratch + used, at, n);
            ev.scratch[used + n] = 0;
            result->payload = (u64)(uintptr_t)(ev.scratch + used);
            used += n + 1;
        }
    }
    small_vector_destroy(&compiled);
    return used;
}

const u16 k_property_keys[] = {PROPERTY_CTX_KEY};
const u16* property_types(const entity_component_system*, u64* n) {
    *n = 1;
    return k_property_keys;
}

void property_create(const entity_component_system* record, const component_create_record* records, u64 n) {
    property_state* p = state_of(record);
    for (u64 r = 0; r < n; ++r)
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& e = records[r].entries[k];
            if (e.component_key == PROPERTY_CTX_KEY && e.size == 16 && e.data != nullptr)
                std::memcpy(&p->contexts[records[r].entity_id], e.data, 16);
        }
}

void property_destroy(const entity_component_system* record, const u16* ids, u64 n) {
    property_state* p = state_of(record);
    for (u64 i = 0; i < n; ++i)
        p->contexts[ids[i]] = property_value{};
}

// Canned results of compiled chains that tests hand over as opaque bytes.
std::unordered_map<const void*, property_value>& chain_values() {
    static std::unordered_map<const void*, property_value> values;
    return values;
}
u64 g_unanswered = 0;

} // namespace

// The record fits the caller's 120 bytes (tool mode hands a zeroed static): the state lives on the heap.
KM_EXPORT void property_component_system_create(const void* config, entity_component_system* out) {
    static_assert(sizeof(entity_component_system) <= 120);
    const bool made = entity_standin::create_record(out, "PROPERTY_SYSTEM", [config] {
        auto s = std::make_unique<property_state>();
        if (config != nullptr) {
            const property_system_config* c = (const property_system_config*)config;
            s->manager = c->manager;
            s->world = (u32)c->type_hash;
        }
        s->registrations_key = "property_registrations_" + std::to_string(s->world);
        // The summary names these even when nothing went wrong, so a clean run shows zeros.
        for (const char* key :
             {s->registrations_key.c_str(), "property_handler_calls", "property_unknown_names",
              "property_mismatches", "property_scratch_overflows"})
            count(key, 0);
        return s.release();
    });
    if (!made) return;
    out->get_component_types = property_types;
    out->create_components = property_create;
    out->destroy_components = property_destroy;
}

u32 standin_entity_property_world(const void* record) {
    const property_state* s = state_of(record);
    return s != nullptr ? s->world : 0;
}

KM_EXPORT void property_component_system_destroy(entity_component_system* record) {
    delete state_of(record);
    record->context = nullptr;
}

// Entries are copied: callers reuse their buffers. A key registered again replaces the entry.
KM_EXPORT void property_component_system_register_property_chain_entries(property_component_system* record,
                                                                         const property_chain_entry* entries,
                                                                         u64 n) {
    property_state* s = state_of(record);
    if (s == nullptr || entries == nullptr) return;
    for (u64 i = 0; i < n; ++i) {
        const property_chain_entry& e = entries[i];
        if (e.name == nullptr) continue;
        const u32 hash = core_name_hash(e.name);
        std::vector<u32>& same = s->by_name[hash];
        bool replaced = false;
        for (u32 index : same)
            if (s->entries[index].self_type == e.self_type &&
                s->entries[index].self_type_hash == e.self_type_hash) {
                s->entries[index] = e;
                replaced = true;
            }
        if (!replaced) {
            same.push_back((u32)s->entries.size());
            s->entries.push_back(e);
        }
    }
    count(s->registrations_key.c_str(), n);
}

KM_EXPORT void
property_component_system_unregister_property_chain_entries(property_component_system* record) {
    property_state* s = state_of(record);
    if (s == nullptr) return;
    s->entries.clear();
    s->by_name.clear();
}

KM_EXPORT u64 property_component_system_evaluate_chain_args(property_component_system* record,
                                                            const void* chain, const property_value* self,
                                                            property_value* out, const property_value* args,
                                                            u64 arg_count, void* scratch, u64 capacity) {
    const auto canned = chain_values().find(chain);
    if (canned != chain_values().end()) {
        *out = canned->second;
        return 0;
    }
    property_state* s = state_of(record);
    if (s == nullptr || chain == nullptr) {
        *out = none();
        ++g_unanswered;
        return 0;
    }
    const evaluation ev = evaluation_of(s, self, args, arg_count, scratch, capacity);
    const u64 used = run_record(ev, chain, out);
    if (out->type <= 1) ++g_unanswered;
    return used;
}

KM_EXPORT u64 property_component_system_evaluate_chain_string_args(
    property_component_system* record, const char* chain, const property_value* self, property_value* out,
    const property_value* args, u64 arg_count, void* scratch, u64 capacity) {
    property_state* s = state_of(record);
    if (s == nullptr || chain == nullptr) {
        *out = none();
        return 0;
    }
    const evaluation ev = evaluation_of(s, self, args, arg_count, scratch, capacity);
    return run_text(ev, chain, out);
}

KM_EXPORT void property_component_system_evaluate_chain_string(property_component_system* record,
                                                               const char* chain, const property_value* self,
                                                               property_value* result, char* buffer,
                                                               u64 size) {
    property_component_system_evaluate_chain_string_args(record, chain, self, result, nullptr, 0, buffer,
                                                         size);
}

// A localization parameter header: one chain record per parameter, each evaluated on the context
// into its own result.
KM_EXPORT u64 property_component_system_evaluate_chain_header_args(
    property_component_system* record, const void* header, const property_value* self, property_value* out,
    const property_value* args, u64 arg_count, void* scratch, u64 capacity) {
    property_state* s = state_of(record);
    const u32 n = chain_header_record_count(header);
    const evaluation base = evaluation_of(s, self, args, arg_count, scratch, capacity);
    u64 used = 0;
    for (u32 i = 0; i < n; ++i) {
        out[i] = none();
        const void* chain = chain_header_record(header, i, 0);
        if (s == nullptr || chain == nullptr) continue;
        evaluation ev = base;
        if (ev.scratch != nullptr && used < ev.capacity) {
            ev.scratch += used;
            ev.capacity -= used;
        } else {
            ev.scratch = nullptr;
            ev.capacity = 0;
        }
        used += run_record(ev, chain, &out[i]);
    }
    return used;
}

// The arguments of the evaluation in progress (the innermost), or none.
KM_EXPORT void property_component_system_get_args(property_component_system* record, u64* out_count,
                                                  const property_value** out) {
    property_state* s = state_of(record);
    *out_count = 0;
    *out = nullptr;
    if (s == nullptr || s->stack.empty()) return;
    *out_count = s->stack.back().count;
    *out = s->stack.back().args;
}

// The nearest context at or above the entity after skipping `skip` of them; type 0 when none.
KM_EXPORT void property_component_system_get_context_with_skip(property_component_system* record, u16 entity,
                                                               u64 skip, property_value* out) {
    *out = property_value{};
    property_state* s = state_of(record);
    if (s == nullptr) return;
    walk_contexts(s, entity, [&](const property_value& v) {
        if (skip != 0) {
            --skip;
            return false;
        }
        *out = v;
        return true;
    });
}

KM_EXPORT property_value property_component_system_get_context(property_component_system* record, u16 entity,
                                                               u32) {
    property_value v{};
    property_component_system_get_context_with_skip(record, entity, 0, &v);
    return v;
}

// The nearest context at or above the entity of the given type and hash.
KM_EXPORT bool property_component_system_get_context_of_type(property_component_system* record, u16 entity,
                                                             u8, u32 type, u32 type_hash,
                                                             property_value* out) {
    property_state* s = state_of(record);
    if (s == nullptr) return false;
    return walk_contexts(s, entity, [&](const property_value& v) {
        if (v.type != type || v.type_hash != type_hash) return false;
        *out = v;
        return true;
    });
}

KM_EXPORT void property_component_system_on_entities_removed(property_component_system* record, u32 world,
                                                             const u16* ids, u64 n) {
    standin_entity_removed_call call{};
    call.system = record;
    call.world = world;
    call.count = n;
    for (u64 i = 0; i < n && i < 16; ++i)
        call.ids[i] = ids[i];
    standin_entity_record_removed(call);
}

// ---- hooks for tests ----

// The most scratch one handler call gets; 0 restores the default. Returns the former value.
KM_EXPORT u64 standin_entity_set_property_scratch(u64 capacity) {
    const u64 former = g_scratch_capacity;
    g_scratch_capacity = capacity != 0 ? capacity : DEFAULT_SCRATCH;
    return former;
}

// Sets an entity's own context value (what a PROPERTY_CTX component would hold).
KM_EXPORT void standin_entity_set_context(property_component_system* record, u16 entity,
                                          const property_value* value) {
    property_state* s = state_of(record);
    if (s != nullptr) s->contexts[entity] = value != nullptr ? *value : property_value{};
}

// Where the context walk finds parents when the system has no entity manager.
KM_EXPORT void standin_entity_set_property_family(property_component_system* record,
                                                  const entity_component_system* family) {
    property_state* s = state_of(record);
    if (s != nullptr) s->family = family;
}

// The registered entries, in registration order.
KM_EXPORT const property_chain_entry* standin_entity_property_entries(property_component_system* record,
                                                                      u64* count) {
    property_state* s = state_of(record);
    *count = s != nullptr ? s->entries.size() : 0;
    return s != nullptr ? s->entries.data() : nullptr;
}

// Calls the function registered under the name for the self type (or for any type), with the
// caller's call record (its user data is filled in). False when there is none.
KM_EXPORT bool standin_entity_call_property(property_component_system* record, const char* name,
                                            u32 self_type, u32 self_type_hash, property_chain_call* call,
                                            u64* bytes) {
    *bytes = 0;
    property_state* s = state_of(record);
    if (s == nullptr || name == nullptr) return false;
    const property_chain_entry* e = find_entry(s, core_name_hash(name), self_type, self_type_hash);
    if (e == nullptr || e->handler == nullptr) return false;
    call->user_data = e->user_data;
    if (call->result != nullptr) *call->result = none();
    *bytes = e->handler(call);
    count("property_handler_calls");
    return true;
}

// A canned result for an opaque compiled chain (tests of callers that never compile one).
KM_EXPORT void standin_entity_set_chain_value(const void* chain, property_value value) {
    chain_values()[chain] = value;
}

// Compiled chains that gave no result (none, an empty or unreadable record, or no system).
KM_EXPORT u64 standin_entity_unanswered_chain_args() {
    return g_unanswered;
}
