// The stand-ins' creates with every allocation of the calling thread failing: each hands out its
// failure result (no handle, or a record without context and callbacks), and no exception leaves
// the module.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "api/outside_types.h"
#include "api/render_records.h"
#include "core/tests/support/testkit.h"
#include "standin/audio/audio_hooks.h"
#include "standin/eos/eos_sdk.h"
#include "standin/render/render_command_hooks.h"
#include "standin/render/render_hooks.h"
#include "standin/render/render_pipeline_hooks.h"
#include "standin/ui/ui_hooks.h"
#include "standin/window/window_hooks.h"
#include "standin/tests/standin_test_env.h"

namespace {

using system_create_fn = void(const void*, entity_component_system*);

class FailedAllocation : public StandinTest {
  protected:
    void SetUp() override {
        if (KM_TEST_SANITIZED) GTEST_SKIP() << "the sanitizer runtime keeps its own operator new";
        load({"entity", "texture", "localization", "render", "ui", "window", "audio", "bcgen", "bcexe",
              "image"});
    }

    // A system create of `library`: no context, and no callbacks that would be handed one.
    testkit::no_memory_case system(const char* library, const char* name) {
        // The pointer is looked up here, while memory is available, and captured by value so the
        // check can run after this function has returned.
        system_create_fn* create = hook<system_create_fn>(library, name);
        // Each case pairs the create's name with a check that returns true only when the create
        // gave its failure result.
        return {name, [create] {
                    entity_component_system record;
                    // Filling the record with 0xAB first means a create that writes nothing fails
                    // the check: the pointers would read as 0xABAB… rather than null.
                    std::memset((void*)&record, 0xAB, sizeof(record));
                    {
                        // Only the create runs with allocations failing; the record above is set
                        // up and the results below are read outside this scope.
                        testkit::failing_new no_memory;
                        create(nullptr, &record);
                    }
                    // A context of null is not enough: every callback that would be handed the
                    // context must be null too.
                    return record.context == nullptr && record.create_components == nullptr &&
                           record.destroy_components == nullptr && record.update == nullptr;
                }};
    }
    // A create that hands out a handle: null.
    template <class F, class... A>
    testkit::no_memory_case handle(const char* library, const char* name, A... args) {
        // The hook is resolved now, with memory available, so only the call itself meets the
        // failing allocations.
        F* create = hook<F>(library, name);
        // Capturing by value copies `create` and every argument into the check, so the case stays
        // valid after `handle` returns.
        return {name, [=] {
                    void* made;
                    {
                        testkit::failing_new no_memory;
                        // Casting through void* lets one check serve both pointer results and the
                        // u64 handle of `render_render_thread_create_buffer`, where a handle of 0
                        // becomes null.
                        made = (void*)create(args...);
                    }
                    return made == nullptr;
                }};
    }
};

TEST_F(FailedAllocation, EachCreateGivesItsFailureResult) {
    // These records are static so their addresses, captured by the cases below, stay valid however
    // long the cases are kept.
    static const render_ctx_create_record render_record{1280, 720, -1, 0, 0, 0, "engine", 1, 0, nullptr, {}};
    static audio_manager_create_record audio_record{};
    audio_record.master_bank = "master_bank_with_a_long_name";
    audio_record.banks[0] = "a_bank_with_a_name_long_enough";
    // Only `banks[0]` is filled in, so the count is 1 to match.
    audio_record.bank_count = 1;
    static const window_create_record window_record{"a window title", 0, 1, 0, 0, 0, 0};
    static const render_buffer_desc buffer_record{6, 3, 4096, 0, nullptr, nullptr, nullptr, 0};
    // The pipeline head holds the name "mesh" as four characters; the rest of the record is
    // zeroed, which leaves the name terminated.
    static const pipeline_record pipeline{{'m', 'e', 's', 'h'}, {}, {}};
    static const char* const strings[] = {"a_string"};
    // The 35 is the byte count of the text: "export " is 7, "a_function_name_long_enough" is 27,
    // and the newline is 1.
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
        handle<u64(render_thread*, const render_buffer_desc*)>("render", "render_render_thread_create_buffer",
                                                               (render_thread*)nullptr, &buffer_record),
        handle<render_pipeline*(render_thread*, const pipeline_record*)>(
            "render", "render_render_thread_create_pipeline", (render_thread*)nullptr, &pipeline),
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
             // Initialization runs with memory available, so only `EOS_Platform_Create` meets the
             // failing allocations.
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
    // Each case's check must return true for the test to pass.
    testkit::expect_no_memory_results(cases);
}

// The ui stand-in builds its shared state (per-entity arrays) on first use. Without memory for it
// every call gives its empty result, then and once memory is back, and none throws.
TEST_F(FailedAllocation, UiCallsWithoutTheirStateGiveEmptyResults) {
    using getter_fn = const f32*(const void*);
    // All hooks are resolved before any case runs, so no lookup has to allocate while memory is
    // failing.
    getter_fn* get_bounds = hook<getter_fn>("ui", "bounds_component_system_get_bounds");
    getter_fn* get_scale = hook<getter_fn>("ui", "bounds_component_system_get_scale");
    auto* set_size = hook<void(const void*, u16, f32, f32)>("ui", "bounds_component_system_set_width_height");
    auto* register_responses =
        hook<void(const void*, ui_input_response_fn const*, const char* const*, const u8*, u64)>(
            "ui", "input_component_system_register_input_responses");
    auto* process_input = hook<u8(const void*, const u8*, const u8*, const u8*, const u8*, const void*, u8)>(
        "ui", "input_component_system_process_input");
    auto* set_input_result = hook<standin_ui_set_input_result_fn>("ui", "standin_ui_set_input_result");
    auto* tooltip =
        hook<void(const void*, u16*, u8*, const char**)>("ui", "input_component_system_get_current_tooltip");
    auto* set_tooltip = hook<void(u8)>("ui", "standin_ui_set_tooltip_active");
    auto* mouse_xy = hook<void(const void*, i32*, i32*)>("ui", "input_component_system_last_mouse_xy");
    auto* set_mouse = hook<standin_ui_set_last_mouse_fn>("ui", "standin_ui_set_last_mouse");
    auto* widget_render = hook<void(const void*, u32)>("ui", "widget_render_component_system_render");
    auto* counts = hook<standin_ui_counts_get_fn>("ui", "standin_ui_counts_get");
    // The bounds create is looked up here for the last case, which checks that a create still
    // names its system when the shared state is missing.
    system_create_fn* create_bounds = hook<system_create_fn>("ui", "bounds_component_system_create");

    // The cases depend on their order: the first one makes the shared state fail to build, and
    // every later case checks a call made after that.
    testkit::expect_no_memory_results({
        {"get_bounds, the first call",
         [&] {
             // This is the first call into the ui state, so building the per-entity arrays meets
             // the failing allocations and the getter gives null.
             testkit::failing_new no_memory;
             return get_bounds(nullptr) == nullptr;
         }},
        {"set_width_height, get_scale",
         [&] {
             // This case sets no failing_new of its own, yet setting entity 7's size does not
             // bring the state into being: both getters still give null.
             set_size(nullptr, 7, 10.0f, 20.0f);
             return get_scale(nullptr) == nullptr && get_bounds(nullptr) == nullptr;
         }},
        {"register_input_responses, process_input",
         [&] {
             // The response would write 1 and report true if it were ever called, so a
             // process_input result of 0 shows it was not.
             static const ui_input_response_fn responses[] = {
                 [](const ui_canvas_response_context*, u8* out) -> bool {
                     out[0] = 1;
                     return true;
                 }};
             static const char* const names[] = {"a_response_with_a_long_name"};
             register_responses(nullptr, responses, names, nullptr, 1);
             set_input_result(1);
             return process_input(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0) == 0;
         }},
        {"get_current_tooltip",
         [&] {
             // The tooltip is marked active, and the outputs below still have to come back as zero
             // and null.
             set_tooltip(1);
             // Entity 9, active 9 and the text "x" are sentinels, so the check sees that the call
             // overwrote each output rather than leaving it as it was.
             u16 entity = 9;
             u8 active = 9;
             const char* text = "x";
             tooltip(nullptr, &entity, &active, &text);
             return entity == 0 && active == 0 && text == nullptr;
         }},
        {"last_mouse_xy",
         [&] {
             // The mouse is set to 5 and 6, yet reading it back gives 0 and 0, because there is no
             // state to keep the values in.
             set_mouse(nullptr, 5, 6);
             // Starting both at -1 shows that the call wrote the zeros.
             i32 x = -1, y = -1;
             mouse_xy(nullptr, &x, &y);
             return x == 0 && y == 0;
         }},
        {"bounds create, widget render, counts",
         [&] {
             entity_component_system record;
             // As in `system` above, 0xAB fills the record so that a null context can only come
             // from the create.
             std::memset((void*)&record, 0xAB, sizeof(record));
             create_bounds(nullptr, &record);
             widget_render(nullptr, 0);
             standin_ui_counts c;
             // The counts are filled with 0xAB so that each zero below must have been written by
             // `counts`.
             std::memset((void*)&c, 0xAB, sizeof(c));
             counts(&c);
             // The create still writes the system's name "BOUNDS_SYSTEM" while leaving the context
             // null, and the widget render and both sets above add nothing to the counts.
             return record.context == nullptr && std::strcmp(record.name.name, "BOUNDS_SYSTEM") == 0 &&
                    c.widget_renders == 0 && c.bounds_sets == 0 && c.inputs_processed == 0;
         }},
    });
}

// Saving an image with the calling thread's allocations failing from the first on, then from each
// later one in turn, until it has all it needs: each save that runs out fails with ENOMEM, lets no
// exception out and leaves no file in the folder; the last one saves.
TEST_F(FailedAllocation, AnImageSaveWithoutMemoryFailsAndSaysSo) {
    auto* save = hook<bool(const image_description*, const char*)>("image", "image_save");
    testkit::temp_dir folder("km_image_no_memory");
    const std::string path = folder / "shot.png";
    // The image has 4 × 4 × 4 = 64 zero bytes, and that size is handed to the save as
    // `byte_count`.
    u8 pixels[4 * 4 * 4] = {};
    image_description image{};
    // These fourteen words are copied as they stand into the description's header words.
    const u32 words[14] = {3, 4, 4, 1, 4, 4, 1, 0, 0, 0, 0, 1, 0, 0};
    std::memcpy(image.words, words, sizeof(words));
    image.pixels = pixels;
    image.byte_count = sizeof(pixels);
    bool saved = false;
    // The allocations allowed before the first failure start at 0 and grow by one per run; the cap
    // of 1000 keeps the loop finite if the save never succeeds.
    for (u64 successes = 0; !saved && successes < 1000; ++successes) {
        // Every failed expectation in this run is labelled with the number of allocations allowed
        // before the failure.
        SCOPED_TRACE(testing::Message() << successes << " allocations made");
        int error = 0;
        try {
            // failing_new is given `successes`, so allocations fail only once that many have been
            // made, reaching each later allocation in turn.
            testkit::failing_new no_memory(successes);
            // errno is cleared first so that an ENOMEM left over from an earlier call cannot
            // satisfy the check below.
            errno = 0;
            saved = save(&image, path.c_str());
            error = errno;
        } catch (const std::exception& e) {
            // A run where an exception escapes records a failure, and the loop goes on to the next
            // run with `error` still 0.
            ADD_FAILURE() << "image_save let " << e.what() << " out";
        }
        // A run that saved leaves the loop before the ENOMEM and empty-folder checks, which hold
        // only for the runs that ran out.
        if (saved) break;
        EXPECT_EQ(error, ENOMEM);
        // An empty folder after each failed run shows that no partial shot.png was left behind.
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
    EXPECT_TRUE(saved);
    // Bytes 1 to 3 of a PNG file's signature read "PNG", so this shows the last run wrote a real
    // PNG file.
    EXPECT_EQ(testkit::read_file(path).substr(1, 3), "PNG");
}

// The render and audio stand-ins keep the calls of a run in lists that grow with every call. When a
// list cannot grow, the calls go on: what was kept stays and the totals count on.
TEST_F(FailedAllocation, CallsGoOnWhenTheListsKeepingThemCannotGrow) {
    // 65536 is 16 times the 4096 entries the memory limit leaves room for.
    constexpr u32 CALLS = 65536;
    struct growing_list {
        const char* name;
        u64 entry_size;
        std::function<void()> call;
        std::function<u64()> kept;
        // A null function means the list has no totals to check, so the final check skips that
        // part.
        std::function<bool()> counted_all; // the totals past what was kept; none for audio
    };
    // All three resets run first, so the counts and totals start from zero and do not include
    // calls kept by earlier tests.
    hook<standin_render_reset_fn>("render", "standin_render_reset")();
    hook<standin_render_commands_reset_fn>("render", "standin_render_commands_reset")();
    hook<standin_audio_reset_fn>("audio", "standin_audio_reset")();
    auto* draw = hook<void(void*, u32, u32, u32, u32)>("render", "render_render_thread_draw");
    auto* total = hook<standin_render_command_total_fn>("render", "standin_render_command_total");
    auto* listener = hook<void(void*, u32, const f32*, const f32*, const f32*, const f32*)>(
        "audio", "audio_audio_manager_set_listener_attributes");
    // Each list pairs the call that adds an entry with a way to read how many entries were kept;
    // the render list also checks that its draw total reached every call.
    const growing_list lists[] = {
        {"render commands", sizeof(standin_render_command), [=] { draw(nullptr, 3, 1, 0, 0); },
         hook<standin_render_command_count_fn>("render", "standin_render_command_count"),
         [=] { return total(STANDIN_RENDER_DRAW) == CALLS; }},
        {"audio calls", sizeof(standin_audio_call),
         [=] { listener(nullptr, 0, nullptr, nullptr, nullptr, nullptr); },
         hook<standin_audio_call_count_fn>("audio", "standin_audio_call_count"), nullptr},
    };
    // Each list runs in its own limited child, so the render list's use of memory does not shrink
    // the room left for the audio list.
    for (const growing_list& list : lists) {
        // Room for a few thousand entries; all the calls would take sixteen times more.
        EXPECT_TRUE(testkit::in_memory_limited_child(4096 * list.entry_size, [&] {
            for (u32 i = 0; i < CALLS; ++i)
                list.call();
            // A kept count above 0 shows the list grew at first; a count below CALLS shows it
            // stopped growing while the calls went on.
            const u64 kept = list.kept();
            return kept > 0 && kept < CALLS && (!list.counted_all || list.counted_all());
        })) << list.name;
    }
}

// The render stand-in's calls with every allocation failing, also where an entry of the call log is
// longer than a string holds without memory: none lets an exception out and a create gives no
// handle. Once memory is back the entries read as ever.
TEST_F(FailedAllocation, RenderCallsLetNoExceptionOutWithoutMemory) {
    hook<standin_render_reset_fn>("render", "standin_render_reset")();
    hook<standin_render_commands_reset_fn>("render", "standin_render_commands_reset")();
    hook<standin_render_device_reset_fn>("render", "standin_render_device_reset")();
    auto* destroy_buffer = hook<void(render_thread*, u64)>("render", "render_render_thread_destroy_buffer");
    auto* write_buffer =
        hook<void(render_thread*, u64, const void*, u64, u64)>("render", "render_render_thread_write_buffer");
    auto* add_buffer = hook<standin_render_add_buffer_fn>("render", "standin_render_add_buffer");
    auto* create_pipeline = hook<render_pipeline*(render_thread*, const pipeline_record*)>(
        "render", "render_render_thread_create_pipeline");
    auto* destroy_pipeline =
        hook<void(render_thread*, render_pipeline*)>("render", "render_render_thread_destroy_pipeline");
    auto* access_buffer =
        hook<void*(render_thread*, u64, u64*)>("render", "render_render_thread_access_buffer");
    auto* register_renderpass = hook<void(render_device*, const renderpass_descriptor*, u64)>(
        "render", "render_render_device_register_renderpass");
    auto* get_renderpass = hook<void(render_device*, const char*, renderpass_descriptor*)>(
        "render", "render_render_device_get_renderpass");
    auto* update_renderpass = hook<void(render_device*, const renderpass_descriptor*, u32)>(
        "render", "render_render_device_update_renderpass");
    auto* begin_renderpass =
        hook<u64(render_device*, const f32*, u32)>("render", "render_render_device_begin_renderpass");
    auto* set_width_height =
        hook<void(render_device*, u16, u16)>("render", "render_render_device_set_width_height");
    auto* create_pipeline_cache =
        hook<void(render_device*, const void*, u32)>("render", "render_render_device_create_pipeline_cache");
    auto* get_pipeline_cache =
        hook<u32(render_device*, void*, u32)>("render", "render_render_device_get_pipeline_cache");
    auto* create_sampler = hook<u64(render_device*, const render_sampler_desc*)>(
        "render", "render_render_device_create_sampler");
    auto* create_descriptor =
        hook<u64(render_thread*, render_pipeline*, u32, const render_binding_write*, u64)>(
            "render", "render_render_thread_create_descriptor");
    auto* draw_indexed =
        hook<void(render_thread*, u32, u32, u32, i32, u32)>("render", "render_render_thread_draw_indexed");
    auto* write_constants = hook<void(render_thread*, render_pipeline*, u32, const void*, u32, u32)>(
        "render", "render_render_thread_write_constants");
    auto* create_texture = hook<u64(render_thread*, const render_texture_desc*)>(
        "render", "render_render_thread_create_texture");
    auto* make_pipeline = hook<standin_render_make_pipeline_fn>("render", "standin_render_make_pipeline");
    auto* name_buffer = hook<standin_render_name_buffer_fn>("render", "standin_render_name_buffer");
    auto* log_count = hook<standin_render_log_count_fn>("render", "standin_render_log_count");
    auto* log_entry = hook<standin_render_log_entry_fn>("render", "standin_render_log_entry");
    // Reads the newest log entry into a zeroed buffer of 256 bytes, enough for every entry this
    // test checks.
    const auto last_entry = [&] {
        char text[256] = {};
        log_entry(log_count() - 1, text, sizeof(text));
        return std::string(text);
    };
    // The name is 63 characters long, so it needs an allocation to be copied into a string.
    const std::string long_name = "a_pipeline_with_a_name_as_long_as_a_pipeline_record_holds_63_ch";
    // Keeping the name shorter than the head leaves room for the terminator; the memcpy below
    // copies no terminator and relies on `pipeline{}` having zeroed the rest.
    ASSERT_LT(long_name.size(), sizeof(pipeline_record::head));
    pipeline_record pipeline{};
    std::memcpy(pipeline.head, long_name.data(), long_name.size());
    static const float clear[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    renderpass_descriptor pass{};
    std::strcpy(pass.name, "a_render_pass_with_a_long_name");
    render_sampler_desc sampler{};
    std::strcpy(sampler.name, "a_sampler_with_a_long_name");
    static const render_binding_write writes[2] = {};
    static const u32 constants[4] = {123456789};
    static const u8 texture_bytes[64] = {};
    static const void* const texture_pieces[] = {texture_bytes};
    static const u32 texture_piece_sizes[] = {sizeof(texture_bytes)};
    render_texture_desc texture{};
    texture.width = 4;
    texture.height = 4;
    texture.pieces = texture_pieces;
    texture.piece_sizes = texture_piece_sizes;
    texture.piece_count = 1;
    // "standin-pcache1" is 15 characters plus its terminator, which fills bytes 0 to 15; byte 16
    // is then set to 7, and the first 24 bytes are handed to the cache create.
    u8 cache[32] = "standin-pcache1";
    cache[16] = 7;
    // This buffer is added while memory is available, so the write and access cases can refer to
    // its handle and its long name.
    const u64 named = add_buffer("a_buffer_with_a_name_long_enough", nullptr, 16);
    auto* pipeline_name = hook<const char*(render_pipeline*)>("render", "render_pipeline_get_name");
    // This pipeline is also made with memory available, and the pipeline, descriptor and constants
    // cases use it.
    render_pipeline* made = create_pipeline(nullptr, &pipeline);
    ASSERT_NE(made, nullptr);

    // A case run with no memory to be had.
    const auto without_memory = [](const char* call, std::function<bool()> holds) {
        return testkit::no_memory_case{call, [holds] {
                                           testkit::failing_new no_memory;
                                           return holds();
                                       }};
    };
    // `done` turns a call with no result into a check that holds as long as the call returns
    // without an exception.
    const auto done = [](auto call) {
        return [call] {
            call();
            return true;
        };
    };
    testkit::expect_no_memory_results({
        without_memory("destroy_buffer", done([&] { destroy_buffer(nullptr, 1234567890123ull); })),
        without_memory("write_buffer", done([&] { write_buffer(nullptr, named, "abcd", 4, 0); })),
        without_memory("access_buffer", done([&] { access_buffer(nullptr, named, nullptr); })),
        without_memory("register_renderpass", done([&] { register_renderpass(nullptr, &pass, 1); })),
        without_memory("get_renderpass", done([&] {
                           renderpass_descriptor out;
                           get_renderpass(nullptr, pass.name, &out);
                       })),
        without_memory("update_renderpass", done([&] { update_renderpass(nullptr, &pass, 0); })),
        without_memory("begin_renderpass", done([&] { begin_renderpass(nullptr, clear, 12); })),
        without_memory("set_width_height", done([&] { set_width_height(nullptr, 1280, 720); })),
        without_memory("create_pipeline_cache", done([&] { create_pipeline_cache(nullptr, cache, 24); })),
        without_memory("get_pipeline_cache",
                       [&] {
                           u8 out[24] = {};
                           // The cache made in the case before still reads back whole: 24 bytes,
                           // beginning with the same 16 bytes.
                           return get_pipeline_cache(nullptr, out, 24) == 24 &&
                                  std::memcmp(out, "standin-pcache1", 16) == 0;
                       }),
        without_memory("destroy_pipeline", done([&] { destroy_pipeline(nullptr, made); })),
        without_memory("create_sampler", [&] { return create_sampler(nullptr, &sampler) == 0; }),
        without_memory("create_descriptor", done([&] { create_descriptor(nullptr, made, 0, writes, 2); })),
        without_memory("draw_indexed", done([&] { draw_indexed(nullptr, 36000, 1000, 0, -70000, 0); })),
        without_memory("write_constants",
                       done([&] { write_constants(nullptr, made, 0, constants, sizeof(constants), 0); })),
        without_memory("create_texture", [&] { return create_texture(nullptr, &texture) == 0; }),
        without_memory("standin_render_add_buffer",
                       [&] { return add_buffer("another_buffer_with_a_long_name", nullptr, 64) == 0; }),
        without_memory("standin_render_make_pipeline", [&] { return make_pipeline(42) == nullptr; }),
        without_memory("standin_render_name_buffer",
                       done([&] { name_buffer(named, "a_binding_with_a_long_name"); })),
        // Memory runs out at each point of the create in turn: before the pipeline is kept, or
        // after, when only its log entry is still to be made.
        {"create_pipeline",
         [&] {
             // Allocations are allowed to succeed 0 to 7 times before failing, so each point of
             // the create runs out of memory in turn.
             for (u64 successes = 0; successes < 8; ++successes) {
                 render_pipeline* p;
                 {
                     testkit::failing_new no_memory(successes);
                     p = create_pipeline(nullptr, &pipeline);
                 }
                 // A pipeline that is made even though a later allocation failed must still carry
                 // the full 63-character name; a null result is also accepted.
                 if (p != nullptr && pipeline_name(p) != long_name) return false;
             }
             return true;
         }},
    });

    // Clearing the log makes the entries read below come only from these calls, which run with
    // memory available.
    hook<standin_render_clear_log_fn>("render", "standin_render_clear_log")();
    destroy_buffer(nullptr, 1234567890123ull);
    // The 13-digit handle appears whole in its entry, so nothing was cut off when memory came
    // back.
    EXPECT_EQ(last_entry(), "destroy_buffer 1234567890123");
    write_buffer(nullptr, named, "abcd", 4, 0);
    // The entry names the buffer by its long name rather than its handle.
    EXPECT_EQ(last_entry(), "write_buffer a_buffer_with_a_name_long_enough 4");
    ASSERT_NE(create_pipeline(nullptr, &pipeline), nullptr);
    // The pipeline name is logged at full length now that memory is back.
    EXPECT_EQ(last_entry(), "create_pipeline " + long_name);
}

// The audio create's call is kept as every other call is: once the list could not grow it keeps no
// more until a reset.
TEST_F(FailedAllocation, AudioCreateKeepsItsCallAsTheOtherCallsDo) {
    auto* reset = hook<standin_audio_reset_fn>("audio", "standin_audio_reset");
    auto* count = hook<standin_audio_call_count_fn>("audio", "standin_audio_call_count");
    auto* create =
        hook<audio_manager*(const audio_manager_create_record*)>("audio", "audio_audio_manager_create");
    auto* listener = hook<void(void*, u32, const f32*, const f32*, const f32*, const f32*)>(
        "audio", "audio_audio_manager_set_listener_attributes");
    // The reset empties the call list so the list starts with nothing in it.
    reset();
    {
        testkit::failing_new no_memory;
        // With allocations failing, the list cannot grow to keep this call, so it stays at zero
        // entries.
        listener(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    }
    ASSERT_EQ(count(), 0u);
    // The create runs with memory available and gives a manager even with a null record.
    EXPECT_NE(create(nullptr), nullptr);
    // The create's call is still not kept: a list that once could not grow keeps nothing until the
    // next reset.
    EXPECT_EQ(count(), 0u) << "a full list keeps no more calls";
}

// The window stand-in's calls with every allocation failing, with texts longer than a string holds
// without memory: none lets an exception out (the message box also shows what went wrong when
// memory has run out), each call is counted, and messages wait for an idle that can take them.
TEST_F(FailedAllocation, WindowCallsLetNoExceptionOutWithoutMemory) {
    // The reset zeroes the summary, so the counts below of exactly 1 include only this test's
    // calls.
    hook<standin_window_reset_fn>("window", "standin_window_reset")();
    auto* summary = hook<standin_window_get_summary_fn>("window", "standin_window_get_summary");
    auto* create =
        hook<window_handle*(window_ctx*, const window_create_record*)>("window", "window_window_create");
    auto* idle = hook<void(window_handle*)>("window", "window_window_idle");
    auto* inject = hook<standin_window_inject_fn>("window", "standin_window_inject");
    static const window_create_record record{"a window title longer than a short string", 0, 1, 0, 0, 0, 0};
    // The window is made with memory available, and every case below uses it.
    window_handle* window = create(nullptr, &record);
    ASSERT_NE(window, nullptr);
    const bus_message message{};
    // One message is injected so that an idle has something it could deliver.
    inject(&message);
    // The 100-character text is longer than a string holds without memory, so copying it needs an
    // allocation.
    const std::string long_text(100, 'x');
    testkit::expect_no_memory_results({
        {"window_window_create",
         [&] {
             window_handle* made;
             {
                 testkit::failing_new no_memory;
                 made = create(nullptr, &record);
             }
             standin_window_summary s;
             summary(&s);
             // The failed create gives no handle and leaves the summary's title as it was after
             // the first create.
             return made == nullptr && std::string(s.title) == record.title;
         }},
        {"window_show_message_box",
         [&] {
             {
                 testkit::failing_new no_memory;
                 hook<void(window_handle*, const char*, const char*, u32)>(
                     "window", "window_show_message_box")(window, long_text.c_str(), long_text.c_str(), 0);
             }
             standin_window_summary s;
             summary(&s);
             // The message box is counted even though its texts could not be copied.
             return s.message_boxes == 1;
         }},
        {"window_set_cursor",
         [&] {
             {
                 testkit::failing_new no_memory;
                 hook<void(window_handle*, const char*)>("window", "window_set_cursor")(window,
                                                                                        long_text.c_str());
             }
             standin_window_summary s;
             summary(&s);
             // The cursor call is counted in the same way, though its name could not be copied.
             return s.cursors == 1;
         }},
        {"window_window_idle",
         [&] {
             {
                 testkit::failing_new no_memory;
                 idle(window);
             }
             standin_window_summary s;
             summary(&s);
             // The idle without memory delivers nothing, so the injected message is left waiting.
             const bool waited = s.messages_delivered == 0;
             // A second idle, with memory back, delivers the waiting message, which makes the
             // delivered count exactly 1.
             idle(window);
             summary(&s);
             return waited && s.messages_delivered == 1;
         }},
    });
}

} // namespace
