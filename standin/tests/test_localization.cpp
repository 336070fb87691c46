// The localization stand-in: the game title, texts added by tests, and the language-country code.
#include <string>

#include "km_sys/hash.h"
#include "standin/localization/localization_hooks.h"
#include "standin/tests/standin_test_env.h"

namespace {

class LocalizationStandin : public StandinTest {
  protected:
    // Loads only the localization module and creates a fresh manager with a null argument, so
    // counts and added texts start anew in each test.
    void SetUp() override {
        load({"localization"});
        manager_ = g_localization_api.localization_localization_manager_create(nullptr);
        ASSERT_NE(manager_, nullptr);
    }
    // The manager is destroyed through the module's API before the base teardown runs.
    void TearDown() override {
        g_localization_api.localization_localization_manager_destroy(manager_);
        StandinTest::TearDown();
    }
    localization_manager* manager_ = nullptr;
};

TEST_F(LocalizationStandin, TitleAndAddedTextsByKeyAndHash) {
    const auto& api = g_localization_api;
    EXPECT_STREQ(api.localization_localization_manager_localize_no_params(manager_, "GAME_TITLE"), "Orefall");
    EXPECT_STREQ(
        api.localization_localization_manager_localize_hash_no_params(manager_, km_hash("GAME_TITLE", 10)),
        "Orefall");
    // An unknown key gives null from the plain lookup, while the safe lookup hands back the key
    // itself.
    EXPECT_EQ(api.localization_localization_manager_localize_no_params(manager_, "CLS_DWARF"), nullptr);
    EXPECT_STREQ(api.localization_localization_manager_localize_safe_no_params(manager_, "CLS_DWARF"),
                 "CLS_DWARF");
    // The hook adds a text to this manager only; after it, both lookup variants return the new
    // text.
    hook<standin_localization_set_text_fn>("localization",
                                           "standin_localization_set_text")(manager_, "CLS_DWARF", "Dwarf");
    EXPECT_STREQ(api.localization_localization_manager_localize_no_params(manager_, "CLS_DWARF"), "Dwarf");
    EXPECT_STREQ(api.localization_localization_manager_localize_safe_no_params(manager_, "CLS_DWARF"),
                 "Dwarf");
    // A null key gives null from the plain lookup and an empty string from the safe one.
    EXPECT_EQ(api.localization_localization_manager_localize_no_params(manager_, nullptr), nullptr);
    EXPECT_STREQ(api.localization_localization_manager_localize_safe_no_params(manager_, nullptr), "");
    EXPECT_EQ(api.localization_localization_manager_localize_no_params(nullptr, "GAME_TITLE"), nullptr);

    standin_localization_counts c{};
    hook<standin_localization_counts_get_fn>("localization", "standin_localization_counts_get")(manager_, &c);
    EXPECT_EQ(c.lookups, 6u); // the two null-key calls and the null manager ask nothing
    // The six lookups are the title by key and by hash, then CLS_DWARF plain and safe, both before
    // and after its text was set; the two misses are the CLS_DWARF lookups made before the text
    // existed.
    EXPECT_EQ(c.misses, 2u);
}

TEST_F(LocalizationStandin, LanguageCodeIsSettableAndEarlierTextsStayValid) {
    const auto& api = g_localization_api;
    const char* first = api.localization_localization_manager_get_language_country_code(manager_);
    EXPECT_STREQ(first, "en-US");
    api.localization_localization_manager_set_language_country_code(manager_, "fr-FR");
    EXPECT_STREQ(api.localization_localization_manager_get_language_country_code(manager_), "fr-FR");
    EXPECT_STREQ(first, "en-US") << "a text handed out earlier is still readable";
    // The setter must copy the text: changing the string afterwards leaves the stored code as
    // "de-DE".
    std::string code = "de-DE";
    api.localization_localization_manager_set_language_country_code(manager_, code.c_str());
    code = "xx-XX";
    EXPECT_STREQ(api.localization_localization_manager_get_language_country_code(manager_), "de-DE")
        << "copied";
    // Setting a null code clears it, so the getter then returns null.
    api.localization_localization_manager_set_language_country_code(manager_, nullptr);
    EXPECT_EQ(api.localization_localization_manager_get_language_country_code(manager_), nullptr);
    EXPECT_EQ(api.localization_localization_manager_get_language_country_code(nullptr), nullptr);
}

TEST_F(LocalizationStandin, VerifyAndReloadAreCountedPerManager) {
    const auto& api = g_localization_api;
    api.localization_localization_manager_verify_localization(manager_, 1);
    api.localization_localization_manager_reload_localization(manager_);
    api.localization_localization_manager_reload_localization(manager_);
    // A reload on a null manager is counted nowhere, which is why this manager shows two reloads
    // rather than three.
    api.localization_localization_manager_reload_localization(nullptr);
    standin_localization_counts c{};
    hook<standin_localization_counts_get_fn>("localization", "standin_localization_counts_get")(manager_, &c);
    EXPECT_EQ(c.verifies, 1u);
    EXPECT_EQ(c.reloads, 2u);
    EXPECT_STREQ(api.localization_localization_manager_localize_no_params(manager_, "GAME_TITLE"), "Orefall")
        << "a reload keeps the texts";
}

} // namespace
