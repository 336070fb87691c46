// The component builders: keys, entry layout, the blocks they write and the caller's arena.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/hashed_name.h"
#include "km_sys/hash.h"
#include "orfl/media/base/gfx_api.h"
#include "orfl/media/base/name_constants.h"
#include "core/tests/support/testkit.h"

// This file's copy of a load-time constant, for the test that compares copies.
const hashed_name* razed_building_model_of_other_file() {
    return &g_razed_building_model;
}

namespace {

// Reads a T from any byte offset through memcpy, because builder blocks are packed back to back
// and may start at odd addresses (the anim2d test starts one at offset 3), where a cast and
// dereference would be a misaligned access.
template <typename T> T read(const void* block, size_t offset) {
    T value;
    std::memcpy(&value, (const u8*)block + offset, sizeof(value));
    return value;
}

using testkit::hash_of;

// Checks the half-open range [from, to), so all_zero(block, 0, 12) looks at bytes 0 through 11.
bool all_zero(const void* block, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (((const u8*)block)[i] != 0) return false;
    }
    return true;
}

// An arena over a buffer that starts dirty, so zeroing is visible.
struct test_arena {
    // Holds capacity + 1 bytes, all 0xCC. The extra byte at index capacity is a guard that must
    // still read 0xCC after any allocation, and the dirty fill makes a builder that forgets to
    // zero its block fail the all_zero checks.
    std::vector<u8> bytes;
    gfx_api_arena arena;
    // used lets a test start part-way into the buffer, either to leave only a few bytes free or to
    // place the next block at an unaligned address.
    explicit test_arena(u32 capacity, u32 used = 0) : bytes(capacity + 1, 0xCC) {
        arena = {bytes.data(), used, capacity};
    }
};

TEST(GfxComponentKeys, FromTheLowHalfOfTheNameHash) {
    const std::pair<const char*, u16> keys[] = {
        {"DEBUGOBJECT", 49247},
        {"DUMMY_COMPONENT", 14603},
        {"DYNAMIC", 3542},
        {"MODEL", 16268},
        {"ANIM2D", 28357},
        {"ATTACH", 43503},
        {"COLOR", 54114},
        {"POINT_LIGHT", 30766},
        {"TRANSFORM_POSITION", 40698},
        {"TRANSFORM_OFFSET", 22322},
        {"TRANSFORM_SCALE", 28968},
        {"TRANSFORM_ROTATION", 43477},
        {"FAMILY_SET_PARENT", 27197},
    };
    // The builder tests below repeat these keys as literals, so a change in gfx_component_key
    // shows up here first, with the name attached.
    for (const auto& [name, key] : keys)
        EXPECT_EQ(gfx_component_key(name), key) << name;
}

TEST(GfxArena, TakesZeroedBytesBackToBackOnlyWhileTheyFit) {
    test_arena a(23);
    a.arena.used = 11; // 12 bytes free
    // With 11 of 23 bytes used, a 12-byte request fits exactly. The block is bytes 11..22, used
    // becomes 23, and the guard at index 23 stays 0xCC.
    u8* block = gfx_api_arena_alloc_12(&a.arena);
    ASSERT_EQ(block, a.bytes.data() + 11);
    EXPECT_TRUE(all_zero(block, 0, 12));
    EXPECT_EQ(a.arena.used, 23u);
    EXPECT_EQ(a.bytes[23], 0xCC);
    // Nothing is free now, so even a 4-byte request fails.
    EXPECT_EQ(gfx_api_arena_alloc_4(&a.arena), nullptr);

    test_arena b(23, 12); // 11 bytes free
    // One byte short: the failed request must leave used at 12, so the following 4-byte request
    // still lands at offset 12.
    EXPECT_EQ(gfx_api_arena_alloc_12(&b.arena), nullptr);
    EXPECT_EQ(b.arena.used, 12u);
    EXPECT_EQ(gfx_api_arena_alloc_4(&b.arena), b.bytes.data() + 12);

    // A request that would overflow 32 bits does not wrap round into the arena.
    gfx_api_arena huge{a.bytes.data(), 0xFFFFFFF0u, 0xFFFFFFFFu};
    // 0xFFFFFFF0 + 16 is 0x100000000, which wraps to 0 in 32 bits and would compare as fitting.
    // The allocator must refuse it and leave used unchanged.
    EXPECT_EQ(gfx_api_arena_alloc(&huge, 16), nullptr);
    EXPECT_EQ(huge.used, 0xFFFFFFF0u);
}

TEST(GfxBuilders, ArenaFreeComponentsTouchNoArena) {
    // A null base with zero capacity makes any allocation fail, so these builders can pass only by
    // not allocating.
    gfx_api_arena none{nullptr, 0, 0};
    const gfx_api table = gfx_api_make_table();
    struct case_builder {
        component_entry* (*build)(component_entry*, gfx_api_arena*);
        u16 key;
    };
    const case_builder cases[] = {{table.dummy_component, 14603},
                                  {table.dummy_component_2, 14603},
                                  {table.dummy_component_3, 14603},
                                  {table.dynamic, 3542}};
    for (const case_builder& c : cases) {
        component_entry entry;
        // Filling the entry with 0xEE forces each builder to write key, size and data itself.
        std::memset(&entry, 0xEE, sizeof(entry));
        EXPECT_EQ(c.build(&entry, &none), &entry);
        EXPECT_EQ(entry.component_key, c.key);
        EXPECT_EQ(entry.size, 0u);
        EXPECT_EQ(entry.data, nullptr);
    }
    EXPECT_EQ(none.used, 0u);
    // The three dummy variants share one key, yet they must be three distinct functions.
    EXPECT_NE((void*)table.dummy_component, (void*)table.dummy_component_2);
    EXPECT_NE((void*)table.dummy_component_2, (void*)table.dummy_component_3);
    EXPECT_NE((void*)table.dummy_component, (void*)table.dummy_component_3);
}

TEST(GfxBuilders, BlocksAsLaidOut) {
    test_arena a(512);
    const gfx_api t = gfx_api_make_table();
    component_entry e{};

    // Each call below takes a fresh block from the same arena, even though the entry is reused;
    // the sum of block sizes at the end checks this.
    ASSERT_EQ(t.debugobject_shape3(&e, &a.arena), &e);
    EXPECT_EQ(e.component_key, 49247);
    EXPECT_EQ(e.size, 4);
    EXPECT_EQ(read<u32>(e.data, 0), 3u);
    t.debugobject_shape7(&e, &a.arena);
    EXPECT_EQ(read<u32>(e.data, 0), 7u);

    t.model(&e, &a.arena, "model/dwarf.model");
    EXPECT_EQ(e.component_key, 16268);
    EXPECT_EQ(e.size, 8);
    EXPECT_EQ(read<u64>(e.data, 0), hash_of("model/dwarf.model"));

    const u8 colour[4] = {10, 20, 30, 255};
    t.color(&e, &a.arena, colour, 2);
    EXPECT_EQ(e.component_key, 54114);
    EXPECT_EQ(e.size, 5);
    EXPECT_EQ(std::memcmp(e.data, colour, 4), 0);
    EXPECT_EQ(read<u8>(e.data, 4), 2);

    // The arguments go in as (0x1234, 0x89ABCDEF, 0x5678), but the block stores the two u16 first,
    // at offsets 0 and 2, then the u32 at 4. Bytes 8..64 hold the bone name, zero-padded, and its
    // hash sits at 64.
    t.attach(&e, &a.arena, 0x1234, 0x89ABCDEFu, 0x5678, "hand_r");
    EXPECT_EQ(e.component_key, 43503);
    EXPECT_EQ(e.size, 72);
    EXPECT_EQ(read<u16>(e.data, 0), 0x1234);
    EXPECT_EQ(read<u16>(e.data, 2), 0x5678);
    EXPECT_EQ(read<u32>(e.data, 4), 0x89ABCDEFu);
    EXPECT_STREQ((const char*)e.data + 8, "hand_r");
    EXPECT_TRUE(all_zero(e.data, 8 + 6, 8 + 56));
    EXPECT_EQ(read<u64>(e.data, 64), hash_of("hand_r"));
    // A null name zeroes all 64 bytes from 8 to 72, the hash included.
    t.attach(&e, &a.arena, 1, 2, 3, nullptr);
    EXPECT_TRUE(all_zero(e.data, 8, 72));

    t.point_light(&e, &a.arena, 4.5f, 0.75f, "flicker_slow");
    EXPECT_EQ(e.component_key, 30766);
    EXPECT_EQ(e.size, 24);
    EXPECT_EQ(read<f32>(e.data, 0), 4.5f);
    EXPECT_EQ(read<f32>(e.data, 4), 0.75f);
    EXPECT_EQ(read<u64>(e.data, 8), hash_of("flicker_slow"));
    EXPECT_TRUE(all_zero(e.data, 16, 24));
    // Null and empty names both leave the hash field at 0, not at the hash of zero bytes.
    for (const char* none : {(const char*)nullptr, ""}) {
        t.point_light(&e, &a.arena, 1.0f, 1.0f, none);
        EXPECT_EQ(read<u64>(e.data, 8), 0u);
    }

    const f32 v[4] = {1.25f, -3.0f, 1e-3f, 0.5f};
    // The three vector builders share one signature and a 12-byte block, so one loop covers them.
    const std::pair<component_entry* (*)(component_entry*, gfx_api_arena*, const f32*), u16> vectors[] = {
        {t.transform_position, 40698}, {t.transform_offset, 22322}, {t.transform_scale, 28968}};
    for (const auto& [build, key] : vectors) {
        build(&e, &a.arena, v);
        EXPECT_EQ(e.component_key, key);
        EXPECT_EQ(e.size, 12);
        EXPECT_EQ(std::memcmp(e.data, v, 12), 0);
    }
    // After rotation the arena holds 4+4+8+5+72+72+3*24+3*12+16 = 289 bytes: point_light counts
    // three calls and attach counts two.
    t.transform_rotation(&e, &a.arena, v);
    EXPECT_EQ(e.component_key, 43477);
    EXPECT_EQ(e.size, 16);
    EXPECT_EQ(std::memcmp(e.data, v, 16), 0);
    // Packed back to back, without alignment.
    EXPECT_EQ(a.arena.used, 4u + 4 + 8 + 5 + 72 + 72 + 24 * 3 + 12 * 3 + 16);
}

TEST(GfxBuilders, Anim2dPlayRequest) {
    // Starting at used 3 puts the 96-byte block at offset 3, so every field below is read through
    // read<T>.
    test_arena a(200, 3); // an odd start: the block is unaligned
    const gfx_api t = gfx_api_make_table();
    component_entry e{};
    // With no clip name, bytes 8..72 stay zero. The f32 1.0 at offset 72 is written whether or not
    // a clip is given, and bytes 76..96 stay zero.
    t.anim2d(&e, &a.arena, "anim/dwarf", nullptr);
    EXPECT_EQ(e.component_key, 28357);
    EXPECT_EQ(e.size, 96);
    EXPECT_EQ(e.data, a.bytes.data() + 3);
    EXPECT_EQ(read<u64>(e.data, 0), hash_of("anim/dwarf"));
    EXPECT_TRUE(all_zero(e.data, 8, 72));
    EXPECT_EQ(read<f32>(e.data, 72), 1.0f);
    EXPECT_TRUE(all_zero(e.data, 76, 96));

    t.anim2d(&e, &a.arena, "anim/dwarf", "walk");
    hashed_name clip;
    hashed_name_init(&clip, "walk");
    // The clip field is compared byte for byte with a hashed_name built from the same text, so it
    // carries that record's name and hash together.
    EXPECT_EQ(std::memcmp((const u8*)e.data + 8, &clip, sizeof(clip)), 0);
    EXPECT_EQ(read<f32>(e.data, 72), 1.0f);
}

TEST(GfxBuilders, ABuilderOnAFullArenaReturnsNullAndAZeroEntry) {
    const gfx_api t = gfx_api_make_table();
    const f32 v[4] = {};
    const u8 colour[4] = {};
    struct case_build {
        const char* name;
        // Every case is wrapped to one signature that also takes the vector and colour inputs, so
        // one table drives builders with different parameters. Captureless lambdas convert to this
        // function pointer.
        component_entry* (*build)(const gfx_api&, component_entry*, gfx_api_arena*, const f32*, const u8*);
    };
    const case_build cases[] = {
        {"debugobject", [](const gfx_api& t, component_entry* e, gfx_api_arena* a, const f32*,
                           const u8*) { return t.debugobject_shape3(e, a); }},
        {"model", [](const gfx_api& t, component_entry* e, gfx_api_arena* a, const f32*,
                     const u8*) { return t.model(e, a, "m"); }},
        {"anim2d", [](const gfx_api& t, component_entry* e, gfx_api_arena* a, const f32*,
                      const u8*) { return t.anim2d(e, a, "s", "c"); }},
        {"attach", [](const gfx_api& t, component_entry* e, gfx_api_arena* a, const f32*,
                      const u8*) { return t.attach(e, a, 1, 2, 3, "b"); }},
        {"color", [](const gfx_api& t, component_entry* e, gfx_api_arena* a, const f32*,
                     const u8* c) { return t.color(e, a, c, 0); }},
        {"point_light", [](const gfx_api& t, component_entry* e, gfx_api_arena* a, const f32*,
                           const u8*) { return t.point_light(e, a, 1, 1, "f"); }},
        {"position", [](const gfx_api& t, component_entry* e, gfx_api_arena* a, const f32* v,
                        const u8*) { return t.transform_position(e, a, v); }},
        {"rotation", [](const gfx_api& t, component_entry* e, gfx_api_arena* a, const f32* v,
                        const u8*) { return t.transform_rotation(e, a, v); }},
    };
    for (const case_build& c : cases) {
        // Each case gets a fresh arena with 3 of 64 bytes free, less than the smallest block,
        // which is the 4-byte debugobject one.
        test_arena a(64, 61); // three bytes free: less than any block
        component_entry e;
        std::memset(&e, 0xEE, sizeof(e));
        EXPECT_EQ(c.build(t, &e, &a.arena, v, colour), nullptr) << c.name;
        const component_entry zero{};
        // On failure the builder returns null and zeroes the whole entry over its 0xEE fill, so no
        // stale data pointer or size is left behind; used stays at 61.
        EXPECT_EQ(std::memcmp(&e, &zero, sizeof(e)), 0) << c.name;
        EXPECT_EQ(a.arena.used, 61u) << c.name;
    }
}

} // namespace
