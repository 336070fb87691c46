// Picking: the presentation entities under the mouse cursor, best first.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"

struct selection_state;

// One entry of the candidate list.
struct pick_candidate {
    u16 entity;
    u8 priority;  // 1: the entity bears the caller's priority tag
    f32 distance; // -1 before the ray test; then the distance along the ray, then the sort key
};
static_assert(sizeof(pick_candidate) == 8);

// At most max ids written to out, best first; the number written. filter_tag: km_hash of the tag
// the results bear (or that an ancestor bears, for a hit on a part); 0 on the map path: no filter.
// priority_tag: entities bearing it come first; 0 for none.
u64 selection_pick_entities(selection_state* selection, u16* out, u64 max, u64 filter_tag, u64 priority_tag);

// Visitor of a subtree walk: false stops the walk.
typedef bool (*family_visitor_fn)(void* user, u16 entity);
// Visits root, then its descendants depth first, children before younger siblings. True when the
// visitor stopped the walk.
bool family_visit_subtree(const family_info* rows, u16 root, family_visitor_fn visitor, void* user);
// Priority 1 first, then the smaller distance; not stable.
void pick_sort_candidates(pick_candidate* candidates, u64 count);
