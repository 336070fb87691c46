#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <functional>
#include <string>

#include "core/containers.h"
#include "core/render_resource_list.h"
#include "core/small_string.h"
#include "core/zeroed_vector.h"
#include "core/tests/support/testkit.h"

namespace {

std::string text_of(const small_string& s) {
    return std::string(small_string_cstr(&s));
}

small_string make(const char* text) {
    small_string s;
    small_string_init_cstr(&s, text);
    return s;
}

TEST(SmallString, InitAndClearedState) {
    small_string s;
    small_string_init(&s);
    EXPECT_EQ(small_string_length(&s), 1u);
    EXPECT_EQ(text_of(s), "");

    small_string cleared = {};
    EXPECT_EQ(small_string_length(&cleared), 0u);
    EXPECT_EQ(text_of(cleared), "");
    small_string other = make("hello");
    small_string_append(&cleared, &other);
    EXPECT_EQ(small_string_length(&cleared), 6u);
    EXPECT_EQ(text_of(cleared), "hello");
    small_string_destroy(&cleared);
    small_string_destroy(&other);
}

TEST(SmallString, InlineAndHeapForms) {
    const std::string eighteen(18, 'a');
    const std::string nineteen(19, 'b');
    small_string s = make(eighteen.c_str());
    EXPECT_FALSE(small_string_is_heap(&s));
    EXPECT_EQ(small_string_length(&s), 19u);
    EXPECT_EQ(text_of(s), eighteen);

    small_string big = make(nineteen.c_str());
    small_string_assign(&s, &big);
    ASSERT_TRUE(small_string_is_heap(&s));
    EXPECT_EQ(s.bytes[19], 255);
    EXPECT_EQ(small_string_capacity(&s), 20u);
    EXPECT_EQ(small_string_length(&s), 20u);
    EXPECT_EQ(text_of(s), nineteen);

    // One more character grows the exact first block by the growth rule.
    const char more = 'c';
    ASSERT_TRUE(small_string_insert(&s, 19, &more, &more + 1));
    EXPECT_EQ(small_string_capacity(&s), 80u);
    EXPECT_EQ(text_of(s), nineteen + "c");

    // Shorter content keeps the heap form.
    small_string two = make("xy");
    small_string_assign(&s, &two);
    EXPECT_TRUE(small_string_is_heap(&s));
    EXPECT_EQ(small_string_length(&s), 3u);
    EXPECT_EQ(text_of(s), "xy");

    small_string_destroy(&s);
    const small_string zero = {};
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof(s)), 0);
    small_string_destroy(&big);
    small_string_destroy(&two);
}

TEST(SmallString, InsertPositions) {
    small_string s = make("abc");
    const char* x = "XY";
    // Behind the terminator: appends (after it).
    EXPECT_TRUE(small_string_insert(&s, 4, x, x + 2));
    EXPECT_EQ(small_string_length(&s), 6u);
    EXPECT_EQ(std::memcmp(small_string_cstr(&s), "abc\0XY", 6), 0);
    // Further out: false, unchanged.
    EXPECT_FALSE(small_string_insert(&s, 7, x, x + 2));
    EXPECT_EQ(small_string_length(&s), 6u);
    small_string_destroy(&s);

    s = make("abef");
    const char* cd = "cd";
    EXPECT_TRUE(small_string_insert(&s, 2, cd, cd + 2));
    EXPECT_EQ(text_of(s), "abcdef");
    small_string_destroy(&s);
}

TEST(SmallString, InsertFromItselfInBothForms) {
    for (const char* start : {"abcdef", "0123456789abcdefghijklmnop"}) {
        small_string s = make(start);
        const std::string before = text_of(s);
        // The source is the string's own bytes, and the insert may move them to a bigger block.
        const char* own = small_string_cstr(&s);
        ASSERT_TRUE(small_string_insert(&s, 1, own, own + before.size()));
        EXPECT_EQ(text_of(s), before.substr(0, 1) + before + before.substr(1));
        small_string_destroy(&s);
    }
}

TEST(SmallString, ConcatAndSelfAssign) {
    small_string de = make("de");
    small_string s;
    small_string_concat(&s, "abc", &de);
    EXPECT_EQ(text_of(s), "abcde");
    EXPECT_EQ(small_string_length(&s), 6u);
    EXPECT_FALSE(small_string_is_heap(&s));

    small_string_assign(&s, &s);
    EXPECT_EQ(text_of(s), "abcde");
    small_string big = make("a text that is clearly too long for the inline form");
    const char* block = small_string_cstr(&big);
    small_string_assign(&big, &big);
    EXPECT_EQ(small_string_cstr(&big), block);
    EXPECT_EQ(text_of(big), "a text that is clearly too long for the inline form");

    small_string copy;
    small_string_copy_construct(&copy, &big);
    EXPECT_NE(small_string_cstr(&copy), small_string_cstr(&big));
    EXPECT_EQ(text_of(copy), text_of(big));
    small_string_destroy(&copy);
    small_string_destroy(&big);
    small_string_destroy(&s);
    small_string_destroy(&de);
}

TEST(CoreArray, GrowthRule) {
    core_array<u32> a = {};
    const u32 expected[] = {8, 8, 32, 32, 128};
    const u32 pushes[] = {1, 8, 9, 32, 33};
    u32 pushed = 0;
    for (int k = 0; k < 5; ++k) {
        while (pushed < pushes[k])
            core_array_push(&a, pushed++);
        EXPECT_EQ(a.capacity, expected[k]) << "after " << pushes[k] << " pushes";
    }
    for (u32 i = 0; i < a.count; ++i)
        ASSERT_EQ(a.data[i], i);
    array_free(&a);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 0u);

    u32 hundred[100];
    for (u32 i = 0; i < 100; ++i)
        hundred[i] = i;
    core_array_push_range(&a, hundred, hundred + 100);
    EXPECT_EQ(a.capacity, 100u);
    array_free(&a);
    array_free(&a); // all zero: nothing to release
}

TEST(CoreArray, PushFromItselfWhileGrowing) {
    core_array<u64> a = {};
    for (u64 i = 0; i < 8; ++i)
        core_array_push(&a, i * 10);
    ASSERT_EQ(a.count, a.capacity);
    core_array_push(&a, &a.data[3]); // the block moves during this push
    EXPECT_EQ(a.data[8], 30u);
    core_array_push_range(&a, a.data, a.data + a.count);
    ASSERT_EQ(a.count, 18u);
    for (u32 i = 0; i < 9; ++i)
        EXPECT_EQ(a.data[9 + i], a.data[i]);
    array_free(&a);
}

TEST(CoreArray, ResizeAndSwapOfStrings) {
    core_array<small_string> a = {};
    core_array_resize(&a, 3);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(small_string_length(&a.data[i]), 1u);
    small_string_init_cstr(&a.data[2], "a long text that lives on the heap for sure");
    core_array_resize(&a, 1); // releases the heap text of the dropped element (checked by ASan)
    EXPECT_EQ(a.count, 1u);
    EXPECT_EQ(a.capacity, 8u);

    core_array<small_string> b = {};
    core_array_swap(&a, &b);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(b.count, 1u);
    core_array_destroy(&b);
}

TEST(CoreArray, BitArrayResize) {
    core_array<u8> bits = {};
    bit_array_resize(&bits, 9, 0xFF);
    ASSERT_EQ(bits.count, 2u);
    EXPECT_EQ(bits.data[0], 0xFF);
    EXPECT_EQ(bits.data[1], 0xFF);
    bit_array_resize(&bits, 3, 0x00);
    EXPECT_EQ(bits.count, 1u);
    EXPECT_EQ(bits.capacity, 8u);
    bit_array_resize(&bits, 24, 0x0F);
    EXPECT_EQ(bits.data[0], 0xFF);
    EXPECT_EQ(bits.data[1], 0x0F);
    EXPECT_EQ(bits.data[2], 0x0F);
    array_free(&bits);
}

TEST(CoreArray, ArrayOfArraysDestroy) {
    core_array<core_array<u16>> outer = {};
    for (int i = 0; i < 3; ++i) {
        core_array<u16> inner = {};
        core_array_push(&inner, (u16)i);
        core_array_push(&outer, inner);
    }
    array_of_arrays_destroy(&outer);
    EXPECT_EQ(outer.data, nullptr);
}

TEST(SmallVector, SpillsOnTheNinthPush) {
    small_vector<u64, 8> v = {};
    for (u64 i = 0; i < 8; ++i)
        small_vector_push(&v, i);
    EXPECT_FALSE(small_vector_is_heap(&v));
    EXPECT_EQ(v.count, 8u);
    small_vector_push(&v, (u64)8);
    ASSERT_TRUE(small_vector_is_heap(&v));
    EXPECT_EQ(v.count, 0xFFFF);
    EXPECT_EQ(v.heap.capacity, 9u);
    EXPECT_EQ(v.heap.count, 9u);
    small_vector_push(&v, (u64)9);
    EXPECT_EQ(v.heap.capacity, 36u);
    for (u64 i = 0; i < 10; ++i)
        EXPECT_EQ(small_vector_data(&v)[i], i);

    small_vector_resize(&v, 2);
    EXPECT_TRUE(small_vector_is_heap(&v));
    EXPECT_EQ(small_vector_size(&v), 2u);
    small_vector_destroy(&v);
    const small_vector<u64, 8> zero = {};
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof(v)), 0);
}

TEST(SmallVector, PushOfItsOwnElementWhileSpilling) {
    small_vector<small_string, 8> v = {};
    for (int i = 0; i < 8; ++i) {
        small_string s = make(("element number " + std::to_string(i) + " with a heap text").c_str());
        small_vector_push(&v, &s);
        small_string_destroy(&s);
    }
    small_vector_push(&v, &small_vector_data(&v)[2]); // inline source, and the push spills
    ASSERT_EQ(small_vector_size(&v), 9u);
    EXPECT_EQ(text_of(small_vector_data(&v)[8]), "element number 2 with a heap text");
    small_vector_push(&v, &small_vector_data(&v)[8]); // heap source, and the block grows
    EXPECT_EQ(text_of(small_vector_data(&v)[9]), "element number 2 with a heap text");
    small_vector_destroy(&v);
}

TEST(SmallVector, AssignFromOwnStorageAndOthers) {
    small_vector<u16, 8> v = {};
    const u16 ten[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    small_vector_assign(&v, ten, 10);
    ASSERT_TRUE(small_vector_is_heap(&v));
    EXPECT_EQ(v.heap.capacity, 10u);
    // The tail of its own elements becomes the whole content.
    small_vector_assign(&v, small_vector_data(&v) + 2, 8);
    ASSERT_EQ(small_vector_size(&v), 8u);
    EXPECT_EQ(small_vector_data(&v)[0], 3);
    EXPECT_EQ(small_vector_data(&v)[7], 10);

    small_vector<u16, 8> w = {};
    small_vector_assign(&w, ten, 2);
    small_vector_assign(&v, &w);
    EXPECT_EQ(small_vector_size(&v), 2u);
    EXPECT_TRUE(small_vector_is_heap(&v));
    small_vector_assign(&v, &v);
    EXPECT_EQ(small_vector_size(&v), 2u);
    small_vector_destroy(&v);
    small_vector_destroy(&w);
}

TEST(SmallVector, StringElementsAreReleased) {
    small_vector_str16 v = {};
    small_vector_resize(&v, 20); // spills exactly
    EXPECT_EQ(v.heap.capacity, 20u);
    small_string_init_cstr(&small_vector_data(&v)[19], "another text long enough for the heap");
    small_vector_resize(&v, 3);
    small_vector_destroy(&v);
}

TEST(SmallVector, NamedInstances) {
    small_vector<u16, 1024> ids;
    ids.count = 7;
    small_vector_init_2x1024(&ids);
    EXPECT_EQ(small_vector_size(&ids), 0u);
    small_vector<u16, 512> list = {};
    small_vector_spill_2x512(&list, 600);
    EXPECT_TRUE(small_vector_is_heap(&list));
    EXPECT_EQ(list.heap.capacity, 600u);
    small_vector_destroy_2x512(&list);
    EXPECT_FALSE(small_vector_is_heap(&list));
}

TEST(RenderResources, CopyAndDestroyList) {
    core_array<render_resource_entry> list = {};
    render_resource_entry entry;
    small_string_init_cstr(&entry.name, "shadow_map_cascade_attachment_0");
    entry.handle = 42;
    core_array_push(&list, &entry);
    core_array_push(&list, &entry);
    EXPECT_NE(small_string_cstr(&list.data[0].name), small_string_cstr(&entry.name));
    EXPECT_EQ(text_of(list.data[1].name), "shadow_map_cascade_attachment_0");
    EXPECT_EQ(list.data[1].handle, 42u);

    render_resource_entry copy = {};
    render_buffer_entry_copy(&copy, &list.data[0]);
    EXPECT_EQ(copy.handle, 42u);
    small_string_destroy(&copy.name);
    small_string_destroy(&entry.name);
    render_resource_list_destroy(&list);
    EXPECT_EQ(list.data, nullptr);
    EXPECT_EQ(list.count, 0u);
}

} // namespace

// Where the heap refuses a block, the run ends through the assertion report naming the size, with
// its call stack, rather than handing out null to a caller that writes through it; the try form
// hands out null.
TEST(OutOfMemory, EndsThroughTheAssertionReport) {
    if (KM_TEST_ASAN) GTEST_SKIP() << "the address-space limit kills AddressSanitizer's shadow memory";
    constexpr u64 GB = 1ull << 30;
    const auto under_limit = [](const std::function<void()>& body) {
        testkit::limit_memory_reporting_asserts(64ull << 20);
        body();
        _exit(0);
    };
    const struct {
        const char* name;
        std::function<void()> body;
        const char* report;
    } cases[] = {
        {"array growth",
         [] {
             core_array<u8> a = {};
             core_array_push(&a, (u8)1);
             core_array_reserve(&a, (u32)GB);
         },
         "<<out of memory: 1073741824 bytes.*Callstack:.*>>"},
        {"block", [] { core_alloc(3 * GB); }, "<<out of memory: 3221225472 bytes.*Callstack:.*>>"},
        // Every block the limit allows is taken; 64 KB come back for the report's own text.
        {"heap full",
         [] {
             void* room = sys_malloc(64 << 10);
             while (sys_malloc(1 << 20) != nullptr) {
             }
             while (sys_malloc(4096) != nullptr) {
             }
             sys_free(room);
             core_alloc(1 << 20);
         },
         "<<out of memory: 1048576 bytes.*Callstack:.*>>"},
        {"string",
         [] {
             small_string s = {};
             small_string_reserve(&s, (u32)(2 * GB));
         },
         "<<out of memory: 2147483649 bytes.*Callstack:.*>>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(under_limit(c.body), ::testing::ExitedWithCode(255), c.report);
    }
    EXPECT_TRUE(testkit::in_memory_limited_child(64ull << 20, [] {
        void* block = core_try_alloc(3 * GB);
        core_free(block);
        return block == nullptr && core_alloc(0) == nullptr;
    }));
}

// Cleared blocks, small ones from the heap and large ones mapped, read zero throughout whatever
// the heap held there before; a size that does not fit is refused rather than wrapped.
TEST(ZeroedBlocks, ReadZeroAndRefuseOverflow) {
    EXPECT_EQ(core_alloc_zeroed(0, 8), nullptr);
    EXPECT_EQ(core_alloc_zeroed(8, 0), nullptr);
    EXPECT_EQ(core_alloc_zeroed(~0ull / 2, 4), nullptr);
    for (u64 bytes : {(u64)64, (u64)4096, (u64)1 << 22}) {
        // A block of the same size written and freed first, so a reused one would show.
        u8* dirty = (u8*)core_alloc(bytes);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, bytes);
        core_free(dirty);
        const u8* block = (const u8*)core_alloc_zeroed(bytes / 8, 8);
        ASSERT_NE(block, nullptr);
        u64 nonzero = 0;
        for (u64 i = 0; i < bytes; ++i)
            nonzero += block[i] != 0;
        EXPECT_EQ(nonzero, 0u) << bytes;
        core_free_zeroed((void*)block, bytes / 8, 8);
    }
    zeroed_vector<u32> v;
    v.resize(100000);
    v[99999] = 7;
    v.push_back(9);
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[50000], 0u);
    EXPECT_EQ(v[99999], 7u);
    EXPECT_EQ(v[100000], 9u);
    zeroed_vector<u16> copy(4);
    EXPECT_EQ(copy, (zeroed_vector<u16>{0, 0, 0, 0}));
}

namespace {

struct rgb {
    f32 r, g, b;
};
constexpr rgb k_grey = {0.5f, 0.25f, -1.0f};

u64 elements_not_equal(const rgb* block, u64 count, const rgb& value) {
    u64 wrong = 0;
    for (u64 i = 0; i < count; ++i)
        wrong += std::memcmp(&block[i], &value, sizeof(value)) != 0;
    return wrong;
}

} // namespace

// Filled blocks hold the pattern in every element, for element sizes that do not divide a page
// and for small and large blocks alike, also past a block of the same pattern made smaller first;
// a write to one block never shows in another of the same pattern.
TEST(FilledBlocks, EveryElementHoldsThePatternAndBlocksStayApart) {
    EXPECT_EQ(core_alloc_filled(0, sizeof(rgb), &k_grey), nullptr);
    EXPECT_EQ(core_alloc_filled(~0ull / 8, sizeof(rgb), &k_grey), nullptr);
    for (u64 count : {(u64)5, (u64)30000, (u64)100000, (u64)250001}) {
        rgb* a = (rgb*)core_alloc_filled(count, sizeof(rgb), &k_grey);
        rgb* b = (rgb*)core_alloc_filled(count, sizeof(rgb), &k_grey);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(elements_not_equal(a, count, k_grey), 0u) << count;
        a[0] = {1, 2, 3};
        a[count - 1] = {4, 5, 6};
        EXPECT_EQ(elements_not_equal(b, count, k_grey), 0u) << count;
        EXPECT_EQ(elements_not_equal(a + 1, count - 2, k_grey), 0u) << count;
        EXPECT_EQ(a[count - 1].g, 5.0f);
        core_free_zeroed(a, count, sizeof(rgb));
        // A block made after a written one was freed holds the pattern again.
        rgb* c = (rgb*)core_alloc_filled(count, sizeof(rgb), &k_grey);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(elements_not_equal(c, count, k_grey), 0u) << count;
        core_free_zeroed(b, count, sizeof(rgb));
        core_free_zeroed(c, count, sizeof(rgb));
    }
    // Another pattern of the same size gets its own contents; an all-zero one reads zero.
    const rgb ones = {1, 1, 1}, zero = {0, 0, 0};
    rgb* d = (rgb*)core_alloc_filled(100000, sizeof(rgb), &ones);
    rgb* z = (rgb*)core_alloc_filled(100000, sizeof(rgb), &zero);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(elements_not_equal(d, 100000, ones), 0u);
    EXPECT_EQ(elements_not_equal(z, 100000, zero), 0u);
    core_free_zeroed(d, 100000, sizeof(rgb));
    core_free_zeroed(z, 100000, sizeof(rgb));

    filled_vector<rgb, &k_grey> v;
    v.resize(50000);
    v[49999] = {7, 7, 7};
    v.push_back({9, 9, 9});
    EXPECT_EQ(elements_not_equal(v.data(), 49999, k_grey), 0u);
    EXPECT_EQ(v[49999].r, 7.0f);
    EXPECT_EQ(v[50000].b, 9.0f);
}

// A file-size limit below a large block's size never ends the process (the default action of
// SIGXFSZ, kept here): the block is filled in place instead, and holds the pattern all the same.
TEST(FilledBlocks, FileSizeLimitBelowTheBlockFillsInPlace) {
    // A pattern no other test uses: the child must make its own template, not reuse the parent's.
    static const rgb pattern = {3.0f, -2.0f, 0.125f};
    constexpr u64 count = 400000; // 4.8 MB
    for (u64 limit : {(u64)0, (u64)4096, (u64)(1 << 20), count * sizeof(rgb) - 1}) {
        EXPECT_TRUE(testkit::in_limited_child(RLIMIT_FSIZE, limit, [] {
            std::signal(SIGXFSZ, SIG_DFL);
            rgb* block = (rgb*)core_alloc_filled(count, sizeof(rgb), &pattern);
            const bool filled = block != nullptr && elements_not_equal(block, count, pattern) == 0;
            core_free_zeroed(block, count, sizeof(rgb));
            return filled;
        })) << limit;
    }
}
