// The tooltip panel over a UI world of the stand-ins: which lines show, when, and where the panel
// goes. Positions are worked out by hand from the layout rules.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "orfl/media/ui/tests/tile_test_env.h"
#include "orfl/media/ui/tooltip_entities.h"
#include "standin/ui/ui_hooks.h"

namespace {

using namespace tooltip_test;

// Keeps the low 16 bits of the name's core_name_hash; the three template keys and the parent key
// below are made this way, so one name always gives the same key.
constexpr u16 key_of(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}
// Each of the three keys is the single component of one template file defined in SetUp, which lets
// on_create tell from a created record which file it came from.
constexpr u16 PANEL_KEY = key_of("TEST_TOOLTIP_PANEL");
constexpr u16 BARE_PANEL_KEY = key_of("TEST_BARE_PANEL");
constexpr u16 LINE_KEY = key_of("TEST_TOOLTIP_LINE");
// Key of the entry create_plain passes to give a new entity its parent; its data is the two-byte
// parent id.
constexpr u16 FAMILY_SET_PARENT = key_of("FAMILY_SET_PARENT");

// Four values in the order bounds_set_ takes them and bounds reads them back: position first, then
// width and height.
struct rect {
    f32 x, y, w, h;
};

class TooltipEntitiesTest;
// Set in SetUp and cleared in TearDown; files_create is reached through a plain function pointer
// and forwards records only while this points at a live fixture.
TooltipEntitiesTest* g_test = nullptr;

// The UI elements' "tooltip_0" and "tooltip_1" chains: the text each yields, by element and chain.
std::map<std::pair<u16, u64>, std::string> g_chains;
// Replaces the string system's chain evaluation while a test runs. Only the first id and the chain
// name's hash are looked up in g_chains. Null or empty arguments or an unknown pair return 0 and
// leave the buffer as it was; a hit copies the text and returns 1.
u8 evaluate_chain(entity_component_system*, const u16* ids, u64 id_count, const char* chain,
                  const char* const*, u64, char* buffer, u64 capacity, u64*) {
    if (ids == nullptr || id_count == 0 || chain == nullptr || buffer == nullptr || capacity == 0) return 0;
    const auto it = g_chains.find({ids[0], hash_of(chain)});
    if (it == g_chains.end()) return 0;
    // Copies at most capacity - 1 bytes so the terminator always fits; with capacity 4, "first"
    // becomes "fir". Capacity 0 is rejected above, so the subtraction cannot wrap.
    const u64 n = it->second.size() < capacity - 1 ? it->second.size() : capacity - 1;
    std::memcpy(buffer, it->second.data(), n);
    buffer[n] = 0;
    return 1;
}

// Plays the entity files: a panel file brings its text area "TOOLTIP_TEXT_HERE" as a child, each
// entity gets the bounds its file gives (lines take theirs from a queue).
void files_create(const entity_component_system*, const component_create_record* records, u64 count);

// Builds a small UI world for each test: an entity manager with the family, id and template-file
// systems registered, the bounds, input and font systems beside it, three template files, and a
// root layer entity that the tooltip hangs under.
class TooltipEntitiesTest : public MediaFixture {
  protected:
    void SetUp() override {
        MediaFixture::SetUp();
        g_test = this;
        // Each hook used below is looked up by its exported name in the ui_ library; the casts
        // give each one its calling signature.
        auto f = [](const char* name) { return shared_shared_load_function(ui_, name); };
        ui_reset_ = (void (*)())f("standin_ui_reset");
        widget_reset_ = (void (*)())f("standin_ui_widget_reset");
        bounds_set_ = (standin_ui_bounds_set_fn*)f("standin_ui_bounds_set");
        set_active_ = (void (*)(u8))f("standin_ui_set_tooltip_active");
        set_element_ = (standin_ui_set_tooltip_element_fn*)f("standin_ui_set_tooltip_element");
        text_sets_ = (standin_ui_entity_text_sets_fn*)f("standin_ui_entity_text_sets");
        auto define = (standin_entity_define_template_fn*)shared_shared_load_function(
            entity_, "standin_entity_define_template");
        ASSERT_NE(text_sets_, nullptr);
        ASSERT_NE(define, nullptr);
        // Both resets run here and again in TearDown, so hook state left by one test does not
        // reach the next.
        ui_reset_();
        widget_reset_();
        // Every template holds one component entry with no data; only its key matters, and
        // on_create matches on it.
        const component_entry panel{PANEL_KEY, 0, 0, nullptr}, bare{BARE_PANEL_KEY, 0, 0, nullptr},
            line{LINE_KEY, 0, 0, nullptr};
        define("entity/ui/tooltip_bg.entity", &panel, 1);
        define("entity/ui/bare_bg.entity", &bare, 1);
        define("entity/ui/tooltip_text.entity", &line, 1);

        const entity_manager_config config{nullptr, nullptr, 0};
        world_.manager = g_entity_api.entity_entity_manager_create(&config);
        // The same 252 is the type hash of the matching entity values in PropertyValueEquality.
        world_.type_hash = 252;
        media_ui_systems& s = world_.systems;
        g_entity_api.family_component_system_create(nullptr, &s.family);
        g_entity_api.id_component_system_create(nullptr, &s.id);
        g_entity_api.string_component_system_create(nullptr, &s.string);
        g_ui_api.bounds_component_system_create(nullptr, &s.bounds);
        g_ui_api.input_component_system_create(nullptr, &s.input);
        g_ui_api.font_component_system_create(nullptr, &s.font, nullptr);
        // The template-file system declares no component types and sends every create record to
        // files_create; its name and hash identify it to the manager.
        files_.get_component_types = nullptr;
        files_.create_components = files_create;
        std::strcpy(files_.name.name, "TEST_ENTITY_FILES");
        files_.name.hash = hash_of(files_.name.name);
        // Only family, id and files_ are registered with the manager; the string, bounds, input
        // and font systems are created but not registered.
        g_entity_api.entity_entity_manager_register_system(world_.manager, &s.family);
        g_entity_api.entity_entity_manager_register_system(world_.manager, &s.id);
        g_entity_api.entity_entity_manager_register_system(world_.manager, &files_);
        // The layer is a root entity; CreateFindsTheTextArea checks that the panel's parent is
        // this id.
        layer_ = create_plain(0);

        tooltip_state_init(&tip_);
        g_chains.clear();
        // The real evaluator is saved so TearDown can put it back before anything else is torn
        // down.
        saved_evaluate_ = g_entity_api.string_component_system_evaluate_chains_explicit;
        g_entity_api.string_component_system_evaluate_chains_explicit = evaluate_chain;
    }
    void TearDown() override {
        // Restores the evaluator and releases the tooltip state while the manager and systems are
        // still alive, then destroys them.
        g_entity_api.string_component_system_evaluate_chains_explicit = saved_evaluate_;
        tooltip_state_release(&tip_);
        media_ui_systems& s = world_.systems;
        g_entity_api.entity_entity_manager_destroy(world_.manager);
        g_entity_api.family_component_system_destroy(&s.family);
        g_entity_api.id_component_system_destroy(&s.id);
        g_entity_api.string_component_system_destroy(&s.string);
        g_ui_api.bounds_component_system_destroy(&s.bounds);
        g_ui_api.input_component_system_destroy(&s.input);
        g_ui_api.font_component_system_destroy(&s.font);
        ui_reset_();
        widget_reset_();
        g_test = nullptr;
        MediaFixture::TearDown();
    }

  public:
    // With parent 0 the entry count is 0, so the FAMILY_SET_PARENT entry is ignored and the entity
    // becomes a root; otherwise the two-byte parent id is passed. One record is created and its id
    // returned.
    u16 create_plain(u16 parent) {
        u16 p = parent;
        component_entry entry{FAMILY_SET_PARENT, 2, 0, &p};
        entity_create_record record{};
        record.entries = &entry;
        record.entry_count = parent != 0 ? 1 : 0;
        return g_entity_api.entity_entity_manager_create_entity(world_.manager, &record, 1, 0);
    }
    // Gives the entity an id name with its hash; strcpy needs the text to fit the hashed_name
    // buffer.
    void name(u16 id, const char* text) {
        hashed_name n{};
        std::strcpy(n.name, text);
        n.hash = hash_of(text);
        g_entity_api.id_component_system_set_ids(&world_.systems.id, &id, &n, 1);
    }
    void set_bounds(u16 id, rect r) {
        const f32 values[4] = {r.x, r.y, r.w, r.h};
        // Only the four bound values are given; the other three arguments stay null.
        bounds_set_(&world_.systems.bounds, id, values, nullptr, nullptr, nullptr);
    }
    // The bounds array is flat, four f32 per entity starting at 4 * id; for id 3 that is indices
    // 12 to 15.
    rect bounds(u16 id) {
        const f32* b =
            g_ui_api.bounds_component_system_get_bounds((bounds_component_system*)&world_.systems.bounds);
        return {b[4u * id], b[4u * id + 1], b[4u * id + 2], b[4u * id + 3]};
    }
    // A panel record gets panel_bounds_. A regular panel also gets a child named TOOLTIP_TEXT_HERE
    // with text_bounds_, which is the area the tooltip looks for. A bare panel gets no child. A
    // line takes the next size from line_sizes_, or 10 x 10 when the queue is empty, and its id is
    // appended to line_ids_ in creation order.
    void on_create(const component_create_record& r) {
        for (u16 k = 0; k < r.entry_count; ++k) {
            const u16 key = r.entries[k].component_key;
            if (key == PANEL_KEY || key == BARE_PANEL_KEY) {
                set_bounds(r.entity_id, panel_bounds_);
                if (key == BARE_PANEL_KEY) continue;
                text_area_ = create_plain(r.entity_id);
                name(text_area_, "TOOLTIP_TEXT_HERE");
                set_bounds(text_area_, text_bounds_);
            } else if (key == LINE_KEY) {
                rect size = line_sizes_.empty() ? rect{0, 0, 10, 10} : line_sizes_.front();
                if (!line_sizes_.empty()) line_sizes_.pop_front();
                set_bounds(r.entity_id, size);
                line_ids_.push_back(r.entity_id);
            }
        }
    }

  protected:
    // The commit turns the pending entities into real ones, so on_create has run for the panel and
    // its text area by the time this returns.
    void create(const char* background = "entity/ui/tooltip_bg.entity") {
        tooltip_entities_create(&tip_, &world_, background, "entity/ui/tooltip_text.entity", layer_);
        g_entity_api.entity_entity_manager_commit_pending(world_.manager, 0);
    }
    // Defaults are an active input and a 1000 x 800 UI. The commit after each update makes lines
    // created in that frame exist, with their sizes, before the test reads them.
    void update(f64 dt, i32 x, i32 y, u8 active = 1, i32 width = 1000, i32 height = 800) {
        tooltip_entities_update(&tip_, dt, x, y, active, width, height, nullptr, 0);
        g_entity_api.entity_entity_manager_commit_pending(world_.manager, 0);
    }
    // Reads the manager's enabled flag for the id directly from its per-entity array.
    bool enabled(u16 id) {
        return g_entity_api.entity_entity_manager_get_enabled_entities(world_.manager)[id] != 0;
    }
    // A null text removes the pair, so evaluate_chain fails for that element and chain from then
    // on.
    void chain(u16 element, const char* name, const char* text) {
        if (text == nullptr)
            g_chains.erase({element, hash_of(name)});
        else
            g_chains[{element, hash_of(name)}] = text;
    }
    // Element 0 turns the tooltip hook off; own_text is the element's own text, which fills the
    // third line in ThreeLinesStackUpwards.
    void hover_element(u16 element, const char* own_text = nullptr) {
        set_active_(element != 0 ? 1 : 0);
        set_element_(element, own_text);
    }
    // One flag per line slot in tip_.lines, in slot order, so the vector's length is also the
    // number of lines made so far.
    std::vector<bool> lines_enabled() {
        std::vector<bool> out;
        for (u32 i = 0; i < tip_.lines.count; ++i)
            out.push_back(tip_.lines.data[i].line_enabled != 0);
        return out;
    }
    std::string line_text(u32 i) { return small_string_cstr(&tip_.lines.data[i].line_text); }

    media_ui_world world_{};
    entity_component_system files_{};
    tooltip_state tip_{};
    u16 layer_ = 0, text_area_ = 0;
    // Panel 300 x 200 with the text area 250 x 150 at (10, 12) gives the 40 and 38 padding checked
    // in CreateFindsTheTextArea.
    rect panel_bounds_{0, 0, 300, 200};
    rect text_bounds_{10, 12, 250, 150};
    // Consumed from the front, one size per line created; tests fill it before the frame that
    // creates the lines.
    std::deque<rect> line_sizes_;
    std::vector<u16> line_ids_;
    void (*ui_reset_)() = nullptr;
    void (*widget_reset_)() = nullptr;
    standin_ui_bounds_set_fn* bounds_set_ = nullptr;
    void (*set_active_)(u8) = nullptr;
    standin_ui_set_tooltip_element_fn* set_element_ = nullptr;
    standin_ui_entity_text_sets_fn* text_sets_ = nullptr;
    decltype(g_entity_api.string_component_system_evaluate_chains_explicit) saved_evaluate_ = nullptr;
};

// Forwards each record to the current fixture and stops as soon as g_test is null.
void files_create(const entity_component_system*, const component_create_record* records, u64 count) {
    for (u64 i = 0; i < count && g_test != nullptr; ++i)
        g_test->on_create(records[i]);
}

TEST_F(TooltipEntitiesTest, CreateFindsTheTextAreaMeasuresTheRoomAndHidesThePanel) {
    create();
    ASSERT_NE(tip_.background_entity, 0);
    EXPECT_EQ(tip_.text_area_entity, text_area_);
    EXPECT_EQ(tip_.line_file_hash, hash_of("entity/ui/tooltip_text.entity"));
    EXPECT_EQ(g_entity_api
                  .family_component_system_get_family_info((family_component_system*)&world_.systems.family,
                                                           0, 0)[tip_.background_entity]
                  .parent,
              layer_);
    // Panel 300 x 200 at 0, text area 250 x 150 at (10, 12): 40 right and 38 below it.
    EXPECT_EQ(tip_.text_x, 10.0f);
    EXPECT_EQ(tip_.text_y, 12.0f);
    EXPECT_EQ(tip_.pad_right, 40.0f);
    EXPECT_EQ(tip_.pad_bottom, 38.0f);
    EXPECT_EQ(tip_.shown, 0);
    EXPECT_FALSE(enabled(tip_.background_entity));
}

// Lines are 50, 80 and 30 wide and all 20 high; the middle width of 80 is the widest and so sets
// the panel width.
TEST_F(TooltipEntitiesTest, ThreeLinesStackUpwardsEightUnitsApart) {
    create();
    line_sizes_ = {{0, 0, 50, 20}, {0, 0, 80, 20}, {0, 0, 30, 20}};
    const u16 element = create_plain(layer_);
    chain(element, "tooltip_0", "first");
    chain(element, "tooltip_1", "second");
    hover_element(element, "third");
    // At 0.0 s only tooltip_0 shows; the 0.6 s frame passes the half-second wait and brings the
    // other two lines.
    update(0.0, 200, 300);
    EXPECT_EQ(lines_enabled(), std::vector<bool>({true})); // only the first line before 0.5 s
    update(0.6, 200, 300);
    ASSERT_EQ(line_ids_.size(), 3u);
    ASSERT_EQ(lines_enabled(), std::vector<bool>({true, true, true}));
    EXPECT_EQ(line_text(0), "first");
    EXPECT_EQ(line_text(1), "second");
    EXPECT_EQ(line_text(2), "third");
    // The last line sits at 0, the second at 20 + 8, the first at 28 + 20 + 8.
    EXPECT_EQ(bounds(line_ids_[2]).y, 0.0f);
    EXPECT_EQ(bounds(line_ids_[1]).y, 28.0f);
    EXPECT_EQ(bounds(line_ids_[0]).y, 56.0f);
    // W = 40 + 10 + 80 = 130, H = 76 + 38 + 12 = 126; beside the cursor and above it.
    const rect panel = bounds(tip_.background_entity);
    // x is the cursor's 200 plus 32; y is 300 - 126 - 24 = 150, so the panel ends 24 units above
    // the cursor.
    EXPECT_EQ(panel.x, 232.0f);
    EXPECT_EQ(panel.y, 150.0f);
    EXPECT_EQ(panel.w, 130.0f);
    EXPECT_EQ(panel.h, 126.0f);
    EXPECT_TRUE(enabled(tip_.background_entity));
    const family_info* family = g_entity_api.family_component_system_get_family_info(
        (family_component_system*)&world_.systems.family, 0, 0);
    // Every line hangs under the text area, not under the panel itself.
    for (u16 id : line_ids_)
        EXPECT_EQ(family[id].parent, text_area_);
}

TEST_F(TooltipEntitiesTest, ElementTooltipFollowsTheCursorWithinTheUi) {
    // One line 50 x 50: the panel is 100 x 100.
    create();
    line_sizes_ = {{0, 0, 50, 50}};
    const u16 element = create_plain(layer_);
    chain(element, "tooltip_0", "text");
    hover_element(element);
    struct row {
        i32 x, y, ui_height;
        f32 panel_x, panel_y;
    };
    const std::vector<row> rows = {
        {200, 200, 800, 232, 76},  // 200 - 100 - 24
        {50, 50, 800, 82, 26},     // -74 is negative: min(50 - 24, 800 - 124)
        {999, 300, 800, 899, 176}, // 999 + 32 + 100 passes 1000: left of the cursor
        {10, 10, 120, 42, -14},    // min(10 - 24, 120 - 124)
    };
    // Each row is one 0.016 s frame in a UI 1000 wide. Only tooltip_0 is set, so the single line
    // shows from the first frame and the panel stays 100 x 100 through every row.
    for (const row& r : rows) {
        update(0.016, r.x, r.y, 1, 1000, r.ui_height);
        const rect panel = bounds(tip_.background_entity);
        EXPECT_EQ(panel.x, r.panel_x) << r.x << "," << r.y;
        EXPECT_EQ(panel.y, r.panel_y) << r.x << "," << r.y;
        EXPECT_EQ(panel.h, 100.0f);
    }
}

TEST_F(TooltipEntitiesTest, ElementDetailWaitsHalfASecondAndRestartsOnAnotherElement) {
    create();
    const u16 a = create_plain(layer_), b = create_plain(layer_);
    chain(a, "tooltip_0", "A0");
    chain(a, "tooltip_1", "A1");
    chain(b, "tooltip_0", "B0");
    hover_element(a);
    // Waited time: 0.0 + 0.3 + 0.1 = 0.4 s, still below 0.5 s, so only the first line shows at the
    // check.
    update(0.0, 100, 100); // a new element: the wait starts
    update(0.3, 100, 100);
    update(0.1, 300, 400); // the cursor moves within the element: the wait goes on
    EXPECT_EQ(lines_enabled(), std::vector<bool>({true}));
    // The 0.15 s frame brings the total to 0.55 s and passes the wait.
    update(0.15, 300, 400);
    // Three lines exist now; the third has no text (the element has none of its own).
    ASSERT_EQ(lines_enabled(), std::vector<bool>({true, true, false}));
    EXPECT_EQ(line_text(1), "A1");
    // Element tooltips keep no cursor start point.
    EXPECT_EQ(tip_.last_x, TOOLTIP_NO_POSITION);

    // Another element: its texts replace the cache (its tooltip_1 fails, so it stays empty).
    hover_element(b);
    update(0.6, 300, 400);
    EXPECT_EQ(tip_.hover_time, 0.0);
    EXPECT_STREQ(small_string_cstr(&tip_.cached_texts[0]), "B0");
    EXPECT_STREQ(small_string_cstr(&tip_.cached_texts[1]), "");
    EXPECT_EQ(lines_enabled(), std::vector<bool>({true, false, false}));
    // A chain that fails later keeps the text it gave before.
    chain(b, "tooltip_0", nullptr);
    update(0.1, 300, 400);
    EXPECT_STREQ(small_string_cstr(&tip_.cached_texts[0]), "B0");
}

TEST_F(TooltipEntitiesTest, EntityAndTileTextsShowAtOnceDockedTopRight) {
    create();
    line_sizes_ = {{0, 0, 60, 20}, {0, 0, 90, 20}};
    // Handing the tooltip the media state makes the selection's tooltip texts its source: slots 2
    // and 3 for the tile, 0 and 1 for a hovered entity.
    tip_.media = state_;
    selection_state& s = state_->selection;
    small_string_init_cstr(&s.tooltip_texts[2], "Granite");
    small_string_init_cstr(&s.tooltip_texts[3], "Fogged");
    // One 0.016 s frame is enough here: tile texts need no half-second wait.
    update(0.016, 400, 300);
    EXPECT_EQ(lines_enabled(), std::vector<bool>({true, true}));
    EXPECT_EQ(line_text(0), "Granite");
    // W = 40 + 10 + 90 = 140, H = 48 + 50 = 98: at (1000 - 140 - 20, 30).
    rect panel = bounds(tip_.background_entity);
    EXPECT_EQ(panel.x, 840.0f);
    EXPECT_EQ(panel.y, 30.0f);
    EXPECT_EQ(panel.h, 98.0f);
    // The timer's start point is the cursor of this frame.
    EXPECT_EQ(tip_.last_x, 400);

    // A hovered entity's texts win over the tile's; the cursor timer runs within 2 units.
    small_string_init_cstr(&s.tooltip_texts[0], "Dwarf");
    // Only slot 0 is filled for the entity, so its second line is disabled even though the tile's
    // slot 3 still has text.
    s.hovered_entity = 9;
    update(0.25, 402, 298);
    EXPECT_EQ(line_text(0), "Dwarf");
    EXPECT_EQ(lines_enabled(), std::vector<bool>({true, false}));
    EXPECT_DOUBLE_EQ(tip_.hover_time, 0.25);
    update(0.25, 405, 298); // 3 units from where the timer started: it restarts there
    EXPECT_EQ(tip_.hover_time, 0.0);
    EXPECT_EQ(tip_.last_x, 405);
}

TEST_F(TooltipEntitiesTest, NothingShowsWithoutInputOutsideTheUiOrWithTheSwitchOff) {
    create();
    const u16 element = create_plain(layer_);
    chain(element, "tooltip_0", "text");
    hover_element(element);
    struct row {
        const char* what;
        i32 x, y;
        u8 active, switch_on;
        bool lines, panel;
    };
    const std::vector<row> rows = {
        {"shown", 100, 100, 1, 1, true, true},
        {"input not active", 100, 100, 0, 1, false, false},
        {"cursor never seen", TOOLTIP_NO_POSITION, TOOLTIP_NO_POSITION, 1, 1, true, false},
        {"cursor left of the UI", -1, 100, 1, 1, true, false},
        {"cursor at the UI's width", 1000, 100, 1, 1, true, false},
        {"switch off", 100, 100, 1, 0, true, false},
    };
    // The rows run one after another on the same state, and shown must match the panel's enabled
    // flag in every row. The two rows at x = -1 and x = 1000 show that a cursor counts as inside
    // only for 0 <= x < width.
    for (const row& r : rows) {
        tip_.enabled = r.switch_on;
        update(0.016, r.x, r.y, r.active);
        EXPECT_EQ(tip_.lines.count != 0 && tip_.lines.data[0].line_enabled != 0, r.lines) << r.what;
        EXPECT_EQ(enabled(tip_.background_entity), r.panel) << r.what;
        EXPECT_EQ(tip_.shown != 0, r.panel) << r.what;
    }
}

TEST_F(TooltipEntitiesTest, SteadyTooltipGivesTheFontNothingNew) {
    create();
    const u16 element = create_plain(layer_);
    chain(element, "tooltip_0", "steady");
    hover_element(element);
    // The first frame gives the font one text set; size is whatever the hook reports for it.
    update(0.016, 100, 100);
    u32 size = 0;
    EXPECT_EQ(text_sets_(&size), 1u);
    EXPECT_EQ(size, 8u);
    // Five frames with the cursor moving one unit each leave the text unchanged, so the count
    // stays at 1.
    for (int i = 0; i < 5; ++i)
        update(0.016, 100 + i, 100);
    EXPECT_EQ(text_sets_(nullptr), 1u);
    // New text gives exactly one more set, through the line that already exists.
    chain(element, "tooltip_0", "changed");
    update(0.016, 100, 100);
    EXPECT_EQ(text_sets_(nullptr), 2u);
    EXPECT_EQ(line_ids_.size(), 1u); // the line is reused, never made again
}

TEST_F(TooltipEntitiesTest, PanelWithoutTextAreaTakesItsLinesItself) {
    // The bare panel has no TOOLTIP_TEXT_HERE child, so there is no text area and no padding from
    // one.
    create("entity/ui/bare_bg.entity");
    EXPECT_EQ(tip_.text_area_entity, 0);
    EXPECT_EQ(tip_.pad_right, 0.0f);
    const u16 element = create_plain(layer_);
    chain(element, "tooltip_0", "text");
    hover_element(element);
    update(0.016, 100, 100);
    ASSERT_EQ(line_ids_.size(), 1u);
    // Without a text area, lines are parented directly to the panel.
    EXPECT_EQ(g_entity_api
                  .family_component_system_get_family_info((family_component_system*)&world_.systems.family,
                                                           0, 0)[line_ids_[0]]
                  .parent,
              tip_.background_entity);
}

TEST_F(TooltipEntitiesTest, DescendantSearchIsDepthFirstPreOrder) {
    // root -> a (-> a1 -> a11), b; "X" on a11 and on b: a11 comes first.
    const u16 root = create_plain(layer_);
    // No commit is made here; the search reads the family info as it stands after the creates.
    const u16 a = create_plain(root), b = create_plain(root);
    const u16 a1 = create_plain(a), a11 = create_plain(a1);
    name(a11, "X");
    name(b, "X");
    name(root, "ROOT");
    const family_info* family = g_entity_api.family_component_system_get_family_info(
        (family_component_system*)&world_.systems.family, 0, 0);
    const hashed_name* ids = nullptr;
    g_entity_api.id_component_system_get_ids(&world_.systems.id, &ids);
    u16 found = 0;
    EXPECT_TRUE(family_find_descendant_by_hash(family, root, ids, hash_of("X"), &found));
    EXPECT_EQ(found, a11);
    // The start entity itself is checked first, so a name on root is found.
    EXPECT_TRUE(family_find_descendant_by_hash(family, root, ids, hash_of("ROOT"), &found));
    EXPECT_EQ(found, root);
    found = 0;
    // The search only goes down from a; root is its ancestor and is never visited. On failure
    // found is left as it was, 0 here.
    EXPECT_FALSE(family_find_descendant_by_hash(family, a, ids, hash_of("ROOT"), &found));
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(family_find_descendant_by_hash(family, a1, ids, hash_of("none"), &found));
}

TEST_F(TooltipEntitiesTest, PropertyValueEquality) {
    const char* t1 = "same";
    const std::string t2 = "same";
    const u16 ids_a[2] = {3, 4}, ids_b[2] = {3, 4}, ids_c[2] = {3, 5};
    // Builds a value from its four fields; everything else in property_value stays zero.
    auto value = [](u16 type, u16 count, u32 hash, u64 payload) {
        property_value v{};
        v.type = type;
        v.count = count;
        v.type_hash = hash;
        v.payload = payload;
        return v;
    };
    struct row {
        const char* what;
        property_value a, b;
        u8 equal;
    };
    // The rows use the type codes as they are named: 2 for entities, 11 for texts, 5 for f32, and
    // 1 and 3 as they appear. Text and array rows compare what the payload points at, not the
    // pointers, and a single entity compares only the id's low two bytes.
    const std::vector<row> rows = {
        {"entities", value(2, 1, 252, 7), value(2, 1, 252, 7), 1},
        {"other world", value(2, 1, 252, 7), value(2, 1, 19494, 7), 0},
        {"only two bytes of an id count", value(2, 1, 252, 0x10007), value(2, 1, 252, 7), 1},
        {"texts by content", value(11, 1, 0, (u64)(uintptr_t)t1), value(11, 1, 0, (u64)(uintptr_t)t2.c_str()),
         1},
        {"entity arrays", value(2, 2, 252, (u64)(uintptr_t)ids_a), value(2, 2, 252, (u64)(uintptr_t)ids_b),
         1},
        {"entity arrays differ", value(2, 2, 252, (u64)(uintptr_t)ids_a),
         value(2, 2, 252, (u64)(uintptr_t)ids_c), 0},
        {"f32 by four bytes", value(5, 1, 0, 0xAAAA00000001ull), value(5, 1, 0, 1), 1},
        {"type 1 compares nothing", value(1, 1, 0, 1), value(1, 1, 0, 2), 1},
        {"count differs", value(3, 1, 0, 1), value(3, 2, 0, 1), 0},
        {"all zero", property_value{}, property_value{}, 1},
    };
    // The result is compared as a u8, so equal must be exactly 1 and unequal exactly 0.
    for (const row& r : rows)
        EXPECT_EQ(property_value_equals(&r.a, &r.b), r.equal) << r.what;
}

} // namespace
