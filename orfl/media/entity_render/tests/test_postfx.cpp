// Post-processing against a recording render module: the images and buffers it makes, the names it
// publishes, the compute chain by switch, the swapchain pass and the preview cadence.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "api/render_records.h"
#include "km_sys/hash.h"
#include "media/render_resources.h"
#include "orfl/media/entity_render/postfx.h"

namespace {

// ---- the recording render module ----

struct fake_pipeline {
    // rec_get_pipeline hands out a pointer to one of these as a render_pipeline*, and
    // rec_set_pipeline casts it back to log "set <name>", so any pipeline passed to present must
    // also be a fake_pipeline.
    std::string name;
};

// Shared state of the fake render module; every callback writes into it through g_rec, and the
// tests compare the log strings exactly, so the wording of each entry is part of what they check.
struct recorder {
    std::vector<std::string> log;
    // A hash missing from the map makes rec_get_pipeline return null, which is how tests take a
    // pass away.
    std::map<u64, fake_pipeline> pipelines; // by name hash: the ones the module has
    // Kept per handle and not erased on destroy, so rec_access_buffer can report a size and the
    // screenshot test can look up a buffer's size.
    std::map<u64, u64> buffer_sizes;
    // Each destroy must erase exactly one handle and TearDown requires both sets to be empty, so a
    // leak or a double destroy fails the test.
    std::set<u64> live_textures;
    std::set<u64> live_buffers;
    // Words of each write_constants call in order; take_log clears them together with the log.
    std::vector<std::vector<u32>> constants;
    // Handles are counted up from fixed starts, so the expected handles follow from creation
    // order: textures from 100, buffers from 500.
    u64 next_texture = 100;
    u64 next_buffer = 500;
    // Set to 1 by the short-buffer test, so the 262144-byte preview buffer reports 262143.
    u64 access_size_cut = 0; // bytes the read-back view is short of the buffer
    // Refilled with 0x5A on every access; its data pointer is what the callback is expected to
    // receive.
    std::vector<u8> preview_bytes;
};
// The callbacks are plain functions with no user pointer, so they reach the recorder through this
// global, which SetUp sets and TearDown clears.
recorder* g_rec = nullptr;
// A sentinel that is never dereferenced; every callback checks it arrives unchanged from
// init_.thread.
render_thread* const THREAD = (render_thread*)0x7777;

void expect_thread(render_thread* thread) {
    EXPECT_EQ(thread, THREAD);
}

// Logs usage, format, type, width x height x depth, the two counts and the two byte values;
// changing this format changes every expected texture string.
u64 rec_create_texture(render_thread* thread, const render_texture_desc* d) {
    expect_thread(thread);
    char text[160];
    std::snprintf(text, sizeof(text), "texture u%u f%u t%u %ux%ux%u %u,%u %u,%u", d->usage, d->format,
                  d->type, d->width, d->height, d->depth, d->counts[0], d->counts[1], d->bytes[0],
                  d->bytes[1]);
    g_rec->log.push_back(text);
    // Images are expected to be made empty, with no initial pieces.
    EXPECT_EQ(d->pieces, nullptr);
    EXPECT_EQ(d->piece_count, 0u);
    const u64 h = g_rec->next_texture++;
    g_rec->live_textures.insert(h);
    return h;
}
void rec_destroy_texture(render_thread* thread, u64 texture) {
    expect_thread(thread);
    EXPECT_EQ(g_rec->live_textures.erase(texture), 1u)
        << "texture " << texture << " destroyed twice or never made";
    g_rec->log.push_back("destroy texture");
}
// Named by usage: the read-back buffer has its own; of the other two, the preview has the preview size.
u64 rec_create_buffer(render_thread* thread, const render_buffer_desc* d) {
    expect_thread(thread);
    EXPECT_EQ(d->kind, 6u);
    EXPECT_EQ(d->memory, 3u);
    const u64 size = d->size;
    // The read-back buffer is told apart by usage 0x33; of the others, a size of 256 * 256 * 4 =
    // 262144 marks the preview.
    const char* name = d->usage == 0x33         ? "u32_readback_ssbo"
                       : size == 256u * 256 * 4 ? "preview_ssbo"
                                                : "screenshot_ssbo";
    // Only two usages are allowed: 0x33 for read-back and 16 for the others.
    EXPECT_EQ(d->usage, d->usage == 0x33 ? 0x33u : 16u);
    g_rec->log.push_back(std::string("buffer ") + name + " " + std::to_string(size));
    const u64 h = g_rec->next_buffer++;
    g_rec->buffer_sizes[h] = size;
    g_rec->live_buffers.insert(h);
    return h;
}
void rec_destroy_buffer(render_thread* thread, u64 buffer) {
    expect_thread(thread);
    EXPECT_EQ(g_rec->live_buffers.erase(buffer), 1u)
        << "buffer " << buffer << " destroyed twice or never made";
    g_rec->log.push_back("destroy buffer");
}
// Returns null for a hash that is not registered, so the system must skip a pass whose pipeline is
// absent.
render_pipeline* rec_get_pipeline(render_thread* thread, u64 hash) {
    expect_thread(thread);
    auto it = g_rec->pipelines.find(hash);
    return it == g_rec->pipelines.end() ? nullptr : (render_pipeline*)&it->second;
}
void rec_set_pipeline(render_thread* thread, render_pipeline* pipeline, u32 zero) {
    expect_thread(thread);
    EXPECT_EQ(zero, 0u);
    g_rec->log.push_back("set " + ((fake_pipeline*)pipeline)->name);
}
void rec_write_constants(render_thread* thread, render_pipeline* pipeline, u32 slot, const void* data,
                         u32 size, u32 zero) {
    expect_thread(thread);
    EXPECT_NE(pipeline, nullptr);
    EXPECT_EQ(slot, 4u);
    EXPECT_EQ(zero, 0u);
    // size is in bytes, so a 16-byte write becomes four words and the 4-byte swapchain write
    // becomes one.
    std::vector<u32> words(size / 4);
    std::memcpy(words.data(), data, words.size() * 4);
    g_rec->constants.push_back(words);
    g_rec->log.push_back("constants " + std::to_string(size));
}
void rec_dispatch(render_thread* thread, u32 x, u32 y, u32 z) {
    expect_thread(thread);
    g_rec->log.push_back("dispatch " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
}
void rec_barrier(render_thread* thread, u32 source, u32 destination) {
    expect_thread(thread);
    EXPECT_EQ(source, 4u);
    EXPECT_EQ(destination, 4u);
    g_rec->log.push_back("barrier");
}
// Reports the recorded size less access_size_cut and hands out preview_bytes as the mapped view.
void* rec_access_buffer(render_thread* thread, u64 buffer, u64* out_size) {
    expect_thread(thread);
    g_rec->log.push_back("access " + std::to_string(buffer));
    const u64 size = g_rec->buffer_sizes[buffer] - g_rec->access_size_cut;
    g_rec->preview_bytes.assign(size, 0x5A);
    if (out_size != nullptr) *out_size = size;
    return g_rec->preview_bytes.data();
}

// SetUp registers all eight, so every pass runs unless a test drops its pipeline.
const char* const ALL_PIPELINES[] = {
    "postfx_preworld",           "postfx_downsample", "postfx_bloom",     "postfx_lightstreak",
    "postfx_finalize_histogram", "postfx_world",      "postfx_swapchain", "postfx_preview"};
// Six bloom steps; each value appears as the second word of one bloom constant write.
const u32 WORLD_BLOOM[] = {0, 1, 2, 2, 3, 5};

struct preview_call {
    void* user;
    const void* data;
    u64 size;
};
std::vector<preview_call> g_previews;
// Stores each call so tests can check the user pointer, the data pointer and the size.
void record_preview(void* user, const void* data, u64 size) {
    g_previews.push_back({user, data, size});
}

// Each test gets a fresh recorder, a default init and a zeroed record; the real render API table
// is saved and restored around it.
class Postfx : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved before any entry is replaced, so TearDown can put every function back.
        saved_ = g_render_api;
        g_rec = &rec_;
        g_render_api.render_render_thread_create_texture = rec_create_texture;
        g_render_api.render_render_thread_destroy_texture = rec_destroy_texture;
        g_render_api.render_render_thread_create_buffer = rec_create_buffer;
        g_render_api.render_render_thread_destroy_buffer = rec_destroy_buffer;
        g_render_api.render_render_thread_get_pipeline = rec_get_pipeline;
        g_render_api.render_render_thread_set_pipeline = rec_set_pipeline;
        g_render_api.render_render_thread_write_constants = rec_write_constants;
        g_render_api.render_render_thread_dispatch = rec_dispatch;
        g_render_api.render_render_thread_insert_write_read_barrier = rec_barrier;
        g_render_api.render_render_thread_access_buffer = rec_access_buffer;
        for (const char* name : ALL_PIPELINES)
            add_pipeline(name);
        g_previews.clear();
        // Zeroed first so fields not set below are zero, for example no preview callback at
        // creation.
        std::memset(&init_, 0, sizeof(init_));
        init_.thread = THREAD;
        // Both chains are on by default; DispatchAndBarrierCounts shows bit 1 is bloom and bit 2
        // light streaks.
        init_.switches = POSTFX_BLOOM | POSTFX_LIGHT_STREAKS;
        init_.group_width = 8;
        init_.group_height = 8;
        init_.downsample_factor = 4;
        // Four streaks of three iterations give the 12 constant-dispatch-barrier triples of the
        // streak chain.
        init_.streak_count = 4;
        init_.streak_iterations = 3;
        init_.bloom_steps = WORLD_BLOOM;
        init_.bloom_step_count = 6;
        init_.preview_width = 256;
        init_.preview_height = 256;
    }
    void TearDown() override {
        // Only destroys a system still holding a context; tests that destroy it themselves rely on
        // destroy leaving the context null, or the double-destroy check would fire.
        if (record_.context != nullptr) postfx_component_system_destroy(&record_);
        // Checked after destroy, so every image and buffer the system made must have been released
        // by then.
        EXPECT_TRUE(rec_.live_textures.empty()) << "textures left behind";
        EXPECT_TRUE(rec_.live_buffers.empty()) << "buffers left behind";
        g_render_api = saved_;
        g_rec = nullptr;
    }
    // Keyed by km_hash of the name, the same hash the system asks rec_get_pipeline for.
    void add_pipeline(const char* name) { rec_.pipelines[km_hash(name, std::strlen(name))] = {name}; }
    void drop_pipeline(const char* name) { rec_.pipelines.erase(km_hash(name, std::strlen(name))); }
    void create() {
        postfx_component_system_create(&init_, &record_);
        // A fatal assertion here only leaves create(), so callers keep running after a failed
        // creation.
        ASSERT_NE(record_.context, nullptr);
    }
    postfx_component_system* system() { return (postfx_component_system*)&record_; }
    // Clears the constants too, so each phase of a test sees only its own calls.
    std::vector<std::string> take_log() {
        std::vector<std::string> out;
        out.swap(rec_.log);
        rec_.constants.clear();
        return out;
    }
    // The published names as "name handle element" (buffers without an element).
    std::vector<std::string> published() {
        render_resource_requests requests;
        // Zeroed so the requests start empty; they are freed before returning, after the names
        // have been copied out.
        std::memset((void*)&requests, 0, sizeof(requests));
        postfx_component_system_request_required_resources(&record_, &requests);
        std::vector<std::string> out;
        for (u32 i = 0; i < requests.buffers.count; ++i)
            out.push_back(std::string("buffer ") + small_string_cstr(&requests.buffers.data[i].name) + " " +
                          std::to_string(requests.buffers.data[i].handle));
        for (u32 i = 0; i < requests.images.count; ++i)
            out.push_back(std::string("image ") + small_string_cstr(&requests.images.data[i].name) + " " +
                          std::to_string(requests.images.data[i].handle) + " " +
                          std::to_string(requests.images.data[i].element));
        render_resource_requests_destroy(&requests);
        return out;
    }
    // Counts entries that begin with prefix, so "barrier" matches every barrier and "set
    // postfx_bloom" only that pass.
    u32 count(const std::vector<std::string>& log, const std::string& prefix) {
        u32 n = 0;
        for (const std::string& e : log)
            n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    render_api saved_;
    recorder rec_;
    postfx_component_system_init init_;
    // Value-initialized, so context is null until create() and TearDown skips destroy for a system
    // that was never made.
    entity_component_system record_{};
};

// At creation the render size is raised to 4 x 4, so the screenshot buffer is 4 * 4 * 4 = 64 bytes
// and the half-size images are 1 x 1; the world images come first, the preview and read-back
// buffers last.
TEST_F(Postfx, CreationMakesTheSmallestImagesThenThePreviewAndReadBackBuffers) {
    create();
    EXPECT_STREQ(record_.name.name, "POSTFX_SYSTEM");
    EXPECT_EQ(record_.name.hash, km_hash("POSTFX_SYSTEM", 13));
    EXPECT_EQ(record_.get_component_types, nullptr);
    EXPECT_EQ(record_.update, nullptr);
    EXPECT_EQ(record_.create_components, nullptr);
    EXPECT_EQ(record_.post_create, nullptr);
    EXPECT_EQ(record_.destroy_components, nullptr);
    EXPECT_EQ(record_.set_enabled, nullptr);
    const std::vector<std::string> want = {
        "texture u4 f16 t4 4x4x1 1,1 0,1", // world image
        "texture u4 f50 t4 4x4x1 1,1 0,1", // pre-world image
        "buffer screenshot_ssbo 64",
        "texture u2 f50 t4 1x1x1 1,1 0,1", // downsample
        "texture u2 f16 t4 1x1x1 1,1 0,1", // ping-pong 0
        "texture u2 f16 t4 1x1x1 1,1 0,1", // ping-pong 1
        "texture u2 f16 t4 1x1x1 1,1 0,1", // result
        "buffer preview_ssbo 262144",      "buffer u32_readback_ssbo 64",
    };
    EXPECT_EQ(take_log(), want);
}

// A second call right after publishing returns nothing, so publishing clears the change flag.
TEST_F(Postfx, PublishesEveryNameOnceAfterAChange) {
    create();
    // Handles in creation order: textures world 100, pre-world 101, downsample 102, ping-pong 103
    // and 104, result 105; buffers screenshot 500, preview 501, read-back 502.
    const std::vector<std::string> want = {
        "buffer screenshot_ssbo 500",
        "buffer u32_readback_ssbo 502",
        "buffer preview_ssbo 501",
        "image world_image 100 0",
        "image world_texture 100 0",
        "image preworld_image 101 0",
        "image preworld_texture 101 0",
        "image downsample_image 102 0",
        "image downsample_texture 102 0",
        "image pingpong_image 103 0",
        "image pingpong_texture 103 0",
        "image pingpong_image 104 1",
        "image pingpong_texture 104 1",
        "image downsample_result_image 105 0",
        "image downsample_result_texture 105 0",
    };
    EXPECT_EQ(published(), want);
    EXPECT_TRUE(published().empty());
    // Only the half-size images change (to 2 x 2): all names again, with the new handles.
    postfx_component_system_resize(system(), 1280, 720, 4, 4);
    const std::vector<std::string> again = published();
    ASSERT_EQ(again.size(), 15u);
    EXPECT_EQ(again[3], "image world_image 100 0");
    EXPECT_EQ(again[11], "image pingpong_image 108 1");
    EXPECT_TRUE(published().empty());
}

// Each row makes a fresh system, clears the creation change by publishing once, resizes, and then
// expects a full republish of all 15 names exactly when something was recreated.
TEST_F(Postfx, ResizeRaisesToTheMinimumsAndHalvesTheGivenSize) {
    struct row {
        u32 rw, rh;
        std::vector<std::string> log;
    };
    const std::vector<row> rows = {
        // Odd width 5: a 5-wide world image and a 2-wide half image.
        {5,
         9,
         {"destroy texture", "destroy texture", "destroy buffer", "texture u4 f16 t4 5x9x1 1,1 0,1",
          "texture u4 f50 t4 5x9x1 1,1 0,1", "buffer screenshot_ssbo 180", "destroy texture",
          "destroy texture", "destroy texture", "destroy texture", "texture u2 f50 t4 2x4x1 1,1 0,1",
          "texture u2 f16 t4 2x4x1 1,1 0,1", "texture u2 f16 t4 2x4x1 1,1 0,1",
          "texture u2 f16 t4 2x4x1 1,1 0,1"}},
        // Width 2: raised to 4 (unchanged from creation); half 1 (unchanged): nothing happens.
        {2, 3, {}},
        // 0 x 0 is valid and is the creation size.
        {0, 0, {}},
        // Height 7: both sizes change (4 x 7 and 2 x 3).
        {4,
         7,
         {"destroy texture", "destroy texture", "destroy buffer", "texture u4 f16 t4 4x7x1 1,1 0,1",
          "texture u4 f50 t4 4x7x1 1,1 0,1", "buffer screenshot_ssbo 112", "destroy texture",
          "destroy texture", "destroy texture", "destroy texture", "texture u2 f50 t4 2x3x1 1,1 0,1",
          "texture u2 f16 t4 2x3x1 1,1 0,1", "texture u2 f16 t4 2x3x1 1,1 0,1",
          "texture u2 f16 t4 2x3x1 1,1 0,1"}},
        // 4 x 4 is the raised creation size; only the half size changes.
        {4,
         4,
         {"destroy texture", "destroy texture", "destroy texture", "destroy texture",
          "texture u2 f50 t4 2x2x1 1,1 0,1", "texture u2 f16 t4 2x2x1 1,1 0,1",
          "texture u2 f16 t4 2x2x1 1,1 0,1", "texture u2 f16 t4 2x2x1 1,1 0,1"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rw) + "x" + std::to_string(r.rh));
        create();
        published();
        take_log();
        postfx_component_system_resize(system(), 640, 480, r.rw, r.rh);
        EXPECT_EQ(take_log(), r.log);
        EXPECT_EQ(published().size(), r.log.empty() ? 0u : 15u);
        // Destroyed inside the loop so the next row starts from creation handles and sizes.
        postfx_component_system_destroy(&record_);
        take_log();
    }
}

// 400 x 300 is already recreated by the first resize and its change is still unpublished when the
// same size comes again.
TEST_F(Postfx, SameSizeTwiceRecreatesNothingAndKeepsTheFlag) {
    create();
    postfx_component_system_resize(system(), 800, 600, 400, 300);
    take_log();
    // The change is not yet published: a repeated resize must not lose it...
    postfx_component_system_resize(system(), 800, 600, 400, 300);
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(published().size(), 15u);
    // ...nor raise it once it was.
    postfx_component_system_resize(system(), 800, 600, 400, 300);
    EXPECT_TRUE(take_log().empty());
    EXPECT_TRUE(published().empty());
    // A new output size alone recreates nothing either.
    postfx_component_system_resize(system(), 1024, 768, 400, 300);
    EXPECT_TRUE(take_log().empty());
    EXPECT_TRUE(published().empty());
}

TEST_F(Postfx, ChainOrderWithEverySwitch) {
    create();
    // 64 x 48: full grid 8 x 6, half grid ceil(32/8) x ceil(24/8) = 4 x 3, downsample 1 x 1.
    postfx_component_system_resize(system(), 64, 48, 64, 48);
    take_log();
    postfx_run_passes(system());
    std::vector<std::string> want = {"set postfx_preworld",   "dispatch 8 6 1", "barrier",
                                     "set postfx_downsample", "dispatch 1 1 1", "barrier",
                                     "set postfx_bloom"};
    for (int i = 0; i < 6; ++i)
        want.insert(want.end(), {"constants 16", "dispatch 4 3 1", "barrier"});
    want.push_back("set postfx_lightstreak");
    for (int i = 0; i < 12; ++i)
        want.insert(want.end(), {"constants 16", "dispatch 4 3 1", "barrier"});
    // An extra barrier joins the two chains; the world pass is last and has no barrier after it.
    want.insert(want.end(), {"barrier", "set postfx_finalize_histogram", "dispatch 1 1 1", "barrier",
                             "set postfx_world", "dispatch 8 6 1"});
    EXPECT_EQ(take_log(), want);
}

TEST_F(Postfx, DispatchAndBarrierCountsBySwitch) {
    create();
    postfx_component_system_resize(system(), 64, 48, 64, 48);
    struct row {
        u32 switches;
        u32 dispatches, barriers, constants;
    };
    // Pre-world, downsample, histogram, world: 4 dispatches and 3 barriers plus the extra one;
    // bloom adds 6 of each, light streaks 4 x 3.
    const row rows[] = {{0, 4, 4, 0}, {1, 10, 10, 6}, {2, 16, 16, 12}, {3, 22, 22, 18}};
    for (const row& r : rows) {
        postfx_component_system_set_flags(system(), r.switches);
        take_log();
        postfx_run_passes(system());
        const std::vector<std::string> log = take_log();
        EXPECT_EQ(count(log, "dispatch"), r.dispatches) << r.switches;
        EXPECT_EQ(count(log, "barrier"), r.barriers) << r.switches;
        EXPECT_EQ(count(log, "constants"), r.constants) << r.switches;
        EXPECT_EQ(count(log, "set postfx_bloom"), (r.switches & 1) ? 1u : 0u);
        EXPECT_EQ(count(log, "set postfx_lightstreak"), (r.switches & 2) ? 1u : 0u);
    }
}

TEST_F(Postfx, GridsRoundUpAtOddSizes) {
    create();
    // 1000 x 600: 125 x 75 full; half 500 x 300 -> 63 x 38 groups; downsample 16 x 10.
    postfx_component_system_resize(system(), 1000, 600, 1000, 600);
    postfx_component_system_set_flags(system(), POSTFX_BLOOM);
    take_log();
    postfx_run_passes(system());
    const std::vector<std::string> log = take_log();
    ASSERT_GE(log.size(), 8u);
    // The entries go set, dispatch, barrier for pre-world and downsample, then set bloom,
    // constants, dispatch, so the first bloom dispatch is at index 8.
    EXPECT_EQ(log[1], "dispatch 125 75 1");
    EXPECT_EQ(log[4], "dispatch 16 10 1");
    EXPECT_EQ(log[8], "dispatch 63 38 1");
    EXPECT_EQ(log.back(), "dispatch 125 75 1");
}

TEST_F(Postfx, BloomAndStreakConstants) {
    create();
    postfx_component_system_set_flags(system(), POSTFX_BLOOM);
    take_log();
    postfx_run_passes(system());
    // Word 0 alternates 0 and 1, word 1 is the WORLD_BLOOM step, word 2 is 1 only on the first
    // step and word 3 only on the last.
    const std::vector<std::vector<u32>> bloom = {{0, 0, 1, 0}, {1, 1, 0, 0}, {0, 2, 0, 0},
                                                 {1, 2, 0, 0}, {0, 3, 0, 0}, {1, 5, 0, 1}};
    EXPECT_EQ(rec_.constants, bloom);

    postfx_component_system_set_flags(system(), POSTFX_LIGHT_STREAKS);
    take_log();
    postfx_run_passes(system());
    // Per streak: word 0 is the iteration's parity, word 1 the streak index, word 2 the iteration,
    // and word 3 is 1 on the last iteration.
    const std::vector<std::vector<u32>> streaks = {
        {0, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 2, 1}, {0, 1, 0, 0}, {1, 1, 1, 0}, {0, 1, 2, 1},
        {0, 2, 0, 0}, {1, 2, 1, 0}, {0, 2, 2, 1}, {0, 3, 0, 0}, {1, 3, 1, 0}, {0, 3, 2, 1},
    };
    EXPECT_EQ(rec_.constants, streaks);
}

// Ten steps, more than the default six, still give one write per step, in the given order, with
// the first- and last-step flags on steps 0 and 9.
TEST_F(Postfx, LongBloomListLeavesTheInlineRoom) {
    const u32 steps[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    init_.bloom_steps = steps;
    init_.bloom_step_count = 10;
    init_.switches = POSTFX_BLOOM;
    create();
    take_log();
    postfx_run_passes(system());
    ASSERT_EQ(rec_.constants.size(), 10u);
    EXPECT_EQ(rec_.constants[0], (std::vector<u32>{0, 9, 1, 0}));
    EXPECT_EQ(rec_.constants[8], (std::vector<u32>{0, 1, 0, 0}));
    EXPECT_EQ(rec_.constants[9], (std::vector<u32>{1, 0, 0, 1}));
}

TEST_F(Postfx, MissingPipelineSkipsItsPass) {
    create();
    postfx_component_system_resize(system(), 64, 48, 64, 48);
    struct row {
        const char* missing;
        std::vector<std::string> start; // the log's first entries
        u32 dispatches;
    };
    // Each count is 22 less the missing pass's dispatches: one for the single passes, 6 for bloom,
    // 12 for light streaks.
    const row rows[] = {
        {"postfx_preworld", {"set postfx_downsample", "dispatch 1 1 1", "barrier", "set postfx_bloom"}, 21},
        {"postfx_downsample", {"set postfx_preworld", "dispatch 8 6 1", "barrier", "set postfx_bloom"}, 21},
        {"postfx_bloom",
         {"set postfx_preworld", "dispatch 8 6 1", "barrier", "set postfx_downsample", "dispatch 1 1 1",
          "barrier", "set postfx_lightstreak"},
         16},
        {"postfx_lightstreak", {"set postfx_preworld"}, 10},
        {"postfx_finalize_histogram", {"set postfx_preworld"}, 21},
        {"postfx_world", {"set postfx_preworld"}, 21},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.missing);
        drop_pipeline(r.missing);
        take_log();
        postfx_run_passes(system());
        const std::vector<std::string> log = take_log();
        ASSERT_GE(log.size(), r.start.size());
        EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + (long)r.start.size()), r.start);
        EXPECT_EQ(count(log, "dispatch"), r.dispatches);
        EXPECT_EQ(count(log, std::string("set ") + r.missing), 0u);
        // Put back so the next row is missing only its own pipeline.
        add_pipeline(r.missing);
    }
    // With none of them, only the barrier between the chains and the finish remains.
    rec_.pipelines.clear();
    take_log();
    postfx_run_passes(system());
    EXPECT_EQ(take_log(), std::vector<std::string>{"barrier"});
}

TEST_F(Postfx, PresentWritesTheSwapchainValueOverTheOutputSize) {
    create();
    // The swapchain grid follows the 1280 x 721 output size, not the render size: 1280 / 8 = 160,
    // and 721 / 8 = 90.1 rounds up to 91.
    postfx_component_system_resize(system(), 1280, 721, 640, 360);
    take_log();
    postfx_component_system_present(system(), 0x5C000005ull, nullptr);
    EXPECT_EQ(take_log(),
              (std::vector<std::string>{"set postfx_swapchain", "constants 4", "dispatch 160 91 1"}));
    // A pipeline handed in is used as it is.
    fake_pipeline own{"own"};
    // A pipeline passed in replaces the lookup of postfx_swapchain.
    postfx_component_system_present(system(), 7, (render_pipeline*)&own);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"set own", "constants 4", "dispatch 160 91 1"}));
    ASSERT_EQ(rec_.constants.size(), 0u); // take_log cleared them; check the value on a fresh one
    postfx_component_system_present(system(), 0x5C000005ull, nullptr);
    ASSERT_EQ(rec_.constants.size(), 1u);
    EXPECT_EQ(rec_.constants[0], std::vector<u32>{0x5C000005u});
}

// With 8 x 8 groups the 256 x 256 preview dispatches 32 x 32; it is rendered on frames 60, 120 and
// 180 and read back 30 frames after a render, which puts 210 past the loop.
TEST_F(Postfx, PreviewCadenceRendersEverySixtyAndHandsOverThirtyLater) {
    create();
    int marker = 0;
    postfx_component_system_set_preview_callback(system(), &marker, record_preview);
    std::vector<u32> rendered, handed;
    for (u32 frame = 1; frame <= 200; ++frame) {
        take_log();
        postfx_component_system_present(system(), 1, nullptr);
        const std::vector<std::string> log = take_log();
        if (count(log, "set postfx_preview") != 0) {
            rendered.push_back(frame);
            EXPECT_EQ(log.back(), "dispatch 32 32 1");
        }
        if (count(log, "access") != 0) handed.push_back(frame);
    }
    EXPECT_EQ(rendered, (std::vector<u32>{60, 120, 180}));
    // Frame 30 would hand over a buffer no preview was written into yet.
    EXPECT_EQ(handed, (std::vector<u32>{90, 150}));
    ASSERT_EQ(g_previews.size(), 2u);
    EXPECT_EQ(g_previews[0].user, &marker);
    // 256 * 256 * 4 bytes, the full preview buffer size.
    EXPECT_EQ(g_previews[0].size, 262144u);
    // The callback gets the mapped pointer from rec_access_buffer itself.
    EXPECT_EQ(g_previews[0].data, rec_.preview_bytes.data());
}

TEST_F(Postfx, SkippedPresentDrawsNothingAndDoesNotAdvance) {
    create();
    for (u32 frame = 1; frame <= 59; ++frame)
        postfx_component_system_present(system(), 1, nullptr);
    take_log();
    // This value makes present draw nothing and does not count as a frame, so the next present is
    // still frame 60 and renders the preview.
    postfx_component_system_present(system(), 0xFFFFFFFFull, nullptr);
    EXPECT_TRUE(take_log().empty());
    postfx_component_system_present(system(), 1, nullptr);
    EXPECT_EQ(count(take_log(), "set postfx_preview"), 1u);
}

TEST_F(Postfx, PreviewWithoutCallbackOrPipeline) {
    create();
    // No callback: still rendered, never read back.
    u32 previews = 0, reads = 0;
    for (u32 frame = 1; frame <= 120; ++frame) {
        postfx_component_system_present(system(), 1, nullptr);
        const std::vector<std::string> log = take_log();
        previews += count(log, "set postfx_preview");
        reads += count(log, "access");
    }
    EXPECT_EQ(previews, 2u);
    EXPECT_EQ(reads, 0u);

    // Without the preview pipeline nothing is ever rendered, so nothing is handed over.
    entity_component_system first = record_;
    record_ = {};
    postfx_component_system_destroy(&first);
    drop_pipeline("postfx_preview");
    create();
    // A null user pointer is allowed.
    postfx_component_system_set_preview_callback(system(), nullptr, record_preview);
    for (u32 frame = 1; frame <= 200; ++frame)
        postfx_component_system_present(system(), 1, nullptr);
    EXPECT_EQ(count(take_log(), "access"), 0u);
    EXPECT_TRUE(g_previews.empty());
}

TEST_F(Postfx, ShortPreviewBufferIsNotHandedOver) {
    create();
    postfx_component_system_set_preview_callback(system(), nullptr, record_preview);
    // The view comes back one byte short of 262144, so the frame-90 read-back must not reach the
    // callback.
    rec_.access_size_cut = 1;
    for (u32 frame = 1; frame <= 90; ++frame)
        postfx_component_system_present(system(), 1, nullptr);
    EXPECT_TRUE(g_previews.empty());
}

TEST_F(Postfx, ScreenshotBufferFollowsTheRenderSize) {
    create();
    u32 w = 1, h = 1;
    postfx_component_system_get_screenshot_size(system(), &w, &h);
    // At creation the size is the raised 4 x 4, not 0 x 0.
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 4u);
    take_log();
    // A window of 1280 x 720 drawn at 50 %: the buffer holds 640 x 360 pixels.
    postfx_component_system_resize(system(), 1280, 720, 640, 360);
    // 640 * 360 * 4 = 921600 bytes.
    EXPECT_EQ(count(take_log(), "buffer screenshot_ssbo 921600"), 1u);
    postfx_component_system_get_screenshot_size(system(), &w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 360u);
    const u64 buffer = postfx_component_system_get_screenshot_buffer(system());
    EXPECT_EQ(rec_.buffer_sizes[buffer], (u64)w * h * 4);
    // The read-back buffer stays at 64 bytes whatever the render size.
    EXPECT_EQ(rec_.buffer_sizes[postfx_component_system_get_readback_buffer(system())], 64u);
}

// With group sizes and the downsample factor at 0, a 10 x 6 image dispatches 10 x 6, the same as
// groups of 1.
TEST_F(Postfx, ZeroGroupSizesNeverDivideByZero) {
    init_.group_width = 0;
    init_.group_height = 0;
    init_.downsample_factor = 0;
    create();
    postfx_component_system_resize(system(), 10, 6, 10, 6);
    postfx_component_system_set_flags(system(), 0);
    take_log();
    postfx_run_passes(system());
    const std::vector<std::string> log = take_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "dispatch 10 6 1");
}

// With a zeroed record and no context, every call returns at once: getters give 0, the screenshot
// size is written as 0 x 0, nothing is requested, and destroy is harmless.
TEST(PostfxWithoutContext, EveryOperationIsANoOp) {
    entity_component_system record{};
    postfx_component_system* system = (postfx_component_system*)&record;
    postfx_component_system_set_flags(system, 3);
    postfx_component_system_resize(system, 1, 2, 3, 4);
    postfx_run_passes(system);
    postfx_component_system_present(system, 1, nullptr);
    postfx_component_system_set_preview_callback(system, nullptr, record_preview);
    EXPECT_EQ(postfx_component_system_get_screenshot_buffer(system), 0u);
    EXPECT_EQ(postfx_component_system_get_readback_buffer(system), 0u);
    u32 w = 9, h = 9;
    postfx_component_system_get_screenshot_size(system, &w, &h);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    render_resource_requests requests;
    std::memset((void*)&requests, 0, sizeof(requests));
    postfx_component_system_request_required_resources(&record, &requests);
    EXPECT_EQ(requests.images.count + requests.buffers.count, 0u);
    postfx_component_system_destroy(&record);
}

} // namespace
