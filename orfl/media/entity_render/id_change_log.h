// Which entity ids a system changed, one id range per update, for systems that keep copies made
// from its arrays: a reader remembers the generation it last caught up to and asks for the range
// changed since.
#pragma once

#include "km_sys/types.h"

struct id_change_log {
    static constexpr u32 KEPT = 8; // closed generations a reader may fall behind by
    u64 generation = 0;            // generations closed so far
    u16 low[KEPT] = {};            // range of generation g at g % KEPT; low > high when empty
    u16 high[KEPT] = {};
    u16 open_low = 0xFFFF; // changes since the last close
    u16 open_high = 0;

    void mark(u16 from, u16 to) {
        open_low = from < open_low ? from : open_low;
        open_high = to > open_high ? to : open_high;
    }
    void close() {
        low[generation % KEPT] = open_low;
        high[generation % KEPT] = open_high;
        ++generation;
        open_low = 0xFFFF;
        open_high = 0;
    }
    // Widens [*from, *to] by what changed after generation `seen` (changes not yet closed
    // included). False when the reader fell too far behind to tell: it must take every id.
    bool changed_since(u64 seen, u16* from, u16* to) const {
        if (seen > generation || generation - seen > KEPT) return false;
        u16 l = open_low < *from ? open_low : *from, h = open_high > *to ? open_high : *to;
        for (u64 g = seen; g < generation; ++g) {
            l = low[g % KEPT] < l ? low[g % KEPT] : l;
            h = high[g % KEPT] > h ? high[g % KEPT] : h;
        }
        *from = l;
        *to = h;
        return true;
    }
};
