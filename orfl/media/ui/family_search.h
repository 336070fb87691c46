// Depth-first search of a UI entity tree for the entity whose id name carries a hash.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

// The first entity, in pre-order starting with the root itself, whose id name's hash equals
// `hash`; true and *out set when one is found (*out untouched otherwise).
bool family_find_descendant_by_hash(const family_info* family, u16 root, const hashed_name* ids, u64 hash,
                                    u16* out);
