// Hashed names: the fixed-size name record compared by the km_hash of the whole name.
#pragma once

#include "api/outside_types.h"

// Zeroes `out`; for a text, hashes all of it and keeps its first 55 bytes (terminated). A null
// text leaves the all-zero record, which means no name. Returns out.
hashed_name* hashed_name_init(hashed_name* out, const char* text);
