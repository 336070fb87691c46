// What the command and inventory-filter property functions read of the game's player-command
// records and of the filter model's rows.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "orfl/media/ui/player_command_record.h"

// The leading fields of a filter list row: the tag must stay first (TAG hands its address out).
struct filter_row_head {
    hashed_name tag;
    u8 kind; // 0 category, 1 leaf
    u8 state;
    u8 minimized;
};
static_assert(offsetof(filter_row_head, kind) == 64 && offsetof(filter_row_head, minimized) == 66);
