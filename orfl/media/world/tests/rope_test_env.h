// A rope system over the real transforms, a recording entity manager that hands out ids from 1 up
// to a limit, test-owned world matrices and a hand-made map.
#pragma once

#include <cstring>
#include <type_traits>
#include <vector>

#include "api/outside_api.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/world/tests/test_map_record.h"
#include "orfl/media/entity_render/transform.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/world/rope.h"

// One create_entity call as it arrived.
struct rope_env_creation {
    // Id this call returned, taken from next_id before it was advanced.
    u16 id;
    u32 part_count;
    u16 entry_count;
    // The first part's template_hash; stays zero when the call had no parts.
    u64 definition;
    // Only the first two entries of the first part are kept. A value is copied only when its entry
    // is exactly sizeof(vector3) bytes; otherwise it stays zero.
    u16 keys[2];
    vector3 values[2];
    // True only when there were at least two parts and the second is all zero bytes; false when
    // fewer than two parts arrived.
    bool second_part_zero;
};
// One enable_entities call: the ids, the pass-through value and the single flag byte read through
// its pointer.
struct rope_env_enable {
    std::vector<u16> ids;
    i64 pass_through;
    u8 flag;
};

class rope_env {
  public:
    // Bounds entity ids: create_entity refuses ids at or above it, and matrices has one slot per
    // id up to it.
    static constexpr u16 CAPACITY = 1024;
    entity_component_system transform{};
    entity_component_system attach{};
    entity_component_system rope{};
    // attach.context points at this storage, so the vector must never be resized or reassigned
    // after construction.
    std::vector<world_matrix> matrices = std::vector<world_matrix>(CAPACITY + 1u, identity());
    map_record map{};
    std::vector<u32> cells;
    // With next_id 100 and id_limit 101, calls give 100, then 101, then 0. A refused call advances
    // nothing and records nothing.
    u32 id_limit = 0xFFFE; // create_entity gives 0 beyond this id
    u16 next_id = 100;     // rope entities of the tests stay below
    std::vector<rope_env_creation> created;
    std::vector<std::vector<u16>> destroyed; // one entry per call
    std::vector<rope_env_enable> enables;

    // The hooks and current_ are set before the systems are made. Any manager call from then on
    // reaches the static recorders below, which ignore their manager argument and use current_; so
    // only one rope_env may live at a time.
    explicit rope_env(bool with_map = true) {
        saved_ = g_entity_api;
        current_ = this;
        g_entity_api.entity_entity_manager_create_entity = create_entity;
        g_entity_api.entity_entity_manager_destroy_entities = destroy_entities;
        g_entity_api.entity_entity_manager_enable_entities = enable_entities;
        transform_component_system_create(CAPACITY, &transform);
        attach.context = matrices.data();
        // Zeroed first, so with_map false leaves the rope system a zero-filled record.
        std::memset((void*)&map, 0, sizeof(map));
        if (with_map) make_map(32, 32);
        rope_settings settings;
        std::memset((void*)&settings, 0, sizeof(settings));
        settings.attach_system = attach;
        settings.transform_system = transform;
        settings.manager = (entity_manager*)this;
        settings.map_grid = &map;
        rope_component_system_create(&rope, &settings);
    }
    ~rope_env() {
        // The rope system goes before the transform system it was given. The saved API table is
        // restored last.
        rope_component_system_destroy(&rope);
        transform_component_system_destroy(&transform);
        g_entity_api = saved_;
        current_ = nullptr;
    }
    rope_env(const rope_env&) = delete;
    rope_env& operator=(const rope_env&) = delete;

    static world_matrix identity() {
        world_matrix m{};
        m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
        return m;
    }
    rope_context* context() const { return (rope_context*)rope.context; }
    transform_component_system* transforms() { return (transform_component_system*)&transform; }

    void make_map(u32 width, u32 height) {
        // map points into cells' buffer, so calling make_map again must re-run the init after
        // assign, as done here.
        cells.assign((size_t)width * height, 0);
        test_map_record_init(&map, cells.data(), width, height);
    }
    void set_cell(u32 x, u32 y, u32 word) { cells[map_cell_index(&map, x, y)] = word; }

    // A ROPE component of `size` bytes (the whole record by default) on one entity.
    void create_rope(u16 entity, u32 points, f32 segment_length, u64 definition = 0x5E6,
                     u16 size = sizeof(rope_component)) {
        rope_component data{};
        data.point_count = points;
        data.segment_length = segment_length;
        data.segment_definition = definition;
        // size is passed on as given, so a value below sizeof(rope_component) hands the system a
        // truncated entry over the full record.
        create_with(entity, &data, size);
    }
    // entry and record live on this stack frame and are valid only during the create_components
    // call.
    void create_with(u16 entity, const void* data, u16 size) {
        component_entry entry{};
        entry.component_key = ROPE_COMPONENT_KEY;
        entry.size = size;
        entry.data = (void*)data;
        component_create_record record{};
        record.entity_id = entity;
        record.entries = &entry;
        record.entry_count = 1;
        rope.create_components(&rope, &record, 1);
    }
    void post_create() { rope.post_create(&rope); }
    // A made rope on `entity`, whose local (TRANSFORM) and world positions are given.
    void hang(u16 entity, vector3 local, vector3 world, u32 points, f32 segment_length) {
        // Both positions are written before the rope is created and post-created.
        set_position(entity, local);
        set_world(entity, world);
        create_rope(entity, points, segment_length);
        post_create();
    }
    // One frame at 60 per second unless a step is given.
    void update(f64 seconds = 1.0 / 60) { rope.update(&rope, seconds); }
    void destroy(std::vector<u16> ids) { rope.destroy_components(&rope, ids.data(), ids.size()); }
    void enable(std::vector<u16> ids, u8 flag, u64 pass_through = 7) {
        // The flag is passed as the address of this local copy.
        rope.set_enabled(&rope, ids.data(), ids.size(), pass_through, &flag);
    }

    // Writes only the translation elements 12 to 14 of the test-owned matrix, leaving its rotation
    // and scale as they were and bypassing the transform system. There is no bound check, so
    // entity must not exceed CAPACITY.
    void set_world(u16 entity, vector3 at) {
        matrices[entity].m[12] = at.x;
        matrices[entity].m[13] = at.y;
        matrices[entity].m[14] = at.z;
    }
    void set_position(u16 entity, vector3 at) {
        transform_component_system_set_positions(transforms(), &entity, 1, &at);
    }
    vector3 position(u16 entity) { return transform_component_system_get_positions(transforms())[entity]; }
    vector3 scale(u16 entity) { return transform_component_system_get_scales(transforms())[entity]; }
    quaternion rotation(u16 entity) { return transform_component_system_get_rotations(transforms())[entity]; }
    // Entities written since the last call (the transforms' rebuild queue), emptied.
    std::vector<u16> take_written() {
        // Reads the transform context as its arrays. Each queued id has its TRANSFORM_QUEUED flag
        // cleared before the count is reset, so later writes queue it again.
        transform_arrays* a = (transform_arrays*)transform.context;
        std::vector<u16> out(a->queue.data, a->queue.data + a->queue.count);
        for (u16 id : out)
            a->flags.data[id] &= (u8)~TRANSFORM_QUEUED;
        a->queue.count = 0;
        return out;
    }

    // Indexes the rope records without a bound check.
    const rope_record& record(u32 i) const { return context()->records.data[i]; }
    std::vector<u16> segments(u32 i) const {
        const rope_record& r = record(i);
        const u16* d = small_vector_data(&r.segment_entities);
        return std::vector<u16>(d, d + small_vector_size(&r.segment_entities));
    }
    std::vector<u16> rope_entities() const {
        const rope_context* c = context();
        return std::vector<u16>(c->rope_entities.data, c->rope_entities.data + c->rope_entities.count);
    }
    std::vector<u16> pending() const {
        const rope_context* c = context();
        return std::vector<u16>(c->pending.data, c->pending.data + c->pending.count);
    }

  private:
    static inline rope_env* current_ = nullptr;
    // A full copy of the entity API table taken at construction and put back in the destructor.
    std::remove_reference_t<decltype(g_entity_api)> saved_;

    static u16 create_entity(entity_manager*, const entity_create_record* parts, u32 count, i64) {
        rope_env* env = current_;
        // Checked before anything is recorded, so a refused call leaves created unchanged and
        // returns 0.
        if (env->next_id > env->id_limit || env->next_id >= CAPACITY) return 0;
        rope_env_creation c{};
        c.id = env->next_id++;
        c.part_count = count;
        if (count >= 1) {
            c.entry_count = parts[0].entry_count;
            c.definition = parts[0].template_hash;
            // Only the first two entries are recorded here; all of the first part's entries go on
            // to the transform system below. Parts after the second are never looked at.
            for (u16 k = 0; k < parts[0].entry_count && k < 2; ++k) {
                c.keys[k] = parts[0].entries[k].component_key;
                if (parts[0].entries[k].size == sizeof(vector3))
                    std::memcpy(&c.values[k], parts[0].entries[k].data, sizeof(vector3));
            }
            // The listed components exist when the call returns.
            component_create_record record{};
            record.entity_id = c.id;
            record.entries = parts[0].entries;
            record.entry_count = parts[0].entry_count;
            // Creates the first part's components on the new id in the transform system.
            env->transform.create_components(&env->transform, &record, 1);
        }
        if (count >= 2) {
            entity_create_record zero;
            std::memset((void*)&zero, 0, sizeof(zero));
            c.second_part_zero = std::memcmp(&zero, &parts[1], sizeof(zero)) == 0;
        }
        env->created.push_back(c);
        return c.id;
    }
    static void destroy_entities(entity_manager*, const u16* ids, u64 count) {
        // One entry is kept per call, even when count is zero.
        current_->destroyed.emplace_back(ids, ids + count);
    }
    static void enable_entities(entity_manager*, const u16* ids, u64 count, i64 pass_through,
                                const u8* flag) {
        // flag is dereferenced unchecked, so a caller must pass a valid pointer.
        current_->enables.push_back({std::vector<u16>(ids, ids + count), pass_through, *flag});
    }
};
