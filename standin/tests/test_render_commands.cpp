// The render stand-in's command recording: binds, draws, constants, dispatches and barriers come
// back in call order with their arguments; textures keep their descriptions; pipelines are found
// by name hash, and not at all when none has that name.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/render_records.h"
#include "km_sys/hash.h"
#include "standin/render/render_command_hooks.h"
#include "standin/render/render_hooks.h"
#include "standin/render/render_pipeline_hooks.h"
#include "standin/tests/standin_test_env.h"
#include "core/tests/support/testkit.h"

namespace {

class RenderCommands : public StandinTest {
  protected:
    void SetUp() override {
        load({"render"});
        // The thread is registered on the device that the context hands back for a null context.
        // Every test records its calls through this thread_.
        thread_ = g_render_api.render_render_device_register_thread(
            g_render_api.render_render_ctx_get_default_device(nullptr));
        // The three resets run after the thread is registered, so anything left by an earlier test
        // in the same process is gone before the test body runs.
        hook<standin_render_device_reset_fn>("render", "standin_render_device_reset")();
        hook<standin_render_reset_fn>("render", "standin_render_reset")();
        hook<standin_render_commands_reset_fn>("render", "standin_render_commands_reset")();
        count_ = hook<standin_render_command_count_fn>("render", "standin_render_command_count");
        at_ = hook<standin_render_command_at_fn>("render", "standin_render_command_at");
    }
    // Reads the whole record in order: the size comes from count_, then each index is fetched
    // through at_, and every fetch must succeed. If at_ refused an index below the count, the test
    // would fail here rather than compare a zeroed command.
    std::vector<standin_render_command> commands() {
        std::vector<standin_render_command> all(count_());
        for (u64 i = 0; i < all.size(); ++i)
            EXPECT_TRUE(at_(i, &all[i]));
        return all;
    }
    // Copies every call-log entry into a std::string. Each entry is fetched into a 160-byte buffer
    // whose size is passed to the hook, and each fetch is expected to succeed.
    std::vector<std::string> log() {
        auto n = hook<standin_render_log_count_fn>("render", "standin_render_log_count")();
        auto entry = hook<standin_render_log_entry_fn>("render", "standin_render_log_entry");
        std::vector<std::string> out;
        for (u64 i = 0; i < n; ++i) {
            char text[160];
            EXPECT_TRUE(entry(i, text, sizeof(text)));
            out.push_back(text);
        }
        return out;
    }
    // Builds a pipeline record whose head holds the name. The record is value-initialised and at
    // most sizeof(head) - 1 bytes are copied, so the last byte stays zero and the name is always
    // terminated.
    render_pipeline* create_pipeline(const char* name) {
        pipeline_record record{};
        std::strncpy((char*)record.head, name, sizeof(record.head) - 1);
        return g_render_api.render_render_thread_create_pipeline(thread_, &record);
    }
    // Cached from SetUp. Fixture helpers and tests call these directly to read the recorded
    // commands.
    standin_render_command_count_fn* count_ = nullptr;
    standin_render_command_at_fn* at_ = nullptr;
    render_thread* thread_ = nullptr;
};

using testkit::hash_of;

// Each row pairs a call with the kind and four arguments it must record and its call-log line. The
// rows run in table order and are then compared index by index, so the order of recording is
// checked too.
TEST_F(RenderCommands, EveryCallIsKeptInOrderWithItsArguments) {
    render_pipeline* pipe = create_pipeline("pipeline_model_opaque");
    const u64 pipe_hash = hash_of("pipeline_model_opaque");
    const u64 vertex_list[3] = {7, 7, 7};
    const u64 stream_offsets[3] = {0, 48, 96};
    const u64 index_buffer = 9;
    const f32 bloom[4] = {0.5f, 1.0f, 2.0f, 0.25f};
    struct row {
        std::function<void()> call;
        u32 kind;
        u64 args[4];
        const char* log;
    };
    const row rows[] = {
        {[&] { g_render_api.render_render_thread_set_buffer(thread_, &index_buffer, 0, nullptr, 1); },
         STANDIN_RENDER_SET_BUFFER,
         {0, 1, 0, 0},
         "set_buffer 0 1"},
        {[&] { g_render_api.render_render_thread_set_buffer(thread_, vertex_list, 0, stream_offsets, 3); },
         STANDIN_RENDER_SET_BUFFER,
         {0, 3, 0, 0},
         "set_buffer 0 3"},
        {[&] { g_render_api.render_render_thread_set_pipeline(thread_, pipe, 2); },
         STANDIN_RENDER_SET_PIPELINE,
         {2, 0, 0, 0},
         nullptr},
        {[&] { g_render_api.render_render_thread_draw_indexed_indirect(thread_, 5, 40, 3); },
         STANDIN_RENDER_DRAW_INDEXED_INDIRECT,
         {5, 40, 3, 0},
         "draw_indexed_indirect 5 40 3"},
        {[&] { g_render_api.render_render_thread_draw(thread_, 6, 1, 0, 12); },
         STANDIN_RENDER_DRAW,
         {6, 1, 0, 12},
         "draw 6 1 0 12"},
        {[&] {
             // Called with slot 4, 16 bytes from bloom and a last argument of 16. These become
             // arguments {4, 16, 16, 0}: the size sits in the second place and the last argument
             // in the third.
             g_render_api.render_render_thread_write_constants(thread_, pipe, 4, bloom, sizeof(bloom), 16);
         },
         STANDIN_RENDER_WRITE_CONSTANTS,
         {4, 16, 16, 0},
         "write_constants pipeline 1056964608"},
        {[&] { g_render_api.render_render_thread_dispatch(thread_, 16, 16, 1); },
         STANDIN_RENDER_DISPATCH,
         {16, 16, 1, 0},
         "dispatch 16 16 1"},
        {[&] { g_render_api.render_render_thread_insert_write_read_barrier(thread_, 4, 4); },
         STANDIN_RENDER_BARRIER,
         {4, 4, 0, 0},
         "insert_write_read_barrier 4 4"},
    };
    // All calls run before anything is read back, so the record must hold every one of them at
    // once.
    for (const row& r : rows)
        r.call();

    const std::vector<standin_render_command> got = commands();
    ASSERT_EQ(got.size(), std::size(rows));
    for (u64 i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, rows[i].kind);
        for (int a = 0; a < 4; ++a)
            EXPECT_EQ(got[i].args[a], rows[i].args[a]) << "argument " << a;
    }
    // The index buffer alone, without offsets; then the vertex list with its stream offsets.
    EXPECT_EQ(got[0].buffers[0], 9u);
    // has_offsets tells a bind made with a null offsets pointer apart from one that was given
    // offsets.
    EXPECT_EQ(got[0].has_offsets, 0);
    EXPECT_EQ(got[1].has_offsets, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[1].buffers[i], 7u);
        EXPECT_EQ(got[1].offsets[i], (u64)(48 * i));
    }
    // set_pipeline keeps both the pipeline pointer and its name hash. The hash is the same value
    // hash_of gives for the name passed at creation.
    EXPECT_EQ(got[2].pipeline, pipe);
    EXPECT_EQ(got[2].pipeline_hash, pipe_hash);
    // write_constants is tagged with the hash of the pipeline passed to it. Its 16 data bytes are
    // kept byte for byte.
    EXPECT_EQ(got[5].pipeline_hash, pipe_hash);
    ASSERT_EQ(got[5].data_size, 16u);
    EXPECT_EQ(std::memcmp(got[5].data, bloom, 16), 0);

    // The call log holds the same calls in the same order, after the pipeline's creation.
    std::vector<std::string> entries = log();
    std::vector<std::string> expected = {"create_pipeline pipeline_model_opaque"};
    for (const row& r : rows)
        expected.push_back(r.log ? r.log : "set_pipeline " + std::to_string(pipe_hash) + " 2");
    EXPECT_EQ(entries, expected);
}

// Recorded arguments keep the counts as given, but the stored copies are bounded. The test sends
// 20 buffers and 300 constant bytes and looks for the limit on what is kept.
TEST_F(RenderCommands, LargeBindsAndConstantsAreCutToWhatIsKept) {
    std::vector<u64> buffers(20), offsets(20);
    for (u64 i = 0; i < 20; ++i) {
        buffers[i] = 100 + i;
        offsets[i] = 1000 + i;
    }
    std::vector<u8> constants(300);
    for (u64 i = 0; i < constants.size(); ++i)
        constants[i] = (u8)i;
    // Bind at index 1 with 20 buffers and 20 offsets. Handles run 100..119 and offsets 1000..1019,
    // so entry 15 must read 115 and 1015.
    g_render_api.render_render_thread_set_buffer(thread_, buffers.data(), 1, offsets.data(), 20);
    g_render_api.render_render_thread_write_constants(thread_, nullptr, 4, constants.data(), 300, 0);
    g_render_api.render_render_thread_write_constants(thread_, nullptr, 4, nullptr, 64, 0);

    const std::vector<standin_render_command> got = commands();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].args[0], 1u);
    EXPECT_EQ(got[0].args[1], 20u); // the count as given
    EXPECT_EQ(got[0].buffers[15], 115u);
    EXPECT_EQ(got[0].offsets[15], 1015u);
    EXPECT_EQ(got[1].pipeline_hash, 0u);
    EXPECT_EQ(got[1].args[1], 300u);
    // Of 300 bytes, 256 are kept. Byte i holds the value i, so data[255] == 255 shows that the
    // first 256 are kept, in order.
    EXPECT_EQ(got[1].data_size, 256u);
    EXPECT_EQ(got[1].data[255], 255);
    EXPECT_EQ(got[2].args[1], 64u);
    EXPECT_EQ(got[2].data_size, 0u); // no bytes to keep
}

// Sends 65,546 draws and then a dispatch. The stored record stops at 65,536 commands, while the
// per-kind totals count every call, including those not stored.
TEST_F(RenderCommands, ALongRunKeepsItsFirstCommandsAndCountsThemAll) {
    auto total = hook<standin_render_command_total_fn>("render", "standin_render_command_total");
    const u32 draws = 65536 + 10;
    for (u32 i = 0; i < draws; ++i)
        g_render_api.render_render_thread_draw(thread_, 6, 1, 0, i);
    g_render_api.render_render_thread_dispatch(thread_, 1, 1, 1);
    EXPECT_EQ(count_(), 65536u);
    standin_render_command last{};
    ASSERT_TRUE(at_(65535, &last));
    // Entry 65535 holds the draw with index 65535, so the earliest commands stay and the later
    // ones are dropped. Index 65536 is beyond the store and at_ refuses it.
    EXPECT_EQ(last.args[3], 65535u); // the first ones are the ones kept
    EXPECT_FALSE(at_(65536, &last));
    EXPECT_EQ(total(STANDIN_RENDER_DRAW), draws);
    EXPECT_EQ(total(STANDIN_RENDER_DISPATCH), 1u);
    EXPECT_EQ(total(STANDIN_RENDER_BARRIER), 0u);
    // A kind that never occurs, 1000, totals 0 rather than failing.
    EXPECT_EQ(total(1000), 0u);
    // Reset clears both the per-kind totals and the stored commands.
    hook<standin_render_commands_reset_fn>("render", "standin_render_commands_reset")();
    EXPECT_EQ(total(STANDIN_RENDER_DRAW), 0u);
    EXPECT_EQ(count_(), 0u);
}

// Two textures from nearly the same description. The test checks their handles, the descriptions
// looked up by handle, the three lookup states, and the commands recorded for create and destroy.
TEST_F(RenderCommands, TexturesKeepTheirDescriptionUntilDestroyed) {
    auto texture = hook<standin_render_texture_fn>("render", "standin_render_texture");
    render_texture_desc cluster{};
    cluster.usage = 1;
    cluster.format = 48;
    cluster.type = 6;
    cluster.width = 16;
    cluster.height = 8;
    cluster.depth = 24;
    cluster.counts[0] = 1;
    render_texture_desc haze = cluster;
    haze.type = 4;
    haze.depth = 1;
    const u64 a = g_render_api.render_render_thread_create_texture(thread_, &cluster);
    const u64 b = g_render_api.render_render_thread_create_texture(thread_, &haze);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    // A buffer made alongside never shares a texture's handle.
    const u64 buffer =
        hook<standin_render_add_buffer_fn>("render", "standin_render_add_buffer")("x", nullptr, 4);
    EXPECT_NE(buffer, a);
    EXPECT_NE(buffer, b);

    render_texture_desc seen{};
    ASSERT_EQ(texture(a, &seen), STANDIN_RENDER_TEXTURE_LIVE);
    EXPECT_EQ(seen.format, 48u);
    EXPECT_EQ(seen.type, 6u);
    // Only the product of the three dimensions is compared here: 16 * 8 * 24 = 3072.
    EXPECT_EQ(seen.width * seen.height * seen.depth, 16u * 8u * 24u);
    g_render_api.render_render_thread_destroy_texture(thread_, a);
    // A destroyed texture is still known, as destroyed, rather than becoming unknown.
    EXPECT_EQ(texture(a, &seen), STANDIN_RENDER_TEXTURE_DESTROYED);
    ASSERT_EQ(texture(b, &seen), STANDIN_RENDER_TEXTURE_LIVE);
    EXPECT_EQ(seen.type, 4u);
    // Unknown handles: nothing known, and destroying one harms nothing.
    g_render_api.render_render_thread_destroy_texture(thread_, 0);
    g_render_api.render_render_thread_destroy_texture(thread_, buffer);
    // The lookup accepts a null output pointer, and handle 0 and a handle never given out both
    // read as unknown.
    EXPECT_EQ(texture(0, nullptr), STANDIN_RENDER_TEXTURE_UNKNOWN);
    EXPECT_EQ(texture(b + 1, nullptr), STANDIN_RENDER_TEXTURE_UNKNOWN);

    const std::vector<standin_render_command> got = commands();
    // Five commands. Index 0 and 1 are the two creates, whose first argument is the new handle and
    // whose fourth is the depth (24 for cluster). Index 2 is the destroy of a.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].kind, STANDIN_RENDER_CREATE_TEXTURE);
    EXPECT_EQ(got[0].args[0], a);
    EXPECT_EQ(got[0].args[3], 24u);
    EXPECT_EQ(got[1].args[0], b);
    EXPECT_EQ(got[2].kind, STANDIN_RENDER_DESTROY_TEXTURE);
    EXPECT_EQ(got[2].args[0], a);
}

// Pipelines are looked up by name hash through both the thread and the device, and both lookups
// agree. A second pipeline, sprite_anim, exists so that finding made means the hash picked it, not
// that it was the only one. After destroy, both lookups return null again.
TEST_F(RenderCommands, PipelinesAreFoundByNameHashAndMissingOnesAreNull) {
    render_device* device = g_render_api.render_render_ctx_get_default_device(nullptr);
    const u64 cluster = hash_of("light_cluster");
    EXPECT_EQ(g_render_api.render_render_thread_get_pipeline(thread_, cluster), nullptr);
    EXPECT_EQ(g_render_api.render_render_device_get_pipeline(device, cluster), nullptr);

    render_pipeline* made = create_pipeline("light_cluster");
    create_pipeline("sprite_anim");
    EXPECT_EQ(g_render_api.render_render_thread_get_pipeline(thread_, cluster), made);
    EXPECT_EQ(g_render_api.render_render_device_get_pipeline(device, cluster), made);
    EXPECT_EQ(g_render_api.render_render_thread_get_pipeline(thread_, hash_of("postfx_preworld")), nullptr);

    g_render_api.render_render_thread_destroy_pipeline(thread_, made);
    EXPECT_EQ(g_render_api.render_render_thread_get_pipeline(thread_, cluster), nullptr);
    EXPECT_EQ(g_render_api.render_render_device_get_pipeline(device, cluster), nullptr);
}

// Builds one binding entry with an always-terminated name, a single array element and a texture
// flag that defaults to 0.
render_binding_info binding(const char* name, u16 set, u16 index, u8 texture = 0) {
    render_binding_info b{};
    std::strncpy(b.name, name, sizeof(b.name) - 1);
    b.set = set;
    b.binding = index;
    b.texture = texture;
    b.array_count = 1;
    return b;
}

// The render module knows buffers by handle; the bindings a descriptor writes them to give them
// names, and the bytes written to them are counted under those names.
TEST_F(RenderCommands, UploadsAreCountedUnderTheNamesDescriptorsBindTheBuffersTo) {
    // transform_ssbo at set 0 binding 3, colour as a texture at set 0 binding 4, and bones_ssbo at
    // set 1 binding 5.
    const render_binding_info bindings[3] = {binding("transform_ssbo", 0, 3), binding("colour", 0, 4, 1),
                                             binding("bones_ssbo", 1, 5)};
    pipeline_record record{};
    std::strncpy((char*)record.head, "world", sizeof(record.head) - 1);
    // The record carries the bindings as an address and a byte size in its first pair.
    record.pairs[0] = {(u64)(uintptr_t)bindings, sizeof(bindings)};
    render_pipeline* world = g_render_api.render_render_thread_create_pipeline(thread_, &record);
    ASSERT_NE(world, nullptr);
    render_buffer_desc desc{};
    // All three buffers are 256 bytes.
    desc.size = 256;
    const u64 transforms = g_render_api.render_render_thread_create_buffer(thread_, &desc);
    const u64 bones = g_render_api.render_render_thread_create_buffer(thread_, &desc);
    const u64 texture_like = g_render_api.render_render_thread_create_buffer(thread_, &desc);
    const u8 bytes[256] = {};
    // 64 bytes at 0 and 64 at 192, the second ending exactly at 256. The third write, 65 bytes at
    // 192, would end at 257, so it is refused.
    g_render_api.render_render_thread_write_buffer(thread_, transforms, bytes, 64, 0);
    g_render_api.render_render_thread_write_buffer(thread_, transforms, bytes, 64, 192);
    g_render_api.render_render_thread_write_buffer(thread_, transforms, bytes, 65, 192); // past the end
    g_render_api.render_render_thread_write_buffer(thread_, bones, bytes, 100, 0);
    g_render_api.render_render_thread_write_buffer(thread_, texture_like, bytes, 32, 0);

    auto uploaded = hook<standin_render_uploaded_bytes_fn>("render", "standin_render_uploaded_bytes");
    u64 writes = 0;
    // Before a descriptor ties the handle to a name, the name has no uploads and the write count
    // stays 0.
    EXPECT_EQ(uploaded("transform_ssbo", &writes), 0u) << "not bound yet";
    EXPECT_EQ(writes, 0u);
    // Set 0: the texture binding names nothing, and binding 5 of set 0 does not exist.
    render_binding_write bound[3]{};
    bound[0].buffer = transforms;
    bound[0].binding = 3;
    bound[1].buffer = texture_like;
    bound[1].binding = 4;
    bound[2].buffer = bones;
    bound[2].binding = 5;
    // Creating the descriptor names transforms, and the bytes written to it earlier count at once:
    // 64 + 64 = 128 over 2 writes. Neither colour nor bones_ssbo gets a name from this descriptor.
    const u64 descriptor = g_render_api.render_render_thread_create_descriptor(thread_, world, 0, bound, 3);
    EXPECT_EQ(uploaded("transform_ssbo", &writes), 128u);
    EXPECT_EQ(writes, 2u); // the refused write is not counted
    EXPECT_EQ(uploaded("colour", nullptr), 0u);
    EXPECT_EQ(uploaded("bones_ssbo", nullptr), 0u);
    // Updating the descriptor for set 1 at binding 5 names bones, so its earlier 100 bytes count
    // under bones_ssbo.
    g_render_api.render_render_thread_update_descriptor(thread_, descriptor, world, 1, &bound[2], 1);
    EXPECT_EQ(uploaded("bones_ssbo", nullptr), 100u);
    // Writes after the binding count too.
    g_render_api.render_render_thread_write_buffer(thread_, bones, bytes, 28, 100);
    EXPECT_EQ(uploaded("bones_ssbo", &writes), 128u);
    EXPECT_EQ(writes, 2u);
}

// The present interval is set to 0 seconds. Frames get 3, 0, 1 and 2 indirect draws, each with one
// plain draw that is not counted, and only the first three frames are presented.
TEST_F(RenderCommands, IndirectDrawsAreCountedPerPresentedFrame) {
    hook<standin_render_set_present_interval_fn>("render", "standin_render_set_present_interval")(0.0);
    render_device* device = g_render_api.render_render_ctx_get_default_device(nullptr);
    const u32 per_frame[4] = {3, 0, 1, 2};
    for (u32 frame = 0; frame < 4; ++frame) {
        for (u32 i = 0; i < per_frame[frame]; ++i)
            g_render_api.render_render_thread_draw_indexed_indirect(thread_, 7, 20 * i, 1);
        g_render_api.render_render_thread_draw(thread_, 3, 1, 0, 0); // not indirect
        if (frame < 3) g_render_api.render_render_device_present(device);
    }
    // The last frame's two draws are not presented yet.
    const standin_render_indirect_frames f =
        hook<standin_render_indirect_per_frame_fn>("render", "standin_render_indirect_per_frame")();
    // Three presented frames, two of them with indirect draws (frames 0 and 2). The largest frame
    // has 3, and the total is 3 + 0 + 1 = 4. The 2 draws of frame 3 are not yet in.
    EXPECT_EQ(f.frames, 3u);
    EXPECT_EQ(f.frames_with_draws, 2u);
    EXPECT_EQ(f.most_in_a_frame, 3u);
    EXPECT_EQ(f.draws, 4u);
    // After a reset, a present with no draws since the reset reports 0 draws, so the reset clears
    // the per-frame figures.
    hook<standin_render_commands_reset_fn>("render", "standin_render_commands_reset")();
    g_render_api.render_render_device_present(device);
    EXPECT_EQ(
        hook<standin_render_indirect_per_frame_fn>("render", "standin_render_indirect_per_frame")().draws,
        0u);
}

} // namespace

namespace {

// Indexed draws record all five arguments. A vertex offset of -5 is kept as the 64-bit
// two's-complement value of -5 and logged as "-5". 70000 shows that values above 16 bits are kept
// whole.
TEST_F(RenderCommands, IndexedDrawsKeepTheirFiveArgumentsAndASignedVertexOffset) {
    g_render_api.render_render_thread_draw_indexed(thread_, 36, 4, 6, -5, 2);
    g_render_api.render_render_thread_draw_indexed(thread_, 3, 1, 0, 70000, 9);
    const std::vector<standin_render_command> got = commands();
    ASSERT_EQ(got.size(), 2u);
    const u64 expected[2][5] = {{36, 4, 6, (u64)-5ll, 2}, {3, 1, 0, 70000, 9}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].kind, STANDIN_RENDER_DRAW_INDEXED);
        for (int a = 0; a < 5; ++a)
            EXPECT_EQ(got[i].args[a], expected[i][a]) << "draw " << i << " argument " << a;
    }
    EXPECT_EQ(log(), (std::vector<std::string>{"draw_indexed 36 4 6 -5 2", "draw_indexed 3 1 0 70000 9"}));
    EXPECT_EQ(hook<standin_render_command_total_fn>("render", "standin_render_command_total")(
                  STANDIN_RENDER_DRAW_INDEXED),
              2u);
}

// Every kind of draw counts for the pipeline set at the time; dispatches likewise. The exit
// summary carries the same figures as draws_<name> and dispatches_<name>.
TEST_F(RenderCommands, DrawsAndDispatchesAreCountedPerPipeline) {
    render_pipeline* map = create_pipeline("map");
    render_pipeline* tiles = create_pipeline("model_static_maptiles");
    render_pipeline* light = create_pipeline("global_light");
    render_pipeline* nameless =
        hook<standin_render_make_pipeline_fn>("render", "standin_render_make_pipeline")(0xABCDEFull);
    auto& r = g_render_api;
    r.render_render_thread_draw(thread_, 3, 1, 0, 0); // before any pipeline
    r.render_render_thread_set_pipeline(thread_, map, 0);
    r.render_render_thread_draw(thread_, 12, 1, 0, 0);
    r.render_render_thread_draw(thread_, 6, 1, 0, 0);
    r.render_render_thread_set_pipeline(thread_, tiles, 1);
    for (int i = 0; i < 3; ++i)
        r.render_render_thread_draw_indexed(thread_, 36, 10, 0, 0, (u32)(10 * i));
    r.render_render_thread_draw_indexed_indirect(thread_, 4, 0, 1);
    r.render_render_thread_set_pipeline(thread_, light, 0);
    r.render_render_thread_dispatch(thread_, 2, 2, 1);
    r.render_render_thread_dispatch(thread_, 1, 1, 1);
    r.render_render_thread_set_pipeline(thread_, map, 0); // back again: the same figures grow
    r.render_render_thread_draw(thread_, 12, 1, 0, 0);
    r.render_render_thread_set_pipeline(thread_, nameless, 0);
    r.render_render_thread_dispatch(thread_, 1, 1, 1);
    r.render_render_thread_set_pipeline(thread_, nullptr, 0);
    r.render_render_thread_draw(thread_, 3, 1, 0, 0);

    struct expected_row {
        const char* name;
        u64 draws, dispatches;
    };
    const expected_row rows[] = {{"map", 3, 0},
                                 {"model_static_maptiles", 4, 0},
                                 {"global_light", 0, 2},
                                 {"#abcdef", 0, 1},
                                 {"none", 2, 0}};
    auto counts = hook<standin_render_pipeline_counts_fn>("render", "standin_render_pipeline_counts");
    char summary[4096];
    hook<void(char*, u64)>("render", "standin_render_commands_summary")(summary, sizeof(summary));
    // A space is appended so every entry, the last included, is followed by one. Each key is
    // searched with a space on both sides, so a key matches only a whole entry and not a longer
    // name or number.
    const std::string line = std::string(summary) + " ";
    for (const expected_row& row : rows) {
        SCOPED_TRACE(row.name);
        // 99 is a sentinel, so a counts call that wrote nothing would show up as a mismatch.
        u64 draws = 99, dispatches = 99;
        EXPECT_TRUE(counts(row.name, &draws, &dispatches));
        EXPECT_EQ(draws, row.draws);
        EXPECT_EQ(dispatches, row.dispatches);
        const std::string draw_key =
            std::string(" draws_") + row.name + "=" + std::to_string(row.draws) + " ";
        const std::string dispatch_key =
            std::string(" dispatches_") + row.name + "=" + std::to_string(row.dispatches) + " ";
        // A figure of zero is left out of the summary altogether. A non-zero figure must appear
        // with its exact value.
        EXPECT_EQ(line.find(draw_key) != std::string::npos, row.draws != 0) << line;
        EXPECT_EQ(line.find(dispatch_key) != std::string::npos, row.dispatches != 0) << line;
    }
    u64 draws = 99;
    // An unknown name returns false and sets draws to 0, and a null dispatch pointer is accepted.
    EXPECT_FALSE(counts("model_static_vegetation", &draws, nullptr));
    EXPECT_EQ(draws, 0u);
    EXPECT_EQ(line.find("vegetation"), std::string::npos);

    // Reset drops every per-pipeline figure and also the current pipeline. The next draw counts
    // under "none" with a fresh count of 1.
    hook<standin_render_commands_reset_fn>("render", "standin_render_commands_reset")();
    EXPECT_FALSE(counts("map", nullptr, nullptr));
    r.render_render_thread_draw(thread_, 3, 1, 0, 0); // the pipeline set before the reset is forgotten
    EXPECT_TRUE(counts("none", &draws, nullptr));
    EXPECT_EQ(draws, 1u);
}

// Initial data is taken during create (the caller's memory may be reused at once); what no piece
// covers is zero; a piece reaching past the end is cut there.
TEST_F(RenderCommands, NewBuffersCopyTheirPiecesAndZeroTheRest) {
    // Pieces of 4 and 8 bytes go into a 16-byte buffer and then into a 6-byte one. The sources are
    // overwritten with 0xEE after both creates, so the bytes read back can only be copies taken
    // during create.
    u8 first[4] = {1, 2, 3, 4};
    u8 second[8] = {5, 6, 7, 8, 9, 10, 11, 12};
    const void* pieces[2] = {first, second};
    const u32 sizes[2] = {4, 8};
    render_buffer_desc desc{};
    desc.size = 16;
    desc.pieces = pieces;
    desc.piece_sizes = sizes;
    desc.piece_count = 2;
    const u64 whole = g_render_api.render_render_thread_create_buffer(thread_, &desc);
    desc.size = 6;
    const u64 cut = g_render_api.render_render_thread_create_buffer(thread_, &desc);
    std::memset(first, 0xEE, sizeof(first));
    std::memset(second, 0xEE, sizeof(second));

    auto read = hook<standin_render_read_buffer_fn>("render", "standin_render_read_buffer");
    u8 got[16];
    // read returns the buffer's size: 16 for whole and 6 for cut. In cut, the second piece is
    // stopped after 2 of its 8 bytes (5, 6).
    ASSERT_EQ(read(whole, got, sizeof(got)), 16u);
    EXPECT_EQ(std::vector<u8>(got, got + 16),
              (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0}));
    ASSERT_EQ(read(cut, got, sizeof(got)), 6u);
    EXPECT_EQ(std::vector<u8>(got, got + 6), (std::vector<u8>{1, 2, 3, 4, 5, 6}));
}

// Each piece's flags are kept as handed over; pieces without a flags list carry 0.
TEST_F(RenderCommands, NewBuffersKeepTheFlagsOfTheirPieces) {
    // Three 4-byte pieces with flags 2, 0 and 3. The second buffer uses only two pieces and no
    // flags list.
    const u8 data[12] = {};
    const void* pieces[3] = {data, data, data};
    const u32 sizes[3] = {4, 4, 4};
    const u32 flags[3] = {2, 0, 3};
    render_buffer_desc desc{};
    desc.size = 12;
    desc.pieces = pieces;
    desc.piece_sizes = sizes;
    desc.piece_flags = flags;
    desc.piece_count = 3;
    const u64 flagged = g_render_api.render_render_thread_create_buffer(thread_, &desc);
    desc.piece_flags = nullptr;
    desc.piece_count = 2;
    const u64 unflagged = g_render_api.render_render_thread_create_buffer(thread_, &desc);

    auto chunk_flags =
        hook<standin_render_buffer_chunk_flags_fn>("render", "standin_render_buffer_chunk_flags");
    // Prefilled with 9 so an entry the hook fails to write is noticed. The hook returns the number
    // of pieces.
    u32 got[4] = {9, 9, 9, 9};
    ASSERT_EQ(chunk_flags(flagged, got, 4), 3u);
    EXPECT_EQ(std::vector<u32>(got, got + 3), (std::vector<u32>{2, 0, 3}));
    ASSERT_EQ(chunk_flags(unflagged, got, 4), 2u);
    EXPECT_EQ(std::vector<u32>(got, got + 2), (std::vector<u32>{0, 0}));
}

// A write must lie inside its buffer: one past the end, at an offset beyond it, or to a handle
// the module never made is refused whole and counted; the bytes stay as they were.
TEST_F(RenderCommands, WritesPastTheEndAreRefusedWholeAndCounted) {
    // One 64-byte buffer receives each case in turn. Refused writes must raise the refused count
    // by exactly one and leave every byte as it was.
    render_buffer_desc desc{};
    desc.size = 64;
    const u64 buffer = g_render_api.render_render_thread_create_buffer(thread_, &desc);
    auto refused = hook<standin_render_refused_writes_fn>("render", "standin_render_refused_writes");
    auto read = hook<standin_render_read_buffer_fn>("render", "standin_render_read_buffer");
    std::vector<u8> ones(100, 1);
    struct write_case {
        const char* what;
        u64 handle, size, offset;
        bool accepted;
    };
    // The wrapping case uses offset 2^64 - 8 with size 16. The sum wraps to 8, which would look as
    // if it lay inside 64, and the write must still be refused.
    const write_case cases[] = {
        {"the whole buffer", buffer, 64, 0, true},
        {"up to the last byte", buffer, 8, 56, true},
        {"nothing at the end", buffer, 0, 64, true},
        {"one byte past the end", buffer, 8, 57, false},
        {"longer than the buffer", buffer, 65, 0, false},
        {"an offset beyond the end", buffer, 1, 65, false},
        {"an offset that wraps", buffer, 16, ~0ull - 7, false},
        {"an unknown handle", buffer + 1, 4, 0, false},
        {"handle zero", 0, 4, 0, false},
    };
    u64 expected_refused = refused();
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> before(64);
        read(buffer, before.data(), before.size());
        // Each case fills with its own byte, 0x10 plus its index, so an accepted write is seen by
        // its last byte.
        std::vector<u8> data(c.size < 100 ? c.size : 100, (u8)(0x10 + (&c - cases)));
        g_render_api.render_render_thread_write_buffer(thread_, c.handle, data.data(), c.size, c.offset);
        if (!c.accepted) expected_refused++;
        EXPECT_EQ(refused(), expected_refused);
        std::vector<u8> after(64);
        read(buffer, after.data(), after.size());
        if (!c.accepted) {
            EXPECT_EQ(after, before);
        } else if (c.size != 0) {
            // For accepted writes of non-zero size, the byte at offset + size - 1 must hold the
            // case's fill byte. A zero-size write at offset 64 has no byte to check.
            EXPECT_EQ(after[c.offset + c.size - 1], data.back());
        }
    }
}

// A destroyed buffer gives its memory back, however many come and go: the stand-in's live bytes
// return to where they started. The call stays in the log, the uploads counted under its bound name
// stay, and a write to it afterwards is refused.
TEST_F(RenderCommands, DestroyedBuffersGiveTheirMemoryBack) {
    auto live = hook<standin_render_live_buffer_bytes_fn>("render", "standin_render_live_buffer_bytes");
    auto read = hook<standin_render_read_buffer_fn>("render", "standin_render_read_buffer");
    auto refused = hook<standin_render_refused_writes_fn>("render", "standin_render_refused_writes");
    auto uploaded = hook<standin_render_uploaded_bytes_fn>("render", "standin_render_uploaded_bytes");
    // Baseline of live bytes before any buffer in this test. Each round must come back to it
    // exactly.
    const u64 start = live();
    std::vector<u8> contents(64 * 1024, 7);
    const void* pieces[1] = {contents.data()};
    const u32 sizes[1] = {(u32)contents.size()};
    const u32 flags[1] = {2};
    render_buffer_desc desc{};
    desc.size = contents.size();
    desc.pieces = pieces;
    desc.piece_sizes = sizes;
    desc.piece_flags = flags;
    desc.piece_count = 1;
    // 64 rounds of sixteen 64 KiB buffers. Live bytes must grow by at least 16 * 65536 = 1,048,576
    // and drop back to the baseline once all sixteen are destroyed.
    constexpr u32 ROUNDS = 64, PER_ROUND = 16;
    u64 last = 0;
    for (u32 round = 0; round < ROUNDS; ++round) {
        std::vector<u64> made;
        for (u32 i = 0; i < PER_ROUND; ++i)
            made.push_back(g_render_api.render_render_thread_create_buffer(thread_, &desc));
        ASSERT_GE(live(), start + PER_ROUND * contents.size());
        for (u64 handle : made)
            g_render_api.render_render_thread_destroy_buffer(thread_, handle);
        EXPECT_EQ(live(), start) << "round " << round;
        last = made.back();
    }

    // The last buffer: named by a binding, written, destroyed (above), then destroyed again.
    standin_render_name_buffer_fn* name =
        hook<standin_render_name_buffer_fn>("render", "standin_render_name_buffer");
    const u64 kept = g_render_api.render_render_thread_create_buffer(thread_, &desc);
    name(kept, "kept_ssbo");
    g_render_api.render_render_thread_write_buffer(thread_, kept, contents.data(), 256, 0);
    g_render_api.render_render_thread_destroy_buffer(thread_, kept);
    // A second destroy of kept, and a destroy of a handle never made, must leave live bytes at the
    // baseline.
    g_render_api.render_render_thread_destroy_buffer(thread_, kept);
    g_render_api.render_render_thread_destroy_buffer(thread_, kept + 1); // never made
    EXPECT_EQ(live(), start);
    EXPECT_EQ(uploaded("kept_ssbo", nullptr), 256u);
    const u64 refused_before = refused();
    // A write to a destroyed handle is refused and counted, and adds nothing to the uploads under
    // its name.
    g_render_api.render_render_thread_write_buffer(thread_, kept, contents.data(), 16, 0);
    EXPECT_EQ(refused(), refused_before + 1);
    EXPECT_EQ(uploaded("kept_ssbo", nullptr), 256u);
    u8 got[16] = {};
    EXPECT_EQ(read(kept, got, sizeof(got)), 0u);
    EXPECT_EQ(read(last, got, sizeof(got)), 0u);
    // Prefilled with 1 so the test sees that access_buffer sets the size to 0 when it returns
    // null.
    u64 size = 1;
    EXPECT_EQ(g_render_api.render_render_thread_access_buffer(thread_, kept, &size), nullptr);
    EXPECT_EQ(size, 0u);

    // Every destroy call is logged, repeats and unknown handles included. kept appears twice, and
    // the total is 64 * 16 + 3 = 1027: two for kept and one for kept + 1.
    const std::vector<std::string> calls = log();
    const std::string destroyed = "destroy_buffer " + std::to_string(kept);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), destroyed), 2);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("destroy_buffer ", 0) == 0; }),
              ROUNDS * PER_ROUND + 3);
}

// A texture's initial data is copied during create, its pieces one after the other.
TEST_F(RenderCommands, TexturesCopyTheirInitialData) {
    // Pieces of 8 and 4 bytes are copied one after the other into 12 bytes. The sources are zeroed
    // after create, so the bytes read back are the copy.
    std::vector<u8> layer0(8, 0xA0), layer1(4, 0xB1);
    const void* pieces[2] = {layer0.data(), layer1.data()};
    const u32 flags[2] = {0, 0};
    const u32 sizes[2] = {8, 4};
    render_texture_desc desc{};
    desc.width = 2;
    desc.height = 2;
    desc.depth = 3;
    desc.pieces = pieces;
    desc.piece_flags = flags;
    desc.piece_sizes = sizes;
    desc.piece_count = 2;
    const u64 handle = g_render_api.render_render_thread_create_texture(thread_, &desc);
    layer0.assign(8, 0);
    layer1.assign(4, 0);
    auto bytes = hook<standin_render_texture_bytes_fn>("render", "standin_render_texture_bytes");
    u8 got[16] = {};
    ASSERT_EQ(bytes(handle, got, sizeof(got)), 12u);
    EXPECT_EQ(std::vector<u8>(got, got + 12),
              (std::vector<u8>{0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xB1, 0xB1, 0xB1, 0xB1}));
    // A texture with no pieces holds 0 bytes, and handle 0 also gives 0.
    render_texture_desc empty{};
    EXPECT_EQ(bytes(g_render_api.render_render_thread_create_texture(thread_, &empty), got, sizeof(got)), 0u);
    EXPECT_EQ(bytes(0, got, sizeof(got)), 0u);
}

// The pacing variables take seconds from 0 to 1. Any other value is refused with a message that names
// the variable, and the default holds; a value that is taken says nothing.
class RenderPacing : public StandinTest {};

// Each row sets one variable and checks that the refusal message appears exactly when a refusal is
// expected. "0.5s", "nan" and "soon" must be refused. 1 is accepted as the upper bound, and 0 as
// the lower bound for the interval.
TEST_F(RenderPacing, ValuesOutsideZeroToOneSecondAreRefusedWithAMessage) {
    const struct {
        const char* variable;
        const char* value;
        bool refused;
    } rows[] = {
        {"STANDIN_RENDER_PRESENT_STALL", "2", true},         {"STANDIN_RENDER_PRESENT_STALL", "1.5", true},
        {"STANDIN_RENDER_PRESENT_STALL", "-0.1", true},      {"STANDIN_RENDER_PRESENT_STALL", "0.5s", true},
        {"STANDIN_RENDER_PRESENT_STALL", "nan", true},       {"STANDIN_RENDER_PRESENT_STALL", "soon", true},
        {"STANDIN_RENDER_PRESENT_STALL", "0.0002", false},   {"STANDIN_RENDER_PRESENT_STALL", "1", false},
        {"STANDIN_RENDER_PRESENT_INTERVAL", "3", true},      {"STANDIN_RENDER_PRESENT_INTERVAL", "0", false},
        {"STANDIN_RENDER_PRESENT_INTERVAL", "0.004", false},
    };
    for (const auto& r : rows) {
        // The module reads the variables when its device side is first used and at each reset: in a
        // child, so that this process keeps its own.
        const bool as_expected = testkit::in_limited_child(RLIMIT_CORE, 0, [&] {
            // setenv runs in the child, which starts with a core-file limit of 0, so the parent's
            // environment is left as it was for later rows.
            setenv(r.variable, r.value, 1);
            testkit::print_capture printed;
            // The module is loaded after the variable is set. The reset then makes it read the
            // variable while print_capture collects what it prints.
            load({"render"});
            auto reset = (standin_render_device_reset_fn*)library_find_function(
                &g_core->libraries, "render", "standin_render_device_reset");
            // If the reset hook cannot be found, the row counts as failed instead of passing by
            // default.
            if (reset == nullptr) return false;
            reset();
            const std::string text = printed.text();
            const bool message = testkit::contains(text, std::string("render: ") + r.variable +
                                                             " is not a number of seconds from 0 to 1");
            // On a mismatch the captured output goes to stderr, so the failing row shows what the
            // module printed.
            if (message != r.refused) std::fprintf(stderr, "printed: %s\n", text.c_str());
            return message == r.refused;
        });
        EXPECT_TRUE(as_expected) << r.variable << "=" << r.value;
    }
}

} // namespace
