// The light component system against recording render calls, a matrix array of the test's own
// standing in for ATTACH's, and flicker files from the shared writer.
#include <gtest/gtest.h>

#include "core/tests/support/testkit.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "api/render_records.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "media/render_resources.h"
#include "orfl/media/entity_render/light.h"
#include "standin/common/flicker_file.h"

// Tests the light component system with the render, entity and archive API tables swapped for
// recorders. Buffers and textures get handles from 100 and 200 upward in creation order, and pass
// calls are logged as strings. ATTACH is offered with the test's matrix array as its context, and
// the flicker directory lists in-memory files built by flicker_file. SetUp saves the three tables
// and installs the hooks and a fixed seed; TearDown destroys a created system before restoring the
// tables, so destroy still reaches the recorder. Tests drive creation, component creation, a
// visibility filter of their own, update and dispatch_clusters. They then read the uploads, the
// id_word and frame_word bit fields, and the pass calls. The fuzz entry declared here is replayed
// over its seed corpus.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// ATTACH's array as the light system reaches it: the record's context is the array here.
world_matrix* attach_component_system_get_world_matrices(attach_component_system* system) {
    // The light system reaches ATTACH's matrices through this function. The record try_get_system
    // hands out carries the matrix array as its context, indexed by entity id.
    return (world_matrix*)((entity_component_system*)system)->context;
}

namespace {

using testkit::hash_of;

struct recorded_write {
    u64 buffer;
    std::vector<u8> bytes;
    u64 offset;
};

struct recorder {
    std::vector<std::string> calls;                   // pass calls, in order
    std::vector<std::pair<std::string, u64>> buffers; // name, size; handle = 100 + index
    std::vector<render_texture_desc> textures;        // handle = 200 + index
    std::vector<recorded_write> writes;
    std::vector<recorded_write> initial; // first contents given at creation
    std::vector<u64> destroyed_buffers, destroyed_textures;
    std::vector<u64> pipeline_lookups;
    // Clearing either flag makes get_pipeline miss that pipeline.
    bool has_lights = true, has_cluster = true;
    // Text printed while the recorder is set.
    std::vector<std::string> log;
};
// The hooks receive only a render_thread, so they reach the current test's recorder through this
// global. SetUp sets it and TearDown clears it.
recorder* g_rec = nullptr;

// Only their addresses are used: get_pipeline returns them as the two pipeline pointers, and
// pipeline_name maps them back to names.
int g_lights_pipeline, g_cluster_pipeline;

std::string pipeline_name(render_pipeline* p) {
    if (p == (render_pipeline*)&g_lights_pipeline) return "lights";
    if (p == (render_pipeline*)&g_cluster_pipeline) return "light_cluster";
    return "?";
}

// Records every lookup by hash. A pipeline is returned only when the hash is that pipeline's name
// and the test has not turned the pipeline off.
render_pipeline* get_pipeline(render_thread*, u64 hash) {
    g_rec->pipeline_lookups.push_back(hash);
    if (hash == hash_of("lights") && g_rec->has_lights) return (render_pipeline*)&g_lights_pipeline;
    if (hash == hash_of("light_cluster") && g_rec->has_cluster) return (render_pipeline*)&g_cluster_pipeline;
    return nullptr;
}
// Named by the description LIGHT gives each of its two buffers.
u64 create_buffer(render_thread*, const render_buffer_desc* d) {
    // Any other description gets the name "?".
    const char* name = d->kind == 5 && d->memory == 4   ? "light_ssbo"
                       : d->kind == 5 && d->memory == 1 ? "light_flicker_ssbo"
                                                        : "?";
    g_rec->buffers.push_back({name, d->size});
    // Contents given at creation are kept only when they come as one non-null piece, and they are
    // recorded at offset 0.
    if (d->piece_count == 1 && d->pieces[0] != nullptr) {
        const u8* bytes = (const u8*)d->pieces[0];
        g_rec->initial.push_back(
            {100 + g_rec->buffers.size() - 1, std::vector<u8>(bytes, bytes + d->piece_sizes[0]), 0});
    }
    // The handle is 100 plus the creation index, so light_ssbo is 100 and light_flicker_ssbo 101
    // when created in that order.
    return 100 + g_rec->buffers.size() - 1;
}
u64 create_texture(render_thread*, const render_texture_desc* desc) {
    g_rec->textures.push_back(*desc);
    return 200 + g_rec->textures.size() - 1;
}
void write_buffer(render_thread*, u64 buffer, const void* data, u64 size, u64 offset) {
    const u8* bytes = (const u8*)data;
    g_rec->writes.push_back({buffer, std::vector<u8>(bytes, bytes + size), offset});
}
void destroy_buffer(render_thread*, u64 handle) {
    g_rec->destroyed_buffers.push_back(handle);
}
void destroy_texture(render_thread*, u64 handle) {
    g_rec->destroyed_textures.push_back(handle);
}
void set_pipeline(render_thread*, render_pipeline* p, u32 zero) {
    g_rec->calls.push_back("set_pipeline " + pipeline_name(p) + " " + std::to_string(zero));
}
void write_constants(render_thread*, render_pipeline* p, u32 stage, const void* data, u32 size, u32 offset) {
    u32 value = 0;
    // Only the first four bytes are shown, as a u32; a smaller write logs value 0.
    if (size >= 4) std::memcpy(&value, data, 4);
    g_rec->calls.push_back("constants " + pipeline_name(p) + " " + std::to_string(stage) + " " +
                           std::to_string(value) + " " + std::to_string(size) + " " + std::to_string(offset));
}
void dispatch(render_thread*, u32 x, u32 y, u32 z) {
    g_rec->calls.push_back("dispatch " + std::to_string(x) + " " + std::to_string(y) + " " +
                           std::to_string(z));
}
void barrier(render_thread*, u32 a, u32 b) {
    g_rec->calls.push_back("barrier " + std::to_string(a) + " " + std::to_string(b));
}

// ATTACH is found when the test has matrices to give.
world_matrix* g_matrices = nullptr;
bool try_get_system(entity_manager*, const hashed_name* name, entity_component_system* out) {
    // Without matrices, or for any other system name, the lookup fails and leaves the light system
    // without ATTACH.
    if (g_matrices == nullptr || name->hash != hash_of("ATTACH_SYSTEM")) return false;
    // A zeroed record whose only set field is the context.
    std::memset((void*)out, 0, sizeof(*out));
    out->context = g_matrices;
    return true;
}

// The archive's flicker directory.
struct archive_file {
    std::string path;
    std::vector<u8> bytes;
};
std::vector<archive_file> g_files;
u64 index_directory(ozk_archive*, const char* directory, u32 kind, archive_index_entry* out, u64 capacity) {
    // Only the flicker directory with kind 2 lists any files.
    if (std::strcmp(directory, "gfx_data/light_flicker/") != 0 || kind != 2) return 0;
    // A null out asks only for the count, before the caller fills a buffer.
    if (out == nullptr) return g_files.size();
    u64 n = 0;
    for (; n < capacity && n < g_files.size(); ++n) {
        std::memset((void*)&out[n], 0, sizeof(out[n]));
        // The entries point into g_files, which must not change while they are in use.
        out[n].path = g_files[n].path.c_str();
        out[n].size = g_files[n].bytes.size();
        out[n].data = g_files[n].bytes.data();
    }
    return n;
}

u64 g_seed = 42;
// The seed source given to the light system. Tests set g_seed before create.
u64 seed() {
    return g_seed;
}

void capture(void*, const char* text, u64 length, bool) {
    if (g_rec != nullptr) g_rec->log.emplace_back(text, length);
}

// Builds one curve for flicker_file, with its 14 values counting up from first_value, so each
// word's place can be checked after the upload.
flicker_curve_fields curve(const char* name, u32 first_value = 0) {
    flicker_curve_fields c{};
    c.name = name;
    for (u32 i = 0; i < 14; ++i)
        c.values[i] = first_value + i;
    c.hash_slot = 0xDEADBEEF; // whatever the file holds, the name's hash replaces it
    return c;
}

struct upload_view {
    std::vector<point_light_record> records;
};

class LightTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The three API tables are saved whole and restored in TearDown, so the hooks never
        // outlive the test.
        saved_render_ = g_render_api;
        saved_entity_ = g_entity_api;
        saved_ozk_ = g_ozk_api;
        g_render_api.render_render_thread_get_pipeline = get_pipeline;
        g_render_api.render_render_thread_create_buffer = create_buffer;
        g_render_api.render_render_thread_create_texture = create_texture;
        g_render_api.render_render_thread_write_buffer = write_buffer;
        g_render_api.render_render_thread_destroy_buffer = destroy_buffer;
        g_render_api.render_render_thread_destroy_texture = destroy_texture;
        g_render_api.render_render_thread_set_pipeline = set_pipeline;
        g_render_api.render_render_thread_write_constants = write_constants;
        g_render_api.render_render_thread_dispatch = dispatch;
        g_render_api.render_render_thread_insert_write_read_barrier = barrier;
        g_entity_api.entity_entity_manager_try_get_system = try_get_system;
        g_ozk_api.ozk_archive_index_directory = index_directory;
        g_rec = &rec_;
        // 256 identity matrices, one per entity id the tests use; place writes only the
        // translation.
        matrices_.assign(256, world_matrix{});
        for (world_matrix& m : matrices_)
            m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
        g_matrices = matrices_.data();
        g_files.clear();
        g_seed = 42;
        // A fixed seed gives the same flicker phases on every run.
        light_component_system_set_seed_source(seed);
        sys_printf_add_callback(capture, nullptr);
    }
    void TearDown() override {
        // Destroyed while the hooks are still installed, so its destroy calls reach this test's
        // recorder.
        if (created_) light_component_system_destroy(&record_);
        sys_printf_remove_callback(capture);
        light_component_system_set_seed_source(nullptr);
        g_render_api = saved_render_;
        g_entity_api = saved_entity_;
        g_ozk_api = saved_ozk_;
        g_rec = nullptr;
        g_matrices = nullptr;
        g_files.clear();
    }

    // The world's configuration.
    static light_component_system_init world_init() {
        light_component_system_init init{};
        init.manager = (entity_manager*)&g_lights_pipeline; // any non-null manager
        init.archive = (ozk_archive*)&g_cluster_pipeline;   // any non-null archive
        // light_ssbo holds (128 + 2 · 1024) records of 32 bytes, which is 69632 bytes.
        init.point_light_capacity = 1024;
        init.spot_light_capacity = 128;
        // The lights pass dispatches one group per 64 uploaded records, rounded up.
        init.lights_per_group = 64;
        init.light_pipeline = "lights";
        init.shadow_capacity = 16;
        // The cluster textures are 128 by 128, the first with depth 5.
        init.cluster_width = 128;
        init.cluster_height = 128;
        init.cluster_depth = 5;
        return init;
    }
    void create(const light_component_system_init& init = world_init()) {
        light_component_system_create(&init, &record_);
        created_ = true;
    }
    // The record's context is the system's state; tests read its point, spot and curve arrays
    // directly.
    light_system_context* context() { return (light_system_context*)record_.context; }
    light_component_system* system() { return (light_component_system*)&record_; }

    void place(u16 entity, f32 x, f32 y, f32 z) {
        // m[12], m[13] and m[14] hold the translation the point lights take as their position.
        matrices_[entity].m[12] = x;
        matrices_[entity].m[13] = y;
        matrices_[entity].m[14] = z;
    }
    void add_point(u16 entity, f32 radius, f32 intensity, u64 flicker = 0, u32 mode = 0) {
        // Radius, intensity, flicker curve hash (0 for none), shadow mode, then a zero word.
        point_light_component data{radius, intensity, flicker, mode, 0};
        add_entry(entity, POINT_LIGHT_KEY, &data, sizeof(data));
    }
    void add_spot(u16 entity, f32 a, f32 b, f32 c) {
        const f32 values[3] = {a, b, c};
        add_entry(entity, SPOT_LIGHT_KEY, values, sizeof(values));
    }
    void add_entry(u16 entity, u16 key, const void* data, u16 size) {
        // size is passed as given, so tests can send blocks shorter than a component.
        const component_entry entry{key, size, 0, (void*)data};
        component_create_record create{};
        create.entity_id = entity;
        create.entries = &entry;
        create.entry_count = 1;
        record_.create_components(&record_, &create, 1);
    }
    // index counts into the point array, not entity ids.
    const point_light_record& point(u32 index) { return context()->points.data[index]; }
    std::vector<u16> point_entities() {
        std::vector<u16> ids;
        for (u32 i = 0; i < context()->points.count; ++i)
            ids.push_back((u16)(point(i).id_word & 0xFFFF));
        return ids;
    }

    // The filter lists these indices, with these shadow weights.
    struct choice {
        // Point array indices to report as visible, in the order given.
        std::vector<u16> visible;
        // A point index and its number of shadow slots.
        std::vector<std::pair<u16, u8>> shadow;
        u32 claimed_visible = ~0u; // a count to report instead of the list's length
        std::vector<u32> frame_words_seen;
    };
    // Copies each list up to its capacity. It reports the claimed count for visible lights and the
    // full count for casters, and records each light's frame_word as the filter sees it.
    static void choose(light_visibility_query* q) {
        choice* c = (choice*)q->state;
        for (u64 i = 0; i < c->visible.size() && i < q->visible_capacity; ++i)
            q->visible[i] = c->visible[i];
        *q->visible_count = c->claimed_visible != ~0u ? c->claimed_visible : (u32)c->visible.size();
        for (u64 i = 0; i < c->shadow.size() && i < q->caster_capacity; ++i) {
            q->casters[i] = c->shadow[i].first;
            q->caster_layers[i] = c->shadow[i].second;
        }
        *q->caster_count = (u32)c->shadow.size();
        for (u64 i = 0; i < q->point_light_count; ++i)
            c->frame_words_seen.push_back(q->point_lights[i].frame_word);
    }
    void filter(choice* c) {
        // Registers choose with c as its state, so c must outlive the updates.
        light_component_system_set_visibility_filter(system(), c, (light_visibility_filter)choose);
    }

    // The records of the last write into light_ssbo (handle 100, made first).
    std::vector<point_light_record> last_upload() {
        for (auto it = rec_.writes.rbegin(); it != rec_.writes.rend(); ++it) {
            if (it->buffer != 100) continue;
            EXPECT_EQ(it->offset, 0u);
            // Each point_light_record is 64 bytes.
            EXPECT_EQ(it->bytes.size() % 64, 0u);
            std::vector<point_light_record> out(it->bytes.size() / 64);
            std::memcpy((void*)out.data(), it->bytes.data(), out.size() * 64);
            return out;
        }
        ADD_FAILURE() << "no upload";
        return {};
    }
    std::string log_text() {
        // Joined without separators, so a search can span two prints.
        std::string all;
        for (const std::string& line : rec_.log)
            all += line;
        return all;
    }

    recorder rec_;
    std::vector<world_matrix> matrices_;
    entity_component_system record_{};
    bool created_ = false;
    render_api saved_render_{};
    entity_api saved_entity_{};
    ozk_api saved_ozk_{};
};

TEST_F(LightTest, CreationMakesItsGpuObjectsAndNamesThemForTheShaders) {
    g_files.push_back({"gfx_data/light_flicker/a", flicker_file({curve("slow"), curve("fast")})});
    create();
    EXPECT_STREQ(record_.name.name, "LIGHT_SYSTEM");
    EXPECT_EQ(record_.name.hash, hash_of("LIGHT_SYSTEM"));
    EXPECT_EQ(record_.post_create, nullptr);
    u64 types = 0;
    // The two component keys, in this order.
    const u16* keys = record_.get_component_types(&record_, &types);
    ASSERT_EQ(types, 2u);
    EXPECT_EQ(keys[0], 30766);
    EXPECT_EQ(keys[1], 24707);
    // The pipelines are looked up at creation: lights first, then light_cluster.
    EXPECT_EQ(rec_.pipeline_lookups, (std::vector<u64>{hash_of("lights"), hash_of("light_cluster")}));

    // (128 + 2 * 1024) * 32 bytes; two curves of 64 bytes each.
    ASSERT_EQ(rec_.buffers.size(), 2u);
    EXPECT_EQ(rec_.buffers[0], (std::pair<std::string, u64>{"light_ssbo", 69632}));
    EXPECT_EQ(rec_.buffers[1], (std::pair<std::string, u64>{"light_flicker_ssbo", 128}));
    ASSERT_EQ(rec_.textures.size(), 2u);
    // For each texture: usage, format, type, width, height, depth and two count words. Width,
    // height and the first texture's depth follow cluster_width, cluster_height and cluster_depth;
    // the second texture has depth 1.
    const u32 expected[2][8] = {{1, 48, 6, 128, 128, 5, 1, 0}, {1, 48, 4, 128, 128, 1, 1, 0}};
    for (u32 t = 0; t < 2; ++t) {
        const render_texture_desc& d = rec_.textures[t];
        const u32 got[8] = {d.usage, d.format, d.type, d.width, d.height, d.depth, d.counts[0], d.counts[1]};
        for (u32 i = 0; i < 8; ++i)
            EXPECT_EQ(got[i], expected[t][i]) << "texture " << t << " word " << i;
        EXPECT_EQ(d.bytes[0] | d.bytes[1], 0);
        EXPECT_EQ(d.pieces, nullptr);
        EXPECT_EQ(d.piece_count, 0u);
    }

    render_resource_requests requests{};
    // The request lists both buffers and both textures by the names the shaders bind, with the
    // handles creation returned.
    light_component_system_request_required_resources(&record_, &requests);
    ASSERT_EQ(requests.buffers.count, 2u);
    ASSERT_EQ(requests.images.count, 2u);
    EXPECT_STREQ(small_string_cstr(&requests.buffers.data[0].name), "light_ssbo");
    EXPECT_EQ(requests.buffers.data[0].handle, 100u);
    EXPECT_STREQ(small_string_cstr(&requests.buffers.data[1].name), "light_flicker_ssbo");
    EXPECT_EQ(requests.buffers.data[1].handle, 101u);
    EXPECT_STREQ(small_string_cstr(&requests.images.data[0].name), "light_cluster_image");
    EXPECT_EQ(requests.images.data[0].handle, 200u);
    EXPECT_STREQ(small_string_cstr(&requests.images.data[1].name), "light_cluster_haze_image");
    EXPECT_EQ(requests.images.data[1].handle, 201u);
    EXPECT_EQ(requests.images.data[1].element, 0u);
    // Freeing the request arrays is the caller's job.
    render_resource_requests_destroy(&requests);

    light_component_system_destroy(&record_);
    created_ = false;
    // Everything made at creation is destroyed, in creation order.
    EXPECT_EQ(rec_.destroyed_buffers, (std::vector<u64>{100, 101}));
    EXPECT_EQ(rec_.destroyed_textures, (std::vector<u64>{200, 201}));
    EXPECT_EQ(record_.context, nullptr);
    light_component_system_destroy(&record_); // a destroyed record is left alone
    EXPECT_EQ(rec_.destroyed_buffers.size(), 2u);
}

TEST_F(LightTest, UploadIsAZeroRecordThenTheVisibleLightsInTheFiltersOrder) {
    create();
    place(3, 1.0f, 2.0f, 3.0f);
    place(5, 10.0f, 20.0f, 30.0f);
    place(7, -4.0f, 0.5f, 0.0f);
    add_point(3, 6.0f, 0.5f);
    add_point(5, 7.0f, 0.25f);
    add_point(7, 8.0f, 2.0f);
    add_spot(7, 1.0f, 2.0f, 3.0f);
    choice c;
    // These are point indices, not entities: 2 is entity 7, then 0 is entity 3.
    c.visible = {2, 0};
    filter(&c);
    // The entities move after creation: point lights follow, the spot light does not.
    place(3, 11.0f, 12.0f, 13.0f);
    place(7, 40.0f, 41.0f, 42.0f);
    context()->points.data[0].intensity = 0.75f; // a changed intensity reaches the second copy
    // The update reads the moved positions, runs the filter and uploads.
    record_.update(&record_, 0.016);

    const std::vector<point_light_record> up = last_upload();
    ASSERT_EQ(up.size(), 3u);
    const point_light_record zero{};
    // Record 0 is all zero bytes and comes ahead of the visible lights.
    EXPECT_EQ(std::memcmp(&up[0], &zero, 64), 0);
    struct expect {
        f32 x, y, z, intensity, radius;
        u16 entity;
    } want[2] = {{40.0f, 41.0f, 42.0f, 2.0f, 8.0f, 7}, {11.0f, 12.0f, 13.0f, 0.75f, 6.0f, 3}};
    for (u32 i = 0; i < 2; ++i) {
        const point_light_record& r = up[i + 1];
        EXPECT_EQ(r.x, want[i].x);
        EXPECT_EQ(r.y, want[i].y);
        EXPECT_EQ(r.z, want[i].z);
        EXPECT_EQ(r.intensity, want[i].intensity);
        EXPECT_EQ(r.gpu_x, want[i].x);
        EXPECT_EQ(r.gpu_y, want[i].y);
        EXPECT_EQ(r.gpu_z, want[i].z);
        EXPECT_EQ(r.gpu_intensity, want[i].intensity);
        EXPECT_EQ(r.radius, want[i].radius);
        // created_radius holds the radius given at creation.
        EXPECT_EQ(r.created_radius, want[i].radius);
        EXPECT_EQ(r.id_word, want[i].entity);
        EXPECT_EQ(r.enabled, 1u);
        EXPECT_EQ(r.padding0 | r.padding1 | r.padding2, 0u);
    }
    const spot_light_record& spot = context()->spots.data[0];
    // The spot light keeps the position entity 7 had when the spot light was created.
    EXPECT_EQ(spot.x, -4.0f);
    EXPECT_EQ(spot.y, 0.5f);
    EXPECT_EQ(spot.z, 0.0f);
    // A spot light starts with intensity 1.
    EXPECT_EQ(spot.intensity, 1.0f);
    EXPECT_EQ(spot.entity, 7u);
    EXPECT_EQ(spot.radius0, 1.0f);
    EXPECT_EQ(spot.radius1, 2.0f);
    EXPECT_EQ(spot.value2, 3.0f);
}

TEST_F(LightTest, ShadowLightsCarryTheirFirstSlotPlusOneOnlyDuringTheUpload) {
    create();
    for (u16 e = 1; e <= 4; ++e)
        add_point(e, 5.0f, 1.0f);
    choice c;
    c.visible = {0, 1, 2, 3};
    c.shadow = {{2, 2}, {0, 1}, {3, 2}}; // weights 2, 1, 2
    filter(&c);
    record_.update(&record_, 0.0);
    const std::vector<point_light_record> up = last_upload();
    ASSERT_EQ(up.size(), 5u);
    // Records 1..4 are lights 0..3: light 2 first (1), light 0 after weight 2 (3), light 3 after 2 + 1 (4).
    const u32 slots[4] = {3, 0, 1, 4};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(up[i + 1].frame_word >> 16, slots[i]) << "light " << i;
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(point(i).frame_word >> 16, 0u) << "light " << i << " after the upload";
    // The next frame's filter sees them cleared as well.
    c.frame_words_seen.clear();
    record_.update(&record_, 0.0);
    // The slots are cleared before the next filter call, so the filter sees four zero words.
    EXPECT_EQ(c.frame_words_seen, (std::vector<u32>{0, 0, 0, 0}));
}

// An entry whose index lies past the point lights still holds its two slots: the light after it
// starts at slot 1 + 2 + 2 = 5, not at 3.
TEST_F(LightTest, AShadowEntryPastTheLightsKeepsItsSlots) {
    create();
    for (u16 e = 1; e <= 2; ++e)
        add_point(e, 5.0f, 1.0f);
    choice c;
    c.visible = {0, 1};
    c.shadow = {{1, 2}, {40, 2}, {0, 1}};
    filter(&c);
    record_.update(&record_, 0.0);
    const std::vector<point_light_record> up = last_upload();
    ASSERT_EQ(up.size(), 3u);
    // Light 0 starts after 1 + 2 + 2; light 1 takes the first slot.
    EXPECT_EQ(up[1].frame_word >> 16, 5u);
    EXPECT_EQ(up[2].frame_word >> 16, 1u);
}

TEST_F(LightTest, NoFilterLeavesOnlyTheZeroRecord) {
    create();
    add_point(1, 5.0f, 1.0f);
    record_.update(&record_, 0.0);
    const std::vector<point_light_record> up = last_upload();
    // Without a filter no light is visible, but the upload still holds record 0.
    ASSERT_EQ(up.size(), 1u);
    const point_light_record zero{};
    EXPECT_EQ(std::memcmp(&up[0], &zero, 64), 0);
}

TEST_F(LightTest, AFilterClaimingMoreThanTheListHoldsUploadsOnlyWhatFits) {
    struct claim_case {
        u64 spot_capacity;
        u64 buffer_size; // (spots + 2 * 2 points) * 32
        u32 records;     // the zero record and the lights that fit
    } cases[] = {
        {128, 4224, 3}, // the list's two entries
        {0, 128, 2},    // light_ssbo holds the zero record and one light only
    };
    // With 128 spots the buffer holds (128 + 4) · 32 = 4224 bytes, room for the whole list. With
    // no spots it holds 128 bytes, which is two 64-byte records.
    for (const claim_case& k : cases) {
        light_component_system_init init = world_init();
        init.point_light_capacity = 2;
        init.spot_light_capacity = k.spot_capacity;
        // Cleared so that buffers[0] is this creation's light_ssbo.
        rec_.buffers.clear();
        create(init);
        add_point(1, 5.0f, 1.0f);
        add_point(2, 5.0f, 1.0f);
        choice c;
        c.visible = {1, 0};
        // A claim past both the list and the lights. The upload is bounded by the list's length
        // and by the buffer.
        c.claimed_visible = 1000;
        filter(&c);
        record_.update(&record_, 0.0);
        const std::vector<point_light_record> up = last_upload();
        ASSERT_EQ(up.size(), k.records) << k.spot_capacity;
        // Point index 1, the first one listed, is entity 2.
        EXPECT_EQ(up[1].id_word, 2u);
        if (k.records == 3) {
            EXPECT_EQ(up[2].id_word, 1u);
        }
        EXPECT_EQ(rec_.buffers[0].second, k.buffer_size);
        // Destroyed inside the loop, so the next case creates a fresh system.
        light_component_system_destroy(&record_);
        created_ = false;
    }
}

TEST_F(LightTest, DispatchesFollowTheLastUpload) {
    create();
    for (u16 e = 0; e < 64; ++e)
        add_point(e, 5.0f, 1.0f);
    choice c;
    filter(&c);
    struct dispatch_case {
        std::vector<u16> visible; // nullopt-like: empty with `before` means no update yet
        bool update;
        u32 records;
        u32 groups;
    } cases[] = {
        {{}, false, 0, 0},                      // before the first update
        {{}, true, 1, 1},                       // only the zero record
        {std::vector<u16>(63, 0), true, 64, 1}, // 64 records in one group of 64
        {std::vector<u16>(64, 0), true, 65, 2}, // one more needs a second group
    };
    // The record count in the constants and the group count both come from the last upload. Before
    // any update there are 0 records and 0 groups. After an update there are 1 + visible records
    // in ceil(records / 64) groups, so 64 records fit one group and 65 need two.
    for (const dispatch_case& d : cases) {
        c.visible = d.visible;
        if (d.update) record_.update(&record_, 0.0);
        rec_.calls.clear();
        // The lights pass, then a barrier, then the cluster pass, whose 16 by 16 dispatch does not
        // depend on the count.
        light_component_system_dispatch_clusters(system());
        const std::string n = std::to_string(d.records);
        EXPECT_EQ(rec_.calls, (std::vector<std::string>{
                                  "set_pipeline lights 0",
                                  "constants lights 4 " + n + " 4 0",
                                  "dispatch " + std::to_string(d.groups) + " 1 1",
                                  "barrier 4 4",
                                  "set_pipeline light_cluster 0",
                                  "constants light_cluster 4 " + n + " 4 0",
                                  "dispatch 16 16 1",
                              }))
            << d.records << " records";
    }
}

TEST_F(LightTest, AMissingPipelineSkipsItsPass) {
    struct pipeline_case {
        bool lights, cluster;
        const char* light_name;
        // The calls dispatch_clusters is expected to make in that case.
        std::vector<std::string> calls;
    } cases[] = {
        {false,
         true,
         "lights",
         {"barrier 4 4", "set_pipeline light_cluster 0", "constants light_cluster 4 0 4 0",
          "dispatch 16 16 1"}},
        {true,
         true,
         nullptr,
         {"barrier 4 4", "set_pipeline light_cluster 0", "constants light_cluster 4 0 4 0",
          "dispatch 16 16 1"}},
        {true,
         false,
         "lights",
         {"set_pipeline lights 0", "constants lights 4 0 4 0", "dispatch 0 1 1", "barrier 4 4"}},
    };
    for (const pipeline_case& p : cases) {
        rec_.has_lights = p.lights;
        rec_.has_cluster = p.cluster;
        rec_.pipeline_lookups.clear();
        light_component_system_init init = world_init();
        // A null name means the lights pipeline is never looked up, which skips its pass just as a
        // miss does.
        init.light_pipeline = p.light_name;
        create(init);
        if (p.light_name == nullptr) {
            EXPECT_EQ(rec_.pipeline_lookups, (std::vector<u64>{hash_of("light_cluster")}));
        }
        rec_.calls.clear();
        // The barrier stays whichever pass is skipped. A missing cluster pipeline drops the
        // cluster pass, and with no update the lights pass dispatches 0 groups.
        light_component_system_dispatch_clusters(system());
        EXPECT_EQ(rec_.calls, p.calls);
        light_component_system_destroy(&record_);
        created_ = false;
    }
}

TEST_F(LightTest, FlickerEntriesSwapValuesSixAndSevenAndTenAndEleven) {
    g_files.push_back({"gfx_data/light_flicker/one", flicker_file({curve("torch", 100)})});
    create();
    ASSERT_EQ(rec_.initial.size(), 1u);
    const recorded_write& w = rec_.initial[0];
    // The curves are the initial contents of light_flicker_ssbo, handle 101.
    EXPECT_EQ(w.buffer, 101u);
    EXPECT_EQ(w.offset, 0u);
    ASSERT_EQ(w.bytes.size(), 64u);
    u32 words[16];
    std::memcpy(words, w.bytes.data(), 64);
    // Values 100 to 113 placed in 16 words: words 6 and 7 swap, words 10 and 11 swap, and the last
    // two words are 0.
    const u32 want[16] = {100, 101, 102, 103, 104, 105, 107, 106, 108, 109, 111, 110, 112, 113, 0, 0};
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(words[i], want[i]) << "word " << i;
}

TEST_F(LightTest, CurvesFromEveryFileAreFoundByTheHashOfTheirName) {
    g_files.push_back({"gfx_data/light_flicker/a", flicker_file({curve("alpha", 10), curve("beta", 20)})});
    g_files.push_back({"gfx_data/light_flicker/b", flicker_file({curve("gamma", 30)})});
    create();
    // Three curves from two files.
    ASSERT_EQ(context()->curves.count, 3u);
    // The sorted position of each name, from its hash alone.
    const char* names[3] = {"alpha", "beta", "gamma"};
    const u32 firsts[3] = {10, 20, 30};
    for (u32 n = 0; n < 3; ++n) {
        // Curves are kept sorted by hash, so a curve's index is the number of hashes below its
        // own.
        u32 below = 0;
        for (u32 m = 0; m < 3; ++m)
            below += hash_of(names[m]) < hash_of(names[n]) ? 1 : 0;
        add_point((u16)(n + 1), 1.0f, 1.0f, hash_of(names[n]));
        // The index sits in bits 16 to 25 of id_word, which is ten bits.
        EXPECT_EQ((point(n).id_word >> 16) & 0x3FF, below) << names[n];
        EXPECT_EQ(context()->curves.data[below].hash, hash_of(names[n]));
        EXPECT_EQ(context()->curves.data[below].values[0], firsts[n]);
    }
    // The uploaded entries follow the sorted order.
    ASSERT_EQ(rec_.initial.size(), 1u);
    for (u32 n = 0; n < 3; ++n) {
        u32 first;
        // Each curve takes 64 bytes of the flicker upload, placed at its index.
        std::memcpy(&first, rec_.initial[0].bytes.data() + 64 * ((point(n).id_word >> 16) & 0x3FF), 4);
        EXPECT_EQ(first, firsts[n]);
    }
}

// Phases from the published PCG32 reference (seeded with sequence 0), worked outside this code:
// seed 42 gives 0x21b756ee, 0xc15ef750, 0x9548a9bd; seed 94485 gives 0x1a520000 first, then
// 0xae2a42ec.
TEST_F(LightTest, FlickerPhaseIsTheLowHalfOfTheNextNonZeroGeneratorOutput) {
    g_files.push_back({"gfx_data/light_flicker/a", flicker_file({curve("only")})});
    struct phase_case {
        u64 seed;
        std::vector<u32> phases; // of the flickering lights, in creation order
    } cases[] = {{42, {0x56ee, 0xf750, 0xa9bd}}, {94485, {0x42ec}}};
    for (const phase_case& p : cases) {
        g_seed = p.seed;
        // Each case creates its own system, so the generator starts from that case's seed.
        create();
        u16 entity = 1;
        for (u32 want : p.phases) {
            add_point(entity, 1.0f, 1.0f, hash_of("only"));
            // Lights without a curve, or with an unknown one, draw nothing.
            add_point(entity, 1.0f, 1.0f, 0);
            add_point(entity, 1.0f, 1.0f, hash_of("nowhere"));
            const u32 n = context()->points.count;
            // Lights without a usable curve take no output, so the phases follow one another
            // across the loop.
            EXPECT_EQ(point(n - 3).frame_word, want) << p.seed;
            // Curve index 0 and mode 0 leave the top half of id_word clear.
            EXPECT_EQ(point(n - 3).id_word >> 16, 0u); // index 0, mode 0
            EXPECT_EQ(point(n - 2).frame_word, 0u);
            EXPECT_EQ(point(n - 1).frame_word, 0u);
            // An unknown curve leaves only the entity in id_word.
            EXPECT_EQ(point(n - 1).id_word, entity);
            ++entity;
        }
        light_component_system_destroy(&record_);
        created_ = false;
    }
}

TEST_F(LightTest, CurvesPastTheTenBitIndexGiveNoFlickerAndAreLogged) {
    // 1025 curves: the sorted list's last one sits at index 1024.
    std::vector<std::string> names;
    for (u32 i = 0; i < 1025; ++i)
        names.push_back("curve" + std::to_string(i));
    std::vector<flicker_curve_fields> curves;
    for (const std::string& n : names)
        curves.push_back(curve(n.c_str()));
    g_files.push_back({"gfx_data/light_flicker/many", flicker_file(curves)});
    create();
    ASSERT_EQ(context()->curves.count, 1025u);
    const light_flicker_record& last = context()->curves.data[1024];
    const light_flicker_record& addressable = context()->curves.data[1023];
    add_point(1, 1.0f, 1.0f, last.hash, 1);
    add_point(2, 1.0f, 1.0f, addressable.hash, 1);
    // Index 1024 needs eleven bits. Entity 1 keeps its mode in bit 26 but gets no curve index and
    // no phase.
    EXPECT_EQ(point(0).id_word, 1u | (1u << 26));
    EXPECT_EQ(point(0).frame_word, 0u);
    EXPECT_NE(log_text().find(std::string(last.name)), std::string::npos) << log_text();
    // The log names the curve and its number.
    EXPECT_NE(log_text().find("number 1024 "), std::string::npos) << log_text();
    // Index 1023 still fits in ten bits, and that light gets a phase.
    EXPECT_EQ(point(1).id_word, 2u | (1023u << 16) | (1u << 26));
    EXPECT_NE(point(1).frame_word & 0xFFFF, 0u);
}

TEST_F(LightTest, ShadowModeKeepsToTheTopSixBits) {
    g_files.push_back({"gfx_data/light_flicker/a", flicker_file({curve("x"), curve("y")})});
    create();
    // The curves are sorted by hash, so y is at index 1 only when its hash is the larger one.
    const u32 y_index = hash_of("y") > hash_of("x") ? 1 : 0;
    struct mode_case {
        u32 mode;
        u32 field; // bits 26-31
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {63, 63}, {64, 0}, {0x41, 1}, {0xFFFFFFFF, 63}};
    u16 entity = 100;
    for (const mode_case& m : cases) {
        add_point(entity, 1.0f, 1.0f, hash_of("y"), m.mode);
        const u32 word = point(context()->points.count - 1).id_word;
        EXPECT_EQ(word >> 26, m.field) << m.mode;
        EXPECT_EQ(word & 0xFFFF, entity) << m.mode;
        EXPECT_EQ((word >> 16) & 0x3FF, y_index) << m.mode;
        ++entity;
    }
}

TEST_F(LightTest, FlickerFilesWhoseCountDoesNotFitAreSkippedWhole) {
    const std::vector<flicker_curve_fields> two = {curve("a"), curve("b")};
    // One byte short of the second record.
    std::vector<u8> cut = flicker_file(two);
    cut.resize(cut.size() - 1);
    std::vector<u8> high_bits = flicker_file(two, (0x7Full << 57) | 2); // bits above 56 are not the count
    struct file_case {
        const char* what;
        std::vector<u8> bytes;
        u64 taken;
    } cases[] = {
        {"exact", flicker_file(two), 2},
        {"fewer claimed than held", flicker_file(two, 1), 1},
        {"none claimed", flicker_file(two, 0), 0},
        {"more claimed than held", flicker_file(two, 3), 0},
        {"last record cut", cut, 0},
        {"negative count", flicker_file(two, (1ull << 56) | 2), 0},
        {"huge count", flicker_file(two, (1ull << 55)), 0},
        {"bits above the count", high_bits, 2},
        {"header only", flicker_file({}), 0},
        {"shorter than the header", std::vector<u8>(15, 0), 0},
        {"empty", {}, 0},
    };
    for (const file_case& f : cases) {
        core_array<light_flicker_record> curves{};
        // A record already in the array shows that reading appends, and that a refused file
        // removes nothing.
        const light_flicker_record kept{"kept", 0, {}};
        core_array_push(&curves, kept); // what was read before stays
        rec_.log.clear();
        // An empty file is passed as a null pointer with size 0.
        const u64 taken = light_flicker_read(&curves, f.bytes.empty() ? nullptr : f.bytes.data(),
                                             f.bytes.size(), "gfx_data/light_flicker/f");
        // A count above the records held refuses the whole file, while a smaller count takes that
        // many. Bit 56 set, or a count of 1 << 55, also refuses the file.
        EXPECT_EQ(taken, f.taken) << f.what;
        EXPECT_EQ(curves.count, 1 + f.taken) << f.what;
        EXPECT_STREQ(curves.data[0].name, "kept") << f.what;
        // A file is logged with its path only when it is refused. Zero-count files, and files read
        // in full or in part, print nothing.
        const bool refused =
            f.taken == 0 && std::string(f.what) != "none claimed" && std::string(f.what) != "header only";
        EXPECT_EQ(log_text().find("gfx_data/light_flicker/f") != std::string::npos, refused) << f.what;
        for (u64 i = 0; i < taken; ++i)
            EXPECT_EQ(curves.data[1 + i].hash, hash_of(i == 0 ? "a" : "b")) << f.what;
        array_free(&curves);
    }

    // Through creation: the bad file's curves are missing, the good file's are there.
    g_files.push_back({"gfx_data/light_flicker/bad", flicker_file(two, 5)});
    g_files.push_back({"gfx_data/light_flicker/good", flicker_file({curve("c")})});
    create();
    ASSERT_EQ(context()->curves.count, 1u);
    EXPECT_EQ(context()->curves.data[0].hash, hash_of("c"));
    // The bad file claims 5 of its 2 records and gives none, so the flicker buffer holds only
    // curve c's 64 bytes.
    EXPECT_EQ(rec_.buffers[1].second, 64u);
}

TEST_F(LightTest, ANameFillingItsFieldIsHashedWithinIt) {
    std::vector<u8> file = flicker_file({curve("x")});
    // The name field is the 64 bytes starting at offset 16.
    std::memset(file.data() + 16, 'n', 64); // no terminator in the name field
    core_array<light_flicker_record> curves{};
    ASSERT_EQ(light_flicker_read(&curves, file.data(), file.size(), "f"), 1u);
    // The hash covers all 64 bytes and no more.
    EXPECT_EQ(curves.data[0].hash, hash_of(std::string(64, 'n').c_str()));
    array_free(&curves);
}

TEST_F(LightTest, NoCurvesGiveAnEmptyFlickerBufferAndNoFlicker) {
    create();
    // With no curves, light_flicker_ssbo is created with size 0 and no contents are written.
    EXPECT_EQ(rec_.buffers[1], (std::pair<std::string, u64>{"light_flicker_ssbo", 0}));
    EXPECT_TRUE(rec_.writes.empty());
    add_point(1, 1.0f, 1.0f, hash_of("anything"));
    // A curve hash with nothing to find leaves only the entity in id_word.
    EXPECT_EQ(point(0).id_word, 1u);
    EXPECT_EQ(point(0).frame_word, 0u);
}

TEST_F(LightTest, EntityOperationsReachTheFirstLightOrEveryLightAsEachSays) {
    create();
    add_point(9, 1.0f, 1.0f);
    add_point(9, 2.0f, 2.0f);
    add_spot(8, 3.0f, 4.0f, 5.0f);
    add_spot(8, 6.0f, 7.0f, 8.0f);
    EXPECT_TRUE(light_component_system_has_light(system(), 9));
    EXPECT_TRUE(light_component_system_has_light(system(), 8));
    EXPECT_FALSE(light_component_system_has_light(system(), 7));

    // Radius and intensity reach only the entity's first point light, and created_radius keeps its
    // creation value.
    light_component_system_set_radius(system(), 9, 10.0f, 11.0f);
    light_component_system_set_intensity(system(), 9, 0.5f);
    EXPECT_EQ(point(0).radius, 10.0f);
    EXPECT_EQ(point(0).created_radius, 1.0f);
    EXPECT_EQ(point(0).intensity, 0.5f);
    EXPECT_EQ(point(1).radius, 2.0f);
    EXPECT_EQ(point(1).intensity, 2.0f);

    // Only a spot light: the first one gets both radii, as LIGHT_SET_RADIUS passes them.
    light_component_system_set_radius(system(), 8, 12.0f, 12.0f);
    light_component_system_set_intensity(system(), 8, 0.25f);
    const spot_light_record* spots = context()->spots.data;
    EXPECT_EQ(spots[0].radius0, 12.0f);
    EXPECT_EQ(spots[0].radius1, 12.0f);
    EXPECT_EQ(spots[0].value2, 5.0f);
    EXPECT_EQ(spots[0].intensity, 0.25f);
    EXPECT_EQ(spots[1].radius0, 6.0f);
    EXPECT_EQ(spots[1].intensity, 1.0f);

    const u16 ids[1] = {9};
    // Any non-zero flag enables, and it is stored as 1.
    const u8 off = 0, on = 7;
    // set_enabled reaches every light of the entity.
    record_.set_enabled(&record_, ids, 1, 0, &off);
    EXPECT_EQ(point(0).enabled, 0u);
    EXPECT_EQ(point(1).enabled, 0u);
    record_.set_enabled(&record_, ids, 1, 0, &on);
    EXPECT_EQ(point(0).enabled, 1u);
    EXPECT_EQ(point(1).enabled, 1u);

    const u16 both[2] = {9, 8};
    // Destroying removes every point and spot light of both entities.
    record_.destroy_components(&record_, both, 2);
    EXPECT_EQ(context()->points.count, 0u);
    EXPECT_EQ(context()->spots.count, 0u);
    EXPECT_FALSE(light_component_system_has_light(system(), 9));
}

TEST_F(LightTest, RemovalMovesTheLastLightIntoTheFreedPlace) {
    create();
    for (u16 e : {1, 2, 3, 2, 4})
        add_point(e, 1.0f, 1.0f);
    const u16 ids[1] = {2};
    record_.destroy_components(&record_, ids, 1);
    // [1 2 3 2 4]: 4 fills place 1, then the 2 now last is removed from its own place.
    EXPECT_EQ(point_entities(), (std::vector<u16>{1, 4, 3}));
}

TEST_F(LightTest, ShortEntriesAndOtherKeysMakeNoLight) {
    create();
    const u8 bytes[24] = {};
    // A point light needs 24 bytes and a spot light 12; one byte less makes no light.
    add_entry(1, POINT_LIGHT_KEY, bytes, 23);
    add_entry(2, SPOT_LIGHT_KEY, bytes, 11);
    // An unknown key makes no light, and neither does a null block of full size.
    add_entry(3, 1234, bytes, 24);
    add_entry(4, POINT_LIGHT_KEY, nullptr, 24);
    EXPECT_EQ(context()->points.count, 0u);
    EXPECT_EQ(context()->spots.count, 0u);
}

TEST_F(LightTest, WithoutAttachLightsStayAtTheOrigin) {
    // With no matrices try_get_system fails, so the system has no ATTACH.
    g_matrices = nullptr;
    create();
    add_point(5, 1.0f, 1.0f);
    choice c;
    c.visible = {0};
    filter(&c);
    record_.update(&record_, 0.0);
    const std::vector<point_light_record> up = last_upload();
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[1].x, 0.0f);
    EXPECT_EQ(up[1].y, 0.0f);
    EXPECT_EQ(up[1].z, 0.0f);
    // The intensity given at creation still reaches the upload.
    EXPECT_EQ(up[1].gpu_intensity, 1.0f);
}

TEST(FlickerFuzzCorpus, SeedsAndTheirCutsReplayClean) {
    const testkit::corpus_replay replay =
        testkit::replay_corpus(KM_FLICKER_CORPUS_DIR, LLVMFuzzerTestOneInput,
                               {0, 8, 16, 16 + 64, testkit::CUT_HALF, testkit::CUT_ALL_BUT_ONE});
    // Every input, whole or cut, must make the fuzz entry return 0.
    EXPECT_EQ(replay.nonzero, std::vector<std::string>{});
    // At least three seeds must be found.
    EXPECT_GE(replay.seeds, 3u);
}

} // namespace
