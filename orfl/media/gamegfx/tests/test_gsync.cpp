// The sync stream's readers and conversions, and the sync pass: pacing, stops and the short kinds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "orfl/media/tests/support/anim2d_blob_system.h"
#include "orfl/media/gamegfx/sync_reader.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "orfl/media/dev_tools/debuginator_ui.h"
#include "standin/debug_menu/debug_menu.h"

namespace {

// Each reader is a bare cursor into the payload: every read takes the field's width from wherever
// the cursor stands, with no alignment, and moves the cursor past it.
TEST(SyncReader, ReadsFieldsAtAnyByteOffset) {
    // A u64 count at offset 4 and an f64 at offset 2 (written by hand, little-endian).
    const u8 bytes[] = {0xAA, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F, // f64 1.5 at 2
                        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    sync_reader r{bytes + 2};
    EXPECT_EQ(sync_read_f64(r), 1.5);
    // The first byte is the lowest: bytes 01 to 08 in memory read back as 0x0807060504030201.
    sync_reader q{bytes + 10};
    EXPECT_EQ(sync_read_u64(q), 0x0807060504030201ull);
    // Reads on one reader follow on from each other: the u16 takes AA BB and gives 0xBBAA, so the
    // u32 takes bytes 2 to 5, which are all zero, and leaves the cursor at bytes + 6.
    sync_reader s{bytes};
    EXPECT_EQ(sync_read_u16(s), 0xBBAA);
    EXPECT_EQ(sync_read_u32(s), 0u);
    EXPECT_EQ(s.cursor, bytes + 6);
    // The skip returns where the records begin, before it moves, and leaves the cursor after them;
    // by these expectations two colour records take ten bytes, from 6 to 16.
    const u8* start = sync_skip_colour_records(s, 2);
    EXPECT_EQ(start, bytes + 6);
    EXPECT_EQ(s.cursor, bytes + 16);
}

// pad(4) puts four bytes before the item, so its u64 count lands on an offset that is not a
// multiple of eight; the payload is that count followed by one u16 per id.
TEST(SyncReader, WriterPlacesACountAtOffsetFour) {
    sync_frame_writer w;
    w.pad(4);
    const u16 ids[2] = {7, 9};
    w.entity_despawn(ids, 2);
    const sync_frame* f = w.frame();
    ASSERT_EQ(f->item_count, 1u);
    EXPECT_EQ(sync_item_kind(f->items[0]), SYNC_ENTITY_DESPAWN);
    EXPECT_EQ(sync_item_offset(f->items[0]), 4u);
    sync_reader r{f->payload_base + 4};
    EXPECT_EQ(sync_read_u64(r), 2u);
    EXPECT_EQ(sync_read_u16(r), 7);
    EXPECT_EQ(sync_read_u16(r), 9);
}

TEST(SyncConversion, GamefpToFloat) {
    struct row {
        i32 v[3];
        f32 expected[3];
    } rows[] = {
        {{-65536, 1, 0}, {-1.0f, 1.52587890625e-5f, 0.0f}},
        {{0x18000, -0x8000, 0x7FFFFFFF}, {1.5f, -0.5f, 32768.0f}}, // 32767.99998 rounds to 32768.0f
    };
    for (const row& r : rows) {
        vector3 v;
        gamefp3_to_vector3(&v, r.v);
        EXPECT_EQ(v.x, r.expected[0]);
        EXPECT_EQ(v.y, r.expected[1]);
        EXPECT_EQ(v.z, r.expected[2]);
    }
}

TEST(SyncConversion, EulerAnglesToQuaternion) {
    // Angles use the same fixed point in radians; rounding pi to 1/65536 is off by at most about
    // 7.6e-6, which the 1e-5 tolerance below absorbs.
    const i32 pi = (i32)std::lround(M_PI * 65536.0);
    const i32 half_pi = (i32)std::lround(M_PI / 2 * 65536.0);
    struct row {
        i32 angles[3];
        f32 expected[4];
    } rows[] = {
        {{0, 0, 0}, {0, 0, 0, 1}},
        {{0, 0, pi}, {0, 0, 1, 0}},
        {{pi, 0, 0}, {1, 0, 0, 0}},
        {{0, half_pi, 0}, {0, (f32)M_SQRT1_2, 0, (f32)M_SQRT1_2}},
        // Yaw then pitch: q_z(pi/2) * q_y(pi/2) = (-0.5, 0.5, 0.5, 0.5).
        {{0, half_pi, half_pi}, {-0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const row& r : rows) {
        quaternion q;
        gamefp_euler_to_quaternion(&q, r.angles);
        EXPECT_NEAR(q.x, r.expected[0], 1e-5);
        EXPECT_NEAR(q.y, r.expected[1], 1e-5);
        EXPECT_NEAR(q.z, r.expected[2], 1e-5);
        EXPECT_NEAR(q.w, r.expected[3], 1e-5);
    }
}

TEST_F(GsyncTest, UnmappedAndImpossibleGameIdsTranslateToNothing) {
    // spawn maps game id 5 both ways: gsync_gfx_of gives the gfx id and game_by_gfx gives 5 back.
    // Every id tried in the loop below comes back as 0, the value that stands for no entity.
    const u16 gfx = spawn(5);
    ASSERT_NE(gfx, 0);
    EXPECT_EQ(gsync_gfx_of(state_, 5), gfx);
    EXPECT_EQ(state_->game_by_gfx.data[gfx], 5);
    for (u16 id : {0, 6, 0xFFFE, 0xFFFF})
        EXPECT_EQ(gsync_gfx_of(state_, id), 0) << id;
}

// ---- pacing ----

struct pacing_row {
    // Seconds held in sync_bank before the call.
    f64 bank;
    u32 frames;
    u64 consumed;
    f64 bank_after;
    // game_speed is reset to 0x10000 before each row, so that value means no frame was applied.
    u32 speed_after; // each frame sets its own speed: 1, 2, 3
};

// Traced rows: 0.09 is below one 0.1 step, so nothing is consumed and the bank stays; 0.25 with
// three frames applies all three in one pass and the bank drops by a single 0.1 to 0.15, leaving
// speed 3 from the last frame; 0.1 with one frame ends at 0; 0.5 with no frames keeps its bank.
TEST_F(GsyncTest, PacingTakesOneStepPerPassWhateverTheFrameCount) {
    const pacing_row rows[] = {
        {0.09, 1, 0, 0.09, 0x10000},
        {0.25, 3, 3, 0.15, 3},
        {0.1, 1, 1, 0.0, 1},
        {0.5, 0, 0, 0.5, 0x10000},
    };
    for (const pacing_row& row : rows) {
        state_->game_speed = 0x10000;
        sync_frame_writer w[3];
        const sync_frame* frames[3];
        for (u32 i = 0; i < 3; ++i) {
            // Frame i sets speed i + 1, so the speed afterwards shows which frame was applied
            // last.
            w[i].game_speed(i + 1);
            frames[i] = w[i].frame();
        }
        state_->sync_bank = row.bank;
        state_->selection.hovered_entity = 77; // the hover update finds nothing without a game state
        fake_log_clear();
        // A filter panel's instance: a rebuild without a game state frees it.
        property_value panel_list{};
        filter_ui_get_list(&state_->filter_model, 9, &panel_list);
        gsync_read_user user{state_, 0};
        // The callback has the shape the game's read function calls: user pointer, frame pointers
        // and count in, and the number of frames the game may drop out.
        EXPECT_EQ(gsync_read_callback(&user, frames, row.frames), row.consumed);
        EXPECT_NEAR(state_->sync_bank, row.bank_after, 1e-12);
        EXPECT_EQ(state_->game_speed, row.speed_after);
        // The callback's own commits and the GAME pass (its hover update) run also when nothing was
        // applied.
        EXPECT_EQ(state_->selection.hovered_entity, 0u);
        // Unlike the hover update, the rebuild that frees the panel instance follows only applied
        // frames: the one instance survives exactly when nothing was consumed.
        EXPECT_EQ(state_->filter_model.active_instances.count, row.consumed != 0 ? 0u : 1u);
    }
}

// A new map ends the pass after the frame that carries it: frames 0 and 1 are applied, so 2 is
// returned and speed is 2, and frame 2 waits for a later pass.
TEST_F(GsyncTest, NewMapEndsThePassAfterItsFrame) {
    sync_frame_writer w[3];
    std::vector<u32> cells(16 * 16, 0);
    const u32 block = 0;
    w[0].game_speed(1);
    w[1].map_new(16, 16, cells.data(), &block, 0, nullptr);
    w[1].game_speed(2); // same frame: still applied
    w[2].game_speed(3);
    const sync_frame* frames[3] = {w[0].frame(), w[1].frame(), w[2].frame()};
    state_->sync_bank = 0.1;
    EXPECT_EQ(gsync_apply_frames(state_, 0, frames, 3), 2u);
    EXPECT_EQ(state_->game_speed, 2u);
    EXPECT_EQ(state_->map.width, 16u);
}

// A game state destroy stops the pass in the middle of its own frame: the items after it in frame
// 0 are skipped and frame 1 is never reached, yet frame 0 still counts as consumed.
TEST_F(GsyncTest, GameStateDestroyEndsThePassAtOnce) {
    game_state_record game{};
    sync_frame_writer w[2];
    w[0].gamestate_create((u64)(uintptr_t)&game);
    w[0].gamestate_destroy(0);
    w[0].game_speed(7); // after the destroy: not applied
    w[0].map_size(64, 32);
    w[1].game_speed(8);
    const sync_frame* frames[2] = {w[0].frame(), w[1].frame()};
    state_->sync_bank = 0.1;
    state_->selection.hovered_entity = 77;
    // A map_size of 64 by 32 would move the eye to half the map, as the map-size test shows, so an
    // unchanged eye proves that item was skipped.
    const f32 eye[2] = {state_->camera.eye[0], state_->camera.eye[1]};
    fake_log_clear();
    property_value panel_list{};
    filter_ui_get_list(&state_->filter_model, 9, &panel_list);
    gsync_read_user user{state_, 0};
    EXPECT_EQ(gsync_read_callback(&user, frames, 2), 1u);
    // Neither item after the destroy was applied: the speed stays the fixture's, the camera where it was.
    EXPECT_EQ(state_->game_speed, 0x10000u);
    EXPECT_EQ(state_->camera.eye[0], eye[0]);
    EXPECT_EQ(state_->camera.eye[1], eye[1]);
    // The destroy itself cleared the filter model and the hovered entity.
    EXPECT_EQ(state_->filter_model.active_instances.count, 0u);
    EXPECT_EQ(state_->selection.hovered_entity, 0u);
}

// Unknown kinds, SYNC_NONE and 0xFFFF are stepped over without ending the frame: the speed item
// written after them is still applied.
TEST_F(GsyncTest, UnknownKindsAndNoneChangeNothing) {
    sync_frame_writer w;
    const u8 junk[16] = {1, 2, 3};
    w.raw(40, junk, sizeof(junk));
    w.raw(SYNC_NONE, junk, sizeof(junk));
    w.raw(0xFFFF, junk, sizeof(junk));
    w.game_speed(5);
    EXPECT_EQ(apply(w), 1u);
    EXPECT_EQ(state_->game_speed, 5u);
}

// ---- short kinds ----

TEST_F(GsyncTest, DebugTextAddsNonEmptyLinesOnlyWithTheSwitchOn) {
    struct row {
        u8 on;
        const char* text;
        u32 lines;
    } rows[] = {{1, "a\n\nb", 2}, {0, "a\n\nb", 0}, {1, "", 0}, {1, "one\n", 1}};
    debug_text_panel_create(&state_->debug_panel, state_, nullptr);
    for (const row& r : rows) {
        state_->debug.show_gamestate_debug_msg = r.on;
        // Lines of the frame before are cleared first.
        debug_text_panel_add_line(&state_->debug_panel, "gamestate", "old", 4);
        sync_frame_writer w;
        w.debug_text(r.text);
        apply(w);
        const debug_text_panel& panel = state_->debug_panel;
        u64 shown = 0;
        for (u32 i = 0; i < panel.categories.count; ++i) {
            // The panel keys categories by the hash of "gamestate" over its nine characters; shown
            // stays 0 when the category was never made.
            if (panel.categories.data[i] == km_hash("gamestate", 9)) shown = panel.used_lines.data[i];
        }
        EXPECT_EQ(shown, r.lines) << r.text;
    }
}

TEST_F(GsyncTest, DebugLinesInitAddOrReset) {
    const u8 enabled = 1;
    const u8 lines[2][32] = {};
    sync_frame_writer w;
    // The item carries a name, the address of the game's on/off byte, two 32-byte lines, their
    // count and the line size.
    w.debug_lines("paths", (u64)(uintptr_t)&enabled, lines, 2, 32);
    apply(w);
    EXPECT_EQ(hooks_.debuglines_flag(state_->debug_lines, "paths"), &enabled);
    EXPECT_EQ(hooks_.debuglines_added(state_->debug_lines, "paths"), 2u);
    sync_frame_writer reset;
    // A null flag and zero lines reset the name's lines: the count goes back to 0 instead of
    // growing.
    reset.debug_lines("paths", 0, nullptr, 0, 32);
    apply(reset);
    EXPECT_EQ(hooks_.debuglines_added(state_->debug_lines, "paths"), 0u);
}

TEST_F(GsyncTest, DebugMenuItemsAddTheGameSwitchesOfWholeRecords) {
    debuginator_ui_create(&state_->debug_menu);
    u8 logging = 1, paths = 0;
    // Two records and 100 bytes of a third that is cut off.
    std::vector<u8> bytes(2 * sizeof(debug_remote_bool_item) + 100, 0);
    const struct {
        const char* path;
        u8* value;
    } records[] = {{"Game/Systems/Claim/Logging", &logging}, {"Game/Systems/Paths/Draw", &paths}};
    for (u32 i = 0; i < 2; ++i) {
        debug_remote_bool_item r{};
        std::strcpy(r.path, records[i].path);
        r.value = records[i].value;
        // Choosing a path in the menu calls on_change, which writes through value into the locals
        // logging and paths that the checks below read.
        r.on_change = debug_remote_bool_item_set_value;
        std::memcpy(bytes.data() + i * sizeof r, &r, sizeof r);
    }
    const u32 before = standin_debug_menu_item_count(state_->debug_menu.context);
    sync_frame_writer w;
    w.debug_menu_items(bytes.data(), (u32)bytes.size());
    apply(w);
    EXPECT_EQ(standin_debug_menu_item_count(state_->debug_menu.context), before + 2);
    ASSERT_TRUE(standin_debug_menu_choose(state_->debug_menu.context, "Game/Systems/Paths/Draw", 1));
    EXPECT_EQ(paths, 1);
    ASSERT_TRUE(standin_debug_menu_choose(state_->debug_menu.context, "Game/Systems/Claim/Logging", 0));
    EXPECT_EQ(logging, 0);
    debuginator_ui_destroy(&state_->debug_menu);
}

// Only bit 7 of the byte sets the flip: 0x7F, whose other seven bits are all set, gives 0, and
// 0xFF gives 1.
TEST_F(GsyncTest, FlipTakesBitSevenOnly) {
    const u16 gfx = spawn(3);
    const u16 ids[1] = {3};
    struct row {
        u8 byte;
        u8 flip;
    } rows[] = {{0x80, 1}, {0x7F, 0}, {0xFF, 1}, {0x00, 0}};
    for (const row& r : rows) {
        sync_frame_writer w;
        w.entity_flip_x(ids, &r.byte, 1);
        apply(w);
        EXPECT_EQ(transform()->flip_x[gfx], r.flip) << (u32)r.byte;
    }
}

TEST_F(GsyncTest, TagsMappedEntitiesAndMarksOverworldOnesForCulling) {
    const u16 gfx = spawn(4);
    // The dirty list and its bit set are emptied and the bits regrown to 65536 zeros, so whatever
    // is marked afterwards comes from this apply alone.
    state_->cull_dirty_entities.count = 0;
    bit_array_resize(&state_->cull_dirty_bits, 0, 0);
    bit_array_resize(&state_->cull_dirty_bits, 65536, 0);
    sync_frame_writer w;
    w.entity_tag("BURNING", 4, 1);
    w.entity_tag("CURRENTLY_IN_OVERWORLD", 4, 1);
    w.entity_tag("BURNING", 99, 1); // unmapped: nothing
    apply(w);
    EXPECT_TRUE(hooks_.has_tag(state_->tags, name_hash("BURNING"), gfx));
    EXPECT_TRUE(hooks_.has_tag(state_->tags, name_hash("CURRENTLY_IN_OVERWORLD"), gfx));
    EXPECT_FALSE(hooks_.has_tag(state_->tags, name_hash("BURNING"), 0));
    // Of the three tag items only the overworld one marks for culling, and the entity is listed
    // once.
    EXPECT_EQ(occurrences(state_->cull_dirty_entities, gfx), 1u);
    sync_frame_writer untag;
    untag.entity_tag("BURNING", 4, 0);
    apply(untag);
    EXPECT_FALSE(hooks_.has_tag(state_->tags, name_hash("BURNING"), gfx));
}

// Slots 0 and 3 fall inside the stride of 4 and are written; slot 4 would land in the next
// entity's slot 0 and 255 further on, so both are dropped.
TEST_F(GsyncTest, ColourSlotsBeyondTheStrideAreDroppedTheRestWritten) {
    const u16 gfx = spawn(6);
    u32 stride = 0;
    void* unused = nullptr;
    u32* colours = g_entity_api.color_component_system_access_color_buffer(state_->colors, &unused, &stride);
    ASSERT_EQ(stride, 4u);
    const sync_color_record records[] = {
        {{1, 2, 3, 4}, 0}, {{5, 6, 7, 8}, 4}, {{9, 10, 11, 12}, 255}, {{13, 14, 15, 16}, 3}};
    const u32 before_next = colours[(gfx + 1) * stride];
    sync_frame_writer w;
    w.entity_color(6, records, 4);
    w.entity_color(77, records, 1); // unmapped: nothing, no mark
    apply(w);
    // Each slot is one u32, so slot 3 of this entity is bytes 12 to 15 from its first slot.
    const u8* bytes = (const u8*)(colours + (u64)gfx * stride);
    EXPECT_EQ(std::vector<u8>(bytes, bytes + 4), (std::vector<u8>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<u8>(bytes + 12, bytes + 16), (std::vector<u8>{13, 14, 15, 16}));
    EXPECT_EQ(colours[(gfx + 1) * stride], before_next);
    // Only the mapped entity is marked; the unmapped id 77 adds no mark.
    EXPECT_EQ(hooks_.colors_marked(state_->colors), 1u);
}

// Each entity event's arguments lead with the ids and then the values: two ids make a first
// argument of type 2 and count 2, with 0x1234 after it, while a single id goes inline as its game
// id, 11, not translated to a gfx id.
TEST_F(GsyncTest, EntityEventLeadsWithTheGameIdsThenTheValues) {
    const u16 ids[2] = {11, 12};
    const property_value values[1] = {{3, 1, 0, 0x1234}};
    sync_frame_writer w;
    w.entity_event(name_hash("ORFL_EVENT_HIT"), ids, 2, values, 1);
    w.entity_event(name_hash("ORFL_EVENT_ONE"), ids, 1, nullptr, 0);
    w.event(name_hash("ORFL_EVENT_PLAIN"), values, 1);
    apply(w);
    ASSERT_EQ(hooks_.trigger_count(), 3u);
    const standin_entity_trigger* hit = hooks_.trigger_at(0);
    EXPECT_EQ(hit->hash, name_hash("ORFL_EVENT_HIT"));
    ASSERT_EQ(hit->count, 2u);
    EXPECT_EQ(hit->args[0].type, 2);
    EXPECT_EQ(hit->args[0].count, 2);
    EXPECT_EQ(hit->args[0].type_hash, 107654u);
    EXPECT_EQ(hit->args[1].payload, 0x1234u);
    const standin_entity_trigger* one = hooks_.trigger_at(1);
    EXPECT_EQ(one->count, 1u);
    EXPECT_EQ(one->args[0].payload, 11u); // one id inline, untranslated
    const standin_entity_trigger* plain = hooks_.trigger_at(2);
    EXPECT_EQ(plain->count, 1u);
    EXPECT_EQ(plain->args[0].payload, 0x1234u);
}

// map_size centres the eye at half the map, 100 / 2 = 50 and 50 / 2 = 25, keeps eye[2] at 40, and
// gives a block cull grid of 6 by 3.
TEST_F(GsyncTest, MapSizeAndCameraPosition) {
    state_->camera.eye[2] = 40;
    sync_frame_writer w;
    w.map_size(100, 50);
    apply(w);
    u32 per_row = 0, rows = 0;
    EXPECT_TRUE(hooks_.block_cull_grid(state_->block_cull, &per_row, &rows));
    EXPECT_EQ(per_row, 6u);
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(state_->camera.eye[0], 50.0f);
    EXPECT_EQ(state_->camera.desired_eye[1], 25.0f);
    EXPECT_EQ(state_->camera.eye[2], 40.0f);
    sync_frame_writer c;
    // Fixed point again: 0x28000 is 2.5, -0x10000 is -1 and 0x4000 is 0.25; unlike map_size, this
    // item sets the height as well.
    c.camera_position(0x28000, -0x10000, 0x4000);
    apply(c);
    EXPECT_EQ(state_->camera.eye[0], 2.5f);
    EXPECT_EQ(state_->camera.desired_eye[1], -1.0f);
    EXPECT_EQ(state_->camera.desired_eye[2], 0.25f);
}

TEST_F(GsyncTest, AnimationAndAttachItemsReachTheirSystems) {
    const u16 gfx = spawn(8);
    // The entity already plays "idle" of a real animation set; the stream starts "run".
    anim2d_blob_system anim("dwarf", {"idle", "run"});
    anim2d_component_system* saved = state_->anim2d;
    state_->anim2d = anim.system();
    anim2d_play_request request{};
    std::strcpy(request.clip.name, "idle");
    request.clip.hash = km_hash("idle", 4);
    // The entity already plays "idle", so the streamed "run" replaces a clip that is running.
    anim2d_component_system_set_animation(anim.system(), gfx, km_hash("dwarf", 5), &request);
    std::strcpy(request.clip.name, "run");
    request.clip.hash = km_hash("run", 3);
    request.speed = 2.0f;
    request.mode = 9;
    sync_frame_writer w;
    w.anim_start(8, (const u8*)&request, true);
    w.anim_time(8, 1.25);
    w.attach_update(8, km_hash("hand", 4), 1);
    w.anim_time(50, 9.0); // unmapped
    apply(w);
    // The fixture's system is put back before any ASSERT, which would return early and skip the
    // restore.
    state_->anim2d = saved;
    ASSERT_NE(anim.entity(gfx), nullptr);
    EXPECT_EQ(anim.clip_hash(gfx), km_hash("run", 3));
    EXPECT_EQ(anim.entity(gfx)->speed, 2.0f);
    EXPECT_EQ(anim.entity(gfx)->mode, 9u);
    EXPECT_EQ(anim.entity(gfx)->target_time, 1.25);
    ASSERT_EQ(attach()->entries.size(), 1u);
    EXPECT_EQ(attach()->entries[0].entity, gfx);
    EXPECT_EQ(attach()->entries[0].mode, 1);
    sync_frame_writer detach;
    // An attach update with ~0 and mode 3 removes the entity's entry.
    detach.attach_update(8, ~0ull, 3);
    apply(detach);
    EXPECT_TRUE(attach()->entries.empty());
}

// The map system's overworld hex table as its next update writes it, whole, to its buffer; empty
// when no such write came.
std::vector<u8> hex_table_after_update(shared_shared* render, const media_state* state) {
    // The render library's log functions are looked up by name, and the log is cleared so that
    // only writes from this one update are scanned.
    auto clear_log = (void (*)())shared_shared_load_function(render, "standin_render_clear_log");
    auto log_count = (u64(*)())shared_shared_load_function(render, "standin_render_log_count");
    auto log_entry =
        (bool (*)(u64, char*, u64))shared_shared_load_function(render, "standin_render_log_entry");
    auto read = (u64(*)(u64, void*, u64))shared_shared_load_function(render, "standin_render_read_buffer");
    clear_log();
    const entity_component_system* map = (const entity_component_system*)state->map_system;
    map->update(map, 0.0);
    u64 table = 0;
    for (u64 i = 0; i < log_count(); ++i) {
        char entry[128] = {};
        unsigned long long handle = 0;
        // The last logged write of a 1024-byte buffer gives the table's handle.
        if (log_entry(i, entry, sizeof entry) && std::sscanf(entry, "write_buffer #%llu 1024", &handle) == 1)
            table = handle;
    }
    std::vector<u8> hexes;
    if (table == 0) return hexes;
    hexes.resize(1024);
    // A short read empties the result as well, so callers see either the whole table or nothing.
    if (read(table, hexes.data(), hexes.size()) != 1024u) hexes.clear();
    return hexes;
}

TEST_F(GsyncTest, CommandResultsAndFlagTable) {
    u64 record = 0;
    const u64 records[2] = {(u64)(uintptr_t)&record, 0x1000};
    // Both answer requests the command UI waits for; a third stays.
    for (u64 address : {records[0], records[1], (u64)0x2000})
        core_array_push(&state_->command_ui.pending, pending_command{nullptr, (game_request_record*)address});
    const u8 accepted[2] = {1, 0};
    sync_frame_writer w;
    w.command_results(records, accepted, 2);
    // Rows then columns in the stream; an entry outside the 32 x 32 table is dropped.
    const u8 values[3] = {1, 1, 1}, rows[3] = {2, 40, 31}, columns[3] = {5, 1, 200};
    w.map_flag_table(values, rows, columns, 3);
    apply(w);
    ASSERT_EQ(state_->command_ui.pending.count, 1u);
    EXPECT_EQ((u64)(uintptr_t)state_->command_ui.pending.data[0].record, 0x2000u);
    // Freed here because this test pushed into the list itself.
    array_free(&state_->command_ui.pending);
    // The map system's next update writes its hex table whole: hex (x, y), both in -16..15, is
    // byte (y + 16) * 32 + x + 16, and only (5, 2) lies inside.
    const std::vector<u8> hexes = hex_table_after_update(render_library_, state_);
    ASSERT_EQ(hexes.size(), 1024u);
    EXPECT_EQ(hexes[(2 + 16) * 32 + 5 + 16], 1);
    EXPECT_EQ(std::count(hexes.begin(), hexes.end(), 1), 1);
}

// Row and column bytes are signed: the table's cells run from -16 to 15 on both axes, so negative
// cells reach the map system and cells past either end are dropped with a log line.
TEST_F(GsyncTest, FlagTableCellsAreSignedFromMinusSixteenToFifteen) {
    // The lambda captures nothing, so it converts to the plain function pointer the log callback
    // takes; the static string is reachable without a capture.
    static std::string captured;
    captured.clear();
    auto capture = [](void*, const char* text, u64 length, bool) { captured.append(text, length); };
    struct cell {
        i32 row, column;
        i32 byte; // (row + 16) * 32 + column + 16, -1 when dropped
    };
    const cell cells[] = {
        {-16, -16, 0}, {-16, 15, 31}, {15, -16, 992}, {15, 15, 1023}, {-1, -1, 495},
        {-1, 0, 496},  {0, -1, 527},  {0, 0, 528},    {-16, 0, 16},   {0, 15, 543},
        {-17, 0, -1},  {0, -17, -1},  {16, 0, -1},    {0, 16, -1},    {-128, 127, -1},
    };
    std::vector<u8> values, rows, columns;
    for (const cell& c : cells) {
        values.push_back(1);
        // Casting through i8 stores a negative cell as its two's-complement byte, e.g. -1 as 0xFF.
        rows.push_back((u8)(i8)c.row);
        columns.push_back((u8)(i8)c.column);
    }
    sync_frame_writer w;
    w.map_flag_table(values.data(), rows.data(), columns.data(), values.size());
    // The callback is on only around the apply, so only the sync pass's log lines are captured.
    sys_printf_add_callback(capture, nullptr);
    apply(w);
    sys_printf_remove_callback(capture);

    const std::vector<u8> hexes = hex_table_after_update(render_library_, state_);
    ASSERT_EQ(hexes.size(), 1024u);
    std::vector<u8> expected(1024, 0);
    for (const cell& c : cells) {
        const std::string line = "dropped: SYNC_MAP_FLAG_TABLE entry at row " + std::to_string(c.row) +
                                 " column " + std::to_string(c.column) + "\n";
        if (c.byte >= 0) {
            expected[(u32)c.byte] = 1;
            EXPECT_EQ(captured.find(line), std::string::npos) << line;
        } else {
            // Each dropped cell logs its signed row and column, so -17 is printed as -17 and not
            // as its byte.
            EXPECT_NE(captured.find(line), std::string::npos) << line << "\n" << captured;
        }
    }
    EXPECT_EQ(hexes, expected);

    // A zero value clears a cell again; the order of the entries holds.
    const u8 clear_values[2] = {1, 0}, clear_rows[2] = {(u8)-1, (u8)-1}, clear_columns[2] = {(u8)-1, (u8)-1};
    sync_frame_writer again;
    again.map_flag_table(clear_values, clear_rows, clear_columns, 2);
    apply(again);
    expected[495] = 0;
    EXPECT_EQ(hex_table_after_update(render_library_, state_), expected);
}

TEST_F(GsyncTest, DroppedItemsLeaveAGsyncLogLine) {
    static std::string captured;
    captured.clear();
    auto capture = [](void*, const char* text, u64 length, bool) { captured.append(text, length); };
    sys_printf_add_callback(capture, nullptr);
    spawn(6);
    // Slot 9 lies beyond the four slots per entity.
    const sync_color_record bad{{1, 2, 3, 4}, 9};
    const u64 n = 65536;
    u8 despawn[10] = {};
    // The count comes first as a u64, as in the despawn layout above, but 65536 is more ids than a
    // u16 can hold, so the item is dropped.
    std::memcpy(despawn, &n, 8);
    const u32 cells[256] = {};
    sync_frame_writer w;
    w.entity_color(6, &bad, 1);
    w.raw(SYNC_ENTITY_DESPAWN, despawn, sizeof(despawn));
    // No map_new came before, so the block has no map to go into.
    w.map_block(1, 3, cells);
    apply(w);
    sys_printf_remove_callback(capture);
    for (const char* line :
         {"dropped: SYNC_ENTITY_COLOR slot 9 of game_e 6 (slots per entity 4)",
          "dropped: SYNC_ENTITY_DESPAWN with 65536 ids", "dropped: SYNC_MAP_BLOCK 3 without a map"})
        EXPECT_NE(captured.find(line), std::string::npos) << line << "\n" << captured;
    // Each of these lines also carries the pass's log tag.
    EXPECT_NE(captured.find("PLAYFRONT-GSYNC"), std::string::npos);
}

} // namespace
