// Hashed names: the fixed-size name record compared by the km_hash of the whole name.
#pragma once

#include <exception>
#include <new>

#include "api/outside_types.h"
#include "core/array.h"

// Zeroes `out`; for a text, hashes all of it and keeps its first 55 bytes (terminated). A null
// text leaves the all-zero record, which means no name. Returns out.
hashed_name* hashed_name_init(hashed_name* out, const char* text);

// Clears a component system's record and names it; the caller sets the context and callbacks.
void component_system_record_init(entity_component_system* out, const char* name);

// The same, with a value-initialised context from core_alloc (null without memory, and then the
// record keeps no context); the system's destroy runs ~T and core_free.
template <class T> T* component_system_record_create(entity_component_system* out, const char* name) {
    component_system_record_init(out, name);
    void* block = core_alloc(sizeof(T));
    T* context = block != nullptr ? ::new (block) T{} : nullptr;
    out->context = context;
    return context;
}

// Logs that the system `name` was not created because filling its context failed with `what`.
void component_system_report_failed_fill(const char* name, const char* what);

// Runs the part of a system's create that fills its context through containers that throw when
// memory runs out (or a count passes what they can hold). On that failure it logs, runs `undo` to
// take back what was made, and returns false: the create then hands out its failed-allocation
// result instead of letting the exception unwind into the module that called it.
template <class Fill, class Undo> bool component_system_try_fill(const char* name, Fill&& fill, Undo&& undo) {
    try {
        fill();
        return true;
    } catch (const std::exception& e) {
        component_system_report_failed_fill(name, e.what());
        undo();
        return false;
    }
}
