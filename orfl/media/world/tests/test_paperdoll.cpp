// The paperdoll system: which created components reach the callback, once per entity and batch,
// with the entity module's own data pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orfl/media/world/paperdoll.h"

namespace {

struct delivery {
    std::vector<u16> ids;
    std::vector<const void*> blocks;
};

struct recorder {
    std::vector<delivery> calls;
};

// Copies the ids and block pointers out of the arrays the call hands over, so the recorded batch
// can be checked after post_create returns; `user` is the recorder that SetUp set as
// `config.user`.
void record_batch(void* user, const u16* ids, const void* const* blocks, u64 count) {
    delivery d;
    d.ids.assign(ids, ids + count);
    d.blocks.assign(blocks, blocks + count);
    ((recorder*)user)->calls.push_back(d);
}

// The record points into the storage of `entries`, so that vector has to stay alive until
// `create_components` has run; the entry count is cut to 16 bits.
component_create_record created(u16 id, const std::vector<component_entry>& entries) {
    component_create_record r{};
    r.entity_id = id;
    r.entries = entries.data();
    r.entry_count = (u16)entries.size();
    return r;
}

// Each test gets a new system whose callback appends to `seen_`; if creation fails, the ASSERT in
// SetUp ends the test before its body runs, and TearDown still destroys the record.
class Paperdoll : public ::testing::Test {
  protected:
    void SetUp() override {
        paperdoll_config config{};
        config.callback = record_batch;
        config.user = &seen_;
        paperdoll_component_system_create(&config, &system_);
        ASSERT_NE(system_.context, nullptr);
    }
    void TearDown() override { paperdoll_component_system_destroy(&system_); }

    // Passes every record in one `create_components` call; nothing reaches the callback until
    // `post_create`.
    void create(const std::vector<component_create_record>& records) {
        system_.create_components(&system_, records.data(), records.size());
    }

    entity_component_system system_{};
    recorder seen_;
    // Component data the entity module would hold; only the addresses matter.
    u8 a_[8] = {}, b_[8] = {}, c_[8] = {};
};

// 10255 is the only key the system reports, and the key the batch cases below use for paperdoll
// entries; the other keys there are never collected.
TEST_F(Paperdoll, RecordNamesTheSystemAndFillsOnlyItsThreeSlots) {
    EXPECT_STREQ(system_.name.name, "PAPERDOLL_SYSTEM");
    EXPECT_NE(system_.name.hash, 0u);
    EXPECT_EQ(system_.update, nullptr);
    EXPECT_EQ(system_.destroy_components, nullptr);
    EXPECT_EQ(system_.set_enabled, nullptr);
    ASSERT_NE(system_.post_create, nullptr);
    u64 count = 0;
    const u16* keys = system_.get_component_types(&system_, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(keys[0], 10255);
}

// Each case is one batch of create records; the callback sees the listed ids and data, in order.
TEST_F(Paperdoll, ABatchDeliversEachEntityOnceWithItsFirstNonEmptyEntry) {
    // `entries` and `ids` are matched by index, one record per position; empty expected lists mean
    // the callback must not be called at all, not called with a count of zero.
    struct batch_case {
        const char* what;
        std::vector<std::vector<component_entry>> entries; // per record
        std::vector<u16> ids;                              // per record
        std::vector<u16> expected_ids;
        std::vector<const void*> expected_blocks;
    };
    const std::vector<batch_case> cases = {
        {"two paperdoll entries in one record: the first",
         {{{10255, 8, 0, a_}, {10255, 8, 0, b_}}},
         {7},
         {7},
         {a_}},
        {"an empty entry is passed over for a later one",
         {{{10255, 0, 0, a_}, {10255, 8, 0, b_}}},
         {7},
         {7},
         {b_}},
        {"only an empty entry: nothing", {{{10255, 0, 0, a_}}}, {7}, {}, {}},
        {"other keys are not collected",
         {{{12627, 8, 0, a_}, {10254, 8, 0, b_}}, {{59360, 8, 0, c_}, {10255, 8, 0, c_}}},
         {5, 6},
         {6},
         {c_}},
        {"several entities keep the order of creation",
         {{{10255, 8, 0, b_}}, {{10255, 8, 0, a_}}, {{10255, 8, 0, c_}}},
         {9, 3, 65535},
         {9, 3, 65535},
         {b_, a_, c_}},
        {"the same entity twice in a batch: once, the first data",
         {{{10255, 8, 0, a_}}, {{10255, 8, 0, b_}}},
         {4, 4},
         {4},
         {a_}},
    };
    // `seen_` is cleared so each case counts only the call made by its own `post_create`;
    // `k.entries` outlives `records`, so the entry pointers stay valid.
    for (const batch_case& k : cases) {
        SCOPED_TRACE(k.what);
        seen_.calls.clear();
        std::vector<component_create_record> records;
        for (size_t i = 0; i < k.entries.size(); ++i)
            records.push_back(created(k.ids[i], k.entries[i]));
        create(records);
        system_.post_create(&system_);
        if (k.expected_ids.empty()) {
            EXPECT_TRUE(seen_.calls.empty());
            continue;
        }
        ASSERT_EQ(seen_.calls.size(), 1u);
        EXPECT_EQ(seen_.calls[0].ids, k.expected_ids);
        EXPECT_EQ(seen_.calls[0].blocks, k.expected_blocks);
    }
}

// The batch covers every create since the previous `post_create`. Entity 11 comes again in the
// second batch with its new block `b_`, and the third, empty `post_create` adds no call.
TEST_F(Paperdoll, BatchesEndAtPostCreateAndAnEntityComesAgainInTheNext) {
    system_.post_create(&system_);
    EXPECT_TRUE(seen_.calls.empty()) << "nothing collected: no call";

    const std::vector<component_entry> first = {{10255, 8, 0, a_}};
    const std::vector<component_entry> again = {{10255, 8, 0, b_}};
    create({created(11, first)});
    create({created(12, first)}); // two create calls before one post_create: one batch
    system_.post_create(&system_);
    create({created(11, again)});
    system_.post_create(&system_);
    system_.post_create(&system_);

    ASSERT_EQ(seen_.calls.size(), 2u);
    EXPECT_EQ(seen_.calls[0].ids, (std::vector<u16>{11, 12}));
    EXPECT_EQ(seen_.calls[1].ids, (std::vector<u16>{11}));
    EXPECT_EQ(seen_.calls[1].blocks, (std::vector<const void*>{b_}));
}

// A batch larger than the first storage block: the arrays grow and stay parallel.
TEST_F(Paperdoll, ALargeBatchKeepsIdsAndDataTogether) {
    // 300 entries, each pointing at its own element of `data`, so every block address is distinct
    // and can be checked against its id at the same index.
    std::vector<u64> data(300);
    std::vector<std::vector<component_entry>> entries(300);
    std::vector<component_create_record> records;
    for (u16 i = 0; i < 300; ++i) {
        entries[i] = {{10255, 8, 0, &data[i]}};
        records.push_back(created((u16)(1000 + i), entries[i]));
    }
    create(records);
    system_.post_create(&system_);
    ASSERT_EQ(seen_.calls.size(), 1u);
    ASSERT_EQ(seen_.calls[0].ids.size(), 300u);
    for (u16 i = 0; i < 300; ++i) {
        EXPECT_EQ(seen_.calls[0].ids[i], 1000 + i);
        EXPECT_EQ(seen_.calls[0].blocks[i], &data[i]);
    }
}

// The callback reads a block without its size: a count or text running past the entry drops the
// entity's block (and only it) before the callback sees it.
TEST_F(Paperdoll, BlocksWhoseCommandsRunPastTheEntryAreDropped) {
    // A block is an 8-byte command count followed by the texts; each case passes exactly its byte
    // count as the entry size, so the size field bounds what may be read.
    auto block = [](u64 count, const std::string& texts) {
        std::vector<u8> b(8 + texts.size());
        std::memcpy(b.data(), &count, 8);
        std::memcpy(b.data() + 8, texts.data(), texts.size());
        return b;
    };
    struct block_case {
        const char* what;
        std::vector<u8> bytes;
        bool delivered;
    };
    // "shorter than the count" is 4 bytes, less than the 8-byte count field itself; "count near
    // 2^64" checks that a huge count is refused rather than wrapping around.
    const std::vector<block_case> cases = {
        {"two terminated commands", block(2, std::string("spawn\0model:x\0", 14)), true},
        {"no commands", block(0, ""), true},
        {"last text unterminated", block(1, "spawn"), false},
        {"count above the texts", block(3, std::string("a\0b\0", 4)), false},
        {"count near 2^64", block(~0ull, std::string("a\0", 2)), false},
        {"shorter than the count", std::vector<u8>{1, 0, 0, 0}, false},
    };
    for (const block_case& c : cases) {
        seen_.calls.clear();
        const std::vector<component_entry> bad = {{10255, (u16)c.bytes.size(), 0, (void*)c.bytes.data()}};
        const std::vector<component_entry> good = {{10255, 8, 0, a_}};
        // Entity 2 carries a plain block after the one under test, so every case still yields one
        // batch, and only entity 1 may be missing from it.
        create({created(1, bad), created(2, good)});
        system_.post_create(&system_);
        ASSERT_EQ(seen_.calls.size(), 1u) << c.what;
        const std::vector<u16> expected = c.delivered ? std::vector<u16>{1, 2} : std::vector<u16>{2};
        EXPECT_EQ(seen_.calls[0].ids, expected) << c.what;
    }
}

// A zeroed record has a null context; destroy must return without touching it, and the context
// stays null.
TEST(PaperdollDestroy, ANullContextIsLeftAlone) {
    entity_component_system record{};
    paperdoll_component_system_destroy(&record);
    EXPECT_EQ(record.context, nullptr);
}

} // namespace
