// A module that records every call of the binding protocol. Built several times with
// TRACE_NAME (its own name), TRACE_DEPS (the libraries its km_init names) and
// TRACE_NO_BIND_<name> (a binding export it lacks).
#include "core/module.h"
#include "core/reactor.h"
#include "core/task.h"
#include "km_sys/shared.h"
#include "core/tests/modules/trace.h"

namespace {

void record_shared_init(u64) {
    trace_record("init %s starting=%i", TRACE_NAME, g_core ? (i32)g_core->starting : -1);
}

registration_entry s_init_entry;
[[maybe_unused]] registration_entry* const s_registered =
    registration_list_insert(&s_init_entry, 0, record_shared_init, 0);

struct unload_recorder {
    ~unload_recorder() { trace_record("unload %s", TRACE_NAME); }
} s_unload_recorder;

u64 s_generation = 0;

} // namespace

#define TRACE_BIND(other)                                                                                    \
    KM_EXPORT void initialize_pointers_##other(shared_shared* library) {                                     \
        trace_record("bind %s %s", TRACE_NAME, shared_shared_get_name(library));                             \
    }

TRACE_BIND(tm_root)
TRACE_BIND(tm_alpha)
#ifndef TRACE_NO_BIND_tm_beta
TRACE_BIND(tm_beta)
#endif
TRACE_BIND(tm_gamma)

KM_EXPORT void km_init(u64 state, u8 reloaded, const char* const** dependencies) {
    s_generation = state;
    trace_record("km_init %s %lu %u", TRACE_NAME, state, (u32)reloaded);
    static const char* const names[] = {TRACE_DEPS nullptr};
    if (names[0] != nullptr) *dependencies = names;
}

KM_EXPORT u64 km_fini(u8 reloading) {
    trace_record("fini %s %u", TRACE_NAME, (u32)reloading);
    return s_generation + 100;
}

// How many slots of this module's task table are bound.
KM_EXPORT u32 tm_task_slots() {
    const void* const* slots = (const void* const*)&g_task_api;
    u32 n = 0;
    for (u32 i = 0; i < 10; ++i)
        n += slots[i] != nullptr;
    return n;
}
