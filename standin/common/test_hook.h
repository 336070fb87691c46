// The stand-ins' test hooks: STANDIN_* environment variables, read by stand-ins only (the system's
// own code never reads them).
#pragma once

#include <cstdlib>

#include "km_sys/types.h"

// The whole number the variable gives; `fallback` when it is unset, empty or no whole number.
inline u64 standin_hook_u64(const char* name, u64 fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == 0 ? (u64)value : fallback;
}
