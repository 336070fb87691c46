// What tests read back from the texture stand-in. A manager hands out one index per path hash,
// from 1 upwards (0 means "no texture" to its callers), the same index whenever the hash comes
// again.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct standin_texture_counts {
    u64 textures; // distinct hashes indexed
    u64 loaded;   // loads minus unloads, over all indices
    u64 loads;
    u64 unloads;
    u64 refused_unloads; // an index it never handed out, or one no longer loaded
    u64 reloads;
};

extern "C" {
// The index of a hash, 0 when the manager has not seen it.
typedef u32 standin_texture_index_of_fn(texture_manager* manager, u64 path_hash);
// The hash behind an index, 0 when there is none.
typedef u64 standin_texture_hash_of_fn(texture_manager* manager, u32 index);
typedef void standin_texture_counts_get_fn(texture_manager* manager, standin_texture_counts* out);
}
