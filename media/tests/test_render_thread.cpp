// The "gfx" render thread on a real worker of a test core context, with the render stand-in loaded
// and bound as playfront binds it, an in-memory archive, an in-memory session cache, a recording
// plug-in, an injected frame clock and a real facilitator object that the test hosts.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/outside_api.h"
#include "core/module.h"
#include "core/reactor.h"
#include "km_sys/chrono.h"
#include "km_sys/hash.h"
#include "km_sys/process.h"
#include "km_sys/thread.h"
#include "media/audio.h"
#include "media/render_thread.h"
#include "api/outside_api.h"
#include "standin/common/pipeline_file.h"
#include "standin/render/render_hooks.h"
#include "standin/render/render_pipeline_hooks.h"
#include "core/tests/support/testkit.h"
#include "facilitator/gamecore.h"
#include "facilitator/ozk_monitor.h"

namespace {

std::mutex g_mutex;

// ---- the archive: files by kind ----
struct archive_file {
    std::string path;
    u32 kind;
    std::vector<u8> bytes;
};
std::vector<archive_file> g_files;

// Reload steps and frame edges in the order they happen, recorded while g_tracing is set (under
// g_mutex).
std::atomic<bool> g_tracing{false};
std::vector<std::string> g_trace;

void trace_locked(const std::string& what) {
    if (g_tracing.load()) g_trace.push_back(what);
}
void trace(const std::string& what) {
    std::lock_guard<std::mutex> lock(g_mutex);
    trace_locked(what);
}

u64 index_directory(ozk_archive*, const char* directory, u32 kind, archive_index_entry* out, u64 capacity) {
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_STREQ(directory, "");
    if (out == nullptr) trace_locked("list " + std::to_string(kind)); // a listing starts with its count
    u64 n = 0;
    for (const archive_file& f : g_files) {
        if (f.kind != kind) continue;
        if (out != nullptr && n < capacity) {
            archive_index_entry e{};
            e.path = f.path.c_str();
            e.content_hash = km_hash(f.bytes.data(), f.bytes.size());
            e.size = f.bytes.size();
            e.data = f.bytes.data();
            out[n] = e;
        }
        ++n;
    }
    return out != nullptr && n > capacity ? capacity : n;
}

// ---- the session cache ----
std::map<std::string, std::vector<u8>> g_cache;
u64 g_cache_saves = 0;

// ---- the plug-in ----
struct plugin_log {
    std::vector<std::string> calls;
    std::vector<f64> frame_seconds;
    std::vector<i64> frame_times;
    u64 pipelines_at_create = 0;
    bool pipelines_non_null = true;
    std::vector<i64> clock_after_frame; // clock values the frame callback sets, one per frame
};
plugin_log g_plugin;
std::atomic<u64> g_frames{0};
std::atomic<i64> g_clock{0};
i64 g_clock_at_create = -1;
media_state* const STATE = (media_state*)(uintptr_t)0x5EA7E;

i64 test_clock() {
    return g_clock.load();
}

void p_subscribe(mailbox*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_plugin.calls.push_back("subscribe");
}
void p_setup(render_device* device) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_plugin.calls.push_back(device != nullptr ? "setup_device" : "setup_device null");
}
// ---- a presentation state that refreshes itself after an archive change ----
// Like the media state, it registers its own change callback while it is created, and a notice
// after its teardown does nothing. Its refresh takes a while, so a frame that runs beside it shows.
bool g_state_registers = false;
bool g_state_live = false; // under g_mutex
std::atomic<bool> g_in_frame{false};
std::atomic<bool> g_changing{false}; // from the state's first notice to the end of its refresh
std::atomic<u64> g_overlaps{0};      // frames that ran inside an archive change
// Whether the state heard the first notice of the change under way. The render thread's callback
// comes before the state's in the list, so it heard that notice too and must keep frames stopped
// until the state has refreshed (a change whose first notice went out before the state existed
// cannot be held: the render thread reopens frames at its second notice).
std::atomic<bool> g_first_notice_heard{false};

void state_on_archives_changed(void* user, u8 phase) {
    if (phase == 1) {
        g_first_notice_heard = true;
        g_changing = true;
        return;
    }
    const u64 before = g_frames.load();
    threadlocal_sleep(2);
    if (g_first_notice_heard.load() && (g_frames.load() != before || g_in_frame.load())) g_overlaps++;
    g_first_notice_heard = false;
    g_changing = false;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state_live) g_plugin.calls.push_back(user == STATE ? "refresh" : "refresh wrong state");
    trace_locked("refresh");
}

// ---- a frame the test holds open ----
std::mutex g_hold_mutex;
std::condition_variable g_hold_changed;
bool g_hold_next = false; // the next frame stays open until released
bool g_held = false;      // a frame is open and held
bool g_release = false;
gfx_context* g_view = nullptr; // what the create callback received

void hold_if_asked() {
    std::unique_lock<std::mutex> lock(g_hold_mutex);
    if (!g_hold_next) return;
    g_hold_next = false;
    g_held = true;
    g_hold_changed.notify_all();
    g_hold_changed.wait(lock, [] { return g_release; });
    g_held = false;
}

void release_frame() {
    {
        std::lock_guard<std::mutex> lock(g_hold_mutex);
        g_release = true;
    }
    g_hold_changed.notify_all();
}

// Whether thread `tid` of this process is asleep in a system call whose first argument points into
// the object: for a condition variable, a wait on it.
bool sleeps_on(pid_t tid, const void* object, size_t size) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number, first;
    if (!(in >> number >> first) || number == "running" || number[0] == '-') return false;
    const uintptr_t at = (uintptr_t)std::strtoull(first.c_str(), nullptr, 16);
    return at >= (uintptr_t)object && at < (uintptr_t)object + size;
}

media_state* p_create(gfx_context* context) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_plugin.calls.push_back("create");
        g_plugin.pipelines_at_create = context->pipeline_count;
        for (u64 i = 0; i < context->pipeline_count; ++i) {
            if (context->pipelines[i] == nullptr) g_plugin.pipelines_non_null = false;
        }
        if (g_clock_at_create >= 0) g_clock = g_clock_at_create;
        g_state_live = true;
        g_view = context;
    }
    if (g_state_registers) facilitator_add_change_callback(context->config, state_on_archives_changed, STATE);
    return STATE;
}
void p_destroy(media_state* state) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_plugin.calls.push_back(state == STATE ? "destroy" : "destroy wrong state");
    g_state_live = false;
}
void p_frame(media_state*, f64 dt, i64 time) {
    trace("frame open");
    hold_if_asked();
    g_in_frame = true;
    if (g_changing.load()) g_overlaps++;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_plugin.calls.push_back("frame");
        g_plugin.frame_seconds.push_back(dt);
        g_plugin.frame_times.push_back(time);
        const u64 n = g_plugin.frame_seconds.size();
        if (n <= g_plugin.clock_after_frame.size()) g_clock = g_plugin.clock_after_frame[n - 1];
    }
    g_frames++;
    threadlocal_sleep(1);
    g_in_frame = false;
    trace("frame closed");
}
void p_message(media_state*, const bus_message* m) {
    std::lock_guard<std::mutex> lock(g_mutex);
    char text[32];
    std::snprintf(text, sizeof(text), "message %08X", m->message_id);
    g_plugin.calls.push_back(text);
}
const gfx_plugin g_table = {p_subscribe, p_setup, p_create, p_destroy, p_frame, p_message};

i32 no_entry(i32, char**) {
    return 0;
}

pipeline_file_entry named(const std::string& name) {
    pipeline_file_entry e;
    e.name = name;
    return e;
}

class RenderThreadTest : public testing::Test {
  protected:
    void SetUp() override {
        static char program[] = "test_media_render_thread";
        static char* argv[] = {program, nullptr};
        sys_set_argc_argv(1, argv);
        core_context_init(&context_);
        g_core = &context_;
        context_.entry_library = "ozk";
        context_.entry = no_entry;
        const char* const* dependencies = nullptr;
        ASSERT_TRUE(library_load_one(&context_.libraries, "render", 0, &dependencies));
        saved_render_ = g_render_api;
        saved_ozk_ = g_ozk_api;
        render_api_bind(&g_render_api, library_find(&context_.libraries, "render"));
        g_ozk_api.ozk_archive_index_directory = index_directory;
        hook<standin_render_reset_fn>("standin_render_reset")();
        hook<standin_render_device_reset_fn>("standin_render_device_reset")();
        hook<standin_render_set_present_interval_fn>("standin_render_set_present_interval")(0.0);
        g_files.clear();
        g_cache.clear();
        g_cache_saves = 0;
        facilitator_ = facilitator_gamecore{};
        ozk_monitor_init(&facilitator_);
        facilitator_.archive = (ozk_archive*)(uintptr_t)0xA2C41BE5ull;
        g_plugin = plugin_log{};
        g_frames = 0;
        g_clock = 1000000;
        g_clock_at_create = -1;
        g_state_registers = false;
        g_state_live = false;
        g_changing = false;
        g_overlaps = 0;
        g_first_notice_heard = false;
        g_tracing = false;
        g_trace.clear();
        g_hold_next = g_held = g_release = false;
        g_view = nullptr;
        gfx_clock_microseconds = test_clock;
        media_gfx_plugin = &g_table;
    }
    void TearDown() override {
        core_context_destroy(&context_);
        facilitator_free_change_callbacks(&facilitator_);
        g_render_api = saved_render_;
        g_ozk_api = saved_ozk_;
        g_core = nullptr;
    }
    template <class F> F* hook(const char* name) {
        void* f = library_find_function(&context_.libraries, "render", name);
        EXPECT_NE(f, nullptr) << name;
        return (F*)f;
    }
    void start() {
        reactor_spawn_worker(&context_, gfx_func, nullptr, "gfx");
        reactor_run_entry(&context_, 0, nullptr);
    }
    bool ended() {
        return testkit::wait_until([&] { return thread_atomic_get(context_.workers_ended) == 1; });
    }
    bool wait_frames(u64 n) {
        return testkit::wait_until([&] { return g_frames.load() >= n; });
    }
    static bus_message message(u32 id) {
        bus_message m{};
        m.message_id = id;
        return m;
    }
    static bus_message with_word(u32 id, const void* word) {
        bus_message m = message(id);
        const u64 w = (u64)(uintptr_t)word;
        std::memcpy(m.payload, &w, 8);
        return m;
    }
    static bus_message resize(u16 w, u16 h) {
        bus_message m = message(0xD5CE0006u);
        std::memcpy(m.payload, &w, 2);
        std::memcpy(m.payload + 2, &h, 2);
        return m;
    }
    void post(const bus_message& m) { message_bus_post(&context_.bus, &m); }
    void post_batch(const std::vector<bus_message>& batch) {
        message_bus_post_range(&context_.bus, batch.data(), batch.data() + batch.size());
    }
    void go() {
        post_batch({with_word(MEDIA_MSG_RENDER_CONTEXT, &render_ctx_word_),
                    with_word(FACILITATOR_MSG_CONFIG, &facilitator_)});
    }
    std::vector<std::string> render_log() {
        std::vector<std::string> out;
        const u64 n = hook<standin_render_log_count_fn>("standin_render_log_count")();
        for (u64 i = 0; i < n; ++i) {
            char text[256];
            hook<standin_render_log_entry_fn>("standin_render_log_entry")(i, text, sizeof(text));
            out.push_back(text);
        }
        return out;
    }
    std::vector<std::string> plugin_calls() {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_plugin.calls;
    }
    // The facilitator's listeners, in registration order, read as the facilitator reads them.
    std::vector<facilitator_change_callback> registrations() {
        std::vector<facilitator_change_callback> out;
        facilitator_change_callback c;
        for (u32 i = 0; facilitator_change_callback_at(&facilitator_, i, &c); ++i)
            out.push_back(c);
        return out;
    }
    // One notice alone, as a refresh delivers it: to every listener, in registration order.
    void notify(u8 phase) {
        for (const facilitator_change_callback& c : registrations())
            c.fn(c.user, phase);
    }
    // One archive change as the host makes it: a refresh of the facilitator (nothing is watched,
    // so it delivers the notice before and the notice after).
    void archive_change() { ozk_monitor_refresh(&facilitator_); }
    u64 pipelines_created() {
        u64 created = 0;
        hook<standin_render_pipeline_stats_fn>("standin_render_pipeline_stats")(&created, nullptr, nullptr);
        return created;
    }
    std::vector<std::string> traced() {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_trace;
    }
    // The render thread's context, around the view its create callback received (its first member).
    static const gfx_thread_context* thread_context() {
        static_assert(offsetof(gfx_thread_context, view) == 0);
        return reinterpret_cast<const gfx_thread_context*>(g_view);
    }
    u64 count_prefix(const std::vector<std::string>& log, const std::string& prefix) {
        u64 n = 0;
        for (const std::string& e : log)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

    core_context context_{};
    render_api saved_render_{};
    ozk_api saved_ozk_{};
    facilitator_gamecore facilitator_{};
    u64 render_ctx_word_ = 0;
};

} // namespace

u8 session_cache_load(const archive_index_entry*, u64 count, const char* kind, const char* name,
                      core_array<u8>* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(count, 0u);
    auto it = g_cache.find(std::string(kind) + "|" + name);
    if (it == g_cache.end()) return false;
    core_array_resize(out, (u32)it->second.size());
    std::memcpy(out->data, it->second.data(), it->second.size());
    return true;
}

u8 session_cache_save(const archive_index_entry*, u64, const char* kind, const char* name, const u8* bytes,
                      u64 size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cache[std::string(kind) + "|" + name].assign(bytes, bytes + size);
    g_cache_saves++;
    return 1;
}

namespace {

TEST_F(RenderThreadTest, QuitBeforeTheConfigurationEndsWithoutDeviceWork) {
    start();
    post(with_word(MEDIA_MSG_RENDER_CONTEXT, &render_ctx_word_));
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());
    const std::vector<std::string> calls = plugin_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "subscribe");
    EXPECT_EQ(count_prefix(render_log(), "register_thread"), 0u);
}

TEST_F(RenderThreadTest, QuitInTheBatchThatCompletesTheStartEndsWithoutSetUpInEitherOrder) {
    const bus_message context = with_word(MEDIA_MSG_RENDER_CONTEXT, &render_ctx_word_);
    const bus_message config = with_word(FACILITATOR_MSG_CONFIG, &facilitator_);
    const bus_message quit = message(CORE_MSG_QUIT);
    const std::vector<std::vector<bus_message>> batches = {
        {context, config, quit}, {quit, context, config}, {context, quit, config}, {config, context, quit}};
    for (u64 i = 0; i < batches.size(); ++i) {
        if (i != 0) {
            core_context_destroy(&context_);
            core_context_init(&context_);
            g_core = &context_;
            context_.entry_library = "ozk";
            context_.entry = no_entry;
            const char* const* dependencies = nullptr;
            ASSERT_TRUE(library_load_one(&context_.libraries, "render", 0, &dependencies));
            render_api_bind(&g_render_api, library_find(&context_.libraries, "render"));
        }
        hook<standin_render_reset_fn>("standin_render_reset")();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_plugin = plugin_log{};
        }
        start();
        post_batch(batches[i]);
        ASSERT_TRUE(ended()) << i;
        EXPECT_EQ(plugin_calls(), std::vector<std::string>{"subscribe"}) << i;
        EXPECT_EQ(count_prefix(render_log(), "register_thread"), 0u) << i;
    }
}

TEST_F(RenderThreadTest, ThreeHundredRecordsGiveThreeHundredHandlesAllDestroyedAtShutDown) {
    std::vector<pipeline_file_entry> first, second;
    for (int i = 0; i < 200; ++i)
        first.push_back(named("first_" + std::to_string(i)));
    for (int i = 0; i < 100; ++i)
        second.push_back(named("second_" + std::to_string(i)));
    // One record with a binding list: its first pair is in use, the other five are empty.
    second[0].bindings.push_back({"per_frame_ubo", 0});
    g_files.push_back({"a.pipeline", 13, pipeline_file(first)});
    g_files.push_back({"b.pipeline", 13, pipeline_file(second)});
    g_files.push_back({"s.shader", 12, {1, 2, 3}});
    start();
    go();
    ASSERT_TRUE(wait_frames(1));
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());

    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_plugin.pipelines_at_create, 300u);
        EXPECT_TRUE(g_plugin.pipelines_non_null);
    }
    u64 created = 0, destroyed = 0, null_pairs = 0;
    hook<standin_render_pipeline_stats_fn>("standin_render_pipeline_stats")(&created, &destroyed,
                                                                            &null_pairs);
    EXPECT_EQ(created, 300u);
    EXPECT_EQ(destroyed, 300u);
    EXPECT_EQ(null_pairs, 300u * 6 - 1); // every pair with count 0 arrived as null
    EXPECT_EQ(hook<standin_render_shader_count_fn>("standin_render_shader_count")(), 1u);

    // Record order, and the shut-down order: wait idle, destroy the state, then the pipelines.
    const std::vector<std::string> log = render_log();
    std::vector<std::string> pipelines;
    for (const std::string& e : log) {
        if (e.rfind("create_pipeline ", 0) == 0) pipelines.push_back(e.substr(16));
    }
    ASSERT_EQ(pipelines.size(), 300u);
    EXPECT_EQ(pipelines[0], "first_0");
    EXPECT_EQ(pipelines[199], "first_199");
    EXPECT_EQ(pipelines[200], "second_0");
    const std::vector<std::string> calls = plugin_calls();
    EXPECT_EQ(calls.back(), "destroy");
    u64 last_wait = 0, first_destroy = 0;
    for (u64 i = 0; i < log.size(); ++i) {
        if (log[i] == "wait_idle") last_wait = i;
        if (first_destroy == 0 && log[i].rfind("destroy_pipeline ", 0) == 0) first_destroy = i;
    }
    EXPECT_LT(last_wait, first_destroy);
}

TEST_F(RenderThreadTest, PipelineCacheMakesARoundTrip) {
    g_files.push_back({"a.pipeline", 13, pipeline_file({named("map"), named("postfx_swapchain")})});
    start();
    go();
    ASSERT_TRUE(wait_frames(1));
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());
    ASSERT_EQ(g_cache.count("gfx|shader/"), 1u);
    const std::vector<u8> saved = g_cache["gfx|shader/"];
    // No cache file at first: an empty cache; then 16 header bytes and one hash per pipeline.
    EXPECT_EQ(saved.size(), 16u + 2 * 8);
    EXPECT_EQ(g_cache_saves, 1u);

    // A second run hands the saved bytes back to the render module and saves the same bytes.
    core_context_destroy(&context_);
    core_context_init(&context_);
    g_core = &context_;
    context_.entry_library = "ozk";
    context_.entry = no_entry;
    const char* const* dependencies = nullptr;
    ASSERT_TRUE(library_load_one(&context_.libraries, "render", 0, &dependencies));
    render_api_bind(&g_render_api, library_find(&context_.libraries, "render"));
    hook<standin_render_reset_fn>("standin_render_reset")();
    hook<standin_render_device_reset_fn>("standin_render_device_reset")();
    hook<standin_render_set_present_interval_fn>("standin_render_set_present_interval")(0.0);
    g_frames = 0;
    start();
    go();
    ASSERT_TRUE(wait_frames(1));
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());
    EXPECT_EQ(hook<standin_render_cache_loaded_size_fn>("standin_render_cache_loaded_size")(), saved.size());
    EXPECT_EQ(g_cache["gfx|shader/"], saved);
    EXPECT_EQ(count_prefix(render_log(), "create_pipeline_cache 32"), 1u);
}

TEST_F(RenderThreadTest, ResizeAndQuitInOneBatchApplyTheResizeThenShutDownWithoutAFrame) {
    start();
    go();
    ASSERT_TRUE(wait_frames(1));
    post_batch({resize(800, 600), message(CORE_MSG_QUIT)});
    ASSERT_TRUE(ended());
    const std::vector<std::string> calls = plugin_calls();
    ASSERT_GE(calls.size(), 2u);
    // The resize is the last message handed on; no frame follows it.
    EXPECT_EQ(calls[calls.size() - 2], "message D5CE0006");
    EXPECT_EQ(calls.back(), "destroy");
    EXPECT_EQ(count_prefix(render_log(), "set_width_height 800 600"), 1u);
}

TEST_F(RenderThreadTest, MessagesHeldBeforeSetUpReachThePlugInFirstInOrder) {
    start();
    bus_message focus = message(0xD5CE0007u);
    focus.payload[0] = 1;
    post_batch({resize(640, 480), focus, message(0x99960005u)}); // the tether group by group
    threadlocal_sleep(20);
    go();
    ASSERT_TRUE(wait_frames(1));
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());
    const std::vector<std::string> calls = plugin_calls();
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(calls[0], "subscribe");
    EXPECT_EQ(calls[1], "setup_device");
    EXPECT_EQ(calls[2], "create");
    EXPECT_EQ(calls[3], "message D5CE0006");
    EXPECT_EQ(calls[4], "message D5CE0007");
    EXPECT_EQ(calls[5], "message 99960005");
    EXPECT_EQ(calls[6], "frame");
    const std::vector<std::string> log = render_log();
    EXPECT_EQ(count_prefix(log, "set_width_height 640 480"), 1u);
    EXPECT_EQ(count_prefix(log, "window_focus_changed 1"), 1u);
}

TEST_F(RenderThreadTest, InjectedClockGivesFixedPointTimeAndCappedFrameTimes) {
    g_clock = 1000000;                               // start time
    g_clock_at_create = 2500000;                     // 1.5 s later, while the state is created
    g_plugin.clock_after_frame = {4500000, 4600000}; // a 2 s stall, then 0.1 s
    start();
    go();
    ASSERT_TRUE(wait_frames(3));
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_GE(g_plugin.frame_times.size(), 3u);
    EXPECT_EQ(g_plugin.frame_times[0], 0x18000);      // 1.5 s
    EXPECT_EQ(g_plugin.frame_seconds[0], 0.1);        // 1.5 s capped
    EXPECT_EQ(g_plugin.frame_seconds[1], 0.1);        // the 2 s stall
    EXPECT_EQ(g_plugin.frame_times[1], 0x38000);      // 3.5 s
    EXPECT_DOUBLE_EQ(g_plugin.frame_seconds[2], 0.1); // 0.1 s as measured
    EXPECT_EQ(g_plugin.frame_times[2], 0x39999);      // 3.6 s: 0.6 * 65536 = 39321.6, truncated
}

TEST_F(RenderThreadTest, ArchiveChangeRecreatesPipelinesKeepsOldHandlesAndEndsWithTheThread) {
    g_files.push_back({"a.pipeline", 13, pipeline_file({named("map"), named("postfx_swapchain")})});
    start();
    go();
    ASSERT_TRUE(wait_frames(1));
    // A state without a refresh of its own (no world): the render thread's two callbacks only.
    const std::vector<facilitator_change_callback> changes = registrations();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].fn, gfx_on_archives_changed);
    EXPECT_EQ(changes[1].fn, gfx_after_archives_changed);
    // While the host reloads, no frame runs.
    notify(1);
    const u64 frozen = g_frames.load();
    threadlocal_sleep(20);
    EXPECT_EQ(g_frames.load(), frozen);
    notify(0);
    ASSERT_TRUE(wait_frames(frozen + 1));
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());

    u64 created = 0, destroyed = 0;
    hook<standin_render_pipeline_stats_fn>("standin_render_pipeline_stats")(&created, &destroyed, nullptr);
    EXPECT_EQ(created, 4u);
    EXPECT_EQ(destroyed, 4u); // the replaced handles too
    EXPECT_EQ(g_cache_saves, 2u);

    // A notice after the thread has ended reaches nothing.
    notify(1);
    notify(0);
    EXPECT_EQ(pipelines_created(), 4u);
    EXPECT_EQ(g_cache_saves, 2u);
}

TEST_F(RenderThreadTest, FramesStayStoppedUntilTheStatesRefreshAfterTheChangeHasRun) {
    g_files.push_back({"a.pipeline", 13, pipeline_file({named("map")})});
    g_state_registers = true;
    start();
    go();
    ASSERT_TRUE(wait_frames(1));
    // The render thread's callback comes before the state's, its closing one after it.
    const std::vector<facilitator_change_callback> changes = registrations();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].fn, gfx_on_archives_changed);
    EXPECT_EQ(changes[1].fn, state_on_archives_changed);
    EXPECT_EQ(changes[2].fn, gfx_after_archives_changed);

    constexpr u32 CHANGES = 20;
    for (u32 i = 0; i < CHANGES; ++i) {
        archive_change();
        EXPECT_FALSE(g_changing.load()) << "the state's refresh did not run in change " << i;
        // Frames go on between changes.
        const u64 now = g_frames.load();
        ASSERT_TRUE(wait_frames(now + 1)) << "frames did not resume after change " << i;
    }
    EXPECT_EQ(g_overlaps.load(), 0u);
    EXPECT_EQ(pipelines_created(), 1u + CHANGES);
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());
    const std::vector<std::string> calls = plugin_calls();
    EXPECT_EQ((u64)std::count(calls.begin(), calls.end(), "refresh"), CHANGES);
    EXPECT_EQ(calls.back(), "destroy");
}

// A frame held open, an archive change delivered from the host's thread: its notice sleeps at the
// render thread's gate and nothing is reloaded. Once the frame ends, the shaders, the pipelines and
// the state's refresh are reloaded, and only then does the next frame open.
TEST_F(RenderThreadTest, AnArchiveChangeDuringAnOpenFrameReloadsOnlyAfterTheFrameEnds) {
    g_files.push_back({"a.pipeline", 13, pipeline_file({named("map")})});
    g_state_registers = true;
    start();
    // However the test ends, no frame stays held.
    struct release_at_end {
        ~release_at_end() { release_frame(); }
    } release_at_end;
    go();
    ASSERT_TRUE(wait_frames(1));
    {
        std::unique_lock<std::mutex> lock(g_hold_mutex);
        g_hold_next = true;
        ASSERT_TRUE(g_hold_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_held; }));
    }
    const gfx_thread_context* context = thread_context();
    const u64 created = pipelines_created();
    g_tracing = true;
    std::atomic<pid_t> notice_thread{0};
    std::atomic<bool> delivered{false};
    std::thread host([&] {
        notice_thread = (pid_t)syscall(SYS_gettid);
        archive_change();
        delivered = true;
    });
    // The notice either sleeps on the gate, or runs through (were frames not kept apart).
    const bool settled = testkit::wait_until([&] {
        const pid_t tid = notice_thread.load();
        return delivered.load() ||
               (tid != 0 && sleeps_on(tid, &context->gate_changed, sizeof(context->gate_changed)));
    });
    EXPECT_TRUE(settled);
    EXPECT_FALSE(delivered.load()) << "the change ran through while a frame was open";
    EXPECT_EQ(traced(), std::vector<std::string>{}) << "reloaded inside the open frame";
    EXPECT_EQ(pipelines_created(), created);

    release_frame();
    host.join();
    EXPECT_EQ(pipelines_created(), created + 1);
    const std::vector<std::string> expected = {"frame closed", "list 12", "list 13", "refresh", "frame open"};
    ASSERT_TRUE(testkit::wait_until([&] { return traced().size() >= expected.size(); }));
    std::vector<std::string> steps = traced();
    steps.resize(std::min(steps.size(), expected.size()));
    EXPECT_EQ(steps, expected);
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());
}

TEST_F(RenderThreadTest, QuitDuringAnArchiveChangeShutsDownOnlyAfterTheStatesRefresh) {
    g_state_registers = true;
    start();
    go();
    ASSERT_TRUE(wait_frames(1));
    notify(1);
    g_changing = true;
    post(message(CORE_MSG_QUIT));
    threadlocal_sleep(20);
    EXPECT_EQ(thread_atomic_get(context_.workers_ended), 0);
    std::vector<std::string> calls = plugin_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy"), 0);
    notify(0);
    ASSERT_TRUE(ended());
    calls = plugin_calls();
    const auto refresh = std::find(calls.begin(), calls.end(), "refresh");
    const auto destroy = std::find(calls.begin(), calls.end(), "destroy");
    EXPECT_LT(refresh, destroy);
    EXPECT_EQ(destroy, calls.end() - 1);
    EXPECT_EQ(g_overlaps.load(), 0u);

    // After teardown the notices reach neither the render thread nor the state.
    notify(1);
    notify(0);
    EXPECT_EQ(plugin_calls(), calls);
    EXPECT_EQ(g_cache_saves, 2u); // set-up and the one change
}

TEST_F(RenderThreadTest, ArchiveChangesBeforeTheStateExistsAndAcrossTheShutDownNeverStall) {
    g_files.push_back({"a.pipeline", 13, pipeline_file({named("map")})});
    g_state_registers = true;
    // A host that changes the archives without pause, from before the set-up to after the end.
    std::atomic<bool> stop{false};
    std::atomic<u64> rounds{0};
    start();
    std::thread host([&] {
        while (!stop.load()) {
            archive_change();
            rounds++;
        }
    });
    go();
    ASSERT_TRUE(wait_frames(3));
    const u64 seen = rounds.load();
    ASSERT_TRUE(testkit::wait_until([&] { return rounds.load() >= seen + 3; }));
    post(message(CORE_MSG_QUIT));
    EXPECT_TRUE(ended());
    const u64 created = pipelines_created();
    const u64 after_end = rounds.load();
    EXPECT_TRUE(testkit::wait_until([&] { return rounds.load() >= after_end + 3; }));
    stop = true;
    host.join();
    EXPECT_EQ(g_overlaps.load(), 0u);
    EXPECT_EQ(pipelines_created(), created); // nothing reached the ended thread
    const std::vector<std::string> calls = plugin_calls();
    EXPECT_EQ(calls.back(), "destroy");
}

// The render stand-in's device side as the presentation relies on it, called through the bound table.
TEST_F(RenderThreadTest, StandInFindsByNameRecordsDescriptorsAndKeepsOldPipelinesValid) {
    render_device* device = g_render_api.render_render_ctx_get_default_device(nullptr);
    EXPECT_EQ(device, g_render_api.render_render_ctx_get_default_device((render_ctx*)&render_ctx_word_));
    render_thread* thread = g_render_api.render_render_device_register_thread(device);

    // Samplers by the hash of their name; passes by name in registration order.
    render_sampler_desc description{};
    std::strcpy(description.name, "linear_clamp");
    const u64 linear = g_render_api.render_render_device_create_sampler(device, &description);
    EXPECT_EQ(g_render_api.render_render_device_get_sampler(device, km_hash("linear_clamp", 12)), linear);
    EXPECT_EQ(g_render_api.render_render_device_get_sampler(device, km_hash("nearest", 7)), 0u);
    renderpass_descriptor passes[3] = {};
    std::strcpy(passes[0].name, "transfer");
    std::strcpy(passes[1].name, "compute");
    std::strcpy(passes[2].name, "world");
    g_render_api.render_render_device_register_renderpass(device, passes, 3);
    EXPECT_EQ(g_render_api.render_render_device_get_renderpass_index(device, "world"), 2u);
    EXPECT_EQ(g_render_api.render_render_device_get_renderpass_index(device, "nowhere"), 0xFFFFFFFFu);

    // A pipeline from a record: name from bytes 0..63, bindings from the first pair; the same
    // record again gives a second pipeline and leaves the first valid.
    const std::vector<u8> file =
        pipeline_file({{"map", {{"per_frame_ubo", 0}, {"linear_clamp", 1, 0, 0, 1}}}});
    core_array<pipeline_record> records{};
    ASSERT_TRUE(gfx_read_pipeline_file(file.data(), file.size(), &records));
    render_pipeline* first = g_render_api.render_render_thread_create_pipeline(thread, &records.data[0]);
    render_pipeline* again = g_render_api.render_render_thread_create_pipeline(thread, &records.data[0]);
    array_free(&records);
    EXPECT_NE(first, again);
    EXPECT_EQ(g_render_api.render_pipeline_get_name_hash(first), km_hash("map", 3));
    render_pipeline_properties properties;
    g_render_api.render_pipeline_get_properties(first, &properties);
    ASSERT_EQ(properties.counts[0], 2u);
    EXPECT_STREQ(properties.bindings[0][1].name, "linear_clamp");
    EXPECT_EQ(properties.bindings[0][1].sampler, 1);
    for (u32 a = 1; a < 8; ++a)
        EXPECT_EQ(properties.counts[a], 0u);
    auto get_pipeline =
        (render_pipeline * (*)(render_thread*, u64)) g_render_api.render_render_thread_get_pipeline;
    EXPECT_EQ(get_pipeline(thread, km_hash("map", 3)), again);
    g_render_api.render_render_thread_destroy_pipeline(thread, again);
    EXPECT_EQ(get_pipeline(thread, km_hash("map", 3)), first);
    EXPECT_EQ(get_pipeline(thread, km_hash("absent", 6)), nullptr);

    // Descriptor writes are recorded whole.
    render_binding_write writes[2] = {};
    writes[0].buffer = 0xB1;
    writes[1].sampler = linear;
    writes[1].binding = 1;
    const u64 descriptor = g_render_api.render_render_thread_create_descriptor(thread, first, 0, writes, 2);
    g_render_api.render_render_thread_update_descriptor(thread, descriptor, first, 0, writes + 1, 1);
    ASSERT_EQ(hook<standin_render_descriptor_call_count_fn>("standin_render_descriptor_call_count")(), 2u);
    standin_descriptor_call call{};
    render_binding_write got[4] = {};
    hook<standin_render_descriptor_call_fn>("standin_render_descriptor_call")(1, &call, got, 4);
    EXPECT_EQ(call.update, 1);
    EXPECT_EQ(call.descriptor, descriptor);
    EXPECT_EQ(call.pipeline_hash, km_hash("map", 3));
    EXPECT_EQ(call.write_count, 1u);
    EXPECT_EQ(got[0].sampler, linear);
    EXPECT_EQ(got[0].binding, 1u);

    // Statistics report the size last set.
    g_render_api.render_render_device_set_width_height(device, 1024, 576);
    render_statistics statistics;
    g_render_api.render_render_device_get_statistics(device, &statistics);
    EXPECT_EQ(statistics.window_width, 1024u);
    EXPECT_EQ(statistics.window_height, 576u);

    // The cache: a header and the sorted hashes of the pipelines seen; the same bytes again after
    // a round trip through create.
    g_render_api.render_render_device_create_pipeline_cache(device, nullptr, 0);
    ASSERT_TRUE(gfx_read_pipeline_file(file.data(), file.size(), &records));
    g_render_api.render_render_thread_create_pipeline(thread, &records.data[0]);
    array_free(&records);
    const u32 size = g_render_api.render_render_device_get_pipeline_cache(device, nullptr, 0);
    EXPECT_EQ(size, 16u + 8u); // one pipeline name seen
    std::vector<u8> bytes(size);
    g_render_api.render_render_device_get_pipeline_cache(device, bytes.data(), size);
    g_render_api.render_render_device_create_pipeline_cache(device, bytes.data(), size);
    std::vector<u8> again_bytes(size);
    EXPECT_EQ(g_render_api.render_render_device_get_pipeline_cache(device, nullptr, 0), size);
    g_render_api.render_render_device_get_pipeline_cache(device, again_bytes.data(), size);
    EXPECT_EQ(again_bytes, bytes);

    // Present paces: three presents 10 ms apart take at least 20 ms.
    hook<standin_render_set_present_interval_fn>("standin_render_set_present_interval")(0.010);
    const i64 t0 = chrono_now_microsecond_diff_global_start_time();
    for (int i = 0; i < 3; ++i)
        g_render_api.render_render_device_present(device);
    EXPECT_GE(chrono_now_microsecond_diff_global_start_time() - t0, 20000);
}

} // namespace
