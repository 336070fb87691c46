// Test doubles for the 2D animation: the model test env's archive and recording render module, an
// entity module whose EVENT_SYSTEM records the events raised, and skeleton model files.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/tests/support/model_test_env.h"
#include "standin/common/model_file.h"

// One event seen by the double's trigger: the hash it was raised with and a by-value copy of the
// event record, so tests can inspect it without relying on the caller's record.
struct anim2d_raised_event {
    u64 hash;
    anim_event_record record;
};

// Process-wide list of raised events in call order; each anim2d_test_env empties it when
// constructed, so it holds only events raised since the latest env was made.
inline std::vector<anim2d_raised_event>& anim2d_raised() {
    static std::vector<anim2d_raised_event> raised;
    return raised;
}

// The env also serves as the entity manager: anim2d_test_system passes its address as
// info.manager, and try_get_system casts the manager back to this type to reach the fields below.
struct anim2d_test_env : model_test_env {
    int event_context = 0;
    // When false, the EVENT_SYSTEM lookup fails, so tests can run the system without an event
    // system.
    bool has_event_system = true;
    // Copied before the constructor swaps two entries, and restored whole by the destructor, so
    // later tests get back the table as it was when this env was made.
    entity_api saved_entity_calls = g_entity_api;

    anim2d_test_env() {
        anim2d_raised().clear();
        g_entity_api.entity_entity_manager_try_get_system = try_get_system;
        g_entity_api.event_component_system_trigger_event_hash = trigger;
    }
    ~anim2d_test_env() { g_entity_api = saved_entity_calls; }

    // Matches the name by its text, not its hash, and only "EVENT_SYSTEM"; the record it fills is
    // empty apart from the name and a context pointing at event_context.
    static bool try_get_system(entity_manager* manager, const hashed_name* name,
                               entity_component_system* out) {
        anim2d_test_env* e = (anim2d_test_env*)manager;
        if (!e->has_event_system || std::string(name->name) != "EVENT_SYSTEM") return false;
        *out = entity_component_system{};
        out->name = *name;
        out->context = &e->event_context;
        return true;
    }
    static void trigger(event_component_system*, u64 hash, const property_value* args, u64 count) {
        // Anything but one typed pointer to an event record shows as an event of hash 0.
        if (count != 1 || args == nullptr || args[0].type != 10 || args[0].count != 1 ||
            args[0].type_hash != 0x98E612C4u) {
            // Every call appends exactly one entry, so the number of entries equals the number of
            // trigger calls, including malformed ones.
            anim2d_raised().push_back({0, {}});
            return;
        }
        // The payload carries the record's address; the record is copied by value into the list.
        anim2d_raised().push_back({hash, *(const anim_event_record*)(uintptr_t)args[0].payload});
    }

    void add_file(const std::string& path, std::vector<u8> bytes) {
        files.push_back({path, std::move(bytes), 0});
    }
};

// A system over the env's archive; destroyed with the object.
struct anim2d_test_system {
    entity_component_system record{};
    // Defaults are 64 entities with 16 matrices each, no visibility table and a render thread;
    // with_thread false passes a null thread instead of the marker value.
    anim2d_test_system(anim2d_test_env& env, u16 capacity = 64, u16 per_entity = 16,
                       const u8* const* visible = nullptr, bool with_thread = true) {
        anim2d_create_info info{};
        info.manager = (entity_manager*)&env;
        info.thread = with_thread ? (render_thread*)0x7e57 : nullptr;
        info.archive = env.archive();
        info.capacity = capacity;
        info.matrices_per_entity = per_entity;
        info.bones_buffer_name = "bones_ssbo";
        info.offsets_buffer_name = "bone_offset_ssbo";
        info.visible = visible;
        anim2d_component_system_create(&info, &record);
    }
    ~anim2d_test_system() { anim2d_component_system_destroy(&record); }
    anim2d_test_system(const anim2d_test_system&) = delete;
    anim2d_test_system& operator=(const anim2d_test_system&) = delete;

    anim2d_component_system* sys() { return (anim2d_component_system*)&record; }
    anim2d_context* ctx() { return (anim2d_context*)record.context; }
    anim2d_entity* entity(u16 id) {
        for (anim2d_entity& r : ctx()->records)
            if (r.entity == id) return &r;
        return nullptr;
    }
    // An entity's matrices start at its slot offset, so bone b of entity id is entry slots[id] +
    // b; the id must be bound and the bone below the per-entity count.
    const world_matrix& model(u16 id, u32 bone) { return ctx()->model[ctx()->slots[id] + bone]; }
    const world_matrix& skin(u16 id, u32 bone) { return ctx()->skin[ctx()->slots[id] + bone]; }
    void bind(u16 id, const std::string& set, const anim2d_play_request& q) {
        anim2d_component_system_set_animation(sys(), id, model_test_env::hash(set), &q);
    }
    void update(f64 dt) { anim2d_update(&record, dt); }
};

// The name copy stops at 55 characters while the hash is taken from the whole clip string; local
// is stored as the request's lock.
inline anim2d_play_request anim2d_request(const std::string& clip, f32 speed = 1.0f, u32 mode = ANIM2D_LOOP,
                                          u8 local = 1) {
    anim2d_play_request q{};
    std::strncpy(q.clip.name, clip.c_str(), 55);
    q.clip.hash = model_test_env::hash(clip);
    q.speed = speed;
    q.mode = mode;
    q.lock = local;
    return q;
}

// A translation track whose x is `step` per frame: frame i at (i × step, 0, 0).
inline model_file_track anim2d_x_track(u16 bone, u16 frames, f32 step) {
    model_file_track t;
    t.kind = 10;
    t.bone = bone;
    // Three floats per frame: with 3 frames and step 0.5 the values are 0,0,0, 0.5,0,0, 1,0,0.
    for (u16 i = 0; i < frames; ++i)
        t.values.insert(t.values.end(), {i * step, 0.0f, 0.0f});
    return t;
}

// A chain of `bones` bones (bone i the child of i - 1), each at rest 2 units up from its parent,
// identity rotation and scale, with the inverse bind of that rest pose.
inline model_file_model anim2d_chain_model(const std::string& name, u32 bones) {
    model_file_model m;
    m.name = name;
    m.pipeline = "model_skinned";
    std::vector<f32> translation, scale, rotation;
    std::vector<u8> parents;
    std::vector<std::array<f32, 16>> inverse;
    for (u32 b = 0; b < bones; ++b) {
        m.bones.push_back(name + ".bone" + std::to_string(b));
        // The root sits at the origin and each later bone 2 above its parent, so bone b rests at y
        // = 2b.
        translation.insert(translation.end(), {0.0f, b == 0 ? 0.0f : 2.0f, 0.0f});
        scale.insert(scale.end(), {1, 1, 1});
        rotation.insert(rotation.end(), {0, 0, 0, 1});
        // The root is given parent 0, which is its own index.
        parents.push_back((u8)(b == 0 ? 0 : b - 1));
        // Translation in elements 12 to 14 with y = -2b undoes the rest height 2b; for b = 3 that
        // entry is -6.
        inverse.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2.0f * b, 0, 1});
    }
    m.attributes.push_back(model_file_floats(10, 3, translation));
    m.attributes.push_back(model_file_floats(11, 3, scale));
    m.attributes.push_back(model_file_floats(12, 4, rotation));
    m.attributes.push_back(model_file_bytes(16, parents));
    model_file_attribute inv = model_file_matrices(inverse);
    // Overrides whatever kind model_file_matrices set, so the attribute is read as the inverse
    // bind.
    inv.kind = 14;
    m.attributes.push_back(inv);
    return m;
}

// The chain of anim2d_chain_model with one clip of `frames` frames and no tracks.
inline model_file_model anim2d_clip_model(const std::string& name, u32 bones, const std::string& clip_name,
                                          u16 frames) {
    model_file_model m = anim2d_chain_model(name, bones);
    model_file_clip clip;
    clip.name = clip_name;
    clip.frames = frames;
    m.clips.push_back(clip);
    return m;
}

// The models follow a static placeholder model in one geometry, so the first model of the file has
// no skeleton and the given models keep their order.
inline std::vector<u8> anim2d_file(const std::vector<model_file_model>& models) {
    model_file_geometry g = model_file_simple_geometry("mesh_holder", "model_static", 3, {0, 1, 2});
    for (const model_file_model& m : models)
        g.models.push_back(m);
    return model_file({g});
}
