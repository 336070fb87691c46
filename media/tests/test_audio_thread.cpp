// The "audio" thread on a real worker of a test core context, with the recording audio stand-in
// loaded and bound as playfront binds it; the test thread plays the other posters.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api/outside_api.h"
#include "core/module.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "km_sys/process.h"
#include "km_sys/thread.h"
#include "media/audio.h"
#include "standin/audio/audio_hooks.h"
#include "core/tests/support/testkit.h"

namespace {

// Configuration object passed by address in the configuration message and to the
// media_post_audio_* calls. SetUp writes the archive handle into word 0. The id test expects word
// 14 to equal the total number of ids drawn, so all words start zeroed.
struct facilitator_object {
    u64 words[15] = {};
};

// Entry installed on the context: it ignores its arguments and returns 0, so running the entry
// does no work of its own.
i32 no_entry(i32, char**) {
    return 0;
}

// Each test gets a fresh core context with the audio library loaded and g_audio_api bound to it.
// The process-wide g_core and g_audio_api point at this fixture's state until TearDown restores
// them.
class AudioThreadTest : public testing::Test {
  protected:
    // Order matters: the context is initialised before g_core points at it, and the library is
    // loaded before its symbols are bound or looked up through hook.
    void SetUp() override {
        static char program[] = "test_media_audio_thread";
        static char* argv[] = {program, nullptr};
        sys_set_argc_argv(1, argv);
        core_context_init(&context_);
        g_core = &context_;
        context_.entry_library = "ozk";
        context_.entry = no_entry;
        const char* const* dependencies = nullptr;
        ASSERT_TRUE(library_load_one(&context_.libraries, "audio", 0, &dependencies));
        // Saved before binding so TearDown can restore the table the process had before this test.
        saved_ = g_audio_api;
        audio_api_bind(&g_audio_api, library_find(&context_.libraries, "audio"));
        // Clears the module's record so that call counts and indices in each test start at this
        // test's first call.
        hook<standin_audio_reset_fn>("standin_audio_reset")();
        object_.words[0] = 0xA2C41BE5ull; // the archive handle
    }
    void TearDown() override {
        // Destroying the context unloads the module; the summary test captures the output of this
        // same step.
        core_context_destroy(&context_);
        g_audio_api = saved_;
        g_core = nullptr;
    }
    // Resolves an exported symbol of the loaded audio library and casts it to F, reporting a
    // missing name as a non-fatal failure that carries the name. It resolves again on every call,
    // so it still works after a test reloads the library into a new context.
    template <class F> F* hook(const char* name) {
        void* f = library_find_function(&context_.libraries, "audio", name);
        EXPECT_NE(f, nullptr) << name;
        return (F*)f;
    }

    // Starts the thread and releases it; it has subscribed once this returns.
    void start() {
        // The worker is spawned first and the entry run second; after this the thread has
        // subscribed, so posts made after start() are not missed.
        reactor_spawn_worker(&context_, audio_func, nullptr, "audio");
        reactor_run_entry(&context_, 0, nullptr);
    }
    // Waits until the thread has returned.
    bool ended() {
        // The counter must reach exactly 1, the single worker spawned by start().
        return testkit::wait_until([&] { return thread_atomic_get(context_.workers_ended) == 1; });
    }
    // Waits until the stand-in holds at least n calls.
    bool wait_calls(u64 n) {
        // Polls until the recorded call count reaches n. It is used as a barrier before quitting,
        // because an early quit would end the thread before the expected calls are recorded.
        return testkit::wait_until(
            [&] { return hook<standin_audio_call_count_fn>("standin_audio_call_count")() >= n; });
    }
    std::vector<standin_audio_call> calls() {
        std::vector<standin_audio_call> out;
        // The count is read once, so calls recorded while the loop runs are not included; the
        // tests call this after ended(), when the record is final.
        const u64 n = hook<standin_audio_call_count_fn>("standin_audio_call_count")();
        for (u64 i = 0; i < n; ++i) {
            standin_audio_call c{};
            hook<standin_audio_call_get_fn>("standin_audio_call_get")(i, &c);
            out.push_back(c);
        }
        return out;
    }
    // The calls other than updates.
    std::vector<standin_audio_call> commands() {
        // Updates are left out because how many happen depends on timing, which would shift the
        // indices of the commands.
        std::vector<standin_audio_call> out;
        for (const standin_audio_call& c : calls()) {
            if (c.function != STANDIN_AUDIO_UPDATE) out.push_back(c);
        }
        return out;
    }

    // Zero-initialised, so the payload and every field except the id are zero.
    static bus_message message(u32 id) {
        bus_message m{};
        m.message_id = id;
        return m;
    }
    bus_message config(void* object) {
        bus_message m = message(FACILITATOR_MSG_CONFIG);
        // The pointer goes into the first 8 payload bytes as a 64-bit word. config(nullptr) sends
        // a zero word, which leaves the thread waiting, as NullConfigurationKeepsWaiting checks.
        const u64 word = (u64)(uintptr_t)object;
        std::memcpy(m.payload, &word, 8);
        return m;
    }
    static bus_message trigger(const char* path, u64 id) {
        // Left uninitialised because audio_message_trigger writes the message.
        bus_message m;
        audio_message_trigger(&m, path, id);
        return m;
    }
    void post(const bus_message& m) { message_bus_post(&context_.bus, &m); }
    void post_batch(const std::vector<bus_message>& batch) {
        // A single range call, so the thread receives the messages together as one batch; the quit
        // tests depend on this.
        message_bus_post_range(&context_.bus, batch.data(), batch.data() + batch.size());
    }

    core_context context_{};
    audio_api saved_{};
    facilitator_object object_;
};

TEST_F(AudioThreadTest, CommandsBeforeTheConfigurationAreAppliedFirstInOrder) {
    start();
    // Posted before any configuration, when the thread has no manager yet. This command and the
    // next two must be held and applied after creation, in posting order. This one draws instance
    // id 1 from object_.
    media_post_audio_event(&object_, "event:/early/one", 0, 0.0f);
    const f32 at[3] = {1.0f, 2.0f, 3.0f};
    media_post_audio_listener(&object_, at);
    post(message(0x04830001u)); // the render context reaches this thread too and is skipped
    media_post_audio_global_parameter(&object_, "DistanceToCave", 4.0f, 1);
    threadlocal_sleep(20); // the thread has taken these in one or more batches by now
    post(config(&object_));
    media_post_audio_event(&object_, "event:/late", 0, 0.0f);
    // A quit in the configuration's batch would end the thread before the manager exists.
    ASSERT_TRUE(wait_calls(5));
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());

    const std::vector<standin_audio_call> c = commands();
    // Six commands: creation, the two triggers, the listener, the global parameter and
    // destruction. The unrelated message adds none.
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[0].function, STANDIN_AUDIO_CREATE);
    EXPECT_STREQ(c[0].text, "audio/desktop/master");
    EXPECT_EQ(c[0].flags[0], 1);
    EXPECT_EQ(c[0].hash, 0xA2C41BE5ull); // the archive handle
    EXPECT_EQ(c[0].id, 7u);              // banks
    const char* banks[7] = {"audio/desktop/ambience", "audio/desktop/elements", "audio/desktop/foley",
                            "audio/desktop/gameplay", "audio/desktop/monsters", "audio/desktop/music",
                            "audio/desktop/ui"};
    // The seven bank names recorded at creation, read back by index.
    for (u64 i = 0; i < 7; ++i) {
        char bank[64];
        ASSERT_TRUE(hook<standin_audio_bank_fn>("standin_audio_bank")(i, bank, sizeof(bank)));
        EXPECT_STREQ(bank, banks[i]);
    }
    // Every later call must use this same manager handle.
    const u64 manager = c[0].manager;
    EXPECT_NE(manager, 0u);
    EXPECT_EQ(c[1].function, STANDIN_AUDIO_TRIGGER);
    EXPECT_STREQ(c[1].text, "event:/early/one");
    // The hash covers all 16 characters of the path.
    EXPECT_EQ(c[1].hash, km_hash("event:/early/one", 16));
    EXPECT_EQ(c[1].id, 1u);
    EXPECT_EQ(c[1].extra_null, 1);
    EXPECT_EQ(c[2].function, STANDIN_AUDIO_LISTENER);
    EXPECT_EQ(c[2].id, 0u);
    EXPECT_EQ(c[2].values[2], 3.0f);
    EXPECT_EQ(c[3].function, STANDIN_AUDIO_GLOBAL_PARAMETERS);
    EXPECT_STREQ(c[3].text, "DistanceToCave");
    EXPECT_EQ(c[3].count, 1u);
    EXPECT_EQ(c[3].values[0], 4.0f);
    EXPECT_EQ(c[3].flags[0], 1); // the global flag reaches the module
    EXPECT_EQ(c[4].function, STANDIN_AUDIO_TRIGGER);
    EXPECT_STREQ(c[4].text, "event:/late");
    // Ids count up per object: the early trigger drew 1, and this one draws 2.
    EXPECT_EQ(c[4].id, 2u);
    EXPECT_EQ(c[5].function, STANDIN_AUDIO_DESTROY);
    // Every recorded call, updates included, carries the creation's manager and was made on the
    // thread that created it.
    for (const standin_audio_call& x : calls()) {
        EXPECT_EQ(x.manager, manager);
        EXPECT_EQ(x.foreign_thread, 0);
    }
    // Every call came from the audio thread, none from this one.
    EXPECT_EQ(hook<standin_audio_foreign_thread_calls_fn>("standin_audio_foreign_thread_calls")(), 0u);
}

TEST_F(AudioThreadTest, QuitMidBatchAppliesTheRestThenDestroysWithoutUpdate) {
    start();
    post(config(&object_));
    ASSERT_TRUE(wait_calls(2)); // created and updated: running now
    bus_message stop;
    // Instance 5 with flag arguments 1 and 0, which appear as flags[0] and flags[1] of the
    // recorded stop.
    audio_message_stop(&stop, 5, 1, 0);
    bus_message vca;
    audio_message_volume(&vca, FACILITATOR_MSG_AUDIO_VCA_VOLUME, "vca:/Music", 0.5f);
    bus_message parameter;
    audio_message_event_parameter(&parameter, 5, "Speed", 2.0f, 1);
    bus_message bus;
    audio_message_volume(&bus, FACILITATOR_MSG_AUDIO_BUS_VOLUME, "bus:/", 0.25f);
    const f32 at[3] = {4.0f, 5.0f, 6.0f};
    bus_message placed;
    audio_message_event_3d(&placed, 5, at);
    // The quit sits second in the batch. The commands after it are still applied in batch order
    // before the manager is destroyed.
    post_batch({trigger("event:/x", 5), message(CORE_MSG_QUIT), placed, parameter, stop, vca, bus});
    ASSERT_TRUE(ended());

    const std::vector<standin_audio_call> all = calls();
    // At least the creation plus the last seven calls checked below.
    ASSERT_GE(all.size(), 8u);
    const u64 n = all.size();
    // The batch ends the recording: no update between its commands and the destruction.
    EXPECT_EQ(all[n - 7].function, STANDIN_AUDIO_TRIGGER);
    EXPECT_EQ(all[n - 6].function, STANDIN_AUDIO_EVENT_3D);
    EXPECT_EQ(all[n - 6].id, 5u);
    EXPECT_EQ(all[n - 6].values[0], 4.0f);
    EXPECT_EQ(all[n - 6].extra_null, 1);
    EXPECT_EQ(all[n - 5].function, STANDIN_AUDIO_EVENT_PARAMETERS);
    EXPECT_EQ(all[n - 5].id, 5u);
    EXPECT_STREQ(all[n - 5].text, "Speed");
    // Hash of the 5-character parameter name.
    EXPECT_EQ(all[n - 5].hash, km_hash("Speed", 5));
    EXPECT_EQ(all[n - 5].values[0], 2.0f);
    EXPECT_EQ(all[n - 5].count, 1u);
    EXPECT_EQ(all[n - 4].function, STANDIN_AUDIO_STOP);
    EXPECT_EQ(all[n - 4].flags[0], 1);
    EXPECT_EQ(all[n - 4].flags[1], 0);
    EXPECT_EQ(all[n - 3].function, STANDIN_AUDIO_VCA_VOLUME);
    EXPECT_STREQ(all[n - 3].text, "vca:/Music");
    EXPECT_EQ(all[n - 3].values[0], 0.5f);
    EXPECT_EQ(all[n - 2].function, STANDIN_AUDIO_BUS_VOLUME);
    EXPECT_EQ(all[n - 2].values[0], 0.25f);
    EXPECT_EQ(all[n - 1].function, STANDIN_AUDIO_DESTROY);
    // It ran before the batch: updates were made.
    bool updated = false;
    for (const standin_audio_call& c : all)
        updated = updated || c.function == STANDIN_AUDIO_UPDATE;
    EXPECT_TRUE(updated);
}

TEST_F(AudioThreadTest, QuitBeforeOrWithTheConfigurationCreatesNothing) {
    struct row {
        const char* what;
        bool config_first;
    };
    // Each row rebuilds the context so the thread starts with no manager. Both orders put the
    // configuration and the quit in one batch, with a trigger ahead of them.
    for (const row& r : {row{"configuration then quit", true}, row{"quit then configuration", false}}) {
        SCOPED_TRACE(r.what);
        // Reset before the old context goes, then again once the library is reloaded, so the new
        // library's record also starts empty.
        hook<standin_audio_reset_fn>("standin_audio_reset")();
        core_context_destroy(&context_);
        // Value-initialised before init, as the fixture member starts out.
        context_ = core_context{};
        core_context_init(&context_);
        g_core = &context_;
        context_.entry = no_entry;
        const char* const* dependencies = nullptr;
        ASSERT_TRUE(library_load_one(&context_.libraries, "audio", 0, &dependencies));
        audio_api_bind(&g_audio_api, library_find(&context_.libraries, "audio"));
        hook<standin_audio_reset_fn>("standin_audio_reset")();
        start();
        if (r.config_first) {
            post_batch({trigger("event:/dropped", 1), config(&object_), message(CORE_MSG_QUIT)});
        } else {
            post_batch({trigger("event:/dropped", 1), message(CORE_MSG_QUIT), config(&object_)});
        }
        ASSERT_TRUE(ended());
        // With the quit in the configuration's batch, in either order, no manager is created and
        // the trigger is never applied.
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(AudioThreadTest, NullConfigurationKeepsWaiting) {
    start();
    // A zero configuration word leaves the thread waiting; the trigger posted next is held, not
    // dropped.
    post(config(nullptr));
    post(trigger("event:/kept", 9));
    threadlocal_sleep(20);
    EXPECT_TRUE(calls().empty());
    post(config(&object_));
    // Creation and at least one update before quitting, so the held trigger has been applied.
    ASSERT_TRUE(wait_calls(2));
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());
    const std::vector<standin_audio_call> c = commands();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].function, STANDIN_AUDIO_CREATE);
    EXPECT_EQ(c[1].function, STANDIN_AUDIO_TRIGGER);
    // The held trigger keeps its id 9 even though it is applied late.
    EXPECT_EQ(c[1].id, 9u);
    EXPECT_EQ(c[2].function, STANDIN_AUDIO_DESTROY);
}

TEST_F(AudioThreadTest, WithoutAManagerCommandsAreDropped) {
    // Makes the next manager creation fail, so the thread goes on with a null manager.
    hook<standin_audio_fail_next_create_fn>("standin_audio_fail_next_create")();
    start();
    post(config(&object_));
    // Posted with the largest id, ~0ull; it must still be dropped without reaching the module.
    post(trigger("event:/nowhere", ~0ull));
    ASSERT_TRUE(wait_calls(1));
    // Lets the thread take the first trigger after the failed creation is recorded, so dropping is
    // checked both then and in the final posts.
    threadlocal_sleep(20);
    post(trigger("event:/nowhere", 3));
    post(message(CORE_MSG_QUIT));
    ASSERT_TRUE(ended());
    // Only the failed creation: no command, update or destruction with a null manager.
    const std::vector<standin_audio_call> c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].function, STANDIN_AUDIO_CREATE);
    EXPECT_EQ(c[0].manager, 0u);
}

TEST_F(AudioThreadTest, StandInCountsCallsFromASecondThreadAndSummarisesAtExit) {
    audio_manager_create_record record;
    audio_manager_record_fill(&record, 1);
    audio_manager* manager = nullptr;
    // Created on a separate thread, which then owns the manager; the call below from the test
    // thread is therefore marked foreign.
    std::thread owner([&] { manager = g_audio_api.audio_audio_manager_create(&record); });
    owner.join();
    g_audio_api.audio_audio_manager_trigger_event(manager, "event:/x", 1, nullptr, nullptr, nullptr, 1);
    const std::vector<standin_audio_call> c = calls();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].foreign_thread, 0);
    EXPECT_EQ(c[1].foreign_thread, 1);

    // The summary line is printed when the module is unloaded.
    testing::internal::CaptureStdout();
    // Destroying the context unloads the module, which prints the summary line captured here. The
    // flush makes sure buffered output reaches the capture.
    core_context_destroy(&context_);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // Re-created so that TearDown destroys an initialised context.
    context_ = core_context{};
    core_context_init(&context_);
    g_core = &context_;
    EXPECT_NE(out.find("STANDIN audio:"), std::string::npos) << out;
    // The manager was never destroyed, so one is still live.
    for (const char* key : {" managers=1", " triggers=1", " foreign_thread_calls=1", " live_managers=1"}) {
        EXPECT_NE(out.find(key), std::string::npos) << key << " in " << out;
    }
}

TEST_F(AudioThreadTest, InstanceIdsFromSeveralThreadsAreNeverShared) {
    // No audio thread: the ids alone. Without an atomic increment two posters could draw one id.
    constexpr int THREADS = 4, EACH = 5000;
    std::vector<std::vector<u64>> ids(THREADS);
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        // Each poster appends only to its own list, so the vectors need no lock.
        posters.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i)
                ids[t].push_back(media_post_audio_event(&object_, "event:/x", 0, 0.0f));
        });
    }
    for (std::thread& p : posters)
        p.join();
    // Indexed by id, with room for ids 1 to THREADS * EACH; index 0 is never set.
    std::vector<u8> seen(THREADS * EACH + 1, 0);
    for (const std::vector<u64>& list : ids) {
        for (const u64 id : list) {
            ASSERT_GE(id, 1u);
            ASSERT_LE(id, (u64)THREADS * EACH);
            EXPECT_EQ(seen[id], 0) << id;
            seen[id] = 1;
        }
    }
    // Word 14 ends at the total drawn, 20000 here. Together with the checks above, this means the
    // ids are exactly 1 to 20000, each used once.
    EXPECT_EQ(object_.words[14], (u64)THREADS * EACH);
}

} // namespace
