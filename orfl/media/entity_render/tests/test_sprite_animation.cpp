// SPRITE_ANIMATION_SYSTEM: loading animation files from the archive, the timing of frames and
// their rectangles, ending animations, enabling and disabling, the uploads and the draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "media/render_resources.h"
#include "orfl/media/entity_render/sprite_animation.h"
#include "orfl/media/tests/support/render_recorder.h"
#include "standin/common/sprite_animation_file.h"

namespace {

struct archive_file {
    std::string name;
    std::vector<u8> bytes;
};

// The archive and the entity manager the system talks to, as test doubles.
std::vector<archive_file>* g_files = nullptr;
std::vector<u16>* g_destroyed = nullptr;

// Replaces the archive's directory index and answers only the empty directory with kind 11; any
// other query lists nothing. A null out asks for the count, so a caller can size its array first
// and then call again to fill it.
u64 index_directory(ozk_archive*, const char* directory, u32 kind, archive_index_entry* out, u64 capacity) {
    if (std::strcmp(directory, "") != 0 || kind != 11) return 0;
    if (out == nullptr) return g_files->size();
    u64 n = 0;
    for (archive_file& f : *g_files) {
        // Stops at the caller's capacity, so a smaller array gets the first files in listed order
        // and the count actually written.
        if (n == capacity) break;
        archive_index_entry& e = out[n++];
        // Zeroing first leaves every entry field this double does not set at zero.
        std::memset((void*)&e, 0, sizeof(e));
        e.path = f.name.c_str();
        e.size = f.bytes.size();
        // An empty file is handed over as a null pointer with size 0, which is the case the
        // "empty.sprite" file below exercises.
        e.data = f.bytes.empty() ? nullptr : f.bytes.data();
    }
    return n;
}

// Collects the ids in call order, so a test can check which entities an ending animation destroyed
// and in what order.
void destroy_entities(entity_manager*, const u16* ids, u64 count) {
    g_destroyed->insert(g_destroyed->end(), ids, ids + count);
}

// Each test gets its own files, destroyed ids and system record; the global API tables are patched
// in SetUp and put back in TearDown, so the doubles never leak into another test.
struct SpriteAnimationTest : ::testing::Test {
    render_recorder render;
    std::vector<archive_file> files;
    std::vector<u16> destroyed;
    entity_component_system record{};
    ozk_api saved_ozk{};
    entity_api saved_entity{};
    int archive_token = 0;
    int manager_token = 0;

    // The tables are saved before they are patched so TearDown can restore them. Files only need
    // to be added before make(), because create reads the archive through g_files at that point.
    void SetUp() override {
        saved_ozk = g_ozk_api;
        saved_entity = g_entity_api;
        g_files = &files;
        g_destroyed = &destroyed;
        g_ozk_api.ozk_archive_index_directory = index_directory;
        g_entity_api.entity_entity_manager_destroy_entities = destroy_entities;
    }
    void TearDown() override {
        // Only a test that called make() has a context, so tests that never built the system skip
        // the destroy call.
        if (record.context != nullptr) sprite_animation_component_system_destroy(&record);
        g_ozk_api = saved_ozk;
        g_entity_api = saved_entity;
    }

    void add_file(const std::string& name, const sprite_animation_file_desc& desc) {
        files.push_back({name, sprite_animation_file(desc)});
    }
    // The archive and manager pointers are addresses of plain ints that are never dereferenced,
    // since both doubles ignore them. Leaving the pipeline out (with_pipeline false) gives a
    // system that animates but has nothing to draw with.
    void make(u16 capacity = 16, bool with_pipeline = true) {
        render.buffer_names = {"sprite_anim_uv_ssbo", "sprite_anim_instances"};
        if (with_pipeline) render.add_pipeline("sprite_anim");
        sprite_animation_component_system_init init{};
        init.capacity = capacity;
        init.archive = (ozk_archive*)&archive_token;
        init.entities = (entity_manager*)&manager_token;
        sprite_animation_component_system_create(&init, &record);
    }
    sprite_animation_context* context() { return (sprite_animation_context*)record.context; }

    void add_sprite(u16 entity, const char* animation, f32 speed = 1.0f) {
        // The animation is named by the hash of its full name, so a sprite matches a file only
        // when the hash covers the same bytes the loader hashed.
        sprite_animation_component data{km_hash(animation, std::strlen(animation)), 0, speed};
        // The entry's size is exactly sizeof(data); ComponentsShorterThanTheirDataAreNotRead sends
        // a smaller size to check that it is refused.
        component_entry e = {SPRITE_ANIMATION_COMPONENT_KEY, sizeof(data), 0, &data};
        component_create_record r{};
        r.entity_id = entity, r.entries = &e, r.entry_count = 1;
        record.create_components(&record, &r, 1);
    }
    void update(f64 seconds) { record.update(&record, seconds); }
    std::vector<u16> active() {
        return std::vector<u16>(context()->active_ids.data,
                                context()->active_ids.data + context()->active_ids.count);
    }
    // The sprite of the entity among the active ones.
    const sprite_state* state_of(u16 entity) {
        // active_ids, active_states and uvs are parallel arrays, so the index found in the id list
        // also picks the matching state and rectangle.
        for (u32 i = 0; i < context()->active_ids.count; ++i)
            if (context()->active_ids.data[i] == entity) return &context()->active_states.data[i];
        return nullptr;
    }
    sprite_uv_rect rect_of(u16 entity) {
        for (u32 i = 0; i < context()->active_ids.count; ++i)
            if (context()->active_ids.data[i] == entity) return context()->uvs.data[i];
        // The -1 rectangle means the entity is not active, which keeps it apart from the all-zero
        // rectangle of an unplayable sprite.
        return {-1, -1, -1, -1};
    }
    void set_enabled(u16 id, u8 flag) { record.set_enabled(&record, &id, 1, 0, &flag); }
};

// start and end_mode default to 0. Going by the tests below, end mode 0 repeats, 1 removes the
// sprite and 2 also destroys its entity.
sprite_animation_file_desc sheet(u8 columns, u8 rows, u8 frames, f32 fps, f32 start = 0, u32 end_mode = 0) {
    sprite_animation_file_desc d;
    d.columns = columns, d.rows = rows, d.frame_count = frames, d.frames_per_second = fps,
    d.start_time = start;
    d.end_mode = end_mode;
    return d;
}

void expect_rect(const sprite_uv_rect& r, f32 u, f32 v, f32 w, f32 h, const std::string& what) {
    EXPECT_FLOAT_EQ(r.u, u) << what;
    EXPECT_FLOAT_EQ(r.v, v) << what;
    EXPECT_FLOAT_EQ(r.width, w) << what;
    EXPECT_FLOAT_EQ(r.height, h) << what;
}

TEST_F(SpriteAnimationTest, FramesAndRectanglesFollowTheElapsedTime) {
    add_file("fx/walk.sprite", sheet(4, 2, 8, 10));
    add_file("fx/late.sprite", sheet(2, 2, 4, 8, 0.5f));
    add_file("fx/blink.sprite", sheet(4, 2, 8, 8)); // ends at 1.0
    make();
    // steps lists the update lengths applied in order; frame, rect and elapsed are what the sprite
    // must show after the last of them.
    struct step_case {
        const char* animation;
        f32 speed;
        std::vector<f64> steps;
        u8 frame;
        sprite_uv_rect rect;
        f32 elapsed;
    } const cases[] = {
        // 4 x 2 sheet, 8 frames at 10 per second: at 0.35 s frame 3 in the first row.
        {"fx/walk.sprite", 1, {0.35}, 3, {0.75f, 0, 0.25f, 0.5f}, 0.35f},
        {"fx/walk.sprite", 1, {0.2, 0.2}, 4, {0, 0.5f, 0.25f, 0.5f}, 0.4f},
        // Reaching the end (0.8 s) of a repeating animation wraps to 0 and frame 0.
        {"fx/walk.sprite", 1, {0.8}, 0, {0, 0, 0.25f, 0.5f}, 0.0f},
        {"fx/walk.sprite", 1, {0.79}, 7, {0.75f, 0.5f, 0.25f, 0.5f}, 0.79f},
        // Speed 2 doubles the advance, speed 0 freezes the sprite.
        {"fx/walk.sprite", 2, {0.2}, 4, {0, 0.5f, 0.25f, 0.5f}, 0.4f},
        {"fx/walk.sprite", 0, {0.5, 0.5}, 0, {0, 0, 0.25f, 0.5f}, 0.0f},
        // Start 0.5 s, 4 frames at 8 per second: frame 0 until 0.5 s, the end at 1.0 s wraps to t - 1.0.
        {"fx/late.sprite", 1, {0.49}, 0, {0, 0, 0.5f, 0.5f}, 0.49f},
        {"fx/late.sprite", 1, {0.625}, 1, {0.5f, 0, 0.5f, 0.5f}, 0.625f},
        {"fx/late.sprite", 1, {0.875}, 3, {0.5f, 0.5f, 0.5f, 0.5f}, 0.875f},
        {"fx/late.sprite", 1, {1.25}, 0, {0, 0, 0.5f, 0.5f}, 0.25f},
        {"fx/late.sprite", 1, {1.75}, 2, {0, 0.5f, 0.5f, 0.5f}, 0.75f},
        // A step of many lengths wraps by the remainder: 10.25 s of a 1 s animation is 0.25 s.
        {"fx/blink.sprite", 1, {10.25}, 2, {0.5f, 0, 0.25f, 0.5f}, 0.25f},
        // So large that subtracting the length changes nothing: still ends, at 0.
        {"fx/blink.sprite", 1e30f, {1.0}, 0, {0, 0, 0.25f, 0.5f}, 0.0f},
    };
    // Ids start at 1 and each case gets a new one, so no state carries over between cases.
    u16 entity = 1;
    for (const step_case& c : cases) {
        add_sprite(entity, c.animation, c.speed);
        const std::string what = std::string(c.animation) + " entity " + std::to_string(entity);
        // Several steps must add up like one long step: 0.2 + 0.2 lands on frame 4, the same as
        // 0.4 at speed 1 or 0.2 at speed 2.
        for (const f64 s : c.steps)
            update(s);
        const sprite_state* s = state_of(entity);
        ASSERT_NE(s, nullptr) << what;
        EXPECT_EQ(s->frame, c.frame) << what;
        // elapsed is an f32, so it is compared within 1e-6 rather than exactly.
        EXPECT_NEAR(s->elapsed, c.elapsed, 1e-6) << what;
        expect_rect(rect_of(entity), c.rect.u, c.rect.v, c.rect.width, c.rect.height, what);
        // One sprite at a time keeps the cases apart.
        record.destroy_components(&record, &entity, 1);
        ++entity;
    }
}

TEST_F(SpriteAnimationTest, AnEndingAnimationRemovesTheSpriteAndModeTwoDestroysItsEntity) {
    // 2 frames at 4 per second last 0.5 s.
    add_file("fx/puff.sprite", sheet(2, 1, 2, 4, 0, 2));  // ends at 0.5 s, destroys
    add_file("fx/spark.sprite", sheet(2, 1, 2, 4, 0, 1)); // ends at 0.5 s, removed only
    add_file("fx/loop.sprite", sheet(4, 1, 4, 4));        // repeats every 1.0 s
    make();
    add_sprite(3, "fx/puff.sprite");
    // At half speed the spark reaches its 0.5 s end only after 1.0 s of updates.
    add_sprite(4, "fx/spark.sprite", 0.5f);
    add_sprite(5, "fx/loop.sprite");
    // 0.25 s ends nothing, so all three sprites are still active in the order they were added.
    update(0.25);
    EXPECT_EQ(active(), std::vector<u16>({3, 4, 5}));
    update(0.25);
    // The loop sprite took index 0 and was advanced in the same update.
    EXPECT_EQ(destroyed, std::vector<u16>({3}));
    EXPECT_EQ(active(), std::vector<u16>({5, 4}));
    EXPECT_EQ(state_of(5)->frame, 2);
    // The instance buffer carries the active ids, and the uv buffer the rectangles, in active-list
    // order. Loop at 0.5 s is frame 2 of 4 (u 0.5, width 0.25); spark at 0.25 s is frame 1 of 2 (u
    // 0.5, width 0.5).
    EXPECT_EQ(render.contents<u16>("sprite_anim_instances", 2), std::vector<u16>({5, 4}));
    const std::vector<sprite_uv_rect> uploaded = render.contents<sprite_uv_rect>("sprite_anim_uv_ssbo", 2);
    expect_rect(uploaded[0], 0.5f, 0, 0.25f, 1, "uploaded loop");
    expect_rect(uploaded[1], 0.5f, 0, 0.5f, 1, "uploaded spark");
    // The spark now reaches 0.5 s of its own time and ends with mode 1.
    update(0.5);
    // Mode 1: removed, the entity stays.
    EXPECT_EQ(destroyed, std::vector<u16>({3}));
    EXPECT_EQ(active(), std::vector<u16>({5}));
    // The entity module's later destruction of entity 3 finds no sprite and changes nothing.
    const u16 gone = 3;
    record.destroy_components(&record, &gone, 1);
    EXPECT_EQ(active(), std::vector<u16>({5}));
}

TEST_F(SpriteAnimationTest, FilesAreReadInListedOrderWithTheNameAsIdentity) {
    add_file("b.sprite", sheet(1, 1, 1, 1));
    add_file("a.sprite", sheet(1, 1, 1, 1));
    make(8);
    const sprite_animation_context* c = context();
    // The count is one more than the number of files, because index 0 is an empty entry with hash
    // 0 and no frames.
    ASSERT_EQ(c->animations.count, 3u);
    EXPECT_EQ(c->animations.data[0].hash, 0u);
    EXPECT_EQ(c->animations.data[0].frame_count, 0);
    EXPECT_EQ(c->animations.data[1].hash, km_hash("b.sprite", 8));
    EXPECT_EQ(c->animations.data[2].hash, km_hash("a.sprite", 8));
    add_sprite(1, "a.sprite");
    // The sprite stores the index of its animation, and a.sprite sits at 2 because the files are
    // taken in listed order, not sorted by name.
    EXPECT_EQ(state_of(1)->animation, 2u);
    ASSERT_NE(render.find("sprite_anim_uv_ssbo"), nullptr);
    // Both buffers are sized for the capacity: 16 bytes per rectangle of four f32 and 2 bytes per
    // u16 id.
    EXPECT_EQ(render.find("sprite_anim_uv_ssbo")->bytes.size(), 8u * 16);
    EXPECT_EQ(render.find("sprite_anim_instances")->bytes.size(), 8u * 2);
    render_resource_requests requests{};
    sprite_animation_component_system_request_required_resources(&record, &requests);
    ASSERT_EQ(requests.buffers.count, 1u);
    EXPECT_STREQ(small_string_cstr(&requests.buffers.data[0].name), "sprite_anim_uv_ssbo");
    EXPECT_EQ(requests.buffers.data[0].handle, context()->uv_buffer);
    // The request hands its name and array to the caller, which frees them here.
    small_string_destroy(&requests.buffers.data[0].name);
    array_free(&requests.buffers);
    EXPECT_STREQ(record.name.name, "SPRITE_ANIMATION_SYSTEM");
    EXPECT_EQ(record.post_create, nullptr);
}

TEST_F(SpriteAnimationTest, UnplayableFilesAreSkippedAndTheirSpritesNeverHang) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    add_file("short.sprite", sheet(1, 1, 1, 1));
    // Cutting the file to 87 bytes leaves it too short to be read, so it is skipped like the
    // invalid descriptions below.
    files.back().bytes.resize(87);
    add_file("no_fps.sprite", sheet(2, 2, 4, 0));
    add_file("nan_fps.sprite", sheet(2, 2, 4, nan));
    add_file("no_frames.sprite", sheet(2, 2, 0, 10));
    add_file("no_columns.sprite", sheet(0, 2, 4, 10));
    add_file("no_rows.sprite", sheet(2, 0, 4, 10));
    add_file("ends_before_zero.sprite", sheet(2, 2, 4, 10, -5));
    add_file("empty.sprite", sheet(1, 1, 1, 1));
    files.back().bytes.clear();
    add_file("good.sprite", sheet(2, 1, 2, 2));
    make();
    // Only good.sprite is loaded, after the empty entry at index 0.
    ASSERT_EQ(context()->animations.count, 2u);
    EXPECT_EQ(context()->animations.data[1].hash, km_hash("good.sprite", 11));
    // Sprites naming skipped or unknown animations stay, with an empty rectangle, and every update
    // returns.
    const char* names[] = {"no_fps.sprite", "ends_before_zero.sprite", "missing.sprite"};
    for (u16 i = 0; i < 3; ++i)
        add_sprite(i + 1, names[i]);
    add_sprite(4, "good.sprite");
    // good.sprite is 2 frames at 2 per second (1.0 s). At 0.75 s it shows frame 1, and 100.75 s
    // wraps to 0.75 s, so it is frame 1 again.
    update(0.75);
    update(100.0);
    EXPECT_EQ(active(), std::vector<u16>({1, 2, 3, 4}));
    for (u16 id = 1; id <= 3; ++id) {
        EXPECT_EQ(state_of(id)->frame, 0);
        expect_rect(rect_of(id), 0, 0, 0, 0, "unplayable " + std::to_string(id));
    }
    EXPECT_EQ(state_of(4)->frame, 1);
    // The unplayable sprites never reach an end, so no entity is destroyed.
    EXPECT_TRUE(destroyed.empty());
}

TEST_F(SpriteAnimationTest, DisablingKeepsTheTimeAndEnablingAppends) {
    add_file("loop.sprite", sheet(4, 1, 4, 4));
    make();
    add_sprite(1, "loop.sprite");
    add_sprite(2, "loop.sprite");
    // 4 frames at 4 per second repeat every 1.0 s, so 0.25 s puts both sprites on frame 1.
    update(0.25);
    set_enabled(1, 0);
    EXPECT_EQ(active(), std::vector<u16>({2}));
    update(0.5); // the disabled sprite does not advance
    set_enabled(1, 1);
    // Re-enabling appends the sprite after the ones already active instead of restoring its old
    // slot.
    EXPECT_EQ(active(), std::vector<u16>({2, 1}));
    EXPECT_FLOAT_EQ(state_of(1)->elapsed, 0.25f);
    EXPECT_EQ(state_of(1)->frame, 1);
    // Sprite 1 goes from 0.25 to 0.5 s (frame 2); sprite 2 goes from 0.75 to 1.0 s and wraps.
    update(0.25);
    EXPECT_EQ(state_of(1)->frame, 2);
    EXPECT_EQ(state_of(2)->frame, 0); // 1.0 s wrapped to 0
    // Ids without a sprite are ignored, and destroying an entity leaves its disabled sprite alone.
    set_enabled(9, 0);
    set_enabled(9, 1);
    set_enabled(2, 0);
    const u16 two = 2;
    record.destroy_components(&record, &two, 1);
    EXPECT_EQ(active(), std::vector<u16>({1}));
    set_enabled(2, 1);
    EXPECT_EQ(active(), std::vector<u16>({1, 2}));
}

TEST_F(SpriteAnimationTest, OneQuadPerSpriteWithTheSpritePipeline) {
    add_file("loop.sprite", sheet(4, 1, 4, 4));
    make();
    sprite_animation_component_system_render((sprite_animation_component_system*)&record, 0);
    // With no sprites, render issues no command at all, not even the pipeline bind.
    EXPECT_TRUE(render.log.empty());
    add_sprite(7, "loop.sprite");
    add_sprite(8, "loop.sprite");
    update(0.1);
    sprite_animation_component_system_render((sprite_animation_component_system*)&record, 0);
    // The pipeline is named by the hash of "sprite_anim", which is 11 characters long.
    const std::string pipeline = "set_pipeline " + std::to_string(km_hash("sprite_anim", 11)) + " 0";
    // After one pipeline bind and one instance-buffer bind, each active sprite gets its own draw,
    // and the last number follows the sprite's position in the active list.
    EXPECT_EQ(render.log, std::vector<std::string>({pipeline, "set_buffer sprite_anim_instances",
                                                    "draw 6 1 0 0", "draw 6 1 0 1"}));
}

TEST_F(SpriteAnimationTest, WithoutThePipelineSpritesAnimateButAreNotDrawn) {
    add_file("loop.sprite", sheet(4, 1, 4, 4));
    make(16, false);
    add_sprite(7, "loop.sprite");
    update(0.3);
    // 0.3 s at 4 frames per second is frame 1.
    EXPECT_EQ(state_of(7)->frame, 1);
    sprite_animation_component_system_render((sprite_animation_component_system*)&record, 0);
    EXPECT_TRUE(render.log.empty());
}

TEST_F(SpriteAnimationTest, NoMoreSpritesThanTheBuffersHold) {
    add_file("loop.sprite", sheet(4, 1, 4, 4));
    // Capacity 2 limits the active sprites to two; disabled sprites are kept but do not count
    // toward the limit.
    make(2);
    add_sprite(1, "loop.sprite");
    add_sprite(2, "loop.sprite");
    set_enabled(2, 0);
    add_sprite(3, "loop.sprite");
    add_sprite(4, "loop.sprite"); // refused: two are active
    EXPECT_EQ(active(), std::vector<u16>({1, 3}));
    set_enabled(2, 1); // no room: stays disabled
    EXPECT_EQ(active(), std::vector<u16>({1, 3}));
    update(0.25);
    // The uploads never wrote past the two-entry buffers.
    EXPECT_EQ(render.refused_writes, 0u);
    const u16 one = 1;
    record.destroy_components(&record, &one, 1);
    set_enabled(2, 1);
    // Destroying 1 moved 3 into its slot, which leaves room to append 2.
    EXPECT_EQ(active(), std::vector<u16>({3, 2}));
}

TEST_F(SpriteAnimationTest, ComponentsShorterThanTheirDataAreNotRead) {
    add_file("loop.sprite", sheet(4, 1, 4, 4));
    make();
    std::vector<u8> eight(8, 0);
    // The entry claims 8 bytes, fewer than a sprite_animation_component, so no sprite is created.
    component_entry e = {SPRITE_ANIMATION_COMPONENT_KEY, 8, 0, eight.data()};
    component_create_record r{};
    r.entity_id = 3, r.entries = &e, r.entry_count = 1;
    record.create_components(&record, &r, 1);
    EXPECT_TRUE(active().empty());
}

} // namespace
