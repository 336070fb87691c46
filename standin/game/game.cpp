// The game library stand-in: the entry library of a headless run. It names the libraries a game
// start needs, keeps its copy of the presentation's component builders, and gives a few entity
// functions real signatures that record what they receive.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "api/outside_types.h"
#include "core/bus.h"
#include "core/module.h"
#include "core/reactor.h"
#include "km_sys/print.h"
#include "standin/game/game_archive.h"
#include "standin/game/game_entity_world.h"
#include "standin/game/game_requests.h"
#include "standin/game/game_facilitator.h"
#include "standin/game/game_run.h"
#include "standin/game/game_settings.h"
#include "standin/game/game_test_api.h"
#include "standin/game/game_world.h"
#include "standin/common/summary_line.h"

namespace {

// The script compiler is loaded up front, though the facilitator only calls it when a script needs
// compiling: its summary line then ends every run, also one whose session cache spared every compile.
const char* const g_dependencies[] = {"playfront", "ozk", "localization", "task", "bcexe", "bcgen", nullptr};

gfx_api g_gfx_api;
std::atomic<u64> g_gfx_api_calls{0};

game_enemies_call g_enemies_call;
game_name_call g_name_call;
game_objective_call g_objective_call;
game_desire_call g_desire_call;

} // namespace

KM_EXPORT void km_init(u64, u8, const char* const** dependencies) {
    *dependencies = g_dependencies;
    if (g_core != nullptr) {
        // A test hook: STANDIN_GAME_SHUTDOWN_MS sets the run's shut-down bound (every module reads it
        // from the core context).
        const char* bound = std::getenv("STANDIN_GAME_SHUTDOWN_MS");
        char* end = nullptr;
        const unsigned long long ms = bound != nullptr ? std::strtoull(bound, &end, 10) : 0;
        if (bound != nullptr && *bound != 0 && *end == 0 && ms != 0 && ms <= 0xFFFFFFFFull)
            g_core->shutdown_limit_ms = ms;
        reactor_spawn_worker(g_core, game_main_run, nullptr, "game");
        reactor_spawn_worker(g_core, game_watchdog_run, nullptr, "game-watchdog");
    }
}

namespace {

// The game's line. At an end by the shut-down's bound the threads that did not end may still change
// the facilitator and the entity world: their keys (watched_archives, mounted_archives,
// script_targets, reloads, world_reads) are left out then.
bool print_summary(bool at_bound) {
    standin_game_sync_progress sync;
    u64 taken = 0, answered = 0;
    standin_game_orders orders{};
    if (!standin_game_sync_snapshot_tried(&sync, at_bound) ||
        !game_requests_summary(&taken, &answered, &orders, at_bound))
        return false;
    const game_run_report* run = game_run_get_report();
    char hosted_keys[160] = "", world_keys[48] = "";
    if (!at_bound) {
        game_facilitator_report hosted{};
        game_facilitator_get_report(&hosted);
        u64 n = sys_snprintf(hosted_keys, sizeof(hosted_keys) - 1,
                             " watched_archives=%lu mounted_archives=%lu script_targets=%lu reloads=%lu",
                             hosted.watched, hosted.mounted, hosted.script_targets, hosted.reloads);
        hosted_keys[n] = 0;
        n = sys_snprintf(world_keys, sizeof(world_keys) - 1, " world_reads=%lu", game_entity_world_reads());
        world_keys[n] = 0;
    }
    // Only a run with a click that could not aim, or whose presentation fell too far behind its
    // clicks, has this key.
    char given_up[48] = "";
    if (run->clicks_given_up != 0) {
        const u64 n =
            sys_snprintf(given_up, sizeof(given_up) - 1, " clicks_given_up=%lu", run->clicks_given_up.load());
        given_up[n] = 0;
    }
    standin_summary_line(
        "STANDIN game: gfx_api_calls=%lu sync_reads=%lu ticks=%lu frames_consumed=%lu frames_pending=%lu "
        "spawned=%lu moved=%lu despawned=%lu templates=%u configured=%u world_sent=%u screenshot_keys=%lu "
        "end=%s requests=%lu answers=%lu moves=%lu move_units=%lu attacks=%lu attack_target=%lu "
        "mouse_records=%lu attack_records=%lu%s held_reads=%lu%s most_offered=%lu "
        "model_frames_before_cave_empty=%lu%s\n",
        g_gfx_api_calls.load(), sync.read_calls, sync.ticks_written, sync.frames_consumed,
        sync.frames_pending, sync.entities_spawned, sync.entities_moved, sync.entities_despawned,
        (u32)run->templates.load(), (u32)run->configured.load(), (u32)run->world_sent.load(),
        run->screenshot_keys.load(), game_run_end_name(run->end), taken, answered, orders.moves,
        orders.move_units, orders.attacks, orders.attack_target, run->mouse_records.load(),
        run->attack_records.load(), hosted_keys, run->held_reads.load(), world_keys, sync.most_offered,
        sync.model_frames_before_cave_empty, given_up);
    return true;
}

} // namespace

KM_EXPORT const char* standin_summary_at_bound() {
    const bool line = print_summary(true);
    const bool options = game_settings_report(true);
    if (line) return options ? nullptr : "game_options";
    return options ? "game" : "game and game_options";
}

KM_EXPORT u64 km_fini(u8 reloading) {
    print_summary(false);
    game_settings_report();
    if (!reloading) {
        game_entity_world_release();
        game_facilitator_release();
        game_archive_release();
    }
    return 0;
}

// The table lives only for the call: keep a copy.
KM_EXPORT u64 set_gfx_api(const gfx_api* api) {
    std::memcpy(&g_gfx_api, api, sizeof(g_gfx_api));
    ++g_gfx_api_calls;
    return 0;
}

KM_EXPORT const gfx_api* standin_game_gfx_api() {
    return g_gfx_api_calls != 0 ? &g_gfx_api : nullptr;
}

KM_EXPORT u64 faction_system_get_enemies(void* system, u16 entity, f64 radius, u32 faction, f64 min_strength,
                                         u64 mask, f32 weight, const u64* filter, i32 limit, f64 max_distance,
                                         u64 out) {
    g_enemies_call = {system, entity, radius, faction,      min_strength, mask,
                      weight, filter, limit,  max_distance, out};
    return 11;
}

// Tells the libraries apart in rebinding tests: this one answers entity + 1.
KM_EXPORT u16 faction_system_get_faction_entity_for_entity(void*, u16 entity) {
    return (u16)(entity + 1);
}

KM_EXPORT u64 name_system_generate_name_external(void* name_system, u32 seed, game_name_record name_template,
                                                 const game_name_record* parts, const void* separator,
                                                 u64 part_count, char* out, u64 out_size) {
    g_name_call = {name_system, seed, name_template, parts, separator, part_count, out, out_size};
    // The copy is the callee's own: changing it must not reach the caller.
    std::memset(name_template.name, 'x', sizeof(name_template.name));
    const u64 length = std::strlen(g_name_call.name_template.name);
    if (out != nullptr && out_size > length) std::memcpy(out, g_name_call.name_template.name, length + 1);
    return length;
}

KM_EXPORT u64 add_se_with_objective(void* system, game_objective_record record, u32 flags) {
    g_objective_call = {system, record, flags};
    record.id = 0;
    record.progress = -1.0;
    std::memset(record.label, 0, sizeof(record.label));
    return record.state;
}

KM_EXPORT void desire_system_set_desire(void* system, u16 entity, game_desire_value value) {
    g_desire_call = {system, entity, value};
    value.weight = 0.0f;
}

KM_EXPORT game_desire_state desire_system_get_state(void*, u16 entity) {
    return {entity * 3ull, entity * 0.5};
}

KM_EXPORT game_framedata game_animation_system_get_framedata(void*, u16 entity) {
    return {entity * 0.25f, 1.5f, entity * 2u + 1};
}

KM_EXPORT game_vault_status vault_system_get_status(void*) {
    return {123456789012345ull, 42ull, 0.125, 7u, 0xA5A5A5A5u};
}

// Calls one of its own exports through its address as the library sees it: another library that
// exports the same name must not take the call.
KM_EXPORT u16 standin_game_self_call(u16 entity) {
    faction_system_get_faction_entity_for_entity_fn* volatile own =
        &faction_system_get_faction_entity_for_entity;
    return own(nullptr, entity);
}

KM_EXPORT const game_enemies_call* standin_game_last_enemies_call() {
    return &g_enemies_call;
}
KM_EXPORT const game_name_call* standin_game_last_name_call() {
    return &g_name_call;
}
KM_EXPORT const game_objective_call* standin_game_last_objective_call() {
    return &g_objective_call;
}
KM_EXPORT const game_desire_call* standin_game_last_desire_call() {
    return &g_desire_call;
}
