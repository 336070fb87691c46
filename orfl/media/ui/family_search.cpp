/*
 * Finds the first entity in the subtree under `root` whose id name hash matches, checking the root
 * itself first and then walking its descendants in pre-order with an explicit stack. `family` and
 * `ids` are both indexed by entity id, and id 0 stands for "none" in every link.
 */
#include "orfl/media/ui/family_search.h"

#include "core/array.h"

bool family_find_descendant_by_hash(const family_info* family, u16 root, const hashed_name* ids, u64 hash,
                                    u16* out) {
    if (family == nullptr || ids == nullptr) return false;
    if (ids[root].hash == hash) {
        *out = root;
        return true;
    }
    // A root without children ends the search here, so the root's own siblings are never visited.
    if (family[root].first_child == 0) return false;
    small_vector<u16, 256> stack;
    small_vector_init(&stack);
    small_vector_push(&stack, family[root].first_child);
    bool found = false;
    // Every entity is visited once in a well-formed tree; the bound stops a broken ring.
    for (u32 steps = 0; small_vector_size(&stack) != 0 && steps < 0x20000u; ++steps) {
        const u32 top = small_vector_size(&stack) - 1;
        const u16 id = small_vector_data(&stack)[top];
        small_vector_resize(&stack, top);
        if (ids[id].hash == hash) {
            *out = id;
            found = true;
            break;
        }
        const family_info& row = family[id];
        // Siblings form a ring that wraps back to the parent's first child, so the walk stops when
        // `next` returns there. The sibling is pushed before the child, which pops the child first
        // and gives pre-order.
        if (row.parent != 0 && row.next != 0 && row.next != family[row.parent].first_child)
            small_vector_push(&stack, row.next);
        if (row.first_child != 0) small_vector_push(&stack, row.first_child);
    }
    small_vector_destroy(&stack);
    return found;
}
