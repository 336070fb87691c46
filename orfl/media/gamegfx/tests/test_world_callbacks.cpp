// The world callbacks: the property pass of a query list, the UI input passes, the screen-space
// providers, block positions, the paperdoll spawn commands and the family ring walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "orfl/media/gamegfx/tests/world_test_env.h"
#include "orfl/media/gamegfx/world_callbacks.h"

namespace {

// A compiled query as the entity module hands it over: u8 term count at 8, terms from 12.
struct query_bytes {
    // Twelve header bytes, then room for eight terms of eight bytes each. A term's kind byte sits
    // at its start and its u32 hash four bytes later; all other bytes stay zero.
    u8 bytes[12 + 8 * 8] = {};
    query_bytes(std::initializer_list<std::pair<u8, u32>> terms) {
        bytes[8] = (u8)terms.size();
        u32 i = 0;
        for (const auto& [kind, hash] : terms) {
            bytes[12 + 8 * i] = kind;
            // memcpy writes the hash in host byte order at an offset that may be unaligned for a
            // u32. For example, the second term (i = 1) puts its kind at byte 20 and its hash at
            // bytes 24 to 27.
            std::memcpy(&bytes[12 + 8 * i + 4], &hash, 4);
            ++i;
        }
    }
};

// Used only as a term hash that the table below expects to turn a pass into its _ENUMERATE form.
constexpr u32 ENUMERATE = 0x58050E35u;

TEST(QueryPassTag, PicksThePassFromTheFunctionCallsOfAllQueries) {
    const u32 game = core_name_hash("GAME");
    // Pins the hash value so that any change to core_name_hash fails here before it shows up as
    // odd tags in the rows.
    ASSERT_EQ(game, 107654u);
    struct row {
        std::vector<query_bytes> queries;
        const char* expected;
    };
    // The tag comes from the calls of all queries together. GAME_CTX in one query and ENABLE in
    // another give GAME_SET_ENABLED, and adding ENUMERATE gives GAME_ENUMERATE. Without GAME_CTX
    // the PER_FRAME family is chosen, and calls the rows do not list fall back to GAME.
    const std::vector<row> rows = {
        {{query_bytes({{1, core_name_hash("GAME_CTX")}}), query_bytes({{1, core_name_hash("ENABLE")}})},
         "GAME_SET_ENABLED"},
        {{query_bytes({{1, core_name_hash("GAME_CTX")}}),
          query_bytes({{1, core_name_hash("ENABLE")}, {1, ENUMERATE}})},
         "GAME_ENUMERATE"},
        // A term of another kind names no call.
        {{query_bytes({{2, game}})}, "PER_FRAME"},
        {{query_bytes({{2, game}, {1, 0x3AFAF1E5u}})}, "PER_FRAME_SET_ENABLED"},
        {{query_bytes({{1, ENUMERATE}})}, "PER_FRAME_ENUMERATE"},
        {{query_bytes({{1, core_name_hash("MOUNTAINHOME")}})}, "GAME"},
        {{query_bytes({{1, 0x1EBB9B16u}})}, "GAME"},
        {{query_bytes({{1, core_name_hash("GAME_CTX_MAYBE")}, {1, 12345}})}, "GAME"},
        {{query_bytes({})}, "PER_FRAME"},
    };
    for (const row& r : rows) {
        std::vector<const void*> pointers;
        for (const auto& q : r.queries)
            pointers.push_back(q.bytes);
        // The first argument is null in every row, so the pass tag is worked out from the query
        // bytes alone.
        EXPECT_STREQ(media_query_pass_tag(nullptr, pointers.data(), pointers.size()), r.expected);
    }
    // No queries at all gives no tag, while one query with zero terms still gives PER_FRAME.
    EXPECT_EQ(media_query_pass_tag(nullptr, nullptr, 0), nullptr);
}

struct input_call {
    input_component_system* system;
    const u8* args[4];
    const void* actions;
    u8 pass;
};
std::vector<input_call> g_input_calls;
// Replaces the UI module's process-input hook. It returns 1 only on pass 1, so the tests can tell
// whether the pass callbacks forward that result.
u8 record_input(input_component_system* system, const u8* a, const u8* b, const u8* c, const u8* d,
                const void* actions, u8 pass) {
    g_input_calls.push_back({system, {a, b, c, d}, actions, pass});
    return pass == 1 ? 1 : 0;
}

TEST(UiInputPasses, HandAllFiveInputsOnWithTheirPass) {
    // The hook lives in the global g_ui_api, so the test puts the old one back at its end.
    const auto saved = g_ui_api.input_component_system_process_input;
    g_ui_api.input_component_system_process_input = record_input;
    g_input_calls.clear();
    u8 system, m1, key, m2, mouse;
    media_action_list actions{};
    EXPECT_EQ(media_ui_input_first_pass(&system, &m1, &key, &m2, &mouse, &actions), 0);
    // Null inputs must reach the hook as null; the second pass does not fill them in.
    EXPECT_EQ(media_ui_input_second_pass(&system, nullptr, &key, nullptr, nullptr, &actions), 1);
    ASSERT_EQ(g_input_calls.size(), 2u);
    EXPECT_EQ(g_input_calls[0].system, (input_component_system*)&system);
    EXPECT_EQ(g_input_calls[0].args[0], &m1);
    EXPECT_EQ(g_input_calls[0].args[1], &key);
    EXPECT_EQ(g_input_calls[0].args[2], &m2);
    EXPECT_EQ(g_input_calls[0].args[3], &mouse);
    EXPECT_EQ(g_input_calls[0].actions, &actions);
    EXPECT_EQ(g_input_calls[0].pass, 0);
    EXPECT_EQ(g_input_calls[1].args[0], nullptr);
    EXPECT_EQ(g_input_calls[1].args[1], &key);
    EXPECT_EQ(g_input_calls[1].pass, 1);
    g_ui_api.input_component_system_process_input = saved;
}

class WorldCallbacks : public WorldTest {
  protected:
    // A UI entity whose property context is `context`.
    u16 ui_with_context(const property_value& context) {
        // A component key is the low 16 bits of the name hash.
        const u16 key = (u16)(core_name_hash("PROPERTY_CTX") & 0xFFFF);
        // The entry points at the caller's context value, so that value must outlive the create
        // call.
        component_entry e{key, 16, 0, (void*)&context};
        entity_create_record record{};
        record.entries = &e;
        record.entry_count = 1;
        // Creates one entity in the UI manager from a record that holds just the context
        // component.
        return g_entity_api.entity_entity_manager_create_entity(ui_, &record, 1, 0);
    }
    void set_values(u16 entity, std::vector<std::pair<const char*, property_value>> values) {
        for (auto& [name, value] : values) {
            // Key-value keys use name_hash, not the 16-bit component key. Each value is set in its
            // own call, one entity at a time.
            const u64 key = name_hash(name);
            g_entity_api.key_value_component_system_set_values((key_value_component_system*)&ui_key_values_,
                                                               entity, &key, &value, 0, 1);
        }
    }
    void tag_overworld(u16 gfx) {
        hashed_name tag{};
        // The tag carries both the text and its hash.
        std::strcpy(tag.name, "CURRENTLY_IN_OVERWORLD");
        tag.hash = name_hash("CURRENTLY_IN_OVERWORLD");
        g_entity_api.tag_component_system_tag_entities((tag_component_system*)&tags_, &tag, &gfx, 1);
    }
};

TEST_F(WorldCallbacks, ContextPositionIsTheMappedEntitysTranslation) {
    const u16 gfx = make(gfx_);
    game_by_gfx_[gfx] = 77;
    doubles().place(gfx, 3.5f, -2.0f, 8.25f);
    const u16 ui = ui_with_context(entity_value(19494, gfx));
    f32 out[3] = {-1, -1, -1};
    // False means a position was found. The output is the translation of the gfx entity that the
    // context names, which must also map to a game entity (77 here).
    EXPECT_FALSE(ui_entity_ctx_to_pos(&links_, ui, out));
    EXPECT_EQ(out[0], 3.5f);
    EXPECT_EQ(out[1], -2.0f);
    EXPECT_EQ(out[2], 8.25f);
}

TEST_F(WorldCallbacks, ContextPositionIsMissingWithoutAMappedPresentationEntity) {
    const u16 gfx = make(gfx_);
    doubles().place(gfx, 3.5f, 1.0f, 1.0f);
    const property_value contexts[] = {
        entity_value(19494, gfx),   // exists, but no game entity
        property_value{},           // no context
        entity_value(252, gfx),     // a UI entity
        u64_value(gfx),             // not an entity
        entity_value(19494, 0xFFFF) // beyond the id maps
    };
    for (const property_value& context : contexts) {
        const u16 ui = ui_with_context(context);
        f32 out[3] = {-1, -1, -1};
        // Every case reports a missing position and leaves the output as it was (-1).
        EXPECT_TRUE(ui_entity_ctx_to_pos(&links_, ui, out)) << context.type << " " << context.payload;
        EXPECT_EQ(out[0], -1.0f);
        EXPECT_EQ(out[1], -1.0f);
        EXPECT_EQ(out[2], -1.0f);
    }
}

TEST_F(WorldCallbacks, KeyValuePositionAddsThePresentOffsets) {
    const u16 bare = make(ui_);
    f32 out[3] = {9, 9, 9};
    // With no key values at all the call still succeeds and writes zeros.
    EXPECT_FALSE(ui_entity_kvs_to_pos(&links_, bare, out));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);

    const u16 placed = make(ui_);
    set_values(placed, {{"SPAWN_POS_X", f32_value(10.0f)},
                        {"SPAWN_POS_Y", u64_value(20)},
                        {"SPAWN_POS_Z", f32_value(0.5f)},
                        {"OFFSET_X", f32_value(-0.25f)},
                        {"OFFSET_Z", value_of(PROPERTY_FIXED32, 0, 0x18000)}});
    // Each present offset is added to its spawn value and a u64 value is converted to float. X is
    // 10 - 0.25 = 9.75 and Y is 20 with no offset. Z is 0.5 + 0x18000 / 65536 = 0.5 + 1.5 = 2.
    EXPECT_FALSE(ui_entity_kvs_to_pos(&links_, placed, out));
    EXPECT_EQ(out[0], 9.75f);
    EXPECT_EQ(out[1], 20.0f);
    EXPECT_EQ(out[2], 2.0f);
}

TEST_F(WorldCallbacks, ViewIndexFollowsTheOverworldTagOrKeyValue) {
    const u16 inside = make(gfx_);
    const u16 outside = make(gfx_);
    tag_overworld(inside);
    // Only a context of entity type 19494 whose entity carries the overworld tag gives view 1. The
    // same tagged entity under type 252 gives 0, and so does an entity with no context.
    EXPECT_EQ(ui_entity_view_index(&links_, ui_with_context(entity_value(19494, inside))), 1u);
    EXPECT_EQ(ui_entity_view_index(&links_, ui_with_context(entity_value(19494, outside))), 0u);
    EXPECT_EQ(ui_entity_view_index(&links_, ui_with_context(entity_value(252, inside))), 0u);
    EXPECT_EQ(ui_entity_view_index(&links_, make(ui_)), 0u);

    const u16 a = make(ui_), b = make(ui_), c = make(ui_), d = make(ui_);
    set_values(a, {{"CURRENTLY_IN_OVERWORLD", value_of(PROPERTY_BOOL, 0, 1)}});
    set_values(b, {{"CURRENTLY_IN_OVERWORLD", value_of(PROPERTY_BOOL, 0, 0)}});
    set_values(c, {{"CURRENTLY_IN_OVERWORLD", u64_value(1)}});
    // The key-value form gives 1 only for a bool that is true. A u64 of 1 and a missing value both
    // give 0.
    EXPECT_EQ(ui_entity_view_index_key_value(&links_, a), 1u);
    EXPECT_EQ(ui_entity_view_index_key_value(&links_, b), 0u);
    EXPECT_EQ(ui_entity_view_index_key_value(&links_, c), 0u);
    EXPECT_EQ(ui_entity_view_index_key_value(&links_, d), 0u);
}

TEST_F(WorldCallbacks, BlockPositionsOfEntitiesOnTheMap) {
    u32 block_words[4] = {};
    map_.blocks = block_words;
    map_.width = 64;
    map_.height = 48;
    struct row {
        f32 x, y;
        u32 block_x, block_y;
    };
    // The rows fit blocks of 16 units: 31.9 lands in block 1 and 63.99 in block 3. Negative, NaN
    // and edge values such as x = 64 on a width of 64 fall outside the map and give ~0u.
    const row rows[] = {
        {31.9f, 16.0f, 1, 1},  {0.0f, 0.0f, 0, 0},    {63.99f, 47.5f, 3, 2}, {-0.1f, 5.0f, ~0u, 0},
        {64.0f, 5.0f, ~0u, 0}, {5.0f, 48.0f, ~0u, 0}, {NAN, 5.0f, ~0u, 0},
    };
    std::vector<u16> ids;
    for (const row& r : rows) {
        ids.push_back(make(gfx_));
        doubles().place(ids.back(), r.x, r.y, 0.0f);
    }
    // Filled with 7 so the test can tell which outputs were left untouched.
    std::vector<u32> bx(ids.size(), 7), by(ids.size(), 7);
    media_block_cull_positions(&links_, ids.data(), bx.data(), by.data(), ids.size());
    for (u64 i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(bx[i], rows[i].block_x) << i;
        // Block y only comes with a real block x.
        EXPECT_EQ(by[i], rows[i].block_x != ~0u ? rows[i].block_y : 7u) << i;
    }
}

TEST_F(WorldCallbacks, BlockPositionsLeaveOutLightsWithoutModelsOverworldAndDisabledEntities) {
    u32 block_words[4] = {};
    map_.blocks = block_words;
    map_.width = 64;
    map_.height = 64;
    const u16 light_only = make(gfx_), model_and_light = make(gfx_), overworld = make(gfx_), off = make(gfx_),
              bare = make(gfx_);
    for (u16 id : {light_only, model_and_light, overworld, off, bare})
        doubles().place(id, 20.0f, 40.0f, 0.0f);
    // A light without a model is left out, while a model with a light, or neither, is placed by
    // its position: (20, 40) gives block (1, 2).
    doubles().without_model[light_only] = 1;
    doubles().with_light[light_only] = 1;
    doubles().with_light[model_and_light] = 1;
    doubles().without_model[bare] = 1; // neither model nor light: placed by position
    tag_overworld(overworld);
    const u8 zero = 0;
    g_entity_api.entity_entity_manager_enable_entities(gfx_, &off, 1, 0, &zero);
    // The disable is committed so that it takes effect before the pass runs.
    g_entity_api.entity_entity_manager_commit_pending(gfx_, 0);

    const u16 ids[] = {light_only, model_and_light, overworld, off, bare};
    u32 bx[5], by[5];
    media_block_cull_positions(&links_, ids, bx, by, 5);
    EXPECT_EQ(bx[0], ~0u);
    EXPECT_EQ(bx[1], 1u);
    EXPECT_EQ(by[1], 2u);
    EXPECT_EQ(bx[2], ~0u);
    EXPECT_EQ(bx[3], ~0u);
    EXPECT_EQ(bx[4], 1u);
}

// map_.blocks is never set here. Every entity gets no block x, and block y keeps its old value.
TEST_F(WorldCallbacks, BlockPositionsBeforeTheFirstMapAreAllNone) {
    const u16 id = make(gfx_);
    doubles().place(id, 1.0f, 1.0f, 0.0f);
    map_.width = 64;
    map_.height = 64;
    u32 bx = 5, by = 5;
    media_block_cull_positions(&links_, &id, &bx, &by, 1);
    EXPECT_EQ(bx, ~0u);
    EXPECT_EQ(by, 5u);
}

std::vector<u8> paperdoll_block(const std::vector<std::string>& texts) {
    // The block is a u64 text count in host order followed by the NUL-terminated texts back to
    // back. For example {"a", "bc"} takes 8 + 2 + 3 = 13 bytes.
    std::vector<u8> block(8);
    const u64 n = texts.size();
    std::memcpy(block.data(), &n, 8);
    for (const auto& t : texts)
        block.insert(block.end(), t.c_str(), t.c_str() + t.size() + 1);
    return block;
}

TEST_F(WorldCallbacks, PaperdollRunsEveryTextOfEachEntityUnderIt) {
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i)
        many.push_back("model:part_" + std::to_string(i));
    const std::vector<u8> none = paperdoll_block({});
    const std::vector<u8> two = paperdoll_block({"model:head", "color:3"});
    const std::vector<u8> all = paperdoll_block(many);
    const void* blocks[] = {none.data(), two.data(), all.data()};
    const u16 ids[] = {11, 12, 13};
    // One run is expected per entity with the entity id as its root, even when its block has no
    // texts. The 200-text block checks that reading goes on to the last text.
    paperdoll_spawn_commands(&links_, ids, blocks, 3);
    const auto& runs = doubles().runs;
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].root, 11);
    EXPECT_TRUE(runs[0].texts.empty());
    EXPECT_EQ(runs[1].root, 12);
    EXPECT_EQ(runs[1].texts, (std::vector<std::string>{"model:head", "color:3"}));
    EXPECT_EQ(runs[2].root, 13);
    EXPECT_EQ(runs[2].texts, many);
}

TEST(FamilyChildren, WalksTheRingOnceAndStopsOnBrokenRows) {
    // Rows are indexed by u16 id. Zeroed rows have no first child and a next of 0.
    std::vector<family_info> rows(65536);
    // Parent 1 with the ring 5 -> 9 -> 7 -> 5.
    rows[1].first_child = 5;
    rows[5].next = 9;
    rows[9].next = 7;
    rows[7].next = 5;
    small_vector<u16, 1024> out;
    small_vector_init(&out);
    // The walk follows next from the first child and succeeds once it comes back to that child,
    // giving 5, 9, 7 without repeating 5.
    EXPECT_TRUE(media_family_children(rows.data(), 1, &out));
    ASSERT_EQ(small_vector_size(&out), 3u);
    EXPECT_EQ(small_vector_data(&out)[0], 5);
    EXPECT_EQ(small_vector_data(&out)[1], 9);
    EXPECT_EQ(small_vector_data(&out)[2], 7);

    // The output is cleared before each walk, so each size counts one walk only.
    small_vector_resize(&out, 0);
    // A parent with first_child 0 succeeds with no children.
    EXPECT_TRUE(media_family_children(rows.data(), 2, &out));
    EXPECT_EQ(small_vector_size(&out), 0u);

    // A loop that never comes back to the first child: the walk ends after the capacity.
    rows[3].first_child = 20;
    rows[20].next = 21;
    rows[21].next = 22;
    rows[22].next = 21;
    small_vector_resize(&out, 0);
    // 21 and 22 loop forever without reaching 20. The walk fails after 65535 entries.
    EXPECT_FALSE(media_family_children(rows.data(), 3, &out));
    EXPECT_EQ(small_vector_size(&out), 65535u);

    // A chain that ends in 0.
    rows[4].first_child = 30;
    rows[30].next = 31;
    small_vector_resize(&out, 0);
    // A next of 0 ends the chain early and fails, keeping the two children it found (30 and 31).
    EXPECT_FALSE(media_family_children(rows.data(), 4, &out));
    EXPECT_EQ(small_vector_size(&out), 2u);
    small_vector_destroy(&out);
}

} // namespace
