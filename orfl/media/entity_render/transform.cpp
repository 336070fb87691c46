// TRANSFORM_SYSTEM: local transform components and matrices per entity. Runs on the render thread
// and takes no lock.
#include "orfl/media/entity_render/transform.h"

#include <cstring>

#include "core/zeroed_vector.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/text.h"
#include "media/media_math.h"
#include "api/hashed_name.h"
#include "orfl/media/entity_render/transform_keys.h"

namespace {

// Name handed to component_system_record_init when the record is created.
const char k_name[] = "TRANSFORM_SYSTEM";

// Keys reported by get_component_types: four entries, while k_components below also carries the
// flip key.
const u16 k_component_types[] = {TRANSFORM_SCALE_KEY, TRANSFORM_OFFSET_KEY, TRANSFORM_ROTATION_KEY,
                                 TRANSFORM_POSITION_KEY};

// Defaults each entity holds before any component is written and after destroy_components resets
// it.
constexpr vector3 k_unit_scale = {1, 1, 1};
constexpr vector3 k_zero = {0, 0, 0};
constexpr quaternion k_no_rotation = {0, 0, 0, 1};
constexpr const world_matrix& k_identity = IDENTITY_WORLD_MATRIX;

// Both the record and the transform_component_system pointer given to the public calls reach the
// arrays through the record's context field, which create sets.
transform_arrays* arrays_of(const void* record) {
    return (transform_arrays*)((const entity_component_system*)record)->context;
}

// The five components: key, byte size of the value and present bit.
struct component_info {
    u16 key;
    // Bytes copied per value; also how far the value stream of set_components advances for this
    // key.
    u8 size;
    // Bit set in the entity's flag byte; value_slot also picks the array by it.
    u8 bit;
};
const component_info k_components[] = {
    {TRANSFORM_SCALE_KEY, 12, TRANSFORM_HAS_SCALE},
    {TRANSFORM_OFFSET_KEY, 12, TRANSFORM_HAS_OFFSET},
    {TRANSFORM_ROTATION_KEY, 16, TRANSFORM_HAS_ROTATION},
    {TRANSFORM_POSITION_KEY, 12, TRANSFORM_HAS_POSITION},
    {TRANSFORM_FLIP_X_KEY, 1, TRANSFORM_HAS_FLIP_X},
};

// Linear search of the five entries. A key not found gives null: set_components then consumes no
// stream bytes for it, and create_components hands it to the registered handlers.
const component_info* find_component(u16 key) {
    for (const component_info& c : k_components)
        if (c.key == key) return &c;
    return nullptr;
}

// Where the value of a component of entity `id` lives.
void* value_slot(transform_arrays* a, const component_info* c, u16 id) {
    // Switches on the present bit, not the key; any bit other than the first four lands on flip_x,
    // the only other entry of k_components. id is not bounds-checked here, so callers must keep it
    // below the capacity.
    switch (c->bit) {
    case TRANSFORM_HAS_SCALE:
        return &a->scales.data[id];
    case TRANSFORM_HAS_OFFSET:
        return &a->offsets.data[id];
    case TRANSFORM_HAS_ROTATION:
        return &a->rotations.data[id];
    case TRANSFORM_HAS_POSITION:
        return &a->positions.data[id];
    default:
        return &a->flip_x.data[id];
    }
}

// Queued at most once between two updates, however often it is written.
void mark(transform_arrays* a, u16 id) {
    u8& flags = a->flags.data[id];
    // The bit stays set until update rebuilds the matrix and clears it, so writing entity 7 three
    // times between two updates queues 7 once.
    if ((flags & TRANSFORM_QUEUED) != 0) return;
    flags |= TRANSFORM_QUEUED;
    core_array_push(&a->queue, id);
}

// ids and values run in parallel. Ids at or past the capacity are skipped together with their
// value: with capacity 100 and ids {5, 120, 7}, values[0] goes to 5, values[2] to 7 and values[1]
// is dropped.
template <class T>
void set_typed(transform_component_system* system, const u16* ids, u64 count, const T* values,
               core_array<T> transform_arrays::*member, u8 bit) {
    if (count == 0) return;
    transform_arrays* a = arrays_of(system);
    // The member pointer picks which per-entity array receives the values.
    core_array<T>& values_of = a->*member;
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        if (id >= a->capacity) continue;
        values_of.data[id] = values[i];
        a->flags.data[id] |= bit;
        mark(a, id);
    }
}

// Clears every flag bit, the queued bit included, and restores each value to its default.
void reset_entity(transform_arrays* a, u16 id) {
    a->flags.data[id] = 0;
    a->matrices.data[id] = k_identity;
    a->scales.data[id] = k_unit_scale;
    a->offsets.data[id] = k_zero;
    a->rotations.data[id] = k_no_rotation;
    a->flip_x.data[id] = 0;
    a->positions.data[id] = k_zero;
}

// A fresh array of `count` copies of `value`. Nothing is written: ids never used keep shared
// pages, so a world sized for every id costs only what it uses.
template <class T> void fill_array(core_array<T>* a, u32 count, const T& value) {
    a->data = (T*)core_alloc_filled(count, sizeof(T), &value);
    // Null counts as a failure only when elements were asked for; a capacity of zero may leave
    // data null.
    if (a->data == nullptr && count != 0) core_out_of_memory((u64)count * sizeof(T));
    a->count = count;
    // Capacity equals count, so free_array hands core_free_zeroed the same element count the array
    // was filled with.
    a->capacity = a->count;
}

template <class T> void free_array(core_array<T>* a) {
    // Released with the element count it was filled with, then reset by array_init.
    core_free_zeroed(a->data, a->capacity, sizeof(T));
    array_init(a);
}

} // namespace

// Zeroes the whole struct first, so handlers, queue and changed start zeroed; then fills the seven
// per-entity arrays with their defaults, one element for each id below capacity.
void transform_arrays_init(transform_arrays* a, u16 capacity) {
    std::memset((void*)a, 0, sizeof(*a));
    a->capacity = capacity;
    fill_array(&a->scales, capacity, k_unit_scale);
    fill_array(&a->offsets, capacity, k_zero);
    fill_array(&a->rotations, capacity, k_no_rotation);
    fill_array(&a->flip_x, capacity, (u8)0);
    fill_array(&a->positions, capacity, k_zero);
    fill_array(&a->matrices, capacity, k_identity);
    fill_array(&a->flags, capacity, (u8)0);
}

// Allocates and fills the arrays, names the record and installs the four callbacks the entity
// module calls; the record's context holds the arrays until transform_component_system_destroy.
void transform_component_system_create(u16 capacity, entity_component_system* out) {
    transform_arrays* a = (transform_arrays*)core_alloc(sizeof(transform_arrays));
    transform_arrays_init(a, capacity);
    component_system_record_init(out, k_name);
    out->context = a;
    out->get_component_types = transform_component_system_get_component_types;
    out->update = transform_component_system_update;
    out->create_components = transform_component_system_create_components;
    out->destroy_components = transform_component_system_destroy_components;
}

void transform_component_system_destroy(const entity_component_system* record) {
    transform_arrays* a = arrays_of(record);
    // A record without a context returns without freeing anything.
    if (a == nullptr) return;
    free_array(&a->scales);
    free_array(&a->offsets);
    free_array(&a->rotations);
    free_array(&a->flip_x);
    free_array(&a->positions);
    free_array(&a->matrices);
    free_array(&a->flags);
    array_free(&a->handlers);
    array_free(&a->queue);
    array_free(&a->changed);
    core_release(a, sizeof(*a));
}

// Always reports the four keys of k_component_types.
const u16* transform_component_system_get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = sizeof(k_component_types) / sizeof(k_component_types[0]);
    return k_component_types;
}

// The getters hand out the raw arrays, one element per id below capacity. Writing through them
// sets no present bit and queues nothing, so a new value reaches the matrix only once the entity
// is queued by another call and its bit is set.
vector3* transform_component_system_get_scales(transform_component_system* system) {
    return arrays_of(system)->scales.data;
}
vector3* transform_component_system_get_offsets(transform_component_system* system) {
    return arrays_of(system)->offsets.data;
}
quaternion* transform_component_system_get_rotations(transform_component_system* system) {
    return arrays_of(system)->rotations.data;
}
u8* transform_component_system_get_flip_x(transform_component_system* system) {
    return arrays_of(system)->flip_x.data;
}
vector3* transform_component_system_get_positions(transform_component_system* system) {
    return arrays_of(system)->positions.data;
}
world_matrix* transform_component_system_get_matrices(transform_component_system* system) {
    return arrays_of(system)->matrices.data;
}

const u16* transform_component_system_get_changed(transform_component_system* system, u64* out_count) {
    transform_arrays* a = arrays_of(system);
    *out_count = a->changed.count;
    return a->changed.data;
}

void transform_component_system_set_scales(transform_component_system* system, const u16* ids, u64 count,
                                           const vector3* values) {
    set_typed(system, ids, count, values, &transform_arrays::scales, TRANSFORM_HAS_SCALE);
}
void transform_component_system_set_offsets(transform_component_system* system, const u16* ids, u64 count,
                                            const vector3* values) {
    set_typed(system, ids, count, values, &transform_arrays::offsets, TRANSFORM_HAS_OFFSET);
}
void transform_component_system_set_positions(transform_component_system* system, const u16* ids, u64 count,
                                              const vector3* values) {
    set_typed(system, ids, count, values, &transform_arrays::positions, TRANSFORM_HAS_POSITION);
}
void transform_component_system_set_rotations(transform_component_system* system, const u16* ids, u64 count,
                                              const quaternion* values) {
    set_typed(system, ids, count, values, &transform_arrays::rotations, TRANSFORM_HAS_ROTATION);
}
void transform_component_system_set_flip_x(transform_component_system* system, const u16* ids, u64 count,
                                           const u8* values) {
    // Flip values are bytes; once the bit is set, any nonzero byte mirrors the matrix.
    set_typed(system, ids, count, values, &transform_arrays::flip_x, TRANSFORM_HAS_FLIP_X);
}

// Nonzero set writes the values and sets their present bits. Zero set still writes the values but
// clears the bits, so update leaves those components out of the matrix.
void transform_component_system_set_components(transform_component_system* system, const u16* ids, u64 count,
                                               const u16* keys, u64 key_count, const void* values, u8 set) {
    if (count == 0) return;
    transform_arrays* a = arrays_of(system);
    // The stream is read in step for every entity, also those the system ignores, so the values of
    // the entities after them stay where their keys say.
    const u8* stream = (const u8*)values;
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        const bool known = id < a->capacity;
        // The stream is entity-major: for keys {POSITION, ROTATION} and two ids, each id takes 12
        // + 16 bytes, 56 bytes in all. A key not in the table takes none.
        for (u64 k = 0; k < key_count; ++k) {
            const component_info* c = find_component(keys[k]);
            if (c == nullptr) continue;
            if (known) {
                std::memcpy(value_slot(a, c, id), stream, c->size);
                if (set != 0)
                    a->flags.data[id] |= c->bit;
                else
                    a->flags.data[id] &= (u8)~c->bit;
            }
            stream += c->size;
        }
        // Queued even when no key matched, so its matrix is rebuilt on the next update.
        if (known) mark(a, id);
    }
}

// Appended with no duplicate check; create_components calls every entry whose key matches, in
// registration order.
void transform_component_system_register_component_handler(transform_component_system* system, void* user,
                                                           transform_component_handler handler, u16 key) {
    transform_arrays* a = arrays_of(system);
    const transform_handler_entry entry = {key, handler, user};
    core_array_push(&a->handlers, entry);
}

// Each record's entries are taken in order. Table keys are copied into the entity's arrays and set
// their bits; any other key goes to the matching handlers. Ids at or past the capacity are
// skipped.
void transform_component_system_create_components(const entity_component_system* record,
                                                  const component_create_record* records, u64 count) {
    if (count == 0) return;
    transform_arrays* a = arrays_of(record);
    for (u64 r = 0; r < count; ++r) {
        const u16 id = records[r].entity_id;
        if (id >= a->capacity) continue;
        bool taken = false;
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry* e = &records[r].entries[k];
            const component_info* c = find_component(e->component_key);
            if (c != nullptr) {
                // An entry shorter than its value (or without data) is not read.
                if (e->data == nullptr || e->size < c->size) continue;
                // A later entry with the same key overwrites an earlier one.
                std::memcpy(value_slot(a, c, id), e->data, c->size);
                a->flags.data[id] |= c->bit;
                taken = true;
                continue;
            }
            // An entry that no handler matches is dropped and by itself does not queue the entity.
            for (u32 h = 0; h < a->handlers.count; ++h) {
                const transform_handler_entry& handler = a->handlers.data[h];
                if (handler.component_key != e->component_key || handler.handler == nullptr) continue;
                handler.handler((const transform_component_system*)record, handler.user, id, e);
                taken = true;
            }
        }
        // Only entities that took at least one entry are queued.
        if (taken) mark(a, id);
    }
}

void transform_component_system_destroy_components(const entity_component_system* record, const u16* ids,
                                                   u64 count) {
    if (count == 0) return;
    transform_arrays* a = arrays_of(record);
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        if (id >= a->capacity) continue;
        // The scan runs only for entities waiting in the queue. Every copy of id is removed by
        // moving the last entry into its slot, which is why q is not advanced after a move and why
        // queue order changes. The next update therefore neither rebuilds nor reports the
        // destroyed id.
        if ((a->flags.data[id] & TRANSFORM_QUEUED) != 0) {
            for (u32 q = 0; q < a->queue.count;) {
                if (a->queue.data[q] == id) {
                    a->queue.data[q] = a->queue.data[a->queue.count - 1];
                    a->queue.count--;
                } else {
                    ++q;
                }
            }
        }
        // The reset also clears the queued bit, so a later write queues the id again.
        reset_entity(a, id);
    }
}

// Rebuilds the matrix of each queued entity from its present components, in a fixed order: scale,
// offset, rotation, flip, position. The frame time is not used.
void transform_component_system_update(const entity_component_system* record, f64) {
    transform_arrays* a = arrays_of(record);
    for (u32 q = 0; q < a->queue.count; ++q) {
        const u16 id = a->queue.data[q];
        f32* m = a->matrices.data[id].m;
        // Each rebuild starts from identity, so a component whose bit is clear contributes
        // nothing.
        std::memcpy(m, k_identity.m, sizeof(k_identity.m));
        // Clearing the queued bit here lets the entity be queued again after this update.
        const u8 flags = (u8)(a->flags.data[id] & ~TRANSFORM_QUEUED);
        a->flags.data[id] = flags;
        // Scales the three basis columns m[0..2], m[4..6] and m[8..10] by x, y and z; scale {2, 1,
        // 1} turns m[0] from 1 into 2.
        if ((flags & TRANSFORM_HAS_SCALE) != 0) {
            const vector3 s = a->scales.data[id];
            m[0] *= s.x;
            m[1] *= s.x;
            m[2] *= s.x;
            m[4] *= s.y;
            m[5] *= s.y;
            m[6] *= s.y;
            m[8] *= s.z;
            m[9] *= s.z;
            m[10] *= s.z;
        }
        // Offset and position both add to the translation m[12..14]. Without rotation, offset {1,
        // 0, 0} and position {5, 2, 0} give {6, 2, 0}.
        if ((flags & TRANSFORM_HAS_OFFSET) != 0) {
            const vector3 o = a->offsets.data[id];
            m[12] += o.x;
            m[13] += o.y;
            m[14] += o.z;
        }
        if ((flags & TRANSFORM_HAS_ROTATION) != 0) {
            const quaternion q4 = a->rotations.data[id];
            const f32 x = q4.x, y = q4.y, z = q4.z, w = q4.w;
            // Rotation matrix of x, y, z, w in the same column layout; {0, 0, 0, 1} gives
            // identity. The quaternion is used as stored, with no normalising.
            const f32 r[16] = {1 - 2 * (y * y + z * z),
                               2 * (x * y + w * z),
                               2 * (x * z - w * y),
                               0,
                               2 * (x * y - w * z),
                               1 - 2 * (x * x + z * z),
                               2 * (y * z + w * x),
                               0,
                               2 * (x * z + w * y),
                               2 * (y * z - w * x),
                               1 - 2 * (x * x + y * y),
                               0,
                               0,
                               0,
                               0,
                               1};
            // The product is written back into m, which is also one of its inputs.
            mat4_multiply(m, r, m);
        }
        // Both the bit and a nonzero value are needed. Negating m[0..2] after scale and rotation
        // mirrors the x basis column.
        if ((flags & TRANSFORM_HAS_FLIP_X) != 0 && a->flip_x.data[id] != 0) {
            m[0] = -m[0];
            m[1] = -m[1];
            m[2] = -m[2];
        }
        // Position is added last, after flip and rotation have been applied.
        if ((flags & TRANSFORM_HAS_POSITION) != 0) {
            const vector3 p = a->positions.data[id];
            m[12] += p.x;
            m[13] += p.y;
            m[14] += p.z;
        }
    }
    // The changed list takes the queue's entries; the queue keeps the old list's storage.
    core_array_swap(&a->queue, &a->changed);
    // Emptying the queue starts the next batch; the queued bits were already cleared one by one
    // above.
    a->queue.count = 0;
}
