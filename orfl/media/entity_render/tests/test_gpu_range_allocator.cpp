// The range allocator with both units in use (8-byte instance data, 256-byte bone ranges), and the
// clamped vector blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "orfl/media/entity_render/gpu_range_allocator.h"
#include "orfl/media/entity_render/vector_math.h"

namespace {

// Tests gpu_range_allocator with 8-byte and 256-byte units through one parameterised fixture, and
// also tests range_each_move and vec3_lerp_clamped. A request rounds up to whole units and is
// served either from a freed block or from top. A request from top is refused when its end would
// pass the limit. GPU_RANGE_NONE is both the no-limit argument and the refusal result. Freed
// blocks wait in size classes, class k holding blocks of k + 1 units. Within a class they come
// back last in, first out. They are never merged, while a larger free block may be split for a
// smaller request.
constexpr u64 ALL = GPU_RANGE_NONE;

// One allocator per test, released at the end (the leak checker sees what is not).
class RangeAllocator : public ::testing::TestWithParam<u64> {
  protected:
    void SetUp() override {
        if (GetParam() == 8) {
            std::memset((void*)&a_, 0, sizeof(a_)); // all zero is the 8-byte allocator
        } else {
            gpu_range_allocator_init(&a_, GetParam());
        }
        // The unit in bytes, from which every expected offset is derived.
        u_ = GetParam();
    }
    // Frees the class lists the allocator grew during the test.
    void TearDown() override { gpu_range_allocator_destroy(&a_); }
    u64 alloc(u64 size, u64 limit = ALL) { return gpu_range_allocator_alloc(&a_, size, limit); }
    void release(u64 offset, u64 size) { gpu_range_allocator_free(&a_, offset, size); }
    gpu_range_allocator a_;
    u64 u_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Units, RangeAllocator, ::testing::Values(8, 256),
                         [](const ::testing::TestParamInfo<u64>& info) {
                             return "unit" + std::to_string(info.param);
                         });

TEST_P(RangeAllocator, SizesRoundUpToWholeUnits) {
    // 13 bytes take one unit (8 -> 16 is two units with unit 8, one with unit 256).
    const u64 first = alloc(13);
    EXPECT_EQ(first, 0u);
    const u64 after13 = u_ == 8 ? 16 : 256;
    EXPECT_EQ(a_.top, after13);
    EXPECT_EQ(alloc(u_), after13);
    // u + 1 bytes round up to two units, so top ends three units past the 13-byte range.
    EXPECT_EQ(alloc(u_ + 1), after13 + u_);
    EXPECT_EQ(a_.top, after13 + 3 * u_);
}

TEST_P(RangeAllocator, LimitRefusesAndChangesNothing) {
    ASSERT_EQ(alloc(2 * u_), 0u);
    const u64 limit = 3 * u_;
    // Top 2u plus 2u would end at 4u, past the limit of 3u. The next request ends exactly at the
    // limit and is allowed.
    EXPECT_EQ(alloc(2 * u_, limit), ALL);
    EXPECT_EQ(a_.top, 2 * u_);
    EXPECT_EQ(alloc(u_, limit), 2 * u_);
    EXPECT_EQ(a_.top, limit);
    // A top already past a smaller limit refuses as well.
    EXPECT_EQ(alloc(1, u_), ALL);
    EXPECT_EQ(a_.top, limit);
}

TEST_P(RangeAllocator, LargerFreeBlockIsSplit) {
    ASSERT_EQ(alloc(4 * u_), 0u);
    release(0, 4 * u_);
    EXPECT_EQ(alloc(1), 0u);
    // The rest, three units at one unit in, waits in class 2.
    ASSERT_GE(a_.classes.count, 4u);
    ASSERT_EQ(a_.classes.data[2].count, 1u);
    // The four-unit block gave its first unit away. The remaining three units start one unit in
    // and go to class 2.
    EXPECT_EQ(a_.classes.data[2].data[0], u_);
    EXPECT_EQ(a_.classes.data[3].count, 0u);
    EXPECT_EQ(alloc(3 * u_), u_);
    EXPECT_EQ(a_.top, 4 * u_);
}

TEST_P(RangeAllocator, FreeBlocksComeBackLastInFirstOut) {
    const u64 a = alloc(2 * u_);
    const u64 b = alloc(2 * u_);
    release(a, 2 * u_);
    release(b, 2 * u_);
    // b was freed last, so it comes back first.
    EXPECT_EQ(alloc(2 * u_), b);
    EXPECT_EQ(alloc(2 * u_), a);
    EXPECT_EQ(a_.top, 4 * u_);
}

TEST_P(RangeAllocator, NeighboursAreNeverMerged) {
    ASSERT_EQ(alloc(u_), 0u);
    ASSERT_EQ(alloc(u_), u_);
    release(0, u_);
    release(u_, u_);
    // Two freed single units next to each other do not serve a two-unit request, which comes from
    // top instead.
    EXPECT_EQ(alloc(2 * u_), 2 * u_);
    // The two single units are still there for single requests.
    EXPECT_EQ(alloc(u_), u_);
    EXPECT_EQ(alloc(u_), 0u);
}

TEST_P(RangeAllocator, SmallerClassIsNotUsedForLargerRequest) {
    ASSERT_EQ(alloc(u_), 0u);
    release(0, u_);
    // The freed one-unit block stays in class 0, while the two-unit request takes top at u.
    EXPECT_EQ(alloc(2 * u_), u_);
    EXPECT_EQ(a_.classes.data[0].count, 1u);
}

TEST_P(RangeAllocator, ZeroSizeReturnsTopWithoutMoving) {
    ASSERT_EQ(alloc(u_), 0u);
    EXPECT_EQ(alloc(0), u_);
    EXPECT_EQ(alloc(0, 0), u_); // any limit: nothing is handed out
    EXPECT_EQ(a_.top, u_);
    release(0, 0); // ignored, not a class of -1
    EXPECT_EQ(a_.classes.count, 0u);
}

TEST_P(RangeAllocator, HugeRequestsNeverWrap) {
    ASSERT_EQ(alloc(u_), 0u);
    // Rounding ~0 up would wrap past zero. Both sizes are refused and top stays put.
    EXPECT_EQ(alloc(~0ull), ALL);
    EXPECT_EQ(alloc(~0ull - u_), ALL);
    EXPECT_EQ(a_.top, u_);
}

TEST_P(RangeAllocator, MoveLeavesSourceEmptyAndKeepsFreeLists) {
    ASSERT_EQ(alloc(3 * u_), 0u);
    release(0, 3 * u_);
    gpu_range_allocator moved;
    gpu_range_allocator_init(&moved, 0);
    gpu_range_allocator_move(&moved, &a_);
    // The source is left empty, with no class storage of its own.
    EXPECT_EQ(a_.top, 0u);
    EXPECT_EQ(a_.classes.count, 0u);
    EXPECT_EQ(a_.classes.data, nullptr);
    // The moved-to allocator keeps the three-unit free block and a top of 3u.
    EXPECT_EQ(gpu_range_allocator_alloc(&moved, 3 * u_, ALL), 0u);
    EXPECT_EQ(gpu_range_allocator_alloc(&moved, 1, ALL), 3 * u_);
    gpu_range_allocator_destroy(&moved);
}

// A long mixed run: live ranges never overlap and stay unit-aligned below top.
TEST_P(RangeAllocator, LiveRangesNeverOverlap) {
    struct live {
        u64 offset, size;
    };
    std::vector<live> ranges;
    // A linear congruential generator with a fixed seed, so every run takes the same steps.
    u32 state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int step = 0; step < 4000; ++step) {
        // About two steps in three allocate; the others free a random live range.
        if (ranges.empty() || next() % 3 != 0) {
            // Sizes run from 1 byte to six units.
            const u64 size = 1 + next() % (6 * u_);
            const u64 offset = alloc(size);
            ASSERT_NE(offset, ALL);
            ASSERT_EQ(offset % u_, 0u);
            ranges.push_back({offset, size});
        } else {
            const u64 i = next() % ranges.size();
            release(ranges[i].offset, ranges[i].size);
            ranges.erase(ranges.begin() + (long)i);
        }
    }
    std::vector<live> sorted = ranges;
    std::sort(sorted.begin(), sorted.end(), [](const live& x, const live& y) { return x.offset < y.offset; });
    for (u64 i = 0; i < sorted.size(); ++i) {
        // A range's end counts its size rounded up to whole units, as the allocator holds it.
        const u64 end = sorted[i].offset + (sorted[i].size + u_ - 1) / u_ * u_;
        ASSERT_LE(end, a_.top);
        if (i + 1 < sorted.size()) {
            ASSERT_LE(end, sorted[i + 1].offset) << "ranges overlap at " << i;
        }
    }
}

struct record {
    u32 value;
    // Counts how often a record was written as a destination.
    u32 moved;
};

void move_record(u8* destination, u8* source) {
    record* d = (record*)destination;
    const record* s = (const record*)source;
    d->value = s->value;
    d->moved++;
}

TEST(RangeEachMove, MovesEachRecordOnceAtItsStride) {
    record from[4] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
    record to[4] = {};
    range_each_move((u8*)to, (u8*)from, sizeof(record), 4, move_record);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(to[i].value, i + 1);
        EXPECT_EQ(to[i].moved, 1u);
    }
    // A count of zero never calls the move function, so moved stays at 1.
    range_each_move((u8*)to, (u8*)from, sizeof(record), 0, move_record);
    EXPECT_EQ(to[0].moved, 1u);
}

TEST(Vec3LerpClamped, BlendsInsideAndClampsOutside) {
    const vector3 a{1.0f, -2.0f, 4.0f};
    const vector3 b{3.0f, 2.0f, -4.0f};
    struct row {
        f32 t;
        vector3 want;
    };
    // t is held to the 0..1 range: 2 and infinity give b, −1 gives a, and NaN gives a as well.
    const row rows[] = {
        {0.5f, {2.0f, 0.0f, 0.0f}},
        {0.25f, {1.5f, -1.0f, 2.0f}},
        {2.0f, b},
        {1.0f, b},
        {-1.0f, a},
        {0.0f, a},
        {std::numeric_limits<f32>::quiet_NaN(), a},
        {std::numeric_limits<f32>::infinity(), b},
    };
    for (const row& r : rows) {
        vector3 out{9, 9, 9};
        // The function returns its output pointer.
        EXPECT_EQ(vec3_lerp_clamped(&out, &a, &b, &r.t), &out);
        EXPECT_EQ(out.x, r.want.x) << "t=" << r.t;
        EXPECT_EQ(out.y, r.want.y) << "t=" << r.t;
        EXPECT_EQ(out.z, r.want.z) << "t=" << r.t;
    }
    // The output may be one of the inputs.
    vector3 in_place = a;
    const f32 half = 0.5f;
    // Output aliased with the first input: 1 + (3 − 1) · 0.5 = 2 and 4 + (−4 − 4) · 0.5 = 0.
    vec3_lerp_clamped(&in_place, &in_place, &b, &half);
    EXPECT_EQ(in_place.x, 2.0f);
    EXPECT_EQ(in_place.z, 0.0f);
}

} // namespace
