// The stand-ins' creates with every allocation of the calling thread failing: each hands out its
// failure result (no handle, or a record without context and callbacks), and no exception leaves
// the module.
#include <cstring>
#include <functional>

#include "core/tests/support/testkit.h"
#include "standin/eos/eos_sdk.h"
#include "standin/tests/standin_test_env.h"

namespace {

using system_create_fn = void(const void*, entity_component_system*);

class FailedAllocation : public StandinTest {
  protected:
    void SetUp() override {
        if (KM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer runtime keeps its own operator new";
        load({"entity", "texture", "localization", "render", "ui", "window", "audio", "bcgen", "bcexe"});
    }

    // A system create of `library`: no context, and no callbacks that would be handed one.
    testkit::no_memory_case system(const char* library, const char* name) {
        system_create_fn* create = hook<system_create_fn>(library, name);
        return {name, [create] {
                    entity_component_system record;
                    std::memset((void*)&record, 0xAB, sizeof(record));
                    {
                        testkit::failing_new no_memory;
                        create(nullptr, &record);
                    }
                    return record.context == nullptr && record.create_components == nullptr &&
                           record.destroy_components == nullptr && record.update == nullptr;
                }};
    }
    // A create that hands out a handle: null.
    template <class F, class... A>
    testkit::no_memory_case handle(const char* library, const char* name, A... args) {
        F* create = hook<F>(library, name);
        return {name, [=] {
                    void* made;
                    {
                        testkit::failing_new no_memory;
                        made = (void*)create(args...);
                    }
                    return made == nullptr;
                }};
    }
};

TEST_F(FailedAllocation, EachCreateGivesItsFailureResult) {
    static const render_ctx_create_record render_record{1280, 720, -1, 0, 0, 0, "engine", 1};
    static audio_manager_create_record audio_record{};
    audio_record.master_bank = "master_bank_with_a_long_name";
    audio_record.banks[0] = "a_bank_with_a_name_long_enough";
    audio_record.bank_count = 1;
    static const window_create_record window_record{"a window title", 0, 1};
    static const char* const strings[] = {"a_string"};
    static const bcgen_source source{"main.src", "export a_function_name_long_enough\n", 35};
    using bcgen_create_fn =
        bcgen_bitcode*(const bcgen_source*, u64, const bcgen_source*, u64, const char* const*, u64, u8*);
    const std::initializer_list<testkit::no_memory_case> cases = {
        handle<entity_manager*(const entity_manager_config*)>("entity", "entity_entity_manager_create",
                                                              (const entity_manager_config*)nullptr),
        system("entity", "family_component_system_create"),
        system("entity", "color_component_system_create"),
        system("entity", "tag_component_system_create"),
        system("entity", "texture_component_system_create"),
        system("entity", "event_component_system_create"),
        system("entity", "key_value_component_system_create"),
        system("entity", "string_component_system_create"),
        system("entity", "bitflag_component_system_create"),
        system("entity", "classification_component_system_create"),
        system("entity", "relation_component_system_create"),
        system("entity", "filter_system_create"),
        system("entity", "property_component_system_create"),
        system("entity", "transition_component_system_create"),
        system("entity", "block_cull_component_system_create"),
        system("entity", "camera_component_system_create"),
        system("entity", "debugline_component_system_create"),
        system("entity", "particle_component_system_create"),
        system("entity", "spawn_component_system_create"),
        system("entity", "modifier_system_create"),
        system("entity", "debug_name_system_create"),
        system("entity", "id_component_system_create"),
        system("ui", "bounds_component_system_create"),
        system("ui", "input_component_system_create"),
        system("ui", "layout_component_system_create"),
        handle<texture_manager*(const void*)>("texture", "texture_texture_manager_create",
                                              (const void*)nullptr),
        handle<localization_manager*(const void*)>("localization", "localization_localization_manager_create",
                                                   (const void*)nullptr),
        handle<render_ctx*(const render_ctx_create_record*)>("render", "render_render_ctx_create",
                                                             &render_record),
        handle<window_handle*(window_ctx*, const window_create_record*)>(
            "window", "window_window_create", (window_ctx*)nullptr, &window_record),
        handle<audio_manager*(const audio_manager_create_record*)>(
            "audio", "audio_audio_manager_create", (const audio_manager_create_record*)&audio_record),
        handle<bcexe_executable*()>("bcexe", "bcexe_bcexe_create"),
        handle<bcgen_create_fn>("bcgen", "bcgen_bitcode_create", &source, (u64)1,
                                (const bcgen_source*)nullptr, (u64)0, (const char* const*)strings, (u64)1,
                                (u8*)nullptr),
        {"EOS_Platform_Create",
         [] {
             EOS_InitializeOptions init{};
             init.ApiVersion = EOS_INITIALIZE_API_LATEST;
             init.ProductName = "product";
             init.ProductVersion = "1";
             EOS_Initialize(&init);
             EOS_Platform_Options options{};
             options.ApiVersion = EOS_PLATFORM_OPTIONS_API_LATEST;
             EOS_HPlatform platform;
             {
                 testkit::failing_new no_memory;
                 platform = EOS_Platform_Create(&options);
             }
             EOS_Shutdown();
             return platform == nullptr;
         }},
    };
    testkit::expect_no_memory_results(cases);
}

} // namespace
