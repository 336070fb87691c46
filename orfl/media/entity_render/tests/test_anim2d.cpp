// ANIM2D_SYSTEM: play modes and frame pairs, poses against hand-built matrices, the synchronised
// tick and root motion, clip events, bone ranges, refused files and bindings, and the uploads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "media/media_math.h"
#include "orfl/media/entity_render/model_files.h"
#include "orfl/media/tests/support/anim2d_test_env.h"

namespace {

struct mode_case {
    u32 mode;
    f32 running, speed;
    f32 clip_time;
    i8 direction;
};

TEST(Anim2dTime, PlayModes) {
    const mode_case cases[] = {
        {ANIM2D_LOOP, 1.25f, 1.0f, 0.25f, 1},
        {ANIM2D_LOOP, 1.25f, -1.0f, 0.75f, -1},
        {ANIM2D_LOOP, 0.5f, 1.0f, 0.5f, 1},
        {ANIM2D_ONCE, 3.0f, 1.0f, 1.0f, 1},
        {ANIM2D_ONCE, 1.0f, -1.0f, 0.0f, -1},
        {ANIM2D_PING_PONG, 0.75f, 1.0f, 0.75f, 1},
        {ANIM2D_PING_PONG, 1.25f, 1.0f, 0.75f, -1},
        {ANIM2D_PING_PONG, 0.25f, -1.0f, 0.25f, 1},
        // Past the first reflection the time keeps going back and forth.
        {ANIM2D_PING_PONG, 2.25f, 1.0f, 0.25f, 1},
        {ANIM2D_PING_PONG, 3.5f, 1.0f, 0.5f, -1},
        {7, 5.0f, 2.0f, 10.0f, 1},
    };
    for (const mode_case& c : cases) {
        i8 direction = 0;
        EXPECT_FLOAT_EQ(anim2d_apply_play_mode(c.mode, 1.0f, c.running, c.speed, &direction), c.clip_time)
            << c.mode << " " << c.running << " " << c.speed;
        EXPECT_EQ(direction, c.direction) << c.mode << " " << c.running << " " << c.speed;
    }
}

struct pair_case {
    f32 clip_time;
    u16 frames;
    u8 flags;
    u32 mode;
    i8 direction;
    u16 f0, f1;
    f32 blend;
};

TEST(Anim2dTime, FramePairs) {
    const pair_case cases[] = {
        {0.95f, 10, 1, ANIM2D_LOOP, 1, 9, 0, 0.5f},
        {1.0f, 10, 0, ANIM2D_ONCE, 1, 8, 9, 1.0f},            // exactly the last frame
        {0.1f + 0.00005f, 10, 1, ANIM2D_LOOP, 1, 1, 2, 0.0f}, // blend below 0.001
        {0.35f, 10, 1, ANIM2D_PING_PONG, 1, 3, 4, 0.5f},
        {0.35f, 10, 1, ANIM2D_PING_PONG, -1, 3, 2, 0.5f},
        {0.05f, 10, 1, ANIM2D_PING_PONG, -1, 0, 0, 0.5f},
        {0.35f, 10, 1, 5, 1, 3, 0, 0.5f},
        {0.5f, 1, 0, ANIM2D_LOOP, 1, 0, 0, 0.0f}, // one frame: no frame before the last
        {-4.0f, 10, 1, 5, 1, 0, 0, 0.0f},         // unbounded times hold the ends
        {40.0f, 10, 0, 5, 1, 8, 0, 1.0f},
    };
    for (const pair_case& c : cases) {
        const anim2d_frame_pair p =
            anim2d_frame_pair_of(c.clip_time, 1.0f, c.frames, c.flags, c.mode, c.direction);
        EXPECT_EQ(p.f0, c.f0) << c.clip_time << " mode " << c.mode;
        EXPECT_EQ(p.f1, c.f1) << c.clip_time << " mode " << c.mode;
        EXPECT_NEAR(p.blend, c.blend, 1e-4f) << c.clip_time << " mode " << c.mode;
    }
}

void expect_matrix(const world_matrix& got, const f32 (&want)[16], const char* what) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got.m[i], want[i], 1e-5f) << what << " element " << i;
}

// Two bones: the root follows an x track, the child turns about z from 0 to 90 degrees.
struct Anim2dPose : ::testing::Test {
    anim2d_test_env env;
    void SetUp() override {
        model_file_model m = anim2d_chain_model("arm", 2);
        model_file_clip clip;
        clip.name = "swing";
        clip.duration = 1.0f;
        clip.frames = 11;
        clip.flags = 0;
        clip.tracks.push_back(anim2d_x_track(0, 11, 1.0f));
        model_file_track turn;
        turn.kind = 12;
        turn.bone = 1;
        const f32 s45 = std::sqrt(0.5f);
        for (int i = 0; i < 11; ++i)
            turn.values.insert(turn.values.end(), {0.0f, 0.0f, i == 0 ? 0.0f : s45, i == 0 ? 1.0f : s45});
        clip.tracks.push_back(turn);
        m.clips.push_back(clip);
        env.add_file("arm.model", anim2d_file({m}));
    }
};

TEST_F(Anim2dPose, ModelAndSkinningMatricesFollowTheParentChain) {
    anim2d_test_system s(env);
    s.bind(3, "arm", anim2d_request("swing", 1.0f, ANIM2D_ONCE));
    s.update(0.45); // clip time 0.45: frames 4 and 5, blend 0.5
    // Root: translated to x = 4.5.
    const f32 root[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4.5f, 0, 0, 1};
    expect_matrix(s.model(3, 0), root, "root");
    // Child: rest 2 up, turned 90 degrees about z (x axis to y, y axis to -x), then the root's move.
    const f32 child[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4.5f, 2, 0, 1};
    expect_matrix(s.model(3, 1), child, "child");
    // Skinning: the bind-pose point (1, 2, 0) of the child lies 1 along its turned x axis.
    f32 point[4] = {1, 2, 0, 1}, out[4];
    mat4_transform_vec4(out, s.skin(3, 1).m, point);
    EXPECT_NEAR(out[0], 4.5f, 1e-5f);
    EXPECT_NEAR(out[1], 3.0f, 1e-5f);
    // The same product through mat4_multiply: K = M × inverse bind.
    const f32 inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2, 0, 1};
    f32 k[16];
    mat4_multiply(k, s.model(3, 1).m, inverse);
    expect_matrix(s.skin(3, 1), *(const f32(*)[16])k, "skin");
}

TEST_F(Anim2dPose, RotationBlendsAlongTheArc) {
    // A track from identity to 90 degrees at frame 1: half way is 45 degrees, not the straight
    // blend of the two quaternions.
    anim2d_test_system s(env);
    s.bind(1, "arm", anim2d_request("swing", 1.0f, ANIM2D_ONCE));
    s.update(0.05);
    const f32 c = std::cos(0.25f * 3.14159265f), sn = std::sin(0.25f * 3.14159265f);
    EXPECT_NEAR(s.model(1, 1).m[0], c, 1e-5f);
    EXPECT_NEAR(s.model(1, 1).m[1], sn, 1e-5f);
    EXPECT_NEAR(s.model(1, 0).m[12], 0.5f, 1e-5f);
}

TEST_F(Anim2dPose, StillPosesAreComputedOnceAtTheirStart) {
    anim2d_test_system s(env);
    anim2d_play_request q = anim2d_request("swing", 0.0f);
    q.still_frame = 5;
    s.bind(1, "arm", q);
    EXPECT_FLOAT_EQ(s.model(1, 0).m[12], 5.0f);
    q.still_frame = 0;
    s.bind(2, "arm", q);
    EXPECT_FLOAT_EQ(s.model(2, 0).m[12], 0.0f);
    q.still_frame = 900; // past the clip: its last frame
    s.bind(4, "arm", q);
    EXPECT_FLOAT_EQ(s.model(4, 0).m[12], 10.0f);

    // The next update uploads the still poses once.
    env.calls.clear();
    s.update(0.3);
    EXPECT_FLOAT_EQ(s.model(1, 0).m[12], 5.0f);
    EXPECT_FLOAT_EQ(s.model(2, 0).m[12], 0.0f);
    const u16 slot = s.ctx()->slots[1];
    EXPECT_EQ(std::memcmp(env.buffer("bones_ssbo")->bytes.data() + slot * 64, s.skin(1, 0).m, 64), 0);
    // After that nothing moves, so nothing is uploaded.
    env.calls.clear();
    s.update(0.3);
    for (const std::string& call : env.calls)
        EXPECT_NE(call, "write_buffer");
    // A new start with a speed brings it back into the updates.
    const anim2d_play_request moving = anim2d_request("swing", 1.0f, ANIM2D_ONCE);
    const u16 id = 1;
    anim2d_component_system_start_animations(s.sys(), &id, &moving, 1);
    s.update(0.3);
    EXPECT_FLOAT_EQ(s.model(1, 0).m[12], 3.0f);
}

TEST_F(Anim2dPose, SynchronisedTickAndRootMotionCancel) {
    anim2d_test_system s(env);
    s.bind(1, "arm", anim2d_request("swing", 1.0f, ANIM2D_LOOP, 0));
    anim2d_component_system_set_time(s.sys(), 1, 0.5);
    struct {
        f32 fraction, clip_time;
    } ticks[] = {{0.0f, 0.4f}, {0.5f, 0.45f}, {1.0f, 0.5f}, {1.25f, 0.5f}};
    for (auto t : ticks) {
        anim2d_component_system_set_tick_fraction(s.sys(), t.fraction);
        s.update(0.016);
        EXPECT_NEAR(s.entity(1)->clip_time, t.clip_time, 1e-6f) << t.fraction;
        // The root's track moves 1 per 0.1 s; the game moves the entity by as much.
        EXPECT_NEAR(s.model(1, 0).m[12], 0.0f, 1e-5f) << t.fraction;
    }
    // The child keeps its offset from the root.
    EXPECT_NEAR(s.model(1, 1).m[13], 2.0f, 1e-5f);
}

TEST_F(Anim2dPose, RootMotionCancelsAcrossTheClipEnd) {
    // The game's time 1.05 ends a tick that began at clip time 0.95 and wrapped to 0.05: the
    // root's track jumps back from 10 to 0 there, and the game's motion goes on from 9.5 to 10.5.
    anim2d_test_system s(env);
    s.bind(1, "arm", anim2d_request("swing", 1.0f, ANIM2D_LOOP, 0));
    anim2d_component_system_set_time(s.sys(), 1, 1.05);
    EXPECT_NEAR(s.entity(1)->root_from[0], 9.5f, 1e-4f);
    EXPECT_NEAR(s.entity(1)->root_to[0], 10.5f, 1e-4f);
    for (f32 fraction : {0.0f, 0.5f, 1.0f}) {
        anim2d_component_system_set_tick_fraction(s.sys(), fraction);
        s.update(0.016);
        EXPECT_NEAR(s.model(1, 0).m[12], 0.0f, 1e-4f) << fraction;
    }
}

TEST_F(Anim2dPose, SynchronisedRunsOnFrameTimeUntilTheGameGivesTime) {
    anim2d_test_system s(env);
    s.bind(1, "arm", anim2d_request("swing", 1.0f, ANIM2D_LOOP, 0));
    s.update(0.3);
    EXPECT_NEAR(s.entity(1)->clip_time, 0.3f, 1e-6f);
    // Without a time from the game no root motion is known: the root shows no translation.
    EXPECT_NEAR(s.model(1, 0).m[12], 3.0f, 1e-5f);
}

TEST_F(Anim2dPose, LocalAnimationsMoveOnlyWhileVisible) {
    std::vector<u8> bits(8, 0);
    const u8* data = bits.data();
    anim2d_test_system s(env, 64, 16, &data);
    s.bind(9, "arm", anim2d_request("swing", 1.0f, ANIM2D_ONCE, 1));
    s.bind(10, "arm", anim2d_request("swing", 1.0f, ANIM2D_ONCE, 0));
    s.update(0.2);
    EXPECT_EQ(s.entity(9)->running_time, 0.0);
    EXPECT_NEAR(s.entity(10)->running_time, 0.2, 1e-6);
    bits[1] = 1 << 1; // entity 9
    s.update(0.2);
    EXPECT_NEAR(s.entity(9)->running_time, 0.2, 1e-6);
    // Without a bit array every local animation counts as visible.
    data = nullptr;
    s.update(0.2);
    EXPECT_NEAR(s.entity(9)->running_time, 0.4, 1e-6);
    // A disabled entity stands.
    const u16 id = 9;
    const u8 off = 0;
    anim2d_component_system_set_enabled(&s.record, &id, 1, 0, &off);
    s.update(0.2);
    EXPECT_NEAR(s.entity(9)->running_time, 0.4, 1e-6);
}

// Events: 8 frames over one second, an event on frames 3 to 6 tied to bone 1, a single event on
// frame 2 tied to an unknown bone, one on frame 0.
struct Anim2dEvents : ::testing::Test {
    anim2d_test_env env;
    void SetUp() override {
        model_file_model m = anim2d_chain_model("walker", 2);
        model_file_clip clip;
        clip.name = "walk";
        clip.frames = 8;
        clip.flags = 1;
        m.clips.push_back(clip);
        model_file_clip other = clip;
        other.name = "idle";
        m.clips.push_back(other);
        m.events.push_back({"walk", "step", "walker.bone1", 3, 6});
        m.events.push_back({"walk", "tap", "no_such_bone", 2, 2});
        m.events.push_back({"walk", "loop", "", 0, 0});
        m.events.push_back({"idle", "never", "", 1, 1});
        env.add_file("walker.model", anim2d_file({m}));
    }
    u64 h(const char* text) { return model_test_env::hash(text); }
    u64 event_of(const anim2d_raised_event& e) { return modelblob_read<u64>(e.record.event, 120); }
};

TEST_F(Anim2dEvents, StartAndStopAsTheFramesArePassed) {
    anim2d_test_system s(env);
    s.bind(5, "walker", anim2d_request("walk"));
    const u64 start = h("anim_event_start"), stop = h("anim_event_stop");
    struct step {
        f64 dt;
        std::vector<std::pair<u64, u64>> raised; // event name, start or stop
    } steps[] = {
        {0.125, {}}, // frame 1: the first evaluation raises nothing
        {0.125, {{h("tap"), start}}},
        {0.125, {{h("step"), start}}},
        {0.25, {}}, // frames 4, 5 passed
        {0.125, {{h("step"), stop}}},
        {0.125, {{h("loop"), start}}}, // frame 7 with frame 0 next: the clip wraps
        {0.125, {}},                   // frame 0 again after frame 7: nothing on 0 twice
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        anim2d_raised().clear();
        s.update(steps[i].dt);
        ASSERT_EQ(anim2d_raised().size(), steps[i].raised.size()) << "step " << i;
        for (size_t k = 0; k < steps[i].raised.size(); ++k) {
            const anim2d_raised_event& e = anim2d_raised()[k];
            EXPECT_EQ(event_of(e), steps[i].raised[k].first) << "step " << i;
            EXPECT_EQ(e.hash, steps[i].raised[k].second) << "step " << i;
            EXPECT_EQ(e.record.event_hash, e.hash);
            EXPECT_EQ(e.record.entity, 5);
            EXPECT_EQ(e.record.manager, (entity_manager*)&env);
            EXPECT_EQ(modelblob_read<u64>(e.record.clip, 128), h("walk"));
        }
        if (i == 2) {
            EXPECT_EQ(anim2d_raised()[0].record.bone, &s.model(5, 1));
        }
        if (i == 1) {
            EXPECT_EQ(anim2d_raised()[0].record.bone, nullptr);
        }
    }
}

TEST_F(Anim2dEvents, BackwardsPlaySwapsStartAndStop) {
    anim2d_test_system s(env);
    s.bind(5, "walker", anim2d_request("walk", -1.0f));
    // Clip times 0.875, 0.75, 0.625, 0.375, 0.25; backwards the reached frame is the pair's second.
    const f64 steps[] = {0.125, 0.125, 0.125, 0.25, 0.125};
    std::vector<std::pair<size_t, u64>> seen;
    for (size_t i = 0; i < std::size(steps); ++i) {
        anim2d_raised().clear();
        s.update(steps[i]);
        for (const anim2d_raised_event& e : anim2d_raised())
            if (event_of(e) == h("step")) seen.push_back({i, e.hash});
    }
    // Frame 6 is passed first and starts it; frame 3 stops it.
    const std::vector<std::pair<size_t, u64>> want = {{2, h("anim_event_start")}, {4, h("anim_event_stop")}};
    EXPECT_EQ(seen, want);
}

TEST_F(Anim2dEvents, NoEventSystemNoEvents) {
    env.has_event_system = false;
    anim2d_test_system s(env);
    s.bind(5, "walker", anim2d_request("walk"));
    for (int i = 0; i < 8; ++i)
        s.update(0.125);
    EXPECT_TRUE(anim2d_raised().empty());
}

TEST(Anim2dEventLimit, ThePastTheLimitEventsOfOneUpdateAreDropped) {
    anim2d_test_env env;
    model_file_model m = anim2d_chain_model("blip", 1);
    model_file_clip clip;
    clip.name = "blink";
    clip.frames = 8;
    clip.flags = 1;
    m.clips.push_back(clip);
    m.events.push_back({"blink", "flash", "", 1, 1});
    env.add_file("blip.model", anim2d_file({m}));
    anim2d_test_system s(env, 2100, 4);
    for (u16 id = 0; id < 2049; ++id)
        s.bind(id, "blip", anim2d_request("blink"));
    s.update(0.01);
    EXPECT_TRUE(anim2d_raised().empty());
    s.update(0.125); // every entity passes frame 1
    EXPECT_EQ(anim2d_raised().size(), ANIM2D_EVENT_CAPACITY);
    anim2d_raised().clear();
    s.update(0.125);
    EXPECT_TRUE(anim2d_raised().empty());
}

// Bone ranges: six-bone sets take eight matrix slots each.
struct Anim2dRanges : ::testing::Test {
    anim2d_test_env env;
    void SetUp() override {
        env.add_file("six.model", anim2d_file({anim2d_clip_model("six", 6, "idle", 2)}));
    }
};

TEST_F(Anim2dRanges, RangesComeInFoursAndNeverOverlap) {
    anim2d_test_system s(env, 64, 4);
    std::set<u32> used;
    for (u16 id : {7, 2, 40, 11}) {
        s.bind(id, "six", anim2d_request("idle"));
        const i64 first =
            anim2d_component_system_get_bone_index(s.sys(), id, model_test_env::hash("six.bone0"));
        const i64 last =
            anim2d_component_system_get_bone_index(s.sys(), id, model_test_env::hash("six.bone5"));
        ASSERT_GE(first, 0);
        EXPECT_EQ(first % 4, 0);
        EXPECT_EQ(last, first + 5);
        for (i64 slot = first; slot <= last; ++slot)
            EXPECT_TRUE(used.insert((u32)slot).second) << "slot " << slot << " of entity " << id;
    }
    EXPECT_EQ(anim2d_component_system_get_bone_index(s.sys(), 7, model_test_env::hash("nope")), -1);
    EXPECT_EQ(anim2d_component_system_get_bone_index(s.sys(), 8, model_test_env::hash("six.bone0")), -1);
}

TEST_F(Anim2dRanges, UnbindingAndRebindingGiveRangesBack) {
    anim2d_test_system s(env, 64, 4);
    s.bind(1, "six", anim2d_request("idle"));
    s.bind(2, "six", anim2d_request("idle"));
    const u16 first_of_1 = s.ctx()->slots[1];
    // Rebinding a bound entity replaces its record and frees its old range first.
    s.bind(1, "six", anim2d_request("idle"));
    EXPECT_EQ(s.ctx()->records.size(), 2u);
    EXPECT_EQ(s.ctx()->slots[1], first_of_1);
    const u16 one = 1;
    anim2d_component_system_destroy_components(&s.record, &one, 1);
    EXPECT_EQ(s.ctx()->slots[1], ANIM2D_NO_SLOT);
    EXPECT_EQ(s.entity(1), nullptr);
    EXPECT_NE(s.entity(2), nullptr);
    s.bind(3, "six", anim2d_request("idle"));
    EXPECT_EQ(s.ctx()->slots[3], first_of_1);
    anim2d_skeleton out[4];
    EXPECT_EQ(anim2d_component_system_get_skeletons(s.sys(), out, 4), 2u);
    EXPECT_EQ(out[0].entity, 2);
    EXPECT_EQ(out[1].entity, 3);
    EXPECT_EQ(out[1].bone_count, 6u);
}

TEST_F(Anim2dRanges, RefusedBindings) {
    // Four entities of two matrices: room for one six-bone range (eight slots), not two.
    anim2d_test_system s(env, 4, 2);
    s.bind(0, "six", anim2d_request("idle"));
    EXPECT_NE(s.entity(0), nullptr);
    s.bind(1, "six", anim2d_request("idle"));
    EXPECT_EQ(s.entity(1), nullptr);
    EXPECT_EQ(s.ctx()->slots[1], ANIM2D_NO_SLOT);
    s.bind(2, "no_such_set", anim2d_request("idle"));
    EXPECT_EQ(s.entity(2), nullptr);
    s.bind(60, "six", anim2d_request("idle")); // past the capacity
    EXPECT_EQ(s.ctx()->records.size(), 1u);
    EXPECT_EQ(s.ctx()->refused_bindings, 3u);
    // An unknown clip leaves a bound entity as it was; unbound ids are skipped.
    const anim2d_play_request unknown = anim2d_request("dance");
    const u16 ids[2] = {0, 3};
    const anim2d_play_request qs[2] = {unknown, unknown};
    const u16 clip_before = s.entity(0)->clip;
    anim2d_component_system_start_animations(s.sys(), ids, qs, 2);
    EXPECT_EQ(s.entity(0)->clip, clip_before);
}

TEST(Anim2dLoad, ABindingWithoutAClipTakesNoTime) {
    // The set's first clip has no frames: a binding whose clip is unknown must not fall back on it.
    anim2d_test_env env;
    model_file_model m = anim2d_chain_model("body", 2);
    model_file_clip empty;
    empty.name = "a";
    empty.frames = 0;
    model_file_clip fine;
    fine.name = "b";
    fine.frames = 3;
    fine.tracks.push_back(anim2d_x_track(0, 3, 1.0f));
    m.clips = {empty, fine};
    env.add_file("body.model", anim2d_file({m}));
    anim2d_test_system s(env);
    s.bind(1, "body", anim2d_request("nothing", 1.0f, ANIM2D_LOOP, 0));
    ASSERT_NE(s.entity(1), nullptr);
    anim2d_component_system_set_time(s.sys(), 1, 0.5);
    s.update(0.1);
    EXPECT_EQ(s.entity(1)->target_time, -1.0);
    const u8* clip = (const u8*)&env;
    const u16 id = 1;
    anim2d_component_system_get_states(s.sys(), &id, 1, &clip);
    EXPECT_EQ(clip, (const u8*)&env);
    // Once a clip starts, the time reaches it.
    const anim2d_play_request q = anim2d_request("b", 1.0f, ANIM2D_LOOP, 0);
    anim2d_component_system_start_animations(s.sys(), &id, &q, 1);
    anim2d_component_system_set_time(s.sys(), 1, 0.5);
    EXPECT_EQ(s.entity(1)->target_time, 0.5);
}

TEST_F(Anim2dRanges, ComponentCreationUsesTheFirstEntry) {
    anim2d_test_system s(env, 64, 4);
    u8 data[ANIM2D_COMPONENT_SIZE] = {};
    const u64 set = model_test_env::hash("six");
    std::memcpy(data, &set, 8);
    const anim2d_play_request q = anim2d_request("idle");
    std::memcpy(data + 8, &q, sizeof(q));
    component_entry entries[2] = {{ANIM2D_KEY, ANIM2D_COMPONENT_SIZE, 0, data},
                                  {ANIM2D_KEY, ANIM2D_COMPONENT_SIZE, 0, nullptr}};
    component_entry shortened = {ANIM2D_KEY, 40, 0, data};
    component_create_record records[2] = {};
    records[0].entity_id = 4;
    records[0].entries = entries;
    records[0].entry_count = 2;
    records[1].entity_id = 5;
    records[1].entries = &shortened;
    records[1].entry_count = 1;
    s.record.create_components(&s.record, records, 2);
    EXPECT_NE(s.entity(4), nullptr);
    EXPECT_EQ(s.entity(5), nullptr);
    u64 count = 0;
    EXPECT_EQ(s.record.get_component_types(&s.record, &count)[0], ANIM2D_KEY);
    EXPECT_EQ(count, 1u);
}

TEST_F(Anim2dRanges, UploadsCoverTheWrittenSlotsAndChangedEntities) {
    anim2d_test_system s(env, 64, 4);
    const model_test_buffer* bones = env.buffer("bones_ssbo");
    const model_test_buffer* offsets = env.buffer("bone_offset_ssbo");
    ASSERT_NE(bones, nullptr);
    ASSERT_NE(offsets, nullptr);
    EXPECT_EQ(bones->bytes.size(), 64u * 4 * 64);
    EXPECT_EQ(offsets->bytes.size(), 64u * 2);
    u16 slot = 0;
    std::memcpy(&slot, offsets->bytes.data() + 2 * 10, 2);
    EXPECT_EQ(slot, ANIM2D_NO_SLOT);

    s.bind(10, "six", anim2d_request("idle"));
    s.bind(12, "six", anim2d_request("idle"));
    s.update(0.25);
    std::memcpy(&slot, env.buffer("bone_offset_ssbo")->bytes.data() + 2 * 12, 2);
    EXPECT_EQ(slot, s.ctx()->slots[12]);
    const world_matrix& k = s.skin(12, 5);
    EXPECT_EQ(std::memcmp(env.buffer("bones_ssbo")->bytes.data() + (s.ctx()->slots[12] + 5) * 64, k.m, 64),
              0);
    for (const std::string& call : env.calls)
        EXPECT_NE(call, "write_buffer past the end");
}

TEST_F(Anim2dRanges, WithoutARenderThreadTheMatricesAreStillComputed) {
    anim2d_test_system s(env, 64, 4, nullptr, false);
    s.bind(1, "six", anim2d_request("idle"));
    s.update(0.25);
    EXPECT_FLOAT_EQ(s.model(1, 5).m[13], 10.0f); // five bones of 2 up
    EXPECT_TRUE(env.buffers.empty());
}

// Files and sets the system refuses at load: each damage against a good skeleton.
struct load_case {
    const char* what;
    void (*damage)(model_file_model& m);
    bool set_loads;
    bool clip_starts;
};

TEST(Anim2dLoad, DamagedSkeletonsAndClipsAreRefused) {
    const load_case cases[] = {
        {"intact", [](model_file_model&) {}, true, true},
        {"no frames", [](model_file_model& m) { m.clips[0].frames = 0; }, true, false},
        {"no duration", [](model_file_model& m) { m.clips[0].duration = 0.0f; }, true, false},
        {"track shorter than the frames", [](model_file_model& m) { m.clips[0].tracks[0].values.resize(9); },
         true, false},
        {"track of a bone past the skeleton", [](model_file_model& m) { m.clips[0].tracks[0].bone = 7; },
         true, false},
        {"rest translations shorter than the bones",
         [](model_file_model& m) {
             m.attributes[0] = model_file_floats(10, 3, {0, 0, 0});
         },
         false, false},
        {"inverse binds shorter than the bones",
         [](model_file_model& m) {
             m.attributes[4].count = 1;
             m.attributes[4].data.resize(64);
         },
         false, false},
        {"parents shorter than the bones",
         [](model_file_model& m) { m.attributes[3] = model_file_bytes(16, {0}); }, false, false},
        {"a bone before its parent",
         [](model_file_model& m) {
             m.attributes[3] = model_file_bytes(16, {1, 1});
         },
         false, false},
        {"two-component rest translations",
         [](model_file_model& m) {
             m.attributes[0] = model_file_floats(10, 2, {0, 0, 0, 2});
         },
         false, false},
        {"unreadable bone data",
         [](model_file_model& m) {
             m.attributes.push_back(model_file_floats(13, 2, {0, 0}));
         },
         false, false},
        {"missing rest tables", [](model_file_model& m) { m.attributes.clear(); }, true, true},
    };
    for (const load_case& c : cases) {
        anim2d_test_env env;
        model_file_model m = anim2d_chain_model("body", 2);
        model_file_clip clip;
        clip.name = "wave";
        clip.frames = 4;
        clip.tracks.push_back(anim2d_x_track(1, 4, 1.0f));
        m.clips.push_back(clip);
        c.damage(m);
        env.add_file("body.model", anim2d_file({m}));
        anim2d_test_system s(env);
        EXPECT_EQ(s.ctx()->sets.size(), c.set_loads ? 1u : 0u) << c.what;
        s.bind(1, "body", anim2d_request("wave"));
        EXPECT_EQ(s.entity(1) != nullptr, c.set_loads) << c.what;
        if (s.entity(1) == nullptr) continue;
        // A refused clip starts nothing: the entity keeps its (empty) state.
        EXPECT_EQ(s.entity(1)->last_frame == ANIM2D_NO_FRAME && s.entity(1)->speed == 1.0f, c.clip_starts)
            << c.what;
        for (int i = 0; i < 5; ++i)
            s.update(0.3);
    }
}

TEST(Anim2dLoad, FirstModelOfAHashWinsAndBadFilesAreSkipped) {
    anim2d_test_env env;
    model_file_model a = anim2d_chain_model("dup", 1);
    model_file_clip clip;
    clip.name = "one";
    clip.frames = 2;
    a.clips.push_back(clip);
    model_file_model b = anim2d_chain_model("dup", 3);
    b.clips.push_back(clip);
    model_file_model still = anim2d_chain_model("still", 2); // no clips: not animated
    std::vector<u8> truncated = anim2d_file({anim2d_chain_model("gone", 2)});
    truncated.resize(truncated.size() / 2);
    env.add_file("a.model", anim2d_file({a, still}));
    env.add_file("broken.model", truncated);
    env.add_file("b.model", anim2d_file({b}));
    anim2d_test_system s(env);
    ASSERT_EQ(s.ctx()->sets.size(), 1u);
    EXPECT_EQ(s.ctx()->sets[0].bone_count, 1u);
}

TEST(Anim2dLoad, BlobWithoutArchive) {
    model_file_model m = anim2d_chain_model("solo", 2);
    model_file_clip clip;
    clip.name = "c";
    m.clips.push_back(clip);
    const std::vector<u8> bytes = anim2d_file({m});
    anim2d_create_info info{};
    info.blob = bytes.data();
    info.blob_size = bytes.size();
    info.capacity = 8;
    info.matrices_per_entity = 2;
    entity_component_system record{};
    anim2d_component_system_create(&info, &record);
    ASSERT_NE(record.context, nullptr);
    EXPECT_STREQ(record.name.name, "ANIM2D_SYSTEM");
    EXPECT_EQ(record.name.hash, model_test_env::hash("ANIM2D_SYSTEM"));
    EXPECT_EQ(((anim2d_context*)record.context)->sets.size(), 1u);
    info.blob_size = 100; // the size bounds every read
    entity_component_system shortened{};
    anim2d_component_system_create(&info, &shortened);
    EXPECT_EQ(((anim2d_context*)shortened.context)->sets.size(), 0u);
    anim2d_component_system_destroy(&shortened);
    anim2d_component_system_destroy(&record);
    EXPECT_EQ(record.context, nullptr);
}

} // namespace
