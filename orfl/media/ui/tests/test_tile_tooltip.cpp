// The map tile text over a small database: expected texts are written out by hand from the markup
// rules, the drop chances worked through in 16.16 fixed point on paper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "orfl/media/ui/tests/tile_test_env.h"
#include "orfl/media/ui/tile_tooltip.h"

namespace {

using namespace tooltip_test;

constexpr u32 FOREGROUND = 1u << 21, EXPLORED = 1u << 22, FOGGED = 1u << 23;
constexpr i32 ONE = 65536; // 1.0 in 16.16

u32 material(u32 m) {
    return m;
}
u32 content(u32 c, u32 amount = 0) {
    return c << 5 | amount << 10;
}
u32 fluid(u32 row) {
    return row << 27;
}

class TileTooltipTest : public MediaFixture {
  protected:
    void SetUp() override {
        MediaFixture::SetUp();
        text("WORD_UNEXPLORED", "Unexplored");
        text("WORD_FOG_OF_WAR_DETAILS", "Fogged");
        text("MAP_ORDER_STATUS_DIG_RESERVED", "Dig reserved");
        text("MINING_DIFFICULTY", "Difficulty");
        text("MINING_DROP_CHANCE_HEADER", "Drops");
        text("MINING_DROP_CHANCE_BONUS", "Bonus");
        text("MODIFIER_HELP", "Hold Ctrl");
        text("MAT_GRANITE", "Granite");
        text("CONTENT_IRON", "Iron vein");
        text("ITEM_IRON", "Iron ore");
        text("CLS_RUBY", "Ruby");
        text("COAL", "Coal");
        text("forest", "Forest");
        text("swamp", "Swamp");
        text("WATER", "Water");

        db_.add_material("empty");
        db_.add_material("granite");
        db_.add_content("none");
        db_.add_content("iron_vein");
        db_.add_content("ruby_cluster");
        db_.add_fluid("no_fluid", 0);
        db_.add_fluid("water", 0, "WATER");
        forest_ = db_.add_biome("forest");
        swamp_ = db_.add_biome("swamp");
        game_material_record* granite = db_.material(1);
        granite->display_key_hash = hash_of("MAT_GRANITE");
        granite->difficulty = 7;
        granite->drop_multiplier = ONE;
        drop(&granite->drops[0], "stone_drops", 1, 1);
        game_content_record* iron = db_.content(1);
        class_name(iron, "ORE");
        iron->display_key_hash = hash_of("CONTENT_IRON");
        iron->difficulty = 12;
        iron->drop_multiplier = ONE * 3 / 4;
        std::strcpy(iron->item_name, "item/ore/iron.item");
        drop(&iron->drops[0], "iron_drops", 3, 1);
        game_content_record* ruby = db_.content(2);
        class_name(ruby, "GEM");
        ruby->difficulty = 20;
        weigh(db_.add_drop_table("stone_drops"), {{"item/misc/coal.item", 1}, {"item/gem/ruby.item", 1}});
        weigh(db_.add_drop_table("iron_drops"), {{"item/misc/coal.item", 1}, {"item/gem/ruby.item", 3}});
        state_->game_database = db_.database();

        // A 32 x 32 map of granite, unexplored.
        cells_.assign(32 * 32, material(1));
        blocks_.assign(4, 0);
        map_record& map = state_->map;
        map.cells = cells_.data();
        map.blocks = blocks_.data();
        map.width = map.height = 32;
        map.blocks_per_row = map.block_rows = 2;
        map.block_count = 4;
        map.cell_count = 32 * 32;
        set_area(3, forest_, 40, 7);
        set_area(4, swamp_, 41, 9);

        // Pixel (x, y) looks at cell (x, y) on the ground and at cell (x + 1, y) at height 4: an
        // affine unprojection with a shear along x.
        camera_state& camera = state_->camera;
        std::memset(&camera, 0, sizeof(camera));
        camera.viewport_width = camera.viewport_height = 64;
        const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const f32 unproject[16] = {32, 0, 0, 0, 0, 32, 0, 0, -25, 0, -100, 0, 57.5f, 32.5f, 100, 1};
        std::memcpy(camera.inverse_view, identity, sizeof(identity));
        std::memcpy(camera.inverse_projection, unproject, sizeof(unproject));
        state_->game_state_complete = 1;
    }

    static void drop(game_drop_entry* entry, const char* table, i32 a, i32 b) {
        entry->table_hash = hash_of(table);
        entry->amount_a = a;
        entry->amount_b = b;
    }
    static void class_name(game_content_record* c, const char* name) {
        std::strcpy(c->class_name, name);
        c->class_hash = hash_of(name);
    }
    struct weighted {
        const char* item;
        i32 weight;
    };
    static void weigh(game_drop_table_record* table, std::vector<weighted> drops) {
        for (size_t i = 0; i < drops.size(); ++i) {
            std::strcpy(table->drops[i].item_name, drops[i].item);
            table->drops[i].item_hash = hash_of(drops[i].item);
            table->drops[i].weight = drops[i].weight;
        }
    }
    void set_area(u32 index, const game_biome_record* biome, u16 entity, u8 stamp) {
        u8* area = state_->map.biomes[index];
        std::memcpy(area, &biome, sizeof(biome));
        std::memcpy(area + 136, &entity, 2);
        area[153] = stamp;
    }
    void cell(u32 x, u32 y, u32 word) { cells_[map_cell_index(&state_->map, x, y)] = word; }
    // The cursor over ground cell (x, y); the near-plane cell is (x + 1, y).
    void point(i32 x, i32 y) {
        state_->input.pointer_x = x;
        state_->input.pointer_y = y;
    }
    void detail(bool on) { set_key_(104, on ? 1 : 0); }
    std::string tile() { return small_string_cstr(&state_->selection.tooltip_texts[2]); }
    std::string fog() { return small_string_cstr(&state_->selection.tooltip_texts[3]); }

    game_database_builder db_;
    const game_biome_record* forest_ = nullptr;
    const game_biome_record* swamp_ = nullptr;
    std::vector<u32> cells_, blocks_;
};

const std::string GRANITE = "|tooltip_header|:material_granite:Granite|!|";
const std::string HELP = "\nHold Ctrl";
std::string value_line(const char* name, const std::string& value) {
    return "\n|tooltip_value_name|" + std::string(name) + "|!| |tooltip_value|" + value + "|!|";
}

TEST_F(TileTooltipTest, FogOfWarHidesUnexploredCellsAndEverythingOffTheMap) {
    game().settings[0] = 1;
    cell(5, 5, material(1) | FOGGED); // explored bit clear
    point(5, 5);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), "Unexplored");
    EXPECT_EQ(fog(), "");

    point(0x7FFFFFFF, 0x7FFFFFFF); // no mouse position yet
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), "Unexplored");
    point(40, 3); // the near-plane cell (41, 3) lies right of the map
    tile_tooltip_build(&state_->selection, 1);
    EXPECT_EQ(tile(), "Unexplored");

    // Without fog of war the same cell is described, with its fog note as the second text.
    game().settings[0] = 0;
    point(5, 5);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), GRANITE + HELP);
    EXPECT_EQ(fog(), "Fogged");
}

TEST_F(TileTooltipTest, NearHitShowsMaterialDigReservationDifficultyAndMaterialDrops) {
    // The near cell is in the foreground: its content stays hidden, its difficulty is the material's.
    cell(6, 2, material(1) | content(1, 5) | 3u << 13 | FOREGROUND | EXPLORED);
    point(5, 2);
    detail(true);
    tile_tooltip_build(&state_->selection, 0);
    // chance = (1 + 1) x 100 / 2 x 1.0 = 100 %; coal and ruby weigh 1 of 2: 50 % each.
    EXPECT_EQ(tile(), GRANITE + "\nDig reserved" + value_line("Difficulty", "7") + "\nDrops" +
                          value_line(":coal:Coal", "50.0%") + value_line(":cls_ruby:Ruby", "50.0%"));
    EXPECT_EQ(fog(), "");

    // One reservation bit alone is no reservation; without the detail view the help line ends it.
    detail(false);
    cell(6, 2, material(1) | 1u << 13 | FOREGROUND | EXPLORED);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), GRANITE + HELP);
}

TEST_F(TileTooltipTest, FarHitWithOreShowsContentAmountAndWeightedShares) {
    cell(6, 2, EXPLORED);                               // near cell: no foreground
    cell(5, 2, material(1) | content(1, 5) | EXPLORED); // ground cell with iron
    point(5, 2);
    detail(true);
    tile_tooltip_build(&state_->selection, 0);
    // chance = fp((3 + 1)) x 0.75 / 2 x 100 = 150 %; total weight 4:
    // coal 1 x 150 / 4 = 37.5 %, ruby 3 x 150 / 4 = 112.5 %.
    EXPECT_EQ(tile(), GRANITE + "\n\n|tooltip_header|:cls_ore_iron_vein:Iron vein|!|" +
                          value_line("Difficulty", "12") + "\nDrops" +
                          value_line(":item_iron:Iron ore", "x5") + "\nBonus" +
                          value_line(":coal:Coal", "37.5%") + value_line(":cls_ruby:Ruby", "112.5%"));

    // A gem without a localized name shows its own name; outside the detail view no blank line.
    detail(false);
    cell(5, 2, material(1) | content(2) | EXPLORED);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), GRANITE + "\n|tooltip_header|:cls_gem_ruby_cluster:ruby_cluster|!|" + HELP);
}

TEST_F(TileTooltipTest, FarHitWithoutContentHasNoDifficultyAndNoDrops) {
    cell(6, 2, EXPLORED);
    cell(5, 2, material(1) | EXPLORED);
    point(5, 2);
    detail(true);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), GRANITE);
    // A far cell off the map leaves both texts empty.
    // Ground x = -1.5 truncates to -1 (off the map); the near cell's x = -0.5 truncates to 0.
    cell(0, 2, EXPLORED);
    point(-2, 2);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), "");
}

TEST_F(TileTooltipTest, DropListsTheDatabaseDoesNotHoldAreSkippedSafely) {
    detail(true);
    struct row {
        const char* what;
        const char* table; // the entry's table name
        u32 near_word, ground_word;
        std::string expected;
    };
    const std::vector<row> rows = {
        // A table name no record carries: no weights, so nothing for a cell without content...
        {"missing table, material", "no_such_table", material(1) | FOREGROUND | EXPLORED, 0,
         GRANITE + value_line("Difficulty", "7")},
        // ...and the header and amount line, without the bonus part, for one with content.
        {"missing table, content", "no_such_table", EXPLORED, material(1) | content(1, 2) | EXPLORED,
         GRANITE + "\n\n|tooltip_header|:cls_ore_iron_vein:Iron vein|!|" + value_line("Difficulty", "12") +
             "\nDrops" + value_line(":item_iron:Iron ore", "x2")},
        // Content and material rows beyond the database's counts: no content, no text.
        {"content index past the rows", "iron_drops", EXPLORED, material(1) | content(9) | EXPLORED, GRANITE},
        {"material index past the rows", "iron_drops", material(9) | FOREGROUND | EXPLORED, 0, ""},
    };
    for (const row& r : rows) {
        drop(&db_.material(1)->drops[0], r.table, 1, 1);
        drop(&db_.content(1)->drops[0], r.table, 3, 1);
        cell(6, 2, r.near_word);
        cell(5, 2, r.ground_word);
        point(5, 2);
        tile_tooltip_build(&state_->selection, 0);
        EXPECT_EQ(tile(), r.expected) << r.what;
    }
    // An empty first entry ends the list before any header.
    db_.material(1)->drops[0].table_hash = 0;
    cell(6, 2, material(1) | FOREGROUND | EXPLORED);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), GRANITE + value_line("Difficulty", "7"));
}

TEST_F(TileTooltipTest, FixedPointWrapsAsThirtyTwoBitsWithoutOverflowing) {
    detail(true);
    // a + b = 2^31: fp() of it wraps to 0 in 32 bits, so every share is 0.
    drop(&db_.material(1)->drops[0], "stone_drops", 0x7FFFFFFF, 1);
    cell(6, 2, material(1) | FOREGROUND | EXPLORED);
    point(5, 2);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), GRANITE + value_line("Difficulty", "7") + "\nDrops" + value_line(":coal:Coal", "0.0%") +
                          value_line(":cls_ruby:Ruby", "0.0%"));
    // Negative amounts truncate toward zero: (-1 + 0) x 100 / 2 = -50 %, halves -25 %.
    drop(&db_.material(1)->drops[0], "stone_drops", -1, 0);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), GRANITE + value_line("Difficulty", "7") + "\nDrops" +
                          value_line(":coal:Coal", "-25.0%") + value_line(":cls_ruby:Ruby", "-25.0%"));
}

TEST_F(TileTooltipTest, BiomeAreaAndFluidLines) {
    blocks_[0] = 3u << 5; // block (0, 0) lies in the forest area
    cell(6, 2, material(1) | fluid(1) | FOREGROUND | EXPLORED);
    point(5, 2);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(),
              GRANITE + "\n|tooltip_header|:forest:Forest|!|\n|tooltip_header|:water:Water|!|\n" + HELP);

    // Without an area the fluid header follows the material header directly.
    blocks_[0] = 0;
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), GRANITE + "|tooltip_header|:water:Water|!|\n" + HELP);

    // In the detail view a blank line comes first; a fluid row past the records writes nothing.
    detail(true);
    db_.material(1)->drops[0].table_hash = 0;
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), GRANITE + value_line("Difficulty", "7") + "\n\n|tooltip_header|:water:Water|!|\n");
    cell(6, 2, material(1) | fluid(15) | FOREGROUND | EXPLORED);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), GRANITE + value_line("Difficulty", "7"));
}

TEST_F(TileTooltipTest, AreaModifiersComeFromTheGamePassAndAreReusedByStamp) {
    // The modifier system lies at byte 5888 of the record the game state's word 40 points to.
    entity_component_system modifiers{};
    g_entity_api.modifier_system_create(nullptr, &modifiers);
    auto give = (standin_entity_modifier_entity_fn*)shared_shared_load_function(
        entity_, "standin_entity_modifier_entity");
    auto calls = (standin_entity_modifier_calls_fn*)shared_shared_load_function(
        entity_, "standin_entity_modifier_calls");
    ASSERT_NE(give, nullptr);
    give(&modifiers, 40, "Lush: +1 food", nullptr, 0);
    std::vector<u8> modifier_record(6008, 0);
    std::memcpy(modifier_record.data() + 5888, &modifiers, sizeof(modifiers));
    game_state_record game_state{};
    game_state.modifier_record = modifier_record.data();
    state_->game_state = &game_state;

    blocks_[0] = 3u << 5; // forest, stamp 7, game entity 40
    blocks_[1] = 4u << 5; // block (1, 0): swamp, stamp 9
    cell(6, 2, material(1) | FOREGROUND | EXPLORED);
    cell(21, 2, material(1) | FOREGROUND | EXPLORED);
    db_.material(1)->drops[0].table_hash = 0;
    detail(true);
    point(5, 2);
    const std::string head = GRANITE + value_line("Difficulty", "7");

    tile_tooltip_build(&state_->selection, 1);
    EXPECT_EQ(tile(), head + "\n\nLush: +1 food");
    EXPECT_EQ(state_->selection.area_modifier_stamp, 7);
    const standin_modifier_calls* asked = calls(&modifiers);
    EXPECT_EQ(asked->tooltip_entity, 40);
    EXPECT_EQ(asked->tooltip.capacity, 1024u);
    EXPECT_EQ(asked->tooltip.flags[0], 1);
    EXPECT_EQ(asked->tooltip.flags[1], 1);
    const char* style = nullptr;
    std::memcpy(&style, asked->tooltip.reserved + 4, sizeof(style));
    EXPECT_STREQ(style, "tooltip_header");

    // The per-frame pass reuses the text over an area of the same stamp, and names another one.
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), head + "\n\nLush: +1 food");
    point(20, 2);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), head + "\n\n|tooltip_header|Swamp|!|\n");
    EXPECT_STREQ(small_string_cstr(&state_->selection.area_modifier_text), "Lush: +1 food");
    g_entity_api.modifier_system_destroy(&modifiers);
}

TEST_F(TileTooltipTest, NothingChangesBeforeTheGameStateIsComplete) {
    small_string_init_cstr(&state_->selection.tooltip_texts[2], "kept");
    state_->game_state_complete = 0;
    point(5, 2);
    tile_tooltip_build(&state_->selection, 0);
    EXPECT_EQ(tile(), "kept");
}

TEST_F(TileTooltipTest, IconLabelLooksUpKeyThenClassThenItem) {
    struct row {
        const char* name;
        std::string expected;
    };
    const std::vector<row> rows = {
        {"item/ore/iron.item", ":item_iron:Iron ore"}, // only ITEM_IRON has a text
        {"item/gem/ruby.item", ":cls_ruby:Ruby"},
        {"item/misc/coal.item", ":coal:Coal"},
        {"item/misc/nothing.item", ""},
        {"coal", ":coal:Coal"}, // no '/' and no '.': the whole name
    };
    localization_manager* const* handle = &manager_;
    char out[1024];
    for (const row& r : rows) {
        std::memset(out, 'x', sizeof(out));
        tooltip_icon_label(r.name, handle, out, sizeof(out));
        EXPECT_EQ(std::string(out), r.expected) << r.name;
    }
    // A cut output stays terminated; a base name longer than the key buffer is cut, not overrun.
    char small[6];
    tooltip_icon_label("item/misc/coal.item", handle, small, sizeof(small));
    EXPECT_LT(strnlen(small, sizeof(small)), sizeof(small));
    EXPECT_EQ(std::string(small).substr(0, 4), ":coa");
    const std::string long_name = "item/" + std::string(3000, 'c') + ".item";
    tooltip_icon_label(long_name.c_str(), handle, out, sizeof(out));
    EXPECT_STREQ(out, "");
}

TEST_F(TileTooltipTest, NamedRecordComparesHashesOnly) {
    hashed_name gem{};
    std::strcpy(gem.name, "GEM");
    gem.hash = hash_of("GEM");
    EXPECT_EQ(named_record_name_equals(&gem, "GEM"), 1);
    EXPECT_EQ(named_record_name_equals(&gem, "gem"), 0);
    std::strcpy(gem.name, "other text"); // the name bytes are not read
    EXPECT_EQ(named_record_name_equals(&gem, "GEM"), 1);
}

} // namespace
