// The main run end to end: boot loads the game stand-in, which configures the presentation, hands
// over its main object and world, lets the scenario play, presses the screenshot key and quits.
// Every stand-in prints one summary line at exit; these tests read them by key.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/tests/support/testkit.h"
#include "standin/game/game_archive.h"
#include "standin/game/game_facilitator.h"
#include "standin/game/game_world.h"

namespace {

namespace fs = std::filesystem;

using summary_map = std::map<std::string, std::map<std::string, std::string>>;

// "STANDIN <name>: key=value ..." lines, by stand-in and key; a value in double quotes may hold
// spaces.
summary_map read_summaries(const std::string& output) {
    summary_map out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("STANDIN ", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto& keys = out[line.substr(8, colon - 8)];
        const std::string rest = line.substr(colon + 1);
        size_t at = 0;
        while (at < rest.size()) {
            while (at < rest.size() && rest[at] == ' ')
                ++at;
            const size_t eq = rest.find('=', at);
            if (eq == std::string::npos) break;
            const std::string key = rest.substr(at, eq - at);
            size_t end;
            if (eq + 1 < rest.size() && rest[eq + 1] == '"') {
                end = rest.find('"', eq + 2);
                if (end == std::string::npos) end = rest.size();
                keys[key] = rest.substr(eq + 2, end - eq - 2);
                ++end;
            } else {
                end = rest.find(' ', eq);
                if (end == std::string::npos) end = rest.size();
                keys[key] = rest.substr(eq + 1, end - eq - 1);
            }
            at = end;
        }
    }
    return out;
}

struct png_size {
    bool ok = false;
    u32 width = 0;
    u32 height = 0;
    u64 rows_read = 0;
};

// Decodes the whole image (every row), so a cut or damaged file fails.
png_size decode_png(const std::string& path) {
    png_size result;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        std::fclose(file);
        result.ok = false;
        return result;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    result.width = png_get_image_width(png, info);
    result.height = png_get_image_height(png, info);
    const bool rgba8 =
        png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGBA;
    std::string row(png_get_rowbytes(png, info), '\0');
    for (u32 y = 0; y < result.height; ++y) {
        png_read_row(png, (png_bytep)row.data(), nullptr);
        result.rows_read++;
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    result.ok = rgba8;
    return result;
}

u64 number(const summary_map& s, const std::string& name, const std::string& key) {
    const auto stand_in = s.find(name);
    if (stand_in == s.end()) return ~0ull;
    const auto value = stand_in->second.find(key);
    if (value == stand_in->second.end()) return ~0ull;
    return std::strtoull(value->second.c_str(), nullptr, 10);
}

std::string text(const summary_map& s, const std::string& name, const std::string& key) {
    const auto stand_in = s.find(name);
    if (stand_in == s.end()) return "<no line>";
    const auto value = stand_in->second.find(key);
    return value == stand_in->second.end() ? "<no key>" : value->second;
}

// A watchdog that a busy start cannot reach: far above the longest a presentation's start has gone
// without progress (over 4 s, with three test programs at once on four processors at a load of
// about 25). The runs whose subject is not the watchdog's first bound get it, so that a busy start
// never ends them early.
constexpr u64 BUSY_START_WATCHDOG_MS = 30000;

class MainRun : public testing::Test {
  protected:
    testkit::run_result boot(const std::string& environment, const std::string& arguments) {
        return boot_in(home_.path(), environment, arguments);
    }
    // With a watchdog a busy start cannot reach, unless `environment` gives another.
    testkit::run_result boot_in(const std::string& home, const std::string& environment,
                                const std::string& arguments) {
        const std::string command = "cd " + home_.path() +
                                    " && STANDIN_GAME_WATCHDOG_MS=" + std::to_string(BUSY_START_WATCHDOG_MS) +
                                    " " + environment + " " + testkit::bin_dir() + "/boot --home-directory " +
                                    home + "/ --load game " + arguments + " 2>&1";
        return testkit::run_command(command);
    }
    testkit::temp_dir home_{"km_main_run"};
};

// Hand-worked from the scenario: walkers 1-3 appear at tick 2 and 4 at tick 60; 2 goes at tick
// 100, the others at 150. The puff (id 5, tick 20) does not walk and is never despawned; the enemy
// the player's move brings (id 6) stands still and goes at 150 too. Positions are
// written in ticks 3..189 for those alive after the tick's spawns and despawns: 57 ticks x 3 + 40 x 4 + 50 x
// 3 + 40 x 0.
constexpr u64 SCENARIO_MOVES = 57 * 3 + 40 * 4 + 50 * 3;

// The boot line of the run script with this build's program, the run folder and the home folder in
// place of the script's own, and no further arguments; empty when the line is not found or has
// other variables.
std::string run_script_boot_line(const std::string& run_folder, const std::string& home) {
    const std::string exec = "exec \"$root/build/bin/boot\"";
    for (const std::string& line : testkit::read_lines(KM_RUN_SCRIPT)) {
        if (line.rfind(exec, 0) != 0) continue;
        std::string command = line.substr(5);
        const auto quoted = [](const std::string& text) {
            std::string q(1, '"');
            q.append(text);
            q.push_back('"');
            return q;
        };
        const std::pair<std::string, std::string> places[] = {
            {"\"$root/build/bin/boot\"", quoted(testkit::bin_dir() + "/boot")},
            {"\"$root/build/run\"", quoted(run_folder)},
            {"\"$home/\"", quoted(home + "/")},
            {" \"$@\"", ""}};
        for (const auto& [from, to] : places) {
            const size_t at = command.find(from);
            if (at != std::string::npos) command.replace(at, from.size(), to);
        }
        return command.find('$') == std::string::npos ? command : std::string();
    }
    return std::string();
}

// The stand-ins' variables of the environment the tests run in, taken out for the full run.
std::string without_standin_variables() {
    std::string out = "env";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("STANDIN_", 0) == 0) out += " -u " + entry.substr(0, entry.find('='));
    }
    return out;
}

// The main run as a user starts it, shared by the tests that read it: the run script's boot line in
// its run folder, with its arguments (the default window, frames at the display's pace) and no
// stand-in variable but a widened watchdog: under ThreadSanitizer on a busy two-core machine,
// creating the world alone has taken over ten seconds.
// The screenshot folder of a run of `home`.
std::string screenshot_folder(const std::string& home) {
    return home + "/My Games/Quillmarsh Studios/orfl/screenshot/";
}

// The screenshots a run of `home` left under their names.
std::vector<std::string> screenshots_in(const std::string& home) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(screenshot_folder(home), error))
        if (e.path().filename().string().rfind("orefall_", 0) == 0) out.push_back(e.path().string());
    return out;
}

// Every entry of the screenshot folder of a run of `home`, hidden ones too (the names images are
// written under before they get their own, and the file replace's temporaries), sorted.
std::vector<std::string> screenshot_folder_entries(const std::string& home) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(screenshot_folder(home), error))
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Whether `path` is a screenshot's name in the screenshot folder of a run of `home`.
bool is_screenshot_name(const std::string& home, const std::string& path) {
    const std::string head = screenshot_folder(home) + "orefall_";
    return path.rfind(head, 0) == 0 && path.find('/', head.size()) == std::string::npos &&
           path.ends_with(".png");
}

class FullRun : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        home_ = new testkit::temp_dir("km_main_run_full");
        run_folder_ = home_->path() + "/run";
        home_folder_ = home_->path() + "/home";
        fs::create_directories(run_folder_);
        fs::create_directories(home_folder_);
        boot_line_ = run_script_boot_line(run_folder_, home_folder_);
        run_ = new testkit::run_result(
            testkit::run_command("cd \"" + run_folder_ + "\" && " + without_standin_variables() +
                                 " STANDIN_GAME_WATCHDOG_MS=120000 " + boot_line_ + " 2>&1"));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete home_;
    }
    void SetUp() override { ASSERT_FALSE(boot_line_.empty()) << "no boot line found in " << KM_RUN_SCRIPT; }
    static testkit::temp_dir* home_;
    static std::string run_folder_;
    static std::string home_folder_;
    static std::string boot_line_;
    static testkit::run_result* run_;
};
testkit::temp_dir* FullRun::home_;
std::string FullRun::run_folder_;
std::string FullRun::home_folder_;
std::string FullRun::boot_line_;
testkit::run_result* FullRun::run_;

TEST_F(FullRun, PlaysTheScenarioAndQuits) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_FALSE(testkit::contains(r.output, "did not end")) << r.output;
    const summary_map s = read_summaries(r.output);

    // The game: configured, world handed over, the whole scenario consumed, one key, its own quit.
    EXPECT_EQ(number(s, "game", "configured"), 1u) << r.output;
    EXPECT_EQ(number(s, "game", "world_sent"), 1u);
    EXPECT_EQ(text(s, "game", "end"), "scenario");
    EXPECT_EQ(number(s, "game", "ticks"), 200u);
    EXPECT_EQ(number(s, "game", "frames_consumed"), 200u);
    EXPECT_EQ(number(s, "game", "frames_pending"), 0u);
    EXPECT_EQ(number(s, "game", "templates"), 1u);
    EXPECT_EQ(number(s, "game", "spawned"), 6u);
    EXPECT_EQ(number(s, "game", "moved"), SCENARIO_MOVES);
    EXPECT_EQ(number(s, "game", "despawned"), 5u);
    EXPECT_EQ(number(s, "game", "screenshot_keys"), 1u);
    // The frame bound: frames went on after the last scenario frame.
    EXPECT_GE(number(s, "game", "sync_reads"), 200u + 30u);

    // The window carried the key; frames were presented in one render context of the asked size.
    EXPECT_EQ(number(s, "window", "windows"), 1u);
    EXPECT_EQ(number(s, "window", "closed"), 1u);
    EXPECT_GE(number(s, "window", "delivered"), 1u);
    EXPECT_EQ(number(s, "render", "contexts"), 1u);
    EXPECT_GE(number(s, "render", "presents"), number(s, "game", "sync_reads"));
    EXPECT_NE(number(s, "render", "presents"), ~0ull);
    // The pipelines of the game's archive were made at the start and again after the midway reload
    // changed the archives, and all destroyed.
    EXPECT_EQ(number(s, "render", "pipelines"), 2 * std::size(STANDIN_GAME_PIPELINES));
    EXPECT_EQ(number(s, "render", "pipelines_destroyed"), 2 * std::size(STANDIN_GAME_PIPELINES));

    // The scenario's three game events (two global, one on an entity) were triggered, at least.
    EXPECT_GE(number(s, "entity", "triggers"), 3u);
    EXPECT_NE(number(s, "entity", "triggers"), ~0ull);

    // The audio thread applied commands to one manager, which is gone again.
    EXPECT_GE(number(s, "audio", "commands"), 1u);
    EXPECT_NE(number(s, "audio", "commands"), ~0ull);
    EXPECT_EQ(number(s, "audio", "managers"), 1u);
    EXPECT_EQ(number(s, "audio", "live_managers"), 0u);
    EXPECT_EQ(number(s, "audio", "foreign_thread_calls"), 0u);
}

// The scenario's entities drew and moved through the render systems: models by indirect draws,
// matrices and lights uploaded to the buffers the world's pipeline binds by name, the walk clip's
// step event raised and heard by the audio, and the puff's sprite destroying its entity.
TEST_F(FullRun, TheEntitiesDrawAnimateLightAndEnd) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);

    // Only the main view has model pipelines in the archive, one static and one skinned. The cave
    // the camera watches holds walker 1 (skinned) and the rock (static) from tick 2 to tick 150,
    // so every frame that draws models draws both: two indirect draws. How many frames that is
    // depends on the machine: the presentation takes the waiting ticks only at its sync steps, and
    // the game holds a tick back while it waits for the player's order. What holds in every run:
    // from the frame whose read takes in tick 150 on, nothing draws models any more. A walker that
    // stays is drawn on until the game state goes at tick 190, some 40 frames more.
    static_assert(STANDIN_SCENARIO_CAVE_EMPTY_TICK == 150);
    const u64 drawing_frames = number(s, "render", "indirect_frames");
    const u64 before_empty = number(s, "game", "model_frames_before_cave_empty");
    ASSERT_NE(before_empty, ~0ull) << "tick 150 was never taken in: " << r.output;
    EXPECT_GE(before_empty, 100u) << r.output;
    EXPECT_EQ(drawing_frames, before_empty) << "frames drew models after the cave emptied: " << r.output;
    EXPECT_EQ(number(s, "render", "indirect_most_in_a_frame"), 2u);
    EXPECT_EQ(number(s, "render", "indirect_draws"), 2 * drawing_frames);

    // World matrices and bone matrices go up whole: 64 bytes each.
    const u64 transforms = number(s, "render", "uploaded_transform_ssbo");
    const u64 bones = number(s, "render", "uploaded_bones_ssbo");
    EXPECT_NE(transforms, ~0ull) << "transform_ssbo was never bound";
    EXPECT_GT(transforms, 0u);
    EXPECT_EQ(transforms % 64, 0u);
    EXPECT_NE(bones, ~0ull) << "bones_ssbo was never bound";
    EXPECT_GT(bones, 0u);
    EXPECT_EQ(bones % 64, 0u);
    // Every light upload is the zero record and the visible lights, 64 bytes each: the records
    // beyond one per write are the lantern's light.
    const u64 light_bytes = number(s, "render", "uploaded_light_ssbo");
    const u64 light_writes = number(s, "render", "writes_light_ssbo");
    ASSERT_NE(light_bytes, ~0ull) << "light_ssbo was never bound";
    EXPECT_EQ(light_bytes % 64, 0u);
    ASSERT_LE(light_writes, light_bytes / 64);
    EXPECT_GE(light_bytes / 64 - light_writes, 1u) << "no light was uploaded";

    // The walk loops once a second with the step on frames 3 to 6: started and stopped, and the
    // step's audio record played.
    const u64 starts = number(s, "entity", "anim_event_starts");
    const u64 stops = number(s, "entity", "anim_event_stops");
    EXPECT_GE(starts, 1u);
    EXPECT_NE(starts, ~0ull);
    EXPECT_GE(stops, 1u);
    EXPECT_NE(stops, ~0ull);
    const u64 steps = number(s, "audio", "triggered[event:/standin/standin_step]");
    EXPECT_GE(steps, 1u);
    EXPECT_LE(steps, starts + stops);

    // The puff's four frames at ten a second end in the destruction of its entity, once; the game
    // never despawned it.
    EXPECT_EQ(number(s, "entity", "destroyed[entity/gfx/standin_puff.entity]"), 1u);
}

// The scenario's map reached the world systems through the entity module and the sync stream: its
// cells went up to the map's cell buffer, the lit plants handed their lights to the global light,
// and no write passed the end of a buffer.
TEST_F(FullRun, TheMapsCellsAndPlantLightsAreUploaded) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    EXPECT_EQ(number(s, "render", "refused_writes"), 0u) << r.output;

    // 64 x 64 cells are 16 blocks of 16 rows of 64 bytes. The map is made with its cells and written
    // whole again by the next update; the block changed at tick 30 is written at once and by the
    // update after: (16 + 2) blocks x 16 rows.
    static_assert(STANDIN_SCENARIO_MAP_SIZE == 64);
    EXPECT_EQ(number(s, "render", "writes_map_ssbo"), 18u * 16u);
    EXPECT_EQ(number(s, "render", "uploaded_map_ssbo"), 18u * 16u * 64u);

    // The scenario has no light component of its own: items in the global light's item buffer come
    // from the lit plants (through the vegetation's light calls).
    const u64 light_writes = number(s, "render", "writes_global_light_ssbo");
    EXPECT_NE(light_writes, ~0ull) << "global_light_ssbo was never bound";
    EXPECT_GE(light_writes, 1u);
    EXPECT_GT(number(s, "render", "uploaded_global_light_ssbo"), 0u);
}

// The world systems drew and dispatched under their own pipelines (the render stand-in's
// draws_<pipeline> and dispatches_<pipeline> keys).
TEST_F(FullRun, TheWorldSystemsDrawAndTheLightIsDispatched) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    for (const char* pipeline : {"map", "model_static_maptiles", "model_static_vegetation"}) {
        const u64 draws = number(s, "render", std::string("draws_") + pipeline);
        EXPECT_NE(draws, ~0ull) << pipeline << " drew nothing\n" << r.output;
        EXPECT_GT(draws, 0u) << pipeline;
    }
    // Every one of the map's 16 blocks is queued for its light when the map arrives, and at most 64
    // blocks are worked a frame.
    const u64 dispatches = number(s, "render", "dispatches_global_light");
    ASSERT_NE(dispatches, ~0ull) << "the global light was never dispatched\n" << r.output;
    EXPECT_GE(dispatches, 16u);
    EXPECT_LE(dispatches, 64u * number(s, "render", "presents"));
    // The fluid image is worked every frame once the world exists.
    const u64 presents = number(s, "render", "presents");
    EXPECT_GE(number(s, "render", "dispatches_fluid_sdf"), presents * 9 / 10);
    EXPECT_EQ(number(s, "render", "draws_none"), ~0ull) << "a draw without a pipeline";
}

// Walker 1's rope made its segment entities and they went with it; walker 4's paperdoll ran its
// spawn commands once, making one child under it.
TEST_F(FullRun, TheRopeHangsItsSegmentsAndThePaperdollSpawnsItsChild) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    const std::string segment = std::string("[") + STANDIN_TEMPLATE_ROPE_SEGMENT + "]";
    EXPECT_EQ(number(s, "entity", "created" + segment), STANDIN_ROPE_POINTS);
    EXPECT_EQ(number(s, "entity", "destroyed" + segment), STANDIN_ROPE_POINTS);
    EXPECT_EQ(number(s, "entity", std::string("created[") + STANDIN_TEMPLATE_PAPERDOLL + "]"), 1u);
    EXPECT_EQ(number(s, "entity", std::string("children_of[") + STANDIN_TEMPLATE_WALKER + "]"), 1u);
}

// The property functions were registered into both worlds' property systems (at world creation,
// again with the game state and once more without it), and the lantern's two transitions ran their
// curves and chains every frame: the fade to its end, the loop until the lantern went. No chain met
// an unknown name, a result of another type than its registration, or a handler that overran its
// scratch.
TEST_F(FullRun, TransitionsRunTheirCurvesAndChainsThroughThePropertyFunctions) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    // Two full registrations at least (the game state's creation and its destruction): 316 entries
    // each in the UI system and 194 in the GFX system, the game's own besides.
    EXPECT_GE(number(s, "entity", "property_registrations_252"), 2u * 316u) << r.output;
    EXPECT_NE(number(s, "entity", "property_registrations_252"), ~0ull);
    EXPECT_GE(number(s, "entity", "property_registrations_19494"), 2u * 194u);
    EXPECT_NE(number(s, "entity", "property_registrations_19494"), ~0ull);
    // Twelve curves on each of the two transition systems.
    EXPECT_EQ(number(s, "entity", "transition_curves_registered"), 2u * 12u);

    // The lantern's two, and the damage blink of walker 1 (tick 40).
    EXPECT_EQ(number(s, "entity", "transitions_started"), 3u);
    const u64 curve_calls = number(s, "entity", "transition_curve_calls");
    EXPECT_GT(curve_calls, 0u);
    EXPECT_NE(curve_calls, ~0ull);
    EXPECT_EQ(number(s, "entity", "transition_chain_runs"), curve_calls);
    EXPECT_EQ(number(s, "entity", "transitions_done"), 2u) << "the fades end, the loop never does";
    EXPECT_EQ(number(s, "entity", "transition_unknown_curves"), ~0ull);
    EXPECT_EQ(number(s, "entity", "transition_chains_without_property"), ~0ull);

    const u64 handler_calls = number(s, "entity", "property_handler_calls");
    EXPECT_GE(handler_calls, curve_calls);
    EXPECT_NE(handler_calls, ~0ull);
    EXPECT_EQ(number(s, "entity", "property_unknown_names"), 0u);
    EXPECT_EQ(number(s, "entity", "property_mismatches"), 0u);
    EXPECT_EQ(number(s, "entity", "property_scratch_overflows"), 0u);
}

// The player's mouse, through the window, after 70 frames: a box dragged over the whole view selects
// the player's characters, and the secondary button on an open cell of the cave orders them there.
// Between ticks 60 and 100 the walkers 1, 2 and 4 are alive (the rock is no player character): the
// move names three. The game answers the move with an enemy (game id 6) on the cell ordered; the
// same click on it is an attack on it. Both requests are answered, accepted, with the accept sound.
// The pointer rests on the enemy from then on: the hover tooltip evaluates its two tooltip chains
// (no other entity is selectable, so nothing else is ever hovered).
TEST_F(FullRun, TheMouseSelectsByDragBoxMovesAndAttacksAndTheAnswersSound) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    EXPECT_EQ(number(s, "game", "mouse_records"), 8u) << r.output;
    EXPECT_EQ(number(s, "game", "attack_records"), 3u);
    EXPECT_EQ(number(s, "game", "moves"), 1u) << r.output;
    EXPECT_EQ(number(s, "game", "move_units"), 3u);
    EXPECT_EQ(number(s, "game", "attacks"), 1u);
    EXPECT_EQ(number(s, "game", "attack_target"), STANDIN_SCENARIO_ENEMY_ID);
    EXPECT_EQ(number(s, "game", "requests"), 2u);
    EXPECT_EQ(number(s, "game", "answers"), 2u);
    EXPECT_EQ(number(s, "audio", "triggered[event:/ui/Main_Menu/UI_Select]"), 2u);
    EXPECT_EQ(number(s, "audio", "triggered[event:/ui/Main_Menu/UI_Reject]"), ~0ull);
    const u64 chains = number(s, "entity", "string_chain_evaluations");
    EXPECT_GE(chains, 2u);
    EXPECT_NE(chains, ~0ull);
}

// The game state points at the game's entity world. At the end of the first sync pass with the game
// state the presentation's inventory filter lists the world's classifications with the modifiers
// under each: the game counts the calls it made into the world's modifier system.
TEST_F(FullRun, ThePresentationReadsTheGamesEntityWorld) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    const u64 reads = number(s, "game", "world_reads");
    EXPECT_NE(reads, ~0ull) << r.output;
    EXPECT_GT(reads, 0u);
}

// The game's events reach the world feedback: walker 1's health drops at tick 40, and it blinks (the
// one transition the presentation adds itself, its chain known to the property system); the rock is
// razed at tick 50 and shows the razed rocks under it, which go when it stands whole again at 120.
TEST_F(FullRun, ADamageEventBlinksAndARazedBuildingShowsItsRocks) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    EXPECT_EQ(number(s, "entity", "transitions_added"), 1u) << r.output;
    EXPECT_EQ(number(s, "entity", "property_unknown_names"), 0u);
    const std::string rocks = std::string("[") + STANDIN_TEMPLATE_RAZED_ROCKS + "]";
    EXPECT_EQ(number(s, "entity", "created" + rocks), 1u);
    EXPECT_EQ(number(s, "entity", "destroyed" + rocks), 1u);
}

// The game hosted the facilitator over the run folder's two archives: both mounted from their
// copies, each script target compiled once and bound once. The midway reload rewrote both: the sound
// archive was remounted from its second copy, the script archive was copied over its mounted copy
// and read again, and only the target whose script changed was compiled and bound again. The caches
// lie in the session folder.
TEST_F(FullRun, TheRunFoldersArchivesAreWatchedAndOnlyTheChangedScriptIsCompiledAgain) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    EXPECT_EQ(number(s, "game", "watched_archives"), 2u) << r.output;
    EXPECT_EQ(number(s, "game", "mounted_archives"), 2u);
    EXPECT_EQ(number(s, "game", "reloads"), 1u);
    EXPECT_EQ(number(s, "game", "script_targets"), GAME_FACILITATOR_SCRIPT_TARGETS);
    EXPECT_EQ(number(s, "ozk", "rereads"), 1u);
    EXPECT_EQ(number(s, "bcgen", "compiles"),
              GAME_FACILITATOR_SCRIPT_TARGETS + GAME_FACILITATOR_RELOAD_COMPILES);
    // Each target's bitcode binds one of the game's names, once per load.
    EXPECT_EQ(number(s, "bcexe", "calls"),
              GAME_FACILITATOR_SCRIPT_TARGETS + GAME_FACILITATOR_RELOAD_COMPILES);
    EXPECT_FALSE(testkit::contains(r.output, "not mounted")) << r.output;

    const fs::path run_folder = run_folder_;
    EXPECT_TRUE(fs::is_regular_file(run_folder / "game.ozk"));
    EXPECT_TRUE(fs::is_regular_file(run_folder / "temp_archives" / "sounds_01.ozk"));
    EXPECT_TRUE(fs::is_regular_file(run_folder / "temp_archives" / "sounds_02.ozk"));
    EXPECT_FALSE(fs::exists(run_folder / "temp_archives" / "sounds_03.ozk"));

    // The session folder lies in the game's folder of the home.
    std::vector<std::string> caches;
    for (const auto& e : fs::recursive_directory_iterator(home_folder_)) {
        const std::string path = e.path().generic_string();
        const size_t at = path.find("/cache/");
        if (e.is_regular_file() && at != std::string::npos && path.find("/Sessions/") < at)
            caches.push_back(path.substr(at + 1));
    }
    std::sort(caches.begin(), caches.end());
    EXPECT_EQ(caches, (std::vector<std::string>{"cache/bcexe/scripts_hud_bcexe",
                                                "cache/bcexe/scripts_walker_bcexe", "cache/gfx/shader"}));
}

// The key became one PNG in the home folder, as large as the render size: the default window's,
// alone in the screenshot folder.
TEST_F(FullRun, TheScreenshotIsAPngOfTheRenderSize) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    EXPECT_EQ(number(s, "game", "screenshot_keys"), 1u);
    EXPECT_EQ(number(s, "image", "saved"), 1u) << r.output;
    EXPECT_EQ(number(s, "image", "failed"), 0u);
    // The image line names the screenshot's file, alone in its folder: nothing is left under the
    // name the image was written under.
    const std::string shot = text(s, "image", "path");
    EXPECT_TRUE(is_screenshot_name(home_folder_, shot)) << shot;
    EXPECT_EQ(screenshot_folder_entries(home_folder_), std::vector<std::string>{shot}) << r.output;
    const png_size png = decode_png(shot);
    EXPECT_TRUE(png.ok) << shot;
    EXPECT_EQ(png.width, 1280u);
    EXPECT_EQ(png.height, 1024u);
    EXPECT_EQ(png.rows_read, 1024u);
}

// The game's two switches ("StandinGame/...") came in its first frame and the presentation's debug
// menu holds them under the game's folder, beside the kit's own items.
TEST_F(FullRun, TheDebugMenuHoldsTheGamesSwitches) {
    const testkit::run_result& r = *run_;
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    const std::string top = text(s, "debug_menu", "top");
    EXPECT_TRUE(testkit::contains(";" + top, ";StandinGame=2;")) << top;
    EXPECT_TRUE(testkit::contains(";" + top, ";Debuginator=")) << top;
    EXPECT_GT(number(s, "debug_menu", "items"), 2u);
    EXPECT_NE(number(s, "debug_menu", "items"), ~0ull);
}

// Frames at other paces than the display's. At 250 a second the game writes a tick each read, some
// 25 between two of the presentation's sync steps, and the view is still coming down onto the map
// when tick 70 is written. Unpaced, thousands of frames pass before the view is down. With every
// eighth present held back (as a machine busy with other programs holds the presenting thread),
// the presentation's filtered frame time, which brings the view down, falls far behind the clock:
// the view is still high above the map long after any fixed time or frame count. At every pace the
// clicks wait until the presentation has taken in the walkers and the enemy and its view has come
// to rest over them, so the move names the three walkers and the click at the same point finds the
// enemy it brought. The values are the README's.
struct pace {
    const char* name;
    const char* environment;
};

void PrintTo(const pace& p, std::ostream* out) {
    *out << p.name;
}

class MainRunAtPace : public MainRun, public testing::WithParamInterface<pace> {};

TEST_P(MainRunAtPace, ClicksWaitForWhatTheViewShows) {
    const testkit::run_result r =
        boot(std::string(GetParam().environment) + " STANDIN_GAME_WATCHDOG_MS=120000", "");
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    EXPECT_EQ(text(s, "game", "end"), "scenario") << r.output;
    EXPECT_EQ(number(s, "game", "requests"), 2u) << r.output;
    EXPECT_EQ(number(s, "game", "answers"), 2u);
    EXPECT_EQ(number(s, "game", "moves"), 1u);
    EXPECT_EQ(number(s, "game", "move_units"), 3u);
    EXPECT_EQ(number(s, "game", "attacks"), 1u);
    EXPECT_EQ(number(s, "game", "attack_target"), STANDIN_SCENARIO_ENEMY_ID);
    EXPECT_EQ(number(s, "game", "spawned"), 6u);
    EXPECT_EQ(number(s, "game", "clicks_given_up"), ~0ull) << "the key shows only when a click was given up";
}

INSTANTIATE_TEST_SUITE_P(
    Paces, MainRunAtPace,
    testing::Values(pace{"Fast", "STANDIN_RENDER_PRESENT_INTERVAL=0.004"},
                    pace{"Unpaced", "STANDIN_RENDER_PRESENT_INTERVAL=0"},
                    pace{"UnpacedWithLongFramesNowAndThen",
                         "STANDIN_RENDER_PRESENT_INTERVAL=0 STANDIN_RENDER_PRESENT_STALL=0.0002"}),
    [](const testing::TestParamInfo<pace>& info) { return std::string(info.param.name); });

TEST_F(MainRun, AGameThatQuitsBeforeTheConfigurationOpensNoWindow) {
    const testkit::run_result r = boot("STANDIN_GAME_QUIT_BEFORE_CONFIG=1", "");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_FALSE(testkit::contains(r.output, "did not end")) << r.output;
    const summary_map s = read_summaries(r.output);
    EXPECT_EQ(text(s, "game", "end"), "quit_before_config") << r.output;
    EXPECT_EQ(number(s, "game", "configured"), 0u);
    EXPECT_EQ(number(s, "game", "sync_reads"), 0u);
    EXPECT_EQ(number(s, "window", "windows"), 0u);
    EXPECT_EQ(number(s, "render", "contexts"), 0u);
    EXPECT_EQ(number(s, "render", "presents"), 0u);
    EXPECT_EQ(number(s, "audio", "managers"), 0u);
    EXPECT_EQ(number(s, "image", "saved"), 0u);
    // Every stand-in of the run that keeps counts prints its line, also the script compiler, which
    // compiled nothing.
    for (const char* name : {"game", "ozk", "localization", "bcgen", "bcexe", "window", "render", "entity",
                             "ui", "texture", "audio", "image"})
        EXPECT_NE(s.find(name), s.end()) << name << " printed no line";
    EXPECT_EQ(number(s, "bcgen", "compiles"), 0u);
}

// --silent takes the system's printing away, not the stand-ins' summaries: the run prints those
// thirteen lines, one each, and nothing else.
TEST_F(MainRun, ASilentRunPrintsEveryStandInsLineAndNothingElse) {
    const testkit::run_result r = boot("", "--silent");
    ASSERT_EQ(r.code, 0) << r.output;
    std::istringstream lines(r.output);
    std::map<std::string, int> seen;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("STANDIN ", 0), 0u) << line;
        seen[line.substr(0, line.find(':'))]++;
    }
    for (const char* name : {"game", "ozk", "localization", "bcgen", "bcexe", "window", "render", "entity",
                             "ui", "texture", "audio", "image", "debug_menu"})
        EXPECT_EQ(seen["STANDIN " + std::string(name)], 1) << name << "\n" << r.output;
    EXPECT_EQ(seen.size(), 13u) << r.output;
    EXPECT_EQ(text(read_summaries(r.output), "game", "end"), "scenario");
}

// Number options of the launcher, the core and the presentation whose texts are no number, in one
// run: each is named once (not once per module that carries the core library, nor once a frame),
// the defaults hold (the screenshot has the default window's size) and the game plays to its end.
TEST_F(MainRun, NumberTextsThatAreNoNumbersAreNamedOnceAndTheDefaultsHold) {
    const char* const options[][2] = {
        {"media-width", "abc"},
        {"media-height", "600px"},
        {"media-x", "abc"},
        {"media-y", "''"},
        {"threads", "abc"},
        {"wait", "1s"},
        {"playfront-ui-scaling", "abc"},
        {"playfront-resolution-scaling", "1e2"},
        {"playfront-msaa", "many"},
        {"playfront-audio-volume-music", "loud"},
    };
    std::string arguments;
    for (const auto& o : options)
        arguments += std::string(" --") + o[0] + " " + o[1];
    const testkit::run_result r = boot("", arguments);
    ASSERT_EQ(r.code, 0) << r.output;
    for (const auto& o : options) {
        const std::string shown = std::string(o[1]) == "''" ? "" : o[1];
        const std::string said = std::string("\n") + o[0] + ": '" + shown + "' is not a whole number from ";
        const size_t at = ("\n" + r.output).find(said);
        EXPECT_NE(at, std::string::npos) << said << "\n" << r.output;
        EXPECT_EQ(("\n" + r.output).find(said, at + 1), std::string::npos) << "twice: " << said;
    }
    const summary_map s = read_summaries(r.output);
    EXPECT_EQ(text(s, "game", "end"), "scenario") << r.output;
    const std::vector<std::string> shots = screenshots_in(home_.path());
    ASSERT_EQ(shots.size(), 1u) << r.output;
    const png_size png = decode_png(shots[0]);
    EXPECT_TRUE(png.ok);
    EXPECT_EQ(png.width, 1280u);
    EXPECT_EQ(png.height, 1024u);
}

// A window too narrow for the drag box, whose order point lies far left of it: the move cannot aim.
// It is given up as soon as it is due and counted, never played blind, and the run ends as usual.
TEST_F(MainRun, AClickThatCannotAimInTheWindowIsGivenUpAndCounted) {
    const testkit::run_result r = boot("", "--media-width 2 --media-height 65535");
    ASSERT_EQ(r.code, 0) << r.output;
    const summary_map s = read_summaries(r.output);
    EXPECT_EQ(text(s, "game", "end"), "scenario") << r.output;
    EXPECT_EQ(number(s, "game", "clicks_given_up"), 1u) << r.output;
    EXPECT_EQ(number(s, "game", "mouse_records"), 0u);
    EXPECT_EQ(number(s, "game", "attack_records"), 0u);
    EXPECT_EQ(number(s, "game", "moves"), 0u);
    EXPECT_TRUE(testkit::contains(r.output, "game: a view of 2 x 65535 has no room for the drag box"))
        << r.output;
}

// A home of about 1,700 bytes, well within the 2,047 the launcher takes: the run keeps its log, its
// screenshot under the whole name and its caches in that home, as under a short one. A control
// byte in its name reaches the terminal only escaped, in the image stand-in's line too.
TEST_F(MainRun, ALongHomeKeepsTheLogTheScreenshotAndTheCaches) {
    // Nested folders of names the file system takes.
    std::string home = home_.path() + "/ho\x1bme";
    while (home.size() + 102 < 1700)
        home += "/" + std::string(100, 'h');
    home += "/" + std::string(1700 - home.size() - 1, 'e');
    ASSERT_EQ(home.size(), 1700u);
    const std::string run_folder = home_.path() + "/run";
    fs::create_directories(home);
    fs::create_directories(run_folder);
    const testkit::run_result r =
        boot_in(home, "STANDIN_GAME_WATCHDOG_MS=120000", "--working-dir " + run_folder);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_FALSE(testkit::contains(r.output, "not saved")) << r.output;
    EXPECT_FALSE(testkit::contains(r.output, "not kept")) << r.output;
    const summary_map s = read_summaries(r.output);

    const std::string game_home = home + "/My Games/Quillmarsh Studios/orfl/";
    EXPECT_EQ(number(s, "image", "saved"), 1u) << r.output;
    EXPECT_FALSE(testkit::contains(r.output, "\x1b")) << r.output;
    const std::string shown = text(s, "image", "path");
    const size_t at = shown.find("\\x1Bme/");
    ASSERT_NE(at, std::string::npos) << shown;
    const std::string shot = shown.substr(0, at) + "\x1bme/" + shown.substr(at + 7);
    EXPECT_EQ(shot.rfind(game_home + "screenshot/orefall_", 0), 0u) << shot;
    EXPECT_TRUE(shot.ends_with(".png")) << shot;
    EXPECT_EQ(screenshot_folder_entries(home), std::vector<std::string>{shot}) << r.output;
    EXPECT_TRUE(decode_png(shot).ok) << shot;

    std::vector<std::string> logs, caches;
    for (const auto& e : fs::recursive_directory_iterator(game_home + "Sessions")) {
        const std::string path = e.path().generic_string();
        const size_t at = path.find("/cache/");
        if (!e.is_regular_file()) continue;
        if (at != std::string::npos) caches.push_back(path.substr(at + 1));
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".log") == 0) logs.push_back(path);
    }
    std::sort(caches.begin(), caches.end());
    EXPECT_EQ(caches, (std::vector<std::string>{"cache/bcexe/scripts_hud_bcexe",
                                                "cache/bcexe/scripts_walker_bcexe", "cache/gfx/shader"}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_FALSE(testkit::read_file(logs[0]).empty()) << logs[0];
}

// What the watchdog says when it quits a presentation that did nothing, and one that worked but
// consumed no frame.
std::string stopped_message(u64 ms) {
    return "game: the presentation consumed nothing for " + std::to_string(ms) + " ms; quitting";
}
std::string unconsumed_message(u64 ms) {
    return "game: the presentation worked but consumed no frame for " + std::to_string(ms) + " ms; quitting";
}

// Frames every half second and a watchdog of 150 ms: the presentation looks stuck, and the game
// ends the run rather than waiting for it, with an exit code that says the run did not play through.
// A start that goes on working for six times that long without a frame (under AddressSanitizer on a
// busy machine) meets the longer bound first.
TEST_F(MainRun, TheWatchdogEndsARunWhoseFramesStopComing) {
    const testkit::run_result r = boot("STANDIN_RENDER_PRESENT_INTERVAL=0.5 STANDIN_GAME_WATCHDOG_MS=150",
                                       "--media-width 64 --media-height 64");
    EXPECT_EQ(r.code, 3) << r.output;
    EXPECT_FALSE(testkit::contains(r.output, "did not end")) << r.output;
    EXPECT_TRUE(testkit::contains(r.output, stopped_message(150)) ||
                testkit::contains(r.output, unconsumed_message(6 * 150)))
        << r.output;
    const summary_map s = read_summaries(r.output);
    EXPECT_EQ(text(s, "game", "end"), "watchdog") << r.output;
    EXPECT_LT(number(s, "game", "frames_consumed"), 200u);
    EXPECT_EQ(number(s, "window", "closed"), number(s, "window", "windows"));
}

// The stand-ins whose lines a run ended by the shut-down's bound prints: all but the debug-menu
// kit's, whose menu the presentation's threads may still change.
const char* const LINES_AT_THE_BOUND[] = {"game",   "ozk",    "localization", "bcgen",   "bcexe", "window",
                                          "render", "entity", "ui",           "texture", "audio", "image"};

// The number a log line gives after `said`; ~0 when the line is not there.
u64 number_after(const std::string& log, const std::string& said) {
    const size_t at = log.find(said);
    return at == std::string::npos ? ~0ull : std::strtoull(log.c_str() + at + said.size(), nullptr, 10);
}

// The session logs of the runs in the home folder, together, as far as they are written.
std::string logs_in(const std::string& home) {
    std::string log;
    std::error_code error; // the run may still make and fill its folders
    for (fs::recursive_directory_iterator e(home, error), end; !error && e != end; e.increment(error))
        if (e->is_regular_file(error) && e->path().extension() == ".log")
            log += testkit::read_file(e->path().string());
    return log;
}

// A pipe nobody reads from some point on: until then the test reads and drops what comes, from then
// it is full, and a write there waits for good. Full from the start when made stalled.
class unread_pipe {
  public:
    explicit unread_pipe(bool stalled) {
        if (pipe2(ends_, O_CLOEXEC) != 0) return;
        if (stalled)
            fill();
        else
            reader_ = std::thread([this] { drain(); });
    }
    ~unread_pipe() {
        stall();
        for (const int end : ends_)
            if (end >= 0) close(end);
    }
    unread_pipe(const unread_pipe&) = delete;
    unread_pipe& operator=(const unread_pipe&) = delete;

    int write_end() const { return ends_[1]; }
    // Stops reading and fills the pipe.
    void stall() {
        if (!reader_.joinable()) return;
        stop_ = true;
        reader_.join();
        fill();
    }

  private:
    void drain() {
        pollfd readable{ends_[0], POLLIN, 0};
        char bytes[4096];
        while (!stop_)
            if (poll(&readable, 1, 10) > 0 && read(ends_[0], bytes, sizeof(bytes)) <= 0) return;
    }
    // Through a description of its own: a writer's stays blocking.
    void fill() {
        const int end = open(("/proc/self/fd/" + std::to_string(ends_[1])).c_str(), O_WRONLY | O_NONBLOCK);
        static const char zeros[4096] = {};
        while (end >= 0 && write(end, zeros, sizeof(zeros)) > 0) {
        }
        if (end >= 0) close(end);
    }
    int ends_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// How a background run is started.
struct background_options {
    bool block_continue = false; // with SIGCONT blocked, as a parent may hand its mask on
    int cpu = -1;                // on that processor only
    int nice = 0;                // at that nice value (its threads too)
    // Where its standard output and standard error go in place of the output file.
    const unread_pipe* standard_output = nullptr;
    const unread_pipe* standard_error = nullptr;
};

// A run of boot in the background, its output in a file, for the tests that pause its process or
// watch how it ends.
class background_run {
  public:
    // `environment`: "NAME=value" words ahead of the test's own environment.
    background_run(const std::string& home, const std::vector<std::string>& environment,
                   const std::vector<std::string>& arguments, const background_options& options = {})
        : output_(home + "/boot_output.txt") {
        std::vector<std::string> env = environment, args = {testkit::bin_dir() + "/boot", "--home-directory",
                                                            home + "/", "--load", "game"};
        for (char** e = environ; *e != nullptr; ++e)
            env.push_back(*e);
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> envp, argv;
        for (std::string& e : env)
            envp.push_back(e.data());
        for (std::string& a : args)
            argv.push_back(a.data());
        envp.push_back(nullptr);
        argv.push_back(nullptr);
        const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) return;
        const int standard_output = options.standard_output ? options.standard_output->write_end() : out;
        const int standard_error = options.standard_error ? options.standard_error->write_end() : out;
        pid_ = fork();
        if (pid_ == 0) {
            sigset_t blocked;
            sigemptyset(&blocked);
            if (options.block_continue) sigaddset(&blocked, SIGCONT);
            sigprocmask(SIG_SETMASK, &blocked, nullptr);
            cpu_set_t only;
            CPU_ZERO(&only);
            if (options.cpu >= 0) CPU_SET(options.cpu, &only);
            if (options.cpu >= 0 && sched_setaffinity(0, sizeof(only), &only) != 0) _exit(125);
            if (options.nice != 0 && setpriority(PRIO_PROCESS, 0, options.nice) != 0) _exit(124);
            if (dup2(standard_output, 1) < 0 || dup2(standard_error, 2) < 0 || chdir(home.c_str()) != 0)
                _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out);
    }
    ~background_run() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    background_run(const background_run&) = delete;
    background_run& operator=(const background_run&) = delete;

    pid_t pid() const { return pid_; }
    // Where its standard output (or error) goes, while it runs.
    const std::string& output_path() const { return output_; }
    // Not ended yet: some thread of it still runs (its end is left for finish to take). A run whose
    // every thread is exiting has ended, however long the system then takes to tear it down.
    bool running() const { return pid_ > 0 && !testkit::process_has_ended(pid_); }
    // Waits up to `ms` for its end, and ends it (SIGKILL) when it has not ended by then. Whether it
    // ended by itself; finish then takes its end.
    bool ends_within(int ms) {
        const bool ended = testkit::wait_until([this] { return !running(); }, ms);
        if (!ended && pid_ > 0) kill(pid_, SIGKILL);
        return ended;
    }
    // Waits for its end: its exit code and output.
    testkit::run_result finish() {
        testkit::run_result result;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
            result.code = WEXITSTATUS(status);
        pid_ = -1;
        result.output = testkit::read_file(output_);
        return result;
    }

  private:
    std::string output_;
    pid_t pid_ = -1;
};

// Background runs side by side, each in a temporary home of its own.
class background_runs {
  public:
    background_run& start(const std::vector<std::string>& environment,
                          const std::vector<std::string>& arguments, const background_options& options = {}) {
        homes_.push_back(std::make_unique<testkit::temp_dir>("km_main_run_side"));
        runs_.push_back(
            std::make_unique<background_run>(homes_.back()->path(), environment, arguments, options));
        return *runs_.back();
    }
    background_run& operator[](size_t i) { return *runs_[i]; }
    std::vector<background_run*> all() {
        std::vector<background_run*> out;
        for (const auto& run : runs_)
            out.push_back(run.get());
        return out;
    }
    const std::string& home(size_t i) const { return homes_[i]->path(); }

  private:
    std::vector<std::unique_ptr<testkit::temp_dir>> homes_;
    std::vector<std::unique_ptr<background_run>> runs_; // ended before their homes go
};

// When a run in the background was seen to quit and to end.
struct watched_end {
    bool quit = false;  // its quit was seen (at its end, when not before)
    bool ended = false; // it ended by itself within the limit
    std::chrono::steady_clock::time_point quit_at{}, end_at{};
    std::chrono::steady_clock::duration quit_to_end() const { return end_at - quit_at; }
};

// Watches runs side by side, every millisecond, until each has ended or `limit_ms` of real time have
// passed: when each was seen to quit (`quit_seen`, asked until it holds) and to end. `on_step` is
// called for each run still running at every poll, after its quit was looked for. A run still
// running at the limit is ended.
std::vector<watched_end>
watch_ends(const std::vector<background_run*>& runs, const std::function<bool(size_t)>& quit_seen,
           int limit_ms, const std::function<void(size_t, const watched_end&)>& on_step = nullptr) {
    std::vector<watched_end> out(runs.size());
    testkit::wait_until(
        [&] {
            bool all = true;
            for (size_t i = 0; i < runs.size(); ++i) {
                watched_end& w = out[i];
                if (w.ended) continue;
                const auto now = std::chrono::steady_clock::now();
                const bool running = runs[i]->running();
                if (!w.quit && quit_seen(i)) {
                    w.quit = true;
                    w.quit_at = now;
                }
                if (on_step) on_step(i, w);
                if (!running) {
                    w.ended = true;
                    w.end_at = now;
                }
                all = all && w.ended;
            }
            return all;
        },
        limit_ms);
    for (background_run* run : runs)
        run->ends_within(0);
    return out;
}

// Whether a run's output so far says `said`.
bool output_says(const background_run& run, const std::string& said) {
    return testkit::contains(testkit::read_file(run.output_path()), said);
}

// Whether the process has a thread of that name.
bool has_thread(pid_t pid, const std::string& name) {
    std::error_code error;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string comm = testkit::read_file(e.path().string() + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) return true;
    }
    return false;
}

// The shut-down's bound of the runs that do not set their own (the default), and the room a run's
// end has past what the product promises it (the waits after the quit, then one more bound), for
// AddressSanitizer on two busy cores: a bound stretched many times fails.
constexpr u64 SHUT_DOWN_BOUND_MS = 10000;
constexpr auto END_ROOM = std::chrono::milliseconds(10000);
// The longest the end may take from the quit: `bounds` of the shut-down's waits (one, or six for a
// write that still moves), then one more for the end itself.
std::chrono::milliseconds promised_end(u64 bound_ms, u64 bounds = 1) {
    return std::chrono::milliseconds((bounds + 1) * bound_ms) + END_ROOM;
}

// A run whose screenshot's file takes a piece at once, then each further one `pause_ms` after the
// one before (STANDIN_IMAGE_WRITE_PAUSE_MS), in a window of 64 x 64: the presentation waits for its
// pieces, so the watchdog quits while the file is written. Its result, and its end from its quit.
testkit::run_result slow_screenshot_run(const std::string& home, u64 pause_ms, watched_end* end) {
    background_run run(home,
                       {"STANDIN_IMAGE_WRITE_PAUSE_MS=" + std::to_string(pause_ms),
                        "STANDIN_GAME_WATCHDOG_MS=" + std::to_string(BUSY_START_WATCHDOG_MS)},
                       {"--media-width", "64", "--media-height", "64"});
    *end = watch_ends(
        {&run}, [&](size_t) { return output_says(run, "; quitting"); }, 600000)[0];
    return run.finish();
}

// The screenshot's file stops taking bytes after its first piece (the next waits an hour): the
// presentation stops with it, the watchdog quits, and the write, still stopped after the shut-down's
// bound, is given up: the log names it by the screenshot's name, which holds no file, nothing of it
// is left in the screenshot folder, and the summary lines are printed, within one more bound.
TEST_F(MainRun, AScreenshotWriteThatStopsIsGivenUpAndNothingOfItIsUnderItsName) {
    if (KM_TEST_TSAN) GTEST_SKIP() << "no watchdog of seconds is safe under ThreadSanitizer";
    watched_end end;
    const testkit::run_result r = slow_screenshot_run(home_.path(), 3600000, &end);
    ASSERT_TRUE(end.ended) << "the run did not end\n" << r.output;
    EXPECT_EQ(r.code, 3) << r.output;
    EXPECT_LT(end.quit_to_end(), promised_end(SHUT_DOWN_BOUND_MS)) << r.output;
    EXPECT_TRUE(fs::is_directory(screenshot_folder(home_.path()))) << r.output;
    EXPECT_EQ(screenshot_folder_entries(home_.path()), std::vector<std::string>{})
        << "a file left in the screenshot folder";
    const std::string given_up = "Shut-down: the write of '";
    const size_t at = r.output.find(given_up);
    ASSERT_NE(at, std::string::npos) << r.output;
    const size_t cut = r.output.find('\'', at + given_up.size());
    ASSERT_NE(cut, std::string::npos) << r.output;
    const std::string named = r.output.substr(at + given_up.size(), cut - at - given_up.size());
    EXPECT_TRUE(is_screenshot_name(home_.path(), named)) << named;
    const std::string quiet = given_up + named + "' made no progress for ";
    EXPECT_TRUE(testkit::contains(r.output, quiet)) << r.output;
    EXPECT_GE(number_after(r.output, quiet), SHUT_DOWN_BOUND_MS) << r.output;
    const summary_map s = read_summaries(r.output);
    for (const char* name : LINES_AT_THE_BOUND)
        EXPECT_NE(s.find(name), s.end()) << name << " printed no line\n" << r.output;
    EXPECT_EQ(text(s, "game", "end"), "watchdog");
    EXPECT_EQ(number(s, "image", "saved"), 0u);
}

// The screenshot's file takes its bytes slowly (its nine pieces each some seven tenths of the
// shut-down's bound after the one before), so that the watchdog quits while it is written and the
// write goes on past the bound: the run waits for it, saying so under the screenshot's name, and the
// screenshot lands whole under that name, alone in its folder. The render thread then stops, and the
// shut-down's wait goes on from what the window loop's knew, so the run ends as usual: no thread named
// as not ended, every stand-in's line whole, within the six bounds a write is waited for and one
// more. With the default bound, and with a bound the test hook sets, side by side.
TEST_F(MainRun, AScreenshotStillBeingWrittenAtTheQuitIsWaitedForAndLandsWhole) {
    if (KM_TEST_TSAN) GTEST_SKIP() << "no watchdog of seconds is safe under ThreadSanitizer";
    // The write outlasts the watchdog and the bound: eight pauses after the first piece.
    const struct {
        const char* what;
        u64 bound_ms;
        u64 pause_ms;
    } rows[] = {
        {"the default bound", SHUT_DOWN_BOUND_MS, 7000},
        {"a bound the test hook sets", 8000, 5600},
    };
    background_runs runs;
    for (const auto& row : rows) {
        ASSERT_GT(8 * row.pause_ms, BUSY_START_WATCHDOG_MS + row.bound_ms) << row.what;
        std::vector<std::string> environment = {
            "STANDIN_IMAGE_WRITE_PAUSE_MS=" + std::to_string(row.pause_ms),
            "STANDIN_GAME_WATCHDOG_MS=" + std::to_string(BUSY_START_WATCHDOG_MS)};
        if (row.bound_ms != SHUT_DOWN_BOUND_MS)
            environment.push_back("STANDIN_GAME_SHUTDOWN_MS=" + std::to_string(row.bound_ms));
        runs.start(environment, {"--media-width", "64", "--media-height", "64"});
    }
    const std::vector<watched_end> ends = watch_ends(
        runs.all(), [&](size_t k) { return output_says(runs[k], "; quitting"); }, 600000);
    for (size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(rows[k].what);
        const std::string home = runs.home(k);
        const testkit::run_result r = runs[k].finish();
        ASSERT_TRUE(ends[k].ended) << "the run did not end\n" << r.output;
        EXPECT_EQ(r.code, 3) << r.output;
        EXPECT_LT(ends[k].quit_to_end(), promised_end(rows[k].bound_ms, 6)) << r.output;
        EXPECT_TRUE(testkit::contains(r.output, "consumed nothing")) << r.output;
        const summary_map s = read_summaries(r.output);
        ASSERT_EQ(number(s, "image", "saved"), 1u) << r.output;
        const std::string shot = text(s, "image", "path");
        EXPECT_TRUE(is_screenshot_name(home, shot)) << shot;
        EXPECT_TRUE(testkit::contains(r.output, "Shut-down: '" + shot + "' is still being written"))
            << r.output;
        EXPECT_FALSE(testkit::contains(r.output, "given up")) << r.output;
        EXPECT_FALSE(testkit::contains(r.output, "did not stop")) << r.output;
        EXPECT_EQ(screenshot_folder_entries(home), std::vector<std::string>{shot}) << r.output;
        const png_size png = decode_png(shot);
        EXPECT_TRUE(png.ok) << shot;
        EXPECT_EQ(png.rows_read, 64u);
        // The ordinary end: every thread joined, the modules unloaded, every line whole.
        const std::string log = logs_in(home);
        EXPECT_FALSE(testkit::contains(log, "did not end")) << log;
        EXPECT_FALSE(testkit::contains(log, "is left out")) << log;
        EXPECT_NE(s.find("debug_menu"), s.end()) << r.output;
        for (const char* key :
             {"watched_archives", "mounted_archives", "script_targets", "reloads", "world_reads"})
            EXPECT_NE(text(s, "game", key), "<no key>") << key << "\n" << r.output;
    }
}

// A presenting thread that hangs at its first present and a game worker held for good: the
// presentation truly does nothing, and the watchdog, on its own thread, quits after its time; the
// other threads end, and the two that do not stop hold the run only for the shut-down's bound (the
// default, 10 s) from the quit, and its end for at most one more. The bounds count real time. The run
// ends with the watchdog's exit code, the log naming both threads, and every stand-in's summary line
// but the debug-menu kit's is printed, which the log says is left out.
TEST_F(MainRun, ThreadsThatDoNotStopAfterTheQuitHoldTheRunOnlyForTheShutDownsBound) {
    // Its start there can outlast any watchdog that keeps this test short.
    if (KM_TEST_TSAN) GTEST_SKIP() << "the render thread may not reach its first present before the quit";
    const auto start = std::chrono::steady_clock::now();
    background_run run(home_.path(),
                       {"STANDIN_RENDER_PRESENT_HANG=1", "STANDIN_GAME_HOLD_WORKER=1",
                        "STANDIN_GAME_WATCHDOG_MS=" + std::to_string(BUSY_START_WATCHDOG_MS)},
                       {"--media-width", "64", "--media-height", "64"});
    ASSERT_GT(run.pid(), 0);
    const std::string quitting = stopped_message(BUSY_START_WATCHDOG_MS);
    const watched_end end = watch_ends(
        {&run}, [&](size_t) { return output_says(run, quitting); }, 600000)[0];
    const testkit::run_result r = run.finish();
    ASSERT_TRUE(end.quit && end.ended) << r.output;
    EXPECT_EQ(r.code, 3) << r.output;
    EXPECT_GE(end.end_at - start, std::chrono::milliseconds(BUSY_START_WATCHDOG_MS + SHUT_DOWN_BOUND_MS))
        << r.output;
    EXPECT_LT(end.quit_to_end(), promised_end(SHUT_DOWN_BOUND_MS)) << r.output;
    const std::string log = logs_in(home_.path());
    // The wait is said as measured: at least the bound.
    EXPECT_GE(number_after(log, "media: the render thread 'gfx' did not stop within "), SHUT_DOWN_BOUND_MS)
        << log;
    for (const char* said :
         {"ms of the quit; the run ends with exit code 3", "Shut-down: worker thread 'gfx' did not end",
          "Shut-down: worker thread 'game' did not end", "Shut-down: the run ends with exit code 3",
          "Shut-down: the summary line of debug_menu is left out"})
        EXPECT_TRUE(testkit::contains(log, said)) << said << "\n" << log;
    EXPECT_FALSE(testkit::contains(log, "worker thread 'audio'")) << log;
    EXPECT_FALSE(testkit::contains(log, "worker thread 'game-watchdog'")) << log;
    const summary_map s = read_summaries(r.output);
    for (const char* name : LINES_AT_THE_BOUND)
        EXPECT_NE(s.find(name), s.end()) << name << " printed no line\n" << r.output;
    EXPECT_EQ(text(s, "game", "end"), "watchdog");
    EXPECT_EQ(number(s, "game", "world_sent"), 1u);
    EXPECT_EQ(text(s, "game", "world_reads"), "<no key>") << "the entity world may still change";
    EXPECT_EQ(number(s, "render", "contexts"), 1u);
}

// Stops every thread of the process under ptrace, as a debugger does, holds them `ms` and detaches:
// no SIGCONT comes. A signal a thread stopped at is handed back. False when tracing is refused.
bool hold_as_debugger(pid_t pid, int ms) {
    std::vector<std::pair<pid_t, int>> held; // thread, signal to hand back
    const auto release = [&] {
        for (const auto& [tid, signal] : held)
            ptrace(PTRACE_DETACH, tid, nullptr, (void*)(intptr_t)signal);
    };
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (bool more = true; more;) {
        more = false;
        std::error_code error;
        for (const auto& e : fs::directory_iterator(tasks, error)) {
            const pid_t tid = (pid_t)std::stol(e.path().filename().string());
            if (std::any_of(held.begin(), held.end(), [tid](const auto& h) { return h.first == tid; }))
                continue;
            if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
                if (errno == ESRCH) continue; // it ended meanwhile
                release();
                return false;
            }
            more = true;
            ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
            int status = 0;
            if (waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status)) continue;
            const bool interrupted = (status >> 16) == PTRACE_EVENT_STOP;
            held.push_back({tid, interrupted ? 0 : WSTOPSIG(status)});
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    release();
    return true;
}

// The watchdog of the paused runs, which each pause outlasts: one a busy start cannot reach.
constexpr u64 PAUSED_RUN_WATCHDOG_MS = BUSY_START_WATCHDOG_MS;

// How a paused run is paused, each pause longer than its watchdog waits.
struct pause_kind {
    const char* name;
    bool block_continue; // the run starts with SIGCONT blocked
    bool debugger;       // every thread held under ptrace, else SIGSTOP and SIGCONT
};

// Runs paused three times each, each time longer than its watchdog waits, once the scenario is
// under way (the screenshot folder is there): the time a run stood paused is time the watchdog's
// own thread did not run, not time the presentation failed to make progress, however the pause came
// and whether or not a SIGCONT followed it. Every run plays to its end. The runs of the three kinds
// play at once, each paused by a thread of its own: they mostly wait.
TEST_F(MainRun, RunsPausedLongerThanTheirWatchdogWaitsPlayOn) {
    // There making the world alone has taken over ten seconds on a busy machine: a watchdog that a
    // short pause outlasts could end the run before the pause.
    if (KM_TEST_TSAN) GTEST_SKIP() << "no watchdog that a short pause outlasts is safe under ThreadSanitizer";
    const pause_kind kinds[] = {{"by job control", false, false},
                                {"with the continue signal blocked", true, false},
                                {"by a debugger holding every thread", false, true}};
    constexpr size_t KINDS = std::size(kinds);
    background_runs runs;
    for (const pause_kind& kind : kinds)
        ASSERT_GT(runs.start({"STANDIN_GAME_WATCHDOG_MS=" + std::to_string(PAUSED_RUN_WATCHDOG_MS)}, {},
                             background_options{.block_continue = kind.block_continue})
                      .pid(),
                  0)
            << kind.name;
    // Each pausing thread's failure, said once it has ended.
    std::string refused[KINDS];
    std::vector<std::thread> pausers;
    for (size_t k = 0; k < KINDS; ++k)
        pausers.emplace_back([&, k] {
            background_run& run = runs[k];
            const std::string shots = runs.home(k) + "/My Games/Quillmarsh Studios/orfl/screenshot";
            testkit::wait_until([&] { return fs::exists(shots) || !run.running(); }, 600000);
            const int pause_ms = (int)PAUSED_RUN_WATCHDOG_MS + 1000;
            for (int i = 0; i < 3 && run.running(); ++i) {
                if (kinds[k].debugger) {
                    // The tracer is this thread: it holds and releases every thread of the run.
                    if (!hold_as_debugger(run.pid(), pause_ms)) {
                        refused[k] = std::string("tracing refused: ") + std::strerror(errno);
                        return;
                    }
                } else {
                    kill(run.pid(), SIGSTOP);
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                    kill(run.pid(), SIGCONT);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    for (std::thread& t : pausers)
        t.join();
    for (size_t k = 0; k < KINDS; ++k) {
        SCOPED_TRACE(kinds[k].name);
        EXPECT_EQ(refused[k], "");
        const testkit::run_result r = runs[k].finish();
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_FALSE(testkit::contains(r.output, "consumed nothing")) << r.output;
        EXPECT_EQ(text(read_summaries(r.output), "game", "end"), "scenario") << r.output;
    }
}

// The processor the busy runs share with the threads that keep it busy: the last this process may
// use.
int last_allowed_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return -1;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) last = cpu;
    return last;
}

// Two threads that keep one processor busy while they live.
class busy_processor {
  public:
    explicit busy_processor(int cpu) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this, cpu] {
                cpu_set_t only;
                CPU_ZERO(&only);
                CPU_SET(cpu, &only);
                pthread_setaffinity_np(pthread_self(), sizeof(only), &only);
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~busy_processor() {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }
    busy_processor(const busy_processor&) = delete;
    busy_processor& operator=(const busy_processor&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Runs niced 10 on a processor that two busy threads keep busy, three at once, with the default
// watchdog (10 s): each of the presentation's threads gets about a twentieth of the processor, while
// the watchdog's thread, which wakes for moments only, runs on time. A presentation starved so is
// slow, not stopped: it goes on drawing, and every run plays to its end.
TEST_F(MainRun, RunsNicedOnAProcessorKeptBusyAreNotEndedByTheWatchdog) {
    if (KM_TEST_TSAN) GTEST_SKIP() << "a run there takes minutes on a shared processor";
    const int cpu = last_allowed_cpu();
    ASSERT_GE(cpu, 0);
    constexpr int RUNS = 3;
    const busy_processor busy(cpu);
    background_runs runs;
    for (int i = 0; i < RUNS; ++i)
        runs.start({}, {"--media-width", "64", "--media-height", "64"},
                   background_options{.cpu = cpu, .nice = 10});
    for (int i = 0; i < RUNS; ++i) {
        SCOPED_TRACE(i);
        const testkit::run_result r = runs[i].finish();
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_FALSE(testkit::contains(r.output, "game: the presentation")) << r.output;
        EXPECT_EQ(text(read_summaries(r.output), "game", "end"), "scenario") << r.output;
    }
}

// The watchdog of the runs below whose subject is its first bound, whichever way the run meets it:
// far above the longest a presentation here goes between two draws, loads or creations (its frames
// come 1/60 s apart). The longer bound of a presentation that works but consumes no frame, six times
// the watchdog's.
constexpr u64 WATCHED_RUN_WATCHDOG_MS = 4000;
constexpr u64 work_bound_ms(u64 watchdog_ms) {
    return 6 * watchdog_ms;
}
// How long such a run may take before it counts as one that never ends: the bounds it may meet with
// a watchdog a busy start cannot reach, many times over.
constexpr int WATCHED_RUN_LIMIT_MS = (int)(5 * (work_bound_ms(BUSY_START_WATCHDOG_MS) + SHUT_DOWN_BOUND_MS));

// A presentation whose start is slower than its watchdog's time, one a busy start cannot reach: each
// of the 31 component systems it makes (its worlds, and the game's entity world at its first read)
// takes 2.5 s, some 77 s in all after the game handed it its world. It consumes nothing meanwhile,
// but it works: it plays on.
TEST_F(MainRun, ARunSlowerToStartThanItsWatchdogPlaysOn) {
    if (KM_TEST_TSAN) GTEST_SKIP() << "its start there can outlast the longer bound too";
    const auto start = std::chrono::steady_clock::now();
    background_run run(home_.path(),
                       {"STANDIN_ENTITY_SYSTEM_CREATE_MS=2500",
                        "STANDIN_GAME_WATCHDOG_MS=" + std::to_string(BUSY_START_WATCHDOG_MS)},
                       {"--media-width", "64", "--media-height", "64"});
    const bool ended = run.ends_within(WATCHED_RUN_LIMIT_MS);
    const auto took = std::chrono::steady_clock::now() - start;
    const testkit::run_result r = run.finish();
    ASSERT_TRUE(ended) << "the run did not end\n" << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_FALSE(testkit::contains(r.output, "game: the presentation")) << r.output;
    EXPECT_EQ(text(read_summaries(r.output), "game", "end"), "scenario") << r.output;
    EXPECT_GE(took, std::chrono::milliseconds(2 * BUSY_START_WATCHDOG_MS)) << "the start was not slowed";
}

// The game's watchdog when a run sets none, as the README gives it: 10 s, and six times that for a
// presentation that works but consumes no frame.
constexpr u64 DEFAULT_WATCHDOG_MS = 10000;

// How a presentation stops making progress, and how the watchdog tells of it.
struct stopped_kind {
    const char* name;
    const char* environment; // "NAME=value"
    u64 watchdog_ms;         // 0: the game's default
    std::string said;        // the watchdog's message
    std::string not_said;    // the other one
    u64 at_least_ms;         // the bound met: the run cannot end sooner
};

// A presentation hung at a present (the 30th: it has drawn and consumed frames before) does nothing
// at all, while its audio and window threads go on: the watchdog quits it after its time, and the
// run ends when the shut-down's bound lets the hung thread go. One that draws on but never reads the
// stream works without consuming: the longer bound quits it. Both end with exit code 3, side by side,
// within one more bound of the quit. Each gets a watchdog a busy start cannot reach, so that it meets
// the bound it is here for, but for a hung one under the game's default watchdog, which quits it
// after 10 s (or, should a busy start work for a minute without a frame, by the default's longer
// bound, said so: either names the default's own times).
TEST_F(MainRun, AStoppedPresentationIsQuitAndOneThatOnlyDrawsByTheLongerBound) {
    if (KM_TEST_TSAN) GTEST_SKIP() << "no watchdog of seconds is safe under ThreadSanitizer";
    const stopped_kind kinds[] = {
        {"hung at a present", "STANDIN_RENDER_PRESENT_HANG=30", BUSY_START_WATCHDOG_MS,
         stopped_message(BUSY_START_WATCHDOG_MS), "worked but consumed no frame", BUSY_START_WATCHDOG_MS},
        {"drawing without reading the stream", "STANDIN_GAME_READ_NOTHING=1", BUSY_START_WATCHDOG_MS,
         unconsumed_message(work_bound_ms(BUSY_START_WATCHDOG_MS)), "consumed nothing",
         work_bound_ms(BUSY_START_WATCHDOG_MS)},
        {"hung at a present, under the default watchdog", "STANDIN_RENDER_PRESENT_HANG=30", 0,
         stopped_message(DEFAULT_WATCHDOG_MS), unconsumed_message(work_bound_ms(DEFAULT_WATCHDOG_MS)),
         DEFAULT_WATCHDOG_MS}};
    const auto start = std::chrono::steady_clock::now();
    background_runs runs;
    for (const stopped_kind& kind : kinds) {
        std::vector<std::string> environment = {kind.environment};
        if (kind.watchdog_ms != 0)
            environment.push_back("STANDIN_GAME_WATCHDOG_MS=" + std::to_string(kind.watchdog_ms));
        runs.start(environment, {"--media-width", "64", "--media-height", "64"});
    }
    const std::vector<watched_end> ends = watch_ends(
        runs.all(), [&](size_t k) { return output_says(runs[k], "; quitting"); }, WATCHED_RUN_LIMIT_MS);
    for (size_t k = 0; k < std::size(kinds); ++k) {
        const stopped_kind& kind = kinds[k];
        SCOPED_TRACE(kind.name);
        const testkit::run_result r = runs[k].finish();
        EXPECT_TRUE(ends[k].ended) << "the run did not end\n" << r.output;
        EXPECT_EQ(r.code, 3) << r.output;
        if (kind.watchdog_ms != 0) {
            EXPECT_TRUE(testkit::contains(r.output, kind.said)) << r.output;
            EXPECT_FALSE(testkit::contains(r.output, kind.not_said)) << r.output;
        } else {
            EXPECT_NE(testkit::contains(r.output, kind.said), testkit::contains(r.output, kind.not_said))
                << r.output;
        }
        EXPECT_GE(ends[k].end_at - start, std::chrono::milliseconds(kind.at_least_ms)) << r.output;
        EXPECT_LT(ends[k].quit_to_end(), promised_end(SHUT_DOWN_BOUND_MS)) << r.output;
        const summary_map s = read_summaries(r.output);
        EXPECT_EQ(text(s, "game", "end"), "watchdog") << r.output;
        // A busy start may meet the default watchdog before the first present.
        if (kind.watchdog_ms != 0) {
            EXPECT_GT(number(s, "render", "presents"), 0u) << r.output;
            EXPECT_NE(number(s, "render", "presents"), ~0ull) << r.output;
        }
    }
}

// The presentation's thread takes the game's sync statistics' lock in its first read and keeps it for
// good: the watchdog, which reads the presentation's progress without that lock, still quits it,
// and the run ends by the shut-down's bound, with the watchdog's exit code, within one more bound.
TEST_F(MainRun, APresentationThatHoldsTheGamesLockForGoodIsStillQuit) {
    if (KM_TEST_TSAN) GTEST_SKIP() << "no watchdog of seconds is safe under ThreadSanitizer";
    background_run run(home_.path(),
                       {"STANDIN_GAME_HOLD_SYNC_LOCK=1",
                        "STANDIN_GAME_WATCHDOG_MS=" + std::to_string(WATCHED_RUN_WATCHDOG_MS)},
                       {"--media-width", "64", "--media-height", "64"});
    const std::string quitting = stopped_message(WATCHED_RUN_WATCHDOG_MS);
    const watched_end end = watch_ends(
        {&run}, [&](size_t) { return output_says(run, quitting); }, WATCHED_RUN_LIMIT_MS)[0];
    const testkit::run_result r = run.finish();
    EXPECT_TRUE(end.ended) << "the run did not end\n" << r.output;
    EXPECT_EQ(r.code, 3) << r.output;
    EXPECT_TRUE(testkit::contains(r.output, quitting)) << r.output;
    EXPECT_LT(end.quit_to_end(), promised_end(SHUT_DOWN_BOUND_MS)) << r.output;
}

// How the midway reload meets the watchdog.
struct reload_kind {
    const char* name;
    std::string environment; // "NAME=value"
    int code;                // the run's exit code
    const char* hook_said;   // the game's line of the hook, when the presentation hangs
    bool hang_first;         // the hang is said before the game's line
    bool in_reload;          // the hang falls in the reload: the worker is left in it
};

// The midway reload's own build is the game's time, and nothing else is. A presentation that hangs in
// a frame just as the reload begins (the reload then waits in the presentation's listener for that
// frame to end, for good) is quit after the watchdog's time, leaving the game's worker in the reload;
// so is one whose listener hangs as it makes its pipelines again once the archives changed; one that
// hangs in its first frame after the reload is quit the same way, and the worker ends; each ends with
// 3 within one more bound of the quit. A reload whose own build takes longer than the watchdog waits,
// the presentation's frames held for it meanwhile, plays on to the scenario's end.
// Each runs over the archives of a run folder, side by side, with a watchdog a busy start cannot
// reach.
TEST_F(MainRun, TheReloadsOwnBuildIsTheGamesTimeAndNothingElseIs) {
    if (KM_TEST_TSAN) GTEST_SKIP() << "no watchdog of seconds is safe under ThreadSanitizer";
    constexpr u64 SLOW_BUILD_MS = BUSY_START_WATCHDOG_MS + 15000;
    const reload_kind kinds[] = {
        {"a presentation that hangs as the reload begins", "STANDIN_GAME_RELOAD_WHILE_PRESENT_HANGS=1", 3,
         "game: the midway reload begins while the presentation hangs in a frame", true, true},
        {"a presentation whose listener hangs once the archives changed",
         "STANDIN_GAME_PRESENT_HANGS_IN_RELOAD=1", 3,
         "game: the midway reload begins; the presentation will hang as its listener makes the pipelines",
         false, true},
        {"a presentation that hangs after the reload", "STANDIN_GAME_PRESENT_HANGS_AFTER_RELOAD=1", 3,
         "game: the midway reload is done; the presentation hangs in its next frame", false, false},
        {"a reload whose own build is slower than the watchdog",
         "STANDIN_GAME_RELOAD_BUILD_MS=" + std::to_string(SLOW_BUILD_MS), 0, nullptr, false, false},
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<testkit::temp_dir>> run_folders;
    background_runs runs;
    for (const reload_kind& kind : kinds) {
        run_folders.push_back(std::make_unique<testkit::temp_dir>("km_main_run_reload"));
        runs.start(
            {kind.environment, "STANDIN_GAME_WATCHDOG_MS=" + std::to_string(BUSY_START_WATCHDOG_MS)},
            {"--working-dir", run_folders.back()->path(), "--media-width", "64", "--media-height", "64"});
    }
    const std::vector<watched_end> ends = watch_ends(
        runs.all(), [&](size_t k) { return output_says(runs[k], "; quitting"); }, WATCHED_RUN_LIMIT_MS);
    const std::string hang = "hangs (asked by a test hook)";
    for (size_t k = 0; k < std::size(kinds); ++k) {
        const reload_kind& kind = kinds[k];
        SCOPED_TRACE(kind.name);
        const testkit::run_result r = runs[k].finish();
        ASSERT_TRUE(ends[k].ended) << "the run did not end\n" << r.output;
        EXPECT_EQ(r.code, kind.code) << r.output;
        const summary_map s = read_summaries(r.output);
        const std::string log = logs_in(runs.home(k));
        if (kind.hook_said == nullptr) {
            EXPECT_FALSE(testkit::contains(r.output, "game: the presentation")) << r.output;
            EXPECT_EQ(text(s, "game", "end"), "scenario") << r.output;
            EXPECT_EQ(number(s, "game", "reloads"), 1u) << r.output;
            EXPECT_GE(ends[k].end_at - start, std::chrono::milliseconds(SLOW_BUILD_MS))
                << "the build was not slowed";
            continue;
        }
        // The hang fell where the row says: before the reload began, or after the game's line.
        const size_t hang_at = r.output.find(hang), said_at = r.output.find(kind.hook_said);
        ASSERT_NE(hang_at, std::string::npos) << r.output;
        ASSERT_NE(said_at, std::string::npos) << r.output;
        EXPECT_EQ(hang_at < said_at, kind.hang_first) << r.output;
        EXPECT_TRUE(testkit::contains(r.output, stopped_message(BUSY_START_WATCHDOG_MS))) << r.output;
        EXPECT_LT(ends[k].quit_to_end(), promised_end(SHUT_DOWN_BOUND_MS)) << r.output;
        // Only a reload that waits for the presentation keeps the worker.
        EXPECT_EQ(testkit::contains(log, "Shut-down: worker thread 'game' did not end"), kind.in_reload)
            << log;
        EXPECT_EQ(text(s, "game", "end"), "watchdog") << r.output;
    }
}

// The shut-down's bound of the runs whose standard streams take no more bytes.
constexpr u64 STUCK_OUTPUT_BOUND_MS = 4000;

// Runs ended by the shut-down's bound whose standard streams take no more bytes (pipes nobody
// reads): the messages of the quit and the give-up and the summary lines wait there for good, and
// each run still ends, with the watchdog's exit code, within the bound and one more of its quit. With
// --silent the streams are full from the start; without it the run prints its log there too, so
// they are read until the watchdog has quit, and nobody reads them from then on; or standard output
// is read throughout and standard error is full from the start, where the watchdog says it quits
// (its quit must go first). Their presentation hangs at its first present and their game's worker
// is held, but for one run whose presentation draws without reading the stream: its render thread
// stops at the quit, its streams are read until it has ended, and only the held worker keeps the
// shut-down waiting, whose end the launcher bounds. The runs mostly wait: side by side.
TEST_F(MainRun, ARunEndedByTheBoundEndsThoughItsStandardStreamsTakeNoMoreBytes) {
    if (KM_TEST_TSAN) GTEST_SKIP() << "no watchdog of seconds is safe under ThreadSanitizer";
    // Where a stream goes; a stream read for a while is full from the moment the log says `full_from`.
    enum class stream { FILE, READ, FULL, READ_FOR_A_WHILE };
    const struct {
        const char* what;
        bool silent;
        stream output, error;
        const char* full_from;
        bool presentation_hangs;
    } rows[] = {
        {"silent, standard output full", true, stream::FULL, stream::FILE, nullptr, true},
        {"silent, both streams full", true, stream::FULL, stream::FULL, nullptr, true},
        {"not silent, both streams full from the quit", false, stream::READ_FOR_A_WHILE,
         stream::READ_FOR_A_WHILE, "; quitting", true},
        {"not silent, standard output read, standard error full", false, stream::READ, stream::FULL, nullptr,
         true},
        {"not silent, a worker that does not stop, both streams full once the render thread ended", false,
         stream::READ_FOR_A_WHILE, stream::READ_FOR_A_WHILE, "Thread gfx about to exit", false},
    };
    constexpr size_t ROWS = std::size(rows);
    const auto pipe_for = [](stream s) {
        return s == stream::FILE ? nullptr : std::make_unique<unread_pipe>(s == stream::FULL);
    };
    // Made before the runs, so that they outlive them.
    std::vector<std::unique_ptr<unread_pipe>> outputs, errors;
    background_runs runs;
    for (const auto& row : rows) {
        std::vector<std::string> arguments = {"--media-width", "64", "--media-height", "64"};
        if (row.silent) arguments.push_back("--silent");
        outputs.push_back(pipe_for(row.output));
        errors.push_back(pipe_for(row.error));
        // A presentation that draws on is quit by the longer bound, six watchdogs: this one's stays
        // short.
        const u64 watchdog_ms = row.presentation_hangs ? BUSY_START_WATCHDOG_MS : WATCHED_RUN_WATCHDOG_MS;
        const std::vector<std::string> environment = {
            row.presentation_hangs ? "STANDIN_RENDER_PRESENT_HANG=1" : "STANDIN_GAME_READ_NOTHING=1",
            "STANDIN_GAME_HOLD_WORKER=1", "STANDIN_GAME_WATCHDOG_MS=" + std::to_string(watchdog_ms),
            "STANDIN_GAME_SHUTDOWN_MS=" + std::to_string(STUCK_OUTPUT_BOUND_MS)};
        ASSERT_GT(runs.start(environment, arguments,
                             background_options{.standard_output = outputs.back().get(),
                                                .standard_error = errors.back().get()})
                      .pid(),
                  0)
            << row.what;
    }
    // The quit: said in the log, or, in a silent run, which has none, the watchdog's thread gone.
    std::vector<bool> watchdog_seen(ROWS, false), stalled(ROWS, false);
    const auto quit_seen = [&](size_t r) {
        if (!rows[r].silent) return testkit::contains(logs_in(runs.home(r)), "; quitting");
        const bool there = has_thread(runs[r].pid(), "game-watchdog");
        if (there) watchdog_seen[r] = true;
        return watchdog_seen[r] && !there;
    };
    const auto stall_when_said = [&](size_t r, const watched_end&) {
        if (stalled[r] || rows[r].full_from == nullptr ||
            !testkit::contains(logs_in(runs.home(r)), rows[r].full_from))
            return;
        stalled[r] = true;
        if (rows[r].output == stream::READ_FOR_A_WHILE) outputs[r]->stall();
        if (rows[r].error == stream::READ_FOR_A_WHILE) errors[r]->stall();
    };
    // Far past the watchdogs and two bounds: a run that waits for good is still running then.
    const std::vector<watched_end> ends = watch_ends(runs.all(), quit_seen, 300000, stall_when_said);
    for (size_t r = 0; r < ROWS; ++r) {
        SCOPED_TRACE(rows[r].what);
        const testkit::run_result result = runs[r].finish();
        EXPECT_TRUE(ends[r].ended) << "the run did not end";
        EXPECT_TRUE(ends[r].quit) << "no quit was seen";
        EXPECT_EQ(stalled[r], rows[r].full_from != nullptr) << "its streams were never made full";
        EXPECT_EQ(result.code, 3);
        EXPECT_LT(ends[r].quit_to_end(), promised_end(STUCK_OUTPUT_BOUND_MS));
    }
}

} // namespace
