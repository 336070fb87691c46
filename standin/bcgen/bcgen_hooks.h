// The bcgen stand-in's bitcode and test hooks. Bitcode, all integers little-endian:
//   "BCG1", u32 function count, the function names each zero-terminated, u64 digest of the input.
// A source declares a function by a line "export <name>"; a header counts as used when a source
// has a line "#include "<header name>"".
#pragma once

#include "km_sys/types.h"

constexpr char STANDIN_BCGEN_MAGIC[4] = {'B', 'C', 'G', '1'};

enum standin_bcgen_failure : u8 {
    STANDIN_BCGEN_OK = 0,
    STANDIN_BCGEN_NULL = 1,    // bcgen_bitcode_create answers null
    STANDIN_BCGEN_NO_DATA = 2, // the bitcode has size 0
    STANDIN_BCGEN_HUGE = 3,    // the bitcode claims 4 GiB (its bytes are the usual few)
};

extern "C" {
// Every later compile fails that way until set back to STANDIN_BCGEN_OK.
typedef void standin_bcgen_set_failure_fn(u8 failure);
// Number of bcgen_bitcode_create calls so far.
typedef u64 standin_bcgen_compiles_fn(void);
// The last compile's input, as "sources=a,b headers=c strings=x,y" (cut to size - 1).
typedef void standin_bcgen_last_input_fn(char* out, u64 size);
}
