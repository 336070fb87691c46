// The game stand-in's world: its database, its game-state object and the scripted scenario whose
// sync frames main_main_read_sync_data hands to the presentation. Hooks for tests and the run.
#pragma once

#include "api/game_data.h"
#include "api/sync_stream.h"
#include "km_sys/types.h"

// Length of the scripted scenario in ticks (one tick is written per read call until it ends).
constexpr u32 STANDIN_SCENARIO_TICKS = 200;
// The map is this many cells wide and high, 4 x 4 blocks; its cave fills blocks (1, 1) to (2, 2).
constexpr u32 STANDIN_SCENARIO_MAP_SIZE = 64;

// Progress of the scenario and of the hand-over.
struct standin_game_sync_progress {
    u64 ticks_written;   // frames produced so far
    u64 frames_pending;  // produced, not yet consumed
    u64 frames_consumed; // consumed by the presentation
    u64 read_calls;
    // What the consumed frames carried: entities created, position updates, entities removed.
    u64 entities_spawned;
    u64 entities_moved;
    u64 entities_despawned;
    // The most frames one read offered: the presentation takes none until its sync clock has
    // reached a step, then all that wait, so it may draw a state some reads after it was written.
    u64 most_offered;
    // Frames presented with models drawn (by the render stand-in's count) before the frame whose
    // read took in STANDIN_SCENARIO_CAVE_EMPTY_TICK; ~0 until then or without a render stand-in.
    // Frames after it that still draw models show a presentation drawing what the game removed.
    u64 model_frames_before_cave_empty;
};

extern "C" const standin_game_sync_progress* standin_game_sync_stats();
// A copy taken under the world's lock: the presentation's thread reads frames while the game's
// own thread watches the progress.
extern "C" void standin_game_sync_snapshot(standin_game_sync_progress* out);
// The same for the game's summary line; with `at_bound` (standin/common/summary_line.h) false when
// the lock could not be had.
bool standin_game_sync_snapshot_tried(standin_game_sync_progress* out, bool at_bound);
// What the watchdog watches of them, read without the lock.
void standin_game_sync_watch(u64* read_calls, u64* frames_consumed, u64* frames_pending);
// Test hooks of the presentation's reads (main_main_read_sync_data): with
// STANDIN_GAME_READ_NOTHING=1 every read returns at once, offering no frame and counting nothing, as
// a presentation that draws on and never reads the stream; with STANDIN_GAME_HOLD_SYNC_LOCK=1 the
// first read takes the sync statistics' lock and keeps it for good, as a presentation thread stuck
// while it holds it.

typedef game_database* standin_game_database_fn();
typedef void* standin_game_main_handle_fn();
typedef const game_state_record* standin_game_state_fn();
typedef const standin_game_sync_progress* standin_game_sync_stats_fn();
typedef void standin_game_scenario_reset_fn();
KM_EXPORT standin_game_database_fn standin_game_database;
KM_EXPORT standin_game_main_handle_fn standin_game_main_handle;
// Game ids of the walkers the scenario spawns: 1 to 4. Walkers 1, 2 and 4 are animated skinned
// models, 1 also carries a lantern (point light, debug shape, looping sprite); 3 is a static rock.
constexpr u16 STANDIN_SCENARIO_FIRST_ID = 1;
constexpr u16 STANDIN_SCENARIO_ENTITY_COUNT = 4;
// A puff of smoke appears at this tick; its sprite animation destroys its presentation entity at
// the end, and the game never despawns it.
constexpr u16 STANDIN_SCENARIO_PUFF_ID = 5;
constexpr u32 STANDIN_SCENARIO_PUFF_TICK = 20;

// The game's answer to the player's first move order: an enemy (a rock, tagged ENEMY and
// SELECTABLE) appears on the cell ordered, in the next tick before tick 150, stands still and goes
// at tick 150.
constexpr u16 STANDIN_SCENARIO_ENEMY_ID = 6;
// The tick the enemy appeared at; 0 before.
u32 standin_game_enemy_tick();
// Whether the enemy has appeared and its box stands over point (x, y) of the map plane.
bool standin_game_enemy_over(f64 x, f64 y);
// Whether map cell (x, y) is open floor of the cave the camera watches (the walkers may be ordered
// there).
bool standin_game_cave_floor(i64 x, i64 y);
// The tick that carries the map.
constexpr u32 STANDIN_SCENARIO_MAP_TICK = 1;
// How many scenario ticks the presentation has consumed, from tick 0 on. It grows at the end of a
// read, so a later read finds those ticks also updated and drawn.
u64 standin_game_ticks_taken();

// Every entity drawn with a model leaves at this tick (the walkers and the rock, the enemy too).
constexpr u32 STANDIN_SCENARIO_CAVE_EMPTY_TICK = 150;

// Walker 1 takes damage at this tick (its health row goes down); the rock (3) is razed at the next
// and stands whole again at the last.
constexpr u32 STANDIN_SCENARIO_DAMAGE_TICK = 40;
constexpr u32 STANDIN_SCENARIO_RAZED_TICK = 50;
constexpr u32 STANDIN_SCENARIO_REBUILT_TICK = 120;

// Entity templates the scenario spawns from, by name.
constexpr const char* STANDIN_TEMPLATE_WALKER = "entity/creature/dwarf.entity";
constexpr const char* STANDIN_TEMPLATE_LANTERN = "entity/gfx/standin_lantern.entity";
constexpr const char* STANDIN_TEMPLATE_ROCK = "entity/gfx/standin_rock.entity";
constexpr const char* STANDIN_TEMPLATE_PUFF = "entity/gfx/standin_puff.entity";
// What the presentation shows on a razed building.
constexpr const char* STANDIN_TEMPLATE_RAZED_ROCKS = "model/debug/razed_rocks.entity";
// Walker 1 trails a rope of STANDIN_ROPE_POINTS segments; walker 4 wears a paperdoll whose spawn
// commands hang a rock under it.
constexpr const char* STANDIN_TEMPLATE_ROPE = "entity/gfx/standin_rope.entity";
constexpr const char* STANDIN_TEMPLATE_ROPE_SEGMENT = "entity/gfx/standin_rope_segment.entity";
constexpr const char* STANDIN_TEMPLATE_PAPERDOLL = "entity/gfx/standin_paperdoll.entity";
constexpr u32 STANDIN_ROPE_POINTS = 8;

struct component_entry;
typedef void standin_game_define_template_fn(const char* name, const component_entry* entries, u16 count);
// Gives the entity module the components of the scenario's templates (a game's entity files
// would); false when the module has no way to take them.
bool standin_game_define_templates(standin_game_define_template_fn* define);
