// A presentation world (GsyncTest) with the localization stand-in bound and a manager of its own
// as the UI world's, with text and parameter-header hooks; the value printer is registered.
#pragma once

#include <vector>

#include "orfl/media/base/property_value.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/tests/support/gsync_fixture.h"
#include "standin/localization/localization_hooks.h"

class LocalizedWorldTest : public GsyncTest {
  protected:
    static void SetUpTestSuite() {
        GsyncTest::SetUpTestSuite();
        if (localization_ != nullptr) return;
        localization_ = shared_shared_create("localization", true, nullptr);
        ASSERT_NE(localization_, nullptr) << "localization stand-in beside the test";
        initialize_pointers_localization(localization_);
        set_text_ = (standin_localization_set_text_fn*)shared_shared_load_function(
            localization_, "standin_localization_set_text");
        set_params_ = (standin_localization_set_text_with_params_fn*)shared_shared_load_function(
            localization_, "standin_localization_set_text_with_params");
        ASSERT_NE(set_text_, nullptr);
        ASSERT_NE(set_params_, nullptr);
        // Module start registers the value printer; here the test does.
        property_value_register_printer();
    }

    void SetUp() override {
        GsyncTest::SetUp();
        manager_ = g_localization_api.localization_localization_manager_create(nullptr);
        state_->ui_world.localization = manager_;
    }
    void TearDown() override {
        state_->ui_world.localization = nullptr;
        g_localization_api.localization_localization_manager_destroy(manager_);
        GsyncTest::TearDown();
    }

    void text(const char* key, const char* value) { set_text_(manager_, key, value); }
    // The text's parameters are the compiled chains.
    void text_with_params(const char* key, const char* value, const std::vector<const char*>& chains) {
        const std::vector<u8> header = chain_test::parameter_header(chains);
        set_params_(manager_, key, value, header.data(), header.size());
    }

    static inline shared_shared* localization_ = nullptr;
    static inline standin_localization_set_text_fn* set_text_ = nullptr;
    static inline standin_localization_set_text_with_params_fn* set_params_ = nullptr;
    localization_manager* manager_ = nullptr;
};
