// Writes profession files in the layout the presentation reads: a u64 record count, 8 zero bytes,
// then 1256-byte records. Shared by the tests and the game stand-in.
#pragma once

#include <vector>

#include "km_sys/types.h"

struct profession_fields {
    const char* name;
    u8 has_critical;
    u8 has_speed;
    const char* first_attribute; // e.g. "STAT_ATTRIBUTE_FERVOR"; null leaves the field empty
    const char* second_attribute;
    struct extra {
        const char* name; // null ends the list
        u32 weight;       // 16.16
    } extras[4];
};

// One record; texts longer than their fields are cut (the name keeps 192 bytes, attributes 63).
std::vector<u8> profession_record(const profession_fields& fields);
// A file holding the records in order; `claimed` overrides the count word when not ~0.
std::vector<u8> profession_file(const std::vector<profession_fields>& specs, u64 claimed = ~0ull);
