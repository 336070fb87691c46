// The game stand-in's world: the database, the game-state object, and a scripted scenario whose
// sync frames go to the presentation through main_main_read_sync_data. Frames the presentation
// does not consume wait for the next call.
#include "standin/game/game_world.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/outside_types.h"
#include "core/bus.h"
#include "core/module.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "standin/common/game_database.h"
#include "standin/game/game_settings.h"
#include "standin/common/sync_writer.h"
#include "standin/game/game_archive.h"
#include "standin/game/game_entity_world.h"
#include "standin/game/game_requests.h"
#include "standin/game/game_run.h"
#include "standin/game/game_switches.h"
#include "standin/common/summary_line.h"
#include "standin/common/test_hook.h"
#include "standin/render/render_command_hooks.h"

namespace {

// What one frame carries, counted when it is consumed.
struct frame_counts {
    u64 spawned = 0;
    u64 moved = 0;
    u64 despawned = 0;
};

struct pending_frame {
    std::unique_ptr<sync_frame_writer> writer;
    frame_counts counts;
    bool tick = false; // a scenario tick (else only answers)
};

struct game_world {
    game_database_builder database;
    // Built once with every record: the presentation reads it on its thread while the game hands
    // it over on its own, so nothing may rebuild it afterwards.
    game_database* built = nullptr;
    game_state_record state{};
    u64 main_object = 0;
    std::deque<pending_frame> pending;
    std::mutex stats_mutex; // stats are written on the presentation's thread, read on others
    standin_game_sync_progress stats{};
    // What the watchdog reads of them, without the lock: no thread that holds it may hold the
    // watchdog. Stored under the lock as the stats change.
    std::atomic<u64> watched_reads{0}, watched_consumed{0}, watched_pending{0};
    frame_counts writing; // of the frame being written
    bool alive[STANDIN_SCENARIO_ENEMY_ID + 1] = {};
    std::atomic<u32> enemy_tick{0};  // written on the presentation's thread, read on the game's
    f64 enemy_at[2] = {};            // where the enemy was placed, once enemy_tick is set
    std::atomic<u64> ticks_taken{0}; // scenario ticks the presentation has consumed
    // Sent in the first frame; without playfront's list operations the game has none.
    game_switches switches;

    game_world() {
        for (const char* biome : STANDIN_GAME_BIOMES)
            database.add_biome(biome);
        for (const char* material : STANDIN_GAME_MATERIALS)
            database.add_material(material);
        database.add_content(STANDIN_GAME_CONTENTS[0]);
        database.add_content(STANDIN_GAME_CONTENTS[1], 0x0040A0FF);
        database.add_fluid(STANDIN_GAME_FLUIDS[0], 0);
        database.add_fluid(STANDIN_GAME_FLUIDS[1], 0);
        database.add_fluid(STANDIN_GAME_FLUIDS[2], 0x00FF6020);
        database.add_command("set_game_speed_pause", 6);
        database.add_command("order_mine", 1);
        database.add_command("order_move_to", 6);
        database.add_command("order_attack", 6);
        const u8 dwarf[4][3][4] = {{{200, 150, 120, 255}, {90, 60, 30, 255}, {40, 40, 40, 255}},
                                   {{230, 180, 150, 255}, {160, 40, 20, 255}, {70, 70, 70, 255}},
                                   {{180, 120, 90, 255}, {20, 20, 20, 255}, {110, 90, 60, 255}},
                                   {{250, 210, 180, 255}, {200, 200, 200, 255}, {30, 60, 90, 255}}};
        database.add_palette("dwarf_palette", 4, dwarf);
        database.add_record_type("recipe_record");
        for (const standin_log_book_entry& entry : STANDIN_LOG_BOOK_ENTRIES)
            database.add_log_book_entry(entry.name, entry.display_mode);
        built = database.database();
        stats.model_frames_before_cave_empty = ~0ull;
        state.request_id = 1;
        state.request_target = 0x5EED;
        switches.create([](const char* name) -> void* {
            return g_core != nullptr ? library_find_function(&g_core->libraries, "playfront", name) : nullptr;
        });
    }
};

game_world& world() {
    static game_world w;
    return w;
}

void publish_watched_locked(game_world& g) {
    g.watched_reads.store(g.stats.read_calls);
    g.watched_consumed.store(g.stats.frames_consumed);
    g.watched_pending.store(g.stats.frames_pending);
}

u64 hash_of(const char* text) {
    return km_hash(text, std::strlen(text));
}

gamefp fp(f64 v) {
    return (gamefp)std::lround(v * 65536.0);
}

// Where game entity `id` stands at tick t: each walks east along its own row.
void position_of(u16 id, u32 t, gamefp out[3]) {
    out[0] = fp(4.0 + 8.0 * id + 0.05 * t);
    out[1] = fp(16.0 + 2.0 * std::sin(0.1 * t + id));
    out[2] = 0;
}

// Cell words: the material index in bits 0 to 4, solid at bit 21, the camera's area at bit 22,
// the fluid type in bits 24 to 26 and its amount in bits 27 to 30.
constexpr u32 CELL_SOLID = 1u << 21;
constexpr u32 CELL_CAMERA_AREA = 1u << 22;
constexpr u32 cell_fluid(u32 type, u32 amount) {
    return type << 24 | amount << 27;
}

// Blocks (1, 1) to (2, 2) are the cave the camera may show: open soil over a granite floor (the
// blocks' rows from 12 on).
constexpr u32 CAVE_FIRST_BLOCK = 1, CAVE_LAST_BLOCK = 2, CAVE_FLOOR_ROW = 12;

void write_map(sync_frame_writer& w) {
    const u32 width = STANDIN_SCENARIO_MAP_SIZE, height = STANDIN_SCENARIO_MAP_SIZE;
    std::vector<u32> cells((u64)width * height, 0);
    // A pool of water lies on the floor of block (2, 2).
    for (u32 by = CAVE_FIRST_BLOCK; by <= CAVE_LAST_BLOCK; ++by)
        for (u32 bx = CAVE_FIRST_BLOCK; bx <= CAVE_LAST_BLOCK; ++bx)
            for (u32 k = 0; k < 256; ++k) {
                const u32 x = k % 16, y = k / 16;
                u32 cell = CELL_CAMERA_AREA | STANDIN_GAME_SOIL;
                if (y >= CAVE_FLOOR_ROW) cell = CELL_CAMERA_AREA | CELL_SOLID | STANDIN_GAME_GRANITE;
                if (bx == 2 && by == 2 && y == 11 && x < 6) cell |= cell_fluid(STANDIN_GAME_WATER, 15);
                cells[(by * (width / 16) + bx) * 256 + k] = cell;
            }
    std::vector<u32> blocks((width / 16) * (height / 16), 0);
    std::vector<u8> biomes(SYNC_BIOME_ENTRY_COUNT * SYNC_BIOME_ENTRY_SIZE, 0);
    for (u32 i = 0; i < std::size(STANDIN_GAME_BIOMES); ++i) {
        const u64 id = hash_of(STANDIN_GAME_BIOMES[i]);
        std::memcpy(&biomes[i * SYNC_BIOME_ENTRY_SIZE + 64], &id, 8);
    }
    w.map_new(width, height, cells.data(), blocks.data(), 0, biomes.data());
}

// The templates of a game entity, as the sync stream's first group carries them.
void templates_of(u16 id, u64 out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (id == 3 || id == STANDIN_SCENARIO_ENEMY_ID) {
        out[0] = hash_of(STANDIN_TEMPLATE_ROCK);
    } else if (id == STANDIN_SCENARIO_PUFF_ID) {
        out[0] = hash_of(STANDIN_TEMPLATE_PUFF);
    } else {
        out[0] = hash_of(STANDIN_TEMPLATE_WALKER);
        if (id == 1) {
            out[1] = hash_of(STANDIN_TEMPLATE_LANTERN);
            out[2] = hash_of(STANDIN_TEMPLATE_ROPE);
        }
        if (id == 4) out[1] = hash_of(STANDIN_TEMPLATE_PAPERDOLL);
    }
}

void spawn(game_world& g, sync_frame_writer& w, const u16* ids, u32 n, u32 t) {
    std::vector<sync_transform_record> placed(n);
    for (u32 i = 0; i < n; ++i) {
        u64 templates[4];
        templates_of(ids[i], templates);
        w.entity_create(ids[i], templates, nullptr, 0);
        position_of(ids[i], t, placed[i].position);
        placed[i].flags = ids[i] % 2 ? 0x80 : 0;
        g.alive[ids[i]] = true;
    }
    g.writing.spawned += n;
    w.entity_transforms(ids, placed.data(), n);
    // The even walkers are in the overworld; the others stand in the cave the camera watches.
    for (u32 i = 0; i < n; ++i)
        if (ids[i] % 2 == 0) w.entity_tag("CURRENTLY_IN_OVERWORLD", ids[i], 1);
    // The walkers are the player's characters; the rock is not.
    for (u32 i = 0; i < n; ++i)
        if (ids[i] != 3 && ids[i] != STANDIN_SCENARIO_PUFF_ID) w.entity_tag("PLAYER_CHARACTER", ids[i], 1);
}

void despawn(game_world& g, sync_frame_writer& w, const u16* ids, u32 n) {
    w.entity_despawn(ids, n);
    g.writing.despawned += n;
    for (u32 i = 0; i < n; ++i)
        g.alive[ids[i]] = false;
}

// Value types of event arguments as the presentation reads them.
constexpr u16 VALUE_U64 = 3, VALUE_FIXED32 = 7, VALUE_BOOL = 9, VALUE_TEXT = 11;

property_value value_of(u16 type, u64 payload) {
    property_value v{};
    v.type = type;
    v.count = 1;
    v.payload = payload;
    return v;
}

// An important value change of one entity: its health row went down by `amount` (whole points).
void damage(sync_frame_writer& w, u16 id, i32 amount) {
    static const char* const label = "STATUSBAR_HEALTH"; // the event's text outlives the frame
    const property_value row[4] = {value_of(VALUE_U64, hash_of("KV_MESSAGE_ROW_0_LABEL")),
                                   value_of(VALUE_TEXT, (u64)(uintptr_t)label), value_of(VALUE_U64, 0),
                                   value_of(VALUE_FIXED32, (u32)(amount * 65536))};
    w.entity_event(hash_of("ORFL_EVENT_VALUE_UPDATED_IMPORTANT"), &id, 1, row, 4);
}

// A building's state flags: razed or not, the two others clear.
void raze(sync_frame_writer& w, u16 id, u8 razed) {
    const property_value flags[3] = {value_of(VALUE_BOOL, razed), value_of(VALUE_BOOL, 0),
                                     value_of(VALUE_BOOL, 0)};
    w.entity_event(hash_of("ORFL_EVENT_ENTITY_STATE_CHANGED"), &id, 1, flags, 3);
}

// One tick of the scenario: a map, entities that appear, walk and go, events, and a game state
// created, completed and destroyed.
void write_tick(game_world& g, sync_frame_writer& w, u32 t) {
    if (t == 0) {
        game_entity_world_fill(&g.state);
        w.gamestate_create((u64)(uintptr_t)&g.state);
        w.game_speed(0x10000);
        g.switches.write(w);
        return;
    }
    if (t == STANDIN_SCENARIO_MAP_TICK) {
        write_map(w);
        return;
    }
    if (t == 2) {
        w.gamestate_create_complete();
        const u16 ids[3] = {1, 2, 3};
        spawn(g, w, ids, 3, t);
        const sync_color_record colours[2] = {{{200, 150, 120, 255}, 0}, {{90, 60, 30, 255}, 1}};
        w.entity_color(1, colours, 2);
        w.event(hash_of("ORFL_EVENT_GAME_STARTED"), nullptr, 0);
        w.debug_text("scenario started\n");
        return;
    }
    // The tick before ends here: its positions are where the walkers now stand, and this tick's
    // positions are where they glide to.
    w.transforms_commit();
    if (t == 60) {
        const u16 id = 4;
        spawn(g, w, &id, 1, t);
    }
    if (t == 90) {
        const sync_parent_record record{4, 1, 0};
        w.entity_parent(&record, 1);
    }
    if (t == 100) {
        const u16 id = 2;
        despawn(g, w, &id, 1);
    }
    i32 ordered[2];
    if (t < STANDIN_SCENARIO_CAVE_EMPTY_TICK && g.enemy_tick == 0 && game_requests_move_target(ordered)) {
        // The rock's box spans x 0 to 3 from its origin: its middle stands on the cell's centre.
        const u16 id = STANDIN_SCENARIO_ENEMY_ID;
        u64 templates[4];
        templates_of(id, templates);
        w.entity_create(id, templates, nullptr, 0);
        sync_transform_record placed{};
        g.enemy_at[0] = ordered[0] - 1.0;
        g.enemy_at[1] = ordered[1] + 0.5;
        placed.position[0] = fp(g.enemy_at[0]);
        placed.position[1] = fp(g.enemy_at[1]);
        w.entity_transforms(&id, &placed, 1);
        w.entity_tag("ENEMY", id, 1);
        w.entity_tag("SELECTABLE", id, 1);
        g.alive[id] = true;
        g.writing.spawned++;
        g.enemy_tick = t;
    }
    if (t == STANDIN_SCENARIO_CAVE_EMPTY_TICK) {
        const u16 ids[4] = {1, 3, 4, STANDIN_SCENARIO_ENEMY_ID};
        despawn(g, w, ids, g.alive[STANDIN_SCENARIO_ENEMY_ID] ? 4 : 3);
    }
    if (t == 190) {
        w.gamestate_destroy(1);
        return;
    }
    if (t == 10) {
        u8 request[SYNC_ANIM_REQUEST_SIZE] = {};
        sync_hashed_name(request, "walk");
        const f32 speed = 1.0f;
        std::memcpy(request + 64, &speed, 4);
        w.anim_start(1, request);
    }
    if (t == 20) {
        const u16 id = 1;
        w.entity_event(hash_of("ORFL_EVENT_ENTITY_HIT"), &id, 1, nullptr, 0);
    }
    if (t == STANDIN_SCENARIO_PUFF_TICK) {
        const u16 id = STANDIN_SCENARIO_PUFF_ID;
        spawn(g, w, &id, 1, t);
    }
    if (t == 30) {
        // Block (1, 1) turns to open granite: its ledges and plants go.
        std::vector<u32> cells(SYNC_BLOCK_CELLS, CELL_CAMERA_AREA | STANDIN_GAME_GRANITE);
        w.map_block(0x15, 5, cells.data());
    }
    if (t == STANDIN_SCENARIO_DAMAGE_TICK) damage(w, 1, -5);
    if (t == STANDIN_SCENARIO_RAZED_TICK) raze(w, 3, 1);
    if (t == STANDIN_SCENARIO_REBUILT_TICK) raze(w, 3, 0);
    if (t == 160) w.event(hash_of("ORFL_EVENT_SCENARIO_END"), nullptr, 0);
    // The walkers move every tick; every tenth tick they turn.
    std::vector<u16> ids;
    std::vector<gamefp> positions, angles;
    for (u16 id = STANDIN_SCENARIO_FIRST_ID; id <= STANDIN_SCENARIO_ENTITY_COUNT; ++id) {
        if (!g.alive[id]) continue;
        ids.push_back(id);
        gamefp p[3];
        position_of(id, t, p);
        positions.insert(positions.end(), p, p + 3);
        angles.insert(angles.end(), {0, 0, fp(0.01 * t * id)});
    }
    if (!ids.empty()) {
        w.entity_positions(ids.data(), (const gamefp(*)[3])positions.data(), ids.size());
        g.writing.moved += ids.size();
        if (t % 10 == 0) w.entity_rotations(ids.data(), (const gamefp(*)[3])angles.data(), ids.size());
    }
}

// Frames the render stand-in has presented with models drawn; ~0 without it.
u64 model_frames_presented() {
    auto per_frame = g_core != nullptr
                         ? (standin_render_indirect_per_frame_fn*)library_find_function(
                               &g_core->libraries, "render", "standin_render_indirect_per_frame")
                         : nullptr;
    return per_frame != nullptr ? per_frame().frames_with_draws : ~0ull;
}

constexpr u16 key_of(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}

component_entry entry(u16 key, u16 size, const void* data) {
    component_entry e{};
    e.component_key = key;
    e.size = size;
    e.data = (void*)data;
    return e;
}

// A transition the entity stand-in starts when the entity is made: its description (the chain
// pointer unused) followed by the chain text. f32 values from `from` to `to` over `seconds`.
std::vector<u8> transition_component(const char* curve, const char* id, f32 seconds, f32 from, f32 to,
                                     const char* chain) {
    transition_desc desc{};
    desc.curve = hash_of(curve);
    desc.id = hash_of(id);
    desc.end_time = seconds;
    desc.one = 1.0f;
    desc.from.type = 5;
    desc.from.count = 1;
    std::memcpy(&desc.from.payload, &from, 4);
    desc.to.type = 5;
    desc.to.count = 1;
    std::memcpy(&desc.to.payload, &to, 4);
    std::vector<u8> out(sizeof(desc) + std::strlen(chain) + 1, 0);
    std::memcpy(out.data(), &desc, sizeof(desc));
    std::memcpy(out.data() + sizeof(desc), chain, std::strlen(chain));
    return out;
}

} // namespace

bool standin_game_define_templates(standin_game_define_template_fn* define) {
    if (define == nullptr) return false;
    // Component layouts as the presentation's systems read them.
    constexpr u16 MODEL = key_of("MODEL");
    constexpr u16 ANIM2D = key_of("ANIM2D");
    constexpr u16 POINT_LIGHT = key_of("POINT_LIGHT");
    constexpr u16 DEBUGOBJECT = key_of("DEBUGOBJECT");
    constexpr u16 SPRITE_ANIMATION = 25303;                          // a key without a known name
    constexpr u16 STANDIN_TRANSITION = key_of("STANDIN_TRANSITION"); // the entity stand-in's own

    const u64 walker = hash_of(STANDIN_GAME_SKINNED_MODEL);
    // ANIM2D: the animation set's hash, then the clip request (clip name, speed, start time, still
    // frame, mode, lock): the walk loops at normal speed in step with the frame time.
    u8 anim[96] = {};
    std::memcpy(anim, &walker, 8);
    sync_hashed_name(anim + 8, STANDIN_GAME_WALK_CLIP);
    const f32 speed = 1.0f;
    std::memcpy(anim + 72, &speed, 4);
    const component_entry walker_entries[2] = {entry(MODEL, 8, &walker), entry(ANIM2D, sizeof(anim), anim)};
    define(STANDIN_TEMPLATE_WALKER, walker_entries, 2);

    const u64 rock = hash_of(STANDIN_GAME_STATIC_MODEL);
    const component_entry rock_entry = entry(MODEL, 8, &rock);
    define(STANDIN_TEMPLATE_ROCK, &rock_entry, 1);
    define(STANDIN_TEMPLATE_RAZED_ROCKS, &rock_entry, 1);

    // POINT_LIGHT: radius, intensity, flicker curve hash, shadow mode, unused.
    u8 light[24] = {};
    const f32 radius = 6.0f, intensity = 1.5f;
    const u64 curve = hash_of(STANDIN_GAME_FLICKER_CURVE);
    std::memcpy(light, &radius, 4);
    std::memcpy(light + 4, &intensity, 4);
    std::memcpy(light + 8, &curve, 8);
    const u32 shape = 0; // DEBUGOBJECT: the shape index
    // SPRITE_ANIMATION: the animation's hash (of its archive path), unused, speed.
    u8 loop[16] = {};
    const u64 loop_hash = hash_of(STANDIN_GAME_LOOP_ANIMATION);
    std::memcpy(loop, &loop_hash, 8);
    std::memcpy(loop + 12, &speed, 4);
    // Two transitions on the lantern, run by the presentation's transition system: a loop that asks
    // every frame whether the lantern is drawn, and a fade of its first colour's alpha from 255 to 0 over
    // one and a half seconds.
    const std::vector<u8> watch =
        transition_component("loop_trigger", "standin_lantern_watch", 0.0f, 0.0f, 0.0f, "IS_VISIBLE");
    const std::vector<u8> fade =
        transition_component("lerp", "standin_lantern_fade", 1.5f, 255.0f, 0.0f, "SET_A(ARG('0'))");
    const component_entry lantern[5] = {entry(POINT_LIGHT, sizeof(light), light),
                                        entry(DEBUGOBJECT, 4, &shape),
                                        entry(SPRITE_ANIMATION, sizeof(loop), loop),
                                        entry(STANDIN_TRANSITION, (u16)watch.size(), watch.data()),
                                        entry(STANDIN_TRANSITION, (u16)fade.size(), fade.data())};
    define(STANDIN_TEMPLATE_LANTERN, lantern, 5);

    u8 puff[16] = {};
    const u64 puff_hash = hash_of(STANDIN_GAME_PUFF_ANIMATION);
    std::memcpy(puff, &puff_hash, 8);
    std::memcpy(puff + 12, &speed, 4);
    const component_entry puff_entry = entry(SPRITE_ANIMATION, sizeof(puff), puff);
    define(STANDIN_TEMPLATE_PUFF, &puff_entry, 1);

    // ROPE: point count, segment length, then the segment template's hash at byte 24.
    define(STANDIN_TEMPLATE_ROPE_SEGMENT, &rock_entry, 1);
    u8 rope[32] = {};
    const u32 points = STANDIN_ROPE_POINTS;
    const f32 segment_length = 0.5f;
    const u64 segment = hash_of(STANDIN_TEMPLATE_ROPE_SEGMENT);
    std::memcpy(rope, &points, 4);
    std::memcpy(rope + 4, &segment_length, 4);
    std::memcpy(rope + 24, &segment, 8);
    constexpr u16 ROPE = key_of("ROPE");
    static_assert(ROPE == 45058);
    const component_entry rope_entry = entry(ROPE, sizeof(rope), rope);
    define(STANDIN_TEMPLATE_ROPE, &rope_entry, 1);

    // PAPERDOLL (a key without a known name): a command count, then the NUL-terminated spawn
    // commands: a child of the wearer showing the rock.
    const std::string commands = std::string("spawn") + '\0' + "model " + STANDIN_GAME_STATIC_MODEL + '\0';
    std::vector<u8> doll(8 + commands.size());
    const u64 command_count = 2;
    std::memcpy(doll.data(), &command_count, 8);
    std::memcpy(doll.data() + 8, commands.data(), commands.size());
    const component_entry doll_entry = entry(10255, (u16)doll.size(), doll.data());
    define(STANDIN_TEMPLATE_PAPERDOLL, &doll_entry, 1);
    return true;
}

KM_EXPORT u64 main_main_read_sync_data(game_main*, f64, void* user,
                                       u64 (*callback)(void* user, const sync_frame* const* frames,
                                                       u64 count)) {
    // Test hooks (game_world.h).
    static const bool reads_nothing = standin_hook_u64("STANDIN_GAME_READ_NOTHING", 0) != 0;
    static const bool holds_lock = standin_hook_u64("STANDIN_GAME_HOLD_SYNC_LOCK", 0) != 0;
    if (reads_nothing) return 0;
    game_world& g = world();
    u64 ticks_written;
    {
        std::lock_guard<std::mutex> lock(g.stats_mutex);
        while (holds_lock)
            std::this_thread::sleep_for(std::chrono::hours(1));
        g.stats.read_calls++;
        ticks_written = g.stats.ticks_written;
        publish_watched_locked(g);
    }
    // A tick held for the player's order waits for a later read (the order's answer goes with the
    // tick).
    const bool in_scenario = ticks_written < STANDIN_SCENARIO_TICKS;
    if (in_scenario && game_run_before_tick((u32)ticks_written)) {
        pending_frame frame{std::make_unique<sync_frame_writer>(), {}};
        g.writing = frame_counts{};
        write_tick(g, *frame.writer, (u32)ticks_written);
        game_requests_write_answers(*frame.writer);
        frame.counts = g.writing;
        frame.tick = true;
        g.pending.push_back(std::move(frame));
        std::lock_guard<std::mutex> lock(g.stats_mutex);
        g.stats.ticks_written++;
    } else if (!in_scenario && game_requests_waiting()) {
        // After the scenario, answers still come in a frame of their own.
        pending_frame frame{std::make_unique<sync_frame_writer>(), {}};
        game_requests_write_answers(*frame.writer);
        g.pending.push_back(std::move(frame));
    }
    std::vector<const sync_frame*> frames;
    for (const pending_frame& f : g.pending)
        frames.push_back(f.writer->frame());
    u64 consumed = callback(user, frames.data(), frames.size());
    if (consumed > frames.size()) consumed = frames.size();
    frame_counts done;
    u64 ticks = 0;
    for (u64 i = 0; i < consumed; ++i) {
        ticks += g.pending.front().tick ? 1 : 0;
        done.spawned += g.pending.front().counts.spawned;
        done.moved += g.pending.front().counts.moved;
        done.despawned += g.pending.front().counts.despawned;
        g.pending.pop_front();
    }
    const u64 taken_before = g.ticks_taken;
    g.ticks_taken += ticks;
    // The read runs before its frame draws: the count is of the frames before it.
    const bool cave_emptied = taken_before <= STANDIN_SCENARIO_CAVE_EMPTY_TICK &&
                              taken_before + ticks > STANDIN_SCENARIO_CAVE_EMPTY_TICK;
    const u64 model_frames = cave_emptied ? model_frames_presented() : ~0ull;
    std::lock_guard<std::mutex> lock(g.stats_mutex);
    if (cave_emptied) g.stats.model_frames_before_cave_empty = model_frames;
    g.stats.frames_consumed += consumed;
    if (frames.size() > g.stats.most_offered) g.stats.most_offered = frames.size();
    g.stats.frames_pending = g.pending.size();
    g.stats.entities_spawned += done.spawned;
    g.stats.entities_moved += done.moved;
    g.stats.entities_despawned += done.despawned;
    publish_watched_locked(g);
    return consumed;
}

u32 standin_game_enemy_tick() {
    return world().enemy_tick;
}

bool standin_game_enemy_over(f64 x, f64 y) {
    const game_world& g = world();
    if (g.enemy_tick == 0) return false;
    const f64 dx = x - (g.enemy_at[0] + STANDIN_GAME_ROCK_BOX_CENTRE[0]);
    const f64 dy = y - (g.enemy_at[1] + STANDIN_GAME_ROCK_BOX_CENTRE[1]);
    return std::fabs(dx) <= STANDIN_GAME_ROCK_BOX_HALF[0] && std::fabs(dy) <= STANDIN_GAME_ROCK_BOX_HALF[1];
}

bool standin_game_cave_floor(i64 x, i64 y) {
    const i64 first = CAVE_FIRST_BLOCK * 16, end = (CAVE_LAST_BLOCK + 1) * 16;
    return x >= first && x < end && y >= first && y < end && y % 16 < CAVE_FLOOR_ROW;
}

u64 standin_game_ticks_taken() {
    return world().ticks_taken;
}

KM_EXPORT void* main_main_get_database(game_main*) {
    return world().built;
}

KM_EXPORT game_database* standin_game_database() {
    return world().built;
}

KM_EXPORT void* standin_game_main_handle() {
    return &world().main_object;
}

KM_EXPORT const game_state_record* standin_game_state() {
    return &world().state;
}

KM_EXPORT const standin_game_sync_progress* standin_game_sync_stats() {
    return &world().stats;
}

KM_EXPORT void standin_game_sync_snapshot(standin_game_sync_progress* out) {
    standin_game_sync_snapshot_tried(out, false);
}

bool standin_game_sync_snapshot_tried(standin_game_sync_progress* out, bool at_bound) {
    game_world& g = world();
    const standin_summary_lock lock(g.stats_mutex, at_bound);
    if (!lock.held()) return false;
    *out = g.stats;
    return true;
}

void standin_game_sync_watch(u64* read_calls, u64* frames_consumed, u64* frames_pending) {
    const game_world& g = world();
    *read_calls = g.watched_reads.load();
    *frames_consumed = g.watched_consumed.load();
    *frames_pending = g.watched_pending.load();
}

KM_EXPORT void standin_game_scenario_reset() {
    game_world& g = world();
    g.pending.clear();
    std::lock_guard<std::mutex> lock(g.stats_mutex);
    g.stats = standin_game_sync_progress{};
    g.stats.model_frames_before_cave_empty = ~0ull;
    publish_watched_locked(g);
    for (bool& a : g.alive)
        a = false;
    g.enemy_tick = 0;
    g.ticks_taken = 0;
}
