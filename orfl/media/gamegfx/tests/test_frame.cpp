// The frame: its steps in order, the clocks, the passes it records, the focus-lost volume and the
// screenshot file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/tests/support/testkit.h"
#include "km_sys/chrono.h"
#include "km_sys/filesystem.h"
#include "km_sys/hash.h"
#include "km_sys/replace/file_replace.h"
#include "km_sys/replace/replace_progress.h"
#include "media/audio.h"
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/gamegfx/draw_passes.h"
#include "orfl/media/gamegfx/tests/frame_test_env.h"
#include "orfl/media/tests/support/long_home.h"
#include "orfl/media/tests/support/transform_view.h"

using frame_test::FrameTest;
using frame_test::g_main;
using frame_test::option_override;

namespace {

// Each of these must appear after the one before it in a frame that draws (the second frame of a
// world: the sync is pulled); the comment names the frame's step that leaves the record. Where a
// step leaves no record of its own, its neighbours stand for it.
const std::vector<std::string> k_frame_steps = {
    "render: get_statistics",          // read_window_size
    "render: prepare",                 // gamegfx_open_device_frame
    "render: begin_renderpass 0 none", // gamegfx_open_device_frame
    "main_main_read_sync_data",        // read_sync_data
    "ui: get_current_tooltip",         // update_camera
    "render: get_statistics",          // update_dev_tools (the text panel's height)
    "ui: screenspace_set_view",        // finish_frame_constants
    "render: get_statistics",          // run_per_frame_pass (the per-frame pass sizes the UI, then the hover)
    "ui: get_current_tooltip",         // run_per_frame_pass (the tooltip panel asks for a UI tooltip)
    "render: write_buffer #1 1344",    // upload_frame_buffers (per_frame_ubo)
    "render: write_buffer #2 2176",    // upload_frame_buffers (per_frame_writable_ssbo)
    "render: end_renderpass 0",        // upload_frame_buffers
    "render: set_descriptors 4 1",     // upload_frame_buffers
    "render: set_descriptors 2 1",     // upload_frame_buffers
    "render: begin_renderpass 1 0,0,0,0", // dispatch_compute
    "set_pipeline fluid_sdf",             // dispatch_compute (the fluids, last of the compute pass)
    "dispatch fluid_sdf",                 // dispatch_compute
    "render: end_renderpass 1",           // dispatch_compute
    "render: has_valid_present_surface",  // check_present_surface
    "render: begin_renderpass 5 0,0,0,0", // draw_and_present
    "render: end_renderpass 5",           // draw_and_present
    "render: begin_renderpass 7 0,0,0,0", // draw_and_present
    "render: begin_renderpass 8 0,0,0,0", // draw_and_present
    "get_pipeline postfx_preworld",       // draw_and_present (the post-processing chain)
    "get_pipeline postfx_world",          // draw_and_present
    "render: begin_renderpass 9 0,0,0,0", // draw_and_present
    "get_pipeline postfx_swapchain",      // draw_and_present (the present)
    "render: end_renderpass 9",           // draw_and_present
    "render: present",                    // draw_and_present
};

// The post-processing leaves no record of its own without its pipelines: its lookups stand for it.
// The stand-in has no "fluid_sdf" pipeline: a token stands for it, and its binds and dispatches are
// logged here.
render_pipeline* (*g_standin_get_pipeline)(render_thread*, u64) = nullptr;
void (*g_standin_set_pipeline)(render_thread*, render_pipeline*, u32) = nullptr;
void (*g_standin_dispatch)(render_thread*, u32, u32, u32) = nullptr;
int g_fluid_pipeline_token;
render_pipeline* const k_fluid_pipeline = (render_pipeline*)&g_fluid_pipeline_token;
bool g_fluid_bound = false;
render_pipeline* logged_get_pipeline(render_thread* thread, u64 name_hash) {
    for (const char* name : {"postfx_preworld", "postfx_world", "postfx_swapchain"})
        if (name_hash == km_hash(name, std::strlen(name))) fake_log(std::string("get_pipeline ") + name);
    if (name_hash == km_hash("fluid_sdf", 9)) return k_fluid_pipeline;
    return g_standin_get_pipeline(thread, name_hash);
}
void logged_set_pipeline(render_thread* thread, render_pipeline* pipeline, u32 argument) {
    g_fluid_bound = pipeline == k_fluid_pipeline;
    if (g_fluid_bound)
        fake_log("set_pipeline fluid_sdf");
    else
        g_standin_set_pipeline(thread, pipeline, argument);
}
void logged_dispatch(render_thread* thread, u32 x, u32 y, u32 z) {
    if (g_fluid_bound)
        fake_log("dispatch fluid_sdf");
    else
        g_standin_dispatch(thread, x, y, z);
}

TEST_F(FrameTest, FrameRunsItsStepsInOrder) {
    const render_api saved = g_render_api;
    g_standin_get_pipeline = g_render_api.render_render_thread_get_pipeline;
    g_standin_set_pipeline = g_render_api.render_render_thread_set_pipeline;
    g_standin_dispatch = g_render_api.render_render_thread_dispatch;
    ASSERT_NE(g_standin_get_pipeline, nullptr);
    ASSERT_NE(g_standin_set_pipeline, nullptr);
    ASSERT_NE(g_standin_dispatch, nullptr);
    g_render_api.render_render_thread_get_pipeline = logged_get_pipeline;
    g_render_api.render_render_thread_set_pipeline = logged_set_pipeline;
    g_render_api.render_render_thread_dispatch = logged_dispatch;
    start_world();
    gamegfx_frame(state_, 0.016, 0); // first frame: no sync pull
    EXPECT_EQ(g_main.sync_reads, 0u);
    EXPECT_EQ(state_->sync_enabled, 1);
    fake_log_clear();
    // The frame hands the tick progress to the animation, which keeps no log: its value stands for it.
    anim2d_context* anim = (anim2d_context*)((entity_component_system*)state_->anim2d)->context;
    anim->tick_fraction = -7.0f;
    gamegfx_frame(state_, 0.016, 1 << 16);
    EXPECT_EQ(anim->tick_fraction, (f32)state_->tick_blend);
    EXPECT_EQ(g_main.sync_reads, 1u);
    size_t at = 0;
    for (const std::string& step : k_frame_steps) {
        const i64 found = index_of(step, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << step;
        at = (size_t)found + 1;
    }
    // The device frame is closed by the present.
    EXPECT_EQ(state_->device_prepared, 0);
    gamegfx_destroy(state_);
    state_ = nullptr;
    g_render_api = saved;
}

// The listener sits above the camera at half its height, never below 10; the same distance goes
// out as "DistanceToCave".
TEST_F(FrameTest, FrameTellsTheAudioWhereTheListenerIs) {
    listen_to_audio();
    start_world();
    // Heights below the normal limit of 25 need the unrestricted camera.
    state_->debug.unrestricted_camera = 1;
    struct listener_case {
        f32 height;
        f32 distance;
    } cases[] = {{200.0f, 100.0f}, {30.0f, 15.0f}, {19.0f, 10.0f}};
    for (const listener_case& c : cases) {
        // At rest: the eye sits on its desired point, so this frame leaves it where it is.
        camera_state& camera = state_->camera;
        const f32 eye[3] = {12.0f, 34.0f, c.height};
        std::memcpy(camera.eye, eye, sizeof(eye));
        std::memcpy(camera.desired_eye, eye, sizeof(eye));
        audio_posts(FACILITATOR_MSG_AUDIO_LISTENER);
        audio_posts(FACILITATOR_MSG_AUDIO_GLOBAL_PARAMETER);
        gamegfx_frame(state_, 0.016, 0);
        const std::vector<bus_message> listener = audio_posts(FACILITATOR_MSG_AUDIO_LISTENER);
        ASSERT_EQ(listener.size(), 1u) << c.height;
        f32 at[3];
        std::memcpy(at, listener[0].payload, sizeof(at));
        EXPECT_EQ(at[0], 12.0f);
        EXPECT_EQ(at[1], 34.0f);
        EXPECT_EQ(at[2], c.distance) << c.height;
        const std::vector<bus_message> cave = audio_posts(FACILITATOR_MSG_AUDIO_GLOBAL_PARAMETER);
        ASSERT_EQ(cave.size(), 1u);
        EXPECT_STREQ((const char*)cave[0].payload, "DistanceToCave");
        f32 value;
        std::memcpy(&value, cave[0].payload + AUDIO_GLOBAL_VALUE, 4);
        EXPECT_EQ(value, c.distance) << c.height;
        EXPECT_EQ(cave[0].payload[AUDIO_GLOBAL_FLAG], 0);
    }
}

TEST_F(FrameTest, FrameBeforeTheWorldOnlySleepsAndSetsTheCameraSpeed) {
    state_->debug.camera_speed = 0.3f;
    fake_log_clear();
    gamegfx_frame(state_, 0.016, 0);
    EXPECT_EQ(state_->camera.speed, 0.3f);
    ASSERT_EQ(fake_log_entries().size(), 1u);
    EXPECT_EQ(fake_log_entries()[0], "render: get_statistics");
    EXPECT_EQ(state_->time_real, 0.0);
}

TEST_F(FrameTest, FirstFrameCreatesTheCameraAndTheOverworldLights) {
    start_world();
    gamegfx_frame(state_, 0.016, 0);
    EXPECT_NE(state_->camera_entity, 0);
    EXPECT_NE(state_->overworld_light_entities[0], 0u);
    EXPECT_NE(state_->overworld_light_entities[1], 0u);
    const u16 camera = state_->camera_entity;
    gamegfx_frame(state_, 0.016, 0);
    EXPECT_EQ(state_->camera_entity, camera);
    // Both frames' steps reached the camera's frame-time filter (it starts full of 0.2 s samples
    // and keeps them sorted).
    EXPECT_EQ(state_->camera.frame_time_samples[0], 0.016);
    EXPECT_EQ(state_->camera.frame_time_samples[1], 0.016);
    EXPECT_EQ(state_->camera.frame_time_samples[2], 0.2);
    // A followed entity is found through the ATTACH system's world matrices: the camera aims its
    // desired x at the entity's x.
    world_matrix* world = attach_component_system_get_world_matrices(state_->attach);
    world[77].m[12] = 20.0f;
    world[77].m[13] = 30.0f;
    camera_state& c = state_->camera;
    c.followed_entity = 77;
    c.follow_mode = 1;
    c.follow_time_left = 1.0;
    c.map_width = c.map_height = 64;
    const f32 bounds[4] = {0.0f, 0.0f, 64.0f, 64.0f};
    std::memcpy(c.bounds, bounds, sizeof(bounds));
    gamegfx_frame(state_, 0.016, 0);
    EXPECT_EQ(c.desired_eye[0], 20.0f);
    EXPECT_EQ(state_->camera.viewport_width, 1280u);
}

// Pass indices begun over a cave frame and an overworld frame, both with one shadow caster.
TEST_F(FrameTest, FramesRecordNinePassesAndNeverMapmode) {
    start_world();
    std::set<u32> begun;
    auto collect = [&] {
        for (const std::string& e : entries("render: begin_renderpass ")) {
            begun.insert((u32)std::stoul(e.substr(std::strlen("render: begin_renderpass "))));
        }
    };
    u8 one = 1;
    core_array_push(&state_->light_collector.shadow_layer_counts, &one);
    gamegfx_frame(state_, 0.016, 0);
    collect();
    // The collectors run inside the fakes' frame; keep one caster for the next frame too.
    state_->light_collector.shadow_layer_counts.count = 1;
    state_->watching_overworld = 1;
    gamegfx_frame(state_, 0.016, 0);
    collect();
    EXPECT_EQ(begun, (std::set<u32>{0, 1, 2, 3, 4, 5, 7, 8, 9}));
}

TEST_F(FrameTest, ClocksAtGameSpeedZeroKeepTheGameClockStill) {
    start_world();
    state_->game_speed = 0;
    gamegfx_frame(state_, 0.05, 0);
    EXPECT_DOUBLE_EQ(state_->time_real, 0.05);
    EXPECT_DOUBLE_EQ(state_->time_game, 0.0);
    EXPECT_DOUBLE_EQ(state_->sync_bank, 0.05);
    EXPECT_DOUBLE_EQ(state_->tick_blend, 0.5);
    gamegfx_frame(state_, 0.05, 0);
    EXPECT_DOUBLE_EQ(state_->time_game, 0.0);
    EXPECT_DOUBLE_EQ(state_->sync_bank, 0.1);
    EXPECT_DOUBLE_EQ(state_->tick_blend, 1.0);
}

TEST_F(FrameTest, TickBlendStaysWithinZeroAndOneAndAQuarter) {
    start_world();
    struct {
        u32 speed;
        f64 dt;
        int frames;
        f64 blend;
        f64 game;
    } cases[] = {
        {0x10000u, 0.1, 3, 1.25, 0.3},      // 1.0, 2.0 limited to 1.25, stays
        {0x20000u, 0.05, 1, 1.0, 0.1},      // double speed: 10 * 0.1
        {0xFFFF0000u, 0.05, 1, 0.0, -0.05}, // negative speed: the sum is negative, set to 0
    };
    for (const auto& c : cases) {
        state_->tick_blend = 0.0;
        state_->time_game = 0.0;
        state_->game_speed = c.speed;
        for (int i = 0; i < c.frames; ++i)
            gamegfx_frame(state_, c.dt, 0);
        EXPECT_DOUBLE_EQ(state_->tick_blend, c.blend) << std::hex << c.speed;
        EXPECT_NEAR(state_->time_game, c.game, 1e-12) << std::hex << c.speed;
    }
}

struct size_call {
    u16 entity;
    u32 width, height;
};
std::vector<size_call> g_sizes;
void record_size(camera_component_system*, u16 entity, u32 width, u32 height) {
    g_sizes.push_back({entity, width, height});
}

TEST_F(FrameTest, EmptyWindowGivesTheCameraAtLeastOneByOne) {
    start_world();
    g_sizes.clear();
    auto saved = g_entity_api.camera_component_system_set_width_height;
    g_entity_api.camera_component_system_set_width_height = record_size;
    hook<void(u32, u32)>("standin_render_set_window_size")(0, 0);
    gamegfx_frame(state_, 0.016, 0);
    hook<void(u32, u32)>("standin_render_set_window_size")(640, 0);
    gamegfx_frame(state_, 0.016, 0);
    g_entity_api.camera_component_system_set_width_height = saved;
    ASSERT_EQ(g_sizes.size(), 2u);
    EXPECT_EQ(g_sizes[0].width, 1u);
    EXPECT_EQ(g_sizes[0].height, 1u);
    EXPECT_EQ(g_sizes[1].width, 640u);
    EXPECT_EQ(g_sizes[1].height, 1u);
    EXPECT_EQ(g_sizes[0].entity, state_->camera_entity);
}

TEST_F(FrameTest, NoPresentSurfaceEndsTheFrameAfterTheComputePass) {
    start_world();
    hook<void(bool)>("standin_render_set_present_surface")(false);
    fake_log_clear();
    gamegfx_frame(state_, 0.016, 0);
    EXPECT_GE(index_of("render: end_renderpass 1"), 0);
    EXPECT_TRUE(entries("render: begin_renderpass 5").empty());
    EXPECT_EQ(entries("render: present").size(), 1u);
    EXPECT_EQ(state_->device_prepared, 0);
}

TEST_F(FrameTest, ResolutionScaleChangesTheWorldPassBetweenFrames) {
    gamegfx_register_renderpasses(gfx_.device);
    start_world();
    option_override scale("playfront-resolution-scaling", "50");
    ASSERT_TRUE(scale.found());
    // A device frame is open after the world setup: no change in that frame.
    gamegfx_frame(state_, 0.016, 0);
    EXPECT_TRUE(entries("render: update_renderpass").empty());
    EXPECT_EQ(state_->resolution_scale, 100u);
    gamegfx_frame(state_, 0.016, 0);
    EXPECT_EQ(entries("render: update_renderpass world 50").size(), 1u);
    EXPECT_EQ(state_->resolution_scale, 50u);
    renderpass_descriptor world{};
    hook<bool(u64, renderpass_descriptor*)>("standin_render_pass")(5, &world);
    EXPECT_EQ(world.percent, 50u);
}

TEST_F(FrameTest, FocusLostVolumeFallsAndRises) {
    option_override mute("playfront-mute-when-focus-lost", "true");
    ASSERT_TRUE(mute.found());
    start_world();
    state_->window_focused = 0;
    auto volumes = [] {
        std::vector<f32> out;
        for (const bus_message& m : fake_posted_messages()) {
            if (m.message_id != 0x0F3F0007u) continue;
            f32 v;
            std::memcpy(&v, m.payload + 96, 4);
            out.push_back(v);
        }
        return out;
    };
    fake_log_clear();
    gamegfx_frame(state_, 0.016, 0);
    gamegfx_frame(state_, 0.016, 0);
    std::vector<f32> v = volumes();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FLOAT_EQ(v[0], 0.95f);   // 1 + (0 - 1) * 0.05
    EXPECT_FLOAT_EQ(v[1], 0.9025f); // 0.95 * 0.95
    for (int i = 0; i < 200; ++i)
        gamegfx_frame(state_, 0.016, 0);
    EXPECT_EQ(gamegfx_focus_volume(), 0.0f); // snapped once within 0.01
    // 0.95^n < 0.01 first at n = 90: the snap happens on that frame, not later.
    fake_log_clear();
    gamegfx_frame_reset_module_values();
    for (int i = 0; i < 89; ++i)
        gamegfx_frame(state_, 0.016, 0);
    EXPECT_GT(gamegfx_focus_volume(), 0.0f);
    gamegfx_frame(state_, 0.016, 0);
    EXPECT_EQ(gamegfx_focus_volume(), 0.0f);
}

// ---- screenshots ----

class ScreenshotTest : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        char pattern[] = "/tmp/pf_shot_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = std::string(pattern) + "/";
        filesystem_set_home_path(root_.c_str());
        char home[1024];
        ASSERT_GT(filesystem_get_home_path(home, sizeof(home)), 0);
        home_ = home;
        ASSERT_EQ(home_.compare(0, root_.size(), root_), 0);
    }
    void TearDown() override {
        std::filesystem::remove_all(root_);
        FrameTest::TearDown();
    }
    // PNG files in <home>screenshot/ with their IHDR sizes.
    std::vector<std::pair<u32, u32>> pngs() {
        std::vector<std::pair<u32, u32>> out;
        const std::string folder = home_ + "screenshot";
        if (!std::filesystem::exists(folder)) return out;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            FILE* f = std::fopen(entry.path().c_str(), "rb");
            u8 head[24] = {};
            const size_t n = std::fread(head, 1, 24, f);
            std::fclose(f);
            if (n < 24 || std::memcmp(head + 1, "PNG", 3) != 0) continue;
            const u32 w = (u32)head[16] << 24 | (u32)head[17] << 16 | (u32)head[18] << 8 | head[19];
            const u32 h = (u32)head[20] << 24 | (u32)head[21] << 16 | (u32)head[22] << 8 | head[23];
            out.push_back({w, h});
        }
        return out;
    }
    std::string root_;
    std::string home_; // the home path km_sys makes of the root
};

TEST_F(ScreenshotTest, RequestWritesAWindowSizedPngIntoANewFolder) {
    start_world();
    hook<void(u32, u32)>("standin_render_set_window_size")(64, 48);
    state_->input.screenshot_kind = 2;
    gamegfx_frame(state_, 0.016, 0);
    EXPECT_EQ(state_->input.screenshot_kind, 0u);
    const auto files = pngs();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], (std::pair<u32, u32>{64, 48}));
    EXPECT_GE(index_of("render: wait_idle"), index_of("render: present"));
}

// With the resolution scaled the picture has the render size, not the window's.
TEST_F(ScreenshotTest, ScaledResolutionGivesARenderSizedPng) {
    start_world();
    hook<void(u32, u32)>("standin_render_set_window_size")(64, 48);
    option_override scale("playfront-resolution-scaling", "50");
    ASSERT_TRUE(scale.found());
    gamegfx_frame(state_, 0.016, 0); // the scale takes effect from the next frame
    state_->input.screenshot_kind = 2;
    gamegfx_frame(state_, 0.016, 0);
    const auto files = pngs();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], (std::pair<u32, u32>{32, 24}));
}

// A buffer that reports less than the picture is never read past its end.
void* (*g_standin_access_buffer)(render_thread*, u64, u64*) = nullptr;
void* short_access_buffer(render_thread* thread, u64 buffer, u64* out_size) {
    void* bytes = g_standin_access_buffer(thread, buffer, out_size);
    if (out_size != nullptr && *out_size != 0) *out_size -= 1;
    return bytes;
}

TEST_F(ScreenshotTest, BufferSmallerThanThePictureRefusesTheShot) {
    start_world();
    hook<void(u32, u32)>("standin_render_set_window_size")(64, 48);
    g_standin_access_buffer = g_render_api.render_render_thread_access_buffer;
    g_render_api.render_render_thread_access_buffer = short_access_buffer;
    state_->input.screenshot_kind = 1;
    testkit::print_capture printed;
    gamegfx_frame(state_, 0.016, 0);
    EXPECT_TRUE(pngs().empty());
    EXPECT_EQ(hook<u64()>("standin_image_saved_count")(), 0u);
    EXPECT_TRUE(printed.contains("screenshot refused: buffer holds 12287 bytes, 64x48 needs 12288\n"))
        << printed.text();
}

// A render size whose screenshot buffer the device does not give (a very large window): the shot is
// refused with the size asked for and the bytes it needed.
u64 (*g_standin_create_buffer)(render_thread*, const render_buffer_desc*) = nullptr;
u64 g_refused_buffer_size = 0;
u64 buffer_refused_at_size(render_thread* thread, const render_buffer_desc* desc) {
    return desc->size == g_refused_buffer_size ? 0 : g_standin_create_buffer(thread, desc);
}

TEST_F(ScreenshotTest, NoBufferForTheRenderSizeIsSaidWithTheSizeAskedFor) {
    start_world();
    g_standin_create_buffer = g_render_api.render_render_thread_create_buffer;
    g_render_api.render_render_thread_create_buffer = buffer_refused_at_size;
    g_refused_buffer_size = 64 * 48 * 4;
    hook<void(u32, u32)>("standin_render_set_window_size")(64, 48);
    state_->input.screenshot_kind = 1;
    testkit::print_capture printed;
    gamegfx_frame(state_, 0.016, 0);
    g_render_api.render_render_thread_create_buffer = g_standin_create_buffer;
    EXPECT_TRUE(pngs().empty());
    EXPECT_EQ(hook<u64()>("standin_image_saved_count")(), 0u);
    EXPECT_TRUE(printed.contains("screenshot refused: no buffer of 12288 bytes could be had for 64x48\n"))
        << printed.text();
}

// The one "screenshot not saved: " line printed, or empty.
std::string not_saved_line(const std::string& printed) {
    const size_t at = printed.find("screenshot not saved: ");
    if (at == std::string::npos) return std::string();
    return printed.substr(at, printed.find('\n', at) - at);
}

TEST_F(ScreenshotTest, FailedSaveIsReported) {
    start_world();
    hook<void(u32, u32)>("standin_render_set_window_size")(8, 8);
    gamegfx_frame(state_, 0.016, 0);
    // A file where the folder should be: the folder cannot be made and the save fails.
    std::filesystem::create_directories(home_);
    FILE* f = std::fopen((home_ + "screenshot").c_str(), "wb");
    std::fclose(f);
    // No file can be claimed for the picture there, so the save is refused before the image
    // module is asked; the log says so, with the whole path and the system's reason.
    testkit::print_capture printed;
    EXPECT_FALSE(gamegfx_take_screenshot(state_));
    const std::string line = not_saved_line(printed.text());
    EXPECT_EQ(line.rfind("screenshot not saved: " + home_ + "screenshot/orefall_", 0), 0u) << printed.text();
    const std::string ending = ".png (Not a directory)";
    EXPECT_TRUE(line.size() > ending.size() &&
                line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
        << line;
}

// A home in which another user may not write: the log gives the system's reason, whether the
// screenshot folder is missing (it cannot be made) or there (no file can be made in it), never the
// missing folder a later step finds. Run as another user in a child; skipped where the system
// refuses.
TEST_F(ScreenshotTest, AFolderWithoutPermissionIsSaidWithTheSystemsReason) {
    start_world();
    hook<void(u32, u32)>("standin_render_set_window_size")(8, 8);
    gamegfx_frame(state_, 0.016, 0);
    std::filesystem::create_directories(home_);
    // The other user may pass through every folder down to the home.
    for (std::string folder = home_; folder.size() + 1 >= root_.size();
         folder = folder.substr(0, folder.rfind('/')))
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
    for (const bool folder_there : {false, true}) {
        SCOPED_TRACE(folder_there ? "the folder is there" : "the folder is missing");
        if (folder_there) {
            ASSERT_EQ(mkdir((home_ + "screenshot").c_str(), 0755), 0);
        }
        const int code = testkit::as_user(65534, [&] {
            testkit::print_capture printed;
            const bool taken = gamegfx_take_screenshot(state_);
            const std::string line = not_saved_line(printed.text());
            const std::string ending = ".png (Permission denied)";
            const bool held = !taken &&
                              line.rfind("screenshot not saved: " + home_ + "screenshot/orefall_", 0) == 0 &&
                              line.size() > ending.size() &&
                              line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
            if (!held) std::fprintf(stderr, "%s", printed.text().c_str());
            return held;
        });
        if (code == 77) GTEST_SKIP() << "the test cannot take another user's ids here";
        EXPECT_EQ(code, 0);
    }
    EXPECT_TRUE(pngs().empty());
}

// The path the image module was asked to save to, and whether a file was there then.
bool (*g_standin_image_save)(const image_description*, const char*) = nullptr;
std::string g_refused_path;
bool g_refused_path_existed = false;
// Hands the stand-in a picture whose bytes do not cover it, which it refuses to save.
bool refused_image_save(const image_description* image, const char* path) {
    g_refused_path = path;
    g_refused_path_existed = std::filesystem::exists(path);
    image_description uncovered = *image;
    uncovered.byte_count = 0;
    return g_standin_image_save(&uncovered, path);
}

// Screenshots of an 8x8 window, saved through a function of the test's in front of the stand-in's
// own, which is put back when the test ends.
class ScreenshotSaveTest : public ScreenshotTest {
  protected:
    void save_through(bool (*save)(const image_description*, const char*)) {
        start_world();
        hook<void(u32, u32)>("standin_render_set_window_size")(8, 8);
        gamegfx_frame(state_, 0.016, 0);
        g_standin_image_save = g_image_api.image_save;
        g_image_api.image_save = save;
        g_refused_path.clear();
    }
    void TearDown() override {
        if (g_standin_image_save != nullptr) g_image_api.image_save = g_standin_image_save;
        g_standin_image_save = nullptr;
        ScreenshotTest::TearDown();
    }
    // Takes a screenshot; the seconds it began and ended in go to `from` and `to`.
    bool take(i64* from, i64* to) {
        *from = sys_time_now();
        const bool taken = gamegfx_take_screenshot(state_);
        *to = sys_time_now();
        return taken;
    }
    // Whether `line` says the screenshot of one of the seconds from `from` to `to` was not saved,
    // for `reason`: the name it was wanted under, never the one the image was written to.
    bool says_not_saved(const std::string& line, i64 from, i64 to, const std::string& reason) {
        for (i64 t = from; t <= to; ++t) {
            char path[1024];
            gamegfx_screenshot_path(path, sizeof(path), t);
            if (line == "screenshot not saved: " + std::string(path) + " (" + reason + ")") return true;
        }
        return false;
    }
    // Whether `path` is a name of the screenshot folder no other run or user could foresee: a dot,
    // "kmshot-", 16 random hexadecimal digits and the screenshot's extension.
    bool is_private_name(const std::string& path) {
        return testkit::is_random_name(path, home_ + "screenshot/.kmshot-", 16, ".png");
    }
};

// The image is written under a new random name of its own (nothing is there when the module is
// asked); a refused save leaves nothing in the folder, neither under the screenshot's name nor
// under that one.
TEST_F(ScreenshotSaveTest, RefusedImageSaveLeavesNoFileBehind) {
    save_through(refused_image_save);
    const u64 failed = hook<u64()>("standin_image_failed_count")();
    testkit::print_capture printed;
    i64 from, to;
    EXPECT_FALSE(take(&from, &to));
    EXPECT_EQ(hook<u64()>("standin_image_failed_count")(), failed + 1);
    EXPECT_TRUE(is_private_name(g_refused_path)) << g_refused_path;
    EXPECT_FALSE(g_refused_path_existed);
    EXPECT_TRUE(std::filesystem::is_empty(home_ + "screenshot"));
    EXPECT_TRUE(
        says_not_saved(not_saved_line(printed.text()), from, to, "the image module refused the picture"))
        << printed.text();
    // Each shot has a name of its own.
    const std::string first = g_refused_path;
    EXPECT_FALSE(take(&from, &to));
    EXPECT_TRUE(is_private_name(g_refused_path)) << g_refused_path;
    EXPECT_NE(g_refused_path, first);
}

// A save the image module fails in a call to the system: the reason is the system's. Here the
// file it was given turned into a folder before the module opened it.
bool save_over_a_folder(const image_description* image, const char* path) {
    g_refused_path = path;
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    return g_standin_image_save(image, path);
}

TEST_F(ScreenshotSaveTest, ImageSaveFailedByTheSystemSaysTheSystemsReason) {
    save_through(save_over_a_folder);
    testkit::print_capture printed;
    i64 from, to;
    EXPECT_FALSE(take(&from, &to));
    ASSERT_FALSE(g_refused_path.empty());
    EXPECT_TRUE(says_not_saved(not_saved_line(printed.text()), from, to, "Is a directory")) << printed.text();
}

// A save the image module refuses after the file it was given gave way to a named pipe without a
// reader, or to a link to a file elsewhere: the reason is found without waiting for a reader or
// following the link, and the file elsewhere is left as it was.
std::string g_elsewhere;
bool g_link_in_place = false; // else a pipe
bool refused_over_a_pipe_or_link(const image_description*, const char* path) {
    g_refused_path = path;
    std::filesystem::remove(path);
    if (g_link_in_place)
        std::filesystem::create_symlink(g_elsewhere, path);
    else
        mkfifo(path, 0600);
    errno = 0;
    return false;
}

TEST_F(ScreenshotSaveTest, APipeOrALinkInPlaceOfTheWrittenFileHoldsNothingUp) {
    save_through(refused_over_a_pipe_or_link);
    g_elsewhere = root_ + "elsewhere";
    ASSERT_TRUE(testkit::write_file(g_elsewhere, "another file"));
    const struct {
        bool link;
        const char* reason;
    } cases[] = {{false, "No such device or address"}, {true, "Too many levels of symbolic links"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        g_link_in_place = c.link;
        testkit::print_capture printed;
        const i64 from = sys_time_now();
        std::future<bool> taken =
            std::async(std::launch::async, [this] { return gamegfx_take_screenshot(state_); });
        if (taken.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the screenshot waits for a reader of the pipe";
            // A reader lets the waiting open go on.
            const int reader = open(g_refused_path.c_str(), O_RDONLY | O_NONBLOCK);
            taken.wait();
            if (reader >= 0) close(reader);
        }
        EXPECT_FALSE(taken.get());
        EXPECT_TRUE(says_not_saved(not_saved_line(printed.text()), from, sys_time_now(), c.reason))
            << printed.text();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(g_refused_path)));
    }
    EXPECT_EQ(testkit::read_file(g_elsewhere), "another file");
    EXPECT_TRUE(std::filesystem::is_empty(home_ + "screenshot"));
}

// Another run that claims the screenshot's name (and the names of the seconds before it) while
// the image is written: each name claimed exclusively, as runs claim names, after the stand-in
// saved the picture.
std::vector<std::string> g_others;
bool save_then_others_claim(const image_description* image, const char* path) {
    const bool saved = g_standin_image_save(image, path);
    const i64 now = sys_time_now();
    for (i64 t = now - 9; t <= now; ++t) {
        char name[1024];
        gamegfx_screenshot_path(name, sizeof(name), t);
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        EXPECT_EQ(write(fd, "another run's shot", 18), 18);
        close(fd);
        g_others.push_back(name);
    }
    return saved;
}

// The screenshot's name is taken only once the image is whole, and a name another run took in the
// meantime is left to it: the screenshot gets the next free one.
TEST_F(ScreenshotSaveTest, ANameTakenWhileTheImageIsWrittenGoesToTheOtherRun) {
    save_through(save_then_others_claim);
    g_others.clear();
    ASSERT_TRUE(gamegfx_take_screenshot(state_));
    ASSERT_EQ(g_others.size(), 10u);
    for (const auto& other : g_others)
        EXPECT_EQ(testkit::read_file(other), "another run's shot") << other;
    std::vector<std::string> shots;
    for (const auto& entry : std::filesystem::directory_iterator(home_ + "screenshot")) {
        const std::string path = entry.path().string();
        if (std::find(g_others.begin(), g_others.end(), path) == g_others.end()) shots.push_back(path);
    }
    ASSERT_EQ(shots.size(), 1u);
    bool numbered = false;
    for (const auto& other : g_others)
        numbered = numbered || shots[0] == other.substr(0, other.size() - 4) + "_2.png";
    EXPECT_TRUE(numbered) << shots[0];
    EXPECT_EQ(pngs(), (std::vector<std::pair<u32, u32>>{{8, 8}}));
}

// The stand-in's save, then the file it wrote is gone before the screenshot could be given its name.
bool save_then_remove(const image_description* image, const char* path) {
    g_refused_path = path;
    const bool saved = g_standin_image_save(image, path);
    std::filesystem::remove(path);
    return saved;
}

// An image saved that never reaches its screenshot's name is not saved: the log says so, and the
// image module counts it as saved no more.
TEST_F(ScreenshotSaveTest, AnImageThatNeverGetsItsNameIsNotCountedSaved) {
    save_through(save_then_remove);
    const u64 saved = hook<u64()>("standin_image_saved_count")();
    testkit::print_capture printed;
    i64 from, to;
    EXPECT_FALSE(take(&from, &to));
    EXPECT_TRUE(is_private_name(g_refused_path)) << g_refused_path;
    EXPECT_TRUE(says_not_saved(not_saved_line(printed.text()), from, to, "No such file or directory"))
        << printed.text();
    EXPECT_EQ(hook<u64()>("standin_image_saved_count")(), saved);
    EXPECT_TRUE(std::filesystem::is_empty(home_ + "screenshot"));
}

// An image module that writes through the file replace, whose write the shut-down gives up (the
// process would end with the writer stalled): what the shut-down names, and the write fails.
std::string g_given_up_as;
bool write_given_up(const image_description*, const char* path) {
    g_refused_path = path;
    km_file_replace file;
    if (!km_file_replace_open(&file, path, false) || !km_file_replace_write(&file, "\x89PNG", 4) ||
        !km_file_replace_flush(&file))
        return false;
    char target[4096];
    if (km_replace_progress_give_up(target, sizeof(target), nullptr)) g_given_up_as = target;
    return km_file_replace_commit(&file);
}

// A screenshot's write given up before the image has its name is named by the screenshot's name,
// the one the user would look for, and leaves nothing in the folder.
TEST_F(ScreenshotSaveTest, AWriteGivenUpIsNamedByTheScreenshotsNameAndLeavesNothing) {
    save_through(write_given_up);
    g_given_up_as.clear();
    testkit::print_capture printed;
    i64 from, to;
    EXPECT_FALSE(take(&from, &to));
    EXPECT_TRUE(is_private_name(g_refused_path)) << g_refused_path;
    bool named = false;
    for (i64 t = from; t <= to; ++t) {
        char path[1024];
        gamegfx_screenshot_path(path, sizeof(path), t);
        named = named || g_given_up_as == path;
    }
    EXPECT_TRUE(named) << g_given_up_as;
    EXPECT_TRUE(std::filesystem::is_empty(home_ + "screenshot"));
    EXPECT_EQ(
        not_saved_line(printed.text()).rfind("screenshot not saved: " + home_ + "screenshot/orefall_", 0), 0u)
        << printed.text();
}

// Where the system refuses the no-replace rename (as some sandboxes' filters of system calls do),
// the screenshot is still given its name, and counted saved. In a child: the filter stays for good.
TEST_F(ScreenshotTest, ARefusedNoReplaceRenameStillNamesTheScreenshot) {
    start_world();
    hook<void(u32, u32)>("standin_render_set_window_size")(8, 8);
    gamegfx_frame(state_, 0.016, 0);
    const auto saved = hook<u64()>("standin_image_saved_count");
    const int code = testkit::with_system_calls_refused({SYS_renameat2}, EPERM, [&] {
        const u64 before = saved();
        testkit::print_capture printed;
        const bool taken = gamegfx_take_screenshot(state_);
        if (!taken) std::fprintf(stderr, "%s", printed.text().c_str());
        return taken && saved() == before + 1;
    });
    if (code == 77) GTEST_SKIP() << "no filter of system calls can be set here";
    EXPECT_EQ(code, 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home_ + "screenshot"))
        names.push_back(entry.path().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(home_ + "screenshot/orefall_", 0), 0u) << names[0];
    EXPECT_EQ(pngs(), (std::vector<std::pair<u32, u32>>{{8, 8}}));
}

// Screenshots taken in the same second, by this run or another, each keep their own file.
TEST_F(ScreenshotTest, ShotsInTheSameSecondKeepEachOthersFiles) {
    start_world();
    hook<void(u32, u32)>("standin_render_set_window_size")(8, 8);
    gamegfx_frame(state_, 0.016, 0);
    // Another run's shots of this second and the next few, which this run's shots must leave.
    const i64 now = sys_time_now();
    std::vector<std::string> others;
    for (i64 t = now; t < now + 5; ++t) {
        char path[512];
        gamegfx_screenshot_path(path, sizeof(path), t);
        testkit::write_file(path, "another run's shot");
        others.push_back(path);
    }
    ASSERT_TRUE(gamegfx_take_screenshot(state_));
    ASSERT_TRUE(gamegfx_take_screenshot(state_));
    for (const auto& other : others)
        EXPECT_EQ(testkit::read_file(other), "another run's shot") << other;
    const auto files = pngs();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (std::pair<u32, u32>{8, 8}));
    EXPECT_EQ(files[1], (std::pair<u32, u32>{8, 8}));
}

TEST_F(ScreenshotTest, PathIsHomeThenTheLocalTime) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 31;
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    const i64 when = (i64)std::mktime(&t);
    char path[512];
    const u64 n = gamegfx_screenshot_path(path, sizeof(path), when);
    EXPECT_EQ(std::string(path, n), home_ + "screenshot/orefall_2024-01-31_13-05-09.png");
    // The longest home the launcher takes, and one that leaves a small buffer one byte short of the
    // whole path: the whole path, or none rather than a cut name or one relative to the working
    // folder.
    const std::string name = "screenshot/orefall_2024-01-31_13-05-09.png";
    const std::string longest_home = deep_folder(root_, 2047);
    filesystem_set_home_path(longest_home.c_str());
    char full_home[FILESYSTEM_PATH_SIZE];
    const i32 home_length = filesystem_get_home_path(full_home, sizeof(full_home));
    ASSERT_GT(home_length, 2047);
    const struct {
        u64 capacity;
        bool whole;
    } rows[] = {{FILESYSTEM_PATH_SIZE, true},
                {(u64)home_length + name.size() + 1, true},
                {(u64)home_length + name.size(), false},
                {(u64)home_length + 5, false},
                {(u64)home_length, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "a buffer of " << r.capacity << " bytes");
        std::vector<char> buffer(r.capacity + 1, '#');
        const u64 m = gamegfx_screenshot_path(buffer.data(), r.capacity, when);
        if (r.whole) {
            EXPECT_EQ(std::string(buffer.data(), m), std::string(full_home) + name);
        } else {
            EXPECT_EQ(m, 0u);
            EXPECT_STREQ(buffer.data(), "");
        }
        EXPECT_EQ(buffer.back(), '#') << "written past the buffer";
    }
}

// A home whose screenshot path cannot be made (a documents folder longer than any path) saves
// nothing and says why.
TEST_F(ScreenshotTest, APathThatCannotBeMadeIsSaidAndNothingIsWritten) {
    start_world();
    hook<void(u32, u32)>("standin_render_set_window_size")(8, 8);
    gamegfx_frame(state_, 0.016, 0);
    const u64 saved = hook<u64()>("standin_image_saved_count")();
    testkit::print_capture printed;
    bool taken;
    {
        const long_documents_folder documents(root_, 4080);
        taken = gamegfx_take_screenshot(state_);
    }
    filesystem_set_home_path(root_.c_str());
    EXPECT_FALSE(taken);
    EXPECT_TRUE(
        printed.contains("screenshot not saved: its path under the home folder is longer than 4095 bytes"))
        << printed.text();
    EXPECT_EQ(hook<u64()>("standin_image_saved_count")(), saved);
    EXPECT_TRUE(pngs().empty());
}

} // namespace

namespace {

u8 g_overworld_bits[8192];
const u16 g_player = 5, g_unit = 6;
u32 billboard_tags(tag_component_system*, u64 tag, const u16** out) {
    if (tag == km_hash("PLAYER_CHARACTER", 16)) {
        *out = &g_player;
        return 1;
    }
    if (tag == km_hash("OVERWORLD_UNIT", 14)) {
        *out = &g_unit;
        return 1;
    }
    *out = nullptr;
    return 0;
}
const u8* billboard_bits(tag_component_system*, u64) {
    return g_overworld_bits;
}
// M4: a quarter turn about z, rows (0 1 0), (-1 0 0), (0 0 1).
void billboard_matrices(camera_component_system*, u16, f32* m1, f32* m2, f32* m3, f32* m4, f32* m5, f32* m6) {
    for (f32* m : {m1, m2, m3, m4, m5, m6})
        std::memset(m, 0, 64);
    const f32 turn[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m4, turn, 64);
}

// Units in the overworld face the camera at a quarter size; the others get no turn and full size.
TEST_F(FrameTest, OverworldBillboardsFaceTheCamera) {
    start_world();
    std::memset(g_overworld_bits, 0, sizeof(g_overworld_bits));
    g_overworld_bits[g_player >> 3] |= (u8)(1u << (g_player & 7));
    entity_api saved = g_entity_api;
    g_entity_api.tag_component_system_query_tagged_entities_hash = billboard_tags;
    g_entity_api.tag_component_system_get_tag_bitset_hash = billboard_bits;
    g_entity_api.camera_component_system_get_matrices = billboard_matrices;
    gamegfx_frame(state_, 0.016, 0);
    g_entity_api = saved;
    const transform_view v = transform_view_of(state_->transform);
    const transform_view* t = &v;
    // Trace 1 is the largest: w = 0.5 * sqrt(2), z = (m01 - m10) * 0.25 / w.
    EXPECT_FLOAT_EQ(t->rotations[g_player].w, 0.70710677f);
    EXPECT_FLOAT_EQ(t->rotations[g_player].z, 0.70710677f);
    EXPECT_EQ(t->rotations[g_player].x, 0.0f);
    EXPECT_EQ(t->scales[g_player].x, 0.25f);
    EXPECT_EQ(t->scales[g_player].z, 0.25f);
    EXPECT_EQ(t->rotations[g_unit].w, 1.0f);
    EXPECT_EQ(t->rotations[g_unit].z, 0.0f);
    EXPECT_EQ(t->scales[g_unit].y, 1.0f);
}

} // namespace
