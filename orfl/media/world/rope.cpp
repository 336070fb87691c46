/*
 * Keeps rope records and their segment entities in step with the entity module's callbacks.
 * create_components copies each ROPE entry into a record and queues the entity id in pending, with
 * rope_entities and records kept parallel by index. post_create then makes one segment entity per
 * point at the rope entity's current position. destroy_components destroys those segments and
 * drops records by swapping the last rope into their place. set_enabled forwards the flag to the
 * segments and collapses them onto the rope's world position.
 */
#include "orfl/media/world/rope.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/text.h"
#include "orfl/media/entity_render/entity_render.h"
#include "api/hashed_name.h"
#include "orfl/media/entity_render/transform.h"
#include "orfl/media/entity_render/transform_keys.h"

namespace {

constexpr char SYSTEM_NAME[] = "ROPE_SYSTEM";
constexpr f32 NEW_POINT_DAMPING = 0.9f;
const u16 k_component_types[] = {ROPE_COMPONENT_KEY};

// Both a null record and a null context give null, and every callback then returns without doing
// anything.
rope_context* context_of(const entity_component_system* record) {
    return record != nullptr ? (rope_context*)record->context : nullptr;
}

// The flag lives in the context, so each message is printed to stderr at most once per system
// instance.
void log_once(bool* said, const char* what) {
    if (*said) return;
    *said = true;
    std::fprintf(stderr, "rope: %s\n", what);
}

// Moving takes over each vector's storage (inline elements or heap block) and leaves the source
// empty; a record is never copied.
void record_move(rope_record* to, rope_record* from) {
    std::memcpy((void*)to, (const void*)from, sizeof(rope_record));
    small_vector_init(&from->segment_entities);
    small_vector_init(&from->previous_positions);
    small_vector_init(&from->anchors);
    small_vector_init(&from->damping);
}

void record_destroy(rope_record* r) {
    small_vector_destroy(&r->segment_entities);
    small_vector_destroy(&r->previous_positions);
    small_vector_destroy(&r->anchors);
    small_vector_destroy(&r->damping);
}

// Three moves through a temporary; after the last one the temporary is empty again, so it needs no
// destroy.
void record_exchange(rope_record* a, rope_record* b) {
    rope_record t;
    record_move(&t, a);
    record_move(a, b);
    record_move(b, &t);
}

// The first entry of the id, or -1.
i64 find_rope(const rope_context* c, u16 id) {
    for (u32 i = 0; i < c->rope_entities.count; ++i)
        if (c->rope_entities.data[i] == id) return i;
    return -1;
}

// Drops rope k; the last rope takes its place.
void remove_rope(rope_context* c, u32 k) {
    // Precondition: k is below the count. Example: ids [5,7,9], k=0 gives [9,7], and records 0 and
    // 2 are exchanged. The exchange must come before record_destroy so that rope 5's vectors are
    // freed rather than those of rope 9, which takes slot 0.
    const u32 last = c->rope_entities.count - 1;
    const u16 id = c->rope_entities.data[k];
    c->rope_entities.data[k] = c->rope_entities.data[last];
    c->rope_entities.data[last] = id;
    c->rope_entities.count--;
    if (k != last) record_exchange(&c->records.data[k], &c->records.data[last]);
    record_destroy(&c->records.data[last]);
    c->records.count--;
}

bool has_transform(const rope_context* c) {
    return c->transform_system.context != nullptr;
}

// Reads elements 12 to 14 of the entity's world matrix, which is indexed by entity id. With no
// attach context or no matrices, found is false and the origin is returned.
vector3 world_translation(const rope_context* c, u16 entity, bool* found) {
    const world_matrix* m = nullptr;
    if (c->attach_system.context != nullptr)
        m = attach_component_system_get_world_matrices((attach_component_system*)&c->attach_system);
    *found = m != nullptr;
    return m != nullptr ? vector3{m[entity].m[12], m[entity].m[13], m[entity].m[14]} : vector3{0, 0, 0};
}

// Makes the segment entities of rope k. False when the manager could make no more entities: the
// ones made are destroyed again and the rope is dropped.
bool make_segments(rope_context* c, u32 k, u16 rope_entity) {
    // Point count and definition are copied out because entity creation below can append to
    // records and move it.
    const u32 points = c->records.data[k].component.point_count;
    const u64 definition = c->records.data[k].component.segment_definition;
    transform_component_system* transform = (transform_component_system*)&c->transform_system;
    const vector3 zero{0, 0, 0};
    for (u32 i = 0; i < points; ++i) {
        // Re-read on every point, so each segment starts at the rope entity's position with zero
        // scale.
        const vector3 p = transform_component_system_get_positions(transform)[rope_entity];
        component_entry entries[2];
        std::memset((void*)entries, 0, sizeof(entries));
        entries[0].component_key = TRANSFORM_POSITION_KEY;
        entries[0].size = sizeof(vector3);
        entries[0].data = (void*)&p;
        entries[1].component_key = TRANSFORM_SCALE_KEY;
        entries[1].size = sizeof(vector3);
        entries[1].data = (void*)&zero;
        entity_create_record parts[2];
        std::memset((void*)parts, 0, sizeof(parts));
        parts[0].entries = entries;
        parts[0].entry_count = 2;
        parts[0].template_hash = definition;
        // A return of 0 means no entity was made.
        const u16 segment = g_entity_api.entity_entity_manager_create_entity(c->manager, parts, 2, 0);
        // Creating an entity may reach this system again (appending records), so the record is
        // looked up anew after every call.
        rope_record* r = &c->records.data[k];
        if (segment == 0) {
            log_once(&c->said_no_entity, "no entity left for a rope point; the rope is dropped");
            // Segments made before the failure are destroyed too, so a dropped rope leaves no
            // entities behind.
            const u32 made = small_vector_size(&r->segment_entities);
            if (made != 0)
                g_entity_api.entity_entity_manager_destroy_entities(
                    c->manager, small_vector_data(&r->segment_entities), made);
            remove_rope(c, k);
            return false;
        }
        small_vector_push(&r->segment_entities, segment);
        small_vector_push(&r->previous_positions, p);
        small_vector_push(&r->damping, NEW_POINT_DAMPING);
    }
    rope_record* r = &c->records.data[k];
    // The anchors are sized to the segment count, and only point 0 is pinned to the rope entity.
    small_vector_resize(&r->anchors, small_vector_size(&r->segment_entities));
    if (small_vector_size(&r->anchors) != 0) small_vector_data(&r->anchors)[0] = rope_entity;
    return true;
}

} // namespace

void rope_component_system_create(entity_component_system* out, const rope_settings* settings) {
    rope_context* c = component_system_record_create<rope_context>(out, SYSTEM_NAME);
    if (c != nullptr && settings != nullptr) {
        c->attach_system = settings->attach_system;
        c->transform_system = settings->transform_system;
        c->manager = settings->manager;
        c->map_grid = settings->map_grid;
    }
    // The handlers are set even when the context is null; each of them then returns at once
    // through context_of.
    out->get_component_types = rope_get_component_types;
    out->update = rope_update;
    out->create_components = rope_create_components;
    out->post_create = rope_post_create;
    out->destroy_components = rope_destroy_components;
    out->set_enabled = rope_set_enabled;
}

void rope_component_system_destroy(const entity_component_system* record) {
    rope_context* c = context_of(record);
    if (c == nullptr) return;
    for (u32 i = 0; i < c->records.count; ++i)
        record_destroy(&c->records.data[i]);
    array_free(&c->records);
    array_free(&c->pending);
    array_free(&c->rope_entities);
    c->~rope_context();
    core_release(c, sizeof(rope_context));
}

const u16* rope_get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = 1;
    return k_component_types;
}

void rope_create_components(const entity_component_system* record, const component_create_record* records,
                            u64 count) {
    rope_context* c = context_of(record);
    if (c == nullptr) return;
    for (u64 r = 0; r < count; ++r) {
        for (u16 e = 0; e < records[r].entry_count; ++e) {
            const component_entry& entry = records[r].entries[e];
            if (entry.component_key != ROPE_COMPONENT_KEY) continue;
            // Definition data: never read past the entry.
            rope_record rope;
            std::memset((void*)&rope, 0, sizeof(rope));
            // Example: a 4-byte entry fills only point_count, and segment_length and
            // segment_definition stay 0 from the memset.
            const u64 size = entry.size < sizeof(rope_component) ? entry.size : sizeof(rope_component);
            if (entry.data != nullptr && size != 0) std::memcpy(&rope.component, entry.data, size);
            // Counts from 1 to ROPE_MAX_POINTS pass; other counts are logged once and no record is
            // made.
            if (rope.component.point_count == 0 || rope.component.point_count > ROPE_MAX_POINTS) {
                log_once(&c->said_bad_component, "rope component without points, or with more points than "
                                                 "entities can be made; no rope is made");
                continue;
            }
            rope.enabled = 1;
            core_array_push(&c->records, rope);
            core_array_push(&c->rope_entities, records[r].entity_id);
            // Queued by id; post_create finds the record again through find_rope because indices
            // shift as ropes are removed.
            core_array_push(&c->pending, records[r].entity_id);
        }
    }
}

void rope_post_create(const entity_component_system* record) {
    rope_context* c = context_of(record);
    if (c == nullptr || c->pending.count == 0) return;
    // Only the ropes pending now: a segment definition that itself holds a rope waits for the next
    // post_create rather than growing this loop.
    const u32 now = c->pending.count;
    const bool can_make = c->manager != nullptr && has_transform(c) &&
                          g_entity_api.entity_entity_manager_create_entity != nullptr;
    // When segments cannot be made, the first `now` ids are still taken off the queue below, and
    // their records stay without segment entities.
    for (u32 i = 0; i < now && can_make; ++i) {
        const u16 e = c->pending.data[i];
        const i64 k = find_rope(c, e);
        if (k < 0) continue;
        // A false result means the rope was already removed, so the return value is not needed
        // here.
        make_segments(c, (u32)k, e);
    }
    // Example: now=3 and the loop queued 2 more, so later=2 and those two move to the front for
    // the next post_create.
    const u32 later = c->pending.count - now;
    std::memmove(c->pending.data, c->pending.data + now, (u64)later * sizeof(u16));
    c->pending.count = later;
}

void rope_destroy_components(const entity_component_system* record, const u16* ids, u64 count) {
    rope_context* c = context_of(record);
    if (c == nullptr) return;
    for (u64 i = 0; i < count; ++i) {
        // Every record of the id: an entity with two ROPE entries leaves none behind for an entity
        // that later gets its id.
        for (i64 k = find_rope(c, ids[i]); k >= 0; k = find_rope(c, ids[i])) {
            rope_record* r = &c->records.data[k];
            const u32 n = small_vector_size(&r->segment_entities);
            if (n != 0 && c->manager != nullptr)
                g_entity_api.entity_entity_manager_destroy_entities(
                    c->manager, small_vector_data(&r->segment_entities), n);
            remove_rope(c, (u32)k);
        }
    }
    for (u64 i = 0; i < count; ++i) {
        u32 j = 0;
        // Removal swaps in the last pending id; j stays put so the swapped-in id is checked as
        // well. The queue order is not kept.
        while (j < c->pending.count) {
            if (c->pending.data[j] == ids[i]) {
                c->pending.data[j] = c->pending.data[c->pending.count - 1];
                c->pending.count--;
            } else {
                ++j;
            }
        }
    }
}

void rope_set_enabled(const entity_component_system* record, const u16* ids, u64 count, u64 pass_through,
                      const u8* flag) {
    rope_context* c = context_of(record);
    if (c == nullptr) return;
    // The flag is read once and applies to every id; only the first record of each id is changed.
    const bool enable = *flag != 0;
    for (u64 i = 0; i < count; ++i) {
        const i64 k = find_rope(c, ids[i]);
        if (k < 0) continue;
        rope_record* r = &c->records.data[k];
        r->enabled = enable ? 1 : 0;
        const u32 n = small_vector_size(&r->segment_entities);
        const u16* segments = small_vector_data(&r->segment_entities);
        if (c->manager != nullptr && n != 0)
            g_entity_api.entity_entity_manager_enable_entities(c->manager, segments, n, (i64)pass_through,
                                                               flag);
        if (!enable || n == 0 || !has_transform(c)) continue;
        // Collapsed onto the rope entity with zero scale: the next update lets the rope out again.
        bool found = false;
        const vector3 w = world_translation(c, ids[i], &found);
        if (!found) continue;
        // Per-rope buffers of n entries, because the setters take one value per segment.
        const std::vector<vector3> at(n, w);
        const std::vector<vector3> zero(n, vector3{0, 0, 0});
        transform_component_system* transform = (transform_component_system*)&c->transform_system;
        transform_component_system_set_positions(transform, segments, n, at.data());
        transform_component_system_set_scales(transform, segments, n, zero.data());
    }
}
