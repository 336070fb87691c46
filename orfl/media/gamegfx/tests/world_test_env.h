// The presentation world as the world callbacks and the spawn listener see it: the entity
// stand-in loaded and bound, both entity managers with the systems these read, a recorder system
// that keeps every creation's components, and doubles of playfront's own systems.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/spawn_listener.h"
#include "orfl/media/gamegfx/world_links.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/property/ui_property.h"
#include "standin/entity/standin_entity.h"

// Doubles of the attachment, model and light systems and the spawn-command runner.
struct world_doubles {
    std::vector<world_matrix> matrices = std::vector<world_matrix>(65536);
    bool no_matrices = false;
    std::vector<u8> without_model = std::vector<u8>(65536);
    std::vector<u8> with_light = std::vector<u8>(65536);
    struct run {
        u16 root;
        std::vector<std::string> texts;
    };
    std::vector<run> runs;
    void place(u16 id, f32 x, f32 y, f32 z) {
        world_matrix& m = matrices[id];
        std::memset(&m, 0, sizeof(m));
        m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
        m.m[12] = x;
        m.m[13] = y;
        m.m[14] = z;
    }
};
world_doubles& doubles();

// One creation as a system received it, with the data of every component copied.
struct recorded_component {
    u16 key;
    u16 size;
    std::vector<u8> data;
    std::vector<u64> keys; // KEY_VALUE_ARRAY: the pairs it pointed to
    std::vector<property_value> values;
};
struct recorded_creation {
    const entity_manager* manager;
    u16 id;
    std::vector<recorded_component> components;
    const recorded_component* find(const char* name) const {
        const u16 key = (u16)(core_name_hash(name) & 0xFFFF);
        for (const auto& c : components)
            if (c.key == key) return &c;
        return nullptr;
    }
};
std::vector<recorded_creation>& creations();
// A system that lists no keys, so it is handed every creation of its manager.
void recorder_create(entity_manager* manager, entity_component_system* out);

inline property_value value_of(u16 type, u32 type_hash, u64 payload) {
    property_value v{};
    v.type = type;
    v.count = 1;
    v.type_hash = type_hash;
    v.payload = payload;
    return v;
}
inline property_value entity_value(u32 world, u16 id) {
    return value_of(PROPERTY_ENTITY, world, id);
}
inline property_value u64_value(u64 v) {
    return value_of(PROPERTY_U64, 0, v);
}
inline property_value f32_value(f32 f) {
    u32 bits;
    std::memcpy(&bits, &f, 4);
    return value_of(PROPERTY_F32, 0, bits);
}
inline u64 name_hash(const char* text) {
    return km_hash(text, std::strlen(text));
}

class WorldTest : public testing::Test {
  protected:
    struct hooks {
        u64 (*spawn)(const entity_component_system*, const char*, const spawn_record*, const property_value*,
                     u64);
        void (*set_chain_value)(const void*, property_value);
        standin_entity_last_enable_fn* last_enable;
        standin_entity_enable_count_fn* enable_count;
        u64 (*unanswered)();
    };

    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A presentation or UI entity without components.
    u16 make(entity_manager* manager);
    u16 make_ui_child(u16 parent);

    static shared_shared* library_;
    static hooks hooks_;
    entity_manager* gfx_ = nullptr;
    entity_manager* ui_ = nullptr;
    entity_component_system tags_{}, family_{}, ui_property_{}, ui_key_values_{}, gfx_recorder_{},
        ui_recorder_{};
    map_record map_{};
    std::vector<u16> game_by_gfx_ = std::vector<u16>(65535);
    std::vector<u16> gfx_by_game_ = std::vector<u16>(65535);
    f32 eye_[3] = {0.0f, 0.0f, 100.0f};
    f32 area_[4] = {0.0f, 64.0f, 0.0f, 64.0f}; // min x, max x, min y, max y
    media_world_links links_{};
};
