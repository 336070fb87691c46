// playfront's game-entity forwarders, looked up in playfront.so: arguments, records by value and
// returned records reach the game stand-in and come back exactly; a rebinding redirects the next call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "orfl/media/gamegfx/tests/playfront_test_env.h"
#include "standin/game/game_test_api.h"

namespace {

// Every test starts with the ozk, game and playfront libraries loaded, in that order. A failed
// load is a fatal failure in SetUp, so the test body never runs against a partial set.
class PlayfrontForwarders : public PlayfrontLoaderTest {
  protected:
    void SetUp() override {
        PlayfrontLoaderTest::SetUp();
        ASSERT_TRUE(load("ozk"));
        ASSERT_TRUE(load("game"));
        ASSERT_TRUE(load("playfront"));
    }
    template <typename F> F* forwarder(const char* name) {
        auto f = (F*)function("playfront", name);
        EXPECT_NE(f, nullptr) << name;
        EXPECT_NE((void*)f, function("game", name)) << name;
        return f;
    }
    template <typename F> F* game(const char* name) { return (F*)function("game", name); }
};

// This compares byte for byte, so NaN matches itself and -0.0 does not match 0.0; `==` would get
// both cases wrong.
bool same_bits(f64 a, f64 b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Each of the eleven arguments is checked against its own field, so a value that lands in a
// neighbouring slot or changes type along the way shows up as a mismatch.
TEST_F(PlayfrontForwarders, ElevenArgumentsWithDoublesAndStackArgumentsArriveUnchanged) {
    auto f = forwarder<faction_system_get_enemies_fn>("faction_system_get_enemies");
    ASSERT_NE(f, nullptr);
    const u64 filter[2] = {7, 9};
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    struct case_values {
        u16 entity;
        f64 radius;
        u32 faction;
        f64 min_strength;
        u64 mask;
        f32 weight;
        i32 limit;
        f64 max_distance;
        u64 out;
    };
    // The second row carries edge values, such as 0xFFFF in the u16, -0.0, NaN, the smallest
    // subnormal double, INT32_MIN and an all-ones u64. These expose truncation, sign extension or
    // any float conversion on the way through.
    const case_values cases[] = {
        {12, 1.5, 0xDEADBEEFu, -2.25, 0xFEDCBA9876543210ull, 0.1f, -7, 1e300, 0x0123456789ABCDEFull},
        {0xFFFF, -0.0, 0, nan, 0, -3.5f, std::numeric_limits<i32>::min(), 5e-324, ~0ull},
    };
    for (const case_values& c : cases) {
        void* system = (void*)0x5000;
        EXPECT_EQ(f(system, c.entity, c.radius, c.faction, c.min_strength, c.mask, c.weight, filter, c.limit,
                    c.max_distance, c.out),
                  11u);
        const game_enemies_call* got =
            game<standin_game_last_enemies_call_fn>("standin_game_last_enemies_call")();
        EXPECT_EQ(got->system, system);
        EXPECT_EQ(got->entity, c.entity);
        EXPECT_TRUE(same_bits(got->radius, c.radius));
        EXPECT_EQ(got->faction, c.faction);
        EXPECT_TRUE(same_bits(got->min_strength, c.min_strength));
        EXPECT_EQ(got->mask, c.mask);
        // The f32 weight is compared by bytes, like the doubles.
        EXPECT_EQ(std::memcmp(&got->weight, &c.weight, sizeof(f32)), 0);
        // Only the address is compared, because the forwarder must pass the filter pointer itself.
        EXPECT_EQ(got->filter, filter);
        EXPECT_EQ(got->limit, c.limit);
        EXPECT_TRUE(same_bits(got->max_distance, c.max_distance));
        EXPECT_EQ(got->out, c.out);
    }
}

TEST_F(PlayfrontForwarders, LargeRecordByValueArrivesEqualAndCalleeChangesStayThere) {
    auto f = forwarder<name_system_generate_name_external_fn>("name_system_generate_name_external");
    ASSERT_NE(f, nullptr);
    game_name_record name_template{};
    std::strcpy(name_template.name, "MOUNTAINHOME");
    name_template.key = 0xBEEF;
    const game_name_record before = name_template;
    const game_name_record parts[3] = {};
    const char* separator_text = " ";
    const void* separator[3] = {separator_text, nullptr, nullptr};
    char out[64] = {};
    EXPECT_EQ(f((void*)0x77, 4242u, name_template, parts, separator, 3, out, sizeof(out)), 12u);
    const game_name_call* got = game<standin_game_last_name_call_fn>("standin_game_last_name_call")();
    EXPECT_EQ(got->system, (void*)0x77);
    EXPECT_EQ(got->seed, 4242u);
    // The callee's copy of the record must equal the caller's record as it was before the call.
    EXPECT_EQ(std::memcmp(&got->name_template, &before, sizeof(before)), 0);
    EXPECT_EQ(got->parts, parts);
    EXPECT_EQ(got->separator, (const void*)separator);
    EXPECT_EQ(got->part_count, 3u);
    EXPECT_EQ(got->out, out);
    EXPECT_EQ(got->out_size, sizeof(out));
    EXPECT_STREQ(out, "MOUNTAINHOME");
    // The callee wrote over its copy; the caller's record is as it was.
    EXPECT_EQ(std::memcmp(&name_template, &before, sizeof(before)), 0);

    auto g = forwarder<add_se_with_objective_fn>("add_se_with_objective");
    ASSERT_NE(g, nullptr);
    // This record mixes a u64, a double, two u32s and text, so a layout or copy mistake in any
    // field changes the bytes compared below.
    game_objective_record objective{0x1122334455667788ull, 0.75, 3u, 0x80000001u, "find the vault"};
    const game_objective_record objective_before = objective;
    EXPECT_EQ(g((void*)0x99, objective, 0xABCDu), 3u);
    const game_objective_call* got_objective =
        game<standin_game_last_objective_call_fn>("standin_game_last_objective_call")();
    EXPECT_EQ(got_objective->system, (void*)0x99);
    EXPECT_EQ(std::memcmp(&got_objective->record, &objective_before, sizeof(objective)), 0);
    EXPECT_EQ(got_objective->flags, 0xABCDu);
    // The caller's record must also stay unchanged after the call.
    EXPECT_EQ(std::memcmp(&objective, &objective_before, sizeof(objective)), 0);
}

TEST_F(PlayfrontForwarders, SmallRecordByValueArrivesEqual) {
    auto f = forwarder<desire_system_set_desire_fn>("desire_system_set_desire");
    ASSERT_NE(f, nullptr);
    game_desire_value value{513, 0x8001, -1.25f};
    f((void*)0x31, 77, value);
    const game_desire_call* got = game<standin_game_last_desire_call_fn>("standin_game_last_desire_call")();
    EXPECT_EQ(got->system, (void*)0x31);
    EXPECT_EQ(got->entity, 77);
    EXPECT_EQ(got->value.desire, 513);
    EXPECT_EQ(got->value.flags, 0x8001);
    EXPECT_EQ(got->value.weight, -1.25f);
    // After the call the caller's own value keeps its weight.
    EXPECT_EQ(value.weight, -1.25f);
}

TEST_F(PlayfrontForwarders, ReturnedRecordsComeBackEqual) {
    // Register pair, vector registers, and a hidden result pointer.
    auto state = forwarder<desire_system_get_state_fn>("desire_system_get_state");
    ASSERT_NE(state, nullptr);
    const game_desire_state s = state(nullptr, 8);
    EXPECT_EQ(s.entity, 24u);
    EXPECT_EQ(s.urgency, 4.0);

    auto frame = forwarder<game_animation_system_get_framedata_fn>("game_animation_system_get_framedata");
    ASSERT_NE(frame, nullptr);
    const game_framedata d = frame(nullptr, 6);
    EXPECT_EQ(d.time, 1.5f);
    EXPECT_EQ(d.speed, 1.5f);
    EXPECT_EQ(d.frame, 13u);

    auto vault = forwarder<vault_system_get_status_fn>("vault_system_get_status");
    ASSERT_NE(vault, nullptr);
    const game_vault_status v = vault(nullptr);
    EXPECT_EQ(v.coins, 123456789012345ull);
    EXPECT_EQ(v.capacity, 42u);
    EXPECT_EQ(v.interest, 0.125);
    EXPECT_EQ(v.vaults, 7u);
    EXPECT_EQ(v.locked, 0xA5A5A5A5u);
}

TEST_F(PlayfrontForwarders, NextCallAfterRebindingReachesTheOtherLibrary) {
    ASSERT_TRUE(load("pf_game_second"));
    auto f = forwarder<faction_system_get_faction_entity_for_entity_fn>(
        "faction_system_get_faction_entity_for_entity");
    // This call makes playfront's game-entity forwarders point at the functions of the library it
    // is given.
    auto rebind = (void (*)(shared_shared*))function("playfront", "initialize_pointers_game_entity");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(rebind, nullptr);
    EXPECT_EQ(f(nullptr, 5), 6); // the game stand-in answers entity + 1
    // The same forwarder pointer `f` now answers 7, so the target is looked up on each call rather
    // than fixed when the symbol was resolved.
    rebind(library("pf_game_second"));
    EXPECT_EQ(f(nullptr, 5), 7); // the second library answers entity + 2
    // Rebinding to game restores the first answer, so the switch works in both directions.
    rebind(library("game"));
    EXPECT_EQ(f(nullptr, 5), 6);
}

} // namespace
