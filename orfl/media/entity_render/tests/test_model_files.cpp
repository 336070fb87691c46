// Model files: what the reader accepts and refuses, and the model index built from the archive's
// files (groups, buffers, table, reloads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "km_sys/print.h"
#include "orfl/media/entity_render/model_files.h"
#include "orfl/media/tests/support/model_test_env.h"
#include "standin/common/model_file.h"

namespace {

// Builds `count` xyz triples whose x runs first, first + 1, and so on, with y and z zero. For
// example, count 3 and first 10 give x = 10, 11, 12. Tests find a geometry's positions in the
// shared buffer by these x values.
std::vector<f32> positions(u32 count, f32 first) {
    std::vector<f32> v;
    for (u32 i = 0; i < count; ++i) {
        v.push_back(first + (f32)i);
        v.push_back(0);
        v.push_back(0);
    }
    return v;
}

// Indices, a one-byte stream (kind 3) and a 12-byte position stream (kind 1).
model_file_geometry byte_and_position_geometry(const std::vector<u16>& indices,
                                               const std::vector<u8>& bytes) {
    model_file_geometry g;
    g.attributes.push_back(model_file_indices(indices));
    g.attributes.push_back(model_file_bytes(3, bytes));
    // There is one position per byte element, so both streams have the same vertex count. The
    // first x is 10 times the first byte, so a.model's positions start at 10 and b.model's at 70.
    g.attributes.push_back(model_file_floats(1, 3, positions((u32)bytes.size(), 10.0f * bytes[0])));
    return g;
}

// Only the draw fields are set here; textures, bones, clips, events and the model's own attributes
// keep the writer's defaults.
model_file_model model(const std::string& name, const std::string& pipeline, u32 index_count, u32 first_index,
                       i32 vertex_offset) {
    model_file_model m;
    m.name = name;
    m.pipeline = pipeline;
    m.index_count = index_count;
    m.first_index = first_index;
    m.vertex_offset = vertex_offset;
    return m;
}

std::vector<u8> file_a() {
    // Both models share one six-index array. rock draws indices 0..2; tree draws 3..5 and adds 1
    // to each index through its vertex offset.
    model_file_geometry g = byte_and_position_geometry({0, 1, 2, 2, 1, 0}, {1, 2, 3});
    g.models = {model("rock", "base_a", 3, 0, 0), model("tree", "base_a", 3, 3, 1)};
    return model_file({g});
}

std::vector<u8> file_b() {
    // Two vertices and four indices, all drawn by one model on the second base pipeline.
    model_file_geometry g = byte_and_position_geometry({0, 1, 1, 0}, {7, 8});
    g.models = {model("bush", "base_b", 4, 0, 0)};
    return model_file({g});
}

// Another layout: indices and one 16-byte stream.
std::vector<u8> file_c() {
    // The attribute list differs from a and b (no byte stream, a kind 2 stream of one 16-byte
    // element), so the index puts this file in a layout group of its own.
    model_file_geometry g;
    g.attributes.push_back(model_file_indices({0, 0}));
    g.attributes.push_back(model_file_floats(2, 4, {1, 2, 3, 4}));
    g.models = {model("lamp", "base_a", 2, 0, 0)};
    return model_file({g});
}

// Everything the reader checks: bones, clips with tracks, clip events, kind 15 and 17 data.
std::vector<u8> full_file(model_file_layout* layout) {
    model_file_geometry g = byte_and_position_geometry({0, 1, 2}, {1, 2, 3});
    model_file_model m = model("knight", "base_a", 3, 0, 0);
    m.textures = {11, 22};
    m.bones = {"root", "arm"};
    model_file_clip walk;
    walk.name = "walk";
    walk.frames = 2;
    // Each track holds two frames: six floats for kind 10 and eight for kind 12.
    walk.tracks = {{10, 0, {0, 0, 0, 1, 0, 0}}, {12, 1, {0, 0, 0, 1, 0, 0, 0, 1}}};
    m.clips = {walk};
    m.events = {{"walk", "step", "arm", 1, 1}};
    // Row-major identity, written twice so there is one matrix per bone.
    std::array<f32, 16> id{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m.attributes = {model_file_matrices({id, id}), model_file_box({0, 0, 1}, {1, 1, 1})};
    g.models = {m};
    // When `layout` is not null, the writer records the file offsets of its tables and records
    // there. The damage tests use these offsets to find the fields they overwrite.
    return model_file({g}, layout);
}

// Copies the bytes of `value` to `at` with memcpy, so the target need not be aligned for T.
template <class T> void poke(std::vector<u8>& bytes, u64 at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

TEST(ModelFileCheck, AcceptsAWholeFileAndRefusesEveryCut) {
    const std::vector<u8> file = full_file(nullptr);
    // Starts as a non-null string so the check below shows that a successful check writes nullptr
    // to `why`.
    const char* why = "unset";
    EXPECT_TRUE(model_file_check(file.data(), file.size(), &why));
    EXPECT_EQ(why, nullptr);
    // The writer ends the file with data the reader checks, so no shorter file is whole.
    for (size_t cut = 0; cut < file.size(); ++cut) {
        const std::vector<u8> part(file.begin(), file.begin() + cut);
        ASSERT_FALSE(model_file_check(part.data(), part.size())) << cut;
    }
    // A null pointer is refused even when the size claims 64 bytes.
    EXPECT_FALSE(model_file_check(nullptr, 64));
}

TEST(ModelFileCheck, RefusesEachOffsetOrCountPastTheEnd) {
    model_file_layout l;
    const std::vector<u8> good = full_file(&l);
    // Sits 16 below the u64 maximum, so any offset + length sum built from it wraps past zero in
    // 64-bit arithmetic.
    const u64 huge = 0xFFFFFFFFFFFFFFF0ull;
    const u64 geometry = l.geometry_table;
    const u64 model = l.models[0];
    const u64 mesh = l.meshes[0];
    const u64 clip = l.clip_tables[0];
    const u64 own = l.model_attributes[0];
    const u64 geometry_attributes = l.geometry_attributes[0];
    // Each case copies the first `width` bytes of `value` over the field at `at` and names the
    // exact reason the reader must give. The width lets 1-, 2-, 4- and 8-byte fields be damaged
    // without touching their neighbours.
    struct damage {
        const char* what;
        u64 at;
        u64 value;
        u32 width;
        const char* reason;
    } cases[] = {
        {"geometry count", 0, 1u << 30, 8, "geometry table past the end"},
        {"geometry table offset", 8, huge, 8, "geometry table past the end"},
        {"attribute table offset", geometry + 16, huge, 8, "attribute table past the end"},
        {"attribute count", geometry + 24, 1u << 20, 8, "attribute table past the end"},
        {"attribute data offset", geometry_attributes + 20, 0xFFFFFFF0u, 4, "attribute data past the end"},
        {"attribute element count", geometry_attributes + 20 + 4, 0x7FFFFFFFu, 4,
         "attribute data past the end"},
        {"model count", geometry + 8, 1u << 20, 8, "model records past the end"},
        {"model array offset", geometry, huge, 8, "model records past the end"},
        {"mesh offset", model + 272, good.size() - 100, 4, "mesh past the end"},
        {"draw past the indices", mesh + 820, 4, 4, "draw past the index data"},
        {"first index past the indices", mesh + 824, 1, 4, "draw past the index data"},
        {"bone count", model + 284, 1u << 24, 4, "bone table past the end"},
        {"clip table offset", model + 288, 0xFFFFFFF0u, 4, "clip table past the end"},
        {"clip count", model + 292, 1u << 24, 4, "clip table past the end"},
        {"track count", clip + 148, 1u << 24, 4, "track table past the end"},
        {"event count", model + 300, 0xFFFF, 2, "clip events past the end"},
        {"event table offset", model + 296, good.size() - 8, 4, "clip events past the end"},
        {"model attribute count", model + 308, 1u << 24, 4, "model attribute table past the end"},
        {"kind 15 data offset", own, good.size() - 32, 4, "model attribute data past the end"},
        {"index element size", geometry_attributes + 10, 0, 1, "index data without element size"},
    };
    // Every case starts from an intact copy, so each refusal comes from exactly one damaged field.
    for (const damage& d : cases) {
        std::vector<u8> bad = good;
        std::memcpy(bad.data() + d.at, &d.value, d.width);
        const char* why = nullptr;
        EXPECT_FALSE(model_file_check(bad.data(), bad.size(), &why)) << d.what;
        EXPECT_STREQ(why, d.reason) << d.what;
    }
    // A box is read whole even when its element count says nothing is there.
    {
        std::vector<u8> bad = good;
        // The data offset leaves 8 bytes before the end, too few for a whole box. An element count
        // of 0 would pass a check that only multiplies count by element size.
        poke<u32>(bad, own + 20, (u32)good.size() - 8);
        poke<u32>(bad, own + 20 + 4, 0);
        const char* why = nullptr;
        EXPECT_FALSE(model_file_check(bad.data(), bad.size(), &why));
        EXPECT_STREQ(why, "box data past the end");
    }
    // The track data of a clip is checked like any other data array.
    std::vector<u8> bad = good;
    // Reads the clip's track table offset and overwrites the first four bytes of its first track
    // record, which makes the check report the track data.
    const u64 tracks = modelblob_read<u32>(good.data(), clip + 144);
    poke<u32>(bad, tracks, 0xFFFFFF00u);
    const char* why = nullptr;
    EXPECT_FALSE(model_file_check(bad.data(), bad.size(), &why));
    EXPECT_STREQ(why, "track data past the end");
}

// The writer is shared with the animation and attachment tests: its clips, tracks and events sit
// where the readers look for them.
TEST(ModelFileWriter, PlacesClipsTracksAndEventsAtTheirOffsets) {
    model_file_geometry g = byte_and_position_geometry({0, 1, 2}, {1, 2, 3});
    model_file_model m = model("knight", "base_a", 3, 0, 0);
    model_file_clip run, walk;
    run.name = "run";
    walk.name = "walk";
    walk.duration = 0.5f;
    walk.frames = 2;
    walk.flags = 1;
    walk.tracks = {{12, 3, {0, 0, 0, 1, 0, 0, 1, 0}}};
    m.clips = {walk, run};
    m.events = {{"walk", "step", "", 1, 2}};
    g.models = {m};
    model_file_layout l;
    const std::vector<u8> f = model_file({g}, &l);
    ASSERT_TRUE(model_file_check(f.data(), f.size()));
    const u8* base = f.data();
    const u8* record = base + l.models[0];
    // The clip count is two, one each for walk and run.
    ASSERT_EQ(modelblob_read<u32>(record, 292), 2u);
    const u64 clips = modelblob_read<u32>(record, 288);
    EXPECT_EQ(clips, l.clip_tables[0]);
    // Sorted by clip hash.
    const u64 first = modelblob_read<u64>(base, clips + 128),
              second = modelblob_read<u64>(base, clips + 152 + 128);
    EXPECT_LT(first, second);
    // Whichever record holds walk's hash is the one checked; its name string sits at the record's
    // start.
    const u64 at = first == model_test_env::hash("walk") ? clips : clips + 152;
    EXPECT_STREQ((const char*)base + at, "walk");
    // Duration, frame count and flags read back from +136, +140 and +142 exactly as they were set.
    EXPECT_EQ(modelblob_read<f32>(base, at + 136), 0.5f);
    EXPECT_EQ(modelblob_read<u16>(base, at + 140), 2);
    EXPECT_EQ(modelblob_read<u8>(base, at + 142), 1);
    ASSERT_EQ(modelblob_read<u32>(base, at + 148), 1u);
    const modelblob_attribute track = modelblob_attribute_at(base + modelblob_read<u32>(base, at + 144));
    EXPECT_EQ(track.kind, 12);
    EXPECT_EQ(track.index, 3);
    // Eight floats over two frames give two elements of four 4-byte components.
    EXPECT_EQ(track.count, 2u);
    EXPECT_EQ(track.components, 4);
    EXPECT_EQ(track.component_bytes, 4);
    // Element 1, component 2 is the seventh float of the track, which was written as 1.
    EXPECT_EQ(modelblob_read<f32>(base, track.data_offset + 4 * 4 + 2 * 4), 1.0f);

    // The event count is a u16. The single event stores its clip's hash, then its name and the
    // name's hash.
    ASSERT_EQ(modelblob_read<u16>(record, 300), 1);
    const u64 event = modelblob_read<u32>(record, 296);
    EXPECT_EQ(modelblob_read<u64>(base, event + 56), model_test_env::hash("walk"));
    EXPECT_STREQ((const char*)base + event + 64, "step");
    EXPECT_EQ(modelblob_read<u64>(base, event + 120), model_test_env::hash("step"));
    // The empty third field is stored as 0, and the two numbers follow as u16 values.
    EXPECT_EQ(modelblob_read<u64>(base, event + 184), 0u);
    EXPECT_EQ(modelblob_read<u16>(base, event + 192), 1);
    EXPECT_EQ(modelblob_read<u16>(base, event + 194), 2);
}

// Log lines written while a test runs.
struct log_capture {
    std::string text;
    // Appends each printed piece to the capture whose pointer was registered as `user`; the bool
    // argument is ignored.
    static void sink(void* user, const char* text, u64 length, bool) {
        ((log_capture*)user)->text.append(text, length);
    }
    // Registers on construction and unregisters on destruction, so only messages printed while the
    // object lives are captured.
    log_capture() { sys_printf_add_callback(sink, this); }
    ~log_capture() { sys_printf_remove_callback(sink); }
};

struct ModelIndex : ::testing::Test {
    model_test_env env;
    model_test_system models;

    void SetUp() override {
        // Both pipelines must exist before create(), since the model files refer to them by name.
        env.add_pipeline("base_a");
        env.add_pipeline("base_b");
    }
    void create() { models.create(env, 2, {"base_a", "base_b"}, {"base_a", "base_b", "base_a", ""}); }
    model_system_context* c() { return models.context(); }
    // Linear scan by name hash that does not depend on the sort order. Returns nullptr when no
    // model has that name.
    const model_object* find(const std::string& name) {
        for (const model_object& m : c()->models)
            if (m.name_hash == model_test_env::hash(name)) return &m;
        return nullptr;
    }
};

TEST_F(ModelIndex, GroupsLayoutsAndLaysOutTheSharedBuffers) {
    env.files = {{"a.model", file_a()}, {"b.model", file_b()}, {"c.model", file_c()}};
    create();

    // Indices of the first group's members, then the second group's.
    const model_test_buffer* indices = env.buffer("model_index_buffer");
    ASSERT_NE(indices, nullptr);
    // a.model's six indices and b.model's four (layout group 0) come first, then c.model's two
    // (group 1): 12 u16 values, 24 bytes.
    const std::vector<u16> want_indices = {0, 1, 2, 2, 1, 0, 0, 1, 1, 0, 0, 0};
    ASSERT_EQ(indices->bytes.size(), want_indices.size() * 2);
    EXPECT_EQ(std::memcmp(indices->bytes.data(), want_indices.data(), indices->bytes.size()), 0);

    // Group 0: the byte stream (5 bytes) at 0; the 12-byte stream padded to 12 with zeros; then
    // group 1's 16-byte stream after 12 + 5 × 12 = 72 bytes, padded to 80.
    ASSERT_EQ(c()->stream_offsets.size(), 2u);
    // Each stream starts at a multiple of its element size. Group 0's position stream starts at
    // 12; the 60 bytes of positions end at 72, so group 1's 16-byte stream starts at 80 and the
    // buffer ends at 96.
    EXPECT_EQ(c()->stream_offsets[0], (std::vector<u64>{0, 12}));
    EXPECT_EQ(c()->stream_offsets[1], (std::vector<u64>{80}));
    const model_test_buffer* vertices = env.buffer("model_vertex_buffer");
    ASSERT_NE(vertices, nullptr);
    ASSERT_EQ(vertices->bytes.size(), 96u);
    const u8* v = vertices->bytes.data();
    EXPECT_EQ(std::vector<u8>(v, v + 12), (std::vector<u8>{1, 2, 3, 7, 8, 0, 0, 0, 0, 0, 0, 0}));
    f32 x;
    // b.model's positions follow a.model's three positions (3 × 12 bytes). Their first x is 10 × 7
    // = 70.
    std::memcpy(&x, v + 12 + 3 * 12, 4); // first position of b.model's geometry
    EXPECT_EQ(x, 70.0f);
    EXPECT_EQ(std::vector<u8>(v + 72, v + 80), std::vector<u8>(8, 0));
    std::memcpy(&x, v + 80, 4);
    // The first float of c.model's kind 2 stream.
    EXPECT_EQ(x, 1.0f);

    // First index counts from the buffer's start, vertex offset from the group's streams.
    struct want {
        const char* name;
        u32 index_count, first_index;
        i32 vertex_offset;
        u8 group, base;
    } table[] = {
        {"rock", 3, 0, 0, 0, 0},
        {"tree", 3, 3, 1, 0, 0},
        {"bush", 4, 6, 3, 0, 1},
        {"lamp", 2, 10, 0, 1, 0},
    };
    for (const want& w : table) {
        const model_object* m = find(w.name);
        ASSERT_NE(m, nullptr) << w.name;
        EXPECT_EQ(m->index_count, w.index_count) << w.name;
        EXPECT_EQ(m->instance_count, 1u) << w.name;
        EXPECT_EQ(m->first_index, w.first_index) << w.name;
        EXPECT_EQ(m->vertex_offset, w.vertex_offset) << w.name;
        EXPECT_EQ(m->layout_group, w.group) << w.name;
        EXPECT_EQ(m->base_pipeline, w.base) << w.name;
    }
    // The index is stored sorted by name hash, whatever the file order.
    EXPECT_TRUE(std::is_sorted(
        c()->models.begin(), c()->models.end(),
        [](const model_object& a, const model_object& b) { return a.name_hash < b.name_hash; }));
    // The first model of a base pipeline names the streams its entries bind, in every view.
    for (u64 view = 0; view < 2; ++view) {
        // Each view has two entries, and both bind group 0, because the first model of each base
        // pipeline (rock for base_a, bush for base_b) belongs to group 0.
        EXPECT_EQ(c()->entries[view * 2 + 0].layout_group, 0);
        EXPECT_EQ(c()->entries[view * 2 + 1].layout_group, 0);
    }
    // One vertex buffer handle per attribute of the widest layout.
    EXPECT_EQ(c()->vertex_buffers, std::vector<u64>(3, env.buffer_handle("model_vertex_buffer")));
}

// Every piece of every stream reaches the render module with the low two bits of its own
// attribute's flags; the padding before the position stream carries 0.
TEST_F(ModelIndex, ChunksCarryTheirAttributesFlagBits) {
    const auto flagged = [](std::vector<u8> bytes, std::vector<u16> indices, u32 index_flags, u32 byte_flags,
                            u32 position_flags, const char* name) {
        model_file_geometry g = byte_and_position_geometry(indices, bytes);
        g.attributes[0].flags = index_flags;
        g.attributes[1].flags = byte_flags;
        g.attributes[2].flags = position_flags;
        g.models = {model(name, "base_a", (u32)indices.size(), 0, 0)};
        return model_file({g});
    };
    env.files = {{"a.model", flagged({1, 2, 3}, {0, 1, 2, 2, 1, 0}, 0x5, 0x2, 0xFF, "rock")},
                 {"b.model", flagged({7, 8}, {0, 1, 1, 0}, 0x2, 0x1, 0x0, "bush")}};
    create();

    const model_test_buffer* indices = env.buffer("model_index_buffer");
    ASSERT_NE(indices, nullptr);
    // Index flags 0x5 and 0x2 keep their low bits 1 and 2. The chunks hold 6 and 4 u16 indices, 12
    // and 8 bytes.
    EXPECT_EQ(indices->chunk_flags, (std::vector<u32>{1, 2}));
    EXPECT_EQ(indices->chunk_sizes, (std::vector<u32>{12, 8}));

    // The byte stream of both files (3 + 2 bytes), 7 bytes of padding to 12, then both position
    // streams (3 and 2 elements of 12 bytes).
    const model_test_buffer* vertices = env.buffer("model_vertex_buffer");
    ASSERT_NE(vertices, nullptr);
    // Byte flags 0x2 and 0x1 give 2 and 1, the padding gives 0, and position flags 0xFF and 0x0
    // give 3 and 0. Sizes: 3 + 2 bytes, 7 of padding, then 3 × 12 and 2 × 12 bytes of positions.
    EXPECT_EQ(vertices->chunk_flags, (std::vector<u32>{2, 1, 0, 3, 0}));
    EXPECT_EQ(vertices->chunk_sizes, (std::vector<u32>{3, 2, 7, 36, 24}));
    ASSERT_EQ(vertices->bytes.size(), 72u);
    EXPECT_EQ(std::vector<u8>(vertices->bytes.begin(), vertices->bytes.begin() + 12),
              (std::vector<u8>{1, 2, 3, 7, 8, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ModelIndex, UnchangedReloadReturnsZeroAndCallsNothing) {
    env.files = {{"a.model", file_a()}};
    create();
    // Slot 5 now refers to rock, so the reload can be seen to leave it untouched.
    models.set_model("rock", 5);
    const model_object* before = c()->slots[5].model;
    const size_t calls = env.calls.size();
    const u32 index_calls = env.index_calls;

    EXPECT_EQ(model_component_system_reload_if_changed(models.system()), 0u);
    EXPECT_EQ(env.calls.size(), calls);
    // Checking for changes adds exactly two to index_calls and records nothing in `calls`. The
    // slot keeps the same model object, which still points at rock's data.
    EXPECT_EQ(env.index_calls, index_calls + 2);
    EXPECT_EQ(c()->slots[5].model, before);
    EXPECT_EQ(before->model, find("rock")->model);
}

TEST_F(ModelIndex, OneChangedFileRebuildsAllAndEntitiesKeepTheirModelByName) {
    env.files = {{"a.model", file_a()}, {"b.model", file_b()}};
    create();
    models.set_model("tree", 1);
    models.set_model("bush", 2);
    // The old handles are kept so the reload can be seen to destroy both old buffers.
    const u64 old_vertices = env.buffer_handle("model_vertex_buffer");
    const u64 old_indices = env.buffer_handle("model_index_buffer");

    // b.model now holds an extra model in front, so "bush" moves within the index buffer.
    model_file_geometry g = byte_and_position_geometry({0, 1, 1, 0, 2, 2}, {7, 8, 9});
    // moss draws from index 4 in the file, and bush keeps first index 0 but now has vertex offset
    // 1. bush still sorts after a.model's models, so only its offsets in the shared buffers
    // change.
    g.models = {model("moss", "base_b", 2, 4, 0), model("bush", "base_b", 4, 0, 1)};
    env.files[1].bytes = model_file({g});
    env.calls.clear();
    EXPECT_EQ(model_component_system_reload_if_changed(models.system()), 1u);

    // Handles are 1-based positions in env.buffers.
    EXPECT_TRUE(env.buffers[old_vertices - 1].destroyed);
    EXPECT_TRUE(env.buffers[old_indices - 1].destroyed);
    // a.model's six indices plus the new b.model's six.
    EXPECT_EQ(env.buffer("model_index_buffer")->bytes.size(), (6u + 6u) * 2);
    u32 words[5];
    u8 group = 0;
    model_component_system_get_entity_model(models.system(), 2, words, &group);
    // The returned words hold bush's index count 4, first index 6 and vertex offset 3 + 1:
    // a.model's three vertices plus the file's own offset of 1.
    EXPECT_EQ(words[0], 4u);
    EXPECT_EQ(words[2], 6u); // after a.model's six indices
    EXPECT_EQ((i32)words[3], 3 + 1);
    model_component_system_get_entity_model(models.system(), 1, words, &group);
    // tree's first index is unchanged at 3, since a.model still comes first.
    EXPECT_EQ(words[2], 3u);
    EXPECT_EQ(c()->slots[1].model, find("tree"));
    EXPECT_EQ(c()->slots[2].model, find("bush"));
    // Entities are matched again by name, so only the entity in slot 2 refers to bush.
    EXPECT_EQ(find("bush")->reference_count, 1u);
    EXPECT_NE(find("moss"), nullptr);
}

TEST_F(ModelIndex, TheFirstOfDuplicateNamesIsUsed) {
    model_file_geometry g = byte_and_position_geometry({0, 1, 2, 0, 1}, {5, 6, 7});
    // A second rock with a different index count and base pipeline. It must lose to the one in
    // a.model.
    g.models = {model("rock", "base_b", 5, 0, 0)};
    // The archive lists a.model twice (two mounted archives), then the other "rock".
    env.files = {{"a.model", file_a()}, {"a.model", file_a(), 1}, {"other/rock.model", model_file({g})}};
    create();
    const model_object* rock = find("rock");
    ASSERT_NE(rock, nullptr);
    // The rock kept is the one from the first a.model: three indices, pipeline base_a (0), and
    // data still inside the first file's bytes.
    EXPECT_EQ(rock->index_count, 3u);
    EXPECT_EQ(rock->base_pipeline, 0);
    EXPECT_EQ(rock->blob, env.files[0].bytes.data());
    EXPECT_EQ(
        std::count_if(c()->models.begin(), c()->models.end(),
                      [&](const model_object& m) { return m.name_hash == model_test_env::hash("rock"); }),
        1);
}

TEST_F(ModelIndex, AVanishedModelKeepsItsEntryWithANullModel) {
    env.files = {{"a.model", file_a()}, {"b.model", file_b()}};
    create();
    models.set_model("bush", 3);
    // The position of bush in the models array, which must survive both reloads.
    const size_t place = find("bush") - c()->models.data();

    env.files.pop_back();
    EXPECT_EQ(model_component_system_reload_if_changed(models.system()), 1u);
    const model_object* bush = find("bush");
    ASSERT_NE(bush, nullptr);
    // The entry stays at the same place with no model data, and slot 3 still points at it, but the
    // system reports no model object for the entity.
    EXPECT_EQ(bush->model, nullptr);
    EXPECT_EQ((size_t)(bush - c()->models.data()), place);
    EXPECT_EQ(c()->slots[3].model, bush);
    EXPECT_EQ(model_component_system_get_model_object(models.system(), 3, nullptr), nullptr);
    // Not drawn, and nobody else gets it.
    models.update();
    for (const model_pipeline_entry& e : c()->entries)
        EXPECT_EQ(e.command_count, 0u);
    // Assigning the vanished name to another entity leaves that slot empty.
    models.set_model("bush", 4);
    EXPECT_EQ(c()->slots[4].model, nullptr);

    // Back in the archive: the same entry, and the entity draws again.
    env.files.push_back({"b.model", file_b()});
    EXPECT_EQ(model_component_system_reload_if_changed(models.system()), 1u);
    // The entry found after the file returns is the same object that slot 3 kept, so no entity
    // needs to be reassigned.
    EXPECT_EQ(find("bush"), bush);
    EXPECT_NE(bush->model, nullptr);
    EXPECT_NE(model_component_system_get_model_object(models.system(), 3, nullptr), nullptr);
    models.update();
    // The second entry of the first view now draws once, for the entity in slot 3.
    EXPECT_EQ(c()->entries[1].command_count, 1u);
}

TEST_F(ModelIndex, ABadFileIsSkippedWithAMessage) {
    std::vector<u8> bad = file_b();
    // Writes a geometry count of 1000 at offset 0; the check refuses it with the same reason as
    // the geometry-count damage case above.
    poke<u64>(bad, 0, 1000); // geometry count
    env.files = {{"a.model", file_a()}, {"broken.model", bad}, {"empty.model", {}}};
    // It must live across create(), which prints the skip messages.
    log_capture log;
    create();
    EXPECT_NE(log.text.find("broken.model skipped (geometry table past the end)"), std::string::npos)
        << log.text;
    EXPECT_NE(log.text.find("empty.model skipped"), std::string::npos) << log.text;
    EXPECT_NE(find("rock"), nullptr);
    EXPECT_EQ(find("bush"), nullptr);
    // Only a.model's six indices reach the buffer; nothing from the two skipped files does.
    EXPECT_EQ(env.buffer("model_index_buffer")->bytes.size(), 12u);
}

TEST_F(ModelIndex, NoModelFilesMakeNoBuffers) {
    create();
    // With no model files, the vertex and index buffers are not created. The indirect buffer is,
    // and a reload reports no change.
    EXPECT_EQ(env.buffer("model_vertex_buffer"), nullptr);
    EXPECT_EQ(env.buffer("model_index_buffer"), nullptr);
    EXPECT_NE(env.buffer("model_indirect_buffer"), nullptr);
    EXPECT_EQ(model_component_system_reload_if_changed(models.system()), 0u);
}

} // namespace
