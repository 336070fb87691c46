// Exported calls whose work allocates through throwing C++ (std::string, std::vector, new): no
// exception may leave a module, since one that crosses into the caller ends the process.
#pragma once

#include <exception>

#include "km_sys/print.h"

// Runs `body` and returns what it returns; when an exception escapes it (memory ran out, a count
// passed what a container holds) that is logged under `call` and `failed` is returned instead.
template <class R, class Body> R sys_call_or(const char* call, R failed, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        KM_LOG("KM_SYS", "KM_SYS", "%s failed: %s\n", call, e.what());
        return failed;
    }
}

// Appends an element made from `args` (its constructor's arguments) to a list that grows all
// through a run (a call log, recorded commands) unless `full` is set: the element is made only
// here, where running out of memory is caught. When the list cannot grow, that is logged once under
// `list_name` and `full` is set: the list keeps what it has until its owner clears it and `full`.
// False when this append found no memory (not when the list was full before).
template <class List, class... Args>
bool sys_append_unless_full(const char* list_name, List& list, bool& full, const Args&... args) {
    if (full) return true;
    full = !sys_call_or(list_name, false, [&] {
        list.emplace_back(args...);
        return true;
    });
    return !full;
}
