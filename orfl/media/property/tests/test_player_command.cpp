// Command and inventory-filter functions registered as the presentation registers them, evaluated
// through the entity stand-in, with the localization stand-in, a small game database and the
// command UI and filter model fakes.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/hashed_name.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/property/player_command.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"
#include "orfl/media/tests/support/chain_test_env.h"
#include "standin/localization/localization_hooks.h"

namespace {

using namespace chain_test;

// Exercises the command and inventory-filter property functions after registering them on the
// fixture's property system the way the game does. Each function is then evaluated either as chain
// text through eval or by calling its handler directly with a hand-built call record. The fixture
// loads the localization module once per suite. For each test it builds a fresh media_state that
// holds both sets, a localization manager with text only for CMD_MINE, and four command records
// that differ in name, key, tooltip chain, recipe hash and work-in-progress flag. Printed output
// is collected in g_log, and the game database pointer is switched between layouts that do or do
// not hold recipe records.
property_value command_value(const player_command_record* c) {
    return pointer_value(PROPERTY_TYPE_PLAYER_COMMAND, c);
}
property_value row_value(const filter_row_head* r) {
    return pointer_value(PROPERTY_TYPE_INVENTORY_FILTER_UI_ENTRY, r);
}
property_value ui(u16 id) {
    return entities(ENTITY_WORLD_UI, {id});
}

// A game database laid out as the game hands it over: descriptors of 96 bytes, the kind's name at
// 8, its record pointers at 80 and their count at 88.
struct fake_database {
    // descriptors and count form the header the lookup walks: count descriptors of 96 bytes each,
    // starting at this address. With pad the header is 16 bytes, which rest subtracts, so the
    // whole struct has exactly the size of game_database.
    u8* descriptors;
    u32 count;
    u8 pad[4];
    u8 rest[sizeof(game_database) - 16]; // no commands, no buildings
};
struct fake_game_data {
    // Two zeroed descriptors: index 0 names biome_record with no records, index 1 names
    // recipe_record with four record pointers. Every byte that put does not write stays 0.
    u8 descriptors[2][96]{};
    hashed_name recipes[3]{};
    // Four slots for three names, so the table can hold a null entry between them.
    const hashed_name* recipe_pointers[4]{};
    fake_database with_recipes{};
    fake_database without_recipes{};

    fake_game_data() {
        hashed_name_init(&recipes[0], "wall");
        hashed_name_init(&recipes[1], "door");
        hashed_name_init(&recipes[2], "door"); // a later duplicate is never found
        recipe_pointers[0] = &recipes[0];
        recipe_pointers[1] = nullptr; // holes are skipped
        recipe_pointers[2] = &recipes[1];
        recipe_pointers[3] = &recipes[2];
        put(descriptors[0], "biome_record", nullptr, 0);
        put(descriptors[1], "recipe_record", recipe_pointers, 4);
        // with_recipes lists both descriptors. without_recipes has count 1, which leaves only
        // biome_record in view even though descriptor 1 is filled in. The "no recipe records" row
        // of RecipeOfACommand depends on this.
        with_recipes = {&descriptors[0][0], 2, {}, {}};
        without_recipes = {&descriptors[0][0], 1, {}, {}};
    }
    static void put(u8* d, const char* name, const void* records, u32 count) {
        // The pointer value of name is copied, not its characters, so the descriptor refers to the
        // string literal, which lives for the whole run.
        std::memcpy(d + 8, &name, 8);
        std::memcpy(d + 80, &records, 8); // the descriptor's record pointers
        // Only 4 bytes, the size of the u32 count.
        std::memcpy(d + 88, &count, 4);   // and their count
    }
};
// One instance for the whole run: the recipe lookup remembers databases by address.
fake_game_data& game_data() {
    // A function-local static, built on the first call and shared by every later test.
    static fake_game_data data;
    return data;
}

// Cleared at the start of each test, so searches only see that test's output.
std::string g_log;
// Appends exactly length bytes, so the text need not be terminated. It is registered in SetUp and
// removed in TearDown, so it only collects during a test.
void capture(void*, const char* text, u64 length, bool) {
    g_log.append(text, length);
}

class PlayerCommand : public StandinProperty {
  public:
    static void SetUpTestSuite() {
        StandinProperty::SetUpTestSuite();
        // The base setup runs on every call, but the module is loaded only once: later calls keep
        // the first handle and its function.
        if (localization_ != nullptr) return;
        localization_ = shared_shared_create("localization", true, nullptr);
        ASSERT_NE(localization_, nullptr) << "localization stand-in beside the test";
        // Binds the g_localization_api table to the loaded module; SetUp and TearDown create and
        // destroy managers through it.
        initialize_pointers_localization(localization_);
        set_text_ = (standin_localization_set_text_fn*)shared_shared_load_function(
            localization_, "standin_localization_set_text");
        ASSERT_NE(set_text_, nullptr);
    }

  protected:
    void SetUp() override {
        StandinProperty::SetUp();
        g_log.clear();
        // From here on, every sys_printf line lands in g_log, including the "No localization"
        // messages searched for below.
        sys_printf_add_callback(capture, nullptr);
        // One manager per test that knows only CMD_MINE. As a result build_'s CMD_BUILD and
        // debug_'s NO_TEXT have no text.
        manager_ = g_localization_api.localization_localization_manager_create(nullptr);
        set_text_(manager_, "CMD_MINE", "Mine");

        state_ = std::make_unique<media_state>();
        // The state uses the fixture's property system, and its command UI points back at the
        // state. Handlers reached through eval therefore find the same state the tests inspect.
        state_->property = ps();
        state_->command_ui.media = state_.get();
        state_->ui_world.localization = manager_;
        // The default database has recipes; RecipeOfACommand swaps it per row.
        state_->game_database = &game_data().with_recipes;
        // Both sets are registered for UI-world entities, with this state as their target.
        const property_set_target target{state_.get(), ENTITY_WORLD_UI, nullptr};
        property_register_set(ps(), PROPERTY_SET_COMMAND, target);
        property_register_set(ps(), PROPERTY_SET_INVENTORY_FILTER, target);

        mine_.name = "order_mine";
        mine_.name_hash = hash_of("order_mine");
        mine_.loc_hash = hash_of("CMD_MINE");
        mine_.delayed_tooltip = "Hold to mine an area";
        mine_.tooltip_chain = "NAME";
        mine_.subcategory = "orders";
        build_.name = "build";
        build_.name_hash = hash_of("build");
        build_.loc_hash = hash_of("CMD_BUILD"); // no text for it
        build_.tooltip_chain = "'Build it'";
        build_.recipe_hash = hash_of("door");
        wip_.name = "order_fly";
        // Any nonzero value counts: CMD_IS_WIP reports 1 for this 2.
        wip_.work_in_progress = 2;
        // A hash that no recipe in the database carries, used for the not-found row.
        wip_.recipe_hash = hash_of("nothing");
        debug_.name = "debug_spawn";
        // debug_ keeps a zero name hash and a key that has no text.
        debug_.loc_hash = hash_of("NO_TEXT");
    }
    void TearDown() override {
        sys_printf_remove_callback(capture);
        // Tests arm commands and create filter panels in the state, so both are released before
        // the manager and the base teardown.
        command_ui_release(&state_->command_ui);
        filter_ui_model_destroy(&state_->filter_model);
        g_localization_api.localization_localization_manager_destroy(manager_);
        StandinProperty::TearDown();
    }

    // A handler called directly with a call record of the media state.
    u64 call(property_chain_function fn, const property_value& self, std::vector<property_value> args,
             property_value* out) {
        // Zeroed, so only user data, scratch, self, result and arguments are filled.
        property_chain_call c{};
        c.user_data = static_cast<media_property_part*>(state_.get());
        c.scratch = scratch_;
        c.scratch_capacity = sizeof(scratch_);
        c.self = self;
        *out = u64_value(0xDEAD);
        c.result = out;
        // args is a by-value parameter, so its storage lives until fn returns. The count is cut to
        // u8.
        c.args = args.data();
        c.arg_count = (u8)args.size();
        return fn(&c);
    }

    static inline shared_shared* localization_ = nullptr;
    static inline standin_localization_set_text_fn* set_text_ = nullptr;
    localization_manager* manager_ = nullptr;
    std::unique_ptr<media_state> state_;
    player_command_record mine_{}, build_{}, wip_{}, debug_{};
};

TEST_F(PlayerCommand, CommandTextsAndHashes) {
    struct row {
        const char* chain;
        const player_command_record* command;
        std::string text;
    };
    // A command without localized text shows its raw name. A missing subcategory or delayed
    // tooltip, a null command and every command's cost all read as empty text.
    const row texts[] = {
        {"NAME", &mine_, "Mine"},
        {"NAME", &build_, "build"},
        {"NAME", &debug_, "debug_spawn"},
        {"SUBCATEGORY", &mine_, "orders"},
        {"SUBCATEGORY", &build_, ""},
        {"SUBCATEGORY", nullptr, ""},
        {"DELAYED_TOOLTIP", &mine_, "Hold to mine an area"},
        {"DELAYED_TOOLTIP", &build_, ""},
        {"COMMAND_COST", &mine_, ""},
        {"COMMAND_COST", &build_, ""},
    };
    for (const row& r : texts) {
        property_value out{};
        eval(r.chain, command_value(r.command), &out);
        EXPECT_EQ(text_of(out), r.text) << r.chain << " of " << (r.command ? r.command->name : "null");
    }
    // LOC_HASH returns the stored key hash and HASH the name hash. A null command still gives a
    // u64 of 0, not none.
    property_value out{};
    eval("LOC_HASH", command_value(&mine_), &out);
    EXPECT_EQ(out.type, PROPERTY_U64);
    EXPECT_EQ(out.payload, hash_of("CMD_MINE"));
    eval("HASH", command_value(&build_), &out);
    EXPECT_EQ(out.payload, hash_of("build"));
    eval("HASH", command_value(nullptr), &out);
    EXPECT_EQ(out.type, PROPERTY_U64);
    EXPECT_EQ(out.payload, 0u);
    eval("CMD_IS_WIP", command_value(&wip_), &out);
    EXPECT_EQ(out.type, PROPERTY_BOOL);
    EXPECT_EQ(out.payload, 1u);
    eval("CMD_IS_WIP", command_value(&mine_), &out);
    EXPECT_EQ(out.payload, 0u);
}

TEST_F(PlayerCommand, MissingLocalizationIsLoggedUnlessDebug) {
    property_value out{};
    // debug_'s key has no text either, yet only build_'s miss is logged.
    eval("NAME", command_value(&debug_), &out);
    EXPECT_EQ(text_of(out), "debug_spawn");
    EXPECT_EQ(g_log.find("No localization"), std::string::npos) << g_log;
    eval("NAME", command_value(&mine_), &out);
    EXPECT_EQ(g_log.find("No localization"), std::string::npos) << g_log;
    eval("NAME", command_value(&build_), &out);
    EXPECT_NE(g_log.find("No localization for command 'build'"), std::string::npos) << g_log;
    // Without a localization manager the name is shown and nothing is asked.
    state_->ui_world.localization = nullptr;
    eval("NAME", command_value(&mine_), &out);
    EXPECT_EQ(text_of(out), "order_mine");
}

TEST_F(PlayerCommand, TooltipChainRunsOnTheCommand) {
    property_value out{};
    // The chain sees the command as its self value.
    EXPECT_EQ(eval("CMD_TOOLTIP", command_value(&mine_), &out), 0u);
    EXPECT_EQ(text_of(out), "Mine");
    // The bytes the inner evaluation used are the call's: the literal and its terminator.
    EXPECT_EQ(eval("CMD_TOOLTIP", command_value(&build_), &out), 9u);
    EXPECT_EQ(text_of(out), "Build it");
    // No chain, or no command: none.
    EXPECT_EQ(eval("CMD_TOOLTIP", command_value(&wip_), &out), 0u);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    EXPECT_EQ(eval("CMD_TOOLTIP", command_value(nullptr), &out), 0u);
    EXPECT_EQ(out.type, PROPERTY_NONE);
}

TEST_F(PlayerCommand, RecipeOfACommand) {
    fake_game_data& data = game_data();
    struct row {
        const char* what;
        const void* database;
        const player_command_record* command;
        const void* expected;
    };
    // The hash of "door" is found at recipe_pointers[2], past the null at [1], and recipes[2] of
    // the same name is never reached. wip_'s hash of "nothing" matches no record.
    const row rows[] = {
        {"found past a hole, the first of two", &data.with_recipes, &build_, &data.recipes[1]},
        {"not in the database", &data.with_recipes, &wip_, nullptr},
        {"no recipe records", &data.without_recipes, &build_, nullptr},
        {"no database", nullptr, &build_, nullptr},
        {"no command", &data.with_recipes, nullptr, nullptr},
    };
    for (const row& r : rows) {
        // The database pointer changes per row. game_data outlives the test, so the addresses stay
        // valid.
        state_->game_database = (void*)r.database;
        property_value out{};
        eval("CMD_RECIPE", command_value(r.command), &out);
        // Found or not, every row yields a typed recipe pointer with count 1; only the payload
        // differs, and it is null when nothing matched.
        EXPECT_EQ(out.type, PROPERTY_TYPED_POINTER) << r.what;
        EXPECT_EQ(out.type_hash, PROPERTY_TYPE_RECIPE) << r.what;
        EXPECT_EQ(out.count, 1u) << r.what;
        EXPECT_EQ((const void*)(uintptr_t)out.payload, r.expected) << r.what;
    }
}

TEST_F(PlayerCommand, ArmingAndDisarming) {
    command_ui_state* ui = &state_->command_ui;
    property_value out{};
    // Twice the same command: armed, then disarmed.
    eval("SET_ACTIVE_COMMAND(ARG('0'))", none(), &out, {command_value(&mine_)});
    EXPECT_EQ(out.type, PROPERTY_NONE);
    eval("GET_ACTIVE_COMMAND", none(), &out);
    EXPECT_EQ(out.type_hash, PROPERTY_TYPE_PLAYER_COMMAND);
    EXPECT_EQ((const void*)(uintptr_t)out.payload, &mine_);
    // Arming the command that is already active is what disarms it.
    eval("SET_ACTIVE_COMMAND(ARG('0'))", none(), &out, {command_value(&mine_)});
    eval("GET_ACTIVE_COMMAND", none(), &out);
    EXPECT_EQ(out.payload, 0u);

    // A build hands the command UI its four corners and the recipe: the armed order carries the
    // corners and the recipe's key (the hash of its name, "wall").
    const fake_game_data& data = game_data();
    // target_kind is set before arming. With 6, the five extra arguments end up as the order
    // values checked below.
    build_.target_kind = 6;
    eval("SET_ACTIVE_COMMAND(ARG('0'), ARG('1'), ARG('2'), ARG('3'), ARG('4'), ARG('5'))", none(), &out,
         {command_value(&build_), i64_value(40), i64_value(41), i64_value(42), i64_value(43),
          pointer_value(PROPERTY_TYPE_RECIPE, &data.recipes[0])});
    EXPECT_EQ(command_ui_active_command(ui), &build_);
    EXPECT_EQ(ui->recipe, &data.recipes[0]);
    u64 n = 0;
    // n is 5: four corners, then the recipe key. values[4] hashes "wall", taken from the recipe
    // argument, not build_'s own recipe_hash of "door".
    const property_value* values = command_ui_order_values(ui, &n);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(values[0].payload, 40u);
    EXPECT_EQ(values[3].payload, 43u);
    EXPECT_EQ(values[4].payload, hash_of("wall"));

    // What disarms: a work-in-progress command, a number, a null command, no argument.
    const std::vector<std::vector<property_value>> disarming = {
        {command_value(&wip_)}, {u64_value(5)}, {command_value(nullptr)}, {}};
    for (const auto& args : disarming) {
        // Resets first, so each case starts from nothing armed. Otherwise a case that failed to
        // disarm would leave mine_ armed, and arming it again would toggle it off and hide the
        // failure.
        command_ui_set_active_command(ui, nullptr, nullptr, 0);
        eval("SET_ACTIVE_COMMAND(ARG('0'))", none(), &out, {command_value(&mine_)});
        ASSERT_EQ(command_ui_active_command(ui), &mine_);
        property_value self = none();
        // Called directly, so each argument list, including the empty one, reaches the handler
        // exactly as given.
        call(property_fn_SET_ACTIVE_COMMAND, self, args, &out);
        EXPECT_EQ(out.type, PROPERTY_NONE);
        EXPECT_EQ(command_ui_active_command(ui), nullptr) << args.size();
        // record is cleared along with the active command.
        EXPECT_EQ(ui->record, nullptr) << args.size();
    }
}

TEST_F(PlayerCommand, FilterRowReaders) {
    filter_row_head rows[4]{};
    hashed_name_init(&rows[0].tag, "Food");
    // Each row copies the tag filled in above. The test cases treat the second field as category
    // (0), leaf (1) or neither (2), the third as the state IS_STATE compares, and the fourth as
    // the value IS_MINIMIZED returns unchanged.
    rows[0] = {rows[0].tag, 0, 2, 1};
    rows[1] = {rows[0].tag, 1, 1, 0};
    rows[2] = {rows[0].tag, 2, 0, 7}; // neither category nor leaf
    rows[3] = {rows[0].tag, 1, 0, 0};
    struct row {
        const char* chain;
        const filter_row_head* self;
        std::vector<property_value> args;
        u64 expected;
    };
    // IS_STATE is expected to match 258 (0x102) with state 2 but not with state 1, as if only its
    // low byte counted. FILTER_UI_IS_STATE must match the whole value, so 258 and 256 miss. With
    // no argument, both give false.
    const row cases[] = {
        {"IS_CATEGORY", &rows[0], {}, 1},
        {"IS_LEAF", &rows[0], {}, 0},
        {"IS_LEAF", &rows[1], {}, 1},
        {"IS_CATEGORY", &rows[2], {}, 0},
        {"IS_LEAF", &rows[2], {}, 0},
        {"IS_MINIMIZED", &rows[0], {}, 1},
        {"IS_MINIMIZED", &rows[2], {}, 7},
        {"IS_MINIMIZED", &rows[1], {}, 0},
        {"IS_STATE(ARG('0'))", &rows[0], {u64_value(2)}, 1},
        {"IS_STATE(ARG('0'))", &rows[0], {u64_value(258)}, 1},
        {"IS_STATE(ARG('0'))", &rows[1], {u64_value(258)}, 0},
        {"FILTER_UI_IS_STATE(ARG('0'))", &rows[0], {u64_value(2)}, 1},
        {"FILTER_UI_IS_STATE(ARG('0'))", &rows[0], {u64_value(258)}, 0},
        {"FILTER_UI_IS_STATE(ARG('0'))", &rows[3], {u64_value(0)}, 1},
        {"FILTER_UI_IS_STATE(ARG('0'))", &rows[3], {u64_value(256)}, 0},
        {"IS_STATE", &rows[3], {}, 0}, // no state to compare with
        {"FILTER_UI_IS_STATE", &rows[3], {}, 0},
    };
    for (const row& r : cases) {
        property_value out{};
        eval(r.chain, row_value(r.self), &out, r.args);
        // r.self - rows turns the pointer into the row index for the failure message.
        EXPECT_EQ(out.type, PROPERTY_BOOL) << r.chain << " row " << (r.self - rows);
        EXPECT_EQ(out.payload, r.expected) << r.chain << " row " << (r.self - rows);
    }
    property_value out{};
    eval("TAG", row_value(&rows[1]), &out);
    EXPECT_EQ(out.type_hash, PROPERTY_TYPE_KM_TAG);
    EXPECT_EQ(((const hashed_name*)(uintptr_t)out.payload)->hash, hash_of("Food"));
    // Collapsing goes through the model, which leaves a row of none of its panels alone.
    eval("TOGGLE_MINIMIZED", row_value(&rows[1]), &out);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    EXPECT_EQ(rows[1].minimized, 0u);
}

TEST_F(PlayerCommand, FilterListAndSettingsGoToTheModel) {
    filter_ui_model& model = state_->filter_model;
    property_value out{};
    // Asking for the list of UI entity 14 creates that panel in the model, and the list starts
    // empty.
    eval("INVENTORY_FILTER_UI_GET_LIST", ui(14), &out);
    ASSERT_EQ(model.active_instances.count, 1u);
    filter_ui_instance* panel = model.active_instances.data[0];
    EXPECT_EQ(panel->ui_entity_id, 14u);
    EXPECT_EQ(out.type_hash, PROPERTY_TYPE_INVENTORY_FILTER_UI_ENTRY);
    EXPECT_EQ(out.count, 0u);

    // The panel's rows go to the clipboard; an unknown panel copies nothing.
    filter_row rows[2]{};
    hashed_name_init(&rows[0].tag, "Food");
    rows[1].kind = 1;
    // Two rows; once they are assigned to panel 14, copying that panel leaves 2 on the clipboard,
    // while panel 15 leaves 0.
    const core_array<filter_row> source{rows, 2, 2};
    filter_rows_assign(&panel->rows, &source);
    eval("COPY_FILTER_SETTINGS", ui(15), &out);
    EXPECT_EQ(model.clipboard.count, 0u);
    eval("COPY_FILTER_SETTINGS", ui(14), &out);
    EXPECT_EQ(model.clipboard.count, 2u);
    // Without a "filter_set" command nothing can be pasted.
    eval("PASTE_FILTER_SETTINGS", ui(14), &out);
    eval("CAN_PASTE_FILTER_SETTINGS", ui(14), &out);
    EXPECT_EQ(out.type, PROPERTY_BOOL);
    EXPECT_EQ(out.payload, 0u);
    game_command_record filter_set{};
    // Both a filter_set command and a game entity id are set before the check turns true.
    model.filter_set_command = &filter_set;
    panel->game_entity_id = 5;
    eval("CAN_PASTE_FILTER_SETTINGS", ui(14), &out);
    EXPECT_EQ(out.payload, 1u);

    // A GFX entity is not a panel: nothing reaches the model, the list is empty.
    call(property_fn_INVENTORY_FILTER_UI_GET_LIST, entities(ENTITY_WORLD_GFX, {14}), {}, &out);
    EXPECT_EQ(model.active_instances.count, 1u);
    EXPECT_EQ(out.type_hash, PROPERTY_TYPE_INVENTORY_FILTER_UI_ENTRY);
    EXPECT_EQ(out.count, 0u);
    call(property_fn_CAN_PASTE_FILTER_SETTINGS, entities(ENTITY_WORLD_GFX, {14}), {}, &out);
    EXPECT_EQ(out.payload, 0u);
    // Cleared, so a copy triggered by a plain number would show as a nonzero count.
    model.clipboard.count = 0;
    call(property_fn_COPY_FILTER_SETTINGS, u64_value(14), {}, &out);
    EXPECT_EQ(model.clipboard.count, 0u);
}

// A self value of the wrong type reads as no command or no row: safe results, nothing followed.
TEST_F(PlayerCommand, WrongSelfTypesGiveSafeResults) {
    // minimized is 1, so a toggle that reached this row would change it.
    filter_row_head row{};
    row.minimized = 1;
    // Each value carries the wrong type: a row wrapped as a recipe, and a command where a row is
    // expected.
    const property_value not_a_command = pointer_value(PROPERTY_TYPE_RECIPE, &row);
    const property_value not_a_row = command_value(&mine_);
    struct row_case {
        const char* what;
        property_chain_function fn;
        property_value self;
        u16 type;
        u64 payload_zero; // 1: payload must be 0
    };
    const row_case cases[] = {
        {"LOC_HASH", property_fn_LOC_HASH, not_a_command, PROPERTY_U64, 1},
        {"HASH", property_fn_HASH, u64_value(7), PROPERTY_U64, 1},
        {"CMD_IS_WIP", property_fn_CMD_IS_WIP, not_a_command, PROPERTY_BOOL, 1},
        {"CMD_RECIPE", property_fn_CMD_RECIPE, not_a_command, PROPERTY_TYPED_POINTER, 1},
        {"CMD_TOOLTIP", property_fn_CMD_TOOLTIP, not_a_command, PROPERTY_NONE, 1},
        {"IS_MINIMIZED", property_fn_IS_MINIMIZED, not_a_row, PROPERTY_BOOL, 1},
        {"IS_CATEGORY", property_fn_IS_CATEGORY, not_a_row, PROPERTY_BOOL, 1},
        {"TAG", property_fn_TAG_FILTER_ENTRY, not_a_row, PROPERTY_TYPED_POINTER, 1},
    };
    for (const row_case& c : cases) {
        property_value out{};
        call(c.fn, c.self, {}, &out);
        EXPECT_EQ(out.type, c.type) << c.what;
        if (c.payload_zero) {
            EXPECT_EQ(out.payload, 0u) << c.what;
        }
    }
    property_value out{};
    call(property_fn_NAME, not_a_command, {}, &out);
    EXPECT_EQ(text_of(out), "");
    call(property_fn_TOGGLE_MINIMIZED, not_a_row, {}, &out);
    EXPECT_EQ(row.minimized, 1u);
    // Tool mode: no media state behind the call.
    property_chain_call c{};
    c.self = command_value(&build_);
    c.result = &out;
    property_fn_CMD_RECIPE(&c);
    EXPECT_EQ(out.payload, 0u);
    property_fn_SET_ACTIVE_COMMAND(&c);
    EXPECT_EQ(out.type, PROPERTY_NONE);
    property_fn_NAME(&c);
    EXPECT_EQ(text_of(out), "build");
}

} // namespace
