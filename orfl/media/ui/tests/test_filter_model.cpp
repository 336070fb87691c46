// The inventory filter list model over the entity stand-in's classification, modifier, filter and
// property systems: rows and states, collapsing, panels retired and reopened, despawn, and the
// "filter_set" request of a paste as it arrives on the core bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/core.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "orfl/media/ui/filter_model.h"

namespace {

using namespace chain_test;

// Message id the fixture's mailbox subscribes to; take_requests keeps only bus messages carrying
// this id and ignores every other message in the batch.
constexpr u32 GAME_REQUEST = 0xC1FA0001u;
// Stored as game_.request_target; a rebuild copies it into model_->gamestate_word, and
// expected_request expects it at byte 8 of every posted request.
constexpr u64 GAMESTATE_WORD = 0x1122334455667788ull;

// A flattened copy of one row so whole lists compare with the defaulted ==. In the expected tables
// kind 0 is a classification row and kind 1 a modifier leaf; state 0 is blocked, 1 allowed, and 2
// a classification whose leaves are mixed.
struct row_view {
    std::string name;
    u8 kind, state, minimized;
    bool operator==(const row_view&) const = default;
};

class FilterModel : public StandinProperty {
  public:
    static void SetUpTestSuite() {
        StandinProperty::SetUpTestSuite();
        auto f = [](const char* name) { return shared_shared_load_function(library_, name); };
        define_ = (standin_entity_modifier_define_fn*)f("standin_entity_modifier_define");
        classify_ = (standin_entity_classification_add_fn*)f("standin_entity_classification_add");
        filter_create_ = (void (*)(const void*, entity_component_system*))f("filter_system_create");
        filter_destroy_ = (void (*)(entity_component_system*))f("filter_system_destroy");
        filter_toggle_ =
            (void (*)(entity_component_system*, u16, const hashed_name*))f("filter_system_toggle_filter");
        // Only the toggle pointer is checked; an ASSERT in this static void function returns from
        // it without aborting the suite.
        ASSERT_NE(filter_toggle_, nullptr);
    }

  protected:
    // The core context and g_core come first so the bus exists before the mailbox subscribes; the
    // model is initialised last because it reads state_, which is filled just before.
    void SetUp() override {
        StandinProperty::SetUp();
        core_context_init(&core_);
        g_core = &core_;
        box_ = message_bus_get_mailbox(&core_.bus);
        bus_message wanted{};
        wanted.message_id = GAME_REQUEST;
        // Matching by id alone, so any message posted with GAME_REQUEST lands in this mailbox
        // whatever its payload.
        mailbox_subscribe(box_, &wanted, BUS_MATCH_ID);

        g_entity_api.property_component_system_create(nullptr, &gfx_property_);
        g_entity_api.classification_component_system_create(nullptr, &classifications_);
        g_entity_api.modifier_system_create(nullptr, &modifiers_);
        filter_create_(nullptr, &filters_);
        const entity_manager_config config{};
        ui_manager_ = g_entity_api.entity_entity_manager_create(&config);

        // Classification order fixes row order: Food, Tools, Empty, each followed by its modifiers
        // in definition order. Empty gets no modifiers, so it stays a row without leaves.
        classify("Food");
        classify("Tools");
        classify("Empty");
        modifier("bread", "Food");
        modifier("meat", "Food");
        modifier("fish", "Food");
        modifier("hammer", "Tools");

        // Panel 14 shows game entity 7 directly, panel 15 game entity 8 through GFX entity 3;
        // panel 16 resolves to nothing.
        context(ps(), 14, ENTITY_WORLD_GAME, 7);
        // Panel 15 reaches game entity 8 only through the GFX property system, so its rows and
        // requests carry entity 8, not 3.
        context(ps(), 15, ENTITY_WORLD_GFX, 3);
        context(gfx(), 3, ENTITY_WORLD_GAME, 8);

        // Only the classification, modifier and filter systems are given; the last two slots stay
        // null.
        world_ = {&classifications_, &modifiers_, &filters_, nullptr, nullptr};
        game_.entity_world = &world_;
        game_.request_target = GAMESTATE_WORD;
        // filter_set sits second so the tests can check the model looks it up by hash rather than
        // taking the first command; lowering command_count to 1 hides it.
        commands_[0].name = "order_mine";
        commands_[0].name_hash = hash_of("order_mine");
        commands_[1].name = "filter_set";
        commands_[1].name_hash = hash_of("filter_set");
        database_.commands = commands_;
        database_.command_count = 2;

        // calloc zeroes every media_state field the fixture does not set; it is released with free
        // in TearDown to match.
        state_ = (media_state*)std::calloc(1, sizeof(media_state));
        state_->ui_property = ps();
        state_->property = gfx();
        state_->ui_manager = ui_manager_;
        state_->game_database = &database_;
        model_ = &state_->filter_model;
        filter_ui_model_init(model_, state_);
    }
    // Teardown runs roughly in reverse of SetUp: the model is destroyed before state_ is freed
    // because it lives inside state_, and any requests a test left on the bus are drained and
    // freed with sys_free.
    void TearDown() override {
        filter_ui_model_destroy(model_);
        std::free(state_);
        for (game_request_record* r : take_requests())
            sys_free(r);
        g_entity_api.entity_entity_manager_destroy(ui_manager_);
        filter_destroy_(&filters_);
        g_entity_api.modifier_system_destroy(&modifiers_);
        g_entity_api.classification_component_system_destroy(&classifications_);
        g_entity_api.property_component_system_destroy(&gfx_property_);
        core_context_destroy(&core_);
        g_core = nullptr;
        StandinProperty::TearDown();
    }

    property_component_system* gfx() { return (property_component_system*)&gfx_property_; }
    void classify(const char* name) { classify_(&classifications_, name, 1); }
    void modifier(const char* name, const char* classification) {
        const u64 c = hash_of(classification);
        // Each modifier belongs to exactly one classification, given by its hash.
        const standin_modifier_definition d{name, 0, &c, 1, nullptr, nullptr};
        define_(&modifiers_, &d);
    }
    // Sets an entity's context property to an entity reference: the world travels in type_hash and
    // the referenced id in payload.
    void context(property_component_system* system, u16 entity, u32 world, u16 id) {
        property_value v{};
        v.type = PROPERTY_ENTITY;
        v.count = 1;
        v.type_hash = world;
        v.payload = id;
        hooks_.set_context(system, entity, &v);
    }
    // Toggles the game's filter for one modifier on one game entity; the tests call it once per
    // name, which shows that leaf as blocked (state 0) after the next rebuild.
    void block(u16 game_entity, const char* modifier_name) {
        hashed_name tag{};
        std::strcpy(tag.name, modifier_name);
        tag.hash = hash_of(modifier_name);
        filter_toggle_(&filters_, game_entity, &tag);
    }
    void rebuild() { filter_ui_model_rebuild(model_, &game_); }
    // The rows filter_ui_get_list hands out for the panel.
    std::vector<filter_row*> list(u16 panel) {
        // filter_ui_get_list reports its rows as a typed pointer; the type and type_hash are
        // checked on every call, empty lists included.
        property_value v{};
        filter_ui_get_list(model_, panel, &v);
        EXPECT_EQ(v.type, PROPERTY_TYPED_POINTER);
        EXPECT_EQ(v.type_hash, 0x4A1324DCu);
        // With one row the payload is the row pointer itself; with more it points at an array of
        // count row pointers.
        if (v.count == 0) return {};
        if (v.count == 1) return {(filter_row*)(uintptr_t)v.payload};
        filter_row* const* p = (filter_row* const*)(uintptr_t)v.payload;
        return std::vector<filter_row*>(p, p + v.count);
    }
    std::vector<row_view> view(u16 panel) {
        std::vector<row_view> out;
        for (const filter_row* r : list(panel))
            out.push_back({r->tag.name, r->kind, r->state, r->minimized});
        return out;
    }
    // Only the minimized flags, which the collapsing tests compare; a fresh rebuild leaves every
    // row at 1.
    std::vector<u8> collapsed(u16 panel) {
        std::vector<u8> out;
        for (const filter_row* r : list(panel))
            out.push_back(r->minimized);
        return out;
    }
    // Polls everything queued on the mailbox. Each request message's first 8 payload bytes hold
    // the address of a game_request_record, which the caller then owns and must free with
    // sys_free.
    std::vector<game_request_record*> take_requests() {
        core_array<bus_message> batch{};
        mailbox_poll(box_, &batch);
        std::vector<game_request_record*> out;
        for (u32 i = 0; i < batch.count; ++i) {
            if (batch.data[i].message_id != GAME_REQUEST) continue;
            u64 address;
            // memcpy reads the address without assuming the payload bytes are aligned for a u64.
            std::memcpy(&address, batch.data[i].payload, 8);
            out.push_back((game_request_record*)(uintptr_t)address);
        }
        array_free(&batch);
        return out;
    }

    static inline standin_entity_modifier_define_fn* define_ = nullptr;
    static inline standin_entity_classification_add_fn* classify_ = nullptr;
    static inline void (*filter_create_)(const void*, entity_component_system*) = nullptr;
    static inline void (*filter_destroy_)(entity_component_system*) = nullptr;
    static inline void (*filter_toggle_)(entity_component_system*, u16, const hashed_name*) = nullptr;

    core_context core_{};
    mailbox* box_ = nullptr;
    entity_component_system gfx_property_{}, classifications_{}, modifiers_{}, filters_{};
    entity_manager* ui_manager_ = nullptr;
    game_entity_world world_{};
    game_state_record game_{};
    game_command_record commands_[2]{};
    game_database database_{};
    media_state* state_ = nullptr;
    filter_ui_model* model_ = nullptr;
};

// The tests ask for a panel's list before rebuilding, as here, and only the rebuild fills it with
// rows.
TEST_F(FilterModel, APanelListsEveryClassificationWithItsModifiers) {
    EXPECT_TRUE(view(14).empty()); // before the first rebuild
    block(7, "meat");
    rebuild();
    const std::vector<row_view> expected = {
        {"Food", 0, 2, 1},  {"bread", 1, 1, 1},  {"meat", 1, 0, 1},  {"fish", 1, 1, 1},
        {"Tools", 0, 1, 1}, {"hammer", 1, 1, 1}, {"Empty", 0, 0, 1}, // no leaves: none allowed
    };
    // Food is 2 because only meat is blocked, Tools is 1 because hammer is allowed, and every row
    // starts minimized.
    EXPECT_EQ(view(14), expected);
    // The rows handed out belong to the panel's instance, the first and only active one.
    for (filter_row* r : list(14))
        EXPECT_EQ(r->owner_instance, model_->active_instances.data[0]);
    EXPECT_EQ(model_->gamestate_word, GAMESTATE_WORD);
    EXPECT_EQ(model_->filter_set_command, &commands_[1]);
    // A panel whose context is no game entity shows an empty list.
    EXPECT_TRUE(view(16).empty());
    rebuild();
    EXPECT_TRUE(view(16).empty());
}

TEST_F(FilterModel, CategoryStatesFollowTheLeavesOfTheGame) {
    struct row {
        std::vector<const char*> blocked;
        u8 food;
    };
    // Each case gets a fresh game entity and panel (21/121 up to 24/124), so blocks from earlier
    // cases never add up. Food reads 1 with nothing blocked, 2 with one or two blocked, and 0 with
    // all three blocked.
    const row cases[] = {{{}, 1}, {{"fish"}, 2}, {{"bread", "fish"}, 2}, {{"bread", "meat", "fish"}, 0}};
    u16 entity = 20;
    for (const row& c : cases) {
        ++entity;
        const u16 panel = (u16)(100 + entity);
        context(ps(), panel, ENTITY_WORLD_GAME, entity);
        for (const char* name : c.blocked)
            block(entity, name);
        list(panel);
        rebuild();
        // view(panel)[0] is the Food row; the blocked count in the message identifies a failing
        // case.
        EXPECT_EQ(view(panel)[0].state, c.food) << c.blocked.size();
    }
}

// Stones is classified after Empty, so its row comes at index 7 and its 300 leaves follow in
// definition order: 7 + 1 + 300 = 308 rows.
TEST_F(FilterModel, ManyModifiersOfOneClassificationAllBecomeLeaves) {
    classify("Stones");
    std::vector<std::string> names;
    for (u32 i = 0; i < 300; ++i)
        names.push_back("stone_" + std::to_string(i));
    for (const std::string& n : names)
        modifier(n.c_str(), "Stones");
    list(14);
    rebuild();
    const std::vector<row_view> rows = view(14);
    ASSERT_EQ(rows.size(), 7u + 1 + 300);
    EXPECT_EQ(rows[7].name, "Stones");
    EXPECT_EQ(rows[8].name, "stone_0");
    EXPECT_EQ(rows[307].name, "stone_299");
}

// Toggling a row flips its flag and the flags of the leaf rows after it up to the next
// classification. For {2, 0}: toggling meat flips meat and fish to 0; toggling Food then flips
// Food, bread, meat, fish to 0, 0, 1, 1, which gives the expected list.
TEST_F(FilterModel, TogglingFlipsTheRowAndTheLeavesAfterIt) {
    // Rows: Food bread meat fish Tools hammer Empty.
    struct row {
        std::vector<u32> toggled; // indices, in order
        std::vector<u8> after;
    };
    const row cases[] = {
        {{0}, {0, 0, 0, 0, 1, 1, 1}},    // a category with its leaves
        {{1}, {1, 0, 0, 0, 1, 1, 1}},    // a leaf and the leaves after it
        {{3}, {1, 1, 1, 0, 1, 1, 1}},    // the last leaf alone
        {{2, 0}, {0, 0, 1, 1, 1, 1, 1}}, // flags flip, they are not set
        {{6}, {1, 1, 1, 1, 1, 1, 0}},    // a category without leaves
        {{4, 4}, {1, 1, 1, 1, 1, 1, 1}},
    };
    for (const row& c : cases) {
        // Clearing and rebuilding puts every flag back at 1 before each case; rows are fetched
        // again because the clear drops the earlier ones.
        filter_ui_model_clear(model_);
        list(14);
        rebuild();
        const std::vector<filter_row*> rows = list(14);
        for (u32 i : c.toggled)
            filter_ui_toggle_minimized(model_, rows[i]);
        // The first toggled index identifies a failing case.
        EXPECT_EQ(collapsed(14), c.after) << c.toggled[0];
    }
}

TEST_F(FilterModel, ARowOutsideTheLiveInstancesIsLeftAlone) {
    list(14);
    rebuild();
    std::vector<filter_row*> rows = list(14);
    // Only pointers to the start of a row owned by a live instance are toggled; a copy, an
    // interior pointer, a master row and null all change nothing.
    filter_row copy = *rows[1];
    filter_ui_toggle_minimized(model_, &copy);                    // a copy elsewhere
    filter_ui_toggle_minimized(model_, (u8*)rows[1] + 8);         // inside a row, not at its start
    filter_ui_toggle_minimized(model_, model_->master_rows.data); // a master row
    filter_ui_toggle_minimized(model_, nullptr);
    EXPECT_EQ(copy.minimized, 1u);
    EXPECT_EQ(collapsed(14), (std::vector<u8>(7, 1)));
    // The instance goes with its game entity: its rows are never read again.
    const u16 despawned = 7;
    // Removing game entity 7 frees its only instance, so the stale rows[0] no longer matches any
    // live instance.
    filter_ui_model_remove_entities(model_, &despawned, 1);
    filter_ui_toggle_minimized(model_, rows[0]);
    EXPECT_EQ(model_->active_instances.count, 0u);
}

TEST_F(FilterModel, AReopenedPanelGetsBackItsRowsAndFlags) {
    entity_create_record record{};
    // The panel is created through the UI entity manager, so destroying it there and committing is
    // what retires the instance.
    const u16 panel = g_entity_api.entity_entity_manager_create_entity(ui_manager_, &record, 1, 0);
    context(ps(), panel, ENTITY_WORLD_GAME, 7);
    list(panel);
    rebuild();
    filter_ui_toggle_minimized(model_, list(panel)[4]); // Tools
    const filter_ui_instance* instance = model_->active_instances.data[0];

    // The UI module destroys the panel: the instance retires with its rows.
    g_entity_api.entity_entity_manager_destroy_entities(ui_manager_, &panel, 1);
    g_entity_api.entity_entity_manager_commit_pending(ui_manager_, 0);
    ASSERT_EQ(model_->active_instances.count, 0u);
    ASSERT_EQ(model_->retired_instances.count, 1u);
    // A retired instance keeps its game entity but loses its UI entity id.
    EXPECT_EQ(model_->retired_instances.data[0]->ui_entity_id, 0u);
    rebuild(); // retired instances are not refreshed
    EXPECT_EQ(model_->retired_instances.data[0]->game_entity_id, 7u);

    // A new panel of the same game entity takes it back; no instance is made.
    context(ps(), 40, ENTITY_WORLD_GAME, 7);
    // Asking for panel 40's list reclaims the retired instance for entity 7. The earlier toggle of
    // Tools shows in the reclaimed flags: it flipped Tools and hammer, rows 4 and 5.
    EXPECT_EQ(collapsed(40), (std::vector<u8>{1, 1, 1, 1, 0, 0, 1}));
    EXPECT_EQ(model_->active_instances.count, 1u);
    EXPECT_EQ(model_->active_instances.data[0], instance);
    EXPECT_EQ(model_->retired_instances.count, 0u);
    EXPECT_EQ(instance->ui_entity_id, 40u);
}

TEST_F(FilterModel, DespawnFreesInstancesOpenOrRetired) {
    list(14);
    list(15);
    rebuild();
    const u16 retired_panel = 14;
    // Panel 14 is retired directly, while panel 15 stays active for entity 8.
    filter_ui_on_ui_entities_destroyed(model_, &retired_panel, 1);
    ASSERT_EQ(model_->retired_instances.count, 1u);
    // One removal call frees both the active and the retired instance, whatever order the ids come
    // in.
    const u16 gone[2] = {8, 7};
    filter_ui_model_remove_entities(model_, gone, 2);
    EXPECT_EQ(model_->active_instances.count, 0u);
    EXPECT_EQ(model_->retired_instances.count, 0u);
}

// The request's bytes as the game reads them, built from the table of the format: 48-byte header,
// the value count, the game entity, one text value per allowed leaf, then the texts.
std::vector<u8> expected_request(const u8* block, u64 command, u16 game_entity,
                                 const std::vector<std::string>& names) {
    const u64 k = names.size();
    u64 texts = 0;
    for (const std::string& n : names)
        texts += n.size() + 1;
    // For bread, fish and hammer: k = 3, texts = 6 + 5 + 7 = 18, payload_size = 8 + 64 + 18 = 90,
    // so the block is 138 bytes. Header bytes 16–23 and 40–47 stay zero.
    const u64 payload_size = 8 + 16 * (k + 1) + texts;
    std::vector<u8> b(48 + payload_size, 0);
    auto put = [&](u64 at, u64 value, u64 width) { std::memcpy(&b[at], &value, width); };
    put(0, command, 8);
    put(8, GAMESTATE_WORD, 8);
    // Pointers are computed from the posted block's own address, so the comparison checks that the
    // payload and texts sit inside that same allocation.
    put(24, (u64)(uintptr_t)(block + 48), 8);
    put(32, payload_size, 8);
    put(48, k + 1, 8);
    put(56, 2, 2);
    put(58, 1, 2);
    put(60, 107654, 4);
    put(64, game_entity, 2);
    // Texts start right after the k + 1 values of 16 bytes: 56 + 64 = 120 in the example, ending
    // at 120 + 18 = 138.
    u64 text_at = 56 + 16 * (k + 1);
    for (u64 i = 0; i < k; ++i) {
        const u64 value = 72 + 16 * i;
        put(value, 11, 2);
        put(value + 2, 1, 2);
        put(value + 8, (u64)(uintptr_t)(block + text_at), 8);
        std::memcpy(&b[text_at], names[i].c_str(), names[i].size() + 1);
        text_at += names[i].size() + 1;
    }
    return b;
}

TEST_F(FilterModel, PasteShowsTheCopiedStatesAndPostsTheFilterSetRequest) {
    block(7, "meat");
    list(14);
    list(15);
    rebuild();
    filter_ui_copy_settings(model_, 14);
    // The clipboard holds all 7 rows detached from any instance.
    EXPECT_EQ(model_->clipboard.count, 7u);
    EXPECT_EQ(model_->clipboard.data[0].owner_instance, nullptr);
    EXPECT_TRUE(filter_ui_can_paste_settings(model_, 15));
    EXPECT_FALSE(filter_ui_can_paste_settings(model_, 16)); // no game entity
    // The allowed set comes from the copied rows, so meat is left out and entity 8 is the target
    // because panel 15 resolves to it through GFX entity 3.
    filter_ui_paste_settings(model_, 15);

    // The panel shows the copied states at once.
    EXPECT_EQ(view(15)[2], (row_view{"meat", 1, 0, 1}));
    for (filter_row* r : list(15))
        EXPECT_EQ(r->owner_instance, model_->active_instances.data[1]);
    std::vector<game_request_record*> posted = take_requests();
    ASSERT_EQ(posted.size(), 1u);
    const u8* block = (const u8*)posted[0];
    const std::vector<u8> expected =
        expected_request(block, hash_of("filter_set"), 8, {"bread", "fish", "hammer"});
    // Checking the size first keeps the byte comparison below from reading past the posted block.
    ASSERT_EQ(posted[0]->payload_size, expected.size() - 48);
    EXPECT_EQ(std::vector<u8>(block, block + expected.size()), expected);
    sys_free(posted[0]);
    // The next rebuild shows what the game's filter says for entity 8 (the stand-in's game ignores
    // the request).
    rebuild();
    // The rebuild replaces the pasted state with the game's own filter, which still allows meat
    // for entity 8.
    EXPECT_EQ(view(15)[2].state, 1u);

    // Pasting into the panel copied from posts the copied allowed set again.
    filter_ui_paste_settings(model_, 14);
    posted = take_requests();
    ASSERT_EQ(posted.size(), 1u);
    block = (const u8*)posted[0];
    EXPECT_EQ(std::vector<u8>(block, block + 48 + posted[0]->payload_size),
              expected_request(block, hash_of("filter_set"), 7, {"bread", "fish", "hammer"}));
    sys_free(posted[0]);
}

TEST_F(FilterModel, SettingsAllowingNothingChangeOnlyThePanel) {
    // With every leaf blocked the allowed set is empty, so the paste only updates the panel's rows
    // and posts nothing.
    for (const char* name : {"bread", "meat", "fish", "hammer"})
        block(7, name);
    list(14);
    list(15);
    rebuild();
    filter_ui_copy_settings(model_, 14);
    EXPECT_TRUE(filter_ui_can_paste_settings(model_, 15));
    filter_ui_paste_settings(model_, 15);
    // Row 1 is bread, now shown blocked.
    EXPECT_EQ(view(15)[1].state, 0u);
    EXPECT_TRUE(take_requests().empty());
}

TEST_F(FilterModel, WithoutAFilterSetCommandNothingIsPasted) {
    // With only order_mine visible the model finds no filter_set command, and pasting is refused.
    database_.command_count = 1;
    list(14);
    list(15);
    rebuild();
    filter_ui_copy_settings(model_, 14);
    EXPECT_FALSE(filter_ui_can_paste_settings(model_, 15));
    filter_ui_paste_settings(model_, 15);
    EXPECT_TRUE(take_requests().empty());
    // Found on a later rebuild and kept from then on.
    database_.command_count = 2;
    rebuild();
    EXPECT_TRUE(filter_ui_can_paste_settings(model_, 15));
}

TEST_F(FilterModel, ClearingKeepsTheClipboardForTheNextGame) {
    list(14);
    rebuild();
    filter_ui_copy_settings(model_, 14);
    // A rebuild without a game state drops every instance and master row but keeps the clipboard,
    // so pasting stays refused until a rebuild with a game brings back the master rows.
    filter_ui_model_rebuild(model_, nullptr); // the game state is gone
    EXPECT_EQ(model_->active_instances.count, 0u);
    EXPECT_EQ(model_->master_rows.count, 0u);
    EXPECT_EQ(model_->clipboard.count, 7u);
    EXPECT_FALSE(filter_ui_can_paste_settings(model_, 15));
    list(15);
    rebuild();
    EXPECT_EQ(model_->master_rows.count, 7u);
    EXPECT_TRUE(filter_ui_can_paste_settings(model_, 15));
}

TEST_F(FilterModel, AssigningRowsFromInsideTheDestinationKeepsThem) {
    list(14);
    rebuild();
    core_array<filter_row> rows{};
    // Assigning the 7 master rows into an empty array gives it room for 8.
    filter_rows_assign(&rows, &model_->master_rows);
    ASSERT_EQ(rows.count, 7u);
    EXPECT_EQ(rows.capacity, 8u);
    // A tail of the array itself.
    const core_array<filter_row> tail{rows.data + 4, 3, 3};
    filter_rows_assign(&rows, &tail);
    ASSERT_EQ(rows.count, 3u);
    EXPECT_STREQ(rows.data[0].tag.name, "Tools");
    EXPECT_STREQ(rows.data[2].tag.name, "Empty");
    array_free(&rows);
}

} // namespace
