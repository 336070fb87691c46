// The render resources of the presentation world and the per-frame and game passes, against
// recording test doubles of the outside calls and of the component systems' hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "media/frame_passes.h"
#include "media/render_resources.h"

namespace {

// ---- what the doubles saw ----
std::vector<std::string> g_calls;
// Maps each fake system record, and the texture manager word, to a label. Hooks find their caller
// by pointer, so every record needs its own address.
std::map<const void*, std::string> g_labels;                                      // system record -> label
// Per label, the buffers (name, handle) that the hook under that label adds to the request list
// each time it is called. This is how a test makes one system offer a resource.
std::map<std::string, std::vector<std::pair<std::string, u64>>> g_report_buffers; // label -> entries
// report() splits the u64: the low 32 bits are the image handle and the top 32 bits are the
// element. For example, 0x72 | (1ull << 32) gives image 0x72 at element 1.
std::map<std::string, std::vector<std::pair<std::string, u64>>>
    g_report_images; // element in the u64's top half

// One record per descriptor create or update call, in call order. A create has update false and
// descriptor 0. The writes are copied out because the callee's array only lives for the call.
struct descriptor_call {
    bool update;
    u64 descriptor;
    std::string pipeline;
    u32 set;
    std::vector<render_binding_write> writes;
};
// Tests index this list by call order, so entry 0 is the first pipeline the code under test
// handled.
std::vector<descriptor_call> g_descriptors;

// Pipelines: a name and up to eight binding arrays.
struct fake_pipeline {
    // Hashed by pipeline_hash, so the code under test can find a pipeline such as "map" by hashing
    // the same name. It also labels the descriptor records.
    std::string name;
    // Eight arrays, one for each binding array slot that pipeline_properties exposes.
    std::vector<render_binding_info> arrays[8];
};
// Owns the heap fakes that add_pipeline creates. TearDown, or a test that rebuilds its pipelines,
// deletes them.
std::vector<fake_pipeline*> g_pipelines;

// An unknown record gives "?", so an unexpected caller shows up in g_calls instead of failing
// silently.
std::string label(const void* record) {
    auto it = g_labels.find(record);
    return it != g_labels.end() ? it->second : "?";
}

// Logs the caller's label, then replays the entries registered for it into the request list,
// buffers first and then images.
void report(const std::string& who, render_resource_requests* requests) {
    g_calls.push_back(who);
    for (const auto& e : g_report_buffers[who])
        render_resource_requests_add_buffer(requests, e.first.c_str(), e.second);
    for (const auto& e : g_report_images[who])
        render_resource_requests_add_image(requests, e.first.c_str(), e.second & 0xFFFFFFFF, e.second >> 32);
}

// One function serves every system hook. The caller is identified only by its record pointer.
void hook(const entity_component_system* system, render_resource_requests* requests) {
    report(label(system), requests);
}
// The presentation's own systems' hooks: each reports under its record's label.
const media_render_hooks OWN_HOOKS = {hook, hook, hook, hook, hook, hook, hook, hook, hook};

// Logs the plain label for the requirements call.
void texture_requirements(texture_manager* manager, render_resource_requests* requests) {
    report(label(manager), requests);
}
// The " update" suffix lets tests tell the texture manager's update call apart from its
// requirements call.
void texture_update(texture_manager* manager, render_resource_requests* requests) {
    report(label(manager) + " update", requests);
}

// Hashes the fake's name, so pipelines are found by the same km_hash the code under test applies
// to its names.
u64 pipeline_hash(render_pipeline* p) {
    const std::string& name = ((fake_pipeline*)p)->name;
    return km_hash(name.data(), name.size());
}
void pipeline_properties(render_pipeline* p, render_pipeline_properties* out) {
    // Fails the test if a null pipeline ever reaches the module.
    EXPECT_NE(p, nullptr);
    // Logged so a test can check that properties were never fetched.
    g_calls.push_back("get_properties " + ((fake_pipeline*)p)->name);
    // Whatever the loop below does not set keeps the 0x5C bytes, so a field read by mistake shows
    // up as a wrong value.
    std::memset(out, 0x5C, sizeof(*out)); // the callee fills it whole
    out->unused = 0;
    // Each array is exposed as a pointer and a count. An empty vector gives a count of 0.
    for (u32 a = 0; a < 8; ++a) {
        out->bindings[a] = ((fake_pipeline*)p)->arrays[a].data();
        out->counts[a] = ((fake_pipeline*)p)->arrays[a].size();
    }
}
// Returns the position in this list. For example, "shadow" is 2, "world" is 5 and "postfx" is 8,
// which are the pass values the classification cases expect.
u32 pass_index(render_device*, const char* name) {
    const char* passes[] = {"transfer", "compute", "shadow", "shadow_hires", "select",
                            "world",    "mapmode", "ui",     "postfx",       "swapchain"};
    for (u32 i = 0; i < 10; ++i) {
        if (std::strcmp(passes[i], name) == 0) return i;
    }
    // An unknown name gives a value that no expectation uses, so a misspelled pass shows up as a
    // mismatch.
    return 0xEEEEEEEEu;
}
// Only the hash of "linear_clamp" yields a sampler (0x5A3). Every other hash gives 0.
u64 sampler(render_device*, u64 hash) {
    return hash == km_hash("linear_clamp", 12) ? 0x5A3 : 0;
}
// Returns 0xD00 plus the number of calls recorded, this one included. When the first two calls are
// creations, they return 0xD01 and 0xD02, which the descriptor_set fields are checked against.
u64 create_descriptor(render_thread*, render_pipeline* p, u32 set, const render_binding_write* w, u64 n) {
    EXPECT_NE(p, nullptr);
    g_descriptors.push_back(
        {false, 0, ((fake_pipeline*)p)->name, set, std::vector<render_binding_write>(w, w + n)});
    g_calls.push_back("create_descriptor " + ((fake_pipeline*)p)->name);
    return 0xD00 + g_descriptors.size();
}
// Records the descriptor it was asked to update and returns nothing, so updates never change the
// front's handles.
void update_descriptor(render_thread*, u64 d, render_pipeline* p, u32 set, const render_binding_write* w,
                       u64 n) {
    EXPECT_NE(p, nullptr);
    g_descriptors.push_back(
        {true, d, ((fake_pipeline*)p)->name, set, std::vector<render_binding_write>(w, w + n)});
    g_calls.push_back("update_descriptor " + ((fake_pipeline*)p)->name);
}

// Builds a zeroed binding with the name and flags given. strncpy copies at most 63 characters, and
// the memset has already zeroed every byte after them.
render_binding_info binding(const char* name, u16 number, u8 texture, u8 sampler_flag, u8 image, u16 set = 0,
                            u16 array_count = 1) {
    render_binding_info b;
    std::memset(&b, 0, sizeof(b));
    std::strncpy(b.name, name, 63);
    b.texture = texture;
    b.sampler = sampler_flag;
    b.image = image;
    b.set = set;
    b.binding = number;
    b.array_count = array_count;
    return b;
}

// One expected write: buffer, image, sampler, pass slot and index (slot 6 = none), binding,
// element, swapchain.
struct expect_write {
    // Each of buffer, image and sampler is 0 where the write carries none.
    u64 buffer, image, sampler;
    // slot indexes the six-entry passes array and pass is the value expected there. Every other
    // slot must hold 0xFFFFFFFF.
    u32 slot, pass;
    // element is the array element, or the request's element for images.
    u32 binding, element;
    u8 swapchain;
};

// Compares writes in order. A size mismatch ends only this helper call, so the checks that follow
// it in the test still run.
void check_writes(const std::vector<render_binding_write>& got, const std::vector<expect_write>& want,
                  const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (u64 i = 0; i < want.size(); ++i) {
        const render_binding_write& g = got[i];
        const expect_write& w = want[i];
        EXPECT_EQ(g.buffer, w.buffer) << what << " #" << i;
        EXPECT_EQ(g.image, w.image) << what << " #" << i;
        EXPECT_EQ(g.sampler, w.sampler) << what << " #" << i;
        // Exactly one slot may carry a pass index, and with slot NONE all six must be 0xFFFFFFFF.
        for (u32 s = 0; s < 6; ++s)
            EXPECT_EQ(g.passes[s], s == w.slot ? w.pass : 0xFFFFFFFFu) << what << " #" << i << " slot " << s;
        EXPECT_EQ(g.binding, w.binding) << what << " #" << i;
        EXPECT_EQ(g.element, w.element) << what << " #" << i;
        EXPECT_EQ(g.swapchain, w.swapchain) << what << " #" << i;
    }
}

// Slots run 0 to 5, so 6 matches none of them in check_writes.
constexpr u32 NONE = 6;

// Saves the four global API tables and routes their render, hook and texture entries to the
// doubles above. It builds a zeroed media_runtime whose 23 system pointers each point at a
// distinct labelled record. TearDown restores the tables.
class RenderFrontTest : public testing::Test {
  protected:
    void SetUp() override {
        // The API tables are globals. Restoring them in TearDown keeps these doubles out of other
        // tests.
        saved_render_ = g_render_api;
        saved_entity_ = g_entity_api;
        saved_ui_ = g_ui_api;
        saved_texture_ = g_texture_api;
        // The recording globals live at file scope and would otherwise carry over from the
        // previous test.
        g_calls.clear();
        g_labels.clear();
        g_report_buffers.clear();
        g_report_images.clear();
        g_descriptors.clear();

        g_render_api.render_pipeline_get_name_hash = pipeline_hash;
        g_render_api.render_pipeline_get_properties = pipeline_properties;
        g_render_api.render_render_device_get_renderpass_index = pass_index;
        g_render_api.render_render_device_get_sampler = sampler;
        g_render_api.render_render_thread_create_descriptor = create_descriptor;
        g_render_api.render_render_thread_update_descriptor = update_descriptor;
        // The entity and UI modules' hook entries use the same hook as OWN_HOOKS, so each system's
        // calls are labelled alike whichever table reaches it.
        g_entity_api.color_component_system_request_required_resources = hook;
        g_entity_api.particle_component_system_request_required_resources = hook;
        g_entity_api.family_component_system_get_render_requirements = hook;
        g_entity_api.bitflag_component_system_get_render_requirements = hook;
        g_entity_api.texture_component_system_get_render_requirements = hook;
        g_ui_api.bounds_component_system_request_required_resources = hook;
        g_ui_api.widget_render_component_system_request_required_resources = hook;
        g_ui_api.font_component_system_request_required_resources = hook;
        g_ui_api.style_component_system_request_required_resources = hook;
        g_ui_api.spline_component_system_request_required_resources = hook;
        g_texture_api.texture_texture_manager_get_render_requirements = texture_requirements;
        g_texture_api.texture_texture_manager_update = texture_update;

        // Every field not set below is null or 0, including both descriptor_set handles.
        std::memset(&front_, 0, sizeof(front_));
        const char* names[] = {
            "gfx MODEL",        "gfx COLOR",     "gfx PARTICLE",     "gfx LIGHT",
            "gfx ANIM2D",       "gfx ATTACH",    "gfx FAMILY",       "gfx BITFLAG",
            "gfx POSTFX",       "gfx MAP",       "gfx GLOBAL_LIGHT", "gfx SPRITE_ANIMATION",
            "gfx TEXTURE",      "gfx FLUID_GFX", "ui BOUNDS",        "ui COLOR",
            "ui WIDGET_RENDER", "ui FONT",       "ui FAMILY",        "ui BITFLAG",
            "ui TEXTURE",       "ui STYLE",      "ui SPLINE"};
        // The records in the order of the labels above.
        const auto record = [this](u32 i) { return (entity_component_system*)&records_[i]; };
        // The casts only give each system a distinct address. The records are never read as their
        // real types.
        front_.model = (model_component_system*)record(0);
        front_.colors = (color_component_system*)record(1);
        front_.particles = (particle_component_system*)record(2);
        front_.light = (light_component_system*)record(3);
        front_.anim2d = (anim2d_component_system*)record(4);
        front_.attach = (attach_component_system*)record(5);
        front_.family = (family_component_system*)record(6);
        front_.bitflags = record(7);
        front_.postfx = (postfx_component_system*)record(8);
        front_.map_system = (map_component_system*)record(9);
        front_.global_light = (global_light_component_system*)record(10);
        front_.sprite_animation = (sprite_animation_component_system*)record(11);
        front_.textures = record(12);
        front_.fluid = (fluid_gfx_component_system*)record(13);
        front_.ui_bounds = (bounds_component_system*)record(14);
        front_.ui_colors = record(15);
        front_.ui_widget_render = (widget_render_component_system*)record(16);
        front_.ui_fonts = (font_component_system*)record(17);
        front_.ui_family = (family_component_system*)record(18);
        front_.ui_bitflags = record(19);
        front_.ui_textures = record(20);
        front_.ui_style = record(21);
        front_.ui_spline = record(22);
        // Labels follow the names array, so "gfx MODEL" is records_[0] and "ui SPLINE" is
        // records_[22].
        for (u32 i = 0; i < 23; ++i)
            g_labels[&records_[i]] = names[i];
        // gfx_ holds the pipeline list that add_pipeline fills. It starts empty, so no pipeline
        // exists until a test adds one.
        front_.gfx = &gfx_;
        // The texture manager handle is just the address of a u64, used as a distinct key into
        // g_labels.
        front_.texture_manager_handle = (texture_manager*)&texture_word_;
        front_.render_hooks = &OWN_HOOKS;
        g_labels[&texture_word_] = "TEXTURE_MANAGER";
        // These three handles are the ones gathering must put first in the request list.
        front_.per_frame_ubo = 0xB1;
        front_.per_frame_writable_ssbo = 0xB2;
        front_.per_frame_gpu_only_ssbo = 0xB3;
    }
    void TearDown() override {
        // requests_ may have been filled by the test, so it is destroyed here.
        render_resource_requests_destroy(&requests_);
        g_render_api = saved_render_;
        g_entity_api = saved_entity_;
        g_ui_api = saved_ui_;
        g_texture_api = saved_texture_;
        // Deletes the fakes before clearing the list, so they are not leaked between tests.
        for (fake_pipeline* p : g_pipelines)
            delete p;
        g_pipelines.clear();
    }
    // The order in which pipelines are added is their order in gfx_'s list.
    fake_pipeline* add_pipeline(const std::string& name) {
        fake_pipeline* p = new fake_pipeline{name, {}};
        g_pipelines.push_back(p);
        loaded_.push_back((render_pipeline*)p);
        // push_back may move loaded_'s storage, so gfx_ is re-pointed at the current data after
        // every addition.
        gfx_.pipelines = loaded_.data();
        gfx_.pipeline_count = loaded_.size();
        return p;
    }

    media_runtime front_;
    gfx_context gfx_{};
    // 23 zeroed records, one for each label in SetUp.
    entity_component_system records_[23] = {};
    u64 texture_word_ = 0;
    std::vector<render_pipeline*> loaded_;
    // Value-initialised so TearDown can destroy it even when the test never used it.
    render_resource_requests requests_{};
    render_api saved_render_{};
    entity_api saved_entity_{};
    ui_api saved_ui_{};
    texture_api saved_texture_{};
};

} // namespace

namespace {

// Gathering must add the three per-frame buffers first. It must then call the 23 system hooks in
// the fixed order below and the texture manager last. Only the two registered reports add entries.
TEST_F(RenderFrontTest, GatheringAppendsThePerFrameBuffersThenAsksEverySystemInTheFixedOrder) {
    g_report_buffers["gfx LIGHT"] = {{"light_ssbo", 0x11}};
    g_report_images["ui FONT"] = {{"font_atlas", 0x22}};
    media_request_render_buffers(&front_, &requests_);
    const std::vector<std::string> order = {
        "gfx MODEL",        "gfx COLOR",     "gfx PARTICLE",     "gfx LIGHT",
        "gfx ANIM2D",       "gfx ATTACH",    "gfx FAMILY",       "gfx BITFLAG",
        "gfx POSTFX",       "gfx MAP",       "gfx GLOBAL_LIGHT", "gfx SPRITE_ANIMATION",
        "gfx TEXTURE",      "gfx FLUID_GFX", "ui BOUNDS",        "ui COLOR",
        "ui WIDGET_RENDER", "ui FONT",       "ui FAMILY",        "ui BITFLAG",
        "ui TEXTURE",       "ui STYLE",      "ui SPLINE",        "TEXTURE_MANAGER"};
    EXPECT_EQ(g_calls, order);
    // Three per-frame buffers plus the one reported by gfx LIGHT.
    ASSERT_EQ(requests_.buffers.count, 4u);
    const char* buffers[] = {"per_frame_ubo", "per_frame_writable_ssbo", "per_frame_gpu_only_ssbo",
                             "light_ssbo"};
    const u64 handles[] = {0xB1, 0xB2, 0xB3, 0x11};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_STREQ(small_string_cstr(&requests_.buffers.data[i].name), buffers[i]);
        EXPECT_EQ(requests_.buffers.data[i].handle, handles[i]);
    }
    ASSERT_EQ(requests_.images.count, 1u);
    EXPECT_STREQ(small_string_cstr(&requests_.images.data[0].name), "font_atlas");
}

// One binding of "map" per case, with the resources on offer, and the records it must yield.
struct classify_case {
    const char* what;
    render_binding_info info;
    std::vector<expect_write> want;
};

TEST_F(RenderFrontTest, DescriptorCreationClassifiesEachBindingByNameAndFlags) {
    // Expectations these cases encode. swapchain_image yields one write per array element with
    // swapchain 1, whatever its flags, and none for zero elements. An image name yields one write
    // per request entry, carrying that entry's element. With the image flag, color_image_world
    // maps to pass 5 in slot 0, but with the texture flag it is looked up as image 0x63. Colour,
    // depth, ms depth, stencil and ms stencil buffers use slots 0, 2, 3, 4 and 5. A buffer takes
    // its name's first entry, 0xB1 and not 0xB9. Set 1 bindings yield nothing.
    const std::vector<classify_case> cases = {
        {"swapchain image, three elements",
         binding("swapchain_image", 7, 0, 0, 1, 0, 3),
         {{0, 0, 0, NONE, 0, 7, 0, 1}, {0, 0, 0, NONE, 0, 7, 1, 1}, {0, 0, 0, NONE, 0, 7, 2, 1}}},
        {"swapchain image, whatever its flags",
         binding("swapchain_image", 7, 1, 1, 0, 0, 1),
         {{0, 0, 0, NONE, 0, 7, 0, 1}}},
        {"swapchain image, no elements", binding("swapchain_image", 7, 0, 0, 1, 0, 0), {}},
        {"images of one name, in list order",
         binding("pingpong_image", 3, 0, 0, 1),
         {{0, 0x61, 0, NONE, 0, 3, 0, 0}, {0, 0x62, 0, NONE, 0, 3, 1, 0}}},
        {"image of a pass colour target",
         binding("color_image_world", 4, 0, 0, 1),
         {{0, 0, 0, 0, 5, 4, 0, 0}}},
        {"the same name as a texture is looked up",
         binding("color_image_world", 4, 1, 0, 0),
         {{0, 0x63, 0, NONE, 0, 4, 0, 0}}},
        {"colour buffer", binding("color_buffer_postfx", 5, 1, 0, 0), {{0, 0, 0, 0, 8, 5, 0, 0}}},
        {"depth buffer", binding("depth_buffer_shadow", 5, 1, 0, 0), {{0, 0, 0, 2, 2, 5, 0, 0}}},
        {"stencil buffer", binding("stencil_buffer_world", 5, 1, 0, 0), {{0, 0, 0, 4, 5, 5, 0, 0}}},
        {"multisampled depth", binding("ms_depth_buffer_world", 5, 1, 0, 0), {{0, 0, 0, 3, 5, 5, 0, 0}}},
        {"multisampled stencil", binding("ms_stencil_buffer_ui", 5, 1, 0, 0), {{0, 0, 0, 5, 7, 5, 0, 0}}},
        {"texture by name", binding("noise_texture", 6, 1, 0, 0), {{0, 0x64, 0, NONE, 0, 6, 0, 0}}},
        {"sampler by name hash", binding("linear_clamp", 9, 0, 1, 0), {{0, 0, 0x5A3, NONE, 0, 9, 0, 0}}},
        {"buffer: the first entry of the name",
         binding("per_frame_ubo", 0, 0, 0, 0),
         {{0xB1, 0, 0, NONE, 0, 0, 0, 0}}},
        {"buffer nobody offers", binding("missing_ssbo", 2, 0, 0, 0), {}},
        {"set 1 is not ours", binding("per_frame_ubo", 0, 0, 0, 0, 1), {}},
    };
    for (const classify_case& c : cases) {
        // Failures inside the loop are reported with the case's name.
        SCOPED_TRACE(c.what);
        // Every case rebuilds its pipelines and descriptor log, so the handles restart at 0xD01
        // each time.
        for (fake_pipeline* p : g_pipelines)
            delete p;
        g_pipelines.clear();
        loaded_.clear();
        g_descriptors.clear();
        // The binding is placed in array 2, so the test also requires arrays other than 0 to be
        // read.
        add_pipeline("map")->arrays[2].push_back(c.info);
        add_pipeline("postfx_swapchain");
        // A local request list, destroyed after the call, so no case sees another case's entries.
        render_resource_requests requests{};
        render_resource_requests_add_buffer(&requests, "per_frame_ubo", 0xB1);
        render_resource_requests_add_buffer(&requests, "per_frame_ubo", 0xB9); // a second of the name
        render_resource_requests_add_image(&requests, "pingpong_image", 0x61, 0);
        render_resource_requests_add_image(&requests, "pingpong_image", 0x62, 1);
        render_resource_requests_add_image(&requests, "color_image_world", 0x63, 0);
        render_resource_requests_add_image(&requests, "noise_texture", 0x64, 0);
        media_bind_render_targets(&front_, &requests);
        render_resource_requests_destroy(&requests);
        // Both pipelines get a descriptor, even the final pass with no bindings at all.
        ASSERT_EQ(g_descriptors.size(), 2u);
        EXPECT_EQ(g_descriptors[0].pipeline, "map");
        EXPECT_EQ(g_descriptors[0].set, 0u);
        check_writes(g_descriptors[0].writes, c.want, c.what);
        // The final pass starts afresh: it carries none of the world's records.
        EXPECT_EQ(g_descriptors[1].pipeline, "postfx_swapchain");
        EXPECT_TRUE(g_descriptors[1].writes.empty());
        // descriptor_set_2 holds the "map" descriptor (created first, so 0xD01) and
        // descriptor_set_4 holds the final pass's descriptor (0xD02).
        EXPECT_EQ(front_.descriptor_set_2, 0xD01u);
        EXPECT_EQ(front_.descriptor_set_4, 0xD02u);
    }
}

// The same per_frame_ubo binding sits in arrays 0 and 5 of "map", yet only one write for it is
// expected.
TEST_F(RenderFrontTest, ABindingInSeveralArraysIsHandledOnceAtItsFirstAppearance) {
    fake_pipeline* map = add_pipeline("map");
    map->arrays[0].push_back(binding("per_frame_ubo", 0, 0, 0, 0));
    map->arrays[5].push_back(binding("per_frame_ubo", 0, 0, 0, 0));
    map->arrays[5].push_back(binding("linear_clamp", 1, 0, 1, 0));
    // Offered by no request, so it adds no write.
    map->arrays[7].push_back(binding("other_name_same_number", 1, 0, 0, 0));
    // The final pass lists per_frame_ubo again and still gets its own write.
    add_pipeline("postfx_swapchain")->arrays[0].push_back(binding("per_frame_ubo", 0, 0, 0, 0));
    render_resource_requests_add_buffer(&requests_, "per_frame_ubo", 0xB1);
    media_bind_render_targets(&front_, &requests_);
    ASSERT_EQ(g_descriptors.size(), 2u);
    check_writes(g_descriptors[0].writes, {{0xB1, 0, 0, NONE, 0, 0, 0, 0}, {0, 0, 0x5A3, NONE, 0, 1, 0, 0}},
                 "map");
    // Each pipeline has its own seen set.
    check_writes(g_descriptors[1].writes, {{0xB1, 0, 0, NONE, 0, 0, 0, 0}}, "postfx_swapchain");
}

// With no "map" pipeline, no descriptor is created for it and descriptor_set_2 stays 0. The final
// pass's creation is then the first call, so it gets 0xD01.
TEST_F(RenderFrontTest, AMissingPipelineGetsNoDescriptorAndNoNullPipelineReachesTheModule) {
    add_pipeline("postfx_swapchain")->arrays[0].push_back(binding("per_frame_ubo", 0, 0, 0, 0));
    render_resource_requests_add_buffer(&requests_, "per_frame_ubo", 0xB1);
    media_bind_render_targets(&front_, &requests_);
    ASSERT_EQ(g_descriptors.size(), 1u);
    EXPECT_EQ(g_descriptors[0].pipeline, "postfx_swapchain");
    EXPECT_EQ(front_.descriptor_set_2, 0u);
    EXPECT_EQ(front_.descriptor_set_4, 0xD01u);

    // The re-binding passes over the descriptor that does not exist.
    g_report_buffers["gfx MAP"] = {{"per_frame_ubo", 0xC1}};
    g_calls.clear();
    // gfx MAP reports per_frame_ubo. The update goes to the final pass, which binds that name, and
    // the absent "map" pipeline gets no update call.
    media_rebind_render_resources(&front_);
    ASSERT_EQ(g_descriptors.size(), 2u);
    EXPECT_TRUE(g_descriptors[1].update);
    EXPECT_EQ(g_descriptors[1].pipeline, "postfx_swapchain");
}

// With nothing reported, rebinding must call only the texture manager update and the five hooks
// below, in that order.
TEST_F(RenderFrontTest, ReBindingWithoutReportsCallsOnlyTheHooks) {
    add_pipeline("map")->arrays[0].push_back(binding("per_frame_ubo", 0, 0, 0, 0));
    add_pipeline("postfx_swapchain");
    front_.descriptor_set_2 = 0xD01;
    front_.descriptor_set_4 = 0xD02;
    media_rebind_render_resources(&front_);
    const std::vector<std::string> order = {"TEXTURE_MANAGER update", "gfx MAP",
                                            "gfx GLOBAL_LIGHT",       "gfx POSTFX",
                                            "gfx FLUID_GFX",          "gfx PARTICLE"};
    // When nothing was reported, the pipelines' properties are never fetched.
    EXPECT_EQ(g_calls, order); // no properties, no descriptor call
    EXPECT_TRUE(g_descriptors.empty());
}

// Rebinding writes only the names that were reported. A name reported by two systems gets both of
// its entries, in report order.
TEST_F(RenderFrontTest, ReBindingUpdatesOnlyTheReportedNamesOfEachPipeline) {
    fake_pipeline* map = add_pipeline("map");
    map->arrays[0] = {binding("map_cells", 1, 0, 0, 0), binding("swapchain_image", 2, 0, 0, 1, 0, 2),
                      binding("shadow_texture", 3, 1, 0, 0), binding("bloom_image", 4, 0, 0, 1),
                      binding("linear_clamp", 5, 0, 1, 0)};
    fake_pipeline* final_pass = add_pipeline("postfx_swapchain");
    final_pass->arrays[1] = {binding("unreported_ssbo", 1, 0, 0, 0)};
    front_.descriptor_set_2 = 0xD01;
    front_.descriptor_set_4 = 0xD02;
    // gfx MAP's entry 0xC1 is expected before gfx FLUID_GFX's 0xC2.
    g_report_buffers["gfx MAP"] = {{"map_cells", 0xC1}};
    g_report_buffers["gfx FLUID_GFX"] = {{"map_cells", 0xC2}}; // both entries of a name at re-binding
    // bloom_image is reported first, yet its write comes last. The writes follow the binding order
    // (bindings 1, 3 and 4), not the report order.
    g_report_images["gfx POSTFX"] = {
        {"bloom_image", 0x71}, {"shadow_texture", 0x72 | (1ull << 32)}, {"swapchain_image", 0x73}};
    media_rebind_render_resources(&front_);
    // The final pass's only name was never reported, so it gets no update call.
    ASSERT_EQ(g_descriptors.size(), 1u); // nothing of "postfx_swapchain" was reported
    EXPECT_TRUE(g_descriptors[0].update);
    // The update goes to the descriptor already stored in descriptor_set_2.
    EXPECT_EQ(g_descriptors[0].descriptor, 0xD01u);
    check_writes(g_descriptors[0].writes,
                 {{0xC1, 0, 0, NONE, 0, 1, 0, 0},
                  {0xC2, 0, 0, NONE, 0, 1, 0, 0},
                  {0, 0x72, 0, NONE, 0, 3, 1, 0},
                  {0, 0x71, 0, NONE, 0, 4, 0, 0}},
                 "map");
}

// ---- the per-frame and game passes ----

struct pass_world {
    // One row per UI entity, of which fake_set_size writes indices 2 and 3 (width and height).
    f32 bounds[64][4] = {};
    // The family records that fake_family hands out, indexed by entity id.
    family_info family[64] = {};
    // The window size that fake_statistics reports.
    u32 width = 1920, height = 1080;
    std::vector<u16> enabled;
    u8 enable_flag = 0;
    std::vector<u16> destroyed;
    struct set_size {
        u16 entity;
        f32 w, h;
    };
    std::vector<set_size> sizes;
    // Index 0 is the gfx manager and index 1 is the UI manager. Each call appends to both of these
    // lists.
    std::vector<f64> updates[2];
    std::vector<i64> update_times[2];
    struct tooltip_call {
        f64 dt;
        i32 x, y;
        u8 active;
        i32 w, h;
        const char* const* names;
        u64 count;
    };
    std::vector<tooltip_call> tooltips;
};
// The doubles are plain functions, so they reach the current test's world through this pointer,
// which FramePassTest sets.
pass_world* g_world = nullptr;

// The presentation's step: hover, then the tooltip entities.
void record_pass_ui(void*, f64 dt, i32 x, i32 y, u8 active, i32 w, i32 h, const char* const* names,
                    u64 count) {
    // Logs names[2], or "null", together with the count, so a test can check which query set was
    // passed.
    g_calls.push_back("hover " + std::string(names ? names[2] : "null") + " " + std::to_string(count));
    g_calls.push_back("tooltips");
    g_world->tooltips.push_back({dt, x, y, active, w, h, names, count});
}
// Distinct non-null constants that are never dereferenced. The doubles compare against them to
// tell gfx from UI.
entity_manager* const GFX = (entity_manager*)(uintptr_t)0x6F;
entity_manager* const UI = (entity_manager*)(uintptr_t)0x01;
property_component_system* const GFX_PROPERTY = (property_component_system*)(uintptr_t)0x7F;
property_component_system* const UI_PROPERTY = (property_component_system*)(uintptr_t)0x71;

const char* manager_name(entity_manager* m) {
    return m == GFX ? "gfx" : m == UI ? "ui" : "?";
}

// Zeroes the statistics and fills in only the window size.
void fake_statistics(render_device*, render_statistics* out) {
    std::memset(out, 0, sizeof(*out));
    out->window_width = g_world->width;
    out->window_height = g_world->height;
    g_calls.push_back("get_statistics");
}
// One flat array in which entity i starts at float i * 4.
const f32* fake_bounds(bounds_component_system*) {
    return &g_world->bounds[0][0];
}
// Writing the new size back makes a second pass see a matching size and skip the call.
void fake_set_size(bounds_component_system*, u16 entity, f32 w, f32 h) {
    g_world->sizes.push_back({entity, w, h});
    g_world->bounds[entity][2] = w;
    g_world->bounds[entity][3] = h;
}
// Different results for gfx (0x600D) and UI (0x0001) show which query field received which result.
u64 fake_queries(property_component_system* system, const char* const* names, u64 count) {
    EXPECT_EQ(count, 3u);
    g_calls.push_back(std::string("queries ") + (system == GFX_PROPERTY ? "gfx " : "ui ") + names[0] + " " +
                      names[1] + " " + names[2]);
    return system == GFX_PROPERTY ? 0x600D : 0x0001;
}
void fake_delta(camera_component_system*, f64 seconds) {
    g_calls.push_back("camera_delta " + std::to_string(seconds));
}
void fake_update(entity_manager* m, f64 seconds, i64 time) {
    g_calls.push_back(std::string("update ") + manager_name(m));
    // Any manager other than GFX is counted as UI.
    g_world->updates[m == GFX ? 0 : 1].push_back(seconds);
    g_world->update_times[m == GFX ? 0 : 1].push_back(time);
}
void fake_commit(entity_manager* m, i64) {
    g_calls.push_back(std::string("commit ") + manager_name(m));
}
void fake_enable(entity_manager* m, const u16* ids, u64 count, i64, const u8* enable) {
    g_calls.push_back(std::string("enable ") + manager_name(m));
    g_world->enabled.assign(ids, ids + count);
    // Keeps only the first enable flag.
    g_world->enable_flag = *enable;
}
void fake_destroy(entity_manager* m, const u16* ids, u64 count) {
    g_calls.push_back(std::string("destroy ") + manager_name(m));
    g_world->destroyed.assign(ids, ids + count);
}
// Logs the view, whether a matrix was given, the scale and the size.
void fake_view(screenspace_component_system*, u32 view, const f32* matrix, u64 scale, u32 w, u32 h) {
    g_calls.push_back("set_view " + std::to_string(view) + (matrix ? " matrix " : " null ") +
                      std::to_string(scale) + " " + std::to_string(w) + " " + std::to_string(h));
}
// Every family lookup returns the same world array, whatever its arguments.
const family_info* fake_family(family_component_system*, u64, u64) {
    return g_world->family;
}

// Extends the render fixture with the entity, UI and statistics doubles. It uses a separate zeroed
// runtime, pass_, with both managers and both property systems set, a UI capacity of 64, and an
// active pointer at (301, 99).
class FramePassTest : public RenderFrontTest {
  protected:
    void SetUp() override {
        RenderFrontTest::SetUp();
        // Set before any pass runs, because the doubles use g_world.
        g_world = &world_;
        g_render_api.render_render_device_get_statistics = fake_statistics;
        g_ui_api.bounds_component_system_get_bounds = fake_bounds;
        g_ui_api.bounds_component_system_set_width_height = fake_set_size;
        g_ui_api.screenspace_component_system_set_view = fake_view;
        g_entity_api.property_component_system_issue_queries = fake_queries;
        g_entity_api.camera_component_system_set_explicit_delta = fake_delta;
        g_entity_api.entity_entity_manager_update = fake_update;
        g_entity_api.entity_entity_manager_commit_pending = fake_commit;
        g_entity_api.entity_entity_manager_enable_entities = fake_enable;
        g_entity_api.entity_entity_manager_destroy_entities = fake_destroy;
        g_entity_api.family_component_system_get_family_info = fake_family;
        std::memset(&pass_, 0, sizeof(pass_));
        pass_.gfx_manager = GFX;
        pass_.ui_manager = UI;
        pass_.property = GFX_PROPERTY;
        pass_.ui_property = UI_PROPERTY;
        pass_.ui_capacity = 64;
        pass_.input.pointer_x = 301;
        pass_.input.pointer_y = 99;
        pass_.input.pointer_active = 1;
        pass_.presentation_ui = record_pass_ui;
        // Layer i has root entity i + 1, so layer 0's root is 1 and layer 12's root is 13.
        for (u16 i = 0; i < MEDIA_UI_LAYER_COUNT; ++i)
            pass_.ui_layer_roots[i] = (u16)(i + 1);
    }
    void TearDown() override {
        g_world = nullptr;
        // g_world is cleared before the base TearDown restores the API tables.
        RenderFrontTest::TearDown();
    }
    pass_world world_;
    media_runtime pass_;
};

} // namespace

namespace {

// At a UI scale of 200, UI units are half of pixels: 1920 × 100 / 200 = 960 and 1080 × 100 / 200 =
// 540.
TEST_F(FramePassTest, PerFramePassSizesTheLayersInUiUnitsOnlyWhenTheyChange) {
    pass_.ui_scale = 200;
    // Entity 5 is the root of layer 4, so that layer is left out and the test expects 16 size
    // calls instead of 17.
    world_.bounds[5][2] = 960.0f; // one layer already has the size
    world_.bounds[5][3] = 540.0f;
    // Arguments: frame time 0.016, game time 0.0, and time 0x18000. The gfx update gets the game
    // time and the UI update gets the frame time.
    media_per_frame_pass(&pass_, 0.016, 0.0, 0x18000);
    EXPECT_EQ(pass_.render_width, 1920u);
    EXPECT_EQ(pass_.render_height, 1080u);
    ASSERT_EQ(world_.sizes.size(), 16u);
    for (const pass_world::set_size& s : world_.sizes) {
        EXPECT_NE(s.entity, 5);
        EXPECT_EQ(s.w, 960.0f);
        EXPECT_EQ(s.h, 540.0f);
    }
    // The pointer and the frame in UI units: 301 / 2 = 150.5 and 99 / 2 = 49.5, truncated.
    ASSERT_EQ(world_.tooltips.size(), 1u);
    EXPECT_EQ(world_.tooltips[0].x, 150);
    EXPECT_EQ(world_.tooltips[0].y, 49);
    EXPECT_EQ(world_.tooltips[0].w, 960);
    EXPECT_EQ(world_.tooltips[0].h, 540);
    EXPECT_EQ(world_.tooltips[0].active, 1);
    EXPECT_EQ(world_.tooltips[0].count, 3u);
    EXPECT_STREQ(world_.tooltips[0].names[0], "PER_FRAME_ENUMERATE");
    // With the game paused the gfx world stands still and the UI runs on the frame time.
    EXPECT_EQ(world_.updates[0], std::vector<f64>{0.0});
    EXPECT_EQ(world_.updates[1], std::vector<f64>{0.016});
    // Both worlds get the time since start, 1.5 s in 16.16, also while paused.
    EXPECT_EQ(world_.update_times[0], std::vector<i64>{0x18000});
    EXPECT_EQ(world_.update_times[1], std::vector<i64>{0x18000});
    // Each query result is stored in its own per-frame field.
    EXPECT_EQ(pass_.per_frame_gfx_query, 0x600Du);
    EXPECT_EQ(pass_.per_frame_ui_query, 0x0001u);

    // The same size again: no size call.
    world_.sizes.clear();
    // Every layer now has the size, so no size call follows.
    media_per_frame_pass(&pass_, 0.016, 0.016, 0x19000);
    EXPECT_TRUE(world_.sizes.empty());
}

// With a scale of 0, sizes and the pointer stay in pixels, as at a scale of 100.
TEST_F(FramePassTest, PerFramePassRunsItsStepsInOrderAndAScaleOfZeroIsFullSize) {
    pass_.ui_scale = 0;
    // A frame time of 0.02 reaches the camera delta and a game time of 0.04 reaches the gfx
    // update.
    media_per_frame_pass(&pass_, 0.02, 0.04, 0);
    const std::vector<std::string> order = {
        "get_statistics",
        "queries gfx PER_FRAME_ENUMERATE PER_FRAME_SET_ENABLED PER_FRAME",
        "queries ui PER_FRAME_ENUMERATE PER_FRAME_SET_ENABLED PER_FRAME",
        "hover PER_FRAME 3",
        "tooltips",
        "camera_delta 0.020000",
        "update gfx",
        "update ui",
    };
    EXPECT_EQ(g_calls, order);
    // None of the 17 layer roots has a size yet, so all are sized.
    EXPECT_EQ(world_.sizes.size(), 17u);
    EXPECT_EQ(world_.sizes[0].w, 1920.0f);
    EXPECT_EQ(world_.tooltips[0].x, 301);
    EXPECT_EQ(world_.updates[0], std::vector<f64>{0.04});
}

// A UI module that keeps no bounds array: no layer is sized, the pass goes on.
TEST_F(FramePassTest, PerFramePassWithoutABoundsArraySizesNothingAndGoesOn) {
    // A lambda without captures converts to the hook's function pointer. It is restored with the
    // table in TearDown.
    g_ui_api.bounds_component_system_get_bounds = [](bounds_component_system*) -> const f32* {
        return nullptr;
    };
    media_per_frame_pass(&pass_, 0.02, 0.02, 0);
    EXPECT_TRUE(world_.sizes.empty());
    ASSERT_FALSE(g_calls.empty());
    // Even with no sizing, the pass still reaches the UI update.
    EXPECT_EQ(g_calls.back(), "update ui");
}

TEST_F(FramePassTest, PerFramePassEndsWithTheReBinding) {
    // The render front's hooks, texture manager and systems in the pass's record.
    pass_.render_hooks = front_.render_hooks;
    pass_.texture_manager_handle = front_.texture_manager_handle;
    pass_.map_system = front_.map_system;
    pass_.global_light = front_.global_light;
    pass_.postfx = front_.postfx;
    pass_.fluid = front_.fluid;
    pass_.particles = front_.particles;
    media_per_frame_pass(&pass_, 0.02, 0.02, 0);
    ASSERT_GE(g_calls.size(), 6u);
    // The last six calls are the rebinding: the texture manager update followed by the five hooks.
    EXPECT_EQ(g_calls[g_calls.size() - 6], "TEXTURE_MANAGER update");
    EXPECT_EQ(g_calls.back(), "gfx PARTICLE");
}

TEST_F(FramePassTest, GamePassEnablesQueuedEntitiesOnceAndRunsItsStepsInOrder) {
    // Three queued UI entity ids.
    u16 pending_ids[3] = {7, 9, 11};
    // Three entries queued.
    core_array<u16> pending{pending_ids, 3, 3};
    pass_.pending_enables = &pending;
    pass_.ui_scale = 50;
    world_.width = 1000;
    world_.height = 500;
    pass_.render_width = 1000;
    pass_.render_height = 500;
    // The game pass passes 0 as the frame time, gives the hover step no names, and uses the game
    // query names.
    media_game_pass(&pass_);
    const std::vector<std::string> order = {
        "enable ui",
        "queries gfx GAME_ENUMERATE GAME_SET_ENABLED GAME",
        "commit gfx",
        "commit ui",
        "set_view 4294967295 null 100 0 0",
        "commit ui",
        "queries ui GAME_ENUMERATE GAME_SET_ENABLED GAME",
        "commit gfx",
        "commit ui",
        "hover null 0",
        "tooltips",
    };
    EXPECT_EQ(g_calls, order);
    // All queued ids go out in one enable call, with flag 1.
    EXPECT_EQ(world_.enabled, (std::vector<u16>{7, 9, 11}));
    EXPECT_EQ(world_.enable_flag, 1);
    // The queue is emptied, so the same ids are not enabled twice.
    EXPECT_EQ(pending.count, 0u);
    EXPECT_EQ(pass_.game_gfx_query, 0x600Du);
    EXPECT_EQ(pass_.game_ui_query, 0x0001u);
    // UI scale 50: everything doubles. Frame time 0, no names.
    ASSERT_EQ(world_.tooltips.size(), 1u);
    EXPECT_EQ(world_.tooltips[0].dt, 0.0);
    // At scale 50, values double: 301 × 100 / 50 = 602, 1000 → 2000 and 500 → 1000.
    EXPECT_EQ(world_.tooltips[0].x, 602);
    EXPECT_EQ(world_.tooltips[0].w, 2000);
    EXPECT_EQ(world_.tooltips[0].h, 1000);
    EXPECT_EQ(world_.tooltips[0].names, nullptr);
    EXPECT_EQ(world_.tooltips[0].count, 0u);

    g_calls.clear();
    media_game_pass(&pass_);
    // The empty queue leads to no enable call, so the pass starts with the gfx queries.
    EXPECT_EQ(g_calls.front(), "queries gfx GAME_ENUMERATE GAME_SET_ENABLED GAME"); // nothing left to enable
}

TEST_F(FramePassTest, AnUnknownPointerStaysUnknownAtEveryUiScale) {
    // Factor 2 would leave i32, factor 0.5 would make it look like a real position.
    for (u64 scale : {50u, 100u, 200u}) {
        world_.tooltips.clear();
        pass_.ui_scale = scale;
        pass_.input.pointer_x = 0x7FFFFFFF;
        pass_.input.pointer_y = 0x7FFFFFFF;
        media_game_pass(&pass_);
        ASSERT_EQ(world_.tooltips.size(), 1u) << scale;
        EXPECT_EQ(world_.tooltips[0].x, 0x7FFFFFFF) << scale;
        EXPECT_EQ(world_.tooltips[0].y, 0x7FFFFFFF) << scale;
    }
    // A known position is converted: 301 at scale 200 is 150 UI units.
    world_.tooltips.clear();
    // ui_scale is still 200 from the loop's last round.
    pass_.input.pointer_x = 301;
    media_game_pass(&pass_);
    ASSERT_EQ(world_.tooltips.size(), 1u);
    EXPECT_EQ(world_.tooltips[0].x, 150);
}

// Makes `children` the ring of direct children of `root`.
void ring(family_info* family, u16 root, const std::vector<u16>& children) {
    // A first_child of 0 means the root has no children.
    family[root].first_child = children.empty() ? 0 : children[0];
    for (u64 i = 0; i < children.size(); ++i) {
        family[children[i]].parent = root;
        // The last child points back to the first, which closes the ring.
        family[children[i]].next = children[(i + 1) % children.size()];
    }
}

// Despawning must destroy the direct children of every layer root except layers 12, 14 and 15, in
// layer order and then ring order. It does this in one destroy call followed by one UI commit.
TEST_F(FramePassTest, FamilyDespawnDestroysDirectChildrenAndKeepsTooltipDebugAndMenuLayers) {
    ring(world_.family, 1, {30, 31, 32}); // layer 0: a ring of three
    ring(world_.family, 13, {40});        // layer 12: tooltip
    ring(world_.family, 15, {41});        // layer 14: debug
    ring(world_.family, 16, {42});        // layer 15: debug menu
    ring(world_.family, 17, {43, 44});    // layer 16
    // Entity 50 must not be among the destroyed ids.
    ring(world_.family, 30, {50});        // a grandchild stays for the entity module to handle
    pass_.ui_layer_roots[3] = 0;          // a layer without root is passed over
    // The null entry checks that an already empty slot is accepted. The test frees none of these
    // blocks itself.
    void* map_blocks[4] = {sys_malloc(16), sys_malloc(16), nullptr, sys_malloc(8)};
    u8 game_block[48];
    // Filled with a non-zero pattern so that clearing it is visible.
    std::memset(game_block, 0xAB, sizeof(game_block));
    media_game_block game{};
    game.block = game_block;
    game.size = sizeof(game_block);
    for (u32 i = 0; i < 4; ++i)
        game.arrays[i] = &map_blocks[i];
    media_despawn_family(&pass_, &game);
    EXPECT_EQ(world_.destroyed, (std::vector<u16>{30, 31, 32, 43, 44}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"destroy ui", "commit ui"}));
    // Every slot must come back null.
    for (void* block : map_blocks)
        EXPECT_EQ(block, nullptr);
    // Every byte of the game block must come back zero.
    for (u8 b : game_block)
        EXPECT_EQ(b, 0);
}

TEST_F(FramePassTest, FamilyDespawnWithoutChildrenMakesNoCallAndABrokenRingEnds) {
    // With no children anywhere and a null game block, nothing is called at all, not even the
    // commit.
    media_despawn_family(&pass_, nullptr);
    EXPECT_TRUE(g_calls.empty());

    // A ring that never returns to its first child (30 -> 31 -> 32 -> 31 ...) is walked at most
    // capacity steps; an id past the capacity ends it too.
    world_.family[1].first_child = 30;
    world_.family[30].next = 31;
    world_.family[31].next = 32;
    world_.family[32].next = 31;
    world_.family[2].first_child = 33;
    world_.family[33].next = 900;
    media_despawn_family(&pass_, nullptr);
    // The loop in layer 0 yields 64 ids, repeats included (30, 31, 32, 31, …, one per step up to
    // the capacity). Layer 1 then yields 33 and stops at the id 900, which is past the capacity.
    EXPECT_EQ(world_.destroyed.size(), 64u + 1u);
    EXPECT_EQ(world_.destroyed.back(), 33);
}

} // namespace
