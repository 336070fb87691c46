// A presentation world for sync tests: the real entity stand-in bound into playfront's table, the
// neighbours' fakes, and frames written with the shared sync-frame writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/game_data.h"
#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/attach.h"
#include "orfl/media/gamegfx/entity_map.h"
#include "orfl/media/tests/support/call_log.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/gamegfx/gsync.h"
#include "orfl/media/tests/support/transform_view.h"
#include "standin/common/sync_writer.h"
#include "standin/entity/standin_entity.h"

struct entity_hooks {
    standin_entity_last_create_fn* last_create;
    standin_entity_last_enable_fn* last_enable;
    standin_entity_enable_count_fn* enable_count;
    standin_entity_alive_fn* alive;
    standin_entity_template_fn* template_of;
    standin_entity_trigger_count_fn* trigger_count;
    standin_entity_trigger_at_fn* trigger_at;
    standin_entity_removed_count_fn* removed_count;
    standin_entity_removed_at_fn* removed_at;
    standin_entity_has_tag_fn* has_tag;
    standin_entity_counter_fn* counter;
    standin_entity_reset_fn* reset;
    u64 (*colors_marked)(color_component_system*);
    u8 (*block_cull_grid)(block_cull_component_system*, u32*, u32*);
    u64 (*debuglines_added)(debugline_component_system*, const char*);
    const u8* (*debuglines_flag)(debugline_component_system*, const char*);
};

class GsyncTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The libraries and hooks are statics that are never unloaded here, so a second suite
        // built on this fixture (LocalizedWorldTest calls this first) finds them loaded and keeps
        // the same ones.
        if (library_ != nullptr) return;
        library_ = shared_shared_create("entity", true, nullptr);
        ASSERT_NE(library_, nullptr) << "entity stand-in beside the test";
        initialize_pointers_entity(library_);
        // The game pass sets the UI's screen-space view.
        ui_library_ = shared_shared_create("ui", true, nullptr);
        ASSERT_NE(ui_library_, nullptr) << "ui stand-in beside the test";
        initialize_pointers_ui(ui_library_);
        // World creation makes buffers, samplers and textures.
        render_library_ = shared_shared_create("render", true, nullptr);
        ASSERT_NE(render_library_, nullptr) << "render stand-in beside the test";
        initialize_pointers_render(render_library_);
        texture_library_ = shared_shared_create("texture", true, nullptr);
        ASSERT_NE(texture_library_, nullptr) << "texture stand-in beside the test";
        initialize_pointers_texture(texture_library_);
        // Each hook below is looked up by its exported name in the entity library only, then cast
        // to the signature the matching entity_hooks field declares.
        auto f = [](const char* name) { return shared_shared_load_function(library_, name); };
        hooks_.last_create = (standin_entity_last_create_fn*)f("standin_entity_last_create");
        hooks_.last_enable = (standin_entity_last_enable_fn*)f("standin_entity_last_enable");
        hooks_.enable_count = (standin_entity_enable_count_fn*)f("standin_entity_enable_count");
        hooks_.alive = (standin_entity_alive_fn*)f("standin_entity_alive");
        hooks_.template_of = (standin_entity_template_fn*)f("standin_entity_template");
        hooks_.trigger_count = (standin_entity_trigger_count_fn*)f("standin_entity_trigger_count");
        hooks_.trigger_at = (standin_entity_trigger_at_fn*)f("standin_entity_trigger_at");
        hooks_.removed_count = (standin_entity_removed_count_fn*)f("standin_entity_removed_count");
        hooks_.removed_at = (standin_entity_removed_at_fn*)f("standin_entity_removed_at");
        hooks_.has_tag = (standin_entity_has_tag_fn*)f("standin_entity_has_tag");
        hooks_.counter = (standin_entity_counter_fn*)f("standin_entity_counter");
        hooks_.reset = (standin_entity_reset_fn*)f("standin_entity_reset_records");
        hooks_.colors_marked = (u64(*)(color_component_system*))f("standin_entity_colors_marked");
        hooks_.block_cull_grid =
            (u8(*)(block_cull_component_system*, u32*, u32*))f("standin_entity_block_cull_grid");
        hooks_.debuglines_added =
            (u64(*)(debugline_component_system*, const char*))f("standin_entity_debuglines_added");
        hooks_.debuglines_flag =
            (const u8* (*)(debugline_component_system*, const char*))f("standin_entity_debuglines_flag");
    }

    void SetUp() override {
        // calloc zeroes the whole state, so any field that construct and world creation leave
        // alone starts at zero.
        state_ = (media_state*)std::calloc(1, sizeof(media_state));
        media_state_construct(state_, &gfx_);
        media_world_create(state_, 65535, nullptr, game_world_, nullptr);
        gsync_state_init(state_);
        state_->selection.media = state_; // as the world setup's selection_debug_init does
        state_->game_speed = 0x10000;
        fake_log_clear();
        hooks_.reset();
    }

    // Teardown runs in reverse of SetUp: the sync state is freed before the media state is
    // destroyed, and the calloc'd block is freed last.
    void TearDown() override {
        gsync_state_free(state_);
        media_state_destroy(state_);
        std::free(state_);
    }

    // One pass over the writer's frame, with time enough banked.
    u64 apply(sync_frame_writer& writer, i64 time = 0) {
        // The bank is overwritten on every call, so one apply does not depend on what the previous
        // pass left in it.
        state_->sync_bank = 0.1;
        const sync_frame* frame = writer.frame();
        // The pass takes an array of frame pointers; here it is a one-element array holding the
        // writer's frame.
        return gsync_apply_frames(state_, time, &frame, 1);
    }
    // A game entity mapped to a new presentation entity; returns the gfx id.
    u16 spawn(u16 game_id) {
        // The game id is created with no data, and the result is whatever the pass stored at
        // gfx_by_game[game_id].
        sync_frame_writer w;
        w.entity_create(game_id, nullptr, nullptr, 0);
        apply(w);
        return state_->gfx_by_game.data[game_id];
    }
    // A presentation-only entity, child of parent when given.
    u16 spawn_presentation_only(u16 parent) {
        entity_create_record record{};
        // Created straight in the gfx manager, so gfx_by_game gets no entry for it.
        const u16 id = g_entity_api.entity_entity_manager_create_entity(state_->gfx_manager, &record, 1, 0);
        // Zero means no parent, so id 0 cannot be given as a parent through this helper.
        if (parent != 0) g_entity_api.family_component_system_set_relation(state_->family, id, parent, 0);
        return id;
    }
    const family_info* family() {
        return g_entity_api.family_component_system_get_family_info(state_->family, 0, 0);
    }
    bool alive(u16 id) {
        // Pending creations and removals are committed first so that an entity made or removed
        // earlier in the test is counted before the alive query.
        g_entity_api.entity_entity_manager_commit_pending(state_->gfx_manager, 0);
        return hooks_.alive(state_->gfx_manager, id);
    }
    transform_view* transform() {
        // The view is rebuilt on every call, so a test reads the system's current arrays; the
        // returned pointer is to a member and stays valid for the test.
        transform_view_ = transform_view_of(state_->transform);
        return &transform_view_;
    }
    world_matrix* world() { return attach_component_system_get_world_matrices(state_->attach); }
    attach_context* attach() { return (attach_context*)((entity_component_system*)state_->attach)->context; }
    bool listed(const core_array<u16>& list, u16 id) {
        for (u32 i = 0; i < list.count; ++i)
            if (list.data[i] == id) return true;
        return false;
    }
    // Counts duplicates: for list {3, 5, 3} and id 3 the result is 2.
    u32 occurrences(const core_array<u16>& list, u16 id) {
        u32 n = 0;
        for (u32 i = 0; i < list.count; ++i)
            n += list.data[i] == id;
        return n;
    }
    // Counts exact-name matches in the fake log, which SetUp clears, so the count covers only the
    // current test.
    u64 fake_calls(const std::string& name) {
        u64 n = 0;
        for (const std::string& e : fake_log_entries())
            n += e == name;
        return n;
    }

    static inline shared_shared* library_ = nullptr;
    static inline shared_shared* ui_library_ = nullptr;
    static inline shared_shared* render_library_ = nullptr;
    static inline shared_shared* texture_library_ = nullptr;
    static inline entity_hooks hooks_{};
    gfx_context gfx_{};
    void* game_world_ = nullptr; // the database world creation is given
    media_state* state_ = nullptr;
    transform_view transform_view_{};
};

// Hashes the text's bytes without the terminator.
inline u64 name_hash(const char* text) {
    return km_hash(text, std::strlen(text));
}
