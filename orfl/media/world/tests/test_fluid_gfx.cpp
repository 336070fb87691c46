// The fluid system against the recording render module, test texture and archive doubles, and
// databases from the shared builder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "core/containers.h"
#include "km_sys/hash.h"
#include "media/render_resources.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/tests/support/render_recorder.h"
#include "orfl/media/world/tests/test_map_snapshot.h"
#include "orfl/media/world/fluid_gfx.h"
#include "orfl/media/world/game_database.h"
#include "orfl/media/world/map.h"
#include "standin/common/game_database.h"
#include "standin/common/map_rows.h"
#include "core/tests/support/testkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using testkit::hash_of;

// What the render recorder does not keep: textures, dispatches; and the texture manager and the
// archive listing of the test.
struct texture_record {
    render_texture_desc desc;
    std::vector<u32> formats, sizes;
    std::vector<std::vector<u8>> layers;
    bool destroyed = false;
};
struct doubles {
    std::vector<texture_record> textures; // handle = 1000 + index
    std::vector<std::string> calls;       // pipeline binds and dispatches in order
    std::map<u64, u32> known;             // path hash -> texture handle
    std::vector<u64> loads;               // path hashes asked for
    std::vector<archive_index_entry> files;
    std::vector<std::string> paths;
    std::vector<std::string> listings; // "directory kind"
};
doubles* g_doubles = nullptr;

u64 create_texture(render_thread*, const render_texture_desc* desc) {
    texture_record t;
    t.desc = *desc;
    for (u64 i = 0; i < desc->piece_count; ++i) {
        t.formats.push_back(desc->piece_flags[i]);
        t.sizes.push_back(desc->piece_sizes[i]);
        const u8* p = (const u8*)desc->pieces[i];
        t.layers.emplace_back(p, p + desc->piece_sizes[i]);
    }
    t.desc.pieces = nullptr;
    t.desc.piece_flags = t.desc.piece_sizes = nullptr;
    g_doubles->textures.push_back(t);
    return 1000 + g_doubles->textures.size() - 1;
}
void destroy_texture(render_thread*, u64 texture) {
    g_doubles->textures.at(texture - 1000).destroyed = true;
}
render_pipeline* get_pipeline(render_thread*, u64 hash) {
    return g_render_api.render_render_device_get_pipeline(nullptr, hash);
}
void set_pipeline(render_thread*, render_pipeline* p, u32 argument) {
    g_doubles->calls.push_back("set_pipeline " +
                               std::to_string(g_render_api.render_pipeline_get_name_hash(p)) + " " +
                               std::to_string(argument));
}
void dispatch(render_thread*, u32 x, u32 y, u32 z) {
    g_doubles->calls.push_back("dispatch " + std::to_string(x) + " " + std::to_string(y) + " " +
                               std::to_string(z));
}
u32 load_texture_raw(texture_manager*, u64 hash) {
    g_doubles->loads.push_back(hash);
    auto it = g_doubles->known.find(hash);
    return it == g_doubles->known.end() ? 0 : it->second;
}
u64 index_directory(ozk_archive*, const char* directory, u32 kind, archive_index_entry* out, u64 capacity) {
    g_doubles->listings.push_back(std::string(directory) + " " + std::to_string(kind));
    const u64 n = g_doubles->files.size();
    for (u64 i = 0; out != nullptr && i < n && i < capacity; ++i)
        out[i] = g_doubles->files[i];
    return n;
}

// Fluid type x % 8 and amount y % 16 in cell (x, y), with other bits set around them.
u32 by_position(u32 x, u32 y) {
    return ((x % 8) << 24) | ((y % 16) << 27) | 0x80FFFFFFu;
}
u8 by_position_byte(u32 x, u32 y) {
    return (u8)(((x % 8) << 4) | (y % 16));
}
// Over 2 x 3 blocks: a fluid type per block ((block column + 3 × block row) % 8, all six differ)
// and an amount that runs along the cells, so a block laid into the wrong row or column shows.
u32 by_block(u32 x, u32 y) {
    return (((x / 16 + 3 * (y / 16)) % 8) << 24) | (((x + 3 * y) % 16) << 27) | 0x80FFFFFFu;
}
u8 by_block_byte(u32 x, u32 y) {
    return (u8)((((x / 16 + 3 * (y / 16)) % 8) << 4) | ((x + 3 * y) % 16));
}
u32 dry(u32, u32) {
    return 0x00FFFFFFu;
}

std::string dispatch_text(u32 x, u32 y) {
    return "dispatch " + std::to_string(x) + " " + std::to_string(y) + " 1";
}

class FluidSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_texture_ = g_texture_api;
        saved_ozk_ = g_ozk_api;
        g_doubles = &d_;
        g_render_api.render_render_thread_create_texture = create_texture;
        g_render_api.render_render_thread_destroy_texture = destroy_texture;
        g_render_api.render_render_thread_get_pipeline = get_pipeline;
        g_render_api.render_render_thread_set_pipeline = set_pipeline;
        g_render_api.render_render_thread_dispatch = dispatch;
        g_texture_api.texture_texture_manager_load_texture_raw = load_texture_raw;
        g_ozk_api.ozk_archive_index_directory = index_directory;
        render_.buffer_names = {"fluid_gfx_ssbo", "placeholder", "map A", "map B"};
    }
    void TearDown() override {
        if (created_) fluid_gfx_component_system_destroy(&system_);
        g_texture_api = saved_texture_;
        g_ozk_api = saved_ozk_;
        g_doubles = nullptr;
    }

    void create(void* database = nullptr) {
        const world_system_config config = test_world_config(database);
        const u8 reserved = 0;
        fluid_gfx_component_system_create(&system_, &config, &reserved);
        ASSERT_NE(system_.context, nullptr);
        created_ = true;
    }
    fluid_gfx_component_system* sys() { return (fluid_gfx_component_system*)&system_; }
    fluid_gfx_context* context() { return (fluid_gfx_context*)system_.context; }
    void add_map_entity(u16 entity, const map_record* record) {
        test_map_create_entity(&system_, entity, record);
    }
    void update(std::vector<u32> blocks, u8 step) {
        fluid_gfx_component_system_update_cells(sys(), blocks.empty() ? nullptr : blocks.data(),
                                                (u32)blocks.size(), step);
    }
    // A file of the edge-shape directory.
    void add_file(const std::string& name, const std::vector<u8>& bytes) {
        files_.push_back(bytes);
        d_.paths.push_back("map/fluid/sdf/fluid_gen/" + name);
    }
    // Points the listing at the files added so far (their storage no longer moves).
    void list_files() {
        d_.files.clear();
        for (u64 i = 0; i < files_.size(); ++i) {
            archive_index_entry e{};
            e.path = d_.paths[i].c_str();
            e.size = files_[i].size();
            e.data = files_[i].empty() ? nullptr : files_[i].data();
            d_.files.push_back(e);
        }
    }
    // {name, handle} of a request: buffers, then images.
    std::vector<std::pair<std::string, u64>> request() {
        render_resource_requests requests{};
        fluid_gfx_component_system_request_required_resources(&system_, &requests);
        std::vector<std::pair<std::string, u64>> out;
        for (u32 i = 0; i < requests.buffers.count; ++i)
            out.push_back(
                {small_string_cstr(&requests.buffers.data[i].name), requests.buffers.data[i].handle});
        for (u32 i = 0; i < requests.images.count; ++i) {
            EXPECT_EQ(requests.images.data[i].element, 0u);
            out.push_back({small_string_cstr(&requests.images.data[i].name), requests.images.data[i].handle});
        }
        render_resource_requests_destroy(&requests);
        return out;
    }
    using binds = std::vector<std::pair<std::string, u64>>;
    binds all_names(u64 previous, u64 texture) {
        const u64 edges = context()->edge_shapes;
        return {{"fluid_gfx_ssbo", 1},
                {"fluid_map_prev_ssbo", previous},
                {"fluid_texture", texture},
                {"fluid_image", texture},
                {"fluid_sdf_textures", edges}};
    }
    const texture_record& texture(u64 handle) { return d_.textures.at(handle - 1000); }
    std::vector<u8> previous_bytes(const char* buffer, u64 count) {
        return render_.contents<u8>(buffer, count);
    }

    render_recorder render_;
    doubles d_;
    std::vector<std::vector<u8>> files_;
    entity_component_system system_{};
    bool created_ = false;
    texture_api saved_texture_{};
    ozk_api saved_ozk_{};
};

// ---- cells, creation and the contract ----

TEST(FluidCellByte, TypeInTheHighNibbleAmountInTheLow) {
    struct cell_case {
        u32 word;
        u8 byte;
    } cases[] = {
        {0x3A000000u, 0x27}, // type 2, amount 7
        {0x00000000u, 0x00},
        {0x00FFFFFFu, 0x00}, // material, content and the rest of the low bits are not fluid
        {0x01000000u, 0x10}, // type 1, no amount
        {0x08000000u, 0x01}, // amount 1 of type 0
        {0x80000000u, 0x00}, // bit 31 is not part of the amount
        {0xFF000000u, 0x7F}, // type 7, amount 15
    };
    for (const cell_case& c : cases)
        EXPECT_EQ(fluid_cell_byte(c.word), c.byte) << std::hex << c.word;
}

TEST_F(FluidSystem, CreateFillsTheRecordAndDestroyAcceptsANullContext) {
    create();
    EXPECT_STREQ(system_.name.name, "FLUID_GFX_SYSTEM");
    EXPECT_EQ(system_.name.hash, hash_of("FLUID_GFX_SYSTEM"));
    u64 count = 7;
    EXPECT_EQ(system_.get_component_types(&system_, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(system_.create_components, nullptr);
    EXPECT_NE(system_.destroy_components, nullptr);
    EXPECT_EQ(system_.update, nullptr);
    EXPECT_EQ(system_.post_create, nullptr);
    EXPECT_EQ(system_.set_enabled, nullptr);
    // The set-up makes a 4 x 4 fluid texture.
    ASSERT_NE(context()->fluid_texture, 0u);
    EXPECT_EQ(texture(context()->fluid_texture).desc.width, 4u);
    EXPECT_EQ(texture(context()->fluid_texture).desc.height, 4u);
    const u64 before = d_.calls.size();
    entity_component_system empty{};
    fluid_gfx_component_system_destroy(&empty);
    EXPECT_EQ(d_.calls.size(), before);
}

TEST_F(FluidSystem, DestroyReleasesEveryBufferAndTexture) {
    create();
    test_map a(16, 16, dry), b(16, 16, dry);
    add_map_entity(5, &a.record);
    add_map_entity(6, &b.record);
    fluid_gfx_component_system_update_textures(sys(), 100, 100);
    fluid_gfx_component_system_destroy(&system_);
    created_ = false;
    ASSERT_EQ(render_.buffers.size(), 4u);
    for (const render_recorder::buffer& buffer : render_.buffers)
        EXPECT_TRUE(buffer.destroyed) << buffer.name;
    // The 4 x 4 texture went with the resize; the 50 x 50 one and the edge shapes with destroy.
    for (const texture_record& t : d_.textures)
        EXPECT_TRUE(t.destroyed) << t.desc.width;
}

TEST_F(FluidSystem, MapRecordsAreMadeOnlyForWholeBlocksThatFitTheBuffer) {
    struct size_case {
        u32 width, height, cell_count;
        bool kept;
    } cases[] = {
        {32, 16, 32 * 16, true},           {0, 16, 0, false},    {16, 0, 0, false},
        {24, 16, 24 * 16, false},          {16, 40, 640, false}, {32, 16, 32 * 16 - 1, false},
        {65536, 65536, 0xFFFFFFFF, false}, // 8 GiB of buffer
    };
    create();
    u16 entity = 1;
    for (const size_case& c : cases) {
        map_record record{};
        u32 cell = 0;
        record.cells = &cell;
        record.width = c.width;
        record.height = c.height;
        record.cell_count = c.cell_count;
        const u64 before = context()->maps.size(), buffers = render_.buffers.size();
        add_map_entity(entity++, &record);
        EXPECT_EQ(context()->maps.size(), before + (c.kept ? 1 : 0)) << c.width << " x " << c.height;
        EXPECT_EQ(render_.buffers.size(), buffers + (c.kept ? 1 : 0));
        if (c.kept) {
            const render_buffer_desc& desc = render_.buffers.back().desc;
            EXPECT_EQ(desc.kind, 6u);
            EXPECT_EQ(desc.memory, 2u);
            EXPECT_EQ(desc.size, c.width * c.height * 2);
            EXPECT_EQ(desc.usage, 3u);
            context()->maps.clear(); // the record points at this loop's stack
        }
    }
    // Another component's data, and a MAP entry too short to hold the snapshot pointer.
    test_map m(16, 16, dry);
    const map_record* word[1] = {&m.record};
    component_entry entries[2] = {{12, 8, 0, word}, {MAP_COMPONENT_KEY, 4, 0, word}};
    component_create_record created{};
    created.entity_id = 9;
    created.entries = entries;
    created.entry_count = 2;
    system_.create_components(&system_, &created, 1);
    EXPECT_TRUE(context()->maps.empty());
}

// ---- the previous-step fluid map ----

TEST_F(FluidSystem, FirstUpdateUploadsTheWholeMapWhateverItsBlockList) {
    create();
    test_map m(32, 16, by_position);
    add_map_entity(5, &m.record);
    const render_recorder::buffer* buffer = render_.find("map A");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->writes, 0u);
    update({1, 0}, 0);
    EXPECT_EQ(buffer->writes, 1u);
    const std::vector<u8> bytes = previous_bytes("map A", 32 * 16 * 2);
    // Byte (y * 32 + x) is cell (x, y)'s; the second half of the buffer is not written.
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 32; ++x)
            ASSERT_EQ(bytes[y * 32 + x], by_position_byte(x, y)) << x << "," << y;
    EXPECT_EQ(bytes[32 * 16], 0xEE);
    EXPECT_EQ(context()->maps[0].initialise_pending, 0);
}

// Three block rows: every block lands at its own place, and a change in the last row reaches its cell.
TEST_F(FluidSystem, BlocksOfEveryRowLandAtTheirPlace) {
    create();
    test_map m(32, 48, by_block);
    add_map_entity(5, &m.record);
    update({}, 0);
    const std::vector<u8> bytes = previous_bytes("map A", 32 * 48 * 2);
    for (u32 y = 0; y < 48; ++y)
        for (u32 x = 0; x < 32; ++x)
            ASSERT_EQ(bytes[y * 32 + x], by_block_byte(x, y)) << x << "," << y;
    EXPECT_EQ(bytes[32 * 48], 0xEE);

    // Block 5 is block (1, 2): its row 5, column 4 is cell (20, 37).
    m.set(20, 37, 0x3A000000u);
    m.set(4, 5, 0x3A000000u); // block 0, not reported
    update({5}, 0);
    EXPECT_EQ(context()->maps[0].previous[37 * 32 + 20], 0x27);
    EXPECT_EQ(context()->maps[0].previous[5 * 32 + 4], by_block_byte(4, 5));
    EXPECT_EQ(context()->maps[0].previous[5 * 32 + 20], by_block_byte(20, 5));
}

// Cell changes of a block reach the CPU map at once and the buffer with the next step.
TEST_F(FluidSystem, ChangedBlocksWaitForTheNextStepToBeUploaded) {
    create();
    test_map m(32, 16, dry);
    add_map_entity(5, &m.record);
    update({}, 0);
    const render_recorder::buffer* buffer = render_.find("map A");
    // Block 1 is block (1, 0) of the two in a row: its row 3, column 2 is cell (18, 3).
    m.set(18, 3, 0x3A000000u);
    m.set(2, 3, 0x3A000000u); // block 0, not reported
    update({1}, 0);
    EXPECT_EQ(buffer->writes, 1u);
    EXPECT_EQ(context()->maps[0].previous[3 * 32 + 18], 0x27);
    EXPECT_EQ(context()->maps[0].previous[3 * 32 + 2], 0x00);
    EXPECT_EQ(previous_bytes("map A", 32 * 16)[3 * 32 + 18], 0x00);

    // The step frame uploads the map as it was before this frame's changes.
    m.set(19, 3, 0x3A000000u);
    update({1}, 1);
    EXPECT_EQ(buffer->writes, 2u);
    std::vector<u8> uploaded = previous_bytes("map A", 32 * 16);
    EXPECT_EQ(uploaded[3 * 32 + 18], 0x27);
    EXPECT_EQ(uploaded[3 * 32 + 19], 0x00);
    EXPECT_EQ(uploaded[3 * 32 + 2], 0x00);
    update({}, 1);
    EXPECT_EQ(buffer->writes, 3u);
    uploaded = previous_bytes("map A", 32 * 16);
    EXPECT_EQ(uploaded[3 * 32 + 19], 0x27);
}

TEST_F(FluidSystem, BlockIndicesOutsideTheMapAreSkipped) {
    create();
    test_map m(32, 16, dry);
    add_map_entity(5, &m.record);
    update({}, 0);
    const std::vector<u8> before = context()->maps[0].previous;
    for (u32 x = 0; x < 32; ++x)
        m.set(x, 0, 0xFF000000u);
    update({2, 0xFFFFFFFFu, 65535}, 1);
    EXPECT_EQ(context()->maps[0].previous, before);
    EXPECT_EQ(context()->maps[0].previous.size(), 32u * 16);
}

TEST_F(FluidSystem, WithNoMapOrTwoMapsUpdatesDoNothing) {
    create();
    update({0}, 1); // no map
    test_map a(16, 16, by_position), b(16, 16, by_position);
    add_map_entity(5, &a.record);
    add_map_entity(6, &b.record);
    update({0}, 1);
    update({0}, 1);
    EXPECT_EQ(render_.find("map A")->writes, 0u);
    EXPECT_EQ(render_.find("map B")->writes, 0u);
    // With the first map gone, the other one is the map: its first update initialises it.
    system_.destroy_components(&system_, std::vector<u16>{77, 5}.data(), 2);
    ASSERT_EQ(context()->maps.size(), 1u);
    EXPECT_TRUE(render_.find("map A")->destroyed);
    EXPECT_EQ(context()->maps[0].entity, 6);
    update({}, 0);
    EXPECT_EQ(render_.find("map B")->writes, 1u);
}

// A snapshot the sync replaced with a map of another size is not read through the old size.
TEST_F(FluidSystem, ASnapshotOfAnotherSizeIsNotRead) {
    create();
    test_map m(32, 32, by_position);
    add_map_entity(5, &m.record);
    m.record.width = 16;
    m.record.height = 16;
    update({0, 1, 2, 3}, 1);
    EXPECT_EQ(render_.find("map A")->writes, 0u);
    EXPECT_EQ(context()->maps[0].initialise_pending, 1);
}

// ---- the fluid texture and its dispatch ----

TEST_F(FluidSystem, FluidTextureIsHalfTheFrameAtLeastFourAndDispatchCoversIt) {
    struct size_case {
        u32 width, height;
        u32 texture_width, texture_height;
        u32 groups_x, groups_y;
    } cases[] = {
        {1920, 1080, 960, 540, 120, 68}, {6, 6, 4, 4, 1, 1},        {0, 0, 4, 4, 1, 1},
        {17, 1000, 8, 500, 1, 63},       {1921, 9, 960, 4, 120, 1}, {64, 66, 32, 33, 4, 5},
    };
    render_.add_pipeline("fluid_sdf");
    create();
    for (const size_case& c : cases) {
        fluid_gfx_component_system_update_textures(sys(), c.width, c.height);
        const texture_record& t = texture(context()->fluid_texture);
        EXPECT_EQ(t.desc.width, c.texture_width) << c.width;
        EXPECT_EQ(t.desc.height, c.texture_height) << c.height;
        d_.calls.clear();
        fluid_gfx_component_system_dispatch(sys());
        const std::vector<std::string> expected = {"set_pipeline " + std::to_string(hash_of("fluid_sdf")) +
                                                       " 0",
                                                   dispatch_text(c.groups_x, c.groups_y)};
        EXPECT_EQ(d_.calls, expected) << c.width << " x " << c.height;
    }
    // The texture as the compute pipeline writes it.
    const render_texture_desc& desc = texture(context()->fluid_texture).desc;
    EXPECT_EQ(desc.usage, 4u);
    EXPECT_EQ(desc.format, 6u);
    EXPECT_EQ(desc.type, 4u);
    EXPECT_EQ(desc.depth, 1u);
    EXPECT_EQ(desc.counts[0], 1u);
    EXPECT_EQ(desc.counts[1], 1u);
    EXPECT_EQ(desc.bytes[0], 0x00);
    EXPECT_EQ(desc.bytes[1], 0x01);
    EXPECT_EQ(desc.piece_count, 0u);
}

TEST_F(FluidSystem, SameSizeRecreatesNothingAndANewSizeReplacesTheTexture) {
    create();
    fluid_gfx_component_system_update_textures(sys(), 1920, 1080);
    const u64 first = context()->fluid_texture;
    const u64 made = d_.textures.size();
    // 1921 halves to the same 960.
    fluid_gfx_component_system_update_textures(sys(), 1921, 1080);
    EXPECT_EQ(d_.textures.size(), made);
    EXPECT_EQ(context()->fluid_texture, first);
    EXPECT_FALSE(texture(first).destroyed);
    fluid_gfx_component_system_update_textures(sys(), 1280, 720);
    EXPECT_EQ(d_.textures.size(), made + 1);
    EXPECT_TRUE(texture(first).destroyed);
    EXPECT_EQ(texture(context()->fluid_texture).desc.width, 640u);
}

TEST_F(FluidSystem, WithoutItsPipelineNothingIsDispatched) {
    create();
    fluid_gfx_component_system_dispatch(sys());
    EXPECT_TRUE(d_.calls.empty());
}

// ---- resource requests ----

TEST_F(FluidSystem, RequestsBindThePlaceholderUntilAMapExistsAndOnlyWhatChanged) {
    create();
    const u64 placeholder = 2;
    const u64 small = context()->fluid_texture;
    EXPECT_EQ(request(), all_names(placeholder, small));
    EXPECT_EQ(request(), binds{});
    // A resize without a map binds the new texture with the placeholder.
    fluid_gfx_component_system_update_textures(sys(), 100, 100);
    const u64 resized = context()->fluid_texture;
    EXPECT_EQ(request(), all_names(placeholder, resized));
    EXPECT_EQ(request(), binds{});

    test_map m(16, 16, dry);
    add_map_entity(5, &m.record);
    EXPECT_EQ(request(), all_names(3, resized));
    EXPECT_EQ(request(), binds{});
    // A resize with a map keeps the map's buffer bound.
    fluid_gfx_component_system_update_textures(sys(), 200, 100);
    EXPECT_EQ(request(), all_names(3, context()->fluid_texture));
    // A second map: the newest is bound; when it goes, the first one again.
    test_map other(16, 16, dry);
    add_map_entity(6, &other.record);
    EXPECT_EQ(request(), all_names(4, context()->fluid_texture));
    system_.destroy_components(&system_, std::vector<u16>{6}.data(), 1);
    EXPECT_EQ(request(), all_names(3, context()->fluid_texture));
    system_.destroy_components(&system_, std::vector<u16>{5}.data(), 1);
    EXPECT_EQ(request(), all_names(placeholder, context()->fluid_texture));
    EXPECT_EQ(request(), binds{});
}

// ---- the texture table ----

TEST_F(FluidSystem, TextureTableHoldsFourHandlesPerFluidRecordAndNoneForRecordZero) {
    game_database_builder builder;
    builder.add_fluid("NONE", 0);
    builder.add_fluid("Water", 0);
    builder.add_fluid("LAVA", 0);
    d_.known[hash_of("map/fluid/none.dif.img")] = 99; // record 0 is never loaded
    d_.known[hash_of("map/fluid/water.dif.img")] = 11;
    d_.known[hash_of("map/fluid/water.normal.img")] = 12;
    d_.known[hash_of("map/fluid/water.emissive.img")] = 14;
    d_.known[hash_of("map/fluid/lava.mar.img")] = 23;
    db_find_fluid_record_type(nullptr);
    create(builder.database());
    const render_recorder::buffer* table = render_.find("fluid_gfx_ssbo");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->desc.kind, 6u);
    EXPECT_EQ(table->desc.memory, 1u);
    EXPECT_EQ(table->desc.usage, 0x3Cu);
    EXPECT_EQ(table->desc.size, 48u);
    EXPECT_EQ(render_.contents<u32>("fluid_gfx_ssbo", 12),
              (std::vector<u32>{0, 0, 0, 0, 11, 12, 0, 14, 0, 0, 23, 0}));
    const std::vector<u64> asked = {
        hash_of("map/fluid/water.dif.img"), hash_of("map/fluid/water.normal.img"),
        hash_of("map/fluid/water.mar.img"), hash_of("map/fluid/water.emissive.img"),
        hash_of("map/fluid/lava.dif.img"),  hash_of("map/fluid/lava.normal.img"),
        hash_of("map/fluid/lava.mar.img"),  hash_of("map/fluid/lava.emissive.img")};
    EXPECT_EQ(d_.loads, asked);
}

// A database without fluid records, or with a damaged descriptor, still gives record 0's zeros;
// a database searched earlier never answers for another one.
TEST_F(FluidSystem, TextureTableWithoutUsableFluidRecordsIsOneRowOfZeros) {
    game_database_builder with;
    with.add_record_type("recipe_record");
    with.add_fluid("none", 0);
    with.add_fluid("water", 0);
    game_database_builder without;
    without.add_record_type("recipe_record");
    game_database_builder damaged;
    damaged.add_fluid("none", 0);
    game_database* damaged_db = damaged.database();
    for (u32 i = 0; i < damaged_db->record_type_count; ++i)
        if (std::strcmp(damaged_db->record_types[i].name, "fluid_record") == 0)
            damaged_db->record_types[i].record_count = 0x7FFFFFFF;

    struct db_case {
        const char* what;
        void* database;
        u32 size;
    } cases[] = {{"with", with.database(), 32},
                 {"without", without.database(), 16},
                 {"null", nullptr, 16},
                 {"damaged", damaged_db, 16}};
    db_find_fluid_record_type(nullptr);
    for (const db_case& c : cases) {
        d_.loads.clear();
        create(c.database);
        const render_recorder::buffer& table = render_.buffers.at(render_.buffers.size() - 2);
        EXPECT_EQ(table.desc.size, c.size) << c.what;
        for (u8 byte : table.bytes)
            ASSERT_EQ(byte, 0) << c.what;
        EXPECT_EQ(d_.loads.size(), c.size == 32 ? 4u : 0u) << c.what;
        fluid_gfx_component_system_destroy(&system_);
        created_ = false;
    }
}

// The fluid lookup keeps its own database and index: another database without the name answers
// null, not the index found before, and the biome lookup leaves it as it was.
TEST(FluidRecordLookup, NeverAnswersFromAnotherDatabase) {
    struct db {
        game_record_type types[3]{};
        game_database record{};
        db(const char* a, const char* b, const char* c) {
            types[0].name = a;
            types[1].name = b;
            types[2].name = c;
            record.record_types = types;
            record.record_type_count = 3;
        }
    } first("biome_record", "fluid_record", "recipe_record"),
        second("biome_record", "fluid_recordx", "fluid");
    db_find_fluid_record_type(nullptr);
    EXPECT_EQ(db_find_fluid_record_type(&first.record), &first.types[1]);
    EXPECT_EQ(db_find_fluid_record_type(&second.record), nullptr);
    EXPECT_EQ(db_find_fluid_record_type(&first.record), &first.types[1]);
    // Another lookup meanwhile leaves the fluid lookup's index as it was.
    EXPECT_EQ(db_find_biome_record_type(&second.record), &second.types[0]);
    EXPECT_EQ(db_find_fluid_record_type(&first.record), &first.types[1]);
    // A remembered entry that no longer carries the name (another database at the same address)
    // is not taken.
    first.types[1].name = "renamed";
    EXPECT_EQ(db_find_fluid_record_type(&first.record), nullptr);
    first.types[2].name = "fluid_record";
    EXPECT_EQ(db_find_fluid_record_type(&first.record), &first.types[2]);
}

// ---- edge shapes ----

std::vector<u8> shape(u32 width, u32 height, u32 format, u8 fill, u32 bytes) {
    return edge_shape_file(width, height, format, std::vector<u8>(bytes, fill));
}

TEST_F(FluidSystem, EdgeShapesAreTakenByTypeThenPatternFromTheListedDirectory) {
    // Listed out of order; the array follows type, then pattern.
    add_file("a_0101_2.data.img", shape(8, 4, 0x52, 0x25, 32)); // type 2, pattern 5
    add_file("b_1000_0.data.img", shape(8, 4, 0x08, 0x08, 32)); // type 0, pattern 8
    add_file("c_0000_0.data.img", shape(8, 4, 0x00, 0x00, 32)); // type 0, pattern 0
    add_file("d_1000_0.data.img", shape(8, 4, 0x99, 0x99, 32)); // the same pair again: not taken
    add_file("e_1111_7.data.img", shape(8, 4, 0xF7, 0x7F, 32)); // type 7, pattern 15
    add_file("f_0101_2.data.png", shape(8, 4, 0x01, 0x01, 32)); // not an edge shape
    add_file("g_0101_8.data.img", shape(8, 4, 0x01, 0x01, 32)); // no fluid type 8
    list_files();
    create();
    EXPECT_EQ(d_.listings,
              (std::vector<std::string>{"map/fluid/sdf/fluid_gen/ 7", "map/fluid/sdf/fluid_gen/ 7"}));
    const texture_record& t = texture(context()->edge_shapes);
    EXPECT_EQ(t.desc.usage, 1u);
    EXPECT_EQ(t.desc.format, 1u);
    EXPECT_EQ(t.desc.type, 4u);
    EXPECT_EQ(t.desc.width, 8u);
    EXPECT_EQ(t.desc.height, 4u);
    EXPECT_EQ(t.desc.depth, 1u);
    EXPECT_EQ(t.desc.counts[0], 1u);
    EXPECT_EQ(t.desc.counts[1], 4u);
    EXPECT_EQ(t.desc.bytes[0], 0x01);
    EXPECT_EQ(t.desc.bytes[1], 0x01);
    EXPECT_EQ(t.formats, (std::vector<u32>{0x00, 0x08, 0x52, 0xF7}));
    EXPECT_EQ(t.sizes, (std::vector<u32>{32, 32, 32, 32}));
    const u8 fills[4] = {0x00, 0x08, 0x25, 0x7F};
    for (u32 l = 0; l < 4; ++l)
        EXPECT_EQ(t.layers[l], std::vector<u8>(32, fills[l])) << l;
}

TEST_F(FluidSystem, BadEdgeShapeFilesAreSkippedAndTheNextOfTheirNameTaken) {
    struct bad_case {
        const char* why;
        std::vector<u8> bytes;
    } cases[] = {
        {"shorter than its header", std::vector<u8>(71, 0)},
        {"no pixels", shape(8, 4, 1, 0, 0)},
        {"no width", shape(0, 4, 1, 0, 32)},
        {"no height", shape(8, 0, 1, 0, 32)},
        {"another width", shape(16, 2, 1, 0, 32)},
        {"another height", shape(8, 8, 1, 0, 32)},
        {"other pixel bytes", shape(8, 4, 1, 0, 33)},
        {"no data", {}},
    };
    for (const bad_case& c : cases) {
        std::vector<archive_index_entry> entries(3);
        const std::vector<u8> first = shape(8, 4, 0x10, 0xAA, 32), good = shape(8, 4, 0x11, 0xBB, 32);
        const char* paths[3] = {"0000_0.data.img", "0001_0.data.img", "x0001_0.data.img"};
        const std::vector<u8>* bytes[3] = {&first, &c.bytes, &good};
        for (u32 i = 0; i < 3; ++i) {
            entries[i].path = paths[i];
            entries[i].size = bytes[i]->size();
            entries[i].data = bytes[i]->empty() ? nullptr : bytes[i]->data();
        }
        const fluid_edge_shapes shapes = fluid_gfx_collect_edge_shapes(entries.data(), 3);
        ASSERT_EQ(shapes.pixels.size(), 2u) << c.why;
        EXPECT_EQ(shapes.pixels[1], good.data() + 72) << c.why;
        EXPECT_EQ(shapes.formats, (std::vector<u32>{0x10, 0x11})) << c.why;
        EXPECT_EQ(shapes.width, 8u);
        EXPECT_EQ(shapes.height, 4u);
    }
    // A file without a path names no pair.
    archive_index_entry nameless{};
    const std::vector<u8> bytes = shape(8, 4, 0, 0, 32);
    nameless.size = bytes.size();
    nameless.data = bytes.data();
    EXPECT_TRUE(fluid_gfx_collect_edge_shapes(&nameless, 1).pixels.empty());
}

TEST_F(FluidSystem, WithoutEdgeShapeFilesTheArrayIsOneEmptyLayer) {
    create();
    const texture_record& t = texture(context()->edge_shapes);
    EXPECT_EQ(t.desc.width, 1u);
    EXPECT_EQ(t.desc.height, 1u);
    EXPECT_EQ(t.desc.counts[1], 1u);
    ASSERT_EQ(t.layers.size(), 1u);
    EXPECT_EQ(t.layers[0], std::vector<u8>(4, 0));
}

TEST(FluidEdgeShapeFuzzSeeds, ReplayWithoutFault) {
    for (const auto& entry : std::filesystem::directory_iterator(KM_FLUID_EDGE_SHAPES_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (u64 cut = 0; cut <= bytes.size(); ++cut)
            ASSERT_EQ(LLVMFuzzerTestOneInput(bytes.data(), cut), 0) << entry.path() << " " << cut;
    }
}

} // namespace
