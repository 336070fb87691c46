// What a recording render double makes of a buffer description: its first content.
#pragma once

#include <cstring>
#include <vector>

#include "api/outside_types.h"

// The described size filled with `fill`, then the pieces laid one after the other, cut at the end.
inline std::vector<u8> buffer_desc_bytes(const render_buffer_desc* desc, u8 fill) {
    std::vector<u8> bytes(desc != nullptr ? desc->size : 0, fill);
    u64 at = 0;
    for (u64 i = 0; desc != nullptr && desc->pieces != nullptr && i < desc->piece_count; ++i) {
        const u64 n = desc->piece_sizes[i] < bytes.size() - at ? desc->piece_sizes[i] : bytes.size() - at;
        if (desc->pieces[i] != nullptr && n != 0) std::memcpy(bytes.data() + at, desc->pieces[i], n);
        at += n;
    }
    return bytes;
}
