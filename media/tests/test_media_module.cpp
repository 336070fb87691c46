// Module start-up, the window loop and the crash dialog on real threads of a test core context:
// a runner thread plays the process's main thread (start-up, then the entry call), two stub
// workers stand for "gfx" and "audio", the window stand-in is loaded and bound as playfront binds
// it, and the test thread plays the game and the render thread on the bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "api/outside_api.h"
#include "core/tests/support/testkit.h"
#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "km_sys/assertion.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "km_sys/replace/replace_progress.h"
#include "km_sys/thread.h"
#include "media/media_module.h"
#include "standin/window/window_hooks.h"

namespace {

constexpr u32 MSG_CONFIG = 0x0F3F0001u;
constexpr u32 MSG_RENDER_CONTEXT = 0x04830001u;
constexpr u32 MSG_GFX_DONE = 0x04830003u;
constexpr u32 MSG_SET_CURSOR = 0x04830004u;

// ---- the presentation plug-in and the two workers, as stubs ----
void stub_subscribe(mailbox*) {}
std::atomic<int> g_quits_seen{0};
std::mutex g_names_mutex;
std::vector<std::string> g_worker_names;

u32 stub_worker(const char* name) {
    mailbox* box = message_bus_get_mailbox(&g_core->bus);
    {
        std::lock_guard<std::mutex> lock(g_names_mutex);
        g_worker_names.push_back(name);
    }
    reactor_worker_wait_start(g_core);
    core_array<bus_message> batch{};
    bool quit = false;
    while (!quit) {
        mailbox_wait(box, &batch, BUS_WAIT_FOREVER);
        for (u32 i = 0; i < batch.count; ++i)
            if (batch.data[i].message_id == CORE_MSG_QUIT) quit = true;
    }
    g_quits_seen++;
    array_free(&batch);
    return 0;
}

// ---- render and localization, as recording stubs ----
std::mutex g_calls_mutex;
std::vector<std::string> g_calls;
render_ctx_create_record g_render_record{};
bool g_render_fails = false;
u64 g_contexts_destroyed_when_render_destroyed = ~0ull;
standin_window_get_summary_fn* g_summary = nullptr;

void note(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    g_calls.push_back(call);
}

render_ctx* render_create(const render_ctx_create_record* record) {
    note("render_ctx_create");
    g_render_record = *record;
    return g_render_fails ? nullptr : (render_ctx*)0x5EED0001;
}
void render_destroy(render_ctx* context) {
    note(context == (render_ctx*)0x5EED0001 ? "render_ctx_destroy" : "render_ctx_destroy ?");
    standin_window_summary s{};
    g_summary(&s);
    g_contexts_destroyed_when_render_destroyed = s.contexts_destroyed;
}
const char* localize(localization_manager* manager, const char* key) {
    if (manager == (localization_manager*)0x10CA1 && std::strcmp(key, "GAME_TITLE") == 0)
        return "Orefall Test";
    return "?";
}

// ---- printed errors ----
std::mutex g_print_mutex;
std::string g_printed;
void capture(void*, const char* text, u64 length, bool) {
    std::lock_guard<std::mutex> lock(g_print_mutex);
    g_printed.append(text, length);
}
std::string printed() {
    std::lock_guard<std::mutex> lock(g_print_mutex);
    return g_printed;
}

i32 no_entry(i32, char**) {
    return 0;
}

// The facilitator object: archive handle first, localization manager at byte 104.
struct facilitator_object {
    u64 words[15] = {};
};

class MediaModuleTest : public testing::Test {
  protected:
    void SetUp() override {
        static char program[] = "test_media_module";
        static char* argv[] = {program, nullptr};
        sys_set_argc_argv(1, argv);
        core_context_init(&context_);
        g_core = &context_;
        context_.entry = no_entry;
        const char* const* dependencies = nullptr;
        ASSERT_TRUE(library_load_one(&context_.libraries, "window", 0, &dependencies));
        saved_window_ = g_window_api;
        saved_render_ = g_render_api;
        saved_localization_ = g_localization_api;
        window_api_bind(&g_window_api, library_find(&context_.libraries, "window"));
        g_render_api.render_render_ctx_create = render_create;
        g_render_api.render_render_ctx_destroy = render_destroy;
        g_localization_api.localization_localization_manager_localize_no_params = localize;
        g_summary = hook<standin_window_get_summary_fn>("standin_window_get_summary");
        hook<standin_window_reset_fn>("standin_window_reset")();
        g_calls.clear();
        g_render_fails = false;
        g_contexts_destroyed_when_render_destroyed = ~0ull;
        g_quits_seen = 0;
        g_worker_names.clear();
        g_printed.clear();
        sys_printf_add_callback(capture, nullptr);

        object_.words[0] = 0xA2C41BE5ull;
        object_.words[13] = 0x10CA1;
        // The test thread hears what the window loop sends on.
        box_ = message_bus_get_mailbox(&context_.bus);
        bus_message templates[2] = {};
        templates[0].message_id = MSG_RENDER_CONTEXT;
        templates[1].message_id = 0xD5CE0003u;
        mailbox_subscribe_range(box_, templates, templates + 2, BUS_MATCH_ID);
    }
    void TearDown() override {
        if (runner_.joinable()) {
            post(message(MSG_GFX_DONE));
            runner_.join();
        }
        post(message(CORE_MSG_QUIT));
        sys_assert_remove_callback(media_crash_dialog, nullptr);
        array_free(&batch_);
        core_context_destroy(&context_);
        // The print sinks are not guarded against printing threads: changed only once they ended.
        sys_printf_remove_callback(capture);
        g_window_api = saved_window_;
        g_render_api = saved_render_;
        g_localization_api = saved_localization_;
        for (const char* name : {"media-width", "media-height", "media-x", "media-y", "media-fullscreen"})
            clear_option(name);
        g_core = nullptr;
    }
    template <class F> F* hook(const char* name) {
        void* f = library_find_function(&context_.libraries, "window", name);
        EXPECT_NE(f, nullptr) << name;
        return (F*)f;
    }
    static void set_option(const char* name, const char* value) {
        command_option_handle h;
        ASSERT_NE(command_option_find(&h, name), nullptr) << name;
        command_option_values_release(command_option_set_values_cstr(&h, &value, 1));
    }
    static void clear_option(const char* name) {
        command_option_handle h;
        if (command_option_find(&h, name) != nullptr)
            command_option_values_release(command_option_take_values(&h));
    }

    // Starts the main thread's part: module start-up, then the entry call once the workers wait.
    void start() {
        std::atomic<bool> ready{false};
        runner_ = std::thread([this, &ready] {
            gfx_plugin plugin{};
            plugin.subscribe = stub_subscribe;
            media_init(&plugin, 0, 0, &dependencies_);
            ready = true;
            exit_code_ = reactor_run_entry(&context_, 0, nullptr);
        });
        while (!ready)
            threadlocal_sleep(1);
    }
    // Waits for the window loop to return; false when it did not within 5 s.
    bool finished() {
        for (int i = 0; i < 5000 && !returned(); ++i)
            threadlocal_sleep(1);
        if (!returned()) return false;
        runner_.join();
        return true;
    }
    bool returned() const { return exit_code_.load() != NOT_RETURNED; }
    // Waits until the test thread has received a message with this id.
    bool received(u32 id) {
        for (int i = 0; i < 5000; ++i) {
            mailbox_wait(box_, &batch_, 1);
            for (u32 k = 0; k < batch_.count; ++k) {
                heard_.push_back(batch_.data[k]);
                if (batch_.data[k].message_id == id) return true;
            }
        }
        return false;
    }
    standin_window_summary summary() {
        standin_window_summary s{};
        g_summary(&s);
        return s;
    }
    std::vector<std::string> cursors() {
        std::vector<std::string> out;
        char name[256];
        for (u64 i = 0; hook<standin_window_cursor_fn>("standin_window_cursor")(i, name, sizeof(name)); ++i)
            out.push_back(name);
        return out;
    }
    // Joins the module's workers, which end at a quit, for a death test the end guard ends: a thread
    // sanitizer would name a worker that ended and was never joined when the process ends.
    bool join_workers() {
        for (u32 i = 0; i < context_.workers.count; ++i) {
            thread_thread* worker = context_.workers.data[i];
            if (worker != nullptr &&
                !testkit::wait_until([&] { return thread_thread_try_join(worker, nullptr); }, 60000))
                return false;
            context_.workers.data[i] = nullptr;
        }
        return true;
    }
    bool quits_reach_workers() {
        for (int i = 0; i < 5000 && g_quits_seen.load() < 2; ++i)
            threadlocal_sleep(1);
        return g_quits_seen.load() == 2;
    }

    static bus_message message(u32 id) {
        bus_message m{};
        m.message_id = id;
        return m;
    }
    bus_message config(void* object) {
        bus_message m = message(MSG_CONFIG);
        const u64 words[3] = {(u64)(uintptr_t)object, 0x1111222233334444ull, 0x5555666677778888ull};
        std::memcpy(m.payload, words, sizeof(words));
        const u32 value = 0xC0FFEEu;
        std::memcpy(m.payload + 24, &value, 4);
        return m;
    }
    bus_message cursor(const char* name) {
        bus_message m = message(MSG_SET_CURSOR);
        std::memcpy(m.payload, name, std::strlen(name));
        return m;
    }
    void post(const bus_message& m) { message_bus_post(&context_.bus, &m); }
    void post_batch(const std::vector<bus_message>& batch) {
        message_bus_post_range(&context_.bus, batch.data(), batch.data() + batch.size());
    }

    static constexpr i32 NOT_RETURNED = -12345;
    core_context context_{};
    window_api saved_window_{};
    render_api saved_render_{};
    localization_api saved_localization_{};
    facilitator_object object_;
    std::thread runner_;
    std::atomic<i32> exit_code_{NOT_RETURNED};
    const char* const* dependencies_ = nullptr;
    mailbox* box_ = nullptr;
    core_array<bus_message> batch_{};
    std::vector<bus_message> heard_;
};

} // namespace

// Stubs of the two thread bodies that start-up starts.
const gfx_plugin* media_gfx_plugin = nullptr;
u32 gfx_func(void*) {
    return stub_worker("gfx");
}
u32 audio_func(void*) {
    return stub_worker("audio");
}

namespace {

TEST_F(MediaModuleTest, StartUpNamesTheModulesAndStartsBothThreads) {
    start();
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(finished());
    EXPECT_EQ(context_.entry, media_main);
    ASSERT_NE(media_gfx_plugin, nullptr);
    EXPECT_EQ(media_gfx_plugin->subscribe, stub_subscribe);
    std::vector<std::string> names;
    for (const char* const* d = dependencies_; *d != nullptr; ++d)
        names.push_back(*d);
    EXPECT_EQ(names, (std::vector<std::string>{"window", "render", "entity", "ui", "texture", "audio", "font",
                                               "image"}));
    std::vector<std::string> workers = g_worker_names;
    std::sort(workers.begin(), workers.end());
    EXPECT_EQ(workers, (std::vector<std::string>{"audio", "gfx"}));
}

// A quit or a finished render thread before the configuration, or in its batch in either order:
// the run ends with 0 and no window exists.
TEST_F(MediaModuleTest, QuitBeforeOrWithTheConfigurationOpensNoWindow) {
    const std::vector<std::vector<u32>> batches = {{CORE_MSG_QUIT},
                                                   {MSG_CONFIG, CORE_MSG_QUIT},
                                                   {CORE_MSG_QUIT, MSG_CONFIG},
                                                   {MSG_CONFIG, MSG_GFX_DONE}};
    for (const std::vector<u32>& ids : batches) {
        TearDown();
        SetUp();
        start();
        std::vector<bus_message> batch;
        for (u32 id : ids)
            batch.push_back(id == MSG_CONFIG ? config(&object_) : message(id));
        post_batch(batch);
        ASSERT_TRUE(finished());
        EXPECT_EQ(exit_code_.load(), 0);
        const standin_window_summary s = summary();
        EXPECT_EQ(s.contexts_created, 0u) << ids.size() << " " << std::hex << ids[0];
        EXPECT_EQ(s.windows_created, 0u);
        EXPECT_TRUE(g_calls.empty());
    }
}

TEST_F(MediaModuleTest, AConfigurationWithoutAFacilitatorKeepsWaiting) {
    start();
    post(config(nullptr));
    threadlocal_sleep(20);
    EXPECT_FALSE(returned());
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(finished());
    EXPECT_EQ(summary().contexts_created, 0u);
}

TEST_F(MediaModuleTest, OpensTheWindowAndTheRenderContextThenPumpsUntilTheRenderThreadIsDone) {
    start();
    post(config(&object_));
    ASSERT_TRUE(received(MSG_RENDER_CONTEXT));
    u64 handed = 0;
    std::memcpy(&handed, heard_.back().payload, 8);
    EXPECT_EQ(handed, 0x5EED0001u);

    standin_window_summary s = summary();
    EXPECT_EQ(s.contexts_created, 1u);
    EXPECT_EQ(s.last_archive, 0xA2C41BE5u);
    EXPECT_STREQ(s.title, "Orefall Test");
    EXPECT_EQ(s.mode, 2u);
    EXPECT_EQ(s.centred, 1);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(s.width, 1280u);
    EXPECT_EQ(s.height, 1024u);

    const render_ctx_create_record& r = g_render_record;
    EXPECT_EQ(r.width, 1280u);
    EXPECT_EQ(r.height, 1024u);
    EXPECT_EQ(r.reserved_minus_one, -1);
    EXPECT_EQ(r.config_word_1, 0x1111222233334444ull);
    EXPECT_EQ(r.config_value, 0xC0FFEEu);
    EXPECT_EQ(r.reserved_zero, 0u);
    EXPECT_STREQ(r.engine_name, "Kilnmark");
    EXPECT_EQ(r.engine_version, 0x400000u);
    EXPECT_EQ(r.config_word_2, 0x5555666677778888ull);
    ASSERT_NE(r.window, nullptr);
    const window_native native = g_window_api.window_window_get_native(r.window);
    EXPECT_EQ(std::memcmp(&native, &r.native_window, sizeof(native)), 0);

    // Injected window input reaches the bus through the pump; quits and repeated configurations
    // are dropped while it runs.
    bus_message key = message(0xD5CE0003u);
    key.payload[0] = 54;
    hook<standin_window_inject_fn>("standin_window_inject")(&key);
    post(message(CORE_MSG_QUIT));
    post(config(&object_));
    ASSERT_TRUE(received(0xD5CE0003u));
    EXPECT_EQ(heard_.back().payload[0], 54);
    post(cursor("build"));
    for (int i = 0; i < 5000 && cursors().size() < 2; ++i)
        threadlocal_sleep(1);
    EXPECT_FALSE(returned());

    // The render thread finishes; a cursor change behind it in the same batch is not applied.
    post_batch({message(MSG_GFX_DONE), cursor("late")});
    ASSERT_TRUE(finished());
    EXPECT_EQ(exit_code_.load(), 0);
    EXPECT_EQ(cursors(), (std::vector<std::string>{"hand", "build"}));
    s = summary();
    EXPECT_EQ(s.windows_closed, 1u);
    EXPECT_EQ(s.contexts_destroyed, 1u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"render_ctx_create", "render_ctx_destroy"}));
    EXPECT_EQ(g_contexts_destroyed_when_render_destroyed, 0u); // the render context goes first
}

// A module that ends the run as a failure says so in its quit's exit code, which the window loop
// returns once the render thread is done: the first code that is not 0, whatever quits follow.
TEST_F(MediaModuleTest, TheExitCodeAQuitCarriesIsTheRunsExitCode) {
    const auto quit = [](i32 code) {
        bus_message m = message(CORE_MSG_QUIT);
        std::memcpy(m.payload, &code, sizeof(code));
        return m;
    };
    struct row {
        const char* what;
        std::vector<i32> codes; // the quits, in order
        bool before_configuration;
        i32 exit_code;
    };
    const row rows[] = {
        {"a plain quit", {0}, false, 0},
        {"a failure's quit", {3}, false, 3},
        {"a plain quit after a failure's", {3, 0}, false, 3},
        {"a failure's quit after a plain one", {0, 3}, false, 3},
        {"two failures", {3, 7}, false, 3},
        {"a failure's quit before the configuration", {3}, true, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        start();
        if (!r.before_configuration) {
            post(config(&object_));
            ASSERT_TRUE(received(MSG_RENDER_CONTEXT));
        }
        for (const i32 code : r.codes)
            post(quit(code));
        if (!r.before_configuration) post(message(MSG_GFX_DONE));
        ASSERT_TRUE(finished());
        EXPECT_EQ(exit_code_.load(), r.exit_code);
    }
}

// The shut-down's bound of the give-up's death test.
constexpr u32 GIVE_UP_BOUND_MS = 300;

// Holds the thread that prints the give-up, as a standard error nobody reads or a log's lock held for
// good would: for the one more bound the end may take, with room for a busy, sanitized machine.
void print_that_never_returns(void*, const char* text, u64, bool) {
    if (std::strstr(text, "did not stop within") == nullptr) return;
    threadlocal_sleep(GIVE_UP_BOUND_MS + 5000); // then the end was not bounded
    _exit(107);
}

// A render thread that does not stop after a quit holds the run only for the shut-down's bound: the
// window loop then gives up, sets down how long it waited for the shut-down's rest, leaves the render
// context to the thread and names it. From then on the process ends with the quit's exit code within
// one more bound, though the print of that line never returns.
TEST_F(MediaModuleTest, ARenderThreadThatDoesNotStopAfterAQuitHoldsTheRunOnlyForTheBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr u32 BOUND_MS = GIVE_UP_BOUND_MS;
    EXPECT_EXIT(
        {
            reactor_set_wait_limits(&context_, 10000, BOUND_MS);
            sys_printf_add_callback(print_that_never_returns, nullptr);
            start();
            post(config(&object_));
            if (!received(MSG_RENDER_CONTEXT)) _exit(100);
            threadlocal_sleep(BOUND_MS * 2); // before the quit nothing is bounded
            if (returned()) _exit(101);
            bus_message quit = message(CORE_MSG_QUIT);
            const i32 code = 3;
            std::memcpy(quit.payload, &code, sizeof(code));
            const auto posted = std::chrono::steady_clock::now();
            post(quit);
            for (int i = 0; printed().find("the run ends with exit code 3") == std::string::npos; ++i) {
                if (i == 60000) _exit(106);
                threadlocal_sleep(1);
            }
            const auto took = std::chrono::steady_clock::now() - posted;
            // The bound counts whole milliseconds.
            if (took < std::chrono::milliseconds(BOUND_MS - 2)) _exit(102);
            if (printed().find("media: the render thread 'gfx' did not stop within") == std::string::npos)
                _exit(103);
            if (context_.shutdown_waited_ms < BOUND_MS) _exit(104);
            if (g_calls != std::vector<std::string>{"render_ctx_create"}) _exit(105); // the context is left
            // The module's workers end at the quit, though the render thread never says it is done.
            if (!join_workers()) _exit(109);
            std::fprintf(stderr, "the loop gave up\n");
            threadlocal_sleep(BOUND_MS + 5000);
            _exit(108);
        },
        testing::ExitedWithCode(3), "the loop gave up");
}

// A render thread that stops after the window loop's wait went past the bound for a file still being
// written: the loop ends as usual, and hands on the time it waited, so the shut-down's next wait
// goes on from there rather than from nothing while the end guard counts from the loop's last look.
TEST_F(MediaModuleTest, ALoopThatEndsPastTheBoundHandsOnTheTimeItWaited) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr u32 BOUND_MS = GIVE_UP_BOUND_MS;
    EXPECT_EXIT(
        {
            reactor_set_wait_limits(&context_, 10000, BOUND_MS);
            start();
            post(config(&object_));
            if (!received(MSG_RENDER_CONTEXT)) _exit(100);
            // A write in flight whose bytes keep moving, as the render thread's screenshot would.
            constexpr int WRITE = 1000;
            km_replace_progress_begin(WRITE, "shot.png");
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                while (!stop) {
                    km_replace_progress_moved(WRITE);
                    threadlocal_sleep(20);
                }
            });
            bus_message quit = message(CORE_MSG_QUIT);
            const i32 code = 3;
            std::memcpy(quit.payload, &code, sizeof(code));
            post(quit);
            const bool waits = testkit::wait_until(
                [] { return printed().find("'shot.png' is still being written") != std::string::npos; });
            post(message(MSG_GFX_DONE));
            const bool ended = finished();
            stop = true;
            writer.join();
            km_replace_progress_end(WRITE);
            if (!waits) _exit(101);
            if (!ended || exit_code_.load() != 3) _exit(102);
            if (context_.shutdown_waited_ms < BOUND_MS) _exit(103);
            if (!join_workers()) _exit(105);
            std::fprintf(stderr, "the loop ended past the bound\n");
            // The end is bounded since the loop's look past the bound: one more bound, and no write.
            threadlocal_sleep(BOUND_MS + 5000);
            _exit(104);
        },
        testing::ExitedWithCode(3), "the loop ended past the bound");
}

// A cursor message whose name fills the payload without a terminator is cut at the payload.
TEST_F(MediaModuleTest, CursorNameIsBoundedToItsPayload) {
    start();
    post(config(&object_));
    ASSERT_TRUE(received(MSG_RENDER_CONTEXT));
    bus_message full = message(MSG_SET_CURSOR);
    std::memset(full.payload, 'c', sizeof(full.payload));
    post(full);
    for (int i = 0; i < 5000 && cursors().size() < 2; ++i)
        threadlocal_sleep(1);
    post(message(MSG_GFX_DONE));
    ASSERT_TRUE(finished());
    const std::vector<std::string> names = cursors();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], std::string(128, 'c'));
}

// Window context, window or render context not made: a message, a quit for every thread and a
// non-zero exit code; what was made is closed again.
TEST_F(MediaModuleTest, FailedCreationQuitsEveryThreadWithAnErrorCode) {
    struct row {
        const char* what;
        int fail; // 0 window context, 1 window, 2 render context
    };
    const row rows[] = {{"window context", 0}, {"window", 1}, {"render context", 2}};
    for (const row& r : rows) {
        TearDown();
        SetUp();
        if (r.fail < 2) hook<standin_window_fail_next_fn>("standin_window_fail_next")((u32)r.fail);
        g_render_fails = r.fail == 2;
        start();
        post(config(&object_));
        ASSERT_TRUE(finished()) << r.what;
        EXPECT_NE(exit_code_.load(), 0) << r.what;
        EXPECT_TRUE(quits_reach_workers()) << r.what;
        EXPECT_NE(printed().find(std::string("could not create the ") + r.what), std::string::npos)
            << printed();
        const standin_window_summary s = summary();
        EXPECT_EQ(s.contexts_destroyed, s.contexts_created) << r.what;
        EXPECT_EQ(s.windows_closed, s.windows_created) << r.what;
        EXPECT_EQ(g_calls.size(), r.fail == 2 ? 1u : 0u) << r.what; // no render context to destroy
        // Nothing was handed to the render thread.
        mailbox_poll(box_, &batch_);
        for (u32 i = 0; i < batch_.count; ++i)
            EXPECT_NE(batch_.data[i].message_id, MSG_RENDER_CONTEXT);
    }
}

TEST_F(MediaModuleTest, WindowOptions) {
    struct row {
        std::vector<std::pair<const char*, const char*>> options;
        u32 mode;
        u8 centred;
        i64 x, y;
        u64 width, height;
        bool reported;
    };
    const row rows[] = {
        {{}, 2, 1, 0, 0, 1280, 1024, false},
        {{{"media-fullscreen", "windowed"}}, 0, 1, 0, 0, 1280, 1024, false},
        {{{"media-fullscreen", "fullscreen"}}, 1, 1, 0, 0, 1280, 1024, false},
        {{{"media-fullscreen", "borderless"}}, 2, 1, 0, 0, 1280, 1024, false},
        {{{"media-fullscreen", "Windowed"}}, 2, 1, 0, 0, 1280, 1024, false},
        {{{"media-y", "40"}}, 2, 0, 0, 40, 1280, 1024, false},
        {{{"media-x", "-20"}, {"media-y", "7"}}, 2, 0, -20, 7, 1280, 1024, false},
        {{{"media-width", "800"}, {"media-height", "600"}}, 2, 1, 0, 0, 800, 600, false},
        {{{"media-width", "1"}, {"media-height", "65535"}}, 2, 1, 0, 0, 1, 65535, false},
        {{{"media-width", "0"}}, 2, 1, 0, 0, 1280, 1024, true},
        {{{"media-height", "65536"}}, 2, 1, 0, 0, 1280, 1024, true},
        {{{"media-width", "4294967297"}}, 2, 1, 0, 0, 1280, 1024, true},
        // Texts that are no number read as not given (the parse reports them): the defaults hold,
        // the window stays centred, and this reader says nothing more.
        {{{"media-width", "-5"}}, 2, 1, 0, 0, 1280, 1024, false},
        {{{"media-height", "tall"}}, 2, 1, 0, 0, 1280, 1024, false},
        {{{"media-width", "800px"}}, 2, 1, 0, 0, 1280, 1024, false},
        {{{"media-x", "abc"}}, 2, 1, 0, 0, 1280, 1024, false},
        {{{"media-y", ""}}, 2, 1, 0, 0, 1280, 1024, false},
        {{{"media-x", "12abc"}, {"media-y", "7"}}, 2, 0, 0, 7, 1280, 1024, false},
    };
    for (const row& r : rows) {
        for (const char* name : {"media-width", "media-height", "media-x", "media-y", "media-fullscreen"})
            clear_option(name);
        for (const auto& o : r.options)
            set_option(o.first, o.second);
        g_printed.clear();
        media_window_settings s{};
        media_read_window_settings(&s);
        const std::string what =
            r.options.empty() ? "none" : std::string(r.options[0].first) + "=" + r.options[0].second;
        EXPECT_EQ(s.mode, r.mode) << what;
        EXPECT_EQ(s.centred, r.centred) << what;
        EXPECT_EQ(s.x, r.x) << what;
        EXPECT_EQ(s.y, r.y) << what;
        EXPECT_EQ(s.width, r.width) << what;
        EXPECT_EQ(s.height, r.height) << what;
        EXPECT_EQ(printed().find("not a size") != std::string::npos, r.reported) << what << ": " << printed();
        // The report names the size that is kept.
        if (r.reported) {
            const char* kept =
                std::string(r.options[0].first) == "media-width" ? "; using 1280\n" : "; using 1024\n";
            EXPECT_NE(printed().find(kept), std::string::npos) << what << ": " << printed();
        }
    }
}

TEST_F(MediaModuleTest, WindowSizeOptionsReachTheWindowAndTheRenderContext) {
    set_option("media-width", "640");
    set_option("media-height", "480");
    set_option("media-fullscreen", "windowed");
    set_option("media-x", "12");
    start();
    post(config(&object_));
    ASSERT_TRUE(received(MSG_RENDER_CONTEXT));
    const standin_window_summary s = summary();
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 480u);
    EXPECT_EQ(s.mode, 0u);
    EXPECT_EQ(s.centred, 0);
    EXPECT_EQ(s.x, 12);
    EXPECT_EQ(g_render_record.width, 640u);
    EXPECT_EQ(g_render_record.height, 480u);
}

// ---- the crash dialog ----

TEST(MediaCrashText, FormatsTheReportAndKeepsTheClosingFence) {
    char caption[MEDIA_CRASH_CAPTION_SIZE];
    char text[MEDIA_CRASH_TEXT_SIZE];
    media_crash_format(caption, text, "count == 2", "media/audio.cpp", 42, "stack here");
    EXPECT_STREQ(caption, "orfl: The game has crashed.");
    const std::string t = text;
    EXPECT_EQ(
        t.rfind("```Error: stack here\n\nAssertion failed: count == 2\n\nFile: media/audio.cpp\nLine: 42\n\n",
                0),
        0u)
        << t;
    EXPECT_NE(t.find("please press CTRL+C to copy this text, then send it to "), std::string::npos);
    ASSERT_GE(t.size(), 7u);
    EXPECT_EQ(t.substr(t.size() - 7), "> ```\n\n");

    media_crash_format(caption, text, "c", "f", 1, nullptr);
    EXPECT_EQ(std::string(text).rfind("```Error: <unspecified>\n\n", 0), 0u);

    // A report too long for the buffer: 4094 characters, the last three the fence.
    const std::string long_report(6000, 'r');
    media_crash_format(caption, text, "c", "f", 1, long_report.c_str());
    const std::string cut = text;
    EXPECT_EQ(cut.size(), 4094u);
    EXPECT_EQ(cut.substr(4091), "```");
    EXPECT_EQ(cut.substr(4081, 10), std::string(10, 'r'));
}

TEST_F(MediaModuleTest, CrashDialogShowsOnceAcrossThreads) {
    media_crash_dialog_rearm();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { media_crash_dialog(nullptr, "x", "file.cpp", 7, "report"); });
    for (std::thread& t : threads)
        t.join();
    media_crash_dialog(nullptr, "y", "file.cpp", 8, nullptr);
    EXPECT_EQ(summary().message_boxes, 1u);
    char caption[256];
    std::vector<char> text(8192);
    ASSERT_TRUE(hook<standin_window_message_box_fn>("standin_window_message_box")(0, caption, sizeof(caption),
                                                                                  text.data(), text.size()));
    EXPECT_STREQ(caption, "orfl: The game has crashed.");
    EXPECT_NE(std::string(text.data()).find("Assertion failed: x"), std::string::npos);
}

TEST_F(MediaModuleTest, CrashDialogBeforeTheWindowModuleIsBoundPrints) {
    media_crash_dialog_rearm();
    g_window_api.window_show_message_box = nullptr;
    media_crash_dialog(nullptr, "ptr != nullptr", "boot.cpp", 3, "early");
    media_crash_dialog(nullptr, "second", "boot.cpp", 4, "again");
    const std::string out = printed();
    EXPECT_NE(out.find("orfl: The game has crashed."), std::string::npos) << out;
    EXPECT_NE(out.find("Assertion failed: ptr != nullptr"), std::string::npos);
    EXPECT_EQ(out.find("second"), std::string::npos);
    EXPECT_EQ(summary().message_boxes, 0u);
    media_crash_dialog_rearm();
}

// ---- the window stand-in itself ----

TEST_F(MediaModuleTest, StandInIdleDeliversInjectedMessagesUntilTheWindowCloses) {
    const window_ctx_create_record record{7};
    window_ctx* context = g_window_api.window_window_ctx_create(&record);
    const window_create_record create{"t", 0, 1, 0, 0, 10, 10};
    window_handle* window = g_window_api.window_window_create(context, &create);
    ASSERT_NE(window, nullptr);
    standin_window_inject_fn* inject = hook<standin_window_inject_fn>("standin_window_inject");
    bus_message key = message(0xD5CE0003u);
    for (u8 code : {1, 2}) {
        key.payload[0] = code;
        inject(&key);
    }
    mailbox_poll(box_, &batch_);
    EXPECT_EQ(batch_.count, 0u); // nothing before the idle
    g_window_api.window_window_idle(window);
    mailbox_poll(box_, &batch_);
    ASSERT_EQ(batch_.count, 2u);
    EXPECT_EQ(batch_.data[0].payload[0], 1);
    EXPECT_EQ(batch_.data[1].payload[0], 2);

    g_window_api.window_post_destroy_message(window);
    EXPECT_EQ(summary().windows_closed, 0u); // the request alone closes nothing
    inject(&key);
    g_window_api.window_window_idle(window);
    g_window_api.window_window_idle(window);
    EXPECT_EQ(summary().windows_closed, 1u);
    mailbox_poll(box_, &batch_);
    EXPECT_EQ(batch_.count, 0u);
    g_window_api.window_window_ctx_destroy(context);
}

TEST_F(MediaModuleTest, StandInKeyTableIsSharedSafelyBetweenThreads) {
    standin_window_set_key_fn* set_key = hook<standin_window_set_key_fn>("standin_window_set_key");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (u32 i = 0; !stop; ++i)
            set_key(i % 111, (u8)(i & 1));
    });
    u64 seen = 0;
    for (int i = 0; i < 20000; ++i)
        seen += g_window_api.window_is_virtual_key_down((u32)(i % 111));
    stop = true;
    writer.join();
    (void)seen;
    set_key(110, 1);
    set_key(111, 1);
    EXPECT_EQ(g_window_api.window_is_virtual_key_down(110), 1);
    EXPECT_EQ(g_window_api.window_is_virtual_key_down(111), 0);
    EXPECT_EQ(g_window_api.window_is_virtual_key_down(0xFFFFFFFFu), 0);
}

} // namespace
