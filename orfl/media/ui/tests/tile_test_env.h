// A media state with only what the tooltips read, the entity, localization and window stand-ins
// loaded and bound, and a game core record, game database and map of the tests' own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "standin/common/game_database.h"
#include "standin/entity/standin_entity.h"
#include "standin/localization/localization_hooks.h"
#include "standin/window/window_hooks.h"
#include "core/tests/support/testkit.h"

namespace tooltip_test {

using testkit::hash_of;

// Loads a stand-in once and binds playfront's table of it.
inline shared_shared* load(const char* name, void (*bind)(shared_shared*)) {
    // The library is bound only when creation succeeds; a null result is returned as is and caught
    // by the fixture's asserts.
    shared_shared* library = shared_shared_create(name, true, nullptr);
    if (library != nullptr) bind(library);
    return library;
}

// Byte buffers standing in for the records the game shares; each only needs to be large enough for
// the offsets the tooltips read.
struct game_side {
    u8 core[120] = {};   // the game core record: the localization manager at byte 104
    u8 settings[8] = {}; // the debug settings the game shares: byte 0 fog of war
};
// A function-local static, so get_core, get_settings and every test share one instance, which
// SetUp resets.
inline game_side& game() {
    static game_side g;
    return g;
}
inline void* get_core(game_main*) {
    return game().core;
}
inline void* get_settings(game_main*) {
    return game().settings;
}

class MediaFixture : public testing::Test {
  public:
    // The static pointers keep the libraries loaded across suites; once entity_ is set, later
    // suites return early without loading again, and nothing in this fixture releases them.
    static void SetUpTestSuite() {
        if (entity_ != nullptr) return;
        entity_ = load("entity", initialize_pointers_entity);
        localization_ = load("localization", initialize_pointers_localization);
        window_ = load("window", initialize_pointers_window);
        ui_ = load("ui", initialize_pointers_ui);
        ASSERT_NE(entity_, nullptr);
        ASSERT_NE(localization_, nullptr);
        ASSERT_NE(window_, nullptr);
        ASSERT_NE(ui_, nullptr);
        set_text_ = (standin_localization_set_text_fn*)shared_shared_load_function(
            localization_, "standin_localization_set_text");
        set_key_ = (standin_window_set_key_fn*)shared_shared_load_function(window_, "standin_window_set_key");
        ASSERT_NE(set_text_, nullptr);
        ASSERT_NE(set_key_, nullptr);
    }

  protected:
    // The core record is zeroed before the manager pointer is copied to byte 104, since the
    // reverse order would wipe the pointer. The state comes from calloc, so every field not set
    // here starts at zero.
    void SetUp() override {
        g_main_api.main_main_get_core = get_core;
        g_main_api.main_main_get_debuginator_shared_settings = get_settings;
        manager_ = g_localization_api.localization_localization_manager_create(nullptr);
        std::memset(game().core, 0, sizeof(game().core));
        std::memcpy(game().core + 104, &manager_, sizeof(manager_));
        game().settings[0] = 0;
        state_ = (media_state*)std::calloc(1, sizeof(media_state));
        state_->main_handle = (void*)&game();
        state_->selection.media = state_;
        state_->input.pointer_x = state_->input.pointer_y = 0x7FFFFFFF;
    }
    // The tooltip strings are destroyed before the state is freed, and window keys 100 and 104 are
    // reset to 0, so no key state carries into the next test.
    void TearDown() override {
        for (small_string& s : state_->selection.tooltip_texts)
            small_string_destroy(&s);
        small_string_destroy(&state_->selection.area_modifier_text);
        std::free(state_);
        g_localization_api.localization_localization_manager_destroy(manager_);
        set_key_(100, 0);
        set_key_(104, 0);
    }
    // Registers a localized value for key in this test's manager, which is the one the core record
    // points at.
    void text(const char* key, const char* value) { set_text_(manager_, key, value); }

    static inline shared_shared* entity_ = nullptr;
    static inline shared_shared* localization_ = nullptr;
    static inline shared_shared* window_ = nullptr;
    static inline shared_shared* ui_ = nullptr;
    static inline standin_localization_set_text_fn* set_text_ = nullptr;
    static inline standin_window_set_key_fn* set_key_ = nullptr;
    localization_manager* manager_ = nullptr;
    media_state* state_ = nullptr;
};

} // namespace tooltip_test
