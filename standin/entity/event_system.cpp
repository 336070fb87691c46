// The event system of the entity stand-in: listeners by event hash, called at once on the
// triggering system and the ones connected to it; every trigger is recorded.
#include <cstring>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

// Listeners are kept in registration order. connected holds other systems' states, and
// connect_systems links them both ways.
struct event_state {
    struct listener {
        u64 hash;
        void* user;
        event_listener_fn callback;
    };
    std::vector<listener> listeners;
    std::vector<event_state*> connected;
};

namespace {

void call_listeners(event_state* system, u64 hash, const property_value* args, u64 n) {
    // A listener may register more while it runs.
    for (u64 i = 0; i < system->listeners.size(); ++i) {
        // The listener is copied because a callback that registers more may reallocate the vector.
        // The size is read again on each pass, so a matching listener added during the loop is
        // also called.
        const auto l = system->listeners[i];
        if (l.hash == hash) l.callback(l.user, 0, args, n);
    }
}

} // namespace

KM_EXPORT void event_component_system_create(const void*, entity_component_system* out) {
    create_record(out, "EVENT_SYSTEM", [] { return new event_state(); });
}

KM_EXPORT void event_component_system_destroy(entity_component_system* record) {
    delete context_of<event_state>(record);
    record->context = nullptr;
}

KM_EXPORT void event_component_system_register_listener(event_component_system* record, const char* name,
                                                        void* user, event_listener_fn callback) {
    event_state* system = state_of<event_state>(record);
    // No duplicate check is made, so registering a listener twice means it is called twice per
    // trigger.
    system->listeners.push_back({km_hash(name, std::strlen(name)), user, callback});
}

KM_EXPORT void event_component_system_connect_systems(const entity_component_system* a,
                                                      const entity_component_system* b) {
    event_state* ea = context_of<event_state>(a);
    event_state* eb = context_of<event_state>(b);
    // A missing context, or connecting a system to itself, changes nothing. Connecting the same
    // pair twice links them twice, so their listeners are called twice.
    if (ea == nullptr || eb == nullptr || ea == eb) return;
    ea->connected.push_back(eb);
    eb->connected.push_back(ea);
}

// Listeners are called at once, on this system and the ones connected to it; every trigger is kept.
KM_EXPORT void event_component_system_trigger_event_hash(event_component_system* record, u64 hash,
                                                         const property_value* args, u64 n) {
    event_state* system = state_of<event_state>(record);
    standin_entity_trigger t{};
    t.hash = hash;
    t.count = n;
    // The record keeps at most 8 arguments; the listeners get all n.
    for (u64 i = 0; i < n && i < 8; ++i)
        t.args[i] = args[i];
    standin_entity_record_trigger(t);
    count("triggers");
    // The hashes are computed once, on the first trigger. The lengths passed are the exact lengths
    // of the strings.
    static const u64 anim_start = km_hash("anim_event_start", 16);
    static const u64 anim_stop = km_hash("anim_event_stop", 15);
    if (hash == anim_start) count("anim_event_starts");
    if (hash == anim_stop) count("anim_event_stops");
    call_listeners(system, hash, args, n);
    // Only direct connections are reached, not the connections of connected systems.
    for (event_state* other : system->connected)
        call_listeners(other, hash, args, n);
}

KM_EXPORT void event_component_system_trigger_event(event_component_system* record, const char* name,
                                                    const property_value* args, u64 n) {
    // Only this named form checks for a null record or name; the hash form does not.
    if (record == nullptr || name == nullptr) return;
    event_component_system_trigger_event_hash(record, km_hash(name, std::strlen(name)), args, n);
}
