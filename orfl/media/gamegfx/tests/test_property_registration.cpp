// The registrars against the real entity stand-in: what its property systems hold after world
// creation, game-state changes and the archive tool's start, and which entry a value reaches.
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/tests/support/gsync_fixture.h"

namespace {

void* g_tool_user = nullptr;
void record_tool_user(void* user) {
    g_tool_user = user;
}

class PropertyRegistration : public GsyncTest {
  protected:
    void SetUp() override {
        GsyncTest::SetUp();
        saved_main_ = g_main_api;
        saved_ozk_ = g_ozk_api;
        // The game library is not loaded here: its own entries stay out of the counts.
        g_main_api.main_main_register_property_main = nullptr;
        g_main_api.main_main_register_property_database = nullptr;
        g_main_api.main_main_register_property_gamestate = nullptr;
        entries_ = (standin_entity_property_entries_fn*)shared_shared_load_function(
            library_, "standin_entity_property_entries");
        call_ = (standin_entity_call_property_fn*)shared_shared_load_function(library_,
                                                                              "standin_entity_call_property");
        ASSERT_NE(entries_, nullptr);
        ASSERT_NE(call_, nullptr);
    }
    void TearDown() override {
        g_main_api = saved_main_;
        g_ozk_api = saved_ozk_;
        GsyncTest::TearDown();
    }
    u64 count(property_component_system* system) {
        u64 n = 0;
        entries_(system, &n);
        return n;
    }
    // The handler registered for the name and self, or null.
    property_chain_function handler(property_component_system* system, const char* name, u32 type, u32 hash) {
        u64 n = 0;
        const property_chain_entry* e = entries_(system, &n);
        for (u64 i = 0; i < n; ++i)
            if (std::strcmp(e[i].name, name) == 0 && e[i].self_type == type && e[i].self_type_hash == hash)
                return e[i].handler;
        return nullptr;
    }
    bool reaches(property_component_system* system, const char* name, u32 type, u32 hash) {
        property_value result{};
        property_chain_call c{};
        c.result = &result;
        u64 bytes = 0;
        return call_(system, name, type, hash, &c, &bytes);
    }
    void game_state(bool create) {
        sync_frame_writer w;
        if (create)
            w.gamestate_create((u64)(uintptr_t)&game_);
        else
            w.gamestate_destroy(0);
        apply(w);
    }

    main_api saved_main_{};
    ozk_api saved_ozk_{};
    game_state_record game_{};
    standin_entity_property_entries_fn* entries_ = nullptr;
    standin_entity_call_property_fn* call_ = nullptr;
};

TEST_F(PropertyRegistration, SystemsHoldWhatTheGameStateCalls) {
    // World creation: the UI world's seven sets (146) and the media sets (103) into UI; the media
    // sets and the GFX world's five into GFX.
    EXPECT_EQ(count(state_->ui_property), 146u + 103u);
    EXPECT_EQ(count(state_->property), 103u + 54u + 9u + 8u + 15u + 3u);
    EXPECT_TRUE(reaches(state_->ui_property, "MODIFIER_TOOLTIP", 0, 0));

    game_state(true);
    EXPECT_EQ(count(state_->ui_property), 316u);
    EXPECT_EQ(count(state_->property), 194u);
    EXPECT_FALSE(reaches(state_->ui_property, "MODIFIER_TOOLTIP", 0, 0));
    EXPECT_FALSE(reaches(state_->property, "MODIFIER_TOOLTIP", 0, 0));
    // CTX on a UI entity and on a GFX entity in a UI chain: two handlers.
    EXPECT_EQ(handler(state_->ui_property, "CTX", 2, 252), property_fn_CTX);
    EXPECT_EQ(handler(state_->ui_property, "CTX", 2, 19494), property_fn_CTX_GFX);
    EXPECT_TRUE(reaches(state_->ui_property, "PARENT", 2, 19494));
    EXPECT_FALSE(reaches(state_->property, "PARENT", 2, 252));

    game_state(false);
    EXPECT_EQ(count(state_->ui_property), 316u + 9u);
    EXPECT_EQ(count(state_->property), 194u + 9u);
    EXPECT_TRUE(reaches(state_->ui_property, "MODIFIER_TOOLTIP", 0, 0));
    EXPECT_TRUE(reaches(state_->property, "MODIFIER_TOOLTIP", 0, 0));
}

TEST_F(PropertyRegistration, ToolModeFillsItsOwnSystemInPlace) {
    g_tool_user = nullptr;
    g_ozk_api.ozk_set_current_build_rule_user_data = record_tool_user;
    media_register_property_functions_for_tool();
    const tool_property_record* record = (const tool_property_record*)g_tool_user;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(count(record->system), 271u);
    EXPECT_TRUE(reaches(record->system, "PARENT", 2, 252));
    EXPECT_FALSE(reaches(record->system, "PARENT", 2, 19494));
    // The entry for GFX entities from the media sets is there: it was never world-bound.
    EXPECT_TRUE(reaches(record->system, "CTX", 2, 19494));
}

} // namespace
