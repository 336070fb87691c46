// The render thread's stand-alone pieces: the pipeline file reader (and its fuzz seeds), the batch
// prepend and the frame clock's counters.
#include <gtest/gtest.h>

#include "core/tests/support/testkit.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/render_thread.h"
#include "standin/common/pipeline_file.h"

// Fuzz entry point defined outside this file; the corpus test below feeds it the seed files and
// cut-down copies of them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(PipelineFileReader, TurnsOffsetsIntoPointersAndEmptyPairsIntoNull) {
    // The first entry puts both bindings in its first pair and the second entry has none, so a
    // single block of 2 x 80 binding bytes follows the records.
    pipeline_file_entry map{"map", {{"per_frame_ubo", 0}, {"linear_clamp", 1, 0, 0, 1}}};
    pipeline_file_entry plain{"plain", {}};
    const std::vector<u8> file = pipeline_file({map, plain});
    // 8 + 2 x 200 bytes of records, then the 2 x 80 bytes of the first record's bindings.
    ASSERT_EQ(file.size(), 8u + 400u + 160u);
    core_array<pipeline_record> records{};
    ASSERT_TRUE(gfx_read_pipeline_file(file.data(), file.size(), &records));
    ASSERT_EQ(records.count, 2u);
    EXPECT_STREQ((const char*)records.data[0].head, "map");
    // The reader replaces the stored file offset with an absolute address. 408 is the 8-byte count
    // plus 2 x 200 bytes of records, which is where the binding block starts. The count stays a
    // byte count: 2 x 80.
    EXPECT_EQ(records.data[0].pairs[0].offset, (u64)(uintptr_t)(file.data() + 408));
    EXPECT_EQ(records.data[0].pairs[0].count, 160u);
    // Bindings are 80 bytes apart, so the second one sits at the pair's address plus 80.
    const render_binding_info* second =
        (const render_binding_info*)(uintptr_t)(records.data[0].pairs[0].offset + 80);
    EXPECT_STREQ(second->name, "linear_clamp");
    EXPECT_EQ(second->binding, 1);
    // Pairs that hold nothing read back as offset 0, a null pointer, and not as an offset into the
    // file.
    for (u32 p = 1; p < 6; ++p)
        EXPECT_EQ(records.data[0].pairs[p].offset, 0u);
    for (const pipeline_pair& pair : records.data[1].pairs)
        EXPECT_EQ(pair.offset, 0u);
    array_free(&records);
}

TEST(PipelineFileReader, RefusesAFileThatDoesNotHoldWhatItClaimsAndKeepsWhatWasRead) {
    const std::vector<u8> good = pipeline_file({{"map", {{"per_frame_ubo", 0}}}, {"other", {}}});
    struct bad_case {
        const char* what;
        std::vector<u8> bytes;
    };
    std::vector<bad_case> cases;
    // The count claims two records, but the second record ends halfway through.
    cases.push_back({"shorter than the count", std::vector<u8>(good.begin(), good.begin() + 8 + 200 + 100)});
    // Seven bytes cannot hold the 8-byte count.
    cases.push_back({"no count", std::vector<u8>(good.begin(), good.begin() + 7)});
    std::vector<u8> huge = good;
    const u64 n = 0x0200000000000001ull; // times 200 wraps around in 64 bits
    std::memcpy(huge.data(), &n, 8);
    cases.push_back({"count that overflows", huge});
    std::vector<u8> past = good;
    // The good file is 8 + 400 + 80 = 488 bytes, so a binding placed at 409 would end at 489, one
    // byte past the end.
    const u64 offset = good.size() - 79; // 80 bytes do not fit
    // 8 + 64 is the offset field of the first pair in the first record.
    std::memcpy(past.data() + 8 + 64, &offset, 8);
    cases.push_back({"pair past the end", past});
    std::vector<u8> wraps = good;
    // An offset near the top of the 64-bit range with a count of 1 points far outside the file.
    const u64 far = ~0ull - 8;
    std::memcpy(wraps.data() + 8 + 200 + 64 + 16 * 3, &far, 8); // second record, fourth pair
    const u64 one = 1;
    std::memcpy(wraps.data() + 8 + 200 + 64 + 16 * 3 + 8, &one, 8);
    cases.push_back({"offset outside with a count", wraps});
    // Each bad file is read into an array that already holds the good file's two records. A
    // refused read must leave those two records as they were.
    for (const bad_case& c : cases) {
        core_array<pipeline_record> records{};
        ASSERT_TRUE(gfx_read_pipeline_file(good.data(), good.size(), &records)) << c.what;
        EXPECT_FALSE(gfx_read_pipeline_file(c.bytes.data(), c.bytes.size(), &records)) << c.what;
        EXPECT_EQ(records.count, 2u) << c.what;
        array_free(&records);
    }
}

TEST(PipelineFileFuzzCorpus, SeedsAndTheirCutsReplayClean) {
    const testkit::corpus_replay replay =
        testkit::replay_corpus(KM_PIPELINE_CORPUS_DIR, LLVMFuzzerTestOneInput,
                               {0, 8, 207, testkit::CUT_HALF, testkit::CUT_ALL_BUT_ONE});
    // nonzero lists the inputs for which the entry point returned nonzero. Comparing it with an
    // empty vector names those inputs when the check fails.
    EXPECT_EQ(replay.nonzero, std::vector<std::string>{});
    // Requiring at least five seeds keeps an empty or misplaced corpus directory from passing with
    // nothing replayed.
    EXPECT_GE(replay.seeds, 5u);
}

// Builds a message that carries only an id, so the order after a prepend can be checked by id.
bus_message numbered(u32 id) {
    bus_message m{};
    m.message_id = id;
    return m;
}

// Returns the batch's ids in order, for comparison with an expected vector.
std::vector<u32> ids(const core_array<bus_message>& batch) {
    std::vector<u32> out;
    for (u32 i = 0; i < batch.count; ++i)
        out.push_back(batch.data[i].message_id);
    return out;
}

TEST(MailboxBatchPrepend, HeldMessagesGoFirstAndTheBatchGrowsByTheArrayRule) {
    struct grow_case {
        u32 batch_count, batch_capacity, held;
        u32 capacity_after;
    };
    // 8 from 0; four times; straight to the need when that is larger; no growth when it fits.
    const grow_case cases[] = {{0, 0, 1, 8}, {2, 2, 3, 8}, {3, 4, 20, 23}, {2, 8, 3, 8}};
    // For {3, 4, 20}: 23 messages are needed and four times 4 is only 16, so the capacity becomes
    // exactly 23.
    for (const grow_case& c : cases) {
        core_array<bus_message> batch{};
        // A capacity of 0 leaves the array unallocated, which is the case of growing from nothing.
        if (c.batch_capacity != 0) core_array_reallocate(&batch, c.batch_capacity);
        for (u32 i = 0; i < c.batch_count; ++i)
            core_array_push(&batch, numbered(100 + i));
        std::vector<bus_message> held;
        for (u32 i = 0; i < c.held; ++i)
            held.push_back(numbered(i));
        // The held messages must come before the batch's own, in their original order.
        mailbox_batch_prepend(&batch, held.data(), held.size());
        std::vector<u32> want;
        for (u32 i = 0; i < c.held; ++i)
            want.push_back(i);
        for (u32 i = 0; i < c.batch_count; ++i)
            want.push_back(100 + i);
        EXPECT_EQ(ids(batch), want);
        EXPECT_EQ(batch.capacity, c.capacity_after);
        array_free(&batch);
    }
}

TEST(MailboxBatchPrepend, AHeldRangeInsideTheBatchItself) {
    core_array<bus_message> batch{};
    core_array_reallocate(&batch, 3u);
    for (u32 i = 0; i < 3; ++i)
        core_array_push(&batch, numbered(10 + i));
    // The held range is the batch's own last two messages. Capacity 3 has to grow to hold five, so
    // the source lies inside the storage that growth replaces, yet 11 and 12 must still arrive
    // intact.
    mailbox_batch_prepend(&batch, batch.data + 1, 2);
    EXPECT_EQ(ids(batch), (std::vector<u32>{11, 12, 10, 11, 12}));
    array_free(&batch);
}

TEST(FrameClock, FramesPerSecondHoldsTheLastWholeSecond) {
    gfx_thread_context context{};
    // Times are in microseconds, and the clock starts at 5 s, so 250000 is 0.25 s.
    context.start_time = 5000000;
    context.last_frame_time = 5000000;
    // Frames at 0.25, 0.5, 0.75 s (second 0), 1.1 and 1.6 s (second 1), 2.05 s (second 2).
    const i64 at[] = {250000, 500000, 750000, 1100000, 1600000, 2050000};
    // Each value is the frame count of the last finished second: 0 during second 0, 3 once second
    // 1 begins, and 2 once second 2 begins.
    const u16 fps[] = {0, 0, 0, 3, 3, 2};
    for (u32 i = 0; i < 6; ++i) {
        gfx_advance_clock(&context, 5000000 + at[i]);
        EXPECT_EQ(context.frames_per_second, fps[i]) << i;
    }
    // frame_count holds only the current second's frames, here just the one at 2.05 s.
    EXPECT_EQ(context.frame_count, 1u);
}

} // namespace
