// The command UI's frame over a created presentation world: texts from the localization stand-in,
// the verdict, cells and preview from the game stand-in's scripted check, markers in the entity
// stand-in.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/tests/support/testkit.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/ui/player_command_record.h"
#include "orfl/media/tests/support/localized_world_fixture.h"
#include "orfl/media/ui/command_frame.h"
#include "standin/game/game_command_check.h"

// Heap calls of the presentation's code while a test counts them.
namespace {
// While g_counting is set, each sys_malloc or sys_realloc call in the process increases
// g_heap_calls by one.
std::atomic<bool> g_counting{false};
std::atomic<u64> g_heap_calls{0};
} // namespace
// This definition in the test binary takes the place of sys_malloc. RTLD_NEXT finds the next
// definition in lookup order, which is looked up once on the first call and then forwarded to.
extern "C" void* sys_malloc(u64 bytes) {
    static auto real = (void* (*)(u64))dlsym(RTLD_NEXT, "sys_malloc");
    if (g_counting) ++g_heap_calls;
    return real(bytes);
}
extern "C" void* sys_realloc(void* block, u64 bytes) {
    static auto real = (void* (*)(void*, u64))dlsym(RTLD_NEXT, "sys_realloc");
    if (g_counting) ++g_heap_calls;
    return real(block, bytes);
}

namespace {

// One unit in the game's 16.16 fixed point. For example, 2 * GAMEFP is 2.0, and GAMEFP / 2 is 0.5.
constexpr u32 GAMEFP = 0x10000;

// An integer argument as the frame reads it: type, a count of 1, a zero third field, and the
// value's bits as the payload.
property_value i64_value(i64 v) {
    return property_value{PROPERTY_I64, 1, 0, (u64)v};
}

// The game's command record with the fields the frame reads.
struct command_record {
    // bytes points at this object's own record, which is why copying is deleted: a copy would
    // still point at the source.
    player_command_record record{};
    const void* bytes = &record;
    command_record(const char* name, u32 kind, const char* text_key, u64 default_marker = 0,
                   u8 smoothing = 0) {
        record.name = name;
        record.name_hash = name_hash(name);
        // A null key gives a localization hash of 0.
        record.loc_hash = text_key != nullptr ? name_hash(text_key) : 0;
        record.default_marker = default_marker;
        record.marker_smoothing = smoothing;
        record.target_kind = kind;
    }
    command_record(const command_record&) = delete;
};

// A preview item as the game reports it.
struct item {
    i32 x, y, z; // 16.16
    u64 hash;
    u8 flag;
};

// The chain callback behind "TEST_NAME()". It writes one text value that points at a static
// string, so the pointer stays valid after the call.
u64 test_name(property_chain_call* call) {
    static const char name[] = "Urist";
    *call->result = property_value{PROPERTY_TEXT, 1, 0, (u64)(uintptr_t)name};
    return 0;
}

class CommandFrame : public LocalizedWorldTest {
  protected:
    static void SetUpTestSuite() {
        LocalizedWorldTest::SetUpTestSuite();
        if (game_ != nullptr) return;
        game_ = shared_shared_create("game", true, nullptr);
        ASSERT_NE(game_, nullptr) << "game stand-in beside the test";
        initialize_pointers_main(game_);
        set_check_ = (standin_game_set_command_check_fn*)shared_shared_load_function(
            game_, "standin_game_set_command_check");
        check_calls_ = (standin_game_command_check_calls_fn*)shared_shared_load_function(
            game_, "standin_game_command_check_calls");
        ASSERT_TRUE(set_check_ && check_calls_);
    }

    void SetUp() override {
        LocalizedWorldTest::SetUp();
        // The map is 16 x 16, which matches the 256 words of map_cells_.
        state_->map.cells = map_cells_;
        state_->map.width = state_->map.height = 16;
        // Registers TEST_NAME so that the text parameter "TEST_NAME()" resolves through test_name.
        const property_chain_entry entry{0, 0, "TEST_NAME", 0, 0, nullptr, test_name};
        g_entity_api.property_component_system_register_property_chain_entries(state_->property, &entry, 1);
        set_check_(nullptr);
        command_ui_init(&ui_, state_, state_->debug_menu.context);
    }
    void TearDown() override {
        // Disarming comes before the release. As MarkersFollowThePreview shows, disarming removes
        // the markers.
        command_ui_set_active_command(&ui_, nullptr, nullptr, 0);
        command_ui_release(&ui_);
        set_check_(nullptr);
        state_->map.cells = nullptr;
        LocalizedWorldTest::TearDown();
    }

    // The corners span three columns and two rows. For example, (4, 5) gives (4, 5) to (6, 6), and
    // the recipe goes in as the fifth argument, a typed pointer.
    void arm_build(const command_record& build, i64 x1, i64 y1) {
        const property_value args[5] = {
            i64_value(x1), i64_value(y1), i64_value(x1 + 2), i64_value(y1 + 1),
            property_value{PROPERTY_TYPED_POINTER, 1, PROPERTY_TYPE_RECIPE, (u64)(uintptr_t)recipe_}};
        command_ui_set_active_command(&ui_, build.bytes, args, 5);
    }
    // The target cell (3, 4) is written straight into the state after arming.
    void arm_cell(const command_record& command) {
        command_ui_set_active_command(&ui_, command.bytes, nullptr, 0);
        ui_.cell[0] = 3;
        ui_.cell[1] = 4;
    }
    void frame(i64 time = 0) { command_ui_update(&ui_, 0.016, time); }
    // The returned pointers are copied into a string at once. first and second each fetch both
    // texts again.
    std::string first() {
        const char *a, *b;
        command_ui_get_texts(&ui_, &a, &b);
        return a;
    }
    std::string second() {
        const char *a, *b;
        command_ui_get_texts(&ui_, &a, &b);
        return b;
    }
    u64 checks() {
        standin_command_check_calls calls{};
        check_calls_(&calls);
        return calls.calls;
    }
    // The script holds pointers into these fixture vectors, so they must outlive the check.
    // Positions are flattened to x, y, z per item. cells holds x, y pairs, so it needs two entries
    // for each entry of cell_flags, which gives the cell count.
    void script(u8 valid, const std::vector<item>& items = {}, const char* second_text = nullptr,
                const std::vector<i32>& cells = {}, const std::vector<u8>& cell_flags = {}) {
        positions_.clear();
        hashes_.clear();
        flags_.clear();
        for (const item& i : items) {
            positions_.insert(positions_.end(), {i.x, i.y, i.z});
            hashes_.push_back(i.hash);
            flags_.push_back(i.flag);
        }
        cells_ = cells;
        cell_flags_ = cell_flags;
        standin_command_check_script s{};
        s.valid = valid;
        s.cells = cells_.data();
        s.cell_flags = cell_flags_.data();
        s.cell_count = cell_flags_.size();
        s.second_text = second_text;
        s.positions = positions_.data();
        s.entity_file_hashes = hashes_.data();
        s.flags = flags_.data();
        s.item_count = items.size();
        set_check_(&s);
    }
    std::vector<u16> markers() {
        return std::vector<u16>(ui_.markers.entities.data,
                                ui_.markers.entities.data + ui_.markers.entities.count);
    }
    // The colour buffer has stride words per entity. The word for slot s of entity e is at e *
    // stride + s.
    u32 colour(u16 e, u32 slot) {
        u32 stride = 0;
        u32* buffer =
            g_entity_api.color_component_system_access_color_buffer(state_->colors, nullptr, &stride);
        return buffer[(u64)e * stride + slot];
    }
    vector3 position(u16 e) { return transform_component_system_get_positions(state_->transform)[e]; }

    static inline shared_shared* game_ = nullptr;
    static inline standin_game_set_command_check_fn* set_check_ = nullptr;
    static inline standin_game_command_check_calls_fn* check_calls_ = nullptr;
    u32 map_cells_[256] = {};
    u8 recipe_[128] = {}; // a game recipe record: its key at byte 56 matches no building
    command_ui_state ui_{};
    std::vector<i32> positions_, cells_;
    std::vector<u64> hashes_;
    std::vector<u8> flags_, cell_flags_;
};

// Init makes 8192 text slots, all zero, and registers the command debug flag switched off.
TEST_F(CommandFrame, InitSizesTheTextsAndMakesTheDebugSet) {
    ASSERT_EQ(ui_.texts.count, 8192u);
    for (u32 i = 0; i < ui_.texts.count; ++i)
        ASSERT_EQ(ui_.texts.data[i], 0) << i;
    EXPECT_EQ(ui_.media, state_);
    EXPECT_EQ(ui_.markers.media, state_);
    const u8* flag = hooks_.debuglines_flag(state_->debug_lines, "GameGFX/Game/Show command debug");
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(*flag, 0);
}

// The debug line system's context is hidden only for the init call and restored before the checks.
// This shows that init still sizes the texts and binds the markers without it.
TEST_F(CommandFrame, InitWithoutADebugLineSystem) {
    entity_component_system* lines = (entity_component_system*)state_->debug_lines;
    void* const context = lines->context;
    lines->context = nullptr;
    command_ui_state other{};
    command_ui_init(&other, state_, state_->debug_menu.context);
    lines->context = context;
    EXPECT_EQ(other.texts.count, 8192u);
    EXPECT_EQ(other.markers.media, state_);
    command_ui_release(&other);
}

// With valid = 1, the second display line gets CMD_VALID ("Go!"), and the second text becomes
// CMD_VALID_DELAYED ("Later."), replacing any text the script wrote. With valid = 0, the script's
// text passes through. Ten parameters leave the first line empty.
TEST_F(CommandFrame, DisplayTextOfTheArmedCommand) {
    text("CMD_VALID", "Go!");
    text("CMD_VALID_DELAYED", "Later.");
    text("CMD_DIG", "Dig here");
    text_with_params("CMD_BUILD_BY", "Built by %Opv", {"TEST_NAME()"});
    // Conversions other than the value printer make the text plain, never a format.
    text_with_params("CMD_BAD_FORMAT", "%s at %lu", {"TEST_NAME()"});
    text_with_params("CMD_TEN", "%Opv", std::vector<const char*>(10, "TEST_NAME()"));
    struct text_case {
        const char* key;
        u8 valid;
        const char* second_written;
        const char* display;
        const char* second;
    } cases[] = {
        {"CMD_DIG", 0, nullptr, "Dig here\n", ""},
        {"CMD_BUILD_BY", 0, nullptr, "Built by Urist\n", ""},
        {"CMD_BAD_FORMAT", 0, nullptr, "%s at %lu\n", ""},
        {"CMD_TEN", 0, nullptr, "\n", ""},
        {"CMD_DIG", 1, nullptr, "Dig here\nGo!", "Later."},
        {"CMD_DIG", 0, "kept", "Dig here\n", "kept"},
        {"CMD_DIG", 1, "replaced", "Dig here\nGo!", "Later."},
    };
    for (const text_case& c : cases) {
        const command_record dig("order_dig", 1, c.key);
        arm_cell(dig);
        script(c.valid, {}, c.second_written);
        frame();
        EXPECT_EQ(first(), c.display) << c.key;
        EXPECT_EQ(second(), c.second) << c.key;
        EXPECT_EQ(ui_.valid, c.valid) << c.key;
        // Disarming after each case means the next case arms from scratch.
        command_ui_set_active_command(&ui_, nullptr, nullptr, 0);
    }
}

// Three frames of one command, then two frames of another, give exactly one log line for each
// command name.
TEST_F(CommandFrame, MissingLocalizationShowsTheNameAndIsLoggedOncePerCommand) {
    const command_record mine("order_mine_somewhere", 1, "CMD_NOT_THERE");
    const command_record tile("order_tile_somewhere", 1, "CMD_NOT_THERE_EITHER");
    testkit::print_capture log;
    script(0);
    arm_cell(mine);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(first(), "order_mine_somewhere\n");
    command_ui_set_active_command(&ui_, nullptr, nullptr, 0);
    arm_cell(tile);
    frame();
    frame();
    const std::string text = log.text();
    auto occurrences = [&](const std::string& part) {
        u64 n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(occurrences("No localization for command 'order_mine_somewhere'"), 1u);
    EXPECT_EQ(occurrences("No localization for command 'order_tile_somewhere'"), 1u);
}

// A build with corners at 0x7FFFFFFF is never sent to the check, and it gets no text and no
// markers.
TEST_F(CommandFrame, NothingIsCheckedOrShownWithoutACompleteTarget) {
    text("CMD_BUILD", "Build");
    const command_record build("build", 6, "CMD_BUILD");
    arm_build(build, 0x7FFFFFFF, 0x7FFFFFFF);
    script(1, {{0, 0, 0, 5, 1}});
    const u64 before = checks();
    frame();
    EXPECT_EQ(checks(), before);
    EXPECT_EQ(first(), "");
    EXPECT_TRUE(markers().empty());
    // Without a map the frame does nothing at all.
    command_ui_set_active_command(&ui_, nullptr, nullptr, 0);
    arm_build(build, 2, 3);
    // With no map cells the frame leaves the check untouched. Once the cells are back, the time 3
    // * 65536 + 32768 reaches the check as 3.5.
    state_->map.cells = nullptr;
    frame();
    EXPECT_EQ(checks(), before);
    state_->map.cells = map_cells_;
    frame(3 * 65536 + 32768);
    EXPECT_EQ(checks(), before + 1);
    EXPECT_EQ(first(), "Build\nCMD_VALID"); // a key without text shows as itself
    standin_command_check_calls calls{};
    check_calls_(&calls);
    EXPECT_EQ(calls.last_request, ui_.record);
    EXPECT_EQ(calls.last_time, 3.5f);
    EXPECT_EQ(calls.last_cell_capacity, 4096u);
    EXPECT_EQ(calls.last_preview_capacity, 4096u);
}

// One frame while watching the overworld clears both the armed command and its record.
TEST_F(CommandFrame, WatchingTheOverworldDisarms) {
    const command_record dig("order_dig", 1, nullptr);
    arm_cell(dig);
    state_->watching_overworld = 1;
    frame();
    state_->watching_overworld = 0;
    EXPECT_EQ(ui_.command, nullptr);
    EXPECT_EQ(ui_.record, nullptr);
}

// An item with a zero file hash uses the command's default marker. Flag 1 gives blue and flag 0
// gives orange, so items 0, 2 and 4 are blue. Coordinates come from 16.16: i * GAMEFP becomes x =
// i, and GAMEFP / 2 becomes z = 0.5.
TEST_F(CommandFrame, MarkersFollowThePreview) {
    const u64 rock = name_hash("entity/marker/rock.entity"),
              flagpole = name_hash("entity/marker/flag.entity");
    const u64 fallback = name_hash("entity/marker/default.entity");
    const command_record dig("order_dig", 1, nullptr, fallback);
    arm_cell(dig);
    script(1, {{0, 2 * GAMEFP, 0, rock, 1},
               {GAMEFP, 2 * GAMEFP, 0, 0, 0},
               {2 * GAMEFP, 2 * GAMEFP, GAMEFP / 2, rock, 1},
               {3 * GAMEFP, 2 * GAMEFP, 0, flagpole, 0},
               {4 * GAMEFP, 2 * GAMEFP, 0, rock, 1}});
    frame();
    const std::vector<u16> five = markers();
    ASSERT_EQ(five.size(), 5u);
    const u64 templates[5] = {rock, fallback, rock, flagpole, rock};
    const u32 blue = 0xC8FF7200u,
              orange = 0x640A64FAu; // (0,114,255,200) and (250,100,10,100), bytes in order
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(hooks_.template_of(state_->gfx_manager, five[i]), templates[i]) << i;
        EXPECT_EQ(position(five[i]).x, (f32)i) << i;
        EXPECT_EQ(position(five[i]).y, 2.0f) << i;
        EXPECT_EQ(colour(five[i], 0), i % 2 == 0 ? blue : orange) << i;
    }
    EXPECT_EQ(position(five[2]).z, 0.5f);

    // The same preview again keeps every entity.
    const u64 created = hooks_.counter("created");
    frame();
    EXPECT_EQ(markers(), five);
    EXPECT_EQ(hooks_.counter("created"), created);

    // Shrinking to two items destroys three markers; the item whose file changes gets a new entity.
    script(1, {{0, 2 * GAMEFP, 0, rock, 1}, {GAMEFP, 2 * GAMEFP, 0, flagpole, 1}});
    // Item 0 is unchanged, so it keeps its entity. Item 1 now names the flag file, so it gets a
    // new entity, blue because its flag is 1.
    frame();
    const std::vector<u16> two = markers();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], five[0]);
    EXPECT_FALSE(alive(five[1]));
    EXPECT_FALSE(alive(five[2]));
    EXPECT_FALSE(alive(five[3]));
    EXPECT_FALSE(alive(five[4]));
    EXPECT_TRUE(alive(two[1]));
    EXPECT_EQ(hooks_.template_of(state_->gfx_manager, two[1]), flagpole);
    EXPECT_EQ(colour(two[1], 0), blue);

    // Disarming takes the markers away.
    command_ui_set_active_command(&ui_, nullptr, nullptr, 0);
    EXPECT_FALSE(alive(two[0]));
    EXPECT_FALSE(alive(two[1]));
}

// With smoothing on, a marker moves halfway each frame. From (0, 0) towards (4, 2) it lands at (2,
// 1). Flag 0 colours both slots orange.
TEST_F(CommandFrame, SmoothedMarkersGlideHalfway) {
    const u64 rock = name_hash("entity/marker/rock.entity");
    const command_record dig("order_dig", 1, nullptr, 0, 1);
    arm_cell(dig);
    script(1, {{0, 0, 0, rock, 1}});
    frame();
    const u16 marker = markers().at(0);
    EXPECT_EQ(position(marker).x, 0.0f);
    script(0, {{4 * GAMEFP, 2 * GAMEFP, 0, rock, 0}});
    frame();
    ASSERT_EQ(markers().at(0), marker);
    EXPECT_EQ(position(marker).x, 2.0f);
    EXPECT_EQ(position(marker).y, 1.0f);
    EXPECT_EQ(colour(marker, 0), 0x640A64FAu);
    EXPECT_EQ(colour(marker, 1), 0x640A64FAu);
}

// Without a script the game stand-in judges every request valid and reports a build's rectangle as
// buildable cells, row by row.
TEST_F(CommandFrame, GameDefaultCheckReportsTheBuildRectangle) {
    // The request header's payload points at count, with the five values right behind it, so
    // payload_size is 8 bytes plus five values.
    struct build_request {
        game_request_record header;
        u64 count;
        property_value values[5];
    } request{};
    request.header.command = name_hash("build");
    request.header.payload = (u64)(uintptr_t)&request.count;
    request.header.payload_size = 8 + 5 * sizeof(property_value);
    request.count = 5;
    // The corners (4, 5) and (2, 6) span x 2 to 4 and y 5 to 6. That gives 3 x 2 = 6 cells, listed
    // row by row: y = 5 first, then y = 6.
    const i64 corners[4] = {4, 5, 2, 6}; // second corner left of the first
    for (int i = 0; i < 4; ++i)
        request.values[i] = i64_value(corners[i]);
    std::vector<i32> cells(2 * 4096);
    std::vector<u8> flags(4096);
    command_check_result result{cells.data(), flags.data(), 0, 4096, nullptr, 0, nullptr, 0, nullptr};
    command_check_record check{};
    check.request = &request;
    check.result = &result;
    EXPECT_EQ(g_main_api.main_is_valid_command(&check), 1);
    ASSERT_EQ(result.cell_count, 6u);
    const std::vector<i32> expected = {2, 5, 3, 5, 4, 5, 2, 6, 3, 6, 4, 6};
    EXPECT_EQ(std::vector<i32>(cells.begin(), cells.begin() + 12), expected);
    EXPECT_EQ(std::vector<u8>(flags.begin(), flags.begin() + 6), std::vector<u8>(6, 1));
    // A request that is no build: valid, no cells.
    request.header.command = name_hash("order_dig");
    result.cell_count = 0;
    EXPECT_EQ(g_main_api.main_is_valid_command(&check), 1);
    EXPECT_EQ(result.cell_count, 0u);
}

// The window is 64 x 64 and anchored at (10, 20), so slot = (y - 20) * 64 + (x - 10). For example,
// (10, 21) goes to 64 and (73, 83) to 4095. Bit 0x4 picks the mine image even with 0x8 set. 0x8
// picks fluid. Otherwise bit 0x1 chooses between able and unable. Every slot not written holds 0.
TEST(CommandFootprint, CellsLandInTheGridAnchoredAtTheFirstCorner) {
    u32 images[15];
    for (u32 i = 0; i < 15; ++i)
        images[i] = 100 + i;
    const u32 unable = 106, able = 107, mine = 102, fluid = 113;
    struct cell_case {
        i32 x, y;
        u8 flag;
        i64 slot; // -1: not written
        u32 image;
    } cases[] = {
        {10, 20, 0, 0, unable},
        {11, 20, 1, 1, able},
        {12, 20, 0x4 | 0x1, 2, mine},
        {13, 20, 0x8 | 0x1, 3, fluid},
        {14, 20, 0x4 | 0x8, 4, mine},
        {10, 21, 1, 64, able},
        {73, 83, 1, 4095, able},
        {10, 19, 1, -1, 0}, // one row above the corner
        {10, 84, 1, -1, 0}, // 64 rows below it
        {74, 20, 1, -1, 0}, // right of the window: would have wrapped into the next row
        {9, 21, 1, -1, 0},  // left of it: would have wrapped into the row above
    };
    for (const cell_case& c : cases) {
        const i32 cell[2] = {c.x, c.y};
        u32 out[4096];
        std::memset(out, 0xEE, sizeof(out));
        command_ui_build_footprint(cell, &c.flag, 1, 10, 20, images, out);
        for (i64 s = 0; s < 4096; ++s)
            ASSERT_EQ(out[s], s == c.slot ? c.image : 0u) << c.x << "," << c.y << " slot " << s;
    }
}

// The first frame allocates because it sizes the preview buffers. After two more frames, five
// frames with changing times make no heap call at all.
TEST_F(CommandFrame, SteadyBuildFrameAllocatesNothing) {
    text("CMD_BUILD", "Build");
    text("CMD_VALID", "Go!");
    const command_record build("build", 6, "CMD_BUILD", name_hash("entity/marker/default.entity"));
    arm_build(build, 4, 5);
    script(1, {{0, 0, 0, 0, 1}, {GAMEFP, 0, 0, 0, 1}, {2 * GAMEFP, 0, 0, 0, 0}}, nullptr, {4, 5, 5, 5, 6, 5},
           {1, 1, 0x4});
    // The first frame sizes the preview buffers: the count sees the frame's own allocations.
    g_counting = true;
    frame();
    g_counting = false;
    EXPECT_GT(g_heap_calls.load(), 0u);
    for (int i = 0; i < 2; ++i)
        frame();
    g_heap_calls = 0;
    g_counting = true;
    for (int i = 0; i < 5; ++i)
        frame(i);
    g_counting = false;
    EXPECT_EQ(g_heap_calls.load(), 0u);
    EXPECT_EQ(markers().size(), 3u);
    EXPECT_EQ(first(), "Build\nGo!");
}

// From an empty destination, the growth rule gives 8, which is too few for 10, so the capacity is
// exactly 10. A shorter source lowers the count but keeps the storage. The tail source overlaps
// the destination's own data ({0, 3, 6, 9} from index 1), and the copy still yields {3, 6, 9}.
TEST(ArrayAssign, CopiesAndGrowsByTheArrayRule) {
    core_array<u64> a{}, b{};
    for (u64 i = 0; i < 10; ++i)
        core_array_push(&b, i * 3);
    EXPECT_TRUE(array_u64_assign_range(&a, &b));
    ASSERT_EQ(a.count, 10u);
    EXPECT_EQ(a.capacity, 10u); // from 0 the rule gives 8, too few: exactly the 10 needed
    for (u64 i = 0; i < 10; ++i)
        EXPECT_EQ(a.data[i], i * 3);
    // Shorter source: count drops, storage stays.
    b.count = 4;
    array_u64_assign_range(&a, &b);
    EXPECT_EQ(a.count, 4u);
    EXPECT_EQ(a.capacity, 10u);
    // A source inside the destination.
    core_array<u64> tail{a.data + 1, 3, 3};
    array_u64_assign_range(&a, &tail);
    EXPECT_EQ((std::vector<u64>(a.data, a.data + a.count)), (std::vector<u64>{3, 6, 9}));
    array_free(&a);
    array_free(&b);
}

} // namespace
