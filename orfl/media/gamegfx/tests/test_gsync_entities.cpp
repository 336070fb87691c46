// Game states, entity mapping and lifecycle, and synced transforms in the sync pass.
#include <cmath>
#include <cstdlib>

#include "orfl/media/tests/support/gsync_fixture.h"
#include "orfl/media/world/map_tiles.h"

namespace {

// A filter panel of the game entity whose panel is gone: a retired instance, which the rebuild at
// the end of each pass leaves alone while a game state is kept.
game_state_record g_kept_game{};
// Makes a retired filter instance tagged with game_id: it points the state at g_kept_game, asks
// the filter model for panel 1000 + game_id (game id 1 gives panel 1001), takes the last active
// instance as the one that request made, stamps it with the game id and then destroys the panel.
// It relies on the list request leaving at least one active instance.
void retired_filter_panel(media_state* state, u16 game_id) {
    state->game_state = &g_kept_game;
    property_value list{};
    const u16 panel = (u16)(1000 + game_id);
    filter_ui_get_list(&state->filter_model, panel, &list);
    filter_ui_model& model = state->filter_model;
    model.active_instances.data[model.active_instances.count - 1]->game_entity_id = game_id;
    filter_ui_on_ui_entities_destroyed(&model, &panel, 1);
}
// Reads the game entity id of each retired filter instance, in the model's order, so tests can see
// which retired panels a despawn or desync left behind.
std::vector<u16> retired_game_ids(const media_state* state) {
    std::vector<u16> ids;
    for (u32 i = 0; i < state->filter_model.retired_instances.count; ++i)
        ids.push_back(state->filter_model.retired_instances.data[i]->game_entity_id);
    return ids;
}

// ---- game state ----

std::vector<property_component_system*> g_unregistered;
// Stands in for the unregister hook and keeps every system it is handed, in call order, so a test
// can check which property systems were emptied and in what sequence.
void record_unregister(property_component_system* system) {
    g_unregistered.push_back(system);
}

// A game state create followed by its complete marker should copy the request fields, mark the
// state complete and create the gfx base entity plus a gfx_audio entity.
TEST_F(GsyncTest, GameStateCreateReadsTheRequestFieldsAndMakesTheBaseEntities) {
    // The recorder is global, so it is emptied first to keep calls from earlier tests out of the
    // comparison.
    g_unregistered.clear();
    // Keeps the real hook so it can be put back at the end, because the entity API table is shared
    // by every test in the process.
    auto saved = g_entity_api.property_component_system_unregister_property_chain_entries;
    g_entity_api.property_component_system_unregister_property_chain_entries = record_unregister;
    game_state_record game{};
    game.request_id = 0x1234;
    game.request_target = 0xABCDEF;
    sync_frame_writer w;
    // The frame carries the game state record's address as a plain u64, and the pass reads the
    // record through it.
    w.gamestate_create((u64)(uintptr_t)&game);
    w.gamestate_create_complete();
    apply(w);
    EXPECT_EQ(state_->game_state, &game);
    EXPECT_EQ(state_->game_request_id, 0x1234);
    EXPECT_EQ((u64)(uintptr_t)state_->game_request_target, 0xABCDEFu);
    EXPECT_EQ(state_->game_state_complete, 1);
    // Stops here if no base entity exists, since the template lookup below would otherwise ask
    // about entity 0.
    ASSERT_NE(state_->gfx_base_entity, 0);
    EXPECT_EQ(hooks_.template_of(state_->gfx_manager, state_->gfx_base_entity),
              name_hash("entity/logic/gfx_base.entity"));
    // The base entity is not the last one created: the gfx_audio entity follows it, and its first
    // template hash identifies it.
    EXPECT_EQ(hooks_.last_create(state_->gfx_manager)->template_hashes[0],
              name_hash("entity/logic/gfx_audio.entity"));
    // The property functions were registered again: both systems emptied first.
    EXPECT_EQ(g_unregistered,
              (std::vector<property_component_system*>{state_->property, state_->ui_property}));
    // Restores the saved hook so later tests unregister through the real function.
    g_entity_api.property_component_system_unregister_property_chain_entries = saved;
}

// A create whose state address is 0 must change nothing: no game state is set and no base entity
// is made.
TEST_F(GsyncTest, GameStateCreateWithoutAStateIsDropped) {
    sync_frame_writer w;
    w.gamestate_create(0);
    apply(w);
    EXPECT_EQ(state_->game_state, nullptr);
    EXPECT_EQ(state_->gfx_base_entity, 0);
}

// Destroying the game must undo the game's entities, id maps, timing values and filter model,
// while a map tile entity that is not game-driven survives.
TEST_F(GsyncTest, GameStateDestroyClearsTheGameButKeepsMapTiles) {
    game_state_record game{};
    sync_frame_writer create;
    create.gamestate_create((u64)(uintptr_t)&game);
    apply(create);
    const u16 a = spawn(10);
    // A presentation-only entity with no parent, made into a map tile below so the destroy has to
    // pass over it.
    const u16 tile = spawn_presentation_only(0);
    map_tile_model model{};
    model.entity = tile;
    ((map_tiles_context*)((const entity_component_system*)state_->map_tiles)->context)
        ->models.push_back(model);
    const u16 ids[1] = {10};
    // 0x10000 is one unit in the game's fixed point, so this moves the entity to x = 1.0 and lists
    // it for interpolation.
    const gamefp pos[1][3] = {{0x10000, 0, 0}};
    sync_frame_writer move;
    move.entity_positions(ids, pos, 1);
    apply(move);
    ASSERT_TRUE(listed(state_->interpolated_entities, a));
    // Sets values other than their defaults so the checks below show that the destroy reset each
    // of them.
    state_->game_speed = 0;
    state_->tick_blend = 0.7;
    state_->sync_bank = 0.3;

    // Clears the recorded hook calls so the single trigger checked at the end can only come from
    // the destroy.
    hooks_.reset();
    property_value panel_list{};
    // Creates a filter instance on panel 9 so that the active instance count dropping to 0 shows
    // the model was cleared.
    filter_ui_get_list(&state_->filter_model, 9, &panel_list);
    sync_frame_writer destroy;
    destroy.gamestate_destroy(1);
    // The bank is changed after the frame is written, to show the destroy clears whatever value is
    // current when it runs.
    state_->sync_bank = 0.5;
    const sync_frame* f = destroy.frame();
    // Frames are applied directly at time 0 rather than through the fixture helper, and the return
    // value counts the one frame given.
    EXPECT_EQ(gsync_apply_frames(state_, 0, &f, 1), 1u);
    EXPECT_EQ(state_->game_state, nullptr);
    // Game speed goes back to 0x10000, one unit in the same fixed point as the positions.
    EXPECT_EQ(state_->game_speed, 0x10000u);
    EXPECT_EQ(state_->sync_bank, 0.0);
    EXPECT_EQ(state_->tick_blend, 0.0);
    EXPECT_EQ(state_->interpolated_entities.count, 0u);
    EXPECT_FALSE(entity_bit_test(&state_->interpolated_bits, a));
    EXPECT_EQ(state_->gfx_by_game.data[10], 0);
    EXPECT_EQ(state_->game_by_gfx.data[a], 0);
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(state_->gfx_base_entity));
    EXPECT_TRUE(alive(tile));
    EXPECT_EQ(state_->filter_model.active_instances.count, 0u); // the filter model was cleared
    ASSERT_EQ(hooks_.trigger_count(), 1u);
    EXPECT_EQ(hooks_.trigger_at(0)->hash, name_hash("ORFL_EVENT_INTRO"));
    // The next game starts from empty id maps.
    const u16 again = spawn(10);
    // Game id 10 can be mapped again right after the destroy, so neither map keeps the old
    // pairing.
    EXPECT_NE(again, 0);
    EXPECT_EQ(state_->game_by_gfx.data[again], 10);
}

// A destroy with no game leaves the game's entities mapped and alive, clears the armed command and
// its pending requests, and raises only the scenario loading event.
TEST_F(GsyncTest, GameStateDestroyWithoutAGameOnlyDisarmsAndRaisesTheEvent) {
    const u16 a = spawn(10);
    // An armed command and a request the game will never answer.
    static game_command_record mine{};
    mine.target_kind = 1;
    // The command UI is pointed at this media state before a command is armed.
    state_->command_ui.media = state_;
    command_ui_set_active_command(&state_->command_ui, &mine, nullptr, 0);
    // The request pointer is never answered by any game; the test only needs the pending list to
    // be emptied by the destroy.
    core_array_push(&state_->command_ui.pending, pending_command{&mine, (game_request_record*)0x1000});
    sync_frame_writer w;
    w.gamestate_destroy(0);
    apply(w);
    EXPECT_TRUE(alive(a));
    EXPECT_EQ(state_->gfx_by_game.data[10], a);
    EXPECT_EQ(state_->command_ui.command, nullptr);
    EXPECT_EQ(state_->command_ui.record, nullptr);
    EXPECT_EQ(state_->command_ui.pending.count, 0u);
    // Releases the pending array's storage, which may still be allocated even though its count is
    // 0.
    array_free(&state_->command_ui.pending);
    ASSERT_EQ(hooks_.trigger_count(), 1u);
    EXPECT_EQ(hooks_.trigger_at(0)->hash, name_hash("ORFL_EVENT_SCENARIO_LOADING"));
}

// ---- create ----

TEST_F(GsyncTest, CreateRecordsFollowTheGroupsAndTheExtraFlag) {
    // One and two are the two template groups, read in order up to their first 0. Records counts
    // one context record plus each group entry read, plus one when extra is set. Hashes and flags
    // describe records 1 onwards. Example: the third row reads 4 + 2 entries, giving 1 + 6 = 7
    // records, with flag 0 for group one and flag 1 for group two. In the last row the extra
    // record comes first, with hash 0 and flag 0.
    struct row {
        u64 one[4], two[4];
        u8 extra;
        u32 records;
        std::vector<u64> hashes; // template hash of each record after the context record
        std::vector<u8> flags;
    } rows[] = {
        {{0}, {0}, 0, 1, {}, {}},
        {{5, 0, 7, 0}, {0}, 0, 2, {5}, {0}}, // a group stops at its first 0
        {{1, 2, 3, 4}, {8, 9, 0, 0}, 0, 7, {1, 2, 3, 4, 8, 9}, {0, 0, 0, 0, 1, 1}},
        {{0}, {6, 0, 0, 0}, 1, 3, {0, 6}, {0, 1}},
    };
    // Each row uses a fresh game id (20 to 23), so every create makes a new mapping instead of
    // reusing one.
    u16 game_id = 20;
    for (const row& r : rows) {
        // Four extra bytes go into every frame, but only rows with the extra flag are expected to
        // expose them through a record.
        const u8 extra[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        sync_frame_writer w;
        w.entity_create(game_id, r.one, r.two, r.extra, extra, 4);
        const sync_frame* f = w.frame();
        state_->sync_bank = 0.1;
        // The time passed in here, 0x50000, must reach the create call unchanged.
        gsync_apply_frames(state_, 0x50000, &f, 1);
        const standin_entity_create_call* call = hooks_.last_create(state_->gfx_manager);
        ASSERT_EQ(call->record_count, r.records);
        EXPECT_EQ(call->time, 0x50000);
        EXPECT_EQ(call->entry_counts[0], 1);
        // The context record holds a single entry keyed by the low 16 bits of the PROPERTY_CTX
        // hash. Its value is of type 2, carries the game id as its payload, and uses a type hash
        // that also shows up as the world of the property system removals in the despawn test.
        EXPECT_EQ(call->first_keys[0], (u16)(core_name_hash("PROPERTY_CTX") & 0xFFFF));
        EXPECT_EQ(call->first_value.type, 2);
        EXPECT_EQ(call->first_value.type_hash, 107654u);
        EXPECT_EQ(call->first_value.payload, game_id);
        // The offset of one skips the context record at index 0.
        for (u64 i = 0; i < r.hashes.size(); ++i) {
            EXPECT_EQ(call->template_hashes[i + 1], r.hashes[i]);
            EXPECT_EQ(call->flags[i + 1], r.flags[i]);
        }
        if (r.extra) {
            // The extra record's data points into the frame payload, 67 bytes past its base.
            EXPECT_EQ(call->data[1], f->payload_base + 67);
        }
        const u16 gfx = state_->gfx_by_game.data[game_id];
        ASSERT_NE(gfx, 0);
        EXPECT_EQ(state_->game_by_gfx.data[gfx], game_id);
        // A newly created entity is queued for culling in the same pass.
        EXPECT_TRUE(listed(state_->cull_dirty_entities, gfx));
        ++game_id;
    }
}

TEST_F(GsyncTest, CreateOfGameIdZeroOrAllOnesIsDropped) {
    for (u16 id : {0, 0xFFFF}) {
        sync_frame_writer w;
        w.entity_create(id, nullptr, nullptr, 0);
        const u64 created = hooks_.counter("created");
        apply(w);
        EXPECT_EQ(hooks_.counter("created"), created) << id;
    }
    // Presentation entity 0 never gets a game id through these dropped creates.
    EXPECT_EQ(state_->game_by_gfx.data[0], 0);
}

// ---- despawn and desync ----

TEST_F(GsyncTest, DespawnUnmapsDestroysAndTellsThePropertySystems) {
    const u16 a = spawn(1), b = spawn(2);
    const u16 ids[2] = {1, 2};
    // Both entities are moved first so both are on the interpolation list, and the despawn must
    // remove only a.
    const gamefp pos[2][3] = {{0x10000, 0, 0}, {0x20000, 0, 0}};
    sync_frame_writer move;
    move.entity_positions(ids, pos, 2);
    apply(move);
    hooks_.reset();
    // Retires filter panels for game ids 1 and 2; only the panel of the despawned id may
    // disappear.
    retired_filter_panel(state_, 1);
    retired_filter_panel(state_, 2);
    sync_frame_writer w;
    const u16 gone[1] = {1};
    w.entity_despawn(gone, 1);
    apply(w);
    EXPECT_FALSE(alive(a));
    EXPECT_TRUE(alive(b));
    EXPECT_EQ(state_->gfx_by_game.data[1], 0);
    EXPECT_EQ(state_->game_by_gfx.data[a], 0);
    EXPECT_FALSE(listed(state_->interpolated_entities, a));
    EXPECT_FALSE(entity_bit_test(&state_->interpolated_bits, a));
    EXPECT_TRUE(listed(state_->interpolated_entities, b));
    EXPECT_EQ(state_->snapshot_current.positions.data[a].x, 0.0f);
    EXPECT_EQ(state_->snapshot_current.rotations.data[a].w, 0.0f);
    // Three removal notices come in order. The first two go to the property world with game id 1,
    // the first of them to the property system. The third goes to the UI property system's world
    // with a's presentation id.
    ASSERT_EQ(hooks_.removed_count(), 3u);
    const u32 worlds[3] = {107654, 107654, 19494};
    const u16 ids_told[3] = {1, 1, a};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(hooks_.removed_at(i)->world, worlds[i]);
        EXPECT_EQ(hooks_.removed_at(i)->ids[0], ids_told[i]);
    }
    EXPECT_EQ((const void*)hooks_.removed_at(0)->system, (const void*)state_->property);
    EXPECT_EQ((const void*)hooks_.removed_at(2)->system, (const void*)state_->ui_property);
    EXPECT_EQ(retired_game_ids(state_), std::vector<u16>{2}); // the filter panel of 1 went with it
}

// Rows run in order on shared state. Despawning 3 (c, not selected) leaves the selection and tags
// alone, while despawning 1 (a, selected) drops a from both.
TEST_F(GsyncTest, DespawnKeepsTheSelectionUnlessASelectedEntityGoes) {
    const u16 a = spawn(1), b = spawn(2), c = spawn(3);
    struct row {
        u16 despawned;
        std::vector<u16> selection_after;
        std::vector<u16> tagged_after; // CURRENTLY_SELECTED, as the selection chains leave it
    } rows[] = {{3, {a, b}, {a, b}}, {1, {b}, {b}}};
    const u16 selected[2] = {a, b};
    selection_select(&state_->selection, selected, 2);
    (void)c;
    const u64 selected_tag = name_hash("CURRENTLY_SELECTED");
    for (const row& r : rows) {
        sync_frame_writer w;
        w.entity_despawn(&r.despawned, 1);
        apply(w);
        const u16* kept = small_vector_data(&state_->selection.selected);
        EXPECT_EQ(std::vector<u16>(kept, kept + small_vector_size(&state_->selection.selected)),
                  r.selection_after);
        std::vector<u16> tagged;
        for (u16 id : {a, b, c})
            if (hooks_.has_tag(state_->tags, selected_tag, id)) tagged.push_back(id);
        EXPECT_EQ(tagged, r.tagged_after);
    }
}

// A desync unmaps the game id both ways but keeps the entity alive. No property system is told,
// the retired filter panel of that id stays, and the selection holding the entity is emptied.
TEST_F(GsyncTest, DesyncCutsTheTieButKeepsTheEntity) {
    const u16 a = spawn(1);
    // Pushes straight into the selection vector without going through selection_select.
    small_vector_push(&state_->selection.selected, a);
    hooks_.reset();
    retired_filter_panel(state_, 1);
    const u16 ids[1] = {1};
    sync_frame_writer w;
    w.entity_desync(ids, 1);
    apply(w);
    EXPECT_TRUE(alive(a));
    EXPECT_EQ(state_->gfx_by_game.data[1], 0);
    EXPECT_EQ(state_->game_by_gfx.data[a], 0);
    EXPECT_EQ(hooks_.removed_count(), 0u);
    EXPECT_EQ(retired_game_ids(state_), std::vector<u16>{1});
    EXPECT_EQ(small_vector_size(&state_->selection.selected), 0u);
}

// Ids that are not mapped, or cannot be, act on nothing: never on presentation entity 0.
TEST_F(GsyncTest, DespawnDesyncAndEnableOfUnmappedIdsActOnNothing) {
    const u16 a = spawn(1);
    // Despawn gets all five ids, while desync and both enables get only the first three: 0, 0xFFFF
    // and the unmapped 300. The second 1 is already unmapped by the first 1's despawn, so exactly
    // one entity is destroyed.
    const u16 bad[5] = {0, 0xFFFF, 300, 1, 1}; // the second 1 is unmapped by then
    // Game id 300 never has an entity, so its retired panel must survive, while the panel of 1
    // goes with a's despawn.
    retired_filter_panel(state_, 300);
    retired_filter_panel(state_, 1);
    sync_frame_writer w;
    w.entity_despawn(bad, 5);
    w.entity_desync(bad, 3);
    w.entity_enable(0, bad, 3);
    w.entity_enable_children(0, bad, 3);
    const u64 destroyed_before = hooks_.counter("destroyed");
    const u64 enables_before = hooks_.enable_count(state_->gfx_manager);
    apply(w);
    EXPECT_FALSE(alive(a));
    EXPECT_EQ(hooks_.counter("destroyed") - destroyed_before, 1u);
    EXPECT_EQ(hooks_.enable_count(state_->gfx_manager), enables_before);
    EXPECT_EQ(retired_game_ids(state_), std::vector<u16>{300});
}

// Each id-array item starts with a u64 count. A count of 65536 with just one id behind it must
// cause the whole item to be skipped, for every kind, so a stays mapped, alive, unlisted and never
// enabled.
TEST_F(GsyncTest, IdArraysLongerThanTheIdSpaceAreDropped) {
    const u16 a = spawn(1);
    // A count of 65536 with only one id behind it: the item is dropped before any id is read.
    const u64 n = 65536;
    const u16 id = 1;
    // Layout: the 8-byte count, then a single u16 id at offset 8.
    u8 payload[12];
    std::memcpy(payload, &n, 8);
    std::memcpy(payload + 8, &id, 2);
    // Enable items carry a 4-byte leading field, so the count sits at offset 4 and the id at
    // offset 12.
    u8 enable_payload[14] = {};
    std::memcpy(enable_payload + 4, &n, 8);
    std::memcpy(enable_payload + 12, &id, 2);
    sync_frame_writer w;
    for (u16 kind : {SYNC_ENTITY_DESPAWN, SYNC_ENTITY_DESYNC, SYNC_ENTITY_POSITIONS, SYNC_ENTITY_ROTATIONS,
                     SYNC_ENTITY_FLIP_X, SYNC_ENTITY_TRANSFORMS, SYNC_ENTITY_PARENT})
        w.raw(kind, payload, sizeof(payload));
    w.raw(SYNC_ENTITY_ENABLE, enable_payload, sizeof(enable_payload));
    w.raw(SYNC_ENTITY_ENABLE_CHILDREN, enable_payload, sizeof(enable_payload));
    const u64 enables_before = hooks_.enable_count(state_->gfx_manager);
    apply(w);
    EXPECT_TRUE(alive(a));
    EXPECT_EQ(state_->gfx_by_game.data[1], a);
    EXPECT_EQ(hooks_.enable_count(state_->gfx_manager), enables_before);
    EXPECT_FALSE(listed(state_->interpolated_entities, a));
}

// ---- enable ----

// Game-driven A with a presentation-only child B (its child C) and a game-driven child D (its
// presentation-only child E).
TEST_F(GsyncTest, EnableTakesPresentationOnlyDescendantsEnableChildrenOnlyTheChildren) {
    // Enable on game id 1 takes a and its presentation-only descendants b and c, stopping at
    // game-driven d and so also missing e. Enable children takes only b, the presentation-only
    // direct child.
    const u16 a = spawn(1), d = spawn(2);
    const u16 b = spawn_presentation_only(a);
    const u16 c = spawn_presentation_only(b);
    g_entity_api.family_component_system_set_relation(state_->family, d, a, 0);
    const u16 e = spawn_presentation_only(d);
    struct row {
        bool children;
        u32 flag;
        std::vector<u16> expected;
    } rows[] = {{false, 0, {a, b, c}}, {true, 5, {b}}};
    const u16 ids[1] = {1};
    for (const row& r : rows) {
        sync_frame_writer w;
        if (r.children) {
            w.entity_enable_children(r.flag, ids, 1);
        } else {
            w.entity_enable(r.flag, ids, 1);
        }
        apply(w, 0x70000);
        const standin_entity_enable_call* call = hooks_.last_enable(state_->gfx_manager);
        EXPECT_EQ(std::vector<u16>(call->ids, call->ids + call->count), r.expected);
        // The flag reaches the enable call as a boolean, so a flag of 5 arrives as true.
        EXPECT_EQ(call->flag, r.flag != 0);
        EXPECT_EQ(call->time, 0x70000);
    }
    (void)e;
}

// Three presentation-only children sit in a ring under a. Walking it from the first child must
// yield each child once, in spawn order, and stop on returning to the first.
TEST_F(GsyncTest, ChildRingWalksEndAtTheFirstChild) {
    const u16 a = spawn(1);
    u16 kids[3];
    for (u16& k : kids)
        k = spawn_presentation_only(a);
    const u16 ids[1] = {1};
    sync_frame_writer w;
    w.entity_enable_children(1, ids, 1);
    apply(w);
    const standin_entity_enable_call* call = hooks_.last_enable(state_->gfx_manager);
    EXPECT_EQ(std::vector<u16>(call->ids, call->ids + call->count), std::vector<u16>(kids, kids + 3));
}

// ---- parent ----

TEST_F(GsyncTest, ReparentingRebasesTheSnapshotPositionsOnlyWhenTheParentChanges) {
    const u16 child = spawn(1), parent = spawn(2);
    // World translation lives in m[12..14]. The child sits at (10,20,30) and the parent at
    // (1,2,3), so the rebased local position is (10-1, 20-2, 30-3) = (9,18,27).
    world()[child].m[12] = 10;
    world()[child].m[13] = 20;
    world()[child].m[14] = 30;
    world()[parent].m[12] = 1;
    world()[parent].m[13] = 2;
    world()[parent].m[14] = 3;
    // Empties the cull list and resizes its bits to 0 and back to 65536 cleared, so any listing
    // afterwards comes from the parent record alone.
    state_->cull_dirty_entities.count = 0;
    bit_array_resize(&state_->cull_dirty_bits, 0, 0);
    bit_array_resize(&state_->cull_dirty_bits, 65536, 0);
    // The record gives child game id 1 and parent game id 2, with a third field of 0.
    const sync_parent_record record{1, 2, 0};
    sync_frame_writer w;
    w.entity_parent(&record, 1);
    apply(w);
    EXPECT_EQ(family()[child].parent, parent);
    const vector3 expected{9, 18, 27};
    for (const transform_snapshot* s : {&state_->snapshot_previous, &state_->snapshot_current}) {
        EXPECT_EQ(s->positions.data[child].x, expected.x);
        EXPECT_EQ(s->positions.data[child].y, expected.y);
        EXPECT_EQ(s->positions.data[child].z, expected.z);
    }
    EXPECT_TRUE(listed(state_->cull_dirty_entities, child));

    // Same parent again: the snapshots stay, the entity is still marked for culling.
    state_->snapshot_current.positions.data[child] = vector3{5, 5, 5};
    state_->cull_dirty_entities.count = 0;
    bit_array_resize(&state_->cull_dirty_bits, 0, 0);
    bit_array_resize(&state_->cull_dirty_bits, 65536, 0);
    sync_frame_writer again;
    again.entity_parent(&record, 1);
    apply(again);
    EXPECT_EQ(state_->snapshot_current.positions.data[child].x, 5.0f);
    EXPECT_TRUE(listed(state_->cull_dirty_entities, child));
}

// An ATTACH system made without memory has no world matrices: the parent still changes, and the
// snapshots keep the positions they had.
TEST_F(GsyncTest, ReparentingWithoutWorldMatricesKeepsTheSnapshotPositions) {
    const u16 child = spawn(1), parent = spawn(2);
    // The position the snapshot must keep once the attach system has no world matrices.
    state_->snapshot_current.positions.data[child] = vector3{5, 6, 7};
    entity_component_system* attach_record = (entity_component_system*)state_->attach;
    void* const context = attach_record->context;
    // Taking the context away leaves the attach system without matrices; it is put back after the
    // death test.
    attach_record->context = nullptr;
    const sync_parent_record record{1, 2, 0};
    sync_frame_writer w;
    w.entity_parent(&record, 1);
    // In a child process: a read through the missing matrices ends it.
    EXPECT_EXIT(
        {
            apply(w);
            const vector3 kept = state_->snapshot_current.positions.data[child];
            const bool held = family()[child].parent == parent && kept.x == 5.0f && kept.z == 7.0f &&
                              listed(state_->cull_dirty_entities, child);
            std::exit(held ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    attach_record->context = context;
}

// Child game ids 0 and 55 are unmapped, so neither record may hand the parent a child or give
// entity 0 a parent.
TEST_F(GsyncTest, ParentRecordOfAnUnmappedChildIsDropped) {
    const u16 parent = spawn(2);
    const sync_parent_record records[2] = {{0, 2, 0}, {55, 2, 0}};
    sync_frame_writer w;
    w.entity_parent(records, 2);
    apply(w);
    EXPECT_EQ(family()[parent].first_child, 0);
    EXPECT_EQ(family()[0].parent, 0);
}

// ---- synced transforms ----

TEST_F(GsyncTest, TwoPositionsInATickKeepTheFirstAsPreviousAndListOnce) {
    const u16 a = spawn(1);
    const u16 ids[1] = {1};
    // In 16.16 fixed point, 0x10000 is 1.0 and -0x8000 is -0.5.
    const gamefp first[1][3] = {{0x10000, 0x20000, 0}};
    const gamefp second[1][3] = {{0x30000, 0x40000, -0x8000}};
    sync_frame_writer w;
    w.entity_positions(ids, first, 1);
    w.entity_positions(ids, second, 1);
    apply(w);
    // The second position in a tick only replaces current; previous keeps the first one, so the
    // interpolation runs from the tick's first update.
    EXPECT_EQ(state_->snapshot_previous.positions.data[a].x, 1.0f);
    EXPECT_EQ(state_->snapshot_previous.positions.data[a].y, 2.0f);
    EXPECT_EQ(state_->snapshot_current.positions.data[a].x, 3.0f);
    EXPECT_EQ(state_->snapshot_current.positions.data[a].z, -0.5f);
    EXPECT_EQ(occurrences(state_->interpolated_entities, a), 1u);
    EXPECT_EQ(occurrences(state_->cull_dirty_entities, a), 1u);
}

// A rotation lists the entity for interpolation but not for culling, and leaves its position
// snapshots equal.
TEST_F(GsyncTest, RotationAloneListsForInterpolationNotForCulling) {
    const u16 a = spawn(1);
    // Clears the cull list and bits so that one being absent afterwards is down to the rotation
    // alone.
    state_->cull_dirty_entities.count = 0;
    bit_array_resize(&state_->cull_dirty_bits, 0, 0);
    bit_array_resize(&state_->cull_dirty_bits, 65536, 0);
    const u16 ids[1] = {1};
    // A z angle of π in 16.16 fixed point; π radians about z gives a quaternion z of sin(π/2) = 1.
    const gamefp angles[1][3] = {{0, 0, (i32)std::lround(M_PI * 65536.0)}};
    sync_frame_writer w;
    w.entity_rotations(ids, angles, 1);
    apply(w);
    EXPECT_TRUE(listed(state_->interpolated_entities, a));
    EXPECT_FALSE(listed(state_->cull_dirty_entities, a));
    EXPECT_NEAR(state_->snapshot_current.rotations.data[a].z, 1.0f, 1e-5);
    EXPECT_EQ(state_->snapshot_previous.positions.data[a].x, state_->snapshot_current.positions.data[a].x);
}

TEST_F(GsyncTest, PlacedTransformsTakeEffectAtOnceWithoutGliding) {
    const u16 a = spawn(1);
    const u16 ids[1] = {1};
    // Position (2,3,1) with zero angles, and flag bits 0x80, which the check below reads back as
    // flip_x 1.
    const sync_transform_record record{{0x20000, 0x30000, 0x10000}, {0, 0, 0}, 0x80};
    sync_frame_writer w;
    // Three bytes of padding put the records at an odd offset, so they must be read without
    // assuming alignment.
    w.pad(3); // records at an odd offset
    w.entity_transforms(ids, &record, 1);
    apply(w);
    EXPECT_EQ(transform()->positions[a].x, 2.0f);
    EXPECT_EQ(transform()->positions[a].y, 3.0f);
    EXPECT_EQ(transform()->rotations[a].w, 1.0f);
    EXPECT_EQ(transform()->flip_x[a], 1);
    // Both snapshots take the placed position, so nothing glides and the entity stays off the
    // interpolation list.
    EXPECT_EQ(state_->snapshot_previous.positions.data[a].x, 2.0f);
    EXPECT_EQ(state_->snapshot_current.positions.data[a].x, 2.0f);
    EXPECT_FALSE(listed(state_->interpolated_entities, a));
    EXPECT_TRUE(listed(state_->cull_dirty_entities, a));
}

// A commit writes the current snapshots into the transform, empties the interpolation list, sets
// fluid_step to 1 and adjusts tick_blend. The rows fit taking one off the blend and holding the
// result in 0..1: 2.5 gives 1.5, held at 1.0; 0.6 gives -0.4, held at 0.0.
TEST_F(GsyncTest, CommitEndsTheTick) {
    const u16 a = spawn(1);
    struct row {
        f64 blend;
        bool moved;
        f64 blend_after;
    } rows[] = {{1.25, true, 0.25}, {0.6, true, 0.0}, {1.0, false, 0.0}, {2.5, false, 1.0}};
    const u16 ids[1] = {1};
    const gamefp pos[1][3] = {{0x50000, 0, 0}};
    for (const row& r : rows) {
        // Resets the transform each row so an x of 5.0 can only come from this row's commit of
        // position 0x50000.
        transform()->positions[a] = vector3{0, 0, 0};
        sync_frame_writer w;
        if (r.moved) w.entity_positions(ids, pos, 1);
        w.transforms_commit();
        state_->tick_blend = r.blend;
        state_->fluid_step = 0;
        apply(w);
        EXPECT_DOUBLE_EQ(state_->tick_blend, r.blend_after);
        EXPECT_EQ(state_->fluid_step, 1);
        EXPECT_EQ(state_->interpolated_entities.count, 0u);
        EXPECT_FALSE(entity_bit_test(&state_->interpolated_bits, a));
        EXPECT_EQ(transform()->positions[a].x, r.moved ? 5.0f : 0.0f);
    }
}

} // namespace

namespace {

// ---- the entity stand-in the pass works against ----

TEST_F(GsyncTest, EntityStandinNeverHandsOutIdZeroOrAllOnes) {
    entity_manager_config config{};
    entity_manager* m = g_entity_api.entity_entity_manager_create(&config);
    entity_create_record record{};
    std::vector<u8> seen(65536, 0);
    for (u32 i = 0; i < 0xFFFE; ++i) {
        const u16 id = g_entity_api.entity_entity_manager_create_entity(m, &record, 1, 0);
        ASSERT_NE(id, 0);
        ASSERT_NE(id, 0xFFFF);
        ASSERT_EQ(seen[id], 0) << id;
        seen[id] = 1;
    }
    // Full: no id rather than a wrong one.
    EXPECT_EQ(g_entity_api.entity_entity_manager_create_entity(m, &record, 1, 0), 0);
    const u16 freed = 1234;
    g_entity_api.entity_entity_manager_destroy_entities(m, &freed, 1);
    EXPECT_EQ(g_entity_api.entity_entity_manager_create_entity(m, &record, 1, 0), 0); // not before the commit
    g_entity_api.entity_entity_manager_commit_pending(m, 0);
    EXPECT_EQ(g_entity_api.entity_entity_manager_create_entity(m, &record, 1, 0), freed);
    g_entity_api.entity_entity_manager_destroy(m);
}

// Children of one parent form a ring through next and previous, in a family array that keeps its
// address. Unparenting closes the ring, a parent beneath its child is refused, and destroying the
// parent clears its children's parent.
TEST_F(GsyncTest, FamilyRowsFormRingsInALiveArray) {
    const family_info* rows = family();
    const u16 parent = spawn_presentation_only(0);
    const u16 a = spawn_presentation_only(parent), b = spawn_presentation_only(parent),
              c = spawn_presentation_only(parent);
    EXPECT_EQ(family(), rows); // the array never moves
    EXPECT_EQ(rows[parent].first_child, a);
    EXPECT_EQ(rows[a].next, b);
    EXPECT_EQ(rows[b].next, c);
    EXPECT_EQ(rows[c].next, a);
    EXPECT_EQ(rows[a].previous, c);
    EXPECT_EQ(rows[b].parent, parent);
    // Unparenting b closes the ring; destroying the parent leaves the children without one.
    g_entity_api.family_component_system_set_relation(state_->family, b, 0, 2);
    EXPECT_EQ(rows[a].next, c);
    EXPECT_EQ(rows[b].parent, 0);
    // A parent below the child is refused: no loop.
    g_entity_api.family_component_system_set_relation(state_->family, parent, a, 0);
    EXPECT_EQ(rows[parent].parent, 0);
    g_entity_api.entity_entity_manager_destroy_entities(state_->gfx_manager, &parent, 1);
    g_entity_api.entity_entity_manager_commit_pending(state_->gfx_manager, 0);
    EXPECT_EQ(rows[a].parent, 0);
    EXPECT_EQ(rows[c].parent, 0);
}

// A trigger on the gfx system reaches listeners on both it and the UI system it is connected to.
// The user values 1 + 10 add up to 11, while the hook records one trigger.
TEST_F(GsyncTest, EventsReachListenersAtOnceAlsoOnConnectedSystems) {
    entity_component_system gfx_events{}, ui_events{};
    g_entity_api.event_component_system_create(nullptr, &gfx_events);
    g_entity_api.event_component_system_create(nullptr, &ui_events);
    g_entity_api.event_component_system_connect_systems(&gfx_events, &ui_events);
    // Static so the captureless lambda, passed as a plain function pointer, can add to it.
    static u32 heard;
    heard = 0;
    auto listener = [](void* user, u16, const property_value* args, u64 count) {
        heard += (u32)(uintptr_t)user;
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(args[0].payload, 42u);
    };
    g_entity_api.event_component_system_register_listener((event_component_system*)&ui_events, "PING",
                                                          (void*)10, listener);
    g_entity_api.event_component_system_register_listener((event_component_system*)&gfx_events, "PING",
                                                          (void*)1, listener);
    const property_value arg{3, 1, 0, 42};
    g_entity_api.event_component_system_trigger_event_hash((event_component_system*)&gfx_events,
                                                           name_hash("PING"), &arg, 1);
    EXPECT_EQ(heard, 11u);
    EXPECT_EQ(hooks_.trigger_count(), 1u);
    g_entity_api.event_component_system_destroy(&gfx_events);
    g_entity_api.event_component_system_destroy(&ui_events);
}

} // namespace
