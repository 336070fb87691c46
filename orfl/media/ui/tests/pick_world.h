// A presentation world for picking, selection and hover tests: a 64 x 64 map (4 x 4 blocks), a
// camera looking down on its middle, and entities with a 1 x 1 x 1 model box placed where a test
// wants them, registered in the block-cull blocks, tagged and parented through the entity stand-in.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "media/camera.h"
#include "orfl/media/entity_render/model.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "orfl/media/ui/picking.h"
#include "orfl/media/ui/selection.h"

namespace pick_test {

constexpr u32 MAP_SIZE = 64;
constexpr u32 EXPLORED = 1u << 22;
constexpr u32 SOLID = 3; // a material

// A model file image holding one record whose attribute table has one box (kind 17): center 0,
// half sizes 0.5.
struct box_model {
    std::vector<u8> bytes = std::vector<u8>(320, 0);
    box_model() {
        const u32 table = (u32)bytes.size();
        const u32 count = 1;
        bytes.resize(table + 20, 0);
        const u32 data = (u32)bytes.size();
        const f32 box[6] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
        bytes.resize(data + sizeof(box));
        std::memcpy(&bytes[data], box, sizeof(box));
        std::memcpy(&bytes[304], &table, 4);
        std::memcpy(&bytes[308], &count, 4);
        u8* row = &bytes[table];
        const u32 elements = 1;
        std::memcpy(row, &data, 4);
        std::memcpy(row + 4, &elements, 4);
        row[8] = 17;
        row[9] = 1;
        row[10] = 24;
    }
};

inline u8 g_fog_settings[8] = {0};
inline void* fog_settings(game_main*) {
    return g_fog_settings;
}

class PickWorld : public GsyncTest {
  protected:
    void SetUp() override {
        GsyncTest::SetUp();
        std::vector<u32> cells(MAP_SIZE * MAP_SIZE, EXPLORED | SOLID);
        std::vector<u32> blocks((MAP_SIZE / 16) * (MAP_SIZE / 16), 0);
        std::vector<u8> biomes((u64)SYNC_BIOME_ENTRY_COUNT * SYNC_BIOME_ENTRY_SIZE, 0);
        sync_frame_writer w;
        w.map_new(MAP_SIZE, MAP_SIZE, cells.data(), blocks.data(), 0, biomes.data());
        apply(w);
        ASSERT_EQ(state_->map.width, MAP_SIZE);
        state_->game_state_complete = 1;
        state_->camera.eye[0] = state_->camera.target[0] = 32.0f;
        state_->camera.eye[1] = state_->camera.target[1] = 32.0f;
        state_->camera.eye[2] = 30.0f;
        state_->camera.target[2] = 0.0f;
        camera_set_viewport(&state_->camera, 1280, 720);
        saved_main_ = g_main_api;
        g_main_api.main_main_get_debuginator_shared_settings = fog_settings;
        std::memset(g_fog_settings, 0, sizeof(g_fog_settings));
        state_->main_handle = &main_token_;
        aim(32.5f, 32.5f);
    }
    void TearDown() override {
        // The model slots point at this fixture's model: they go first.
        model_system_context* models = model_context();
        for (u16 id : boxed_)
            if (models != nullptr && id < models->slots.size()) models->slots[id] = {nullptr, 0};
        g_main_api = saved_main_;
        GsyncTest::TearDown();
    }

    model_system_context* model_context() { return (model_system_context*)state_->gfx_world.model.context; }
    void set_cell(u32 x, u32 y, u32 word) { state_->map.cells[map_cell_index(&state_->map, x, y)] = word; }

    // Points the cursor at the map point (x, y, 0).
    void aim(f32 x, f32 y) {
        const f32 point[3] = {x, y, 0.0f};
        f32 pixel[2];
        camera_project_point(&state_->camera, point, pixel);
        state_->input.pointer_x = (i32)std::lround(pixel[0]);
        state_->input.pointer_y = (i32)std::lround(pixel[1]);
    }
    // The cursor ray's point at height z.
    vector3 on_ray(f32 z) {
        f32 p[3] = {0, 0, 0};
        const i32 pixel[2] = {state_->input.pointer_x, state_->input.pointer_y};
        camera_screen_point_at_z(&state_->camera, p, pixel, z);
        return {p[0], p[1], p[2]};
    }

    // A presentation entity at p with the box model; in the culling blocks when registered.
    u16 box_at(vector3 p, bool registered = true, u16 parent = 0) {
        const u16 id = spawn_presentation_only(parent);
        place(id, p);
        model_system_context* models = model_context();
        EXPECT_NE(models, nullptr);
        if (models != nullptr && id < models->slots.size()) {
            model_.name_hash = 1;
            model_.blob = box_.bytes.data();
            model_.model = box_.bytes.data();
            models->slots[id] = {&model_, 1};
            boxed_.push_back(id);
        }
        if (registered) g_entity_api.block_cull_component_system_update_entities(state_->block_cull, &id, 1);
        return id;
    }
    // An entity on the cursor ray whose box is centred at height z.
    u16 box_on_ray(f32 z, bool registered = true, u16 parent = 0) {
        return box_at(on_ray(z), registered, parent);
    }
    void place(u16 id, vector3 p) {
        world_matrix& m = world()[id];
        std::memset(&m, 0, sizeof(m));
        m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
        m.m[12] = p.x;
        m.m[13] = p.y;
        m.m[14] = p.z;
    }
    void tag(const char* name, std::vector<u16> ids) {
        g_entity_api.tag_component_system_tag_entities_hash(state_->tags, name_hash(name), ids.data(),
                                                            ids.size());
    }
    void disable(u16 id) {
        const u8 off = 0;
        g_entity_api.entity_entity_manager_enable_entities(state_->gfx_manager, &id, 1, 0, &off);
        g_entity_api.entity_entity_manager_commit_pending(state_->gfx_manager, 0);
    }
    std::vector<u16> pick(u64 filter = name_hash("SELECTABLE"), u64 priority = name_hash("PLAYER_CHARACTER"),
                          u64 max = 64) {
        std::vector<u16> out(max, 0xBEEF);
        const u64 n = selection_pick_entities(&state_->selection, out.data(), max, filter, priority);
        EXPECT_LE(n, max);
        out.resize(n);
        return out;
    }

    box_model box_;
    model_object model_{};
    std::vector<u16> boxed_;
    main_api saved_main_{};
    int main_token_ = 0;
};

} // namespace pick_test
