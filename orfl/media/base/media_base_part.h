// The part of the presentation's state the base library reads; each library above adds its own
// part on top of it and the core's media_state holds them all.
#pragma once

#include "core/array.h"
#include "km_sys/types.h"
#include "media/media_runtime.h"

struct media_base_part : media_runtime {
    core_array<u16> gfx_by_game; // 65535 entries; 0 = not mapped
};
