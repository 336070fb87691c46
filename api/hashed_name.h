// Hashed names: the fixed-size name record compared by the km_hash of the whole name.
#pragma once

#include <new>

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/no_throw.h"

// Zeroes `out`; for a text, hashes all of it and keeps its first 55 bytes (terminated). A null
// text leaves the all-zero record, which means no name. Returns out.
hashed_name* hashed_name_init(hashed_name* out, const char* text);

// Clears a component system's record and names it; the caller sets the context and callbacks.
void component_system_record_init(entity_component_system* out, const char* name);

// The same, with a value-initialised context from core_alloc (which ends the run through the
// assertion report when memory runs out); the system's destroy runs ~T and core_free.
template <class T> T* component_system_record_create(entity_component_system* out, const char* name) {
    component_system_record_init(out, name);
    void* block = core_alloc(sizeof(T));
    T* context = block != nullptr ? ::new (block) T{} : nullptr;
    out->context = context;
    return context;
}

// Runs the part of a system's create that fills its context through containers that throw when
// memory runs out (or a count passes what they can hold). On that failure it logs, runs `undo` to
// take back what was made, and returns false: the create then hands out its failed-allocation
// result instead of letting the exception unwind into the module that called it.
template <class Fill, class Undo> bool component_system_try_fill(const char* name, Fill&& fill, Undo&& undo) {
    const bool filled = sys_call_or(name, false, [&] {
        fill();
        return true;
    });
    if (!filled) undo();
    return filled;
}

// The same with the usual undo: the system's own destroy on `record`, after which the record names
// no context.
template <class Fill, class Destroy>
bool component_system_try_fill(const char* name, Fill&& fill, Destroy destroy,
                               entity_component_system* record) {
    return component_system_try_fill(name, fill, [destroy, record] {
        destroy(record);
        record->context = nullptr;
    });
}
