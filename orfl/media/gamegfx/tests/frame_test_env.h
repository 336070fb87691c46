// A presentation state on the gfx side, in-process: playfront's code linked in, the entity,
// render, ui, image and window stand-ins loaded with the real loader and bound into playfront's tables.
// Render and ui calls join the shared call record (prefixed "render: " and "ui: ") so one list
// shows the order of a frame.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "km_sys/process.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/tests/support/call_log.h"
#include "orfl/media/gamegfx/plugin.h"
#include "standin/render/render_hooks.h"
#include "standin/ui/ui_hooks.h"

namespace frame_test {

inline void render_observer(const char* entry) {
    fake_log(std::string("render: ") + entry);
}
inline void ui_observer(const char* entry) {
    fake_log(std::string("ui: ") + entry);
}

// Main-library calls the presentation makes, recorded in place of the game.
struct main_calls {
    std::vector<void*> settings;
    std::vector<property_component_system*> property_main;
    std::vector<property_component_system*> property_database;
    u64 sync_reads = 0;
};
inline main_calls g_main;

inline void record_settings(game_main*, void* settings) {
    g_main.settings.push_back(settings);
}
inline void record_property_main(game_main*, property_component_system* system) {
    g_main.property_main.push_back(system);
}
inline void record_property_database(game_main*, property_component_system* system) {
    g_main.property_database.push_back(system);
}
inline u64 record_read_sync(game_main*, f64, void*, u64 (*)(void*, const sync_frame* const*, u64)) {
    g_main.sync_reads++;
    fake_log("main_main_read_sync_data");
    return 0;
}
inline void* no_database(game_main*) {
    return nullptr;
}

// A command option's values replaced for one test and put back afterwards.
class option_override {
  public:
    option_override(const char* name, const char* value) {
        command_option_find(&handle_, name);
        if (handle_.option == nullptr) return;
        const char* values[1] = {value};
        saved_ = command_option_set_values_cstr(&handle_, values, 1);
        set_ = true;
    }
    ~option_override() {
        if (set_) command_option_set_value_list(&handle_, saved_);
    }
    bool found() const { return handle_.option != nullptr; }

  private:
    command_option_handle handle_{};
    uintptr_t saved_ = 0;
    bool set_ = false;
};

class FrameTest : public testing::Test {
  protected:
    void SetUp() override {
        static char program[] = "test_playfront_frame";
        static char* argv[] = {program, nullptr};
        sys_set_argc_argv(1, argv);
        core_context_init(&context_);
        g_core = &context_;
        context_.entry_library = "ozk";
        for (const char* name : {"entity", "render", "ui", "image", "window", "texture"}) {
            const char* const* dependencies = nullptr;
            ASSERT_TRUE(library_load_one(&context_.libraries, name, 0, &dependencies)) << name;
        }
        entity_api_bind(&g_entity_api, library_find(&context_.libraries, "entity"));
        render_api_bind(&g_render_api, library_find(&context_.libraries, "render"));
        ui_api_bind(&g_ui_api, library_find(&context_.libraries, "ui"));
        image_api_bind(&g_image_api, library_find(&context_.libraries, "image"));
        // Input handling asks the window module which modifier keys are down.
        window_api_bind(&g_window_api, library_find(&context_.libraries, "window"));
        texture_api_bind(&g_texture_api, library_find(&context_.libraries, "texture"));
        saved_main_ = g_main_api;
        std::memset(&g_main_api, 0, sizeof(g_main_api));
        g_main_api.main_main_set_debuginator_shared_settings = record_settings;
        g_main_api.main_main_register_property_main = record_property_main;
        g_main_api.main_main_register_property_database = record_property_database;
        g_main_api.main_main_read_sync_data = record_read_sync;
        g_main_api.main_main_get_database = no_database;
        g_main = main_calls{};

        hook<void()>("standin_render_reset")();
        hook<void()>("standin_ui_reset")();
        fake_log_clear();
        gamegfx_frame_reset_module_values();
        hook<void(void (*)(const char*))>("standin_render_set_observer")(render_observer);
        hook<void(void (*)(const char*))>("standin_ui_set_observer")(ui_observer);

        gfx_ = gfx_context{};
        gfx_.device = (render_device*)&device_token_;
        gfx_.thread = (render_thread*)&thread_token_;
        state_ = gamegfx_create(&gfx_);
        ASSERT_NE(state_, nullptr);
    }

    void TearDown() override {
        if (state_ != nullptr) gamegfx_destroy(state_);
        hook<void(void (*)(const char*))>("standin_render_set_observer")(nullptr);
        hook<void(void (*)(const char*))>("standin_ui_set_observer")(nullptr);
        g_main_api = saved_main_;
        // The listeners the states registered on the facilitator object stay there until it goes.
        array_free(&((facilitator_gamecore*)facilitator_)->change_callbacks);
        core_context_destroy(&context_);
        g_core = nullptr;
    }

    template <class F> F* hook(const char* name) {
        for (const char* library : {"render", "ui", "image", "entity"}) {
            void* f = library_find_function(&context_.libraries, library, name);
            if (f != nullptr) return (F*)f;
        }
        ADD_FAILURE() << "no hook " << name;
        return nullptr;
    }

    void message(u32 id, u64 word0 = 0) {
        bus_message m{};
        m.message_id = id;
        std::memcpy(m.payload, &word0, 8);
        gamegfx_on_message(state_, &m);
    }

    // GAME_MSG_0002 then GAME_MSG_0001: the world exists and a device frame is open.
    void start_world() {
        message(GAME_MSG_0002, 0x6A11);
        message(GAME_MSG_0001, 0);
    }

    // Entries of the shared record that begin with `prefix`.
    static std::vector<std::string> entries(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& e : fake_log_entries()) {
            if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
        }
        return out;
    }
    static i64 index_of(const std::string& entry, size_t from = 0) {
        const std::vector<std::string>& log = fake_log_entries();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i] == entry) return (i64)i;
        }
        return -1;
    }

    // Hands the presentation a facilitator object and listens to the FACILITATOR group (the audio
    // commands) on this thread.
    void listen_to_audio() {
        gfx_.config = facilitator_;
        audio_box_ = message_bus_get_mailbox(&g_core->bus);
        bus_message group{};
        group.message_id = FACILITATOR_MSG_GROUP;
        mailbox_subscribe(audio_box_, &group, 0);
    }
    // Takes the audio commands with this id posted so far; the others wait for their own call.
    std::vector<bus_message> audio_posts(u32 id) {
        core_array<bus_message> batch{};
        mailbox_poll(audio_box_, &batch);
        for (u32 i = 0; i < batch.count; ++i)
            audio_pending_.push_back(batch.data[i]);
        array_free(&batch);
        std::vector<bus_message> out, rest;
        for (const bus_message& m : audio_pending_)
            (m.message_id == id ? out : rest).push_back(m);
        audio_pending_.swap(rest);
        return out;
    }

    core_context context_{};
    alignas(8) u8 facilitator_[128] = {};
    mailbox* audio_box_ = nullptr;
    std::vector<bus_message> audio_pending_;
    gfx_context gfx_{};
    int device_token_ = 0;
    int thread_token_ = 0;
    media_state* state_ = nullptr;
    main_api saved_main_{};
};

} // namespace frame_test
