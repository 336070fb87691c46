// Writes flicker curve files in the layout the presentation reads: a u64 record count, 8 zero
// bytes, then 128-byte records (64-byte name, 8-byte hash slot, fourteen u32 values). Shared by
// the tests and the game stand-in.
#pragma once

#include <vector>

#include "km_sys/types.h"

struct flicker_curve_fields {
    const char* name; // cut to 63 bytes; null leaves the field empty
    u32 values[14];
    u64 hash_slot; // written as given (the reader replaces it)
};

// One 128-byte record.
std::vector<u8> flicker_record(const flicker_curve_fields& fields);
// A file holding the records in order; `claimed` overrides the count word when not ~0.
std::vector<u8> flicker_file(const std::vector<flicker_curve_fields>& curves, u64 claimed = ~0ull);
