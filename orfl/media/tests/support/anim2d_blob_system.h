// A real ANIM2D system over one model file in memory, for tests of the code that calls it: the
// caller's state points at its record while the test runs.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "orfl/media/entity_render/anim2d.h"
#include "standin/common/model_file.h"

struct anim2d_blob_system {
    std::vector<u8> bytes;
    entity_component_system record{};

    // One skeleton of a single root bone named `set`, with the clips named (4 frames, 1 s each).
    anim2d_blob_system(const std::string& set, const std::vector<std::string>& clips) {
        model_file_geometry g = model_file_simple_geometry(set, "model_skinned", 3, {0, 1, 2});
        model_file_model& m = g.models[0];
        m.bones = {"root"};
        m.attributes.push_back(model_file_bytes(16, {0}));
        for (const std::string& name : clips) {
            model_file_clip clip;
            clip.name = name;
            clip.frames = 4;
            m.clips.push_back(clip);
        }
        bytes = model_file({g});
        anim2d_create_info info{};
        info.blob = bytes.data();
        info.blob_size = bytes.size();
        info.capacity = 0xFFFF;
        info.matrices_per_entity = 1;
        anim2d_component_system_create(&info, &record);
    }
    ~anim2d_blob_system() { anim2d_component_system_destroy(&record); }
    anim2d_blob_system(const anim2d_blob_system&) = delete;
    anim2d_blob_system& operator=(const anim2d_blob_system&) = delete;

    anim2d_component_system* system() { return (anim2d_component_system*)&record; }
    // The entity's playback record, or null when it is not bound.
    const anim2d_entity* entity(u16 id) const {
        for (const anim2d_entity& r : ((const anim2d_context*)record.context)->records)
            if (r.entity == id) return &r;
        return nullptr;
    }
    // The hash of the entity's current clip, or 0.
    u64 clip_hash(u16 id) {
        const u8* clip = nullptr;
        anim2d_component_system_get_states(system(), &id, 1, &clip);
        u64 hash = 0;
        if (clip != nullptr) std::memcpy(&hash, clip + 128, 8);
        return hash;
    }
};
