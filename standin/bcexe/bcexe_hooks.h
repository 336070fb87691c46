// Test hooks of the bcexe stand-in. An executable exposes the functions that the bitcode names
// (the bcgen stand-in's format); each is a real function of one argument that records its call.
#pragma once

#include "km_sys/types.h"

extern "C" {
// The call at index i (oldest first): its function name and argument; returns the number of
// recorded calls (name and argument untouched when i is beyond them).
typedef u64 standin_bcexe_call_fn(u64 i, const char** name, void** argument);
typedef void standin_bcexe_clear_calls_fn(void);
// Executables made and not yet destroyed.
typedef u64 standin_bcexe_live_fn(void);
}
