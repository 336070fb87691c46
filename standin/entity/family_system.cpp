// The family system of the entity stand-in: parent and sibling rings per entity id, and the
// listeners told of every change of parent.
#include <cstring>
#include <memory>
#include <vector>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

struct family_state {
    // The live rows, one per id; the block never moves, so a pointer to it stays valid.
    family_info* rows;
    struct listener {
        family_relation_changed_fn callback;
        void* user;
    };
    std::vector<listener> listeners;
};

namespace {

void family_unlink(family_info* rows, u16 child) {
    family_info& c = rows[child];
    const u16 parent = c.parent;
    if (parent != 0) {
        if (c.next == child || c.next == 0) {
            rows[parent].first_child = 0;
        } else {
            rows[c.previous].next = c.next;
            rows[c.next].previous = c.previous;
            if (rows[parent].first_child == child) rows[parent].first_child = c.next;
        }
    }
    c.parent = 0;
    c.next = 0;
    c.previous = 0;
}

void family_link(family_info* rows, u16 child, u16 parent) {
    family_info& p = rows[parent];
    family_info& c = rows[child];
    c.parent = parent;
    if (p.first_child == 0) {
        p.first_child = child;
        c.next = child;
        c.previous = child;
        return;
    }
    const u16 first = p.first_child;
    const u16 last = rows[first].previous;
    rows[last].next = child;
    c.previous = last;
    c.next = first;
    rows[first].previous = child;
}

// True when `ancestor` is `id` or above it.
bool family_is_above(const family_info* rows, u16 ancestor, u16 id) {
    for (u32 steps = 0; id != 0 && steps < ID_SLOTS; ++steps) {
        if (id == ancestor) return true;
        id = rows[id].parent;
    }
    return false;
}

const u16 k_family_keys[] = {FAMILY_SET_PARENT_KEY};
const u16* family_types(const entity_component_system*, u64* n) {
    *n = 1;
    return k_family_keys;
}

constexpr u32 RELATION_SWAP_PREVIOUS = 3;
constexpr u32 RELATION_SWAP_NEXT = 4;

// The child changes places with its previous (code 3) or next sibling in its parent's ring.
void family_swap(family_info* rows, u16 child, u32 relation) {
    const u16 parent = rows[child].parent;
    if (parent == 0) return;
    const u16 x = relation == RELATION_SWAP_PREVIOUS ? rows[child].previous : child;
    const u16 y = relation == RELATION_SWAP_PREVIOUS ? child : rows[child].next;
    if (x == 0 || y == 0 || x == y) return;
    const u16 before = rows[x].previous;
    const u16 after = rows[y].next;
    // Two children: the ring stays, only which one comes first changes.
    if (before != y) {
        rows[before].next = y;
        rows[y].previous = before;
        rows[y].next = x;
        rows[x].previous = y;
        rows[x].next = after;
        rows[after].previous = x;
    }
    u16& first = rows[parent].first_child;
    if (first == x)
        first = y;
    else if (first == y)
        first = x;
}

constexpr i32 RELATION_PARENT_SET = 1;
constexpr i32 RELATION_PARENT_REMOVED = 2;

// Listeners hear of every change after the rows hold it; the value is the parent gained or lost.
void family_notify(family_state* system, u16 entity, u16 parent, i32 kind) {
    count(kind == RELATION_PARENT_SET ? "relation_set" : "relation_removed");
    // A listener may register more while it runs.
    for (u64 i = 0; i < system->listeners.size(); ++i) {
        const family_state::listener l = system->listeners[i];
        l.callback(entity, parent, kind, l.user);
    }
}

} // namespace

KM_EXPORT void family_component_system_set_relation(family_component_system* record, u16 child, u16 parent,
                                                    u32 relation) {
    family_state* system = state_of<family_state>(record);
    family_info* rows = system->rows;
    if (child == 0 || child > LAST_ID || parent > LAST_ID) return;
    if (relation == RELATION_SWAP_PREVIOUS || relation == RELATION_SWAP_NEXT) {
        family_swap(rows, child, relation);
        return;
    }
    // Code 0 naming the parent the child already has, or naming none, moves the child to the end of
    // its siblings (a child without a parent stays as it is).
    if (relation == 0 && (parent == 0 || rows[child].parent == parent)) {
        const u16 current = rows[child].parent;
        if (current == 0) return;
        family_unlink(rows, child);
        family_link(rows, child, current);
        return;
    }
    if (rows[child].parent == parent) return;
    // A parent below the child would close a loop.
    if (parent != 0 && family_is_above(rows, child, parent)) return;
    const u16 former = rows[child].parent;
    family_unlink(rows, child);
    if (parent != 0) family_link(rows, child, parent);
    if (parent != 0)
        family_notify(system, child, parent, RELATION_PARENT_SET);
    else
        family_notify(system, child, former, RELATION_PARENT_REMOVED);
}

KM_EXPORT void family_component_system_register_relation_changed_cb(family_component_system* record,
                                                                    family_relation_changed_fn callback,
                                                                    void* user) {
    if (callback == nullptr) return;
    state_of<family_state>(record)->listeners.push_back({callback, user});
}

namespace {

void family_create(const entity_component_system* record, const component_create_record* records, u64 n) {
    for (u64 r = 0; r < n; ++r)
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& e = records[r].entries[k];
            if (e.component_key != FAMILY_SET_PARENT_KEY || e.size < 2 || e.data == nullptr) continue;
            u16 parent;
            std::memcpy(&parent, e.data, 2);
            family_component_system_set_relation((family_component_system*)record, records[r].entity_id,
                                                 parent, 0);
        }
}

void family_destroy(const entity_component_system* record, const u16* ids, u64 n) {
    family_state* system = context_of<family_state>(record);
    family_info* rows = system->rows;
    for (u64 i = 0; i < n; ++i) {
        const u16 id = ids[i];
        if (id == 0 || id > LAST_ID) continue;
        // Children of a destroyed entity are left without a parent, and their listeners hear of it.
        for (u32 steps = 0; rows[id].first_child != 0 && steps < ID_SLOTS; ++steps) {
            const u16 child = rows[id].first_child;
            family_unlink(rows, child);
            family_notify(system, child, id, RELATION_PARENT_REMOVED);
        }
        family_unlink(rows, id);
    }
}

} // namespace

KM_EXPORT void family_component_system_create(const void*, entity_component_system* out) {
    const bool made = create_record(out, "FAMILY_SYSTEM", [] {
        auto f = std::make_unique<family_state>();
        f->rows = new family_info[ID_SLOTS]();
        return f.release();
    });
    if (!made) return;
    out->get_component_types = family_types;
    out->create_components = family_create;
    out->destroy_components = family_destroy;
}

KM_EXPORT void family_component_system_destroy(entity_component_system* record) {
    family_state* f = context_of<family_state>(record);
    if (f == nullptr) return;
    delete[] f->rows;
    delete f;
    record->context = nullptr;
}

KM_EXPORT const family_info* family_component_system_get_family_info(family_component_system* record, u64,
                                                                     u64) {
    family_state* system = state_of<family_state>(record);
    return system->rows;
}
