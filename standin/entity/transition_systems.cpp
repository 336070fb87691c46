// The transition systems of the entity module stand-in. A transition moves a value of an entity
// over a time span: every update advances its time, calls its curve (registered by name) with the
// running record, and runs its chain text on the entity in the property system of the same
// manager, with the curve's output as ARG('0'). Records stay where they are while they run (callers
// keep the pointers get_active_transitions hands out and edit them in place); a curve that sets
// done ends its transition after that frame's chain.
//
// Choices of this stand-in: a new record starts at the description's start time with value_a and
// value_b set to `from` and value_c to `to`; the restart flags are cleared after the curve has read
// them; a transition whose curve is unknown ends at once. Entities may also be made with a
// STANDIN_TRANSITION component: a transition description (its chain pointer unused) followed by the
// chain text, started when the entity is created.
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/outside_types.h"
#include "core/bus.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

KM_EXPORT bool entity_entity_manager_get_system(entity_manager* manager, const hashed_name* name,
                                                entity_component_system* out);
KM_EXPORT u64 property_component_system_evaluate_chain_string_args(
    property_component_system* record, const char* chain, const property_value* self, property_value* out,
    const property_value* args, u64 arg_count, void* scratch, u64 capacity);

namespace {

constexpr u16 STANDIN_TRANSITION_KEY = (u16)(core_name_hash("STANDIN_TRANSITION") & 0xFFFF);
constexpr u64 CHAIN_SCRATCH = 8192;
constexpr u16 PROPERTY_ENTITY_TYPE = 2;

struct curve_entry {
    u64 name_hash;
    void* user;
    transition_curve_fn curve;
};

struct running_transition {
    u16 entity;
    bool ended;
    u64 curve;
    std::string chain;
    transition_record record;
};

} // namespace

struct transition_state {
    std::recursive_mutex mutex; // chains may add or list transitions of the same system
    entity_manager* manager = nullptr;
    std::vector<curve_entry> curves;
    std::list<running_transition> running; // a list: records never move while they run
    u32 updating = 0;
    std::vector<u8> scratch = std::vector<u8>(CHAIN_SCRATCH);
};

namespace {

// Systems this module made: add_transition is also called with records of other systems in tests.
std::mutex& live_mutex() {
    static std::mutex m;
    return m;
}
std::vector<const transition_state*>& live() {
    static std::vector<const transition_state*> v;
    return v;
}

transition_state* state_of(const void* record) {
    if (record == nullptr) return nullptr;
    transition_state* s = (transition_state*)((const entity_component_system*)record)->context;
    std::lock_guard<std::mutex> lock(live_mutex());
    for (const transition_state* known : live())
        if (known == s) return s;
    return nullptr;
}

void start(transition_state* s, u16 entity, const transition_desc& desc, const char* chain) {
    running_transition& t = s->running.emplace_back();
    t.entity = entity;
    t.ended = false;
    t.curve = desc.curve;
    t.chain = chain != nullptr ? chain : "";
    std::memset(&t.record, 0, sizeof(t.record));
    t.record.id = desc.id;
    t.record.time = desc.start_time;
    t.record.start_time = desc.start_time;
    t.record.end_time = desc.end_time;
    t.record.output = desc.from;
    t.record.value_a = desc.from;
    t.record.value_b = desc.from;
    t.record.value_c = desc.to;
    standin_entity_count("transitions_started");
}

void sweep(transition_state* s) {
    if (s->updating == 0) s->running.remove_if([](const running_transition& t) { return t.ended; });
}

const curve_entry* find_curve(const transition_state* s, u64 hash) {
    for (const curve_entry& c : s->curves)
        if (c.name_hash == hash) return &c;
    return nullptr;
}

// The property system registered with the transition system's manager (a copy of its record).
bool property_system(const transition_state* s, entity_component_system* out) {
    if (s->manager == nullptr) return false;
    hashed_name name{};
    std::strcpy(name.name, "PROPERTY_SYSTEM");
    name.hash = km_hash(name.name, std::strlen(name.name));
    return entity_entity_manager_get_system(s->manager, &name, out) && out->context != nullptr;
}

void run_chain(transition_state* s, const entity_component_system* property, running_transition& t) {
    if (t.chain.empty()) return;
    if (property == nullptr) {
        standin_entity_count("transition_chains_without_property");
        return;
    }
    property_value self{};
    self.type = PROPERTY_ENTITY_TYPE;
    self.count = 1;
    self.type_hash = standin_entity_property_world(property);
    self.payload = t.entity;
    property_value result{};
    const property_value arg = t.record.output;
    property_component_system_evaluate_chain_string_args((property_component_system*)property,
                                                         t.chain.c_str(), &self, &result, &arg, 1,
                                                         s->scratch.data(), s->scratch.size());
    standin_entity_count("transition_chain_runs");
}

void transition_update(const entity_component_system* record, f64 dt) {
    transition_state* s = state_of(record);
    if (s == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    entity_component_system property{};
    const bool has_property = property_system(s, &property);
    s->updating++;
    // Transitions a chain adds during this update start with the next one.
    const size_t n = s->running.size();
    auto it = s->running.begin();
    for (size_t i = 0; i < n && it != s->running.end(); ++i, ++it) {
        running_transition& t = *it;
        if (t.ended) continue;
        const curve_entry* curve = find_curve(s, t.curve);
        if (curve == nullptr || curve->curve == nullptr) {
            standin_entity_count("transition_unknown_curves");
            t.ended = true;
            continue;
        }
        t.record.time += (f32)dt;
        transition_curve_call call{};
        call.user_data = curve->user;
        call.transition = &t.record;
        curve->curve(&call);
        standin_entity_count("transition_curve_calls");
        t.record.restart = 0;
        t.record.restart_flag = 0;
        run_chain(s, has_property ? &property : nullptr, t);
        if (t.record.done != 0) {
            t.ended = true;
            standin_entity_count("transitions_done");
        }
    }
    s->updating--;
    sweep(s);
}

const u16 k_transition_keys[] = {STANDIN_TRANSITION_KEY};
const u16* transition_types(const entity_component_system*, u64* n) {
    *n = 1;
    return k_transition_keys;
}

void transition_create(const entity_component_system* record, const component_create_record* records, u64 n) {
    transition_state* s = state_of(record);
    if (s == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    for (u64 r = 0; r < n; ++r)
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& e = records[r].entries[k];
            if (e.component_key != STANDIN_TRANSITION_KEY || e.data == nullptr ||
                e.size <= sizeof(transition_desc))
                continue;
            transition_desc desc;
            std::memcpy(&desc, e.data, sizeof(desc));
            // The text after the description, cut at the component's end.
            const char* text = (const char*)e.data + sizeof(desc);
            const std::string chain(text, strnlen(text, e.size - sizeof(desc)));
            start(s, records[r].entity_id, desc, chain.c_str());
        }
}

void transition_destroy_components(const entity_component_system* record, const u16* ids, u64 n) {
    transition_state* s = state_of(record);
    if (s == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    for (running_transition& t : s->running)
        for (u64 i = 0; i < n; ++i)
            if (t.entity == ids[i]) t.ended = true;
    sweep(s);
}

} // namespace

KM_EXPORT void transition_component_system_create(const void* config, entity_component_system* out) {
    const bool made = entity_standin::create_record(out, "TRANSITION_SYSTEM", [config] {
        auto s = std::make_unique<transition_state>();
        if (config != nullptr) s->manager = ((const transition_system_config*)config)->manager;
        std::lock_guard<std::mutex> lock(live_mutex());
        live().push_back(s.get());
        return s.release();
    });
    if (!made) return;
    out->get_component_types = transition_types;
    out->update = transition_update;
    out->create_components = transition_create;
    out->destroy_components = transition_destroy_components;
}

KM_EXPORT void transition_component_system_destroy(entity_component_system* record) {
    if (record == nullptr) return;
    transition_state* s = state_of(record);
    if (s != nullptr) {
        std::lock_guard<std::mutex> lock(live_mutex());
        std::erase(live(), s);
    }
    delete s;
    record->context = nullptr;
}

// A name registered again replaces its curve.
KM_EXPORT void transition_component_system_register_callback(transition_component_system* record,
                                                             const char* name, void* user,
                                                             transition_curve_fn curve) {
    transition_state* s = state_of(record);
    if (s == nullptr || name == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    const u64 hash = km_hash(name, std::strlen(name));
    for (curve_entry& c : s->curves)
        if (c.name_hash == hash) {
            c = {hash, user, curve};
            return;
        }
    s->curves.push_back({hash, user, curve});
    standin_entity_count("transition_curves_registered");
}

KM_EXPORT void transition_component_system_add_transition(transition_component_system* record, u16 entity,
                                                          const transition_desc* desc) {
    if (desc == nullptr) return;
    standin_entity_note_transition(record, entity, desc);
    transition_state* s = state_of(record);
    if (s == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    start(s, entity, *desc, desc->chain);
}

// The running transitions of the entity, in the order they were added: pointers to at most
// capacity of them (list may be null to count); returns how many there are.
KM_EXPORT u64 transition_component_system_get_active_transitions(transition_component_system* record,
                                                                 u16 entity, transition_record** list,
                                                                 u64 capacity) {
    transition_state* s = state_of(record);
    if (s == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    u64 n = 0;
    for (running_transition& t : s->running) {
        if (t.ended || t.entity != entity) continue;
        if (list != nullptr && n < capacity) list[n] = &t.record;
        ++n;
    }
    return n;
}
