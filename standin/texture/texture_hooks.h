// What tests read back from the texture stand-in. A manager hands out one index per known path
// hash, from 1 upwards (0 means "no texture" to its callers), the same index whenever the hash
// comes again.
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
    u64 unknown;   // loads of a hash outside the known set: handle 0
    u64 from_data; // textures made from a header and data
};

extern "C" {
// The index of a hash, 0 when the manager has not seen it.
typedef u32 standin_texture_index_of_fn(texture_manager* manager, u64 path_hash);
// The hash behind an index, 0 when there is none.
typedef u64 standin_texture_hash_of_fn(texture_manager* manager, u32 index);
typedef void standin_texture_counts_get_fn(texture_manager* manager, standin_texture_counts* out);
// The path hashes every manager knows from now on; loading any other gives 0. A null list makes
// every hash known again (the default). Hash 0 is never known.
typedef void standin_texture_set_known_fn(const u64* path_hashes, u64 count);
// The 72-byte header and a copy of the pixel data (its size at byte 64, its address at 56 when
// given) of a texture made with load_texture_raw_from_data: false when the index has none.
// Copies up to `capacity` data bytes; the kept size goes to data_size.
typedef bool standin_texture_from_data_fn(texture_manager* manager, u32 index, u8* header_out, void* data_out,
                                          u64 capacity, u64* data_size);
}
