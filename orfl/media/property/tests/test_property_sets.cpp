// The property-function sets and their registrars, against recording entity, game-library and
// archive-tool functions bound into playfront's tables. Expected rows, counts and hashes are the
// ones the registration tables give, counted and copied by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "api/outside_api.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/base/forwarders.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/property/property_sets.h"

namespace {

// Checks the static property-set tables and the functions that register them into the UI, GFX and
// tool property systems. During each fixture test, the entity, game-library and archive-tool
// function tables are swapped for recorders. Each recorded call appends a line to a timeline,
// tagged with the system it targeted, and each registration keeps a copy of its entries. Tests can
// then compare the exact call order as well as counts, overloads, handlers and user data per
// system. The fixture's zeroed media_state points its system fields at its own world members and
// at fixture integers, giving registration distinct addresses to tell apart.
constexpr u32 UI = 252;
constexpr u32 GFX = 19494;

// One register call: the target system and a copy of its entries, kept after the caller's array is
// gone.
struct registration {
    property_component_system* system;
    std::vector<property_chain_entry> entries;
};

struct recorder {
    std::vector<std::string> timeline; // one line per outside call, in order
    std::vector<registration> registrations;
    // The first 48 bytes of the config passed to create, for the all-zero check in tool mode.
    std::vector<u8> create_config;
    entity_component_system* created = nullptr;
    // The record passed to the archive tool, which the tool-mode test reads back.
    void* handed_to_tool = nullptr;
};
// Points at the running fixture's recorder between SetUp and TearDown. The recording functions
// reach it only through this global.
recorder* g_rec = nullptr;

std::string system_tag(const void* system);

// Logs "tag first-name count self-hash", for example "U NAME 11 <hash>" for the command set. An
// empty call logs "-" and 0, with no hash.
void record_register(property_component_system* system, const property_chain_entry* entries, u64 count) {
    g_rec->registrations.push_back({system, std::vector<property_chain_entry>(entries, entries + count)});
    std::string line =
        system_tag(system) + " " + (count ? entries[0].name : "-") + " " + std::to_string(count);
    if (count) line += " " + std::to_string(entries[0].self_type_hash);
    g_rec->timeline.push_back(line);
}
void record_unregister(property_component_system* system) {
    g_rec->timeline.push_back(system_tag(system) + " unregister");
}
void record_main(game_main* main, property_component_system* system) {
    g_rec->timeline.push_back(system_tag(system) + " main " + (main ? "handle" : "null"));
}
void record_database(game_main* main, property_component_system* system) {
    g_rec->timeline.push_back(system_tag(system) + " database " + (main ? "handle" : "null"));
}
// The world id is appended, so the UI and GFX game-state calls can be told apart.
void record_gamestate(game_main* main, property_component_system* system, u32 world) {
    g_rec->timeline.push_back(system_tag(system) + " gamestate " + (main ? "handle " : "null ") +
                              std::to_string(world));
}
// Remembers out as the tool system, which system_tag then tags T.
void record_create(const void* config, entity_component_system* out) {
    g_rec->create_config.assign((const u8*)config, (const u8*)config + 48);
    g_rec->created = out;
    g_rec->timeline.push_back("create");
}
void record_tool_user_data(void* user) {
    g_rec->handed_to_tool = user;
    g_rec->timeline.push_back("tool user data");
}

media_state* g_state = nullptr;
// G is the GFX property system, U the UI one and T the created tool system. Any other address
// reads "?", which would show up as a timeline mismatch.
std::string system_tag(const void* system) {
    if (g_state != nullptr && system == g_state->property) return "G";
    if (g_state != nullptr && system == g_state->ui_property) return "U";
    if (g_rec->created != nullptr && system == g_rec->created) return "T";
    return "?";
}

// The key that tells overloads apart in one system.
using entry_key = std::tuple<std::string, u32, u32>;

class PropertySets : public testing::Test {
  protected:
    void SetUp() override {
        // The tables are saved here and restored in TearDown, so later tests see the functions
        // they had before.
        saved_entity_ = g_entity_api;
        saved_main_ = g_main_api;
        saved_ozk_ = g_ozk_api;
        g_rec = &rec_;
        g_entity_api.property_component_system_register_property_chain_entries = record_register;
        g_entity_api.property_component_system_unregister_property_chain_entries = record_unregister;
        g_entity_api.property_component_system_create = record_create;
        g_main_api.main_main_register_property_main = record_main;
        g_main_api.main_main_register_property_database = record_database;
        g_main_api.main_main_register_property_gamestate = record_gamestate;
        g_ozk_api.ozk_set_current_build_rule_user_data = record_tool_user_data;

        // calloc zeroes the state, so every field not set below, game_state included, starts null.
        state_ = (media_state*)std::calloc(1, sizeof(media_state));
        g_state = state_;
        // System fields point into the state's own world members, giving distinct addresses that
        // tests compare with context fields and user data.
        state_->property = (property_component_system*)&state_->gfx_world.property;
        state_->ui_property = (property_component_system*)&state_->ui_world.systems.property;
        // Managers are fixture integers; only their addresses are used.
        state_->gfx_manager = (entity_manager*)&manager_gfx_;
        state_->ui_manager = (entity_manager*)&manager_ui_;
        state_->colors = (color_component_system*)&state_->gfx_world.color;
        state_->family = (family_component_system*)&state_->gfx_world.family;
        state_->key_values = (key_value_component_system*)&state_->gfx_world.key_value;
        state_->particles = (particle_component_system*)&state_->gfx_world.particle;
        state_->ui_colors = &state_->ui_world.systems.color;
        state_->ui_family = (family_component_system*)&state_->ui_world.systems.family;
        state_->ui_key_values = (key_value_component_system*)&state_->ui_world.systems.key_value;
        state_->light = (light_component_system*)&state_->gfx_world.light;
        state_->anim2d = (anim2d_component_system*)&state_->gfx_world.anim2d;
        // A non-null handle, so the game-library calls log "handle".
        state_->main_handle = &main_;
    }
    void TearDown() override {
        g_entity_api = saved_entity_;
        g_main_api = saved_main_;
        g_ozk_api = saved_ozk_;
        g_state = nullptr;
        g_rec = nullptr;
        std::free(state_);
    }

    // Sums entries over every registration into system, however many calls it took.
    u64 entries_into(const void* system) const {
        u64 n = 0;
        for (const registration& r : rec_.registrations)
            if (r.system == system) n += r.entries.size();
        return n;
    }
    std::vector<property_chain_entry> all_into(const void* system) const {
        std::vector<property_chain_entry> out;
        for (const registration& r : rec_.registrations)
            if (r.system == system) out.insert(out.end(), r.entries.begin(), r.entries.end());
        return out;
    }
    std::vector<property_chain_entry> named(const void* system, const char* name) const {
        std::vector<property_chain_entry> out;
        for (const property_chain_entry& e : all_into(system))
            if (std::strcmp(e.name, name) == 0) out.push_back(e);
        return out;
    }
    // The one entry of a name for a self type and hash, or a zero entry.
    property_chain_entry find(const void* system, const char* name, u32 self_type, u32 self_hash) const {
        for (const property_chain_entry& e : named(system, name))
            if (e.self_type == self_type && e.self_type_hash == self_hash) return e;
        // A zero entry has a null handler, which the ASSERT_NE checks on handlers catch.
        return property_chain_entry{};
    }

    recorder rec_;
    media_state* state_ = nullptr;
    entity_api saved_entity_{};
    main_api saved_main_{};
    ozk_api saved_ozk_{};
    // lobby_ serves as a non-null game state and main_ as the game-library handle.
    u64 manager_gfx_ = 0, manager_ui_ = 0, lobby_ = 0, main_ = 0;
};

TEST(PropertySetTables, SetsHoldTheirRowsOnceWith260Names) {
    struct case_set {
        const property_set* set;
        u32 count;
        const char* first;
        const char* last;
    };
    const case_set cases[] = {
        {&PROPERTY_SET_UI_WIDGET, 55, "DESTROY_PARENT", "UPDATE_UI_ENTITY"},
        {&PROPERTY_SET_GRID, 2, "SET_CELLS", "GRIDBOX_INDEX"},
        {&PROPERTY_SET_MODIFIER_KEY, 3, "IS_SHIFT_DOWN", "IS_ALT_DOWN"},
        {&PROPERTY_SET_WORLD, 54, "PARENT", "RELATION"},
        {&PROPERTY_SET_MODIFIER_LIST, 9, "MODIFIER_TOOLTIP", "OPINION_PERCENT"},
        {&PROPERTY_SET_TYPED_RECORD, 8, "TAG", "FOREACH_PROPERTY"},
        {&PROPERTY_SET_EDITOR, 15, "EDITOR_MODES", "EDITOR_GET_PARTICLE_FORCE_TYPES"},
        {&PROPERTY_SET_COMMAND, 11, "NAME", "CMD_IS_WIP"},
        {&PROPERTY_SET_INVENTORY_FILTER, 11, "INVENTORY_FILTER_UI_GET_LIST", "CAN_PASTE_FILTER_SETTINGS"},
        {&PROPERTY_MEDIA_SETS[0], 11, "CTX", "UI_RESOLUTION"},
        {&PROPERTY_MEDIA_SETS[1], 8, "LOCALIZE_EVENT_MESSAGE", "MAKE_STANDARD_TOOLTIP"},
        {&PROPERTY_MEDIA_SETS[2], 25, "DESTROY_SELF", "GENERATE_MOUNTAIN_NAME"},
        {&PROPERTY_MEDIA_SETS[3], 8, "GFX_AUDIO_ENTITY", "AUDIO_PRESENCE"},
        {&PROPERTY_MEDIA_SETS[4], 9, "CAMERA_ZOOM_LEVEL", "OVERWORLD_CAMERA_LOOK_AT_POS"},
        {&PROPERTY_MEDIA_SETS[5], 22, "WATCHING_OVERWORLD", "OUTLINER_SWAP"},
        {&PROPERTY_MEDIA_SETS[6], 3, "POS", "VEC3_FROM_ELEMS"},
        {&PROPERTY_MEDIA_SETS[7], 2, "LIGHT_SET_RADIUS", "LIGHT_SET_INTENSITY"},
        {&PROPERTY_MEDIA_SETS[8], 3, "ANIM_EVENT_IS_EVENT", "ANIM_EVENT_ENTITY"},
        {&PROPERTY_MEDIA_SETS[9], 2, "ANIMATION", "HASH"},
        {&PROPERTY_MEDIA_SETS[10], 10, "TETHER_LOBBY_CREATE", "IS_OWNER"},
    };
    // The 271 rows give 260 distinct names, so 11 rows repeat a name found in another row.
    u32 total = 0;
    std::set<std::string> names;
    std::set<property_chain_function> handlers;
    for (const case_set& c : cases) {
        ASSERT_EQ(c.set->count, c.count) << c.set->name;
        EXPECT_STREQ(c.set->rows[0].name, c.first) << c.set->name;
        EXPECT_STREQ(c.set->rows[c.count - 1].name, c.last) << c.set->name;
        for (u32 i = 0; i < c.count; ++i) {
            names.insert(c.set->rows[i].name);
            EXPECT_NE(c.set->rows[i].handler, nullptr) << c.set->rows[i].name;
            handlers.insert(c.set->rows[i].handler);
        }
        total += c.count;
    }
    EXPECT_EQ(total, 271u);
    EXPECT_EQ(names.size(), 260u);
    // 260 names, 11 overloads with a handler of their own, 3 names that share one.
    EXPECT_EQ(handlers.size(), 260u + 11u - 3u);
}

TEST(PropertySetTables, TypeHashesAreTheTypeNames) {
    // The hashes as the value types list them.
    struct case_hash {
        const property_set* set;
        const char* name;
        bool self; // else the result
        u32 type;
        u32 hash;
    };
    // Type 10 rows here all carry a hash. Rows of types 2, 3 and 7 carry 0, except TO_GFX_ENT's
    // self.
    const case_hash cases[] = {
        {&PROPERTY_SET_COMMAND, "NAME", true, 10, 0x9d369ed9u},
        {&PROPERTY_SET_COMMAND, "CMD_RECIPE", false, 10, 0x588ca32u},
        {&PROPERTY_SET_UI_WIDGET, "MOUSE_LAST_POS", false, 10, 0xa29bcd8u},
        {&PROPERTY_MEDIA_SETS[6], "POS", false, 10, 0x5a1655u},
        {&PROPERTY_SET_MODIFIER_LIST, "CLASSIFICATIONS", false, 10, 0x2597ff26u},
        {&PROPERTY_SET_WORLD, "RELATION", false, 10, 0x333b882cu},
        {&PROPERTY_SET_TYPED_RECORD, "STATE", false, 10, 0xe131804cu},
        {&PROPERTY_MEDIA_SETS[3], "BIOME_FROM_POS", false, 10, 0x10569680u},
        {&PROPERTY_MEDIA_SETS[3], "MATERIAL_FROM_POS", false, 10, 0x5b98f4d4u},
        {&PROPERTY_MEDIA_SETS[8], "ANIM_EVENT_IS_NAME", true, 10, 0x98e612c4u},
        {&PROPERTY_MEDIA_SETS[9], "ANIMATION", false, 10, 0x926cf06fu},
        {&PROPERTY_MEDIA_SETS[9], "ANIMATION", true, 2, 0},
        {&PROPERTY_MEDIA_SETS[2], "SAVEGAME_LIST", false, 10, 0x29399c4bu},
        {&PROPERTY_SET_INVENTORY_FILTER, "IS_LEAF", true, 10, 0x4a1324dcu},
        {&PROPERTY_MEDIA_SETS[10], "LOBBY_USERS", false, 10, 0x6066abdfu},
        {&PROPERTY_MEDIA_SETS[2], "TO_GFX_ENT", true, 2, 107654},
        {&PROPERTY_MEDIA_SETS[5], "FXIFY", true, 3, 0},
        {&PROPERTY_SET_WORLD, "MODIFIER_GAMEFP", false, 7, 0},
    };
    for (const case_hash& c : cases) {
        const property_set_row* row = nullptr;
        // If a name repeated within one set, the last row would win.
        for (u32 i = 0; i < c.set->count; ++i)
            if (std::strcmp(c.set->rows[i].name, c.name) == 0) row = &c.set->rows[i];
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(c.self ? row->self_type : row->result_type, c.type) << c.name;
        EXPECT_EQ(c.self ? row->self_hash : row->result_hash, c.hash) << c.name;
    }
}

TEST_F(PropertySets, GameStateChangeRegistersEverythingInOrder) {
    state_->game_state = &lobby_;
    media_register_property_functions(state_);
    const std::string u = std::to_string(UI), g = std::to_string(GFX);
    const std::vector<std::string> expected = {
        "G unregister", "U unregister",
        // The UI world's sets, the world set for UI entities; no modifier list with a game state.
        "U DESTROY_PARENT 55 " + u, "U SET_CELLS 2 " + u, "U IS_SHIFT_DOWN 3 0", "U PARENT 54 " + u,
        "U TAG 8 " + std::to_string(0x2597ff26u), "U EDITOR_MODES 15 0",
        // Commands into both, then the game library's entries.
        "G NAME 11 " + std::to_string(0x9d369ed9u), "U NAME 11 " + std::to_string(0x9d369ed9u),
        "G main handle", "U main handle", "G database handle", "U database handle",
        // The media sets into GFX, then the GFX world's own sets.
        "G CTX 11 " + u, "G LOCALIZE_EVENT_MESSAGE 8 " + u, "G DESTROY_SELF 25 " + g,
        "G GFX_AUDIO_ENTITY 8 0", "G CAMERA_ZOOM_LEVEL 9 0", "G WATCHING_OVERWORLD 22 0", "G POS 3 " + g,
        "G LIGHT_SET_RADIUS 2 " + g, "G ANIM_EVENT_IS_EVENT 3 " + std::to_string(0x98e612c4u),
        "G ANIMATION 2 0", "G TETHER_LOBBY_CREATE 10 0", "G PARENT 54 " + g,
        "G TAG 8 " + std::to_string(0x2597ff26u), "G EDITOR_MODES 15 0", "G IS_SHIFT_DOWN 3 0",
        // The media sets into UI.
        "U CTX 11 " + u, "U LOCALIZE_EVENT_MESSAGE 8 " + u, "U DESTROY_SELF 25 " + g,
        "U GFX_AUDIO_ENTITY 8 0", "U CAMERA_ZOOM_LEVEL 9 0", "U WATCHING_OVERWORLD 22 0", "U POS 3 " + g,
        "U LIGHT_SET_RADIUS 2 " + g, "U ANIM_EVENT_IS_EVENT 3 " + std::to_string(0x98e612c4u),
        "U ANIMATION 2 0", "U TETHER_LOBBY_CREATE 10 0",
        // Inventory filter, the world set for GFX entities, the game state's entries.
        "U INVENTORY_FILTER_UI_GET_LIST 11 " + u, "U PARENT 54 " + g, "G gamestate handle " + g,
        "U gamestate handle " + u};
    EXPECT_EQ(rec_.timeline, expected);
    // UI: 137 from its six own sets, plus 11 commands, 103 media rows, 11 filter rows and 54 world
    // rows for GFX entities, gives 316. GFX: 11 + 103 + 54 + 8 + 15 + 3 = 194.
    EXPECT_EQ(entries_into(state_->ui_property), 316u);
    EXPECT_EQ(entries_into(state_->property), 194u);
}

TEST_F(PropertySets, WithoutAGameStateTheModifierListIsBackAndTheGameStateEntriesAreNot) {
    state_->game_state = nullptr;
    media_register_property_functions(state_);
    // With no game state, the 9 modifier-list rows are added to each system.
    EXPECT_EQ(entries_into(state_->ui_property), 316u + 9u);
    EXPECT_EQ(entries_into(state_->property), 194u + 9u);
    for (const std::string& line : rec_.timeline)
        EXPECT_EQ(line.find("gamestate"), std::string::npos) << line;
    // MODIFIER_TOOLTIP, self any, for each world's context.
    for (const void* system : {(const void*)state_->ui_property, (const void*)state_->property}) {
        const std::vector<property_chain_entry> tooltip = named(system, "MODIFIER_TOOLTIP");
        ASSERT_EQ(tooltip.size(), 1u);
        EXPECT_EQ(tooltip[0].self_type, 0u);
    }
    EXPECT_EQ(named(state_->ui_property, "MODIFIER_TOOLTIP")[0].user_data, &state_->ui_property_context);
    EXPECT_EQ(named(state_->property, "MODIFIER_TOOLTIP")[0].user_data, &state_->gfx_property_context);

    // Then a game starts: gone from both.
    rec_.registrations.clear();
    state_->game_state = &lobby_;
    media_register_property_functions(state_);
    EXPECT_TRUE(named(state_->ui_property, "MODIFIER_TOOLTIP").empty());
    EXPECT_TRUE(named(state_->property, "MODIFIER_TOOLTIP").empty());
}

TEST_F(PropertySets, OverloadsAreTheListedOnesWithTheirOwnHandlers) {
    state_->game_state = &lobby_;
    media_register_property_functions(state_);
    const std::vector<property_chain_entry> ui = all_into(state_->ui_property);
    // No two entries of one system share name, self type and self hash.
    std::map<entry_key, u32> keys;
    std::map<std::string, u32> per_name;
    for (const property_chain_entry& e : ui) {
        const entry_key key{e.name, e.self_type, e.self_type_hash};
        // The first insert of a key counts 1, and any repeat makes it 2 and fails.
        EXPECT_EQ(++keys[key], 1u) << e.name;
        ++per_name[e.name];
    }
    std::map<std::string, u32> repeated;
    for (const auto& [name, n] : per_name)
        if (n > 1) repeated[name] = n;
    std::map<std::string, u32> expected = {{"NAME", 3}, {"TAG", 3},          {"HASH", 2},
                                           {"CTX", 2},  {"PARENT_CTX", 2},   {"GAME_CTX", 2},
                                           {"GAME", 2}, {"DESTROY_SELF", 2}, {"ENABLE", 2}};
    // Each world-set row is registered once for UI and once for GFX entities, so each of its names
    // appears twice. They are added after the list, with count 2.
    for (u32 i = 0; i < PROPERTY_SET_WORLD.count; ++i)
        expected[PROPERTY_SET_WORLD.rows[i].name] = 2;
    EXPECT_EQ(repeated, expected);

    // UI and GFX entities reach different handlers; the world set shares its handlers.
    const property_chain_entry ctx_ui = find(state_->ui_property, "CTX", 2, UI);
    const property_chain_entry ctx_gfx = find(state_->ui_property, "CTX", 2, GFX);
    ASSERT_NE(ctx_ui.handler, nullptr);
    ASSERT_NE(ctx_gfx.handler, nullptr);
    EXPECT_NE(ctx_ui.handler, ctx_gfx.handler);
    // GAME_CTX shares CTX's handler for GFX entities but not for UI ones.
    EXPECT_EQ(find(state_->ui_property, "GAME_CTX", 2, GFX).handler, ctx_gfx.handler);
    EXPECT_NE(find(state_->ui_property, "GAME_CTX", 2, UI).handler, ctx_ui.handler);
    EXPECT_NE(find(state_->ui_property, "DESTROY_SELF", 2, UI).handler,
              find(state_->ui_property, "DESTROY_SELF", 2, GFX).handler);
    const property_chain_entry parent_ui = find(state_->ui_property, "PARENT", 2, UI);
    const property_chain_entry parent_gfx = find(state_->ui_property, "PARENT", 2, GFX);
    // One handler serves both worlds; the result type hash and user data tell them apart.
    EXPECT_EQ(parent_ui.handler, parent_gfx.handler);
    EXPECT_EQ(parent_ui.result_type_hash, UI);
    EXPECT_EQ(parent_gfx.result_type_hash, GFX);
    EXPECT_EQ(parent_ui.user_data, &state_->ui_property_context);
    EXPECT_EQ(parent_gfx.user_data, &state_->gfx_property_context);
    EXPECT_EQ(named(state_->ui_property, "GENERATE_COLONY_NAME")[0].handler,
              named(state_->ui_property, "GENERATE_MOUNTAIN_NAME")[0].handler);
    EXPECT_EQ(named(state_->ui_property, "EDITOR_SET_PARAM")[0].handler,
              named(state_->ui_property, "EDITOR_SET_PARAM_PERCENT")[0].handler);
    std::set<property_chain_function> names;
    for (const property_chain_entry& e : named(state_->ui_property, "NAME"))
        names.insert(e.handler);
    // Three NAME overloads, each with its own handler.
    EXPECT_EQ(names.size(), 3u);
}

TEST_F(PropertySets, UserDataFollowsTheRows) {
    state_->game_state = nullptr;
    media_register_property_functions(state_);
    const void* ui = state_->ui_property;
    const void* gfx = state_->property;
    struct case_user {
        const void* system;
        const char* name;
        u32 self_type, self_hash;
        const void* user;
    };
    // User data may be a world, a world context, the whole state, one of its members, a world id
    // or null, depending on the row.
    const case_user cases[] = {
        {ui, "BOUNDS_SET_X", 2, UI, &state_->ui_world},
        {ui, "PRESSED", 11, 0, nullptr},
        {ui, "TO_ICON_BUTTON_STRINGS", 11, 0, nullptr},
        {ui, "MOUSE_LAST_X", 0, 0, &state_->ui_world},
        {ui, "SET_CELLS", 2, UI, &state_->ui_world},
        {ui, "IS_ALT_DOWN", 0, 0, nullptr},
        {ui, "STATE", 10, 0x333b882cu, nullptr},
        {ui, "FILTER", 0, 0, &state_->ui_property_context},
        {gfx, "EVAL", 0, 0, &state_->gfx_property_context},
        {ui, "EDITOR_SAVE", 0, 0, &state_->particle_editor},
        {gfx, "CMD_TOOLTIP", 10, 0x9d369ed9u, state_},
        {ui, "INVENTORY_FILTER_UI_GET_LIST", 2, UI, state_},
        {ui, "IS_MINIMIZED", 10, 0x4a1324dcu, nullptr},
        {ui, "TOGGLE_MINIMIZED", 10, 0x4a1324dcu, state_},
        {ui, "WINDOW_MODE_OPTIONS", 0, 0, nullptr},
        {ui, "GAME_VERSION", 0, 0, nullptr},
        {ui, "TRIGGER_SOUND", 0, 0, nullptr},
        {ui, "IS_VALID", 0, 0, nullptr},
        {ui, "LOGBOOK_OPTIONS", 0, 0, nullptr},
        {ui, "SEND_EVENT", 0, 0, state_},
        {gfx, "LIGHT_SET_RADIUS", 2, GFX, state_->light},
        {gfx, "ANIMATION", 2, 0, state_->anim2d},
        {gfx, "HASH", 10, 0x926cf06fu, nullptr},
        {ui, "TETHER_LOBBY_CREATE", 0, 0, nullptr},
        {ui, "HAS_LOBBY", 0, 0, &state_->lobby},
        {ui, "IS_OWNER", 10, 0x6066abdfu, &state_->lobby},
        // The world id as a number.
        {ui, "ANIM_EVENT_ENTITY", 10, 0x98e612c4u, (const void*)(uintptr_t)UI},
        {gfx, "ANIM_EVENT_ENTITY", 10, 0x98e612c4u, (const void*)(uintptr_t)GFX},
    };
    // Every entry matching self type and hash is checked, and at least one must match.
    for (const case_user& c : cases) {
        const std::vector<property_chain_entry> found = named(c.system, c.name);
        bool matched = false;
        for (const property_chain_entry& e : found) {
            if (e.self_type != c.self_type || e.self_type_hash != c.self_hash) continue;
            matched = true;
            EXPECT_EQ(e.user_data, c.user) << c.name;
        }
        EXPECT_TRUE(matched) << c.name;
    }
    EXPECT_EQ(find(ui, "ANIM_EVENT_ENTITY", 10, 0x98e612c4u).result_type_hash, UI);
    EXPECT_EQ(find(gfx, "ANIM_EVENT_ENTITY", 10, 0x98e612c4u).result_type_hash, GFX);
}

TEST_F(PropertySets, WorldContextsHoldTheirWorldsSystems) {
    // game_state is left null by calloc.
    media_register_property_functions(state_);
    const world_property_context& u = state_->ui_property_context;
    const world_property_context& g = state_->gfx_property_context;
    EXPECT_EQ(u.world, UI);
    EXPECT_EQ(g.world, GFX);
    EXPECT_EQ(u.manager, state_->ui_manager);
    EXPECT_EQ(g.manager, state_->gfx_manager);
    // Classification and modifiers are the GFX world's in both.
    EXPECT_EQ(u.classification, &state_->data_world.classification);
    EXPECT_EQ(g.classification, &state_->data_world.classification);
    EXPECT_EQ(u.modifiers, g.modifiers);
    EXPECT_EQ((void*)u.colors, (void*)&state_->ui_world.systems.color);
    EXPECT_EQ(g.colors, state_->colors);
    EXPECT_EQ(u.family, state_->ui_family);
    EXPECT_EQ(g.family, state_->family);
    EXPECT_EQ(u.ids, &state_->ui_world.systems.id);
    EXPECT_EQ(g.ids, &state_->gfx_world.id);
    EXPECT_EQ(u.key_values, state_->ui_key_values);
    EXPECT_EQ(g.key_values, state_->key_values);
    // The UI context gets no particle system.
    EXPECT_EQ(u.particles, nullptr);
    EXPECT_EQ(g.particles, state_->particles);
    EXPECT_EQ(u.property, state_->ui_property);
    EXPECT_EQ(g.property, state_->property);
    EXPECT_EQ(u.strings, &state_->ui_world.systems.string);
    EXPECT_EQ(g.strings, &state_->gfx_world.string);
    // These fields stay zero after registration.
    for (const world_property_context* c : {&u, &g}) {
        EXPECT_EQ(c->reserved, 0u);
        EXPECT_EQ(c->filter, nullptr);
        EXPECT_EQ(c->relation, nullptr);
        EXPECT_EQ(c->localization, nullptr);
    }
}

TEST_F(PropertySets, ContextRegistrarAddsTheGfxCopiesOnlyForTheGfxWorld) {
    struct case_world {
        u32 world;
        u8 no_game_state;
        u64 into_given;
        u64 into_gfx;
    };
    // The given system is the UI one here, so GFX copies show apart from the media sets.
    const case_world cases[] = {
        {UI, 1, 103, 0}, {UI, 0, 103, 0}, {GFX, 1, 103, 54 + 9 + 8 + 15 + 3}, {GFX, 0, 103, 54 + 8 + 15 + 3}};
    for (const case_world& c : cases) {
        rec_.registrations.clear();
        // Zeroed before each case, so its world field shows whether that case filled it.
        std::memset((void*)&state_->gfx_property_context, 0, sizeof(world_property_context));
        media_register_context_property_functions(state_, state_->ui_property, c.world, c.no_game_state);
        EXPECT_EQ(entries_into(state_->ui_property), c.into_given) << c.world;
        EXPECT_EQ(entries_into(state_->property), c.into_gfx) << c.world;
        EXPECT_EQ(state_->gfx_property_context.world, c.world == GFX ? GFX : 0u) << c.world;
    }
}

TEST_F(PropertySets, ToolModeRegistersEveryNameWithoutState) {
    // The game library is absent: its slots stay null and are skipped.
    g_main_api.main_main_register_property_main = nullptr;
    g_main_api.main_main_register_property_database = nullptr;
    g_main_api.main_main_register_property_gamestate = nullptr;
    media_register_property_functions_for_tool();
    ASSERT_NE(rec_.created, nullptr);
    // create receives a config of 48 zero bytes.
    EXPECT_EQ(rec_.create_config, std::vector<u8>(48, 0));
    const std::vector<property_chain_entry> all = all_into(rec_.created);
    // 271 = 11 commands + 103 media + 146 from the seven UI sets + 11 filter, which is every row
    // once.
    EXPECT_EQ(all.size(), 271u);
    for (const registration& r : rec_.registrations)
        EXPECT_EQ(r.system, (void*)rec_.created);
    std::set<std::string> names;
    for (const property_chain_entry& e : all) {
        names.insert(e.name);
        // Nothing points into a media state; the world id stays a number.
        if (std::strcmp(e.name, "ANIM_EVENT_ENTITY") == 0)
            EXPECT_EQ(e.user_data, (void*)(uintptr_t)UI);
        else
            EXPECT_EQ(e.user_data, nullptr) << e.name;
    }
    EXPECT_EQ(names.size(), 260u);
    // The world set once, for UI entities: no GFX copies.
    const std::vector<property_chain_entry> parents = named(rec_.created, "PARENT");
    ASSERT_EQ(parents.size(), 1u);
    EXPECT_EQ(parents[0].self_type_hash, UI);
    // create, the command set, eleven media sets, seven UI sets, the filter set, the hand-over.
    ASSERT_EQ(rec_.timeline.size(), 1u + 1u + 11u + 7u + 1u + 1u);
    EXPECT_EQ(rec_.timeline.front(), "create");
    EXPECT_EQ(rec_.timeline[1], "T NAME 11 " + std::to_string(0x9d369ed9u));
    EXPECT_EQ(rec_.timeline[rec_.timeline.size() - 2], "T INVENTORY_FILTER_UI_GET_LIST 11 252");
    EXPECT_EQ(rec_.timeline.back(), "tool user data");
    // The tool receives a record of the created system and the hash-validation function.
    const tool_property_record* record = (const tool_property_record*)rec_.handed_to_tool;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((void*)record->system, (void*)rec_.created);
    EXPECT_EQ(record->validate_chain_hashes, (void*)property_component_system_validate_chain_hashes);
}

TEST_F(PropertySets, PropertyNamesAskTheGameLibraryFirstWithNoHandle) {
    // Fifteen u64s act as the system. Setting rec_.created makes system_tag read them as T.
    u64 system_record[15] = {};
    rec_.created = (entity_component_system*)system_record;
    tool_property_record record{(property_component_system*)system_record, nullptr};
    media_register_property_names(&record);
    ASSERT_GE(rec_.timeline.size(), 4u);
    // The game-library calls come first, with a null handle and the UI world id 252.
    EXPECT_EQ(rec_.timeline[0], "T main null");
    EXPECT_EQ(rec_.timeline[1], "T database null");
    EXPECT_EQ(rec_.timeline[2], "T gamestate null 252");
    EXPECT_EQ(rec_.timeline[3], "T CTX 11 252");
    // Media sets, then the seven sets of the UI world with the modifier list.
    EXPECT_EQ(entries_into(system_record), 103u + 55 + 2 + 3 + 54 + 9 + 8 + 15);
}

TEST_F(PropertySets, ToolModeWithoutAnEntityModuleRegistersNothing) {
    // With no create function, not even create is called, and the timeline stays empty.
    g_entity_api.property_component_system_create = nullptr;
    media_register_property_functions_for_tool();
    EXPECT_TRUE(rec_.timeline.empty());
}

} // namespace
